/*
 * Runs single COP1 instructions through the interpreter and checks the emulated FPU registers and
 * flags bit for bit. A test loads eeFpuRegs or cpuRegs directly, hands Step the encoded word and
 * reads the same global state back. Values are raw 32-bit patterns, because a float comparison
 * cannot tell -0 from +0 or match a NaN. Arithmetic results also depend on the host's SSE control
 * register, so the fixture saves it and puts it back around each test.
 */
#include "tests/core/EE/R5900TestSupport.h"

#include <xmmintrin.h>

namespace
{
	using namespace R5900Test;

	constexpr uint32_t ONE = 0x3F800000, MINUS_ONE = 0xBF800000, TWO = 0x40000000, MINUS_TWO = 0xC0000000;
	constexpr uint32_t FOUR = 0x40800000, MINUS_FOUR = 0xC0800000, HALF = 0x3F000000, MAX = 0x7F7FFFFF;
	constexpr uint32_t INF = 0x7F800000, NINF = 0xFF800000, NAN_ = 0x7FC00000, NEG_ZERO = 0x80000000;
	// The FS flags are sticky: the ABS row starts with FO, FU and FSO set and expects FSO alone to
	// survive.
	constexpr uint32_t FO = 0x8000, FU = 0x4000, FI = 0x20000, FD = 0x10000, FSO = 0x10, FSU = 0x08, FSI = 0x40, FSD = 0x20;
	constexpr uint32_t C = 0x800000;

	// Rounding modes as SSE control words: the default (toward zero, DAZ, FTZ) and round to nearest.
	constexpr uint32_t MXCSR_DEFAULT = 0xFFC0;
	// DAZ and FTZ are off here too, so MAX + MAX really becomes infinity and 0x00800000 * 0.5
	// really becomes a denormal, the raw results behind FO and FU in the rows that use this mode.
	constexpr uint32_t MXCSR_NEAREST = 0x1F80;

	class FPUTest : public InterpreterFixture
	{
	protected:
		void SetUp() override
		{
			InterpreterFixture::SetUp();
			// Read after the base SetUp, so the base TearDown later runs under the value the base
			// class left in place.
			m_saved_mxcsr = _mm_getcsr();
		}

		void TearDown() override
		{
			_mm_setcsr(m_saved_mxcsr);
			InterpreterFixture::TearDown();
		}

		// The operands are fixed: fs is $f1, ft is $f2 and fd is $f3, the registers the table
		// loops load and check.
		static uint32_t S(uint32_t funct) { return 0x46000000 | (2u << 16) | (1u << 11) | (3u << 6) | funct; }
		static uint32_t W(uint32_t funct) { return 0x46800000 | (2u << 16) | (1u << 11) | (3u << 6) | funct; }

	private:
		uint32_t m_saved_mxcsr = 0;
	};

