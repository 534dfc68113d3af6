// GSShaderCompileStats: the process-wide shader-compile statistics that every hardware back end feeds
// (shader compiles, pipeline creations, program links) and the performance overlay reads. They
// describe the current burst of compiles: a gap of 1.5 seconds or more between the end of one
// compile and the start of the next starts a new burst. Safe to use from any thread.
#pragma once

#include "common/Timer.h"

#include <cstdint>

namespace GSShaderCompileStats
{
	// Adds one compile whose stopwatch was started right before it.
	void RecordShaderCompileTime(const Timer& stopwatch);
	uint32_t GetShaderCompileCount();
	uint64_t GetShaderCompileTimeNs();
	// The timer value at the end of the last compile (0 before the first).
	Timer::Value GetLastShaderCompileEnd();
} // namespace GSShaderCompileStats
