// Controls of the gs_tests host hooks.
#pragma once

#include <string>
#include <vector>

namespace GSTestHost
{
	// While false, the host has no window to give to a device.
	void SetWindowAvailable(bool available);
	// The messages reported through Host::ReportErrorAsync since the last call; clears them.
	std::vector<std::string> TakeErrorReports();
	// The number of Host::RequestVMShutdown calls since the last call; resets it.
	int TakeVMShutdownRequests();
} // namespace GSTestHost
