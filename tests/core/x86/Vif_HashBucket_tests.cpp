#include "core/x86/Vif_HashBucket.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
	VifBlock Record(uint16_t key, uint32_t mask, uint32_t packed, uintptr_t code)
	{
		VifBlock b = {};
		b.key = key;
		b.mask = mask;
		b.packed = packed;
		b.code = reinterpret_cast<uint8_t*>(code);
		return b;
	}
} // namespace

// A reset leaves every key's chain empty, whatever it held; chains grow by adding, a record is found
// by its mask and packed keys within its shape key only, and clearing frees everything (the leak
// checker sees what is left).
TEST(HashBucketTest, ResetAddFindAndClear)
{
	const auto bucket = std::make_unique<HashBucket>();
	EXPECT_FALSE(bucket->IsAllocated());
	EXPECT_EQ(bucket->find(Record(7, 0, 0, 0)), nullptr) << "no chains before the first reset";

	for (int round = 0; round < 3; round++)
	{
		SCOPED_TRACE(round);
		bucket->reset();
		ASSERT_TRUE(bucket->IsAllocated());
		for (const uint16_t key : {0, 1, 0x1234, 0xFFFF})
		{
			EXPECT_EQ(bucket->ChainLength(key), 0u) << key;
			EXPECT_EQ(bucket->find(Record(key, 0, 0, 0)), nullptr) << key;
		}

		// The first and last keys and one in between, several records on one of them.
		for (const uint16_t key : {0, 0x8000, 0xFFFF})
			bucket->add(Record(key, 1, 2, 0x100 + key));
		for (uint32_t i = 0; i < 5; i++)
			bucket->add(Record(0x8000, 10 + i, 20 + i, 0x200 + i));
		EXPECT_EQ(bucket->ChainLength(0), 1u);
		EXPECT_EQ(bucket->ChainLength(0x8000), 6u);
		EXPECT_EQ(bucket->ChainLength(0xFFFF), 1u);
		EXPECT_EQ(bucket->ChainLength(0x7FFF), 0u);
		const VifBlock* found = bucket->find(Record(0x8000, 13, 23, 0));
		ASSERT_NE(found, nullptr);
		EXPECT_EQ(found->code, reinterpret_cast<uint8_t*>(0x203));
		EXPECT_EQ(bucket->find(Record(0x8000, 13, 24, 0)), nullptr) << "both keys must match";
		EXPECT_EQ(bucket->find(Record(0x8001, 13, 23, 0)), nullptr) << "another shape's chain";
		found = bucket->find(Record(0xFFFF, 1, 2, 0));
		ASSERT_NE(found, nullptr);
		EXPECT_EQ(found->code, reinterpret_cast<uint8_t*>(0x100 + 0xFFFF));
	}

	bucket->clear();
	EXPECT_FALSE(bucket->IsAllocated());
	EXPECT_EQ(bucket->ChainLength(0x8000), 0u);
	EXPECT_EQ(bucket->find(Record(0x8000, 13, 23, 0)), nullptr);

	// Filled again and left to the destructor.
	bucket->reset();
	bucket->add(Record(3, 0, 0, 0x300));
	EXPECT_EQ(bucket->ChainLength(3), 1u);
}
