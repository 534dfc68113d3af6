// The Trance Vibrator ("TranceVibrator"): a vibration accessory. The console sets its strength with
// a vendor control request, and the strength drives the host motors bound to the port.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include <cstdint>

namespace usb_pad
{
	struct TranceVibratorState : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;

		int32_t port = 0;
	};

	class TranceVibratorDevice final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
	};
} // namespace usb_pad
