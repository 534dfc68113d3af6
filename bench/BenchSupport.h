// Timing helpers shared by the benchmark programs. `Measure` gives the median of repeated runs of
// one piece of work, with the spread of the runs beside it. A row that compares two pieces of work
// (a reference and the measured side) uses `MeasurePairs`: the two run in turn, one pair after the
// other (A B A B ...), and the ratio is the median of the pairs' ratios, so that a change in the
// machine's load while the row runs weighs on both sides of a pair alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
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

	struct PairTiming
	{
		Timing reference; // each side's own median, fastest and slowest run
		Timing measured;
		double ratio = 0; // median of the pairs' measured time over reference time
		double ratio_min = 0;
		double ratio_max = 0;
		double inverse_ratio = 0; // median of the pairs' reference time over measured time
	};

	// Runs `reference` and then `measured`, `pairs` times, after one unmeasured warm-up run of each;
	// `untimed` runs after each measured run, outside the timing (to release what it made). An odd
	// count of pairs makes the median one pair's ratio (and inverse_ratio its inverse).
	template <class R, class M, class U>
	PairTiming MeasurePairs(int pairs, R&& reference, M&& measured, U&& untimed)
	{
		using Clock = std::chrono::steady_clock;
		reference();
		measured();
		untimed();
		std::vector<double> ref_times, times, ratios, inverse;
		for (int i = 0; i < pairs; i++)
		{
			const auto t0 = Clock::now();
			reference();
			const auto t1 = Clock::now();
			measured();
			const auto t2 = Clock::now();
			untimed();
			const double r = std::chrono::duration<double>(t1 - t0).count();
			const double m = std::chrono::duration<double>(t2 - t1).count();
			ref_times.push_back(r);
			times.push_back(m);
			ratios.push_back(r > 0 ? m / r : 0.0);
			inverse.push_back(m > 0 ? r / m : 0.0);
		}
		auto summary = [](std::vector<double> v) {
			std::sort(v.begin(), v.end());
			Timing t;
			if (!v.empty())
			{
				t.median = v[v.size() / 2];
				t.min = v.front();
				t.max = v.back();
			}
			return t;
		};
		PairTiming p;
		p.reference = summary(ref_times);
		p.measured = summary(times);
		const Timing r = summary(ratios);
		p.ratio = r.median;
		p.ratio_min = r.min;
		p.ratio_max = r.max;
		p.inverse_ratio = summary(inverse).median;
		return p;
	}

	template <class R, class M>
	PairTiming MeasurePairs(int pairs, R&& reference, M&& measured)
	{
		return MeasurePairs(pairs, std::forward<R>(reference), std::forward<M>(measured), []() {});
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
