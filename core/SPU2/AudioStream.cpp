// The host audio stream: the ring between the sound processor and a host back end, and the time
// stretching that keeps the ring near its target fill.

#include "core/SPU2/AudioStream.h"
#include "core/SPU2/CubebAudioStream.h"
#include "core/SPU2/SDLAudioStream.h"
#include "core/SPU2/SurroundDecoder.h"

#include "common/Console.h"
#include "common/Cubeb/CubebLibrary.h"
#include "common/DynamicLibrary.h"
#include "common/Error.h"
#include "core/Host.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace
{
	// Carries sound from a producer to a host callback through a ring of interleaved float frames,
	// without locks. PushChunk takes stereo chunks, widens them through the surround decoder if
	// expansion is on, and writes them straight or through SoundTouch; PullFrames converts ring
	// frames to the host's channel order, covers gaps and applies the volume. The producer owns
	// the write position, while both sides may move the read position. InitializeBuffers must run
	// before either side is used. With stretching on, the ring's fill steers the tempo after each
	// chunk.
	constexpr const char* BACKEND_DISPLAY_NAMES[] = {"Null (No Output)", "Cubeb", "SDL"};
	constexpr const char* EXPANSION_DISPLAY_NAMES[] = {"Disabled (Stereo)", "Stereo with LFE", "Quadraphonic",
		"Quadraphonic with LFE", "5.1 Surround", "7.1 Surround"};

	// Per expansion mode: the ring's channels, the host's, the decoder layout (-1 none) and whether
	// the LFE channel is filled.
	struct ExpansionModeInfo
	{
		uint8_t internal_channels;
		uint8_t output_channels;
		int8_t layout;
		bool lfe;
	};
	// Rows are indexed by the enum's value, so their order must follow AudioExpansionMode. Both
	// quadraphonic rows decode 5 channels: without LFE the converter drops the fifth, so a frame
	// takes 5 floats in the ring but 4 at the host.
	constexpr ExpansionModeInfo EXPANSION_MODES[] = {
		{2, 2, -1, false},
		{3, 3, SurroundDecoder::LAYOUT_STEREO_LFE, true},
		{5, 4, SurroundDecoder::LAYOUT_QUAD, false},
		{5, 5, SurroundDecoder::LAYOUT_QUAD, true},
		{6, 6, SurroundDecoder::LAYOUT_51, true},
		{8, 8, SurroundDecoder::LAYOUT_71, true},
	};

	const ExpansionModeInfo& GetExpansionModeInfo(AudioExpansionMode mode)
	{
		const size_t i = static_cast<size_t>(mode);
		return EXPANSION_MODES[i < std::size(EXPANSION_MODES) ? i : 0];
	}

	uint32_t RoundUpTo64(uint32_t frames)
	{
		return (frames + 63) & ~63u;
	}

	// SoundTouch through its C interface, loaded on first use. Linked into the program, the library
	// would set "flush to zero" and "denormals are zero" for the whole process as it loads (it is
	// built with fast floating-point math); loaded here, that happens in the loading thread only,
	// and that thread's floating-point state is put back at once.
	struct SoundTouchApi
	{
		void* (*create)();
		void (*destroy)(void* h);
		void (*set_tempo)(void* h, float tempo);
		void (*set_channels)(void* h, unsigned int channels);
		void (*set_sample_rate)(void* h, unsigned int rate);
		int (*set_setting)(void* h, int id, int value);
		void (*put_samples)(void* h, const float* samples, unsigned int frames);
		unsigned int (*receive_samples)(void* h, float* out, unsigned int max_frames);
		void (*clear)(void* h);
	};

	enum SoundTouchSetting : int
	{
		SETTING_USE_AA_FILTER = 0,
		SETTING_USE_QUICKSEEK = 2,
		SETTING_SEQUENCE_MS = 3,
		SETTING_SEEKWINDOW_MS = 4,
		SETTING_OVERLAP_MS = 5,
	};

	std::mutex s_soundtouch_mutex;
	DynamicLibrary s_soundtouch_library;
	SoundTouchApi s_st = {};
	bool s_soundtouch_loaded = false;

	// Returns at once after a first success. The flag is set only when every function was found,
	// so after a failure the next call tries again, without reopening a library that is already
	// open. s_st must not be used unless this returned true.
	bool LoadSoundTouch(Error* error)
	{
		std::unique_lock lock(s_soundtouch_mutex);
		if (s_soundtouch_loaded)
			return true;
		const unsigned int mxcsr = _mm_getcsr();
		const bool opened = s_soundtouch_library.IsOpen() || s_soundtouch_library.Open("libSoundTouchDll.so.1", error);
		_mm_setcsr(mxcsr);
		if (!opened)
			return false;
		const bool ok = s_soundtouch_library.GetSymbol("soundtouch_createInstance", &s_st.create) &&
						s_soundtouch_library.GetSymbol("soundtouch_destroyInstance", &s_st.destroy) &&
						s_soundtouch_library.GetSymbol("soundtouch_setTempo", &s_st.set_tempo) &&
						s_soundtouch_library.GetSymbol("soundtouch_setChannels", &s_st.set_channels) &&
						s_soundtouch_library.GetSymbol("soundtouch_setSampleRate", &s_st.set_sample_rate) &&
						s_soundtouch_library.GetSymbol("soundtouch_setSetting", &s_st.set_setting) &&
						s_soundtouch_library.GetSymbol("soundtouch_putSamples", &s_st.put_samples) &&
						s_soundtouch_library.GetSymbol("soundtouch_receiveSamples", &s_st.receive_samples) &&
						s_soundtouch_library.GetSymbol("soundtouch_clear", &s_st.clear);
		if (!ok)
		{
			Error::SetString(error, "The SoundTouch library lacks a function this program uses.");
			return false;
		}
		s_soundtouch_loaded = true;
		return true;
	}
} // namespace

