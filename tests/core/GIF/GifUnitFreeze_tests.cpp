/*
 * Saves a GIF unit whose PATH2 is stopped partway through its data, loads the section into a
 * second unit and compares the two. The same saved bytes are then damaged one field at a time, and
 * finally shortened. Each damaged load must fail and leave the target's paths as they were.
 */
#include "core/GIF/GifUnit.h"
#include "core/SaveStateBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
	// Byte offset of PATH`n`'s 120-byte block in a saved "Gif Unit" section.
	size_t PathBlockOffset(const std::vector<uint8_t>& buffer, int n)
	{
		// These sizes mirror the order in which Freeze writes the section, so a change to that
		// layout must be repeated here.
		size_t pos = SaveStateBase::TAG_SIZE + 1 + 4 + 12 + 2 + 4;
		for (int i = 0; i < n; i++)
		{
			uint32_t cur_size;
			std::memcpy(&cur_size, &buffer[pos + 4 + 24], 4);
			// Path data has variable length, so blocks can't be indexed directly: an empty PATH1
			// puts PATH2's block 124 bytes further on.
			pos += 4 + 120 + cur_size;
		}
		return pos + 4;
	}
} // namespace

TEST(GifUnitFreeze, PathsRoundTripAndUnfittingSectionsAreRefusedWhole)
{
	auto unit = std::make_unique<GifUnit>();
	const uint8_t bytes[48] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
	ASSERT_TRUE(unit->gifPath[1].CopyPacketData(bytes, sizeof(bytes)));
	// Set by hand, without parsing: 32 of the 48 bytes count as consumed, 16 remain.
	unit->gifPath[1].curOffset = 32;
	unit->gifPath[1].gsPack.size = 32;

	std::vector<uint8_t> buffer;
	SaveStateBase save = SaveStateBase::ForSaving(buffer);
	ASSERT_TRUE(unit->Freeze(save));

	auto loaded = std::make_unique<GifUnit>();
	SaveStateBase load = SaveStateBase::ForLoading(buffer);
	ASSERT_TRUE(loaded->Freeze(load));
	EXPECT_EQ(loaded->gifPath[1].curSize, 48u);
	EXPECT_EQ(loaded->gifPath[1].curOffset, 32u);
	EXPECT_EQ(loaded->gifPath[1].gsPack.size, 32u);
	EXPECT_EQ(std::memcmp(loaded->gifPath[1].GetBuffer(), bytes, sizeof(bytes)), 0);

	// Field offsets inside the path block, and the bad values each refuses.
	struct Case
	{
		const char* name;
		size_t field;
		uint32_t value;
	};
	// PATH2 was saved with curSize 48 and gsPack.size 32, so a packet at offset 40 would end at
	// 72.
	const Case cases[] = {
		{"curSize beyond the buffer", 24, GifPath::BUFFER_SIZE + 16},
		{"curOffset beyond curSize", 28, 64},
		{"register index out of range", 60, 16},
		{"register count out of range", 56, 17},
		{"packet beyond the data", 92, 40}, // gsPack.offset
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> bad = buffer;
		std::memcpy(&bad[PathBlockOffset(bad, 1) + c.field], &c.value, 4);
		auto target = std::make_unique<GifUnit>();
		const uint8_t marker[16] = {0xEE};
		// The saved PATH1 is empty, so loading it would turn this size of 16 into 0.
		ASSERT_TRUE(target->gifPath[0].CopyPacketData(marker, sizeof(marker)));
		SaveStateBase bad_load = SaveStateBase::ForLoading(bad);
		EXPECT_FALSE(target->Freeze(bad_load));
		EXPECT_TRUE(bad_load.HasError());
		// Nothing half-loaded: PATH1, which comes first and is valid, is untouched too.
		EXPECT_EQ(target->gifPath[0].curSize, 16u);
		EXPECT_EQ(target->gifPath[1].curSize, 0u);
	}

	// A section cut short is refused as well.
	std::vector<uint8_t> cut(buffer.begin(), buffer.end() - 8);
	auto target = std::make_unique<GifUnit>();
	SaveStateBase cut_load = SaveStateBase::ForLoading(cut);
	EXPECT_FALSE(target->Freeze(cut_load));
	EXPECT_EQ(target->gifPath[1].curSize, 0u);
}
