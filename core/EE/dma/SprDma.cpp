// The scratchpad DMA channels.

#include "core/EE/dma/SprDma.h"

#include "common/Console.h"
#include "core/EE/dma/Dmac.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUprogram.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr uint32_t SCRATCH_QWC = 1024;

	struct SprState
	{
		bool spr0Finished = false;
		bool spr1Finished = false;
		uint32_t reserved = 0;
	} s_spr;

	DmaChannel& Spr0()
	{
		return dmaChannel(DmaBase::SPR0);
	}

	DmaChannel& Spr1()
	{
		return dmaChannel(DmaBase::SPR1);
	}

	uint8_t* Scratch()
	{
		return SysMemory::GetEEMemoryBlock()->Scratch;
	}

	// Copies between memory and the scratchpad at `sadr`, wrapping at the scratchpad's end.
	void CopyToScratch(uint32_t sadr, const uint8_t* src, uint32_t qwc)
	{
		for (uint32_t i = 0; i < qwc; i++)
			std::memcpy(&Scratch()[(sadr + i * 16) & 0x3FF0], src + i * 16, 16);
	}

	void CopyFromScratch(uint8_t* dst, uint32_t sadr, uint32_t qwc)
	{
		for (uint32_t i = 0; i < qwc; i++)
			std::memcpy(dst + i * 16, &Scratch()[(sadr + i * 16) & 0x3FF0], 16);
	}

	// Copies up to `qwc` quadwords between memory at `madr` and the scratchpad at `sadr` (wrapping at
	// its end), a quadword at a time as the channel moves them: the two may both be the scratchpad,
	// overlapping. Each run goes through the pointer of the memory its address names, up to that
	// memory's end; the address after it is translated anew, so a transfer that passes the end wraps
	// as the memory's mirrors do or stops where nothing follows (the translation logs the error).
	// Returns the quadwords copied.
	uint32_t CopyWithMemory(uint32_t madr, uint32_t sadr, uint32_t qwc, bool to_memory)
	{
		uint32_t done = 0;
		while (done < qwc)
		{
			const uint32_t addr = madr + 16 * done;
			uint8_t* mem = sprDmaGetAddr(addr, to_memory);
			if (!mem)
				break;
			const uint32_t run = std::min(qwc - done, sprDmaContiguousBytes(addr) / 16);
			for (uint32_t i = 0; i < run; i++)
			{
				uint8_t* scratch = &Scratch()[(sadr + 16 * (done + i)) & 0x3FF0];
				if (to_memory)
					std::memmove(mem + 16 * i, scratch, 16);
				else
					std::memmove(scratch, mem + 16 * i, 16);
			}
			done += run;
		}
		return done;
	}

	bool InVuMemory(uint32_t madr)
	{
		return (madr & 0x1FFF0000u) == 0x11000000u;
	}

	void SetStallAddress(uint32_t madr)
	{
		uint32_t& stadr = psHu32(DmacReg::D_STADR);
		stadr = (stadr & 0x80000000u) | (madr & 0x7FFFFFFF);
	}

	void ScheduleAfter(uint32_t slot, int moved)
	{
		cpuScheduleInterrupt(slot, moved * 2);
	}

	void Interleave(DmaChannel& ch, bool spr0)
	{
		const uint32_t sqwc = psHu32(DmacReg::D_SQWC) & 0xFF;
		uint32_t tqwc = (psHu32(DmacReg::D_SQWC) >> 16) & 0xFF;
		if (tqwc == 0)
			tqwc = ch.qwc;
		cpuScheduleInterrupt(spr0 ? DMAC_FROM_SPR : DMAC_TO_SPR, static_cast<int32_t>(ch.qwc * 2));
		uint32_t remaining = ch.qwc;
		while (remaining > 0)
		{
			const uint32_t n = std::min(remaining, tqwc);
			ch.qwc = n;
			// A block whose address has no memory ends the transfer like a normal piece would: the
			// DMA error is logged by the translation, nothing of the block is copied.
			if (!sprDmaGetAddr(ch.madr, spr0))
				break;
			if (spr0)
			{
				if (n > SCRATCH_QWC - ch.sadr / 16)
					Console::VerboseWarning("Warning! Interleave on SPR0 going outside of SPR memory!");
				const uint32_t mfd = DmacReg::Mfd();
				if (mfd == DmacReg::MFD_VIF1 || mfd == DmacReg::MFD_GIF)
				{
					// Through a bounce buffer, so that the scratchpad side wraps like the copy below.
					alignas(16) uint8_t block[256 * 16];
					for (uint32_t done = 0; done < n;)
					{
						const uint32_t part = std::min<uint32_t>(n - done, 256);
						CopyFromScratch(block, ch.sadr + 16 * done, part);
						mfifoRingWrite(ch.madr + 16 * done, block, part);
						done += part;
					}
				}
				else
				{
					sprSyncVuMemory(ch.madr, n, true);
					CopyWithMemory(ch.madr, ch.sadr, n, true);
				}
			}
			else
			{
				CopyWithMemory(ch.madr, ch.sadr, n, false);
			}
			ch.sadr = (ch.sadr + 16 * n) & 0x3FF0;
			ch.madr += 16 * (n + sqwc);
			remaining -= n;
		}
		if (spr0 && DmacReg::Sts() == DmacReg::STS_SPR0)
			SetStallAddress(ch.madr);
		ch.qwc = 0;
	}
} // namespace

