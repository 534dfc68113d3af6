// Line lists and line strips: assembly and indices, the cull box against the scissor, non-drawing
// vertices, strips that go on across culled segments and across the end of a draw.

#include "GSKickTest.h"

#include <utility>

class GSKickLineTest : public GSKickTest
{
};

TEST_F(GSKickLineTest, LineListStepByStep)
{
	Begin(GS_LINELIST);
	struct Step
	{
		uint32_t x, y;
		QueueState after;
		std::vector<uint16_t> indices;
	};
	// V2-V3 lies right of the scissor (x beyond 16 x 639 + 8).
	const Step steps[] = {
		{0, 0, {0, 1, 0}, {}},
		{160, 0, {2, 2, 2}, {0, 1}},
		{10300, 0, {2, 3, 2}, {0, 1}},
		{10400, 160, {2, 2, 2}, {0, 1}},
		{320, 320, {2, 3, 2}, {0, 1}},
		{480, 320, {4, 4, 4}, {0, 1, 2, 3}},
	};
	for (size_t i = 0; i < std::size(steps); i++)
	{
		V(steps[i].x, steps[i].y);
		EXPECT_EQ(Queue(), steps[i].after) << "V" << i;
		EXPECT_EQ(Indices(), steps[i].indices) << "V" << i;
	}
	EXPECT_EQ(QueuedX(), (std::vector<uint16_t>{0, 160, 320, 480}));
	EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 0, 31, 21}));
}

TEST_F(GSKickLineTest, CullBoxAgainstTheScissor)
{
	struct Case
	{
		uint32_t x0, y0, x1, y1;
		bool drawn;
		GSRect rect;
	};
	// Scissor columns 10-20, rows 5-30.
	const Case cases[] = {
		{16 * 20 + 7, 100, 16 * 20 + 7, 200, true, {20, 6, 21, 13}},
		{16 * 20 + 8, 100, 16 * 20 + 8, 200, false, {}},
		{16 * 10 - 8, 100, 16 * 10 - 8, 200, true, {10, 6, 10, 13}},
		{16 * 10 - 9, 100, 16 * 10 - 9, 200, false, {}},
		{200, 200, 200, 200, true, {12, 12, 13, 13}}, // zero length: one pixel
		// Horizontal segments against the cull rectangle's top (72) and bottom (488) edges.
		{200, 16 * 5 - 8, 260, 16 * 5 - 8, true, {12, 5, 17, 5}},
		{200, 16 * 5 - 9, 260, 16 * 5 - 9, false, {}},
		{200, 16 * 30 + 8, 260, 16 * 30 + 8, false, {}},
		// Only the box is tested: a diagonal past the corner is kept.
		{16 * 21, 16 * 2, 16 * 9, 16 * 40, true, {10, 5, 21, 31}},
	};
	for (const bool strip : {false, true})
	{
		for (const Case& c : cases)
		{
			Reopen();
			WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(10, 20, 5, 30)}, {GIF_A_D_REG_PRIM, strip ? GS_LINESTRIP : GS_LINELIST}});
			V(c.x0, c.y0), V(c.x1, c.y1);
			EXPECT_EQ(Indices().size(), c.drawn ? 2u : 0u) << c.x0 << "," << c.y0 << " strip " << strip;
			if (c.drawn)
			{
				EXPECT_EQ(gs->m_draw_rect, c.rect) << c.x0 << "," << c.y0;
			}
		}
	}
}

TEST_F(GSKickLineTest, NonDrawingVerticesInLineLists)
{
	Begin(GS_LINELIST);
	// A non-drawing second vertex drops the line; a non-drawing first vertex still pairs.
	V(0, 0), V3(160, 0);
	EXPECT_EQ(Queue(), (QueueState{0, 0, 0}));
	V(0, 0), VAdc(160, 0);
	EXPECT_EQ(Queue(), (QueueState{0, 0, 0}));
	V3(0, 0), V(160, 0);
	VAdc(0, 16), V(160, 16);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2, 3}));

	// An empty scissor drops every line, the queue does not grow.
	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(10, 9, 0, 447)}});
	for (int i = 0; i < 9; i++)
		V(16 * i, 0);
	EXPECT_EQ(Queue(), (QueueState{0, 1, 0}));

	// A PRIM write drops a waiting first vertex.
	WriteRegs({{GIF_A_D_REG_PRIM, GS_LINELIST}});
	EXPECT_EQ(Queue(), (QueueState{0, 0, 0}));
}

