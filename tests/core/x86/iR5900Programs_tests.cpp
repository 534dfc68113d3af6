// The EE recompiler against the interpreter: assembled programs loaded in kseg0 start from the same
// random registers and memory, run until they store to the halt port, once on each provider; every
// register the programs can reach, the memory they use and the PC must come out the same, with fast
// memory on and off and at each forced SIMD level. Beside it the block compiler's own rules: cycle
// scaling, idle and timeout loops, page splits, code changes, breakpoints and the stand-in rows.
#include "core/x86/iR5900Compile.h"

#include "common/CPUInfo.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/VMHooks.h"
#include "tests/core/EE/R5900TestSupport.h"
#include "tests/TestLogCapture.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace IR5900ProgramsTest
{
	using namespace R5900Test;

	// Data the programs read and write (kseg0 0x80020000, 4 KB).
	constexpr uint32_t DATA_PHYS = 0x20000;
	constexpr uint32_t DATA_SIZE = 0x1000;

	// Assembles and links the source at its load address, so that la, j and jal reach their labels.
	std::vector<uint32_t> AssembleAt(const std::string& source, uint32_t address)
	{
		TestTempDir dir("rec_asm");
		{
			std::ofstream out(dir.File("prog.s"));
			out << ".set noreorder\n.set noat\n.text\n.globl __start\n__start:\n" << source << "\n";
		}
		char base[16];
		std::snprintf(base, sizeof(base), "0x%08x", address);
		const std::string command = "mipsel-linux-gnu-as -march=r5900 -mabi=eabi -o '" + dir.File("prog.o") + "' '" +
									dir.File("prog.s") + "' && mipsel-linux-gnu-ld -Ttext=" + base + " -e __start -o '" +
									dir.File("prog.elf") + "' '" + dir.File("prog.o") + "' && mipsel-linux-gnu-objcopy -O binary -j .text '" +
									dir.File("prog.elf") + "' '" + dir.File("prog.bin") + "'";
		if (std::system(command.c_str()) != 0)
		{
			ADD_FAILURE() << "the assembler and linker (binutils-mipsel-linux-gnu) are needed: " << command;
			return {};
		}
		std::ifstream in(dir.File("prog.bin"), std::ios::binary);
		const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<uint32_t> words(bytes.size() / 4);
		std::memcpy(words.data(), bytes.data(), words.size() * 4);
		return words;
	}

	struct MachineState
	{
		R5900Registers regs;
		R5900FpuRegisters fpu;
		std::vector<uint8_t> data;
		std::vector<uint8_t> code;
		int halts;
		uint32_t halt_value;
	};

	std::vector<VMState> g_vm_states;

	class RecompilerPrograms : public InterpreterFixture
	{
	protected:
		void SetUp() override
		{
			InterpreterFixture::SetUp();
			m_saved_level = HostAVXLevel;
			m_saved_vex = x86Emitter::GetUseVEX();
			VMHooks::Table table;
			table.set_state = [](VMState state) { g_vm_states.push_back(state); };
			VMHooks::Install(table);
			g_vm_states.clear();
			recReserve();
		}

		void TearDown() override
		{
			recShutdownEE();
			Breakpoints::ClearAll();
			VMHooks::Clear();
			HostAVXLevel = m_saved_level;
			x86Emitter::SetUseVEX(m_saved_vex);
			InterpreterFixture::TearDown();
		}

		// A fresh memory map with the halt port and exception vectors that halt and then stay put.
		static void Prepare(bool fastmem)
		{
			Rebuild(fastmem, false);
			EmuConfig.Cpu.Recompiler.EnableEE = true;
			EmuConfig.Cpu.Recompiler.EnableFastmem = fastmem;
			intInstall();
			cpuReset();
			const vtlbHandler id = vtlb_CreateHandler(
				nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HaltWrite32, nullptr, nullptr);
			vtlb_MapHandlerRange(id, HALT_PHYS, VTLB::PAGE_SIZE);
			vtlb_MapVirtualRange(HALT_ADDRESS, HALT_PHYS, VTLB::PAGE_SIZE);
			// The RAM mirrors that the BIOS maps through the TLB.
			vtlb_MapVirtualRange(0x20000000, 0, SysMemory::GetEERAMSize());
			vtlb_MapVirtualRange(0x30000000, 0, SysMemory::GetEERAMSize());
			cpuRegs.CP0.Status = 0;
			for (uint32_t vector : {0x000u, 0x180u, 0x200u})
			{
				const uint32_t stub[] = {0x3C1AAF00, 0x341B0000 | HALT_EXCEPTION, 0xAF5B0000, 0x1000FFFF, 0};
				std::memcpy(Block().Main + vector, stub, sizeof(stub));
			}
			g_halt = {};
		}

		static void Randomise(uint32_t seed)
		{
			std::mt19937_64 rng(seed);
			for (int i = 1; i < 32; i++)
			{
				cpuRegs.GPR[i].UD[0] = rng();
				cpuRegs.GPR[i].UD[1] = rng();
			}
			cpuRegs.HI.UD[0] = rng();
			cpuRegs.HI.UD[1] = rng();
			cpuRegs.LO.UD[0] = rng();
			cpuRegs.LO.UD[1] = rng();
			cpuRegs.sa = static_cast<uint32_t>(rng() & 15);
			for (uint32_t& f : eeFpuRegs.FPR)
				f = static_cast<uint32_t>(rng());
			uint8_t* const data = Block().Main + DATA_PHYS;
			for (uint32_t i = 0; i < DATA_SIZE; i += 8)
			{
				const uint64_t v = rng();
				std::memcpy(data + i, &v, 8);
			}
		}

		static MachineState Capture(const std::vector<uint32_t>& words, uint32_t address)
		{
			MachineState s;
			s.regs = cpuRegs;
			s.fpu = eeFpuRegs;
			s.data.assign(Block().Main + DATA_PHYS, Block().Main + DATA_PHYS + DATA_SIZE);
			const uint8_t* const code = Block().Main + (address & 0x1FFFFFFF);
			s.code.assign(code, code + words.size() * 4);
			s.halts = g_halt.stores;
			s.halt_value = g_halt.value;
			return s;
		}

		// One run on a provider from the seeded state.
		static MachineState RunOn(R5900Cpu* cpu, const std::vector<uint32_t>& words, uint32_t seed, bool fastmem,
			uint32_t address, const std::vector<uint32_t>& extra_words = {}, uint32_t extra_address = 0)
		{
			Prepare(fastmem);
			Randomise(seed);
			if (!extra_words.empty())
				std::memcpy(Block().Main + (extra_address & 0x1FFFFFFF), extra_words.data(), extra_words.size() * 4);
			Load(words, address);
			eeActiveCpu = cpu;
			cpu->Reset();
			if (cpu == &eeRecompilerCpu)
				recResetEE();
			intExitRequested = false;
			recExitPending = false;
			cpu->Execute();
			return Capture(words, address);
		}

		static void ExpectSame(const MachineState& a, const MachineState& b, const std::string& what)
		{
			SCOPED_TRACE(what);
			EXPECT_EQ(a.halts, 1) << "the interpreter's run did not halt once";
			EXPECT_EQ(b.halts, a.halts);
			EXPECT_EQ(b.halt_value, a.halt_value);
			EXPECT_EQ(b.regs.pc, a.regs.pc);
			for (int i = 0; i < 32; i++)
			{
				EXPECT_EQ(b.regs.GPR[i].UD[0], a.regs.GPR[i].UD[0]) << "GPR " << i << " low";
				EXPECT_EQ(b.regs.GPR[i].UD[1], a.regs.GPR[i].UD[1]) << "GPR " << i << " high";
			}
			EXPECT_EQ(b.regs.HI.UD[0], a.regs.HI.UD[0]);
			EXPECT_EQ(b.regs.HI.UD[1], a.regs.HI.UD[1]);
			EXPECT_EQ(b.regs.LO.UD[0], a.regs.LO.UD[0]);
			EXPECT_EQ(b.regs.LO.UD[1], a.regs.LO.UD[1]);
			EXPECT_EQ(b.regs.sa, a.regs.sa);
			// COP0 but the timer, which counts at event tests.
			for (int r = 0; r < 32; r++)
			{
				if (r == 9)
					continue;
				EXPECT_EQ(reinterpret_cast<const uint32_t*>(&b.regs.CP0)[r], reinterpret_cast<const uint32_t*>(&a.regs.CP0)[r])
					<< "COP0 register " << r;
			}
			EXPECT_EQ(0, std::memcmp(b.fpu.FPR, a.fpu.FPR, sizeof(a.fpu.FPR))) << "FPU registers";
			EXPECT_EQ(0, std::memcmp(b.fpu.FCR, a.fpu.FCR, sizeof(a.fpu.FCR))) << "FPU control registers";
			EXPECT_EQ(b.fpu.ACC, a.fpu.ACC);
			EXPECT_TRUE(b.data == a.data) << "data memory";
			EXPECT_TRUE(b.code == a.code) << "code memory";
		}

		// The program on both providers, fast memory on and off, at SIMD levels 0 to 2.
		static void Differential(const std::string& source, uint32_t address = PROGRAM_ADDRESS, const std::string& extra = {},
			uint32_t extra_address = 0)
		{
			const std::vector<uint32_t> words = AssembleAt(source + HaltLoop(), address);
			ASSERT_FALSE(words.empty());
			std::vector<uint32_t> extra_words;
			if (!extra.empty())
				extra_words = AssembleAt(extra, extra_address);
			for (const uint32_t seed : {1u, 2u})
			{
				const MachineState expected = RunOn(&eeInterpreterCpu, words, seed, false, address, extra_words, extra_address);
				for (const bool fastmem : {false, true})
				{
					for (const int level : {0, 1, 2})
					{
						HostAVXLevel = level;
						x86Emitter::SetUseVEX(level > 0);
						const MachineState actual = RunOn(&eeRecompilerCpu, words, seed, fastmem, address, extra_words, extra_address);
						ExpectSame(expected, actual,
							"seed " + std::to_string(seed) + (fastmem ? ", fast memory" : ", lookup path") + ", SIMD level " +
								std::to_string(level));
					}
				}
			}
		}

		// The halt, then a branch to itself: both providers leave with the PC on that branch.
		static std::string HaltLoop()
		{
			return "\n lui $26, 0xaf00\n sw $0, 0($26)\nhalt_loop:\n b halt_loop\n nop\n";
		}

		int m_saved_level = 0;
		bool m_saved_vex = false;
	};
} // namespace IR5900ProgramsTest

