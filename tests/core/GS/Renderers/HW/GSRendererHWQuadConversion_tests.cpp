// A texture shuffle redrawn as one quad: the snapping of its rectangles to 8-pixel half groups, the
// halving into 32-bit units and the vertices written for each primitive class and coordinate form.

#include "HWEmulationStepTest.h"

#include <bit>
#include <vector>

namespace quad_conversion_tests
{
class GSRendererHWQuadConversionTest : public HWEmulationStepTest
{
protected:
	// Sprites (FST) over a 16-bit frame reading a 16-bit texture, texels equal to pixels.
	void QueueShuffleSprites(std::initializer_list<std::pair<int, int>> x_spans, int y0, int y1, uint32_t fbw = 10,
		uint32_t tbp = 0x1000, uint32_t tbw = 10)
	{
		SetBuffers(0, PSMZ32, true, PSMCT16);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, fbw, PSMCT16)}, {GIF_A_D_REG_TEX0_1, Tex0Reg(tbp, tbw, PSMCT16, 10, 10)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		for (const auto& [x0, x1] : x_spans)
		{
			SendVertices({{x0, y0, 0, 0x80808080u, x0 * 16, y0 * 16}, {x1, y1, 0, 0x80808080u, x1 * 16, y1 * 16}});
		}
	}

	std::vector<int> WrittenX() const
	{
		std::vector<int> xs;
		for (uint32_t i = 0; i < gs->m_vertex_queue->tail; i++)
			xs.push_back(gs->m_vertex_queue->buffer[i].X / 16);
		return xs;
	}
};

TEST_F(GSRendererHWQuadConversionTest, RectanglesSnapToHalfGroups)
{
	struct Case
	{
		const char* name;
		int32_t kind;
		int x0, x1;
		GSRect want; // draw rectangle, also the written positions
	};
	const Case cases[] = {
		// 24 wide: both ends on 16-pixel groups.
		{"24 wide", 8, 8, 32, {0, 0, 32, 16}},
		// 16 wide from 8: moved down by half a group.
		{"16 wide from 8", 8, 8, 24, {0, 0, 16, 16}},
		{"16 wide from 16", 8, 16, 32, {16, 0, 32, 16}},
		// Kind 8 under 8 pixels keeps its exact pixels (ends one past the last).
		{"kind 8, 4 wide", 8, 3, 7, {3, 0, 8, 17}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		QueueShuffleSprites({{c.x0, c.x1}}, 0, 16);
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 640, 448);
		FlushWith([&] {
			gs->m_shuffle_kind = c.kind;
			gs->ConvertShuffleSpritesUV(rt, nullptr);
			EXPECT_EQ(gs->m_draw_rect, c.want);
			EXPECT_EQ(WrittenX(), (std::vector<int>{c.want.left, c.want.right}));
			ASSERT_EQ(gs->m_index_buffer->tail, 2u);
			EXPECT_EQ(gs->m_vt.m_min.p[0], static_cast<float>(c.want.left));
			EXPECT_EQ(gs->m_vt.m_max.p[0], static_cast<float>(c.want.right));
			// Texture coordinates snap the same way.
			EXPECT_EQ(gs->m_vertex_queue->buffer[0].U, c.want.left * 16);
			EXPECT_EQ(gs->m_vertex_queue->buffer[1].U, c.want.right * 16);
		});
	}
}

TEST_F(GSRendererHWQuadConversionTest, LinearFilteringMovesTexelsByHalfATargetPixel)
{
	struct Case
	{
		float scale;
		bool linear;
		int want_u0; // 1/16 texel
	};
	const Case cases[] = {{2.0f, true, 4}, {1.0f, true, 8}, {2.0f, false, 0}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "scale " << c.scale << (c.linear ? " linear" : ""));
		Fresh();
		QueueShuffleSprites({{0, 32}}, 0, 16);
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 640, 448);
		rt->m_scale = c.scale;
		FlushWith([&] {
			gs->m_shuffle_kind = 8;
			gs->m_vt.m_filter.linear = c.linear;
			gs->ConvertShuffleSpritesUV(rt, nullptr);
			EXPECT_EQ(gs->m_vertex_queue->buffer[0].U, c.want_u0);
			EXPECT_EQ(gs->m_vertex_queue->buffer[1].U, 32 * 16 + c.want_u0);
			EXPECT_EQ(gs->m_vt.m_min.t[0], 0.0f) << "the trace keeps the unadjusted values";
		});
	}
}

TEST_F(GSRendererHWQuadConversionTest, HalvingFollowsTheShuffleKind)
{
	struct Case
	{
		const char* name;
		int32_t kind;
		uint32_t split_pages;
		uint32_t fbw, rt_tbw;
		GSRect want;
	};
	const Case cases[] = {
		// Kinds 6 and 7: a frame twice as wide as the target halves x, else y.
		{"kind 6, wide frame", 6, 0, 10, 5, {0, 0, 32, 32}},
		{"kind 6, frame as wide as the target", 6, 0, 10, 10, {0, 0, 64, 16}},
		// A split shuffle series keeps the snapped rectangle.
		{"kind 6 inside a split series", 6, 3, 10, 5, {0, 0, 64, 32}},
		{"kind 10", 10, 0, 10, 5, {0, 0, 64, 32}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		QueueShuffleSprites({{0, 64}}, 0, 32, c.fbw);
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, c.rt_tbw, 640, 448);
		FlushWith([&] {
			gs->m_shuffle_kind = c.kind;
			gs->m_split_shuffle_pages = c.split_pages;
			gs->ConvertShuffleSpritesUV(rt, nullptr);
			EXPECT_EQ(gs->m_draw_rect, c.want);
			const GSDrawingContext& ctx = *gs->m_context;
			EXPECT_LE(ctx.scissor.ex[2], 2048);
		});
	}
}