AudioStream::AudioStream(uint32_t sample_rate, const AudioStreamParameters& parameters)
	: m_sample_rate(sample_rate)
	, m_parameters(parameters)
{
	// An unknown mode is stored as Disabled, since AllocateRing tests the mode itself and would
	// otherwise allocate an expand buffer for a stream that has no decoder.
	if (static_cast<size_t>(m_parameters.ExpansionMode) >= std::size(EXPANSION_MODES))
		m_parameters.ExpansionMode = AudioExpansionMode::Disabled;
	const ExpansionModeInfo& info = GetExpansionModeInfo(m_parameters.ExpansionMode);
	m_internal_channels = info.internal_channels;
	m_output_channels = info.output_channels;
}

AudioStream::~AudioStream()
{
	DestroyRing();
	DestroyStretcher();
	m_expand_output = nullptr;
	m_expander.reset();
}

void AudioStream::SetPaused(bool paused)
{
	m_paused = paused;
}

std::unique_ptr<AudioStream> AudioStream::CreateStream(AudioBackend backend, uint32_t sample_rate,
	const AudioStreamParameters& parameters, const char* driver_name, const char* device_name, bool stretch_enabled,
	Error* error)
{
	Console::WriteFmt(Console::LogLevel::Info, Console::Color_Default,
		"Creating {} audio stream, sample rate = {}, expansion = {}, buffer = {}, latency = {}, stretching {}, driver = {}, "
		"device = {}\n",
		GetBackendName(backend), sample_rate, GetExpansionModeName(parameters.ExpansionMode), parameters.BufferMS,
		parameters.OutputLatencyMS, stretch_enabled ? "enabled" : "disabled", driver_name ? driver_name : "",
		device_name ? device_name : "");
	switch (backend)
	{
		case AudioBackend::Null:
			return CreateNullStream(sample_rate, parameters.BufferMS);
		case AudioBackend::Cubeb:
		{
			// libcubeb is opened by the first cubeb stream.
			const CubebFunctions* cubeb = CubebLibrary::Get(error);
			if (!cubeb)
				return {};
			return CubebAudioStream::Create(*cubeb, sample_rate, parameters, driver_name, device_name, stretch_enabled,
				error);
		}
		case AudioBackend::SDL:
			return SDLAudioStream::Create(sample_rate, parameters, stretch_enabled, error);
		default:
			Error::SetString(error, "Unknown audio backend.");
			return {};
	}
}

