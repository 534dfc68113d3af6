#include "core/DebugTools/Breakpoints.h"

#include <gtest/gtest.h>

namespace BreakpointsTest
{
	class BreakpointsFixture : public ::testing::Test
	{
	protected:
		void SetUp() override { Breakpoints::ClearAll(); }
		void TearDown() override { Breakpoints::ClearAll(); }
	};

	// A breakpoint equal in processor, address and temporary flag is enabled again instead of added
	// twice; any difference in those three appends.
	TEST_F(BreakpointsFixture, AddReenablesAnEqualBreakpointAndAppendsOthers)
	{
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000, true, false);
		ASSERT_EQ(Breakpoints::GetBreakpoints().size(), 1u);
		EXPECT_FALSE(Breakpoints::GetBreakpoints()[0].enabled);

		struct Case
		{
			BreakPointCpu cpu;
			uint32_t addr;
			bool temporary;
			size_t count_after;
		};
		const Case cases[] = {
			{BREAKPOINT_EE, 0x00100000, true, 1}, // equal: re-enabled
			{BREAKPOINT_EE, 0x00100000, false, 2}, // not temporary
			{BREAKPOINT_IOP, 0x00100000, true, 3}, // other processor
			{BREAKPOINT_EE, 0x00100004, true, 4}, // other address
			{BREAKPOINT_IOP, 0x00100000, true, 4}, // equal to the third
		};
		for (const Case& c : cases)
		{
			Breakpoints::AddBreakPoint(c.cpu, c.addr, c.temporary, false);
			EXPECT_EQ(Breakpoints::GetBreakpoints().size(), c.count_after) << std::hex << c.addr << " cpu " << c.cpu;
		}

		const std::vector<BreakPoint> list = Breakpoints::GetBreakpoints();
		// Re-enabling ignores the requested state; new ones take it.
		EXPECT_TRUE(list[0].enabled);
		EXPECT_TRUE(list[0].temporary);
		EXPECT_FALSE(list[1].enabled);
		EXPECT_FALSE(list[1].temporary);
		EXPECT_EQ(list[2].cpu, BREAKPOINT_IOP);
		EXPECT_TRUE(list[2].enabled);
		EXPECT_EQ(list[3].addr, 0x00100004u);
	}

	TEST_F(BreakpointsFixture, TriggeredResetClearsOnlyTheProcessorsInTheMask)
	{
		struct Case
		{
			uint32_t mask;
			bool ee_cleared;
			bool iop_cleared;
		};
		const Case cases[] = {
			{BREAKPOINT_EE, true, false},
			{BREAKPOINT_IOP, false, true},
			{BREAKPOINT_IOP_AND_EE, true, true},
			{0, false, false},
		};
		for (const Case& c : cases)
		{
			Breakpoints::SetTriggered(BREAKPOINT_EE);
			Breakpoints::SetTriggered(BREAKPOINT_IOP);
			Breakpoints::SetSkipFirst(BREAKPOINT_EE, 0x00200000);
			Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0xBFC00100);
			Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00200000);

			Breakpoints::SetBreakpointTriggered(c.mask);

			SCOPED_TRACE(c.mask);
			EXPECT_EQ(Breakpoints::IsTriggered(BREAKPOINT_EE), !c.ee_cleared);
			EXPECT_EQ(Breakpoints::GetSkipFirst(BREAKPOINT_EE), c.ee_cleared ? 0u : 0x00200000u);
			EXPECT_EQ(Breakpoints::IsTriggered(BREAKPOINT_IOP), !c.iop_cleared);
			EXPECT_EQ(Breakpoints::GetSkipFirst(BREAKPOINT_IOP), c.iop_cleared ? 0u : 0xBFC00100u);
			// The list itself stays.
			EXPECT_EQ(Breakpoints::GetBreakpoints().size(), 1u);
		}
	}
} // namespace BreakpointsTest
