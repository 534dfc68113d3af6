// VIF0 and VIF1 DMA.

#include "core/EE/dma/VifDma.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EE/dma/Dmac.h"
#include "core/EE/dma/EEFifos.h"
#include "core/GIF/GifUnit.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/VIF/VifCommands.h"
#include "core/VIF/VifState.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <cstring>

namespace
{
	// With one of these bits set the channel is held: a start toward the VIF schedules no step, an
	// interrupt stop with work left parks the channel, and the end of a VU wait does not resume
	// it.
	constexpr uint32_t STOPPED = VifReg::STAT_VSS | VifReg::STAT_VFS | VifReg::STAT_VIS;
	constexpr uint32_t CMD_DIRECT = 0x50, CMD_DIRECTHL = 0x51, CMD_MARK = 0x07;

	DmaChannel& Ch(uint32_t idx)
	{
		return dmaChannel(idx ? DmaBase::VIF1 : DmaBase::VIF0);
	}

	int32_t& Cycles(uint32_t idx)
	{
		return idx ? vif1Cycles : vif0Cycles;
	}

	uint32_t Slot(uint32_t idx)
	{
		return idx ? DMAC_VIF1 : DMAC_VIF0;
	}

	// Clamps the count to the unit's FIFO depth before placing it from bit 24 up, so it cannot
	// spill into higher bits: SetFqc(1, 40) stores 16, SetFqc(0, 40) stores 8.
	void SetFqc(uint32_t idx, uint32_t count)
	{
		uint32_t& stat = vifStat(idx);
		stat = (stat & ~VifReg::STAT_FQC) | (std::min<uint32_t>(count, idx ? 16 : 8) << 24);
	}

	// For a chain started with QWC already set: the tag bits held in CHCR tell whether that block
	// is the last one, since no tag is read before it is moved.
	bool FinalTag(const DmaChannel& ch)
	{
		return ch.TagId() == DmaTagId::REFE || ch.TagId() == DmaTagId::END || (ch.Tie() && ch.TagIrq());
	}

	uint32_t VpuStat()
	{
		return VU0.VI[REG_VPU_STAT].UL;
	}

	// PATH2 may take a DIRECT now.
	bool CanDoPath2()
	{
		const uint32_t apath = gifUnit.GetActivePath();
		if (apath == 1)
			return false;
		// PATH3 holding the bus blocks a DIRECT, except in an IMAGE transfer with IMT set, which
		// PATH2 may cut into.
		if (apath == 3 && !((psHu32(GifReg::STAT) & GifReg::STAT_IMT) && gifUnit.gifPath[2].state == GIF_PATH_IMAGE))
			return false;
		return !gifUnit.IsPaused() && !gifUnit.IsSignalQueued();
	}

	// VIF1 gives the GIF back a bus it holds without a packet.
	void ReleaseGif()
	{
		if (gifUnit.GetActivePath() == 2 && !gifUnit.gifPath[1].IsBusy())
		{
			psHu32(GifReg::STAT) &= ~(GifReg::STAT_APATH_MASK | GifReg::STAT_OPH);
			vifStat(1) &= ~VifReg::STAT_VGW;
			// The bus is free now, so a packet waiting on PATH1 or PATH3 is run at once.
			if (gifUnit.gifPath[0].IsBusy() || gifUnit.gifPath[2].IsBusy())
				gifUnit.Execute(false);
		}
	}

	// The stop after a VIFcode with the I bit: the interrupt is raised; with a stop bit set and work
	// left the channel parks with VPS 2. True when the service stops here.
	bool RaiseInterrupt(uint32_t idx)
	{
		VifState& vif = vifState(idx);
		DmaChannel& ch = Ch(idx);
		uint32_t& stat = vifStat(idx);
		if (vif.irq && vif.stalled.enabled && vif.stalled.reason == VifFlags::STALL_STOP)
		{
			if (!(stat & VifReg::STAT_ER1))
				stat |= VifReg::STAT_INT;
			if (((vifReg(idx, VifReg::CODE) >> 24) & 0x7F) != CMD_MARK)
				stat |= VifReg::STAT_VIS;
			hwRaiseIntc(idx ? INTC_VIF1 : INTC_VIF0);
			// Counted down before the stop test, so that a parked channel does not raise the same
			// interrupt again when it is serviced next.
			vif.irq--;
			if (stat & STOPPED)
			{
				SetFqc(idx, ch.qwc);
				const bool hack = idx == 1 && EmuConfig.Gamefixes.VIF1StallHack;
				// With the last block drained there is nothing to hold back, so the service goes
				// on and can finish the channel. The game fix skips parking on VIF1 altogether.
				if ((ch.qwc != 0 || !vif.done) && !hack)
				{
					stat = (stat & ~VifReg::STAT_VPS) | 2;
					cpuSetDmaStall(Slot(idx), true);
					return true;
				}
			}
		}
		return false;
	}

