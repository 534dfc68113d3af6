// The silent host audio device: capture gives silence, playback swallows what it is given. It
// stands in where no host device is configured.
#pragma once

#include "core/USB/AudioDevice.h"

namespace usb_mic::audiodev_noop
{
	class NoopAudioDevice final : public AudioDevice
	{
	public:
		NoopAudioDevice(AudioDirection direction, int32_t channels);
		~NoopAudioDevice() override;

		uint32_t ReadFrames(int16_t* dest, uint32_t frames) override;
		uint32_t WriteFrames(const int16_t* src, uint32_t frames) override;
		bool QueuedFrames(uint32_t* frames) override;
		void SetSampleRate(uint32_t rate) override;
		bool Start() override;
		void Stop() override;
	};
} // namespace usb_mic::audiodev_noop
