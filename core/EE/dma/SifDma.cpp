// SIF0 and SIF1 DMA.

#include "core/EE/dma/SifDma.h"

#include "common/Console.h"
#include "core/EE/dma/Dmac.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/R3000A.h"
#include "core/EE/R5900Events.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"

#include <algorithm>
#include <cstring>

// Carries words between IOP and EE memory through ring buffers: sif0 and sif2 are filled by the
// IOP and emptied by the EE, while sif1 runs the other way. Each link has a loop that gives its
// two sides turns until neither reports progress, so one call moves what room and data allow. A
// side that is done drops its busy flag and schedules an event from the cycles it counted. For
// SIF0 and SIF1 the finish functions then clear the channel's busy bit and raise its interrupt.
// Counters, positions and flags in SifState carry a transfer from one call to the next.
SifState sif0;
SifState sif1;
SifState sif2;

namespace
{
	constexpr uint32_t SBUS_F240 = 0x1000F240;
	constexpr uint32_t IOP_SIF0 = 9, IOP_SIF1 = 10, IOP_SIF2 = 2;
	constexpr uint32_t SIF2_FIFO_WORD = 0x1000F3E0;
	constexpr uint32_t PGIF_FIFO_EMPTY = 1u << 26;
	// Set when SIF1's next block would pass the stall address. It keeps the EE side from sending
	// until Sif1StillStalled finds the way free.
	bool s_sif1_stalled = false;
	// The most EE tags one run of the SIF1 loop reads.
	constexpr uint32_t MAX_SIF1_TAGS_PER_LOOP = 256;

	DmaChannel& EeSif0()
	{
		return dmaChannel(DmaBase::SIF0);
	}

	DmaChannel& EeSif1()
	{
		return dmaChannel(DmaBase::SIF1);
	}

	uint32_t& IopWord(uint32_t addr)
	{
		// The mask wraps the address into RAM, which needs a power-of-two size, and drops the byte
		// offset: with 2 MB, 0x200006 reads the word at 4.
		const uint32_t a = addr & (SysMemory::GetIOPRAMSize() - 1) & ~3u;
		return *reinterpret_cast<uint32_t*>(IOPmem + a);
	}

	// Does not check for room; the caller must make sure that n words are free. From position 126,
	// four words go to 126, 127, 0 and 1, and writePos becomes 2.
	void FifoWrite(SifState& s, const uint32_t* words, int32_t n)
	{
		for (int32_t i = 0; i < n; i++)
			s.fifo[(s.writePos + i) & 127] = words[i];
		s.writePos = (s.writePos + n) & 127;
		s.size += n;
	}

	// Whether `n` tag words fit in the FIFO. They are not written without room: words the other
	// side has not read yet would be overwritten and the FIFO would count more than it holds.
	bool TagFits(const SifState& s, int32_t n)
	{
		if (s.Free() >= n)
			return true;
		Console::VerboseWarning("Not enough space in SIF0 FIFO!");
		return false;
	}

	// The caller must make sure that n words are held, or size would go below zero.
	void FifoRead(SifState& s, uint32_t* words, int32_t n)
	{
		for (int32_t i = 0; i < n; i++)
			words[i] = s.fifo[(s.readPos + i) & 127];
		s.readPos = (s.readPos + n) & 127;
		s.size -= n;
	}

	void SetStallAddress(uint32_t madr)
	{
		uint32_t& stadr = psHu32(DmacReg::D_STADR);
		stadr = (stadr & 0x80000000u) | (madr & 0x7FFFFFFF);
	}

	void EeDone(SifState& s, uint32_t slot)
	{
		s.eeEnd = false;
		s.eeBusy = false;
		// A transfer that moved nothing in this run still gets an event with a delay above zero.
		if (s.eeCycles == 0)
			s.eeCycles = 1;
		cpuSetDmaStall(slot, false);
		cpuScheduleInterrupt(slot, s.eeCycles * 2);
	}

