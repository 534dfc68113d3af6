// The alpha test on the device: the compare codes the shader gets, the choice between no test, a
// discard, the fail rule in the shader and two passes for each set of writes and capabilities, and
// the second pass built from that choice.

#include "HWEmulationStepTest.h"

#include <cmath>

namespace alpha_test_tests
{
using Config = GSHWDrawConfig;
using Plan = GSRendererHW::DestinationAlphaPlan;

constexpr float kEps = 0x1p-15f;

TEST(GSRendererHWAlphaCompare, MapsEachTestOntoTheShadersInclusiveCompares)
{
	struct Case
	{
		uint32_t atst;
		bool invert;
		uint32_t code;
		float reference; // NaN: left as it was
	};
	const float keep = std::nanf("");
	const Case cases[] = {
		{ATST_NEVER, false, Config::PS_ATST_NONE, keep},
		{ATST_ALWAYS, false, Config::PS_ATST_NONE, keep},
		{ATST_LESS, false, Config::PS_ATST_LEQUAL, 128.0f - kEps},
		{ATST_LEQUAL, false, Config::PS_ATST_LEQUAL, 128.0f - kEps + 1.0f},
		{ATST_EQUAL, false, Config::PS_ATST_EQUAL, 128.0f},
		{ATST_GEQUAL, false, Config::PS_ATST_GEQUAL, 128.0f - kEps},
		{ATST_GREATER, false, Config::PS_ATST_GEQUAL, 128.0f - kEps + 1.0f},
		{ATST_NOTEQUAL, false, Config::PS_ATST_NOTEQUAL, 128.0f},
		// Inverted: the failing side of each test.
		{ATST_NEVER, true, Config::PS_ATST_NONE, keep},
		{ATST_ALWAYS, true, Config::PS_ATST_NONE, keep},
		{ATST_LESS, true, Config::PS_ATST_GEQUAL, 128.0f - kEps},
		{ATST_LEQUAL, true, Config::PS_ATST_GEQUAL, 128.0f - kEps + 1.0f},
		{ATST_EQUAL, true, Config::PS_ATST_NOTEQUAL, 128.0f},
		{ATST_GEQUAL, true, Config::PS_ATST_LEQUAL, 128.0f - kEps},
		{ATST_GREATER, true, Config::PS_ATST_LEQUAL, 128.0f - kEps + 1.0f},
		{ATST_NOTEQUAL, true, Config::PS_ATST_EQUAL, 128.0f},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "ATST " << c.atst << (c.invert ? " inverted" : ""));
		uint32_t code = 99;
		float reference = -7.0f;
		GSRendererHW::GetAlphaTestCompare(c.atst, 0x80, c.invert, code, reference);
		EXPECT_EQ(code, c.code);
		if (std::isnan(c.reference))
			EXPECT_EQ(reference, -7.0f);
		else
			EXPECT_FLOAT_EQ(reference, c.reference);
	}

	// Alpha 128 passes GREATER 127 and fails GREATER 128, through the shader's GEQUAL compare.
	uint32_t code = 0;
	float ref = 0.0f;
	GSRendererHW::GetAlphaTestCompare(ATST_GREATER, 127, false, code, ref);
	EXPECT_GE(128.0f, ref);
	GSRendererHW::GetAlphaTestCompare(ATST_GREATER, 128, false, code, ref);
	EXPECT_LT(128.0f, ref);
	GSRendererHW::GetAlphaTestCompare(ATST_LESS, 128, false, code, ref);
	EXPECT_LT(127.0f, ref);
	EXPECT_GT(128.0f, ref);
}

class GSRendererHWAlphaTestStep : public HWEmulationStepTest
{
protected:
	struct Draw
	{
		uint32_t atst = ATST_GEQUAL;
		uint32_t aref = 0x40;
		uint32_t afail = AFAIL_KEEP;
		bool ate = true;
		bool zte = true;
		uint32_t ztst = ZTST_ALWAYS;
		bool zmsk = false;
		uint32_t fpsm = PSMCT32;
		uint8_t colormask = 15;
		bool varying_z = false;
		GSPrimOverlap overlap = PRIM_OVERLAP_NO;
		bool one_barrier = false;
		bool full_barrier = false;
		uint32_t ps_ztst = 0; // the shader already tests depth
	};

