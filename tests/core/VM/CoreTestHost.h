// The host program's hooks as the core's tests provide them: each records that it was called, so
// that tests can see what the core asked of its host. A shut-down request stops a valid VM, as the
// runner does.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CoreTestHost
{
	// Forgets every recorded call and removes the pump hook.
	void Reset();

	int GetShutdownRequests();
	int GetPumpCount();
	int GetPresentedFrames();
	// Calls of Host::OnPerformanceMetricsUpdated.
	int GetMetricsUpdates();
	std::vector<std::string> GetErrorReports();

	// Runs at every pump of the CPU thread's queue (after it is counted); null removes it.
	void SetPumpHook(std::function<void()> hook);
} // namespace CoreTestHost
