// The GIF DMA channel.

#include "core/EE/dma/GifDmaChannel.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EE/dma/Dmac.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/R5900.h"
#include "core/VifRegisters.h"
#include "core/EE/R5900Events.h"

#include <algorithm>

namespace
{
	// The value at this address is taken as the MFIFO ring's write position: Ring::Available
	// counts from the read position up to it, and gifMfifoInterrupt compares TADR with it.
	constexpr uint32_t SPR0_MADR = 0x1000D010;

	DmaChannel& Ch()
	{
		return dmaChannel(DmaBase::GIF);
	}

	uint32_t& Stat()
	{
		return psHu32(GifReg::STAT);
	}

	bool PathBusy(uint32_t path)
	{
		return gifUnit.gifPath[path].IsBusy();
	}

	// The flag is written both ways: a PATH3 that is neither blocked nor idle under the mask
	// clears it.
	void SetStallBlocked(uint32_t slot)
	{
		cpuSetDmaStall(slot, gifPath3Blocked() || gifPath3MaskedIdle());
	}

	// The check that opens every service: PATH3 gives up a bus it holds without a packet, and a VIF1
	// that waits for the GIF is served first. False when the service ends here.
	bool PathCheck(uint32_t slot)
	{
		GifPath& p3 = gifUnit.gifPath[2];
		if (p3.state == GIF_PATH_WAIT)
			p3.state = GIF_PATH_IDLE;
		if (gifUnit.GetActivePath() == 3)
		{
			// Between packets, a busy PATH1 or PATH2 (indexes 0 and 1) is run at once; a PATH3
			// packet in progress is not interrupted.
			Stat() &= ~(GifReg::STAT_APATH_MASK | GifReg::STAT_OPH);
			const bool in_packet = p3.state == GIF_PATH_PACKED || p3.state == GIF_PATH_REGLIST || p3.state == GIF_PATH_IMAGE;
			if (!in_packet && (PathBusy(0) || PathBusy(1)))
				gifUnit.Execute(false);
		}
		if (p3.state == GIF_PATH_IDLE && (psHu32(VifReg::VIF1_STAT) & VifReg::STAT_VGW))
		{
			if (!(cpuRegs.pendingEvents & (1u << DMAC_VIF1)))
				cpuScheduleInterrupt(DMAC_VIF1, 1);
			// A masked idle PATH3 with data left gets no event, since lifting the mask runs the
			// service again.
			if (!(gifPath3MaskedIdle() && Ch().qwc != 0))
				gifScheduleEvent(16);
			SetStallBlocked(slot);
			return false;
		}
		return true;
	}

	// Hands the FIFO's contents to PATH3. True when the service stops here.
	bool DrainFifo(uint32_t slot)
	{
		if (gifFifo.fifoSize == 0)
			return false;
		const uint32_t n = gifFifo.Read();
		if (n > 0)
			gifScheduleEvent(static_cast<int32_t>(n * 2));
		const bool blocked = gifPath3Blocked();
		if (blocked && !gifPath3MaskedIdle())
			gifScheduleEvent(128);
		// A service that moved something from the FIFO ends here, so older data leaves before new
		// data is fetched. One that moved nothing goes on while the FIFO has room, as the DMA can
		// still fill it.
		if (n > 0 || (blocked && gifFifo.fifoSize == GifFifo::CAPACITY))
		{
			SetStallBlocked(slot);
			return true;
		}
		return false;
	}

	// Ends the transfer once QWC is zero and path3Done is set: clears STR and raises the channel's
	// interrupt.
	void Complete(uint32_t slot)
	{
		DmaChannel& ch = Ch();
		gif.gsCycles = 0;
		ch.chcr &= ~DmaChannel::CHCR_STR;
		GifFifo::UpdateStatus(gifFifo.fifoSize);
		hwRaiseDmac(DMAC_STAT_GIF);
		if (slot == DMAC_MFIFO_GIF)
			cpuSetDmaStall(DMAC_MFIFO_GIF, false);
		// The FIFO may outlive the transfer. Both services call DrainFifo before they test STR, so
		// this event still empties it.
		if (gifFifo.fifoSize > 0)
			gifScheduleEvent(16);
	}

