// GSState life cycle: construction, reset and settings changes, the flush path from a flush request
// to the renderer's Draw(), and the growth of the draw slots' buffers.

#include "core/GS/GSState.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace
{
	// Rounds up to the next multiple of 32, so 33 gives 64, while 32 and 0 stay unchanged.
	// std::aligned_alloc expects a size that is a multiple of the alignment.
	constexpr size_t RoundUp32(size_t size)
	{
		return (size + 31) & ~static_cast<size_t>(31);
	}

	// Copies the registers (not the derived values) that a draw's successor shows the renderer:
	// PRIM to PABE and both contexts' register words.
	void CopyRegisters(GSDrawingEnvironment& dst, const GSDrawingEnvironment& src)
	{
		// The length is counted from the start of the struct, so it ends right before BITBLTBUF
		// only while PRIM is the first member.
		std::memcpy(&dst.PRIM, &src.PRIM, offsetof(GSDrawingEnvironment, BITBLTBUF));
		// The twelve register words from XYOFFSET on are copied as one block, so they must stay
		// adjacent and in the same order in the context.
		for (int i = 0; i < 2; i++)
			std::memcpy(&dst.CTXT[i].XYOFFSET, &src.CTXT[i].XYOFFSET, 12 * sizeof(uint64_t));
	}
} // namespace

// Starts a transfer at (x, y) with nothing received yet. The rectangle's right and bottom edges
// are exclusive: x = 16 with RRW = 32 gives a right edge of 48.
void GSTransferBuffer::Init(int32_t x, int32_t y, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS,
	const GIFRegTRXREG& TRXREG, bool is_write)
{
	tx = x;
	ty = y;
	w = static_cast<int32_t>(TRXREG.RRW);
	h = static_cast<int32_t>(TRXREG.RRH);
	rect = GSRect{x, y, x + w, y + h};
	start = 0;
	end = 0;
	total = 0;
	blit = BITBLTBUF;
	pos = TRXPOS;
	reg = TRXREG;
	write = is_write;
}

// The order matters. The slots must be cleared and one selected before GrowVertexBuffer(), because
// resizing reads the current slot's queue to fill the spare one. Reset() then flushes, which needs
// a queued draw count of 1 and an empty index buffer in order to do nothing.
GSState::GSState(const KorvuConfig::GSOptions& options)
	: m_clut(m_mem.GetClut())
	, m_vt(this)
	, m_options(&options)
{
	s_n = 0;
	s_transfer_n = 0;

	m_tr.buff = static_cast<uint8_t*>(AllocateBuffer(GSTransferBuffer::BUFFER_SIZE));
	if (!m_tr.buff)
		Console::Error("GS: failed to allocate %zu bytes for %s.", GSTransferBuffer::BUFFER_SIZE, "transfers");

	m_staged_q = 1.0f;
	for (GIFPathState& path : m_path)
		path.Reset();

	m_env.Reset();
	m_draw_env = m_env;
	m_saved_env = m_env;
	m_active_env = &m_env;
	m_prim = &m_env.PRIM;
	m_context = &m_env.CTXT[0];

	m_native_scale = (options.upscale_multiplier == 1.0f);
	m_mipmap = options.mipmap;
	m_flush_reason = GSFlushReason::UNKNOWN;

	m_queued_draw_count = 1;
	m_current_slot = 0;
	for (GSQueuedDraw& slot : m_queued_draws)
		ClearSlot(slot);
	SelectSlot(0);

	GrowVertexBuffer();
	CompactQueuedDraws();

	GSState::Reset(false);

	// Also installs the position forms of the current PRIM type, so that neither a register loop nor
	// a single position write can meet an empty slot before the first PRIM write.
	ResetHandlers();
}

GSState::~GSState()
{
	ReleaseVertexBuffers();
	FreeBuffer(m_tr.buff);
	m_tr.buff = nullptr;
}

// Returns 32-byte aligned, uninitialised memory, or null on failure. Release it through
// FreeBuffer().
void* GSState::AllocateBuffer(size_t size)
{
	return std::aligned_alloc(32, RoundUp32(size));
}

void GSState::FreeBuffer(void* ptr)
{
	std::free(ptr);
}

bool GSState::IsCoverageAlphaSupported()
{
	GSR_FAIL("Not implemented");
	return false;
}