	// VPS becomes 1 when the final data is in but a command is still incomplete, otherwise 0. This
	// also removes the 2 left by an earlier stop.
	void UpdateVps(uint32_t idx)
	{
		const VifState& vif = vifState(idx);
		uint32_t& stat = vifStat(idx);
		stat &= ~VifReg::STAT_VPS;
		if (vif.cmd && vif.done && Ch(idx).qwc == 0)
			stat |= 1;
	}

	// GS to memory. Each step moves the smallest of QWC, the download words still owed and the
	// room up to the memory's end. With QWC 10, downloadSize 6 and enough room, 6 quadwords move:
	// MADR grows by 96, QWC drops to 4 and 12 cycles are charged. An unmapped address drops the
	// block and marks the transfer done, so a later step finishes the channel.
	void TransferToMemory()
	{
		DmaChannel& ch = Ch(1);
		uint8_t* dst = dmaGetHostAddress(ch.madr, true);
		if (!dst)
		{
			Console::Error("Vif1 Tag BUSERR");
			psHu32(HwReg::D_STAT) |= 1u << DMAC_STAT_BEIS;
			SetFqc(1, 0);
			ch.qwc = 0;
			vif1.done = true;
			cpuScheduleInterrupt(DMAC_VIF1, 0);
			return;
		}
		// At most to the end of the memory: the rest goes through its own pointer at the next step.
		const uint32_t n = dmaQwcWithinMemory(ch.madr, std::min(ch.qwc, vif1.downloadSize));
		if (n > 0)
			eeFifoHooks.read_gs_download(dst, n);
		vif1Cycles += static_cast<int32_t>(n * 2);
		ch.madr += n * 16;
		ch.qwc -= n;
		vif1.downloadSize -= n;
		SetFqc(1, vif1.downloadSize);
		if (ch.qwc > 0 && vif1.downloadSize == 0)
			Console::VerboseWarning("QWC left on VIF FIFO Reverse: %u", ch.qwc);
	}

	// Feeds one piece of the current block. A call with QWC 0 just clears the block flag, so the
	// following step can finish the channel or read a tag. Toward the VIF, QWC and MADR are not
	// changed here; the unit's transfer call has to advance them.
	void TransferBlock(uint32_t idx)
	{
		VifState& vif = vifState(idx);
		DmaChannel& ch = Ch(idx);
		if (ch.qwc == 0)
		{
			vif.inProgress &= ~VifFlags::IN_PROGRESS_BLOCK;
			if (idx == 1)
				vif.irqOffset = {false, 0};
			return;
		}
		if (idx == 1 && vif.dmaMode == 0)
		{
			TransferToMemory();
			// A block cut at a memory's end goes on at the next step while there is data for it.
			if (ch.qwc == 0 || vif1.downloadSize == 0)
				vif.inProgress &= ~VifFlags::IN_PROGRESS_BLOCK;
			return;
		}
		const bool write = idx == 1 && !(ch.chcr & DmaChannel::CHCR_DIR);
		const uint8_t* data = dmaGetHostAddress(ch.madr, write);
		if (!data)
		{
			// The half-read command is dropped along with the block, so that data of a later block
			// is not taken as its operands. The block flag stays set until the next step sees QWC
			// 0.
			vif.cmd = 0;
			vif.pass = 0;
			vif.tag.size = 0;
			ch.qwc = 0;
			return;
		}
		// Words of the first quadword that were consumed before a stall are skipped. With offset 2
		// and QWC 3, reading starts two words in and 3 * 4 - 2 = 10 words are passed. The clamp to
		// 3 keeps the start inside that quadword.
		const uint32_t offset = vif.irqOffset.enabled ? std::min<uint32_t>(vif.irqOffset.value, 3) : 0;
		const uint32_t* words = reinterpret_cast<const uint32_t*>(data) + offset;
		// At most to the end of the memory: the block goes on through the next address's pointer.
		const uint32_t qwc = dmaQwcWithinMemory(ch.madr, ch.qwc);
		if (idx)
			vif1Transfer(words, qwc * 4 - offset, false);
		else
			vif0Transfer(words, qwc * 4 - offset, false);
		// A cnt tag's next tag follows its data.
		DmaChannel::SyncCntTagAddress(ch);
	}

