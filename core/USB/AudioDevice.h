// AudioDevice: a host audio device that the USB audio devices (microphones, headset, the camera's
// microphone) exchange 16-bit PCM with. A frame is one sample per channel, interleaved. Devices are
// made by the devices' host services (UsbHostServices.h) from a device name as the settings store
// it; the settings pages offer the names from the capture and playback lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class AudioDirection : int32_t
{
	Capture = 0,
	Playback = 1,
};

class AudioDevice
{
public:
	AudioDevice(AudioDirection direction, int32_t channels);
	virtual ~AudioDevice();

	AudioDevice(const AudioDevice&) = delete;
	AudioDevice& operator=(const AudioDevice&) = delete;

	// Captured frames into dest (frames * channels samples); the frames delivered.
	virtual uint32_t ReadFrames(int16_t* dest, uint32_t frames) = 0;
	// Frames to play from src; the frames taken.
	virtual uint32_t WriteFrames(const int16_t* src, uint32_t frames) = 0;
	// The frames waiting in the device's buffer into *frames; false when no count was produced.
	// A device without a running stream answers true and leaves *frames as it was.
	virtual bool QueuedFrames(uint32_t* frames) = 0;
	// Changes the rate in Hz; a running stream restarts at it. The buffer is emptied.
	virtual void SetSampleRate(uint32_t rate) = 0;
	virtual bool Start() = 0;
	virtual void Stop() = 0;

	int32_t GetChannels() const { return m_channels; }

protected:
	AudioDirection m_direction;
	int32_t m_channels;
};

namespace usb_mic
{
	// The device name that opens the system's default device; an empty name means "not connected".
	inline constexpr const char* AUDIO_DEVICE_DEFAULT_NAME = "cubeb_default";

	// (stored value, label) choices for the settings: "Not Connected", the default device, then the
	// host's capture or playback devices.
	std::vector<std::pair<std::string, std::string>> GetInputAudioDevices();
	std::vector<std::pair<std::string, std::string>> GetOutputAudioDevices();
} // namespace usb_mic
