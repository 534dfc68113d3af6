// The EE's DMA controller.

#include "core/EE/dma/Dmac.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EE/dma/GifDmaChannel.h"
#include "core/EE/dma/IpuDmaChannel.h"
#include "core/EE/dma/SifDma.h"
#include "core/EE/dma/SprDma.h"
#include "core/EE/dma/VifDma.h"
#include "core/EE/HwRegisters.h"
#include "core/VU/VUprogram.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/R3000A.h"
#include "core/EE/memory/vtlb.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/IPU/Ipu.h"
#include "core/R5900.h"
#include "core/VifRegisters.h"
#include "core/EE/R5900Events.h"
#include "core/SysMemory.h"
#include "core/VIF/VifState.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <cstring>

// Connects guest writes of the EE's DMA registers to the services that move the data. A CHCR write
// ends in WriteChcr, which starts the channel through dmacStartOps or, while the controller is
// disabled or suspended, marks it in pendingStarts until a D_CTRL or D_ENABLEW write calls
// dmacStartPending. Running services come back here to turn guest addresses into host pointers,
// load tags and step source chains, and to write the MFIFO ring and wake its drain. An address
// without memory goes through one shared log that folds repeats. dmacInstallServices must run
// before a channel can start, since the table is empty until then.
DmacState dmacState;
void (*dmacStartOps[10])() = {};

namespace
{
	constexpr const char* CHANNEL_NAMES[10] = {"Vif 0", "Vif 1", "GIF", "Ipu 0", "Ipu 1", "Sif 0", "Sif 1", "Sif 2", "SPR 0", "SPR 1"};
	constexpr uint32_t GIF_STAT = 0x10003020;
	constexpr uint32_t FQC_MASK = 0x1Fu << 24;

	EEMemoryBlock& Mem()
	{
		return *SysMemory::GetEEMemoryBlock();
	}

	bool DmacCanStart()
	{
		return DmacReg::Dmae() && !DmacReg::Suspended();
	}

	// Channel number of a channel base, or -1.
	// The channel whose register block (256 bytes from its base) holds `mem`, or -1.
	int ChannelOfAddress(uint32_t mem)
	{
		for (int i = 0; i < 10; i++)
			if (mem >= DmaBase::ALL[i] && mem - DmaBase::ALL[i] < 0x100)
				return i;
		return -1;
	}

	// The last address that had no memory and how often it failed again since it was logged.
	struct AddressErrorLog
	{
		bool any = false;
		uint32_t addr = 0;
		uint64_t repeats = 0;
		uint64_t nextReport = 1024;
	} s_address_errors;

	void ReportAddressErrorRepeats()
	{
		AddressErrorLog& log = s_address_errors;
		if (log.repeats > 0)
			Console::Error("*KORVU*: DMA error: %8.8x repeated %llu times", log.addr, static_cast<unsigned long long>(log.repeats));
	}

	// The address is matched in a fixed order, and dmaQwcWithinMemory repeats that order, so a
	// change to one must be made in both. Null comes back only after the failure has been logged.
	uint8_t* TranslateGeneral(uint32_t addr, bool write, bool tag_read)
	{
		const uint32_t a = addr & 0x1FFFFFF0;
		// Bit 31 selects the scratchpad and must be tested before RAM, because the masked address
		// has lost that bit: 0x80000010 becomes 0x10 and would otherwise land in main memory.
		if (addr & 0x80000000u)
			return &Mem().Scratch[addr & 0x3FF0];
		if (a < SysMemory::GetEERAMSize())
			return &Mem().Main[a];
		if (a <= 0x0FFFFFFF)
		{
			// Between the end of RAM and 0x0FFFFFFF reads and writes use separate filler buffers,
			// so data written there is not what a later read returns. A tag fetch uses the read
			// filler whatever the write flag says.
			uint8_t* filler = (write && !tag_read) ? Mem().ZeroWrite : Mem().ZeroRead;
			return &filler[a & (ConsoleMemorySize::ZeroReadFiller - 1)];
		}
		if (a <= 0x10003FFF)
			return &Mem().Scratch[addr & 0x3FF0];
		dmaLogAddressError(a);
		return nullptr;
	}

