// The GunCon 2 light gun ("guncon2"). The game reads the buttons and the screen position the gun
// points at; the position comes from the host pointer (absolute aiming) or from four half-axis
// bindings (relative aiming), is placed inside the picture the emulator shows and mapped onto a
// simulated television screen whose size, centre and scale come from the settings or from a table
// of known games. A crosshair image can follow the aim as a software cursor.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace usb_lightgun
{
	inline constexpr int GUNCON2_REPORT_SIZE = 6;
	// Reports a calibration shot lasts; the last GUNCON2_CALIBRATION_OFFSCREEN of them aim at 0, 0.
	inline constexpr uint16_t GUNCON2_CALIBRATION_REPORTS = 12;

	// The binding indexes that are not plain report buttons.
	enum : uint32_t
	{
		GUNCON2_BIND_TRIGGER = 13,
		GUNCON2_BIND_SHOOT_OFFSCREEN = 16,
		GUNCON2_BIND_RECALIBRATE = 17,
		GUNCON2_BIND_RELATIVE_LEFT = 18,
		GUNCON2_BIND_RELATIVE_RIGHT = 19,
		GUNCON2_BIND_RELATIVE_UP = 20,
		GUNCON2_BIND_RELATIVE_DOWN = 21,
	};

	// What the gun asks of the host side: the pointer, the rectangle the picture is shown in, the
	// window size and the overlay's cursors. The VM manager installs it; until then (and for an
	// entry left empty) the pointer sits at 0, 0, every position lies outside the picture, the
	// window has no size and no cursor is drawn.
	struct HostHooks
	{
		// Absolute position of host pointer n in window pixels.
		std::pair<float, float> (*get_pointer_position)(uint32_t index) = nullptr;
		// Window pixels to 0-1 inside the shown picture, -1 for both outside it.
		void (*translate_window_to_display)(float window_x, float window_y, float* display_x, float* display_y) = nullptr;
		float (*get_window_width)() = nullptr;
		float (*get_window_height)() = nullptr;
		// Cursor slot 0 follows the host pointer, slots 1-4 their set position. Colours are 0xRRGGBB.
		void (*set_software_cursor)(uint32_t index, std::string image_path, float scale, uint32_t colour) = nullptr;
		void (*set_software_cursor_position)(uint32_t index, float x, float y) = nullptr;
		void (*clear_software_cursor)(uint32_t index) = nullptr;
	};
	void SetHostHooks(const HostHooks& hooks);

	// "cursor_color" text to 0xRRGGBB: an optional leading "#", then hexadecimal digits up to the
	// first other character; no digit or a value past 32 bits gives white (0xFFFFFF).
	uint32_t ParseCursorColour(std::string_view text);

	// One row of the known-games table: the screen a game expects the gun to aim on.
	struct GunCon2GameConfig
	{
		const char* serial;
		float scale_x; // percent
		float scale_y; // percent
		int32_t center_x;
		int32_t center_y;
		int32_t screen_width;
		int32_t screen_height;
	};
	// The table row of a disc serial (exact match), or null.
	const GunCon2GameConfig* FindGunCon2GameConfig(std::string_view serial);

	struct GunCon2State : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;

		int32_t port = 0;
		// One of the relative bindings is bound: the aim comes from them, not from the pointer.
		bool relative_mode = false;
		bool custom_config = false;

		// The simulated screen.
		int32_t screen_width = 640;
		int32_t screen_height = 240;
		float center_x = 320.0f;
		float center_y = 120.0f;
		float scale_x = 1.0f;
		float scale_y = 1.0f;

		// Bit n = binding bind index n.
		uint32_t buttons = 0;

		std::string cursor_path;
		float cursor_scale = 1.0f;
		// Not a colour, so the first settings read counts as a change.
		uint32_t cursor_colour = 0xFFFFFFFFu;

		float relative_left = 0.0f;
		float relative_right = 0.0f;
		float relative_up = 0.0f;
		float relative_down = 0.0f;

		// Set by the game (SET_REPORT): offsets taken off the position, halved when mode bit 8 is set.
		int16_t param_x = 0;
		int16_t param_y = 0;
		uint16_t param_mode = 0;

		// Reports left in a calibration shot and the position it froze.
		uint16_t calibration_timer = 0;
		uint16_t calibration_pos_x = 0;
		uint16_t calibration_pos_y = 0;

		// The known-games table was consulted for this device.
		bool auto_config_done = false;
	};

	class GunCon2Device final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		float GetBindingValue(const USBDevice* dev, uint32_t bind_index) const override;
		void SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;
		void UpdateSettings(USBDevice* dev, SettingsInterface& si) const override;
	};
} // namespace usb_lightgun
