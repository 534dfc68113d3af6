// The USB microphones through their packets, on host audio devices the tests script: modes chosen
// from the player device names, samples per mode, packet sizes per rate and layout, the feature
// unit's and endpoint's class requests, the descriptors of each subtype, construction failures and
// the save-state section.

#include "core/USB/UsbMic.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/UsbAudioTestDevice.h"
#include "tests/core/USB/UsbTestSupport.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
	// One on-screen message as the hook in SetUp received it. The hook's fourth argument, a
	// char32_t, is not kept.
	struct MicTestOsd
	{
		std::string key;
		std::string message;
		float duration;
	};
	// The hook lambda captures nothing, so its messages land in this static vector. It outlives a
	// test, which is why SetUp empties it and the mode test empties it again before each case.
	std::vector<MicTestOsd> s_mic_osd;

	using MicDevicePtr = std::unique_ptr<USBDevice, UsbDeviceDeleter>;

	// Low byte first, as USB sends it: 0x8001 becomes {0x01, 0x80}.
	std::vector<uint8_t> MicWord(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

	// The audio class sends a sampling rate as three bytes, low byte first: 48000 is 0xBB80 and
	// becomes {0x80, 0xBB, 0x00}. Bits 24 and up are dropped.
	std::vector<uint8_t> MicRate(uint32_t rate)
	{
		return {static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate >> 16)};
	}

	// Joins byte pairs, low byte first: 0x88, 0xFE gives 0xFE88, which is -376. An odd last byte
	// falls away in the division.
	std::vector<int16_t> MicSamples(const std::vector<uint8_t>& bytes)
	{
		std::vector<int16_t> out(bytes.size() / 2);
		for (size_t i = 0; i < out.size(); i++)
			out[i] = static_cast<int16_t>(bytes[i * 2] | (bytes[i * 2 + 1] << 8));
		return out;
	}

	// Gives each test a microphone proxy whose host audio comes from fakes, plus settings and a
	// port. Tests fill the settings first, then call Create, Configure and In. Devices are locals
	// of the test body, so they are gone before TearDown and before the port and proxy members are
	// destroyed.
	class UsbMicTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The list of failing names is shared by all tests. Clearing it here and in TearDown
			// keeps a name that one test inserts from failing the devices of another.
			UsbFakeAudioDevice::FailingNames().clear();
			s_mic_osd.clear();
			VMHooks::Table table;
			table.add_keyed_osd_message = [](std::string key, std::string message, float duration, char32_t) {
				s_mic_osd.push_back({std::move(key), std::move(message), duration});
			};
			VMHooks::Install(table);
		}

		void TearDown() override
		{
			VMHooks::Clear();
			UsbFakeAudioDevice::FailingNames().clear();
		}

		// The settings are read during this call, so they must be in place before it; port 0 reads
		// section USB1. A refused device comes back null and is not plugged. The caller owns the
		// result, while the port is only given the raw pointer.
		MicDevicePtr Create(uint32_t subtype)
		{
			MicDevicePtr dev(proxy.CreateDevice(si, 0, subtype));
			if (dev)
				port.Plug(dev.get());
			return dev;
		}

		// Configured as a guest driver does, with the streaming interface at `alt`.
		void Configure(USBDevice* dev, int alt)
		{
			// SET_ADDRESS 3, SET_CONFIGURATION 1, then SET_INTERFACE for interface 1. The
			// alternate picks the layout: 1 is mono, 2 is stereo. A failed ASSERT leaves only this
			// helper, and the calling test goes on.
			ASSERT_EQ(UsbControlWrite(dev, 0x00, 0x05, 3, 0), USBPacketStatus::Success);
			ASSERT_EQ(UsbControlWrite(dev, 0x00, 0x09, 1, 0), USBPacketStatus::Success);
			ASSERT_EQ(UsbControlWrite(dev, 0x01, 0x0B, static_cast<uint16_t>(alt), 1), USBPacketStatus::Success);
		}

		// Runs one IN transfer on endpoint 1. The size is the room the host offers, not the amount
		// expected, and the old content of data is replaced whatever the status.
		USBPacketStatus In(USBDevice* dev, int size, std::vector<uint8_t>* data)
		{
			UsbTestTransfer t;
			const USBPacketStatus s = t.Run(dev, USB_TOKEN_IN, 1, {}, size);
			*data = t.Received();
			return s;
		}

		// Both names are written even when empty, so a case never inherits a name from the one
		// before. Devices that already exist keep their sources.
		void Players(const char* player1, const char* player2)
		{
			si.SetStringValue("USB1", "singstar_player1_device_name", player1);
			si.SetStringValue("USB1", "singstar_player2_device_name", player2);
		}

		// Declared before the proxy because members are initialised in order and the proxy is
		// built from it.
		TestUsb::HostServices host{nullptr, &UsbFakeAudioDevice::Factory};
		usb_mic::MicrophoneDevice proxy{host};
		MemorySettingsInterface si;
		UsbTestPort port;
	};
} // namespace