using namespace IR5900ProgramsTest;

TEST_F(RecompilerPrograms, BranchesOfEveryKindTakenAndNotTaken)
{
	// Each branch is run with operands that take it and operands that do not; the taken and
	// fall-through paths add different bits to $s7, so a wrong choice shows in the result. Delay
	// slots write $s6 (independent of the condition: swapped) or the compared register (kept).
	Differential(R"(
 lui $s7, 0
 li $t0, 5
 li $t1, 5
 li $t2, -3
 dsll32 $t3, $t0, 0
 or $t3, $t3, $t0
 beq $t0, $t1, 1f
 addiu $s6, $s6, 1
 ori $s7, $s7, 0x1
1: bne $t0, $t1, 1f
 addiu $s6, $s6, 2
 ori $s7, $s7, 0x2
1: beq $t0, $t3, 1f
 addiu $t0, $t0, 0
 ori $s7, $s7, 0x4
1: bne $t0, $t3, 1f
 addiu $t0, $t0, 1
 ori $s7, $s7, 0x8
1: addiu $t0, $t0, -1
 blez $t2, 1f
 nop
 ori $s7, $s7, 0x10
1: bgtz $t2, 1f
 addiu $t2, $t2, 1
 ori $s7, $s7, 0x20
1: bltz $t2, 1f
 move $t4, $t2
 ori $s7, $s7, 0x40
1: bgez $t2, 1f
 nop
 ori $s7, $s7, 0x80
1: bltz $t3, 1f
 nop
 ori $s7, $s7, 0x100
1: bgez $zero, 1f
 nop
 ori $s7, $s7, 0x200
1: beql $t0, $t1, 1f
 addiu $s5, $s5, 1
 ori $s7, $s7, 0x400
1: beql $t0, $t2, 1f
 addiu $s5, $s5, 2
 ori $s7, $s7, 0x800
1: bnel $t0, $t1, 1f
 addiu $s5, $s5, 4
 ori $s7, $s7, 0x1000
1: bnel $t0, $t2, 1f
 addiu $s5, $s5, 8
 ori $s7, $s7, 0x2000
1: blezl $t0, 1f
 addiu $s5, $s5, 16
 bgtzl $t0, 1f
 addiu $s5, $s5, 32
 ori $s7, $s7, 0x4000
1: bltzl $t0, 1f
 addiu $s5, $s5, 64
 bgezl $t0, 1f
 addiu $s5, $s5, 128
 ori $s7, $s7, 0x8000
1: bltzal $t2, 1f
 move $s4, $ra
 daddu $s3, $ra, $zero
1: bgezal $t2, 1f
 move $s2, $ra
 ori $s7, $s7, 0x10
1: bltzall $zero, 1f
 addiu $s5, $s5, 256
 bgezall $zero, 1f
 addiu $s5, $s5, 512
 ori $s7, $s7, 0x20
1: jal 2f
 move $s1, $ra
 b 3f
 nop
2: jr $ra
 addiu $s0, $s0, 7
3: la $t5, 4f
 jalr $t6, $t5
 nop
 b 5f
 nop
4: jr $t6
 move $v0, $t6
5: la $t5, 6f
 .word 0x01a06809 # jalr $t5, $t5
 nop
6: move $v1, $t5
 j 7f
 addiu $a0, $a0, 1
 ori $s7, $s7, 0x40
7: li $t7, 1
 beq $t7, $t7, 8f
 nop
 ori $s7, $s7, 0x80
8: bne $t7, $t7, 9f
 nop
 beql $t7, $t7, 9f
 addiu $a1, $a1, 1
 ori $s7, $s7, 0x100
9: li $t8, 3
 beq $t8, $zero, 9f
 addiu $a2, $a2, 3
 bnel $t8, $t8, 9f
 addiu $a2, $a2, 5
9: nop
)");
}

