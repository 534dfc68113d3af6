// The Seamic through its packets: creation with its microphone, the joystick report (stick bytes,
// hat and buttons, padding of long IN packets), the microphone's audio on its own endpoint, the
// control requests and the empty save state.

#include "core/USB/UsbSeamic.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
#include "core/USB/AudioDevice.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/UsbAudioTestDevice.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// The host services carry the fake audio factory and must be declared before proxy, whose
	// initializer takes them. TearDown frees dev while both still exist.
	class UsbSeamicTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			USB::RegisterAllDevices();
			// The name has to be set before the device is created: without a microphone name
			// CreateDevice returns null.
			si.SetStringValue("USB1", "seamic_input_device_name", "seamic-mic");
			dev.reset(proxy.CreateDevice(si, 0, 0));
			ASSERT_NE(dev, nullptr);
			port.Plug(dev.get());
		}

		void TearDown() override
		{
			dev.reset();
		}

		void Set(const std::string& name, float value)
		{
			ASSERT_TRUE(UsbGamePadSet(proxy, dev.get(), name, value)) << name;
		}

		// Reads endpoint 2, the joystick's; the audio comes from endpoint 1. The default of 8
		// bytes is the length of a report without padding.
		std::vector<uint8_t> Report(int size = 8)
		{
			std::vector<uint8_t> data;
			EXPECT_EQ(UsbGamePadIn(dev.get(), 2, size, &data), USBPacketStatus::Success);
			return data;
		}

		MemorySettingsInterface si;
		UsbTestPort port;
		TestUsb::HostServices host{nullptr, &UsbFakeAudioDevice::Factory};
		usb_pad::SeamicDevice proxy{host};
		UsbGamePadPtr dev;
	};
} // namespace

TEST_F(UsbSeamicTest, MicrophoneIsMadeAndDestroyedWithTheDevice)
{
	EXPECT_STREQ(proxy.TypeName(), "seamic");
	EXPECT_STREQ(proxy.Name(), "Sega Seamic");
	EXPECT_STREQ(dev->product_desc, "ASCII Mic/Joy-stick");
	ASSERT_EQ(proxy.Settings(0).size(), 2u);
	EXPECT_STREQ(proxy.Settings(0)[0].key, "input_device_name");
	EXPECT_STREQ(proxy.Settings(0)[1].key, "input_latency");

	// The microphone reads the Seamic's own settings and runs at 48 kHz.
	UsbFakeAudioDevice* mic = UsbFakeAudioDevice::Named("seamic-mic");
	ASSERT_NE(mic, nullptr);
	EXPECT_EQ(mic->GetChannels(), 1);
	// The test sets no latency, so 100 is the default.
	EXPECT_EQ(mic->latency_ms, 100);
	EXPECT_TRUE(mic->running);
	EXPECT_EQ(mic->rates, (std::vector<uint32_t>{48000}));
	// Freeing the device must free its microphone too. The later reset in TearDown then finds an
	// empty pointer and does nothing.
	dev.reset();
	EXPECT_TRUE(UsbFakeAudioDevice::Made().empty());

	// No microphone named, or none that starts: no device.
	{
		MemorySettingsInterface none;
		TestLogCapture log;
		EXPECT_EQ(proxy.CreateDevice(none, 0, 0), nullptr);
		EXPECT_TRUE(UsbFakeAudioDevice::Made().empty());
	}
	// The set is reached through a static function and outlives this check, so it is cleared
	// again; a name left in it would make later devices fail. The EXPECT in between lets the
	// clearing run even when the check fails.
	UsbFakeAudioDevice::FailingNames().insert("seamic-mic");
	EXPECT_EQ(proxy.CreateDevice(si, 0, 0), nullptr);
	UsbFakeAudioDevice::FailingNames().clear();
	EXPECT_TRUE(UsbFakeAudioDevice::Made().empty());
}

