// The hardware renderer: how large a draw's target must be, the tests that look at the registers
// the game has already set up for the next draw, the channel-shuffle test, the frame-width guess
// for large clears and the half-pixel texture offset.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// Integer division truncates, so adding step - 1 first carries a partial step up: 225 with a step
// of 32 gives 256 / 32 = 8, hence 256, while 224 stays 224. It expects a value that is not
// negative and a step above zero.
int32_t RoundUpTo(int32_t value, int32_t step)
{
	return ((value + step - 1) / step) * step;
}

uint32_t Bpp(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63].bpp;
}

// The size of what a source shows: the valid area of the target it was made from, else its own.
GSSize SourceSize(const GSTextureCache::Source* src)
{
	// Both the flag and the pointer are tested: a source marked as a target but without one behind
	// it falls back to its own unscaled size.
	if (src->m_target && src->m_from_target)
	{
		const GSRect& valid = src->m_from_target->m_valid;
		return GSSize{valid.Width(), valid.Height()};
	}
	return src->m_unscaled_size;
}
} // namespace

// --- Shared helpers -------------------------------------------------------------------------------

const GSDrawingContext& GSRendererHW::NextDrawContext() const
{
	uint32_t ctxt;
	// Three places can name the context. After a context-change flush the live PRIM register
	// already selects the next draw's context; otherwise a recorded index is used when there is
	// one, and failing that the current primitive's own context.
	if (m_flush_reason == GSFlushReason::CONTEXTCHANGE)
		ctxt = static_cast<uint32_t>(m_env.PRIM.CTXT);
	else if (m_draw_context_index >= 0)
		ctxt = static_cast<uint32_t>(m_draw_context_index);
	else
		ctxt = static_cast<uint32_t>(m_prim->CTXT);
	return m_env.CTXT[ctxt & 1];
}

// Returns null while no index is recorded (a negative value), so callers must test the pointer.
// NextDrawContext, by contrast, falls back and always gives a context.
const GSDrawingContext* GSRendererHW::RecordedDrawContext() const
{
	return (m_draw_context_index >= 0) ? &m_env.CTXT[m_draw_context_index & 1] : nullptr;
}

int32_t GSRendererHW::PageWidth(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63].pageSize[0];
}

int32_t GSRendererHW::PageHeight(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63].pageSize[1];
}

// --- Next-draw tests ------------------------------------------------------------------------------

bool GSRendererHW::NextDrawSameButBases() const
{
	// XOR leaves a bit set wherever two registers differ, and the masks then drop the base fields:
	// the low 14 bits of TEX0 are TBP0, the low 9 bits of FRAME are FBP. For ZBUF just the write
	// mask is compared, so a different depth base does not count as a difference.
	const GSDrawingContext& next = NextDrawContext();
	const GSDrawingContext& cur = *m_context;
	return ((next.TEX0.U64 ^ cur.TEX0.U64) & ~0x3FFFull) == 0 && next.TEX1 == cur.TEX1 && next.CLAMP == cur.CLAMP &&
		   next.TEST == cur.TEST && ((next.FRAME.U64 ^ cur.FRAME.U64) & ~0x1FFull) == 0 &&
		   next.ZBUF.ZMSK == cur.ZBUF.ZMSK;
}

bool GSRendererHW::NextDrawIsNextPage() const
{
	// TBP0 counts blocks and FBP counts pages of 32 blocks, so + 32 and + 1 are the same distance.
	// The bases are compared with the working registers, which SetupChannelShuffleDraw may have
	// moved, and the remaining fields with the context through NextDrawSameButBases.
	const GSDrawingContext& next = NextDrawContext();
	return m_prim->TME && next.TEX0.TBP0 == m_working_regs.TEX0.TBP0 + 32 &&
		   next.FRAME.FBP == m_working_regs.FRAME.FBP + 1 && NextDrawSameButBases();
}

bool GSRendererHW::NextDrawContinuesColourClip() const
{
	// The clip can carry on only if the flush came from a context change and the new state still
	// blends with colour clamping off.
	if (m_flush_reason != GSFlushReason::CONTEXTCHANGE || !m_env.PRIM.ABE || m_env.COLCLAMP.CLAMP)
		return false;
	const GSDrawingContext& next = m_env.CTXT[m_env.PRIM.CTXT];
	if (next.FRAME != m_context->FRAME)
		return false;
	// A next draw that samples its own frame buffer needs the resolved colours, so it breaks the
	// run. FBP is multiplied by 32 to compare it with a texture base in blocks.
	return !m_env.PRIM.TME || next.TEX0.TBP0 != next.FRAME.FBP * 32;
}