void sprSyncVuMemory(uint32_t madr, uint32_t qwc, bool to_vu)
{
	if (!InVuMemory(madr))
		return;
	const uint32_t spr = to_vu ? 0 : 1;
	const uint32_t vpu_stat = VU0.VI[REG_VPU_STAT].UL;
	if (madr < 0x11008000)
	{
		if (vpu_stat & 1)
		{
			vu0Finish();
			if (vu1Provider)
				vu1Provider->RunBlock(false);
		}
		const bool micro = madr <= 0x11003FFF;
		if (micro && to_vu && vu0Provider)
			vu0Provider->Clear(madr & 0xFFF, 16 * qwc);
		if ((madr & 0xFF0) + 16 * qwc >= 0x1001)
		{
			if (micro)
				Console::VerboseWarning("Warning! SPR%d Crossing in to VU0 Micro Mirror address! Start MADR = %x, End MADR = %x", spr, madr, madr + 16 * qwc);
			else
				Console::VerboseWarning("Warning! SPR%d Crossing in to VU0 Mem Mirror address! Start MADR = %x, End MADR = %x", spr, madr, madr + 16 * qwc);
		}
	}
	else
	{
		const bool vu1_thread = vuIsVU1ThreadInUse();
		// Writing VU1 memory with the VU1 thread in use needs nothing more here: the address
		// translation has waited for that thread already.
		if ((vpu_stat & 0x100) && !(vu1_thread && to_vu))
		{
			if (vu1_thread)
			{
				mtvuThread.WaitUntilIdle();
			}
			else
			{
				vu1Finish(false);
				// VU1's counter follows the EE clock only when VU1 runs here; on its own thread it
				// counts each program from 0.
				if (VU1.cycle > cpuRegs.cycle)
					cpuRegs.cycle = VU1.cycle;
			}
			if (vu0Provider)
				vu0Provider->RunBlock(false);
		}
		if ((madr & 0x1100C000u) == 0x11008000u && to_vu && vu1Provider)
			vu1Provider->Clear(madr & 0x3FFF, 16 * qwc);
	}
}

int spr0Transfer()
{
	DmaChannel& ch = Spr0();
	if (ch.qwc == 0)
		return 0;
	if (!sprDmaGetAddr(ch.madr, true))
		return -1;
	const uint32_t ring_base = psHu32(DmacReg::D_RBOR) & 0x7FFFFFFF;
	const uint32_t ring_mask = psHu32(DmacReg::D_RBSR) & 0x7FFFFFFF;
	uint32_t n = 0;
	if (ch.madr >= ring_base && static_cast<uint64_t>(ch.madr) < static_cast<uint64_t>(ring_base) + ring_mask + 16)
	{
		if (ring_mask == 0)
		{
			ch.madr += 16 * ch.qwc;
			ch.sadr = (ch.sadr + 16 * ch.qwc) & 0x3FF0;
			ch.qwc = 0;
		}
		else
		{
			n = std::min(ch.qwc, SCRATCH_QWC - ch.sadr / 16);
			if ((ch.madr & ~ring_mask) != ring_base)
				Console::WriteLn("SPR MFIFO Write outside MFIFO area");
			mfifoRingWrite(ch.madr, &Scratch()[ch.sadr], n);
			ch.madr = ring_base + ((ch.madr + 16 * n) & ring_mask);
			ch.sadr = (ch.sadr + 16 * n) & 0x3FF0;
			ch.qwc -= n;
		}
		s_spr.spr0Finished = true;
	}
	else
	{
		// A destination whose memory ends before the data does takes what fits; the rest waits for
		// the next step, at the address past that end (with no memory there, a DMA error).
		n = CopyWithMemory(ch.madr, ch.sadr, std::min(ch.qwc, SCRATCH_QWC - ch.sadr / 16), true);
		sprSyncVuMemory(ch.madr, n, true);
		ch.madr += 16 * n;
		ch.sadr = (ch.sadr + 16 * n) & 0x3FF0;
		ch.qwc -= n;
	}
	if (ch.qwc == 0 && DmacReg::Sts() == DmacReg::STS_SPR0)
		SetStallAddress(ch.madr);
	return static_cast<int>(n);
}

void spr0Interleave()
{
	Interleave(Spr0(), true);
}

void spr1Interleave()
{
	Interleave(Spr1(), false);
}

