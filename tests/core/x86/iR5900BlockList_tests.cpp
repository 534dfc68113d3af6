// The block list: searches, links and removals, with jump sites in a plain buffer.
#include "core/x86/iR5900BlockList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace RecBlockListTest
{
	// Jump sites and their targets in one static area, within reach of a 32-bit displacement.
	alignas(8) uint8_t g_area[0x10000];
	const uintptr_t COMPILE = reinterpret_cast<uintptr_t>(&g_area[0x1000]);
	const uintptr_t CODE_A = reinterpret_cast<uintptr_t>(&g_area[0x2000]);
	const uintptr_t CODE_B = reinterpret_cast<uintptr_t>(&g_area[0x3000]);

	// Four rel32 jump sites and where they point.
	struct Sites
	{
		uint8_t* bytes = g_area;

		uintptr_t Site(int i) { return reinterpret_cast<uintptr_t>(&bytes[i * 8]); }
		uintptr_t Target(int i)
		{
			int32_t d;
			std::memcpy(&d, &bytes[i * 8], 4);
			return Site(i) + 4 + static_cast<intptr_t>(d);
		}
	};
} // namespace RecBlockListTest

using namespace RecBlockListTest;

TEST(RecBlockList, FindIndexGivesTheLastRecordNotAbovePC)
{
	RecBlockList list(16);
	EXPECT_EQ(list.FindIndex(0x1000), -1);
	list.InsertRecord(0x2000, 1);
	EXPECT_EQ(list.FindIndex(0x1000), 0) << "a lone record above pc";
	list.InsertRecord(0x1000, 2);
	list.InsertRecord(0x3000, 3);
	list.InsertRecord(0x2000, 4); // after the first 0x2000

	const struct
	{
		uint32_t pc;
		int index;
	} cases[] = {{0x0FFC, 0}, {0x1000, 0}, {0x1FFC, 0}, {0x2000, 2}, {0x2FFC, 2}, {0x3000, 3}, {0xFFFFFFFC, 3}};
	for (const auto& c : cases)
		EXPECT_EQ(list.FindIndex(c.pc), c.index) << std::hex << c.pc;
	const uintptr_t order[] = {2, 1, 4, 3};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(list.Get(i)->code, order[i]) << "equal starts stay in insertion order";
}

TEST(RecBlockList, GrowsPastItsCapacityKeepingTheOrder)
{
	RecBlockList list(4);
	for (uint32_t i = 0; i < 20000; i++)
		list.InsertRecord((i * 7919u % 20000u) * 4, i);
	ASSERT_EQ(list.GetCount(), 20000);
	EXPECT_GE(list.GetCapacity(), 20001u);
	for (int i = 1; i < list.GetCount(); i++)
		ASSERT_LT(list.Get(i - 1)->start, list.Get(i)->start);
}

TEST(RecBlockList, JumpsFollowTheirTargetThroughCreationAndRemoval)
{
	RecBlockList list(16);
	list.SetCompileTarget(COMPILE);
	Sites s;

	// Site 0 to a block not yet compiled, site 1 into the middle of a block, site 2 to a block
	// that exists, site 3 to the first address again.
	RecBlockRecord* a = list.LinkBlock(0x1000, CODE_A);
	a->size = 4;
	list.LinkJump(0x2000, s.Site(0));
	list.LinkJump(0x1008, s.Site(1));
	list.LinkJump(0x1000, s.Site(2));
	list.LinkJump(0x2000, s.Site(3));
	EXPECT_EQ(s.Target(0), COMPILE);
	EXPECT_EQ(s.Target(1), COMPILE) << "a jump into a block is compiled as its own block";
	EXPECT_EQ(s.Target(2), CODE_A);
	EXPECT_EQ(s.Target(3), COMPILE);

	// Creating 0x2000 patches exactly its two jumps.
	list.LinkBlock(0x2000, CODE_B)->size = 2;
	EXPECT_EQ(s.Target(0), CODE_B);
	EXPECT_EQ(s.Target(3), CODE_B);
	EXPECT_EQ(s.Target(1), COMPILE);
	EXPECT_EQ(s.Target(2), CODE_A);

	// Removing 0x2000 sends them back to the compile stub; the links stay.
	list.RemoveRange(list.FindIndex(0x2000), list.FindIndex(0x2000));
	EXPECT_EQ(list.GetCount(), 1);
	EXPECT_EQ(s.Target(0), COMPILE);
	EXPECT_EQ(s.Target(3), COMPILE);
	EXPECT_EQ(s.Target(2), CODE_A);

	// Compiled again, elsewhere: all four links are still there.
	list.LinkBlock(0x2000, CODE_A + 0x800);
	EXPECT_EQ(s.Target(0), CODE_A + 0x800);
	EXPECT_EQ(s.Target(3), CODE_A + 0x800);
	list.LinkBlock(0x1008, CODE_B + 0x800);
	EXPECT_EQ(s.Target(1), CODE_B + 0x800);

	// After a reset no block created at a linked address touches the old sites.
	list.Reset();
	EXPECT_EQ(list.GetCount(), 0);
	for (int i = 0; i < 4; i++)
		RecBlockList::PatchJump(s.Site(i), COMPILE);
	list.LinkBlock(0x2000, CODE_B);
	list.LinkBlock(0x1008, CODE_B);
	list.LinkBlock(0x1000, CODE_B);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(s.Target(i), COMPILE) << "site " << i;
}

TEST(RecBlockList, RemoveRangeErasesOnlyTheRange)
{
	RecBlockList list(16);
	for (uint32_t i = 0; i < 6; i++)
		list.InsertRecord(0x100 * i, i);
	list.RemoveRange(1, 3);
	ASSERT_EQ(list.GetCount(), 3);
	EXPECT_EQ(list.Get(0)->start, 0x000u);
	EXPECT_EQ(list.Get(1)->start, 0x400u);
	EXPECT_EQ(list.Get(2)->start, 0x500u);
	list.RemoveRange(2, 1); // empty range
	EXPECT_EQ(list.GetCount(), 3);
}