TEST_F(UsbMicTest, ModesFromPlayerDeviceNames)
{
	struct Case
	{
		const char* player1;
		const char* player2;
		const char* mode; // null: no device
		// For the shared mode this is 2: one source carries both players, one per channel, and no
		// second source is opened.
		int source0_channels; // 0: not opened
		int source1_channels;
	};
	const Case cases[] = {
		{"mic-a", "mic-a", "shared", 2, 0},
		{"mic-a", "mic-b", "separate", 1, 1},
		{"mic-a", "", "single", 1, 0},
		{"", "mic-b", "single", 0, 1},
		{"", "", nullptr, 0, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.player1) + "/" + c.player2);
		Players(c.player1, c.player2);
		si.SetIntValue("USB1", "singstar_input_latency", 250);
		s_mic_osd.clear();
		TestLogCapture log;
		// Local to the loop body, so the device and its sources are destroyed before the next
		// case. The list from Made then holds just the sources of the current case.
		MicDevicePtr dev = Create(0);
		if (!c.mode)
		{
			EXPECT_FALSE(dev);
			EXPECT_TRUE(UsbFakeAudioDevice::Made().empty());
			ASSERT_EQ(s_mic_osd.size(), 1u);
			EXPECT_EQ(s_mic_osd[0].message, "USB-Mic: Neither player 1 nor 2 is connected.");
			EXPECT_EQ(s_mic_osd[0].duration, 15.0f);
			continue;
		}
		ASSERT_TRUE(dev);
		EXPECT_TRUE(log.Contains(std::string("USB-Mic Mode: ") + c.mode));
		EXPECT_TRUE(log.Contains(std::string("USB-Mic Source 0: ") + (c.source0_channels ? "opened" : "not opened")));
		EXPECT_TRUE(log.Contains(std::string("USB-Mic Source 1: ") + (c.source1_channels ? "opened" : "not opened")));
		// Compares two booleans, so the stereo message must appear in the shared case and must be
		// absent in the others.
		EXPECT_EQ(log.Contains("USB-Mic: Trying to open stereo single source dual mic: 'mic-a'"),
			std::string(c.mode) == "shared");
		const size_t opened = (c.source0_channels ? 1 : 0) + (c.source1_channels ? 1 : 0);
		ASSERT_EQ(UsbFakeAudioDevice::Made().size(), opened);
		for (UsbFakeAudioDevice* src : UsbFakeAudioDevice::Made())
		{
			EXPECT_EQ(src->direction, AudioDirection::Capture);
			// The source is matched by name, not by position, because with player 2 alone the only
			// entry in the list is mic-b.
			EXPECT_EQ(src->GetChannels(), (src->name == "mic-a") ? c.source0_channels : c.source1_channels);
			EXPECT_EQ(src->latency_ms, 250);
			// Started, then moved to the device's rate.
			EXPECT_EQ(src->starts, 1);
			// Exactly one entry: the rate is set once during creation and not repeated.
			EXPECT_EQ(src->rates, std::vector<uint32_t>{48000});
		}
		EXPECT_TRUE(s_mic_osd.empty());
	}

	// The other subtypes read one input device; a latency beyond the setting's range is held to it.
	si.SetStringValue("USB1", "singstar_input_device_name", "mic-c");
	si.SetIntValue("USB1", "singstar_input_latency", 50000);
	MicDevicePtr dev = Create(2);
	ASSERT_TRUE(dev);
	ASSERT_EQ(UsbFakeAudioDevice::Made().size(), 1u);
	EXPECT_EQ(UsbFakeAudioDevice::Made()[0]->name, "mic-c");
	EXPECT_EQ(UsbFakeAudioDevice::Made()[0]->GetChannels(), 1);
	EXPECT_EQ(UsbFakeAudioDevice::Made()[0]->latency_ms, 1000);
	// Destroying the device must also release its source, which then leaves the list.
	dev.reset();
	EXPECT_TRUE(UsbFakeAudioDevice::Made().empty());
}

