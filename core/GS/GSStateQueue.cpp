// Draw buffering: up to three draws with different register environments stay open at once. These
// operations find a queued draw whose environment equals the live one, open a new one, and drop
// the emptied ones after a flush.

#include "core/GS/GSState.h"
#include "core/GS/GSRect.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
	// Register bits that count when a queued draw's TEX0 is compared with the live one. The first
	// mask stops at bit 36, just before the CLUT fields. The palette mask adds CPSM (bits 51-54)
	// and CSA (bits 56-60), while CBP, CSM and CLD stay out of the comparison.
	constexpr uint64_t MASK_TEX0 = 0x1FFFFFFFFFull;
	constexpr uint64_t MASK_TEX0_PALETTE = 0x1F78001FFFFFFFFFull;
	constexpr uint64_t MASK_CLAMP_MODES = 0xFull;
	constexpr uint64_t MASK_CLAMP_U = 0xFFFFF0ull; // MINU, MAXU
	constexpr uint64_t MASK_CLAMP_V = 0xFFFFF000000ull; // MINV, MAXV
} // namespace

// Closes the gaps left by flushed draws while keeping the order of the rest. The current slot is
// kept even when empty, because vertices may still be waiting in it. With index counts 6, 0, 3 and
// slot 2 current, slot 1 is cleared, slot 2 moves to 1, the count becomes 2 and slot 1 is
// selected.
void GSState::CompactQueuedDraws()
{
	// Also with buffering switched off: slots opened before the switch must not be abandoned.
	if (m_queued_draw_count >= 2)
	{
		uint32_t kept = 0;
		int32_t current = 0;
		for (uint32_t i = 0; i < m_queued_draw_count; i++)
		{
			GSQueuedDraw& slot = m_queued_draws[i];
			const bool is_current = (static_cast<int32_t>(i) == m_current_slot);
			if (slot.index_buffer.tail == 0 && !is_current)
			{
				ClearSlot(slot);
				continue;
			}
			if (slot.index_buffer.tail == 0)
				slot.draw_rect = GSRect();
			if (kept != i)
			{
				// Slots have equal capacities: moving one is exchanging its buffers with the cleared slot.
				std::swap(m_queued_draws[kept], slot);
				ClearSlot(slot);
			}
			if (is_current)
				current = static_cast<int32_t>(kept);
			kept++;
		}
		for (uint32_t i = kept; i < m_queued_draw_count; i++)
			ClearSlot(m_queued_draws[i]);
		m_queued_draw_count = std::max(kept, 1u);
		SelectSlot(current);
	}
	else
	{
		m_queued_draw_count = 1;
		SelectSlot(0);
	}

	// The live flags and rectangle must describe the slot that is now selected. An empty slot has
	// no draw to compare with, so its context index becomes -1, which also keeps
	// TryMergeQueuedDraw from matching it.
	const GSQueuedDraw& slot = m_queued_draws[m_current_slot];
	if (slot.index_buffer.tail != 0)
	{
		m_dirty_flags = slot.dirty_flags;
		m_draw_rect = slot.draw_rect;
	}
	else
	{
		m_draw_context_index = -1;
		m_dirty_flags = 0;
	}
}

// Carries the vertices of an unfinished primitive, head to tail, into another queue starting at
// index at. The target is repositioned even when nothing moves. If the buffer cannot grow, 0 is
// returned and the source keeps its vertices.
uint32_t GSState::MovePendingVertices(GSVertexQueue& from, GSVertexQueue& to, uint32_t at)
{
	uint32_t count = from.tail - from.head;
	if (at + count > m_vertex_capacity && !GrowVertexBuffer())
		count = 0;

	to.head = at;
	to.next = at;
	to.tail = at + count;
	if (count == 0)
		return 0;

	std::memcpy(to.buffer + at, from.buffer + from.head, count * sizeof(GSVertex));
	// The xy history is a ring of four entries indexed by a running counter. With from.xy_tail at
	// 10 and two vertices, entries 8 and 9 are read, which are ring places 0 and 1.
	for (uint32_t k = 0; k < count; k++)
		std::memcpy(to.xy[(to.xy_tail + k) & 3], from.xy[(from.xy_tail - count + k) & 3], sizeof(to.xy[0]));
	to.xy_tail += count;
	std::memcpy(to.xy_first, from.xy_first, sizeof(to.xy_first));

	from.tail = from.head;
	return count;
}

