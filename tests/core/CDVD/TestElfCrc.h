// The CRC the tests expect of an executable, computed their own way: the XOR of every complete
// little-endian word of its bytes (a trailing partial word stays out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace TestElfCrc
{
	// `Bytes`: a container of bytes (std::string, std::vector<uint8_t>).
	template <typename Bytes>
	uint32_t WordXor(const Bytes& data)
	{
		uint32_t crc = 0;
		for (size_t i = 0; i + 4 <= data.size(); i += 4)
		{
			uint32_t word;
			std::memcpy(&word, data.data() + i, 4);
			crc ^= word;
		}
		return crc;
	}
} // namespace TestElfCrc
