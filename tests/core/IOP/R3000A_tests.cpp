// The IOP's reset, exception entry, event scheduler and event test.

#include "core/IOP/IopCounters.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"

#include <gtest/gtest.h>

#include <vector>

namespace R3000ATest
{
	class R3000AFixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::copy(std::begin(iopEventHandlers), std::end(iopEventHandlers), m_saved_handlers);
			psxCpuReset();
			s_order.clear();
		}

		void TearDown() override
		{
			std::copy(std::begin(m_saved_handlers), std::end(m_saved_handlers), iopEventHandlers);
			psxCpuReset();
			iopRunRequested = false;
		}

		template <uint32_t N>
		static void Record()
		{
			s_order.push_back(N);
		}

		static inline std::vector<uint32_t> s_order;

	private:
		void (*m_saved_handlers[IopEvt_Count])() = {};
	};

	// The CPU reset takes the register file, the hardware page and its DMA channels back to power-on
	// and keeps the handlers the units installed.
	TEST_F(R3000AFixture, ResetClearsRegistersDmaAndEventsButKeepsHandlers)
	{
		iopDmaChannels[9] = {0x1000, 0x00010004, IopDmaBits::CHCR_BUSY, 0x2000};
		iopHwWord(IopHwReg::DICR2) = 0x04000000;
		iopEventHandlers[IopEvt_SIF0] = Record<2>;
		iopRegs.gpr[5] = 7;
		iopRegs.cycle = 1000;
		psxScheduleEvent(IopEvt_SIF0, 100);
		iopClockHz = IOP_CLOCK_PS1;

		psxCpuReset();

		for (const IopDmaChannel& channel : iopDmaChannels)
		{
			EXPECT_EQ(channel.madr, 0u);
			EXPECT_EQ(channel.bcr, 0u);
			EXPECT_EQ(channel.chcr, 0u);
			EXPECT_EQ(channel.tadr, 0u);
		}
		EXPECT_EQ(iopHwWord(IopHwReg::DICR2), 0u);
		EXPECT_EQ(iopRegs.pendingEvents, 0u);
		EXPECT_EQ(iopRegs.eventDelay[2], 0);
		EXPECT_EQ(iopRegs.gpr[5], 0u);
		EXPECT_EQ(iopRegs.cycle, 0u);
		EXPECT_EQ(iopRegs.pc, 0xBFC00000u);
		EXPECT_EQ(iopRegs.cop0[IopCop0::Status], 0x400000u);
		EXPECT_EQ(iopRegs.cop0[IopCop0::PRid], 0x1Fu);
		EXPECT_EQ(iopRegs.eeCycleBudget, -1);
		EXPECT_EQ(iopRegs.nextEventCycle, 4u) << "the first event test falls due after 4 cycles";
		EXPECT_EQ(iopClockHz, IOP_CLOCK_PS2);
		EXPECT_EQ(iopEventHandlers[IopEvt_SIF0], &Record<2>);
	}

	// The switch into PS1 mode keeps the cycle counter, runs at the PS1 clock and has the sound
	// processor and the CD-ROM controller follow it, at that clock.
	TEST_F(R3000AFixture, SwitchIntoPS1ModeTellsTheDevices)
	{
		static std::vector<uint32_t> s_clocks;
		s_clocks.clear();
		const IopDeviceHooks saved = iopDevices;
		iopDevices.spu2_reset_ps1 = [] { s_clocks.push_back(iopClockHz); };
		iopDevices.cdrom_set_read_rate = [] { s_clocks.push_back(iopClockHz + 1); };
		iopRegs.cycle = 12345;
		iopSwitchToPS1Mode();
		iopDevices = saved;
		EXPECT_EQ(s_clocks, (std::vector<uint32_t>{IOP_CLOCK_PS1, IOP_CLOCK_PS1 + 1}));
		EXPECT_EQ(iopRegs.cycle, 12345u);
		EXPECT_TRUE(iopIsPS1Mode());
		EXPECT_EQ(iopHwWord(IopHwReg::ICTRL), 1u);
	}

	// Within one test the events are visited 2, 3, 0, 6, 10, 9, then (only when one of them is
	// pending) 1, 4, 5, 7, 8, 11, 12; a handler that schedules an event with delay 0 runs it in the
	// same test only when it is visited later.
	TEST_F(R3000AFixture, EventTestOrderAndHandlersSchedulingWithinTheTest)
	{
		iopEventHandlers[0] = Record<0>;
		iopEventHandlers[1] = Record<1>;
		iopEventHandlers[2] = Record<2>;
		iopEventHandlers[3] = Record<3>;
		iopEventHandlers[4] = Record<4>;
		iopEventHandlers[6] = Record<6>;
		iopEventHandlers[9] = Record<9>;
		iopEventHandlers[10] = Record<10>;
		iopEventHandlers[12] = Record<12>;
		for (const uint32_t n : {12u, 1u, 9u, 0u, 10u, 6u, 3u, 2u})
			psxScheduleEvent(n, 10);
		iopRegs.cycle += 10;
		psxEventTest();
		EXPECT_EQ(s_order, (std::vector<uint32_t>{2, 3, 0, 6, 10, 9, 1, 12}));
		EXPECT_EQ(iopRegs.pendingEvents, 0u);

		struct Case
		{
			const char* name;
			void (*handler)();
			std::vector<uint32_t> expected;
			uint32_t still_pending;
		};
		const Case cases[] = {
			// Event 9 schedules 4 (visited later): both run in this test.
			{"later in the order", [] { s_order.push_back(9); psxScheduleEvent(4, 0); }, {9, 4}, 0},
			// Event 9 schedules 2 (visited earlier): it waits for the next test.
			{"earlier in the order", [] { s_order.push_back(9); psxScheduleEvent(2, 0); }, {9}, 1u << 2},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			s_order.clear();
			iopRegs.pendingEvents = 0;
			iopEventHandlers[9] = c.handler;
			psxScheduleEvent(9, 0);
			psxEventTest();
			EXPECT_EQ(s_order, c.expected);
			EXPECT_EQ(iopRegs.pendingEvents, c.still_pending);
		}
	}

	TEST_F(R3000AFixture, EventNotYetDueBringsTheNextTestForward)
	{
		iopEventHandlers[3] = Record<3>;
		iopRegs.cycle = 1000;
		psxScheduleEvent(3, 100);
		iopRegs.cycle = 1010;
		EXPECT_EQ(psxPendingEventCycles(3), 110u) << "elapsed plus the whole delay";
		EXPECT_EQ(psxPendingEventCycles(4), 0u);
		psxEventTest();
		EXPECT_TRUE(s_order.empty());
		EXPECT_EQ(iopRegs.nextEventCycle, 1100u);
		iopRegs.cycle = 1100;
		psxEventTest();
		EXPECT_EQ(s_order, (std::vector<uint32_t>{3}));
	}

	// The interrupt check of the event test: which Status values take it, where it goes, and what
	// it does to Cause and Status.
	TEST_F(R3000AFixture, EventTestTakesTheInterruptByStatus)
	{
		struct Case
		{
			uint32_t status;
			uint32_t cause_before;
			bool taken;
			uint32_t pc;
			uint32_t status_after;
			uint32_t cause_after;
		};
		const Case cases[] = {
			{0x401, 0x0000007C, true, 0x80000080, 0x404, 0x00000000},
			// IM3 alone with IEc clear passes ((Status AND 0xFE01) = 0x800 is at least 0x401).
			{0x800, 0x00000000, true, 0x80000080, 0x800, 0x00000000},
			{0x400, 0x00000000, false, 0x1000, 0x400, 0x00000000},
			{0x001, 0x00000000, false, 0x1000, 0x001, 0x00000000},
			// BEV set: the ROM vector; Cause bit 31 left as an earlier exception set it.
			{0x400405, 0x80000024, true, 0xBFC00180, 0x400414, 0x80000000},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.status);
			psxCpuReset();
			iopRegs.pc = 0x1000;
			iopRegs.cop0[IopCop0::Status] = c.status;
			iopRegs.cop0[IopCop0::Cause] = c.cause_before;
			iopHwWord(IopHwReg::ICTRL) = 1;
			iopHwWord(IopHwReg::IMASK) = 0x8;
			iopHwWord(IopHwReg::ISTAT) = 0x8;
			iopRunRequested = false;
			psxEventTest();
			EXPECT_EQ(iopRegs.pc, c.pc);
			EXPECT_EQ(iopRegs.cop0[IopCop0::Status], c.status_after);
			EXPECT_EQ(iopRegs.cop0[IopCop0::Cause], c.cause_after);
			if (c.taken)
			{
				EXPECT_EQ(iopRegs.cop0[IopCop0::EPC], 0x1000u);
				EXPECT_TRUE(iopRunRequested);
			}
		}

		// Nothing without the global enable or without an unmasked status bit.
		psxCpuReset();
		iopRegs.pc = 0x1000;
		iopRegs.cop0[IopCop0::Status] = 0x401;
		iopHwWord(IopHwReg::IMASK) = 0x8;
		iopHwWord(IopHwReg::ISTAT) = 0x8;
		psxEventTest();
		EXPECT_EQ(iopRegs.pc, 0x1000u);
		iopHwWord(IopHwReg::ICTRL) = 1;
		iopHwWord(IopHwReg::IMASK) = 0x4;
		psxEventTest();
		EXPECT_EQ(iopRegs.pc, 0x1000u);
	}

	TEST_F(R3000AFixture, ExceptionEntryInAndOutOfADelaySlot)
	{
		struct Case
		{
			uint32_t code;
			bool delay_slot;
			uint32_t status;
			uint32_t epc;
			uint32_t cause;
			uint32_t pc;
		};
		const Case cases[] = {
			{0x20, false, 0x0000000D, 0x2000, 0x00000020, 0x80000080},
			{0x24, true, 0x0000000D, 0x1FFC, 0x80000024, 0x80000080},
			{0x20, false, 0x0040000D, 0x2000, 0x00000020, 0xBFC00180},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.code);
			psxCpuReset();
			iopRegs.pc = 0x2000;
			iopRegs.cop0[IopCop0::Status] = c.status;
			iopRegs.cop0[IopCop0::Cause] = 0x300; // pending-interrupt bits stay
			psxException(c.code, c.delay_slot);
			EXPECT_EQ(iopRegs.cop0[IopCop0::EPC], c.epc);
			EXPECT_EQ(iopRegs.cop0[IopCop0::Cause], c.cause | 0x300);
			EXPECT_EQ(iopRegs.pc, c.pc);
			EXPECT_EQ(iopRegs.cop0[IopCop0::Status], (c.status & ~0x3Fu) | 0x34) << "mode/enable pairs pushed";
		}
	}

	// The EE's budget: 8 EE cycles an IOP cycle, 1280/147 in PS1 mode with the remainder carried.
	TEST_F(R3000AFixture, EECyclesOfIopCycles)
	{
		EXPECT_EQ(iopEECyclesOf(10), 80);
		iopClockHz = IOP_CLOCK_PS1;
		int32_t total = 0;
		for (int i = 0; i < 147; i++)
			total += iopEECyclesOf(1);
		EXPECT_EQ(total, 1280);
		EXPECT_EQ(iopRegs.ps1CycleRemainder, 0u);
	}

	// A GS dump's provider runs nothing and owes nothing.
	TEST_F(R3000AFixture, NullProviderRunsNothing)
	{
		const IopRegisters before = iopRegs;
		EXPECT_EQ(iopNullCpu.RunCycles(5000), 0);
		EXPECT_EQ(iopRegs.pc, before.pc);
		EXPECT_EQ(iopRegs.cycle, before.cycle);
	}

	// The IOP's next event in EE cycles; a far event (or a slow clock) is clamped, not converted out
	// of range.
	TEST(R3000ANextEvent, FarIOPEventIsClampedNotConvertedOutOfRange)
	{
		struct Case
		{
			int64_t iop_cycles;
			uint32_t clock;
			int32_t want;
		};
		const Case cases[] = {
			{100, 36864000, 800},
			{0, 36864000, 0},
			{INT32_MAX, 36864000, INT32_MAX},
			{int64_t{1} << 40, 36864000, INT32_MAX},
			{-(int64_t{1} << 40), 36864000, INT32_MIN},
			{100, 1, INT32_MAX},
		};
		for (const Case& c : cases)
			EXPECT_EQ(iopNextEventEECycles(c.iop_cycles, c.clock), c.want) << c.iop_cycles << " at " << c.clock;
	}
} // namespace R3000ATest
