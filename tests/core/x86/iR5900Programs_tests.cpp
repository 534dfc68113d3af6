// The EE recompiler against the interpreter: assembled programs loaded in kseg0 start from the same
// random registers and memory, run until they store to the halt port, once on each provider; every
// register the programs can reach, the memory they use and the PC must come out the same, with fast
// memory on and off and at each forced SIMD level. Beside it the block compiler's own rules: cycle
// scaling, idle and timeout loops, page splits, code changes, breakpoints and the rows' translations.
#include "core/x86/iR5900Compile.h"

#include "common/CPUInfo.h"
#include "common/HostSys.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/EE/disasm/R5900Disassembler.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/EE/HwRegisters.h"
#include "core/EE/counters/Counters.h"
#include "core/VMHooks.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUprogram.h"
#include "core/x86/microVU.h"
#include "tests/core/x86/RandomProgramUnits.h"
#include "tests/core/x86/RecProgramsTestSupport.h"
#include "tests/core/VU/VUTestSupport.h"
#include "tests/TestLogCapture.h"
#include "tests/core/DebugTools/DebugTestSupport.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace IR5900ProgramsTest
{
	using namespace RecProgramsTest;

	struct MachineState
	{
		R5900Registers regs;
		R5900FpuRegisters fpu;
		std::vector<uint8_t> data;
		std::vector<uint8_t> code;
		int halts;
		uint32_t halt_value;
		// The run was stopped by its bound (RunBound): it did not halt.
		bool bounded;
		// VU0's registers (VF, VI and ACC as words), where a run compares them.
		std::vector<uint32_t> vu0;
	};

	std::vector<VMState> g_vm_states;

	class RecompilerPrograms : public RecompilerProgramsFixture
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
			s_setup = nullptr;
			recShutdownEE();
			Breakpoints::ClearAll();
			DebugHooks::Clear();
			VMHooks::Clear();
			HostAVXLevel = m_saved_level;
			x86Emitter::SetUseVEX(m_saved_vex);
			InterpreterFixture::TearDown();
		}

		// A fresh memory map with the halt port and exception vectors that halt and then stay put.
		static void Prepare(bool fastmem)
		{
			Configure(true, fastmem);
			InstallHaltPort();
			// The RAM mirrors that the BIOS maps through the TLB.
			vtlb_MapVirtualRange(0x20000000, 0, SysMemory::GetEERAMSize());
			vtlb_MapVirtualRange(0x30000000, 0, SysMemory::GetEERAMSize());
		}

		// Calls `run(fastmem, level)` for each recompiler setting: fast memory off and on, each with
		// its memory map built once, and SIMD levels 0 to 2, each with the recompiler reset once.
		template <typename Run>
		static void ForEachRecompilerSetting(Run&& run)
		{
			for (const bool fastmem : {false, true})
			{
				Prepare(fastmem);
				for (const int level : {0, 1, 2})
				{
					HostAVXLevel = level;
					x86Emitter::SetUseVEX(level > 0);
					recResetEE();
					run(fastmem, level);
				}
			}
		}

		static void Randomise(uint32_t seed)
		{
			std::mt19937_64 rng(seed);
			RandomiseGprs(rng);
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
			s.bounded = RunBound::Exceeded();
			return s;
		}

		// One run on a provider from the seeded state.
		static MachineState RunOn(R5900Cpu* cpu, const std::vector<uint32_t>& words, uint32_t seed, bool fastmem,
			uint32_t address, const std::vector<uint32_t>& extra_words = {}, uint32_t extra_address = 0)
		{
			Prepare(fastmem);
			Randomise(seed);
			if (s_setup)
				s_setup();
			if (!extra_words.empty())
				std::memcpy(Block().Main + (extra_address & 0x1FFFFFFF), extra_words.data(), extra_words.size() * 4);
			Load(words, address);
			Execute(cpu);
			return Capture(words, address);
		}

		static void ExpectSame(const MachineState& a, const MachineState& b, const std::string& what)
		{
			SCOPED_TRACE(what);
			EXPECT_FALSE(a.bounded) << "the interpreter's run " << RunBound::What();
			EXPECT_FALSE(b.bounded) << "the recompiler's run " << RunBound::What();
			EXPECT_EQ(a.halts, 1) << "the interpreter's run did not halt once";
			EXPECT_EQ(b.halts, a.halts);
			EXPECT_EQ(b.halt_value, a.halt_value);
			ExpectSameGprs(a.regs, b.regs);
			EXPECT_EQ(b.regs.HI.UD[0], a.regs.HI.UD[0]);
			EXPECT_EQ(b.regs.HI.UD[1], a.regs.HI.UD[1]);
			EXPECT_EQ(b.regs.LO.UD[0], a.regs.LO.UD[0]);
			EXPECT_EQ(b.regs.LO.UD[1], a.regs.LO.UD[1]);
			EXPECT_EQ(b.regs.sa, a.regs.sa);
			EXPECT_EQ(b.regs.PCCR, a.regs.PCCR);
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

		// A program of a batch: its words where it is linked, the code it calls, the machine state it
		// needs set after the random state, and what a failure names beside its source.
		struct BatchProgram
		{
			std::string source;
			std::string label;
			std::vector<uint32_t> words;
			uint32_t address = PROGRAM_ADDRESS;
			std::vector<uint32_t> extra_words;
			uint32_t extra_address = 0;
			std::function<void()> setup;
		};

		static BatchProgram Batched(const std::string& source, const std::string& label = {}, uint32_t address = PROGRAM_ADDRESS,
			const std::string& extra = {}, uint32_t extra_address = 0)
		{
			BatchProgram program;
			program.source = source;
			program.label = label;
			program.words = AssembleAt(source + HaltLoop(), address);
			program.address = address;
			if (!extra.empty())
				program.extra_words = AssembleAt(extra, extra_address);
			program.extra_address = extra_address;
			if (s_setup)
				program.setup = s_setup;
			return program;
		}

		// Programs that only compute in registers, the data area and the exception vectors (no code
		// written, no TLB or device changed) as Differential runs them, but together: first on the
		// interpreter, then on the recompiler at each setting (fast memory off and on, SIMD levels 0 to
		// 2) with the memory map built once per setting and the recompiler reset once per SIMD level.
		// Between two runs the CPU is reset, the random state and the program loaded, and the pages of
		// every program of the batch cleared of blocks; each program starts from seeds 1 and 2.
		static void DifferentialBatch(const std::vector<BatchProgram>& programs)
		{
			if (programs.empty())
				return;
			for (const BatchProgram& program : programs)
				ASSERT_FALSE(program.words.empty()) << program.source;
			const std::set<uint32_t> pages = PagesOf(programs);
			const uint32_t seeds[] = {1, 2};
			std::vector<MachineState> expected;
			Prepare(false);
			for (const BatchProgram& program : programs)
				for (const uint32_t seed : seeds)
					expected.push_back(RunBatched(program, seed, false, pages));
			ForEachRecompilerSetting([&](bool fastmem, int level) {
				size_t run = 0;
				for (const BatchProgram& program : programs)
				{
					for (const uint32_t seed : seeds)
					{
						const MachineState actual = RunBatched(program, seed, true, pages);
						ExpectSame(expected[run++], actual,
							"seed " + std::to_string(seed) + (fastmem ? ", fast memory" : ", lookup path") + ", SIMD level " +
								std::to_string(level) + (program.label.empty() ? "" : ", " + program.label) +
								", program:\n" + program.source);
					}
				}
			});
		}

		int m_saved_level = 0;
		bool m_saved_vex = false;

	public:
		// Run after the random state on both providers (machine state the programs cannot set).
		static inline void (*s_setup)() = nullptr;

	protected:
		// The physical pages that the programs and the code they call are loaded into.
		static std::set<uint32_t> PagesOf(const std::vector<BatchProgram>& programs)
		{
			std::set<uint32_t> pages;
			const auto add_pages = [&pages](uint32_t address, size_t words) {
				const uint32_t first = address & 0x1FFFFFFF;
				for (uint32_t page = first >> 12; words && page <= (first + static_cast<uint32_t>(words) * 4 - 1) >> 12; page++)
					pages.insert(page << 12);
			};
			for (const BatchProgram& program : programs)
			{
				add_pages(program.address, program.words.size());
				add_pages(program.extra_address, program.extra_words.size());
			}
			return pages;
		}

		// One run of a batch's program on the map in place.
		static MachineState RunBatched(const BatchProgram& program, uint32_t seed, bool rec, const std::set<uint32_t>& pages)
		{
			for (const uint32_t page : pages)
				HostSys::MemProtect(Block().Main + page, VTLB::PAGE_SIZE, PageProtectionMode::ReadWrite());
			intInstall();
			cpuReset();
			cpuRegs.CP0.Status = 0;
			g_halt = {};
			Randomise(seed);
			if (program.setup)
				program.setup();
			if (!program.extra_words.empty())
				std::memcpy(Block().Main + (program.extra_address & 0x1FFFFFFF), program.extra_words.data(), program.extra_words.size() * 4);
			Load(program.words, program.address);
			intExitRequested = false;
			// The blocks of the last program on these pages go.
			if (rec)
			{
				for (const uint32_t page : pages)
					recClearEE(page, static_cast<uint32_t>(VTLB::PAGE_SIZE / 4));
			}
			ExecuteInBatch(rec);
			return Capture(program.words, program.address);
		}
	};
} // namespace IR5900ProgramsTest

using namespace IR5900ProgramsTest;

TEST_F(RecompilerPrograms, BranchesOfEveryKindTakenAndNotTaken)
{
	// Each branch is run with operands that take it and operands that do not; the taken and
	// fall-through paths add different bits to $s7, so a wrong choice shows in the result. Delay
	// slots write $s6 (independent of the condition: swapped) or the compared register (kept).
	DifferentialBatch({Batched(R"(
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
)")});
}

TEST_F(RecompilerPrograms, LoopsBackIntoTheirBlockAndCountDown)
{
	DifferentialBatch({Batched(R"(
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
)")});
}

TEST_F(RecompilerPrograms, StraightCodeAcrossAPageBoundarySplits)
{
	// Long and short blocks before the boundary: the short one continues without an event test.
	std::string body;
	for (int i = 0; i < 60; i++)
		body += " addiu $t" + std::to_string(i % 8) + ", $t" + std::to_string((i + 3) % 8) + ", " + std::to_string(i * 7 - 100) + "\n";
	DifferentialBatch({Batched(body, "at 0x80010F80", 0x80010F80), Batched(body, "at 0x80010FF0", 0x80010FF0)});
}

TEST_F(RecompilerPrograms, TranslatedInstructionsBesideStandInCalls)
{
	// Loads and stores of every width, multiply and divide, MMI, the SA moves and COP0 reads beside
	// FPU moves and arithmetic.
	DifferentialBatch({Batched(R"(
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
)"),
		// A misaligned access abandons its instruction on both providers; the next one runs.
		Batched(R"(
 lui $t0, 0x8002
 lw $t1, 2($t0)
 addiu $t2, $t2, 1
 sh $t2, 5($t0)
 addiu $t3, $t3, 1
)")});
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
	std::vector<BatchProgram> programs;
	for (const char* source : raisers)
		programs.push_back(Batched(source));
	DifferentialBatch(programs);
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
	// From cycle 1000, with the next event where given; a pass that stops short of the counter's end
	// leaves for the event test, which here ends the run.
	const struct
	{
		const char* what;
		uint32_t counter;
		uint64_t next_event;
		uint64_t counter_after; // all 64 bits of the low doubleword
		uint64_t cycle_after;
	} rows[] = {
		{"counted to zero", 100, 1000 + 100000, 0, 1000 + 800},
		{"stopped by an event", 100, 1000 + 8 * 40, 60, 1000 + 320},
		{"an event 3 cycles on: one iteration", 100, 1003, 99, 1008},
		{"at the event: one iteration", 100, 1000, 99, 1008},
		{"past the event: one iteration", 100, 900, 99, 1008},
		{"at the event with one left: out of the loop", 1, 1000, 0, 1008},
		{"a counter of 0 goes round 2^32 times", 0, 1000 + 8 * 12500, 0xFFFFFFFFFFFFCF2Cull, 1000 + 8 * 12500},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.what);
		Prepare(false);
		Load(words);
		cpuRegs.GPR[8].UD[0] = 0xFFFFFFFF00000000ull | row.counter;
		cpuRegs.GPR[8].UD[1] = 0x1234;
		cpuRegs.cycle = 1000;
		cpuRegs.nextEventTest = row.next_event;
		eeActiveCpu = &eeRecompilerCpu;
		recResetEE();
		const bool ends = row.counter_after == 0;
		recExitPending = !ends;
		recExecuteEE();
		EXPECT_EQ(cpuRegs.GPR[8].UD[0], row.counter_after);
		EXPECT_EQ(cpuRegs.GPR[8].UD[1], 0x1234u);
		if (ends)
		{
			EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 20) << "on the halt loop";
			EXPECT_EQ(g_halt.stores, 1);
			EXPECT_GE(cpuRegs.cycle, row.cycle_after);
		}
		else
		{
			EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS);
			EXPECT_EQ(cpuRegs.cycle, row.cycle_after);
		}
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

namespace IR5900ProgramsTest
{
	// The programs with the EE counters set up as the hardware reset leaves them (their reset, then
	// the video timing of the GS reset), which puts their first update at the reset's cycle, and
	// wait loops skipped or not; the counters' state goes back to what the other tests run with
	// afterwards.
	class RecompilerProgramsWithCounters : public RecompilerPrograms
	{
	protected:
		void TearDown() override
		{
			RecompilerPrograms::TearDown();
			countersInit();
			nextCounter = INT32_MAX;
			nextCounterStart = 0;
		}

		// Nothing brings them up to date (the event test's entry as it stands before the EE's hooks
		// are installed).
		template <bool WaitLoop>
		static void CountersAsAtReset()
		{
			EmuConfig.Speedhacks.WaitLoop = WaitLoop;
			eeEventHooks.counters_update = EEEventHooks{}.counters_update;
			countersInit();
			UpdateVSyncRate(true);
		}

		// As the VM runs them: the event test brings them up to date when they are due.
		template <bool WaitLoop>
		static void CountersUpdated()
		{
			CountersAsAtReset<WaitLoop>();
			eeEventHooks.counters_update = &eeCountersUpdate;
		}

		// Timer 0 counting at the bus clock, back to zero at a target of 0, one tick before it
		// overflows: from its overflow on, the counters want their next update at once or 4 cycles
		// after each one.
		template <bool WaitLoop>
		static void TimerDueEveryFewCycles()
		{
			CountersUpdated<WaitLoop>();
			countersWrite32(0x10000020, 0);
			countersWrite32(0x10000010, EeCounterMode::CUE | EeCounterMode::ZRET);
			countersWrite32(0x10000000, 0xFFFF);
		}
	};
} // namespace IR5900ProgramsTest

TEST_F(RecompilerProgramsWithCounters, WaitLoopsEndAsOnTheInterpreterWhateverTheNextEvent)
{
	// Countdown loops of each shape the recompiler skips (and one with a busy slot, which it
	// compiles), and a loop polling timer 1, whose count it reads until 300 (the read is dropped:
	// it depends on where the clock was when it was read).
	const char* const loops[] = {
		" daddiu $25, $0, 1\n1: addiu $25, $25, -1\n bne $25, $0, 1b\n nop\n",
		" li $25, 50\n1: addiu $25, $25, -1\n bne $25, $0, 1b\n nop\n",
		" li $25, 50\n j 1f\n nop\n1: addiu $25, $25, -1\n bne $25, $0, 1b\n nop\n",
		" li $25, 50\n1: nop\n addiu $25, $25, -1\n bne $25, $0, 1b\n nop\n",
		" li $25, 50\n1: addiu $25, $25, -1\n nop\n bne $25, $0, 1b\n nop\n",
		" li $25, 50\n1: addi $25, $25, -1\n bne $25, $0, 1b\n nop\n",
		" li $25, 50\n1: addiu $25, $25, -1\n bne $25, $0, 1b\n addiu $24, $24, 1\n",
		" lui $8, 0xb000\n li $9, 0x80\n sw $9, 0x810($8)\n1: lw $9, 0x800($8)\n sltiu $10, $9, 300\n bne $10, $0, 1b\n nop\n"
		" move $9, $0\n",
	};
	const struct
	{
		const char* name;
		void (*setup)();
	} counters[] = {
		{"counters reset, not updated, wait loops skipped", &CountersAsAtReset<true>},
		{"counters reset and updated, wait loops skipped", &CountersUpdated<true>},
		{"a timer due every few cycles, wait loops skipped", &TimerDueEveryFewCycles<true>},
		{"counters reset, not updated, wait loops run", &CountersAsAtReset<false>},
		{"counters reset and updated, wait loops run", &CountersUpdated<false>},
		{"a timer due every few cycles, wait loops run", &TimerDueEveryFewCycles<false>},
	};
	std::vector<BatchProgram> programs;
	for (const char* loop : loops)
	{
		const BatchProgram assembled = Batched(loop);
		for (const auto& c : counters)
		{
			programs.push_back(assembled);
			programs.back().label = c.name;
			programs.back().setup = c.setup;
		}
	}
	DifferentialBatch(programs);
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
	// The store reads the EE's pc through its debug interface.
	DebugTestSupport::FakeDebugInterface ee(DEBUG_CPU_EE);
	ee.pc_source = &cpuRegs.pc;
	DebugHooks::Table hooks;
	hooks.ee_cpu = &ee;
	DebugHooks::Install(hooks);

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
		EXPECT_TRUE(Breakpoints::IsBreakpointHit(BREAKPOINT_EE));
		// A breakpoint on a delay slot stops before its branch.
		EXPECT_EQ(cpuRegs.pc, at == PROGRAM_ADDRESS + 12 ? PROGRAM_ADDRESS + 8 : at);
		EXPECT_EQ(g_halt.stores, 0);

		Breakpoints::ClearBreakpointHit();
		const uint32_t stop = cpuRegs.pc;
		Breakpoints::SetSkipFirst(BREAKPOINT_EE, stop);
		recExecuteEE();
		EXPECT_EQ(g_halt.stores, 1) << "resumed past the breakpoint";
		EXPECT_FALSE(Breakpoints::IsBreakpointHit(BREAKPOINT_EE));
		EXPECT_EQ(cpuRegs.GPR[11].UD[0], 4u);
		// Back at the stop, the handler finds nothing left to pass.
		const uint32_t finished = cpuRegs.pc;
		cpuRegs.pc = stop;
		EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_EE), 0u) << "the skip applies to one arrival";
		cpuRegs.pc = finished;
	}
}

// A conditional breakpoint stops only when its condition, evaluated as the block reaches it, holds:
// the same compiled block passes it while t0 differs and stops once t0 matches.
TEST_F(RecompilerPrograms, AConditionalBreakpointStopsOnlyWhenItsConditionHolds)
{
	DebugTestSupport::FakeDebugInterface ee(DEBUG_CPU_EE);
	ee.pc_source = &cpuRegs.pc;
	DebugHooks::Table hooks;
	hooks.ee_cpu = &ee;
	DebugHooks::Install(hooks);

	// A loop counting t0 up to 5; the breakpoint sits on the increment.
	const std::vector<uint32_t> words =
		AssembleAt(" li $t0, 0\n li $t1, 5\n1: addiu $t0, $t0, 1\n bne $t0, $t1, 1b\n nop\n" + HaltLoop(), PROGRAM_ADDRESS);
	Prepare(false);
	Breakpoints::ClearAll();
	Breakpoints::AddBreakPoint(BREAKPOINT_EE, PROGRAM_ADDRESS + 8);
	BreakPointCond cond;
	cond.debug = &ee;
	std::string error;
	MipsExpressionFunctions functions(&ee, nullptr, false);
	ASSERT_TRUE(CompileExpression("t0 == 3", functions, cond.expression, error)) << error;
	ASSERT_TRUE(Breakpoints::SetBreakPointCondition(BREAKPOINT_EE, PROGRAM_ADDRESS + 8, cond));
	// The condition reads the EE's own registers.
	ee.gpr_source = [](int index) {
		DebugRegister128 value;
		value.lo = cpuRegs.GPR[index].UD[0];
		value.hi = cpuRegs.GPR[index].UD[1];
		return value;
	};
	Load(words);
	g_vm_states.clear();
	eeActiveCpu = &eeRecompilerCpu;
	recResetEE();
	recExecuteEE();
	EXPECT_TRUE(Breakpoints::IsBreakpointHit(BREAKPOINT_EE));
	EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 8);
	EXPECT_EQ(cpuRegs.GPR[8].UD[0], 3u);
	EXPECT_EQ(g_halt.stores, 0);

	Breakpoints::ClearBreakpointHit();
	Breakpoints::SetSkipFirst(BREAKPOINT_EE, cpuRegs.pc);
	recExecuteEE();
	EXPECT_EQ(g_halt.stores, 1);
	EXPECT_FALSE(Breakpoints::IsBreakpointHit(BREAKPOINT_EE));
	EXPECT_EQ(cpuRegs.GPR[8].UD[0], 5u);
}

// Memory checks: an access that meets a check able to stop the EE stops before the instruction,
// whichever view of RAM the program and the check use; a check for the other kind of access, or
// one that only logs, lets the program run. Resuming passes the access once.
TEST_F(RecompilerPrograms, AMemoryCheckStopsBeforeTheAccessThatMeetsIt)
{
	DebugTestSupport::FakeDebugInterface ee(DEBUG_CPU_EE);
	ee.pc_source = &cpuRegs.pc;
	DebugHooks::Table hooks;
	hooks.ee_cpu = &ee;
	DebugHooks::Install(hooks);

	// Stores t0 = 0..3 into four words from DATA_PHYS through the cached view; the store is at +12.
	const uint32_t data = 0x80000000u | DATA_PHYS;
	const std::vector<uint32_t> words = AssembleAt(" li $t0, 0\n li $t1, 4\n li $t2, " + std::to_string(data) +
		"\n1: sw $t0, 0($t2)\n addiu $t2, $t2, 4\n addiu $t0, $t0, 1\n bne $t0, $t1, 1b\n nop\n" + HaltLoop(),
		PROGRAM_ADDRESS);
	struct Case
	{
		uint32_t start, end;
		MemCheckCondition condition;
		MemCheckResult action;
		bool stops;
	};
	const Case cases[] = {
		{DATA_PHYS + 8, DATA_PHYS + 12, MEMCHECK_WRITE, MEMCHECK_BREAK, true},
		{0xA0000000u | (DATA_PHYS + 10), 0xA0000000u | (DATA_PHYS + 11), MEMCHECK_READWRITE, MEMCHECK_BOTH, true},
		{DATA_PHYS + 8, DATA_PHYS + 12, MEMCHECK_READ, MEMCHECK_BREAK, false},
		{DATA_PHYS + 8, DATA_PHYS + 12, MEMCHECK_WRITE, MEMCHECK_LOG, false},
		{DATA_PHYS + 16, DATA_PHYS + 20, MEMCHECK_WRITE, MEMCHECK_BREAK, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.start << "-" << c.end << " " << c.condition << "/" << c.action);
		Prepare(false);
		Breakpoints::ClearAll();
		Breakpoints::AddMemCheck(BREAKPOINT_EE, c.start, c.end, c.condition, c.action);
		Load(words);
		std::memset(Block().Main + DATA_PHYS, 0xEE, 16);
		g_vm_states.clear();
		eeActiveCpu = &eeRecompilerCpu;
		recResetEE();
		recExecuteEE();
		uint32_t third;
		if (c.stops)
		{
			EXPECT_TRUE(Breakpoints::IsBreakpointHit(BREAKPOINT_EE));
			EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 12);
			EXPECT_EQ(cpuRegs.GPR[8].UD[0], 2u);
			std::memcpy(&third, Block().Main + DATA_PHYS + 8, 4);
			EXPECT_EQ(third, 0xEEEEEEEEu) << "stopped before the store";
			EXPECT_EQ(g_halt.stores, 0);

			Breakpoints::ClearBreakpointHit();
			Breakpoints::SetSkipFirst(BREAKPOINT_EE, cpuRegs.pc);
			recExecuteEE();
		}
		EXPECT_FALSE(Breakpoints::IsBreakpointHit(BREAKPOINT_EE));
		EXPECT_EQ(g_halt.stores, 1);
		std::memcpy(&third, Block().Main + DATA_PHYS + 8, 4);
		EXPECT_EQ(third, 2u);
	}
}

TEST_F(RecompilerPrograms, EveryRowHasATranslation)
{
	// Every leaf row reached from a word, with whether it has a translation of its own.
	std::vector<std::string> translated, untranslated;
	std::set<std::string> seen;
	// Most words land on a row already seen (mostly the last word's): its address tells so without
	// building its name.
	std::unordered_set<const R5900::OpcodeInfo*> rows;
	const R5900::OpcodeInfo* last = nullptr;
	const auto visit = [&](uint32_t word) {
		const R5900::OpcodeInfo& row = R5900::LookupOpcode(word);
		if (&row == last)
			return;
		last = &row;
		if (!rows.insert(&row).second || !seen.insert(row.name).second)
			return;
		(recLookupTranslation(word) ? translated : untranslated).push_back(row.name);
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
		"BLTZALL", "BGEZALL", "MTSAB", "MTSAH", "ADDIU", "LW", "SW", "LQ", "MULT", "PADDW", "MFC0", "ERET", "PSUBW",
		"PEXTLW", "LWC1", "SWC1", "PLZCW", "QFSRV", "PDIVW", "PMFHL", "TLBWI", "BC0T", "DI", "SYNC", "CACHE", "PREF",
		"MFC1", "CFC1", "BC1TL", "ADD_S", "RSQRT_S", "MADDA_S", "CVT_W", "C_F", "C_LE", "CVT_S"};
	for (const std::string& name : expected_translated)
		EXPECT_NE(std::find(translated.begin(), translated.end(), name), translated.end()) << name;
	for (const char* name : {"COP2", "LQC2", "SQC2"})
		EXPECT_NE(std::find(translated.begin(), translated.end(), std::string(name)), translated.end()) << name;
	std::string list;
	for (const std::string& name : untranslated)
		list += name + " ";
	EXPECT_TRUE(untranslated.empty()) << "rows without a translation: " << list;
}

