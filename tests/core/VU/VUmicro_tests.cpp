#include "tests/core/VU/VUTestSupport.h"

#include "core/SaveStateBase.h"
#include "core/VU/VUpipeline.h"
#include "core/VifRegisters.h"
#include "tests/TestLogCapture.h"

#include <functional>
#include <string>

using namespace VUTest;

namespace
{
	constexpr uint32_t RUN = 1000;

	class VUInterpreterTest : public VUFixture
	{
	protected:
		// Loads the program at index 0, starts the unit there and runs it with the budget.
		static void Run(int n, const std::vector<Pair>& program, uint32_t budget = RUN)
		{
			Load(n, program);
			Start(n, 0);
			Core(n).Execute(budget);
		}
	};

	// fs = VF1 = (1, 2, 3, 4), ft = VF2 = (-1, 0.5, 0, -8) on the unit.
	void SetSources(VURegisters& vu)
	{
		SetVF(vu, 1, 1, 2, 3, 4);
		SetVF(vu, 2, -1, 0.5f, 0, -8);
	}

	struct ProgramCase
	{
		const char* name;
		std::vector<Pair> program;
		std::function<void(VURegisters&)> setup;
		uint64_t cycle;
		uint32_t tpc;
		uint32_t status; // VI16
		uint32_t mac; // VI17
		std::function<void(const VURegisters&, const std::string&)> check;
	};
} // namespace

// Hand-encoded programs run to their E bit on both units: results, flags and the cycle count.
TEST_F(VUInterpreterTest, ProgramsRunToTheirEndWithThePipelineTiming)
{
	const uint32_t ADD_3_1_2 = Upper(Fn::ADD, XYZW, 2, 1, 3);
	const ProgramCase cases[] = {
		// MUL reads VF3 while ADD still writes it: three stall cycles; the end flushes MUL at 5 + 4.
		{"dependent FMAC pair stalls",
			{{LOWER_NOP, ADD_3_1_2}, {LOWER_NOP, Upper(Fn::MUL, XYZW, 3, 3, 4)}, END, NOPS},
			nullptr, 9, 4, 0xC1, 0x8,
			[](const VURegisters& vu, const std::string& name) {
				EXPECT_EQ(vu.VF[3].F[1], 2.5f) << name;
				EXPECT_EQ(vu.VF[3].F[3], -4.0f) << name;
				EXPECT_EQ(vu.VF[4].F[2], 9.0f) << name;
				EXPECT_EQ(vu.VF[4].F[3], 16.0f) << name;
			}},
		// ADD writes only x, MULw reads only w: no stall; the flush ends at the MUL's 2 + 4.
		{"disjoint fields do not stall",
			{{LOWER_NOP, Upper(Fn::ADD, X, 2, 1, 3)}, {LOWER_NOP, Upper(Fn::MULbc + 3, W, 3, 3, 4)}, END, NOPS},
			[](VURegisters& vu) { vu.VF[3].F[3] = 3; }, 6, 4, 0x40, 0x0,
			[](const VURegisters& vu, const std::string& name) { EXPECT_EQ(vu.VF[4].F[3], 9.0f) << name; }},
		// Flags of an instruction in the E bit's own pair reach VI16/VI17 through the flush.
		{"flush publishes the last flags",
			{{LOWER_NOP, ADD_3_1_2 | EBIT}, NOPS}, nullptr, 5, 2, 0xC3, 0x18, nullptr},
		// WAITQ waits for DIV's 7 cycles; Q and the divider's D bit (1 / 0) reach VI16.
		{"WAITQ waits for the divider",
			{{LowerDIV(1, 0, 2, 2), UPPER_NOP}, {LOWER_WAITQ, UPPER_NOP}, END, NOPS},
			[](VURegisters& vu) { vu.statusFlag = 0x800; }, 10, 4, 0x820, 0x0,
			[](const VURegisters& vu, const std::string& name) { EXPECT_EQ(vu.VI[REG_Q].UL, 0x7F7FFFFFu) << name; }},
		// The end of a program with a DIV in flight moves the cycle to its completion.
		{"end waits for the divider",
			{{LowerDIV(1, 1, 2, 0), UPPER_NOP | EBIT}, NOPS}, nullptr, 8, 2, 0x0, 0x0,
			[](const VURegisters& vu, const std::string& name) { EXPECT_EQ(vu.VI[REG_Q].F, -2.0f) << name; }},
		// WAITP meets ESIN in flight: it ends one cycle before the full latency (1 + 28).
		{"WAITP ends a cycle early",
			{{LowerESIN(1, 0), UPPER_NOP}, {LOWER_WAITP, UPPER_NOP}, END, NOPS}, nullptr, 31, 4, 0x0, 0x0,
			[](const VURegisters& vu, const std::string& name) { EXPECT_NEAR(vu.VI[REG_P].F, 0.841471f, 1e-5f) << name; }},
		// A branch testing VI1 waits for the ILW that loads it (issue 1 + 4); it is not taken.
		{"branch waits for ILW",
			{{LowerILW(X, 1, 2, 0), UPPER_NOP}, {LowerIBEQ(1, 2, 0), UPPER_NOP}, END, NOPS},
			[](VURegisters& vu) { vu.VI[2].UL = 5; }, 7, 4, 0x0, 0x0, nullptr},
		// One on other registers does not; the flush still waits for the load.
		{"branch on other registers does not wait",
			{{LowerILW(X, 1, 2, 0), UPPER_NOP}, {LowerIBEQ(3, 4, 0), UPPER_NOP}, END, NOPS},
			[](VURegisters& vu) { vu.VI[4].UL = 5; }, 5, 4, 0x0, 0x0, nullptr},
		// The I bit: ADDi runs with the old I, the lower word becomes I afterwards and is not run.
		{"I bit loads I after the upper instruction",
			{{F(10.0f), Upper(Fn::ADDi, X, 0, 1, 3) | IBIT}, {LOWER_NOP, Upper(Fn::ADDi, Y, 0, 1, 3)}, END, NOPS},
			[](VURegisters& vu) { vu.VI[REG_I].F = 1.0f; }, 6, 4, 0x0, 0x0,
			[](const VURegisters& vu, const std::string& name) {
				EXPECT_EQ(vu.VF[3].F[0], 2.0f) << name;
				EXPECT_EQ(vu.VF[3].F[1], 12.0f) << name;
				EXPECT_EQ(vu.VI[REG_I].F, 10.0f) << name;
			}},
		// An I-bit pair whose lower word would wait for the divider (WAITQ) does not wait.
		{"I bit skips the lower stall test",
			{{LowerDIV(1, 0, 2, 0), UPPER_NOP}, {LOWER_WAITQ, UPPER_NOP | IBIT}, END, NOPS},
			nullptr, 8, 4, 0x0, 0x0,
			[](const VURegisters& vu, const std::string& name) { EXPECT_EQ(vu.VI[REG_I].UL, LOWER_WAITQ) << name; }},
	};
	for (int n = 0; n < 2; n++)
	{
		for (const ProgramCase& c : cases)
		{
			SetUp();
			VURegisters& vu = Unit(n);
			SetSources(vu);
			if (c.setup)
				c.setup(vu);
			vifStat(0) = vifStat(1) = VifReg::STAT_VEW;

			Run(n, c.program);

			const std::string name = std::string(c.name) + " on VU" + std::to_string(n);
			EXPECT_EQ(vu.cycle, c.cycle) << name;
			EXPECT_EQ(vu.VI[REG_TPC].UL, c.tpc) << name;
			EXPECT_EQ(vu.VI[REG_STATUS_FLAG].UL, c.status) << name;
			EXPECT_EQ(vu.VI[REG_MAC_FLAG].UL, c.mac) << name;
			EXPECT_FALSE(Running(n)) << name;
			EXPECT_EQ(vifStat(n), 0u) << name << ": VEW of the unit's VIF";
			EXPECT_EQ(vifStat(1 - n), VifReg::STAT_VEW) << name << ": the other VIF";
			EXPECT_EQ(vu.fmacCount + vu.ialuCount + vu.fdiv.enable + vu.efu.enable, 0u) << name;
			EXPECT_EQ(vu.nextBlockCycles, static_cast<int64_t>(c.cycle) + 1) << name;
			if (c.check)
				c.check(vu, name);
		}
	}
}

