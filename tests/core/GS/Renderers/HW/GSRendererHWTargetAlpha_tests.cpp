// The alpha range a target holds after a draw, the doubled storage of target alpha, dithering and
// in-shader reads of the draw's own target.

#include "HWEmulationStepTest.h"

namespace target_alpha_tests
{
// Each test calls one emulation step directly in the FlushWith callback. What earlier steps would
// have worked out, such as overlap, alpha range, filter and colour mask, is assigned by hand just
// before the call, so a case depends on its own table row and not on those steps.
class GSRendererHWTargetAlphaTest : public HWEmulationStepTest
{
protected:
	// One flat sprite over (x0, y0)-(x1, y1) with alpha running from a0 to a1.
	void QueueSprite(int x0, int y0, int x1, int y1, uint32_t a0, uint32_t a1, uint32_t fpsm = PSMCT32,
		uint32_t fbmsk = 0)
	{
		SetBuffers(fbmsk, PSMZ32, true, fpsm);
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendVertices({{x0, y0, 0, Rgba(1, 2, 3, a0)}, {x1, y1, 0, Rgba(1, 2, 3, a1)}});
	}
};

TEST_F(GSRendererHWTargetAlphaTest, TheTargetsAlphaRangeFollowsWhatTheDrawWrites)
{
	struct Case
	{
		const char* name;
		uint32_t psm; // target and frame
		int x1; // the draw covers (0, 0)-(x1, 64); the target is 64 x 64
		uint32_t a_lo, a_hi; // the draw's alpha
		bool fba;
		// Bit 3 is alpha: 0xF writes all four channels, 0x7 leaves alpha alone.
		uint32_t wrgba;
		// Set bits are alpha bits the target keeps.
		int fbmask_alpha; // -1: no frame-mask emulation
		int t_lo, t_hi; // the target's range before
		bool t_span;
		// A full overwrite replaces the old range, while a partial one joins both: 0x40 kept in
		// one half and 0x80 drawn in the other give 0x40 to 0x80. FBA ORs in 0x80, so 0x10 becomes
		// 0x90. With mask 0x0F, (0x80 & 0xF0) | (0x05 & 0x0F) = 0x85, and the old 0x05 stays as
		// the lower bound. For 16 bits, 0x10 & 0x80 is 0 and 0xFF & 0x80 is 0x80.
		int want_lo, want_hi;
		bool want_span;
	};
	const Case cases[] = {
		// Overwritten everywhere with one value: exactly that, and no values in between.
		{"0x80 over the whole target", PSMCT32, 64, 0x80, 0x80, false, 0xF, -1, 0, 255, true, 0x80, 0x80, false},
		{"a span over the whole target", PSMCT32, 64, 0x10, 0x70, false, 0xF, -1, 0, 255, false, 0x10, 0x70, true},
		{"part of the target", PSMCT32, 32, 0x80, 0x80, false, 0xF, -1, 0x40, 0x40, false, 0x40, 0x80, false},
		{"FBA raises bit 7", PSMCT32, 64, 0x10, 0x20, true, 0xF, -1, 0, 255, true, 0x90, 0xA0, true},
		{"alpha not written", PSMCT32, 64, 0x80, 0x80, false, 0x7, -1, 0x05, 0x06, false, 0x05, 0x06, false},
		// Low four alpha bits kept from 0x05, the rest from the draw's 0x80.
		{"alpha partly masked", PSMCT32, 64, 0x80, 0x80, false, 0xF, 0x0F, 0x05, 0x05, false, 0x05, 0x85, false},
		// A 16-bit target stores only bit 7 of alpha.
		{"16-bit target", PSMCT16, 64, 0x10, 0xFF, false, 0xF, -1, 0, 0, false, 0x00, 0x80, true},
		{"16-bit target, one value", PSMCT16, 64, 0x90, 0x90, false, 0xF, -1, 0, 0, false, 0x80, 0x80, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		WriteRegs({{GIF_A_D_REG_FBA_1, c.fba}});
		QueueSprite(0, 0, c.x1, 64, c.a_lo, c.a_hi, c.psm);
		GSTextureCache::Target* rt = MakeTarget(c.psm, 0, 10, 64, 64);
		rt->m_alpha_min = c.t_lo;
		rt->m_alpha_max = c.t_hi;
		rt->m_alpha_range = c.t_span;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			gs->m_primitive_covers_without_gaps = 3;
			// Full coverage can only be concluded from gapless primitives and a rectangle spanning
			// the target; the case that draws 32 of 64 columns fails the second condition.
			gs->m_prim_overlap = PRIM_OVERLAP_NO;
			// The trace's alpha range is assigned so that it is exactly the case's range and
			// marked valid.
			gs->m_vt.m_alpha = GSVertexTrace::AlphaRange{static_cast<int32_t>(c.a_lo), static_cast<int32_t>(c.a_hi),
				static_cast<int32_t>(c.a_lo), static_cast<int32_t>(c.a_hi), true};
			GSHWDrawConfig& cfg = gs->m_draw_config;
			cfg.colormask.wrgba = c.wrgba;
			if (c.fbmask_alpha >= 0)
			{
				cfg.ps.fbmask = 1;
				cfg.cb_ps.FbMask = {0, 0, 0, c.fbmask_alpha};
			}
			GSRendererHW::DestinationAlphaPlan plan;
			// -1 lies outside the alpha range, so a bound that is never written shows up as a
			// failure.
			int blend_lo = 0, blend_hi = 0, lo = -1, hi = -1;
			gs->UpdateTargetAlphaRange(rt, nullptr, plan, blend_lo, blend_hi, lo, hi);
			EXPECT_EQ(lo, c.want_lo);
			EXPECT_EQ(hi, c.want_hi);
			EXPECT_EQ(rt->m_alpha_range, c.want_span);
			// Without overlap the blend assumes what the target held before.
			EXPECT_EQ(blend_lo, c.t_lo);
			EXPECT_EQ(blend_hi, c.t_hi);
		});
	}
}

