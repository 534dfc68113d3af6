/*
 * Checks the patch text parser mostly through tables of input, expected result and expected log
 * fragment. ParsePatchText is judged by a one-line summary of each group it leaves in the list,
 * ParseDynamicPatch by the entries it adds to a group. Further tests look at single command
 * fields, at repeated names across two texts, and at the lighter readers HasUnlabelledPatchLine
 * and ReadPatchInfo, which follow slightly different rules from the full parser. No patch is
 * applied to memory here; only text handling is covered.
 */
#include "PatchTestHost.h"

#include "core/Patch/Patch.h"
#include "tests/TestLogCapture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// One line per group: name, command count, dynamic patch count and the overrides.
	std::vector<std::string> DescribePatchList(const Patch::PatchList& list)
	{
		std::vector<std::string> out;
		for (const Patch::PatchGroup& group : list)
		{
			// Two commands and one dynamic patch in group A give "A:2:1"; an unnamed group starts
			// with the colon, as in ":1:0".
			std::string line = fmt::format("{}:{}:{}", group.name, group.patches.size(), group.dpatches.size());
			// An override is added only when set, so "il=0" (mode 0 requested) stays distinct from
			// no override at all. Four decimals make 16:9 compare as the text 1.7778 instead of as
			// an inexact float.
			if (group.override_aspect_ratio.has_value())
				line += fmt::format(":ar={:.4f}", group.override_aspect_ratio.value());
			if (group.override_interlace_mode.has_value())
				line += fmt::format(":il={}", group.override_interlace_mode.value());
			out.push_back(std::move(line));
		}
		return out;
	}

	struct PnachCase
	{
		// Printed when a check fails, to tell which row it was.
		const char* what;
		const char* text;
		// Expected summaries from DescribePatchList, in list order.
		std::vector<std::string> groups;
		// Expected return value of ParsePatchText. It counts groups newly added to the list, so a
		// merge into the unnamed group or a skipped duplicate does not raise it.
		uint32_t added;
		// A fragment the log must hold; empty when nothing is to be logged.
		const char* log;
	};

	// A group reaches the list only if it holds a command or a dynamic patch; an override alone
	// does not keep it. In the merging row the unnamed group starts with one command and the later
	// "[]" section brings two more, giving ":3:0", while the return value stays 2 for the unnamed
	// group and A. A bad override is reported but its group survives, whereas a bad command is
	// dropped. Interlace numbers are read by prefix, so "3abc" gives 3 and "-0" gives 0, while 10
	// and -1 are rejected as out of range.
	const PnachCase s_pnach_cases[] = {
		{"comment after header with space is malformed", "[Widescreen] // 16:9\npatch=1,EE,2010A000,word,3F800000\n",
			{":1:0"}, 1, "Malformed patch line: [Widescreen] \n"},
		{"comment right after header", "[Widescreen]// 16:9\npatch=1,EE,2010A000,word,3F800000\n", {"Widescreen:1:0"}, 1, ""},
		{"empty name", "[]\npatch=1,EE,2010A000,word,3F800000\n", {":1:0"}, 1, "Malformed patch name: []"},
		{"lone bracket", "[\npatch=1,EE,2010A000,word,3F800000\n", {":1:0"}, 1, "Malformed patch line: ["},
		{"override before first header carries over", "gsaspectratio=16:9\n[Widescreen]\npatch=1,EE,2010A000,word,3F800000\n",
			{"Widescreen:1:0:ar=1.7778"}, 1, ""},
		{"group with only an override is dropped", "[Widescreen]\ngsaspectratio=16:9\n", {}, 0, ""},
		{"header without lines is dropped", "[A]\n[B]\npatch=0,EE,0,byte,1\n", {"B:1:0"}, 1, ""},
		{"CRLF, comments and unknown keys", "// whole-line comment\r\n[A]\r\nauthor=me\r\ncomment=x\r\nnoequals\r\npatch=0,EE,0,byte,1 // trailing\r\n",
			{"A:1:0"}, 1, ""},
		{"space after a comma", "patch=1, EE,2010A000,word,3F800000", {}, 0, "Unrecognized CPU Target: ' EE'"},
		{"address with 0x prefix", "patch=1,EE,0x2010A000,word,3F800000", {}, 0,
			"Malformed address '0x2010A000', a hex number without prefix (e.g. 0123ABCD) is expected"},
		{"address beyond 32 bits", "patch=1,EE,100000000,word,0", {}, 0, "Malformed address '100000000'"},
		{"six fields", "patch=1,EE,2010A000,word,3F800000,1", {}, 0,
			"(Patch) Error Parsing: patch=1,EE,2010A000,word,3F800000,1: Expected 5 data parameters; only found 6"},
		{"four fields", "patch=1,EE,2010A000,word", {}, 0, "Expected 5 data parameters; only found 4"},
		{"place out of range", "patch=4,EE,0,word,0", {}, 0, "Invalid 'place' value '4' (0: on boot only"},
		{"place of two characters", "patch=01,EE,0,word,0", {}, 0, "Invalid 'place' value '01'"},
		{"unknown type", "patch=0,EE,0,dword,0", {}, 0, "Unrecognized Operand Size: 'dword'"},
		{"type in upper case", "patch=0,EE,0,WORD,0", {}, 0, "Unrecognized Operand Size: 'WORD'"},
		{"cpu in lower case", "patch=0,ee,0,word,0", {}, 0, "Unrecognized CPU Target: 'ee'"},
		{"data not hex", "patch=0,EE,0,word,xyz", {}, 0, "Malformed data 'xyz', a hex number without prefix"},
		{"data beyond 64 bits", "patch=0,EE,0,double,10000000000000000", {}, 0, "Malformed data '10000000000000000'"},
		{"byte string that is not hex", "patch=0,EE,0,bytes,ZZ", {}, 0, "Malformed data 'ZZ', a hex string without prefix"},
		{"empty byte string", "patch=0,EE,0,bytes,", {}, 0, "Malformed data '', a hex string without prefix"},
		{"interlace 10", "[A]\ngsinterlacemode=10\npatch=0,EE,0,byte,1", {"A:1:0"}, 1, "Patch error: 10 is an unknown interlace mode."},
		{"interlace x", "[A]\ngsinterlacemode=x\npatch=0,EE,0,byte,1", {"A:1:0"}, 1, "Patch error: x is an unknown interlace mode."},
		{"interlace -0", "[A]\ngsinterlacemode=-0\npatch=0,EE,0,byte,1", {"A:1:0:il=0"}, 1, ""},
		{"interlace 3abc", "[A]\ngsinterlacemode=3abc\npatch=0,EE,0,byte,1", {"A:1:0:il=3"}, 1, ""},
		{"interlace -1", "[A]\ngsinterlacemode=-1\npatch=0,EE,0,byte,1", {"A:1:0"}, 1, "Patch error: -1 is an unknown interlace mode."},
		{"aspect with zero height", "[A]\ngsaspectratio=16:0\npatch=0,EE,0,byte,1", {"A:1:0"}, 1, "Patch error: 16:0 is an unknown aspect ratio."},
		{"aspect with zero width", "[A]\ngsaspectratio=0:9\npatch=0,EE,0,byte,1", {"A:1:0"}, 1, "Patch error: 0:9 is an unknown aspect ratio."},
		{"aspect with another separator", "[A]\ngsaspectratio=16/9\npatch=0,EE,0,byte,1", {"A:1:0"}, 1, "Patch error: 16/9 is an unknown aspect ratio."},
		{"aspect with spaces and a tail", "[A]\ngsaspectratio=4 : 3x\npatch=0,EE,0,byte,1", {"A:1:0:ar=1.3333"}, 1, ""},
		{"unnamed groups merge", "patch=0,EE,0,byte,1\n[A]\npatch=0,EE,0,byte,2\n[]\npatch=0,EE,0,byte,3\npatch=0,EE,0,byte,4\n",
			{":3:0", "A:1:0"}, 2, "Patch: Merging 2 new patch commands into ungrouped list."},
		{"duplicate name in one text", "[A]\npatch=0,EE,0,byte,1\n[A]\npatch=0,EE,0,byte,2\n", {"A:1:0"}, 1,
			"Patch: Skipped loading patch 'A' since a patch with a duplicate name was already loaded."},
		{"names are case-sensitive", "[A]\npatch=0,EE,0,byte,1\n[a]\npatch=0,EE,0,byte,2\n", {"A:1:0", "a:1:0"}, 2, ""},
		{"unnamed dynamic-only group after an unnamed group is a duplicate",
			"patch=0,EE,0,byte,1\n[]\ndpatch=0,0,0\n", {":1:0"}, 1, "Skipped loading patch ''"},
		{"dynamic patch in a named group", "[D]\ndpatch=0,1,1,0,3C020000,0,3C020001\n", {"D:0:1"}, 1, ""},
		{"keys are case-sensitive", "[A]\nPatch=0,EE,0,byte,1\npatch=0,EE,0,byte,2\n", {"A:1:0"}, 1, ""},
	};
} // namespace

