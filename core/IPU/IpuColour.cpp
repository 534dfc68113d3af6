/*
 * Converts macroblocks between the IPU's pixel formats and runs CSC and PACK, the two commands
 * that need nothing else. A command fills the input from the bit-stream in 64-bit pieces, converts
 * the whole macroblock, then pushes quadwords to the output ring. Its progress lies in ipuCmd:
 * pos[0] counts pieces read, pos[1] quadwords written and index macroblocks finished. A step that
 * returns false can therefore be called again and goes on where it stopped. The converters take no
 * part in this and can be run on their own.
 */
#include "core/IPU/IpuColour.h"

#include "core/IPU/Ipu.h"
#include "core/IPU/IpuBits.h"

#include <algorithm>
#include <cstring>

namespace
{
	int32_t Sat16(int32_t v) { return std::clamp(v, -32768, 32767); }

	constexpr int8_t DITHER[4][4] = {
		{-4, 0, -3, 1},
		{2, -2, 3, -1},
		{-3, 1, -4, 0},
		{3, -1, 2, -2},
	};

	uint8_t ColourChannel(int32_t l, int32_t k)
	{
		// The sums carry one fraction bit, which the + 1 rounds off. Luma 235 gives l = (596 *
		// 219) >> 8 = 509, and with k = 0 the channel is 510 >> 1 = 255.
		return static_cast<uint8_t>(std::clamp((Sat16(l + k) + 1) >> 1, 0, 255));
	}

	// Reads one 64-bit piece of the bit-stream into dest in stream order; false when dry.
	bool Read64(uint8_t* dest)
	{
		// All 64 bits are asked for before the first is taken, so a dry stream never leaves half a
		// piece consumed.
		if (!IpuBits::Ensure(64))
			return false;
		for (uint32_t half = 0; half < 2; half++)
		{
			const uint32_t v = IpuBits::Get(32);
			dest[half * 4 + 0] = static_cast<uint8_t>(v >> 24);
			dest[half * 4 + 1] = static_cast<uint8_t>(v >> 16);
			dest[half * 4 + 2] = static_cast<uint8_t>(v >> 8);
			dest[half * 4 + 3] = static_cast<uint8_t>(v);
		}
		return true;
	}

	// Writes the rest of a macroblock's output (pos1 counts the quadwords written); false when the
	// output ring filled first.
	bool WriteOutput(const void* data, int32_t total)
	{
		const uint8_t* src = static_cast<const uint8_t*>(data);
		// A reference, so a partial write is remembered. If the ring takes 40 of 64 quadwords, the
		// next call starts at byte 640 with 24 to go.
		int32_t& written = ipuCmd.pos[1];
		if (written < total)
			written += static_cast<int32_t>(IpuOutFifo::write(src + written * 16, static_cast<uint32_t>(total - written)));
		if (written < total)
		{
			ipuFlow.waitingForOutput = 1;
			return false;
		}
		return true;
	}

	// After a macroblock's output: the next one, or the end of the command at MBC.
	bool NextMacroblock(uint32_t mbc)
	{
		ipuCmd.pos[0] = 0;
		ipuCmd.pos[1] = 0;
		ipuCmd.index++;
		return static_cast<uint32_t>(ipuCmd.index) >= mbc;
	}

	void CompleteCommand()
	{
		// Busy is cleared before the interrupt is raised, so whoever answers it finds the command
		// over.
		ipuRegs().ctrl &= ~IpuReg::CTRL_BUSY;
		eeBus().RaiseIntc(IpuReg::INTC_IPU);
	}
} // namespace

void ipuConvertYcbcrToRgb32()
{
	const IpuMacroblock8& mb = ipuDecoder.mb8;
	for (uint32_t y = 0; y < 16; y++)
	{
		for (uint32_t x = 0; x < 16; x++)
		{
			// One chroma sample serves 2 x 2 pixels: x = 5, y = 3 uses sample 1 * 8 + 2 = 10.
			const uint32_t c = (y >> 1) * 8 + (x >> 1);
			const int32_t cb = int32_t{mb.Cb[c]} - 128;
			const int32_t cr = int32_t{mb.Cr[c]} - 128;
			const int32_t yy = std::max(int32_t{mb.Y[y * 16 + x]} - 16, 0);
			const int32_t l = (596 * yy) >> 8;
			const int32_t rc = (816 * cr) >> 8;
			const int32_t gc = Sat16(((-416 * cr) >> 8) + ((-200 * cb) >> 8));
			const int32_t bc = (1032 * cb) >> 8;
			uint8_t* p = &ipuDecoder.rgb32[(y * 16 + x) * 4];
			p[0] = ColourChannel(l, rc);
			p[1] = ColourChannel(l, gc);
			p[2] = ColourChannel(l, bc);
			p[3] = 0x80;
		}
	}
}

void ipuApplyThresholds()
{
	const uint32_t th0 = ipuThresholds[0];
	const uint32_t th1 = ipuThresholds[1];
	if (th0 == 0 && th1 == 0)
		return;
	for (uint32_t i = 0; i < 256; i++)
	{
		uint8_t* p = &ipuDecoder.rgb32[i * 4];
		const auto below = [p](uint32_t th) { return p[0] < th && p[1] < th && p[2] < th; };
		// TH0 is tested first and wins. With TH0 = 16 and TH1 = 32, (10, 12, 15) becomes all zero
		// including alpha, (10, 12, 20) keeps its colour with alpha 0x40, and (10, 12, 40) is left
		// alone. A zero TH1 matches nothing, since no byte is below 0.
		if (th0 != 0 && below(th0))
			std::memset(p, 0, 4);
		else if (below(th1))
			p[3] = 0x40;
	}
}

