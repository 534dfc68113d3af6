// The hardware draw after its targets are known: wrap modes fixed for sources of another size, a
// full-screen sprite strip made one sprite, and the widths and formats the targets take.

#include "HWLookupTest.h"

namespace
{
// Runs DrawFixups on its own, in the middle of a flush. Each test writes registers, sends sprites
// and passes FlushWith a lambda that calls DrawMasksAndRect first to fill the DrawWork. The lambda
// then sets by hand the fields that the target and source lookup would supply, and calls
// DrawFixups. Results are read from the working registers, the vertex and index buffers, or the
// target itself.
class GSRendererHWFixupsTest : public HWLookupTest
{
};

TEST_F(GSRendererHWFixupsTest, RepeatOnASmallerSourceClampsOrRepeatsOnTheTextureSize)
{
	struct Case
	{
		const char* name;
		float u1; // right edge of the texels read
		uint32_t want_wms;
		// In CLAMP_REGION_REPEAT, MINU is a bit mask and MAXU is OR-ed in afterwards. A width of
		// 512 therefore repeats with mask 511 and MAXU 0: texel 600 becomes 600 & 511 = 88.
		uint32_t want_minu;
	};
	// A 256 x 256 source for TW 9 (512).
	const Case cases[] = {
		{"texels inside the source", 255.0f, CLAMP_CLAMP, 0},
		{"texels beyond it", 600.0f, CLAMP_REGION_REPEAT, 511},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// Made after Reopen in each pass, so no source pointer is carried from one case to the
		// next.
		GSTextureCache::Source* src = MakeSource(0x1000, PSMCT32, 256, 256);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 4, PSMCT32, 9, 8)}, {GIF_A_D_REG_CLAMP_1, 0},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{0, 0, 0.0f, 0.0f}, {64, 64, c.u1, 64.0f}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
		FlushWith([&] {
			GSRendererHW::DrawWork w;
			GSRendererHW::LookupWork l;
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			gs->m_draw_textured = true;
			w.no_depth = true;
			// Only the left edge is flagged as read, so only the horizontal wrap mode may change;
			// WMT has to keep the repeat written in CLAMP_1.
			w.texel_range.uses_boundary = GSState::TextureMinMaxResult::USES_BOUNDARY_LEFT;
			l.src = src;
			ASSERT_EQ(gs->DrawFixups(w, l), Phase::Continue);
			const GIFRegCLAMP& C = gs->m_working_regs.CLAMP;
			EXPECT_EQ(C.WMS, c.want_wms);
			EXPECT_EQ(C.MINU, c.want_minu);
			EXPECT_EQ(C.MAXU, 0u);
			EXPECT_EQ(C.WMT, CLAMP_REPEAT) << "no edge read in t";
		});
	}
}

TEST_F(GSRendererHWFixupsTest, FullScreenSpriteStripBecomesOneSprite)
{
	SetDisplay640x448();
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
		{GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 10, PSMCT32, 10, 9)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
	// Two sprites stacked without a gap, 0 to 224 and 224 to 448, which together cover the 640 x
	// 448 display.
	SendSprites({{0, 0, 0.0f, 0.0f}, {640, 224, 640.0f, 224.0f}, {0, 224, 0.0f, 224.5f}, {640, 448, 640.0f, 448.5f}},
		Rgba(0x80, 0x80, 0x80, 0x80), 0);
	FlushWith([&] {
		GSRendererHW::DrawWork w;
		GSRendererHW::LookupWork l;
		ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
		ASSERT_EQ(gs->m_index_buffer->tail, 4u);
		w.no_depth = true;
		ASSERT_EQ(gs->DrawFixups(w, l), Phase::Continue);
		ASSERT_EQ(gs->m_index_buffer->tail, 2u);
		const GSVertex* v = gs->m_vertex_queue->buffer;
		// Buffered positions include XYOFFSET and have four fraction bits, so the offset is
		// subtracted and pixels are multiplied by 16.
		const uint32_t ofx = gs->m_context->XYOFFSET.OFX;
		const uint32_t ofy = gs->m_context->XYOFFSET.OFY;
		EXPECT_EQ(v[0].X - ofx, 0u);
		EXPECT_EQ(v[1].X - ofx, 640u * 16);
		EXPECT_EQ(v[1].Y - ofy, 448u * 16);
		// The merged sprite ends on the second sprite's texel: 448.5 * 16 = 7176.
		EXPECT_EQ(v[1].V, static_cast<uint16_t>(448.5f * 16));
	});

	// Two sprites that stop short of the display are left as they are.
	SendSprites({{0, 0, 0.0f, 0.0f}, {640, 200, 640.0f, 200.0f}, {0, 200, 0.0f, 200.5f}, {640, 400, 640.0f, 400.5f}},
		Rgba(0x80, 0x80, 0x80, 0x80), 0);
	FlushWith([&] {
		GSRendererHW::DrawWork w;
		GSRendererHW::LookupWork l;
		ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
		w.no_depth = true;
		ASSERT_EQ(gs->DrawFixups(w, l), Phase::Continue);
		EXPECT_EQ(gs->m_index_buffer->tail, 4u);
	});
}

TEST_F(GSRendererHWFixupsTest, NarrowerFrameTakesTheWidthAndDropsMaskedAlphaHalves)
{
	struct Case
	{
		const char* name;
		// A set FBMSK bit blocks the write. 0xF0000000 covers only the upper four alpha bits, so
		// the low half stays valid.
		uint32_t fbmsk;
		bool low, high; // alpha halves still valid
	};
	const Case cases[] = {
		{"all alpha masked", 0xFF000000u, false, false},
		{"high alpha masked", 0xF0000000u, true, false},
		{"nothing masked", 0, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 448);
		rt->m_valid_alpha_low = true;
		rt->m_valid_alpha_high = true;
		rt->m_valid_rgb = true;
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 8, PSMCT32, c.fbmsk)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, false)},
			{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_ALWAYS)}, {GIF_A_D_REG_ALPHA_1, AlphaReg(0, 1, 0, 1)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, false, false, true)}});
		SendSprites({{0, 0}, {64, 64}}, Rgba(1, 2, 3, 4), 0); // blended: no clear
		FlushWith([&] {
			GSRendererHW::DrawWork w;
			GSRendererHW::LookupWork l;
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			ASSERT_FALSE(gs->m_working_regs.ZBUF.ZMSK);
			w.no_depth = true;
			l.rt = rt;
			l.colour_key = rt->m_TEX0;
			// The key differs from the target only in width: 8 * 64 = 512 pixels against 10 * 64 =
			// 640. The valid area must shrink to match.
			l.colour_key.TBW = 8;
			ASSERT_EQ(gs->DrawFixups(w, l), Phase::Continue);
		});
		EXPECT_EQ(rt->m_TEX0.TBW, 8u);
		EXPECT_EQ(rt->m_valid.right, 512);
		EXPECT_EQ(rt->m_valid_alpha_low, c.low);
		EXPECT_EQ(rt->m_valid_alpha_high, c.high);
	}
}
}
