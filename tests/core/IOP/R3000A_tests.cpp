#include "core/IOP/IopDma.h"
#include "core/IOP/R3000A.h"

#include <gtest/gtest.h>

namespace R3000AResetTest
{
	void MarkHandled()
	{
	}

	// The CPU reset takes the IOP's DMA channels, interrupt flags and pending events back to power-on
	// and keeps the handlers the units installed.
	TEST(R3000AReset, ClearsDmaAndEventsButKeepsHandlers)
	{
		iopDmaChannels[9] = {0x1000, 0x00010004, IopDmaBits::CHCR_BUSY, 0x2000};
		iopDmaIrqFlags = 0x600;
		iopEvents.handler[2] = MarkHandled;
		psxScheduleEvent(2, 100);
		ASSERT_NE(iopEvents.pending, 0u);

		psxCpuReset();

		for (const IopDmaChannel& channel : iopDmaChannels)
		{
			EXPECT_EQ(channel.madr, 0u);
			EXPECT_EQ(channel.bcr, 0u);
			EXPECT_EQ(channel.chcr, 0u);
			EXPECT_EQ(channel.tadr, 0u);
		}
		EXPECT_EQ(iopDmaIrqFlags, 0u);
		EXPECT_EQ(iopEvents.pending, 0u);
		EXPECT_EQ(iopEvents.delay[2], 0);
		EXPECT_EQ(iopEvents.handler[2], &MarkHandled);
		iopEvents.handler[2] = nullptr;
	}
} // namespace R3000AResetTest
