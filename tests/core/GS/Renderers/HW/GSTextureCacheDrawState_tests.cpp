// The texture cache steps that depend on the draw in progress: sources of the buffers the draw
// writes live for that draw only, stale targets at a texture's base are dropped, 8-bit views of a
// target that a channel shuffle reads in the draw, the half-pixel value recorded on a target, depth
// read through a render target, a draw moved onto the target holding its texture, render-target
// textures handed to the CLUT and the GPU palette kept in step with the target it came from.

#include "GSRendererHWTest.h"
#include "GSTextureCacheCounters.h"
#include "HWLookupTest.h"

#include "core/GS/GSState.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace drawstate
{
constexpr uint64_t RegionClamp(uint32_t minu, uint32_t maxu, uint32_t minv, uint32_t maxv)
{
	return CLAMP_REGION_CLAMP | (static_cast<uint64_t>(CLAMP_REGION_CLAMP) << 2) | (static_cast<uint64_t>(minu) << 4) |
		   (static_cast<uint64_t>(maxu) << 14) | (static_cast<uint64_t>(minv) << 24) | (static_cast<uint64_t>(maxv) << 34);
}

// TEX0 with a palette: CBP, CPSM, CSM and CLD on top of Tex0Reg's fields.
constexpr uint64_t PaletteBits(uint32_t cbp, uint32_t cpsm, uint32_t csm, uint32_t cld)
{
	return (static_cast<uint64_t>(cbp) << 37) | (static_cast<uint64_t>(cpsm) << 51) | (static_cast<uint64_t>(csm) << 55) |
		   (static_cast<uint64_t>(cld) << 61);
}

class TextureCacheDrawStateTest : public HWLookupTest
{
protected:
	// Whatever a test did, the cache's counters end equal to the textures it holds.
	void TearDown() override
	{
		if (gs)
			ExpectTextureCacheCountersMatch(Cache());
		HWLookupTest::TearDown();
	}

	GSTextureCache& Cache() { return *gs->m_texture_cache; }

	// A textured sprite of w x h pixels reading TEX0, drawn into FRAME with ZBUF.
	void QueueDraw(uint64_t frame, uint64_t zbuf, uint64_t tex0, int w, int h, uint64_t test = 0, uint64_t clamp = 0)
	{
		WriteRegs({{GIF_A_D_REG_FRAME_1, frame}, {GIF_A_D_REG_ZBUF_1, zbuf}, {GIF_A_D_REG_TEX0_1, tex0},
			{GIF_A_D_REG_TEST_1, test}, {GIF_A_D_REG_CLAMP_1, clamp}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{0, 0, 0.0f, 0.0f}, {w, h, static_cast<float>(w), static_cast<float>(h)}}, Rgba(0x80, 0x80, 0x80, 0x80),
			0);
	}

	bool Registered(const GSTextureCache::Source* s) { return GSTextureCacheTestAccess::Sources(Cache()).m_surfaces.count(const_cast<GSTextureCache::Source*>(s)) != 0; }

	bool Live(const GSTextureCache::Target* t, int type)
	{
		for (GSTextureCache::Target* c : Cache().GetTargets(type))
		{
			if (c == t)
				return true;
		}
		return false;
	}


	size_t Calls(const char* name) const { return static_cast<size_t>(std::count(device.calls.begin(), device.calls.end(), name)); }
};

// A source read from local memory drops a colour or depth target at its base that still waits for
// local memory, unless that target is the draw's frame or depth buffer.
TEST_F(TextureCacheDrawStateTest, LocalSourceDropsWaitingTargetsAtItsBase)
{
	struct Case
	{
		const char* name;
		uint32_t fbp, zbp; // pages
		uint32_t target_psm;
		bool dirty;
		bool kept;
	};
	const Case cases[] = {
		{"waiting colour target", 0, 0x100, PSMCT32, true, false},
		{"waiting depth target", 0, 0x100, PSMZ32, true, false},
		{"up-to-date colour target", 0, 0x100, PSMCT32, false, true},
		{"the draw's frame buffer", 0x80, 0x100, PSMCT32, true, true},
		{"the draw's depth buffer", 0, 0x80, PSMZ32, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		GSTextureCache::Target* t = MakeTarget(c.target_psm, 0x1000, 1, 64, 64);
		if (c.dirty)
			t->AddDirtyRect(GSRect{0, 0, 64, 64}, c.target_psm, 1, 0xF, false);
		QueueDraw(FrameReg(c.fbp, 1, PSMCT32), ZbufReg(c.zbp, PSMZ32, true), Tex0Reg(0x1000, 1, PSMCT32), 64, 64);
		FlushWith([&] {
			GIFRegTEX0 TEX0 = gs->m_working_regs.TEX0;
			const GSRect r{0, 0, 64, 64};
			ASSERT_NE(Cache().CreateSource(TEX0, gs->m_working_regs.TEXA, gs->m_working_regs.CLAMP, nullptr, 0, 0, nullptr,
						  &r, nullptr, {}, false),
				nullptr);
		});
		EXPECT_EQ(Live(t, GSLocalMemory::s_psmInfo[c.target_psm].isDepth ? 1 : 0), c.kept);
		ExpectTextureCacheCountersMatch(Cache());
	}
}

// A draw that samples the buffer it writes gets a source that lives for that draw only, whether it
// comes from local memory, from the target at the buffer's base, from inside it, or from a depth
// target at the depth buffer's base.
TEST_F(TextureCacheDrawStateTest, SourceOfTheBufferTheDrawWritesIsKeptForTheDrawOnly)
{
	enum Kind
	{
		LOCAL,
		TARGET_BASE,
		TARGET_INSIDE,
		DEPTH,
	};
	struct Case
	{
		const char* name;
		Kind kind;
		uint32_t fbp;
		uint32_t fbmsk;
		bool temporary;
	};
	const Case cases[] = {
		{"local memory at the frame", LOCAL, 0x80, 0, true},
		{"local memory at a frame the draw masks", LOCAL, 0x80, 0xFFFFFFFFu, false},
		{"local memory elsewhere", LOCAL, 0, 0, false},
		{"shared target at the frame", TARGET_BASE, 0x80, 0, true},
		{"shared target elsewhere", TARGET_BASE, 0, 0, false},
		{"inside the frame's target", TARGET_INSIDE, 0x80, 0, true},
		{"inside another target", TARGET_INSIDE, 0, 0, false},
		{"depth target at the depth buffer", DEPTH, 0, 0, true},
		{"depth target elsewhere", DEPTH, 0, 0, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		const bool depth = c.kind == DEPTH;
		// Depth is written into the buffer at 0x1000 only in the case that wants it.
		const uint64_t zbuf = depth && c.temporary ? ZbufReg(0x80, PSMZ32, false) : ZbufReg(0x100, PSMZ32, true);
		const uint64_t test = TestReg(false, 0, 0, 0, depth && c.temporary, ZTST_ALWAYS);
		QueueDraw(FrameReg(c.fbp, 1, PSMCT32, c.fbmsk), zbuf, Tex0Reg(0x1000, 1, depth ? PSMZ32 : PSMCT32), 64, 64, test);
		GSTextureCache::Target* t = c.kind == LOCAL ? nullptr : MakeTarget(depth ? PSMZ32 : PSMCT32, 0x1000, 1, 64, 128);
		if (t)
			t->m_used = true;
		GSTextureCache::Source* s = nullptr;
		FlushWith([&] {
			const auto& R = gs->m_working_regs;
			const GSRect r{0, 0, 64, 64};
			if (depth)
				s = Cache().LookupDepthSource(false, R.TEX0, R.TEXA, R.CLAMP, r, false, false, &R.FRAME, true, true, false);
			else
				s = Cache().CreateSource(R.TEX0, R.TEXA, R.CLAMP, t, 0, c.kind == TARGET_INSIDE ? 32 : 0, nullptr, &r, nullptr,
					{}, false);
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(Registered(s), !c.temporary);
			if (t)
			{
				EXPECT_EQ(s->m_texture, t->m_texture);
			}
		});
		ExpectTextureCacheCountersMatch(Cache());
	}
}

// An 8-bit view of a 32-bit target: a channel-shuffle draw reads the target itself (in place, for
// this draw), any other draw gets an index texture converted from the target.
TEST_F(TextureCacheDrawStateTest, EightBitViewOfATargetIsReadInTheDrawOnlyByAChannelShuffle)
{
	struct Case
	{
		const char* name;
		int w, h; // sprite size: 8 x 16 steps are a channel shuffle
		bool in_draw;
	};
	const Case cases[] = {
		{"channel shuffle", 8, 16, true},
		{"plain palette draw", 64, 64, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		GSTextureCache::Target* t = MakeTarget(PSMCT32, 0x1000, 2, 128, 128);
		QueueDraw(FrameReg(0x100, 2, PSMCT32), ZbufReg(0x180, PSMZ32, true), Tex0Reg(0x1000, 2, PSMT8, 6, 6), c.w, c.h);
		const size_t converts = Calls("ConvertToIndexedTexture");
		FlushWith([&] {
			const auto& R = gs->m_working_regs;
			const GSRect r{0, 0, 64, 64};
			GSTextureCache::Source* s =
				Cache().CreateSource(R.TEX0, R.TEXA, R.CLAMP, t, 16, 0, nullptr, &r, nullptr, {}, false);
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(s->m_texture == t->m_texture, c.in_draw);
			EXPECT_EQ(s->m_shared_texture, c.in_draw);
			EXPECT_EQ(Registered(s), !c.in_draw);
			EXPECT_EQ(Calls("ConvertToIndexedTexture") - converts, c.in_draw ? 0u : 1u);
		});
		ExpectTextureCacheCountersMatch(Cache());
	}
}

// A source copied or shared from a target records the renderer's half-pixel value on the target
// when the texture spans the target's width; otherwise the value is cleared.
TEST_F(TextureCacheDrawStateTest, SourceFromTargetRecordsTheHalfPixelValue)
{
	struct Case
	{
		const char* name;
		uint8_t half_pixel;
		float multiplier;
		uint32_t tbw;
		float want;
	};
	const Case cases[] = {
		{"x2, same width", 1, 2.0f, 1, 2.2f},
		{"x3, same width", 1, 3.0f, 1, 3.1f},
		{"other width", 1, 2.0f, 2, 0.0f},
		{"half-pixel option off", 0, 2.0f, 1, 0.0f},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_HalfPixelOffset = c.half_pixel;
		options.upscale_multiplier = c.multiplier;
		Reopen();
		GSTextureCache::Target* t = MakeTarget(PSMCT32, 0x1000, 1, 64, 64);
		t->m_mod_xy = 7.0f;
		QueueDraw(FrameReg(0x100, 1, PSMCT32), ZbufReg(0x180, PSMZ32, true), Tex0Reg(0x1000, c.tbw, PSMCT32), 64, 64);
		FlushWith([&] {
			const auto& R = gs->m_working_regs;
			const GSRect r{0, 0, 64, 64};
			ASSERT_NE(Cache().CreateSource(R.TEX0, R.TEXA, R.CLAMP, t, 0, 0, nullptr, &r, nullptr, {}, false), nullptr);
		});
		EXPECT_FLOAT_EQ(t->m_mod_xy, c.want);
	}
	options = {};
}

// A depth target read as colour while its alpha is not valid: a recent render target at the same
// place that holds alpha is read instead, with the depth target's colour copied in.
TEST_F(TextureCacheDrawStateTest, DepthWithoutAlphaIsReadThroughTheRenderTargetHoldingIt)
{
	struct Case
	{
		const char* name;
		bool rt_alpha;
		int rt_age;
		bool from_rt;
	};
	const Case cases[] = {
		{"render target with alpha", true, 0, true},
		{"render target without alpha", false, 0, false},
		{"render target two frames old", true, 2, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0x2000, 1, 64, 32);
		rt->m_valid_rgb = false;
		rt->m_valid_alpha_low = rt->m_valid_alpha_high = c.rt_alpha;
		rt->m_age = c.rt_age;
		GSTextureCache::Target* ds = MakeTarget(PSMZ24, 0x2000, 1, 64, 64);
		ds->m_used = true;
		ds->m_valid_alpha_low = ds->m_valid_alpha_high = false;
		QueueDraw(FrameReg(0, 1, PSMCT32), ZbufReg(0x180, PSMZ32, true), Tex0Reg(0x2000, 1, PSMZ32), 64, 64);
		FlushWith([&] {
			const auto& R = gs->m_working_regs;
			GSTextureCache::Source* s = Cache().LookupDepthSource(false, R.TEX0, R.TEXA, R.CLAMP, GSRect{0, 0, 64, 64},
				false, false, &R.FRAME, true, true, false);
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(s->m_from_target, c.from_rt ? rt : ds);
		});
		if (c.from_rt)
		{
			EXPECT_TRUE(rt->m_valid_rgb);
			EXPECT_EQ(rt->m_valid, (GSRect{0, 0, 64, 64}));
		}
		ExpectTextureCacheCountersMatch(Cache());
	}
}

// A texture whose clamp region starts on a later target's first page, read by a draw into the
// texture's own base: the draw moves onto that target (frame and depth by its pages, vertices by
// the texel offset) and the source samples the target.
TEST_F(TextureCacheDrawStateTest, DrawIntoTheTextureBaseMovesOntoTheTargetHoldingTheRegion)
{
	struct Case
	{
		const char* name;
		uint32_t fbp;
		bool moved;
	};
	const Case cases[] = {
		{"frame at the texture's base", 0, true},
		{"frame elsewhere", 0x180, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_TextureInsideRt = 1;
		Reopen();
		// Rows 64 to 127 of a 640-pixel wide texture start at page 20; the target starts at page 10.
		GSTextureCache::Target* t = MakeTarget(PSMCT32, 0x140, 10, 640, 448);
		t->m_used = true;
		QueueDraw(FrameReg(c.fbp, 10, PSMCT32), ZbufReg(0x1C0, PSMZ32, true), Tex0Reg(0, 10, PSMCT32, 7, 7), 64, 64, 0,
			RegionClamp(0, 63, 64, 127));
		GSRect drawn_before, drawn_after;
		uint32_t fbp_after = 0, zbp_after = 0;
		GSTextureCache::Source* s = nullptr;
		FlushWith([&] {
			const auto R = gs->m_working_regs;
			gs->SetDrawRectFromTrace();
			drawn_before = gs->m_draw_rect;
			s = Cache().LookupSource(true, R.TEX0, R.TEXA, R.CLAMP, GSRect{0, 64, 64, 128}, nullptr, false, false, &R.FRAME,
				true, true);
			drawn_after = gs->m_draw_rect;
			fbp_after = gs->m_working_regs.FRAME.FBP;
			zbp_after = gs->m_working_regs.ZBUF.ZBP;
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(s->m_from_target, t);
		});
		const uint32_t pages = c.moved ? 10 : 0;
		EXPECT_EQ(fbp_after, c.fbp + pages);
		EXPECT_EQ(zbp_after, 0x1C0 + pages);
		// Texel row 64 lies in the target's row 32: the draw moves up by 32 rows.
		const int dy = c.moved ? -32 : 0;
		EXPECT_EQ(drawn_after, (GSRect{drawn_before.left, drawn_before.top + dy, drawn_before.right, drawn_before.bottom + dy}));
		ExpectTextureCacheCountersMatch(Cache());
	}
	options = {};
}

// The render-target texture handed to the CLUT: the format must match at the base (any width with
// width 0), inside a target only in the inside mode, never where texels wait for local memory.
TEST_F(TextureCacheDrawStateTest, TargetTextureForAPaletteIsFoundByAddressFormatAndCleanTexels)
{
	struct Case
	{
		const char* name;
		uint8_t mode;
		uint32_t bp, psm, bw;
		bool dirty; // the target's first rows wait for local memory
		bool found;
		int x, y; // offset of the palette in the target
	};
	const Case cases[] = {
		{"at the base, any width", 1, 0x1000, PSMCT32, 0, false, true, 0, 0},
		{"at the base, its width", 1, 0x1000, PSMCT32, 10, false, true, 0, 0},
		{"at the base, another width", 1, 0x1000, PSMCT32, 4, false, false, 0, 0},
		{"at the base, another format", 1, 0x1000, PSMCT16, 0, false, false, 0, 0},
		{"texels waiting", 1, 0x1000, PSMCT32, 0, true, false, 0, 0},
		{"inside, exact mode", 1, 0x1000 + 32 * 11, PSMCT32, 10, false, false, 0, 0},
		{"inside, inside mode", 2, 0x1000 + 32 * 11, PSMCT32, 10, false, true, 64, 32},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_GPUTargetCLUTMode = c.mode;
		Reopen();
		GSTextureCache::Target* t = MakeTarget(PSMCT32, 0x1000, 10, 640, 128);
		t->m_used = true;
		if (c.dirty)
			t->AddDirtyRect(GSRect{0, 0, 640, 16}, PSMCT32, 10, 0xF, false);
		int32_t x = -1, y = -1;
		float scale = 0.0f;
		GSTexture* tex = Cache().LookupTargetTexture(c.bp, c.psm, c.bw, GSRect{0, 0, 16, 16}, &x, &y, &scale);
		EXPECT_EQ(tex != nullptr, c.found);
		if (tex)
		{
			EXPECT_EQ(tex, t->m_texture);
			EXPECT_EQ(x, c.x);
			EXPECT_EQ(y, c.y);
			EXPECT_FLOAT_EQ(scale, 1.0f);
		}
	}
	options = {};
}

// The target a palette is read from is brought to one texel per GS pixel under native scaling and
// its alpha is stored unscaled.
TEST_F(TextureCacheDrawStateTest, TargetTextureForAPaletteIsUnscaled)
{
	options.UserHacks_GPUTargetCLUTMode = 1;
	options.UserHacks_native_scaling = 1;
	options.upscale_multiplier = 2.0f;
	Reopen();
	GSTextureCache::Target* t = MakeTarget(PSMCT32, 0x1000, 1, 64, 64);
	t->m_used = true;
	// MakeTarget makes a texture at scale 1: give it a doubled one, counted.
	GSTexture* big = device.CreateRenderTarget(128, 128, GSTexture::Format::Color).release();
	Cache().AddTargetMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(big)) -
							static_cast<int64_t>(GSTextureCache::TextureBytes(t->m_texture)));
	g_render_device->Recycle(t->m_texture);
	t->m_texture = big;
	t->m_scale = 2.0f;
	t->m_rt_alpha_scale = true;
	t->m_alpha_max = 0x80;

	int32_t x = 0, y = 0;
	float scale = 0.0f;
	GSTexture* tex = Cache().LookupTargetTexture(0x1000, PSMCT32, 0, GSRect{0, 0, 16, 16}, &x, &y, &scale);
	ASSERT_NE(tex, nullptr);
	EXPECT_EQ(tex, t->m_texture);
	EXPECT_EQ(tex->GetWidth(), 64);
	EXPECT_FLOAT_EQ(scale, 1.0f);
	EXPECT_FLOAT_EQ(t->m_scale, 1.0f);
	EXPECT_TRUE(t->m_downscaled);
	EXPECT_FALSE(t->m_rt_alpha_scale);
	ExpectTextureCacheCountersMatch(Cache());
	options = {};
}

// A palette on the GPU: the CLUT converts it from the render target at CBP, the palette texture
// becomes the source's palette (hit or new), and once the target is drawn again the next load
// converts it again instead of keeping the stale colours.
TEST_F(TextureCacheDrawStateTest, GPUPaletteFollowsItsRenderTarget)
{
	options.UserHacks_GPUTargetCLUTMode = 1;
	Reopen();
	GSTextureCache::Target* pal_rt = MakeTarget(PSMCT32, 0x2000, 1, 64, 32);
	pal_rt->m_used = true;
	const uint64_t tex0 = Tex0Reg(0x1000, 1, PSMT8, 6, 6) | PaletteBits(0x2000, PSMCT32, 0, 1);
	QueueDraw(FrameReg(0x100, 1, PSMCT32), ZbufReg(0x180, PSMZ32, true), tex0, 64, 64);
	const auto load_palette = [&]() {
		gs->m_clut.InvalidateRange(0x2000, 0x2003, false);
		WriteRegs({{GIF_A_D_REG_TEX0_1, tex0}});
		gs->m_clut.Read32(gs->m_context->TEX0, gs->m_env.TEXA);
	};

	gs->m_clut.Read32(gs->m_context->TEX0, gs->m_env.TEXA);
	GSTexture* palette = gs->m_clut.GetGPUTexture();
	ASSERT_NE(palette, nullptr);
	EXPECT_EQ(Calls("UpdateCLUTTexture"), 1u);

	for (int pass = 0; pass < 2; pass++)
	{
		SCOPED_TRACE(pass == 0 ? "new source" : "cached source");
		FlushWith([&] {
			const auto& R = gs->m_working_regs;
			GSTextureCache::Source* s = Cache().LookupSource(true, R.TEX0, R.TEXA, R.CLAMP, GSRect{0, 0, 64, 64}, nullptr,
				false, false, &R.FRAME, true, true);
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(s->m_palette, palette);
			EXPECT_EQ(s->m_palette_obj, nullptr);
			EXPECT_FALSE(s->m_valid_alpha_minmax);
		});
		QueueDraw(FrameReg(0x100, 1, PSMCT32), ZbufReg(0x180, PSMZ32, true), tex0, 64, 64);
	}

	// Loaded again from an unchanged target: the converted palette still holds.
	load_palette();
	EXPECT_EQ(Calls("UpdateCLUTTexture"), 1u);

	// The target drawn since: converted again, once.
	pal_rt->m_last_draw = static_cast<uint64_t>(GSState::s_n + 3);
	load_palette();
	EXPECT_EQ(Calls("UpdateCLUTTexture"), 2u);
	EXPECT_EQ(gs->m_clut.GetGPUSourceDraw(), GSState::s_n + 3);
	load_palette();
	EXPECT_EQ(Calls("UpdateCLUTTexture"), 2u);
	ExpectTextureCacheCountersMatch(Cache());
	options = {};
}

// After a draw into the target a GPU palette came from, the palette is marked stale with the draw's
// number; a draw that writes no colour leaves it alone.
TEST_F(TextureCacheDrawStateTest, DrawIntoThePaletteTargetMarksTheGPUPaletteStale)
{
	struct Case
	{
		const char* name;
		uint32_t fbmsk;
		bool marked;
	};
	const Case cases[] = {
		{"colour written", 0, true},
		{"colour masked", 0xFFFFFFFFu, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_GPUTargetCLUTMode = 1;
		Reopen();
		GSTextureCache::Target* pal_rt = MakeTarget(PSMCT32, 0x2000, 1, 64, 32);
		pal_rt->m_used = true;
		const uint64_t tex0 = Tex0Reg(0x1000, 1, PSMT8, 6, 6) | PaletteBits(0x2000, PSMCT32, 0, 1);
		QueueDraw(FrameReg(0x100, 1, PSMCT32, c.fbmsk), ZbufReg(0x180, PSMZ32, true), tex0, 64, 64);
		gs->m_clut.Read32(gs->m_context->TEX0, gs->m_env.TEXA);
		ASSERT_NE(gs->m_clut.GetGPUTexture(), nullptr);
		const int64_t converted = gs->m_clut.GetGPUSourceDraw();
		int64_t draw = 0;
		FlushWith([&] {
			draw = GSState::s_n;
			GSRendererHW::DrawWork w;
			w.pixel_mask = 0xFFFFFFFFu;
			w.frame_mask = c.fbmsk;
			w.depth_mask = 0xFFFFFFFFu;
			w.no_depth = true;
			GSRendererHW::LookupWork l;
			l.rt = pal_rt;
			GSRendererHW::ConfigWork cw;
			cw.saved_rect = GSRect{0, 0, 8, 8};
			gs->DrawAfterDraw(w, l, cw);
		});
		EXPECT_EQ(gs->m_clut.GetGPUSourceDraw(), c.marked ? draw : converted);
	}
	options = {};
}
// The hash-cache key of a mipmapped texture covers every level the draw uses, each read where the
// draw's MIPTBP registers put it: a changed level 1 gives another entry, a key of level 0 alone
// does not see it.
TEST_F(TextureCacheDrawStateTest, HashCacheKeyCoversTheMipLevelsInUse)
{
	options.texture_preloading = 2;
	options.hw_mipmap = true;
	Reopen();
	WriteRegs({{GIF_A_D_REG_MIPTBP1_1, 0x1100 | (uint64_t{1} << 14)}});
	QueueDraw(FrameReg(0x100, 1, PSMCT32), ZbufReg(0x180, PSMZ32, true), Tex0Reg(0x1000, 1, PSMCT32, 4, 4), 16, 16);
	uint8_t* vm = gs->m_mem.GetStorage();
	std::memset(vm + 0x1000 * 256, 0x11, 4 * 256); // level 0: 16 x 16 texels in four blocks
	std::memset(vm + 0x1100 * 256, 0x22, 256); // level 1: 8 x 8 texels in one block
	FlushWith([&] {
		const auto& R = gs->m_working_regs;
		const std::array<int32_t, 2> lod = {0, 1};
		const auto lookup = [&](const std::array<int32_t, 2>* l) {
			bool paltex = false;
			return Cache().LookupHashCache(R.TEX0, R.TEXA, paltex, nullptr, l, GSTextureCache::SourceRegion{});
		};
		GSTextureCache::HashCacheEntry* mipped = lookup(&lod);
		ASSERT_NE(mipped, nullptr);
		EXPECT_EQ(lookup(&lod), mipped);
		GSTextureCache::HashCacheEntry* base_only = lookup(nullptr);
		ASSERT_NE(base_only, nullptr);

		std::memset(vm + 0x1100 * 256, 0x33, 256);
		GSTextureCache::HashCacheEntry* changed = lookup(&lod);
		ASSERT_NE(changed, nullptr);
		EXPECT_NE(changed, mipped);
		EXPECT_EQ(lookup(nullptr), base_only);
		// Both levels of the new entry were decoded: no level is left for the device to generate.
		auto* texture = dynamic_cast<GSTestTexture*>(changed->texture);
		ASSERT_NE(texture, nullptr);
		const int generated = texture->generate_mipmap_calls;
		texture->GenerateMipmapsIfNeeded();
		EXPECT_EQ(texture->generate_mipmap_calls, generated);
	});
	ExpectTextureCacheCountersMatch(Cache());
	options = {};
}
} // namespace drawstate