	// Latches the channel's own status bit together with the bus error bit and clears STR, so the
	// caller only has to give up on the null pointer.
	void BusError(DmaChannel& ch, uint32_t stat_bit)
	{
		Console::Error("%s BUSERR", "dmaGetAddr");
		psHu32(HwReg::D_STAT) |= (1u << (stat_bit & 31)) | (1u << DMAC_STAT_BEIS);
		ch.chcr &= ~DmaChannel::CHCR_STR;
	}

	// The channel's stop on a CHCR write with STR clear: cancels its events.
	void CancelChannel(int n)
	{
		// VIF1 and GIF have a second event slot for MFIFO draining, which has to go as well, or it
		// could still fire for a stopped channel.
		if (n == 1)
			cpuCancelInterrupt(DMAC_MFIFO_VIF);
		else if (n == 2)
			cpuCancelInterrupt(DMAC_MFIFO_GIF);
		cpuCancelInterrupt(static_cast<uint32_t>(n));
		// A deferred start is dropped too. Left behind, the bit would start the channel a second
		// time if it were restarted normally and the controller were later enabled again.
		dmacState.pendingStarts &= static_cast<uint16_t>(~(1u << n));
	}

	void StartChannel(int n)
	{
		if (dmacStartOps[n])
			dmacStartOps[n]();
	}

	void WriteChcr(int n, uint32_t value)
	{
		DmaChannel& ch = dmaChannel(DmaBase::ALL[n]);
		// While a channel runs, a write can only stop it: with STR set it is ignored whole, and
		// with STR clear just that bit is taken, so the mode, tag and stack bits in CHCR keep
		// their values.
		if (ch.Str())
		{
			if (value & DmaChannel::CHCR_STR)
				return;
			ch.chcr &= ~DmaChannel::CHCR_STR;
			CancelChannel(n);
			return;
		}
		ch.chcr = value;
		if (((value >> 2) & 3) == 3)
		{
			if (!dmacState.mod3Warned)
			{
				dmacState.mod3Warned = true;
				Console::VerboseWarning("%s CHCR.MOD set to 3, assuming 1 (chain)", CHANNEL_NAMES[n]);
			}
			// Only the two mode bits change: a written 0x10C is kept as 0x104, and the services
			// then see an ordinary chain.
			ch.chcr = (ch.chcr & ~0xCu) | (DmaChannel::MOD_CHAIN << 2);
		}
		if (!ch.Str())
			return;
		// A normal transfer started with QWC 0 means the full 65536 quadwords. The field is
		// widened past its 16 bits here, after the register write path has masked guest values to
		// 0xFFFF.
		if (ch.Mod() == DmaChannel::MOD_NORMAL && ch.qwc == 0)
			ch.qwc = 0x10000;
		if (DmacCanStart())
			StartChannel(n);
		else
			dmacState.pendingStarts |= static_cast<uint16_t>(1u << n);
	}

	// The "DMABusy" fix runs a channel's steps for at most the cycles one event scan may spend (each
	// step counting the cycles it scheduled its next one after, at least one). A chain that has not
	// ended by then (one that never ends) is left running.
	class BusyDrainBudget
	{
	public:
		explicit BusyDrainBudget(int n)
			: m_channel(n)
		{
		}

		// Counts the step just run (its event still pending); false once the budget is spent, after
		// logging that the channel is left running.
		bool Spend()
		{
			// The cost of a step is the delay it asked for its next event. A step that scheduled
			// nothing still counts as one cycle, so the loop ends even if the service never
			// schedules again.
			const bool scheduled = cpuRegs.pendingEvents & (1u << m_channel);
			m_cycles += scheduled ? cpuGetEventCyclesLeft(static_cast<uint32_t>(m_channel)) : 1;
			m_steps++;
			if (m_cycles < EE_SCAN_CYCLE_BUDGET)
				return true;
			Console::Warning("DMA: %s still running after %u steps of the DMA busy fix; left running",
				CHANNEL_NAMES[m_channel], m_steps);
			return false;
		}

