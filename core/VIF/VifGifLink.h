// What the VIF asks of the GIF unit: DIRECT and DIRECTHL data for PATH2, whether a path is busy,
// which path holds the bus, and the MSKPATH3 mask.
#pragma once

#include <cstdint>

// VIF1's DIRECT (or DIRECTHL, `high_priority`) data: offers `size` bytes to PATH2; returns the
// bytes PATH2 took. 0 for data it refused (the GIF then notes the request and the VIF waits).
uint32_t vif1DirectToPath2(const uint8_t* data, uint32_t size, bool high_priority);
// PATH1 (0), PATH2 (1) or PATH3 (2) holds an unfinished packet.
bool vifGifPathBusy(uint32_t path);
// GIF_STAT.APATH: 0 idle, else the path (1-3) that holds the bus.
uint32_t vifGifActivePath();
// MSKPATH3: sets GIF_STAT.M3P; when the mask is lifted the GIF DMA service runs at once.
void vifGifMaskPath3(bool masked);
