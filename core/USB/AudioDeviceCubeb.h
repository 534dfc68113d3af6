// The host audio device on the cubeb library: one capture or playback stream whose audio callback
// exchanges bytes with the CPU thread through a locked ring. All devices share one library
// context, which also keeps the host's capture and playback device lists.
#pragma once

#include "core/USB/AudioDevice.h"
#include "core/USB/AudioRingBuffer.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct cubeb;
struct cubeb_stream;
struct CubebFunctions;

namespace usb_mic::audiodev_cubeb
{
	class CubebAudioDevice final : public AudioDevice
	{
	public:
		// device_name: a device identifier of the library's lists, "cubeb_default" or empty (both the
		// system default). A name the host does not list is reported here and fails Start.
		CubebAudioDevice(AudioDirection direction, int32_t channels, std::string device_name, int32_t latency_ms);
		~CubebAudioDevice() override;

		uint32_t ReadFrames(int16_t* dest, uint32_t frames) override;
		uint32_t WriteFrames(const int16_t* src, uint32_t frames) override;
		bool QueuedFrames(uint32_t* frames) override;
		void SetSampleRate(uint32_t rate) override;
		bool Start() override;
		void Stop() override;

		uint32_t GetSampleRate() const { return m_sample_rate; }
		bool IsRunning() const { return m_stream != nullptr; }
		// The stream's latency in frames, as the last Start chose it.
		uint32_t GetLatencyFrames() const { return m_latency_frames; }
		// The ring's capacity in bytes (what Start and SetSampleRate size it to).
		size_t GetBufferCapacity();

	private:
		static long DataCallback(cubeb_stream* stream, void* user, const void* input, void* output, long frames);

		// Stops and destroys the stream, if any.
		void CloseStream();
		size_t RingBytes() const;

		uint32_t m_sample_rate = 48000;
		int32_t m_latency_ms;
		uint32_t m_latency_frames = 0;
		const CubebFunctions* m_cubeb = nullptr; // set with the context
		cubeb* m_context = nullptr;
		cubeb_stream* m_stream = nullptr;
		std::string m_device_name;
		const void* m_device_id = nullptr; // null: the system default
		AudioRingBuffer m_ring;
		std::mutex m_mutex; // guards m_ring
	};

	// The host's devices of one direction as (identifier, friendly name) pairs; empty when the
	// library cannot be opened.
	std::vector<std::pair<std::string, std::string>> ListDevices(AudioDirection direction, bool* context_ok);
} // namespace usb_mic::audiodev_cubeb
