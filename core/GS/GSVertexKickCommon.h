// What the vertex kick files share: the per-type constants, the four-lane rectangle helpers, the
// steps every kick takes before and while it appends a vertex, and the position handler forms.
//
// Only the kick files include this header. Each of them instantiates the handler forms of its own
// primitive types (FillVertexHandlers), so that the handlers, the checks and the kick of one type are
// compiled together.
#pragma once

#include "core/GS/GSState.h"
#include "core/GS/GSVertexStaging.h"

#include <algorithm>
#include <cstring>

#include <smmintrin.h>

namespace GSKick
{
	// Vertices per primitive of a PRIM type.
	constexpr uint32_t VertexCount(uint32_t prim)
	{
		constexpr uint32_t counts[8] = {1, 2, 2, 3, 3, 3, 2, 1};
		return counts[prim & 7];
	}

	// Queue length at which an accepted primitive ends its draw.
	constexpr uint32_t VertexCountLimit(uint32_t prim)
	{
		constexpr uint32_t limits[8] = {16379, 16379, 16379, 65532, 65532, 65532, 32765, 16379};
		return limits[prim & 7];
	}

	inline __m128i Load(const int32_t* p)
	{
		return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
	}

	inline void Store(int32_t* p, __m128i v)
	{
		_mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
	}

	// (min x, min y, max x, max y) of two position entries (x, y, x, y).
	inline __m128i Box(__m128i a, __m128i b)
	{
		return _mm_blend_epi16(_mm_min_epi32(a, b), _mm_max_epi32(a, b), 0xF0);
	}

	// Raises every edge of `box` to the left or top edge of `rect`, then lowers it to its right or
	// bottom edge.
	inline __m128i Clamp(__m128i box, __m128i rect)
	{
		const __m128i lo = _mm_shuffle_epi32(rect, _MM_SHUFFLE(1, 0, 1, 0));
		const __m128i hi = _mm_shuffle_epi32(rect, _MM_SHUFFLE(3, 2, 3, 2));
		return _mm_min_epi32(_mm_max_epi32(box, lo), hi);
	}

	// Right edge greater than left and bottom greater than top (signed).
	inline bool HasArea(__m128i r)
	{
		const __m128i gt = _mm_cmpgt_epi32(r, _mm_shuffle_epi32(r, _MM_SHUFFLE(1, 0, 1, 0)));
		return (_mm_movemask_ps(_mm_castsi128_ps(gt)) & 0xC) == 0xC;
	}

	// Edge rounding of triangle and sprite boxes. At native scale the box shrinks to the pixel
	// sampling positions it contains; otherwise only an edge on a pixel boundary becomes exclusive.
	inline __m128i RoundBox(__m128i box, bool native_scale)
	{
		if (native_scale)
		{
			const __m128i rounded =
				_mm_and_si128(_mm_add_epi32(box, _mm_setr_epi32(15, 15, -1, -1)), _mm_set1_epi32(~15));
			return _mm_or_si128(rounded, _mm_setr_epi32(0, 0, 1, 1));
		}
		const __m128i on_edge = _mm_cmpeq_epi32(_mm_and_si128(box, _mm_set1_epi32(15)), _mm_setzero_si128());
		return _mm_add_epi32(box, _mm_and_si128(on_edge, _mm_setr_epi32(0, 0, -1, -1)));
	}

	// One pixel more on every side, for coverage-alpha edges.
	inline __m128i WidenBox(__m128i box)
	{
		return _mm_add_epi32(box, _mm_setr_epi32(-16, -16, 16, 16));
	}

	// The cull test of a rounded box: (x0, y0, x1 + 1, y1 + 1) clamped into the cull rectangle has area.
	inline bool InsideCullRect(__m128i box, const int32_t* cull)
	{
		return HasArea(Clamp(_mm_add_epi32(box, _mm_setr_epi32(0, 0, 1, 1)), Load(cull)));
	}

	// Pixel box of a cull box: (x0 >> 4, y0 >> 4, (x1 >> 4) + 1, (y1 >> 4) + 1).
	inline __m128i PixelBox(__m128i box)
	{
		return _mm_add_epi32(_mm_srai_epi32(box, 4), _mm_setr_epi32(0, 0, 1, 1));
	}

