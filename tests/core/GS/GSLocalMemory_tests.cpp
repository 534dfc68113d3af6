#include "core/GS/GSLocalMemory.h"

#include "GSReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace
{
	GIFRegTEXA TexaOf(uint32_t ta0, bool aem, uint32_t ta1)
	{
		GIFRegTEXA t;
		t.TA0 = ta0;
		t.AEM = aem ? 1 : 0;
		t.TA1 = ta1;
		return t;
	}

	uint32_t Word(const GSLocalMemory& mem, uint32_t byte)
	{
		uint32_t w;
		std::memcpy(&w, mem.GetStorage() + byte, 4);
		return w;
	}

	class GSLocalMemoryTest : public ::testing::Test
	{
	protected:
		GSLocalMemory m_mem;
	};
} // namespace

TEST_F(GSLocalMemoryTest, StorageIsZeroedAndMirrored)
{
	uint8_t* vm = m_mem.GetStorage();
	ASSERT_NE(vm, nullptr);
	for (uint32_t i = 0; i < GSLocalMemory::MEMORY_SIZE; i += 4093)
		ASSERT_EQ(vm[i], 0);

	vm[12345] = 0x5A;
	for (uint32_t copy = 1; copy < GSLocalMemory::MEMORY_COPIES; copy++)
		EXPECT_EQ(vm[copy * GSLocalMemory::MEMORY_SIZE + 12345], 0x5A);

	// A pixel in the last page whose column offset runs past the end reads the start of memory.
	vm[0] = 0xA5;
	EXPECT_EQ(GSLocalMemory::ReadPixel32(m_mem, 64, 0, 16352, 1) & 0xFF, 0xA5u);
}

// The storage is not cleared by writing it: a memory made after another was filled must still start
// as zero, in every copy.
TEST(GSLocalMemoryStorage, ANewMemoryStartsAsZeroAfterAnEarlierOneWasFilled)
{
	{
		GSLocalMemory first;
		std::memset(first.GetStorage(), 0xA5, GSLocalMemory::MEMORY_SIZE);
	}
	GSLocalMemory second;
	const uint8_t* vm = second.GetStorage();
	for (uint32_t copy = 0; copy < GSLocalMemory::MEMORY_COPIES; copy++)
	{
		for (uint32_t i = 0; i < GSLocalMemory::MEMORY_SIZE; i += 4093)
			ASSERT_EQ(vm[copy * GSLocalMemory::MEMORY_SIZE + i], 0) << "copy " << copy << ", byte " << i;
		ASSERT_EQ(vm[(copy + 1) * GSLocalMemory::MEMORY_SIZE - 1], 0) << "copy " << copy;
	}
}

TEST_F(GSLocalMemoryTest, PixelAddressesOfKnownPixels)
{
	struct Case
	{
		int x, y;
		uint32_t byte;
	};
	// PSMCT32 at BP 0 with BW 1.
	const Case cases[] = {{0, 0, 0}, {1, 0, 4}, {0, 1, 8}, {2, 0, 16}, {8, 0, 256}, {0, 8, 512}, {64, 0, 8192}};
	for (const Case& c : cases)
	{
		EXPECT_EQ(GSLocalMemory::PixelAddress32(c.x, c.y, 0, 1) * 4, c.byte) << c.x << "," << c.y;
		// The depth twin lies 24 blocks further on.
		EXPECT_EQ(GSLocalMemory::PixelAddressZ32(c.x, c.y, 0, 1) * 4, c.byte ^ (24 * 256)) << c.x << "," << c.y;
	}

	// Block column 0, block row 2 of a 16-bit page.
	EXPECT_EQ(GSLocalMemory::PixelAddress16(0, 16, 0, 1) / 128, 4u);
	EXPECT_EQ(GSLocalMemory::PixelAddress16S(0, 16, 0, 1) / 128, 8u);

	// 8- and 4-bit buffers of width 1 have no whole page per row: every page row starts at BP.
	EXPECT_EQ(GSLocalMemory::PixelAddress8(0, 64, 5, 1), 5u * 256);
	EXPECT_EQ(GSLocalMemory::PixelAddress4(0, 128, 5, 1), 5u * 512);
}

