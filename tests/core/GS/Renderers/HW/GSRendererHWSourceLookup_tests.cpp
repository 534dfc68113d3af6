// The hardware draw's source: what of the texture a draw needs, the fetch class of channel shuffles
// and the alpha test decided again with the alpha range a source knows.

#include "HWLookupTest.h"

namespace
{
// Packs a CLAMP register: two 2-bit wrap modes, then MINU, MAXU, MINV and MAXV at bits 4, 14, 24
// and 34, ten bits apart. Nothing is masked, so an argument above 1023 would spill into the next
// field.
constexpr uint64_t SourceClamp(uint32_t wms, uint32_t wmt, uint32_t minu, uint32_t maxu, uint32_t minv, uint32_t maxv)
{
	// The fields are widened before the shift because MINV and MAXV reach past bit 31.
	return wms | (static_cast<uint64_t>(wmt) << 2) | (static_cast<uint64_t>(minu) << 4) |
		   (static_cast<uint64_t>(maxu) << 14) | (static_cast<uint64_t>(minv) << 24) | (static_cast<uint64_t>(maxv) << 34);
}

// The tests queue registers and vertices first and then call renderer steps by hand inside the
// FlushWith callback, where the queued draw's state can be read. One test runs the lookup on a
// whole draw, one asks only for the fetch class, and one hands a prepared source to the alpha
// retest.
class GSRendererHWSourceLookupTest : public HWLookupTest
{
protected:
	// A UV sprite of 64 x 64 pixels reading a 64 x 64 PSMCT32 texture at block 0x1000, frame at page 0
	// of width 10, depth masked.
	void QueueTexturedSprite(uint32_t fbmsk, uint32_t tfx, bool tcc, uint32_t rgba, uint64_t test = 0)
	{
		// TFX sits at bits 35 and 36 of TEX0, directly above the TCC bit.
		const uint64_t tex0 = Tex0Reg(0x1000, 1, PSMCT32, 6, 6, tcc) | (static_cast<uint64_t>(tfx) << 35);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32, fbmsk)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, tex0}, {GIF_A_D_REG_TEST_1, test}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{0, 0, 0.0f, 0.0f}, {64, 64, 64.0f, 64.0f}}, rgba, 0);
	}
};

