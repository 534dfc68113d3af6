/*
 * Owns the emulated GS memory and answers where pixels of a format lie in it. SetupTables fills
 * one row per format with its layout, sizes and access functions, and the static block functions
 * and both address caches take their geometry from those rows. Addresses are built from pages of
 * 32 blocks, a table for the block inside the page, and an XOR that some layouts apply to the
 * finished number. Block numbers wrap at 0x4000, so the range functions separate wrapped ends from
 * unwrapped ones. The caches build an entry on the first request and hand out pointers to storage
 * they keep.
 */
#include "core/GS/GSLocalMemory.h"

#include "core/GS/GSCpuFeatures.h"
#include "core/GS/GSWrappedMemory.h"

#include "common/Assertions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// Lookups by a raw psm mask it with 63, so a value without a format of its own still lands on a
// filled row.
GSLocalMemory::PSMInfo GSLocalMemory::s_psmInfo[64];
GSLocalMemory::ReadImageFn GSLocalMemory::s_readImage = nullptr;

namespace
{
	// Without the mirrored mapping, a plain block of the same address-space size keeps every access
	// in bounds; accesses past the first 4 MB then no longer wrap.
	constexpr size_t FALLBACK_SIZE = static_cast<size_t>(GSLocalMemory::MEMORY_SIZE) * GSLocalMemory::MEMORY_COPIES;
} // namespace

// The format table is complete before main(), so the static block and offset functions work before
// the first local memory exists; every construction fills it again with the same values.
const bool GSLocalMemory::s_tablesReady = (GSLocalMemory::SetupTables(), true);

GSLocalMemory::GSLocalMemory()
	: m_vm8(nullptr)
	, m_clut(this)
{
	m_vm8 = static_cast<uint8_t*>(GSAllocateWrappedMemory(MEMORY_SIZE, MEMORY_COPIES));
	if (m_vm8)
	{
		// The destructor chooses the way to release the storage by this flag, so it may be set
		// only for the wrapped mapping.
		m_wrapped = true;
	}
	else
	{
		Assertions::OnAssertFailed("GS/GSLocalMemory", __LINE__, "GSLocalMemory::GSLocalMemory",
			"Failed to allocate GS memory storage.");
		m_vm8 = static_cast<uint8_t*>(::operator new(FALLBACK_SIZE, std::align_val_t(4096)));
		// operator new leaves its memory undefined, while the rest of the class is given storage
		// that starts as zero in both cases.
		std::memset(m_vm8, 0, FALLBACK_SIZE);
	}
	// The wrapped storage is a shared-memory object made for this memory: it reads as zero, and
	// writing the zeros would only have the host back all of it at once.

	SetupTables();
}

GSLocalMemory::~GSLocalMemory()
{
	// Each allocation needs its own release: storage from the aligned operator new must go back
	// through the delete with the same alignment.
	if (m_wrapped)
		GSFreeWrappedMemory(m_vm8, MEMORY_SIZE, MEMORY_COPIES);
	else
		::operator delete(m_vm8, std::align_val_t(4096));
}