TEST_F(UsbMicTest, SamplesPerModeAndLayout)
{
	// Volume 240 scales by 240 / 255 with integer division.
	struct Case
	{
		const char* player1;
		const char* player2;
		int alt;
		std::vector<int16_t> source0; // interleaved by the source's own channels
		std::vector<int16_t> source1;
		std::vector<int16_t> expected;
	};
	// Shared stereo passes both channels on, and shared mono keeps the left sample of each frame
	// (100 and 300). Separate stereo interleaves the sources and stops at the shorter one: three
	// samples against two give two frames, so 500 is not sent. Separate mono sends player 1 alone.
	// A single source fills its own player's channel in stereo, with zero in the other. Scaling
	// rounds toward zero: -400 * 240 / 255 is -376.47 and becomes -376.
	const Case cases[] = {
		{"mic-a", "mic-a", 2, {100, 200, 300, -400}, {}, {94, 188, 282, -376}},
		{"mic-a", "mic-a", 1, {100, 200, 300, -400}, {}, {94, 282}},
		{"mic-a", "mic-b", 2, {100, 300, 500}, {200, 400}, {94, 188, 282, 376}},
		{"mic-a", "mic-b", 1, {100, 300}, {200, 400}, {94, 282}},
		{"mic-a", "", 2, {255, -255}, {}, {240, 0, -240, 0}},
		{"", "mic-b", 2, {}, {255, -255}, {0, 240, 0, -240}},
		{"", "mic-b", 1, {}, {255}, {240}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.player1) + "/" + c.player2 + " alt " + std::to_string(c.alt));
		Players(c.player1, c.player2);
		MicDevicePtr dev = Create(0);
		ASSERT_TRUE(dev);
		Configure(dev.get(), c.alt);
		// The null checks skip a source that the case did not open.
		if (UsbFakeAudioDevice* a = UsbFakeAudioDevice::Named("mic-a"))
			a->capture.assign(c.source0.begin(), c.source0.end());
		if (UsbFakeAudioDevice* b = UsbFakeAudioDevice::Named("mic-b"))
			b->capture.assign(c.source1.begin(), c.source1.end());
		std::vector<uint8_t> data;
		// 200 bytes hold 50 stereo frames, far more than any case supplies, so the sources alone
		// decide the length of the answer.
		ASSERT_EQ(In(dev.get(), 200, &data), USBPacketStatus::Success);
		EXPECT_EQ(MicSamples(data), c.expected);
	}

	// The second volume drives the right channel in separate mode; mute changes nothing.
	Players("mic-a", "mic-b");
	MicDevicePtr dev = Create(0);
	ASSERT_TRUE(dev);
	Configure(dev.get(), 2);
	// The value's high byte selects the control (2 is volume, 1 is mute) and its low byte the
	// channel; index 0x0300 is unit 3. The volume 0x7FFF is stored as 255, so the right sample
	// stays 1000, while the left one, still at 240, becomes 1000 * 240 / 255 = 941.
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x01, 0x0202, 0x0300, MicWord(0x7FFF)), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x01, 0x0100, 0x0300, {1}), USBPacketStatus::Success);
	UsbFakeAudioDevice::Named("mic-a")->Capture({1000});
	UsbFakeAudioDevice::Named("mic-b")->Capture({1000});
	std::vector<uint8_t> data;
	ASSERT_EQ(In(dev.get(), 200, &data), USBPacketStatus::Success);
	EXPECT_EQ(MicSamples(data), (std::vector<int16_t>{941, 1000}));

	// Player 2 without samples answers NAK even when player 1 has some.
	UsbFakeAudioDevice::Named("mic-a")->Capture({1000});
	// The read before this used up the single sample of mic-b, and separate mode needs samples
	// from both sources.
	EXPECT_EQ(In(dev.get(), 200, &data), USBPacketStatus::Nak);
}