TEST_F(GSRendererHWSourceLookupTest, DrawNeedsOnlyTheTextureChannelsThatReachTheFrame)
{
	struct Case
	{
		const char* name;
		uint32_t fbmsk;
		uint32_t tfx;
		bool tcc;
		uint32_t rgba;
		// The first two are the channels the lookup must ask for; the third says whether the draw
		// is still textured afterwards. With neither channel needed, texturing is turned off and
		// no source is looked up.
		bool colour, alpha, textured;
	};
	const Case cases[] = {
		{"decal into alpha only", 0x00FFFFFFu, TFX_DECAL, true, Rgba(0x80, 0x80, 0x80, 0x80), false, true, true},
		{"decal without texture alpha", 0, TFX_DECAL, false, Rgba(0x80, 0x80, 0x80, 0x80), true, false, true},
		{"modulate, grey", 0, TFX_MODULATE, true, Rgba(0x80, 0x80, 0x80, 0x80), true, true, true},
		// Modulating by a black, transparent vertex leaves nothing of the texture.
		{"modulate by zero", 0, TFX_MODULATE, true, Rgba(0, 0, 0, 0), false, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		QueueTexturedSprite(c.fbmsk, c.tfx, c.tcc, c.rgba);
		GSRendererHW::DrawWork w;
		GSRendererHW::LookupWork l;
		// Starts at a value the test rejects. A failed ASSERT inside the callback leaves only the
		// callback, so the check after the flush still reports it.
		Phase result = Phase::End;
		FlushWith([&] {
			ASSERT_TRUE(RunEarlyPhases(w, l));
			// Texturing must still be on here, so that a cleared flag afterwards is the work of
			// DrawSourceLookup.
			ASSERT_TRUE(gs->m_draw_textured);
			result = gs->DrawSourceLookup(w, l);
		});
		EXPECT_EQ(result, Phase::Continue);
		EXPECT_EQ(l.needs_colour, c.colour);
		EXPECT_EQ(l.needs_alpha, c.alpha);
		EXPECT_EQ(gs->m_draw_textured, c.textured);
		EXPECT_EQ(l.src != nullptr, c.textured);
		if (c.textured)
		{
			EXPECT_EQ(l.src->m_TEX0.TBP0, 0x1000u);
			// The flag follows the need for alpha, not the absence of colour: it is also expected
			// in the grey modulate case, which needs both.
			EXPECT_EQ(l.alpha_only, c.alpha);
		}
	}
}

TEST_F(GSRendererHWSourceLookupTest, ChannelFetchClassFollowsWrapModesAndTexelPosition)
{
	struct Case
	{
		const char* name;
		uint64_t clamp;
		// 0xFEFFFFFF leaves only bit 24, the lowest alpha bit, writable.
		uint32_t fbmsk;
		float u, v; // first vertex texel
		// Bit 3 of the U position and bit 1 of the V position choose the class: neither gives 1, V
		// alone 2, U alone 3, both 4. V alone becomes 6 under the high alpha mask. Region repeat
		// computes (coordinate & MIN) | MAX, so MAXU 8 sets the U bit even for texel 0.
		int want;
	};
	const uint32_t RR = CLAMP_REGION_REPEAT;
	const Case cases[] = {
		{"MAXU bit 3, MAXV bit 1", SourceClamp(RR, RR, 0, 8, 0, 2), 0, 0.0f, 0.0f, 4},
		{"MAXU bit 3 only", SourceClamp(RR, CLAMP_CLAMP, 8, 8, 0, 0), 0, 0.0f, 0.0f, 3},
		{"MAXU bit 3 never gives 6", SourceClamp(RR, CLAMP_CLAMP, 8, 8, 0, 0), 0xFEFFFFFFu, 0.0f, 0.0f, 3},
		{"MAXU bit 3, V bit 1", SourceClamp(RR, CLAMP_CLAMP, 8, 8, 0, 0), 0, 0.0f, 2.0f, 4},
		{"MINU bit 3 clear, high alpha mask", SourceClamp(RR, RR, 0, 0, 0, 2), 0xFEFFFFFFu, 0.0f, 0.0f, 6},
		{"MINU bit 3 clear", SourceClamp(RR, RR, 0, 0, 0, 2), 0, 0.0f, 0.0f, 2},
		{"MINU bit 3 clear, no V bit", SourceClamp(RR, CLAMP_CLAMP, 0, 0, 0, 0), 0, 0.0f, 0.0f, 1},
		{"texel in the block: s bit 3, t bit 1", SourceClamp(CLAMP_CLAMP, CLAMP_CLAMP, 0, 0, 0, 0), 0, 8.0f, 2.0f, 4},
		{"texel at the block origin", SourceClamp(CLAMP_CLAMP, CLAMP_CLAMP, 0, 0, 0, 0), 0, 16.0f, 16.0f, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32, c.fbmsk)}, {GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 2, PSMT8, 7, 7)},
			{GIF_A_D_REG_CLAMP_1, c.clamp}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		// Adding 16 to U and 64 to V keeps the deciding bits: 8 becomes 24 with bit 3 still set,
		// and 2 becomes 66 with bit 1 still set.
		SendSprites({{0, 0, c.u, c.v}, {16, 64, c.u + 16.0f, c.v + 64.0f}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
		// No case wants 0, so a callback that does not run fails the test.
		int got = 0;
		FlushWith([&] { got = gs->GetChannelFetchClass(); });
		EXPECT_EQ(got, c.want);
	}
}

TEST_F(GSRendererHWSourceLookupTest, KnownSourceAlphaDecidesTheAlphaTest)
{
	// Texture alpha 0x80 everywhere, modulated by vertex alpha 0x80: every pixel has alpha 0x80.
	struct Case
	{
		const char* name;
		uint32_t atst;
		bool drawn; // the draw still writes something
		bool ate; // an alpha test is left
	};
	const Case cases[] = {
		{"GEQUAL 0x80 always passes", ATST_GEQUAL, true, false},
		{"LESS 0x80 never passes: nothing is written", ATST_LESS, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		gs->coverage_alpha_supported = false;
		GSTextureCache::Target* st = MakeLooseTarget(PSMCT32, 0x1000, 1, 64, 64);
		GSTextureCache::Source* src = MakeSource(0x1000, PSMCT32, 64, 64, st);
		// The range counts as known only with this flag, so both are set before the retest.
		src->m_valid_alpha_minmax = true;
		src->m_alpha_minmax = {0x80, 0x80};
		QueueTexturedSprite(0, TFX_MODULATE, true, Rgba(0x80, 0x80, 0x80, 0x80),
			TestReg(true, c.atst, 0x80, AFAIL_KEEP, false, ZTST_ALWAYS));
		GSRendererHW::DrawWork w;
		bool drawn = false;
		FlushWith([&] {
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			// DrawMasksAndRect has to run first, since it fills the work record the retest
			// continues from, and it must leave the test undecided.
			ASSERT_TRUE(gs->m_working_regs.TEST.ATE) << "vertex alpha alone cannot decide the test";
			drawn = gs->RetestAlphaWithSource(w, src, false);
			EXPECT_EQ(gs->m_working_regs.TEST.ATE != 0, c.ate);
		});
		EXPECT_EQ(drawn, c.drawn);
		// A failing pixel under AFAIL_KEEP writes neither colour nor depth, so a test that never
		// passes masks colour completely. Depth is off in both cases because ZBUF already masks
		// it.
		EXPECT_EQ(w.no_colour, !c.drawn);
		EXPECT_TRUE(w.no_depth);
	}
}
}
