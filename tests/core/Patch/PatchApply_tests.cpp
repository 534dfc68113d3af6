/*
 * Runs parsed patch commands against memory and checks the bytes that come out and, where it
 * matters, the writes that were made. The first tests hand commands straight to
 * Patch::ApplyPatchCommand with a PatchTestMemory for the EE and one for the IOP; the caller keeps
 * an ExtendedCodeState between calls, because an extended code may span several lines. The middle
 * tests parse text, enable its groups and run a pass over the active list, which is global to
 * Patch and is therefore unloaded around each test. The last fixture repeats this on the allocated
 * EE and IOP RAM, adding dynamic patches and copies that run past the end of memory.
 */
#include "PatchTestHost.h"
#include "PatchTestMemory.h"

#include "common/StringUtil.h"
#include "core/Patch/Patch.h"
#include "core/SysMemory.h"
#include "tests/core/SysMemoryTestScope.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
	using AddressWord = std::pair<uint32_t, uint32_t>;

	// Data is 64 bits wide for every type; a narrower type uses the low part, as the plain command
	// test shows.
	Patch::PatchCommand MakeCommand(Patch::PatchPlace place, Patch::PatchCpu cpu, Patch::PatchDataType type, uint32_t address, uint64_t data)
	{
		Patch::PatchCommand command;
		command.place = place;
		command.cpu = cpu;
		command.type = type;
		command.address = address;
		command.data = data;
		return command;
	}

	// An extended line is a pair of 32-bit words: a goes into the address field and d into the
	// data field. Depending on the code, either word can hold an address, a count or a value, so a
	// stands for the raw word and not for a plain target address.
	Patch::PatchCommand ExtendedLine(uint32_t a, uint32_t d, Patch::PatchPlace place = Patch::PatchPlace::OnBoot)
	{
		return MakeCommand(place, Patch::PatchCpu::EE, Patch::PatchDataType::Extended, a, d);
	}

	// One row of the extended code table: memory before, the lines in the order they run, and
	// memory after. Addresses and contents are EE words.
	struct ExtendedCase
	{
		// Printed with a failure, as the rows share one test body and have no other readable name.
		const char* what;
		// Stored with Set, which does not count as a write, so a row can prepare memory and still
		// expect an empty write log.
		std::vector<AddressWord> initial;
		// Applied in order with one shared state; a code that takes a second or third line finds
		// it here as the next pair.
		std::vector<AddressWord> lines;
		// Words not listed here are not compared, so a row must name an address that should stay
		// unchanged.
		std::vector<AddressWord> expected;
		// Tells a code that wrote nothing from one that wrote back the value already there, which
		// the expected words alone can't.
		bool expect_no_writes = false;
	};

	// Three byte writes after a condition: which of them happen shows how many lines were skipped.
	const std::vector<AddressWord> s_three_byte_writes = {{0x00200000, 1}, {0x00200001, 2}, {0x00200002, 3}};

	// Puts the condition line in front of the three writes to 0x200000. Read back as one word,
	// they give 0x00030201 when all ran, 0x00030200 when the first was skipped and 0x00030000 when
	// the first two were. The array above must stay defined before the case table, as this
	// function reads it while the table is being initialised.
	std::vector<AddressWord> ConditionThen(AddressWord condition)
	{
		std::vector<AddressWord> lines = {condition};
		lines.insert(lines.end(), s_three_byte_writes.begin(), s_three_byte_writes.end());
		return lines;
	}

	// The top nibble of the first word picks the code. In a D line such as D0100000 02000001, the
	// second word holds the line count n (02), the comparison (0), the size (0 for 16 bits, 1 for
	// 8) and the value (0001). An E line moves size, n and value into its first word: E1020012 is
	// 8 bits, two lines, value 0x12. The serial row's 00030002 means three writes two words apart,
	// with 0x10 added to the value each time. In a 6 code, 00020001 is width 2 (32 bits) and one
	// link.
	const ExtendedCase s_extended_cases[] = {
		{"8-bit write", {}, {{0x00100000, 0x12345678}}, {{0x100000, 0x78}}},
		{"16-bit write masks the address", {}, {{0x10100002, 0xBEEF}}, {{0x100000, 0xBEEF0000}}},
		{"32-bit write", {}, {{0x20100000, 0xDEADBEEF}}, {{0x100000, 0xDEADBEEF}}},
		{"8-bit increment of 0xFF wraps", {{0x100000, 0xFF}}, {{0x30000001, 0x00100000}}, {{0x100000, 0x00}}},
		{"8-bit decrement", {{0x100000, 1}}, {{0x30100002, 0x00100000}}, {{0x100000, 0xFF}}},
		{"16-bit increment wraps", {{0x100000, 0xFFF8}}, {{0x30200010, 0x00100000}}, {{0x100000, 0x0008}}},
		{"16-bit decrement", {{0x100000, 5}}, {{0x30300006, 0x00100000}}, {{0x100000, 0xFFFF}}},
		{"32-bit increment takes the next line", {{0x100000, 0xFFFFFFFE}}, {{0x30400000, 0x00100000}, {5, 0}}, {{0x100000, 3}}},
		{"32-bit decrement", {}, {{0x30500000, 0x00100000}, {1, 0}}, {{0x100000, 0xFFFFFFFF}}},
		{"serial write", {}, {{0x40100000, 0x00030002}, {0x1000, 0x10}},
			{{0x100000, 0x1000}, {0x100004, 0}, {0x100008, 0x1010}, {0x10000C, 0}, {0x100010, 0x1020}, {0x100018, 0}}},
		{"copy", {{0x100000, 0x44332211}, {0x100004, 0x55}}, {{0x50100000, 4}, {0x00200000, 0}},
			{{0x200000, 0x44332211}, {0x200004, 0}}},
		{"pointer write, one link, 32-bit", {{0x100000, 0x00200000}}, {{0x60100000, 0x11223344}, {0x00020001, 0x10}},
			{{0x200010, 0x11223344}}},
		{"pointer write, count 2: that line's D and the next line's A", {{0x100000, 0x200000}, {0x200008, 0x300000}},
			{{0x60100000, 0xAB}, {0x00000002, 0x8}, {0x4, 0xFFFF}}, {{0x300004, 0xAB}}},
		{"pointer write, count 3: both words of the next line", {{0x100000, 0x200000}, {0x200008, 0x300000}, {0x300004, 0x400000}},
			{{0x60100000, 0xBEEF}, {0x00010003, 0x8}, {0x4, 0xC}}, {{0x40000C, 0xBEEF}}},
		{"pointer write with a null base", {}, {{0x60100000, 1}, {0x00020001, 0x10}}, {{0x10, 0}}, true},
		{"pointer write with a null link", {{0x100000, 0x200000}}, {{0x60100000, 1}, {0x00020002, 0x8}, {0x4, 0}}, {}, true},
		{"pointer write of width 3 writes nothing", {{0x100000, 0x200000}}, {{0x60100000, 1}, {0x00030001, 0}}, {}, true},
		{"8-bit OR", {{0x100000, 0xF0}}, {{0x70100000, 0x0000000F}}, {{0x100000, 0xFF}}},
		{"16-bit AND", {{0x100000, 0x1234}}, {{0x70100000, 0x003000F0}}, {{0x100000, 0x0030}}},
		{"8-bit XOR", {{0x100000, 0x0F}}, {{0x70100000, 0x004000FF}}, {{0x100000, 0xF0}}},
		{"16-bit XOR", {{0x100000, 0xFFFF}}, {{0x70100000, 0x0050FF00}}, {{0x100000, 0x00FF}}},
		{"bit operation 6 does nothing", {{0x100000, 1}}, {{0x70100000, 0x006000FF}}, {{0x100000, 1}}, true},
		{"condition fails with n 0: one line skipped", {{0x100000, 1}}, ConditionThen({0xD0100000, 0x00000002}), {{0x200000, 0x00030200}}},
		{"condition fails with n 1: one line skipped", {{0x100000, 1}}, ConditionThen({0xD0100000, 0x01000002}), {{0x200000, 0x00030200}}},
		{"condition fails with n 2: two lines skipped", {{0x100000, 1}}, ConditionThen({0xD0100000, 0x02000002}), {{0x200000, 0x00030000}}},
		{"condition holds", {{0x100000, 1}}, ConditionThen({0xD0100000, 0x02000001}), {{0x200000, 0x00030201}}},
		{"condition of size 2 does nothing", {{0x100000, 1}}, ConditionThen({0xD0100000, 0x02020002}), {{0x200000, 0x00030201}}},
		{"comparison 8 does nothing", {{0x100000, 1}}, ConditionThen({0xD0100000, 0x02800002}), {{0x200000, 0x00030201}}},
		{"8-bit less-than holds", {{0x100000, 0x0105}}, ConditionThen({0xD0100000, 0x01210006}), {{0x200000, 0x00030201}}},
		{"8-bit less-than fails", {{0x100000, 0x0105}}, ConditionThen({0xD0100000, 0x01210004}), {{0x200000, 0x00030200}}},
		{"16-bit greater-than compares unsigned", {{0x100000, 0x8000}}, ConditionThen({0xD0100000, 0x01307FFF}), {{0x200000, 0x00030201}}},
		{"AND is zero", {{0x100000, 1}}, ConditionThen({0xD0100000, 0x01400002}), {{0x200000, 0x00030201}}},
		{"AND is not zero fails", {{0x100000, 1}}, ConditionThen({0xD0100000, 0x01500002}), {{0x200000, 0x00030200}}},
		{"OR is zero fails", {{0x100000, 1}}, ConditionThen({0xD0100000, 0x01600000}), {{0x200000, 0x00030200}}},
		{"E-code not-equal fails on an equal byte", {{0x100000, 0x12}}, ConditionThen({0xE1010012, 0x10100000}), {{0x200000, 0x00030200}}},
		{"E-code not-equal holds", {{0x100000, 0x12}}, ConditionThen({0xE1010013, 0x10100000}), {{0x200000, 0x00030201}}},
		{"E-code of two lines", {{0x100000, 0x12}}, ConditionThen({0xE1020012, 0x10100000}), {{0x200000, 0x00030000}}},
		{"top nibble 8 does nothing", {}, {{0x80100000, 1}}, {}, true},
		{"unknown 3-form does nothing", {{0x100000, 1}}, {{0x30600000, 0x00100000}}, {{0x100000, 1}}, true},
	};
} // namespace