// Flags, Q and P become visible only when their entries retire.
TEST_F(VUInterpreterTest, ResultsAppearWhenTheirEntriesRetire)
{
	for (int n = 0; n < 2; n++)
	{
		SetUp();
		VURegisters& vu = Unit(n);
		SetSources(vu);
		// ADD (x = 0: Z) issued at cycle 1, DIV (1 / -1) at cycle 2, then NOPs.
		std::vector<Pair> program = {{LOWER_NOP, Upper(Fn::ADD, X, 2, 1, 3)}, {LowerDIV(1, 0, 2, 0), UPPER_NOP}};
		for (int i = 0; i < 10; i++)
			program.push_back(NOPS);
		program.push_back(END);
		program.push_back(NOPS);
		Load(n, program);
		Start(n, 0);
		for (uint64_t cycle = 1; cycle <= 10; cycle++)
		{
			Core(n).Execute(1);
			ASSERT_EQ(vu.cycle, cycle);
			EXPECT_EQ(vu.VI[REG_MAC_FLAG].UL, cycle >= 5 ? 0x8u : 0u) << "VU" << n << " cycle " << cycle;
			EXPECT_EQ(vu.VI[REG_STATUS_FLAG].UL, cycle >= 5 ? 0x41u : 0u) << "VU" << n << " cycle " << cycle;
			EXPECT_EQ(vu.VI[REG_Q].F, cycle >= 9 ? -1.0f : 0.0f) << "VU" << n << " cycle " << cycle;
			EXPECT_EQ(vu.VI[REG_TPC].UL, cycle) << "VU" << n;
		}
		Core(n).Execute(RUN);
		EXPECT_FALSE(Running(n));
		EXPECT_EQ(vu.VI[REG_TPC].UL, 14u);
	}
}

// D and T stop the unit after their pair and raise its interrupt only when FBRST enables them.
TEST_F(VUInterpreterTest, DAndTBitsFollowFbrst)
{
	struct Case
	{
		const char* name;
		uint32_t bits;
		uint32_t fbrst; // unit-relative: 4 D enabled, 8 T enabled
		uint32_t stat; // unit-relative VPU-STAT bits after the run
		bool interrupt;
		uint64_t cycle;
	};
	const Case cases[] = {
		{"D disabled", DBIT, 0, 0, false, 4},
		{"D enabled", DBIT, 4, 2, true, 1},
		{"T disabled", TBIT, 4, 0, false, 4},
		{"T enabled", TBIT, 8, 4, true, 1},
		{"D and T enabled", DBIT | TBIT, 12, 6, true, 1},
		{"D enabled overrides E in its word", DBIT | EBIT, 4, 2, true, 1},
		{"E alone", EBIT, 12, 0, false, 2},
	};
	for (int n = 0; n < 2; n++)
	{
		for (const Case& c : cases)
		{
			SetUp();
			Fbrst() = c.fbrst << (n * 8);
			Run(n, {{LOWER_NOP, UPPER_NOP | c.bits}, NOPS, END, NOPS});
			const std::string name = std::string(c.name) + " on VU" + std::to_string(n);
			EXPECT_EQ(VpuStat(), c.stat << (n * 8)) << name;
			EXPECT_EQ(m_bus.Hu32(HwReg::INTC_STAT), c.interrupt ? (1u << (6 + n)) : 0u) << name;
			EXPECT_EQ(Unit(n).cycle, c.cycle) << name;
			EXPECT_EQ(Unit(n).VI[REG_TPC].UL, static_cast<uint32_t>(c.cycle)) << name;
		}
	}
}

