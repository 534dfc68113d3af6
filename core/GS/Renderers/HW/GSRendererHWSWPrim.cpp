// The hardware renderer's test whether a draw may be drawn on the CPU straight into local memory:
// narrow enough, and reading nothing that only the GPU holds (a texture target whose data lives on
// the GPU is either stale there anyway or read back first).

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

#include <cmath>

namespace
{
// The index is masked to six bits, so a wider format number still lands in entries 0 to 63 of the
// table.
const GSLocalMemory::PSMInfo& SWPrimPSMRow(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63];
}
} // namespace

bool GSRendererHW::CanUseSoftwarePrimitivePath(bool no_colour, bool no_depth, bool textured_sprite)
{
	const KorvuConfig::GSOptions& options = GetOptions();
	const uint32_t max_bw = options.UserHacks_CPUSpriteRenderBW;
	const uint32_t level = options.UserHacks_CPUSpriteRenderLevel;
	// A width limit of 0 turns the path off. Level 0 accepts textured sprites only; level 1 and up
	// drops that demand. A draw that uses depth is refused at every level.
	if (max_bw == 0 || no_colour || !no_depth || !(level >= 1 || textured_sprite))
		return false;

	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	// With a limit of 4, widths 0 to 4 pass, 5 to 31 fail and 32 passes as the one exception.
	if (!(FRAME.FBW <= max_bw || FRAME.FBW == 32))
		return false;
	if (level <= 1 && (IsMipMapActive() || !IsOpaque()))
		return false;
	if (m_split_shuffle_pages != 0)
		return false;

	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	// This tests colour only: the top byte always counts as kept, and so do the low three bits of
	// each channel in a 16-bit frame, which cannot store them. A 16-bit frame masked with
	// 0x00F8F8F8 therefore gives all ones and counts as not written.
	const uint32_t always_kept = (SWPrimPSMRow(FRAME.PSM).bpp == 16) ? 0xFF070707u : 0xFF000000u;
	const bool frame_written = (always_kept | fbmsk) != 0xFFFFFFFFu;
	const uint32_t frame_bits = SWPrimPSMRow(FRAME.PSM).colorMask & ~fbmsk;
	const GIFRegALPHA& ALPHA = m_context->ALPHA;

	GSTextureCache::Target* src_target = nullptr;
	if (m_prim->TME && m_texture_cache)
		src_target = m_texture_cache->GetTargetWithSharedBits(m_working_regs.TEX0.TBP0, m_working_regs.TEX0.PSM);

	if (src_target)
	{
		const GIFRegTEX0& TEX0 = m_working_regs.TEX0;
		GSTextureCache::Target& T = *src_target;

		// A blend over a frame whose GPU copy holds everything: the destination lives on the GPU.
		if (!IsOpaque())
		{
			const GSTextureCache::Target* F =
				m_texture_cache->GetTargetWithSharedBits(FRAME.FBP * 32, FRAME.PSM);
			if (F && F->m_dirty.empty())
			{
				const uint32_t channels = GSUtil::GetChannelMask(FRAME.PSM);
				// Bits 0 to 2 of the mask stand for colour and bit 3 for alpha. A group the format
				// lacks cannot fail, so a mask of 7 needs only valid RGB.
				const bool rgb_ok = !(channels & 7) || F->m_valid_rgb;
				const bool alpha_ok = !(channels & 8) || (F->m_valid_alpha_low && F->m_valid_alpha_high);
				if (rgb_ok && alpha_ok)
					return false;
			}
		}

		const GSLocalMemory::PSMInfo& trow = SWPrimPSMRow(TEX0.PSM);
		// With AEM set, a texel without its own full alpha gets alpha 0 when its RGB is black, so
		// a draw that uses only alpha still depends on the texture's colour.
		const bool needs_alpha_from_rgb = m_working_regs.TEXA.AEM && trow.transferBpp <= 24 && trow.paletteSize == 0 &&
										  ((m_prim->ABE && frame_written && ALPHA.C == 0) || IsDiscardingDestinationAlpha());

		const int* max_c = m_vt.m_max.c;
		// MODULATE multiplies the texel by the vertex colour, so a maximum of 0 in red, green and
		// blue makes the texel's colour irrelevant. DECAL ignores the vertex colour, so there it
		// matters regardless.
		const bool colour_matters = TEX0.TFX == TFX_DECAL || max_c[0] > 0 || max_c[1] > 0 || max_c[2] > 0 ||
									(TEX0.TFX != TFX_MODULATE && max_c[3] > 0);
		const bool needs_rgb =
			needs_alpha_from_rgb ||
			(colour_matters && (frame_bits & 0x00FFFFFFu) != 0 &&
				!(m_prim->ABE && trow.bpp >= 16 && frame_written && !BlendReadsSourceColour()));

		const GIFRegTEX0& live_TEX0 = m_context->TEX0;
		const uint32_t live_channels = GSUtil::GetChannelMask(live_TEX0.PSM);
		bool needs_alpha = false;
		if (live_channels == 8 || (live_TEX0.TCC && (TEX0.TFX != TFX_MODULATE || max_c[3] > 0)))
		{
			const GIFRegTEST& TEST = m_working_regs.TEST;
			// The two lowest alpha tests, never and always, give their result without looking at
			// alpha; the later ones compare it.
			if ((m_prim->ABE && frame_written && BlendReadsSourceAlpha()) || (TEST.ATE && TEST.ATST > ATST_ALWAYS))
				needs_alpha = true;
			else
				needs_alpha = (frame_bits & 0xFF000000u) != 0;
		}

		// The GPU copy lacks what the draw reads: local memory is the current copy.
		if ((needs_rgb && !T.m_valid_rgb) ||
			(needs_alpha && (live_channels & 8) && !(T.m_valid_alpha_low && T.m_valid_alpha_high)))
		{
			return true;
		}

		bool overlap = false;
		if (T.m_dirty.empty())
		{
			const GSRect r{ClampToInt32(m_vt.m_min.t[0]), ClampToInt32(m_vt.m_min.t[1]),
				ClampToInt32(m_vt.m_max.t[0]), ClampToInt32(m_vt.m_max.t[1])};
			const GSRect in_target =
				m_texture_cache->TranslateRectByPageForTarget(&T, TEX0.TBP0, TEX0.PSM, TEX0.TBW, r, true);
			overlap = !Intersect(in_target, T.m_drawn_since_read).IsEmpty();
		}
		else
		{
			const GSRect r = GetTextureMinMax(TEX0, m_context->CLAMP, m_vt.m_filter.linear, false).coverage;
			const uint32_t s = GSLocalMemory::GetStartBlockAddress(TEX0.TBP0, TEX0.TBW, TEX0.PSM, r);
			const uint32_t e = GSLocalMemory::GetEndBlockAddress(TEX0.TBP0, TEX0.TBW, TEX0.PSM, r);
			const GSRect everything{0, 0, 2048, 2048};
			for (size_t i = 0; i < T.m_dirty.size(); i++)
			{
				const GSRect d = T.m_dirty.GetDirtyRect(i, T.m_TEX0, everything, false);
				const uint32_t ds = GSLocalMemory::GetStartBlockAddress(T.m_TEX0.TBP0, T.m_TEX0.TBW, T.m_TEX0.PSM, d);
				const uint32_t de = GSLocalMemory::GetEndBlockAddress(T.m_TEX0.TBP0, T.m_TEX0.TBW, T.m_TEX0.PSM, d);
				// Both ranges are half open. For a texture in blocks 100 to 200, a dirty range 200
				// to 300 is skipped, 50 to 250 covers it and settles for the CPU, and 150 to 160
				// leaves the texels split between both copies.
				if (!(ds < e && s < de))
					continue;
				if (ds <= s && de >= e)
					return true;
				if (GSUtil::HasSameSwizzleBits(TEX0.PSM, T.m_TEX0.PSM) || m_primitive_covers_without_gaps == 3)
					return false;
			}
			// No dirty rectangle decided the matter. With overlap false, the read-back at the end
			// is reached only for targets that have no dirty area.
			overlap = false;
		}

		if (GSUtil::HasSameSwizzleBits(TEX0.PSM, T.m_TEX0.PSM))
			return false;

		const bool target_16 = SWPrimPSMRow(T.m_TEX0.PSM).bpp == 16;
		if (T.m_32_bits_fmt)
		{
			if (!(overlap && !target_16))
				return !target_16;
		}
		else if (!overlap)
		{
			return true;
		}

		// Local memory must hold what the GPU drew before the CPU reads it.
		m_texture_cache->Read(&T, T.m_drawn_since_read);
		return true;
	}

	// Blending: the destination the blend reads must be current in local memory.
	if (!m_prim->ABE || (m_vt.m_eq & GSVertexTrace::EQ_RGBA) != GSVertexTrace::EQ_RGBA)
		return true;
	if (!m_vt.m_alpha.valid)
		CalcAlphaMinMax(0, 500);
	// The blend is (A - B) * C / 128 + D. With source colour as D and a product of zero, the
	// source passes through and the old frame is not needed.
	if (ALPHA.D == 0 && (ALPHA.A == ALPHA.B || m_vt.m_alpha.max == 0))
		return true;
	// At a factor of exactly 0x80 this is (Cs - Cd) * 128 / 128 + Cd, which is Cs again.
	if (ALPHA.A == 0 && ALPHA.B == ALPHA.D && m_vt.m_alpha.min == 0x80 && m_vt.m_alpha.max == 0x80)
		return true;

	const GSTextureCache::Target* F =
		m_texture_cache ? m_texture_cache->GetTargetWithSharedBits(FRAME.FBP * 32, FRAME.PSM) : nullptr;
	if (!F)
		return true;
	if (F->m_dirty.empty())
		return false;
	const GSRect dirty = F->m_dirty.GetTotalRect(F->m_TEX0, F->m_unscaled_size.width, F->m_unscaled_size.height);
	// The CPU may blend only if the area where local memory is newer encloses the whole draw;
	// otherwise part of the destination would come from old data.
	return Contains(dirty, m_draw_rect);
}
