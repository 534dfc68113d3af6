// The R3000A interpreter: small integer programs assembled with the MIPS assembler leave the same
// registers as under the user-mode emulator, and the cases where the two differ (division by zero,
// overflow, linking branches on r31) behave as this IOP's interpreter defines.

#include "tests/core/IOP/IopTestSupport.h"
#include "tests/core/IOP/R3000ATestPrograms.h"

#include "tests/TestTempDir.h"

#include <array>
#include <cstdio>
#include <string>

namespace
{
	using namespace R3000ATestPrograms;

	std::array<uint32_t, COMPARED> RunUnderQemu(const std::string& elf)
	{
		std::array<uint32_t, COMPARED> regs{};
		FILE* p = popen(("qemu-mipsel " + elf).c_str(), "r");
		if (!p)
			return regs;
		const size_t got = std::fread(regs.data(), 4, COMPARED, p);
		pclose(p);
		EXPECT_EQ(got, COMPARED);
		return regs;
	}

	using R3000AInterpreterTest = IopTest::IopFixture;

	// Runs the program's .text at LOAD_ADDRESS until it reaches body_end, where a branch to itself
	// stands in for the epilogue.
	std::array<uint32_t, COMPARED> RunInInterpreter(const Built& built)
	{
		std::memcpy(iopMem + LOAD_ADDRESS, built.text.data(), built.text.size());
		const uint32_t end = LOAD_ADDRESS + built.body_end;
		const uint32_t loop[2] = {0x1000FFFF, 0}; // beq $0, $0, . ; nop
		std::memcpy(iopMem + end, loop, sizeof(loop));
		iopRegs.pc = LOAD_ADDRESS;
		iopRegs.gpr[29] = STACK;
		for (int i = 0; i < 100000 && iopRegs.pc != end; i++)
			iopInterpreter.RunCycles(64);
		EXPECT_EQ(iopRegs.pc, end);
		std::array<uint32_t, COMPARED> regs{};
		for (int r = 1; r <= 25; r++)
			regs[r - 1] = iopRegs.gpr[r];
		regs[25] = iopRegs.gpr[IopGpr::hi];
		regs[26] = iopRegs.gpr[IopGpr::lo];
		return regs;
	}

	TEST_F(R3000AInterpreterTest, ProgramsLeaveTheSameRegistersAsTheUserModeEmulator)
	{
		if (!HaveTool("mipsel-linux-gnu-as") || !HaveTool("qemu-mipsel"))
			GTEST_SKIP() << "the MIPS assembler or qemu-mipsel is missing (scripts/install-deps.sh installs them)";
		for (const Program& program : PROGRAMS)
		{
			SCOPED_TRACE(program.name);
			TestTempDir dir("iop_qemu");
			Built built;
			ASSERT_TRUE(Build(dir, program.body, &built));
			psxCpuReset();
			const auto expected = RunUnderQemu(built.elf);
			const auto got = RunInInterpreter(built);
			for (size_t i = 0; i < COMPARED; i++)
				EXPECT_EQ(got[i], expected[i]) << (i < 25 ? "r" + std::to_string(i + 1) : (i == 25 ? "hi" : "lo"));
		}
	}

