// The R3000A interpreter: small integer programs assembled with the MIPS assembler leave the same
// registers as under the user-mode emulator, and the cases where the two differ (division by zero,
// overflow, linking branches on r31) behave as this IOP's interpreter defines.

#include "tests/core/IOP/IopTestSupport.h"

#include "tests/TestTempDir.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
	constexpr uint32_t LOAD_ADDRESS = 0x10000;
	constexpr uint32_t STACK = 0x1F0000;
	// Registers compared: r1-r25, hi and lo.
	constexpr size_t COMPARED = 27;

	bool HaveTool(const char* tool)
	{
		return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
	}

	std::string ReadFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// The program: every compared register cleared, the body, then the epilogue that writes r1-r25,
	// hi and lo to standard output and exits (the interpreter stops at its first word).
	std::string Source(const std::string& body)
	{
		std::string s = ".set noreorder\n.set noat\n.text\n.globl _start\n_start:\n";
		for (int r = 1; r <= 25; r++)
			s += "  move $" + std::to_string(r) + ", $0\n";
		s += "  mthi $0\n  mtlo $0\n";
		s += body;
		s += "\nbody_end:\n  lui $26, %hi(regbuf)\n  addiu $26, $26, %lo(regbuf)\n";
		for (int r = 1; r <= 25; r++)
			s += "  sw $" + std::to_string(r) + ", " + std::to_string((r - 1) * 4) + "($26)\n";
		s += "  mfhi $27\n  sw $27, 100($26)\n  mflo $27\n  sw $27, 104($26)\n";
		s += "  li $2, 4004\n  li $4, 1\n  move $5, $26\n  li $6, 108\n  syscall\n  nop\n";
		s += "  li $2, 4001\n  li $4, 0\n  syscall\n  nop\n";
		s += ".data\nregbuf: .space 108\n";
		return s;
	}

	struct Built
	{
		std::string text; // the .text bytes
		uint32_t body_end = 0;
		std::string elf;
	};

	bool Build(const TestTempDir& dir, const std::string& body, Built* out)
	{
		const std::string src = dir.File("p.s"), obj = dir.File("p.o"), bin = dir.File("p.bin");
		out->elf = dir.File("p.elf");
		std::ofstream(src) << Source(body);
		const std::string cmd = "mipsel-linux-gnu-as -march=r3000 -o " + obj + " " + src + " && mipsel-linux-gnu-ld -o " +
								out->elf + " " + obj + " && mipsel-linux-gnu-objcopy -O binary -j .text " + obj + " " + bin +
								" && mipsel-linux-gnu-nm " + obj + " | grep ' body_end$' > " + dir.File("sym");
		if (std::system(cmd.c_str()) != 0)
			return false;
		out->text = ReadFile(bin);
		out->body_end = static_cast<uint32_t>(std::stoul(ReadFile(dir.File("sym")).substr(0, 8), nullptr, 16));
		return true;
	}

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

	struct Program
	{
		const char* name;
		const char* body;
	};

	const Program PROGRAMS[] = {
		{"arithmetic and logic", R"(
  lui $8, 0x7FFF
  ori $8, $8, 0xFFF0
  addiu $9, $8, 0x7FFF
  addiu $10, $8, -5
  addu $11, $8, $9
  subu $12, $8, $10
  and $13, $8, $10
  or $14, $9, $10
  xor $15, $8, $9
  nor $16, $8, $0
  slt $17, $16, $8
  sltu $18, $16, $8
  slti $19, $16, -1
  sltiu $20, $8, -1
  andi $21, $16, 0xF0F0
  xori $22, $21, 0xFFFF
  ori $23, $0, 0x8000
  lui $24, 0x8000
  addi $25, $24, 1
  add $1, $25, $23
  sub $2, $1, $23
)"},
		{"shifts", R"(
  lui $8, 0x8765
  ori $8, $8, 0x4321
  sll $9, $8, 4
  srl $10, $8, 31
  sra $11, $8, 7
  addiu $12, $0, 35
  sllv $13, $8, $12
  srlv $14, $8, $12
  srav $15, $8, $12
  sll $16, $8, 0
  sra $17, $8, 31
)"},
		{"multiply and divide", R"(
  lui $8, 0xFFFF
  ori $8, $8, 0xFFF9
  addiu $9, $0, 3
  mult $8, $9
  mfhi $10
  mflo $11
  multu $8, $9
  mfhi $12
  mflo $13
  div $0, $8, $9
  mfhi $14
  mflo $15
  divu $0, $8, $9
  mfhi $16
  mflo $17
  addiu $18, $0, -2
  div $0, $9, $18
  mfhi $19
  mflo $20
  lui $21, 0x1234
  mthi $21
  mtlo $9
  mult $21, $21
  mtlo $8
)"},
		{"loads and stores", R"(
  lui $8, 0x8899
  ori $8, $8, 0xAABB
  lui $9, 0x1122
  ori $9, $9, 0x3344
  sw $8, -16($29)
  sw $9, -12($29)
  lb $10, -16($29)
  lbu $11, -15($29)
  lh $12, -14($29)
  lhu $13, -14($29)
  lwl $14, -13($29)
  lwr $14, -10($29)
  move $15, $9
  lwl $15, -15($29)
  lwr $16, -14($29)
  swl $8, -11($29)
  swr $9, -15($29)
  lw $17, -16($29)
  lw $18, -12($29)
  sb $8, -8($29)
  sh $9, -6($29)
  lw $19, -8($29)
  lw $0, -8($29)
)"},
		{"branches and jumps", R"(
  addiu $8, $0, 10
loop:
  addu $9, $9, $8
  addiu $8, $8, -1
  bgtz $8, loop
  addiu $10, $10, 1
  blez $8, l1
  addiu $11, $0, 1
  addiu $11, $0, 2
l1:
  addiu $12, $0, -3
  bltz $12, l2
  nop
  addiu $13, $0, 7
l2:
  bgez $12, l3
  addiu $14, $0, 4
  addiu $15, $0, 5
l3:
  bltzal $12, l4
  nop
  addiu $16, $0, 6
l4:
  move $17, $31
  bgezal $12, l5
  nop
  addiu $18, $0, 8
l5:
  bal getpc
  nop
getpc:
  addiu $19, $31, 16
  jalr $20, $19
  addiu $21, $0, 9
  addiu $22, $0, 10
  addiu $23, $0, 11
  addiu $19, $31, 40
  jr $19
  nop
  addiu $1, $0, 99
  addiu $2, $0, 98
  beq $9, $9, l6
  nop
  addiu $3, $0, 97
l6:
  subu $24, $19, $20
  subu $25, $17, $31
  move $17, $0
  move $19, $0
  move $20, $0
)"},
	};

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
