/*
 * Checks the R5900's MMI instructions: the second multiply/divide pipeline, quadword moves and
 * shifts, packed lane operations and HI/LO transfers. The first fixture encodes its words by hand
 * through R, while the second mostly has the assembler produce them, one word per table row. A row
 * loads cpuRegs, Step executes its word, and the destination or HI and LO are compared with
 * constants. Destinations usually start with marker values, and many words run again with rd = 0
 * to show that register zero stays zero. The last test runs a whole program built from these
 * instructions.
 */
#include "tests/core/EE/R5900TestSupport.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
	using namespace R5900Test;

	constexpr uint32_t MS = 8, MT = 9, MD = 10;

	// rs and rt are fixed at $8 and $9, so a row varies the function, the sa field and rd. With rd
	// = 0 a scalar multiply leaves $10 alone, which its row states as an expected 0x5555.
	constexpr uint32_t Mmi(uint32_t funct, uint32_t sa = 0, uint32_t rd = MD)
	{
		return R(28, MS, MT, rd, sa, funct);
	}
	// In these two groups the sa field carries the operation's index instead of a shift count.
	constexpr uint32_t Mmi2(uint32_t index) { return Mmi(9, index); }
	constexpr uint32_t Mmi3(uint32_t index) { return Mmi(41, index); }

	class MMITest : public InterpreterFixture
	{
	protected:
		static void SetQuad(uint32_t reg, uint64_t low, uint64_t high)
		{
			cpuRegs.GPR[reg].UD[0] = low;
			cpuRegs.GPR[reg].UD[1] = high;
		}
	};

	TEST_F(MMITest, ScalarPipelinesMultiplyDivideAndAccumulate)
	{
		struct Case
		{
			const char* name;
			uint32_t word;
			uint32_t rs, rt;
			uint64_t hi_in, lo_in; // both pipelines
			uint32_t pipe;
			uint64_t lo, hi, rd; // rd expected (0x5555 untouched)
		};
		// LO and HI receive sign-extended 32-bit words even in the unsigned forms: 0xFFFFFFFF * 2
		// is 0x1FFFFFFFE, so LO is 0xFFFFFFFFFFFFFFFE and HI is 1. Signed division by zero gives
		// LO = -1 for 7 and LO = 1 for -7, and HI takes the dividend. The accumulating forms join
		// the low words of HI and LO into one 64-bit number: 0:0xFFFFFFFF plus 1 * 1 becomes 1:0.
		const Case cases[] = {
			{"DIV1 min/-1", Mmi(26, 0, 0), 0x80000000, 0xFFFFFFFF, 0, 0, 1, 0xFFFFFFFF80000000, 0, 0x5555},
			{"DIV1 7/0", Mmi(26, 0, 0), 7, 0, 0, 0, 1, ~0ull, 7, 0x5555},
			{"DIV1 -7/0", Mmi(26, 0, 0), 0xFFFFFFF9, 0, 0, 0, 1, 1, 0xFFFFFFFFFFFFFFF9, 0x5555},
			{"DIV1 -7/2", Mmi(26, 0, 0), 0xFFFFFFF9, 2, 0, 0, 1, 0xFFFFFFFFFFFFFFFD, ~0ull, 0x5555},
			{"DIVU1 x/0", Mmi(27, 0, 0), 0x80000000, 0, 0, 0, 1, ~0ull, 0xFFFFFFFF80000000, 0x5555},
			{"DIVU1", Mmi(27, 0, 0), 0xFFFFFFFF, 0x10, 0, 0, 1, 0x0FFFFFFF, 0xF, 0x5555},
			{"MULT1 with rd", Mmi(24), 0xFFFFFFFF, 5, 0, 0, 1, 0xFFFFFFFFFFFFFFFB, ~0ull, 0xFFFFFFFFFFFFFFFB},
			{"MULTU1", Mmi(25, 0, 0), 0xFFFFFFFF, 2, 0, 0, 1, 0xFFFFFFFFFFFFFFFE, 1, 0x5555},
			{"MADDU max*max", Mmi(1, 0, 0), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 1, 0xFFFFFFFFFFFFFFFE, 0x5555},
			{"MADD accumulates", Mmi(0), 0xFFFFFFFF, 3, 0, 10, 0, 7, 0, 7},
			{"MADD carries into HI", Mmi(0), 1, 1, 0, 0xFFFFFFFF, 0, 0, 1, 0},
			{"MADD1", Mmi(32), 2, 3, 1, 1, 1, 7, 1, 7},
			{"MADDU1 zero-extends", Mmi(33, 0, 0), 0x80000000, 2, 0, 0, 1, 0, 1, 0x5555},
		};
		for (const Case& c : cases)
		{
			// The operands are zero-extended to 64 bits, so 0xFFFFFFFF acts as -1 only if the
			// instruction looks at the low word alone.
			SetQuad(MS, c.rs, 0);
			SetQuad(MT, c.rt, 0);
			SetQuad(MD, 0x5555, 0x6666);
			// Both halves start equal; pipe then picks the half that takes the result, and 1 -
			// pipe the half whose LO must still hold its input.
			cpuRegs.HI.UD[0] = cpuRegs.HI.UD[1] = c.hi_in;
			cpuRegs.LO.UD[0] = cpuRegs.LO.UD[1] = c.lo_in;
			Step({c.word});
			EXPECT_EQ(cpuRegs.LO.UD[c.pipe], c.lo) << c.name;
			EXPECT_EQ(cpuRegs.HI.UD[c.pipe], c.hi) << c.name;
			// The other pipeline keeps its values.
			EXPECT_EQ(cpuRegs.LO.UD[1 - c.pipe], c.lo_in) << c.name;
			EXPECT_EQ(cpuRegs.GPR[MD].UD[0], c.rd) << c.name;
			EXPECT_EQ(cpuRegs.GPR[MD].UD[1], 0x6666u) << c.name;
		}

		// HI1/LO1 moves touch the upper pipeline only.
		SetQuad(MS, 0x1234, 0x9999);
		// Cleared so that a write to the wrong half shows up as a non-zero lower doubleword.
		cpuRegs.HI = {};
		Step({R(28, MS, 0, 0, 0, 17)}); // MTHI1
		EXPECT_EQ(cpuRegs.HI.UD[1], 0x1234u);
		EXPECT_EQ(cpuRegs.HI.UD[0], 0u);
		Step({Mmi(16)}); // MFHI1
		EXPECT_EQ(cpuRegs.GPR[MD].UD[0], 0x1234u);
	}

	TEST_F(MMITest, QuadwordMovesLogicAndShifts)
	{
		struct Case
		{
			const char* name;
			uint32_t word;
			uint64_t rs0, rs1, rt0, rt1;
			uint64_t rd0, rd1;
		};
		// PLZCW counts the leading bits equal to the sign bit, less one, in each of the two low
		// words: 0x00000001 gives 30, 0xFFFFFFFF gives 31 and 0x80000000 gives 0, while the upper
		// doubleword of rd keeps 0x7777. The variable shifts read words 0 and 2, mask the count to
		// five bits (36 acts as 4) and sign-extend each result, so 0x40000000 << 1 ends as
		// 0xFFFFFFFF80000000.
		const Case cases[] = {
			{"PLZCW", Mmi(4), 0xFFFFFFFF00000001, 7, 0, 0, 0x0000001F0000001E, 0x7777},
			{"PLZCW zero and top bit", Mmi(4), 0x8000000000000000, 0, 0, 0, 0x000000000000001F, 0x7777},
			{"PAND", Mmi2(18), 0xF0F0, 0xFF00, 0x00FF, 0x0FF0, 0x00F0, 0x0F00},
			{"PNOR", Mmi3(19), 0, ~0ull, 0, 0, ~0ull, 0},
			{"PXOR", Mmi2(19), 0xFF, 0xF0, 0x0F, 0xF0, 0xF0, 0},
			{"POR", Mmi3(18), 1, 2, 4, 8, 5, 10},
			{"PCPYLD", Mmi2(14), 0x11, 0x22, 0x33, 0x44, 0x33, 0x11},
			{"PCPYUD", Mmi3(14), 0x11, 0x22, 0x33, 0x44, 0x22, 0x44},
			{"PCPYH", Mmi3(27), 0, 0, 0xAAAA0000BBBB1234, 0xCCCC00005678, 0x1234123412341234, 0x5678567856785678},
			{"PSRAH by 4", Mmi(55, 4), 0, 0, 0x80007FF0, 0xF000, 0xF80007FF, 0xFF00},
			{"PSLLW by 31", Mmi(60, 31), 0, 0, 0x0000000300000001, 1, 0x8000000080000000, 0x80000000},
			{"PSRLW", Mmi(62, 4), 0, 0, 0x80000000F0000000, 0, 0x080000000F000000, 0},
			{"PSRAVW sign-extends", Mmi3(3), 4, 36, 0x80000000, 0x7FFFFFF0, 0xFFFFFFFFF8000000, 0x0000000007FFFFFF},
			{"PSLLVW", Mmi2(2), 31, 1, 1, 0x40000000, 0xFFFFFFFF80000000, 0xFFFFFFFF80000000},
		};
		for (const Case& c : cases)
		{
			SetQuad(MS, c.rs0, c.rs1);
			SetQuad(MT, c.rt0, c.rt1);
			SetQuad(MD, 0x5555, 0x7777);
			Step({c.word});
			EXPECT_EQ(cpuRegs.GPR[MD].UD[0], c.rd0) << c.name;
			EXPECT_EQ(cpuRegs.GPR[MD].UD[1], c.rd1) << c.name;
			// Without a destination nothing changes.
			const GPR_reg zero = cpuRegs.GPR[0];
			// Clearing the five rd bits aims the same operation at $0.
			Step({c.word & ~(31u << 11)});
			EXPECT_EQ(std::memcmp(&cpuRegs.GPR[0], &zero, sizeof(zero)), 0) << c.name;
			EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u) << c.name;
		}

		// PMTHI/PMFLO move all 128 bits.
		SetQuad(MS, 1, 2);
		// Index 8 under function 41 is the layout Mmi3 builds, here with rt and rd zero.
		Step({R(28, MS, 0, 0, 8, 41)}); // PMTHI
		EXPECT_EQ(cpuRegs.HI.UD[1], 2u);
		cpuRegs.LO.UD[0] = 3;
		cpuRegs.LO.UD[1] = 4;
		Step({Mmi2(9)}); // PMFLO
		EXPECT_EQ(cpuRegs.GPR[MD].UD[1], 4u);
	}
} // namespace

