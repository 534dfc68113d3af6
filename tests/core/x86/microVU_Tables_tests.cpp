// microVU's op tables: every upper and lower encoding reaches the routine its fields name, through
// the dispatchers; undefined encodings are marked illegal and reported.
#include "core/x86/microVU_Tables.h"

#include "core/x86/microVU.h"
#include "tests/TestLogCapture.h"
#include "tests/core/VU/VUTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace VUTest;

namespace MicroVUTablesTest
{
	// What one word does in passes 0 and 1: marks the pair illegal or not, and the name in the
	// message of pass 1 ("" when nothing is logged, "unknown" for the undefined-op message).
	struct Outcome
	{
		bool illegal;
		std::string logged;
	};

	// The passes run on pair 3 of the instruction table. Pass 0 should mark an undefined op
	// illegal. Passes 1, 3 and 7 then run under a log capture, so the name returned is whatever
	// they logged. Calling the table entry directly is only possible for ops that need no block
	// being compiled; CheckUpper and CheckLower compare pointers for the translated ones.
	Outcome Run(uint32_t word, bool upper)
	{
		MicroVUState& mVU = microVU0;
		mVU.unitIndex = 0;
		// The cursor counts single words, two to a pair: 6 is the lower word of pair 3 and 7 the
		// upper. The same pair gives the address 3 * 8 = 0x18 that the undefined-op message must
		// show.
		mVU.programs.compile.cursor = 2 * 3 + (upper ? 1 : 0);
		// Clears the pair so that an illegal mark left by an earlier word cannot pass for one set
		// by this word.
		mVU.programs.compile.insts[3] = {};
		mVU.curWord = word;
		const mVUOpFunction f = upper ? mVUUpperTable[word & 0x3F] : mVULowerTable[word >> 25];
		f(mVU, 0);
		// The mark is read after pass 0 and before pass 1, so it has to come from pass 0 alone.
		Outcome o{mVU.programs.compile.insts[3].illegal != 0, ""};
		TestLogCapture log(Console::LogLevel::Verbose);
		mVU.curWord = word;
		f(mVU, 1);
		f(mVU, 3); // the flag-use scan of an undefined op does nothing
		f(mVU, 7);
		const std::string text = log.Text();
		const size_t at = text.find("microVU0: ");
		if (at == std::string::npos)
			return o;
		if (text.find("Unknown Micro VU opcode called", at) != std::string::npos)
		{
			char expected[64];
			std::snprintf(expected, sizeof(expected), "(%x) [0018]", word);
			// A message with the wrong word or address yields a string that can't equal "unknown",
			// so the comparison in Check fails and prints the full text.
			o.logged = text.find(expected) != std::string::npos ? "unknown" : "unknown, wrong details: " + text;
		}
		else
			o.logged = text.substr(at + 10, text.find(' ', at + 10) - (at + 10));
		// The prefix "microVU0: " is 10 characters long, so the name runs from there to the next
		// space.
		return o;
	}

