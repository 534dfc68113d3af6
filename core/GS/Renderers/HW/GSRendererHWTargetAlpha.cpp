// The hardware renderer: the alpha range a colour target holds (and the top depth bytes a depth
// target holds) after a draw, the doubled storage of target alpha, dithering, and whether a draw
// that samples its own colour target can read the current pixel in the shader.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace
{
// Tracks what alpha a colour target can hold after a draw and adjusts the draw configuration to
// suit. UpdateTargetAlphaRange works out the range that blending sees and the range left
// afterwards; PrepareTargetAlphaScale uses a new maximum to decide whether alpha may be stored
// doubled or must first be converted back. EmulateDithering fills the dither mode and matrix, and
// CanReadTargetInShader judges whether sampling the target can become a read of the current pixel.
// All of them work from the working registers, the vertex trace or the shared draw configuration.
const GSLocalMemory::PSMInfo& AlphaPSMRow(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63];
}

bool HasAlphaChannel(uint32_t psm)
{
	return (GSUtil::GetChannelMask(psm) & 8) != 0;
}
} // namespace

// For rt the results go to the four output arguments and just the m_alpha_range flag is stored on
// the target; for ds the bounds are stored directly. With a null rt the outputs are not written,
// so the caller must initialise them.
void GSRendererHW::UpdateTargetAlphaRange(GSTextureCache::Target* rt, GSTextureCache::Target* ds,
	const DestinationAlphaPlan& plan, int& blend_min, int& blend_max, int& new_min, int& new_max)
{
	const WorkingRegs& R = m_working_regs;
	const GSHWDrawConfig& config = m_draw_config;

	if (rt)
	{
		blend_min = rt->m_alpha_min;
		blend_max = rt->m_alpha_max;
		new_min = rt->m_alpha_min;
		new_max = rt->m_alpha_max;
		const int fba = m_context->FBA.FBA ? 0x80 : 0;
		// A 24-bit target stores no alpha and blending reads it as 128, which stands for 1.0.
		if (AlphaPSMRow(rt->m_TEX0.PSM).transferBpp == 24)
		{
			blend_min = 128;
			blend_max = 128;
		}

		const bool shuffle = m_shuffle_kind != 0;
		const bool alpha_written = (config.colormask.wrgba & 8) != 0;
		const uint32_t fbmsk = static_cast<uint32_t>(R.FRAME.FBMSK);
		const bool alpha_untouched = (shuffle && !alpha_written) || !HasAlphaChannel(R.FRAME.PSM);

		if (alpha_untouched)
		{
		}
		else if (shuffle)
		{
			const GIFRegTEXA& TEXA = R.TEXA;
			// The low seven bits are taken as unknown, and the top bit can be set if either TEXA
			// value has it. TA0 = 0 with TA1 = 0x80 gives an upper bound of 0xFF and a lower bound
			// of 0.
			const int ta = static_cast<int>(TEXA.TA0 | TEXA.TA1 | 0x7F);
			const int both = static_cast<int>(TEXA.TA0 & TEXA.TA1 & 0x80);
			const GSRect bounds{static_cast<int32_t>(m_vt.m_min.p[0]), static_cast<int32_t>(m_vt.m_min.p[1]),
				static_cast<int32_t>(m_vt.m_max.p[0]), static_cast<int32_t>(m_vt.m_max.p[1])};
			if (Contains(bounds, rt->m_valid) && fbmsk < 0x40000u)
			{
				new_max = ta | fba;
				new_min = fba | both;
			}
			else
			{
				// Older pixels survive here, so the range can only widen. FBA is left out of the
				// minimum because pixels outside the draw do not receive that bit.
				new_max = std::max(ta, new_max) | fba;
				new_min = std::min(new_min, both);
			}
			rt->m_alpha_range = true;
		}
		else
		{
			if (!m_vt.m_alpha.valid)
				CalcAlphaMinMax(0, 500);
			const int hi = m_vt.m_alpha.max | fba;
			const int lo = m_vt.m_alpha.min | fba;

			const GIFRegTEST& TEST = R.TEST;
			const bool alpha_cannot_reject = TEST.AFAIL == AFAIL_FB_ONLY || !TEST.ATE || TEST.ATST == ATST_ALWAYS ||
											 (TEST.AFAIL == AFAIL_RGB_ONLY && AlphaPSMRow(R.FRAME.PSM).transferBpp != 32);
			// The largest depth the format can hold: 0xFFFFFFFF, 0xFFFFFF or 0xFFFF for format
			// classes 0, 1 and 2. A constant depth at that limit passes GEQUAL against anything
			// stored.
			const uint32_t z_max = 0xFFFFFFFFu >> (8 * std::min<uint32_t>(AlphaPSMRow(R.ZBUF.PSM | 0x30).formatClass, 2));
			const bool depth_always = !TEST.ZTE || TEST.ZTST == ZTST_NEVER || TEST.ZTST == ZTST_ALWAYS ||
									  (TEST.ZTST == ZTST_GEQUAL && (m_vt.m_eq & GSVertexTrace::EQ_Z) &&
										  static_cast<uint32_t>(static_cast<int64_t>(m_vt.m_min.p[2])) >= z_max);
			// The old range may be forgotten only if every valid pixel is replaced: the rectangle
			// covers the valid area, the primitives leave no gaps, and no alpha, destination alpha
			// or depth test can reject a pixel.
			const bool overwrite = Contains(m_draw_rect, rt->m_valid) && m_primitive_covers_without_gaps == 3 &&
								   alpha_cannot_reject && !plan.DATE && depth_always;

			// Alpha bits the draw preserves. Limited to the bits the format has, m = 0 means all
			// are written, m = fa means none are, and anything between mixes old and new bits.
			int keep = 0;
			if (!alpha_written)
				keep = 255;
			else if (config.ps.fbmask)
				keep = config.cb_ps.FbMask[3];
			const int fa = static_cast<int>(AlphaPSMRow(rt->m_TEX0.PSM).colorMask >> 24);
			const int m = fa & keep;

			if (m == 0)
			{
				if (overwrite)
				{
					new_min = lo;
					new_max = hi;
				}
				else
				{
					new_min = std::min(new_min, lo);
					new_max = std::max(new_max, hi);
				}
			}
			else if (m < fa)
			{
				int old;
				// One known value can be used as it is. For a varying range each bit up to the top
				// bit of the maximum may be set, so 0x48 becomes 0x7F.
				if (new_min == new_max || !rt->m_alpha_range)
					old = new_min | new_max;
				else
					old = (1 << std::bit_width(static_cast<unsigned>(new_max))) - 1;
				// Kept bits come from the old bound and the others from the draw: old 0x7F, keep
				// 0xF0 and hi 0x85 give 0x70 | 0x05 = 0x75.
				const int v = (old & keep) | (hi & ~keep);
				new_max = overwrite ? v : std::max(new_max, v);
				new_min = std::min(new_min, lo);
			}

			if (m < fa)
			{
				// After a full overwrite only the draw's own spread matters. Otherwise the flag
				// stays set once set, and is also raised when the written bits differ between lo
				// and hi.
				if (overwrite && m == 0)
					rt->m_alpha_range = hi != lo;
				else
					rt->m_alpha_range = rt->m_alpha_range || (((lo ^ hi) & ~keep) != 0);
			}
		}

		if (!alpha_untouched)
		{
			// With overlapping primitives a later one blends against alpha that an earlier one
			// wrote, so the blend range must include the new values.
			if (m_prim_overlap != PRIM_OVERLAP_NO)
			{
				blend_min = std::min(blend_min, new_min);
				blend_max = std::max(blend_max, new_max);
			}
			// Such a target keeps only the top alpha bit. A range of 0x10 to 0x70 collapses to 0
			// on both ends, and the varying flag is then cleared.
			if (!rt->m_32_bits_fmt)
			{
				new_min &= 0x80;
				new_max &= 0x80;
				if (new_min == new_max)
					rt->m_alpha_range = false;
			}
		}
	}

	if (ds)
	{
		// The float goes through a 64-bit integer because a value beyond 32 bits cannot be
		// converted directly with a defined result. The top byte is then merged into the range,
		// which never shrinks here.
		const int top_max = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(m_vt.m_max.p[2])) >> 24);
		const int top_min = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(m_vt.m_min.p[2])) >> 24);
		ds->m_alpha_max = std::max(ds->m_alpha_max, top_max);
		ds->m_alpha_min = std::min(ds->m_alpha_min, top_min);
		if (AlphaPSMRow(ds->m_TEX0.PSM).bpp == 16)
		{
			ds->m_alpha_max &= 0x80;
			ds->m_alpha_min &= 0x80;
		}
	}
}

