// The bus the units below the EE reach, and the one with nothing behind it.

#include "core/EEBus.h"

namespace
{
	class DetachedBus final : public EEBus
	{
	public:
		constexpr DetachedBus()
			: EEBus(m_block)
		{
		}

		// With no EE behind it there are no event slots and no event test to ask for: a program that
		// runs a unit without the EE (the disc, network and serial tests) schedules nothing, and a
		// slot is never pending.
		void ScheduleInterrupt(uint32_t, int32_t) override {}
		void CancelInterrupt(uint32_t) override {}
		void SetDmaStall(uint32_t, bool) override {}
		bool IsEventPending(uint32_t) override { return false; }
		int32_t GetEventDelay(uint32_t) override { return 0; }
		int32_t GetEventCyclesLeft(uint32_t) override { return 1; }
		void ScheduleEventIn(int32_t) override {}
		void ScheduleEventTestNow() override {}
		bool IsEventTestActive() override { return false; }
		// No EE takes the interrupt; the status bit stands in the block as the unit raised it.
		void RaiseIntc(uint32_t n) override { Hu32(HwReg::INTC_STAT) |= 1u << n; }
		void RaiseDmac(uint32_t n) override { Hu32(HwReg::D_STAT) |= 1u << n; }

	private:
		alignas(16) uint8_t m_block[0x10000] = {};
	};

	constinit DetachedBus s_detached_bus;
} // namespace

EEBus* eeActiveBus = &s_detached_bus;

void eeSetBus(EEBus* bus)
{
	EEBus* const next = bus ? bus : &s_detached_bus;
	// A second installation of the same bus writes nothing that a unit on another thread reads.
	if (eeActiveBus != next)
		eeActiveBus = next;
}
