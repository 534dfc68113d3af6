// Triangle lists: the triangle cull under both rounding rules, assembly and indices, dropped
// triangles, the open triangle across the end of a draw, the vertex-count limit.

#include "GSKickTest.h"

#include <utility>

class GSKickTriangleTest : public GSKickTest
{
};

TEST_F(GSKickTriangleTest, CullTableUnderBothRoundingRules)
{
	struct Side
	{
		bool drawn;
		GSRect rect; // pixel box clamped into the scissor, when drawn
	};
	struct Case
	{
		const char* what;
		std::pair<uint32_t, uint32_t> p[3];
		bool aa1;
		Side upscaled; // native-scale flag clear
		Side native;
	};
	const Case cases[] = {
		{"plain", {{8, 8}, {40, 8}, {8, 40}}, false, {true, {0, 0, 3, 3}}, {true, {1, 1, 3, 3}}},
		{"thin between samples", {{17, 0}, {30, 0}, {17, 40}}, false, {true, {1, 0, 2, 3}}, {false, {}}},
		{"inside one pixel", {{1, 1}, {14, 1}, {1, 14}}, false, {true, {0, 0, 1, 1}}, {false, {}}},
		{"edges on pixel boundaries", {{0, 0}, {32, 0}, {0, 32}}, false, {true, {0, 0, 2, 2}}, {true, {0, 0, 2, 2}}},
		{"slanted line", {{0, 0}, {16, 16}, {32, 32}}, false, {true, {0, 0, 2, 2}}, {true, {0, 0, 2, 2}}},
		{"horizontal line", {{0, 0}, {16, 0}, {32, 0}}, false, {false, {}}, {false, {}}},
		{"horizontal line, coverage alpha", {{0, 0}, {16, 0}, {32, 0}}, true, {true, {0, 0, 3, 1}}, {true, {0, 0, 3, 1}}},
		{"two equal corners", {{0, 0}, {0, 0}, {16, 16}}, false, {false, {}}, {false, {}}},
		{"two equal corners, coverage alpha", {{0, 0}, {0, 0}, {16, 16}}, true, {false, {}}, {false, {}}},
	};
	for (const Case& c : cases)
	{
		for (const bool native : {false, true})
		{
			SCOPED_TRACE(std::string(c.what) + (native ? ", native" : ", upscaled"));
			Reopen();
			Begin(GS_TRIANGLELIST | (c.aa1 ? 0x80u : 0u), native);
			gs->coverage_alpha = true;
			for (const auto& [x, y] : c.p)
				V(x, y);
			const Side& side = native ? c.native : c.upscaled;
			EXPECT_EQ(Indices().size(), side.drawn ? 3u : 0u);
			EXPECT_EQ(Queue(), (QueueState{side.drawn ? 3u : 0u, side.drawn ? 3u : 0u, side.drawn ? 3u : 0u}));
			if (side.drawn)
			{
				EXPECT_EQ(gs->m_draw_rect, side.rect);
			}
		}
	}

	// Without renderer support AA1 widens nothing.
	Reopen();
	Begin(GS_TRIANGLELIST | 0x80);
	V(0, 0), V(16, 0), V(32, 0);
	EXPECT_TRUE(Indices().empty());
}

TEST_F(GSKickTriangleTest, AcceptedAndCulledTrianglesStepByStep)
{
	Begin(GS_TRIANGLELIST);
	struct Step
	{
		std::vector<std::pair<uint32_t, uint32_t>> vertices;
		QueueState after;
		std::vector<uint16_t> indices;
		GSRect rect;
	};
	const Step steps[] = {
		{{{0, 0}, {320, 0}}, {0, 2, 0}, {}, {}},
		{{{0, 160}}, {3, 3, 3}, {0, 1, 2}, {0, 0, 20, 10}},
		{{{16, 16}, {16, 16}, {48, 48}}, {3, 3, 3}, {0, 1, 2}, {0, 0, 20, 10}},
		{{{1600, 800}, {1700, 800}, {1600, 900}}, {6, 6, 6}, {0, 1, 2, 3, 4, 5}, {0, 0, 107, 57}},
	};
	for (size_t i = 0; i < std::size(steps); i++)
	{
		for (const auto& [x, y] : steps[i].vertices)
			V(x, y);
		EXPECT_EQ(Queue(), steps[i].after) << i;
		EXPECT_EQ(Indices(), steps[i].indices) << i;
		EXPECT_EQ(gs->m_draw_rect, steps[i].rect) << i;
	}
	EXPECT_EQ(QueuedX(), (std::vector<uint16_t>{0, 320, 0, 1600, 1700, 1600}));
	const GSVertexQueue& q = *gs->m_vertex_queue;
	EXPECT_EQ(q.xy_tail, 9u);
	EXPECT_EQ(q.xy[2][0], 1600);
	EXPECT_EQ(q.xy[3][0], 1700);
	EXPECT_EQ(q.xy[0][1], 900);
	EXPECT_EQ(gs->m_draw_context_index, 0);

	// The flushed draw carries the bounds of its vertices.
	gs->Flush(GSFlushReason::UNKNOWN);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].prim_class, GS_TRIANGLE_CLASS);
	EXPECT_EQ(gs->m_vt.m_min.p[0], 0.0f);
	EXPECT_EQ(gs->m_vt.m_max.p[0], 1700.0f / 16);
	EXPECT_EQ(gs->m_vt.m_max.p[1], 900.0f / 16);
}