TEST_F(UsbSeamicTest, DescriptorsAndRequests)
{
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18),
		UsbGamePadHex("12 01 10 01 00 00 00 08 49 0B 44 06 00 01 01 02 00 01"));
	const std::vector<uint8_t> config = UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255);
	ASSERT_EQ(config.size(), 134u);
	// The tail is the joystick's HID descriptor and its IN endpoint 0x82 with 8-byte packets. Its
	// 62 00 announces the 98-byte report descriptor read below.
	EXPECT_EQ(std::vector<uint8_t>(config.end() - 16, config.end()),
		UsbGamePadHex("09 21 00 01 00 01 22 62 00 07 05 82 03 08 00 0A"));

	const std::vector<uint8_t> report = UsbControlRead(dev.get(), 0x81, 0x06, 0x2200, 0, 255);
	ASSERT_EQ(report.size(), 98u);
	EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.begin() + 6), UsbGamePadHex("05 01 09 04 A1 01"));
	EXPECT_EQ(std::vector<uint8_t>(report.end() - 3, report.end()), UsbGamePadHex("02 C0 C0"));
	// Starts as Success, so the Stall below can only come from the request.
	USBPacketStatus status = USBPacketStatus::Success;
	EXPECT_TRUE(UsbControlRead(dev.get(), 0x81, 0x06, 0x2100, 0, 9, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Stall) << "other class descriptors";

	EXPECT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x09, 0x0200, 2, {0x01}), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0A, 0, 2), USBPacketStatus::Success);
	// Audio class requests are not the joystick's and not passed to the microphone.
	EXPECT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x01, 0x0100, 0x0300, {0x01}), USBPacketStatus::Stall)
		<< "SET_CUR mute";
	EXPECT_TRUE(UsbControlRead(dev.get(), 0xA1, 0x81, 0x0200, 0x0300, 2, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Stall) << "GET_CUR volume";
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x09, 1, 0), USBPacketStatus::Success);

	// Output reports are taken and come to nothing; IN on other endpoints stalls.
	EXPECT_EQ(UsbGamePadOut(dev.get(), 2, std::vector<uint8_t>(80, 0x11)), USBPacketStatus::Success);
	std::vector<uint8_t> data;
	EXPECT_EQ(UsbGamePadIn(dev.get(), 3, 8, &data), USBPacketStatus::Stall);
}

