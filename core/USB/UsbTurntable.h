// The DJ turntable ("DJTurntable"): two turntables with three colour buttons each, a crossfader,
// an effects knob, a d-pad and the face buttons, reported as one HID input report.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include <cstdint>

namespace usb_pad
{
	struct DJTurntableState : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;

		int32_t port = 0;
		// Scales turntable rotation; some host turntables report tiny axis values.
		float turntable_multiplier = 1.0f;
		// 0-512 each.
		int16_t crossfader_left = 0;
		int16_t crossfader_right = 0;
		int16_t effects_knob_left = 0;
		int16_t effects_knob_right = 0;
		// 0-128 each.
		int16_t left_turntable_cw = 0;
		int16_t left_turntable_ccw = 0;
		int16_t right_turntable_cw = 0;
		int16_t right_turntable_ccw = 0;
		uint8_t dpad = 0;
		uint8_t hat = 0;
		// Bit n = bind index n.
		uint32_t buttons = 0;
		// Set by the console's output report 0x91; stored and saved, not otherwise used.
		bool output_report = false;
	};

	class DJTurntableDevice final : public DeviceProxy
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
} // namespace usb_pad
