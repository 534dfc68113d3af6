// Little-endian fields in byte buffers (file headers, index tables, descriptors), read and written a
// byte at a time: any alignment, the same result on every host.
#pragma once

#include <cstdint>

constexpr uint16_t ReadLE16(const uint8_t* p)
{
	return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

constexpr uint32_t ReadLE32(const uint8_t* p)
{
	return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
		   (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint64_t ReadLE64(const uint8_t* p)
{
	return static_cast<uint64_t>(ReadLE32(p)) | (static_cast<uint64_t>(ReadLE32(p + 4)) << 32);
}

constexpr void WriteLE16(uint8_t* p, uint16_t v)
{
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr void WriteLE32(uint8_t* p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = static_cast<uint8_t>(v >> (8 * i));
}
