// The PS1 graphics interface between the IOP's GPU ports and DMA channel 2 and the EE's window: the
// FIFOs, the GPU-read latch, the status bits, the PGPU DMA forms and the EE's quadword accesses.

#include "core/IOP/Pgif.h"

#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "tests/TestLogCapture.h"
#include "tests/core/IOP/IopTestSupport.h"
#include "tests/support/PgifTestSeams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace PgifTests
{
	constexpr uint32_t GP0 = 0x1F801810;
	constexpr uint32_t GP1 = 0x1F801814;
	constexpr uint32_t MADR = 0x1F8010A0;
	constexpr uint32_t BCR = 0x1F8010A4;
	constexpr uint32_t CHCR = 0x1F8010A8;
	constexpr uint32_t TADR = 0x1F8010AC;
	constexpr uint32_t CHANNEL2_FLAG = 1u << (24 + 2);

	class PgifTest : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopTest::IopFixture::SetUp();
			m_ee_bus.Clear();
			PGIF::Reset();
			// Channel 2's end is flagged in DICR.
			iopHwWord(IopHwReg::DICR) = 1u << (16 + 2);
		}

		void TearDown() override
		{
			PGIF::Reset();
			m_ee_bus.Clear();
			IopTest::IopFixture::TearDown();
		}

		static uint32_t& Status() { return eeBus().Hu32(PGIF::GPU_STATUS); }
		static void PutWords(uint32_t address, const std::vector<uint32_t>& words)
		{
			std::memcpy(iopMem + address, words.data(), words.size() * 4);
		}
		static std::vector<uint32_t> PopData(uint32_t n)
		{
			std::vector<uint32_t> words;
			for (uint32_t i = 0; i < n; i++)
				words.push_back(PGIF::ReadRegister32(PGIF::DATA_PORT));
			return words;
		}
		static bool Channel2Flagged() { return (iopHwWord(IopHwReg::DICR) & CHANNEL2_FLAG) != 0; }
	};

	TEST_F(PgifTest, InformationRequestsAnswerThroughTheLatch)
	{
		eeBus().Hu32(PGIF::GPU_INFO2) = 0xFFFFFFFF;
		eeBus().Hu32(PGIF::GPU_INFO3) = 0xFFFFFFFF;
		eeBus().Hu32(PGIF::GPU_INFO4) = 0xFFFFFFFF;
		eeBus().Hu32(PGIF::GPU_INFO5) = 0xFFFFFFFF;
		struct Case
		{
			uint32_t gp1;
			uint32_t latch;
		};
		const Case cases[] = {
			{0x10000002, 0xFFFFF},
			{0x10000003, 0x7FFFF},
			{0x10000004, 0x7FFFF},
			{0x10000005, 0x3FFFFF},
			{0x10000007, 0x3FFFFF}, // other indices keep the latch
			{0x10000000, 0x3FFFFF},
			{0x10000003, 0x7FFFF},
		};
		for (const Case& c : cases)
		{
			PGIF::GpuWrite(GP1, c.gp1);
			EXPECT_EQ(TestPgif::Latch(), c.latch) << std::hex << c.gp1;
		}
		EXPECT_EQ(TestPgif::CommandFifoCount(), 0u) << "requests are not commands";
		EXPECT_EQ(eeBus().Hu32(HwReg::INTC_STAT) & (1u << 15), 0u);

		// An empty data FIFO answers GP0 reads, and the EE's data-port reads, with the latch.
		EXPECT_EQ(PGIF::GpuRead(GP0), 0x7FFFFu);
		EXPECT_EQ(PGIF::ReadRegister32(PGIF::DATA_PORT), 0x7FFFFu);
		// With words queued, the words come first.
		PGIF::WriteRegister32(PGIF::DATA_PORT, 0x1234);
		EXPECT_EQ(PGIF::GpuRead(GP0), 0x1234u);
		EXPECT_EQ(PGIF::GpuRead(GP0), 0x7FFFFu);
	}

	TEST_F(PgifTest, CommandsReachTheEeAndSetTheStatusWhenPopped)
	{
		struct Case
		{
			uint32_t gp1;
			uint32_t status_before;
			uint32_t data_words;
			uint32_t status_after;
		};
		constexpr uint32_t B24 = 1u << 24, B25 = 1u << 25, B27 = 1u << 27, B28 = 1u << 28;
		const Case cases[] = {
			{0x04000000, B25 | (3u << 29), 0, 0}, // direction 0: bit 25 clear
			{0x04000001, 0, 0, (1u << 29) | B25}, // direction 1: room in the data FIFO
			{0x04000001, 0, PGIF::DATA_FIFO_SIZE - 1, 1u << 29}, // no room
			{0x04000002, B28, 0, (2u << 29) | B28 | B25}, // direction 2: bit 28 copied
			{0x04000002, B25, 0, 2u << 29},
			{0x04000003, B27, 0, (3u << 29) | B27 | B25}, // direction 3: bit 27 copied
			{0x02000000, B24 | B28, 0, B28}, // acknowledge: bit 24 cleared
			{0x01000000, B24, 0, B24}, // others leave the status
		};
		for (const Case& c : cases)
		{
			PGIF::Reset();
			eeBus().Hu32(HwReg::INTC_STAT) = 0;
			for (uint32_t i = 0; i < c.data_words; i++)
				PGIF::GpuWrite(GP0, i);
			Status() = c.status_before;
			PGIF::GpuWrite(GP1, c.gp1);
			EXPECT_NE(eeBus().Hu32(HwReg::INTC_STAT) & (1u << 15), 0u) << std::hex << c.gp1;
			EXPECT_EQ(TestPgif::CommandFifoCount(), 1u);
			EXPECT_EQ(PGIF::ReadRegister32(PGIF::COMMAND_PORT), c.gp1);
			EXPECT_EQ(Status(), c.status_after) << std::hex << c.gp1 << " with " << c.data_words << " data words";
		}

		// An empty command FIFO reads 0 and says so.
		TestLogCapture log;
		EXPECT_EQ(PGIF::ReadRegister32(PGIF::COMMAND_PORT), 0u);
		EXPECT_TRUE(log.Contains("PGIF FIFO underflow! sz= 8"));
		// The command FIFO holds eight.
		for (uint32_t i = 0; i < 9; i++)
			PGIF::GpuWrite(GP1, 0x01000000 + i);
		EXPECT_EQ(TestPgif::CommandFifoCount(), 8u);
		EXPECT_TRUE(log.Contains("PGIF FIFO overflow! sz= 8"));
	}

	TEST_F(PgifTest, StatusAndControlWords)
	{
		// The IOP's status read mirrors control bit 4 into status bit 27 and stores the result.
		Status() = 0x08000001;
		EXPECT_EQ(PGIF::GpuRead(GP1), 0x00000001u);
		PGIF::WriteRegister32(PGIF::CONTROL, 0x10);
		EXPECT_EQ(PGIF::GpuRead(GP1), 0x08000001u);
		EXPECT_EQ(Status(), 0x08000001u);

		// The control read reports the FIFO counts: data at most 31, commands modulo 8.
		struct Case
		{
			uint32_t data, commands, control;
		};
		const Case cases[] = {{0, 0, 0x10}, {5, 3, 0x10 | (5 << 8) | (3 << 16)}, {40, 8, 0x10 | (31 << 8)}};
		for (const Case& c : cases)
		{
			PGIF::Reset();
			PGIF::WriteRegister32(PGIF::CONTROL, 0x71F10);
			for (uint32_t i = 0; i < c.data; i++)
				PGIF::GpuWrite(GP0, i);
			for (uint32_t i = 0; i < c.commands; i++)
				PGIF::GpuWrite(GP1, 0x01000000);
			EXPECT_EQ(PGIF::ReadRegister32(PGIF::CONTROL), c.control) << c.data << " " << c.commands;
		}

		// Slots 0-4 are stored words; the others are reported.
		PGIF::Reset();
		TestLogCapture log(Console::LogLevel::Verbose);
		PGIF::WriteRegister32(PGIF::GPU_INFO4, 0xABCD);
		EXPECT_EQ(PGIF::ReadRegister32(PGIF::GPU_INFO4), 0xABCDu);
		PGIF::WriteRegister32(0x1000F350, 0x1);
		EXPECT_EQ(PGIF::ReadRegister32(0x1000F350), 0u);
		EXPECT_TRUE(log.Contains("PGIF write to unknown location 0x1000F350"));
		EXPECT_TRUE(log.Contains("PGIF read from unknown location 0x1000F350"));
		PGIF::WriteRegister32(PGIF::COMMAND_PORT, 0x5);
		EXPECT_EQ(TestPgif::CommandFifoCount(), 0u);
		EXPECT_TRUE(log.Contains("PGIF CMD FIFO write by EE (SHOULDN'T HAPPEN) 0x1000F3C0 = 0x00000005"));
	}

	TEST_F(PgifTest, DataWordsFlowBothWays)
	{
		// IOP GP0 writes reach the EE in order; a word with top byte 0x1F asks for the IOP's
		// interrupt 1 and status bit 24.
		for (const uint32_t w : {0x01000000u, 0x1F000000u, 0x02000003u})
			PGIF::GpuWrite(GP0, w);
		EXPECT_EQ(PGIF::ReadRegister32(PGIF::DATA_PORT), 0x01000000u);
		EXPECT_EQ(iopHwWord(IopHwReg::ISTAT) & 2, 0u);
		EXPECT_EQ(PGIF::ReadRegister32(PGIF::DATA_PORT), 0x1F000000u);
		EXPECT_NE(iopHwWord(IopHwReg::ISTAT) & 2, 0u);
		EXPECT_NE(Status() & (1u << 24), 0u);
		EXPECT_EQ(PGIF::ReadRegister32(PGIF::DATA_PORT), 0x02000003u);

		// EE quadword reads pop four words (the latch past the end); writes push four.
		PGIF::GpuWrite(GP1, 0x10000002);
		for (uint32_t w = 1; w <= 3; w++)
			PGIF::GpuWrite(GP0, w);
		uint32_t q[4];
		PGIF::ReadQuadword(PGIF::DATA_PORT, q);
		EXPECT_EQ(std::vector<uint32_t>(q, q + 4), (std::vector<uint32_t>{1, 2, 3, TestPgif::Latch()}));
		const uint32_t in[4] = {5, 6, 7, 8};
		PGIF::WriteQuadword(PGIF::DATA_PORT, in);
		EXPECT_EQ(TestPgif::DataFifoCount(), 4u);
		for (const uint32_t w : in)
			EXPECT_EQ(PGIF::GpuRead(GP0), w);

		TestLogCapture log;
		PGIF::ReadQuadword(PGIF::COMMAND_PORT, q);
		EXPECT_TRUE(log.Contains("PGIF QW CMD read =ERR!"));
		PGIF::WriteQuadword(PGIF::COMMAND_PORT, in);
		EXPECT_TRUE(log.Contains("PGIF QW CMD write!"));
		EXPECT_EQ(TestPgif::CommandFifoCount(), 0u);

		// The data FIFO refuses the word past its size.
		for (uint32_t i = 0; i <= PGIF::DATA_FIFO_SIZE; i++)
			PGIF::GpuWrite(GP0, i);
		EXPECT_EQ(TestPgif::DataFifoCount(), PGIF::DATA_FIFO_SIZE);
		EXPECT_TRUE(log.Contains("PGIF FIFO overflow! sz= 20000"));
		EXPECT_EQ(PGIF::GpuRead(GP0), 0u) << "the oldest word is still first";
	}

	TEST_F(PgifTest, BlockTransferToTheGpuWaitsForTheEeRequest)
	{
		PutWords(0x1000, {10, 11, 12, 13, 14, 15, 16, 17, 18});
		PGIF::DmaRegisterWrite(MADR, 0xFF001000);
		EXPECT_EQ(PGIF::DmaRegisterRead(MADR), 0x001000u) << "MADR keeps 24 bits";
		PGIF::DmaRegisterWrite(BCR, 0x00020004);
		PGIF::DmaRegisterWrite(CHCR, 0x01000201);
		EXPECT_EQ(TestPgif::DataFifoCount(), 0u) << "nothing moves before the EE asks";

		PGIF::WriteRegister32(PGIF::CONTROL, PGIF::CONTROL_DATA_REQUEST);
		EXPECT_EQ(PopData(8), (std::vector<uint32_t>{10, 11, 12, 13, 14, 15, 16, 17}));
		EXPECT_EQ(PGIF::DmaRegisterRead(BCR), 0x00000004u);
		EXPECT_EQ(PGIF::DmaRegisterRead(MADR), 0x1020u);
		EXPECT_EQ(PGIF::DmaRegisterRead(CHCR) & IopDmaBits::CHCR_BUSY, 0u);
		EXPECT_FALSE(Channel2Flagged()) << "a block transfer's end flags nothing";
		EXPECT_EQ(TestPgif::DataFifoCount(), 0u);

		// Sync mode 3 is taken as 1; a block count of 0 means 0x10000 blocks, more than the FIFO takes.
		TestLogCapture log;
		PGIF::WriteRegister32(PGIF::CONTROL, 0);
		PGIF::DmaRegisterWrite(MADR, 0x1000);
		PGIF::DmaRegisterWrite(BCR, 0x00000002);
		PGIF::DmaRegisterWrite(CHCR, 0x01000601);
		EXPECT_TRUE(log.Contains("SyncMode 3! Assuming SyncMode 1"));
		EXPECT_EQ(PGIF::DmaRegisterRead(CHCR), 0x01000201u);
		EXPECT_EQ(TestPgif::DataFifoCount(), 0u);
		PGIF::WriteRegister32(PGIF::CONTROL, PGIF::CONTROL_DATA_REQUEST);
		EXPECT_EQ(TestPgif::DataFifoCount(), PGIF::DATA_FIFO_SIZE - 1) << "fills while the FIFO has room";
		EXPECT_NE(PGIF::DmaRegisterRead(CHCR) & IopDmaBits::CHCR_BUSY, 0u);
		EXPECT_EQ(eeBus().Hu32(PGIF::CONTROL_STORE) & PGIF::CONTROL_DATA_REQUEST, 0u) << "the request ends while the transfer runs";
		EXPECT_EQ(PopData(2), (std::vector<uint32_t>{10, 11}));

		PGIF::DmaRegisterRead(TADR);
		EXPECT_TRUE(log.Contains("PGPU DMA read TADR!"));
		EXPECT_EQ(PGIF::DmaRegisterRead(0x1F8010B0), 0u);
		EXPECT_TRUE(log.Contains("Unknown PGPU DMA read 0x1F8010B0"));
	}

	TEST_F(PgifTest, LinkedListsToTheGpu)
	{
		// A first header of 0x00FFFFFF sends nothing and ends on the next step.
		PutWords(0x2000, {0x00FFFFFF});
		PGIF::WriteRegister32(PGIF::CONTROL, PGIF::CONTROL_DATA_REQUEST);
		PGIF::DmaRegisterWrite(MADR, 0x2000);
		PGIF::DmaRegisterWrite(CHCR, 0x01000401);
		EXPECT_EQ(TestPgif::DataFifoCount(), 0u);
		EXPECT_EQ(PGIF::DmaRegisterRead(MADR), 0xFFFFFFu);
		EXPECT_EQ(PGIF::DmaRegisterRead(CHCR) & IopDmaBits::CHCR_BUSY, 0u);
		EXPECT_TRUE(Channel2Flagged());

		// Two nodes: two words, then one, then the end marker.
		iopHwWord(IopHwReg::DICR) = 1u << (16 + 2);
		PutWords(0x3000, {0x02003100, 0xA, 0xB});
		PutWords(0x3100, {0x01FFFFFF, 0xC});
		PGIF::WriteRegister32(PGIF::CONTROL, PGIF::CONTROL_DATA_REQUEST);
		PGIF::DmaRegisterWrite(MADR, 0x3000);
		PGIF::DmaRegisterWrite(CHCR, 0x01000401);
		EXPECT_EQ(PopData(3), (std::vector<uint32_t>{0xA, 0xB, 0xC}));
		EXPECT_TRUE(Channel2Flagged());
		EXPECT_EQ(PGIF::DmaRegisterRead(MADR), 0xFFFFFFu);

		// A direction-2 command runs one list step when popped.
		iopHwWord(IopHwReg::DICR) = 1u << (16 + 2);
		PGIF::WriteRegister32(PGIF::CONTROL, 0);
		PGIF::DmaRegisterWrite(MADR, 0x3000);
		PGIF::DmaRegisterWrite(CHCR, 0x01000401);
		PGIF::GpuWrite(GP1, 0x04000002);
		PGIF::ReadRegister32(PGIF::COMMAND_PORT); // the header
		PGIF::GpuWrite(GP1, 0x04000002);
		PGIF::ReadRegister32(PGIF::COMMAND_PORT); // its first word
		EXPECT_EQ(TestPgif::DataFifoCount(), 1u);
		EXPECT_EQ(PGIF::ReadRegister32(PGIF::DATA_PORT), 0xAu);

		// A list from the GPU is refused.
		TestLogCapture log;
		PGIF::Reset();
		PGIF::DmaRegisterWrite(CHCR, 0x01000400);
		EXPECT_TRUE(log.Contains("Error: Linked list from GPU DMA!"));
	}

	TEST_F(PgifTest, AListOfEmptyNodesThatLoopsDoesNotHangTheEe)
	{
		// One node that names itself as the next: the list never ends, and never sends a word.
		PutWords(0x2000, {0x00002000});
		PGIF::WriteRegister32(PGIF::CONTROL, PGIF::CONTROL_DATA_REQUEST);
		PGIF::DmaRegisterWrite(MADR, 0x2000);
		PGIF::DmaRegisterWrite(CHCR, 0x01000401);
		EXPECT_EQ(TestPgif::DataFifoCount(), 0u);
		EXPECT_NE(PGIF::DmaRegisterRead(CHCR) & IopDmaBits::CHCR_BUSY, 0u) << "still running";
		EXPECT_FALSE(Channel2Flagged());
	}

	TEST_F(PgifTest, TransfersFromTheGpuDrainTheDataFifo)
	{
		std::memset(iopMem + 0x4000, 0xEE, 32);
		PGIF::DmaRegisterWrite(MADR, 0x4000);
		PGIF::DmaRegisterWrite(BCR, 0x00010003);
		PGIF::DmaRegisterWrite(CHCR, 0x01000200);
		EXPECT_NE(PGIF::DmaRegisterRead(CHCR) & IopDmaBits::CHCR_BUSY, 0u);
		PGIF::WriteRegister32(PGIF::DATA_PORT, 0x111);
		const uint32_t more[4] = {0x222, 0x333, 0x444, 0x555};
		PGIF::WriteQuadword(PGIF::DATA_PORT, more);
		uint32_t ram[4];
		std::memcpy(ram, iopMem + 0x4000, sizeof(ram));
		EXPECT_EQ(std::vector<uint32_t>(ram, ram + 4), (std::vector<uint32_t>{0x111, 0x222, 0x333, 0xEEEEEEEE}));
		EXPECT_EQ(PGIF::DmaRegisterRead(CHCR) & IopDmaBits::CHCR_BUSY, 0u);
		EXPECT_TRUE(Channel2Flagged());
		EXPECT_EQ(PGIF::DmaRegisterRead(MADR), 0x400Cu);
		EXPECT_EQ(PGIF::DmaRegisterRead(BCR), 0x00000003u);
		EXPECT_EQ(TestPgif::DataFifoCount(), 2u) << "words past the transfer stay queued";
		EXPECT_EQ(PGIF::GpuRead(GP0), 0x444u);
	}

	TEST_F(PgifTest, ResetEmptiesEverything)
	{
		PGIF::GpuWrite(GP1, 0x10000002);
		eeBus().Hu32(PGIF::GPU_INFO2) = 0x55;
		PGIF::GpuWrite(GP1, 0x10000002);
		PGIF::GpuWrite(GP0, 1);
		PGIF::GpuWrite(GP1, 0x01000000);
		Status() = 0x1234;
		PGIF::WriteRegister32(PGIF::CONTROL, 0x10);
		PGIF::DmaRegisterWrite(MADR, 0x100);
		PGIF::DmaRegisterWrite(BCR, 0x10001);
		PGIF::Reset();
		EXPECT_EQ(TestPgif::DataFifoCount(), 0u);
		EXPECT_EQ(TestPgif::CommandFifoCount(), 0u);
		EXPECT_EQ(TestPgif::Latch(), 0u);
		EXPECT_EQ(Status(), 0u);
		EXPECT_EQ(eeBus().Hu32(PGIF::CONTROL_STORE), 0u);
		EXPECT_EQ(iopDmaChannel(2).madr, 0u);
		EXPECT_EQ(iopDmaChannel(2).bcr, 0u);
		EXPECT_EQ(iopDmaChannel(2).chcr, 0u);
	}
} // namespace PgifTests
