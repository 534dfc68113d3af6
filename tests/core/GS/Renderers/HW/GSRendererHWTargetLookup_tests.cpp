// The hardware draw's targets: the scale a draw renders at, the constant-depth shortcut, targets
// found at another base than the register's (with the sources on their textures), and the key a
// 16-bit shuffle looks its target up by.

#include "GSRendererHWTest.h"
#include "HWLookupTest.h"

namespace
{
// Most tests run the early phases, adjust LookupWork by hand and then call the one phase they
// check; the rebase tests call RebaseTarget directly. DrawWork and LookupWork are usually declared
// outside the flush lambda so that the results can be checked afterwards.
class GSRendererHWTargetLookupTest : public HWLookupTest
{
};

TEST_F(GSRendererHWTargetLookupTest, NativeScalingChoosesTheDrawScale)
{
	struct Case
	{
		const char* name;
		int pw, ph; // pixels drawn from texels (0, 0) to (tw, th)
		float tw, th;
		float want_scale;
		int want_mode;
		bool page_copy;
	};
	const Case cases[] = {
		// A 1:1 copy out of an upscaled target keeps that target's scale, not the device's.
		{"1:1 copy of an upscaled target", 64, 64, 64.0f, 64.0f, 3.0f, 1, true},
		{"640 x 448 to 320 x 224", 320, 224, 640.0f, 448.0f, 1.0f, 1, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The options are set ahead of Reopen, so that the renderer is opened with them.
		options.UserHacks_native_scaling = 1;
		options.upscale_multiplier = 2.0f;
		Reopen();
		SetDisplay640x448();
		// Three different scales tell the outcomes apart: 3 is this target's, 2 the device's and 1
		// native.
		GSTextureCache::Target* st = MakeLooseTarget(PSMCT32, 0x1000, 10, 640, 448, 3.0f);
		st->m_upscaled = true;
		GSTextureCache::Source* src = MakeSource(0x1000, PSMCT32, 640, 448, st);
		// Bit 5 of TEX1 is MMAG, which selects linear filtering for magnification.
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 5, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 10, PSMCT32, 10, 9)}, {GIF_A_D_REG_TEX1_1, uint64_t{1} << 5},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		// The ratio of texels to pixels separates the cases: 64 / 64 = 1 for the copy, 640 / 320 =
		// 448 / 224 = 2 for the downscale.
		SendSprites({{0, 0, 0.0f, 0.0f}, {c.pw, c.ph, c.tw, c.th}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
		GSRendererHW::DrawWork w;
		GSRendererHW::LookupWork l;
		FlushWith([&] {
			ASSERT_TRUE(RunEarlyPhases(w, l));
			// Set after the early phases, so that the scale is worked out from this source and the
			// target behind it.
			l.src = src;
			ASSERT_EQ(gs->DrawDepthTarget(w, l), Phase::Continue);
		});
		EXPECT_FLOAT_EQ(l.scale, c.want_scale);
		EXPECT_EQ(l.native_mode, c.want_mode);
		EXPECT_EQ(l.page_copy, c.page_copy);
		EXPECT_EQ(gs->m_native_downscale, !c.page_copy) << "a downscale reads an upscaled target at native scale";
	}
}

TEST_F(GSRendererHWTargetLookupTest, ConstantDepthBeyondTheStoredOnesNeedsNoTest)
{
	struct Case
	{
		const char* name;
		bool zmsk;
		uint32_t z;
		uint32_t want_ztst;
		// With GEQUAL, 0x20000000 passes against anything up to 0x10FFFFFF, so the test can become
		// ALWAYS. If depth is also masked, the draw neither reads nor writes it and the target is
		// dropped; a draw that writes depth still needs it. 0x08000000 can fail against a larger
		// stored value, so its test stays.
		bool keeps_target;
	};
	// The depth target's highest stored top byte is 0x10: no stored value exceeds 0x10FFFFFF.
	const Case cases[] = {
		{"masked, beyond", true, 0x20000000u, ZTST_ALWAYS, false},
		{"written, beyond", false, 0x20000000u, ZTST_ALWAYS, true},
		{"masked, within", true, 0x08000000u, ZTST_GEQUAL, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// Nothing puts this target into l.ds by hand: DrawDepthTarget has to find it through ZBUF,
		// where 0x100 pages * 32 blocks = 0x2000.
		GSTextureCache::Target* ds = MakeTarget(PSMZ32, 0x2000, 10, 640, 448);
		// For 32-bit depth this bound applies to the top byte of the stored value.
		ds->m_alpha_max = 0x10;
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, c.zmsk)},
			{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_GEQUAL)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendSprites({{16, 16}, {48, 48}}, Rgba(0x10, 0x20, 0x30, 0x80), c.z);
		GSRendererHW::DrawWork w;
		GSRendererHW::LookupWork l;
		FlushWith([&] {
			ASSERT_TRUE(RunEarlyPhases(w, l));
			// Checked beforehand, so that no_depth being true afterwards is known to come from
			// DrawDepthTarget.
			ASSERT_FALSE(w.no_depth);
			ASSERT_EQ(gs->DrawDepthTarget(w, l), Phase::Continue);
			EXPECT_EQ(gs->m_working_regs.TEST.ZTST, c.want_ztst);
		});
		EXPECT_EQ(l.ds == ds, c.keeps_target);
		EXPECT_EQ(w.no_depth, !c.keeps_target);
	}
}

TEST_F(GSRendererHWTargetLookupTest, TargetAtAnotherBaseIsRebased)
{
	// Depth buffer of width 10 (PSMZ32 pages are 64 x 32) at block 0x2000.
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
	SendSprites({{0, 0}, {64, 32}}, Rgba(1, 2, 3, 4), 0);

	// Starting one page row after the register: it grows upward by that row.
	GSTextureCache::Target* after = MakeLooseTarget(PSMZ32, 0x2000 + 10 * 32, 10, 640, 448);
	GSRendererHW::LookupWork l;
	l.target_size = GSSize{640, 448};
	FlushWith([&] {
		// RebaseTarget may shift the draw rectangle, so it must first be filled from the queued
		// vertices.
		gs->SetDrawRectFromTrace();
		gs->RebaseTarget(after, 0x2000, PSMZ32, l);
		EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 0, 64, 32})) << "the draw stays where it is";
	});
	EXPECT_EQ(after->m_TEX0.TBP0, 0x2000u);
	EXPECT_EQ(after->m_unscaled_size, (GSSize{640, 480}));
	// The old contents move down by the 32 new rows: 0-448 becomes 32-480. Rows 0-31 hold nothing
	// valid yet.
	EXPECT_EQ(after->m_valid, (GSRect{0, 32, 640, 480}));
	// The wanted size in l is updated along with the target, from 448 to 448 + 32 rows.
	EXPECT_EQ(l.target_size.height, 480);
	EXPECT_FALSE(gs->m_target_rebased);
	// The offset is 10 pages in both directions; m_target_rebased tells whether the draw was moved
	// instead of the target.
	EXPECT_EQ(gs->m_target_page_offset, 10);

	// Starting one page row before it: the draw moves down into the target.
	SendSprites({{0, 0}, {64, 32}}, Rgba(1, 2, 3, 4), 0);
	GSTextureCache::Target* before = MakeLooseTarget(PSMZ32, 0x2000 - 10 * 32, 10, 640, 448);
	FlushWith([&] {
		gs->SetDrawRectFromTrace();
		gs->RebaseTarget(before, 0x2000, PSMZ32, l);
		// The base of the target stays at 0x1EC0, so row 0 of the register's buffer is its row 32.
		// The rectangle and the vertex bounds must both move by that amount, or they would
		// disagree.
		EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 32, 64, 64}));
		EXPECT_FLOAT_EQ(gs->m_vt.m_min.p[1], 32.0f);
	});
	EXPECT_EQ(before->m_TEX0.TBP0, 0x2000u - 10 * 32);
	EXPECT_TRUE(gs->m_target_rebased);
	EXPECT_EQ(gs->m_target_page_offset, 10);
}

