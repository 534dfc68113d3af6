// The IPU's DMA channels.

#include "core/EE/dma/IpuDmaChannel.h"

#include "common/Console.h"
#include "core/EE/dma/Dmac.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuDma.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"

#include <algorithm>

namespace
{
	DmaChannel& Ipu0()
	{
		return dmaChannel(DmaBase::IPU0);
	}

	DmaChannel& Ipu1()
	{
		return dmaChannel(DmaBase::IPU1);
	}

	// pendingEvents holds one bit for each event slot.
	bool SlotPending(uint32_t slot)
	{
		return (cpuRegs.pendingEvents & (1u << slot)) != 0;
	}

	// An event already pending keeps its time.
	void ScheduleIpuEvent(int32_t cycles)
	{
		if (!SlotPending(IPU_PROCESS))
			cpuScheduleInterrupt(IPU_PROCESS, cycles);
	}

	// IPU1 waits for the IPU to drain the input ring; the ring's reads recognise the marker.
	void ParkIpu1()
	{
		cpuRegs.eventDelay[DMAC_TO_IPU] = IpuReg::IPU1_PARKED;
		cpuSetDmaStall(DMAC_TO_IPU, true);
	}

	// A command waiting for input goes on once the ring holds some.
	void WakeCommandForInput(int32_t cycles)
	{
		// The flag is cleared before the event is set, so one wait leads to one wake-up.
		if (ipuFlow.waitingForInput && ipuBitstream.ifc != 0)
		{
			ipuFlow.waitingForInput = 0;
			ScheduleIpuEvent(cycles);
		}
	}

	// endAfterBlock says that no tag follows the current block, blockPending that the block still
	// has data. The channel is done when the first is set and the second is clear.
	bool Ipu1Finished()
	{
		return ipuDmaState.endAfterBlock && !ipuDmaState.blockPending;
	}

	void FollowStallAddress(uint32_t madr)
	{
		if (DmacReg::Sts() == 3)
		{
			// Bit 31 of the register is kept; the lower 31 bits take MADR.
			uint32_t& stadr = psHu32(DmacReg::D_STADR);
			stadr = (stadr & 0x80000000u) | (madr & 0x7FFFFFFFu);
		}
	}

	// One step: reads a tag if no block is pending, then writes as much of the block as the input
	// ring takes. It ends either parked or with an event scheduled, except where the channel is
	// off or the tag fails to load.
	void ipu1DmaTransfer()
	{
		DmaChannel& ch = Ipu1();
		if (!ch.Str() || ch.Mod() == DmaChannel::MOD_INTERLEAVE)
		{
			Console::VerboseWarning("IPU1 running when IPU1 DMA disabled! CHCR %x QWC %x", ch.chcr, ch.qwc);
			cpuSetDmaStall(DMAC_TO_IPU, true);
			return;
		}
		if (!ipuFlow.inFifoWantsData)
		{
			ParkIpu1();
			// The ring wants nothing more, so a command still waiting for input is sent on to look
			// at what is there.
			if (ipuFlow.waitingForInput)
			{
				ipuFlow.waitingForInput = 0;
				ScheduleIpuEvent(8);
			}
			return;
		}

		int32_t extra = 0;
		int32_t delay;
		if (!ipuDmaState.blockPending)
		{
			if (ipuDmaState.endAfterBlock)
				Console::VerboseWarning("IPU1 DMA Somehow reading tag when finished??");
			const DmaTag* tag = reinterpret_cast<const DmaTag*>(dmaGetHostAddress(ch.tadr, false));
			if (!DmaChannel::LoadTag(ch, "IPU1", tag))
				return;
			ch.madr = tag->Addr();
			if (ch.Tte())
				Console::VerboseWarning("TTE?");
			ipuDmaState.endAfterBlock = DmaChannel::ProcessSourceTagNoStack(ch, tag->Id()) ? 1 : 0;
			if (ch.Tie() && tag->Irq())
				ipuDmaState.endAfterBlock = 1;
			extra = 1;
			if (ch.qwc != 0)
				ipuDmaState.blockPending = 1;
			else
			{
				// A tag without data still takes time: the event comes after 10 cycles and reads
				// the next tag or, after a final one, ends the channel.
				delay = 5;
				goto schedule;
			}
		}

		{
			// The braces give src and n their own scope, as C++ does not allow the goto above to
			// jump past their initialisation to the label.
			const uint8_t* src = dmaGetHostAddress(ch.madr, false);
			if (!src)
			{
				if (!dmaAddressErrorRepeating(ch.madr))
					Console::Error("ipu1dma NULL!");
				// MADR and QWC are unchanged, so the next event tries the same address again.
				delay = extra + 4;
				goto schedule;
			}
			const uint32_t n = IpuInFifo::write(src, dmaQwcWithinMemory(ch.madr, ch.qwc));
			ch.madr += 16 * n;
			ch.qwc -= n;
			DmaChannel::SyncCntTagAddress(ch);
			if (ch.qwc == 0)
				ipuDmaState.blockPending = 0;
			// With more to come, the channel parks and the IPU's reads bring it back. The final
			// block goes on to the event below instead, since ipu1DmaEvent has to clear STR.
			if (n > 0 && !Ipu1Finished())
			{
				ParkIpu1();
				WakeCommandForInput(static_cast<int32_t>(2 * n));
				return;
			}
			// A final block of 8 quadwords read together with its tag gives 9, so its event comes
			// after 18 cycles. The floor of 4 covers a ring that took nothing.
			delay = extra + std::max<int32_t>(static_cast<int32_t>(n), 4);
		}

	schedule:
		if (!SlotPending(DMAC_TO_IPU))
			cpuScheduleInterrupt(DMAC_TO_IPU, 2 * delay);
		WakeCommandForInput(2 * delay);
	}

