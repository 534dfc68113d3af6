// The gamepads of live mode.

#include "runner/RunnerGamepad.h"
#include "runner/LiveGamepad.h"
#include "runner/RunnerState.h"

#include "common/Console.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

namespace
{
	// As many gamepads as the menu looks at.
	constexpr size_t MAX_GAMEPADS = 4;

	// Main thread only.
	bool s_open = false;
	// Open controllers in the order they arrived.
	std::vector<SDL_GameController*> s_controllers;

	// Written by the main thread, read by the CPU thread.
	std::atomic<bool> s_available{false};
	// False until the first SetInputFocus(true), so GetButtons gives nothing before then, even
	// with a gamepad open.
	std::atomic<bool> s_focused{false};
	std::atomic<uint16_t> s_buttons{0};

	// Only the buttons listed here reach the word; triggers, stick movement and the guide button
	// set no bit.
	constexpr struct
	{
		SDL_GameControllerButton sdl_button;
		uint16_t bit;
	} BUTTON_MAP[] = {
		{SDL_CONTROLLER_BUTTON_DPAD_UP, LiveGamepad::DPAD_UP},
		{SDL_CONTROLLER_BUTTON_DPAD_DOWN, LiveGamepad::DPAD_DOWN},
		{SDL_CONTROLLER_BUTTON_DPAD_LEFT, LiveGamepad::DPAD_LEFT},
		{SDL_CONTROLLER_BUTTON_DPAD_RIGHT, LiveGamepad::DPAD_RIGHT},
		{SDL_CONTROLLER_BUTTON_START, LiveGamepad::START},
		{SDL_CONTROLLER_BUTTON_BACK, LiveGamepad::BACK},
		{SDL_CONTROLLER_BUTTON_LEFTSTICK, LiveGamepad::LEFT_THUMB},
		{SDL_CONTROLLER_BUTTON_RIGHTSTICK, LiveGamepad::RIGHT_THUMB},
		{SDL_CONTROLLER_BUTTON_LEFTSHOULDER, LiveGamepad::LEFT_SHOULDER},
		{SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, LiveGamepad::RIGHT_SHOULDER},
		{SDL_CONTROLLER_BUTTON_A, LiveGamepad::A},
		{SDL_CONTROLLER_BUTTON_B, LiveGamepad::B},
		{SDL_CONTROLLER_BUTTON_X, LiveGamepad::X},
		{SDL_CONTROLLER_BUTTON_Y, LiveGamepad::Y},
	};

	// The first attached gamepad's buttons.
	void UpdateButtons()
	{
		// Built afresh each time, so a released button drops out and the word ends as 0 when no
		// gamepad is attached.
		uint16_t word = 0;
		for (size_t i = 0; i < s_controllers.size() && i < MAX_GAMEPADS; i++)
		{
			SDL_GameController* controller = s_controllers[i];
			// A detached controller stays in the list until its removal event; it is passed over
			// here but still uses up one of the four places.
			if (!SDL_GameControllerGetAttached(controller))
				continue;
			for (const auto& [sdl_button, bit] : BUTTON_MAP)
			{
				if (SDL_GameControllerGetButton(controller, sdl_button))
					word |= bit;
			}
			// Stop at the first attached gamepad, even with nothing pressed: buttons of several
			// gamepads are never merged.
			break;
		}
		s_buttons.store(word, std::memory_order_release);
	}

	void CloseController(SDL_JoystickID instance_id)
	{
		const auto it = std::find_if(s_controllers.begin(), s_controllers.end(), [instance_id](SDL_GameController* c) {
			return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == instance_id;
		});
		if (it == s_controllers.end())
			return;
		SDL_GameControllerClose(*it);
		s_controllers.erase(it);
	}
} // namespace

// Only the first character counts: null, "" and "0" give false, "1" and "no" give true, and so
// "01" gives false.
bool RunnerGamepad::IsIgnoredBy(const char* no_gamepad)
{
	return no_gamepad && no_gamepad[0] != '\0' && no_gamepad[0] != '0';
}

void RunnerGamepad::Open()
{
	if (s_open || Runner::GetState().environment.no_gamepad)
		return;

	if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
	{
		Console::Warning("No gamepad support: %s", SDL_GetError());
		return;
	}

	// Controllers already attached arrive as added events.
	s_open = true;
	// Cleared before support is announced, so that a reader that sees s_available set does not get
	// an older word.
	s_buttons.store(0);
	s_available.store(true);
}

void RunnerGamepad::Close()
{
	if (!s_open)
		return;

	// Withdrawn first, so that GetButtons turns to nothing before the handles go. The controllers
	// must be closed while SDL's subsystem still runs.
	s_available.store(false);
	for (SDL_GameController* controller : s_controllers)
		SDL_GameControllerClose(controller);
	s_controllers.clear();
	s_buttons.store(0);
	SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
	s_open = false;
}

void RunnerGamepad::HandleEvent(const SDL_Event& event)
{
	if (!s_open)
		return;

	switch (event.type)
	{
		case SDL_CONTROLLERDEVICEADDED:
			// For an added event "which" is a device index, for a removed one an instance id; the
			// two are not interchangeable.
			if (SDL_GameController* controller = SDL_GameControllerOpen(event.cdevice.which))
			{
				// A device may be reported twice (present at start and announced); keep one handle.
				const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
				const bool known = std::any_of(s_controllers.begin(), s_controllers.end(), [id](SDL_GameController* c) {
					return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id;
				});
				// SDL counts the opens of a device, so this close only gives back the extra one
				// and the listed handle stays valid.
				if (known)
					SDL_GameControllerClose(controller);
				else
					s_controllers.push_back(controller);
			}
			UpdateButtons();
			break;

		case SDL_CONTROLLERDEVICEREMOVED:
			CloseController(event.cdevice.which);
			// The next controller in arrival order may now be first, and its held buttons count at
			// once.
			UpdateButtons();
			break;

		case SDL_CONTROLLERBUTTONDOWN:
		case SDL_CONTROLLERBUTTONUP:
			// The event only triggers a reread, so buttons of a gamepad other than the first
			// change nothing.
			UpdateButtons();
			break;

		default:
			break;
	}
}

void RunnerGamepad::SetInputFocus(bool focused)
{
	s_focused.store(focused, std::memory_order_release);
	if (focused && s_open)
		UpdateButtons();
}

std::optional<uint16_t> RunnerGamepad::GetButtons()
{
	// Nothing differs from 0 here: 0 means that gamepad input is live but no mapped button is
	// down.
	if (!s_available.load(std::memory_order_acquire) || !s_focused.load(std::memory_order_acquire))
		return std::nullopt;
	return s_buttons.load(std::memory_order_acquire);
}