TEST_F(RecompilerPrograms, LoopsBackIntoTheirBlockAndCountDown)
{
	Differential(R"(
 li $t0, 20
 li $t1, 0
1: addiu $t1, $t1, 3
 xor $t2, $t1, $t0
 addiu $t0, $t0, -1
 bne $t0, $zero, 1b
 nop
 li $t3, 1000
2: addiu $t3, $t3, -1
 bne $t3, $zero, 2b
 nop
 li $t4, 7
3: addi $t4, $t4, -2
 bgtz $t4, 3b
 nop
)");
}

TEST_F(RecompilerPrograms, StraightCodeAcrossAPageBoundarySplits)
{
	// Long and short blocks before the boundary: the short one continues without an event test.
	std::string body;
	for (int i = 0; i < 60; i++)
		body += " addiu $t" + std::to_string(i % 8) + ", $t" + std::to_string((i + 3) % 8) + ", " + std::to_string(i * 7 - 100) + "\n";
	Differential(body, 0x80010F80);
	Differential(body, 0x80010FF0);
}

TEST_F(RecompilerPrograms, InstructionsOnTheirInterpreterRoutines)
{
	// Loads and stores of every width, multiply and divide, MMI, the SA moves, FPU moves and
	// arithmetic, and COP0 reads: run through the stand-in calls.
	Differential(R"(
 lui $t0, 0x8002
 ld $t1, 0($t0)
 lw $t2, 8($t0)
 lwu $t3, 12($t0)
 lh $t4, 16($t0)
 lhu $t5, 18($t0)
 lb $t6, 20($t0)
 lbu $t7, 21($t0)
 lq $s0, 32($t0)
 ldl $s1, 47($t0)
 ldr $s1, 40($t0)
 sd $t1, 64($t0)
 sw $t2, 72($t0)
 sh $t4, 76($t0)
 sb $t6, 78($t0)
 sq $s0, 80($t0)
 sdl $t3, 103($t0)
 sdr $t3, 96($t0)
 mult $t2, $t3
 mflo $s2
 mfhi $s3
 divu $t3, $t7
 mflo1 $s4
 paddw $s5, $s0, $s1
 pcpyld $s6, $s5, $s0
 mtsab $t4, 3
 mfsa $a0
 mtsah $t5, 2
 mfsa $a1
 andi $a3, $t1, 0xf
 mtsa $a3
 mfsa $a2
 mtc1 $t2, $f1
 mtc1 $t3, $f2
 mfc1 $a3, $f1
 add.s $f3, $f1, $f2
 swc1 $f3, 112($t0)
 lwc1 $f4, 116($t0)
 mfc0 $v0, $12
 dsll $t8, $t1, 7
 dsra32 $t9, $t1, 2
 movz $v1, $t9, $zero
 addiu $t0, $t0, 0
)");
	// A misaligned access abandons its instruction on both providers; the next one runs.
	Differential(R"(
 lui $t0, 0x8002
 lw $t1, 2($t0)
 addiu $t2, $t2, 1
 sh $t2, 5($t0)
 addiu $t3, $t3, 1
)");
}