// Of the caller's settings only the buffer length is passed on, capped to fit 16 bits. Volume 0
// makes every pull silent, and if nothing pulls, the ring fills up and WriteDirect drops further
// chunks.
std::unique_ptr<AudioStream> AudioStream::CreateNullStream(uint32_t sample_rate, uint32_t buffer_ms)
{
	AudioStreamParameters parameters;
	parameters.BufferMS = static_cast<uint16_t>(std::min<uint32_t>(buffer_ms, UINT16_MAX));
	std::unique_ptr<AudioStream> stream = std::make_unique<AudioStream>(sample_rate, parameters);
	stream->InitializeBuffers(&AudioStream::CopyStereoFrames, false);
	stream->SetVolume(0);
	return stream;
}

// Rounds down to whole frames, then up to a multiple of 64: 50 ms at 48000 Hz is 2400 frames,
// which becomes 2432.
uint32_t AudioStream::GetBufferSizeForMS(uint32_t sample_rate, uint32_t ms)
{
	return RoundUpTo64((sample_rate * ms) / 1000);
}

uint32_t AudioStream::GetMSForBufferSize(uint32_t sample_rate, uint32_t frames)
{
	return (RoundUpTo64(frames) * 1000) / sample_rate;
}

const char* AudioStream::GetBackendName(AudioBackend backend)
{
	return Config::GetAudioBackendName(backend);
}

std::optional<AudioBackend> AudioStream::ParseBackendName(std::string_view name)
{
	return Config::ParseAudioBackendName(name);
}

const char* AudioStream::GetBackendDisplayName(AudioBackend backend)
{
	const size_t i = static_cast<size_t>(backend);
	return i < std::size(BACKEND_DISPLAY_NAMES) ? Host::TranslateToCString("AudioStream", BACKEND_DISPLAY_NAMES[i]) : "";
}

const char* AudioStream::GetExpansionModeName(AudioExpansionMode mode)
{
	return Config::GetAudioExpansionModeName(mode);
}

std::optional<AudioExpansionMode> AudioStream::ParseExpansionMode(std::string_view name)
{
	return Config::ParseAudioExpansionMode(name);
}

const char* AudioStream::GetExpansionModeDisplayName(AudioExpansionMode mode)
{
	const size_t i = static_cast<size_t>(mode);
	return i < std::size(EXPANSION_DISPLAY_NAMES) ? Host::TranslateToCString("AudioStream", EXPANSION_DISPLAY_NAMES[i]) : "";
}

void AudioStream::CopyStereoFrames(float* dest, const float* src, uint32_t frames)
{
	std::memcpy(dest, src, sizeof(float) * 2 * frames);
}

// The converter must read frames of m_internal_channels and write frames of m_output_channels. The
// stretch mode is settled first because the ring's size and the stretcher depend on it; if
// SoundTouch cannot be loaded the stream still starts, unstretched.
void AudioStream::InitializeBuffers(FrameConverter converter, bool stretch_enabled)
{
	m_frame_converter = converter;
	Error error;
	if (stretch_enabled && !LoadSoundTouch(&error))
	{
		Console::WarningFmt("Time stretching is not available ({}); the sound plays without it.", error.GetDescription());
		stretch_enabled = false;
	}
	m_stretch_mode = stretch_enabled ? AudioStretchMode::Stretch : AudioStretchMode::Off;
	m_paused = false;
	AllocateRing();
	CreateExpander();
	CreateStretcher();
}

