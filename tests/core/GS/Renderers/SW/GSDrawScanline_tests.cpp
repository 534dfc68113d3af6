/*
 * Checks how a scanline selector key turns into functions and per-draw constants, without
 * rasterising a primitive. A test fills a GSScanlineSelector, stores it in the global data of a
 * GSRasterizerData, and then either lets SelectFunctions look up or generate code for it or calls
 * PlainSetupPrim and reads the local data it wrote. The generated code lives in one code area
 * shared by the process, so the tests of its layout count offsets from its start and depend on the
 * order in which functions are made. The last tests cover the key list file through which a user
 * marks single keys.
 */
#include "core/GS/Renderers/SW/GSCodeArea.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSPlainScanlineSwitch.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"

#include "tests/core/GS/Renderers/SW/SWTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

using isa_native::GSDrawScanline;
using isa_native::GSRasterizerData;

// --- Selector --------------------------------------------------------------------------------------

TEST(GSScanlineSelector, FieldsSitWhereTheKeyPutsThem)
{
	GSScanlineSelector sel;
	sel.lo = GSScanlineSelector::INITIAL_LOW;
	EXPECT_EQ(sel.fpsm, 3u);
	EXPECT_EQ(sel.zpsm, 3u);
	EXPECT_EQ(sel.atst, 1u);
	EXPECT_EQ(sel.tfx, 4u);
	EXPECT_EQ(sel.aba, 3u);
	EXPECT_EQ(sel.abd, 3u);
	EXPECT_EQ(sel.ababcd, 0xFFu);

	GSScanlineSelector s;
	s.key = 1ull << 31;
	EXPECT_EQ(s.aa1, 1u);
	// One key bit is read through two views: zwrite is the low bit of the wider field zb, just as
	// ftest further down is the upper bit of fb, which therefore reads 2.
	s.key = 1ull << 35;
	EXPECT_EQ(s.zwrite, 1u);
	EXPECT_EQ(s.zb, 1u);
	// prim spans both bits, so setting 47 and 48 together must give 3; a field shifted by one bit
	// would give 1 or 2.
	s.key = 1ull << 47 | 1ull << 48;
	EXPECT_EQ(s.prim, 3u);
	s.key = 1ull << 49;
	EXPECT_EQ(s.edge, 1u);
	s.key = 7ull << 50;
	EXPECT_EQ(s.tw, 7u);
	s.key = 1ull << 57;
	EXPECT_EQ(s.zequal, 1u);
	s.key = 1ull << 58;
	EXPECT_EQ(s.debugTrap, 1u);
	s.key = 1ull << 33;
	EXPECT_EQ(s.ftest, 1u);
	EXPECT_EQ(s.fb, 2u);
}

TEST(GSScanlineSelector, SetupAndEdgeKeys)
{
	GSScanlineSelector a = SWTest::BaseSelector(GSScanlinePrimTriangle);
	a.iip = 1;
	a.fwrite = 1;
	a.zwrite = 1;
	a.ztest = 1;
	// b starts as a copy, so the fields changed below are the sole differences: the full keys must
	// differ while the set-up keys stay equal, which lets many scanline functions share one set-up
	// function.
	GSScanlineSelector b = a;
	b.atst = 5;
	b.afail = 2;
	b.abe = 1;
	b.aba = 1;
	b.wms = 3;
	b.fpsm = 2;
	b.zpsm = 1;
	b.ltf = 1;
	EXPECT_NE(a.key, b.key);
	EXPECT_EQ(a.SetupKey(), b.SetupKey());

	b.fge = 1;
	EXPECT_NE(a.SetupKey(), b.SetupKey());
	// Starts again from a, so that notest alone must change the set-up key; with fge still set the
	// check would pass for the wrong reason.
	b = a;
	b.notest = 1;
	EXPECT_NE(a.SetupKey(), b.SetupKey());

	GSScanlineSelector e(a.EdgeKey());
	EXPECT_EQ(e.zwrite, 0u);
	EXPECT_EQ(e.edge, 1u);
	// The edge key is the scanline key with bit 35 (zwrite) cleared and bit 49 (edge) set. Masking
	// both out of each side shows that no other bit moved.
	EXPECT_EQ(e.key & ~((1ull << 35) | (1ull << 49)), a.key & ~((1ull << 35) | (1ull << 49)));
}