class PnachTextTest : public ::testing::TestWithParam<PnachCase>
{
};

TEST_P(PnachTextTest, ParsesGroupsAndReportsErrors)
{
	const PnachCase& c = GetParam();
	// Set up before parsing, because the messages are examined afterwards.
	TestLogCapture log;
	Patch::PatchList list;
	EXPECT_EQ(Patch::ParsePatchText(&list, c.text), c.added) << c.what;
	EXPECT_EQ(DescribePatchList(list), c.groups) << c.what;
	// A row with a fragment needs only that fragment somewhere in the log. A row without one fails
	// on "rror", which matches both "Error" and "error"; other log lines do not matter.
	if (c.log[0] != '\0')
		EXPECT_TRUE(log.Contains(c.log)) << c.what << "\nlog:\n" << log.Text();
	else
		EXPECT_EQ(log.Text().find("rror"), std::string::npos) << c.what << "\nlog:\n" << log.Text();
}

// Turns each row into its own test, so one failing row does not stop the others.
INSTANTIATE_TEST_SUITE_P(Cases, PnachTextTest, ::testing::ValuesIn(s_pnach_cases));

TEST(PnachCommand, FieldsOfWordAndByteStringCommands)
{
	Patch::PatchList list;
	// The three commands share one header, so the result is one group. This and the size check
	// below are assertions because the following lines index into the list.
	ASSERT_EQ(Patch::ParsePatchText(&list, "[A]\npatch=1,EE,2010A000,word,3F800000\npatch=0,IOP,1000,bytes,0A0B0C\n"
										   "patch=3,EE,00000010,extended,ffffffffffffffff\n"),
		1u);
	ASSERT_EQ(list[0].patches.size(), 3u);

	const Patch::PatchCommand& word = list[0].patches[0];
	EXPECT_EQ(word.place, Patch::PatchPlace::Continuously);
	EXPECT_EQ(word.cpu, Patch::PatchCpu::EE);
	EXPECT_EQ(word.type, Patch::PatchDataType::Word);
	EXPECT_EQ(word.address, 0x2010A000u);
	// The data digits are taken as a plain integer; 3F800000 is not converted to the float 1.0
	// that has this bit pattern.
	EXPECT_EQ(word.data, 0x3F800000u);
	// Only a byte-string command owns a buffer; for the other types the value sits in data.
	EXPECT_FALSE(word.bytes);

	const Patch::PatchCommand& bytes = list[0].patches[1];
	EXPECT_EQ(bytes.place, Patch::PatchPlace::OnBoot);
	EXPECT_EQ(bytes.cpu, Patch::PatchCpu::IOP);
	EXPECT_EQ(bytes.type, Patch::PatchDataType::Bytes);
	EXPECT_EQ(bytes.address, 0x1000u);
	// For a byte string, data holds the length instead of a value: the six digits 0A0B0C make 3
	// bytes, kept in text order.
	ASSERT_EQ(bytes.data, 3u);
	ASSERT_TRUE(bytes.bytes);
	EXPECT_EQ(bytes.bytes[0], 0x0A);
	EXPECT_EQ(bytes.bytes[1], 0x0B);
	EXPECT_EQ(bytes.bytes[2], 0x0C);

	const Patch::PatchCommand& extended = list[0].patches[2];
	EXPECT_EQ(extended.type, Patch::PatchDataType::Extended);
	EXPECT_EQ(extended.data, 0xFFFFFFFFFFFFFFFFull);
	// The printed form puts the type before the address, while patch text has the address first,
	// so the output cannot be fed back to the parser as it stands.
	EXPECT_EQ(extended.ToString(), "3,EE,extended,00000010,ffffffffffffffff");

	// A copy owns its own bytes.
	const Patch::PatchCommand copy = bytes.Clone();
	ASSERT_TRUE(copy.bytes);
	// Different pointers show that the buffer was duplicated; a shared one would tie the copy to
	// the lifetime of the original.
	EXPECT_NE(copy.bytes.get(), bytes.bytes.get());
	EXPECT_EQ(copy.bytes[2], 0x0C);
}

