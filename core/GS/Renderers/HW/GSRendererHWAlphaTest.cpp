// The hardware renderer: the GS alpha test. A GPU discard drops the whole pixel, so a test whose
// failing pixels still write part of the pixel is done in the shader (one pass, with barriers where
// the outcome depends on earlier primitives) or in two passes over the same geometry, the second
// with the inverted test writing only what a failing pixel may write.

#include "common/Assertions.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <cstdint>

namespace
{
// The shader tests depth itself: a depth comparison it cannot leave to the depth unit, or a fail
// rule or coverage mode that writes depth per pixel.
bool ShaderTestsDepth(const GSHWDrawConfig::PSSelector& ps)
{
	return ps.ztst == GSHWDrawConfig::PS_ZTST_GEQUAL || ps.ztst == GSHWDrawConfig::PS_ZTST_GREATER ||
		   ps.afail == GSHWDrawConfig::PS_AFAIL_FB_ONLY || ps.afail == GSHWDrawConfig::PS_AFAIL_RGB_ONLY_SW_Z ||
		   ps.aa1 == GSHWDrawConfig::PS_AA1_TRIANGLE_SW_Z;
}

// The pass leaves depth unwritten: the depth-dependent forms of its selector fall back.
void DropDepthWriteForms(GSHWDrawConfig::PSSelector& ps)
{
	if (ps.afail == GSHWDrawConfig::PS_AFAIL_RGB_ONLY_SW_Z)
		ps.afail = GSHWDrawConfig::PS_AFAIL_RGB_ONLY;
	if (ps.aa1 == GSHWDrawConfig::PS_AA1_TRIANGLE_SW_Z)
		ps.aa1 = GSHWDrawConfig::PS_AA1_TRIANGLE;
	if (ps.rov_depth == GSHWDrawConfig::PS_ROV_READ_WRITE)
		ps.rov_depth = GSHWDrawConfig::PS_ROV_READ_ONLY;
}
} // namespace

void GSRendererHW::GetAlphaTestCompare(uint32_t atst, uint32_t aref, bool invert, uint32_t& code, float& reference)
{
	static constexpr uint32_t inverted[8] = {ATST_ALWAYS, ATST_NEVER, ATST_GEQUAL, ATST_GREATER, ATST_NOTEQUAL,
		ATST_LESS, ATST_LEQUAL, ATST_EQUAL};
	// Alpha arrives in the shader as a float of the 8-bit value: the strict comparisons become
	// inclusive ones against a reference just below the next step.
	constexpr float eps = 0x1p-15f;

	if (invert)
		atst = inverted[atst & 7];

	const float ref = static_cast<float>(aref);
	switch (atst & 7)
	{
		case ATST_LESS:
			code = GSHWDrawConfig::PS_ATST_LEQUAL;
			reference = ref - eps;
			break;
		case ATST_LEQUAL:
			code = GSHWDrawConfig::PS_ATST_LEQUAL;
			reference = ref - eps + 1.0f;
			break;
		case ATST_EQUAL:
			code = GSHWDrawConfig::PS_ATST_EQUAL;
			reference = ref;
			break;
		case ATST_GEQUAL:
			code = GSHWDrawConfig::PS_ATST_GEQUAL;
			reference = ref - eps;
			break;
		case ATST_GREATER:
			code = GSHWDrawConfig::PS_ATST_GEQUAL;
			reference = ref - eps + 1.0f;
			break;
		case ATST_NOTEQUAL:
			code = GSHWDrawConfig::PS_ATST_NOTEQUAL;
			reference = ref;
			break;
		default:
			code = GSHWDrawConfig::PS_ATST_NONE;
			break;
	}
}