TEST_F(RecompilerPrograms, ABlockNearTheRegionsEndIsSplitBeforeTheGuardPage)
{
	// 1000 FPU additions take far more code than is left: the block stops short of the guard page,
	// and the next compile resets the region.
	Prepare(false);
	std::string body;
	for (int i = 0; i < 1000; i++)
		body += " add.s $f" + std::to_string(i % 8) + ", $f" + std::to_string((i + 1) % 8) + ", $f" +
				std::to_string((i + 2) % 8) + "\n";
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

// --- Integer, memory, MMI and COP0 translations against the interpreter ------------------------

namespace IR5900ProgramsTest
{
	// The translation groups' programs, each group a suite of its own (the runs are long).
	// Programs that only compute in registers and the data area run together: Differential queues the
	// program (with the set-up in force, or the one given, and a label that names the case), and the
	// queue runs as one batch after the test body (see DifferentialBatch).
	class RecompilerQueuedPrograms : public RecompilerPrograms
	{
	protected:
		void SetUp() override
		{
			RecompilerPrograms::SetUp();
			s_queue.clear();
		}

		void TearDown() override
		{
			DifferentialBatch(s_queue);
			s_queue.clear();
			RecompilerPrograms::TearDown();
		}

		static void Differential(const std::string& source, const std::string& label = {}, std::function<void()> setup = {})
		{
			BatchProgram program = Batched(source, label);
			ASSERT_FALSE(program.words.empty());
			if (setup)
				program.setup = std::move(setup);
			s_queue.push_back(std::move(program));
		}

	private:
		static inline std::vector<BatchProgram> s_queue;
	};

	class RecompilerIntegerPrograms : public RecompilerQueuedPrograms
	{
	};
	class RecompilerMemoryPrograms : public RecompilerPrograms
	{
	};
	class RecompilerMMIPrograms : public RecompilerQueuedPrograms
	{
	};
	class RecompilerCop0Programs : public RecompilerQueuedPrograms
	{
	};

	std::string Hex(uint64_t v)
	{
		char text[24];
		std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v));
		return text;
	}

	// A three-register instruction in the forms that take different code: every operand a register
	// (random), the destination equal to either source, equal sources, r0 as destination and as either
	// source, a source held in an XMM register (an MMI move put it there), and a constant first, second
	// or both operand (loaded by dli, which the recompiler folds). The results are folded into $v0 and
	// $v1 so that they stay live and the register cache has to evict.
	std::string RegisterForms(const std::string& op, const std::vector<uint64_t>& constants)
	{
		std::string s;
		s += " " + op + " $t0, $t1, $t2\n";
		s += " " + op + " $t1, $t1, $t2\n";
		s += " " + op + " $t2, $t3, $t2\n";
		s += " " + op + " $t3, $t4, $t4\n";
		s += " " + op + " $zero, $t5, $t6\n";
		s += " " + op + " $t5, $zero, $t6\n";
		s += " " + op + " $t6, $t7, $zero\n";
		s += " por $s0, $s0, $zero\n " + op + " $t7, $s0, $s1\n";
		s += " por $s1, $s1, $zero\n " + op + " $s7, $a1, $s1\n";
		for (size_t i = 0; i < constants.size(); i++)
		{
			const uint64_t c = constants[i], d = constants[(i + 1) % constants.size()];
			s += " dli $s2, " + Hex(c) + "\n " + op + " $t8, $s2, $t9\n";
			s += " dli $s3, " + Hex(c) + "\n " + op + " $t9, $s4, $s3\n";
			s += " dli $s5, " + Hex(c) + "\n dli $s6, " + Hex(d) + "\n " + op + " $a0, $s5, $s6\n";
			s += " xor $v0, $v0, $t8\n xor $v1, $v1, $t9\n daddu $v0, $v0, $a0\n";
		}
		return s;
	}

	// rt = rs op immediate: registers, rt = rs, r0 either way, a constant rs.
	std::string ImmediateForms(const std::string& op, const std::vector<int>& immediates)
	{
		std::string s;
		for (const int imm : immediates)
		{
			const std::string i = std::to_string(imm);
			s += " " + op + " $t0, $t1, " + i + "\n";
			s += " " + op + " $t2, $t2, " + i + "\n";
			s += " " + op + " $zero, $t3, " + i + "\n";
			s += " " + op + " $t4, $zero, " + i + "\n";
			s += " por $t5, $t5, $zero\n " + op + " $t6, $t5, " + i + "\n";
			s += " dli $s0, 0x7fffffff\n " + op + " $s1, $s0, " + i + "\n";
			s += " dli $s2, -0x80000000\n " + op + " $s3, $s2, " + i + "\n";
			s += " xor $v0, $v0, $t0\n xor $v1, $v1, $t2\n daddu $v0, $v0, $t4\n xor $v1, $v1, $t6\n";
			s += " xor $v0, $v0, $s1\n xor $v1, $v1, $s3\n";
		}
		return s;
	}

	// Registers made small (arithmetic shift right by 8) so that the trapping forms do not overflow.
	const char* const SMALL_OPERANDS = R"(
 sra $t1, $t1, 8
 sra $t2, $t2, 8
 sra $t3, $t3, 8
 sra $t4, $t4, 8
 sra $t5, $t5, 8
 sra $t6, $t6, 8
 sra $t7, $t7, 8
 sra $t9, $t9, 8
 sra $s0, $s0, 8
 sra $s1, $s1, 8
 sra $s4, $s4, 8
 sra $a1, $a1, 8
)";

	// The value v in reg, unknown to the compiler: stored and loaded back through the data area.
	std::string RunTimeValue(const std::string& reg, uint64_t v, int slot)
	{
		return " lui $gp, 0x8002\n dli $k1, " + Hex(v) + "\n sd $k1, " + std::to_string(0xF00 + 8 * slot) + "($gp)\n ld " +
			   reg + ", " + std::to_string(0xF00 + 8 * slot) + "($gp)\n";
	}
} // namespace IR5900ProgramsTest

TEST_F(RecompilerIntegerPrograms, RegisterArithmeticLogicAndComparesInEveryOperandForm)
{
	const std::vector<uint64_t> wide = {0, 1, ~0ull, 0x7FFFFFFF, 0xFFFFFFFF80000000ull, 0x100000000ull,
		0x8000000000000000ull, 0x12345678ABCDEF01ull};
	for (const char* op : {"addu", "daddu", "subu", "dsubu", "and", "or", "xor", "nor", "slt", "sltu", "movz", "movn"})
	{
		SCOPED_TRACE(op);
		Differential(RegisterForms(op, wide));
	}
	// The trapping forms on operands that do not overflow (the overflows are in their own test).
	const std::vector<uint64_t> small = {0, 1, ~0ull, 0x1234, 0xFFFFFFFFFFFF8000ull};
	for (const char* op : {"add", "dadd", "sub", "dsub"})
	{
		SCOPED_TRACE(op);
		Differential(SMALL_OPERANDS + RegisterForms(op, small));
	}
}

TEST_F(RecompilerIntegerPrograms, ImmediateArithmeticAndLui)
{
	const std::vector<int> immediates = {0, 1, -1, 0x7FFF, -0x8000, 5};
	for (const char* op : {"addiu", "daddiu", "slti", "sltiu"})
	{
		SCOPED_TRACE(op);
		Differential(ImmediateForms(op, immediates));
	}
	for (const char* op : {"andi", "ori", "xori"})
	{
		SCOPED_TRACE(op);
		Differential(ImmediateForms(op, {0, 1, 0xFFFF, 0x8000, 0x1234}));
	}
	for (const char* op : {"addi", "daddi"})
	{
		SCOPED_TRACE(op);
		Differential(SMALL_OPERANDS + ImmediateForms(op, {0, 1, -1, 0x7FFF, -0x8000}));
	}
	Differential(" lui $t0, 0x8000\n lui $zero, 0x1234\n lui $t1, 0xffff\n lui $t2, 0x7fff\n por $t3, $t3, $zero\n"
				 " lui $t3, 0x1\n daddu $v0, $t0, $t1\n");
}

TEST_F(RecompilerIntegerPrograms, OverflowTrapsFoldedAndAtRunTime)
{
	// Each traps on both providers (the exception vector halts) before it writes its destination.
	const char* const cases[] = {
		" dli $t0, 0x7fffffff\n addi $t1, $t0, 1\n",
		" dli $t0, -0x80000000\n addi $zero, $t0, -1\n",
		" dli $t0, 0x7fffffffffffffff\n daddi $t1, $t0, 1\n",
		" dli $t0, 0x7fffffffffffffff\n dli $t2, 1\n dadd $t1, $t0, $t2\n",
		" dli $t0, -0x80000000\n dli $t2, 1\n sub $t1, $t0, $t2\n",
		" dli $t0, 0\n dli $t2, 0x8000000000000000\n dsub $t1, $t0, $t2\n",
	};
	for (const char* c : cases)
	{
		SCOPED_TRACE(c);
		Differential(c);
		// The same operands unknown to the compiler: the values go through memory.
		std::string runtime = c;
		for (const char* reg : {"$t0", "$t2"})
		{
			const std::string li = std::string(" dli ") + reg + ", ";
			const size_t at = runtime.find(li);
			if (at == std::string::npos)
				continue;
			const size_t end = runtime.find('\n', at);
			const std::string value = runtime.substr(at + li.size(), end - at - li.size());
			runtime.replace(at, end - at + 1,
				" lui $gp, 0x8002\n dli $k1, " + value + "\n sd $k1, 0xf00($gp)\n ld " + reg + ", 0xf00($gp)\n");
		}
		Differential(runtime);
	}
}

TEST_F(RecompilerIntegerPrograms, ShiftsByEveryKindOfAmount)
{
	std::string s;
	for (const char* op : {"sll", "srl", "sra", "dsll", "dsrl", "dsra", "dsll32", "dsrl32", "dsra32"})
	{
		for (const int sa : {0, 1, 31})
		{
			const std::string a = std::to_string(sa);
			s += std::string(" ") + op + " $t0, $t1, " + a + "\n " + op + " $t2, $t2, " + a + "\n " + op + " $zero, $t3, " + a +
				 "\n dli $s0, 0x80000001\n " + op + " $s1, $s0, " + a + "\n xor $v0, $v0, $t0\n xor $v1, $v1, $t2\n xor $v0, $v0, $s1\n";
		}
	}
	Differential(s);
	// Variable counts: registers (masked to 5 or 6 bits), rd equal to the count, constant counts and
	// constant values.
	for (const char* op : {"sllv", "srlv", "srav", "dsllv", "dsrlv", "dsrav"})
	{
		SCOPED_TRACE(op);
		Differential(RegisterForms(op, {0, 31, 32, 33, 63, 64, 65, 0x80000000ull}));
	}
}

TEST_F(RecompilerIntegerPrograms, MultiplyDivideAndTheHiLoMovesOfBothPipelines)
{
	for (const char* op : {"mult", "multu", "div", "divu", "mult1", "multu1", "div1", "divu1", "madd", "maddu", "madd1",
			 "maddu1"})
	{
		SCOPED_TRACE(op);
		const std::string o = op;
		const bool divide = o.rfind("div", 0) == 0;
		// Multiplies take a destination; divides write none (r0 keeps the assembler from expanding them).
		const std::string d = divide ? "$zero, " : "$t0, ";
		std::string s = " " + o + " " + d + "$t1, $t2\n mfhi $s0\n mflo $s1\n mfhi1 $s2\n mflo1 $s3\n";
		s += " " + o + " " + d + "$t1, $t1\n";
		if (!divide)
			s += " " + o + " $zero, $t3, $t4\n " + o + " $t3, $t3, $t4\n";
		s += " dli $t5, 7\n " + o + " " + d + "$t5, $t6\n";
		s += " dli $t7, -7\n dli $t8, 2\n " + o + " " + d + "$t7, $t8\n";
		s += " por $t9, $t9, $zero\n " + o + " " + d + "$t9, $a0\n";
		s += " mthi $a1\n mtlo $a2\n mthi1 $a3\n mtlo1 $v0\n " + o + " " + d + "$a1, $a2\n";
		s += " mfhi $v1\n mflo $s4\n mfhi1 $s5\n mflo1 $s6\n";
		Differential(s);
	}
	// The moves themselves: to registers held in XMM (their upper halves stay), r0, back and forth.
	Differential(" por $t0, $t0, $zero\n mfhi $t0\n por $t1, $t1, $zero\n mflo1 $t1\n mfhi $zero\n mtlo $t2\n mflo $t3\n"
				 " mthi1 $t4\n mfhi1 $t5\n por $t6, $t6, $zero\n mtlo1 $t6\n mflo1 $t7\n mthi $zero\n mfhi $s0\n");
}

TEST_F(RecompilerIntegerPrograms, DivideAndMultiplyCornersAtRunTimeAndFolded)
{
	const struct
	{
		const char* op;
		uint64_t n, d;
	} rows[] = {
		{"div", 0xFFFFFFFF80000000ull, ~0ull}, {"div", 7, 0}, {"div", static_cast<uint64_t>(-7), 0}, {"divu", 7, 0},
		{"div", static_cast<uint64_t>(-7), 2}, {"divu", 0xFFFFFFFF, 1}, {"divu", 0x80000000, 0xFFFFFFFF},
		{"div1", 0xFFFFFFFF80000000ull, ~0ull}, {"divu1", 5, 0}, {"div1", static_cast<uint64_t>(-9), 4},
		{"multu", 0xFFFFFFFF, 0xFFFFFFFF}, {"mult", 0xFFFFFFFF80000000ull, 0xFFFFFFFF80000000ull},
		{"mult1", 0x7FFFFFFF, static_cast<uint64_t>(-2)}, {"multu1", 0xFFFFFFFF, 2},
		// Garbage in the upper words of the operands is ignored.
		{"div", 0x123456780000000Cull, 0xABCDEF00FFFFFFFDull}, {"mult", 0xFFFF000000000003ull, 0x0000FFFF00000005ull},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(std::string(row.op) + " " + Hex(row.n) + " " + Hex(row.d));
		const std::string tail = std::string(" ") + row.op + " $zero, $t0, $t1\n mfhi $s0\n mflo $s1\n mfhi1 $s2\n mflo1 $s3\n";
		Differential(" dli $t0, " + Hex(row.n) + "\n dli $t1, " + Hex(row.d) + "\n" + tail);
		Differential(RunTimeValue("$t0", row.n, 0) + RunTimeValue("$t1", row.d, 1) + tail);
	}
	// Multiply-add with a carry from the low word into the high word, folded and at run time.
	const std::string madd = " mtlo $t2\n mthi $t3\n madd $t4, $t0, $t1\n mtlo1 $t2\n mthi1 $t3\n maddu1 $t5, $t0, $t1\n";
	Differential(" dli $t0, 1\n dli $t1, 1\n dli $t2, 0xffffffff\n dli $t3, 0x7fffffff\n" + madd);
	Differential(RunTimeValue("$t0", 0xFFFFFFFF, 0) + RunTimeValue("$t1", 0xFFFFFFFF, 1) +
				 " dli $t2, 0xffffffff\n dli $t3, -1\n" + madd);
}

TEST_F(RecompilerMemoryPrograms, LoadsAndStoresOfEveryWidthAndOffset)
{
	// Constant bases (lui) and bases unknown to the compiler (loaded from memory); r0 destinations.
	std::string s = " lui $gp, 0x8002\n sw $gp, 0xf80($gp)\n lw $a3, 0xf80($gp)\n";
	const char* loads[] = {"lb", "lbu", "lh", "lhu", "lw", "lwu", "ld", "lq"};
	const int sizes[] = {1, 1, 2, 2, 4, 4, 8, 16};
	for (int k = 0; k < 8; k++)
	{
		for (int offset = 0; offset < 32; offset += sizes[k])
		{
			const std::string o = std::to_string(offset + 64 * k);
			s += std::string(" ") + loads[k] + " $t0, " + o + "($gp)\n " + loads[k] + " $t1, " + o + "($a3)\n";
			s += std::string(" ") + loads[k] + " $zero, " + o + "($a3)\n";
			s += " xor $v0, $v0, $t0\n daddu $v1, $v1, $t1\n";
		}
	}
	const char* stores[] = {"sb", "sh", "sw", "sd", "sq"};
	const int store_sizes[] = {1, 2, 4, 8, 16};
	for (int k = 0; k < 5; k++)
	{
		for (int offset = 0; offset < 32; offset += store_sizes[k])
		{
			const std::string o = std::to_string(0x400 + offset + 64 * k);
			s += std::string(" ") + stores[k] + " $t" + std::to_string(2 + offset % 6) + ", " + o + "($gp)\n";
			s += std::string(" ") + stores[k] + " $zero, " + std::to_string(0x800 + offset + 64 * k) + "($a3)\n";
			s += std::string(" ") + stores[k] + " $s" + std::to_string(offset % 8) + ", " + std::to_string(0xA00 + offset + 64 * k) + "($a3)\n";
		}
	}
	// LQ and SQ ignore the low four bits; a register held in XMM and a constant stored.
	s += " lq $s0, 0x10c($gp)\n sq $s0, 0x61c($a3)\n por $s1, $s1, $zero\n sd $s1, 0x640($a3)\n dli $s2, 0x123456789\n"
		 " sd $s2, 0x648($a3)\n sw $s2, 0x650($gp)\n lq $s3, 0x654($a3)\n";
	DifferentialBatch({Batched(s)});
}

TEST_F(RecompilerMemoryPrograms, UnalignedPairsAtEveryOffset)
{
	std::vector<BatchProgram> programs;
	for (const char* pair : {"lwl lwr", "ldl ldr", "swl swr", "sdl sdr"})
	{
		const std::string p = pair;
		const std::string left = p.substr(0, 3), right = p.substr(4);
		const bool load = p[0] == 'l';
		std::string s = " lui $gp, 0x8002\n sw $gp, 0xf80($gp)\n lw $a3, 0xf80($gp)\n";
		for (int k = 0; k < 8; k++)
		{
			const std::string o = std::to_string(0x100 + 16 * k + k);
			// Constant base, run-time base, the pair on one register, and r0.
			s += " " + left + " $t" + std::to_string(k % 8) + ", " + o + "($gp)\n";
			s += " " + right + " $s" + std::to_string(k % 8) + ", " + o + "($a3)\n";
			s += " " + left + " $a0, " + std::to_string(0x200 + 16 * k + 7) + "($a3)\n " + right + " $a0, " +
				 std::to_string(0x200 + 16 * k) + "($a3)\n";
			s += " " + left + " $zero, " + o + "($a3)\n " + right + " $zero, " + o + "($gp)\n";
			if (load)
				s += " xor $v0, $v0, $a0\n";
			else
				s += " por $a1, $a1, $zero\n " + right + " $a1, " + std::to_string(0x300 + 9 * k) + "($a3)\n";
		}
		programs.push_back(Batched(s, pair));
	}
	DifferentialBatch(programs);
}

TEST_F(RecompilerMemoryPrograms, UnalignedPairsAtFoldedAndRunTimeAddresses)
{
	// Each half of each pair at every offset, once through a base that LUI/ORI make known to the
	// compiler (the merge is then decided while compiling) and once through a base it cannot know;
	// r0 and constant values in rt, and the pair on one register that reads or writes a whole
	// unaligned word. Results are folded into $v1 so that none is lost to a later instruction.
	std::vector<BatchProgram> programs;
	for (const char* pair : {"lwl lwr", "ldl ldr", "swl swr", "sdl sdr"})
	{
		const std::string p = pair;
		const std::string left = p.substr(0, 3), right = p.substr(4);
		const bool load = p[0] == 'l';
		const std::string whole = p[1] == 'w' ? "3" : "7";
		std::string s = " lui $gp, 0x8002\n sw $gp, 0xf80($gp)\n lw $a3, 0xf80($gp)\n";
		for (int k = 0; k < 8; k++)
		{
			const std::string c = std::to_string(0x500 + 16 * k + k);
			const std::string t = "$t" + std::to_string(k), sk = "$s" + std::to_string(k);
			s += " lui $t9, 0x8002\n ori $t9, $t9, " + c + "\n";
			if (load)
			{
				s += " " + left + " " + t + ", 0($t9)\n " + left + " $t8, " + c + "($a3)\n xor $v1, $v1, $t8\n";
				s += " " + right + " " + sk + ", 0($t9)\n " + right + " $t8, " + c + "($a3)\n daddu $v1, $v1, $t8\n";
				s += " " + left + " $zero, 0($t9)\n " + right + " $zero, 0($t9)\n";
				s += " " + left + " $v0, " + whole + "($t9)\n " + right + " $v0, 0($t9)\n xor $v1, $v1, $v0\n";
				s += " dli $a2, 0x8899aabbccddeeff\n " + left + " $a2, 0($t9)\n daddu $v1, $v1, $a2\n";
				s += " dli $a2, 0x0123456789abcdef\n " + right + " $a2, 0($t9)\n xor $v1, $v1, $a2\n";
			}
			else
			{
				s += " " + left + " " + t + ", 0($t9)\n " + right + " " + sk + ", 8($t9)\n";
				s += " " + left + " " + sk + ", " + std::to_string(0x600 + 16 * k + k) + "($a3)\n " + right + " " + t + ", " +
					 std::to_string(0x608 + 16 * k + k) + "($a3)\n";
				s += " " + left + " $zero, 0x200($t9)\n " + right + " $zero, 0x208($t9)\n";
				s += " dli $a2, 0x0123456789abcdef\n " + left + " $a2, 0x280($t9)\n " + right + " $a2, 0x288($t9)\n";
				s += " " + left + " " + t + ", " + std::to_string(0x300 + std::stoi(whole)) + "($t9)\n " + right + " " + t +
					 ", 0x300($t9)\n";
			}
		}
		programs.push_back(Batched(s, pair));
	}
	DifferentialBatch(programs);
	// A device page reached through a handler: the word forms at a folded and a run-time address
	// (its own runs, each from a fresh map and recompiler, as for every device access).
	std::string s = " lui $t0, 0x1000\n ori $t0, $t0, 0xe020\n sw $t1, 0($t0)\n lui $t9, 0x1000\n";
	for (int k = 0; k < 4; k++)
	{
		const std::string c = std::to_string(0xe020 + k), r = "$s" + std::to_string(k);
		s += " ori $t9, $t9, " + c + "\n lwl " + r + ", 0($t9)\n lwr $t" + std::to_string(2 + k) + ", " + std::to_string(k) +
			 "($t0)\n swl $a" + std::to_string(k) + ", 0($t9)\n swr $s" + std::to_string(4 + k) + ", " + std::to_string(k) +
			 "($t0)\n lw $v" + std::to_string(k % 2) + ", 0($t0)\n lui $t9, 0x1000\n";
	}
	Differential(s);
}

namespace IR5900ProgramsTest
{
	// A device page whose reads are logged in the data area (a count, then width and offset of each
	// read), so that the memory compared after a run shows which reads were made.
	constexpr uint32_t LOGGED_PHYS = HALT_PHYS + VTLB::PAGE_SIZE;
	constexpr uint32_t READ_COUNT = DATA_PHYS + 0xC00;

	void LogRead(int bits, uint32_t paddr)
	{
		uint8_t* const data = SysMemory::GetEEMemoryBlock()->Main;
		uint32_t count;
		std::memcpy(&count, data + READ_COUNT, 4);
		if (count < 190)
		{
			const uint32_t entry = static_cast<uint32_t>(bits) << 16 | (paddr & 0xFFF);
			std::memcpy(data + READ_COUNT + 4 + 4 * count, &entry, 4);
		}
		count++;
		std::memcpy(data + READ_COUNT, &count, 4);
	}

	VTLB_CALL uint32_t LoggedRead32(uint32_t paddr)
	{
		LogRead(32, paddr);
		return 0x89ABCDEFu ^ paddr;
	}

	VTLB_CALL uint64_t LoggedRead64(uint32_t paddr)
	{
		LogRead(64, paddr);
		return 0x0123456789ABCDEFull ^ paddr;
	}