namespace MMIPackedTests
{
	using namespace R5900Test;

	constexpr uint32_t PS = 8, PT = 9, PD = 10;

	// Rows give the lower doubleword first, the reverse of the order QuadIs prints.
	struct Quad
	{
		uint64_t lo, hi;
	};

	// Takes the register by reference, so HI and LO are loaded the same way as a GPR.
	void PutQuad(GPR_reg& r, Quad q)
	{
		r.UD[0] = q.lo;
		r.UD[1] = q.hi;
	}

	::testing::AssertionResult QuadIs(const char* what, const GPR_reg& r, Quad q)
	{
		// Both halves are judged together, and a mismatch prints the high half first so that it
		// reads as one 128-bit number.
		if (r.UD[0] == q.lo && r.UD[1] == q.hi)
			return ::testing::AssertionSuccess();
		char text[160];
		std::snprintf(text, sizeof(text), "%s is %016llX:%016llX, expected %016llX:%016llX", what,
			static_cast<unsigned long long>(r.UD[1]), static_cast<unsigned long long>(r.UD[0]),
			static_cast<unsigned long long>(q.hi), static_cast<unsigned long long>(q.lo));
		return ::testing::AssertionFailure() << text;
	}

	// The rows that read rt alone.
	bool ReadsRtOnly(const std::string& name)
	{
		// A name missing here is assembled with three operands, so a new row for an instruction
		// without rs needs an entry in this list.
		for (const char* n : {"pabsw", "pabsh", "pext5", "ppac5", "pexeh", "pexch", "prevh", "pexew", "pexcw", "prot3w"})
			if (name == n)
				return true;
		return false;
	}