	private:
		int m_channel;
		int64_t m_cycles = 0;
		uint32_t m_steps = 0;
	};

	// The "DMABusy" fix: a write to a running channel's registers first runs the channel to its end
	// (within BUSY_DRAIN_STEPS). False when the write is to be ignored.
	bool FinishBusyChannel(uint32_t mem)
	{
		if (mem < 0x10008000 || mem > 0x1000E000 || (mem & 0xF0) == 0)
			return true;
		const DmaChannel& block = dmaChannel(mem & ~0xFFu);
		if (!block.Str() || !DmacCanStart())
			return true;
		// Runs the service directly in place of waiting for its event. Spend must come before the
		// pending bit is cleared, since it reads that bit and the event's remaining cycles.
		auto drain = [&](int n, void (*service)()) {
			BusyDrainBudget budget(n);
			while (dmaChannel(DmaBase::ALL[n]).Str() && service)
			{
				service();
				const bool go_on = budget.Spend();
				cpuRegs.pendingEvents &= ~(1u << n);
				if (!go_on)
					return;
			}
		};
		switch ((mem >> 8) & 0xFF)
		{
			case 0xA0:
				drain(2, gifDmaInterrupt);
				return true;
			case 0xD0:
				drain(8, spr0DmaInterrupt);
				return true;
			case 0xD4:
				drain(9, spr1DmaInterrupt);
				return true;
			case 0xB0:
			case 0xB4:
				// The IPU channels are not drained: a QWC write goes through and a write to
				// another of their registers is dropped. The SIF channels fall to the default and
				// lose the write altogether.
				return (mem & 0xFF) == 0x20;
			case 0x80:
				drain(0, vif0DmaInterrupt);
				return true;
			case 0x90:
			{
				BusyDrainBudget budget(1);
				while (dmaChannel(DmaBase::VIF1).Str())
				{
					// VIF1 may be waiting on VU1 and not on its DMA. In that case VU1 is finished
					// and VIF1's own finish handler run, as another DMA step would not end the
					// wait.
					if (psHu32(VifReg::VIF1_STAT) & 4)
					{
						vu1Finish(false);
						vif1VuFinish();
					}
					else
					{
						vif1DmaInterrupt();
					}
					const bool go_on = budget.Spend();
					cpuRegs.pendingEvents &= ~(1u << DMAC_VIF1);
					if (!go_on)
						break;
				}
				return true;
			}
			default:
				return false;
		}
	}
} // namespace

void hwRaiseMfifoEmpty()
{
	uint32_t& stat = psHu32(HwReg::D_STAT);
	stat |= 1u << DMAC_STAT_MEIS;
	// The mask for a status bit lies 16 bits above it, so the interrupt is tested only when the
	// MFIFO-empty mask is set. The status bit itself is latched either way.
	if (stat & (1u << (DMAC_STAT_MEIS + 16)))
		cpuTestDmacInterrupt();
	if (DmacReg::Mfd() == DmacReg::MFD_GIF)
		psHu32(GIF_STAT) &= ~FQC_MASK;
	else if (DmacReg::Mfd() == DmacReg::MFD_VIF1)
		psHu32(VifReg::VIF1_STAT) &= ~FQC_MASK;
}

bool dmaLogAddressError(uint32_t addr)
{
	AddressErrorLog& log = s_address_errors;
	if (log.any && log.addr == addr)
	{
		log.repeats++;
		// The threshold doubles after each report, so a program stuck on one address logs its
		// count at 1024, 2048, 4096 and so on.
		if (log.repeats == log.nextReport)
		{
			ReportAddressErrorRepeats();
			log.nextReport *= 2;
		}
		return false;
	}
	// The old address's count has to be written out before the log is replaced, or it would be
	// lost. Nothing is printed when it had no repeats.
	ReportAddressErrorRepeats();
	Console::Error("*KORVU*: DMA error: %8.8x", addr);
	log = AddressErrorLog{true, addr, 0, 1024};
	return true;
}

