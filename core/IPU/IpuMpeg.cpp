/*
 * Runs the IPU's MPEG commands as state machines that stop when input runs dry or output has to
 * wait. Returning false means stop, and the next call resumes from ipuCmd.pos, so a stage number
 * is stored once the work before it is done. IDEC and BDEC share one path: decode blocks into
 * ipuDecoder, set the output range, write it after a delay, skip the zero bytes behind the data
 * and finish. VDEC and FDEC leave their answer in cmdData instead. The output delays and the skip
 * count live outside ipuCmd and have to be reset separately.
 */
#include "core/IPU/IpuMpeg.h"

#include "core/IPU/Ipu.h"
#include "core/IPU/IpuBits.h"
#include "core/IPU/IpuBlock.h"
#include "core/IPU/IpuColour.h"
#include "core/IPU/IpuTables.h"

#include "core/FmvDetector.h"
#include "core/R5900.h"
#include "core/EEBus.h"

#include "common/Console.h"

#include <cstring>

int32_t ipuVdecCount = 0;

namespace
{
	bool s_idecOutputDelay = false;
	bool s_bdecOutputDelay = false;
	int32_t s_idecSkipCount = 0;

	using namespace IpuMacroblockMode;

	uint32_t Ctrl() { return ipuRegs().ctrl; }
	bool Ipu0Started() { return (eeBus().Hu32(IpuReg::IPU0_CHCR) & IpuReg::CHCR_STR) != 0; }
	uint32_t Ipu0Qwc() { return eeBus().Hu32(IpuReg::IPU0_QWC) & 0xFFFF; }
	uint32_t Ofc() { return (Ctrl() & IpuReg::CTRL_OFC) >> IpuReg::CTRL_OFC_SHIFT; }

	void ScheduleIpuEvent(int32_t cycles)
	{
		// An event already pending keeps its time; a second request does not move it.
		if (!eeBus().IsEventPending(IPU_PROCESS))
			eeBus().ScheduleInterrupt(IPU_PROCESS, cycles);
	}

	void ResetDcPredictors()
	{
		// The predictors start at mid-range for the precision: 128 for 0, 512 for 2.
		const uint16_t v = static_cast<uint16_t>(128 << ipuDecoder.intraDcPrecision);
		for (uint16_t& p : ipuDecoder.dcPredictor)
			p = v;
	}

	// IPU_TOP takes the next 32 bits; the command is over and the IPU interrupt is raised.
	void FinishDecode()
	{
		IpuRegisters& r = ipuRegs();
		// A peek consumes nothing, so the next command starts at these same bits. Callers make
		// sure of 32 bits first.
		r.topData = IpuBits::Peek32();
		r.topBusy &= ~IpuReg::CTRL_BUSY;
		r.cmdBusy &= ~IpuReg::CTRL_BUSY;
		r.ctrl &= ~IpuReg::CTRL_BUSY;
		eeBus().RaiseIntc(IpuReg::INTC_IPU);
	}

	// Skips trailing zero bytes after the data: SCD at a start-code prefix, ECD at anything else.
	// Repeating it after a stop for input gives the same result, since only zero bits are consumed.
	bool EndOfDataCheck()
	{
		if (!IpuBits::Ensure(8))
			return false;
		// A byte with any bit set means there is no padding to skip, and neither SCD nor ECD is
		// raised.
		if ((IpuBits::Peek32() >> 24) != 0)
			return true;
		// At bp = 13 the misalignment is 5, so 3 bits are dropped. They belong to the 8 bits just
		// found to be zero, so no data is lost.
		const uint32_t misalign = ipuBitstream.bp & 7;
		if (misalign)
			IpuBits::Advance(8 - misalign);
		for (;;)
		{
			if (!IpuBits::Ensure(24))
				return false;
			if ((IpuBits::Peek32() >> 8) != 0)
				break;
			// One byte goes at a time, so a prefix is found at any byte: 00 00 00 01 fails the
			// first test, then reads as 00 00 01 and sets SCD. The prefix itself stays in the
			// stream.
			IpuBits::Advance(8);
		}
		if ((IpuBits::Peek32() >> 8) == 1)
			ipuRegs().ctrl |= IpuReg::CTRL_SCD;
		else
			ipuRegs().ctrl |= IpuReg::CTRL_ECD;
		return true;
	}

