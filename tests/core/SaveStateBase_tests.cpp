/*
 * Saves values into a byte vector and loads them back through the same Freeze calls, whose
 * direction depends on how the state was made. Loading must repeat the order of saving. The first
 * failure sticks: from then on reads give zeros and report false. The last test runs SysMemory
 * through the same path with a RAM size that may differ.
 */
#include "common/Error.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(SaveStateBase, BlocksAndTagsRoundTripAndShortOrWrongInputFails)
{
	std::vector<uint8_t> buffer;
	{
		SaveStateBase save = SaveStateBase::ForSaving(buffer);
		uint32_t value = 0x12345678;
		EXPECT_TRUE(save.FreezeTag("Section"));
		EXPECT_TRUE(save.Freeze(value));
	}
	ASSERT_EQ(buffer.size(), SaveStateBase::TAG_SIZE + 4);

	{
		SaveStateBase load = SaveStateBase::ForLoading(buffer);
		uint32_t value = 0;
		EXPECT_TRUE(load.FreezeTag("Section"));
		EXPECT_TRUE(load.Freeze(value));
		EXPECT_EQ(value, 0x12345678u);
		// Past the end: refused, the value reads as zero, and the state stays failed.
		EXPECT_FALSE(load.Freeze(value));
		EXPECT_EQ(value, 0u);
		EXPECT_TRUE(load.HasError());
	}
	{
		SaveStateBase load = SaveStateBase::ForLoading(buffer);
		// A wrong tag fails the whole state, so the value behind it is refused too, although its
		// bytes are there.
		EXPECT_FALSE(load.FreezeTag("Other"));
		EXPECT_TRUE(load.HasError());
		uint32_t value = 0;
		EXPECT_FALSE(load.Freeze(value));
	}
}

TEST(SaveStateBase, PreparedBlocksAreWrittenInPlaceAndShortBuffersRefuseThem)
{
	std::vector<uint8_t> buffer;
	memSavingState save(buffer);
	uint16_t head = 0xBEEF;
	ASSERT_TRUE(save.Freeze(head));
	// Grows the buffer from 2 to 8 bytes but leaves the position at 2. CommitBlock then steps over
	// the block, so the tail byte lands at index 8.
	save.PrepBlock(6);
	ASSERT_EQ(buffer.size(), 8u);
	EXPECT_EQ(save.GetPosition(), 2u);
	std::memcpy(save.GetBlockPtr(), "block!", 6);
	save.CommitBlock(6);
	uint8_t tail = 0x5A;
	ASSERT_TRUE(save.Freeze(tail));
	ASSERT_EQ(buffer.size(), 9u);
	EXPECT_EQ(std::memcmp(buffer.data() + 2, "block!", 6), 0);
	EXPECT_EQ(buffer[8], 0x5A);

	memLoadingState load(buffer);
	ASSERT_TRUE(load.Freeze(head));
	// The head took 2 of the 9 bytes, so 7 remain and a block of 8 does not fit.
	load.PrepBlock(8);
	EXPECT_TRUE(load.HasError());
	// After the failure every read yields zeros and every tag check fails.
	uint8_t byte = 0xFF;
	EXPECT_FALSE(load.Freeze(byte));
	EXPECT_EQ(byte, 0);
	EXPECT_FALSE(load.FreezeTag("Any"));
}

TEST(SysMemoryFreeze, RAMSizeMismatchIsRefusedWithItsMessage)
{
	struct Case
	{
		bool saved;
		bool current;
		const char* message;
	};
	const Case cases[] = {
		{false, false, nullptr},
		{true, true, nullptr},
		{true, false, "Memory size mismatch, save state requires 128MB, but VM currently has 32MB."},
		{false, true, "Memory size mismatch, save state requires 32MB, but VM currently has 128MB."},
	};
	for (const Case& c : cases)
	{
		std::vector<uint8_t> buffer;
		SysMemory::SetRAMExtended(c.saved);
		SaveStateBase save = SaveStateBase::ForSaving(buffer);
		ASSERT_TRUE(SysMemory::Freeze(save));

		SysMemory::SetRAMExtended(c.current);
		SaveStateBase load = SaveStateBase::ForLoading(buffer);
		Error error;
		EXPECT_EQ(SysMemory::Freeze(load, &error), c.message == nullptr);
		// Loading never switches the RAM size, whether it succeeds or is refused.
		EXPECT_EQ(SysMemory::IsRAMExtended(), c.current);
		if (c.message)
		{
			EXPECT_EQ(error.GetDescription(), c.message);
		}
	}
	// The flag outlives the test, so it is put back to 32MB for the tests that follow.
	SysMemory::SetRAMExtended(false);
}