TEST(GSScanlineSelector, SolidRectangle)
{
	GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimSprite);
	sel.ztst = 1;
	sel.atst = 1;
	EXPECT_TRUE(sel.IsSolidRect());

	// Each entry breaks one condition of a solid rectangle. The lambdas capture nothing, so they
	// convert to plain function pointers.
	const struct
	{
		const char* name;
		void (*change)(GSScanlineSelector&);
	} breakers[] = {
		{"iip", [](GSScanlineSelector& s) { s.iip = 1; }},
		{"texture", [](GSScanlineSelector& s) { s.tfx = 0; }},
		{"abe", [](GSScanlineSelector& s) { s.abe = 1; }},
		{"ztst", [](GSScanlineSelector& s) { s.ztst = 2; }},
		{"atst", [](GSScanlineSelector& s) { s.atst = 2; }},
		{"date", [](GSScanlineSelector& s) { s.date = 1; }},
		{"fge", [](GSScanlineSelector& s) { s.fge = 1; }},
		{"triangle", [](GSScanlineSelector& s) { s.prim = 2; }},
	};
	for (const auto& b : breakers)
	{
		// A fresh copy per entry keeps the changes from piling up; otherwise the first breaker
		// would hide whether the later ones work.
		GSScanlineSelector s = sel;
		b.change(s);
		EXPECT_FALSE(s.IsSolidRect()) << b.name;
	}
}

TEST(GSScanlineSelector, TextForm)
{
	// The fields not set below must print as 0. In the expected text fb:1 comes from fwrite
	// without ftest, zb:3 from zwrite together with ztest, and "1021" is aba, abb, abc and abd
	// written as four digits.
	GSScanlineSelector sel;
	sel.fpsm = 2;
	sel.zpsm = 1;
	sel.ztst = 3;
	sel.ztest = 1;
	sel.atst = 6;
	sel.afail = 2;
	sel.iip = 1;
	sel.rfb = 1;
	sel.fwrite = 1;
	sel.zwrite = 1;
	sel.tfx = 4;
	sel.abe = 1;
	sel.aba = 1;
	sel.abb = 0;
	sel.abc = 2;
	sel.abd = 1;
	sel.colclamp = 1;
	sel.prim = 2;
	sel.tw = 5;
	EXPECT_EQ(GSDrawScanline::SelectorToString(sel),
		"fpsm:2 zpsm:1 ztst:3 ztest:1 atst:6 afail:2 iip:1 rfb:1 fb:1 zb:3 zw:1 tfx:4 tcc:0 fst:0 ltf:0 tlu:0 "
		"wms:0 wmt:0 mmin:0 lcm:0 tw:5 fba:0 cclamp:1 date:0 datm:0 prim:2 abe:1 1021 fge:0 dthe:0 notest:0 "
		"pabe:0 aa1:0 fwrite:1 ftest:0 zoverflow:0 zequal:0 zclamp:0 edge:0");
}

// --- Function maps ---------------------------------------------------------------------------------

namespace
{
	// Takes the place of the code generator behind the map. Its state is static because
	// CreateFunction is static too, so a test has to set both values before it uses them.
	struct FakeSource
	{
		static inline int made = 0;
		static inline bool full = false;

		static GSDrawScanlineFunction CreateFunction(uint64_t key)
		{
			// Returns before counting, so failed requests leave `made` unchanged and the final
			// count holds real creations alone.
			if (full)
				return nullptr;
			// Counting first makes the first pointer 0x1000 and the second 0x2000. With the count
			// raised afterwards the first would be null, which means "no function".
			made++;
			// A distinct "function" per creation, never called.
			return reinterpret_cast<GSDrawScanlineFunction>(static_cast<uintptr_t>(0x1000 * made));
		}
	};
} // namespace

