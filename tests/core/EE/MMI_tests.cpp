/*
 * Runs single multimedia instructions through the interpreter and compares all 128 bits of the
 * destination, or the HI and LO halves, with values worked out by hand. Each table row carries an
 * encoded word and its operands; the loop loads the registers, lets the fixture's Step place and
 * run the word, then checks both the changed half and the half that must survive.
 */
#include "R5900TestSupport.h"

namespace
{
	using namespace R5900Test;

	constexpr uint32_t MS = 8, MT = 9, MD = 10;

	// Major opcode 28 with funct choosing the operation. The immediate shifts read sa as their
	// count, while in the groups built by Mmi2 and Mmi3 (funct 9 and 41) sa holds the operation's
	// index.
	constexpr uint32_t Mmi(uint32_t funct, uint32_t sa = 0, uint32_t rd = MD)
	{
		return R(28, MS, MT, rd, sa, funct);
	}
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
			// Index into HI.UD and LO.UD: 0 is the lower pipeline, 1 the upper one that the
			// instructions ending in 1 use.
			uint32_t pipe;
			uint64_t lo, hi, rd; // rd expected (0x5555 untouched)
		};
		// Division by zero does not trap: the quotient is -1 for a dividend of 7 and 1 for -7, and
		// the remainder is the dividend. Results are sign-extended from 32 bits even for unsigned
		// operations. An accumulate joins the low words of HI and LO into one 64-bit sum, so
		// 0:FFFFFFFF plus 1 * 1 gives HI 1 and LO 0.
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
			SetQuad(MS, c.rs, 0);
			SetQuad(MT, c.rt, 0);
			// Rows encoded with rd 0 must leave the 0x5555 marker, and no row may touch the 0x6666
			// above it.
			SetQuad(MD, 0x5555, 0x6666);
			// Both pipelines start with the same values, so a write to the wrong one shows up in
			// the check of the other.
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
		// PLZCW counts the bits below the top one that repeat it, in each word: FFFFFFFF gives 31
		// (0x1F) and 00000001 gives 30 (0x1E). The variable shifts use the low five bits of the
		// count, so 36 shifts by 4, and sign-extend each 32-bit result to 64 bits.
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
			// Clearing bits 11 to 15 makes register 0 the destination of the same operation.
			Step({c.word & ~(31u << 11)});
			EXPECT_EQ(std::memcmp(&cpuRegs.GPR[0], &zero, sizeof(zero)), 0) << c.name;
			EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u) << c.name;
		}

		// PMTHI/PMFLO move all 128 bits.
		SetQuad(MS, 1, 2);
		Step({R(28, MS, 0, 0, 8, 41)}); // PMTHI
		EXPECT_EQ(cpuRegs.HI.UD[1], 2u);
		cpuRegs.LO.UD[0] = 3;
		cpuRegs.LO.UD[1] = 4;
		Step({Mmi2(9)}); // PMFLO
		EXPECT_EQ(cpuRegs.GPR[MD].UD[1], 4u);
	}
} // namespace