// Settles the target's alpha storage before the draw. can_scale_rt_alpha says whether doubling is
// allowed and new_scale_rt_alpha reports the state the target ends up in; both are false without a
// target.
void GSRendererHW::PrepareTargetAlphaScale(GSTextureCache::Target* rt, GSTextureCache::Source* src, bool src_shares_rt,
	int new_alpha_max, bool& can_scale_rt_alpha, bool& new_scale_rt_alpha)
{
	can_scale_rt_alpha = false;
	new_scale_rt_alpha = false;
	if (!rt)
		return;

	GSHWDrawConfig& config = m_draw_config;
	const WorkingRegs& R = m_working_regs;
	// Alpha above 128 would not fit in eight bits once doubled. Blending with destination alpha (C
	// = 1) also rules it out when the old range varies and goes beyond 128.
	can_scale_rt_alpha = HasAlphaChannel(R.FRAME.PSM) && new_alpha_max <= 128 &&
						 !(m_context->ALPHA.C == 1 && rt->m_alpha_min != rt->m_alpha_max && rt->m_alpha_max > 128);
	// A mask that replaces only some alpha bits needs the plain bit pattern, as doubling moves
	// each bit up by one. Masks 0 and 255 replace all or nothing and do not count.
	const bool partial = config.ps.fbmask && config.cb_ps.FbMask[3] != 0 && config.cb_ps.FbMask[3] != 255;
	const bool shuffle = m_shuffle_kind != 0;
	const bool alpha_written = (config.colormask.wrgba & 8) != 0;
	const uint32_t fbmsk = static_cast<uint32_t>(R.FRAME.FBMSK);

	bool unscale = false;
	if (m_cs_running && !shuffle)
	{
		if (config.ps.tales_of_abyss_hle)
			unscale = true;
		else if (src)
			unscale = new_alpha_max > 128 || partial ||
					  (src->m_from_target == rt && config.ps.channel == GSHWDrawConfig::PS_CHANNEL_ALPHA);
		else
			unscale = new_alpha_max > 128 || partial;
	}
	else if (shuffle && (config.ps.process_ba & 1))
	{
		unscale = true;
	}
	else if (shuffle && alpha_written)
	{
		if (fbmsk >= 0x40000u)
			unscale = true;
		else
		{
			// Nothing is converted on this path; only the flag is dropped, so the draw continues
			// with plain alpha.
			can_scale_rt_alpha = false;
			rt->m_rt_alpha_scale = false;
		}
	}
	else if (!shuffle && !m_cs_running && alpha_written && (new_alpha_max > 128 || partial))
	{
		// A target made for this draw holds nothing stored doubled yet.
		if (rt->m_last_draw != static_cast<uint64_t>(s_n))
			unscale = true;
		else
		{
			can_scale_rt_alpha = false;
			rt->m_rt_alpha_scale = false;
		}
	}

	if (unscale)
	{
		// Conversion comes first and the bindings are reloaded from the target afterwards, so the
		// draw uses whichever texture it then holds. A source sharing the target has to follow it.
		rt->UnscaleRTAlpha();
		config.rt = rt->m_texture;
		if (src && src_shares_rt)
			config.tex = rt->m_texture;
		can_scale_rt_alpha = false;
	}
	new_scale_rt_alpha = rt->m_rt_alpha_scale;
}

