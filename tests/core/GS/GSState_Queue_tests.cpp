// Draw buffering: merging into queued draws, opening new ones, compaction, and the overlap check of
// the first primitive in a queued draw. Triangle draws are put into the slots directly.

#include "GSStateTestRenderer.h"

#include <vector>

class GSStateQueueTest : public GSStateTest
{
protected:
	void SetUp() override
	{
		options.UserHacks_DrawBuffering = true;
		GSStateTest::SetUp();
	}

	// Textured, blended triangles with a GEQUAL depth test: draws that may be reordered.
	void SetUpTriangles(uint32_t tbp0)
	{
		WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
			{GIF_A_D_REG_FRAME_1, 10ull << 16}, {GIF_A_D_REG_ZBUF_1, 0x80}, {GIF_A_D_REG_ALPHA_1, 0x44},
			{GIF_A_D_REG_TEST_1, 0x50000}, {GIF_A_D_REG_TEX0_1, tbp0 | (1ull << 34)}, {GIF_A_D_REG_RGBAQ, 100ull << 24},
			{GIF_A_D_REG_PRIM, GS_TRIANGLELIST | 0x10 | 0x40}});
	}

	// Puts one triangle into the current slot as the kick would: the draw's environment, three
	// vertices and their indices.
	void QueueTriangle(const GSRect& rect, uint16_t x = 16)
	{
		GSQueuedDraw& slot = gs->m_queued_draws[gs->m_current_slot];
		GSVertexQueue& q = *gs->m_vertex_queue;
		GSIndexBuffer& ib = *gs->m_index_buffer;
		if (ib.tail == 0)
		{
			gs->m_draw_env = gs->m_env;
			slot.env = gs->m_env;
			slot.context_index = 0;
			gs->m_draw_context_index = 0;
			gs->m_dirty_flags = 0;
		}
		for (int k = 0; k < 3; k++)
		{
			q.buffer[q.tail] = GSVertex();
			q.buffer[q.tail].X = static_cast<uint16_t>(x + 16 * k);
			q.buffer[q.tail].Y = static_cast<uint16_t>(16 * k);
			ib.buffer[ib.tail++] = static_cast<uint16_t>(q.tail++);
		}
		q.head = q.next = q.tail;
		gs->m_draw_rect = rect;
	}

	// The steps a vertex handler takes when the registers changed.
	bool EndOrMerge()
	{
		if (!gs->CheckDrawStateChange())
			return true;
		gs->m_queued_draws[gs->m_current_slot].dirty_flags = gs->m_dirty_flags;
		gs->m_queued_draws[gs->m_current_slot].draw_rect = gs->m_draw_rect;
		return gs->TryMergeQueuedDraw();
	}
};

TEST_F(GSStateQueueTest, AlternatingTexturesUseTwoSlotsWithoutFlushing)
{
	SetUpTriangles(0x100);
	QueueTriangle({0, 0, 10, 10});

	WriteRegs({{GIF_A_D_REG_TEX0_1, 0x200 | (1ull << 34)}});
	ASSERT_TRUE(EndOrMerge());
	EXPECT_EQ(gs->m_queued_draw_count, 2u);
	EXPECT_EQ(gs->m_current_slot, 1);
	EXPECT_TRUE(gs->m_check_queued_overlap);
	EXPECT_EQ(gs->m_dirty_flags, 0u);
	QueueTriangle({20, 20, 30, 30}, 160);

	// Back to the first texture: the next slot (cyclically) has it.
	WriteRegs({{GIF_A_D_REG_TEX0_1, 0x100 | (1ull << 34)}});
	ASSERT_TRUE(EndOrMerge());
	EXPECT_EQ(gs->m_current_slot, 0);
	EXPECT_EQ(gs->m_draw_env.CTXT[0].TEX0.TBP0, 0x100u);
	EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 0, 10, 10}));
	EXPECT_EQ(gs->m_vertex_queue->head, 3u); // one past the slot's last index
	EXPECT_TRUE(gs->draws.empty());

	gs->Flush(GSFlushReason::VSYNC);
	ASSERT_EQ(gs->draws.size(), 2u);
	EXPECT_EQ(gs->draws[0].slot, 0);
	EXPECT_EQ(gs->draws[0].draw_rect, (GSRect{0, 0, 10, 10}));
	EXPECT_EQ(gs->draws[0].vertices[0].X, 16);
	EXPECT_EQ(gs->draws[1].draw_rect, (GSRect{20, 20, 30, 30}));
	EXPECT_EQ(gs->draws[1].vertices[0].X, 160);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::VSYNC);
	EXPECT_EQ(gs->draws[1].reason, GSFlushReason::VSYNC);
	EXPECT_EQ(gs->m_queued_draw_count, 1u);
	EXPECT_EQ(gs->m_current_slot, 0);
	// The live registers are the ones written last.
	EXPECT_EQ(gs->m_env.CTXT[0].TEX0.TBP0, 0x100u);
}