	// Whether the tag held in CHCR is the chain's last: REFE, END, or a tag with its interrupt bit
	// set while TIE is on.
	bool FinalTag(const DmaChannel& ch)
	{
		return ch.TagId() == DmaTagId::REFE || ch.TagId() == DmaTagId::END || (ch.Tie() && ch.TagIrq());
	}

	uint32_t StallAddress()
	{
		return psHu32(DmacReg::D_STADR) & 0x7FFFFFFF;
	}

	// The most tags one service reads without data between them: a chain of empty tags (one that
	// points at itself among them) goes on at the next service, after the time the tags took.
	constexpr uint32_t MAX_EMPTY_TAGS_PER_SERVICE = 256;

	// One service: reads tags until one brings data, sends one piece of that data, and schedules
	// the next service by the cycles it took. Completion is left to gifDmaInterrupt, which finds
	// QWC zero and path3Done set.
	void GifDmaTransfer()
	{
		DmaChannel& ch = Ch();
		for (uint32_t tags = 0;; tags++)
		{
			if (ch.qwc == 0 && gif.path3Done)
			{
				gif.prevCycles = 0;
				gifScheduleEvent(16);
				return;
			}
			gif.gsCycles = gif.prevCycles;
			if (Stat() & GifReg::STAT_PSE)
			{
				Console::VerboseWriteLn("Gif dma paused by PSE bit.");
				gifScheduleEvent(16);
				cpuSetDmaStall(DMAC_GIF, true);
				return;
			}
			// A nonzero prevCycles means the last service stopped at a REFS tag on the stall
			// address. Once the wait is over, QWC is zeroed so that the loop reads that tag again.
			if (DmacReg::Std() == DmacReg::STD_GIF && gif.prevCycles != 0)
			{
				if (StallAddress() < ch.madr + ch.qwc * 16)
				{
					gifScheduleEvent(4);
					cpuSetDmaStall(DMAC_GIF, true);
					gif.gsCycles = 0;
					return;
				}
				gif.prevCycles = 0;
				ch.qwc = 0;
			}
			if (ch.Mod() == DmaChannel::MOD_NORMAL && DmacReg::Std() == DmacReg::STD_GIF)
				Console::WriteLn("GIF DMA Stall in Normal mode not implemented - Report which game to KORVU Team");
			if (ch.Mod() != DmaChannel::MOD_CHAIN || ch.qwc != 0 || gif.path3Done)
				break;
			// A chain of tags that move nothing goes on at the next service, after the time the
			// tags took; a stop request leaves the rest of it for later at once.
			if (tags == MAX_EMPTY_TAGS_PER_SERVICE || eeEventHooks.stop_requested())
			{
				// Two cycles a tag, as each tag read counts below.
				gifScheduleEvent(static_cast<int32_t>(std::max<uint32_t>(2 * tags, 16)));
				return;
			}

			const DmaTag* tag = reinterpret_cast<const DmaTag*>(dmaGetHostAddress(ch.tadr, false));
			if (!DmaChannel::LoadTag(ch, "Gif", tag))
				return;
			ch.madr = tag->Addr();
			gif.gsCycles += 2;
			const uint32_t id = tag->Id();
			gif.path3Done = DmaChannel::ProcessSourceTag(ch, id);
			// The status shows at most 16 quadwords: a block of 40 counts as 16, one of 3 as 3.
			GifFifo::UpdateStatus(std::min<uint32_t>(ch.qwc, 16));
			// The block must end at or below the stall address. With MADR 0xF00 and the stall
			// address at 0x1000, 0x10 quadwords end at 0x1000 and go on, while 0x20 end at 0x1100
			// and stall.
			if (DmacReg::Std() == DmacReg::STD_GIF && id == DmaTagId::REFS && StallAddress() < ch.madr + ch.qwc * 16)
			{
				// At least the two cycles of the tag are in here, so the value is nonzero and
				// marks the stall for the next service. Stepping TADR back makes that service read
				// the same tag.
				gif.prevCycles = gif.gsCycles;
				ch.tadr -= 16;
				ch.qwc = 0;
				hwRaiseDmac(DMAC_STAT_SIS);
				gifScheduleEvent(128);
				gif.gsCycles = 0;
				cpuSetDmaStall(DMAC_GIF, true);
				return;
			}
			if (ch.Tie() && tag->Irq())
				gif.path3Done = true;
		}

		if (const uint8_t* data = dmaGetHostAddress(ch.madr, false))
		{
			// At most to the end of the memory: the rest is read at the next step, through its own pointer.
			const uint32_t n = incGifAddr(data, dmaQwcWithinMemory(ch.madr, ch.qwc));
			gif.gsCycles += static_cast<int32_t>(n * 2);
			// With the mask on and the FIFO full, nothing could move at the next event either, so
			// none is scheduled.
			if (!(gifPath3MaskedIdle() && gifFifo.fifoSize == GifFifo::CAPACITY))
				gifScheduleEvent(gif.gsCycles);
		}
		else
		{
			Console::Warning("Hackfix - NULL GIFchain (%u bytes skipped)", ch.qwc * 16);
			ch.madr += ch.qwc * 16;
			ch.qwc = 0;
		}

		const uint32_t apath = gifUnit.GetActivePath();
		if (gifPath3MaskedIdle() || apath == 1 || apath == 2)
			cpuSetDmaStall(DMAC_GIF, true);
		else
			cpuSetDmaStall(DMAC_GIF, gifUnit.IsSignalQueued() || gifUnit.IsPaused());
	}

