// The silent host audio device.

#include "core/USB/AudioDeviceNoop.h"

#include <algorithm>

namespace usb_mic::audiodev_noop
{
	NoopAudioDevice::NoopAudioDevice(AudioDirection direction, int32_t channels)
		: AudioDevice(direction, channels)
	{
	}

	NoopAudioDevice::~NoopAudioDevice() = default;

	uint32_t NoopAudioDevice::ReadFrames(int16_t* dest, uint32_t frames)
	{
		std::fill_n(dest, static_cast<size_t>(frames) * static_cast<size_t>(std::max(m_channels, 0)), int16_t{0});
		return frames;
	}

	uint32_t NoopAudioDevice::WriteFrames(const int16_t* src, uint32_t frames)
	{
		return frames;
	}

	bool NoopAudioDevice::QueuedFrames(uint32_t* frames)
	{
		// Nothing is ever buffered, so there is no count to give; the caller's stays.
		return true;
	}

	void NoopAudioDevice::SetSampleRate(uint32_t rate)
	{
		// Silence has no rate.
	}

	bool NoopAudioDevice::Start()
	{
		return true;
	}

	void NoopAudioDevice::Stop()
	{
		// There is no stream to stop.
	}
} // namespace usb_mic::audiodev_noop
