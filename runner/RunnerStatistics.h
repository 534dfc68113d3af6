// What gsrunner measures during a run and prints when it ends: hardware renderer counters per
// presented frame, performance-metric sums, and the timed screenshot schedule of live tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Totals of the GS performance counters over the presented frames (GS thread).
class RunnerHWStatistics
{
public:
	// In the order of GSPerformanceCounters::Counter; the first (GS draws) is not printed.
	static constexpr size_t COUNTER_COUNT = 10;
	using Counters = std::array<double, COUNTER_COUNT>;

	// One presented frame with the counters' current values. A value below the previous one means
	// the counter was restarted, and counts in full.
	void AddFrame(const Counters& counters);

	uint64_t GetTotal(size_t counter) const { return m_totals[counter]; }
	// ceil(total / frames that drew); 0 when no frame drew.
	uint64_t GetAverage(size_t counter) const;

	// The header and one "@HWSTAT@" line per printed counter.
	std::vector<std::string> FormatLines() const;

private:
	std::array<uint64_t, COUNTER_COUNT> m_totals{};
	Counters m_previous{};
	uint32_t m_frames_seen = 0;
	uint32_t m_frames_drawn = 0;
};

// Running sums of the performance metrics, for the "-perf" lines.
class RunnerPerformanceSums
{
public:
	struct Sample
	{
		float cpu_thread_usage;
		float cpu_thread_time;
		float gs_thread_usage;
		float gs_thread_time;
		float gpu_time;
		float gpu_usage;
	};

	void Add(const Sample& sample);

	// Frame times (ms) with their rates, then the averages of the sums. "n/a" stands for what was
	// not measured: a frame time that is not above 0, every average before the first update, and the
	// GPU's usage and time on a device that cannot time the GPU (`gpu_timed` false).
	std::vector<std::string> FormatLines(
		float min_frame_time, float avg_frame_time, float max_frame_time, bool gpu_timed = true) const;

private:
	uint32_t m_updates = 0;
	Sample m_sums{};
};

// Screenshots at given times after a time base: the live tests' "OXLE_SHOT_TIMES" schedule.
class RunnerScreenshotSchedule
{
public:
	// times: seconds separated by ',' (empty fields dropped, kept in the given order); a field that
	// is not a number counts as -1.
	void Start(double time_base_seconds, std::string_view times);
	bool IsStarted() const { return m_started; }

	// The 1-based number of the screenshot due at now_seconds, if any; at most one per call.
	std::optional<uint32_t> Poll(double now_seconds);

private:
	std::vector<double> m_times;
	size_t m_next = 0;
	double m_time_base = 0.0;
	bool m_started = false;
};
