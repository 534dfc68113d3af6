/*
 * Turns one hardware draw configuration into labelled text lines and writes them to a file.
 * DumpHWConfig builds a dumper, lets Dump walk the configuration, then writes the collected text
 * in one go. Dump prints the general draw state unconditionally and every further section only
 * when its flag is set, handing nested structures to helpers that several sections share. Numbers
 * become names through the tables here or through GSUtil. The nesting level m_depth carries over
 * from line to line, so a section has to lower it as often as it raised it.
 */
#include "core/GS/Renderers/Base/GSHWConfigDumper.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/GS/GS.h"
#include "core/GS/GSUtil.h"

#include <fmt/format.h>

#include <cerrno>

#include <initializer_list>
#include <iterator>

namespace
{
	// The name of a value from a table, or `unknown` beyond it.
	template <size_t N>
	const char* NameOf(const char* const (&names)[N], uint32_t value, const char* unknown = "Unknown")
	{
		// N is deduced from the array argument, so the bound follows the table's length by itself.
		// With three names, 2 gives the last one and 3 gives `unknown`. A negative value converted
		// to uint32_t becomes huge and also ends up as `unknown` instead of reading outside the
		// table.
		return value < N ? names[value] : unknown;
	}

	// In these tables the position of a name is the number it stands for. Inserting or moving an
	// entry renames the values after it, so a table has to change together with the values it
	// describes.
	constexpr const char* s_topology_names[] = {"Point", "Line", "Triangle"};
	constexpr const char* s_hazard_names[] = {"NONE", "RT", "DEPTH"};
	constexpr const char* s_dalpha_names[] = {"Off", "Stencil", "StencilOne", "PrimIDTracking", "Full"};
	constexpr const char* s_datm_names[] = {"DATM0", "DATM1", "DATM0_RTA_CORRECTION", "DATM1_RTA_CORRECTION"};
	constexpr const char* s_expand_names[] = {"None", "Point", "Line", "Sprite", "LineAA1", "TriangleAA1"};
	constexpr const char* s_triln_names[] = {"Nearest", "Linear", "Nearest_Mipmap_Nearest", "Nearest_Mipmap_Linear",
		"Linear_Mipmap_Nearest", "Linear_Mipmap_Linear"};
	constexpr const char* s_dst_fmt_names[] = {"32bit", "24bit", "16bit"};
	constexpr const char* s_depth_fmt_names[] = {"None", "32bit", "16bit", "RGBA"};
	// Entry 4 is a placeholder that keeps the two barrier names at 5 and 6. Without it, 5 would
	// print as "Barrier DATM=1" and 6 would fall off the end.
	constexpr const char* s_date_names[] = {"Off", "PrimID Init DATM=0", "PrimID Init DATM=1", "PrimID Main", "Unknown",
		"Barrier DATM=0", "Barrier DATM=1"};
	constexpr const char* s_atst_names[] = {"NONE", "LEQUAL", "GEQUAL", "EQUAL", "NOTEQUAL"};
	constexpr const char* s_afail_names[] = {"KEEP", "FB_ONLY", "ZB_ONLY", "RGB_ONLY", "RGB_ONLY_DSB", "RGB_ONLY_SW_Z"};
	constexpr const char* s_blend_acd_names[] = {"Cs", "Cd", "0"};
	constexpr const char* s_blend_c_names[] = {"As", "Ad", "Af"};
	constexpr const char* s_blend_hw_names[] = {"Off", "SRC_ONE_DST_FACTOR", "SRC_ALPHA_DST_FACTOR", "SRC_DOUBLE",
		"SRC_HALF_ONE_DST_FACTOR", "SRC_INV_DST_BLEND_HALF", "INV_SRC_DST_BLEND_HALF"};
	// The three INVALID entries pad this table to the seven entries of s_blend_hw_names.
	// DumpPSSelector picks between the two with ?:, which yields an array only when both have the
	// same type; with different lengths they would decay to pointers and NameOf could not deduce
	// N.
	constexpr const char* s_blend_mix_names[] = {"Off", "BMIX1_ALPHA_HIGH_ONE", "BMIX1_SRC_HALF", "BMIX2_OVERFLOW",
		"INVALID (Blend Mix)", "INVALID (Blend Mix)", "INVALID (Blend Mix)"};
	// Matches s_blend_hw_names except at 0, which has no meaning of its own here and prints as
	// "Unknown" instead of "Off".
	constexpr const char* s_multi_blend_hw_names[] = {"Unknown", "SRC_ONE_DST_FACTOR", "SRC_ALPHA_DST_FACTOR",
		"SRC_DOUBLE", "SRC_HALF_ONE_DST_FACTOR", "SRC_INV_DST_BLEND_HALF", "INV_SRC_DST_BLEND_HALF"};
	constexpr const char* s_channel_names[] = {"None", "FetchRed", "FetchGreen", "FetchBlue", "FetchAlpha", "FetchRGB",
		"FetchGXBY"};
	constexpr const char* s_dither_names[] = {"None", "Standard", "ReciprocalScaled"};
	constexpr const char* s_aa1_names[] = {"NONE", "LINE", "TRIANGLE", "TRIANGLE_SW_Z"};
	constexpr const char* s_rov_names[] = {"NONE", "READ_WRITE", "READ_ONLY"};
	// Even positions hold a factor and the odd position after it the complement: 6 is As, 7 is (1
	// - As), and the last pair is 14 for "1" and 15 for "0".
	constexpr const char* s_blend_factor_names[] = {"Cs", "(1 - Cs)", "Cd", "(1 - Cd)", "Cs1", "(1 - Cs1)", "As",
		"(1 - As)", "Ad", "(1 - Ad)", "As1", "(1 - As1)", "Cf", "(1 - Cf)", "1", "0"};

