// EE event slots: their scheduling, and the next-test distances.

#include "core/EE/R5900Events.h"

#include "core/Config.h"
#include "core/R5900.h"

#include <algorithm>

EEEventHooks eeEventHooks;
bool eeEventTestActive = false;
uint32_t eeSlotScanState = 0;
int32_t eeSlotScanCycles = 0;
uint32_t eeScanDeferredSlots = 0;
// As far off as can be until the counters set it.
int32_t nextCounter = INT32_MAX;
uint64_t nextCounterStart = 0;

namespace
{
	int32_t DistanceTo(uint64_t target, uint64_t from)
	{
		return static_cast<int32_t>(static_cast<uint32_t>(target - from));
	}
} // namespace

void cpuScheduleInterrupt(uint32_t slot, int32_t cycles)
{
	const uint32_t bit = 1u << slot;
	const bool stalled = (cpuRegs.stalledEvents & bit) != 0;
	eeScanDeferredSlots &= ~bit;
	bool deferred = false;
	// A step served again within the running scan (with "InstantDMAHack" every step is) counts its
	// time; past the scan's budget it waits for that time instead.
	if (eeSlotScanState != 0 && (EmuConfig.Gamefixes.InstantDMAHack || (cycles < 4 && !stalled)))
	{
		const int32_t cost = (cycles < 1) ? 1 : cycles;
		if (eeSlotScanCycles <= EE_SCAN_CYCLE_BUDGET - cost)
		{
			eeSlotScanCycles += cost;
		}
		else
		{
			// The steps this scan served have taken all the time it may stand for: this one comes
			// after that time has passed (and so does every later one of this scan).
			eeSlotScanCycles = EE_SCAN_CYCLE_BUDGET;
			eeScanDeferredSlots |= bit;
			cycles = std::max(cycles, EE_SCAN_CYCLE_BUDGET);
			deferred = true;
		}
	}

	if (cycles < 4 && !stalled && eeSlotScanState != 0)
	{
		// Served by the next pass of the running scan.
		eeSlotScanState = 2;
		cpuRegs.pendingEvents |= bit;
		cpuRegs.eventStart[slot] = cpuRegs.cycle;
		cpuRegs.eventDelay[slot] = 0;
		return;
	}

	if (EmuConfig.Gamefixes.EETimingHack && slot < 17 && !deferred)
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
	eeScanDeferredSlots &= ~(1u << slot);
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
