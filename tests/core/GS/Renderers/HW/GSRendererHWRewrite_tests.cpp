// In-place rewrites of the current draw: sprites to triangles, line quads, merges, replacement by
// one sprite and the end-of-draw clean-up.

#include "HWDrawShapeTest.h"

#include <cstring>

namespace
{
// Most cases queue a draw through registers, call one rewrite inside FlushWith and copy the
// results to locals for checking afterwards. The line cases fill the index buffer by hand and call
// the rewrite directly. Positions and UVs are fixed point with 4 fraction bits, hence the factors
// of 16.
class GSRendererHWRewriteTest : public HWDrawShapeTest
{
protected:
	// A 640 x 448 scissor, a 640-wide 32-bit frame, UV sprites.
	void BeginSprites(bool tme = true, bool fst = true)
	{
		// The frame width is in units of 64 pixels, so 10 means 640. The texture size is given as
		// powers of two: 10 and 9 mean 1024 x 512.
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, FRAMEValue(0, 10, PSMCT32)},
			{GIF_A_D_REG_TEX0_1, TEX0Value(0x1000, 10, PSMCT32, 10, 9)}, {GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, tme, fst)}});
	}

	// Packs the raw float bits, S in the low word and T in the high one; memcpy copies them
	// without a numeric conversion.
	static uint64_t STValue(float s, float t)
	{
		uint32_t sb, tb;
		std::memcpy(&sb, &s, 4);
		std::memcpy(&tb, &t, 4);
		return sb | (static_cast<uint64_t>(tb) << 32);
	}
	// Colour goes in the low word and the bits of Q in the high one.
	static uint64_t RGBAQValue(uint32_t rgba, float q)
	{
		uint32_t qb;
		std::memcpy(&qb, &q, 4);
		return rgba | (static_cast<uint64_t>(qb) << 32);
	}
};

