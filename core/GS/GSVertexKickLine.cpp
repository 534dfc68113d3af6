// Line lists and line strips: assembly of two-vertex primitives, their cull against the scissor, the
// indices and the draw rectangle.

#include "core/GS/GSVertexKickCommon.h"

namespace
{
	// The box of a line, (min x, min y, max x + 1, max y + 1), is the cull box; the pixel box drops
	// the + 1 before the shift.
	inline bool CullLine(__m128i box, const int32_t* cull)
	{
		return GSKick::InsideCullRect(box, cull);
	}
} // namespace

template <bool auto_flush, bool draw>
void GSState::KickLine()
{
	BeginKick<GS_LINELIST, auto_flush, draw>();

	GSVertexQueue& q = *m_vertex_queue;
	if (!AppendStagedVertex<GS_LINELIST>(q))
		return;
	if (q.tail - q.head < 2)
		return;

	if (!draw || m_scissor_empty)
	{
		q.tail = q.head;
		return;
	}

	const __m128i box = GSKick::Box(GSKick::Load(q.xy[(q.xy_tail - 2) & 3]), GSKick::Load(q.xy[(q.xy_tail - 1) & 3]));
	if (!CullLine(box, m_context->scissor.in))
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
	ib.tail += 2;
	q.head += 2;
	q.next = q.head;

	ClosePrimitive<GS_LINELIST>(q, box, continues, storage_full);
}

template <bool auto_flush, bool draw>
void GSState::KickLineStrip()
{
	BeginKick<GS_LINESTRIP, auto_flush, draw>();

	GSVertexQueue& q = *m_vertex_queue;
	if (!AppendStagedVertex<GS_LINESTRIP>(q))
		return;
	if (q.tail - q.head < 2)
		return;

	const __m128i box = GSKick::Box(GSKick::Load(q.xy[(q.xy_tail - 2) & 3]), GSKick::Load(q.xy[(q.xy_tail - 1) & 3]));
	if (!draw || m_scissor_empty || !CullLine(box, m_context->scissor.in))
	{
		// The closing vertex starts the next segment; the segment's first vertex is dead.
		q.head++;
		BoundSkippedStrip<GS_LINESTRIP>(q);
		return;
	}

	bool continues;
	const bool storage_full = OpenPrimitive(q, &continues);

	// Dead vertices below the segment: move it down over them.
	if (q.next < q.head)
	{
		GSKick::CopyVertex(q.buffer[q.next], q.buffer[q.head]);
		GSKick::CopyVertex(q.buffer[q.next + 1], q.buffer[q.head + 1]);
		q.tail = q.next + 2;
		q.head = q.next;
	}

	GSIndexBuffer& ib = *m_index_buffer;
	uint16_t* idx = ib.buffer + ib.tail;
	idx[0] = static_cast<uint16_t>(q.head);
	idx[1] = static_cast<uint16_t>(q.head + 1);
	ib.tail += 2;
	q.next = q.head + 2;
	q.head++;

	ClosePrimitive<GS_LINESTRIP>(q, box, continues, storage_full);
}

template void GSState::FillVertexHandlers<GS_LINELIST, false>();
template void GSState::FillVertexHandlers<GS_LINELIST, true>();
template void GSState::FillVertexHandlers<GS_LINESTRIP, false>();
template void GSState::FillVertexHandlers<GS_LINESTRIP, true>();
