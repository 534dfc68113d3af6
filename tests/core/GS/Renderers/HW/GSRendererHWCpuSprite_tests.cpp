// Small sprites drawn on the CPU into local memory: which draws qualify, the pixels written (texture
// functions, blending in signed 16-bit lanes, colour clamp, frame mask), and the page rectangle.

#include "HWEarlyDrawTest.h"

#include <vector>

namespace
{
// These tests run steps of a draw by hand: registers and vertices are queued first, then a
// callback given to FlushWith calls SetDrawRectFromTrace before CanDrawSpriteOnCpu or
// DrawSpriteOnCpu, so that both work on the rectangle of the queued vertices.
class GSRendererHWCpuSpriteTest : public HWEarlyDrawTest
{
protected:
	// One vertex with its own colour, position in pixels and texel coordinates.
	struct CpuVertex
	{
		int x, y;
		uint32_t rgba;
		// Depth and texel coordinates default to zero, so a row without a texture can be written
		// as {x, y, colour}.
		uint32_t z = 0;
		float u = 0.0f, v = 0.0f;
	};
	// Positions and UV are fixed point with 4 fraction bits, hence the factor 16: x = 6 is sent as
	// 96. XYZ2 comes last because writing it is what queues a vertex, with the colour and UV set
	// at that moment. The constant in the upper half of RGBAQ is Q = 1.0f. Coordinates must not be
	// negative, as they are cast to unsigned.
	void SendVertices(std::initializer_list<CpuVertex> vertices)
	{
		for (const CpuVertex& c : vertices)
		{
			WriteRegs({{GIF_A_D_REG_RGBAQ, c.rgba | (uint64_t{0x3F800000} << 32)},
				{GIF_A_D_REG_UV, static_cast<uint64_t>(c.u * 16.0f) | (static_cast<uint64_t>(c.v * 16.0f) << 16)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(c.x * 16), static_cast<uint32_t>(c.y * 16), c.z)}});
		}
	}

	static constexpr uint32_t TEX_BP = 0x2000; // block of the texture (page 256)

	// Writes straight into GS local memory, in 32-bit format only. Note the order: callers pass
	// block and buffer width first, while the format table's function takes them last.
	void WritePixel(uint32_t bp, uint32_t bw, int x, int y, uint32_t c)
	{
		GSLocalMemory::s_psmInfo[PSMCT32].writePixel(gs->m_mem, x, y, c, bp, bw);
	}
	uint32_t ReadPixel(uint32_t bp, uint32_t bw, int x, int y)
	{
		return GSLocalMemory::s_psmInfo[PSMCT32].readPixel(gs->m_mem, x, y, bp, bw);
	}
	// Fills from block 0 with a buffer width of 1, which is 64 pixels. A `w` above 64 would run
	// into the next page, which is also where lower rows of the frame are stored.
	void FillFrame(int w, int h, uint32_t c)
	{
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++)
				WritePixel(0, 1, x, y, c);
	}

	// The pixel (0, 0) of a 2 x 2 sprite at the origin of a 64-pixel-wide frame, drawn on the CPU.
	uint32_t DrawOnePixel()
	{
		uint32_t out = 0;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			// Eligibility isn't asked here, so callers must queue a draw that qualifies: an even
			// origin, a 2 x 2 size and a texture, if there is one, of exactly that size.
			gs->DrawSpriteOnCpu();
			// The pixel is read inside the callback, straight after the draw, so nothing that the
			// flush does later can change the result.
			out = ReadPixel(0, 1, 0, 0);
		});
		return out;
	}
};

