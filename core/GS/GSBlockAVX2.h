// GSBlockAVX2: the block conversions of GSBlock with 256-bit registers, for hosts with AVX2. A
// 32-bit or 16-bit block row is one 32-byte access. The 4-bit and 8-bit steps convert two columns
// at once, one in each 128-bit lane: two columns of one block, or (the "2" functions) the same
// column of two blocks side by side, whose rows then make whole 32-byte host rows. The lanes take the per-column
// shuffles of GSBlock (a column's parity decides which pair of its rows has its halves swapped), so
// the bytes stored are exactly those of the GSBlock functions. The functions carry their own target attribute: the file that includes
// this header is built for the baseline, and calls them only after checking the host.
#pragma once

#include <cstdint>
#include <immintrin.h>

#define GSR_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace GSBlockAVX2
{
	namespace detail
	{
		// Row r of the first column of the pair in the low lane, row r + rowsPerColumn in the high one.
		GSR_AVX2 __m256i LoadRows(const uint8_t* p, int second)
		{
			return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
				_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second)), 1);
		}

		GSR_AVX2 void StoreRows(uint8_t* p, int second, __m256i v)
		{
			_mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(p + second), _mm256_extracti128_si256(v, 1));
		}

		// Stores the four 16-byte parts of two columns (low lanes: column at dst, high lanes: the
		// next column at dst + 64).
		GSR_AVX2 void StoreColumns(uint8_t* dst, __m256i o0, __m256i o1, __m256i o2, __m256i o3)
		{
			_mm256_store_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute2x128_si256(o0, o1, 0x20));
			_mm256_store_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_permute2x128_si256(o2, o3, 0x20));
			_mm256_store_si256(reinterpret_cast<__m256i*>(dst + 64), _mm256_permute2x128_si256(o0, o1, 0x31));
			_mm256_store_si256(reinterpret_cast<__m256i*>(dst + 96), _mm256_permute2x128_si256(o2, o3, 0x31));
		}

		// The inverse: part k of the column at src in the low lane, of the next column in the high one.
		GSR_AVX2 void LoadColumns(const uint8_t* src, __m256i* in)
		{
			const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(src));
			const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(src + 32));
			const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(src + 64));
			const __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(src + 96));
			in[0] = _mm256_permute2x128_si256(a, c, 0x20);
			in[1] = _mm256_permute2x128_si256(a, c, 0x31);
			in[2] = _mm256_permute2x128_si256(b, d, 0x20);
			in[3] = _mm256_permute2x128_si256(b, d, 0x31);
		}

		// A shuffle with one 16-byte mask for the even column (low lane) and another for the odd one.
		GSR_AVX2 __m256i Masks(__m128i even, __m128i odd)
		{
			return _mm256_inserti128_si256(_mm256_castsi128_si256(even), odd, 1);
		}

		// Nibble exchange of two byte vectors: a gets (low of a, low of b) and b gets (high of a, high
		// of b), low nibble first.
		GSR_AVX2 void SwapNibbles(__m256i& a, __m256i& b)
		{
			const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(a, 4), b), _mm256_set1_epi8(0x0F));
			a = _mm256_xor_si256(a, _mm256_slli_epi16(t, 4));
			b = _mm256_xor_si256(b, t);
		}

		// The 4-bit read's gather: the four column loads' bytes and halfwords unpacked into rows, then
		// the nibble exchange between the row pairs (s0, s2) and (s1, s3).
		GSR_AVX2 void GatherNibbleRows(const __m256i in[4], __m256i& s0, __m256i& s1, __m256i& s2, __m256i& s3)
		{
			const __m256i x01 = _mm256_unpacklo_epi8(in[0], in[1]);
			const __m256i x23 = _mm256_unpacklo_epi8(in[2], in[3]);
			const __m256i y01 = _mm256_unpackhi_epi8(in[0], in[1]);
			const __m256i y23 = _mm256_unpackhi_epi8(in[2], in[3]);
			s0 = _mm256_unpacklo_epi16(x01, x23);
			s2 = _mm256_unpackhi_epi16(x01, x23);
			s1 = _mm256_unpacklo_epi16(y01, y23);
			s3 = _mm256_unpackhi_epi16(y01, y23);
			SwapNibbles(s0, s2);
			SwapNibbles(s1, s3);
		}

		GSR_AVX2 __m128i Bytes(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7, char b8,
			char b9, char b10, char b11, char b12, char b13, char b14, char b15)
		{
			return _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
		}
	} // namespace detail

	// --- 8-bit ---------------------------------------------------------------------------------

	GSR_AVX2 void WriteBlock8(uint8_t* dst, const uint8_t* src, int pitch)
	{
		using namespace detail;
		const __m128i plain = Bytes(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
		const __m128i swapped = Bytes(4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11);
		const __m256i m01 = Masks(plain, swapped);
		const __m256i m23 = Masks(swapped, plain);
		for (int c = 0; c < 4; c += 2, src += pitch * 8, dst += 128)
		{
			const int second = pitch * 4;
			const __m256i p0 = _mm256_shuffle_epi8(LoadRows(src, second), m01);
			const __m256i p1 = _mm256_shuffle_epi8(LoadRows(src + pitch, second), m01);
			const __m256i p2 = _mm256_shuffle_epi8(LoadRows(src + pitch * 2, second), m23);
			const __m256i p3 = _mm256_shuffle_epi8(LoadRows(src + pitch * 3, second), m23);
			const __m256i e0 = _mm256_unpacklo_epi8(p0, p2);
			const __m256i e1 = _mm256_unpackhi_epi8(p0, p2);
			const __m256i o0 = _mm256_unpacklo_epi8(p1, p3);
			const __m256i o1 = _mm256_unpackhi_epi8(p1, p3);
			StoreColumns(dst, _mm256_unpacklo_epi64(e0, o0), _mm256_unpackhi_epi64(e0, o0), _mm256_unpacklo_epi64(e1, o1),
				_mm256_unpackhi_epi64(e1, o1));
		}
	}

	GSR_AVX2 void ReadBlock8(const uint8_t* src, uint8_t* dst, int pitch)
	{
		using namespace detail;
		const __m128i plain = Bytes(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
		const __m128i swapped = Bytes(8, 10, 12, 14, 0, 2, 4, 6, 9, 11, 13, 15, 1, 3, 5, 7);
		const __m256i deinterleave = Masks(plain, plain);
		const __m256i m01 = Masks(plain, swapped);
		const __m256i m23 = Masks(swapped, plain);
		for (int c = 0; c < 4; c += 2, src += 128, dst += pitch * 8)
		{
			__m256i in[4];
			LoadColumns(src, in);
			const __m256i a = _mm256_shuffle_epi8(_mm256_unpacklo_epi64(in[0], in[1]), deinterleave);
			const __m256i b = _mm256_shuffle_epi8(_mm256_unpacklo_epi64(in[2], in[3]), deinterleave);
			const __m256i cc = _mm256_shuffle_epi8(_mm256_unpackhi_epi64(in[0], in[1]), deinterleave);
			const __m256i d = _mm256_shuffle_epi8(_mm256_unpackhi_epi64(in[2], in[3]), deinterleave);
			const int second = pitch * 4;
			StoreRows(dst, second, _mm256_shuffle_epi8(_mm256_unpacklo_epi64(a, b), m01));
			StoreRows(dst + pitch, second, _mm256_shuffle_epi8(_mm256_unpacklo_epi64(cc, d), m01));
			StoreRows(dst + pitch * 2, second, _mm256_shuffle_epi8(_mm256_unpackhi_epi64(a, b), m23));
			StoreRows(dst + pitch * 3, second, _mm256_shuffle_epi8(_mm256_unpackhi_epi64(cc, d), m23));
		}
	}

	// --- 4-bit ---------------------------------------------------------------------------------

	GSR_AVX2 void WriteBlock4(uint8_t* dst, const uint8_t* src, int pitch)
	{
		using namespace detail;
		const __m128i plain = Bytes(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
		const __m128i swapped = Bytes(2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13);
		const __m256i m01 = Masks(plain, swapped);
		const __m256i m23 = Masks(swapped, plain);
		for (int c = 0; c < 4; c += 2, src += pitch * 8, dst += 128)
		{
			const int second = pitch * 4;
			const __m256i s0 = _mm256_shuffle_epi8(LoadRows(src, second), m01);
			const __m256i s1 = _mm256_shuffle_epi8(LoadRows(src + pitch, second), m01);
			const __m256i s2 = _mm256_shuffle_epi8(LoadRows(src + pitch * 2, second), m23);
			const __m256i s3 = _mm256_shuffle_epi8(LoadRows(src + pitch * 3, second), m23);

			__m256i evenA = s0, oddA = s2, evenB = s1, oddB = s3;
			SwapNibbles(evenA, oddA);
			SwapNibbles(evenB, oddB);

			const __m256i a0 = _mm256_unpacklo_epi32(evenA, oddA);
			const __m256i a1 = _mm256_unpackhi_epi32(evenA, oddA);
			const __m256i b0 = _mm256_unpacklo_epi32(evenB, oddB);
			const __m256i b1 = _mm256_unpackhi_epi32(evenB, oddB);
			StoreColumns(dst, _mm256_unpacklo_epi64(a0, b0), _mm256_unpackhi_epi64(a0, b0), _mm256_unpacklo_epi64(a1, b1),
				_mm256_unpackhi_epi64(a1, b1));
		}
	}

	// As GSBlock's Uncolumn4 (the even column in the low lanes, the odd one in the high lanes, so
	// the halfword exchange of swapped rows is a shuffle per lane).
	GSR_AVX2 void ReadBlock4(const uint8_t* src, uint8_t* dst, int pitch)
	{
		using namespace detail;
		const __m128i keep = Bytes(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
		const __m128i halves = Bytes(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
		const __m256i m01 = Masks(keep, halves);
		const __m256i m23 = Masks(halves, keep);
		for (int c = 0; c < 4; c += 2, src += 128, dst += pitch * 8)
		{
			__m256i in[4];
			LoadColumns(src, in);
			__m256i s0, s1, s2, s3;
			GatherNibbleRows(in, s0, s1, s2, s3);

			const int second = pitch * 4;
			StoreRows(dst, second, _mm256_shuffle_epi8(s0, m01));
			StoreRows(dst + pitch, second, _mm256_shuffle_epi8(s1, m01));
			StoreRows(dst + pitch * 2, second, _mm256_shuffle_epi8(s2, m23));
			StoreRows(dst + pitch * 3, second, _mm256_shuffle_epi8(s3, m23));
		}
	}

	// --- Two blocks side by side: block a at x, block b at x + the block width ---------------------

	namespace detail
	{
		GSR_AVX2 __m256i Load32(const uint8_t* p)
		{
			return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
		}

		GSR_AVX2 void Store32(uint8_t* p, __m256i v)
		{
			_mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
		}

		// Column c of both blocks: low lanes to a, high lanes to b, as 32-byte stores (the lanes of
		// two parts gathered with a lane permutation each).
		GSR_AVX2 void StoreColumnPair(uint8_t* a, uint8_t* b, __m256i o0, __m256i o1, __m256i o2, __m256i o3)
		{
			_mm256_store_si256(reinterpret_cast<__m256i*>(a), _mm256_permute2x128_si256(o0, o1, 0x20));
			_mm256_store_si256(reinterpret_cast<__m256i*>(a + 32), _mm256_permute2x128_si256(o2, o3, 0x20));
			_mm256_store_si256(reinterpret_cast<__m256i*>(b), _mm256_permute2x128_si256(o0, o1, 0x31));
			_mm256_store_si256(reinterpret_cast<__m256i*>(b + 32), _mm256_permute2x128_si256(o2, o3, 0x31));
		}

		// Part k of column c of block a in the low lane, of block b in the high one: a load and a
		// lane insert from memory each, no shuffle.
		GSR_AVX2 void LoadColumnPair(const uint8_t* a, const uint8_t* b, __m256i* in)
		{
			for (int k = 0; k < 4; k++)
			{
				in[k] = _mm256_inserti128_si256(
					_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(a + 16 * k))),
					_mm_load_si128(reinterpret_cast<const __m128i*>(b + 16 * k)), 1);
			}
		}
	} // namespace detail

	GSR_AVX2 void WriteBlock8x2(uint8_t* a, uint8_t* b, const uint8_t* src, int pitch)
	{
		using namespace detail;
		const __m128i plain = Bytes(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
		const __m128i swapped = Bytes(4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11);
		const __m256i even = Masks(plain, plain);
		const __m256i odd = Masks(swapped, swapped);
		for (int c = 0; c < 4; c++, src += pitch * 4)
		{
			const __m256i m01 = (c & 1) ? odd : even;
			const __m256i m23 = (c & 1) ? even : odd;
			const __m256i p0 = _mm256_shuffle_epi8(Load32(src), m01);
			const __m256i p1 = _mm256_shuffle_epi8(Load32(src + pitch), m01);
			const __m256i p2 = _mm256_shuffle_epi8(Load32(src + pitch * 2), m23);
			const __m256i p3 = _mm256_shuffle_epi8(Load32(src + pitch * 3), m23);
			const __m256i e0 = _mm256_unpacklo_epi8(p0, p2);
			const __m256i e1 = _mm256_unpackhi_epi8(p0, p2);
			const __m256i o0 = _mm256_unpacklo_epi8(p1, p3);
			const __m256i o1 = _mm256_unpackhi_epi8(p1, p3);
			StoreColumnPair(a + 64 * c, b + 64 * c, _mm256_unpacklo_epi64(e0, o0), _mm256_unpackhi_epi64(e0, o0),
				_mm256_unpacklo_epi64(e1, o1), _mm256_unpackhi_epi64(e1, o1));
		}
	}

	// As GSBlock's Uncolumn8, two blocks at a time (block a in the low lanes, b in the high ones).
	GSR_AVX2 void ReadBlock8x2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int pitch)
	{
		using namespace detail;
		const __m128i pairs128 = Bytes(0, 4, 2, 6, 8, 12, 10, 14, 1, 5, 3, 7, 9, 13, 11, 15);
		const __m256i pairs = Masks(pairs128, pairs128);
		for (int c = 0; c < 4; c++, dst += pitch * 4)
		{
			__m256i in[4];
			LoadColumnPair(a + 64 * c, b + 64 * c, in);
			const __m256i q0 = _mm256_shuffle_epi8(in[0], pairs);
			const __m256i q1 = _mm256_shuffle_epi8(in[1], pairs);
			const __m256i q2 = _mm256_shuffle_epi8(in[2], pairs);
			const __m256i q3 = _mm256_shuffle_epi8(in[3], pairs);
			const __m256i u01 = _mm256_unpacklo_epi16(q0, q1);
			const __m256i v01 = _mm256_unpacklo_epi16(q2, q3);
			const __m256i u23 = _mm256_unpackhi_epi16(q0, q1);
			const __m256i v23 = _mm256_unpackhi_epi16(q2, q3);
			if (c & 1)
			{
				Store32(dst, _mm256_unpacklo_epi32(v01, u01));
				Store32(dst + pitch, _mm256_unpackhi_epi32(v01, u01));
				Store32(dst + pitch * 2, _mm256_unpacklo_epi32(u23, v23));
				Store32(dst + pitch * 3, _mm256_unpackhi_epi32(u23, v23));
			}
			else
			{
				Store32(dst, _mm256_unpacklo_epi32(u01, v01));
				Store32(dst + pitch, _mm256_unpackhi_epi32(u01, v01));
				Store32(dst + pitch * 2, _mm256_unpacklo_epi32(v23, u23));
				Store32(dst + pitch * 3, _mm256_unpackhi_epi32(v23, u23));
			}
		}
	}

	GSR_AVX2 void WriteBlock4x2(uint8_t* a, uint8_t* b, const uint8_t* src, int pitch)
	{
		using namespace detail;
		const __m128i plain = Bytes(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
		const __m128i swapped = Bytes(2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13);
		const __m256i even = Masks(plain, plain);
		const __m256i odd = Masks(swapped, swapped);
		for (int c = 0; c < 4; c++, src += pitch * 4)
		{
			const __m256i m01 = (c & 1) ? odd : even;
			const __m256i m23 = (c & 1) ? even : odd;
			const __m256i s0 = _mm256_shuffle_epi8(Load32(src), m01);
			const __m256i s1 = _mm256_shuffle_epi8(Load32(src + pitch), m01);
			const __m256i s2 = _mm256_shuffle_epi8(Load32(src + pitch * 2), m23);
			const __m256i s3 = _mm256_shuffle_epi8(Load32(src + pitch * 3), m23);

			__m256i evenA = s0, oddA = s2, evenB = s1, oddB = s3;
			SwapNibbles(evenA, oddA);
			SwapNibbles(evenB, oddB);

			const __m256i a0 = _mm256_unpacklo_epi32(evenA, oddA);
			const __m256i a1 = _mm256_unpackhi_epi32(evenA, oddA);
			const __m256i b0 = _mm256_unpacklo_epi32(evenB, oddB);
			const __m256i b1 = _mm256_unpackhi_epi32(evenB, oddB);
			StoreColumnPair(a + 64 * c, b + 64 * c, _mm256_unpacklo_epi64(a0, b0), _mm256_unpackhi_epi64(a0, b0),
				_mm256_unpacklo_epi64(a1, b1), _mm256_unpackhi_epi64(a1, b1));
		}
	}

	GSR_AVX2 void ReadBlock4x2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int pitch)
	{
		using namespace detail;
		const __m128i halves128 = Bytes(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
		const __m256i halves = Masks(halves128, halves128);
		for (int c = 0; c < 4; c++, dst += pitch * 4)
		{
			__m256i in[4];
			LoadColumnPair(a + 64 * c, b + 64 * c, in);
			__m256i s0, s1, s2, s3;
			GatherNibbleRows(in, s0, s1, s2, s3);
			if (c & 1)
			{
				s0 = _mm256_shuffle_epi8(s0, halves);
				s1 = _mm256_shuffle_epi8(s1, halves);
			}
			else
			{
				s2 = _mm256_shuffle_epi8(s2, halves);
				s3 = _mm256_shuffle_epi8(s3, halves);
			}
			Store32(dst, s0);
			Store32(dst + pitch, s1);
			Store32(dst + pitch * 2, s2);
			Store32(dst + pitch * 3, s3);
		}
	}

	// --- 32-bit: a block row is one 32-byte access ----------------------------------------------

	// Column c from rows 2c and 2c + 1: the rows' quadwords put in the order (0, 2, 1, 3), so that
	// the quadword unpacks of the two rows give the column's first and second 32 bytes.
	GSR_AVX2 void WriteBlock32(uint8_t* dst, const uint8_t* src, int pitch)
	{
		using namespace detail;
		for (int c = 0; c < 4; c++, src += pitch * 2, dst += 64)
		{
			const __m256i a = _mm256_permute4x64_epi64(Load32(src), 0xD8);
			const __m256i b = _mm256_permute4x64_epi64(Load32(src + pitch), 0xD8);
			_mm256_store_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi64(a, b));
			_mm256_store_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_unpackhi_epi64(a, b));
		}
	}

	// The inverse: the column's quadword unpacks give both rows with their quadwords in the order
	// (0, 2, 1, 3), which the same permutation puts back.
	GSR_AVX2 void ReadBlock32(const uint8_t* src, uint8_t* dst, int pitch)
	{
		using namespace detail;
		for (int c = 0; c < 4; c++, src += 64, dst += pitch * 2)
		{
			const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(src));
			const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(src + 32));
			Store32(dst, _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(lo, hi), 0xD8));
			Store32(dst + pitch, _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(lo, hi), 0xD8));
		}
	}

	// --- 16-bit write --------------------------------------------------------------------------

	// Column c from rows 2c and 2c + 1 (a0 a1 and b0 b1, 8 pixels each): the halfword unpacks of
	// (a0 | b0) and (a1 | b1) give the column's parts 0 and 1 in the low lane and 2 and 3 in the
	// high one, quadword by quadword; one permutation orders them.
	GSR_AVX2 void WriteBlock16(uint8_t* dst, const uint8_t* src, int pitch)
	{
		using namespace detail;
		for (int c = 0; c < 4; c++, src += pitch * 2, dst += 64)
		{
			const __m256i a = LoadRows(src, pitch);
			const __m256i b = LoadRows(src + 16, pitch);
			_mm256_store_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(a, b), 0xD8));
			_mm256_store_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_permute4x64_epi64(_mm256_unpackhi_epi16(a, b), 0xD8));
		}
	}

	// --- 16-bit read ---------------------------------------------------------------------------

	// Column c, one 32-byte half at a time: a half holds the quadwords (j, r) = (0, 0) (0, 1) (1, 0)
	// (1, 1) (or j = 2, 3), quadword (j, r) being pixels 2j, 2j + 8, 2j + 1, 2j + 9 of row r. The
	// permutation (0, 2, 1, 3) puts row 0 in the low lane and row 1 in the high one; the even and odd
	// halfwords split in each lane and the two halves' quadwords joined give 8 pixels of both rows,
	// and a lane permutation makes each row one 32-byte store.
	GSR_AVX2 void ReadBlock16(const uint8_t* src, uint8_t* dst, int pitch)
	{
		using namespace detail;
		const __m128i split = Bytes(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
		const __m256i split2 = Masks(split, split);
		for (int c = 0; c < 4; c++, src += 64, dst += pitch * 2)
		{
			const __m256i lo = _mm256_permute4x64_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(src)), 0xD8);
			const __m256i hi = _mm256_permute4x64_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(src + 32)), 0xD8);
			const __m256i l = _mm256_shuffle_epi8(lo, split2); // pixels 0-3 and 8-11 of each row
			const __m256i h = _mm256_shuffle_epi8(hi, split2); // pixels 4-7 and 12-15
			const __m256i left = _mm256_unpacklo_epi64(l, h);
			const __m256i right = _mm256_unpackhi_epi64(l, h);
			Store32(dst, _mm256_permute2x128_si256(left, right, 0x20));
			Store32(dst + pitch, _mm256_permute2x128_si256(left, right, 0x31));
		}
	}
} // namespace GSBlockAVX2

#undef GSR_AVX2
