// Clears of neighbouring frame and depth buffers rewritten into one clear, whole-target device
// clears, sprite strips and the discard predicates.

#include "HWEarlyDrawTest.h"

namespace
{
// Checks the decisions that turn a draw into a cheaper clear, and the predicates telling whether
// old target contents matter. Each table row reopens the renderer, writes registers and queues
// vertices, then calls the tested method from the FlushWith callback, where the draw's working
// registers and vertex trace can be used. Where the draw rectangle matters, SetDrawRectFromTrace
// runs first. The detectors report through their return value and flags, and some also rewrite the
// rectangle and the depth mask, so these are checked inside the callback.
class GSRendererHWClearShortcutsTest : public HWEarlyDrawTest
{
protected:
	// A flat clear of frame `fbp` and depth `zbp` (FBW `fbw`) by sprites between the given corners,
	// colour and depth both `value`, depth tested ALWAYS and written.
	void QueueClear(uint32_t fbp, uint32_t zbp, uint32_t fbw, std::initializer_list<Corner> corners, uint32_t value,
		uint32_t fpsm = PSMCT32, uint32_t zpsm = PSMZ32, bool zmsk = false)
	{
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(fbp, fbw, fpsm)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(zbp, zpsm, zmsk)},
			{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_ALWAYS)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		// The same bits are sent as RGBA and as Z. With two 32-bit formats, a page cleared as
		// depth then holds what a colour clear would leave, which lets one write replace the
		// other.
		SendSprites(corners, value, value);
	}
};

// With the frame at page 10 and depth at 11, pixels 0 to 128 write colour to pages 10 and 11 and
// depth to 11 and 12 in each page row. Together that is three neighbouring pages, hence one colour
// clear 192 pixels wide.
TEST_F(GSRendererHWClearShortcutsTest, InterleavedClearBecomesOneColourClearOnePageWider)
{
	struct Case
	{
		const char* name;
		uint32_t fbp, zbp;
		// Left edge of the first sprite and width of each of the two. In the second row x runs
		// from 64 to 192: colour lands one page right of the frame base and depth on the base
		// itself, so the merged clear starts at 0.
		int x0, strip;
		uint32_t zpsm;
		bool zmsk;
		bool want;
		GSRect rect; // after the call
	};
	const Case cases[] = {
		{"frame below depth, 64-pixel strips", 10, 11, 0, 64, PSMZ32, false, true, {0, 0, 192, 64}},
		{"depth below frame, left edge not 0", 11, 10, 64, 64, PSMZ32, false, true, {0, 0, 192, 64}},
		{"48-pixel strips", 10, 11, 0, 48, PSMZ32, false, false, {0, 0, 96, 64}},
		{"depth not written", 10, 11, 0, 64, PSMZ32, true, false, {0, 0, 128, 64}},
		{"16-bit depth under a 32-bit frame", 10, 11, 0, 64, PSMZ16, false, false, {0, 0, 128, 64}},
	};
	const uint32_t value = Rgba(0x11, 0x22, 0x33, 0x44);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		const int x1 = c.x0 + c.strip;
		const int x2 = x1 + c.strip;
		QueueClear(c.fbp, c.zbp, 10, {{c.x0, 0}, {x1, 64}, {x1, 0}, {x2, 64}}, value, PSMCT32, c.zpsm, c.zmsk);
		bool result = false;
		// Both flags start opposite to what a detected clear must set, so a call that leaves them
		// alone is noticed.
		bool no_colour = true, no_depth = false;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			result = gs->DetectInterleavedFrameDepthClear(no_colour, no_depth);
			// A refusal must leave the rectangle as traced from the sprites, such as 0 to 96 for
			// two 48-pixel strips.
			const GSRect want = c.want ? c.rect : GSRect{c.x0, 0, x2, 64};
			EXPECT_EQ(gs->m_draw_rect, want);
			// A merged clear masks depth, since the colour write now covers those pages. A refused
			// one keeps the mask the row sent.
			EXPECT_EQ(gs->m_working_regs.ZBUF.ZMSK, c.want || c.zmsk);
		});
		EXPECT_EQ(result, c.want);
		if (c.want)
		{
			EXPECT_FALSE(no_colour);
			EXPECT_TRUE(no_depth);
		}
	}
}

