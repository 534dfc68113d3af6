// Sprites: edge rounding under both rules, coverage-alpha widening, the Q of STQ sprites, dropped
// sprites and the vertex-count limit.

#include "GSKickTest.h"

#include <bit>
#include <utility>

class GSKickSpriteTest : public GSKickTest
{
protected:
	// A sprite at x offset by XYOFFSET 1600 (so that x may be negative), rows 0 to 10.
	void Sprite(int32_t x0, int32_t x1)
	{
		V(static_cast<uint32_t>(1600 + x0), 0);
		V(static_cast<uint32_t>(1600 + x1), 160);
	}

	void PackedSTQVertex(GIFPacketBuilder& b, uint32_t x, uint32_t y, float q)
	{
		b.PackedST(1.0f, 1.0f, std::bit_cast<uint32_t>(q)).PackedRGBA(0, 0, 0, 0).PackedXYZ2(x, y, 0);
	}
};

TEST_F(GSKickSpriteTest, EdgeRoundingTable)
{
	struct Side
	{
		bool drawn;
		int32_t left, right; // drawn columns, end-exclusive, clamped into the scissor
	};
	struct Case
	{
		int32_t x0, x1;
		bool aa1;
		Side native, upscaled;
	};
	const Case cases[] = {
		{256, 512, false, {true, 16, 32}, {true, 16, 32}},
		{264, 280, false, {true, 17, 18}, {true, 16, 18}},
		{264, 268, false, {false, 0, 0}, {true, 16, 17}},
		{1, 16, false, {false, 0, 0}, {true, 0, 1}},
		{-8, 8, false, {true, 0, 1}, {true, 0, 1}}, // column -1 is clamped away
		{256, 256, false, {false, 0, 0}, {false, 0, 0}},
		{256, 256, true, {true, 15, 17}, {true, 15, 17}},
		{512, 256, false, {true, 16, 32}, {true, 16, 32}}, // corners in the other order
	};
	for (const Case& c : cases)
	{
		for (const bool native : {true, false})
		{
			Reopen();
			WriteRegs({{GIF_A_D_REG_XYOFFSET_1, 1600}});
			Begin(GS_SPRITE | (c.aa1 ? 0x80u : 0u), native);
			gs->coverage_alpha = true;
			Sprite(c.x0, c.x1);
			const Side& side = native ? c.native : c.upscaled;
			const std::string what = std::to_string(c.x0) + "," + std::to_string(c.x1) + (native ? " native" : " upscaled");
			EXPECT_EQ(Indices().size(), side.drawn ? 2u : 0u) << what;
			EXPECT_EQ(Queue().tail, side.drawn ? 2u : 0u) << what;
			EXPECT_EQ(Queue().head, Queue().tail) << what;
			if (side.drawn)
			{
				EXPECT_EQ(gs->m_draw_rect.left, side.left) << what;
				EXPECT_EQ(gs->m_draw_rect.right, side.right) << what;
			}
		}
	}
}

TEST_F(GSKickSpriteTest, RowsRoundLikeColumns)
{
	Begin(GS_SPRITE, true);
	V(0, 264), V(160, 280);
	EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 17, 10, 18}));
	V(0, 1), V(160, 16);
	EXPECT_EQ(Indices().size(), 2u); // no sampling row: culled
}

TEST_F(GSKickSpriteTest, STQSpritesShareTheSecondQ)
{
	for (const bool fst : {false, true})
	{
		Reopen();
		Begin(GS_SPRITE | (fst ? 0x100u : 0u));
		GIFPacketBuilder b;
		b.Tag(4, GIF_FLG_PACKED, {GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZ2});
		PackedSTQVertex(b, 0, 0, 2.0f);
		PackedSTQVertex(b, 160, 160, 4.0f);
		// A culled sprite (zero width) changes no Q.
		PackedSTQVertex(b, 320, 0, 8.0f);
		PackedSTQVertex(b, 320, 160, 16.0f);
		Send(b);
		const GSVertexQueue& q = *gs->m_vertex_queue;
		EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1}));
		EXPECT_EQ(q.buffer[0].Q, fst ? 2.0f : 4.0f) << fst;
		EXPECT_EQ(q.buffer[1].Q, 4.0f);
		EXPECT_EQ(q.buffer[2].Q, 8.0f);
		EXPECT_EQ(q.buffer[3].Q, 16.0f);
	}
}

TEST_F(GSKickSpriteTest, NonDrawingVerticesAndPrimWrites)
{
	Begin(GS_SPRITE);
	// A second corner with ADC or through XYZ3: nothing drawn, nothing left queued.
	V(0, 0), VAdc(160, 160);
	EXPECT_EQ(Queue(), (QueueState{0, 0, 0}));
	V(0, 0), V3(160, 160);
	EXPECT_EQ(Queue(), (QueueState{0, 0, 0}));
	// A first corner with ADC or through XYZ3 is queued and pairs with the next drawing vertex.
	VAdc(0, 0), V(160, 160);
	V3(0, 0), V(160, 160);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1, 2, 3}));

	// A PRIM write drops a lone first corner.
	V(0, 0);
	EXPECT_EQ(Queue(), (QueueState{4, 5, 4}));
	WriteRegs({{GIF_A_D_REG_PRIM, GS_SPRITE}});
	EXPECT_EQ(Queue(), (QueueState{4, 4, 4}));
}

TEST_F(GSKickSpriteTest, VertexCountLimit)
{
	Begin(GS_SPRITE);
	constexpr uint32_t sprites = 16383 + 1;
	SendMany(sprites * 2, [](uint32_t i) { return std::pair<uint32_t, uint32_t>{(i & 1) * 160, (i & 1) * 160}; });
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::VERTEXCOUNT);
	EXPECT_EQ(gs->draws[0].indices.size(), 32766u);
	EXPECT_EQ(Indices(), (std::vector<uint16_t>{0, 1}));
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].Z, 32766u);
}
