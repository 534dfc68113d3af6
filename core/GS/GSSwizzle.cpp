/*
 * Works out at compile time where a pixel of a GS buffer lies in memory and publishes the result
 * as lookup tables. The block number and the offset inside a block combine into an in-page offset,
 * which is then split into a row part and a column part for the reader to add. Block tables are
 * written out as literals, row and column tables are generated, and static assertions check the
 * literals and the split against the same formulas. The layout records at the end tie the tables
 * to their masks and shifts.
 */
#include "core/GS/GSSwizzle.h"

#include <array>

namespace
{
	enum class Kind
	{
		C32,
		C16,
		C16S,
		C8,
		C4,
	};

	// Base-2 logarithms of the page and block sizes in pixels, so a shift gives the block and a
	// mask the remainder: with blockShiftX 4, x = 37 lies in block column 2 at pixel 5.
	struct Geometry
	{
		int pageShiftX, pageShiftY;
		int blockShiftX, blockShiftY;
	};

	constexpr Geometry GetGeometry(Kind kind)
	{
		switch (kind)
		{
			case Kind::C32: return {6, 5, 3, 3};
			case Kind::C16:
			case Kind::C16S: return {6, 6, 4, 3};
			case Kind::C8: return {7, 6, 4, 4};
			case Kind::C4: return {7, 7, 5, 4};
		}
		return {};
	}

	// Block number within a page of the block at block column bx, block row by.
	constexpr int BlockNumber(Kind kind, int bx, int by)
	{
		// Each case interleaves bits of bx and by in its own order. Bits beyond the page's block
		// grid are ignored, such as bit 2 of by for C32, which is what makes the 8 x 8 tables
		// repeat. For C32, bx = 5 and by = 2 give 1 + 8 + 16 = 25.
		switch (kind)
		{
			case Kind::C32:
			case Kind::C8:
				return (bx & 1) | (by & 1) << 1 | (bx & 2) << 1 | (by & 2) << 2 | (bx & 4) << 2;
			case Kind::C16:
			case Kind::C4:
				return (by & 1) | (bx & 1) << 1 | (by & 2) << 1 | (bx & 2) << 2 | (by & 4) << 2;
			case Kind::C16S:
				return (by & 1) | (bx & 1) << 1 | (by & 4) | (by & 2) << 2 | (bx & 2) << 3;
		}
		return 0;
	}

	// Offset of pixel (x, y) from the start of its block, in pixels of the layout.
	constexpr int PixelInBlock(Kind kind, int x, int y)
	{
		switch (kind)
		{
			case Kind::C32:
				// Every two rows fill 16 consecutive pixels: x = 5, y = 3 gives 16 + 2 + 1 + 8 =
				// 27.
				return 16 * (y >> 1) + 2 * (y & 1) + (x & 1) + 4 * (x >> 1);
			case Kind::C16:
			case Kind::C16S:
				return 32 * (y >> 1) + 4 * (y & 1) + (x >> 3) + 2 * (x & 1) + 8 * ((x >> 1) & 3);
			case Kind::C8:
			case Kind::C4:
			{
				const int c = y >> 2;
				// Bits 1 and 2 of y differ for y & 7 in 2..5, and in those rows the two halves of
				// every group of eight pixels change places. For C8, pixel (0, 2) has xs = 4 and w
				// = 8, so its offset is 32 + 1 = 33, whereas (4, 2) lands at 1. Here x and y do
				// not contribute independently, which is why these layouts need two column tables.
				const int r = (((y >> 1) ^ (y >> 2)) & 1) ? 4 : 0;
				const int xs = (x & 7) ^ r;
				const int w = (xs & 1) + 4 * (xs >> 1) + 2 * (y & 1);
				if (kind == Kind::C8)
					return 64 * c + 4 * w + 2 * (x >> 3) + ((y >> 1) & 1);
				// A C4 block is 32 pixels wide, so x >> 3 runs up to 3 and needs twice the room
				// below w.
				return 128 * c + 8 * w + 2 * (x >> 3) + ((y >> 1) & 1);
			}
		}
		return 0;
	}