bool dmaAddressErrorRepeating(uint32_t addr)
{
	const AddressErrorLog& log = s_address_errors;
	return log.any && log.addr == (addr & 0x1FFFFFF0) && log.repeats > 0;
}

uint8_t* dmaGetHostAddress(uint32_t addr, bool write)
{
	return TranslateGeneral(addr, write, false);
}

uint32_t dmaQwcWithinMemory(uint32_t addr, uint32_t qwc)
{
	// The same memories, in the same order, as TranslateGeneral.
	const uint32_t a = addr & 0x1FFFFFF0;
	uint32_t bytes;
	if (addr & 0x80000000u)
		bytes = ConsoleMemorySize::Scratch - (addr & 0x3FF0);
	else if (a < SysMemory::GetEERAMSize())
		bytes = SysMemory::GetEERAMSize() - a;
	else if (a <= 0x0FFFFFFF)
		bytes = ConsoleMemorySize::ZeroReadFiller - (a & (ConsoleMemorySize::ZeroReadFiller - 1));
	else if (a <= 0x10003FFF)
		bytes = ConsoleMemorySize::Scratch - (addr & 0x3FF0);
	else
		bytes = 0;
	// Rounds down to whole quadwords. For example 8 quadwords from 0x80003FE0 have 0x20 bytes left
	// in the 16 KB scratchpad, so 2 is returned and the caller translates again for the other 6.
	return std::min(qwc, bytes / 16);
}

uint8_t* dmaGetAddr(DmaChannel& ch, uint32_t addr, uint32_t stat_bit, bool write)
{
	uint8_t* p = TranslateGeneral(addr, write, false);
	if (!p)
		BusError(ch, stat_bit);
	return p;
}

uint8_t* sprDmaGetAddr(uint32_t addr, bool write)
{
	const uint32_t a = addr & 0x1FFFFFF0;
	// Here the scratchpad is picked by a leading 7 in the address and not by bit 31, and
	// 0x10000000 is no scratchpad mirror as it is in TranslateGeneral.
	if ((addr & 0x70000000u) == 0x70000000u)
		return &Mem().Scratch[addr & 0x3FF0];
	if (a < SysMemory::GetEERAMSize())
		return &Mem().Main[a];
	if (a <= 0x0FFFFFFF)
	{
		uint8_t* filler = write ? Mem().ZeroWrite : Mem().ZeroRead;
		return &filler[a & (ConsoleMemorySize::ZeroReadFiller - 1)];
	}
	if ((addr & 0x1FFF0000u) != 0x11000000u)
	{
		dmaLogAddressError(a);
		return nullptr;
	}
	// VU memory. VU1's belongs to the VU1 thread while it is in use: the copy that follows runs on
	// this thread, so that one must have carried out everything queued first.
	if (a >= 0x11008000 && vuIsVU1ThreadInUse())
	{
		Console::VerboseWarning("MTVU: SPR Accessing VU1 Memory");
		mtvuThread.WaitUntilIdle();
	}
	// The tests run from the top of the VU window down: VU1 data from 0x1100C000, VU0 data at
	// 0x11004000, VU0 micro below that, and VU1 micro as the remainder. VU0's 4 KB memories
	// repeat, so 0x11001010 is offset 0x10 of its micro memory.
	if (a >= 0x1100C000)
		return VU1.dataMem ? VU1.dataMem + (addr & 0x3FF0) : nullptr;
	if ((addr & 0x1100C000u) == 0x11004000u)
		return VU0.dataMem ? VU0.dataMem + (addr & 0xFF0) : nullptr;
	if (a <= 0x11003FFF)
		return VU0.microMem ? VU0.microMem + (addr & 0xFF0) : nullptr;
	return VU1.microMem ? VU1.microMem + (addr & 0x3FF0) : nullptr;
}

