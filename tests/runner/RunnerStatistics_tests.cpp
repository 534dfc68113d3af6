#include "runner/RunnerStatistics.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
	// Counters in GS-performance-counter order: draws, draw calls, render passes, barriers, copies,
	// uploads, readbacks, ROV copies, ROV draw calls, ROV barriers.
	RunnerHWStatistics::Counters Frame(double draws, double draw_calls, double uploads)
	{
		RunnerHWStatistics::Counters c{};
		c[0] = draws;
		c[1] = draw_calls;
		c[5] = uploads;
		return c;
	}
} // namespace

TEST(RunnerHWStatistics, RestartedCounterCountsInFull)
{
	RunnerHWStatistics stats;
	stats.AddFrame(Frame(10, 120, 0));
	stats.AddFrame(Frame(20, 15, 0)); // draw calls restarted: +15
	stats.AddFrame(Frame(30, 40, 0)); // +25
	EXPECT_EQ(stats.GetTotal(1), 120u + 15u + 25u);
	EXPECT_EQ(stats.GetTotal(0), 30u);
}

TEST(RunnerHWStatistics, FramesThatDrew)
{
	RunnerHWStatistics stats;
	stats.AddFrame(Frame(0, 0, 0)); // the first frame always counts
	stats.AddFrame(Frame(0, 5, 0)); // device work without GS draws or uploads: no
	stats.AddFrame(Frame(3, 5, 0)); // draws
	stats.AddFrame(Frame(3, 5, 2)); // uploads only
	stats.AddFrame(Frame(3, 9, 2)); // no
	// The report's header counts every frame, and in brackets those that drew.
	EXPECT_EQ(stats.FormatLines().at(0), "======= HW STATISTICS FOR 5 (3) FRAMES ========");

	// Average = ceil(total / frames that drew): 9 / 3 = 3, 2 / 3 -> 1.
	EXPECT_EQ(stats.GetAverage(1), 3u);
	EXPECT_EQ(stats.GetAverage(5), 1u);
}

TEST(RunnerHWStatistics, LinesWithoutFrames)
{
	const RunnerHWStatistics stats;
	const std::vector<std::string> expected = {
		"======= HW STATISTICS FOR 0 (0) FRAMES ========",
		"@HWSTAT@ Draw Calls: 0 (avg 0)",
		"@HWSTAT@ Render Passes: 0 (avg 0)",
		"@HWSTAT@ Barriers: 0 (avg 0)",
		"@HWSTAT@ Copies: 0 (avg 0)",
		"@HWSTAT@ Uploads: 0 (avg 0)",
		"@HWSTAT@ Readbacks: 0 (avg 0)",
		"@HWSTAT@ Copies (ROV): 0 (avg 0)",
		"@HWSTAT@ Draws Calls (ROV): 0 (avg 0)",
		"@HWSTAT@ Barriers (ROV): 0 (avg 0)",
	};
	EXPECT_EQ(stats.FormatLines(), expected);
}

TEST(RunnerHWStatistics, LinesCarryTotalsAndAverages)
{
	RunnerHWStatistics stats;
	RunnerHWStatistics::Counters c{};
	for (size_t i = 0; i < c.size(); i++)
		c[i] = static_cast<double>(i * 10 + 1);
	stats.AddFrame(c);
	for (size_t i = 0; i < c.size(); i++)
		c[i] += static_cast<double>(i);
	stats.AddFrame(c);

	const std::vector<std::string> lines = stats.FormatLines();
	ASSERT_EQ(lines.size(), 10u);
	EXPECT_EQ(lines[0], "======= HW STATISTICS FOR 2 (2) FRAMES ========");
	EXPECT_EQ(lines[1], "@HWSTAT@ Draw Calls: 12 (avg 6)");
	EXPECT_EQ(lines[2], "@HWSTAT@ Render Passes: 23 (avg 12)");
	EXPECT_EQ(lines[9], "@HWSTAT@ Barriers (ROV): 100 (avg 50)");
}

