// The runner's side of the host hooks (core/HostHooks.h, Host::ReportErrorAsync): the CPU-thread
// queue, the per-vsync pump, the per-frame hook of the GS thread and the statistics they gather.
#pragma once

#include <string>
#include <vector>

namespace RunnerHost
{
	// CPU thread: hands the replayer's frame number and remaining loop count to the GS thread,
	// where the per-frame hook reads them. Done at every pump, and once when the dump has booted so
	// that the first frames presented already see the real loop count.
	void SendReplayPositionToGS();

	// The statistics lines printed at the end of a run (hardware counters; with performance
	// statistics also the frame times and thread usage), without the closing line. Without
	// `gpu_timed` (a device that cannot time the GPU) the GPU's usage and time are "n/a".
	std::vector<std::string> GetStatisticsLines(bool performance_stats, bool gpu_timed = true);

	// Prints the statistics lines and the closing line.
	void PrintStatistics(bool performance_stats, bool gpu_timed = true);
} // namespace RunnerHost
