// The EE's event slots. Everything in the EE that happens "later" is a slot (EEEventSlot): a bit in
// pendingEvents with a start cycle and a delay. The EE's own units schedule and cancel their slots
// here, the units below the EE through their bus (core/EEBus.h); the event test
// (core/EE/R5900EventTest.h) takes pending interrupts, lets the IOP, the counters and the vector
// units catch up, services the due slots in a fixed order and chooses when the next test is due.
#pragma once

#include "core/EEBus.h"

#include <cstdint>


// How the event test reaches the units around the EE. The EE library installs the table
// (eeInstallHooks); an entry left as written here answers neutrally (no IOP events, nothing to catch
// up, no slot handler).
struct EEEventHooks
{
	// Slot handlers; null for a slot that nothing services.
	void (*slot_handler[EE_EVENT_SLOT_COUNT])() = {};
	// Hands the IOP's remaining EE-cycle budget back when it is positive (the IOP returns at once).
	void (*iop_give_back_budget)() = [] {};
	// Runs the IOP for the owed EE cycles; returns the EE cycles still owed (negative: ran ahead).
	int32_t (*iop_run_ee_cycles)(int32_t balance) = [](int32_t) -> int32_t { return 0; };
	// The IOP's own event test.
	void (*iop_event_test)() = [] {};
	// IOP cycles until the IOP's next event, and the IOP clock in Hz.
	int64_t (*iop_cycles_to_next_event)() = []() -> int64_t { return INT32_MAX; };
	uint32_t (*iop_clock_hz)() = []() -> uint32_t { return 36864000; };
	// Lets the active VU0 and VU1 providers catch up with the EE.
	void (*vu_run_block)() = [] {};
	// The counters' update, due at nextCounterStart + nextCounter.
	void (*counters_update)() = [] {};
	// True once the VM is asked to stop: a slot scan that keeps finding work due at once (handlers
	// that schedule each other without time passing) leaves it to the next event test then.
	bool (*stop_requested)() = []() -> bool { return false; };
};
extern EEEventHooks eeEventHooks;

// True from the first to the last step of the event test (cpuRunEventTest).
extern bool eeEventTestActive;
// 0 no slot scan, 1 scan running, 2 a handler scheduled a slot under 4 cycles (one more pass).
extern uint32_t eeSlotScanState;
// The EE cycles the steps served again inside the running slot scan stand for (each at least one:
// a DMA step that moves nothing still takes a bus slot); with "InstantDMAHack" on, every step the
// scan's handlers schedule is served in the same event test and counts. Emulated time does not pass
// during a scan, so once they reach EE_SCAN_CYCLE_BUDGET (about a fifth of a frame) the next step
// waits for that time in earnest (its slot is due that many cycles later): a chain that never ends,
// or whose steps move nothing, cannot hold the event test for ever. The event test clears the count
// when it starts its scan.
extern int32_t eeSlotScanCycles;
constexpr int32_t EE_SCAN_CYCLE_BUDGET = 0x100000;
// The slots that wait for the time such a scan stood for: they are served when due even with the
// "InstantDMAHack" game fix on, which otherwise serves a pending slot at once.
extern uint32_t eeScanDeferredSlots;
// When the counters want their next update: nextCounter cycles after nextCounterStart. Written by
// the counters, read by the event test.
extern int32_t nextCounter;
extern uint64_t nextCounterStart;

void cpuScheduleInterrupt(uint32_t slot, int32_t cycles);
void cpuSetDmaStall(uint32_t slot, bool stalled);
void cpuCancelInterrupt(uint32_t slot);
void cpuScheduleEventIn(int32_t cycles);
void cpuScheduleEventFrom(uint64_t start, int32_t delta);
bool cpuCycleElapsed(uint64_t start, int32_t delta);
void cpuScheduleEventTestNow();
int32_t cpuGetEventCyclesLeft(uint32_t slot);
