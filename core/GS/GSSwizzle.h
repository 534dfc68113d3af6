// GSSwizzle: the page, block and column geometry of the five GS memory layouts, and the tables that
// turn a pixel (x, y) of a buffer into its place in memory.
//
// Layouts (pixels of the layout's size; every page is 8 KB, every block 256 bytes):
//   32-bit    page 64 x 32,   block 8 x 8,   8 x 4 blocks per page
//   16-bit    page 64 x 64,   block 16 x 8,  4 x 8 blocks per page
//   16-bit S  as 16-bit with another block order within the page
//   8-bit     page 128 x 64,  block 16 x 16, 8 x 4 blocks per page
//   4-bit     page 128 x 128, block 32 x 16, 4 x 8 blocks per page
//
// The offset of pixel (x, y) within the page row of its buffer is
//   rowOffset[y & pageMask.y] + columnOffset[y & columnSelectMask][x & 2047]
// in units of the layout's pixel; the column offset includes the page column (x / page width).
#pragma once

#include <array>
#include <cstdint>

struct GSSwizzleLayout
{
	const uint8_t (*blockTable)[8]; // [by & 7][bx & 7]: block number within the page
	const int32_t* rowOffset; // in-page offset of (0, y)
	const int32_t* const* columnOffset; // 8 tables of 4096 entries, chosen by y & columnSelectMask
	int32_t pageMask[2];
	int32_t blockMask[2];
	int32_t columnSelectMask;
	uint8_t pageShift[2];
	uint8_t blockShift[2];
	int32_t blockXor; // 24 for depth formats
	int32_t pixelXor; // 0x600 (32-bit) or 0xC00 (16-bit) for depth formats
};
static_assert(sizeof(GSSwizzleLayout) == 56);

namespace GSSwizzle
{
	constexpr int COLUMN_TABLE_SIZE = 4096;
	using ColumnTable = std::array<int32_t, COLUMN_TABLE_SIZE>;

	// Block tables, [by & 7][bx & 7]. The 8-bit formats number their blocks as the 32-bit ones do,
	// the 4-bit formats as the 16-bit ones.
	extern const uint8_t blockTable32[8][8];
	extern const uint8_t blockTable16[8][8];
	extern const uint8_t blockTable16S[8][8];

	// Row offsets, one per row of a page.
	extern const std::array<int32_t, 32> rowOffset32;
	extern const std::array<int32_t, 64> rowOffset16;
	extern const std::array<int32_t, 64> rowOffset16S;
	extern const std::array<int32_t, 64> rowOffset8;
	extern const std::array<int32_t, 128> rowOffset4;

	// Column offsets, indexed by x (entry x equals entry x & 2047). The 32- and 16-bit layouts have
	// one table for every row; the 8- and 4-bit layouts use their second table for the rows with
	// y & 7 in 2..5.
	extern const ColumnTable columnOffset32;
	extern const ColumnTable columnOffset16;
	extern const ColumnTable columnOffset16S;
	extern const std::array<ColumnTable, 2> columnOffset8;
	extern const std::array<ColumnTable, 2> columnOffset4;

	// The eight column-table pointers of each layout, by y & 7.
	extern const int32_t* const columnOffsets32[8];
	extern const int32_t* const columnOffsets16[8];
	extern const int32_t* const columnOffsets16S[8];
	extern const int32_t* const columnOffsets8[8];
	extern const int32_t* const columnOffsets4[8];

	// Complete layouts: colour and depth variants.
	extern const GSSwizzleLayout layout32;
	extern const GSSwizzleLayout layout16;
	extern const GSSwizzleLayout layout16S;
	extern const GSSwizzleLayout layout8;
	extern const GSSwizzleLayout layout4;
	extern const GSSwizzleLayout layoutZ32;
	extern const GSSwizzleLayout layoutZ16;
	extern const GSSwizzleLayout layoutZ16S;
} // namespace GSSwizzle