TEST_F(RecompilerPrograms, ExceptionsOfSyscallBreakTrapsAndOverflowMatchTheInterpreter)
{
	const char* const raisers[] = {
		" syscall\n",
		" break\n",
		" li $t0, 3\n teq $t0, $t0\n",
		" li $t0, 3\n tne $t0, $t0\n tgei $t0, 2\n",
		" li $t0, 3\n tlti $t0, 2\n tltiu $t0, 2\n teqi $t0, 3\n",
		" lui $t0, 0x7fff\n ori $t0, 0xffff\n add $t1, $t0, $t0\n",
		" lui $t0, 0x7fff\n ori $t0, 0xffff\n beq $zero, $zero, 1f\n add $t1, $t0, $t0\n1: nop\n",
	};
	for (const char* source : raisers)
	{
		SCOPED_TRACE(source);
		Differential(source);
	}
}

TEST_F(RecompilerPrograms, RewrittenCodeRunsAgainThroughEveryMirror)
{
	// A routine at 0x80030000 is called, rewritten through one view and called through another;
	// then rewritten again and called once more. The second routine page is also written in the
	// middle of its own block (a self-checking page after the first protection fault).
	const std::string routine = " jr $ra\n addiu $v0, $v0, 1\n";
	for (const char* call_base : {"0x8003", "0x0003", "0x2003", "0x3003", "0xa003"})
	{
		SCOPED_TRACE(call_base);
		Differential(std::string(R"(
 lui $t0, 0x8003
 lui $t1, 0xa003
 lui $t5, )") + call_base + R"(
 jalr $t5
 nop
 lui $t2, 0x2442
 ori $t2, 0x0010
 sw $t2, 4($t1)
 jalr $t5
 nop
 lui $t2, 0x2442
 ori $t2, 0x0100
 sw $t2, 4($t0)
 jalr $t5
 nop
 jalr $t5
 nop
)",
			PROGRAM_ADDRESS, routine, 0x80030000);
	}
}