// Returns true when the live environment has a slot to continue in, either a matching one or a
// newly opened one. On false no slot was selected for it, though a flush may already have run on
// the way.
bool GSState::TryMergeQueuedDraw()
{
	if (!IsDrawBuffering())
		return false;

	{
		const GSDrawingEnvironment& env0 = m_queued_draws[0].env;
		const GSDrawingContext& ctx0 = env0.CTXT[env0.PRIM.CTXT];
		const GSDrawingContext& live = *m_context;

		// Slot 0 stands for the whole queue in these tests. Drawing out of order relies on depth
		// being written and on the same frame and depth buffers; the later tests turn away alpha
		// and blend set-ups whose result could depend on the order.
		if (ctx0.ZBUF.ZMSK)
			return false;
		if (ctx0.FRAME.FBP != live.FRAME.FBP || ctx0.ZBUF.ZBP != live.ZBUF.ZBP)
			return false;
		if (env0.PRIM.TME && ctx0.TEX0.TFX >= TFX_HIGHLIGHT)
			return false;
		if (env0.PRIM.TME && ctx0.TEX0.TCC == 0 && env0.PRIM.ABE && m_staged_vertex.A != 128)
			return false;
		if (ctx0.TEST.ATE && ctx0.TEST.ATST >= ATST_LESS && ctx0.TEST.AREF != 0 && !(ctx0.TEST.AFAIL & 1))
			return false;
		if (env0.PRIM.ABE && ctx0.ALPHA.C == 1)
			return false;
	}

	const uint32_t ctxt = static_cast<uint32_t>(m_env.PRIM.CTXT);
	const GSDrawingContext& live = m_env.CTXT[ctxt];

	// 1: the slot's environment equals the live one; 0: it does not; -1: the merge fails.
	auto matches = [&](const GSQueuedDraw& slot) -> int {
		const GSDrawingEnvironment& env = slot.env;
		// The compared length is the offset of BITBLTBUF, so this relies on PRIM being the first
		// member of the environment. A register moved across BITBLTBUF would enter or leave the
		// comparison.
		if (slot.context_index < 0 || env.PRIM.CTXT != ctxt ||
			std::memcmp(&env.PRIM, &m_env.PRIM, offsetof(GSDrawingEnvironment, BITBLTBUF)) != 0)
			return 0;
		// A matching slot that holds more indices than slot 0 ends the merge: with 30 indices in
		// slot 0 and 36 in slot 1, the result is -1.
		if (m_queued_draws[0].index_buffer.tail < slot.index_buffer.tail)
			return -1;

		const GSDrawingContext& ctx = env.CTXT[ctxt];
		if (ctx.SCISSOR != live.SCISSOR)
			return 0;
		if (m_env.PRIM.TME)
		{
			const uint64_t tex0_mask = GSIsPalettePSM(static_cast<uint32_t>(live.TEX0.PSM)) ? MASK_TEX0_PALETTE : MASK_TEX0;
			if ((ctx.TEX0.U64 ^ live.TEX0.U64) & tex0_mask)
				return 0;
			// MINU to MAXV have an effect just in the region modes, so stale values there must not
			// keep two equal draws apart.
			uint64_t clamp_mask = MASK_CLAMP_MODES;
			if (live.CLAMP.WMS >= CLAMP_REGION_CLAMP)
				clamp_mask |= MASK_CLAMP_U;
			if (live.CLAMP.WMT >= CLAMP_REGION_CLAMP)
				clamp_mask |= MASK_CLAMP_V;
			if ((ctx.CLAMP.U64 ^ live.CLAMP.U64) & clamp_mask)
				return 0;
			if (GSLocalMemory::s_psmInfo[static_cast<uint32_t>(live.TEX0.PSM)].transferBpp != 32 && env.TEXA != m_env.TEXA)
				return 0;
			if (ctx.TEX1.U32[0] != live.TEX1.U32[0])
				return 0;
			// MIPTBP1 holds the pointers of levels 1-3 and MIPTBP2 those of levels 4-6, so each
			// matters once MXL reaches its levels.
			if (live.TEX1.MXL > 0 && (ctx.TEX1.U32[1] != live.TEX1.U32[1] || ctx.MIPTBP1 != live.MIPTBP1))
				return 0;
			if (live.TEX1.MXL >= 4 && ctx.MIPTBP2 != live.MIPTBP2)
				return 0;
		}
		if (ctx.FRAME != live.FRAME || ctx.XYOFFSET != live.XYOFFSET || ctx.ZBUF != live.ZBUF)
			return 0;
		if (env.PRIM.ABE && ctx.ALPHA != live.ALPHA)
			return 0;
		if (ctx.FBA.FBA != live.FBA.FBA || ctx.TEST.U32[0] != live.TEST.U32[0])
			return 0;
		return 1;
	};

	bool rescan = true;
	while (rescan)
	{
		rescan = false;

		int32_t found = -1;
		for (uint32_t i = 0; i < m_queued_draw_count; i++)
		{
			const int result = matches(m_queued_draws[i]);
			if (result < 0)
				return false;
			if (result > 0)
			{
				found = static_cast<int32_t>(i);
				break;
			}
		}

		if (found < 0)
			break;

		if (found == m_current_slot)
		{
			m_dirty_flags = 0;
			return true;
		}

		// Continues the next slot in cyclic order: with three slots 0 goes to 1, 1 to 2 and 2 to
		// 0.
		if (found == (m_current_slot + 1) % static_cast<int32_t>(m_queued_draw_count))
		{
			GSQueuedDraw& old_slot = m_queued_draws[m_current_slot];
			GSQueuedDraw& slot = m_queued_draws[found];

			// New vertices must start behind those the slot's indices refer to. The larger of the
			// last two indices marks the end: 7 and 5 give a restart at 8, and an empty slot
			// restarts at 0.
			uint32_t restart = 0;
			const GSIndexBuffer& ib = slot.index_buffer;
			if (ib.tail != 0)
			{
				uint32_t largest = ib.buffer[ib.tail - 1];
				if (ib.tail >= 2)
					largest = std::max<uint32_t>(largest, ib.buffer[ib.tail - 2]);
				restart = largest + 1;
			}

			uint32_t moved = 0;
			if (old_slot.env.PRIM.PRIM == slot.env.PRIM.PRIM)
			{
				moved = MovePendingVertices(old_slot.vertex_queue, slot.vertex_queue, restart);
			}
			else
			{
				slot.vertex_queue.head = restart;
				slot.vertex_queue.tail = restart;
				slot.vertex_queue.next = restart;
			}
			if (moved == 0)
				m_check_queued_overlap = true;

			m_draw_rect = slot.draw_rect;
			m_draw_context_index = slot.context_index;
			slot.dirty_flags = 0;
			m_draw_env = slot.env;
			UpdateContext();
			SelectSlot(found);
			m_dirty_flags = 0;
			return true;
		}

		// Stepping back from slot 2 to slot 1 needs a flush first. With disjoint rectangles the
		// slots are searched again, since compaction may have renumbered them; with overlapping
		// ones the search ends and a new draw may be opened below.
		if (found == 1 && m_current_slot == 2)
		{
			const GSRect& rect0 = m_queued_draws[0].draw_rect;
			const GSRect& rect1 = m_queued_draws[1].draw_rect;
			if (rect0 == rect1)
				return false;

			FlushWrite();
			if (!Intersects(rect0, rect1))
			{
				FlushQueuedDraws(true, false, GSFlushReason::CONTEXTCHANGE);
				CompactQueuedDraws();
				rescan = true;
				continue;
			}
			FlushQueuedDraws(false, false, GSFlushReason::CONTEXTCHANGE);
			CompactQueuedDraws();
			break;
		}

		return false;
	}

	// No queued draw has the live environment: open another one when the draws can be reordered
	// safely (triangles blending with a GEQUAL depth test).
	if (m_queued_draw_count >= MAX_QUEUED_DRAWS)
		return false;

	// Read again here, because a flush in the loop may have put another draw into slot 0.
	const GSDrawingEnvironment& env0 = m_queued_draws[0].env;
	const GSDrawingContext& ctx0 = env0.CTXT[env0.PRIM.CTXT];
	const uint32_t type = static_cast<uint32_t>(m_env.PRIM.PRIM);
	if (type != env0.PRIM.PRIM || type < GS_TRIANGLELIST || type > GS_TRIANGLEFAN)
		return false;
	if (m_queued_draw_count == 2 && m_current_slot != 1)
		return false;
	if (env0.PRIM.TME && m_env.PRIM.TME && ctx0.TEX0.TBP0 == live.TEX0.TBP0)
		return false;
	if (!m_env.PRIM.ABE)
		return false;
	// Bits 16-18 must read 101 in binary: ZTE set and ZTST equal to 2, which is GEQUAL.
	if ((live.TEST.U32[0] & 0x70000) != 0x50000)
		return false;

	const GIFRegALPHA& ALPHA = live.ALPHA;
	if ((ALPHA.U32[0] & 0xFF) == 0x44 && (live.TEX0.TFX != TFX_MODULATE || m_staged_vertex.A > 120))
		return false;
	// Equal selectors cancel each other in the blend equation, leaving the last input alone. A 0
	// there is the plain source colour, which overwrites the target and so depends on draw order.
	// A fixed factor of 0 comes to the same.
	if (ALPHA.A == ALPHA.B)
	{
		if (ALPHA.D == 0)
			return false;
	}
	else if (ALPHA.C == 2 && ALPHA.D == 0 && ALPHA.FIX == 0)
	{
		return false;
	}
	const uint32_t fixed_alpha = (ALPHA.C == 2) ? static_cast<uint32_t>(ALPHA.FIX) : 0;
	if (fixed_alpha > 120)
		return false;

	NewQueuedDraw();
	return true;
}