// With overlap, a later primitive can blend over what an earlier one of the same draw wrote. The
// range assumed for blending therefore has to include the draw's own 0xC0 as well as the old 0x10
// to 0x20.
TEST_F(GSRendererHWTargetAlphaTest, OverlappingDrawsWidenTheAssumedRangeAndDepthTracksItsTopByte)
{
	QueueSprite(0, 0, 32, 64, 0xC0, 0xC0);
	GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 64, 64);
	rt->m_alpha_min = 0x10;
	rt->m_alpha_max = 0x20;
	GSTextureCache::Target* ds = MakeTarget(PSMZ16, 0x100, 10, 64, 64);
	// Minimum above maximum is an empty range: the first values joined to it become its bounds, so
	// nothing old hides the result.
	ds->m_alpha_min = 0xFF;
	ds->m_alpha_max = 0;
	FlushWith([&] {
		gs->SetDrawRectFromTrace();
		gs->m_prim_overlap = PRIM_OVERLAP_YES;
		gs->m_vt.m_alpha = GSVertexTrace::AlphaRange{0xC0, 0xC0, 0xC0, 0xC0, true};
		// Both depths are a top byte followed by 24 zero bits, so a float holds them exactly.
		gs->m_vt.m_min.p[2] = static_cast<float>(0x12000000u);
		gs->m_vt.m_max.p[2] = static_cast<float>(0xC4000000u);
		gs->m_draw_config.colormask.wrgba = 0xF;
		GSRendererHW::DestinationAlphaPlan plan;
		int blend_lo = 0, blend_hi = 0, lo = 0, hi = 0;
		gs->UpdateTargetAlphaRange(rt, ds, plan, blend_lo, blend_hi, lo, hi);
		EXPECT_EQ(lo, 0x10);
		EXPECT_EQ(hi, 0xC0);
		EXPECT_EQ(blend_lo, 0x10);
		EXPECT_EQ(blend_hi, 0xC0);
		// A 16-bit depth buffer keeps bit 7 of the top bytes 0x12 and 0xC4.
		EXPECT_EQ(ds->m_alpha_min, 0x00);
		EXPECT_EQ(ds->m_alpha_max, 0x80);
	});
}

