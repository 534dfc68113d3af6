// The plain set-up and scanline functions. They work four pixels at a time in 128-bit vectors and
// follow the generated code operation for operation, so that both give the same bits.
#include "core/GS/Renderers/SW/GSDrawScanline.h"

#include <algorithm>
#include <cstring>
#include <smmintrin.h>

namespace
{
	// PlainSetupPrim turns a primitive's gradients into per-group steps (local.d4), offsets for
	// each possible start lane (local.d) and flat values (local.c, local.p), and it must have
	// filled local before a run is drawn. PlainDrawScanline and PlainDrawEdge differ only in the
	// selector they pass to PlainDrawRun. That function adds the offsets to the values of scan,
	// then takes each group through depth test, texture, alpha test, colour, fog, frame read,
	// blending and writing. Failures collect in one mask whose all-ones lanes are not written, and
	// a group with no lane left is dropped early. The sampling helpers pass colours as separate
	// R,B and G,A registers of 16-bit lanes.
	__m128i Load(const void* p)
	{
		return _mm_load_si128(static_cast<const __m128i*>(p));
	}

	// Like Load, Store and StoreF, this needs an address that is a multiple of 16; an unaligned
	// one faults.
	__m128 LoadF(const void* p)
	{
		return _mm_load_ps(static_cast<const float*>(p));
	}

	void Store(void* p, __m128i v)
	{
		_mm_store_si128(static_cast<__m128i*>(p), v);
	}

	void StoreF(void* p, __m128 v)
	{
		_mm_store_ps(static_cast<float*>(p), v);
	}

	__m128i AllOnes()
	{
		return _mm_set1_epi32(-1);
	}

	bool AllSet(__m128i v)
	{
		return _mm_movemask_epi8(v) == 0xFFFF;
	}

