// The macro lines of the hardware-draw shader variants: every selector field reaches its own macro,
// in the order the device writes them, and nothing else changes.

#include "core/GS/Renderers/Vulkan/GSDeviceVKTFXMacros.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
	using PS = GSHWDrawConfig::PSSelector;
	using VS = GSHWDrawConfig::VSSelector;

	// "#define NAME value" lines as (name, value) pairs; a malformed line fails the test.
	std::vector<std::pair<std::string, unsigned>> ParseLines(const std::string& text)
	{
		std::vector<std::pair<std::string, unsigned>> out;
		std::istringstream in(text);
		std::string word, name;
		unsigned value = 0;
		// An empty text ends the loop at once and gives an empty vector, so callers compare the
		// size with the table before they trust the result.
		while (in >> word)
		{
			EXPECT_EQ(word, "#define");
			// Extraction fails on a missing name or a value that is not a number. Breaking here
			// keeps the half-read pair out of the result; the failure is non-fatal because fatal
			// assertions need a function returning void.
			if (!(in >> name >> value))
			{
				ADD_FAILURE() << "malformed macro line in:\n" << text;
				break;
			}
			out.emplace_back(name, value);
		}
		EXPECT_TRUE(text.empty() || text.back() == '\n');
		return out;
	}

	// One row of the table. The setter is a function rather than a pointer to member, so it also
	// works for bit-fields, whose address cannot be taken.
	struct Field
	{
		const char* macro;
		// The value written and then expected back, so it must fit the field. Each max in the
		// table is one less than a power of two (1, 3, 7, 31), which sets every bit up to that
		// width and exposes a truncated value.
		unsigned max;
		std::function<void(PS&, unsigned)> set;
	};

// A macro because a member name cannot be passed as a function argument.
#define F(macro, field, max) Field{macro, max, [](PS& s, unsigned v) { s.field = v; }}
	// In the order the device writes them.
	const std::vector<Field>& FragmentFields()
	{
		// Row order matters: the first test compares by index. A selector field that gains a macro
		// needs a row at the matching position, or the size checks fail.
		static const std::vector<Field> fields = {
			F("PS_FST", fst, 1), F("PS_WMS", wms, 3), F("PS_WMT", wmt, 3), F("PS_ADJS", adjs, 1), F("PS_ADJT", adjt, 1),
			F("PS_AEM_FMT", aem_fmt, 3), F("PS_PAL_FMT", pal_fmt, 3), F("PS_DST_FMT", dst_fmt, 3),
			F("PS_DEPTH_FMT", depth_fmt, 3), F("PS_CHANNEL_FETCH", channel, 7), F("PS_URBAN_CHAOS_HLE", urban_chaos_hle, 1),
			F("PS_TALES_OF_ABYSS_HLE", tales_of_abyss_hle, 1), F("PS_AEM", aem, 1), F("PS_TFX", tfx, 7), F("PS_TCC", tcc, 1),
			F("PS_ATST", atst, 7), F("PS_AFAIL", afail, 7), F("PS_FOG", fog, 1), F("PS_BLEND_HW", blend_hw, 7),
			F("PS_A_MASKED", a_masked, 1), F("PS_FBA", fba, 1), F("PS_LTF", ltf, 1), F("PS_AUTOMATIC_LOD", automatic_lod, 1),
			F("PS_MANUAL_LOD", manual_lod, 1), F("PS_COLCLIP", colclip, 1), F("PS_DATE", date, 7),
			F("PS_TCOFFSETHACK", tcoffsethack, 1), F("PS_REGION_RECT", region_rect, 1), F("PS_BLEND_A", blend_a, 3),
			F("PS_BLEND_B", blend_b, 3), F("PS_BLEND_C", blend_c, 3), F("PS_BLEND_D", blend_d, 3),
			F("PS_BLEND_MIX", blend_mix, 3), F("PS_ROUND_INV", round_inv, 1), F("PS_FIXED_ONE_A", fixed_one_a, 1),
			F("PS_IIP", iip, 1), F("PS_SHUFFLE", shuffle, 1), F("PS_SHUFFLE_SAME", shuffle_same, 1),
			F("PS_PROCESS_BA", process_ba, 3), F("PS_PROCESS_RG", process_rg, 3), F("PS_SHUFFLE_ACROSS", shuffle_across, 1),
			F("PS_READ16_SRC", real16src, 1), F("PS_WRITE_RG", write_rg, 1), F("PS_FBMASK", fbmask, 1),
			F("PS_COLCLIP_HW", colclip_hw, 1), F("PS_RTA_CORRECTION", rta_correction, 1),
			F("PS_RTA_SRC_CORRECTION", rta_source_correction, 1), F("PS_DITHER", dither, 3),
			F("PS_DITHER_ADJUST", dither_adjust, 1), F("PS_ZCLAMP", zclamp, 1), F("PS_ZFLOOR", zfloor, 1), F("PS_PABE", pabe, 1),
			F("PS_SCANMSK", scanmsk, 3), F("PS_TEX_IS_FB", tex_is_fb, 1), F("PS_NO_COLOR", no_color, 1),
			F("PS_NO_COLOR1", no_color1, 1), F("PS_ZTST", ztst, 3), F("PS_AA1", aa1, 3), F("PS_ABE", abe, 1),
			F("PS_ANISOTROPIC_FILTERING", sw_aniso, 31), F("PS_ROV_COLOR", rov_color, 1), F("PS_ROV_DEPTH", rov_depth, 3),
		};
		return fields;
	}