// Opens a slot behind the existing ones and makes it current. With the queue full it flushes and
// compacts instead, and opens no slot.
void GSState::NewQueuedDraw()
{
	if (m_queued_draw_count >= MAX_QUEUED_DRAWS)
	{
		FlushQueuedDraws(false, false, GSFlushReason::CONTEXTCHANGE);
		CompactQueuedDraws();
		return;
	}

	const uint32_t n = m_queued_draw_count;
	GSQueuedDraw& old_slot = m_queued_draws[m_current_slot];
	GSQueuedDraw& slot = m_queued_draws[n];

	// The queue must be reset before MovePendingVertices, which adds to xy_tail. Waiting vertices
	// are taken along if the primitive type is unchanged; otherwise they stay in the old slot.
	slot.vertex_queue.head = 0;
	slot.vertex_queue.tail = 0;
	slot.vertex_queue.next = 0;
	slot.vertex_queue.xy_tail = 0;
	slot.index_buffer.tail = 0;
	slot.context_index = -1;
	slot.dirty_flags = 0;
	slot.draw_rect = GSRect();

	const GSVertexQueue& old_queue = old_slot.vertex_queue;
	if (old_queue.head < old_queue.tail && old_slot.env.PRIM.PRIM == m_env.PRIM.PRIM)
		MovePendingVertices(old_slot.vertex_queue, slot.vertex_queue, 0);

	m_draw_rect = GSRect();
	m_dirty_flags = 0;
	m_draw_context_index = -1;
	m_queued_draw_count = n + 1;
	SelectSlot(static_cast<int32_t>(n));
	m_check_queued_overlap = true;
}
