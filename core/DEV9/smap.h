#pragma once

// The SMAP Ethernet controller, reached through the DEV9 core's register window, DMA channel 8
// and asynchronous step; the network's receive threads deliver frames to it.

#include <cstdint>

struct NetFrame;

uint8_t smap_read8(uint32_t addr);
uint16_t smap_read16(uint32_t addr);
uint32_t smap_read32(uint32_t addr);
void smap_write8(uint32_t addr, uint8_t value);
void smap_write16(uint32_t addr, uint16_t value);
void smap_write32(uint32_t addr, uint32_t value);
void smap_readDMA8Mem(uint32_t* pMem, int32_t size);
void smap_writeDMA8Mem(uint32_t* pMem, int32_t size);
void smap_async(uint32_t cycles);

// Called by the network's receive threads under their receive lock.
bool rx_fifo_can_rx();
void rx_process(NetFrame* frame);
