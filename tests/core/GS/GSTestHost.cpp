// The host program's hooks for gs_tests: the GS entry points reach them through the core library.
// Nothing here runs a VM, so each hook does nothing but keep what the tests look at.

#include "GSTestHost.h"

#include "core/Host.h"
#include "tests/TestResources.h"
#include "tests/support/TestDeviceHost.h"
#include "core/HostHooks.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace
{
	std::atomic<bool> s_window_available{true};
	std::mutex s_mutex;
	std::vector<std::string> s_error_reports;
	std::atomic<int> s_shutdown_requests{0};

	// A GPU device the GS opens here reads the shader files staged beside this program.
	const bool s_resources_staged = TestResources::UseStagedFolder();
	// Devices the tests make themselves reach these hooks as the factory's devices do.
	const bool s_device_host_installed = TestDeviceHost::InstallAsDefault();
} // namespace

void GSTestHost::SetWindowAvailable(bool available)
{
	s_window_available.store(available);
}

std::vector<std::string> GSTestHost::TakeErrorReports()
{
	std::unique_lock lock(s_mutex);
	return std::exchange(s_error_reports, {});
}

int GSTestHost::TakeVMShutdownRequests()
{
	return s_shutdown_requests.exchange(0);
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	std::unique_lock lock(s_mutex);
	s_error_reports.emplace_back(message);
}

void Host::ReportInfoAsync(std::string_view title, std::string_view message)
{
}

std::optional<WindowInfo> Host::GetRunnerWindowInfo()
{
	if (!s_window_available.load())
		return std::nullopt;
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
	s_shutdown_requests.fetch_add(1);
}

void Host::PumpMessagesOnCPUThread()
{
}