	// The draw rectangle after an accepted primitive: its pixel box, united with the draw's rectangle
	// when the draw already had a primitive, clamped into the pixel scissor.
	inline void GrowDrawRect(GSRect& draw_rect, __m128i pixel_box, bool continues, const int32_t* scissor)
	{
		__m128i r = pixel_box;
		if (continues)
		{
			const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&draw_rect));
			r = _mm_blend_epi16(_mm_min_epi32(r, d), _mm_max_epi32(r, d), 0xF0);
		}
		_mm_storeu_si128(reinterpret_cast<__m128i*>(&draw_rect), Clamp(r, Load(scissor)));
	}

	inline void CopyVertex(GSVertex& dst, const GSVertex& src)
	{
		const __m128i* s = reinterpret_cast<const __m128i*>(&src);
		__m128i* d = reinterpret_cast<__m128i*>(&dst);
		const __m128i lo = _mm_load_si128(s);
		const __m128i hi = _mm_load_si128(s + 1);
		_mm_store_si128(d, lo);
		_mm_store_si128(d + 1, hi);
	}
} // namespace GSKick

static_assert(sizeof(GSRect) == 16, "the draw rectangle is handled as four 32-bit lanes");

// --- Steps shared by every kick -------------------------------------------------------------------

template <bool draw>
inline void GSState::CheckDrawState()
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

template <uint32_t prim>
inline bool GSState::AutoFlushGatesPass() const
{
	constexpr uint32_t n = GSKick::VertexCount(prim);
	const uint32_t indices = m_index_buffer->tail;
	if (indices == 0 || !m_prim->TME)
		return false;
	const GSVertexQueue& q = *m_vertex_queue;
	if (q.tail - q.head + 1 < n)
		return false;
	if constexpr (prim == GS_TRIANGLESTRIP || prim == GS_TRIANGLEFAN)
	{
		if ((indices & 1) && !m_texflush_seen)
			return false;
	}
	if constexpr (prim != GS_SPRITE)
	{
		if (m_options->UserHacks_AutoFlushLevel == 1)
			return false;
	}
	return true;
}

template <uint32_t prim, bool auto_flush, bool draw>
inline void GSState::BeginKick()
{
	if (m_check_queued_overlap && IsDrawBuffering() && CheckQueuedDrawOverlap(GSKick::VertexCount(prim))) [[unlikely]]
	{
		SaveCurrentSlotState();
		FlushWrite();
		FlushQueuedDraws(false, true, GSFlushReason::CONTEXTCHANGE);
		CompactQueuedDraws();
	}

	if constexpr (auto_flush && draw)
	{
		if (AutoFlushGatesPass<prim>())
			CheckAutoFlush<prim>();
	}

	if (m_options->UserHacks_Limit24BitDepth != 0) [[unlikely]]
		ApplyDepthLimit();
}

inline bool GSState::OpenPrimitive(const GSVertexQueue& q, bool* continues)
{
	*continues = (m_index_buffer->tail != 0);
	if (!*continues)
		SnapshotDrawEnvironment();
	return (q.tail >= m_vertex_limit && !GrowVertexBuffer());
}

template <uint32_t prim>
inline void GSState::ClosePrimitive(const GSVertexQueue& q, __m128i box, bool continues, bool storage_full)
{
	GSKick::GrowDrawRect(m_draw_rect, GSKick::PixelBox(box), continues, m_context->scissor.ex);

	if (q.tail >= GSKick::VertexCountLimit(prim) || storage_full)
		Flush(GSFlushReason::VERTEXCOUNT);
}

template <uint32_t prim>
inline bool GSState::AppendStagedVertex(GSVertexQueue& q)
{
	if (q.tail >= m_vertex_capacity) [[unlikely]]
		return false; // no storage: the buffers could not be allocated

	GSKick::CopyVertex(q.buffer[q.tail], m_staged_vertex);

	// (X - OFX, Y - OFY, X - OFX, Y - OFY) with X and Y zero-extended.
	const __m128i xy = _mm_cvtepu16_epi32(_mm_cvtsi32_si128(static_cast<int>(m_staged_vertex.XYZ_UV_FOG[0])));
	const __m128i entry = _mm_sub_epi32(_mm_unpacklo_epi64(xy, xy), _mm_load_si128(reinterpret_cast<const __m128i*>(m_xy_offset)));
	if constexpr (prim == GS_TRIANGLEFAN)
	{
		if (q.tail == q.head)
			_mm_store_si128(reinterpret_cast<__m128i*>(q.xy_first), entry);
	}
	_mm_store_si128(reinterpret_cast<__m128i*>(q.xy[q.xy_tail & 3]), entry);
	q.tail++;
	q.xy_tail++;
	return true;
}