// Drains the pending write and all queued draws first, while the registers they were issued with
// still exist, and only then clears the state. SaveCurrentSlotState() leads because flushing
// several draws reloads the flags and rectangle from the slots.
void GSState::Reset(bool hardware_reset)
{
	SaveCurrentSlotState();
	FlushWrite();
	FlushQueuedDraws(false, true, GSFlushReason::RESET);
	CompactQueuedDraws();

	for (GIFPathState& path : m_path)
		path.Reset();
	m_staged_vertex = GSVertex();

	m_env.Reset();
	m_clut.Reset();

	m_active_env = &m_env;
	m_prim = &m_env.PRIM;
	UpdateContext();
	InstallVertexHandlers(m_env.PRIM.PRIM);

	const bool clear_cull = !hardware_reset && GSIsHardwareRenderer();
	for (GSDrawingContext& ctx : m_env.CTXT)
	{
		ctx.UpdateScissor();
		if (clear_cull)
			std::fill(std::begin(ctx.scissor.in), std::end(ctx.scissor.in), -1);
		// FBP and ZBP count pages, and a page holds 32 blocks: FBP 70 becomes block 2240. The
		// depth buffer has no width field of its own and shares FBW with the frame.
		ctx.offset.fb = GSLocalMemory::GetOffset(ctx.FRAME.FBP * 32, ctx.FRAME.FBW, ctx.FRAME.PSM);
		ctx.offset.zb = GSLocalMemory::GetOffset(ctx.ZBUF.ZBP * 32, ctx.FRAME.FBW, ctx.ZBUF.PSM);
		ctx.offset.fzb = m_mem.GetPixelOffset(ctx.FRAME, ctx.ZBUF);
	}
	// The copy made by UpdateContext() above predates the scissor updates in the loop, so it is
	// taken again.
	UpdateCachedScissor();

	m_vertex_queue->head = 0;
	m_vertex_queue->tail = 0;
	m_vertex_queue->next = 0;
	m_index_buffer->tail = 0;
	m_scanmask_used = 0;
	m_texflush_seen = false;
	m_renderer_bytes[0] = 0;
	m_renderer_bytes[1] = 0;
	m_dirty_flags = 0;
	m_draw_context_index = -1;
	m_draw_env = m_env;

	m_queued_draw_count = 1;
	for (GSQueuedDraw& slot : m_queued_draws)
	{
		ClearSlot(slot);
		// Must follow ClearSlot(), which sets the flags to zero.
		slot.dirty_flags = 0xFFFF;
	}
	// The resize below copies from the selected slot, so the selection has to come first. The
	// tails are already zero here, so shrinking loses no vertices.
	SelectSlot(0);

	// Back to the first capacity; on failure the larger buffers stay.
	ResizeVertexBuffers(FIRST_VERTEX_CAPACITY);
	CompactQueuedDraws();
}

// m_options points at the live options, which already hold the new values; old_options serves only
// to detect what changed.
void GSState::UpdateSettings(const KorvuConfig::GSOptions& old_options)
{
	m_mipmap = m_options->mipmap;

	if (old_options.autoflush_sw != m_options->autoflush_sw ||
		old_options.UserHacks_AutoFlushLevel != m_options->UserHacks_AutoFlushLevel ||
		old_options.UserHacks_ForceEvenSpritePosition != m_options->UserHacks_ForceEvenSpritePosition)
	{
		// Reinstalls the current PRIM type's forms as well, so position writes keep drawing.
		ResetHandlers();
	}
}

// --- Slots ----------------------------------------------------------------------------------------

void GSState::ClearSlot(GSQueuedDraw& slot)
{
	// Empties the slot by resetting its counters and state, but keeps its vertex and index
	// allocations. A context_index of -1 marks a slot without a draw, which FlushQueuedDraws()
	// tests for.
	GSVertexQueue& q = slot.vertex_queue;
	q.head = 0;
	q.tail = 0;
	q.next = 0;
	q.xy_tail = 0;
	std::memset(q.xy, 0, sizeof(q.xy));
	std::memset(q.xy_first, 0, sizeof(q.xy_first));
	slot.index_buffer.tail = 0;
	slot.env.Reset();
	slot.context_index = -1;
	slot.dirty_flags = 0;
	slot.draw_rect = GSRect();
}