TEST_F(GSRendererHWTargetLookupTest, TargetGrownUpwardTakesTheSourcesOnItsTextureAlong)
{
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
	SendSprites({{0, 0}, {64, 32}}, Rgba(1, 2, 3, 4), 0);

	// A depth buffer one page row (32 rows) after the register's base, and another one elsewhere.
	GSTextureCache::Target* t = MakeTarget(PSMZ32, 0x2000 + 10 * 32, 10, 640, 448);
	GSTextureCache::Target* other = MakeTarget(PSMZ32, 0x3000, 10, 640, 448);
	GSTexture* const old_texture = t->m_texture;
	// An empty range leaves its axis unset, which stands for the full extent of the texture on
	// that axis.
	const auto region = [](int x0, int x1, int y0, int y1) {
		GSTextureCache::SourceRegion r;
		if (x1 > x0)
			r.SetX(x0, x1);
		if (y1 > y0)
			r.SetY(y0, y1);
		return r;
	};
	struct Case
	{
		const char* name;
		bool from_t; // made from t, else from the other depth buffer
		bool shared; // samples its target's texture, else a copy of its own
		GSTextureCache::SourceRegion region;
		GSRect want; // its region afterwards, over a 640 x 480 texture
	};
	// Texels move down 32 rows with the target. A row range shifts, 32-64 to 64-96; an open one
	// gains a start at 32, since the new rows above were not part of the source. A source with its
	// own copy, or on another target, keeps its region.
	const Case cases[] = {
		{"the draw's own source", true, true, region(0, 0, 0, 0), {0, 32, 640, 480}},
		{"the whole texture", true, true, region(0, 0, 0, 0), {0, 32, 640, 480}},
		{"a page inside", true, true, region(64, 128, 32, 64), {64, 64, 128, 96}},
		{"a column range", true, true, region(0, 64, 0, 0), {0, 32, 64, 480}},
		{"a copy of its own", true, false, region(0, 64, 0, 32), {0, 0, 64, 32}},
		{"another target's", false, true, region(0, 0, 0, 0), {0, 0, 640, 480}},
	};
	std::vector<GSTextureCache::Source*> made;
	std::vector<GSTexture*> textures_before;
	for (const Case& c : cases)
	{
		GSTextureCache::Target* from = c.from_t ? t : other;
		// The test does not delete these sources: AddSource hands them to the cache.
		auto* s = new GSTextureCache::Source();
		s->m_TEX0 = from->m_TEX0;
		s->m_target = true;
		s->m_from_target = from;
		s->m_from_target_TEX0 = from->m_TEX0;
		s->m_region = c.region;
		s->m_unscaled_size = from->m_unscaled_size;
		s->m_shared_texture = c.shared;
		s->m_target_direct = c.shared;
		if (c.shared)
		{
			s->m_texture = from->m_texture;
		}
		else
		{
			s->m_texture = device.CreateTexture(64, 32, 1, GSTexture::Format::Color).release();
			// This texture was created directly on the device, so its bytes are added to the
			// cache's memory count by hand.
			gs->m_texture_cache->AddTargetMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(s->m_texture)));
		}
		// TBP0 counts blocks, 32 to a page: 0x2140 / 32 = 266 for t and 0x3000 / 32 = 384 for the
		// other buffer.
		const int32_t page = static_cast<int32_t>(from->m_TEX0.TBP0 / 32);
		s->m_pages = GSOffset::PageLooper{0, 1, 0, 1, 0, 1, page, 1, 1, false};
		ASSERT_TRUE(GSTextureCacheTestAccess::AddSource(*gs->m_texture_cache, s));
		made.push_back(s);
		textures_before.push_back(s->m_texture);
	}

	GSRendererHW::LookupWork l;
	// The draw's source is reachable both through l and through the cache. Handling it by both
	// ways would shift its region twice, to row 64 instead of 32.
	l.src = made[0];
	l.target_size = GSSize{640, 448};
	FlushWith([&] {
		gs->SetDrawRectFromTrace();
		gs->RebaseTarget(t, 0x2000, PSMZ32, l);
	});
	// If the base had not moved or the texture had not been replaced, the checks below would say
	// nothing about sources being carried along.
	ASSERT_EQ(t->m_TEX0.TBP0, 0x2000u);
	ASSERT_NE(t->m_texture, old_texture);

	for (size_t i = 0; i < made.size(); i++)
	{
		const Case& c = cases[i];
		SCOPED_TRACE(c.name);
		const GSTextureCache::Source* s = made[i];
		const GSTextureCache::Target* from = c.from_t ? t : other;
		if (c.shared)
		{
			EXPECT_EQ(s->m_texture, from->m_texture);
			EXPECT_EQ(s->m_unscaled_size, from->m_unscaled_size);
		}
		else
		{
			EXPECT_EQ(s->m_texture, textures_before[i]);
		}
		// GetRect fills unset axes from the size passed in. That is why the source of the other
		// buffer reports 480 rows although its texture has 448.
		EXPECT_EQ(s->m_region.GetRect(640, 480), c.want) << "the region moves down with the texels, once";
		EXPECT_EQ(s->m_from_target, from);
	}
	for (const GSTextureCache::Source* s : GSTextureCacheTestAccess::Sources(*gs->m_texture_cache).m_surfaces)
		EXPECT_NE(s->m_texture, old_texture) << "no source is left on the texture given back to the pool";
}