// --- Channel shuffle ------------------------------------------------------------------------------

bool GSRendererHW::TestChannelShuffle() const
{
	if (!m_prim->TME || m_working_regs.TEX0.PSM != PSMT8 || m_vt.m_prim_class != GS_SPRITE_CLASS)
		return false;

	const float dx = m_vt.m_max.p[0] - m_vt.m_min.p[0];
	const float dy = m_vt.m_max.p[1] - m_vt.m_min.p[1];
	// A single sprite of at most 8x8 pixels is taken as an ordinary draw.
	if (m_vertex_queue->tail < 3 && dx <= 8.0f && dy <= 8.0f)
		return false;

	// A strip no wider than a 64-pixel page but taller than that passes only when it is page
	// aligned and the texture width is twice the frame width. A PSMT8 page is 128 texels wide
	// against 64 for a 32-bit frame, so a frame with FBW 10 is viewed with TBW 20.
	if (dx <= 64.0f && dy > 64.0f)
	{
		const GSRect r{static_cast<int32_t>(m_vt.m_min.p[0]), static_cast<int32_t>(m_vt.m_min.p[1]),
			static_cast<int32_t>(m_vt.m_max.p[0]), static_cast<int32_t>(m_vt.m_max.p[1])};
		if (m_working_regs.TEX0.TBW != 2 * m_working_regs.FRAME.FBW ||
			!GSLocalMemory::IsPageAligned(m_working_regs.FRAME.PSM, r))
			return false;
	}
	else if (dx > 64.0f)
	{
		return false;
	}

	const GSVertex* v = m_vertex_queue->buffer;
	// Vertex positions have four fraction bits, and & ~15 drops the fraction. The tests below
	// therefore look for a first sprite 8 pixels wide (128 / 16) or 2 pixels high (32 / 16), the
	// size of the pieces in which one channel lies inside a PSMT8 block.
	const int32_t step_x = std::abs(static_cast<int32_t>(v[1].X) - static_cast<int32_t>(v[0].X)) & ~15;
	const int32_t step_y = std::abs(static_cast<int32_t>(v[1].Y) - static_cast<int32_t>(v[0].Y)) & ~15;
	if (step_x == 128 || step_y == 32)
		return true;
	// Bit 1 of a wrap mode is set for the two region modes, with which the CLAMP register can pick
	// the channel instead of the sprite layout.
	return (m_working_regs.CLAMP.WMS & 2) || (m_working_regs.CLAMP.WMT & 2);
}

// --- Target size ----------------------------------------------------------------------------------

