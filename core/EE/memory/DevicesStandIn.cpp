// stand-in: the drive on the IOP side is not built yet. It reads zero and ignores writes.

#include "core/EE/memory/Devices.h"

uint8_t cdvdReadRegister(uint32_t)
{
	return 0;
}

void cdvdWriteRegister(uint32_t, uint8_t)
{
	// The device is absent: writes go nowhere.
}
