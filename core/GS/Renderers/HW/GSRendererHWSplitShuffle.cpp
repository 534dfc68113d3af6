// The hardware renderer: texture shuffles that a game runs as a series of page-sized pieces are
// added up piece by piece and drawn once over the whole area.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// Joins a run of page-sized shuffle draws into one draw over the whole area.
// AccumulateSplitShuffle compares the current piece with the next draw's registers and, if the run
// continues, adds its pages and rows to the m_split_shuffle counters. FinishSplitShuffle then
// moves the current draw back to the bases recorded with the first piece and enlarges its
// rectangle, scissor and, for a finished run, vertex trace. A zero page count marks the start of a
// run, so the counters must be zero before a new one begins.
int32_t RoundUpTo(int32_t value, int32_t step)
{
	return ((value + step - 1) / step) * step;
}

// Disjoint inputs are not caught: the result then has right below left and a negative width, so
// callers must test for it.
GSRect Intersect(const GSRect& a, const int32_t* ex)
{
	return GSRect{std::max(a.left, ex[0]), std::max(a.top, ex[1]), std::min(a.right, ex[2]), std::min(a.bottom, ex[3])};
}
} // namespace

// bp counts blocks while FBP counts pages of 32 blocks, so 0x40 becomes FBP 2. The context offset
// is rebuilt alongside the register to keep the two in step; the context's own FRAME register is
// not changed.
void GSRendererHW::SetWorkingFrame(uint32_t bp, uint32_t bw, uint32_t psm)
{
	m_working_regs.FRAME.FBP = bp / 32;
	m_working_regs.FRAME.FBW = bw;
	m_working_regs.FRAME.PSM = psm;
	m_context->offset.fb = GSLocalMemory::GetOffset(bp, bw, psm);
}

// The depth offset takes its width from the working FRAME, so a new frame width has to be set
// before this call.
void GSRendererHW::SetWorkingZBuffer(uint32_t bp, uint32_t psm)
{
	m_working_regs.ZBUF.ZBP = bp / 32;
	m_working_regs.ZBUF.PSM = psm;
	m_context->offset.zb = GSLocalMemory::GetOffset(bp, m_working_regs.FRAME.FBW, psm);
}

