// AudioStream: the host side of sound output. The sound processor pushes chunks of 64 stereo
// frames on the CPU thread; a host back end pulls converted frames on its own thread. Between them
// is a single-producer, single-consumer ring of float frames, with optional stereo-to-surround
// expansion (SurroundDecoder) in front of it and optional time stretching through SoundTouch (its C
// interface, loaded when a stream first stretches). Used directly, the class is the null back end:
// nobody pulls, so chunks are dropped once the ring is full.
#pragma once

#include "core/Config.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

class Error;
class SurroundDecoder;

enum class AudioStretchMode : uint8_t
{
	Off,
	Stretch,
};

class AudioStream
{
public:
	using FrameConverter = void (*)(float* dest, const float* src, uint32_t frames);

	static constexpr uint32_t CHUNK_SIZE = 64;
	// The smallest ring: one that can take a chunk beside the frame the writer never fills.
	static constexpr uint32_t MIN_BUFFER_FRAMES = 128;

	AudioStream(uint32_t sample_rate, const AudioStreamParameters& parameters);
	virtual ~AudioStream();
	virtual void SetPaused(bool paused);

	static std::unique_ptr<AudioStream> CreateStream(AudioBackend backend, uint32_t sample_rate,
		const AudioStreamParameters& parameters, const char* driver_name, const char* device_name, bool stretch_enabled,
		Error* error);
	static std::unique_ptr<AudioStream> CreateNullStream(uint32_t sample_rate, uint32_t buffer_ms);

	static uint32_t GetBufferSizeForMS(uint32_t sample_rate, uint32_t ms);
	static uint32_t GetMSForBufferSize(uint32_t sample_rate, uint32_t frames);
	static const char* GetBackendName(AudioBackend backend);
	static std::optional<AudioBackend> ParseBackendName(std::string_view name);
	static const char* GetBackendDisplayName(AudioBackend backend);
	static const char* GetExpansionModeName(AudioExpansionMode mode);
	static std::optional<AudioExpansionMode> ParseExpansionMode(std::string_view name);
	static const char* GetExpansionModeDisplayName(AudioExpansionMode mode);
	static void CopyStereoFrames(float* dest, const float* src, uint32_t frames);

	uint32_t GetSampleRate() const { return m_sample_rate; }
	uint32_t GetVolume() const { return m_volume; }
	uint32_t GetBufferSize() const { return m_buffer_size; }
	uint32_t GetOutputChannels() const { return m_output_channels; }
	AudioStretchMode GetStretchMode() const { return m_stretch_mode; }
	bool IsPaused() const { return m_paused; }
	float GetNominalTempo() const { return m_nominal_tempo; }
	uint32_t GetBufferedFrames() const;

	// Producer side (CPU thread): 64 interleaved stereo frames; frames that do not fit are dropped.
	void PushChunk(const float* frames);
	// Consumer side (the back end's thread): always fills frames × output channels floats.
	void PullFrames(float* dest, uint32_t frames);

	void SetVolume(uint32_t volume);
	void SetNominalTempo(float tempo);
	void ChangeStretchMode(AudioStretchMode mode);
	void FlushBuffers();

	AudioExpansionMode GetExpansionMode() const { return m_parameters.ExpansionMode; }
	const AudioStreamParameters& GetParameters() const { return m_parameters; }

protected:
	void InitializeBuffers(FrameConverter converter, bool stretch_enabled);

private:
	void AllocateRing();
	void DestroyRing();
	void CreateStretcher();
	void DestroyStretcher();
	void CreateExpander();
	uint32_t ExpandBlockSize() const;
	// 64 frames of the ring's layout, stretched or written directly.
	void WriteInternalChunk(const float* frames);
	void WriteToRing(const float* frames, uint32_t count);
	void WriteDirect(const float* frames);
	void StretchWrite(const float* frames);
	void AdjustStretchTempo();
	void ReadFrames(float* dest, uint32_t frames);
	// Moves the read position on by up to `frames`, never past the write position; both the
	// consumer and a stretched overrun on the producer's side go through here.
	void AdvanceReadPosition(uint32_t frames);

	uint32_t m_sample_rate;
	uint32_t m_volume = 100;
	AudioStreamParameters m_parameters;
	uint8_t m_internal_channels = 2;
	uint8_t m_output_channels = 2;
	AudioStretchMode m_stretch_mode = AudioStretchMode::Off;
	bool m_stretch_inactive = false;
	bool m_filling = false;
	bool m_paused = false;

	uint32_t m_buffer_size = 0;
	std::unique_ptr<float[]> m_buffer;
	FrameConverter m_frame_converter = nullptr;
	std::atomic<uint32_t> m_rpos{0};
	std::atomic<uint32_t> m_wpos{0};

	void* m_soundtouch = nullptr; // SoundTouch instance, while stretching
	uint32_t m_target_buffer_size = 0;
	std::atomic<uint32_t> m_stretch_reset{5};
	uint32_t m_stretch_ok_count = 0;
	float m_nominal_tempo = 1.0f;
	float m_dynamic_target_usage = 0.0f;
	static constexpr uint32_t AVERAGING_BUFFER_SIZE = 256;
	static constexpr uint32_t AVERAGING_WINDOW = 50;
	float m_average_fullness[AVERAGING_BUFFER_SIZE] = {};
	uint32_t m_average_position = 0;
	uint32_t m_average_available = 0;
	std::unique_ptr<float[]> m_staging_buffer;

	std::unique_ptr<SurroundDecoder> m_expander;
	std::unique_ptr<float[]> m_expand_buffer; // stereo frames gathered for the next decoder block
	const float* m_expand_output = nullptr; // the decoder's previous block, none before the first
	uint32_t m_expand_position = 0;
};
