#include "tests/core/IOP/IopTestSupport.h"

#include "core/IOP/IopDma.h"
#include "tests/TestLogCapture.h"

#include <algorithm>

namespace
{
	class IopDma8 : public IopTest::IopFixture
	{
	protected:
		static inline uint8_t* s_memory = nullptr;
		static inline int32_t s_bytes = -1;
	};
} // namespace

// The DEV9 channel hands the device twice the byte count; a transfer that would run past IOP RAM is
// cut to what RAM holds after its start, with an error line.
TEST_F(IopDma8, SizesAreKeptInsideIopRam)
{
	iopDevices.dev9_read_dma8 = [](uint8_t* memory, int32_t bytes) {
		s_memory = memory;
		s_bytes = bytes;
	};
	const uint32_t ram = SysMemory::GetIOPRAMSize();
	struct Case
	{
		uint32_t madr;
		uint32_t bcr;
		int32_t passed;
		bool cut;
	};
	const Case cases[] = {
		{0x1000, (4u << 16) | 128, 4 * 128 * 8, false}, // 4 blocks of 128 words: 2 KiB
		{ram - 0x1000, (1u << 16) | 1024, 0x1000 * 2, false}, // 1024 words: ends exactly at the end of RAM
		{ram - 0x1000, (2u << 16) | 1024, 0x1000 * 2, true},
		{0, 0xFFFFFFFFu, static_cast<int32_t>(ram) * 2, true}, // a count that overflows 32 bits
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.madr << " " << c.bcr);
		TestLogCapture log;
		psxDma8(c.madr, c.bcr, 0x01000200);
		EXPECT_EQ(s_memory, iopMem + c.madr);
		EXPECT_EQ(s_bytes, c.passed);
		EXPECT_EQ(log.Contains("passes the end of IOP memory"), c.cut);
	}
}

namespace
{
	// The SIO2 channels against a device that records the bytes it is given and hands out a count.
	class IopSio2DmaTest : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopFixture::SetUp();
			s_written.clear();
			s_read_count = 0;
			iopDevices.sio2_write = [](uint8_t value) { s_written.push_back(value); };
			iopDevices.sio2_read = []() -> uint8_t { return static_cast<uint8_t>(s_read_count++ * 7); };
			iopHwWord(IopHwReg::DICR2) = 0x00300000 | 0x800000; // channels 11 and 12 flag their end
			for (uint32_t i = 0; i < 0x100000; i++)
				iopMem[i] = static_cast<uint8_t>(i * 13 + i / 251);
		}

		static void Start(uint32_t channel, uint32_t madr, uint32_t bcr, uint32_t chcr)
		{
			IopDmaChannel& ch = iopDmaChannel(channel);
			ch.madr = madr;
			ch.bcr = bcr;
			ch.chcr = chcr;
			(channel == 11 ? psxDma11 : psxDma12)(madr, bcr, chcr);
		}

		// Runs IOP event tests, a cycle apart at the least, until the channel's end is flagged;
		// returns the cycles that took, or -1 past `limit` event tests.
		static int64_t RunUntilEnd(uint32_t channel, int limit)
		{
			const uint64_t start = iopRegs.cycle;
			for (int i = 0; i < limit; i++)
			{
				if (!(iopDmaChannel(channel).chcr & IopDmaBits::CHCR_BUSY))
					return static_cast<int64_t>(iopRegs.cycle - start);
				iopRegs.cycle = std::max(iopRegs.nextEventCycle, iopRegs.cycle + 1);
				psxEventTest();
			}
			return -1;
		}

		static inline std::vector<uint8_t> s_written;
		static inline uint32_t s_read_count = 0;
	};
} // namespace

