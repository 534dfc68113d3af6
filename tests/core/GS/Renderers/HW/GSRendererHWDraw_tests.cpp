// The hardware draw's entry: the per-game skip range, the null-draw exit and the channel-shuffle
// chain, and the target a draw past the frame's remembered height gets, driven by GIF packets on a
// renderer over a recording device.
// The hardware draw's entry: the per-game skip range, the null-draw exit, the channel-shuffle
// chain and the alpha range an alpha test leaves to PABE, driven by GIF packets on a renderer over
// a recording device.

#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "tests/core/GS/GSStateTestRenderer.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

constexpr uint64_t PRIM_TME = 1u << 4;
constexpr uint64_t PRIM_FST = 1u << 8;

constexpr uint64_t FrameReg(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0)
{
	return fbp | (static_cast<uint64_t>(fbw) << 16) | (static_cast<uint64_t>(psm) << 24) |
		   (static_cast<uint64_t>(fbmsk) << 32);
}

constexpr uint64_t Tex0Reg(uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t tw = 6, uint32_t th = 6)
{
	return tbp0 | (static_cast<uint64_t>(tbw) << 14) | (static_cast<uint64_t>(psm) << 20) |
		   (static_cast<uint64_t>(tw) << 26) | (static_cast<uint64_t>(th) << 30);
}

constexpr uint64_t UVValue(uint32_t u, uint32_t v)
{
	return u | (static_cast<uint64_t>(v) << 16);
}

// The hardware renderer with the draw entry's state open to the tests.
class HWDrawTestRenderer final : public GSRendererHW
{
public:
	using GSRendererHW::GSRendererHW;
	using GSRendererHW::m_texture_cache;

	using GSRendererHW::m_cs_deferred_rt;
	using GSRendererHW::m_cs_fbmsk;
	using GSRendererHW::m_cs_frame_block;
	using GSRendererHW::m_cs_limit_block;
	using GSRendererHW::m_cs_pages;
	using GSRendererHW::m_cs_partial;
	using GSRendererHW::m_cs_repeated;
	using GSRendererHW::m_cs_running;
	using GSRendererHW::m_cs_source_valid;
	using GSRendererHW::m_cs_tex_block;
	using GSRendererHW::m_draw_config;
	using GSRendererHW::m_gsc_hook;
	using GSRendererHW::m_skip_count;
	using GSRendererHW::m_tex_lod_range;
	using GSRendererHW::s_cs_absorbed;
	using GSRendererHW::GetDeferredChannelShuffleRect;
	using GSRendererHW::m_deferred_vertices;
	using GSRendererHW::m_shuffle_kind;

	void Send(const GIFPacketBuilder& b)
	{
		Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
	}
};

class GSRendererHWDrawTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		HWDrawTestRenderer::s_cs_absorbed = 0;
		Reopen();
	}

	// A new renderer on the current options; only one exists at a time, as the texture cache is
	// process-wide.
	void Reopen()
	{
		renderer.reset();
		renderer = std::make_unique<HWDrawTestRenderer>(options);
		WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 1023, 0, 1023)}});
	}

	void TearDown() override
	{
		renderer.reset();
		HWDrawTestRenderer::s_cs_absorbed = 0;
	}

	void WriteRegs(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		GIFPacketBuilder b;
		b.ADList(writes);
		renderer->Send(b);
	}

	// One textured sprite (UV coordinates) from (x0, y0) to (x1, y1) in pixels.
	void TexturedSprite(int x0, int y0, int x1, int y1)
	{
		WriteRegs({{GIF_A_D_REG_UV, UVValue(x0 * 16, y0 * 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(x0 * 16, y0 * 16, 0)},
			{GIF_A_D_REG_UV, UVValue(x1 * 16, y1 * 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(x1 * 16, y1 * 16, 0)}});
	}

	// One page step of a channel shuffle: two 8 x 2 sprites reading the PSMT8 texture at `tbp0` and
	// writing the 32-bit frame page `fbp` with the given mask. With 16-bit formats the same draw is
	// a texture shuffle instead.
	void ShuffleDraw(uint32_t fbp, uint32_t tbp0, uint32_t fbmsk = 0xFF00FFFF, bool texture_shuffle = false)
	{
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(fbp, 4, texture_shuffle ? PSMCT16 : PSMCT32, fbmsk)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(tbp0, 8, texture_shuffle ? PSMCT16 : PSMT8)},
			{GIF_A_D_REG_PRIM, GS_SPRITE | PRIM_TME | PRIM_FST}});
		TexturedSprite(0, 0, 8, 2);
		TexturedSprite(8, 0, 16, 2);
	}

	// An untextured sprite into another buffer: no channel shuffle.
	void UnrelatedDraw()
	{
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0x100, 10, PSMCT32)}, {GIF_A_D_REG_PRIM, GS_SPRITE},
			{GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)}, {GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 64 * 16, 0)}});
	}

	void FlushAll() { renderer->Flush(GSFlushReason::UNKNOWN); }

	// The device draws that were a run's deferred draw (sent from the arrays kept aside for it); the
	// draw that ends a run goes to the device after it on its own.
	size_t DeferredDraws() const
	{
		size_t n = 0;
		for (const GSHWDrawConfig& d : device.draws)
			n += d.vertices == renderer->m_deferred_vertices ? 1 : 0;
		return n;
	}
	const GSHWDrawConfig& DeferredDraw() const
	{
		for (const GSHWDrawConfig& d : device.draws)
		{
			if (d.vertices == renderer->m_deferred_vertices)
				return d;
		}
		return device.draws.front();
	}

	// The state in which the later phases of a run's first draw leave the chain: a run over a
	// target `tbw` pages wide at block 0, its draw over all those pages deferred, the last draw
	// seen at frame block `frame_block` reading the texture at `tex_block`.
	void StartRun(uint32_t tbw, uint32_t frame_block, uint32_t tex_block, uint32_t fbmsk = 0xFF00FFFF)
	{
		target.m_TEX0.TBP0 = 0;
		target.m_TEX0.TBW = tbw;
		target.m_TEX0.PSM = PSMCT32;
		HWDrawTestRenderer& r = *renderer;
		r.m_cs_running = true;
		r.m_cs_fbmsk = fbmsk;
		r.m_cs_frame_block = frame_block;
		r.m_cs_tex_block = tex_block;
		r.m_cs_limit_block = 0x3FFF;
		r.m_cs_pages = tbw;
		r.m_cs_partial = false;
		r.m_cs_repeated = false;
		r.m_cs_deferred_rt = &target;
		r.m_draw_config.scissor = GSRect{0, 0, 2048, 2048};
		r.m_draw_config.cb_ps.ScaleFactor = {1.0f, 1.0f, 1.0f, 0.0f};
	}

	GSTestDevice device;
	GSTestDeviceScope device_scope{device};
	KorvuConfig::GSOptions options;
	std::unique_ptr<HWDrawTestRenderer> renderer;
	GSTextureCache::Target target;
};

} // namespace

std::ostream& operator<<(std::ostream& os, const GSRect& r)
{
	return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

// --- Skip test ------------------------------------------------------------------------------------

TEST_F(GSRendererHWDrawTest, SkipRangeDrawsStartMinusOneDrawsThenDropsTheRest)
{
	struct Case
	{
		const char* name;
		bool textured;
		uint64_t tex0;
		int32_t end;
		std::vector<bool> dropped; // answers of successive skip tests on the same draw state
	};
	// The frame is PSMCT32 at block 0x200.
	const std::vector<bool> range = {false, false, true, true, true, false, false, true};
	const std::vector<bool> none(8, false);
	const Case cases[] = {
		{"texture is the frame", true, Tex0Reg(0x200, 10, PSMCT32), 5, range},
		{"depth texture elsewhere", true, Tex0Reg(0x2000, 10, PSMZ32), 5, range},
		{"colour texture elsewhere", true, Tex0Reg(0x2000, 10, PSMCT32), 5, none},
		{"untextured", false, Tex0Reg(0x200, 10, PSMCT32), 5, none},
		{"no range", true, Tex0Reg(0x200, 10, PSMCT32), 0, none},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_SkipDraw_Start = 3;
		options.UserHacks_SkipDraw_End = c.end;
		Reopen();
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0x10, 10, PSMCT32)}, {GIF_A_D_REG_TEX0_1, c.tex0},
			{GIF_A_D_REG_PRIM, GS_SPRITE | (c.textured ? PRIM_TME : 0)}});
		std::vector<bool> dropped;
		for (size_t i = 0; i < c.dropped.size(); i++)
			dropped.push_back(renderer->ShouldSkipDraw());
		EXPECT_EQ(dropped, c.dropped);
	}
}

