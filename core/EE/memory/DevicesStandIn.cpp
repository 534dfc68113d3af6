// stand-in: the drive's NVRAM is not built yet.

#include "core/EE/memory/Devices.h"

#include <cstring>

void cdvdCopyConfigBlock(uint8_t* block)
{
	// No NVRAM without the drive: the block of a console never configured.
	std::memset(block, 0, 16);
}