	// Queues two triangles of the draw and runs `step` inside its flush after the depth selector
	// and the colour mask are set as the earlier steps leave them.
	void Run(const Draw& d, const std::function<void()>& step)
	{
		Fresh();
		SetBuffers(0, PSMZ32, d.zmsk, d.fpsm);
		WriteRegs({{GIF_A_D_REG_TEST_1, TestReg(d.ate, d.atst, d.aref, d.afail, d.zte, d.ztst)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_TRIANGLELIST)}});
		const uint32_t z2 = d.varying_z ? 500u : 100u;
		SendVertices({{0, 0, 100, Rgba(9, 9, 9, 0x20)}, {16, 0, 100, Rgba(9, 9, 9, 0x80)}, {0, 16, z2, Rgba(9, 9, 9, 0x60)},
			{16, 0, 100}, {16, 16, 100}, {0, 16, z2}});
		GSTextureCache::Target* ds = MakeTarget(PSMZ32, 0x100, 10, 64, 64);
		FlushWith([&] {
			GSHWDrawConfig& config = gs->m_draw_config;
			config = GSHWDrawConfig{};
			gs->EmulateDepthTest(ds);
			config.colormask.wrgba = d.colormask;
			config.ps.ztst = d.ps_ztst;
			config.require_one_barrier = d.one_barrier;
			config.require_full_barrier = d.full_barrier;
			gs->m_prim_overlap = d.overlap;
			step();
		});
	}
};

