/*
 * XORs 128 data bytes into three check bytes: each byte feeds the column parities, and one with
 * odd parity also its index.
 */
#include "core/PageEcc.h"

#include <bit>

namespace
{
	uint8_t Parity(uint32_t v)
	{
		return static_cast<uint8_t>(std::popcount(v) & 1);
	}

	uint8_t ColumnParity(uint8_t b)
	{
		return static_cast<uint8_t>(Parity(b & 0x55) | (Parity(b & 0x33) << 1) | (Parity(b & 0x0F) << 2) |
									(Parity(b & 0xAA) << 4) | (Parity(b & 0xCC) << 5) | (Parity(b & 0xF0) << 6));
	}
} // namespace

void CalculatePageEcc(const uint8_t* quarter, uint8_t* ecc, PageEccLineParity form)
{
	uint8_t c = 0x77, p0 = 0x7F, p1 = 0x7F;
	for (uint32_t i = 0; i < 128; i++)
	{
		const uint8_t d = quarter[i];
		c ^= ColumnParity(d);
		if (Parity(d))
		{
			// Bit 7 of ~i is set for every i below 128. A lone odd byte at 5 gives p0 = 0x7F ^
			// 0xFA = 0x85 and p1 = 0x7A.
			p0 ^= static_cast<uint8_t>(~i & 0xFF);
			p1 ^= static_cast<uint8_t>(i);
		}
	}
	ecc[0] = c;
	ecc[1] = (form == PageEccLineParity::FullByte) ? p0 : static_cast<uint8_t>(p0 & 0x7F);
	ecc[2] = p1;
}