TEST_F(GSRendererHWTargetLookupTest, SixteenBitShuffleTakesTheNextFrameFormatAsKey)
{
	struct Case
	{
		const char* name;
		uint32_t next_psm;
		uint32_t want;
	};
	const Case cases[] = {
		{"next frame in PSMCT16S", PSMCT16S, PSMCT16S},
		{"next frame unchanged", PSMCT16, PSMCT32},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// Frame and texture are the same memory: FBP 0x20 pages * 32 = block 0x400.
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0x20, 10, PSMCT16)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x400, 10, PSMCT16, 10, 9)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{0, 0, 0.0f, 0.0f}, {64, 64, 64.0f, 64.0f}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
		GSRendererHW::DrawWork w;
		GSRendererHW::LookupWork l;
		FlushWith([&] {
				// The live registers already hold the next draw's frame.
				gs->m_env.CTXT[0].FRAME.PSM = c.next_psm;
				ASSERT_TRUE(RunEarlyPhases(w, l));
				// The shuffle is declared by hand, so the case depends on the key choice and not
				// on detection.
				l.shuffle = true;
				l.target_size = GSSize{640, 448};
				EXPECT_EQ(gs->DrawColourTarget(w, l), Phase::Continue);
			});
		EXPECT_TRUE(l.lookup_shuffle);
		EXPECT_EQ(l.colour_key.PSM, c.want);
		// No target was made beforehand, so the phase has to supply one itself.
		EXPECT_NE(l.rt, nullptr);
	}
}
}

