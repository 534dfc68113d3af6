// VIF1 with VU1 on its own thread: micro-memory uploads, ROW and COL reach the thread in order with
// its other commands, and reads of ROW and COL wait for the thread and read its copy.
#include "tests/core/VIF/VifTestSupport.h"

#include "core/VU/VUThread.h"

#include <cstring>
#include <vector>

using namespace VifTest;

namespace VifThreadTest
{
	class VifOnVU1ThreadTest : public VifFixture
	{
	protected:
		void SetUp() override
		{
			mtvuThread.WaitUntilIdle();
			mtvuThread.Reset();
			mtvuThread.Open();
			VifFixture::SetUp();
			EmuConfig.Cpu.Recompiler.EnableVU1 = true;
			EmuConfig.Speedhacks.vuThread = true;
		}

		void TearDown() override
		{
			mtvuThread.WaitUntilIdle();
			mtvuThread.Reset();
			EmuConfig.Cpu.Recompiler.EnableVU1 = false;
			EmuConfig.Speedhacks.vuThread = false;
			VifFixture::TearDown();
		}

		static uint32_t RowCol(uint32_t index)
		{
			return vif1Read32(VifReg::VIF1_BASE + VifReg::R0 + 16 * index);
		}
	};
} // namespace VifThreadTest

using namespace VifThreadTest;

// An MPG that crosses the end of VU1's micro memory arrives as two uploads, the second at 0.
TEST_F(VifOnVU1ThreadTest, MpgAcrossTheEndOfMicroMemoryContinuesAtZero)
{
	ASSERT_TRUE(Transfer(1, {Code(Cmd::MPG, 2, 0x7FF), 1, 2, 3, 4}));
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	uint32_t words[4];
	std::memcpy(words, VU1.microMem + 0x3FF8, 8);
	std::memcpy(words + 2, VU1.microMem, 8);
	EXPECT_EQ(words[0], 1u);
	EXPECT_EQ(words[1], 2u);
	EXPECT_EQ(words[2], 3u);
	EXPECT_EQ(words[3], 4u);
}

// STROW, STCOL and register writes of R0-R3 and C0-C3 go to the thread's copy; reads come from it.
TEST_F(VifOnVU1ThreadTest, RowAndColumnLiveOnTheThread)
{
	ASSERT_TRUE(Transfer(1, {Code(Cmd::STROW), 1, 2, 3, 4, Code(Cmd::STCOL), 5, 6, 7, 8}));
	const uint32_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_EQ(RowCol(i), expected[i]) << i;

	EXPECT_FALSE(vif1Write32(VifReg::VIF1_BASE + VifReg::R0 + 16 * 2, 0x33));
	EXPECT_FALSE(vif1Write32(VifReg::VIF1_BASE + VifReg::C0 + 16 * 1, 0x66));
	EXPECT_EQ(RowCol(2), 0x33u);
	EXPECT_EQ(RowCol(5), 0x66u);
	// The copy is what changed: an unpack adding to ROW there changes what is read, not VIF1's
	// own record.
	uint32_t copy_row[4];
	std::memcpy(copy_row, mtvuThread.m_vif, 16);
	EXPECT_EQ(copy_row[2], 0x33u);
}

// An UNPACK runs on the thread from a copy of VIF1's state as it was when it was queued: VIF1 goes
// on with the next command at once, and the data lands where the UNPACK said.
TEST_F(VifOnVU1ThreadTest, UnpackRunsOnTheThreadFromItsCopy)
{
	std::vector<uint32_t> stream = {Code(Cmd::STROW), 10, 20, 30, 40, Code(Cmd::STMOD, 0, 2), Code(Cmd::STCYCL, 0, 0x0101),
		Unpack(0xC, false, false, 2, 0x10)};
	for (uint32_t i = 1; i <= 8; i++)
		stream.push_back(i);
	// Changed right after: the queued UNPACK does not see it.
	stream.insert(stream.end(), {Code(Cmd::STMOD, 0, 0)});
	ASSERT_TRUE(Transfer(1, stream));
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	uint32_t out[8];
	std::memcpy(out, VU1.dataMem + 0x100, sizeof(out));
	const uint32_t expected[8] = {11, 22, 33, 44, 16, 28, 40, 52};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(out[i], expected[i]) << i;
	// MODE 2 accumulated into the thread's ROW.
	EXPECT_EQ(RowCol(0), 16u);
	EXPECT_EQ(RowCol(3), 52u);
	EXPECT_EQ(vif1.cmd, 0u);
}
