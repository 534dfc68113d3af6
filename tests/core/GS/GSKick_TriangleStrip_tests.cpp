// Triangle strips: assembly and indices, culled triangles that leave dead vertices, the move down over
// them, non-drawing vertices, and the strip across the end of a draw.

#include "GSKickTest.h"

#include <utility>

class GSKickTriangleStripTest : public GSKickTest
{
};

TEST_F(GSKickTriangleStripTest, CulledTrianglesLeaveDeadVerticesThatTheNextOneOverwrites)
{
	Begin(GS_TRIANGLESTRIP);
	struct Step
	{
		uint32_t x, y;
		std::vector<uint16_t> buffer_x; // X of the queued vertices
		QueueState after;
		std::vector<uint16_t> indices;
	};
	// V3 repeats V2 (two triangles with equal corners), V3 V4 V5 lie on one horizontal line.
	const Step steps[] = {
		{0, 0, {0}, {0, 1, 0}, {}},
		{160, 0, {0, 160}, {0, 2, 0}, {}},
		{0, 160, {0, 160, 0}, {1, 3, 3}, {0, 1, 2}},
		{0, 160, {0, 160, 0, 0}, {2, 4, 3}, {0, 1, 2}},
		{160, 160, {0, 160, 0, 0, 160}, {3, 5, 3}, {0, 1, 2}},
		{320, 160, {0, 160, 0, 0, 160, 320}, {4, 6, 3}, {0, 1, 2}},
		{160, 320, {0, 160, 0, 160, 320, 160}, {4, 6, 6}, {0, 1, 2, 3, 4, 5}},
		{320, 320, {0, 160, 0, 160, 320, 160, 320}, {5, 7, 7}, {0, 1, 2, 3, 4, 5, 4, 5, 6}},
	};
	for (size_t i = 0; i < std::size(steps); i++)
	{
		V(steps[i].x, steps[i].y);
		EXPECT_EQ(QueuedX(), steps[i].buffer_x) << "V" << i;
		EXPECT_EQ(Queue(), steps[i].after) << "V" << i;
		EXPECT_EQ(Indices(), steps[i].indices) << "V" << i;
	}
	// The moved triangle sits where the dead vertex was: V4 V5 V6 at 3, 4, 5.
	EXPECT_EQ(gs->m_vertex_queue->buffer[3].Y, 160);
	EXPECT_EQ(gs->m_vertex_queue->buffer[5].Y, 320);
}

TEST_F(GSKickTriangleStripTest, EveryVertexAfterTheSecondAddsATriangleInArrivalOrder)
{
	Begin(GS_TRIANGLESTRIP);
	constexpr uint32_t n = 7;
	for (uint32_t i = 0; i < n; i++)
		V((i & 1) * 320, 160 * (i >> 1));
	std::vector<uint16_t> expected;
	for (uint16_t k = 0; k + 2u < n; k++)
		expected.insert(expected.end(), {k, static_cast<uint16_t>(k + 1), static_cast<uint16_t>(k + 2)});
	EXPECT_EQ(Indices(), expected); // 0 1 2, 1 2 3, ...: no winding swap
	EXPECT_EQ(Queue(), (QueueState{n - 2, n, n}));
}

TEST_F(GSKickTriangleStripTest, NonDrawingVertexOnlySkipsItsTriangle)
{
	for (const bool adc : {false, true})
	{
		Reopen();
		Begin(GS_TRIANGLESTRIP);
		V(0, 0), V(320, 0);
		if (adc)
			VAdc(0, 160);
		else
			V3(0, 160);
		EXPECT_TRUE(Indices().empty());
		EXPECT_EQ(Queue(), (QueueState{1, 3, 0}));
		V(320, 160), V(0, 320);
		// The two triangles that contain it are drawn; they move down over the dead V0.
		EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2, 1, 2, 3})) << adc;
		EXPECT_EQ(QueuedX(), (std::vector<uint16_t>{320, 0, 320, 0})) << adc;
		EXPECT_EQ(Queue(), (QueueState{2, 4, 4})) << adc;
	}
}

TEST_F(GSKickTriangleStripTest, StripGoesOnAcrossTheEndOfADraw)
{
	Begin(GS_TRIANGLESTRIP);
	V(0, 0), V(320, 0), V(0, 160), V(320, 160);
	// A state change at the next vertex: the strip's last two vertices move to 0 and 1.
	WriteRegs({{GIF_A_D_REG_TEST_1, 0x30000}});
	V(0, 320);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].indices, (std::vector<uint16_t>{0, 1, 2, 1, 2, 3}));
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2}));
	EXPECT_EQ(QueuedX(), (std::vector<uint16_t>{0, 320, 0}));
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].Y, 160);

	// A PRIM write in the middle drops the strip's last two vertices.
	WriteRegs({{GIF_A_D_REG_PRIM, GS_TRIANGLESTRIP}});
	EXPECT_EQ(Queue(), (QueueState{3, 3, 3}));
	V(0, 0), V(320, 0);
	EXPECT_EQ(Indices().size(), 3u);
	V(0, 320);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(GSKickTriangleStripTest, VertexCountLimitKeepsTheLastTwo)
{
	Begin(GS_TRIANGLESTRIP);
	auto zigzag = [](uint32_t i) { return std::pair<uint32_t, uint32_t>{(i & 1) * 320, 16 * ((i >> 1) % 400)}; };
	SendMany(65532 + 1, zigzag);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::VERTEXCOUNT);
	EXPECT_EQ(gs->draws[0].indices.size(), 3u * 65530);
	EXPECT_EQ(gs->draws[0].indices.back(), 65531u);
	// The new draw: the two kept vertices and the next one.
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2}));
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].Z, 65530u);
	EXPECT_EQ(gs->m_vertex_queue->buffer[2].Z, 65532u);
}