TEST_F(UsbMicTest, PacketSizesPerRateAndLayout)
{
	struct Case
	{
		uint32_t rate; // 0: the device's own 48000
		int alt;
		int packet_size;
		USBPacketStatus status;
		size_t bytes;
	};
	// At 48000, 16000 and 8000 a packet carries one millisecond: rate / 1000 frames of 2 bytes in
	// mono or 4 in stereo. So 48000 stereo gives 48 * 4 = 192 and 8000 stereo gives 8 * 4 = 32. At
	// 44100 the offered size decides: 1000 bytes are 250 stereo frames. One byte is less than a
	// mono frame, hence the NAK.
	const Case cases[] = {
		{0, 2, 200, USBPacketStatus::Success, 192}, // 48 frames
		{0, 1, 100, USBPacketStatus::Success, 96},
		{0, 1, 60, USBPacketStatus::Success, 60}, // a smaller packet is not lowered further
		{16000, 1, 100, USBPacketStatus::Success, 32},
		{8000, 2, 200, USBPacketStatus::Success, 32},
		{44100, 1, 100, USBPacketStatus::Success, 100}, // other rates fill the packet
		{44100, 2, 1000, USBPacketStatus::Success, 1000}, // beyond the 200-frame buffer
		{0, 1, 1, USBPacketStatus::Nak, 0}, // no whole frame fits
	};
	si.SetStringValue("USB1", "singstar_input_device_name", "mic-c");
	for (const Case& c : cases)
	{
		SCOPED_TRACE("rate " + std::to_string(c.rate) + " alt " + std::to_string(c.alt) + " size " +
					 std::to_string(c.packet_size));
		MicDevicePtr dev = Create(1);
		ASSERT_TRUE(dev);
		Configure(dev.get(), c.alt);
		if (c.rate)
		{
			// SET_CUR of the sampling frequency control, addressed to endpoint 0x81 instead of the
			// feature unit.
			ASSERT_EQ(UsbControlWriteData(dev.get(), 0x22, 0x01, 0x0100, 0x81, MicRate(c.rate)), USBPacketStatus::Success);
		}
		UsbFakeAudioDevice* src = UsbFakeAudioDevice::Named("mic-c");
		// More than the 250 frames of the largest case, so the source never limits the packet.
		src->capture.assign(2000, 7);
		std::vector<uint8_t> data;
		ASSERT_EQ(In(dev.get(), c.packet_size, &data), c.status);
		EXPECT_EQ(data.size(), c.bytes);
		// Only what went out left the source.
		EXPECT_EQ(src->capture.size(), 2000 - c.bytes / ((c.alt == 2) ? 4 : 2));
	}

	// A source that has nothing gives an empty packet; OUT packets are taken and ignored.
	MicDevicePtr dev = Create(1);
	Configure(dev.get(), 1);
	std::vector<uint8_t> data;
	// With a single source, having no samples is a successful empty packet, unlike the NAK that
	// separate mode gives when player 2 has none.
	EXPECT_EQ(In(dev.get(), 100, &data), USBPacketStatus::Success);
	EXPECT_TRUE(data.empty());
	UsbTestTransfer out;
	EXPECT_EQ(out.Run(dev.get(), USB_TOKEN_OUT, 1, std::vector<uint8_t>(8, 1)), USBPacketStatus::Success);
}

TEST_F(UsbMicTest, CameraMicrophoneAt16kHz)
{
	// The camera builds its microphone from its own settings, single, at 16 kHz, and hands it the
	// packets of its own audio endpoint.
	si.SetStringValue("USB1", "webcam_input_device_name", "cam-mic");
	// Calls the static creator directly, so the rate and the settings prefix are passed in:
	// "webcam" leads to the key webcam_input_device_name. The fixture's Create is bypassed, so the
	// test plugs the device itself.
	MicDevicePtr dev(usb_mic::MicrophoneDevice::CreateDevice(host, si, 0, 0, false, 16000, "webcam"));
	ASSERT_TRUE(dev);
	UsbFakeAudioDevice* src = UsbFakeAudioDevice::Named("cam-mic");
	ASSERT_TRUE(src);
	EXPECT_EQ(src->rates, std::vector<uint32_t>{16000});
	src->capture.assign(100, 3);
	port.Plug(dev.get());
	std::vector<uint8_t> data;
	// No Configure call comes first, and the packet is still mono: 16 frames of 2 bytes make 32,
	// though 40 bytes are offered and 100 samples wait.
	ASSERT_EQ(In(dev.get(), 40, &data), USBPacketStatus::Success);
	EXPECT_EQ(data.size(), 32u);

	// Its rate reads back at 16 kHz.
	std::vector<uint8_t> reply = UsbControlRead(dev.get(), 0xA2, 0x81, 0x0100, 0x81, 3);
	EXPECT_EQ(reply, MicRate(16000));
}

