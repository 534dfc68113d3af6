// The IOP root counters: rates and prescalers, overflow and target, mode reads, gates and the
// save-state section.

#include "tests/core/IOP/IopTestSupport.h"

#include "core/IOP/IopCounters.h"
#include "core/SaveStateBase.h"
#include "tests/TestLogCapture.h"

namespace
{
	using IopCountersTest = IopTest::IopFixture;

	uint32_t CounterBase(uint32_t n)
	{
		return n < 3 ? 0x1F801100 + 0x10 * n : 0x1F801480 + 0x10 * (n - 3);
	}

	// Counters count IOP cycles by their rate: 1, the pixel clock (3), prescale 8 and the 32-bit
	// counters' 8, 16 and 256.
	TEST_F(IopCountersTest, RatesAndPrescalers)
	{
		struct Case
		{
			uint32_t counter;
			uint32_t mode;
			uint32_t cycles;
			uint32_t count;
		};
		const Case cases[] = {
			{0, 0x000, 30, 30},
			{0, 0x100, 30, 10}, // pixel clock: one count every 3 cycles
			{2, 0x200, 64, 8},
			{4, 0x2000, 64, 8},
			{5, 0x4000, 64, 4},
			{4, 0x6000, 1024, 4},
			{4, 0x6000, 255, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.counter << " mode " << std::hex << c.mode);
			psxCpuReset();
			iopRegs.cycle = 4096;
			iopMemWrite32(CounterBase(c.counter) + 4, c.mode);
			iopRegs.cycle += c.cycles;
			EXPECT_EQ(iopMemRead32(CounterBase(c.counter)), c.count);
		}
	}

	TEST_F(IopCountersTest, PixelClockLogsItsWarning)
	{
		TestLogCapture log;
		iopMemWrite16(0x1F801104, 0x100);
		EXPECT_TRUE(log.Contains("PSX Pixel clock set to time 0, sync may be incorrect"));
		EXPECT_EQ(iopCounters[0].rate, 3u);
	}

	TEST_F(IopCountersTest, OverflowAndTargetRaiseTheirInterrupts)
	{
		// Counter 0 at 0xFFFF with overflow interrupts raises on its next count.
		iopMemWrite16(0x1F801104, 0x20);
		iopMemWrite16(0x1F801100, 0xFFFF);
		iopRegs.cycle += 1;
		iopCounterUpdate();
		EXPECT_NE(iopHwWord(IopHwReg::ISTAT) & 0x10, 0u);
		EXPECT_NE(iopCounters[0].mode & 0x1000, 0u);
		EXPECT_EQ(iopCounters[0].count, 0u);

		// Counter 1 with target 100, interrupt on target and reset on target.
		iopMemWrite16(0x1F801114, 0x18);
		iopMemWrite16(0x1F801118, 100);
		iopRegs.cycle += 130;
		iopCounterUpdate();
		EXPECT_NE(iopHwWord(IopHwReg::ISTAT) & 0x20, 0u);
		EXPECT_EQ(iopCounters[1].count, 30u);

		// Counter 3 overflows its 32 bits only.
		iopMemWrite32(0x1F801484, 0x20);
		iopMemWrite32(0x1F801480, 0xFFFFFFF0);
		iopRegs.cycle += 0x10;
		iopCounterUpdate();
		EXPECT_NE(iopHwWord(IopHwReg::ISTAT) & 0x4000, 0u);
	}

	TEST_F(IopCountersTest, ReadingTheModeClearsTheReachedBits)
	{
		iopMemWrite16(0x1F801124, 0x10);
		iopMemWrite16(0x1F801128, 5);
		iopRegs.cycle += 10;
		iopCounterUpdate();
		EXPECT_NE(iopMemRead16(0x1F801124) & 0x800, 0) << "target reached";
		EXPECT_EQ(iopMemRead16(0x1F801124) & 0x800, 0) << "cleared by the first read";
		EXPECT_NE(iopCounters[2].mode & 0x400, 0u);
	}

	// The event test runs the counter step when it falls due and finds a counter's next event.
	TEST_F(IopCountersTest, EventTestRunsTheCounterStep)
	{
		iopMemWrite16(0x1F801104, 0x30);
		iopMemWrite16(0x1F801108, 50);
		iopRegs.cycle += 1;
		psxEventTest();
		EXPECT_LE(iopRegs.nextEventCycle, iopRegs.cycle + 49);
		iopRegs.cycle = iopRegs.nextEventCycle;
		for (int i = 0; i < 4 && !(iopHwWord(IopHwReg::ISTAT) & 0x10); i++)
		{
			psxEventTest();
			iopRegs.cycle = iopRegs.nextEventCycle;
		}
		EXPECT_NE(iopHwWord(IopHwReg::ISTAT) & 0x10, 0u);
	}

	// Gate mode 2 of counter 1 counts only while the vertical blank lasts and restarts at its start.
	TEST_F(IopCountersTest, VerticalBlankGate)
	{
		iopMemWrite16(0x1F801114, 0x5); // gate on, mode 2: stopped until the blank starts
		iopRegs.cycle += 100;
		EXPECT_EQ(iopMemRead16(0x1F801110), 0);
		iopCounterVBlankStart();
		EXPECT_NE(iopHwWord(IopHwReg::ISTAT) & 1, 0u) << "interrupt 0 at the blank's start";
		iopRegs.cycle += 40;
		EXPECT_EQ(iopMemRead16(0x1F801110), 40);
		iopCounterVBlankEnd();
		EXPECT_NE(iopHwWord(IopHwReg::ISTAT) & (1u << 11), 0u);
		iopRegs.cycle += 40;
		EXPECT_EQ(iopMemRead16(0x1F801110), 0);
	}

	TEST_F(IopCountersTest, HorizontalBlanksCountCounterOneAtRate8193)
	{
		iopMemWrite16(0x1F801114, 0x100);
		for (int i = 0; i < 3; i++)
		{
			iopCounterHBlankStart();
			iopCounterHBlankEnd();
		}
		EXPECT_EQ(iopMemRead16(0x1F801110), 3);
	}

	TEST_F(IopCountersTest, SaveStateRoundTripAndDamagedRatesRefused)
	{
		iopMemWrite32(0x1F801494, 0x4000);
		iopRegs.cycle += 1000;
		std::vector<uint8_t> buffer;
		SaveStateBase save = SaveStateBase::ForSaving(buffer);
		ASSERT_TRUE(IopCounters::FreezeState(save));
		ASSERT_EQ(buffer.size(), 32u + 384 + 4 + 8 + 2);

		const IopCounter saved = iopCounters[4];
		const uint32_t rate_offset = 32 + 48 * 4 + 16;
		for (const uint32_t bad : {0u, 2u, 7u, 0xFFFFFFFFu})
		{
			SCOPED_TRACE(bad);
			std::vector<uint8_t> damaged = buffer;
			std::memcpy(damaged.data() + rate_offset, &bad, 4);
			iopMemWrite32(0x1F801490, 77);
			const IopCounter before = iopCounters[4];
			SaveStateBase load = SaveStateBase::ForLoading(damaged);
			EXPECT_FALSE(IopCounters::FreezeState(load));
			EXPECT_EQ(std::memcmp(&iopCounters[4], &before, sizeof(before)), 0) << "nothing changed";
		}

		SaveStateBase load = SaveStateBase::ForLoading(buffer);
		EXPECT_TRUE(IopCounters::FreezeState(load));
		EXPECT_EQ(iopCounters[4].rate, saved.rate);
		EXPECT_EQ(iopCounters[4].mode & 0x6000, saved.mode & 0x6000);
	}
} // namespace