TEST_F(GSRendererHWRewriteTest, OneSpriteBecomesTwoTrianglesWithTheSecondCornersAttributes)
{
	BeginSprites();
	// The two corners differ in colour and depth, so the result shows which of them the new
	// vertices took these from.
	WriteRegs({{GIF_A_D_REG_RGBAQ, RGBAQValue(0x11223344, 1.0f)}, {GIF_A_D_REG_UV, (10 * 16) | ((20 * 16) << 16)},
		{GIF_A_D_REG_XYZ2, XYZ2Value(100 * 16, 50 * 16, 7)}, {GIF_A_D_REG_RGBAQ, RGBAQValue(0xAABBCCDD, 1.0f)},
		{GIF_A_D_REG_UV, (30 * 16) | ((40 * 16) << 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(120 * 16, 70 * 16, 9)}});

	std::vector<GSVertex> v;
	std::vector<uint16_t> idx;
	FlushWith([&] {
		gs->ConvertSpritesToTriangles();
		v = gs->Vertices();
		idx = gs->Indices();
	});

	ASSERT_EQ(v.size(), 4u);
	// The triangles share the edge between vertices 1 and 2, the top right and bottom left
	// corners.
	EXPECT_EQ(idx, (std::vector<uint16_t>{0, 1, 2, 1, 2, 3}));
	struct Expect
	{
		uint16_t x, y, u, v;
	};
	// The two added corners mix the originals: vertex 1 takes x and u from the second corner (120,
	// 30) and y and v from the first (50, 20); vertex 2 does the reverse.
	const Expect e[4] = {{100, 50, 10, 20}, {120, 50, 30, 20}, {100, 70, 10, 40}, {120, 70, 30, 40}};
	for (int i = 0; i < 4; i++)
	{
		SCOPED_TRACE(i);
		EXPECT_EQ(v[i].X, e[i].x * 16);
		EXPECT_EQ(v[i].Y, e[i].y * 16);
		EXPECT_EQ(v[i].U, e[i].u * 16);
		EXPECT_EQ(v[i].V, e[i].v * 16);
		EXPECT_EQ(v[i].ST_RGBA_Q[2], 0xAABBCCDDu);
		EXPECT_EQ(v[i].Z, 9u);
	}
}

TEST_F(GSRendererHWRewriteTest, SpritesAreRewrittenFromTheLastSoNoneOverwritesAnotherBeforeItIsRead)
{
	BeginSprites();
	// Sprite k is read from vertices 2k and 2k + 1 and written to 4k up to 4k + 3 in the same
	// buffer. Going forwards, sprite 0 would write vertices 0 to 3 over sprite 1, which still sits
	// at 2 and 3.
	SendUVSprites({{0, 0, 0, 0}, {8, 8, 8, 8}, {16, 0, 16, 0}, {24, 8, 24, 8}, {32, 0, 32, 0}, {40, 8, 40, 8}});

	std::vector<GSVertex> v;
	std::vector<uint16_t> idx;
	FlushWith([&] {
		gs->ConvertSpritesToTriangles();
		v = gs->Vertices();
		idx = gs->Indices();
	});

	ASSERT_EQ(v.size(), 12u);
	ASSERT_EQ(idx.size(), 18u);
	for (int k = 0; k < 3; k++)
	{
		SCOPED_TRACE(k);
		// For the last sprite, k = 2, vertex 8 is at x = 32, vertex 11 at x = 40, and index 17 is
		// 11.
		EXPECT_EQ(v[4 * k].X, (16 * k) * 16);
		EXPECT_EQ(v[4 * k + 3].X, (16 * k + 8) * 16);
		EXPECT_EQ(v[4 * k + 1].Y, 0);
		EXPECT_EQ(v[4 * k + 2].Y, 8 * 16);
		EXPECT_EQ(idx[6 * k + 5], 4 * k + 3);
	}
}

TEST_F(GSRendererHWRewriteTest, SpriteConversionDividesByQOnlyAfterAnOverflowedTrace)
{
	struct Case
	{
		bool overflow;
		float s0, t0, s1, t1, q1;
		float want_s0, want_t1, want_q;
	};
	// With Q = 2 the first case expects S 0.5 / 2 = 0.25, T 0.75 / 2 = 0.375 and Q reset to 1. The
	// second expects all three as sent.
	const Case cases[] = {
		{true, 0.5f, 0.25f, 1.0f, 0.75f, 2.0f, 0.25f, 0.375f, 1.0f},
		{false, 0.5f, 0.25f, 1.0f, 0.75f, 2.0f, 0.5f, 0.75f, 2.0f},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.overflow);
		Reopen();
		BeginSprites(true, false);
		WriteRegs({{GIF_A_D_REG_ST, STValue(c.s0, c.t0)}, {GIF_A_D_REG_RGBAQ, RGBAQValue(0x80808080, c.q1)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)}, {GIF_A_D_REG_ST, STValue(c.s1, c.t1)},
			{GIF_A_D_REG_RGBAQ, RGBAQValue(0x80808080, c.q1)}, {GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 64 * 16, 0)}});

		std::vector<GSVertex> v;
		FlushWith([&] {
			// Set inside the callback, right before the conversion, so the flag has the case's
			// value whatever the trace of this draw reported.
			gs->m_vt.m_overflow_reported = c.overflow;
			gs->ConvertSpritesToTriangles();
			v = gs->Vertices();
		});
		ASSERT_EQ(v.size(), 4u);
		EXPECT_FLOAT_EQ(v[0].S, c.want_s0);
		EXPECT_FLOAT_EQ(v[3].T, c.want_t1);
		for (const GSVertex& x : v)
			EXPECT_FLOAT_EQ(x.Q, c.want_q);
	}
}

TEST_F(GSRendererHWRewriteTest, ASingleSpriteVertexIsLeftAlone)
{
	gs->m_vertex_queue->buffer[0].X = 123;
	// One vertex is not a whole sprite. The queue is filled by hand, and the 123 shows whether the
	// vertex was touched.
	gs->m_vertex_queue->tail = gs->m_vertex_queue->next = 1;
	gs->m_index_buffer->tail = 1;
	gs->m_index_buffer->buffer[0] = 0;

	gs->ConvertSpritesToTriangles();

	EXPECT_EQ(gs->m_vertex_queue->tail, 1u);
	EXPECT_EQ(gs->m_index_buffer->tail, 1u);
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].X, 123);
}

TEST_F(GSRendererHWRewriteTest, LineIndicesBecomeTheQuadCornersOfTheirVertices)
{
	// The second line runs from a higher vertex to a lower one, so the result must follow the
	// order of the ends and not sort them.
	const uint16_t lines[] = {0, 1, 5, 2};
	std::memcpy(gs->m_index_buffer->buffer, lines, sizeof(lines));
	gs->m_index_buffer->tail = 4;

	gs->ExpandLineIndices();

	EXPECT_EQ(gs->Indices(), (std::vector<uint16_t>{0, 1, 6, 1, 6, 7, 20, 21, 10, 21, 10, 11}));
}

