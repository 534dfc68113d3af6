// The hardware renderer: the colour write mask and frame-mask emulation of a draw, and the shader
// fields of a texture shuffle, which draws a 32-bit target through a 16-bit frame format so that
// each 16-bit half of a GS pixel carries two 8-bit channels.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

namespace
{
// The channel-bit masks of a shuffle; bit i of the "empty" set is set when no channel bit of mask
// i is.
constexpr uint32_t SHUFFLE_CHANNEL_MASKS[8] = {0x184, 0x041, 0x028, 0x012, 0x10F, 0x1C5, 0x03A, 0x1CA};

// FBMSK of a 16-bit frame: bits 3-7, 11-15, 19-23 and 31 packed into 16 bits.
uint32_t FrameMaskTo16(uint32_t fbmsk)
{
	return ((fbmsk >> 3) & 0x1Fu) | (((fbmsk >> 11) & 0x1Fu) << 5) | (((fbmsk >> 19) & 0x1Fu) << 10) |
		   ((fbmsk >> 31) << 15);
}
} // namespace

void GSRendererHW::EmulateTextureShuffleAndFrameMask(GSTextureCache::Target* rt, const GSTextureCache::Source* src)
{
	GSHWDrawConfig& config = m_draw_config;
	WorkingRegs& R = m_working_regs;
	const bool emulate_fbmask = GetOptions().accurate_blending_unit != 0;
	const uint32_t fbmsk = static_cast<uint32_t>(R.FRAME.FBMSK);

	if (m_shuffle_kind != 0)
	{
		const bool triangles = m_vt.m_prim_class == GS_TRIANGLE_CLASS;
		if (triangles)
		{
			if (m_prim->FST)
				ConvertShuffleQuadsUV(rt, src);
			else
				ConvertShuffleQuadsSTQ(rt, src);
		}
		else
		{
			if (m_prim->FST)
				ConvertShuffleSpritesUV(rt, src);
			else
				ConvertShuffleSpritesSTQ(rt, src);
		}

		config.ps.dst_fmt = GSHWDrawConfig::PS_DST_FMT_32;

		uint32_t empty = 0;
		for (uint32_t i = 0; i < 8; i++)
		{
			if ((m_shuffle_channels & SHUFFLE_CHANNEL_MASKS[i]) == 0)
				empty |= 1u << i;
		}

		const uint32_t m16 = FrameMaskTo16(fbmsk);
		const uint32_t lo16 = m16 & 0xFF;
		const uint32_t hi16 = (m16 >> 8) & 0xFF;
		const uint32_t rgba[4] = {
			(empty & 8) ? 255u : lo16,
			(empty & 4) ? 255u : hi16,
			(empty & 2) ? 255u : lo16,
			(empty & 1) ? 255u : hi16,
		};
		uint32_t mask = 0;
		bool partial = false;
		for (uint32_t c = 0; c < 4; c++)
		{
			if (rgba[c] != 255)
				mask |= 1u << c;
			partial |= rgba[c] != 0 && rgba[c] != 255;
		}
		config.colormask.wrgba = mask;

		GSHWDrawConfig::PSSelector& ps = config.ps;
		ps.shuffle = 1;
		ps.shuffle_same = (m_shuffle_channels >> 8) & 1;
		ps.real16src = m_shuffle_flag ? 1 : 0;
		ps.process_ba = (!(empty & 0x20) ? 2 : 0) + (!(empty & 0x80) ? 1 : 0);
		ps.process_rg = (!(empty & 0x40) ? 2 : 0) + ((m_shuffle_channels & 0x35) != 0 ? 1 : 0);
		ps.shuffle_across = !(empty & 0x10);
		ps.write_rg = !(empty & 0x40) ? R.TEST.DATE : 0;
		ps.fbmask = partial;

		if (ps.fbmask && emulate_fbmask)
		{
			config.cb_ps.FbMask = {static_cast<int32_t>(rgba[0]), static_cast<int32_t>(rgba[1]),
				static_cast<int32_t>(rgba[2]), static_cast<int32_t>(rgba[3])};
			config.require_one_barrier = true;
		}
		else
		{
			ps.fbmask = 0;
		}

		if (rt && (mask & 8))
		{
			rt->m_valid_alpha_low = true;
			rt->m_valid_alpha_high = true;
		}

		m_split_shuffle_pages = 0;
		m_split_shuffle_rows = 0;
		m_split_shuffle_fbp = 0;
		m_split_shuffle_tbp = 0;
		m_split_shuffle_width = 0;

		// The quad reads the texture where it draws: region modes would limit it to the old pieces.
		if (R.CLAMP.WMS == CLAMP_REGION_CLAMP)
			R.CLAMP.WMS = CLAMP_CLAMP;
		else if (R.CLAMP.WMS == CLAMP_REGION_REPEAT)
			R.CLAMP.WMS = CLAMP_REPEAT;
		if (R.CLAMP.WMT == CLAMP_REGION_CLAMP)
			R.CLAMP.WMT = CLAMP_CLAMP;
		else if (R.CLAMP.WMT == CLAMP_REGION_REPEAT)
			R.CLAMP.WMT = CLAMP_REPEAT;

		m_primitive_covers_without_gaps = (rt && Contains(m_draw_rect, rt->m_valid)) ? 3 : 1;
		return;
	}

	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[R.FRAME.PSM & 63];
	config.ps.dst_fmt = info.formatClass > 2 ? 0 : info.formatClass;

	const uint32_t fmsk = info.colorMask;
	const uint32_t masked = fmsk & fbmsk;
	uint32_t mask = 0;
	bool partial_rgb = false;
	bool partial = false;
	for (uint32_t c = 0; c < 4; c++)
	{
		const uint32_t f = (fmsk >> (8 * c)) & 0xFF;
		const uint32_t m = (masked >> (8 * c)) & 0xFF;
		if (m != f)
			mask |= 1u << c;
		if (m != 0 && m != f)
		{
			partial = true;
			if (c < 3)
				partial_rgb = true;
		}
	}
	config.colormask.wrgba = mask;

	config.ps.fbmask = partial && emulate_fbmask;
	if (!config.ps.fbmask)
		return;

	config.cb_ps.FbMask = {static_cast<int32_t>(masked & 0xFF), static_cast<int32_t>((masked >> 8) & 0xFF),
		static_cast<int32_t>((masked >> 16) & 0xFF), static_cast<int32_t>((masked >> 24) & 0xFF)};

	const GSDevice::FeatureSupport& features = g_render_device->Features();
	if (m_prim->ABE && partial_rgb && (features.texture_barrier || features.framebuffer_copy))
		config.require_full_barrier = true;
	else
		config.require_one_barrier = true;
}