	TEST_F(FPUTest, ArithmeticClampsOperandsAndResultsAndSetsFlags)
	{
		struct Case
		{
			const char* name;
			uint32_t word;
			uint32_t mxcsr;
			uint32_t fs, ft, acc;
			uint32_t fcr31_before;
			uint32_t fd; // expected destination (FPR3, or ACC for the ...A rows)
			uint32_t fcr31;
			bool to_acc;
		};
		// Arithmetic takes infinity and NaN patterns as the largest finite value of their sign, so
		// INF + NINF is 0 and MAX / INF is 1. Toward zero, MAX + MAX stops at MAX without reaching
		// infinity, hence no FO. With an infinite ACC, MADDA adds it as it is and reports
		// overflow, while MADD limits it first and clears FO. MAX and MIN of -1 and -2 would come
		// out swapped if the patterns were compared as signed integers.
		const Case cases[] = {
			{"ADD overflow to nearest", S(0), MXCSR_NEAREST, MAX, MAX, 0, FU, MAX, FU | FO | FSO, false},
			{"ADD overflow toward zero", S(0), MXCSR_DEFAULT, MAX, MAX, 0, FU | FO, MAX, 0, false},
			{"ADD infinity is clamped", S(0), MXCSR_DEFAULT, INF, NINF, 0, 0, 0, 0, false},
			{"ADD NaN is clamped", S(0), MXCSR_DEFAULT, NAN_, 0xFF7FFFFF, 0, 0, 0, 0, false},
			{"SUB", S(1), MXCSR_DEFAULT, TWO, ONE, 0, 0, ONE, 0, false},
			{"MUL denormal gives signed zero", S(2), MXCSR_DEFAULT, 0x00000001, MINUS_TWO, 0, FO | FU, NEG_ZERO, 0, false},
			{"MUL underflow without flush", S(2), MXCSR_NEAREST, 0x00800000, HALF, 0, 0, 0, FU | FSU, false},
			{"DIV 1/+0", S(3), MXCSR_DEFAULT, ONE, 0, 0, 0, MAX, FD | FSD, false},
			{"DIV -1/+0", S(3), MXCSR_DEFAULT, MINUS_ONE, 0, 0, 0, 0xFF7FFFFF, FD | FSD, false},
			{"DIV 0/0", S(3), MXCSR_DEFAULT, NEG_ZERO, 0, 0, 0, 0xFF7FFFFF, FI | FSI, false},
			{"DIV keeps D and I", S(3), MXCSR_DEFAULT, FOUR, TWO, 0, FD | FI, TWO, FD | FI, false},
			{"DIV by infinity limits it", S(3), MXCSR_DEFAULT, MAX, INF, 0, 0, ONE, 0, false},
			{"SQRT of -4", S(4), MXCSR_DEFAULT, 0, MINUS_FOUR, 0, FD, TWO, FI | FSI, false},
			{"SQRT of -0", S(4), MXCSR_DEFAULT, 0, NEG_ZERO, 0, FD | FI, NEG_ZERO, 0, false},
			{"RSQRT of +0", S(22), MXCSR_DEFAULT, ONE, 0, 0, 0, MAX, FD | FSD, false},
			{"RSQRT 1/sqrt(-4)", S(22), MXCSR_DEFAULT, ONE, MINUS_FOUR, 0, 0, HALF, FI | FSI, false},
			{"ABS passes infinity and clears FO, U", S(5), MXCSR_DEFAULT, NINF, 0, 0, FO | FU | FSO, INF, FSO, false},
			{"NEG", S(7), MXCSR_DEFAULT, NAN_, 0, 0, 0, 0xFFC00000, 0, false},
			{"MOV", S(6), MXCSR_DEFAULT, 0x12345678, 0, 0, FO, 0x12345678, FO, false},
			{"MAX -0 +0", S(40), MXCSR_DEFAULT, NEG_ZERO, 0, 0, 0, 0, 0, false},
			{"MIN -0 +0", S(41), MXCSR_DEFAULT, NEG_ZERO, 0, 0, 0, NEG_ZERO, 0, false},
			{"MAX -1 -2", S(40), MXCSR_DEFAULT, MINUS_ONE, MINUS_TWO, 0, 0, MINUS_ONE, 0, false},
			{"MIN -1 -2", S(41), MXCSR_DEFAULT, MINUS_ONE, MINUS_TWO, 0, 0, MINUS_TWO, 0, false},
			{"ADDA", S(24), MXCSR_DEFAULT, ONE, ONE, 0, 0, TWO, 0, true},
			{"MULA", S(26), MXCSR_DEFAULT, TWO, TWO, 0, 0, FOUR, 0, true},
			{"MADDA leaves ACC unclamped", S(30), MXCSR_DEFAULT, 0, ONE, INF, 0, MAX, FO | FSO, true},
			{"MADD clamps ACC", S(28), MXCSR_DEFAULT, 0, ONE, INF, FO, MAX, 0, false},
			{"MSUB", S(29), MXCSR_DEFAULT, TWO, TWO, ONE, 0, 0xC0400000, 0, false},
			{"MSUBA", S(31), MXCSR_DEFAULT, TWO, TWO, ONE, 0, 0xC0400000, 0, true},
			{"CVT_W large", S(36), MXCSR_DEFAULT, 0x4EFFFFFF, 0, 0, 0, 0x7FFFFF80, 0, false},
			{"CVT_W 2^31", S(36), MXCSR_DEFAULT, 0x4F000000, 0, 0, 0, 0x7FFFFFFF, 0, false},
			{"CVT_W -2.5", S(36), MXCSR_DEFAULT, 0xC0200000, 0, 0, 0, 0xFFFFFFFE, 0, false},
			{"CVT_W -infinity", S(36), MXCSR_DEFAULT, NINF, 0, 0, 0, 0x80000000, 0, false},
			{"CVT_S", W(32), MXCSR_DEFAULT, 0xFFFFFFFD, 0, 0, 0, 0xC0400000, 0, false},
			{"CVT_S rounds toward zero", W(32), MXCSR_DEFAULT, 0x7FFFFFFF, 0, 0, 0, 0x4EFFFFFF, 0, false},
		};
		for (const Case& c : cases)
		{
			_mm_setcsr(c.mxcsr);
			eeFpuRegs.FPR[1] = c.fs;
			eeFpuRegs.FPR[2] = c.ft;
			// No row expects this pattern, so a missing write to fd is caught, and the ACC rows
			// can show that fd was left alone.
			eeFpuRegs.FPR[3] = 0xDEADBEEF;
			eeFpuRegs.ACC = c.acc;
			// Preloaded flags show what an operation clears: DIV 4/2 keeps FD and FI, SQRT of -0
			// drops both.
			eeFpuRegs.FCR[31] = c.fcr31_before;
			Step({c.word});
			// Put back before the expectations, so the row's mode covers just the one instruction.
			_mm_setcsr(MXCSR_DEFAULT);
			EXPECT_EQ(c.to_acc ? eeFpuRegs.ACC : eeFpuRegs.FPR[3], c.fd) << c.name;
			if (c.to_acc)
			{
				EXPECT_EQ(eeFpuRegs.FPR[3], 0xDEADBEEFu) << c.name;
			}
			EXPECT_EQ(eeFpuRegs.FCR[31], c.fcr31) << c.name;
		}
	}

