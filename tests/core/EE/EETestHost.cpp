// The host callbacks that the EE test program needs from the program around the core. Only the
// film tests open the GS (on the software renderer); none of these is expected to do anything.

#include "core/Host.h"
#include "core/HostHooks.h"
#include "tests/TestResources.h"

#include <string>
#include <string_view>
#include <vector>

namespace
{
	// The GPU device the GS opens reads the shader files staged beside this program.
	const bool s_ee_resources_staged = TestResources::UseStagedFolder();
} // namespace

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
