#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include <gtest/gtest.h>

TEST(GSShaderCompileStats, CountsDescribeOneBurstOfCompiles)
{
	// A compile ending now: the ones right after it continue its burst, whatever came before.
	GSShaderCompileStats::RecordShaderCompileTime(Timer());
	const uint32_t count = GSShaderCompileStats::GetShaderCompileCount();
	const uint64_t time_ns = GSShaderCompileStats::GetShaderCompileTimeNs();
	EXPECT_GE(count, 1u);
	EXPECT_NE(GSShaderCompileStats::GetLastShaderCompileEnd(), 0u);

	// Compiles in quick succession add up, with the time their stopwatches ran.
	const Timer started_earlier = Timer::FromValue(Timer::GetCurrentValue() - Timer::ConvertSecondsToValue(0.5));
	GSShaderCompileStats::RecordShaderCompileTime(started_earlier);
	GSShaderCompileStats::RecordShaderCompileTime(Timer());
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), count + 2);
	EXPECT_GE(GSShaderCompileStats::GetShaderCompileTimeNs() - time_ns, 500'000'000u);
	// The end of the last compile: the clock reading when it was recorded.
	const Timer::Value before = Timer::GetCurrentValue();
	GSShaderCompileStats::RecordShaderCompileTime(Timer());
	EXPECT_GE(GSShaderCompileStats::GetLastShaderCompileEnd(), before);
	EXPECT_LE(GSShaderCompileStats::GetLastShaderCompileEnd(), Timer::GetCurrentValue());
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), count + 3);

	// A stopwatch started before the last compile ended (overlapping work) continues the burst.
	const Timer early = Timer::FromValue(Timer::GetCurrentValue() - Timer::ConvertSecondsToValue(10.0));
	GSShaderCompileStats::RecordShaderCompileTime(early);
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), count + 4);

	// One that started 1.5 seconds or more after the last end starts a new burst.
	const Timer late = Timer::FromValue(Timer::GetCurrentValue() + Timer::ConvertSecondsToValue(2.0));
	GSShaderCompileStats::RecordShaderCompileTime(late);
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), 1u);
}