	void MapLoggedPage()
	{
		const vtlbHandler id =
			vtlb_CreateHandler(nullptr, nullptr, LoggedRead32, LoggedRead64, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
		vtlb_MapHandlerRange(id, LOGGED_PHYS, VTLB::PAGE_SIZE);
		vtlb_MapVirtualRange(0xA0000000 | LOGGED_PHYS, LOGGED_PHYS, VTLB::PAGE_SIZE);
		std::memset(SysMemory::GetEEMemoryBlock()->Main + READ_COUNT, 0, 4);
	}
} // namespace IR5900ProgramsTest

TEST_F(RecompilerMemoryPrograms, UnalignedLoadsIntoR0StillReadTheDevice)
{
	// Into r0 as into any register, at a folded and a run-time address, every offset reads the
	// aligned word or doubleword once, through the page's handler.
	s_setup = MapLoggedPage;
	std::string s = " lui $gp, 0x8002\n lui $a3, 0xaf00\n ori $a3, $a3, 0x1000\n sw $a3, 0xf80($gp)\n lw $a3, 0xf80($gp)\n";
	int reads = 0;
	for (const char* op : {"lwl", "lwr", "ldl", "ldr"})
	{
		for (int k = 0; k < 8; k++)
		{
			const std::string o = std::to_string(16 * k + k);
			s += std::string(" lui $t9, 0xaf00\n ori $t9, $t9, ") + std::to_string(0x1000 + 16 * k + k) + "\n";
			s += std::string(" ") + op + " $zero, 0($t9)\n " + op + " $zero, " + o + "($a3)\n";
			s += std::string(" ") + op + " $t0, 0($t9)\n " + op + " $t1, " + o + "($a3)\n xor $v0, $v0, $t0\n daddu $v1, $v1, $t1\n";
			reads += 4;
		}
	}
	Differential(s);
	uint32_t count;
	std::memcpy(&count, Block().Main + READ_COUNT, 4);
	EXPECT_EQ(count, static_cast<uint32_t>(reads));
}

TEST_F(RecompilerMemoryPrograms, CoprocessorOneLoadsAndStoresMoveBitsUnchanged)
{
	DifferentialBatch({Batched(R"(
 lui $gp, 0x8002
 lwc1 $f1, 0x10($gp)
 lwc1 $f2, 0x14($gp)
 swc1 $f1, 0x404($gp)
 sw $gp, 0xf80($gp)
 lw $a3, 0xf80($gp)
 lwc1 $f3, 0x18($a3)
 swc1 $f3, 0x408($a3)
 swc1 $f2, 0x40c($a3)
 mfc1 $t0, $f3
)")});
}

TEST_F(RecompilerMemoryPrograms, HardwareRegisterPagesThroughConstantAndRunTimeAddresses)
{
	// The DMAC's priority register is plain storage, reached through constant and run-time addresses.
	Differential(R"(
 lui $t0, 0x1000
 ori $t0, $t0, 0xe020
 sw $t1, 0($t0)
 lw $t2, 0($t0)
 lui $t3, 0x1001
 lw $t4, -0x1fe0($t3)
 sh $t5, 0($t0)
 lhu $t6, 0($t0)
 sb $t7, 0($t3)
 lbu $s0, -0x1fe0($t3)
)");
}

TEST_F(RecompilerMemoryPrograms, AConstantReadOfTheCountersPageEndsTheBlock)
{
	// Counted loops poll the counters: the block ends after such a read (8 to 32 bits into a
	// register), so that the clock is brought up to date before the next one.
	const struct
	{
		const char* load;
		uint32_t size;
	} rows[] = {
		{" lui $t0, 0x1000\n lw $t1, 0x800($t0)\n", 2},
		{" lui $t0, 0x1000\n lbu $t1, 0x1810($t0)\n", 2},
		{" lui $t0, 0x1000\n ld $t1, 0($t0)\n", 5},
		{" lui $t0, 0x1000\n lw $zero, 0($t0)\n", 5},
		{" lw $t1, 0($t0)\n nop\n", 5},
		{" lui $t0, 0x1000\n lw $t1, 0x2000($t0)\n", 5},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.load);
		Prepare(false);
		eeActiveCpu = &eeRecompilerCpu;
		recResetEE();
		Load(AssembleAt(std::string(row.load) + " addiu $t2, $t2, 1\n jr $ra\n nop\n", PROGRAM_ADDRESS));
		recRecompile(PROGRAM_ADDRESS);
		const int index = eeBlockList.FindIndex(PROGRAM_PHYS);
		ASSERT_GE(index, 0);
		EXPECT_EQ(eeBlockList.Get(index)->size, row.size);
	}
}

namespace IR5900ProgramsTest
{
	// Lanes at the edges of their ranges, in the data area from 0x80020000 (loaded by lq).
	void CornerLanes(uint8_t* data)
	{
		const uint32_t words[] = {
			0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x00000000, // words
			0x00000001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
			0x80007FFF, 0xFFFF8000, 0x00010000, 0x7FFF0001, // halfwords
			0x8000FFFF, 0x00017FFF, 0x80008000, 0xFFFFFFFF,
			0x807F80FF, 0x7F017F80, 0x00FF01FE, 0x80808080, // bytes
			0x7F7F7F7F, 0x01010101, 0xFF00FF00, 0x00FF00FF,
			0x00000001, 0x40000000, 0xC0000000, 0x00000021, // counts and PLZCW
			0x0000003F, 0x00000020, 0xFFFFFFFE, 0x12345678,
		};
		std::memcpy(data, words, sizeof(words));
	}

	const char* const LOAD_CORNERS = R"(
 lui $gp, 0x8002
 lq $a0, 0($gp)
 lq $a1, 16($gp)
 lq $a2, 32($gp)
 lq $a3, 48($gp)
 lq $v0, 64($gp)
 lq $v1, 80($gp)
 lq $s6, 96($gp)
 lq $s7, 112($gp)
)";

	// An MMI instruction in its operand forms, on random registers and on the corner lanes.
	std::string MMIForms(const std::string& op)
	{
		std::string s = LOAD_CORNERS;
		s += " " + op + " $t0, $t1, $t2\n " + op + " $t1, $t1, $t2\n " + op + " $t2, $t3, $t2\n " + op + " $t3, $t4, $t4\n";
		s += " " + op + " $t5, $zero, $t6\n " + op + " $t6, $t7, $zero\n " + op + " $zero, $t1, $t2\n";
		s += " daddu $s0, $s0, $s1\n " + op + " $s2, $s0, $s1\n dli $s3, 0x80000000\n " + op + " $s4, $s3, $s5\n";
		const char* corners[] = {"$a0", "$a1", "$a2", "$a3", "$v0", "$v1", "$s6", "$s7"};
		for (int i = 0; i < 8; i++)
			for (int j = 0; j < 8; j += 3)
				s += " " + op + " $t" + std::to_string((i + j) % 8) + ", " + corners[i] + ", " + corners[(i + j + 1) % 8] + "\n por $t8, $t8, $t" +
					 std::to_string((i + j) % 8) + "\n";
		return s;
	}

	std::string MMIUnaryForms(const std::string& op, const std::string& extra = "")
	{
		std::string s = LOAD_CORNERS;
		s += " " + op + " $t0, $t1" + extra + "\n " + op + " $t2, $t2" + extra + "\n " + op + " $zero, $t3" + extra + "\n " + op +
			 " $t4, $zero" + extra + "\n";
		for (const char* c : {"$a0", "$a1", "$a2", "$a3", "$v0", "$v1", "$s6", "$s7"})
			s += " " + op + " $t5, " + c + extra + "\n pxor $t8, $t8, $t5\n";
		return s;
	}
} // namespace IR5900ProgramsTest

TEST_F(RecompilerMMIPrograms, MMIParallelArithmeticPackingAndLogic)
{
	s_setup = [] { CornerLanes(Block().Main + DATA_PHYS); };
	for (const char* op : {"paddw", "paddh", "paddb", "psubw", "psubh", "psubb", "paddsw", "paddsh", "paddsb", "psubsw",
			 "psubsh", "psubsb", "padduw", "padduh", "paddub", "psubuw", "psubuh", "psubub", "pcgtw", "pcgth", "pcgtb",
			 "pceqw", "pceqh", "pceqb", "pmaxw", "pmaxh", "pminw", "pminh", "padsbh", "pand", "por", "pxor", "pnor",
			 "pextlw", "pextlh", "pextlb", "pextuw", "pextuh", "pextub", "ppacw", "ppach", "ppacb", "pinth", "pinteh",
			 "pcpyld", "pcpyud", "psllvw", "psrlvw", "psravw"})
	{
		SCOPED_TRACE(op);
		Differential(MMIForms(op));
	}
}

TEST_F(RecompilerMMIPrograms, MMIPermutationsShiftsAbsoluteValuesAndLeadingBits)
{
	s_setup = [] { CornerLanes(Block().Main + DATA_PHYS); };
	for (const char* op : {"pabsw", "pabsh", "pexeh", "pexch", "prevh", "pcpyh", "pexew", "pexcw", "prot3w", "ppac5",
			 "pext5"})
	{
		SCOPED_TRACE(op);
		Differential(MMIUnaryForms(op));
	}
	for (const char* op : {"psllh", "psrlh", "psrah", "psllw", "psrlw", "psraw"})
	{
		for (const char* sa : {", 0", ", 1", ", 15", ", 31"})
		{
			if (op[4] == 'h' && sa[2] == '3')
				continue;
			SCOPED_TRACE(std::string(op) + sa);
			Differential(MMIUnaryForms(op, sa));
		}
	}
	// PLZCW reads rs; rd's upper half is kept; a constant rs folds.
	Differential(std::string(LOAD_CORNERS) + " plzcw $t0, $a0\n plzcw $t1, $a1\n plzcw $s6, $s6\n plzcw $t2, $s7\n"
											 " dli $t3, 0x00000001ffffffff\n plzcw $t4, $t3\n plzcw $zero, $t5\n por $t6, $t6, $zero\n plzcw $t6, $zero\n");
}

TEST_F(RecompilerMMIPrograms, QFSRVAtEveryShiftWithAdjacentAndDistantSources)
{
	std::string s;
	for (int sa = 0; sa < 16; sa++)
	{
		// mtsab takes (rs ^ imm) & 15.
		s += " mtsab $zero, " + std::to_string(sa) + "\n qfsrv $t0, $t3, $t2\n qfsrv $s0, $s5, $t1\n qfsrv $t4, $t4, $t4\n"
			 " pxor $v0, $v0, $t0\n pxor $v1, $v1, $s0\n paddw $v0, $v0, $t4\n";
	}
	Differential(s);
	// A shift amount beyond 15 from a loaded state reads within the two sources.
	s_setup = [] { cpuRegs.sa = 0x1F3; };
	Differential(" qfsrv $t0, $t3, $t2\n qfsrv $t1, $s0, $s7\n");
	s_setup = [] { cpuRegs.sa = 0xFFFFFFFF; };
	Differential(" qfsrv $t0, $t3, $t2\n");
}

TEST_F(RecompilerMMIPrograms, MMIMultipliesDividesAndHiLoTransfers)
{
	s_setup = [] { CornerLanes(Block().Main + DATA_PHYS); };
	for (const char* op : {"pmultw", "pmultuw", "pmaddw", "pmadduw", "pmsubw", "pmulth", "pmaddh", "pmsubh", "phmadh",
			 "phmsbh"})
	{
		SCOPED_TRACE(op);
		const std::string o = op;
		Differential(std::string(LOAD_CORNERS) + " " + o + " $t0, $t1, $t2\n " + o + " $zero, $t3, $t4\n " + o +
					 " $t5, $zero, $t6\n " + o + " $t1, $t1, $t1\n " + o + " $t7, $a0, $a1\n " + o + " $s0, $a2, $a3\n " + o +
					 " $s1, $v0, $v1\n pmfhi $s2\n pmflo $s3\n");
	}
	for (const char* op : {"pdivw", "pdivuw", "pdivbw"})
	{
		SCOPED_TRACE(op);
		const std::string o = op;
		Differential(std::string(LOAD_CORNERS) + " " + o + " $t1, $t2\n pmfhi $s0\n pmflo $s1\n " + o + " $a0, $a1\n " + o +
					 " $a2, $zero\n pmfhi $s2\n");
	}
	// The transfers, each PMFHL form, and an encoding of PMFHL with no form (rd is left alone).
	Differential(std::string(LOAD_CORNERS) + R"(
 pmthi $a0
 pmtlo $a1
 pmfhl.lw $t0
 pmfhl.uw $t1
 pmfhl.slw $t2
 pmfhl.lh $t3
 pmfhl.sh $t4
 pmfhl.lw $zero
 .word 0x70004170 # pmfhl with form 5 into $t0
 .word 0x700047f0 # form 31
 pmthl.lw $a2
 pmfhi $t5
 pmflo $t6
 pmthi $zero
 pmtlo $t7
 pmfhl.sh $t7
 .word 0x70e00071 # pmthl with form 1
 pmfhi $t8
 pmflo $t9
)");
}

TEST_F(RecompilerCop0Programs, CountKeepsStepWithTheCycleCounter)
{
	// Two reads in a row differ; a written Count counts on from the written value; the reads go on
	// across blocks; a read into r0 still brings Count and its last update up to date.
	Prepare(false);
	Load(AssembleAt(R"(
 mfc0 $t0, $9
 mfc0 $t1, $9
 li $t2, 1000
 mtc0 $t2, $9
 addiu $s0, $s0, 1
 addiu $s0, $s0, 1
 addiu $s0, $s0, 1
 mfc0 $t3, $9
 b 1f
 nop
1: mfc0 $zero, $9
 mfc0 $t4, $9
)" + HaltLoop(), PROGRAM_ADDRESS));
	cpuRegs.cycle = 5000;
	cpuRegs.lastCountUpdate = 5000;
	cpuRegs.CP0.Count = 77;
	eeActiveCpu = &eeRecompilerCpu;
	recResetEE();
	recExecuteEE();
	ASSERT_EQ(g_halt.stores, 1);
	const int64_t t0 = cpuRegs.GPR[8].SD[0], t1 = cpuRegs.GPR[9].SD[0], t3 = cpuRegs.GPR[11].SD[0], t4 = cpuRegs.GPR[12].SD[0];
	EXPECT_GT(t0, 77);
	EXPECT_GT(t1, t0);
	EXPECT_GT(t3, 1000);
	EXPECT_LT(t3, 1100);
	EXPECT_GT(t4, t3);
	EXPECT_GE(cpuRegs.lastCountUpdate, 5000u + static_cast<uint64_t>(t4 - 1000));
}

TEST_F(RecompilerCop0Programs, Cop0MovesAndPerformanceCounterControl)
{
	// Status reads back masked; Debug neither reads nor writes; the counter control is written
	// after the counters catch up, with the event modes the core warns about.
	Differential(R"(
 mfc0 $t0, $12
 mfc0 $t1, $15
 mfc0 $t2, $16
 li $s0, 0x1234
 mtc0 $s0, $14
 mfc0 $t3, $14
 mtc0 $s0, $24
 mfc0 $t4, $24
 mtc0 $s0, $11
 lui $s1, 0x7fff
 ori $s1, $s1, 0xffff
 mtc0 $s1, $12
 mfc0 $t5, $12
 mtc0 $s1, $16
 mfc0 $t6, $16
 li $s2, 0x2e8
 mtc0 $s2, $25
 mfc0 $t7, $25
 li $s3, 0x14 << 5
 .word 0x40935802 # mtc0 $s3, $25 with sub-code 2 (nothing)
 mfc0 $t8, $25
 .word 0x40125801 # mfc0 $s2, $25, 1: PCR0
 .word 0x40135803 # mfc0 $s3, $25, 3: PCR1
 mtc0 $zero, $25
 mfc0 $t9, $25
)");
}

TEST_F(RecompilerCop0Programs, BranchesOnTheDmacCondition)
{
	const struct
	{
		uint32_t pcr, stat;
	} patterns[] = {{0, 0}, {0, 0x3FF}, {0x3FF, 0x3FF}, {0x3FF, 0x3FE}, {0x005, 0x007}, {0x005, 0x001}, {0x200, 0x1FF}};
	for (const auto& p : patterns)
	{
		const uint32_t pcr = p.pcr, stat = p.stat;
		Differential(R"(
 bc0t 1f
 addiu $t0, $t0, 1
 ori $s7, $s7, 1
1: bc0f 1f
 addiu $t1, $t1, 1
 ori $s7, $s7, 2
1: bc0tl 1f
 addiu $t2, $t2, 1
 ori $s7, $s7, 4
1: bc0fl 1f
 addiu $t3, $t3, 1
 ori $s7, $s7, 8
1: nop
)",
			"PCR " + Hex(pcr) + " STAT " + Hex(stat), [pcr, stat] {
				psHu32(0x1000E020) = pcr;
				psHu32(HwReg::D_STAT) = stat;
			});
	}
}

namespace IR5900ProgramsTest
{
	uint32_t g_status;
	std::function<void()> StatusSetup(uint32_t status)
	{
		return [status] { cpuRegs.CP0.Status = status; };
	}
} // namespace IR5900ProgramsTest

TEST_F(RecompilerCop0Programs, DiInEveryModeAndEi)
{
	// Kernel, supervisor and user mode, with EXL, ERL or EDI, EIE set throughout.
	for (const uint32_t status : {0x10000u, 0x10008u, 0x10010u, 0x10012u, 0x10014u, 0x30010u, 0x10018u, 0x30008u})
	{
		Differential(" di\n mfc0 $t0, $12\n addiu $t1, $t1, 1\n", "Status " + Hex(status), StatusSetup(status));
		const uint32_t without_eie = status & ~0x10000u;
		Differential(" ei\n mfc0 $t0, $12\n addiu $t1, $t1, 1\n", "Status " + Hex(without_eie), StatusSetup(without_eie));
	}
}

TEST_F(RecompilerCop0Programs, EretReturnsToTheInterpretersPc)
{
	for (const uint32_t status : {0x2u, 0x4u, 0x6u})
	{
		Differential(R"(
 la $t0, 1f
 mtc0 $t0, $14
 la $t1, 2f
 mtc0 $t1, $30
 addiu $s0, $s0, 1
 eret
 addiu $s1, $s1, 1
1: addiu $s2, $s2, 1
 b 3f
 nop
2: addiu $s3, $s3, 1
3: mfc0 $t2, $12
)",
			"Status " + Hex(status), StatusSetup(status));
	}
}

TEST_F(RecompilerCop0Programs, TlbInstructionsLeaveTheInterpretersTlb)
{
	// Entry 5 maps 0x40000000 (even and odd 4 KB pages) to RAM at 0x100000; TLBR reads it back,
	// TLBP finds it and misses another address; TLBWR writes the entry at Random.
	const std::string program = R"(
 li $t0, 5
 mtc0 $t0, $0
 mtc0 $zero, $5
 lui $t1, 0x4000
 ori $t1, $t1, 0x12
 mtc0 $t1, $10
 li $t2, (0x100000 >> 6) | 0x1e
 mtc0 $t2, $2
 li $t3, (0x101000 >> 6) | 0x1f
 mtc0 $t3, $3
 tlbwi
 mtc0 $zero, $2
 mtc0 $zero, $3
 mtc0 $zero, $10
 tlbr
 mfc0 $s0, $2
 mfc0 $s1, $3
 mfc0 $s2, $10
 mfc0 $s3, $5
 mtc0 $t1, $10
 mtc0 $zero, $0
 tlbp
 mfc0 $s4, $0
 lui $t4, 0x5000
 mtc0 $t4, $10
 tlbp
 mfc0 $s5, $0
 li $t5, 9
 mtc0 $t5, $1
 tlbwr
)";
	const std::vector<uint32_t> words = AssembleAt(program + HaltLoop(), PROGRAM_ADDRESS);
	ASSERT_FALSE(words.empty());
	const MachineState expected = RunOn(&eeInterpreterCpu, words, 3, false, PROGRAM_ADDRESS);
	std::vector<R5900TlbEntry> tlb(eeTlb, eeTlb + R5900_TLB_ENTRIES);
	for (const bool fastmem : {false, true})
	{
		const MachineState actual = RunOn(&eeRecompilerCpu, words, 3, fastmem, PROGRAM_ADDRESS);
		ExpectSame(expected, actual, fastmem ? "fast memory" : "lookup path");
		EXPECT_EQ(0, std::memcmp(tlb.data(), eeTlb, sizeof(R5900TlbEntry) * R5900_TLB_ENTRIES));
	}
	EXPECT_EQ(expected.regs.GPR[20].UD[0], 5u) << "TLBP found entry 5";
	EXPECT_EQ(expected.regs.GPR[21].UD[0], 0xFFFFFFFF80000000ull) << "TLBP missed";
}

