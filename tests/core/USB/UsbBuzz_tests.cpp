// The Buzz controller through its packets: descriptors and requests, reports only on change, and
// every named colour pressing that colour's button of its handset.

#include "core/USB/UsbBuzz.h"

#include "common/MemorySettingsInterface.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	class UsbBuzzTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			dev.reset(proxy.CreateDevice(si, 0, 0));
			ASSERT_NE(dev, nullptr);
			port.Plug(dev.get());
		}

		void Press(const std::string& name, bool pressed)
		{
			const InputBindingInfo* bi = UsbGamePadBinding(proxy, 0, name);
			ASSERT_NE(bi, nullptr) << name;
			proxy.SetBindingValue(dev.get(), bi->bind_index, pressed ? 1.0f : 0.0f);
		}

		USBPacketStatus Report(std::vector<uint8_t>* data) { return UsbGamePadIn(dev.get(), 1, 8, data); }

		MemorySettingsInterface si;
		UsbTestPort port;
		usb_pad::BuzzDevice proxy;
		UsbGamePadPtr dev;
	};
} // namespace

TEST_F(UsbBuzzTest, DescriptorsAndRequests)
{
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18),
		UsbGamePadHex("12 01 00 02 00 00 00 08 4C 05 02 00 A1 05 03 01 00 01"));
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255),
		UsbGamePadHex("09 02 22 00 01 01 00 80 32 09 04 00 00 01 03 00 00 00 09 21 11 01 33 01 22 4E 00 "
					  "07 05 81 03 08 00 0A"));
	const std::vector<uint8_t> report = UsbControlRead(dev.get(), 0x81, 0x06, 0x2200, 0, 255);
	ASSERT_EQ(report.size(), 78u);
	EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.begin() + 6), UsbGamePadHex("05 01 09 04 A1 01"));
	EXPECT_EQ(report.back(), 0xC0);
	// Asked for less, the descriptor is cut; another class descriptor is taken with no data.
	EXPECT_EQ(UsbControlRead(dev.get(), 0x81, 0x06, 0x2200, 0, 4).size(), 4u);
	USBPacketStatus status = USBPacketStatus::Stall;
	EXPECT_TRUE(UsbControlRead(dev.get(), 0x81, 0x06, 0x2100, 0, 9, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0A, 0, 0), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0B, 0, 0), USBPacketStatus::Stall) << "SET_PROTOCOL";
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x09, 1, 0), USBPacketStatus::Success);

	// The handsets' lamps (OUT on endpoint 1) are taken; other endpoints stall.
	EXPECT_EQ(UsbGamePadOut(dev.get(), 1, {0, 0xFF, 0, 0, 0, 0, 0}), USBPacketStatus::Success);
	EXPECT_EQ(UsbGamePadOut(dev.get(), 2, {0}), USBPacketStatus::Stall);
	std::vector<uint8_t> data;
	EXPECT_EQ(UsbGamePadIn(dev.get(), 2, 8, &data), USBPacketStatus::Stall);
}

TEST_F(UsbBuzzTest, ReportsOnlyOnChange)
{
	std::vector<uint8_t> data;
	EXPECT_EQ(Report(&data), USBPacketStatus::Nak) << "nothing pressed since creation";
	Press("Red1", true);
	ASSERT_EQ(Report(&data), USBPacketStatus::Success);
	EXPECT_EQ(data, UsbGamePadHex("7F 7F 01 00 F0"));
	EXPECT_EQ(Report(&data), USBPacketStatus::Nak);
	Press("Red1", false);
	ASSERT_EQ(Report(&data), USBPacketStatus::Success);
	EXPECT_EQ(data, UsbGamePadHex("7F 7F 00 00 F0"));
	EXPECT_EQ(Report(&data), USBPacketStatus::Nak);
	// A press and release between two reads leaves nothing to send.
	Press("Green2", true);
	Press("Green2", false);
	EXPECT_EQ(Report(&data), USBPacketStatus::Nak);
	// A bus reset keeps what was sent.
	usb_device_bus_reset(dev.get());
	EXPECT_EQ(Report(&data), USBPacketStatus::Nak);
}

TEST_F(UsbBuzzTest, EveryColourPressesItsOwnButton)
{
	// The report bit of each colour within a handset's five.
	const std::pair<const char*, int> colours[] = {{"Red", 0}, {"Yellow", 1}, {"Green", 2}, {"Orange", 3}, {"Blue", 4}};
	ASSERT_EQ(proxy.Bindings(0).size(), 20u);
	for (int player = 1; player <= 4; player++)
	{
		for (const auto& [colour, code] : colours)
		{
			const std::string name = colour + std::to_string(player);
			SCOPED_TRACE(name);
			const int bit = 5 * (player - 1) + code;
			Press(name, true);
			std::vector<uint8_t> data;
			ASSERT_EQ(Report(&data), USBPacketStatus::Success);
			const uint32_t bits = data[2] | (data[3] << 8) | ((data[4] & 0x0F) << 16);
			EXPECT_EQ(bits, 1u << bit);
			EXPECT_EQ(data[4] & 0xF0, 0xF0);
			EXPECT_EQ(proxy.GetBindingValue(dev.get(), UsbGamePadBinding(proxy, 0, name)->bind_index), 1.0f);
			Press(name, false);
			ASSERT_EQ(Report(&data), USBPacketStatus::Success);
			EXPECT_EQ(proxy.GetBindingValue(dev.get(), UsbGamePadBinding(proxy, 0, name)->bind_index), 0.0f);
		}
	}
	// "Yellow4" is bit 16, the low bit of byte 4.
	Press("Yellow4", true);
	std::vector<uint8_t> data;
	ASSERT_EQ(Report(&data), USBPacketStatus::Success);
	EXPECT_EQ(data, UsbGamePadHex("7F 7F 00 00 F1"));
	// Indexes past the list are ignored.
	proxy.SetBindingValue(dev.get(), 20, 1.0f);
	EXPECT_EQ(proxy.GetBindingValue(dev.get(), 20), 0.0f);
	EXPECT_EQ(Report(&data), USBPacketStatus::Nak);
}