// Only redirects the queue and index pointers. The live dirty flags, draw rectangle and draw
// environment stay as they are, so a caller that needs the slot's values has to load them itself.
void GSState::SelectSlot(int32_t slot)
{
	m_current_slot = slot;
	m_vertex_queue = &m_queued_draws[slot].vertex_queue;
	m_index_buffer = &m_queued_draws[slot].index_buffer;
}

// Counterpart of the loads in FlushQueuedDraws(): without this call first, the current draw would
// be flushed with stale flags and a stale rectangle.
void GSState::SaveCurrentSlotState()
{
	GSQueuedDraw& slot = m_queued_draws[m_current_slot];
	slot.dirty_flags = m_dirty_flags;
	slot.draw_rect = m_draw_rect;
}

// Call after m_env or its PRIM.CTXT changes; otherwise m_context and the cached offset and scissor
// still describe the previous context.
void GSState::UpdateContext()
{
	m_context = &m_env.CTXT[m_env.PRIM.CTXT];
	UpdateCachedScissor();
}

void GSState::UpdateCachedScissor()
{
	std::memcpy(m_xy_offset, m_context->xyof, sizeof(m_xy_offset));
	const int32_t* ex = m_context->scissor.ex;
	// The right and bottom edges are exclusive, so equal edges mean empty: left 10 and right 10
	// contain no pixel.
	m_scissor_empty = !(ex[2] > ex[0] && ex[3] > ex[1]);
}

// --- Flushing -------------------------------------------------------------------------------------

void GSState::Flush(GSFlushReason reason)
{
	SaveCurrentSlotState();
	FlushWrite();
	FlushQueuedDraws(false, true, reason);
	CompactQueuedDraws();
}

// Flushes the queued draws in slot order, or just the first one with first_only. With a single
// draw the live members are already the right ones, so it goes straight to FlushDrawSlot().
void GSState::FlushQueuedDraws(bool first_only, bool keep_reason, GSFlushReason reason)
{
	if (m_queued_draw_count < 2)
	{
		FlushDrawSlot((keep_reason || reason == GSFlushReason::VSYNC) ? reason : GSFlushReason::CONTEXTCHANGE);
		return;
	}

	const int32_t entry_slot = m_current_slot;
	const uint32_t count = m_queued_draw_count;
	// The loop overwrites m_env with the registers of each draw's successor, so the real live
	// environment is set aside here.
	m_saved_env = m_env;

	for (uint32_t i = 0; i < count; i++)
	{
		const GSQueuedDraw& slot = m_queued_draws[i];
		SelectSlot(static_cast<int32_t>(i));
		// FlushDrawSlot() and FlushPrim() read these live members and not the slot, so each draw's
		// values are loaded before it is flushed.
		m_dirty_flags = slot.dirty_flags;
		m_draw_context_index = slot.context_index;
		m_draw_rect = slot.draw_rect;
		m_draw_env = slot.env;

		// For example, a RESET flush of three draws entered with slot 1 current reports RESET for
		// slot 1 and CONTEXTCHANGE for slots 0 and 2. A VSYNC reason that is kept applies to every
		// slot.
		const GSFlushReason slot_reason =
			(keep_reason && (reason == GSFlushReason::VSYNC || static_cast<int32_t>(i) == entry_slot)) ?
				reason :
				GSFlushReason::CONTEXTCHANGE;

		if (i == count - 1)
		{
			// The last draw has no queued successor; what follows it is the true live environment.
			m_env = m_saved_env;
			FlushDrawSlot(slot_reason);
		}
		else if (m_queued_draws[i + 1].context_index >= 0)
		{
			// The renderer sees the environment that follows this draw as the current one.
			CopyRegisters(m_env, m_queued_draws[i + 1].env);
			FlushDrawSlot(slot_reason);
		}

		if (first_only)
			break;
	}

	// Stopping early must not leave a later slot's registers in the live environment.
	m_env = m_saved_env;
	SelectSlot(entry_slot);
	m_draw_env = m_queued_draws[entry_slot].env;
	UpdateContext();
}

