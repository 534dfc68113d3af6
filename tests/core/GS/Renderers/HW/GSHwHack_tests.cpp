// The per-game render fixes: handler names and their installation, the skip counter, and handlers
// run on hand-built draws that meet their conditions.

#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/HW/GSHwHack.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "tests/core/GS/GSStateTestRenderer.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hwhack_tests
{
// The hardware renderer with its hooks and skip counter open; its draw takes the working registers
// as the hardware draw does at entry and then runs the test's step.
class HackRenderer final : public GSRendererHW
{
public:
	using GSRendererHW::GSRendererHW;
	using GSRendererHW::m_texture_cache;
	using GSRendererHW::m_working_regs;

	// Stands in for the hardware draw. The working registers and the draw rectangle are filled
	// before the step runs, because the handlers called from a step read them and may rewrite
	// them; a test that wants the rewritten values takes them inside the step.
	void Draw() override
	{
		const GSDrawingContext& ctx = *m_context;
		m_working_regs = WorkingRegs{ctx.TEX0, m_active_env->TEXA, ctx.CLAMP, ctx.TEST, ctx.FRAME, ctx.ZBUF};
		// The casts drop any fraction of the vertex bounds. A 16 x 16 sprite at the origin gives
		// {0, 0, 16, 16}, but for points the maximum is the last point itself, so points from (1,
		// 1) to (10, 7) give {1, 1, 10, 7} with the last one on the far edge.
		m_draw_rect = GSRect{static_cast<int32_t>(m_vt.m_min.p[0]), static_cast<int32_t>(m_vt.m_min.p[1]),
			static_cast<int32_t>(m_vt.m_max.p[0]), static_cast<int32_t>(m_vt.m_max.p[1])};
		draws++;
		if (on_draw)
			on_draw();
	}

	void Send(const GIFPacketBuilder& b)
	{
		Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
	}

	using GSRendererHW::m_gsc_hook;
	using GSRendererHW::m_mv_hook;
	using GSRendererHW::m_oi_hook;
	using GSRendererHW::m_skip_count;
	using GSRendererHW::m_skip_start;

	// Set by FlushWith for a single flush and empty otherwise, so a draw flushed at another moment
	// is counted but runs no step.
	std::function<void()> on_draw;
	// Raised before the step runs; FlushWith compares it across the flush to prove that exactly
	// one draw happened.
	int draws = 0;
};

// Gives each test a fresh renderer on a recording device. A test queues a draw through register
// writes, then calls a handler inside its flush, where the vertices and registers of that draw are
// in place. Options may be changed after the renderer is built: the tests rely on it seeing the
// new values, some at UpdateRenderFixes and the skip range at once.
class GSHwHackTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The handlers keep their progress in one static state, so a pass left half done by one
		// test would steer the next if it were not reset.
		GSHwHack::s_state = GSHwHack::State{};
		device.SetOptions(options);
		gs = std::make_unique<HackRenderer>(options);
		// PRMODECONT 1 takes the primitive's attributes from PRIM. The scissor is wide enough for
		// every sprite used here, and depth writes are masked unless a test writes ZBUF again.
		WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 2047, 0, 2047)},
			{GIF_A_D_REG_SCISSOR_2, ScissorValue(0, 2047, 0, 2047)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEST_1, 0}});
	}

	void TearDown() override
	{
		// The renderer is destroyed here, while the device and its scope are still alive.
		gs.reset();
		GSHwHack::s_state = GSHwHack::State{};
	}

	// The writes take effect in list order, which matters for registers that act on others: an
	// XYZ2 write completes a vertex from the colour and texture coordinates set before it.
	void WriteRegs(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		GIFPacketBuilder b;
		b.ADList(writes);
		gs->Send(b);
	}

	// Runs `step` inside the flush of the draw queued so far.
	void FlushWith(std::function<void()> step)
	{
		// The step is installed only now, after the draw is queued, and removed after the flush.
		// It may capture locals by reference because it runs before Flush returns.
		gs->on_draw = std::move(step);
		const int before = gs->draws;
		gs->Flush(GSFlushReason::UNKNOWN);
		gs->on_draw = nullptr;
		// A failed ASSERT in this helper returns from the helper only; the calling test carries on
		// with the failure recorded.
		ASSERT_EQ(gs->draws, before + 1) << "no draw was flushed";
	}

	// Textured sprites (whole pixels and texels) from corner pairs.
	void SendSprites(const std::vector<GSRect>& rects, uint32_t rgba = 0x80808080)
	{
		// The upper half of RGBAQ is Q as a float; 0x3F800000 is 1.0.
		WriteRegs({{GIF_A_D_REG_RGBAQ, rgba | (uint64_t{0x3F800000} << 32)}});
		for (const GSRect& r : rects)
		{
			// UV goes before XYZ2 at each corner, since XYZ2 emits the vertex with the UV current
			// at that moment. Both use four fractional bits, so pixel 32 is sent as 512.
			WriteRegs({{GIF_A_D_REG_UV, Uv(r.left, r.top)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(r.left * 16), static_cast<uint32_t>(r.top * 16), 0)},
				{GIF_A_D_REG_UV, Uv(r.right, r.bottom)},
				{GIF_A_D_REG_XYZ2,
					XYZ2Value(static_cast<uint32_t>(r.right * 16), static_cast<uint32_t>(r.bottom * 16), 0)}});
		}
	}

	// A textured (or untextured) sprite of 16 x 16 pixels with these buffers.
	void QueueSprite(bool textured, uint64_t frame, uint64_t tex0)
	{
		// TEX0 is written even for an untextured sprite, because some handlers look at the texture
		// the context names whether or not the draw samples it. FST is set, so the coordinates
		// come from UV and not from ST and Q.
		WriteRegs({{GIF_A_D_REG_FRAME_1, frame}, {GIF_A_D_REG_TEX0_1, tex0},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, textured, true)}});
		SendSprites({GSRect{0, 0, 16, 16}});
	}

	// A target of `width` x `height` pixels at `bp`, valid all over, entered in the renderer's cache.
	GSTextureCache::Target* MakeTarget(uint32_t psm, uint32_t bp, uint32_t tbw, int width, int height)
	{
		// The type is also the index of the cache's target list: GetTargets(0) holds colour
		// targets and GetTargets(1) depth targets.
		const int type = GSLocalMemory::s_psmInfo[psm].isDepth ? 1 : 0;
		auto owned = std::make_unique<GSTextureCache::Target>();
		// The cache takes ownership below, so this plain pointer stays usable only as long as the
		// cache keeps the target.
		GSTextureCache::Target* const t = owned.get();
		t->m_TEX0.TBP0 = bp;
		t->m_TEX0.TBW = tbw;
		t->m_TEX0.PSM = psm;
		t->m_type = type;
		t->m_unscaled_size = GSSize{width, height};
		t->m_32_bits_fmt = GSLocalMemory::s_psmInfo[psm].bpp != 16;
		t->m_texture = (type == 1 ? device.CreateDepthStencil(width, height) :
									device.CreateRenderTarget(width, height, GSTexture::Format::Color))
						   .release();
		// The whole area and the format's channels are marked valid before the target is entered,
		// so a handler that looks it up finds its contents usable.
		t->UpdateValidity(GSRect{0, 0, width, height}, true);
		t->UpdateValidChannels(psm, 0);
		gs->m_texture_cache->AddTarget(std::move(owned));
		gs->m_texture_cache->AddTargetMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(t->m_texture)));
		return t;
	}

	// U sits in the low 16 bits and V in the next 16, in sixteenths of a texel: Uv(16, 16) is
	// 0x01000100.
	static constexpr uint64_t Uv(int u, int v) { return static_cast<uint64_t>(u * 16) | (static_cast<uint64_t>(v * 16) << 16); }
	// The frame base counts pages of 32 blocks, while texture bases and TBP0 count blocks: fbp
	// 0x40 is the buffer at block 0x800. Set bits of the mask are kept from being written, so
	// 0x00FFFFFF lets only the alpha through.
	static constexpr uint64_t FrameReg(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0)
	{
		return fbp | (static_cast<uint64_t>(fbw) << 16) | (static_cast<uint64_t>(psm) << 24) |
			   (static_cast<uint64_t>(fbmsk) << 32);
	}
	// The base counts pages of 32 blocks, as in FrameReg; a true zmsk turns depth writes off.
	static constexpr uint64_t ZbufReg(uint32_t zbp, uint32_t psm, bool zmsk)
	{
		return zbp | (static_cast<uint64_t>(psm & 0x3F) << 24) | (static_cast<uint64_t>(zmsk) << 32);
	}
	// A textured sprite with UV coordinates, PrimReg(GS_SPRITE, true, true), gives 0x116:
	// primitive 6, TME in bit 4 and FST in bit 8.
	static constexpr uint64_t PrimReg(uint32_t prim, bool tme = false, bool fst = false, bool abe = false)
	{
		return prim | (static_cast<uint64_t>(tme) << 4) | (static_cast<uint64_t>(abe) << 6) |
			   (static_cast<uint64_t>(fst) << 8);
	}
	// The base is in blocks and the width in units of 64 texels, so tbw 10 is 640. tw and th are
	// powers of two: the default 6 means 64 texels. th straddles bit 32, hence the 64-bit casts,
	// and bit 34 makes the texture supply alpha.
	static constexpr uint64_t Tex0Reg(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw = 6, uint32_t th = 6)
	{
		return tbp | (static_cast<uint64_t>(tbw) << 14) | (static_cast<uint64_t>(psm) << 20) |
			   (static_cast<uint64_t>(tw) << 26) | (static_cast<uint64_t>(th) << 30) | (uint64_t{1} << 34);
	}

	// Declaration order matters below: the scope refers to the device and the renderer is built
	// with both in place, so they are destroyed in the reverse order.
	KorvuConfig::GSOptions options;
	GSTestDevice device;
	GSTestDeviceScope device_scope{device};
	std::unique_ptr<HackRenderer> gs;
};