TEST_F(UsbMicTest, VolumeAndMuteRequests)
{
	// The wire's signed volume to the device's 0-255 and back.
	struct VolumeCase
	{
		uint16_t set;
		uint8_t stored;
		uint16_t read_back;
	};
	// The points lie on one line, with 32768 wire units for 240 stored steps. 0xC000 is halfway
	// from 0x8000 to zero and gives 120; 0x0800 is 2048, or 15 steps above 240, and gives 255.
	// Anything higher is held at 255, so 0x7FFF reads back as 0x0800.
	const VolumeCase volumes[] = {
		{0x0000, 240, 0x0000}, {0x7FFF, 255, 0x0800}, {0x8000, 0, 0x8000}, {0xC000, 120, 0xC000}, {0x0800, 255, 0x0800},
	};
	for (const VolumeCase& v : volumes)
	{
		EXPECT_EQ(usb_mic::VolumeFromWire(static_cast<int16_t>(v.set)), v.stored) << std::hex << v.set;
		EXPECT_EQ(usb_mic::VolumeToWire(v.stored), v.read_back) << std::hex << v.set;
	}

	// Two different names select separate mode, where each player has a volume of its own to
	// observe.
	Players("mic-a", "mic-b");
	MicDevicePtr dev = Create(0);
	ASSERT_TRUE(dev);
	USBDevice* d = dev.get();
	const auto get = [&](uint8_t request, uint16_t value, USBPacketStatus* status = nullptr) {
		return UsbControlRead(d, 0xA1, request, value, 0x0300, 2, status);
	};
	EXPECT_EQ(get(0x81, 0x0200), MicWord(0x0000)); // 240 at creation
	// GET_MIN, GET_MAX and GET_RES follow. The minimum is 0x8001 although a current value may be
	// 0x8000, which the audio class reserves for silence. The resolution 0x0088 is 136, one stored
	// step: 32768 / 240 = 136.5.
	EXPECT_EQ(get(0x82, 0x0201), MicWord(0x8001));
	EXPECT_EQ(get(0x83, 0x0202), MicWord(0x0800));
	EXPECT_EQ(get(0x84, 0x0200), MicWord(0x0088));

	// Channel 0 sets both, 1 and 2 their own; channel 2 reads the second volume, others the first.
	ASSERT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0200, 0x0300, MicWord(0x8000)), USBPacketStatus::Success);
	EXPECT_EQ(get(0x81, 0x0201), MicWord(0x8000));
	EXPECT_EQ(get(0x81, 0x0202), MicWord(0x8000));
	ASSERT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0202, 0x0300, MicWord(0x7FFF)), USBPacketStatus::Success);
	// Channel 0 still reads 0x8000, which shows that the write to channel 2 left the first volume
	// alone.
	EXPECT_EQ(get(0x81, 0x0200), MicWord(0x8000));
	EXPECT_EQ(get(0x81, 0x0202), MicWord(0x0800));

	// Mute is kept and read back; automatic gain is accepted.
	EXPECT_EQ(UsbControlRead(d, 0xA1, 0x81, 0x0100, 0x0300, 1), std::vector<uint8_t>{0});
	ASSERT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0100, 0x0300, {3}), USBPacketStatus::Success);
	// The 3 written before reads back as 1: mute is kept as a flag, not as the byte sent.
	EXPECT_EQ(UsbControlRead(d, 0xA1, 0x81, 0x0100, 0x0300, 1), std::vector<uint8_t>{1});
	EXPECT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0700, 0x0300, {1}), USBPacketStatus::Success);

	// What the unit does not have stalls, with a warning.
	TestLogCapture log;
	// Three ways to miss: a channel above 2, SET_MIN instead of SET_CUR, and unit 4 instead of
	// unit 3.
	EXPECT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0203, 0x0300, MicWord(0)), USBPacketStatus::Stall);
	EXPECT_EQ(UsbControlWriteData(d, 0x21, 0x02, 0x0200, 0x0300, MicWord(0)), USBPacketStatus::Stall);
	EXPECT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0200, 0x0400, MicWord(0)), USBPacketStatus::Stall);
	// The log packs request type and request into one number: 0x21 and 0x01 print as 2101.
	EXPECT_TRUE(log.Contains("usb_mic: fail: set control, req=2101, val=203, idx=300"));
	USBPacketStatus status = USBPacketStatus::Success;
	get(0x81, 0x0203, &status);
	EXPECT_EQ(status, USBPacketStatus::Stall);
	get(0x82, 0x0100, &status);
	// Mute has a current value but no range, so GET_MIN on it stalls.
	EXPECT_EQ(status, USBPacketStatus::Stall);
	EXPECT_TRUE(log.Contains("usb_mic: fail: get control, req=a182, val=100, idx=300, ret=-1"));
	// The volumes did not move.
	EXPECT_EQ(get(0x81, 0x0202), MicWord(0x0800));
}