uint32_t sprDmaContiguousBytes(uint32_t addr)
{
	const uint32_t a = addr & 0x1FFFFFF0;
	if ((addr & 0x70000000u) == 0x70000000u)
		return ConsoleMemorySize::Scratch - (addr & 0x3FF0);
	if (a < SysMemory::GetEERAMSize())
		return SysMemory::GetEERAMSize() - a;
	if (a <= 0x0FFFFFFF)
		return ConsoleMemorySize::ZeroReadFiller - (a & (ConsoleMemorySize::ZeroReadFiller - 1));
	if ((addr & 0x1FFF0000u) != 0x11000000u)
		return 0;
	// VU1's micro and data memories, 16 KB each; VU0's, 4 KB each and mirrored through 16 KB.
	if (a >= 0x11008000)
		return VUMemorySize::VU1Data - (addr & 0x3FF0);
	return VUMemorySize::VU0Data - (addr & 0xFF0);
}

bool DmaChannel::LoadTag(DmaChannel& ch, const char* name, const DmaTag* tag)
{
	// Unlike BusError this leaves STR set and raises no channel bit, so on false the caller has to
	// deal with the channel itself.
	if (!tag)
	{
		Console::Error("%s BUSERR", name);
		psHu32(HwReg::D_STAT) |= 1u << DMAC_STAT_BEIS;
		return false;
	}
	LoadTagNoCheck(ch, tag);
	return true;
}

void DmaChannel::LoadTagNoCheck(DmaChannel& ch, const DmaTag* tag)
{
	// Only the upper half of CHCR is replaced, so STR, the mode and the stack depth survive. A tag
	// word of 0x30000008 on a CHCR of 0x105 gives 0x30000105 and QWC 8. MADR is not touched: the
	// caller sets it from the tag's address word.
	ch.chcr = (ch.chcr & 0xFFFF) | (tag->w[0] & 0xFFFF0000u);
	ch.qwc = tag->w[0] & 0xFFFF;
}

DmaTag* DmaChannel::GetAddr(DmaChannel& ch, uint32_t addr, uint32_t stat_bit)
{
	uint8_t* p = TranslateGeneral(addr, false, true);
	if (!p)
	{
		BusError(ch, stat_bit);
		return nullptr;
	}
	DmaTag* tag = reinterpret_cast<DmaTag*>(p);
	LoadTagNoCheck(ch, tag);
	return tag;
}

// Expects TADR still at the tag, QWC loaded from it and MADR already holding the tag's address
// field. It leaves MADR at the data to move and TADR at the next tag. A true result means that the
// chain stops after this tag's data, not before it.
bool DmaChannel::ProcessSourceTag(DmaChannel& ch, uint32_t id)
{
	switch (id)
	{
		case DmaTagId::REFE:
			ch.tadr += 16;
			return true;
		case DmaTagId::CNT:
			ch.tadr += 16;
			ch.madr = ch.tadr;
			return false;
		case DmaTagId::NEXT:
		{
			// The tag's address names the next tag here, while the data follows the tag itself, so
			// the two registers trade roles and the old MADR must be saved first.
			const uint32_t next = ch.madr;
			ch.madr = ch.tadr + 16;
			ch.tadr = next;
			return false;
		}
		case DmaTagId::REF:
		case DmaTagId::REFS:
			ch.tadr += 16;
			return false;
		case DmaTagId::CALL:
		{
			const uint32_t target = ch.madr;
			ch.madr = ch.tadr + 16;
			// The return address is the tag after this one's data. With TADR 0x1000, QWC 4 and
			// target 0x2000, the data is at 0x1010, the return address is 0x1050 and TADR becomes
			// 0x2000.
			const uint32_t ret = ch.madr + ch.qwc * 16;
			switch (ch.Asp())
			{
				case 0:
					ch.asr0 = ret;
					break;
				case 1:
					ch.asr1 = ret;
					break;
				// Only two return addresses fit. A third nested call ends the chain with MADR
				// already at its data and TADR still at the call tag.
				default:
					Console::Warning("Call Stack Overflow (report if it fixes/breaks anything)");
					return true;
			}
			ch.SetAsp(ch.Asp() + 1);
			ch.tadr = target;
			return false;
		}
		case DmaTagId::RET:
			ch.madr = ch.tadr + 16;
			switch (ch.Asp())
			{
				case 1:
					ch.tadr = ch.asr0;
					ch.asr0 = 0;
					ch.SetAsp(0);
					return false;
				case 2:
					ch.tadr = ch.asr1;
					ch.asr1 = 0;
					ch.SetAsp(1);
					return false;
				// With no return address on the stack a ret acts like an end tag: its data still
				// follows the tag, and the chain stops.
				default:
					return true;
			}
		default: // end
			ch.madr = ch.tadr + 16;
			return true;
	}
}