	// Ends the transfer. STR is cleared and a queued micro program is dealt with before the DMAC
	// interrupt is raised, so the channel is already idle when the interrupt appears.
	void Finish(uint32_t idx)
	{
		VifState& vif = vifState(idx);
		DmaChannel& ch = Ch(idx);
		if (idx == 1)
		{
			if (!(ch.chcr & DmaChannel::CHCR_DIR) && vif.downloadSize <= 16)
				psHu32(GifReg::STAT) &= ~GifReg::STAT_OPH;
			if (ch.chcr & DmaChannel::CHCR_DIR)
				SetFqc(1, ch.qwc);
		}
		else
		{
			SetFqc(0, 0);
		}
		ch.chcr &= ~DmaChannel::CHCR_STR;
		vif.stalled.enabled = 0;
		vif.irqOffset.enabled = false;
		vifExecQueuedMicro(idx);
		Cycles(idx) = 0;
		hwRaiseDmac(idx ? DMAC_STAT_VIF1 : DMAC_STAT_VIF0);
		cpuSetDmaStall(Slot(idx), false);
	}

	// Reads the next chain tag. False when the service ends without scheduling (bad tag, or the
	// DMAC is off or the VIF stopped); the stall and TTE paths still schedule.
	bool ReadTag(uint32_t idx)
	{
		VifState& vif = vifState(idx);
		DmaChannel& ch = Ch(idx);
		if (!DmacReg::Dmae() || (vifStat(idx) & VifReg::STAT_VSS))
			return false;
		const DmaTag* tag = reinterpret_cast<const DmaTag*>(dmaGetHostAddress(ch.tadr, false));
		if (!DmaChannel::LoadTag(ch, idx ? "Vif1 Tag" : "vif0 Tag", tag))
			return false;
		Cycles(idx) += 1;
		vif.inProgress &= ~VifFlags::IN_PROGRESS_BLOCK;
		ch.madr = tag->Addr();
		const uint32_t id = tag->Id();
		// Stall control: a REFS block that reaches past D_STADR must wait for its data. MADR
		// 0x1000 with QWC 4 ends at 0x1040, so it stalls at STADR 0x1030 and runs at 0x1040. The
		// tag has not been processed yet, so it is read again at the next step.
		if (idx == 1 && !vif.done && DmacReg::Std() == 1 && id == DmaTagId::REFS &&
			(psHu32(DmacReg::D_STADR) & 0x7FFFFFFF) < ch.madr + ch.qwc * 16)
		{
			hwRaiseDmac(DMAC_STAT_SIS);
			cpuSetDmaStall(DMAC_VIF1, true);
			return true;
		}
		if (ch.Tte())
		{
			// With TTE the VIF receives just the upper half of the tag. The zeros keep word
			// positions equal to those in the tag, so a held offset indexes it directly: 3 passes
			// w[3] alone.
			const uint32_t q[4] = {0, 0, tag->w[2], tag->w[3]};
			bool ok;
			if (vif.irqOffset.enabled)
			{
				const uint32_t from = std::min<uint32_t>(vif.irqOffset.value, 3);
				ok = idx ? vif1Transfer(q + from, 4 - from, true) : vif0Transfer(q + from, 4 - from, true);
			}
			else
			{
				// Set before feeding, so that a stall on the first word already has a position to
				// resume from.
				vif.irqOffset = {true, 2};
				ok = idx ? vif1Transfer(q + 2, 2, true) : vif0Transfer(q + 2, 2, true);
			}
			if (!ok && vif.irqOffset.enabled)
			{
				// The same tag is read again on the next step and fed from the held offset.
				vif.inProgress &= ~VifFlags::IN_PROGRESS_BLOCK;
				ch.qwc = 0;
				return true;
			}
		}
		vif.irqOffset = {false, 0};
		// ORed in, so an end that was found earlier is not undone by this tag.
		vif.done |= DmaChannel::ProcessSourceTag(ch, id);
		if (ch.qwc > 0)
			vif.inProgress |= VifFlags::IN_PROGRESS_BLOCK;
		if (ch.Tie() && tag->Irq())
			vif.done = true;
		return true;
	}