void ipuConvertSigned()
{
	for (uint32_t i = 0; i < 256; i++)
	{
		for (uint32_t c = 0; c < 3; c++)
			ipuDecoder.rgb32[i * 4 + c] ^= 0x80;
	}
}

void ipuConvertRgb32ToRgb16(const uint8_t* rgb32, uint16_t* rgb16, bool dither)
{
	for (uint32_t y = 0; y < 16; y++)
	{
		for (uint32_t x = 0; x < 16; x++)
		{
			const uint8_t* p = &rgb32[(y * 16 + x) * 4];
			int32_t c[3] = {p[0], p[1], p[2]};
			if (dither)
			{
				// Without the clamp 254 + 3 = 257 would give 257 >> 3 = 32 and spill into the next
				// 5-bit field.
				for (int32_t& v : c)
					v = std::clamp(v + DITHER[y & 3][x & 3], 0, 255);
			}
			rgb16[y * 16 + x] = static_cast<uint16_t>((c[0] >> 3) | ((c[1] >> 3) << 5) | ((c[2] >> 3) << 10) |
													  (p[3] == 0x40 ? 0x8000 : 0));
		}
	}
}

void ipuConvertRgb16ToIndex4(const uint16_t* rgb16, uint8_t* indices)
{
	const auto nearest = [](uint16_t pixel) {
		const int32_t r = pixel & 0x1F, g = (pixel >> 5) & 0x1F, b = (pixel >> 10) & 0x1F;
		uint32_t best = 0;
		int32_t bestDistance = INT32_MAX;
		for (uint32_t k = 0; k < 16; k++)
		{
			const uint16_t e = ipuVqClut[k];
			const int32_t dr = r - (e & 0x1F), dg = g - ((e >> 5) & 0x1F), db = b - ((e >> 10) & 0x1F);
			const int32_t d = dr * dr + dg * dg + db * db;
			// A strict comparison, so the lowest index wins when entries are equally near.
			if (d < bestDistance)
			{
				bestDistance = d;
				best = k;
			}
		}
		return best;
	};
	for (uint32_t i = 0; i < 128; i++)
		indices[i] = static_cast<uint8_t>(nearest(rgb16[i * 2]) | (nearest(rgb16[i * 2 + 1]) << 4));
}

bool ipuRunCsc()
{
	const uint32_t word = static_cast<uint32_t>(ipuCmd.current);
	const uint32_t mbc = word & 0x7FF;
	const bool dte = (word >> 26) & 1;
	const bool ofm = (word >> 27) & 1;
	// The 48 pieces are 384 bytes: 256 of Y, then 64 each of Cb and Cr. The reads run on past Y,
	// so the three arrays must follow one another without gaps.
	uint8_t* input = ipuDecoder.mb8.Y;
	while (static_cast<uint32_t>(ipuCmd.index) < mbc)
	{
		while (ipuCmd.pos[0] < 48)
		{
			if (!Read64(input + ipuCmd.pos[0] * 8))
				return false;
			ipuCmd.pos[0]++;
		}
		// The conversion depends on the input alone, so a resumed output converts again.
		ipuConvertYcbcrToRgb32();
		ipuApplyThresholds();
		if (ofm)
		{
			ipuConvertRgb32ToRgb16(ipuDecoder.rgb32, ipuDecoder.rgb16, dte);
			if (!WriteOutput(ipuDecoder.rgb16, 32))
				return false;
		}
		else if (!WriteOutput(ipuDecoder.rgb32, 64))
		{
			return false;
		}
		if (NextMacroblock(mbc))
			break;
	}
	CompleteCommand();
	return true;
}

bool ipuRunPack()
{
	const uint32_t word = static_cast<uint32_t>(ipuCmd.current);
	const uint32_t mbc = word & 0x7FF;
	const bool dte = (word >> 26) & 1;
	const bool ofm = (word >> 27) & 1;
	alignas(16) uint8_t indices[128];
	while (static_cast<uint32_t>(ipuCmd.index) < mbc)
	{
		while (ipuCmd.pos[0] < 128)
		{
			if (!Read64(ipuDecoder.rgb32 + ipuCmd.pos[0] * 8))
				return false;
			ipuCmd.pos[0]++;
		}
		ipuConvertRgb32ToRgb16(ipuDecoder.rgb32, ipuDecoder.rgb16, dte);
		if (ofm)
		{
			if (!WriteOutput(ipuDecoder.rgb16, 32))
				return false;
		}
		else
		{
			// The indices are local and lost when the output stops; a resumed call rebuilds them
			// from rgb32, which is still complete because pos[0] stays at 128.
			ipuConvertRgb16ToIndex4(ipuDecoder.rgb16, indices);
			if (!WriteOutput(indices, 8))
				return false;
		}
		if (NextMacroblock(mbc))
			break;
	}
	CompleteCommand();
	return true;
}
