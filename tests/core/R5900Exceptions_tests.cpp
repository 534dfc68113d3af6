/*
 * Raises EE exceptions and interrupts by setting the global CPU and hardware registers directly,
 * then checks the registers that result. The fixture resets both register sets and selects the
 * interpreter. Table-driven tests reset again inside the loop wherever a case leaves state that
 * the next would inherit. Two tests cover exception entry and TLB misses, the other two the
 * pending checks and the scheduling of the next event test.
 */
#include "core/HwRegisters.h"
#include "core/R5900.h"
#include "core/R5900Events.h"
#include "core/R5900Exceptions.h"

#include <gtest/gtest.h>

namespace
{
	class R5900ExceptionTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			cpuReset();
			hwResetRegisters();
			// This pointer is global, so TearDown nulls it to keep the choice from reaching later
			// tests.
			eeActiveCpu = &eeInterpreterCpu;
		}
		void TearDown() override { eeActiveCpu = nullptr; }
	};
} // namespace

TEST_F(R5900ExceptionTest, VectorsEPCAndCause)
{
	struct Case
	{
		const char* name;
		uint32_t status;
		uint32_t pc;
		uint32_t epc_before;
		uint32_t code;
		uint32_t bd;
		uint32_t want_pc;
		uint32_t want_epc;
		uint32_t want_cause;
		uint32_t want_status;
	};
	// In the first row pc 0x00100004 in a delay slot gives EPC 0x00100000 (the branch, 4 back) and
	// sets Cause bit 31. BEV moves the vector base from 0x80000000 to 0xBFC00200, hence 0xBFC00380
	// for offset 0x180. With EXL already set, EPC stays and bit 31 is not set even in a delay
	// slot.
	const Case cases[] = {
		{"syscall in a delay slot, BEV clear", 0, 0x00100004, 0, 0x20, 1, 0x80000180, 0x00100000, 0x80000020, 0x2},
		{"syscall, BEV set", 0x00400000, 0x00100004, 0, 0x20, 0, 0xBFC00380, 0x00100004, 0x20, 0x00400002},
		{"interrupt", 0x10C01, 0x2000, 0, 0x400, 0, 0x80000200, 0x2000, 0x400, 0x10C03},
		{"TLB refill on store", 0, 0x3000, 0, 12, 0, 0x80000000, 0x3000, 12, 0x2},
		{"nested: EXL set keeps EPC and goes to 0x180", 0x2, 0x2000, 0x1234, 0x400, 1, 0x80000180, 0x1234, 0x400, 0x2},
		{"ERL, reset class", 0x4, 0x2000, 0x1234, 0x400, 0, 0xBFC00000, 0x1234, 0x400, 0x4},
		{"ERL, code 0x10000, DEV set", 0x00800004, 0x2000, 0, 0x10000, 0, 0xBFC00280, 0x2000, 0, 0x00800006},
		{"ERL, code 0x18000, DEV clear", 0x4, 0x2000, 0, 0x18000, 0, 0x80000100, 0x2000, 0x8000, 0x6},
		{"ERL, unknown class goes to offset 0", 0x4, 0x2000, 0, 0x20000, 0, 0x80000000, 0x2000, 0, 0x6},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cpuReset();
		cpuRegs.CP0.Status = c.status;
		cpuRegs.CP0.EPC = c.epc_before;
		// All ones, so a Cause bit that is merged instead of replaced shows up in the comparison.
		cpuRegs.CP0.Cause = 0xFFFFFFFF;
		cpuRegs.pc = c.pc;
		cpuRegs.delaySlotActive = c.bd;
		cpuException(c.code, c.bd);
		EXPECT_EQ(cpuRegs.pc, c.want_pc);
		EXPECT_EQ(cpuRegs.CP0.EPC, c.want_epc);
		EXPECT_EQ(cpuRegs.CP0.Cause, c.want_cause);
		EXPECT_EQ(cpuRegs.CP0.Status, c.want_status);
		EXPECT_EQ(cpuRegs.delaySlotActive, 0u);
	}
}

