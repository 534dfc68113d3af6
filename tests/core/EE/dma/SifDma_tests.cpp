// SIF DMA with the tests playing the IOP side: whole quadwords from odd IOP word counts, tags sent
// with their data, stall control, stopped channels, the FIFO bound and the save-state section.

#include "tests/core/EE/EEDmaTestSupport.h"
#include "core/EE/dma/SifDma.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/SaveStateBase.h"
#include "tests/TestLogCapture.h"

namespace
{
	using namespace EEDmaTest;

	class SifDmaTest : public DmaFixture
	{
	protected:
		void SetUp() override
		{
			DmaFixture::SetUp();
			psxCpuReset();
			Store(HwReg::D_CTRL, 1);
		}

		void TearDown() override
		{
			psxCpuReset();
			SifReset();
			DmaFixture::TearDown();
		}

		// Lets IOP time pass until every pending IOP event has run.
		static void RunIopEvents()
		{
			for (int i = 0; i < 8 && iopRegs.pendingEvents != 0; i++)
			{
				iopRegs.cycle += 1000;
				psxEventTest();
			}
		}

		static uint32_t* Iop(uint32_t addr) { return reinterpret_cast<uint32_t*>(IOPmem + addr); }

		static void PutWords(uint32_t* at, std::initializer_list<uint32_t> words)
		{
			std::copy(words.begin(), words.end(), at);
		}

		static std::vector<uint32_t> Fifo(const SifState& s)
		{
			std::vector<uint32_t> words;
			for (int32_t i = 0; i < s.size; i++)
				words.push_back(s.fifo[(s.readPos + i) & 127]);
			return words;
		}

		// The IOP starts its SIF0 (9) or SIF1 (10) channel.
		static void IopStart(uint32_t channel, uint32_t tadr)
		{
			iopDmaChannels[channel].tadr = tadr;
			iopDmaChannels[channel].chcr |= IopDmaBits::CHCR_BUSY;
			if (channel == 9)
			{
				sif0.iopBusy = true;
				SifDma0Transfer();
			}
			else
			{
				sif1.iopBusy = true;
				SifDma1Transfer();
			}
		}
	};
} // namespace

TEST_F(SifDmaTest, Sif0FiveIopWordsArriveAsTwoWholeQuadwords)
{
	// The IOP tag: data at 0x2000 (bit 30: last), 5 words, then the EE tag (end, 2 quadwords).
	PutWords(Iop(0x1000), {0x40002000, 5, TagWord0(7, 2), 0x50000, 0, 0});
	PutWords(Iop(0x2000), {11, 12, 13, 14, 15});
	std::memset(Ram(0x50000), 0xEE, 0x40);

	Store(DmaBase::SIF0, 0x104);
	IopStart(9, 0x1000);

	const uint32_t* ee = reinterpret_cast<const uint32_t*>(Ram(0x50000));
	EXPECT_EQ(std::vector<uint32_t>(ee, ee + 5), (std::vector<uint32_t>{11, 12, 13, 14, 15}));
	EXPECT_EQ(std::vector<uint32_t>(ee + 5, ee + 8), (std::vector<uint32_t>{12, 13, 14})) << "junk repeats the words four before";
	EXPECT_EQ(Ram(0x50020)[0], 0xEE);
	EXPECT_EQ(sif0.size, 0);
	EXPECT_EQ(psHu32(0x1000C020), 0u);
	EXPECT_FALSE(sif0.iopBusy);
	EXPECT_EQ(iopRegs.pendingEvents, 1u << 2);
	EXPECT_EQ(iopRegs.eventDelay[2], 5);

	RunDmaEvents();
	EXPECT_FALSE(dmaChannel(DmaBase::SIF0).Str());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_SIF0), 0u);
	RunIopEvents();
	EXPECT_EQ(iopDmaChannels[9].chcr & IopDmaBits::CHCR_BUSY, 0u);
	EXPECT_NE(iopHwWord(IopHwReg::DICR2) & (1u << 26), 0u) << "SIF0's end is flagged whatever its enable bit";
}

