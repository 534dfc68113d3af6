// The PS1 motion decoder. The word counts of both channels come from the game's block register:
// channel 0 copies no more than the input buffer holds, channel 1 decodes no more macroblocks than
// the output buffer holds and copies no more than it, and a block whose codes reach the end of the
// input buffer ends there.

#include "core/IOP/Mdec.h"

#include "common/Console.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopMem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

const uint8_t mdecZigZag[64] = {
	0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, //
	12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, //
	35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, //
	58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, //
};

const int32_t mdecAanScales[64] = {
	16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520, //
	22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270, //
	21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906, //
	19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315, //
	16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520, //
	12873, 17855, 16819, 15137, 12873, 10114, 6967, 3552, //
	8867, 12299, 11585, 10426, 8867, 6967, 4799, 2446, //
	4520, 6270, 5906, 5315, 4520, 3552, 2446, 1247, //
};

namespace
{
	constexpr uint16_t MDEC_END_OF_BLOCK = 0xFE00;
	constexpr uint32_t MDEC_DMA0_CONTROL = 0x01000201;
	constexpr uint32_t MDEC_DMA1_CONTROL = 0x01000200;
	constexpr uint32_t MDEC_LOAD_TABLES = 0x40000001;

	struct MdecState
	{
		uint32_t command = 0;
		size_t position = 0; // byte offset of the next code in the input buffer
		int32_t luminance[64] = {};
		int32_t chrominance[64] = {};
		uint8_t clamp[768] = {};
		uint8_t input[MdecLimits::BUFFER_BYTES];
		uint8_t output[MdecLimits::BUFFER_BYTES];
	};

	struct MdecStateDelete
	{
		void operator()(MdecState* m) const
		{
			m->~MdecState();
			std::free(m);
		}
	};

	// 8 MiB of buffers: kept off the data segment until the first reset, and taken zeroed from the
	// allocator, so that they read as zero but are backed with memory only once a film uses them.
	std::unique_ptr<MdecState, MdecStateDelete> s_mdec;

	MdecState& Mdec()
	{
		if (!s_mdec)
		{
			void* const memory = std::calloc(1, sizeof(MdecState));
			if (!memory)
			{
				Console::Error("MDEC: Failed to allocate %zu bytes for its buffers.", sizeof(MdecState));
				std::abort();
			}
			// Default-initialised over the zeros: the member initialisers run, the buffers are not written.
			s_mdec.reset(new (memory) MdecState);
		}
		return *s_mdec;
	}

	void MdecBuildClampTable()
	{
		uint8_t* clamp = Mdec().clamp;
		std::memset(clamp, 0, 256);
		for (int i = 0; i < 256; i++)
			clamp[256 + i] = static_cast<uint8_t>(i);
		std::memset(clamp + 512, 255, 256);
	}

	// v + 128 clamped to 0-255 through the clamp table; the index stays inside it whatever v is.
	int32_t MdecK(int64_t v)
	{
		return Mdec().clamp[std::clamp<int64_t>(v + 128 + 256, 0, 767)];
	}

	int32_t MdecSigned10(uint16_t code)
	{
		return static_cast<int32_t>(static_cast<uint32_t>(code & 0x3FF) << 22) >> 22;
	}

	// The next code of the input, or false at the end of the input buffer.
	bool MdecNextCode(uint16_t* code)
	{
		MdecState& m = Mdec();
		if (m.position + 2 > MdecLimits::BUFFER_BYTES)
			return false;
		*code = static_cast<uint16_t>(m.input[m.position] | (m.input[m.position + 1] << 8));
		m.position += 2;
		return true;
	}

	// The transform works in 64 bits and keeps 32: coefficients from any input stay defined.
	int64_t MdecMul(int64_t x, int64_t c) { return (x * c) >> 8; }

