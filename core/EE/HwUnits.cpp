// Stand-ins for the DMA controller, FIFO and SIF2 entries of the hardware register pages; the IPU
// FIFO ports pass the quadword on to the IPU.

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
	WriteFIFO_IPUin(reinterpret_cast<const uint32_t*>(value));
}

void ReadFIFO_IPUout(r128* out)
{
	ReadFIFO_IPUout(reinterpret_cast<uint32_t*>(out));
}

bool Sif2ReadFifoWord()
{
	return true;
}