// Draws the selected slot using the registers stored with it, then returns the shared pointers to
// the live environment. Without indices there is nothing to draw, and the flags, context index and
// rectangle are left untouched.
void GSState::FlushDrawSlot(GSFlushReason reason)
{
	FlushWrite();

	if (m_index_buffer->tail == 0)
	{
		m_flush_reason = GSFlushReason::UNKNOWN;
		return;
	}

	// A VSYNC flush leaves draws into buffers that no display circuit shows queued; without the
	// display circuits every draw counts as shown.

	m_flush_reason = reason;

	CheckCLUTValidity();

	// From here FlushPrim() and the renderer see the registers the draw was issued with, not those
	// written since. UpdateContext() would point m_context back into m_env, so only the cached
	// scissor is refreshed.
	m_active_env = &m_draw_env;
	m_prim = &m_draw_env.PRIM;
	m_context = &m_draw_env.CTXT[m_draw_env.PRIM.CTXT];
	UpdateCachedScissor();

	FlushPrim();

	m_active_env = &m_env;
	m_prim = &m_env.PRIM;
	UpdateContext();

	m_dirty_flags = 0;
	m_draw_context_index = -1;
	m_draw_rect = GSRect();
	m_flush_reason = GSFlushReason::UNKNOWN;
}

// Traces and draws the selected queue, then empties it except for the vertices that an unfinished
// primitive still needs. Those are copied out before the S/T trimming below edits the buffer, so
// the next draw starts from the original values.
void GSState::FlushPrim()
{
	GSIndexBuffer& ib = *m_index_buffer;
	GSVertexQueue& q = *m_vertex_queue;

	if (ib.tail == 0)
		return;

	if (m_prim->TME)
		m_texflush_seen = false;

	if (IsDisplayedFrameBuffer(m_context->FRAME.FBP))
		s_displayed_fb_draws++;
	// Counted before the dump check, so the dumped files carry this draw's own number. Draws
	// skipped by the depth test count too.
	s_n++;

	// The vertices that the live PRIM type still needs for its next primitive.
	GSVertex kept[2];
	uint32_t kept_count = 0;
	const uint32_t live_prim = static_cast<uint32_t>(m_env.PRIM.PRIM);
	// For a strip with head 5 and tail 7, vertices 5 and 6 are kept; a triangle list with one
	// leftover vertex keeps just that one. A fan needs its centre and its latest vertex, which are
	// one and the same when only one is queued.
	if (q.head < q.tail)
	{
		switch (live_prim)
		{
			case GS_LINELIST:
			case GS_LINESTRIP:
			case GS_SPRITE:
				kept[0] = q.buffer[q.tail - 1];
				kept_count = 1;
				break;
			case GS_TRIANGLELIST:
			case GS_TRIANGLESTRIP:
				kept_count = std::min<uint32_t>(q.tail - q.head, 2);
				for (uint32_t k = 0; k < kept_count; k++)
					kept[k] = q.buffer[q.tail - kept_count + k];
				break;
			case GS_TRIANGLEFAN:
				kept[0] = q.buffer[q.head];
				kept_count = 1;
				if (q.head < q.tail - 1)
					kept[kept_count++] = q.buffer[q.tail - 1];
				break;
			default:
				break;
		}
	}
	// Must be taken before head is zeroed. Signed, because next may lie below head: head 10 and
	// next 12 give 2, while next 8 gives -2, which is clamped to 0 further down.
	const int64_t next_from_head = static_cast<int64_t>(q.next) - static_cast<int64_t>(q.head);

	m_env.CTXT[m_prim->CTXT].UpdateScissor();

	// Only points, lines, triangles and sprites write indices; the trace has no routine for any
	// other class.
	const GSPrimClass prim_class = GSGetPrimClass(m_prim->PRIM);
	if (prim_class != GS_INVALID_CLASS)
	{
		m_vt.Update(q.buffer, ib.buffer, q.tail, ib.tail, prim_class);

		// Drop the S/T precision the GS itself does not have, so that texture sizes found from the
		// bounds are not pushed over a texel edge.
		if (m_prim->TME && !m_prim->FST && (m_prim->PRIM == GS_SPRITE || (m_vt.m_eq & GSVertexTrace::EQ_Z)))
		{
			const bool sprite = (m_prim->PRIM == GS_SPRITE);
			// TW and TH are base-2 logarithms: TW = 8 means 256 texels.
			const float tw = static_cast<float>(1u << m_context->TEX0.TW);
			const float th = static_cast<float>(1u << m_context->TEX0.TH);
			auto exponent = [](uint32_t bits) { return static_cast<int>((bits >> 23) & 0xFF); };
			auto trim = [&](float& value, int qexp) {
				uint32_t bits = std::bit_cast<uint32_t>(value);
				// The further the value's exponent lies below Q's, the more low mantissa bits go.
				// S = 0.3 (exponent 125) with Q = 1.0 (exponent 127) differs by 2, so the lowest
				// 11 bits are cleared. The limit of 14 gives at most 23 bits, the whole mantissa,
				// and never touches exponent or sign.
				const int shift = 9 + std::min(std::max(qexp - exponent(bits), 0), 14);
				bits &= ~((1u << shift) - 1);
				value = std::bit_cast<float>(bits);
			};
			// Runs backwards so that a sprite's second vertex is trimmed before its first one
			// borrows that Q. The index is signed so that the loop can end below zero. A vertex
			// shared by several triangles is trimmed repeatedly, which changes nothing after the
			// first time.
			for (int64_t k = static_cast<int64_t>(ib.tail) - 1; k >= 0; k--)
			{
				GSVertex& v = q.buffer[ib.buffer[k]];
				const bool borrowed = sprite && (k & 1) == 0 && static_cast<uint32_t>(k + 1) < ib.tail;
				if (borrowed)
					v.Q = q.buffer[ib.buffer[k + 1]].Q;
				const int qexp = exponent(std::bit_cast<uint32_t>(v.Q));
				trim(v.S, qexp);
				trim(v.T, qexp);
				if (!borrowed)
					v.Q = std::bit_cast<float>(std::bit_cast<uint32_t>(v.Q) & ~0xFFu);
				const float s = tw * v.S / v.Q;
				const float t = th * v.T / v.Q;
				// Trimming can move a coordinate below the traced minimum, so the bound is lowered
				// to match. A NaN from 0 / 0 fails the comparison and leaves the bound alone.
				if (s < m_vt.m_min.t[0])
					m_vt.m_min.t[0] = s;
				if (t < m_vt.m_min.t[1])
					m_vt.m_min.t[1] = t;
			}
		}

		m_renderer_bytes[0] = 0;
		m_renderer_bytes[1] = 0;
		m_drawlist.clear();
		m_drawlist_bbox.clear();
		m_are_quads_valid = false;
		m_are_shuffle_quads_valid = false;
		m_cached_strip.valid = false;

		const GIFRegTEST& TEST = m_context->TEST;
		// A depth test that never passes lets no pixel through, so Draw() is left out, but the
		// draw still enters the counters.
		const bool skipped = TEST.ZTE && TEST.ZTST == ZTST_NEVER;
		const bool dump = m_options->ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame()));
		if (dump)
		{
			if (m_options->SaveInfo)
				DumpDrawInfo(!skipped, !skipped, true);
			if (m_options->SaveTransferImages)
				DumpTransferImages();
		}

		if (!skipped)
			Draw();

		GSPerformanceCounters::Set(GSPerformanceCounters::Draw, GSPerformanceCounters::Get(GSPerformanceCounters::Draw) + 1);
		// Indices per primitive of each class: point, line, triangle, sprite.
		constexpr uint32_t CLASS_INDICES[4] = {1, 2, 3, 2};
		// Twelve indices of the triangle class count as 4 primitives. The table has no entry for
		// the invalid class, which the enclosing condition keeps out.
		g_perfmon.Put(GSPerfMon::Prim, static_cast<double>(ib.tail / CLASS_INDICES[prim_class]));

		// The copy is taken at every draw, dumped or not: a dumped draw's figures are its own.
		if (m_options->SaveDrawStats)
		{
			if (dump)
			{
				// m_perfmon_draw holds the totals as of the previous draw, so the difference
				// covers this draw alone. The fresh copy below then replaces it as the next
				// baseline.
				m_perfmon_draw = g_perfmon.Difference(m_perfmon_draw);
				m_perfmon_draw.Dump(GetDrawDumpPath("%05lld_draw_stats.txt", static_cast<long long>(s_n)), GSIsHardwareRenderer());
			}
			m_perfmon_draw = g_perfmon;
		}
	}

	ib.tail = 0;
	q.head = 0;
	if (kept_count == 0)
	{
		q.tail = 0;
		q.next = 0;
	}
	else
	{
		// The kept vertices move to the front because head is now 0; tail and next are rebased to
		// match.
		std::memcpy(q.buffer, kept, kept_count * sizeof(GSVertex));
		q.tail = kept_count;
		q.next = static_cast<uint32_t>(std::max<int64_t>(next_from_head, 0));
		if (live_prim == GS_TRIANGLEFAN)
		{
			for (uint32_t k = 0; k < kept_count; k++)
			{
				// The fan's position entries must line up with the vertices' new places. An X of
				// 33000 with an offset of 32768 stores 232 in both x elements.
				const int32_t x = static_cast<int32_t>(kept[k].X) - m_xy_offset[0];
				const int32_t y = static_cast<int32_t>(kept[k].Y) - m_xy_offset[1];
				q.xy[k][0] = x;
				q.xy[k][1] = y;
				q.xy[k][2] = x;
				q.xy[k][3] = y;
			}
			q.xy_tail = kept_count;
		}
	}
}

