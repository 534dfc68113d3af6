// The RealPlay controllers ("RealPlay"): motion controllers in four subtypes, each with three
// acceleration axes and eight buttons.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include <cstdint>

namespace usb_pad
{
	inline constexpr uint32_t REALPLAY_SUBTYPE_COUNT = 4;
	inline constexpr int REALPLAY_REPORT_SIZE = 19;

	struct RealPlayState : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;

		int32_t port = 0;
		uint32_t subtype = 0;
		// Flips with every report; the low bit of byte 0 carries it.
		uint8_t toggle = 0;
		bool invert_x = false;
		bool invert_y = false;
		bool invert_z = false;
		// X, Y, Z as 16-bit little-endian words (0-4095), 8 zero bytes, the buttons, 4 zero bytes.
		uint8_t report[REALPLAY_REPORT_SIZE] = {};
	};

	class RealPlayDevice final : public DeviceProxy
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
