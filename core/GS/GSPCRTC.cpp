#include "core/GS/GSPCRTC.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"
#include "core/GS/GSVideoMode.h"

#include <algorithm>
#include <cstdlib>

namespace
{
	constexpr GSPCRTCDisplays::ModeRow s_mode_rows[6] = {
		{640, 224, 642, 25}, // NTSC
		{640, 256, 676, 36}, // PAL
		{640, 480, 276, 34}, // VESA
		{720, 480, 232, 35}, // SDTV 480P
		{1280, 720, 302, 24}, // HDTV 720P
		{1920, 540, 238, 40}, // HDTV 1080I
	};

	constexpr GSPCRTCDisplays::ModeRow s_overscan_rows[6] = {
		{711, 240, 498, 17},
		{711, 288, 532, 21},
		{640, 480, 276, 34},
		{720, 480, 232, 35},
		{1280, 720, 302, 24},
		{1920, 540, 238, 40},
	};

	// Horizontal clock divider, then the display area limits (not read here).
	constexpr int32_t s_clocks[6][4] = {
		{3, 0, 2559, 239},
		{3, 0, 2559, 287},
		{1, 0, 1279, 479},
		{1, 0, 1439, 479},
		{0, 0, 1279, 719},
		{0, 0, 1919, 1079},
	};

	size_t ModeIndex(int32_t video_mode)
	{
		return (video_mode >= 0 && video_mode < 6) ? static_cast<size_t>(video_mode) : 0;
	}

	bool HasFieldModes(int32_t video_mode)
	{
		// NTSC, PAL and HDTV 1080I
		return video_mode == 0 || video_mode == 1 || video_mode == 5;
	}

	void MoveRect(GSRect& r, int32_t dx, int32_t dy)
	{
		r.left += dx;
		r.right += dx;
		r.top += dy;
		r.bottom += dy;
	}
} // namespace

GSPCRTCDisplays::ModeRow GSPCRTCDisplays::GetModeRow(int32_t video_mode, bool overscan)
{
	const size_t index = ModeIndex(video_mode);
	return overscan ? s_overscan_rows[index] : s_mode_rows[index];
}

int32_t GSPCRTCDisplays::GetClockDivider(int32_t video_mode)
{
	return s_clocks[ModeIndex(video_mode)][0];
}

void GSPCRTCDisplays::SetDisplayFlags(uint64_t PMODE, uint64_t SMODE2, bool field_offset_flag)
{
	circuits[0].enabled = GSDisplayRegs::EN1(PMODE) != 0;
	circuits[1].enabled = GSDisplayRegs::EN2(PMODE) != 0;
	const bool field_modes = HasFieldModes(video_mode);
	interlaced = field_modes ? GSDisplayRegs::INT(SMODE2) : 0;
	frame_mode = GSDisplayRegs::FFMD(SMODE2);
	field_offset = field_modes && field_offset_flag;
}

void GSPCRTCDisplays::SetDisplayCircuit(int i, uint64_t DISPLAY, uint64_t DISPFB, const KorvuConfig::GSOptions& options)
{
	Circuit& c = circuits[i & 1];

	// The previous frame's DISPFB in register form; bits we do not keep stay as they were.
	uint64_t prev = c.previous_dispfb;
	prev &= ~((uint64_t{0x1FF}) | (uint64_t{0x3F} << 9) | (uint64_t{0x1F} << 15) | (uint64_t{0x7FF} << 32) |
			  (uint64_t{0x7FF} << 43));
	prev |= static_cast<uint64_t>(c.fbp & 0x1FF) | (static_cast<uint64_t>(c.fbw & 0x3F) << 9) |
			(static_cast<uint64_t>(c.psm & 0x1F) << 15) | (static_cast<uint64_t>(c.dbx & 0x7FF) << 32) |
			(static_cast<uint64_t>(c.dby & 0x7FF) << 43);
	c.previous_dispfb = prev;

	c.fbp = static_cast<int32_t>(GSDisplayRegs::FBP(DISPFB));
	c.fbw = static_cast<int32_t>(GSDisplayRegs::FBW(DISPFB));
	c.psm = static_cast<int32_t>(GSDisplayRegs::PSM(DISPFB));
	c.dbx = static_cast<int32_t>(GSDisplayRegs::DBX(DISPFB));
	c.dby = static_cast<int32_t>(GSDisplayRegs::DBY(DISPFB));

	const int32_t magh = static_cast<int32_t>(GSDisplayRegs::MAGH(DISPLAY));
	const int32_t magv = static_cast<int32_t>(GSDisplayRegs::MAGV(DISPLAY));
	const int32_t dw = static_cast<int32_t>(GSDisplayRegs::DW(DISPLAY));
	const int32_t dh = static_cast<int32_t>(GSDisplayRegs::DH(DISPLAY));
	if (c.fbw == 0 && magh == 0 && dw == 0 && dh == 0)
	{
		c.enabled = false;
		return;
	}

	c.magnification = GSPCRTCPoint{magh + 1, magv + 1};
	const int32_t fb_width = (dw + 1) / (magh + 1);
	const int32_t h = (dh + 1) / (magv + 1);

	int32_t display_width = (dw + 1) / (GetClockDivider(video_mode) + 1);
	if (!options.pcrtc_offsets)
		display_width = std::min(display_width, fb_width);
	int32_t display_height = options.pcrtc_offsets ? (dh + 1) : h;

	const int32_t fb_height = (frame_mode && interlaced) ? (h + 1) / 2 : h;
	c.previous_fb_offset = c.fb_offset;
	c.fb_offset = GSPCRTCPoint{c.dbx, c.dby};

	if (!interlaced && field_offset && options.deinterlace_mode != 1)
		display_height *= 2;

	c.display_rect = GSRect{0, 0, display_width, display_height};
	c.previous_display_offset = c.display_offset;
	c.display_offset = GSPCRTCPoint{static_cast<int32_t>(GSDisplayRegs::DX(DISPLAY)),
		static_cast<int32_t>(GSDisplayRegs::DY(DISPLAY))};
	c.fb_rect = GSRect{0, 0, fb_width, fb_height};
}

