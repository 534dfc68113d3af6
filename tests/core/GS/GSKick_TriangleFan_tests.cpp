// Triangle fans: assembly around the first vertex, culled triangles that keep their vertex, the fan
// across the end of a draw, and long culled runs that must keep indices within 16 bits.

#include "GSKickTest.h"

#include <algorithm>
#include <utility>

class GSKickTriangleFanTest : public GSKickTest
{
};

TEST_F(GSKickTriangleFanTest, FanStepByStepAndAcrossTheEndOfADraw)
{
	Begin(GS_TRIANGLEFAN);
	struct Step
	{
		uint32_t x, y;
		bool xyz3;
		QueueState after;
		std::vector<uint16_t> indices;
	};
	const Step steps[] = {
		{160, 160, false, {0, 1, 0}, {}},
		{800, 160, false, {0, 2, 0}, {}},
		{800, 800, false, {0, 3, 3}, {0, 1, 2}},
		{800, 800, false, {0, 4, 3}, {0, 1, 2}},
		{160, 800, false, {0, 5, 5}, {0, 1, 2, 0, 3, 4}},
		{0, 480, true, {0, 6, 5}, {0, 1, 2, 0, 3, 4}},
		{80, 320, false, {0, 7, 7}, {0, 1, 2, 0, 3, 4, 0, 5, 6}},
	};
	for (size_t i = 0; i < std::size(steps); i++)
	{
		if (steps[i].xyz3)
			V3(steps[i].x, steps[i].y);
		else
			V(steps[i].x, steps[i].y);
		EXPECT_EQ(Queue(), steps[i].after) << "V" << i;
		EXPECT_EQ(Indices(), steps[i].indices) << "V" << i;
	}
	EXPECT_EQ(gs->m_vertex_queue->xy_first[0], 160);
	EXPECT_EQ(QueuedX(), (std::vector<uint16_t>{160, 800, 800, 800, 160, 0, 80}));
	// The last triangle's box (0, 160, 159, 479) joins the first two.
	EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 10, 50, 50}));

	// The draw ends at the next vertex: V0 and V6 are kept and that vertex closes 0 1 2.
	WriteRegs({{GIF_A_D_REG_TEST_1, 0x30000}});
	V(320, 160);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].indices.size(), 9u);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2}));
	EXPECT_EQ(QueuedX(), (std::vector<uint16_t>{160, 80, 320}));
	EXPECT_EQ(gs->m_vertex_queue->xy_first[0], 160);

	// A PRIM write starts a new fan at `next`.
	WriteRegs({{GIF_A_D_REG_PRIM, GS_TRIANGLEFAN}});
	V(1600, 1600);
	EXPECT_EQ(Queue(), (QueueState{3, 4, 3}));
	EXPECT_EQ(gs->m_vertex_queue->xy_first[0], 1600);
}

TEST_F(GSKickTriangleFanTest, EveryTriangleSharesTheFirstVertex)
{
	Begin(GS_TRIANGLEFAN);
	constexpr uint32_t n = 6;
	V(0, 0);
	for (uint32_t i = 1; i < n; i++)
		V(320 * i, 160 * (i & 1) + 160);
	std::vector<uint16_t> expected;
	for (uint16_t k = 1; k + 1u < n; k++)
		expected.insert(expected.end(), {0, k, static_cast<uint16_t>(k + 1)});
	EXPECT_EQ(Indices(), expected);
	EXPECT_EQ(Queue(), (QueueState{0, n, n}));

	// A vertex at the first vertex's position culls the two triangles that hold it; the fan goes on.
	V(0, 0);
	V(320, 1600);
	EXPECT_EQ(Indices(), expected);
	V(1600, 1600);
	EXPECT_EQ(Indices().size(), expected.size() + 3);
	EXPECT_EQ(Indices().back(), n + 2);
}

TEST_F(GSKickTriangleFanTest, VertexCountLimitKeepsFirstAndNewest)
{
	Begin(GS_TRIANGLEFAN);
	SendMany(65532 + 1, [](uint32_t i) {
		return i == 0 ? std::pair<uint32_t, uint32_t>{0, 0} : std::pair<uint32_t, uint32_t>{320 + 16 * (i % 500), 160 + 16 * (i % 2)};
	});
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::VERTEXCOUNT);
	EXPECT_EQ(gs->draws[0].indices.size(), 3u * 65530);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2}));
	const GSVertexQueue& q = *gs->m_vertex_queue;
	EXPECT_EQ(q.buffer[0].Z, 0u);
	EXPECT_EQ(q.buffer[1].Z, 65531u);
	EXPECT_EQ(q.buffer[2].Z, 65532u);
}

TEST_F(GSKickTriangleFanTest, LongCulledRunKeepsIndicesWithinSixteenBits)
{
	// A fan that draws, then culls far more triangles than 16-bit indices can address, then draws
	// again: every index must name a vertex of the fan, and the last triangle the right three.
	Begin(GS_TRIANGLEFAN);
	V(160, 160, 1), V(800, 160, 2), V(800, 800, 3);
	ASSERT_EQ(Indices().size(), 3u);

	// Every new vertex repeats the previous one: each triangle has two equal corners.
	constexpr uint32_t culled = 100000;
	SendMany(culled, [](uint32_t) { return std::pair<uint32_t, uint32_t>{800, 800}; });
	EXPECT_EQ(Indices().size(), 3u);
	EXPECT_LT(gs->m_vertex_queue->tail, 65536u);

	V(160, 800, 7);
	gs->Flush(GSFlushReason::UNKNOWN);
	ASSERT_EQ(gs->draws.size(), 1u);
	const auto& draw = gs->draws[0];
	ASSERT_EQ(draw.indices.size(), 6u);
	EXPECT_EQ(draw.indices[3], 0u);
	EXPECT_EQ(draw.vertices[3].Z, 1u); // the fan's first vertex
	EXPECT_EQ(draw.vertices[4].X, 800);
	EXPECT_EQ(draw.vertices[4].Y, 800);
	EXPECT_EQ(draw.vertices[5].Z, 7u);
	EXPECT_LE(gs->m_vertex_capacity, 75874u);
}