TEST(GSFunctionMap, ResetForgetsEveryFunctionHandedOut)
{
	FakeSource::made = 0;
	FakeSource::full = false;
	GSCodeGeneratorFunctionMap<FakeSource, uint64_t, GSDrawScanlineFunction> map("test");
	const GSDrawScanlineFunction a = map[1];
	// The second lookup must come from the map: the same pointer, and a creation count that stays
	// at 1.
	EXPECT_EQ(map[1], a);
	EXPECT_EQ(FakeSource::made, 1);
	ASSERT_NE(map.GetActiveEntry(), nullptr);
	EXPECT_EQ(map.GetActiveEntry()->f, a);
	// Looking a function up does not touch the frame number, which stays at its all-ones start
	// value.
	EXPECT_EQ(map.GetActiveEntry()->frame, ~0ull);

	// The code area ran out: no function, and the caller resets.
	FakeSource::full = true;
	EXPECT_EQ(map[2], nullptr);
	// Asked twice, because a failed request must go on giving null and must not leave behind
	// something that passes for a function.
	EXPECT_EQ(map[2], nullptr);

	FakeSource::full = false;
	map.ResetGeneratedCode();
	EXPECT_EQ(map.GetActiveEntry(), nullptr);

	// Neither the entry nor the generated code of key 1 survives: the source makes it again.
	const GSDrawScanlineFunction b = map[1];
	EXPECT_NE(b, a); // made anew, not the function from before the reset
	EXPECT_NE(map[2], nullptr);
	// Three creations: key 1, key 1 again after the reset, and key 2. The two requests made while
	// the source was full add nothing.
	EXPECT_EQ(FakeSource::made, 3);
}

TEST(GSFunctionMap, StatisticsTableWithoutCountsHasOnlyItsHeader)
{
	GSDrawScanline ds;
	GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimSprite);
	auto data = std::make_unique<GSRasterizerData>();
	data->global.sel = sel;
	// Puts entries into the maps without drawing anything, so the table has functions it could
	// list but no counts for them.
	ASSERT_TRUE(ds.SelectFunctions(*data));

	// Capturing has to begin before the table is printed, since it goes to standard output;
	// GetCapturedStdout ends the capture and returns the text.
	testing::internal::CaptureStdout();
	ds.PrintStatistics();
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		"GS stats\n"
		"       key       | frames | prims |       runtime       |          pixels\n"
		"                 |        |  #/f  |   pct   ms/f  ns/px |    #/f   #/prim overdraw\n");
}