// Order matters: the first loop overwrites all 64 rows, so the format settings must follow it.
// Formats set only by setGeometry keep the 32-bit access functions from the defaults.
void GSLocalMemory::SetupTables()
{
	// The run before main() sees level 0 if the processor record has not been filled yet;
	// constructing a memory afterwards passes on the detected level.
	SetTransferVectorLevel(g_cpu_features.vector_isa);
	s_readImage = &ReadImage;

	// Defaults: every row is PSMCT32.
	for (PSMInfo& info : s_psmInfo)
	{
		info.writeImage = &WriteImage32;
		info.readImage = &ReadImage;
		info.readTexture = nullptr;
		info.readTextureIndices = nullptr;
		info.readBlock = nullptr;
		info.readBlockIndices = nullptr;

		info.swizzle = GSSwizzle::layout32;
		info.readPixel = &ReadPixel32;
		info.readPixelAt = &ReadPixelAt32;
		info.writePixel = &WritePixel32;
		info.writePixelAt = &WritePixelAt32;
		info.readTexel = &ReadTexel32;
		info.readTexelAt = &ReadTexelAt32;
		info.writeColorAt = &WritePixelAt32;
		info.bpp = 32;
		info.transferBpp = 32;
		info.paletteSize = 0;
		info.formatClass = 3;
		info.blockSize[0] = 8;
		info.blockSize[1] = 8;
		info.pageSize[0] = 64;
		info.pageSize[1] = 32;
		info.isDepth = 0;
		info.colorMask = 0xFFFFFFFF;
		// A zero mask is left only on rows that no format below claims, although their access
		// functions work as PSMCT32.
		info.pixelMask = 0;
	}

	// Sizes come from the layout's masks, so the two cannot disagree: a block mask of 7 gives 8
	// pixels. bpp is the storage width that addresses scale with, while transferBpp can be
	// smaller, as with 24-bit pixels held in 32-bit words.
	auto setGeometry = [](PSMInfo& info, const GSSwizzleLayout& layout, uint16_t bpp, uint16_t transferBpp,
						   uint16_t paletteSize, uint16_t formatClass, uint32_t colorMask) {
		info.swizzle = layout;
		info.bpp = bpp;
		info.transferBpp = transferBpp;
		info.paletteSize = paletteSize;
		info.formatClass = formatClass;
		info.blockSize[0] = layout.blockMask[0] + 1;
		info.blockSize[1] = layout.blockMask[1] + 1;
		info.pageSize[0] = layout.pageMask[0] + 1;
		info.pageSize[1] = layout.pageMask[1] + 1;
		// A layout that XORs its block numbers is taken to be a depth layout.
		info.isDepth = layout.blockXor ? 1 : 0;
		info.colorMask = colorMask;
	};

	// The functions ending in At receive an address, so formats that differ only in layout share
	// them: PSMCT16, PSMCT16S, PSMZ16 and PSMZ16S all use ReadPixelAt16, but each has its own
	// ReadPixel function.
	auto setPixels = [](PSMInfo& info, ReadPixelFn rp, ReadPixelAtFn rpa, WritePixelFn wp, WritePixelAtFn wpa,
						 ReadTexelFn rt, ReadTexelAtFn rta, WritePixelAtFn wca, WriteImageFn wi) {
		info.readPixel = rp;
		info.readPixelAt = rpa;
		info.writePixel = wp;
		info.writePixelAt = wpa;
		info.readTexel = rt;
		info.readTexelAt = rta;
		info.writeColorAt = wca;
		info.writeImage = wi;
	};

	PSMInfo* const t = s_psmInfo;

	setGeometry(t[PSMCT32], GSSwizzle::layout32, 32, 32, 0, 0, 0xFFFFFFFF);

	setGeometry(t[PSMCT24], GSSwizzle::layout32, 32, 24, 0, 1, 0x00FFFFFF);
	setPixels(t[PSMCT24], &ReadPixel24, &ReadPixelAt24, &WritePixel24, &WritePixelAt24, &ReadTexel24,
		&ReadTexelAt24, &WritePixelAt24, &WriteImage24);

	setGeometry(t[PSMCT16], GSSwizzle::layout16, 16, 16, 0, 2, 0x80F8F8F8);
	setPixels(t[PSMCT16], &ReadPixel16, &ReadPixelAt16, &WritePixel16, &WritePixelAt16, &ReadTexel16,
		&ReadTexelAt16, &WriteColorAt16, &WriteImage16);

	setGeometry(t[PSMCT16S], GSSwizzle::layout16S, 16, 16, 0, 2, 0x80F8F8F8);
	setPixels(t[PSMCT16S], &ReadPixel16S, &ReadPixelAt16, &WritePixel16S, &WritePixelAt16, &ReadTexel16S,
		&ReadTexelAt16, &WriteColorAt16, &WriteImage16S);

	// 16-bit geometry with the 32-bit pixel functions; used for local-memory conversions only.
	setGeometry(t[PSGPU24], GSSwizzle::layout16, 16, 16, 0, 3, 0x00FFFFFF);

	setGeometry(t[PSMT8], GSSwizzle::layout8, 8, 8, 256, 3, 0xFFFFFFFF);
	setPixels(t[PSMT8], &ReadPixel8, &ReadPixelAt8, &WritePixel8, &WritePixelAt8, &ReadTexel8, &ReadTexelAt8,
		&WritePixelAt32, &WriteImage8);

	setGeometry(t[PSMT4], GSSwizzle::layout4, 4, 4, 16, 3, 0xFFFFFFFF);
	setPixels(t[PSMT4], &ReadPixel4, &ReadPixelAt4, &WritePixel4, &WritePixelAt4, &ReadTexel4, &ReadTexelAt4,
		&WritePixelAt32, &WriteImage4);

	setGeometry(t[PSMT8H], GSSwizzle::layout32, 32, 8, 256, 3, 0xFF000000);
	setPixels(t[PSMT8H], &ReadPixel8H, &ReadPixelAt8H, &WritePixel8H, &WritePixelAt8H, &ReadTexel8H,
		&ReadTexelAt8H, &WritePixelAt32, &WriteImage8H);

	setGeometry(t[PSMT4HL], GSSwizzle::layout32, 32, 4, 16, 3, 0x0F000000);
	setPixels(t[PSMT4HL], &ReadPixel4HL, &ReadPixelAt4HL, &WritePixel4HL, &WritePixelAt4HL, &ReadTexel4HL,
		&ReadTexelAt4HL, &WritePixelAt32, &WriteImage4HL);

	setGeometry(t[PSMT4HH], GSSwizzle::layout32, 32, 4, 16, 3, 0xF0000000);
	setPixels(t[PSMT4HH], &ReadPixel4HH, &ReadPixelAt4HH, &WritePixel4HH, &WritePixelAt4HH, &ReadTexel4HH,
		&ReadTexelAt4HH, &WritePixelAt32, &WriteImage4HH);

	setGeometry(t[PSMZ32], GSSwizzle::layoutZ32, 32, 32, 0, 0, 0xFFFFFFFF);
	setPixels(t[PSMZ32], &ReadPixelZ32, &ReadPixelAt32, &WritePixelZ32, &WritePixelAt32, &ReadTexelZ32,
		&ReadTexelAt32, &WritePixelAt32, &WriteImageZ32);

	setGeometry(t[PSMZ24], GSSwizzle::layoutZ32, 32, 24, 0, 1, 0x00FFFFFF);
	setPixels(t[PSMZ24], &ReadPixelZ24, &ReadPixelAt24, &WritePixelZ24, &WritePixelAt24, &ReadTexelZ24,
		&ReadTexelAt24, &WritePixelAt24, &WriteImageZ24);

	setGeometry(t[PSMZ16], GSSwizzle::layoutZ16, 16, 16, 0, 2, 0x80F8F8F8);
	setPixels(t[PSMZ16], &ReadPixelZ16, &ReadPixelAt16, &WritePixelZ16, &WritePixelAt16, &ReadTexelZ16,
		&ReadTexelAt16, &WriteColorAt16, &WriteImageZ16);

	setGeometry(t[PSMZ16S], GSSwizzle::layoutZ16S, 16, 16, 0, 2, 0x80F8F8F8);
	setPixels(t[PSMZ16S], &ReadPixelZ16S, &ReadPixelAt16, &WritePixelZ16S, &WritePixelAt16, &ReadTexelZ16S,
		&ReadTexelAt16, &WriteColorAt16, &WriteImageZ16S);

	// The 24-bit formats leave the top byte of their words to others, and the formats kept in the
	// top bits of 32-bit words (8H, 4HL, 4HH) leave the rest.
	t[PSMCT32].pixelMask = 0xFFFFFFFF;
	t[PSMCT24].pixelMask = 0x00FFFFFF;
	t[PSMCT16].pixelMask = 0xFFFFFFFF;
	t[PSMCT16S].pixelMask = 0xFFFFFFFF;
	t[PSGPU24].pixelMask = 0x00FFFFFF;
	t[PSMT8].pixelMask = 0xFFFFFFFF;
	t[PSMT4].pixelMask = 0xFFFFFFFF;
	t[PSMT8H].pixelMask = 0xFF000000;
	t[PSMT4HL].pixelMask = 0x0F000000;
	t[PSMT4HH].pixelMask = 0xF0000000;
	t[PSMZ32].pixelMask = 0xFFFFFFFF;
	t[PSMZ24].pixelMask = 0x00FFFFFF;
	t[PSMZ16].pixelMask = 0xFFFFFFFF;
	t[PSMZ16S].pixelMask = 0xFFFFFFFF;

	SetupReadTextureTables();
}

