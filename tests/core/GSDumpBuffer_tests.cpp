#include "core/GSDumpBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
	uint8_t Pattern(size_t i)
	{
		return static_cast<uint8_t>((i * 131) ^ (i >> 12));
	}

	// Growing, shrinking and growing again, across the huge-page size and from a range mapped without
	// a commit charge, keeps every byte below the smaller capacity.
	TEST(GSDumpBufferTest, ResizeKeepsTheContent)
	{
		const struct
		{
			size_t first;
			bool reserve_only;
			std::vector<size_t> then;
		} cases[] = {
			{4096, false, {8 << 20, 100, 5 << 20}},
			{3 << 20, false, {(3 << 20) + 1, 1 << 20, 33 << 20}},
			{64 << 20, true, {7 << 20, 9 << 20}},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.first);
			GSDumpBuffer buffer;
			ASSERT_TRUE(buffer.Resize(c.first, c.reserve_only));
			size_t filled = c.first;
			for (size_t i = 0; i < filled; i++)
				buffer.GetData()[i] = Pattern(i);
			for (const size_t size : c.then)
			{
				SCOPED_TRACE(size);
				ASSERT_TRUE(buffer.Resize(size));
				ASSERT_EQ(buffer.GetCapacity(), size);
				EXPECT_TRUE(buffer.Populate(0, size));
				const size_t kept = std::min(filled, size);
				size_t wrong = 0;
				for (size_t i = 0; i < kept; i++)
					wrong += buffer.GetData()[i] != Pattern(i);
				EXPECT_EQ(wrong, 0u);
				for (size_t i = kept; i < size; i++)
					buffer.GetData()[i] = Pattern(i);
				filled = size;
			}
			EXPECT_TRUE(buffer.Resize(0));
			EXPECT_EQ(buffer.GetData(), nullptr);
		}
	}
} // namespace
