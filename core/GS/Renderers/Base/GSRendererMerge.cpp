// GSRenderer::Merge: the two read circuits and the feedback write-back circuit of the PCRTC turned
// into this frame's display texture on the device.

#include "core/GS/Renderers/Base/GSRenderer.h"

#include "core/GS/GSRect.h"
#include "core/GS/GSVideoMode.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <array>
#include <cstdlib>

namespace
{
	GSRectF Scale(const GSRect& r, float s)
	{
		return GSRectF{static_cast<float>(r.left) * s, static_cast<float>(r.top) * s, static_cast<float>(r.right) * s,
			static_cast<float>(r.bottom) * s};
	}
} // namespace

// Chooses which circuits to read, places their pictures, merges them over the background colour,
// then deinterlaces and filters the result. Returns false when there is no picture; without a
// device it still returns true once the output size is set.
bool GSRenderer::Merge(int field)
{
	using namespace GSDisplayRegs;

	GSDevice* const device = g_render_device;
	const KorvuConfig::GSOptions& options = GetOptions();
	const int mode = options.deinterlace_mode;

	const uint64_t PMODE = ReadPrivReg(GSDisplayRegs::PMODE);
	const uint64_t SMODE2 = ReadPrivReg(GSDisplayRegs::SMODE2);
	const uint64_t EXTBUF = ReadPrivReg(GSDisplayRegs::EXTBUF);
	const uint64_t EXTDATA = ReadPrivReg(GSDisplayRegs::EXTDATA);
	const uint64_t BGCOLOR = ReadPrivReg(GSDisplayRegs::BGCOLOR);
	const bool feedback_write = WRITE(ReadPrivReg(GSDisplayRegs::EXTWRITE)) != 0;

	const GSPCRTCDisplays::Circuit& c0 = m_pcrtc.circuits[0];
	const GSPCRTCDisplays::Circuit& c1 = m_pcrtc.circuits[1];

	auto nothing_to_show = [&]() {
		m_real_width = 0;
		m_real_height = 0;
		// The automatic and adaptive deinterlacers must not blend a stale history into what follows.
		if (device && (mode == 0 || mode == 8 || mode == 9))
		{
			if (GSTexture* history = device->GetDeinterlaceHistory())
				device->ClearRenderTarget(history, 0);
		}
		return false;
	};

	if (!c0.enabled && !c1.enabled)
		return nothing_to_show();

	// Slots 0 and 1 belong to the read circuits and slot 2 to the feedback write-back. A null slot
	// takes no part in the merge, so later steps drop a picture by clearing its slot.
	std::array<GSTexture*, 3> tex = {};
	float scale[3] = {1.0f, 1.0f, 1.0f};
	int y_offset[2] = {};
	bool read[2] = {};

	if (m_pcrtc.IsSameSource() && !m_pcrtc.FrameWraps() && !feedback_write)
	{
		// Both circuits read the same frame buffer: one output serves both.
		tex[0] = GetOutput(-1, scale[0], y_offset[0]);
		tex[1] = tex[0];
		scale[1] = scale[0];
		y_offset[1] = y_offset[0];
		read[0] = read[1] = true;
	}
	else
	{
		// With MMOD and AMOD set and ALP 0 (the masked value is 0x60), circuit 0 adds nothing to
		// the picture and is not read, unless the feedback write takes its input from it.
		read[0] = c0.enabled && ((PMODE & 0xFF60) != 0x60 || (feedback_write && FBIN(EXTBUF) == 0));
		// Circuit 1 is hidden when circuit 0 contains its display rectangle and blends with a
		// fixed alpha of 255. It is still read when AMOD takes the output alpha from it or the
		// feedback write needs it.
		const bool covered = read[0] && Contains(c0.display_rect, c1.display_rect) && MMOD(PMODE) == 1 &&
							 ALP(PMODE) == 255;
		read[1] = c1.enabled &&
				  ((SLBG(PMODE) == 0 && !covered) || AMOD(PMODE) == 1 || (feedback_write && FBIN(EXTBUF) == 1));
		if (read[0])
			tex[0] = GetOutput(0, scale[0], y_offset[0]);
		if (read[1])
			tex[1] = GetOutput(1, scale[1], y_offset[1]);
		if (feedback_write)
			tex[2] = GetFeedbackOutput(scale[2]);
	}

	if (!tex[0] && !tex[1])
		return nothing_to_show();

	// The merge counts as a draw.
	s_n++;

	// Deinterlacing: the shader (-1 none, 0 weave, 1 bob, 2 blend, 3 adaptive) and the field parity.
	int shader;
	int parity;
	if (mode != 0)
	{
		// The modes come in pairs that differ in parity: 2 and 3 weave, 4 and 5 bob, 6 and 7
		// blend, 8 and 9 adaptive. Mode 1 gives (1 - 2) >> 1 = -1, no shader.
		shader = (mode - 2) >> 1;
		parity = (mode & 1) ^ field;
	}
	else
	{
		// Automatic mode starts from the adaptive shader. It drops to none only if both frame
		// buffer offsets moved or both stayed, FFMD is 0, and no scan mask is in use with display
		// tops other than one line apart.
		parity = field;
		shader = 3;
		const bool moved0 = c0.fb_offset.y != c0.previous_fb_offset.y;
		const bool moved1 = c1.fb_offset.y != c1.previous_fb_offset.y;
		const bool masked_apart = m_scanmask_used != 0 && std::abs(c0.display_rect.top - c1.display_rect.top) != 1;
		if (moved0 == moved1 && FFMD(SMODE2) == 0 && !masked_apart)
			shader = -1;
	}

	const bool field_frames = IsFieldFrameMode();
	const bool bob = (mode == 4 || mode == 5);

	std::array<GSRectF, 3> src_rect = {};
	std::array<GSRectF, 3> dst_rect = {};
	for (int i = 0; i < 2; i++)
	{
		GSTexture* const t = tex[i];
		if (!t)
			continue;
		const GSPCRTCDisplays::Circuit& c = m_pcrtc.circuits[i];
		const GSPCRTCDisplays::Circuit& other = m_pcrtc.circuits[i ^ 1];
		const float s = scale[i];
		const float tw = static_cast<float>(t->GetWidth());
		const float th = static_cast<float>(t->GetHeight());
		const float y = static_cast<float>(y_offset[i]);

		GSRectF dst = Scale(c.display_rect, s);
		// Texture coordinates run from 0 to 1: 640 native pixels at scale 2 on a 1280-wide texture
		// end at 1.0. y_offset is in native lines, so it is added before scaling.
		src_rect[i] = GSRectF{static_cast<float>(c.fb_rect.left) * s / tw,
			(static_cast<float>(c.fb_rect.top) + y) * s / th, static_cast<float>(c.fb_rect.right) * s / tw,
			(static_cast<float>(c.fb_rect.bottom) + y) * s / th};

		// With FFMD 1 the field with parity 1 is moved down by one native line, which is s texture
		// lines. Bob is left out here because Interlace gets an offset of its own for it.
		float shift = 0.0f;
		if (field_frames && !bob && FFMD(SMODE2) == 1)
			shift = (mode == 1) ? 0.0f : static_cast<float>(parity) * s;
		if (options.disable_interlace_offset)
			shift = 0.0f;

		if (m_scanmask_used != 0)
		{
			const int32_t below = c.display_rect.top - other.display_rect.top;
			if (below > 0)
			{
				const float p = static_cast<float>(below & 1);
				dst.top -= p * s;
				dst.bottom -= p * s;
				shift += p;
			}
		}
		dst.top += shift;
		dst.bottom += shift;
		dst_rect[i] = dst;
	}

	if (tex[2])
	{
		// The write-back area in output pixels. A sampling rate below the magnification gives no
		// sensible size, so there is no feedback merge then.
		const uint64_t DISPLAY = ReadPrivReg((FBIN(EXTBUF) == 0) ? GSDisplayRegs::DISPLAY1 : GSDisplayRegs::DISPLAY2);
		// SMPH 3 with MAGH 1 gives a divisor of 3, so a WW of 1919 becomes 1920 / 3 = 640 pixels.
		// The test below also keeps a zero divisor out of the divisions.
		const int32_t hdiv = static_cast<int32_t>(SMPH(EXTDATA)) - static_cast<int32_t>(MAGH(DISPLAY)) + 1;
		const int32_t vdiv = static_cast<int32_t>(SMPV(EXTDATA)) - static_cast<int32_t>(MAGV(DISPLAY)) + 1;
		if (hdiv > 0 && vdiv > 0)
		{
			const uint16_t width = static_cast<uint16_t>(static_cast<uint16_t>(WW(EXTDATA) + 1) / static_cast<uint16_t>(hdiv));
			const uint16_t height = static_cast<uint16_t>(
				static_cast<uint16_t>((WFFMD(EXTBUF) ? 1 : 2) * (WH(EXTDATA) + 1)) / static_cast<uint16_t>(vdiv));
			const float f = scale[2];
			dst_rect[2] = GSRectF{0.0f, 0.0f, static_cast<float>(width) * f,
				static_cast<float>(static_cast<int32_t>(height) - static_cast<int32_t>(WDY(EXTBUF))) * f};
		}
		else
		{
			tex[2] = nullptr;
		}
	}

	const GSPCRTCSize resolution = m_pcrtc.GetResolution(options);
	const float multiplier = GetUpscaleMultiplier();
	m_real_width = static_cast<int32_t>(static_cast<float>(resolution.width) * multiplier);
	m_real_height = static_cast<int32_t>(static_cast<float>(resolution.height) * multiplier);

	// Two circuits showing exactly the same picture: merging one is enough.
	if (tex[0] && tex[0] == tex[1] && src_rect[0] == src_rect[1] && dst_rect[0] == dst_rect[1] &&
		c0.display_rect == c1.display_rect && c0.fb_rect == c1.fb_rect && !feedback_write && SLBG(PMODE) == 0)
	{
		// Slot 1 is the one kept, so the bob offset below then takes its value from scale[1].
		tex[0] = nullptr;
	}

	if (!device)
	{
		if (m_scanmask_used != 0)
			m_scanmask_used--;
		return true;
	}

	const GSSize fs{m_real_width, m_real_height};
	const uint32_t color = RGB(BGCOLOR) | (ALP(PMODE) << 24);
	device->Merge(tex, src_rect, dst_rect, fs, PMODE, EXTBUF, color, options.pcrtc_offsets);

	if (field_frames && mode != 1)
	{
		const float offset = bob ? (tex[1] ? scale[1] : scale[0]) : 0.0f;
		device->Interlace(fs, parity, shader, offset);
	}

	if (options.ShadeBoost)
	{
		device->ShadeBoost(std::array<float, 4>{static_cast<float>(options.ShadeBoost_Brightness) / 50.0f,
			static_cast<float>(options.ShadeBoost_Contrast) / 50.0f,
			static_cast<float>(options.ShadeBoost_Saturation) / 50.0f,
			static_cast<float>(options.ShadeBoost_Gamma) / 50.0f});
	}
	if (options.fxaa)
		device->FXAA();

	if (options.linear_present_mode == 2 &&
		(device->GetWindowWidth() > m_real_width || device->GetWindowHeight() > m_real_height))
	{
		// Only the display texture grows. m_real_width and m_real_height keep the internal size,
		// which ProcessSnapshotRequest uses to shrink the texture again before a picture is taken.
		device->ResizeDisplayTarget(device->GetWindowWidth(), device->GetWindowHeight());
	}

	if (m_scanmask_used != 0)
		m_scanmask_used--;
	return true;
}
