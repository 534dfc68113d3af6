// The scratchpad DMA channels: normal pieces bounded by the scratchpad, the ring area, chains in
// both directions, interleave with a block that has no memory, and the save-state section.

#include "tests/core/EE/EEDmaTestSupport.h"
#include "core/EE/dma/SprDma.h"
#include "core/SaveStateBase.h"
#include "tests/TestLogCapture.h"

namespace
{
	using namespace EEDmaTest;

	class SprDmaTest : public DmaFixture
	{
	protected:
		void SetUp() override
		{
			DmaFixture::SetUp();
			Store(HwReg::D_CTRL, 1);
		}

		static void FillScratch()
		{
			for (uint32_t i = 0; i < 0x4000; i++)
				Block().Scratch[i] = static_cast<uint8_t>(i * 7 + 1);
		}
	};
} // namespace

TEST_F(SprDmaTest, Spr0NormalStepsStopAtTheScratchpadEnd)
{
	FillScratch();
	Store(0x1000D010, 0x40000);
	Store(0x1000D080, 0);
	Store(0x1000D020, 0x500);
	Store(DmaBase::SPR0, 0x100);
	EXPECT_EQ(psHu32(0x1000D020), 0x100u) << "1024 quadwords in the first step";
	EXPECT_EQ(psHu32(0x1000D010), 0x44000u);
	RunDmaEvents();
	EXPECT_EQ(psHu32(0x1000D020), 0u);
	EXPECT_FALSE(dmaChannel(DmaBase::SPR0).Str());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_FROM_SPR), 0u);
	EXPECT_EQ(std::memcmp(Ram(0x40000), Spr(0), 0x4000), 0);
	EXPECT_EQ(std::memcmp(Ram(0x44000), Spr(0), 0x1000), 0) << "the second step starts again at SADR 0";
}

TEST_F(SprDmaTest, Spr0IntoARingOfSizeZeroSkipsTheData)
{
	FillScratch();
	std::memset(Ram(0x20000), 0xAA, 0x100);
	Store(DmacReg::D_RBOR, 0x20000);
	Store(DmacReg::D_RBSR, 0);
	Store(0x1000D010, 0x20000);
	Store(0x1000D080, 0x100);
	Store(0x1000D020, 4);
	Store(DmaBase::SPR0, 0x100);
	EXPECT_EQ(psHu32(0x1000D010), 0x20040u);
	EXPECT_EQ(psHu32(0x1000D080), 0x140u);
	for (uint32_t i = 0; i < 0x100; i++)
		ASSERT_EQ(Ram(0x20000)[i], 0xAA) << i;
}

TEST_F(SprDmaTest, Spr0ChainReadsTagsFromTheScratchpadAndSetsTheStallAddress)
{
	uint8_t* s = Spr(0);
	PutTag(s, TagWord0(0, 2), 0x30000); // cnts
	std::memset(s + 0x10, 0x11, 0x20);
	PutTag(s + 0x30, TagWord0(7, 1), 0x31000); // end
	std::memset(s + 0x40, 0x22, 0x10);
	psHu32(DmacReg::D_STADR) = 0x80000000u;
	Store(HwReg::D_CTRL, 1 | (2 << 4)); // SPR0 is the stall source
	Store(0x1000D080, 0);
	Store(DmaBase::SPR0, 0x104);
	// The cnts tag's data moved in the same step, and D_STADR follows with bit 31 kept.
	EXPECT_EQ(Ram(0x30000)[0x1F], 0x11);
	EXPECT_EQ(psHu32(DmacReg::D_STADR), 0x80030020u);
	RunDmaEvents();
	EXPECT_EQ(Ram(0x31000)[0xF], 0x22);
	EXPECT_FALSE(dmaChannel(DmaBase::SPR0).Str());
}

TEST_F(SprDmaTest, Spr1ChainWithTteCopiesEachTagAheadOfItsData)
{
	PutTag(Ram(0x1000), TagWord0(1, 1), 0, 0xAAAA, 0xBBBB); // cnt
	std::memset(Ram(0x1010), 0x33, 0x10);
	PutTag(Ram(0x1020), TagWord0(7, 2), 0x5000); // end: its data follows the tag
	std::memset(Ram(0x1030), 0x44, 0x20);
	Store(0x1000D430, 0x1000);
	Store(0x1000D480, 0x3FE0); // the copy wraps at the scratchpad's end
	Store(DmaBase::SPR1, 0x144);
	RunDmaEvents();
	EXPECT_EQ(std::memcmp(Spr(0x3FE0), Ram(0x1000), 16), 0);
	EXPECT_EQ(Spr(0x3FF0)[0], 0x33);
	EXPECT_EQ(std::memcmp(Spr(0), Ram(0x1020), 16), 0);
	EXPECT_EQ(Spr(0x10)[0], 0x44);
	EXPECT_EQ(Spr(0x2F)[0], 0x44);
	EXPECT_EQ(psHu32(0x1000D480), 0x30u);
	EXPECT_FALSE(dmaChannel(DmaBase::SPR1).Str());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_TO_SPR), 0u);
}

