// The host back ends: what SDL's file-writing driver and cubeb's ALSA back end (its default device a
// file over the null device) record for every expansion layout's channel order, pausing, device
// choice and its messages, failures, and the frame converters.

#include "core/SPU2/AudioFrameConverters.h"
#include "core/SPU2/AudioStream.h"
#include "core/SPU2/CubebAudioStream.h"
#include "core/SPU2/SDLAudioStream.h"
#include "core/SPU2/SurroundDecoder.h"

#include "common/Cubeb/CubebLibrary.h"
#include "common/Error.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// ALSA keeps parts of its parsed configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libasound.so\n";
}
#endif

namespace
{
	struct LayoutCase
	{
		AudioExpansionMode mode;
		uint32_t internal; // the decoder's channels: the ring's frame width
		int layout; // -1: no decoder
		bool lfe;
		std::vector<uint32_t> cubeb_order; // host channel k takes internal channel order[k]
		std::vector<uint32_t> sdl_order;
	};

	const std::vector<LayoutCase>& BackendLayoutCases()
	{
		static const std::vector<LayoutCase> cases = {
			{AudioExpansionMode::Disabled, 2, -1, false, {0, 1}, {0, 1}},
			{AudioExpansionMode::StereoLFE, 3, SurroundDecoder::LAYOUT_STEREO_LFE, true, {0, 1, 2}, {0, 1, 2}},
			{AudioExpansionMode::Quadraphonic, 5, SurroundDecoder::LAYOUT_QUAD, false, {0, 1, 2, 3}, {0, 1, 2, 3}},
			{AudioExpansionMode::QuadraphonicLFE, 5, SurroundDecoder::LAYOUT_QUAD, true, {0, 1, 4, 2, 3}, {0, 1, 4, 2, 3}},
			{AudioExpansionMode::Surround51, 6, SurroundDecoder::LAYOUT_51, true, {0, 2, 1, 5, 3, 4}, {0, 2, 1, 5, 3, 4}},
			{AudioExpansionMode::Surround71, 8, SurroundDecoder::LAYOUT_71, true, {0, 2, 1, 7, 5, 6, 3, 4},
				{0, 2, 1, 7, 3, 4, 5, 6}},
		};
		return cases;
	}

	constexpr uint32_t BACKEND_BLOCK = 256;

	// Stereo frames with different content on the two sides.
	std::vector<float> BackendSignal(uint32_t frames)
	{
		std::vector<float> out(frames * 2);
		for (uint32_t i = 0; i < frames; i++)
		{
			const double t = i;
			out[i * 2] = static_cast<float>(0.5 * std::sin(t * 0.021) + 0.2 * std::sin(t * 0.37) + 0.01);
			out[i * 2 + 1] = static_cast<float>(0.4 * std::sin(t * 0.013 + 0.3) - 0.25 * std::sin(t * 0.19));
		}
		return out;
	}

	// What a stream of the case's mode hands the host for the pushed frames: the decoder's frames one
	// block late (or the stereo frames themselves), in the host order.
	std::vector<float> ExpectedHostFrames(const LayoutCase& c, const std::vector<float>& pushed,
		const std::vector<uint32_t>& order, uint32_t sample_rate)
	{
		const uint32_t frames = static_cast<uint32_t>(pushed.size() / 2);
		std::vector<float> internal;
		uint32_t internal_channels = 2;
		if (c.layout < 0)
		{
			internal = pushed;
		}
		else
		{
			SurroundDecoder decoder(static_cast<uint32_t>(c.layout), BACKEND_BLOCK);
			decoder.SetBassRedirection(c.lfe);
			decoder.SetLowCutoff(40.0f * 2.0f / static_cast<float>(sample_rate));
			decoder.SetHighCutoff(90.0f * 2.0f / static_cast<float>(sample_rate));
			internal_channels = decoder.GetChannels();
			// The last whole block is still being gathered when the pushes end.
			for (uint32_t b = 0; b + 1 < frames / BACKEND_BLOCK; b++)
			{
				const float* out = decoder.Decode(&pushed[b * BACKEND_BLOCK * 2]);
				internal.insert(internal.end(), out, out + BACKEND_BLOCK * internal_channels);
			}
		}
		std::vector<float> host;
		for (size_t f = 0; f < internal.size() / internal_channels; f++)
			for (const uint32_t i : order)
				host.push_back(internal[f * internal_channels + i]);
		return host;
	}