	// Names of the defined upper encodings: slot (bits 0-5) below 0x3C, or 0x3C | bits 0-1 with
	// bits 6-10.
	std::map<uint32_t, std::string> UpperNames()
	{
		// Keys are bare encodings with the register, dest and flag fields zero; the tests add
		// those fields only after the lookup. Encodings missing from the map are the undefined
		// ones, for example slots 0x30 to 0x3B.
		std::map<uint32_t, std::string> m;
		const char* main[0x30] = {"ADDbc", "ADDbc", "ADDbc", "ADDbc", "SUBbc", "SUBbc", "SUBbc", "SUBbc", "MADDbc",
			"MADDbc", "MADDbc", "MADDw", "MSUBbc", "MSUBbc", "MSUBbc", "MSUBbc", "MAXbc", "MAXbc", "MAXbc", "MAXbc",
			"MINIbc", "MINIbc", "MINIbc", "MINIbc", "MULbc", "MULbc", "MULbc", "MULbc", "MULq", "MAXi", "MULi",
			"MINIi", "ADDq", "MADDq", "ADDi", "MADDi", "SUBq", "MSUBq", "SUBi", "MSUBi", "ADD", "MADD", "MUL", "MAX",
			"SUB", "MSUB", "OPMSUB", "MINI"};
		for (uint32_t s = 0; s < 0x30; s++)
			m[s] = main[s];
		// The row is bits 6-10 and the column bits 0-1. CLIP, at row 7 column 3, has the key 7 <<
		// 6 | 0x3C | 3 = 0x1FF. A nullptr leaves its encoding out of the map, so it is expected to
		// be undefined.
		const char* sub[12][4] = {{"ADDAbc", "ADDAbc", "ADDAbc", "ADDAbc"}, {"SUBAbc", "SUBAbc", "SUBAbc", "SUBAbc"},
			{"MADDAbc", "MADDAbc", "MADDAbc", "MADDAbc"}, {"MSUBAbc", "MSUBAbc", "MSUBAbc", "MSUBAbc"},
			{"ITOF0", "ITOF4", "ITOF12", "ITOF15"}, {"FTOI0", "FTOI4", "FTOI12", "FTOI15"},
			{"MULAbc", "MULAbc", "MULAbc", "MULAw"}, {"MULAq", "ABS", "MULAi", "CLIP"},
			{"ADDAq", "MADDAq", "ADDAi", "MADDAi"}, {"SUBAq", "MSUBAq", "SUBAi", "MSUBAi"},
			{"ADDA", "MADDA", "MULA", nullptr}, {"SUBA", "MSUBA", "OPMULA", "NOP"}};
		for (uint32_t slot = 0; slot < 12; slot++)
			for (uint32_t col = 0; col < 4; col++)
				if (sub[slot][col])
					m[UpperFD(slot, col, 0, 0, 0)] = sub[slot][col];
		return m;
	}

	std::map<uint32_t, std::string> LowerNames()
	{
		// Three kinds of key share the map: a plain op has its number in bits 25-31, while the
		// 0x40 group is told apart by bits 0-5 and, from 0x3C up, also by bits 6-10.
		std::map<uint32_t, std::string> m;
		const std::pair<uint32_t, const char*> main[] = {{0x00, "LQ"}, {0x01, "SQ"}, {0x04, "ILW"}, {0x05, "ISW"},
			{0x08, "IADDIU"}, {0x09, "ISUBIU"}, {0x10, "FCEQ"}, {0x11, "FCSET"}, {0x12, "FCAND"}, {0x13, "FCOR"},
			{0x14, "FSEQ"}, {0x15, "FSSET"}, {0x16, "FSAND"}, {0x17, "FSOR"}, {0x18, "FMEQ"}, {0x1A, "FMAND"},
			{0x1B, "FMOR"}, {0x1C, "FCGET"}, {0x20, "B"}, {0x21, "BAL"}, {0x24, "JR"}, {0x25, "JALR"}, {0x28, "IBEQ"},
			{0x29, "IBNE"}, {0x2C, "IBLTZ"}, {0x2D, "IBGTZ"}, {0x2E, "IBLEZ"}, {0x2F, "IBGEZ"}};
		for (const auto& [op, name] : main)
			m[op << 25] = name;
		const std::pair<uint32_t, const char*> special[] = {
			{0x30, "IADD"}, {0x31, "ISUB"}, {0x32, "IADDI"}, {0x34, "IAND"}, {0x35, "IOR"}};
		for (const auto& [fn, name] : special)
			m[LowerOp(0x40, 0, 0, 0, fn)] = name;
		// Row i stands for slot 12 + i, so the empty rows 5 to 12 are the undefined slots 17 to
		// 24, and XGKICK in row 15 is slot 27. A row inserted or dropped here would shift the slot
		// of each row after it.
		const char* sub[20][4] = {{"MOVE", "MR32", nullptr, nullptr}, {"LQI", "SQI", "LQD", "SQD"},
			{"DIV", "SQRT", "RSQRT", "WAITQ"}, {"MTIR", "MFIR", "ILWR", "ISWR"}, {"RNEXT", "RGET", "RINIT", "RXOR"},
			{}, {}, {}, {}, {}, {}, {}, {}, {"MFP", nullptr, nullptr, nullptr}, {"XTOP", "XITOP", nullptr, nullptr},
			{"XGKICK", nullptr, nullptr, nullptr}, {"ESADD", "ERSADD", "ELENG", "ERLENG"},
			{"EATANxy", "EATANxz", "ESUM", nullptr}, {"ESQRT", "ERSQRT", "ERCPR", "WAITP"},
			{"ESIN", "EATAN", "EEXP", nullptr}};
		for (uint32_t i = 0; i < 20; i++)
			for (uint32_t col = 0; col < 4; col++)
				if (sub[i][col])
					m[LowerT3(12 + i, col, 0, 0, 0)] = sub[i][col];
		return m;
	}