	// Each 32-bit lane gets its low 16 bits in both halves.
	__m128i DuplicateLowWords(__m128i v)
	{
		// 0xA0 picks words 0, 0, 2, 2 of each half, so 0x12345678 becomes 0x56785678.
		return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xA0), 0xA0);
	}

	// Each 32-bit lane gets its high 16 bits in both halves.
	__m128i DuplicateHighWords(__m128i v)
	{
		// 0xF5 picks words 1, 1, 3, 3 of each half, so 0x12345678 becomes 0x12341234.
		return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xF5), 0xF5);
	}

	// Signed 16-bit lanes clamped to 0..255.
	__m128i Clamp8(__m128i v)
	{
		// The unsigned saturation of the pack does the clamping, -5 to 0 and 300 to 255; the
		// widening restores 16-bit lanes.
		return _mm_cvtepu8_epi16(_mm_packus_epi16(v, v));
	}

	// (a << shift) times b, high 16 bits of each signed product.
	__m128i MulHigh(__m128i a, int shift, __m128i b)
	{
		// The shifted value must still fit a signed word, so with shift 2 a has to lie in
		// -8192..8191. A factor b of 128 << 7 then leaves a unchanged: 200 x 4 x 16384 >> 16 =
		// 200.
		return _mm_mulhi_epi16(_mm_slli_epi16(a, shift), b);
	}

	// The odd (alpha) words of a G,A register replaced by those of y.
	__m128i BlendAlpha(__m128i ga, __m128i y)
	{
		return _mm_blend_epi16(ga, y, 0xAA);
	}

	// The four pixels of a group lie at these byte offsets from the group's address, every format.
	constexpr int PIXEL_BYTE_OFFSET[4] = {0, 4, 16, 20};

	__m128i ReadPixels(const uint8_t* vm, uint32_t addr)
	{
		// Addresses count 16-bit units, hence the doubling. Bytes 8 to 15 are skipped because they
		// belong to other pixels. In a 16-bit format only the low half of each lane is the pixel
		// itself; the high half is whatever lies next to it in memory.
		const uint8_t* p = vm + static_cast<size_t>(addr) * 2;
		const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
		const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
		return _mm_unpacklo_epi64(lo, hi);
	}

	// Writes the pixels of a group whose mask lanes are not all ones (every pixel with notest). With
	// `pair`, pixels 0-1 and 2-3 are stored as two 64-bit halves, each when one of its pixels
	// writes; else pixel by pixel in the format's width (24-bit keeps the stored top byte).
	void WritePixels(uint8_t* vm, uint32_t addr, __m128i src, __m128i mask, bool notest, bool pair, uint32_t format)
	{
		uint8_t* p = vm + static_cast<size_t>(addr) * 2;
		// A pixel is skipped only when all 32 bits of its mask lane are set. A partly masked pixel
		// is still written, so src must already hold its stored bits where the mask is set.
		const int keep = notest ? 0 : _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(mask, AllOnes())));
		if (pair)
		{
			// One writing pixel causes both of its pair to be stored: with keep = 2 pixel 1 is
			// rewritten along with pixel 0. The lane of the kept pixel must therefore hold the
			// value already in memory.
			if ((keep & 3) != 3)
				_mm_storel_epi64(reinterpret_cast<__m128i*>(p), src);
			if ((keep & 12) != 12)
				_mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi64(src, src));
			return;
		}

		alignas(16) uint32_t values[4];
		Store(values, src);
		for (int k = 0; k < 4; k++)
		{
			if (keep & (1 << k))
				continue;
			uint8_t* const at = p + PIXEL_BYTE_OFFSET[k];
			if (format == 2)
			{
				const uint16_t v = static_cast<uint16_t>(values[k]);
				std::memcpy(at, &v, sizeof(v));
			}
			else if (format == 1)
			{
				uint32_t stored;
				std::memcpy(&stored, at, sizeof(stored));
				// Swaps in the low 24 bits only: stored 0xAA112233 and value 0x00445566 give
				// 0xAA445566.
				stored ^= (stored ^ values[k]) & 0x00FFFFFFu;
				std::memcpy(at, &stored, sizeof(stored));
			}
			else
			{
				std::memcpy(at, &values[k], sizeof(uint32_t));
			}
		}
	}

	__m128i TestMask(int row)
	{
		return Load(g_scanline_constants.test_masks[row]);
	}

	// Per-lane arithmetic right shift by per-lane counts (counts above 31 fill with the sign).
	__m128i ShiftRightArithmetic(__m128i v, __m128i counts)
	{
		alignas(16) int32_t x[4];
		alignas(16) uint32_t c[4];
		Store(x, v);
		Store(c, counts);
		// The cap is needed because a C++ shift of a 32-bit value by 32 or more is undefined; -8
		// with count 40 gives -1.
		for (int i = 0; i < 4; i++)
			x[i] = x[i] >> std::min<uint32_t>(c[i], 31);
		return Load(x);
	}

	// Four texels with each component widened to 16 bits, which leaves room for products and
	// signed differences. Even words hold R or G, odd words B or A.
	struct TexelColor
	{
		__m128i rb;
		__m128i ga;
	};

	// Texture coordinates (u in 16-bit lanes 0-3, v in 4-7) through the wrap modes. Repeat lanes
	// take (c AND lo) OR hi, clamp lanes min(max(c, lo), hi); with mixed modes the lanes of mask
	// choose.
	__m128i Wrap(GSScanlineSelector sel, __m128i c, __m128i lo, __m128i hi, __m128i mask)
	{
		const bool u_repeat = sel.wms == 0 || sel.wms == 3;
		const bool v_repeat = sel.wmt == 0 || sel.wmt == 3;
		// For repeat, lo is the size mask and hi the bits to set: with lo 63 and hi 0, coordinate
		// 70 becomes 6. For clamp, lo and hi are the limits: with 0 and 63, 70 becomes 63.
		const __m128i repeat = _mm_or_si128(_mm_and_si128(c, lo), hi);
		const __m128i clamp = _mm_min_epi16(_mm_max_epi16(c, lo), hi);
		if (u_repeat && v_repeat)
			return repeat;
		if (!u_repeat && !v_repeat)
			return clamp;
		// The mask must have its bits set in the words of the repeating coordinate and clear in
		// those of the clamped one.
		return _mm_blendv_epi8(clamp, repeat, mask);
	}

	// Reads one texel per pixel at the packed integer coordinates, from the texture of each pixel.
	__m128i FetchTexels(const void* const tex[4], __m128i xy, int row_shift, const uint32_t* clut)
	{
		alignas(16) int16_t c[8];
		Store(c, xy);
		alignas(16) uint32_t texel[4];
		for (int i = 0; i < 4; i++)
		{
			// A row is 1 << row_shift texels: with tw = 3 the shift is 6, so texel (5, 2) has
			// index 2 x 64 + 5 = 133. The row is shifted as an unsigned value so that a negative
			// one is well defined.
			const int32_t index = static_cast<int32_t>(c[i]) + static_cast<int32_t>(static_cast<uint32_t>(c[4 + i]) << row_shift);
			// With a palette the texture holds one byte per texel, an index into clut; otherwise
			// it holds 32-bit colours.
			if (clut)
				texel[i] = clut[static_cast<const uint8_t*>(tex[i])[index]];
			else
				texel[i] = static_cast<const uint32_t*>(tex[i])[index];
		}
		return Load(texel);
	}

	TexelColor SplitTexels(__m128i t)
	{
		return {_mm_and_si128(t, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(t, 8)};
	}

	// c0 + (((c1 - c0) x w) >> 4) per 16-bit lane.
	__m128i Lerp4(__m128i c0, __m128i c1, __m128i w)
	{
		// With weights 0..15 the second value is approached but not reached: from 0 to 160 with w
		// = 15 gives 150.
		return _mm_add_epi16(c0, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(c1, c0), w), 4));
	}

	// Samples one texture level: integer coordinates from 16.16 u, v (already lowered by half a texel
	// for bilinear filtering), wrapped with lo/hi, fetched with nearest or bilinear filtering.
	TexelColor SampleLevel(GSScanlineSelector sel, const GSScanlineGlobalData& global, const void* const tex[4],
		__m128i u, __m128i v, __m128i uf, __m128i vf, __m128i lo, __m128i hi)
	{
		const int row_shift = static_cast<int>(sel.tw) + 3;
		const uint32_t* const clut = sel.tlu ? global.clut : nullptr;
		const __m128i mask = Load(global.t.mask);

		// The signed pack saturates the integer coordinates to 16 bits before any wrapping, and
		// puts u in lanes 0-3 and v in lanes 4-7.
		const __m128i xy = _mm_packs_epi32(_mm_srai_epi32(u, 16), _mm_srai_epi32(v, 16));
		if (!sel.ltf)
			return SplitTexels(FetchTexels(tex, Wrap(sel, xy, lo, hi, mask), row_shift, clut));

		// All ones shifted right by 15 is 1 in every word. The neighbour is stepped to before
		// wrapping, so on a repeating 64-texel side 63 + 1 = 64 comes back to 0 instead of reading
		// past the row.
		const __m128i xy1 = _mm_add_epi16(xy, _mm_srli_epi16(AllOnes(), 15));
		const __m128i c0 = Wrap(sel, xy, lo, hi, mask); // x0, y0
		const __m128i c1 = Wrap(sel, xy1, lo, hi, mask); // x1, y1
		const __m128i x0y0 = c0;
		// Mixing the u words of one wrapped pair with the v words of the other gives the two
		// remaining corners without wrapping again.
		const __m128i x1y0 = _mm_blend_epi16(c0, c1, 0x0F);
		const __m128i x0y1 = _mm_blend_epi16(c0, c1, 0xF0);
		const __m128i x1y1 = c1;

		const TexelColor t00 = SplitTexels(FetchTexels(tex, x0y0, row_shift, clut));
		const TexelColor t10 = SplitTexels(FetchTexels(tex, x1y0, row_shift, clut));
		const TexelColor t01 = SplitTexels(FetchTexels(tex, x0y1, row_shift, clut));
		const TexelColor t11 = SplitTexels(FetchTexels(tex, x1y1, row_shift, clut));

		// Horizontal first, then vertical. Each Lerp4 rounds down, so swapping the order could
		// change the low bit of the result.
		const __m128i top_rb = Lerp4(t00.rb, t10.rb, uf);
		const __m128i top_ga = Lerp4(t00.ga, t10.ga, uf);
		const __m128i bottom_rb = Lerp4(t01.rb, t11.rb, uf);
		const __m128i bottom_ga = Lerp4(t01.ga, t11.ga, uf);
		return {Lerp4(top_rb, bottom_rb, vf), Lerp4(top_ga, bottom_ga, vf)};
	}

	// 4-bit bilinear weight of each pixel from the fraction of a 16.16 coordinate, in both words.
	__m128i Weight(__m128i c)
	{
		// Keeps the top four bits of the fraction: 0x0003C000 has fraction 0xC000 and gives 12 of
		// 16. Filling both words lets one register weigh both components of a pixel.
		return _mm_srli_epi16(DuplicateLowWords(c), 12);
	}

	// Base-2 logarithm approximation: e + (m - 1) x ((c0 x m + c1) x m + c2).
	__m128 Log2(__m128 q)
	{
		const __m128i qi = _mm_castps_si128(q);
		const __m128i bias = _mm_srli_epi32(AllOnes(), 25);
		// The left shift drops the sign bit, so q counts as its absolute value, and bias is 127.
		// For q = 8 the exponent field is 130 and e is 3; the mantissa bits are zero, so the
		// polynomial term vanishes. A zero q gives a finite result, as its exponent field is just
		// 0.
		const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(_mm_slli_epi32(qi, 1), 24), bias));
		const __m128 one = LoadF(g_scanline_constants.log2_coef[3]);
		const __m128 m = _mm_or_ps(_mm_castsi128_ps(_mm_srli_epi32(_mm_slli_epi32(qi, 9), 9)), one);
		__m128 p = _mm_add_ps(_mm_mul_ps(LoadF(g_scanline_constants.log2_coef[0]), m), LoadF(g_scanline_constants.log2_coef[1]));
		p = _mm_add_ps(_mm_mul_ps(p, m), LoadF(g_scanline_constants.log2_coef[2]));
		return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(m, one), p), e);
	}

	// Texture sampling with mipmapping. u and v are 16.16 level-0 coordinates.
	TexelColor SampleMipmap(GSScanlineSelector sel, const GSScanlineGlobalData& global, GSScanlineLocalData& local,
		__m128i u, __m128i v, __m128 q)
	{
		__m128i level; // per pixel
		__m128i frac = _mm_setzero_si128();
		__m128i lo, hi;

		if (sel.lcm)
		{
			const __m128i count = _mm_cvtsi32_si128(static_cast<int>(global.lod.i[0]));
			// With a fixed level one count serves all four pixels.
			u = _mm_sra_epi32(u, count);
			v = _mm_sra_epi32(v, count);
			level = _mm_set1_epi32(static_cast<int32_t>(global.lod.i[0]));
			// The limits are taken as they stand, so they must already suit the fixed level. They
			// are stored back unchanged below, and the next group finds the same values.
			lo = Load(&local.temp.uv_minmax[0]);
			hi = Load(&local.temp.uv_minmax[1]);
		}
		else
		{
			// The level of detail is in 16.16 once converted to an integer: 0x00018000 is level 1
			// with fraction 0x8000. The lower limit is applied last, so a negative mxl still ends
			// at level 0.
			__m128 lod = _mm_add_ps(_mm_mul_ps(Log2(q), LoadF(global.l)), LoadF(global.k));
			lod = _mm_min_ps(lod, LoadF(global.mxl));
			lod = _mm_max_ps(lod, _mm_setzero_ps());
			__m128i li = _mm_cvtps_epi32(lod);
			// Adding half picks the nearest level, so 0x00018000 becomes level 2. With mmin 2 the
			// level is rounded down instead, and the fraction later mixes in the next one.
			if (sel.mmin == 1)
				li = _mm_add_epi32(li, _mm_set1_epi32(0x8000));
			level = _mm_srai_epi32(li, 16);
			if (sel.mmin == 2)
				frac = DuplicateLowWords(li);

			// Each level halves the texture, so level-0 coordinates are shifted right once per
			// level, pixel by pixel.
			u = ShiftRightArithmetic(u, level);
			v = ShiftRightArithmetic(v, level);

			// Clamp values of each pixel's level: t.minmax (min u, min v, max u, max v) shifted.
			alignas(16) uint16_t mm[8];
			Store(mm, Load(global.t.minmax));
			alignas(16) uint32_t lv[4];
			Store(lv, level);
			alignas(16) uint16_t lo16[8], hi16[8];
			for (int i = 0; i < 4; i++)
			{
				const uint32_t s = lv[i];
				// A limit of 255 becomes 63 at level 2. Shifts of 16 or more give 0, which keeps
				// large counts away from the C++ shift.
				auto shift = [s](uint16_t x) -> uint16_t { return s >= 16 ? 0 : static_cast<uint16_t>(x >> s); };
				lo16[i] = shift(mm[0]);
				lo16[4 + i] = shift(mm[1]);
				hi16[i] = shift(mm[2]);
				hi16[4 + i] = shift(mm[3]);
			}
			lo = Load(lo16);
			hi = Load(hi16);
		}

		Store(&local.temp.levelU, u);
		Store(&local.temp.levelV, v);
		Store(&local.temp.levelInt, level);
		Store(&local.temp.levelFrac, frac);
		Store(&local.temp.uv_minmax[0], lo);
		Store(&local.temp.uv_minmax[1], hi);

		alignas(16) uint32_t lv[4];
		Store(lv, level);

		auto sample = [&](__m128i su, __m128i sv, __m128i slo, __m128i shi, int slot) {
			const void* tex[4];
			// Slot 1 asks for the level after the pixel's own. The cap keeps the index inside the
			// table, so a pixel at level 6 reads tex[6] for both slots.
			for (int i = 0; i < 4; i++)
				tex[i] = global.tex[std::min<uint32_t>(lv[i] + static_cast<uint32_t>(slot), 6)];
			__m128i uf = _mm_setzero_si128(), vf = _mm_setzero_si128();
			if (sel.ltf)
			{
				// Half a texel is taken off in the scale of the sampled level, so it has to come
				// after the level shift; the caller passes coordinates that are not yet lowered.
				su = _mm_sub_epi32(su, _mm_set1_epi32(0x8000));
				sv = _mm_sub_epi32(sv, _mm_set1_epi32(0x8000));
				uf = Weight(su);
				vf = Weight(sv);
			}
			return SampleLevel(sel, global, tex, su, sv, uf, vf, slo, shi);
		};

		const TexelColor first = sample(u, v, lo, hi, 0);
		if (sel.mmin != 2)
			return first;

		Store(&local.temp.firstLevelRB, first.rb);
		Store(&local.temp.firstLevelGA, first.ga);
		// The next level is reached by halving the coordinates and the limits once more. The
		// halving starts from u and v before the half texel comes off, since sample does that
		// itself.
		const TexelColor second = sample(_mm_srai_epi32(u, 1), _mm_srai_epi32(v, 1), _mm_srli_epi16(lo, 1),
			_mm_srli_epi16(hi, 1), 1);

		// A 16-bit fraction could read as negative in a signed multiply, so it is halved and
		// MulHigh doubles the difference instead. Fraction 0x8000 becomes 0x4000, and a difference
		// of 100 gives 100 x 2 x 0x4000 >> 16 = 50.
		const __m128i f = _mm_srli_epi16(sel.lcm ? Load(global.lod.f) : frac, 1);
		return {
			_mm_add_epi16(MulHigh(_mm_sub_epi16(second.rb, first.rb), 1, f), first.rb),
			_mm_add_epi16(MulHigh(_mm_sub_epi16(second.ga, first.ga), 1, f), first.ga),
		};
	}

	// One blend input: 0 the source, 1 the destination, 2 (and 3) zero.
	__m128i BlendInput(uint32_t which, __m128i source, __m128i dest)
	{
		return which == 0 ? source : which == 1 ? dest : _mm_setzero_si128();
	}

	// (A - B) x C + D of one register pair.
	__m128i BlendChannels(GSScanlineSelector sel, __m128i source, __m128i dest, __m128i factor)
	{
		// With equal A and B the product is zero whatever C is, so the result is D alone.
		if (sel.aba == sel.abb)
			return BlendInput(sel.abd, source, dest);
		__m128i x = _mm_sub_epi16(BlendInput(sel.aba, source, dest), BlendInput(sel.abb, source, dest));
		// The factor is an alpha shifted left by 7, so alpha 128 means a weight of one. For
		// destination alpha with frame format 1 the difference is used unscaled, as if that alpha
		// were 128.
		if (!(sel.abc == 1 && sel.fpsm == 1))
			x = MulHigh(x, 2, factor);
		return _mm_add_epi16(x, BlendInput(sel.abd, source, dest));
	}
} // namespace