TEST_F(GSRendererHWRewriteTest, LineIndicesAcrossSeveralStepsKeepEveryLine)
{
	std::vector<uint16_t> in;
	for (uint16_t i = 0; i < 21; i++)
		in.push_back(static_cast<uint16_t>(i * 3 + 1));
	// The extra 0 makes 22 indices, or 11 lines. That is two full steps of eight and one of six,
	// so the partial last step is covered too.
	in.push_back(0);
	std::memcpy(gs->m_index_buffer->buffer, in.data(), in.size() * sizeof(uint16_t));
	gs->m_index_buffer->tail = static_cast<uint32_t>(in.size());

	gs->ExpandLineIndices();

	const std::vector<uint16_t> out = gs->Indices();
	ASSERT_EQ(out.size(), in.size() * 3);
	for (size_t l = 0; l < in.size() / 2; l++)
	{
		SCOPED_TRACE(l);
		const uint16_t a = in[2 * l], b = in[2 * l + 1];
		const std::vector<uint16_t> want = {static_cast<uint16_t>(4 * a), static_cast<uint16_t>(4 * a + 1),
			static_cast<uint16_t>(4 * b + 2), static_cast<uint16_t>(4 * a + 1), static_cast<uint16_t>(4 * b + 2),
			static_cast<uint16_t>(4 * b + 3)};
		EXPECT_EQ(std::vector<uint16_t>(out.begin() + 6 * l, out.begin() + 6 * l + 6), want);
	}
}

// The expansion works in steps of eight indices and writes three times the rounded count: an index
// list whose rounded count no longer fits three times into the index buffer grows the buffers first.
TEST_F(GSRendererHWRewriteTest, LineExpansionMakesRoomForTheRoundedCountFirst)
{
	ASSERT_TRUE(gs->GrowVertexBuffer());
	const uint32_t capacity = gs->m_vertex_capacity;
	const uint32_t count = capacity * 2; // the most indices a full line draw can hold
	// This holds only if twice the capacity is not a multiple of 8. With a capacity of 10, 20
	// indices round to 24 and need 72 places where 60 exist; with 12, the 24 indices need exactly
	// the 72 there are.
	ASSERT_GT(((count + 7) & ~7u) * 3, capacity * 6) << "the case needs a count that rounds past the room";

	// The mask keeps the largest corner number, 4 * 0x3FFF + 3 = 65535, within 16 bits.
	for (uint32_t i = 0; i < count; i++)
		gs->m_index_buffer->buffer[i] = static_cast<uint16_t>(i & 0x3FFF);
	gs->m_index_buffer->tail = count;

	gs->ExpandLineIndices();

	EXPECT_GT(gs->m_vertex_capacity, capacity);
	// The tail counts the real indices times three; the rounding affects only the room needed, not
	// the length of the list.
	ASSERT_EQ(gs->m_index_buffer->tail, count * 3);
	const uint16_t* out = gs->m_index_buffer->buffer;
	// The last line is the one nearest the end of the buffer, and the first shows that growing
	// kept the indices already there.
	const uint32_t last = count / 2 - 1;
	const uint16_t a = static_cast<uint16_t>((2 * last) & 0x3FFF), b = static_cast<uint16_t>((2 * last + 1) & 0x3FFF);
	EXPECT_EQ(out[6 * last], static_cast<uint16_t>(4 * a));
	EXPECT_EQ(out[6 * last + 5], static_cast<uint16_t>(4 * b + 3));
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(out[5], 7);
}

