// The start of the hardware draw configuration: which texture a draw samples (the source, its
// target in place, or a copy of it), channel-shuffle draws reading targets of any width, and the
// 16-bit form of a frame mask that the after-draw invalidation uses.

#include "HWEmulationStepTest.h"
#include "HWLookupTest.h"

#include "tests/TestLogCapture.h"

namespace draw_config_tests
{
using Config = GSHWDrawConfig;

class GSRendererHWDrawConfigTest : public HWLookupTest
{
protected:
	// A textured sprite over (x0, y0)-(x1, y1) on a 32-bit frame at page 0, reading texels (u0, v0)-
	// (u1, v1) of a 64 x 64 texture at `tbp`.
	void QueueTexturedSprite(uint32_t tbp, int x0, int y0, int x1, int y1, float u0, float v0, float u1, float v1)
	{
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(tbp, 10, PSMCT32)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{x0, y0, u0, v0}, {x1, y1, u1, v1}}, Rgba(128, 128, 128, 128), 0);
	}

	// Runs the texture binding for `src` on colour target `rt` inside the flush; the texel rectangle
	// is the sprite's.
	GSRendererHW::ConfigWork Bind(GSTextureCache::Source* src, GSTextureCache::Target* rt, const GSRect& texels)
	{
		GSRendererHW::ConfigWork c;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			gs->AnalysePrimitiveOverlap();
			gs->m_draw_config = GSHWDrawConfig{};
			gs->m_draw_config.rt = rt ? rt->m_texture : nullptr;
			GSRendererHW::DrawWork w;
			w.texel_range.coverage = texels;
			GSRendererHW::LookupWork l;
			l.src = src;
			l.rt = rt;
			gs->BindDrawTexture(w, l, c);
		});
		return c;
	}
};

TEST_F(GSRendererHWDrawConfigTest, DrawSamplingItsOwnTargetReadsItInPlaceOrThroughACopy)
{
	struct Case
	{
		const char* name;
		GSDevice::FeatureSupport features;
		GSRect texels; // what the sprite reads, in the target
		bool copy;
		Config::TexHazard hazard;
	};
	const Case cases[] = {
		// Texels away from the pixels drawn: no hazard with barriers, the target is bound as it is.
		{"reads elsewhere, barriers", HWStepFeatures::Lavapipe(), {128, 0, 192, 64}, false, Config::TexHazard::RT},
		// Texels next to the pixels drawn, on a device without barriers: the shader cannot read them.
		{"reads near what it draws, no barriers", HWStepFeatures::LavapipeWithoutBarriers(), {8, 8, 72, 72}, true,
			Config::TexHazard::NONE},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		device.m_features = c.features;
		Reopen();
		GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 448);
		GSTextureCache::Source* src = MakeSource(c.texels.left / 64 * 32, PSMCT32, 64, 64, rt);
		src->m_texture = rt->m_texture;
		device.stretches.clear();
		QueueTexturedSprite(src->m_TEX0.TBP0, 0, 0, 64, 64, static_cast<float>(c.texels.left),
			static_cast<float>(c.texels.top), static_cast<float>(c.texels.right), static_cast<float>(c.texels.bottom));
		const GSRendererHW::ConfigWork w = Bind(src, rt, c.texels);
		const GSHWDrawConfig& config = gs->m_draw_config;
		EXPECT_EQ(config.tex_hazard, c.hazard);
		if (c.copy)
		{
			ASSERT_NE(w.hazard_copy, nullptr);
			EXPECT_EQ(config.tex, w.hazard_copy.get());
			EXPECT_EQ(w.sampled_size, (GSSize{64, 64})) << "the copy holds the texture's 64 x 64 texels";
			ASSERT_FALSE(device.stretches.empty());
			EXPECT_EQ(device.stretches.back().src, rt->m_texture);
			EXPECT_EQ(device.stretches.back().dst, w.hazard_copy.get());
		}
		else
		{
			EXPECT_EQ(w.hazard_copy, nullptr);
			EXPECT_EQ(config.tex, rt->m_texture);
			EXPECT_EQ(w.sampled_size, (GSSize{640, 448}));
			EXPECT_TRUE(device.stretches.empty());
		}
	}
}

