/*
 * Answers from selector bits alone whether a shader pass must read its colour or depth target, and
 * whether blending alters the written channels.
 */
#include "core/GS/Renderers/Common/GSHWDrawConfig.h"

bool GSHWDrawConfig::PSSelector::ReadsColorTarget() const
{
	if (fbmask || tex_is_fb)
		return true;

	// With A, B and D all Cs, (A - B) * C + D gives Cs whatever C is.
	const bool not_all_cs = blend_a != PS_BLEND_CS || blend_b != PS_BLEND_CS || blend_d != PS_BLEND_CS;
	const bool uses_target = blend_a == PS_BLEND_CD || blend_b == PS_BLEND_CD || blend_d == PS_BLEND_CD ||
							 blend_c == PS_BLEND_AD;
	if (not_all_cs && uses_target)
		return true;

	// Adds only the all-Cs case; other blends with Ad have already returned.
	if (a_masked && blend_c == PS_BLEND_AD)
		return true;

	// The barrier variants of the destination-alpha test.
	if (date > 4)
		return true;

	return afail == PS_AFAIL_ZB_ONLY || afail == PS_AFAIL_RGB_ONLY || afail == PS_AFAIL_RGB_ONLY_SW_Z;
}

bool GSHWDrawConfig::PSSelector::ReadsDepthTarget() const
{
	return ztst == PS_ZTST_GEQUAL || ztst == PS_ZTST_GREATER || afail == PS_AFAIL_FB_ONLY ||
		   afail == PS_AFAIL_RGB_ONLY_SW_Z || aa1 == PS_AA1_TRIANGLE_SW_Z;
}

bool GSHWDrawConfig::BlendState::IsEffective(ColorMaskSelector colormask) const
{
	if (!enable)
		return false;

	// With wrgba 8 only alpha is written, so the colour factors cannot count.
	const bool color_changes = (colormask.wrgba & 7) != 0 && !(src_factor == CONST_ONE && dst_factor == CONST_ZERO);
	const bool alpha_changes =
		(colormask.wrgba & 8) != 0 && !(src_factor_alpha == CONST_ONE && dst_factor_alpha == CONST_ZERO);
	return color_changes || alpha_changes;
}