// --- Names and installation ----------------------------------------------------------------------

TEST(GSHwHackNames, EveryNameRoundTripsAndNothingElseIsKnown)
{
	// The lookup gives one index per name, so a name entered twice in a table would fail here as
	// well as one that is not found.
	for (size_t i = 0; i < GSHwHack::GSC_COUNT; i++)
		EXPECT_EQ(GSHwHack::GetGSCIndex(GSHwHack::GSCTable()[i].name), static_cast<int16_t>(i));
	for (size_t i = 0; i < GSHwHack::OI_COUNT; i++)
		EXPECT_EQ(GSHwHack::GetOIIndex(GSHwHack::OITable()[i].name), static_cast<int16_t>(i));
	for (size_t i = 0; i < GSHwHack::MV_COUNT; i++)
		EXPECT_EQ(GSHwHack::GetMVIndex(GSHwHack::MVTable()[i].name), static_cast<int16_t>(i));

	// The database's vocabulary: the indices the game entries rely on.
	EXPECT_EQ(GSHwHack::GetGSCIndex("GSC_IRem"), 0);
	// The loops above would still pass if a table were reordered; these literal indices would not.
	EXPECT_EQ(GSHwHack::GetGSCIndex("GSC_TalesofSymphonia"), 8);
	EXPECT_EQ(GSHwHack::GetGSCIndex("GSC_NFSUndercover"), 12);
	EXPECT_EQ(GSHwHack::GetGSCIndex("GSC_UltramanFightingEvolution"), 20);
	EXPECT_EQ(GSHwHack::GetOIIndex("OI_PointListPalette"), 0);
	EXPECT_EQ(GSHwHack::GetOIIndex("OI_BurnoutGames"), 5);
	EXPECT_EQ(GSHwHack::GetMVIndex("MV_Growlanser"), 0);
	EXPECT_EQ(GSHwHack::GetMVIndex("MV_Ico"), 1);

	// Lookups are exact: the empty name, another letter case, a trailing space and names that
	// belong to the other tables all give -1.
	for (const char* name : {"", "GSC_irem", "GSC_TalesOfSymphonia", "GSC_IRem ", "OI_PointListPalette", "MV_Ico"})
		EXPECT_EQ(GSHwHack::GetGSCIndex(name), -1) << name;
	EXPECT_EQ(GSHwHack::GetOIIndex("GSC_IRem"), -1);
	EXPECT_EQ(GSHwHack::GetMVIndex("MV_ICO"), -1);
}