	// Assembles one instruction per line with rd = $10, rs = $8, rt = $9 and returns the words in order,
	// so that the table rows below carry the assembler's own encodings.
	std::vector<uint32_t> AssembleRows(const std::vector<std::string>& names)
	{
		// Word i belongs to row i, which holds only while each line assembles to exactly one word.
		std::string source;
		for (const std::string& name : names)
		{
			// A name with a space brings its own operands, as in "pmfhl.lw $10". The pdiv names
			// get no rd because their results go to HI and LO, so their prefix is tested before
			// the general form.
			if (name.find(' ') != std::string::npos)
				source += " " + name + "\n";
			else if (ReadsRtOnly(name))
				source += " " + name + " $10, $9\n";
			else if (name.rfind("pdiv", 0) == 0)
				source += " " + name + " $8, $9\n";
			else
				source += " " + name + " $10, $8, $9\n";
		}
		// The section is padded to 16 bytes with zero words.
		std::vector<uint32_t> words = Assemble(source);
		// A failure here does not stop the test. The resize drops the padding, or appends zero
		// words if too few came back, so callers can index one word per name either way.
		EXPECT_GE(words.size(), names.size());
		words.resize(names.size());
		return words;
	}

	// Replaces bits 11 to 15 and keeps the rest, so one assembled word can be aimed at $8, $9, $10
	// or $0.
	constexpr uint32_t WithRd(uint32_t word, uint32_t rd) { return (word & ~(31u << 11)) | (rd << 11); }

	class MMIPackedTest : public InterpreterFixture
	{
	};

