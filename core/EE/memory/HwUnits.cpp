// The IPU FIFO ports of the hardware register pages: the quadword goes to the IPU as it is.

#include "core/EE/memory/HwUnits.h"

void WriteFIFO_IPUin(const r128* value)
{
	WriteFIFO_IPUin(reinterpret_cast<const uint32_t*>(value));
}

void ReadFIFO_IPUout(r128* out)
{
	ReadFIFO_IPUout(reinterpret_cast<uint32_t*>(out));
}