	// An empty name or "NOP" demands a word that is neither marked nor reported; other names
	// demand both the mark and the matching message. The word is really run, so it must not be one
	// whose routine needs a block.
	void Check(uint32_t word, bool upper, const std::string& expected)
	{
		const Outcome o = Run(word, upper);
		if (expected.empty() || expected == "NOP")
		{
			EXPECT_FALSE(o.illegal) << std::hex << word;
			EXPECT_EQ(o.logged, "") << std::hex << word;
		}
		else
		{
			EXPECT_TRUE(o.illegal) << std::hex << word;
			EXPECT_EQ(o.logged, expected == "unknown" ? "unknown" : expected) << std::hex << word;
		}
	}

	// The routine a word reaches, following the tables: where an entry is one of the dispatchers, the
	// entry of the table that dispatcher reads, at the field it reads (bits 6-10).
	mVUOpFunction Follow(mVUOpFunction entry, const mVUOpFunction (&dispatchers)[4],
		const mVUOpFunction (&tables)[4][32], uint32_t word)
	{
		// A dispatcher's position in the first array selects its sub-table, so both arrays must be
		// in the same order. An entry that matches no dispatcher is already the final routine, and
		// bits 6-10 are then not looked at.
		for (size_t i = 0; i < 4; i++)
		{
			if (entry == dispatchers[i])
				return tables[i][(word >> 6) & 0x1F];
		}
		return entry;
	}

	mVUOpFunction ResolveUpper(uint32_t word)
	{
		static const mVUOpFunction dispatchers[4] = {
			mVUDispatchUpperSub0, mVUDispatchUpperSub1, mVUDispatchUpperSub2, mVUDispatchUpperSub3};
		return Follow(mVUUpperTable[word & 0x3F], dispatchers, mVUUpperSubTable, word);
	}

	mVUOpFunction ResolveLower(uint32_t word)
	{
		static const mVUOpFunction dispatchers[4] = {mVUDispatchLowerSpecialSub0, mVUDispatchLowerSpecialSub1,
			mVUDispatchLowerSpecialSub2, mVUDispatchLowerSpecialSub3};
		mVUOpFunction entry = mVULowerTable[word >> 25];
		// The 0x40 group takes up to three steps. For 0x8000033C, bits 25-31 give 0x40, bits 0-5
		// give 0x3C, which leads to a sub-table dispatcher, and bits 6-10 give entry 12. For other
		// ops the low bits must not be used as an index.
		if (entry == mVUDispatchLowerSpecial)
			entry = mVULowerSpecialTable[word & 0x3F];
		return Follow(entry, dispatchers, mVULowerSpecialSubTable, word);
	}

	// Every defined instruction is translated: its words must reach its routine (running them
	// needs a block being compiled).
	const std::map<std::string, mVUOpFunction>& Translated()
	{
// The stringized name is the lookup key, so the spelling in UpperNames and LowerNames has to match
// the op lists exactly. A name that isn't found falls through to Check, which runs the word
// instead of comparing pointers.
#define MICROVU_TEST_ENTRY(name) {#name, mVU_##name},
		static const std::map<std::string, mVUOpFunction> m = {
			MICROVU_UPPER_OPS(MICROVU_TEST_ENTRY) MICROVU_LOWER_OPS(MICROVU_TEST_ENTRY)};
#undef MICROVU_TEST_ENTRY
		return m;
	}

