// The EE's bus for the units below it, over the EE's own register block, slots and interrupts.

#include "core/EE/EEUnitBus.h"

#include "core/EE/HwRegisters.h"
#include "core/EE/R5900Events.h"
#include "core/R5900.h"

namespace
{
	// Holds no event state of its own: the overrides forward to the EE's functions or read
	// cpuRegs, so units below and the EE share one set of slots.
	class R5900UnitBus final : public EEBus
	{
	public:
		R5900UnitBus()
			: EEBus(eeHw)
		{
		}

		void ScheduleInterrupt(uint32_t slot, int32_t cycles) override { cpuScheduleInterrupt(slot, cycles); }
		void CancelInterrupt(uint32_t slot) override { cpuCancelInterrupt(slot); }
		void SetDmaStall(uint32_t slot, bool stalled) override { cpuSetDmaStall(slot, stalled); }
		// The slot must be below 32; slot 5, for example, tests mask 0x20.
		bool IsEventPending(uint32_t slot) override { return (cpuRegs.pendingEvents & (1u << slot)) != 0; }
		// The delay as stored, which the event test compares with the time since eventStart.
		int32_t GetEventDelay(uint32_t slot) override { return cpuRegs.eventDelay[slot]; }
		int32_t GetEventCyclesLeft(uint32_t slot) override { return cpuGetEventCyclesLeft(slot); }
		void ScheduleEventIn(int32_t cycles) override { cpuScheduleEventIn(cycles); }
		void ScheduleEventTestNow() override { cpuScheduleEventTestNow(); }
		bool IsEventTestActive() override { return eeEventTestActive; }
		void RaiseIntc(uint32_t n) override { hwRaiseIntc(n); }
		void RaiseDmac(uint32_t n) override { hwRaiseDmac(n); }
	};
} // namespace

EEBus& eeUnitBus()
{
	// Built on the first call and kept until exit, so the address given to eeSetBus stays valid.
	static R5900UnitBus s_bus;
	return s_bus;
}
