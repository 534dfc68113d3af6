// Run statistics of gsrunner.

#include "runner/RunnerStatistics.h"

#include "common/StringUtil.h"

#include <fmt/format.h>

#include <cmath>

namespace
{
	// Labels of counters 1-9; counter 0 (GS draws) only tells which frames drew.
	constexpr const char* COUNTER_LABELS[RunnerHWStatistics::COUNTER_COUNT] = {
		nullptr,
		"Draw Calls",
		"Render Passes",
		"Barriers",
		"Copies",
		"Uploads",
		"Readbacks",
		"Copies (ROV)",
		"Draws Calls (ROV)",
		"Barriers (ROV)",
	};

	constexpr size_t DRAW_COUNTER = 0;
	constexpr size_t UPLOAD_COUNTER = 5;

	// Whole events between two readings of a counter: 130 after 100 gives 30, while 20 after 100
	// is taken as a restart and gives 20. A fraction is cut off.
	uint64_t CounterIncrease(double value, double previous)
	{
		const double increase = (value < previous) ? value : (value - previous);
		// The negated test also catches NaN, whose conversion to an integer would be undefined.
		if (!(increase > 0.0))
			return 0;
		// As a double this literal rounds to 2^64, the first value that no longer fits, so the
		// total is capped before the cast.
		if (increase >= 18446744073709551615.0)
			return UINT64_MAX;
		return static_cast<uint64_t>(increase);
	}
} // namespace

void RunnerHWStatistics::AddFrame(const Counters& counters)
{
	// Taken before the loop, which changes the totals they are compared with.
	const uint32_t draws_before = static_cast<uint32_t>(m_totals[DRAW_COUNTER]);
	const uint32_t uploads_before = static_cast<uint32_t>(m_totals[UPLOAD_COUNTER]);

	for (size_t i = 0; i < COUNTER_COUNT; i++)
	{
		m_totals[i] += CounterIncrease(counters[i], m_previous[i]);
		m_previous[i] = counters[i];
	}

	// The first frame counts as drawn even if no counter moved; a later one needs a new draw or
	// upload. After one call the divisor in GetAverage is therefore above 0.
	const bool drew = (m_frames_seen == 0 || static_cast<uint32_t>(m_totals[DRAW_COUNTER]) != draws_before ||
					   static_cast<uint32_t>(m_totals[UPLOAD_COUNTER]) != uploads_before);
	if (drew)
		m_frames_drawn++;
	m_frames_seen++;
}

uint64_t RunnerHWStatistics::GetAverage(size_t counter) const
{
	if (m_frames_drawn == 0)
		return 0;
	// Rounds up, so 10 draws over 4 drawn frames give 3, and a counter that moved at all does not
	// show an average of 0.
	return static_cast<uint64_t>(std::ceil(static_cast<double>(m_totals[counter]) / static_cast<double>(m_frames_drawn)));
}

std::vector<std::string> RunnerHWStatistics::FormatLines() const
{
	std::vector<std::string> lines;
	lines.push_back(fmt::format("======= HW STATISTICS FOR {} ({}) FRAMES ========", m_frames_seen, m_frames_drawn));
	// Starts at 1 because the label of counter 0 is null and must not reach the formatter.
	for (size_t i = 1; i < COUNTER_COUNT; i++)
		lines.push_back(fmt::format("@HWSTAT@ {}: {} (avg {})", COUNTER_LABELS[i], m_totals[i], GetAverage(i)));
	return lines;
}

void RunnerPerformanceSums::Add(const Sample& sample)
{
	m_updates++;
	m_sums.cpu_thread_usage += sample.cpu_thread_usage;
	m_sums.cpu_thread_time += sample.cpu_thread_time;
	m_sums.gs_thread_usage += sample.gs_thread_usage;
	m_sums.gs_thread_time += sample.gs_thread_time;
	m_sums.gpu_time += sample.gpu_time;
	m_sums.gpu_usage += sample.gpu_usage;
}

std::vector<std::string> RunnerPerformanceSums::FormatLines(float min_frame_time, float avg_frame_time,
	float max_frame_time, bool gpu_timed) const
{
	// A frame time that is not above 0 was not measured, and would give an infinite rate.
	auto frame_time = [](const char* label, float ms) {
		// The negated comparison turns away NaN as well as 0 and negative times; 16 ms prints as
		// 62.500 FPS.
		if (!(ms > 0.0f) || !std::isfinite(ms))
			return fmt::format("@HWSTAT@ {} Frame Time: n/a", label);
		return fmt::format("@HWSTAT@ {} Frame Time: {:.3f} ms ({:.3f} FPS)", label, ms, 1000.0f / ms);
	};
	// The averages of the sums exist only once the metrics were updated.
	const float count = static_cast<float>(m_updates);
	// Checks the update count before dividing by it; a usage sum of 150 after 3 updates prints as
	// 50.000.
	auto average = [this, count](const char* label, float sum, const char* unit, bool measured = true) {
		if (m_updates == 0 || !measured)
			return fmt::format("@HWSTAT@ {}: n/a", label);
		return fmt::format("@HWSTAT@ {}: {:.3f} {}", label, sum / count, unit);
	};

	std::vector<std::string> lines;
	lines.push_back(frame_time("Minimum", min_frame_time));
	lines.push_back(frame_time("Average", avg_frame_time));
	lines.push_back(frame_time("Maximum", max_frame_time));
	lines.push_back(average("CPU Thread Usage", m_sums.cpu_thread_usage, "%"));
	lines.push_back(average("GS Thread Usage", m_sums.gs_thread_usage, "%"));
	lines.push_back(average("GPU Usage", m_sums.gpu_usage, "%", gpu_timed));
	lines.push_back(average("Average CPU Thread Time", m_sums.cpu_thread_time, "ms"));
	lines.push_back(average("Average GS Thread Time", m_sums.gs_thread_time, "ms"));
	lines.push_back(average("Average GPU Time", m_sums.gpu_time, "ms", gpu_timed));
	return lines;
}

// Replaces an earlier schedule and numbers its shots from 1 again. A field stored as -1 keeps its
// place in the numbering and is due as soon as its turn comes.
void RunnerScreenshotSchedule::Start(double time_base_seconds, std::string_view times)
{
	m_times.clear();
	for (const std::string_view field : StringUtil::SplitString(times, ',', true))
		m_times.push_back(StringUtil::FromChars<double>(field).value_or(-1.0));
	m_next = 0;
	m_time_base = time_base_seconds;
	m_started = true;
}

// Looks only at the next entry, so a late poll catches up one shot per call: with base 100 and
// times "2,5", polls at 110 give 1, then 2, then nothing. With "5,2" the second shot waits for the
// first. Before Start the list is empty and nothing is due.
std::optional<uint32_t> RunnerScreenshotSchedule::Poll(double now_seconds)
{
	if (m_next >= m_times.size() || (now_seconds - m_time_base) < m_times[m_next])
		return std::nullopt;

	m_next++;
	return static_cast<uint32_t>(m_next);
}
