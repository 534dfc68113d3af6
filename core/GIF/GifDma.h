// What of the GIF DMA (channel 2) the GIF unit sees: the 16-quadword GIF FIFO that holds PATH3 data
// while PATH3 cannot take it, the channel's bookkeeping, the path check the unit calls after an
// arbitration in which PATH3 took part, and the scheduling of the channel's event. The channel's
// transfer steps (GifDmaChannel.h beside this file) are built with the DMA controller, which installs
// their service in gifDmaHooks. CPU thread only.
#pragma once

#include <cstdint>

class SaveStateBase;

struct GifFifo
{
	static constexpr uint32_t CAPACITY = 16;

	alignas(16) uint8_t data[CAPACITY * 16];
	uint32_t fifoSize; // quadwords held

	// Appends up to `qwc` quadwords; returns those stored (0 when full).
	uint32_t Write(const uint8_t* src, uint32_t qwc);
	// Hands the held quadwords to PATH3 when it may take them; returns those taken.
	uint32_t Read();
	// GIF_STAT.FQC and the GS CSR FIFO field from `count`.
	static void UpdateStatus(uint32_t count);
	void Clear();
};
static_assert(sizeof(GifFifo) == 272);

struct GifDmaState
{
	static constexpr uint32_t MFIFO_EMPTY = 16;

	uint32_t gifState; // MFIFO_EMPTY when the ring ran dry, else 0
	bool path3Done; // the chain's last tag was read, or the transfer is normal-mode
	int32_t gsCycles;
	int32_t prevCycles;
	int32_t mfifoCycles;
	uint32_t reserved[2];
};
static_assert(sizeof(GifDmaState) == 28);

extern GifFifo gifFifo;
extern GifDmaState gif;

struct GifDmaHooks
{
	// The channel's slot-2 service (gifDmaInterrupt); null while no channel is installed.
	void (*dma_interrupt)() = nullptr;
};
extern GifDmaHooks gifDmaHooks;

// GIF DMA's CHCR.
inline constexpr uint32_t GIF_DMA_CHCR = 0x1000A000;

// PATH3 cannot take data now (the negation of GifUnit::CanDoPath3).
bool gifPath3Blocked();
// PATH3 is masked (M3P or M3R) while it is idle.
bool gifPath3MaskedIdle();
// Schedules the GIF event after `cycles` (slot 11 while the GIF drains the MFIFO, else slot 2),
// unless that slot is already pending with at least that many cycles to go.
void gifScheduleEvent(int32_t cycles);

// After an arbitration with PATH3 involved (called_from_gif) or from the channel's own service:
// PATH3 leaves its wait state, gives the bus back when it held it, and a VIF1 that waits for the
// GIF is woken.
void gifCheckPathStatus(bool called_from_gif);

// MSKPATH3 lifted: the channel's service runs at once (when installed).
void gifPath3Unmasked();

// The FIFO and the bookkeeping back to their reset state.
void gifDmaReset();
// The "GIFdma" section: the bookkeeping, then the FIFO. A loaded FIFO count over 16 refuses the
// section and changes nothing.
[[nodiscard]] bool gifDmaSaveStateSection(SaveStateBase& state);
