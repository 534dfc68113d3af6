// The GIF DMA channel (channel 2): moves PATH3 data from EE memory to the GIF unit in normal and
// chain mode, and in MFIFO mode when the GIF drains the scratchpad ring, parking what PATH3 cannot
// take in the GIF FIFO (core/GIF/GifDma.h). CPU thread only.
#pragma once

#include <cstdint>

// CHCR.STR written with 1.
void gifDmaStart();
// Slot 2's service; also run when MSKPATH3 lifts the mask.
void gifDmaInterrupt();
// Slot 11's service (the GIF drains the MFIFO ring).
void gifMfifoInterrupt();
// Sends up to `len` quadwords at `data` to PATH3, or into the FIFO while PATH3 cannot take them;
// advances MADR and QWC. Returns the quadwords taken.
uint32_t incGifAddr(const uint8_t* data, uint32_t len);
