/*
 * Checks the text that HWConfigDumper makes of a draw configuration, and the file DumpHWConfig
 * writes from it. The tests fill a GSHWDrawConfig, dump it in memory and split the text into
 * lines. The all-zero configuration is compared as a whole, which pins order, indentation and the
 * set of lines; the tests of names look up single lines instead. The last test compares the file
 * with the in-memory text and then provokes a failed write. That failure is recorded in
 * RunFailure, whose state is shared by the program, so it is cleared before and after.
 */
#include "tests/TestTempDir.h"

#include "core/GS/Renderers/Base/GSHWConfigDumper.h"
#include "core/GS/Renderers/Common/GSHWDrawConfig.h"

#include "core/RunFailure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using DrawConfig = GSHWDrawConfig;

namespace
{
	// Splits at line feeds, dropping them. For "a\nb\n" the start moves 0, 2, 4 and ends at the
	// size, giving two lines. A tail without a line feed is reported as a test failure and is not
	// in the result; empty text gives no lines.
	std::vector<std::string> Lines(std::string_view text)
	{
		std::vector<std::string> lines;
		size_t start = 0;
		for (size_t pos; (pos = text.find('\n', start)) != std::string_view::npos; start = pos + 1)
			lines.emplace_back(text.substr(start, pos - start));
		EXPECT_EQ(start, text.size()) << "the text does not end in a line feed";
		return lines;
	}

	// Uses a new dumper for each call, so no text carries over from an earlier configuration, and
	// returns a copy that outlives it. With the default arguments every section is written.
	std::string Dump(const DrawConfig& conf)
	{
		HWConfigDumper dumper;
		dumper.Dump(conf);
		return std::string(dumper.GetText());
	}

	// Compares whole lines, leading tabs included, so "fog: 1" does not match "\tfog: 1". A match
	// in any section counts: the tabs give the depth, not the section.
	bool HasLine(const std::string& text, const std::string& line)
	{
		const std::vector<std::string> lines = Lines(text);
		return std::find(lines.begin(), lines.end(), line) != lines.end();
	}

	// The pixel-selector lines of an all-zero selector, without indentation.
	const std::vector<std::string> s_zero_ps_lines = {
		"aem_fmt: 0",
		"pal_fmt: 0",
		"dst_fmt: 32bit (0)",
		"depth_fmt: None (0)",
		"aem: 0",
		"fba: 0",
		"fog: 0",
		"iip: 0",
		"date: Off (0)",
		"atst: NONE (0)",
		"afail: KEEP (0)",
		"fst: 0",
		"tfx: 0",
		"tcc: RGB (0)",
		"wms: REPEAT (0)",
		"wmt: REPEAT (0)",
		"adjs: 0",
		"adjt: 0",
		"ltf: 0",
		"shuffle: 0",
		"shuffle_same: 0",
		"real16src: 0",
		"process_ba: 0",
		"process_rg: 0",
		"shuffle_across: 0",
		"write_rg: 0",
		"fbmask: 0",
		"blend: (Cs - Cs) * As + Cs",
		"fixed_one_a: 0",
		"blend_hw: Off (0)",
		"a_masked: 0",
		"colclip_hw: 0",
		"rta_correction: 0",
		"rta_source_correction: 0",
		"colclip: 0",
		"blend_mix: 0",
		"round_inv: 0",
		"pabe: 0",
		"no_color: 0",
		"no_color1: 0",
		"channel: None (0)",
		"dither: None (0)",
		"dither_adjust: 0",
		"zclamp: 0",
		"tcoffsethack: 0",
		"urban_chaos_hle: 0",
		"tales_of_abyss_hle: 0",
		"tex_is_fb: 0",
		"automatic_lod: 0",
		"manual_lod: 0",
		"point_sampler: 0",
		"region_rect: 0",
		"scanmsk: Normal (0)",
		"aa1: NONE (0)",
		"abe: 0",
		"sw_aniso: 0",
		"rov_color: 0",
		"rov_depth: NONE (0)",
		"ztst: NEVER (0)",
		"zfloor: 0",
	};