	void CheckLower(uint32_t word, const std::string& expected)
	{
		// Translated ops are compared by routine address and never run; only the remaining names,
		// such as "unknown", go on to Check.
		const auto it = Translated().find(expected);
		if (it != Translated().end())
			EXPECT_EQ(ResolveLower(word), it->second) << std::hex << word;
		else
			Check(word, false, expected);
	}

	void CheckUpper(uint32_t word, const std::string& expected)
	{
		const auto it = Translated().find(expected);
		if (it != Translated().end())
			EXPECT_EQ(ResolveUpper(word), it->second) << std::hex << word;
		else
			Check(word, true, expected);
	}
} // namespace MicroVUTablesTest

using namespace MicroVUTablesTest;

TEST(MicroVUTables, EveryUpperEncodingReachesItsRoutine)
{
	const std::map<uint32_t, std::string> names = UpperNames();
	// Register fields and the flag bits never change the routine.
	const uint32_t fields = (XYZW << 21) | (5 << 16) | (6 << 11);
	// Below 0x3C, bits 6-10 are an ordinary register field. Setting them to 7 in one variant shows
	// that they aren't mistaken for a sub-table index; another variant sets the T and D bits.
	for (uint32_t slot = 0; slot < 0x3C; slot++)
	{
		const auto it = names.find(slot);
		for (const uint32_t extra : {0u, fields | (7u << 6), fields | TBIT | DBIT})
			CheckUpper(slot | extra, it == names.end() ? "unknown" : it->second);
	}
	// The 32 slots and 4 columns make 128 words, which covers the four sub-tables completely. Here
	// bits 6-10 choose the routine, so only the other fields are filled in.
	for (uint32_t slot = 0; slot < 32; slot++)
		for (uint32_t col = 0; col < 4; col++)
		{
			const uint32_t word = UpperFD(slot, col, 0, 0, 0);
			const auto it = names.find(word);
			CheckUpper(word | fields, it == names.end() ? "unknown" : it->second);
		}
	// Sub-table 0 slot 12 with the I bit: undefined, but neither marked nor reported.
	Check(0x8000033C, true, "");
}

TEST(MicroVUTables, EveryLowerEncodingReachesItsRoutine)
{
	const std::map<uint32_t, std::string> names = LowerNames();
	const uint32_t fields = (XYZW << 21) | (5 << 16) | (6 << 11);
	for (uint32_t op = 0; op < 128; op++)
	{
		// Op 0x40 is the group dispatcher, not an instruction; the two loops below cover it.
		if (op == 0x40)
			continue;
		const auto it = names.find(op << 25);
		// The low bits are set to 0x3C, which would select a sub-table inside the 0x40 group, to
		// show that they have no such effect on the other ops.
		CheckLower((op << 25) | fields | 0x3C, it == names.end() ? "unknown" : it->second);
	}
	for (uint32_t fn = 0; fn < 0x3C; fn++)
	{
		const uint32_t word = LowerOp(0x40, 0, 0, 0, fn);
		const auto it = names.find(word);
		CheckLower(word | fields, it == names.end() ? "unknown" : it->second);
	}
	for (uint32_t slot = 0; slot < 32; slot++)
		for (uint32_t col = 0; col < 4; col++)
		{
			const uint32_t word = LowerT3(slot, col, 0, 0, 0);
			const auto it = names.find(word);
			CheckLower(word | fields, it == names.end() ? "unknown" : it->second);
		}
	// The lower word 0x8000033C is MOVE.
	CheckLower(0x8000033C, "MOVE");
}

