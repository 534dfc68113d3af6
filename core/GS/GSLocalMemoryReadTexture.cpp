// Texture read-out: block-aligned areas of local memory as plain row-major images, either as
// 32-bit RGBA texels (TEXA expansion for 24- and 16-bit formats, the CLUT's 32-bit palette for the
// palette formats) or, for the palette formats, as one index byte per texel. Each member is written
// for one memory layout and takes the block order and the depth XOR from the offset, so one member
// serves every format of its layout.

#include "core/GS/GSLocalMemory.h"

#include "core/GS/GSBlock.h"
#include "core/GS/GSPng.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
	using TEXA_t = GIFRegTEXA;

	inline void Store32(uint8_t* dst, int x, uint32_t v)
	{
		std::memcpy(dst + x * 4, &v, 4);
	}

	// --- Block converters: one 256-byte block into BW x BH texels ---------------------------------
	//
	// Each takes the block's memory, the destination of its texel (0, 0), the destination pitch, TEXA
	// and the 32-bit palette.

	template <class Fn>
	inline void ForWords(const uint8_t* src, uint8_t* dst, int pitch, Fn&& fn)
	{
		alignas(16) uint32_t words[64];
		GSBlock::ReadBlock32(src, reinterpret_cast<uint8_t*>(words), 32);
		for (int y = 0; y < 8; y++, dst += pitch)
		{
			for (int x = 0; x < 8; x++)
				fn(dst, x, words[y * 8 + x]);
		}
	}

	struct Conv32
	{
		static constexpr int BW = 8, BH = 8, A = 8, D = 4;
		static void Block(const uint8_t* src, uint8_t* dst, int pitch, const TEXA_t&, const uint32_t*)
		{
			GSBlock::ReadBlock32(src, dst, pitch);
		}
	};

	struct Conv24
	{
		static constexpr int BW = 8, BH = 8, A = 8, D = 4;
		static void Block(const uint8_t* src, uint8_t* dst, int pitch, const TEXA_t& TEXA, const uint32_t*)
		{
			ForWords(src, dst, pitch, [&TEXA](uint8_t* row, int x, uint32_t w) {
				Store32(row, x, GSLocalMemory::Expand24(w & 0x00FFFFFF, TEXA));
			});
		}
	};

	struct Conv16
	{
		static constexpr int BW = 16, BH = 8, A = 4, D = 8;
		static void Block(const uint8_t* src, uint8_t* dst, int pitch, const TEXA_t& TEXA, const uint32_t*)
		{
			alignas(16) uint16_t halves[128];
			GSBlock::ReadBlock16(src, reinterpret_cast<uint8_t*>(halves), 32);
			for (int y = 0; y < 8; y++, dst += pitch)
			{
				for (int x = 0; x < 16; x++)
					Store32(dst, x, GSLocalMemory::Expand16(halves[y * 16 + x], TEXA));
			}
		}
	};

	struct Conv8
	{
		static constexpr int BW = 16, BH = 16, A = 8, D = 4;
		static void Block(const uint8_t* src, uint8_t* dst, int pitch, const TEXA_t&, const uint32_t* pal)
		{
			alignas(16) uint8_t bytes[256];
			GSBlock::ReadBlock8(src, bytes, 16);
			for (int y = 0; y < 16; y++, dst += pitch)
			{
				for (int x = 0; x < 16; x++)
					Store32(dst, x, pal[bytes[y * 16 + x]]);
			}
		}
	};

	struct ConvIndices8
	{
		static constexpr int BW = 16, BH = 16, A = 8, D = 4;
		static constexpr int OUT_BYTES = 1;
		static void Block(const uint8_t* src, uint8_t* dst, int pitch, const TEXA_t&, const uint32_t*)
		{
			GSBlock::ReadBlock8(src, dst, pitch);
		}
	};

	template <bool Palette>
	struct Conv4T
	{
		static constexpr int BW = 32, BH = 16, A = 4, D = 8;
		static constexpr int OUT_BYTES = Palette ? 4 : 1;
		static void Block(const uint8_t* src, uint8_t* dst, int pitch, const TEXA_t&, const uint32_t* pal)
		{
			alignas(16) uint8_t nibbles[256]; // 16 rows of 16 bytes, low nibble first
			GSBlock::ReadBlock4(src, nibbles, 16);
			for (int y = 0; y < 16; y++, dst += pitch)
			{
				for (int x = 0; x < 32; x++)
				{
					const uint32_t i = (nibbles[y * 16 + (x >> 1)] >> ((x & 1) << 2)) & 0x0F;
					if constexpr (Palette)
						Store32(dst, x, pal[i]);
					else
						dst[x] = static_cast<uint8_t>(i);
				}
			}
		}
	};
	using Conv4 = Conv4T<true>;
	using ConvIndices4 = Conv4T<false>;

	// Formats in the high bits of 32-bit words: the index is (word >> Shift) & Mask.
	template <int Shift, uint32_t Mask, bool Palette>
	struct ConvHighT
	{
		static constexpr int BW = 8, BH = 8, A = 8, D = 4;
		static constexpr int OUT_BYTES = Palette ? 4 : 1;
		static void Block(const uint8_t* src, uint8_t* dst, int pitch, const TEXA_t&, const uint32_t* pal)
		{
			ForWords(src, dst, pitch, [pal](uint8_t* row, int x, uint32_t w) {
				const uint32_t i = (w >> Shift) & Mask;
				if constexpr (Palette)
					Store32(row, x, pal[i]);
				else
					row[x] = static_cast<uint8_t>(i);
			});
		}
	};
	using Conv8H = ConvHighT<24, 0xFF, true>;
	using ConvIndices8H = ConvHighT<24, 0xFF, false>;
	using Conv4HL = ConvHighT<24, 0x0F, true>;
	using ConvIndices4HL = ConvHighT<24, 0x0F, false>;
	using Conv4HH = ConvHighT<28, 0x0F, true>;
	using ConvIndices4HH = ConvHighT<28, 0x0F, false>;

	// A 16 x 8 block of 16-bit data as 16 halfwords per row (the first pass of the 24-bit-in-16-bit
	// read-out).
	struct ConvHalves
	{
		static constexpr int BW = 16, BH = 8, A = 4, D = 8;
		static constexpr int OUT_BYTES = 2;
		static void Block(const uint8_t* src, uint8_t* dst, int pitch, const TEXA_t&, const uint32_t*)
		{
			GSBlock::ReadBlock16(src, dst, pitch);
		}
	};

	// Bytes per output texel: 4 for colours, 1 for indices, 2 for the 16-bit first pass.
	template <class C>
	constexpr int OutBytes()
	{
		if constexpr (requires { C::OUT_BYTES; })
			return C::OUT_BYTES;
		else
			return 4;
	}

	inline const uint8_t* BlockMemory(const GSLocalMemory& mem, uint32_t block)
	{
		return mem.GetStorage() + static_cast<size_t>(block & 0x3FFF) * GSLocalMemory::BLOCK_SIZE;
	}

	// The rectangle walk shared by every member: block rows from the page-row base, block columns from
	// the page's base, stepping a page after each A block columns and a page row after each D rows.
	template <class C, int OutPixelBytes = OutBytes<C>()>
	void ReadRect(const GSLocalMemory& mem, const GSOffset& off, const GSRect& r, uint8_t* dst, int pitch,
		const TEXA_t& TEXA)
	{
		const int bx0 = r.left / C::BW, bx1 = r.right / C::BW;
		const int by0 = r.top / C::BH, by1 = r.bottom / C::BH;
		if (bx0 >= bx1 || by0 >= by1)
			return;

		const uint32_t* pal = mem.GetPalette32();
		const uint32_t bw = off.bw;
		uint32_t row_base = static_cast<uint32_t>(off.bp) + 32 * static_cast<uint32_t>(r.left / (C::BW * C::A)) +
							32 * static_cast<uint32_t>(r.top / (C::BH * C::D)) * bw;
		for (int by = by0; by < by1; by++)
		{
			uint8_t* out_row = dst + static_cast<ptrdiff_t>(by - by0) * C::BH * pitch;
			uint32_t base = row_base;
			for (int bx = bx0; bx < bx1; bx++)
			{
				const uint32_t block = (off.layout.blockTable[by & 7][bx & 7] + base) ^ static_cast<uint32_t>(off.layout.blockXor);
				C::Block(BlockMemory(mem, block), out_row + static_cast<ptrdiff_t>(bx - bx0) * C::BW * OutPixelBytes,
					pitch, TEXA, pal);
				if ((bx + 1) % C::A == 0)
					base += 32;
			}
			if ((by + 1) % C::D == 0)
				row_base += 32 * bw;
		}
	}

	template <class C>
	void ReadTextureT(const GSLocalMemory& mem, const GSOffset& off, const GSRect& r, uint8_t* dst, int pitch,
		const TEXA_t& TEXA)
	{
		ReadRect<C>(mem, off, r, dst, pitch, TEXA);
	}

	template <class C>
	void ReadBlockT(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int pitch, const TEXA_t& TEXA)
	{
		C::Block(BlockMemory(mem, bp), dst, pitch, TEXA, mem.GetPalette32());
	}

	// 24-bit pixels packed into 16-bit memory: the rectangle's 16-bit data is read row by row, then
	// each row's bytes are taken as packed three-byte pixels and widened in place to 32-bit texels,
	// from the right so that no byte is overwritten before it is read. A row of w halfwords holds
	// 2w / 3 whole pixels; the texels past them are 0. Nothing is written outside the rectangle.
	void ReadTexturePS24(const GSLocalMemory& mem, const GSOffset& off, const GSRect& r, uint8_t* dst, int pitch,
		const TEXA_t& TEXA)
	{
		ReadRect<ConvHalves>(mem, off, r, dst, pitch, TEXA);

		const int w = (r.right / ConvHalves::BW - r.left / ConvHalves::BW) * ConvHalves::BW;
		const int h = (r.bottom / ConvHalves::BH - r.top / ConvHalves::BH) * ConvHalves::BH;
		if (w <= 0 || h <= 0)
			return;

		const int data_bytes = w * 2;
		for (int y = 0; y < h; y++)
		{
			uint8_t* row = dst + static_cast<ptrdiff_t>(y) * pitch;
			for (int x = w - 1; x >= 0; x--)
			{
				uint32_t texel = 0;
				if (3 * x + 2 < data_bytes)
				{
					const uint8_t* p = row + 3 * x;
					texel = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
				}
				Store32(row, x, texel);
			}
		}
	}
} // namespace

