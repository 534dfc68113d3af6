// RunnerState: the one process-wide state of the gsrunner program, shared by start-up, the command
// line, the CPU thread, the host hooks and the window.
#pragma once

#include "core/VM/VMManager.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class MemorySettingsInterface;

// The runner's own environment variables, read once at start-up (CommandLine::ReadHostEnvironment)
// and handed to the window, the gamepad and the host hooks through the runner state.
struct RunnerEnvironment
{
	// "KORVU_NOCONSOLE"; unset: none.
	std::optional<std::string> no_console;
	// "OXLE_HOST_WINDOW": the live window's client size; unset: none.
	std::optional<std::string> host_window;
	// "OXLE_HOST_NOACTIVATE" beginning with "1": new windows do not take the focus.
	bool host_no_activate = false;
	// "OXLE_NO_GAMEPAD" set and not beginning with "0": no gamepad is opened.
	bool no_gamepad = false;
	// "OXLE_TEST_T0" (milliseconds), "OXLE_SHOT_TIMES" and "OXLE_SHOT_DIR" of the live screenshot
	// schedule; the time base and the folder are empty when unset or empty.
	std::string test_t0;
	std::string shot_times;
	std::string shot_dir;
};

struct RunnerState
{
	// The environment read at start-up.
	RunnerEnvironment environment;
	// "KORVU_NOCONSOLE" parsed as true.
	bool no_console = false;
	// Unset: window. "-window"/"-fullscreen" set true, "-surfaceless" false.
	std::optional<bool> window_request;
	bool start_fullscreen = false;
	bool live_mode = false;
	// "-perf".
	bool performance_stats = false;
	// Passes of the dump: 1 once, 0 forever.
	int32_t loop_count = 1;
	// Path prefix of the per-frame PNG dumps; empty when none are written.
	std::string frame_dump_prefix;
	// The file the live options menu rewrites.
	std::string options_file_path = "qel_varnet.ini";
	// Only boot_path is set: the dump (or the live boot dump).
	VMBootParameters boot_params;
	// The process exit code after a run; written by the CPU thread, read after it was joined.
	std::atomic<int> exit_status{0};
	// Set once the user asked the run to end (window closed), so that a request made while the VM
	// is still booting is not lost.
	std::atomic<bool> stop_requested{false};
	// The signal (SIGINT or SIGTERM) that asked the run to stop; 0 when none did. Set by the main
	// thread's loop when it acts on the signal.
	std::atomic<int> stop_signal{0};
};

namespace Runner
{
	RunnerState& GetState();

	// The runner's only settings store, installed as the base layer of the host settings.
	MemorySettingsInterface& GetBaseSettingsLayer();

	// Ends the run at the user's request (window closed): stops the VM now when one is valid,
	// otherwise as soon as it has booted. Any thread.
	void RequestStop();
} // namespace Runner
