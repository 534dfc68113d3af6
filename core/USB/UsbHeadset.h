// The USB headset ("headset"): stereo playback and mono capture on host audio devices.
#pragma once

#include "core/USB/DeviceProxy.h"

#include <cstdint>

namespace usb_mic
{
	class HeadsetDevice final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;
	};
} // namespace usb_mic