// With doubled storage, alpha 0x80 already uses the full range of an 8-bit channel. A draw that
// writes 0xC0 cannot be stored that way, so the target has to go back to plain alpha first.
TEST_F(GSRendererHWTargetAlphaTest, DoubledAlphaIsUndoneWhenTheDrawNeedsMore)
{
	struct Case
	{
		const char* name;
		int new_max;
		bool stamped_now; // the target was made for this draw
		// The third selector picks the blend factor: 0 is source alpha, 1 is destination alpha.
		uint64_t alpha;
		// Whether this draw may use doubling and whether the target stays doubled are separate
		// answers. The Ad case refuses the first but leaves the target as it is, without a redraw.
		bool want_can, want_scaled, want_redraw;
	};
	const Case cases[] = {
		{"fits in doubled storage", 0x80, false, AlphaReg(0, 1, 0, 1), true, true, false},
		{"needs more", 0xC0, false, AlphaReg(0, 1, 0, 1), false, false, true},
		// A target made for this draw holds nothing doubled yet: the flag is just dropped.
		{"needs more, new target", 0xC0, true, AlphaReg(0, 1, 0, 1), false, false, false},
		// Ad blending over a target whose stored alpha spans above 128.
		{"Ad over a wide target", 0x80, false, AlphaReg(0, 1, 1, 1), false, true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		WriteRegs({{GIF_A_D_REG_ALPHA_1, c.alpha}});
		QueueSprite(0, 0, 64, 64, 0x40, 0x40);
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 64, 64);
		rt->m_rt_alpha_scale = true;
		// A maximum of 0xC0, above 0x80, is what makes the Ad case refuse; the other cases blend
		// with source alpha and are decided by new_max.
		rt->m_alpha_min = 0x10;
		rt->m_alpha_max = 0xC0;
		FlushWith([&] {
			// The stamp is taken inside the callback, where s_n is the number of the draw being
			// handled.
			rt->m_last_draw = c.stamped_now ? static_cast<uint64_t>(GSState::s_n) : 0;
			gs->m_draw_config.colormask.wrgba = 0xF;
			// Counted after the target is made, so that only calls from the step itself are seen.
			const size_t calls = device.calls.size();
			bool can = false, scaled = false;
			gs->PrepareTargetAlphaScale(rt, nullptr, false, c.new_max, can, scaled);
			EXPECT_EQ(can, c.want_can);
			EXPECT_EQ(scaled, c.want_scaled);
			EXPECT_EQ(rt->m_rt_alpha_scale, c.want_scaled);
			EXPECT_EQ(device.calls.size() > calls, c.want_redraw) << "the stored alpha is halved on the GPU";
			if (c.want_redraw)
			{
				// After the halving pass the draw must render to whatever texture the target holds
				// now, not to one remembered from before.
				EXPECT_EQ(gs->m_draw_config.rt, rt->m_texture);
			}
		});
	}
}

