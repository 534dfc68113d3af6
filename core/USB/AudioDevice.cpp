// The host audio device base, the factory the USB audio devices make their devices with, and the
// device choices of their settings.

#include "core/USB/AudioDevice.h"
#include "core/USB/AudioDeviceCubeb.h"

#include "core/Host.h"

#include <atomic>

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
		std::unique_ptr<AudioDevice> AudioCreateCubebDevice(AudioDirection direction, int32_t channels,
			std::string_view device_name, int32_t latency_ms)
		{
			return std::make_unique<audiodev_cubeb::CubebAudioDevice>(direction, channels, std::string(device_name),
				latency_ms);
		}

		std::atomic<AudioDeviceFactory> s_audio_device_factory{&AudioCreateCubebDevice};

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

	std::unique_ptr<AudioDevice> CreateAudioDevice(AudioDirection direction, int32_t channels,
		std::string_view device_name, int32_t latency_ms)
	{
		return s_audio_device_factory.load()(direction, channels, device_name, latency_ms);
	}

	void SetAudioDeviceFactory(AudioDeviceFactory factory)
	{
		s_audio_device_factory.store(factory ? factory : &AudioCreateCubebDevice);
	}

	std::vector<std::pair<std::string, std::string>> GetInputAudioDevices()
	{
		return AudioDeviceChoices(AudioDirection::Capture);
	}

	std::vector<std::pair<std::string, std::string>> GetOutputAudioDevices()
	{
		return AudioDeviceChoices(AudioDirection::Playback);
	}
} // namespace usb_mic
