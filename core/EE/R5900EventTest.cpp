// The EE's event test: interrupts, the IOP, the counters, the COP0 timer, the due slots and the
// vector units, and when the next test is due.

#include "core/EE/R5900EventTest.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EE/R5900Exceptions.h"
#include "core/EE/HwRegisters.h"
#include "core/IOP/R3000A.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"

#include <algorithm>

namespace
{
	constexpr uint32_t MAX_EVENT_GAP = 3072;
	// Slots tested only when one of them is pending.
	constexpr uint32_t RARE_SLOTS = 0xE0F19;
	// Slots 0-16 that the scan services (7 and 12-16 never are).
	constexpr uint32_t SERVICED_DMA_SLOTS = 0x0F7F;

	bool DMACanRunEvents()
	{
		return (psHu32(HwReg::D_CTRL) & 1) != 0 && (psHu32(HwReg::D_ENABLER) & 0x10000) == 0;
	}

	void TestSlot(uint32_t n)
	{
		const uint32_t bit = 1u << n;
		if (!(cpuRegs.pendingEvents & bit))
			return;
		const bool instant = EmuConfig.Gamefixes.InstantDMAHack && !(eeScanDeferredSlots & bit);
		if (instant || cpuCycleElapsed(cpuRegs.eventStart[n], cpuRegs.eventDelay[n]))
		{
			cpuRegs.pendingEvents &= ~bit;
			cpuRegs.stalledEvents &= ~bit;
			eeScanDeferredSlots &= ~bit;
			if (eeEventHooks.slot_handler[n])
				eeEventHooks.slot_handler[n]();
		}
		else
		{
			cpuScheduleEventFrom(cpuRegs.eventStart[n], cpuRegs.eventDelay[n]);
		}
	}

	// Runs the due slots, again while a handler scheduled one under 4 cycles. False when a stop
	// request cut the repeats short: what is left is due at the next event test.
	bool ScanSlots()
	{
		static constexpr uint32_t common_order[] = {20, 1, 2, 5, 6};
		static constexpr uint32_t rare_order[] = {0, 3, 4, 19, 8, 9, 10, 11, 17, 18};
		do
		{
			eeSlotScanState = 1;
			for (uint32_t n : common_order)
				TestSlot(n);
			if (cpuRegs.pendingEvents & RARE_SLOTS)
			{
				for (uint32_t n : rare_order)
					TestSlot(n);
			}
			if (eeSlotScanState == 2 && eeEventHooks.stop_requested())
			{
				eeSlotScanState = 0;
				cpuScheduleEventTestNow();
				return false;
			}
		} while (eeSlotScanState == 2);
		eeSlotScanState = 0;
		return true;
	}
} // namespace

void cpuRunEventTest()
{
	eeEventTestActive = true;
	cpuRegs.nextEventTest = cpuRegs.cycle + MAX_EVENT_GAP;
	cpuRegs.lastEventTest = cpuRegs.cycle;

	// Interrupts.
	const uint32_t mask = hwIntcIrqPending() | hwDmacIrqPending();
	if ((cpuRegs.CP0.Status & 0x10007) == 0x10001 && (cpuRegs.CP0.Status & mask) != 0)
		cpuException(mask, cpuRegs.delaySlotActive);

	// IOP.
	// A 32-bit add that wraps as the counters do, whatever balance a loaded state brought.
	iopCycleBalance = static_cast<int32_t>(
		static_cast<uint32_t>(iopCycleBalance) + static_cast<uint32_t>(cpuRegs.cycle - iopBalanceSyncCycle));
	iopBalanceSyncCycle = cpuRegs.cycle;
	if (iopCycleBalance > 0)
		iopRunRequested = true;
	if (iopRunRequested)
	{
		iopCycleBalance = eeEventHooks.iop_run_ee_cycles(iopCycleBalance);
		iopRunRequested = false;
	}
	eeEventHooks.iop_event_test();

	// Counters (the COP0 performance counters are brought up to date where COP0 reads and writes
	// them, cpuUpdatePerfCounters, not here).
	if (cpuCycleElapsed(nextCounterStart, nextCounter))
		eeEventHooks.counters_update();

	// COP0 timer.
	cpuRegs.CP0.Count += static_cast<uint32_t>(cpuRegs.cycle - cpuRegs.lastCountUpdate);
	cpuRegs.lastCountUpdate = cpuRegs.cycle;
	if ((cpuRegs.CP0.Status & COP0Bits::StatusIM_Timer) && cpuRegs.CP0.Count >= cpuRegs.CP0.Compare &&
		cpuRegs.CP0.Count < cpuRegs.CP0.Compare + 1000)
	{
		Console::WriteLnColor(Console::Color_Magenta, "timr intr: %x, %x", cpuRegs.CP0.Count, cpuRegs.CP0.Compare);
		cpuException(0x8000, cpuRegs.delaySlotActive);
	}

	// Slots.
	if (cpuRegs.pendingEvents != 0 && DMACanRunEvents())
	{
		eeSlotScanCycles = 0;
		if (EmuConfig.Gamefixes.InstantDMAHack)
		{
			// Only slots the scan can serve keep it repeating: a pending slot nothing services would
			// repeat it for ever, and so would one that waits for the time the scan stood for (a
			// chain that never ends).
			while (ScanSlots() &&
				   (cpuRegs.pendingEvents & ~cpuRegs.stalledEvents & ~eeScanDeferredSlots & SERVICED_DMA_SLOTS) != 0 &&
				   DMACanRunEvents())
			{
				if (eeEventHooks.stop_requested())
				{
					cpuScheduleEventTestNow();
					break;
				}
			}
		}
		else
		{
			ScanSlots();
		}
	}

	// Vector units.
	eeEventHooks.vu_run_block();

	// Next test.
	const int32_t iop_next = iopNextEventEECycles(eeEventHooks.iop_cycles_to_next_event(), eeEventHooks.iop_clock_hz());
	if (iopCycleBalance < iop_next)
	{
		const int64_t wait = static_cast<int64_t>(iop_next) - iopCycleBalance;
		cpuScheduleEventIn(static_cast<int32_t>(std::min<int64_t>(wait, INT32_MAX)));
	}
	else
	{
		cpuScheduleEventIn(48);
	}
	cpuScheduleEventFrom(nextCounterStart, nextCounter);

	eeEventTestActive = false;
}
