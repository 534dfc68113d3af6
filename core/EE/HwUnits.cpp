// Stand-ins for the IPU and IPU FIFO entries of the hardware register pages.

#include "core/EE/HwUnits.h"

#include "core/HwRegisters.h"

#include <cstring>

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

void WriteFIFO_IPUin(const r128* value)
{
}

void ReadFIFO_IPUout(r128* out)
{
}