void GSPCRTCDisplays::CheckSameSource()
{
	const Circuit& c0 = circuits[0];
	const Circuit& c1 = circuits[1];
	same_source = c0.enabled && c1.enabled && c0.fbp == c1.fbp && c0.fbw == c1.fbw &&
				  GSUtil::HasCompatibleBits(static_cast<uint32_t>(c0.psm), static_cast<uint32_t>(c1.psm));
}

void GSPCRTCDisplays::CalculateDisplayOffset(bool scanmask, const KorvuConfig::GSOptions& options)
{
	const ModeRow T = GetModeRow(video_mode, options.pcrtc_overscan);
	const ModeRow N = GetModeRow(video_mode, false);
	const int32_t i = interlaced ? 1 : 0;
	const int32_t div = GetClockDivider(video_mode) + 1;
	const bool antiblur = options.pcrtc_antiblur;
	Circuit& c0 = circuits[0];
	Circuit& c1 = circuits[1];
	const bool both = c0.enabled && c1.enabled;

	// Two circuits a few lines apart are meant to overlap; line them up.
	if (both && !scanmask && antiblur &&
		std::abs(c0.display_offset.y - c1.display_offset.y) <= 3)
	{
		const int32_t top = std::min(c0.display_offset.y, c1.display_offset.y);
		c0.display_offset.y = top;
		c1.display_offset.y = top;
	}

	// The circuit nearer the mode's start on each axis.
	int x_near = 0;
	int y_near = 0;
	if (!c0.enabled)
	{
		x_near = 1;
		y_near = 1;
	}
	else if (c1.enabled)
	{
		x_near = (std::abs(N.x - c0.display_offset.x) >= std::abs(N.x - c1.display_offset.x)) ? 1 : 0;
		y_near = (std::abs((N.y << i) - c0.display_offset.y) >= std::abs((N.y << i) - c1.display_offset.y)) ? 1 : 0;
	}

	if (options.pcrtc_offsets)
	{
		for (Circuit& c : circuits)
			MoveRect(c.display_rect, (c.display_offset.x - T.x) / div, c.display_offset.y - T.y * (i + 1));

		if (both)
		{
			GSRect& near_x = circuits[x_near].display_rect;
			GSRect& far_x = circuits[x_near ^ 1].display_rect;
			const int32_t dx = far_x.left - near_x.left;
			if (antiblur && dx >= 1 && dx <= 3)
			{
				far_x.left -= dx;
				far_x.right -= dx;
			}
			GSRect& near_y = circuits[y_near].display_rect;
			GSRect& far_y = circuits[y_near ^ 1].display_rect;
			const int32_t dy = far_y.top - near_y.top;
			if (antiblur && dy >= 1 && dy <= 3)
			{
				far_y.top -= dy;
				far_y.bottom -= dy;
			}
		}
		return;
	}

	// Only vertical positions move: line parity, and the distance between the circuits.
	const int32_t o = -T.y * (i + 1);
	int32_t p[2] = {0, 0};
	for (int n = 0; n < 2; n++)
	{
		Circuit& c = circuits[n];
		if (!c.enabled)
			continue;
		const int32_t u = o + c.display_offset.y;
		if (u <= 4)
		{
			p[n] = (u < 0) ? -(u & 1) : (u & 1);
			MoveRect(c.display_rect, 0, p[n]);
		}
	}

	if (both)
	{
		const Circuit& near_x = circuits[x_near];
		Circuit& far_x = circuits[x_near ^ 1];
		const int32_t v = (far_x.display_offset.x - near_x.display_offset.x) / div;
		if (!(v <= 3 && antiblur && !scanmask))
			MoveRect(far_x.display_rect, v, 0);

		const Circuit& near_y = circuits[y_near];
		Circuit& far_y = circuits[y_near ^ 1];
		const int32_t w = far_y.display_offset.y - near_y.display_offset.y;
		if (w > 3 || scanmask || !antiblur)
			MoveRect(far_y.display_rect, 0, w - p[y_near ^ 1]);
	}

	const int32_t o2 = o + circuits[y_near].display_offset.y;
	if (o2 != 0 && o2 < 5)
	{
		MoveRect(c0.display_rect, 0, o2 - p[0]);
		MoveRect(c1.display_rect, 0, o2 - p[1]);
	}
}

