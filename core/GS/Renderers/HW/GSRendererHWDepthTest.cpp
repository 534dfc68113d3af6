// The hardware renderer: the depth test with the clamp of depth values the depth format cannot hold,
// and GS anti-aliasing (coverage alpha) of lines and triangles.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

#include <cstdint>

namespace
{
// The largest depth value ZBUF's format stores: 32, 24 or 16 bits.
uint32_t DepthFormatMaximum(uint32_t zpsm)
{
	// ZBUF holds just the low bits of the format, and OR with 0x30 turns them into the full depth
	// format number. Class 0 gives 0xFFFFFFFF, class 1 0xFFFFFF and class 2 0xFFFF; a higher class
	// is treated as 32 bits.
	const uint32_t format_class = GSLocalMemory::s_psmInfo[(zpsm | 0x30) & 63].formatClass;
	return 0xFFFFFFFFu >> (8 * (format_class > 2 ? 0 : format_class));
}
} // namespace

// Reads the working registers, so the answer changes once EmulateDepthTest or EmulateCoverageAlpha
// sets ZMSK. A never-passing alpha test still writes depth when AFAIL is ZB_ONLY.
bool GSRendererHW::IsDepthWritten() const
{
	const GIFRegTEST& TEST = m_working_regs.TEST;
	if (!TEST.ZTE || m_working_regs.ZBUF.ZMSK || TEST.ZTST == ZTST_NEVER)
		return false;
	return !(TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY);
}

void GSRendererHW::EmulateDepthTest(const GSTextureCache::Target* ds)
{
	GSHWDrawConfig& config = m_draw_config;
	const GIFRegTEST& TEST = m_working_regs.TEST;
	const GSPrimClass prim_class = m_vt.m_prim_class;

	if (ds && TEST.ZTE)
	{
		config.depth.ztst = TEST.ZTST;
		// Anti-aliased lines do not write depth. Setting ZMSK as well as zwe makes later
		// IsDepthWritten calls agree, including the one below that decides on clamping.
		if (m_working_regs.ZBUF.ZMSK || (m_prim->AA1 && prim_class == GS_LINE_CLASS))
		{
			config.depth.zwe = 0;
			m_working_regs.ZBUF.ZMSK = 1;
		}
		else
		{
			config.depth.zwe = 1;
		}
	}
	else
	{
		config.depth.ztst = ZTST_ALWAYS;
	}

	// The clamps are reset up front because the function returns early when depth is not written
	// or already fits.
	config.cb_vs.max_depth = 0xFFFFFFFFu;
	config.cb_ps.TA_MaxDepth_Af[2] = 0.0f;
	config.ps.zclamp = 0;

	const bool written = IsDepthWritten();
	const bool constant_z = (m_vt.m_eq & GSVertexTrace::EQ_Z) != 0;
	// Depth does not vary across these primitives, so clamping at the vertex gives the same result
	// as clamping each pixel and spares the shader a depth output.
	const bool vertex_clamp = constant_z || prim_class == GS_POINT_CLASS || prim_class == GS_SPRITE_CLASS;
	if (vertex_clamp)
		config.ps.zfloor = 0;
	else if (written)
		config.ps.zfloor = 1;
	else
		config.ps.zfloor = TEST.ZTE && TEST.ZTST == ZTST_GREATER;

	if (!written)
		return;

	// Depth is traced as a float of the 32-bit value; truncated and compared unsigned.
	const uint32_t max_z = static_cast<uint32_t>(static_cast<int64_t>(m_vt.m_max.p[2]));
	const uint32_t format_max = DepthFormatMaximum(m_working_regs.ZBUF.PSM);
	if (max_z <= format_max)
		return;

	if (vertex_clamp)
	{
		config.cb_vs.max_depth = format_max;
	}
	else
	{
		// The shader works with depth scaled by 2^-32, so a 24-bit maximum of 0xFFFFFF becomes a
		// value just under 1/256.
		config.cb_ps.TA_MaxDepth_Af[2] = static_cast<float>(format_max) * 0x1p-32f;
		config.ps.zclamp = 1;
	}
}

