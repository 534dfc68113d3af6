// GSBlock: whole-block conversions between the swizzled column layout of a 256-byte GS memory block
// and plain rows of pixels, with SSE4.1 shuffles.
//
// A write takes the block's pixels as rows (row r at src + r * pitch, the row's pixels packed in the
// layout's size) and stores the 256 bytes at `dst`; a read is the inverse. The block pointer must be
// 16-byte aligned (blocks always are); the rows may have any alignment.
//
// Column layouts (a block is four 64-byte columns, column c holding the block's rows from c * (rows
// per column) on):
//   32-bit  8 x 8 block, 2 rows per column: word 4 * (x / 2) + 2 * r + (x & 1)
//   16-bit  16 x 8 block, 2 rows per column: halfword 8 * ((x / 2) & 3) + 4 * r + 2 * (x & 1) + x / 8
//   8-bit   16 x 16 block, 4 rows per column, every other pair of rows with its 4-pixel halves swapped
//   4-bit   32 x 16 block, 4 rows per column, rows 0-1 in the low nibbles and 2-3 in the high ones
#pragma once

#include <cstdint>
#include <smmintrin.h>

namespace GSBlock
{
	namespace detail
	{
		inline __m128i Load(const uint8_t* p)
		{
			return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
		}

		inline void Store(uint8_t* p, __m128i v)
		{
			_mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
		}

		inline __m128i LoadBlock(const uint8_t* p)
		{
			return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
		}

		inline void StoreBlock(uint8_t* p, __m128i v)
		{
			_mm_store_si128(reinterpret_cast<__m128i*>(p), v);
		}

		inline __m128i Bytes(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7, char b8,
			char b9, char b10, char b11, char b12, char b13, char b14, char b15)
		{
			return _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
		}

		// The four 16-byte parts of a column from two rows in 32-bit layout.
		inline void Column32(__m128i a0, __m128i a1, __m128i b0, __m128i b1, __m128i* out)
		{
			out[0] = _mm_unpacklo_epi64(a0, b0);
			out[1] = _mm_unpackhi_epi64(a0, b0);
			out[2] = _mm_unpacklo_epi64(a1, b1);
			out[3] = _mm_unpackhi_epi64(a1, b1);
		}

		inline void Column16(__m128i a0, __m128i a1, __m128i b0, __m128i b1, __m128i* out)
		{
			const __m128i la = _mm_unpacklo_epi16(a0, a1);
			const __m128i ha = _mm_unpackhi_epi16(a0, a1);
			const __m128i lb = _mm_unpacklo_epi16(b0, b1);
			const __m128i hb = _mm_unpackhi_epi16(b0, b1);
			out[0] = _mm_unpacklo_epi64(la, lb);
			out[1] = _mm_unpackhi_epi64(la, lb);
			out[2] = _mm_unpacklo_epi64(ha, hb);
			out[3] = _mm_unpackhi_epi64(ha, hb);
		}

