#include "core/R5900.h"

#include "core/Config.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(R5900Reset, LeavesThePowerOnStateAndClearsEverythingElse)
{
	// Dirty every byte first, so that a field the reset forgets shows.
	std::memset(&cpuRegs, 0xA5, sizeof(cpuRegs));
	std::memset(&eeFpuRegs, 0xA5, sizeof(eeFpuRegs));
	std::memset(eeTlb, 0xA5, sizeof(eeTlb));
	iopCycleBalance = -7;
	iopBalanceSyncCycle = 99;
	intBlockCycles = 99;

	cpuReset();

	EXPECT_EQ(cpuRegs.pc, 0xBFC00000u);
	EXPECT_EQ(cpuRegs.CP0.Status, 0x70400004u);
	EXPECT_EQ(cpuRegs.CP0.PRId, 0x00002E20u);
	EXPECT_EQ(cpuRegs.CP0.Config, 0x00000440u);
	EXPECT_EQ(cpuRegs.CP0.Config & COP0Bits::ConfigDualIssue, 0u);
	EXPECT_EQ(cpuRegs.nextEventTest, 4u);
	EXPECT_EQ(eeFpuRegs.FCR[0], 0x00002E30u);
	EXPECT_EQ(eeFpuRegs.FCR[31], 0x01000001u);
	EXPECT_EQ(iopCycleBalance, 0);
	EXPECT_EQ(iopBalanceSyncCycle, 0u);
	EXPECT_EQ(intBlockCycles, 0u);

	// Every other byte is zero: blank out the set fields and compare with a zero image.
	R5900Registers regs = cpuRegs;
	regs.pc = 0;
	regs.CP0.Status = regs.CP0.PRId = regs.CP0.Config = 0;
	regs.nextEventTest = 0;
	static const R5900Registers zero_regs{};
	EXPECT_EQ(std::memcmp(&regs, &zero_regs, sizeof(regs)), 0);

	R5900FpuRegisters fpu = eeFpuRegs;
	fpu.FCR[0] = fpu.FCR[31] = 0;
	static const R5900FpuRegisters zero_fpu{};
	EXPECT_EQ(std::memcmp(&fpu, &zero_fpu, sizeof(fpu)), 0);

	static const R5900TlbEntry zero_tlb[R5900_TLB_ENTRIES]{};
	EXPECT_EQ(std::memcmp(eeTlb, zero_tlb, sizeof(eeTlb)), 0);
}

// The interpreter's cost in eighths of a cycle becomes EE cycles at the cycle rate; what is not
// counted stays, nothing is counted twice, and every update moves the clock.
TEST(R5900InterpCycles, AdvanceScalesByTheCycleRateAndKeepsTheRest)
{
	struct Case
	{
		uint32_t pending;
		int8_t rate;
		uint64_t added;
		uint32_t kept;
	};
	const Case cases[] = {
		{0, 0, 1, 0},
		{17, 0, 2, 1},
		{4000, 0, 500, 0},
		{40, 3, 5, 0}, // small costs are counted at the normal rate, their eighths only once
		{39, -1, 4, 7},
		{100, 1, 9, 4},
		{100, 2, 6, 4},
		{100, 3, 3, 4},
		{60, 3, 1, 28},
		{100, -1, 21, 4},
		{200, -1, 31, 0},
		{100, -2, 21, 4},
		{100, -3, 28, 4},
	};
	const KorvuConfig saved = EmuConfig;
	for (const Case& c : cases)
	{
		EmuConfig.Speedhacks.EECycleRate = c.rate;
		cpuRegs.cycle = 1000;
		intBlockCycles = c.pending;
		cpuAdvanceInterpCycles();
		EXPECT_EQ(cpuRegs.cycle - 1000, c.added) << c.pending << " at rate " << int{c.rate};
		EXPECT_EQ(intBlockCycles, c.kept) << c.pending << " at rate " << int{c.rate};
	}
	EmuConfig = saved;
}
