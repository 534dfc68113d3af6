/*
 * Checks the scheduling arithmetic by moving the cycle counter by hand; no event test runs, so a
 * slot stays pending until it is cancelled.
 */
#include "core/Config.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"

#include <gtest/gtest.h>

namespace
{
	class R5900EventsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_config = EmuConfig;
			cpuReset();
		}
		void TearDown() override { EmuConfig = m_saved_config; }

		KorvuConfig m_saved_config;
	};
} // namespace

TEST_F(R5900EventsTest, CyclesLeftAndHelpers)
{
	cpuRegs.cycle = 100;
	cpuScheduleInterrupt(DMAC_GIF, 50);
	cpuRegs.cycle = 120;
	// The slot is due at 100 + 50 = 150, so 30 cycles are left at 120; once overdue it reports 1,
	// not zero or a negative count.
	EXPECT_EQ(cpuGetEventCyclesLeft(DMAC_GIF), 30);
	cpuRegs.cycle = 149;
	EXPECT_EQ(cpuGetEventCyclesLeft(DMAC_GIF), 1);
	cpuRegs.cycle = 200;
	EXPECT_EQ(cpuGetEventCyclesLeft(DMAC_GIF), 1);
	EmuConfig.Speedhacks.vuThread = false;
	cpuScheduleInterrupt(VU_MTVU_BUSY, 500);
	EXPECT_EQ(cpuGetEventCyclesLeft(VU_MTVU_BUSY), 1);

	EXPECT_TRUE(cpuCycleElapsed(100, 100));
	EXPECT_FALSE(cpuCycleElapsed(150, 100));
	cpuCancelInterrupt(DMAC_GIF);
	EXPECT_FALSE(cpuRegs.pendingEvents & (1u << DMAC_GIF));
	cpuScheduleEventTestNow();
	EXPECT_EQ(cpuRegs.nextEventTest, cpuRegs.cycle);
}
