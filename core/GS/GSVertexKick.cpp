// The vertex kick family of GSState: the draw-state checks that run before a vertex is stored, the
// environment snapshot and depth limit shared by every kick, the point kick and the installation of
// the handler instances. The other primitive types are assembled in GSVertexKickLine.cpp,
// GSVertexKickTriangle.cpp and GSVertexKickSprite.cpp; the auto-flush test is in GSAutoFlush.cpp.

#include "core/GS/GSVertexKickCommon.h"

#include "core/GS/GS.h"

#include <algorithm>
#include <cstring>

namespace
{
	inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
	{
		return std::min(std::max(v, lo), hi);
	}
} // namespace

// --- Draw-state checks ----------------------------------------------------------------------------

bool GSState::CheckDrawStateChange()
{
	// The draw is judged by its own snapshot, m_draw_env, because the question is whether a
	// register written since then affects the vertices already collected. True means the draw has
	// to end, false that it can go on.
	uint32_t f = m_dirty_flags;
	const GIFRegPRIM P = m_draw_env.PRIM;
	const GSDrawingContext& ctx = m_draw_env.CTXT[P.CTXT];

	if (f & GSDirtyRegs::DIRTY_PRIM)
	{
		// A change of type within one primitive class is accepted as long as bits 3 to 10, the
		// attributes above the type field, are equal.
		if (GSGetPrimClass(static_cast<uint32_t>(P.PRIM)) != GSGetPrimClass(static_cast<uint32_t>(m_env.PRIM.PRIM)) ||
			((P.U32[0] ^ m_env.PRIM.U32[0]) & 0x7F8))
		{
			return true;
		}
		f &= ~GSDirtyRegs::DIRTY_PRIM;
		m_dirty_flags &= ~GSDirtyRegs::DIRTY_PRIM;
		if (!f)
			return false;
	}

	if (f & (GSDirtyRegs::DIRTY_DTHE | GSDirtyRegs::DIRTY_SCANMSK | GSDirtyRegs::DIRTY_SCISSOR |
				GSDirtyRegs::DIRTY_TEST | GSDirtyRegs::DIRTY_XYOFFSET))
		return true;

	if ((f & GSDirtyRegs::DIRTY_DIMX) && m_draw_env.DTHE.DTHE)
		return true;

	// ABE, FGE and TME are among the PRIM bits compared above, so a register ignored here while
	// its feature is off is not missed later: switching the feature on ends the draw by itself.
	if ((f & (GSDirtyRegs::DIRTY_ALPHA | GSDirtyRegs::DIRTY_PABE)) && P.ABE)
		return true;

	if ((f & GSDirtyRegs::DIRTY_FOGCOL) && P.FGE)
		return true;

	// An alpha test that always fails without writing the frame leaves the frame registers unused.
	const uint32_t T = ctx.TEST.U32[0];
	// 0x500F covers the alpha test enable and function, the low bit of AFAIL and the destination
	// alpha test enable. TEST = 0x2001 (NEVER, ZB_ONLY) leaves 1, so the frame is unused; 0x1001
	// (NEVER, FB_ONLY) stays 0x1001 and the draw ends.
	if ((f & (GSDirtyRegs::DIRTY_COLCLAMP | GSDirtyRegs::DIRTY_FBA | GSDirtyRegs::DIRTY_FRAME)) && (T & 0x500F) != 1)
		return true;

	if ((f & GSDirtyRegs::DIRTY_ZBUF) && !((T & 0xF) == 1 && (T & 0x3000) != 0x2000))
		return true;

	if (P.TME)
	{
		if (f & (GSDirtyRegs::DIRTY_CLAMP | GSDirtyRegs::DIRTY_TEX0 | GSDirtyRegs::DIRTY_TEX1 | GSDirtyRegs::DIRTY_TEXA))
			return true;
		if ((f & (GSDirtyRegs::DIRTY_MIPTBP1 | GSDirtyRegs::DIRTY_MIPTBP2)) && ctx.TEX1.MXL)
			return true;
	}

	m_dirty_flags = 0;
	return false;
}

void GSState::EndDrawForStateChange()
{
	SaveCurrentSlotState();
	if (!TryMergeQueuedDraw())
	{
		FlushQueuedDraws(false, false, GSFlushReason::CONTEXTCHANGE);
		CompactQueuedDraws();
	}
}