	// The table also holds the two 1:5:5:5 conversions. pext5 moves each 5-bit field to the top of
	// a byte, so 0x8421 becomes 0x80080808; ppac5 goes back and drops the low bits, so 0xFFFFFFFF
	// becomes 0xFFFF.
	TEST_F(MMIPackedTest, LaneArithmeticWrapsSaturatesAndComparesPerLane)
	{
		struct Case
		{
			const char* name;
			Quad rs, rt, rd;
		};
		// No lane may carry into its neighbour: in the paddw row 0x7FFFFFFF + 1 gives 0x80000000
		// while 0xFFFFFFFF + 1 beside it gives 0. The saturating rows stop at the signed limits,
		// or at zero and all ones for the unsigned names. pcgt, pmax and pmin compare as signed,
		// so 0x80000000 is less than 1. padsbh subtracts in the lower four halfwords and adds in
		// the upper four: 1 - 2 = 0xFFFF, 1 + 2 = 3. pabsw limits 0x80000000 to 0x7FFFFFFF.
		const Case cases[] = {
			{"paddw", {0xFFFFFFFF7FFFFFFF, 0x100000002}, {0x100000001, 0xFFFFFFFFFFFFFFFF}, {0x80000000, 0x1}},
			{"paddh", {0x7FFF8000FFFF0001, 0x0}, {0x1800000010001, 0x1234}, {0x8000000000000002, 0x1234}},
			{"paddb", {0x80FF7F01, 0x0}, {0x80017F01, 0x0}, {0xFE02, 0x0}},
			{"psubw", {0x1, 0x5}, {0x100000002, 0x7}, {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFE}},
			{"psubb", {0x80, 0x0}, {0x101, 0x0}, {0xFF7F, 0x0}},
			{"paddsw", {0x800000007FFFFFFF, 0x8000000000000005}, {0xFFFFFFFF00000001, 0x80000000FFFFFFFD}, {0x800000007FFFFFFF, 0x8000000000000002}},
			{"psubsw", {0x7FFFFFFF80000000, 0x3}, {0xFFFFFFFF00000001, 0x100000005}, {0x7FFFFFFF80000000, 0xFFFFFFFFFFFFFFFE}},
			{"paddsh", {0x8000FFFF7FFF7FFF, 0x0}, {0xFFFF80000001FFFF, 0x0}, {0x800080007FFF7FFE, 0x0}},
			{"psubsh", {0x7FFF8000, 0x0}, {0xFFFF0001, 0x0}, {0x7FFF8000, 0x0}},
			{"paddsb", {0x807F7F, 0x0}, {0xFF0101, 0x0}, {0x807F7F, 0x0}},
			{"psubsb", {0x7F80, 0x0}, {0x8001, 0x0}, {0x7F80, 0x0}},
			{"padduw", {0xFFFFFFFF00000010, 0x80000000}, {0x100000020, 0x80000000}, {0xFFFFFFFF00000030, 0xFFFFFFFF}},
			{"padduh", {0xFFFF0010, 0x0}, {0x10020, 0x0}, {0xFFFF0030, 0x0}},
			{"paddub", {0x10F0, 0x0}, {0x2020, 0x0}, {0x30FF, 0x0}},
			{"psubuw", {0x500000001, 0x0}, {0x300000002, 0x0}, {0x200000000, 0x0}},
			{"psubuh", {0x50001, 0x5}, {0x30002, 0x5}, {0x20000, 0x0}},
			{"psubub", {0x501FF, 0x0}, {0x30280, 0x0}, {0x2007F, 0x0}},
			{"pcgtw", {0x180000000, 0x5}, {0xFFFFFFFF00000001, 0x5}, {0xFFFFFFFF00000000, 0x0}},
			{"pcgth", {0x18000, 0x0}, {0xFFFF0001, 0x0}, {0xFFFF0000, 0x0}},
			{"pcgtb", {0x180, 0x0}, {0xFF01, 0x0}, {0xFF00, 0x0}},
			{"pceqw", {0x500000005, 0x0}, {0x600000005, 0x0}, {0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF}},
			{"pceqh", {0x50005, 0x0}, {0x60005, 0x0}, {0xFFFFFFFF0000FFFF, 0xFFFFFFFFFFFFFFFF}},
			{"pceqb", {0x505, 0xFF}, {0x605, 0xFF}, {0xFFFFFFFFFFFF00FF, 0xFFFFFFFFFFFFFFFF}},
			{"pmaxw", {0x180000000, 0x0}, {0xFFFFFFFF00000001, 0x0}, {0x100000001, 0x0}},
			{"pmaxh", {0x18000, 0x0}, {0xFFFF0001, 0x0}, {0x10001, 0x0}},
			{"pminw", {0x180000000, 0x0}, {0xFFFFFFFF00000001, 0x0}, {0xFFFFFFFF80000000, 0x0}},
			{"pminh", {0x18000, 0x0}, {0xFFFF0001, 0x0}, {0xFFFF8000, 0x0}},
			{"padsbh", {0x1000100010001, 0x7FFF000100010001}, {0x2000200020002, 0x1000200020002}, {0xFFFFFFFFFFFFFFFF, 0x8000000300030003}},
			{"pabsw", {0x0, 0x0}, {0xFFFFFFFF80000000, 0x77FFFFFFF}, {0x17FFFFFFF, 0x77FFFFFFF}},
			{"pabsh", {0x0, 0x0}, {0x5FFFB80007FFF, 0x0}, {0x500057FFF7FFF, 0x0}},
			{"pext5", {0x0, 0x0}, {0x7FFF00008421, 0x100008000}, {0xF8F8F880080808, 0x880000000}},
			{"ppac5", {0x0, 0x0}, {0x80F8F8F8FFFFFFFF, 0x808}, {0xFFFF0000FFFF, 0x21}},
		};
		std::vector<std::string> names;
		for (const Case& c : cases)
			names.push_back(c.name);
		const std::vector<uint32_t> words = AssembleRows(names);
		for (size_t i = 0; i < words.size(); i++)
		{
			const Case& c = cases[i];
			PutQuad(cpuRegs.GPR[PS], c.rs);
			PutQuad(cpuRegs.GPR[PT], c.rt);
			// No row expects this pair, so a word that writes nothing fails.
			PutQuad(cpuRegs.GPR[PD], {0x5555, 0x7777});
			Step({words[i]});
			EXPECT_TRUE(QuadIs(c.name, cpuRegs.GPR[PD], c.rd));

			// Without a destination nothing at all changes.
			Step({WithRd(words[i], 0)});
			EXPECT_TRUE(QuadIs(c.name, cpuRegs.GPR[0], {0, 0}));
		}
	}