void __attribute__((ms_abi)) isa_native::GSDrawScanline::PlainSetupPrim(
	const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan, GSScanlineLocalData& local)
{
	const GSScanlineSelector sel = local.gd->sel;
	// These conditions must cover at least what PlainDrawRun reads. Fog, for one, is prepared
	// whenever the frame is tested or written but read only when it is written. Narrowing a
	// condition here would let the run read slots that were not filled.
	const bool fb = sel.fwrite || sel.ftest;
	const bool enable_z = sel.zwrite || sel.ztest;
	const bool enable_f = fb && sel.fge;
	const bool enable_t = fb && sel.tfx != GS_SCANLINE_TFX_NONE;
	const bool enable_c = fb && !(sel.tfx == 1 && sel.tcc);
	const bool sprite = sel.prim == GSScanlinePrimSprite;
	// With notest a run starts with skip 0, so d[0] is enough; otherwise there is one entry for
	// each value of left & 3.
	const int lanes = sel.notest ? 1 : 4;

	// The first row scales a per-pixel gradient to the step of a whole group. The rows after it
	// scale it to the distance of each lane from the first pixel, one row per skip.
	const __m128 step = LoadF(g_scanline_constants.lane_shift[0]);
	auto shift_row = [](int i) { return LoadF(g_scanline_constants.lane_shift[1 + i]); };

	// The vertex that gives sprite depth and fog, and the flat colour of a sprite.
	const GSVertexSW* sprite_vertex = nullptr;

	if (enable_z || enable_f)
	{
		if (!sprite)
		{
			if (enable_f)
			{
				const __m128 df = _mm_set1_ps(dscan.t.f[3]);
				// Keeping only the low word preserves a negative step in two's complement, so the
				// wrapping 16-bit additions of the run still count down.
				auto fog = [&](__m128 m) { return DuplicateLowWords(_mm_cvttps_epi32(_mm_mul_ps(df, m))); };
				Store(&local.d4.f, fog(step));
				for (int i = 0; i < lanes; i++)
					Store(&local.d[i].f, fog(shift_row(i)));
			}
			if (enable_z)
			{
				const __m128d dz = _mm_set1_pd(dscan.p.d[1]);
				// The group step is kept in double precision because the 24-bit mantissa of a
				// float cannot hold every 32-bit depth, and the step is added again for each
				// group.
				_mm_store_pd(local.d4.z.d, _mm_mul_pd(_mm_cvtps_pd(step), dz));
				const __m128 dzf = _mm_castpd_ps(_mm_unpacklo_pd(_mm_castps_pd(_mm_cvtpd_ps(dz)), _mm_castps_pd(_mm_cvtpd_ps(dz))));
				for (int i = 0; i < lanes; i++)
					StoreF(&local.d[i].z, _mm_mul_ps(dzf, shift_row(i)));
			}
		}
		else
		{
			// A sprite has one depth and one fog value, both from its second vertex: depth is the
			// integer in lane 3 of t, fog the number in lane 3 of p.
			sprite_vertex = &vertices[index[1]];
			if (enable_f)
			{
				const __m128i p = _mm_cvttps_epi32(LoadF(sprite_vertex->p.f));
				// The first shuffle spreads the low word of lane 3 over the upper half, the second
				// spreads it over the whole register.
				Store(&local.p.f, _mm_shuffle_epi32(_mm_shufflehi_epi16(p, 0xAA), 0xAA));
			}
			if (enable_z)
				Store(&local.p.z, _mm_shuffle_epi32(Load(sprite_vertex->t.u), 0xFF));
		}
	}

	if (enable_t)
	{
		const __m128 t = LoadF(dscan.t.f);
		const __m128 quad = _mm_mul_ps(t, step);
		// Fixed-point coordinates are stepped as integers, so their steps are truncated to
		// integers here; perspective ones stay floats until the division by q.
		if (sel.fst)
			Store(&local.d4.stq, _mm_cvttps_epi32(quad));
		else
			StoreF(&local.d4.stq, quad);

		// Fixed-point coordinates have no q, and d[i].q is then left unwritten.
		const int components = sel.fst ? 2 : 3;
		for (int j = 0; j < components; j++)
		{
			const __m128 c = _mm_set1_ps(t[j]);
			for (int i = 0; i < lanes; i++)
			{
				const __m128 v = _mm_mul_ps(shift_row(i), c);
				GSScanlineLocalData::Vec& dst = j == 0 ? local.d[i].s : j == 1 ? local.d[i].t : local.d[i].q;
				if (sel.fst)
					Store(&dst, _mm_cvttps_epi32(v));
				else
					StoreF(&dst, v);
			}
		}
	}

	if (enable_c)
	{
		if (sel.iip)
		{
			const __m128 c = LoadF(dscan.c.f);
			const __m128i low_words = _mm_srli_epi32(AllOnes(), 16);
			// The mask comes before the pack because its unsigned saturation would turn a negative
			// step into 0. With the upper half cleared the low word passes unchanged.
			auto words = [&](__m128 v) { return _mm_packus_epi32(_mm_and_si128(_mm_cvttps_epi32(v), low_words), _mm_and_si128(_mm_cvttps_epi32(v), low_words)); };

			// 0xD8 reorders R, G, B, A to R, B, G, A. After the pack, dword 0 holds the R,B step
			// and dword 1 the G,A step, the two that PlainDrawRun spreads over its registers.
			const __m128i quad = _mm_shuffle_epi32(_mm_cvttps_epi32(_mm_mul_ps(c, step)), 0xD8);
			const __m128i quad_words = _mm_and_si128(quad, low_words);
			Store(&local.d4.c, _mm_packus_epi32(quad_words, quad_words));

			const __m128 r = _mm_set1_ps(c[0]);
			const __m128 g = _mm_set1_ps(c[1]);
			const __m128 b = _mm_set1_ps(c[2]);
			const __m128 a = _mm_set1_ps(c[3]);
			for (int i = 0; i < lanes; i++)
			{
				const __m128 row = shift_row(i);
				Store(&local.d[i].rb, _mm_unpacklo_epi16(words(_mm_mul_ps(row, r)), words(_mm_mul_ps(row, b))));
				Store(&local.d[i].ga, _mm_unpacklo_epi16(words(_mm_mul_ps(row, g)), words(_mm_mul_ps(row, a))));
			}
		}
		else
		{
			static constexpr int LAST_VERTEX[4] = {0, 1, 2, 1};
			// sprite_vertex is set only when depth or fog is in use, so the table also has to
			// serve sprites.
			const GSVertexSW* v = sprite_vertex ? sprite_vertex : &vertices[index[LAST_VERTEX[sel.prim]]];
			__m128i c = _mm_cvttps_epi32(LoadF(v->c.f));
			// Interleaving the low words with those of the swapped halves leaves R,B in dword 0
			// and G,A in dword 2, which the two stores below spread.
			c = _mm_unpacklo_epi16(c, _mm_shuffle_epi32(c, 0x4E));
			// Without a texture function the colour goes straight to the later stages, so its 7
			// fraction bits are dropped here once. Textured keys keep them for the multiplication.
			if (sel.tfx == GS_SCANLINE_TFX_NONE)
				c = _mm_srli_epi16(c, 7);
			Store(&local.c.rb, _mm_shuffle_epi32(c, 0x00));
			Store(&local.c.ga, _mm_shuffle_epi32(c, 0xAA));
		}
	}
}

