// The hardware draw once its source and targets are final: the dumps of its inputs, the per-game
// before-draw handler and the alignment of upscaled sprites.

#include "HWEmulationStepTest.h"

#include "core/GS/GSPerformanceCounters.h"
#include "tests/TestTempDir.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace pre_draw_tests
{
using Phase = GSRendererHW::DrawPhaseResult;

// Shared setup for the tests of the step just before a hardware draw is sent. Each test object
// gets one temporary directory, so a test that loops over cases has to empty it between them.
class GSRendererHWPreDrawTest : public HWEmulationStepTest
{
protected:
	// Returns a sorted set because directory iteration has no fixed order. The directory must
	// exist, since directory_iterator throws on a missing path.
	std::set<std::string> DumpedFiles() const
	{
		std::set<std::string> names;
		for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
			names.insert(e.path().filename().string());
		return names;
	}

	// Points both dump directories at the same temporary directory and leaves the count at -1. The
	// options are written before Fresh(), so the renderer under test starts with them in place.
	void EnableDumps(bool dump)
	{
		options.DumpGSData = dump;
		options.SaveTexture = options.SaveRT = options.SaveDepth = true;
		options.SaveDrawStart = 0;
		options.SaveDrawCount = -1;
		options.HWDumpDirectory = options.SWDumpDirectory = dir.Path().string();
		Fresh();
	}

	// A textured sprite at frame 0 with depth at 0x100, reading TEX0 at 0x1000.
	void QueueTexturedSprite()
	{
		SetBuffers(0, PSMZ32, false);
		// The value shifted to bit 37 is the palette address field of TEX0. It comes back in the
		// palette dump's name, itpx_02a00.
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 10, PSMCT32) | (uint64_t{0x2A00} << 37)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendVertices({{0, 0}, {16, 16}});
	}

	// Builds the start of a dump's name from the live draw and frame counters, so it has to be
	// called inside the flush of the draw it names. Draw 7 of frame 2 gives "00007_f00002_".
	static std::string Prefix()
	{
		char buf[32];
		std::snprintf(buf, sizeof(buf), "%05lld_f%05lld_", static_cast<long long>(GSState::s_n),
			static_cast<long long>(g_perfmon.GetFrame()));
		return buf;
	}

	TestTempDir dir{"hw_predraw"};
};

TEST_F(GSRendererHWPreDrawTest, InputsAreDumpedOnlyForDrawsInTheDumpRange)
{
	struct Case
	{
		const char* name;
		bool dump;
		// An offset of 1 starts the range one past this draw, which leaves the draw outside it; 0
		// starts the range at the draw itself.
		int32_t first_draw_offset; // from the draw's number
		bool want_files;
	};
	const Case cases[] = {
		{"dumps off", false, 0, false},
		{"draw before the range", true, 1, false},
		{"draw in the range", true, 0, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EnableDumps(c.dump);
		QueueTexturedSprite();
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 64, 64);
		GSTextureCache::Target* ds = MakeTarget(PSMZ32, 0x100, 10, 64, 64);
		GSTexturePtr tex = device.CreateTexture(16, 16, 1, GSTexture::Format::Color);
		GSTextureCache::Source src;
		src.m_texture = tex.get();
		// The texture stays owned by tex. The source only borrows it and is marked as sharing it.
		src.m_shared_texture = true;
		src.m_TEX0.TBP0 = 0x1000;
		FlushWith([&] {
			// The options are read at each use: the range starts relative to this draw's number.
			options.SaveDrawStart = static_cast<int32_t>(GSState::s_n) + c.first_draw_offset;
			EXPECT_EQ(gs->DrawPreDrawDumpsAndHook(rt, ds, &src), Phase::Continue);
		});
		EXPECT_EQ(!DumpedFiles().empty(), c.want_files);
		// Leftover files would make the next case's check for an empty directory fail. The
		// directory is made again at once because the next case dumps into it and lists it.
		std::filesystem::remove_all(dir.Path());
		std::filesystem::create_directory(dir.Path());
	}
}

TEST_F(GSRendererHWPreDrawTest, DumpsNameWhereTheSourceCameFromAndEndInPng)
{
	struct Case
	{
		const char* name;
		bool from_target;
		const char* want_source; // after the prefix
	};
	// The first address in a name is the one the draw uses and the bracketed one is where the data
	// was found. A source made from the target at 0x800 therefore reads 01000(00800), while one
	// from local memory repeats 01000.
	const Case cases[] = {
		{"source read from local memory", false, "itex_gs_01000(01000)_C_32_00_00_00_00_00.png"},
		{"source made from a target", true, "itex_tgt_01000(00800)_C_32_00_00_00_00_00.png"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EnableDumps(true);
		QueueTexturedSprite();
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 64, 64);
		GSTextureCache::Target* ds = MakeTarget(PSMZ32, 0x100, 10, 64, 64);
		GSTextureCache::Target* from = MakeTarget(PSMCT32, 0x800, 10, 64, 64);
		GSTexturePtr tex = device.CreateTexture(16, 16, 1, GSTexture::Format::Color);
		GSTexturePtr pal = device.CreateTexture(256, 1, 1, GSTexture::Format::Color);
		GSTextureCache::Source src;
		src.m_texture = tex.get();
		src.m_shared_texture = true;
		src.m_TEX0.TBP0 = 0x1000;
		src.m_palette = pal.get();
		if (c.from_target)
			src.m_from_target = from;
		std::string prefix;
		FlushWith([&] {
			prefix = Prefix();
			EXPECT_EQ(gs->DrawPreDrawDumpsAndHook(rt, ds, &src), Phase::Continue);
		});
		src.m_from_target = nullptr;
		// Sets are compared whole, so an extra file fails the test just as a missing one does. In
		// the depth name, 0x2000 is page 0x100 times 32 blocks per page, and the bracketed 00100
		// is the address the depth target was made at.
		const std::set<std::string> want = {
			prefix + c.want_source,
			prefix + "itpx_02a00_C_32.png",
			prefix + "rt0_00000_(00000)_C_32.png",
			prefix + "rz0_02000_(00100)_Z_32.png",
		};
		EXPECT_EQ(DumpedFiles(), want);
		std::filesystem::remove_all(dir.Path());
		std::filesystem::create_directory(dir.Path());
	}
}