		// 8-bit column from rows 0-3 of the column. `odd` is the column number's low bit, which
		// decides whether the first or the second pair of rows has its 4-pixel halves swapped.
		inline void Column8(__m128i r0, __m128i r1, __m128i r2, __m128i r3, bool odd, __m128i* out)
		{
			// Byte 2j + h of a permuted row is pixel (j ^ s) + 8h, s being the row's swap (0 or 4).
			const __m128i plain = Bytes(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
			const __m128i swapped = Bytes(4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11);
			const __m128i m01 = odd ? swapped : plain;
			const __m128i m23 = odd ? plain : swapped;
			const __m128i p0 = _mm_shuffle_epi8(r0, m01);
			const __m128i p1 = _mm_shuffle_epi8(r1, m01);
			const __m128i p2 = _mm_shuffle_epi8(r2, m23);
			const __m128i p3 = _mm_shuffle_epi8(r3, m23);
			// Interleave rows 0/2 and 1/3 byte by byte: a word holds (row, row + 2) of two pixels.
			const __m128i e0 = _mm_unpacklo_epi8(p0, p2);
			const __m128i e1 = _mm_unpackhi_epi8(p0, p2);
			const __m128i o0 = _mm_unpacklo_epi8(p1, p3);
			const __m128i o1 = _mm_unpackhi_epi8(p1, p3);
			out[0] = _mm_unpacklo_epi64(e0, o0);
			out[1] = _mm_unpackhi_epi64(e0, o0);
			out[2] = _mm_unpacklo_epi64(e1, o1);
			out[3] = _mm_unpackhi_epi64(e1, o1);
		}

		// The inverse of Column8. Each part is first arranged so that halfword j holds the pair of
		// bytes that lands together in a row (bytes 0 and 4, 2 and 6, 8 and 12, ... of the part);
		// two rounds of unpacks then gather a row from the four parts. A row whose 4-pixel halves are
		// swapped takes the parts in the order 2, 3, 0, 1, which is the second round's operands
		// exchanged.
		inline void Uncolumn8(const __m128i* in, bool odd, __m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
		{
			const __m128i pairs = Bytes(0, 4, 2, 6, 8, 12, 10, 14, 1, 5, 3, 7, 9, 13, 11, 15);
			const __m128i q0 = _mm_shuffle_epi8(in[0], pairs);
			const __m128i q1 = _mm_shuffle_epi8(in[1], pairs);
			const __m128i q2 = _mm_shuffle_epi8(in[2], pairs);
			const __m128i q3 = _mm_shuffle_epi8(in[3], pairs);
			const __m128i u01 = _mm_unpacklo_epi16(q0, q1); // rows 0 and 1 of parts 0 and 1
			const __m128i v01 = _mm_unpacklo_epi16(q2, q3); // rows 0 and 1 of parts 2 and 3
			const __m128i u23 = _mm_unpackhi_epi16(q0, q1); // rows 2 and 3
			const __m128i v23 = _mm_unpackhi_epi16(q2, q3);
			if (odd)
			{
				r0 = _mm_unpacklo_epi32(v01, u01);
				r1 = _mm_unpackhi_epi32(v01, u01);
				r2 = _mm_unpacklo_epi32(u23, v23);
				r3 = _mm_unpackhi_epi32(u23, v23);
			}
			else
			{
				r0 = _mm_unpacklo_epi32(u01, v01);
				r1 = _mm_unpackhi_epi32(u01, v01);
				r2 = _mm_unpacklo_epi32(v23, u23);
				r3 = _mm_unpackhi_epi32(v23, u23);
			}
		}

		// Nibble exchange of two byte vectors: a gets (low of a, low of b) and b gets (high of a, high
		// of b), low nibble first: six shift and logic operations, no shuffle.
		inline void SwapNibbles(__m128i& a, __m128i& b)
		{
			const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(a, 4), b), _mm_set1_epi8(0x0F));
			a = _mm_xor_si128(a, _mm_slli_epi16(t, 4));
			b = _mm_xor_si128(b, t);
		}

