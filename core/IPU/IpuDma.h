// The IPU1 progress record kept between the steps of the channel that feeds the IPU. The channel
// transfers themselves run with the DMA controller.
#pragma once

#include <cstdint>

class SaveStateBase;

struct IpuDmaState
{
	uint8_t blockPending; // the current IPU1 block still has quadwords to move
	uint8_t endAfterBlock; // the IPU1 transfer ends when the current block is done
};

extern IpuDmaState ipuDmaState;

void ipuDmaReset();
[[nodiscard]] bool ipuDmaSaveStateSection(SaveStateBase& state);