	// SIF0: junk words that round the IOP's data up to whole quadwords.
	void Sif0Junk()
	{
		SifState& s = sif0;
		const int32_t j = s.iopJunk;
		// The padding waits until all of the block's data is in the FIFO and there is room for the
		// whole of it.
		if (s.iopCounter != 0 || j <= 0 || s.Free() < j)
			return;
		// Picks the quadword before the one being filled up, so the padding repeats the words one
		// quadword back. After six words d0 to d5 two are lacking, and d2 and d3 are written.
		for (int32_t k = 0; k < 4; k++)
			s.junk[k] = s.fifo[(s.writePos + j - 8 + k) & 127];
		const int32_t m = std::min(j, SifState::FIFO_WORDS - s.writePos);
		for (int32_t i = 0; i < m; i++)
			s.fifo[s.writePos + i] = s.junk[4 - m + i];
		for (int32_t i = 0; i < j - m; i++)
			s.fifo[i] = s.junk[m + i];
		s.writePos = (s.writePos + j) & 127;
		s.size += j;
		s.iopJunk = 0;
	}

	// Each side returns whether it went on; a side that waits for FIFO room makes no progress.
	bool Sif0Iop()
	{
		SifState& s = sif0;
		IopDmaChannel& ch = iopDmaChannels[IOP_SIF0];
		// Data goes before the end check, so a final tag's block is sent whole before the channel
		// ends.
		if (s.iopCounter > 0)
		{
			const int32_t n = std::min(s.iopCounter, s.Free());
			for (int32_t i = 0; i < n; i++)
			{
				const uint32_t w = IopWord(ch.madr + 4 * i);
				FifoWrite(s, &w, 1);
			}
			ch.madr += 4 * n;
			s.iopCycles += n;
			s.iopCounter -= n;
			return true;
		}
		if (s.iopEnd)
		{
			s.iopTag[0] = 0;
			s.iopEnd = false;
			s.iopBusy = false;
			if (s.iopCycles == 0)
			{
				Console::VerboseWarning("SIF0 IOP: cycles = 0");
				s.iopCycles = 1;
			}
			// Long transfers are shortened: 1500 cycles become 750.
			if (s.iopCycles > 1000)
				s.iopCycles >>= 1;
			psxScheduleEvent(2, s.iopCycles);
			return true;
		}
		// The EE tag that leads the data goes into the FIFO only when it fits.
		if (!TagFits(s, 4))
			return false;
		for (int32_t i = 0; i < 4; i++)
			s.iopTag[i] = IopWord(ch.tadr + 4 * i);
		uint32_t ee_tag[4];
		// The EE's tag starts 8 bytes into the IOP's. Four words are queued because Sif0Ee reads a
		// tag as a whole quadword; the last two lie beyond the 16 bytes that TADR moves on.
		for (int32_t i = 0; i < 4; i++)
			ee_tag[i] = IopWord(ch.tadr + 8 + 4 * i);
		FifoWrite(s, ee_tag, 4);
		ch.tadr += 16;
		ch.madr = s.iopTag[0] & 0xFFFFFF;
		if (s.iopTag[1] >= 0x100000)
			Console::VerboseWarning("SIF0 Overrun %x", s.iopTag[1]);
		s.iopCounter = static_cast<int32_t>(s.iopTag[1] & 0xFFFFF);
		// Words lacking to a multiple of four: a count of 6 gives 2, 5 gives 3 and 8 gives 0.
		s.iopJunk = (-s.iopCounter) & 3;
		// True when bit 30 or bit 31 of the first tag word is set.
		s.iopEnd = s.iopTag[0] >= 0x40000000;
		return true;
	}