// A TLB write is seen by the accesses after it in the same straight code: loads and stores through
// a constant address in the page the write maps (the even page onto the data area, the odd one
// past it) read and write the memory the new entry names, for TLBWI and for TLBWR.
TEST_F(RecompilerCop0Programs, AccessesAfterATlbWriteInTheSameBlockUseTheNewEntry)
{
	for (const char* write : {" tlbwi\n", " li $t5, 9\n mtc0 $t5, $1\n tlbwr\n"})
	{
		SCOPED_TRACE(write);
		Differential(std::string(R"(
 li $t0, 5
 mtc0 $t0, $0
 mtc0 $zero, $5
 lui $t1, 0x4000
 ori $t1, $t1, 0x12
 mtc0 $t1, $10
 li $t2, (0x20000 >> 6) | 0x1e
 mtc0 $t2, $2
 li $t3, (0x21000 >> 6) | 0x1f
 mtc0 $t3, $3
)") + write + R"(
 lui $t4, 0x4000
 lw $s0, 0x10($t4)
 sw $s1, 0x20($t4)
 sq $s2, 0x40($t4)
 ld $s2, 0x1008($t4)
 sd $s3, 0x1010($t4)
 ld $s4, 0x1010($t4)
 lw $s5, 0x20($t4)
 lq $s6, 0x40($t4)
)");
	}
}

// --- The FPU -------------------------------------------------------------------------------------

namespace IR5900ProgramsTest
{
	// The FPU's settings for a run: the clamp options, full mode, the multiply fix and the two host
	// control words.
	struct FpuSettings
	{
		bool overflow = true;
		bool extra = false;
		bool full = false;
		bool mul_hack = false;
		uint32_t fpcr = 0xFFC0;
		uint32_t div_fpcr = 0xFFC0;

		std::string Describe() const
		{
			char text[128];
			std::snprintf(text, sizeof(text), "overflow %d extra %d full %d mul fix %d FPU word %04x division word %04x",
				overflow, extra, full, mul_hack, fpcr, div_fpcr);
			return text;
		}
	};

	constexpr uint32_t ROUND_NEAREST = 0x0000, ROUND_DOWN = 0x2000, ROUND_UP = 0x4000, ROUND_CHOP = 0x6000;
	// Every exception masked, denormal operands read as zero and denormal results flushed.
	constexpr uint32_t FpuWord(uint32_t rounding) { return 0x9FC0 | rounding; }

	// Bit patterns that reach every path of the arithmetic: exponent 255, denormals, signed zeros,
	// the clamp bounds and their neighbours, tiny and huge normals, ordinary values.
	uint32_t FpuPattern(std::mt19937& rng)
	{
		const uint32_t sign = (rng() & 1) ? 0x80000000u : 0;
		const uint32_t mantissa = static_cast<uint32_t>(rng()) & 0x7FFFFF;
		static const uint32_t bounds[] = {0x7F7FFFFF, 0x7F7FFFFE, 0x7F800000, 0x7F800001, 0x7FC00000, 0x7FFFFFFF,
			0x7F000000, 0x00800000, 0x00800001, 0x3F800000, 0x3E800000, 0x40490FDB, 0x4F000000, 0x4EFFFFFF};
		switch (rng() % 10)
		{
			case 0: return sign | 0x7F800000 | mantissa;
			case 1: return sign | mantissa;
			case 2: return sign;
			case 3: return sign | bounds[rng() % std::size(bounds)];
			case 4: return sign | ((static_cast<uint32_t>(rng() % 4) + 1) << 23) | mantissa;
			case 5: return sign | ((static_cast<uint32_t>(rng() % 4) + 251) << 23) | mantissa;
			default: return sign | ((static_cast<uint32_t>(rng() % 40) + 107) << 23) | mantissa;
		}
	}

	class RecompilerFPUPrograms : public RecompilerPrograms
	{
	protected:
		void SetUp() override
		{
			RecompilerPrograms::SetUp();
			m_saved_csr = _mm_getcsr();
			s_settings = {};
			s_fcr31 = 0x01000001;
			s_acc = 0;
			s_acc_flag = 0;
			s_fprs.assign(32, 0);
		}

		void TearDown() override
		{
			_mm_setcsr(m_saved_csr);
			RecompilerPrograms::TearDown();
		}

		// Applied after the random state on both providers: the settings (the memory map's rebuild
		// resets the configuration), the FPU registers and the host control word the VM would load.
		static void ApplyFpuState()
		{
			EmuConfig.Cpu.Recompiler.fpuOverflow = s_settings.overflow;
			EmuConfig.Cpu.Recompiler.fpuExtraOverflow = s_settings.extra;
			EmuConfig.Cpu.Recompiler.fpuFullMode = s_settings.full;
			EmuConfig.Gamefixes.FpuMulHack = s_settings.mul_hack;
			EmuConfig.Cpu.FPUFPCR.bitmask = s_settings.fpcr;
			EmuConfig.Cpu.FPUDivFPCR.bitmask = s_settings.div_fpcr;
			if (s_patterns_per_run)
			{
				// New patterns for each of the harness's random states (the same on both providers);
				// with split signs f0-f7 are positive and f8-f15 negative.
				std::mt19937 rng(s_pattern_seed ^ cpuRegs.GPR[1].UL[0]);
				for (int i = 0; i < 32; i++)
				{
					uint32_t x = FpuPattern(rng);
					if (s_split_signs && i < 16)
						x = i < 8 ? (x & 0x7FFFFFFF) : (x | 0x80000000u);
					s_fprs[i] = x;
				}
			}
			std::copy(s_fprs.begin(), s_fprs.end(), eeFpuRegs.FPR);
			eeFpuRegs.FCR[31] = s_fcr31;
			eeFpuRegs.ACC = s_acc;
			eeFpuRegs.accFlag = s_acc_flag;
			_mm_setcsr(s_settings.fpcr);
		}

		// A run on the recompiler on the map and the recompiler in place (Prepare builds the map
		// once for all the runs of a test and the recompiler is reset once per SIMD level: the
		// programs only compute in the FPU and write the data area, and the settings they run
		// under are read as their blocks are compiled).
		static MachineState RunOnRecompiler(const std::vector<uint32_t>& words, uint32_t seed)
		{
			BatchProgram program;
			program.words = words;
			if (s_setup)
				program.setup = s_setup;
			return RunBatched(program, seed, true, PagesOf({program}));
		}

		static void Use(const FpuSettings& settings, uint32_t seed)
		{
			s_settings = settings;
			s_patterns_per_run = false;
			std::mt19937 rng(seed);
			for (uint32_t& f : s_fprs)
				f = FpuPattern(rng);
			s_setup = ApplyFpuState;
		}

		static inline FpuSettings s_settings;
		static inline std::vector<uint32_t> s_fprs;
		static inline uint32_t s_fcr31 = 0, s_acc = 0, s_acc_flag = 0;
		static inline bool s_patterns_per_run = false, s_split_signs = false;
		static inline uint32_t s_pattern_seed = 0;
		uint32_t m_saved_csr = 0;
	};

	std::string F(int n) { return "$f" + std::to_string(n); }

	// SQRT.S (whose operand is ft), CVT.W.S and CVT.S.W, which the assembler does not take for this
	// processor, as words.
	std::string FpuWordOp(uint32_t fmt, int fd, int fs, int ft, uint32_t funct)
	{
		const uint32_t w = 0x44000000u | (fmt << 21) | (static_cast<uint32_t>(ft) << 16) | (static_cast<uint32_t>(fs) << 11) |
						   (static_cast<uint32_t>(fd) << 6) | funct;
		return " .word " + std::to_string(w) + "\n";
	}
	std::string Sqrt(int fd, int ft) { return FpuWordOp(16, fd, 0, ft, 0x04); }
	std::string CvtWS(int fd, int fs) { return FpuWordOp(16, fd, fs, 0, 0x24); }
	std::string CvtSW(int fd, int fs) { return FpuWordOp(20, fd, fs, 0, 0x20); }

	// --- A model of the translations: the interpreter's results where both agree, the recompiler's
	// rules (clamps, the adder's alignment, the fixed results) elsewhere; full mode in doubles. ---

	struct FpuModelState
	{
		uint32_t fpr[32];
		uint32_t acc, acc_flag, fcr31;
	};

	class ScopedControlWord
	{
	public:
		explicit ScopedControlWord(uint32_t word) : m_saved(_mm_getcsr()) { _mm_setcsr(word); }
		~ScopedControlWord() { _mm_setcsr(m_saved); }

	private:
		uint32_t m_saved;
	};

	constexpr uint32_t C_BIT = 0x00800000, I_BITS = 0x00020040, D_BITS = 0x00010020, O_BITS = 0x00008010,
					   U_BITS = 0x00004008, I_D = 0x00030000, O_U = 0x0000C000;

	__m128 SV(uint32_t x) { return _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(x))); }
	uint32_t SB(__m128 v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(v))); }
	__m128d DV(uint64_t x) { return _mm_castsi128_pd(_mm_cvtsi64_si128(static_cast<long long>(x))); }
	uint64_t DB(__m128d v) { return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castpd_si128(v))); }
	uint32_t Exp(uint32_t x) { return (x >> 23) & 0xFF; }

	uint32_t SignClamp(uint32_t x)
	{
		const int32_t s = std::min(static_cast<int32_t>(x), 0x7F7FFFFF);
		return std::min(static_cast<uint32_t>(s), 0xFF7FFFFFu);
	}
	uint32_t ResultClamp(uint32_t x) { return SB(_mm_max_ss(_mm_min_ss(SV(x), SV(0x7F7FFFFF)), SV(0xFF7FFFFF))); }

	// The unit's operand alignment for an addition.
	void AlignOperands(uint32_t& a, uint32_t& b)
	{
		const int diff = static_cast<int>(Exp(a)) - static_cast<int>(Exp(b));
		if (diff >= 25)
			b &= 0x80000000u;
		else if (diff > 0)
			b &= 0xFFFFFFFFu << (diff - 1);
		else if (diff <= -25)
			a &= 0x80000000u;
		else if (diff < 0)
			a &= 0xFFFFFFFFu << (-diff - 1);
	}

	// The integer key under which the unit's order is the signed order.
	int32_t OrderKey(uint32_t x) { return static_cast<int32_t>((x & 0x80000000u) ? x ^ 0x7FFFFFFFu : x); }

	struct FpuOp
	{
		std::string name; // mnemonic; "li" loads a pattern through a GPR
		int fd, fs, ft;
		uint32_t value; // for "li"
	};

	class FpuModel
	{
	public:
		explicit FpuModel(const FpuSettings& s) : m_s(s) {}

		// Runs one instruction; returns the word that the program stores for it (the destination,
		// or 0 for the accumulator and compare forms).
		uint32_t Run(FpuModelState& st, const FpuOp& op)
		{
			uint32_t* const d = &st.fpr[op.fd];
			const uint32_t a = st.fpr[op.fs], b = st.fpr[op.ft];
			const std::string& n = op.name;
			if (n == "li")
				return *d = op.value;
			if (n == "mov.s")
				return *d = a;
			if (n == "cvt.s.w")
			{
				ScopedControlWord cw(m_s.fpcr);
				return *d = SB(_mm_cvtsi32_ss(_mm_setzero_ps(), static_cast<int32_t>(a)));
			}
			if (n == "cvt.w.s")
			{
				ScopedControlWord cw(m_s.fpcr);
				const int32_t t = _mm_cvttss_si32(SV(a));
				return *d = static_cast<int32_t>(a) >= 0x4F000000 ? 0x7FFFFFFFu : static_cast<uint32_t>(t);
			}
			if (n == "c.f.s")
			{
				st.fcr31 &= ~C_BIT;
				return 0;
			}
			const bool acc_form = n.size() > 2 && n[n.size() - 3] == 'a';
			uint32_t r = m_s.full ? Full(st, n, a, b) : Standard(st, n, a, b);
			if (n.rfind("c.", 0) == 0)
				return 0;
			if (acc_form)
			{
				st.acc = r;
				return 0;
			}
			return *d = r;
		}

	private:
		uint32_t Nearest() const { return m_s.fpcr & ~0x6000u; }
		bool Both() const { return m_s.overflow && m_s.extra; }

		uint32_t AddSub(uint32_t a, uint32_t b, bool subtract) const
		{
			AlignOperands(a, b);
			return SB(subtract ? _mm_sub_ss(SV(a), SV(b)) : _mm_add_ss(SV(a), SV(b)));
		}

		uint32_t Standard(FpuModelState& st, const std::string& n, uint32_t a, uint32_t b)
		{
			ScopedControlWord cw(m_s.fpcr);
			const bool ov = m_s.overflow, both = Both();
			if (n == "add.s" || n == "sub.s" || n == "adda.s" || n == "suba.s")
			{
				if (both)
					a = SignClamp(a), b = SignClamp(b);
				const uint32_t r = AddSub(a, b, n[0] == 's');
				return ov ? ResultClamp(r) : r;
			}
			if (n == "mul.s" || n == "mula.s")
			{
				if (both)
					a = SignClamp(a), b = SignClamp(b);
				const uint32_t r = (m_s.mul_hack && a == 0x3E800000 && b == 0x40490FDB) ? 0x3F490FDA : SB(_mm_mul_ss(SV(a), SV(b)));
				return ov ? ResultClamp(r) : r;
			}
			if (n == "madd.s" || n == "msub.s" || n == "madda.s" || n == "msuba.s")
			{
				if (both)
					a = SignClamp(a), b = SignClamp(b);
				uint32_t p = SB(_mm_mul_ss(SV(a), SV(b)));
				uint32_t acc = st.acc;
				if (both)
					acc = ResultClamp(acc), p = ResultClamp(p);
				const uint32_t r = AddSub(acc, p, n[1] == 's');
				return ov ? ResultClamp(r) : r;
			}
			if (n == "div.s")
			{
				ScopedControlWord dw(m_s.div_fpcr);
				if (Exp(b) == 0)
				{
					st.fcr31 |= Exp(a) == 0 ? I_BITS : D_BITS;
					return ((a ^ b) & 0x80000000u) | 0x7F7FFFFF;
				}
				if (both)
					a = SignClamp(a), b = SignClamp(b);
				const uint32_t r = SB(_mm_div_ss(SV(a), SV(b)));
				return ov ? ResultClamp(r) : r;
			}
			if (n == "sqrt.s")
			{
				ScopedControlWord nw(Nearest());
				st.fcr31 &= ~I_D;
				if (Exp(b) == 0)
					return b & 0x80000000u;
				if (b & 0x80000000u)
					st.fcr31 |= I_BITS, b &= 0x7FFFFFFF;
				if (ov)
					b = SB(_mm_min_ss(SV(b), SV(0x7F7FFFFF)));
				const uint32_t r = SB(_mm_sqrt_ss(SV(b)));
				return both ? ResultClamp(r) : r;
			}
			if (n == "rsqrt.s")
			{
				st.fcr31 &= ~I_D;
				if (Exp(b) == 0)
				{
					st.fcr31 |= D_BITS;
					return (b & 0x80000000u) | 0x7F7FFFFF;
				}
				if (b & 0x80000000u)
					st.fcr31 |= I_BITS;
				b &= 0x7FFFFFFF;
				if (m_s.extra)
				{
					b = SB(_mm_min_ss(SV(b), SV(0x7F7FFFFF)));
					if (ov)
						a = SignClamp(a);
				}
				const uint32_t r = SB(_mm_div_ss(SV(a), _mm_sqrt_ss(SV(b))));
				return ov ? ResultClamp(r) : r;
			}
			if (n == "abs.s")
			{
				st.fcr31 &= ~O_U;
				const uint32_t r = a & 0x7FFFFFFF;
				return ov ? SB(_mm_min_ss(SV(r), SV(0x7F7FFFFF))) : r;
			}
			if (n == "neg.s")
			{
				st.fcr31 &= ~O_U;
				return ov ? SignClamp(a ^ 0x80000000u) : a ^ 0x80000000u;
			}
			if (n == "max.s" || n == "min.s")
			{
				st.fcr31 &= ~O_U;
				if (ov)
					a = SignClamp(a), b = SignClamp(b);
				const bool a_first = OrderKey(a) >= OrderKey(b);
				return (n == "max.s") == a_first ? a : b;
			}
			// The compares: both operands clamped, the host's compare (denormals read as zero).
			a = SignClamp(a), b = SignClamp(b);
			bool c;
			if (n == "c.eq.s")
				c = _mm_ucomieq_ss(SV(a), SV(b));
			else if (n == "c.lt.s")
				c = _mm_ucomilt_ss(SV(a), SV(b));
			else
				c = _mm_ucomile_ss(SV(a), SV(b));
			st.fcr31 = c ? (st.fcr31 | C_BIT) : (st.fcr31 & ~C_BIT);
			return 0;
		}

		// --- Full mode ---

		static uint64_t Widen(uint32_t x)
		{
			if (Exp(x) == 255)
				return DB(_mm_cvtss_sd(_mm_setzero_pd(), SV(x - 0x00800000))) + (1ull << 52);
			return DB(_mm_cvtss_sd(_mm_setzero_pd(), SV(x)));
		}

		static uint32_t Narrow(uint64_t d) { return SB(_mm_cvtsd_ss(_mm_setzero_ps(), DV(d))); }

		uint32_t Saturate(FpuModelState& st, uint32_t x, bool flags, bool acc)
		{
			if (flags)
			{
				st.fcr31 |= O_BITS;
				if (acc)
					st.acc_flag |= 1;
			}
			return x | 0x7FFFFFFF;
		}

		uint32_t ToPS2(FpuModelState& st, uint64_t d, bool flags, bool acc, bool addsub)
		{
			if (flags)
			{
				st.fcr31 &= ~O_U;
				if (acc)
					st.acc_flag &= ~1u;
			}
			const uint64_t mag = d & 0x7FFFFFFFFFFFFFFFull;
			if (mag >= 0x47F0000000000000ull)
			{
				if (mag >= 0x4800000000000000ull)
					return Saturate(st, Narrow(d), flags, acc);
				const uint32_t r = Narrow(d - (1ull << 52));
				if ((r & 0x7FFFFFFF) == 0x7F800000)
					return Saturate(st, r, flags, acc);
				return r + 0x00800000;
			}
			if (mag < 0x3810000000000000ull)
			{
				if (flags && mag != 0)
				{
					st.fcr31 |= U_BITS;
					if (addsub)
						return static_cast<uint32_t>((d >> 63) << 31) | static_cast<uint32_t>((d << 12) >> 41);
				}
				return Narrow(d) & 0x80000000u;
			}
			return Narrow(d);
		}

		static uint64_t DOp(char op, uint64_t a, uint64_t b)
		{
			switch (op)
			{
				case '+': return DB(_mm_add_sd(DV(a), DV(b)));
				case '-': return DB(_mm_sub_sd(DV(a), DV(b)));
				case '*': return DB(_mm_mul_sd(DV(a), DV(b)));
				default: return DB(_mm_div_sd(DV(a), DV(b)));
			}
		}

		// Zero as the host compares it (a denormal reads as zero).
		static bool IsZero(uint32_t x) { return (_mm_movemask_ps(_mm_cmpeq_ss(SV(x), _mm_setzero_ps())) & 1) != 0; }

		uint32_t MulFull(FpuModelState& st, uint32_t a, uint32_t b, bool acc)
		{
			if (m_s.mul_hack && a == 0x3E800000 && b == 0x40490FDB)
				return 0x3F490FDA;
			return ToPS2(st, DOp('*', Widen(a), Widen(b)), true, acc, false);
		}

		uint32_t Full(FpuModelState& st, const std::string& n, uint32_t a, uint32_t b)
		{
			ScopedControlWord cw(m_s.fpcr);
			const bool acc_form = n.size() > 2 && n[n.size() - 3] == 'a';
			if (n == "add.s" || n == "sub.s" || n == "adda.s" || n == "suba.s")
			{
				AlignOperands(a, b);
				return ToPS2(st, DOp(n[0] == 's' ? '-' : '+', Widen(a), Widen(b)), true, acc_form, true);
			}
			if (n == "mul.s" || n == "mula.s")
				return MulFull(st, a, b, acc_form);
			if (n == "madd.s" || n == "msub.s" || n == "madda.s" || n == "msuba.s")
			{
				const bool subtract = n[1] == 's';
				uint32_t p = MulFull(st, a, b, false);
				uint32_t q = st.acc;
				AlignOperands(q, p);
				if (st.fcr31 & 0x8000)
					q = subtract ? p ^ 0x80000000u : p;
				else if (!(st.acc_flag & 1))
					return ToPS2(st, DOp(subtract ? '-' : '+', Widen(q), Widen(p)), true, acc_form, true);
				st.fcr31 &= ~O_U;
				return Saturate(st, q, true, acc_form);
			}
			if (n == "div.s")
			{
				ScopedControlWord dw(m_s.div_fpcr);
				st.fcr31 &= ~I_D;
				if (IsZero(b))
				{
					st.fcr31 |= IsZero(a) ? I_BITS : D_BITS;
					return (a ^ b) | 0x7FFFFFFF;
				}
				return ToPS2(st, DOp('/', Widen(a), Widen(b)), false, false, false);
			}
			if (n == "sqrt.s" || n == "rsqrt.s")
			{
				ScopedControlWord nw(Nearest());
				st.fcr31 &= ~I_D;
				if (b & 0x80000000u)
					st.fcr31 |= I_BITS, b &= 0x7FFFFFFF;
				if (n == "sqrt.s")
					return ToPS2(st, DB(_mm_sqrt_sd(_mm_setzero_pd(), DV(Widen(b)))), false, false, false);
				if (IsZero(b))
				{
					st.fcr31 |= IsZero(a) ? I_BITS : D_BITS;
					return a | 0x7FFFFFFF;
				}
				const uint64_t root = DB(_mm_sqrt_sd(_mm_setzero_pd(), DV(Widen(b))));
				return ToPS2(st, DOp('/', Widen(a), root), false, false, false);
			}
			if (n == "abs.s" || n == "neg.s")
			{
				st.fcr31 &= ~O_U;
				return n == "abs.s" ? a & 0x7FFFFFFF : a ^ 0x80000000u;
			}
			if (n == "max.s" || n == "min.s")
			{
				st.fcr31 &= ~O_U;
				const bool a_first = OrderKey(a) >= OrderKey(b);
				return (n == "max.s") == a_first ? a : b;
			}
			const double x = std::bit_cast<double>(Widen(a)), y = std::bit_cast<double>(Widen(b));
			const bool c = n == "c.eq.s" ? x == y : n == "c.lt.s" ? x < y : x <= y;
			st.fcr31 = c ? (st.fcr31 | C_BIT) : (st.fcr31 & ~C_BIT);
			return 0;
		}

		FpuSettings m_s;
	};

	const char* const FPU_ARITHMETIC[] = {"add.s", "sub.s", "mul.s", "div.s", "sqrt.s", "rsqrt.s", "abs.s", "neg.s",
		"max.s", "min.s", "adda.s", "suba.s", "mula.s", "madd.s", "msub.s", "madda.s", "msuba.s", "c.eq.s", "c.lt.s",
		"c.le.s", "mov.s", "cvt.s.w", "cvt.w.s", "c.f.s", "li"};

	std::vector<FpuOp> RandomFpuOps(uint32_t seed, size_t count)
	{
		std::mt19937 rng(seed);
		std::vector<FpuOp> ops;
		for (size_t i = 0; i < count; i++)
		{
			FpuOp op{FPU_ARITHMETIC[rng() % std::size(FPU_ARITHMETIC)], static_cast<int>(rng() % 32),
				static_cast<int>(rng() % 32), static_cast<int>(rng() % 32), 0};
			if (op.name == "li")
				op.value = FpuPattern(rng);
			ops.push_back(op);
		}
		return ops;
	}

	// The program: each instruction, then its result and FCR31 stored to the data area.
	std::string FpuProgram(const std::vector<FpuOp>& ops, size_t first_slot = 0)
	{
		std::string s = " lui $gp, 0x8002\n";
		for (size_t i = 0; i < ops.size(); i++)
		{
			const FpuOp& op = ops[i];
			const std::string& n = op.name;
			const bool acc_form = n.size() > 2 && n[n.size() - 3] == 'a';
			const bool stores = !(acc_form || n.rfind("c.", 0) == 0);
			if (n == "li")
				s += " li $t1, " + std::to_string(op.value) + "\n mtc1 $t1, " + F(op.fd) + "\n";
			else if (n == "c.f.s")
				s += " c.f.s " + F(op.fs) + ", " + F(op.ft) + "\n";
			else if (n.rfind("c.", 0) == 0 || n == "adda.s" || n == "suba.s" || n == "mula.s" || n == "madda.s" ||
					 n == "msuba.s")
				s += " " + n + " " + F(op.fs) + ", " + F(op.ft) + "\n";
			else if (n == "sqrt.s")
				s += Sqrt(op.fd, op.ft);
			else if (n == "cvt.s.w")
				s += CvtSW(op.fd, op.fs);
			else if (n == "cvt.w.s")
				s += CvtWS(op.fd, op.fs);
			else if (n == "abs.s" || n == "neg.s" || n == "mov.s")
				s += " " + n + " " + F(op.fd) + ", " + F(op.fs) + "\n";
			else
				s += " " + n + " " + F(op.fd) + ", " + F(op.fs) + ", " + F(op.ft) + "\n";
			const size_t slot = first_slot + i;
			const std::string off = std::to_string(8 * slot);
			s += stores ? " swc1 " + F(op.fd) + ", " + off + "($gp)\n" : " sw $zero, " + off + "($gp)\n";
			s += " cfc1 $t1, $31\n sw $t1, " + std::to_string(8 * slot + 4) + "($gp)\n";
		}
		return s;
	}

	std::string DescribeOp(const FpuOp& op)
	{
		return op.name + " fd " + std::to_string(op.fd) + " fs " + std::to_string(op.fs) + " ft " + std::to_string(op.ft);
	}
} // namespace IR5900ProgramsTest

// Random instruction sequences on the recompiler against the model, under every clamp setting, each
// rounding mode, the multiply fix and both variants: every result, every FCR31 after it, and at
// the end all registers, ACC and ACCflag.
TEST_F(RecompilerFPUPrograms, RandomSequencesFollowTheModelUnderEverySetting)
{
	std::vector<FpuSettings> settings;
	for (const uint32_t rounding : {ROUND_NEAREST, ROUND_DOWN, ROUND_UP, ROUND_CHOP})
	{
		for (const int clamps : {0, 1, 3, 2})
		{
			FpuSettings s;
			s.overflow = clamps & 1;
			s.extra = clamps & 2;
			s.fpcr = FpuWord(rounding);
			s.div_fpcr = FpuWord(ROUND_NEAREST);
			settings.push_back(s);
		}
		FpuSettings full;
		full.full = true;
		full.fpcr = FpuWord(rounding);
		full.div_fpcr = FpuWord(ROUND_NEAREST);
		settings.push_back(full);
	}
	for (const bool full : {false, true})
	{
		FpuSettings s;
		s.full = full;
		s.mul_hack = true;
		s.extra = true;
		settings.push_back(s);
	}
	// A division word other than the one the roots round under: no switch serves both.
	for (const bool full : {false, true})
	{
		FpuSettings s;
		s.full = full;
		s.fpcr = FpuWord(ROUND_CHOP);
		s.div_fpcr = FpuWord(ROUND_UP);
		settings.push_back(s);
	}
	// Denormals kept and not flushed, in both variants.
	for (const bool full : {false, true})
	{
		FpuSettings s;
		s.full = full;
		s.fpcr = s.div_fpcr = 0x1F80;
		settings.push_back(s);
	}

	// Each setting at the SIMD level its seed picks; the settings of one level run together.
	Prepare(false);
	for (const int level : {0, 1, 2})
	{
		HostAVXLevel = level;
		x86Emitter::SetUseVEX(level > 0);
		recResetEE();
		uint32_t seed = 100;
		for (const FpuSettings& s : settings)
		{
			seed++;
			if (static_cast<int>(seed % 3) != level)
				continue;
			SCOPED_TRACE(s.Describe());
			const std::vector<FpuOp> ops = RandomFpuOps(seed, 400);
			std::vector<FpuOp> all = ops;
			if (s.mul_hack)
			{
				// The fix's operands in both orders, and a MADD that never uses it.
				all.insert(all.begin(), {{"li", 1, 0, 0, 0x3E800000}, {"li", 2, 0, 0, 0x40490FDB}, {"mul.s", 3, 1, 2, 0},
											{"mul.s", 4, 2, 1, 0}, {"madd.s", 5, 1, 2, 0}, {"mula.s", 0, 1, 2, 0}});
			}
			const std::vector<uint32_t> words = AssembleAt(FpuProgram(all) + HaltLoop(), PROGRAM_ADDRESS);
			ASSERT_FALSE(words.empty());
			Use(s, seed);
			s_fcr31 = 0x01000001 | (seed & 1 ? 0x0003C078 : 0);
			std::mt19937 acc_rng(seed);
			s_acc = FpuPattern(acc_rng);
			s_acc_flag = seed & 1;

			FpuModelState st{};
			std::copy(s_fprs.begin(), s_fprs.end(), st.fpr);
			st.fcr31 = s_fcr31;
			st.acc = s_acc;
			st.acc_flag = s_acc_flag;
			FpuModel model(s);
			std::vector<uint32_t> expected;
			for (const FpuOp& op : all)
			{
				expected.push_back(model.Run(st, op));
				expected.push_back(st.fcr31);
			}

			const MachineState actual = RunOnRecompiler(words, seed);
			_mm_setcsr(m_saved_csr);
			ASSERT_EQ(actual.halts, 1);
			for (size_t i = 0; i < all.size(); i++)
			{
				uint32_t result, fcr;
				std::memcpy(&result, actual.data.data() + 8 * i, 4);
				std::memcpy(&fcr, actual.data.data() + 8 * i + 4, 4);
				if (result != expected[2 * i] || fcr != expected[2 * i + 1])
				{
					ADD_FAILURE() << "instruction " << i << " (" << DescribeOp(all[i]) << "): result " << std::hex << result
								  << " FCR31 " << fcr << ", the model gives " << expected[2 * i] << " and " << expected[2 * i + 1];
					break;
				}
			}
			EXPECT_EQ(0, std::memcmp(actual.fpu.FPR, st.fpr, sizeof(st.fpr))) << "FPU registers";
			EXPECT_EQ(actual.fpu.ACC, st.acc);
			EXPECT_EQ(actual.fpu.accFlag, st.acc_flag);
			EXPECT_EQ(actual.fpu.FCR[31], st.fcr31);
		}
	}
}

// Where the interpreter and the standard bodies define the same result, programs of every FPU
// instruction give the interpreter's registers, memory and FCR31 (flags, sticky bits, the C bit as
// the branches see it), with fast memory on and off and at each SIMD level. Each program runs under
// the setting its instructions agree under.
TEST_F(RecompilerFPUPrograms, InstructionsMatchTheInterpreterWhereBothDefineTheResult)
{
	// Additions of like signs and subtractions of unlike ones (the alignment then changes nothing
	// when rounding toward zero), products, quotients and the accumulator forms, with both clamps
	// on: operands of every kind, results that reach the bounds.
	std::string arithmetic = " lui $gp, 0x8002\n";
	for (int k = 0; k < 8; k++)
	{
		const auto p = [&](int i) { return F((k + i) % 8); };
		const auto n = [&](int i) { return F(8 + (k + i) % 8); };
		arithmetic += " add.s $f16, " + p(0) + ", " + p(3) + "\n add.s $f17, " + n(0) + ", " + n(5) + "\n sub.s $f18, " +
					  p(0) + ", " + n(1) + "\n sub.s $f19, " + n(0) + ", " + p(2) + "\n mul.s $f20, " + p(0) + ", " + n(4) +
					  "\n mul.s $f21, " + n(0) + ", " + n(0) + "\n div.s $f22, " + p(1) + ", " + n(2) + "\n" + (k & 1 ? " adda.s " : " suba.s ") +
					  p(1) + ", " + (k & 1 ? p(2) : n(2)) + "\n madd.s $f23, " + p(2) + ", " + p(6) + "\n msub.s $f24, " + p(3) +
					  ", " + n(1) + "\n madda.s " + p(4) + ", " + p(5) + "\n msuba.s " + n(3) + ", " + p(7) + "\n madd.s $f25, " +
					  n(4) + ", " + n(5) + "\n";
		for (int r = 16; r <= 25; r++)
			arithmetic += " swc1 $f" + std::to_string(r) + ", " + std::to_string(48 * k + 4 * (r - 16)) + "($gp)\n";
		arithmetic += " cfc1 $t1, $31\n sw $t1, " + std::to_string(48 * k + 40) + "($gp)\n";
	}
	arithmetic += " mula.s $f3, $f12\n";

	// Roots and quotients rounding to nearest (the recompiler's root always does; the division
	// word is the same): negatives, zeros, denormals and exponent 255 included.
	std::string roots = " lui $gp, 0x8002\n";
	for (int k = 0; k < 16; k++)
	{
		const std::string a = F(k), b = F((k + 5) % 16);
		roots += Sqrt(16, k) + " cfc1 $t1, $31\n rsqrt.s $f17, " + b + ", " + a + "\n cfc1 $t2, $31\n div.s $f18, " + a +
				 ", " + b + "\n cfc1 $t3, $31\n";
		const std::string off = std::to_string(24 * k);
		roots += " swc1 $f16, " + off + "($gp)\n swc1 $f17, " + std::to_string(24 * k + 4) + "($gp)\n swc1 $f18, " +
				 std::to_string(24 * k + 8) + "($gp)\n sw $t1, " + std::to_string(24 * k + 12) + "($gp)\n sw $t2, " +
				 std::to_string(24 * k + 16) + "($gp)\n sw $t3, " + std::to_string(24 * k + 20) + "($gp)\n";
	}

	// Without the clamps: MAX, MIN, ABS and NEG on raw patterns; the compares (which clamp under
	// every setting) read through the four branches; conversions, moves and the control registers.
	std::string others = " lui $gp, 0x8002\n li $s0, 0\n";
	for (int k = 0; k < 16; k++)
	{
		const std::string a = F(k), b = F((k + 3) % 16), c = F((k + 7) % 16);
		others += " max.s $f16, " + a + ", " + b + "\n min.s $f17, " + a + ", " + c + "\n abs.s $f18, " + b + "\n neg.s $f19, " +
				  c + "\n" + CvtWS(20, k) + CvtSW(21, (k + 3) % 16) + " mov.s $f22, " + c + "\n mfc1 $t" +
				  std::to_string(k % 8) + ", " + a + "\n mtc1 $s" + std::to_string(1 + k % 7) + ", $f23\n";
		const char* const compares[] = {"c.eq.s", "c.lt.s", "c.le.s"};
		const char* const branches[] = {"bc1t", "bc1f", "bc1tl", "bc1fl"};
		others += std::string(" ") + compares[k % 3] + " " + a + ", " + b + "\n " + branches[k % 4] + " 1f\n addiu $s0, $s0, " +
				  std::to_string(1 << (k % 8)) + "\n addiu $s0, $s0, 0x100\n1: dsll $s0, $s0, 1\n";
		for (int r = 16; r <= 23; r++)
			others += " swc1 $f" + std::to_string(r) + ", " + std::to_string(32 * k + 4 * (r - 16)) + "($gp)\n";
	}
	others += R"(
 cfc1 $a0, $0
 cfc1 $a1, $1
 cfc1 $a2, $16
 cfc1 $a3, $31
 c.f.s $f0, $f1
 bc1f 2f
 ctc1 $t0, $31
 li $v0, 0xffffffff
2: ctc1 $v0, $1
 ctc1 $v0, $31
 cfc1 $v1, $31
 cfc1 $t9, $30
 cfc1 $t8, $0
 cfc1 $zero, $31
 mtc1 $zero, $f30
 dli $t7, 0x12345678
 mtc1 $t7, $f29
 ctc1 $zero, $31
 bc1tl 3f
 addiu $s0, $s0, 7
3: nop
)";

	// The four programs run as one batch, each with its settings and patterns.
	std::vector<BatchProgram> programs;
	const auto run = [&](const FpuSettings& settings, uint32_t seed, bool split_signs, const std::string& what,
						 const std::string& program) {
		BatchProgram batched = Batched(program, what + ", " + settings.Describe());
		batched.setup = [settings, seed, split_signs] {
			s_settings = settings;
			s_patterns_per_run = true;
			s_split_signs = split_signs;
			s_pattern_seed = seed;
			ApplyFpuState();
		};
		programs.push_back(std::move(batched));
	};
	FpuSettings both;
	both.extra = true;
	run(both, 1, true, "arithmetic", arithmetic);
	FpuSettings nearest = both;
	nearest.fpcr = nearest.div_fpcr = FpuWord(ROUND_NEAREST);
	run(nearest, 2, false, "roots and quotients", roots);
	FpuSettings none;
	none.overflow = false;
	run(none, 3, false, "moves, conversions, compares", others);
	// The moves, branches and conversions translate the same in full mode.
	FpuSettings full;
	full.full = true;
	std::string full_others = others;
	for (const char* compare : {"c.eq.s", "c.lt.s", "c.le.s"})
	{
		for (size_t at = full_others.find(compare); at != std::string::npos; at = full_others.find(compare))
			full_others.replace(at, 6, "c.f.s ");
	}
	run(full, 4, false, "full mode", full_others);
	DifferentialBatch(programs);
}

