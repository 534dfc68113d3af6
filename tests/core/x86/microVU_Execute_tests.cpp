// microVU against the interpreters on the CPU thread; then the program cache across runs, the
// cycle charge, the entry cycle test and the run entry.
#include "core/x86/microVU.h"
#include "core/x86/microVU_Compile.h"

#include "common/HostSys.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/x86/MicroVUDifferential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace VUTest;
using namespace MicroVUExecuteTest;

class MicroVUDifferential : public MicroVUModeFixture
{
};

TEST_P(MicroVUDifferential, ProgramsLeaveWhatTheInterpreterLeaves)
{
	const auto [unit, flag_hack, level] = GetParam();
	uint32_t seed = 1;
	for (const Program& p : Programs(unit))
		Differ(unit, p, seed++);
}

INSTANTIATE_TEST_SUITE_P(UnitsFlagHackAndSIMDLevels, MicroVUDifferential,
	::testing::Combine(::testing::Values(0, 1), ::testing::Bool(), ::testing::Values(0, 1, 2)));

namespace MicroVUExecuteTest
{
	inline void VUFixture_Load(const std::vector<Pair>& pairs)
	{
		std::memset(VU0.microMem, 0, VUMemorySize::VU0Micro);
		uint8_t* mem = VU0.microMem;
		for (const Pair& p : pairs)
		{
			std::memcpy(mem, &p.lower, 4);
			std::memcpy(mem + 4, &p.upper, 4);
			mem += 8;
		}
	}

	// Loads a program at 0 into VU0 (after a Clear, as a write to micro memory does) and runs it
	// from 0 with a budget on microVU0.
	void RunVU0(const std::vector<Pair>& pairs, uint32_t cycles, bool load = true)
	{
		if (load)
		{
			VUFixture_Load(pairs);
			microVU0Provider.Clear(0, 0);
		}
		microVU0Provider.SetStartPC(0);
		VpuStat() |= 1;
		VU0.VI[REG_TPC].UL = 0;
		WithControlWord(EmuConfig.Cpu.FPUFPCR.bitmask, [&] { microVU0Provider.Execute(cycles); });
	}
} // namespace MicroVUExecuteTest

TEST_F(MicroVUExecute, ClearOverUnchangedMemoryReusesTheProgramAndAChangeCompilesAnew)
{
	const std::vector<Pair> prog = {L(IADDIU(1, 1, 1)), END, NOPS};
	RunVU0(prog, 1000);
	MicroVUProgramCache& cache = microVU0.programs;
	EXPECT_EQ(cache.programCount, 1);
	EXPECT_EQ(cache.searchResult, 1);
	uint8_t* const code_after_first = cache.codeNext;
	EXPECT_EQ(VU0.VI[1].UL, 1u);

	// Unchanged memory: the same program, no new code.
	microVU0Provider.Clear(0, 0);
	RunVU0(prog, 1000, false);
	EXPECT_EQ(cache.programCount, 1);
	EXPECT_EQ(cache.searchResult, -1);
	EXPECT_EQ(cache.codeNext, code_after_first);
	EXPECT_EQ(VU0.VI[1].UL, 2u);

	// A change outside every range of the program: still the same program.
	Load(0, {L(IADDIU(9, 0, 9))}, 20);
	microVU0Provider.Clear(0, 0);
	RunVU0(prog, 1000, false);
	EXPECT_EQ(cache.programCount, 1);
	EXPECT_EQ(cache.codeNext, code_after_first);

	// A change inside the range: a new program is compiled.
	RunVU0({L(IADDIU(1, 1, 5)), END, NOPS}, 1000);
	EXPECT_EQ(cache.programCount, 2);
	EXPECT_EQ(cache.searchResult, 1);
	EXPECT_GT(cache.codeNext, code_after_first);
	EXPECT_EQ(VU0.VI[1].UL, 8u);
}