TEST_F(UsbMicTest, SampleRateRequests)
{
	Players("mic-a", "mic-b");
	MicDevicePtr dev = Create(0);
	ASSERT_TRUE(dev);
	USBDevice* d = dev.get();
	UsbFakeAudioDevice* a = UsbFakeAudioDevice::Named("mic-a");
	UsbFakeAudioDevice* b = UsbFakeAudioDevice::Named("mic-b");
	// Creation already set 48000 on both sources. Clearing the lists leaves only the rates that
	// the requests below cause.
	a->rates.clear();
	b->rates.clear();

	TestLogCapture log;
	// Channel 0 sets both sources; the same rate again changes nothing; channel 2 only player 2;
	// a larger channel does nothing.
	ASSERT_EQ(UsbControlWriteData(d, 0x22, 0x01, 0x0100, 0x81, MicRate(44100)), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(d, 0x22, 0x01, 0x0100, 0x81, MicRate(44100)), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(d, 0x22, 0x01, 0x0102, 0x81, MicRate(22050)), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(d, 0x22, 0x01, 0x0103, 0x81, MicRate(8000)), USBPacketStatus::Success);
	// One entry after two identical requests: the repeat did not reach the source. The 8000 sent
	// to channel 3 succeeded on the wire but appears in neither list.
	EXPECT_EQ(a->rates, std::vector<uint32_t>{44100});
	EXPECT_EQ(b->rates, (std::vector<uint32_t>{44100, 22050}));
	// The log splits the value 0x0102 into control 1 and channel 2.
	EXPECT_TRUE(log.Contains("usb_mic: ep control: cs=0x1, cn=0x2, attrib=0x1, ep=0x81"));

	// GET_CUR reads player 1's rate.
	EXPECT_EQ(UsbControlRead(d, 0xA2, 0x81, 0x0100, 0x81, 3), MicRate(44100));

	// Other endpoint requests stall.
	USBPacketStatus status = USBPacketStatus::Success;
	UsbControlRead(d, 0xA2, 0x82, 0x0100, 0x81, 3, &status);
	EXPECT_EQ(status, USBPacketStatus::Stall);
	// Wrong endpoint here, wrong control selector in the next request. Neither may reach a source,
	// as the last check confirms.
	EXPECT_EQ(UsbControlWriteData(d, 0x22, 0x01, 0x0100, 0x82, MicRate(8000)), USBPacketStatus::Stall);
	EXPECT_EQ(UsbControlWriteData(d, 0x22, 0x01, 0x0200, 0x81, MicRate(8000)), USBPacketStatus::Stall);
	EXPECT_EQ(a->rates, std::vector<uint32_t>{44100});
}

