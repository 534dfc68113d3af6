// The host hooks as gsrunner provides them.

#include "runner/RunnerHost.h"
#include "runner/LiveMenu.h"
#include "runner/RunnerState.h"
#include "runner/RunnerStatistics.h"
#include "runner/RunnerWindow.h"

#include "common/Console.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/Achievements/AchievementsDirectHost.h"
#include "core/EmuFolders.h"
#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/MTGS.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/VM/PerformanceMetrics.h"
#include "core/VM/VMDirectComponents.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace
{
	// Work other threads queue for the CPU thread.
	std::mutex s_cpu_queue_mutex;
	std::vector<std::function<void()>> s_cpu_queue;

	// GS-side copies of the replayer's position, written by functions run on the GS thread.
	std::atomic<uint32_t> s_gs_frame_number{0};
	std::atomic<int32_t> s_gs_loop_count{1};

	// Kept on the GS thread; read by the CPU thread once the GS is closed.
	RunnerHWStatistics s_hw_statistics;

	// Kept by the thread that updates the performance metrics.
	RunnerPerformanceSums s_performance_sums;

	// CPU thread, live mode only.
	RunnerScreenshotSchedule s_screenshot_schedule;

	double GetSystemTimeSeconds()
	{
		const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
		return std::chrono::duration<double>(since_epoch).count();
	}

	void StartScreenshotSchedule()
	{
		double time_base = GetSystemTimeSeconds();
		const RunnerEnvironment& environment = Runner::GetState().environment;
		if (!environment.test_t0.empty())
		{
			if (const std::optional<double> ms = StringUtil::FromChars<double>(environment.test_t0); ms.has_value())
				time_base = *ms / 1000.0;
		}

		s_screenshot_schedule.Start(time_base, environment.shot_times);
	}

	void PollScreenshotSchedule()
	{
		if (!s_screenshot_schedule.IsStarted())
			StartScreenshotSchedule();

		const std::optional<uint32_t> shot = s_screenshot_schedule.Poll(GetSystemTimeSeconds());
		if (!shot.has_value())
			return;

		const std::string& dir = Runner::GetState().environment.shot_dir;
		GSQueueSnapshot(Path::Combine(!dir.empty() ? std::string_view(dir) : std::string_view(EmuFolders::DataRoot),
							fmt::format("shot_{}.png", *shot)),
			0);
	}
} // namespace

VMComponents& Host::GetVMComponents()
{
	// The runner's VM drives the real components.
	static VMDirectComponents s_components;
	return s_components;
}

AchievementsHost& Host::GetAchievementsHost()
{
	// The achievements module reaches the GS thread, the sound player and the service itself.
	static AchievementsDirectHost s_host;
	return s_host;
}

void Host::ReportInfoAsync(std::string_view title, std::string_view message)
{
	if (message.empty())
		return;

	if (!title.empty())
		Console::WriteFmt(Console::LogLevel::Info, Console::Color_White, "ReportInfoAsync: {}: {}", title, message);
	else
		Console::WriteFmt(Console::LogLevel::Info, Console::Color_White, "ReportInfoAsync: {}", message);
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	if (message.empty())
		return;

	if (!title.empty())
		Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed, "ReportErrorAsync: {}: {}", title, message);
	else
		Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed, "ReportErrorAsync: {}", message);
}

std::optional<WindowInfo> Host::GetRunnerWindowInfo()
{
	return RunnerWindow::GetWindowInfo();
}

void Host::BeginPresentFrame()
{
	const RunnerState& state = Runner::GetState();
	if (s_gs_loop_count.load(std::memory_order_relaxed) == 0 && !state.frame_dump_prefix.empty())
	{
		GSJoinSnapshotThreads();
		GSQueueSnapshot(fmt::format("{}_frame{:05}.png", state.frame_dump_prefix,
							s_gs_frame_number.load(std::memory_order_relaxed)),
			0);
	}

	// Statistics are kept for hardware renderers only.
	if (!GSIsHardwareRenderer())
		return;

	RunnerHWStatistics::Counters counters;
	for (size_t i = 0; i < counters.size(); i++)
		counters[i] = GSPerformanceCounters::Get(static_cast<GSPerformanceCounters::Counter>(i));
	s_hw_statistics.AddFrame(counters);
}