TEST(PnachGroups, SecondFileWithTheSameGroupIsSkipped)
{
	TestLogCapture log;
	Patch::PatchList list;
	EXPECT_EQ(Patch::ParsePatchText(&list, "[Widescreen]\npatch=1,EE,0,word,1\n"), 1u);
	// Both texts go into the same list. Only Other is new, so the call returns 1 although the text
	// has two groups.
	EXPECT_EQ(Patch::ParsePatchText(&list, "[Widescreen]\npatch=1,EE,4,word,2\n[Other]\npatch=1,EE,8,word,3\n"), 1u);
	EXPECT_EQ(DescribePatchList(list), (std::vector<std::string>{"Widescreen:1:0", "Other:1:0"}));
	// The first definition wins: the value is still 1, not the 2 from the second text.
	EXPECT_EQ(list[0].patches[0].data, 1u);
	EXPECT_TRUE(log.Contains("Patch: Skipped loading patch 'Widescreen' since a patch with a duplicate name was already loaded."));
}

// --- Dynamic patches ------------------------------------------------------------------------------

namespace
{
	struct DPatchCase
	{
		// The part after "dpatch=", passed to the parser without its key.
		const char* value;
		// Empty when the value is accepted.
		const char* error;
		// Each entry is an offset followed by a value, both written in hex in the text.
		std::vector<Patch::DynamicPatchEntry> pattern;
		std::vector<Patch::DynamicPatchEntry> replacement;
	};