TEST_F(GSRendererHWDrawTest, SkipDrawHandlerDecidesBeforeTheGenericRange)
{
	options.UserHacks_SkipDraw_Start = 1;
	options.UserHacks_SkipDraw_End = 5;
	Reopen();
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0x10, 10, PSMCT32)}, {GIF_A_D_REG_TEX0_1, Tex0Reg(0x200, 10, PSMCT32)},
		{GIF_A_D_REG_PRIM, GS_SPRITE | PRIM_TME}});

	// A handler that answers false keeps every draw and the range never starts.
	renderer->m_gsc_hook = [](GSRendererHW&, int32_t&) { return false; };
	EXPECT_FALSE(renderer->ShouldSkipDraw());
	EXPECT_FALSE(renderer->ShouldSkipDraw());
	EXPECT_EQ(renderer->m_skip_count, 0);

	// A handler that sets the counter itself drops that many draws, then the generic range applies.
	renderer->m_gsc_hook = [](GSRendererHW&, int32_t& skip) {
		if (skip == 0)
			skip = 2;
		return true;
	};
	EXPECT_TRUE(renderer->ShouldSkipDraw());
	EXPECT_TRUE(renderer->ShouldSkipDraw());
	EXPECT_EQ(renderer->m_skip_count, 0);
}

TEST_F(GSRendererHWDrawTest, DroppedDrawDoesNotReachTheChannelShuffleRun)
{
	StartRun(4, 0, 0x1000);
	renderer->m_gsc_hook = [](GSRendererHW&, int32_t& skip) {
		skip = 1;
		return true;
	};
	UnrelatedDraw();
	FlushAll();
	EXPECT_TRUE(DeferredDraws() == 0);
	EXPECT_TRUE(renderer->m_cs_running);
	EXPECT_EQ(renderer->m_cs_deferred_rt, &target);

	renderer->m_gsc_hook = nullptr;
	UnrelatedDraw();
	FlushAll();
	EXPECT_EQ(DeferredDraws(), 1u);
	EXPECT_FALSE(renderer->m_cs_running);
}

// --- Null draws -----------------------------------------------------------------------------------

TEST_F(GSRendererHWDrawTest, LeftoverBlackPointAtTheOriginIsDroppedBeforeTheChain)
{
	struct Case
	{
		const char* name;
		uint32_t x, y; // 1/16 pixel
		uint32_t alpha;
		uint32_t live_prim; // PRIM written after the point
		bool dropped;
	};
	const Case cases[] = {
		{"point left behind by a triangle", 0, 0, 0, GS_TRIANGLELIST, true},
		{"within the first pixel", 15, 15, 0, GS_SPRITE, true},
		{"still drawing points", 0, 0, 0, GS_POINTLIST, false},
		{"away from the origin", 0, 16, 0, GS_TRIANGLELIST, false},
		{"not black", 0, 0, 0x80, GS_TRIANGLELIST, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		device.draws.clear();
		StartRun(4, 0, 0x1000);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0x100, 10, PSMCT32)}, {GIF_A_D_REG_PRIM, GS_POINTLIST},
			{GIF_A_D_REG_RGBAQ, static_cast<uint64_t>(c.alpha) << 24},
			{GIF_A_D_REG_XYZ2, XYZ2Value(c.x, c.y, 0)},
			{GIF_A_D_REG_PRIM, c.live_prim}});
		FlushAll();
		// A dropped draw leaves the run alone; any other draw here ends it with its deferred draw.
		EXPECT_EQ(renderer->m_cs_running, c.dropped);
		EXPECT_EQ(DeferredDraws(), c.dropped ? 0u : 1u);
		EXPECT_EQ(HWDrawTestRenderer::s_cs_absorbed, 0u);
	}
}

// --- Channel-shuffle chain ------------------------------------------------------------------------