TEST_F(GSRendererHWDrawConfigTest, HazardCopyThatCannotBeAllocatedLeavesTheDrawUntextured)
{
	device.m_features = HWStepFeatures::LavapipeWithoutBarriers();
	Reopen();
	GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 448);
	GSTextureCache::Source* src = MakeSource(0, PSMCT32, 64, 64, rt);
	src->m_texture = rt->m_texture;
	QueueTexturedSprite(0, 0, 0, 64, 64, 8.0f, 8.0f, 72.0f, 72.0f);

	TestLogCapture log;
	device.fail_creates = 2; // the pool purges itself and tries once more
	const GSRendererHW::ConfigWork w = Bind(src, rt, GSRect{8, 8, 72, 72});
	EXPECT_TRUE(log.Contains("HW: Failed to allocate 64x64 texture for hazard copy")) << log.Text();
	EXPECT_EQ(w.hazard_copy, nullptr);
	EXPECT_EQ(gs->m_draw_config.tex, nullptr);
	EXPECT_EQ(gs->m_draw_config.ps.tfx, Config::PS_TFX_NONE);
}

TEST_F(GSRendererHWDrawConfigTest, ChannelShuffleWhoseSourceHasNoTargetSamplesTheSourceItself)
{
	GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 448);
	GSTextureCache::Source* src = MakeSource(0x2000, PSMT8, 64, 64);
	QueueTexturedSprite(0x2000, 0, 0, 8, 2, 0.0f, 0.0f, 8.0f, 2.0f);
	gs->m_cs_running = true;
	Bind(src, rt, GSRect{0, 0, 8, 2});
	gs->m_cs_running = false;
	EXPECT_EQ(gs->m_draw_config.tex, src->m_texture) << "a texture function with nothing bound";
}

TEST_F(GSRendererHWDrawConfigTest, PageLimitedChannelShuffleOnATargetOfWidthZero)
{
	// The colour target has TBW 0 (one page wide): page counts must not divide by it.
	options.UserHacks_TextureInsideRt = 1;
	Reopen();
	GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 0, 64, 128);
	GSTextureCache::Target* from = MakeLooseTarget(PSMCT32, 0x1000, 0, 64, 128);
	GSTextureCache::Source* src = MakeSource(0x1020, PSMT8, 64, 64, from);
	// A draw in the second page row of the frame.
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32, 0xFF00FFFF)},
		{GIF_A_D_REG_TEX0_1, Tex0Reg(0x1020, 1, PSMT8)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
	SendSprites({{0, 32, 0.0f, 0.0f}, {8, 34, 8.0f, 2.0f}}, Rgba(128, 128, 128, 128), 0);
	FlushWith([&] {
		gs->SetDrawRectFromTrace();
		gs->m_cs_running = true;
		GSRendererHW::LookupWork l;
		l.src = src;
		l.rt = rt;
		GSRendererHW::ConfigWork c;
		gs->SetupChannelShuffleDraw(l, c);
		gs->m_cs_running = false;
		EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 32, 64, 64})) << "widened to its page";
	});
	EXPECT_EQ(gs->m_working_regs.FRAME.FBP, 1u) << "one page on in a one-page-wide frame";
	EXPECT_TRUE(gs->m_target_rebased);
	EXPECT_GE(rt->m_valid.bottom, 64);
}

TEST(GSRendererHWFrameMaskTest, SixteenBitFormKeepsTheTopBitsOfEachChannel)
{
	struct Case
	{
		uint32_t fbmsk, v;
	};
	const Case cases[] = {
		{0x00003FFFu, 0x00FFu}, // red and three bits of green
		{0x80000000u, 0x8000u}, // alpha
		{0x00F8F8F8u, 0x7FFFu}, // the five stored bits of each colour
		{0x00070707u, 0x0000u}, // bits a 16-bit frame does not store
		{0xFFFFFFFFu, 0xFFFFu},
	};
	for (const Case& c : cases)
		EXPECT_EQ(GSRendererHW::FrameMask16Form(c.fbmsk), c.v) << std::hex << c.fbmsk;
}
} // namespace draw_config_tests