// Runs valid, past-the-end, negative and disabled indices through UpdateRenderFixes and compares
// the installed hooks with the table entries.
TEST_F(GSHwHackTest, RenderFixesInstallFromTheOptionIndices)
{
	struct Case
	{
		int16_t gsc, oi, mv;
		bool disabled;
		float upscale;
		bool installed; // every hook installed from its table (else none)
	};
	const Case cases[] = {
		{0, 0, 0, false, 1.0f, true},
		{20, 5, 1, false, 2.0f, true},
		{21, 6, 2, false, 1.0f, false}, // one past each table
		{-1, -1, -1, false, 1.0f, false}, // the index of an unknown name
		{12, 3, 1, true, 2.0f, false}, // fixes disabled: nothing, but the scale is still noted
		{12, 3, 1, true, 1.0f, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.gsc << "/" << c.oi << "/" << c.mv << " disabled " << c.disabled);
		// A hook is planted before each case, so the null expected in the cases that install
		// nothing shows that the update clears an old hook and does not merely leave it alone.
		gs->m_gsc_hook = &GSHwHack::GSC_IRem;
		options.GetSkipCount = c.gsc;
		options.BeforeDraw = c.oi;
		options.MoveHandler = c.mv;
		options.UserHacks_DisableRenderFixes = c.disabled;
		options.upscale_multiplier = c.upscale;
		gs->UpdateRenderFixes();

		// The scale is noted in the renderer and in the handlers' shared state, and in the
		// disabled cases too: 2.0 must give false there even though no hook is installed.
		EXPECT_EQ(gs->m_native_scale, c.upscale == 1.0f);
		EXPECT_EQ(GSHwHack::s_state.native_scale, c.upscale == 1.0f);
		if (c.installed)
		{
			EXPECT_EQ(gs->m_gsc_hook, GSHwHack::GSCTable()[static_cast<size_t>(c.gsc)].fn);
			EXPECT_EQ(gs->m_oi_hook, GSHwHack::OITable()[static_cast<size_t>(c.oi)].fn);
			EXPECT_EQ(gs->m_mv_hook, GSHwHack::MVTable()[static_cast<size_t>(c.mv)].fn);
		}
		else
		{
			EXPECT_EQ(gs->m_gsc_hook, nullptr);
			EXPECT_EQ(gs->m_oi_hook, nullptr);
			EXPECT_EQ(gs->m_mv_hook, nullptr);
		}
	}
}

// --- The skip counter ----------------------------------------------------------------------------

TEST_F(GSHwHackTest, SkipRangeDrawsStartMinusOneDrawsThenDropsTheRest)
{
	// A sprite reading its own frame starts the range.
	QueueSprite(true, FrameReg(0x20, 10, PSMCT32), Tex0Reg(0x20 * 32, 10, PSMCT32));
	std::vector<bool> skipped;
	std::vector<bool> never;
	FlushWith([&] {
		// Each call to ShouldSkipDraw stands for one draw, though all six look at the same queued
		// sprite. With start 3 and end 5, calls one and two draw, three to five drop, and the
		// sixth finds the count used up and begins a new range.
		options.UserHacks_SkipDraw_Start = 3;
		options.UserHacks_SkipDraw_End = 5;
		for (int i = 0; i < 6; i++)
			skipped.push_back(gs->ShouldSkipDraw());

		// The sixth call has started the range again, so its count is cleared first; otherwise the
		// second series would begin inside a range that is already running.
		gs->m_skip_count = 0;
		options.UserHacks_SkipDraw_End = 0;
		for (int i = 0; i < 6; i++)
			never.push_back(gs->ShouldSkipDraw());
	});
	// Two drawn, three dropped; then the same draw starts the range again.
	EXPECT_EQ(skipped, (std::vector<bool>{false, false, true, true, true, false}));
	EXPECT_EQ(never, std::vector<bool>(6, false));
}

// The generic range is set to drop from its very first draw, so the self-reading sprite being
// drawn below can only mean that the installed handler keeps that range from starting.
TEST_F(GSHwHackTest, NFSUndercoverSetsItsCountOnlyOnItsDrawAndKeepsTheGenericRangeOut)
{
	options.GetSkipCount = GSHwHack::GetGSCIndex("GSC_NFSUndercover");
	options.UserHacks_SkipDraw_Start = 1;
	options.UserHacks_SkipDraw_End = 5;
	gs->UpdateRenderFixes();
	// An unknown name would give index -1 and no hook, and the rest of the test would then
	// exercise the generic range instead.
	ASSERT_NE(gs->m_gsc_hook, nullptr);

	// Untextured, and a textured draw of its own frame that would start the generic range: both are
	// drawn and leave the counter at 0.
	QueueSprite(false, FrameReg(0x20, 10, PSMCT32), Tex0Reg(0, 1, PSMCT32));
	FlushWith([&] { EXPECT_FALSE(gs->ShouldSkipDraw()); });
	QueueSprite(true, FrameReg(0x20, 10, PSMCT32), Tex0Reg(0x20 * 32, 10, PSMCT32));
	FlushWith([&] { EXPECT_FALSE(gs->ShouldSkipDraw()); });
	EXPECT_EQ(gs->m_skip_count, 0);

	// Its own draw is drawn and sets 79; the draws after it are dropped, untextured ones too.
	QueueSprite(true, FrameReg(0x20, 10, PSMCT16S, 0x1), Tex0Reg(0x2800, 1, PSMZ16S));
	FlushWith([&] { EXPECT_FALSE(gs->ShouldSkipDraw()); });
	// The draw that sets the count is not itself dropped and takes nothing from it; the next draw
	// is dropped and brings it to 78.
	EXPECT_EQ(gs->m_skip_count, 79);
	QueueSprite(false, FrameReg(0x20, 10, PSMCT32), Tex0Reg(0, 1, PSMCT32));
	FlushWith([&] { EXPECT_TRUE(gs->ShouldSkipDraw()); });
	EXPECT_EQ(gs->m_skip_count, 78);
}

