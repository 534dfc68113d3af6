// Single runs of the plain scanline function and the solid rectangle fill, for the cases a whole
// draw does not single out.
#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"

#include "tests/core/GS/GSReference.h"
#include "tests/core/GS/Renderers/SW/SWTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using isa_native::GSDrawScanline;
using isa_native::GSRasterizerData;

namespace
{
	// Fixture for single runs. It owns the GS memory, the target description and the global data
	// that a run reads through `local`. A test changes `target` first, then calls Init, fills the
	// buffers and draws.
	class PlainScanline : public testing::Test
	{
	protected:
		void Init(GSScanlineSelector sel, uint32_t fbmsk = 0, bool zmsk = false)
		{
			SWTest::InitGlobal(data->global, mem, target, fbmsk, zmsk);
			// The pixel formats come from the target by way of InitGlobal, so they are copied into
			// the caller's selector before it replaces the global one. That is why a test sets
			// target.fpsm or target.zpsm before Init and not in its selector.
			sel.fpsm = data->global.sel.fpsm;
			sel.zpsm = data->global.sel.zpsm;
			data->global.sel = sel;
			// A pointer and not a copy: tests may change data->global after Init and the next draw
			// sees it.
			local.gd = &data->global;
		}

		// Runs the set-up for a flat primitive whose colour is that of `v`, then one run.
		void Draw(int pixels, int left, int top, const GSVertexSW& v)
		{
			// Three equal vertices leave no slope across the primitive, so every pixel of the run
			// gets the values of `v`.
			const GSVertexSW vertices[3] = {v, v, v};
			const uint16_t index[3] = {0, 1, 2};
			GSCallSetupPrim(&GSDrawScanline::PlainSetupPrim, vertices, index, GSVertexSW{}, local);
			GSCallDrawScanline(&GSDrawScanline::PlainDrawScanline, pixels, left, top, v, local);
		}

		// The base pointer counts pages and the reference functions take blocks, 32 to a page.
		uint32_t Frame(int x, int y) const { return Read(target.fpsm, x, y, target.fbp * 32); }
		uint32_t Depth(int x, int y) const { return Read(target.zpsm, x, y, target.zbp * 32); }

		// Reads one pixel straight from memory at the address the reference code computes, so the
		// drawing code does not check itself. The address counts pixels, hence the scaling by 4 or
		// 2 bytes. Tests that need the top byte of a 24-bit pixel load it as a 32-bit format
		// instead.
		uint32_t Read(uint32_t psm, int x, int y, uint32_t bp) const
		{
			const uint32_t a = GSRef::UnitAddress(psm, x, y, bp, target.fbw);
			const uint8_t* p = mem.GetStorage();
			if (GSRef::LayoutOf(psm) == GSRef::Layout::C32)
			{
				uint32_t w;
				std::memcpy(&w, p + a * 4, 4);
				return w & GSRef::WordMask(psm);
			}
			uint16_t h;
			std::memcpy(&h, p + a * 2, 2);
			return h;
		}

		void FillFrame(uint32_t value)
		{
			// GSRef::Store works on a byte vector, so the whole memory is copied out, changed and
			// copied back. Only the first 64 x 32 pixels get the value.
			std::vector<uint8_t> m(mem.GetStorage(), mem.GetStorage() + GSRef::MEMORY_SIZE);
			// A 24-bit frame is filled as PSMCT32 so that the value's top byte reaches memory too,
			// and a test can see whether a draw keeps it.
			for (int y = 0; y < 32; y++)
				for (int x = 0; x < 64; x++)
					GSRef::Store(m, target.fpsm == PSMCT24 ? PSMCT32 : target.fpsm, x, y, target.fbp * 32, target.fbw, value);
			std::memcpy(mem.GetStorage(), m.data(), m.size());
		}

		void FillDepth(uint32_t value)
		{
			std::vector<uint8_t> m(mem.GetStorage(), mem.GetStorage() + GSRef::MEMORY_SIZE);
			for (int y = 0; y < 32; y++)
				for (int x = 0; x < 64; x++)
					GSRef::Store(m, target.zpsm == PSMZ24 ? PSMZ32 : target.zpsm, x, y, target.zbp * 32, target.fbw, value);
			std::memcpy(mem.GetStorage(), m.data(), m.size());
		}

