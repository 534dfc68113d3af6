// The host program's hooks that the emulator core calls (besides Host::ReportErrorAsync in
// core/Host.h). The program that links the core defines them; gsrunner does in runner/.
#pragma once

#include "common/WindowInfo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Host
{
	// Information for the user; returns at once. Any thread.
	void ReportInfoAsync(std::string_view title, std::string_view message);

	// The window the GS device presents into. Always has a value (surfaceless without a window).
	std::optional<WindowInfo> GetRunnerWindowInfo();

	// GS thread: the start of every presented frame.
	void BeginPresentFrame();

	// After each update of the performance metrics.
	void OnPerformanceMetricsUpdated();

	// Queues the function for the CPU thread, which runs it at its next message pump. The caller
	// never waits (block is ignored by gsrunner).
	void RunOnCPUThread(std::function<void()> function, bool block = false);

	// Asks the VM to stop; the program decides how.
	void RequestVMShutdown(bool allow_confirm, bool allow_save_state, bool default_save_state);

	// CPU thread: runs what other threads queued, once per emulated (or replayed) vsync.
	void PumpMessagesOnCPUThread();

	// The full-screen UI's requests to the program's window and desktop; the program decides what
	// they do (gsrunner: never full screen, a desktop interface to return to, requests ignored).
	bool IsFullscreen();
	void SetFullscreen(bool enabled);
	bool HasNoDesktopInterface();
	void EnterDesktopMode();
	void RequestApplicationExit(bool allow_confirm);
	void OpenURL(std::string_view url);
	// Puts the text on the host's clipboard; false when it could not (gsrunner has no clipboard).
	bool CopyTextToClipboard(std::string_view text);
	// The text on the host's clipboard; empty when there is none (gsrunner has no clipboard).
	std::string GetClipboardText();
	// GS thread: the UI starts or stops taking typed text, for a host that shows an on-screen
	// keyboard meanwhile (gsrunner shows none).
	void BeginTextInput();
	void EndTextInput();
	// Restores the chosen groups of settings to their defaults; true when it restored anything.
	// CPU thread. gsrunner's settings are its own fixed values and command line: it restores
	// nothing and answers false.
	bool RestoreDefaultSettings(bool folders, bool core, bool controllers, bool hotkeys, bool ui);
	// Asks the program to rescan the game list's folders, dropping what it remembered of them when
	// `invalidate_cache` is set (gsrunner scans no folders: the list grows only by single rescans).
	void RequestGameListRefresh(bool invalidate_cache);

	// The host's code of the keyboard key it calls `name` ("Left", "Escape", "LeftCtrl", "A", ...),
	// the code its keyboard events carry as their key data; nothing for a name it does not know.
	// The ImGui layer builds its key map from these answers at every initialisation (gsrunner knows
	// no name: its keys go to its own pad and menu, never to the UI).
	std::optional<uint32_t> ParseKeyboardKeyName(std::string_view name);

	// The host's keyboard key names, as the input manager's bindings and the USB keyboard's key map
	// name them: the code of the key the host calls `key_name`, and the name of a code; nothing for a
	// key it does not know (gsrunner knows none: keyboard bindings never parse, keyboard keys have no
	// text and the USB keyboard maps no host key).
	std::optional<uint32_t> ConvertKeyNameToCode(std::string_view key_name);
	std::optional<std::string> ConvertKeyCodeToName(uint32_t key_code);
} // namespace Host
