// GSPerformanceCounters: the GS core's running counts of draws and device work, read once per
// presented frame. The GS core restarts them from time to time, so a value can drop below the one
// read before. The GS core's issue replaces this file.
#pragma once

#include <cstdint>

namespace GSPerformanceCounters
{
	enum Counter : uint32_t
	{
		Draw, // GS draws (primitive flushes of the GS state machine)
		DrawCalls,
		RenderPasses,
		Barriers,
		TextureCopies,
		TextureUploads,
		Readbacks,
		TextureCopiesROV,
		DrawCallsROV,
		BarriersROV,
		CounterCount
	};

	double Get(Counter counter);
	void Set(Counter counter, double value);
} // namespace GSPerformanceCounters
