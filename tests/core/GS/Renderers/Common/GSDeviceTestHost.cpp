// The host program's hooks for gs_device_tests. The window and error report hooks serve the
// device's window hand-over and record what they were asked; nothing here runs a VM, so the others
// do nothing.

#include "tests/core/GS/Renderers/Common/GSDeviceTestSupport.h"

#include "core/Host.h"
#include "core/HostHooks.h"
#include "tests/support/TestDeviceHost.h"

namespace
{
	// The devices the tests make reach the hooks below through the default device host.
	const bool s_device_host_installed = TestDeviceHost::InstallAsDefault();
} // namespace

namespace GSDeviceTestSupport
{
	std::optional<WindowInfo> g_window;
	std::vector<std::pair<std::string, std::string>> g_reported_errors;
} // namespace GSDeviceTestSupport

std::optional<WindowInfo> Host::GetRunnerWindowInfo()
{
	return GSDeviceTestSupport::g_window;
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	GSDeviceTestSupport::g_reported_errors.emplace_back(std::string(title), std::string(message));
}

void Host::ReportInfoAsync(std::string_view title, std::string_view message)
{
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