GSSize GSRendererHW::GetValidSize(const GSTextureCache::Source* src, bool force_halving)
{
	const GSDrawingContext& ctx = *m_context;
	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	const int32_t pgs_x = PageWidth(FRAME.PSM);
	const int32_t pgs_y = PageHeight(FRAME.PSM);
	const uint32_t fb_base = FRAME.FBP * 32;

	// Height follows what is drawn, cut to the scissor, whereas the width below comes from the
	// scissor and the frame width without looking at the draw.
	int32_t h = std::min(m_draw_rect.bottom, ctx.scissor.ex[3]);

	// One page row of a wide frame whose next row is already set up: the scissor height counts.
	if (FRAME.FBW >= 2 && m_draw_rect.Height() == pgs_y)
	{
		// Counts the pages from the frame base to the end of the draw. With base 0, FBW 10 and an
		// end block of 319 this is 320 / 32 = 10 pages, one full row, and the recorded context
		// must then start at page 10. The target gets the scissor height at once instead of
		// growing by a row per draw.
		const int32_t end = static_cast<int32_t>(GSLocalMemory::GetEndBlockAddress(fb_base, FRAME.FBW, FRAME.PSM, m_draw_rect));
		const int32_t pages = (end - static_cast<int32_t>(fb_base) + 1) / 32;
		const GSDrawingContext* recorded = RecordedDrawContext();
		if (pages % static_cast<int32_t>(FRAME.FBW) == 0 && recorded &&
			static_cast<int32_t>(recorded->FRAME.FBP) == static_cast<int32_t>(FRAME.FBP) + pages &&
			!TestChannelShuffle() && NextDrawSameButBases())
			h = std::max(h, ctx.scissor.ex[3]);
	}

	// An FBW of 0 counts as 1, so the width limit is at least 64 pixels.
	int32_t w = std::min(ctx.scissor.ex[2], static_cast<int32_t>(std::max<uint32_t>(FRAME.FBW, 1)) * 64);

	// Such draws go page by page, so their own rectangle says little about the full extent; the
	// source's size sets a lower bound.
	if (src && (m_cs_running || (m_prim->TME && NextDrawIsNextPage())))
	{
		GSSize size = SourceSize(src);
		// An 8-bit page holds 128x64 texels where a 32-bit page holds 64x32 pixels, so a 1280x896
		// view stands for 640x448.
		if (!src->m_target && Bpp(src->m_TEX0.PSM) == 8)
		{
			size.width /= 2;
			size.height /= 2;
		}
		w = std::max(w, size.width);
		h = std::max(h, size.height);
	}

	w = RoundUpTo(w, pgs_x);
	h = RoundUpTo(h, pgs_y);

	// A 16-bit view of 32-bit data has twice the pixels in one direction. When a 16-bit sprite
	// works on such data, the size is brought back to that of the 32-bit target.
	if (src && m_vt.m_prim_class == GS_SPRITE_CLASS && Bpp(FRAME.PSM) == 16 && Bpp(m_working_regs.TEX0.PSM) == 16)
	{
		const bool from_32 = src->m_target && src->m_from_32_bit_target;
		const bool reads_other_32 = m_working_regs.TEX0.TBP0 != fb_base && IsOpaque() && !(ctx.TEX1.MMIN & 1) &&
									FRAME.FBMSK != 0 && m_texture_cache && m_texture_cache->Has32BitTarget(fb_base);
		if (force_halving || from_32 || reads_other_32)
		{
			const GSSize size = SourceSize(src);
			// Tells which direction was doubled. With w = 1280 and 64-pixel pages half_pages is
			// 10; a source TBW of 10 means the width was doubled, so w becomes at most 640. With w
			// = 640 it is 5, the same TBW does not match, and the height is halved instead.
			const int32_t half_pages = ((w + pgs_x - 1) / pgs_x) / 2;
			const GIFRegTEX0& src_tex0 = (src->m_target && src->m_from_target) ? src->m_from_target_TEX0 : src->m_TEX0;
			if (static_cast<int32_t>(src_tex0.TBW) == half_pages)
				w = std::min(w / 2, size.width);
			else
				h = std::min(h / 2, size.height);
		}
	}

	// This cap comes after the page rounding, so a capped size is no longer a whole number of
	// pages: 2048 becomes 2047.
	if (w > 2047 || h > 2047)
	{
		Console::VerboseWarning("Warning: GetValidSize out of bounds, X:%d Y:%d", w, h);
		w = std::min(w, 2047);
		h = std::min(h, 2047);
	}
	return GSSize{w, h};
}

GSSize GSRendererHW::GetTargetHeightFor(const GSTextureCache::Source* src, bool update, bool force_halving)
{
	const GSSize size = GetValidSize(src, force_halving);
	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	// Without a texture cache there are no earlier targets to take into account, and the plain
	// size of this draw is the answer.
	if (!m_texture_cache)
		return size;
	return m_texture_cache->GetTargetHeight(FRAME.FBP * 32, FRAME.FBW, FRAME.PSM, size.width, size.height, update);
}

// --- Frame-width guess ----------------------------------------------------------------------------

