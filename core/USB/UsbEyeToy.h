// The USB camera ("webcam"): subtype 0, a camera with a register-programmed bridge chip, an image
// sensor behind the bridge's I2C port and a 16 kHz microphone; subtype 1, a camera without audio
// that sends small greyscale frames. Frames come encoded from the host video source and go out in
// isochronous IN packets framed by a header and an end-of-frame packet.
#pragma once

#include "core/USB/DeviceProxy.h"

#include <cstdint>

class UsbHostServices;

namespace usb_eyetoy
{
	// The cameras take their video source and their microphone's audio device from `host`, which
	// outlives the proxy.
	class EyeToyWebCamDevice final : public DeviceProxy
	{
	public:
		explicit EyeToyWebCamDevice(UsbHostServices& host)
			: m_host(host)
		{
		}

		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const char*> SubTypes() const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;

	private:
		UsbHostServices& m_host;
	};
} // namespace usb_eyetoy
