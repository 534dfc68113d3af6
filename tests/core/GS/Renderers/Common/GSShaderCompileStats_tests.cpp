#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include <gtest/gtest.h>

TEST(GSShaderCompileStats, CountsDescribeOneBurstOfCompiles)
{
	GSShaderCompileStats::ResetShaderCompileStatistics();
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), 0u);
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileTimeNs(), 0u);
	EXPECT_EQ(GSShaderCompileStats::GetLastShaderCompileEnd(), 0u);

	// Compiles in quick succession add up, with the time their stopwatches ran.
	const Timer started_earlier = Timer::FromValue(Timer::GetCurrentValue() - Timer::ConvertSecondsToValue(0.5));
	GSShaderCompileStats::RecordShaderCompileTime(started_earlier);
	GSShaderCompileStats::RecordShaderCompileTime(Timer());
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), 2u);
	EXPECT_GE(GSShaderCompileStats::GetShaderCompileTimeNs(), 500'000'000u);
	// The end of the last compile: the clock reading when it was recorded.
	const Timer::Value before = Timer::GetCurrentValue();
	GSShaderCompileStats::RecordShaderCompileTime(Timer());
	EXPECT_GE(GSShaderCompileStats::GetLastShaderCompileEnd(), before);
	EXPECT_LE(GSShaderCompileStats::GetLastShaderCompileEnd(), Timer::GetCurrentValue());
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), 3u);

	// A stopwatch started before the last compile ended (overlapping work) continues the burst.
	const Timer early = Timer::FromValue(Timer::GetCurrentValue() - Timer::ConvertSecondsToValue(10.0));
	GSShaderCompileStats::RecordShaderCompileTime(early);
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), 4u);

	// One that started 1.5 seconds or more after the last end starts a new burst.
	const Timer late = Timer::FromValue(Timer::GetCurrentValue() + Timer::ConvertSecondsToValue(2.0));
	GSShaderCompileStats::RecordShaderCompileTime(late);
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), 1u);

	GSShaderCompileStats::ResetShaderCompileStatistics();
}