	// A value starts with the type, the number of patterns and the number of replacements,
	// followed by an offset and a value for each entry. "0,2,0,0,1,4,2" thus means two patterns,
	// value 1 at offset 0 and value 2 at offset 4, and no replacements. Zero entries are accepted.
	// Numbers may have a tail, so "1abc" counts as 1 and "1F:" as 0x1F, but a leading space as in
	// " 4" is an error. Counts are decimal, and offsets and values are hex without a prefix.
	const DPatchCase s_dpatch_cases[] = {
		{"0,1,1,0,3C020000,0,3C020001", "", {{0, 0x3C020000}}, {{0, 0x3C020001}}},
		{"0,2,0,0,1,4,2", "", {{0, 1}, {4, 2}}, {}},
		{"0,0,0", "", {}, {}},
		{"0,1abc,0,8,1F:", "", {{8, 0x1F}}, {}},
		{"1,1,1,0,0,0,0", "Unsupported version/type '1', only 0 is currently supported", {}, {}},
		{"0,1,1,0,0,0", "Expected 2 fields for each 1 patterns and 1 replacements; found 4", {}, {}},
		{"0,x,1", "Malformed number of patterns 'x', a decimal number is expected", {}, {}},
		{"0,1,y", "Malformed number of replacements 'y', a decimal number is expected", {}, {}},
		{"x,0,0", "Malformed version/type 'x', a decimal number(e.g. 0,1,2) is expected", {}, {}},
		{"0,1", "Expected at least 3 data parameters; only found 2", {}, {}},
		{"0,1,0,zz,1", "Malformed offset 'zz', a hex number without prefix (e.g. 0123ABCD) is expected", {}, {}},
		{"0,1,0,4,g", "Malformed value 'g', a hex number without prefix (e.g. 0123ABCD) is expected", {}, {}},
		{"0,0,1,4,100000000", "Malformed value '100000000'", {}, {}},
		{"0,1,0, 4,1", "Malformed offset ' 4'", {}, {}},
		// Counts whose field total wraps in 32 bits (3 + 2 * 2^32 = 3) must not pass with three fields.
		{"0,2147483648,2147483648", "Expected 2 fields for each 2147483648 patterns and 2147483648 replacements; found 1", {}, {}},
		{"0,4294967295,1", "Expected 2 fields for each 4294967295 patterns and 1 replacements; found 1", {}, {}},
	};
} // namespace