	// Takes its argument by value, so bit-fields can be passed, which could not bind to a
	// non-const reference. The uint32_t result makes enumerators print as plain numbers and lets
	// them index the name tables.
	template <typename E>
	constexpr uint32_t U(E value)
	{
		return static_cast<uint32_t>(value);
	}
} // namespace

HWConfigDumper::HWConfigDumper() = default;

void HWConfigDumper::DumpIntVector(std::string_view label, int32_t x, int32_t y, int32_t z, int32_t w)
{
	Line("{}: [{}, {}, {}, {}]", label, x, y, z, w);
}

void HWConfigDumper::DumpFloatVector(std::string_view label, float x, float y, float z, float w)
{
	Line("{}: [{}, {}, {}, {}]", label, x, y, z, w);
}

void HWConfigDumper::DumpVector2(std::string_view label, const GSHWDrawConfig::Vec2& v)
{
	Line("{}: [{}, {}]", label, v[0], v[1]);
}

void HWConfigDumper::DumpVector4(std::string_view label, const GSHWDrawConfig::Vec4& v)
{
	DumpFloatVector(label, v[0], v[1], v[2], v[3]);
}

// Overload for integer vectors. The type of the field selects it, so the calls in Dump look the
// same for float and integer constants, and a field that changes type changes its printed form
// without an edit there.
void HWConfigDumper::DumpVector4(std::string_view label, const GSHWDrawConfig::IVec4& v)
{
	DumpIntVector(label, v[0], v[1], v[2], v[3]);
}

// Writes the equation as readable arithmetic. With OP_ADD, source factor 6 and destination factor
// 7 the result is "Cs * As + Cd * (1 - As)".
void HWConfigDumper::DumpBlendEquation(std::string_view label, uint32_t op, uint32_t src_factor, uint32_t dst_factor)
{
	const char* src = NameOf(s_blend_factor_names, src_factor);
	const char* dst = NameOf(s_blend_factor_names, dst_factor);
	// Reverse subtraction takes the source term from the destination term, so the operands swap
	// sides and need their own format: factors 6 and 7 give "Cd * (1 - As) - Cs * As".
	if (op == GSHWDrawConfig::OP_REV_SUBTRACT)
	{
		Line("{}: Cd * {} - Cs * {}", label, dst, src);
		return;
	}

	// An operation that is none of the three known ones puts the word "Unknown" where the sign
	// would be, which leaves both factors readable.
	const char* sign = (op == GSHWDrawConfig::OP_ADD) ? "+" : (op == GSHWDrawConfig::OP_SUBTRACT) ? "-" : "Unknown";
	Line("{}: Cs * {} {} Cd * {}", label, src, sign, dst);
}

void HWConfigDumper::DumpBlendState(const GSHWDrawConfig::BlendState& bs)
{
	Line("enable: {}", static_cast<bool>(bs.enable));
	Line("constant_enable: {}", static_cast<bool>(bs.constant_enable));
	Line("constant: {}", U(bs.constant));
	DumpBlendEquation("equation", bs.op, bs.src_factor, bs.dst_factor);
	// The alpha equation is printed as an addition whatever bs.op holds; that field goes into the
	// colour equation only.
	DumpBlendEquation("equation_alpha", GSHWDrawConfig::OP_ADD, bs.src_factor_alpha, bs.dst_factor_alpha);
}