TEST(MicroVUTables, BroadcastFormsShareARoutineExceptMADDwAndMULAw)
{
	const auto upper = [](uint32_t w) { return ResolveUpper(w); };
	for (uint32_t bc = 1; bc < 4; bc++)
	{
		// Adding bc to the ADDbc encoding selects another broadcast field, and all four must share
		// one routine.
		EXPECT_EQ(upper(Upper(Fn::ADDbc + bc, XYZW, 1, 2, 3)), upper(Upper(Fn::ADDbc, XYZW, 1, 2, 3)));
		// Column 3 of slot 6 is MULAw, which has its own routine, so bc 3 is replaced by 2 here
		// and the w form is tested separately below.
		EXPECT_EQ(upper(UpperFD(6, bc == 3 ? 2 : bc, XYZW, 1, 2)), upper(UpperFD(6, 0, XYZW, 1, 2)));
	}
	EXPECT_NE(upper(Upper(Fn::MADDbc + 3, XYZW, 1, 2, 3)), upper(Upper(Fn::MADDbc, XYZW, 1, 2, 3)));
	EXPECT_NE(upper(UpperFD(6, 3, XYZW, 1, 2)), upper(UpperFD(6, 0, XYZW, 1, 2)));
	EXPECT_EQ(upper(UPPER_NOP), &mVU_NOP);
	// The lower no-op is an encoding of MOVE, so it has to resolve to that routine and not to a
	// separate one.
	EXPECT_EQ(ResolveLower(LOWER_NOP), &mVU_MOVE);
}

// The cross assembler's COP2 macro forms carry the micro word's bits 0-24 (a lower word adds the
// 0x40 group in bits 25-31): the routines they reach.
TEST(MicroVUTables, AssemblerMacroFormsReachTheirRoutines)
{
	struct Row
	{
		const char* text;
		bool upper;
		mVUOpFunction routine;
	};
	const Row rows[] = {
		{"vaddy.xyzw $vf1, $vf2, $vf3y", true, mVU_ADDbc},
		{"vmaddw.xyzw $vf1, $vf2, $vf3w", true, mVU_MADDw},
		{"vmaddx.xyzw $vf1, $vf2, $vf3x", true, mVU_MADDbc},
		{"vmulaw.xyzw $ACC, $vf2, $vf3w", true, mVU_MULAw},
		{"vmulaz.xyzw $ACC, $vf2, $vf3z", true, mVU_MULAbc},
		{"vitof12.xyzw $vf1, $vf2", true, mVU_ITOF12},
		{"vftoi15.xyzw $vf1, $vf2", true, mVU_FTOI15},
		{"vclipw.xyz $vf2xyz, $vf3w", true, mVU_CLIP},
		{"vopmula.xyz $ACC, $vf2, $vf3", true, mVU_OPMULA},
		{"vopmsub.xyz $vf1, $vf2, $vf3", true, mVU_OPMSUB},
		{"vnop", true, mVU_NOP},
		{"vmove.xyzw $vf1, $vf2", false, mVU_MOVE},
		{"vmr32.xyzw $vf1, $vf2", false, mVU_MR32},
		{"vdiv $Q, $vf1x, $vf2y", false, mVU_DIV},
		{"vwaitq", false, mVU_WAITQ},
		{"viadd $vi1, $vi2, $vi3", false, mVU_IADD},
		{"vsqi.xyzw $vf1, ($vi2++)", false, mVU_SQI},
		{"vrxor $R, $vf1w", false, mVU_RXOR},
	};
	std::vector<std::string> lines;
	for (const Row& r : rows)
		lines.push_back(r.text);
	const std::vector<uint32_t> words = AssembleEE(lines);
	// The loop pairs words[i] with rows[i], which holds only if each line assembles to exactly one
	// word. The assertion stops the test before a shorter result could be read past its end.
	ASSERT_EQ(words.size(), std::size(rows));
	for (size_t i = 0; i < std::size(rows); i++)
	{
		// The mask drops the COP2 opcode bits. A lower word then needs 0x80000000, which is 0x40
		// << 25, to enter the special group; an upper word is looked up as it is.
		const uint32_t micro = words[i] & 0x01FFFFFF;
		const mVUOpFunction got = rows[i].upper ? ResolveUpper(micro) : ResolveLower(micro | 0x80000000);
		EXPECT_EQ(got, rows[i].routine) << rows[i].text << " " << std::hex << words[i];
	}
}