	// Offset of pixel (x, y) from the start of its page; x and y lie within the page.
	constexpr int InPageOffset(Kind kind, int x, int y)
	{
		const Geometry g = GetGeometry(kind);
		const int blockPixels = 1 << (g.blockShiftX + g.blockShiftY);
		// For C32, pixel (9, 10) is in block 3 (column 1, row 1) at (1, 2), giving 3 * 64 + 17 =
		// 209.
		const int block = BlockNumber(kind, x >> g.blockShiftX, y >> g.blockShiftY);
		return block * blockPixels +
			   PixelInBlock(kind, x & ((1 << g.blockShiftX) - 1), y & ((1 << g.blockShiftY) - 1));
	}

	using BlockTable = std::array<std::array<uint8_t, 8>, 8>;

	constexpr BlockTable MakeBlockTable(Kind kind)
	{
		BlockTable table{};
		for (int by = 0; by < 8; by++)
		{
			for (int bx = 0; bx < 8; bx++)
				table[by][bx] = static_cast<uint8_t>(BlockNumber(kind, bx, by));
		}
		return table;
	}

	template <int Rows>
	constexpr std::array<int32_t, Rows> MakeRowOffsets(Kind kind)
	{
		std::array<int32_t, Rows> table{};
		for (int y = 0; y < Rows; y++)
			table[y] = InPageOffset(kind, 0, y);
		return table;
	}

	// Column offsets relative to the row offset of row `y`, including the page column.
	constexpr std::array<int32_t, GSSwizzle::COLUMN_TABLE_SIZE> MakeColumnOffsets(Kind kind, int y)
	{
		const Geometry g = GetGeometry(kind);
		const int pageWidth = 1 << g.pageShiftX;
		const int pagePixels = 1 << (g.pageShiftX + g.pageShiftY);
		std::array<int32_t, GSSwizzle::COLUMN_TABLE_SIZE> table{};
		for (int x = 0; x < GSSwizzle::COLUMN_TABLE_SIZE; x++)
		{
			// Subtracting the offset of x = 0 leaves what the column adds. For C32 the entry for x
			// = 70 is 12 + 1 * 2048 = 2060; with the row offset 144 of y = 10 the sum is 2204.
			// Entries can be negative: in the C8 table for y = 2, x = 4 holds 1 - 33 = -32, so the
			// element type must stay signed.
			table[x] = InPageOffset(kind, x & (pageWidth - 1), y) - InPageOffset(kind, 0, y) +
					   ((x & 2047) >> g.pageShiftX) * pagePixels;
		}
		return table;
	}

	constexpr bool BlockTableHolds(Kind kind, const uint8_t (&table)[8][8])
	{
		for (int by = 0; by < 8; by++)
		{
			for (int bx = 0; bx < 8; bx++)
			{
				if (table[by][bx] != BlockNumber(kind, bx, by))
					return false;
			}
		}
		return true;
	}

	// The split of the 8- and 4-bit layouts into two column tables holds only if the column offsets
	// of a row depend on nothing but its class; check every row of a page against its table.
	constexpr bool ColumnTablesHold(Kind kind, const GSSwizzle::ColumnTable& a, const GSSwizzle::ColumnTable& b,
		int rows, int selectMask)
	{
		// One page width is enough, since later entries add only a page base that does not depend
		// on y. A selectMask of 0 keeps sel at 0, so every row is then checked against a.
		const Geometry g = GetGeometry(kind);
		const int pageWidth = 1 << g.pageShiftX;
		for (int y = 0; y < rows; y++)
		{
			const int sel = y & selectMask;
			const GSSwizzle::ColumnTable& table = (sel >= 2 && sel <= 5) ? b : a;
			for (int x = 0; x < pageWidth; x++)
			{
				if (table[x] != InPageOffset(kind, x, y) - InPageOffset(kind, 0, y))
					return false;
			}
		}
		return true;
	}
} // namespace

// Block numbers within a page, [by & 7][bx & 7]. The layouts with four block rows per page repeat
// their rows, those with four block columns repeat each row's entries.
alignas(64) constexpr uint8_t GSSwizzle::blockTable32[8][8] = {
	{0, 1, 4, 5, 16, 17, 20, 21},
	{2, 3, 6, 7, 18, 19, 22, 23},
	{8, 9, 12, 13, 24, 25, 28, 29},
	{10, 11, 14, 15, 26, 27, 30, 31},
	{0, 1, 4, 5, 16, 17, 20, 21},
	{2, 3, 6, 7, 18, 19, 22, 23},
	{8, 9, 12, 13, 24, 25, 28, 29},
	{10, 11, 14, 15, 26, 27, 30, 31},
};

