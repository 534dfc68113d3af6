// Helpers of the CHD module: big-endian fields and the CRC-16 of hunks and maps.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t ChdReadBE16(const uint8_t* p)
{
	return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t ChdReadBE24(const uint8_t* p)
{
	return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
}

inline uint32_t ChdReadBE32(const uint8_t* p)
{
	return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t ChdReadBE48(const uint8_t* p)
{
	return (uint64_t(ChdReadBE16(p)) << 32) | ChdReadBE32(p + 2);
}

inline uint64_t ChdReadBE64(const uint8_t* p)
{
	return (uint64_t(ChdReadBE32(p)) << 32) | ChdReadBE32(p + 4);
}

// CRC-16 with the CCITT polynomial 0x1021, initial value 0xFFFF, most significant bit first.
uint16_t ChdCrc16(const void* data, size_t length);