TEST_F(SifDmaTest, Sif0FifoNeverHoldsMoreThan128Words)
{
	// With nobody on the EE side, a tag and 124 words fill the FIFO; the next tag waits.
	PutWords(Iop(0x1000), {0x2000, 124, TagWord0(1, 31), 0, 0, 0});
	PutWords(Iop(0x1010), {0x40003000, 4, TagWord0(7, 1), 0x60000, 0, 0});
	IopStart(9, 0x1000);
	EXPECT_EQ(sif0.size, 128);
	EXPECT_EQ(iopDmaChannels[9].tadr, 0x1010u);
	EXPECT_TRUE(sif0.iopBusy);

	// The EE side drains it; then the second tag follows.
	Store(DmaBase::SIF0, 0x104);
	EXPECT_EQ(iopDmaChannels[9].tadr, 0x1020u);
	EXPECT_FALSE(sif0.iopBusy);
	EXPECT_EQ(sif0.size, 0);
	EXPECT_EQ(psHu32(0x1000C010), 0x60010u);
}

TEST_F(SifDmaTest, ATagWithoutRoomInTheFifoWaitsWithAWarning)
{
	// FIFOs left with less room than a tag takes (a state saved between two reads of the other
	// side): the words waiting there are kept, the tag is not taken, the warning is logged.
	sif0.size = 126;
	sif0.writePos = 126;
	PutWords(Iop(0x1000), {0x40002000, 4, TagWord0(7, 1), 0x50000, 0, 0});
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		IopStart(9, 0x1000);
		EXPECT_TRUE(log.Contains("Not enough space in SIF0 FIFO!")) << log.Text();
	}
	EXPECT_EQ(sif0.size, 126);
	EXPECT_EQ(iopDmaChannels[9].tadr, 0x1000u);
	EXPECT_TRUE(sif0.iopBusy);

	sif1.size = 127;
	sif1.writePos = 127;
	PutTag(Ram(0x1000), TagWord0(7, 0), 0, 0xAAAA0001, 0xBBBB0002);
	Store(0x1000C430, 0x1000);
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		Store(DmaBase::SIF1, 0x144);
		EXPECT_TRUE(log.Contains("Not enough space in SIF0 FIFO!")) << log.Text();
	}
	EXPECT_EQ(sif1.size, 127);
	EXPECT_EQ(dmaChannel(DmaBase::SIF1).tadr, 0x1000u);
}

TEST_F(SifDmaTest, Sif1TteSendsTagWordsFirstAndAStopKeepsTheFifo)
{
	PutTag(Ram(0x1000), TagWord0(1, 1), 0, 0xAAAA0001, 0xBBBB0002);
	PutWords(reinterpret_cast<uint32_t*>(Ram(0x1010)), {1, 2, 3, 4});
	PutTag(Ram(0x1020), TagWord0(1, 1), 0, 0xCCCC0003, 0xDDDD0004);
	PutWords(reinterpret_cast<uint32_t*>(Ram(0x1030)), {5, 6, 7, 8});
	PutTag(Ram(0x1040), TagWord0(7, 0), 0, 0xEEEE0005, 0xFFFF0006);
	Store(0x1000C430, 0x1000);
	Store(DmaBase::SIF1, 0x144);
	const std::vector<uint32_t> expected = {0xAAAA0001, 0xBBBB0002, 1, 2, 3, 4, 0xCCCC0003, 0xDDDD0004, 5, 6, 7, 8,
		0xEEEE0005, 0xFFFF0006};
	EXPECT_EQ(Fifo(sif1), expected);

	// Stopping the channel leaves what waits in the FIFO.
	Store(DmaBase::SIF1, 0);
	EXPECT_FALSE(dmaChannel(DmaBase::SIF1).Str());
	EXPECT_EQ(Fifo(sif1), expected);
}

TEST_F(SifDmaTest, Sif1IopTagCountIsWholeQuadwords)
{
	// Normal mode, 3 quadwords: the IOP tag (count 7 moves 4 words), then 8 words.
	PutWords(reinterpret_cast<uint32_t*>(Ram(0x2000)), {0x40004000, 7, 0, 0, 21, 22, 23, 24, 25, 26, 27, 28});
	std::memset(Iop(0x4000), 0, 0x20);
	Store(0x1000C410, 0x2000);
	Store(0x1000C420, 3);
	Store(DmaBase::SIF1, 0x100);
	IopStart(10, 0);
	EXPECT_EQ(std::vector<uint32_t>(Iop(0x4000), Iop(0x4000) + 5), (std::vector<uint32_t>{21, 22, 23, 24, 0}));
	EXPECT_EQ(Fifo(sif1), (std::vector<uint32_t>{25, 26, 27, 28}));
	EXPECT_EQ(iopRegs.pendingEvents, 1u << 3);
	RunDmaEvents();
	EXPECT_NE(DStat() & (1u << DMAC_STAT_SIF1), 0u);
}