TEST_F(GSRendererHWDrawTest, ChannelShuffleRunContinuesOnlyWhileTheNextDrawFollowsIt)
{
	enum DrawKind
	{
		CHANNEL_SHUFFLE,
		TEXTURE_SHUFFLE, // 16-bit formats: not a channel shuffle
		UNRELATED,
	};
	enum Kind
	{
		COLOUR,
		DEPTH_A, // the previous draw of the run was a depth-channel shuffle of one kind ...
		DEPTH_B, // ... or of the other
	};
	struct Case
	{
		const char* name;
		Kind kind;
		bool partial;
		uint32_t limit_block;
		uint32_t fbp, tbp0, fbmsk;
		DrawKind draw;
		bool continues;
		uint32_t frame_block, tex_block; // the run's position afterwards
	};
	// The run was last at frame block 0 reading block 0x1000, four pages per row.
	const Case cases[] = {
		{"colour, one page on", COLOUR, false, 0x3FFF, 1, 0x1020, 0xFF00FFFF, CHANNEL_SHUFFLE, true, 0x20, 0x1020},
		{"colour, four pages on", COLOUR, false, 0x3FFF, 4, 0x1080, 0xFF00FFFF, CHANNEL_SHUFFLE, true, 0x80, 0x1080},
		{"colour, texture five pages on", COLOUR, false, 0x3FFF, 1, 0x10A0, 0xFF00FFFF, CHANNEL_SHUFFLE, false, 0xFFFF, 0xFFFF},
		{"colour, frame five pages on", COLOUR, false, 0x3FFF, 5, 0x1020, 0xFF00FFFF, CHANNEL_SHUFFLE, false, 0xFFFF, 0xFFFF},
		{"colour, texture behind", COLOUR, false, 0x3FFF, 1, 0x0FE0, 0xFF00FFFF, CHANNEL_SHUFFLE, false, 0xFFFF, 0xFFFF},
		{"colour, other frame mask", COLOUR, false, 0x3FFF, 1, 0x1020, 0xFFFF00FF, CHANNEL_SHUFFLE, false, 0xFFFF, 0xFFFF},
		{"colour, frame at the limit", COLOUR, false, 0x20, 1, 0x1020, 0xFF00FFFF, CHANNEL_SHUFFLE, false, 0xFFFF, 0xFFFF},
		{"colour, not a channel shuffle", COLOUR, false, 0x3FFF, 1, 0x1020, 0xFF00FFFF, UNRELATED, false, 0xFFFF, 0xFFFF},
		{"colour, texture shuffle", COLOUR, false, 0x3FFF, 1, 0x1020, 0xFF00FFFF, TEXTURE_SHUFFLE, false, 0xFFFF, 0xFFFF},
		// A run limited to its first draw's pages ends at once; its position stays where it was.
		{"colour, partial run", COLOUR, true, 0x3FFF, 1, 0x1020, 0xFF00FFFF, CHANNEL_SHUFFLE, false, 0, 0x1000},
		// Depth-channel shuffles only need to keep moving forward, and do not move the position.
		{"depth, texture five pages on", DEPTH_A, false, 0x3FFF, 1, 0x10A0, 0xFF00FFFF, CHANNEL_SHUFFLE, true, 0, 0x1000},
		{"depth, other kind, far on", DEPTH_B, false, 0x3FFF, 9, 0x1200, 0xFF00FFFF, CHANNEL_SHUFFLE, true, 0, 0x1000},
		{"depth, texture behind", DEPTH_B, false, 0x3FFF, 1, 0x0FE0, 0xFF00FFFF, CHANNEL_SHUFFLE, false, 0xFFFF, 0xFFFF},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		device.draws.clear();
		HWDrawTestRenderer::s_cs_absorbed = 0;
		StartRun(4, 0, 0x1000);
		HWDrawTestRenderer& r = *renderer;
		r.m_cs_partial = c.partial;
		r.m_cs_limit_block = c.limit_block;
		r.m_draw_config.ps.urban_chaos_hle = c.kind == DEPTH_A;
		r.m_draw_config.ps.tales_of_abyss_hle = c.kind == DEPTH_B;

		if (c.draw == UNRELATED)
			UnrelatedDraw();
		else
			ShuffleDraw(c.fbp, c.tbp0, c.fbmsk, c.draw == TEXTURE_SHUFFLE);
		FlushAll();

		EXPECT_EQ(r.m_cs_running, c.continues);
		EXPECT_EQ(HWDrawTestRenderer::s_cs_absorbed, c.continues ? 1u : 0u);
		EXPECT_EQ(DeferredDraws(), c.continues ? 0u : 1u) << "the deferred draw goes out when the run ends";
		EXPECT_EQ(r.m_cs_frame_block, c.frame_block);
		EXPECT_EQ(r.m_cs_tex_block, c.tex_block);
		if (!c.continues)
		{
			EXPECT_EQ(r.m_cs_deferred_rt, nullptr);
			EXPECT_EQ(r.m_cs_pages, 0u);
		}
		r.m_cs_running = false;
	}
}