		// 4-bit column from rows 0-3 (16 bytes, 32 nibbles each, low nibble first).
		inline void Column4(__m128i r0, __m128i r1, __m128i r2, __m128i r3, bool odd, __m128i* out)
		{
			// Byte 4k + h of a transposed row is source byte 4h + (k ^ s), s being 0 or 2 for rows
			// whose 4-pixel halves are swapped.
			const __m128i plain = Bytes(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
			const __m128i swapped = Bytes(2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13);
			const __m128i m01 = odd ? swapped : plain;
			const __m128i m23 = odd ? plain : swapped;
			// Rows 0 and 2 share bytes: row 0 in the low nibble, row 2 in the high one. Even pixels
			// are the low nibbles of the source bytes, odd pixels the high ones.
			__m128i evenA = _mm_shuffle_epi8(r0, m01);
			__m128i evenB = _mm_shuffle_epi8(r1, m01);
			__m128i oddA = _mm_shuffle_epi8(r2, m23);
			__m128i oddB = _mm_shuffle_epi8(r3, m23);
			SwapNibbles(evenA, oddA);
			SwapNibbles(evenB, oddB);

			const __m128i a0 = _mm_unpacklo_epi32(evenA, oddA);
			const __m128i a1 = _mm_unpackhi_epi32(evenA, oddA);
			const __m128i b0 = _mm_unpacklo_epi32(evenB, oddB);
			const __m128i b1 = _mm_unpackhi_epi32(evenB, oddB);
			out[0] = _mm_unpacklo_epi64(a0, b0);
			out[1] = _mm_unpackhi_epi64(a0, b0);
			out[2] = _mm_unpacklo_epi64(a1, b1);
			out[3] = _mm_unpackhi_epi64(a1, b1);
		}

		// The inverse of Column4. Two rounds of byte and halfword unpacks gather each row's bytes from
		// the four parts already in the order of a row whose halves are not swapped; the nibble
		// exchange works byte by byte, so it can follow. A row whose 4-pixel halves are swapped has
		// the two halfwords of each doubleword exchanged.
		inline void Uncolumn4(const __m128i* in, bool odd, __m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
		{
			const __m128i x01 = _mm_unpacklo_epi8(in[0], in[1]);
			const __m128i x23 = _mm_unpacklo_epi8(in[2], in[3]);
			const __m128i y01 = _mm_unpackhi_epi8(in[0], in[1]);
			const __m128i y23 = _mm_unpackhi_epi8(in[2], in[3]);
			__m128i s0 = _mm_unpacklo_epi16(x01, x23);
			__m128i s2 = _mm_unpackhi_epi16(x01, x23);
			__m128i s1 = _mm_unpacklo_epi16(y01, y23);
			__m128i s3 = _mm_unpackhi_epi16(y01, y23);
			SwapNibbles(s0, s2);
			SwapNibbles(s1, s3);
			const __m128i halves = Bytes(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
			if (odd)
			{
				r0 = _mm_shuffle_epi8(s0, halves);
				r1 = _mm_shuffle_epi8(s1, halves);
				r2 = s2;
				r3 = s3;
			}
			else
			{
				r0 = s0;
				r1 = s1;
				r2 = _mm_shuffle_epi8(s2, halves);
				r3 = _mm_shuffle_epi8(s3, halves);
			}
		}
	} // namespace detail

	// --- 32-bit: 8 x 8 words ------------------------------------------------------------------

	inline void WriteBlock32(uint8_t* dst, const uint8_t* src, int pitch)
	{
		using namespace detail;
		for (int c = 0; c < 4; c++, src += pitch * 2, dst += 64)
		{
			__m128i v[4];
			Column32(Load(src), Load(src + 16), Load(src + pitch), Load(src + pitch + 16), v);
			StoreBlock(dst, v[0]);
			StoreBlock(dst + 16, v[1]);
			StoreBlock(dst + 32, v[2]);
			StoreBlock(dst + 48, v[3]);
		}
	}

	// As WriteBlock32, but only the bits set in `mask` are taken from the rows; the others keep
	// their value in memory.
	inline void WriteBlock32Masked(uint8_t* dst, const uint8_t* src, int pitch, uint32_t mask)
	{
		using namespace detail;
		const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
		for (int c = 0; c < 4; c++, src += pitch * 2, dst += 64)
		{
			__m128i v[4];
			Column32(Load(src), Load(src + 16), Load(src + pitch), Load(src + pitch + 16), v);
			for (int i = 0; i < 4; i++)
			{
				const __m128i old = LoadBlock(dst + 16 * i);
				StoreBlock(dst + 16 * i, _mm_or_si128(_mm_andnot_si128(m, old), _mm_and_si128(m, v[i])));
			}
		}
	}

	inline void ReadBlock32(const uint8_t* src, uint8_t* dst, int pitch)
	{
		using namespace detail;
		for (int c = 0; c < 4; c++, src += 64, dst += pitch * 2)
		{
			const __m128i v0 = LoadBlock(src);
			const __m128i v1 = LoadBlock(src + 16);
			const __m128i v2 = LoadBlock(src + 32);
			const __m128i v3 = LoadBlock(src + 48);
			Store(dst, _mm_unpacklo_epi64(v0, v1));
			Store(dst + 16, _mm_unpacklo_epi64(v2, v3));
			Store(dst + pitch, _mm_unpackhi_epi64(v0, v1));
			Store(dst + pitch + 16, _mm_unpackhi_epi64(v2, v3));
		}
	}

	// --- 16-bit: 16 x 8 halfwords (the same inside a block for both 16-bit block orders) --------

	inline void WriteBlock16(uint8_t* dst, const uint8_t* src, int pitch)
	{
		using namespace detail;
		for (int c = 0; c < 4; c++, src += pitch * 2, dst += 64)
		{
			__m128i v[4];
			Column16(Load(src), Load(src + 16), Load(src + pitch), Load(src + pitch + 16), v);
			StoreBlock(dst, v[0]);
			StoreBlock(dst + 16, v[1]);
			StoreBlock(dst + 32, v[2]);
			StoreBlock(dst + 48, v[3]);
		}
	}

	inline void ReadBlock16(const uint8_t* src, uint8_t* dst, int pitch)
	{
		using namespace detail;
		// Even halfwords first, then odd ones.
		const __m128i split = Bytes(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
		for (int c = 0; c < 4; c++, src += 64, dst += pitch * 2)
		{
			const __m128i v0 = LoadBlock(src);
			const __m128i v1 = LoadBlock(src + 16);
			const __m128i v2 = LoadBlock(src + 32);
			const __m128i v3 = LoadBlock(src + 48);
			const __m128i la = _mm_shuffle_epi8(_mm_unpacklo_epi64(v0, v1), split);
			const __m128i lb = _mm_shuffle_epi8(_mm_unpackhi_epi64(v0, v1), split);
			const __m128i ha = _mm_shuffle_epi8(_mm_unpacklo_epi64(v2, v3), split);
			const __m128i hb = _mm_shuffle_epi8(_mm_unpackhi_epi64(v2, v3), split);
			Store(dst, _mm_unpacklo_epi64(la, ha));
			Store(dst + 16, _mm_unpackhi_epi64(la, ha));
			Store(dst + pitch, _mm_unpacklo_epi64(lb, hb));
			Store(dst + pitch + 16, _mm_unpackhi_epi64(lb, hb));
		}
	}

	// --- 8-bit: 16 x 16 bytes -------------------------------------------------------------------

	inline void WriteBlock8(uint8_t* dst, const uint8_t* src, int pitch)
	{
		using namespace detail;
		for (int c = 0; c < 4; c++, src += pitch * 4, dst += 64)
		{
			__m128i v[4];
			Column8(Load(src), Load(src + pitch), Load(src + pitch * 2), Load(src + pitch * 3), (c & 1) != 0, v);
			StoreBlock(dst, v[0]);
			StoreBlock(dst + 16, v[1]);
			StoreBlock(dst + 32, v[2]);
			StoreBlock(dst + 48, v[3]);
		}
	}

	inline void ReadBlock8(const uint8_t* src, uint8_t* dst, int pitch)
	{
		using namespace detail;
		for (int c = 0; c < 4; c++, src += 64, dst += pitch * 4)
		{
			const __m128i v[4] = {LoadBlock(src), LoadBlock(src + 16), LoadBlock(src + 32), LoadBlock(src + 48)};
			__m128i r0, r1, r2, r3;
			Uncolumn8(v, (c & 1) != 0, r0, r1, r2, r3);
			Store(dst, r0);
			Store(dst + pitch, r1);
			Store(dst + pitch * 2, r2);
			Store(dst + pitch * 3, r3);
		}
	}

	// --- 4-bit: 32 x 16 nibbles, rows of 16 bytes with the low nibble first ----------------------

	inline void WriteBlock4(uint8_t* dst, const uint8_t* src, int pitch)
	{
		using namespace detail;
		for (int c = 0; c < 4; c++, src += pitch * 4, dst += 64)
		{
			__m128i v[4];
			Column4(Load(src), Load(src + pitch), Load(src + pitch * 2), Load(src + pitch * 3), (c & 1) != 0, v);
			StoreBlock(dst, v[0]);
			StoreBlock(dst + 16, v[1]);
			StoreBlock(dst + 32, v[2]);
			StoreBlock(dst + 48, v[3]);
		}
	}

	inline void ReadBlock4(const uint8_t* src, uint8_t* dst, int pitch)
	{
		using namespace detail;
		for (int c = 0; c < 4; c++, src += 64, dst += pitch * 4)
		{
			const __m128i v[4] = {LoadBlock(src), LoadBlock(src + 16), LoadBlock(src + 32), LoadBlock(src + 48)};
			__m128i r0, r1, r2, r3;
			Uncolumn4(v, (c & 1) != 0, r0, r1, r2, r3);
			Store(dst, r0);
			Store(dst + pitch, r1);
			Store(dst + pitch * 2, r2);
			Store(dst + pitch * 3, r3);
		}
	}
} // namespace GSBlock