class DynamicPatchTextTest : public ::testing::TestWithParam<DPatchCase>
{
};

TEST_P(DynamicPatchTextTest, ParsesOrReports)
{
	const DPatchCase& c = GetParam();
	TestLogCapture log;
	Patch::PatchGroup group;
	group.name = "D";
	// Called directly on a group made by hand, so no header line or ParsePatchText rule plays a
	// part.
	Patch::ParseDynamicPatch(&group, "dpatch", c.value);
	if (c.error[0] == '\0')
	{
		// An assertion, because the next two lines read the first element.
		ASSERT_EQ(group.dpatches.size(), 1u) << c.value << "\n" << log.Text();
		EXPECT_EQ(group.dpatches[0].pattern, c.pattern) << c.value;
		EXPECT_EQ(group.dpatches[0].replacement, c.replacement) << c.value;
	}
	else
	{
		// A rejected value must leave nothing half-built in the group.
		EXPECT_TRUE(group.dpatches.empty()) << c.value;
		// The message repeats the key and the value before the reason, so "0,1" is reported as
		// "dpatch=0,1: Expected at least 3 data parameters; only found 2".
		EXPECT_TRUE(log.Contains(fmt::format("(dPatch) Error Parsing: dpatch={}: {}", c.value, c.error))) << log.Text();
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, DynamicPatchTextTest, ::testing::ValuesIn(s_dpatch_cases));

// --- Light readers ------------------------------------------------------------------------------

TEST(PnachUnlabelledLine, FoundOnlyBeforeTheFirstHeader)
{
	// Spaces around the key and the equals sign are tolerated, a commented-out command does not
	// count, and a dpatch line is not taken for a patch line.
	const std::pair<const char*, bool> cases[] = {
		{"patch=0,EE,0,byte,1\n[A]\n", true},
		{"// c\n  patch = 0,EE,0,byte,1", true},
		{"[A]\npatch=0,EE,0,byte,1\n", false},
		{"[]\npatch=0,EE,0,byte,1\n", true}, // two brackets are no header here
		{"author=x\ndpatch=0,0,0\n", false},
		{"", false},
		{"// patch=0,EE,0,byte,1\n", false},
	};
	for (const auto& [text, expected] : cases)
		EXPECT_EQ(Patch::HasUnlabelledPatchLine(text), expected) << text;
}

TEST(PnachInfo, NamesPlacesDescriptionsAndUnlabelledCount)
{
	TestLogCapture log;
	Patch::PatchInfoList list;
	uint32_t unlabelled = 0;
	// The text packs one special case into each section, and the expectations below follow its
	// order.
	Patch::ReadPatchInfo(&list, &unlabelled,
		"patch=1,EE,0,word,0\npatch=2,EE,0,word,0\n"
		"[Same]\nauthor=Someone\ncomment=From the comment\ndescription=Described\npatch=1,EE,0,word,0\npatch=1,EE,4,word,0\n"
		"[Mixed]\ncomment=Only comment\npatch=1,EE,0,word,0\npatch=2,EE,0,word,0\npatch=1,EE,0,word,0\n"
		"[Dynamic]\npatch=1,EE,0,word,0\ndpatch=0,0,0\n"
		"[BadPlace]\npatch=7,EE,0,word,0\n"
		"[NoPatch]\ndescription=nothing\n"
		"[Same]\npatch=0,EE,0,word,0\n"
		"[]\npatch=1,EE,0,word,0\n"
		"[Last]\n");
	// Counts the two commands ahead of the first header. The command under "[]" comes after named
	// sections and is not counted.
	EXPECT_EQ(unlabelled, 2u);
	// Same, Mixed, Dynamic, BadPlace, NoPatch and Last. The second Same is a duplicate and "[]"
	// has no name, so neither adds an entry.
	ASSERT_EQ(list.size(), 6u);

	EXPECT_EQ(list[0].name, "Same");
	EXPECT_EQ(list[0].author, "Someone");
	// The section gives a comment and then a description, and the description is the one shown;
	// Mixed below has only a comment, which takes its place.
	EXPECT_EQ(list[0].description, "Described");
	// A place is reported when the commands agree on it; both commands of Same use 1.
	EXPECT_EQ(list[0].place, Patch::PatchPlace::Continuously);

	EXPECT_EQ(list[1].name, "Mixed");
	EXPECT_EQ(list[1].description, "Only comment");
	// The commands use places 1, 2 and 1. Once they disagree the place stays empty, even though
	// the last one matches the first again.
	EXPECT_FALSE(list[1].place.has_value());

	EXPECT_EQ(list[2].name, "Dynamic");
	// The dynamic patch removes the place that the ordinary command before it would have given.
	EXPECT_FALSE(list[2].place.has_value());
	EXPECT_EQ(list[3].name, "BadPlace");
	// Place 7 is out of range, yet the group itself is still listed.
	EXPECT_FALSE(list[3].place.has_value());
	EXPECT_EQ(list[4].name, "NoPatch");
	EXPECT_FALSE(list[4].place.has_value());
	// A header with nothing after it is listed here, while ParsePatchText drops such a group.
	EXPECT_EQ(list[5].name, "Last");

	EXPECT_TRUE(log.Contains("Patch: Skipped reading patch 'Same' since a patch with a duplicate name was already loaded."));

	// Without a counter nothing is counted, and a second text adds only new names.
	Patch::ReadPatchInfo(&list, nullptr, "patch=1,EE,0,word,0\n[New]\npatch=1,EE,0,word,0\n[Mixed]\n");
	// Six entries plus New. The repeated Mixed adds nothing, and the unlabelled command must not
	// write through the null counter.
	ASSERT_EQ(list.size(), 7u);
	EXPECT_EQ(list[6].name, "New");
}

TEST(PnachNames, TableOfPlacesCpusAndTypes)
{
	// The name of a place is the digit used in patch text, the same one ToString prints first.
	EXPECT_STREQ(Patch::GetPlaceName(Patch::PatchPlace::OnBootAndWhenEnabled), "3");
	EXPECT_STREQ(Patch::GetCpuName(Patch::PatchCpu::IOP), "IOP");
	EXPECT_STREQ(Patch::GetDataTypeName(Patch::PatchDataType::Byte), "byte");
	// Type names are lower case like the words the parser accepts, which matters because its
	// matching is case-sensitive.
	EXPECT_STREQ(Patch::GetDataTypeName(Patch::PatchDataType::BEDouble), "bedouble");
	EXPECT_STREQ(Patch::GetDataTypeName(Patch::PatchDataType::Bytes), "bytes");
}