TEST_F(VUInterpreterTest, VU0StopsAfterAnMBitPair)
{
	Run(0, {NOPS, {LOWER_NOP, UPPER_NOP | MBIT}, NOPS, END, NOPS});
	EXPECT_TRUE(Running(0));
	EXPECT_EQ(VU0.VI[REG_TPC].UL, 2u);
	EXPECT_EQ(VU0.cycle, 2u);
	EXPECT_EQ(VU0.flags & 2, 2u);

	vu0Interp.Execute(RUN);
	EXPECT_FALSE(Running(0));
	EXPECT_EQ(VU0.VI[REG_TPC].UL, 5u);
	EXPECT_EQ(VU0.cycle, 5u);

	// VU1 has no M-bit stop.
	Run(1, {NOPS, {LOWER_NOP, UPPER_NOP | MBIT}, NOPS, END, NOPS});
	EXPECT_FALSE(Running(1));
	EXPECT_EQ(VU1.VI[REG_TPC].UL, 5u);
	EXPECT_EQ(VU1.flags, 0u);
}

TEST_F(VUInterpreterTest, BranchCountdownsMoveTPC)
{
	for (int n = 0; n < 2; n++)
	{
		// A branch taken in the previous pair: this pair is its delay slot, then pair 4 runs.
		SetUp();
		Load(n, {NOPS, END, NOPS});
		Load(n, {END, NOPS}, 4);
		Unit(n).branch = 1;
		Unit(n).branchPC = 4 * 8;
		Start(n, 0);
		Core(n).Execute(RUN);
		EXPECT_EQ(Unit(n).VI[REG_TPC].UL, 6u) << "VU" << n;
		EXPECT_EQ(Unit(n).cycle, 3u) << "VU" << n;

		// A second branch in the delay slot: the first target's pair runs once, then the second target.
		SetUp();
		Load(n, {NOPS, END, NOPS});
		Load(n, {NOPS, END, NOPS}, 4);
		Load(n, {END, NOPS}, 8);
		Unit(n).branch = 1;
		Unit(n).branchPC = 4 * 8;
		Unit(n).takeDelayBranch = true;
		Unit(n).delayBranchPC = 8 * 8;
		Start(n, 0);
		Core(n).Execute(RUN);
		EXPECT_EQ(Unit(n).VI[REG_TPC].UL, 10u) << "VU" << n;
		EXPECT_EQ(Unit(n).cycle, 4u) << "VU" << n;
		EXPECT_FALSE(Unit(n).takeDelayBranch);

		// A branch pending when the unit has stopped (it stood in the E bit's delay slot) still
		// moves TPC at the next run.
		SetUp();
		Unit(n).branch = 1;
		Unit(n).branchPC = 0x40;
		Unit(n).VI[REG_TPC].UL = 3;
		Core(n).Execute(RUN);
		EXPECT_EQ(Unit(n).VI[REG_TPC].UL, 8u) << "VU" << n;
		EXPECT_EQ(Unit(n).branch, 0u) << "VU" << n;
		EXPECT_EQ(Unit(n).cycle, 0u) << "VU" << n;
	}
}

TEST_F(VUInterpreterTest, ZeroBudgetRunsNothing)
{
	for (int n = 0; n < 2; n++)
	{
		SetUp();
		Load(n, {END, NOPS});
		Start(n, 0);
		Unit(n).branch = 1;
		Unit(n).branchPC = 0x40;
		Unit(n).ebit = 1;
		Unit(n).cycle = 50;
		cpuRegs.cycle = 20;
		Core(n).Execute(0);
		EXPECT_EQ(Unit(n).VI[REG_TPC].UL, 0u);
		EXPECT_EQ(Unit(n).branch, 1u);
		EXPECT_EQ(Unit(n).ebit, 1u);
		EXPECT_EQ(Unit(n).cycle, 50u);
		EXPECT_TRUE(Running(n));
		EXPECT_EQ(Unit(n).nextBlockCycles, 31);
	}
}

TEST_F(VUInterpreterTest, BudgetIsCheckedAfterEachPair)
{
	for (int n = 0; n < 2; n++)
	{
		// The second pair stalls for three cycles: a budget of 2 ends after it, at cycle 5.
		SetUp();
		SetSources(Unit(n));
		Run(n, {{LOWER_NOP, Upper(Fn::ADD, XYZW, 2, 1, 3)}, {LOWER_NOP, Upper(Fn::MUL, XYZW, 3, 3, 4)}, END, NOPS}, 2);
		EXPECT_TRUE(Running(n));
		EXPECT_EQ(Unit(n).cycle, 5u);
		EXPECT_EQ(Unit(n).VI[REG_TPC].UL, 2u);
	}
}

TEST_F(VUInterpreterTest, InstructionFetchWrapsAtTheEndOfMicroMemory)
{
	for (int n = 0; n < 2; n++)
	{
		SetUp();
		const uint32_t last = n ? 2047 : 511;
		Load(n, {NOPS}, last);
		Load(n, {END, NOPS});
		Start(n, last);
		Core(n).Execute(RUN);
		EXPECT_EQ(Unit(n).VI[REG_TPC].UL, 2u) << "VU" << n;
		EXPECT_EQ(Unit(n).cycle, 3u) << "VU" << n;
	}
}