void __attribute__((ms_abi)) isa_native::GSDrawScanline::PlainDrawScanline(
	int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
{
	PlainDrawRun(local.gd->sel, pixels, left, top, scan, local);
}

void __attribute__((ms_abi)) isa_native::GSDrawScanline::PlainDrawEdge(
	int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
{
	// local.gd->sel stays as it is; only the selector handed to the run is changed, which is why
	// PlainDrawRun takes it as an argument.
	PlainDrawRun(GSScanlineSelector(local.gd->sel.EdgeKey()), pixels, left, top, scan, local);
}

GSDrawScanlineFunction isa_native::GSDrawScanline::PlainFunctionFor(uint64_t key)
{
	return GSScanlineSelector(key).edge ? &PlainDrawEdge : &PlainDrawScanline;
}

void isa_native::GSDrawScanline::PlainDrawRun(
	GSScanlineSelector sel, int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
{
	const GSScanlineGlobalData& global = *local.gd;
	uint8_t* const vm = static_cast<uint8_t*>(global.vm);

	const bool sprite = sel.prim == GSScanlinePrimSprite;
	const bool fb = sel.fwrite || sel.ftest;
	const bool zb = sel.zwrite || sel.ztest;
	const bool textured = fb && sel.tfx != GS_SCANLINE_TFX_NONE;
	const bool colored = fb && !(sel.tfx == 1 && sel.tcc);
	const bool fogged = sel.fwrite && sel.fge;
	const bool sprite_t_fixed = sprite && sel.mmin == 0; // t does not change along a sprite's run

	if (pixels <= 0)
		return;

	// Run set-up.
	__m128i test = _mm_setzero_si128();
	int skip;
	int steps;
	if (sel.notest)
	{
		skip = 0;
		// Nothing is masked or aligned here, so left and pixels must be multiples of four;
		// otherwise pixels outside the run would be written.
		steps = pixels - 4;
	}
	else
	{
		skip = left & 3;
		steps = pixels + skip - 4;
		left -= skip;
		// Row skip masks the lanes before the run, rows 4 to 6 those after its end, and row 7
		// masks none. For left 6 and 5 pixels: skip is 2, left 4, steps 3, and lanes 2 and 3 are
		// drawn. The next group has steps -1 and uses row 6, which leaves lanes 0 to 2.
		test = _mm_or_si128(TestMask(skip), TestMask(7 + std::min(steps, 0)));
	}

	const GSScanlineGlobalData::OffsetPair* const row = &global.fzbr[top];
	// One column entry serves four pixels; its offsets are added to those of the row to give a
	// group's address.
	const GSScanlineGlobalData::OffsetPair* col = &global.fzbc[left >> 2];
	const GSScanlineLocalData::SkipOffsets& d = local.d[skip];

	__m128i f = _mm_setzero_si128();
	__m128d zo0 = _mm_setzero_pd(), zo1 = _mm_setzero_pd();
	__m128i zconst = _mm_setzero_si128();
	if (!sprite)
	{
		if (fogged)
			f = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(_mm_cvttss_si32(_mm_set_ss(scan.t.f[3])))), Load(&d.f));
		if (zb)
		{
			if (sel.zequal)
			{
				// The conversion goes through 64 bits because depths from 0x80000000 up do not fit
				// a signed 32-bit result. The depth gradient is not applied to such a run.
				zconst = _mm_set1_epi32(static_cast<int32_t>(_mm_cvttsd_si64(_mm_set_sd(scan.p.d[1]))));
			}
			else
			{
				const __m128d z = _mm_set1_pd(scan.p.d[1]);
				const __m128 dz = LoadF(&d.z);
				// A register holds only two doubles, so zo0 carries pixels 0-1 and zo1 pixels 2-3.
				zo0 = _mm_add_pd(_mm_cvtps_pd(dz), z);
				zo1 = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(dz, dz)), z);
			}
		}
	}
	else if (fogged)
	{
		f = Load(&local.p.f);
	}

	__m128i cov = _mm_set1_epi16(0x80);
	// On an edge run the low 16 bits of the position's first integer are the coverage, scaled to
	// 0..127: 0x8000 gives 64.
	if (sel.edge)
		cov = _mm_srli_epi16(_mm_set1_epi16(static_cast<int16_t>(scan.p.i[0])), 9);

	__m128i si = _mm_setzero_si128(), ti = _mm_setzero_si128();
	__m128 sf = _mm_setzero_ps(), tf = _mm_setzero_ps(), qf = _mm_setzero_ps();
	__m128i sprite_vf = _mm_setzero_si128();
	if (textured)
	{
		if (sel.fst)
		{
			const __m128i st = _mm_cvttps_epi32(LoadF(scan.t.f));
			si = _mm_add_epi32(_mm_shuffle_epi32(st, 0x00), Load(&d.s));
			ti = _mm_shuffle_epi32(st, 0x55);
			if (!sprite_t_fixed)
				ti = _mm_add_epi32(ti, Load(&d.t));
			else if (sel.ltf)
				sprite_vf = Weight(ti);
		}
		else
		{
			sf = _mm_add_ps(_mm_set1_ps(scan.t.f[0]), LoadF(&d.s));
			tf = _mm_add_ps(_mm_set1_ps(scan.t.f[1]), LoadF(&d.t));
			qf = _mm_add_ps(_mm_set1_ps(scan.t.f[2]), LoadF(&d.q));
		}
	}

	__m128i vrb = _mm_setzero_si128(), vga = _mm_setzero_si128();
	if (colored)
	{
		if (sel.iip)
		{
			__m128i c = _mm_cvttps_epi32(LoadF(scan.c.f));
			c = _mm_unpacklo_epi16(c, _mm_shuffle_epi32(c, 0x4E));
			vrb = _mm_add_epi16(_mm_shuffle_epi32(c, 0x00), Load(&d.rb));
			vga = _mm_add_epi16(_mm_shuffle_epi32(c, 0xAA), Load(&d.ga));
		}
		else
		{
			vrb = Load(&local.c.rb);
			vga = Load(&local.c.ga);
		}
	}

	const __m128i ones = AllOnes();

	for (;;)
	{
		// The body runs once. A break at this level drops a group that has nothing left to write,
		// yet still reaches the stepping below, so coordinates, depth and colour stay in line.
		// Inside the switches a break leaves only the switch, so the early exits stand after them.
		do
		{
			// Depth test.
			uint32_t za = 0;
			__m128i zs = _mm_setzero_si128();
			__m128i zd = _mm_setzero_si128();
			if (zb)
			{
				// The mask wraps the sum at 0x200000 units of 16 bits, which is 4 MB of local
				// memory.
				za = static_cast<uint32_t>(row->depth + col->depth) & 0x1FFFFF;
				if (sprite)
				{
					zs = Load(&local.p.z);
				}
				else if (sel.zequal)
				{
					zs = zconst;
				}
				else if (sel.zoverflow)
				{
					uint64_t bits = GS_SCANLINE_DEPTH_BIAS_BITS;
					double bias;
					std::memcpy(&bias, &bits, sizeof(bias));
					const __m128d k = _mm_set1_pd(bias);
					// The signed conversion cannot deliver 2^31 or more, so the doubles are biased
					// before it and 0x80000000 is added to the integers after it, with wraparound.
					zs = _mm_unpacklo_epi64(_mm_cvtpd_epi32(_mm_add_pd(zo0, k)), _mm_cvtpd_epi32(_mm_add_pd(zo1, k)));
					zs = _mm_add_epi32(zs, _mm_slli_epi32(ones, 31));
				}
				else
				{
					zs = _mm_unpacklo_epi64(_mm_cvttpd_epi32(zo0), _mm_cvttpd_epi32(zo1));
				}
				// The limit is the largest depth of the format: 0xFFFFFFFF, 0xFFFFFF or 0xFFFF for
				// zpsm 0, 1 or 2. The comparison is unsigned so that large 32-bit depths are not
				// taken for negative ones.
				if (!sprite && sel.zclamp)
					zs = _mm_min_epu32(zs, _mm_srli_epi32(ones, 8 * sel.zpsm));

				if (sel.ztest)
				{
					zd = ReadPixels(vm, za);
					// The comparison works on copies, because zs is written later and zd supplies
					// the bits to keep, including those above a 24-bit depth.
					__m128i zdm = zd;
					__m128i zsc = zs;
					if (sel.zpsm != 0)
					{
						const int s = 8 * static_cast<int>(sel.zpsm);
						zdm = _mm_srli_epi32(_mm_slli_epi32(zdm, s), s);
					}
					else
					{
						// Only signed comparisons are used, so both sides move down by 0x80000000,
						// which keeps the unsigned order: 0x80000000 becomes 0 and 1 becomes
						// -0x7FFFFFFF. Shorter depths are positive already.
						const __m128i bias = _mm_slli_epi32(ones, 31);
						zsc = _mm_sub_epi32(zsc, bias);
						zdm = _mm_sub_epi32(zdm, bias);
					}
					// Mode 3 fails unless the new depth is greater; mode 2 fails only if the
					// stored one is greater, so equal depths pass.
					if (sel.ztst == 3)
						test = _mm_or_si128(test, _mm_xor_si128(_mm_cmpgt_epi32(zsc, zdm), ones));
					else if (sel.ztst == 2)
						test = _mm_or_si128(test, _mm_cmpgt_epi32(zdm, zsc));
					if (AllSet(test))
						break;
				}
			}

			// Texture.
			__m128i rb = vrb, ga = vga;
			if (textured)
			{
				__m128i u, v;
				if (sel.fst)
				{
					u = si;
					v = ti;
				}
				else
				{
					// A quotient outside the 32-bit range, or a division by a zero q, converts to
					// 0x80000000.
					u = _mm_cvttps_epi32(_mm_div_ps(sf, qf));
					v = _mm_cvttps_epi32(_mm_div_ps(tf, qf));
				}

				TexelColor texel;
				if (sel.mmin)
				{
					texel = SampleMipmap(sel, global, local, u, v, qf);
				}
				else
				{
					__m128i uf = _mm_setzero_si128(), vf = _mm_setzero_si128();
					if (sel.ltf)
					{
						// Fixed-point coordinates are used as they arrive, so half a texel must
						// already be off them here. The mipmap path takes it off for both kinds.
						if (!sel.fst)
						{
							u = _mm_sub_epi32(u, _mm_set1_epi32(0x8000));
							v = _mm_sub_epi32(v, _mm_set1_epi32(0x8000));
						}
						uf = Weight(u);
						// A fixed-point sprite keeps the weight of its run; other runs step v.
						vf = (sprite && sel.fst) ? sprite_vf : Weight(v);
					}
					const void* tex[4] = {global.tex[0], global.tex[0], global.tex[0], global.tex[0]};
					texel = SampleLevel(sel, global, tex, u, v, uf, vf, Load(global.t.min), Load(global.t.max));
				}
				rb = texel.rb;
				ga = texel.ga;
			}

			// Alpha of the texture function.
			if (fb)
			{
				switch (sel.tfx)
				{
					case 0:
						// G is multiplied together with alpha, so the colour stage further down
						// has only R and B left to do. Texture 200 with vertex colour 255 gives
						// 800 x 32640 >> 16 = 398, clamped to 255.
						ga = Clamp8(MulHigh(ga, 2, vga));
						if (!sel.tcc)
							ga = BlendAlpha(ga, _mm_srli_epi16(vga, 7));
						break;
					case 1:
					case 3:
						if (!sel.tcc)
							ga = BlendAlpha(ga, _mm_srli_epi16(vga, 7));
						break;
					case 2:
					{
						__m128i a = _mm_srli_epi16(vga, 7);
						if (sel.tcc)
							a = _mm_adds_epu8(a, ga);
						ga = BlendAlpha(ga, a);
						break;
					}
					default:
						// PlainSetupPrim has already shifted a flat colour down by 7; a second
						// shift would ruin it.
						if (sel.iip)
							ga = _mm_srli_epi16(vga, 7);
						break;
				}

				if (sel.aa1)
				{
					const __m128i half = _mm_set1_epi16(0x80);
					if (!sel.abe)
					{
						// Without blending enabled, the coverage replaces every alpha; otherwise
						// it replaces only an alpha of exactly 0x80.
						ga = BlendAlpha(ga, sel.edge ? cov : half);
					}
					else
					{
						__m128i m = _mm_cmpeq_epi16(half, ga);
						// The comparison also hits G words equal to 0x80, so the two shifts clear
						// the low half of each lane and only alpha can be replaced.
						m = _mm_slli_epi32(_mm_srli_epi32(m, 16), 16);
						ga = _mm_blendv_epi8(ga, sel.edge ? cov : half, m);
					}
				}
			}

			// Write masks.
			__m128i fm = sel.fwrite ? Load(global.fm) : _mm_setzero_si128();
			__m128i zm = sel.zwrite ? Load(global.zm) : _mm_setzero_si128();

			// Alpha test, only where its result can change what is written.
			if (sel.atst != 1)
			{
				// afail says what a failing pixel loses: 0 everything, 1 its depth, 2 its frame
				// write, 3 its depth and the top byte of the frame. If the key does not write that
				// part, the comparison is skipped.
				bool needed;
				switch (sel.afail)
				{
					case 0: needed = true; break;
					case 1: needed = sel.zwrite; break;
					case 2: needed = sel.fwrite; break;
					default: needed = sel.zwrite || sel.fpsm != 1; break;
				}
				if (needed)
				{
					const __m128i alpha = _mm_srli_epi32(ga, 16);
					const __m128i aref = Load(global.aref);
					__m128i fail;
					switch (sel.atst)
					{
						case 0: fail = ones; break;
						// Modes 2 and 3 share one comparison, as do 5 and 6, so any difference
						// within a pair has to be in aref already.
						case 2:
						case 3: fail = _mm_cmpgt_epi32(alpha, aref); break;
						case 4: fail = _mm_xor_si128(_mm_cmpeq_epi32(alpha, aref), ones); break;
						case 5:
						case 6: fail = _mm_cmpgt_epi32(aref, alpha); break;
						default: fail = _mm_cmpeq_epi32(alpha, aref); break;
					}
					switch (sel.afail)
					{
						case 0:
							test = _mm_or_si128(test, fail);
							break;
						case 1:
							zm = _mm_or_si128(zm, fail);
							break;
						case 2:
							fm = _mm_or_si128(fm, fail);
							break;
						default:
							zm = _mm_or_si128(zm, fail);
							// The shifts leave 0xFF000000 for a failing pixel, which protects its
							// top byte and lets the colour through.
							fm = _mm_or_si128(fm, _mm_slli_epi32(_mm_srli_epi32(fail, 24), 24));
							break;
					}
					if (sel.afail == 0 && AllSet(test))
						break;
				}
			}

			// Colour of the texture function.
			if (sel.fwrite)
			{
				switch (sel.tfx)
				{
					case 0:
						rb = Clamp8(MulHigh(rb, 2, vrb));
						break;
					case 2:
					case 3:
					{
						// Alpha was settled by the first switch, so it is saved here and put back
						// after the addition, which would otherwise alter it.
						const __m128i alpha = ga;
						const __m128i va = _mm_srli_epi16(DuplicateHighWords(vga), 7);
						ga = BlendAlpha(Clamp8(_mm_add_epi16(MulHigh(ga, 2, vga), va)), alpha);
						// Vertex alpha is added to R and B as it was to G: texture 100, vertex
						// colour 128 and vertex alpha 40 give 140.
						rb = Clamp8(_mm_add_epi16(MulHigh(rb, 2, vrb), va));
						break;
					}
					case 4:
						if (sel.iip)
							rb = _mm_srli_epi16(vrb, 7);
						break;
					default:
						break;
				}

				if (sel.fge)
				{
					const __m128i alpha = ga;
					const __m128i frb = Load(global.frb);
					const __m128i fga = Load(global.fga);
					// f weighs the pixel against the fog colour, with 0x8000 as the full scale:
					// colour 200, fog 100 and f = 0x4000 give 150. Alpha takes no fog and is
					// restored afterwards.
					rb = _mm_add_epi16(MulHigh(_mm_sub_epi16(rb, frb), 1, f), frb);
					ga = _mm_add_epi16(MulHigh(_mm_sub_epi16(ga, fga), 1, f), fga);
					ga = BlendAlpha(ga, alpha);
				}
			}

			// Frame read and destination alpha test.
			uint32_t fa = 0;
			__m128i fd = _mm_setzero_si128();
			if (fb)
			{
				fa = static_cast<uint32_t>(row->frame + col->frame) & 0x1FFFFF;
				// fd stays zero without rfb, so a key that tests destination alpha, blends with
				// the destination or masks single bits needs rfb set.
				if (sel.rfb)
					fd = ReadPixels(vm, fa);

				if (sel.date && (sel.fpsm == 0 || sel.fpsm == 2))
				{
					__m128i fail;
					if (sel.fpsm == 2)
					{
						// Bit 15 is the alpha bit of a 16-bit pixel. Moving it to the top drops
						// the neighbouring half, and the arithmetic shift spreads it over the
						// lane. A set bit fails with datm 0, a clear one with datm 1.
						fail = _mm_srai_epi32(_mm_slli_epi32(fd, 16), 31);
						if (sel.datm)
							fail = _mm_cmpeq_epi32(fail, _mm_setzero_si128());
					}
					else
					{
						fail = _mm_srai_epi32(sel.datm ? _mm_xor_si128(fd, ones) : fd, 31);
					}
					test = _mm_or_si128(test, fail);
					if (AllSet(test))
						break;
				}
			}

			// Write decision.
			if (!sel.notest)
			{
				if (sel.fwrite)
					fm = _mm_or_si128(fm, test);
				if (sel.zwrite)
					zm = _mm_or_si128(zm, test);
			}
			if (!sel.fwrite && !sel.zwrite)
				break;

			// Depth write.
			if (sel.zwrite)
			{
				__m128i z = zs;
				const bool wide = sel.zpsm < 2;
				// Bytes masked in zm take the stored depth, which makes the pair store below
				// harmless for pixels that failed.
				if (sel.ztest && wide)
					z = _mm_blendv_epi8(z, zd, zm);
				// Pairs are stored only where every bit of both lanes is known: after merging with
				// the stored value, or when whole 32-bit pixels are all written. In a 16-bit
				// format the upper half of a lane belongs to another pixel.
				const bool pair = (sel.ztest && wide) || (!sel.ztest && sel.zpsm == 0 && sel.notest);
				WritePixels(vm, za, z, zm, sel.notest, pair, sel.zpsm);
			}

			if (!sel.fwrite)
				break;

			// Blending.
			if (sel.abe || sel.aa1)
			{
				__m128i drb = _mm_setzero_si128(), dga = _mm_setzero_si128();
				const bool any_dest = sel.aba == 1 || sel.abb == 1 || sel.abc == 1 || sel.abd == 1;
				// The destination is unpacked only when the equation uses it; with A equal to B,
				// only D can bring it in.
				if ((sel.aba != sel.abb && any_dest) || (sel.aba == sel.abb && sel.abd == 1))
				{
					if (sel.fpsm == 2)
					{
						// Widens five-bit components to eight with zero low bits: 0x7C1F gives
						// 0xF8 for both R and B. The alpha bit becomes 0x80.
						drb = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(fd, _mm_set1_epi32(0x1F)), 3),
							_mm_slli_epi32(_mm_and_si128(fd, _mm_set1_epi32(0x7C00)), 9));
						dga = _mm_or_si128(_mm_srli_epi32(_mm_and_si128(fd, _mm_set1_epi32(0x3E0)), 2),
							_mm_slli_epi32(_mm_and_si128(fd, _mm_set1_epi32(0x8000)), 8));
					}
					else
					{
						drb = _mm_and_si128(fd, _mm_set1_epi16(0x00FF));
						dga = _mm_srli_epi16(fd, 8);
					}
				}

				__m128i factor;
				// The largest alpha, 255, gives 32640 and so stays positive in the signed
				// multiply.
				if (sel.abc == 0)
					factor = _mm_slli_epi16(DuplicateHighWords(ga), 7);
				else if (sel.abc == 1)
					factor = _mm_slli_epi16(DuplicateHighWords(dga), 7);
				else
					factor = Load(global.afix);

				const __m128i brb = BlendChannels(sel, rb, drb, factor);
				const __m128i bga = BlendChannels(sel, ga, dga, factor);
				if (sel.pabe)
				{
					// Bit 7 of the source alpha decides per pixel whether the blended colour is
					// used; it is moved to the top and spread over the lane.
					const __m128i m = _mm_srai_epi32(_mm_slli_epi32(ga, 8), 31);
					rb = _mm_blendv_epi8(rb, brb, m);
					// Shifting the mask down by 16 clears its upper half, so only G takes the
					// blended value and the source alpha stays.
					ga = _mm_blendv_epi8(ga, bga, _mm_srli_epi32(m, 16));
				}
				else
				{
					rb = brb;
					// Blending must not change the alpha that is written, so the source alpha is
					// put back, except in format 1.
					ga = sel.fpsm != 1 ? BlendAlpha(bga, ga) : bga;
				}
			}

			// Dithering.
			if (sel.dthe && sel.fpsm == 2)
			{
				// The pattern repeats every four lines with 16 words a line, eight for R,B and
				// eight for G,A. It is added before the wrap or clamp because the sums can leave
				// 0..255.
				const int16_t* dither = global.dimx + (top & 3) * 16;
				rb = _mm_add_epi16(rb, Load(dither));
				ga = _mm_add_epi16(ga, Load(dither + 8));
			}

			// Wrap or clamp, pack.
			if (!sel.colclamp)
			{
				// Without clamping, the components wrap at 8 bits, so 300 becomes 44. With
				// clamping the pack below does the work and gives 255.
				const __m128i low_bytes = _mm_srli_epi16(ones, 8);
				rb = _mm_and_si128(rb, low_bytes);
				ga = _mm_and_si128(ga, low_bytes);
			}
			__m128i pixel = _mm_packus_epi16(_mm_unpacklo_epi16(rb, ga), _mm_unpackhi_epi16(rb, ga));

			// This has to come before the 16-bit conversion, which moves bit 31 to bit 15.
			if (sel.fba && sel.fpsm != 1)
				pixel = _mm_or_si128(pixel, _mm_slli_epi32(ones, 31));

			if (sel.fpsm == 2)
			{
				// The shifts leave stray bits in the upper half of each lane. They do not matter,
				// because WritePixels stores only the low 16 bits in format 2.
				__m128i x0 = _mm_and_si128(_mm_set1_epi32(0x00F800F8), pixel);
				__m128i x1 = _mm_and_si128(_mm_set1_epi32(static_cast<int32_t>(0x8000F800u)), pixel);
				__m128i x5 = _mm_srli_epi32(x0, 9);
				x0 = _mm_srli_epi32(x0, 3);
				const __m128i x6 = _mm_srli_epi32(x1, 16);
				x1 = _mm_srli_epi32(x1, 6);
				x0 = _mm_or_si128(x0, x1);
				x5 = _mm_or_si128(x5, x6);
				pixel = _mm_or_si128(x5, x0);
			}

			// Bits set in fm keep their stored value. Without rfb the mask can act only on whole
			// pixels, inside WritePixels.
			if (sel.rfb)
				pixel = _mm_or_si128(_mm_and_si128(fd, fm), _mm_andnot_si128(fm, pixel));

			const bool wide = sel.fpsm < 2;
			const bool pair = (sel.rfb && wide) || (!sel.rfb && sel.fpsm == 0 && sel.notest);
			WritePixels(vm, fa, pixel, fm, sel.notest, pair, sel.fpsm);
		} while (false);

		// Step to the next group.
		if (sel.edge || steps <= 0)
			break;
		// Edge runs have already left the loop, so they draw a single group. steps was above zero
		// and cannot fall below -3, which keeps 7 + steps within rows 4 to 7.
		steps -= 4;

		if (!sprite)
		{
			if (zb && !sel.zequal)
			{
				const __m128d dz = _mm_load_pd(local.d4.z.d);
				zo0 = _mm_add_pd(zo0, dz);
				zo1 = _mm_add_pd(zo1, dz);
			}
			if (fogged)
				f = _mm_add_epi16(f, Load(&local.d4.f));
		}

		if (fb)
		{
			if (textured)
			{
				if (sel.fst)
				{
					const __m128i stq = Load(&local.d4.stq);
					si = _mm_add_epi32(si, _mm_shuffle_epi32(stq, 0x00));
					if (!sprite_t_fixed)
						ti = _mm_add_epi32(ti, _mm_shuffle_epi32(stq, 0x55));
				}
				else
				{
					const __m128 stq = LoadF(&local.d4.stq);
					sf = _mm_add_ps(sf, _mm_shuffle_ps(stq, stq, 0x00));
					tf = _mm_add_ps(tf, _mm_shuffle_ps(stq, stq, 0x55));
					qf = _mm_add_ps(qf, _mm_shuffle_ps(stq, stq, 0xAA));
				}
			}
			if (colored && sel.iip)
			{
				const __m128i c = Load(&local.d4.c);
				// A component stepped below zero is held at 0; otherwise the logical shift by 7
				// would turn -1 into 511.
				vrb = _mm_max_epi16(_mm_add_epi16(vrb, _mm_shuffle_epi32(c, 0x00)), _mm_setzero_si128());
				vga = _mm_max_epi16(_mm_add_epi16(vga, _mm_shuffle_epi32(c, 0x55)), _mm_setzero_si128());
			}
		}

		col++;
		// The mask is rebuilt for the new group: the failures of the last one are dropped, and so
		// are the start lanes, since later groups begin at lane 0.
		if (!sel.notest)
			test = TestMask(7 + std::min(steps, 0));
	}
}
