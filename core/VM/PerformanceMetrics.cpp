// Performance readings. Stand-in: every reading is 0, which callers take as not measured; frame
// timing, thread usage and GPU time are missing.

#include "core/VM/PerformanceMetrics.h"

float PerformanceMetrics::GetMinimumFrameTime()
{
	return 0.0f;
}

float PerformanceMetrics::GetAverageFrameTime()
{
	return 0.0f;
}

float PerformanceMetrics::GetMaximumFrameTime()
{
	return 0.0f;
}

float PerformanceMetrics::GetCPUThreadUsage()
{
	return 0.0f;
}

float PerformanceMetrics::GetCPUThreadAverageTime()
{
	return 0.0f;
}

float PerformanceMetrics::GetGSThreadUsage()
{
	return 0.0f;
}

float PerformanceMetrics::GetGSThreadAverageTime()
{
	return 0.0f;
}

float PerformanceMetrics::GetGPUUsage()
{
	return 0.0f;
}

float PerformanceMetrics::GetGPUAverageTime()
{
	return 0.0f;
}