	// The depth is a count of tabs. It lets one list serve both places where a selector is dumped,
	// one tab deep in its own section and two tabs deep inside a pass.
	void Append(std::vector<std::string>& out, const std::vector<std::string>& lines, int depth)
	{
		for (const std::string& line : lines)
			out.push_back(std::string(depth, '\t') + line);
	}
} // namespace

// The vectors are compared whole, so a field added to the dump, moved or renamed fails here until
// the lists follow it in the same place.
TEST(GSHWConfigDumpTest, AnAllZeroConfiguration)
{
	std::vector<std::string> expected = {
		"topology: Point (0)",
		"require_one_barrier: false",
		"require_full_barrier: false",
		"drawarea: [0, 0, 0, 0]",
		"samplearea: [0, 0, 0, 0]",
		"tex_hazard: NONE",
		"destination_alpha: Off (0)",
		"datm: DATM0 (0)",
		"line_expand: false",
		"colormask: 0",
		"ps:",
	};
	Append(expected, s_zero_ps_lines, 1);
	// Zero is a real choice in these fields: factor 0 reads as Cs and operation 0 as a plus, hence
	// "Cs * Cs + Cd * Cs" even with blending off.
	const std::vector<std::string> blend_lines = {
		"enable: false",
		"constant_enable: false",
		"constant: 0",
		"equation: Cs * Cs + Cd * Cs",
		"equation_alpha: Cs * Cs + Cd * Cs",
	};
	const std::vector<std::string> depth_lines = {"ztst: NEVER (0)", "zwe: 0", "date: 0", "date_one: 0"};
	expected.push_back("vs:");
	Append(expected, {"fst: 0", "tme: 0", "iip: 0", "point_size: 0", "expand: None (0)"}, 1);
	expected.push_back("blend:");
	Append(expected, blend_lines, 1);
	expected.push_back("sampler:");
	Append(expected, {"tau: 0", "tav: 0", "biln: 0", "triln: Nearest (0)", "lodclamp: 0"}, 1);
	expected.push_back("depth:");
	Append(expected, depth_lines, 1);
	expected.push_back("alpha_second_pass:");
	Append(expected,
		{"enable: false", "require_one_barrier: false", "require_full_barrier: false", "colormask: 0", "ps_aref: 0",
			"ps:"},
		1);
	Append(expected, s_zero_ps_lines, 2);
	Append(expected, {"dss:"}, 1);
	Append(expected, depth_lines, 2);
	expected.push_back("blend_multi_pass:");
	// A blend_hw of 0 reads "Unknown" in this section, while the pixel selector's own blend_hw of
	// 0 reads "Off".
	Append(expected, {"enable: false", "no_color1: 0", "blend_hw: Unknown (0)", "dither: 0", "blend:"}, 1);
	Append(expected, blend_lines, 2);
	expected.push_back("cb_vs:");
	Append(expected,
		{"vertex_scale: [0, 0]", "vertex_offset: [0, 0]", "texture_scale: [0, 0]", "texture_offset: [0, 0]",
			"point_size: [0, 0]", "max_depth: 0", "line_aa1_width: 0"},
		1);
	expected.push_back("cb_ps:");
	Append(expected,
		{"FogColor_AREF: [0, 0, 0, 0]", "WH: [0, 0, 0, 0]", "TA_MaxDepth_Af: [0, 0, 0, 0]", "FbMask: [0, 0, 0, 0]",
			"HalfTexel: [0, 0, 0, 0]", "MinMax: [0, 0, 0, 0]", "LODParams: [0, 0, 0, 0]", "STRange: [0, 0, 0, 0]",
			"ChannelShuffle: [0, 0, 0, 0]", "ChannelShuffleOffset: [0, 0]", "TCOffsetHack: [0, 0]", "STScale: [0, 0]",
			"DitherMatrix_0: [0, 0, 0, 0]", "DitherMatrix_1: [0, 0, 0, 0]", "DitherMatrix_2: [0, 0, 0, 0]",
			"DitherMatrix_3: [0, 0, 0, 0]", "ScaleFactor: [0, 0, 0, 0]", "LineCovScale: 0"},
		1);

	EXPECT_EQ(Lines(Dump(DrawConfig())), expected);
}

