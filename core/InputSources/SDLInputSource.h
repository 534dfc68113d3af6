// SDLInputSource: the host's game controllers and joysticks through SDL2. A device with a gamepad
// mapping opens as a game controller, any other as a plain joystick. Key data keep one numbering
// whatever SDL version: gamepad buttons 0-25 (south, east, west, north, back, guide, start, the
// sticks, shoulders, D-pad, misc 1, paddles 1-4, touchpad, misc 2-6), joystick buttons from 26;
// gamepad axes 0-5 (left X/Y, right X/Y, triggers), joystick axes from 6; hat directions
// hat * 4 + direction (north, east, south, west).
//
// SDL's events are pumped only on the thread that owns SDL's video: with video up (the runner's
// window) that thread hands the controller events over through QueueHostEvent and Poll takes them
// from there; without video the source pumps SDL itself on the thread that polls it.
#pragma once

#include "core/Input/InputSource.h"

#include <SDL.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;

class SDLInputSource final : public InputSource
{
public:
	static constexpr uint32_t NUM_GAMEPAD_AXES = 6;
	static constexpr uint32_t NUM_GAMEPAD_BUTTONS = 26;
	static constexpr uint32_t FIRST_JOYSTICK_AXIS = NUM_GAMEPAD_AXES;
	static constexpr uint32_t FIRST_JOYSTICK_BUTTON = NUM_GAMEPAD_BUTTONS;
	static constexpr uint32_t MAX_LED_PLAYERS = 4;

	// Gamepad types in the numbering the key texts and glyph tables use.
	enum class GamepadType : uint8_t
	{
		Unknown = 0, // a plain joystick
		Standard = 1,
		Xbox360 = 2,
		XboxOne = 3,
		PS3 = 4,
		PS4 = 5,
		PS5 = 6,
		SwitchPro = 7,
		JoyConLeft = 8,
		JoyConRight = 9,
		JoyConPair = 10,
	};

	// Face-button labels: 0 none, 1 A, 2 B, 3 X, 4 Y, 5 Cross, 6 Circle, 7 Square, 8 Triangle.
	using ButtonLabel = uint8_t;

	SDLInputSource();
	~SDLInputSource() override;

	bool Initialize(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock) override;
	void ApplySettings(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock) override;
	bool RescanDevices() override;
	void Shutdown() override;
	bool IsInitialized() const override;
	void Poll() override;

	std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) override;
	std::string KeyToString(InputBindingKey key, bool display, bool migration) override;
	std::string KeyToIcon(InputBindingKey key) override;
	std::vector<std::pair<std::string, std::string>> EnumerateDevices() override;
	std::vector<InputBindingKey> EnumerateMotors() override;
	bool GetGenericBindingMapping(std::string_view device,
		std::vector<std::pair<GenericInputBinding, std::string>>* mapping) override;
	InputLayout GetDeviceLayout(uint32_t device_index) override;
	void SetMotorPairState(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
		float small_intensity) override;
	void SetMotorState(InputBindingKey key, float intensity) override;

	// The SDL joystick of the controller an identifier ("SDL-0") names, null when none; for force
	// feedback. No lock: the polling thread only.
	SDL_Joystick* GetJoystickForDevice(std::string_view device);

	// "SDLExtra"/"Player{n}LED" as 0x00RRGGBB (hexadecimal text), the player's default colour when
	// absent or unreadable; 0 for a player above 3.
	static uint32_t ReadPlayerLEDColour(SettingsInterface& si, uint32_t player);
	static void ClearPlayerLEDSettings(SettingsInterface& si);

	// The thread that owns SDL's video passes every event of its loop here; the controller events
	// are kept for Poll while a source is up (true: the event was taken). Any thread.
	static bool QueueHostEvent(const SDL_Event& event);

	// The labels SDL2 does not report, by gamepad type: south, east, west, north.
	static ButtonLabel GetFaceButtonLabel(GamepadType type, uint32_t face_button);
	// The type of a game controller's SDL2 type.
	static GamepadType ConvertControllerType(SDL_GameControllerType type);

private:
	struct Controller
	{
		SDL_Haptic* haptic = nullptr;
		SDL_GameController* gamepad = nullptr;
		SDL_Joystick* joystick = nullptr;
		std::array<uint16_t, 2> motor_intensity{};
		int haptic_effect = -1;
		SDL_JoystickID instance_id = -1;
		int32_t player_id = -1;
		bool gamepad_rumble = false;
		// SDL2 reports a Nintendo pad's face buttons by their labels: swapped back to positions.
		bool swap_face_buttons = false;
		GamepadType type = GamepadType::Unknown;
		// A PS3 pad with 16 axes and 11 buttons: pressures on joystick axes 6-15.
		bool pressure = false;
		std::vector<bool> mapped_buttons;
		std::vector<bool> mapped_axes;
		std::vector<uint8_t> hat_states;
		std::string name;
	};

	void LoadSettings(SettingsInterface& si);
	void SetHints();
	void SetHint(const char* name, const char* value);
	void RestoreHints();
	bool StartSubsystems();
	void StopSubsystems();
	void CloseAllControllers();
	void PumpEvents();
	void HandleEvent(const SDL_Event& event);
	void HandleHatEvent(Controller& controller, uint32_t hat, uint8_t value);
	bool OpenDevice(int device_index, bool as_gamepad);
	bool CloseDevice(SDL_JoystickID instance_id);
	void SendRumble(Controller& controller);
	void ApplyLEDColour(Controller& controller);
	Controller* FindControllerByInstance(SDL_JoystickID id);
	Controller* FindControllerByPlayer(int32_t player_id);
	std::optional<InputBindingKey> ParseOldFaceButton(uint32_t device_index, uint32_t letter);

	std::vector<Controller> m_controllers;
	std::mutex m_controllers_mutex;
	std::vector<int32_t> m_pending_migrations;
	std::array<uint32_t, MAX_LED_PLAYERS> m_player_led_colours{};
	std::vector<std::pair<std::string, std::string>> m_sdl_hints;
	// What SDL had before this source set its hints and log output: given back at shutdown, so that
	// another user of SDL in the process (the runner's own gamepad) sees SDL as it was.
	std::vector<std::pair<std::string, std::optional<std::string>>> m_previous_hints;
	SDL_LogOutputFunction m_previous_log_function = nullptr;
	void* m_previous_log_userdata = nullptr;
	bool m_subsystems_up = false;
	bool m_enhanced_mode = true;
	bool m_raw_input = false;
	bool m_ps5_player_led = true;
};
