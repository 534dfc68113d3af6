// The GIF FIFO, the GIF DMA's bookkeeping and path check.

#include "core/GIF/GifDma.h"

#include "common/Console.h"
#include "core/GIF/GifUnit.h"
#include "core/EEBus.h"
#include "core/SaveStateBase.h"

#include <algorithm>
#include <cstring>

// Holds PATH3 quadwords that the GIF unit cannot take yet and decides when the GIF DMA's event
// runs again. Write appends to the FIFO and Read offers its contents to gifUnit, asking
// gifScheduleEvent for a retry while PATH3 is blocked. Both mirror the fill level into GIF_STAT
// and the GS CSR through UpdateStatus. gifCheckPathStatus ties the channel to the arbitration: it
// ends PATH3's wait and wakes VIF1 or the channel.
GifFifo gifFifo;
GifDmaState gif;
GifDmaHooks gifDmaHooks;

namespace
{
	constexpr uint32_t GIF_QWC = 0x1000A020;
	constexpr uint32_t VIF1_STAT = 0x10003C00;
	constexpr uint32_t VIF1_STAT_VGW = 1u << 3;
	constexpr uint32_t FQC_SHIFT = 24;
	constexpr uint32_t FQC_MASK = 0x1Fu << FQC_SHIFT;

	bool ChannelRunning()
	{
		return (eeBus().Hu32(GIF_DMA_CHCR) & 0x100) != 0;
	}
} // namespace

void GifFifo::UpdateStatus(uint32_t count)
{
	uint32_t& stat = eeBus().Hu32(GifReg::STAT);
	stat = (stat & ~FQC_MASK) | ((std::min<uint32_t>(count, 16) << FQC_SHIFT) & FQC_MASK);
	// A count of 15 or 16 reports 2, a count of 0 reports 1 and 1 to 14 report 0, so this field
	// changes one quadword before FQC reaches 16.
	GifSetCsrFifoField(count >= 15 ? 2 : (count == 0 ? 1 : 0));
}

void GifFifo::Clear()
{
	std::memset(data, 0, sizeof(data));
	fifoSize = 0;
}

uint32_t GifFifo::Write(const uint8_t* src, uint32_t qwc)
{
	if (fifoSize >= CAPACITY)
		return 0;
	const uint32_t n = std::min(CAPACITY - fifoSize, qwc);
	std::memcpy(&data[fifoSize * 16], src, n * 16);
	fifoSize += n;
	UpdateStatus(fifoSize);
	return n;
}

uint32_t GifFifo::Read()
{
	if (fifoSize > 0 && !gifPath3Blocked())
	{
		// The unit counts bytes and the FIFO counts quadwords: with 5 held and 48 bytes accepted,
		// taken is 3 and the last 2 move to the front.
		const uint32_t taken = std::min(gifUnit.TransferGSPacket(GIF_TRANS_DMA, data, fifoSize * 16) / 16, fifoSize);
		if (taken == fifoSize)
			fifoSize = 0;
		else if (taken > 0)
		{
			std::memmove(data, &data[taken * 16], (fifoSize - taken) * 16);
			fifoSize -= taken;
		}
		UpdateStatus(fifoSize);
		return taken;
	}
	UpdateStatus(fifoSize);
	if (fifoSize > 0)
		gifScheduleEvent(128);
	return 0;
}

bool gifPath3Blocked()
{
	return !gifUnit.CanDoPath3();
}

bool gifPath3MaskedIdle()
{
	return gifUnit.IsPath3Masked();
}

void gifScheduleEvent(int32_t cycles)
{
	const uint32_t slot = (((eeBus().Hu32(HwReg::D_CTRL) >> 2) & 3) == 3) ? DMAC_MFIFO_GIF : DMAC_GIF;
	if (eeBus().IsEventPending(slot) && eeBus().GetEventCyclesLeft(slot) >= cycles)
		return;
	eeBus().ScheduleInterrupt(slot, cycles);
}

void gifCheckPathStatus(bool called_from_gif)
{
	GifPath& path3 = gifUnit.gifPath[2];
	uint32_t& stat = eeBus().Hu32(GifReg::STAT);

	// While the channel runs, the release and the VIF1 wake-up below are left out; just a
	// completely full FIFO schedules the event.
	if (called_from_gif && ChannelRunning())
	{
		if (gifFifo.fifoSize == GifFifo::CAPACITY)
			gifScheduleEvent(16);
		return;
	}

	if (path3.state == GIF_PATH_WAIT)
		path3.state = GIF_PATH_IDLE;

	if (gifUnit.GetActivePath() == 3)
	{
		stat &= ~(GifReg::STAT_APATH_MASK | GifReg::STAT_OPH);
		if (!called_from_gif)
		{
			if (path3.state == GIF_PATH_IDLE && (gifUnit.gifPath[0].IsBusy() || gifUnit.gifPath[1].IsBusy()))
				gifUnit.Execute(false);
			return;
		}
	}

	if (called_from_gif && path3.state == GIF_PATH_IDLE && (eeBus().Hu32(VIF1_STAT) & VIF1_STAT_VGW))
	{
		if (!eeBus().IsEventPending(DMAC_VIF1))
			eeBus().ScheduleInterrupt(DMAC_VIF1, 1);
		const bool masked_with_data = gifPath3MaskedIdle() && eeBus().Hu32(GIF_QWC) != 0;
		const bool nothing_to_send = gifFifo.fifoSize == 0 && !ChannelRunning();
		if (!masked_with_data && !nothing_to_send)
			gifScheduleEvent(16);
	}
}

void gifPath3Unmasked()
{
	if (gifDmaHooks.dma_interrupt)
		gifDmaHooks.dma_interrupt();
}

void gifDmaReset()
{
	gifFifo.Clear();
	eeBus().Hu32(GifReg::STAT) &= ~FQC_MASK;
	gif = GifDmaState{};
	// Value initialisation leaves path3Done false, but after a reset no chain is in progress, so
	// it is set separately.
	gif.path3Done = true;
}

bool gifDmaSaveStateSection(SaveStateBase& state)
{
	if (!state.FreezeTag("GIFdma"))
		return false;
	// Working on copies lets a failed read or a bad count return with gif and gifFifo untouched.
	GifDmaState dma = gif;
	GifFifo fifo = gifFifo;
	state.Freeze(dma);
	state.FreezeMem(fifo.data, sizeof(fifo.data));
	state.Freeze(fifo.fifoSize);
	if (!state.IsOkay())
		return false;
	if (state.IsLoading())
	{
		if (fifo.fifoSize > GifFifo::CAPACITY)
		{
			Console::Error("GIFdma: FIFO count %u out of range", fifo.fifoSize);
			return false;
		}
		gif = dma;
		gifFifo = fifo;
	}
	return true;
}