	std::vector<float> ReadFloatFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<float> out(bytes.size() / sizeof(float));
		std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
		return out;
	}

	size_t FirstSoundingFrame(const std::vector<float>& samples, uint32_t channels)
	{
		for (size_t f = 0; f < samples.size() / channels; f++)
			for (uint32_t k = 0; k < channels; k++)
				if (samples[f * channels + k] != 0.0f)
					return f;
		return samples.size() / channels;
	}

	// The recording holds silence, then the expected frames (compared up to `compare` frames).
	void ExpectRecording(const std::vector<float>& recorded, const std::vector<float>& expected, uint32_t channels,
		size_t compare)
	{
		const size_t r0 = FirstSoundingFrame(recorded, channels);
		const size_t e0 = FirstSoundingFrame(expected, channels);
		ASSERT_LT(e0, expected.size() / channels);
		const size_t frames = std::min(compare, expected.size() / channels - e0);
		ASSERT_GE(recorded.size() / channels, r0 + frames) << "the recording holds every frame pushed";
		for (size_t f = 0; f < frames; f++)
			for (uint32_t k = 0; k < channels; k++)
				ASSERT_EQ(recorded[(r0 + f) * channels + k], expected[(e0 + f) * channels + k])
					<< "frame " << f << " channel " << k;
	}

	// Pushes everything while the stream is paused, lets the host take it, then stops the stream.
	void PlayThrough(AudioStream& stream, const std::vector<float>& pushed)
	{
		stream.SetPaused(true);
		for (size_t k = 0; k + AudioStream::CHUNK_SIZE * 2 <= pushed.size(); k += AudioStream::CHUNK_SIZE * 2)
			stream.PushChunk(&pushed[k]);
		ASSERT_GT(stream.GetBufferedFrames(), 0u);
		stream.SetPaused(false);
		// The host's thread drains the ring; the wait ends as soon as it has.
		for (int i = 0; i < 60000 && stream.GetBufferedFrames() != 0; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		EXPECT_EQ(stream.GetBufferedFrames(), 0u);
		stream.SetPaused(true);
	}

	AudioStreamParameters BackendParameters(AudioExpansionMode mode, uint16_t buffer_ms)
	{
		AudioStreamParameters p;
		p.ExpansionMode = mode;
		p.ExpandBlockSize = BACKEND_BLOCK;
		p.BufferMS = buffer_ms;
		p.OutputLatencyMS = 2; // 128 frames at 48 kHz
		return p;
	}
} // namespace

// --- SDL ------------------------------------------------------------------------------------------

class SDLAudioStreamTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// The file-writing driver, chosen before SDL's audio starts in this process.
		setenv("SDL_AUDIODRIVER", "disk", 1);
	}
};

TEST_F(SDLAudioStreamTest, RecordsThePushedFramesInEveryLayout)
{
	TestTempDir dir("sdl_audio");
	for (const LayoutCase& c : BackendLayoutCases())
	{
		SCOPED_TRACE(AudioStream::GetExpansionModeName(c.mode));
		const std::string file = dir.File(std::string(AudioStream::GetExpansionModeName(c.mode)) + ".raw");
		setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
		const std::vector<float> pushed = BackendSignal(BACKEND_BLOCK * 5);
		{
			Error error;
			TestLogCapture log(Console::LogLevel::Verbose);
			std::unique_ptr<AudioStream> stream =
				AudioStream::CreateStream(AudioBackend::SDL, 48000, BackendParameters(c.mode, 100), "", "", false, &error);
			ASSERT_NE(stream, nullptr) << error.GetDescription();
			EXPECT_EQ(stream->GetOutputChannels(), c.sdl_order.size());
			EXPECT_TRUE(log.Contains(", got 128 frame buffer\n")) << log.Text();
			PlayThrough(*stream, pushed);
		}
		const std::vector<float> expected = ExpectedHostFrames(c, pushed, c.sdl_order, 48000);
		ExpectRecording(ReadFloatFile(file), expected, static_cast<uint32_t>(c.sdl_order.size()), expected.size());
	}
}

