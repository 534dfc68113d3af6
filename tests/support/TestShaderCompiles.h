// The device layer's shader-compile statistics as a test counts its own compiles in them. They
// describe a burst of compiles, which a gap of 1.5 seconds ends: a test marks the statistics right
// before its compiles with a compile of its own, so that they continue that compile's burst whatever
// the program compiled before, and counts from the mark.
#pragma once

#include "common/Timer.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include <cstdint>

namespace TestShaderCompiles
{
	struct Mark
	{
		uint32_t count;
		uint64_t time_ns;
	};

	// Records a compile of next to no time, ending now, and returns the count and the time after it.
	inline Mark MarkBurst()
	{
		GSShaderCompileStats::RecordShaderCompileTime(Timer());
		return {GSShaderCompileStats::GetShaderCompileCount(), GSShaderCompileStats::GetShaderCompileTimeNs()};
	}
} // namespace TestShaderCompiles