// VU0's cycles follow the EE cycle-rate setting; VU1's never do.
TEST_F(VUInterpreterTest, VU0CyclesFollowTheEECycleRate)
{
	struct Case
	{
		int unit;
		int rate;
		bool sync_hack;
		uint64_t advanced;
	};
	const Case cases[] = {
		{0, 0, false, 300},
		{0, 3, false, 100},
		{0, 2, false, 166},
		{0, 1, false, 230},
		{0, -3, false, 600},
		{0, 3, true, 300},
		{0, -3, true, 600},
		{1, 3, false, 300},
		{1, -3, false, 300},
	};
	for (const Case& c : cases)
	{
		SetUp();
		EmuConfig.Speedhacks.EECycleRate = static_cast<int8_t>(c.rate);
		EmuConfig.Gamefixes.VUSyncHack = c.sync_hack;
		// Zeroed micro memory: pairs of one cycle each that write nothing.
		Unit(c.unit).cycle = 1000;
		cpuRegs.cycle = 990;
		Start(c.unit, 0);
		Core(c.unit).Execute(300);
		EXPECT_EQ(Unit(c.unit).cycle, 1000 + c.advanced) << "VU" << c.unit << " rate " << c.rate << " hack " << c.sync_hack;
		EXPECT_EQ(Unit(c.unit).VI[REG_TPC].UL, 300u);
		EXPECT_EQ(Unit(c.unit).nextBlockCycles, static_cast<int64_t>(10 + c.advanced + 1));
	}
}

// Each run installs its unit's control word and gives the caller's back.
TEST_F(VUInterpreterTest, RunsUseTheUnitsControlWordAndRestoreTheHosts)
{
	constexpr uint32_t ZERO = 0xFFC0, NEAREST = 0x9FC0;
	struct Case
	{
		int unit;
		uint32_t vu0_word, vu1_word, host_word;
		uint32_t result_x;
	};
	const Case cases[] = {
		{0, ZERO, NEAREST, 0x1F80, 0},
		{0, NEAREST, ZERO, 0x1F80, 0x7F7FFFFF},
		{1, ZERO, NEAREST, 0x9FC0, 0x7F7FFFFF},
		{1, NEAREST, ZERO, 0x3F80, 0},
	};
	for (const Case& c : cases)
	{
		SetUp();
		EmuConfig.Cpu.VU0FPCR.bitmask = c.vu0_word;
		EmuConfig.Cpu.VU1FPCR.bitmask = c.vu1_word;
		VURegisters& vu = Unit(c.unit);
		// MADDx: 0x7F7FFFFF * 2 rounds to the largest finite value toward zero, to infinity to nearest.
		vu.VF[1].UL[0] = 0x7F7FFFFF;
		vu.VF[2].F[0] = 2.0f;
		vu.ACC.UL[0] = 0xFF7FFFFF;
		const uint32_t saved = _mm_getcsr();
		_mm_setcsr(c.host_word);
		Run(c.unit, {{LOWER_NOP, Upper(Fn::MADDbc, X, 2, 1, 3) | EBIT}, NOPS});
		const uint32_t after = _mm_getcsr();
		_mm_setcsr(saved);
		EXPECT_EQ(after, c.host_word) << "VU" << c.unit;
		EXPECT_EQ(vu.VF[3].UL[0], c.result_x) << "VU" << c.unit << " word " << std::hex << c.vu0_word;
	}
}

// A program saved mid-run with entries in flight and loaded into reset units ends as an
// uninterrupted run does.
TEST_F(VUInterpreterTest, ProgramSavedMidRunFinishesAfterALoad)
{
	const std::vector<Pair> program = {
		{LowerDIV(1, 1, 2, 1), Upper(Fn::ADD, XYZW, 2, 1, 3)},
		{LowerESIN(1, 0), Upper(Fn::MUL, XYZW, 3, 3, 4)},
		{LowerILW(X, 1, 2, 0), Upper(Fn::MADDbc, Y | W, 4, 3, 5)},
		{LowerIBEQ(1, 2, 0), Upper(Fn::SUBq, XYZW, 0, 4, 6)},
		{LOWER_WAITP, Upper(Fn::OPMSUB, XYZW, 4, 3, 7)},
		{LOWER_NOP, Upper(Fn::ADD, XYZW, 7, 7, 8) | EBIT},
		NOPS,
	};
	for (int n = 0; n < 2; n++)
	{
		auto prepare = [&] {
			SetUp();
			SetSources(Unit(n));
			Unit(n).ACC.F[1] = 5;
			Unit(n).qResult.UL = F(0.25f);
			Unit(n).pResult.UL = F(-3.0f);
			Unit(n).VI[REG_Q].F = 1.5f;
			Load(n, program);
			Start(n, 0);
		};

		prepare();
		Core(n).Execute(RUN);
		const VURegisters reference = Unit(n);
		ASSERT_FALSE(Running(n));

		for (uint32_t budget = 1; budget < 40; budget += 3)
		{
			prepare();
			Core(n).Execute(budget);
			if (!Running(n))
				break;
			std::vector<uint8_t> buffer;
			{
				SaveStateBase state = SaveStateBase::ForSaving(buffer);
				ASSERT_TRUE(vuMicroFreeze(state));
			}
			const uint64_t in_flight = Unit(n).fmacCount + Unit(n).ialuCount + Unit(n).fdiv.enable + Unit(n).efu.enable;

			// Reset units: cleared register files and rings, then the load.
			SetUp();
			Load(n, program);
			Core(0).Reset();
			Core(1).Reset();
			{
				SaveStateBase state = SaveStateBase::ForLoading(buffer);
				ASSERT_TRUE(vuMicroFreeze(state));
			}
			Core(n).Execute(RUN);

			const VURegisters& vu = Unit(n);
			const std::string name = "VU" + std::to_string(n) + " budget " + std::to_string(budget) + " in flight " + std::to_string(in_flight);
			EXPECT_FALSE(Running(n)) << name;
			EXPECT_EQ(vu.cycle, reference.cycle) << name;
			EXPECT_EQ(vu.VI[REG_TPC].UL, reference.VI[REG_TPC].UL) << name;
			EXPECT_EQ(std::memcmp(vu.VF, reference.VF, sizeof(vu.VF)), 0) << name;
			EXPECT_EQ(std::memcmp(&vu.ACC, &reference.ACC, sizeof(vu.ACC)), 0) << name;
			for (uint32_t r : {16u, 17u, 18u, 21u, 22u, 23u})
				EXPECT_EQ(vu.VI[r].UL, reference.VI[r].UL) << name << " VI" << r;
		}
	}
}