TEST_F(MicroVUExecute, AnExhaustedCodeAreaEndsTheRunBeforeTheNextBlockAndResetsAtItsExit)
{
	// Two blocks: the branch's successor is compiled in place right after the first.
	const std::vector<Pair> prog = {L(IADDIU(1, 1, 1)), L(B(2)), NOPS, NOPS, L(IADDIU(2, 2, 1)), END, NOPS};
	MicroVUProgramCache& cache = microVU0.programs;
	uint8_t* const limit = cache.codeLimit;
	// Room for the first block only.
	cache.codeLimit = cache.codeStart + 1;
	RunVU0(prog, 1000);
	cache.codeLimit = limit;
	EXPECT_EQ(VU0.VI[1].UL, 1u);
	EXPECT_EQ(VU0.VI[2].UL, 0u);
	EXPECT_TRUE(VpuStat() & 1) << "the run ended where the next block would start";
	EXPECT_EQ(VU0.VI[REG_TPC].UL, 4u);
	// The exit reset the cache.
	EXPECT_EQ(cache.programCount, 0);
	EXPECT_EQ(cache.codeNext, cache.codeStart);

	// The next run compiles from empty and finishes the program.
	WithControlWord(EmuConfig.Cpu.FPUFPCR.bitmask, [] { microVU0Provider.Execute(1000); });
	EXPECT_EQ(cache.programCount, 1);
	EXPECT_EQ(VU0.VI[1].UL, 1u);
	EXPECT_EQ(VU0.VI[2].UL, 1u);
	EXPECT_FALSE(VpuStat() & 1);
}

TEST_F(MicroVUExecute, RunsChargeTheirCycles)
{
	const struct
	{
		uint32_t budget;
		uint8_t skip;
		uint64_t unit_cycles; // added to VU0's counter by the run itself
		uint64_t ee_cycles;
	} cases[] = {
		{1000, 0, 3, 0},
		{1000, 1, 3, 3},
		{1000, 2, 3, 6},
		// An endless loop runs until the counter goes negative: the whole budget is charged.
		{5000, 1, 5000, 3000},
		{1, 0, 1, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.budget << " " << int{c.skip});
		microVU0Provider.Reset();
		EmuConfig.Speedhacks.EECycleSkip = c.skip;
		VU0.cycle = 0;
		cpuRegs.cycle = 0;
		if (c.budget == 5000)
			RunVU0({L(B(-1)), NOPS}, c.budget);
		else
			RunVU0({NOPS, END, NOPS}, c.budget);
		EXPECT_EQ(cpuRegs.cycle, c.ee_cycles);
		EXPECT_EQ(VU0.cycle, c.unit_cycles + c.ee_cycles);
		if (c.budget == 5000)
		{
			EXPECT_TRUE(VpuStat() & 1) << "an endless program is stopped by its budget";
		}
	}
}

TEST_F(MicroVUExecute, TheEntryCycleTestFollowsTheRateAndTheSyncHack)
{
	// Nine single-cycle pairs: one block of 9 cycles (8 pairs and the E-bit's last pair).
	std::vector<Pair> prog(7, NOPS);
	prog.push_back(END);
	prog.push_back(NOPS);
	const struct
	{
		int rate;
		bool sync;
		uint32_t budget;
		bool runs; // the block runs to its end in this run
	} entry_cases[] = {
		{0, false, 1, true},
		{0, true, 8, false},
		{0, true, 9, true},
		{2, false, 1, true},
		{2, true, 8, false}, // the sync hack keeps a positive rate from scaling
		{-1, true, 10, false}, // 9 cycles scaled to 11
		{-1, true, 11, true},
	};
	for (const auto& c : entry_cases)
	{
		SCOPED_TRACE(testing::Message() << c.rate << " " << c.sync << " " << c.budget);
		EmuConfig.Speedhacks.EECycleRate = static_cast<int8_t>(c.rate);
		EmuConfig.Gamefixes.VUSyncHack = c.sync;
		microVU0Provider.Reset();
		RunVU0(prog, c.budget);
		EXPECT_EQ((VpuStat() & 1) == 0, c.runs);
		if (!c.runs)
		{
			EXPECT_EQ(VU0.VI[REG_TPC].UL, 0u);
			EXPECT_GT(VU0.nextBlockCycles, 0);
		}
	}

	// What a block counts against the budget, scaled by the rate on VU0.
	const struct
	{
		int rate;
		int32_t executed;
	} charge_cases[] = {{0, 9}, {1, 6}, {2, 5}, {3, 3}, {-1, 11}, {-2, 15}, {-3, 18}};
	EmuConfig.Gamefixes.VUSyncHack = false;
	for (const auto& c : charge_cases)
	{
		SCOPED_TRACE(c.rate);
		EmuConfig.Speedhacks.EECycleRate = static_cast<int8_t>(c.rate);
		microVU0Provider.Reset();
		RunVU0(prog, 1000);
		EXPECT_EQ(microVU0.cycleCounter, c.executed);
	}
}

