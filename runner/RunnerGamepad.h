// RunnerGamepad: the gamepads of live mode through SDL's game controllers. SDL's event handling
// stays on the main thread, which opens the controllers as they appear and keeps the first one's
// button word; the CPU thread's menu step reads that word. The word is only handed out while the
// runner window has the input focus.
#pragma once

#include <cstdint>
#include <optional>

union SDL_Event;

namespace RunnerGamepad
{
	// Main thread, after the window exists: starts SDL's game-controller support, unless the
	// runner's environment says to ignore the gamepad (RunnerEnvironment::no_gamepad). Without it (or when it
	// fails to start) there is no gamepad for the rest of the run.
	void Open();
	// Main thread: closes the controllers and SDL's game-controller support.
	void Close();

	// Main thread: controller arrivals, removals and button changes.
	void HandleEvent(const SDL_Event& event);
	// Main thread: the runner window gained or lost the input focus.
	void SetInputFocus(bool focused);

	// Any thread: the button word of the first of up to four gamepads (0 when none is attached),
	// in the bit order of LiveGamepad; nothing when there is no gamepad support, it is ignored, or
	// the runner window does not have the input focus.
	std::optional<uint16_t> GetButtons();

	// Whether "OXLE_NO_GAMEPAD" (its value, or null when unset) asks to ignore the gamepad.
	bool IsIgnoredBy(const char* no_gamepad);
} // namespace RunnerGamepad