// Calls each handler straight from its table, not through ShouldSkipDraw, so the value checked is
// the count as the handler set it, before any draw is taken off.
TEST_F(GSHwHackTest, SkipCountersSetTheirCountOnTheirDraws)
{
	struct Case
	{
		const char* handler;
		bool textured;
		uint64_t frame;
		uint64_t tex0;
		float upscale;
		int32_t expected;
	};
	// Several pairs differ in one condition only. For GSC_MidnightClub3 the page numbers become
	// blocks: 0xE8 is 0x1D00 and just outside, 0xE9 is 0x1D20 and inside, 0x150 is 0x2A00 and
	// still inside, 0x151 is 0x2A20 and outside.
	const Case cases[] = {
		{"GSC_Manhunt2", true, FrameReg(0x1E1, 10, PSMCT32), Tex0Reg(0x1400, 2, PSMT8), 1.0f, 640},
		{"GSC_Manhunt2", true, FrameReg(0x1E1, 10, PSMCT32), Tex0Reg(0x1400, 2, PSMT4), 1.0f, 0},
		{"GSC_Manhunt2", false, FrameReg(0x1E1, 10, PSMCT32), Tex0Reg(0x1400, 2, PSMT8), 1.0f, 0},
		// Frame blocks above 0x1D00 up to 0x2A00.
		{"GSC_MidnightClub3", true, FrameReg(0xE9, 10, PSMCT32), Tex0Reg(0, 2, PSMT8H), 1.0f, 1},
		{"GSC_MidnightClub3", true, FrameReg(0xE8, 10, PSMCT32), Tex0Reg(0, 2, PSMT8H), 1.0f, 0},
		{"GSC_MidnightClub3", true, FrameReg(0x150, 10, PSMCT32), Tex0Reg(0, 2, PSMT8H), 1.0f, 1},
		{"GSC_MidnightClub3", true, FrameReg(0x151, 10, PSMCT32), Tex0Reg(0, 2, PSMT8H), 1.0f, 0},
		// A later rule overrides an earlier one.
		{"GSC_TalesOfLegendia", true, FrameReg(0x1FC, 10, PSMCT32), Tex0Reg(0x100, 2, PSMT8), 1.0f, 3},
		{"GSC_TalesOfLegendia", true, FrameReg(0x1FC, 10, PSMCT32), Tex0Reg(0x3D80, 2, PSMT8), 1.0f, 1},
		{"GSC_TalesOfLegendia", true, FrameReg(0x1C0, 10, PSMCT32), Tex0Reg(0x100, 2, PSMZ32), 1.0f, 2},
		{"GSC_TalesOfLegendia", false, FrameReg(0x150, 10, PSMCT32, 0x00FFFFFF), Tex0Reg(0x1C00, 2, PSMCT32), 1.0f, 1},
		{"GSC_TalesofSymphonia", true, FrameReg(0x10, 10, PSMCT16, 0xFF000000), Tex0Reg(0x2300, 2, PSMT8), 1.0f, 1},
		{"GSC_TalesofSymphonia", true, FrameReg(0x10, 10, PSMCT16, 0x00FFFFFF), Tex0Reg(0x2300, 2, PSMT8), 1.0f, 0},
		// Only when upscaled.
		{"GSC_UltramanFightingEvolution", true, FrameReg(0x150, 10, PSMZ24), Tex0Reg(0x1C00, 10, PSMZ24), 2.0f, 5},
		{"GSC_UltramanFightingEvolution", true, FrameReg(0x150, 10, PSMZ24), Tex0Reg(0x1C00, 10, PSMZ24), 1.0f, 0},
		{"GSC_NFSUndercover", true, FrameReg(0x20, 10, PSMCT16S, 0x1), Tex0Reg(0x2800, 1, PSMZ16S), 1.0f, 79},
		{"GSC_NFSUndercover", true, FrameReg(0x20, 10, PSMCT16S, 0x0), Tex0Reg(0x2800, 1, PSMZ16S), 1.0f, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.handler << " frame " << std::hex << c.frame << " tex0 " << c.tex0);
		const int16_t index = GSHwHack::GetGSCIndex(c.handler);
		ASSERT_GE(index, 0);
		options.upscale_multiplier = c.upscale;
		// No handler option is set here; the call is needed because it records whether the scale
		// is native, which the upscaled-only rule depends on.
		gs->UpdateRenderFixes();
		QueueSprite(c.textured, c.frame, c.tex0);
		int32_t skip = 0;
		FlushWith([&] { GSHwHack::GSCTable()[static_cast<size_t>(index)].fn(*gs, skip); });
		EXPECT_EQ(skip, c.expected);
	}
}

// The handler rewrites vertices 32 to 39, which exist only in a draw of at least 20 sprites. With
// 19 sprites the draw ends at vertex 37, so this test checks that nothing past the end is touched.
TEST_F(GSHwHackTest, BlueTongueRewritesItsLastSpritesOnlyWhenTheDrawHasThem)
{
	GSPCRTCDisplays& p = gs->m_pcrtc;
	p.video_mode = 0;
	p.interlaced = true;
	p.circuits[0].enabled = true;
	p.circuits[0].display_rect = GSRect{0, 0, 640, 448};
	p.circuits[0].fb_rect = GSRect{0, 0, 640, 448};
	p.circuits[1].enabled = false;
	const GSPCRTCSize display = p.GetResolution(options);
	// The draw's frame is 8 x 64 = 512 pixels wide, so the display has to be wider than that for
	// the widening to show.
	ASSERT_GT(display.width, 512);

	for (const int sprites : {4, 19, 20})
	{
		SCOPED_TRACE(testing::Message() << sprites << " sprites");
		// Strips 32 pixels wide (512 subpixels), with a 16 x 16 texture.
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 8, PSMCT32, 0x00FFFFFF)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 1, PSMCT32, 3, 3)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		std::vector<GSRect> rects;
		// Twenty strips of 32 pixels cover 0 to 640; the strips from index 16 on start at pixel
		// 512, where the frame width ends.
		for (int i = 0; i < sprites; i++)
			rects.push_back(GSRect{32 * i, 0, 32 * i + 32, 16});
		SendSprites(rects);

		constexpr uint16_t untouched = 0x1234;
		bool result = true;
		GSRect rect_before, rect_after;
		uint32_t fbw_after = 0;
		FlushWith([&] {
			// Vertices past the tail are marked in the buffer itself, so a write beyond the draw
			// shows up as a changed X. With 20 sprites the tail is already 40 and nothing is
			// marked.
			GSVertex* v = gs->m_vertex_queue->buffer;
			for (uint32_t i = gs->m_vertex_queue->tail; i < 40; i++)
				v[i].X = untouched;
			rect_before = gs->m_draw_rect;
			int32_t skip = 0;
			result = GSHwHack::GSC_BlueTongueGames(*gs, skip);
			EXPECT_EQ(skip, 0);
			rect_after = gs->m_draw_rect;
			fbw_after = static_cast<uint32_t>(gs->m_working_regs.FRAME.FBW);
		});
		EXPECT_FALSE(result);

		// The buffer is read after the flush, so these checks rely on the flush leaving the vertex
		// data in place.
		const GSVertex* v = gs->m_vertex_queue->buffer;
		if (sprites < 20)
		{
			for (uint32_t i = static_cast<uint32_t>(2 * sprites); i < 40; i++)
				EXPECT_EQ(v[i].X, untouched) << "vertex " << i;
			EXPECT_EQ(fbw_after, 8u);
			EXPECT_EQ(rect_after, rect_before);
		}
		else
		{
			// Four sprites of the whole display height from vertex 32 on, and a frame 640 wide.
			for (uint32_t i = 0; i < 4; i++)
			{
				// Positions are in sixteenths of a pixel: 0x1FF8 is 511.5, half a pixel before
				// 512, and each sprite starts 0x200, or 32 pixels, further on. U has no such
				// half-pixel shift and starts at 0x2000.
				EXPECT_EQ(v[32 + 2 * i].X, 0x1FF8 + 0x200 * i);
				EXPECT_EQ(v[32 + 2 * i].U, 0x2000 + 0x200 * i);
				EXPECT_EQ(v[33 + 2 * i].Y, 16 * display.height + 8);
				EXPECT_EQ(v[33 + 2 * i].V, 16 * display.height);
			}
			EXPECT_EQ(fbw_after, 10u);
			EXPECT_EQ(rect_after, (GSRect{0, 0, display.width, display.height}));
		}
	}
}