TEST_F(GSRendererHWClearShortcutsTest, SplitClearGrowsDownOverTheDepthBufferOrIsRefused)
{
	struct Case
	{
		const char* name;
		uint32_t fbw;
		int height;
		bool want;
		int bottom; // after the call
	};
	const Case cases[] = {
		// 640 x 64 is 10 pages across and 2 rows; the depth buffer 20 pages on is 2 rows down.
		{"low clear reaches the depth buffer", 10, 64, true, 128},
		{"448 rows are more than a split half", 10, 448, false, 448},
		// Growing down divides the page distance by the frame width: none to divide by.
		{"frame width 0", 0, 64, false, 64},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// The next draw's context (the other one) works on another frame, one page wide less.
		WriteRegs({{GIF_A_D_REG_FRAME_2, FrameReg(0x100, 5, PSMCT32)}});
		// Frame at page 10, depth at page 30. The distance of 20 pages over a width of 10 is 2
		// page rows, or 64 lines, so the bottom edge moves from 64 to 128.
		QueueClear(10, 30, c.fbw, {{0, 0}, {640, c.height}}, 0);
		bool result = true;
		bool no_colour = false, no_depth = false;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			result = gs->DetectSplitFrameDepthClear(no_colour, no_depth);
			EXPECT_EQ(gs->m_draw_rect.bottom, c.bottom);
			if (c.want)
			{
				// The clear keeps the lower base and grows down from it, so depth must be masked
				// or its pages would be written twice.
				EXPECT_EQ(gs->m_working_regs.FRAME.FBP, 10u);
				EXPECT_TRUE(gs->m_working_regs.ZBUF.ZMSK);
			}
		});
		EXPECT_EQ(result, c.want);
		EXPECT_EQ(no_depth, c.want);
	}
}

// Frame and depth both start at page 20, so two writes would hit the same memory and one can be
// dropped. For a nonzero value the one covering more bits is kept: 32 colour bits beat 24 depth
// bits, but 24 unmasked colour bits lose to 32.
TEST_F(GSRendererHWClearShortcutsTest, SameBaseClearKeepsOneOfTheTwoBuffers)
{
	struct Case
	{
		const char* name;
		uint32_t fpsm, fbmsk, zpsm, value;
		bool want_no_colour, want_no_depth;
	};
	const Case cases[] = {
		// A zero clear of buffers of different sizes: colour only.
		{"zero clear, 16-bit frame over 32-bit depth", PSMCT16, 0, PSMZ32, 0, false, true},
		// 24 written colour bits against 32 depth bits: the depth write covers more.
		{"alpha masked, 32-bit depth", PSMCT32, 0xFF000000u, PSMZ32, 0x00123456, true, false},
		{"all bits, 24-bit depth", PSMCT32, 0, PSMZ24, 0x00123456, false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(20, 10, c.fpsm, c.fbmsk)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(20, c.zpsm, false)},
			{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_ALWAYS)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendSprites({{0, 0}, {640, 448}}, c.value, c.value);
		bool result = false;
		bool no_colour = false, no_depth = false;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			// The format's colour mask goes in with the call, so that the frame mask is weighed
			// against the bits the format really has.
			result = gs->DetectSameBaseClear(no_colour, no_depth, GSLocalMemory::s_psmInfo[c.fpsm].colorMask);
		});
		EXPECT_TRUE(result);
		EXPECT_EQ(no_colour, c.want_no_colour);
		EXPECT_EQ(no_depth, c.want_no_depth);
	}
}

TEST_F(GSRendererHWClearShortcutsTest, TargetClearDoublesAlphaAndNeedsBothTargetsCovered)
{
	struct Case
	{
		const char* name;
		int draw_w, draw_h;
		bool skip_depth;
		bool want;
		bool colour_cleared;
		bool depth_cleared;
	};
	// The return value is true only when both targets were cleared. With depth skipped the colour
	// clear still happens, but the call answers false; a target wider than the draw leaves both
	// untouched.
	const Case cases[] = {
		{"both covered", 640, 448, false, true, true, true},
		{"depth skipped", 640, 448, true, false, true, false},
		{"targets larger than the draw", 320, 448, false, false, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 640, 448);
		// Targets are addressed in blocks and ZBUF in pages: block 0x2000 is page 0x100 times 32.
		GSTextureCache::Target* ds = MakeTarget(PSMZ24, 0x2000, 10, 640, 448);
		// Set beforehand so that the clear has to reset it; likewise the Dirty states show that
		// Cleared comes from the call.
		rt->m_alpha_range = true;
		rt->m_texture->SetState(GSTexture::State::Dirty);
		ds->m_texture->SetState(GSTexture::State::Dirty);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ24, false)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		// Black with alpha 0x80 (1.0), depth past the 24-bit range.
		SendSprites({{0, 0}, {c.draw_w, c.draw_h}}, Rgba(0, 0, 0, 0x80), 0x12345678);
		bool result = !c.want;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			result = gs->TryClearTargets(rt, ds, false, c.skip_depth);
		});
		EXPECT_EQ(result, c.want);
		EXPECT_EQ(rt->m_texture->GetState() == GSTexture::State::Cleared, c.colour_cleared);
		if (c.colour_cleared)
		{
			// The texture holds doubled alpha, 0x80 * 2 limited to 0xFF, while the tracked minimum
			// and maximum stay in GS units at 0x80.
			EXPECT_EQ(rt->m_texture->GetClearColor(), 0xFF000000u);
			EXPECT_TRUE(rt->m_rt_alpha_scale);
			EXPECT_EQ(rt->m_alpha_min, 0x80);
			EXPECT_EQ(rt->m_alpha_max, 0x80);
			EXPECT_FALSE(rt->m_alpha_range);
		}
		EXPECT_EQ(ds->m_texture->GetState() == GSTexture::State::Cleared, c.depth_cleared);
		if (c.depth_cleared)
		{
			// 0x12345678 is limited to the 24-bit maximum 0xFFFFFF, not cut to its low bits
			// 0x345678, and then scaled by 2^-32.
			EXPECT_FLOAT_EQ(ds->m_texture->GetClearDepth(), static_cast<float>(0xFFFFFF * 0x1p-32));
		}
	}
}