		static GSScanlineSelector Flat()
		{
			GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimTriangle);
			sel.fwrite = 1;
			sel.colclamp = 1;
			return sel;
		}

		GSLocalMemory mem;
		SWTest::Target target;
		std::unique_ptr<GSRasterizerData> data = std::make_unique<GSRasterizerData>();
		GSScanlineLocalData local = {};
	};
} // namespace

TEST_F(PlainScanline, OnePixelRunTouchesOnlyItsPixel)
{
	Init(Flat());
	FillFrame(0x11111111);
	// Red is the lowest byte: 1, 2, 3, 4 is stored as 0x04030201.
	Draw(1, 6, 3, SWTest::Vertex(6, 3, 0, 1, 2, 3, 4));
	for (int x = 0; x < 16; x++)
		EXPECT_EQ(Frame(x, 3), x == 6 ? 0x04030201u : 0x11111111u) << x;
	EXPECT_EQ(Frame(6, 2), 0x11111111u);
}

TEST_F(PlainScanline, RunsCoverExactlyTheirPixels)
{
	Init(Flat());
	const struct
	{
		// The runs vary in how they meet groups of four pixels: {1, 2} lies inside one, {5, 3}
		// ends on a boundary, {8, 4} is exactly one, and {13, 9} covers 13 to 21 with a partial
		// group at both ends.
		int left, pixels;
	} runs[] = {{0, 1}, {1, 2}, {3, 1}, {5, 3}, {8, 4}, {13, 9}, {30, 17}};
	for (const auto& r : runs)
	{
		FillFrame(0);
		Draw(r.pixels, r.left, 5, SWTest::Vertex(0, 0, 0, 9, 9, 9, 9));
		for (int x = 0; x < 64; x++)
		{
			const bool inside = x >= r.left && x < r.left + r.pixels;
			EXPECT_EQ(Frame(x, 5), inside ? 0x09090909u : 0u) << r.left << "+" << r.pixels << " at " << x;
		}
	}
}

TEST_F(PlainScanline, EdgeFunctionDrawsOneGroupWithItsCoverage)
{
	GSScanlineSelector sel = Flat();
	sel.aa1 = 1;
	sel.edge = 1;
	Init(sel);
	FillFrame(0);
	GSVertexSW v = SWTest::Vertex(0, 0, 0, 100, 100, 100, 50);
	v.p.i[0] = 0x8000; // half coverage: 64 as alpha
	// Nine pixels are asked for but only 8 to 11 are expected, as the edge path draws a single
	// group of four. The vertex alpha of 50 gives way to the coverage, since blending is off.
	Draw(9, 8, 2, v);
	for (int x = 0; x < 20; x++)
		EXPECT_EQ(Frame(x, 2), (x >= 8 && x < 12) ? 0x40646464u : 0u) << x;
}

TEST_F(PlainScanline, CoverageReplacesOnlyAlpha128WhenBlending)
{
	GSScanlineSelector sel = Flat();
	sel.aa1 = 1;
	sel.edge = 1;
	sel.abe = 1;
	sel.aba = 0;
	sel.abb = 1;
	sel.abc = 0;
	sel.abd = 1;
	sel.rfb = 1;
	Init(sel);
	// With blending on, coverage takes over only at exactly 128. So 127 and 128 end in the same
	// pixel, red 200 * 127 / 128 = 198 with alpha 127, while 129 keeps its alpha and gives red
	// 201.
	for (int alpha : {127, 128, 129})
	{
		FillFrame(0);
		GSVertexSW v = SWTest::Vertex(0, 0, 0, 200, 100, 40, static_cast<float>(alpha));
		v.p.i[0] = 0xFFFF; // coverage 127
		Draw(1, 4, 1, v);
		// Blend with a black destination: colour x alpha / 128, alpha as written.
		const int a = (alpha == 128) ? 127 : alpha;
		const uint32_t expected = static_cast<uint32_t>(200 * a / 128) | static_cast<uint32_t>(100 * a / 128) << 8 |
								  static_cast<uint32_t>(40 * a / 128) << 16 | static_cast<uint32_t>(a) << 24;
		EXPECT_EQ(Frame(4, 1), expected) << alpha;
	}
}