// --- Block ranges -------------------------------------------------------------------------------

namespace
{
	// Adds 32 blocks for each page across and 32 * pagesPerRow for each page down, then the
	// block's place inside its page. bw counts 64 pixels, so the shift turns it into pages: 10
	// stays 10 for 64-wide pages and becomes 5 for 128-wide ones. With 64x32 pages, bp 0 and bw
	// 10, pixel (70, 40) gives 32 + 320 plus blockTable[5][0]. The sum is not wrapped here;
	// callers mask it.
	uint32_t BlockOfPixel(uint32_t bp, uint32_t bw, const GSSwizzleLayout& L, int x, int y)
	{
		const uint32_t px = static_cast<uint32_t>(x >> L.pageShift[0]) & 511;
		const uint32_t py = static_cast<uint32_t>(y >> L.pageShift[1]) & 511;
		const uint32_t b = L.blockTable[(y >> L.blockShift[1]) & 7][(x >> L.blockShift[0]) & 7];
		const uint32_t pagesPerRow = bw >> (L.pageShift[0] - 6);
		return (bp + 32 * px + 32 * py * pagesPerRow + b) ^ static_cast<uint32_t>(L.blockXor);
	}
} // namespace

uint32_t GSLocalMemory::GetStartBlockAddress(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect)
{
	const GSSwizzleLayout& L = s_psmInfo[psm & 63].swizzle;
	const uint32_t s = BlockOfPixel(bp, bw, L, rect.left, rect.top);
	if ((rect.left & L.pageMask[0]) || (rect.top & L.pageMask[1]))
		return s & 0x3FFF;
	// When left and top both lie on page edges, the range starts at the page's first block. The
	// top-left pixel's own block need not be the lowest in the page, because the XOR reorders
	// blocks.
	return s & 0x3FE0;
}

