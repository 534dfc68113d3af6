// The cubeb back end: context, latency, device choice and the output stream. cubeb is called
// through the table the stream is created with.

#include "core/SPU2/CubebAudioStream.h"
#include "core/SPU2/AudioFrameConverters.h"

#include "common/Console.h"
#include "common/Cubeb/CubebLibrary.h"
#include "common/Error.h"
#include "core/Host.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <cstdarg>
#include <cstdio>

namespace
{
	constexpr const char* CUBEB_TR_CONTEXT = "AudioStream";
	constexpr char32_t ICON_SPEAKER = 0xF028;

	// The layout has to describe as many channels as the stream's output channel count, which
	// Create passes beside it in the same parameters. Disabled and unlisted modes come out as
	// plain stereo.
	cubeb_channel_layout GetCubebLayout(AudioExpansionMode mode)
	{
		switch (mode)
		{
			case AudioExpansionMode::StereoLFE: return CUBEB_LAYOUT_STEREO_LFE;
			case AudioExpansionMode::Quadraphonic: return CUBEB_LAYOUT_QUAD;
			case AudioExpansionMode::QuadraphonicLFE: return CUBEB_LAYOUT_QUAD_LFE;
			case AudioExpansionMode::Surround51: return CUBEB_LAYOUT_3F2_LFE_BACK;
			case AudioExpansionMode::Surround71: return CUBEB_LAYOUT_3F4_LFE;
			case AudioExpansionMode::Disabled:
			default: return CUBEB_LAYOUT_STEREO;
		}
	}

	void CubebStateCallback(cubeb_stream*, void*, cubeb_state)
	{
		// State changes come from our own start and stop calls; nothing to follow up.
	}
} // namespace

CubebAudioStream::CubebAudioStream(uint32_t sample_rate, const AudioStreamParameters& parameters)
	: AudioStream(sample_rate, parameters)
{
}

CubebAudioStream::~CubebAudioStream()
{
	DestroyContextAndStream();
}

// Also cleans up after a Create that failed halfway: each handle is tested on its own, so a
// context without a stream is fine. With neither handle set, m_cubeb is not touched and may still
// be null. The stream goes before the context it was made in, and clearing the handles makes a
// second call harmless.
void CubebAudioStream::DestroyContextAndStream()
{
	// The host stream stops before the base part frees the ring it reads.
	if (m_stream)
	{
		m_cubeb->stream_stop(m_stream);
		m_cubeb->stream_destroy(m_stream);
		m_stream = nullptr;
	}
	if (m_context)
	{
		m_cubeb->destroy(m_context);
		m_context = nullptr;
	}
}

void CubebAudioStream::LogCallback(const char* format, ...)
{
	char buffer[1024];
	// The message is formatted here, then passed on as an argument rather than as a format, so
	// braces in cubeb's text are printed as they are. Anything past 1023 characters is cut off.
	va_list ap;
	va_start(ap, format);
	std::vsnprintf(buffer, sizeof(buffer), format, ap);
	va_end(ap);
	Console::WriteFmt(Console::LogLevel::Verbose, Console::Color_Default, "{}\n", buffer);
}

std::string CubebAudioStream::GetErrorName(int error)
{
	switch (error)
	{
		case CUBEB_ERROR_DEVICE_UNAVAILABLE: return fmt::format("CUBEB_ERROR_DEVICE_UNAVAILABLE ({})", error);
		case CUBEB_ERROR_NOT_SUPPORTED: return fmt::format("CUBEB_ERROR_NOT_SUPPORTED ({})", error);
		case CUBEB_ERROR_INVALID_PARAMETER: return fmt::format("CUBEB_ERROR_INVALID_PARAMETER ({})", error);
		case CUBEB_ERROR_INVALID_FORMAT: return fmt::format("CUBEB_ERROR_INVALID_FORMAT ({})", error);
		case CUBEB_ERROR: return fmt::format("CUBEB_ERROR ({})", error);
		case CUBEB_OK: return fmt::format("CUBEB_OK ({})", error);
		default: return "CUBEB_ERROR_UNKNOWN";
	}
}