	void ipu0DmaTransfer()
	{
		DmaChannel& ch = Ipu0();
		const uint32_t ofc = (ipuRegs().ctrl & IpuReg::CTRL_OFC) >> IpuReg::CTRL_OFC_SHIFT;
		if (ofc == 0)
		{
			// With no output to fetch, a command that waits for room can go on at once.
			if (ipuFlow.waitingForOutput)
			{
				ipuFlow.waitingForOutput = 0;
				ipuProcessIfBusy();
			}
			cpuSetDmaStall(DMAC_FROM_IPU, true);
			return;
		}
		// A pending event means that the last step's time is not over yet, so no new data is moved
		// before it.
		if (ch.Str() && !SlotPending(DMAC_FROM_IPU) && ch.qwc != 0)
		{
			const uint32_t ready = std::min(ofc, ch.qwc);
			uint8_t* dst = dmaGetHostAddress(ch.madr, true);
			if (!dst)
			{
				// Nothing is copied through a missing destination: the output stays in the ring and
				// the channel's registers as they were.
				Console::Error("IPU0 DMA: destination %08x does not map", ch.madr);
				cpuSetDmaStall(DMAC_FROM_IPU, true);
				return;
			}
			// At most to the end of the memory; the rest goes through its own pointer at the next
			// step, which is due then as the output is already there.
			const uint32_t n = dmaQwcWithinMemory(ch.madr, ready);
			IpuOutFifo::read(dst, n);
			ch.madr += 16 * n;
			ch.qwc -= n;
			FollowStallAddress(ch.madr);
			// An event is needed at the end of the block, where ipu0DmaEvent finishes the channel,
			// and after a cut at the end of memory. With 8 quadwords moved it comes after 16
			// cycles. Otherwise none is set here.
			if (ch.qwc == 0 || n < ready)
				cpuScheduleInterrupt(DMAC_FROM_IPU, static_cast<int32_t>(2 * n));
			cpuSetDmaStall(DMAC_FROM_IPU, true);
			// The read made room in the output ring, so a command blocked on it continues.
			if ((ipuRegs().ctrl & IpuReg::CTRL_BUSY) && ipuFlow.waitingForOutput)
			{
				ipuFlow.waitingForOutput = 0;
				ScheduleIpuEvent(static_cast<int32_t>(2 * n));
			}
			return;
		}
		Console::VerboseWarning("How??");
		if (ipuFlow.waitingForOutput)
		{
			ipuFlow.waitingForOutput = 0;
			ScheduleIpuEvent(static_cast<int32_t>(2 * ofc));
		}
	}
} // namespace

void ipu1DmaStart()
{
	DmaChannel& ch = Ipu1();
	cpuSetDmaStall(DMAC_TO_IPU, false);
	// Outside chain mode there is one block and no tag, so both flags are set at once.
	if (ch.Mod() != DmaChannel::MOD_CHAIN)
	{
		ipuDmaState.blockPending = 1;
		ipuDmaState.endAfterBlock = 1;
	}
	else if (ch.qwc != 0)
	{
		ipuDmaState.blockPending = 1;
		// A chain started with QWC left sends that block first; the tag in CHCR tells whether it
		// is the last.
		const uint32_t id = ch.TagId();
		ipuDmaState.endAfterBlock =
			(id == DmaTagId::REFE || id == DmaTagId::END || (ch.Tie() && ch.TagIrq())) ? 1 : 0;
	}
	else
	{
		ipuDmaState.blockPending = 0;
		ipuDmaState.endAfterBlock = 0;
	}
	ipu1DmaTransfer();
}

void ipu1DmaEvent()
{
	// The same slot serves both the next step and the end; the two progress flags tell them apart.
	if (!Ipu1Finished())
	{
		ipu1DmaTransfer();
		return;
	}
	Ipu1().chcr &= ~DmaChannel::CHCR_STR;
	hwRaiseDmac(DMAC_STAT_TO_IPU);
	cpuSetDmaStall(DMAC_TO_IPU, false);
}

void ipu0DmaStart()
{
	DmaChannel& ch = Ipu0();
	FollowStallAddress(ch.madr);
	cpuSetDmaStall(DMAC_FROM_IPU, false);
	ipu0DmaTransfer();
	if (ch.qwc == 0x10000)
	{
		ch.qwc = 0;
		ch.chcr &= ~DmaChannel::CHCR_STR;
		hwRaiseDmac(DMAC_STAT_FROM_IPU);
	}
}

void ipu0DmaEvent()
{
	DmaChannel& ch = Ipu0();
	if (ch.qwc != 0)
	{
		ipu0DmaTransfer();
		return;
	}
	ch.chcr &= ~DmaChannel::CHCR_STR;
	hwRaiseDmac(DMAC_STAT_FROM_IPU);
	cpuSetDmaStall(DMAC_FROM_IPU, false);
}
