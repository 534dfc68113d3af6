// Writing the staged vertex of the GS state: the register handlers and the position handler forms
// write the two 16-byte halves of GSState::m_staged_vertex (ST_RGBA_Q and XYZ_UV_FOG) one whole
// half at a time.
//
// The kick copies each half with one 16-byte load right after the registers were written. A store
// of that size at the same place hands its data straight to the load, where a load over several
// narrower stores has to wait until they all have reached the cache.
#pragma once

#include <cstdint>

#include <smmintrin.h>

namespace GSVertexStaging
{
	// Writes the 32-bit lanes of `values` picked by LANES (bit n: lane n) into `half`, a 16-byte
	// aligned half of a vertex, as one store; the other lanes keep their values.
	template <int LANES>
	inline void StageLanes(uint32_t* half, __m128i values)
	{
		static_assert(LANES > 0 && LANES <= 0xF);
		constexpr int words = ((LANES & 1) ? 0x03 : 0) | ((LANES & 2) ? 0x0C : 0) | ((LANES & 4) ? 0x30 : 0) |
							  ((LANES & 8) ? 0xC0 : 0);
		__m128i* p = reinterpret_cast<__m128i*>(half);
		if constexpr (LANES == 0xF)
			_mm_store_si128(p, values);
		else
			_mm_store_si128(p, _mm_blend_epi16(_mm_load_si128(p), values, words));
	}

	// The RGBA word of a PACKED RGBA quadword: the low byte of each of its four lanes, in order.
	inline __m128i PackedRGBA(const void* quadword)
	{
		return _mm_shuffle_epi8(_mm_loadu_si128(static_cast<const __m128i*>(quadword)),
			_mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
	}

	// The lanes (X | Y << 16, Z, 0, FOG) of the second half.
	inline __m128i PositionLanes(uint64_t x, uint64_t y, uint64_t z, uint64_t fog)
	{
		return _mm_setr_epi32(static_cast<int>(static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16)),
			static_cast<int>(static_cast<uint32_t>(z)), 0, static_cast<int>(static_cast<uint32_t>(fog)));
	}
} // namespace GSVertexStaging
