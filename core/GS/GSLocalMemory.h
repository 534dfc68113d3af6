// GSLocalMemory: the 4 MB local memory of the GS with the per-format table of its pixel storage modes,
// pixel, texel and block access, block ranges, the address caches and the image transfers between
// the host and the local memory.
//
// The storage is mapped four times back to back (16 MB of address space), so addresses that run up
// to one page row past the end reach the wrapped location without a test.
#pragma once

#include "core/GS/GSClut.h"
#include "core/GS/GSOffset.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSRegs.h"
#include "core/GS/GSSwizzle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Error;

class GSLocalMemory
{
public:
	static constexpr uint32_t MEMORY_SIZE = 0x400000;
	static constexpr uint32_t MEMORY_COPIES = 4;
	static constexpr uint32_t PAGE_SIZE = 8192;
	static constexpr uint32_t BLOCK_SIZE = 256;
	static constexpr uint32_t MAX_PAGES = MEMORY_SIZE / PAGE_SIZE;
	static constexpr uint32_t MAX_BLOCKS = MEMORY_SIZE / BLOCK_SIZE;

	// Largest amount of data one image transfer call moves; the rest is dropped.
	static constexpr int MAX_TRANSFER_BYTES = 0x400000;

	using ReadPixelFn = uint32_t (*)(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw);
	using ReadPixelAtFn = uint32_t (*)(const GSLocalMemory& mem, uint32_t addr);
	using WritePixelFn = void (*)(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw);
	using WritePixelAtFn = void (*)(GSLocalMemory& mem, uint32_t addr, uint32_t c);
	using ReadTexelFn = uint32_t (*)(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
	using ReadTexelAtFn = uint32_t (*)(const GSLocalMemory& mem, uint32_t addr, const GIFRegTEXA& TEXA);
	using WriteImageFn = void (*)(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len,
		const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	using ReadImageFn = void (*)(const GSLocalMemory& mem, int& tx, int& ty, uint8_t* dst, int len,
		const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	using ReadTextureFn = void (*)(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst,
		int dstpitch, const GIFRegTEXA& TEXA);
	using ReadBlockFn = void (*)(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA& TEXA);

	struct PSMInfo
	{
		GSSwizzleLayout swizzle;
		ReadPixelFn readPixel;
		ReadPixelAtFn readPixelAt;
		WritePixelFn writePixel;
		WritePixelAtFn writePixelAt;
		ReadTexelFn readTexel;
		ReadTexelAtFn readTexelAt;
		WritePixelAtFn writeColorAt;
		WriteImageFn writeImage;
		ReadImageFn readImage;
		// Texture read-out into plain images (block-aligned rectangles and single blocks).
		ReadTextureFn readTexture;
		ReadTextureFn readTextureIndices;
		ReadBlockFn readBlock;
		ReadBlockFn readBlockIndices;
		uint16_t bpp; // bits per pixel in memory
		uint16_t transferBpp; // bits per pixel in a host transfer
		uint16_t paletteSize;
		uint16_t formatClass; // 0 32-bit, 1 24-bit, 2 16-bit, 3 other
		int32_t blockSize[2];
		int32_t pageSize[2];
		uint8_t isDepth;
		uint32_t colorMask;
		// The bits of each 32-bit word of the PSM's blocks that hold its pixels: all ones when its
		// pixels fill whole words (32-, 16-, 8- and 4-bit formats), so that a raw block holds its
		// texels and nothing else; 0 for codes that name no format.
		uint32_t pixelMask;
	};

	static PSMInfo s_psmInfo[64];
	static ReadImageFn s_readImage;

	GSLocalMemory();
	~GSLocalMemory();

	GSLocalMemory(const GSLocalMemory&) = delete;
	GSLocalMemory& operator=(const GSLocalMemory&) = delete;

	// The 4 MB storage (first of its mirrored views); null when it could not be allocated.
	uint8_t* GetStorage() { return m_vm8; }
	const uint8_t* GetStorage() const { return m_vm8; }

	// The CLUT, which owns the 256-entry 32-bit palette through which the palette formats' texels
	// are looked up.
	GSClut& GetClut() { return m_clut; }
	const GSClut& GetClut() const { return m_clut; }
	uint32_t* GetPalette32() { return m_clut.GetBuffer32(); }
	const uint32_t* GetPalette32() const { return m_clut.GetBuffer32(); }

	static GSOffset GetOffset(uint32_t bp, uint32_t bw, uint32_t psm)
	{
		return GSOffset(s_psmInfo[psm & 63].swizzle, bp, bw, psm & 63);
	}

	// --- Pixel addresses (in pixels of the layout; x is taken modulo 2048) ------------------------

	template <int PageShiftX, int PageShiftY, int BlockPixelShift, int ColumnSelect>
	static uint32_t PixelAddressT(const int32_t* rowOffset, const int32_t* const* columnOffset, int x, int y,
		uint32_t bp, uint32_t bw)
	{
		const uint32_t pagesPerRow = bw >> (PageShiftX - 6);
		const uint32_t pageRow = static_cast<uint32_t>(y) >> PageShiftY;
		const uint32_t base = ((bp + pageRow * pagesPerRow * 32) << BlockPixelShift) & ((1u << (BlockPixelShift + 14)) - 1);
		return base + static_cast<uint32_t>(rowOffset[y & ((1 << PageShiftY) - 1)]) +
			   static_cast<uint32_t>(columnOffset[y & ColumnSelect][x & 0x7FF]);
	}

	static uint32_t PixelAddress32(int x, int y, uint32_t bp, uint32_t bw)
	{
		return PixelAddressT<6, 5, 6, 0>(GSSwizzle::rowOffset32.data(), GSSwizzle::columnOffsets32, x, y, bp, bw);
	}
	static uint32_t PixelAddress16(int x, int y, uint32_t bp, uint32_t bw)
	{
		return PixelAddressT<6, 6, 7, 0>(GSSwizzle::rowOffset16.data(), GSSwizzle::columnOffsets16, x, y, bp, bw);
	}
	static uint32_t PixelAddress16S(int x, int y, uint32_t bp, uint32_t bw)
	{
		return PixelAddressT<6, 6, 7, 0>(GSSwizzle::rowOffset16S.data(), GSSwizzle::columnOffsets16S, x, y, bp, bw);
	}
	static uint32_t PixelAddress8(int x, int y, uint32_t bp, uint32_t bw)
	{
		return PixelAddressT<7, 6, 8, 7>(GSSwizzle::rowOffset8.data(), GSSwizzle::columnOffsets8, x, y, bp, bw);
	}
	static uint32_t PixelAddress4(int x, int y, uint32_t bp, uint32_t bw)
	{
		return PixelAddressT<7, 7, 9, 7>(GSSwizzle::rowOffset4.data(), GSSwizzle::columnOffsets4, x, y, bp, bw);
	}
	static uint32_t PixelAddressZ32(int x, int y, uint32_t bp, uint32_t bw) { return PixelAddress32(x, y, bp, bw) ^ 0x600; }
	static uint32_t PixelAddressZ16(int x, int y, uint32_t bp, uint32_t bw) { return PixelAddress16(x, y, bp, bw) ^ 0xC00; }
	static uint32_t PixelAddressZ16S(int x, int y, uint32_t bp, uint32_t bw) { return PixelAddress16S(x, y, bp, bw) ^ 0xC00; }

	// --- Raw pixel access at an address -----------------------------------------------------------

	static uint32_t ReadPixelAt32(const GSLocalMemory& mem, uint32_t addr) { return mem.m_vm32[addr]; }
	static uint32_t ReadPixelAt24(const GSLocalMemory& mem, uint32_t addr) { return mem.m_vm32[addr] & 0x00FFFFFF; }
	static uint32_t ReadPixelAt16(const GSLocalMemory& mem, uint32_t addr) { return mem.m_vm16[addr]; }
	static uint32_t ReadPixelAt8(const GSLocalMemory& mem, uint32_t addr) { return mem.m_vm8[addr]; }
	static uint32_t ReadPixelAt4(const GSLocalMemory& mem, uint32_t addr)
	{
		return (mem.m_vm8[addr >> 1] >> ((addr & 1) << 2)) & 0x0F;
	}
	static uint32_t ReadPixelAt8H(const GSLocalMemory& mem, uint32_t addr) { return mem.m_vm32[addr] >> 24; }
	static uint32_t ReadPixelAt4HL(const GSLocalMemory& mem, uint32_t addr) { return (mem.m_vm32[addr] >> 24) & 0x0F; }
	static uint32_t ReadPixelAt4HH(const GSLocalMemory& mem, uint32_t addr) { return mem.m_vm32[addr] >> 28; }

	static void WritePixelAt32(GSLocalMemory& mem, uint32_t addr, uint32_t c) { mem.m_vm32[addr] = c; }
	static void WritePixelAt24(GSLocalMemory& mem, uint32_t addr, uint32_t c)
	{
		mem.m_vm32[addr] = (mem.m_vm32[addr] & 0xFF000000) | (c & 0x00FFFFFF);
	}
	static void WritePixelAt16(GSLocalMemory& mem, uint32_t addr, uint32_t c) { mem.m_vm16[addr] = static_cast<uint16_t>(c); }
	static void WritePixelAt8(GSLocalMemory& mem, uint32_t addr, uint32_t c) { mem.m_vm8[addr] = static_cast<uint8_t>(c); }
	static void WritePixelAt4(GSLocalMemory& mem, uint32_t addr, uint32_t c)
	{
		uint8_t& b = mem.m_vm8[addr >> 1];
		const int shift = (addr & 1) << 2;
		b = static_cast<uint8_t>((b & ~(0x0F << shift)) | ((c & 0x0F) << shift));
	}
	static void WritePixelAt8H(GSLocalMemory& mem, uint32_t addr, uint32_t c)
	{
		mem.m_vm32[addr] = (mem.m_vm32[addr] & 0x00FFFFFF) | (c << 24);
	}
	static void WritePixelAt4HL(GSLocalMemory& mem, uint32_t addr, uint32_t c)
	{
		mem.m_vm32[addr] = (mem.m_vm32[addr] & 0xF0FFFFFF) | ((c & 0x0F) << 24);
	}
	static void WritePixelAt4HH(GSLocalMemory& mem, uint32_t addr, uint32_t c)
	{
		mem.m_vm32[addr] = (mem.m_vm32[addr] & 0x0FFFFFFF) | (c << 28);
	}

	// Stores a 32-bit RGBA colour as a 16-bit pixel (5 bits per channel, alpha's top bit).
	static void WriteColorAt16(GSLocalMemory& mem, uint32_t addr, uint32_t c)
	{
		const uint32_t h = ((c >> 3) & 0x001F) | ((c >> 6) & 0x03E0) | ((c >> 9) & 0x7C00) | ((c >> 16) & 0x8000);
		mem.m_vm16[addr] = static_cast<uint16_t>(h);
	}

	// --- Raw pixel access at (x, y) of a buffer ---------------------------------------------------

	static uint32_t ReadPixel32(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt32(mem, PixelAddress32(x, y, bp, bw)); }
	static uint32_t ReadPixel24(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt24(mem, PixelAddress32(x, y, bp, bw)); }
	static uint32_t ReadPixel16(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt16(mem, PixelAddress16(x, y, bp, bw)); }
	static uint32_t ReadPixel16S(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt16(mem, PixelAddress16S(x, y, bp, bw)); }
	static uint32_t ReadPixel8(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt8(mem, PixelAddress8(x, y, bp, bw)); }
	static uint32_t ReadPixel4(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt4(mem, PixelAddress4(x, y, bp, bw)); }
	static uint32_t ReadPixel8H(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt8H(mem, PixelAddress32(x, y, bp, bw)); }
	static uint32_t ReadPixel4HL(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt4HL(mem, PixelAddress32(x, y, bp, bw)); }
	static uint32_t ReadPixel4HH(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt4HH(mem, PixelAddress32(x, y, bp, bw)); }
	static uint32_t ReadPixelZ32(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt32(mem, PixelAddressZ32(x, y, bp, bw)); }
	static uint32_t ReadPixelZ24(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt24(mem, PixelAddressZ32(x, y, bp, bw)); }
	static uint32_t ReadPixelZ16(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt16(mem, PixelAddressZ16(x, y, bp, bw)); }
	static uint32_t ReadPixelZ16S(const GSLocalMemory& mem, int x, int y, uint32_t bp, uint32_t bw) { return ReadPixelAt16(mem, PixelAddressZ16S(x, y, bp, bw)); }

	static void WritePixel32(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt32(mem, PixelAddress32(x, y, bp, bw), c); }
	static void WritePixel24(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt24(mem, PixelAddress32(x, y, bp, bw), c); }
	static void WritePixel16(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt16(mem, PixelAddress16(x, y, bp, bw), c); }
	static void WritePixel16S(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt16(mem, PixelAddress16S(x, y, bp, bw), c); }
	static void WritePixel8(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt8(mem, PixelAddress8(x, y, bp, bw), c); }
	static void WritePixel4(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt4(mem, PixelAddress4(x, y, bp, bw), c); }
	static void WritePixel8H(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt8H(mem, PixelAddress32(x, y, bp, bw), c); }
	static void WritePixel4HL(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt4HL(mem, PixelAddress32(x, y, bp, bw), c); }
	static void WritePixel4HH(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt4HH(mem, PixelAddress32(x, y, bp, bw), c); }
	static void WritePixelZ32(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt32(mem, PixelAddressZ32(x, y, bp, bw), c); }
	static void WritePixelZ24(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt24(mem, PixelAddressZ32(x, y, bp, bw), c); }
	static void WritePixelZ16(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt16(mem, PixelAddressZ16(x, y, bp, bw), c); }
	static void WritePixelZ16S(GSLocalMemory& mem, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { WritePixelAt16(mem, PixelAddressZ16S(x, y, bp, bw), c); }

	// --- Texels: 32-bit RGBA through TEXA or the palette ------------------------------------------

	static uint32_t Expand24(uint32_t c, const GIFRegTEXA& TEXA)
	{
		return (TEXA.AEM && c == 0) ? 0 : (c | static_cast<uint32_t>(TEXA.TA0) << 24);
	}

	static uint32_t Expand16(uint32_t h, const GIFRegTEXA& TEXA)
	{
		const uint32_t rgb = ((h & 0x001F) << 3) | ((h & 0x03E0) << 6) | ((h & 0x7C00) << 9);
		const uint32_t alpha = (TEXA.AEM && h == 0) ? 0 : static_cast<uint32_t>((h & 0x8000) ? TEXA.TA1 : TEXA.TA0);
		return rgb | alpha << 24;
	}

	static uint32_t ReadTexelAt24(const GSLocalMemory& mem, uint32_t addr, const GIFRegTEXA& TEXA) { return Expand24(ReadPixelAt24(mem, addr), TEXA); }
	static uint32_t ReadTexelAt16(const GSLocalMemory& mem, uint32_t addr, const GIFRegTEXA& TEXA) { return Expand16(ReadPixelAt16(mem, addr), TEXA); }
	static uint32_t ReadTexelAt8(const GSLocalMemory& mem, uint32_t addr, const GIFRegTEXA&) { return mem.GetPalette32()[ReadPixelAt8(mem, addr)]; }
	static uint32_t ReadTexelAt4(const GSLocalMemory& mem, uint32_t addr, const GIFRegTEXA&) { return mem.GetPalette32()[ReadPixelAt4(mem, addr)]; }
	static uint32_t ReadTexelAt8H(const GSLocalMemory& mem, uint32_t addr, const GIFRegTEXA&) { return mem.GetPalette32()[ReadPixelAt8H(mem, addr)]; }
	static uint32_t ReadTexelAt4HL(const GSLocalMemory& mem, uint32_t addr, const GIFRegTEXA&) { return mem.GetPalette32()[ReadPixelAt4HL(mem, addr)]; }
	static uint32_t ReadTexelAt4HH(const GSLocalMemory& mem, uint32_t addr, const GIFRegTEXA&) { return mem.GetPalette32()[ReadPixelAt4HH(mem, addr)]; }
	// The 32-bit formats' address reader: no TEXA.
	static uint32_t ReadTexelAt32(const GSLocalMemory& mem, uint32_t addr, const GIFRegTEXA&) { return ReadPixelAt32(mem, addr); }

	static uint32_t ReadTexel32(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA&) { return ReadPixelAt32(mem, PixelAddress32(x, y, TEX0.TBP0, TEX0.TBW)); }
	static uint32_t ReadTexel24(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt24(mem, PixelAddress32(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }
	static uint32_t ReadTexel16(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt16(mem, PixelAddress16(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }
	static uint32_t ReadTexel16S(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt16(mem, PixelAddress16S(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }
	static uint32_t ReadTexel8(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt8(mem, PixelAddress8(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }
	static uint32_t ReadTexel4(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt4(mem, PixelAddress4(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }
	static uint32_t ReadTexel8H(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt8H(mem, PixelAddress32(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }
	static uint32_t ReadTexel4HL(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt4HL(mem, PixelAddress32(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }
	static uint32_t ReadTexel4HH(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt4HH(mem, PixelAddress32(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }
	static uint32_t ReadTexelZ32(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA&) { return ReadPixelAt32(mem, PixelAddressZ32(x, y, TEX0.TBP0, TEX0.TBW)); }
	static uint32_t ReadTexelZ24(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt24(mem, PixelAddressZ32(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }
	static uint32_t ReadTexelZ16(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt16(mem, PixelAddressZ16(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }
	static uint32_t ReadTexelZ16S(const GSLocalMemory& mem, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) { return ReadTexelAt16(mem, PixelAddressZ16S(x, y, TEX0.TBP0, TEX0.TBW), TEXA); }

	// The vector level of the block-wise transfers: 2 and above takes the AVX2 block conversions of
	// the 4-bit, 8-bit and 16-bit formats on a host that has AVX2, below 2 the SSE4.1 ones. Set from
	// the process-wide CPU features whenever a local memory is made; the results are the same.
	static void SetTransferVectorLevel(int vector_isa);
	static bool IsTransferAVX2();

	// --- Image transfers ------------------------------------------------------------------------
	//
	// (tx, ty) is the transfer position, kept by the caller between the calls of one transfer; each
	// call continues from it and leaves it after the last whole pixel it moved. Source and
	// destination data are packed in raster order, row after row of RRW pixels (4-bit formats as one
	// nibble stream, low nibble first). A call moves at most MAX_TRANSFER_BYTES; a call with no data,
	// a zero width or a position outside the rectangle's columns moves nothing. Undefined format
	// codes and PSGPU24 transfer as PSMCT32.

	static void WriteImagePixels(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len,
		const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);

	static void WriteImage32(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImage24(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImage16(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImage16S(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImage8(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImage4(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImage8H(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImage4HL(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImage4HH(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImageZ32(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImageZ24(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImageZ16(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	static void WriteImageZ16S(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);

	// Reads the source rectangle (SBP, SBW, SPSM, SSAX, RRW) into the host buffer.
	static void ReadImage(const GSLocalMemory& mem, int& tx, int& ty, uint8_t* dst, int len,
		const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);

	// --- Texture read-out --------------------------------------------------------------------------

	// Texels r (right and bottom exclusive) of the offset's buffer as 32-bit RGBA at dst, texel (x, y)
	// at dst + (y - r.top) * dstpitch + (x - r.left) * 4. The block-aligned interior goes through the
	// format's readTexture (which needs a 16-byte aligned destination), the edges texel by texel.
	static void ReadTexture(const GSLocalMemory& mem, const GSOffset& off, const GSRect& r, uint8_t* dst,
		int dstpitch, const GIFRegTEXA& TEXA);

	// Writes the raw pixels of the width x height rectangle at (x, y) of buffer (bp, bw, psm) as a PNG
	// file (the path's last four characters are replaced by the writer's suffixes): colour from the
	// value's bytes 0-2 and, with save_alpha, a separate alpha file from byte 3. False, with the
	// reason in `error`, when a file could not be written; an empty rectangle writes nothing.
	bool SaveRectToPng(const std::string& path, uint32_t bp, uint32_t bw, uint32_t psm, int width, int height, int x,
		int y, int compression, bool save_alpha, Error* error = nullptr) const;

	// --- Block ranges (rect: pixels, right and bottom exclusive; bw in units of 64 pixels) --------

	static uint32_t GetStartBlockAddress(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect);
	static uint32_t GetEndBlockAddress(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect);
	static uint32_t GetUnwrappedEndBlockAddress(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect);
	static uint32_t GetPageAlignedMask(uint32_t psm, const GSRect& rect);
	static bool IsPageAligned(uint32_t psm, const GSRect& rect);
	static GSRect GetRectForPageOffset(uint32_t baseBp, uint32_t bp, uint32_t bw, uint32_t psm);
	static bool HasOverlap(uint32_t bp1, uint32_t bw1, uint32_t psm1, const GSRect& rect1, uint32_t bp2, uint32_t bw2,
		uint32_t psm2, const GSRect& rect2);

	// --- Address caches (the results live as long as this object) --------------------------------

	GSPixelOffset* GetPixelOffset(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF);

	// For each of the 512 pages, the texture blocks that lie in it: entries (low 32 bits w, high 32
	// bits m) meaning that blocks 32 * w + k whose bit k is clear in m are in the page.
	const std::vector<uint64_t>* GetPage2TileMap(const GIFRegTEX0& TEX0);

private:
	// 64-bit FNV-1a over the key's little-endian bytes.
	template <typename Key>
	struct FNV1aHash
	{
		size_t operator()(Key key) const
		{
			uint64_t hash = 0xCBF29CE484222325ull;
			for (size_t i = 0; i < sizeof(Key); i++)
			{
				hash ^= static_cast<uint8_t>(static_cast<uint64_t>(key) >> (i * 8));
				hash *= 0x100000001B3ull;
			}
			return static_cast<size_t>(hash);
		}
	};

	static void SetupTables();
	// Fills the texture read-out slots of every row.
	static void SetupReadTextureTables();
	static const bool s_tablesReady;

	union
	{
		uint8_t* m_vm8;
		uint16_t* m_vm16;
		uint32_t* m_vm32;
	};

	bool m_wrapped = false; // storage from the mirrored mapping (else a plain fallback block)

	GSClut m_clut;

	std::unordered_map<uint32_t, std::unique_ptr<GSPixelOffset>, FNV1aHash<uint32_t>> m_pixelOffsetCache;
	std::unordered_map<uint64_t, std::unique_ptr<std::vector<uint64_t>[]>, FNV1aHash<uint64_t>> m_page2TileCache;
};