bool DmaChannel::ProcessSourceTagNoStack(DmaChannel& ch, uint32_t id)
{
	if (id == DmaTagId::CALL || id == DmaTagId::RET)
		return true;
	return ProcessSourceTag(ch, id);
}

void DmaChannel::SyncCntTagAddress(DmaChannel& ch)
{
	// Matches a channel with STR set, in chain mode, whose current tag is cnt; in other states
	// TADR is left alone.
	if ((ch.chcr & 0x7000010C) == 0x10000104)
		ch.tadr = ch.madr;
}

uint8_t* mfifoRingHostBase()
{
	const uint32_t base = psHu32(DmacReg::D_RBOR) & 0x1FFFFFFF;
	// D_RBSR holds the ring size less 16 bytes, since it doubles as an address mask: 0x3FF0
	// describes a ring of 0x4000 bytes.
	const uint64_t bytes = static_cast<uint64_t>(psHu32(DmacReg::D_RBSR) & 0x7FFFFFFF) + 16;
	uint8_t* p = static_cast<uint8_t*>(vtlb_GetPhysPtr(base));
	if (!p)
		return nullptr;
	// The ring must lie inside one memory region: a guest-set size must never reach past it.
	auto inside = [&](const uint8_t* region, uint64_t size) {
		return p >= region && static_cast<uint64_t>(p - region) + bytes <= size;
	};
	if (inside(Mem().Main, SysMemory::GetEERAMSize()) || inside(Mem().Scratch, ConsoleMemorySize::Scratch))
		return p;
	return nullptr;
}

bool mfifoRingWrite(uint32_t addr, const uint8_t* source, uint32_t qwc)
{
	const uint32_t rbsr = psHu32(DmacReg::D_RBSR);
	const uint32_t ring_qwc = ((rbsr >> 4) & 0x7FFFFFF) + 1;
	if (qwc > ring_qwc)
		Console::VerboseWarning("MFIFO Write bigger than MFIFO! QWC=%x FifoSize=%x", qwc, ring_qwc);
	uint8_t* base = mfifoRingHostBase();
	if (!base)
		return false;
	const uint32_t pos = (addr & rbsr & 0x7FFFFFF0) >> 4;
	if (pos + qwc <= ring_qwc - 1)
	{
		std::memcpy(base + pos * 16, source, qwc * 16);
	}
	else
	{
		// To the ring's end, then the rest from its start.
		const uint32_t first = ring_qwc - pos;
		const uint32_t second = (pos + qwc) % ring_qwc;
		std::memcpy(base + pos * 16, source, first * 16);
		std::memcpy(base, source + first * 16, second * 16);
	}
	return true;
}