TEST_F(GSKickTriangleTest, ScissorEdgeOfTheCullBox)
{
	// Offset-relative x below zero; the cull rectangle's left edge is -8.
	struct Case
	{
		uint32_t max_x; // X of the rightmost corner; OFX is 1600
		bool drawn;
	};
	for (const Case& c : {Case{1600 - 9, false}, Case{1600 - 8, true}})
	{
		Reopen();
		WriteRegs({{GIF_A_D_REG_XYOFFSET_1, 1600}});
		Begin(GS_TRIANGLELIST);
		V(1600 - 40, 0), V(c.max_x, 0), V(1600 - 40, 32);
		EXPECT_EQ(Indices().size(), c.drawn ? 3u : 0u) << c.max_x;
		if (c.drawn)
		{
			EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 0, 0, 2})); // an empty column at the scissor's left edge
		}
	}
}

TEST_F(GSKickTriangleTest, DroppedTrianglesTakeTheirVertices)
{
	Begin(GS_TRIANGLELIST);
	// A third vertex that does not draw drops all three; the next vertex starts a new triangle.
	V(0, 0), V(320, 0), V3(0, 320);
	EXPECT_EQ(Queue(), (QueueState{0, 0, 0}));
	V(0, 0), V(320, 0), VAdc(0, 320);
	EXPECT_EQ(Queue(), (QueueState{0, 0, 0}));
	// ADC or XYZ3 on a first or second vertex changes nothing.
	VAdc(0, 0), V3(320, 0), V(0, 320);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2}));

	// A PRIM write drops the waiting vertices, even with the same type.
	V(16, 16), V(320, 16);
	WriteRegs({{GIF_A_D_REG_PRIM, GS_TRIANGLELIST}});
	EXPECT_EQ(Queue(), (QueueState{3, 3, 3}));
	V(0, 0), V(320, 0), V(0, 320);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));

	// Empty scissor: every third vertex drops its triangle.
	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(10, 9, 0, 447)}});
	for (int i = 0; i < 7; i++)
		V(16 * i, 16 * (i % 2));
	// The scissor change ended the draw first; the queue never holds more than two vertices.
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(Queue(), (QueueState{0, 1, 0}));
	EXPECT_TRUE(Indices().empty());
}

TEST_F(GSKickTriangleTest, OpenTriangleIsCompletedInTheNextDraw)
{
	Begin(GS_TRIANGLELIST);
	V(0, 0), V(320, 0), V(0, 320);
	V(1600, 1600), V(1700, 1600);
	// A state change found at the third vertex ends the draw first.
	WriteRegs({{GIF_A_D_REG_TEST_1, 0x30000}});
	V(1600, 1700);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::CONTEXTCHANGE);
	EXPECT_EQ(gs->draws[0].indices, (std::vector<uint16_t>{0, 1, 2}));
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2}));
	EXPECT_EQ(QueuedX(), (std::vector<uint16_t>{1600, 1700, 1600}));
	EXPECT_EQ(gs->m_draw_rect, (GSRect{100, 100, 107, 107}));
	EXPECT_EQ(gs->m_draw_env.CTXT[0].TEST.U64, 0x30000u);

	// A flush while the draw has no index leaves the waiting vertices alone.
	gs->Flush(GSFlushReason::UNKNOWN);
	V(0, 0), V(32, 0);
	gs->Flush(GSFlushReason::UNKNOWN);
	EXPECT_EQ(Queue(), (QueueState{0, 2, 0}));
}

TEST_F(GSKickTriangleTest, VertexCountLimitEndsTheDraw)
{
	Begin(GS_TRIANGLELIST);
	constexpr uint32_t triangles = 21844 + 1;
	SendMany(triangles * 3, [](uint32_t i) {
		const uint32_t corner = i % 3;
		return std::pair<uint32_t, uint32_t>{corner == 1 ? 320u : 0u, corner == 2 ? 320u : 0u};
	});
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::VERTEXCOUNT);
	ASSERT_EQ(gs->draws[0].indices.size(), 65532u);
	EXPECT_EQ(gs->draws[0].indices.back(), 65531u);
	EXPECT_EQ(gs->draws[0].vertices.back().Z, 65531u);
	// The next triangle starts the new draw at position 0.
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2}));
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].Z, 65532u);
	EXPECT_EQ(Queue(), (QueueState{3, 3, 3}));
}

TEST_F(GSKickTriangleTest, PlainAndAutoFlushInstancesAssembleAlike)
{
	for (const bool autoflush_sw : {false, true})
	{
		options.autoflush_sw = autoflush_sw;
		Reopen();
		Begin(GS_TRIANGLELIST);
		GIFPacketBuilder b;
		b.Tag(4, GIF_FLG_PACKED, {GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZ2});
		const uint32_t xy[4][2] = {{0, 0}, {320, 0}, {0, 320}, {16, 16}};
		for (const auto& p : xy)
			b.PackedST(0, 0, 0x3F800000).PackedRGBA(1, 2, 3, 4).PackedXYZ2(p[0], p[1], 0);
		Send(b);
		EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2})) << autoflush_sw;
		EXPECT_EQ(Queue(), (QueueState{3, 4, 3})) << autoflush_sw;
	}
}