	int32_t Vu1ThreadCyclesLeft()
	{
		return cpuGetEventCyclesLeft(VU_MTVU_BUSY);
	}
} // namespace

// Sets up the first step. QWC above 0 in chain mode moves that block first, then reads tags unless
// the held tag was final; in other modes the block is the whole transfer, hence done. QWC 0 goes
// straight to reading a tag, whatever the mode.
void vif0DmaStart()
{
	DmaChannel& ch = Ch(0);
	vif0Cycles = 0;
	cpuSetDmaStall(DMAC_VIF0, false);
	if (ch.qwc > 0)
	{
		if (ch.Mod() == DmaChannel::MOD_CHAIN)
		{
			vif0.dmaMode = 2;
			vif0.done = FinalTag(ch);
		}
		else
		{
			vif0.dmaMode = 1;
			if (vif0.irqOffset.enabled && !vif0.done)
				Console::VerboseWarning("Warning! VIF0 starting a Normal transfer with vif offset set (Possible force stop?)");
			vif0.done = true;
		}
		vif0.inProgress |= VifFlags::IN_PROGRESS_BLOCK;
	}
	else
	{
		vif0.dmaMode = 2;
		vif0.done = false;
		vif0.inProgress &= ~VifFlags::IN_PROGRESS_BLOCK;
	}
	SetFqc(0, ch.qwc);
	if (!(vifStat(0) & STOPPED))
		cpuScheduleInterrupt(DMAC_VIF0, 4);
}

// As for VIF0, but the direction matters too: chain mode with QWC set counts only toward the VIF,
// while from the VIF the block is a single download (mode 0), which TransferBlock sends to
// TransferToMemory.
void vif1DmaStart()
{
	DmaChannel& ch = Ch(1);
	const bool dir = (ch.chcr & DmaChannel::CHCR_DIR) != 0;
	vif1Cycles = 0;
	// Clears the MFIFO-empty flag as well, which would otherwise keep the ring service from
	// reading a tag.
	vif1.inProgress = 0;
	cpuSetDmaStall(DMAC_VIF1, false);
	if (ch.qwc > 0)
	{
		if (dir && ch.Mod() == DmaChannel::MOD_CHAIN)
		{
			vif1.dmaMode = 2;
			vif1.done = FinalTag(ch);
		}
		else
		{
			if (DmacReg::Std() == 1)
				Console::WriteLn("DMA Stall Control on VIF1 normal not implemented - Report which game to KORVU Team");
			vif1.dmaMode = dir ? 1 : 0;
			if (vif1.irqOffset.enabled && !vif1.done)
				Console::VerboseWarning("Warning! VIF1 starting a Normal transfer with vif offset set (Possible force stop?)");
			vif1.done = true;
		}
		vif1.inProgress |= VifFlags::IN_PROGRESS_BLOCK;
	}
	else
	{
		vif1.dmaMode = 2;
		vif1.done = false;
	}
	// The stop bits hold back transfers toward the VIF; a download is scheduled regardless.
	if (dir)
	{
		SetFqc(1, ch.qwc);
		if (vifStat(1) & STOPPED)
			return;
	}
	cpuScheduleInterrupt(DMAC_VIF1, 4);
}

