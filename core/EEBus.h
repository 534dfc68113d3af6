// EEBus: what the units below the EE (GIF, vector units, VIF, IPU, IOP, the GS's privileged
// registers) reach of it. Their registers are words of the EE's hardware register block, which they
// read and write in place; they schedule, cancel and stall their event slots and ask whether one is
// pending; they raise INTC and DMAC status bits; the IOP asks for the EE's event test. The EE library
// implements the bus over its own block, slots and interrupt controllers (core/EE/EEUnitBus.h), and
// its hooks installation (eeInstallHooks, which the VM manager calls at the CPU thread's start-up)
// installs it. Until a bus is installed the units reach one with nothing behind it: a register block
// of its own whose INTC and DMAC status bits a raise sets, no slot ever pending and no event test, as
// in a lower library's test program (whose tests install a bus of their own to see what the units
// ask of the EE).
#pragma once

#include <cstdint>

// The EE's event slots: bit n of the EE's pending and stalled sets, each with a start cycle and a
// delay in EE cycles.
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

// Registers of the block that belong to the EE's DMA and interrupt controllers.
namespace HwReg
{
	static constexpr uint32_t D_CTRL = 0x1000E000;
	static constexpr uint32_t D_STAT = 0x1000E010;
	static constexpr uint32_t INTC_STAT = 0x1000F000;
	static constexpr uint32_t INTC_MASK = 0x1000F010;
	static constexpr uint32_t SBUS_F260 = 0x1000F260;
	static constexpr uint32_t D_ENABLER = 0x1000F520;
	static constexpr uint32_t D_ENABLEW = 0x1000F590;
} // namespace HwReg

class EEBus
{
public:
	virtual ~EEBus() = default;

	// The 32-bit register at a console address 0x1000xxxx (its low 16 bits address the 64 KB block).
	uint32_t& Hu32(uint32_t address) const { return *reinterpret_cast<uint32_t*>(m_registers + (address & 0xFFFF)); }
	// The block itself, 16-byte aligned.
	uint8_t* Registers() const { return m_registers; }

	// Runs the slot's handler `cycles` EE cycles from now (a pending slot restarts).
	virtual void ScheduleInterrupt(uint32_t slot, int32_t cycles) = 0;
	// The slot is no longer pending nor stalled.
	virtual void CancelInterrupt(uint32_t slot) = 0;
	// Marks the slot's DMA as stalled (or no longer).
	virtual void SetDmaStall(uint32_t slot, bool stalled) = 0;
	virtual bool IsEventPending(uint32_t slot) = 0;
	// The delay the slot was last scheduled with.
	virtual int32_t GetEventDelay(uint32_t slot) = 0;
	// EE cycles until the slot is due, at least 1.
	virtual int32_t GetEventCyclesLeft(uint32_t slot) = 0;

	// Brings the EE's next event test within `cycles` EE cycles, or to the current cycle.
	virtual void ScheduleEventIn(int32_t cycles) = 0;
	virtual void ScheduleEventTestNow() = 0;
	// True while the EE's event test runs.
	virtual bool IsEventTestActive() = 0;

	// Raises INTC_STAT (D_STAT) bit `n`; the EE takes the interrupt when it may.
	virtual void RaiseIntc(uint32_t n) = 0;
	virtual void RaiseDmac(uint32_t n) = 0;

protected:
	// `registers`: the 64 KB block, 16-byte aligned, which outlives the bus.
	explicit constexpr EEBus(uint8_t* registers)
		: m_registers(registers)
	{
	}

private:
	uint8_t* m_registers;
};

// The bus the units reach: the one installed last, or the one with nothing behind it.
extern EEBus* eeActiveBus;
inline EEBus& eeBus()
{
	return *eeActiveBus;
}

// Installs the bus the units reach from now on (null: the one with nothing behind it). On the CPU
// thread, while no unit runs on another thread; installing the same bus again changes nothing.
void eeSetBus(EEBus* bus);
