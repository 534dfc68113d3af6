// SMAP is not built yet: its registers are plain cells of the register store, its DMA moves
// nothing and it never takes a frame.

#include "core/DEV9/smap.h"

#include "core/DEV9/DEV9.h"
#include "core/DEV9/net.h"

namespace
{
	uint8_t& Cell(uint32_t addr)
	{
		return dev9.dev9R[addr & 0xFFFF];
	}
} // namespace

uint8_t smap_read8(uint32_t addr)
{
	return Cell(addr);
}

uint16_t smap_read16(uint32_t addr)
{
	return static_cast<uint16_t>(Cell(addr) | Cell(addr + 1) << 8);
}

uint32_t smap_read32(uint32_t addr)
{
	return static_cast<uint32_t>(smap_read16(addr)) | static_cast<uint32_t>(smap_read16(addr + 2)) << 16;
}

void smap_write8(uint32_t addr, uint8_t value)
{
	Cell(addr) = value;
}

void smap_write16(uint32_t addr, uint16_t value)
{
	Cell(addr) = static_cast<uint8_t>(value);
	Cell(addr + 1) = static_cast<uint8_t>(value >> 8);
}

void smap_write32(uint32_t addr, uint32_t value)
{
	smap_write16(addr, static_cast<uint16_t>(value));
	smap_write16(addr + 2, static_cast<uint16_t>(value >> 16));
}

void smap_readDMA8Mem(uint32_t* pMem, int32_t size)
{
	// No frame is ever received.
}

void smap_writeDMA8Mem(uint32_t* pMem, int32_t size)
{
	// Frames sent go nowhere.
}

void smap_async(uint32_t cycles)
{
	// Nothing is received.
}

bool rx_fifo_can_rx()
{
	return false;
}

void rx_process(NetFrame* frame)
{
	// Never asked: rx_fifo_can_rx refuses every frame.
}