const void* CubebAudioStream::SelectDevice(int enumerate_result, const cubeb_device_collection* devices, const char* name)
{
	// After a failed enumeration the collection is not read at all.
	if (enumerate_result != CUBEB_OK)
	{
		Console::WriteFmt(Console::LogLevel::Warning, Console::Color_StrongOrange,
			"cubeb_enumerate_devices() returned {}, using default device.\n", GetErrorName(enumerate_result));
		return nullptr;
	}
	for (size_t i = 0; i < devices->count; i++)
	{
		const cubeb_device_info& info = devices->device[i];
		// Compares the text of the identifier, not the friendly name, and the match must be exact.
		// Entries without an identifier are skipped, since a string_view cannot be built from
		// null.
		if (!info.device_id || std::string_view(info.device_id) != name)
			continue;
		// A null handle would mean the default device to the caller, so a match without one ends
		// in the "not found" message instead of being reported as in use.
		if (!info.devid)
			break;
		Console::WriteFmt(Console::LogLevel::Info, Console::Color_Default, "Using output device '{}' ({}).\n",
			info.device_id, info.friendly_name ? info.friendly_name : info.device_id);
		return info.devid;
	}
	// The translated text is only known at run time, hence fmt::runtime. A translation has to
	// remain a valid format string for the one argument, or fmt throws.
	VMHooks::AddKeyedOSDMessage("AudioDeviceUnavailable",
		fmt::format(fmt::runtime(Host::TranslateToStringView(CUBEB_TR_CONTEXT,
						"Requested audio output device '{}' not found, using default.")),
			name),
		15.0f, ICON_SPEAKER);
	return nullptr;
}