TEST_F(SprDmaTest, Spr1RestartedWithAnEndTagHeldFinishesAfterTheRestOfItsData)
{
	std::memset(Ram(0x2000), 0x55, 0x30);
	PutTag(Ram(0x2030), TagWord0(1, 1), 0); // must not be read
	psHu32(DmaBase::SPR1) = TagWord0(7, 0) & 0xFFFF0000u;
	Store(0x1000D410, 0x2000);
	Store(0x1000D420, 3);
	Store(0x1000D430, 0x2030);
	Store(0x1000D480, 0);
	Store(DmaBase::SPR1, (TagWord0(7, 0) & 0xFFFF0000u) | 0x104);
	RunDmaEvents();
	EXPECT_EQ(Spr(0x2F)[0], 0x55);
	EXPECT_EQ(psHu32(0x1000D430), 0x2030u);
	EXPECT_FALSE(dmaChannel(DmaBase::SPR1).Str());
}

TEST_F(SprDmaTest, InterleaveBlockWithoutMemoryStopsWithNothingCopied)
{
	TestLogCapture log;
	// Two-quadword blocks, one quadword skipped: the first block lies in the zero filler, the
	// second at 0x10000010, which SPR DMA cannot reach.
	std::memset(Spr(0), 0x77, 0x100);
	Store(DmacReg::D_SQWC, (2 << 16) | 1);
	Store(0x1000D410, 0x0FFFFFE0);
	Store(0x1000D420, 6);
	Store(0x1000D480, 0);
	Store(DmaBase::SPR1, 0x108);
	EXPECT_EQ(psHu32(0x1000D420), 0u);
	for (uint32_t i = 0; i < 0x20; i++)
		ASSERT_EQ(Spr(0)[i], 0) << "the filler reads zeros";
	for (uint32_t i = 0x20; i < 0x100; i++)
		ASSERT_EQ(Spr(0)[i], 0x77) << i;
	EXPECT_TRUE(log.Contains("*KORVU*: DMA error: 10000010"));
	RunDmaEvents();
	EXPECT_FALSE(dmaChannel(DmaBase::SPR1).Str());

	// Interleave writes into memory skip SQWC quadwords between blocks.
	FillScratch();
	std::memset(Ram(0x9000), 0, 0x100);
	Store(0x1000D010, 0x9000);
	Store(0x1000D020, 4);
	Store(0x1000D080, 0);
	Store(DmaBase::SPR0, 0x108);
	EXPECT_EQ(std::memcmp(Ram(0x9000), Spr(0), 0x20), 0);
	EXPECT_EQ(Ram(0x9020)[0], 0);
	EXPECT_EQ(std::memcmp(Ram(0x9030), Spr(0x20), 0x20), 0);
	EXPECT_EQ(psHu32(0x1000D010), 0x9060u);
}

TEST_F(SprDmaTest, Spr0IntoVu0MicroMemoryWarnsAtTheMirror)
{
	TestLogCapture log(Console::LogLevel::Verbose);
	FillScratch();
	Store(0x1000D010, 0x11000FF0);
	Store(0x1000D020, 1);
	Store(0x1000D080, 0);
	Store(DmaBase::SPR0, 0x100);
	EXPECT_EQ(std::memcmp(VU0.microMem + 0xFF0, Spr(0), 16), 0);
	EXPECT_FALSE(log.Contains("Crossing"));
	sprSyncVuMemory(0x11000FF0, 0x20, true);
	EXPECT_TRUE(log.Contains("Warning! SPR0 Crossing in to VU0 Micro Mirror address! Start MADR = 11000ff0, End MADR = 110011f0"));
}

TEST_F(SprDmaTest, SaveStateSectionHoldsBothFinishedFlags)
{
	psHu32(DmaBase::SPR1) = TagWord0(7, 0) & 0xFFFF0000u;
	Store(0x1000D420, 1);
	Store(DmaBase::SPR1, (TagWord0(7, 0) & 0xFFFF0000u) | 0x104); // finished after one quadword
	std::vector<uint8_t> buffer;
	SaveStateBase save = SaveStateBase::ForSaving(buffer);
	ASSERT_TRUE(sprFreeze(save));
	sprDmaReset();
	SaveStateBase load = SaveStateBase::ForLoading(buffer);
	ASSERT_TRUE(sprFreeze(load));
	// The restored flag ends the channel at its next event.
	RunDmaEvents();
	EXPECT_FALSE(dmaChannel(DmaBase::SPR1).Str());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_TO_SPR), 0u);
}
