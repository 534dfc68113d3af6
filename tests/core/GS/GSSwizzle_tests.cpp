/*
 * Checks the GS memory layouts from three sides: block numbers within a page, pixel offsets within
 * a block, and whole addresses for many bases and widths. The first two tests sample the
 * GSLocalMemory address functions through BlockRows and PixelRow and compare them with literal
 * orders. The address test sweeps coordinates against GSRef::UnitAddress. The last two run
 * GSBlock's whole-block converters and use GSRef::PixelInBlock to find where each pixel must have
 * landed. The tests share no mutable state.
 */
#include "core/GS/GSBlock.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSSwizzle.h"

#include "GSReference.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
	// Block numbers of a whole page, row by row, as a layout's pixel addresses give them.
	std::vector<std::vector<int>> BlockRows(uint32_t (*address)(int, int, uint32_t, uint32_t), int pageW, int pageH,
		int blockW, int blockH, int blockPixels)
	{
		// One pixel per block is enough, since dividing by the block's pixel count drops the
		// in-block offset: 32-bit pixel (16, 8) has address 384, and 384 / 64 is block 6.
		std::vector<std::vector<int>> rows;
		for (int y = 0; y < pageH; y += blockH)
		{
			std::vector<int> row;
			for (int x = 0; x < pageW; x += blockW)
				row.push_back(static_cast<int>(address(x, y, 0, 1) / blockPixels));
			rows.push_back(row);
		}
		return rows;
	}

	// In-block offsets of one row of block 0.
	std::vector<int> PixelRow(uint32_t (*address)(int, int, uint32_t, uint32_t), int y, int blockW)
	{
		std::vector<int> row;
		for (int x = 0; x < blockW; x++)
			row.push_back(static_cast<int>(address(x, y, 0, 2)));
		return row;
	}
} // namespace

TEST(GSSwizzle, BlockOrdersWithinAPage)
{
	using Rows = std::vector<std::vector<int>>;
	// Column and row bits interleave into the block number. Here column bits 0, 1, 2 weigh 1, 4,
	// 16 and row bits 0, 1 weigh 2, 8, so row 1, column 2 is 2 + 4 = 6.
	const Rows order32 = {{0, 1, 4, 5, 16, 17, 20, 21}, {2, 3, 6, 7, 18, 19, 22, 23}, {8, 9, 12, 13, 24, 25, 28, 29},
		{10, 11, 14, 15, 26, 27, 30, 31}};
	const Rows order16 = {{0, 2, 8, 10}, {1, 3, 9, 11}, {4, 6, 12, 14}, {5, 7, 13, 15}, {16, 18, 24, 26},
		{17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31}};
	// Row bits 0, 1, 2 weigh 1, 8, 4 and column bits 0, 1 weigh 2, 16: row 6, column 3 is 8 + 4 +
	// 2 + 16 = 30.
	const Rows order16S = {{0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26}, {9, 11, 25, 27}, {4, 6, 20, 22},
		{5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31}};

	// Formats share an order when their pages divide alike: the 8-bit page has 8 x 4 blocks like
	// the 32-bit one, the 4-bit page 4 x 8 like the 16-bit one.
	EXPECT_EQ(BlockRows(&GSLocalMemory::PixelAddress32, 64, 32, 8, 8, 64), order32);
	EXPECT_EQ(BlockRows(&GSLocalMemory::PixelAddress8, 128, 64, 16, 16, 256), order32);
	EXPECT_EQ(BlockRows(&GSLocalMemory::PixelAddress16, 64, 64, 16, 8, 128), order16);
	EXPECT_EQ(BlockRows(&GSLocalMemory::PixelAddress4, 128, 128, 32, 16, 512), order16);
	EXPECT_EQ(BlockRows(&GSLocalMemory::PixelAddress16S, 64, 64, 16, 8, 128), order16S);

	// Depth formats move block b of a page to b XOR 24.
	EXPECT_EQ(GSLocalMemory::PixelAddressZ32(0, 0, 0, 1) / 64, 24u);
	EXPECT_EQ(GSLocalMemory::PixelAddressZ32(8, 0, 0, 1) / 64, 25u);
	EXPECT_EQ(GSLocalMemory::PixelAddressZ16(0, 0, 0, 1) / 128, 24u);
	EXPECT_EQ(GSLocalMemory::PixelAddressZ16S(0, 0, 0, 1) / 128, 24u);

	// The tables index [by & 7][bx & 7] and repeat.
	for (int by = 0; by < 8; by++)
	{
		for (int bx = 0; bx < 8; bx++)
		{
			// The masks fold the table index onto the smaller literal: by 5, bx 2 must equal
			// order32[1][2] = 6 and order16[5][2] = 25.
			EXPECT_EQ(GSSwizzle::blockTable32[by][bx], order32[by & 3][bx]);
			EXPECT_EQ(GSSwizzle::blockTable16[by][bx], order16[by][bx & 3]);
			EXPECT_EQ(GSSwizzle::blockTable16S[by][bx], order16S[by][bx & 3]);
		}
	}
}