TEST_F(UsbMicTest, DescriptorsPerSubtype)
{
	struct Case
	{
		uint32_t subtype;
		uint16_t vendor;
		uint16_t product;
		size_t config_length;
		const char* manufacturer;
		const char* product_name;
	};
	const Case cases[] = {
		{0, 0x1415, 0x0000, 177, "Nam Tai E&E Products Ltd.", "USBMIC"},
		{1, 0x046D, 0x0000, 177, "Logitech", "USBMIC"},
		{2, 0x0556, 0x0001, 118, "AKM", "AK5370"},
	};
	// String descriptors have a two-byte header and then UTF-16, low byte first. Taking every
	// second byte is enough for ASCII text, and the i + 1 bound skips an incomplete last unit.
	const auto text = [](const std::vector<uint8_t>& d) {
		std::string s;
		for (size_t i = 2; i + 1 < d.size(); i += 2)
			s.push_back(static_cast<char>(d[i]));
		return s;
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.subtype);
		// Subtype 0 reads the player names and the others read the input device name, so both are
		// set to let one loop serve all subtypes.
		Players("mic-a", "");
		si.SetStringValue("USB1", "singstar_input_device_name", "mic-a");
		MicDevicePtr dev = Create(c.subtype);
		ASSERT_TRUE(dev);
		// The device's own label is the same for all three subtypes, even where the product string
		// sent to the guest is AK5370.
		EXPECT_STREQ(dev->product_desc, "USBMIC");
		const std::vector<uint8_t> device = UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18);
		ASSERT_EQ(device.size(), 18u);
		// Standard device descriptor offsets, low byte first: 8 vendor, 10 product, 12 release, 7
		// packet size of endpoint 0, 16 index of the serial string.
		EXPECT_EQ(device[8] | (device[9] << 8), c.vendor);
		EXPECT_EQ(device[10] | (device[11] << 8), c.product);
		EXPECT_EQ(device[12] | (device[13] << 8), 0x0001);
		EXPECT_EQ(device[7], 8);
		EXPECT_EQ(device[16], 0); // no serial string
		const std::vector<uint8_t> config = UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 512);
		ASSERT_EQ(config.size(), c.config_length);
		// The total length stated in the header must equal the bytes returned. The request asks
		// for 512, more than any subtype has, so the reply is not cut.
		EXPECT_EQ(config[2] | (config[3] << 8), static_cast<int>(c.config_length));
		EXPECT_EQ(config[8], 45); // 90 mA
		EXPECT_EQ(text(UsbControlRead(dev.get(), 0x80, 0x06, 0x0301, 0x0409, 255)), c.manufacturer);
		EXPECT_EQ(text(UsbControlRead(dev.get(), 0x80, 0x06, 0x0302, 0x0409, 255)), c.product_name);
	}
	// The stereo alternate of the two-channel subtypes: 2 channels, 200-byte packets.
	MicDevicePtr dev = Create(0);
	const std::vector<uint8_t> config = UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 512);
	ASSERT_EQ(config.size(), 177u);
	EXPECT_EQ(config[138 + 4], 2); // channels of the second format descriptor
	// 200 bytes hold 50 stereo frames, a little more than the 48 sent per packet at 48000.
	EXPECT_EQ(config[161 + 4] | (config[161 + 5] << 8), 200); // its endpoint's packet size

	// Released first, so that the empty list below proves the refused subtype 3 opened nothing.
	dev.reset();
	EXPECT_FALSE(Create(3));
	EXPECT_TRUE(UsbFakeAudioDevice::Made().empty());
	EXPECT_TRUE(proxy.Settings(3).empty());
	EXPECT_EQ(proxy.Settings(0).size(), 3u);
	// Setting keys are listed without the subtype's prefix; the stored setting is
	// singstar_input_device_name.
	EXPECT_STREQ(proxy.Settings(1)[0].key, "input_device_name");
}

TEST_F(UsbMicTest, SourceThatDoesNotStartGivesNoDevice)
{
	Players("mic-a", "mic-b");
	// Must come before Create, because the sources are started while the device is built. Player
	// 1's source can start, so the empty list afterwards shows that it is released too.
	UsbFakeAudioDevice::FailingNames().insert("mic-b");
	EXPECT_FALSE(Create(0));
	// Nothing is left open.
	EXPECT_TRUE(UsbFakeAudioDevice::Made().empty());
	ASSERT_EQ(s_mic_osd.size(), 1u);
	EXPECT_EQ(s_mic_osd[0].message, "USB-Mic: Failed to start player 2 audio stream.");
	EXPECT_EQ(s_mic_osd[0].duration, 15.0f);
}

