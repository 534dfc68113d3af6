// Small 64-bit integer programs, assembled at test time: the interpreter must leave the registers that
// the same instruction words leave under a user-mode MIPS64 emulator.

#include "tests/core/EE/R5900TestSupport.h"

#include <cstdio>
#include <fstream>

namespace
{
	using namespace R5900Test;

	// The registers compared: all but k0/k1 (the harness's), gp and sp.
	bool Compared(int reg)
	{
		return reg != 0 && reg != 26 && reg != 27 && reg != 28 && reg != 29;
	}

	// Runs the words under the emulator in a static n64 program that then writes registers 1-31.
	bool RunUnderReferenceEmulator(const std::vector<uint32_t>& words, uint64_t (&regs)[32], std::string* error)
	{
		TestTempDir dir("r5900_ref");
		{
			std::ofstream out(dir.File("ref.s"));
			out << ".set noreorder\n.set noat\n.globl __start\n.text\n__start:\n daddiu $sp, $sp, -64\n";
			for (uint32_t w : words)
				out << " .word " << w << "\n";
			out << " dla $26, buf\n";
			for (int i = 1; i < 32; i++)
				out << " sd $" << i << ", " << i * 8 << "($26)\n";
			out << " li $2, 5001\n li $4, 1\n move $5, $26\n li $6, 256\n syscall\n li $2, 5058\n li $4, 0\n syscall\n"
				   ".data\nbuf: .space 256\n";
		}
		const std::string build = "mips64el-linux-gnuabi64-as -march=mips64r2 -o '" + dir.File("ref.o") + "' '" +
								  dir.File("ref.s") + "' && mips64el-linux-gnuabi64-ld -static -e __start -o '" +
								  dir.File("ref") + "' '" + dir.File("ref.o") + "'";
		if (std::system(build.c_str()) != 0)
		{
			*error = "binutils-mips64el-linux-gnuabi64 is needed: " + build;
			return false;
		}
		const std::string run = "qemu-mips64el -cpu MIPS64R2-generic '" + dir.File("ref") + "'";
		FILE* pipe = popen(run.c_str(), "r");
		if (!pipe)
		{
			*error = "qemu-user is needed: " + run;
			return false;
		}
		const size_t read = std::fread(regs, 1, sizeof(regs), pipe);
		const int status = pclose(pipe);
		if (read != sizeof(regs) || status != 0)
		{
			*error = "the reference run failed (qemu-user is needed): " + run;
			return false;
		}
		return true;
	}

	class R5900ProgramTest : public InterpreterFixture
	{
	};