void AudioStream::CreateExpander()
{
	const ExpansionModeInfo& info = GetExpansionModeInfo(m_parameters.ExpansionMode);
	if (info.layout < 0)
		return;
	m_expand_output = nullptr;
	m_expand_position = 0;
	m_expander = std::make_unique<SurroundDecoder>(static_cast<uint32_t>(info.layout), ExpandBlockSize());
	m_expander->SetBassRedirection(info.lfe);
	m_expander->SetCircularWrap(m_parameters.ExpandCircularWrap);
	m_expander->SetShift(m_parameters.ExpandShift);
	m_expander->SetDepth(m_parameters.ExpandDepth);
	m_expander->SetFocus(m_parameters.ExpandFocus);
	m_expander->SetCenterImage(m_parameters.ExpandCenterImage);
	m_expander->SetFrontSeparation(m_parameters.ExpandFrontSeparation);
	m_expander->SetRearSeparation(m_parameters.ExpandRearSeparation);
	// The decoder gets the cutoffs as fractions of half the sample rate: a setting of 90 at 48000
	// Hz becomes 90 * 2 / 48000 = 0.00375.
	m_expander->SetLowCutoff(static_cast<float>(m_parameters.ExpandLowCutoff) * 2.0f / static_cast<float>(m_sample_rate));
	m_expander->SetHighCutoff(static_cast<float>(m_parameters.ExpandHighCutoff) * 2.0f / static_cast<float>(m_sample_rate));
}

uint32_t AudioStream::ExpandBlockSize() const
{
	// Whole chunks fill a block, and the decoder needs a power of two: the loaded setting is one
	// from 128 to 8192, anything else set in code is brought into that range here.
	uint32_t size = 128;
	// 3000 becomes 4096, 0 stays at 128 and 20000 stops at 8192.
	while (size < m_parameters.ExpandBlockSize && size < 8192)
		size <<= 1;
	return size;
}

void AudioStream::AllocateRing()
{
	// Stretching gets 16 times the room, which leaves headroom above the target fill. With 50 ms
	// at 48000 Hz the ring has 38400 frames and the target is 2432; without stretching both are
	// 2432.
	const uint32_t ms = (m_stretch_mode == AudioStretchMode::Stretch) ? m_parameters.BufferMS * 16u : m_parameters.BufferMS;
	// A ring below 128 frames could never take a chunk (and one of 0 frames has no position at all).
	m_buffer_size = std::max(RoundUpTo64((ms * m_sample_rate) / 1000), MIN_BUFFER_FRAMES);
	m_target_buffer_size = GetBufferSizeForMS(m_sample_rate, m_parameters.BufferMS);
	m_buffer = std::make_unique<float[]>(static_cast<size_t>(m_buffer_size) * m_internal_channels);
	m_staging_buffer = std::make_unique<float[]>(CHUNK_SIZE * m_internal_channels);
	if (m_parameters.ExpansionMode != AudioExpansionMode::Disabled)
		m_expand_buffer = std::make_unique<float[]>(static_cast<size_t>(ExpandBlockSize()) * 2);
	m_rpos.store(0, std::memory_order_relaxed);
	m_wpos.store(0, std::memory_order_relaxed);
	Console::WriteFmt(Console::LogLevel::Verbose, Console::Color_Default,
		"Allocated buffer of {} frames for buffer of {} ms [expansion {} (block size {}), stretch {}, target size {}].\n",
		m_buffer_size, m_parameters.BufferMS, GetExpansionModeName(m_parameters.ExpansionMode), m_parameters.ExpandBlockSize,
		(m_stretch_mode == AudioStretchMode::Stretch) ? "enabled" : "disabled", m_target_buffer_size);
}