#undef F
} // namespace

TEST(GSDeviceVKTFXMacros, FragmentLinesNameEveryFieldInTheDeviceOrder)
{
	const auto lines = ParseLines(GetTFXFragmentShaderMacros(PS{}));
	const auto& fields = FragmentFields();
	// Fatal, since the loop below indexes both lists with the same i.
	ASSERT_EQ(lines.size(), fields.size());
	for (size_t i = 0; i < fields.size(); i++)
	{
		EXPECT_EQ(lines[i].first, fields[i].macro) << "line " << i;
		EXPECT_EQ(lines[i].second, 0u) << fields[i].macro;
	}
}

TEST(GSDeviceVKTFXMacros, EachFragmentFieldReachesOnlyItsOwnMacro)
{
	const auto& fields = FragmentFields();
	for (const Field& f : fields)
	{
		// A fresh zeroed selector for each row, so the previous field's value cannot linger. With
		// tfx set to 7, PS_TFX must read 7 and the other macros 0; two swapped fields would fail
		// on both names.
		PS sel{};
		f.set(sel, f.max);
		const auto lines = ParseLines(GetTFXFragmentShaderMacros(sel));
		ASSERT_EQ(lines.size(), fields.size());
		for (const auto& [name, value] : lines)
			EXPECT_EQ(value, name == f.macro ? f.max : 0u) << "setting " << f.macro << " changed " << name;
	}
}

TEST(GSDeviceVKTFXMacros, PointSamplerHasNoMacro)
{
	PS sel{};
	sel.point_sampler = 1;
	// Comparing the whole text also catches an added or reordered line.
	EXPECT_EQ(GetTFXFragmentShaderMacros(sel), GetTFXFragmentShaderMacros(PS{}));
}

TEST(GSDeviceVKTFXMacros, VertexLines)
{
	// The two selectors complement each other: what is set in one is zero in the other, so each of
	// the six macros is seen both zero and non-zero. The last macro comes from the bool argument,
	// not from the selector.
	VS sel{};
	sel.tme = 1;
	sel.iip = 1;
	sel.expand = 5;
	EXPECT_EQ(GetTFXVertexShaderMacros(sel, false), "#define VS_TME 1\n#define VS_FST 0\n#define VS_IIP 1\n"
													 "#define VS_POINT_SIZE 0\n#define VS_EXPAND 5\n"
													 "#define VS_PROVOKING_VERTEX_LAST 0\n");
	VS other{};
	other.fst = 1;
	other.point_size = 1;
	EXPECT_EQ(GetTFXVertexShaderMacros(other, true), "#define VS_TME 0\n#define VS_FST 1\n#define VS_IIP 0\n"
													  "#define VS_POINT_SIZE 1\n#define VS_EXPAND 0\n"
													  "#define VS_PROVOKING_VERTEX_LAST 1\n");
}