// Returns true when the piece was added and the next draw continues the run. Every refusal comes
// before the first counter is changed, so false leaves the run as it was.
bool GSRendererHW::AccumulateSplitShuffle(const GIFRegTEX0& TEX0, const GSRect& valid)
{
	if (m_dirty_flags == 0 || !NextDrawSameButBases())
		return false;

	// The next piece starts at the same texture column.
	if (m_vertex_queue->tail == 0 || m_vertex_queue->buffer[0].U != m_staged_vertex.U)
		return false;

	const GSDrawingContext& ctx = *m_context;
	const int32_t pgs_x = PageWidth(m_working_regs.FRAME.PSM);
	const int32_t pgs_y = PageHeight(m_working_regs.FRAME.PSM);

	const GSRect p{static_cast<int32_t>(m_vt.m_min.p[0]), static_cast<int32_t>(m_vt.m_min.p[1]),
		static_cast<int32_t>(m_vt.m_max.p[0] + 0.5f), static_cast<int32_t>(m_vt.m_max.p[1] + 0.5f)};
	const GSRect t{ClampToInt32(m_vt.m_min.t[0]), ClampToInt32(m_vt.m_min.t[1]),
		ClampToInt32(m_vt.m_max.t[0]), ClampToInt32(m_vt.m_max.t[1])};
	// A shuffle may shift columns sideways by up to 8, so widths can differ by that much, but
	// heights must match exactly.
	if (std::abs(p.Width() - t.Width()) > 8 || p.Height() != t.Height())
		return false;

	// The union hides the sideways shift: positions 8 to 64 with texels 0 to 56 give 0 to 64,
	// which meets the alignment test below.
	const GSRect m{std::min(p.left, t.left), std::min(p.top, t.top), std::max(p.right, t.right),
		std::max(p.bottom, t.bottom)};
	if (GetOptions().UserHacks_TextureInsideRt != 0 && p.Width() <= pgs_x && p.Height() <= pgs_y)
		return false;
	if ((m.left != 0 && m.left != 8) || m.right % 8 != 0 || m.top != 0 || m.bottom % pgs_y != 0)
		return false;

	const GSRect c = Intersect(m, ctx.scissor.ex);
	const int32_t cw = c.Width();
	const int32_t ch = c.Height();
	// A piece the scissor cuts down to nothing has no width to step by.
	if (cw <= 0)
		return false;

	const int32_t src_pgs_y = PageHeight(TEX0.PSM);
	int32_t rows = ch / pgs_y;
	int32_t pages = static_cast<int32_t>(ctx.FRAME.FBW) * rows;
	// The page halfway down the valid area, counted from the texture base. With TBP0 = 0, TBW = 8,
	// a valid height of 448 and 32-line pages, this is 8 * (448 / 32 / 2) = 56.
	const int32_t wrap = static_cast<int32_t>(TEX0.TBP0 / 32) +
						 static_cast<int32_t>(TEX0.TBW) * (valid.Height() / src_pgs_y / 2);

	const GSDrawingContext& next = NextDrawContext();
	const int32_t used = static_cast<int32_t>(m_split_shuffle_pages);
	const int32_t tbp = static_cast<int32_t>(m_working_regs.TEX0.TBP0);
	const int32_t next_tbp = static_cast<int32_t>(next.TEX0.TBP0);
	// Texture bases are in blocks, hence the factor 32. The next one must follow all pages counted
	// so far, advance by the buffer width divided by the piece width, or jump to the wrap page.
	if (next_tbp != tbp + (used + pages) * 32 && next_tbp != tbp + 32 * (static_cast<int32_t>(ctx.TEX0.TBW) * 64 / cw) &&
		next_tbp != wrap * 32)
		return false;

	const int32_t fbp = static_cast<int32_t>(m_working_regs.FRAME.FBP);
	const int32_t next_fbp = static_cast<int32_t>(next.FRAME.FBP);
	// Frame bases are already in pages. Unlike the texture base, the frame base may also stay
	// where it is.
	if (next_fbp != fbp + used + pages && next_fbp != fbp &&
		next_fbp != fbp + static_cast<int32_t>(ctx.FRAME.FBW) * 64 / cw && next_fbp != wrap)
		return false;

	// The series width, in pages; a series without one cannot be laid out in rows.
	const uint32_t width = (used == 0) ?
		((m_working_regs.FRAME.FBW == 1) ? static_cast<uint32_t>(TEX0.TBW) : static_cast<uint32_t>(m_working_regs.FRAME.FBW)) :
		m_split_shuffle_width;
	if (width == 0)
		return false;

	if (used == 0)
	{
		m_split_shuffle_fbp = static_cast<uint32_t>(fbp);
		m_split_shuffle_tbp = static_cast<uint32_t>(tbp);
		m_split_shuffle_width = width;
	}

	// The next piece jumps to the wrap page sooner than this piece's page count suggests. Only the
	// pages before the wrap point are counted, or the total would run past it.
	if (next_fbp == wrap && wrap - static_cast<int32_t>(TEX0.TBP0 / 32) < pages)
	{
		rows = valid.Height() / src_pgs_y / 2;
		pages = static_cast<int32_t>(TEX0.TBW) * rows;
	}

	// Rows grow only when the count stands at the start of a row, so this test must precede the
	// addition. For width 10 and one-row pieces of 5 pages, counts 0, 5 and 10 add a row, nothing
	// and a row.
	if (m_split_shuffle_pages % m_split_shuffle_width == 0)
		m_split_shuffle_rows += static_cast<uint32_t>(rows);
	m_split_shuffle_pages += static_cast<uint32_t>(pages);
	return true;
}