TEST(GSDrawScanline, SelectFunctionsFillsTheDrawsFunctions)
{
	// The only live object resets the code area: its functions are laid out from the area's start
	// in the order they are made, and the committed bytes tell what was made.
	GSDrawScanline ds;
	// Reserving does not commit: this gives the address where the next function will start, and
	// the first scanline function is indeed expected at offset 0 from it.
	uint8_t* const start = GSCodeArea::Reserve(1);
	ASSERT_NE(start, nullptr);
	const auto at = [start](auto f) { return reinterpret_cast<const uint8_t*>(f) - start; };
	// The size of the scanline function of `key` made at the start of the area: the generator emits
	// it past the committed end (nothing is committed) at the start's alignment, which decides the
	// padding inside the code.
	const auto size_at_start = [start](uint64_t key) {
		constexpr size_t max_size = GSDrawScanline::DrawScanlineMap::MAX_FUNCTION_SIZE;
		const size_t used = GSCodeArea::UsedBytes();
		// Rounds up to the next multiple of 4096, which keeps the address modulo 4096 the same as
		// at the start. With 5000 bytes used the offset is 8192; with 0 or 4096 used it stays as
		// it is.
		const size_t offset = (used + 4095) & ~size_t{4095};
		// The request counts from the committed end, so it has to cover the gap up to the rounded
		// offset as well as the largest function. A failure is reported as size 0, which the
		// callers check for.
		if (!GSCodeArea::Reserve(offset - used + max_size))
			return size_t{0};
		size_t size = 0;
		GSGeneratedDrawScanlineSource::Generate(key, start + offset, max_size, &size);
		return size;
	};
	auto data = std::make_unique<GSRasterizerData>();
	GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimTriangle);
	sel.fwrite = 1;
	sel.zwrite = 1;
	data->global.sel = sel;

	ASSERT_TRUE(ds.SelectFunctions(*data));
	// The scanline and set-up functions are generated code, made in that order and nothing else.
	EXPECT_NE(data->draw_scanline, nullptr);
	// The plain functions are not null either, so this comparison is what shows that generated
	// code was handed out.
	EXPECT_NE(data->draw_scanline, &GSDrawScanline::PlainDrawScanline);
	EXPECT_NE(data->setup_prim, nullptr);
	EXPECT_NE(data->setup_prim, &GSDrawScanline::PlainSetupPrim);
	// Without aa1 the draw has no edge function, and the pointer stays null.
	EXPECT_EQ(data->draw_edge, nullptr);
	EXPECT_EQ(at(data->draw_scanline), 0);
	// Nothing between the two: the set-up function follows the scanline function's code.
	const size_t scanline_size = size_at_start(sel.key);
	EXPECT_GT(scanline_size, 0u);
	EXPECT_EQ(at(data->setup_prim), static_cast<ptrdiff_t>(scanline_size));
	const size_t used = GSCodeArea::UsedBytes();
	// The set-up function was committed last, so it reaches from its own offset to the end of the
	// used bytes. The size is kept to compare with the one made after the reset.
	const ptrdiff_t setup_size = static_cast<ptrdiff_t>(used) - at(data->setup_prim);
	ASSERT_GT(setup_size, 0);
	const GSSetupPrimFunction setup = data->setup_prim;

	// The same selector again: the functions made before, no new code.
	const GSDrawScanlineFunction scanline = data->draw_scanline;
	ASSERT_TRUE(ds.SelectFunctions(*data));
	EXPECT_EQ(data->draw_scanline, scanline);
	EXPECT_EQ(data->setup_prim, setup);
	// An unchanged byte count shows that the lookup generated nothing, which equal pointers alone
	// would not prove.
	EXPECT_EQ(GSCodeArea::UsedBytes(), used);

	// Anti-aliased: a second scanline key for the edge function, the same set-up key.
	sel.aa1 = 1;
	data->global.sel = sel;
	ASSERT_TRUE(ds.SelectFunctions(*data));
	EXPECT_NE(data->draw_edge, nullptr);
	EXPECT_NE(data->draw_edge, &GSDrawScanline::PlainDrawScanline);
	EXPECT_NE(data->draw_edge, data->draw_scanline);
	// The new scanline function begins exactly where the committed code ended, and the edge
	// function is made after it.
	EXPECT_EQ(at(data->draw_scanline), static_cast<ptrdiff_t>(used));
	EXPECT_GT(at(data->draw_edge), at(data->draw_scanline));
	EXPECT_EQ(data->setup_prim, setup);

	// Fields outside the set-up key share the set-up function.
	sel.atst = 4;
	sel.abe = 1;
	data->global.sel = sel;
	ASSERT_TRUE(ds.SelectFunctions(*data));
	EXPECT_EQ(data->setup_prim, setup);
	// Measured before the reset, past the committed code, so the functions in use are not
	// overwritten. It predicts where the edge function must start once the area is filled anew.
	const size_t scanline_size_now = size_at_start(sel.key);
	EXPECT_GT(scanline_size_now, 0u);

	{
		SWTest::LogCapture log;
		ds.ResetGeneratedCode();
		EXPECT_NE(log.Text().find("GS Software JIT cache overflow, resetting."), std::string::npos);
	}
	EXPECT_EQ(GSCodeArea::UsedBytes(), 0u);
	// Every function is made anew from the start of the area: the scanline, the edge, then the
	// set-up function (the same size as before), and none from before the reset is handed out.
	ASSERT_TRUE(ds.SelectFunctions(*data));
	EXPECT_EQ(at(data->draw_scanline), 0);
	EXPECT_EQ(at(data->draw_edge), static_cast<ptrdiff_t>(scanline_size_now));
	EXPECT_GT(at(data->setup_prim), at(data->draw_edge));
	EXPECT_EQ(static_cast<ptrdiff_t>(GSCodeArea::UsedBytes()) - at(data->setup_prim), setup_size);
}

