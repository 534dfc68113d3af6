/*
 * Implements the host callbacks the core links against by counting calls or storing text in
 * file-level state, which tests read back through the getters. Callbacks may arrive on the GS
 * thread while a test reads, so one mutex guards that state. Counts add up until Reset, which a
 * test calls to start from zero.
 */
#include "CoreTestHost.h"

#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "tests/TestResources.h"
#include "core/HostHooks.h"
#include "core/VM/VMManager.h"

#include <mutex>
#include <utility>

namespace
{
	std::mutex s_mutex;
	int s_shutdown_requests = 0;
	int s_pumps = 0;
	int s_presented_frames = 0;
	int s_metrics_updates = 0;
	std::vector<std::string> s_error_reports;
	std::function<void()> s_pump_hook;

	// A GPU device the GS opens here reads the shader files staged beside this program.
	const bool s_resources_staged = TestResources::UseStagedFolder();
} // namespace

void CoreTestHost::Reset()
{
	// Does not wait for the GS thread: a frame still queued there is counted after the reset.
	std::unique_lock lock(s_mutex);
	s_shutdown_requests = 0;
	s_pumps = 0;
	s_presented_frames = 0;
	s_metrics_updates = 0;
	s_error_reports.clear();
	s_pump_hook = nullptr;
}

int CoreTestHost::GetShutdownRequests()
{
	std::unique_lock lock(s_mutex);
	return s_shutdown_requests;
}

int CoreTestHost::GetPumpCount()
{
	std::unique_lock lock(s_mutex);
	return s_pumps;
}

int CoreTestHost::GetPresentedFrames()
{
	// Frames are presented on the GS thread: count what it has executed so far.
	MTGS::WaitGS(false);
	// Locked only after the wait: BeginPresentFrame needs this mutex on the GS thread, so holding
	// it while waiting could deadlock.
	std::unique_lock lock(s_mutex);
	return s_presented_frames;
}

std::vector<std::string> CoreTestHost::GetErrorReports()
{
	std::unique_lock lock(s_mutex);
	return s_error_reports;
}

void CoreTestHost::SetPumpHook(std::function<void()> hook)
{
	std::unique_lock lock(s_mutex);
	s_pump_hook = std::move(hook);
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	std::unique_lock lock(s_mutex);
	// Title "A" and message "b" are stored as "A: b".
	s_error_reports.push_back(std::string(title) + ": " + std::string(message));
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
	std::unique_lock lock(s_mutex);
	s_presented_frames++;
}

void Host::OnPerformanceMetricsUpdated()
{
	std::unique_lock lock(s_mutex);
	s_metrics_updates++;
}

int CoreTestHost::GetMetricsUpdates()
{
	std::unique_lock lock(s_mutex);
	return s_metrics_updates;
}

void Host::RunOnCPUThread(std::function<void()> function, bool block)
{
	// Runs on the caller's thread, finished before returning, whatever `block` says.
	function();
}

void Host::RequestVMShutdown(bool allow_confirm, bool allow_save_state, bool default_save_state)
{
	{
		// Released before SetState, so host callbacks made from there can lock again; the request
		// counts even without a valid VM.
		std::unique_lock lock(s_mutex);
		s_shutdown_requests++;
	}
	if (VMManager::HasValidVM())
		VMManager::SetState(VMState::Stopping);
}

void Host::PumpMessagesOnCPUThread()
{
	std::function<void()> hook;
	{
		std::unique_lock lock(s_mutex);
		s_pumps++;
		// Called from a copy, outside the lock: the hook may use the getters, or replace or remove
		// itself, without deadlocking on this non-recursive mutex.
		hook = s_pump_hook;
	}
	if (hook)
		hook();
}