void GSRendererHW::EmulateAlphaTest(DestinationAlphaPlan& plan)
{
	GSHWDrawConfig& config = m_draw_config;
	GIFRegTEST& TEST = m_working_regs.TEST;
	if (!TEST.ATE)
	{
		config.alpha_test_path = 0;
		return;
	}

	const GSDevice::FeatureSupport& features = g_render_device->Features();
	const bool barrier_capable = features.texture_barrier || features.framebuffer_copy;
	const bool no_overlap = m_prim_overlap == PRIM_OVERLAP_NO;
	const bool depth_written = IsDepthWritten();
	const bool written = config.colormask.wrgba != 0;
	const bool alpha_written = (config.colormask.wrgba & 8) != 0;
	const bool rgb_written = (config.colormask.wrgba & 7) != 0;

	// RGB_ONLY keeps alpha only where the frame stores 32 bits and alpha is written at all.
	uint32_t afail = TEST.AFAIL;
	if (afail == AFAIL_RGB_ONLY && ((m_working_regs.FRAME.PSM & 0xF) != 0 || !alpha_written))
		afail = AFAIL_FB_ONLY;

	const uint32_t atst = TEST.ATST;
	uint32_t test;
	uint32_t fail;
	if (!depth_written && afail == AFAIL_FB_ONLY)
	{
		// Every pixel writes what it writes anyway: the test changes nothing.
		test = ATST_ALWAYS;
		fail = written ? AFAIL_FB_ONLY : AFAIL_KEEP;
	}
	else if (afail == AFAIL_ZB_ONLY)
	{
		test = written ? atst : ATST_ALWAYS;
		fail = depth_written ? AFAIL_ZB_ONLY : AFAIL_KEEP;
	}
	else if (afail == AFAIL_RGB_ONLY)
	{
		if (depth_written)
			test = atst;
		else if (!alpha_written)
			test = ATST_ALWAYS;
		else
			test = written ? atst : ATST_NEVER;
		fail = rgb_written ? AFAIL_RGB_ONLY : AFAIL_KEEP;
	}
	else
	{
		test = (depth_written || written) ? atst : ATST_NEVER;
		fail = (afail == AFAIL_FB_ONLY && !written) ? AFAIL_KEEP : afail;
	}
	TEST.ATST = test;
	TEST.AFAIL = fail;

	if (test == ATST_NEVER)
	{
		config.alpha_test_path = 6;
		return;
	}
	if (test == ATST_ALWAYS)
	{
		TEST.ATE = 0;
		config.alpha_test_path = 0;
		return;
	}

	uint32_t code = 0;
	if (fail == AFAIL_KEEP)
	{
		GetAlphaTestCompare(test, TEST.AREF, false, code, config.cb_ps.FogColor_AREF[3]);
		config.ps.atst = code;
		config.alpha_test_path = 1;
		return;
	}

	// Whether a pixel's outcome depends on the primitives of the draw drawn before it.
	bool depth_order_free;
	if (TEST.ZTST == ZTST_GEQUAL)
		depth_order_free = !(depth_written && (m_vt.m_eq & GSVertexTrace::EQ_Z) == 0);
	else
		depth_order_free = !depth_written || TEST.ZTST == ZTST_ALWAYS;
	if (!depth_order_free)
		depth_order_free = no_overlap;
	const bool alpha_order_free = !(alpha_written && m_context->ALPHA.C == 1) || no_overlap;

	const bool fb_pass = fail == AFAIL_FB_ONLY && depth_order_free;
	const bool rgb_pass = fail == AFAIL_RGB_ONLY && depth_order_free && alpha_order_free;
	const bool zb_pass = fail == AFAIL_ZB_ONLY && depth_order_free;
	const bool cheap = fail == AFAIL_RGB_ONLY ? rgb_pass : zb_pass;
	const bool depth_needed = fail == AFAIL_RGB_ONLY ? depth_written : (depth_written && fail == AFAIL_FB_ONLY);

	bool barrier_ok = false;
	if ((config.require_one_barrier && (fb_pass || rgb_pass || zb_pass)) || config.require_full_barrier)
		barrier_ok = barrier_capable && (!depth_needed || ShaderTestsDepth(config.ps));
	if (features.framebuffer_fetch && !depth_needed)
		barrier_ok = true;

	// In one pass the shader tests depth itself; without depth feedback it reads a copy taken before
	// the draw, which misses the depth the draw's earlier primitives write.
	const bool stale_depth = depth_needed && !depth_order_free && !features.depth_feedback;
	const bool second_pass = (depth_needed && !barrier_capable) || (!barrier_ok && !GetOptions().HWAccurateAlphaTest) ||
							 (!barrier_ok && (fb_pass || cheap)) || stale_depth;

	if (!second_pass)
	{
		config.alpha_test_path = 2;
		GetAlphaTestCompare(test, TEST.AREF, false, code, config.cb_ps.FogColor_AREF[3]);
		config.ps.atst = code;
		config.ps.afail = fail;
		if ((depth_needed || fail == AFAIL_ZB_ONLY || fail == AFAIL_RGB_ONLY) && barrier_capable)
		{
			if (fb_pass || cheap)
				config.require_one_barrier = true;
			else
				config.require_full_barrier = true;
		}
		if (fail == AFAIL_RGB_ONLY && depth_needed)
			config.ps.afail = GSHWDrawConfig::PS_AFAIL_RGB_ONLY_SW_Z;
		if (ShaderTestsDepth(config.ps))
		{
			if (barrier_capable)
			{
				if (no_overlap)
					config.require_one_barrier = true;
				else
					config.require_full_barrier = true;
			}
			if (TEST.ZTE && (TEST.ZTST == ZTST_GEQUAL || TEST.ZTST == ZTST_GREATER))
			{
				config.ps.ztst = TEST.ZTST;
				config.depth.ztst = ZTST_ALWAYS;
			}
		}
		return;
	}

	if (fb_pass)
	{
		config.alpha_test_path = 3;
		return;
	}

	GetAlphaTestCompare(test, TEST.AREF, false, code, config.cb_ps.FogColor_AREF[3]);
	config.ps.atst = code;
	if (rgb_pass)
	{
		// One colour pass; the shader's second output carries the test to the alpha write.
		config.ps.afail = GSHWDrawConfig::PS_AFAIL_RGB_ONLY_DSB;
		config.ps.no_color1 = 0;
		config.alpha_test_path = 4;
		if (plan.DATE && features.primitive_id && !plan.DATE_BARRIER)
		{
			plan.DATE_PRIMID = true;
			plan.DATE_ONE = false;
		}
	}
	else
	{
		config.alpha_test_path = 5;
	}
}

