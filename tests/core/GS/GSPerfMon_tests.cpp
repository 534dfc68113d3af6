// The GS performance monitor, its dump and the statistics lines.

#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"

#include "../../TestTempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
	// The software renderer's dump line of `name` ("Draw: 2"): the counters the monitor holds now.
	std::string DumpedCounter(const GSPerfMon& pm, const TestTempDir& dir, const std::string& name)
	{
		const std::string path = dir.File("counters.txt");
		pm.Dump(path, false);
		std::ifstream f(path);
		for (std::string line; std::getline(f, line);)
		{
			if (line.starts_with(name + ": "))
				return line;
		}
		return "no line for " + name;
	}

	TEST(GSPerfMonTest, UpdateAveragesOverFramesThatWereNotIdle)
	{
		TestTempDir dir;
		GSPerfMon pm;
		pm.Put(GSPerfMon::Draw, 300);
		for (int i = 0; i < 32; i++)
			pm.EndFrame(i < 2);
		pm.Update();
		EXPECT_EQ(pm.GetStat(GSPerfMon::Draw), 10.0);
		EXPECT_EQ(DumpedCounter(pm, dir, "Draw"), "Draw: 0");
		EXPECT_EQ(pm.GetTotal(GSPerfMon::Draw), 300.0);

		// Idle frames only: the stats stay, the counters restart.
		pm.Put(GSPerfMon::Draw, 50);
		for (int i = 0; i < 32; i++)
			pm.EndFrame(true);
		pm.Update();
		EXPECT_EQ(pm.GetStat(GSPerfMon::Draw), 10.0);
		EXPECT_EQ(DumpedCounter(pm, dir, "Draw"), "Draw: 0");
		EXPECT_EQ(pm.GetFrame(), 64u);

		GSPerfMon a, b;
		a.Put(GSPerfMon::Prim, 7);
		b.Put(GSPerfMon::Prim, 2);
		EXPECT_EQ(DumpedCounter(a.Difference(b), dir, "Prim"), "Prim: 5");
	}

	// A copy taken at one frame and the monitor at a later one: what was counted in between, also
	// across the restart of the counts every 32 frames and across a reset of the monitor.
	TEST(GSPerfMonTest, DifferenceIsWhatWasCountedSinceTheCopy)
	{
		TestTempDir dir;
		GSPerfMon pm;
		GSPerfMon copy;
		for (uint32_t frame = 1; frame <= 70; frame++)
		{
			pm.Put(GSPerfMon::Prim, 51);
			pm.Put(GSPerfMon::Draw, 3);
			pm.EndFrame(false);
			if (pm.GetFrame() % GSPerfMon::UPDATE_FRAMES == 0)
				pm.Update();
			// One frame between the copies, then two.
			if (frame % 3 == 0)
				continue;
			const GSPerfMon since = pm.Difference(copy);
			const int frames = (frame % 3 == 1 && frame > 1) ? 2 : 1;
			ASSERT_EQ(DumpedCounter(since, dir, "Prim"), "Prim: " + std::to_string(51 * frames)) << "frame " << frame;
			ASSERT_EQ(DumpedCounter(since, dir, "Draw"), "Draw: " + std::to_string(3 * frames)) << "frame " << frame;
			copy = pm;
		}

		// Reset after the copy: what was counted since the reset.
		pm.Reset();
		pm.Put(GSPerfMon::Prim, 4);
		EXPECT_EQ(DumpedCounter(pm.Difference(copy), dir, "Prim"), "Prim: 4");
	}

	TEST(GSPerfMonTest, DumpHasOneLinePerCounterOfTheRenderer)
	{
		TestTempDir dir;
		GSPerfMon pm;
		pm.Put(GSPerfMon::Draw, 2.9);
		for (const bool hardware : {true, false})
		{
			const std::string path = dir.File(hardware ? "hw.txt" : "sw.txt");
			pm.Dump(path, hardware);
			std::ifstream f(path);
			std::vector<std::string> lines;
			for (std::string line; std::getline(f, line);)
				lines.push_back(line);
			ASSERT_EQ(lines.size(), hardware ? 13u : 8u);
			EXPECT_EQ(lines[1], "Draw: 2");
			EXPECT_EQ(lines.back(), hardware ? ": 0" : "SyncPoint: 0");
		}
	}

	TEST(GSPerfMonTest, RunnerTotalsSurviveTheAveraging)
	{
		g_perfmon.Reset();
		GSPerformanceCounters::Set(GSPerformanceCounters::Draw, 3);
		g_perfmon.Put(GSPerfMon::DrawCalls, 4);
		for (int i = 0; i < 32; i++)
			g_perfmon.EndFrame(false);
		g_perfmon.Update();
		EXPECT_EQ(GSPerformanceCounters::Get(GSPerformanceCounters::Draw), 3.0);
		EXPECT_EQ(GSPerformanceCounters::Get(GSPerformanceCounters::DrawCalls), 4.0);
		g_perfmon.Reset();
	}

	TEST(GSEntryPointsTest, MaxUpscaleMultiplier)
	{
		const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1279, 1}, {1280, 1}, {2560, 2}, {16384, 12}};
		for (const auto& [size, expected] : cases)
			EXPECT_EQ(GSGetMaxUpscaleMultiplier(size), expected) << size;
	}
} // namespace