// The result is the last block included, not one past it. The rectangle must not be empty, since
// the pixel looked up is (right - 1, bottom - 1).
uint32_t GSLocalMemory::GetEndBlockAddress(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect)
{
	const GSSwizzleLayout& L = s_psmInfo[psm & 63].swizzle;
	uint32_t e = BlockOfPixel(bp, bw, L, rect.right - 1, rect.bottom - 1) & 0x3FFF;
	// A rectangle ending on page edges covers its last page to the end, whichever block holds its
	// last pixel: 39 becomes ((39 + 31) & ~31) - 1 = 63.
	if (!(rect.right & L.pageMask[0]) && !(rect.bottom & L.pageMask[1]))
		e = ((e + 31) & ~31u) - 1;
	return e;
}

uint32_t GSLocalMemory::GetUnwrappedEndBlockAddress(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect)
{
	uint32_t e = GetEndBlockAddress(bp, bw, psm, rect);
	// An end below bp has wrapped past the end of memory. For bp 0x3FE0, an end of 0x001F becomes
	// 0x401F, so it compares as later than the start.
	if (e < bp)
		e += 0x4000;
	return e;
}

// Each edge has its own group of four bits, in the order left, top, right, bottom from the lowest.
// A rectangle aligned only at left and top gives 0x00FF, and one aligned on all sides gives
// 0xFFFF.
uint32_t GSLocalMemory::GetPageAlignedMask(uint32_t psm, const GSRect& rect)
{
	const GSSwizzleLayout& L = s_psmInfo[psm & 63].swizzle;
	uint32_t mask = 0;
	if (!(rect.left & L.pageMask[0]))
		mask |= 0x000F;
	if (!(rect.top & L.pageMask[1]))
		mask |= 0x00F0;
	if (!(rect.right & L.pageMask[0]))
		mask |= 0x0F00;
	if (!(rect.bottom & L.pageMask[1]))
		mask |= 0xF000;
	return mask;
}