// A row is either a draw that qualifies or one that differs from such a draw in a way that rules
// it out, so a failure points at the condition concerned.
TEST_F(GSRendererHWCpuSpriteTest, EligibilityOfDraws)
{
	struct Case
	{
		const char* name;
		uint64_t prim;
		std::vector<CpuVertex> vertices;
		uint64_t test = 0;
		bool zmsk = true;
		uint32_t fpsm = PSMCT32;
		uint32_t tw = 4, th = 4;
		// No default here, and it is the last member, so a row has to spell out all the fields
		// before it.
		bool want;
	};
	const uint32_t grey = Rgba(0x40, 0x40, 0x40, 0x80);
	// Texture sizes are given as powers of two: 4, 4 is 16 x 16 and 5, 5 is 32 x 32. A textured
	// draw qualifies only when the sprite, the texels read and the texture agree: 16 pixels from
	// texels 0 to 16 of a 16-texel texture pass, while the same texture over 32 pixels, a 32-texel
	// texture or a start at texel 8 doesn't. Bit 3 of PRIM turns on Gouraud shading, with which a
	// strip still passes if its vertex colours are equal.
	const Case cases[] = {
		{"64 x 64 sprite at the origin", PrimReg(GS_SPRITE), {{0, 0, grey}, {64, 64, grey}}, 0, true, PSMCT32, 4, 4,
			true},
		{"odd left edge", PrimReg(GS_SPRITE), {{1, 0, grey}, {65, 64, grey}}, 0, true, PSMCT32, 4, 4, false},
		{"66 pixels wide", PrimReg(GS_SPRITE), {{0, 0, grey}, {66, 64, grey}}, 0, true, PSMCT32, 4, 4, false},
		{"two sprites", PrimReg(GS_SPRITE), {{0, 0, grey}, {8, 8, grey}, {8, 0, grey}, {16, 8, grey}}, 0, true,
			PSMCT32, 4, 4, false},
		{"Gouraud strip with unequal colours", PrimReg(GS_TRIANGLESTRIP) | (1u << 3),
			{{0, 0, grey}, {16, 0, Rgba(1, 2, 3, 4)}, {0, 16, grey}, {16, 16, grey}}, 0, true, PSMCT32, 4, 4, false},
		{"Gouraud strip with equal colours and depth", PrimReg(GS_TRIANGLESTRIP) | (1u << 3),
			{{0, 0, grey}, {16, 0, grey}, {0, 16, grey}, {16, 16, grey}}, 0, true, PSMCT32, 4, 4, true},
		{"strip with unequal depth", PrimReg(GS_TRIANGLESTRIP),
			{{0, 0, grey, 1}, {16, 0, grey, 2}, {0, 16, grey, 1}, {16, 16, grey, 1}}, 0, true, PSMCT32, 4, 4, false},
		{"depth always written", PrimReg(GS_SPRITE), {{0, 0, grey}, {16, 16, grey}}, TestReg(false, 0, 0, 0, true, 1),
			false, PSMCT32, 4, 4, false},
		{"depth always, write masked", PrimReg(GS_SPRITE), {{0, 0, grey}, {16, 16, grey}},
			TestReg(false, 0, 0, 0, true, 1), true, PSMCT32, 4, 4, true},
		{"depth tested GEQUAL", PrimReg(GS_SPRITE), {{0, 0, grey}, {16, 16, grey}}, TestReg(false, 0, 0, 0, true, 2),
			true, PSMCT32, 4, 4, false},
		{"16-bit frame", PrimReg(GS_SPRITE), {{0, 0, grey}, {16, 16, grey}}, 0, true, PSMCT16, 4, 4, false},
		{"16 x 16 texture copied 1:1", PrimReg(GS_SPRITE, true, true), {{0, 0, grey, 0, 0, 0}, {16, 16, grey, 0, 16, 16}},
			0, true, PSMCT32, 4, 4, true},
		{"16 x 16 texture scaled to 32 x 32", PrimReg(GS_SPRITE, true, true),
			{{0, 0, grey, 0, 0, 0}, {32, 32, grey, 0, 16, 16}}, 0, true, PSMCT32, 4, 4, false},
		{"texture larger than the part read", PrimReg(GS_SPRITE, true, true),
			{{0, 0, grey, 0, 0, 0}, {16, 16, grey, 0, 16, 16}}, 0, true, PSMCT32, 5, 5, false},
		{"texture read from texel 8", PrimReg(GS_SPRITE, true, true), {{0, 0, grey, 0, 8, 0}, {16, 16, grey, 0, 24, 16}},
			0, true, PSMCT32, 4, 4, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// The frame is 2 units, 128 pixels, wide, so the 66-pixel sprite is turned down for its
		// own width and not for leaving the buffer.
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 2, c.fpsm)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, c.zmsk)},
			{GIF_A_D_REG_TEST_1, c.test}, {GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, c.tw, c.th)},
			{GIF_A_D_REG_PRIM, c.prim}});
		// The vertices go out one by one because a vector can't be passed as an initializer_list;
		// the GS sees the same sequence either way.
		for (const CpuVertex& v : c.vertices)
			SendVertices({v});
		// Starts as the wrong answer, so the case fails if the callback never runs.
		bool result = !c.want;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			result = gs->CanDrawSpriteOnCpu();
		});
		EXPECT_EQ(result, c.want);
	}
}

