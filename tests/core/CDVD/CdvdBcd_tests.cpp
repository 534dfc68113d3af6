// The drives' BCD numbers: two digits a byte both ways, the signed step below zero, and disc
// positions as BCD minutes, seconds and frames that read back to the frame count they came from.

#include "core/CDVD/CdvdBcd.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
	TEST(CdvdBcd, TwoDigitsRoundTripAndKnownBytes)
	{
		for (uint32_t v = 0; v < 100; v++)
		{
			const uint8_t bcd = CdvdBcd::ToBcd(v);
			ASSERT_EQ(bcd >> 4, v / 10) << v;
			ASSERT_EQ(bcd & 0xF, v % 10) << v;
			ASSERT_EQ(CdvdBcd::FromBcd(bcd), v) << v;
			ASSERT_EQ(CdvdBcd::ToBcd(static_cast<int>(v)), bcd) << "the same byte from a signed value";
		}

		struct Case
		{
			int64_t value;
			bool is_signed;
			uint8_t bcd;
		};
		const Case cases[] = {
			{0, false, 0x00},
			{9, false, 0x09},
			{10, false, 0x10},
			{59, false, 0x59},
			{99, false, 0x99},
			{100, false, 0xA0}, // past two digits: the tens nibble runs on
			{165, false, 0x05}, // and its carry leaves the byte
			{-1, true, 0xFF},
			{-2, true, 0xFE}, // two seconds back from 00:00
			{-12, true, 0xEE},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.value);
			const uint8_t got = c.is_signed ? CdvdBcd::ToBcd(static_cast<int>(c.value)) :
											  CdvdBcd::ToBcd(static_cast<uint32_t>(c.value));
			EXPECT_EQ(got, c.bcd);
		}
		// A byte that is not BCD reads as its nibbles weighted 10 and 1.
		EXPECT_EQ(CdvdBcd::FromBcd(0xFF), 165);
		EXPECT_EQ(CdvdBcd::FromBcd(0x7A), 80);
	}

	TEST(CdvdBcd, DiscPositionsAsMinutesSecondsAndFrames)
	{
		struct Case
		{
			uint32_t frames;
			uint8_t m, s, f;
		};
		const Case cases[] = {
			{0, 0x00, 0x00, 0x00},
			{74, 0x00, 0x00, 0x74},
			{75, 0x00, 0x01, 0x00},
			{150, 0x00, 0x02, 0x00}, // the first sector after the lead-in gap
			{4499, 0x00, 0x59, 0x74},
			{4500, 0x01, 0x00, 0x00},
			{333000 + 150, 0x74, 0x02, 0x00},
			{449999, 0x99, 0x59, 0x74},
			{450000, 0x00, 0x00, 0x00}, // minutes beyond two digits wrap
			{256 * 4500 + 75 * 3 + 7, 0x56, 0x03, 0x07},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.frames);
			uint8_t m = 0xCC, s = 0xCC, f = 0xCC;
			CdvdBcd::ToBcdMsf(c.frames, &m, &s, &f);
			EXPECT_EQ(m, c.m);
			EXPECT_EQ(s, c.s);
			EXPECT_EQ(f, c.f);
		}

		// Every position of a 100-minute disc reads back to its frame count.
		for (uint32_t frames = 0; frames < 100 * CdvdBcd::FRAMES_PER_MINUTE; frames += 7)
		{
			uint8_t bcd[3];
			CdvdBcd::ToBcdMsf(frames, &bcd[0], &bcd[1], &bcd[2]);
			const uint8_t msf[3] = {CdvdBcd::FromBcd(bcd[0]), CdvdBcd::FromBcd(bcd[1]), CdvdBcd::FromBcd(bcd[2])};
			ASSERT_LT(msf[1], 60) << frames;
			ASSERT_LT(msf[2], 75) << frames;
			ASSERT_EQ(CdvdBcd::MsfToFrames(msf), static_cast<int32_t>(frames));
		}
	}
} // namespace