// One step of the channel. The waits come first (GIF bus, VU, interrupt stop); then exactly one
// piece of work is done, a block piece, the finish or a tag, and the next step is scheduled by the
// cycles it cost.
void vif1DmaInterrupt()
{
	DmaChannel& ch = Ch(1);
	uint32_t& stat = vifStat(1);
	const bool dir = (ch.chcr & DmaChannel::CHCR_DIR) != 0;
	vif1Cycles = 0;
	ReleaseGif();

	if (DmacReg::Mfd() == DmacReg::MFD_VIF1)
	{
		if (ch.Mod() == DmaChannel::MOD_NORMAL)
			Console::WriteLn("MFIFO mode is normal (which isn't normal here)! %x", ch.chcr);
		SetFqc(1, ch.qwc);
		vif1MfifoInterrupt();
		return;
	}

	if (dir)
	{
		const uint32_t cmd = vif1.cmd & 0x7F;
		const uint32_t apath = gifUnit.GetActivePath();
		// DIRECTHL is stricter than DIRECT: with PATH3 in an interruptible IMAGE transfer, DIRECT
		// goes on and DIRECTHL tries again 128 cycles later.
		const bool hl_blocked = cmd == CMD_DIRECTHL && (apath == 1 || apath == 3 || gifUnit.IsPaused() || gifUnit.IsSignalQueued());
		if (hl_blocked || (cmd == CMD_DIRECT && !CanDoPath2()))
		{
			cpuScheduleInterrupt(DMAC_VIF1, 128);
			if (apath == 3)
				stat |= VifReg::STAT_VGW;
			cpuSetDmaStall(DMAC_VIF1, true);
			return;
		}
		stat &= ~VifReg::STAT_VGW;
		SetFqc(1, ch.qwc);
	}

	if (vif1.waitForVU)
	{
		// The VU event takes over from here: VuFinish clears waitForVU and calls this service
		// again.
		cpuScheduleInterrupt(VIF_VU1_FINISH, std::max(16, Vu1ThreadCyclesLeft()));
		cpuSetDmaStall(DMAC_VIF1, true);
		return;
	}
	// Can hold only for downloads, as the branch above clears VGW for the other direction. No
	// further step is scheduled here.
	if (stat & VifReg::STAT_VGW)
	{
		cpuSetDmaStall(DMAC_VIF1, true);
		return;
	}
	if (!ch.Str())
	{
		Console::WriteLn("Vif1 running when CHCR == %x", ch.chcr);
		return;
	}
	if (RaiseInterrupt(1))
		return;
	// Cleared after RaiseInterrupt, which needs the flag to recognise the stop.
	vif1.stalled.enabled = 0;
	UpdateVps(1);

	// The block is tested before done, because done is already true while the last block is still
	// moving.
	if (vif1.inProgress & VifFlags::IN_PROGRESS_BLOCK)
	{
		TransferBlock(1);
	}
	else if (vif1.done)
	{
		Finish(1);
		return;
	}
	else if (!ReadTag(1))
	{
		return;
	}

	if (dir)
		SetFqc(1, ch.qwc);
	// The work above may have set VGW. While PATH3 is busy no step is scheduled.
	if ((stat & VifReg::STAT_VGW) && gifUnit.gifPath[2].state != GIF_PATH_IDLE)
		return;
	cpuScheduleInterrupt(DMAC_VIF1, vif1.waitForVU ? std::max(vif1Cycles, Vu1ThreadCyclesLeft()) : vif1Cycles);
}

void vif0DmaInterrupt()
{
	DmaChannel& ch = Ch(0);
	vif0Cycles = 0;
	SetFqc(0, ch.qwc);
	if (!ch.Str())
		Console::WriteLn("vif0 running when CHCR == %x", ch.chcr);
	if (vif0.waitForVU)
	{
		cpuScheduleInterrupt(VIF_VU0_FINISH, 16);
		cpuSetDmaStall(DMAC_VIF0, true);
		return;
	}
	if (vifStat(0) & VifReg::STAT_VGW)
		Console::VerboseWarning("VIF0 waiting for path");
	if (RaiseInterrupt(0))
		return;
	vif0.stalled.enabled = 0;
	UpdateVps(0);

	if (vif0.inProgress & VifFlags::IN_PROGRESS_BLOCK)
	{
		TransferBlock(0);
	}
	else if (vif0.done)
	{
		Finish(0);
		return;
	}
	else if (!ReadTag(0))
	{
		return;
	}
	SetFqc(0, ch.qwc);
	cpuScheduleInterrupt(DMAC_VIF0, vif0Cycles);
}