	// Empties the FIFO into EE memory in whole quadwords. Its result is true on every path, so
	// Sif0Loop must call it only with four words waiting or an end to report.
	bool Sif0Ee()
	{
		SifState& s = sif0;
		DmaChannel& ch = EeSif0();
		// A channel switched off in the middle stops without an event or interrupt.
		if (!ch.Str())
		{
			s.eeEnd = false;
			s.eeBusy = false;
			return true;
		}
		if (ch.qwc == 0 && (ch.Mod() == DmaChannel::MOD_NORMAL || s.eeEnd))
		{
			EeDone(s, DMAC_SIF0);
			return true;
		}
		// QWC is zero and the chain goes on, so the next four words are a tag. The data step below
		// follows in the same call if enough words are left.
		if (ch.qwc == 0 && s.size >= 4)
		{
			DmaTag tag;
			FifoRead(s, tag.w, 4);
			DmaChannel::LoadTagNoCheck(ch, &tag);
			ch.madr = tag.Addr();
			s.eeEnd = (ch.Tie() && tag.Irq()) || tag.Id() == DmaTagId::END;
			if (tag.Id() == DmaTagId::CNTS && DmacReg::Sts() == 1)
				SetStallAddress(ch.madr);
		}
		if (ch.qwc > 0 && s.size >= 4)
		{
			uint32_t n = std::min(static_cast<uint32_t>(s.size / 4), ch.qwc);
			uint8_t* dst = dmaGetAddr(ch, ch.madr, DMAC_STAT_SIF0, true);
			if (!dst)
			{
				Console::VerboseWarning("Write Fifo to EE: ptag == NULL");
				return true;
			}
			// At most to the end of the memory: the loop goes on through the next address's pointer.
			n = dmaQwcWithinMemory(ch.madr, n);
			for (uint32_t q = 0; q < n; q++)
			{
				uint32_t words[4];
				FifoRead(s, words, 4);
				std::memcpy(dst + 16 * q, words, 16);
			}
			ch.madr += 16 * n;
			s.eeCycles += static_cast<int32_t>(n);
			ch.qwc -= n;
			// The address is published once the whole block is in memory, so a channel waiting on
			// it does not read ahead of the data.
			if (ch.qwc == 0 && DmacReg::Sts() == 1)
				SetStallAddress(ch.madr);
		}
		return true;
	}

	void Sif0Loop()
	{
		SifState& s = sif0;
		s.eeCycles = 0;
		s.iopCycles = 0;
		bool progress;
		do
		{
			progress = false;
			// Runs on each pass, even after the IOP side has ended: without the padding, the last
			// one to three words would never make up a quadword for Sif0Ee.
			Sif0Junk();
			if (s.iopBusy && (s.Free() > 0 || (s.iopEnd && s.iopCounter == 0)))
				progress |= Sif0Iop();
			// The second condition lets the EE side report its end when the FIFO no longer holds a
			// quadword.
			if (s.eeBusy && (s.size >= 4 || (s.eeEnd && EeSif0().qwc == 0)))
				progress |= Sif0Ee();
		} while (progress);
		psHu32(SBUS_F240) &= ~((1u << 5) | (1u << 13));
	}

	uint32_t Sif1NextBlockQwc()
	{
		// Free space counts in words: 10 free words hold 2 whole quadwords, so a QWC of 5 gives 2.
		return std::min(static_cast<uint32_t>(sif1.Free() / 4), EeSif1().qwc);
	}

	bool Sif1PassesStallAddress()
	{
		const DmaChannel& ch = EeSif1();
		// Looks at the next block rather than the whole of QWC. From MADR 0x1000, 4 quadwords end
		// at 0x1040: a stall address of 0x1040 lets them pass, 0x1030 does not.
		return ch.madr + 16 * Sif1NextBlockQwc() > (psHu32(DmacReg::D_STADR) & 0x7FFFFFFF);
	}