std::unique_ptr<AudioStream> CubebAudioStream::Create(const CubebFunctions& library, uint32_t sample_rate,
	const AudioStreamParameters& parameters, const char* driver_name, const char* device_name, bool stretch_enabled,
	Error* error)
{
	std::unique_ptr<CubebAudioStream> stream = std::make_unique<CubebAudioStream>(sample_rate, parameters);
	// Set before init, because the destructor calls through this table as soon as there is a
	// context. Every early return below relies on that destructor for its cleanup.
	stream->m_cubeb = &library;
	library.set_log_callback(CUBEB_LOG_NORMAL, &CubebAudioStream::LogCallback);

	// An empty driver name counts as none: null leaves the choice of backend to cubeb.
	const char* backend = (driver_name && driver_name[0]) ? driver_name : nullptr;
	int rv = library.init(&stream->m_context, "KORVU", backend);
	if (rv != CUBEB_OK)
	{
		// Keeps the destructor from destroying a context that was never made.
		stream->m_context = nullptr;
		Error::SetString(error, fmt::format("Could not initialize cubeb context: {}", GetErrorName(rv)));
		return {};
	}

	const AudioExpansionMode mode = stream->GetExpansionMode();
	cubeb_stream_params params = {};
	params.format = CUBEB_SAMPLE_FLOAT32LE;
	params.rate = sample_rate;
	params.channels = stream->GetOutputChannels();
	params.layout = GetCubebLayout(mode);
	params.prefs = CUBEB_STREAM_PREF_NONE;

	// With minimal latency the buffer length is only the fallback for backends that cannot report
	// a minimum; otherwise the reported minimum replaces it below.
	const uint32_t requested_ms = parameters.OutputLatencyMinimal ? parameters.BufferMS : parameters.OutputLatencyMS;
	const uint32_t requested_frames = GetBufferSizeForMS(sample_rate, requested_ms);
	uint32_t latency_frames = requested_frames;
	uint32_t min_latency_frames = 0;
	rv = library.get_min_latency(stream->m_context, &params, &min_latency_frames);
	if (rv == CUBEB_ERROR_NOT_SUPPORTED)
	{
		Console::WriteFmt(Console::LogLevel::Verbose, Console::Color_Default,
			"Cubeb backend does not support latency queries, using latency of {} ms ({} frames).\n", requested_ms,
			latency_frames);
	}
	else if (rv != CUBEB_OK)
	{
		Error::SetString(error, fmt::format("cubeb_get_min_latency() failed: {}", GetErrorName(rv)));
		return {};
	}
	else
	{
		const uint32_t min_latency_ms = GetMSForBufferSize(sample_rate, min_latency_frames);
		Console::WriteFmt(Console::LogLevel::Verbose, Console::Color_Default, "Minimum latency: {} ms ({} audio frames)\n",
			min_latency_ms, min_latency_frames);
		if (parameters.OutputLatencyMinimal)
		{
			latency_frames = min_latency_frames;
		}
		else if (min_latency_ms > parameters.OutputLatencyMS)
		{
			// The larger of the two wins: with 20 ms requested, a minimum of 25 ms switches to the
			// minimum's frame count, while one of 20 ms or less keeps the requested frames.
			Console::WriteFmt(Console::LogLevel::Warning, Console::Color_StrongOrange,
				"Minimum latency is above requested latency: {} vs {}, adjusting to compensate.\n", min_latency_frames,
				requested_frames);
			latency_frames = min_latency_frames;
		}
	}

	cubeb_devid device = nullptr;
	cubeb_device_collection devices = {};
	bool have_devices = false;
	if (device_name && device_name[0])
	{
		rv = library.enumerate_devices(stream->m_context, CUBEB_DEVICE_TYPE_OUTPUT, &devices);
		// Only a successful enumeration leaves a collection to release.
		have_devices = (rv == CUBEB_OK);
		device = SelectDevice(rv, &devices, device_name);
	}

	// The ring and its converter must exist before cubeb gets the callback that pulls from them.
	stream->InitializeBuffers(AudioFrameConverters::GetConverter(mode, AudioFrameConverters::Host::Cubeb), stretch_enabled);

	char stream_name[32];
	// The object's address serves as a name that differs between streams alive at the same time.
	std::snprintf(stream_name, sizeof(stream_name), "%p", static_cast<void*>(stream.get()));
	rv = library.stream_init(stream->m_context, &stream->m_stream, stream_name, nullptr, nullptr, device, &params,
		latency_frames, &CubebAudioStream::DataCallback, &CubebStateCallback, stream.get());
	// Released only now because the chosen device handle came from this collection and stream_init
	// has just used it. Doing it ahead of the result check covers the failure path too.
	if (have_devices)
		library.device_collection_destroy(stream->m_context, &devices);
	if (rv != CUBEB_OK)
	{
		stream->m_stream = nullptr;
		Error::SetString(error, fmt::format("cubeb_stream_init() failed: {}", GetErrorName(rv)));
		return {};
	}

	rv = library.stream_start(stream->m_stream);
	if (rv != CUBEB_OK)
	{
		// The stream handle is set by now, so returning here stops and destroys it along with the
		// context.
		Error::SetString(error, fmt::format("cubeb_stream_start() failed: {}", GetErrorName(rv)));
		return {};
	}
	return stream;
}

long CubebAudioStream::DataCallback(cubeb_stream*, void* user, const void*, void* output, long frames)
{
	static_cast<CubebAudioStream*>(user)->PullFrames(static_cast<float*>(output), static_cast<uint32_t>(frames));
	// cubeb takes a smaller count as the end of the stream and drains it. PullFrames fills every
	// frame, so the full count is always true.
	return frames;
}

void CubebAudioStream::SetPaused(bool paused)
{
	if (paused == IsPaused() || !m_stream)
		return;
	const int rv = paused ? m_cubeb->stream_stop(m_stream) : m_cubeb->stream_start(m_stream);
	if (rv != CUBEB_OK)
	{
		Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed, "Could not {} stream: {}\n",
			paused ? "pause" : "resume", GetErrorName(rv));
		return;
	}
	// Reached only once cubeb has accepted the change, so after a failure IsPaused still gives the
	// old state and the same request can be tried again.
	AudioStream::SetPaused(paused);
}