namespace
{
	// Ends a VIF's wait for its VU. It runs the unit up to the EE's clock, looks again later if it
	// is still busy, and otherwise clears VEW and resumes the channel by calling its service
	// directly.
	void VuFinish(uint32_t idx)
	{
		BaseVUmicroCPU* vu = idx ? vu1Provider : vu0Provider;
		const VURegisters& regs = idx ? VU1 : VU0;
		const uint32_t busy_bit = idx ? 0x100u : 0x1u;
		// Wider than the busy bit: VPU_STAT 0x400 skips the catch-up loop for VU1 but still keeps
		// the VIF waiting.
		const uint32_t wait_bits = idx ? 0x500u : 0x5u;
		// Catch the unit up with the EE; a program that runs on stays busy. VU1 on its own thread is
		// not run from here (its counter is that thread's).
		const bool vu1_thread = idx == 1 && vuIsVU1ThreadInUse();
		while (!vu1_thread && (VpuStat() & busy_bit) && vu && regs.cycle < cpuRegs.cycle)
		{
			const uint64_t before = regs.cycle;
			vu->RunBlock(false);
			// A block that does not advance the counter would make this loop endless.
			if (regs.cycle == before)
				break;
		}
		const uint32_t slot = idx ? VIF_VU1_FINISH : VIF_VU0_FINISH;
		if (VpuStat() & wait_bits)
		{
			int32_t delay = 128;
			if (idx == 1)
			{
				// What the VU1 thread raised is brought over for the next look; a program still on
				// the thread is looked at again when its estimate runs out.
				mtvuThread.ApplyGSEvents();
				if (vu1_thread && !EmuConfig.Speedhacks.vu1Instant && (VpuStat() & busy_bit))
					delay = Vu1ThreadCyclesLeft();
			}
			cpuScheduleInterrupt(slot, delay);
			cpuSetDmaStall(slot, true);
			return;
		}
		vifStat(idx) &= ~VifReg::STAT_VEW;
		VifState& vif = vifState(idx);
		if (!vif.waitForVU)
			return;
		// Must be cleared before the service is called, or that would only schedule this event
		// again.
		vif.waitForVU = false;
		const uint32_t pending_mask = idx ? (1u << DMAC_VIF1) | (1u << DMAC_MFIFO_VIF) : (1u << DMAC_VIF0);
		// A step already pending will carry the channel on; calling the service here too would run
		// it twice. A stopped or ended channel is not resumed either.
		if ((cpuRegs.pendingEvents & pending_mask) || (vifStat(idx) & STOPPED) || !Ch(idx).Str())
			return;
		if (idx && DmacReg::Mfd() == DmacReg::MFD_VIF1)
			vif1MfifoInterrupt();
		else if (idx)
			vif1DmaInterrupt();
		else
			vif0DmaInterrupt();
	}

	// The MFIFO ring as VIF1 drains it.
	struct VifRing
	{
		uint32_t base = psHu32(DmacReg::D_RBOR) & 0x7FFFFFFF;
		uint32_t mask = psHu32(DmacReg::D_RBSR) & 0x7FFFFFFF;
		// Null when the ring is not inside memory, so callers check it before using At.
		uint8_t* host = mfifoRingHostBase();

		// For base 0x100000 and mask 0xFFF0, the end is 0x110000 and Wrap(0x110010) gives
		// 0x100010.
		uint32_t Wrap(uint32_t a) const { return base + (a & mask); }
		uint32_t End() const { return base + mask + 16; }
		// Bytes from p up to the writer's position, going round the end if needed. In a ring from
		// 0x100000 to 0x110000, a writer at 0x100020 and p at 0x10FFF0 give 0x30 bytes, three
		// quadwords. Equal positions count as empty, not full.
		uint32_t Available(uint32_t p) const
		{
			const uint32_t w = psHu32(0x1000D010);
			return (w < p) ? w - p + mask + 16 : w - p;
		}
		const uint32_t* At(uint32_t a) const { return reinterpret_cast<const uint32_t*>(host + (a - base)); }
	};

	// A ring that does not lie inside memory: a bus error, nothing fed, the block dropped.
	void RingUnmapped(uint32_t addr)
	{
		dmaLogAddressError(addr);
		psHu32(HwReg::D_STAT) |= 1u << DMAC_STAT_BEIS;
		vif1.cmd = 0;
		vif1.pass = 0;
		vif1.tag.size = 0;
		Ch(1).qwc = 0;
		vif1.done = true;
		vif1.inProgress &= ~VifFlags::IN_PROGRESS_BLOCK;
	}