	bool Sif1Ee()
	{
		SifState& s = sif1;
		DmaChannel& ch = EeSif1();
		if (!ch.Str())
		{
			s.eeEnd = false;
			s.eeBusy = false;
			return true;
		}
		if (ch.qwc > 0)
		{
			uint32_t n = Sif1NextBlockQwc();
			// Only whole quadwords go into the FIFO: with less room the EE side waits.
			if (n == 0)
				return false;
			// Checked before anything is copied, so MADR and QWC still describe the whole rest
			// when the transfer resumes.
			if (ch.Mod() == DmaChannel::MOD_NORMAL && DmacReg::Std() == 3 && Sif1PassesStallAddress())
			{
				hwRaiseDmac(DMAC_STAT_SIS);
				s_sif1_stalled = true;
				cpuSetDmaStall(DMAC_SIF1, true);
				return false;
			}
			const uint8_t* src = dmaGetAddr(ch, ch.madr, DMAC_STAT_SIF1, false);
			if (!src)
			{
				Console::VerboseWarning("Write EE to Fifo: ptag == NULL");
				return true;
			}
			n = dmaQwcWithinMemory(ch.madr, n);
			for (uint32_t q = 0; q < n; q++)
			{
				uint32_t words[4];
				std::memcpy(words, src + 16 * q, 16);
				FifoWrite(s, words, 4);
			}
			ch.madr += 16 * n;
			DmaChannel::SyncCntTagAddress(ch);
			s.eeCycles += static_cast<int32_t>(n);
			ch.qwc -= n;
			return true;
		}
		// Reached with QWC at zero: no tag follows in normal mode or after the chain's last tag.
		if (ch.Mod() == DmaChannel::MOD_NORMAL || s.eeEnd)
		{
			EeDone(s, DMAC_SIF1);
			return true;
		}
		// Tag words 2-3 go ahead of the data only when they fit.
		if (ch.Tte() && !TagFits(s, 2))
			return false;
		const DmaTag* tag = DmaChannel::GetAddr(ch, ch.tadr, DMAC_STAT_SIF1);
		if (!tag)
		{
			Console::WriteLn("Sif1 ProcessEETag: ptag = NULL");
			return true;
		}
		if (ch.Tte())
		{
			Console::WriteLn("SIF1 TTE");
			FifoWrite(s, &tag->w[2], 2);
		}
		ch.madr = tag->Addr();
		bool end = DmaChannel::ProcessSourceTagNoStack(ch, tag->Id());
		if (ch.Tie() && tag->Irq())
			end = true;
		// Kept until this tag's data has gone; the end is reported on a later pass, once QWC is
		// zero.
		s.eeEnd = end;
		return true;
	}

	bool Sif1Iop()
	{
		SifState& s = sif1;
		IopDmaChannel& ch = iopDmaChannels[IOP_SIF1];
		if (s.iopCounter > 0 && s.size >= 4)
		{
			const int32_t n = std::min(s.size, s.iopCounter);
			const uint32_t start = ch.madr;
			for (int32_t i = 0; i < n; i++)
				FifoRead(s, &IopWord(ch.madr + 4 * i), 1);
			// Gives the active IOP core the range just written, counted in words. A core that
			// keeps translated code would otherwise go on running what stood there before.
			if (iopActiveCpu)
				iopActiveCpu->Clear(start, static_cast<uint32_t>(n));
			ch.madr += 4 * n;
			s.iopCycles += n / 4;
			s.iopCounter -= n;
			// A finished block falls through, so the end can be reported or the next tag read in
			// the same call.
			if (s.iopCounter != 0)
				return true;
		}
		if (s.iopCounter == 0 && s.iopEnd)
		{
			s.iopTag[0] = 0;
			s.iopEnd = false;
			s.iopBusy = false;
			if (s.iopCycles == 0)
			{
				Console::VerboseWarning("SIF1 IOP: cycles = 0");
				s.iopCycles = 1;
			}
			psxScheduleEvent(3, s.iopCycles);
			return true;
		}
		if (s.iopCounter == 0 && s.size >= 4)
		{
			FifoRead(s, s.iopTag, 4);
			ch.madr = s.iopTag[0] & 0xFFFFFF;
			if (s.iopTag[1] >= 0xFFFFD)
				Console::VerboseWarning("SIF1 Overrun %x", s.iopTag[1]);
			// The mask drops the low two bits, so the IOP takes whole quadwords: a count of 7
			// becomes 4.
			s.iopCounter = static_cast<int32_t>(s.iopTag[1] & 0xFFFFC);
			s.iopEnd = s.iopTag[0] >= 0x40000000;
			return true;
		}
		return false;
	}

