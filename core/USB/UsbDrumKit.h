// The Rock Band drum kit ("RBDrumKit"): five pads and the d-pad on the wheel's pad record, sent as
// the drum kit's input report.
#pragma once

#include "core/USB/UsbPad.h"

namespace usb_pad
{
	class RBDrumKitDevice final : public PadDevice
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const char*> SubTypes() const override;
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
	};
} // namespace usb_pad