alignas(64) constexpr uint8_t GSSwizzle::blockTable16[8][8] = {
	{0, 2, 8, 10, 0, 2, 8, 10},
	{1, 3, 9, 11, 1, 3, 9, 11},
	{4, 6, 12, 14, 4, 6, 12, 14},
	{5, 7, 13, 15, 5, 7, 13, 15},
	{16, 18, 24, 26, 16, 18, 24, 26},
	{17, 19, 25, 27, 17, 19, 25, 27},
	{20, 22, 28, 30, 20, 22, 28, 30},
	{21, 23, 29, 31, 21, 23, 29, 31},
};

alignas(64) constexpr uint8_t GSSwizzle::blockTable16S[8][8] = {
	{0, 2, 16, 18, 0, 2, 16, 18},
	{1, 3, 17, 19, 1, 3, 17, 19},
	{8, 10, 24, 26, 8, 10, 24, 26},
	{9, 11, 25, 27, 9, 11, 25, 27},
	{4, 6, 20, 22, 4, 6, 20, 22},
	{5, 7, 21, 23, 5, 7, 21, 23},
	{12, 14, 28, 30, 12, 14, 28, 30},
	{13, 15, 29, 31, 13, 15, 29, 31},
};

static_assert(BlockTableHolds(Kind::C32, GSSwizzle::blockTable32));
static_assert(BlockTableHolds(Kind::C16, GSSwizzle::blockTable16));
static_assert(BlockTableHolds(Kind::C16S, GSSwizzle::blockTable16S));
// The 8-bit layout numbers its blocks as the 32-bit one does, the 4-bit layout as the 16-bit one.
static_assert(BlockTableHolds(Kind::C8, GSSwizzle::blockTable32));
static_assert(BlockTableHolds(Kind::C4, GSSwizzle::blockTable16));

alignas(64) constexpr std::array<int32_t, 32> GSSwizzle::rowOffset32 = MakeRowOffsets<32>(Kind::C32);
alignas(64) constexpr std::array<int32_t, 64> GSSwizzle::rowOffset16 = MakeRowOffsets<64>(Kind::C16);
alignas(64) constexpr std::array<int32_t, 64> GSSwizzle::rowOffset16S = MakeRowOffsets<64>(Kind::C16S);
alignas(64) constexpr std::array<int32_t, 64> GSSwizzle::rowOffset8 = MakeRowOffsets<64>(Kind::C8);
alignas(64) constexpr std::array<int32_t, 128> GSSwizzle::rowOffset4 = MakeRowOffsets<128>(Kind::C4);

alignas(64) constexpr GSSwizzle::ColumnTable GSSwizzle::columnOffset32 = MakeColumnOffsets(Kind::C32, 0);
alignas(64) constexpr GSSwizzle::ColumnTable GSSwizzle::columnOffset16 = MakeColumnOffsets(Kind::C16, 0);
alignas(64) constexpr GSSwizzle::ColumnTable GSSwizzle::columnOffset16S = MakeColumnOffsets(Kind::C16S, 0);
// Row 0 stands for the rows with y & 7 of 0, 1, 6 and 7, row 2 for those of 2 to 5; the assertions
// below prove that any row of a class gives the same offsets.
alignas(64) constexpr std::array<GSSwizzle::ColumnTable, 2> GSSwizzle::columnOffset8 = {
	MakeColumnOffsets(Kind::C8, 0), MakeColumnOffsets(Kind::C8, 2)};
alignas(64) constexpr std::array<GSSwizzle::ColumnTable, 2> GSSwizzle::columnOffset4 = {
	MakeColumnOffsets(Kind::C4, 0), MakeColumnOffsets(Kind::C4, 2)};

static_assert(ColumnTablesHold(Kind::C32, GSSwizzle::columnOffset32, GSSwizzle::columnOffset32, 32, 0));
static_assert(ColumnTablesHold(Kind::C16, GSSwizzle::columnOffset16, GSSwizzle::columnOffset16, 64, 0));
static_assert(ColumnTablesHold(Kind::C16S, GSSwizzle::columnOffset16S, GSSwizzle::columnOffset16S, 64, 0));
static_assert(ColumnTablesHold(Kind::C8, GSSwizzle::columnOffset8[0], GSSwizzle::columnOffset8[1], 64, 7));
static_assert(ColumnTablesHold(Kind::C4, GSSwizzle::columnOffset4[0], GSSwizzle::columnOffset4[1], 128, 7));