TEST_F(GSLocalMemoryTest, PartialPixelWritesKeepTheOtherBits)
{
	uint8_t* vm = m_mem.GetStorage();
	std::memset(vm, 0xFF, 64);

	// A 4-bit write stores only the value's low nibble and keeps the neighbour.
	GSLocalMemory::WritePixel4(m_mem, 0, 0, 0x1F, 0, 1);
	EXPECT_EQ(vm[0], 0xFF);
	GSLocalMemory::WritePixel4(m_mem, 0, 0, 0x12, 0, 1);
	EXPECT_EQ(vm[0], 0xF2);
	EXPECT_EQ(GSLocalMemory::ReadPixel4(m_mem, 0, 0, 0, 1), 2u);

	GSLocalMemory::WritePixel24(m_mem, 0, 0, 0xAB123456, 0, 1);
	EXPECT_EQ(Word(m_mem, 0), 0xFF123456u);
	EXPECT_EQ(GSLocalMemory::ReadPixel24(m_mem, 0, 0, 0, 1), 0x123456u);

	GSLocalMemory::WritePixel8H(m_mem, 0, 0, 0x1AB, 0, 1);
	EXPECT_EQ(Word(m_mem, 0), 0xAB123456u);
	GSLocalMemory::WritePixel4HL(m_mem, 0, 0, 0x35, 0, 1);
	EXPECT_EQ(Word(m_mem, 0), 0xA5123456u);
	GSLocalMemory::WritePixel4HH(m_mem, 0, 0, 0x37, 0, 1);
	EXPECT_EQ(Word(m_mem, 0), 0x75123456u);
	EXPECT_EQ(GSLocalMemory::ReadPixel8H(m_mem, 0, 0, 0, 1), 0x75u);
	EXPECT_EQ(GSLocalMemory::ReadPixel4HL(m_mem, 0, 0, 0, 1), 0x5u);
	EXPECT_EQ(GSLocalMemory::ReadPixel4HH(m_mem, 0, 0, 0, 1), 0x7u);
}

TEST_F(GSLocalMemoryTest, TexelExpansion)
{
	const GIFRegTEXA aem = TexaOf(0x40, true, 0x90);
	const GIFRegTEXA noAem = TexaOf(0x40, false, 0x90);

	EXPECT_EQ(GSLocalMemory::Expand16(0x0000, aem), 0x00000000u);
	EXPECT_EQ(GSLocalMemory::Expand16(0x0000, noAem), 0x40000000u);
	EXPECT_EQ(GSLocalMemory::Expand16(0x8000, aem), 0x90000000u);
	EXPECT_EQ(GSLocalMemory::Expand16(0x8000, noAem), 0x90000000u);
	// R, G, B in bits 0-4, 5-9, 10-14 become the top five bits of each byte.
	EXPECT_EQ(GSLocalMemory::Expand16(0x7FFF, noAem), 0x40F8F8F8u);
	EXPECT_EQ(GSLocalMemory::Expand16(0x0421, noAem), 0x40080808u);

	EXPECT_EQ(GSLocalMemory::Expand24(0, aem), 0u);
	EXPECT_EQ(GSLocalMemory::Expand24(0, noAem), 0x40000000u);
	EXPECT_EQ(GSLocalMemory::Expand24(1, aem), 0x40000001u);

	// Through memory: a 16-bit texel and a palette texel.
	GIFRegTEX0 tex0;
	tex0.TBP0 = 0;
	tex0.TBW = 1;
	GSLocalMemory::WritePixel16(m_mem, 3, 2, 0x8000 | 0x1F, 0, 1);
	EXPECT_EQ(GSLocalMemory::ReadTexel16(m_mem, 3, 2, tex0, noAem), 0x900000F8u);

	m_mem.GetPalette32()[0x5C] = 0xCAFEBABE;
	GSLocalMemory::WritePixel8(m_mem, 7, 9, 0x5C, 0, 1);
	EXPECT_EQ(GSLocalMemory::ReadTexel8(m_mem, 7, 9, tex0, noAem), 0xCAFEBABEu);
	// The column tables repeat: x = 2048 reads the same byte as x = 0.
	EXPECT_EQ(GSLocalMemory::ReadPixel8(m_mem, 7 + 2048, 9, 0, 1), 0x5Cu);
}