// Mixes named values with values that have no name, such as dst_fmt 3 or atst 5. Either way the
// number follows in brackets, so an unnamed value can still be read from the dump.
TEST(GSHWConfigDumpTest, ValuesAndTheirNames)
{
	DrawConfig conf;
	conf.topology = DrawConfig::Topology::Triangle;
	conf.require_full_barrier = true;
	conf.drawarea = GSRect{-8, 4, 640, 448};
	conf.tex_hazard = DrawConfig::TexHazard::DEPTH;
	conf.destination_alpha = DrawConfig::DestinationAlphaMode::PrimIDTracking;
	conf.datm = DrawConfig::DATM::DATM1_RTA_CORRECTION;
	// The mask is printed in hexadecimal without a prefix: 0xF gives "f".
	conf.colormask.wrgba = 0xF;
	conf.ps.dst_fmt = 3;
	conf.ps.depth_fmt = DrawConfig::PS_DEPTH_FMT_RGBA;
	conf.ps.date = DrawConfig::PS_DATE_BARRIER_DATM1;
	conf.ps.atst = 5;
	conf.ps.afail = 6;
	conf.ps.tfx = DrawConfig::PS_TFX_NONE;
	conf.ps.tcc = 1;
	conf.ps.wms = 2;
	conf.ps.wmt = 3;
	conf.ps.blend_a = DrawConfig::PS_BLEND_CD;
	conf.ps.blend_b = DrawConfig::PS_BLEND_ZERO;
	conf.ps.blend_c = DrawConfig::PS_BLEND_AF;
	// The fourth blend term has no name for 3, so only that term becomes "Unknown" and the rest of
	// the formula stays readable.
	conf.ps.blend_d = 3;
	conf.ps.blend_hw = 4;
	conf.ps.channel = 7;
	conf.ps.dither = DrawConfig::PS_DITHER_RECIPROCAL_SCALED;
	conf.ps.scanmsk = 3;
	conf.ps.aa1 = DrawConfig::PS_AA1_TRIANGLE_SW_Z;
	conf.ps.sw_aniso = 16;
	conf.ps.rov_depth = 3;
	conf.ps.ztst = DrawConfig::PS_ZTST_GREATER;
	conf.vs.expand = static_cast<uint8_t>(DrawConfig::VSExpand::LineAA1);
	conf.sampler.triln = DrawConfig::TRILN_LINEAR_MIPMAP_LINEAR;
	conf.blend.enable = true;
	// Reverse subtraction puts the destination term first: "Cd * (1 - As) - Cs * As". The
	// operation shows only in the colour equation; the alpha equation keeps its plus.
	conf.blend.op = DrawConfig::OP_REV_SUBTRACT;
	conf.blend.src_factor = DrawConfig::SRC_ALPHA;
	conf.blend.dst_factor = DrawConfig::INV_SRC_ALPHA;
	conf.blend.src_factor_alpha = DrawConfig::CONST_ONE;
	conf.blend.dst_factor_alpha = DrawConfig::CONST_ZERO;
	conf.blend.constant = 128;
	conf.depth.ztst = DrawConfig::PS_ZTST_GEQUAL;
	conf.depth.zwe = 1;
	conf.alpha_second_pass.enable = true;
	conf.alpha_second_pass.colormask.wrgba = 0x8;
	conf.alpha_second_pass.ps_aref = 0.1f;
	conf.alpha_second_pass.ps.blend_mix = 1;
	// The same blend_hw of 4 is set in the main selector, where blend_mix is 0 and it has a name.
	// With blend_mix 1 it reads "INVALID (Blend Mix)".
	conf.alpha_second_pass.ps.blend_hw = 4;
	conf.blend_multi_pass.blend_hw = 6;
	conf.blend_multi_pass.blend.op = DrawConfig::OP_SUBTRACT;
	conf.blend_multi_pass.blend.src_factor = DrawConfig::DST_ALPHA;
	conf.blend_multi_pass.blend.dst_factor = DrawConfig::CONST_COLOR;
	conf.cb_vs.vertex_scale = {0.5f, -0.25f};
	// Tells unsigned from signed output: this prints as 4294967295, whereas the -1 in FbMask stays
	// -1.
	conf.cb_vs.max_depth = 0xFFFFFFFFu;
	conf.cb_ps.FbMask = {-1, 0, 255, 7};
	conf.cb_ps.ScaleFactor = {0.25f, 4.0f, 0.5f, 1e-7f};
	conf.cb_ps.LineCovScale = 1.5f;

	const std::string text = Dump(conf);
	const char* const expected[] = {
		"topology: Triangle (2)",
		"require_full_barrier: true",
		"drawarea: [-8, 4, 640, 448]",
		"tex_hazard: DEPTH",
		"destination_alpha: PrimIDTracking (3)",
		"datm: DATM1_RTA_CORRECTION (3)",
		"colormask: f",
		"\tdst_fmt: Unknown (3)",
		"\tdepth_fmt: RGBA (3)",
		"\tdate: Barrier DATM=1 (6)",
		"\tatst: UNKNOWN (5)",
		"\tafail: UNKNOWN (6)",
		"\ttfx: 4",
		"\ttcc: RGBA (1)",
		"\twms: REGION_CLAMP (2)",
		"\twmt: REGION_REPEAT (3)",
		"\tblend: (Cd - 0) * Af + Unknown",
		"\tblend_hw: SRC_HALF_ONE_DST_FACTOR (4)",
		"\tchannel: Unknown (7)",
		"\tdither: ReciprocalScaled (2)",
		"\tscanmsk: Odd prohibited (3)",
		"\taa1: TRIANGLE_SW_Z (3)",
		"\tsw_aniso: 16",
		"\trov_depth: Unknown (3)",
		"\tztst: GREATER (3)",
		"\texpand: LineAA1 (4)",
		"\ttriln: Linear_Mipmap_Linear (5)",
		"\tenable: true",
		"\tconstant: 128",
		"\tequation: Cd * (1 - As) - Cs * As",
		"\tequation_alpha: Cs * 1 + Cd * 0",
		"\tztst: GEQUAL (2)",
		"\tzwe: 1",
		"\tcolormask: 8",
		"\tps_aref: 0.1",
		"\t\tblend_hw: INVALID (Blend Mix) (4)",
		"\t\tblend_mix: 1",
		"\tblend_hw: INV_SRC_DST_BLEND_HALF (6)",
		"\t\tequation: Cs * Ad - Cd * Cf",
		"\tvertex_scale: [0.5, -0.25]",
		"\tmax_depth: 4294967295",
		"\tFbMask: [-1, 0, 255, 7]",
		"\tScaleFactor: [0.25, 4, 0.5, 1e-07]",
		"\tLineCovScale: 1.5",
	};
	// Neither order nor completeness is checked here, only that each line occurs.
	for (const char* line : expected)
		EXPECT_TRUE(HasLine(text, line)) << "missing: " << line << "\n" << text;
}