// The setting's low two bits become the shader's dither mode. A setting of 3 switches dithering on
// even for a draw that did not ask for it; the matrix is loaded if the draw already dithers in
// either pass.
void GSRendererHW::EmulateDithering()
{
	GSHWDrawConfig& config = m_draw_config;
	const uint32_t setting = GetOptions().dithering_ps2;

	bool load_matrix = false;
	if (config.ps.dither)
	{
		config.ps.dither = setting & 3;
		load_matrix = true;
	}
	else if (!config.blend_multi_pass.dither)
	{
		if (setting > 2)
		{
			config.ps.dither = setting & 3;
			config.blend_multi_pass.dither = setting & 3;
		}
		return;
	}
	else
	{
		if (setting == 3)
			config.ps.dither = 3;
		load_matrix = true;
	}

	if (!load_matrix)
		return;
	const uint64_t dimx = m_active_env->DIMX.U64;
	GSHWDrawConfig::Vec4* rows[4] = {&config.cb_ps.DitherMatrix_0, &config.cb_ps.DitherMatrix_1,
		&config.cb_ps.DitherMatrix_2, &config.cb_ps.DitherMatrix_3};
	for (int r = 0; r < 4; r++)
	{
		for (int c = 0; c < 4; c++)
		{
			// Each entry is a signed three-bit number on a four-bit stride, with rows 16 bits
			// apart. Row 1, column 2 starts at bit 24, and a raw 5 becomes -3.
			const int raw = static_cast<int>((dimx >> (16 * r + 4 * c)) & 7);
			(*rows[r])[c] = static_cast<float>(raw >= 4 ? raw - 8 : raw);
		}
	}
}