void HWConfigDumper::DumpDepthStencil(const GSHWDrawConfig::DepthStencilSelector& dss)
{
	Line("ztst: {} ({})", GSUtil::GetZTSTName(dss.ztst), U(dss.ztst));
	Line("zwe: {}", U(dss.zwe));
	Line("date: {}", U(dss.date));
	Line("date_one: {}", U(dss.date_one));
}

// Serves both the main pass and the alpha second pass, so the two blocks have the same lines in
// the same order and can be compared directly. Most named fields also show the raw number, which
// keeps a value beyond its table identifiable: a dst_fmt of 3 prints "Unknown (3)".
void HWConfigDumper::DumpPSSelector(const GSHWDrawConfig::PSSelector& ps)
{
	Line("aem_fmt: {}", U(ps.aem_fmt));
	Line("pal_fmt: {}", U(ps.pal_fmt));
	Line("dst_fmt: {} ({})", NameOf(s_dst_fmt_names, ps.dst_fmt), U(ps.dst_fmt));
	Line("depth_fmt: {} ({})", NameOf(s_depth_fmt_names, ps.depth_fmt), U(ps.depth_fmt));
	Line("aem: {}", U(ps.aem));
	Line("fba: {}", U(ps.fba));
	Line("fog: {}", U(ps.fog));
	Line("iip: {}", U(ps.iip));
	Line("date: {} ({})", NameOf(s_date_names, ps.date), U(ps.date));
	Line("atst: {} ({})", NameOf(s_atst_names, ps.atst, "UNKNOWN"), U(ps.atst));
	Line("afail: {} ({})", NameOf(s_afail_names, ps.afail, "UNKNOWN"), U(ps.afail));
	Line("fst: {}", U(ps.fst));
	Line("tfx: {}", U(ps.tfx));
	Line("tcc: {} ({})", GSUtil::GetTCCName(ps.tcc), U(ps.tcc));
	Line("wms: {} ({})", GSUtil::GetWMName(ps.wms), U(ps.wms));
	Line("wmt: {} ({})", GSUtil::GetWMName(ps.wmt), U(ps.wmt));
	Line("adjs: {}", U(ps.adjs));
	Line("adjt: {}", U(ps.adjt));
	Line("ltf: {}", U(ps.ltf));
	Line("shuffle: {}", U(ps.shuffle));
	Line("shuffle_same: {}", U(ps.shuffle_same));
	Line("real16src: {}", U(ps.real16src));
	Line("process_ba: {}", U(ps.process_ba));
	Line("process_rg: {}", U(ps.process_rg));
	Line("shuffle_across: {}", U(ps.shuffle_across));
	Line("write_rg: {}", U(ps.write_rg));
	Line("fbmask: {}", U(ps.fbmask));
	// Prints the selectors as the formula (A - B) * C + D. Values 0, 1, 0, 1 give "(Cs - Cd) * As
	// + Cd". C has its own table because its numbers name alphas, not colours.
	Line("blend: ({} - {}) * {} + {}", NameOf(s_blend_acd_names, ps.blend_a), NameOf(s_blend_acd_names, ps.blend_b),
		NameOf(s_blend_c_names, ps.blend_c), NameOf(s_blend_acd_names, ps.blend_d));
	Line("fixed_one_a: {}", U(ps.fixed_one_a));
	// The same number means different things depending on blend_mix: 1 is "BMIX1_ALPHA_HIGH_ONE"
	// when it is set and "SRC_ONE_DST_FACTOR" when it is zero.
	Line("blend_hw: {} ({})", NameOf(ps.blend_mix ? s_blend_mix_names : s_blend_hw_names, ps.blend_hw), U(ps.blend_hw));
	Line("a_masked: {}", U(ps.a_masked));
	Line("colclip_hw: {}", U(ps.colclip_hw));
	Line("rta_correction: {}", U(ps.rta_correction));
	Line("rta_source_correction: {}", U(ps.rta_source_correction));
	Line("colclip: {}", U(ps.colclip));
	Line("blend_mix: {}", U(ps.blend_mix));
	Line("round_inv: {}", U(ps.round_inv));
	Line("pabe: {}", U(ps.pabe));
	Line("no_color: {}", U(ps.no_color));
	Line("no_color1: {}", U(ps.no_color1));
	Line("channel: {} ({})", NameOf(s_channel_names, ps.channel), U(ps.channel));
	Line("dither: {} ({})", NameOf(s_dither_names, ps.dither), U(ps.dither));
	Line("dither_adjust: {}", U(ps.dither_adjust));
	Line("zclamp: {}", U(ps.zclamp));
	Line("tcoffsethack: {}", U(ps.tcoffsethack));
	Line("urban_chaos_hle: {}", U(ps.urban_chaos_hle));
	Line("tales_of_abyss_hle: {}", U(ps.tales_of_abyss_hle));
	Line("tex_is_fb: {}", U(ps.tex_is_fb));
	Line("automatic_lod: {}", U(ps.automatic_lod));
	Line("manual_lod: {}", U(ps.manual_lod));
	Line("point_sampler: {}", U(ps.point_sampler));
	Line("region_rect: {}", U(ps.region_rect));
	Line("scanmsk: {} ({})", GSUtil::GetSCANMSKName(ps.scanmsk), U(ps.scanmsk));
	Line("aa1: {} ({})", NameOf(s_aa1_names, ps.aa1), U(ps.aa1));
	Line("abe: {}", U(ps.abe));
	Line("sw_aniso: {}", U(ps.sw_aniso));
	Line("rov_color: {}", U(ps.rov_color));
	Line("rov_depth: {} ({})", NameOf(s_rov_names, ps.rov_depth), U(ps.rov_depth));
	Line("ztst: {} ({})", GSUtil::GetZTSTName(ps.ztst), U(ps.ztst));
	Line("zfloor: {}", U(ps.zfloor));
}

