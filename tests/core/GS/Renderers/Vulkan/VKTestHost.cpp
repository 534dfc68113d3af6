// The host program's hooks for gs_vk_tests. The window and error report hooks serve the device's
// window hand-over (surfaceless unless a test sets a window) and record what they were asked;
// nothing here runs a VM, so the others do nothing.

#include "tests/core/GS/Renderers/Vulkan/VKTestSupport.h"

#include "core/Host.h"
#include "core/HostHooks.h"
#include "tests/support/TestDeviceHost.h"

namespace
{
	// The devices the tests make reach the hooks below through the default device host.
	const bool s_device_host_installed = TestDeviceHost::InstallAsDefault();
} // namespace

namespace VKTestSupport
{
	std::optional<WindowInfo> g_window = WindowInfo();
	std::vector<std::pair<std::string, std::string>> g_reported_errors;
	std::function<void()> g_on_window_request;
} // namespace VKTestSupport

std::optional<WindowInfo> Host::GetRunnerWindowInfo()
{
	if (VKTestSupport::g_on_window_request)
		VKTestSupport::g_on_window_request();
	return VKTestSupport::g_window;
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	VKTestSupport::g_reported_errors.emplace_back(std::string(title), std::string(message));
}

void Host::ReportInfoAsync(std::string_view, std::string_view)
{
}

void Host::BeginPresentFrame()
{
}

void Host::OnPerformanceMetricsUpdated()
{
}

void Host::RunOnCPUThread(std::function<void()>, bool)
{
}

void Host::RequestVMShutdown(bool, bool, bool)
{
}

void Host::PumpMessagesOnCPUThread()
{
}