// Moves between the register files while the cache holds GPRs in XMM and x86 registers and many
// FPRs at once: MFC1 into a GPR that 128-bit code reads afterwards (its upper half kept), MTC1 from
// a GPR's XMM register at its last use and before later uses, constants, and enough live registers
// to force evictions; random sequences mixed with integer and MMI code.
TEST_F(RecompilerFPUPrograms, MovesKeepEveryCachedCopyConsistent)
{
	FpuSettings none;
	none.overflow = false;
	for (const uint32_t seed : {31u})
	{
		std::mt19937 rng(seed);
		const char* const gprs[] = {"$t0", "$t1", "$t2", "$t3", "$t4", "$t5", "$t6", "$t7", "$s0", "$s1", "$s2", "$s3"};
		const auto g = [&] { return std::string(gprs[rng() % std::size(gprs)]); };
		const auto f = [&] { return F(static_cast<int>(rng() % 32)); };
		std::string s = " lui $gp, 0x8002\n";
		for (int i = 0; i < 240; i++)
		{
			const int fd = static_cast<int>(rng() % 32), fs = static_cast<int>(rng() % 32);
			switch (rng() % 14)
			{
				case 0: s += " paddw " + g() + ", " + g() + ", " + g() + "\n"; break;
				case 1: s += " pcpyld " + g() + ", " + g() + ", " + g() + "\n"; break;
				case 2: s += " daddu " + g() + ", " + g() + ", " + g() + "\n"; break;
				case 3: s += " mfc1 " + g() + ", " + f() + "\n"; break;
				case 4: s += " mtc1 " + g() + ", " + f() + "\n"; break;
				case 5: s += " li " + g() + ", " + std::to_string(static_cast<int32_t>(FpuPattern(rng))) + "\n"; break;
				case 6: s += " mtc1 $zero, " + f() + "\n"; break;
				case 7: s += " mov.s " + f() + ", " + f() + "\n"; break;
				case 8: s += (rng() & 1 ? " abs.s " : " neg.s ") + f() + ", " + f() + "\n"; break;
				case 9: s += (rng() & 1 ? " max.s " : " min.s ") + f() + ", " + f() + ", " + f() + "\n"; break;
				case 10: s += (rng() & 1) ? CvtWS(fd, fs) : CvtSW(fd, fs); break;
				case 11: s += " swc1 " + f() + ", " + std::to_string(4 * (rng() % 64)) + "($gp)\n"; break;
				case 12: s += " lwc1 " + f() + ", " + std::to_string(4 * (rng() % 64)) + "($gp)\n"; break;
				default: s += " pcpyud " + g() + ", " + g() + ", " + g() + "\n"; break;
			}
		}
		Use(none, seed);
		DifferentialBatch({Batched(s, "seed " + std::to_string(seed))});
	}
}

// Cases the interpreter and the recompiler's own rules single out, as a table on the recompiler:
// fixed results and flags, the alignment of the adder, the multiply fix, CFC1's registers, the
// bounds of full mode and its accumulator flag.
// Divisions and roots side by side keep one control word loaded only while it is the one both
// round under: rounding toward zero, with a division word that rounds up, 1/7 rounds up in every
// division and the root of 2 to nearest in every root, whichever comes first.
TEST_F(RecompilerFPUPrograms, DivisionsAndRootsSideBySideRoundUnderTheirOwnWords)
{
	const uint32_t up = FpuWord(ROUND_UP), nearest = FpuWord(ROUND_NEAREST);
	const uint32_t saved = _mm_getcsr();
	_mm_setcsr(up);
	const uint32_t seventh = SB(_mm_div_ss(SV(0x3F800000), SV(0x40E00000)));
	_mm_setcsr(nearest);
	const uint32_t root = SB(_mm_sqrt_ss(SV(0x40000000)));
	_mm_setcsr(saved);
	ASSERT_NE(seventh, 0x3E124924u) << "1/7 rounded up is not 1/7 rounded to nearest";
	ASSERT_NE(root, 0x3FB504F4u) << "the root rounded to nearest is not the one rounded up";

	FpuSettings s;
	s.fpcr = FpuWord(ROUND_CHOP);
	s.div_fpcr = up;
	const std::string source = " li $t1, 0x3F800000\n mtc1 $t1, $f1\n li $t1, 0x40E00000\n mtc1 $t1, $f2\n"
							   " li $t1, 0x40000000\n mtc1 $t1, $f4\n div.s $f3, $f1, $f2\n" +
							   Sqrt(5, 4) + Sqrt(6, 4) + " div.s $f7, $f1, $f2\n div.s $f8, $f1, $f2\n" + Sqrt(9, 4);
	Prepare(false);
	recResetEE();
	const std::vector<uint32_t> words = AssembleAt(source + HaltLoop(), PROGRAM_ADDRESS);
	ASSERT_FALSE(words.empty());
	Use(s, 1);
	s_fcr31 = 0x01000001;
	const MachineState actual = RunOnRecompiler(words, 1);
	_mm_setcsr(m_saved_csr);
	ASSERT_EQ(actual.halts, 1);
	for (const int f : {3, 7, 8})
		EXPECT_EQ(actual.fpu.FPR[f], seventh) << "f" << f;
	for (const int f : {5, 6, 9})
		EXPECT_EQ(actual.fpu.FPR[f], root) << "f" << f;
}

TEST_F(RecompilerFPUPrograms, SpecialCasesOfBothVariants)
{
	struct Case
	{
		const char* what;
		FpuSettings settings;
		std::vector<FpuOp> ops;
		uint32_t fcr31_in, acc_in, acc_flag_in;
		uint32_t result; // the last instruction's stored word
		uint32_t fcr31; // FCR31 after it
		uint32_t acc_flag;
	};
	FpuSettings standard, both, none, none_nearest, full, full_nearest, hack;
	both.extra = true;
	full_nearest.full = true;
	full_nearest.fpcr = FpuWord(ROUND_NEAREST);
	none.overflow = false;
	none_nearest.overflow = false;
	none_nearest.fpcr = FpuWord(ROUND_NEAREST);
	full.full = true;
	hack.mul_hack = true;
	const uint32_t R = 0x01000001;
	const std::vector<Case> cases = {
		{"ADD.S aligns: 1 + 1.5 x 2^-24", standard, {{"li", 1, 0, 0, 0x3F800000}, {"li", 2, 0, 0, 0x33C00000}, {"add.s", 3, 1, 2, 0}},
			R, 0, 0, 0x3F800000, R, 0},
		{"SUB.S aligns: 1 - 1.5 x 2^-25", standard, {{"li", 1, 0, 0, 0x3F800000}, {"li", 2, 0, 0, 0x33400000}, {"sub.s", 3, 1, 2, 0}},
			R, 0, 0, 0x3F800000, R, 0},
		{"equal exponents are not aligned", standard,
			{{"li", 1, 0, 0, 0x3F800001}, {"li", 2, 0, 0, 0x3F800001}, {"add.s", 3, 1, 2, 0}}, R, 0, 0, 0x40000001, R, 0},
		{"clamped operands stay as they were in their registers", both,
			{{"li", 1, 0, 0, 0x7F800000}, {"li", 2, 0, 0, 0xFFC00000}, {"add.s", 3, 1, 2, 0}, {"mul.s", 4, 2, 1, 0},
				{"max.s", 5, 1, 2, 0}, {"min.s", 1, 2, 2, 0}, {"mov.s", 6, 2, 0, 0}},
			R, 0, 0, 0xFFC00000, R, 0},
		{"overflow clamps the sum", standard, {{"li", 1, 0, 0, 0x7F7FFFFF}, {"add.s", 3, 1, 1, 0}}, R, 0, 0, 0x7F7FFFFF, R, 0},
		{"no clamp: the sum is infinite, no flag", none_nearest, {{"li", 1, 0, 0, 0x7F7FFFFF}, {"add.s", 3, 1, 1, 0}}, R, 0, 0, 0x7F800000, R, 0},
		{"multiply fix: 0.25 x pi", hack, {{"li", 1, 0, 0, 0x3E800000}, {"li", 2, 0, 0, 0x40490FDB}, {"mul.s", 3, 1, 2, 0}}, R, 0, 0,
			0x3F490FDA, R, 0},
		{"multiply fix: pi x 0.25 is an ordinary product", hack,
			{{"li", 1, 0, 0, 0x3E800000}, {"li", 2, 0, 0, 0x40490FDB}, {"mul.s", 3, 2, 1, 0}}, R, 0, 0, 0x3F490FDB, R, 0},
		{"DIV.S 1/+0", standard, {{"li", 1, 0, 0, 0x3F800000}, {"li", 2, 0, 0, 0}, {"div.s", 3, 1, 2, 0}}, R, 0, 0, 0x7F7FFFFF,
			R | 0x00010020, 0},
		{"DIV.S -1/+0", standard, {{"li", 1, 0, 0, 0xBF800000}, {"li", 2, 0, 0, 0}, {"div.s", 3, 1, 2, 0}}, R, 0, 0, 0xFF7FFFFF,
			R | 0x00010020, 0},
		{"DIV.S 0/-0", standard, {{"li", 1, 0, 0, 0}, {"li", 2, 0, 0, 0x80000000}, {"div.s", 3, 1, 2, 0}}, R, 0, 0, 0xFF7FFFFF,
			R | 0x00020040, 0},
		{"DIV.S by a denormal counts as zero", standard, {{"li", 1, 0, 0, 0x40000000}, {"li", 2, 0, 0, 0x00000001}, {"div.s", 3, 1, 2, 0}},
			R, 0, 0, 0x7F7FFFFF, R | 0x00010020, 0},
		{"a later DIV.S leaves I and D as they are", standard,
			{{"li", 1, 0, 0, 0x40000000}, {"li", 2, 0, 0, 0x3F800000}, {"div.s", 3, 1, 2, 0}}, R | 0x00030060, 0, 0, 0x40000000,
			R | 0x00030060, 0},
		{"SQRT.S -4", standard, {{"li", 2, 0, 0, 0xC0800000}, {"sqrt.s", 3, 0, 2, 0}}, R | 0x00010000, 0, 0, 0x40000000,
			R | 0x00000040 | 0x00020000, 0},
		{"SQRT.S -0 is -0 without a flag", standard, {{"li", 2, 0, 0, 0x80000000}, {"sqrt.s", 3, 0, 2, 0}}, R, 0, 0, 0x80000000, R, 0},
		{"RSQRT.S 1/sqrt(+0)", standard, {{"li", 1, 0, 0, 0x3F800000}, {"li", 2, 0, 0, 0}, {"rsqrt.s", 3, 1, 2, 0}}, R, 0, 0,
			0x7F7FFFFF, R | 0x00010020, 0},
		{"RSQRT.S 1/sqrt(-0): the root's sign", standard,
			{{"li", 1, 0, 0, 0x3F800000}, {"li", 2, 0, 0, 0x80000000}, {"rsqrt.s", 3, 1, 2, 0}}, R, 0, 0, 0xFF7FFFFF,
			R | 0x00010020, 0},
		{"RSQRT.S 1/sqrt(-4)", standard, {{"li", 1, 0, 0, 0x3F800000}, {"li", 2, 0, 0, 0xC0800000}, {"rsqrt.s", 3, 1, 2, 0}}, R, 0, 0,
			0x3F000000, R | 0x00020040, 0},
		{"NEG.S of infinity without clamps", none, {{"li", 1, 0, 0, 0x7F800000}, {"neg.s", 3, 1, 0, 0}}, R | 0xC000, 0, 0,
			0xFF800000, R, 0},
		{"MAX.S of -0 and +0", standard, {{"li", 1, 0, 0, 0x80000000}, {"li", 2, 0, 0, 0}, {"max.s", 3, 1, 2, 0}}, R, 0, 0, 0, R, 0},
		{"MIN.S of +0 and -0", standard, {{"li", 1, 0, 0, 0}, {"li", 2, 0, 0, 0x80000000}, {"min.s", 3, 1, 2, 0}}, R, 0, 0,
			0x80000000, R, 0},
		{"MAX.S clamps under overflow alone", standard, {{"li", 1, 0, 0, 0x7F800000}, {"li", 2, 0, 0, 0}, {"max.s", 3, 1, 2, 0}}, R, 0,
			0, 0x7F7FFFFF, R, 0},
		{"C.EQ.S of +0 and -0", standard, {{"li", 1, 0, 0, 0}, {"li", 2, 0, 0, 0x80000000}, {"c.eq.s", 0, 1, 2, 0}}, R, 0, 0, 0,
			R | 0x00800000, 0},
		{"C.LT.S: infinity and the largest finite clamp alike", standard,
			{{"li", 1, 0, 0, 0x7F800000}, {"li", 2, 0, 0, 0x7F7FFFFF}, {"c.lt.s", 0, 1, 2, 0}}, R | 0x00800000, 0, 0, 0, R, 0},
		{"CVT.W.S of 2^31", standard, {{"li", 1, 0, 0, 0x4F000000}, {"cvt.w.s", 3, 1, 0, 0}}, R, 0, 0, 0x7FFFFFFF, R, 0},
		{"CVT.W.S of a NaN pattern", standard, {{"li", 1, 0, 0, 0x7FC00001}, {"cvt.w.s", 3, 1, 0, 0}}, R, 0, 0, 0x7FFFFFFF, R, 0},
		{"CVT.W.S of -2^31", standard, {{"li", 1, 0, 0, 0xCF000000}, {"cvt.w.s", 3, 1, 0, 0}}, R, 0, 0, 0x80000000, R, 0},
		{"CVT.W.S of -1.9", standard, {{"li", 1, 0, 0, 0xBFF33333}, {"cvt.w.s", 3, 1, 0, 0}}, R, 0, 0, 0xFFFFFFFF, R, 0},
		// Full mode.
		{"full: 2^128 + 2^128 saturates", full, {{"li", 1, 0, 0, 0x7F800000}, {"add.s", 3, 1, 1, 0}}, R, 0, 0, 0x7FFFFFFF,
			R | 0x00008010, 0},
		{"full: a sum just under 2^129 rounding down stays below", full,
			{{"li", 1, 0, 0, 0x7FFFFFFF}, {"li", 2, 0, 0, 0x73800000}, {"add.s", 3, 1, 2, 0}}, R, 0, 0, 0x7FFFFFFF, R, 0},
		{"full: a sum just under 2^129 rounding up to it saturates", full_nearest,
			{{"li", 1, 0, 0, 0x7FFFFFFF}, {"li", 2, 0, 0, 0x73800000}, {"add.s", 3, 1, 2, 0}}, R, 0, 0, 0x7FFFFFFF,
			R | 0x00008010, 0},
		{"full: 2^127 + 2^127 is 2^128, no flag", full, {{"li", 1, 0, 0, 0x7F000000}, {"add.s", 3, 1, 1, 0}}, R | 0xC000, 0, 0,
			0x7F800000, R, 0},
		{"full: 2^-126 x 0.5 underflows to +0", full, {{"li", 1, 0, 0, 0x00800000}, {"li", 2, 0, 0, 0x3F000000}, {"mul.s", 3, 1, 2, 0}},
			R, 0, 0, 0, R | 0x00004008, 0},
		{"full: 0 x anything leaves U clear", full, {{"li", 1, 0, 0, 0}, {"li", 2, 0, 0, 0x7F800000}, {"mul.s", 3, 1, 2, 0}}, R, 0, 0,
			0, R, 0},
		{"full: the adder keeps an underflow's top bits", full,
			{{"li", 1, 0, 0, 0x00E00000}, {"li", 2, 0, 0, 0x00800000}, {"sub.s", 3, 1, 2, 0}}, R, 0, 0, 0x00400000, R | 0x00004008, 0},
		{"full: MADDA onto a saturated ACC", full, {{"li", 1, 0, 0, 0x3F800000}, {"madda.s", 0, 1, 1, 0}}, R, 0xFF800000, 1, 0,
			R | 0x00008010, 1},
		{"full: an ADDA without overflow clears ACCflag", full, {{"li", 1, 0, 0, 0x3F800000}, {"adda.s", 0, 1, 1, 0}}, R, 0, 1, 0, R,
			0},
		{"full: MADD of an overflowing product", full,
			{{"li", 1, 0, 0, 0x7FFFFFFF}, {"li", 2, 0, 0, 0x7FFFFFFF}, {"msub.s", 3, 1, 2, 0}}, R, 0x3F800000, 0, 0xFFFFFFFF,
			R | 0x00008010, 0},
		{"full: DIV.S 1/0", full, {{"li", 1, 0, 0, 0x3F800000}, {"li", 2, 0, 0, 0}, {"div.s", 3, 1, 2, 0}}, R | 0xC000, 0, 0,
			0x7FFFFFFF, R | 0xC000 | 0x00010020, 0},
		{"full: MAX.S of 0x7FFFFFFF and 2^128", full, {{"li", 1, 0, 0, 0x7FFFFFFF}, {"li", 2, 0, 0, 0x7F800000}, {"max.s", 3, 1, 2, 0}},
			R | 0xC000, 0, 0, 0x7FFFFFFF, R, 0},
		{"full: C.LT.S of 2^128 and 0x7FFFFFFF", full,
			{{"li", 1, 0, 0, 0x7F800000}, {"li", 2, 0, 0, 0x7FFFFFFF}, {"c.lt.s", 0, 1, 2, 0}}, R, 0, 0, 0, R | 0x00800000, 0},
		{"full: ABS.S of -2^128, no clamp", full, {{"li", 1, 0, 0, 0xFF800000}, {"abs.s", 3, 1, 0, 0}}, R | 0xC000, 0, 0, 0x7F800000,
			R, 0},
	};
	// Neighbouring cases with the same settings and accumulator run as one program, each from its
	// own FCR31.
	Prepare(false);
	recResetEE();
	for (size_t first = 0; first < cases.size();)
	{
		const Case& head = cases[first];
		size_t end = first + 1;
		while (end < cases.size() && cases[end].settings.Describe() == head.settings.Describe() &&
			   cases[end].acc_in == head.acc_in && cases[end].acc_flag_in == head.acc_flag_in)
			end++;
		std::string program;
		std::vector<size_t> last_slot;
		size_t slot = 0;
		for (size_t k = first; k < end; k++)
		{
			program += " li $t1, " + std::to_string(static_cast<int32_t>(cases[k].fcr31_in)) + "\n ctc1 $t1, $31\n";
			program += FpuProgram(cases[k].ops, slot);
			slot += cases[k].ops.size();
			last_slot.push_back(slot - 1);
		}
		const std::vector<uint32_t> words = AssembleAt(program + HaltLoop(), PROGRAM_ADDRESS);
		ASSERT_FALSE(words.empty());
		Use(head.settings, 3);
		s_acc = head.acc_in;
		s_acc_flag = head.acc_flag_in;
		const MachineState actual = RunOnRecompiler(words, 3);
		_mm_setcsr(m_saved_csr);
		for (size_t k = first; k < end; k++)
		{
			const Case& c = cases[k];
			SCOPED_TRACE(c.what);
			uint32_t result, fcr;
			std::memcpy(&result, actual.data.data() + 8 * last_slot[k - first], 4);
			std::memcpy(&fcr, actual.data.data() + 8 * last_slot[k - first] + 4, 4);
			EXPECT_EQ(result, c.result) << std::hex << result;
			EXPECT_EQ(fcr, c.fcr31) << std::hex << fcr;
			if (k + 1 == end)
			{
				EXPECT_EQ(actual.fpu.accFlag, c.acc_flag);
			}
		}
		first = end;
	}
}

// --- The same instruction words under a MIPS64 emulator -----------------------------------------

namespace IR5900ProgramsTest
{
	// Integer instructions that MIPS64 Release 2 encodes and defines as the R5900 does: no R5900-only
	// forms, no division by zero, no LWR (whose upper half differs) and no FPU. $gp holds the data
	// area's address (different on the two machines) and is only used as a base.
	const char* const PORTABLE_PROGRAM = R"(
 addu $t0, $t1, $t2
 addiu $t1, $t1, -5
 daddu $t2, $t3, $t4
 daddiu $t3, $t3, 0x7fff
 subu $t4, $t5, $t6
 dsubu $t5, $t5, $t7
 and $t6, $t7, $t8
 andi $t7, $t9, 0xf0f0
 or $t8, $s0, $s1
 ori $t9, $s1, 0x8001
 xor $s0, $s1, $s2
 xori $s1, $s2, 0xffff
 nor $s2, $s3, $s4
 lui $s3, 0x8765
 slt $s4, $s5, $s6
 slti $s5, $s6, -1
 sltu $s6, $s7, $a0
 sltiu $s7, $a0, 5
 sll $a0, $a1, 31
 srl $a1, $a2, 1
 sra $a2, $a3, 7
 sllv $a3, $v0, $v1
 srlv $v0, $v0, $t0
 srav $v1, $t1, $t2
 dsll $t0, $t3, 13
 dsrl $t1, $t4, 63
 dsra $t2, $t5, 1
 dsll32 $t3, $t6, 4
 dsrl32 $t4, $t7, 0
 dsra32 $t5, $t8, 31
 dsllv $t6, $t9, $s0
 dsrlv $t7, $s0, $s1
 dsrav $t8, $s1, $s2
 mult $s2, $s3
 mflo $t9
 mfhi $s0
 multu $s3, $s4
 mflo $s1
 mfhi $s2
 ori $k1, $zero, 7
 div $zero, $s5, $k1
 mflo $s3
 mfhi $s4
 lui $k1, 0x8000
 ori $k1, $k1, 3
 divu $zero, $s6, $k1
 mflo $s5
 mfhi $s6
 mthi $t0
 mtlo $t1
 movz $s7, $t2, $zero
 movn $a0, $t3, $t4
 movz $a1, $t5, $t6
 lb $a2, 3($gp)
 lbu $a3, 5($gp)
 lh $v0, 6($gp)
 lhu $v1, 10($gp)
 lw $t0, 12($gp)
 lwu $t1, 20($gp)
 ld $t2, 24($gp)
 lwl $t3, 33($gp)
 ldl $t4, 42($gp)
 ldr $t4, 35($gp)
 ldl $t5, 55($gp)
 ldr $t5, 48($gp)
 sb $t6, 64($gp)
 sh $t7, 66($gp)
 sw $t8, 68($gp)
 sd $t9, 72($gp)
 swl $s0, 81($gp)
 swr $s1, 86($gp)
 sdl $s2, 98($gp)
 sdr $s3, 107($gp)
 sdl $s4, 119($gp)
 sdr $s4, 112($gp)
 addu $s5, $s5, $s6
 daddu $s6, $s6, $s7
)";

	constexpr int FIRST_REG = 2, LAST_REG = 25;
	constexpr uint32_t PORTABLE_DATA = 128;

	uint64_t InitialValue(int reg)
	{
		uint64_t v = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(reg + 1);
		v ^= v >> 29;
		// Some registers hold sign-extended 32-bit values, as the 32-bit operations expect.
		return (reg % 3 == 0) ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))) : v;
	}

	uint8_t InitialByte(uint32_t i) { return static_cast<uint8_t>(i * 37 + 11); }

	struct PortableResult
	{
		uint64_t regs[32] = {};
		uint64_t hi = 0, lo = 0;
		uint8_t data[PORTABLE_DATA] = {};
	};

	// The program wrapped for a 64-bit Linux process: the registers and HI/LO from a table, the words,
	// then the registers, HI, LO and the data area written to standard output.
	bool RunUnderQemu(const std::vector<uint32_t>& words, PortableResult* out)
	{
		TestTempDir dir("rec_qemu");
		{
			std::ofstream s(dir.File("prog.s"));
			s << ".set noreorder\n.set noat\n.data\n.align 4\nregs_in:\n";
			for (int r = 0; r < 32; r++)
				s << " .dword " << InitialValue(r) << "\n";
			s << "hilo_in: .dword " << InitialValue(40) << ", " << InitialValue(41) << "\nregs_out: .space " << (32 + 2) * 8
			  << "\n.align 4\ndata: ";
			for (uint32_t i = 0; i < PORTABLE_DATA; i++)
				s << (i ? ", " : " .byte ") << static_cast<int>(InitialByte(i));
			s << "\n.text\n.globl __start\n__start:\n dla $k0, regs_in\n";
			for (int r = FIRST_REG; r <= LAST_REG; r++)
				s << " ld $" << r << ", " << 8 * r << "($k0)\n";
			s << " ld $k1, 256($k0)\n mthi $k1\n ld $k1, 264($k0)\n mtlo $k1\n dla $gp, data\n";
			for (const uint32_t w : words)
				s << " .word " << w << "\n";
			s << " dla $k0, regs_out\n";
			for (int r = FIRST_REG; r <= LAST_REG; r++)
				s << " sd $" << r << ", " << 8 * r << "($k0)\n";
			s << " mfhi $k1\n sd $k1, 256($k0)\n mflo $k1\n sd $k1, 264($k0)\n"
				 " li $v0, 5001\n li $a0, 1\n move $a1, $k0\n li $a2, 272\n syscall\n"
				 " li $v0, 5001\n li $a0, 1\n dla $a1, data\n li $a2, "
			  << PORTABLE_DATA << "\n syscall\n li $v0, 5058\n li $a0, 0\n syscall\n";
		}
		const std::string command = "mips64el-linux-gnuabi64-as -march=mips64r2 -mabi=64 -o '" + dir.File("prog.o") + "' '" +
									dir.File("prog.s") + "' && mips64el-linux-gnuabi64-ld -e __start -o '" + dir.File("prog") + "' '" +
									dir.File("prog.o") + "' && qemu-mips64el -cpu MIPS64R2-generic '" + dir.File("prog") + "' > '" +
									dir.File("out.bin") + "'";
		if (std::system(command.c_str()) != 0)
		{
			ADD_FAILURE() << "the MIPS64 assembler and qemu-user are needed: " << command;
			return false;
		}
		std::ifstream in(dir.File("out.bin"), std::ios::binary);
		const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		if (bytes.size() != 272 + PORTABLE_DATA)
		{
			ADD_FAILURE() << "qemu wrote " << bytes.size() << " bytes";
			return false;
		}
		std::memcpy(out->regs, bytes.data(), 256);
		std::memcpy(&out->hi, bytes.data() + 256, 8);
		std::memcpy(&out->lo, bytes.data() + 264, 8);
		std::memcpy(out->data, bytes.data() + 272, PORTABLE_DATA);
		return true;
	}
} // namespace IR5900ProgramsTest