TEST_F(GSLocalMemoryTest, WriteColorAt16KeepsTheTopBitsOfEachChannel)
{
	GSLocalMemory::WriteColorAt16(m_mem, 10, 0x80FFFFFF);
	EXPECT_EQ(GSLocalMemory::ReadPixelAt16(m_mem, 10), 0xFFFFu);
	GSLocalMemory::WriteColorAt16(m_mem, 10, 0x7F070707);
	EXPECT_EQ(GSLocalMemory::ReadPixelAt16(m_mem, 10), 0u);
	GSLocalMemory::WriteColorAt16(m_mem, 10, 0x00102030);
	EXPECT_EQ(GSLocalMemory::ReadPixelAt16(m_mem, 10), (0x10u >> 3) << 10 | (0x20u >> 3) << 5 | (0x30u >> 3));
}

TEST_F(GSLocalMemoryTest, FormatTableRows)
{
	struct Row
	{
		uint32_t psm;
		uint16_t bpp, transferBpp, paletteSize, formatClass;
		int bw, bh, pw, ph;
		uint8_t depth;
		uint32_t colorMask;
	};
	const Row rows[] = {
		{PSMCT32, 32, 32, 0, 0, 8, 8, 64, 32, 0, 0xFFFFFFFF},
		{PSMCT24, 32, 24, 0, 1, 8, 8, 64, 32, 0, 0x00FFFFFF},
		{PSMCT16, 16, 16, 0, 2, 16, 8, 64, 64, 0, 0x80F8F8F8},
		{PSMCT16S, 16, 16, 0, 2, 16, 8, 64, 64, 0, 0x80F8F8F8},
		{PSGPU24, 16, 16, 0, 3, 16, 8, 64, 64, 0, 0x00FFFFFF},
		{PSMT8, 8, 8, 256, 3, 16, 16, 128, 64, 0, 0xFFFFFFFF},
		{PSMT4, 4, 4, 16, 3, 32, 16, 128, 128, 0, 0xFFFFFFFF},
		{PSMT8H, 32, 8, 256, 3, 8, 8, 64, 32, 0, 0xFF000000},
		{PSMT4HL, 32, 4, 16, 3, 8, 8, 64, 32, 0, 0x0F000000},
		{PSMT4HH, 32, 4, 16, 3, 8, 8, 64, 32, 0, 0xF0000000},
		{PSMZ32, 32, 32, 0, 0, 8, 8, 64, 32, 1, 0xFFFFFFFF},
		{PSMZ24, 32, 24, 0, 1, 8, 8, 64, 32, 1, 0x00FFFFFF},
		{PSMZ16, 16, 16, 0, 2, 16, 8, 64, 64, 1, 0x80F8F8F8},
		{PSMZ16S, 16, 16, 0, 2, 16, 8, 64, 64, 1, 0x80F8F8F8},
		{0x03, 32, 32, 0, 3, 8, 8, 64, 32, 0, 0xFFFFFFFF},
		{0x3F, 32, 32, 0, 3, 8, 8, 64, 32, 0, 0xFFFFFFFF},
	};
	for (const Row& r : rows)
	{
		const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[r.psm];
		SCOPED_TRACE(r.psm);
		EXPECT_EQ(info.bpp, r.bpp);
		EXPECT_EQ(info.transferBpp, r.transferBpp);
		EXPECT_EQ(info.paletteSize, r.paletteSize);
		EXPECT_EQ(info.formatClass, r.formatClass);
		EXPECT_EQ(info.blockSize[0], r.bw);
		EXPECT_EQ(info.blockSize[1], r.bh);
		EXPECT_EQ(info.pageSize[0], r.pw);
		EXPECT_EQ(info.pageSize[1], r.ph);
		EXPECT_EQ(info.isDepth, r.depth);
		EXPECT_EQ(info.colorMask, r.colorMask);
		EXPECT_EQ(info.readImage, &GSLocalMemory::ReadImage);
	}

	// Undefined codes and PSGPU24 use the 32-bit pixel functions and WriteImage32.
	for (uint32_t psm : {0x03u, 0x3Fu, static_cast<uint32_t>(PSGPU24)})
	{
		const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm];
		EXPECT_EQ(info.readPixel, &GSLocalMemory::ReadPixel32);
		EXPECT_EQ(info.writePixel, &GSLocalMemory::WritePixel32);
		EXPECT_EQ(info.writeImage, &GSLocalMemory::WriteImage32);
	}
	EXPECT_EQ(GSLocalMemory::s_psmInfo[PSMZ24].writeImage, &GSLocalMemory::WriteImageZ24);
	EXPECT_EQ(GSLocalMemory::s_psmInfo[PSMT4HH].writeColorAt, &GSLocalMemory::WritePixelAt32);
	EXPECT_EQ(GSLocalMemory::s_psmInfo[PSMZ16S].writeColorAt, &GSLocalMemory::WriteColorAt16);
	EXPECT_EQ(GSLocalMemory::s_psmInfo[PSMCT16S].swizzle.blockTable, GSSwizzle::blockTable16S);
	EXPECT_EQ(GSLocalMemory::s_psmInfo[PSMZ16].swizzle.pixelXor, 0xC00);
	EXPECT_EQ(GSLocalMemory::s_readImage, &GSLocalMemory::ReadImage);

	// Every row's pixel functions go through the same addresses as the rules.
	for (uint32_t psm = 0; psm < 64; psm++)
	{
		if (psm == PSGPU24)
			continue;
		const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm];
		const uint32_t value = 0x9ABCDEF1 & (info.bpp == 32 ? info.colorMask >> GSRef::WordShift(psm) : (1u << info.bpp) - 1);
		info.writePixel(m_mem, 37, 21, value, 100, 3);
		EXPECT_EQ(info.readPixel(m_mem, 37, 21, 100, 3), value) << psm;
		const GSOffset off = GSLocalMemory::GetOffset(100, 3, psm);
		EXPECT_EQ(info.readPixelAt(m_mem, off.PixelAddress(37, 21)), value) << psm;
		const GSRef::Layout layout = (info.swizzle.rowOffset == GSSwizzle::rowOffset32.data()) ? GSRef::Layout::C32 : GSRef::LayoutOf(psm);
		EXPECT_EQ(off.PixelAddress(37, 21) % ((1u << 25) / info.bpp), GSRef::UnitAddress(layout, info.isDepth != 0, 37, 21, 100, 3)) << psm;
	}
}