TEST_F(GSHwHackTest, DTGamesMovesTheAlphaBitsOnTheGPUAndSkipsTheRestOfThePass)
{
	// A 16-bit texture read over its own 32-bit frame, alpha test NEVER with FB_ONLY, alpha written.
	GSTextureCache::Target* t = MakeTarget(PSMCT32, 0x40 * 32, 10, 640, 448);
	// The range starts as a single value, so that the 0 to 255 expected at the end proves the
	// handler widened it after changing the alpha bits.
	t->m_alpha_min = t->m_alpha_max = 128;
	// Bit 0 enables the alpha test and the comparison field is left 0, which is NEVER: each pixel
	// fails, and the failure action in bits 12 and 13 still writes the frame.
	WriteRegs({{GIF_A_D_REG_TEST_1, 1 | (uint64_t{AFAIL_FB_ONLY} << 12)}});
	QueueSprite(true, FrameReg(0x40, 10, PSMCT32, 0x00FFFFFF), Tex0Reg(0x40 * 32, 10, PSMCT16));
	int32_t skip = 0;
	FlushWith([&] { EXPECT_TRUE(GSHwHack::GSC_DTGames(*gs, skip)); });
	EXPECT_EQ(skip, 69);
	ASSERT_EQ(device.draws.size(), 2u);
	for (const GSHWDrawConfig& d : device.draws)
	{
		// Both draws go to the target's own texture, write only alpha (mask 8), and cover the
		// whole target although the queued sprite is 16 x 16.
		EXPECT_EQ(d.rt, t->m_texture);
		EXPECT_EQ(static_cast<uint32_t>(d.colormask.wrgba), 0x8u);
		EXPECT_EQ(d.scissor, (GSRect{0, 0, 640, 448}));
	}
	const GSHWDrawConfig::PSSelector& ps = device.draws[1].ps;
	EXPECT_EQ(static_cast<uint32_t>(ps.shuffle), 1u);
	EXPECT_EQ(static_cast<uint32_t>(ps.process_ba), 2u);
	EXPECT_EQ(static_cast<uint32_t>(ps.process_rg), 1u);
	EXPECT_EQ(static_cast<uint32_t>(ps.shuffle_across), 1u);
	EXPECT_EQ(static_cast<uint32_t>(ps.rta_correction), 1u);
	EXPECT_EQ(static_cast<uint32_t>(ps.tcc), 1u);
	EXPECT_EQ(t->m_alpha_min, 0);
	EXPECT_EQ(t->m_alpha_max, 255);

	// While it counts down, a draw of another texture format ends the count.
	QueueSprite(true, FrameReg(0x40, 10, PSMCT32), Tex0Reg(0x100, 1, PSMCT16));
	// The count of 69 goes back in as it was. The handler leaves it alone for a 16-bit texture and
	// does not count down itself; a 32-bit texture in the next draw sets it to 0.
	FlushWith([&] { GSHwHack::GSC_DTGames(*gs, skip); });
	EXPECT_EQ(skip, 69);
	QueueSprite(true, FrameReg(0x40, 10, PSMCT32), Tex0Reg(0x100, 1, PSMCT32));
	FlushWith([&] { GSHwHack::GSC_DTGames(*gs, skip); });
	EXPECT_EQ(skip, 0);
	EXPECT_EQ(device.draws.size(), 2u);
}