	// One line of eight values at stride step; rows shift each output right by 5.
	void MdecIdctLine(int32_t* p, int step, bool row)
	{
		const int64_t a = p[0], b = p[step], c = p[2 * step], d = p[3 * step];
		const int64_t e = p[4 * step], f = p[5 * step], g = p[6 * step], h = p[7 * step];
		const int shift = row ? 5 : 0;
		if ((b | c | d | e | f | g | h) == 0)
		{
			for (int i = 0; i < 8; i++)
				p[i * step] = static_cast<int32_t>(a >> shift);
			return;
		}
		const int64_t s0 = a + c + e + g;
		const int64_t s7 = b + d + f + h;
		const int64_t z5 = MdecMul(b + f - h - d, 473);
		const int64_t t12 = MdecMul(c - g, 362) - c - g;
		const int64_t t1 = a - e + t12;
		const int64_t t6 = MdecMul(d - f, 669) + z5 - s7;
		const int64_t t5 = MdecMul(b + h - d - f, 362) - t6;
		const int64_t t3 = a + e - c - g;
		const int64_t t4 = MdecMul(b - h, 277) + t5 - z5;
		const int64_t out[8] = {s0 + s7, t1 + t6, a - e - t12 + t5, t3 - t4, t3 + t4, a - e - t12 - t5, t1 - t6, s0 - s7};
		for (int i = 0; i < 8; i++)
			p[i * step] = static_cast<int32_t>(static_cast<uint64_t>(out[i] >> shift));
	}

	// One block's codes into coefficients; returns at its end code, past coefficient 63 or at the
	// end of the input.
	void MdecDecodeBlock(int32_t* block, const int32_t* table)
	{
		std::fill(block, block + 64, 0);
		uint16_t header;
		if (!MdecNextCode(&header))
			return;
		block[0] = MdecSigned10(header) * table[0];
		const int32_t q = header >> 10;
		int k = 0;
		uint16_t code;
		while (MdecNextCode(&code) && code != MDEC_END_OF_BLOCK)
		{
			k += (code >> 10) + 1;
			if (k > 63)
				break;
			block[mdecZigZag[k]] = q * MdecSigned10(code) * table[k] / 8;
		}
	}

	// The three converted values of pixel (x, y).
	void MdecPixel(const int32_t (*blocks)[64], int x, int y, int32_t* first, int32_t* green, int32_t* last)
	{
		const int64_t luma = blocks[2 + (y >= 8) * 2 + (x >= 8)][(y & 7) * 8 + (x & 7)];
		const int64_t p = blocks[0][(y / 2) * 8 + x / 2];
		const int64_t q = blocks[1][(y / 2) * 8 + x / 2];
		*first = MdecK(luma + ((p * 1814) >> 10));
		*green = MdecK(luma + ((p * -351) >> 10) + ((q * -731) >> 10));
		*last = MdecK(luma + ((q * 1435) >> 10));
	}

	// The block register's word count, or -1 (logged) when it does not fit a signed 32-bit value.
	int64_t MdecWords(uint32_t bcr, const char* channel)
	{
		const int64_t words = static_cast<int64_t>(bcr >> 16) * (bcr & 0xFFFF);
		if (words > INT32_MAX)
		{
			Console::Error("%s DMA transfer overflow !", channel);
			return -1;
		}
		return words;
	}

	void MdecEndChannel(uint32_t n)
	{
		iopDmaChannel(n).chcr &= ~IopDmaBits::CHCR_BUSY;
		psxDmaInterrupt(n);
	}
} // namespace

void mdecInit()
{
	MdecState& m = Mdec();
	m.position = 0;
	m.command = 0;
	MdecBuildClampTable();
}

void mdecWriteCommand(uint32_t value)
{
	Mdec().command = value;
}

uint32_t mdecReadCommand()
{
	return Mdec().command;
}

void mdecWriteControl(uint32_t value)
{
	if (value & 0x80000000)
		MdecBuildClampTable();
}

