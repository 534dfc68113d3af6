// The IOP's DMA channels and interrupt raising. A channel's MADR, BCR, CHCR and TADR live in the
// hardware page (channels 0-6 from 0x1F801080, 7-13 from 0x1F801500, 16 bytes each); a write of
// CHCR with bit 24 while the channel is enabled starts it (IopHw), and its end sets its flag in
// DICR / DICR2 and raises IOP interrupt 3.
#pragma once

#include <cstdint>

struct IopDmaChannel
{
	uint32_t madr;
	uint32_t bcr; // block size (bits 0-15) and block count (bits 16-31)
	uint32_t chcr; // bit 24: busy; bit 0: from RAM to the device
	uint32_t tadr;
};
static_assert(sizeof(IopDmaChannel) == 16);

namespace IopDmaBits
{
	static constexpr uint32_t CHCR_BUSY = 1u << 24;
} // namespace IopDmaBits

// The registers of channel n (0-13), in the hardware page.
IopDmaChannel& iopDmaChannel(uint32_t n);

// The fourteen channels as an indexable, iterable view of the page.
struct IopDmaChannelView
{
	IopDmaChannel& operator[](uint32_t n) const { return iopDmaChannel(n); }

	struct Iterator
	{
		uint32_t n;
		IopDmaChannel& operator*() const { return iopDmaChannel(n); }
		Iterator& operator++()
		{
			n++;
			return *this;
		}
		bool operator!=(const Iterator& other) const { return n != other.n; }
	};
	Iterator begin() const { return {0}; }
	Iterator end() const { return {14}; }
};
inline constexpr IopDmaChannelView iopDmaChannels{};

// The IOP register word at 0x1F80F300 (PS1 GPU interface control) as the SIF uses it; bit 26 is set
// while the SIF2 FIFO is empty.
extern uint32_t iopPgifCtrl;

// Channel handlers (MADR, BCR, CHCR).
void psxDma4(uint32_t madr, uint32_t bcr, uint32_t chcr);
void psxDma6(uint32_t madr, uint32_t bcr, uint32_t chcr);
void psxDma7(uint32_t madr, uint32_t bcr, uint32_t chcr);
void psxDma8(uint32_t madr, uint32_t bcr, uint32_t chcr);
void psxDma9(uint32_t madr, uint32_t bcr, uint32_t chcr);
void psxDma10(uint32_t madr, uint32_t bcr, uint32_t chcr);
void psxDma11(uint32_t madr, uint32_t bcr, uint32_t chcr);
void psxDma12(uint32_t madr, uint32_t bcr, uint32_t chcr);

// The SIO2 channels (11 in, 12 out) move a transfer of up to STEP_BYTES at once; a longer one moves
// whole blocks of at most that many bytes a step (one block when a block is longer), each step at an
// IOP event after the cycles its bytes take, BCR's block count counting down, MADR advancing.
namespace IopSio2Dma
{
	static constexpr uint32_t STEP_BYTES = 0x10000;
} // namespace IopSio2Dma
// The next step of a long SIO2 transfer (IOP events 13 and 14).
void psxDma11Step();
void psxDma12Step();

// Channel ends.
void psxDma4Interrupt();
void psxDma7Interrupt();
void psxDma8Interrupt();
void psxDma11Interrupt();
void psxDma12Interrupt();

// Flags channel k's end in DICR (0-6) or DICR2 (k = channel - 7); 33 re-evaluates the flags.
void psxDmaInterrupt(uint32_t k);
void psxDmaInterrupt2(uint32_t k);

// Interrupt raising.
void iopIntcIrq(uint32_t n);
void iopSpu2Irq();
void iopFireWireIrq();
void iopScheduleDev9Irq(int32_t cycles);
void iopScheduleUsbIrq(int32_t cycles);
void iopDev9IrqEvent();
void iopUsbIrqEvent();
