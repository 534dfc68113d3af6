// The Buzz quiz controller ("BuzzDevice"): four handsets of five buttons each (the red buzzer and
// four colour buttons) on one HID device that reports only when a button changes.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include <cstdint>

namespace usb_pad
{
	inline constexpr int BUZZ_REPORT_SIZE = 5;

	struct BuzzState : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;

		int32_t port = 0;
		// Bytes 2-4 hold the 20 button bits (5 × handset + colour); bytes 0-1 and the high nibble
		// of byte 4 are fixed once the first report went out.
		uint8_t data[BUZZ_REPORT_SIZE] = {};
		uint8_t last_data[BUZZ_REPORT_SIZE] = {};
	};

	class BuzzDevice final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		float GetBindingValue(const USBDevice* dev, uint32_t bind_index) const override;
		void SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const override;
	};
} // namespace usb_pad