namespace GSKick
{
	// Moves the vertices that a strip or fan still needs down over queued vertices that no index
	// refers to, the first of which is at `free`. Strips keep their open vertices (head to tail),
	// fans their first vertex (at head) and their newest one.
	template <uint32_t prim>
	inline void CompactSkippedStrip(GSVertexQueue& q, uint32_t free)
	{
		if constexpr (prim == GS_TRIANGLEFAN)
		{
			const uint32_t newest = q.tail - 1;
			const uint32_t to = std::max(q.head + 1, std::min(free, newest));
			if (to < newest)
			{
				CopyVertex(q.buffer[to], q.buffer[newest]);
				q.tail = to + 1;
			}
		}
		else
		{
			if (free < q.head)
			{
				const uint32_t count = q.tail - q.head;
				for (uint32_t k = 0; k < count; k++)
					CopyVertex(q.buffer[free + k], q.buffer[q.head + k]);
				q.head = free;
				q.tail = free + count;
			}
		}
	}
} // namespace GSKick

template <uint32_t prim>
inline void GSState::BoundSkippedStrip(GSVertexQueue& q)
{
	// Only accepted primitives end a draw at the vertex-count limit, so a long run of skipped or
	// culled primitives would grow the queue without bound and, for fans, push later indices past
	// 16 bits. At the limit the vertices still needed move down instead. Without an index nothing
	// is referenced, whatever `next` says after the end of a draw.
	const bool limit = q.tail >= GSKick::VertexCountLimit(prim);
	if (limit || q.tail >= m_vertex_limit) [[unlikely]]
	{
		const uint32_t free = (m_index_buffer->tail != 0) ? q.next : 0;
		if (limit)
			GSKick::CompactSkippedStrip<prim>(q, free);
		if (q.tail >= m_vertex_limit && !GrowVertexBuffer())
			GSKick::CompactSkippedStrip<prim>(q, free);
	}
}

template <uint32_t prim, bool auto_flush, bool draw>
inline void GSState::KickVertex()
{
	if constexpr (prim == GS_INVALID)
		m_vertex_queue->tail = m_vertex_queue->head;
	else if constexpr (prim == GS_POINTLIST)
		KickPoint<draw>();
	else if constexpr (prim == GS_LINELIST)
		KickLine<auto_flush, draw>();
	else if constexpr (prim == GS_LINESTRIP)
		KickLineStrip<auto_flush, draw>();
	else if constexpr (prim == GS_TRIANGLELIST)
		KickTriangle<auto_flush, draw>();
	else if constexpr (prim == GS_TRIANGLESTRIP)
		KickTriangleStrip<auto_flush, draw>();
	else if constexpr (prim == GS_TRIANGLEFAN)
		KickTriangleFan<auto_flush, draw>();
	else
		KickSprite<auto_flush, draw>();
}

// --- Position handler forms -----------------------------------------------------------------------

template <uint32_t prim, bool auto_flush, bool fog, bool may_kick>
void GSState::OnPackedXYZ(const GIFPackedReg* r)
{
	// XYZF2 keeps 24 bits of depth and the fog value, XYZ2 32 bits of depth; X, Y and ADC lie alike.
	const bool adc = !may_kick || (fog ? r->XYZF2.ADC : r->XYZ2.ADC);
	if (adc)
		CheckDrawState<false>();
	else
		CheckDrawState<true>();

	if constexpr (fog)
		GSVertexStaging::StageLanes<0xB>(m_staged_vertex.XYZ_UV_FOG,
			GSVertexStaging::PositionLanes(r->XYZF2.X, r->XYZF2.Y, r->XYZF2.Z, r->XYZF2.F));
	else
		GSVertexStaging::StageLanes<0x3>(m_staged_vertex.XYZ_UV_FOG,
			GSVertexStaging::PositionLanes(r->XYZ2.X, r->XYZ2.Y, r->XYZ2.Z, 0));

	if (adc)
		KickVertex<prim, false, false>();
	else
		KickVertex<prim, auto_flush, true>();
}

template <uint32_t prim, bool auto_flush>
void GSState::OnRegXYZF2(const uint64_t* r)
{
	CheckDrawState<true>();

	const GIFRegXYZF xyzf(*r);
	GSVertexStaging::StageLanes<0xB>(m_staged_vertex.XYZ_UV_FOG,
		GSVertexStaging::PositionLanes(xyzf.X, xyzf.Y, xyzf.Z, xyzf.F));

	KickVertex<prim, auto_flush, true>();
}

template <uint32_t prim>
void GSState::OnRegXYZF3(const uint64_t* r)
{
	CheckDrawState<false>();

	const GIFRegXYZF xyzf(*r);
	GSVertexStaging::StageLanes<0xB>(m_staged_vertex.XYZ_UV_FOG,
		GSVertexStaging::PositionLanes(xyzf.X, xyzf.Y, xyzf.Z, xyzf.F));

	KickVertex<prim, false, false>();
}