	// Writes the rest of the macroblock's output after its first delay. 0: stop here, 1: stop with
	// all written, 2: nothing was left, go on.
	int WriteMacroblockOutput(bool& delayFlag)
	{
		// The first call for a macroblock writes nothing; it arms the flag and asks for an event
		// 64 cycles later. The caller must clear the flag before the next macroblock, or that one
		// gets no delay.
		if (!delayFlag)
		{
			delayFlag = true;
			ipuFlow.waitingForOutput = 0;
			ipuFlow.waitingForInput = 0;
			ScheduleIpuEvent(64);
			return 0;
		}
		uint32_t written = 0;
		if (ipuDecoder.ipu0Remaining > 0)
		{
			// The position counts quadwords from the start of mb8, so this one base also reaches
			// the RGB and 16-bit buffers. The IpuOutputPosition values must match the layout of
			// ipuDecoder.
			const uint8_t* base = ipuDecoder.mb8.Y;
			written = IpuOutFifo::write(base + ipuDecoder.ipu0Position * 16, static_cast<uint32_t>(ipuDecoder.ipu0Remaining));
			ipuDecoder.ipu0Position += static_cast<int32_t>(written);
			ipuDecoder.ipu0Remaining -= static_cast<int32_t>(written);
		}
		if (ipuDecoder.ipu0Remaining > 0)
		{
			ipuFlow.waitingForOutput = 1;
			return 0;
		}
		// Even a complete write ends the step. Callers store their next stage before they act on
		// the 1, so the resumed call does not come back here.
		if (written > 0)
		{
			ipuFlow.waitingForOutput = 1;
			return 1;
		}
		return 2;
	}

	void SetOutput(int32_t position, int32_t quadwords)
	{
		ipuDecoder.ipu0Position = position;
		ipuDecoder.ipu0Remaining = quadwords;
	}

	// Luma block b (0-3) of a macroblock with frame (dct_type 0) or field (dct_type 1) layout.
	uint32_t LumaOffset(uint32_t b, bool field)
	{
		// Blocks 2 and 3 start eight rows down in frame layout, but one row down in field layout,
		// where the stride of 32 skips every other row. Block 3 is at 8 + 128 = 136 or 8 + 16 =
		// 24.
		return (b & 1) * 8 + (b >> 1) * (field ? 16 : 128);
	}

	bool DecodeIntraBlocks()
	{
		const bool field = (ipuDecoder.macroblockModes & DCT_TYPE_INTERLACED) != 0;
		IpuMacroblock8& mb = ipuDecoder.mb8;
		while (ipuCmd.pos[2] < 6)
		{
			const uint32_t b = static_cast<uint32_t>(ipuCmd.pos[2]);
			bool done;
			if (b < 4)
				done = ipuDecodeIntraBlock(0, mb.Y + LumaOffset(b, field), field ? 32 : 16);
			else
				done = ipuDecodeIntraBlock(b - 3, b == 4 ? mb.Cb : mb.Cr, 8);
			if (!done)
				return false;
			// Counted only when the block is complete; a block that ran dry is called again with
			// the same arguments.
			ipuCmd.pos[2]++;
		}
		return true;
	}