void psxDma0(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
	if (chcr != MDEC_DMA0_CONTROL)
		return;
	const int64_t words = MdecWords(bcr, "psxDma0");
	if (words < 0)
		return;
	MdecState& m = Mdec();
	const size_t copied = std::min<size_t>(static_cast<size_t>(words), MdecLimits::BUFFER_BYTES / 4);
	for (size_t i = 0; i < copied; i++)
	{
		const uint32_t word = iopMemRead32(madr + static_cast<uint32_t>(i * 4));
		std::memcpy(m.input + i * 4, &word, 4);
	}

	if (m.command == MDEC_LOAD_TABLES)
	{
		for (int i = 0; i < 64; i++)
		{
			m.luminance[i] = (m.input[i] * mdecAanScales[mdecZigZag[i]]) >> 12;
			m.chrominance[i] = (m.input[64 + i] * mdecAanScales[mdecZigZag[i]]) >> 12;
		}
	}
	else if ((m.command & 0xF5FF0000) == 0x30000000)
		m.position = 0;

	MdecEndChannel(0);
}

void psxDma1(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
	if (chcr != MDEC_DMA1_CONTROL)
		return;
	const int64_t requested = MdecWords(bcr, "psxDma1");
	if (requested < 0)
		return;
	if (requested == 0)
	{
		MdecEndChannel(1);
		return;
	}
	MdecState& m = Mdec();
	const bool rgb15 = (m.command & (1u << 27)) != 0;
	const size_t mb_bytes = (rgb15 ? MdecLimits::MACROBLOCK_WORDS_15 : MdecLimits::MACROBLOCK_WORDS_24) * 4;
	const size_t words = std::min<size_t>(static_cast<size_t>(requested), MdecLimits::BUFFER_BYTES / 4);
	const size_t wanted = (words * 4 + mb_bytes - 1) / mb_bytes;
	const size_t macroblocks = std::min(wanted, MdecLimits::BUFFER_BYTES / mb_bytes);

	int32_t blocks[6][64];
	uint8_t* out = m.output;
	for (size_t i = 0; i < macroblocks; i++, out += mb_bytes)
	{
		mdecDecodeMacroblock(blocks);
		if (rgb15)
		{
			uint16_t pixels[256];
			mdecToRgb15(blocks, pixels);
			std::memcpy(out, pixels, sizeof(pixels));
		}
		else
			mdecToRgb24(blocks, out);
	}

	const uint32_t base = madr & 0xFFFFFF;
	for (size_t i = 0; i < words; i++)
	{
		uint32_t word;
		std::memcpy(&word, m.output + i * 4, 4);
		iopMemWrite32(base + static_cast<uint32_t>(i * 4), word);
	}
	MdecEndChannel(1);
}

void mdecIdct(int32_t* block)
{
	for (int column = 0; column < 8; column++)
		MdecIdctLine(block + column, 8, false);
	for (int row = 0; row < 8; row++)
		MdecIdctLine(block + row * 8, 1, true);
}

void mdecDecodeMacroblock(int32_t (*blocks)[64])
{
	const MdecState& m = Mdec();
	for (int i = 0; i < 6; i++)
	{
		MdecDecodeBlock(blocks[i], i < 2 ? m.chrominance : m.luminance);
		mdecIdct(blocks[i]);
	}
}

void mdecToRgb15(const int32_t (*blocks)[64], uint16_t* pixels)
{
	for (int y = 0; y < 16; y++)
	{
		for (int x = 0; x < 16; x++)
		{
			int32_t first, green, last;
			MdecPixel(blocks, x, y, &first, &green, &last);
			pixels[y * 16 + x] = static_cast<uint16_t>((first >> 3) | ((green >> 3) << 5) | ((last >> 3) << 10));
		}
	}
}

void mdecToRgb24(const int32_t (*blocks)[64], uint8_t* pixels)
{
	for (int y = 0; y < 16; y++)
	{
		for (int x = 0; x < 16; x++)
		{
			int32_t first, green, last;
			MdecPixel(blocks, x, y, &first, &green, &last);
			uint8_t* p = pixels + (y * 16 + x) * 3;
			p[0] = static_cast<uint8_t>(first);
			p[1] = static_cast<uint8_t>(green);
			p[2] = static_cast<uint8_t>(last);
		}
	}
}

size_t mdecInputPosition()
{
	return Mdec().position;
}

const int32_t* mdecLuminanceTable()
{
	return Mdec().luminance;
}

const int32_t* mdecChrominanceTable()
{
	return Mdec().chrominance;
}