	void Sif1Loop()
	{
		SifState& s = sif1;
		s.eeCycles = 0;
		s.iopCycles = 0;
		bool progress;
		uint32_t tags = 0;
		do
		{
			progress = false;
			if (s.eeBusy && ((!s_sif1_stalled && s.Free() > 0) || (s.eeEnd && EeSif1().qwc == 0)))
			{
				// Counts just the passes that read a tag; passes that move data end by themselves
				// as QWC or the room runs out.
				const bool tag_next = EeSif1().qwc == 0 && !s.eeEnd && EeSif1().Mod() != DmaChannel::MOD_NORMAL;
				// 256 tags without data give a delay of 256 cycles; with 300 quadwords moved as
				// well it is 600. eeBusy stays set, which tells Sif1EeFinish to continue instead
				// of ending the channel.
				if (tag_next && tags == MAX_SIF1_TAGS_PER_LOOP)
				{
					// A chain that never ends (a tag that points at itself, say) goes on after the time
					// its tags and data took, through the EE side's event.
					cpuScheduleInterrupt(DMAC_SIF1, std::max<int32_t>(s.eeCycles * 2, static_cast<int32_t>(tags)));
					break;
				}
				if (tag_next)
					tags++;
				progress |= Sif1Ee();
			}
			if (s.iopBusy && (s.size >= 4 || (s.iopEnd && s.iopCounter == 0)))
				progress |= Sif1Iop();
		} while (progress);
		psHu32(SBUS_F240) &= ~((1u << 6) | (1u << 14));
	}

	// A stalled SIF1 goes on only once the stall address has moved past its next block.
	bool Sif1StillStalled()
	{
		if (!s_sif1_stalled)
			return false;
		// Computed anew from the present room, MADR and stall address, so the answer can change
		// between calls.
		if (Sif1PassesStallAddress())
			return true;
		s_sif1_stalled = false;
		return false;
	}

	bool Sif2Iop()
	{
		SifState& s = sif2;
		IopDmaChannel& ch = iopDmaChannels[IOP_SIF2];
		if (s.iopCounter > 0)
		{
			const int32_t n = std::min(s.iopCounter, s.Free());
			for (int32_t i = 0; i < n; i++)
			{
				const uint32_t w = IopWord(ch.madr + 4 * i);
				FifoWrite(s, &w, 1);
			}
			ch.madr += 4 * n;
			s.iopCycles += n / 4;
			s.iopCounter -= n;
			if (s.iopCounter == 0)
				ch.madr = s.iopTag[0];
			// Clears the empty flag that Sif2ReadFifoWord sets after taking the last word.
			if (s.size > 0)
				iopPgifCtrl &= ~PGIF_FIFO_EMPTY;
			return true;
		}
		// iopEnd stays set here, because SifDma2Transfer needs it to see that the channel is done
		// and raise its interrupt.
		if (s.iopEnd)
		{
			s.iopBusy = false;
			if (s.iopCycles == 0)
			{
				Console::VerboseWarning("SIF2 IOP: cycles = 0");
				s.iopCycles = 1;
			}
			psxScheduleEvent(0, s.iopCycles);
			return true;
		}
		if (ch.chcr & (1u << 10))
			Console::VerboseWarning("First bit %x", s.iopTag[0]);
		// The low half of BCR times the high half gives the words: 0x00040020 means 0x20 times 4,
		// or 128. One such run is the whole transfer, hence the end flag; the data is still sent
		// first, as iopCounter is tested before it.
		s.iopCounter = static_cast<int32_t>((ch.bcr & 0xFFFF) * (ch.bcr >> 16));
		s.iopEnd = true;
		Console::VerboseWarning("SIF2 IOP Tag: madr=%lx, counter=%lx (%08X_%08X)", static_cast<unsigned long>(ch.madr),
			static_cast<unsigned long>(s.iopCounter), s.iopTag[1], s.iopTag[0]);
		return true;
	}