TEST(RunnerPerformanceSums, AveragesOverUpdates)
{
	RunnerPerformanceSums sums;
	sums.Add({10.0f, 2.0f, 20.0f, 4.0f, 1.0f, 30.0f});
	sums.Add({30.0f, 4.0f, 40.0f, 6.0f, 3.0f, 50.0f});
	const std::vector<std::string> lines = sums.FormatLines(10.0f, 16.0f, 20.0f);
	const std::vector<std::string> expected = {
		"@HWSTAT@ Minimum Frame Time: 10.000 ms (100.000 FPS)",
		"@HWSTAT@ Average Frame Time: 16.000 ms (62.500 FPS)",
		"@HWSTAT@ Maximum Frame Time: 20.000 ms (50.000 FPS)",
		"@HWSTAT@ CPU Thread Usage: 20.000 %",
		"@HWSTAT@ GS Thread Usage: 30.000 %",
		"@HWSTAT@ GPU Usage: 40.000 %",
		"@HWSTAT@ Average CPU Thread Time: 3.000 ms",
		"@HWSTAT@ Average GS Thread Time: 5.000 ms",
		"@HWSTAT@ Average GPU Time: 2.000 ms",
	};
	EXPECT_EQ(lines, expected);

}

TEST(RunnerPerformanceSums, WhatWasNotMeasuredIsNotAvailable)
{
	// Without updates there are no averages; a frame time that is not above 0 was not measured
	// (it would give an infinite rate).
	const RunnerPerformanceSums none;
	const std::vector<std::string> nothing = {
		"@HWSTAT@ Minimum Frame Time: n/a",
		"@HWSTAT@ Average Frame Time: n/a",
		"@HWSTAT@ Maximum Frame Time: n/a",
		"@HWSTAT@ CPU Thread Usage: n/a",
		"@HWSTAT@ GS Thread Usage: n/a",
		"@HWSTAT@ GPU Usage: n/a",
		"@HWSTAT@ Average CPU Thread Time: n/a",
		"@HWSTAT@ Average GS Thread Time: n/a",
		"@HWSTAT@ Average GPU Time: n/a",
	};
	EXPECT_EQ(none.FormatLines(0.0f, 0.0f, 0.0f), nothing);

	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const std::vector<std::string> lines = none.FormatLines(-1.0f, inf, nan);
	EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
		std::vector<std::string>(nothing.begin(), nothing.begin() + 3));

	// Frame times measured without metric updates, and the other way round.
	EXPECT_EQ(none.FormatLines(4.0f, 0.0f, 0.0f)[0], "@HWSTAT@ Minimum Frame Time: 4.000 ms (250.000 FPS)");
	RunnerPerformanceSums one;
	one.Add({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
	const std::vector<std::string> zeros = one.FormatLines(0.0f, 0.0f, 0.0f);
	EXPECT_EQ(zeros[0], "@HWSTAT@ Minimum Frame Time: n/a");
	EXPECT_EQ(zeros[3], "@HWSTAT@ CPU Thread Usage: 0.000 %");
	EXPECT_EQ(zeros[8], "@HWSTAT@ Average GPU Time: 0.000 ms");
}

TEST(RunnerScreenshotSchedule, TakesOneDueShotPerPoll)
{
	RunnerScreenshotSchedule schedule;
	EXPECT_FALSE(schedule.IsStarted());
	schedule.Start(100.0, "5,1");
	EXPECT_TRUE(schedule.IsStarted());

	EXPECT_EQ(schedule.Poll(100.5), std::nullopt);
	EXPECT_EQ(schedule.Poll(104.9), std::nullopt);
	EXPECT_EQ(schedule.Poll(105.0), 1u);
	// The second entry (1 s) is long due, but only one shot is taken per poll.
	EXPECT_EQ(schedule.Poll(105.1), 2u);
	EXPECT_EQ(schedule.Poll(200.0), std::nullopt);
}

TEST(RunnerScreenshotSchedule, FieldsAndEmptySchedule)
{
	RunnerScreenshotSchedule schedule;
	schedule.Start(0.0, ",x,, 2.5 ,");
	EXPECT_EQ(schedule.Poll(0.0), 1u); // "x" counts as -1: due at once
	EXPECT_EQ(schedule.Poll(2.0), std::nullopt);
	EXPECT_EQ(schedule.Poll(2.5), 2u);
	EXPECT_EQ(schedule.Poll(10.0), std::nullopt);

	RunnerScreenshotSchedule empty;
	empty.Start(0.0, "");
	EXPECT_TRUE(empty.IsStarted());
	EXPECT_EQ(empty.Poll(1e9), std::nullopt);
}