void mfifoResumeDrain()
{
	switch (DmacReg::Mfd())
	{
		case DmacReg::MFD_GIF:
			if (gif.gifState == GifDmaState::MFIFO_EMPTY)
			{
				cpuScheduleInterrupt(DMAC_MFIFO_GIF, cpuRegs.eventDelay[DMAC_FROM_SPR]);
				gif.gifState = 0;
			}
			break;
		case DmacReg::MFD_VIF1:
			if (vif1.inProgress & VifFlags::IN_PROGRESS_MFIFO_EMPTY)
			{
				vif1.inProgress &= ~VifFlags::IN_PROGRESS_MFIFO_EMPTY;
				// The drain is scheduled only for a running channel whose MFIFO event is not
				// already queued, so repeated fills do not push a waiting event back.
				if (dmaChannel(DmaBase::VIF1).Str() && !(cpuRegs.pendingEvents & (1u << DMAC_MFIFO_VIF)) &&
					!(psHu32(VifReg::VIF1_STAT) & (1u << 11)))
					cpuScheduleInterrupt(DMAC_MFIFO_VIF, cpuRegs.eventDelay[DMAC_FROM_SPR]);
			}
			break;
		default:
			break;
	}
}

void dmacStartPending()
{
	for (int n = 0; n < 10; n++)
	{
		if (!(dmacState.pendingStarts & (1u << n)))
			continue;
		if (dmaChannel(DmaBase::ALL[n]).Str() && DmacCanStart())
		{
			// The bit is cleared before the start, so that a start deferred again from within the
			// service is not wiped out afterwards. A marked channel that is not running keeps its
			// mark.
			dmacState.pendingStarts &= static_cast<uint16_t>(~(1u << n));
			StartChannel(n);
		}
	}
}

bool dmacRegisterWrite32(uint32_t mem, uint32_t value)
{
	mem &= ~3u;
	if (EmuConfig.Gamefixes.DMABusyHack && !FinishBusyChannel(mem))
		return false;

	const int ch = ChannelOfAddress(mem);
	if (ch >= 0)
	{
		const uint32_t offset = mem - DmaBase::ALL[ch];
		if (offset == 0x00)
		{
			WriteChcr(ch, value);
			return false;
		}
		if (offset == 0x20)
		{
			psHu32(mem) = value & 0xFFFF;
			return false;
		}
		// The two scratchpad channels have narrower registers: MADR loses bit 31, and SADR keeps
		// just a quadword-aligned offset into the 16 KB scratchpad.
		if (ch >= 8 && offset == 0x10)
		{
			psHu32(mem) = value & 0x7FFFFFFF;
			return false;
		}
		if (ch >= 8 && offset == 0x80)
		{
			psHu32(mem) = value & 0x3FF0;
			return false;
		}
		return true;
	}

	switch (mem)
	{
		case HwReg::D_CTRL:
		{
			const bool was_enabled = DmacReg::Dmae();
			// The register must be stored before the pending starts run, because DmacCanStart
			// reads it back.
			psHu32(HwReg::D_CTRL) = value;
			if (!was_enabled && (value & 1) && dmacState.pendingStarts)
				dmacStartPending();
			return false;
		}
		case HwReg::D_STAT:
		case DmacReg::D_STAT_ALIAS:
		{
			uint32_t& stat = psHu32(HwReg::D_STAT);
			// The halves behave differently: a 1 in the low half clears that status bit, a 1 in
			// the high half flips that mask bit. Writing 0x00040004 over 0x00040004 gives 0. The
			// interrupt is tested afterwards, as an unmasked bit may now be pending.
			stat = (stat & ~(value & 0xFFFF)) ^ (value & 0xFFFF0000u);
			cpuTestDmacInterrupt();
			return false;
		}
		case HwReg::D_ENABLEW:
		{
			const bool was_suspended = (psHu32(HwReg::D_ENABLEW) & 0x10000) != 0;
			psHu32(HwReg::D_ENABLEW) = value;
			// The value is copied to the readable register because Suspended looks there and not
			// at the one written.
			psHu32(HwReg::D_ENABLER) = value;
			if (was_suspended && !(value & 0x10000) && dmacState.pendingStarts)
				dmacStartPending();
			return false;
		}
		default:
			return true;
	}
}

