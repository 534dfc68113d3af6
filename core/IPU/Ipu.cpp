/*
 * Connects the IPU's registers, its two rings and its command dispatcher. A write to IPU_CMD
 * records the word in ipuCmd, then completes at once, runs the command, or schedules an event for
 * it. A command that stalls keeps BUSY set and is entered again through ipuProcessCommand, which
 * resumes from the positions in ipuCmd. Input passes through the input ring into ipuBitstream, and
 * output leaves through the output ring. IFC is held in ipuBitstream but OFC in IPU_CTRL, so ring
 * contents and counts must change together.
 */
#include "core/IPU/Ipu.h"

#include "core/IPU/IpuBits.h"
#include "core/IPU/IpuColour.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuTables.h"

#include "core/EEBus.h"
#include "core/SaveStateBase.h"

#include "common/Console.h"

#include <cstring>

alignas(16) IpuFifo ipuFifo;
alignas(16) IpuBitstream ipuBitstream;
IpuCommandState ipuCmd;
IpuFlowFlags ipuFlow;
alignas(16) IpuDecoder ipuDecoder;
uint16_t ipuVqClut[16];
uint16_t ipuThresholds[2];
int32_t ipuCodedBlockPattern;

namespace
{
	using namespace IpuReg;

	uint32_t Command(int32_t word) { return static_cast<uint32_t>(word) >> 28; }
	uint32_t CurrentCommand() { return Command(ipuCmd.current); }

	bool ChannelStarted(uint32_t chcr) { return (eeBus().Hu32(chcr) & CHCR_STR) != 0; }
	bool Ipu1Parked() { return ChannelStarted(IPU1_CHCR) && eeBus().GetEventDelay(DMAC_TO_IPU) == IPU1_PARKED; }

	void ScheduleIpuEvent(int32_t cycles)
	{
		// An event already pending keeps its time, so repeated wake-ups cannot push it back.
		if (!eeBus().IsEventPending(IPU_PROCESS))
			eeBus().ScheduleInterrupt(IPU_PROCESS, cycles);
	}

	uint32_t Ofc() { return (ipuRegs().ctrl & CTRL_OFC) >> CTRL_OFC_SHIFT; }
	// ofc is not masked here, so it must fit the four-bit field or it would spill into the bits
	// above.
	void SetOfc(uint32_t ofc) { ipuRegs().ctrl = (ipuRegs().ctrl & ~CTRL_OFC) | (ofc << CTRL_OFC_SHIFT); }

	void ResetCommandState()
	{
		ipuCmd = {};
		// All ones makes Command() give 15, which ipuProcessCommand treats as nothing to run.
		ipuCmd.current = -1;
	}

	// The bit-stream view of IPU_CMD: the 32 bits at BP, or the stored DATA when they are not there.
	void RefreshCommandData()
	{
		const uint32_t c = CurrentCommand();
		if (c == IpuCommand::VDEC || c == IpuCommand::FDEC)
			return;
		// Even a register read may pull quadwords from the input ring here, lowering IFC and
		// waking IPU1.
		if (!IpuBits::Ensure(32))
			return; // waitingForInput is set; DATA keeps its last value
		ipuRegs().cmdData = IpuBits::Peek32();
	}

	void SoftReset()
	{
		ipuFifo.clear();
		ipuBitstream = {};
		ipuCodedBlockPattern = 0;
		ipuThresholds[0] = ipuThresholds[1] = 0;
		if (ipuDecoder.intraDcPrecision == 0)
		{
			for (uint16_t& p : ipuDecoder.dcPredictor)
				p = 128;
		}
		IpuRegisters& r = ipuRegs();
		// The mask keeps the coded block pattern and the picture settings; it drops both ring
		// counts, ECD, SCD, BUSY and the RST bit that led here.
		r.ctrl &= 0x07F33F00;
		r.topData = 0;
		ResetCommandState();
		r.cmdData = 0;
		r.cmdBusy = 0;
		ipuResetMpegFlags();
		eeBus().RaiseIntc(INTC_IPU);
	}