void GSLocalMemory::SetupReadTextureTables()
{
	for (PSMInfo& info : s_psmInfo)
	{
		info.readTexture = &ReadTextureT<Conv32>;
		info.readTextureIndices = &ReadTextureT<Conv32>;
		info.readBlock = &ReadBlockT<Conv32>;
		info.readBlockIndices = &ReadBlockT<Conv32>;
	}

	auto set = [](uint32_t psm, ReadTextureFn tex, ReadTextureFn tex_indices, ReadBlockFn block, ReadBlockFn block_indices) {
		PSMInfo& info = s_psmInfo[psm];
		info.readTexture = tex;
		info.readTextureIndices = tex_indices;
		info.readBlock = block;
		info.readBlockIndices = block_indices;
	};

	set(PSMCT24, &ReadTextureT<Conv24>, &ReadTextureT<Conv24>, &ReadBlockT<Conv24>, &ReadBlockT<Conv24>);
	set(PSMZ24, &ReadTextureT<Conv24>, &ReadTextureT<Conv24>, &ReadBlockT<Conv24>, &ReadBlockT<Conv24>);
	for (uint32_t psm : {PSMCT16, PSMCT16S, PSMZ16, PSMZ16S})
		set(psm, &ReadTextureT<Conv16>, &ReadTextureT<Conv16>, &ReadBlockT<Conv16>, &ReadBlockT<Conv16>);
	set(PSGPU24, &ReadTexturePS24, &ReadTextureT<Conv32>, &ReadBlockT<Conv32>, &ReadBlockT<Conv32>);
	set(PSMT8, &ReadTextureT<Conv8>, &ReadTextureT<ConvIndices8>, &ReadBlockT<Conv8>, &ReadBlockT<ConvIndices8>);
	set(PSMT4, &ReadTextureT<Conv4>, &ReadTextureT<ConvIndices4>, &ReadBlockT<Conv4>, &ReadBlockT<ConvIndices4>);
	set(PSMT8H, &ReadTextureT<Conv8H>, &ReadTextureT<ConvIndices8H>, &ReadBlockT<Conv8H>, &ReadBlockT<ConvIndices8H>);
	set(PSMT4HL, &ReadTextureT<Conv4HL>, &ReadTextureT<ConvIndices4HL>, &ReadBlockT<Conv4HL>,
		&ReadBlockT<ConvIndices4HL>);
	set(PSMT4HH, &ReadTextureT<Conv4HH>, &ReadTextureT<ConvIndices4HH>, &ReadBlockT<Conv4HH>,
		&ReadBlockT<ConvIndices4HH>);
}