TEST_F(GSRendererHWDrawTest, FourDrawRunIsDrawnOnceOverTheFourPages)
{
	// Four page steps over a target four pages wide, then an unrelated draw. The first draw starts
	// the run and is deferred by the phases after the chain; here the test puts the run in the
	// state they leave it in.
	ShuffleDraw(0, 0x1000);
	ShuffleDraw(1, 0x1020); // flushes the first draw
	ASSERT_FALSE(renderer->m_cs_running);
	StartRun(4, 0, 0x1000);
	ShuffleDraw(2, 0x1040);
	ShuffleDraw(3, 0x1060);
	EXPECT_EQ(HWDrawTestRenderer::s_cs_absorbed, 2u);
	UnrelatedDraw(); // flushes the fourth draw
	EXPECT_EQ(HWDrawTestRenderer::s_cs_absorbed, 3u);
	EXPECT_TRUE(renderer->m_cs_running);
	EXPECT_EQ(renderer->m_cs_frame_block, 0x60u);
	EXPECT_TRUE(DeferredDraws() == 0);

	FlushAll();
	ASSERT_EQ(DeferredDraws(), 1u);
	EXPECT_EQ(DeferredDraw().scissor, (GSRect{0, 0, 256, 32}));
	EXPECT_FALSE(renderer->m_cs_running);
	EXPECT_EQ(HWDrawTestRenderer::s_cs_absorbed, 0u);
	EXPECT_EQ(renderer->m_cs_deferred_rt, nullptr);
	EXPECT_EQ(renderer->m_cs_pages, 0u);
}

TEST_F(GSRendererHWDrawTest, DeferredDrawCoversTheRowsTheRunReached)
{
	struct Case
	{
		const char* name;
		uint32_t tbw;
		uint32_t absorbed;
		uint32_t frame_block; // last frame block of the run; the target is at block 0
		float scale;
		bool repeated;
		GSRect scissor; // before
		GSRect valid; // the target area the run covered
		GSRect cut; // the scissor sent
	};
	const GSRect whole{0, 0, 2048, 2048};
	const Case cases[] = {
		{"four pages in one row", 4, 3, 0x60, 1.0f, false, whole, {0, 0, 256, 32}, {0, 0, 256, 32}},
		{"two rows of four", 4, 5, 0xA0, 1.0f, false, whole, {0, 0, 256, 64}, {0, 0, 256, 64}},
		{"partial row", 4, 1, 0x20, 1.0f, false, whole, {0, 0, 128, 32}, {0, 0, 128, 32}},
		{"one page wide", 1, 2, 0x40, 1.0f, false, whole, {0, 0, 64, 128}, {0, 0, 64, 128}},
		{"width 0 is one page", 0, 2, 0x40, 1.0f, false, whole, {0, 0, 64, 128}, {0, 0, 64, 128}},
		{"upscaled twice", 4, 3, 0x60, 2.0f, false, whole, {0, 0, 256, 32}, {0, 0, 512, 64}},
		{"scissor keeps its origin", 4, 3, 0x60, 1.0f, false, {16, 8, 2048, 2048}, {0, 0, 256, 32}, {16, 8, 272, 40}},
		{"repeated draws keep the scissor", 4, 3, 0x60, 1.0f, true, whole, {0, 0, 256, 32}, whole},
		// The run started a row further down the target.
		{"started one row down", 4, 3, 0xE0, 1.0f, false, whole, {0, 32, 256, 64}, {0, 0, 256, 32}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		device.draws.clear();
		StartRun(c.tbw, c.frame_block, 0x1000);
		HWDrawTestRenderer& r = *renderer;
		HWDrawTestRenderer::s_cs_absorbed = c.absorbed;
		r.m_cs_pages = std::max<uint32_t>(c.tbw, 1);
		r.m_cs_repeated = c.repeated;
		r.m_draw_config.scissor = c.scissor;
		r.m_draw_config.cb_ps.ScaleFactor[2] = c.scale;

		EXPECT_EQ(r.GetDeferredChannelShuffleRect(target), c.valid);

		UnrelatedDraw();
		FlushAll();
		ASSERT_EQ(DeferredDraws(), 1u);
		EXPECT_EQ(DeferredDraw().scissor, c.cut);
		EXPECT_EQ(HWDrawTestRenderer::s_cs_absorbed, 0u);
	}
}

TEST_F(GSRendererHWDrawTest, RunWithoutDeferredDrawEndsWithoutDeviceCall)
{
	StartRun(4, 0, 0x1000);
	renderer->m_cs_pages = 0;
	renderer->m_cs_deferred_rt = nullptr;
	ShuffleDraw(1, 0x1020);
	UnrelatedDraw();
	FlushAll();
	EXPECT_FALSE(renderer->m_cs_running);
	EXPECT_TRUE(DeferredDraws() == 0);
	EXPECT_EQ(HWDrawTestRenderer::s_cs_absorbed, 0u);
}

TEST_F(GSRendererHWDrawTest, ChannelShuffleStateAnswersForTheTextureCache)
{
	// Not running and not a channel shuffle.
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0x100, 10, PSMCT32)}, {GIF_A_D_REG_PRIM, GS_SPRITE}});
	EXPECT_FALSE(renderer->UpdateChannelShuffleState(&target));
	EXPECT_FALSE(renderer->m_cs_running);

	// A run in progress stays one whatever the draw.
	renderer->m_cs_running = true;
	EXPECT_TRUE(renderer->UpdateChannelShuffleState(nullptr));
	EXPECT_TRUE(renderer->m_cs_running);
}