void AudioStream::DestroyRing()
{
	m_expand_buffer.reset();
	m_staging_buffer.reset();
	m_buffer.reset();
	m_buffer_size = 0;
	m_rpos.store(0, std::memory_order_relaxed);
	m_wpos.store(0, std::memory_order_relaxed);
}

void AudioStream::CreateStretcher()
{
	if (m_stretch_mode != AudioStretchMode::Stretch)
		return;
	DestroyStretcher();
	m_soundtouch = s_st.create();
	s_st.set_sample_rate(m_soundtouch, m_sample_rate);
	s_st.set_channels(m_soundtouch, m_internal_channels);
	s_st.set_setting(m_soundtouch, SETTING_USE_QUICKSEEK, m_parameters.StretchUseQuickSeek);
	s_st.set_setting(m_soundtouch, SETTING_USE_AA_FILTER, m_parameters.StretchUseAAFilter);
	s_st.set_setting(m_soundtouch, SETTING_SEQUENCE_MS, m_parameters.StretchSequenceLengthMS);
	s_st.set_setting(m_soundtouch, SETTING_SEEKWINDOW_MS, m_parameters.StretchSeekWindowMS);
	s_st.set_setting(m_soundtouch, SETTING_OVERLAP_MS, m_parameters.StretchOverlapMS);
	s_st.set_tempo(m_soundtouch, m_nominal_tempo);
	// 5 is above the limit AdjustStretchTempo tests, so its first call does a full reset and
	// replaces the 0 in m_dynamic_target_usage before dividing by it.
	m_stretch_reset.store(5, std::memory_order_relaxed);
	m_stretch_ok_count = 0;
	m_stretch_inactive = false;
	m_dynamic_target_usage = 0.0f;
	m_average_position = 0;
	m_average_available = 0;
}

void AudioStream::DestroyStretcher()
{
	if (m_soundtouch)
		s_st.destroy(m_soundtouch);
	m_soundtouch = nullptr;
}

uint32_t AudioStream::GetBufferedFrames() const
{
	if (m_buffer_size == 0)
		return 0;
	const uint32_t rpos = m_rpos.load(std::memory_order_acquire);
	const uint32_t wpos = m_wpos.load(std::memory_order_acquire);
	// Adding the size keeps the unsigned difference from going below zero: with 2432 frames, read
	// position 2400 and write position 100, (100 + 2432 - 2400) % 2432 = 132. Equal positions mean
	// empty, so writers must leave at least one frame free.
	return (wpos + m_buffer_size - rpos) % m_buffer_size;
}

// Called by the consumer after a read and by the producer on an overrun. If the other side moved
// the position first, the exchange fails and reloads it, and the step is worked out again. The
// step is cut to the frames in use, so the read position never passes the write position.
void AudioStream::AdvanceReadPosition(uint32_t frames)
{
	uint32_t rpos = m_rpos.load(std::memory_order_acquire);
	for (;;)
	{
		const uint32_t wpos = m_wpos.load(std::memory_order_acquire);
		const uint32_t used = (wpos + m_buffer_size - rpos) % m_buffer_size;
		const uint32_t next = (rpos + std::min(frames, used)) % m_buffer_size;
		if (m_rpos.compare_exchange_weak(rpos, next, std::memory_order_acq_rel, std::memory_order_acquire))
			return;
	}
}

void AudioStream::PushChunk(const float* frames)
{
	if (m_expander)
	{
		// Decoded sound lags by one block: each chunk goes into the block being gathered, and the
		// same stretch of the previous block's output goes out.
		std::memcpy(&m_expand_buffer[static_cast<size_t>(m_expand_position) * 2], frames, sizeof(float) * CHUNK_SIZE * 2);
		// Null until the first block is decoded; up to then nothing reaches the ring.
		if (m_expand_output)
			WriteInternalChunk(m_expand_output + static_cast<size_t>(m_expand_position) * m_internal_channels);
		m_expand_position += CHUNK_SIZE;
		if (m_expand_position >= m_expander->GetBlockSize())
		{
			m_expand_position = 0;
			m_expand_output = m_expander->Decode(m_expand_buffer.get());
		}
		return;
	}
	WriteInternalChunk(frames);
}