TEST_F(SDLAudioStreamTest, PausingAndADeviceThatDoesNotOpen)
{
	TestTempDir dir("sdl_audio");
	setenv("SDL_DISKAUDIOFILE", dir.File("pause.raw").c_str(), 1);
	Error error;
	std::unique_ptr<AudioStream> stream = SDLAudioStream::Create(48000, BackendParameters(AudioExpansionMode::Disabled, 50), false, &error);
	ASSERT_NE(stream, nullptr) << error.GetDescription();
	EXPECT_FALSE(stream->IsPaused());
	stream->SetPaused(true);
	stream->SetPaused(true);
	EXPECT_TRUE(stream->IsPaused());
	stream->SetPaused(false);
	EXPECT_FALSE(stream->IsPaused());
	stream.reset();

	// The driver cannot create its file: the device does not open, and no stream comes back.
	setenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/audio.raw", 1);
	stream = SDLAudioStream::Create(48000, AudioStreamParameters(), false, &error);
	EXPECT_EQ(stream, nullptr);
	EXPECT_TRUE(error.GetDescription().starts_with("SDL_OpenAudioDevice() failed: ")) << error.GetDescription();
}

// --- cubeb ----------------------------------------------------------------------------------------

class CubebAudioStreamTest : public ::testing::Test
{
protected:
	// ALSA reads the user's configuration from HOME: there the default device writes what it is
	// given into a file and plays it on the null device.
	static void SetUpTestSuite()
	{
		s_home = new TestTempDir("cubeb_home");
		s_recording = s_home->File("recording.raw");
		std::ofstream rc(s_home->File(".asoundrc"));
		rc << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << s_recording
		   << "\"\n  format \"raw\"\n}\n";
		rc.close();
		setenv("HOME", s_home->Path().c_str(), 1);
	}

	static void TearDownTestSuite()
	{
		delete s_home;
		s_home = nullptr;
	}

	static std::unique_ptr<AudioStream> Open(AudioExpansionMode mode, const char* device, Error* error)
	{
		return AudioStream::CreateStream(AudioBackend::Cubeb, 48000, BackendParameters(mode, 2000), "alsa", device,
			false, error);
	}

	// The process's libcubeb table with its stream starts and stops counted on the way to libcubeb,
	// for the streams a test makes on it. The counts are the program's: a test compares them with
	// what they were before the calls it looks at.
	class CountingLibrary
	{
	public:
		// False, with the reason, when libcubeb does not load.
		bool Load(Error* error)
		{
			const CubebFunctions* library = CubebLibrary::Get(error);
			if (!library)
				return false;
			s_library.store(library);
			m_table = *library;
			m_table.stream_start = &CountedStart;
			m_table.stream_stop = &CountedStop;
			return true;
		}

		const CubebFunctions& Table() const { return m_table; }

		static uint32_t Starts() { return s_starts.load(); }
		static uint32_t Stops() { return s_stops.load(); }

	private:
		static int CountedStart(cubeb_stream* stream)
		{
			s_starts.fetch_add(1);
			return s_library.load()->stream_start(stream);
		}

		static int CountedStop(cubeb_stream* stream)
		{
			s_stops.fetch_add(1);
			return s_library.load()->stream_stop(stream);
		}

		CubebFunctions m_table;
		static inline std::atomic<const CubebFunctions*> s_library{nullptr};
		static inline std::atomic<uint32_t> s_starts{0};
		static inline std::atomic<uint32_t> s_stops{0};
	};

	static inline TestTempDir* s_home = nullptr;
	static inline std::string s_recording;
};