TEST(GSDrawScanline, PrepareLocalDataShiftsTheClampValuesOfAConstantLevel)
{
	auto data = std::make_unique<GSRasterizerData>();
	GSScanlineGlobalData& g = data->global;
	// The first four words are the clamp values; the nines are filler that must not turn up in the
	// result. Shifted right by the level 2 set below, 0x10 gives 4, 0x20 gives 8, 0x3FF gives 0xFF
	// and 0x1FF gives 0x7F.
	const uint16_t minmax[8] = {0x0010, 0x0020, 0x03FF, 0x01FF, 9, 9, 9, 9};
	std::memcpy(g.t.minmax, minmax, sizeof(minmax));
	g.sel.mmin = 1;
	g.sel.lcm = 1;
	g.lod.i[0] = 2;

	GSScanlineLocalData local = {};
	GSDrawScanline::PrepareLocalData(*data, local);
	EXPECT_EQ(local.gd, &g);
	// Each vector holds one clamp value in its lower four words and the next one in its upper
	// four, so every lane has to be checked against its half.
	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(local.temp.uv_minmax[0].u16[i], 0x0004);
		EXPECT_EQ(local.temp.uv_minmax[0].u16[4 + i], 0x0008);
		EXPECT_EQ(local.temp.uv_minmax[1].u16[i], 0x00FF);
		EXPECT_EQ(local.temp.uv_minmax[1].u16[4 + i], 0x007F);
	}

	// A shift of 16 or more clears them; without lcm nothing is prepared.
	g.lod.i[0] = 16;
	GSDrawScanline::PrepareLocalData(*data, local);
	EXPECT_EQ(local.temp.uv_minmax[1].u16[0], 0);
	g.sel.lcm = 0;
	// A marker that neither the clamp values nor their shifted forms contain: if it survives the
	// call, the vector was left alone.
	local.temp.uv_minmax[1].u16[0] = 77;
	GSDrawScanline::PrepareLocalData(*data, local);
	EXPECT_EQ(local.temp.uv_minmax[1].u16[0], 77);
}

// --- Plain set-up ----------------------------------------------------------------------------------

namespace
{
	// Fills everything in front of gd with a known byte, so that a test can tell written fields
	// from untouched ones. The pointer gd is left out and has to be set by the caller before the
	// set-up runs.
	void FillSentinel(GSScanlineLocalData& local)
	{
		std::memset(static_cast<void*>(&local), 0x5A, offsetof(GSScanlineLocalData, gd));
	}

	// True if none of the four 32-bit lanes was changed since FillSentinel; a single written lane
	// makes it false.
	bool IsSentinel(const GSScanlineLocalData::Vec& v)
	{
		for (uint32_t u : v.u)
			if (u != 0x5A5A5A5Au)
				return false;
		return true;
	}
} // namespace

