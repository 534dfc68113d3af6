// The depth test with the clamp of depth values above the depth format, and coverage alpha.

#include "HWEmulationStepTest.h"

namespace depth_step_tests
{
class GSRendererHWDepthTestTest : public HWEmulationStepTest
{
};

// Depth values may exceed what a 16-bit or 24-bit buffer holds. The table checks which stage
// limits them, and that a draw which can't exceed the limit, or doesn't write depth, gets no
// clamp.
TEST_F(GSRendererHWDepthTestTest, DepthAboveTheFormatIsClampedWhereTheShapeAllows)
{
	struct Case
	{
		const char* name;
		uint32_t prim;
		uint32_t zpsm;
		uint32_t z0, z1;
		bool aa1;
		// The limit for the vertex stage; 0xFFFFFFFF means that it clamps nothing.
		uint32_t want_max_depth;
		bool want_zclamp;
		// The pixel shader's limit in its own scale, the integer depth times 2 to the power -32:
		// for a 16-bit buffer 65535 / 4294967296, about 0.0000153. Zero where the shader doesn't
		// clamp.
		float want_ps_max;
		bool want_zwe;
		bool want_zfloor;
	};
	// 0xFFFF is the largest 16-bit depth and needs no clamp, while 0x10000 is the first value that
	// does. In these rows zfloor is expected where depth varies over a triangle and is written,
	// not for flat sprites or for the line that writes none.
	const Case cases[] = {
		// Sprites clamp in the vertex stage, triangles in the pixel shader.
		{"16-bit sprite", GS_SPRITE, PSMZ16, 0x10000, 0x10000, false, 0xFFFF, false, 0.0f, true, false},
		{"16-bit triangle", GS_TRIANGLELIST, PSMZ16, 0, 0x10000, false, 0xFFFFFFFFu, true, 0xFFFF * 0x1p-32f, true, true},
		{"24-bit sprite", GS_SPRITE, PSMZ24, 0x1000000, 0x1000000, false, 0xFFFFFF, false, 0.0f, true, false},
		{"16-bit sprite within range", GS_SPRITE, PSMZ16, 0xFFFF, 0xFFFF, false, 0xFFFFFFFFu, false, 0.0f, true, false},
		// A 32-bit depth buffer holds everything.
		{"32-bit triangle", GS_TRIANGLELIST, PSMZ32, 0, 0xFFFFFF00u, false, 0xFFFFFFFFu, false, 0.0f, true, true},
		// An anti-aliased line never writes depth, so nothing is clamped either.
		{"AA1 line", GS_LINELIST, PSMZ16, 0, 0x10000, true, 0xFFFFFFFFu, false, 0.0f, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		SetBuffers(0, c.zpsm, false);
		WriteRegs({{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_GEQUAL)},
			{GIF_A_D_REG_PRIM, PrimReg(c.prim, false, false, false, c.aa1)}});
		// A triangle takes three vertices, and a sprite or line two. z1 goes on the later ones, so
		// rows with z0 below z1 have depth that varies over the shape.
		if (c.prim == GS_TRIANGLELIST)
			SendVertices({{0, 0, c.z0}, {64, 0, c.z1}, {0, 64, c.z1}});
		else
			SendVertices({{0, 0, c.z0}, {64, 64, c.z1}});
		GSTextureCache::Target* ds = MakeTarget(c.zpsm, 0x100, 10, 640, 448);
		FlushWith([&] {
			gs->EmulateDepthTest(ds);
			const GSHWDrawConfig& cfg = gs->m_draw_config;
			EXPECT_EQ(cfg.depth.ztst, ZTST_GEQUAL);
			EXPECT_EQ(cfg.depth.zwe, c.want_zwe);
			// The write mask in the working registers has to agree with the depth selector. The
			// anti-aliased line is the row where the step turns writes off itself, as SetBuffers
			// left them on.
			EXPECT_EQ(gs->m_working_regs.ZBUF.ZMSK, !c.want_zwe);
			EXPECT_EQ(cfg.cb_vs.max_depth, c.want_max_depth);
			EXPECT_EQ(cfg.ps.zclamp, c.want_zclamp);
			EXPECT_FLOAT_EQ(cfg.cb_ps.TA_MaxDepth_Af[2], c.want_ps_max);
			EXPECT_EQ(cfg.ps.zfloor, c.want_zfloor);
		});
	}
}

// With no depth target there is nothing to compare against, so the GREATER in the TEST register
// must not reach the device.
TEST_F(GSRendererHWDepthTestTest, WithoutDepthTargetOrTestEveryPixelPasses)
{
	SetBuffers(0, PSMZ32, false);
	WriteRegs({{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_GREATER)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
	SendVertices({{0, 0, 5}, {64, 64, 5}});
	FlushWith([&] {
		// Set to 1 beforehand so that a step that cleared it would be noticed.
		gs->m_draw_config.depth.zwe = 1;
		gs->EmulateDepthTest(nullptr);
		EXPECT_EQ(gs->m_draw_config.depth.ztst, ZTST_ALWAYS);
		EXPECT_EQ(gs->m_draw_config.depth.zwe, 1) << "left as it was";
	});
}

// A triangle that writes depth has its depth test moved into the shader: ps.ztst takes over the
// comparison and the fixed-function test becomes ALWAYS. The shader then reads what earlier
// triangles wrote, which needs a full barrier if they overlap and one barrier if they don't. Other
// shapes keep the fixed-function test and ask for no barrier.
TEST_F(GSRendererHWDepthTestTest, CoverageAlphaSetsUpLinesAndTriangles)
{
	struct Case
	{
		const char* name;
		uint32_t prim;
		bool zmsk;
		uint32_t ztst;
		GSPrimOverlap overlap;
		uint32_t want_aa1;
		bool want_one, want_full;
		uint32_t want_ps_ztst, want_ds_ztst;
	};
	// In the second row the test is ALWAYS, so the shader has nothing to compare and its selector
	// is 0.
	const Case cases[] = {
		{"triangle writing depth, overlapping", GS_TRIANGLELIST, false, ZTST_GREATER, PRIM_OVERLAP_YES,
			GSHWDrawConfig::PS_AA1_TRIANGLE_SW_Z, false, true, ZTST_GREATER, ZTST_ALWAYS},
		{"triangle writing depth, no overlap", GS_TRIANGLELIST, false, ZTST_ALWAYS, PRIM_OVERLAP_NO,
			GSHWDrawConfig::PS_AA1_TRIANGLE_SW_Z, true, false, 0, ZTST_ALWAYS},
		{"triangle without depth writes", GS_TRIANGLELIST, true, ZTST_GREATER, PRIM_OVERLAP_YES,
			GSHWDrawConfig::PS_AA1_TRIANGLE, false, false, 0, ZTST_GREATER},
		{"line", GS_LINELIST, false, ZTST_GEQUAL, PRIM_OVERLAP_YES, GSHWDrawConfig::PS_AA1_LINE, false, false, 0,
			ZTST_GEQUAL},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		gs->coverage_alpha_supported = true;
		SetBuffers(0, PSMZ32, c.zmsk);
		WriteRegs({{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, c.ztst)},
			{GIF_A_D_REG_PRIM, PrimReg(c.prim, false, false, true, true)}});
		if (c.prim == GS_TRIANGLELIST)
			SendVertices({{0, 0, 1}, {64, 0, 2}, {0, 64, 3}});
		else
			SendVertices({{0, 0, 1}, {64, 64, 2}});
		FlushWith([&] {
			// The overlap and depth selectors are inputs of this step, so they are put in by hand
			// and the case doesn't depend on the steps that would work them out.
			gs->m_prim_overlap = c.overlap;
			gs->m_draw_config.depth.ztst = c.ztst;
			gs->m_draw_config.depth.zwe = !c.zmsk;
			gs->EmulateCoverageAlpha();
			const GSHWDrawConfig& cfg = gs->m_draw_config;
			EXPECT_EQ(cfg.ps.abe, 1);
			EXPECT_EQ(cfg.ps.aa1, c.want_aa1);
			EXPECT_EQ(cfg.require_one_barrier, c.want_one);
			EXPECT_EQ(cfg.require_full_barrier, c.want_full);
			EXPECT_EQ(cfg.ps.ztst, c.want_ps_ztst);
			EXPECT_EQ(cfg.depth.ztst, c.want_ds_ztst);
			// Lines must not write depth, even though this row starts with writes on; both the
			// selector and the register copy have to say so.
			if (c.prim == GS_LINELIST)
			{
				EXPECT_EQ(cfg.depth.zwe, 0);
				EXPECT_TRUE(gs->m_working_regs.ZBUF.ZMSK);
			}
		});
	}
}

// Coverage changes a pixel only through its alpha or through a blend, so a draw in which neither
// can show is turned down, as are sprites, draws without AA1 and devices without line
// anti-aliasing.
TEST_F(GSRendererHWDepthTestTest, CoverageAlphaIsDrawnOnlyWhenItCanShow)
{
	struct Case
	{
		const char* name;
		uint32_t prim;
		bool aa1;
		uint32_t fbmsk;
		uint64_t test;
		bool abe;
		uint64_t alpha;
		bool line_aa;
		bool want;
	};
	const uint64_t none = TestReg(false, 0, 0, 0, false, 0);
	// With A = B or FIX 0, (A - B) * C is 0 for all pixels and the blend returns D whatever the
	// source; FIX 0x40 still moves the colour halfway. In the alpha-test row each pixel fails
	// NEVER and may then write only depth, so no colour is left to carry coverage.
	const Case cases[] = {
		{"AA1 triangle", GS_TRIANGLELIST, true, 0, none, false, 0, true, true},
		{"no AA1", GS_TRIANGLELIST, false, 0, none, false, 0, true, false},
		{"AA1 sprite", GS_SPRITE, true, 0, none, false, 0, true, false},
		{"device without line AA", GS_TRIANGLELIST, true, 0, none, false, 0, false, false},
		{"every channel masked", GS_TRIANGLELIST, true, 0xFFFFFFFFu, none, false, 0, true, false},
		{"alpha test keeps only depth", GS_TRIANGLELIST, true, 0, TestReg(true, ATST_NEVER, 0, AFAIL_ZB_ONLY, false, 0), false,
			0, true, false},
		// Alpha masked: the coverage shows only through a blend that changes the colour.
		{"alpha masked, Ad blend", GS_TRIANGLELIST, true, 0xFF000000u, none, true, AlphaReg(0, 1, 1, 1), true, true},
		{"alpha masked, A = B", GS_TRIANGLELIST, true, 0xFF000000u, none, true, AlphaReg(0, 0, 1, 1), true, false},
		{"alpha masked, FIX 0", GS_TRIANGLELIST, true, 0xFF000000u, none, true, AlphaReg(0, 1, 2, 1, 0), true, false},
		{"alpha masked, FIX 0x40", GS_TRIANGLELIST, true, 0xFF000000u, none, true, AlphaReg(0, 1, 2, 1, 0x40), true, true},
		{"alpha masked, no blend", GS_TRIANGLELIST, true, 0xFF000000u, none, false, 0, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A copy, so switching line_aa off for one row doesn't carry over to the next. The
		// features are set before Fresh, an order the other tests with features of their own keep
		// too.
		auto f = HWStepFeatures::Lavapipe();
		f.line_aa = c.line_aa;
		SetFeatures(f);
		Fresh();
		SetBuffers(c.fbmsk);
		WriteRegs({{GIF_A_D_REG_TEST_1, c.test}, {GIF_A_D_REG_ALPHA_1, c.alpha},
			{GIF_A_D_REG_PRIM, PrimReg(c.prim, false, false, c.abe, c.aa1)}});
		if (c.prim == GS_TRIANGLELIST)
			SendVertices({{0, 0}, {64, 0}, {0, 64}});
		else
			SendVertices({{0, 0}, {64, 64}});
		// The qualified name calls GSRendererHW's own version, even where the class of `gs`
		// overrides it.
		FlushWith([&] { EXPECT_EQ(gs->GSRendererHW::IsCoverageAlphaSupported(), c.want); });
	}
}
} // namespace depth_step_tests