	// Works as Sif0Ee does, but leaves the stall address alone.
	bool Sif2Ee()
	{
		SifState& s = sif2;
		DmaChannel& ch = dmaChannel(DmaBase::SIF2);
		if (!ch.Str())
		{
			s.eeEnd = false;
			s.eeBusy = false;
			return true;
		}
		if (ch.qwc == 0 && (ch.Mod() == DmaChannel::MOD_NORMAL || s.eeEnd))
		{
			s.eeEnd = false;
			s.eeBusy = false;
			if (s.eeCycles == 0)
				s.eeCycles = 1;
			cpuScheduleInterrupt(DMAC_SIF2, s.eeCycles * 2);
			return true;
		}
		if (ch.qwc == 0 && s.size >= 4)
		{
			Console::VerboseWarning("SIF2 EE Chain?!");
			DmaTag tag;
			FifoRead(s, tag.w, 4);
			DmaChannel::LoadTagNoCheck(ch, &tag);
			ch.madr = tag.Addr();
			s.eeEnd = (ch.Tie() && tag.Irq()) || tag.Id() == DmaTagId::END;
		}
		if (ch.qwc > 0 && s.size >= 4)
		{
			uint32_t n = std::min(static_cast<uint32_t>(s.size / 4), ch.qwc);
			uint8_t* dst = dmaGetAddr(ch, ch.madr, DMAC_STAT_SIF2, true);
			if (!dst)
			{
				Console::VerboseWarning("Write Fifo to EE: ptag == NULL");
				return true;
			}
			// At most to the end of the memory: the loop goes on through the next address's pointer.
			n = dmaQwcWithinMemory(ch.madr, n);
			for (uint32_t q = 0; q < n; q++)
			{
				uint32_t words[4];
				FifoRead(s, words, 4);
				std::memcpy(dst + 16 * q, words, 16);
			}
			ch.madr += 16 * n;
			s.eeCycles += static_cast<int32_t>(n);
			ch.qwc -= n;
		}
		return true;
	}

	void Sif2Loop()
	{
		SifState& s = sif2;
		s.eeCycles = 0;
		s.iopCycles = 0;
		bool progress;
		do
		{
			progress = false;
			if (s.iopBusy && (s.Free() > 0 || (s.iopEnd && s.iopCounter == 0)))
				progress |= Sif2Iop();
			if (s.eeBusy && (s.size >= 4 || (s.eeEnd && dmaChannel(DmaBase::SIF2).qwc == 0)))
				progress |= Sif2Ee();
		} while (progress);
		psHu32(SBUS_F240) &= ~((1u << 7) | (1u << 15));
	}

	bool ValidBlock(const SifState& s)
	{
		// Sif0Junk indexes the FIFO from writePos without a mask and copies at most three padding
		// words, so a loaded block outside these ranges could reach past the arrays.
		return s.size >= 0 && s.size <= SifState::FIFO_WORDS && s.readPos >= 0 && s.readPos < SifState::FIFO_WORDS &&
			   s.writePos >= 0 && s.writePos < SifState::FIFO_WORDS && s.iopJunk >= 0 && s.iopJunk < 4 &&
			   s.iopCounter >= 0;
	}
} // namespace

void Sif0EeStart()
{
	psHu32(SBUS_F240) |= 1u << 13;
	sif0.eeEnd = false;
	sif0.eeBusy = true;
	cpuSetDmaStall(DMAC_SIF0, false);
	Sif0Loop();
}

