// The USB headset through its packets: enumeration and answers without host devices, playback and
// capture with their volumes on scripted host devices, the class requests of its units and
// endpoints, and its save-state section.

#include "core/USB/UsbHeadset.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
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
	using HeadsetDevicePtr = std::unique_ptr<USBDevice, UsbDeviceDeleter>;

	// Low byte first, as USB sends it: 0x0800 becomes 00 08. Serves both as the data of a control
	// write and as the expected reply of a read.
	std::vector<uint8_t> HeadsetWord(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

	// Packs signed 16-bit samples low byte first. The cast to unsigned before the shift keeps it
	// on the bit pattern: -480 is 0xFE20 and becomes 20 FE.
	std::vector<uint8_t> HeadsetPcm(const std::vector<int16_t>& samples)
	{
		std::vector<uint8_t> bytes;
		for (int16_t s : samples)
		{
			bytes.push_back(static_cast<uint8_t>(s));
			bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
		}
		return bytes;
	}

	// Tests fill `si` before Create(), since the device gets its settings there. `host` stands
	// before `proxy` because members are built in declaration order and `proxy` is constructed
	// from it.
	class UsbHeadsetTest : public ::testing::Test
	{
	protected:
		// Plugs the new device in and selects configuration 1 (SET_CONFIGURATION), so that tests
		// begin with a configured device. May return null, which the tests check before going on.
		HeadsetDevicePtr Create()
		{
			HeadsetDevicePtr dev(proxy.CreateDevice(si, 0, 0));
			if (dev)
			{
				port.Plug(dev.get());
				EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x09, 1, 0), USBPacketStatus::Success);
			}
			return dev;
		}

		// SET_INTERFACE carries the alternate setting in the value and the interface number in the
		// index, the reverse of this method's parameter order.
		static USBPacketStatus SetAlt(USBDevice* dev, int interface, int alt)
		{
			return UsbControlWrite(dev, 0x01, 0x0B, static_cast<uint16_t>(alt), static_cast<uint16_t>(interface));
		}

		// Sends one OUT packet to endpoint 1. `accepted` is in bytes, so a fully taken packet
		// gives twice the number of samples.
		static USBPacketStatus Play(USBDevice* dev, const std::vector<int16_t>& samples, int* accepted)
		{
			UsbTestTransfer t;
			const USBPacketStatus s = t.Run(dev, USB_TOKEN_OUT, 1, HeadsetPcm(samples));
			*accepted = t.packet.actual_length;
			return s;
		}

		// Reads one IN packet from endpoint 4. `size` is the most the packet may hold, in bytes;
		// `data` is replaced by what really arrived, which may be nothing.
		static USBPacketStatus Record(USBDevice* dev, int size, std::vector<uint8_t>* data)
		{
			UsbTestTransfer t;
			const USBPacketStatus s = t.Run(dev, USB_TOKEN_IN, 4, {}, size);
			*data = t.Received();
			return s;
		}

		// Host audio devices come from this factory, so a test can find the one behind a setting
		// by its name and script or inspect it.
		TestUsb::HostServices host{nullptr, &UsbFakeAudioDevice::Factory};
		usb_mic::HeadsetDevice proxy{host};
		MemorySettingsInterface si;
		UsbTestPort port;
	};
} // namespace