TEST_F(RecompilerPrograms, ABlockThatWritesItsOwnPageIsCheckedWordByWord)
{
	// The store lands on the page holding the code (protected since its first compile): the block
	// goes on to its end and the next pass through the loop runs the new word.
	Differential(R"(
 la $t0, 2f
 li $t3, 3
1: jal 2f
 nop
 lui $t2, 0x2463
 ori $t2, 0x0005
 sw $t2, 4($t0)
 addiu $t3, $t3, -1
 bne $t3, $zero, 1b
 nop
 b 3f
 nop
2: jr $ra
 addiu $v1, $v1, 1
3: nop
)");
}

TEST_F(RecompilerPrograms, UnalignedRegisterJumpPausesTheMachine)
{
	Prepare(false);
	Load(AssembleAt(" la $t0, 1f\n addiu $t0, $t0, 2\n jr $t0\n nop\n1: nop\n", PROGRAM_ADDRESS));
	eeActiveCpu = &eeRecompilerCpu;
	recResetEE();
	recExecuteEE();
	ASSERT_FALSE(g_vm_states.empty());
	EXPECT_EQ(g_vm_states.back(), VMState::Paused);
	EXPECT_EQ(cpuRegs.pc & 3, 2u);
	EXPECT_EQ(TestHost::g_reported_errors.size(), 1u);
}

// --- Block compiler rules -----------------------------------------------------------------------

TEST(RecompilerCycles, ScalingFollowsTheCycleRate)
{
	const struct
	{
		int rate;
		uint32_t cycles, scaled, remainder;
	} rows[] = {
		{0, 80, 10, 0}, {0, 7, 1, 7}, {0, 0, 1, 0}, {1, 80, 7, 0}, {1, 40, 5, 0}, {1, 41, 3, 1},
		{2, 80, 5, 0}, {2, 41, 2, 9}, {3, 100, 3, 4}, {3, 40, 5, 0}, {-1, 100, 21, 4}, {-1, 80, 12, 0},
		{-1, 81, 17, 1}, {-1, 168, 36, 0}, {-1, 169, 26, 1}, {-2, 100, 21, 4}, {-3, 100, 28, 4}, {-3, 41, 11, 1},
		{4, 100, 12, 4}, {-100, 100, 12, 4},
	};
	for (const auto& row : rows)
	{
		uint32_t kept = 0;
		EXPECT_EQ(recScaleCycles(row.cycles, row.rate, &kept), row.scaled) << row.rate << " " << row.cycles;
		EXPECT_EQ(kept, row.remainder) << row.rate << " " << row.cycles;
	}
}

