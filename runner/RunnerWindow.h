// The runner window (SDL on X11) and the main thread's message loop. In dump mode the window is a
// passive surface; in live mode it is the game's window: the keyboard drives a virtual pad and the
// options menu, F11 or Alt+Enter toggle fullscreen, size changes resize the GS display, and the
// gamepads' events go to RunnerGamepad. Closing it stops the run in both modes (in live mode it also
// asks the producer to quit), and so does the first SIGINT or SIGTERM, with or without a window.
#pragma once

#include "common/WindowInfo.h"

#include <optional>
#include <string_view>
#include <utility>

namespace RunnerWindow
{
	// Main thread: creates and shows the window, then handles the events already queued. Prints
	// why on failure.
	bool Create(bool live_mode, bool start_fullscreen);
	// Main thread: handles what is still queued, then destroys the window.
	void Destroy();
	bool Exists();

	// Main thread: handles window events until the CPU thread has finished; without a window it
	// only waits for that.
	void RunMessageLoop();

	// CPU thread: the run is over; ends RunMessageLoop.
	void PostCPUThreadFinished();

	// Any thread: asks the main thread to put the window into (or out of) borderless fullscreen;
	// nothing when it is in that state already by then, or there is no window.
	void RequestFullscreen(bool fullscreen);

	// Signal handler: a stop signal arrived; wakes RunMessageLoop, which acts on it. Only posts a
	// semaphore (async-signal-safe); a window's loop looks at the signal between its events.
	void WakeForStopSignal();

	// The render window for the GS device: surfaceless without a window, else the X11 display and
	// window with the window's size. Any thread.
	std::optional<WindowInfo> GetWindowInfo();

	// The client size "OXLE_HOST_WINDOW" asks for: "<width>x<height>", both positive.
	std::optional<std::pair<int, int>> ParseHostWindowSize(std::string_view text);

	// A window size of width x height made to fit an area of room_width x room_height: unchanged
	// when it fits, else as large as fits with the same aspect ratio (at least 1 x 1). Room of 0 or
	// less is no limit.
	std::pair<int, int> FitWindowSize(int width, int height, int room_width, int room_height);
} // namespace RunnerWindow

// Toggles borderless fullscreen on the runner window (main thread).
void SetRunnerWindowFullscreen();
bool IsRunnerWindowFullscreen();