// Walks the handler's state from 0 to 4 and back to 0, one flush per step. The order of the draws
// is the test: each step is recognised only in the state the one before it left.
TEST_F(GSHwHackTest, BurnoutStepsThroughItsPassesAcrossDraws)
{
	// The blur pass: a full-size sprite over the texture the saved context names, drawn in steps.
	GSTextureCache::Target* source = MakeTarget(PSMCT32, 0x2000, 10, 640, 448);
	GSTextureCache::Target* first = nullptr;
	const uint64_t tex0 = Tex0Reg(0x2000, 10, PSMCT32);
	// Depth shares the frame's base here and its writes are enabled, so the ZMSK of 1 checked
	// below must come from the handler, which changes the working registers.
	WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x80, PSMZ32, false)}});
	QueueSprite(false, FrameReg(0x80, 2, PSMCT32), tex0);
	int32_t skip = 0;
	GSRect rect;
	FlushWith([&] {
		EXPECT_TRUE(GSHwHack::GSC_BurnoutGames(*gs, skip));
		rect = gs->m_draw_rect;
		EXPECT_EQ(static_cast<uint32_t>(gs->m_working_regs.FRAME.FBW), 10u);
		EXPECT_EQ(static_cast<uint32_t>(gs->m_working_regs.ZBUF.ZMSK), 1u);
	});
	EXPECT_EQ(GSHwHack::s_state.burnout_state, 1);
	EXPECT_EQ(GSHwHack::s_state.burnout_size, source->m_unscaled_size);
	EXPECT_EQ(GSHwHack::s_state.burnout_first.TBP0, 0x80u * 32);

	QueueSprite(true, FrameReg(0x90, 4, PSMCT32), tex0);
	FlushWith([&] { GSHwHack::GSC_BurnoutGames(*gs, skip); });
	EXPECT_EQ(GSHwHack::s_state.burnout_state, 2);

	QueueSprite(true, FrameReg(0xA0, 5, PSMCT32), tex0);
	FlushWith([&] {
		GSHwHack::GSC_BurnoutGames(*gs, skip);
		EXPECT_EQ(static_cast<uint32_t>(gs->m_working_regs.TEX0.TBW), 10u);
		// The queued sprite is only 16 x 16. The handler stretches it to the frame's 5 x 64 = 320
		// pixels, reading the full 640 texels of the source.
		EXPECT_EQ(gs->m_vt.m_max.p[0], 320.0f);
		EXPECT_EQ(gs->m_vt.m_max.t[0], 640.0f);
	});
	EXPECT_EQ(GSHwHack::s_state.burnout_state, 3);
	EXPECT_EQ(GSHwHack::s_state.burnout_second.TBP0, 0xA0u * 32);

	// The first pass's target goes; until the draw that reads the second pass, each draw is dropped.
	first = MakeTarget(PSMCT32, 0x80 * 32, 10, 640, 448);
	QueueSprite(false, FrameReg(0x10, 10, PSMCT32), tex0);
	FlushWith([&] { GSHwHack::GSC_BurnoutGames(*gs, skip); });
	EXPECT_EQ(skip, 1);
	EXPECT_EQ(GSHwHack::s_state.burnout_state, 4);
	// The removed target may already be destroyed, so its pointer is only compared, never
	// followed.
	for (GSTextureCache::Target* t : gs->m_texture_cache->GetTargets(0))
		EXPECT_NE(t, first);

	skip = 0;
	// The texture base is 0xA0 pages in blocks, the second pass's buffer remembered in state 3;
	// reading it ends the sequence.
	QueueSprite(true, FrameReg(0x10, 10, PSMCT32), Tex0Reg(0xA0 * 32, 10, PSMCT32));
	FlushWith([&] { GSHwHack::GSC_BurnoutGames(*gs, skip); });
	EXPECT_EQ(skip, 0);
	EXPECT_EQ(GSHwHack::s_state.burnout_state, 0);
	EXPECT_EQ(rect, (GSRect{0, 0, 640, 448}));
}

// Covers both branches on the frame mask: an alpha-only shuffle becomes three palette draws into
// separate buffers and the rest of it is dropped, while another mask gives a single draw onto the
// source.
TEST_F(GSHwHackTest, PolyphonySplitsAChannelShuffleIntoPaletteDrawsOnce)
{
	GSPCRTCDisplays& p = gs->m_pcrtc;
	p.video_mode = 0;
	p.interlaced = true;
	p.circuits[0].enabled = true;
	p.circuits[0].display_rect = GSRect{0, 0, 640, 448};
	p.circuits[0].fb_rect = GSRect{0, 0, 640, 448};
	p.circuits[1].enabled = false;
	const GSPCRTCSize display = p.GetResolution(options);

	GSTextureCache::Target* source = MakeTarget(PSMCT32, 0x2000, 10, 640, 448);
	// Columns 8 pixels wide reading the 8-bit view of the source: a channel shuffle.
	auto queue_shuffle = [&](uint32_t fbmsk) {
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0x100, 10, PSMCT32, fbmsk)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 10, PSMT8)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({GSRect{0, 0, 8, 2}, GSRect{8, 0, 16, 2}});
	};

	queue_shuffle(0x00FFFFFF);
	int32_t skip = 0;
	FlushWith([&] { EXPECT_TRUE(GSHwHack::GSC_PolyphonyDigitalGames(*gs, skip)); });
	EXPECT_EQ(skip, 1);
	EXPECT_TRUE(GSHwHack::s_state.polyphony_pending);

	// Red, green and blue each into the alpha of a buffer half the display high, one after another.
	const uint32_t step = 10 * ((static_cast<uint32_t>(display.height / 2) + 31) / 32) * 32;
	ASSERT_EQ(device.draws.size(), 3u);
	const uint32_t channels[3] = {GSHWDrawConfig::PS_CHANNEL_RED, GSHWDrawConfig::PS_CHANNEL_GREEN,
		GSHWDrawConfig::PS_CHANNEL_BLUE};
	for (uint32_t i = 0; i < 3; i++)
	{
		SCOPED_TRACE(i);
		const GSHWDrawConfig& d = device.draws[i];
		EXPECT_EQ(static_cast<uint32_t>(d.ps.channel), channels[i]);
		EXPECT_EQ(static_cast<uint32_t>(d.colormask.wrgba), 0x8u);
		EXPECT_EQ(d.tex, source->m_texture);
		EXPECT_NE(d.pal, nullptr);
		GSTextureCache::Target* dst = nullptr;
		// The buffers lie one after another from block 0. For a display 448 high, half is 224
		// lines or 7 pages, times 10 pages across and 32 blocks each, so step is 0x8C0 and the
		// bases are 0, 0x8C0 and 0x1180.
		for (GSTextureCache::Target* t : gs->m_texture_cache->GetTargets(0))
			if (t->m_TEX0.TBP0 == ((i * step) & ~0x1Fu))
				dst = t;
		ASSERT_NE(dst, nullptr);
		EXPECT_EQ(d.rt, dst->m_texture);
		EXPECT_EQ(dst->m_alpha_max, 255);
		EXPECT_TRUE(dst->m_estimated_alpha_range);
	}

	// The rest of the same shuffle is dropped without drawing; another draw ends it.
	skip = 0;
	queue_shuffle(0x00FFFFFF);
	FlushWith([&] { EXPECT_TRUE(GSHwHack::GSC_PolyphonyDigitalGames(*gs, skip)); });
	EXPECT_EQ(skip, 1);
	EXPECT_EQ(device.draws.size(), 3u);
	skip = 0;
	// A 32-bit view of the same texture is not a channel shuffle, so the pending flag is cleared
	// and the draw goes ahead.
	QueueSprite(true, FrameReg(0x100, 10, PSMCT32), Tex0Reg(0x2000, 10, PSMCT32));
	FlushWith([&] { EXPECT_FALSE(GSHwHack::GSC_PolyphonyDigitalGames(*gs, skip)); });
	EXPECT_FALSE(GSHwHack::s_state.polyphony_pending);

	// Any other mask: one palette draw of the source onto itself, colour without alpha.
	queue_shuffle(0xFF000000);
	FlushWith([&] { EXPECT_TRUE(GSHwHack::GSC_PolyphonyDigitalGames(*gs, skip)); });
	ASSERT_EQ(device.draws.size(), 4u);
	EXPECT_EQ(static_cast<uint32_t>(device.draws[3].ps.channel), uint32_t{GSHWDrawConfig::PS_CHANNEL_RGB});
	EXPECT_EQ(static_cast<uint32_t>(device.draws[3].colormask.wrgba), 0x7u);
	EXPECT_EQ(device.draws[3].rt, source->m_texture);
}

