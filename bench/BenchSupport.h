// Timing helpers shared by the benchmark programs: every figure is the median of repeated runs of
// one piece of work, taken on its own (never interleaved with the work it is compared with), with
// the spread of the runs beside it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace BenchSupport
{
	struct Timing
	{
		double median = 0; // seconds
		double min = 0;
		double max = 0;
	};

	// Runs `work` `reps` times after one unmeasured warm-up run.
	template <class F>
	Timing Measure(int reps, F&& work)
	{
		using Clock = std::chrono::steady_clock;
		work();
		std::vector<double> times;
		times.reserve(static_cast<size_t>(reps));
		for (int i = 0; i < reps; i++)
		{
			const auto t0 = Clock::now();
			work();
			times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
		}
		std::sort(times.begin(), times.end());
		Timing t;
		t.median = times[times.size() / 2];
		t.min = times.front();
		t.max = times.back();
		return t;
	}

	inline double GBps(double bytes, double seconds)
	{
		return seconds > 0 ? bytes / seconds / 1e9 : 0.0;
	}

	// Peak resident memory in MiB from a child's resource usage (wait4).
	inline double PeakRssMiB(const struct rusage& usage)
	{
		return static_cast<double>(usage.ru_maxrss) / 1024.0;
	}
} // namespace BenchSupport