// --- Block ranges and offsets -------------------------------------------------------------------

TEST(GSLocalMemoryBlocks, StartAndEndBlocks)
{
	const GSRect page = {0, 0, 64, 32};
	EXPECT_EQ(GSLocalMemory::GetStartBlockAddress(0, 1, PSMCT32, page), 0u);
	EXPECT_EQ(GSLocalMemory::GetEndBlockAddress(0, 1, PSMCT32, page), 31u);
	EXPECT_EQ(GSLocalMemory::GetUnwrappedEndBlockAddress(0, 1, PSMCT32, page), 31u);
	EXPECT_TRUE(GSLocalMemory::IsPageAligned(PSMCT32, page));
	EXPECT_EQ(GSLocalMemory::GetPageAlignedMask(PSMCT32, page), 0xFFFFu);

	const GSRect block1 = {8, 0, 16, 8};
	EXPECT_EQ(GSLocalMemory::GetStartBlockAddress(0, 1, PSMCT32, block1), 1u);
	EXPECT_EQ(GSLocalMemory::GetEndBlockAddress(0, 1, PSMCT32, block1), 1u);
	EXPECT_EQ(GSLocalMemory::GetPageAlignedMask(PSMCT32, block1), 0x00F0u);
	EXPECT_FALSE(GSLocalMemory::IsPageAligned(PSMCT32, block1));
	EXPECT_EQ(GSLocalMemory::GetStartBlockAddress(0, 1, PSMZ32, block1), 25u);

	// A buffer that wraps past block 16383: the unwrapped end lies above 0x4000.
	const GSRect twoPages = {0, 0, 128, 32};
	EXPECT_EQ(GSLocalMemory::GetEndBlockAddress(16352, 2, PSMCT32, twoPages), 31u);
	EXPECT_EQ(GSLocalMemory::GetUnwrappedEndBlockAddress(16352, 2, PSMCT32, twoPages), 31u + 0x4000);

	// Pages follow each other in rows of max(bw, 1).
	EXPECT_EQ(GSLocalMemory::GetRectForPageOffset(0, 32 * 5, 2, PSMCT32), (GSRect{64, 64, 128, 96}));
	EXPECT_EQ(GSLocalMemory::GetRectForPageOffset(64, 64 + 32 * 3, 0, PSMT8), (GSRect{0, 192, 128, 256}));
	// A page below the base is reached through the end of memory: one page below is the last of the
	// 512 pages after it.
	EXPECT_EQ(GSLocalMemory::GetRectForPageOffset(64, 32, 2, PSMCT32), (GSRect{64, 255 * 32, 128, 256 * 32}));
	EXPECT_EQ(GSLocalMemory::GetRectForPageOffset(0x3FE0, 0, 1, PSMCT16), (GSRect{0, 64, 64, 128}));
}

