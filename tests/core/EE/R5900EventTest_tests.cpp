#include "core/Config.h"
#include "core/EE/R5900EventTest.h"
#include "core/EE/HwRegisters.h"
#include "core/IOP/R3000A.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
	std::vector<uint32_t> s_calls;

	template <uint32_t N>
	void Record()
	{
		s_calls.push_back(N);
	}

	class R5900EventTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_hooks = eeEventHooks;
			m_saved_config = EmuConfig;
			m_saved_next_counter = nextCounter;
			m_saved_next_counter_start = nextCounterStart;
			// No counter is due, whatever the suites run before this one left.
			nextCounter = INT32_MAX;
			nextCounterStart = 0;
			cpuReset();
			hwResetRegisters();
			psHu32(HwReg::D_CTRL) = 1; // DMAE
			s_calls.clear();
		}
		void TearDown() override
		{
			eeEventHooks = m_saved_hooks;
			EmuConfig = m_saved_config;
			nextCounter = m_saved_next_counter;
			nextCounterStart = m_saved_next_counter_start;
		}

		template <uint32_t... N>
		void InstallRecorders()
		{
			((eeEventHooks.slot_handler[N] = &Record<N>), ...);
		}

		EEEventHooks m_saved_hooks;
		KorvuConfig m_saved_config;
		int32_t m_saved_next_counter = 0;
		uint64_t m_saved_next_counter_start = 0;
	};
} // namespace

TEST_F(R5900EventTest, DueSlotsRunInTheirFixedOrder)
{
	InstallRecorders<0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 17, 18, 19, 20>();
	// The vector units catch up after the slots.
	eeEventHooks.vu_run_block = &Record<99>;
	for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 17u, 18u, 19u, 20u})
		cpuScheduleInterrupt(n, 100);
	cpuScheduleInterrupt(7, 100);
	cpuRegs.cycle = 50;
	cpuRunEventTest();
	EXPECT_EQ(s_calls, std::vector<uint32_t>{99});
	s_calls.clear();
	cpuRegs.cycle = 100;
	cpuRunEventTest();
	const std::vector<uint32_t> want = {20, 1, 2, 5, 6, 0, 3, 4, 19, 8, 9, 10, 11, 17, 18, 99};
	EXPECT_EQ(s_calls, want);
	// Slot 7 is never serviced.
	EXPECT_EQ(cpuRegs.pendingEvents, 1u << 7);
}

TEST_F(R5900EventTest, ShortDelaysInsideAScanRunInTheSameTest)
{
	static int runs;
	runs = 0;
	eeEventHooks.slot_handler[DMAC_GIF] = [] {
		if (++runs == 1)
			cpuScheduleInterrupt(DMAC_GIF, 2);
	};
	cpuScheduleInterrupt(DMAC_GIF, 10);
	cpuRegs.cycle = 10;
	cpuRunEventTest();
	EXPECT_EQ(runs, 2);

	// Stalled: waits for the next test.
	runs = 0;
	cpuScheduleInterrupt(DMAC_GIF, 10);
	cpuSetDmaStall(DMAC_GIF, true);
	cpuRegs.cycle = 20;
	// The stall is cleared when the slot is serviced, so stall it again inside the handler.
	eeEventHooks.slot_handler[DMAC_GIF] = [] {
		if (++runs == 1)
		{
			cpuSetDmaStall(DMAC_GIF, true);
			cpuScheduleInterrupt(DMAC_GIF, 2);
		}
	};
	cpuRunEventTest();
	EXPECT_EQ(runs, 1);
	EXPECT_TRUE(cpuRegs.pendingEvents & (1u << DMAC_GIF));
	EXPECT_LE(cpuRegs.nextEventTest, 22u);
}

TEST_F(R5900EventTest, NoSlotRunsWhileTheDmacIsOffOrSuspended)
{
	InstallRecorders<2, 20>();
	for (uint32_t d_ctrl_enabler : {0u, 1u})
	{
		cpuReset();
		s_calls.clear();
		psHu32(HwReg::D_CTRL) = d_ctrl_enabler;
		psHu32(HwReg::D_ENABLER) = d_ctrl_enabler ? 0x11201 : 0x1201;
		cpuScheduleInterrupt(2, 1);
		cpuScheduleInterrupt(20, 1);
		cpuRegs.cycle = 100;
		cpuRunEventTest();
		EXPECT_TRUE(s_calls.empty());
	}
}

TEST_F(R5900EventTest, TimingHackAndNextTestDistance)
{
	EmuConfig.Gamefixes.EETimingHack = true;
	cpuRegs.nextEventTest = 10000;
	cpuScheduleInterrupt(DMAC_GIF, 500);
	EXPECT_EQ(cpuRegs.eventDelay[DMAC_GIF], 8);
	EXPECT_EQ(cpuRegs.nextEventTest, 8u);
	cpuScheduleInterrupt(VU_MTVU_BUSY, 500);
	EXPECT_EQ(cpuRegs.eventDelay[VU_MTVU_BUSY], 500);
	EmuConfig.Gamefixes.EETimingHack = false;

	// Every test sets the next one at most 3072 cycles later.
	cpuReset();
	cpuRegs.cycle = 5000;
	cpuRunEventTest();
	EXPECT_GT(cpuRegs.nextEventTest, 5000u);
	EXPECT_LE(cpuRegs.nextEventTest, 5000u + 3072u);

	// The IOP's next event 100 IOP cycles away: at most 800 EE cycles later; covered: 48.
	eeEventHooks.iop_cycles_to_next_event = []() -> int64_t { return 100; };
	cpuReset();
	cpuRegs.cycle = 0;
	iopBalanceSyncCycle = 0;
	cpuRunEventTest();
	EXPECT_EQ(cpuRegs.nextEventTest, 800u);
	eeEventHooks.iop_run_ee_cycles = [](int32_t) -> int32_t { return 900; };
	cpuReset();
	cpuRegs.cycle = 10;
	cpuRunEventTest();
	EXPECT_EQ(cpuRegs.nextEventTest, 10u + 48u);
}

