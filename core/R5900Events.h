// The EE's event slots. Everything in the EE that happens "later" is a slot: a bit in pendingEvents
// with a start cycle and a delay. The units below the EE schedule and cancel their slots here; the
// event test (core/EE/R5900EventTest.h) takes pending interrupts, lets the IOP, the counters and the
// vector units catch up, services the due slots in a fixed order and chooses when the next test is
// due.
#pragma once

#include <cstdint>

enum EEEventSlot : uint32_t
{
	DMAC_VIF0 = 0,
	DMAC_VIF1 = 1,
	DMAC_GIF = 2,
	DMAC_FROM_IPU = 3,
	DMAC_TO_IPU = 4,
	DMAC_SIF0 = 5,
	DMAC_SIF1 = 6,
	DMAC_SIF2 = 7,
	DMAC_FROM_SPR = 8,
	DMAC_TO_SPR = 9,
	DMAC_MFIFO_VIF = 10,
	DMAC_MFIFO_GIF = 11,
	VIF_VU0_FINISH = 17,
	VIF_VU1_FINISH = 18,
	IPU_PROCESS = 19,
	VU_MTVU_BUSY = 20,
	EE_EVENT_SLOT_COUNT = 21,
};

// How the event test reaches the units around the EE. The VM manager installs the table at start-up
// and the vector units their part (vuInstallEventHooks); an entry left as written here answers
// neutrally (no IOP events, nothing to catch up, no slot handler), as in a lower library's tests.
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
};
extern EEEventHooks eeEventHooks;

// True from the first to the last step of the event test (cpuRunEventTest).
extern bool eeEventTestActive;
// 0 no slot scan, 1 scan running, 2 a handler scheduled a slot under 4 cycles (one more pass).
extern uint32_t eeSlotScanState;
// Set when the IOP is asked to run its owed cycles at the next event test.
extern bool iopEventRunRequested;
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

// The next-test distance from the IOP's next event: (294912000 / clock) x IOP cycles, in EE cycles,
// clamped to the 32-bit range.
int32_t cpuIopNextEventEECycles(int64_t iop_cycles, uint32_t iop_clock_hz);
