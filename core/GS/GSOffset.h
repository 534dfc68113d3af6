// GSOffset: the addressing of one buffer of GS local memory (base block, width, format), with its
// block numbers, pixel addresses and the walk over the pages a rectangle touches.
// GSPixelOffset: the cached frame and depth addresses of a FRAME/ZBUF pair.
#pragma once

#include "core/GS/GSRect.h"
#include "core/GS/GSSwizzle.h"

#include <cstdint>

class GSOffset
{
public:
	// The pages a rectangle touches, row by row. Columns are page indices within a page row, end
	// exclusive; page (firstPage + r * stride + column) mod 512 is visited for row r.
	struct PageLooper
	{
		int32_t firstRowStart;
		int32_t firstRowEnd;
		int32_t midRowStart;
		int32_t midRowEnd;
		int32_t lastRowStart;
		int32_t lastRowEnd;
		int32_t firstPage; // page of column 0 of the first page row, not wrapped
		int32_t stride; // pages per row
		int32_t rowCount;
		bool slowPath; // more than 512 page visits: pages may repeat

		// Calls fn(page) for every page of the walk, each page once.
		template <typename Fn>
		void LoopPages(Fn&& fn) const;
	};

	GSSwizzleLayout layout{};
	int32_t bp = 0; // base block
	uint32_t bw = 0; // width in pages
	uint32_t psm = 0;
	uint32_t reserved = 0; // keeps copies and comparisons of whole offsets free of padding

	GSOffset() = default;

	// `registerWidth` is in units of 64 pixels, as in the GS registers.
	GSOffset(const GSSwizzleLayout& swizzle, uint32_t basePointer, uint32_t registerWidth, uint32_t format)
		: layout(swizzle)
		, bp(static_cast<int32_t>(basePointer))
		, bw(registerWidth >> (swizzle.pageShift[0] - 6))
		, psm(format)
	{
	}

	// Block number (0-16383) of pixel (x, y).
	uint32_t BlockNumber(int x, int y) const
	{
		const uint32_t page = (static_cast<uint32_t>(y) >> layout.pageShift[1]) * bw +
							  (static_cast<uint32_t>(x) >> layout.pageShift[0]);
		const uint32_t block =
			layout.blockTable[(y >> layout.blockShift[1]) & 7][(x >> layout.blockShift[0]) & 7];
		return ((static_cast<uint32_t>(bp) + page * 32 + block) ^ static_cast<uint32_t>(layout.blockXor)) & 0x3FFF;
	}

	// Pixel address (in pixels of the layout) of pixel (x, y), depth XOR included. The page-row base
	// wraps within the 4 MB; the column part may run up to one page row past the end.
	uint32_t PixelAddress(int x, int y) const
	{
		const uint32_t blockPixelShift = layout.blockShift[0] + layout.blockShift[1];
		const uint32_t totalPixels = 1u << (blockPixelShift + 14);
		const uint32_t base =
			((static_cast<uint32_t>(bp) + (static_cast<uint32_t>(y) >> layout.pageShift[1]) * bw * 32) << blockPixelShift) &
			(totalPixels - 1);
		const uint32_t addr = base + static_cast<uint32_t>(layout.rowOffset[y & layout.pageMask[1]]) +
							  static_cast<uint32_t>(layout.columnOffset[y & layout.columnSelectMask][x & 0x7FF]);
		return addr ^ static_cast<uint32_t>(layout.pixelXor);
	}

	PageLooper PageLooperForRect(const GSRect& rect) const;
};

// Frame and depth addresses of a FRAME/ZBUF pair, in 16-bit units.
struct alignas(32) GSPixelOffset
{
	struct Pair
	{
		uint32_t frame;
		uint32_t depth;
	};

	Pair row[2048]; // address of pixel (0, y)
	Pair col[512]; // offset of pixel (4k, y) from pixel (0, y)
	uint32_t key;
	uint32_t fbp; // FBP * 32
	uint32_t zbp; // ZBP * 32
	uint32_t fpsm;
	uint32_t zpsm;
	uint32_t bw; // FBW
};

template <typename Fn>
void GSOffset::PageLooper::LoopPages(Fn&& fn) const
{
	uint64_t visited[8] = {};
	int previousEnd = 0;
	for (int r = 0; r < rowCount; r++)
	{
		int start = midRowStart, end = midRowEnd;
		if (r == 0)
		{
			start = firstRowStart;
			end = firstRowEnd;
		}
		else if (r == rowCount - 1)
		{
			start = lastRowStart;
			end = lastRowEnd;
		}

		const int rowBase = firstPage + r * stride;
		// Rows overlap when pages per row is smaller than the columns walked: skip what the previous
		// row already covered.
		if (!slowPath && r > 0 && rowBase + start < previousEnd)
			start = previousEnd - rowBase;
		for (int c = start; c < end; c++)
		{
			const uint32_t page = static_cast<uint32_t>(rowBase + c) & 511;
			if (slowPath)
			{
				uint64_t& word = visited[page >> 6];
				const uint64_t bit = 1ull << (page & 63);
				if (word & bit)
					continue;
				word |= bit;
			}
			fn(page);
		}
		if (end > start)
			previousEnd = rowBase + end;
	}
}