template <uint32_t prim, bool auto_flush>
void GSState::OnRegXYZ2(const uint64_t* r)
{
	CheckDrawState<true>();

	const GIFRegXYZ xyz(*r);
	GSVertexStaging::StageLanes<0x3>(m_staged_vertex.XYZ_UV_FOG, GSVertexStaging::PositionLanes(xyz.X, xyz.Y, xyz.Z, 0));

	KickVertex<prim, auto_flush, true>();
}

template <uint32_t prim>
void GSState::OnRegXYZ3(const uint64_t* r)
{
	CheckDrawState<false>();

	const GIFRegXYZ xyz(*r);
	GSVertexStaging::StageLanes<0x3>(m_staged_vertex.XYZ_UV_FOG, GSVertexStaging::PositionLanes(xyz.X, xyz.Y, xyz.Z, 0));

	KickVertex<prim, false, false>();
}

namespace GSKick
{
	// Q of a loop triple: a Q whose bits are all zero becomes the smallest normal float.
	inline uint32_t LoopQBits(uint32_t bits)
	{
		return bits ? bits : 0x00800000u;
	}

	// The first half of a loop triple's vertex: S and T of its ST quadword, the low bytes of its
	// RGBA quadword's lanes, and its Q.
	inline __m128i LoopSTRGBAQ(const GIFPackedReg* r, uint32_t q_bits)
	{
		const __m128i q = _mm_cvtsi32_si128(static_cast<int>(LoopQBits(q_bits)));
		const __m128i rgba_q = _mm_unpacklo_epi32(GSVertexStaging::PackedRGBA(&r[1]), q);
		return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&r[0])), rgba_q);
	}
} // namespace GSKick

template <uint32_t prim, bool auto_flush>
void GSState::OnPackedSTQRGBAXYZF2(const GIFPackedReg* r, uint32_t size)
{
	CheckDrawState<true>();

	const GIFPackedReg* end = r + size;
	uint32_t q_bits = 0;
	for (; r < end; r += 3)
	{
		q_bits = r[0].STQ.Q;
		GSVertexStaging::StageLanes<0xF>(m_staged_vertex.ST_RGBA_Q, GSKick::LoopSTRGBAQ(r, q_bits));
		GSVertexStaging::StageLanes<0xB>(m_staged_vertex.XYZ_UV_FOG,
			GSVertexStaging::PositionLanes(r[2].XYZF2.X, r[2].XYZF2.Y, r[2].XYZF2.Z, r[2].XYZF2.F));

		if (r[2].XYZF2.ADC)
			KickVertex<prim, false, false>();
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
		GSVertexStaging::StageLanes<0xF>(m_staged_vertex.ST_RGBA_Q, GSKick::LoopSTRGBAQ(r, q_bits));
		GSVertexStaging::StageLanes<0x3>(m_staged_vertex.XYZ_UV_FOG,
			GSVertexStaging::PositionLanes(r[2].XYZ2.X, r[2].XYZ2.Y, r[2].XYZ2.Z, 0));

		if (r[2].XYZ2.ADC)
			KickVertex<prim, false, false>();
		else
			KickVertex<prim, auto_flush, true>();
	}

	std::memcpy(&m_staged_q, &q_bits, sizeof(m_staged_q));
}

template <uint32_t prim, bool auto_flush>
void GSState::FillVertexHandlers()
{
	m_packed_xyz_handlers[prim][0] = &GSState::OnPackedXYZ<prim, auto_flush, true, true>;
	m_packed_xyz_handlers[prim][1] = &GSState::OnPackedXYZ<prim, false, true, false>;
	m_packed_xyz_handlers[prim][2] = &GSState::OnPackedXYZ<prim, auto_flush, false, true>;
	m_packed_xyz_handlers[prim][3] = &GSState::OnPackedXYZ<prim, false, false, false>;
	m_reg_xyz_handlers[prim][0] = &GSState::OnRegXYZF2<prim, auto_flush>;
	m_reg_xyz_handlers[prim][1] = &GSState::OnRegXYZF3<prim>;
	m_reg_xyz_handlers[prim][2] = &GSState::OnRegXYZ2<prim, auto_flush>;
	m_reg_xyz_handlers[prim][3] = &GSState::OnRegXYZ3<prim>;
	m_packed_stqrgbaxyzf2_handlers[prim] = &GSState::OnPackedSTQRGBAXYZF2<prim, auto_flush>;
	m_packed_stqrgbaxyz2_handlers[prim] = &GSState::OnPackedSTQRGBAXYZ2<prim, auto_flush>;
}