namespace draw_config_tests
{
class GSRendererHWAfterDrawTest : public HWLookupTest
{
};

// The GS draw number, read through a class that makes it public.
struct DrawNumberAccess : GSRendererHW
{
	using GSRendererHW::s_n;
};

TEST_F(GSRendererHWAfterDrawTest, ColourWriteOverTheTemporaryDepthBaseDropsIt)
{
	struct Case
	{
		const char* name;
		GSRect rect; // what the draw wrote, 32-bit frame at block 0, 10 pages wide
		uint32_t temp_base;
		bool dropped;
	};
	const Case cases[] = {
		{"first page row covers block 0x100", {0, 0, 640, 32}, 0x100, true},
		{"first page row ends below block 0x160", {0, 0, 640, 32}, 0x160, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 640, 448);
		gs->m_texture_cache->SetTemporaryZ(device.CreateDepthStencil(640, 448).release());
		gs->m_texture_cache->SetTemporaryZInfo(c.temp_base, 0, 0);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendSprites({{c.rect.left, c.rect.top}, {c.rect.right, c.rect.bottom}}, Rgba(1, 2, 3, 4), 0);
		int64_t draw = -1;
		FlushWith([&] {
			gs->m_temp_z_active = false;
			GSRendererHW::DrawWork w;
			w.pixel_mask = 0xFFFFFFFFu;
			w.frame_mask = 0;
			w.depth_mask = 0xFFFFFFFFu;
			w.no_depth = true;
			GSRendererHW::LookupWork l;
			l.rt = rt;
			GSRendererHW::ConfigWork cw;
			cw.saved_rect = c.rect;
			draw = DrawNumberAccess::s_n;
			gs->DrawAfterDraw(w, l, cw);
		});
		EXPECT_EQ(gs->m_texture_cache->GetTemporaryZ() == nullptr, c.dropped);
		EXPECT_EQ(rt->m_last_draw, static_cast<uint64_t>(draw)) << "the target carries the draw's number";
		EXPECT_TRUE(Contains(rt->m_valid, c.rect));
	}
}

// A depth write drawn on the depth target while a temporary depth texture stands for it: the depth
// target's valid area grows for a plain draw, and for a clear or shuffle only inside twice the
// displayed height (640 x 448 here); beyond it the area stays as it was.
TEST_F(GSRendererHWAfterDrawTest, DepthValidityFollowsThePlainAndDisplayRule)
{
	struct Case
	{
		const char* name;
		uint32_t clear_class;
		GSRect rect;
		bool grows;
	};
	const Case cases[] = {
		{"plain, below the display", 0, {0, 900, 64, 932}, true},
		{"clear inside the display", 1, {0, 64, 64, 96}, true},
		{"clear below the display", 1, {0, 900, 64, 932}, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		SetDisplay640x448();
		GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 1024);
		GSTextureCache::Target* ds = MakeLooseTarget(PSMZ32, 0x2000, 10, 640, 1024);
		ds->m_valid = GSRect{0, 0, 64, 32};
		gs->m_texture_cache->SetTemporaryZ(device.CreateDepthStencil(640, 1024).release());
		gs->m_texture_cache->SetTemporaryZInfo(0x2000, 0, 0);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, false)},
			{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_GEQUAL)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendSprites({{c.rect.left, c.rect.top}, {c.rect.right, c.rect.bottom}}, Rgba(1, 2, 3, 4), 0x100);
		FlushWith([&] {
			gs->m_temp_z_active = false;
			GSRendererHW::DrawWork w;
			w.clear_class = c.clear_class;
			w.pixel_mask = 0xFFFFFFFFu;
			w.frame_mask = 0;
			w.depth_mask = 0;
			GSRendererHW::LookupWork l;
			l.rt = rt;
			l.ds = ds;
			GSRendererHW::ConfigWork cw;
			cw.saved_rect = c.rect;
			gs->DrawAfterDraw(w, l, cw);
		});
		EXPECT_EQ(Contains(ds->m_valid, c.rect), c.grows);
		EXPECT_EQ(gs->m_texture_cache->GetTemporaryZInfo().rect, c.rect) << "the pending area grows either way";
	}
}
} // namespace draw_config_tests