TEST_F(RecompilerIntegerPrograms, IntegerProgramsLeaveTheRegistersOfAMips64Emulator)
{
	const std::vector<uint32_t> body = AssembleAt(PORTABLE_PROGRAM, PROGRAM_ADDRESS);
	ASSERT_FALSE(body.empty());
	PortableResult reference;
	ASSERT_TRUE(RunUnderQemu(body, &reference));

	std::vector<uint32_t> words = body;
	const std::vector<uint32_t> halt = AssembleAt(HaltLoop(), PROGRAM_ADDRESS + 4 * body.size());
	words.insert(words.end(), halt.begin(), halt.end());
	for (R5900Cpu* cpu : {&eeInterpreterCpu, &eeRecompilerCpu})
	{
		for (const bool fastmem : {false, true})
		{
			SCOPED_TRACE(std::string(cpu == &eeRecompilerCpu ? "recompiler" : "interpreter") + (fastmem ? ", fast memory" : ""));
			Prepare(fastmem);
			for (int r = 0; r < 32; r++)
				cpuRegs.GPR[r].UD[0] = r ? InitialValue(r) : 0;
			cpuRegs.HI.UD[0] = InitialValue(40);
			cpuRegs.LO.UD[0] = InitialValue(41);
			cpuRegs.GPR[28].UD[0] = 0xFFFFFFFF80000000ull | (0x80000000u + DATA_PHYS);
			for (uint32_t i = 0; i < PORTABLE_DATA; i++)
				Block().Main[DATA_PHYS + i] = InitialByte(i);
			Load(words);
			Execute(cpu);
			ASSERT_EQ(g_halt.stores, 1);
			for (int r = FIRST_REG; r <= LAST_REG; r++)
				EXPECT_EQ(cpuRegs.GPR[r].UD[0], reference.regs[r]) << "GPR " << r;
			EXPECT_EQ(cpuRegs.HI.UD[0], reference.hi);
			EXPECT_EQ(cpuRegs.LO.UD[0], reference.lo);
			EXPECT_EQ(0, std::memcmp(Block().Main + DATA_PHYS, reference.data, PORTABLE_DATA)) << "data";
		}
	}
}

TEST_F(RecompilerCop0Programs, EiAndEretTakeAPendingInterruptWhereTheInterpreterDoes)
{
	// An INTC interrupt is pending (STAT and MASK bit 0, IM2 and IE set); EI enables it, and ERET
	// leaves the exception level with it enabled. The interpreter takes it at the next branch.
	const struct
	{
		uint32_t status;
		const char* program;
	} rows[] = {
		{0x0401, " addiu $t0, $t0, 1\n ei\n addiu $t1, $t1, 1\n addiu $t2, $t2, 1\n b 1f\n addiu $t3, $t3, 1\n1: addiu $t4, $t4, 1\n"},
		{0x10403, " la $t0, 1f\n mtc0 $t0, $14\n eret\n addiu $t1, $t1, 1\n1: addiu $t2, $t2, 1\n addiu $t3, $t3, 1\n b 2f\n"
				  " nop\n2: addiu $t4, $t4, 1\n"},
	};
	s_setup = [] {
		cpuRegs.CP0.Status = g_status;
		psHu32(HwReg::INTC_STAT) = 1;
		psHu32(HwReg::INTC_MASK) = 1;
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.program);
		g_status = row.status;
		const std::vector<uint32_t> words = AssembleAt(row.program + HaltLoop(), PROGRAM_ADDRESS);
		const MachineState interpreted = RunOn(&eeInterpreterCpu, words, 1, false, PROGRAM_ADDRESS);
		EXPECT_EQ(interpreted.halt_value, HALT_EXCEPTION) << "the interrupt was taken";
		EXPECT_EQ(interpreted.regs.CP0.Cause & 0x7C, 0u);
		// Interrupt delivery: every run from a fresh map and recompiler.
		RecompilerPrograms::Differential(row.program);
	}
}

// --- Random programs -----------------------------------------------------------------------------

namespace IR5900ProgramsTest
{
	// Seeded random R5900 programs: integer arithmetic, shifts, multiply and divide with the HI/LO
	// moves of both pipelines, MMI, the SA moves, loads and stores of every width at aligned and
	// misaligned addresses through a constant base, a base unknown to the compiler and bases computed
	// from a constant, offset-0 accesses through bases held as constants, in x86 and in XMM registers,
	// stores into the code page (past the program and over its own words with their own values),
	// branches of every kind and jumps with their delay slots, branches back that are never taken,
	// short counted loops and loops over several units, destinations that are constant sources, the
	// COP1 moves and branches, FPU arithmetic, compares and conversions, traps, overflowing
	// arithmetic, SYSCALL and BREAK in and out of delay slots (of taken branches, of branches that are
	// not taken and of likely ones that skip them), SUB and DSUB of extreme operands (the most
	// negative word and doubleword among them) alone and in those slots, TLB writes followed by
	// accesses through the entry they wrote, COP2 in macro mode (QMTC2, QMFC2, CTC2 and CFC2 with and
	// without the interlock, VCALLMS and VCALLMSR of two VU0 micro programs, LQC2 and SQC2, BC2F,
	// BC2T and their likely forms with their slots; VU0's registers are compared after its program
	// has ended), the COP0 moves of registers that do not follow the clock, SYNC and PREF.
	//
	// Left out or shaped, because the two providers are meant to differ there:
	// - FPU arithmetic: the recompiler's adder truncates the operand with the smaller exponent (ADD,
	//   SUB, MADD, MSUB and their accumulator forms), so additions have operands of one sign and
	//   subtractions of opposite signs (the truncation then changes nothing when rounding toward zero);
	//   MADD and MSUB add to or subtract from an accumulator of the product's sign. DIV.S rounds by the
	//   division control word and SQRT.S to nearest on the recompiler, by the FPU control word on the
	//   interpreter, so divisors are powers of two and roots are taken of squares (exact results).
	//   The interpreter clamps every operand of exponent 255 and every denormal, the recompiler only
	//   with the extra clamp: the arithmetic works on registers f16-f23, which hold only conversions of
	//   integers and results of this arithmetic (finite, under rounding toward zero). DIV.S by zero and
	//   RSQRT.S of zero give other fixed results, so divisors and roots are not zero; the recompiler
	//   never changes the O and U flags and DIV.S clears I and D on it, so FCR31 is written with those
	//   four bits clear and no negative roots are taken;
	// - MTSA of a value above 15: the recompiler keeps the low four bits of SA, the interpreter the
	//   whole low word, so MTSA's source is masked to four bits first;
	// - TLB misses, which the recompiler only logs: every access stays within the mapped data page,
	//   or within a page that a TLB write just before it in the program mapped onto it;
	// - a misaligned LWC1 or SWC1 in a delay slot that the recompiler compiles ahead of its
	//   conditional branch: the interpreter skips the access and the branch goes ahead, the
	//   recompiler makes the access there (it cannot know the branch's outcome yet), so delay slots
	//   hold none;
	// - SYSCALL of the two calls the recompiler skips when it knows $3: $3 is set to a call number that
	//   no provider treats specially first;
	// - the COP0 count, compare and performance counters, which follow the clock, and Status, Cause
	//   and Config, whose writes change interrupts and cycles: only the others are written;
	// - how far a VU0 micro program started by VCALLMS has run when the EE next reaches VU0 without
	//   the interlock, which follows each provider's own cycle count: the micro programs use
	//   VI10-VI12 and VF20-VF22 alone, which only the interlocked reads reach; VU0's floating-point
	//   macro arithmetic, whose clamping the COP2 tests compare, is not generated.
	class RandomR5900ProgramGenerator
	{
	public:
		static constexpr uint32_t DATA_BASE = 0x80000000u | DATA_PHYS;
		// The constant base ($28, set by the program's first instruction), the base the compiler cannot
		// know ($29, set before the run), the loop counters ($27 and $25) and the halt's $26 are never
		// written by other instructions.
		static constexpr uint32_t CONST_BASE = 28, RUNTIME_BASE = 29, COUNTER = 27, LOOP_COUNTER = 25;
		// FPU registers that hold only finite values (the arithmetic's operands and results).
		static constexpr uint32_t FINITE_FPR = 16;
		// Where the stores into the code page land past the program.
		static constexpr uint32_t CODE_SCRATCH = 0x2000;

		explicit RandomR5900ProgramGenerator(uint64_t seed)
			: m_rng(seed)
		{
			static const uint32_t free[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
				30, 31};
			// A few registers per program, so that instructions depend on each other.
			std::vector<uint32_t> all(std::begin(free), std::end(free));
			std::shuffle(all.begin(), all.end(), m_rng);
			m_pool.assign(all.begin(), all.begin() + 6 + Below(6));
			// The base of the accesses after a TLB write: no other instruction writes it.
			m_tlb_base = all[m_pool.size()];
		}

		// The program's words, ending with the halt.
		std::vector<uint32_t> Generate(size_t units)
		{
			m_units.clear();
			m_words = 0;
			m_loop_start = -1;
			Unit first;
			first.words = {I(15, 0, CONST_BASE, DATA_BASE >> 16), I(13, 0, LOOP_COUNTER, 0)};
			// The finite FPU registers start as conversions of the random integers in f0-f7.
			for (uint32_t i = 0; i < 8; i++)
				first.words.push_back(CvtSW(FINITE_FPR + i, i));
			Push(std::move(first));
			while (m_units.size() < units)
				AddUnit();
			if (m_loop_start >= 0)
				CloseLoop();
			// A quarter of the programs end with SYSCALL or BREAK, alone or in a delay slot.
			if (Chance(4))
				AddSystemCall();
			std::vector<uint32_t> words = RandomProgramUnits::Link(m_units, PROGRAM_ADDRESS);
			for (const uint32_t w : {0x3C1AAF00u, 0xAF400000u, 0x1000FFFFu, 0u})
				words.push_back(w);
			return words;
		}

	private:
		// A target equal to the count of units is the halt after the last unit.
		using Unit = RandomProgramUnits::Unit;

		// Where an instruction stands: a delay slot that holds no instruction that may raise an
		// exception (so that most programs run to their end), or one that may; no delay slot holds a
		// misaligned LWC1 or SWC1.
		enum class Place
		{
			Straight,
			Slot,
			RaisingSlot,
		};

		uint32_t Below(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
		bool Chance(uint32_t in) { return Below(in) == 0; }
		uint32_t Reg() { return Chance(16) ? 0 : m_pool[Below(static_cast<uint32_t>(m_pool.size()))]; }
		uint32_t NonZeroReg() { return m_pool[Below(static_cast<uint32_t>(m_pool.size()))]; }
		uint32_t Fpr() { return Below(8); }
		uint32_t FiniteFpr() { return FINITE_FPR + Below(8); }
		static bool MayRaise(Place p) { return p != Place::Slot; }
		static bool InSlot(Place p) { return p != Place::Straight; }

		static uint32_t FpuS(uint32_t funct, uint32_t fd, uint32_t fs, uint32_t ft)
		{
			return 0x46000000u | ft << 16 | fs << 11 | fd << 6 | funct;
		}
		static uint32_t CvtSW(uint32_t fd, uint32_t fs) { return 0x46800020u | fs << 11 | fd << 6; }
		static uint32_t Mtc1(uint32_t rt, uint32_t fs) { return 0x44800000u | rt << 16 | fs << 11; }

		void Push(Unit u)
		{
			m_words += static_cast<uint32_t>(u.words.size());
			m_units.push_back(std::move(u));
		}

		uint32_t Imm16()
		{
			static const uint32_t special[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0xF};
			return Chance(3) ? special[Below(std::size(special))] : Below(0x10000);
		}

		uint32_t RegisterAlu(uint32_t rs, uint32_t rt, uint32_t rd, Place place = Place::Straight)
		{
			// The trapping forms rarely: an overflow ends the program at the exception vector.
			static const uint32_t functs[] = {0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B, 0x2D, 0x2F, 0x0A, 0x0B, 0x04,
				0x06, 0x07, 0x14, 0x16, 0x17};
			static const uint32_t trapping[] = {0x20, 0x2C};
			const uint32_t funct = (MayRaise(place) && Chance(12)) ? trapping[Below(2)] : functs[Below(std::size(functs))];
			return Special(rs, rt, rd, funct);
		}

		uint32_t MemoryWord(uint32_t base, uint32_t max_offset, Place place = Place::Straight)
		{
			struct Access
			{
				uint32_t op, width;
			};
			static const Access accesses[] = {{32, 1}, {36, 1}, {33, 2}, {37, 2}, {35, 4}, {39, 4}, {55, 8}, {30, 16}, {40, 1},
				{41, 2}, {43, 4}, {63, 8}, {31, 16}, {34, 0}, {38, 0}, {26, 0}, {27, 0}, {42, 0}, {46, 0}, {44, 0}, {45, 0},
				{49, 4}, {57, 4}};
			const Access a = accesses[Below(std::size(accesses))];
			uint32_t offset = Below(max_offset);
			const bool cop1 = a.op == 49 || a.op == 57;
			if (a.width > 1 && a.width < 16)
			{
				offset &= ~(a.width - 1);
				if (!(InSlot(place) && cop1) && Chance(8))
					offset |= 1 + Below(a.width - 1);
			}
			// Loads fill the raw FPU registers only.
			const uint32_t rt = cop1 ? (a.op == 57 && Chance(2) ? FiniteFpr() : Fpr()) : Reg();
			return I(a.op, base, rt, offset);
		}

		// A trap: the comparisons of registers, the comparisons with an immediate.
		uint32_t TrapWord()
		{
			static const uint32_t functs[] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x36};
			static const uint32_t rts[] = {8, 9, 10, 11, 12, 14};
			if (Chance(2))
				return Special(Reg(), Reg(), 0, functs[Below(std::size(functs))]);
			return I(1, Reg(), rts[Below(std::size(rts))], Imm16());
		}

		// One FPU instruction on the finite registers that needs nothing before it: products, the
		// compares, MAX and MIN, the moves and the conversions.
		uint32_t FpuWord()
		{
			const uint32_t d = FiniteFpr(), s = FiniteFpr(), t = FiniteFpr();
			switch (Below(9))
			{
				case 0: return FpuS(0x02, d, s, t);
				case 1: return FpuS(0x1A, 0, s, t);
				case 2:
				{
					static const uint32_t compares[] = {0x30, 0x32, 0x34, 0x36};
					return FpuS(compares[Below(4)], 0, s, t);
				}
				case 3: return FpuS(Chance(2) ? 0x28 : 0x29, d, s, t);
				case 4: return FpuS(0x06, d, s, 0);
				case 5: return FpuS(Chance(2) ? 0x05 : 0x07, d, s, 0);
				case 6: return CvtSW(d, Fpr());
				case 7: return FpuS(0x24, Fpr(), s, 0);
				default: return 0x44000000u | Reg() << 16 | s << 11;
			}
		}

		// One instruction that does not transfer control (a delay slot, a loop body).
		uint32_t SimpleWord(Place place = Place::Straight)
		{
			switch (Below(18))
			{
				case 0:
				case 1:
				case 2: return RegisterAlu(Reg(), Reg(), Reg(), place);
				case 3:
				{
					static const uint32_t functs[] = {0x00, 0x02, 0x03, 0x38, 0x3A, 0x3B, 0x3C, 0x3E, 0x3F};
					return R(0, 0, Reg(), Reg(), Below(32), functs[Below(std::size(functs))]);
				}
				case 4:
				{
					static const uint32_t ops[] = {9, 10, 11, 12, 13, 14, 15, 25, 9, 25};
					const uint32_t op = (MayRaise(place) && Chance(16)) ? (Chance(2) ? 8 : 24) : ops[Below(std::size(ops))];
					return I(op, op == 15 ? 0 : Reg(), Reg(), Imm16());
				}
				case 5:
				{
					// MULT, MULTU, DIV, DIVU and their pipeline 1 and multiply-add forms.
					static const uint32_t special[] = {0x18, 0x19, 0x1A, 0x1B};
					static const uint32_t mmi[] = {0x00, 0x01, 0x18, 0x19, 0x1A, 0x1B, 0x20, 0x21};
					if (Chance(3))
					{
						const uint32_t f = special[Below(4)];
						return Special(Reg(), Reg(), f >= 0x1A ? 0 : Reg(), f);
					}
					const uint32_t f = mmi[Below(std::size(mmi))];
					return R(0x1C, Reg(), Reg(), (f == 0x1A || f == 0x1B) ? 0 : Reg(), 0, f);
				}
				case 6:
				{
					// MFHI, MTHI, MFLO, MTLO and the pipeline 1 forms.
					const uint32_t f = 0x10 + Below(4);
					const bool to = f == 0x11 || f == 0x13;
					return R(Chance(2) ? 0 : 0x1C, to ? Reg() : 0, 0, to ? 0 : Reg(), 0, f);
				}
				case 7:
				case 8: return MmiWord();
				case 9:
					// MFSA, MTSAB, MTSAH.
					switch (Below(3))
					{
						case 0: return Special(0, 0, Reg(), 0x28);
						case 1: return I(1, Reg(), 24, Imm16());
						default: return I(1, Reg(), 25, Imm16());
					}
				case 10:
					// MTC1, MFC1, CFC1, CTC1 of FCR31 (cleared) and MOV.S.
					switch (Below(5))
					{
						case 0: return Mtc1(Reg(), Fpr());
						case 1: return 0x44000000u | Reg() << 16 | Fpr() << 11;
						case 2: return 0x44400000u | Reg() << 16 | (Chance(2) ? 31u : Below(32)) << 11;
						case 3: return 0x44C00000u | 31u << 11;
						default: return FpuS(0x06, Fpr(), Fpr(), 0);
					}
				case 11:
				case 12: return FpuWord();
				case 13:
				{
					// The COP0 moves of registers that keep still.
					static const uint32_t reads[] = {8, 12, 13, 14, 15, 16, 28, 29, 30};
					static const uint32_t writes[] = {8, 14, 28, 29, 30};
					if (Chance(2))
						return 0x40000000u | Reg() << 16 | reads[Below(std::size(reads))] << 11;
					return 0x40800000u | Reg() << 16 | writes[Below(std::size(writes))] << 11;
				}
				case 14:
					// SYNC, SYNC.P, PREF; a trap now and then.
					if (MayRaise(place) && Chance(12))
						return TrapWord();
					if (Chance(2))
						return Special(0, 0, 0, 0x0F) | (Chance(2) ? 0x10u << 6 : 0u);
					return I(51, Reg(), Below(32), Imm16());
				default: return MemoryWord(Chance(2) ? CONST_BASE : RUNTIME_BASE, DATA_SIZE - 16, place);
			}
		}

		uint32_t MmiWord()
		{
			for (;;)
			{
				uint32_t funct, sa = 0;
				switch (Below(4))
				{
					case 0:
					case 1:
					{
						static const uint32_t groups[] = {0x08, 0x28, 0x09, 0x29};
						funct = groups[Below(4)];
						sa = Below(32);
						break;
					}
					case 2:
					{
						static const uint32_t shifts[] = {0x34, 0x36, 0x37, 0x3C, 0x3E, 0x3F};
						funct = shifts[Below(6)];
						sa = Below(32);
						break;
					}
					default:
					{
						static const uint32_t others[] = {0x04, 0x30, 0x31};
						funct = others[Below(3)];
						sa = funct == 0x30 ? Below(5) : 0;
						break;
					}
				}
				const uint32_t word = R(0x1C, Reg(), Reg(), Reg(), sa, funct);
				if (std::string(R5900::LookupOpcode(word).name).find("Unknown") == std::string::npos)
					return word;
			}
		}

		// FPU arithmetic on the finite registers, in the forms where both providers define the result.
		void FpuArithmetic(std::vector<uint32_t>& w)
		{
			const uint32_t d = FiniteFpr(), a = FiniteFpr();
			uint32_t b = FiniteFpr();
			if (b == a)
				b = FINITE_FPR + (a - FINITE_FPR + 1) % 8;
			switch (Below(7))
			{
				case 0:
				case 1:
				{
					// ADD or ADDA of operands of one sign, SUB or SUBA of operands of opposite signs.
					const bool subtract = Chance(2);
					w.push_back(FpuS(0x05, a, a, 0));
					w.push_back(FpuS(0x05, b, b, 0));
					const bool negative = Chance(2);
					if (negative || subtract)
						w.push_back(FpuS(0x07, negative ? a : b, negative ? a : b, 0));
					if (negative && !subtract)
						w.push_back(FpuS(0x07, b, b, 0));
					const bool acc = Chance(3);
					w.push_back(FpuS((subtract ? 0x01 : 0x00) | (acc ? 0x18 : 0), acc ? 0 : d, a, b));
					break;
				}
				case 2:
				{
					// MADD or MADDA onto the product itself; MSUB or MSUBA of the negated product.
					const bool subtract = Chance(2), acc = Chance(2);
					w.push_back(FpuS(0x1A, 0, a, b));
					if (subtract)
						w.push_back(FpuS(0x07, b, b, 0));
					w.push_back(FpuS((subtract ? 0x1D : 0x1C) | (acc ? 2 : 0), acc ? 0 : d, a, b));
					if (subtract)
						w.push_back(FpuS(0x07, b, b, 0));
					break;
				}
				case 3:
				case 4:
				{
					// DIV.S by a power of two; SQRT.S of a square; RSQRT.S by a square that is not zero.
					const uint32_t x = NonZeroReg();
					const uint32_t which = Below(3);
					const uint32_t root = which == 1 ? Below(256) : 1 + Below(255);
					w.push_back(I(13, 0, x, which == 0 ? 1u << Below(15) : root * root));
					w.push_back(Mtc1(x, b));
					w.push_back(CvtSW(b, b));
					w.push_back(which == 0 ? FpuS(0x03, d, a, b) : (which == 1 ? FpuS(0x04, d, 0, b) : FpuS(0x16, d, a, b)));
					break;
				}
				default: w.push_back(FpuWord()); break;
			}
		}

		// A branch or jump whose delay slot runs only when it is taken, with the given slot, to target.
		Unit TakenBranch(uint32_t slot, int target)
		{
			Unit u;
			u.target = target;
			switch (Below(4))
			{
				case 0:
				{
					u.kind = Unit::Branch;
					const uint32_t rs = Reg();
					u.words = {I(4, rs, rs, 0), slot};
					break;
				}
				case 1:
				{
					static const uint32_t ops[] = {20, 21, 22, 23};
					u.kind = Unit::Branch;
					const uint32_t op = ops[Below(4)];
					u.words = {I(op, Reg(), (op & 3) >= 2 ? 0 : Reg(), 0), slot};
					break;
				}
				case 2:
					u.kind = Unit::Jump;
					u.words = {(Chance(2) ? 2u : 3u) << 26, slot};
					break;
				default:
				{
					const uint32_t x = NonZeroReg();
					uint32_t link = NonZeroReg();
					// A SYSCALL in the slot keeps the call number in $3 (the link is written first).
					if (link == x || (link == 3 && slot == 0x0000000Cu))
						link = 31 == x ? 0 : 31;
					u.kind = Unit::RegisterJump;
					u.control = 2;
					u.words = {I(15, 0, x, 0), I(13, x, x, 0), Chance(2) ? Special(x, 0, 0, 8) : Special(x, 0, link, 9), slot};
					break;
				}
			}
			return u;
		}