	// The MFIFO ring as the GIF drains it.
	struct Ring
	{
		// Base and mask are read when the Ring is built, so one service works with one set of
		// values.
		uint32_t base = psHu32(DmacReg::D_RBOR) & 0x7FFFFFFF;
		uint32_t mask = psHu32(DmacReg::D_RBSR) & 0x7FFFFFFF;
		uint8_t* host = mfifoRingHostBase();

		// With base 0x100000 and mask 0xFF0, 0x101010 becomes 0x100010.
		uint32_t Wrap(uint32_t a) const { return base + (a & mask); }
		uint32_t Available(uint32_t p) const
		{
			// Bytes from p to the write position, going round the end if needed. With base
			// 0x100000 and mask 0xFF0, a write position of 0x100020 and p at 0x100FF0 give 0x30:
			// one quadword at the end and two at the start. Equal positions count as empty.
			const uint32_t w = psHu32(SPR0_MADR);
			return (w < p) ? w - p + mask + 16 : w - p;
		}
		bool Contains(uint32_t a) const { return (a & ~mask) == base; }
		// Needs an address inside the ring and a host pointer that is not null; callers check both
		// first.
		const uint8_t* At(uint32_t a) const { return host + (a - base); }
	};

	// A ring outside memory, or data without a host pointer: the chain ends, nothing is sent.
	void EndChainUnmapped(uint32_t addr)
	{
		dmaLogAddressError(addr);
		psHu32(HwReg::D_STAT) |= 1u << DMAC_STAT_BEIS;
		gif.mfifoCycles += 4;
		// These two values are what gifMfifoInterrupt tests, so its next service completes the
		// channel.
		Ch().qwc = 0;
		gif.path3Done = true;
	}