// --- Buffers --------------------------------------------------------------------------------------

bool GSState::GrowVertexBuffer()
{
	// Grows by half of the current limit: 10000 gives a capacity of 15000. Limits up to 6667,
	// including the initial 0, give the first capacity. The arithmetic is 64-bit so that an
	// oversized result is refused instead of wrapping in the cast.
	const uint64_t limit = m_vertex_limit;
	const uint64_t capacity = (limit * 3 <= 20001) ? FIRST_VERTEX_CAPACITY : (limit * 3) / 2;
	if (capacity > 0xFFFFFFF0ull)
	{
		Console::Error("GS: failed to allocate %zu bytes for %s.", static_cast<size_t>(capacity * sizeof(GSVertex)),
			"vertices");
		GSR_FAIL("Memory allocation failed");
		return false;
	}
	return ResizeVertexBuffers(static_cast<uint32_t>(capacity));
}

// Works in two phases: every new buffer is allocated first, and only then are contents moved and
// old buffers freed. Returns false with the queues unchanged if any allocation fails.
bool GSState::ResizeVertexBuffers(uint32_t capacity)
{
	const size_t vertex_bytes = static_cast<size_t>(capacity) * sizeof(GSVertex);
	// Room for six 16-bit indices per vertex: 1000 vertices need 12000 bytes.
	const size_t index_bytes = static_cast<size_t>(capacity) * 6 * sizeof(uint16_t);

	// Slots 0-2, the spare queue and the deferred-draw arrays; all or nothing, so that a failure
	// leaves the old buffers intact.
	void* vertices[MAX_QUEUED_DRAWS + 1] = {};
	void* scratch[MAX_QUEUED_DRAWS] = {};
	void* indices[MAX_QUEUED_DRAWS + 1] = {};
	void* deferred_vertices = nullptr;
	void* deferred_indices = nullptr;
	const char* failed = nullptr;
	size_t failed_size = 0;
	for (uint32_t i = 0; i <= MAX_QUEUED_DRAWS && !failed; i++)
	{
		vertices[i] = AllocateBuffer(vertex_bytes);
		if (!vertices[i])
		{
			failed = "vertices";
			failed_size = vertex_bytes;
			break;
		}
		// The spare queue, at the last index, has no scratch buffer.
		if (i < MAX_QUEUED_DRAWS)
		{
			scratch[i] = AllocateBuffer(vertex_bytes);
			if (!scratch[i])
			{
				failed = "vertices";
				failed_size = vertex_bytes;
				break;
			}
		}
		indices[i] = AllocateBuffer(index_bytes);
		if (!indices[i])
		{
			failed = "indices";
			failed_size = index_bytes;
			break;
		}
	}
	if (!failed)
	{
		deferred_vertices = AllocateBuffer(vertex_bytes);
		if (!deferred_vertices)
		{
			failed = "vertices";
			failed_size = vertex_bytes;
		}
	}
	if (!failed)
	{
		deferred_indices = AllocateBuffer(index_bytes);
		if (!deferred_indices)
		{
			failed = "indices";
			failed_size = index_bytes;
		}
	}

	if (failed)
	{
		// The arrays start out null and freeing null does nothing, so the loop can also cover
		// entries that were never allocated.
		for (uint32_t i = 0; i <= MAX_QUEUED_DRAWS; i++)
		{
			FreeBuffer(vertices[i]);
			FreeBuffer(indices[i]);
			if (i < MAX_QUEUED_DRAWS)
				FreeBuffer(scratch[i]);
		}
		FreeBuffer(deferred_vertices);
		FreeBuffer(deferred_indices);
		Console::Error("GS: failed to allocate %zu bytes for %s.", failed_size, failed);
		GSR_FAIL("Memory allocation failed");
		return false;
	}

	auto move_queue = [&](GSVertexQueue& q, GSIndexBuffer& ib, void* v, void* s, void* idx, const GSVertexQueue& from,
						  const GSIndexBuffer& from_ib) {
		// Copies no more than the new capacity holds, since the buffers may also shrink.
		const uint32_t vcount = std::min(from.tail, capacity);
		const uint32_t icount = std::min<uint32_t>(from_ib.tail, capacity * 6);
		if (vcount)
			std::memcpy(v, from.buffer, vcount * sizeof(GSVertex));
		if (icount)
			std::memcpy(idx, from_ib.buffer, icount * sizeof(uint16_t));
		// The source may be this same queue, so the old pointers are handed back and freed by the
		// caller after the copy.
		GSVertex* old_v = q.buffer;
		GSVertex* old_s = q.scratch;
		uint16_t* old_i = ib.buffer;
		q.buffer = static_cast<GSVertex*>(v);
		q.scratch = static_cast<GSVertex*>(s);
		ib.buffer = static_cast<uint16_t*>(idx);
		return std::make_tuple(old_v, old_s, old_i);
	};

	// The spare queue takes a copy of the current slot's content.
	{
		// m_vertex_queue points at the slot's queue structure and not at its vertices, so it stays
		// valid when the buffers are exchanged below.
		auto [old_v, old_s, old_i] = move_queue(m_spare_vertex_queue, m_spare_index_buffer, vertices[MAX_QUEUED_DRAWS],
			nullptr, indices[MAX_QUEUED_DRAWS], *m_vertex_queue, *m_index_buffer);
		FreeBuffer(old_v);
		FreeBuffer(old_s);
		FreeBuffer(old_i);
	}
	for (uint32_t i = 0; i < MAX_QUEUED_DRAWS; i++)
	{
		GSQueuedDraw& slot = m_queued_draws[i];
		auto [old_v, old_s, old_i] = move_queue(slot.vertex_queue, slot.index_buffer, vertices[i], scratch[i], indices[i],
			slot.vertex_queue, slot.index_buffer);
		FreeBuffer(old_v);
		FreeBuffer(old_s);
		FreeBuffer(old_i);
	}

	// A deferred draw may still be waiting to be sent: its copy moves along.
	const uint32_t kept = std::min(m_vertex_capacity, capacity);
	// No deferred count is consulted, so everything that fits both the old and the new capacity is
	// copied. On the first allocation there is nothing to copy.
	if (m_deferred_vertices && kept)
	{
		std::memcpy(deferred_vertices, m_deferred_vertices, static_cast<size_t>(kept) * sizeof(GSVertex));
		std::memcpy(deferred_indices, m_deferred_indices, static_cast<size_t>(kept) * 6 * sizeof(uint16_t));
	}
	FreeBuffer(m_deferred_vertices);
	FreeBuffer(m_deferred_indices);
	m_deferred_vertices = static_cast<GSVertex*>(deferred_vertices);
	m_deferred_indices = static_cast<uint16_t*>(deferred_indices);

	m_vertex_capacity = capacity;
	// Leaves three vertices of headroom: a capacity of 15000 gives a limit of 14997. The capacity
	// must be at least 3, or the unsigned subtraction wraps.
	m_vertex_limit = capacity - 3;
	return true;
}

// Nulling the pointers makes a second call harmless, and the zero limit makes a later
// GrowVertexBuffer() start again from the first capacity.
void GSState::ReleaseVertexBuffers()
{
	auto release = [this](GSVertexQueue& q, GSIndexBuffer& ib) {
		FreeBuffer(q.buffer);
		FreeBuffer(q.scratch);
		FreeBuffer(ib.buffer);
		q.buffer = nullptr;
		q.scratch = nullptr;
		ib.buffer = nullptr;
	};
	for (GSQueuedDraw& slot : m_queued_draws)
		release(slot.vertex_queue, slot.index_buffer);
	release(m_spare_vertex_queue, m_spare_index_buffer);
	FreeBuffer(m_deferred_vertices);
	FreeBuffer(m_deferred_indices);
	m_deferred_vertices = nullptr;
	m_deferred_indices = nullptr;
	m_vertex_capacity = 0;
	m_vertex_limit = 0;
}