TEST_F(SifDmaTest, Sif1StallControlRaisesTheStallBitOnceAndWaits)
{
	PutWords(reinterpret_cast<uint32_t*>(Ram(0x2000)), {0x40004000, 4, 0, 0, 31, 32, 33, 34});
	Store(HwReg::D_CTRL, 1 | (3 << 6));
	psHu32(DmacReg::D_STADR) = 0x2010;
	Store(0x1000C410, 0x2000);
	Store(0x1000C420, 2);
	Store(DmaBase::SIF1, 0x100);
	EXPECT_NE(DStat() & (1u << DMAC_STAT_SIS), 0u);
	EXPECT_EQ(sif1.size, 0);

	Store(HwReg::D_STAT, 1u << DMAC_STAT_SIS);
	IopStart(10, 0);
	EXPECT_EQ(DStat() & (1u << DMAC_STAT_SIS), 0u) << "raised once";
	EXPECT_EQ(sif1.size, 0);

	psHu32(DmacReg::D_STADR) = 0x2020;
	SifDma1Transfer();
	EXPECT_EQ(std::vector<uint32_t>(Iop(0x4000), Iop(0x4000) + 4), (std::vector<uint32_t>{31, 32, 33, 34}));
	EXPECT_EQ(psHu32(0x1000C420), 0u);
}

TEST_F(SifDmaTest, SaveStateRefusesAFifoOutOfRange)
{
	sif0.size = 3;
	sif0.writePos = 3;
	std::vector<uint8_t> buffer;
	SaveStateBase save = SaveStateBase::ForSaving(buffer);
	ASSERT_TRUE(SifFreeze(save));

	struct Case
	{
		size_t offset;
		int32_t value;
	};
	// Offsets inside the section after its tag: SIF0 size, SIF0 write position, SIF1 read position.
	for (const Case c : {Case{0x218, 129}, Case{0x218, -1}, Case{0x214, 128}, Case{580 + 0x210, -2}})
	{
		SCOPED_TRACE(c.offset);
		std::vector<uint8_t> bad = buffer;
		std::memcpy(bad.data() + (bad.size() - 2 * 580) + c.offset, &c.value, 4);
		SifReset();
		SaveStateBase load = SaveStateBase::ForLoading(bad);
		EXPECT_FALSE(SifFreeze(load));
		EXPECT_EQ(sif0.size, 0);
	}
	SaveStateBase load = SaveStateBase::ForLoading(buffer);
	EXPECT_TRUE(SifFreeze(load));
	EXPECT_EQ(sif0.size, 3);
}

TEST_F(SifDmaTest, Sif2MovesBlocksToTheEeAndFeedsTheGpuWindow)
{
	PutWords(Iop(0x3000), {1, 2, 3, 4, 5, 6, 7, 8});
	IopDmaChannel& ch = iopDmaChannels[2];
	iopHwWord(IopHwReg::DICR) = 1u << 18; // channel 2's end raises its flag
	ch.madr = 0x3000;
	ch.bcr = (2u << 16) | 4; // two blocks of four words
	ch.chcr |= IopDmaBits::CHCR_BUSY;
	sif2.iopBusy = true;
	Store(0x1000C810, 0x70000);
	Store(0x1000C820, 2);
	Store(DmaBase::SIF2, 0x100);
	const uint32_t* ee = reinterpret_cast<const uint32_t*>(Ram(0x70000));
	EXPECT_EQ(std::vector<uint32_t>(ee, ee + 8), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
	EXPECT_EQ(psHu32(0x1000C820), 0u);
	RunIopEvents();
	EXPECT_EQ(ch.chcr & IopDmaBits::CHCR_BUSY, 0u);
	EXPECT_NE(iopHwWord(IopHwReg::DICR) & (1u << 26), 0u);

	// Without an EE transfer the words wait for the GPU window, which reads them one at a time.
	sif2 = SifState{};
	PutWords(Iop(0x3000), {21, 22, 23, 24});
	ch.madr = 0x3000;
	ch.bcr = (1u << 16) | 4;
	sif2.iopBusy = true;
	SifDma2Transfer();
	EXPECT_EQ(sif2.size, 4);
	EXPECT_EQ(iopPgifCtrl & (1u << 26), 0u);
	EXPECT_EQ(hwRead64<0xF>(0x1000F3E0), (22ull << 32) | 21);
	EXPECT_EQ(hwRead64<0xF>(0x1000F3E0), (24ull << 32) | 23);
	EXPECT_EQ(sif2.size, 0);
	EXPECT_NE(iopPgifCtrl & (1u << 26), 0u);
}