	TEST_F(MMIPackedTest, RearrangementsPickTheirLanesAndMayOverwriteASource)
	{
		// Every byte of the sources is distinct: rs holds 0x10-0x1F and rt 0x00-0x0F, from byte 0 up.
		const Quad rs{0x1716151413121110, 0x1F1E1D1C1B1A1918};
		const Quad rt{0x0706050403020100, 0x0F0E0D0C0B0A0908};
		struct Case
		{
			const char* name;
			Quad rd;
			uint32_t sa = 0; // the SA register, for QFSRV
		};
		// In an expected value the high digit of a byte names its source, 1 for rs and 0 for rt,
		// and the low digit its position there. In pextlw, 0x1312111003020100 is word 0 of rs
		// above word 0 of rt. qfsrv shifts the 32 bytes rs:rt right by SA bytes and keeps the low
		// 16: with SA = 8 that is the upper half of rt followed by the lower half of rs.
		const Case cases[] = {
			{"pextlw", {0x1312111003020100, 0x1716151407060504}},
			{"pextuw", {0x1B1A19180B0A0908, 0x1F1E1D1C0F0E0D0C}},
			{"pextlh", {0x1312030211100100, 0x1716070615140504}},
			{"pextuh", {0x1B1A0B0A19180908, 0x1F1E0F0E1D1C0D0C}},
			{"pextlb", {0x1303120211011000, 0x1707160615051404}},
			{"pextub", {0x1B0B1A0A19091808, 0x1F0F1E0E1D0D1C0C}},
			{"ppacw", {0x0B0A090803020100, 0x1B1A191813121110}},
			{"ppach", {0x0D0C090805040100, 0x1D1C191815141110}},
			{"ppacb", {0x0E0C0A0806040200, 0x1E1C1A1816141210}},
			{"pinth", {0x1B1A030219180100, 0x1F1E07061D1C0504}},
			{"pinteh", {0x1514050411100100, 0x1D1C0D0C19180908}},
			{"pexeh", {0x0706010003020504, 0x0F0E09080B0A0D0C}},
			{"pexch", {0x0706030205040100, 0x0F0E0B0A0D0C0908}},
			{"prevh", {0x0100030205040706, 0x09080B0A0D0C0F0E}},
			{"pexew", {0x070605040B0A0908, 0x0F0E0D0C03020100}},
			{"pexcw", {0x0B0A090803020100, 0x0F0E0D0C07060504}},
			{"prot3w", {0x0B0A090807060504, 0x0F0E0D0C03020100}},
			{"qfsrv", {0x0706050403020100, 0x0F0E0D0C0B0A0908}, 0},
			{"qfsrv", {0x0807060504030201, 0x100F0E0D0C0B0A09}, 1},
			{"qfsrv", {0x0F0E0D0C0B0A0908, 0x1716151413121110}, 8},
			{"qfsrv", {0x161514131211100F, 0x1E1D1C1B1A191817}, 15},
			// A count stored unmasked by MTSA wraps at 16 bytes and still only combines rs and rt.
			{"qfsrv", {0x0807060504030201, 0x100F0E0D0C0B0A09}, 17},
		};
		std::vector<std::string> names;
		for (const Case& c : cases)
			names.push_back(c.name);
		const std::vector<uint32_t> words = AssembleRows(names);
		for (size_t i = 0; i < words.size(); i++)
		{
			const Case& c = cases[i];
			// rd separate, rd naming rs, rd naming rt: the same result each time.
			for (uint32_t rd : {PD, PS, PT})
			{
				// Reloaded on each pass because the previous one may have overwritten $8 or $9. An
				// implementation that writes rd lane by lane while still reading its sources fails
				// once rd names one of them.
				PutQuad(cpuRegs.GPR[PS], rs);
				PutQuad(cpuRegs.GPR[PT], rt);
				cpuRegs.sa = c.sa;
				Step({WithRd(words[i], rd)});
				EXPECT_TRUE(QuadIs(c.name, cpuRegs.GPR[rd], c.rd)) << "rd = $" << rd << ", SA = " << c.sa;
			}
		}

		// SA as MTSAB leaves it, within one program.
		PutQuad(cpuRegs.GPR[PS], rs);
		PutQuad(cpuRegs.GPR[PT], rt);
		cpuRegs.GPR[11].UD[0] = 7; // 7 XOR 2: five bytes
		// Both instructions run in one program, so the count reaches qfsrv through SA instead of
		// being planted by the test. The result is bytes 0x05 to 0x0F of rt, then 0x10 to 0x14 of
		// rs.
		Run(Assemble(" mtsab $11, 2\n qfsrv $10, $8, $9\n" + HaltSource()));
		EXPECT_TRUE(QuadIs("qfsrv after mtsab", cpuRegs.GPR[PD], {0x0C0B0A0908070605, 0x14131211100F0E0D}));
	}