TEST_F(UsbHeadsetTest, WithoutHostDevicesStillEnumeratesAndAnswers)
{
	HeadsetDevicePtr dev = Create();
	ASSERT_TRUE(dev);
	// Silent devices stand in: none was asked of the host.
	EXPECT_TRUE(UsbFakeAudioDevice::Made().empty());
	EXPECT_STREQ(dev->product_desc, "Logitech USB Headset");

	const std::vector<uint8_t> device = UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18);
	ASSERT_EQ(device.size(), 18u);
	// Byte 7 is the packet size of endpoint 0. The three words after it are vendor, product and
	// device release, each low byte first.
	EXPECT_EQ(device[7], 64);
	EXPECT_EQ(device[8] | (device[9] << 8), 0x046D);
	EXPECT_EQ(device[10] | (device[11] << 8), 0x0A01);
	EXPECT_EQ(device[12] | (device[13] << 8), 0x1012);
	// Asks for more than the descriptor holds, so the reply's length is the descriptor's own.
	const std::vector<uint8_t> config = UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 1024);
	ASSERT_EQ(config.size(), 318u);
	// Byte 4 counts the interfaces; byte 8 gives the current in units of 2 mA, hence 50 for 100
	// mA.
	EXPECT_EQ(config[4], 3);
	EXPECT_EQ(config[8], 50); // 100 mA

	// Every alternate setting exists; IN packets come back empty, OUT packets are taken whole.
	for (int alt : {1, 2, 0, 1})
		EXPECT_EQ(SetAlt(dev.get(), 1, alt), USBPacketStatus::Success) << alt;
	// Interface 2 has only alternates 0 and 1, so 2 stalls. Interface 1 was left at alternate 1 by
	// the loop, which the OUT packet below needs in order to be taken.
	EXPECT_EQ(SetAlt(dev.get(), 2, 1), USBPacketStatus::Success);
	EXPECT_EQ(SetAlt(dev.get(), 2, 2), USBPacketStatus::Stall);
	std::vector<uint8_t> data;
	EXPECT_EQ(Record(dev.get(), 96, &data), USBPacketStatus::Success);
	EXPECT_TRUE(data.empty());
	int accepted = 0;
	// 96 samples of 2 bytes each make 192 bytes.
	EXPECT_EQ(Play(dev.get(), std::vector<int16_t>(96, 1000), &accepted), USBPacketStatus::Success);
	EXPECT_EQ(accepted, 192);
	// Reads the current volume of unit 1, channel 1: the value is selector and channel, the index
	// is unit and interface. 0x0000 is the volume before any write.
	EXPECT_EQ(UsbControlRead(dev.get(), 0xA1, 0x81, 0x0201, 0x0100, 2), HeadsetWord(0x0000));
}

TEST_F(UsbHeadsetTest, PlaybackChannelsAndVolumes)
{
	si.SetStringValue("USB1", "headset_output_device_name", "speakers");
	si.SetIntValue("USB1", "headset_output_latency", 30);
	HeadsetDevicePtr dev = Create();
	ASSERT_TRUE(dev);
	UsbFakeAudioDevice* out = UsbFakeAudioDevice::Named("speakers");
	ASSERT_TRUE(out);
	EXPECT_EQ(out->direction, AudioDirection::Playback);
	EXPECT_EQ(out->GetChannels(), 2);
	EXPECT_EQ(out->latency_ms, 30);
	EXPECT_EQ(out->starts, 1);

	// Left at full volume, right muted by volume.
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x01, 0x0201, 0x0100, HeadsetWord(0x7FFF)), USBPacketStatus::Success);
	// 0x8000 is the bottom of the range and is kept as volume 0, so the right channel plays zeros
	// without the mute control being touched.
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x01, 0x0202, 0x0100, HeadsetWord(0x8000)), USBPacketStatus::Success);

	struct Case
	{
		int alt;
		std::vector<int16_t> in;
		std::vector<int16_t> played;
	};
	// The alternate setting decides how the bytes are read: in mono two samples become two stereo
	// frames, while in stereo they would be one.
	const Case cases[] = {
		{1, {1000, 2000, -3000, 4000}, {1000, 0, -3000, 0}}, // stereo: each channel its own volume
		{2, {1000, -2000}, {1000, 0, -2000, 0}}, // mono: each sample to both channels
		{0, {1000, 2000}, {}}, // no streaming: nothing played, nothing taken
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.alt);
		// The fake device keeps what it was given, so each case starts from an empty list.
		out->played.clear();
		ASSERT_EQ(SetAlt(dev.get(), 1, c.alt), USBPacketStatus::Success);
		// Starts at -1 so that the 0 expected for alternate 0 has to come from the transfer.
		int accepted = -1;
		ASSERT_EQ(Play(dev.get(), c.in, &accepted), USBPacketStatus::Success);
		EXPECT_EQ(out->played, c.played);
		EXPECT_EQ(accepted, c.alt ? static_cast<int>(c.in.size() * 2) : 0);
	}

	// What the device does not take is not counted as sent.
	ASSERT_EQ(SetAlt(dev.get(), 1, 1), USBPacketStatus::Success);
	// The limit counts frames: one stereo frame is 2 × 2 = 4 bytes, so 4 of the 12 bytes offered
	// are reported as taken.
	out->write_limit = 1;
	int accepted = 0;
	ASSERT_EQ(Play(dev.get(), {1, 2, 3, 4, 5, 6}, &accepted), USBPacketStatus::Success);
	EXPECT_EQ(accepted, 4);
	// Destroying the headset closes its host devices too; `out` must not be used after this.
	dev.reset();
	EXPECT_TRUE(UsbFakeAudioDevice::Made().empty());
}