// A whole test with a far IOP event and a negative balance stays within the longest gap.
TEST_F(R5900EventTest, FarIOPEventIsClampedNotConvertedOutOfRange)
{
	eeEventHooks.iop_cycles_to_next_event = []() -> int64_t { return int64_t{1} << 40; };
	eeEventHooks.iop_run_ee_cycles = [](int32_t) -> int32_t { return -1000; };
	cpuRegs.cycle = 100;
	cpuRunEventTest();
	EXPECT_EQ(cpuRegs.nextEventTest, 100u + 3072u);
}

TEST_F(R5900EventTest, InterruptsAndTimerAreTakenByTheTest)
{
	// INTC interrupt with everything enabled: vector 0x200.
	cpuRegs.CP0.Status = 0x10401;
	psHu32(HwReg::INTC_STAT) = 4;
	psHu32(HwReg::INTC_MASK) = 4;
	cpuRegs.pc = 0x1000;
	cpuRunEventTest();
	EXPECT_EQ(cpuRegs.pc, 0x80000200u);
	EXPECT_EQ(cpuRegs.CP0.EPC, 0x1000u);
	EXPECT_EQ(cpuRegs.CP0.Cause & 0xFFFF, 0x400u);

	// DMAC interrupt.
	cpuReset();
	hwResetRegisters();
	psHu32(HwReg::D_CTRL) = 1;
	psHu32(HwReg::D_STAT) = 0x00040004;
	cpuRegs.CP0.Status = 0x10801;
	cpuRegs.pc = 0x2000;
	cpuRunEventTest();
	EXPECT_EQ(cpuRegs.pc, 0x80000200u);
	EXPECT_EQ(cpuRegs.CP0.Cause & 0xFFFF, 0x800u);

	// COP0 timer: within 1000 counts at or above Compare.
	struct Case
	{
		uint32_t count_after;
		bool fires;
	};
	for (const Case& c : {Case{500, false}, Case{1000, true}, Case{1999, true}, Case{2000, false}})
	{
		cpuReset();
		hwResetRegisters();
		cpuRegs.CP0.Status = COP0Bits::StatusIM_Timer;
		cpuRegs.CP0.Compare = 1000;
		cpuRegs.cycle = c.count_after;
		cpuRegs.pc = 0x3000;
		cpuRunEventTest();
		EXPECT_EQ(cpuRegs.CP0.Count, c.count_after);
		EXPECT_EQ(cpuRegs.pc == 0x80000200u, c.fires) << c.count_after;
	}
}

TEST_F(R5900EventTest, InstantDMAHackStopsAtSlotsNothingServices)
{
	EmuConfig.Gamefixes.InstantDMAHack = true;
	InstallRecorders<2>();
	cpuScheduleInterrupt(DMAC_SIF2, 100);
	cpuScheduleInterrupt(DMAC_GIF, 100);
	cpuRunEventTest();
	EXPECT_EQ(s_calls, std::vector<uint32_t>{2});
	EXPECT_EQ(cpuRegs.pendingEvents, 1u << DMAC_SIF2);
}

TEST_F(R5900EventTest, CountersUpdateWhenDueAndBoundTheNextTest)
{
	static std::vector<uint64_t> updates;
	updates.clear();
	eeEventHooks.counters_update = [] { updates.push_back(cpuRegs.cycle); };
	nextCounterStart = 1000;
	nextCounter = 500;

	cpuRegs.cycle = 1200;
	cpuRunEventTest();
	EXPECT_TRUE(updates.empty());
	// The next test comes no later than the counters want it.
	EXPECT_EQ(cpuRegs.nextEventTest, 1500u);

	cpuRegs.cycle = 1500;
	cpuRunEventTest();
	EXPECT_EQ(updates, std::vector<uint64_t>{1500});
}

// The balance takes the cycles since the last test in 32 bits, wrapping as the counters do: a
// balance at the top of its range (from a loaded state) wraps round instead of overflowing, and the
// IOP, now far ahead, is not run.
TEST_F(R5900EventTest, IopBalanceWrapsIn32Bits)
{
	static int runs;
	runs = 0;
	eeEventHooks.iop_run_ee_cycles = [](int32_t balance) -> int32_t {
		runs++;
		return balance;
	};
	struct Case
	{
		int32_t balance;
		uint64_t since;
		int32_t after;
		bool iop_runs;
	};
	const Case cases[] = {
		{INT32_MAX, 100, INT32_MIN + 99, false},
		{INT32_MAX - 100, 100, INT32_MAX, true},
		{INT32_MIN, 0, INT32_MIN, false},
		{-50, 100, 50, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.balance);
		cpuReset();
		runs = 0;
		iopRunRequested = false;
		cpuRegs.cycle = 10000;
		iopBalanceSyncCycle = cpuRegs.cycle - c.since;
		iopCycleBalance = c.balance;
		cpuRunEventTest();
		EXPECT_EQ(iopCycleBalance, c.after);
		EXPECT_EQ(iopBalanceSyncCycle, cpuRegs.cycle);
		EXPECT_EQ(runs, c.iop_runs ? 1 : 0);
		EXPECT_GT(cpuRegs.nextEventTest, cpuRegs.cycle);
		EXPECT_LE(cpuRegs.nextEventTest, cpuRegs.cycle + 3072u);
	}
}