TEST(GSDrawScanline, PlainSetupOfAGouraudTexturedFoggedTriangle)
{
	auto data = std::make_unique<GSRasterizerData>();
	GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimTriangle);
	sel.fwrite = 1;
	sel.zwrite = 1;
	sel.iip = 1;
	sel.tfx = 0;
	sel.fge = 1;
	data->global.sel = sel;

	GSScanlineLocalData local;
	FillSentinel(local);
	local.gd = &data->global;

	GSVertexSW dscan = {};
	dscan.p.f[0] = 1.0f;
	// The depth step is a double in the upper half of the position vector, beside the float x in
	// the lower half.
	dscan.p.d[1] = 1000.25;
	dscan.t.f[0] = 0.5f;
	dscan.t.f[1] = -0.25f;
	dscan.t.f[2] = 0.125f;
	dscan.t.f[3] = 64.0f; // fog
	dscan.c.f[0] = 128.0f;
	dscan.c.f[1] = -64.0f;
	dscan.c.f[2] = 32.5f;
	dscan.c.f[3] = 0.0f;
	// All-zero vertices are enough: with Gouraud shading the set-up takes its steps from dscan,
	// and the flat colour is checked below to stay unwritten.
	const GSVertexSW vertices[3] = {};
	const uint16_t index[3] = {0, 1, 2};
	GSCallSetupPrim(&GSDrawScanline::PlainSetupPrim, vertices, index, dscan, local);

	// d4 holds the step over four pixels, one vector's width: 4 x 1000.25 = 4001, and likewise 4 x
	// 0.5 = 2 for s.
	EXPECT_EQ(local.d4.z.d[0], 4001.0);
	EXPECT_EQ(local.d4.z.d[1], 4001.0);
	EXPECT_EQ(local.d4.stq.f[0], 2.0f);
	EXPECT_EQ(local.d4.stq.f[1], -1.0f);
	EXPECT_EQ(local.d4.stq.f[2], 0.5f);
	// Colour step as R, B, G, A words: 512, 130, -256 (0xFF00), 0.
	EXPECT_EQ(local.d4.c.u16[0], 512);
	EXPECT_EQ(local.d4.c.u16[1], 130);
	EXPECT_EQ(local.d4.c.u16[2], 0xFF00);
	EXPECT_EQ(local.d4.c.u16[3], 0);
	for (int w = 0; w < 8; w++)
		EXPECT_EQ(local.d4.f.u16[w], 256);

	for (int i = 0; i < 4; i++)
	{
		for (int j = 0; j < 4; j++)
		{
			// Row i serves a run whose first pixel sits in lane i, so lane j lies j - i pixels
			// from it. For i = 2 and j = 0 that is -2, giving a depth offset of -2000.5.
			const int offset = j - i;
			EXPECT_EQ(local.d[i].z.f[j], static_cast<float>(1000.25 * offset));
			EXPECT_EQ(local.d[i].s.f[j], 0.5f * offset);
			EXPECT_EQ(local.d[i].t.f[j], -0.25f * offset);
			EXPECT_EQ(local.d[i].q.f[j], 0.125f * offset);
			EXPECT_EQ(local.d[i].rb.i16[2 * j], 128 * offset);
			// The words are cut toward zero, not rounded down: 32.5 x 3 = 97.5 becomes 97, and
			// -32.5 becomes -32. Blue shares its vector with red, and alpha with green.
			EXPECT_EQ(local.d[i].rb.i16[2 * j + 1], static_cast<int16_t>(std::trunc(32.5f * offset)));
			EXPECT_EQ(local.d[i].ga.i16[2 * j], -64 * offset);
			EXPECT_EQ(local.d[i].ga.i16[2 * j + 1], 0);
			EXPECT_EQ(local.d[i].f.i16[2 * j], 64 * offset);
			EXPECT_EQ(local.d[i].f.i16[2 * j + 1], 64 * offset);
		}
	}
	// Flat colour and constant depth belong to other kinds of draw, so the set-up must not have
	// written them here.
	EXPECT_TRUE(IsSentinel(local.c.rb));
	EXPECT_TRUE(IsSentinel(local.p.z));
}