TEST_F(UsbMicTest, SaveStateRoundTripAndRefusedValues)
{
	Players("mic-a", "mic-b");
	MicDevicePtr dev = Create(0);
	ASSERT_TRUE(dev);
	Configure(dev.get(), 2);
	// Channel 1 only, and the rate below goes to channel 2 only. The two players then differ in
	// volume (255 and 240) and in rate (48000 and 22050), so swapped fields would show.
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x01, 0x0201, 0x0300, MicWord(0x7FFF)), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x01, 0x0100, 0x0300, {1}), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x22, 0x01, 0x0102, 0x81, MicRate(22050)), USBPacketStatus::Success);

	StateWrapper::VectorMemoryStream out;
	{
		StateWrapper sw(&out, StateWrapper::Mode::Write, 1);
		ASSERT_TRUE(proxy.Freeze(dev.get(), sw));
	}
	const std::vector<uint8_t> saved = out.GetBuffer();
	// Marker (length and text), alternate 2, mode separate, reserved, mute, volumes, rates.
	const size_t base = 4 + 16;
	// The last eight bytes are the two four-byte player rates, at base + 14 and base + 18, where
	// the refused values below are written.
	ASSERT_EQ(saved.size(), base + 4 + 4 + 1 + 1 + 2 + 2 + 4 + 4);
	EXPECT_EQ(saved[base], 2);
	EXPECT_EQ(saved[base + 4], 2);
	EXPECT_EQ(saved[base + 9], 1);
	EXPECT_EQ(saved[base + 10], 255);
	EXPECT_EQ(saved[base + 11], 240);
	EXPECT_EQ(saved[base + 12] | (saved[base + 13] << 8), 48000);

	// Reads into the first device and returns the verdict of Freeze, so the refused states below
	// are all tried on dev.
	const auto load = [&](const std::vector<uint8_t>& data) {
		StateWrapper::ReadOnlyMemoryStream in(data.data(), static_cast<uint32_t>(data.size()));
		StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
		return proxy.Freeze(dev.get(), sw);
	};

	MicDevicePtr other = Create(0);
	// The first device is still alive, so two sources named mic-b exist. The newest entry is the
	// one that belongs to the second device.
	UsbFakeAudioDevice* b = UsbFakeAudioDevice::Made().back();
	ASSERT_EQ(b->name, "mic-b");
	b->rates.clear();
	{
		StateWrapper::ReadOnlyMemoryStream in(saved.data(), static_cast<uint32_t>(saved.size()));
		StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
		ASSERT_TRUE(proxy.Freeze(other.get(), sw));
	}
	// Restored rates go to the sources.
	EXPECT_EQ(b->rates, std::vector<uint32_t>{22050});
	// The first volume, saved as 255, comes back as 0x0800.
	EXPECT_EQ(UsbControlRead(other.get(), 0xA1, 0x81, 0x0201, 0x0300, 2), MicWord(0x0800));
	EXPECT_EQ(UsbControlRead(other.get(), 0xA1, 0x81, 0x0100, 0x0300, 1), std::vector<uint8_t>{1});

	struct Refused
	{
		const char* what;
		size_t offset;
		uint32_t value;
	};
	// 0x1000000 is the first value that does not fit the three bytes a rate has on the wire.
	const Refused refused[] = {
		{"mode", base + 4, 7},
		{"player 1 rate", base + 14, 0x1000000},
		{"player 2 rate", base + 18, 0xFFFFFFFF},
	};
	for (const Refused& r : refused)
	{
		SCOPED_TRACE(r.what);
		// A fresh copy for each case, so just one field is wrong at a time.
		std::vector<uint8_t> bad = saved;
		for (int i = 0; i < 4; i++)
			bad[r.offset + i] = static_cast<uint8_t>(r.value >> (i * 8));
		EXPECT_FALSE(load(bad));
	}
	// Cutting three bytes leaves the last rate incomplete.
	EXPECT_FALSE(load(std::vector<uint8_t>(saved.begin(), saved.end() - 3)));
	std::vector<uint8_t> wrong_marker = saved;
	// Bytes 0 to 3 are the marker's length, so byte 4 is its first character.
	wrong_marker[4] = 'X';
	EXPECT_FALSE(load(wrong_marker));

	// A saved mode the opened sources cannot serve is not taken: player 2 alone still lands right.
	Players("", "mic-b");
	MicDevicePtr single = Create(0);
	// The load goes into dev and shows that it still takes a good state after all the refusals.
	ASSERT_TRUE(load(saved) && single);
	{
		StateWrapper::ReadOnlyMemoryStream in(saved.data(), static_cast<uint32_t>(saved.size()));
		StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
		ASSERT_TRUE(proxy.Freeze(single.get(), sw));
	}
	UsbFakeAudioDevice::Made().back()->Capture({510});
	std::vector<uint8_t> data;
	ASSERT_EQ(In(single.get(), 200, &data), USBPacketStatus::Success);
	// This device was never configured; the stereo layout comes from the saved alternate 2. It
	// stays in single mode, so player 2 lands on the right with zero on the left. Single mode
	// scales by the first volume, restored as 255, so 510 stays 510; the second volume, 240, would
	// have given 480.
	EXPECT_EQ(MicSamples(data), (std::vector<int16_t>{0, 510}));
}