TEST_F(PlainScanline, DepthOfTwoToThe31AndMoreSurvivesOnlyWithOverflowHandling)
{
	for (bool overflow : {false, true})
	{
		GSScanlineSelector sel = Flat();
		sel.zwrite = 1;
		sel.zoverflow = overflow;
		Init(sel);
		// The depth is above 2147483647, the largest signed 32-bit value, and its fraction must be
		// cut off, not rounded up. Without zoverflow the test asks only that the result differs.
		Draw(1, 1, 1, SWTest::Vertex(0, 0, 3000000000.7, 1, 1, 1, 1));
		if (overflow)
			EXPECT_EQ(Depth(1, 1), 3000000000u);
		else
			EXPECT_NE(Depth(1, 1), 3000000000u);
	}
}

TEST_F(PlainScanline, TwentyFourBitDepthIsClampedAndKeepsItsTopByte)
{
	target.zpsm = PSMZ24;
	GSScanlineSelector sel = Flat();
	sel.zwrite = 1;
	sel.ztest = 1;
	sel.ztst = 2;
	sel.zclamp = 1;
	Init(sel);
	// The stored top byte takes no part in the test and survives the write.
	FillDepth(0xAB000010);
	// 0x01000005 has to clamp to 0xFFFFFF. If it wrapped to 5 it would fail the greater-or-equal
	// test against 0x10, and if the stored 0xAB took part the test would fail as well. Either way
	// both checks below would notice.
	Draw(1, 2, 2, SWTest::Vertex(0, 0, static_cast<double>(0x01000005), 1, 1, 1, 1));
	std::vector<uint8_t> m(mem.GetStorage(), mem.GetStorage() + GSRef::MEMORY_SIZE);
	EXPECT_EQ(GSRef::Load(m, PSMZ32, 2, 2, target.zbp * 32, 1), 0xABFFFFFFu);
	EXPECT_EQ(Frame(2, 2), 0x01010101u);
}

TEST_F(PlainScanline, ThirtyTwoBitDepthComparesUnsigned)
{
	GSScanlineSelector sel = Flat();
	sel.zwrite = 1;
	sel.ztest = 1;
	sel.ztst = 3;
	sel.zoverflow = 1;
	Init(sel);
	FillDepth(0x10000000);
	// As a signed number 0x90000000 is negative and would lose against 0x10000000. The second draw
	// is smaller in either reading and must leave both depth and frame alone.
	Draw(1, 0, 0, SWTest::Vertex(0, 0, static_cast<double>(0x90000000u), 5, 5, 5, 5));
	EXPECT_EQ(Depth(0, 0), 0x90000000u);
	Draw(1, 1, 0, SWTest::Vertex(0, 0, static_cast<double>(0x0F000000u), 5, 5, 5, 5));
	EXPECT_EQ(Depth(1, 0), 0x10000000u);
	EXPECT_EQ(Frame(1, 0), 0u);
}

TEST_F(PlainScanline, NeverPassingAlphaTestWithFrameOnlyWritesNoDepth)
{
	GSScanlineSelector sel = Flat();
	sel.zwrite = 1;
	sel.atst = 0;
	sel.afail = 1;
	sel.ftest = 1;
	Init(sel);
	FillDepth(0x1234);
	// atst 0 fails every pixel and afail 1 still lets the frame be written, so the colour changes
	// while the depth stays at 0x1234.
	Draw(4, 0, 0, SWTest::Vertex(0, 0, 99.0, 7, 7, 7, 7));
	EXPECT_EQ(Depth(0, 0), 0x1234u);
	EXPECT_EQ(Frame(0, 0), 0x07070707u);
}

TEST_F(PlainScanline, TwentyFourBitFrameKeepsItsTopByteDespiteFba)
{
	target.fpsm = PSMCT24;
	GSScanlineSelector sel = Flat();
	sel.fba = 1;
	Init(sel);
	FillFrame(0x5A000000);
	Draw(2, 0, 0, SWTest::Vertex(0, 0, 0, 1, 2, 3, 4));
	std::vector<uint8_t> m(mem.GetStorage(), mem.GetStorage() + GSRef::MEMORY_SIZE);
	// Loaded as PSMCT32 to see the top byte: neither the source alpha 4 nor the bit that FBA would
	// set may replace 0x5A.
	EXPECT_EQ(GSRef::Load(m, PSMCT32, 1, 0, 0, 1), 0x5A030201u);
}

