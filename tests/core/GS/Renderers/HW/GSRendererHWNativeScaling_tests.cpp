// Native-scaling classification of textured draws, and the tall-texture copy done without the draw.

#include "HWLookupTest.h"

namespace
{
constexpr uint64_t NativeTex1(bool mmag, uint32_t mmin = 0)
{
	return (static_cast<uint64_t>(mmag) << 5) | (static_cast<uint64_t>(mmin) << 6);
}

class GSRendererHWNativeScalingTest : public HWLookupTest
{
protected:
	// A textured UV sprite from (0, 0) to (pw, ph) reading texels (0, 0) to (tw, th), frame FBW 5 at
	// page 0, texture TBW 10 at block 0x1000 with TW 10 and TH 9.
	void QueueCopy(int pw, int ph, float tw, float th, bool abe = false, uint64_t alpha = 0, uint32_t fbmsk = 0)
	{
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 5, PSMCT32, fbmsk)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 10, PSMCT32, 10, 9)}, {GIF_A_D_REG_TEX1_1, NativeTex1(true)}, {GIF_A_D_REG_ALPHA_1, alpha},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true, abe)}});
		SendSprites({{0, 0, 0.0f, 0.0f}, {pw, ph, tw, th}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
	}
};

TEST_F(GSRendererHWNativeScalingTest, ClassifiesCopiesDownscalesAndOtherDraws)
{
	struct Case
	{
		const char* name;
		uint8_t option;
		int pw, ph;
		float tw, th;
		bool upscaled; // the source's target
		bool abe;
		uint64_t alpha;
		int want;
	};
	const Case cases[] = {
		{"option off", 0, 320, 224, 640.0f, 448.0f, false, false, 0, 0},
		{"upscaled 1:1 copy", 1, 320, 224, 320.0f, 224.0f, true, false, 0, -1},
		{"overwriting downscale", 1, 320, 224, 640.0f, 448.0f, false, false, 0, 1},
		// Cs * FIX + Cd on RGB only reads the frame; with FIX 255 it still counts as a downscale.
		{"downscale, FIX 255", 1, 320, 224, 640.0f, 448.0f, false, true, AlphaReg(0, 2, 2, 1, 255), 1},
		{"downscale, FIX 128", 1, 320, 224, 640.0f, 448.0f, false, true, AlphaReg(0, 2, 2, 1, 128), 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_native_scaling = c.option;
		Reopen();
		SetDisplay640x448();
		GSTextureCache::Target* st = MakeLooseTarget(PSMCT32, 0x1000, 10, 640, 448);
		st->m_upscaled = c.upscaled;
		GSTextureCache::Source* src = MakeSource(0x1000, PSMCT32, 640, 448, st);
		QueueCopy(c.pw, c.ph, c.tw, c.th, c.abe, c.alpha, c.abe ? 0xFF000000u : 0);
		int got = 99;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			got = gs->DetectDownscaleDraw(src, true);
		});
		EXPECT_EQ(got, c.want);
	}

	// Without a source a draw is left at the device scale's copy class.
	options.UserHacks_native_scaling = 1;
	Reopen();
	QueueCopy(320, 224, 640.0f, 448.0f);
	int got = 99;
	FlushWith([&] { got = gs->DetectDownscaleDraw(nullptr, true); });
	EXPECT_EQ(got, -1);
}

TEST_F(GSRendererHWNativeScalingTest, TallTextureCopyReadsTheOldTexelsAndDropsTheDraw)
{
	// Texture two pages below a frame of width 10: 64 / 10 = 6 rows below the frame base.
	auto queue = [&](int y1) {
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_TEX0_1, Tex0Reg(64, 10, PSMCT32, 6, 6)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{0, y1 - 64, 0.0f, 0.0f}, {64, y1, 64.0f, 64.0f}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
	};

	GSTextureCache::Source* src = MakeSource(64, PSMCT32, 64, 64);
	GSTexture* old_tex = src->m_texture;
	queue(1024);
	bool normal = false;
	FlushWith([&] {
		gs->SetDrawRectFromTrace();
		gs->m_draw_textured = true;
		normal = gs->HandleTallTexture(nullptr, src, gs->m_draw_rect);
	});
	EXPECT_TRUE(normal) << "a frame of 1024 rows is drawn as usual";
	EXPECT_EQ(src->m_texture, old_tex);

	queue(1025);
	device.stretches.clear();
	FlushWith([&] {
		gs->SetDrawRectFromTrace();
		gs->m_draw_textured = true;
		normal = gs->HandleTallTexture(nullptr, src, gs->m_draw_rect);
	});
	EXPECT_FALSE(normal);
	ASSERT_NE(src->m_texture, old_tex);
	EXPECT_EQ(src->m_texture->GetSize(), (GSSize{64, 1025 - 6}));
	ASSERT_EQ(device.stretches.size(), 1u);
	const GSTestDevice::StretchCall& s = device.stretches[0];
	EXPECT_EQ(s.src, old_tex) << "the stretch reads the texels the texture held";
	EXPECT_FLOAT_EQ(s.dst_rect.top, static_cast<float>(1025 - 64 - 6) + 0.5f);
	EXPECT_FLOAT_EQ(s.dst_rect.bottom, static_cast<float>(1025 - 6) + 0.5f);
	EXPECT_FLOAT_EQ(s.src_rect.bottom, 1.0f);
	// The old texels went into the work texture before the stretch, and all of it into the new one.
	ASSERT_GE(device.copy_rects.size(), 2u);
	const GSTestDevice::CopyRectCall& last = device.copy_rects.back();
	EXPECT_EQ(last.dst, src->m_texture);
	EXPECT_EQ(last.rect, (GSRect{0, 0, 64, 1019}));
	EXPECT_EQ(last.src, s.dst);
}
}
