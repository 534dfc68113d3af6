// Scheduler accounting of the software rasterizer's drawing threads, for the benchmarks that time
// them on a machine other programs may load: per-thread processor time from the thread's CPU-time
// clock and run-queue wait from /proc/self/task/<tid>/schedstat.
#pragma once

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <time.h>
#include <vector>

namespace BenchSupport
{
	// Processor time of the calling thread. Batches are sized on it rather than on the wall clock:
	// on a loaded machine a batch that waited for a processor would otherwise count as long enough.
	inline double ThreadCpuSeconds()
	{
		timespec ts = {};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
		return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
	}

	// Scheduler accounting of the drawing threads: the workers ("GS-SW-*"), or the calling thread for
	// the single-thread row. Empty where the kernel does not keep it.
	struct ThreadTimes
	{
		long tid;
		uint64_t run_ns;
		uint64_t wait_ns;
	};

	// Processor time of thread `tid` of this process (0: the calling thread) from its CPU-time clock.
	// The run time in schedstat is brought up to date only at the scheduler's tick and at switches,
	// so that a reading of a running thread (the calling thread, or a worker still spinning after
	// its last draw) lags by up to a tick (4 ms at 250 Hz); the clock does not lag.
	inline bool ReadThreadCpuNs(long tid, uint64_t* ns)
	{
		// The kernel's clock id of one thread: the bitwise complement of its id shifted left by 3,
		// with the per-thread (4) and scheduler-time (2) bits.
		const clockid_t clock = tid == 0 ? CLOCK_THREAD_CPUTIME_ID : static_cast<clockid_t>((~tid) * 8 + 6);
		timespec ts = {};
		if (clock_gettime(clock, &ts) != 0)
			return false;
		*ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
		return true;
	}

	inline bool ReadSchedStat(const std::string& dir, ThreadTimes* t)
	{
		FILE* f = std::fopen((dir + "/schedstat").c_str(), "r");
		if (!f)
			return false;
		unsigned long long run = 0, wait = 0;
		const bool ok = std::fscanf(f, "%llu %llu", &run, &wait) == 2;
		std::fclose(f);
		t->run_ns = run;
		t->wait_ns = wait;
		uint64_t cpu = 0;
		if (ok && ReadThreadCpuNs(t->tid, &cpu))
			t->run_ns = cpu;
		return ok;
	}

	inline std::vector<ThreadTimes> ReadDrawingThreads(bool workers)
	{
		std::vector<ThreadTimes> out;
		if (!workers)
		{
			ThreadTimes t = {0, 0, 0};
			if (ReadSchedStat("/proc/thread-self", &t))
				out.push_back(t);
			return out;
		}
		DIR* d = opendir("/proc/self/task");
		if (!d)
			return out;
		while (const dirent* e = readdir(d))
		{
			if (e->d_name[0] == '.')
				continue;
			const std::string dir = std::string("/proc/self/task/") + e->d_name;
			char name[32] = {};
			if (FILE* f = std::fopen((dir + "/comm").c_str(), "r"))
			{
				if (!std::fgets(name, sizeof(name), f))
					name[0] = 0;
				std::fclose(f);
			}
			if (std::strncmp(name, "GS-SW-", 6) != 0)
				continue;
			ThreadTimes t = {std::strtol(e->d_name, nullptr, 10), 0, 0};
			if (ReadSchedStat(dir, &t))
				out.push_back(t);
		}
		closedir(d);
		return out;
	}

	// Busiest thread's processor time and the summed run-queue wait between two readings.
	inline void Difference(const std::vector<ThreadTimes>& before, const std::vector<ThreadTimes>& after, double* busy,
		double* wait)
	{
		uint64_t max_run = 0, sum_wait = 0;
		for (const ThreadTimes& a : after)
		{
			const auto b = std::find_if(before.begin(), before.end(), [&a](const ThreadTimes& t) { return t.tid == a.tid; });
			const uint64_t run0 = b != before.end() ? b->run_ns : 0;
			const uint64_t wait0 = b != before.end() ? b->wait_ns : 0;
			max_run = std::max(max_run, a.run_ns - run0);
			sum_wait += a.wait_ns - wait0;
		}
		*busy = static_cast<double>(max_run) * 1e-9;
		*wait = static_cast<double>(sum_wait) * 1e-9;
	}

	inline double Median(std::vector<double> v)
	{
		if (v.empty())
			return 0.0;
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
	}

	// Draws per batch for a workload's single-thread row: doubled from 8 until a batch (`draw(n)`
	// draws n) takes `min_seconds` of the calling thread's processor time, or `max_draws` is reached.
	template <typename Draw>
	int SizeBatch(double min_seconds, int max_draws, Draw&& draw)
	{
		int draws = 8;
		for (;;)
		{
			const double t0 = ThreadCpuSeconds();
			draw(draws);
			if (ThreadCpuSeconds() - t0 >= min_seconds || draws >= max_draws)
				return draws;
			draws *= 2;
		}
	}

	// The single-thread row of a workload: its median batch time and busy time, against which the
	// worker rows' scalings are measured.
	struct SingleThreadFigures
	{
		double seconds = 0;
		double busy = 0;
	};

	// Times `reps` batches of `draws` draws (`draw` draws one and returns the pixels drawn), reading
	// the drawing threads' scheduler accounting around each, and sets the row's counters. The
	// single-thread row (threads 0) records its figures in `single`; a worker row reports its
	// scalings against them. Returns the pixels of one batch.
	template <typename Draw>
	int64_t MeasureDrawingRow(benchmark::State& state, int reps, int threads, int draws, SingleThreadFigures* single, Draw&& draw)
	{
		int64_t pixels = 0;
		for (auto _ : state)
		{
			std::vector<double> busy, wait;
			const Timing t = Measure(reps, [&]() {
				const std::vector<ThreadTimes> before = ReadDrawingThreads(threads != 0);
				pixels = draw();
				double b = 0, w = 0;
				Difference(before, ReadDrawingThreads(threads != 0), &b, &w);
				busy.push_back(b);
				wait.push_back(w);
			});
			const double busy_median = Median(busy);
			state.counters["busy_ms"] = busy_median * 1000.0;
			state.counters["runq_wait_ms"] = Median(wait) * 1000.0;
			state.SetIterationTime(t.median);
			state.counters["Mpixels_per_s"] = static_cast<double>(pixels) / t.median / 1e6;
			state.counters["batch_ms"] = t.median * 1000.0;
			state.counters["batch_ms_min"] = t.min * 1000.0;
			state.counters["batch_ms_max"] = t.max * 1000.0;
			state.counters["draws"] = draws;
			if (threads == 0)
			{
				single->seconds = t.median;
				single->busy = busy_median;
			}
			else
			{
				state.counters["scaling"] = single->seconds / t.median;
				if (busy_median > 0 && single->busy > 0)
					state.counters["scaling_cpu"] = single->busy / busy_median;
			}
		}
		return pixels;
	}
} // namespace BenchSupport
