// SIF DMA: SIF0 (IOP to EE), SIF1 (EE to IOP) and SIF2 (IOP to EE, PS1 mode), each an EE DMA channel and an IOP DMA channel
// joined by a 128-word FIFO, moved by one transfer loop that runs both sides in turn until neither
// can go on. CPU thread only (the IOP runs on the same thread).
#pragma once

#include <cstdint>

class SaveStateBase;

// One channel's state; written raw into the save state, so its layout is a file format.
struct SifState
{
	static constexpr int32_t FIFO_WORDS = 128;

	uint32_t fifo[FIFO_WORDS];
	uint32_t junk[4];
	int32_t readPos;
	int32_t writePos;
	int32_t size;
	bool eeEnd;
	bool eeBusy;
	uint8_t pad0[2];
	int32_t eeCycles;
	bool iopEnd;
	bool iopBusy;
	uint8_t pad1[2];
	int32_t iopCycles;
	int32_t iopJunk; // SIF0: junk words still to add
	int32_t iopCounter; // words left of the IOP side's block
	uint32_t iopTag[4];

	int32_t Free() const { return FIFO_WORDS - size; }
};
static_assert(sizeof(SifState) == 580);

extern SifState sif0;
extern SifState sif1;
// SIF2 (IOP to EE, for the PS1 GPU interface): neither reset nor saved.
extern SifState sif2;

// EE-side starts (CHCR.STR) and finish events (slots 5 and 6).
void Sif0EeStart();
void Sif1EeStart();
void Sif2EeStart();
void Sif0EeFinish();
void Sif1EeFinish();
// The IOP side was marked busy by its DMA channel's start: run the loop.
void SifDma0Transfer();
void SifDma1Transfer();
// IOP event 0: finishes SIF2's IOP side when it is at its end, else runs the SIF2 loop.
void SifDma2Transfer();
// The PS1 GPU interface reads one word of the SIF2 FIFO into 0x1000F3E0; refills it when low.
bool Sif2ReadFifoWord();
// IOP events 2 and 3: the IOP channel's busy bit goes and its DMA interrupt is raised.
void Sif0IopFinish();
void Sif1IopFinish();

// Clears the SIF0 and SIF1 blocks.
void SifReset();
// The "SIFdma" section. Loading refuses (and changes nothing) a block whose FIFO count or positions
// are out of range.
[[nodiscard]] bool SifFreeze(SaveStateBase& state);
