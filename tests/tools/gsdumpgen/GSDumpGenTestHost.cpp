// The host program's hooks for gsdumpgen_tests: the GS entry points reach them through the core
// library. Nothing here runs a VM, so each hook does nothing.

#include "core/Host.h"
#include "core/HostHooks.h"
#include "tests/TestResources.h"

namespace
{
	// The GPU device the GS opens here reads the shader files staged beside this program.
	const bool s_resources_staged = TestResources::UseStagedFolder();
} // namespace

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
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