TEST_F(PlainScanline, SixteenBitPackingWithFba)
{
	target.fpsm = PSMCT16;
	GSScanlineSelector sel = Flat();
	Init(sel);
	Draw(1, 0, 0, SWTest::Vertex(0, 0, 0, 255, 0, 0, 0));
	EXPECT_EQ(Frame(0, 0), 0x001Fu);
	data->global.sel.fba = 1;
	// Green 255 becomes 31 << 5 = 0x3E0, blue 8 becomes 1 << 10 = 0x400, and FBA adds 0x8000
	// although the source alpha is 0, which makes 0x87E0.
	Draw(1, 1, 0, SWTest::Vertex(0, 0, 0, 0, 255, 8, 0));
	EXPECT_EQ(Frame(1, 0), 0x87E0u);
}

TEST_F(PlainScanline, ColourWrapsWithoutClampAndSaturatesWithIt)
{
	GSScanlineSelector sel = Flat();
	// These selectors give source x fixed factor + destination.
	sel.abe = 1;
	sel.aba = 0;
	sel.abb = 2;
	sel.abc = 2;
	sel.abd = 1;
	sel.rfb = 1;
	Init(sel);
	// 0x80 is a factor of one, stored here scaled by 128, so the source colour is added whole.
	for (int16_t& f : data->global.afix)
		f = 0x80 * 128;
	for (bool clamp : {false, true})
	{
		data->global.sel.colclamp = clamp;
		// Refilled on each pass, because the blend would otherwise add to the previous result.
		FillFrame(0x0000003C); // red 60 plus a source red of 200 is 260
		Draw(1, 0, 0, SWTest::Vertex(0, 0, 0, 200, 0, 0, 0x80));
		EXPECT_EQ(Frame(0, 0) & 0xFF, clamp ? 255u : 4u);
	}
}

TEST_F(PlainScanline, FogAndTextureHighlightAlpha)
{
	// Fog 0x7FFF of colour 200 towards fog colour 0 gives 199; alpha is not fogged.
	GSScanlineSelector sel = Flat();
	sel.fge = 1;
	Init(sel);
	GSVertexSW v = SWTest::Vertex(0, 0, 0, 200, 200, 200, 77);
	// The fourth texture component carries the fog factor. At 32767 of 32768 the colour 200 drops
	// just below itself and truncates to 199, 0xC7.
	v.t.f[3] = 32767.0f;
	Draw(1, 0, 0, v);
	EXPECT_EQ(Frame(0, 0), 0x4DC7C7C7u);
	v.t.f[3] = 0.0f;
	// At fog factor 0 the pixel takes the fog colour. `frb` supplies only red and blue, so green
	// stays 0 in the expected 0x4D0A000A.
	for (int16_t& c : data->global.frb)
		c = 10;
	Draw(1, 1, 0, v);
	EXPECT_EQ(Frame(1, 0), 0x4D0A000Au);

	// Highlight with texture alpha: 200 + 100 saturates at 255.
	alignas(32) static uint32_t texel[8 * 8];
	// All texels are equal, so the result does not depend on which one is sampled. Their alpha is
	// 0x64, 100.
	for (uint32_t& t : texel)
		t = 0x64808080;
	sel = Flat();
	sel.tfx = 2;
	sel.tcc = 1;
	sel.fst = 1;
	sel.wms = sel.wmt = 1;
	Init(sel);
	data->global.tex[0] = texel;
	for (int i = 0; i < 8; i++)
		data->global.t.max[i] = 7;
	GSVertexSW tv = SWTest::Vertex(0, 0, 0, 128, 128, 128, 200);
	Draw(1, 2, 0, tv);
	EXPECT_EQ(Frame(2, 0) >> 24, 255u);
}