// Run this after EmulateDepthTest, which sets the same depth.ztst and would undo the ALWAYS chosen
// here for triangles tested in the shader.
void GSRendererHW::EmulateCoverageAlpha()
{
	if (!IsCoverageAlphaSupported())
		return;

	GSHWDrawConfig& config = m_draw_config;
	config.ps.abe = m_prim->ABE;

	switch (m_vt.m_prim_class)
	{
		case GS_TRIANGLE_CLASS:
			if (IsDepthWritten())
			{
				config.ps.aa1 = GSHWDrawConfig::PS_AA1_TRIANGLE_SW_Z;
				const GSDevice::FeatureSupport& features = g_render_device->Features();
				if (features.texture_barrier || features.framebuffer_copy)
				{
					// The shader reads the target here, so overlapping primitives must see each
					// other's results and need a barrier between them; without overlap one barrier
					// before the draw is enough.
					if (m_prim_overlap == PRIM_OVERLAP_NO)
						config.require_one_barrier = true;
					else
						config.require_full_barrier = true;
				}
				const GIFRegTEST& TEST = m_working_regs.TEST;
				if (TEST.ZTE && (TEST.ZTST == ZTST_GEQUAL || TEST.ZTST == ZTST_GREATER))
				{
					// The comparison moves into the shader, and the fixed-function test is opened
					// so that it does not reject pixels a second time.
					config.ps.ztst = TEST.ZTST;
					config.depth.ztst = ZTST_ALWAYS;
				}
			}
			else
			{
				config.ps.aa1 = GSHWDrawConfig::PS_AA1_TRIANGLE;
			}
			break;

		case GS_LINE_CLASS:
			config.depth.zwe = 0;
			m_working_regs.ZBUF.ZMSK = 1;
			config.ps.aa1 = GSHWDrawConfig::PS_AA1_LINE;
			break;

		default:
			break;
	}
}

// Tells whether coverage would be visible and can be drawn. It reads the context's registers, so
// changes to the working copies do not alter the answer.
bool GSRendererHW::IsCoverageAlphaSupported()
{
	if (!IsCoverageAlpha())
		return false;

	const GIFRegTEST& TEST = m_context->TEST;
	// Every pixel fails the alpha test and updates depth alone, so no colour or alpha would show
	// the coverage.
	if (TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL == AFAIL_ZB_ONLY)
		return false;

	const GIFRegFRAME& FRAME = m_context->FRAME;
	const uint32_t psm_mask = GSLocalMemory::s_psmInfo[FRAME.PSM & 63].colorMask;
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	if ((fbmsk & psm_mask) == psm_mask)
		return false;

	// Without alpha writes only a blend that changes the colour leaves a trace of the coverage.
	const bool alpha_written = (psm_mask & 0xFF000000u) != 0 && (fbmsk & 0xFF000000u) != 0xFF000000u;
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	// With D = 1 the blend is (A - B) * C + Cd, which returns Cd unchanged if A equals B or C is
	// zero. Destination alpha (C = 1) is not known here and is assumed to matter; source alpha
	// counts if its maximum is above zero.
	if (!alpha_written && m_prim->ABE && ALPHA.D == 1)
	{
		bool changes = false;
		if (ALPHA.A != ALPHA.B)
		{
			if (ALPHA.C == 1)
				changes = true;
			else if (ALPHA.C == 2)
				changes = ALPHA.FIX != 0;
			else if (ALPHA.C == 0)
			{
				if (!m_vt.m_alpha.valid)
					CalcAlphaMinMax(0, 500);
				changes = m_vt.m_alpha.max != 0;
			}
		}
		if (!changes)
			return false;
	}

	return g_render_device && g_render_device->Features().line_aa;
}