TEST_F(RecompilerPrograms, TimeoutLoopJumpsTheClockAndLeavesTheCounterAsTheInterpreterDoes)
{
	const std::vector<uint32_t> words = AssembleAt("1: addiu $t0, $t0, -1\n bne $t0, $zero, 1b\n nop\n" + HaltLoop(), PROGRAM_ADDRESS);
	for (const bool stop_at_event : {false, true})
	{
		SCOPED_TRACE(stop_at_event ? "stopped by an event" : "counted to zero");
		Prepare(false);
		Load(words);
		cpuRegs.GPR[8].UD[0] = 0xFFFFFFFF00000064ull; // low word 100
		cpuRegs.GPR[8].UD[1] = 0x1234;
		cpuRegs.cycle = 1000;
		cpuRegs.nextEventTest = stop_at_event ? 1000 + 8 * 40 : 1000 + 100000;
		eeActiveCpu = &eeRecompilerCpu;
		recResetEE();
		recExitPending = stop_at_event;
		recExecuteEE();
		if (stop_at_event)
		{
			EXPECT_EQ(cpuRegs.GPR[8].UD[0], 60u) << "100 less the 40 iterations to the event";
			EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS);
		}
		else
		{
			EXPECT_EQ(cpuRegs.GPR[8].UD[0], 0u);
			EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 20) << "on the halt loop";
			EXPECT_EQ(g_halt.stores, 1);
		}
		EXPECT_EQ(cpuRegs.GPR[8].UD[1], 0x1234u);
		EXPECT_GE(cpuRegs.cycle, stop_at_event ? 1000u + 320u : 1000u + 800u);
	}

	// A step other than -1 is ordinary code.
	Prepare(false);
	Load(AssembleAt("1: addiu $t0, $t0, -2\n bne $t0, $zero, 1b\n nop\n" + HaltLoop(), PROGRAM_ADDRESS));
	cpuRegs.GPR[8].UD[0] = 0xFFFFFFFF00000064ull;
	cpuRegs.cycle = 1000;
	cpuRegs.nextEventTest = 1000 + 100000;
	eeActiveCpu = &eeRecompilerCpu;
	recResetEE();
	recExecuteEE();
	EXPECT_EQ(cpuRegs.GPR[8].UD[0], 0u);
	EXPECT_EQ(g_halt.stores, 1);
}

TEST_F(RecompilerPrograms, IdleLoopJumpsTheClockToTheNextEvent)
{
	Prepare(false);
	Load(AssembleAt("1: lw $t1, 0($t0)\n beq $t1, $zero, 1b\n nop\n", PROGRAM_ADDRESS));
	cpuRegs.GPR[8].UD[0] = 0xFFFFFFFF80020000ull;
	std::memset(Block().Main + DATA_PHYS, 0, 4);
	cpuRegs.cycle = 5000;
	cpuRegs.nextEventTest = 5000 + 12345;
	eeActiveCpu = &eeRecompilerCpu;
	recResetEE();
	recExitPending = true;
	recExecuteEE();
	EXPECT_EQ(cpuRegs.cycle, 5000u + 12345u);
	EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS);
}

TEST_F(RecompilerPrograms, AMirrorBlockRaisesTheClearBound)
{
	for (const uint32_t base : {0x80000000u, 0x30000000u, 0xB0000000u, 0xD0000000u})
	{
		SCOPED_TRACE(base);
		Prepare(false);
		eeActiveCpu = &eeRecompilerCpu;
		recResetEE();
		Load(AssembleAt(" nop\n nop\n jr $ra\n nop\n", 0x80010000), 0x80010000);
		recRecompile(base | 0x10000);
		EXPECT_EQ(recMaxCompiledPC, 0x10010u);
		recClearEE(0x10000, 4);
		EXPECT_EQ(*recGetBlockEntry(base | 0x10000), reinterpret_cast<BASEBLOCK>(recDispatchCompile));
	}
}