// Turns the current draw into the joined one, or does nothing if no page was counted. The counters
// are read but not reset here.
void GSRendererHW::FinishSplitShuffle()
{
	if (m_split_shuffle_pages == 0)
		return;

	GSDrawingContext& ctx = *m_context;
	const int32_t pgs_x = PageWidth(m_working_regs.FRAME.PSM);
	const int32_t pgs_y = PageHeight(m_working_regs.FRAME.PSM);

	GSRect r{static_cast<int32_t>(m_vt.m_min.p[0]), static_cast<int32_t>(m_vt.m_min.p[1]),
		static_cast<int32_t>(m_vt.m_max.p[0] + 0.5f), static_cast<int32_t>(m_vt.m_max.p[1] + 0.5f)};
	r = Intersect(r, ctx.scissor.ex);

	// A last piece with its own frame base covers just its own rows, so the counted ones are
	// added. A 64-line piece on 64-line pages after 3 rows ends at (1 + 3) * 64 = 256.
	if (ctx.FRAME.FBP != m_split_shuffle_fbp)
	{
		const int32_t own_rows = static_cast<int32_t>(std::ceil(static_cast<float>(r.Height()) / static_cast<float>(pgs_y)));
		r.bottom = (own_rows + static_cast<int32_t>(m_split_shuffle_rows)) * pgs_y;
	}

	r = GSRect{0, 0, RoundUpTo(r.right, pgs_x), RoundUpTo(r.bottom, pgs_y)};
	auto set_area = [&](const GSRect& area) {
		m_draw_rect = area;
		ctx.scissor.ex[0] = area.left;
		ctx.scissor.ex[1] = area.top;
		ctx.scissor.ex[2] = area.right;
		ctx.scissor.ex[3] = area.bottom;
	};
	set_area(r);

	m_working_regs.TEX0.TBP0 = m_split_shuffle_tbp;
	SetWorkingFrame(m_split_shuffle_fbp * 32, static_cast<uint32_t>(ctx.FRAME.FBW), m_working_regs.FRAME.PSM);

	// A single page, or a run that still continues, keeps the rectangle and bases set above but
	// leaves the texture size and vertex trace alone.
	if (m_split_shuffle_pages < 2 || NextDrawSameButBases())
		return;

	const uint32_t width = m_split_shuffle_width;
	if (ctx.FRAME.FBW != width && m_working_regs.TEX0.TBW == 1 && width != 0)
	{
		if (ctx.FRAME.FBW == 1)
		{
			const int32_t h = std::min(pgs_y * static_cast<int32_t>(m_split_shuffle_rows), 1024);
			set_area(GSRect{0, 0, static_cast<int32_t>(width) * pgs_x, h});
			SetWorkingFrame(m_split_shuffle_fbp * 32, width, m_working_regs.FRAME.PSM);
		}

		// The last piece was never added by AccumulateSplitShuffle, hence the + 1. With 19 pages
		// counted and width 10 this gives 2 rows, and it never falls below 1.
		const uint32_t n = (m_split_shuffle_pages + 1 < width) ? 1 : (m_split_shuffle_pages + 1) / width;
		const int32_t tex_pw = PageWidth(m_working_regs.TEX0.PSM);
		const int32_t tex_ph = PageHeight(m_working_regs.TEX0.PSM);
		// Rounds up to the exponent the size field stores: 640 gives 10. The floor of 1 keeps log2
		// away from zero.
		auto log2_ceil = [](int32_t size) {
			return static_cast<uint32_t>(std::ceil(std::log2(static_cast<float>(std::max(size, 1))))) & 15;
		};
		m_working_regs.TEX0.TW = log2_ceil(std::min(static_cast<int32_t>(width) * tex_pw, 1024));
		m_working_regs.TEX0.TH = log2_ceil(std::min(static_cast<int32_t>(n) * tex_ph, 1024));
		m_working_regs.TEX0.TBW = width;
	}

	// Positions and texels get the same bounds, so later checks on the trace see the whole area
	// read and written one to one.
	const GSRect& d = m_draw_rect;
	m_vt.m_min.p[0] = static_cast<float>(d.left);
	m_vt.m_min.p[1] = static_cast<float>(d.top);
	m_vt.m_max.p[0] = static_cast<float>(d.right);
	m_vt.m_max.p[1] = static_cast<float>(d.bottom);
	m_vt.m_min.t[0] = static_cast<float>(d.left);
	m_vt.m_min.t[1] = static_cast<float>(d.top);
	m_vt.m_max.t[0] = static_cast<float>(d.right);
	m_vt.m_max.t[1] = static_cast<float>(d.bottom);
}