	TEST_F(MMIPackedTest, WordMultipliesAndDividesFillHiAndLoByLane)
	{
		struct Case
		{
			const char* name;
			Quad rs, rt, hi_in, lo_in;
			Quad hi, lo;
			bool writes_rd;
			Quad rd;
		};
		// Except in pdivbw, words 0 and 2 are the operands and words 1 and 3 must be ignored. Each
		// lane fills one doubleword of HI and of LO, and rd takes their low words side by side.
		// pmaddw and pmsubw do not treat HI:LO as one 64-bit number: 3 * -2 added to HI = 2, LO =
		// 10 expects LO = 4 and HI = 1, where a plain 64-bit sum has HI = 2. pdivbw divides all
		// four words by the signed low halfword of rt: 0xFFFF is -1, so 7 becomes 0xFFFFFFF9.
		const Case cases[] = {
			{"pmultw", {0x12345678FFFFFFFF, 0x9ABCDEF07FFFFFFF}, {0x1111111100000005, 0x222222227FFFFFFF}, {0x0, 0x0}, {0x0, 0x0}, {0xFFFFFFFFFFFFFFFF, 0x3FFFFFFF}, {0xFFFFFFFFFFFFFFFB, 0x1}, true, {0xFFFFFFFFFFFFFFFB, 0x3FFFFFFF00000001}},
			{"pmultuw", {0xFFFFFFFF, 0x80000000}, {0xFFFFFFFF, 0x2}, {0x0, 0x0}, {0x0, 0x0}, {0xFFFFFFFFFFFFFFFE, 0x1}, {0x1, 0x0}, true, {0xFFFFFFFE00000001, 0x100000000}},
			{"pmadduw", {0xFFFFFFFF, 0x3}, {0xFFFFFFFF, 0x4}, {0x12345678FFFFFFFF, 0x10}, {0x9ABCDEF0FFFFFFFF, 0xFFFFFFF0}, {0xFFFFFFFFFFFFFFFE, 0x10}, {0x0, 0xFFFFFFFFFFFFFFFC}, true, {0xFFFFFFFE00000000, 0x10FFFFFFFC}},
			{"pmaddw", {0xFFFF, 0x5}, {0x10001, 0x0}, {0xAAAAAAAA00000000, 0xFFFFFFFF}, {0xBBBBBBBB00000000, 0x7}, {0x1, 0x0}, {0xFFFFFFFFFFFFFFFF, 0x7}, true, {0x1FFFFFFFF, 0x7}},
			{"pmaddw", {0x0, 0xFFFFFFFF}, {0x0, 0x7FFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x0, 0x0}, {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF}, {0x0, 0xFFFFFFFF80000001}, true, {0xFFFFFFFF00000000, 0xFFFFFFFF80000001}},
			{"pmaddw", {0x3, 0x7FFFFFFF}, {0xFFFFFFFE, 0x7FFFFFFF}, {0x2, 0xFFFFFFFF}, {0xA, 0x0}, {0x1, 0x3FFFFFFE}, {0x4, 0x1}, true, {0x100000004, 0x3FFFFFFE00000001}},
			{"pmsubw", {0x1, 0x2}, {0x1, 0x3}, {0x0, 0x1}, {0x0, 0x0}, {0x0, 0x0}, {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFA}, true, {0xFFFFFFFF, 0xFFFFFFFA}},
			{"pmsubw", {0xFFFFFFFF, 0x80000000}, {0x2, 0x80000000}, {0x5, 0x40000000}, {0x1, 0x0}, {0x5, 0x0}, {0x3, 0x0}, true, {0x500000003, 0x0}},
			{"pdivw", {0x80000000, 0xFFFFFFF9}, {0xFFFFFFFF, 0x0}, {0x0, 0x0}, {0x0, 0x0}, {0x0, 0xFFFFFFFFFFFFFFF9}, {0xFFFFFFFF80000000, 0x1}, false, {}},
			{"pdivw", {0x7, 0xFFFFFFF9}, {0x0, 0x2}, {0x0, 0x0}, {0x0, 0x0}, {0x7, 0xFFFFFFFFFFFFFFFF}, {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFD}, false, {}},
			{"pdivuw", {0x5, 0x80000000}, {0x0, 0x1}, {0x0, 0x0}, {0x0, 0x0}, {0x5, 0x0}, {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF80000000}, false, {}},
			{"pdivbw", {0x780000000, 0x3FFFFFFF8}, {0xFFFF, 0x0}, {0x0, 0x0}, {0x0, 0x0}, {0x0, 0x0}, {0xFFFFFFF980000000, 0xFFFFFFFD00000008}, false, {}},
			{"pdivbw", {0xFFFFFFFB00000005, 0x0}, {0x12340000, 0x0}, {0x0, 0x0}, {0x0, 0x0}, {0xFFFFFFFB00000005, 0x0}, {0x1FFFFFFFF, 0xFFFFFFFFFFFFFFFF}, false, {}},
			{"pdivbw", {0xFFFFFFF900000007, 0x80000000}, {0xFFFF0002, 0x0}, {0x0, 0x0}, {0x0, 0x0}, {0xFFFFFFFF00000001, 0x0}, {0xFFFFFFFD00000003, 0xC0000000}, false, {}},
		};
		std::vector<std::string> names;
		for (const Case& c : cases)
			names.push_back(c.name);
		const std::vector<uint32_t> words = AssembleRows(names);
		for (size_t i = 0; i < words.size(); i++)
		{
			const Case& c = cases[i];
			for (uint32_t rd : {PD, 0u})
			{
				PutQuad(cpuRegs.GPR[PS], c.rs);
				PutQuad(cpuRegs.GPR[PT], c.rt);
				PutQuad(cpuRegs.GPR[PD], {0x5555, 0x7777});
				PutQuad(cpuRegs.HI, c.hi_in);
				PutQuad(cpuRegs.LO, c.lo_in);
				// The pdiv words have no rd to replace, so both passes run them unchanged and $10
				// must keep its marker.
				Step({c.writes_rd ? WithRd(words[i], rd) : words[i]});
				// HI and LO are written with or without a destination.
				EXPECT_TRUE(QuadIs(c.name, cpuRegs.HI, c.hi)) << "HI, rd = $" << rd;
				EXPECT_TRUE(QuadIs(c.name, cpuRegs.LO, c.lo)) << "LO, rd = $" << rd;
				const Quad rd_expected = c.writes_rd && rd != 0 ? c.rd : Quad{0x5555, 0x7777};
				EXPECT_TRUE(QuadIs(c.name, cpuRegs.GPR[PD], rd_expected)) << "rd = $" << rd;
				EXPECT_TRUE(QuadIs(c.name, cpuRegs.GPR[0], {0, 0}));
			}
		}
	}