TEST(GSSwizzle, PixelOrdersWithinABlock)
{
	using Row = std::vector<int>;
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress32, 0, 8), (Row{0, 1, 4, 5, 8, 9, 12, 13}));
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress32, 1, 8), (Row{2, 3, 6, 7, 10, 11, 14, 15}));
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress32, 2, 8)[0], 16);

	// Pixels 8-15 sit one offset above pixels 0-7: x 1 is at 2 and x 9 at 3. The second row is the
	// first plus 4.
	const Row row16a = {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27};
	const Row row16b = {4, 6, 12, 14, 20, 22, 28, 30, 5, 7, 13, 15, 21, 23, 29, 31};
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress16, 0, 16), row16a);
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress16, 1, 16), row16b);
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress16S, 0, 16), row16a);
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress16S, 1, 16), row16b);

	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress8, 0, 16), (Row{0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54}));
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress8, 1, 16), (Row{8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62}));
	// Rows 2 and 3 repeat rows 0 and 1 with neighbouring groups of four swapped and each offset
	// one higher: 32, 36, 48, 52 come first as 33, 37, 49, 53.
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress8, 2, 16), (Row{33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23}));
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress8, 3, 16), (Row{41, 45, 57, 61, 9, 13, 25, 29, 43, 47, 59, 63, 11, 15, 27, 31}));

	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress4, 0, 32),
		(Row{0, 8, 32, 40, 64, 72, 96, 104, 2, 10, 34, 42, 66, 74, 98, 106, 4, 12, 36, 44, 68, 76, 100, 108, 6, 14,
			38, 46, 70, 78, 102, 110}));
	EXPECT_EQ(PixelRow(&GSLocalMemory::PixelAddress4, 2, 32),
		(Row{65, 73, 97, 105, 1, 9, 33, 41, 67, 75, 99, 107, 3, 11, 35, 43, 69, 77, 101, 109, 5, 13, 37, 45, 71,
			79, 103, 111, 7, 15, 39, 47}));
}

// The table-driven addresses agree with the rules for whole page rows, including bases near the end
// of memory (where only the page-row base wraps and the mirror covers the rest) and x past 2048.
TEST(GSSwizzle, TableAddressesMatchTheRules)
{
	struct Case
	{
		uint32_t psm;
		uint32_t (*address)(int, int, uint32_t, uint32_t);
		uint32_t memoryPixels;
	};
	const Case cases[] = {
		{PSMCT32, &GSLocalMemory::PixelAddress32, 1u << 20},
		{PSMCT16, &GSLocalMemory::PixelAddress16, 1u << 21},
		{PSMCT16S, &GSLocalMemory::PixelAddress16S, 1u << 21},
		{PSMT8, &GSLocalMemory::PixelAddress8, 1u << 22},
		{PSMT4, &GSLocalMemory::PixelAddress4, 1u << 23},
		{PSMZ32, &GSLocalMemory::PixelAddressZ32, 1u << 20},
		{PSMZ16, &GSLocalMemory::PixelAddressZ16, 1u << 21},
		{PSMZ16S, &GSLocalMemory::PixelAddressZ16S, 1u << 21},
	};
	// Each pair is a base block and a buffer width. Block 16383 is the last of 16384 blocks of 256
	// bytes, so larger coordinates run past the end of memory.
	const uint32_t bases[][2] = {{0, 1}, {37, 3}, {16383, 10}, {16000, 0}};

	for (const Case& c : cases)
	{
		const GSRef::Geometry g = GSRef::GetGeometry(GSRef::LayoutOf(c.psm));
		for (const auto& [bp, bw] : bases)
		{
			// Each line of the first page row is tested, then every seventh of the second: for
			// 32-line pages 32, 39, 46, 53 and 60.
			for (int y = 0; y < 2 * g.pageH; y += (y < g.pageH ? 1 : 7))
			{
				for (int x = 0; x < 3 * g.pageW; x++)
				{
					const uint32_t expected = GSRef::UnitAddress(c.psm, x, y, bp, bw);
					ASSERT_EQ(c.address(x, y, bp, bw) % c.memoryPixels, expected)
						<< "psm " << c.psm << " bp " << bp << " bw " << bw << " (" << x << ", " << y << ")";
				}
				const int wide = 2048 + 5;
				ASSERT_EQ(c.address(wide, y, bp, bw) % c.memoryPixels, GSRef::UnitAddress(c.psm, wide, y, bp, bw));
			}
		}
	}
}