TEST_F(GSRendererHWQuadConversionTest, ASelfReadingShuffleOnePageWideHalvesItsHeight)
{
	// Kind 1 reading its own frame, one 16-bit page (64 pixels) wide: 32-bit rows are half as many.
	QueueShuffleSprites({{0, 64}}, 0, 64, 10, 0);
	GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 640, 448);
	FlushWith([&] {
		gs->m_shuffle_kind = 1;
		gs->ConvertShuffleSpritesUV(rt, nullptr);
		EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 0, 64, 32}));
		const GSVertex* v = gs->m_vertex_queue->buffer;
		EXPECT_EQ(v[1].Y, 32 * 16);
		EXPECT_EQ(v[1].V, 32 * 16) << "the texture follows";
	});
}

TEST_F(GSRendererHWQuadConversionTest, TrianglesBecomeFourVerticesAndSTQIsNormalised)
{
	SetBuffers(0, PSMZ32, true, PSMCT16);
	// TW = TH = 6: 64 x 64 texels.
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT16)}, {GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 10, PSMCT16, 6, 6)},
		{GIF_A_D_REG_PRIM, PrimReg(GS_TRIANGLELIST, true, false)}});
	auto stq = [&](int x, int y) {
		const float s = static_cast<float>(x) / 64.0f, t = static_cast<float>(y) / 64.0f;
		WriteRegs({{GIF_A_D_REG_ST, std::bit_cast<uint32_t>(s) | (static_cast<uint64_t>(std::bit_cast<uint32_t>(t)) << 32)},
			{GIF_A_D_REG_RGBAQ, 0x80808080u | (uint64_t{0x3F800000} << 32)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(x * 16), static_cast<uint32_t>(y * 16), 0)}});
	};
	stq(0, 0);
	stq(32, 0);
	stq(0, 16);
	stq(32, 0);
	stq(0, 16);
	stq(32, 16);
	GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 640, 448);
	FlushWith([&] {
		gs->m_shuffle_kind = 8;
		gs->ConvertShuffleQuadsSTQ(rt, nullptr);
		ASSERT_EQ(gs->m_vertex_queue->tail, 4u);
		const uint16_t* idx = gs->m_index_buffer->buffer;
		EXPECT_EQ(std::vector<uint16_t>(idx, idx + gs->m_index_buffer->tail), (std::vector<uint16_t>{0, 1, 2, 1, 2, 3}));
		const GSVertex* v = gs->m_vertex_queue->buffer;
		EXPECT_EQ(WrittenX(), (std::vector<int>{0, 32, 0, 32}));
		EXPECT_EQ(v[3].Y, 16 * 16);
		EXPECT_FLOAT_EQ(v[1].S, 0.5f);
		EXPECT_FLOAT_EQ(v[3].T, 0.25f);
		EXPECT_FLOAT_EQ(v[3].Q, 1.0f);
	});
}
} // namespace quad_conversion_tests

namespace quad_conversion_tests
{
TEST_F(GSRendererHWQuadConversionTest, AShuffleOfAnotherBufferHalvesByTheSourceWidth)
{
	struct Case
	{
		const char* name;
		int32_t kind;
		uint32_t src_tbw;
		GSRect want_rect;
		GSRect want_texels;
	};
	const Case cases[] = {
		// The texture as wide as the frame: 32-bit rows are half as many.
		{"same width", 2, 10, {0, 0, 64, 16}, {0, 0, 64, 16}},
		// The source laid out at another width: 32-bit pixels are half as many per row.
		{"other width", 2, 5, {0, 0, 32, 32}, {0, 0, 32, 32}},
		// Kind 9 covers the whole target from the whole source.
		{"kind 9", 9, 10, {0, 0, 640, 448}, {0, 0, 256, 128}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		QueueShuffleSprites({{0, 64}}, 0, 32);
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 640, 448);
		GSTextureCache::Source src;
		src.m_TEX0.TBP0 = 0x1000;
		src.m_TEX0.TBW = c.src_tbw;
		src.m_unscaled_size = GSSize{256, 128};
		FlushWith([&] {
			gs->m_shuffle_kind = c.kind;
			gs->ConvertShuffleSpritesUV(rt, &src);
			EXPECT_EQ(gs->m_draw_rect, c.want_rect);
			const GSVertex* v = gs->m_vertex_queue->buffer;
			EXPECT_EQ(v[1].X / 16, c.want_rect.right);
			EXPECT_EQ(v[1].Y / 16, c.want_rect.bottom);
			EXPECT_EQ(v[1].U / 16, c.want_texels.right);
			EXPECT_EQ(v[1].V / 16, c.want_texels.bottom);
		});
	}
}
} // namespace quad_conversion_tests