void Host::OnPerformanceMetricsUpdated()
{
	if (!Runner::GetState().performance_stats)
		return;

	s_performance_sums.Add(RunnerPerformanceSums::Sample{
		static_cast<float>(PerformanceMetrics::GetCPUThreadUsage()),
		static_cast<float>(PerformanceMetrics::GetCPUThreadAverageTime()),
		PerformanceMetrics::GetGSThreadUsage(),
		PerformanceMetrics::GetGSThreadAverageTime(),
		PerformanceMetrics::GetGPUAverageTime(),
		PerformanceMetrics::GetGPUUsage(),
	});
}

void Host::RunOnCPUThread(std::function<void()> function, bool block)
{
	std::unique_lock lock(s_cpu_queue_mutex);
	s_cpu_queue.push_back(std::move(function));
}

void Host::RequestVMShutdown(bool allow_confirm, bool allow_save_state, bool default_save_state)
{
	VMManager::SetState(VMState::Stopping);
}

// The runner has no full-screen mode to switch, no desktop interface of its own and no menu that
// asks to end the program: these requests of the full-screen UI change nothing.
bool Host::IsFullscreen()
{
	return false;
}

void Host::SetFullscreen(bool enabled)
{
	// Always windowed.
}

bool Host::HasNoDesktopInterface()
{
	return false;
}

void Host::EnterDesktopMode()
{
	// Already the only mode.
}

void Host::RequestApplicationExit(bool allow_confirm)
{
	// The runner ends with its dump, never on a menu's request.
}

void Host::OpenURL(std::string_view url)
{
	// No browser is opened from the runner.
}

std::optional<uint32_t> Host::ParseKeyboardKeyName(std::string_view name)
{
	// The window's keys drive the runner's own pad and live menu; the UI's key map stays empty.
	return std::nullopt;
}

std::optional<uint32_t> Host::ConvertKeyNameToCode(std::string_view key_name)
{
	// No keyboard binding names a key of the runner's window.
	return std::nullopt;
}

std::optional<std::string> Host::ConvertKeyCodeToName(uint32_t key_code)
{
	return std::nullopt;
}

bool Host::CopyTextToClipboard(std::string_view text)
{
	// The runner's window owns no clipboard.
	return false;
}

std::string Host::GetClipboardText()
{
	// No clipboard to read either.
	return {};
}

void Host::BeginTextInput()
{
	// Text is never typed into the UI here: there is no on-screen keyboard to show.
}

void Host::EndTextInput()
{
	// Nothing was shown for text input, so there is nothing to hide.
}

bool Host::RestoreDefaultSettings(bool folders, bool core, bool controllers, bool hotkeys, bool ui)
{
	// The runner's settings are its defaults, fixed values and command line, rebuilt at every start:
	// there is nothing to restore.
	return false;
}

void Host::RequestGameListRefresh(bool invalidate_cache)
{
	// The runner keeps no game folders to scan.
}

void Host::PumpMessagesOnCPUThread()
{
	std::vector<std::function<void()>> queue;
	{
		std::unique_lock lock(s_cpu_queue_mutex);
		queue.swap(s_cpu_queue);
	}
	for (std::function<void()>& function : queue)
		function();
	queue.clear();

	if (Runner::GetState().live_mode)
	{
		LiveMenuPollGamepad();
		PollScreenshotSchedule();
	}

	RunnerHost::SendReplayPositionToGS();
}

void RunnerHost::SendReplayPositionToGS()
{
	// Of the next frame the GS presents: every pass numbers its frames from 0, as one pass does.
	MTGS::RunOnGSThread([frame_number = GSDumpReplayer::GetOutputFrameNumber()]() {
		s_gs_frame_number.store(frame_number, std::memory_order_relaxed);
	});
	MTGS::RunOnGSThread([loop_count = GSDumpReplayer::GetOutputLoopCount()]() {
		s_gs_loop_count.store(loop_count, std::memory_order_relaxed);
	});
}

std::vector<std::string> RunnerHost::GetStatisticsLines(bool performance_stats, bool gpu_timed)
{
	std::vector<std::string> lines = s_hw_statistics.FormatLines();
	if (performance_stats)
	{
		for (std::string& line : s_performance_sums.FormatLines(PerformanceMetrics::GetMinimumFrameTime(),
				 PerformanceMetrics::GetAverageFrameTime(), PerformanceMetrics::GetMaximumFrameTime(), gpu_timed))
		{
			lines.push_back(std::move(line));
		}
	}
	return lines;
}

void RunnerHost::PrintStatistics(bool performance_stats, bool gpu_timed)
{
	for (const std::string& line : GetStatisticsLines(performance_stats, gpu_timed))
		Console::WriteFmt(Console::LogLevel::Info, Console::Color_Default, "{}", line);
	Console::WriteLn("============================================");
}
