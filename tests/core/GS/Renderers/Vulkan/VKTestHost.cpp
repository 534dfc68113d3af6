// The host program's hooks for gs_vk_tests. The Vulkan tests open no window and run no VM, so
// every hook does nothing.

#include "core/Host.h"
#include "core/HostHooks.h"

std::optional<WindowInfo> Host::GetRunnerWindowInfo()
{
	return std::nullopt;
}

void Host::ReportErrorAsync(std::string_view, std::string_view)
{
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