// --- Lookups ----------------------------------------------------------------------------------------

TEST_F(GSRendererHWDrawTest, DrawLooksUpItsSourceAndTargetsAtTheirAddresses)
{
	// A depth-tested, depth-writing textured sprite over a 640 x 448 frame at page 0 with its depth
	// buffer at page 0x8C (block 0x1180), reading a 64 x 64 texture at block 0x3000, past both (a
	// texture inside them would be dropped by the draw's own writes).
	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)},
		{GIF_A_D_REG_ZBUF_1, 0x8Cu | (uint64_t{PSMZ32 & 0x3F} << 24)},
		{GIF_A_D_REG_TEST_1, (uint64_t{1} << 16) | (uint64_t{ZTST_GEQUAL} << 17)},
		{GIF_A_D_REG_TEX0_1, Tex0Reg(0x3000, 1, PSMCT32)}, {GIF_A_D_REG_PRIM, GS_SPRITE | PRIM_TME | PRIM_FST}});
	WriteRegs({{GIF_A_D_REG_RGBAQ, 0x80808080u | (uint64_t{0x3F800000} << 32)}, {GIF_A_D_REG_UV, UVValue(0, 0)},
		{GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0x100)},
		{GIF_A_D_REG_UV, UVValue(64 * 16, 64 * 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(640 * 16, 448 * 16, 0x100)}});
	FlushAll();

	GSTextureCache* tc = renderer->m_texture_cache.get();
	ASSERT_NE(tc, nullptr);
	ASSERT_EQ(tc->GetTargets(0).size(), 1u);
	const GSTextureCache::Target* rt = *tc->GetTargets(0).begin();
	EXPECT_EQ(rt->m_TEX0.TBP0, 0u);
	EXPECT_EQ(rt->m_TEX0.TBW, 10u);
	EXPECT_GE(rt->m_unscaled_size.width, 640);
	EXPECT_GE(rt->m_unscaled_size.height, 448);
	EXPECT_TRUE(Contains(rt->m_valid, GSRect{0, 0, 640, 448})) << rt->m_valid;

	ASSERT_EQ(tc->GetTargets(1).size(), 1u);
	const GSTextureCache::Target* ds = *tc->GetTargets(1).begin();
	EXPECT_EQ(ds->m_TEX0.TBP0, 0x1180u);
	EXPECT_EQ(ds->m_TEX0.PSM, PSMZ32);
	EXPECT_GE(ds->m_unscaled_size.width, 640);
	EXPECT_GE(ds->m_unscaled_size.height, 448);

	bool texture = false;
	for (const GSTextureCache::Source* s : GSTextureCacheTestAccess::Sources(*tc).m_surfaces)
		texture |= s->m_TEX0.TBP0 == 0x3000;
	EXPECT_TRUE(texture) << "the texture has its source";
}

// --- Target height ---------------------------------------------------------------------------------