void GSRendererHW::EmulateAlphaTestSecondPass()
{
	GSHWDrawConfig& config = m_draw_config;
	const uint32_t path = config.alpha_test_path;
	if (path < 3 || path > 6)
		return;

	using Config = GSHWDrawConfig;
	const GIFRegTEST& TEST = m_working_regs.TEST;
	Config::AlphaPass& second = config.alpha_second_pass;
	second.ps = config.ps;
	second.colormask = config.colormask;
	second.dss = config.depth;

	uint32_t code = 0;
	if (path == 5 || path == 6)
	{
		switch (TEST.AFAIL)
		{
			case AFAIL_FB_ONLY:
				second.dss.zwe = 0;
				break;
			case AFAIL_ZB_ONLY:
				second.colormask.wrgba = 0;
				break;
			case AFAIL_RGB_ONLY:
				second.dss.zwe = 0;
				second.colormask.wrgba &= 7;
				break;
			default:
				break;
		}
		if (second.dss.zwe || second.colormask.wrgba)
		{
			GetAlphaTestCompare(TEST.ATST, TEST.AREF, true, code, second.ps_aref);
			second.ps.atst = code;
			second.ps.afail = Config::PS_AFAIL_KEEP;
			second.enable = true;
		}
	}
	else
	{
		// The first pass writes colour for every pixel, the second depth for the passing ones.
		const bool first_wrote_depth = config.depth.zwe != 0;
		config.depth.zwe = 0;
		second.colormask.wrgba = 0;
		if (first_wrote_depth)
		{
			GetAlphaTestCompare(TEST.ATST, TEST.AREF, false, code, second.ps_aref);
			second.ps.atst = code;
			second.ps.afail = Config::PS_AFAIL_KEEP;
			second.enable = true;
		}
		if (path == 4)
		{
			// The alpha write follows the test through the shader's second output. The colour
			// passes as it is: a factor of one, not one minus the blend constant, which this
			// state does not set and an earlier draw's blend leaves at its own value.
			if (!config.blend.enable)
			{
				config.blend = {};
				config.blend.enable = true;
				config.blend.op = Config::OP_ADD;
				config.blend.src_factor = Config::CONST_ONE;
				config.blend.dst_factor = Config::CONST_ZERO;
				config.blend.src_factor_alpha = Config::SRC1_ALPHA;
				config.blend.dst_factor_alpha = Config::INV_SRC1_ALPHA;
			}
			else if (config.blend_multi_pass.enable)
			{
				config.blend_multi_pass.blend.src_factor_alpha = Config::SRC1_ALPHA;
				config.blend_multi_pass.blend.dst_factor_alpha = Config::INV_SRC1_ALPHA;
			}
			else
			{
				config.blend.src_factor_alpha = Config::SRC1_ALPHA;
				config.blend.dst_factor_alpha = Config::INV_SRC1_ALPHA;
			}
		}
	}

	if (second.enable && !second.dss.zwe && !second.colormask.wrgba)
		GSR_FAIL("Alpha second pass has no color/depth write.");

	if (!config.depth.zwe)
		DropDepthWriteForms(config.ps);
	if (!second.dss.zwe)
		DropDepthWriteForms(second.ps);
	if (!second.colormask.wrgba)
	{
		second.ps.fbmask = 0;
		second.ps.blend_a = second.ps.blend_b = second.ps.blend_c = second.ps.blend_d = 0;
		second.ps.tex_is_fb = 0;
		second.ps.no_color = 1;
		second.ps.no_color1 = 1;
	}

	if (config.ReadsColorTarget(second.ps) || config.ReadsDepthTarget(second.ps) ||
		config.tex_hazard != Config::TexHazard::NONE)
	{
		second.require_one_barrier = config.require_one_barrier;
		second.require_full_barrier = config.require_full_barrier;
	}

	if (!config.colormask.wrgba && !config.depth.zwe)
	{
		// The first pass writes nothing: the second takes its place.
		config.ps = second.ps;
		config.colormask = second.colormask;
		config.depth = second.dss;
		config.cb_ps.FogColor_AREF[3] = second.ps_aref;
		second.enable = false;
		if (!config.colormask.wrgba && !config.depth.zwe)
			config.alpha_test_path = 7;
	}
}