void spr0DmaInterrupt()
{
	DmaChannel& ch = Spr0();
	if (s_spr.spr0Finished && ch.qwc == 0)
	{
		ch.chcr &= ~DmaChannel::CHCR_STR;
		hwRaiseDmac(DMAC_STAT_FROM_SPR);
		return;
	}
	switch (ch.Mod())
	{
		case DmaChannel::MOD_NORMAL:
			if (DmacReg::Sts() == DmacReg::STS_SPR0)
				SetStallAddress(ch.madr);
			ScheduleAfter(DMAC_FROM_SPR, spr0Transfer());
			s_spr.spr0Finished = true;
			break;
		case DmaChannel::MOD_CHAIN:
			if (ch.qwc > 0)
			{
				ScheduleAfter(DMAC_FROM_SPR, spr0Transfer());
			}
			else
			{
				DmaTag tag;
				std::memcpy(&tag, &Scratch()[ch.sadr & 0x3FF0], sizeof(tag));
				ch.sadr = (ch.sadr + 16) & 0x3FF0;
				DmaChannel::LoadTagNoCheck(ch, &tag);
				ch.madr = tag.Addr();
				bool end = tag.Id() == DmaTagId::END;
				if (tag.Id() == DmaTagId::CNTS && DmacReg::Sts() == DmacReg::STS_SPR0)
					SetStallAddress(ch.madr);
				ScheduleAfter(DMAC_FROM_SPR, spr0Transfer());
				if (ch.Tie() && tag.Irq())
					end = true;
				s_spr.spr0Finished = end;
			}
			break;
		default:
			spr0Interleave();
			s_spr.spr0Finished = true;
			break;
	}
	const uint32_t mfd = DmacReg::Mfd();
	if (ch.qwc == 0 && (mfd == DmacReg::MFD_VIF1 || mfd == DmacReg::MFD_GIF))
		mfifoResumeDrain();
}

void spr0DmaStart()
{
	DmaChannel& ch = Spr0();
	s_spr.spr0Finished = ch.Mod() == DmaChannel::MOD_CHAIN && ch.TagId() == DmaTagId::END && ch.qwc != 0;
	spr0DmaInterrupt();
}

int spr1Transfer()
{
	DmaChannel& ch = Spr1();
	if (ch.qwc == 0)
		return 0;
	if (!sprDmaGetAddr(ch.madr, false))
		return -1;
	if (InVuMemory(ch.madr))
		sprSyncVuMemory(ch.madr, ch.qwc, false);
	// As for SPR0: a source whose memory ends first gives what it holds, the rest waits.
	const uint32_t n = CopyWithMemory(ch.madr, ch.sadr, std::min(ch.qwc, SCRATCH_QWC), false);
	ch.sadr = (ch.sadr + 16 * n) & 0x3FF0;
	ch.madr += 16 * n;
	ch.qwc -= n;
	DmaChannel::SyncCntTagAddress(ch);
	return static_cast<int>(n);
}

void spr1DmaStep()
{
	DmaChannel& ch = Spr1();
	switch (ch.Mod())
	{
		case DmaChannel::MOD_NORMAL:
			ScheduleAfter(DMAC_TO_SPR, spr1Transfer());
			s_spr.spr1Finished = true;
			return;
		case DmaChannel::MOD_CHAIN:
			break;
		default:
			spr1Interleave();
			s_spr.spr1Finished = true;
			return;
	}
	if (ch.qwc > 0)
	{
		ScheduleAfter(DMAC_TO_SPR, spr1Transfer());
		return;
	}
	const DmaTag* tag = reinterpret_cast<const DmaTag*>(sprDmaGetAddr(ch.tadr, false));
	if (!DmaChannel::LoadTag(ch, "SPR1 Tag", tag))
	{
		s_spr.spr1Finished = true;
		return;
	}
	ch.madr = tag->Addr();
	if (ch.Tte())
	{
		if (InVuMemory(ch.madr))
			sprSyncVuMemory(ch.madr, ch.qwc, false);
		CopyToScratch(ch.sadr, reinterpret_cast<const uint8_t*>(tag), 1);
		ch.sadr = (ch.sadr + 16) & 0x3FF0;
	}
	bool end = DmaChannel::ProcessSourceTagNoStack(ch, tag->Id());
	ScheduleAfter(DMAC_TO_SPR, spr1Transfer());
	if (ch.Tie() && tag->Irq())
		end = true;
	s_spr.spr1Finished = end;
}

void spr1DmaStart()
{
	DmaChannel& ch = Spr1();
	s_spr.spr1Finished = false;
	if (ch.Mod() == DmaChannel::MOD_CHAIN && ch.qwc != 0)
	{
		const uint32_t id = ch.TagId();
		if (id == DmaTagId::REFE || id == DmaTagId::END || (ch.TagIrq() && ch.Tie()))
			s_spr.spr1Finished = true;
	}
	spr1DmaStep();
}

void spr1DmaInterrupt()
{
	DmaChannel& ch = Spr1();
	if (s_spr.spr1Finished && ch.qwc == 0)
	{
		ch.chcr &= ~DmaChannel::CHCR_STR;
		hwRaiseDmac(DMAC_STAT_TO_SPR);
		return;
	}
	spr1DmaStep();
}

void sprDmaReset()
{
	s_spr = SprState{};
}

bool sprFreeze(SaveStateBase& state)
{
	if (!state.FreezeTag("SPRdma"))
		return false;
	state.Freeze(s_spr.spr0Finished);
	state.Freeze(s_spr.spr1Finished);
	state.Freeze(s_spr.reserved);
	return state.IsOkay();
}