void GSLocalMemory::ReadTexture(const GSLocalMemory& mem, const GSOffset& off, const GSRect& r, uint8_t* dst,
	int dstpitch, const GIFRegTEXA& TEXA)
{
	const PSMInfo& info = s_psmInfo[off.psm & 63];
	const int bw = info.blockSize[0];
	const int bh = info.blockSize[1];

	if (r.right - r.left >= bw && r.bottom - r.top >= bh && (r.left % bw) == 0 && (r.right % bw) == 0 &&
		(r.top % bh) == 0 && (r.bottom % bh) == 0)
	{
		info.readTexture(mem, off, r, dst, dstpitch, TEXA);
		return;
	}

	GIFRegTEX0 TEX0;
	TEX0.TBP0 = static_cast<uint32_t>(off.bp) & 0x3FFF;
	TEX0.TBW = (off.bw << (off.layout.pageShift[0] - 6)) & 0x3F;
	TEX0.PSM = off.psm & 63;

	auto texels = [&](int y0, int y1, int x0, int x1) {
		for (int y = y0; y < y1; y++)
		{
			uint8_t* row = dst + static_cast<ptrdiff_t>(y - r.top) * dstpitch;
			for (int x = x0; x < x1; x++)
				Store32(row, x - r.left, info.readTexel(mem, x, y, TEX0, TEXA));
		}
	};

	// Block-aligned interior: edges rounded inward.
	const GSRect in{(r.left + bw - 1) & -bw, (r.top + bh - 1) & -bh, r.right & -bw, r.bottom & -bh};
	uint8_t* const in_dst = dst + static_cast<ptrdiff_t>(in.left - r.left) * 4;

	if (reinterpret_cast<uintptr_t>(in_dst) & 15)
	{
		std::fputs("unaligned memory pointer passed to ReadTexture\n", stdout);
		texels(r.top, r.bottom, r.left, r.right);
		return;
	}
	if (in.left >= in.right || in.top >= in.bottom)
	{
		texels(r.top, r.bottom, r.left, r.right);
		return;
	}

	texels(r.top, in.top, r.left, r.right);
	texels(in.top, in.bottom, r.left, in.left);
	texels(in.top, in.bottom, in.right, r.right);
	texels(in.bottom, r.bottom, r.left, r.right);
	info.readTexture(mem, off, in, dst + static_cast<ptrdiff_t>(in.top - r.top) * dstpitch + (in.left - r.left) * 4,
		dstpitch, TEXA);
}

bool GSLocalMemory::SaveRectToPng(const std::string& path, uint32_t bp, uint32_t bw, uint32_t psm, int width,
	int height, int x, int y, int compression, bool save_alpha, Error* error) const
{
	if (width <= 0 || height <= 0)
		return true;

	const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
	std::unique_ptr<uint32_t[]> pixels(new uint32_t[count]);

	const PSMInfo& info = s_psmInfo[psm & 63];
	bp &= 0x3FFF;
	bw &= 0x3F;
	for (int i = 0; i < height; i++)
	{
		for (int j = 0; j < width; j++)
			pixels[static_cast<size_t>(i) * width + j] = info.readPixel(*this, x + j, y + i, bp, bw);
	}

	return GSPng::Save(save_alpha ? GSPng::Format::RGBAndAlpha : GSPng::Format::RGB, path,
		reinterpret_cast<const uint8_t*>(pixels.get()), width, height, width * 4, compression, false, error);
}