	// The IDEC macroblock loop (pos1 the stage). True once an address increment ends the data.
	bool IdecMacroblocks()
	{
		int32_t& stage = ipuCmd.pos[1];
		bool gate = true;
		for (;;)
		{
			if (gate)
			{
				// Stages 0 to 2 need the IPU0 channel started, OFC at 0 and quadwords left to
				// transfer. Stages 3 and 4 only read the bit-stream and pass in any case.
				const bool proceed = (Ipu0Started() && Ofc() == 0) ? !(Ipu0Qwc() == 0 && stage < 3) : stage >= 3;
				if (!proceed)
				{
					ipuFlow.waitingForOutput = 1;
					return false;
				}
				gate = false;
			}
			switch (stage)
			{
				case 0:
				{
					// Stage 0 takes its bits without asking: ipuRunIdec has ensured 32 for the
					// first macroblock, and stage 4 ensures 16 for those after it.
					ipuDecoder.codingType = 1;
					const int32_t modes = ipuGetMacroblockModes();
					ipuDecoder.macroblockModes = static_cast<uint32_t>(modes);
					if (modes & QUANT)
					{
						const uint32_t q = IpuBits::Get(5);
						// Code 10 on the linear scale gives 20; with qst set the table decides.
						ipuDecoder.quantizerScale = ipuDecoder.qst ? IpuTables::nonLinearQuantizerScale[q] : 2 * q;
					}
					ipuDecoder.codedBlockPattern = 63;
					std::memset(&ipuDecoder.mb8, 0, sizeof(ipuDecoder.mb8));
					std::memset(ipuDecoder.rgb32, 0, sizeof(ipuDecoder.rgb32));
					ipuCmd.pos[2] = 0;
					stage = 1;
				}
					[[fallthrough]];
				case 1:
					if (!DecodeIntraBlocks())
						return false;
					ipuConvertYcbcrToRgb32();
					ipuApplyThresholds();
					// The thresholds compare unsigned channels, so the sign flip has to come after
					// them.
					if (ipuDecoder.sgn)
						ipuConvertSigned();
					if (ipuDecoder.ofm)
					{
						ipuConvertRgb32ToRgb16(ipuDecoder.rgb32, ipuDecoder.rgb16, ipuDecoder.dte != 0);
						SetOutput(IpuOutputPosition::RGB16, 32);
					}
					else
					{
						SetOutput(IpuOutputPosition::RGB32, 64);
					}
					// Stored before any output: a resume in stage 1 would set the range back to
					// its start and send quadwords twice.
					stage = 2;
					[[fallthrough]];
				case 2:
				{
					const int r = WriteMacroblockOutput(s_idecOutputDelay);
					if (r == 0)
						return false;
					// The count is cleared here and not in stage 3, because stage 3 may stop
					// between an escape and its final code and must keep the sum.
					s_idecSkipCount = 0;
					stage = 3;
					if (r == 1)
						return false;
				}
					[[fallthrough]];
				case 3:
				{
					s_idecOutputDelay = false;
					for (;;)
					{
						if (!IpuBits::Ensure(16))
							return false;
						const uint32_t peek = IpuBits::Peek32();
						if (peek >= 0x03000000)
						{
							const IpuVlcEntry e = IpuTables::AddressIncrement(peek);
							IpuBits::Advance(e.len);
							// The table holds the increment less 1, so an increment of 1 adds 0
							// and the predictors carry over. An escape followed by an increment of
							// 3 gives 33 + 2 = 35 and resets them. Skipped macroblocks produce no
							// output.
							s_idecSkipCount += e.a;
							if (s_idecSkipCount != 0)
								ResetDcPredictors();
							break;
						}
						// The top 11 bits tell the rest apart: 15 is stuffing and is dropped, 8 is
						// the escape worth 33, and any other value ends the run with its bits left
						// for EndOfDataCheck.
						const uint32_t code = peek >> 21;
						if (code == 15)
						{
							IpuBits::Advance(11);
						}
						else if (code == 8)
						{
							s_idecSkipCount += 33;
							IpuBits::Advance(11);
						}
						else
						{
							ipuRegs().ctrl &= ~IpuReg::CTRL_SCD;
							ipuCodedBlockPattern = ipuDecoder.codedBlockPattern;
							return true;
						}
					}
					stage = 4;
				}
					[[fallthrough]];
				case 4:
					if (!IpuBits::Ensure(16))
						return false;
					stage = 0;
					// While the channel runs, the next macroblock starts without a new test; a
					// full ring still stops it in stage 2.
					gate = !Ipu0Started();
					break;
				default:
					stage = 0;
					break;
			}
		}
	}