TEST_F(GSStateQueueTest, UnsafeDrawsAreNotQueued)
{
	struct Case
	{
		const char* name;
		std::vector<std::pair<uint32_t, uint64_t>> first; // registers of the first draw
		std::vector<std::pair<uint32_t, uint64_t>> second; // registers of the second (with a new texture)
	};
	const Case cases[] = {
		{"depth writes masked", {{GIF_A_D_REG_ZBUF_1, 0x80 | (1ull << 32)}}, {}},
		{"no blending", {}, {{GIF_A_D_REG_PRIM, GS_TRIANGLELIST | 0x10}}},
		{"depth test GREATER", {}, {{GIF_A_D_REG_TEST_1, 0x70000}}},
		{"decal texturing with alpha 0x44", {}, {{GIF_A_D_REG_TEX0_1, 0x300 | (1ull << 34) | (1ull << 35)}}},
		{"vertex alpha above 120", {}, {{GIF_A_D_REG_RGBAQ, 121ull << 24}}},
		{"A equal to B with D 0", {}, {{GIF_A_D_REG_ALPHA_1, 0x05}}},
		{"fixed alpha above 120", {}, {{GIF_A_D_REG_ALPHA_1, 0x64 | (121ull << 32)}}},
		{"lines", {}, {{GIF_A_D_REG_PRIM, GS_LINELIST | 0x50}}},
		{"highlight texturing", {{GIF_A_D_REG_TEX0_1, 0x100 | (2ull << 35)}}, {}},
		{"destination alpha blend", {{GIF_A_D_REG_ALPHA_1, 0x14}}, {}},
	};
	for (const Case& c : cases)
	{
		Reopen();
		SetUpTriangles(0x100);
		for (const auto& [addr, value] : c.first)
			WriteRegs({{addr, value}});
		QueueTriangle({0, 0, 10, 10});
		WriteRegs({{GIF_A_D_REG_TEX0_1, 0x200 | (1ull << 34)}});
		for (const auto& [addr, value] : c.second)
			WriteRegs({{addr, value}});
		EXPECT_FALSE(EndOrMerge()) << c.name;
		EXPECT_EQ(gs->m_queued_draw_count, 1u) << c.name;
	}

	// The option off: never.
	options.UserHacks_DrawBuffering = false;
	Reopen();
	SetUpTriangles(0x100);
	QueueTriangle({0, 0, 10, 10});
	WriteRegs({{GIF_A_D_REG_TEX0_1, 0x200 | (1ull << 34)}});
	EXPECT_FALSE(EndOrMerge());
	EXPECT_EQ(gs->m_queued_draw_count, 1u);
}