TEST_F(GSRendererHWAlphaTestStep, ChoosesNoTestADiscardTheShaderOrTwoPasses)
{
	struct Case
	{
		const char* name;
		Draw draw;
		GSDevice::FeatureSupport features;
		uint32_t want_path;
		uint32_t want_atst, want_afail; // the working TEST afterwards
		bool want_ate;
		uint32_t want_ps_afail;
		bool want_one, want_full;
	};
	const GSDevice::FeatureSupport lp = HWStepFeatures::Lavapipe();
	const GSDevice::FeatureSupport nobar = HWStepFeatures::LavapipeWithoutBarriers();
	// Barriers and framebuffer fetch, but a shader reads depth from a copy taken before the draw.
	GSDevice::FeatureSupport nofeedback = HWStepFeatures::LavapipeWithFetch();
	nofeedback.depth_feedback = false;
	auto draw = [](auto&& edit) {
		Draw d;
		edit(d);
		return d;
	};
	const Case cases[] = {
		{"test off", draw([](Draw& d) { d.ate = false; }), lp, 0, ATST_GEQUAL, AFAIL_KEEP, false, 0, false, false},
		{"ALWAYS drops the test", draw([](Draw& d) { d.atst = ATST_ALWAYS; }), lp, 0, ATST_ALWAYS, AFAIL_KEEP, false, 0,
			false, false},
		{"nothing written, KEEP: never passes", draw([](Draw& d) {
			d.colormask = 0;
			d.zmsk = true;
		}),
			lp, 6, ATST_NEVER, AFAIL_KEEP, true, 0, false, false},
		{"KEEP is a discard", draw([](Draw&) {}), lp, 1, ATST_GEQUAL, AFAIL_KEEP, true, 0, false, false},
		{"FB_ONLY without depth writes everything", draw([](Draw& d) {
			d.afail = AFAIL_FB_ONLY;
			d.zmsk = true;
		}),
			lp, 0, ATST_ALWAYS, AFAIL_FB_ONLY, false, 0, false, false},
		{"FB_ONLY with depth: frame pass then depth pass", draw([](Draw& d) { d.afail = AFAIL_FB_ONLY; }), lp, 3,
			ATST_GEQUAL, AFAIL_FB_ONLY, true, 0, false, false},
		{"RGB_ONLY on a 16-bit frame is FB_ONLY", draw([](Draw& d) {
			d.afail = AFAIL_RGB_ONLY;
			d.fpsm = PSMCT16;
		}),
			lp, 3, ATST_GEQUAL, AFAIL_FB_ONLY, true, 0, false, false},
		{"RGB_ONLY without alpha written is FB_ONLY", draw([](Draw& d) {
			d.afail = AFAIL_RGB_ONLY;
			d.colormask = 7;
		}),
			lp, 3, ATST_GEQUAL, AFAIL_FB_ONLY, true, 0, false, false},
		{"RGB_ONLY on 32 bits: alpha gated by the second output", draw([](Draw& d) { d.afail = AFAIL_RGB_ONLY; }),
			lp, 4, ATST_GEQUAL, AFAIL_RGB_ONLY, true, Config::PS_AFAIL_RGB_ONLY_DSB, false, false},
		{"ZB_ONLY: two passes", draw([](Draw& d) { d.afail = AFAIL_ZB_ONLY; }), lp, 5, ATST_GEQUAL, AFAIL_ZB_ONLY,
			true, 0, false, false},
		{"ZB_ONLY without colour: depth for all", draw([](Draw& d) {
			d.afail = AFAIL_ZB_ONLY;
			d.colormask = 0;
		}),
			lp, 0, ATST_ALWAYS, AFAIL_ZB_ONLY, false, 0, false, false},
		// Order-dependent depth on a device reading the target after barriers: one pass in the
		// shader, which then does the depth test itself.
		{"FB_ONLY, shader depth, full barrier", draw([](Draw& d) {
			d.afail = AFAIL_FB_ONLY;
			d.ztst = ZTST_GEQUAL;
			d.varying_z = true;
			d.overlap = PRIM_OVERLAP_YES;
			d.full_barrier = true;
			d.ps_ztst = Config::PS_ZTST_GEQUAL;
		}),
			lp, 2, ATST_GEQUAL, AFAIL_FB_ONLY, true, Config::PS_AFAIL_FB_ONLY, false, true},
		{"the same without barriers: two passes", draw([](Draw& d) {
			d.afail = AFAIL_FB_ONLY;
			d.ztst = ZTST_GEQUAL;
			d.varying_z = true;
			d.overlap = PRIM_OVERLAP_YES;
			d.full_barrier = true;
			d.ps_ztst = Config::PS_ZTST_GEQUAL;
		}),
			nobar, 5, ATST_GEQUAL, AFAIL_FB_ONLY, true, 0, false, true},
		// Without depth feedback the shader would test against the depth before the draw, so a
		// later primitive would not see an earlier one's depth.
		{"the same without depth feedback: two passes", draw([](Draw& d) {
			d.afail = AFAIL_FB_ONLY;
			d.ztst = ZTST_GEQUAL;
			d.varying_z = true;
			d.overlap = PRIM_OVERLAP_YES;
			d.full_barrier = true;
			d.ps_ztst = Config::PS_ZTST_GEQUAL;
		}),
			nofeedback, 5, ATST_GEQUAL, AFAIL_FB_ONLY, true, 0, false, true},
		{"RGB_ONLY, GREATER, overlapping, no depth feedback: two passes", draw([](Draw& d) {
			d.afail = AFAIL_RGB_ONLY;
			d.ztst = ZTST_GREATER;
			d.overlap = PRIM_OVERLAP_YES;
			d.full_barrier = true;
			d.ps_ztst = Config::PS_ZTST_GREATER;
		}),
			nofeedback, 5, ATST_GEQUAL, AFAIL_RGB_ONLY, true, 0, false, true},
		{"the same with depth feedback: one pass", draw([](Draw& d) {
			d.afail = AFAIL_RGB_ONLY;
			d.ztst = ZTST_GREATER;
			d.overlap = PRIM_OVERLAP_YES;
			d.full_barrier = true;
			d.ps_ztst = Config::PS_ZTST_GREATER;
		}),
			lp, 2, ATST_GEQUAL, AFAIL_RGB_ONLY, true, Config::PS_AFAIL_RGB_ONLY_SW_Z, false, true},
		{"no overlap, no depth feedback: one pass", draw([](Draw& d) {
			d.afail = AFAIL_FB_ONLY;
			d.ztst = ZTST_GEQUAL;
			d.varying_z = true;
			d.full_barrier = true;
			d.ps_ztst = Config::PS_ZTST_GEQUAL;
		}),
			nofeedback, 2, ATST_GEQUAL, AFAIL_FB_ONLY, true, Config::PS_AFAIL_FB_ONLY, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		SetFeatures(c.features);
		Run(c.draw, [&] {
			Plan plan;
			gs->EmulateAlphaTest(plan);
			const GSHWDrawConfig& config = gs->m_draw_config;
			EXPECT_EQ(config.alpha_test_path, c.want_path);
			const GIFRegTEST& TEST = gs->m_working_regs.TEST;
			if (c.draw.ate)
			{
				EXPECT_EQ(TEST.ATST, c.want_atst);
				EXPECT_EQ(TEST.AFAIL, c.want_afail);
			}
			EXPECT_EQ(TEST.ATE != 0, c.want_ate);
			EXPECT_EQ(config.ps.afail, c.want_ps_afail);
			EXPECT_EQ(config.require_one_barrier, c.want_one);
			EXPECT_EQ(config.require_full_barrier, c.want_full);
			if (c.want_path == 1 || c.want_path == 2 || c.want_path == 4 || c.want_path == 5)
			{
				EXPECT_EQ(config.ps.atst, Config::PS_ATST_GEQUAL);
				EXPECT_FLOAT_EQ(config.cb_ps.FogColor_AREF[3], 64.0f - kEps);
			}
			else
			{
				EXPECT_EQ(config.ps.atst, Config::PS_ATST_NONE);
			}
			if (c.want_path == 2 && c.want_ps_afail == Config::PS_AFAIL_FB_ONLY)
			{
				EXPECT_EQ(config.depth.ztst, ZTST_ALWAYS); // the shader tests depth
			}
		});
	}
}

TEST_F(GSRendererHWAlphaTestStep, RgbOnlyPassMovesDestinationAlphaToPrimitiveIds)
{
	Draw d;
	d.afail = AFAIL_RGB_ONLY;
	Run(d, [&] {
		Plan plan;
		plan.DATE = true;
		plan.DATE_ONE = true;
		gs->m_draw_config.ps.no_color1 = 1;
		gs->EmulateAlphaTest(plan);
		EXPECT_EQ(gs->m_draw_config.alpha_test_path, 4u);
		EXPECT_EQ(gs->m_draw_config.ps.no_color1, 0u);
		EXPECT_TRUE(plan.DATE_PRIMID);
		EXPECT_FALSE(plan.DATE_ONE);
	});
}

TEST_F(GSRendererHWAlphaTestStep, SecondPassWritesWhatAFailingPixelMayWrite)
{
	struct Case
	{
		const char* name;
		Draw draw;
		uint32_t path;
		uint8_t first_mask;
		bool first_zwe;
		bool second_enabled;
		uint8_t second_mask;
		bool second_zwe;
		uint32_t second_atst;
		float second_ref;
	};
	auto draw = [](auto&& edit) {
		Draw d;
		edit(d);
		return d;
	};
	const Case cases[] = {
		// Frame for every pixel first, then depth where the test passes.
		{"FB_ONLY with depth", draw([](Draw& d) { d.afail = AFAIL_FB_ONLY; }), 3, 15, false, true, 0, true,
			Config::PS_ATST_GEQUAL, 64.0f - kEps},
		// Colour and depth where it passes, then depth alone where it fails.
		{"ZB_ONLY", draw([](Draw& d) { d.afail = AFAIL_ZB_ONLY; }), 5, 15, true, true, 0, true, Config::PS_ATST_LEQUAL,
			64.0f - kEps},
		{"RGB_ONLY, alpha gated", draw([](Draw& d) { d.afail = AFAIL_RGB_ONLY; }), 4, 15, false, true, 0, true,
			Config::PS_ATST_GEQUAL, 64.0f - kEps},
		// Order-dependent depth: test and discard first, then the frame alone where it fails.
		{"FB_ONLY without barriers, order-dependent", draw([](Draw& d) {
			d.afail = AFAIL_FB_ONLY;
			d.ztst = ZTST_GEQUAL;
			d.varying_z = true;
			d.overlap = PRIM_OVERLAP_YES;
		}),
			5, 15, true, true, 15, false, Config::PS_ATST_LEQUAL, 64.0f - kEps},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		SetFeatures(HWStepFeatures::LavapipeWithoutBarriers());
		Run(c.draw, [&] {
			Plan plan;
			gs->EmulateAlphaTest(plan);
			const GSHWDrawConfig& config = gs->m_draw_config;
			ASSERT_EQ(config.alpha_test_path, c.path);
			gs->EmulateAlphaTestSecondPass();
			EXPECT_EQ(config.colormask.wrgba, c.first_mask);
			EXPECT_EQ(config.depth.zwe != 0, c.first_zwe);
			const GSHWDrawConfig::AlphaPass& second = config.alpha_second_pass;
			EXPECT_EQ(second.enable, c.second_enabled);
			EXPECT_EQ(second.colormask.wrgba, c.second_mask);
			EXPECT_EQ(second.dss.zwe != 0, c.second_zwe);
			EXPECT_EQ(second.ps.atst, c.second_atst);
			EXPECT_FLOAT_EQ(second.ps_aref, c.second_ref);
			EXPECT_EQ(second.ps.afail, Config::PS_AFAIL_KEEP);
			if (!c.second_mask)
			{
				EXPECT_EQ(second.ps.no_color, 1u);
				EXPECT_EQ(second.ps.no_color1, 1u);
			}
			if (c.path == 4)
			{
				// The alpha of the colour pass follows the test through the second output; its
				// colour is written unchanged, whatever blend constant the device holds from an
				// earlier draw (a factor on the constant needs the constant set to 0).
				EXPECT_TRUE(config.blend.enable);
				const bool reads_constant = config.blend.src_factor == Config::CONST_COLOR ||
											config.blend.src_factor == Config::INV_CONST_COLOR;
				EXPECT_TRUE(config.blend.src_factor == Config::CONST_ONE ||
							(config.blend.src_factor == Config::INV_CONST_COLOR && config.blend.constant_enable &&
								config.blend.constant == 0))
					<< "colour factor " << static_cast<int>(config.blend.src_factor) << ", constant "
					<< (config.blend.constant_enable ? "set" : "not set");
				EXPECT_TRUE(!reads_constant || config.blend.constant_enable);
				EXPECT_EQ(config.blend.dst_factor, Config::CONST_ZERO);
				EXPECT_EQ(config.blend.src_factor_alpha, Config::SRC1_ALPHA);
				EXPECT_EQ(config.blend.dst_factor_alpha, Config::INV_SRC1_ALPHA);
			}
		});
	}
}

TEST_F(GSRendererHWAlphaTestStep, APassThatWritesNothingIsReplacedOrTheDrawSkipped)
{
	// Nothing written at all: the test never passes and no pass is left to send.
	Draw d;
	d.colormask = 0;
	d.zmsk = true;
	Run(d, [&] {
		Plan plan;
		gs->EmulateAlphaTest(plan);
		ASSERT_EQ(gs->m_draw_config.alpha_test_path, 6u);
		gs->EmulateAlphaTestSecondPass();
		EXPECT_EQ(gs->m_draw_config.alpha_test_path, 7u);
		EXPECT_FALSE(gs->m_draw_config.alpha_second_pass.enable);
	});

	// A frame pass and a depth pass, of which the frame pass lost all its channels to a later step
	// (a blend that keeps the colour, alpha masked): the depth pass takes its place.
	Draw f;
	f.afail = AFAIL_FB_ONLY;
	Run(f, [&] {
		Plan plan;
		gs->EmulateAlphaTest(plan);
		ASSERT_EQ(gs->m_draw_config.alpha_test_path, 3u);
		GSHWDrawConfig& config = gs->m_draw_config;
		config.colormask.wrgba = 0;
		gs->EmulateAlphaTestSecondPass();
		EXPECT_FALSE(config.alpha_second_pass.enable);
		EXPECT_EQ(config.alpha_test_path, 3u);
		EXPECT_EQ(config.depth.zwe, 1u);
		EXPECT_EQ(config.colormask.wrgba, 0u);
		EXPECT_EQ(config.ps.atst, Config::PS_ATST_GEQUAL);
		EXPECT_FLOAT_EQ(config.cb_ps.FogColor_AREF[3], 64.0f - kEps);
	});
}
} // namespace alpha_test_tests