	// Reads `count` 64-bit pieces (pos0 counts them) into dest in stream order.
	bool ReadPieces(uint8_t* dest, int32_t count)
	{
		while (ipuCmd.pos[0] < count)
		{
			// A piece is started only when all 64 bits are there, and pos0 moves only after it is
			// stored, so a resumed command never repeats or splits one.
			if (!IpuBits::Ensure(64))
				return false;
			uint8_t* p = dest + ipuCmd.pos[0] * 8;
			for (uint32_t half = 0; half < 2; half++)
			{
				const uint32_t v = IpuBits::Get(32);
				// The first stream byte is the top byte of v: 0x11223344 stores 0x11 at the lowest
				// address.
				for (uint32_t b = 0; b < 4; b++)
					p[half * 4 + b] = static_cast<uint8_t>(v >> (24 - b * 8));
			}
			ipuCmd.pos[0]++;
		}
		return true;
	}

	void CompleteParameterCommand()
	{
		ipuRegs().ctrl &= ~CTRL_BUSY;
		eeBus().RaiseIntc(INTC_IPU);
	}

	bool RunSetIq()
	{
		// Bit 27 of the command word picks the non-intra matrix; either one is 64 bytes, hence 8
		// pieces.
		const bool nonIntra = (static_cast<uint32_t>(ipuCmd.current) >> 27) & 1;
		if (!ReadPieces(nonIntra ? ipuDecoder.niqm : ipuDecoder.iqm, 8))
			return false;
		CompleteParameterCommand();
		return true;
	}

	bool RunSetVq()
	{
		uint8_t bytes[32];
		// pos0 counts the pieces already read; they went straight into the table.
		for (uint32_t k = 0; k < 16; k++)
		{
			bytes[k * 2] = static_cast<uint8_t>(ipuVqClut[k]);
			bytes[k * 2 + 1] = static_cast<uint8_t>(ipuVqClut[k] >> 8);
		}
		const bool done = ReadPieces(bytes, 4);
		// Stored back even when input ran out, because the next run reloads bytes from this table
		// and continues after the finished pieces. Entries are low byte first: stream bytes 0x34,
		// 0x12 give 0x1234.
		for (uint32_t k = 0; k < 16; k++)
			ipuVqClut[k] = static_cast<uint16_t>(bytes[k * 2] | (bytes[k * 2 + 1] << 8));
		if (!done)
			return false;
		CompleteParameterCommand();
		return true;
	}

