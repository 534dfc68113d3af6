// The solid rectangle fill: one colour and one depth for every pixel of a sprite's rectangle,
// whole 256-byte blocks at a time inside it and pixel by pixel along its borders.
#include "core/GS/Renderers/SW/GSDrawScanline.h"

#include "core/GS/GSLocalMemory.h"

#include <cstring>
#include <smmintrin.h>

namespace
{
	// FillSolidRect turns one vertex into a depth value and a packed colour and hands each to a
	// SolidFill of the matching pixel width. SolidFill::Fill splits the rectangle into a
	// block-aligned inner part and up to four border strips. Both write paths use the same rule:
	// stored bits stay where the mask is 1, new bits go in where it is 0. CanFillSolidRect reports
	// whether the pixel sizes of the buffers match the widths used here, which the block writes
	// depend on; a buffer whose mask is all ones is neither checked nor touched.
	template <typename T>
	class SolidFill
	{
	public:
		SolidFill(uint8_t* vm, const GSOffset& off, uint32_t value, uint32_t mask)
			: m_vm(vm)
			, m_off(off)
			, m_mask(static_cast<T>(mask))
			, m_value(static_cast<T>(value & ~mask))
		{
		}

		void Fill(const GSRect& r) const
		{
			// Blocks are 8 x 8 pixels of 32 bits or 16 x 8 pixels of 16 bits.
			constexpr int bw = (sizeof(T) == 4) ? 8 : 16;
			constexpr int bh = 8;
			// Left and top round up, right and bottom round down: with 32-bit pixels, left 3 and
			// right 21 give an inner span from 8 to 16.
			const GSRect inner = {(r.left + bw - 1) & ~(bw - 1), (r.top + bh - 1) & ~(bh - 1), r.right & ~(bw - 1),
				r.bottom & ~(bh - 1)};

			if (inner.left < inner.right && inner.top < inner.bottom)
			{
				// The top and bottom strips span the full width, so the side strips need only the
				// inner rows.
				FillPixels({r.left, r.top, r.right, inner.top});
				FillPixels({r.left, inner.bottom, r.right, r.bottom});
				if (r.left < inner.left)
					FillPixels({r.left, inner.top, inner.left, inner.bottom});
				if (inner.right < r.right)
					FillPixels({inner.right, inner.top, r.right, inner.bottom});
				for (int y = inner.top; y < inner.bottom; y += bh)
				{
					for (int x = inner.left; x < inner.right; x += bw)
						FillBlock(m_vm + static_cast<size_t>(m_off.PixelAddress(x, y)) * sizeof(T));
				}
			}
			else
			{
				// Taken when no whole block fits, as with 32-bit pixels from x 3 to 12, where both
				// inner edges are 8.
				FillPixels(r);
			}
		}

	private:
		void FillPixels(const GSRect& r) const
		{
			for (int y = r.top; y < r.bottom; y++)
			{
				for (int x = r.left; x < r.right; x++)
				{
					uint8_t* const p = m_vm + static_cast<size_t>(m_off.PixelAddress(x, y)) * sizeof(T);
					T v = m_value;
					if (m_mask)
					{
						T stored;
						std::memcpy(&stored, p, sizeof(T));
						v = static_cast<T>(v | (stored & m_mask));
					}
					std::memcpy(p, &v, sizeof(T));
				}
			}
		}

		void FillBlock(uint8_t* block) const
		{
			const __m128i value = (sizeof(T) == 4) ? _mm_set1_epi32(static_cast<int32_t>(m_value)) : _mm_set1_epi16(static_cast<int16_t>(m_value));
			const __m128i mask = (sizeof(T) == 4) ? _mm_set1_epi32(static_cast<int32_t>(m_mask)) : _mm_set1_epi16(static_cast<int16_t>(m_mask));
			__m128i* const p = reinterpret_cast<__m128i*>(block);
			// The aligned accesses need a block address that is a multiple of 16.
			for (int i = 0; i < 16; i++)
			{
				if (m_mask)
					_mm_store_si128(&p[i], _mm_or_si128(_mm_and_si128(_mm_load_si128(&p[i]), mask), value));
				else
					_mm_store_si128(&p[i], value);
			}
		}

		uint8_t* m_vm;
		const GSOffset& m_off;
		T m_mask;
		T m_value;
	};
} // namespace

bool isa_native::GSDrawScanline::CanFillSolidRect(const GSScanlineGlobalData& global)
{
	// The fill steps through whole 256-byte blocks of pixels of its own width.
	auto fits = [](const GSOffset& off, uint32_t psm_class) {
		const uint32_t bits = (psm_class == 2) ? 16 : 32;
		return GSLocalMemory::s_psmInfo[off.psm & 63].bpp == bits;
	};
	if (global.zm[0] != 0xFFFFFFFFu && !fits(global.zbo, global.sel.zpsm))
		return false;
	if (global.fm[0] != 0xFFFFFFFFu && !fits(global.fbo, global.sel.fpsm))
		return false;
	return true;
}

void isa_native::GSDrawScanline::FillSolidRect(const GSRect& r, const GSVertexSW& v, GSScanlineLocalData& local)
{
	if (r.IsEmpty())
		return;

	const GSScanlineGlobalData& global = *local.gd;
	uint8_t* const vm = static_cast<uint8_t*>(global.vm);

	// Depth first, then colour.
	if (global.zm[0] != 0xFFFFFFFFu)
	{
		const uint32_t z = v.t.u[3];
		if (global.sel.zpsm == 2)
			SolidFill<uint16_t>(vm, global.zbo, z & 0xFFFF, global.zm[0] & 0xFFFF).Fill(r);
		else
			SolidFill<uint32_t>(vm, global.zbo, z, global.zm[0]).Fill(r);
	}

	if (global.fm[0] != 0xFFFFFFFFu)
	{
		// Components carry 7 fraction bits, and the packs cap them: 40000 becomes 312, then 255.
		__m128i c = _mm_srli_epi32(_mm_cvttps_epi32(_mm_load_ps(v.c.f)), 7);
		c = _mm_packus_epi16(_mm_packs_epi32(c, c), c);
		uint32_t color = static_cast<uint32_t>(_mm_cvtsi128_si32(c));
		if (global.sel.fba)
			color |= 0x80000000u;

		if (global.sel.fpsm == 2)
		{
			// Keeps the top five bits of R, G and B and the top bit of alpha: 0x80FF8040 becomes
			// 0xFE08.
			color = ((color & 0xF8) >> 3) | ((color & 0xF800) >> 6) | ((color & 0xF80000) >> 9) | ((color & 0x80000000u) >> 16);
			SolidFill<uint16_t>(vm, global.fbo, color, global.fm[0] & 0xFFFF).Fill(r);
		}
		else
		{
			SolidFill<uint32_t>(vm, global.fbo, color, global.fm[0]).Fill(r);
		}
	}
}