TEST_F(RecompilerPrograms, ABreakpointStopsBeforeItsInstructionAndIsSkippedOnResume)
{
	const std::vector<uint32_t> words = AssembleAt(" li $t0, 1\n li $t1, 2\n beq $t0, $t0, 1f\n li $t2, 3\n1: li $t3, 4\n" + HaltLoop(), PROGRAM_ADDRESS);
	for (const uint32_t at : {PROGRAM_ADDRESS + 4, PROGRAM_ADDRESS + 12})
	{
		SCOPED_TRACE(at);
		Prepare(false);
		Breakpoints::ClearAll();
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, at);
		Load(words);
		g_vm_states.clear();
		eeActiveCpu = &eeRecompilerCpu;
		recResetEE();
		recExecuteEE();
		ASSERT_FALSE(g_vm_states.empty());
		EXPECT_EQ(g_vm_states.back(), VMState::Paused);
		EXPECT_TRUE(Breakpoints::IsTriggered(BREAKPOINT_EE));
		// A breakpoint on a delay slot stops before its branch.
		EXPECT_EQ(cpuRegs.pc, at == PROGRAM_ADDRESS + 12 ? PROGRAM_ADDRESS + 8 : at);
		EXPECT_EQ(g_halt.stores, 0);

		Breakpoints::SetBreakpointTriggered(BREAKPOINT_EE);
		Breakpoints::SetSkipFirst(BREAKPOINT_EE, cpuRegs.pc);
		recExecuteEE();
		EXPECT_EQ(g_halt.stores, 1) << "resumed past the breakpoint";
		EXPECT_EQ(cpuRegs.GPR[11].UD[0], 4u);
	}
}

TEST_F(RecompilerPrograms, RowsStillOnTheirInterpreterRoutines)
{
	// Every leaf row reached from a word, with whether it has a translation of its own. The list of
	// mnemonics still on the stand-in is what the later translations take over.
	std::vector<std::string> translated, stand_in;
	std::set<std::string> seen;
	const auto visit = [&](uint32_t word) {
		const R5900::OpcodeInfo& row = R5900::LookupOpcode(word);
		if (!seen.insert(row.name).second)
			return;
		(recLookupTranslation(word) ? translated : stand_in).push_back(row.name);
	};
	for (uint32_t op = 0; op < 64; op++)
	{
		for (uint32_t rs = 0; rs < 32; rs++)
		{
			for (uint32_t rt = 0; rt < 32; rt++)
				visit((op << 26) | (rs << 21) | (rt << 16));
			for (uint32_t sa = 0; sa < 32; sa++)
				for (uint32_t fn = 0; fn < 64; fn++)
					visit((op << 26) | (rs << 21) | (sa << 6) | fn);
		}
	}
	const std::vector<std::string> expected_translated = {"J", "JAL", "BEQ", "BNE", "BLEZ", "BGTZ", "BEQL", "BNEL",
		"BLEZL", "BGTZL", "JR", "JALR", "SYSCALL", "BREAK", "MFSA", "MTSA", "TGE", "TGEU", "TLT", "TLTU", "TEQ", "TNE",
		"BLTZ", "BGEZ", "BLTZL", "BGEZL", "TGEI", "TGEIU", "TLTI", "TLTIU", "TEQI", "TNEI", "BLTZAL", "BGEZAL",
		"BLTZALL", "BGEZALL", "MTSAB", "MTSAH"};
	for (const std::string& name : expected_translated)
		EXPECT_NE(std::find(translated.begin(), translated.end(), name), translated.end()) << name;
	for (const char* name : {"ADDIU", "LW", "SW", "LQ", "MULT", "PADDW", "MFC0", "ERET", "BC1T", "ADD_S", "COP2", "PSUBW", "PEXTLW"})
		EXPECT_NE(std::find(stand_in.begin(), stand_in.end(), std::string(name)), stand_in.end()) << name;
	std::string list;
	for (const std::string& name : stand_in)
		list += name + " ";
	RecordProperty("stand_in_rows", list);
	std::printf("Rows on their interpreter routines (%zu): %s\n", stand_in.size(), list.c_str());
}