TEST_F(CubebAudioStreamTest, RecordsThePushedFramesInEveryLayout)
{
	// The null device takes frames as fast as they come, in callbacks of any size: a second of sound
	// keeps the ring ahead of them, and the last callback's worth is left out of the comparison.
	const std::vector<float> pushed = BackendSignal(48000);
	for (const LayoutCase& c : BackendLayoutCases())
	{
		SCOPED_TRACE(AudioStream::GetExpansionModeName(c.mode));
		{
			Error error;
			std::unique_ptr<AudioStream> stream = Open(c.mode, "", &error);
			ASSERT_NE(stream, nullptr) << error.GetDescription();
			EXPECT_EQ(stream->GetOutputChannels(), c.cubeb_order.size());
			PlayThrough(*stream, pushed);
		}
		const std::vector<float> expected = ExpectedHostFrames(c, pushed, c.cubeb_order, 48000);
		const uint32_t channels = static_cast<uint32_t>(c.cubeb_order.size());
		ExpectRecording(ReadFloatFile(s_recording), expected, channels, expected.size() / channels - 8192);
	}
}

TEST_F(CubebAudioStreamTest, PausingTwiceStopsOnce)
{
	Error error;
	CountingLibrary library;
	ASSERT_TRUE(library.Load(&error)) << error.GetDescription();
	const uint32_t starts = CountingLibrary::Starts();
	const uint32_t stops = CountingLibrary::Stops();
	std::unique_ptr<AudioStream> stream = CubebAudioStream::Create(library.Table(), 48000,
		BackendParameters(AudioExpansionMode::Disabled, 2000), "alsa", "", false, &error);
	ASSERT_NE(stream, nullptr) << error.GetDescription();
	EXPECT_EQ(CountingLibrary::Starts() - starts, 1u);
	stream->SetPaused(true);
	stream->SetPaused(true);
	EXPECT_TRUE(stream->IsPaused());
	EXPECT_EQ(CountingLibrary::Stops() - stops, 1u);
	EXPECT_EQ(CountingLibrary::Starts() - starts, 1u);
	stream->SetPaused(false);
	stream->SetPaused(false);
	EXPECT_FALSE(stream->IsPaused());
	EXPECT_EQ(CountingLibrary::Stops() - stops, 1u);
	EXPECT_EQ(CountingLibrary::Starts() - starts, 2u);
	// The stream stops before it goes.
	stream.reset();
	EXPECT_EQ(CountingLibrary::Stops() - stops, 2u);
}

TEST_F(CubebAudioStreamTest, UnknownDeviceFallsBackToTheDefaultOnce)
{
	// The name is looked up in ALSA's device list: when there is one, the missing device is shown
	// once on screen; when ALSA lists none, that is logged once. Either way the default device plays.
	TestHost::InstallOSDCapture();
	TestHost::Reset();
	TestLogCapture log(Console::LogLevel::Verbose);
	Error error;
	std::unique_ptr<AudioStream> stream = Open(AudioExpansionMode::Disabled, "no-such-device", &error);
	ASSERT_NE(stream, nullptr) << error.GetDescription();
	const std::string text = log.Text();
	const std::string line = "cubeb_enumerate_devices() returned";
	const size_t first = text.find(line);
	const std::vector<TestHost::OSDMessage> messages = TestHost::GetAddedMessages();
	if (first == std::string::npos)
	{
		ASSERT_EQ(messages.size(), 1u) << text;
		EXPECT_EQ(messages[0].key, "AudioDeviceUnavailable");
		EXPECT_EQ(messages[0].text, "Requested audio output device 'no-such-device' not found, using default.");
	}
	else
	{
		EXPECT_EQ(text.find(line, first + 1), std::string::npos);
		EXPECT_TRUE(messages.empty());
	}
	EXPECT_NE(text.find("Creating Cubeb audio stream, sample rate = 48000"), std::string::npos);
	PlayThrough(*stream, BackendSignal(4096));
	stream.reset();

	// An empty name looks nothing up.
	TestHost::Reset();
	TestLogCapture quiet(Console::LogLevel::Verbose);
	stream = Open(AudioExpansionMode::Disabled, "", &error);
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(quiet.Text().find("cubeb_enumerate_devices"), std::string::npos);
	EXPECT_TRUE(TestHost::GetAddedMessages().empty());
}

