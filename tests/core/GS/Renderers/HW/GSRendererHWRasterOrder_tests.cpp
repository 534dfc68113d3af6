// Raster-ordered access: when a draw that needs full barriers reads and writes its target in the
// shader instead, and the read-write target it then gets.

#include "HWEmulationStepTest.h"

namespace raster_order_tests
{
using Config = GSHWDrawConfig;

// Cases differ in what they pass to Run: the setting, an optional change to the draw before the
// decision, and the checks made after it.
class GSRendererHWRasterOrderTest : public HWEmulationStepTest
{
protected:
	// Two overlapping blended triangles, blended in the shader after full barriers, then the
	// raster-order decision; `prepare` runs between blending and the decision.
	void Run(bool rov_setting, const std::function<void(GSTextureCache::Target*)>& prepare,
		const std::function<void(GSTextureCache::Target*)>& check)
	{
		GSDevice::FeatureSupport f = HWStepFeatures::Lavapipe();
		f.rov = true;
		SetFeatures(f);
		options.HWROV = rov_setting;
		options.accurate_blending_unit = 5;
		Fresh();
		SetBuffers();
		// AlphaReg(0, 1, 0, 1) picks source colour, target colour, source alpha, target colour,
		// which is the (Cs - Cd) * As + Cd checked later.
		WriteRegs({{GIF_A_D_REG_ALPHA_1, AlphaReg(0, 1, 0, 1)}, {GIF_A_D_REG_COLCLAMP, 1},
			{GIF_A_D_REG_PRIM, PrimReg(GS_TRIANGLELIST, false, false, true)}});
		// The second triangle is the first moved by 4 pixels both ways, so the two share the area
		// from (4, 4) to the line x + y = 32.
		SendVertices({{0, 0, 0, Rgba(200, 100, 50, 0x10)}, {32, 0, 0, Rgba(20, 10, 5, 0x80)}, {0, 32, 0},
			{4, 4, 0}, {36, 4, 0}, {4, 36, 0}});
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 64, 64);
		FlushWith([&] {
			GSHWDrawConfig& config = gs->m_draw_config;
			config = GSHWDrawConfig{};
			config.rt = rt->m_texture;
			config.colormask.wrgba = 15;
			config.ps.no_color1 = 1;
			// Overlap and the alpha range are set by hand, so the blending step does not depend on
			// what the trace would find for these vertices.
			gs->m_prim_overlap = PRIM_OVERLAP_YES;
			gs->m_vt.m_alpha = GSVertexTrace::AlphaRange{0, 255, 0, 255, true};
			GSRendererHW::DestinationAlphaPlan plan;
			bool new_scale = false;
			gs->EmulateBlending(0, 255, plan, rt, false, new_scale);
			// The decision is only worth testing from this state: barriers asked for and blending
			// left to the shader. A failed assertion leaves just the lambda, so `check` is skipped
			// but the options below are still put back.
			ASSERT_TRUE(config.require_full_barrier);
			ASSERT_FALSE(config.blend.enable);
			// An empty std::function throws when called, and one case passes nullptr.
			if (prepare)
				prepare(rt);
			gs->DecideRasterOrderedAccess(rt, nullptr);
			check(rt);
		});
		// Run can be called several times in one test, so the options it changed do not carry over
		// into the next call.
		options.HWROV = false;
		options.accurate_blending_unit = 1;
	}
};

TEST_F(GSRendererHWRasterOrderTest, OverlappingShaderBlendUsesTheModeInsteadOfBarriers)
{
	Run(true, nullptr, [&](GSTextureCache::Target* rt) {
		GSHWDrawConfig& config = gs->m_draw_config;
		EXPECT_EQ(config.ps.rov_color, 1u);
		EXPECT_FALSE(config.require_full_barrier);
		EXPECT_FALSE(config.require_one_barrier);
		EXPECT_FALSE(config.blend.enable);
		// The GS equation (Cs - Cd) * As + Cd, in the shader.
		EXPECT_EQ(config.ps.blend_a, Config::PS_BLEND_CS);
		EXPECT_EQ(config.ps.blend_b, Config::PS_BLEND_CD);
		EXPECT_EQ(config.ps.blend_c, Config::PS_BLEND_AS);
		EXPECT_EQ(config.ps.blend_d, Config::PS_BLEND_CD);
		EXPECT_EQ(config.ps.no_color1, 1u);

		// The read-write texture may take the place of the old one, so the target and the draw
		// config must end up pointing at the same texture.
		gs->PrepareRasterOrderTargets(rt, nullptr);
		ASSERT_NE(config.rt, nullptr);
		EXPECT_TRUE(config.rt->HasType(GSTexture::Type::RWTexture));
		EXPECT_EQ(rt->m_texture, config.rt);
	});
}

TEST_F(GSRendererHWRasterOrderTest, NothingChangesWhereTheModeIsNotAllowed)
{
	struct Case
	{
		const char* name;
		bool setting;
		bool samples_own_target;
	};
	const Case cases[] = {
		{"setting off", false, false},
		{"draw samples its own target through the texture unit", true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Run(c.setting,
			[&](GSTextureCache::Target* rt) {
				// Binding the target's texture as the draw's input makes the draw read its own
				// output by a second route, besides the blend.
				if (c.samples_own_target)
					gs->m_draw_config.tex = rt->m_texture;
			},
			[&](GSTextureCache::Target*) {
				const GSHWDrawConfig& config = gs->m_draw_config;
				// The barrier that blending asked for must survive: with both rov fields at 0 it
				// is still what orders the overlapping triangles.
				EXPECT_EQ(config.ps.rov_color, 0u);
				EXPECT_EQ(config.ps.rov_depth, 0u);
				EXPECT_TRUE(config.require_full_barrier);
			});
	}
}
} // namespace raster_order_tests