TEST_F(GSRendererHWClearShortcutsTest, DiscardPredicatesFollowMaskBlendAndAlphaTest)
{
	struct Case
	{
		const char* name;
		uint32_t psm, fbmsk;
		bool abe;
		uint64_t alpha;
		uint64_t test;
		bool colour, alpha_discarded;
	};
	// At As = 0x40 the factor is 0.5, so half of Cd survives. At 0x80 it would be 1 and Cd would
	// cancel out.
	const uint64_t nothing_blended = AlphaReg(0, 1, 0, 1); // (Cs - Cd) * As + Cd
	const uint64_t zero_blend = AlphaReg(2, 2, 0, 2); // (0 - 0) * As + 0
	const uint64_t ad_blend = AlphaReg(0, 2, 1, 2); // Cs * Ad
	// NEVER fails each pixel, and RGB_ONLY then writes colour but keeps the old alpha. That mode
	// works only on 32-bit frames, so the 16-bit row expects alpha to be discarded.
	const uint64_t rgb_only_never = TestReg(true, ATST_NEVER, 0, AFAIL_RGB_ONLY, false, 0);
	const Case cases[] = {
		{"plain write", PSMCT32, 0, false, 0, 0, true, true},
		{"blend reads Cd", PSMCT32, 0, true, nothing_blended, 0, false, true},
		{"blend gives 0", PSMCT32, 0, true, zero_blend, 0, true, true},
		{"blend reads Ad", PSMCT32, 0, true, ad_blend, 0, true, false},
		{"alpha masked", PSMCT32, 0xFF000000u, false, 0, 0, true, false},
		{"RGB masked", PSMCT32, 0x00FFFFFFu, false, 0, 0, false, true},
		{"32-bit, NEVER, RGB_ONLY", PSMCT32, 0, false, 0, rgb_only_never, true, false},
		{"16-bit, NEVER, RGB_ONLY", PSMCT16, 0, false, 0, rgb_only_never, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, c.psm, c.fbmsk)}, {GIF_A_D_REG_ALPHA_1, c.alpha},
			{GIF_A_D_REG_TEST_1, c.test}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, false, false, c.abe)}});
		// Alpha 0x40: a blend over it is not opaque.
		SendSprites({{0, 0}, {64, 64}}, Rgba(1, 2, 3, 0x40), 0);
		FlushWith([&] {
			EXPECT_EQ(gs->IsDiscardingDestinationColor(), c.colour);
			EXPECT_EQ(gs->IsDiscardingDestinationAlpha(), c.alpha_discarded);
		});
	}
}

TEST_F(GSRendererHWClearShortcutsTest, SpriteStripsContinueInTextureSpace)
{
	struct Case
	{
		const char* name;
		uint32_t prim;
		std::initializer_list<Corner> corners;
		bool want;
	};
	// In the second row the next strip starts at V 16.5 where the last ended at 16, a step of half
	// a texel. In the third it starts at 100, so the strips don't continue each other.
	const Case cases[] = {
		{"one sprite", GS_SPRITE, {{0, 0, 0, 0}, {64, 16, 64, 16}}, true},
		{"full-width rows, texture rows follow with a small step",
			GS_SPRITE, {{0, 0, 0, 0}, {64, 16, 64, 16}, {0, 16, 0, 16.5f}, {64, 32, 64, 32.5f}}, true},
		{"full-width rows, texture jumps", GS_SPRITE, {{0, 0, 0, 0}, {64, 16, 64, 16}, {0, 16, 0, 100}, {64, 32, 64, 116}},
			false},
		{"triangles", GS_TRIANGLELIST, {{0, 0, 0, 0}, {64, 0, 64, 0}, {0, 16, 0, 16}}, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 1, PSMCT32)},
			{GIF_A_D_REG_PRIM, PrimReg(c.prim, true, true)}});
		// The primitive type comes from PRIM, so in the last row these three corners make one
		// triangle.
		SendSprites(c.corners, Rgba(0x80, 0x80, 0x80, 0x80), 0);
		bool result = !c.want;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			result = gs->IsSpriteStrip();
		});
		EXPECT_EQ(result, c.want);
	}
}

} // namespace