TEST_F(PlainScanline, DitherRowFollowsTheLine)
{
	target.fpsm = PSMCT16;
	GSScanlineSelector sel = Flat();
	sel.dthe = 1;
	Init(sel);
	alignas(16) static int16_t rows[4][16];
	for (int y = 0; y < 4; y++)
		for (int i = 0; i < 16; i++)
			rows[y][i] = (i < 8 || (i & 1) == 0) ? static_cast<int16_t>(8 * y) : 0;
	data->global.dimx = &rows[0][0];
	for (int y = 0; y < 8; y++)
		Draw(1, 0, y, SWTest::Vertex(0, 0, 0, 16, 16, 16, 0));
	for (int y = 0; y < 8; y++)
	{
		const uint32_t c = (16 + 8 * (y & 3)) >> 3;
		EXPECT_EQ(Frame(0, y), c | c << 5 | c << 10) << y;
	}
}

TEST_F(PlainScanline, NotestWritesWholeGroups)
{
	GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimSprite);
	sel.fwrite = 1;
	sel.iip = 0;
	sel.notest = 1;
	sel.abe = 1; // not a solid rectangle; the scanline path with notest
	// With both operands the same, the blend adds nothing and the source colour comes out
	// unchanged.
	sel.aba = 0;
	sel.abb = 0;
	sel.abc = 0;
	sel.abd = 0;
	Init(sel);
	FillFrame(0);
	const GSVertexSW v = SWTest::SpriteVertex(0, 0, 0, 3, 4, 5, 6);
	const GSVertexSW vertices[2] = {v, v};
	const uint16_t index[2] = {0, 1};
	GSCallSetupPrim(&GSDrawScanline::PlainSetupPrim, vertices, index, GSVertexSW{}, local);
	// Start and length are multiples of the group size, so whole groups end exactly at pixel 15. A
	// sprite is set up from two vertices, which is why Draw is not used.
	GSCallDrawScanline(&GSDrawScanline::PlainDrawScanline, 8, 8, 4, v, local);
	for (int x = 0; x < 24; x++)
		EXPECT_EQ(Frame(x, 4), (x >= 8 && x < 16) ? 0x06050403u : 0u) << x;
}

// --- Solid rectangle fill --------------------------------------------------------------------------

namespace
{
	// Fixture for FillSolidRect, which is called directly with no primitive set-up before it.
	// Unlike the scanline fixture it keeps the selector that InitGlobal makes and changes only the
	// primitive type.
	class SolidFill : public testing::Test
	{
	protected:
		void Init(uint32_t fbmsk, bool zmsk)
		{
			SWTest::InitGlobal(data->global, mem, target, fbmsk, zmsk);
			data->global.sel.prim = GSScanlinePrimSprite;
			local.gd = &data->global;
		}

		struct Color
		{
			float r, g, b, a;
		};

		void Fill(const GSRect& r, uint32_t z, Color c)
		{
			GSDrawScanline::FillSolidRect(r, SWTest::SpriteVertex(0, 0, z, c.r, c.g, c.b, c.a), local);
		}

		// A copy of the memory at this moment, so it must be taken again after each fill.
		std::vector<uint8_t> Snapshot() const
		{
			return std::vector<uint8_t>(mem.GetStorage(), mem.GetStorage() + GSRef::MEMORY_SIZE);
		}

		// Every pixel of the buffer's first 64 x 32: inside r the value, elsewhere the fill value.
		void ExpectRect(const std::vector<uint8_t>& m, uint32_t psm, uint32_t bp, const GSRect& r, uint32_t inside, uint32_t outside)
		{
			for (int y = 0; y < 32; y++)
			{
				for (int x = 0; x < 64; x++)
				{
					// Right and bottom are exclusive, so an empty rectangle means every pixel must
					// hold the outside value.
					const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
					ASSERT_EQ(GSRef::Load(m, psm, x, y, bp, 1), in ? inside : outside) << x << "," << y;
				}
			}
		}

		void Prefill(uint32_t psm, uint32_t bp, uint32_t value)
		{
			std::vector<uint8_t> m = Snapshot();
			for (int y = 0; y < 32; y++)
				for (int x = 0; x < 64; x++)
					GSRef::Store(m, psm, x, y, bp, 1, value);
			std::memcpy(mem.GetStorage(), m.data(), m.size());
		}

