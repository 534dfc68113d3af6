// The page ECC: known quarters, and random quarters against the parity-table form of the same code
// (column parities and the byte's parity in one table entry, the line parities from its bit 7),
// in both ways of storing the first line-parity byte.

#include "core/PageEcc.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <random>

namespace
{
	using Ecc = std::array<uint8_t, 3>;

	Ecc EccOf(const uint8_t* quarter, PageEccLineParity form)
	{
		Ecc ecc;
		CalculatePageEcc(quarter, ecc.data(), form);
		return ecc;
	}

	// The table-entry form: bits 0-2 and 4-6 the column parities, bit 7 the parity of the byte;
	// everything kept to the code's seven bits at the end.
	Ecc TableModel(const uint8_t* quarter)
	{
		const auto parity = [](uint32_t v) { return static_cast<uint8_t>(std::popcount(v) & 1); };
		uint8_t a = 0, b = 0, c = 0;
		for (uint32_t i = 0; i < 128; i++)
		{
			const uint8_t v = quarter[i];
			const uint8_t t = static_cast<uint8_t>(parity(v & 0x55) | (parity(v & 0x33) << 1) |
												   (parity(v & 0x0F) << 2) | (parity(v & 0xAA) << 4) |
												   (parity(v & 0xCC) << 5) | (parity(v & 0xF0) << 6) | (parity(v) << 7));
			a ^= t;
			if (t & 0x80)
			{
				b ^= static_cast<uint8_t>(~i);
				c ^= static_cast<uint8_t>(i);
			}
		}
		return {static_cast<uint8_t>(~a & 0x77), static_cast<uint8_t>(~b & 0x7F), static_cast<uint8_t>(~c & 0x7F)};
	}

	TEST(PageEcc, KnownQuarters)
	{
		struct Case
		{
			const char* name;
			uint8_t fill;
			int odd_at; // one byte set to 0x01 there, -1 for none
			Ecc seven_bits;
			Ecc full_byte;
		};
		const Case cases[] = {
			{"erased", 0xFF, -1, {0x77, 0x7F, 0x7F}, {0x77, 0x7F, 0x7F}},
			{"zeroed", 0x00, -1, {0x77, 0x7F, 0x7F}, {0x77, 0x7F, 0x7F}},
			// One odd byte at index 0: its columns 0x07 flip, p0 takes ~0 = 0xFF (bit 7 only in the
			// full byte), p1 takes 0.
			{"0x01 first", 0x00, 0, {0x70, 0x00, 0x7F}, {0x70, 0x80, 0x7F}},
			// At index 127: p0 takes ~127 = 0x80, p1 takes 127.
			{"0x01 last", 0x00, 127, {0x70, 0x7F, 0x00}, {0x70, 0xFF, 0x00}},
			// At index 0x55: p0 ^= 0xAA, p1 ^= 0x55.
			{"0x01 at 0x55", 0x00, 0x55, {0x70, 0x55, 0x2A}, {0x70, 0xD5, 0x2A}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::array<uint8_t, 128> quarter;
			quarter.fill(c.fill);
			if (c.odd_at >= 0)
				quarter[c.odd_at] = 0x01;
			EXPECT_EQ(EccOf(quarter.data(), PageEccLineParity::SevenBits), c.seven_bits);
			EXPECT_EQ(EccOf(quarter.data(), PageEccLineParity::FullByte), c.full_byte);
		}
	}

	TEST(PageEcc, RandomQuartersMatchTheTableFormAndDifferOnlyInBit7OfTheFirstLineParity)
	{
		std::mt19937 rng(131);
		std::array<uint8_t, 128> quarter;
		for (int round = 0; round < 2000; round++)
		{
			for (uint8_t& b : quarter)
				b = static_cast<uint8_t>(rng());
			// Sparse quarters too, where a single line-parity step shows.
			if (round % 4 == 0)
			{
				quarter.fill(0);
				quarter[rng() % 128] = static_cast<uint8_t>(rng());
			}
			const Ecc seven = EccOf(quarter.data(), PageEccLineParity::SevenBits);
			const Ecc full = EccOf(quarter.data(), PageEccLineParity::FullByte);
			ASSERT_EQ(seven, TableModel(quarter.data())) << "round " << round;

			uint32_t odd_bytes = 0;
			for (const uint8_t b : quarter)
				odd_bytes += std::popcount(static_cast<uint32_t>(b)) & 1;
			const Ecc expected_full = {seven[0], static_cast<uint8_t>(seven[1] | ((odd_bytes & 1) << 7)), seven[2]};
			ASSERT_EQ(full, expected_full) << "round " << round;
		}
	}
} // namespace
