// The host callbacks that the EE test program needs from the program around the core. Nothing here
// opens the GS, so none of them is expected to do anything.

#include "core/Host.h"
#include "core/HostHooks.h"

#include <string>
#include <string_view>
#include <vector>

// Reports the tests may look at.
std::vector<std::string> g_ee_test_reports;

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	g_ee_test_reports.emplace_back(std::string(title) + ": " + std::string(message));
}

void Host::ReportInfoAsync(std::string_view title, std::string_view message)
{
}

std::optional<WindowInfo> Host::GetRunnerWindowInfo()
{
	return WindowInfo();
}

void Host::BeginPresentFrame()
{
}

void Host::OnPerformanceMetricsUpdated()
{
}

void Host::RunOnCPUThread(std::function<void()> function, bool block)
{
}

void Host::RequestVMShutdown(bool allow_confirm, bool allow_save_state, bool default_save_state)
{
}

void Host::PumpMessagesOnCPUThread()
{
}
