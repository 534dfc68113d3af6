// EE event slots and the event test.

#include "core/R5900Events.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/HwRegisters.h"
#include "core/R5900.h"
#include "core/R5900Exceptions.h"

#include <algorithm>
#include <cmath>

EEEventHooks eeEventHooks;
bool eeEventTestActive = false;
uint32_t eeSlotScanState = 0;
bool iopEventRunRequested = false;
// As far off as can be until the counters set it.
int32_t nextCounter = INT32_MAX;
uint64_t nextCounterStart = 0;

namespace
{
	constexpr uint32_t MAX_EVENT_GAP = 3072;
	// Slots tested only when one of them is pending.
	constexpr uint32_t RARE_SLOTS = 0xE0F19;
	// Slots 0-16 that the scan services (7 and 12-16 never are).
	constexpr uint32_t SERVICED_DMA_SLOTS = 0x0F7F;

	int32_t DistanceTo(uint64_t target, uint64_t from)
	{
		return static_cast<int32_t>(static_cast<uint32_t>(target - from));
	}

	bool DMACanRunEvents()
	{
		return (psHu32(HwReg::D_CTRL) & 1) != 0 && (psHu32(HwReg::D_ENABLER) & 0x10000) == 0;
	}

	void TestSlot(uint32_t n)
	{
		const uint32_t bit = 1u << n;
		if (!(cpuRegs.pendingEvents & bit))
			return;
		if (EmuConfig.Gamefixes.InstantDMAHack || cpuCycleElapsed(cpuRegs.eventStart[n], cpuRegs.eventDelay[n]))
		{
			cpuRegs.pendingEvents &= ~bit;
			cpuRegs.stalledEvents &= ~bit;
			if (eeEventHooks.slot_handler[n])
				eeEventHooks.slot_handler[n]();
		}
		else
		{
			cpuScheduleEventFrom(cpuRegs.eventStart[n], cpuRegs.eventDelay[n]);
		}
	}

	void ScanSlots()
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
		} while (eeSlotScanState == 2);
		eeSlotScanState = 0;
	}
} // namespace

void cpuScheduleInterrupt(uint32_t slot, int32_t cycles)
{
	const uint32_t bit = 1u << slot;
	if (cycles < 4 && !(cpuRegs.stalledEvents & bit) && eeSlotScanState != 0)
	{
		// Served by the next pass of the running scan.
		eeSlotScanState = 2;
		cpuRegs.pendingEvents |= bit;
		cpuRegs.eventStart[slot] = cpuRegs.cycle;
		cpuRegs.eventDelay[slot] = 0;
		return;
	}

	if (EmuConfig.Gamefixes.EETimingHack && slot < 17)
		cycles = 8;

	cpuRegs.pendingEvents |= bit;
	cpuRegs.eventStart[slot] = cpuRegs.cycle;
	cpuRegs.eventDelay[slot] = cycles;

	if (cycles < 29)
		eeEventHooks.iop_give_back_budget();

	cpuScheduleEventIn(cycles);
}

void cpuSetDmaStall(uint32_t slot, bool stalled)
{
	if (stalled)
		cpuRegs.stalledEvents |= 1u << slot;
	else
		cpuRegs.stalledEvents &= ~(1u << slot);
}

void cpuCancelInterrupt(uint32_t slot)
{
	cpuRegs.pendingEvents &= ~(1u << slot);
	cpuRegs.stalledEvents &= ~(1u << slot);
}

void cpuScheduleEventIn(int32_t cycles)
{
	if (DistanceTo(cpuRegs.nextEventTest, cpuRegs.cycle) > cycles)
		cpuRegs.nextEventTest = cpuRegs.cycle + static_cast<int64_t>(cycles);
}

void cpuScheduleEventFrom(uint64_t start, int32_t delta)
{
	if (delta < DistanceTo(cpuRegs.nextEventTest, start))
		cpuRegs.nextEventTest = start + static_cast<int64_t>(delta);
}

bool cpuCycleElapsed(uint64_t start, int32_t delta)
{
	return DistanceTo(cpuRegs.cycle, start) >= delta;
}

void cpuScheduleEventTestNow()
{
	cpuRegs.nextEventTest = cpuRegs.cycle;
}

int32_t cpuGetEventCyclesLeft(uint32_t slot)
{
	if (slot == VU_MTVU_BUSY)
	{
		const bool vu1_thread = EmuConfig.Cpu.Recompiler.EnableVU1 && EmuConfig.Speedhacks.vuThread &&
								!EmuConfig.Speedhacks.vu1Instant;
		if (!vu1_thread)
			return 1;
	}
	const int32_t left = static_cast<int32_t>(
		static_cast<uint32_t>(cpuRegs.eventStart[slot] + static_cast<int64_t>(cpuRegs.eventDelay[slot]) - cpuRegs.cycle));
	return (left < 2) ? 1 : left;
}

int32_t cpuIopNextEventEECycles(int64_t iop_cycles, uint32_t iop_clock_hz)
{
	const float ratio = 294912000.0f / static_cast<float>(iop_clock_hz ? iop_clock_hz : 36864000);
	const float x = ratio * static_cast<float>(iop_cycles);
	// A far event (or a slow clock) gives a product beyond the 32-bit range, whose conversion would
	// be undefined: clamp it first.
	if (!(x < 2147483520.0f)) // the largest float below 2^31
		return INT32_MAX;
	if (x < -2147483648.0f)
		return INT32_MIN;
	return static_cast<int32_t>(x);
}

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
	iopCycleBalance += static_cast<int32_t>(static_cast<uint32_t>(cpuRegs.cycle - iopBalanceSyncCycle));
	iopBalanceSyncCycle = cpuRegs.cycle;
	if (iopCycleBalance > 0)
		iopEventRunRequested = true;
	if (iopEventRunRequested)
	{
		iopCycleBalance = eeEventHooks.iop_run_ee_cycles(iopCycleBalance);
		iopEventRunRequested = false;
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
		if (EmuConfig.Gamefixes.InstantDMAHack)
		{
			do
			{
				ScanSlots();
							// Only slots the scan can service keep it repeating: a pending slot nothing
				// services would repeat it for ever.
			} while ((cpuRegs.pendingEvents & ~cpuRegs.stalledEvents & SERVICED_DMA_SLOTS) != 0 && DMACanRunEvents());
		}
		else
		{
			ScanSlots();
		}
	}

	// Vector units.
	eeEventHooks.vu_run_block();

	// Next test.
	const int32_t iop_next = cpuIopNextEventEECycles(eeEventHooks.iop_cycles_to_next_event(), eeEventHooks.iop_clock_hz());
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
