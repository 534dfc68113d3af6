// PerformanceMetrics: frame times and thread usage measured while the VM runs. Stand-in: only the
// readings the runner prints are declared, and nothing measures them (no frame timing, thread
// usage or GPU time).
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