void AudioStream::WriteInternalChunk(const float* frames)
{
	if (m_stretch_mode == AudioStretchMode::Stretch)
		StretchWrite(frames);
	else
		WriteDirect(frames);
}

void AudioStream::WriteDirect(const float* frames)
{
	const uint32_t used = GetBufferedFrames();
	const uint32_t free_frames = m_buffer_size - used;
	// A chunk that does not fit is dropped whole. Exactly CHUNK_SIZE free frames are not enough
	// either: filling them would make the positions equal, and the full ring would count as empty.
	if (free_frames <= CHUNK_SIZE)
		return;
	WriteToRing(frames, CHUNK_SIZE);
}

// The caller has made sure of room for count frames. The copy splits at the ring's end: 64 frames
// at position 2400 of 2432 go as 32 there and 32 at the start, leaving position 32. The position
// is published last, with release order, so a consumer that sees it also sees the samples.
void AudioStream::WriteToRing(const float* frames, uint32_t count)
{
	const uint32_t channels = m_internal_channels;
	uint32_t wpos = m_wpos.load(std::memory_order_relaxed);
	const uint32_t first = std::min(count, m_buffer_size - wpos);
	std::memcpy(&m_buffer[static_cast<size_t>(wpos) * channels], frames, sizeof(float) * first * channels);
	if (first < count)
		std::memcpy(&m_buffer[0], frames + first * channels, sizeof(float) * (count - first) * channels);
	wpos = (wpos + count) % m_buffer_size;
	m_wpos.store(wpos, std::memory_order_release);
}

// One chunk in may give no frames or several rounds of them, because the stretcher holds frames
// back and the tempo changes their number; hence the loop until it returns nothing. On an overrun
// old frames are discarded, where WriteDirect drops the new ones.
void AudioStream::StretchWrite(const float* frames)
{
	s_st.put_samples(m_soundtouch, frames, CHUNK_SIZE);
	for (;;)
	{
		const uint32_t received = s_st.receive_samples(m_soundtouch, m_staging_buffer.get(), CHUNK_SIZE);
		if (received == 0)
			break;
		const uint32_t free_frames = m_buffer_size - GetBufferedFrames();
		if (free_frames <= received)
		{
			// Overrun: the oldest frames make room. The consumer may move the read position at the
			// same time; the shared advance keeps both moves.
			m_stretch_reset.fetch_add(1, std::memory_order_relaxed);
			AdvanceReadPosition(128);
		}
		WriteToRing(m_staging_buffer.get(), received);
	}
	AdjustStretchTempo();
}