void GSPCRTCDisplays::CalculateFramebufferOffset(bool scanmask, uint64_t DISPFB1, uint64_t DISPFB2,
	const KorvuConfig::GSOptions& options)
{
	const bool antiblur = options.pcrtc_antiblur;
	Circuit& c0 = circuits[0];
	Circuit& c1 = circuits[1];

	for (Circuit& c : circuits)
	{
		if (c.fb_offset.x + c.display_rect.right > 2048)
			c.fb_offset.x -= 2048;
		if (c.fb_offset.y + c.display_rect.bottom > 2048)
			c.fb_offset.y -= 2048;
	}

	if (antiblur && !scanmask && same_source && std::abs(c0.fb_offset.x - c1.fb_offset.x) == 1 &&
		c0.display_rect.left == c1.display_rect.left)
	{
		const int32_t x = std::min(c0.fb_offset.x, c1.fb_offset.x);
		c0.fb_offset.x = x;
		c1.fb_offset.x = x;
	}

	for (Circuit& c : circuits)
		MoveRect(c.fb_rect, c.fb_offset.x, c.fb_offset.y);

	if (antiblur && !scanmask && same_source && std::abs(c0.fb_offset.y - c1.fb_offset.y) <= 1)
	{
		const bool changed0 = (((c0.previous_dispfb >> 43) ^ (DISPFB1 >> 43)) & 0x7FF) != 0;
		const bool changed1 = (((c1.previous_dispfb >> 43) ^ (DISPFB2 >> 43)) & 0x7FF) != 0;
		int ref;
		if (changed0 && changed1)
			ref = (c1.fb_rect.top < c0.fb_rect.top) ? 1 : 0;
		else if (changed0)
			ref = 1;
		else if (changed1)
			ref = 0;
		else
			ref = (c1.fb_rect.top >= c0.fb_rect.top) ? 0 : 1;

		const GSRect& r = circuits[ref].fb_rect;
		GSRect& other = circuits[ref ^ 1].fb_rect;
		const int32_t diff = r.top - other.top;
		if (std::abs(diff) <= 4)
		{
			other.top += diff;
			other.bottom += diff;
		}
	}
}

GSPCRTCSize GSPCRTCDisplays::GetResolution(const KorvuConfig::GSOptions& options) const
{
	const ModeRow T = GetModeRow(video_mode, options.pcrtc_overscan);
	GSPCRTCSize size{T.width, T.height};
	if (interlaced || field_offset || options.deinterlace_mode == 1)
		size.height *= 2;
	if (options.pcrtc_offsets)
		return size;

	const Circuit& c0 = circuits[0];
	const Circuit& c1 = circuits[1];
	int32_t w;
	int32_t h;
	if (!c0.enabled)
	{
		w = c1.display_rect.Width();
		h = c1.display_rect.Height();
	}
	else if (!c1.enabled)
	{
		w = c0.display_rect.Width();
		h = c0.display_rect.Height();
	}
	else
	{
		w = std::max(c0.display_rect.right, c1.display_rect.right) - std::min(c0.display_rect.left, c1.display_rect.left);
		h = std::max(c0.display_rect.bottom, c1.display_rect.bottom) - std::min(c0.display_rect.top, c1.display_rect.top);
	}
	size.width = std::min(size.width, w);
	size.height = std::min(size.height, h);
	return size;
}

