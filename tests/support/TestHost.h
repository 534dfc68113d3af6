// The host program's callbacks (core/Host.h, core/HostHooks.h) as every test program has them. Each
// records what it was asked, so that a test can see what the code under test asked of its host; what
// a callback does beyond that is set by the program or the test. Nothing here runs a VM: programs
// that run one link the VM layer beside it (TestHostVM.h), and programs whose GS opens a GPU device
// link the staged resources (TestHostResources.cpp).
#pragma once

#include "common/WindowInfo.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;

namespace TestHost
{
	// The window Host::GetRunnerWindowInfo hands a device: surfaceless by default.
	extern std::optional<WindowInfo> g_window;
	// Called at every window request before it is answered (during a device's Create, once the GPU
	// library is loaded); none by default.
	extern std::function<void()> g_on_window_request;
	// Sets g_window while another thread may ask for it (a GS thread that opens a device).
	void SetWindow(std::optional<WindowInfo> window);

	// What Host::ReportErrorAsync was told, (title, message) in order. Tests on one thread read and
	// clear it directly; reports made on other threads are read through the functions below.
	extern std::vector<std::pair<std::string, std::string>> g_reported_errors;
	// The messages reported so far, emptying the record.
	std::vector<std::string> TakeErrorMessages();
	// The reports so far as "title: message" lines.
	std::vector<std::string> GetErrorReports();

	// What Host::RunOnCPUThread does with a function: drop it (the default), run it at once, or queue
	// it until RunQueuedOnCPUThread.
	enum class CPUThreadCalls
	{
		Drop,
		Run,
		Queue,
	};
	void SetCPUThreadCalls(CPUThreadCalls calls);
	// Runs the queued functions; returns how many ran.
	size_t RunQueuedOnCPUThread();
	size_t GetQueuedCount();

	// Host::RequestVMShutdown is counted, then runs the shutdown hook (none by default).
	int GetShutdownRequests();
	// Each request's flags as digits: allow_confirm, allow_save_state, default_save_state ("110").
	std::vector<std::string> GetShutdownRequestFlags();
	void SetShutdownHook(std::function<void()> hook);
	// Host::PumpMessagesOnCPUThread is counted, then runs the pump hook; null removes it.
	int GetPumpCount();
	void SetPumpHook(std::function<void()> hook);
	// Calls of Host::BeginPresentFrame and Host::OnPerformanceMetricsUpdated.
	int GetPresentFrameCount();
	int GetMetricsUpdates();

	// On-screen messages, recorded once InstallOSDCapture routed the layer hooks here (which also
	// answer whether hardcore mode is active).
	struct OSDMessage
	{
		std::string key;
		std::string text;
		float duration = 0.0f;
		char32_t icon = 0;
	};
	void InstallOSDCapture();
	std::vector<OSDMessage> GetAddedMessages();
	std::vector<std::string> GetRemovedMessages();
	void SetHardcoreMode(bool active);

	// The full-screen UI's window and desktop requests, as "IsFullscreen", "SetFullscreen:1",
	// "EnterDesktopMode", "RequestApplicationExit:1", "OpenURL:<url>", "CopyTextToClipboard:<text>",
	// "RequestGameListRefresh:0", "RestoreDefaultSettings:01000" (folders, core, controllers, hotkeys,
	// UI) (the host is never full screen, has a desktop interface and no clipboard, and restores no
	// settings).
	std::vector<std::string> GetHostRequests();
	// What Host::GetClipboardText answers (empty by default, as gsrunner; Reset empties it).
	void SetClipboardText(std::string text);
	// Host::BeginTextInput and Host::EndTextInput, as "Begin" and "End" in order.
	std::vector<std::string> GetTextInputRequests();

	// What Host::RestoreDefaultSettings answers (false by default, as gsrunner; Reset restores that).
	void SetRestoreDefaultSettingsResult(bool restored);

	// What Host::ParseKeyboardKeyName answers: the parser's code for a key name, or nothing for
	// every name without one (the default, as gsrunner). Set by the program; Reset keeps it.
	using KeyNameParser = std::function<std::optional<uint32_t>(std::string_view name)>;
	void SetKeyNameParser(KeyNameParser parser);
	// What Host::ConvertKeyNameToCode and Host::ConvertKeyCodeToName answer: the input manager's
	// keyboard key names (none by default, as gsrunner). Set by the program; Reset keeps them.
	using KeyCodeNamer = std::function<std::optional<std::string>(uint32_t code)>;
	void SetInputKeyNames(KeyNameParser to_code, KeyCodeNamer to_name);

	// Puts `layer` in as the base settings layer (null: none) and returns the one it replaces, which a
	// fixture puts back when it ends, so that tests of one program run in any order. The caller holds
	// the settings lock.
	SettingsInterface* SwapBaseSettingsLayer(SettingsInterface* layer);

	// Forgets every record, the queued functions and the pump hook. The window, and what the program
	// set up (the CPU-thread calls, the shutdown hook), stay.
	void Reset();
} // namespace TestHost