	// Instruction words run from RAM: the cases the user-mode emulator traps on or treats otherwise.
	TEST_F(R3000AInterpreterTest, CasesDefinedByThisInterpreter)
	{
		struct Case
		{
			const char* name;
			std::vector<uint32_t> words; // run from 0x1000, followed by a branch to itself
			std::vector<std::pair<uint32_t, uint32_t>> before; // register, value
			std::vector<std::pair<uint32_t, uint32_t>> after;
		};
		const uint32_t hi = IopGpr::hi, lo = IopGpr::lo;
		const Case cases[] = {
			{"div by zero, positive", {0x0109001A}, {{8, 7}, {9, 0}}, {{lo, 0xFFFFFFFF}, {hi, 7}}},
			{"div by zero, negative", {0x0109001A}, {{8, 0xFFFFFFFB}, {9, 0}}, {{lo, 1}, {hi, 0xFFFFFFFB}}},
			{"div of the most negative by -1", {0x0109001A}, {{8, 0x80000000}, {9, 0xFFFFFFFF}}, {{lo, 0x80000000}, {hi, 0}}},
			{"divu by zero", {0x0109001B}, {{8, 7}, {9, 0}}, {{lo, 0xFFFFFFFF}, {hi, 7}}},
			{"add overflows without an exception", {0x01095020}, {{8, 0x7FFFFFFF}, {9, 1}}, {{10, 0x80000000}}},
			{"addi overflows without an exception", {0x21090001}, {{8, 0x7FFFFFFF}}, {{9, 0x80000000}}},
			{"sub overflows without an exception", {0x01095022}, {{8, 0x80000000}, {9, 1}}, {{10, 0x7FFFFFFF}}},
			// bgezal $31 with r31 negative: the link is written first, then tested (taken).
			{"bgezal r31 tests the new link", {0x07F10002, 0x00000000, 0x24080001, 0x24090002}, {{31, 0x80000000}},
				{{31, 0x1008}, {8, 0}, {9, 2}}},
			// bltzal $31 with r31 negative: the new link is positive, so it is not taken.
			{"bltzal r31 tests the new link", {0x07F00002, 0x00000000, 0x24080001, 0x24090002}, {{31, 0x80000000}},
				{{31, 0x1008}, {8, 1}, {9, 2}}},
			// jalr $5, $5: the link is written first and is the target.
			{"jalr rd = rs jumps to the link", {0x00000000, 0x00A02809, 0x00000000, 0x24080001}, {{5, 0x3000}},
				{{5, 0x100C}, {8, 1}}},
			{"load into r0 is discarded", {0x8D000000}, {{8, 0x2000}}, {{0, 0}}},
			{"rfe whatever its funct", {0x4200003F}, {}, {}},
			{"a J whose delay slot is addiu r0 outside any import table jumps", {0x08000404, 0x24000000, 0x24080001, 0x24090002, 0x240A0003},
				{}, {{8, 0}, {9, 0}, {10, 3}}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			psxCpuReset();
			std::vector<uint32_t> words = c.words;
			words.push_back(0x1000FFFF);
			words.push_back(0);
			std::memcpy(iopMem + 0x1000, words.data(), words.size() * 4);
			std::memcpy(iopMem + 0x2000, "\x11\x22\x33\x44", 4);
			iopRegs.pc = 0x1000;
			iopRegs.cop0[IopCop0::Status] = 0x3C;
			for (const auto& [reg, value] : c.before)
				iopRegs.gpr[reg] = value;
			const uint32_t end = 0x1000 + 4 * static_cast<uint32_t>(c.words.size());
			for (int i = 0; i < 100 && iopRegs.pc != end; i++)
				iopInterpreter.RunCycles(16);
			EXPECT_EQ(iopRegs.pc, end);
			for (const auto& [reg, value] : c.after)
				EXPECT_EQ(iopRegs.gpr[reg], value) << "r" << reg;
		}
	}

	TEST_F(R3000AInterpreterTest, CopZeroMovesAndRfe)
	{
		// mtc0 $8, $12; mfc0 $9, $12; rfe (funct 0x3F); then the loop.
		const uint32_t words[] = {0x40886000, 0x40096000, 0x4200003F, 0x1000FFFF, 0};
		std::memcpy(iopMem + 0x1000, words, sizeof(words));
		iopRegs.pc = 0x1000;
		iopRegs.gpr[8] = 0x0000003C;
		iopInterpreter.RunCycles(16);
		EXPECT_EQ(iopRegs.gpr[9], 0x3Cu);
		EXPECT_EQ(iopRegs.cop0[IopCop0::Status], 0x3Fu) << "the mode/enable pairs popped";
	}

	TEST_F(R3000AInterpreterTest, SyscallEntersTheExceptionVectorAndTheBudgetIsAccounted)
	{
		const uint32_t words[] = {0x0000000C, 0};
		std::memcpy(iopMem + 0x1000, words, sizeof(words));
		const uint32_t loop[] = {0x1000FFFF, 0};
		std::memcpy(iopMem + 0x80, loop, sizeof(loop));
		iopRegs.pc = 0x1000;
		iopRegs.cop0[IopCop0::Status] = 0;
		const int32_t left = iopInterpreter.RunCycles(40);
		EXPECT_EQ(iopRegs.cop0[IopCop0::EPC], 0x1000u);
		EXPECT_EQ(iopRegs.cop0[IopCop0::Cause] & 0x7F, 0x20u);
		EXPECT_EQ(iopRegs.pc, 0x80000080u);
		EXPECT_LE(left, 0) << "the budget is spent";
		EXPECT_EQ(left, 40 - 8 * static_cast<int32_t>(iopRegs.cycle));
		EXPECT_EQ(iopInterpreter.RunCycles(-5), -5) << "a budget of 0 or less returns at once";
	}

	TEST_F(R3000AInterpreterTest, ReadsOfAFifoRegisterIntoR0StillHappen)
	{
		static int s_reads = 0;
		s_reads = 0;
		iopDevices.sio2_read32 = [](uint32_t) -> uint32_t { return static_cast<uint32_t>(++s_reads); };
		// lui $8, 0x1F81; lw $0, -0x7D94($8): the SIO2 word at 0x1F80826C read into r0.
		const uint32_t words[] = {0x3C081F81, 0x8D00826C, 0x1000FFFF, 0};
		std::memcpy(iopMem + 0x1000, words, sizeof(words));
		iopRegs.pc = 0x1000;
		iopInterpreter.RunCycles(16);
		EXPECT_EQ(s_reads, 1);
		EXPECT_EQ(iopRegs.gpr[0], 0u);
	}
} // namespace