TEST_F(UsbSeamicTest, StickHatAndButtonsInTheReport)
{
	struct Case
	{
		const char* name;
		const char* binding; // null: nothing pressed
		float value;
		// Byte 0 is left and right around 7F; bytes 1 and 2 fall from FF for up and down. The low
		// half of byte 3 is the hat, 8 when idle, and buttons start in its high half, so A gives
		// 10 + 08 = 18. Half right is 127 + 63.5, rounded to 191 or BF.
		const char* report;
	};
	const Case cases[] = {
		{"centred", nullptr, 0.0f, "7F FF FF 08 00 00 00 00"},
		{"fully left", "StickLeft", 1.0f, "00 FF FF 08 00 00 00 00"},
		{"fully right", "StickRight", 1.0f, "FE FF FF 08 00 00 00 00"},
		{"half right", "StickRight", 0.5f, "BF FF FF 08 00 00 00 00"},
		{"fully up", "StickUp", 1.0f, "7F 00 FF 08 00 00 00 00"},
		{"fully down", "StickDown", 1.0f, "7F FF 00 08 00 00 00 00"},
		{"d-pad up", "DPadUp", 1.0f, "7F FF FF 00 00 00 00 00"},
		{"d-pad left", "DPadLeft", 1.0f, "7F FF FF 06 00 00 00 00"},
		{"A", "A", 1.0f, "7F FF FF 18 00 00 00 00"},
		{"X", "X", 1.0f, "7F FF FF 88 00 00 00 00"},
		{"Y", "Y", 1.0f, "7F FF FF 08 01 00 00 00"},
		{"Start", "Start", 1.0f, "7F FF FF 08 20 00 00 00"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		if (c.binding)
			Set(c.binding, c.value);
		EXPECT_EQ(Report(), UsbGamePadHex(c.report));
		if (c.binding)
		{
			// Releasing the input must bring back the idle report, which is also where the next
			// case starts.
			Set(c.binding, 0.0f);
			EXPECT_EQ(Report(), UsbGamePadHex("7F FF FF 08 00 00 00 00"));
		}
	}
	ASSERT_EQ(proxy.Bindings(0).size(), 18u);
	Set("Select", 1.0f);
	EXPECT_EQ(proxy.GetBindingValue(dev.get(), UsbGamePadBinding(proxy, 0, "Select")->bind_index), 1.0f);
}

TEST_F(UsbSeamicTest, BusResetCentresTheStick)
{
	// With the Seamic's own smoothing setting the stick moves 12 steps per update; a bus reset puts
	// it back in the centre, from where it moves on again.
	si.SetIntValue("USB1", "seamic_SteeringSmoothing", 10);
	proxy.UpdateSettings(dev.get(), si);
	Set("StickRight", 1.0f);
	// Setting the input moves the stick from 127 to 139, and reading the report moves it on to
	// 151.
	EXPECT_EQ(Report()[0], 127 + 24) << "one step on input, one on the report";
	// From 151, eight steps reach 247 and a ninth would pass the end at 259, so it stops at 254.
	// Twenty reports are more than enough.
	for (int i = 0; i < 20; i++)
		Report();
	EXPECT_EQ(Report()[0], 254);
	usb_device_bus_reset(dev.get());
	// The input is still held right, so the first report after the reset has already moved one
	// step from the centre, to 139.
	EXPECT_EQ(Report()[0], 127 + 12);
}

TEST_F(UsbSeamicTest, LongInPacketsArePaddedToSixtyFourBytes)
{
	// Start puts 20 in byte 4, so the report differs from the zero padding beyond the stick and
	// hat bytes.
	Set("Start", 1.0f);
	struct Case
	{
		int size;
		size_t received;
	};
	const Case cases[] = {{64, 64}, {100, 64}, {8, 8}, {3, 3}, {0, 0}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.size);
		const std::vector<uint8_t> data = Report(c.size);
		ASSERT_EQ(data.size(), c.received);
		std::vector<uint8_t> expected = UsbGamePadHex("7F FF FF 08 20 00 00 00");
		// Pads to the full 64 bytes first, then cuts to what should arrive: a request for 3 bytes
		// leaves 7F FF FF.
		expected.resize(64, 0);
		expected.resize(c.received);
		EXPECT_EQ(data, expected);
	}
}

TEST_F(UsbSeamicTest, AudioComesFromTheMicrophoneEndpoint)
{
	UsbFakeAudioDevice* mic = UsbFakeAudioDevice::Named("seamic-mic");
	ASSERT_NE(mic, nullptr);
	// The expected bytes are 16-bit samples, low byte first: 100 * 240 / 255 = 94.1 gives 5E 00,
	// and 200 gives 188.2, so BC 00. Only these 4 bytes come back although 100 were asked for.
	mic->Capture({100, 200});
	std::vector<uint8_t> data;
	ASSERT_EQ(UsbGamePadIn(dev.get(), 1, 100, &data), USBPacketStatus::Success);
	// Two mono samples at the default volume 240 of 255.
	EXPECT_EQ(data, UsbGamePadHex("5E 00 BC 00"));
	// Nothing captured since: an empty packet.
	ASSERT_EQ(UsbGamePadIn(dev.get(), 1, 100, &data), USBPacketStatus::Success);
	EXPECT_TRUE(data.empty());
}

TEST_F(UsbSeamicTest, SaveStateHoldsNothing)
{
	// Opened before the save so that it catches the message logged there.
	TestLogCapture log;
	std::vector<uint8_t> saved;
	EXPECT_TRUE(UsbSaveDevice(proxy, dev.get(), &saved));
	EXPECT_TRUE(saved.empty());
	EXPECT_TRUE(log.Contains("Not implemented!"));

	// With no bytes in the stream a read would run past its end, so loading without an error shows
	// that the device reads nothing.
	StateWrapper::ReadOnlyMemoryStream empty(nullptr, 0);
	StateWrapper reader(&empty, StateWrapper::Mode::Read, 1);
	EXPECT_TRUE(proxy.Freeze(dev.get(), reader));
	EXPECT_FALSE(reader.HasError());
}