	TEST_F(MMIPackedTest, HalfwordMultipliesUseHiAndLoAsFourAccumulators)
	{
		// Products 0x8000 x 0x8000 and 0x7FFF x 0x7FFF, sign corners, and HI.w3 wrapping past 0x7FFFFFFF.
		const Quad rs{0x80000003FFFE0001, 0x7FFFFFF900060005};
		const Quad rt{0x8000FFE20014000A, 0x7FFF0046FFC40032};
		const Quad lo_in{0x000000C800000064, 0x000001900000012C};
		const Quad hi_in{0x000007D0000003E8, 0x7FFFFFFFFFFFFFFF};
		struct Case
		{
			const char* name;
			Quad lo, hi, rd;
		};
		// LO takes the products of halfwords 0, 1, 4 and 5, HI those of 2, 3, 6 and 7, and rd
		// gathers the even words of both. Halfwords 0 and 1 give 1 * 10 = 10 and -2 * 20 = -40;
		// pmaddh adds them to LO's 100 and 200 for 0x6E and 0xA0. phmadh ignores the old
		// accumulators: its even word is 10 - 40 = -30 and its odd word stays -40. phmsbh has -40
		// - 10 = -50 in the even word and the complement of -40, which is 39, in the odd one.
		const Case cases[] = {
			{"pmulth", {0xFFFFFFD80000000A, 0xFFFFFE98000000FA}, {0x40000000FFFFFFA6, 0x3FFF0001FFFFFE16}, {0xFFFFFFA60000000A, 0xFFFFFE16000000FA}},
			{"pmaddh", {0x000000A00000006E, 0x0000002800000226}, {0x400007D00000038E, 0xBFFF0000FFFFFE15}, {0x0000038E0000006E, 0xFFFFFE1500000226}},
			{"pmsubh", {0x000000F00000005A, 0x000002F800000032}, {0xC00007D000000442, 0x4000FFFE000001E9}, {0x000004420000005A, 0x000001E900000032}},
			{"phmadh", {0xFFFFFFD8FFFFFFE2, 0xFFFFFE98FFFFFF92}, {0x400000003FFFFFA6, 0x3FFF00013FFEFE17}, {0x3FFFFFA6FFFFFFE2, 0x3FFEFE17FFFFFF92}},
			{"phmsbh", {0x00000027FFFFFFCE, 0x00000167FFFFFD9E}, {0xBFFFFFFF4000005A, 0xC000FFFE3FFF01EB}, {0x4000005AFFFFFFCE, 0x3FFF01EBFFFFFD9E}},
		};
		std::vector<std::string> names;
		for (const Case& c : cases)
			names.push_back(c.name);
		const std::vector<uint32_t> words = AssembleRows(names);
		for (size_t i = 0; i < words.size(); i++)
		{
			const Case& c = cases[i];
			for (uint32_t rd : {PD, 0u})
			{
				PutQuad(cpuRegs.GPR[PS], rs);
				PutQuad(cpuRegs.GPR[PT], rt);
				PutQuad(cpuRegs.GPR[PD], {0x5555, 0x7777});
				PutQuad(cpuRegs.HI, hi_in);
				PutQuad(cpuRegs.LO, lo_in);
				Step({WithRd(words[i], rd)});
				EXPECT_TRUE(QuadIs(c.name, cpuRegs.LO, c.lo)) << "LO, rd = $" << rd;
				EXPECT_TRUE(QuadIs(c.name, cpuRegs.HI, c.hi)) << "HI, rd = $" << rd;
				EXPECT_TRUE(QuadIs(c.name, cpuRegs.GPR[PD], rd != 0 ? c.rd : Quad{0x5555, 0x7777})) << "rd = $" << rd;
			}
		}

		// All-zero halfwords: the complemented products of PHMSBH are all ones.
		PutQuad(cpuRegs.GPR[PS], {0, 0});
		PutQuad(cpuRegs.GPR[PT], {0, 0});
		// Index 4 is the phmsbh row, so a row inserted ahead of it shifts this index. The even
		// words are 0 - 0 and the odd words the complement of 0.
		Step({WithRd(words[4], 0)});
		EXPECT_TRUE(QuadIs("phmsbh of zeros, LO", cpuRegs.LO, {0xFFFFFFFF00000000, 0xFFFFFFFF00000000}));
		EXPECT_TRUE(QuadIs("phmsbh of zeros, HI", cpuRegs.HI, {0xFFFFFFFF00000000, 0xFFFFFFFF00000000}));
	}

	TEST_F(MMIPackedTest, PMFHLFormatsAndPMTHL)
	{
		// HI and LO with distinct bytes (LO 0x00-0x0F, HI 0x10-0x1F) for the plain formats.
		const Quad lo_bytes{0x0706050403020100, 0x0F0E0D0C0B0A0908};
		const Quad hi_bytes{0x1716151413121110, 0x1F1E1D1C1B1A1918};
		struct Case
		{
			const char* name;
			uint32_t word;
			Quad hi, lo, rd;
		};
		// Assembled before the table because the rows store the words themselves. The indices into
		// w follow the order of this list, not the order of the rows.
		const std::vector<uint32_t> w = AssembleRows(
			{"pmfhl.lw $10", "pmfhl.uw $10", "pmfhl.slw $10", "pmfhl.lh $10", "pmfhl.sh $10"});
		// LW pairs the even words of LO and HI and UW the odd ones, with LO below; LH takes the
		// even halfwords. SLW joins low words into HI:LO, so 1:0 is limited to 0x7FFFFFFF, while
		// 0xFFFFFFFF:0x80000000 is -2^31, fits, and is sign-extended to the doubleword. In the SH
		// row 32768 becomes 0x7FFF and -32769 becomes 0x8000. The last row puts 5 in the sa field,
		// which selects the format, and rd must keep its marker.
		const Case cases[] = {
			{"LW", w[0], hi_bytes, lo_bytes, {0x1312111003020100, 0x1B1A19180B0A0908}},
			{"UW", w[1], hi_bytes, lo_bytes, {0x1716151407060504, 0x1F1E1D1C0F0E0D0C}},
			{"LH", w[3], hi_bytes, lo_bytes, {0x1514111005040100, 0x1D1C19180D0C0908}},
			// Saturation of HI:LO to 32 bits: 2^32 and -2^31 at the limits, in range below them.
			{"SLW at the limits", w[2], {0x1, 0xFFFFFFFF}, {0x0, 0x80000000}, {0x7FFFFFFF, 0xFFFFFFFF80000000}},
			{"SLW inside", w[2], {0xFFFFFFFF, 0x0}, {0xFFFFFFFE, 0x7FFFFFFE}, {0xFFFFFFFFFFFFFFFE, 0x7FFFFFFE}},
			{"SLW 0x80000000 positive", w[2], {0x0, 0x0}, {0x80000000, 0x0}, {0x7FFFFFFF, 0x0}},
			// Words saturated to halfwords in the order LO.w0, LO.w1, HI.w0, HI.w1, LO.w2, LO.w3, HI.w2, HI.w3.
			{"SH", w[4], {0xFFFFFFFF12345678, 0x8000000000000000}, {0x0000800000007FFF, 0xFFFF7FFFFFFF8000},
				{0xFFFF7FFF7FFF7FFF, 0x8000000080008000}},
			{"format 5 does nothing", Mmi(48, 5), hi_bytes, lo_bytes, {0x5555, 0x7777}},
		};
		for (const Case& c : cases)
		{
			PutQuad(cpuRegs.HI, c.hi);
			PutQuad(cpuRegs.LO, c.lo);
			PutQuad(cpuRegs.GPR[PD], {0x5555, 0x7777});
			Step({c.word});
			EXPECT_TRUE(QuadIs(c.name, cpuRegs.GPR[PD], c.rd));
			Step({WithRd(c.word, 0)});
			EXPECT_TRUE(QuadIs(c.name, cpuRegs.GPR[0], {0, 0}));
		}

		// PMTHL.LW scatters rs into the even words of LO and HI; the odd words keep their values.
		const uint32_t pmthl = AssembleRows({"pmthl.lw $8"})[0];
		// Each word of rs repeats its own digit to show where it lands: words 0 and 2 go to LO,
		// words 1 and 3 to HI.
		PutQuad(cpuRegs.GPR[PS], {0x1111111100000000, 0x3333333322222222});
		PutQuad(cpuRegs.HI, hi_bytes);
		PutQuad(cpuRegs.LO, lo_bytes);
		Step({pmthl});
		EXPECT_TRUE(QuadIs("PMTHL LO", cpuRegs.LO, {0x0706050400000000, 0x0F0E0D0C22222222}));
		EXPECT_TRUE(QuadIs("PMTHL HI", cpuRegs.HI, {0x1716151411111111, 0x1F1E1D1C33333333}));
		// Any other format changes nothing.
		PutQuad(cpuRegs.HI, hi_bytes);
		PutQuad(cpuRegs.LO, lo_bytes);
		// Sets the lowest bit of the sa field, where the format is coded.
		Step({pmthl | (1u << 6)});
		EXPECT_TRUE(QuadIs("PMTHL format 1 LO", cpuRegs.LO, lo_bytes));
		EXPECT_TRUE(QuadIs("PMTHL format 1 HI", cpuRegs.HI, hi_bytes));
	}

