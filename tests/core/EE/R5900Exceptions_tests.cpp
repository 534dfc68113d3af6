/*
 * Raises exceptions directly and checks where the CPU goes and what it leaves in COP0. The first
 * test covers the choice of vector and the EPC, Cause and Status rules; the second covers the TLB
 * miss entry points, which fill the address registers before raising the exception.
 */
#include "core/EE/R5900Exceptions.h"
#include "core/EE/HwRegisters.h"
#include "core/R5900.h"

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
	// In a delay slot EPC is the branch, pc - 4, and Cause gets bit 31: 0x00100004 gives
	// 0x00100000. With EXL already set neither happens, so the nested row keeps 0x1234 although bd
	// is 1. Only the low 16 bits of the code reach Cause, so 0x18000 leaves 0x8000.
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
		// All ones, so that bits left over from an earlier exception would fail the check.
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
	// The low 13 bits of EntryHi are kept and the rest comes from the address: 0x00480000 |
	// 0x1FFF.
	EXPECT_EQ(cpuRegs.CP0.EntryHi, 0x00481FFFu);
	EXPECT_EQ(cpuRegs.CP0.Context, 0xFF80000Fu | ((0x00480010u >> 9) & 0xFFFFFFF0u));
	// On a miss pc is already one instruction ahead, so EPC is 0x1004 - 4; in a delay slot it goes
	// back 4 more, from 0x2008 to 0x2000.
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