// Covers how texel and vertex colour combine, with blending off so that the written pixel is the
// result of the texture function itself.
TEST_F(GSRendererHWCpuSpriteTest, TextureFunctionsAndVertexColour)
{
	struct Case
	{
		const char* name;
		uint32_t texel;
		uint32_t colour;
		uint32_t tfx;
		bool tcc;
		uint32_t want;
	};
	// Modulate is texel * colour >> 7, so 128 stands for one. With colour 255, red is 100 * 255 >>
	// 7 = 199, and green is 200 * 255 >> 7 = 398, which saturates to 255. Function 1 is decal,
	// which ignores the vertex colour.
	const Case cases[] = {
		{"modulate by 128 copies the texel", Rgba(100, 200, 7, 0x33), Rgba(128, 128, 128, 128), 0, true,
			Rgba(100, 200, 7, 0x33)},
		{"modulate by 255 doubles and saturates", Rgba(100, 200, 0, 255), Rgba(255, 255, 255, 255), 0, true,
			Rgba(199, 255, 0, 255)},
		{"decal takes the texel", Rgba(100, 200, 7, 0x33), Rgba(1, 2, 3, 4), 1, true, Rgba(100, 200, 7, 0x33)},
		{"without TCC alpha is the vertex's", Rgba(100, 200, 7, 0x33), Rgba(128, 128, 128, 0x44), 0, false,
			Rgba(100, 200, 7, 0x44)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// The four texels are equal, so the expected value doesn't depend on which of them pixel
		// (0, 0) reads.
		for (int y = 0; y < 2; y++)
			for (int x = 0; x < 2; x++)
				WritePixel(TEX_BP, 1, x, y, c.texel);
		// The texture function sits at bit 35 of TEX0. Size exponents of 1, 1 make a 2 x 2
		// texture, matching the sprite one to one.
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 1, 1, c.tcc) | (uint64_t{c.tfx} << 35)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendVertices({{0, 0, c.colour, 0, 0, 0}, {2, 2, c.colour, 0, 2, 2}});
		EXPECT_EQ(DrawOnePixel(), c.want);
	}
}

TEST_F(GSRendererHWCpuSpriteTest, BlendingClampAndFrameMask)
{
	struct Case
	{
		const char* name;
		// AlphaReg takes A, B, C, D and FIX of (A - B) * C >> 7 + D. For A, B and D, 0 is the
		// source, 1 the frame and 2 zero; for C, 0 is source alpha, 1 frame alpha and 2 FIX.
		uint64_t alpha;
		bool abe;
		bool colclamp;
		uint32_t fbmsk;
		uint32_t source;
		uint32_t dest;
		uint32_t want;
	};
	// Blending changes the colour channels only: the first row writes the source's alpha 64 over
	// 9. The over-limit rows give 200 * 128 >> 7 + 100 = 300, stored as 255 with the clamp and as
	// 300 & 0xFF = 44 without. Set bits of the frame mask keep the old bits: under 0x0000F00F red
	// keeps its low four bits and green its high four, so 0xFF over 0 leaves 0xF0 and 0x0F.
	const Case cases[] = {
		// (Cs - Cd) * As >> 7 + Cd with As = 64: halfway between.
		{"blend towards the source", AlphaReg(0, 1, 0, 1), true, true, 0, Rgba(200, 0, 100, 64), Rgba(100, 100, 100, 9),
			Rgba(150, 50, 100, 64)},
		// 255 * 255 keeps its low 16 bits (-511), shifted arithmetically to -4: clamped to 0, or
		// wrapped to 0xFC without the clamp.
		{"16-bit product wraps, clamped", AlphaReg(0, 2, 2, 2, 255), true, true, 0, Rgba(255, 1, 0, 7), 0,
			Rgba(0, 1, 0, 7)},
		{"16-bit product wraps, not clamped", AlphaReg(0, 2, 2, 2, 255), true, false, 0, Rgba(255, 1, 0, 7), 0,
			Rgba(0xFC, 1, 0, 7)},
		{"colour over the limit, clamped", AlphaReg(0, 2, 2, 1, 128), true, true, 0, Rgba(200, 0, 0, 0),
			Rgba(100, 0, 0, 0), Rgba(255, 0, 0, 0)},
		{"colour over the limit, wrapped", AlphaReg(0, 2, 2, 1, 128), true, false, 0, Rgba(200, 0, 0, 0),
			Rgba(100, 0, 0, 0), Rgba(44, 0, 0, 0)},
		{"frame mask keeps the alpha bytes", AlphaReg(0, 1, 0, 1), false, true, 0xFF000000u, Rgba(10, 20, 30, 40),
			Rgba(1, 2, 3, 0x77), Rgba(10, 20, 30, 0x77)},
		{"frame mask keeps single bits", AlphaReg(0, 1, 0, 1), false, true, 0x0000F00Fu, Rgba(0xFF, 0xFF, 0, 0),
			Rgba(0, 0, 0xAB, 0xCD), Rgba(0xF0, 0x0F, 0, 0)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// The frame has to be filled before the draw, since both the blend and the frame mask read
		// the old pixel.
		FillFrame(2, 2, c.dest);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32, c.fbmsk)},
			{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)}, {GIF_A_D_REG_ALPHA_1, c.alpha},
			{GIF_A_D_REG_COLCLAMP, c.colclamp ? 1u : 0u}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, false, false, c.abe)}});
		SendVertices({{0, 0, c.source}, {2, 2, c.source}});
		EXPECT_EQ(DrawOnePixel(), c.want);
	}
}

