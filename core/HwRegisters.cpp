// The EE's peripheral register block and its interrupt tests.

#include "core/HwRegisters.h"

#include "core/R5900Exceptions.h"

alignas(16) uint8_t eeHw[0x10000];

void hwResetRegisters()
{
	std::memset(eeHw, 0, sizeof(eeHw));
	psHu32(HwReg::SBUS_F260) = 0x1D000060;
	psHu32(HwReg::D_ENABLEW) = 0x1201;
	psHu32(HwReg::D_ENABLER) = 0x1201;
	// The units behind the block (counters, IPU, GIF, VIF, DMAC, FIFOs) reset here as they are built.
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
	// With the SBUS bit set the hold registers of counters 0 and 1 latch their counts here, once
	// the counters exist.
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
