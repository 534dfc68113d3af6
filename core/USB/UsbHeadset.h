// The USB headset ("headset"): stereo playback and mono capture on host audio devices.
#pragma once

#include "core/USB/DeviceProxy.h"

#include <cstdint>

class UsbHostServices;

namespace usb_mic
{
	// The headsets play and record on the audio devices of `host`, which outlives the proxy.
	class HeadsetDevice final : public DeviceProxy
	{
	public:
		explicit HeadsetDevice(UsbHostServices& host)
			: m_host(host)
		{
		}

		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const SettingInfo> Settings(uint32_t subtype) const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;

	private:
		UsbHostServices& m_host;
	};
} // namespace usb_mic