TEST_F(GSRendererHWDrawTest, BlendThatLeavesTheRememberedHeightAloneStillDrawsEveryRowOfItsScissor)
{
	// A first small draw makes the frame at page 0 remembered 32 rows high; the blends below (depth
	// masked, colour clamp on) do not raise that memory, yet the GS writes every row of their
	// 448-row scissor, colour and alpha (and a later destination-alpha test reads that alpha).
	struct Case
	{
		const char* name;
		uint64_t alpha;
	};
	const Case cases[] = {
		{"(Cd - Cd) * FIX + Cs", GSHWTest::AlphaValue(1, 1, 2, 0, 0x80)},
		{"(Cd - 0) * As + Cd", GSHWTest::AlphaValue(1, 2, 0, 1)},
		{"(0 - 0) * As + 0", GSHWTest::AlphaValue(2, 2, 0, 2)},
		{"(Cs - Cd) * FIX 0 + 0", GSHWTest::AlphaValue(0, 1, 2, 2, 0)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)},
			{GIF_A_D_REG_ZBUF_1, GSHWTest::ZbufValue(0x8C, PSMZ32, true)},
			{GIF_A_D_REG_TEST_1, GSHWTest::TestValue(false, 0, 0, 0, false, false, true, ZTST_ALWAYS)},
			{GIF_A_D_REG_COLCLAMP, 1}, {GIF_A_D_REG_PRIM, GS_SPRITE}, {GIF_A_D_REG_RGBAQ, GSHWTest::RGBAQValue(10, 20, 30, 0x80)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(16 * 16, 8 * 16, 0)}, {GIF_A_D_REG_XYZ2, XYZ2Value(80 * 16, 24 * 16, 0)}});
		FlushAll();
		GSTextureCache* tc = renderer->m_texture_cache.get();
		ASSERT_NE(tc, nullptr);
		ASSERT_EQ(tc->GetTargets(0).size(), 1u);
		ASSERT_LT((*tc->GetTargets(0).begin())->m_unscaled_size.height, 448) << "the first draw made a low target";

		// Two shaded triangles over the whole frame (a plain colour would be taken for a clear).
		WriteRegs({{GIF_A_D_REG_ALPHA_1, c.alpha}, {GIF_A_D_REG_PRIM, GSHWTest::PrimValue(GS_TRIANGLELIST, true, false, true)}});
		const int corners[6][2] = {{0, 0}, {640, 0}, {0, 448}, {640, 0}, {640, 448}, {0, 448}};
		for (int i = 0; i < 6; i++)
		{
			WriteRegs({{GIF_A_D_REG_RGBAQ, GSHWTest::RGBAQValue(40 * i, 200 - 30 * i, 50, 0x10 * i)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(corners[i][0] * 16, corners[i][1] * 16, 0)}});
		}
		const size_t before = device.draws.size();
		FlushAll();

		ASSERT_EQ(tc->GetTargets(0).size(), 1u);
		const GSTextureCache::Target* rt = *tc->GetTargets(0).begin();
		EXPECT_GE(rt->m_unscaled_size.height, 448);
		EXPECT_TRUE(Contains(rt->m_valid, GSRect{0, 0, 640, 448})) << rt->m_valid;
		ASSERT_EQ(device.draws.size(), before + 1) << "the blend went to the device";
		EXPECT_EQ(device.draws.back().drawarea.bottom, 448) << "no row of the scissor is cut";
		EXPECT_EQ(device.draws.back().scissor.bottom, 448);
		EXPECT_EQ(device.draws.back().rt, rt->m_texture);
	}
}

// --- Texture coordinates out of range ---------------------------------------------------------------

TEST(GSRendererHWClampToInt32, HoldsFloatsToTheLimitAndNaNToZero)
{
	constexpr int32_t L = GSRendererHW::CLAMPED_INT_LIMIT;
	constexpr float inf = std::numeric_limits<float>::infinity();
	const struct
	{
		float f;
		int32_t i;
	} cases[] = {
		{0.0f, 0}, {1.75f, 1}, {-1.75f, -1}, {16383.5f, 16383}, {3e9f, L}, {-3e9f, -L}, {inf, L}, {-inf, -L},
		{std::numeric_limits<float>::quiet_NaN(), 0}, {-std::numeric_limits<float>::quiet_NaN(), 0},
		{static_cast<float>(L), L}, {static_cast<float>(L) * 2.0f, L},
	};
	for (const auto& c : cases)
		EXPECT_EQ(GSRendererHW::ClampToInt32(c.f), c.i) << c.f;
}