// Checks placement: a margin of 2 pixels around the sprite shows any write outside it, and
// distinct texels show a shifted or swapped copy.
TEST_F(GSRendererHWCpuSpriteTest, DrawsTheWholeRectangleAndNothingBeside)
{
	// A 4 x 2 sprite at (2, 2) over a frame of 0x11111111, from a texture of distinct texels.
	for (int y = 0; y < 2; y++)
		for (int x = 0; x < 4; x++)
			WritePixel(TEX_BP, 1, x, y, 0x01000000u * static_cast<uint32_t>(x + 1) + static_cast<uint32_t>(y));
	FillFrame(8, 6, 0x11111111u);
	// Decal with a 4 x 2 texture passes the texels through unchanged. Texel (3, 1) is 0x04000001
	// and must arrive at pixel (5, 3).
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
		{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 2, 1) | (uint64_t{1} << 35)},
		{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
	const uint32_t white = Rgba(128, 128, 128, 128);
	SendVertices({{2, 2, white, 0, 0, 0}, {6, 4, white, 0, 4, 2}});
	FlushWith([&] {
		gs->SetDrawRectFromTrace();
		// A failed ASSERT leaves only the callback, not the test, so the draw is skipped and the
		// pixel loop below still runs and reports the untouched frame.
		ASSERT_TRUE(gs->CanDrawSpriteOnCpu());
		gs->DrawSpriteOnCpu();
	});
	for (int y = 0; y < 6; y++)
	{
		for (int x = 0; x < 8; x++)
		{
			// The sprite's right and bottom edges are exclusive: from (2, 2) to (6, 4) it covers x
			// 2 to 5 and y 2 to 3.
			const bool inside = x >= 2 && x < 6 && y >= 2 && y < 4;
			const uint32_t want = inside ? 0x01000000u * static_cast<uint32_t>(x - 1) + static_cast<uint32_t>(y - 2) :
										   0x11111111u;
			EXPECT_EQ(ReadPixel(0, 1, x, y), want) << x << "," << y;
		}
	}
}

// A CPU draw changes local memory behind the texture cache. A target over the same memory must be
// marked dirty, or its texture would go on showing the old pixels. The test asks only that
// something is marked, not which rectangle.
TEST_F(GSRendererHWCpuSpriteTest, DrawingInvalidatesTargetsOverTheArea)
{
	GSTextureCache::Target* t = MakeTarget(PSMCT32, 0, 1, 64, 64);
	// Without this a target that was dirty from the start would pass the final check.
	ASSERT_TRUE(t->m_dirty.empty());
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
		{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
	SendVertices({{8, 8, Rgba(1, 2, 3, 4)}, {16, 16, Rgba(1, 2, 3, 4)}});
	FlushWith([&] {
		gs->SetDrawRectFromTrace();
		gs->DrawSpriteOnCpu();
	});
	EXPECT_FALSE(t->m_dirty.empty());
}

// The function is static, so no renderer is set up. The first number is a width in pages and the
// last a page count: 10 wide and 30 pages of 64 x 32 give 640 pixels by 30 / 10 = 3 rows, which is
// 96 lines.
TEST(GSRendererHWCpuSpritePages, RectForPages)
{
	struct Case
	{
		uint32_t a, psm, b;
		GSRect want;
	};
	const Case cases[] = {
		{10, PSMCT32, 30, {0, 0, 640, 96}},
		{0, PSMCT32, 30, {0, 0, 0, 960}}, // no width: divided by one
		{2, PSMCT16, 5, {0, 0, 128, 128}}, // 64 x 64 pages; 5 / 2 rounds down
		{4, PSMT8, 8, {0, 0, 512, 128}}, // 128 x 64 pages
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.a << " " << c.psm << " " << c.b);
		EXPECT_EQ(GSRendererHW::GetRectForPages(c.a, c.psm, c.b), c.want);
	}
}
} // namespace