bool GSLocalMemory::IsPageAligned(uint32_t psm, const GSRect& rect)
{
	return GetPageAlignedMask(psm, rect) == 0xFFFF;
}

GSRect GSLocalMemory::GetRectForPageOffset(uint32_t baseBp, uint32_t bp, uint32_t bw, uint32_t psm)
{
	const PSMInfo& info = s_psmInfo[psm & 63];
	// Pages count the way addresses run: a page below the base is reached through the wrap at the end
	// of memory.
	const uint32_t n = ((bp - baseBp) & (MAX_BLOCKS - 1)) / 32;
	// A width of 0 counts as one page, which keeps the division and remainder below defined.
	const uint32_t w = std::max(bw, 1u);
	GSRect r;
	// A bp 96 blocks past the base is page 3; with w = 2 that is column 1, row 1, so 64x32 pages
	// give left 64 and top 32.
	r.left = static_cast<int32_t>(static_cast<uint32_t>(info.pageSize[0]) * (n % w));
	r.top = static_cast<int32_t>(static_cast<uint32_t>(info.pageSize[1]) * (n / w));
	r.right = r.left + info.pageSize[0];
	r.bottom = r.top + info.pageSize[1];
	return r;
}

// Compares whole pages, so two rectangles in different blocks of one page count as overlapping.
bool GSLocalMemory::HasOverlap(uint32_t bp1, uint32_t bw1, uint32_t psm1, const GSRect& rect1, uint32_t bp2,
	uint32_t bw2, uint32_t psm2, const GSRect& rect2)
{
	const uint32_t s1 = GetStartBlockAddress(bp1, bw1, psm1, rect1);
	uint32_t e1 = GetEndBlockAddress(bp1, bw1, psm1, rect1);
	const uint32_t s2 = GetStartBlockAddress(bp2, bw2, psm2, rect2);
	uint32_t e2 = GetEndBlockAddress(bp2, bw2, psm2, rect2);
	// Wrapped ends are lifted before rounding to pages, as otherwise a range could end before it
	// starts.
	if (e1 < bp1)
		e1 += 0x4000;
	if (e2 < bp2)
		e2 += 0x4000;

	uint32_t aStart = s1 & ~31u, aEnd = (e1 & ~31u) + 32;
	uint32_t bStart = s2 & ~31u, bEnd = (e2 & ~31u) + 32;

	// If one range runs past 0x4000 and the other lies wholly below it, the lower one moves up by
	// one memory size. With a = 0 to 0x20 and b = 0x3FC0 to 0x4020, a becomes 0x4000 to 0x4020 and
	// the overlap at the start of memory is found.
	if (aEnd <= bStart && bEnd > 0x4000)
	{
		aStart |= 0x4000;
		aEnd += 0x4000;
	}
	else if (aEnd > 0x4000 && bEnd <= aStart)
	{
		bStart |= 0x4000;
		bEnd += 0x4000;
	}

	return bStart < aEnd && aStart < bEnd;
}

// --- Address caches -----------------------------------------------------------------------------