	TEST_F(MMIPackedTest, HalfwordDotProductProgram)
	{
		// Four pairs of eight halfwords accumulated with PMADDH in a loop, the accumulators gathered
		// with PMFHL and summed per lane, doubled with saturation and funnel-shifted by four bytes.
		const uint16_t data[4][16] = {
			{0x0001, 0xFFFE, 0x0003, 0xFFFC, 0x0005, 0xFFFA, 0x7FFF, 0x7FFF, 0xFED4, 0xFF38, 0xFF9C, 0x0000, 0x0064, 0x00C8, 0x7FFF, 0x0001},
			{0x0002, 0xFFFC, 0x0006, 0xFFF8, 0x000A, 0xFFF4, 0x7FFF, 0x7FFF, 0xFED5, 0xFF39, 0xFF9D, 0x0001, 0x0065, 0x00C9, 0x7FFF, 0x0001},
			{0x0003, 0xFFFA, 0x0009, 0xFFF4, 0x000F, 0xFFEE, 0x0000, 0x7FFF, 0xFED6, 0xFF3A, 0xFF9E, 0x0002, 0x0066, 0x00CA, 0x0000, 0x0001},
			{0x0004, 0xFFF8, 0x000C, 0xFFF0, 0x0014, 0xFFE8, 0x0000, 0x7FFF, 0xFED7, 0xFF3B, 0xFF9F, 0x0003, 0x0067, 0x00CB, 0x0000, 0x0001},
		};
		// The program's $4 starts at 0x80020000, which is this offset in main memory. Each row is
		// 32 bytes, eight halfwords for $8 and then eight for $9, matching the load offsets 0 and
		// 16 and the step of 32.
		std::memcpy(Block().Main + 0x20000, data, sizeof(data));
		// HI and LO are cleared first because pmaddh adds to what they hold, and with rd = 0 its
		// result stays there. The addiu on $4 sits in the branch delay slot, so the pointer
		// advances on each pass while $5 counts down from 4. pmfhl.lw and pmfhl.uw fetch the even
		// and odd words, so paddw adds the totals of neighbouring halfword products. $6 holds 4,
		// and 4 XOR 0 gives qfsrv its four bytes.
		Run(Assemble(R"(
 lui $4, 0x8002
 addiu $5, $0, 4
 addiu $6, $0, 4
 pmthi $0
 pmtlo $0
loop:
 lq $8, 0($4)
 lq $9, 16($4)
 pmaddh $0, $8, $9
 addiu $5, $5, -1
 bne $5, $0, loop
 addiu $4, $4, 32
 pmfhl.lw $10
 pmfhl.uw $11
 paddw $12, $10, $11
 paddsw $13, $12, $12
 mtsab $6, 0
 qfsrv $14, $12, $13
)" + HaltSource()));
		// Word 0 joins the totals of halfwords 0 and 1 over the four rows: -2980 + 3960 = 980, or
		// 0x3D4.
		EXPECT_TRUE(QuadIs("sums", cpuRegs.GPR[12], {0xFFFFF434000003D4, 0x7FFFFFFEFFFFE494}));
		// Word 3 was 0x7FFFFFFE, so doubling stops at 0x7FFFFFFF; the other three words double
		// exactly.
		EXPECT_TRUE(QuadIs("doubled", cpuRegs.GPR[13], {0xFFFFE868000007A8, 0x7FFFFFFFFFFFC928}));
		// The lowest doubled word drops out, the other three move down one place, and word 0 of
		// the sums, 0x3D4, enters at the top.
		EXPECT_TRUE(QuadIs("shifted", cpuRegs.GPR[14], {0xFFFFC928FFFFE868, 0x000003D47FFFFFFF}));
	}
} // namespace MMIPackedTests