bool GSState::CheckQueuedDrawOverlap(uint32_t vertex_count)
{
	if (!m_check_queued_overlap)
		return false;

	const GSVertexQueue& q = *m_vertex_queue;
	const uint32_t n = vertex_count;
	// The staged vertex is not in the queue yet, hence the + 1: a triangle is complete once two
	// vertices are queued. Until then the request stays pending; after this line it is spent, so
	// one complete primitive is tested per request.
	if (q.tail - q.head + 1 != n)
		return false;

	m_check_queued_overlap = false;

	if (m_queued_draw_count < 2)
		return false;

	// Positions carry four fraction bits, which the shift by 4 further down removes: 0x8018 with
	// an offset of 0x8000 is 24, so pixel 1.
	const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(m_context->XYOFFSET.OFY);

	int32_t px[3];
	int32_t py[3];
	px[0] = static_cast<int32_t>(m_staged_vertex.X) - ofx;
	py[0] = static_cast<int32_t>(m_staged_vertex.Y) - ofy;
	for (uint32_t k = 1; k < n; k++)
	{
		uint32_t index = q.tail - k;
		if (m_env.PRIM.PRIM == GS_TRIANGLEFAN && k == 2)
			index = q.head;
		px[k] = static_cast<int32_t>(q.buffer[index].X) - ofx;
		py[k] = static_cast<int32_t>(q.buffer[index].Y) - ofy;
	}

	int32_t min_x = px[0], max_x = px[0], min_y = py[0], max_y = py[0];
	for (uint32_t k = 1; k < n; k++)
	{
		min_x = std::min(min_x, px[k]);
		max_x = std::max(max_x, px[k]);
		min_y = std::min(min_y, py[k]);
		max_y = std::max(max_y, py[k]);
	}

	// A primitive that continues the draw's last one (shares all but one position) goes on.
	const GSIndexBuffer& ib = *m_index_buffer;
	if (ib.tail != 0)
	{
		uint32_t shared = 0;
		const uint32_t last = std::min(n, ib.tail);
		for (uint32_t j = 0; j < last; j++)
		{
			const GSVertex& v = q.buffer[ib.buffer[ib.tail - 1 - j]];
			const int32_t vx = static_cast<int32_t>(v.X) - ofx;
			const int32_t vy = static_cast<int32_t>(v.Y) - ofy;
			for (uint32_t k = 0; k < n; k++)
				shared += (px[k] == vx && py[k] == vy) ? 1 : 0;
		}
		// In a triangle strip the next triangle repeats two corners of the last one, so shared is
		// 2 = n - 1.
		if (shared == n - 1)
			return false;
	}

	const int32_t* ex = m_context->scissor.ex;
	const GSRect r{Clamp(min_x >> 4, ex[0], ex[2]), Clamp(min_y >> 4, ex[1], ex[3]), Clamp(max_x >> 4, ex[0], ex[2]),
		Clamp(max_y >> 4, ex[1], ex[3])};

	const GSRect& s = m_queued_draws[m_current_slot].draw_rect;
	if (r.left >= s.left && r.left <= s.right && r.right >= s.left && r.right <= s.right && r.top >= s.top &&
		r.top <= s.bottom && r.bottom >= s.top && r.bottom <= s.bottom)
		return true;

	if (static_cast<uint32_t>(m_current_slot) + 1 >= m_queued_draw_count)
		return false;

	const GSQueuedDraw& next = m_queued_draws[m_current_slot + 1];
	const uint32_t T = next.env.CTXT[next.env.PRIM.CTXT].TEST.U32[0];
	// Mask 0xC tests the upper two bits of ATST, so the next draw must have its alpha test enabled
	// with a function other than NEVER or ALWAYS.
	if (!(T & 1) || !(T & 0xC))
		return false;

	const GSRect& d = next.draw_rect;
	const int32_t x0 = Clamp(r.left, d.left, d.right);
	const int32_t x1 = Clamp(r.right, d.left, d.right);
	const int32_t y0 = Clamp(r.top, d.top, d.bottom);
	const int32_t y1 = Clamp(r.bottom, d.top, d.bottom);
	// Clamping one rectangle into the other leaves no width or height when they are apart or share
	// only an edge: 0..10 against 10..20 gives 10 and 10.
	return x1 > x0 && y1 > y0;
}

// --- Kick -----------------------------------------------------------------------------------------

void GSState::SnapshotDrawEnvironment()
{
	// The byte count is measured from the start of the structure, so this relies on PRIM being its
	// first member; reordering members around TRXDIR changes what the snapshot holds.
	std::memcpy(&m_draw_env.PRIM, &m_env.PRIM, offsetof(GSDrawingEnvironment, TRXDIR));
	const uint32_t c = static_cast<uint32_t>(m_env.PRIM.CTXT);
	m_draw_env.CTXT[c] = m_env.CTXT[c];
	// From here on a set flag marks a register written since this draw began.
	m_dirty_flags = 0;
	m_draw_context_index = static_cast<int32_t>(c);
	m_autoflush_lod_reported = false;
	if (IsDrawBuffering())
	{
		GSQueuedDraw& slot = m_queued_draws[m_current_slot];
		slot.env = m_env;
		slot.context_index = static_cast<int32_t>(c);
	}
}

