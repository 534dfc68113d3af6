// The Seamic ("seamic"): a composite device with a microphone (the microphone device built inside
// it) and an 8-bit joystick with ten buttons, reported on the wheel's pad record (report type 5).
#pragma once

#include "core/USB/UsbPad.h"

class UsbHostServices;

namespace usb_pad
{
	struct SeamicState : PadDeviceState
	{
		// The microphone inside; owned, destroyed with the Seamic.
		USBDevice* mic = nullptr;
	};

	// The Seamics' microphones open their sources on the audio devices of `host`, which outlives the
	// proxy.
	class SeamicDevice final : public PadDevice
	{
	public:
		explicit SeamicDevice(UsbHostServices& host)
			: m_host(host)
		{
		}

		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const char*> SubTypes() const override;
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;

	private:
		UsbHostServices& m_host;
	};
} // namespace usb_pad