// The name of blend_hw depends on blend_mix: 1 is SRC_ONE_DST_FACTOR without mixing and
// BMIX1_ALPHA_HIGH_ONE with blend_mix 2. While mixing, 6 is "INVALID" because it has a name only
// without mixing, and 7 is "Unknown" because it has none in either case.
TEST(GSHWConfigDumpTest, NamesWithoutAValue)
{
	struct Case
	{
		uint32_t blend_mix, blend_hw;
		const char* line;
	} blend_hw_cases[] = {
		{0, 0, "\tblend_hw: Off (0)"},
		{0, 1, "\tblend_hw: SRC_ONE_DST_FACTOR (1)"},
		{0, 6, "\tblend_hw: INV_SRC_DST_BLEND_HALF (6)"},
		{0, 7, "\tblend_hw: Unknown (7)"},
		{2, 0, "\tblend_hw: Off (0)"},
		{2, 1, "\tblend_hw: BMIX1_ALPHA_HIGH_ONE (1)"},
		{3, 3, "\tblend_hw: BMIX2_OVERFLOW (3)"},
		{1, 6, "\tblend_hw: INVALID (Blend Mix) (6)"},
		{1, 7, "\tblend_hw: Unknown (7)"},
	};
	for (const Case& c : blend_hw_cases)
	{
		DrawConfig conf;
		conf.ps.blend_mix = c.blend_mix;
		conf.ps.blend_hw = c.blend_hw;
		EXPECT_TRUE(HasLine(Dump(conf), c.line)) << c.line;
	}

	for (uint32_t date : {4u, 7u})
	{
		DrawConfig conf;
		conf.ps.date = date;
		EXPECT_TRUE(HasLine(Dump(conf), "\tdate: Unknown (" + std::to_string(date) + ")"));
	}

	DrawConfig conf;
	// An unnamed operation takes the operator's place between the two terms.
	conf.blend.op = 5;
	conf.blend_multi_pass.blend_hw = 7;
	const std::string text = Dump(conf);
	EXPECT_TRUE(HasLine(text, "\tequation: Cs * Cs Unknown Cd * Cs"));
	EXPECT_TRUE(HasLine(text, "\tblend_hw: Unknown (7)"));
}

