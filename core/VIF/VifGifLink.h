// What the VIF asks of the GIF unit: DIRECT and DIRECTHL data for PATH2, whether a path is busy,
// which path holds the bus, and the MSKPATH3 mask. The VIF's commands reach the GIF through the
// link their owner installs (vifSetGifLink): the VM manager installs the GIF unit's at the CPU
// thread's start-up.
#pragma once

#include <cstdint>

class VifGifLink
{
public:
	virtual ~VifGifLink() = default;

	// VIF1's DIRECT (or DIRECTHL, `high_priority`) data: offers `size` bytes to PATH2; returns the
	// bytes PATH2 took. 0 for data it refused (the GIF then notes the request and the VIF waits).
	virtual uint32_t DirectToPath2(const uint8_t* data, uint32_t size, bool high_priority) = 0;
	// PATH1 (0), PATH2 (1) or PATH3 (2) holds an unfinished packet.
	virtual bool PathBusy(uint32_t path) = 0;
	// GIF_STAT.APATH: 0 idle, else the path (1-3) that holds the bus.
	virtual uint32_t ActivePath() = 0;
	// MSKPATH3: sets GIF_STAT.M3P; when the mask is lifted the GIF DMA service runs at once.
	virtual void MaskPath3(bool masked) = 0;
};

// The GIF unit's own link (gifUnit and GIF_STAT).
VifGifLink& vifGifUnitLink();

// The link the VIF's commands use from now on (null: none; the CPU thread only).
void vifSetGifLink(VifGifLink* link);
VifGifLink& vifGifLink();