	void StartCommand(uint32_t value)
	{
		IpuRegisters& r = ipuRegs();
		const uint32_t c = value >> 28;
		const uint32_t fb = value & 0x3F;
		r.ctrl &= ~(CTRL_ECD | CTRL_SCD);
		// Zeroing the positions makes the new command begin at its first step instead of where the
		// previous one stopped.
		ipuCmd = {};
		ipuCmd.current = static_cast<int32_t>(value);
		ipuResetMpegFlags();

		const auto copyControls = [&r]() {
			ipuDecoder.mpeg1 = (r.ctrl & CTRL_MP1) ? 1 : 0;
			ipuDecoder.qst = (r.ctrl & CTRL_QST) ? 1 : 0;
			ipuDecoder.ivf = (r.ctrl & CTRL_IVF) ? 1 : 0;
			ipuDecoder.alternateScan = (r.ctrl & CTRL_AS) ? 1 : 0;
			ipuDecoder.intraDcPrecision = static_cast<int32_t>((r.ctrl >> CTRL_IDP_SHIFT) & 3);
		};

		switch (c)
		{
			case IpuCommand::BCLR:
				IpuInFifo::clear();
				ipuBitstream = {};
				// With no quadword buffered yet, BP already points into the next one to arrive: at
				// BP 32, Ensure(32) loads one quadword and reading starts at its fifth byte.
				ipuBitstream.bp = value & 0x7F;
				r.cmdBusy &= ~CTRL_BUSY;
				eeBus().RaiseIntc(INTC_IPU);
				r.ctrl &= ~CTRL_BUSY;
				return;
			case IpuCommand::IDEC:
				IpuBits::Skip(fb);
				copyControls();
				r.ctrl = (r.ctrl & ~(7u << CTRL_PCT_SHIFT)) | (1u << CTRL_PCT_SHIFT);
				ipuDecoder.codingType = 1;
				ipuDecoder.quantizerScale = static_cast<int32_t>((value >> 16) & 0x1F);
				ipuDecoder.frameDct = ((value >> 24) & 1) ? 0 : 1;
				ipuDecoder.sgn = (value >> 25) & 1;
				ipuDecoder.dte = (value >> 26) & 1;
				ipuDecoder.ofm = (value >> 27) & 1;
				r.topBusy |= CTRL_BUSY;
				break;
			case IpuCommand::BDEC:
			{
				IpuBits::Skip(fb);
				ipuDecoder.codingType = 1;
				copyControls();
				const uint32_t qsc = (value >> 16) & 0x1F;
				// Needs qst, so copyControls has to run first. A code of 5 gives a scale of 10 on
				// the linear path, or entry 5 of the table otherwise.
				ipuDecoder.quantizerScale =
					static_cast<int32_t>(ipuDecoder.qst ? IpuTables::nonLinearQuantizerScale[qsc] : 2 * qsc);
				ipuDecoder.dcReset = (value >> 26) & 1;
				// Bit 25 selects interlaced DCT and bit 27 intra: command word 0x2A050000 has both
				// set and gives 32 + 1 = 33.
				ipuDecoder.macroblockModes = (((value >> 25) & 1) ? IpuMacroblockMode::DCT_TYPE_INTERLACED : 0) +
											 (((value >> 27) & 1) ? IpuMacroblockMode::INTRA : IpuMacroblockMode::PATTERN);
				// Both macroblock buffers start at zero, so samples this command does not write
				// hold nothing from an earlier one.
				std::memset(&ipuDecoder.mb8, 0, sizeof(ipuDecoder.mb8));
				std::memset(&ipuDecoder.mb16, 0, sizeof(ipuDecoder.mb16));
				r.topBusy |= CTRL_BUSY;
				break;
			}
			case IpuCommand::VDEC:
			case IpuCommand::FDEC:
				IpuBits::Skip(fb);
				r.cmdBusy |= CTRL_BUSY;
				r.topBusy |= CTRL_BUSY;
				break;
			case IpuCommand::SETIQ:
				IpuBits::Skip(fb);
				break;
			case IpuCommand::SETVQ:
			case IpuCommand::CSC:
			case IpuCommand::PACK:
				break;
			case IpuCommand::SETTH:
				ipuThresholds[0] = static_cast<uint16_t>(value & 0x1FF);
				ipuThresholds[1] = static_cast<uint16_t>((value >> 16) & 0x1FF);
				eeBus().RaiseIntc(INTC_IPU);
				r.ctrl &= ~CTRL_BUSY;
				return;
			default:
				// Commands 10 to 15 do nothing on the unit; they complete at once.
				Console::Warning("IPU: unknown command %u (IPU_CMD %08x) ignored", c, value);
				r.ctrl &= ~CTRL_BUSY;
				eeBus().RaiseIntc(INTC_IPU);
				return;
		}

		// BUSY must be set before the command runs: one that finishes inside ipuProcessCommand
		// clears it there, and setting it afterwards would leave the unit busy for good.
		r.ctrl |= CTRL_BUSY;
		if (c == IpuCommand::IDEC || c == IpuCommand::BDEC)
		{
			ipuFlow.waitingForOutput = 0;
			ipuFlow.waitingForInput = 0;
			// IDEC and BDEC start from the event; the remaining commands run within the register
			// write as far as their input and output allow.
			ScheduleIpuEvent(64);
		}
		else
		{
			ipuProcessCommand();
		}
	}

	void CopyIntoRing(IpuFifoRing& ring, const uint8_t* src, uint32_t n)
	{
		for (uint32_t q = 0; q < n; q++)
		{
			std::memcpy(&ring.data[ring.writepos], src + q * 16, 16);
			// Positions count words, so a quadword is 4 and the mask wraps 28 + 4 to 0.
			ring.writepos = (ring.writepos + 4) & 31;
		}
	}