// --- Before-draw handlers ------------------------------------------------------------------------

TEST_F(GSHwHackTest, PointListPaletteWritesItsPointsIntoLocalMemory)
{
	constexpr uint32_t fbp = 0x10;
	constexpr uint32_t bp = fbp * 32;
	GSTextureCache::Target* t = MakeTarget(PSMCT32, bp, 1, 64, 32);
	// Only left and top are used, as the point's position. The three points span (1, 1) to (10,
	// 7), so the last lies on the edge of the draw rectangle.
	const std::pair<GSRect, uint32_t> points[] = {
		{GSRect{1, 1, 0, 0}, 0x11223344}, {GSRect{5, 2, 0, 0}, 0x55667788}, {GSRect{10, 7, 0, 0}, 0x99AABBCC}};

	auto queue = [&](bool blended, bool one_place) {
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(fbp, 1, PSMCT32)}, {GIF_A_D_REG_ALPHA_1, 0x44}, // Cs - Cd, As, Cd
			{GIF_A_D_REG_PRIM, PrimReg(GS_POINTLIST, false, false, blended)}});
		for (const auto& [pos, colour] : points)
		{
			const int x = one_place ? 3 : pos.left;
			const int y = one_place ? 3 : pos.top;
			WriteRegs({{GIF_A_D_REG_RGBAQ, colour | (uint64_t{0x3F800000} << 32)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(x * 16), static_cast<uint32_t>(y * 16), 0)}});
		}
	};
	// Reads local memory and not the target's texture, since that is where the handler writes the
	// points.
	auto pixel = [&](int x, int y) {
		return GSLocalMemory::ReadPixelAt32(gs->m_mem, GSHwHack::GetPixelAddress32(x, y, bp, 1));
	};

	// A blend that changes the colour, and points all in one place, stay on the GPU.
	for (const auto& [blended, one_place] : {std::pair{true, false}, std::pair{false, true}})
	{
		queue(blended, one_place);
		// True lets the draw go on to the GPU. Memory must then be untouched and the target must
		// have no dirty area.
		FlushWith([&] { EXPECT_TRUE(GSHwHack::OI_PointListPalette(*gs, t->m_texture, nullptr, nullptr)); });
		EXPECT_EQ(pixel(1, 1), 0u);
		EXPECT_EQ(pixel(3, 3), 0u);
	}
	EXPECT_TRUE(t->m_dirty.empty());

	queue(false, false);
	FlushWith([&] {
		EXPECT_EQ(gs->m_draw_rect, (GSRect{1, 1, 10, 7}));
		EXPECT_FALSE(GSHwHack::OI_PointListPalette(*gs, t->m_texture, nullptr, nullptr));
	});
	// Every point lands, the one on the rectangle's far corner too; the target learns of it.
	for (const auto& [pos, colour] : points)
		EXPECT_EQ(pixel(pos.left, pos.top), colour) << pos.left << "," << pos.top;
	EXPECT_EQ(pixel(2, 1), 0u);
	// The points were written to memory behind the target's back, so a dirty area is what makes
	// the target take them up later.
	EXPECT_FALSE(t->m_dirty.empty());
}

// A before-draw handler returns false when it has done the draw's work itself, which here means
// clearing a target of the kind opposite to the register that names it.
TEST_F(GSHwHackTest, RozenMaidenClearsTheBufferBehindItsDraw)
{
	GSTextureCache::Target* colour = MakeTarget(PSMCT32, 0x1A40, 10, 640, 448);
	colour->m_alpha_min = 10;
	colour->m_alpha_max = 200;
	GSTextureCache::Target* depth = MakeTarget(PSMZ32, 0, 10, 640, 448);

	struct Case
	{
		uint32_t fbp, zbp;
		bool textured;
		bool goes_on;
	};
	// The first two cases fail one condition each, by being textured or by another depth base, and
	// go on. The third clears the colour target that the depth base 0x1A40 names; the fourth
	// clears the depth target at frame base 0.
	const Case cases[] = {
		{0x8C0 / 32, 0x1A40 / 32, true, true},
		{0x8C0 / 32, 0x1A00 / 32, false, true},
		{0x8C0 / 32, 0x1A40 / 32, false, false},
		{0, 0x1180 / 32, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.fbp << "/" << c.zbp << " textured " << c.textured);
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(c.zbp, PSMZ32, true)}});
		QueueSprite(c.textured, FrameReg(c.fbp, 10, PSMCT32), Tex0Reg(0x3000, 1, PSMCT32));
		FlushWith([&] { EXPECT_EQ(GSHwHack::OI_RozenMaidenGebetGarden(*gs, nullptr, nullptr, nullptr), c.goes_on); });
	}
	// Checked once after all the cases, since the clears stay recorded in the targets. The alpha
	// range set to 10 to 200 above must have collapsed to the cleared value.
	EXPECT_EQ(colour->m_texture->GetState(), GSTexture::State::Cleared);
	EXPECT_EQ(colour->m_texture->GetClearColor(), 0u);
	EXPECT_TRUE(colour->m_alpha_range);
	EXPECT_EQ(colour->m_alpha_max, 0);
	EXPECT_EQ(depth->m_texture->GetState(), GSTexture::State::Cleared);
}