TEST_F(GSStateQueueTest, CompactionMovesTheRemainingDrawDown)
{
	SetUpTriangles(0x100);
	QueueTriangle({0, 0, 10, 10});
	WriteRegs({{GIF_A_D_REG_TEX0_1, 0x200 | (1ull << 34)}});
	ASSERT_TRUE(EndOrMerge());
	QueueTriangle({20, 20, 30, 30}, 160);
	gs->m_dirty_flags = GSDirtyRegs::DIRTY_FOGCOL;

	// Empty slot 0 as a flush of it alone would.
	gs->m_queued_draws[0].index_buffer.tail = 0;
	gs->m_queued_draws[0].vertex_queue.tail = 0;
	gs->m_queued_draws[1].dirty_flags = gs->m_dirty_flags;
	gs->m_queued_draws[1].draw_rect = gs->m_draw_rect;
	gs->CompactQueuedDraws();

	EXPECT_EQ(gs->m_queued_draw_count, 1u);
	EXPECT_EQ(gs->m_current_slot, 0);
	EXPECT_EQ(gs->m_index_buffer, &gs->m_queued_draws[0].index_buffer);
	EXPECT_EQ(gs->m_index_buffer->tail, 3u);
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].X, 160);
	EXPECT_EQ(gs->m_queued_draws[0].env.CTXT[0].TEX0.TBP0, 0x200u);
	EXPECT_EQ(gs->m_dirty_flags, GSDirtyRegs::DIRTY_FOGCOL);
	EXPECT_EQ(gs->m_draw_rect, (GSRect{20, 20, 30, 30}));
	EXPECT_EQ(gs->m_queued_draws[1].index_buffer.tail, 0u);
	EXPECT_EQ(gs->m_queued_draws[1].context_index, -1);
}

TEST_F(GSStateQueueTest, NewSlotTakesTheUnfinishedStrip)
{
	SetUpTriangles(0x100);
	WriteRegs({{GIF_A_D_REG_PRIM, GS_TRIANGLESTRIP | 0x50}});
	QueueTriangle({0, 0, 10, 10});
	GSVertexQueue& q = *gs->m_vertex_queue;
	// Two vertices of the next strip triangle are pending.
	for (int k = 0; k < 2; k++)
	{
		q.buffer[q.tail] = GSVertex();
		q.buffer[q.tail].X = static_cast<uint16_t>(500 + k);
		int32_t* xy = q.xy[q.xy_tail & 3];
		xy[0] = xy[2] = 500 + k;
		xy[1] = xy[3] = k;
		q.tail++;
		q.xy_tail++;
	}

	WriteRegs({{GIF_A_D_REG_TEX0_1, 0x200 | (1ull << 34)}});
	ASSERT_TRUE(EndOrMerge());
	const GSVertexQueue& nq = *gs->m_vertex_queue;
	EXPECT_EQ(gs->m_current_slot, 1);
	EXPECT_EQ(nq.head, 0u);
	EXPECT_EQ(nq.next, 0u);
	ASSERT_EQ(nq.tail, 2u);
	EXPECT_EQ(nq.buffer[0].X, 500);
	EXPECT_EQ(nq.buffer[1].X, 501);
	EXPECT_EQ(nq.xy_tail, 2u);
	EXPECT_EQ(nq.xy[0][0], 500);
	EXPECT_EQ(nq.xy[1][0], 501);
	EXPECT_EQ(nq.xy[1][1], 1);
	EXPECT_EQ(gs->m_queued_draws[0].vertex_queue.tail, gs->m_queued_draws[0].vertex_queue.head);
}