TEST_F(UsbHeadsetTest, CaptureTakesTheFirstChannelAtMicrophoneVolume)
{
	si.SetStringValue("USB1", "headset_input_device_name", "mic");
	HeadsetDevicePtr dev = Create();
	ASSERT_TRUE(dev);
	UsbFakeAudioDevice* in = UsbFakeAudioDevice::Named("mic");
	ASSERT_TRUE(in);
	EXPECT_EQ(in->direction, AudioDirection::Capture);
	EXPECT_EQ(in->GetChannels(), 1);

	std::vector<uint8_t> data;
	// Interface 2 at alternate 0 records nothing.
	in->Capture({255, -510, 1020});
	EXPECT_EQ(Record(dev.get(), 96, &data), USBPacketStatus::Success);
	EXPECT_TRUE(data.empty());
	// The samples stay queued on the host device, and the first read at alternate 1 below returns
	// these same three.
	EXPECT_EQ(in->capture.size(), 3u);

	ASSERT_EQ(SetAlt(dev.get(), 2, 1), USBPacketStatus::Success);
	EXPECT_EQ(Record(dev.get(), 96, &data), USBPacketStatus::Success);
	// The starting volume is 240 of 255, so 255 becomes 240, -510 becomes -480 and 1020 becomes
	// 960. Multiples of 255 keep the division exact.
	EXPECT_EQ(data, HeadsetPcm({240, -480, 960}));
	// The packet bounds the frames taken.
	in->capture.assign(100, 255);
	// 10 bytes hold 5 mono samples, which leaves 95 of the 100 queued.
	EXPECT_EQ(Record(dev.get(), 10, &data), USBPacketStatus::Success);
	EXPECT_EQ(data.size(), 10u);
	EXPECT_EQ(in->capture.size(), 95u);
	// Through the sidetone unit the microphone volume changes too.
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x01, 0x0200, 0x0600, HeadsetWord(0x7FFF)), USBPacketStatus::Success);
	in->capture.assign(1, 300);
	EXPECT_EQ(Record(dev.get(), 96, &data), USBPacketStatus::Success);
	// At the top volume, 255 of 255, samples pass unchanged.
	EXPECT_EQ(data, HeadsetPcm({300}));
}

