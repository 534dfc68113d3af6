// Triangle lists, strips and fans: assembly of three-vertex primitives, the triangle cull shared by
// the three types, the indices and the draw rectangle.

#include "core/GS/GSVertexKickCommon.h"

namespace
{
	// The triangle cull on three position entries. `box` receives the box of the positions, rounded
	// by the native-scale rule and widened for coverage alpha: the box the draw rectangle grows by.
	// True when the triangle survives: no two corners equal, a non-empty box, inside the cull
	// rectangle. Area and orientation are not looked at. Inlined into each kick: it runs for every
	// triangle, and the call would pass the box through memory.
	[[gnu::always_inline]] inline bool CullTriangle(const int32_t* p0, const int32_t* p1, const int32_t* p2,
		bool native_scale, bool widen, const int32_t* cull, __m128i& box)
	{
		const __m128i a = GSKick::Load(p0);
		const __m128i b = GSKick::Load(p1);
		const __m128i c = GSKick::Load(p2);
		box = GSKick::RoundBox(GSKick::Box(GSKick::Box(a, b), c), native_scale);
		if (widen)
			box = GSKick::WidenBox(box);

		// Entries are (x, y, x, y): two corners are equal when their whole entries are.
		const bool equal_corners = _mm_movemask_epi8(_mm_cmpeq_epi32(a, b)) == 0xFFFF ||
								   _mm_movemask_epi8(_mm_cmpeq_epi32(b, c)) == 0xFFFF ||
								   _mm_movemask_epi8(_mm_cmpeq_epi32(a, c)) == 0xFFFF;
		if (equal_corners)
			return false;

		return GSKick::HasArea(box) && GSKick::InsideCullRect(box, cull);
	}
} // namespace

template <bool auto_flush, bool draw>
void GSState::KickTriangle()
{
	BeginKick<GS_TRIANGLELIST, auto_flush, draw>();

	GSVertexQueue& q = *m_vertex_queue;
	if (!AppendStagedVertex<GS_TRIANGLELIST>(q))
		return;
	if (q.tail - q.head < 3)
		return;

	if (!draw || m_scissor_empty)
	{
		q.tail = q.head;
		return;
	}

	__m128i box;
	const bool widen = m_prim->AA1 && IsCoverageAlphaSupported();
	if (!CullTriangle(q.xy[(q.xy_tail - 3) & 3], q.xy[(q.xy_tail - 2) & 3], q.xy[(q.xy_tail - 1) & 3], m_native_scale,
			widen, m_context->scissor.in, box))
	{
		q.tail = q.head;
		return;
	}

	bool continues;
	const bool storage_full = OpenPrimitive(q, &continues);

	GSIndexBuffer& ib = *m_index_buffer;
	uint16_t* idx = ib.buffer + ib.tail;
	idx[0] = static_cast<uint16_t>(q.head);
	idx[1] = static_cast<uint16_t>(q.head + 1);
	idx[2] = static_cast<uint16_t>(q.head + 2);
	ib.tail += 3;
	q.head += 3;
	q.next = q.head;

	ClosePrimitive<GS_TRIANGLELIST>(q, box, continues, storage_full);
}

template <bool auto_flush, bool draw>
void GSState::KickTriangleStrip()
{
	BeginKick<GS_TRIANGLESTRIP, auto_flush, draw>();

	GSVertexQueue& q = *m_vertex_queue;
	if (!AppendStagedVertex<GS_TRIANGLESTRIP>(q))
		return;
	if (q.tail - q.head < 3)
		return;

	__m128i box;
	if (!draw || m_scissor_empty ||
		!CullTriangle(q.xy[(q.xy_tail - 3) & 3], q.xy[(q.xy_tail - 2) & 3], q.xy[(q.xy_tail - 1) & 3], m_native_scale,
			m_prim->AA1 && IsCoverageAlphaSupported(), m_context->scissor.in, box))
	{
		// Only the oldest vertex leaves the strip.
		q.head++;
		BoundSkippedStrip<GS_TRIANGLESTRIP>(q);
		return;
	}

	bool continues;
	const bool storage_full = OpenPrimitive(q, &continues);

	// Dead vertices below the triangle: move it down over them, in order (the ranges may overlap).
	if (q.next < q.head)
	{
		GSKick::CopyVertex(q.buffer[q.next], q.buffer[q.head]);
		GSKick::CopyVertex(q.buffer[q.next + 1], q.buffer[q.head + 1]);
		GSKick::CopyVertex(q.buffer[q.next + 2], q.buffer[q.head + 2]);
		q.tail = q.next + 3;
		q.head = q.next;
	}

	GSIndexBuffer& ib = *m_index_buffer;
	uint16_t* idx = ib.buffer + ib.tail;
	idx[0] = static_cast<uint16_t>(q.head);
	idx[1] = static_cast<uint16_t>(q.head + 1);
	idx[2] = static_cast<uint16_t>(q.head + 2);
	ib.tail += 3;
	q.next = q.head + 3;
	q.head++;

	ClosePrimitive<GS_TRIANGLESTRIP>(q, box, continues, storage_full);
}

template <bool auto_flush, bool draw>
void GSState::KickTriangleFan()
{
	BeginKick<GS_TRIANGLEFAN, auto_flush, draw>();

	GSVertexQueue& q = *m_vertex_queue;
	if (!AppendStagedVertex<GS_TRIANGLEFAN>(q))
		return;
	if (q.tail - q.head < 3)
		return;

	__m128i box;
	if (!draw || m_scissor_empty ||
		!CullTriangle(q.xy_first, q.xy[(q.xy_tail - 2) & 3], q.xy[(q.xy_tail - 1) & 3], m_native_scale,
			m_prim->AA1 && IsCoverageAlphaSupported(), m_context->scissor.in, box))
	{
		// Every vertex stays: the new one is the previous vertex of the next triangle.
		BoundSkippedStrip<GS_TRIANGLEFAN>(q);
		return;
	}

	bool continues;
	const bool storage_full = OpenPrimitive(q, &continues);

	GSIndexBuffer& ib = *m_index_buffer;
	uint16_t* idx = ib.buffer + ib.tail;
	idx[0] = static_cast<uint16_t>(q.head);
	idx[1] = static_cast<uint16_t>(q.tail - 2);
	idx[2] = static_cast<uint16_t>(q.tail - 1);
	ib.tail += 3;
	q.next = q.tail;

	ClosePrimitive<GS_TRIANGLEFAN>(q, box, continues, storage_full);
}

template void GSState::FillVertexHandlers<GS_TRIANGLELIST, false>();
template void GSState::FillVertexHandlers<GS_TRIANGLELIST, true>();
template void GSState::FillVertexHandlers<GS_TRIANGLESTRIP, false>();
template void GSState::FillVertexHandlers<GS_TRIANGLESTRIP, true>();
template void GSState::FillVertexHandlers<GS_TRIANGLEFAN, false>();
template void GSState::FillVertexHandlers<GS_TRIANGLEFAN, true>();
