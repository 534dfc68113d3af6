// The hardware draw's source: what of the texture the draw needs, the lookup in the texture cache,
// whether a shuffle really is one once the source is known, and the alpha test decided again with
// the alpha range the source knows.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

#include <cmath>

namespace
{
// Decides which parts of the texture a draw needs, asks the texture cache for a source that
// supplies them, and then lets what the source reveals correct earlier guesses. DrawSourceLookup
// fills the LookupWork, taking the channel class from GetChannelFetchClass, and its result tells
// the caller whether to go on. A draw that needs neither colour nor alpha carries on untextured
// without touching the cache. RetestAlphaWithSource comes last because it needs the source's alpha
// range; it may rewrite the working TEST, FRAME and ZBUF registers together with the masks in
// DrawWork.
const GSLocalMemory::PSMInfo& SourcePSMRow(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63];
}

// FBMSK top bytes of a channel shuffle that writes only some high alpha bits.
bool IsHighAlphaOnlyMask(uint32_t fbmsk)
{
	// A set bit protects the frame bit, so all 24 colour bits must be protected first. 0xF0FFFFFF
	// passes and leaves the low four alpha bits writable, while top bytes 0x00 and 0xFF both fail.
	if ((fbmsk & 0xFFFFFFu) != 0xFFFFFFu)
		return false;
	switch (fbmsk >> 24)
	{
		case 0x80:
		case 0xC0:
		case 0xE0:
		case 0xF0:
		case 0xF8:
		case 0xFC:
		case 0xFE:
			return true;
		default:
			return false;
	}
}
} // namespace

// Derives the channel class from the region-repeat settings first and falls back to the texel
// position inside a block. DrawSourceLookup treats class 4 as alpha alone and any other class as
// needing colour.
int GSRendererHW::GetChannelFetchClass() const
{
	const GIFRegCLAMP& CLAMP = m_working_regs.CLAMP;
	// The first drawn vertex is found through the index buffer; with no indices, vertex 0 stands
	// in.
	const GSVertex& first = m_vertex_queue->buffer[m_index_buffer->tail ? m_index_buffer->buffer[0] : 0];
	const bool v_bit = (first.V & 0x20) != 0;
	const bool t_repeat_bit = CLAMP.WMT == CLAMP_REGION_REPEAT && (CLAMP.MAXV & 2);

	if (CLAMP.WMS == CLAMP_REGION_REPEAT && (CLAMP.MAXU & 8))
	{
		const bool fourth = t_repeat_bit || (CLAMP.WMT != CLAMP_REGION_REPEAT && v_bit);
		return fourth ? 4 : 3;
	}
	if (CLAMP.WMS == CLAMP_REGION_REPEAT && !(CLAMP.MINU & 8))
	{
		if (t_repeat_bit || (m_prim->FST && v_bit))
			return IsHighAlphaOnlyMask(static_cast<uint32_t>(m_working_regs.FRAME.FBMSK)) ? 6 : 2;
		return 1;
	}

	const auto& bs = SourcePSMRow(m_working_regs.TEX0.PSM).blockSize;
	const int32_t s = ClampToInt32(m_vt.m_min.t[0]);
	const int32_t t = ClampToInt32(m_vt.m_min.t[1]);
	const int32_t sm = bs[0] > 0 ? s % bs[0] : s;
	const int32_t tm = bs[1] > 0 ? t % bs[1] : t;
	// Bit 1 of the row and bit 3 of the column inside the block give 1 to 4. With a 16 by 16
	// block, s = 24 and t = 2 leave sm = 8 and tm = 2, so the result is 1 + 1 + 2 = 4.
	return 1 + ((tm >> 1) & 1) + 2 * ((sm >> 3) & 1);
}