		// A branch that is never taken, with the given slot, to target: its condition known to the
		// compiler, the same register twice, or a run-time one on the base the compiler cannot know
		// (not zero, negative); the likely forms skip the slot.
		Unit NotTakenBranch(uint32_t slot, int target)
		{
			static const uint32_t forms[] = {
				I(5, 0, 0, 0), I(1, 0, 0, 0), I(7, 0, 0, 0), I(4, RUNTIME_BASE, 0, 0), I(1, RUNTIME_BASE, 1, 0),
				I(7, RUNTIME_BASE, 0, 0), I(21, 0, 0, 0), I(20, RUNTIME_BASE, 0, 0), I(1, RUNTIME_BASE, 3, 0),
				I(1, RUNTIME_BASE, 17, 0)};
			Unit u;
			u.kind = Unit::Branch;
			u.target = target;
			if (Chance(5))
			{
				const uint32_t rs = Reg();
				u.words = {I(5, rs, rs, 0), slot};
			}
			else
				u.words = {forms[Below(std::size(forms))], slot};
			return u;
		}

		void AddSystemCall()
		{
			// A call number that no provider treats specially, not known to the compiler.
			Unit number;
			number.words = {I(12, NonZeroReg(), 3, 0xF), I(13, 3, 3, 0x50)};
			Push(std::move(number));
			const uint32_t word = Chance(2) ? 0x0000000Cu : 0x0000000Du;
			const int after = static_cast<int>(m_units.size()) + 1;
			Unit u;
			switch (Below(3))
			{
				case 0: u.words = {word}; break;
				case 1: u = TakenBranch(word, after); break;
				default: u = NotTakenBranch(word, after); break;
			}
			Push(std::move(u));
		}

		// TLBWI or TLBWR of a global entry that maps one of eight page pairs at 0x40000000 (both pages
		// onto the data page), then accesses through it in the same straight code, a constant base in
		// the even or the odd page.
		void AddTlbWrite(std::vector<uint32_t>& w)
		{
			const uint32_t x = NonZeroReg(), page = 0x4000 + 2 * Below(8);
			const bool random = Chance(2);
			w.push_back(I(13, 0, x, 1 + Below(47)));
			w.push_back(Mtc0(x, random ? 1 : 0));
			w.push_back(Mtc0(0, 5));
			w.push_back(I(15, 0, x, page));
			w.push_back(Mtc0(x, 10));
			w.push_back(I(13, 0, x, (DATA_PHYS >> 6) | 0x1F));
			w.push_back(Mtc0(x, 2));
			w.push_back(Mtc0(x, 3));
			w.push_back(random ? 0x42000006u : 0x42000002u);
			w.push_back(I(15, 0, m_tlb_base, page));
			if (Chance(2))
				w.push_back(I(13, m_tlb_base, m_tlb_base, 0x1000));
			for (uint32_t i = 1 + Below(4); i > 0; i--)
				w.push_back(MemoryWord(m_tlb_base, DATA_SIZE - 16));
		}

		static uint32_t Mtc0(uint32_t rt, uint32_t rd) { return 0x40800000u | rt << 16 | rd << 11; }

		// A COP2 instruction of macro mode: QMTC2, QMFC2, CTC2, CFC2 with and without the interlock,
		// VCALLMS of either micro program, VCALLMSR, LQC2 and SQC2 through the data page. The micro
		// programs use VI10-VI12 and VF20-VF22 alone; the moves without the interlock and the
		// quadword accesses stay off them, and only the interlocked reads (which wait for the program
		// to end) reach them.
		uint32_t Cop2Word()
		{
			const bool interlock = Chance(2);
			const uint32_t vf = 1 + Below(19), vi = 1 + Below(9);
			const uint32_t any_vf = interlock ? 1 + Below(31) : vf, any_vi = interlock ? 1 + Below(15) : vi;
			const auto move = [interlock](uint32_t rs, uint32_t rt, uint32_t rd) {
				return 0x48000000u | rs << 21 | rt << 16 | rd << 11 | (interlock ? 1u : 0u);
			};
			switch (Below(8))
			{
				case 0: return move(5, Reg(), vf);
				case 1: return move(1, Reg(), any_vf);
				case 2: return move(6, Reg(), interlock ? 1 + Below(15) : vi);
				case 3: return move(2, Reg(), any_vi);
				case 4:
				{
					static const uint32_t calls[] = {0x4A000038u, 0x4A000138u, 0x4A00D839u};
					return calls[Below(std::size(calls))];
				}
				case 5:
				case 6: return I(Chance(2) ? 54 : 62, Chance(2) ? CONST_BASE : RUNTIME_BASE, vf, 16 * Below(DATA_SIZE / 16));
				default: return move(Chance(2) ? 5 : 1, Reg(), vf);
			}
		}

		void CloseLoop()
		{
			Unit u;
			u.kind = Unit::Branch;
			u.target = m_loop_start;
			u.control = 1;
			u.words = {I(9, LOOP_COUNTER, LOOP_COUNTER, 0xFFFF), I(7, LOOP_COUNTER, 0, 0), SimpleWord(Place::Slot)};
			m_loop_start = -1;
			Push(std::move(u));
		}

		void AddUnit()
		{
			const int here = static_cast<int>(m_units.size());
			if (m_loop_start >= 0 && here >= m_loop_end)
			{
				CloseLoop();
				return;
			}
			// Forward targets only (loops are counted): the next units or the halt.
			const int target = here + 1 + static_cast<int>(Below(5));
			Unit u;
			switch (Below(30))
			{
				case 0:
				case 1:
				{
					// A destination that is a constant source: the constant made by LUI, ORI, DADDIU
					// or LUI and ORI, then rd = c op x, x op c or c op c.
					const uint32_t c = NonZeroReg();
					switch (Below(4))
					{
						case 0: u.words.push_back(I(15, 0, c, Imm16())); break;
						case 1: u.words.push_back(I(13, 0, c, Imm16())); break;
						case 2: u.words.push_back(I(25, 0, c, Imm16())); break;
						default:
							u.words.push_back(I(15, 0, c, Imm16()));
							u.words.push_back(I(13, c, c, Imm16()));
							break;
					}
					const uint32_t x = Reg();
					switch (Below(3))
					{
						case 0: u.words.push_back(RegisterAlu(c, x, c)); break;
						case 1: u.words.push_back(RegisterAlu(x, c, c)); break;
						default: u.words.push_back(RegisterAlu(c, c, c)); break;
					}
					break;
				}
				case 2:
				{
					// A base computed from a constant and an offset the compiler cannot know.
					const uint32_t x = NonZeroReg();
					uint32_t y = NonZeroReg();
					if (y == x)
						y = 0;
					u.words.push_back(I(12, y, y, 0xFF0));
					u.words.push_back(I(15, 0, x, DATA_BASE >> 16));
					u.words.push_back(Chance(2) ? Special(x, y, x, 0x21) : Special(y, x, x, 0x21));
					u.words.push_back(MemoryWord(x, 16));
					break;
				}
				case 3:
				{
					// MTSA of a value within 0-15.
					const uint32_t x = NonZeroReg();
					u.words.push_back(I(12, Reg(), x, 0xF));
					u.words.push_back(Special(x, 0, 0, 0x29));
					break;
				}
				case 4:
				case 5:
				case 6:
				{
					// Conditional branches: BEQ, BNE, BLEZ, BGTZ and the likely forms, the REGIMM
					// branches, BC1F/BC1T and their likely forms.
					uint32_t w;
					switch (Below(4))
					{
						case 0:
						case 1:
						{
							static const uint32_t ops[] = {4, 5, 6, 7, 20, 21, 22, 23};
							const uint32_t op = ops[Below(8)];
							const uint32_t rs = Reg();
							const uint32_t rt = (op & 3) >= 2 ? 0 : (Chance(4) ? rs : Reg());
							w = I(op, rs, rt, 0);
							break;
						}
						case 2:
						{
							static const uint32_t rts[] = {0, 1, 2, 3, 16, 17, 18, 19};
							const uint32_t rt = rts[Below(8)];
							w = I(1, Reg(), rt, 0);
							break;
						}
						default:
						{
							w = 0x45000000u | Below(4) << 16;
							break;
						}
					}
					u.kind = Unit::Branch;
					u.target = target;
					u.words = {w, SimpleWord(Chance(3) ? Place::RaisingSlot : Place::Slot)};
					break;
				}
				case 7:
				{
					u.kind = Unit::Jump;
					u.target = target;
					u.words = {(Chance(2) ? 2u : 3u) << 26, SimpleWord(Place::RaisingSlot)};
					break;
				}
				case 8:
				{
					// JR or JALR through a register loaded with the target.
					const uint32_t x = NonZeroReg();
					uint32_t link = NonZeroReg();
					if (link == x)
						link = 31 == x ? 0 : 31;
					u.kind = Unit::RegisterJump;
					u.target = target;
					u.control = 2;
					u.words = {I(15, 0, x, 0), I(13, x, x, 0), Chance(2) ? Special(x, 0, 0, 8) : Special(x, 0, link, 9),
						SimpleWord(Place::RaisingSlot)};
					break;
				}
				case 9:
				{
					// A counted loop of one to three instructions.
					const uint32_t body = 1 + Below(3);
					u.words.push_back(I(13, 0, COUNTER, 1 + Below(4)));
					for (uint32_t i = 0; i < body; i++)
						u.words.push_back(SimpleWord());
					u.words.push_back(I(9, COUNTER, COUNTER, 0xFFFF));
					u.words.push_back(I(5, COUNTER, 0, (0u - (body + 2)) & 0xFFFF));
					u.words.push_back(SimpleWord(Place::Slot));
					break;
				}
				case 10:
				case 11:
				case 12: FpuArithmetic(u.words); break;
				case 13:
				{
					// Offset-0 accesses through a base held as a constant, unknown, in an x86 register
					// (a copy), in an XMM register (an MMI copy, a quadword loaded back). A second access
					// follows a store only, which leaves the base as it is.
					const uint32_t base = Chance(2) ? CONST_BASE : RUNTIME_BASE;
					const uint32_t x = NonZeroReg();
					uint32_t held = x;
					switch (Below(4))
					{
						case 0: held = base; break;
						case 1: u.words.push_back(Special(base, 0, x, 0x2D)); break;
						case 2: u.words.push_back(R(0x1C, base, base, x, 0x0E, 0x09)); break;
						default:
						{
							const uint32_t at = 16 * Below(DATA_SIZE / 16);
							u.words.push_back(I(31, CONST_BASE, base, at));
							u.words.push_back(I(30, CONST_BASE, x, at));
							break;
						}
					}
					const uint32_t access = MemoryWord(held, 1);
					u.words.push_back(access);
					static const uint32_t stores[] = {40, 41, 42, 43, 44, 45, 46, 31, 57, 63};
					if (std::find(std::begin(stores), std::end(stores), access >> 26) != std::end(stores) && Chance(2))
						u.words.push_back(MemoryWord(held, 1));
					break;
				}
				case 14:
				{
					// A store into the code page: past the program, or over one of its words with the
					// word itself, through a constant base or one the compiler cannot know.
					const uint32_t x = NonZeroReg();
					if (Chance(2))
						u.words.push_back(I(15, 0, x, PROGRAM_ADDRESS >> 16));
					else
					{
						u.words.push_back(I(15, 0, x, 0xFFFF));
						u.words.push_back(Special(RUNTIME_BASE, x, x, 0x2D));
					}
					if (Chance(2))
					{
						static const uint32_t stores[][2] = {{40, 1}, {41, 2}, {43, 4}, {63, 8}, {31, 16}, {57, 4}};
						const auto* s = stores[Below(std::size(stores))];
						const uint32_t offset = (CODE_SCRATCH + Below(0x1000)) & ~(s[1] - 1);
						u.words.push_back(I(s[0], x, s[0] == 57 ? Fpr() : Reg(), offset));
					}
					else
					{
						uint32_t y = NonZeroReg();
						if (y == x)
							y = x == 31 ? 30 : 31;
						const uint32_t offset = 4 * Below(m_words);
						u.words.push_back(I(35, x, y, offset));
						u.words.push_back(I(43, x, y, offset));
					}
					break;
				}
				case 15:
				{
					// A trapping SUB or DSUB of an extreme second operand (the most negative word or
					// doubleword, the largest word, -1, 0) or a random one, from r0, a random register or
					// a small constant, alone or in the slot of a taken or a not-taken branch.
					const uint32_t t = NonZeroReg();
					Unit operands;
					switch (Below(6))
					{
						case 0: operands.words = {I(15, 0, t, 0x8000)}; break;
						case 1: operands.words = {I(15, 0, t, 0x8000), R(0, 0, t, t, 0, 0x3C)}; break;
						case 2: operands.words = {I(15, 0, t, 0x7FFF), I(13, t, t, 0xFFFF)}; break;
						case 3: operands.words = {I(9, 0, t, 0xFFFF)}; break;
						case 4: operands.words = {I(13, 0, t, 0)}; break;
						default: operands.words = {I(13, Reg(), t, 1)}; break;
					}
					uint32_t rs = Reg();
					if (rs != 0 && rs != t && Chance(2))
						operands.words.push_back(I(9, 0, rs, Below(0x100)));
					Push(std::move(operands));
					const uint32_t word = Special(Chance(3) ? 0 : rs, t, Reg(), Chance(2) ? 0x22 : 0x2E);
					const int after = static_cast<int>(m_units.size()) + 1 + static_cast<int>(Below(4));
					switch (Below(3))
					{
						case 0: u.words.push_back(word); break;
						case 1: u = TakenBranch(word, after); break;
						default: u = NotTakenBranch(word, after); break;
					}
					break;
				}
				case 16:
				{
					// A branch back that is not taken (BNE of a register with itself, BLTZ of zero),
					// or a loop over the next few units counted in $25.
					if (Chance(2) && here > 1)
					{
						const uint32_t rs = Reg();
						u.kind = Unit::Branch;
						u.target = 1 + static_cast<int>(Below(static_cast<uint32_t>(here - 1)));
						u.words = {Chance(2) ? I(5, rs, rs, 0) : I(1, 0, 0, 0), SimpleWord(Chance(3) ? Place::RaisingSlot : Place::Slot)};
					}
					else if (m_loop_start < 0)
					{
						u.words.push_back(I(13, 0, LOOP_COUNTER, 1 + Below(3)));
						m_loop_start = here + 1;
						m_loop_end = here + 2 + static_cast<int>(Below(5));
					}
					else
						u.words.push_back(SimpleWord());
					break;
				}
				case 17:
				{
					// CTC1 of FCR31 with I, D, O and U clear.
					const uint32_t x = NonZeroReg();
					u.words.push_back(I(15, 0, x, 0xFFFC));
					u.words.push_back(I(13, x, x, 0x3FFF));
					u.words.push_back(Special(x, Reg(), x, 0x24));
					u.words.push_back(0x44C00000u | x << 16 | 31u << 11);
					break;
				}
				case 18:
					// An instruction that may raise an exception in the slot of a taken branch, of one
					// that is not taken, or of a likely one that is not taken (which skips it).
					u = Chance(2) ? TakenBranch(Chance(5) ? TrapWord() : SimpleWord(Place::RaisingSlot), target)
								  : NotTakenBranch(Chance(5) ? TrapWord() : SimpleWord(Place::RaisingSlot), target);
					break;
				case 19: AddTlbWrite(u.words); break;
				case 20:
					for (uint32_t i = 1 + Below(4); i > 0; i--)
						u.words.push_back(Cop2Word());
					break;
				case 21:
				{
					// BC2F, BC2T, BC2FL, BC2TL: VU1 is idle, so the F forms are taken.
					u.kind = Unit::Branch;
					u.target = target;
					u.words = {0x49000000u | Below(4) << 16, Chance(3) ? Cop2Word() : SimpleWord(Place::RaisingSlot)};
					break;
				}
				default: u.words.push_back(SimpleWord()); break;
			}
			Push(std::move(u));
		}

		std::mt19937_64 m_rng;
		std::vector<uint32_t> m_pool;
		uint32_t m_tlb_base = 0;
		std::vector<Unit> m_units;
		uint32_t m_words = 0;
		int m_loop_start = -1, m_loop_end = 0;
	};
} // namespace IR5900ProgramsTest

namespace IR5900ProgramsTest
{
	// Many programs on both providers, each from its own seeded random start: the machine is built
	// once per fast-memory setting and the recompiler reset once per SIMD level; between programs
	// only the program's blocks are dropped.
	class RecompilerProgramBatches : public RecompilerPrograms
	{
	protected:
		// The programs' macro instructions go to microVU0, which VU0's programs may run on too.
		static void SetUpTestSuite()
		{
			RecompilerPrograms::SetUpTestSuite();
			mVUInitVU0();
			mVUInitVU1();
		}

		static void TearDownTestSuite()
		{
			microVU0.Close();
			microVU1.Close();
			mtvuThread.Close();
			RecompilerPrograms::TearDownTestSuite();
		}

		void SetUp() override
		{
			RecompilerPrograms::SetUp();
			m_saved_csr = _mm_getcsr();
		}

		void TearDown() override
		{
			_mm_setcsr(m_saved_csr);
			RecompilerPrograms::TearDown();
		}

		uint32_t m_saved_csr = 0;

		// Room for the longest program.
		static constexpr uint32_t PROGRAM_BYTES = 0x4000;

		static std::string Text(const char* format, uint64_t a, uint64_t b)
		{
			char text[160];
			std::snprintf(text, sizeof(text), format, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
			return text;
		}

		// The first place where the recompiler's run (b) leaves something other than the
		// interpreter's (a), or nothing when they agree.
		static std::string FirstDifference(const MachineState& a, const MachineState& b)
		{
			if (b.bounded && !a.bounded)
				return "bound: the recompiler's run " + RunBound::What();
			if (b.halts != a.halts || b.halt_value != a.halt_value)
				return Text("halt: interpreter %llx, recompiler %llx", (uint64_t{static_cast<uint32_t>(a.halts)} << 32) | a.halt_value,
					(uint64_t{static_cast<uint32_t>(b.halts)} << 32) | b.halt_value);
			if (b.regs.pc != a.regs.pc)
				return Text("PC: interpreter %llx, recompiler %llx", a.regs.pc, b.regs.pc);
			for (int i = 0; i < 32; i++)
				for (int half = 0; half < 2; half++)
					if (b.regs.GPR[i].UD[half] != a.regs.GPR[i].UD[half])
						return "GPR " + std::to_string(i) + (half ? " high" : " low") +
							   Text(": interpreter %llx, recompiler %llx", a.regs.GPR[i].UD[half], b.regs.GPR[i].UD[half]);
			for (int half = 0; half < 2; half++)
			{
				if (b.regs.HI.UD[half] != a.regs.HI.UD[half])
					return std::string("HI") + (half ? " high" : " low") + Text(": interpreter %llx, recompiler %llx", a.regs.HI.UD[half], b.regs.HI.UD[half]);
				if (b.regs.LO.UD[half] != a.regs.LO.UD[half])
					return std::string("LO") + (half ? " high" : " low") + Text(": interpreter %llx, recompiler %llx", a.regs.LO.UD[half], b.regs.LO.UD[half]);
			}
			if (b.regs.sa != a.regs.sa)
				return Text("SA: interpreter %llx, recompiler %llx", a.regs.sa, b.regs.sa);
			for (int r = 0; r < 32; r++)
			{
				const uint32_t x = reinterpret_cast<const uint32_t*>(&a.regs.CP0)[r], y = reinterpret_cast<const uint32_t*>(&b.regs.CP0)[r];
				if (r != 9 && x != y)
					return "COP0 register " + std::to_string(r) + Text(": interpreter %llx, recompiler %llx", x, y);
			}
			for (int r = 0; r < 32; r++)
			{
				if (b.fpu.FPR[r] != a.fpu.FPR[r])
					return "FPR " + std::to_string(r) + Text(": interpreter %llx, recompiler %llx", a.fpu.FPR[r], b.fpu.FPR[r]);
				if (b.fpu.FCR[r] != a.fpu.FCR[r])
					return "FCR " + std::to_string(r) + Text(": interpreter %llx, recompiler %llx", a.fpu.FCR[r], b.fpu.FCR[r]);
			}
			if (b.fpu.ACC != a.fpu.ACC)
				return Text("ACC: interpreter %llx, recompiler %llx", a.fpu.ACC, b.fpu.ACC);
			for (size_t i = 0; i < a.data.size(); i++)
				if (b.data[i] != a.data[i])
					return Text("data byte at %llx: interpreter %llx", DATA_PHYS + i, a.data[i]) + ", recompiler " + Hex(b.data[i]);
			if (b.code != a.code)
				return "code memory";
			for (size_t i = 0; i < a.vu0.size(); i++)
				if (b.vu0[i] != a.vu0[i])
					return Text("VU0 word %llu (VF, VI, ACC): interpreter %llx", i, a.vu0[i]) + ", recompiler " + Hex(b.vu0[i]);
			return {};
		}

		// The program's words as they can be pasted into a test, and its disassembly.
		static std::string Listing(const std::vector<uint32_t>& words)
		{
			std::string list = "{", text;
			for (size_t i = 0; i < words.size(); i++)
			{
				char w[16];
				std::snprintf(w, sizeof(w), "0x%08x", words[i]);
				list += (i ? ", " : "") + std::string(w);
				const uint32_t address = PROGRAM_ADDRESS + 4 * static_cast<uint32_t>(i);
				text += Text("\n%llx %08llx  ", address, words[i]);
				R5900::R5900Disassemble(text, words[i], address, false);
			}
			return list + "}" + text;
		}

		// The start of a run after the first: the CPU reset, the random state, the program loaded into a
		// cleared program area (the memory map, the halt port and the exception vectors stay), the host
		// control word the VM loads for the FPU. Only the RAM that takes the new program is made
		// writable again; the fast-memory views of its page stay as the last compile left them, and a
		// store into the code page goes through the recompiler's fault handling (opening every view for
		// each run would cost more than the run).
		static void Restart(const std::vector<uint32_t>& words, uint32_t seed)
		{
			HostSys::MemProtect(Block().Main + PROGRAM_PHYS, PROGRAM_BYTES, PageProtectionMode::ReadWrite());
			std::memset(Block().Main + PROGRAM_PHYS, 0, PROGRAM_BYTES);
			intInstall();
			cpuReset();
			cpuRegs.CP0.Status = 0;
			g_halt = {};
			Randomise(seed);
			cpuRegs.GPR[RandomR5900ProgramGenerator::RUNTIME_BASE].UD[0] = 0xFFFFFFFF00000000ull | RandomR5900ProgramGenerator::DATA_BASE;
			ResetVU0(seed);
			Load(words);
			_mm_setcsr(EmuConfig.Cpu.FPUFPCR.bitmask);
		}

		// VU0 from the seed: moderate floats in VF1-VF31 and ACC, small integers in VI1-VI15, the
		// programs that VCALLMS starts in its micro memory, its programs on microVU0 for every fourth
		// seed and on its interpreter for the others (a fresh microVU0 costs more than a run).
		static void ResetVU0(uint32_t seed)
		{
			using namespace VUTest;
			std::mt19937_64 rng(seed ^ 0x5EED0C02u);
			const auto moderate = [&rng] {
				const int64_t n = static_cast<int64_t>(rng() % 4001) - 2000;
				return static_cast<float>(n) / 16.0f;
			};
			uint8_t* const data = VU0.dataMem;
			uint8_t* const micro = VU0.microMem;
			std::memset(&VU0, 0, sizeof(VU0));
			VU0.dataMem = data;
			VU0.microMem = micro;
			vuMemoryReset();
			for (int r = 1; r < 32; r++)
				for (float& f : VU0.VF[r].F)
					f = moderate();
			for (float& f : VU0.ACC.F)
				f = moderate();
			for (int r = 1; r < 16; r++)
				VU0.VI[r].UL = static_cast<uint32_t>(rng() & 0xFF);
			const Pair programs[] = {
				{LowerIADDIU(10, 10, 3), Upper(Fn::ADD, XYZW, 22, 21, 20)},
				{LowerIntOp(0x30, 12, 10, 11), UPPER_NOP},
				END,
				NOPS,
				// At 0x20.
				{LowerIADDIU(12, 12, 1), Upper(Fn::ADD, X | Y, 20, 21, 22)},
				END,
				NOPS,
			};
			std::memset(VU0.microMem, 0, VUMemorySize::VU0Micro);
			std::memcpy(VU0.microMem, programs, sizeof(programs));
			const bool micro_vu0 = (seed & 3) == 0;
			EmuConfig.Cpu.Recompiler.EnableVU0 = micro_vu0;
			vu0Provider = micro_vu0 ? static_cast<BaseVUmicroCPU*>(&microVU0Provider) : &vu0Interp;
			vu1Provider = &vu1Interp;
			if (micro_vu0)
				microVU0Provider.Reset();
		}

		// The state after a run, with the whole program area (the stores into the code page land past
		// the program).
		static MachineState CaptureRun(const std::vector<uint32_t>& words)
		{
			MachineState s = Capture(words, PROGRAM_ADDRESS);
			s.code.assign(Block().Main + PROGRAM_PHYS, Block().Main + PROGRAM_PHYS + PROGRAM_BYTES);
			// A VU0 program still running runs to its end first.
			vu0Finish();
			const auto words_of = [&s](const void* p, size_t bytes) {
				const uint32_t* const w = static_cast<const uint32_t*>(p);
				s.vu0.insert(s.vu0.end(), w, w + bytes / 4);
			};
			words_of(VU0.VF, sizeof(VU0.VF));
			for (const auto& vi : VU0.VI)
				s.vu0.push_back(vi.UL);
			words_of(&VU0.ACC, sizeof(VU0.ACC));
			return s;
		}

		static MachineState RunInterpreter(const std::vector<uint32_t>& words, uint32_t seed)
		{
			Restart(words, seed);
			eeActiveCpu = &eeInterpreterCpu;
			eeInterpreterCpu.Reset();
			intExitRequested = false;
			RunBound::Arm();
			eeInterpreterCpu.Execute();
			return CaptureRun(words);
		}

		static MachineState RunRecompiler(const std::vector<uint32_t>& words, uint32_t seed)
		{
			Restart(words, seed);
			// The blocks of the last program on these pages go.
			recClearEE(PROGRAM_PHYS, PROGRAM_BYTES / 4);
			eeActiveCpu = &eeRecompilerCpu;
			intExitRequested = false;
			recExitPending = false;
			RunBound::Arm();
			recExecuteEE();
			return CaptureRun(words);
		}

		// The program with as many instructions turned into NOPs as keep the two runs apart in the same
		// place (in the current setting), for a fixed test. What makes addresses and loop counts
		// (LUI, ORI, ANDI, the loop counters) stays.
		static std::vector<uint32_t> Reduce(std::vector<uint32_t> words, uint32_t seed)
		{
			const auto where = [](const std::string& difference) { return difference.substr(0, difference.find(':')); };
			const std::string first = where(FirstDifference(RunInterpreter(words, seed), RunRecompiler(words, seed)));
			for (size_t i = 0; i + 4 < words.size(); i++)
			{
				const uint32_t w = words[i], op = w >> 26;
				const auto counts = [w](uint32_t r) { return ((w >> 16) & 31) == r || ((w >> 21) & 31) == r; };
				if (w == 0 || op == 15 || op == 13 || op == 12 || counts(RandomR5900ProgramGenerator::COUNTER) ||
					counts(RandomR5900ProgramGenerator::LOOP_COUNTER))
					continue;
				std::vector<uint32_t> shorter = words;
				shorter[i] = 0;
				const MachineState a = RunInterpreter(shorter, seed);
				if (a.halts == 1 && where(FirstDifference(a, RunRecompiler(shorter, seed))) == first)
					words = std::move(shorter);
			}
			return words;
		}

		// Sources assembled with the halt after them, each run from two random starts (seeds 1 and 2
		// for the first program, 2 and 3 for the second and so on), all in one batch.
		static void CompareSources(const std::vector<std::string>& sources)
		{
			std::vector<std::vector<uint32_t>> assembled;
			for (const std::string& source : sources)
			{
				assembled.push_back(AssembleAt(source + HaltLoop(), PROGRAM_ADDRESS));
				ASSERT_FALSE(assembled.back().empty()) << source;
			}
			std::vector<std::vector<uint32_t>> programs;
			std::vector<uint32_t> seeds;
			for (const uint32_t first_seed : {1u, 2u})
			{
				for (size_t i = 0; i < assembled.size(); i++)
				{
					programs.push_back(assembled[i]);
					seeds.push_back(first_seed + static_cast<uint32_t>(i));
				}
			}
			CompareAll(programs, seeds);
		}

		// Each program from its own seed, counting up from the first.
		static void CompareAll(const std::vector<std::vector<uint32_t>>& programs, uint32_t first_seed)
		{
			std::vector<uint32_t> seeds;
			for (size_t i = 0; i < programs.size(); i++)
				seeds.push_back(first_seed + static_cast<uint32_t>(i));
			CompareAll(programs, seeds);
		}

		// Each program on the interpreter, then on the recompiler with fast memory off and on at SIMD
		// levels 0 to 2, from the random start of its seed; a failure shows the program's number and
		// seed, the setting, the first difference and the program. Every run is bounded (RunBound): one
		// that does not halt fails as a difference. After MAX_FAILURES differing runs the rest are
		// left, so that a fault that keeps many programs from halting ends the test soon.
		static void CompareAll(const std::vector<std::vector<uint32_t>>& programs, const std::vector<uint32_t>& seeds)
		{
			constexpr int MAX_FAILURES = 24;
			std::vector<MachineState> expected;
			Prepare(false);
			for (size_t i = 0; i < programs.size(); i++)
			{
				expected.push_back(RunInterpreter(programs[i], seeds[i]));
				EXPECT_TRUE(expected.back().halts == 1 && !expected.back().bounded)
					<< "program " << i << ", seed " << seeds[i] << ": the interpreter's run "
					<< (expected.back().bounded ? RunBound::What() : "did not halt once") << ":\n"
					<< Listing(programs[i]);
			}
			int failures = 0;
			ForEachRecompilerSetting([&](bool fastmem, int level) {
				for (size_t i = 0; i < programs.size() && failures < MAX_FAILURES; i++)
				{
					const uint32_t seed = seeds[i];
					const std::string difference = FirstDifference(expected[i], RunRecompiler(programs[i], seed));
					if (difference.empty())
						continue;
					const std::string what = "program " + std::to_string(i) + ", seed " + std::to_string(seed) +
											 (fastmem ? ", fast memory" : ", lookup path") + ", SIMD level " + std::to_string(level) +
											 ": " + difference;
					if (++failures <= 3)
					{
						const std::vector<uint32_t> reduced = Reduce(programs[i], seed);
						ADD_FAILURE() << what << "\nprogram " << Listing(programs[i]) << "\nreduced to "
									  << FirstDifference(RunInterpreter(reduced, seed), RunRecompiler(reduced, seed)) << "\n"
									  << Listing(reduced);
					}
					else
					{
						ADD_FAILURE() << what;
					}
				}
			});
			EXPECT_EQ(failures, 0) << "runs that differ from the interpreter's"
								   << (failures >= MAX_FAILURES ? " (the runs after these were left)" : "");
		}
	};
} // namespace IR5900ProgramsTest

TEST_F(RecompilerProgramBatches, RandomProgramsLeaveTheInterpretersState)
{
	// A fixed run of seeds and a few new ones each time (printed), every failure naming the
	// program's number and seed. With GSR_FUZZ_SEED in the environment the fixed run starts from
	// that seed, so that a failing seed runs again first: a program of 48 units as program 0 with
	// GSR_FUZZ_SEED at its seed, one of 96 as program 500 with GSR_FUZZ_SEED at its seed less 500.
	const char* const env = std::getenv("GSR_FUZZ_SEED");
	const uint32_t first_seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) : 1;
	std::vector<std::vector<uint32_t>> programs;
	std::vector<uint32_t> seeds;
	const auto add = [&](uint32_t seed, size_t units) {
		programs.push_back(RandomR5900ProgramGenerator(seed).Generate(units));
		seeds.push_back(seed);
	};
	for (uint32_t i = 0; i < 500; i++)
		add(first_seed + i, 48);
	// Some twice as long, with more blocks, more registers held across them and longer loops.
	for (uint32_t i = 500; i < 560; i++)
		add(first_seed + i, 96);
	std::random_device fresh;
	for (int i = 0; i < 6; i++)
	{
		const uint32_t seed = fresh();
		const size_t units = i < 4 ? 48 : 96;
		std::printf("fresh seed %u: program %zu, %zu units\n", seed, programs.size(), units);
		add(seed, units);
	}
	std::fflush(stdout);
	CompareAll(programs, seeds);
}