TEST_F(GSRendererHWRewriteTest, ReplacementSpriteWithSTMapsTheTexelRectangleOntoTheTextureSize)
{
	BeginSprites(true, false);
	// The drawing offset is (100, 200), X in the low word and Y in the high one. The replacement
	// must add it back, so window position 0 becomes X = 100 * 16.
	WriteRegs({{GIF_A_D_REG_XYOFFSET_1, (100 * 16) | (static_cast<uint64_t>(200 * 16) << 32)}});
	WriteRegs({{GIF_A_D_REG_ST, STValue(0.1f, 0.1f)}, {GIF_A_D_REG_RGBAQ, RGBAQValue(0x01020304, 1.0f)},
		{GIF_A_D_REG_XYZ2, XYZ2Value(110 * 16, 210 * 16, 1)}, {GIF_A_D_REG_ST, STValue(0.2f, 0.2f)},
		{GIF_A_D_REG_RGBAQ, RGBAQValue(0x05060708, 1.0f)}, {GIF_A_D_REG_XYZ2, XYZ2Value(130 * 16, 230 * 16, 5)}});

	std::vector<GSVertex> v;
	GSRect draw_rect, scissor;
	uint32_t eq = 0;
	GSPrimOverlap overlap = PRIM_OVERLAP_UNKNOWN;
	FlushWith([&] {
		// The texel rectangle is as large as the texture, so ST must run from 0 to 64 / 64 = 1 and
		// 32 / 32 = 1, whatever the 0.1 and 0.2 sent above.
		gs->ReplaceWithSprite(GSRect{0, 0, 64, 32}, GSRect{0, 0, 64, 32}, 64, 32, GSRect{0, 0, 64, 32});
		v = gs->Vertices();
		draw_rect = gs->m_draw_rect;
		const int32_t* ex = gs->m_context->scissor.ex;
		scissor = GSRect{ex[0], ex[1], ex[2], ex[3]};
		eq = gs->m_vt.m_eq;
		overlap = gs->m_prim_overlap;
	});

	ASSERT_EQ(v.size(), 2u);
	EXPECT_FLOAT_EQ(v[0].S, 0.0f);
	EXPECT_FLOAT_EQ(v[0].T, 0.0f);
	EXPECT_FLOAT_EQ(v[1].S, 1.0f);
	EXPECT_FLOAT_EQ(v[1].T, 1.0f);
	EXPECT_EQ(v[0].X, 100 * 16);
	EXPECT_EQ(v[1].Y, (200 + 32) * 16);
	// Colour and depth come from the second of the original vertices, as in the sprite conversion.
	EXPECT_EQ(v[0].ST_RGBA_Q[2], 0x05060708u);
	EXPECT_EQ(v[0].Z, 5u);
	EXPECT_EQ(draw_rect, (GSRect{0, 0, 64, 32}));
	EXPECT_EQ(scissor, (GSRect{0, 0, 64, 32}));
	// Each bit in the mask must be set; other bits of the field may have any value.
	EXPECT_EQ(eq & 0xCFFFFu, 0xCFFFFu);
	EXPECT_EQ(overlap, PRIM_OVERLAP_NO);
}

TEST_F(GSRendererHWRewriteTest, AGridOfEqualSpritesMergesIntoOneWhenAskedAndUpscaling)
{
	options.UserHacks_merge_pp_sprite = true;
	options.upscale_multiplier = 2.0f;
	Reopen();
	BeginSprites();
	// A 4 x 2 grid of 16 x 16 sprites.
	std::vector<Corner> corners;
	// Each sprite's UVs equal its position, so the eight together map 64 x 32 texels onto 64 x 32
	// pixels without a gap, and one sprite can stand for them.
	for (uint32_t row = 0; row < 2; row++)
		for (uint32_t col = 0; col < 4; col++)
		{
			const uint32_t x = col * 16, y = row * 16;
			corners.push_back({x, y, x, y});
			corners.push_back({x + 16, y + 16, x + 16, y + 16});
		}
	{
		GIFPacketBuilder b;
		b.ADList({{GIF_A_D_REG_RGBAQ, 0x80808080 | (0x3F800000ull << 32)}});
		Send(b);
		for (const Corner& c : corners)
			WriteRegs({{GIF_A_D_REG_UV, (c.u * 16) | (static_cast<uint64_t>(c.v * 16) << 16)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(c.x * 16, c.y * 16, 0)}});
	}

	GSTextureCache::Source src;
	// The source is built by hand with only the flag and the format set; no texture is attached to
	// it.
	src.m_target = true;
	src.m_TEX0.PSM = PSMCT32;

	std::vector<GSVertex> v;
	uint32_t indices = 0;
	FlushWith([&] {
		gs->MergeSprites(&src);
		v = gs->Vertices();
		indices = gs->m_index_buffer->tail;
	});

	// Sixteen vertices shrink to two, and the second must hold the far corner of the whole grid in
	// both position and UV.
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(indices, 2u);
	EXPECT_EQ(v[0].X, 0);
	EXPECT_EQ(v[1].X, 64 * 16);
	EXPECT_EQ(v[1].Y, 32 * 16);
	EXPECT_EQ(v[1].U, 64 * 16);
	EXPECT_EQ(v[1].V, 32 * 16);
}

