// XInputSource: the four controller slots of the XInput library, loaded at run time. Reports the
// sticks, triggers and buttons of each connected slot, drives its two motors and names its inputs
// by fixed tables ("XInput-0/A", "XInput-0/+LeftX", "XInput-0/LargeMotor"). The device number is
// the slot.
//
// The library is reached through XInputLoader, a table of the calls the source makes. This
// system has no XInput library: its loader loads nothing, so Initialize fails and SDL serves
// these controllers.
#pragma once

#include "core/Input/InputSource.h"

#include <array>
#include <cstdint>

// The library's records, in its layout.
struct XInputGamepad
{
	uint16_t buttons;
	uint8_t left_trigger;
	uint8_t right_trigger;
	int16_t thumb_lx;
	int16_t thumb_ly;
	int16_t thumb_rx;
	int16_t thumb_ry;
};

struct XInputState
{
	uint32_t packet_number;
	XInputGamepad gamepad;
};
static_assert(sizeof(XInputState) == 16);

struct XInputVibration
{
	uint16_t left_motor_speed; // the large motor
	uint16_t right_motor_speed; // the small motor
};

struct XInputCapabilities
{
	uint8_t type;
	uint8_t sub_type;
	uint16_t flags;
	XInputGamepad gamepad;
	XInputVibration vibration;
};

// The extended state with analogue button pressures, 21 floats; sticks have up positive.
struct XInputExtendedState
{
	float dpad_up, dpad_right, dpad_down, dpad_left;
	float left_stick_x, left_stick_y;
	float left_shoulder, left_trigger, left_stick_button;
	float right_stick_x, right_stick_y;
	float right_shoulder, right_trigger, right_stick_button;
	float button_y, button_b, button_a, button_x;
	float back, start, guide;
};
static_assert(sizeof(XInputExtendedState) == 84);

// The calls of a loaded XInput library; a null entry is a call the library does not export.
// Each call gets `context` first and returns the library's result (0 is success).
struct XInputFunctions
{
	void* context = nullptr;
	// The state with the guide button where the library has it, else the plain state call.
	uint32_t (*get_state)(void* context, uint32_t user_index, XInputState* state) = nullptr;
	uint32_t (*set_state)(void* context, uint32_t user_index, XInputVibration* vibration) = nullptr;
	uint32_t (*get_capabilities)(void* context, uint32_t user_index, uint32_t flags, XInputCapabilities* caps) = nullptr;
	// Optional.
	uint32_t (*get_extended)(void* context, uint32_t user_index, XInputExtendedState* state) = nullptr;
	// The calling thread's last system error code.
	uint32_t (*get_last_error)(void* context) = nullptr;
};

// How the source reaches the platform's XInput library.
struct XInputLoader
{
	void* context = nullptr;
	// Loads the library and fills the table; false when no XInput library loads.
	bool (*load)(void* context, XInputFunctions* functions) = nullptr;
	// Frees what load loaded.
	void (*unload)(void* context) = nullptr;
};

class XInputSource final : public InputSource
{
public:
	static constexpr uint32_t NUM_SLOTS = 4;
	static constexpr uint32_t NUM_AXES = 6;
	static constexpr uint32_t NUM_BUTTONS = 15;
	// The library's answer for an empty slot.
	static constexpr uint32_t RESULT_DEVICE_NOT_CONNECTED = 1167;

	// This system's loader: it finds no library.
	static const XInputLoader& GetHostLoader();

	explicit XInputSource(const XInputLoader& loader = GetHostLoader());
	~XInputSource() override;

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

private:
	struct Slot
	{
		union
		{
			XInputState standard;
			XInputExtendedState extended;
		} last_state;
		XInputVibration motors;
		bool connected;
		bool has_large_motor;
		bool has_small_motor;
	};

	void Connect(uint32_t index);
	void Disconnect(uint32_t index);
	void CheckStandardState(uint32_t index, const XInputState& state);
	void CheckExtendedState(uint32_t index, const XInputExtendedState& state);
	void SendMotors(uint32_t index);

	XInputLoader m_loader;
	std::array<Slot, NUM_SLOTS> m_slots{};
	bool m_loaded = false;
	XInputFunctions m_functions{};
};