	TEST_F(FPUTest, ComparesAndBranchesOnTheCondition)
	{
		struct Case
		{
			const char* name;
			uint32_t funct, fs, ft;
			bool c;
		};
		const Case cases[] = {
			{"EQ +0 -0", 50, 0, NEG_ZERO, true},
			{"EQ", 50, ONE, TWO, false},
			{"LT NaN pattern vs 1", 52, NAN_, ONE, false},
			{"LT -infinity vs 1", 52, NINF, ONE, true},
			{"LE equal", 54, TWO, TWO, true},
			{"F", 48, ONE, ONE, false},
		};
		for (const Case& c : cases)
		{
			eeFpuRegs.FPR[1] = c.fs;
			eeFpuRegs.FPR[2] = c.ft;
			// C starts as the opposite of the expected result, so a compare that writes nothing
			// fails. Bit 0 shows that a compare leaves other bits alone.
			eeFpuRegs.FCR[31] = c.c ? 0x0001 : (C | 0x0001);
			Step({S(c.funct)});
			EXPECT_EQ(eeFpuRegs.FCR[31], (c.c ? C : 0u) | 0x0001) << c.name;
		}

		// BC1FL with C set skips its slot; BC1F with C set runs it as the next instruction.
		eeFpuRegs.FCR[31] = C;
		Step({0x45020004, 0}); // BC1FL
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 8);
		Step({0x45000004, 0}); // BC1F
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 4);
		// The target is the slot's address plus four words: 4 + 4 * 4 = 20.
		Step({0x45010004, 0}); // BC1T taken
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 20);
	}

	TEST_F(FPUTest, RegisterMovesAndMemory)
	{
		constexpr uint32_t T0 = 8;
		// CFC1 reads the constant 0x2E00 for FCR0; CTC1 only writes FCR31.
		Step({0x44480000}); // CFC1 t0, $0
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 0x2E00u);
		cpuRegs.GPR[T0].UD[0] = 0x80001234;
		Step({0x44C80000}); // CTC1 t0, $0
		// The stored register differs from the constant CFC1 returns, and the write to $0 must not
		// alter it.
		EXPECT_EQ(eeFpuRegs.FCR[0], 0x2E30u);
		Step({0x44C8F800}); // CTC1 t0, $31
		EXPECT_EQ(eeFpuRegs.FCR[31], 0x80001234u);
		// Cleared so that the sign-extended value checked next has to come from CFC1.
		cpuRegs.GPR[T0].UD[0] = 0;
		Step({0x4448F800}); // CFC1 t0, $31
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 0xFFFFFFFF80001234u);

		// MTC1 and MFC1 (sign-extended, upper doubleword kept).
		cpuRegs.GPR[T0].UD[0] = 0xFFFFFFFFBF800000;
		Step({0x44880800}); // MTC1 t0, $f1
		EXPECT_EQ(eeFpuRegs.FPR[1], 0xBF800000u);
		cpuRegs.GPR[9].UD[1] = 77;
		Step({0x44090800}); // MFC1 t1, $f1
		EXPECT_EQ(cpuRegs.GPR[9].UD[0], 0xFFFFFFFFBF800000u);
		EXPECT_EQ(cpuRegs.GPR[9].UD[1], 77u);

		// LWC1 and SWC1; an unaligned address does nothing.
		const uint32_t value = 0x40490FDB;
		// Guest address 0x80020000 reaches main memory at offset 0x20000, so 4(a0) names this
		// word.
		std::memcpy(Block().Main + 0x20004, &value, 4);
		cpuRegs.GPR[4].UD[0] = 0x80020000;
		Step({0xC4820004}); // LWC1 $f2, 4(a0)
		EXPECT_EQ(eeFpuRegs.FPR[2], value);
		Step({0xC4830006}); // LWC1 $f3, 6(a0)
		EXPECT_NE(eeFpuRegs.FPR[3], 0x0FDB0000u);
		Step({0xE4820010}); // SWC1 $f2, 16(a0)
		uint32_t stored;
		std::memcpy(&stored, Block().Main + 0x20010, 4);
		EXPECT_EQ(stored, value);
		// The halfword at 0x20012 still holds 0x4049 from the store above. A store carried out
		// here would leave 0x0FDB in it and 0x4049 at 0x20014.
		Step({0xE4820012}); // SWC1 $f2, 18(a0)
		uint16_t untouched;
		std::memcpy(&untouched, Block().Main + 0x20012, 2);
		EXPECT_EQ(untouched, static_cast<uint16_t>(value >> 16));
		std::memcpy(&untouched, Block().Main + 0x20014, 2);
		EXPECT_EQ(untouched, 0u);
	}
} // namespace