void GSState::ApplyDepthLimit()
{
	const uint8_t mode = m_options->UserHacks_Limit24BitDepth;
	if (mode == 0 || !GSIsHardwareRenderer() ||
		GSLocalMemory::s_psmInfo[static_cast<uint32_t>(m_context->ZBUF.PSM)].bpp != 32)
		return;

	uint32_t& z = m_staged_vertex.Z;
	// Mode 1 keeps the low byte and moves the top 16 bits down by 8, so 0x12345678 becomes
	// 0x123478. Mode 2 keeps the low 24 bits, 0x345678.
	if (mode == 1)
		z = (z & 0xFF) | ((z >> 8) & 0xFFFF00);
	else if (mode == 2)
		z &= 0xFFFFFF;
}

template <bool draw>
void GSState::KickPoint()
{
	// Points have one instance per form, which always carries the auto-flush test.
	BeginKick<GS_POINTLIST, true, draw>();

	GSVertexQueue& q = *m_vertex_queue;
	if (!AppendStagedVertex<GS_POINTLIST>(q))
		return;

	if (!draw || m_scissor_empty)
	{
		// Moving tail back to head discards the pending vertex but none already indexed, since
		// head has advanced past those.
		q.tail = q.head;
		return;
	}

	// The entry (x, y, x, y) is the box; the cull box is (x, y, x + 1, y + 1).
	const __m128i xy = GSKick::Load(q.xy[(q.xy_tail - 1) & 3]);
	if (!GSKick::InsideCullRect(xy, m_context->scissor.in))
	{
		q.tail = q.head;
		return;
	}

	GSIndexBuffer& ib = *m_index_buffer;
	// This is read before the index is added, as it decides both whether to take a snapshot and
	// whether the draw rectangle grows or starts anew.
	const bool continues = (ib.tail != 0);
	if (!continues)
		SnapshotDrawEnvironment();

	bool storage_full = false;
	// A failed growth does not drop the point: it is still indexed, and the draw is flushed at the
	// end.
	if (q.tail >= m_vertex_limit && !GrowVertexBuffer())
		storage_full = true;

	ib.buffer[ib.tail++] = static_cast<uint16_t>(q.head);
	q.head++;
	q.next = q.head;

	GSKick::GrowDrawRect(m_draw_rect, GSKick::PixelBox(xy), continues, m_context->scissor.ex);

	// The flush comes last so that the index and the rectangle already include this point.
	if (q.tail >= GSKick::VertexCountLimit(GS_POINTLIST) || storage_full)
		Flush(GSFlushReason::VERTEXCOUNT);
}

// --- Tables ---------------------------------------------------------------------------------------

template void GSState::FillVertexHandlers<GS_POINTLIST, true>();
template void GSState::FillVertexHandlers<GS_INVALID, false>();

// The auto-flush test is selected by template instance, not at run time, so a new setting reaches
// the line, triangle and sprite handlers through another call.
void GSState::ResetVertexHandlers(bool auto_flush)
{
	// One point instance, which always carries the auto-flush test; one for the invalid type.
	FillVertexHandlers<GS_POINTLIST, true>();
	FillVertexHandlers<GS_INVALID, false>();

	if (auto_flush)
	{
		FillVertexHandlers<GS_LINELIST, true>();
		FillVertexHandlers<GS_LINESTRIP, true>();
		FillVertexHandlers<GS_TRIANGLELIST, true>();
		FillVertexHandlers<GS_TRIANGLESTRIP, true>();
		FillVertexHandlers<GS_TRIANGLEFAN, true>();
		FillVertexHandlers<GS_SPRITE, true>();
	}
	else
	{
		FillVertexHandlers<GS_LINELIST, false>();
		FillVertexHandlers<GS_LINESTRIP, false>();
		FillVertexHandlers<GS_TRIANGLELIST, false>();
		FillVertexHandlers<GS_TRIANGLESTRIP, false>();
		FillVertexHandlers<GS_TRIANGLEFAN, false>();
		FillVertexHandlers<GS_SPRITE, false>();
	}

	// Sprites use the line instances of the forms that never draw.
	m_packed_xyz_handlers[GS_SPRITE][1] = m_packed_xyz_handlers[GS_LINELIST][1];
	// The line entries must already be filled, as these assignments copy their current pointers
	// over the sprite entries.
	m_packed_xyz_handlers[GS_SPRITE][3] = m_packed_xyz_handlers[GS_LINELIST][3];
	m_reg_xyz_handlers[GS_SPRITE][1] = m_reg_xyz_handlers[GS_LINELIST][1];
	m_reg_xyz_handlers[GS_SPRITE][3] = m_reg_xyz_handlers[GS_LINELIST][3];
}
