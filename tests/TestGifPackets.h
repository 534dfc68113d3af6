// GIF packets the tests build by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace TestGif
{
	// One PACKED GIF tag of A+D register writes {register, value}, with EOP.
	inline std::vector<uint8_t> ADWrites(std::initializer_list<std::pair<uint8_t, uint64_t>> writes)
	{
		const uint64_t lo = writes.size() | (1ull << 15) | (1ull << 60);
		const uint64_t hi = 0xE;
		std::vector<uint8_t> b(16);
		std::memcpy(b.data(), &lo, 8);
		std::memcpy(b.data() + 8, &hi, 8);
		for (const auto& [reg, value] : writes)
		{
			uint8_t q[16] = {};
			std::memcpy(q, &value, 8);
			q[8] = reg;
			b.insert(b.end(), q, q + 16);
		}
		return b;
	}
} // namespace TestGif