// A transfer of a few blocks (a pad and a card exchange) moves every byte in the CHCR write, as
// before, and ends after a cycle per four words (channel 11) or per word (channel 12), BCR as the
// guest wrote it.
TEST_F(IopSio2DmaTest, ShortTransfersMoveAtOnceAndEndOnTime)
{
	Start(11, 0x2000, (2u << 16) | 9, 0x01000201);
	ASSERT_EQ(s_written.size(), 72u);
	EXPECT_TRUE(std::equal(s_written.begin(), s_written.end(), iopMem + 0x2000));
	EXPECT_EQ(iopDmaChannel(11).madr, 0x2000u + 72);
	EXPECT_EQ(iopDmaChannel(11).bcr, (2u << 16) | 9);
	EXPECT_EQ(RunUntilEnd(11, 100), 4); // 18 words: 4 cycles
	EXPECT_TRUE(iopHwWord(IopHwReg::DICR2) & (1u << 28));

	Start(12, 0x3000, (2u << 16) | 9, 0x41000200);
	EXPECT_EQ(s_read_count, 72u);
	EXPECT_EQ(iopMem[0x3000 + 71], static_cast<uint8_t>(71 * 7));
	EXPECT_EQ(iopDmaChannel(12).madr, 0x3000u + 72);
	EXPECT_EQ(RunUntilEnd(12, 100), 18);
	EXPECT_TRUE(iopHwWord(IopHwReg::DICR2) & (1u << 29));
}

// A long transfer moves a bounded share of its bytes in each step, emulated time passing between
// the steps, and all of them in order by its end, which comes after as many cycles as one step
// would have taken. The longest BCR returns from the CHCR write after one step.
TEST_F(IopSio2DmaTest, LongTransfersMoveStepByStepWithTimeGoingOn)
{
	struct Case
	{
		uint32_t bcr;
		int64_t cycles; // from the CHCR write to the end, channel 11
	};
	const Case cases[] = {
		{(64u << 16) | 0x400, 64 * 0x400 / 4}, // 256 KiB in blocks of 4 KiB
		{(3u << 16) | 0xFFFF, 3 * (0xFFFF / 4)}, // blocks longer than a step: one a step
		{(0x5000u << 16) | 1, 0x5000 / 4}, // many blocks of one word
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.bcr);
		s_written.clear();
		psxCpuReset();
		iopHwWord(IopHwReg::DICR2) = 0x00300000 | 0x800000;
		const uint64_t bytes = static_cast<uint64_t>(c.bcr & 0xFFFF) * 4 * (c.bcr >> 16);
		Start(11, 0x1000, c.bcr, 0x01000201);
		EXPECT_LT(s_written.size(), bytes);
		EXPECT_LE(s_written.size(), std::max<uint64_t>(IopSio2Dma::STEP_BYTES, (c.bcr & 0xFFFF) * 4));
		EXPECT_GT(s_written.size(), 0u);
		const int64_t cycles = RunUntilEnd(11, 100000);
		ASSERT_EQ(s_written.size(), bytes);
		EXPECT_TRUE(std::equal(s_written.begin(), s_written.end(), iopMem + 0x1000));
		EXPECT_EQ(iopDmaChannel(11).madr, 0x1000u + bytes);
		EXPECT_EQ(iopDmaChannel(11).bcr, c.bcr & 0xFFFF);
		EXPECT_NEAR(static_cast<double>(cycles), static_cast<double>(c.cycles), 3.0 * (bytes / IopSio2Dma::STEP_BYTES + 1));
		EXPECT_TRUE(iopHwWord(IopHwReg::DICR2) & (1u << 28));
	}

	// The out channel likewise: the bytes land in RAM in the order the device gives them.
	s_read_count = 0;
	Start(12, 0x40000, (32u << 16) | 0x400, 0x41000200);
	EXPECT_LE(s_read_count, IopSio2Dma::STEP_BYTES);
	EXPECT_GE(RunUntilEnd(12, 100000), 32 * 0x400);
	EXPECT_EQ(s_read_count, 32u * 0x1000);
	for (uint32_t i = 0; i < 32u * 0x1000; i += 0x777)
		ASSERT_EQ(iopMem[0x40000 + i], static_cast<uint8_t>(i * 7)) << i;

	// The largest transfer a guest can ask for: the write returns after one step.
	s_written.clear();
	Start(11, 0, 0x7FFFFFFF, 0x01000201);
	EXPECT_EQ(s_written.size(), 0xFFFFu * 4);
	EXPECT_EQ(iopDmaChannel(11).bcr >> 16, 0x7FFEu);
	EXPECT_TRUE(iopRegs.pendingEvents & (1u << IopEvt_Sio2InStep));
}