	// BDEC step 2: the macroblock's blocks into the 16-bit macroblock.
	bool BdecDecode()
	{
		const bool field = (ipuDecoder.macroblockModes & DCT_TYPE_INTERLACED) != 0;
		const bool intra = (ipuDecoder.macroblockModes & INTRA) != 0;
		// Here pos1 is 0 until the pattern is known, then 1 to 6 for the current block. Leaving 0
		// keeps a resumed call from reading a second pattern.
		int32_t& block = ipuCmd.pos[1];
		if (block == 0)
		{
			if (intra)
			{
				ipuDecoder.codedBlockPattern = 63;
			}
			else
			{
				const uint32_t peek = IpuBits::Peek32();
				const IpuVlcEntry e = IpuTables::CodedBlockPattern(peek);
				IpuBits::Advance(e.len);
				ipuDecoder.codedBlockPattern = e.a;
			}
			block = 1;
		}
		IpuMacroblock8& mb8 = ipuDecoder.mb8;
		IpuMacroblock16& mb16 = ipuDecoder.mb16;
		while (block <= 6)
		{
			const uint32_t b = static_cast<uint32_t>(block - 1);
			bool done = true;
			if (intra)
			{
				if (b < 4)
					done = ipuDecodeIntraBlock(0, mb8.Y + LumaOffset(b, field), field ? 32 : 16);
				else
					done = ipuDecodeIntraBlock(b - 3, b == 4 ? mb8.Cb : mb8.Cr, 8);
			}
			else if (ipuDecoder.codedBlockPattern & (32 >> b))
			{
				if (b < 4)
					done = ipuDecodeNonIntraBlock(mb16.Y + LumaOffset(b, field), field ? 32 : 16);
				else
					done = ipuDecodeNonIntraBlock(b == 4 ? mb16.Cb : mb16.Cr, 8);
			}
			if (!done)
				return false;
			block++;
		}
		if (intra)
		{
			// Intra samples are widened because the output is the 16-bit macroblock either way:
			// 384 samples of 2 bytes make the 48 quadwords. The copy runs on from Y through Cb and
			// Cr, so both structures need the same order without gaps.
			const uint8_t* src = mb8.Y;
			int16_t* dst = mb16.Y;
			for (uint32_t i = 0; i < sizeof(mb8); i++)
				dst[i] = src[i];
		}
		ipuRegs().ctrl &= ~IpuReg::CTRL_SCD;
		ipuCodedBlockPattern = ipuDecoder.codedBlockPattern;
		SetOutput(IpuOutputPosition::MB16, 48);
		return true;
	}
} // namespace

void ipuResetMpegFlags()
{
	s_idecOutputDelay = false;
	s_bdecOutputDelay = false;
	s_idecSkipCount = 0;
}

int32_t ipuGetMacroblockModes()
{
	const uint32_t peek = IpuBits::Peek32();
	switch (ipuDecoder.codingType)
	{
		case 1:
		{
			if ((peek >> 30) == 0)
				return 0;
			const IpuVlcEntry e = IpuTables::MacroblockType(1, peek);
			IpuBits::Advance(e.len);
			int32_t modes = e.a;
			// The DCT type bit is in the stream only when frameDct is clear; reading it otherwise
			// would eat a bit of the next code.
			if (!ipuDecoder.frameDct)
				modes |= static_cast<int32_t>(IpuBits::Get(1)) << 5;
			return modes;
		}
		case 2:
		{
			if ((peek >> 26) == 0)
				return 0;
			const IpuVlcEntry e = IpuTables::MacroblockType(2, peek);
			IpuBits::Advance(e.len);
			int32_t modes = e.a;
			if (ipuDecoder.frameDct)
			{
				// The motion type is not coded in this case, so 2 is filled in as if it had been
				// read.
				if (modes & MOTION_FORWARD)
					modes |= 2 << MOTION_TYPE_SHIFT;
				return modes;
			}
			if (modes & MOTION_FORWARD)
				modes |= static_cast<int32_t>(IpuBits::Get(2)) << MOTION_TYPE_SHIFT;
			if (modes & (INTRA | PATTERN))
				modes |= static_cast<int32_t>(IpuBits::Get(1)) << 5;
			return modes;
		}
		case 3:
		{
			if ((peek >> 26) == 0)
				return 0;
			const IpuVlcEntry e = IpuTables::MacroblockType(3, peek);
			IpuBits::Advance(e.len);
			int32_t modes = e.a;
			const int32_t length = int32_t{e.len} << 16;
			if (ipuDecoder.frameDct)
				return modes | 0x80 | length;
			if (!(modes & INTRA))
			{
				// The stream order is fixed: the two motion type bits come before the DCT type
				// bit.
				modes |= static_cast<int32_t>(IpuBits::Get(2)) << MOTION_TYPE_SHIFT;
				if (modes & PATTERN)
					modes |= static_cast<int32_t>(IpuBits::Get(1)) << 5;
			}
			else
			{
				modes |= static_cast<int32_t>(IpuBits::Get(1)) << 5;
			}
			return modes | length;
		}
		case 4:
			Console::VerboseWarning(" Rare MPEG command! ");
			// The bit is consumed whatever its value. A set bit answers mode 1 with the length 1
			// in the upper half.
			return IpuBits::Get(1) ? 0x10001 : 0;
		default:
			return 0;
	}
}