namespace
{
TEST_F(GSRendererHWTargetLookupTest, SourceInsideANewTargetBecomesItsView)
{
	// The texture lies two pages into the frame the draw creates (width 10): page column 2.
	GSTextureCache::Source* src = MakeSource(0x40, PSMCT32, 64, 32);
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
		{GIF_A_D_REG_TEX0_1, Tex0Reg(0x40, 10, PSMCT32, 6, 5)}, {GIF_A_D_REG_ALPHA_1, AlphaReg(0, 1, 0, 1)},
		{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true, true)}});
	SendSprites({{0, 0, 0.0f, 0.0f}, {640, 64, 64.0f, 32.0f}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
	GSRendererHW::DrawWork w;
	GSRendererHW::LookupWork l;
	FlushWith([&] {
		ASSERT_TRUE(RunEarlyPhases(w, l));
		ASSERT_TRUE(gs->m_draw_textured);
		l.src = src;
		l.target_size = GSSize{640, 448};
		ASSERT_EQ(gs->DrawColourTarget(w, l), Phase::Continue);
	});
	ASSERT_NE(l.rt, nullptr);
	EXPECT_EQ(l.rt->m_TEX0.TBP0, 0u);
	EXPECT_EQ(src->m_from_target, l.rt);
	EXPECT_TRUE(src->m_target);
	EXPECT_EQ(src->m_texture, l.rt->m_texture) << "samples the target without a reload";
	// 0x40 blocks / 32 = 2 pages, each 64 pixels wide, so x starts at 128. Two is less than the 10
	// pages of a row, so y stays 0. This works because texture and frame have the same width and
	// format.
	EXPECT_EQ(src->m_region.GetMinX(), 128);
	EXPECT_EQ(src->m_region.GetMinY(), 0);
}
}