uint32_t gifPageRead32(uint32_t mem)
{
	mem &= ~3u;
	if (mem != GIF_STAT || !EmuConfig.Gamefixes.OPHFlagHack)
		return psHu32(mem);
	// The counter runs 2 to 7 and wraps to 2, and even values report 0, so successive reads after
	// a reset show 0, 3, 0, 5, 0, 7 in bits 9 to 11. A program polling for either a busy or an
	// idle path thus sees both.
	dmacState.ophCounter = (dmacState.ophCounter + 1 == 8) ? 2 : dmacState.ophCounter + 1;
	const uint32_t c = dmacState.ophCounter;
	const uint32_t field = (c & 1) ? c : 0;
	return (psHu32(GIF_STAT) & ~(7u << 9)) | (field << 9);
}

void dmacReset()
{
	// The outstanding repeat count is reported before the log is emptied.
	ReportAddressErrorRepeats();
	s_address_errors = AddressErrorLog{};
	dmacState.pendingStarts = 0;
	dmacState.ophCounter = 1;
	sprDmaReset();
	SifReset();
}

// Start functions are indexed by channel number, event handlers by event slot. VIF1 and GIF get
// two slots each, one for plain transfers and one for the MFIFO. SIF2 has a start function but no
// EE slot here; its transfer runs from the IOP event.
void dmacInstallServices()
{
	dmacStartOps[0] = vif0DmaStart;
	dmacStartOps[1] = vif1DmaStart;
	dmacStartOps[2] = gifDmaStart;
	dmacStartOps[3] = ipu0DmaStart;
	dmacStartOps[4] = ipu1DmaStart;
	dmacStartOps[5] = Sif0EeStart;
	dmacStartOps[6] = Sif1EeStart;
	dmacStartOps[7] = Sif2EeStart;
	dmacStartOps[8] = spr0DmaStart;
	dmacStartOps[9] = spr1DmaStart;
	eeEventHooks.slot_handler[DMAC_VIF0] = vif0DmaInterrupt;
	eeEventHooks.slot_handler[DMAC_VIF1] = vif1DmaInterrupt;
	eeEventHooks.slot_handler[DMAC_MFIFO_VIF] = vif1MfifoInterrupt;
	eeEventHooks.slot_handler[VIF_VU0_FINISH] = vif0VuFinish;
	eeEventHooks.slot_handler[VIF_VU1_FINISH] = vif1VuFinish;
	eeEventHooks.slot_handler[DMAC_GIF] = gifDmaInterrupt;
	eeEventHooks.slot_handler[DMAC_MFIFO_GIF] = gifMfifoInterrupt;
	eeEventHooks.slot_handler[DMAC_FROM_IPU] = ipu0DmaEvent;
	eeEventHooks.slot_handler[DMAC_TO_IPU] = ipu1DmaEvent;
	eeEventHooks.slot_handler[IPU_PROCESS] = ipuProcessEvent;
	eeEventHooks.slot_handler[DMAC_SIF0] = Sif0EeFinish;
	eeEventHooks.slot_handler[DMAC_SIF1] = Sif1EeFinish;
	eeEventHooks.slot_handler[DMAC_FROM_SPR] = spr0DmaInterrupt;
	eeEventHooks.slot_handler[DMAC_TO_SPR] = spr1DmaInterrupt;
	gifDmaHooks.dma_interrupt = gifDmaInterrupt;
	hwUnitHooks.dmac_reset = dmacReset;
	iopEventHandlers[IopEvt_SIF0] = Sif0IopFinish;
	iopEventHandlers[IopEvt_SIF1] = Sif1IopFinish;
	iopEventHandlers[IopEvt_SIF2] = SifDma2Transfer;
	iopDevices.sif0_transfer = SifDma0Transfer;
	iopDevices.sif1_transfer = SifDma1Transfer;
}