// The VI backup window shrinks by the cycles of each pair, stalls included, and closes at the end.
TEST_F(VUInterpreterTest, ViBackupWindowAgesWithEachPair)
{
	for (int n = 0; n < 2; n++)
	{
		SetUp();
		SetSources(Unit(n));
		Load(n, {{LOWER_NOP, Upper(Fn::ADD, XYZW, 2, 1, 3)}, {LOWER_NOP, Upper(Fn::MUL, XYZW, 3, 3, 4)}, END, NOPS});
		Start(n, 0);
		Unit(n).viBackupCycles = 6;
		Core(n).Execute(1);
		EXPECT_EQ(Unit(n).viBackupCycles, 5u) << "VU" << n;
		// Four cycles: its own and three stall cycles.
		Core(n).Execute(1);
		EXPECT_EQ(Unit(n).viBackupCycles, 1u) << "VU" << n;
		Unit(n).viBackupCycles = 200;
		Core(n).Execute(1);
		EXPECT_EQ(Unit(n).viBackupCycles, 199u) << "VU" << n;
		Core(n).Execute(RUN);
		EXPECT_EQ(Unit(n).viBackupCycles, 0u) << "VU" << n;

		// An I-bit pair ages it too, and never below zero.
		SetUp();
		SetSources(Unit(n));
		Load(n, {{LOWER_NOP, Upper(Fn::ADD, XYZW, 2, 1, 3)}, {0, Upper(Fn::MUL, XYZW, 3, 3, 4) | IBIT}, END, NOPS});
		Start(n, 0);
		Core(n).Execute(1);
		Unit(n).viBackupCycles = 2;
		Core(n).Execute(1);
		EXPECT_EQ(Unit(n).viBackupCycles, 0u) << "VU" << n;
		EXPECT_EQ(Unit(n).cycle, 5u) << "VU" << n;
	}
}

TEST_F(VUInterpreterTest, ResetEmptiesTheRingsOnly)
{
	for (int n = 0; n < 2; n++)
	{
		SetUp();
		VURegisters& vu = Unit(n);
		vu.fmacReadPos = 1, vu.fmacWritePos = 3, vu.fmacCount = 2;
		vu.ialuReadPos = 2, vu.ialuWritePos = 3, vu.ialuCount = 1;
		vu.fdiv.enable = 1;
		vu.efu.enable = 1;
		vu.cycle = 77;
		vu.branch = 2;
		vu.VF[5].F[2] = 4;
		Core(n).Reset();
		EXPECT_EQ(vu.fmacReadPos + vu.fmacWritePos + vu.fmacCount + vu.ialuReadPos + vu.ialuWritePos + vu.ialuCount, 0u);
		EXPECT_EQ(vu.fdiv.enable, 1u);
		EXPECT_EQ(vu.efu.enable, 1u);
		EXPECT_EQ(vu.cycle, 77u);
		EXPECT_EQ(vu.branch, 2u);
		EXPECT_EQ(vu.VF[5].F[2], 4.0f);
		Core(n).SetStartPC(0x120);
		EXPECT_EQ(vu.startPC, 0x120u);
		EXPECT_EQ(vu.VI[REG_TPC].UL, 0u);
	}
}

namespace
{
	// A pair that sets VIk to k and nothing else (a marker of the path a program took).
	constexpr Pair Mark(uint32_t k, uint32_t upper_bits = 0)
	{
		return {LowerIADDIU(k, 0, k), UPPER_NOP | upper_bits};
	}
	constexpr Pair Lower(uint32_t word, uint32_t upper_bits = 0)
	{
		return {word, UPPER_NOP | upper_bits};
	}
	constexpr uint32_t LowerB(int32_t offset)
	{
		return LowerImm11(Lo::B, 0, 0, 0, offset);
	}
	constexpr uint32_t LowerBAL(uint32_t it, int32_t offset)
	{
		return LowerImm11(Lo::BAL, 0, it, 0, offset);
	}
	constexpr uint32_t INC_VI1 = LowerIADDIU(1, 1, 1);
} // namespace