TEST_F(GSKickLineTest, LineListVertexCountLimit)
{
	Begin(GS_LINELIST);
	SendMany(16380 + 3, [](uint32_t i) { return std::pair<uint32_t, uint32_t>{(i & 1) * 160, 16 * ((i >> 1) % 400)}; });
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::VERTEXCOUNT);
	EXPECT_EQ(gs->draws[0].indices.size(), 16380u); // 8190 lines
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1}));
	EXPECT_EQ(Queue(), (QueueState{2, 3, 2}));
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].Z, 16380u);
}

TEST_F(GSKickLineTest, LineStripMovesSegmentsOverDeadVertices)
{
	Begin(GS_LINESTRIP);
	struct Step
	{
		uint32_t x, y;
		std::vector<uint16_t> buffer_x;
		QueueState after;
		std::vector<uint16_t> indices;
	};
	// V1, V2 and V3 lie below the scissor: V1-V2 and V2-V3 are culled.
	const Step steps[] = {
		{16, 100, {16}, {0, 1, 0}, {}},
		{32, 8000, {16, 32}, {1, 2, 2}, {0, 1}},
		{48, 8000, {16, 32, 48}, {2, 3, 2}, {0, 1}},
		{64, 8000, {16, 32, 48, 64}, {3, 4, 2}, {0, 1}},
		{80, 100, {16, 32, 64, 80}, {3, 4, 4}, {0, 1, 2, 3}},
		{96, 100, {16, 32, 64, 80, 96}, {4, 5, 5}, {0, 1, 2, 3, 3, 4}},
	};
	for (size_t i = 0; i < std::size(steps); i++)
	{
		V(steps[i].x, steps[i].y);
		EXPECT_EQ(QueuedX(), steps[i].buffer_x) << "V" << i;
		EXPECT_EQ(Queue(), steps[i].after) << "V" << i;
		EXPECT_EQ(Indices(), steps[i].indices) << "V" << i;
	}
}

TEST_F(GSKickLineTest, LineStripGoesOnThroughNonDrawingVerticesAndDraws)
{
	Begin(GS_LINESTRIP);
	constexpr uint32_t n = 5;
	for (uint32_t i = 0; i < n; i++)
		V(160 * i, 16 * (i & 1));
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 1, 2, 2, 3, 3, 4}));
	EXPECT_EQ(Queue(), (QueueState{n - 1, n, n}));

	// The segment a non-drawing vertex closes is skipped, the one it starts is drawn.
	V3(800, 0);
	EXPECT_EQ(Queue(), (QueueState{n, n + 1, n}));
	V(960, 16);
	EXPECT_EQ(Indices().back(), n + 1);
	EXPECT_EQ(Indices()[Indices().size() - 2], n);

	// A state change ends the draw: the last vertex is kept and the next one closes a segment.
	WriteRegs({{GIF_A_D_REG_TEST_1, 0x30000}});
	V(1120, 0);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1}));
	EXPECT_EQ(QueuedX(), (std::vector<uint16_t>{960, 1120}));

	// A PRIM write starts a strip that does not connect to the old one.
	WriteRegs({{GIF_A_D_REG_PRIM, GS_LINESTRIP}});
	V(0, 0);
	EXPECT_EQ(Indices().size(), 2u);
	V(160, 0);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2, 3}));
}

TEST_F(GSKickLineTest, LineStripVertexCountLimit)
{
	Begin(GS_LINESTRIP);
	SendMany(16379 + 1, [](uint32_t i) { return std::pair<uint32_t, uint32_t>{16 * (i % 600), 16 * (i & 1)}; });
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::VERTEXCOUNT);
	EXPECT_EQ(gs->draws[0].indices.size(), 2u * 16378);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1}));
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].Z, 16378u);
	EXPECT_EQ(gs->m_vertex_queue->buffer[1].Z, 16379u);
}