TEST_F(MicroVUExecute, AStartBeyondMicroMemoryWarnsAndRunsMasked)
{
	VUFixture_Load({L(IADDIU(1, 0, 7)), END, NOPS});
	microVU0Provider.Clear(0, 0);
	TestLogCapture log(Console::LogLevel::Verbose);
	// Through the entry routine directly: Execute keeps TPC in pairs.
	microVU0Provider.SetStartPC(0x1000);
	VpuStat() |= 1;
	VU0.VI[REG_TPC].UL = 0x1000 >> 3;
	WithControlWord(EmuConfig.Cpu.FPUFPCR.bitmask, [] { microVU0Provider.Execute(100); });
	EXPECT_NE(log.Text().find("microVU0 Warning: startPC = 0x1000, cycles = 0x64"), std::string::npos) << log.Text();
	EXPECT_EQ(VU0.VI[1].UL, 7u);
	EXPECT_FALSE(VpuStat() & 1);
}

TEST_F(MicroVUExecute, AStartAddressFromALoadedStateIsKeptWithinTheUnitsPrograms)
{
	// A resume whose program start lies past micro memory (a damaged or foreign state) still
	// indexes the unit's tables within their bounds.
	VUFixture_Load({L(IADDIU(1, 0, 3)), END, NOPS});
	microVU0Provider.Clear(0, 0);
	VU0.startPC = 0xFFFFFFF8u;
	VpuStat() |= 1;
	VU0.VI[REG_TPC].UL = 0;
	WithControlWord(EmuConfig.Cpu.FPUFPCR.bitmask, [] { microVU0Provider.Execute(100); });
	EXPECT_EQ(VU0.VI[1].UL, 3u);
	EXPECT_NE(microVU0.programs.recent[0x1FF].program, nullptr);
}

TEST_F(MicroVUExecute, AnMBitStopLeavesTheWholePipelineStateForTheResume)
{
	// The first run stops at the branch target's block, whose entry state still counts VF30's
	// pending write; the second run reaches the M bit, by when that write has landed. What the
	// stop leaves must be the state at the M bit, VF30's and VF31's counters included.
	VUFixture_Load({L(MOVE(XYZW, 30, 1)), L(B(2)), NOPS, NOPS, NOPS, NOPS, {LOWER_NOP, UPPER_NOP | MBIT}, END, NOPS});
	microVU0Provider.Clear(0, 0);
	microVU0Provider.SetStartPC(0);
	VpuStat() |= 1;
	VU0.VI[REG_TPC].UL = 0;
	WithControlWord(EmuConfig.Cpu.FPUFPCR.bitmask, [] { microVU0Provider.Execute(3); });
	ASSERT_EQ(VU0.VI[REG_TPC].UL, 4u);
	const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&microVU0.programs.leftOffState);
	ASSERT_NE(bytes[92] | bytes[93], 0) << "the stopped block's entry counts VF30's write";

	WithControlWord(EmuConfig.Cpu.FPUFPCR.bitmask, [] { microVU0Provider.Execute(1000); });
	ASSERT_TRUE(VpuStat() & 1);
	EXPECT_EQ(VU0.VI[REG_TPC].UL, 7u);
	EXPECT_EQ(bytes[92] | bytes[93] | bytes[94] | bytes[95], 0);
	// And the resume finds the block compiled for that state.
	const int32_t programs = microVU0.programs.programCount;
	WithControlWord(EmuConfig.Cpu.FPUFPCR.bitmask, [] { microVU0Provider.Execute(1000); });
	EXPECT_FALSE(VpuStat() & 1);
	EXPECT_EQ(microVU0.programs.programCount, programs);
}