TEST(CubebDeviceChoice, NamesAndMessages)
{
	TestHost::InstallOSDCapture();
	TestHost::Reset();
	int handle_a = 0, handle_b = 0;
	cubeb_device_info infos[3] = {};
	infos[0].device_id = "speakers";
	infos[0].friendly_name = "Speakers";
	infos[0].devid = &handle_a;
	infos[1].device_id = "headphones";
	infos[1].devid = &handle_b;
	infos[2].device_id = "unplugged";
	infos[2].devid = nullptr;
	cubeb_device_collection devices = {infos, 3};

	EXPECT_EQ(CubebAudioStream::SelectDevice(CUBEB_OK, &devices, "headphones"), &handle_b);
	EXPECT_EQ(CubebAudioStream::SelectDevice(CUBEB_OK, &devices, "speakers"), &handle_a);
	EXPECT_TRUE(TestHost::GetAddedMessages().empty());

	for (const char* missing : {"nothing-like-it", "unplugged"})
	{
		TestHost::Reset();
		EXPECT_EQ(CubebAudioStream::SelectDevice(CUBEB_OK, &devices, missing), nullptr);
		const std::vector<TestHost::OSDMessage> messages = TestHost::GetAddedMessages();
		ASSERT_EQ(messages.size(), 1u) << missing;
		EXPECT_EQ(messages[0].key, "AudioDeviceUnavailable");
		EXPECT_EQ(messages[0].text, fmt::format("Requested audio output device '{}' not found, using default.", missing));
		EXPECT_EQ(messages[0].duration, 15.0f);
		EXPECT_EQ(messages[0].icon, U'\xF028');
	}
	TestHost::Reset();
	EXPECT_EQ(CubebAudioStream::SelectDevice(CUBEB_ERROR_NOT_SUPPORTED, nullptr, "speakers"), nullptr);
	EXPECT_TRUE(TestHost::GetAddedMessages().empty()) << "a failed listing is logged, not shown";
}

TEST(CubebDeviceChoice, ErrorNames)
{
	const std::pair<int, const char*> cases[] = {
		{0, "CUBEB_OK (0)"},
		{-1, "CUBEB_ERROR (-1)"},
		{-2, "CUBEB_ERROR_INVALID_FORMAT (-2)"},
		{-3, "CUBEB_ERROR_INVALID_PARAMETER (-3)"},
		{-4, "CUBEB_ERROR_NOT_SUPPORTED (-4)"},
		{-5, "CUBEB_ERROR_DEVICE_UNAVAILABLE (-5)"},
		{-6, "CUBEB_ERROR_UNKNOWN"},
		{1, "CUBEB_ERROR_UNKNOWN"},
	};
	for (const auto& [code, name] : cases)
		EXPECT_EQ(CubebAudioStream::GetErrorName(code), name);
}

// --- Frame converters -----------------------------------------------------------------------------

TEST(AudioFrameConverters, ChannelOrders)
{
	for (const LayoutCase& c : BackendLayoutCases())
	{
		SCOPED_TRACE(AudioStream::GetExpansionModeName(c.mode));
		const uint32_t internal = c.internal;
		// Two frames whose samples name their frame and internal channel.
		std::vector<float> src(internal * 2);
		for (uint32_t i = 0; i < src.size(); i++)
			src[i] = static_cast<float>((i / internal) * 10 + i % internal);
		for (const auto& [host, order] : {std::pair{AudioFrameConverters::Host::Cubeb, c.cubeb_order},
				 std::pair{AudioFrameConverters::Host::SDL, c.sdl_order}})
		{
			std::vector<float> dest(order.size() * 2, -1.0f);
			AudioFrameConverters::GetConverter(c.mode, host)(dest.data(), src.data(), 2);
			for (uint32_t f = 0; f < 2; f++)
				for (uint32_t k = 0; k < order.size(); k++)
					EXPECT_EQ(dest[f * order.size() + k], static_cast<float>(f * 10 + order[k]));
		}
	}
}