TEST_F(GSRendererHWTargetAlphaTest, DitheringLoadsTheMatrixFromDIMX)
{
	struct Case
	{
		const char* name;
		uint8_t setting;
		uint32_t ps_dither, pass_dither; // before
		uint32_t want_ps, want_pass;
		// The matrix is loaded when the draw or its second blend pass asked for dithering before
		// the call. Setting 3 on a draw that asked for neither puts 3 in both fields but leaves
		// the matrix at zero. When only the second pass asks, the main shader stays at 0 under
		// setting 1 and gets 3 under setting 3.
		bool want_matrix;
	};
	const Case cases[] = {
		{"the draw dithers", 2, 1, 0, 2, 0, true},
		{"forced on a draw that does not", 3, 0, 0, 3, 3, false},
		{"off for a draw that does not", 2, 0, 0, 0, 0, false},
		{"the second blend pass dithers, forced", 3, 0, 1, 3, 1, true},
		{"the second blend pass dithers", 1, 0, 1, 0, 1, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.dithering_ps2 = c.setting;
		Fresh();
		// Row 0 is 1, 2, 3, 4 as signed 3-bit entries: 1, 2, 3, -4; row 3 starts with 7, that is -1.
		WriteRegs({{GIF_A_D_REG_DIMX, 0x4321u | (uint64_t{0x7} << 48)}});
		QueueSprite(0, 0, 8, 8, 0x80, 0x80);
		FlushWith([&] {
			GSHWDrawConfig& cfg = gs->m_draw_config;
			cfg.ps.dither = c.ps_dither;
			cfg.blend_multi_pass.dither = c.pass_dither;
			gs->EmulateDithering();
			EXPECT_EQ(cfg.ps.dither, c.want_ps);
			EXPECT_EQ(cfg.blend_multi_pass.dither, c.want_pass);
			if (c.want_matrix)
			{
				// DIMX entries lie four bits apart with three bits used, and a row takes 16 bits.
				// The entry 4 reads as 4 - 8 = -4.
				EXPECT_EQ(cfg.cb_ps.DitherMatrix_0, (GSHWDrawConfig::Vec4{1, 2, 3, -4}));
				EXPECT_EQ(cfg.cb_ps.DitherMatrix_1, (GSHWDrawConfig::Vec4{0, 0, 0, 0}));
				EXPECT_EQ(cfg.cb_ps.DitherMatrix_2, (GSHWDrawConfig::Vec4{0, 0, 0, 0}));
				// Row 3 begins at bit 48, where the 7 was written: 7 - 8 = -1.
				EXPECT_EQ(cfg.cb_ps.DitherMatrix_3, (GSHWDrawConfig::Vec4{-1, 0, 0, 0}));
			}
			else
			{
				EXPECT_EQ(cfg.cb_ps.DitherMatrix_0, (GSHWDrawConfig::Vec4{0, 0, 0, 0}));
			}
		});
	}
}

TEST_F(GSRendererHWTargetAlphaTest, TheShaderReadsItsOwnPixelOnlyWhenEachPixelReadsTheTexelUnderIt)
{
	struct Case
	{
		const char* name;
		uint32_t prim;
		int u_shift; // texels added to the texture coordinates
		bool linear;
		GSPrimOverlap overlap;
		uint32_t fbmsk;
		uint8_t accurate;
		bool cs_running;
		GSDevice::FeatureSupport features;
		bool want;
	};
	const auto lp = HWStepFeatures::Lavapipe();
	// The first case is accepted, and the next three each change one thing that makes it fail. A
	// running channel shuffle is accepted in spite of shift, filter and overlap. Overlapping
	// triangles are accepted only when the mask 0x00FFFFFF leaves alpha as the sole channel
	// written.
	const Case cases[] = {
		{"sprite, one to one", GS_SPRITE, 0, false, PRIM_OVERLAP_NO, 0, 1, false, lp, true},
		{"sprite, shifted", GS_SPRITE, 4, false, PRIM_OVERLAP_NO, 0, 1, false, lp, false},
		{"sprite, filtered", GS_SPRITE, 0, true, PRIM_OVERLAP_NO, 0, 1, false, lp, false},
		{"setting off", GS_SPRITE, 0, false, PRIM_OVERLAP_NO, 0, 0, false, lp, false},
		{"channel shuffle", GS_SPRITE, 4, true, PRIM_OVERLAP_YES, 0, 1, true, lp, true},
		{"overlapping triangles", GS_TRIANGLELIST, 0, false, PRIM_OVERLAP_YES, 0, 1, false, lp, false},
		{"overlapping triangles writing alpha only", GS_TRIANGLELIST, 0, false, PRIM_OVERLAP_YES, 0x00FFFFFFu, 1, false,
			lp, true},
		{"overlap without barriers", GS_SPRITE, 0, false, PRIM_OVERLAP_YES, 0, 1, false,
			HWStepFeatures::LavapipeWithoutBarriers(), false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.accurate_blending_unit = c.accurate;
		SetFeatures(c.features);
		Fresh();
		SetBuffers(c.fbmsk);
		// The texture has the same base, width and format as the frame, which is what makes the
		// draw read its own target.
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Reg(0, 10, PSMCT32, 10, 10)}, {GIF_A_D_REG_PRIM, PrimReg(c.prim, true, true)}});
		// UV coordinates have four fractional bits, so a texel is 16 units: a shift of 4 texels is
		// 64, and 32 texels are 512.
		const int s = c.u_shift * 16;
		if (c.prim == GS_SPRITE)
			SendVertices({{0, 0, 0, 0x80808080u, s, 0}, {32, 32, 0, 0x80808080u, 512 + s, 512}});
		else
			SendVertices({{0, 0, 0, 0x80808080u, s, 0}, {32, 0, 0, 0x80808080u, 512 + s, 0},
				{0, 32, 0, 0x80808080u, s, 512}});
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 64, 64);
		FlushWith([&] {
			// Overlap is assigned, not found from the vertices: a single primitive is queued, even
			// in the overlapping cases.
			gs->m_prim_overlap = c.overlap;
			gs->m_vt.m_filter.linear = c.linear;
			gs->m_cs_running = c.cs_running;
			EXPECT_EQ(gs->CanReadTargetInShader(rt, nullptr, GSRect{0, 0, 32, 32}), c.want);
		});
	}
}