bool ipuRunVdec()
{
	// Calls are counted, not codes, so one resumed after a dry stop counts again. From 0, six
	// calls bring the count to 6 and the seventh marks a film as active.
	if (ipuVdecCount >= 6)
	{
		ipuVdecCount = 0;
		if (!fmvDetector.active)
		{
			fmvDetector.active = true;
			fmvDetector.started = true;
		}
	}
	else
	{
		ipuVdecCount++;
	}
	fmvDetector.lastPictureCycle = cpuRegs.cycle;

	if (ipuCmd.pos[0] == 0)
	{
		if (!IpuBits::Ensure(32))
			return false;
		const uint32_t peek = IpuBits::Peek32();
		uint32_t result = 0;
		switch ((static_cast<uint32_t>(ipuCmd.current) >> 26) & 3)
		{
			case 0:
				ipuDecoder.mpeg1 = (Ctrl() & IpuReg::CTRL_MP1) ? 1 : 0;
				if (peek >= 0x03000000)
				{
					const IpuVlcEntry e = IpuTables::AddressIncrement(peek);
					IpuBits::Advance(e.len);
					// The value goes in the low half and the code length above it: an increment of
					// 1, coded in 1 bit, gives 0x10001. The fixed results below follow the same
					// form, 0xB being the 11 bits.
					result = static_cast<uint32_t>(e.a + 1) | (uint32_t{e.len} << 16);
				}
				else if ((peek >> 21) == 15)
				{
					// Stuffing is a valid code in MPEG-1 only; otherwise the result stays 0 and
					// nothing is consumed.
					if (ipuDecoder.mpeg1)
					{
						IpuBits::Advance(11);
						result = 0xB0022;
					}
				}
				else if ((peek >> 21) == 8)
				{
					IpuBits::Advance(11);
					result = 0xB0023;
				}
				break;
			case 1:
			{
				// Makes ipuGetMacroblockModes take the type code alone, without the motion type
				// and DCT type bits behind it.
				ipuDecoder.frameDct = 1;
				const uint32_t pct = (Ctrl() >> IpuReg::CTRL_PCT_SHIFT) & 7;
				ipuDecoder.codingType = pct ? pct : 1;
				result = static_cast<uint32_t>(ipuGetMacroblockModes());
				break;
			}
			case 2:
				if (peek & 0x80000000)
				{
					IpuBits::Advance(1);
					result = 0x10000;
				}
				else
				{
					const IpuVlcEntry e = IpuTables::MotionCode(peek);
					IpuBits::Advance(e.len);
					int32_t v = e.a + 1;
					if (IpuBits::Get(1))
						v = -v;
					result = static_cast<uint32_t>(v) | (uint32_t{e.len} << 16);
				}
				break;
			case 3:
			{
				// Indexed by the top two bits. A leading 0 is a complete one-bit code, so entries
				// 0 and 1 are the same; 10 is 1 and 11 is -1.
				static constexpr int32_t VALUES[4] = {0, 0, 1, -1};
				static constexpr uint32_t LENGTHS[4] = {1, 1, 2, 2};
				const uint32_t index = peek >> 30;
				IpuBits::Advance(LENGTHS[index]);
				result = static_cast<uint32_t>(VALUES[index]) | (LENGTHS[index] << 16);
				break;
			}
		}
		ipuRegs().cmdData = result;
		// Zero stands for no valid code. A motion code of zero is not caught by this, since its
		// length makes it 0x10000.
		if (result == 0)
			ipuRegs().ctrl |= IpuReg::CTRL_ECD;
		else
			ipuRegs().ctrl &= ~IpuReg::CTRL_ECD;
		// The code is consumed by now, so a stop while waiting for the next 32 bits must not
		// decode again.
		ipuCmd.pos[0] = 1;
	}
	if (!IpuBits::Ensure(32))
		return false;
	FinishDecode();
	return true;
}

