// PerformanceMetrics: frame times and thread usage measured while the VM runs. Only the readings
// the runner prints exist so far; the performance metrics' issue replaces this file.
#pragma once

namespace PerformanceMetrics
{
	float GetMinimumFrameTime();
	float GetAverageFrameTime();
	float GetMaximumFrameTime();
	float GetCPUThreadUsage();
	float GetCPUThreadAverageTime();
	float GetGSThreadUsage();
	float GetGSThreadAverageTime();
	float GetGPUUsage();
	float GetGPUAverageTime();
} // namespace PerformanceMetrics
