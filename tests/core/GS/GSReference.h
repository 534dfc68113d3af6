// A plain model of the GS memory layouts for the tests: pixel addresses computed straight from the
// block and pixel order rules, and pixel-by-pixel transfers over a flat 4 MB array. It shares no code
// or tables with the implementation.
#pragma once

#include "core/GS/GSRegs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace GSRef
{
	constexpr uint32_t MEMORY_SIZE = 0x400000;

	// C16 and C16S share page size, block size and pixel order; they differ only in the order of
	// blocks within a page.
	enum class Layout
	{
		C32,
		C16,
		C16S,
		C8,
		C4,
	};

	// Sizes are in pixels, bits is the storage per pixel. In every layout a block is 256 bytes and
	// a page is 32 blocks, which the address arithmetic relies on.
	struct Geometry
	{
		int pageW, pageH, blockW, blockH, bits;
	};

	inline Geometry GetGeometry(Layout l)
	{
		switch (l)
		{
			case Layout::C32: return {64, 32, 8, 8, 32};
			case Layout::C16:
			case Layout::C16S: return {64, 64, 16, 8, 16};
			case Layout::C8: return {128, 64, 16, 16, 8};
			default: return {128, 128, 32, 16, 4};
		}
	}

	// Takes block coordinates within one page and interleaves their bits into a number from 0 to
	// 31. In C32, block (5, 2) is 1 + 8 + 16 = 25.
	inline int BlockNumber(Layout l, int bx, int by)
	{
		switch (l)
		{
			case Layout::C32:
			case Layout::C8:
				return (bx & 1) | (by & 1) << 1 | (bx & 2) << 1 | (by & 2) << 2 | (bx & 4) << 2;
			case Layout::C16:
			case Layout::C4:
				return (by & 1) | (bx & 1) << 1 | (by & 2) << 1 | (bx & 2) << 2 | (by & 4) << 2;
			default:
				// Same page shape as C16 with the higher bits placed differently: block (1, 4) is
				// 18 in C16 but 6 here.
				return (by & 1) | (bx & 1) << 1 | (by & 4) | (by & 2) << 2 | (bx & 2) << 3;
		}
	}

	inline int PixelInBlock(Layout l, int x, int y)
	{
		switch (l)
		{
			case Layout::C32:
				// The result is a word index within the block; pixel (5, 3) is 16 + 2 + 1 + 8 =
				// 27.
				return 16 * (y >> 1) + 2 * (y & 1) + (x & 1) + 4 * (x >> 1);
			case Layout::C16:
			case Layout::C16S:
				// Pixels eight apart share a word, the right one in its upper half, which is why x
				// >> 3 is the lowest bit.
				return 32 * (y >> 1) + 4 * (y & 1) + (x >> 3) + 2 * (x & 1) + 8 * ((x >> 1) & 3);
			default:
			{
				const int c = y >> 2;
				// Within each four-row column one pair of rows has its groups of four pixels
				// swapped, and which pair it is alternates from column to column.
				const int r = (((y >> 1) & 1) != ((y >> 2) & 1)) ? 4 : 0;
				const int xs = (x & 7) ^ r;
				// The word within the 16-word column. For C8 pixel (0, 2), xs is 4, so w is 8 and
				// the byte is 4 * 8 + 1 = 33.
				const int w = (xs & 1) + 4 * (xs >> 1) + 2 * (y & 1);
				if (l == Layout::C8)
					return 64 * c + 4 * w + 2 * (x >> 3) + ((y >> 1) & 1);
				return 128 * c + 8 * w + 2 * (x >> 3) + ((y >> 1) & 1);
			}
		}
	}

	// Transfers treat PSGPU24 and the undefined codes as PSMCT32.
	inline uint32_t TransferPSM(uint32_t psm)
	{
		switch (psm)
		{
			case PSMCT24:
			case PSMCT16:
			case PSMCT16S:
			case PSMT8:
			case PSMT4:
			case PSMT8H:
			case PSMT4HL:
			case PSMT4HH:
			case PSMZ32:
			case PSMZ24:
			case PSMZ16:
			case PSMZ16S:
				return psm;
			default:
				return PSMCT32;
		}
	}

	// The 24-bit formats and those held in the upper byte live in 32-bit words, so they fall
	// through to C32.
	inline Layout LayoutOf(uint32_t psm)
	{
		switch (psm)
		{
			case PSMCT16:
			case PSMZ16:
				return Layout::C16;
			case PSMCT16S:
			case PSMZ16S:
				return Layout::C16S;
			case PSMT8:
				return Layout::C8;
			case PSMT4:
				return Layout::C4;
			default:
				return Layout::C32;
		}
	}

	// Bits per pixel in the host data, not in local memory: PSMT8H sends 8 bits although each
	// pixel sits in its own 32-bit word.
	inline int HostBits(uint32_t psm)
	{
		switch (TransferPSM(psm))
		{
			case PSMCT24:
			case PSMZ24: return 24;
			case PSMCT16:
			case PSMCT16S:
			case PSMZ16:
			case PSMZ16S: return 16;
			case PSMT8:
			case PSMT8H: return 8;
			case PSMT4:
			case PSMT4HL:
			case PSMT4HH: return 4;
			default: return 32;
		}
	}

	// Address of pixel (x, y) in units of the layout's pixel, wrapped to the 4 MB.
	inline uint32_t UnitAddress(Layout l, bool depth, int x, int y, uint32_t bp, uint32_t bw)
	{
		const Geometry g = GetGeometry(l);
		// Columns wrap at 2048, so x = 2050 addresses column 2. Rows are not wrapped, and y must
		// not be negative.
		x &= 2047;
		// The width counts units of 64 pixels, while these pages are 128 wide. An odd width rounds
		// down: 5 gives 2 pages per row.
		const uint64_t pagesPerRow = (l == Layout::C8 || l == Layout::C4) ? (bw >> 1) : bw;
		const uint64_t px = static_cast<uint64_t>(x / g.pageW);
		const uint64_t py = static_cast<uint64_t>(y / g.pageH);
		const int b = BlockNumber(l, (x % g.pageW) / g.blockW, (y % g.pageH) / g.blockH);
		// The sum is taken in 64 bits and then wrapped, so a block past 16383 continues at block
		// 0.
		uint32_t block = static_cast<uint32_t>((bp + 32 * (py * pagesPerRow + px) + static_cast<uint64_t>(b)) % 16384);
		if (depth)
			block ^= 24;
		// Gives 64, 128, 256 or 512 pixels per block. The returned address therefore counts words,
		// halfwords, bytes or nibbles, and Store and Load scale it to bytes.
		const uint32_t blockPixels = 256 * 8 / static_cast<uint32_t>(g.bits);
		return block * blockPixels + static_cast<uint32_t>(PixelInBlock(l, x % g.blockW, y % g.blockH));
	}

	inline uint32_t UnitAddress(uint32_t psm, int x, int y, uint32_t bp, uint32_t bw)
	{
		return UnitAddress(LayoutOf(psm), GSIsDepthPSM(psm), x, y, bp, bw);
	}

	// The bits of a 32-bit word a format owns, and where its value starts.
	inline uint32_t WordMask(uint32_t psm)
	{
		switch (psm)
		{
			case PSMCT24:
			case PSMZ24: return 0x00FFFFFF;
			case PSMT8H: return 0xFF000000;
			case PSMT4HL: return 0x0F000000;
			case PSMT4HH: return 0xF0000000;
			default: return 0xFFFFFFFF;
		}
	}

	inline int WordShift(uint32_t psm)
	{
		// Must match WordMask: the shift brings the mask's lowest bit to bit 0.
		return (psm == PSMT8H || psm == PSMT4HL) ? 24 : (psm == PSMT4HH) ? 28 : 0;
	}

	// Stores or loads a raw pixel value of a (transfer-normalised) format at (x, y).
	inline void Store(std::vector<uint8_t>& mem, uint32_t psm, int x, int y, uint32_t bp, uint32_t bw, uint32_t v)
	{
		const uint32_t a = UnitAddress(psm, x, y, bp, bw);
		switch (LayoutOf(psm))
		{
			case Layout::C32:
			{
				uint32_t w;
				std::memcpy(&w, &mem[a * 4], 4);
				const uint32_t mask = WordMask(psm);
				// Only the format's own bits change, so formats sharing a word coexist. Storing 5
				// as PSMT4HL into 0xAABBCCDD gives 0xA5BBCCDD.
				w = (w & ~mask) | ((v << WordShift(psm)) & mask);
				std::memcpy(&mem[a * 4], &w, 4);
				break;
			}
			case Layout::C16:
			case Layout::C16S:
			{
				const uint16_t h = static_cast<uint16_t>(v);
				std::memcpy(&mem[a * 2], &h, 2);
				break;
			}
			case Layout::C8:
				mem[a] = static_cast<uint8_t>(v);
				break;
			case Layout::C4:
			{
				uint8_t& b = mem[a >> 1];
				// An even address is the low nibble, an odd one the high nibble; the neighbor is
				// preserved.
				b = (a & 1) ? static_cast<uint8_t>((b & 0x0F) | (v & 0x0F) << 4) : static_cast<uint8_t>((b & 0xF0) | (v & 0x0F));
				break;
			}
		}
	}

	inline uint32_t Load(const std::vector<uint8_t>& mem, uint32_t psm, int x, int y, uint32_t bp, uint32_t bw)
	{
		const uint32_t a = UnitAddress(psm, x, y, bp, bw);
		switch (LayoutOf(psm))
		{
			case Layout::C32:
			{
				uint32_t w;
				std::memcpy(&w, &mem[a * 4], 4);
				return (w & WordMask(psm)) >> WordShift(psm);
			}
			case Layout::C16:
			case Layout::C16S:
			{
				uint16_t h;
				std::memcpy(&h, &mem[a * 2], 2);
				return h;
			}
			case Layout::C8:
				return mem[a];
			default:
				return (mem[a >> 1] >> ((a & 1) * 4)) & 0x0F;
		}
	}

	inline uint32_t HostPixel(const uint8_t* data, int bits, int64_t k)
	{
		switch (bits)
		{
			// The top byte is widened to unsigned before the shift, since a byte of 0x80 or more
			// would not fit a signed int.
			case 32: return data[k * 4] | data[k * 4 + 1] << 8 | data[k * 4 + 2] << 16 | static_cast<uint32_t>(data[k * 4 + 3]) << 24;
			case 24: return data[k * 3] | data[k * 3 + 1] << 8 | data[k * 3 + 2] << 16;
			case 16: return data[k * 2] | data[k * 2 + 1] << 8;
			case 8: return data[k];
			default: return (data[k >> 1] >> ((k & 1) * 4)) & 0x0F;
		}
	}

	inline void PutHostPixel(uint8_t* data, int bits, int64_t k, uint32_t v)
	{
		switch (bits)
		{
			case 32:
			case 24:
			case 16:
				for (int i = 0; i < bits / 8; i++)
					data[k * (bits / 8) + i] = static_cast<uint8_t>(v >> (8 * i));
				break;
			case 8:
				data[k] = static_cast<uint8_t>(v);
				break;
			default:
			{
				uint8_t& b = data[k >> 1];
				// For an even k the value is merged unmasked, so v must be below 16. Load
				// guarantees that for the 4-bit formats.
				b = (k & 1) ? static_cast<uint8_t>((b & 0x0F) | v << 4) : static_cast<uint8_t>((b & 0xF0) | v);
				break;
			}
		}
	}

	struct Transfer
	{
		uint32_t psm;
		uint32_t bp;
		uint32_t bw;
		// Left, top, width and height of the rectangle. The height is read only when writing PSMT4
		// with an odd width.
		int sx, sy, rw, rh;
	};

	// One host-to-local call, pixel by pixel: whole pixel k goes to the k-th raster position from
	// (tx, ty). PSMT4 rectangles of odd width stop at the last row.
	inline void Write(std::vector<uint8_t>& mem, const Transfer& t, int& tx, int& ty, const uint8_t* src, int len)
	{
		const uint32_t psm = TransferPSM(t.psm);
		// The position must lie within the rectangle's columns, but it may already be below its
		// last row.
		if (t.rw == 0 || len < 1 || tx < t.sx || tx >= t.sx + t.rw || ty < 0)
			return;
		len = std::min<int>(len, static_cast<int>(MEMORY_SIZE));
		const int bits = HostBits(psm);
		// A trailing partial pixel is dropped: 10 bytes are 3 pixels at 24 bits and 20 pixels at 4
		// bits.
		const int64_t count = (bits == 4) ? int64_t(len) * 2 : len / (bits / 8);
		const bool bounded = (psm == PSMT4 && (t.rw & 1));
		for (int64_t k = 0; k < count; k++)
		{
			if (bounded && ty >= t.sy + t.rh)
				break;
			Store(mem, psm, tx, ty, t.bp, t.bw, HostPixel(src, bits, k));
			// The position is the caller's, so the next call resumes where this one stopped.
			if (++tx == t.sx + t.rw)
			{
				tx = t.sx;
				ty++;
			}
		}
	}

	// Walks the same raster path as Write but has no stop at the last row, so len alone decides
	// how much is read. dst must have room for it.
	inline void Read(const std::vector<uint8_t>& mem, const Transfer& t, int& tx, int& ty, uint8_t* dst, int len)
	{
		const uint32_t psm = TransferPSM(t.psm);
		if (t.rw == 0 || len < 1 || tx < t.sx || tx >= t.sx + t.rw || ty < 0)
			return;
		len = std::min<int>(len, static_cast<int>(MEMORY_SIZE));
		const int bits = HostBits(psm);
		const int64_t count = (bits == 4) ? int64_t(len) * 2 : len / (bits / 8);
		for (int64_t k = 0; k < count; k++)
		{
			PutHostPixel(dst, bits, k, Load(mem, psm, tx, ty, t.bp, t.bw));
			if (++tx == t.sx + t.rw)
			{
				tx = t.sx;
				ty++;
			}
		}
	}
} // namespace GSRef