	void CopyOutOfRing(IpuFifoRing& ring, uint8_t* dst, uint32_t n)
	{
		for (uint32_t q = 0; q < n; q++)
		{
			std::memcpy(dst + q * 16, &ring.data[ring.readpos], 16);
			ring.readpos = (ring.readpos + 4) & 31;
		}
	}

	bool RingPositionsFit(const IpuFifoRing& ring, uint32_t count)
	{
		const auto fits = [](int32_t p) { return p >= 0 && p < 32 && (p & 3) == 0; };
		// The distance between positions must match the count modulo the ring: read 28, write 4 is
		// 8 words, so count 2. Equal positions mean either 0 or 8 quadwords, and only the count
		// tells them apart.
		return fits(ring.readpos) && fits(ring.writepos) && count <= 8 &&
			   static_cast<uint32_t>((ring.writepos - ring.readpos) & 31) == ((count * 4) & 31);
	}

	// What a loaded section must satisfy before the decoder indexes its buffers with it.
	bool LoadedStateFits()
	{
		const IpuBitstream& bs = ipuBitstream;
		// These limits keep reads within the 32-byte buffer and the ring count within its eight
		// quadwords.
		if (bs.bp >= 128 || bs.fp > 2 || bs.ifc > 8)
			return false;
		if (!RingPositionsFit(ipuFifo.in, bs.ifc) || !RingPositionsFit(ipuFifo.out, Ofc()))
			return false;
		const IpuDecoder& d = ipuDecoder;
		// The span to send must end within the 168 quadwords from mb8 to the end of rgb16 (24 + 48
		// + 64 + 32).
		if (d.ipu0Position < 0 || d.ipu0Remaining < 0 ||
			d.ipu0Position + d.ipu0Remaining > IpuOutputPosition::END)
			return false;
		// The intra block decoder shifts by 3 minus this value, which must not go negative.
		if (d.intraDcPrecision < 0 || d.intraDcPrecision > 3)
			return false;
		const int32_t* pos = ipuCmd.pos;
		const uint32_t pendingKind = static_cast<uint32_t>(pos[5]) >> 16;
		// pos4 may be 64, not just 63, since the coefficient loop stores the index after the last
		// coefficient before it reads the next code.
		return ipuCmd.index >= 0 && ipuCmd.index <= 0x7FF && pos[0] >= 0 && pos[0] <= 128 && pos[1] >= 0 &&
			   pos[1] <= 64 && pos[2] >= 0 && pos[2] <= 6 && pos[3] >= 0 && pos[3] <= 1 && pos[4] >= 0 &&
			   pos[4] <= 64 && pendingKind <= 2;
	}
} // namespace

void IpuFifo::init()
{
	std::memset(this, 0, sizeof(*this));
}

void IpuFifo::clear()
{
	IpuInFifo::clear();
	std::memset(&out, 0, sizeof(out));
	// OFC is the only record of how full the output ring is, so it has to drop to zero with the
	// data.
	SetOfc(0);
}

namespace IpuInFifo
{
	uint32_t write(const void* src, uint32_t qwc)
	{
		// The inner minimum keeps the subtraction from wrapping if IFC exceeds 8. With IFC 6 and
		// qwc 5, two quadwords are taken and the caller keeps the other three.
		const uint32_t n = std::min(8 - std::min(ipuBitstream.ifc, 8u), qwc);
		CopyIntoRing(ipuFifo.in, static_cast<const uint8_t*>(src), n);
		ipuBitstream.ifc += n;
		if (ipuBitstream.ifc == 8)
			ipuFlow.inFifoWantsData = 0;
		return n;
	}

	bool read(void* dst)
	{
		// Tested before the quadword is taken, so the refill is requested while one may still be
		// left. The delay for a parked IPU1 is its remaining QWC, capped at 8 cycles.
		if (ipuBitstream.ifc < 2)
		{
			ipuFlow.inFifoWantsData = 1;
			if (Ipu1Parked())
				eeBus().ScheduleInterrupt(DMAC_TO_IPU, static_cast<int32_t>(std::min(eeBus().Hu32(IPU1_QWC) & 0xFFFF, 8u)));
		}
		if (ipuBitstream.ifc == 0)
			return false;
		CopyOutOfRing(ipuFifo.in, static_cast<uint8_t*>(dst), 1);
		ipuBitstream.ifc--;
		return true;
	}