// --- A constant source that is also the destination ------------------------------------------------

// rd = rs op rt where rd is a source the compiler knows as a constant: the constant is the operand's
// value although the destination's register is not loaded with it.
TEST_F(RecompilerProgramBatches, ADestinationThatIsAConstantSourceTakesTheConstantsValue)
{
	// The programs that showed it: a sum, a base address computed from a constant and a 64-bit
	// difference.
	std::vector<std::string> sources = {
		" lui $8, 0x567\n addu $8, $8, $19\n lui $9, 0x567\n addu $9, $19, $9\n",
		" andi $9, $9, 0xffc\n lui $8, 0x8002\n addu $8, $8, $9\n lw $10, 0($8)\n",
		" lui $8, 0x567\n ori $8, $8, 0x1234\n dsubu $8, $8, $19\n",
	};

	// Every register ALU instruction and variable shift with rd equal to a constant rs and to a
	// constant rt: a constant that fits an immediate, one that needs 64 bits, and the other source
	// held in an XMM register. Operands are kept small so that the trapping forms do not trap.
	for (const char* op : {"add", "addu", "sub", "subu", "dadd", "daddu", "dsub", "dsubu", "and", "or", "xor", "nor", "slt",
			 "sltu", "movz", "movn", "sllv", "srlv", "srav", "dsllv", "dsrlv", "dsrav"})
	{
		const std::string o = std::string(" ") + op + " ";
		std::string s = " sra $19, $19, 8\n sra $20, $20, 8\n por $20, $20, $zero\n";
		for (const char* constant : {" lui $8, 0x567\n ori $8, $8, 0x1234\n", " dli $8, 0x123456789\n", " li $8, 3\n", " li $8, 0\n"})
		{
			s += std::string(constant) + o + "$8, $8, $19\n xor $2, $2, $8\n";
			s += std::string(constant) + o + "$8, $19, $8\n xor $3, $3, $8\n";
			s += std::string(constant) + o + "$8, $8, $20\n daddu $2, $2, $8\n";
			s += std::string(constant) + o + "$8, $20, $8\n daddu $3, $3, $8\n";
			// The constant used again afterwards, and both sources the constant.
			s += std::string(constant) + " move $9, $8\n" + o + "$9, $9, $8\n xor $2, $2, $9\n xor $3, $3, $8\n";
		}
		sources.push_back(s);
	}
	CompareSources(sources);
}

// A misaligned store or load in a delay slot is abandoned as the interpreter abandons it: memory and
// the register keep their values and the program goes on after the slot, taken branch or not, at a
// constant and at a run-time address, with the slot moved before the branch and kept after it.
TEST_F(RecompilerProgramBatches, AMisalignedAccessInADelaySlotIsAbandonedAsOnTheInterpreter)
{
	const char* const programs[] = {
		" lui $28, 0x8002\n beq $0, $0, 1f\n sw $9, 2($28)\n ori $s7, $s7, 1\n1: ori $s7, $s7, 2\n",
		" lui $28, 0x8002\n beq $9, $0, 1f\n sw $9, 2($28)\n ori $s7, $s7, 1\n1: ori $s7, $s7, 2\n",
		" lui $28, 0x8002\n sw $28, 0xf80($28)\n lw $28, 0xf80($28)\n beq $0, $0, 1f\n sw $9, 2($28)\n ori $s7, $s7, 1\n"
		"1: ori $s7, $s7, 2\n",
		" lui $28, 0x8002\n sw $28, 0xf80($28)\n lw $28, 0xf80($28)\n bne $0, $0, 1f\n sd $9, 4($28)\n ori $s7, $s7, 1\n"
		"1: ori $s7, $s7, 2\n",
		" lui $28, 0x8002\n beql $0, $0, 1f\n lw $10, 1($28)\n ori $s7, $s7, 1\n1: ori $s7, $s7, 2\n",
		" lui $28, 0x8002\n sw $28, 0xf80($28)\n lw $28, 0xf80($28)\n j 1f\n lh $10, 0x101($28)\n ori $s7, $s7, 1\n"
		"1: ori $s7, $s7, 2\n",
		// An overflow after the abandoned slot is no delay slot's (Cause.BD clear, EPC at the add).
		" lui $28, 0x8002\n beq $0, $0, 1f\n sw $9, 2($28)\n lui $t0, 0x7fff\n ori $t0, 0xffff\n add $t1, $t0, $t0\n1: nop\n",
	};
	std::vector<std::string> sources;
	for (const char* program : programs)
		sources.push_back(std::string(" li $s7, 0\n") + program);
	CompareSources(sources);

	// The store itself: the word it would have written keeps its random value, and the code after
	// the slot runs (the abandoned slot takes its branch with it).
	const std::vector<uint32_t> words =
		AssembleAt(std::string(" li $s7, 0\n") + programs[0] + HaltLoop(), PROGRAM_ADDRESS);
	const MachineState untouched = RunOn(&eeInterpreterCpu, AssembleAt(HaltLoop(), PROGRAM_ADDRESS), 1, false, PROGRAM_ADDRESS);
	for (const bool fastmem : {false, true})
	{
		const MachineState after = RunOn(&eeRecompilerCpu, words, 1, fastmem, PROGRAM_ADDRESS);
		EXPECT_EQ(after.halts, 1);
		EXPECT_TRUE(std::equal(after.data.begin(), after.data.begin() + 8, untouched.data.begin())) << "the store was made";
		EXPECT_EQ(after.regs.GPR[23].UD[0], 3u);
	}
}

// Links against their delay slots: the link is written before the slot runs, so a slot that reads or
// writes the link register, or that leaves early (a misaligned access, an overflow), sees or leaves
// what the interpreter does; a BGEZAL or BLTZAL on ra tests ra's value from before the link.
TEST_F(RecompilerProgramBatches, ALinkIsWrittenBeforeItsDelaySlotRuns)
{
	const char* const programs[] = {
		" la $t3, 1f\n jalr $a0, $t3\n addu $v0, $a0, $t1\n nop\n1: nop\n",
		" la $t3, 1f\n jalr $v0, $t3\n daddu $v0, $v1, $t6\n nop\n1: nop\n",
		" la $t3, 1f\n jalr $a0, $t3\n pextlb $s1, $a0, $s3\n nop\n1: nop\n",
		" lui $gp, 0x8002\n la $t3, 1f\n jalr $at, $t3\n ld $a3, 0xe8a($gp)\n li $t5, 1\n1: nop\n",
		" lui $t0, 0x7fff\n ori $t0, 0xffff\n la $t3, 1f\n jalr $at, $t3\n add $t1, $t0, $t0\n1: nop\n",
		// The assembler refuses ra as their operand: bgezall, bltzal and bltzall $ra to 1f.
		" .word 0x07f30002\n addiu $t0, $ra, 1\n li $t1, 1\n1: nop\n",
		" .word 0x07f00002\n addiu $t0, $ra, 1\n li $t1, 1\n1: nop\n",
		" li $ra, -5\n .word 0x07f00002\n nop\n li $t1, 1\n1: nop\n",
		" li $ra, 5\n .word 0x07f20002\n nop\n li $t1, 1\n1: nop\n",
	};
	// The random ra of seed 1 or 2 is negative once, so both outcomes are met.
	CompareSources(std::vector<std::string>(std::begin(programs), std::end(programs)));
}

// A multiply whose destination is one of its sources writes the result to the register file: a
// later read of that register, which the analysis wants cached, sees the product.
TEST_F(RecompilerProgramBatches, AMultiplyIntoItsOwnSourceIsReadBackAsTheProduct)
{
	CompareSources({
		" mult $s0, $t7, $s0\n mtlo1 $s0\n daddu $v0, $s0, $s0\n",
		" madd1 $at, $at, $s0\n ori $a3, $zero, 0x24ee\n dsrlv $a3, $at, $a3\n xor $v1, $at, $a3\n",
		" multu $t1, $t1, $t2\n mthi $t1\n divu $zero, $t1, $t2\n or $v0, $t1, $t2\n",
	});
}

// --- Offset-0 accesses through a base held in an XMM register --------------------------------------

// A base that an MMI instruction left in an XMM register holds a kseg0 address sign-extended to 64
// bits: moved into the address register for an access with offset 0 (nothing added to it), it must
// still come out as the 32-bit address, for every width, load and store, and for the COP1 forms.
TEST_F(RecompilerProgramBatches, AnOffsetZeroAccessThroughAnXmmHeldBaseUsesTheThirtyTwoBitAddress)
{
	std::vector<std::string> sources;
	for (const char* access : {"lb $9", "lbu $9", "lh $9", "lhu $9", "lw $9", "lwu $9", "ld $9", "lq $9", "sb $17", "sh $17",
			 "sw $17", "sd $17", "sq $17", "lwl $9", "lwr $9", "ldl $9", "ldr $9", "swl $17", "swr $17", "sdl $17", "sdr $17",
			 "lwc1 $f1", "swc1 $f1"})
		sources.push_back(std::string(" lui $28, 0x8002\n pcpyld $8, $28, $28\n ") + access + ", 0($8)\n");
	// The form random programs met: a quadword store through the base, then, after a block boundary,
	// an offset-0 halfword store through it (the base a loaded value, not a constant).
	sources.push_back(" lui $28, 0x8002\n sw $28, 0xf80($28)\n lw $28, 0xf80($28)\n b 1f\n nop\n1: sq $17, 0x30($28)\n"
					  " sh $17, 0($28)\n lw $9, 0($28)\n");
	CompareSources(sources);
}

// --- SYSCALL, BREAK and traps in delay slots --------------------------------------------------------

// An exception raised in the delay slot of a taken branch is the slot's: Cause with BD, EPC at the
// branch, the program on at the vector (which halts); a trap that does not trap there lets the branch
// go on. Every kind of branch and jump, a loop's branch back included.
TEST_F(RecompilerProgramBatches, AnExceptionInADelaySlotReachesTheVectorWithBranchDelaySet)
{
	const char* const branches[] = {
		" beq $0, $0, 1f\n",
		" beql $0, $0, 1f\n",
		" bne $28, $0, 1f\n",
		" bnel $28, $0, 1f\n",
		" bgez $0, 1f\n",
		" bgezal $0, 1f\n",
		" ctc1 $0, $31\n bc1f 1f\n",
		" j 1f\n",
		" jal 1f\n",
		" la $t3, 1f\n jr $t3\n",
		" la $t3, 1f\n jalr $t3\n",
		" li $t4, 3\n2: addiu $t5, $t5, 1\n addiu $t4, $t4, -1\n bne $t4, $0, 2b\n",
	};
	const char* const slots[] = {" teq $0, $0\n", " tnei $28, 0\n", " break\n", " syscall\n", " teq $28, $0\n"};
	std::vector<std::string> sources;
	for (const char* branch : branches)
		for (const char* slot : slots)
			sources.push_back(std::string(" lui $28, 0x8002\n li $3, 0x50\n li $s7, 0\n") + branch + slot +
							  " ori $s7, $s7, 1\n1: ori $s7, $s7, 2\n");
	CompareSources(sources);

	// The interpreter's result, as the recompiler leaves it: a trap (code 13) in the slot of the BEQ
	// at the program's third word.
	const std::vector<uint32_t> words =
		AssembleAt(" lui $28, 0x8002\n li $s7, 0\n beq $0, $0, 1f\n teq $0, $0\n ori $s7, $s7, 1\n1: ori $s7, $s7, 2\n" + HaltLoop(),
			PROGRAM_ADDRESS);
	for (const bool fastmem : {false, true})
	{
		const MachineState after = RunOn(&eeRecompilerCpu, words, 1, fastmem, PROGRAM_ADDRESS);
		EXPECT_EQ(after.halts, 1);
		EXPECT_EQ(after.halt_value, HALT_EXCEPTION);
		EXPECT_EQ(after.regs.CP0.Cause & 0x8000007Cu, 0x80000034u);
		EXPECT_EQ(after.regs.CP0.EPC, PROGRAM_ADDRESS + 8);
		EXPECT_EQ(after.regs.GPR[23].UD[0], 0u) << "the branch went on after the exception";
	}
}

// SUB and DSUB of the most negative value: the overflow is that of rs plus the negated rt, and the
// negation of the most negative value is that value again, so rs >= 0 gives no exception and the
// branch whose delay slot holds the subtraction goes on to its target; a negative rs overflows.
// Every kind of branch and jump, a loop's branch back, constant and run-time operands.
TEST_F(RecompilerProgramBatches, ASubtractionOfTheMostNegativeValueInATakenSlotKeepsItsBranch)
{
	const char* const branches[] = {
		" beq $0, $0, 1f\n",
		" beql $0, $0, 1f\n",
		" bne $28, $0, 1f\n",
		" bnel $28, $0, 1f\n",
		" bne $7, $0, 1f\n",
		" bgez $0, 1f\n",
		" bgezal $0, 1f\n",
		" ctc1 $0, $31\n bc1f 1f\n",
		" j 1f\n",
		" jal 1f\n",
		" la $t3, 1f\n jr $t3\n",
		" la $t3, 1f\n jalr $t3\n",
		" li $t4, 3\n2: addiu $t5, $t5, 1\n addiu $t4, $t4, -1\n bne $t4, $0, 2b\n",
	};
	// $3 and $4 the 32- and 64-bit most negative values, $5 a non-negative and $8 a negative value the
	// compiler knows, $9 and $10 the run-time copies of $3 and $5; $7 is not zero at run time.
	const char* const slots[] = {
		" sub $6, $0, $3\n",
		" sub $6, $5, $3\n",
		" sub $6, $10, $9\n",
		" sub $6, $8, $3\n",
		" dsub $6, $0, $4\n",
		" dsub $6, $10, $4\n",
		" dsub $6, $8, $4\n",
		" dsub $6, $5, $9\n",
	};
	const std::string setup = " lui $28, 0x8002\n li $s7, 0\n lui $3, 0x8000\n dsll32 $4, $3, 0\n li $5, 0x1234\n li $8, -5\n"
							  " sd $3, 0xf80($28)\n ld $9, 0xf80($28)\n sd $5, 0xf88($28)\n ld $10, 0xf88($28)\n"
							  " ori $7, $10, 1\n";
	std::vector<std::string> sources;
	for (const char* branch : branches)
		for (const char* slot : slots)
			sources.push_back(setup + branch + slot + " ori $s7, $s7, 1\n1: ori $s7, $s7, 2\n");
	// The words as found: LUI $3, 0x8000; BEQ $0, $0 over one word; SUB $6, $0, $3; ADDIU $22, $0, 1.
	sources.push_back(" .word 0x3c038000, 0x10000002, 0x00033022, 0x24160001\n nop\n");
	CompareSources(sources);

	// The loop runs all three passes on the recompiler too, and the skipped word stays skipped.
	const std::vector<uint32_t> words = AssembleAt(setup + branches[12] + slots[0] + " li $22, 1\n" + HaltLoop(), PROGRAM_ADDRESS);
	const std::vector<uint32_t> found =
		AssembleAt(" li $22, 7\n .word 0x3c038000, 0x10000002, 0x00033022, 0x24160001\n nop\n" + HaltLoop(), PROGRAM_ADDRESS);
	ForEachRecompilerSetting([&](bool fastmem, int) {
		const MachineState loop = RunOn(&eeRecompilerCpu, words, 1, fastmem, PROGRAM_ADDRESS);
		EXPECT_EQ(loop.halts, 1);
		EXPECT_EQ(loop.halt_value, 0u);
		EXPECT_EQ(loop.regs.GPR[12].UD[0], 0u) << "the loop's counter";
		const MachineState after = RunOn(&eeRecompilerCpu, found, 1, fastmem, PROGRAM_ADDRESS);
		EXPECT_EQ(after.regs.GPR[22].UD[0], 7u) << "the word after the slot ran";
		EXPECT_EQ(after.regs.GPR[6].UD[0], 0xFFFFFFFF80000000ull);
	});
}

// An exception raised in the delay slot of a branch that is not taken is an ordinary instruction's:
// Cause.BD clear and EPC at the slot (the trap's own address; past the instruction for an overflow),
// with the slot compiled after the branch and ahead of it, the condition known to the compiler or
// not. A likely branch that is not taken skips its slot, so nothing is raised there.
TEST_F(RecompilerProgramBatches, AnExceptionInTheSlotOfABranchNotTakenIsNoDelaySlotException)
{
	const char* const branches[] = {
		" bne $0, $0, 1f\n",
		" beq $28, $0, 1f\n",
		" beq $7, $0, 1f\n",
		" bne $7, $7, 1f\n",
		" bgtz $0, 1f\n",
		" bltz $7, 1f\n",
		" bltzal $7, 1f\n",
		" blez $7, 1f\n",
		" ctc1 $0, $31\n bc1t 1f\n",
		" beql $7, $0, 1f\n",
		" bnel $0, $0, 1f\n",
		" bgezl $11, 1f\n",
	};
	// $t0 and $t1 the largest positive word, known to the compiler and loaded at run time, $12 a
	// 64-bit value whose double overflows, $7 positive at run time, $11 negative.
	const char* const slots[] = {" teq $0, $0\n", " tnei $28, 0\n", " syscall\n", " break\n", " add $t2, $t0, $t0\n",
		" add $t2, $t1, $t0\n", " dadd $t2, $12, $12\n", " addi $t2, $t1, 1\n"};
	const std::string setup = " lui $28, 0x8002\n li $3, 0x50\n li $s7, 0\n lui $t0, 0x7fff\n ori $t0, 0xffff\n li $11, -3\n"
							  " sd $t0, 0xf80($28)\n ld $t1, 0xf80($28)\n ori $7, $t1, 0\n dsll32 $12, $t1, 0\n";
	std::vector<std::string> sources;
	for (const char* branch : branches)
		for (const char* slot : slots)
			sources.push_back(setup + branch + slot + " ori $s7, $s7, 1\n1: ori $s7, $s7, 2\n");
	CompareSources(sources);

	// The interpreter's marks, as the recompiler leaves them: a trap (code 13) in the slot at the
	// program's fourth word, an overflow (code 12) past it.
	const char* const found[][2] = {{" teq $0, $0\n", "trap"}, {" add $t2, $t0, $t0\n", "overflow"}};
	for (const auto& [slot, what] : found)
	{
		SCOPED_TRACE(what);
		const bool trap = std::string(what) == "trap";
		const std::vector<uint32_t> words = AssembleAt(
			" lui $t0, 0x7fff\n ori $t0, 0xffff\n bne $0, $0, 1f\n" + std::string(slot) + " nop\n1: nop\n" + HaltLoop(),
			PROGRAM_ADDRESS);
		ForEachRecompilerSetting([&](bool fastmem, int) {
			const MachineState after = RunOn(&eeRecompilerCpu, words, 1, fastmem, PROGRAM_ADDRESS);
			EXPECT_EQ(after.halt_value, HALT_EXCEPTION);
			EXPECT_EQ(after.regs.CP0.Cause & 0x8000007Cu, trap ? 0x34u : 0x30u);
			EXPECT_EQ(after.regs.CP0.EPC, PROGRAM_ADDRESS + (trap ? 12 : 16));
		});
	}
}

// A misaligned LWC1 or SWC1 is reported and skipped, and in a delay slot the branch goes on: to its
// target when it is taken (a jump, a branch the compiler folds, a likely branch, a register jump
// with its slot moved ahead of it or kept after it), after the slot when it is not.
TEST_F(RecompilerProgramBatches, AMisalignedCoprocessorOneAccessInADelaySlotKeepsItsBranch)
{
	const char* const branches[] = {
		" j 1f\n",
		" jal 1f\n",
		" beq $0, $0, 1f\n",
		" beql $0, $0, 1f\n",
		" bnel $10, $0, 1f\n",
		" beql $10, $10, 1f\n",
		" bne $0, $0, 1f\n",
		" la $t3, 1f\n jr $t3\n",
		" la $t3, 1f\n jalr $t3\n",
	};
	const char* const slots[] = {" lwc1 $f1, 2($28)\n", " swc1 $f2, 5($28)\n", " lwc1 $f3, 0x11($10)\n", " swc1 $f4, 0x23($10)\n"};
	std::vector<std::string> sources;
	for (const char* branch : branches)
		for (const char* slot : slots)
			sources.push_back(std::string(" lui $28, 0x8002\n sw $28, 0xf80($28)\n lw $10, 0xf80($28)\n li $s7, 0\n") + branch +
							  slot + " ori $s7, $s7, 1\n1: ori $s7, $s7, 2\n");
	CompareSources(sources);
}
