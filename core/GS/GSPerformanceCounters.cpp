// GS performance counters. Stand-in: no GS core counts anything yet; the GS core's issue replaces it.

#include "core/GS/GSPerformanceCounters.h"

#include <array>

namespace
{
	std::array<double, GSPerformanceCounters::CounterCount> s_counters{};
} // namespace

double GSPerformanceCounters::Get(Counter counter)
{
	return (counter < CounterCount) ? s_counters[counter] : 0.0;
}

void GSPerformanceCounters::Set(Counter counter, double value)
{
	if (counter < CounterCount)
		s_counters[counter] = value;
}