// Steers the tempo by a moving average of the ring's fill against its target. A ring that is too
// full gives a tempo above 1, which yields fewer frames per chunk and lets the ring drain; one
// that is too empty gives a tempo below 1.
void AudioStream::AdjustStretchTempo()
{
	float base = static_cast<float>(m_target_buffer_size) * m_nominal_tempo;
	// Overruns and underruns each add 1 to this counter; at 5 the averages gathered so far are
	// dropped and the target starts again from base.
	if (m_stretch_reset.load(std::memory_order_relaxed) > 4)
	{
		m_stretch_inactive = false;
		m_stretch_ok_count = 0;
		m_dynamic_target_usage = base;
		m_average_available = 1;
	}
	else if (m_average_available < AVERAGING_BUFFER_SIZE)
	{
		m_average_available++;
	}

	const float usage = static_cast<float>(GetBufferedFrames()) / m_dynamic_target_usage;
	m_average_fullness[m_average_position] = usage;
	m_average_position = (m_average_position + 1) % AVERAGING_BUFFER_SIZE;

	const uint32_t count = std::min(m_average_available, AVERAGING_WINDOW);
	float sum = 0.0f;
	// m_average_position is already past the newest entry, so i = 0 reads the one just written and
	// the loop walks back. Adding the buffer size keeps the index from going below zero.
	for (uint32_t i = 0; i < count; i++)
		sum += m_average_fullness[(m_average_position + AVERAGING_BUFFER_SIZE - 1 - i) % AVERAGING_BUFFER_SIZE];
	float tempo = (count > 0) ? sum / static_cast<float>(count) : 0.0f;
	if (tempo == 0.0f)
		tempo = 1.0f;
	// The root softens corrections: 1.44 becomes 1.2 and 0.25 becomes 0.5, while an average of 2
	// or more acts in full.
	if (tempo < 2.0f)
		tempo = std::sqrt(tempo);
	tempo = std::clamp(tempo, 0.05f, 50.0f);
	// Raises the target while slowed down. At a steady tempo of 0.64, base grows by 1 / 0.8 and
	// the ring settles near 0.8 of the plain target, where it would otherwise sink to 0.64 of it.
	if (tempo < 1.0f)
		base /= std::sqrt(tempo);

	// The target moves a hundredth of the way towards base / tempo with each chunk. Once tempo and
	// target are both within about a tenth of normal, it snaps to base so that no small offset
	// lingers.
	m_dynamic_target_usage += (base / tempo - m_dynamic_target_usage) / 100.0f;
	if (tempo >= 0.9f && tempo <= 1.1f && m_dynamic_target_usage >= base * 0.9f && m_dynamic_target_usage <= base * 1.1f)
		m_dynamic_target_usage = base;

	float chosen;
	// Entering and leaving the inactive state use different limits, so it does not flicker:
	// entering takes 50 chunks in a row within about 4 percent of 1, leaving takes a tempo above
	// 1.2 or below 1 / 1.2.
	if (m_stretch_inactive)
	{
		if (tempo < 0.8333333f || tempo > 1.2f)
		{
			m_stretch_inactive = false;
			m_stretch_ok_count = 0;
			chosen = tempo;
		}
		else
		{
			chosen = m_nominal_tempo;
		}
	}
	else if (tempo >= 0.9615385f && tempo <= 1.04f)
	{
		if (++m_stretch_ok_count >= 50)
		{
			m_stretch_inactive = true;
			chosen = m_nominal_tempo;
		}
		else
		{
			chosen = tempo;
		}
	}
	else
	{
		m_stretch_ok_count = 0;
		chosen = tempo;
	}
	s_st.set_tempo(m_soundtouch, chosen);
	if (m_stretch_reset.load(std::memory_order_relaxed) >= 5)
		m_stretch_reset.store(0, std::memory_order_relaxed);
}

// The read position moves only after the copy, so until then WriteDirect counts these frames as
// used and cannot overwrite them.
void AudioStream::ReadFrames(float* dest, uint32_t frames)
{
	const uint32_t rpos = m_rpos.load(std::memory_order_acquire);
	const uint32_t first = std::min(frames, m_buffer_size - rpos);
	m_frame_converter(dest, &m_buffer[static_cast<size_t>(rpos) * m_internal_channels], first);
	if (first < frames)
		m_frame_converter(dest + first * m_output_channels, &m_buffer[0], frames - first);
	AdvanceReadPosition(frames);
}