	TEST_F(R5900ProgramTest, IntegerProgramsMatchTheReferenceEmulator)
	{
		const char* const programs[] = {
			// Arithmetic, multiply and divide, a counted loop, a likely branch, unaligned doublewords.
			R"(
 lui $t0, 0x8000
 ori $t0, $t0, 0x1234
 dsll32 $t1, $t0, 3
 dsra $t2, $t1, 7
 dsrl $t3, $t1, 9
 daddu $t4, $t1, $t0
 dsubu $t5, $t0, $t1
 addiu $t6, $0, -5
 sltu $t7, $t6, $t0
 slt $s0, $t6, $t0
 ori $s1, $0, 0x7fff
 multu $t6, $s1
 mflo $s2
 mfhi $s3
 div $zero, $t0, $t6
 mflo $s6
 mfhi $s7
 addiu $a0, $0, 10
 daddu $v0, $0, $0
1: daddu $v0, $v0, $a0
 addiu $a0, $a0, -1
 bgtz $a0, 1b
 nop
 beql $0, $t0, 2f
 addiu $v1, $0, 77
 addiu $v1, $v1, 99
2:
 sd $t1, 0($sp)
 sd $t0, 8($sp)
 ldl $a1, 10($sp)
 ldr $a1, 3($sp)
 lwl $a2, 5($sp)
 lwr $a2, 2($sp)
 sdl $t3, 1($sp)
 sdr $t3, 12($sp)
 ld $a3, 0($sp)
 ld $t8, 8($sp)
)",
			// Shifts by register, conditional moves, logic with immediates, word loads and stores,
			// branches on signs and a 64-bit countdown.
			R"(
 addiu $t0, $0, -1
 dsrl32 $t1, $t0, 0
 addiu $t2, $0, 35
 sllv $t3, $t1, $t2
 srav $t4, $t0, $t2
 dsllv $t5, $t1, $t2
 dsrav $t6, $t5, $t2
 dsrlv $t7, $t5, $t2
 movz $s0, $t1, $0
 movn $s1, $t1, $0
 xori $s2, $t1, 0xa5a5
 nor $s3, $s2, $t4
 slti $s4, $t0, -2
 sltiu $s5, $t0, -2
 andi $s6, $t0, 0x8001
 sw $s2, 16($sp)
 sh $t2, 20($sp)
 sb $t0, 22($sp)
 lw $s7, 16($sp)
 lhu $t8, 20($sp)
 lb $t9, 22($sp)
 lwu $at, 20($sp)
 swl $t0, 17($sp)
 swr $t2, 18($sp)
 lw $a0, 16($sp)
 lh $a1, 18($sp)
 lui $v0, 0x0001
 dsll32 $v0, $v0, 0
1: bltz $v0, 2f
 daddiu $v1, $v1, 3
 dsrl $v0, $v0, 5
 bnez $v0, 1b
 nop
2: blez $v1, 3f
 addiu $a2, $0, 1
 bgezl $t0, 3f
 addiu $a3, $0, 2
 sub $ra, $a2, $v1
 subu $fp, $v1, $a2
3:
)",
		};
		for (const char* source : programs)
		{
			const std::vector<uint32_t> words = Assemble(source);
			ASSERT_FALSE(words.empty());
			uint64_t reference[32];
			std::string error;
			ASSERT_TRUE(RunUnderReferenceEmulator(words, reference, &error)) << error;

			cpuReset();
			cpuRegs.CP0.Status = 0;
			g_halt = {};
			std::memset(Block().Main + 0x1FF00, 0, 0x200);
			cpuRegs.GPR[29].UD[0] = 0x80020000;
			std::vector<uint32_t> program = words;
			for (uint32_t w : Assemble(HaltSource()))
				program.push_back(w);
			Run(program);
			ASSERT_EQ(g_halt.stores, 1) << source;
			ASSERT_EQ(g_halt.value, 0u) << source;
			for (int reg = 1; reg < 32; reg++)
			{
				if (Compared(reg))
				{
					EXPECT_EQ(cpuRegs.GPR[reg].UD[0], reference[reg]) << "register " << reg << " in" << source;
				}
			}
		}
	}

	// A program that runs on, through exceptions, to its own halt: a trap taken and returned from.
	TEST_F(R5900ProgramTest, TrapHandlerReturnsPastTheTrap)
	{
		// Handler at the general vector: count, step EPC past the trap, return.
		const std::vector<uint32_t> handler = Assemble(R"(
 addiu $k1, $k1, 1
 mfc0 $k0, $14
 addiu $k0, $k0, 4
 mtc0 $k0, $14
 sync.p
 eret
 nop
)");
		std::memcpy(Block().Main + 0x180, handler.data(), handler.size() * 4);
		Run(Assemble(R"(
 addiu $t0, $0, 3
 teq $t0, $t0
 teqi $t0, 3
 tnei $t0, 3
 addiu $t1, $0, 9
)" + HaltSource()));
		EXPECT_EQ(g_halt.stores, 1);
		EXPECT_EQ(g_halt.value, 0u);
		EXPECT_EQ(cpuRegs.GPR[27].UD[0], 2u);
		EXPECT_EQ(cpuRegs.GPR[9].UD[0], 9u);
		EXPECT_EQ(cpuRegs.CP0.Status & COP0Bits::StatusEXL, 0u);
	}
} // namespace