namespace
{
// The handler is a free function, so it reports through these variables. The test clears the count
// and sets the answer before each flush.
int s_hook_calls = 0;
bool s_hook_answer = true;
GSTexture* s_hook_rt = nullptr;
bool PreDrawTestHook(GSRendererHW&, GSTexture* rt, GSTexture*, GSTextureCache::Source*)
{
	s_hook_calls++;
	s_hook_rt = rt;
	return s_hook_answer;
}
} // namespace

TEST_F(GSRendererHWPreDrawTest, TheBeforeDrawHandlerMayDropTheDraw)
{
	for (const bool answer : {true, false})
	{
		SCOPED_TRACE(answer);
		Fresh();
		QueueTexturedSprite();
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 64, 64);
		s_hook_calls = 0;
		s_hook_answer = answer;
		gs->m_oi_hook = PreDrawTestHook;
		FlushWith([&] {
			// A true answer lets the draw go on and a false one ends it. Depth target and source
			// are both null here, so the step must also cope with a draw that has neither.
			EXPECT_EQ(gs->DrawPreDrawDumpsAndHook(rt, nullptr, nullptr), answer ? Phase::Continue : Phase::Return);
		});
		EXPECT_EQ(s_hook_calls, 1);
		EXPECT_EQ(s_hook_rt, rt->m_texture);
	}
}

// Positions and texels are both in sixteenths. In the first row 168 is pixel 10.5 and moves to
// 176, pixel 11; U moves by the same 8, from 160 to 168. With U at 164, which is not a whole
// texel, neither value changes.
TEST_F(GSRendererHWPreDrawTest, UpscaledSpritesAreAlignedAndSnapped)
{
	struct Case
	{
		const char* name;
		float multiplier, rt_scale;
		bool align_x;
		// Mode 1 brings U 336 down to 320, matching the 320 units of width, but only without
		// linear filtering. Mode 2 takes half a texel off under filtering, giving 328.
		int8_t round_mode;
		bool linear;
		int x1b, x0c, x1c; // second vertex of sprite 1, both vertices of sprite 2 (1/16 pixel)
		int u1; // U of each second vertex (1/16 texel)
		int want_x1b, want_x1c, want_u1;
	};
	const Case cases[] = {
		// Right edges half way into a pixel, sprites apart: both moved to the pixel's end.
		{"half-pixel edges", 2.0f, 2.0f, true, 0, false, 168, 320, 488, 160, 176, 496, 168},
		{"half-pixel edges, texels not whole", 2.0f, 2.0f, true, 0, false, 168, 320, 488, 164, 168, 488, 164},
		// Abutting sprites (v[1].X = v[2].X) are left.
		{"abutting sprites", 2.0f, 2.0f, true, 0, false, 168, 168, 328, 160, 168, 328, 160},
		{"target at scale 1", 2.0f, 1.0f, true, 0, false, 168, 320, 488, 160, 168, 488, 160},
		{"renderer not upscaling", 1.0f, 2.0f, true, 0, false, 168, 320, 488, 160, 168, 488, 160},
		// Texel snapping: 320 pixels wide over 336 texels (1/16 units).
		{"whole texels", 2.0f, 2.0f, false, 1, false, 320, 400, 720, 336, 320, 720, 320},
		{"whole texels skipped when filtered", 2.0f, 2.0f, false, 1, true, 320, 400, 720, 336, 320, 720, 336},
		{"edges pulled in when filtered", 2.0f, 2.0f, false, 2, true, 320, 400, 720, 336, 320, 720, 328},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.upscale_multiplier = c.multiplier;
		options.UserHacks_align_sprite_X = c.align_x;
		options.UserHacks_round_sprite_offset = c.round_mode;
		Fresh();
		SetBuffers();
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		// Takes sixteenths of a pixel. SendVertices takes whole pixels and could not place an edge
		// at 10.5.
		auto xyz = [](int x, int y) { return XYZ2Value(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0); };
		// A write to XYZ2 queues a vertex with the UV last written, so each UV has to come before
		// its position.
		WriteRegs({{GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, xyz(0, 0)},
			{GIF_A_D_REG_UV, static_cast<uint64_t>(c.u1) | (uint64_t{128} << 16)}, {GIF_A_D_REG_XYZ2, xyz(c.x1b, 128)},
			{GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, xyz(c.x0c, 0)},
			{GIF_A_D_REG_UV, static_cast<uint64_t>(c.u1) | (uint64_t{128} << 16)}, {GIF_A_D_REG_XYZ2, xyz(c.x1c, 128)}});
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 64, 64);
		rt->m_scale = c.rt_scale;
		FlushWith([&] {
			gs->m_draw_textured = true;
			// The filter is forced just before the call, so a row chooses it without depending on
			// the texture registers.
			gs->m_vt.m_filter.linear = c.linear;
			gs->AlignUpscaledSprites(rt);
			const GSVertex* v = gs->m_vertex_queue->buffer;
			EXPECT_EQ(v[1].X, c.want_x1b);
			EXPECT_EQ(v[3].X, c.want_x1c);
			EXPECT_EQ(v[1].U, c.want_u1);
		});
	}
}
} // namespace pre_draw_tests