	// One service: at most one tag, then at most one run of data. A step that runs out of ring
	// data sets MFIFO_EMPTY, and the next gifMfifoInterrupt raises the empty interrupt from that.
	void MfifoGifTransfer()
	{
		DmaChannel& ch = Ch();
		gif.mfifoCycles = 0;
		if (Stat() & GifReg::STAT_PSE)
		{
			Console::VerboseWriteLn("Gif MFIFO dma paused by PSE bit.");
			cpuScheduleInterrupt(DMAC_MFIFO_GIF, 16);
			cpuSetDmaStall(DMAC_MFIFO_GIF, true);
			return;
		}
		const Ring ring;
		bool data_step = true;
		if (ch.qwc == 0)
		{
			ch.tadr = ring.Wrap(ch.tadr);
			if (ring.Available(ch.tadr) < 16)
			{
				gif.gifState = GifDmaState::MFIFO_EMPTY;
				gifScheduleEvent(4);
				cpuSetDmaStall(DMAC_MFIFO_GIF, true);
				return;
			}
			if (!ring.host)
			{
				EndChainUnmapped(ch.tadr);
				data_step = false;
			}
			else
			{
				const DmaTag* tag = reinterpret_cast<const DmaTag*>(ring.At(ch.tadr));
				DmaChannel::LoadTagNoCheck(ch, tag);
				ch.madr = tag->Addr();
				GifFifo::UpdateStatus(std::min<uint32_t>(ch.qwc, 16));
				gif.mfifoCycles += 2;
				const uint32_t id = tag->Id();
				gif.path3Done = DmaChannel::ProcessSourceTag(ch, id);
				if (DmacReg::Std() == DmacReg::STD_GIF && id == DmaTagId::REFS)
					Console::WriteLn("GIF MFIFO DMA Stall not implemented - Report which game to KORVU Team");
				const bool data_in_ring = id == DmaTagId::CNT || id == DmaTagId::NEXT || id == DmaTagId::CALL ||
										  id == DmaTagId::RET || id == DmaTagId::END;
				// Data of these tags lies in the ring and may run past its end: a tag in the last
				// quadword, with its data right behind it, continues at the base. Other tags may
				// point outside the ring, so their MADR is left alone.
				if (data_in_ring && (ch.madr < ring.base || ch.madr > ring.base + ring.mask))
					ch.madr = ring.Wrap(ch.madr);
				ch.tadr = ring.Wrap(ch.tadr);
				if (ch.Tie() && tag->Irq())
					gif.path3Done = true;
				if (ch.qwc == 0)
				{
					gif.mfifoCycles += 4;
					data_step = false;
				}
			}
		}

		if (data_step)
		{
			if (ring.Contains(ch.madr))
			{
				const uint32_t avail = ring.Available(ch.madr);
				if (!ring.host)
					EndChainUnmapped(ch.madr);
				else if (avail < 16)
				{
					gif.gifState = GifDmaState::MFIFO_EMPTY;
					gif.mfifoCycles += 4;
				}
				else
				{
					const uint32_t n = std::min(avail / 16, ch.qwc);
					// Quadwords up to the ring's end. With base 0x100000, mask 0xFF0 and MADR
					// 0x100FE0 that is 2; if n is 5, the other 3 come from the start of the ring.
					const uint32_t first = std::min(n, (ring.mask + ring.base - ch.madr + 16) / 16);
					uint32_t taken = incGifAddr(ring.At(ch.madr), first);
					ch.madr = ring.Wrap(ch.madr);
					ch.tadr = ring.Wrap(ch.tadr);
					// The second part may go only after the whole first part, or PATH3 would get
					// the data out of order.
					if (taken == first && n > first)
						taken += incGifAddr(ring.host, n - first);
					gif.mfifoCycles += static_cast<int32_t>(2 * taken);
					ch.madr = ring.Wrap(ch.madr);
					// TADR follows the data, so gifMfifoInterrupt's comparison with the write
					// position also notices a ring that runs dry inside a block.
					ch.tadr = ch.madr;
				}
			}
			else if (const uint8_t* data = dmaGetHostAddress(ch.madr, false))
			{
				gif.mfifoCycles += static_cast<int32_t>(2 * incGifAddr(data, dmaQwcWithinMemory(ch.madr, ch.qwc)));
			}
			else
			{
				EndChainUnmapped(ch.madr);
			}
		}
		gifScheduleEvent(std::max(gif.mfifoCycles, 4));
	}
} // namespace

uint32_t incGifAddr(const uint8_t* data, uint32_t len)
{
	DmaChannel& ch = Ch();
	uint32_t chunk;
	// With IMT set the pieces are small: 5 quadwords go whole, 40 send 8, 100 send 50. Without it
	// the last 8 are held back for another step: 100 send 92.
	if (Stat() & GifReg::STAT_IMT)
		chunk = (len <= 8) ? len : (len <= 64 ? 8 : static_cast<uint32_t>(static_cast<float>(len) * 0.5f));
	else
		chunk = (len <= 8) ? len : len - 8;

	auto advance = [&](uint32_t taken) {
		if (ch.Str())
		{
			ch.madr += taken * 16;
			ch.qwc -= taken;
			DmaChannel::SyncCntTagAddress(ch);
		}
		else
		{
			Console::VerboseError("incGifAddr() Error!");
		}
	};

	const bool blocked = gifPath3Blocked();
	if (blocked && !gifPath3MaskedIdle())
		gifScheduleEvent(128);
	if (!blocked && (!EmuConfig.Gamefixes.GIFFIFOHack || (chunk > 7 && gifFifo.fifoSize == 0)))
	{
		// The GIF unit counts in bytes. The clamp keeps QWC from dropping below zero should it
		// report more than was offered.
		const uint32_t taken = std::min(gifUnit.TransferGSPacket(GIF_TRANS_DMA, data, chunk * 16) / 16, chunk);
		advance(taken);
		return taken;
	}
	// A full FIFO takes nothing, and MADR and QWC stay. The 4 acts as waiting time here, which the
	// callers double into 8 cycles.
	if (gifFifo.fifoSize > GifFifo::CAPACITY - 1)
		return 4;
	const uint32_t n = gifFifo.Write(data, len);
	advance(n);
	return n;
}

