// The EE bus the tests of the units below the EE give those units (core/EEBus.h): a register block of
// its own and a record of what the units asked of the EE. A raise sets its status bit in the block;
// a slot's scheduling, cancel and stall are kept in `pending`, `stalled`, `start` (cpuRegs.cycle at
// the call) and `delay`, as the EE keeps them; an event test asked for is kept in `event_test_in`
// (the nearest distance asked) and `event_test_now`. Installed while it lives. The block is one in
// the program's static data, as the EE's is, so that code generated for the units reaches it as it
// reaches the EE's; one test bus lives at a time.
#pragma once

#include "core/EEBus.h"
#include "core/R5900.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

class TestEEBus final : public EEBus
{
public:
	TestEEBus()
		: EEBus(s_block)
	{
		Clear();
		eeSetBus(this);
	}
	~TestEEBus() override { eeSetBus(nullptr); }
	TestEEBus(const TestEEBus&) = delete;
	TestEEBus& operator=(const TestEEBus&) = delete;

	// Clears the block and the record.
	void Clear()
	{
		std::memset(s_block, 0, sizeof(s_block));
		pending = 0;
		stalled = 0;
		std::fill(std::begin(start), std::end(start), 0);
		std::fill(std::begin(delay), std::end(delay), 0);
		event_test_in = INT32_MAX;
		event_test_now = 0;
		event_test_active = false;
	}

	bool Pending(uint32_t slot) const { return (pending & (1u << slot)) != 0; }

	void ScheduleInterrupt(uint32_t slot, int32_t cycles) override
	{
		pending |= 1u << slot;
		start[slot] = cpuRegs.cycle;
		delay[slot] = cycles;
	}
	void CancelInterrupt(uint32_t slot) override
	{
		pending &= ~(1u << slot);
		stalled &= ~(1u << slot);
	}
	void SetDmaStall(uint32_t slot, bool is_stalled) override
	{
		stalled = is_stalled ? (stalled | (1u << slot)) : (stalled & ~(1u << slot));
	}
	bool IsEventPending(uint32_t slot) override { return Pending(slot); }
	int32_t GetEventDelay(uint32_t slot) override { return delay[slot]; }
	int32_t GetEventCyclesLeft(uint32_t slot) override
	{
		const int32_t left = static_cast<int32_t>(static_cast<uint32_t>(start[slot] + static_cast<int64_t>(delay[slot]) - cpuRegs.cycle));
		return std::max(left, 1);
	}
	void ScheduleEventIn(int32_t cycles) override { event_test_in = std::min(event_test_in, cycles); }
	void ScheduleEventTestNow() override { event_test_now++; }
	bool IsEventTestActive() override { return event_test_active; }
	void RaiseIntc(uint32_t n) override { Hu32(HwReg::INTC_STAT) |= 1u << n; }
	void RaiseDmac(uint32_t n) override { Hu32(HwReg::D_STAT) |= 1u << n; }

	uint32_t pending = 0;
	uint32_t stalled = 0;
	uint64_t start[EE_EVENT_SLOT_COUNT] = {};
	int32_t delay[EE_EVENT_SLOT_COUNT] = {};
	int32_t event_test_in = INT32_MAX;
	uint32_t event_test_now = 0;
	// What IsEventTestActive answers.
	bool event_test_active = false;

private:
	alignas(16) static inline uint8_t s_block[0x10000] = {};
};