TEST_F(GSStateQueueTest, OverlapCheckOfTheFirstPrimitive)
{
	SetUpTriangles(0x100);
	QueueTriangle({0, 0, 10, 10});
	WriteRegs({{GIF_A_D_REG_TEX0_1, 0x200 | (1ull << 34)}});
	ASSERT_TRUE(EndOrMerge());
	GSVertexQueue& q = *gs->m_vertex_queue;

	// Slot 1 holds one triangle; a new one whose first two vertices are queued.
	QueueTriangle({0, 0, 4, 4}, 0);
	auto pending = [&](std::initializer_list<std::pair<uint16_t, uint16_t>> positions, std::pair<uint16_t, uint16_t> staged) {
		q.tail = q.head;
		for (const auto& [x, y] : positions)
		{
			q.buffer[q.tail] = GSVertex();
			q.buffer[q.tail].X = x;
			q.buffer[q.tail].Y = y;
			q.tail++;
		}
		gs->m_staged_vertex.X = staged.first;
		gs->m_staged_vertex.Y = staged.second;
		gs->m_check_queued_overlap = true;
	};
	gs->m_queued_draws[1].draw_rect = {0, 0, 4, 4};

	// Inside the slot's own rectangle: flush.
	pending({{16, 16}, {32, 16}}, {16, 32});
	EXPECT_TRUE(gs->CheckQueuedDrawOverlap(3));
	EXPECT_FALSE(gs->m_check_queued_overlap);
	// The flag is used up.
	EXPECT_FALSE(gs->CheckQueuedDrawOverlap(3));

	// Sharing an edge with the last triangle (vertices (0,0), (16,16), (32,32)): continues.
	pending({{0, 0}, {16, 16}}, {48, 0});
	EXPECT_FALSE(gs->CheckQueuedDrawOverlap(3));

	// Outside: the last slot has no successor.
	pending({{160, 160}, {320, 160}}, {160, 320});
	EXPECT_FALSE(gs->CheckQueuedDrawOverlap(3));

	// Not the primitive's last vertex: not looked at, still armed.
	pending({{16, 16}}, {16, 32});
	EXPECT_FALSE(gs->CheckQueuedDrawOverlap(3));
	EXPECT_TRUE(gs->m_check_queued_overlap);
}

TEST_F(GSStateQueueTest, OverlapWithTheNextSlotNeedsAnAlphaTest)
{
	SetUpTriangles(0x100);
	QueueTriangle({0, 0, 10, 10});
	WriteRegs({{GIF_A_D_REG_TEX0_1, 0x200 | (1ull << 34)}});
	ASSERT_TRUE(EndOrMerge());
	QueueTriangle({40, 40, 50, 50}, 640);

	// Back in slot 0; slot 1 follows it.
	WriteRegs({{GIF_A_D_REG_TEX0_1, 0x100 | (1ull << 34)}});
	ASSERT_TRUE(EndOrMerge());
	ASSERT_EQ(gs->m_current_slot, 0);
	gs->m_queued_draws[0].draw_rect = {0, 0, 10, 10};

	GSVertexQueue& q = *gs->m_vertex_queue;
	struct Case
	{
		uint64_t test; // TEST of slot 1's draw
		GSRect next_rect;
		bool overlap;
	};
	const Case cases[] = {
		{0x50000 | 1 | (5 << 1), {40, 40, 50, 50}, true},
		{0x50000 | 1 | (1 << 1), {40, 40, 50, 50}, false}, // ALWAYS
		{0x50000, {40, 40, 50, 50}, false}, // no alpha test
		{0x50000 | 1 | (5 << 1), {30, 30, 41, 41}, true},
		{0x50000 | 1 | (5 << 1), {45, 45, 55, 55}, false}, // touches at a corner only
	};
	for (const Case& c : cases)
	{
		gs->m_queued_draws[1].env.CTXT[0].TEST.U64 = c.test;
		gs->m_queued_draws[1].draw_rect = c.next_rect;
		q.tail = q.head;
		for (uint16_t k = 0; k < 2; k++)
		{
			q.buffer[q.tail] = GSVertex();
			q.buffer[q.tail].X = static_cast<uint16_t>(16 * (35 + 10 * k));
			q.buffer[q.tail].Y = static_cast<uint16_t>(16 * 35);
			q.tail++;
		}
		gs->m_staged_vertex.X = 16 * 35;
		gs->m_staged_vertex.Y = 16 * 45;
		gs->m_check_queued_overlap = true;
		EXPECT_EQ(gs->CheckQueuedDrawOverlap(3), c.overlap) << c.test << " " << c.next_rect.left;
	}
}
