// stand-in: the devices on the IOP side are not built. The drive and DEV9 read zero and ignore
// writes (DEV9 as when it is not enabled).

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

uint8_t DEV9read8(uint32_t)
{
	return 0;
}

uint16_t DEV9read16(uint32_t)
{
	return 0;
}

uint32_t DEV9read32(uint32_t)
{
	return 0;
}

void DEV9write8(uint32_t, uint8_t)
{
	// The device is absent: writes go nowhere.
}

void DEV9write16(uint32_t, uint16_t)
{
	// The device is absent: writes go nowhere.
}

void DEV9write32(uint32_t, uint32_t)
{
	// The device is absent: writes go nowhere.
}
