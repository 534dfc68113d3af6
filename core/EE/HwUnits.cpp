// Stand-ins for the DMA controller, IPU, FIFO and SIF2 entries of the hardware register pages.

#include "core/EE/HwUnits.h"

#include "core/HwRegisters.h"

#include <cstring>

bool dmacRegisterWrite32(uint32_t mem, uint32_t value)
{
	// D_ENABLEW also sets D_ENABLER (the DMAC's own write stores both).
	if ((mem & ~3u) == HwReg::D_ENABLEW)
		psHu32(HwReg::D_ENABLER) = value;
	return true;
}

uint32_t gifPageRead32(uint32_t mem)
{
	return psHu32(mem & ~3u);
}

uint32_t ipuRead32(uint32_t mem)
{
	return psHu32(mem & ~3u);
}

uint64_t ipuRead64(uint32_t mem)
{
	uint64_t value;
	std::memcpy(&value, &eeHw[mem & 0xFFF8], sizeof(value));
	return value;
}

bool ipuWrite32(uint32_t mem, uint32_t value)
{
	return true;
}

bool ipuWrite64(uint32_t mem, uint64_t value)
{
	return true;
}

void ipuReset()
{
}

void WriteFIFO_VIF0(const r128* value)
{
}

void WriteFIFO_VIF1(const r128* value)
{
}

void WriteFIFO_GIF(const r128* value)
{
}

void ReadFIFO_VIF1(r128* out)
{
}

void WriteFIFO_IPUin(const r128* value)
{
}

void ReadFIFO_IPUout(r128* out)
{
}

bool Sif2ReadFifoWord()
{
	return true;
}