	// Reads one tag from the ring. Without a whole quadword available it sets the empty flag, and
	// while that is set the service reads no tag and feeds no data.
	void MfifoReadTag()
	{
		DmaChannel& ch = Ch(1);
		vif1Cycles = 0;
		if (ch.qwc != 0)
		{
			Console::VerboseWarning("Vif MFIFO QWC not 0 on tag");
			return;
		}
		const VifRing ring;
		if (ring.Available(ch.tadr) < 16)
		{
			vif1.inProgress |= VifFlags::IN_PROGRESS_MFIFO_EMPTY;
			vif1Cycles = 4;
			return;
		}
		ch.tadr = ring.Wrap(ch.tadr);
		if (!ring.host)
		{
			RingUnmapped(ch.tadr);
			return;
		}
		const uint32_t* tag_words = ring.At(ch.tadr);
		DmaTag tag;
		std::memcpy(tag.w, tag_words, sizeof(tag.w));
		if (DmacReg::Std() == 1 && tag.Id() == DmaTagId::REFS)
			Console::WriteLn("VIF MFIFO DMA Stall not implemented - Report which game to KORVU Team");
		if (ch.Tte())
		{
			const uint32_t q[4] = {0, 0, tag.w[2], tag.w[3]};
			bool ok;
			if (vif1.irqOffset.enabled)
			{
				const uint32_t from = std::min<uint32_t>(vif1.irqOffset.value, 3);
				ok = vif1Transfer(q + from, 4 - from, true);
			}
			else
			{
				vif1.irqOffset = {true, 2};
				ok = vif1Transfer(q + 2, 2, true);
			}
			if (!ok && vif1.irqOffset.enabled)
			{
				// TADR and QWC have not been touched by this tag yet, so the next step reads it
				// again and resumes at the held offset.
				vif1.inProgress &= ~VifFlags::IN_PROGRESS_BLOCK;
				return;
			}
			vif1Cycles += 2;
		}
		vif1.irqOffset = {false, 0};
		DmaChannel::LoadTagNoCheck(ch, &tag);
		ch.madr = tag.Addr();
		const uint32_t id = tag.Id();
		vif1.done |= DmaChannel::ProcessSourceTag(ch, id);
		// These tags have their data in the ring, so a MADR outside it is wrapped. The reference
		// tags keep their address, which may be anywhere in memory.
		const bool data_in_ring = id == DmaTagId::CNT || id == DmaTagId::NEXT || id == DmaTagId::CALL ||
								  id == DmaTagId::RET || id == DmaTagId::END;
		if (data_in_ring && (ch.madr < ring.base || ch.madr > ring.base + ring.mask))
			ch.madr = ring.Wrap(ch.madr);
		if (ch.Tie() && tag.Irq())
			vif1.done = true;
		// A tag in the ring's last quadword leaves TADR at the end address, which wraps to the
		// base.
		ch.tadr = ring.Wrap(ch.tadr);
		if (ch.qwc > 0)
			vif1.inProgress |= VifFlags::IN_PROGRESS_BLOCK;
	}

	// Feeds what the ring holds of the block. Data outside the ring, as reference tags name it,
	// goes through TransferBlock instead.
	void MfifoTransferBlock()
	{
		DmaChannel& ch = Ch(1);
		const VifRing ring;
		if (ch.madr < ring.base || ch.madr >= ring.End())
		{
			TransferBlock(1);
			return;
		}
		if (!ring.host)
		{
			RingUnmapped(ch.madr);
			return;
		}
		const uint32_t avail = ring.Available(ch.madr);
		if (avail < 16)
		{
			vif1.inProgress |= VifFlags::IN_PROGRESS_MFIFO_EMPTY;
			vif1Cycles += 4;
			return;
		}
		const uint32_t n = std::min(ch.qwc, avail / 16);
		const uint32_t offset = vif1.irqOffset.enabled ? std::min<uint32_t>(vif1.irqOffset.value, 3) : 0;
		const uint32_t to_end_words = (ring.End() - ch.madr) / 4;
		// With 32 bytes left to the ring's end and n = 5, the first call takes 8 words and the
		// second the other 12 from the base. If the first stalls, the second is skipped and the
		// rest waits for a later step.
		if (n * 4 > to_end_words)
		{
			// Up to the ring's end, then on from its start.
			const bool ok = vif1Transfer(ring.At(ch.madr) + offset, to_end_words - offset, false);
			if (ok)
			{
				if (vif1.irqOffset.value != 0)
					Console::WriteLn("VIF1 MFIFO Offest != 0! vifoffset=%x", vif1.irqOffset.value);
				ch.tadr = ring.Wrap(ch.tadr);
				// Wrapped between the two calls, so that the second advances MADR from the ring's
				// start and not from past its end.
				ch.madr = ring.Wrap(ch.madr);
				vif1Transfer(ring.At(ring.base), n * 4 - to_end_words, false);
			}
		}
		else
		{
			vif1Transfer(ring.At(ch.madr) + offset, n * 4 - offset, false);
		}
		ch.madr = ring.Wrap(ch.madr);
		ch.tadr = ch.madr;
	}
} // namespace