GSPixelOffset* GSLocalMemory::GetPixelOffset(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF)
{
	// A pair of buffers is built once and then served from the cache. The key must hold every
	// register field the table depends on, or two different pairs would share one table.
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t zpsm = static_cast<uint32_t>(ZBUF.PSM);
	// Squeezes a psm into four bits. The values 0x00, 0x01, 0x02, 0x0A, 0x30, 0x31, 0x32 and 0x3A
	// fold to 0, 1, 2, 10, 12, 13, 14 and 6, all different.
	auto fold = [](uint32_t psm) { return (psm & 0x0F) ^ ((psm & 0x30) >> 2); };
	const uint32_t key = static_cast<uint32_t>(FRAME.FBP) | static_cast<uint32_t>(ZBUF.ZBP) << 9 |
						 static_cast<uint32_t>(FRAME.FBW) << 18 | fold(fpsm) << 24 | fold(zpsm) << 28;

	if (auto it = m_pixelOffsetCache.find(key); it != m_pixelOffsetCache.end())
		return it->second.get();

	auto off = std::make_unique<GSPixelOffset>();
	off->key = key;
	off->fbp = static_cast<uint32_t>(FRAME.FBP) * 32;
	off->zbp = static_cast<uint32_t>(ZBUF.ZBP) * 32;
	off->fpsm = fpsm;
	off->zpsm = zpsm;
	off->bw = static_cast<uint32_t>(FRAME.FBW);

	const uint32_t fbw = off->bw;
	// Gives the address of x = 0 in row y. The start of the page row and the buffer base are added
	// in pixels and wrapped at 512 pages; the offsets inside the page follow, then the XOR.
	auto rowAddress = [fbw](const PSMInfo& info, uint32_t baseBlock, uint32_t y) {
		const GSSwizzleLayout& L = info.swizzle;
		const uint32_t pageWidth = static_cast<uint32_t>(L.pageMask[0]) + 1;
		const uint32_t blockPixels = 1u << (L.blockShift[0] + L.blockShift[1]);
		const uint32_t pagePixels = blockPixels * 32;
		const uint32_t alignedY = y & ~static_cast<uint32_t>(L.pageMask[1]);
		const uint32_t base = (alignedY * (fbw >> (L.pageShift[0] - 6)) * pageWidth + baseBlock * blockPixels) %
							  (512 * pagePixels);
		const uint32_t addr = static_cast<uint32_t>(L.columnOffset[y & L.columnSelectMask][0]) +
							  static_cast<uint32_t>(L.rowOffset[y & L.pageMask[1]]) + base;
		// The shift turns 32-bit pixel addresses into 16-bit units (pixel 5 becomes 10) and leaves
		// 16-bit ones alone. The XOR is in pixels, so it must come first.
		return (addr ^ static_cast<uint32_t>(L.pixelXor)) << (info.bpp >> 5);
	};
	// Gives the distance from x = 0 in row 0, with the XOR applied to both ends. If the XOR makes
	// it negative, unsigned arithmetic still adds up correctly modulo 2^32.
	auto colOffset = [](const PSMInfo& info, uint32_t x) {
		const GSSwizzleLayout& L = info.swizzle;
		const uint32_t xr = static_cast<uint32_t>(L.pixelXor);
		const uint32_t at = xr ^ static_cast<uint32_t>(L.rowOffset[0] + L.columnOffset[0][x]);
		const uint32_t at0 = xr ^ static_cast<uint32_t>(L.rowOffset[0] + L.columnOffset[0][0]);
		return (at - at0) << (info.bpp >> 5);
	};

	const PSMInfo& finfo = s_psmInfo[fpsm & 63];
	const PSMInfo& zinfo = s_psmInfo[zpsm & 63];
	for (uint32_t y = 0; y < 2048; y++)
	{
		off->row[y].frame = rowAddress(finfo, off->fbp, y);
		off->row[y].depth = rowAddress(zinfo, off->zbp, y);
	}
	// One entry stands for four pixels, so 512 entries span 2048 pixels.
	for (uint32_t k = 0; k < 512; k++)
	{
		off->col[k].frame = colOffset(finfo, k * 4);
		off->col[k].depth = colOffset(zinfo, k * 4);
	}

	// Taken before the move empties off; the object itself stays where it is, so the pointer
	// remains good in the cache.
	GSPixelOffset* const result = off.get();
	m_pixelOffsetCache.emplace(key, std::move(off));
	return result;
}

