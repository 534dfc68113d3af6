// The host audio devices of the USB audio devices: the byte ring with its wrap-around losses, the
// silent device, and the cubeb device without a stream and without an audio server (what a
// machine with no sound shows: the device fails at Start and the microphone is refused).

#include "core/USB/AudioDeviceCubeb.h"
#include "core/USB/AudioDeviceNoop.h"
#include "core/USB/AudioRingBuffer.h"
#include "core/USB/UsbHostServices.h"
#include "core/USB/UsbMic.h"

#include "common/MemorySettingsInterface.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace
{
	std::vector<uint8_t> RingCount(size_t n, uint8_t first)
	{
		std::vector<uint8_t> v(n);
		std::iota(v.begin(), v.end(), first);
		return v;
	}

	// Points the audio library at a server that does not exist for the lifetime of the object.
	class NoAudioServer
	{
	public:
		NoAudioServer()
		{
			if (const char* old = std::getenv("PULSE_SERVER"))
				m_old = old;
			setenv("PULSE_SERVER", "unix:/nonexistent/usb-audio-test/native", 1);
		}
		~NoAudioServer()
		{
			if (m_old.empty())
				unsetenv("PULSE_SERVER");
			else
				setenv("PULSE_SERVER", m_old.c_str(), 1);
		}

	private:
		std::string m_old;
	};

	std::vector<std::string> s_audio_osd;
} // namespace