TEST_F(UsbHeadsetTest, ClassRequests)
{
	si.SetStringValue("USB1", "headset_input_device_name", "mic");
	si.SetStringValue("USB1", "headset_output_device_name", "speakers");
	HeadsetDevicePtr dev = Create();
	ASSERT_TRUE(dev);
	USBDevice* d = dev.get();
	// Both pointers belong to the headset and are valid only while `dev` lives.
	UsbFakeAudioDevice* in = UsbFakeAudioDevice::Named("mic");
	UsbFakeAudioDevice* out = UsbFakeAudioDevice::Named("speakers");

	// One class-specific read on the audio control interface. `value` holds the control selector
	// and channel, `index` the unit and interface, each pair high byte first in the number.
	struct GetCase
	{
		uint8_t request;
		uint16_t value;
		uint16_t index;
		std::vector<uint8_t> reply; // empty: stalls
	};
	// Requests 0x81 to 0x84 ask for the current, minimum, maximum and step value of a control.
	// Units 2 and 6 both lead to the microphone.
	const GetCase gets[] = {
		{0x81, 0x0100, 0x0100, {0}}, // speaker mute
		{0x81, 0x0100, 0x0600, {0}}, // microphone mute through the sidetone unit
		{0x81, 0x0201, 0x0100, HeadsetWord(0x0000)},
		{0x81, 0x0200, 0x0100, {}}, // the speaker's volume is per channel
		{0x81, 0x0200, 0x0200, HeadsetWord(0x0000)},
		{0x82, 0x0200, 0x0600, HeadsetWord(0x8001)},
		{0x83, 0x0202, 0x0100, HeadsetWord(0x0800)},
		{0x84, 0x0200, 0x0200, HeadsetWord(0x0088)},
		{0x81, 0x0900, 0x0100, {0}},
		{0x81, 0x0900, 0x0200, {}},
		{0x81, 0x0200, 0x0900, {}}, // the mixer unit has no controls here
		{0x82, 0x0100, 0x0100, {}},
	};
	for (const GetCase& g : gets)
	{
		SCOPED_TRACE(testing::Message() << std::hex << int(g.request) << " " << g.value << " " << g.index);
		USBPacketStatus status = USBPacketStatus::Success;
		// Two bytes are asked for in every case; a one-byte control such as mute answers with a
		// short reply.
		const std::vector<uint8_t> reply = UsbControlRead(d, 0xA1, g.request, g.value, g.index, 2, &status);
		EXPECT_EQ(status, g.reply.empty() ? USBPacketStatus::Stall : USBPacketStatus::Success);
		EXPECT_EQ(reply, g.reply);
	}

	// Mute and volume writes land on their units and read back.
	ASSERT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0100, 0x0100, {1}), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0100, 0x0200, {1}), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0202, 0x0100, HeadsetWord(0x8000)), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0200, 0x0200, HeadsetWord(0x7FFF)), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlRead(d, 0xA1, 0x81, 0x0100, 0x0100, 1), std::vector<uint8_t>{1});
	// Written through unit 2 and read through unit 6: both show the same microphone state.
	EXPECT_EQ(UsbControlRead(d, 0xA1, 0x81, 0x0100, 0x0600, 1), std::vector<uint8_t>{1});
	// Channel 1 keeps its volume although channel 2 was just written.
	EXPECT_EQ(UsbControlRead(d, 0xA1, 0x81, 0x0201, 0x0100, 2), HeadsetWord(0x0000));
	EXPECT_EQ(UsbControlRead(d, 0xA1, 0x81, 0x0202, 0x0100, 2), HeadsetWord(0x8000));
	// 0x7FFF was written, but the volume is held to the maximum of 0x0800 that request 0x83
	// reports.
	EXPECT_EQ(UsbControlRead(d, 0xA1, 0x81, 0x0200, 0x0600, 2), HeadsetWord(0x0800));

	TestLogCapture log;
	// Refused like the matching read: channel 0 of the speaker has no volume. The next two fail
	// for a unit without controls and for a request that would set the step.
	EXPECT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0200, 0x0100, HeadsetWord(0)), USBPacketStatus::Stall);
	EXPECT_EQ(UsbControlWriteData(d, 0x21, 0x01, 0x0100, 0x0900, {1}), USBPacketStatus::Stall);
	EXPECT_EQ(UsbControlWriteData(d, 0x21, 0x04, 0x0200, 0x0200, HeadsetWord(0)), USBPacketStatus::Stall);
	EXPECT_TRUE(log.Contains("headset: fail: set control"));

	// Sampling frequency per endpoint goes to its host device.
	in->rates.clear();
	// Emptied so that the exact comparisons below see only the rates set by these requests.
	out->rates.clear();
	ASSERT_EQ(UsbControlWriteData(d, 0x22, 0x01, 0x0100, 0x01, {0x44, 0xAC, 0x00}), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(d, 0x22, 0x01, 0x0100, 0x84, {0x40, 0x1F, 0x00}), USBPacketStatus::Success);
	// Rates travel as three bytes, low byte first: 44 AC 00 is 0x00AC44, 44100, and 40 1F 00 is
	// 0x001F40, 8000. The index is the endpoint address, where bit 7 marks IN, so 0x84 is the
	// microphone's.
	EXPECT_EQ(out->rates, std::vector<uint32_t>{44100});
	EXPECT_EQ(in->rates, std::vector<uint32_t>{8000});
	EXPECT_EQ(UsbControlRead(d, 0xA2, 0x81, 0x0100, 0x01, 3), (std::vector<uint8_t>{0x44, 0xAC, 0x00}));
	EXPECT_EQ(UsbControlRead(d, 0xA2, 0x81, 0x0100, 0x84, 3), (std::vector<uint8_t>{0x40, 0x1F, 0x00}));
	// Endpoint 2 does not exist; the next request names an existing endpoint but a control other
	// than the sampling frequency.
	EXPECT_EQ(UsbControlWriteData(d, 0x22, 0x01, 0x0100, 0x02, {0x40, 0x1F, 0x00}), USBPacketStatus::Stall);
	EXPECT_EQ(UsbControlWriteData(d, 0x22, 0x01, 0x0200, 0x01, {0x40, 0x1F, 0x00}), USBPacketStatus::Stall);
	USBPacketStatus status = USBPacketStatus::Success;
	UsbControlRead(d, 0xA2, 0x82, 0x0100, 0x01, 3, &status);
	EXPECT_EQ(status, USBPacketStatus::Stall);
	// Still one entry: the refused requests did not reach the host device.
	EXPECT_EQ(out->rates, std::vector<uint32_t>{44100});
}

