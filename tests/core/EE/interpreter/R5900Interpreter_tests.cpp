#include "tests/core/EE/R5900TestSupport.h"

#include "core/Config.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/EE/counters/Counters.h"
#include "core/VU/VU.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace R5900InterpreterTests
{
	using namespace R5900Test;

	class R5900InterpreterTest : public InterpreterFixture
	{
	};

	// Registers used by the instruction tables.
	constexpr uint32_t T0 = 8, T1 = 9, T2 = 10, A0 = 4, V1 = 3, RA = 31;

	TEST_F(R5900InterpreterTest, DivisionCornersAndMultiplies)
	{
		struct Case
		{
			const char* name;
			uint32_t word;
			uint64_t rs, rt;
			uint64_t lo, hi;
		};
		const Case cases[] = {
			{"DIV min/-1", Special(T0, T1, 0, 26), 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF80000000, 0},
			{"DIV -5/0", Special(T0, T1, 0, 26), 0xFFFFFFFFFFFFFFFB, 0, 1, 0xFFFFFFFFFFFFFFFB},
			{"DIV 5/0", Special(T0, T1, 0, 26), 5, 0, 0xFFFFFFFFFFFFFFFF, 5},
			{"DIV -7/2", Special(T0, T1, 0, 26), 0xFFFFFFF9, 2, 0xFFFFFFFFFFFFFFFD, 0xFFFFFFFFFFFFFFFF},
			{"DIVU 7/0", Special(T0, T1, 0, 27), 7, 0, 0xFFFFFFFFFFFFFFFF, 7},
			{"DIVU max/2", Special(T0, T1, 0, 27), 0xFFFFFFFF, 2, 0x7FFFFFFF, 1},
			{"DIVU 0x80000000/0", Special(T0, T1, 0, 27), 0x80000000, 0, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF80000000},
			{"MULT -2*3", Special(T0, T1, 0, 24), 0xFFFFFFFE, 3, 0xFFFFFFFFFFFFFFFA, 0xFFFFFFFFFFFFFFFF},
			{"MULTU max*max", Special(T0, T1, 0, 25), 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFFFFFFFFFE},
			{"MULT min*min", Special(T0, T1, 0, 24), 0x80000000, 0x80000000, 0, 0x40000000},
		};
		for (const Case& c : cases)
		{
			cpuRegs.GPR[T0].UD[0] = c.rs;
			cpuRegs.GPR[T1].UD[0] = c.rt;
			cpuRegs.GPR[T2].UD[0] = 0x1234;
			Step({c.word});
			EXPECT_EQ(cpuRegs.LO.UD[0], c.lo) << c.name;
			EXPECT_EQ(cpuRegs.HI.UD[0], c.hi) << c.name;
			EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u) << c.name;
			EXPECT_EQ(cpuRegs.GPR[T2].UD[0], 0x1234u) << c.name;
		}
		// MULT with a destination copies LO there too.
		cpuRegs.GPR[T0].UD[0] = 6;
		cpuRegs.GPR[T1].UD[0] = 7;
		Step({Special(T0, T1, T2, 24)});
		EXPECT_EQ(cpuRegs.GPR[T2].UD[0], 42u);
	}

	TEST_F(R5900InterpreterTest, ArithmeticShiftsAndOverflow)
	{
		struct Case
		{
			const char* name;
			uint32_t word;
			uint64_t rs, rt;
			uint64_t result; // in T2
			bool overflow;
		};
		const Case cases[] = {
			{"ADD", Special(T0, T1, T2, 32), 0x7FFFFFFE, 1, 0x7FFFFFFF, false},
			{"ADD overflow", Special(T0, T1, T2, 32), 0x7FFFFFFF, 1, 0x5555, true},
			{"ADDU wraps", Special(T0, T1, T2, 33), 0x7FFFFFFF, 1, 0xFFFFFFFF80000000, false},
			{"SUB min-1 overflows", Special(T0, T1, T2, 34), 0x80000000, 1, 0x5555, true},
			// The subtrahend is negated first, and the most negative value negates to itself.
			{"SUB 0-min", Special(T0, T1, T2, 34), 0, 0x80000000, 0xFFFFFFFF80000000, false},
			{"SUBU", Special(T0, T1, T2, 35), 0, 1, 0xFFFFFFFFFFFFFFFF, false},
			{"DADD overflow", Special(T0, T1, T2, 44), 0x7FFFFFFFFFFFFFFF, 1, 0x5555, true},
			{"DADDU wraps", Special(T0, T1, T2, 45), 0xFFFFFFFFFFFFFFFF, 2, 1, false},
			{"DSUB 0-min", Special(T0, T1, T2, 46), 0, 0x8000000000000000, 0x8000000000000000, false},
			{"DSUB min-1 overflows", Special(T0, T1, T2, 46), 0x8000000000000000, 1, 0x5555, true},
			{"ADDI overflow", I(8, T0, T2, 0xFFFF), 0x80000000, 0, 0x5555, true},
			{"DADDIU", I(25, T0, T2, 0xFFFF), 0, 0, 0xFFFFFFFFFFFFFFFF, false},
			{"SLTI signed", I(10, T0, T2, 0xFFFF), 0xFFFFFFFFFFFFFFFE, 0, 1, false},
			{"SLTIU sign-extended immediate", I(11, T0, T2, 0xFFFF), 5, 0, 1, false},
			{"ORI zero-extends", I(13, T0, T2, 0x8000), 1, 0, 0x8001, false},
			{"LUI sign-extends", I(15, 0, T2, 0x8000), 0, 0, 0xFFFFFFFF80000000, false},
			{"SLL by 31", R(0, 0, T1, T2, 31, 0), 0, 1, 0xFFFFFFFF80000000, false},
			{"SRA", R(0, 0, T1, T2, 4, 3), 0, 0x80000000, 0xFFFFFFFFF8000000, false},
			{"SRLV uses rs and 31", Special(T0, T1, T2, 6), 36, 0x80000000, 0x08000000, false},
			{"DSLLV uses rs and 63", Special(T0, T1, T2, 20), 65, 1, 2, false},
			{"DSRA32", R(0, 0, T1, T2, 31, 63), 0, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, false},
			{"DSRL32", R(0, 0, T1, T2, 0, 62), 0, 0x8000000000000000, 0x80000000, false},
			{"DSRAV by 63", Special(T0, T1, T2, 23), 63, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, false},
			{"NOR", Special(T0, T1, T2, 39), 0xF0, 0x0F, 0xFFFFFFFFFFFFFF00, false},
			{"SLTU", Special(T0, T1, T2, 43), 1, 0xFFFFFFFFFFFFFFFF, 1, false},
			{"MOVZ taken", Special(T0, T1, T2, 10), 77, 0, 77, false},
			{"MOVN not taken", Special(T0, T1, T2, 11), 77, 0, 0x5555, false},
		};
		for (const Case& c : cases)
		{
			cpuRegs.CP0.Status = 0;
			cpuRegs.GPR[T0].UD[0] = c.rs;
			cpuRegs.GPR[T1].UD[0] = c.rt;
			cpuRegs.GPR[T2].UD[0] = 0x5555;
			Step({c.word});
			EXPECT_EQ(cpuRegs.GPR[T2].UD[0], c.result) << c.name;
			if (c.overflow)
			{
				EXPECT_EQ(ExcCode(), 12u) << c.name;
				EXPECT_EQ(cpuRegs.pc, 0x80000180u) << c.name;
				// The exception address is not stepped back to the instruction.
				EXPECT_EQ(cpuRegs.CP0.EPC, PROGRAM_ADDRESS + 4) << c.name;
			}
			else
				EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 4) << c.name;
		}
		// Register 0 is never written.
		cpuRegs.GPR[T0].UD[0] = 5;
		Step({Special(T0, T0, 0, 33)});
		EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
	}

	TEST_F(R5900InterpreterTest, TrapsRaiseAtTheTrapAndOthersPass)
	{
		struct Case
		{
			const char* name;
			uint32_t word;
			uint64_t rs, rt;
			bool traps;
		};
		const Case cases[] = {
			{"TEQ equal", Special(T0, T1, 0, 52), 3, 3, true},
			{"TEQ unequal", Special(T0, T1, 0, 52), 3, 4, false},
			{"TGE signed", Special(T0, T1, 0, 48), 0xFFFFFFFFFFFFFFFF, 0, false},
			{"TGEU unsigned", Special(T0, T1, 0, 49), 0xFFFFFFFFFFFFFFFF, 0, true},
			{"TLT", Special(T0, T1, 0, 50), 0xFFFFFFFFFFFFFFFF, 0, true},
			{"TNE", Special(T0, T1, 0, 54), 1, 2, true},
			{"TLTIU immediate sign-extended", I(1, T0, 11, 0xFFFF), 5, 0, true},
			{"TEQI -1", I(1, T0, 12, 0xFFFF), 0xFFFFFFFFFFFFFFFF, 0, true},
			{"TNEI", I(1, T0, 14, 7), 7, 0, false},
		};
		for (const Case& c : cases)
		{
			cpuRegs.CP0.Status = 0;
			cpuRegs.CP0.Cause = 0;
			cpuRegs.GPR[T0].UD[0] = c.rs;
			cpuRegs.GPR[T1].UD[0] = c.rt;
			Step({c.word});
			if (c.traps)
			{
				EXPECT_EQ(ExcCode(), 13u) << c.name;
				EXPECT_EQ(cpuRegs.CP0.EPC, PROGRAM_ADDRESS) << c.name;
				EXPECT_EQ(cpuRegs.pc, 0x80000180u) << c.name;
			}
			else
				EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 4) << c.name;
		}
		cpuRegs.CP0.Status = 0;
		Step({0x0000000D}); // BREAK
		EXPECT_EQ(ExcCode(), 9u);
		EXPECT_EQ(cpuRegs.CP0.EPC, PROGRAM_ADDRESS);
	}

	TEST_F(R5900InterpreterTest, UnalignedLoadsAndStoresMergeBytes)
	{
		constexpr uint32_t DATA = 0x80020000;
		constexpr uint64_t MEM = 0x8877665544332211;
		constexpr uint64_t REG = 0x12345678AABBCCDD;
		struct Case
		{
			const char* name;
			uint32_t op;
			uint32_t offset;
			uint64_t reg; // expected register (loads)
			uint64_t mem; // expected doubleword at DATA (stores)
		};
		const Case cases[] = {
			{"LWL k=1", 34, 1, 0x000000002211CCDD, MEM},
			{"LWL k=3", 34, 3, 0x0000000044332211, MEM},
			{"LWR k=0 fills the register", 38, 0, 0x0000000044332211, MEM},
			{"LWR k=2 keeps the upper half", 38, 2, 0x12345678AABB4433, MEM},
			{"LWR k=0 sign-extends", 38, 4, 0xFFFFFFFF88776655, MEM},
			{"LDL k=2", 26, 2, 0x33221178AABBCCDD, MEM},
			{"LDR k=2", 27, 2, 0x1234887766554433, MEM},
			{"LDL k=7", 26, 7, MEM, MEM},
			{"LDR k=0", 27, 0, MEM, MEM},
			{"SWL k=1", 42, 1, REG, 0x887766554433AABB},
			{"SWR k=2", 46, 2, REG, 0x88776655CCDD2211},
			{"SWL k=3", 42, 3, REG, (0x8877665512345678 & 0xFFFFFFFF00000000) | 0xAABBCCDD},
			{"SDL k=3", 44, 3, REG, 0x8877665512345678},
			{"SDR k=5", 45, 5, REG, 0xBBCCDD5544332211},
			{"SDL k=7", 44, 7, REG, REG},
		};
		for (const Case& c : cases)
		{
			std::memcpy(Block().Main + (DATA & 0x1FFFFFFF), &MEM, 8);
			cpuRegs.GPR[A0].UD[0] = DATA;
			cpuRegs.GPR[T0].UD[0] = REG;
			Step({I(c.op, A0, T0, c.offset)});
			uint64_t mem;
			std::memcpy(&mem, Block().Main + (DATA & 0x1FFFFFFF), 8);
			EXPECT_EQ(cpuRegs.GPR[T0].UD[0], c.reg) << c.name;
			EXPECT_EQ(mem, c.mem) << c.name;
		}
	}

	TEST_F(R5900InterpreterTest, MisalignedAccessesAreReportedAndSkipped)
	{
		struct Case
		{
			const char* name;
			uint32_t op;
			uint32_t offset;
		};
		const Case cases[] = {{"LH odd", 33, 1}, {"LW", 35, 2}, {"LWU", 39, 1}, {"LD", 55, 4}, {"SH", 41, 3},
			{"SW", 43, 2}, {"SD", 63, 4}};
		for (const Case& c : cases)
		{
			std::memset(Block().Main + 0x20000, 0x77, 16);
			cpuRegs.GPR[A0].UD[0] = 0x80020000;
			cpuRegs.GPR[T0].UD[0] = 0x1111;
			cpuRegs.CP0.Status = 0;
			Step({I(c.op, A0, T0, c.offset), 0});
			EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 0x1111u) << c.name;
			EXPECT_EQ(Block().Main[0x20000 + c.offset], 0x77) << c.name;
			EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 4) << c.name;
			EXPECT_EQ(cpuRegs.CP0.Status & COP0Bits::StatusEXL, 0u) << c.name;
		}
		// Under Execute the program goes on with the next instruction.
		Run(Assemble("lw $t0, 2($a0)\n ori $t1, $0, 9\n" + HaltSource()));
		EXPECT_EQ(g_halt.value, 0u);
		EXPECT_EQ(cpuRegs.GPR[T1].UD[0], 9u);
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 0x1111u);
	}

	TEST_F(R5900InterpreterTest, QuadwordAccessesIgnoreTheLowAddressBits)
	{
		for (int i = 0; i < 16; i++)
			Block().Main[0x20000 + i] = static_cast<uint8_t>(i);
		cpuRegs.GPR[A0].UD[0] = 0x80020000;
		Step({I(30, A0, T0, 7)}); // LQ
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 0x0706050403020100u);
		EXPECT_EQ(cpuRegs.GPR[T0].UD[1], 0x0F0E0D0C0B0A0908u);
		cpuRegs.GPR[T0].UD[1] = 0xDEADBEEF;
		Step({I(31, A0, T0, 0x1F)}); // SQ to 0x80020010
		uint64_t high;
		std::memcpy(&high, Block().Main + 0x20018, 8);
		EXPECT_EQ(high, 0xDEADBEEFu);
	}

	// LQC2, SQC2 and the COP2 row reach VU0: two vectors loaded, added in macro mode, stored and
	// moved to a GPR.
	TEST_F(R5900InterpreterTest, Cop2LoadsStoresAndMacroInstructionsReachVu0)
	{
		const float a[4] = {1.0f, 2.0f, 3.0f, 4.0f};
		const float b[4] = {10.0f, 20.0f, 30.0f, 40.0f};
		std::memcpy(Block().Main + 0x20000, a, sizeof(a));
		std::memcpy(Block().Main + 0x20010, b, sizeof(b));
		cpuRegs.GPR[A0].UD[0] = 0x80020000;
		VU0.VF[0] = VECTOR{};
		VU0.VF[0].F[3] = 1.0f;
		Run(Assemble("lqc2 $vf1, 0($a0)\n lqc2 $vf2, 16($a0)\n lqc2 $vf0, 0($a0)\n"
					 " vadd.xyzw $vf3, $vf1, $vf2\n sqc2 $vf3, 40($a0)\n qmfc2 $t0, $vf3\n" +
			HaltSource()));
		float stored[4];
		std::memcpy(stored, Block().Main + 0x20020, sizeof(stored)); // offset 40 ignores its low bits
		EXPECT_EQ(stored[0], 11.0f);
		EXPECT_EQ(stored[3], 44.0f);
		uint32_t moved[4];
		std::memcpy(moved, &cpuRegs.GPR[T0], sizeof(moved));
		EXPECT_EQ(std::memcmp(moved, stored, sizeof(moved)), 0);
		EXPECT_EQ(VU0.VF[0].F[3], 1.0f) << "VF0 stays constant";
		EXPECT_EQ(VU0.VF[0].F[0], 0.0f);
	}

	TEST_F(R5900InterpreterTest, TlbMissStoreRaisesTheRefillException)
	{
		cpuRegs.GPR[A0].UD[0] = 0x40000010;
		cpuRegs.CP0.EntryHi = 0x55;
		Step({I(43, A0, T0, 0)}); // SW to an unmapped page
		EXPECT_EQ(ExcCode(), 3u);
		EXPECT_EQ(cpuRegs.CP0.BadVAddr, 0x40000010u);
		EXPECT_EQ(cpuRegs.CP0.EntryHi, 0x40000055u);
		EXPECT_EQ(cpuRegs.CP0.EPC, PROGRAM_ADDRESS);
		EXPECT_EQ(cpuRegs.pc, 0x80000000u);
	}

	TEST_F(R5900InterpreterTest, SyscallReactions)
	{
		// v1 = -2 is call 2: the video mode is set and the BIOS still gets the call.
		cpuRegs.GPR[V1].SD[0] = -2;
		cpuRegs.GPR[A0].UD[0] = 1;
		cpuRegs.GPR[5].UD[0] = 3; // PAL
		gsIsInterlaced = false;
		Step({0x0000000C});
		EXPECT_TRUE(gsIsInterlaced);
		EXPECT_EQ(ExcCode(), 8u);
		EXPECT_EQ(cpuRegs.CP0.EPC, PROGRAM_ADDRESS);

		// An unknown call only raises the exception.
		cpuRegs.CP0.Status = 0;
		cpuRegs.GPR[V1].UD[0] = 200;
		Step({0x0000000C});
		EXPECT_EQ(ExcCode(), 8u);
		EXPECT_EQ(cpuRegs.pc, 0x80000180u);
	}

	TEST_F(R5900InterpreterTest, SyscallRamSizeEndsTheCallWithExtendedRam)
	{
		Rebuild(false, true);
		intInstall();
		eeActiveCpu = &eeInterpreterCpu;
		cpuRegs.CP0.Status = 0;
		cpuRegs.GPR[V1].UD[0] = 127;
		Step({0x0000000C});
		EXPECT_EQ(cpuRegs.GPR[2].UL[0], SysMemory::GetEERAMSize());
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 4);
		EXPECT_EQ(cpuRegs.CP0.Status & COP0Bits::StatusEXL, 0u);
	}

	// The game's printf: guest strings through the virtual TLB, "%n" writes nothing, 2048 bytes at most.
	TEST_F(R5900InterpreterTest, GuestPrintfIsBoundedAndReadsGuestStrings)
	{
		const auto put = [](uint32_t address, const std::string& text) {
			std::memcpy(Block().Main + (address & 0x1FFFFFFF), text.c_str(), text.size() + 1);
		};
		put(0x80030000, "world");
		struct Case
		{
			const char* format;
			uint32_t args[7];
			std::string expected;
		};
		const Case cases[] = {
			{"hello %s!", {0x80030000}, "hello world!"},
			{"%d|%5u|%-4x|%08X|%c|%%", {0xFFFFFFFF, 42, 0xab, 0xbeef, 'Z'}, "-1|   42|ab  |0000BEEF|Z|%"},
			{"a%nb%d", {0x80030000, 7}, "ab7"},
			{"%.3s|%*d", {0x80030000, 4, 9}, "wor|   9"},
			{"%s", {0x40000000}, ""}, // unmapped: nothing read
			{"%lld %hx %q", {5, 0x1FF}, "5 1ff %q"}, // every argument is one 32-bit register
			{"%d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7}, "1 2 3 4 5 6 7 0"},
			{"%#d %0s", {3, 0x80030000}, "3 world"},
		};
		for (const Case& c : cases)
		{
			put(0x80031000, c.format);
			const uint32_t before = *reinterpret_cast<uint32_t*>(Block().Main + 0x30000);
			char out[R5900Syscall::PRINTF_BUFFER];
			const size_t length = R5900Syscall::FormatGuestPrintf(out, 0x80031000, c.args);
			EXPECT_EQ(std::string(out, length), c.expected) << c.format;
			EXPECT_EQ(*reinterpret_cast<uint32_t*>(Block().Main + 0x30000), before) << c.format;
		}

		// Long output stops at the buffer.
		put(0x80031000, "%2000d%2000d");
		const uint32_t args[7] = {1, 2};
		char out[R5900Syscall::PRINTF_BUFFER];
		const size_t length = R5900Syscall::FormatGuestPrintf(out, 0x80031000, args);
		EXPECT_EQ(length, R5900Syscall::PRINTF_BUFFER - 1);
		EXPECT_EQ(out[length], 0);
		// A huge width is bounded too.
		put(0x80031000, "%999999999d");
		EXPECT_EQ(R5900Syscall::FormatGuestPrintf(out, 0x80031000, args), R5900Syscall::PRINTF_BUFFER - 1);
	}

	// The cost of each instruction is counted in eighths and turned into cycles at taken branches.
	TEST_F(R5900InterpreterTest, CyclesAccumulateUntilATakenBranch)
	{
		std::vector<uint32_t> program(10, 0); // ten instructions of cost 9
		program.push_back(0x10000002); // BEQ $0, $0 over the next word (cost 11)
		program.push_back(0); // delay slot (cost 9)
		program.push_back(0x0000000D); // skipped (BREAK)
		for (uint32_t w : Assemble(HaltSource()))
			program.push_back(w);
		const uint64_t start = cpuRegs.cycle;
		Run(program);
		EXPECT_EQ(g_halt.stores, 1);
		EXPECT_EQ(cpuRegs.cycle - start, 27u);
		// 4 left over, then the halt's LUI and SW (9 and 14, doubled) not yet counted.
		EXPECT_EQ(intBlockCycles, 4u + 46u);

		// With dual issue on, costs are not doubled.
		cpuReset();
		cpuRegs.CP0.Status = 0;
		cpuRegs.CP0.Config |= COP0Bits::ConfigDualIssue;
		g_halt = {};
		intLastBranchTarget = 0; // no idle-loop test for a repeated target
		const uint64_t start_dual = cpuRegs.cycle;
		Run(program);
		EXPECT_EQ(cpuRegs.cycle - start_dual, 13u);
		EXPECT_EQ(intBlockCycles, 6u + 23u);
	}

	TEST_F(R5900InterpreterTest, BranchForms)
	{
		// A likely branch not taken skips its delay slot.
		cpuRegs.GPR[T0].UD[0] = 1;
		Step({I(20, T0, 0, 5), I(13, 0, T1, 1)}); // BEQL t0, zero; ORI t1 in the slot
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 8);
		EXPECT_EQ(cpuRegs.GPR[T1].UD[0], 0u);

		// A plain branch not taken runs its slot as the next instruction.
		Step({I(4, T0, 0, 5)});
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 4);

		// Taken: the slot runs, then the target.
		Step({I(5, T0, 0, 5), I(13, 0, T1, 7)}); // BNE
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 4 + 20);
		EXPECT_EQ(cpuRegs.GPR[T1].UD[0], 7u);

		// JALR with rd = rs jumps to the old rs and links.
		cpuRegs.GPR[T0].UD[0] = 0x80012340;
		Step({Special(T0, 0, T0, 9), 0});
		EXPECT_EQ(cpuRegs.pc, 0x80012340u);
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], PROGRAM_ADDRESS + 8);

		// BLTZAL links even when not taken; comparisons are 64-bit.
		cpuRegs.GPR[T0].UD[0] = 0x80000000; // positive as 64 bits
		cpuRegs.GPR[RA].UD[0] = 0;
		Step({I(1, T0, 16, 5), 0});
		EXPECT_EQ(cpuRegs.GPR[RA].UD[0], PROGRAM_ADDRESS + 8);
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 4);

		// J keeps the top four bits of the slot's address.
		Step({0x08000100, 0}); // J 0x400
		EXPECT_EQ(cpuRegs.pc, 0x80000400u);
	}

	TEST_F(R5900InterpreterTest, ExceptionInADelaySlotLeavesTheBranchUntaken)
	{
		cpuRegs.GPR[T0].UD[0] = 3;
		cpuRegs.GPR[T1].UD[0] = 3;
		const uint64_t start = cpuRegs.cycle;
		Step({0x10000010, Special(T0, T1, 0, 52)}); // BEQ taken; TEQ traps in the slot
		EXPECT_EQ(cpuRegs.pc, 0x80000180u);
		EXPECT_EQ(cpuRegs.CP0.Cause & COP0Bits::CauseBD, COP0Bits::CauseBD);
		EXPECT_EQ(cpuRegs.CP0.EPC, PROGRAM_ADDRESS);
		EXPECT_EQ(cpuRegs.delaySlotActive, 0u);
		EXPECT_GT(cpuRegs.cycle, start);
	}

	// An exit asked for inside the event test lets the test finish; the loop leaves afterwards.
	TEST_F(R5900InterpreterTest, ExitFromInsideTheEventTestLeavesAfterIt)
	{
		static int calls;
		static bool returned;
		calls = 0;
		returned = false;
		eeEventHooks.vu_run_block = [] {
			calls++;
			eeActiveCpu->ExitExecution();
			returned = true;
		};
		Run({0x1000FFFF, 0}); // b . (forever)
		EXPECT_EQ(calls, 1);
		EXPECT_TRUE(returned);
		EXPECT_FALSE(intExitRequested);
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS);
	}

	// Another thread asking for an exit must not jump on its own stack: the loop leaves at its next
	// event test.
	TEST_F(R5900InterpreterTest, ExitFromAnotherThreadLeavesAtTheNextEventTest)
	{
		static std::atomic<bool> looping;
		looping = false;
		eeEventHooks.vu_run_block = [] { looping = true; };
		std::thread other([] {
			while (!looping)
				std::this_thread::yield();
			eeInterpreterCpu.ExitExecution();
		});
		Run({0x1000FFFF, 0}); // b . (forever)
		other.join();
		EXPECT_TRUE(looping);
		EXPECT_FALSE(intExitRequested);
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS);
	}

	TEST_F(R5900InterpreterTest, IdleLoopAtTheBiosWaitJumpsToTheNextEvent)
	{
		static uint64_t cycle_at[4], next_at[4];
		static int tests;
		for (bool wait_loop : {false, true})
		{
			cpuReset();
			cpuRegs.CP0.Status = 0;
			// No counter update due (earlier tests may leave theirs close): only the event test's
			// own gap bounds the jump.
			nextCounterStart = cpuRegs.cycle;
			nextCounter = INT32_MAX;
			EmuConfig.Speedhacks.WaitLoop = wait_loop;
			tests = 0;
			eeEventHooks.vu_run_block = [] {
				cycle_at[tests] = cpuRegs.cycle;
				next_at[tests] = cpuRegs.nextEventTest;
				if (++tests == 3)
					eeActiveCpu->ExitExecution();
			};
			intLastBranchTarget = 0;
			Load({0x1000FFFF, 0}, 0x00081FC0); // b . at the BIOS's idle address
			eeInterpreterCpu.Execute();
			ASSERT_EQ(tests, 3);
			ASSERT_GT(next_at[0], cycle_at[0] + 100);
			// From the second pass on the branch goes where the last one went: the clock jumps.
			if (wait_loop)
				EXPECT_GE(cycle_at[1], next_at[0]);
			else
				EXPECT_LT(cycle_at[1], cycle_at[0] + 100);
		}
	}
} // namespace R5900InterpreterTests