TEST(GSDrawScanline, PlainSetupWithNotestAndFixedPointCoordinates)
{
	auto data = std::make_unique<GSRasterizerData>();
	GSScanlineSelector sel = SWTest::BaseSelector(GSScanlinePrimTriangle);
	sel.fwrite = 1;
	sel.tfx = 1;
	sel.tcc = 1; // decal with texture alpha: no colour step
	sel.iip = 1;
	sel.fst = 1;
	sel.notest = 1;
	data->global.sel = sel;

	GSScanlineLocalData local;
	FillSentinel(local);
	local.gd = &data->global;
	GSVertexSW dscan = {};
	dscan.t.f[0] = 65536.75f;
	dscan.t.f[1] = -2.5f;
	dscan.c.f[0] = 128.0f;
	const GSVertexSW vertices[3] = {};
	const uint16_t index[3] = {0, 1, 2};
	GSCallSetupPrim(&GSDrawScanline::PlainSetupPrim, vertices, index, dscan, local);

	// The step is multiplied first and cut to an integer afterwards: 4 x 65536.75 = 262147.
	// Cutting first would give 262144 and let the coordinates drift along a run.
	EXPECT_EQ(local.d4.stq.i[0], 262147);
	EXPECT_EQ(local.d4.stq.i[1], -10);
	for (int j = 0; j < 4; j++)
	{
		// For j = 3 this is 196610.25, cut to 196610, and -7.5, cut to -7: each lane is cut from
		// its own product.
		EXPECT_EQ(local.d[0].s.i[j], static_cast<int32_t>(65536.75f * j));
		EXPECT_EQ(local.d[0].t.i[j], static_cast<int32_t>(-2.5f * j));
	}
	// Fixed-point coordinates need no q, and this texture function takes no vertex colour, so
	// neither step is written.
	EXPECT_TRUE(IsSentinel(local.d[0].q));
	EXPECT_TRUE(IsSentinel(local.d[0].rb));
	EXPECT_TRUE(IsSentinel(local.d4.c));
	// With notest a single row is prepared, the one for a run starting in lane 0; the other three
	// keep the sentinel.
	for (int i = 1; i < 4; i++)
		EXPECT_TRUE(IsSentinel(local.d[i].s)) << i;
}

TEST(GSDrawScanline, PlainSetupOfFlatColourAndSpriteConstants)
{
	// Flat colour comes from vertex 0, 1, 2 and 1 of points, lines, triangles and sprites.
	GSVertexSW vertices[4];
	// Each channel has its own base and adds the vertex number, so a wrong vertex and a swapped
	// channel both show up in the value.
	for (int i = 0; i < 4; i++)
		vertices[i] = SWTest::SpriteVertex(0, 0, 0x100 + i, 10.0f + i, 20.0f + i, 30.0f + i, 40.0f + i, 0, 0, 5.0f + i);
	// The order is reversed so that a set-up which ignored the index list would pick another
	// vertex: a point must use index[0], which is vertex 3.
	const uint16_t index[3] = {3, 2, 1};
	const int expected_vertex[4] = {3, 2, 1, 2};

	for (uint32_t prim = 0; prim < 4; prim++)
	{
		for (uint32_t tfx : {0u, 4u})
		{
			auto data = std::make_unique<GSRasterizerData>();
			GSScanlineSelector sel = SWTest::BaseSelector(prim);
			sel.fwrite = 1;
			sel.tfx = tfx;
			if (prim == GSScanlinePrimSprite)
			{
				sel.zwrite = 1;
				sel.fge = 1;
			}
			data->global.sel = sel;
			GSScanlineLocalData local;
			FillSentinel(local);
			local.gd = &data->global;
			GSCallSetupPrim(&GSDrawScanline::PlainSetupPrim, vertices, index, GSVertexSW{}, local);

			const int v = expected_vertex[prim];
			// Vertex colours are stored times 128. Untextured draws (tfx 4) get the plain value,
			// textured ones keep the factor: red of vertex 3 is 13 or 1664.
			const int scale = (tfx == 4) ? 1 : 128;
			for (int j = 0; j < 4; j++)
			{
				EXPECT_EQ(local.c.rb.i16[2 * j], (10 + v) * scale) << prim;
				EXPECT_EQ(local.c.rb.i16[2 * j + 1], (30 + v) * scale) << prim;
				EXPECT_EQ(local.c.ga.i16[2 * j], (20 + v) * scale) << prim;
				EXPECT_EQ(local.c.ga.i16[2 * j + 1], (40 + v) * scale) << prim;
			}
			if (prim == GSScanlinePrimSprite)
			{
				// Depth and fog of a sprite do not change across it, so they are constants from
				// the same vertex: 0x102 and 7 x 128 = 896 here. No depth steps are written, as
				// the sentinels show.
				for (int j = 0; j < 4; j++)
					EXPECT_EQ(local.p.z.u[j], 0x100u + v);
				for (int w = 0; w < 8; w++)
					EXPECT_EQ(local.p.f.i16[w], (5 + v) * 128);
				EXPECT_TRUE(IsSentinel(local.d4.z));
				EXPECT_TRUE(IsSentinel(local.d[0].z));
			}
		}
	}
}

