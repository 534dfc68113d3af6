// The scratchpad DMA channels: SPR0 (channel 8) copies from the scratchpad to memory, or into the
// MFIFO ring; SPR1 (channel 9) copies from memory into the scratchpad. Normal, chain and interleave
// mode; both reach VU memory. CPU thread only.
#pragma once

#include <cstdint>

class SaveStateBase;

void spr0DmaStart();
void spr1DmaStart();
void spr0DmaInterrupt();
void spr1DmaInterrupt();
// One piece: the quadwords moved, 0 with QWC 0, -1 when the memory address does not translate.
int spr0Transfer();
int spr1Transfer();
// Whole interleave transfers; a block whose memory address does not translate stops the transfer
// with a DMA error, nothing of it copied.
void spr0Interleave();
void spr1Interleave();
void spr1DmaStep();
// Brings the vector units up to date before a transfer touches VU memory at `madr`.
void sprSyncVuMemory(uint32_t madr, uint32_t qwc, bool to_vu);

void sprDmaReset();
// The "SPRdma" section.
[[nodiscard]] bool sprFreeze(SaveStateBase& state);