// --- Move handlers -------------------------------------------------------------------------------

TEST_F(GSHwHackTest, GrowlanserCopiesColourIntoDepthOncePerDraw)
{
	GSTextureCache::Target* colour = MakeTarget(PSMCT32, 0x1000, 4, 256, 224);
	// The transfer registers are set directly, without starting a transfer. Source base, width and
	// format fill the low half and the destination's the high half: colour at 0x1000 is to be
	// copied to 0x3000.
	gs->m_env.BITBLTBUF.U64 = 0x1000 | (uint64_t{4} << 16) | (uint64_t{PSMCT32} << 24) | (uint64_t{0x3000} << 32) |
							  (uint64_t{2} << 48) | (uint64_t{PSMCT32} << 56);
	gs->m_env.TRXREG.U64 = 32 | (uint64_t{16} << 32);
	const int64_t draw = GSState::s_n;

	ASSERT_TRUE(GSHwHack::MV_Growlanser(*gs));
	ASSERT_EQ(device.stretches.size(), 1u);
	const auto& copy = device.stretches.back();
	EXPECT_EQ(copy.src, colour->m_texture);
	ASSERT_NE(copy.dst, nullptr);
	EXPECT_TRUE(GSTexture::IsDepthFormat(copy.dst->GetFormat()));
	EXPECT_EQ(copy.src_rect, (GSRectF{0.0f, 0.0f, 1.0f, 1.0f}));
	// The move is only 32 x 16, yet the copy takes the whole 256 x 224 source, which is why
	// further moves of the same draw need no copy.
	EXPECT_EQ(copy.dst_rect, (GSRectF{0.0f, 0.0f, 256.0f, 224.0f}));

	GSTextureCache::Target* depth = nullptr;
	for (GSTextureCache::Target* t : gs->m_texture_cache->GetTargets(1))
		if (t->m_TEX0.TBP0 == 0x3000)
			depth = t;
	ASSERT_NE(depth, nullptr);
	EXPECT_EQ(depth->m_texture, copy.dst);
	// The width comes from the source's 4 and not from the 2 in the transfer's destination field.
	EXPECT_EQ(static_cast<uint32_t>(depth->m_TEX0.TBW), 4u);

	// The same draw's next transfer is taken as done; another size is not this handler's.
	EXPECT_TRUE(GSHwHack::MV_Growlanser(*gs));
	gs->m_env.TRXREG.U64 = 32 | (uint64_t{32} << 32);
	EXPECT_FALSE(GSHwHack::MV_Growlanser(*gs));
	EXPECT_EQ(device.stretches.size(), 1u);
	EXPECT_EQ(GSHwHack::s_state.last_move_draw, draw);
}

// Ties the handler to the draw counter: one depth-to-colour conversion is made by a palette draw,
// and 4-bit moves count as done only while the counter has not moved since.
TEST_F(GSHwHackTest, IcoConvertsDepthThroughAPaletteDrawAndSwallowsTheFollowing4BitMoves)
{
	GSTextureCache::Target* depth = MakeTarget(PSMZ32, 0x1000, 10, 640, 448);
	auto set_move = [&](uint32_t spsm, uint32_t dpsm, uint32_t w, uint32_t h) {
		gs->m_env.BITBLTBUF.U64 = 0x1000 | (uint64_t{10} << 16) | (uint64_t{spsm} << 24) | (uint64_t{0x2000} << 32) |
								  (uint64_t{10} << 48) | (uint64_t{dpsm} << 56);
		gs->m_env.TRXREG.U64 = w | (uint64_t{h} << 32);
	};
	const int64_t draw = GSState::s_n;

	// Too small, or other formats: not this handler's transfer.
	set_move(PSMZ32, PSMCT32, 256, 448);
	EXPECT_FALSE(GSHwHack::MV_Ico(*gs));
	set_move(PSMT4, PSMT4, 512, 448);
	// The 4-bit formats alone are not enough: with no conversion made for this draw yet, the move
	// is left to the normal path.
	EXPECT_FALSE(GSHwHack::MV_Ico(*gs));
	EXPECT_TRUE(device.draws.empty());

	set_move(PSMZ32, PSMCT32, 512, 448);
	ASSERT_TRUE(GSHwHack::MV_Ico(*gs));
	ASSERT_EQ(device.draws.size(), 1u);
	const GSHWDrawConfig& config = device.draws.back();
	EXPECT_EQ(config.tex, depth->m_texture);
	EXPECT_NE(config.pal, nullptr);
	// The palette draw picks the blue channel out of the 32-bit depth value, with the texture's
	// colour used as it is (DECAL).
	EXPECT_EQ(static_cast<uint32_t>(config.ps.channel), uint32_t{GSHWDrawConfig::PS_CHANNEL_BLUE});
	EXPECT_EQ(static_cast<uint32_t>(config.ps.depth_fmt), uint32_t{GSHWDrawConfig::PS_DEPTH_FMT_32});
	EXPECT_EQ(static_cast<uint32_t>(config.ps.tfx), static_cast<uint32_t>(TFX_DECAL));

	GSTextureCache::Target* dst = nullptr;
	for (GSTextureCache::Target* t : gs->m_texture_cache->GetTargets(0))
		if (t->m_TEX0.TBP0 == 0x2000)
			dst = t;
	ASSERT_NE(dst, nullptr);
	EXPECT_EQ(config.rt, dst->m_texture);
	EXPECT_EQ(dst->m_alpha_min, 0);
	EXPECT_EQ(dst->m_alpha_max, 255);
	EXPECT_EQ(GSHwHack::s_state.last_move_draw, draw);

	// The 4-bit moves of the same draw are folded into the conversion; a later draw's are not.
	set_move(PSMT4, PSMT4, 64, 64);
	EXPECT_TRUE(GSHwHack::MV_Ico(*gs));
	// The counter is static and shared with other tests, so it is put back once the later draw has
	// been checked.
	GSState::s_n++;
	EXPECT_FALSE(GSHwHack::MV_Ico(*gs));
	GSState::s_n = draw;
	EXPECT_EQ(device.draws.size(), 1u);
}
} // namespace hwhack_tests