TEST_F(MicroVUExecute, ResumeXGKickWithoutARecordedResumeDoesNothing)
{
	VpuStat() |= 0x100;
	microVU1.xgResumeAddr = nullptr;
	microVU1Provider.ResumeXGKick(); // would jump through a null address
	EXPECT_TRUE(VpuStat() & 0x100);
}

namespace MicroVUExecuteTest
{
	std::string Disassemble(const uint8_t* from, const uint8_t* to)
	{
		TestTempDir dir("mvu_dispatch");
		{
			std::ofstream out(dir.File("code.bin"), std::ios::binary);
			out.write(reinterpret_cast<const char*>(from), static_cast<std::streamsize>(to - from));
		}
		const std::string command =
			"objdump -D -b binary -m i386:x86-64 '" + dir.File("code.bin") + "' > '" + dir.File("code.txt") + "'";
		EXPECT_EQ(std::system(command.c_str()), 0) << command;
		std::ifstream in(dir.File("code.txt"));
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// Each piece in this order; the position after the last one.
	size_t ExpectInOrder(const std::string& text, const std::vector<std::string>& pieces, size_t at = 0)
	{
		for (const std::string& p : pieces)
		{
			const size_t found = text.find(p, at);
			EXPECT_NE(found, std::string::npos) << "\"" << p << "\" after offset " << at << " in\n" << text;
			if (found == std::string::npos)
				return at;
			at = found + p.size();
		}
		return at;
	}
} // namespace MicroVUExecuteTest

TEST_F(MicroVUExecute, TheDispatchersLoadTheBaseQAndPFlagsAndSwitchTheControlWordOnlyWhenNeeded)
{
	const struct
	{
		int unit;
		bool thread;
		uint32_t unit_fpcr;
		bool switched;
	} cases[] = {
		{0, false, 0xFFC0, false},
		{0, false, 0x7F80, true},
		{1, false, 0xFFC0, false},
		{1, true, 0xFFC0, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "VU" << c.unit << " thread " << c.thread << " " << std::hex << c.unit_fpcr);
		EmuConfig = KorvuConfig{};
		EmuConfig.Cpu.Recompiler.EnableVU1 = c.thread;
		EmuConfig.Speedhacks.vuThread = c.thread;
		(c.unit ? EmuConfig.Cpu.VU1FPCR : EmuConfig.Cpu.VU0FPCR).bitmask = c.unit_fpcr;
		MicroVUState& mVU = mVUGetState(c.unit);
		mVU.ResetCache();
		const uint8_t* start = reinterpret_cast<const uint8_t*>(mVU.startFunc);
		const std::string entry = Disassemble(start, mVU.exitStub);
		const std::string exit = Disassemble(mVU.exitStub, reinterpret_cast<const uint8_t*>(mVU.startFuncXG));

		// The callee-saved registers first, then the base register, then the entry routine.
		size_t at = ExpectInOrder(entry, {"push   %rbx", "push   %r12", "push   %r15", "movaps %xmm15,", "sub    $0x20,%rsp"});
		// The base data pointer into RBX (a 32-bit move where the address is low).
		const size_t base_load = std::min(entry.find(",%rbx", at), entry.find(",%ebx", at));
		ASSERT_NE(base_load, std::string::npos) << entry;
		at = ExpectInOrder(entry, {"call"}, base_load);
		const size_t after_call = at;
		if (c.switched)
			at = ExpectInOrder(entry, {"ldmxcsr"}, at);
		// Q, pending Q, P (and pending P on VU1) into XMM15.
		at = ExpectInOrder(entry, {",%xmm0", ",%xmm15", ",%xmm1", "shufps $0x0,%xmm0,%xmm15", "pshufd $0xe1,%xmm15,%xmm15",
			"movss  %xmm1,%xmm15", "pshufd $0xe1,%xmm15,%xmm15"}, at);
		if (c.unit == 1)
			at = ExpectInOrder(entry, {",%xmm1", "pshufd $0x1b,%xmm15,%xmm15", "movss  %xmm1,%xmm15",
				"pshufd $0x1b,%xmm15,%xmm15"}, at);
		at = ExpectInOrder(entry, {",%r12d", ",%r13d", ",%r14d", ",%r15d", "jmp    *%rax"}, at);
		EXPECT_EQ(entry.find("ldmxcsr", after_call) != std::string::npos, c.switched);

		at = 0;
		if (c.switched)
			at = ExpectInOrder(exit, {"ldmxcsr"});
		ExpectInOrder(exit, {"call", "pop    %rbx", "ret"}, at);
		EXPECT_EQ(exit.find("ldmxcsr") != std::string::npos, c.switched);
	}
	EmuConfig = KorvuConfig{};
	microVU0.ResetCache();
	microVU1.ResetCache();
}

TEST_F(MicroVUExecute, EachUnitsCodeRegionEndsInAnInaccessiblePage)
{
	for (const MicroVUState* mVU : {&microVU0, &microVU1})
	{
		// The limit lies 3 MB before the region's end; the last page of the region is the guard.
		const uintptr_t region_end = reinterpret_cast<uintptr_t>(mVU->programs.codeLimit) + 0x300000;
		const uintptr_t guard = region_end - HostSys::HOST_PAGE_SIZE;
		std::ifstream maps("/proc/self/maps");
		std::string line;
		bool found = false;
		while (std::getline(maps, line))
		{
			uintptr_t from = 0, to = 0;
			char perms[5] = {};
			if (std::sscanf(line.c_str(), "%zx-%zx %4s", &from, &to, perms) != 3)
				continue;
			if (from <= guard && guard < to)
			{
				found = true;
				EXPECT_EQ(std::string(perms, 3), "---") << line;
				EXPECT_LE(to, region_end) << "only the region's last page: " << line;
			}
			if (from <= guard - 1 && guard - 1 < to)
			{
				EXPECT_EQ(perms[0], 'r') << "the page before the guard stays usable: " << line;
			}
		}
		EXPECT_TRUE(found);
	}
}

TEST_F(MicroVUExecute, CompilationReportsWhatItDoesWithBranches)
{
	const struct
	{
		const char* what;
		std::vector<Pair> prog;
		const char* message;
	} cases[] = {
		{"a branch to the pair after its delay slot goes nowhere", {L(B(1)), NOPS, END, NOPS},
			"microVU0: Branch Optimization"},
		{"a conditional branch in a jump's delay slot", {L(JR(0)), L(Branch(Lo::IBEQ, 0, 0, 2)), END, NOPS},
			"Conditional in JALR/JR delay slot"},
		{"a branch right after the write of its operand", {NOPS, NOPS, NOPS, NOPS, L(IADDIU(1, 0, 1)),
			L(Branch(Lo::IBNE, 0, 1, 2)), NOPS, END, NOPS}, "microVU0: Branch VI-Delay (1) [0028][000]"},
		{"a branch in an E bit's delay slot", {LE(NOPS.lower), L(B(4)), NOPS}, "Warning: Branch in E-bit delay slot! [0008]"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		microVU0Provider.Reset();
		TestLogCapture log(Console::LogLevel::Verbose);
		RunVU0(c.prog, 1000);
		EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
	}
}