// Fills l in dependency order: shuffle flags, needs, source, overlap, confirmed shuffle, alpha
// retest. It gives End without a texture cache, and Return, after restoring the context offsets,
// when no source is found or the retest leaves nothing to write.
GSRendererHW::DrawPhaseResult GSRendererHW::DrawSourceLookup(DrawWork& w, LookupWork& l)
{
	WorkingRegs& R = m_working_regs;
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const GIFRegTEX0& TEX0 = R.TEX0;
	const auto& tex_row = SourcePSMRow(TEX0.PSM);
	const uint32_t fbmsk = static_cast<uint32_t>(R.FRAME.FBMSK);
	const bool colour_written = !w.no_colour;

	l.channel_shuffle = TestChannelShuffle();
	l.shuffle = colour_written && (l.channel_shuffle || w.texture_shuffle);
	l.channel_class = l.channel_shuffle ? GetChannelFetchClass() : 0;

	const bool writes_colour_bits = (~fbmsk & w.pixel_mask & 0xFFFFFFu) != 0;
	const bool writes_alpha_bits = (~fbmsk & w.pixel_mask & 0xFF000000u) != 0;

	// Colour of the texture.
	bool needs_colour = false;
	// These formats store no full alpha byte and use no palette. With TEXA.AEM set, their expanded
	// alpha depends on whether the texel colour is zero, so colour has to be fetched even if just
	// alpha is consumed.
	if (tex_row.transferBpp <= 24 && tex_row.paletteSize == 0 &&
		((m_prim->ABE && colour_written && ALPHA.C == 0) || IsDiscardingDestinationAlpha()))
	{
		needs_colour = R.TEXA.AEM;
	}

	// One bit per vertex colour channel that is nonzero somewhere in the draw: bits 0 to 2 for
	// colour, bit 3 for alpha.
	uint32_t mc = 0;
	for (int i = 0; i < 4; i++)
	{
		if (m_vt.m_max.c[i] > 0)
			mc |= 1u << i;
	}
	const uint32_t tfx = TEX0.TFX;
	bool modulate_free;
	bool decided = false;
	if (tfx == TFX_DECAL || (mc & 7) != 0)
	{
		modulate_free = tfx == TFX_MODULATE && !(mc & 8);
		if (l.channel_shuffle)
		{
			needs_colour = l.channel_class != 4;
			decided = true;
		}
	}
	else
	{
		// Modulating with zero colour gives zero whatever the texel holds, so texture colour is
		// settled here. If vertex alpha is zero as well, texture alpha drops out too, which
		// modulate_free records.
		modulate_free = tfx == TFX_MODULATE && mc == 0;
		if (l.channel_shuffle)
			needs_colour = l.channel_class != 4;
		decided = tfx == TFX_MODULATE || l.channel_shuffle || mc == 0;
	}
	if (!decided)
	{
		if (m_prim->ABE && tex_row.bpp >= 16)
		{
			// A 16-bit frame cannot store the low three bits of a colour channel, so they count as
			// kept. FBMSK 0x00F8F8F8 then fills the word to 0xFFFFFFFF and blending adds no need
			// for colour.
			const uint32_t always_kept = (SourcePSMRow(R.FRAME.PSM).bpp == 16) ? 0xFF070707u : 0xFF000000u;
			if ((always_kept | fbmsk) != 0xFFFFFFFFu)
			{
				const bool d = BlendReadsSourceColour();
				if (!d || l.shuffle)
					needs_colour |= d;
				else
					needs_colour |= writes_colour_bits;
			}
		}
		else if (l.shuffle)
		{
			needs_colour = true;
		}
		else
		{
			needs_colour |= writes_colour_bits;
		}
	}

	// Alpha of the texture.
	const uint32_t channels = GSUtil::GetChannelMask(TEX0.PSM);
	bool needs_alpha;
	// Texture alpha is irrelevant when TCC is off or vertex alpha zeroes it. A format whose mask
	// is exactly 8 is exempt, since alpha is its sole channel.
	if (channels != 8 && (!TEX0.TCC || modulate_free))
		needs_alpha = false;
	else if (m_prim->ABE && colour_written && BlendReadsSourceAlpha())
		needs_alpha = true;
	else if (R.TEST.ATE && R.TEST.ATST > ATST_ALWAYS)
		needs_alpha = true;
	else
		needs_alpha = l.shuffle || writes_alpha_bits;

	l.needs_colour = needs_colour;
	l.needs_alpha = needs_alpha;
	l.alpha_only = l.channel_shuffle ? l.channel_class == 4 : ((channels & 8) && needs_alpha);

	if (!needs_colour && !needs_alpha)
	{
		m_draw_textured = false;
		l.shuffle = false;
		l.src = nullptr;
		return DrawPhaseResult::Continue;
	}

	if (!m_texture_cache)
		return DrawPhaseResult::End;

	const KorvuConfig::GSOptions& options = GetOptions();
	const bool linear = m_vt.m_filter.linear;
	if (tex_row.isDepth)
	{
		l.src = m_texture_cache->LookupDepthSource(true, w.level_TEX0, R.TEXA, w.level_CLAMP, w.texel_range.coverage,
			l.shuffle, linear, &R.FRAME, needs_colour, l.alpha_only, false);
	}
	else
	{
		const bool with_levels = options.TriFilter == 2 || options.hw_mipmap;
		l.src = m_texture_cache->LookupSource(true, w.level_TEX0, R.TEXA, w.level_CLAMP, w.texel_range.coverage,
			with_levels ? &w.level_range : nullptr, l.shuffle, linear, &R.FRAME, needs_colour, l.alpha_only);
	}
	if (!l.src)
	{
		RestoreContextOffsets(true);
		return DrawPhaseResult::Return;
	}

	// Whether the frame's blocks reach into the target the source was made from.
	const uint32_t fbp_block = R.FRAME.FBP * 32;
	// An overlap decides below whether a shuffle on a texture that is not 16-bit remains one. It
	// stays false for a source that was not made from a target.
	l.frame_over_source = false;
	if (const GSTextureCache::Target* st = l.src->m_from_target)
	{
		const uint32_t start = GSLocalMemory::GetStartBlockAddress(fbp_block, R.FRAME.FBW, R.FRAME.PSM, m_draw_rect);
		const uint32_t end = GSLocalMemory::GetEndBlockAddress(fbp_block, R.FRAME.FBW, R.FRAME.PSM, m_draw_rect);
		const uint32_t S = st->m_TEX0.TBP0;
		if (start >= S)
		{
			// Block addresses wrap at 0x4000, the size of local memory. A target from 0x3F00 with
			// end block 0x00FF is unwrapped to 0x40FF, so a frame at 0x3F80 still counts as
			// overlapping.
			uint32_t target_end = st->m_end_block;
			if (target_end < S)
				target_end += 0x4000;
			l.frame_over_source = fbp_block < target_end;
		}
		else
		{
			// The end address is inclusive, so end + 1 > S means that the last block written
			// reaches the target's first block.
			l.frame_over_source = fbp_block < S && end + 1 > S;
		}
	}

	if (l.shuffle)
	{
		if (tex_row.bpp != 16)
			l.shuffle = l.frame_over_source;
		const GSTextureCache::Target* st = l.src->m_from_target;
		// With no target behind the source, or a 16-bit one, stronger evidence is needed. Either
		// the frame and texture share a base, or an opaque draw with an even MMIN reads a source
		// not taken from a 32-bit target.
		if (l.shuffle && (!st || SourcePSMRow(st->m_TEX0.PSM).bpp == 16) && m_skip_count == 0)
		{
			if (TEX0.TBP0 != fbp_block && w.texture_shuffle && IsOpaque() && !(m_context->TEX1.MMIN & 1) &&
				!l.src->m_from_32_bit_target)
			{
				l.shuffle = true;
			}
			else
			{
				l.shuffle = w.texture_shuffle && TEX0.TBP0 == fbp_block;
			}
		}
	}

	if (!l.channel_shuffle && l.src->m_valid_alpha_minmax && !RetestAlphaWithSource(w, l.src, l.channel_shuffle))
	{
		RestoreContextOffsets(true);
		return DrawPhaseResult::Return;
	}
	return DrawPhaseResult::Continue;
}