TEST_F(GSRendererHWDrawTest, SpritesWithTextureCoordinatesOutOfRangeAreDrawnAsAnyOther)
{
	// S, T and Q as the vertices carry them, unchecked: Q = 0 makes S / Q infinite, or NaN with S = 0.
	constexpr float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case
	{
		const char* name;
		float s0, t0, q0, s1, t1, q1;
	};
	const Case cases[] = {
		{"Q = 0", 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f},
		{"S, T = 3e9", 0.0f, 0.0f, 1.0f, 3e9f, 3e9f, 1.0f},
		{"S, T = -3e9", -3e9f, -3e9f, 1.0f, 0.0f, 0.0f, 1.0f},
		{"infinite", -inf, -inf, 1.0f, inf, inf, 1.0f},
		{"NaN", nan, nan, 1.0f, nan, nan, nan},
		{"Q = 3e9", 0.0f, 0.0f, 3e9f, 1.0f, 1.0f, 3e9f},
	};
	auto st = [](float s, float t) {
		return uint64_t{std::bit_cast<uint32_t>(s)} | (uint64_t{std::bit_cast<uint32_t>(t)} << 32);
	};
	auto rgbaq = [](float q) { return 0x80808080u | (uint64_t{std::bit_cast<uint32_t>(q)} << 32); };
	// A 16-bit frame and texture (what the texture-shuffle tests look at), with and without mip
	// levels (three levels, nearest within each).
	const uint64_t tex1_levels = (2u << 2) | (2u << 6);
	for (const uint64_t tex1 : {uint64_t{0}, tex1_levels})
	{
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.name << (tex1 ? ", mipmapped" : ""));
			options.UserHacks_EstimateTextureRegion = true;
			Reopen();
			WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
				{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT16)}, {GIF_A_D_REG_ZBUF_1, 0x100u | (uint64_t{1} << 32)},
				{GIF_A_D_REG_TEST_1, (uint64_t{1} << 16) | (uint64_t{ZTST_ALWAYS} << 17)},
				{GIF_A_D_REG_TEX0_1, Tex0Reg(0x3000, 1, PSMCT16)}, {GIF_A_D_REG_TEX1_1, tex1},
				{GIF_A_D_REG_PRIM, GS_SPRITE | PRIM_TME}});
			WriteRegs({{GIF_A_D_REG_ST, st(c.s0, c.t0)}, {GIF_A_D_REG_RGBAQ, rgbaq(c.q0)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(8 * 16, 0, 0)}, {GIF_A_D_REG_ST, st(c.s1, c.t1)},
				{GIF_A_D_REG_RGBAQ, rgbaq(c.q1)}, {GIF_A_D_REG_XYZ2, XYZ2Value(24 * 16, 32 * 16, 0)}});
			device.draws.clear();
			FlushAll();
			// Coordinates nowhere near the pixels move no channels; the draw reaches the device.
			EXPECT_EQ(renderer->m_shuffle_kind, 0);
			const std::array<int32_t, 2> levels = renderer->m_tex_lod_range;
			EXPECT_GE(levels[0], 0);
			EXPECT_LE(levels[0], levels[1]);
			EXPECT_LE(levels[1], tex1 ? 2 : 0);
			EXPECT_EQ(device.draws.size(), 1u);
		}
	}
}

// --- The alpha test and PABE ------------------------------------------------------------------------

// A pixel that fails the alpha test with AFAIL FB_ONLY or RGB_ONLY still writes its colour, and with
// PABE bit 7 of its own alpha decides whether it is blended. Two sprites of alpha 0x40 and 0xC0 in one
// draw, the test GREATER 127 and the blend (Cs - Cd) * 0 + Cd: the passing sprite keeps the frame,
// the failing one is not blended and writes its colour. The draw's alpha range must keep the failing
// sprite's alpha for that; narrowed to the passing alphas the blend looks like a keep-the-frame and
// the draw writes nothing. With AFAIL KEEP the failing pixels write nothing and the draw may drop its
// colour writes.
TEST_F(GSRendererHWDrawTest, PabeKeepsTheAlphaOfPixelsThatFailTheAlphaTestButWrite)
{
	struct Case
	{
		const char* name;
		uint32_t afail;
		bool writes_colour;
	};
	const Case cases[] = {
		{"RGB_ONLY", AFAIL_RGB_ONLY, true},
		{"FB_ONLY", AFAIL_FB_ONLY, true},
		{"KEEP", AFAIL_KEEP, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		device.draws.clear();
		const uint64_t test = 1u | (uint64_t{ATST_GREATER} << 1) | (uint64_t{127} << 4) | (uint64_t{c.afail} << 12) |
							  (uint64_t{1} << 16) | (uint64_t{ZTST_ALWAYS} << 17);
		const uint64_t alpha = 0u | (1u << 2) | (2u << 4) | (1u << 6); // (Cs - Cd) * FIX + Cd, FIX 0
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)},
			{GIF_A_D_REG_ZBUF_1, 0x8Cu | (uint64_t{PSMZ32 & 0x3F} << 24) | (uint64_t{1} << 32)},
			{GIF_A_D_REG_TEST_1, test}, {GIF_A_D_REG_ALPHA_1, alpha}, {GIF_A_D_REG_PABE, 1},
			{GIF_A_D_REG_PRIM, GS_SPRITE | (1u << 6)}});
		const uint64_t q = uint64_t{0x3F800000} << 32;
		WriteRegs({{GIF_A_D_REG_RGBAQ, 0x40204080u | q}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 64 * 16, 0)}, {GIF_A_D_REG_RGBAQ, 0xC0204080u | q},
			{GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 0, 0)}, {GIF_A_D_REG_XYZ2, XYZ2Value(128 * 16, 64 * 16, 0)}});
		FlushAll();
		bool colour = false, pabe = false;
		for (const GSHWDrawConfig& d : device.draws)
		{
			colour |= (d.colormask.wrgba & 7) != 0;
			pabe |= d.ps.pabe != 0;
		}
		EXPECT_EQ(colour, c.writes_colour);
		EXPECT_EQ(pabe, c.writes_colour);
	}
}
