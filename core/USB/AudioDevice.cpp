// The host audio device base and the device choices of the USB audio devices' settings (the devices
// themselves are made by the host services, UsbHostServices.h).

#include "core/USB/AudioDevice.h"
#include "core/USB/AudioDeviceCubeb.h"

#include "core/Host.h"

AudioDevice::AudioDevice(AudioDirection direction, int32_t channels)
	: m_direction(direction)
	, m_channels(channels)
{
}

AudioDevice::~AudioDevice() = default;

namespace usb_mic
{
	namespace
	{
		std::vector<std::pair<std::string, std::string>> AudioDeviceChoices(AudioDirection direction)
		{
			std::vector<std::pair<std::string, std::string>> ret;
			ret.emplace_back("", Host::TranslateToString("USB", "Not Connected"));
			ret.emplace_back(AUDIO_DEVICE_DEFAULT_NAME,
				Host::TranslateToString("USB",
					(direction == AudioDirection::Capture) ? "Default Input Device" : "Default Output Device"));
			bool context_ok = false;
			for (auto& entry : audiodev_cubeb::ListDevices(direction, &context_ok))
				ret.push_back(std::move(entry));
			return ret;
		}
	} // namespace

	std::vector<std::pair<std::string, std::string>> GetInputAudioDevices()
	{
		return AudioDeviceChoices(AudioDirection::Capture);
	}

	std::vector<std::pair<std::string, std::string>> GetOutputAudioDevices()
	{
		return AudioDeviceChoices(AudioDirection::Playback);
	}
} // namespace usb_mic