// Branch targets, delay slots, links and jumps as programs see them.
TEST_F(VUInterpreterTest, BranchesAndJumpsFollowTheirDelaySlots)
{
	struct Case
	{
		const char* name;
		int unit; // -1: both
		std::vector<std::pair<uint32_t, std::vector<Pair>>> code; // index, pairs
		uint32_t start;
		std::function<void(VURegisters&)> setup;
		std::vector<std::pair<uint32_t, uint32_t>> vi; // register, value after the run
		uint32_t tpc;
		uint64_t cycle;
	};
	const Case cases[] = {
		// The delay slot runs, the pair after it is skipped.
		{"B skips to its target", -1, {{0, {Lower(LowerB(2)), Mark(1), Mark(2), Mark(3, EBIT), NOPS}}}, 0, nullptr,
			{{1, 1}, {2, 0}, {3, 3}}, 5, 4},
		{"B at the end of VU0's micro memory wraps", 0, {{511, {Lower(LowerB(0))}}, {0, {Lower(INC_VI1), END, NOPS}}}, 511,
			nullptr, {{1, 2}}, 3, 5},
		{"VU1's B at 0xFF8 targets 0x1000", 1,
			{{511, {Lower(LowerB(0)), Lower(INC_VI1), END, NOPS}}, {0, {Mark(5)}}}, 511, nullptr, {{1, 2}, {5, 0}}, 515, 5},
		{"BAL links past the delay slot", -1, {{32, {Lower(LowerBAL(15, 3)), Mark(1), Mark(2), NOPS, Mark(4, EBIT), NOPS}}}, 32,
			nullptr, {{15, 0x22}, {1, 1}, {2, 0}, {4, 4}}, 38, 4},
		{"VU0's BAL at 0xFF8 links without wrapping", 0, {{511, {Lower(LowerBAL(15, 0))}}, {0, {END, NOPS}}}, 511, nullptr,
			{{15, 0x201}}, 2, 4},
		{"BAL to VI0 links nothing", -1, {{0, {Lower(LowerBAL(0, 0)), END, NOPS}}}, 0, nullptr, {{0, 0}}, 3, 4},
		// BAL in the delay slot of B to 0x200: the pair at 0x200 runs once, then BAL's target;
		// the link points after 0x200.
		{"BAL in a delay slot", -1, {{0, {Lower(LowerB(63)), Lower(LowerBAL(15, 78))}}, {64, {Mark(1), Mark(2)}}, {80, {END, NOPS}}},
			0, nullptr, {{15, 0x41}, {1, 1}, {2, 0}}, 82, 5},
		{"JALR with it = is jumps to the old value", -1, {{0, {Lower(LowerOp(Lo::JALR, 0, 3, 3, 0)), Mark(1)}}, {40, {END, NOPS}}}, 0,
			[](VURegisters& vu) { vu.VI[3].UL = 40; }, {{3, 2}, {1, 1}}, 42, 4},
		// 0x1008: the step wraps it to 0x008, so the delay slot runs twice.
		{"JR past VU0's micro memory wraps in the step", 0, {{0, {Lower(LowerOp(Lo::JR, 0, 0, 5, 0)), Lower(INC_VI1), END, NOPS}}}, 0,
			[](VURegisters& vu) { vu.VI[5].UL = 0x201; }, {{1, 2}}, 4, 5},
		{"VU1's JR to 0x1008", 1, {{0, {Lower(LowerOp(Lo::JR, 0, 0, 5, 0)), Lower(INC_VI1), END, NOPS}}, {513, {END, NOPS}}}, 0,
			[](VURegisters& vu) { vu.VI[5].UL = 0x201; }, {{1, 1}}, 515, 4},
		// A branch in the E bit's delay slot moves TPC when the run loop finds the unit stopped.
		{"branch in the E bit's delay slot", -1, {{0, {Lower(LOWER_NOP, EBIT), Lower(LowerB(20)), Mark(1)}}}, 0, nullptr, {{1, 0}}, 22, 2},
	};
	for (int n = 0; n < 2; n++)
	{
		for (const Case& c : cases)
		{
			if (c.unit >= 0 && c.unit != n)
				continue;
			SetUp();
			for (const auto& [at, pairs] : c.code)
				Load(n, pairs, at);
			if (c.setup)
				c.setup(Unit(n));
			Start(n, c.start);
			Core(n).Execute(RUN);
			const std::string name = std::string(c.name) + " on VU" + std::to_string(n);
			EXPECT_FALSE(Running(n)) << name;
			for (const auto& [reg, value] : c.vi)
				EXPECT_EQ(Unit(n).VI[reg].UL, value) << name << " VI" << reg;
			EXPECT_EQ(Unit(n).VI[REG_TPC].UL, c.tpc) << name;
			EXPECT_EQ(Unit(n).cycle, c.cycle) << name;
			EXPECT_EQ(Unit(n).branch, 0u) << name;
		}
	}
}

TEST_F(VUInterpreterTest, BranchToItselfRepeatsItsDelaySlot)
{
	for (int n = 0; n < 2; n++)
	{
		SetUp();
		Load(n, {NOPS, Lower(LowerB(-1)), Lower(INC_VI1), END, NOPS});
		Start(n, 0);
		Core(n).Execute(7);
		EXPECT_TRUE(Running(n));
		EXPECT_EQ(Unit(n).VI[1].UL, 3u) << "VU" << n;
		EXPECT_EQ(Unit(n).VI[REG_TPC].UL, 1u) << "VU" << n;
	}
}

TEST_F(VUInterpreterTest, BranchInADelaySlotIsLoggedOnVU0)
{
	for (int n = 0; n < 2; n++)
	{
		SetUp();
		Load(n, {Lower(LowerB(3)), Lower(LowerB(6)), NOPS, NOPS, Mark(1), Mark(2)});
		Load(n, {Mark(3), END, NOPS}, 8);
		TestLogCapture log(Console::LogLevel::Verbose);
		Start(n, 0);
		Core(n).Execute(RUN);
		EXPECT_EQ(Unit(n).VI[1].UL, 1u);
		EXPECT_EQ(Unit(n).VI[2].UL, 0u);
		EXPECT_EQ(Unit(n).VI[3].UL, 3u);
		EXPECT_EQ(log.Contains("VU0 - Branch/Jump in Delay Slot"), n == 0) << "VU" << n;
	}
}