// The ring version of vif1DmaInterrupt, on its own event slot. The two hand over to each other by
// D_CTRL's MFD setting; as they test it in opposite ways, a handover does not bounce back.
void vif1MfifoInterrupt()
{
	DmaChannel& ch = Ch(1);
	uint32_t& stat = vifStat(1);
	vif1Cycles = 0;
	if (DmacReg::Mfd() != DmacReg::MFD_VIF1)
	{
		vif1DmaInterrupt();
		return;
	}
	ReleaseGif();
	const uint32_t cmd = vif1.cmd & 0x7F;
	const uint32_t apath = gifUnit.GetActivePath();
	const bool hl_blocked = cmd == CMD_DIRECTHL && (apath == 1 || apath == 3 || gifUnit.IsPaused() || gifUnit.IsSignalQueued());
	if (hl_blocked || (cmd == CMD_DIRECT && !CanDoPath2()))
	{
		cpuScheduleInterrupt(DMAC_MFIFO_VIF, 128);
		cpuSetDmaStall(DMAC_MFIFO_VIF, true);
		return;
	}
	if (vif1.waitForVU)
	{
		cpuScheduleInterrupt(VIF_VU1_FINISH, std::max(16, Vu1ThreadCyclesLeft()));
		cpuSetDmaStall(DMAC_MFIFO_VIF, true);
		return;
	}

	bool skip_to_schedule = false;
	if (vif1.irq && vif1.stalled.enabled && vif1.stalled.reason == VifFlags::STALL_STOP)
	{
		stat |= VifReg::STAT_INT;
		if (((vifReg(1, VifReg::CODE) >> 24) & 0x7F) != CMD_MARK)
			stat |= VifReg::STAT_VIS;
		hwRaiseIntc(INTC_VIF1);
		vif1.irq--;
		if ((stat & STOPPED) && (ch.qwc != 0 || !vif1.done))
		{
			stat = (stat & ~VifReg::STAT_VPS) | 2;
			cpuSetDmaStall(DMAC_MFIFO_VIF, true);
			return;
		}
	}
	UpdateVps(1);

	// An empty ring raises its interrupt and skips this step's work, yet the step is still
	// rescheduled below.
	if (vif1.inProgress & VifFlags::IN_PROGRESS_MFIFO_EMPTY)
	{
		hwRaiseMfifoEmpty();
		skip_to_schedule = true;
	}
	if (!skip_to_schedule)
	{
		vif1.stalled.enabled = 0;
		// Tests QWC and not the block flag, so the channel ends without a separate step to clear
		// that flag.
		if (vif1.done && ch.qwc == 0)
		{
			vif1.irqOffset.enabled = false;
			// The last transfer also emptied the ring, so that is reported along with the end.
			if (psHu32(0x1000D010) == ch.tadr)
				hwRaiseMfifoEmpty();
			vif1Cycles = 0;
			SetFqc(1, 0);
			ch.chcr &= ~DmaChannel::CHCR_STR;
			hwRaiseDmac(DMAC_STAT_VIF1);
			cpuSetDmaStall(DMAC_MFIFO_VIF, false);
			return;
		}
		if (!(vif1.inProgress & VifFlags::IN_PROGRESS_BLOCK))
		{
			MfifoReadTag();
			SetFqc(1, ch.qwc);
		}
		else if (ch.qwc > 0)
		{
			MfifoTransferBlock();
		}
		else
		{
			vif1.inProgress &= ~VifFlags::IN_PROGRESS_BLOCK;
		}
	}

	if (!((stat & VifReg::STAT_VGW) && gifUnit.gifPath[2].state != GIF_PATH_IDLE))
	{
		// A step that cost nothing still waits 4 cycles rather than being scheduled with no delay.
		const int32_t cycles = vif1Cycles ? vif1Cycles : 4;
		cpuScheduleInterrupt(DMAC_MFIFO_VIF, vif1.waitForVU ? std::max(cycles, Vu1ThreadCyclesLeft()) : cycles);
	}
	SetFqc(1, ch.qwc);
}

void vif0VuFinish()
{
	VuFinish(0);
}

void vif1VuFinish()
{
	VuFinish(1);
}