		GSLocalMemory mem;
		SWTest::Target target;
		std::unique_ptr<GSRasterizerData> data = std::make_unique<GSRasterizerData>();
		GSScanlineLocalData local = {};
	};
} // namespace

TEST_F(SolidFill, RectanglesWithAndWithoutWholeBlocks)
{
	Init(0, false);
	// In turn: no whole 8 x 8 block, exactly two blocks, whole blocks with ragged borders on all
	// sides, a single pixel, and a rectangle of zero width that must write nothing.
	const GSRect rects[] = {{1, 1, 8, 8}, {0, 0, 16, 8}, {3, 2, 45, 29}, {8, 8, 9, 9}, {5, 5, 5, 9}};
	for (const GSRect& r : rects)
	{
		Prefill(PSMCT32, 0, 0xEEEEEEEE);
		Prefill(PSMZ32, target.zbp * 32, 0xDDDDDDDD);
		Fill(r, 0x12345678, {10, 20, 30, 40});
		const std::vector<uint8_t> m = Snapshot();
		SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom);
		ExpectRect(m, PSMCT32, 0, r, 0x281E140Au, 0xEEEEEEEEu);
		ExpectRect(m, PSMZ32, target.zbp * 32, r, 0x12345678u, 0xDDDDDDDDu);
	}

	// Two whole blocks are exactly the 512 bytes the rectangle owns.
	std::memset(mem.GetStorage(), 0, GSRef::MEMORY_SIZE);
	// Each colour byte is 1 and the depth is 0, so only frame bytes count as changed: 16 x 8
	// pixels x 4 bytes = 512.
	Fill({0, 0, 16, 8}, 0, {1, 1, 1, 1});
	const std::vector<uint8_t> m = Snapshot();
	size_t changed = 0;
	for (size_t i = 0; i < 64 * 1024; i++)
		changed += m[i] != 0;
	EXPECT_EQ(changed, 512u);
}

TEST_F(SolidFill, MasksAndFormats)
{
	// 16-bit depth with a mask whose low half is clear: unmasked.
	target.fpsm = PSMCT16;
	target.zpsm = PSMZ16;
	Init(0x000000FFu, false);
	data->global.sel.fba = 1;
	for (uint32_t& z : data->global.zm)
		z = 0xFFFF0000u;
	Prefill(PSMCT16, 0, 0xFFFF);
	Prefill(PSMZ16, target.zbp * 32, 0xAAAA);
	const GSRect r = {2, 3, 40, 20};
	// A 16-bit depth keeps the low half of the value: 0x00051234 is stored as 0x1234, not clamped
	// to 0xFFFF.
	Fill(r, 0x00051234, {255, 8, 0, 0});
	std::vector<uint8_t> m = Snapshot();
	ExpectRect(m, PSMZ16, target.zbp * 32, r, 0x1234u, 0xAAAAu);
	// Red is masked (FBMSK 0xFF keeps it), green 8 becomes 1, FBA sets the alpha bit.
	ExpectRect(m, PSMCT16, 0, r, 0x801Fu | (1u << 5), 0xFFFFu);

	// All masks set: nothing is written.
	target = {};
	Init(0xFFFFFFFFu, true);
	Prefill(PSMCT32, 0, 0x01020304);
	Fill({0, 0, 64, 32}, 5, {1, 2, 3, 4});
	// The empty rectangle makes the check expect the old value everywhere.
	ExpectRect(Snapshot(), PSMCT32, 0, {0, 0, 0, 0}, 0, 0x01020304u);

	// A 24-bit frame keeps every pixel's top byte.
	target = {};
	target.fpsm = PSMCT24;
	Init(0, true);
	Prefill(PSMCT32, 0, 0x7F000000);
	// 24 x 16 is made of whole blocks only, so filling by blocks must respect the top byte as
	// well. The source alpha 4 is dropped.
	Fill({0, 0, 24, 16}, 0, {1, 2, 3, 4});
	ExpectRect(Snapshot(), PSMCT32, 0, {0, 0, 24, 16}, 0x7F030201u, 0x7F000000u);
}