// Conditional branches compare the value from before an integer write that the pair before
// made, unless their own pair stalled; everything else sees the register.
TEST_F(VUInterpreterTest, ConditionalBranchesSeeTheViBackup)
{
	const uint32_t ADD_3 = Upper(Fn::ADD, XYZW, 2, 1, 3), MUL_DEPENDENT = Upper(Fn::MUL, XYZW, 3, 3, 4);
	struct Case
	{
		const char* name;
		std::vector<Pair> prefix; // ends with the branch
		std::vector<std::pair<uint32_t, uint32_t>> vi; // registers before the run
		bool taken;
	};
	auto ibne = [](uint32_t it, uint32_t is, int32_t off) { return LowerImm11(Lo::IBNE, 0, it, is, off); };
	auto ibeq = [](uint32_t it, uint32_t is, int32_t off) { return LowerImm11(Lo::IBEQ, 0, it, is, off); };
	auto single = [](uint32_t op, uint32_t is, int32_t off) { return LowerImm11(op, 0, 0, is, off); };
	// The branch stands at index k - 1 and targets index 10: offset 10 - k.
	const Case cases[] = {
		{"directly after the write: the old value", {Lower(INC_VI1), Lower(ibne(1, 0, 8))}, {}, false},
		{"one pair between: the register", {Lower(INC_VI1), NOPS, Lower(ibne(1, 0, 7))}, {}, true},
		{"the branch's pair stalls: the register", {{INC_VI1, ADD_3}, {ibne(1, 0, 8), MUL_DEPENDENT}}, {}, true},
		{"two writes: the value before the first", {Lower(INC_VI1), Lower(INC_VI1), Lower(ibeq(1, 0, 7))}, {}, true},
		{"IBEQ with it = is compares the backup twice", {Lower(INC_VI1), Lower(ibeq(1, 1, 8))}, {}, true},
		{"the other operand is the register", {Lower(INC_VI1), Lower(ibeq(1, 2, 8))}, {{2, 1}}, false},
		{"a write to another register does not mask", {Lower(LowerIADDIU(2, 2, 1)), Lower(ibne(1, 0, 8))}, {{1, 4}}, true},
		{"ILW records no backup", {Lower(LowerImm11(Lo::ILW, X, 1, 0, 0)), NOPS, NOPS, NOPS, NOPS, Lower(ibne(1, 0, 4))}, {{1, 3}}, false},
		{"IBLTZ on 0x8000", {Lower(single(Lo::IBLTZ, 5, 9))}, {{5, 0x8000}}, true},
		{"IBGEZ on 0x7FFF", {Lower(single(Lo::IBGEZ, 5, 9))}, {{5, 0x7FFF}}, true},
		{"IBGEZ on 0xFFFF", {Lower(single(Lo::IBGEZ, 5, 9))}, {{5, 0xFFFF}}, false},
		{"IBGTZ on 0", {Lower(single(Lo::IBGTZ, 5, 9))}, {}, false},
		{"IBLEZ on 0", {Lower(single(Lo::IBLEZ, 5, 9))}, {}, true},
		{"IBLTZ sees the backup", {Lower(LowerImm15(Lo::ISUBIU, 5, 5, 1)), Lower(single(Lo::IBLTZ, 5, 8))}, {}, false},
		{"IBGTZ on 1", {Lower(single(Lo::IBGTZ, 5, 9))}, {{5, 1}}, true},
	};
	for (int n = 0; n < 2; n++)
	{
		for (const Case& c : cases)
		{
			SetUp();
			SetSources(Unit(n));
			std::vector<Pair> program = c.prefix;
			program.push_back(NOPS); // the delay slot
			program.push_back(Mark(14, EBIT));
			program.push_back(NOPS);
			ASSERT_LE(program.size(), 10u);
			Load(n, program);
			Load(n, {Mark(13, EBIT), NOPS}, 10);
			for (const auto& [reg, value] : c.vi)
				Unit(n).VI[reg].UL = value;
			Start(n, 0);
			Core(n).Execute(RUN);
			const std::string name = std::string(c.name) + " on VU" + std::to_string(n);
			EXPECT_FALSE(Running(n)) << name;
			EXPECT_EQ(Unit(n).VI[13].UL, c.taken ? 13u : 0u) << name;
			EXPECT_EQ(Unit(n).VI[14].UL, c.taken ? 0u : 14u) << name;
		}
	}
}