// Returns the first of MAX_PAGES vectors, indexed by memory page, telling which blocks of the
// texture lie in that page. Each entry holds a bitmap word index in its low half and an inverted
// bit mask in its high half.
const std::vector<uint64_t>* GSLocalMemory::GetPage2TileMap(const GIFRegTEX0& TEX0)
{
	// The low 34 bits hold TBP0, TBW, PSM, TW and TH; the fields above them do not affect where
	// blocks lie.
	const uint64_t key = TEX0.U64 & 0x3FFFFFFFFull;
	if (auto it = m_page2TileCache.find(key); it != m_page2TileCache.end())
		return it->second.get();

	const PSMInfo& info = s_psmInfo[TEX0.PSM];
	const GSSwizzleLayout& L = info.swizzle;
	const uint32_t pagesPerRow = static_cast<uint32_t>(TEX0.TBW) >> (L.pageShift[0] - 6);

	// Sizes smaller than a block are raised to one block, so there is at least one row and one
	// column.
	uint32_t w = std::max<uint32_t>(1u << TEX0.TW, static_cast<uint32_t>(info.blockSize[0]));
	uint32_t h = std::max<uint32_t>(1u << TEX0.TH, static_cast<uint32_t>(info.blockSize[1]));
	if (static_cast<uint64_t>(w) * h > 4194304)
		w = h = 2048;
	const uint32_t cols = w >> L.blockShift[0];
	const uint32_t rows = h >> L.blockShift[1];
	const uint32_t blocksAcross = static_cast<uint32_t>(L.pageMask[0] + 1) >> L.blockShift[0];
	const uint32_t blocksDown = static_cast<uint32_t>(L.pageMask[1] + 1) >> L.blockShift[1];

	std::vector<std::vector<uint32_t>> pageBlocks(MAX_PAGES);
	uint32_t rowBase = static_cast<uint32_t>(TEX0.TBP0);
	for (uint32_t i = 0; i < rows; i++)
	{
		uint32_t base = rowBase;
		for (uint32_t j = 0; j < cols; j++)
		{
			const uint32_t block = (base + L.blockTable[i & 7][j & 7]) ^ static_cast<uint32_t>(L.blockXor);
			// Blocks are numbered with 128 to a row, which is what 1024 texels need in 8-pixel
			// blocks. The page mask wraps textures that run past the end of memory.
			pageBlocks[(block >> 5) & (MAX_PAGES - 1)].push_back(i * 128 + j);
			// base moves only at page edges, as blockTable supplies the position inside the page:
			// 64-wide pages of 8-wide blocks step after every eighth column.
			if ((j + 1) % blocksAcross == 0)
				base += 32;
		}
		if ((i + 1) % blocksDown == 0)
			rowBase += pagesPerRow * 32;
	}

	auto map = std::make_unique<std::vector<uint64_t>[]>(MAX_PAGES);
	for (uint32_t page = 0; page < MAX_PAGES; page++)
	{
		std::vector<uint32_t>& blocks = pageBlocks[page];
		if (blocks.empty())
			continue;
		// The loop below gathers neighbours with the same word index, so ascending order is what
		// gives each word a single entry per page.
		std::sort(blocks.begin(), blocks.end());
		size_t i = 0;
		while (i < blocks.size())
		{
			const uint32_t word = blocks[i] >> 5;
			uint32_t bits = 0;
			for (; i < blocks.size() && (blocks[i] >> 5) == word; i++)
				bits |= 1u << (blocks[i] & 31);
			// Row 2, column 37 is block 293, so word 9 and bit 5. Alone in its word it is stored
			// as 9 with 0xFFFFFFDF above, and ANDing that half into a bitmap clears just this
			// block.
			map[page].push_back(static_cast<uint64_t>(word) | static_cast<uint64_t>(~bits) << 32);
		}
	}

	const std::vector<uint64_t>* const result = map.get();
	m_page2TileCache.emplace(key, std::move(map));
	return result;
}