void AudioStream::PullFrames(float* dest, uint32_t frames)
{
	const uint32_t channels = m_output_channels;
	const uint32_t available = GetBufferedFrames();
	bool silent = false;
	uint32_t got = 0;
	if (m_filling)
	{
		// While filling, silence is played until enough has gathered. At 50 ms and 48000 Hz that
		// is 38400 / 32 = 1200, rounded up to 1216 frames, with stretching, and 64 frames without.
		const uint32_t threshold =
			RoundUpTo64((m_stretch_mode == AudioStretchMode::Stretch) ? m_buffer_size / 32 : m_buffer_size / 400);
		if (available < threshold)
			silent = true;
		else
			m_filling = false;
	}
	if (!silent)
	{
		if (available < frames)
		{
			// The frames left are still played now; the wait for a refill starts with the next
			// pull.
			m_filling = true;
			if (m_stretch_mode == AudioStretchMode::Stretch)
				m_stretch_reset.fetch_add(1, std::memory_order_relaxed);
			if (available == 0)
				silent = true;
			else
				got = available;
		}
		else
		{
			got = frames;
		}
	}

	if (silent)
	{
		std::memset(dest, 0, sizeof(float) * frames * channels);
	}
	else if (got > 0)
	{
		ReadFrames(dest, got);
		if (got < frames)
		{
			// Spread the frames there are over the whole request, nearest neighbour. Output frame k
			// takes frame (k * step) >> 16, never one after k, so walking from the last frame down
			// spreads them in place: every frame is read before anything overwrites it.
			const uint32_t step = static_cast<uint32_t>(static_cast<double>(got) / frames * 65536.0);
			// With 100 frames for a request of 400, step is 16384: frame 399 takes (399 * 16384)
			// >> 16 = 99, and frame 4 takes 1.
			for (uint32_t k = frames; k-- > 0;)
			{
				const uint32_t index = static_cast<uint32_t>((static_cast<uint64_t>(k) * step) >> 16);
				if (index != k)
					std::memcpy(dest + static_cast<size_t>(k) * channels, dest + static_cast<size_t>(index) * channels,
						sizeof(float) * channels);
			}
		}
	}

	if (m_volume != 100)
	{
		const float factor = static_cast<float>(m_volume) / 100.0f;
		for (uint32_t i = 0; i < frames * channels; i++)
			dest[i] *= factor;
	}
}

void AudioStream::SetVolume(uint32_t volume)
{
	m_volume = volume;
}

void AudioStream::SetNominalTempo(float tempo)
{
	m_nominal_tempo = tempo;
	// While the stretcher is correcting, the nominal tempo acts only through the target in
	// AdjustStretchTempo. In the inactive state it is the tempo that plays, so it is applied at
	// once.
	if (m_soundtouch && m_stretch_inactive)
		s_st.set_tempo(m_soundtouch, tempo);
}

// The ring is rebuilt because its size depends on the mode, and the sound in it is lost. No pull
// may run while the ring is gone, hence the pause; a stream that was already paused stays paused.
// If SoundTouch cannot be loaded, the ring is still rebuilt, for Off.
void AudioStream::ChangeStretchMode(AudioStretchMode mode)
{
	if (mode == m_stretch_mode)
		return;
	const bool paused_here = !m_paused;
	if (paused_here)
		SetPaused(true);
	DestroyRing();
	DestroyStretcher();
	Error error;
	if (mode == AudioStretchMode::Stretch && !LoadSoundTouch(&error))
	{
		Console::WarningFmt("Time stretching is not available ({}); the sound plays without it.", error.GetDescription());
		mode = AudioStretchMode::Off;
	}
	m_stretch_mode = mode;
	AllocateRing();
	CreateStretcher();
	if (paused_here)
		SetPaused(false);
}

// With the expander in use, the ring stays empty after this until a whole new block has been
// gathered and decoded.
void AudioStream::FlushBuffers()
{
	if (m_expander)
	{
		m_expander->Flush();
		m_expand_output = nullptr;
		m_expand_position = 0;
	}
	if (m_soundtouch)
	{
		s_st.clear(m_soundtouch);
		s_st.set_tempo(m_soundtouch, m_nominal_tempo);
	}
	// Moving the write position to the read position empties the ring. Only the producer's side
	// writes m_wpos, so this must not run alongside PushChunk.
	m_wpos.store(m_rpos.load(std::memory_order_acquire), std::memory_order_release);
}