// --- Plain-scanline switch -------------------------------------------------------------------------

namespace
{
	// Returns the whole file as text, or an empty string if it cannot be opened.
	std::string ReadAll(const std::string& path)
	{
		std::ifstream in(path);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
} // namespace

TEST(GSPlainScanlineSwitch, ListsEveryKeyAndAnswersTheMarkedOnes)
{
	TestTempDir dir("sw_switch");
	const std::string path = dir.File("keys.txt");
	{
		GSPlainScanlineSwitch sw(path);
		EXPECT_FALSE(sw.Query(0x20));
		// The list is read while the switch is still alive: a new key reaches the file during the
		// query, as 16 hex digits, a flag and the selector's text.
		EXPECT_EQ(ReadAll(path), "0000000000000020 N " + GSDrawScanline::SelectorToString(GSScanlineSelector(0x20)) + "\n");
		EXPECT_FALSE(sw.Query(0x10));
		EXPECT_FALSE(sw.Query(0x20));
		const std::string text = ReadAll(path);
		// 0x10 was asked second but stands first, because the list is ordered by key and not by
		// the order of the queries.
		EXPECT_EQ(text.find("0000000000000010 N "), 0u);
		EXPECT_NE(text.find("\n0000000000000020 N "), std::string::npos);
	}

	// A user marks keys; bad flags count as "no", unreadable lines are skipped.
	{
		std::ofstream out(path, std::ios::trunc);
		// Keys are read as hexadecimal and need no leading zeros: "10" is the key 0x10 queried
		// below.
		out << "10 Y\n20 q\nzz\n30 y\n30 n\n";
	}
	// The capture starts before the switch is built, so messages written while the list is read
	// are not missed.
	SWTest::LogCapture log;
	GSPlainScanlineSwitch sw(path);
	EXPECT_TRUE(sw.Query(0x10));
	EXPECT_FALSE(sw.Query(0x20));
	EXPECT_FALSE(sw.Query(0x30)); // the later line wins
	const std::string messages = log.Text();
	EXPECT_NE(messages.find("Failed to parse 20 q: Not y/n"), std::string::npos);
	EXPECT_NE(messages.find("Failed to process line zz"), std::string::npos);

	// A new key rewrites the list with the flags as read.
	EXPECT_FALSE(sw.Query(0x05));
	const std::string text = ReadAll(path);
	EXPECT_EQ(text.find("0000000000000005 N "), 0u);
	EXPECT_NE(text.find("\n0000000000000010 Y "), std::string::npos);
}

TEST(GSPlainScanlineSwitch, UnwritableListIsReportedAndDrawingGoesOn)
{
	TestTempDir dir("sw_switch");
	// The parent folder does not exist, so the list cannot be created. The answer must still be
	// "no", and the failure must appear in the log.
	GSPlainScanlineSwitch sw(dir.File("missing_folder/keys.txt"));
	SWTest::LogCapture log;
	EXPECT_FALSE(sw.Query(0x1234));
	EXPECT_NE(log.Text().find("Failed to write C draw scanline usage config: "), std::string::npos);
}