GSRect GSPCRTCDisplays::GetFramebufferRect(int i) const
{
	if (i >= 0)
		return circuits[i & 1].fb_rect;
	const GSRect& a = circuits[0].fb_rect;
	const GSRect& b = circuits[1].fb_rect;
	return GSRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

GSPCRTCSize GSPCRTCDisplays::GetFramebufferSize(int i, const KorvuConfig::GSOptions& options, bool hardware_renderer) const
{
	int32_t H = GetModeRow(video_mode, options.pcrtc_overscan).height;
	const bool field_frames = interlaced && frame_mode;
	if (!field_frames)
		H *= 2;

	if (i >= 0)
	{
		const Circuit& c = circuits[i & 1];
		const int32_t width = c.fb_rect.right - ((c.fb_rect.right >= 2048) ? c.fb_rect.left : 0);
		const int32_t m = std::max(c.magnification.y, 1);
		const int32_t top = field_frames ? (c.display_rect.top - 1) / 2 : c.display_rect.top;
		const int32_t height = std::min((c.fb_rect.top + H) / m - top,
			c.fb_rect.bottom - ((c.fb_rect.bottom >= 2048) ? c.fb_rect.top : 0));
		return GSPCRTCSize{width, height};
	}

	const Circuit& c0 = circuits[0];
	const Circuit& c1 = circuits[1];
	GSRect R = GetFramebufferRect(-1);
	if (R.right >= 2048)
	{
		R.right -= hardware_renderer ? 2048 : std::max(c0.fb_rect.left, c1.fb_rect.left);
		R.left = 0;
	}
	if (R.bottom >= 2048)
	{
		R.bottom -= hardware_renderer ? 2048 : std::max(c0.fb_rect.top, c1.fb_rect.top);
		R.top = 0;
	}
	const int32_t m = std::max(std::min(c0.magnification.y, c1.magnification.y), 1);
	int32_t top = std::min(c0.display_rect.top, c1.display_rect.top);
	if (field_frames)
		top = (top - 1) / 2;
	if (hardware_renderer)
	{
		R.right += std::max(c0.fb_offset.x, c1.fb_offset.x);
		R.bottom += std::max(c0.fb_offset.y, c1.fb_offset.y);
	}
	return GSPCRTCSize{R.right, std::min((R.top + H) / m - top, R.bottom)};
}

bool GSPCRTCDisplays::FrameWraps() const
{
	for (const Circuit& c : circuits)
	{
		if (c.fb_rect.right >= 2048 || c.fb_rect.bottom >= 2048)
			return true;
	}
	return false;
}

int32_t GSPCRTCDisplays::GetFramebufferBitDepth() const
{
	for (const Circuit& c : circuits)
	{
		if (c.enabled)
			return GSLocalMemory::s_psmInfo[c.psm & 0x3F].bpp;
	}
	return 32;
}

void GSPCRTCDisplays::RemoveFramebufferOffset(int i, bool hardware_renderer)
{
	if (!hardware_renderer)
	{
		const int32_t psm = circuits[(i >= 0) ? (i & 1) : 1].psm & 0x3F;
		const int32_t bw = GSLocalMemory::s_psmInfo[psm].blockSize[0];
		const int32_t bh = GSLocalMemory::s_psmInfo[psm].blockSize[1];
		int32_t left;
		int32_t top;
		if (i >= 0)
		{
			left = circuits[i & 1].fb_rect.left;
			top = circuits[i & 1].fb_rect.top;
		}
		else
		{
			left = std::min(circuits[0].fb_rect.left, circuits[1].fb_rect.left);
			top = std::min(circuits[0].fb_rect.top, circuits[1].fb_rect.top);
		}
		// Round down to the block grid (toward minus infinity for negative offsets).
		const int32_t x = (bw > 0) ? (left - (((left % bw) + bw) % bw)) : left;
		const int32_t y = (bh > 0) ? (top - (((top % bh) + bh) % bh)) : top;
		if (i >= 0)
			MoveRect(circuits[i & 1].fb_rect, -x, -y);
		else
		{
			MoveRect(circuits[0].fb_rect, -x, -y);
			MoveRect(circuits[1].fb_rect, -x, -y);
		}
		return;
	}

	if (i < 0)
		return;
	Circuit& c = circuits[i & 1];
	if (c.fb_rect.right >= 2048)
	{
		const int32_t d = 2048 - c.fb_rect.left;
		c.display_rect.left += d;
		c.display_rect.right += d;
		c.fb_rect.left = 0;
		c.fb_rect.right -= 2048;
	}
	if (c.fb_rect.bottom >= 2048)
	{
		const int32_t d = 2048 - c.fb_rect.top;
		c.display_rect.top += d;
		c.display_rect.bottom += d;
		c.fb_rect.top = 0;
		c.fb_rect.bottom -= 2048;
	}
}
