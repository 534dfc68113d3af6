// The cubeb host audio device and the shared library context. cubeb is called through the table of
// CubebLibrary, which the first context loads.

#include "core/USB/AudioDeviceCubeb.h"

#include "common/Console.h"
#include "common/Cubeb/CubebLibrary.h"
#include "common/Error.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace usb_mic::audiodev_cubeb
{
	namespace
	{
		// The one library context of the process, counted by its users, with the device lists
		// enumerated when it was made (the devices' identifier handles point into them) and the
		// library's table it was made with.
		std::mutex s_cubeb_ctx_mutex;
		// Set together with the context and used to destroy it; meaningful only while s_cubeb_ctx
		// is not null.
		const CubebFunctions* s_cubeb_lib = nullptr;
		cubeb* s_cubeb_ctx = nullptr;
		// One count per successful acquire. It is above zero exactly while the context exists.
		uint32_t s_cubeb_ctx_refs = 0;
		// Filled once per context, so a device plugged in later is not listed until the last user
		// has released the context and a new one is made.
		cubeb_device_collection s_cubeb_inputs = {};
		cubeb_device_collection s_cubeb_outputs = {};

		// The context and, in lib, the table to call it with; null (logged) when the library cannot
		// be loaded or gives no context.
		cubeb* CubebAcquireContext(const CubebFunctions** lib)
		{
			// Held through loading and enumeration, so two first users cannot both create a
			// context. The mutex is not recursive: callers must not hold it here or in
			// CubebReleaseContext.
			std::lock_guard lock(s_cubeb_ctx_mutex);
			if (s_cubeb_ctx)
			{
				s_cubeb_ctx_refs++;
				*lib = s_cubeb_lib;
				return s_cubeb_ctx;
			}
			Error error;
			const CubebFunctions* loaded = CubebLibrary::Get(&error);
			if (!loaded)
			{
				Console::Error("(audiodev_cubeb) %s", error.GetDescription().c_str());
				return nullptr;
			}
			cubeb* ctx = nullptr;
			// The null last argument leaves the choice of back end to cubeb.
			const int rv = loaded->init(&ctx, "KORVU_USB", nullptr);
			if (rv != CUBEB_OK || !ctx)
			{
				Console::Error("cubeb_init() failed: %d", rv);
				return nullptr;
			}
			s_cubeb_inputs = {};
			s_cubeb_outputs = {};
			// A back end that cannot list devices leaves the lists empty: only the default opens then.
			if (loaded->enumerate_devices(ctx, CUBEB_DEVICE_TYPE_INPUT, &s_cubeb_inputs) != CUBEB_OK)
				s_cubeb_inputs = {};
			if (loaded->enumerate_devices(ctx, CUBEB_DEVICE_TYPE_OUTPUT, &s_cubeb_outputs) != CUBEB_OK)
				s_cubeb_outputs = {};
			// The shared state is published only after init has succeeded. A failed attempt leaves
			// no context and no count, so the next caller tries again, and the caller that got
			// null must not release.
			s_cubeb_lib = loaded;
			s_cubeb_ctx = ctx;
			s_cubeb_ctx_refs = 1;
			*lib = loaded;
			return ctx;
		}

		void CubebReleaseContext()
		{
			std::lock_guard lock(s_cubeb_ctx_mutex);
			if (!s_cubeb_ctx || s_cubeb_ctx_refs == 0)
				return;
			if (--s_cubeb_ctx_refs > 0)
				return;
			// The lists go before the context, which their destroy function still needs. Device
			// ids taken from them are invalid afterwards, so a user has to close its stream before
			// it releases.
			if (s_cubeb_inputs.device)
				s_cubeb_lib->device_collection_destroy(s_cubeb_ctx, &s_cubeb_inputs);
			if (s_cubeb_outputs.device)
				s_cubeb_lib->device_collection_destroy(s_cubeb_ctx, &s_cubeb_outputs);
			s_cubeb_inputs = {};
			s_cubeb_outputs = {};
			s_cubeb_lib->destroy(s_cubeb_ctx);
			s_cubeb_ctx = nullptr;
		}

		void CubebStateCallback(cubeb_stream* stream, void* user, cubeb_state state)
		{
			// Stream state changes need no action: a stream that stops just stops moving samples.
		}

		// Returns a reference to the shared list; the callers hold both the mutex and a context
		// reference while they read it.
		const cubeb_device_collection& CubebCollection(AudioDirection direction)
		{
			return (direction == AudioDirection::Capture) ? s_cubeb_inputs : s_cubeb_outputs;
		}
	} // namespace

	// Construction opens no stream and reports trouble only in the log. The context reference is
	// kept for the object's life, even if the named device is not found, because m_device_id
	// points into the shared lists.
	CubebAudioDevice::CubebAudioDevice(AudioDirection direction, int32_t channels, std::string device_name,
		int32_t latency_ms)
		: AudioDevice(direction, channels)
		, m_latency_ms(latency_ms)
		, m_device_name(std::move(device_name))
	{
		m_context = CubebAcquireContext(&m_cubeb);
		if (!m_context || m_device_name.empty() || m_device_name == AUDIO_DEVICE_DEFAULT_NAME)
			return;

		std::lock_guard lock(s_cubeb_ctx_mutex);
		const cubeb_device_collection& devices = CubebCollection(direction);
		for (size_t i = 0; i < devices.count; i++)
		{
			const cubeb_device_info& info = devices.device[i];
			if (info.device_id && m_device_name == info.device_id)
			{
				m_device_id = info.devid;
				return;
			}
		}
		Console::Warning("(audiodev_cubeb) Unable to find %s device %s",
			(direction == AudioDirection::Capture) ? "input" : "output", m_device_name.c_str());
	}

	CubebAudioDevice::~CubebAudioDevice()
	{
		// The stream has to be gone before the reference is dropped, since the last release
		// destroys the context it was made from.
		CloseStream();
		if (m_context)
			CubebReleaseContext();
	}

	// Does nothing without a stream, so Start, Stop and the destructor can call it in any state. A
	// failed stop is logged and the stream still destroyed. Call it without m_mutex: DataCallback
	// takes that lock, and stopping may wait for a running callback.
	void CubebAudioDevice::CloseStream()
	{
		if (!m_stream)
			return;
		if (const int rv = m_cubeb->stream_stop(m_stream); rv != CUBEB_OK)
			Console::Error("cubeb_stream_stop() returned %d", rv);
		m_cubeb->stream_destroy(m_stream);
		m_stream = nullptr;
	}

	// Room for the longer of the library's latency and the configured one, at two bytes per
	// sample. With 2 channels, 48000 Hz, 100 ms and a library latency of 512 frames, the larger of
	// 1024 and 9600 samples gives 19200 bytes. Negative settings count as zero.
	size_t CubebAudioDevice::RingBytes() const
	{
		const uint64_t channels = static_cast<uint64_t>(std::max(m_channels, 0));
		const uint64_t by_library = channels * m_latency_frames;
		const uint64_t by_setting =
			channels * m_sample_rate * static_cast<uint64_t>(std::max(m_latency_ms, 0)) / 1000;
		return static_cast<size_t>(std::max(by_library, by_setting) * 2);
	}

	size_t CubebAudioDevice::GetBufferCapacity()
	{
		std::lock_guard lock(m_mutex);
		return m_ring.Capacity();
	}

	bool CubebAudioDevice::Start()
	{
		// Start also serves as a restart. On each failure below m_stream stays null, and the
		// transfer methods then treat the device as stopped.
		CloseStream();

		// A null id would make cubeb open the default device, so a named device that was not found
		// is refused here.
		if (!m_device_name.empty() && m_device_name != AUDIO_DEVICE_DEFAULT_NAME && !m_device_id)
		{
			Console::Error("(audiodev_cubeb) Device '%s' is not available.", m_device_name.c_str());
			return false;
		}
		if (!m_context)
		{
			// The library could not be opened (logged then): no stream can be made.
			Console::Error("(audiodev_cubeb) cubeb_stream_init() failed: %d", CUBEB_ERROR);
			return false;
		}

		cubeb_stream_params params = {};
		// Has to agree with the int16_t samples of ReadFrames and WriteFrames and with the two
		// bytes per sample in the size calculations.
		params.format = CUBEB_SAMPLE_S16LE;
		params.rate = m_sample_rate;
		params.channels = static_cast<uint32_t>(std::max(m_channels, 0));
		params.layout = CUBEB_LAYOUT_UNDEFINED;
		params.prefs = CUBEB_STREAM_PREF_NONE;

		// Without an answer from the library the configured time is converted to frames: 20 ms at
		// 48000 Hz give 960.
		uint32_t min_latency = 0;
		if (m_cubeb->get_min_latency(m_context, &params, &min_latency) == CUBEB_OK)
			m_latency_frames = min_latency;
		else
			m_latency_frames = static_cast<uint32_t>(
				static_cast<uint64_t>(m_sample_rate) * static_cast<uint64_t>(std::max(m_latency_ms, 0)) / 1000);

		const bool capture = (m_direction == AudioDirection::Capture);
		const std::string stream_name = fmt::format("{}", static_cast<const void*>(this));
		cubeb_stream* stream = nullptr;
		// Only one direction gets parameters, the other is passed as null, so the stream either
		// captures or plays. The object itself is the user pointer that DataCallback casts back.
		const int rv = m_cubeb->stream_init(m_context, &stream, stream_name.c_str(), capture ? m_device_id : nullptr,
			capture ? &params : nullptr, capture ? nullptr : m_device_id, capture ? nullptr : &params, m_latency_frames,
			&CubebAudioDevice::DataCallback, &CubebStateCallback, this);
		if (rv != CUBEB_OK || !stream)
		{
			Console::Error("(audiodev_cubeb) cubeb_stream_init() failed: %d", rv);
			return false;
		}

		{
			// Done after the latency is known, which RingBytes uses, and before the stream starts,
			// when callbacks begin to use the ring. The lock ends with the block, so it is not
			// held during stream_start.
			std::lock_guard lock(m_mutex);
			m_ring.Reset(RingBytes());
		}

		if (const int start_rv = m_cubeb->stream_start(stream); start_rv != CUBEB_OK)
		{
			Console::Error("(audiodev_cubeb) cubeb_stream_start() failed: %d", start_rv);
			m_cubeb->stream_destroy(stream);
			return false;
		}
		m_stream = stream;
		return true;
	}

	void CubebAudioDevice::Stop()
	{
		CloseStream();
	}

	// Called by cubeb, usually on its own thread, while the emulated side uses the ring through
	// the methods below; m_mutex keeps the two apart. For 256 stereo frames bytes is 1024; if the
	// ring yields 600, the remaining 424 are zeroed.
	long CubebAudioDevice::DataCallback(cubeb_stream* stream, void* user, const void* input, void* output, long frames)
	{
		CubebAudioDevice* dev = static_cast<CubebAudioDevice*>(user);
		if (frames <= 0)
			return frames;
		const size_t bytes = static_cast<size_t>(std::max(dev->m_channels, 0)) * static_cast<size_t>(frames) * 2;
		std::lock_guard lock(dev->m_mutex);
		if (dev->m_direction == AudioDirection::Playback)
		{
			if (output)
			{
				const size_t got = dev->m_ring.Read(output, bytes);
				// What the emulated side has not supplied plays as silence.
				std::memset(static_cast<uint8_t*>(output) + got, 0, bytes - got);
			}
		}
		else if (input)
		{
			dev->m_ring.Write(input, bytes);
		}
		// The full count is returned even when data ran short, because cubeb takes a smaller one
		// as the end of the stream.
		return frames;
	}

	uint32_t CubebAudioDevice::ReadFrames(int16_t* dest, uint32_t frames)
	{
		// The channel test also protects the division below. The result can be less than asked for
		// when the ring holds too little.
		if (!m_stream || m_channels <= 0)
			return 0;
		std::lock_guard lock(m_mutex);
		const size_t bytes = m_ring.Read(dest, static_cast<size_t>(frames) * static_cast<size_t>(m_channels) * 2);
		return static_cast<uint32_t>(bytes / 2 / static_cast<size_t>(m_channels));
	}

	uint32_t CubebAudioDevice::WriteFrames(const int16_t* src, uint32_t frames)
	{
		// Reports the frames as taken even without a stream, so the emulated device keeps its pace
		// when no host audio is running.
		if (!m_stream || m_channels <= 0)
			return frames;
		std::lock_guard lock(m_mutex);
		m_ring.Write(src, static_cast<size_t>(frames) * static_cast<size_t>(m_channels) * 2);
		return frames;
	}

	bool CubebAudioDevice::QueuedFrames(uint32_t* frames)
	{
		if (!m_stream || m_channels <= 0)
			return true;
		std::lock_guard lock(m_mutex);
		*frames = static_cast<uint32_t>(m_ring.Size() / 2 / static_cast<size_t>(m_channels));
		return true;
	}

	void CubebAudioDevice::SetSampleRate(uint32_t rate)
	{
		if (m_stream)
		{
			// The old stream is closed before the rate changes, and Start reads the new one. If
			// Start fails, the device stays stopped until it is started again.
			CloseStream();
			m_sample_rate = rate;
			Start();
		}
		else
		{
			m_sample_rate = rate;
		}
		// Locked only now, because Start takes the same mutex. The reset also sizes the ring for
		// the new rate when no stream was running.
		std::lock_guard lock(m_mutex);
		m_ring.Reset(RingBytes());
	}

	// Holds a context reference just for the call. With no other user the devices are enumerated
	// afresh; otherwise the lists of the existing context are used. context_ok must not be null.
	std::vector<std::pair<std::string, std::string>> ListDevices(AudioDirection direction, bool* context_ok)
	{
		std::vector<std::pair<std::string, std::string>> ret;
		const CubebFunctions* lib = nullptr;
		if (!CubebAcquireContext(&lib))
		{
			*context_ok = false;
			return ret;
		}
		*context_ok = true;
		{
			std::lock_guard lock(s_cubeb_ctx_mutex);
			const cubeb_device_collection& devices = CubebCollection(direction);
			for (size_t i = 0; i < devices.count; i++)
			{
				const cubeb_device_info& info = devices.device[i];
				// The id is the value that gets stored and that the constructor looks up, so a
				// device without one could not be chosen.
				if (!info.device_id)
					continue;
				ret.emplace_back(info.device_id, info.friendly_name ? info.friendly_name : info.device_id);
			}
		}
		// Comes after the block because releasing locks the same mutex, and after the strings were
		// copied because it may free the lists.
		CubebReleaseContext();
		return ret;
	}
} // namespace usb_mic::audiodev_cubeb
