// USB audio-class microphones ("singstar"): a capture-only device in three hardware variants, one
// of which carries two players' microphones in one stereo stream. Its construction routine also
// builds the microphones inside other devices (the camera, the Seamic); its audio-class value
// conversions serve the headset too.
#pragma once

#include "core/USB/DeviceProxy.h"

#include <cstdint>

class UsbHostServices;

namespace usb_mic
{
	// The microphones open their sources on the audio devices of `host`, which outlives the proxy.
	class MicrophoneDevice final : public DeviceProxy
	{
	public:
		explicit MicrophoneDevice(UsbHostServices& host)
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

		// The shared construction, with sources from the audio devices of `host`: subtype 0-2 picks
		// the descriptors; a dual microphone reads the "player1_device_name"/"player2_device_name"
		// settings, a single one "input_device_name", of the type `devtype` in the port's section.
		// Null (with an on-screen error where the user can act) when no source is named or one does
		// not start, or for a subtype above 2.
		static USBDevice* CreateDevice(UsbHostServices& host, SettingsInterface& si, uint32_t port, uint32_t subtype,
			bool dual_mic, uint32_t sample_rate, const char* devtype);

	private:
		UsbHostServices& m_host;
	};

	// Audio-class volume controls: the device keeps 0-255, the wire carries signed 16-bit.
	uint8_t VolumeFromWire(int16_t value);
	uint16_t VolumeToWire(uint8_t volume);
	// Audio-class sampling-frequency controls: three bytes, little-endian.
	void SampleRateToWire(uint8_t* data, uint32_t rate);
	uint32_t SampleRateFromWire(const uint8_t* data);
	// A sample at a 0-255 volume.
	inline int16_t ScaleSample(int16_t sample, uint8_t volume)
	{
		return static_cast<int16_t>(static_cast<int32_t>(sample) * volume / 255);
	}
} // namespace usb_mic
