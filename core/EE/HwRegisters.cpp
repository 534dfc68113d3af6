// The EE's peripheral register block and its interrupt tests.

#include "core/EE/HwRegisters.h"

#include "core/R5900.h"
#include "core/EE/R5900Events.h"

alignas(16) uint8_t eeHw[0x10000];
std::string eeSioTxLine;
std::deque<uint8_t> eeSioRxQueue;
HwUnitHooks hwUnitHooks;

void hwResetRegisters()
{
	std::memset(eeHw, 0, sizeof(eeHw));
	eeSioRxQueue.clear();
	eeSioTxLine.clear();
	psHu32(HwReg::SBUS_F260) = 0x1D000060;
	psHu32(HwReg::D_ENABLEW) = 0x1201;
	psHu32(HwReg::D_ENABLER) = 0x1201;

	if (hwUnitHooks.counters_init)
		hwUnitHooks.counters_init();
	if (hwUnitHooks.spu2_reset)
		hwUnitHooks.spu2_reset();
	// The SIF0/SIF1 transfer state resets with the DMA controller (dmac_reset, below).
	// The GS before the GIF unit: the unit's reset marks the GS FIFO empty in the cleared CSR.
	if (hwUnitHooks.gs_reset)
		hwUnitHooks.gs_reset();
	if (hwUnitHooks.gif_reset)
		hwUnitHooks.gif_reset();
	if (hwUnitHooks.ipu_reset)
		hwUnitHooks.ipu_reset();
	if (hwUnitHooks.vif_reset)
		hwUnitHooks.vif_reset();
	if (hwUnitHooks.gif_dma_reset)
		hwUnitHooks.gif_dma_reset();
	if (hwUnitHooks.dmac_reset)
		hwUnitHooks.dmac_reset();
	if (hwUnitHooks.usb_reset)
		hwUnitHooks.usb_reset();
}

void hwRaiseIntc(uint32_t n)
{
	psHu32(HwReg::INTC_STAT) |= 1u << n;
	cpuTestIntcInterrupt();
}

void hwRaiseDmac(uint32_t n)
{
	psHu32(HwReg::D_STAT) |= 1u << n;
	cpuTestDmacInterrupt();
}

uint32_t hwIntcIrqPending()
{
	const uint32_t stat = psHu32(HwReg::INTC_STAT);
	if (stat == 0 || (stat & psHu32(HwReg::INTC_MASK)) == 0)
		return 0;
	// With the SBUS bit set the hold registers of counters 0 and 1 latch their counts.
	if ((stat & 2) && hwUnitHooks.counters_latch_holds)
		hwUnitHooks.counters_latch_holds();
	return 0x400;
}

bool hwDmacStatusPending()
{
	const uint32_t stat = psHu32(HwReg::D_STAT);
	const uint32_t mask = (stat >> 16) | 0x8000;
	return (stat & mask & 0xFFFF) != 0;
}

uint32_t hwDmacIrqPending()
{
	if (!hwDmacStatusPending())
		return 0;
	const bool dmae = (psHu32(HwReg::D_CTRL) & 1) != 0;
	const bool suspended = ((psHu32(HwReg::D_ENABLER) >> 16) & 0xFF) == 1;
	return (dmae && !suspended) ? 0x800 : 0;
}

namespace
{
	void TakeInterruptSoon()
	{
		cpuScheduleEventIn(4);
		// An interrupt raised by IOP code inside the event test hands control back to the EE at once.
		if (eeEventTestActive)
			eeEventHooks.iop_give_back_budget();
	}
} // namespace

void cpuTestIntcInterrupt()
{
	if ((cpuRegs.CP0.Status & 0x10407) != 0x10401)
		return;
	if ((psHu32(HwReg::INTC_STAT) & psHu32(HwReg::INTC_MASK)) == 0)
		return;
	TakeInterruptSoon();
}

void cpuTestDmacInterrupt()
{
	if ((cpuRegs.CP0.Status & 0x10807) != 0x10801)
		return;
	if (!hwDmacStatusPending())
		return;
	TakeInterruptSoon();
}
