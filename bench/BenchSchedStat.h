// Scheduler accounting of the software rasterizer's drawing threads, for the benchmarks that time
// them on a machine other programs may load: per-thread processor time from the thread's CPU-time
// clock and run-queue wait from /proc/self/task/<tid>/schedstat.
#pragma once

#include "bench/BenchSupport.h"
#include "common/HostProcessors.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <initializer_list>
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

	// The single-thread row (no worker thread in the process): times `reps` batches of `draws`
	// draws (`draw` draws one batch and returns the pixels drawn), reading the drawing thread's
	// scheduler accounting around each, and sets the row's counters. Returns the pixels of one
	// batch.
	template <typename Draw>
	int64_t MeasureSingleThreadRow(benchmark::State& state, int reps, int draws, Draw&& draw)
	{
		int64_t pixels = 0;
		for (auto _ : state)
		{
			std::vector<double> busy, wait;
			const Timing t = Measure(reps, [&]() {
				const std::vector<ThreadTimes> before = ReadDrawingThreads(false);
				pixels = draw();
				double b = 0, w = 0;
				Difference(before, ReadDrawingThreads(false), &b, &w);
				busy.push_back(b);
				wait.push_back(w);
			});
			state.counters["busy_ms"] = Median(busy) * 1000.0;
			state.counters["runq_wait_ms"] = Median(wait) * 1000.0;
			state.SetIterationTime(t.median);
			state.counters["Mpixels_per_s"] = static_cast<double>(pixels) / t.median / 1e6;
			state.counters["batch_ms"] = t.median * 1000.0;
			state.counters["batch_ms_min"] = t.min * 1000.0;
			state.counters["batch_ms_max"] = t.max * 1000.0;
			state.counters["draws"] = draws;
		}
		return pixels;
	}

	// A worker row: `reps` pairs of one single-thread batch (`single`) and one worker batch
	// (`workers`), after one unmeasured pair; within a pair the two run back to back, the first of
	// them alternating, so that both sides of a ratio see the same load of the machine. Reports the
	// worker batches' median time, "scaling" (the median of the pairs' single-thread time over
	// worker time) and "scaling_cpu" (the same over the busiest drawing thread's processor time),
	// with the drawing threads' scheduler accounting of the worker batches. Returns the pixels of
	// one batch.
	template <typename Single, typename Workers>
	int64_t MeasurePairedWorkerRow(benchmark::State& state, int reps, int draws, Single&& single, Workers&& workers)
	{
		using Clock = std::chrono::steady_clock;
		const auto time = [](auto& draw, int64_t* pixels) {
			const auto t0 = Clock::now();
			*pixels = draw();
			return std::chrono::duration<double>(Clock::now() - t0).count();
		};

		int64_t pixels = 0;
		int64_t single_pixels = 0;
		for (auto _ : state)
		{
			time(single, &single_pixels);
			time(workers, &pixels);

			std::vector<double> worker_times, ratios, cpu_ratios, busy, wait;
			for (int i = 0; i < reps; i++)
			{
				double single_s = 0, worker_s = 0, single_busy = 0, worker_busy = 0, w = 0, unused = 0;
				const auto run_single = [&]() {
					const std::vector<ThreadTimes> before = ReadDrawingThreads(false);
					single_s = time(single, &single_pixels);
					Difference(before, ReadDrawingThreads(false), &single_busy, &unused);
				};
				const auto run_workers = [&]() {
					const std::vector<ThreadTimes> before = ReadDrawingThreads(true);
					worker_s = time(workers, &pixels);
					Difference(before, ReadDrawingThreads(true), &worker_busy, &w);
				};
				if (i % 2 == 0)
					run_single(), run_workers();
				else
					run_workers(), run_single();

				worker_times.push_back(worker_s);
				ratios.push_back(single_s / worker_s);
				if (worker_busy > 0)
					cpu_ratios.push_back(single_busy / worker_busy);
				busy.push_back(worker_busy);
				wait.push_back(w);
			}

			const double median = Median(worker_times);
			state.SetIterationTime(median);
			state.counters["Mpixels_per_s"] = static_cast<double>(pixels) / median / 1e6;
			state.counters["batch_ms"] = median * 1000.0;
			state.counters["batch_ms_min"] = *std::min_element(worker_times.begin(), worker_times.end()) * 1000.0;
			state.counters["batch_ms_max"] = *std::max_element(worker_times.begin(), worker_times.end()) * 1000.0;
			state.counters["draws"] = draws;
			state.counters["busy_ms"] = Median(busy) * 1000.0;
			state.counters["runq_wait_ms"] = Median(wait) * 1000.0;
			state.counters["scaling"] = Median(ratios);
			if (!cpu_ratios.empty())
				state.counters["scaling_cpu"] = Median(cpu_ratios);
			if (single_pixels != pixels)
				state.SkipWithError("the single-thread and the worker batches drew different pixel counts");
		}
		return pixels;
	}

	// The rows of a drawing benchmark: for each workload, the single-thread row (0) and then a row
	// for every worker count from 1 to the processors the program may use.
	inline void AddWorkerRows(benchmark::internal::Benchmark* bench, std::initializer_list<int> workloads)
	{
		const int processors = static_cast<int>(HostProcessors::GetUsableCount());
		for (const int workload : workloads)
		{
			for (int threads = 0; threads <= processors; threads++)
				bench->Args({workload, threads});
		}
	}
} // namespace BenchSupport