namespace
{
// Every bit below the bit length of (end - 2) set in `min` (end = 2 passes; below 2 needs bit 0).
bool RegionRepeatCovers(int32_t end, uint32_t min)
{
	if (end < 2)
		return (min & 1) != 0;
	// For end = 65 the bit length of 63 is 6 and the mask is 63; for end = 66 it grows to 127.
	// MINU or MINV must contain the whole mask, so that the repeat leaves those coordinate bits
	// unchanged.
	const uint32_t mask = (1u << std::bit_width(static_cast<uint32_t>(end - 2))) - 1;
	return (min & mask) == mask;
}
} // namespace

// Works by elimination: any condition that could make a pixel need a texel other than its own
// returns false. The compute and shuffle cases are decided early, before the overlap, clamp and
// filter checks.
bool GSRendererHW::CanReadTargetInShader(const GSTextureCache::Target* rt, const GSTextureCache::Source* src,
	const GSRect& texels)
{
	const WorkingRegs& R = m_working_regs;
	if (GetOptions().accurate_blending_unit == 0)
		return false;
	const bool has_region = src && (src->m_region.HasX() || src->m_region.HasY());
	if (has_region && R.FRAME.FBP * 32 != R.TEX0.TBP0)
		return false;

	if (m_cs_running)
		return true;

	if (m_shuffle_kind != 0)
	{
		// The source region's origin is added to the texel position before comparing. Rows must be
		// equal, but columns may lie up to 16 apart because a shuffle reads from a neighbouring
		// column.
		const float rx = src ? static_cast<float>(src->m_region.GetMinX()) : 0.0f;
		const float ry = src ? static_cast<float>(src->m_region.GetMinY()) : 0.0f;
		const bool same_row = std::floor(ry + std::fabs(m_vt.m_min.t[1])) == std::floor(std::fabs(m_vt.m_min.p[1]));
		const bool near_column =
			std::fabs(std::floor(rx + std::fabs(m_vt.m_min.t[0])) - std::floor(std::fabs(m_vt.m_min.p[0]))) <= 16.0f;
		return same_row && near_column;
	}

	const GSDevice::FeatureSupport& features = g_render_device->Features();
	const bool overlap = m_prim_overlap != PRIM_OVERLAP_NO;
	// Overlapping primitives must see each other's output, which takes a texture barrier or a
	// framebuffer copy.
	if (!(features.texture_barrier || features.framebuffer_copy) && overlap)
		return false;

	const GIFRegCLAMP& C = R.CLAMP;
	if (C.WMS == CLAMP_REGION_REPEAT && !RegionRepeatCovers(texels.right, C.MINU))
		return false;
	// The right edge is exclusive, hence the + 1: with MINU 0 and MAXU 63, texels 0 to 64 pass
	// because clamping changes none of them.
	if (C.WMS == CLAMP_REGION_CLAMP && (texels.left < static_cast<int32_t>(C.MINU) || texels.right > static_cast<int32_t>(C.MAXU) + 1))
		return false;
	if (C.WMT == CLAMP_REGION_REPEAT && !RegionRepeatCovers(texels.bottom, C.MINV))
		return false;
	if (C.WMT == CLAMP_REGION_CLAMP && (texels.top < static_cast<int32_t>(C.MINV) || texels.bottom > static_cast<int32_t>(C.MAXV) + 1))
		return false;

	// Each pixel reads the texel under it.
	auto one_to_one = [&]() {
		for (int i = 0; i < 2; i++)
		{
			// Both corners must agree to within one pixel. Writing the test as a negated less-than
			// makes a NaN coordinate fail as well.
			if (!(std::fabs(m_vt.m_min.p[i] - m_vt.m_min.t[i]) < 1.0f) || !(std::fabs(m_vt.m_max.p[i] - m_vt.m_max.t[i]) < 1.0f))
				return false;
		}
		return true;
	};

	if (!overlap || m_vt.m_prim_class == GS_SPRITE_CLASS)
	{
		// Linear filtering mixes in neighbouring texels, which a read of the current pixel cannot
		// supply.
		if (m_vt.m_filter.linear)
			return false;
		const uint32_t rt_psm = rt ? static_cast<uint32_t>(rt->m_TEX0.PSM) : static_cast<uint32_t>(R.FRAME.PSM);
		if (AlphaPSMRow(R.TEX0.PSM).paletteSize != 0 && AlphaPSMRow(R.TEX0.PSM).bpp < AlphaPSMRow(rt_psm).bpp)
			return true;
		return one_to_one();
	}

	// Overlapping triangles qualify only when the mask protects all colour bits and leaves alpha
	// writable, and each pixel still reads its own texel.
	if (m_vt.m_prim_class == GS_TRIANGLE_CLASS && static_cast<uint32_t>(R.FRAME.FBMSK) == 0x00FFFFFFu)
		return one_to_one();
	return false;
}