bool ipuRunFdec()
{
	if (!IpuBits::Ensure(32))
		return false;
	// FDEC only peeks; repeated without another command between, it would show the same bits.
	const uint32_t v = IpuBits::Peek32();
	ipuRegs().cmdData = v;
	ipuRegs().topData = v;
	FinishDecode();
	return true;
}

bool ipuRunIdec()
{
	switch (ipuCmd.pos[0])
	{
		case 0:
			ResetDcPredictors();
			ipuRegs().topData = 0;
			ipuRegs().ctrl &= ~IpuReg::CTRL_ECD;
			ipuCmd.pos[0] = 1;
			[[fallthrough]];
		case 1:
			if (!IpuBits::Ensure(32))
				return false;
			ipuCmd.pos[0] = 2;
			[[fallthrough]];
		case 2:
			if (!IdecMacroblocks())
				return false;
			ipuCmd.pos[0] = 3;
			[[fallthrough]];
		case 3:
			if (!EndOfDataCheck())
				return false;
			ipuCmd.pos[0] = 4;
			[[fallthrough]];
		case 4:
		default:
			if (!IpuBits::Ensure(32))
				return false;
			FinishDecode();
			return true;
	}
}

bool ipuRunBdec()
{
	switch (ipuCmd.pos[0])
	{
		case 0:
			// Without the reset the predictors carry on from the macroblock before, which an
			// earlier command decoded.
			if (ipuDecoder.dcReset)
				ResetDcPredictors();
			ipuRegs().topData = 0;
			ipuRegs().ctrl &= ~IpuReg::CTRL_ECD;
			std::memset(&ipuDecoder.mb8, 0, sizeof(ipuDecoder.mb8));
			std::memset(&ipuDecoder.mb16, 0, sizeof(ipuDecoder.mb16));
			ipuCmd.pos[0] = 1;
			[[fallthrough]];
		case 1:
			if (!IpuBits::Ensure(32))
				return false;
			ipuCmd.pos[0] = 2;
			[[fallthrough]];
		case 2:
			// Tested again on each resume in the middle of the blocks, so decoding also waits if
			// the channel stops in between.
			if (!(Ipu0Started() && Ofc() == 0 && Ipu0Qwc() != 0))
			{
				ipuFlow.waitingForOutput = 1;
				return false;
			}
			if (!BdecDecode())
				return false;
			ipuCmd.pos[0] = 3;
			[[fallthrough]];
		case 3:
		{
			const int r = WriteMacroblockOutput(s_bdecOutputDelay);
			if (r == 0)
				return false;
			ipuCmd.pos[0] = 4;
			if (r == 1)
				return false;
		}
			[[fallthrough]];
		case 4:
			if (!EndOfDataCheck())
				return false;
			ipuCmd.pos[0] = 5;
			[[fallthrough]];
		case 5:
		default:
			if (!IpuBits::Ensure(32))
				return false;
			// Cleared at the very end, so the next BDEC gets its own output delay.
			s_bdecOutputDelay = false;
			FinishDecode();
			return true;
	}
}