// Each whole-block conversion puts pixel (x, y) of its rows at the in-block offset of the rules, and
// reading the block gives the rows back.
TEST(GSSwizzle, BlockConversionsFollowThePixelOrder)
{
	struct Case
	{
		GSRef::Layout layout;
		void (*write)(uint8_t*, const uint8_t*, int);
		void (*read)(const uint8_t*, uint8_t*, int);
	};
	const Case cases[] = {
		{GSRef::Layout::C32, &GSBlock::WriteBlock32, &GSBlock::ReadBlock32},
		{GSRef::Layout::C16, &GSBlock::WriteBlock16, &GSBlock::ReadBlock16},
		{GSRef::Layout::C8, &GSBlock::WriteBlock8, &GSBlock::ReadBlock8},
		{GSRef::Layout::C4, &GSBlock::WriteBlock4, &GSBlock::ReadBlock4},
	};

	for (const Case& c : cases)
	{
		const GSRef::Geometry g = GSRef::GetGeometry(c.layout);
		const int rowBytes = g.blockW * g.bits / 8;
		const int pitch = rowBytes + 7; // odd pitch: rows at every alignment
		std::vector<uint8_t> rows(static_cast<size_t>(pitch) * g.blockH);
		// 131 is odd, so any 256 consecutive bytes all differ and a byte taken from the wrong
		// place shows up.
		for (size_t i = 0; i < rows.size(); i++)
			rows[i] = static_cast<uint8_t>(i * 131 + 17);

		alignas(16) uint8_t block[256];
		c.write(block, rows.data(), pitch);

		std::vector<uint8_t> mem(256);
		std::memcpy(mem.data(), block, 256);
		for (int y = 0; y < g.blockH; y++)
		{
			for (int x = 0; x < g.blockW; x++)
			{
				const uint32_t unit = static_cast<uint32_t>(GSRef::PixelInBlock(c.layout, x, y));
				const uint8_t* row = rows.data() + y * pitch;
				uint32_t expected, actual;
				switch (g.bits)
				{
					case 32: std::memcpy(&expected, row + x * 4, 4); std::memcpy(&actual, block + unit * 4, 4); break;
					case 16: expected = row[x * 2] | row[x * 2 + 1] << 8; actual = block[unit * 2] | block[unit * 2 + 1] << 8; break;
					case 8: expected = row[x]; actual = block[unit]; break;
					// 4-bit pixels pack two to a byte, the even one in the low nibble: x 5 is the
					// high nibble of row[2].
					default: expected = (row[x / 2] >> (x % 2 * 4)) & 15; actual = (block[unit / 2] >> (unit % 2 * 4)) & 15; break;
				}
				ASSERT_EQ(actual, expected) << "bits " << g.bits << " (" << x << ", " << y << ")";
			}
		}

		std::vector<uint8_t> back(rows.size(), 0xEE);
		c.read(block, back.data(), pitch);
		for (int y = 0; y < g.blockH; y++)
			EXPECT_EQ(0, std::memcmp(back.data() + y * pitch, rows.data() + y * pitch, rowBytes)) << "bits " << g.bits << " row " << y;
		// Bytes between the rows stay untouched.
		EXPECT_EQ(back[rowBytes], 0xEE);
	}
}

TEST(GSSwizzle, MaskedBlockWriteKeepsTheOtherBits)
{
	alignas(16) uint8_t block[256];
	std::memset(block, 0xFF, sizeof(block));
	alignas(16) uint32_t words[64];
	for (int i = 0; i < 64; i++)
		words[i] = static_cast<uint32_t>(i) << 24 | 0x00123456;

	// Bits set in the mask come from the source, the rest stay as they were. The source rows are
	// 32 bytes apart, eight packed 32-bit pixels.
	GSBlock::WriteBlock32Masked(block, reinterpret_cast<const uint8_t*>(words), 32, 0x0F000000);
	for (int y = 0; y < 8; y++)
	{
		for (int x = 0; x < 8; x++)
		{
			uint32_t w;
			std::memcpy(&w, block + GSRef::PixelInBlock(GSRef::Layout::C32, x, y) * 4, 4);
			// Pixel (3, 2) has source word 0x13123456; only its 3 passes the mask, giving
			// 0xF3FFFFFF.
			EXPECT_EQ(w, 0xF0FFFFFFu | ((static_cast<uint32_t>(y * 8 + x) & 0xF) << 24));
		}
	}
}