TEST_F(GSRendererHWRewriteTest, HalfPageSpritesWithUnequalDepthStayAsTheyAre)
{
	// 32-bit frame pages are 64 x 32, so half a page of texels is 32 x 16.
	BeginSprites();
	// Two sprites side by side, the left one at depth 1 and the right one at depth 2. A single
	// sprite has one depth, so merging them would change what is written.
	WriteRegs({{GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 1)},
		{GIF_A_D_REG_UV, (32 * 16) | ((16 * 16) << 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(32 * 16, 16 * 16, 1)},
		{GIF_A_D_REG_UV, (32 * 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(32 * 16, 0, 2)},
		{GIF_A_D_REG_UV, (64 * 16) | ((16 * 16) << 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 16 * 16, 2)}});

	std::vector<GSVertex> before, after;
	FlushWith([&] {
		// Taken inside the flush, just before the call, so the byte comparison sees only changes
		// made by the merge itself.
		before = gs->Vertices();
		gs->MergeHalfPageSprites();
		after = gs->Vertices();
	});
	ASSERT_EQ(after.size(), 4u);
	EXPECT_EQ(std::memcmp(before.data(), after.data(), sizeof(GSVertex) * 4), 0);

	// The same grid at one depth is one sprite over the draw rectangle.
	WriteRegs({{GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 1)},
		{GIF_A_D_REG_UV, (32 * 16) | ((16 * 16) << 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(32 * 16, 16 * 16, 1)},
		{GIF_A_D_REG_UV, (32 * 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(32 * 16, 0, 1)},
		{GIF_A_D_REG_UV, (64 * 16) | ((16 * 16) << 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 16 * 16, 1)}});
	FlushWith([&] {
		gs->MergeHalfPageSprites();
		after = gs->Vertices();
	});
	// Both halves now share depth 1, and the merged sprite ends at x = 64 and u = 64, the right
	// edge of the second half.
	ASSERT_EQ(after.size(), 2u);
	EXPECT_EQ(after[1].X, 64 * 16);
	EXPECT_EQ(after[1].U, 64 * 16);
}

TEST_F(GSRendererHWRewriteTest, CleanUpPutsBackTheScissorAndTheRewrittenFrameAndDepthRecords)
{
	BeginSprites(false, false);
	WriteRegs({{GIF_A_D_REG_ZBUF_1, ZBUFValue(100, PSMZ32, false)}});
	SendUVSprites({{0, 0, 0, 0}, {16, 16, 0, 0}});

	GSOffset fb_during, fb_after, zb_after;
	GSRect scissor_after;
	FlushWith([&] {
		// These calls take block addresses, 32 blocks to a page, while the registers above hold
		// pages.
		gs->SetWorkingFrame(200 * 32, 4, PSMCT16);
		gs->SetWorkingZBuffer(300 * 32, PSMZ16);
		// Kept to prove that the working frame really replaced the record; otherwise the checks
		// after the restore could pass with nothing to undo.
		fb_during = gs->m_context->offset.fb;
		// Spoils the right edge of the scissor so that the restore has something to put back.
		gs->m_context->scissor.ex[2] = 5;
		gs->RestoreContextOffsets(false);
		fb_after = gs->m_context->offset.fb;
		zb_after = gs->m_context->offset.zb;
		const int32_t* ex = gs->m_context->scissor.ex;
		scissor_after = GSRect{ex[0], ex[1], ex[2], ex[3]};
	});

	EXPECT_EQ(fb_during.bp, 200 * 32);
	EXPECT_EQ(fb_during.psm, static_cast<uint32_t>(PSMCT16));
	EXPECT_EQ(fb_after.bp, 0);
	EXPECT_EQ(fb_after.psm, static_cast<uint32_t>(PSMCT32));
	// Depth page 100 from the register is block 3200, not the working buffer's 300 * 32.
	EXPECT_EQ(zb_after.bp, 100 * 32);
	EXPECT_EQ(zb_after.psm, static_cast<uint32_t>(PSMZ32));
	// The register holds inclusive limits of 639 and 447; the rectangle's right and bottom are
	// exclusive, hence 640 and 448.
	EXPECT_EQ(scissor_after, (GSRect{0, 0, 640, 448}));
}
} // namespace