class ExtendedCodeTest : public ::testing::TestWithParam<ExtendedCase>
{
};

// Feeds the row's lines one by one, as a pass would, and then compares memory.
TEST_P(ExtendedCodeTest, RunsTheLinesInOnePass)
{
	// The reference stays valid for the whole test, since the parameter belongs to the test suite.
	const ExtendedCase& c = GetParam();
	PatchTestMemory ee, iop;
	for (const auto& [address, word] : c.initial)
		ee.Set<uint32_t>(address, word);

	// Must live outside the loop: with a new state per line, the second line of a 32-bit
	// increment, serial write, copy or pointer write would be read as a code of its own, and a
	// failed condition would skip nothing.
	Patch::ExtendedCodeState state;
	for (const auto& [a, d] : c.lines)
		Patch::ApplyPatchCommand(ExtendedLine(a, d), ee, iop, &state);

	for (const auto& [address, word] : c.expected)
		EXPECT_EQ(ee.Get<uint32_t>(address), word) << c.what << " at " << std::hex << address;
	if (c.expect_no_writes)
	{
		EXPECT_TRUE(ee.Writes().empty()) << c.what;
	}
	// The lines are EE commands, so a write to the IOP would mean the wrong memory was chosen.
	EXPECT_TRUE(iop.Writes().empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtendedCodeTest, ::testing::ValuesIn(s_extended_cases));

// Reads back eight bytes whatever the width, so a write that is too wide shows up as well: Short
// must leave 0x7788 with zeros above it. The big-endian types store their bytes reversed, so
// BEShort 0x1234 is read back as 0x3412.
TEST(PatchPlainCommands, EachTypeWritesItsWidthAndByteOrder)
{
	using Type = Patch::PatchDataType;
	const struct
	{
		Type type;
		uint64_t data;
		uint64_t expected;
	} cases[] = {
		{Type::Byte, 0x1122334455667788ull, 0x88},
		{Type::Short, 0x1122334455667788ull, 0x7788},
		{Type::Word, 0x1122334455667788ull, 0x55667788},
		{Type::Double, 0x1122334455667788ull, 0x1122334455667788ull},
		{Type::BEShort, 0x1234, 0x3412},
		{Type::BEWord, 0x11223344, 0x44332211},
		{Type::BEDouble, 0x0102030405060708ull, 0x0807060504030201ull},
	};
	for (const auto& c : cases)
	{
		PatchTestMemory ee, iop;
		Patch::ExtendedCodeState state;
		Patch::ApplyPatchCommand(MakeCommand(Patch::PatchPlace::OnBoot, Patch::PatchCpu::EE, c.type, 0x1000, c.data), ee, iop, &state);
		EXPECT_EQ(ee.Get<uint64_t>(0x1000), c.expected) << Patch::GetDataTypeName(c.type);
		// Even the 64-bit types must arrive as a single access, not as two halves.
		EXPECT_EQ(ee.Writes().size(), 1u) << Patch::GetDataTypeName(c.type);
	}
}

// One pair of memories serves the whole test, so the write logs add up from step to step and the
// order of the steps matters.
TEST(PatchPlainCommands, IdempotentWritesAndTheIOP)
{
	PatchTestMemory ee, iop;
	Patch::ExtendedCodeState state;
	using Type = Patch::PatchDataType;
	constexpr Patch::PatchPlace boot = Patch::PatchPlace::OnBoot;

	// A word already in place is not written again; an unreadable target is not written at all.
	ee.Set<uint32_t>(0x1000, 0x3F800000);
	Patch::ApplyPatchCommand(MakeCommand(boot, Patch::PatchCpu::EE, Type::Word, 0x1000, 0x3F800000), ee, iop, &state);
	// PatchTestMemory has nothing readable at 0x50000000; the comparison with the present value
	// can't be made, and the write is dropped.
	Patch::ApplyPatchCommand(MakeCommand(boot, Patch::PatchCpu::EE, Type::Word, 0x50000000, 1), ee, iop, &state);
	EXPECT_TRUE(ee.Writes().empty());

	// IOP: bytes go through the IOP interface; "double" and "extended" do nothing there.
	Patch::ApplyPatchCommand(MakeCommand(boot, Patch::PatchCpu::IOP, Type::Byte, 0x2000, 0x1AB), ee, iop, &state);
	Patch::ApplyPatchCommand(MakeCommand(boot, Patch::PatchCpu::IOP, Type::Double, 0x3000, 0x1122334455667788ull), ee, iop, &state);
	Patch::ApplyPatchCommand(MakeCommand(boot, Patch::PatchCpu::IOP, Type::Extended, 0x00003000, 5), ee, iop, &state);
	// Byte keeps the low eight bits of 0x1AB.
	EXPECT_EQ(iop.Get<uint32_t>(0x2000), 0xABu);
	EXPECT_EQ(iop.Get<uint64_t>(0x3000), 0u);
	// A record is the size followed by the address: one single-byte write, and none from the
	// double or the extended command.
	EXPECT_EQ(iop.Writes(), (std::vector<PatchTestMemory::WriteRecord>{{1, 0x2000}}));
	EXPECT_TRUE(ee.Writes().empty());

	// A byte string: written once as a block, then found in place.
	Patch::PatchList list;
	// The digits give the bytes in memory order, DE AD BE EF, which a little-endian word read
	// returns as 0xEFBEADDE.
	ASSERT_EQ(Patch::ParsePatchText(&list, "[B]\npatch=0,IOP,4000,bytes,DEADBEEF\n"), 1u);
	Patch::ApplyPatchCommand(list[0].patches[0], ee, iop, &state);
	// The same command again: the bytes are already there, so the log must not grow.
	Patch::ApplyPatchCommand(list[0].patches[0], ee, iop, &state);
	EXPECT_EQ(iop.Get<uint32_t>(0x4000), 0xEFBEADDEu);
	// One record from the byte command above and one for the whole four-byte block.
	EXPECT_EQ(iop.Writes().size(), 2u);
}

// --- Passes over the active list ------------------------------------------------------------------

class PatchActiveListTest : public ::testing::Test
{
protected:
	// The active list outlives a test object, so leftovers of an earlier test must go before this
	// one enables its own groups.
	void SetUp() override
	{
		PatchTestHost::Reset();
		Patch::UnloadAllPatches();
	}

	void TearDown() override { Patch::UnloadAllPatches(); }

	// Parses the text into the kept list and enables every group.
	void Enable(const char* text)
	{
		// A failed assertion leaves just this helper and not the calling test. A null list or a
		// text without any group therefore shows as a failure here first, and later checks may
		// fail as a consequence.
		ASSERT_GT(Patch::ParsePatchText(&m_list, text), 0u);
		std::vector<std::string> names;
		for (const Patch::PatchGroup& group : m_list)
			names.push_back(group.name);
		Patch::EnablePatches(m_list, names, nullptr);
	}

	// Kept in the fixture so that the parsed groups live until TearDown has unloaded the active
	// list.
	Patch::PatchList m_list;
};

// 30400000 is a 32-bit increment that waits for its amount on the next line, but group A ends
// there. B's line must then be read as a fresh code, an 8-bit write of 7 to address 5. Had the
// pending code survived, 0x100000 would hold 10 + 5 = 15 and byte 5 would stay 0.
TEST_F(PatchActiveListTest, PendingCodeIsDroppedAtTheGroupEnd)
{
	Enable("[A]\npatch=0,EE,30400000,extended,00100000\n[B]\npatch=0,EE,00000005,extended,7\n");
	PatchTestMemory ee, iop;
	ee.Set<uint32_t>(0x100000, 10);
	Patch::ApplyActivePatches(Patch::PatchPlace::OnBoot, ee, iop);
	EXPECT_EQ(ee.Get<uint32_t>(0x100000), 10u);
	EXPECT_EQ(ee.Byte(5), 7);
}

// The condition compares 1 with 2, fails and skips one line. If the plain word line or the line of
// the other place used up that skip, 0x300020 would be written.
TEST_F(PatchActiveListTest, SkipCountsOnlyExtendedLinesOfThePass)
{
	Enable("[A]\n"
		   "patch=0,EE,D0100000,extended,01000002\n" // fails: skip one extended line
		   "patch=0,EE,00300000,word,9\n" // plain: written, not counted
		   "patch=1,EE,00300010,extended,1\n" // another place: passed by
		   "patch=0,EE,00300020,extended,1\n" // skipped
		   "patch=0,EE,00300030,extended,1\n");
	PatchTestMemory ee, iop;
	ee.Set<uint32_t>(0x100000, 1);
	Patch::ApplyActivePatches(Patch::PatchPlace::OnBoot, ee, iop);
	EXPECT_EQ(ee.Get<uint32_t>(0x300000), 9u);
	EXPECT_EQ(ee.Byte(0x300010), 0);
	EXPECT_EQ(ee.Byte(0x300020), 0);
	// The skip is used up after one extended line, so the last one runs again.
	EXPECT_EQ(ee.Byte(0x300030), 1);
}

// --- On the VM's memory ------------------------------------------------------------------------------

class PatchOnRAMTest : public PatchActiveListTest
{
protected:
	// The memory is allocated once for the suite and shared by its tests, which is why SetUp has
	// to clear it.
	static void SetUpTestSuite() { ASSERT_TRUE(SysMemoryTest::AllocateWithIopTables()); }
	static void TearDownTestSuite() { SysMemoryTest::Release(); }

	// Overriding hides the base version, so it is called explicitly; without it the active list of
	// the previous test would remain.
	void SetUp() override
	{
		PatchActiveListTest::SetUp();
		// Only the low 64 KiB are cleared. A test that looks at higher addresses has to prepare
		// them itself, as they keep what earlier tests wrote.
		std::memset(EEmem, 0, 0x10000);
		std::memset(IOPmem, 0, 0x10000);
	}

	// Takes an offset into RAM, neither masked nor checked. Copying the bytes works for any
	// alignment.
	static uint32_t EEWord(uint32_t address)
	{
		uint32_t value;
		std::memcpy(&value, EEmem + address, sizeof(value));
		return value;
	}

	static uint32_t IOPWord(uint32_t address)
	{
		uint32_t value;
		std::memcpy(&value, IOPmem + address, sizeof(value));
		return value;
	}
};

// Place 1 uses the address 80001004, which must reach the same RAM as 00001004. The lines for
// 0x1010 stand in the reverse of the pass order, so the result shows that passes run by place and
// not by position in the text.
TEST_F(PatchOnRAMTest, BootAppliesPlacesZeroTwoThreeAndVsyncOneTwo)
{
	Enable("[A]\n"
		   "patch=0,EE,00001000,word,1\n"
		   "patch=1,EE,80001004,word,2\n"
		   "patch=2,EE,00001008,word,3\n"
		   "patch=3,EE,0000100C,word,4\n"
		   "patch=3,EE,00001010,word,30\n" // one address written by places 0, 2 and 3: the boot passes run in that order
		   "patch=2,EE,00001010,word,20\n"
		   "patch=0,EE,00001010,word,10\n"
		   "patch=0,IOP,00002000,word,CAFEBABE\n"
		   "patch=0,IOP,00002010,double,1\n");

	Patch::ApplyOnBoot();
	EXPECT_EQ(EEWord(0x1000), 1u);
	EXPECT_EQ(EEWord(0x1004), 0u);
	EXPECT_EQ(EEWord(0x1008), 3u);
	EXPECT_EQ(EEWord(0x100C), 4u);
	// Places 0, 2 and 3 write 0x10, 0x20 and 0x30 in turn, and the last one stays. Data in the
	// text is hexadecimal.
	EXPECT_EQ(EEWord(0x1010), 0x30u);
	EXPECT_EQ(IOPWord(0x2000), 0xCAFEBABEu);
	// The IOP has no 64-bit patch write, so the double line leaves its target at 0.
	EXPECT_EQ(IOPWord(0x2010), 0u);

	// Clears the boot results, so that what is found next can only come from the vsync pass.
	std::memset(EEmem, 0, 0x10000);
	Patch::ApplyOnVsync();
	EXPECT_EQ(EEWord(0x1000), 0u);
	EXPECT_EQ(EEWord(0x1004), 2u);
	EXPECT_EQ(EEWord(0x1008), 3u);
	EXPECT_EQ(EEWord(0x100C), 0u);
	// Place 1 has no line for this address and place 3 doesn't run here, which leaves the 0x20 of
	// place 2.
	EXPECT_EQ(EEWord(0x1010), 0x20u);
}

// After the leading 0 the line gives two pattern words and one replacement, then offset and value
// pairs: 3C020000 at +0 and 24420001 at +4 must match, and 24420002 is then written at +4. Offsets
// count from the address passed to ApplyDynamicPatches.
TEST_F(PatchOnRAMTest, DynamicPatchWritesItsReplacementWhereThePatternMatches)
{
	Enable("[D]\ndpatch=0,2,1,0,3C020000,4,24420001,4,24420002\n");
	const uint32_t code[] = {0x3C020000, 0x24420001};
	std::memcpy(EEmem + 0x3000, code, sizeof(code));
	// Copies four bytes, so the word at 0x3104 stays 0 and the pattern fails on its second word.
	std::memcpy(EEmem + 0x3100, code, 4); // the second word differs there

	TestLogCapture log;
	Patch::ApplyDynamicPatches(0x3000);
	Patch::ApplyDynamicPatches(0x3100);
	Patch::ApplyDynamicPatches(0x1FFFFFFC); // beyond the RAM: a mismatch, nothing read
	EXPECT_EQ(EEWord(0x3004), 0x24420002u);
	EXPECT_EQ(EEWord(0x3104), 0u);
	EXPECT_TRUE(log.Contains("Applying Dynamic Patch to address 0x00003000"));
	EXPECT_FALSE(log.Contains("0x00003100"));

	// Compiling the address again finds the replaced words: no second match.
	Patch::ApplyDynamicPatches(0x3000);
	const std::string text = log.Text();
	// The first and last occurrence are the same, so the address was logged exactly once; the
	// check above has already shown that it is there.
	EXPECT_EQ(text.find("0x00003000"), text.rfind("0x00003000"));
}

// With zero pattern words there is nothing that can fail to match, so every address tried counts
// as a match and is logged. With zero replacements the memory stays as it was.
TEST_F(PatchOnRAMTest, DynamicPatchWithoutPatternMatchesEverywhereAndWritesNothing)
{
	Enable("[D]\ndpatch=0,0,0\n");
	EEmem[0x10] = 0x5A;
	TestLogCapture log;
	Patch::ApplyDynamicPatches(0x10);
	Patch::ApplyDynamicPatches(0x20);
	EXPECT_TRUE(log.Contains("Applying Dynamic Patch to address 0x00000010"));
	EXPECT_TRUE(log.Contains("Applying Dynamic Patch to address 0x00000020"));
	EXPECT_EQ(EEmem[0x10], 0x5A);
}

// A copy code writes only the EE's RAM: the bytes bound past its end are passed over, and a count
// beyond the 28-bit space its destination wraps in is bounded to one round of that space, with one
// warning however often it is applied.
TEST_F(PatchOnRAMTest, CopyCodesStayWithinTheMemoryTheyAddress)
{
	// Taken from SysMemory instead of being a constant, so the addresses near the end follow the
	// size of the RAM.
	const uint32_t ram = SysMemory::GetEERAMSize();
	// A pattern that tells neighbouring bytes apart: offset 0 holds 1, offset 1 holds 4, and 0x1FF
	// * 3 + 1 = 0x5FE is stored as 0xFE.
	for (uint32_t i = 0; i < 0x200; i++)
		EEmem[0x4000 + i] = static_cast<uint8_t>(i * 3 + 1);

	// 0x180 bytes to the last 0x100 of RAM: those are copied, the rest has no memory to go to.
	std::memset(EEmem + ram - 0x100, 0, 0x100);
	// A copy code takes two lines: source and byte count first, then the destination. The
	// destination is formatted as eight hex digits, the form the other lines use.
	const std::string near_end = "[A]\npatch=0,EE,50004000,extended,00000180\npatch=0,EE," +
								 StringUtil::PrintfToString("%08X", ram - 0x100) + ",extended,00000000\n";
	{
		TestLogCapture log;
		Enable(near_end.c_str());
		Patch::ApplyOnBoot();
		EXPECT_EQ(std::memcmp(EEmem + ram - 0x100, EEmem + 0x4000, 0x100), 0);
		// A count of 0x180 fits the 28-bit space; running past the end of RAM is no reason for the
		// warning.
		EXPECT_FALSE(log.Contains("bounded"));
	}

	// The longest count: every byte of RAM is written once, from the source on (the copy runs
	// forward over its own output), then the destination wraps to 0 with the source past RAM.
	Patch::UnloadAllPatches();
	// The old group would otherwise remain in the list and be enabled again by name along with B.
	m_list.clear();
	// Filler that the copy has to replace, so that a copy which does nothing can't pass.
	std::memset(EEmem + 0x8000, 0xEE, 0x1000);
	TestLogCapture log;
	Enable("[B]\npatch=0,EE,50004000,extended,FFFFFFFF\npatch=0,EE,00008000,extended,00000000\n");
	Patch::ApplyOnBoot();
	EXPECT_EQ(EEmem[0x8000], 1);
	EXPECT_EQ(EEmem[0x81FF], static_cast<uint8_t>(0x1FF * 3 + 1));
	// Source and destination lie 0x4000 apart and the copy reads its own output, so the source
	// block repeats every 0x4000 bytes from 0x8000 on: 0x200 pattern bytes, then the zeros left by
	// SetUp. For 0xC017 the offset is 0x4017, which gives k = 0x17 and the byte 0x46.
	const auto source_byte = [](uint32_t k) { return static_cast<uint8_t>(k < 0x200 ? k * 3 + 1 : 0); };
	// The spots are early and late repeats. With a RAM size that is a multiple of 0x4000, ram -
	// 0x3E01 has k = 0x1FF, the last pattern byte, and ram - 1 falls among the zeros.
	for (const uint32_t at : {0xC017u, 0x10100u, ram - 0x3E01, ram - 1})
		EXPECT_EQ(EEmem[at], source_byte((at - 0x8000) % 0x4000)) << std::hex << at;
	// The first 0x0FFF8000 bytes of the round lead from 0x8000 to the end of the space, and the
	// last 0x8000 land on 0 to 0x7FFF. There the source has nothing but zeros to give, so the
	// original 1 is overwritten.
	EXPECT_EQ(EEmem[0x4000], 0);
	// Applied a second time to show that the warning is not repeated.
	Patch::ApplyOnBoot();
	const std::string text = log.Text();
	size_t warnings = 0;
	for (size_t at = text.find("bounded to 0x10000000 bytes"); at != std::string::npos;
		 at = text.find("bounded to 0x10000000 bytes", at + 1))
		warnings++;
	EXPECT_EQ(warnings, 1u);
}