	void clear()
	{
		std::memset(&ipuFifo.in, 0, sizeof(ipuFifo.in));
		ipuBitstream.ifc = 0;
		ipuRegs().ctrl &= ~CTRL_IFC;
		ipuFlow.inFifoWantsData = 1;
		if (Ipu1Parked())
			eeBus().ScheduleInterrupt(DMAC_TO_IPU, 4);
	}
} // namespace IpuInFifo

namespace IpuOutFifo
{
	uint32_t write(const void* src, uint32_t qwc)
	{
		const uint32_t ofc = Ofc();
		const uint32_t n = std::min(8 - std::min(ofc, 8u), qwc);
		CopyIntoRing(ipuFifo.out, static_cast<const uint8_t*>(src), n);
		SetOfc(ofc + n);
		if (ChannelStarted(IPU0_CHCR))
			eeBus().ScheduleInterrupt(DMAC_FROM_IPU, 1);
		return n;
	}

	void read(void* dst, uint32_t n)
	{
		SetOfc(Ofc() - n);
		CopyOutOfRing(ipuFifo.out, static_cast<uint8_t*>(dst), n);
	}
} // namespace IpuOutFifo

void ipuReset()
{
	IpuRegisters& r = ipuRegs();
	r.cmdData = r.cmdBusy = 0;
	r.ctrl = r.ctrlHigh = 0;
	r.bp = 0;
	r.topData = r.topBusy = 0;
	ipuBitstream = {};
	std::memset(&ipuDecoder, 0, sizeof(ipuDecoder));
	ipuDecoder.pictureStructure = 3;
	ipuFlow = {};
	// init schedules no DMA event, unlike clear. The counts it leaves alone are already zero: OFC
	// went with ctrl and IFC with ipuBitstream.
	ipuFifo.init();
	ResetCommandState();
	ipuResetMpegFlags();
	ipuDmaReset();
}

uint32_t ipuRead32(uint32_t address)
{
	IpuRegisters& r = ipuRegs();
	switch (address & 0xFF)
	{
		case 0x00:
			RefreshCommandData();
			return r.cmdData;
		case 0x10:
			// IFC and the coded block pattern live outside the register and are merged in on each
			// read here; OFC is already in place.
			r.ctrl = (r.ctrl & ~(CTRL_IFC | (0x3Fu << CTRL_CBP_SHIFT))) | (ipuBitstream.ifc & 0xF) |
					 ((static_cast<uint32_t>(ipuCodedBlockPattern) & 0x3F) << CTRL_CBP_SHIFT);
			return r.ctrl;
		case 0x20:
			// BP 40 with IFC 3 and FP 1 reads as 0x10328.
			r.bp = (ipuBitstream.bp & 0x7F) | (ipuBitstream.ifc << 8) | (ipuBitstream.fp << 16);
			return r.bp;
		default:
			return eeBus().Hu32(0x10002000 | (address & 0xFFC));
	}
}

uint64_t ipuRead64(uint32_t address)
{
	if ((address & 0xFF) == 0x00)
		RefreshCommandData();
	const uint32_t offset = 0x10002000 | (address & 0xFF8);
	return uint64_t{eeBus().Hu32(offset)} | (uint64_t{eeBus().Hu32(offset + 4)} << 32);
}

