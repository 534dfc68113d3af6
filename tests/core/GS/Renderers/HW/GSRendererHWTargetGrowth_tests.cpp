// The hardware draw's targets just before drawing: growth, rows exposed for loading and the
// destination-alpha draws that only resize.

#include "HWLookupTest.h"

namespace
{
// The tests call DrawTargetGrowth on its own. Each fills a DrawWork through earlier phases, then
// puts targets and a wanted size into LookupWork by hand, so no lookup decides which targets the
// step sees.
class GSRendererHWTargetGrowthTest : public HWLookupTest
{
};

TEST_F(GSRendererHWTargetGrowthTest, GrowthMarksTheExposedRowsForLoading)
{
	GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 448);
	rt->UpdateDrawn(GSRect{0, 0, 640, 448}, true);
	// A rectangle already waiting to be loaded ends at row 448, right where the growth starts. The
	// search below wants a rectangle of exactly the new rows, so merging the two would fail the
	// test.
	rt->AddDirtyRect(GSRect{576, 400, 640, 448}, PSMCT32, 10, 15, false);
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
		{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, false, false, true)}, {GIF_A_D_REG_ALPHA_1, AlphaReg(0, 1, 0, 1)}});
	SendSprites({{0, 0}, {64, 64}}, Rgba(1, 2, 3, 4), 0);
	FlushWith([&] {
		GSRendererHW::DrawWork w;
		GSRendererHW::LookupWork l;
		ASSERT_TRUE(RunEarlyPhases(w, l));
		ASSERT_TRUE(w.keep_any);
		w.no_depth = true;
		l.rt = rt;
		l.target_size = GSSize{640, 512};
		gs->DrawTargetGrowth(w, l);
	});
	EXPECT_EQ(rt->m_unscaled_size, (GSSize{640, 512}));
	bool exposed = false;
	for (const GSDirtyRect& d : rt->m_dirty)
		exposed |= d.r == GSRect{0, 448, 640, 512};
	EXPECT_TRUE(exposed) << "rows 448-511 come from local memory";
	EXPECT_EQ(gs->m_texture_cache->GetTargetHeight(0, 10, PSMCT32, 0, 0, false).height, 512);
	EXPECT_EQ(rt->m_valid, (GSRect{0, 0, 640, 448})) << "the draw's own area was valid already";
}

TEST_F(GSRendererHWTargetGrowthTest, DestinationAlphaMaskDrawOnlyResizes)
{
	GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 448);
	GSTextureCache::Target* ds = MakeLooseTarget(PSMZ32, 0x2000, 10, 640, 512);
	// The valid area is made smaller than the 640 x 448 draw, so that recording the draw would
	// show as a change.
	rt->m_valid = GSRect{0, 0, 320, 224};
	const GSRect drawn_before = rt->m_drawn_since_read;
	// ZBP counts pages of 32 blocks: 0x100 * 32 = 0x2000, the base of ds. Bit 15 of TEST is DATM,
	// which picks the destination alpha bit that passes.
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, false)},
		{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_GEQUAL, true) | (uint64_t{1} << 15)},
		{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
	SendSprites({{0, 0}, {640, 448}}, Rgba(1, 2, 3, 4), 0x10);
	FlushWith([&] {
		GSRendererHW::DrawWork w;
		GSRendererHW::LookupWork l;
		ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
		l.rt = rt;
		l.ds = ds;
		l.target_size = GSSize{640, 448};
		gs->DrawTargetGrowth(w, l);
	});
	// Only 448 rows were asked for; the 512 come from ds, the taller of the pair, which rt has to
	// match.
	EXPECT_EQ(rt->m_unscaled_size, (GSSize{640, 512}));
	EXPECT_EQ(ds->m_unscaled_size, (GSSize{640, 512}));
	EXPECT_EQ(rt->m_valid, (GSRect{0, 0, 320, 224})) << "no valid area recorded";
	EXPECT_EQ(rt->m_drawn_since_read, drawn_before);
}
}

namespace
{
TEST_F(GSRendererHWTargetGrowthTest, SourceAliasingTheTargetAtAnotherPixelSizeKeepsAValidTexture)
{
	struct Case
	{
		const char* name;
		uint32_t tex_psm;
		bool keeps_old; // the source keeps the target's old texture for itself
	};
	const Case cases[] = {
		{"16-bit read", PSMCT16, true},
		// The old texture goes back to the pool: the source must not keep sampling it.
		{"8-bit read", PSMT8, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 224);
		GSTextureCache::Source* src = MakeSource(0, c.tex_psm, 640, 224, rt);
		// Growth swaps the texture of rt, so a source holding the same pointer must be dealt with
		// or it stays on the old one.
		src->m_texture = rt->m_texture;
		src->m_from_target_TEX0.PSM = PSMCT32;
		GSTexture* old_tex = rt->m_texture;
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0, 10, c.tex_psm, 10, 8)}, {GIF_A_D_REG_ALPHA_1, AlphaReg(0, 1, 0, 1)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, false, false, true)}});
		SendSprites({{0, 0}, {64, 64}}, Rgba(1, 2, 3, 4), 0);
		FlushWith([&] {
			GSRendererHW::DrawWork w;
			GSRendererHW::LookupWork l;
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			w.no_depth = true;
			l.rt = rt;
			l.src = src;
			l.target_size = GSSize{640, 224};
			gs->DrawTargetGrowth(w, l);
		});
		// The wanted size equals the present 224 rows, yet the target ends at 448. That takes a
		// new texture, without which the checks on src would prove nothing.
		EXPECT_EQ(rt->m_unscaled_size, (GSSize{640, 448}));
		EXPECT_NE(rt->m_texture, old_tex);
		EXPECT_EQ(src->m_texture, c.keeps_old ? old_tex : rt->m_texture);
		// A source that keeps the old texture stops sharing and holds it as its own; one that
		// follows the target goes on sharing.
		EXPECT_EQ(src->m_shared_texture, !c.keeps_old);
	}
}
}