TEST(GSLocalMemoryBlocks, Overlap)
{
	const GSRect r = {0, 0, 64, 32};
	EXPECT_TRUE(GSLocalMemory::HasOverlap(0, 1, PSMCT32, r, 0, 1, PSMT8, {0, 0, 16, 16}));
	EXPECT_FALSE(GSLocalMemory::HasOverlap(0, 1, PSMCT32, r, 32, 1, PSMCT32, r));
	EXPECT_TRUE(GSLocalMemory::HasOverlap(0, 1, PSMCT32, {0, 0, 64, 64}, 32, 1, PSMCT32, r));
	// A buffer wrapping past the end overlaps one at the start of memory.
	EXPECT_TRUE(GSLocalMemory::HasOverlap(16352, 2, PSMCT32, {0, 0, 128, 32}, 0, 1, PSMCT32, r));
	EXPECT_FALSE(GSLocalMemory::HasOverlap(16352, 1, PSMCT32, r, 0, 1, PSMCT32, r));
}

TEST(GSLocalMemoryBlocks, OffsetBlockNumbers)
{
	const GSOffset off = GSLocalMemory::GetOffset(0, 1, PSMCT32);
	EXPECT_EQ(off.BlockNumber(8, 0), 1u);
	EXPECT_EQ(off.BlockNumber(0, 8), 2u);
	EXPECT_EQ(off.BlockNumber(64, 0), 32u);
	EXPECT_EQ(GSLocalMemory::GetOffset(0, 1, PSMZ32).BlockNumber(8, 0), 25u);
	// Width is kept in pages: halved for the 8-bit layout.
	EXPECT_EQ(GSLocalMemory::GetOffset(0, 4, PSMT8).bw, 2u);
	EXPECT_EQ(GSLocalMemory::GetOffset(16383, 1, PSMCT32).BlockNumber(8, 0), 0u);
}

namespace
{
	std::set<uint32_t> VisitedPages(const GSOffset& off, const GSRect& r)
	{
		std::set<uint32_t> pages;
		std::vector<uint32_t> order;
		off.PageLooperForRect(r).LoopPages([&](uint32_t page) { order.push_back(page); pages.insert(page); });
		EXPECT_EQ(order.size(), pages.size()) << "a page was visited twice";
		return pages;
	}

	std::set<uint32_t> TouchedPages(const GSOffset& off, const GSRect& r)
	{
		std::set<uint32_t> pages;
		const int bw = off.layout.blockMask[0] + 1;
		const int bh = off.layout.blockMask[1] + 1;
		for (int y = r.top & ~(bh - 1); y < r.bottom; y += bh)
		{
			for (int x = r.left & ~(bw - 1); x < r.right; x += bw)
				pages.insert(off.BlockNumber(x, y) >> 5);
		}
		return pages;
	}
} // namespace

TEST(GSLocalMemoryBlocks, PageLooper)
{
	// Aligned base: one page, no refinement.
	const GSOffset aligned = GSLocalMemory::GetOffset(0, 2, PSMCT32);
	const GSOffset::PageLooper one = aligned.PageLooperForRect({70, 3, 100, 20});
	EXPECT_EQ(one.rowCount, 1);
	EXPECT_EQ(one.firstRowStart, 1);
	EXPECT_EQ(one.firstRowEnd, 2);
	EXPECT_FALSE(one.slowPath);

	// A base one block into a page: the last block of a page lands in the next memory page.
	const GSOffset shifted = GSLocalMemory::GetOffset(1, 1, PSMCT32);
	const GSOffset::PageLooper full = shifted.PageLooperForRect({0, 0, 64, 32});
	EXPECT_EQ(full.firstRowStart, 0);
	EXPECT_EQ(full.firstRowEnd, 2);
	const GSOffset::PageLooper narrow = shifted.PageLooperForRect({0, 0, 56, 32});
	EXPECT_EQ(narrow.firstRowStart, 0);
	EXPECT_EQ(narrow.firstRowEnd, 1);

	// Whatever the base and rectangle, the walk covers every page a block of the rectangle lies
	// in, and without a misaligned base nothing else.
	uint32_t seed = 12345;
	auto next = [&seed](uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) % n;
	};
	const uint32_t formats[] = {PSMCT32, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMZ32, PSMZ16S};
	for (int i = 0; i < 400; i++)
	{
		const uint32_t psm = formats[next(7)];
		const uint32_t bp = (i & 1) ? next(16384) : next(512) * 32;
		const uint32_t bw = 2 + next(8) * 2;
		const GSOffset off = GSLocalMemory::GetOffset(bp, bw, psm);
		const int width = static_cast<int>(bw) * 64;
		const int l = static_cast<int>(next(static_cast<uint32_t>(width) - 1));
		const int t = static_cast<int>(next(300));
		const GSRect r = {l, t, l + 1 + static_cast<int>(next(static_cast<uint32_t>(width - l))), t + 1 + static_cast<int>(next(200))};
		const std::set<uint32_t> visited = VisitedPages(off, r);
		const std::set<uint32_t> touched = TouchedPages(off, r);
		for (uint32_t page : touched)
			ASSERT_TRUE(visited.count(page)) << "psm " << psm << " bp " << bp << " bw " << bw << " page " << page;
		if ((bp & 31) == 0)
		{
			ASSERT_EQ(visited, touched) << "psm " << psm << " bp " << bp << " bw " << bw;
		}
	}
}

