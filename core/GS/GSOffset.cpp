#include "core/GS/GSOffset.h"

namespace
{
	struct BlockRange
	{
		int begin;
		int end;
	};

	// True when no block of rows [rows) x columns [cols) has a table number on the given side of
	// `split` (below it when `below`, else at or above it).
	bool NoBlockOnSide(const uint8_t (*table)[8], BlockRange rows, BlockRange cols, int split, bool below)
	{
		for (int by = rows.begin; by < rows.end; by++)
		{
			for (int bx = cols.begin; bx < cols.end; bx++)
			{
				const int t = table[by & 7][bx & 7];
				if ((t < split) == below)
					return false;
			}
		}
		return true;
	}
} // namespace

GSOffset::PageLooper GSOffset::PageLooperForRect(const GSRect& rect) const
{
	const int psx = layout.pageShift[0];
	const int psy = layout.pageShift[1];
	const int pgW = 1 << psx;
	const int pgH = 1 << psy;
	const bool misaligned = (bp & 31) != 0;

	PageLooper looper;
	looper.firstPage = (bp >> 5) + (rect.top >> psy) * static_cast<int32_t>(bw);
	looper.stride = static_cast<int32_t>(bw);
	looper.rowCount = ((rect.bottom + pgH - 1) >> psy) - (rect.top >> psy);

	const int f0 = rect.left >> psx;
	const int h0 = ((rect.right + pgW - 1) >> psx) + (misaligned ? 1 : 0);
	looper.firstRowStart = looper.midRowStart = looper.lastRowStart = f0;
	looper.firstRowEnd = looper.midRowEnd = looper.lastRowEnd = h0;
	looper.slowPath = (looper.rowCount * looper.stride - f0 + h0) > 512;

	if (!misaligned)
		return looper;

	// A page of the buffer then spreads over two memory pages: blocks with table number t < O stay
	// in the page's own memory page, the others land in the next one. Drop the first or last page
	// column of a row group when none of its blocks reach it.
	const int bsx = layout.blockShift[0];
	const int bsy = layout.blockShift[1];
	const int L = pgW >> bsx; // blocks per page across
	const int H = pgH >> bsy; // blocks per page down
	const int O = 32 - (bp & 31);

	const int bl = rect.left >> bsx;
	const int bt = rect.top >> bsy;
	const int br = (rect.right + (1 << bsx) - 1) >> bsx;
	const int bb = (rect.bottom + (1 << bsy) - 1) >> bsy;
	const int il = (bl + L - 1) & ~(L - 1);
	const int it = (bt + H - 1) & ~(H - 1);
	const int ir = br & ~(L - 1);
	const int ib = bb & ~(H - 1);

	BlockRange firstCols, lastCols;
	if (ir < il || (il == ir && (bl == il || br == il)))
	{
		firstCols = lastCols = {bl, br};
	}
	else
	{
		firstCols = (bl == il) ? BlockRange{0, L} : BlockRange{bl, il};
		lastCols = (br == ir) ? BlockRange{0, L} : BlockRange{ir, br};
	}

	const uint8_t (*table)[8] = layout.blockTable;
	auto refine = [&](BlockRange rows, int32_t& start, int32_t& end) {
		start = f0;
		end = h0;
		if (NoBlockOnSide(table, rows, firstCols, O, true))
			start = f0 + 1;
		if (NoBlockOnSide(table, rows, lastCols, O, false))
			end = h0 - 1;
	};

	if (ib < it || (it == ib && (bt == it || bb == it)))
	{
		// The rectangle lies within one page row.
		refine({bt, bb}, looper.firstRowStart, looper.firstRowEnd);
		return looper;
	}

	refine({0, H}, looper.midRowStart, looper.midRowEnd);

	if (bt == it)
	{
		looper.firstRowStart = looper.midRowStart;
		looper.firstRowEnd = looper.midRowEnd;
	}
	else
	{
		refine({bt, it}, looper.firstRowStart, looper.firstRowEnd);
	}

	if (bb == ib)
	{
		looper.lastRowStart = looper.midRowStart;
		looper.lastRowEnd = looper.midRowEnd;
	}
	else
	{
		refine({ib, bb}, looper.lastRowStart, looper.lastRowEnd);
	}

	return looper;
}
