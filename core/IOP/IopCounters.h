// The IOP's root counters: six programmable counters (0-2 of 16 bits, 3-5 of 32 bits) and two slots
// that drive the periodic work of the SPU2 (every 768 IOP cycles) and USB (every millisecond).
// Counting is lazy: a counter is brought up to date when it is read or written and when its next
// event falls due (psxEventTest).
#pragma once

#include <cstdint>

class SaveStateBase;

// One record of the saved block (48 bytes; the "iopCounters" section is a file format).
struct IopCounter
{
	uint64_t count;
	uint64_t target; // bit 36: no target event pending
	uint32_t rate; // IOP cycles per count; 8193: counted by the blanking hooks
	uint32_t interrupt; // IOP interrupt status bit(s) raised
	uint64_t startCycle;
	uint32_t period; // slots 6 and 7
	uint32_t mode;
	uint8_t repeatLatch;
	uint8_t toggleLatch;
	uint8_t reserved[6];
};
static_assert(sizeof(IopCounter) == 48);

static constexpr uint32_t IOP_COUNTER_HBLANK_RATE = 8193;
static constexpr uint64_t IOP_COUNTER_NO_TARGET = 0x1000000000ull;

extern IopCounter iopCounters[8];
// The next counter event: delta cycles after start.
extern uint64_t iopCounterNextStart;
extern int32_t iopCounterNextDelta;
// The blanking gate signals.
extern uint8_t iopCounterHBlankGate;
extern uint8_t iopCounterVBlankGate;

void iopCounterInit();
void iopCounterUpdate();

uint16_t iopCounterReadCount16(uint32_t n);
uint32_t iopCounterReadCount32(uint32_t n);
// Returns the mode, then clears its reached bits (11, 12) and sets bit 10.
uint32_t iopCounterReadMode(uint32_t n);
uint64_t iopCounterReadTarget(uint32_t n);
void iopCounterWriteCount16(uint32_t n, uint32_t value);
void iopCounterWriteCount32(uint32_t n, uint32_t value);
void iopCounterWriteMode16(uint32_t n, uint32_t value);
void iopCounterWriteMode32(uint32_t n, uint32_t value);
void iopCounterWriteTarget16(uint32_t n, uint32_t value);
void iopCounterWriteTarget32(uint32_t n, uint32_t value);

void iopCounterHBlankStart();
void iopCounterHBlankEnd();
void iopCounterVBlankStart();
void iopCounterVBlankEnd();

namespace IopCounters
{
	// The "iopCounters" section: the block, delta, start and both gate signals. A loaded block
	// whose rates are not ones the counters can have is refused with nothing changed.
	[[nodiscard]] bool FreezeState(SaveStateBase& state);
} // namespace IopCounters