bool GSRendererHW::GuessFrameWidth(GIFRegFRAME& frame, bool no_lookup)
{
	// Works on copies: frame is written only at the end, after every failing exit, so a caller
	// that gets false still has its registers unchanged.
	const uint32_t base = frame.FBP * 32;
	uint32_t width = frame.FBW;
	uint32_t psm = frame.PSM;

	if (const GSDrawingContext* live = RecordedDrawContext())
	{
		// An equal width teaches nothing new, and this empty branch also keeps the format from
		// being replaced.
		if (live->FRAME.FBW == width)
		{
		}
		else if (live->FRAME.FBP * 32 == base)
		{
			psm = live->FRAME.PSM;
			width = live->FRAME.FBW;
		}
		else if (live->ZBUF.ZBP * 32 == base)
		{
			// ZBUF has no width field; depth shares the frame's width, and the format stays as
			// passed in.
			width = live->FRAME.FBW;
		}
		// If the width is still unusable, a draw that will read this memory as a texture gives
		// both width and format.
		if (width <= 1 && live->TEX0.TBP0 == base && live->TEX0.TBW != width)
		{
			psm = live->TEX0.PSM;
			width = live->TEX0.TBW;
		}
	}

	if (!no_lookup)
	{
		if (width <= 1 && m_texture_cache)
		{
			const GSTextureCache::Target* t = m_texture_cache->GetTargetWithSharedBits(base, psm);
			// Toggling 0x30 turns a colour format into its depth counterpart and back, such as
			// PSMCT32 into PSMZ32, so memory last used the other way is found too.
			if (!t)
				t = m_texture_cache->GetTargetWithSharedBits(base, psm ^ 0x30);
			// Signed: at page 0 with no pages counted the bound lies below block 0.
			if (t && static_cast<int64_t>(t->m_end_block) >=
						 (static_cast<int64_t>(frame.FBP) + m_split_clear_pages) * 32 - 1)
			{
				// The target found must reach the last cleared block: FBP 10 with 4 pages needs an
				// end block of 447 or more.
				psm = t->m_TEX0.PSM;
				width = t->m_TEX0.TBW;
			}
		}

		if (width <= 1)
		{
			// Without a displayed frame buffer there is no height to spread the pages over.
			const GSRect fb = m_pcrtc.GetFramebufferRect(-1);
			const int32_t fw = fb.Width();
			const int32_t fh = fb.Height();
			if (fh <= 0)
				return false;
			const int32_t k = (Bpp(psm) == 32 && m_pcrtc.GetFramebufferBitDepth() == 16) ? 2 : 1;
			// Spreads the cleared pages over columns as high as the display: 140 pages of 32 lines
			// are 4480 lines, which over a height of 448 gives 10 columns of 64 pixels, thus FBW
			// 10. The displayed width is a lower bound.
			const float rows = static_cast<float>(PageHeight(psm)) * static_cast<float>(m_split_clear_pages) /
							   static_cast<float>(fh);
			int32_t guess = static_cast<int32_t>(std::ceil(rows)) * 64 * k;
			guess = std::max(guess, fw);
			width = static_cast<uint32_t>((guess + 63) / 64);
		}
	}

	if (width < 2)
		return false;
	frame.FBW = width;
	frame.PSM = psm;
	return true;
}

// --- Half-pixel texture offset --------------------------------------------------------------------

GSHWDrawConfig::Vec2 GSRendererHW::GetHalfPixelTextureOffset(const GSTextureCache::Source* src)
{
	const uint8_t mode = GetOptions().UserHacks_HalfPixelOffset;
	// The offset applies in modes 2 and 3, and only when both the renderer and the source are
	// upscaled; shuffles and the second pass of a draw get none.
	if ((mode != 2 && mode != 3) || GetUpscaleMultiplier() == 1.0f || m_draw_second_flag || !src ||
		src->m_scale == 1.0f || m_shuffle_kind != 0)
		return {0.0f, 0.0f};

	const GSVertex* v = m_vertex_queue->buffer;
	if (m_prim->FST)
	{
		const uint32_t u = v[0].U;
		const bool linear = m_vt.m_filter.linear;
		const float s = src->m_scale;
		if (u == 8 && !linear)
		{
			// Offsets are in sixteenths of a texel here, so U = 8 is half a texel. At a source
			// scale of 4, mode 2 gives 8 - 8 / 4 = 6, while mode 3 gives the full 8.
			const float o = (mode == 3) ? 8.0f : 8.0f - 8.0f / s;
			return {o, o};
		}
		if (linear && u == 16)
		{
			const float o = (mode == 3) ? 16.0f : 16.0f - 16.0f / s;
			return {o, o};
		}
		if (m_vt.m_min.p[0] == -0.5f)
			return {8.0f, 8.0f};
		return {0.0f, 0.0f};
	}

	// With a Q that varies between vertices no single offset is right after the division by Q.
	if (!(m_vt.m_eq & GSVertexTrace::EQ_Q))
		return {0.0f, 0.0f};
	const float q = v[0].Q;
	// Half a texel is 0.5 / 2^TW in normalised coordinates; multiplying by q cancels the later
	// division. For TW 8 and q 1 this is 0.5 / 256.
	return {q * 0.5f / std::exp2(static_cast<float>(m_working_regs.TEX0.TW)),
		q * 0.5f / std::exp2(static_cast<float>(m_working_regs.TEX0.TH))};
}