TEST_F(R5900ExceptionTest, TlbMissFillsTheTlbRegisters)
{
	cpuRegs.CP0.Status = 0x00400000; // BEV
	cpuRegs.CP0.EntryHi = 0xFFFFFFFF;
	cpuRegs.CP0.Context = 0xFFFFFFFF;
	cpuRegs.pc = 0x1004;
	cpuTlbMissRead(0x00480010, 0);
	EXPECT_EQ(cpuRegs.CP0.BadVAddr, 0x00480010u);
	// The top 19 bits come from the address and the low 13 keep their old ones: 0x00480000 |
	// 0x1FFF.
	EXPECT_EQ(cpuRegs.CP0.EntryHi, 0x00481FFFu);
	EXPECT_EQ(cpuRegs.CP0.Context, 0xFF80000Fu | ((0x00480010u >> 9) & 0xFFFFFFF0u));
	// The miss handler is entered with pc one instruction past the faulting one, so 0x1004 gives
	// 0x1000. In a delay slot, as below, it goes back twice: 0x2008 to 0x2000.
	EXPECT_EQ(cpuRegs.CP0.EPC, 0x1000u);
	EXPECT_EQ(cpuRegs.CP0.Cause, 8u);
	EXPECT_EQ(cpuRegs.pc, 0xBFC00200u);

	cpuReset();
	cpuRegs.CP0.Status = 0;
	cpuRegs.pc = 0x2008;
	cpuTlbMissWrite(0x7000, 1);
	EXPECT_EQ(cpuRegs.CP0.Cause, 0x8000000Cu);
	EXPECT_EQ(cpuRegs.CP0.EPC, 0x2000u);
	EXPECT_EQ(cpuRegs.pc, 0x80000000u);
}

TEST_F(R5900ExceptionTest, InterruptTestsBringTheEventTestWithinFourCycles)
{
	struct Case
	{
		const char* name;
		uint32_t status;
		bool dmac;
		bool expect;
	};
	// An interrupt needs EIE (bit 16), IE (bit 0), its own mask bit (10 for INTC, 11 for DMAC),
	// and EXL and ERL (bits 1 and 2) clear.
	const Case cases[] = {
		{"INTC, all enabled", 0x10401, false, true},
		{"INTC, EIE clear", 0x00401, false, false},
		{"INTC, EXL set", 0x10403, false, false},
		{"INTC, ERL set", 0x10405, false, false},
		{"INTC, mask bit 10 clear", 0x10001, false, false},
		{"DMAC, all enabled", 0x10801, true, true},
		{"DMAC, INT1 mask clear", 0x10401, true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cpuReset();
		hwResetRegisters();
		cpuRegs.cycle = 1000;
		cpuRegs.nextEventTest = 2000;
		cpuRegs.CP0.Status = c.status;
		if (c.dmac)
		{
			psHu32(HwReg::D_STAT) = 1u << (16 + 2); // GIF channel unmasked
			hwRaiseDmac(2);
		}
		else
		{
			psHu32(HwReg::INTC_MASK) = 1u << 2;
			hwRaiseIntc(2);
		}
		// An accepted interrupt pulls the test in to cycle + 4 = 1004; otherwise the 2000 set
		// above stays.
		EXPECT_EQ(cpuRegs.nextEventTest, c.expect ? 1004u : 2000u);
	}

	// Never later.
	cpuReset();
	hwResetRegisters();
	cpuRegs.CP0.Status = 0x10401;
	cpuRegs.cycle = 1000;
	// Already nearer than 1000 + 4, so raising the interrupt must not push it back to 1004.
	cpuRegs.nextEventTest = 1001;
	psHu32(HwReg::INTC_MASK) = 1;
	hwRaiseIntc(0);
	EXPECT_EQ(cpuRegs.nextEventTest, 1001u);
}

TEST_F(R5900ExceptionTest, PendingTests)
{
	// INTC
	EXPECT_EQ(hwIntcIrqPending(), 0u);
	psHu32(HwReg::INTC_STAT) = 2;
	EXPECT_EQ(hwIntcIrqPending(), 0u);
	psHu32(HwReg::INTC_MASK) = 2;
	EXPECT_EQ(hwIntcIrqPending(), 0x400u);

	// DMAC: D_ENABLER after reset is 0x1201 (byte 16-23 is 0, not suspended).
	struct Case
	{
		uint32_t d_stat;
		uint32_t d_ctrl;
		uint32_t enabler;
		uint32_t want;
	};
	// 0x00040004 is channel 2's status bit (2) with its mask bit (18).
	const Case cases[] = {
		{0x00040004, 1, 0x1201, 0x800},
		{0x00000004, 1, 0x1201, 0}, // masked
		{0x00008000, 1, 0x1201, 0x800}, // bus error, always unmasked
		{0x00040004, 0, 0x1201, 0}, // DMAE clear
		{0x00040004, 1, 0x11201, 0}, // suspended
		{0x00040004, 1, 0x31201, 0x800}, // only the value 1 suspends
	};
	for (const Case& c : cases)
	{
		psHu32(HwReg::D_STAT) = c.d_stat;
		psHu32(HwReg::D_CTRL) = c.d_ctrl;
		psHu32(HwReg::D_ENABLER) = c.enabler;
		EXPECT_EQ(hwDmacIrqPending(), c.want) << std::hex << c.d_stat << " " << c.d_ctrl << " " << c.enabler;
	}
}
