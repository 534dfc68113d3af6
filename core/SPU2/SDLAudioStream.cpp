// The SDL back end: the audio subsystem, the device and its callback.

#include "core/SPU2/SDLAudioStream.h"
#include "core/SPU2/AudioFrameConverters.h"

#include "common/Console.h"
#include "common/Error.h"

#include <SDL.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
	std::mutex s_sdl_audio_mutex;
	bool s_sdl_audio_started = false;

	void StopSDLAudio()
	{
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
	}

	// Starts SDL's audio subsystem once per process; it stops at exit.
	bool StartSDLAudio(Error* error)
	{
		std::unique_lock lock(s_sdl_audio_mutex);
		if (s_sdl_audio_started)
			return true;
		SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "KORVU");
		if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
		{
			Error::SetString(error, fmt::format("SDL_InitSubSystem(SDL_INIT_AUDIO) failed: {}", SDL_GetError()));
			return false;
		}
		s_sdl_audio_started = true;
		std::atexit(&StopSDLAudio);
		return true;
	}
} // namespace

SDLAudioStream::SDLAudioStream(uint32_t sample_rate, const AudioStreamParameters& parameters)
	: AudioStream(sample_rate, parameters)
{
}

SDLAudioStream::~SDLAudioStream()
{
	// Closing waits for the callback to return: the ring outlives every pull.
	if (m_device_id != 0)
		SDL_CloseAudioDevice(m_device_id);
}

std::unique_ptr<AudioStream> SDLAudioStream::Create(uint32_t sample_rate, const AudioStreamParameters& parameters,
	bool stretch_enabled, Error* error)
{
	if (!StartSDLAudio(error))
		return {};

	std::unique_ptr<SDLAudioStream> stream = std::make_unique<SDLAudioStream>(sample_rate, parameters);
	const uint32_t frames = GetBufferSizeForMS(
		sample_rate, parameters.OutputLatencyMinimal ? parameters.BufferMS : parameters.OutputLatencyMS);

	SDL_AudioSpec desired = {};
	desired.freq = static_cast<int>(sample_rate);
	desired.format = AUDIO_F32LSB;
	desired.channels = static_cast<Uint8>(stream->GetOutputChannels());
	desired.samples = static_cast<Uint16>(std::min<uint32_t>(frames, UINT16_MAX));
	desired.callback = &SDLAudioStream::AudioCallback;
	desired.userdata = stream.get();
	SDL_AudioSpec obtained = {};
	// No changes allowed: SDL converts to whatever the device takes, and the callback always sees
	// the format asked for. The device opens paused.
	const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
	if (device == 0)
	{
		Error::SetString(error, fmt::format("SDL_OpenAudioDevice() failed: {}", SDL_GetError()));
		return {};
	}
	stream->m_device_id = device;
	Console::WriteFmt(Console::LogLevel::Verbose, Console::Color_Default, "Requested {} frame buffer, got {} frame buffer\n",
		frames, obtained.samples);

	stream->InitializeBuffers(
		AudioFrameConverters::GetConverter(stream->GetExpansionMode(), AudioFrameConverters::Host::SDL), stretch_enabled);
	SDL_PauseAudioDevice(device, 0);
	return stream;
}

void SDLAudioStream::AudioCallback(void* userdata, uint8_t* stream, int len)
{
	if (len <= 0)
		return;
	SDLAudioStream* self = static_cast<SDLAudioStream*>(userdata);
	const uint32_t frame_bytes = static_cast<uint32_t>(sizeof(float)) * self->GetOutputChannels();
	const uint32_t frames = static_cast<uint32_t>(len) / frame_bytes;
	self->PullFrames(reinterpret_cast<float*>(stream), frames);
	// A length that is not a whole number of frames leaves a tail: silence.
	const uint32_t filled = frames * frame_bytes;
	if (filled < static_cast<uint32_t>(len))
		std::memset(stream + filled, 0, static_cast<size_t>(len) - filled);
}

void SDLAudioStream::SetPaused(bool paused)
{
	if (paused == IsPaused())
		return;
	if (m_device_id != 0)
		SDL_PauseAudioDevice(m_device_id, paused ? 1 : 0);
	AudioStream::SetPaused(paused);
}
