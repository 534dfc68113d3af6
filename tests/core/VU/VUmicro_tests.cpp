#include "tests/core/VU/VUTestSupport.h"

#include "core/SaveStateBase.h"
#include "core/Vif.h"
#include "core/VU/VUpipeline.h"

#include <functional>
#include <string>

using namespace VUTest;

namespace
{
	constexpr uint32_t RUN = 1000;
	constexpr Pair NOPS = {LOWER_NOP, UPPER_NOP};
	constexpr Pair END = {LOWER_NOP, UPPER_NOP | EBIT};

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
		// WAITQ waits for DIV's 7 cycles; Q and the divider's D bits reach VI16.
		{"WAITQ waits for the divider",
			{{LowerDIV(1, 0, 2, 0), UPPER_NOP}, {LOWER_WAITQ, UPPER_NOP}, END, NOPS},
			[](VURegisters& vu) {
				vu.qResult.UL = F(3.0f);
				vu.statusFlag = 0x820;
			},
			10, 4, 0x820, 0x0,
			[](const VURegisters& vu, const std::string& name) { EXPECT_EQ(vu.VI[REG_Q].F, 3.0f) << name; }},
		// The end of a program with a DIV in flight moves the cycle to its completion.
		{"end waits for the divider",
			{{LowerDIV(1, 0, 2, 0), UPPER_NOP | EBIT}, NOPS},
			[](VURegisters& vu) { vu.qResult.UL = F(-2.0f); }, 8, 2, 0x0, 0x0,
			[](const VURegisters& vu, const std::string& name) { EXPECT_EQ(vu.VI[REG_Q].F, -2.0f) << name; }},
		// WAITP meets ESIN in flight: it ends one cycle before the full latency (1 + 28).
		{"WAITP ends a cycle early",
			{{LowerESIN(1, 0), UPPER_NOP}, {LOWER_WAITP, UPPER_NOP}, END, NOPS},
			[](VURegisters& vu) { vu.pResult.UL = F(0.5f); }, 31, 4, 0x0, 0x0,
			[](const VURegisters& vu, const std::string& name) { EXPECT_EQ(vu.VI[REG_P].F, 0.5f) << name; }},
		// A branch testing VI1 waits for the ILW that loads it (issue 1 + 4).
		{"branch waits for ILW",
			{{LowerILW(X, 1, 2, 0), UPPER_NOP}, {LowerIBEQ(1, 2, 0), UPPER_NOP}, END, NOPS},
			nullptr, 7, 4, 0x0, 0x0, nullptr},
		// One on other registers does not; the flush still waits for the load.
		{"branch on other registers does not wait",
			{{LowerILW(X, 1, 2, 0), UPPER_NOP}, {LowerIBEQ(3, 4, 0), UPPER_NOP}, END, NOPS},
			nullptr, 5, 4, 0x0, 0x0, nullptr},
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
		vu.qResult.UL = F(7.0f);
		// ADD (x = 0: Z) issued at cycle 1, DIV at cycle 2, then NOPs.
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
			EXPECT_EQ(vu.VI[REG_Q].F, cycle >= 9 ? 7.0f : 0.0f) << "VU" << n << " cycle " << cycle;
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
			EXPECT_EQ(psHu32(HwReg::INTC_STAT), c.interrupt ? (1u << (6 + n)) : 0u) << name;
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
