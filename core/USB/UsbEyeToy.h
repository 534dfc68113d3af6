// The USB camera ("webcam"): subtype 0, a camera with a register-programmed bridge chip, an image
// sensor behind the bridge's I2C port and a 16 kHz microphone; subtype 1, a camera without audio
// that sends small greyscale frames. Frames come encoded from the host video source and go out in
// isochronous IN packets framed by a header and an end-of-frame packet.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/EyeToyVideoDevice.h"

#include <cstdint>
#include <memory>

namespace usb_eyetoy
{
	class EyeToyWebCamDevice final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const char*> SubTypes() const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;
	};

	// The host video source of a camera being created: a capture on the host's V4L2 devices
	// (UsbHostServices.cpp).
	std::unique_ptr<VideoDevice> CreateHostVideoDevice();
} // namespace usb_eyetoy