TEST(UsbAudioRing, SizesReadsAndWrapAroundLosses)
{
	struct Step
	{
		char op; // 'w' writes `n` counting bytes from `first`, 'r' reads up to n
		size_t n;
		uint8_t first;
		std::vector<uint8_t> read; // what a read returns
		size_t size; // size afterwards
	};
	struct Case
	{
		const char* what;
		size_t capacity;
		std::vector<Step> steps;
	};
	const Case cases[] = {
		{"fill exactly, then drain in two pieces", 8,
			{{'w', 8, 0, {}, 8}, {'r', 5, 0, {0, 1, 2, 3, 4}, 3}, {'r', 9, 0, {5, 6, 7}, 0}}},
		{"ten bytes into an empty eight-byte ring keep the last two", 8,
			{{'w', 10, 0, {}, 2}, {'r', 8, 0, {8, 9}, 0}, {'r', 8, 0, {}, 0}}},
		{"a read across the end comes out in order", 8,
			{{'w', 6, 0, {}, 6}, {'r', 4, 0, {0, 1, 2, 3}, 2}, {'w', 5, 10, {}, 7},
				{'r', 8, 0, {4, 5, 10, 11, 12, 13, 14}, 0}}},
		{"writing over unread bytes does not move the read offset", 8,
			{{'w', 6, 0, {}, 6}, {'w', 4, 20, {}, 2}, {'r', 8, 0, {22, 23}, 0}}},
		{"an empty ring reads nothing and drops writes", 0, {{'w', 4, 0, {}, 0}, {'r', 4, 0, {}, 0}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		usb_mic::AudioRingBuffer ring;
		ring.Write(RingCount(3, 90).data(), 3); // nothing is kept across a reset
		ring.Reset(c.capacity);
		EXPECT_EQ(ring.Capacity(), c.capacity);
		EXPECT_EQ(ring.Size(), 0u);
		for (size_t i = 0; i < c.steps.size(); i++)
		{
			const Step& s = c.steps[i];
			SCOPED_TRACE(i);
			if (s.op == 'w')
			{
				ring.Write(RingCount(s.n, s.first).data(), s.n);
			}
			else
			{
				std::vector<uint8_t> out(s.n, 0xEE);
				out.resize(ring.Read(out.data(), s.n));
				EXPECT_EQ(out, s.read);
			}
			EXPECT_EQ(ring.Size(), s.size);
		}
	}
}

TEST(UsbAudioNoop, SilenceInAndEverythingOut)
{
	usb_mic::audiodev_noop::NoopAudioDevice capture(AudioDirection::Capture, 2);
	EXPECT_TRUE(capture.Start());
	std::vector<int16_t> buf(10, 77);
	EXPECT_EQ(capture.ReadFrames(buf.data(), 4), 4u);
	EXPECT_EQ(buf, (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 0, 0, 77, 77}));
	uint32_t queued = 123;
	EXPECT_TRUE(capture.QueuedFrames(&queued));
	EXPECT_EQ(queued, 123u);
	usb_mic::audiodev_noop::NoopAudioDevice playback(AudioDirection::Playback, 2);
	EXPECT_EQ(playback.WriteFrames(buf.data(), 5), 5u);
	playback.SetSampleRate(8000);
	playback.Stop();
}

TEST(UsbAudioCubeb, WithoutAStream)
{
	NoAudioServer no_server;
	usb_mic::audiodev_cubeb::CubebAudioDevice dev(AudioDirection::Capture, 1, "cubeb_default", 100);
	EXPECT_FALSE(dev.IsRunning());
	uint32_t queued = 55;
	EXPECT_TRUE(dev.QueuedFrames(&queued));
	EXPECT_EQ(queued, 55u);
	std::vector<int16_t> buf(8, 5);
	EXPECT_EQ(dev.ReadFrames(buf.data(), 8), 0u);
	EXPECT_EQ(dev.WriteFrames(buf.data(), 8), 8u);

	// The rate is kept and the ring sized (and emptied) from it and the latency: 2 bytes per
	// sample, one channel, 100 ms.
	struct Case
	{
		uint32_t rate;
		size_t bytes;
	};
	for (const Case& c : {Case{48000, 9600}, Case{16000, 3200}, Case{44100, 8820}})
	{
		dev.SetSampleRate(c.rate);
		EXPECT_EQ(dev.GetSampleRate(), c.rate);
		EXPECT_EQ(dev.GetBufferCapacity(), c.bytes) << c.rate;
		EXPECT_FALSE(dev.IsRunning());
	}
	usb_mic::audiodev_cubeb::CubebAudioDevice stereo(AudioDirection::Playback, 2, "", 250);
	stereo.SetSampleRate(8000);
	EXPECT_EQ(stereo.GetBufferCapacity(), 8000u);
}

TEST(UsbAudioCubeb, NoAudioServerFailsAtStart)
{
	NoAudioServer no_server;
	{
		// A name the host does not list fails at Start whether or not the library opens.
		TestLogCapture log;
		usb_mic::audiodev_cubeb::CubebAudioDevice named(AudioDirection::Capture, 1, "no-such-device", 100);
		EXPECT_FALSE(named.Start());
		EXPECT_FALSE(named.IsRunning());
		EXPECT_TRUE(log.Contains("(audiodev_cubeb) Device 'no-such-device' is not available."));
		uint32_t queued = 9;
		EXPECT_TRUE(named.QueuedFrames(&queued));
		EXPECT_EQ(queued, 9u);
	}

	TestLogCapture log;
	usb_mic::audiodev_cubeb::CubebAudioDevice dev(AudioDirection::Capture, 1, "cubeb_default", 100);
	if (dev.Start())
		GTEST_SKIP() << "this machine has a sound device without an audio server";
	EXPECT_FALSE(dev.IsRunning());
	const std::string text = log.Text();
	EXPECT_TRUE(text.find("cubeb_init() failed: ") != std::string::npos ||
				text.find("(audiodev_cubeb) cubeb_stream_init() failed: ") != std::string::npos ||
				text.find("(audiodev_cubeb) cubeb_stream_start() failed: ") != std::string::npos)
		<< text;

	// The device lists hold at least the two fixed choices.
	const auto inputs = usb_mic::GetInputAudioDevices();
	ASSERT_GE(inputs.size(), 2u);
	EXPECT_EQ(inputs[0], (std::pair<std::string, std::string>{"", "Not Connected"}));
	EXPECT_EQ(inputs[1], (std::pair<std::string, std::string>{"cubeb_default", "Default Input Device"}));
	const auto outputs = usb_mic::GetOutputAudioDevices();
	ASSERT_GE(outputs.size(), 2u);
	EXPECT_EQ(outputs[1], (std::pair<std::string, std::string>{"cubeb_default", "Default Output Device"}));

	// The microphone on the host's own devices is refused with its on-screen error.
	s_audio_osd.clear();
	VMHooks::Table table;
	table.add_keyed_osd_message = [](std::string, std::string message, float, char32_t) {
		s_audio_osd.push_back(std::move(message));
	};
	VMHooks::Install(table);
	MemorySettingsInterface si;
	si.SetStringValue("USB2", "singstar_input_device_name", "cubeb_default");
	usb_mic::MicrophoneDevice proxy{USB::SystemHostServices()};
	EXPECT_EQ(proxy.CreateDevice(si, 1, 1), nullptr);
	VMHooks::Clear();
	EXPECT_EQ(s_audio_osd, std::vector<std::string>{"USB-Mic: Failed to start player 1 audio stream."});
}
