// SDLAudioStream: the host audio stream over SDL2's audio devices. The device is opened for
// interleaved 32-bit float frames of the stream's output channels at its sample rate; SDL's audio
// thread calls back for each buffer, and the callback pulls frames from the ring.
#pragma once

#include "core/SPU2/AudioStream.h"

#include <cstdint>
#include <memory>

class Error;

class SDLAudioStream final : public AudioStream
{
public:
	SDLAudioStream(uint32_t sample_rate, const AudioStreamParameters& parameters);
	~SDLAudioStream() override;

	void SetPaused(bool paused) override;

	// The driver and device names of the settings are not used: SDL opens its default device on the
	// driver its own environment selects.
	static std::unique_ptr<AudioStream> Create(uint32_t sample_rate, const AudioStreamParameters& parameters,
		bool stretch_enabled, Error* error);

private:
	static void AudioCallback(void* userdata, uint8_t* stream, int len);

	uint32_t m_device_id = 0; // SDL_AudioDeviceID, 0 while none is open
};