TEST_F(RecompilerPrograms, ABlockNearTheRegionsEndIsSplitBeforeTheGuardPage)
{
	// 1000 stand-in instructions take far more code than is left: the block stops short of the guard
	// page, and the next compile resets the region.
	Prepare(false);
	std::string body;
	for (int i = 0; i < 1000; i++)
		body += " mult $t" + std::to_string(i % 8) + ", $t" + std::to_string((i + 1) % 8) + "\n";
	Load(AssembleAt(body, PROGRAM_ADDRESS));
	eeActiveCpu = &eeRecompilerCpu;
	recResetEE();
	uint8_t* const region_end = recCodeLimit + RecLayout::CODE_MARGIN;
	recCodePtr = recCodeLimit - 16;
	recRecompile(PROGRAM_ADDRESS);
	EXPECT_LE(recCodePtr, region_end - RecLayout::GUARD_SIZE);
	EXPECT_GT(recCodePtr, recCodeLimit);
	const int index = eeBlockList.FindIndex(PROGRAM_PHYS);
	ASSERT_GE(index, 0);
	EXPECT_EQ(eeBlockList.Get(index)->start, PROGRAM_PHYS);
	EXPECT_GT(eeBlockList.Get(index)->size, 0u);
	EXPECT_LT(eeBlockList.Get(index)->size, 1000u) << "split";

	recRecompile(PROGRAM_ADDRESS + 4 * eeBlockList.Get(index)->size);
	EXPECT_LT(recCodePtr, recCodeLimit) << "the region was reset before the next block";
	EXPECT_EQ(eeBlockList.GetCount(), 1);
}

TEST_F(RecompilerPrograms, ACountedSelfCheckingPageIsResetAndProtectedAgain)
{
	// The store makes the program's page one that is written while it holds code; the loop's block is
	// then self-checking and counted, and after enough runs its page is cleared and protected again.
	Differential(R"(
 la $t0, 2f
 sw $zero, 0($t0)
 li $t1, 20000
1: addiu $t1, $t1, -1
 addiu $t2, $t2, 3
 bne $t1, $zero, 1b
 nop
 b 3f
 nop
2: .word 0
3: nop
)");
	EXPECT_GE(recManualPageResets[PROGRAM_PHYS >> 12], 1u);
	EXPECT_EQ(vtlb_GetCodePageState(PROGRAM_PHYS), vtlbCodePageProtected);
}

namespace IR5900ProgramsTest
{
	int g_eeload_calls = 0;
	void CountEeloadHook() { g_eeload_calls++; }
} // namespace IR5900ProgramsTest

TEST_F(RecompilerPrograms, TheBiosLoadersEntryIsFoundAndItsHookCalledFromTranslatedCode)
{
	Prepare(false);
	// The loader's start at 0x82000 calls its main routine (a JAL at 0x8209C) at 0x00090000.
	const std::vector<uint32_t> start = AssembleAt(" nop\n j 0x80090000\n nop\n", 0x80082000);
	std::memcpy(Block().Main + 0x82000, start.data(), start.size() * 4);
	const uint32_t jal = (3u << 26) | (0x00090000 >> 2);
	std::memcpy(Block().Main + 0x8209C, &jal, 4);
	const std::vector<uint32_t> main = AssembleAt(" li $t0, 1\n" + HaltLoop(), 0x80090000);
	std::memcpy(Block().Main + 0x90000, main.data(), main.size() * 4);

	R5900InterpreterHooks saved = intHooks;
	intHooks.eeload_hook = CountEeloadHook;
	g_eeload_calls = 0;
	cpuRegs.pc = 0x80082000;
	eeActiveCpu = &eeRecompilerCpu;
	recResetEE();
	recExecuteEE();
	intHooks = saved;
	EXPECT_EQ(eeloadMainAddress, 0x00090000u);
	EXPECT_EQ(g_eeload_calls, 1);
	EXPECT_EQ(g_halt.stores, 1);
	EXPECT_EQ(cpuRegs.GPR[8].UD[0], 1u);
}

TEST_F(RecompilerPrograms, AQReadSoonAfterACop2DivideIsReportedWithAListing)
{
	Prepare(false);
	// VDIV, a NOP, VADDq (reads Q), then the block's end.
	const std::vector<uint32_t> words = {0x4A0003BC, 0, 0x4A000020, 0x03E00008, 0};
	Load(words);
	eeActiveCpu = &eeRecompilerCpu;
	recResetEE();
	TestLogCapture log;
	recRecompile(PROGRAM_ADDRESS);
	const std::string text = log.Text();
	EXPECT_NE(text.find("Possible incorrect Q value used in COP2."), std::string::npos) << text;
	EXPECT_NE(text.find("80010000 *4A0003BC"), std::string::npos) << text;
	EXPECT_NE(text.find("80010008 =4A000020"), std::string::npos) << text;
}
