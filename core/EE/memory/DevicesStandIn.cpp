// stand-in: the devices on the IOP side that are not built. The drive and SPU2 read zero and ignore
// writes.

#include "core/EE/memory/Devices.h"

#include <cstring>

uint8_t cdvdReadRegister(uint32_t)
{
	return 0;
}

void cdvdWriteRegister(uint32_t, uint8_t)
{
	// The device is absent: writes go nowhere.
}

void cdvdCopyConfigBlock(uint8_t* block)
{
	// No NVRAM without the drive: the block of a console never configured.
	std::memset(block, 0, 16);
}

uint16_t SPU2::ReadRegister16(uint32_t)
{
	return 0;
}

void SPU2::WriteRegister16(uint32_t, uint16_t)
{
	// The device is absent: writes go nowhere.
}