// The flags are plain bools told apart by position alone, so two swapped arguments compile without
// complaint. The order of the output is fixed by the body, which puts the sampler before the depth
// state although the parameters come the other way round.
void HWConfigDumper::Dump(const GSHWDrawConfig& conf, bool ps, bool vs, bool blend, bool depth, bool sampler,
	bool alpha_second_pass, bool blend_multi_pass, bool cb_vs, bool cb_ps)
{
	Line("topology: {} ({})", NameOf(s_topology_names, U(conf.topology)), U(conf.topology));
	Line("require_one_barrier: {}", conf.require_one_barrier);
	Line("require_full_barrier: {}", conf.require_full_barrier);
	// Both areas are printed as edges (left, top, right, bottom), not as a position with a width
	// and height.
	DumpIntVector("drawarea", conf.drawarea.left, conf.drawarea.top, conf.drawarea.right, conf.drawarea.bottom);
	DumpIntVector("samplearea", conf.samplearea.left, conf.samplearea.top, conf.samplearea.right, conf.samplearea.bottom);
	Line("tex_hazard: {}", NameOf(s_hazard_names, U(conf.tex_hazard)));
	Line("destination_alpha: {} ({})", NameOf(s_dalpha_names, U(conf.destination_alpha)), U(conf.destination_alpha));
	Line("datm: {} ({})", NameOf(s_datm_names, U(conf.datm)), U(conf.datm));
	Line("line_expand: {}", conf.line_expand);
	// Printed in hexadecimal without a prefix, so a mask with its four low bits set reads "f".
	Line("colormask: {:x}", U(conf.colormask.wrgba));

	// Each optional section prints its heading at the current level, raises m_depth for its
	// content and lowers it again. A return between the two would leave the later sections nested
	// too deep.
	if (ps)
	{
		Line("ps:");
		m_depth++;
		DumpPSSelector(conf.ps);
		m_depth--;
	}

	if (vs)
	{
		Line("vs:");
		m_depth++;
		Line("fst: {}", U(conf.vs.fst));
		Line("tme: {}", U(conf.vs.tme));
		Line("iip: {}", U(conf.vs.iip));
		Line("point_size: {}", U(conf.vs.point_size));
		Line("expand: {} ({})", NameOf(s_expand_names, conf.vs.expand), U(conf.vs.expand));
		m_depth--;
	}

	if (blend)
	{
		Line("blend:");
		m_depth++;
		DumpBlendState(conf.blend);
		m_depth--;
	}

	if (sampler)
	{
		Line("sampler:");
		m_depth++;
		Line("tau: {}", U(conf.sampler.tau));
		Line("tav: {}", U(conf.sampler.tav));
		Line("biln: {}", U(conf.sampler.biln));
		Line("triln: {} ({})", NameOf(s_triln_names, conf.sampler.triln), U(conf.sampler.triln));
		Line("lodclamp: {}", U(conf.sampler.lodclamp));
		m_depth--;
	}

	if (depth)
	{
		Line("depth:");
		m_depth++;
		DumpDepthStencil(conf.depth);
		m_depth--;
	}

	// The caller's flag decides whether this section appears, not pass.enable. A disabled pass is
	// still printed with whatever its fields hold, so read the enable line first.
	if (alpha_second_pass)
	{
		const GSHWDrawConfig::AlphaPass& pass = conf.alpha_second_pass;
		Line("alpha_second_pass:");
		m_depth++;
		Line("enable: {}", static_cast<bool>(pass.enable));
		Line("require_one_barrier: {}", static_cast<bool>(pass.require_one_barrier));
		Line("require_full_barrier: {}", static_cast<bool>(pass.require_full_barrier));
		Line("colormask: {:x}", U(pass.colormask.wrgba));
		Line("ps_aref: {}", pass.ps_aref);
		Line("ps:");
		m_depth++;
		DumpPSSelector(pass.ps);
		m_depth--;
		Line("dss:");
		m_depth++;
		DumpDepthStencil(pass.dss);
		m_depth--;
		// Closes the alpha_second_pass level; the decrement before it closed the nested dss level.
		m_depth--;
	}

	// As with the alpha pass, the section is printed even when pass.enable is false.
	if (blend_multi_pass)
	{
		const GSHWDrawConfig::BlendMultiPass& pass = conf.blend_multi_pass;
		Line("blend_multi_pass:");
		m_depth++;
		Line("enable: {}", static_cast<bool>(pass.enable));
		Line("no_color1: {}", U(pass.no_color1));
		Line("blend_hw: {} ({})", NameOf(s_multi_blend_hw_names, pass.blend_hw), U(pass.blend_hw));
		Line("dither: {}", U(pass.dither));
		Line("blend:");
		m_depth++;
		DumpBlendState(pass.blend);
		m_depth--;
		m_depth--;
	}

	if (cb_vs)
	{
		const GSHWDrawConfig::VSConstantBuffer& cb = conf.cb_vs;
		Line("cb_vs:");
		m_depth++;
		DumpVector2("vertex_scale", cb.vertex_scale);
		DumpVector2("vertex_offset", cb.vertex_offset);
		DumpVector2("texture_scale", cb.texture_scale);
		DumpVector2("texture_offset", cb.texture_offset);
		DumpVector2("point_size", cb.point_size);
		Line("max_depth: {}", cb.max_depth);
		Line("line_aa1_width: {}", cb.line_aa1_width);
		m_depth--;
	}

	if (cb_ps)
	{
		const GSHWDrawConfig::PSConstantBuffer& cb = conf.cb_ps;
		Line("cb_ps:");
		m_depth++;
		DumpVector4("FogColor_AREF", cb.FogColor_AREF);
		DumpVector4("WH", cb.WH);
		DumpVector4("TA_MaxDepth_Af", cb.TA_MaxDepth_Af);
		DumpVector4("FbMask", cb.FbMask);
		DumpVector4("HalfTexel", cb.HalfTexel);
		DumpVector4("MinMax", cb.MinMax);
		DumpVector4("LODParams", cb.LODParams);
		DumpVector4("STRange", cb.STRange);
		DumpVector4("ChannelShuffle", cb.ChannelShuffle);
		DumpVector2("ChannelShuffleOffset", cb.ChannelShuffleOffset);
		DumpVector2("TCOffsetHack", cb.TCOffsetHack);
		DumpVector2("STScale", cb.STScale);
		DumpVector4("DitherMatrix_0", cb.DitherMatrix_0);
		DumpVector4("DitherMatrix_1", cb.DitherMatrix_1);
		DumpVector4("DitherMatrix_2", cb.DitherMatrix_2);
		DumpVector4("DitherMatrix_3", cb.DitherMatrix_3);
		DumpVector4("ScaleFactor", cb.ScaleFactor);
		Line("LineCovScale: {}", cb.LineCovScale);
		m_depth--;
	}
}

void DumpHWConfig(const std::string& path, const GSHWDrawConfig& conf, bool ps, bool vs, bool blend, bool depth,
	bool sampler, bool alpha_second_pass, bool blend_multi_pass, bool cb_vs, bool cb_ps)
{
	// A new dumper for each call, so no text from an earlier draw gets into this file. It has to
	// live until the write is done, because the string_view below owns no characters.
	HWConfigDumper dumper;
	dumper.Dump(conf, ps, vs, blend, depth, sampler, alpha_second_pass, blend_multi_pass, cb_vs, cb_ps);

	// Written under a temporary name and renamed; a file that is not written fails the run.
	const std::string_view text = dumper.GetText();
	if (!FileSystem::WriteBinaryFile(path, text.data(), text.size()))
	{
		// The function returns nothing, so a failed write reaches the rest of the program through
		// this report, with the quoted path in front to tell which dump was lost.
		Error error;
		error.SetErrno(fmt::format("'{}': ", path), errno);
		GSReportDrawDumpFailure(error);
	}
}
