/*
 * Checks the two halves of EE interrupt delivery against registers written by hand. Raising an
 * INTC or DMAC interrupt must pull the next event test closer only when COP0 Status and the unit's
 * mask let it through, and the pending tests must turn the status, mask and enable registers into
 * 0x400 for INTC or 0x800 for DMAC.
 */
#include "core/EE/HwRegisters.h"
#include "core/R5900.h"

#include <gtest/gtest.h>

namespace
{
	class HwRegistersTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			cpuReset();
			hwResetRegisters();
		}
	};
} // namespace

TEST_F(HwRegistersTest, InterruptTestsBringTheEventTestWithinFourCycles)
{
	struct Case
	{
		const char* name;
		uint32_t status;
		bool dmac;
		bool expect;
	};
	// Status needs bit 0, bit 16 (EIE) and the unit's own bit, 10 for INTC or 11 for DMAC, with
	// EXL (bit 1) and ERL (bit 2) clear.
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
		// An interrupt that can be taken moves the test from 2000 to 1000 + 4 = 1004.
		EXPECT_EQ(cpuRegs.nextEventTest, c.expect ? 1004u : 2000u);
	}

	// Never later.
	cpuReset();
	hwResetRegisters();
	cpuRegs.CP0.Status = 0x10401;
	cpuRegs.cycle = 1000;
	cpuRegs.nextEventTest = 1001;
	psHu32(HwReg::INTC_MASK) = 1;
	hwRaiseIntc(0);
	EXPECT_EQ(cpuRegs.nextEventTest, 1001u);
}

TEST_F(HwRegistersTest, PendingTests)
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
	// A channel's cause bit n counts only with mask bit n + 16, so 0x00040004 is channel 2 raised
	// and unmasked.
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
