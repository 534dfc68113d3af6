/*
 * Keeps the running totals of the current burst of shader compiles in process-wide atomics, which
 * the getters read without a lock. Recording a compile first decides whether it opens a new burst,
 * clearing the totals if so, then adds the compile and moves the burst's end to now.
 */
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include <atomic>

namespace
{
	std::atomic<uint32_t> s_compile_count{0};
	std::atomic<uint64_t> s_compile_time_ns{0};
	std::atomic<Timer::Value> s_last_compile_end{0};
} // namespace

void GSShaderCompileStats::RecordShaderCompileTime(const Timer& stopwatch)
{
	static const Timer::Value burst_gap = Timer::ConvertNanosecondsToValue(1.5e9);

	const double elapsed = stopwatch.GetTimeNanoseconds();
	// A negative reading counts as 0, because converting a negative double to an unsigned integer
	// is undefined.
	const uint64_t elapsed_ns = (elapsed > 0.0) ? static_cast<uint64_t>(elapsed) : 0;
	const Timer::Value start = stopwatch.GetStartValue();
	const Timer::Value last_end = s_last_compile_end.load(std::memory_order_relaxed);
	// After a compile that ended at 10.0 s, a start at 11.4 s continues the burst and one at 11.5
	// s resets it. A compile that began before the last recorded end overlaps it and stays in the
	// burst.
	if (last_end != 0 && start > last_end && (start - last_end) >= burst_gap)
	{
		s_compile_count.store(0, std::memory_order_relaxed);
		s_compile_time_ns.store(0, std::memory_order_relaxed);
	}

	s_compile_count.fetch_add(1, std::memory_order_relaxed);
	s_compile_time_ns.fetch_add(elapsed_ns, std::memory_order_relaxed);
	s_last_compile_end.store(Timer::GetCurrentValue(), std::memory_order_relaxed);
}

uint32_t GSShaderCompileStats::GetShaderCompileCount()
{
	return s_compile_count.load(std::memory_order_relaxed);
}

uint64_t GSShaderCompileStats::GetShaderCompileTimeNs()
{
	return s_compile_time_ns.load(std::memory_order_relaxed);
}

Timer::Value GSShaderCompileStats::GetLastShaderCompileEnd()
{
	return s_last_compile_end.load(std::memory_order_relaxed);
}