TEST_F(UsbHeadsetTest, SaveStateRoundTripAndRefusedRates)
{
	si.SetStringValue("USB1", "headset_input_device_name", "mic");
	si.SetStringValue("USB1", "headset_output_device_name", "speakers");
	HeadsetDevicePtr dev = Create();
	ASSERT_TRUE(dev);
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x01, 0x0100, 0x0100, {1}), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x01, 0x0202, 0x0100, HeadsetWord(0x8000)), USBPacketStatus::Success);
	ASSERT_EQ(UsbControlWriteData(dev.get(), 0x22, 0x01, 0x0100, 0x84, {0x11, 0x2B, 0x00}), USBPacketStatus::Success);

	StateWrapper::VectorMemoryStream stream;
	{
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		ASSERT_TRUE(proxy.Freeze(dev.get(), sw));
	}
	const std::vector<uint8_t> saved = stream.GetBuffer();
	// The section opens with a marker text: 4 bytes ahead of its 13 characters. Offsets below
	// count from its end.
	const size_t base = 4 + 13; // "HeadsetDevice"
	// The fields add up to 24 bytes, 41 with the marker. A field added, removed or resized changes
	// this sum and the offsets checked below, and states already saved would no longer fit.
	ASSERT_EQ(saved.size(), base + 4 + 4 + 1 + 1 + 1 + 4 + 1 + 1 + 4 + 1 + 1 + 1);
	EXPECT_EQ(saved[base + 4], 1); // the second word starts at 1
	EXPECT_EQ(saved[base + 8], 1); // speaker mute
	// The left channel was never written and keeps 240, which a volume request reports as 0x0000;
	// the right one was set to 0x8000 and is stored as 0.
	EXPECT_EQ(saved[base + 9], 240);
	EXPECT_EQ(saved[base + 10], 0);
	// Only the low two of the rate's four bytes are compared, which is enough for 48000 (0xBB80).
	// The microphone's 11025 is 0x2B11, as sent above.
	EXPECT_EQ(saved[base + 11] | (saved[base + 12] << 8), 48000);
	EXPECT_EQ(saved[base + 17] | (saved[base + 18] << 8), 11025);

	HeadsetDevicePtr other = Create();
	// The first headset is still alive and its host devices carry the same names, so the second
	// one's are taken by position: entries 0 and 1 are the first's, 2 and 3 the second's,
	// microphone before speakers.
	UsbFakeAudioDevice* in = UsbFakeAudioDevice::Made()[2];
	UsbFakeAudioDevice* out = UsbFakeAudioDevice::Made()[3];
	ASSERT_EQ(in->name, "mic");
	ASSERT_EQ(out->name, "speakers");
	in->rates.clear();
	out->rates.clear();
	// Reads a section into `other` with the same version number it was written with, and returns
	// whether Freeze accepted it.
	const auto load = [&](const std::vector<uint8_t>& data) {
		StateWrapper::ReadOnlyMemoryStream is(data.data(), static_cast<uint32_t>(data.size()));
		StateWrapper sw(&is, StateWrapper::Mode::Read, 1);
		return proxy.Freeze(other.get(), sw);
	};
	ASSERT_TRUE(load(saved));
	// Loading passes both rates on to the host devices, also the speaker's, which no request had
	// changed.
	EXPECT_EQ(in->rates, std::vector<uint32_t>{11025});
	EXPECT_EQ(out->rates, std::vector<uint32_t>{48000});
	EXPECT_EQ(UsbControlRead(other.get(), 0xA1, 0x81, 0x0100, 0x0100, 1), std::vector<uint8_t>{1});
	EXPECT_EQ(UsbControlRead(other.get(), 0xA1, 0x81, 0x0202, 0x0100, 2), HeadsetWord(0x8000));

	std::vector<uint8_t> bad = saved;
	// This is the top byte of the speaker's rate, making it 0x0100BB80. A request carries only
	// three bytes and so cannot go above 0xFFFFFF.
	bad[base + 14] = 0x01; // speaker rate above what a request can set
	EXPECT_FALSE(load(bad));
	// One missing byte at the end is enough for the load to fail.
	EXPECT_FALSE(load(std::vector<uint8_t>(saved.begin(), saved.end() - 1)));
}