#define GS_SAME_TABLE_8(t) {t, t, t, t, t, t, t, t}
// The position is y & 7, so b fills 2 to 5, matching the choice made in ColumnTablesHold.
#define GS_SPLIT_TABLE_8(a, b) {a, a, b, b, b, b, a, a}

constexpr const int32_t* const GSSwizzle::columnOffsets32[8] = GS_SAME_TABLE_8(GSSwizzle::columnOffset32.data());
constexpr const int32_t* const GSSwizzle::columnOffsets16[8] = GS_SAME_TABLE_8(GSSwizzle::columnOffset16.data());
constexpr const int32_t* const GSSwizzle::columnOffsets16S[8] = GS_SAME_TABLE_8(GSSwizzle::columnOffset16S.data());
constexpr const int32_t* const GSSwizzle::columnOffsets8[8] =
	GS_SPLIT_TABLE_8(GSSwizzle::columnOffset8[0].data(), GSSwizzle::columnOffset8[1].data());
constexpr const int32_t* const GSSwizzle::columnOffsets4[8] =
	GS_SPLIT_TABLE_8(GSSwizzle::columnOffset4[0].data(), GSSwizzle::columnOffset4[1].data());

#undef GS_SAME_TABLE_8
#undef GS_SPLIT_TABLE_8

// blockTable, rowOffset, columnOffset, pageMask, blockMask, columnSelectMask, pageShift, blockShift,
// blockXor, pixelXor.
constexpr GSSwizzleLayout GSSwizzle::layout32 = {GSSwizzle::blockTable32, GSSwizzle::rowOffset32.data(),
	GSSwizzle::columnOffsets32, {63, 31}, {7, 7}, 0, {6, 5}, {3, 3}, 0, 0};
constexpr GSSwizzleLayout GSSwizzle::layout16 = {GSSwizzle::blockTable16, GSSwizzle::rowOffset16.data(),
	GSSwizzle::columnOffsets16, {63, 63}, {15, 7}, 0, {6, 6}, {4, 3}, 0, 0};
constexpr GSSwizzleLayout GSSwizzle::layout16S = {GSSwizzle::blockTable16S, GSSwizzle::rowOffset16S.data(),
	GSSwizzle::columnOffsets16S, {63, 63}, {15, 7}, 0, {6, 6}, {4, 3}, 0, 0};
// The select mask must be 7 here: with 0, rows 2 to 5 would read the wrong column table.
constexpr GSSwizzleLayout GSSwizzle::layout8 = {GSSwizzle::blockTable32, GSSwizzle::rowOffset8.data(),
	GSSwizzle::columnOffsets8, {127, 63}, {15, 15}, 7, {7, 6}, {4, 4}, 0, 0};
constexpr GSSwizzleLayout GSSwizzle::layout4 = {GSSwizzle::blockTable16, GSSwizzle::rowOffset4.data(),
	GSSwizzle::columnOffsets4, {127, 127}, {31, 15}, 7, {7, 7}, {5, 4}, 0, 0};
// The depth variants share the colour tables and differ only in the two XOR values, which express
// one change: XOR 24 on a block number moves whole blocks of 64 pixels, and 24 * 64 = 0x600. Block
// 0 trades places with block 24, while page columns, being multiples of 2048, are untouched.
constexpr GSSwizzleLayout GSSwizzle::layoutZ32 = {GSSwizzle::blockTable32, GSSwizzle::rowOffset32.data(),
	GSSwizzle::columnOffsets32, {63, 31}, {7, 7}, 0, {6, 5}, {3, 3}, 24, 0x600};
// A 16-bit block holds 128 pixels, so the same block change is 24 * 128 = 0xC00 in pixels.
constexpr GSSwizzleLayout GSSwizzle::layoutZ16 = {GSSwizzle::blockTable16, GSSwizzle::rowOffset16.data(),
	GSSwizzle::columnOffsets16, {63, 63}, {15, 7}, 0, {6, 6}, {4, 3}, 24, 0xC00};
constexpr GSSwizzleLayout GSSwizzle::layoutZ16S = {GSSwizzle::blockTable16S, GSSwizzle::rowOffset16S.data(),
	GSSwizzle::columnOffsets16S, {63, 63}, {15, 7}, 0, {6, 6}, {4, 3}, 24, 0xC00};
