// The train controllers ("TrainController"): four HID-style controllers with power and brake
// levers (or notch buttons), a d-pad and buttons, and a master controller on a USB serial adapter
// that answers bulk reads with short text commands naming the lever notch, the reverser and the
// buttons pressed or released.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include <cstdint>
#include <string>

namespace usb_pad
{
	enum TrainSubtype : uint32_t
	{
		TRAIN_TYPE2 = 0,
		TRAIN_SHINKANSEN = 1,
		TRAIN_RYOJOHEN = 2,
		TRAIN_MASCON = 3,
		TRAIN_MASTER_CONTROLLER = 4,
		TRAIN_SUBTYPE_COUNT = 5,
	};

	// The master controller's notch counts, as the settings allow them.
	inline constexpr int32_t TRAIN_POWER_NOTCHES_MIN = 3;
	inline constexpr int32_t TRAIN_POWER_NOTCHES_MAX = 6;
	inline constexpr int32_t TRAIN_BRAKE_NOTCHES_MIN = 5;
	inline constexpr int32_t TRAIN_BRAKE_NOTCHES_MAX = 8;

	// "Nothing sent yet" for the master controller's last-sent markers.
	inline constexpr uint8_t TRAIN_NOTHING_SENT = 0xFF;

	struct TrainDeviceState : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;

		int32_t port = 0;
		uint32_t subtype = 0;
		// Subtypes 0-2: report the lever values as they are instead of the controller's steps.
		bool passthrough = false;
		uint8_t dpad = 0;
		uint8_t power = 0;
		uint8_t brake = 0;
		uint8_t hat = 0;
		// Bit n = binding 6 + n.
		uint16_t buttons = 0;

		// Subtypes 3 and 4: the notch position and reverser stepped by button presses.
		uint8_t power_notches = 5;
		uint8_t brake_notches = 8;
		// The buttons as the last read saw them, and the presses and releases since then (a button
		// tapped between two reads still counts).
		uint16_t previous_buttons = 0;
		uint16_t pressed_since_read = 0;
		uint16_t released_since_read = 0;
		uint8_t last_sent_position = TRAIN_NOTHING_SENT;
		int8_t position = 0;
		uint8_t last_sent_reverser = TRAIN_NOTHING_SENT;
		int8_t reverser = 1;
		// Master controller text a short read could not take yet; it goes out first next time.
		std::string pending_reply;
	};

	class TrainDevice final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const char*> SubTypes() const override;
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		float GetBindingValue(const USBDevice* dev, uint32_t bind_index) const override;
		void SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;
		void UpdateSettings(USBDevice* dev, SettingsInterface& si) const override;
	};
} // namespace usb_pad
