// What the VIF asks of the GIF unit: DIRECT and DIRECTHL data for PATH2, whether a path is busy,
// which path holds the bus, and the MSKPATH3 mask. Everything goes through vifGifLink, whose
// defaults ask the GIF unit; tests put their own members in to watch or refuse.
#pragma once

#include <cstdint>

struct VifGifLink
{
	// Offers `size` bytes of DIRECT (or DIRECTHL, `high_priority`) data to PATH2; returns the bytes
	// PATH2 took. 0 for data it refused (the GIF then notes the request and the VIF waits).
	uint32_t (*direct_to_path2)(const uint8_t* data, uint32_t size, bool high_priority);
	// PATH1 (0), PATH2 (1) or PATH3 (2) holds an unfinished packet.
	bool (*path_busy)(uint32_t path);
	// GIF_STAT.APATH: 0 idle, else the path (1-3) that holds the bus.
	uint32_t (*active_path)();
	// MSKPATH3: sets GIF_STAT.M3P; when the mask is lifted the GIF DMA service runs at once.
	void (*mask_path3)(bool masked);
};

extern VifGifLink vifGifLink;

// The defaults above; tests and the GIF unit put them back with this.
void vifGifLinkReset();

// VIF1's DIRECT and DIRECTHL data on its way to PATH2 (through vifGifLink.direct_to_path2).
uint32_t vif1DirectToPath2(const uint8_t* data, uint32_t size, bool high_priority);
