// The vertex kick family of GSState: the position register handlers (one instance per PRIM type,
// register form and auto-flush choice), the draw-state checks that run before a vertex is stored,
// and the kick that appends the vertex and assembles primitives.
//
// Points are assembled here. The kicks of lines, line strips, triangles, triangle strips, triangle
// fans and sprites are not written yet: their handlers decode the position and go to
// KickVertexPlaceholder(), which queues nothing.

#include "core/GS/GSState.h"

#include "core/GS/GS.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr uint32_t POINT_VERTEX_LIMIT = 16379;

	inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
	{
		return std::min(std::max(v, lo), hi);
	}

	inline uint32_t QBitsForLoop(uint32_t bits)
	{
		return bits ? bits : 0x00800000u;
	}
} // namespace

// --- Draw-state checks ----------------------------------------------------------------------------

bool GSState::CheckDrawStateChange()
{
	uint32_t f = m_dirty_flags;
	const GIFRegPRIM P = m_draw_env.PRIM;
	const GSDrawingContext& ctx = m_draw_env.CTXT[P.CTXT];

	if (f & GSDirtyRegs::DIRTY_PRIM)
	{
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

	if ((f & (GSDirtyRegs::DIRTY_ALPHA | GSDirtyRegs::DIRTY_PABE)) && P.ABE)
		return true;

	if ((f & GSDirtyRegs::DIRTY_FOGCOL) && P.FGE)
		return true;

	// An alpha test that always fails without writing the frame leaves the frame registers unused.
	const uint32_t T = ctx.TEST.U32[0];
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

template <bool draw>
void GSState::CheckDrawState()
{
	const uint32_t f = m_dirty_flags;
	if (!f)
		return;

	if constexpr (!draw)
	{
		// A vertex that draws nothing ends the draw only for a class change or a new offset; other
		// changes wait for the next drawing vertex.
		if (GSGetPrimClass(static_cast<uint32_t>(m_draw_env.PRIM.PRIM)) ==
				GSGetPrimClass(static_cast<uint32_t>(m_env.PRIM.PRIM)) &&
			!(f & GSDirtyRegs::DIRTY_XYOFFSET))
			return;
	}

	if (m_index_buffer->tail == 0)
		return;

	if (!CheckDrawStateChange())
		return;

	EndDrawForStateChange();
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
	if (q.tail - q.head + 1 != n)
		return false;

	m_check_queued_overlap = false;

	if (m_queued_draw_count < 2)
		return false;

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
	if (!(T & 1) || !(T & 0xC))
		return false;

	const GSRect& d = next.draw_rect;
	const int32_t x0 = Clamp(r.left, d.left, d.right);
	const int32_t x1 = Clamp(r.right, d.left, d.right);
	const int32_t y0 = Clamp(r.top, d.top, d.bottom);
	const int32_t y1 = Clamp(r.bottom, d.top, d.bottom);
	return x1 > x0 && y1 > y0;
}

// --- Kick -----------------------------------------------------------------------------------------

void GSState::SnapshotDrawEnvironment()
{
	std::memcpy(&m_draw_env.PRIM, &m_env.PRIM, offsetof(GSDrawingEnvironment, TRXDIR));
	const uint32_t c = static_cast<uint32_t>(m_env.PRIM.CTXT);
	m_draw_env.CTXT[c] = m_env.CTXT[c];
	m_dirty_flags = 0;
	m_draw_context_index = static_cast<int32_t>(c);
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
	if (mode == 1)
		z = (z & 0xFF) | ((z >> 8) & 0xFFFF00);
	else if (mode == 2)
		z &= 0xFFFFFF;
}

template <bool draw>
void GSState::KickPoint()
{
	if (m_check_queued_overlap && IsDrawBuffering() && CheckQueuedDrawOverlap(1))
	{
		SaveCurrentSlotState();
		FlushWrite();
		FlushQueuedDraws(false, true, GSFlushReason::CONTEXTCHANGE);
		CompactQueuedDraws();
	}

	// Points always carry the auto-flush test.
	if constexpr (draw)
	{
		if (m_index_buffer->tail != 0 && m_prim->TME && m_options->UserHacks_AutoFlushLevel != 1)
			CheckAutoFlush<GS_POINTLIST>();
	}

	ApplyDepthLimit();

	GSVertexQueue& q = *m_vertex_queue;
	if (q.tail >= m_vertex_capacity) [[unlikely]]
		return; // no storage: the buffers could not be allocated

	q.buffer[q.tail] = m_staged_vertex;
	const int32_t x = static_cast<int32_t>(m_staged_vertex.X) - m_xy_offset[0];
	const int32_t y = static_cast<int32_t>(m_staged_vertex.Y) - m_xy_offset[1];
	int32_t* xy = q.xy[q.xy_tail & 3];
	xy[0] = x;
	xy[1] = y;
	xy[2] = x;
	xy[3] = y;
	q.tail++;
	q.xy_tail++;

	if (!draw || m_scissor_empty)
	{
		q.tail = q.head;
		return;
	}

	const int32_t* in = m_context->scissor.in;
	if (Clamp(x + 1, in[0], in[2]) <= Clamp(x, in[0], in[2]) || Clamp(y + 1, in[1], in[3]) <= Clamp(y, in[1], in[3]))
	{
		q.tail = q.head;
		return;
	}

	GSIndexBuffer& ib = *m_index_buffer;
	const bool continues = (ib.tail != 0);
	if (!continues)
		SnapshotDrawEnvironment();

	bool storage_full = false;
	if (q.tail >= m_vertex_limit && !GrowVertexBuffer())
		storage_full = true;

	ib.buffer[ib.tail++] = static_cast<uint16_t>(q.head);
	q.head++;
	q.next = q.head;

	const int32_t px = x >> 4;
	const int32_t py = y >> 4;
	GSRect box{px, py, px + 1, py + 1};
	if (continues)
	{
		box.left = std::min(box.left, m_draw_rect.left);
		box.top = std::min(box.top, m_draw_rect.top);
		box.right = std::max(box.right, m_draw_rect.right);
		box.bottom = std::max(box.bottom, m_draw_rect.bottom);
	}
	const int32_t* ex = m_context->scissor.ex;
	m_draw_rect.left = Clamp(box.left, ex[0], ex[2]);
	m_draw_rect.top = Clamp(box.top, ex[1], ex[3]);
	m_draw_rect.right = Clamp(box.right, ex[0], ex[2]);
	m_draw_rect.bottom = Clamp(box.bottom, ex[1], ex[3]);

	if (q.tail >= POINT_VERTEX_LIMIT || storage_full)
		Flush(GSFlushReason::VERTEXCOUNT);
}

void GSState::KickVertexPlaceholder()
{
	// Lines, strips, triangles, fans and sprites: nothing is assembled yet, nothing is queued.
	m_vertex_queue->tail = m_vertex_queue->head;
}

template <uint32_t prim>
void GSState::CheckAutoFlush()
{
	// The test whether the next primitive reads what the draw has written comes with the kicks of
	// the other primitive types; until then no draw is ended here.
}

template <uint32_t prim, bool auto_flush, bool draw>
void GSState::KickVertex()
{
	if constexpr (prim == GS_INVALID)
		m_vertex_queue->tail = m_vertex_queue->head;
	else if constexpr (prim == GS_POINTLIST)
		KickPoint<draw>();
	else
		KickVertexPlaceholder();
}

// --- Position handlers ----------------------------------------------------------------------------

template <uint32_t prim, bool auto_flush>
void GSState::OnPackedXYZF2(const GIFPackedReg* r)
{
	const bool adc = r->XYZF2.ADC;
	if (adc)
		CheckDrawState<false>();
	else
		CheckDrawState<true>();

	m_staged_vertex.X = static_cast<uint16_t>(r->XYZF2.X);
	m_staged_vertex.Y = static_cast<uint16_t>(r->XYZF2.Y);
	m_staged_vertex.Z = static_cast<uint32_t>(r->XYZF2.Z);
	m_staged_vertex.FOG = static_cast<uint32_t>(r->XYZF2.F);

	if (adc)
		KickVertex<prim, auto_flush, false>();
	else
		KickVertex<prim, auto_flush, true>();
}

template <uint32_t prim>
void GSState::OnPackedXYZF2NoKick(const GIFPackedReg* r)
{
	CheckDrawState<false>();

	m_staged_vertex.X = static_cast<uint16_t>(r->XYZF2.X);
	m_staged_vertex.Y = static_cast<uint16_t>(r->XYZF2.Y);
	m_staged_vertex.Z = static_cast<uint32_t>(r->XYZF2.Z);
	m_staged_vertex.FOG = static_cast<uint32_t>(r->XYZF2.F);

	KickVertex<prim, false, false>();
}

template <uint32_t prim, bool auto_flush>
void GSState::OnPackedXYZ2(const GIFPackedReg* r)
{
	const bool adc = r->XYZ2.ADC;
	if (adc)
		CheckDrawState<false>();
	else
		CheckDrawState<true>();

	m_staged_vertex.X = static_cast<uint16_t>(r->XYZ2.X);
	m_staged_vertex.Y = static_cast<uint16_t>(r->XYZ2.Y);
	m_staged_vertex.Z = static_cast<uint32_t>(r->XYZ2.Z);

	if (adc)
		KickVertex<prim, auto_flush, false>();
	else
		KickVertex<prim, auto_flush, true>();
}

template <uint32_t prim>
void GSState::OnPackedXYZ2NoKick(const GIFPackedReg* r)
{
	CheckDrawState<false>();

	m_staged_vertex.X = static_cast<uint16_t>(r->XYZ2.X);
	m_staged_vertex.Y = static_cast<uint16_t>(r->XYZ2.Y);
	m_staged_vertex.Z = static_cast<uint32_t>(r->XYZ2.Z);

	KickVertex<prim, false, false>();
}

template <uint32_t prim, bool auto_flush>
void GSState::OnRegXYZF2(const uint64_t* r)
{
	CheckDrawState<true>();

	const GIFRegXYZF xyzf(*r);
	m_staged_vertex.X = static_cast<uint16_t>(xyzf.X);
	m_staged_vertex.Y = static_cast<uint16_t>(xyzf.Y);
	m_staged_vertex.Z = static_cast<uint32_t>(xyzf.Z);
	m_staged_vertex.FOG = static_cast<uint32_t>(xyzf.F);

	KickVertex<prim, auto_flush, true>();
}

template <uint32_t prim>
void GSState::OnRegXYZF3(const uint64_t* r)
{
	CheckDrawState<false>();

	const GIFRegXYZF xyzf(*r);
	m_staged_vertex.X = static_cast<uint16_t>(xyzf.X);
	m_staged_vertex.Y = static_cast<uint16_t>(xyzf.Y);
	m_staged_vertex.Z = static_cast<uint32_t>(xyzf.Z);
	m_staged_vertex.FOG = static_cast<uint32_t>(xyzf.F);

	KickVertex<prim, false, false>();
}

template <uint32_t prim, bool auto_flush>
void GSState::OnRegXYZ2(const uint64_t* r)
{
	CheckDrawState<true>();

	const GIFRegXYZ xyz(*r);
	m_staged_vertex.X = static_cast<uint16_t>(xyz.X);
	m_staged_vertex.Y = static_cast<uint16_t>(xyz.Y);
	m_staged_vertex.Z = static_cast<uint32_t>(xyz.Z);

	KickVertex<prim, auto_flush, true>();
}

template <uint32_t prim>
void GSState::OnRegXYZ3(const uint64_t* r)
{
	CheckDrawState<false>();

	const GIFRegXYZ xyz(*r);
	m_staged_vertex.X = static_cast<uint16_t>(xyz.X);
	m_staged_vertex.Y = static_cast<uint16_t>(xyz.Y);
	m_staged_vertex.Z = static_cast<uint32_t>(xyz.Z);

	KickVertex<prim, false, false>();
}

template <uint32_t prim, bool auto_flush>
void GSState::OnPackedSTQRGBAXYZF2(const GIFPackedReg* r, uint32_t size)
{
	CheckDrawState<true>();

	const GIFPackedReg* end = r + size;
	uint32_t q_bits = 0;
	for (; r < end; r += 3)
	{
		q_bits = r[0].STQ.Q;
		m_staged_vertex.ST_RGBA_Q[0] = r[0].STQ.S;
		m_staged_vertex.ST_RGBA_Q[1] = r[0].STQ.T;
		m_staged_vertex.ST_RGBA_Q[3] = QBitsForLoop(q_bits);
		m_staged_vertex.R = static_cast<uint8_t>(r[1].RGBA.R);
		m_staged_vertex.G = static_cast<uint8_t>(r[1].RGBA.G);
		m_staged_vertex.B = static_cast<uint8_t>(r[1].RGBA.B);
		m_staged_vertex.A = static_cast<uint8_t>(r[1].RGBA.A);
		m_staged_vertex.X = static_cast<uint16_t>(r[2].XYZF2.X);
		m_staged_vertex.Y = static_cast<uint16_t>(r[2].XYZF2.Y);
		m_staged_vertex.Z = static_cast<uint32_t>(r[2].XYZF2.Z);
		m_staged_vertex.FOG = static_cast<uint32_t>(r[2].XYZF2.F);

		if (r[2].XYZF2.ADC)
			KickVertex<prim, auto_flush, false>();
		else
			KickVertex<prim, auto_flush, true>();
	}

	std::memcpy(&m_staged_q, &q_bits, sizeof(m_staged_q));
}

template <uint32_t prim, bool auto_flush>
void GSState::OnPackedSTQRGBAXYZ2(const GIFPackedReg* r, uint32_t size)
{
	CheckDrawState<true>();

	const GIFPackedReg* end = r + size;
	uint32_t q_bits = 0;
	for (; r < end; r += 3)
	{
		q_bits = r[0].STQ.Q;
		m_staged_vertex.ST_RGBA_Q[0] = r[0].STQ.S;
		m_staged_vertex.ST_RGBA_Q[1] = r[0].STQ.T;
		m_staged_vertex.ST_RGBA_Q[3] = QBitsForLoop(q_bits);
		m_staged_vertex.R = static_cast<uint8_t>(r[1].RGBA.R);
		m_staged_vertex.G = static_cast<uint8_t>(r[1].RGBA.G);
		m_staged_vertex.B = static_cast<uint8_t>(r[1].RGBA.B);
		m_staged_vertex.A = static_cast<uint8_t>(r[1].RGBA.A);
		m_staged_vertex.X = static_cast<uint16_t>(r[2].XYZ2.X);
		m_staged_vertex.Y = static_cast<uint16_t>(r[2].XYZ2.Y);
		m_staged_vertex.Z = static_cast<uint32_t>(r[2].XYZ2.Z);

		if (r[2].XYZ2.ADC)
			KickVertex<prim, auto_flush, false>();
		else
			KickVertex<prim, auto_flush, true>();
	}

	std::memcpy(&m_staged_q, &q_bits, sizeof(m_staged_q));
}

// --- Tables ---------------------------------------------------------------------------------------

template <uint32_t prim, bool auto_flush>
void GSState::FillVertexHandlers()
{
	m_packed_xyz_handlers[prim][0] = &GSState::OnPackedXYZF2<prim, auto_flush>;
	m_packed_xyz_handlers[prim][1] = &GSState::OnPackedXYZF2NoKick<prim>;
	m_packed_xyz_handlers[prim][2] = &GSState::OnPackedXYZ2<prim, auto_flush>;
	m_packed_xyz_handlers[prim][3] = &GSState::OnPackedXYZ2NoKick<prim>;
	m_reg_xyz_handlers[prim][0] = &GSState::OnRegXYZF2<prim, auto_flush>;
	m_reg_xyz_handlers[prim][1] = &GSState::OnRegXYZF3<prim>;
	m_reg_xyz_handlers[prim][2] = &GSState::OnRegXYZ2<prim, auto_flush>;
	m_reg_xyz_handlers[prim][3] = &GSState::OnRegXYZ3<prim>;
	m_packed_stqrgbaxyzf2_handlers[prim] = &GSState::OnPackedSTQRGBAXYZF2<prim, auto_flush>;
	m_packed_stqrgbaxyz2_handlers[prim] = &GSState::OnPackedSTQRGBAXYZ2<prim, auto_flush>;
}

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
	m_packed_xyz_handlers[GS_SPRITE][3] = m_packed_xyz_handlers[GS_LINELIST][3];
	m_reg_xyz_handlers[GS_SPRITE][1] = m_reg_xyz_handlers[GS_LINELIST][1];
	m_reg_xyz_handlers[GS_SPRITE][3] = m_reg_xyz_handlers[GS_LINELIST][3];
}