// The pair's hand-over: the lower instruction reads the upper one's destination as it was
// before the pair, and is dropped when both write the same VF register or the clip flag.
TEST_F(VUInterpreterTest, LowerInstructionsSeeRegistersFromBeforeTheirPair)
{
	const uint32_t ADD_1 = Upper(Fn::ADD, XYZW, 3, 2, 1); // VF1 = VF2 + VF3
	for (int n = 0; n < 2; n++)
	{
		auto run = [&](Pair pair) {
			SetUp();
			VURegisters& vu = Unit(n);
			SetVF(vu, 1, 100, 200, 300, 400);
			SetVF(vu, 2, 1, 2, 3, 4);
			SetVF(vu, 3, 10, 20, 30, 40);
			vu.VI[2].UL = 7;
			Run(n, {pair, END, NOPS});
			EXPECT_EQ(vu.VF[1].F[0], 11.0f) << "VU" << n << ": the upper result stands";
			return &vu;
		};
		const std::string unit = "VU" + std::to_string(n);

		VURegisters* vu = run({LowerT3(0x0C, 0, XYZW, 4, 1), ADD_1}); // MOVE VF4, VF1
		EXPECT_EQ(vu->VF[4].F[0], 100.0f) << unit;
		EXPECT_EQ(vu->VF[4].F[3], 400.0f) << unit;

		vu = run({LowerT3(0x0C, 1, XYZW, 4, 1), ADD_1}); // MR32 VF4, VF1
		EXPECT_EQ(vu->VF[4].F[0], 200.0f) << unit;

		vu = run({LowerImm11(Lo::SQ, XYZW, 2, 1, 0), ADD_1}); // SQ VF1, 0(VI2)
		float stored;
		std::memcpy(&stored, vu->dataMem + 7 * 16, 4);
		EXPECT_EQ(stored, 100.0f) << unit;

		vu = run({LowerDIV(1, 0, 2, 0), ADD_1}); // DIV VF1.x / VF2.x
		EXPECT_EQ(vu->VI[REG_Q].F, 100.0f) << unit;

		// LQI VF1, (VI2++) writes VF1 too: dropped, increment and backup included.
		vu = run({LowerT3(0x0D, 0, XYZW, 1, 2), ADD_1});
		EXPECT_EQ(vu->VI[2].UL, 7u) << unit;
		EXPECT_EQ(vu->viRegNumber, 0u) << unit;
		EXPECT_EQ(vu->VF[1].F[3], 44.0f) << unit;

		// CLIP and FCSET both write the clip flag: FCSET runs second and its word stands.
		SetUp();
		SetVF(Unit(n), 2, 5, 0, 0, 0);
		SetVF(Unit(n), 3, 0, 0, 0, 1);
		Run(n, {{LowerImm24(Lo::FCSET, 0xABCDEF), UpperFD(0x07, 3, 0, 3, 2)}, END, NOPS});
		EXPECT_EQ(Unit(n).VI[REG_CLIP_FLAG].UL, 0xABCDEFu) << unit;
		// A CLIP in the next pair judges on top of FCSET's word.
		SetUp();
		SetVF(Unit(n), 2, 5, 0, 0, 0);
		SetVF(Unit(n), 3, 0, 0, 0, 1);
		Run(n, {{LowerImm24(Lo::FCSET, 0xABCDEF), UpperFD(0x07, 3, 0, 3, 2)}, {LOWER_NOP, UpperFD(0x07, 3, 0, 3, 2)}, END,
				   NOPS});
		EXPECT_EQ(Unit(n).VI[REG_CLIP_FLAG].UL, ((0xABCDEFu << 6) | 0x01u) & 0xFFFFFF) << unit;

		// FCSET beside an upper instruction that leaves the clip flag alone takes effect.
		SetUp();
		Run(n, {{LowerImm24(Lo::FCSET, 0xABCDEF), UPPER_NOP}, END, NOPS});
		EXPECT_EQ(Unit(n).VI[REG_CLIP_FLAG].UL, 0xABCDEFu) << unit;
	}
}

// Flag tests read what the pipeline has published; FSSET and FCSET publish through it.
TEST_F(VUInterpreterTest, FlagTestsSeeOnlyRetiredResults)
{
	// SUB VF3 = VF2 - VF1 = (-2, -1.5, -3, -12): S for all four fields, MAC 0x00F0.
	const uint32_t SUB = Upper(Fn::SUB, XYZW, 1, 2, 3);
	const uint32_t FSAND_5 = LowerImm12(Lo::FSAND, 5, 0, 0x0C2);
	const uint32_t FMEQ_6 = LowerOp(Lo::FMEQ, 0, 6, 7, 0);
	for (int n = 0; n < 2; n++)
	{
		SetUp();
		SetSources(Unit(n));
		Unit(n).VI[7].UL = 0x00F0;
		// The tests in the next pair see nothing; four cycles after the SUB they see S and its
		// sticky copy.
		Run(n, {{LOWER_NOP, SUB}, Lower(FSAND_5), Lower(FMEQ_6), NOPS, Lower(LowerImm12(Lo::FSAND, 8, 0, 0x0C2)),
				   Lower(LowerOp(Lo::FMEQ, 0, 9, 7, 0)), END, NOPS});
		EXPECT_EQ(Unit(n).VI[5].UL, 0u) << "VU" << n;
		EXPECT_EQ(Unit(n).VI[6].UL, 0u) << "VU" << n;
		EXPECT_EQ(Unit(n).VI[8].UL, 0x82u) << "VU" << n;
		EXPECT_EQ(Unit(n).VI[9].UL, 1u) << "VU" << n;

		// FSSET's sticky bits and FCSET's clip word reach VI16 and VI18 when their entries retire.
		SetUp();
		Run(n, {Lower(LowerImm12(Lo::FSSET, 0, 0, 0xFC0)), Lower(LowerImm24(Lo::FCSET, 0x123456)), END, NOPS});
		EXPECT_EQ(Unit(n).VI[REG_STATUS_FLAG].UL, 0xFC0u) << "VU" << n;
		EXPECT_EQ(Unit(n).VI[REG_CLIP_FLAG].UL, 0x123456u) << "VU" << n;
	}
}

// Two writes to one register in consecutive pairs keep the value from before the first, unless
// the second pair stalled long enough for the backup to run out.
TEST_F(VUInterpreterTest, BackToBackWritesKeepTheFirstOldValue)
{
	const uint32_t ADD_3 = Upper(Fn::ADD, XYZW, 2, 1, 3), MUL_DEPENDENT = Upper(Fn::MUL, XYZW, 3, 3, 4);
	for (int n = 0; n < 2; n++)
	{
		for (const bool stall : {false, true})
		{
			SetUp();
			SetSources(Unit(n));
			Unit(n).VI[1].UL = 5;
			Load(n, {{INC_VI1, ADD_3}, {INC_VI1, stall ? MUL_DEPENDENT : UPPER_NOP}, NOPS, END, NOPS});
			Start(n, 0);
			Core(n).Execute(2);
			EXPECT_EQ(Unit(n).VI[1].UL, 7u);
			EXPECT_EQ(Unit(n).viRegNumber, 1u);
			EXPECT_EQ(Unit(n).viOldValue, stall ? 6u : 5u) << "VU" << n << " stall " << stall;
			EXPECT_EQ(Unit(n).viBackupCycles, 2u);
		}
	}
}
