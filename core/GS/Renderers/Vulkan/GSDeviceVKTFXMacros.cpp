/*
 * Turns vertex and pixel selectors into blocks of preprocessor text that GSDeviceVK puts in front
 * of the shared TFX source. Both public functions build a string through one helper and keep no
 * state, so equal input gives equal text. The names are a contract with the shader source, which
 * sees a selector field only through its macro. A new selector field that affects the shader needs
 * a line here, or variants that differ in it compile to the same code.
 */
#include "core/GS/Renderers/Vulkan/GSDeviceVKTFXMacros.h"

namespace
{
	// Appends to `out`, so calls build up the block in sequence. AddMacro(out, "PS_TFX", 2) adds
	// "#define PS_TFX 2" and a newline, which keeps the next define or the shader source on its
	// own line.
	void AddMacro(std::string& out, const char* name, unsigned value)
	{
		out += "#define ";
		out += name;
		out += ' ';
		out += std::to_string(value);
		out += '\n';
	}
} // namespace

std::string GetTFXVertexShaderMacros(const GSHWDrawConfig::VSSelector& sel, bool provoking_vertex_last)
{
	std::string out;
	AddMacro(out, "VS_TME", sel.tme);
	AddMacro(out, "VS_FST", sel.fst);
	AddMacro(out, "VS_IIP", sel.iip);
	AddMacro(out, "VS_POINT_SIZE", sel.point_size);
	AddMacro(out, "VS_EXPAND", sel.expand);
	// This value comes from the device, not from the selector. The vertex shader map is keyed by
	// the selector alone, so the feature must stay the same while cached modules live.
	AddMacro(out, "VS_PROVOKING_VERTEX_LAST", provoking_vertex_last ? 1u : 0u);
	return out;
}

std::string GetTFXFragmentShaderMacros(const GSHWDrawConfig::PSSelector& sel)
{
	std::string out;
	// Space for the sixty-odd short lines below, so the string need not grow step by step; it is
	// no limit on the length.
	out.reserve(2048);
	AddMacro(out, "PS_FST", sel.fst);
	AddMacro(out, "PS_WMS", sel.wms);
	AddMacro(out, "PS_WMT", sel.wmt);
	AddMacro(out, "PS_ADJS", sel.adjs);
	AddMacro(out, "PS_ADJT", sel.adjt);
	AddMacro(out, "PS_AEM_FMT", sel.aem_fmt);
	AddMacro(out, "PS_PAL_FMT", sel.pal_fmt);
	AddMacro(out, "PS_DST_FMT", sel.dst_fmt);
	AddMacro(out, "PS_DEPTH_FMT", sel.depth_fmt);
	AddMacro(out, "PS_CHANNEL_FETCH", sel.channel);
	AddMacro(out, "PS_URBAN_CHAOS_HLE", sel.urban_chaos_hle);
	AddMacro(out, "PS_TALES_OF_ABYSS_HLE", sel.tales_of_abyss_hle);
	AddMacro(out, "PS_AEM", sel.aem);
	AddMacro(out, "PS_TFX", sel.tfx);
	AddMacro(out, "PS_TCC", sel.tcc);
	AddMacro(out, "PS_ATST", sel.atst);
	AddMacro(out, "PS_AFAIL", sel.afail);
	AddMacro(out, "PS_FOG", sel.fog);
	AddMacro(out, "PS_BLEND_HW", sel.blend_hw);
	AddMacro(out, "PS_A_MASKED", sel.a_masked);
	AddMacro(out, "PS_FBA", sel.fba);
	AddMacro(out, "PS_LTF", sel.ltf);
	AddMacro(out, "PS_AUTOMATIC_LOD", sel.automatic_lod);
	AddMacro(out, "PS_MANUAL_LOD", sel.manual_lod);
	AddMacro(out, "PS_COLCLIP", sel.colclip);
	AddMacro(out, "PS_DATE", sel.date);
	AddMacro(out, "PS_TCOFFSETHACK", sel.tcoffsethack);
	AddMacro(out, "PS_REGION_RECT", sel.region_rect);
	AddMacro(out, "PS_BLEND_A", sel.blend_a);
	AddMacro(out, "PS_BLEND_B", sel.blend_b);
	AddMacro(out, "PS_BLEND_C", sel.blend_c);
	AddMacro(out, "PS_BLEND_D", sel.blend_d);
	AddMacro(out, "PS_BLEND_MIX", sel.blend_mix);
	AddMacro(out, "PS_ROUND_INV", sel.round_inv);
	AddMacro(out, "PS_FIXED_ONE_A", sel.fixed_one_a);
	AddMacro(out, "PS_IIP", sel.iip);
	AddMacro(out, "PS_SHUFFLE", sel.shuffle);
	AddMacro(out, "PS_SHUFFLE_SAME", sel.shuffle_same);
	AddMacro(out, "PS_PROCESS_BA", sel.process_ba);
	AddMacro(out, "PS_PROCESS_RG", sel.process_rg);
	AddMacro(out, "PS_SHUFFLE_ACROSS", sel.shuffle_across);
	// The macro and the field differ in name here, as they do for PS_CHANNEL_FETCH,
	// PS_RTA_SRC_CORRECTION and PS_ANISOTROPIC_FILTERING, so search for both when changing one.
	AddMacro(out, "PS_READ16_SRC", sel.real16src);
	AddMacro(out, "PS_WRITE_RG", sel.write_rg);
	AddMacro(out, "PS_FBMASK", sel.fbmask);
	AddMacro(out, "PS_COLCLIP_HW", sel.colclip_hw);
	AddMacro(out, "PS_RTA_CORRECTION", sel.rta_correction);
	AddMacro(out, "PS_RTA_SRC_CORRECTION", sel.rta_source_correction);
	AddMacro(out, "PS_DITHER", sel.dither);
	AddMacro(out, "PS_DITHER_ADJUST", sel.dither_adjust);
	AddMacro(out, "PS_ZCLAMP", sel.zclamp);
	AddMacro(out, "PS_ZFLOOR", sel.zfloor);
	AddMacro(out, "PS_PABE", sel.pabe);
	AddMacro(out, "PS_SCANMSK", sel.scanmsk);
	AddMacro(out, "PS_TEX_IS_FB", sel.tex_is_fb);
	AddMacro(out, "PS_NO_COLOR", sel.no_color);
	AddMacro(out, "PS_NO_COLOR1", sel.no_color1);
	AddMacro(out, "PS_ZTST", sel.ztst);
	AddMacro(out, "PS_AA1", sel.aa1);
	AddMacro(out, "PS_ABE", sel.abe);
	AddMacro(out, "PS_ANISOTROPIC_FILTERING", sel.sw_aniso);
	AddMacro(out, "PS_ROV_COLOR", sel.rov_color);
	AddMacro(out, "PS_ROV_DEPTH", sel.rov_depth);
	return out;
}