void Sif1EeStart()
{
	DmaChannel& ch = EeSif1();
	psHu32(SBUS_F240) |= 1u << 14;
	sif1.eeBusy = true;
	cpuSetDmaStall(DMAC_SIF1, false);
	sif1.eeEnd = false;
	// The block left in QWC is sent before any tag is read, so the tag in CHCR decides whether it
	// is the last one.
	if (ch.Mod() == DmaChannel::MOD_CHAIN && ch.qwc != 0 &&
		(ch.TagId() == DmaTagId::REFE || ch.TagId() == DmaTagId::END || (ch.TagIrq() && ch.Tie())))
		sif1.eeEnd = true;
	// The busy and end flags are already set, so a later SifDma1Transfer can take up the transfer
	// when the stall is over.
	if (Sif1StillStalled())
		return;
	Sif1Loop();
}

void Sif2EeStart()
{
	Console::VerboseWarning("SIF2 EE CHCR %x", dmaChannel(DmaBase::SIF2).chcr);
	psHu32(SBUS_F240) |= 1u << 15;
	sif2.eeBusy = true;
	Sif2Loop();
}

void SifDma2Transfer()
{
	// The data has all been queued, so this call ends the IOP channel; before that it just runs
	// the loop.
	if (sif2.iopEnd && sif2.iopCounter <= 0)
	{
		iopDmaChannels[IOP_SIF2].chcr &= ~IopDmaBits::CHCR_BUSY;
		psxDmaInterrupt(2);
		return;
	}
	Sif2Loop();
}

bool Sif2ReadFifoWord()
{
	const int32_t before = sif2.size;
	// An empty FIFO gives nothing: the register keeps its last word.
	if (sif2.size > 0)
		FifoRead(sif2, &psHu32(SIF2_FIFO_WORD), 1);
	// Has to come before the refill below: Sif2Iop clears the flag again when it brings new words.
	if (sif2.size == 0)
		iopPgifCtrl |= PGIF_FIFO_EMPTY;
	// Judged by the count before the read, so the FIFO is topped up while it still holds a few
	// words, not just when it is empty.
	if (before <= 9 && sif2.iopBusy)
		Sif2Loop();
	return true;
}

void SifDma0Transfer()
{
	Sif0Loop();
}

void SifDma1Transfer()
{
	if (Sif1StillStalled())
		return;
	Sif1Loop();
}

void Sif0EeFinish()
{
	hwRaiseDmac(DMAC_STAT_SIF0);
	EeSif0().chcr &= ~DmaChannel::CHCR_STR;
}

void Sif1EeFinish()
{
	// The EE side still busy: its loop stopped in a long chain and goes on now.
	if (sif1.eeBusy)
	{
		SifDma1Transfer();
		return;
	}
	hwRaiseDmac(DMAC_STAT_SIF1);
	EeSif1().chcr &= ~DmaChannel::CHCR_STR;
}

void Sif0IopFinish()
{
	iopDmaChannels[IOP_SIF0].chcr &= ~IopDmaBits::CHCR_BUSY;
	psxDmaInterrupt2(2);
}

void Sif1IopFinish()
{
	iopDmaChannels[IOP_SIF1].chcr &= ~IopDmaBits::CHCR_BUSY;
	psxDmaInterrupt2(3);
}

void SifReset()
{
	std::memset(&sif0, 0, sizeof(sif0));
	std::memset(&sif1, 0, sizeof(sif1));
}

bool SifFreeze(SaveStateBase& state)
{
	if (!state.FreezeTag("SIFdma"))
		return false;
	// Loading goes into copies, so a failed read or a block that ValidBlock refuses leaves the
	// running state as it was.
	SifState s0 = sif0, s1 = sif1;
	state.FreezeMem(&s0, sizeof(s0));
	state.FreezeMem(&s1, sizeof(s1));
	if (!state.IsOkay())
		return false;
	if (state.IsLoading())
	{
		if (!ValidBlock(s0) || !ValidBlock(s1))
		{
			Console::Error("SIFdma: FIFO count or position out of range");
			return false;
		}
		sif0 = s0;
		sif1 = s1;
	}
	return true;
}