TEST_F(GSRendererHWTargetAlphaTest, RegionModesMustCoverTheTexelsRead)
{
	struct Case
	{
		const char* name;
		uint64_t clamp;
		// Right and bottom are exclusive, while the region clamp maximum is inclusive. Texels 0 to
		// 31 therefore need MAXU 31, and 15 cuts off half of them.
		GSRect texels;
		bool want;
	};
	// Same field layout as the CLAMP register: wrap modes in the low four bits, then four 10-bit
	// region fields. In region repeat the MIN field is the mask, so the last three cases vary MINU
	// or MINV.
	auto clamp = [](uint32_t wms, uint32_t wmt, uint32_t minu, uint32_t maxu, uint32_t minv, uint32_t maxv) {
		return static_cast<uint64_t>(wms) | (static_cast<uint64_t>(wmt) << 2) | (static_cast<uint64_t>(minu) << 4) |
			   (static_cast<uint64_t>(maxu) << 14) | (static_cast<uint64_t>(minv) << 24) | (static_cast<uint64_t>(maxv) << 34);
	};
	const Case cases[] = {
		{"region clamp around the texels", clamp(CLAMP_REGION_CLAMP, CLAMP_REGION_CLAMP, 0, 31, 0, 31), {0, 0, 32, 32}, true},
		{"region clamp too narrow", clamp(CLAMP_REGION_CLAMP, CLAMP_CLAMP, 0, 15, 0, 0), {0, 0, 32, 32}, false},
		// Repeat masks: every bit below the bit length of 32 - 2 (five bits) must be set.
		{"region repeat wide enough", clamp(CLAMP_REGION_REPEAT, CLAMP_CLAMP, 31, 0, 0, 0), {0, 0, 32, 32}, true},
		{"region repeat too narrow", clamp(CLAMP_REGION_REPEAT, CLAMP_CLAMP, 15, 0, 0, 0), {0, 0, 32, 32}, false},
		{"region repeat on V too narrow", clamp(CLAMP_CLAMP, CLAMP_REGION_REPEAT, 0, 0, 7, 0), {0, 0, 32, 32}, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		SetBuffers();
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Reg(0, 10, PSMCT32, 10, 10)}, {GIF_A_D_REG_CLAMP_1, c.clamp},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		// One texel per pixel, unshifted, and below without filter or overlap, so that the region
		// mode alone decides the answer.
		SendVertices({{0, 0, 0, 0x80808080u, 0, 0}, {32, 32, 0, 0x80808080u, 512, 512}});
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 64, 64);
		FlushWith([&] {
			gs->m_prim_overlap = PRIM_OVERLAP_NO;
			gs->m_vt.m_filter.linear = false;
			EXPECT_EQ(gs->CanReadTargetInShader(rt, nullptr, c.texels), c.want);
		});
	}
}
} // namespace target_alpha_tests