bool ipuWrite32(uint32_t address, uint32_t value)
{
	IpuRegisters& r = ipuRegs();
	switch (address & 0xFF)
	{
		case 0x00:
			StartCommand(value);
			return false;
		case 0x10:
			// Only the picture settings and RST are taken from the write; BUSY and the low half,
			// with the ring counts, stay as the unit left them.
			r.ctrl = (value & 0x47F30000) | (r.ctrl & 0x8000FFFF);
			if (((r.ctrl >> CTRL_IDP_SHIFT) & 3) == 3)
			{
				Console::WriteLn("IPU Invalid Intra DC Precision, switching to 9 bits");
				r.ctrl = (r.ctrl & ~(3u << CTRL_IDP_SHIFT)) | (1u << CTRL_IDP_SHIFT);
			}
			// Tested after the merge, so SoftReset works on the new settings and then clears RST
			// itself.
			if (r.ctrl & CTRL_RST)
				SoftReset();
			return false;
		default:
			return true;
	}
}

bool ipuWrite64(uint32_t address, uint64_t value)
{
	if ((address & 0xFF) == 0x00)
	{
		StartCommand(static_cast<uint32_t>(value));
		return false;
	}
	return true;
}

void ReadFIFO_IPUout(uint32_t* dst)
{
	if (Ofc() == 0)
	{
		// An empty port reads as zeros rather than whatever the destination held.
		std::memset(dst, 0, 16);
		return;
	}
	IpuOutFifo::read(dst, 1);
}

void WriteFIFO_IPUin(const uint32_t* src)
{
	// A full ring takes nothing, and then no event is scheduled either.
	if (IpuInFifo::write(src, 1) == 0)
		return;
	if (ipuRegs().ctrl & CTRL_BUSY)
	{
		ipuFlow.waitingForOutput = 0;
		ipuFlow.waitingForInput = 0;
		// The stalled command resumes from the event, not inside the store; clearing both wait
		// flags first marks it ready to go on.
		ScheduleIpuEvent(4);
	}
}

void ipuProcessIfBusy()
{
	if (ipuRegs().ctrl & CTRL_BUSY)
		ipuProcessCommand();
}

void ipuProcessEvent()
{
	ipuProcessIfBusy();
}

void ipuProcessCommand()
{
	switch (CurrentCommand())
	{
		case IpuCommand::IDEC:
			ipuRunIdec();
			break;
		case IpuCommand::BDEC:
			ipuRunBdec();
			break;
		case IpuCommand::VDEC:
			ipuRunVdec();
			break;
		case IpuCommand::FDEC:
			ipuRunFdec();
			break;
		case IpuCommand::SETIQ:
			// An unfinished result needs no handling: BUSY stays set and a later call continues
			// from pos0.
			RunSetIq();
			break;
		case IpuCommand::SETVQ:
			RunSetVq();
			break;
		case IpuCommand::CSC:
			ipuRunCsc();
			break;
		case IpuCommand::PACK:
			ipuRunPack();
			break;
		default:
			// Nothing runs on: the command completed at its write.
			ipuRegs().ctrl &= ~CTRL_BUSY;
			break;
	}
}

bool ipuSaveStateSection(SaveStateBase& state)
{
	if (!state.FreezeTag("IPU"))
		return false;
	state.FreezeMem(&ipuFifo, sizeof(ipuFifo));
	// 48 bytes cover the buffer, the three counters and the reserved word, leaving out the
	// trailing pad. Sizes and order here define the section's layout for saving and loading alike.
	state.FreezeMem(&ipuBitstream, 48);
	state.FreezeMem(ipuVqClut, sizeof(ipuVqClut));
	state.FreezeMem(ipuThresholds, sizeof(ipuThresholds));
	state.FreezeMem(&ipuCodedBlockPattern, sizeof(ipuCodedBlockPattern));
	state.FreezeMem(&ipuDecoder, IPU_DECODER_SAVED_SIZE);
	state.FreezeMem(&ipuCmd, sizeof(ipuCmd));
	state.FreezeMem(&ipuFlow, sizeof(ipuFlow));
	if (state.HasError())
		return false;
	if (state.IsLoading())
	{
		ipuResetMpegFlags();
		if (!LoadedStateFits())
		{
			Console::Error("IPU: saved state out of range (bit pointer, ring counts or command positions); refused");
			state.SetError();
			// The refused values are already in the live globals, so everything ipuReset covers is
			// put back to its reset state before returning.
			ipuReset();
			return false;
		}
	}
	return true;
}