TEST_F(GSLocalMemoryTest, PixelOffsetCache)
{
	GIFRegFRAME frame;
	frame.FBP = 5;
	frame.FBW = 10;
	frame.PSM = PSMCT32;
	GIFRegZBUF zbuf;
	zbuf.ZBP = 100;
	zbuf.PSM = PSMZ16;

	GSPixelOffset* const a = m_mem.GetPixelOffset(frame, zbuf);
	frame.FBMSK = 0xFF00FF00;
	zbuf.ZMSK = 1;
	EXPECT_EQ(m_mem.GetPixelOffset(frame, zbuf), a);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);

	EXPECT_EQ(a->fbp, 160u);
	EXPECT_EQ(a->zbp, 3200u);
	EXPECT_EQ(a->bw, 10u);
	// Frame addresses in 16-bit units: the 32-bit word address doubled.
	for (int y : {0, 1, 33, 1000})
	{
		for (int x : {0, 4, 64, 300})
		{
			const uint32_t frameAddr = (a->row[y].frame + a->col[x / 4].frame) & ((1u << 21) - 1);
			EXPECT_EQ(frameAddr, GSRef::UnitAddress(PSMCT32, x, y, 160, 10) * 2) << x << "," << y;
			const uint32_t depthAddr = (a->row[y].depth + a->col[x / 4].depth) & ((1u << 21) - 1);
			EXPECT_EQ(depthAddr, GSRef::UnitAddress(PSMZ16, x, y, 3200, 10)) << x << "," << y;
		}
	}

	frame.FBP = 6;
	EXPECT_NE(m_mem.GetPixelOffset(frame, zbuf), a);
}

TEST_F(GSLocalMemoryTest, Page2TileMap)
{
	GIFRegTEX0 tex0;
	tex0.TBP0 = 0;
	tex0.TBW = 1;
	tex0.PSM = PSMCT32;
	tex0.TW = 4;
	tex0.TH = 4;

	const std::vector<uint64_t>* map = m_mem.GetPage2TileMap(tex0);
	ASSERT_EQ(map[0].size(), 2u);
	EXPECT_EQ(map[0][0], 0u | static_cast<uint64_t>(~0x3u) << 32);
	EXPECT_EQ(map[0][1], 4u | static_cast<uint64_t>(~0x3u) << 32);
	for (int page = 1; page < 512; page++)
		ASSERT_TRUE(map[page].empty()) << page;

	tex0.CBP = 77; // not part of the key
	EXPECT_EQ(m_mem.GetPage2TileMap(tex0), map);

	// A 128 x 64 texture in a buffer one page wide covers pages 0-3: every block listed once.
	tex0.TW = 7;
	tex0.TH = 6;
	map = m_mem.GetPage2TileMap(tex0);
	size_t blocks = 0;
	for (int page = 0; page < 512; page++)
	{
		for (uint64_t entry : map[page])
			blocks += 32 - static_cast<size_t>(__builtin_popcount(static_cast<uint32_t>(entry >> 32)));
		if (page >= 4)
		{
			EXPECT_TRUE(map[page].empty());
		}
	}
	EXPECT_EQ(blocks, 16u * 8u);
}
