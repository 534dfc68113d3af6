// The least of the IOP's DMA that the SIF needs while the IOP itself is not part of this build:
// the register blocks of the IOP's DMA channels, its DMA interrupt flags and its event slots with
// their handlers. The IOP proper takes these over when it exists.
#pragma once

#include <cstdint>

struct IopDmaChannel
{
	uint32_t madr;
	uint32_t bcr; // block size (bits 0-15) and block count (bits 16-31)
	uint32_t chcr; // bit 24: busy
	uint32_t tadr;
};

namespace IopDmaBits
{
	static constexpr uint32_t CHCR_BUSY = 1u << 24;
} // namespace IopDmaBits

// Channels 0-13 (SIF0 is 9, SIF1 10, SIF2 2).
extern IopDmaChannel iopDmaChannels[14];
// The DMA interrupts raised so far, one bit per channel (psxDmaInterrupt, psxDmaInterrupt2).
extern uint32_t iopDmaIrqFlags;

// The IOP register word at 0x1F80F300 (PS1 GPU interface control); bit 26 is set while the SIF2
// FIFO is empty.
extern uint32_t iopPgifCtrl;

// IOP events: the SIF's are 0 (SIF2), 2 (SIF0) and 3 (SIF1).
struct IopEventState
{
	uint32_t pending = 0;
	int32_t delay[32] = {};
	void (*handler[32])() = {};
};
extern IopEventState iopEvents;

// Marks `event` pending after `cycles` IOP cycles.
void psxScheduleEvent(uint32_t event, int32_t cycles);
// Services every pending event at once (there is no IOP clock to wait for yet).
void psxRunPendingEvents();
// Raises the DMA interrupt of channel `channel` (0-6), or of channel 7 + `index`.
void psxDmaInterrupt(uint32_t channel);
void psxDmaInterrupt2(uint32_t index);
// Clears channels, flags and pending events (handlers stay).
void iopDmaReset();