TEST(GSHWConfigDumpTest, SectionsCanBeLeftOut)
{
	HWConfigDumper dumper;
	// The flags follow the order of the sections in the text; the second and the ninth leave vs
	// and cb_ps on.
	dumper.Dump(DrawConfig(), false, true, false, false, false, false, false, false, true);
	const std::vector<std::string> lines = Lines(dumper.GetText());
	// Only section headers end in a colon, since other lines end in their value. Nested headers
	// would keep their tab and so show up as well.
	const std::vector<std::string> headers = [&] {
		std::vector<std::string> h;
		for (const std::string& line : lines)
		{
			if (!line.empty() && line.back() == ':')
				h.push_back(line);
		}
		return h;
	}();
	EXPECT_EQ(headers, (std::vector<std::string>{"vs:", "cb_ps:"}));
	// The ten lines ahead of the first section remain, then vs with its header and 5 lines and
	// cb_ps with its header and 18: 35 in all.
	EXPECT_EQ(lines.size(), 10u + 1 + 5 + 1 + 18);
}

TEST(GSHWConfigDumpTest, WritesTheFileOrNothing)
{
	TestTempDir dir("gs_hwconfig");
	DrawConfig conf;
	conf.ps.fog = 1;
	const std::string path = dir.File("00042_hwconfig.txt");
	DumpHWConfig(path, conf);

	// Binary mode keeps the bytes as written, so the comparison covers the line ends too.
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	EXPECT_EQ(ss.str(), Dump(conf));
	EXPECT_TRUE(HasLine(ss.str(), "\tfog: 1"));

	// A folder that does not exist: nothing is written, and the run fails naming the file.
	RunFailure::Clear();
	const std::string missing = dir.File("missing/00043_hwconfig.txt");
	DumpHWConfig(missing, conf);
	std::vector<std::string> names;
	// The listing includes folders, so it also shows that the writer did not create the missing
	// one.
	for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
		names.push_back(entry.path().filename().string());
	EXPECT_EQ(names, std::vector<std::string>{"00042_hwconfig.txt"});
	EXPECT_TRUE(RunFailure::HasFailed());
	EXPECT_EQ(RunFailure::GetMessage(),
		"Failed to write a draw dump: '" + missing + "': errno 2: No such file or directory");
	// Keeps the provoked failure from reaching tests that run later in the same program.
	RunFailure::Clear();
}