void gifDmaInterrupt()
{
	if (!PathCheck(DMAC_GIF))
		return;
	// gifMfifoInterrupt hands over the other way under the opposite condition, so the two cannot
	// call each other without end.
	if (DmacReg::Mfd() == DmacReg::MFD_GIF)
	{
		gifMfifoInterrupt();
		return;
	}
	DmaChannel& ch = Ch();
	if (gifUnit.IsSignalQueued())
	{
		gifScheduleEvent(128);
		cpuSetDmaStall(DMAC_GIF, true);
		// While a signal is queued the service goes on only if the FIFO has room to park data.
		if (gifFifo.fifoSize == GifFifo::CAPACITY)
			return;
	}
	if (DrainFifo(DMAC_GIF))
		return;
	if (!ch.Str())
		return;
	if (ch.qwc != 0 || !gif.path3Done)
	{
		if (DmacReg::Dmae())
		{
			GifDmaTransfer();
		}
		else
		{
			Console::Warning("gs dma masked, re-scheduling...");
			gifScheduleEvent(64);
			cpuSetDmaStall(DMAC_GIF, true);
		}
		return;
	}
	Complete(DMAC_GIF);
}

void gifDmaStart()
{
	DmaChannel& ch = Ch();
	gif.path3Done = false;
	cpuSetDmaStall(DMAC_GIF, false);
	// Normal mode has a single block, so it is final from the start. A chain started with QWC left
	// first finishes that block, and the tag in CHCR decides whether another tag follows.
	if (ch.Mod() == DmaChannel::MOD_NORMAL)
		gif.path3Done = true;
	else if (ch.Mod() == DmaChannel::MOD_CHAIN && ch.qwc != 0 && FinalTag(ch))
		gif.path3Done = true;
	gifDmaInterrupt();
}

void gifMfifoInterrupt()
{
	gif.mfifoCycles = 0;
	if (DmacReg::Mfd() != DmacReg::MFD_GIF)
	{
		Console::VerboseWriteLn("GIF Leaving MFIFO - Report if any errors");
		gifDmaInterrupt();
		cpuSetDmaStall(DMAC_MFIFO_GIF, true);
		return;
	}
	if (!PathCheck(DMAC_MFIFO_GIF))
		return;
	if (gifUnit.IsSignalQueued())
	{
		gifScheduleEvent(128);
		cpuSetDmaStall(DMAC_MFIFO_GIF, true);
		return;
	}
	if (DrainFifo(DMAC_MFIFO_GIF))
		return;
	DmaChannel& ch = Ch();
	if (!ch.Str())
		return;
	if (ch.tadr == psHu32(SPR0_MADR) || gif.gifState == GifDmaState::MFIFO_EMPTY)
	{
		gif.gifState = GifDmaState::MFIFO_EMPTY;
		hwRaiseMfifoEmpty();
		// An empty ring holds up a chain that still needs data; one that has ended completes
		// below.
		if (!(ch.qwc == 0 && gif.path3Done))
		{
			cpuSetDmaStall(DMAC_MFIFO_GIF, true);
			return;
		}
	}
	if (ch.qwc == 0 && gif.path3Done)
	{
		gif.gifState = 0;
		Complete(DMAC_MFIFO_GIF);
		return;
	}
	MfifoGifTransfer();
	SetStallBlocked(DMAC_MFIFO_GIF);
}