// Reruns the alpha test with the source's real bounds and returns false only if neither colour nor
// depth is left to write. Without a valid range, or for a channel shuffle, nothing changes.
bool GSRendererHW::RetestAlphaWithSource(DrawWork& w, const GSTextureCache::Source* src, bool channel_shuffle)
{
	if (channel_shuffle || !src || !src->m_valid_alpha_minmax)
		return true;

	WorkingRegs& R = m_working_regs;
	GIFRegTEST& TEST = R.TEST;
	CalcAlphaMinMax(src->m_alpha_minmax[0], src->m_alpha_minmax[1]);

	uint32_t fm = static_cast<uint32_t>(m_context->FRAME.FBMSK);
	// All ones means depth is not written. It becomes zero only with ZTE on and ZMSK clear, and
	// goes back to all ones if every pixel fails the alpha test in a mode that does not write
	// depth.
	uint32_t zm = 0xFFFFFFFFu;
	if (TEST.ZTE && !R.ZBUF.ZMSK)
	{
		zm = 0;
		if (TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY)
			zm = 0xFFFFFFFFu;
	}

	// Colour and depth share a base here and the untextured draw writes both unmasked, so the
	// separate depth write can be dropped. Pass the masks as they stand after the alpha test.
	const auto same_base = [&](uint32_t depth_mask, uint32_t frame_mask) {
		return R.ZBUF.ZBP == R.FRAME.FBP && !m_prim->TME && depth_mask == 0 && (frame_mask & w.pixel_mask) == 0 &&
			   TEST.ZTE;
	};

	bool no_colour = w.no_colour;
	bool no_depth = w.no_depth;
	if (TEST.ATE && TryAlphaTest(fm, zm))
	{
		// The test is now expressed entirely by the two masks, so it is switched off and both the
		// registers and DrawWork receive them. Updating one copy alone would leave later steps
		// disagreeing.
		TEST.ATE = 0;
		R.FRAME.FBMSK = fm;
		R.ZBUF.ZMSK = zm != 0;
		w.frame_mask = fm;
		w.depth_mask = zm;
		if (!no_colour)
			no_colour = TEST.DATE ? false : !DrawChangesFrame();
		if (!no_depth)
		{
			if (zm != 0 && (DepthTestAlwaysPasses() || no_colour))
				no_depth = true;
			else
				no_depth = same_base(zm, fm);
		}
	}
	else if (no_colour)
	{
		no_depth = no_depth || zm != 0;
	}
	else if (TEST.DATE)
	{
		no_colour = false;
		no_depth = no_depth || same_base(zm, fm);
	}
	else
	{
		no_colour = !DrawChangesFrame();
		if (!no_depth)
			no_depth = no_colour ? zm != 0 : same_base(zm, fm);
	}

	w.no_colour = no_colour;
	w.no_depth = no_depth;
	return !(no_colour && no_depth);
}
