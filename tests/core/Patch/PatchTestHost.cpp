/*
 * Keeps the state that patch tests inspect in static variables guarded by one mutex. Reset clears
 * that state and installs hooks that record on-screen messages and answer the hardcore query.
 * Host::RunOnCPUThread appends to a queue that RunQueuedOnCPUThread drains, so a test decides when
 * deferred work happens. The getters return copies, which stay valid while recording goes on.
 */
#include "PatchTestHost.h"

#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/VMHooks.h"

#include <functional>
#include <mutex>
#include <utility>

namespace
{
	std::mutex s_host_mutex;
	std::vector<std::function<void()>> s_cpu_queue;
	std::vector<PatchTestHost::OSDMessage> s_added;
	std::vector<std::string> s_removed;
	bool s_hardcore = false;
} // namespace

void PatchTestHost::Reset()
{
	{
		std::unique_lock lock(s_host_mutex);
		s_cpu_queue.clear();
		s_added.clear();
		s_removed.clear();
		s_hardcore = false;
	}

	VMHooks::Table table;
	table.add_keyed_osd_message = [](std::string key, std::string message, float duration, char32_t icon) {
		std::unique_lock lock(s_host_mutex);
		s_added.push_back({std::move(key), std::move(message), duration, icon});
	};
	table.remove_keyed_osd_message = [](std::string key) {
		std::unique_lock lock(s_host_mutex);
		s_removed.push_back(std::move(key));
	};
	table.is_hardcore_mode_active = []() {
		std::unique_lock lock(s_host_mutex);
		return s_hardcore;
	};
	VMHooks::Install(table);
}

size_t PatchTestHost::RunQueuedOnCPUThread()
{
	std::vector<std::function<void()>> queue;
	{
		std::unique_lock lock(s_host_mutex);
		// Taking the whole queue and releasing the lock first lets a queued function call
		// Host::RunOnCPUThread or a message hook, which lock the same non-recursive mutex.
		// Functions queued during the run wait for the next call and are not in the returned
		// count.
		queue.swap(s_cpu_queue);
	}
	for (const std::function<void()>& function : queue)
		function();
	return queue.size();
}

size_t PatchTestHost::GetQueuedCount()
{
	std::unique_lock lock(s_host_mutex);
	return s_cpu_queue.size();
}

std::vector<PatchTestHost::OSDMessage> PatchTestHost::GetAddedMessages()
{
	std::unique_lock lock(s_host_mutex);
	return s_added;
}

std::vector<std::string> PatchTestHost::GetRemovedMessages()
{
	std::unique_lock lock(s_host_mutex);
	return s_removed;
}

void PatchTestHost::SetHardcoreMode(bool active)
{
	std::unique_lock lock(s_host_mutex);
	s_hardcore = active;
}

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

// The block flag is not consulted: even a blocking request returns at once with its function still
// pending.
void Host::RunOnCPUThread(std::function<void()> function, bool block)
{
	std::unique_lock lock(s_host_mutex);
	s_cpu_queue.push_back(std::move(function));
}

void Host::RequestVMShutdown(bool allow_confirm, bool allow_save_state, bool default_save_state)
{
}

void Host::PumpMessagesOnCPUThread()
{
}
