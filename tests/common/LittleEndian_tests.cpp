// Little-endian fields: the least significant byte first at any offset, every bit of the top byte
// kept (no sign spread), and writing then reading gives the value back.

#include "common/LittleEndian.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace
{
	TEST(LittleEndian, FieldsReadLeastSignificantByteFirst)
	{
		// Unaligned on purpose: every field starts one byte into the buffer.
		const uint8_t bytes[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
		EXPECT_EQ(ReadLE16(bytes + 1), 0x0201u);
		EXPECT_EQ(ReadLE32(bytes + 1), 0x04030201u);
		EXPECT_EQ(ReadLE64(bytes + 1), 0x0807060504030201ull);

		struct Case
		{
			std::array<uint8_t, 8> bytes;
			uint16_t le16;
			uint32_t le32;
			uint64_t le64;
		};
		const Case cases[] = {
			{{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
			{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFFu, ~0ull},
			{{0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80}, 0x8000, 0x80008000u, 0x8000000080008000ull},
			{{0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A}, 0x5678, 0x12345678u, 0x9ABCDEF012345678ull},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::PrintToString(c.bytes));
			EXPECT_EQ(ReadLE16(c.bytes.data()), c.le16);
			EXPECT_EQ(ReadLE32(c.bytes.data()), c.le32);
			EXPECT_EQ(ReadLE64(c.bytes.data()), c.le64);
		}
	}

	TEST(LittleEndian, WrittenFieldsReadBackAndTouchOnlyTheirBytes)
	{
		std::mt19937 rng(131);
		for (int round = 0; round < 1000; round++)
		{
			const uint32_t value = static_cast<uint32_t>(rng());
			std::array<uint8_t, 8> buffer;
			buffer.fill(0xA5);
			WriteLE32(buffer.data() + 3, value);
			ASSERT_EQ(ReadLE32(buffer.data() + 3), value);
			ASSERT_EQ(buffer[3], static_cast<uint8_t>(value));
			ASSERT_EQ(buffer[6], static_cast<uint8_t>(value >> 24));
			ASSERT_EQ(buffer[2], 0xA5);
			ASSERT_EQ(buffer[7], 0xA5);

			buffer.fill(0xA5);
			WriteLE16(buffer.data() + 1, static_cast<uint16_t>(value));
			ASSERT_EQ(ReadLE16(buffer.data() + 1), static_cast<uint16_t>(value));
			ASSERT_EQ(buffer[0], 0xA5);
			ASSERT_EQ(buffer[3], 0xA5);
		}
	}
} // namespace
