// The drum kit and Keyboardmania on the wheel's pad record: their descriptors, report descriptors
// and input reports from host input.

#include "core/USB/UsbDrumKit.h"
#include "core/USB/UsbKeyboardmania.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
	// Tests build a device with Create, change its inputs with Set and read the outcome with
	// Report, so they check the bytes on endpoint 1 and not the device's internals. Devices are
	// locals of the tests and are destroyed before the fixture's port, settings and proxies.
	class UsbMusicPadTest : public ::testing::Test
	{
	protected:
		UsbGamePadPtr Create(const DeviceProxy& proxy, uint32_t subtype = 0)
		{
			UsbGamePadPtr dev(proxy.CreateDevice(si, 0, subtype));
			// A null device is returned unplugged, so the caller's ASSERT_NE reports it.
			if (dev)
				port.Plug(dev.get());
			return dev;
		}

		void Set(const DeviceProxy& proxy, USBDevice* dev, const char* name, float value)
		{
			// Names are looked up among the bindings of subtype 0. A misspelt name fails here, but
			// the assertion ends only this helper and the test runs on.
			const InputBindingInfo* bi = UsbGamePadBinding(proxy, 0, name);
			ASSERT_NE(bi, nullptr) << name;
			proxy.SetBindingValue(dev, bi->bind_index, value);
		}

		std::vector<uint8_t> Report(USBDevice* dev, int size = 8)
		{
			std::vector<uint8_t> data;
			// Success is expected on each read, even when no input has changed since the last one:
			// these devices repeat their report where the Buzz controller answers NAK.
			EXPECT_EQ(UsbGamePadIn(dev, 1, size, &data), USBPacketStatus::Success);
			return data;
		}

		MemorySettingsInterface si;
		UsbTestPort port;
		usb_pad::RBDrumKitDevice drums;
		usb_pad::KeyboardmaniaDevice kbm;
	};
} // namespace

TEST_F(UsbMusicPadTest, DrumKitDescriptors)
{
	// A subtype in the settings is ignored.
	UsbGamePadPtr dev = Create(drums, 5);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18),
		UsbGamePadHex("12 01 10 01 00 00 00 40 BA 12 10 02 00 10 01 02 00 01"));
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255).size(), 41u);
	const std::vector<uint8_t> maker = UsbControlRead(dev.get(), 0x80, 0x06, 0x0301, 0x0409, 255);
	// A string descriptor is a length byte, a type byte and two bytes per character: 47 characters
	// make 2 + 94 = 96 bytes.
	EXPECT_EQ(maker.size(), 2 + 2 * std::string("Licensed by Sony Computer Entertainment America").size());
	// The report descriptor is an empty reply; other class descriptors stall.
	USBPacketStatus status = USBPacketStatus::Stall;
	EXPECT_TRUE(UsbControlRead(dev.get(), 0x81, 0x06, 0x2200, 0, 137, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Success);
	UsbControlRead(dev.get(), 0x81, 0x06, 0x2100, 0, 9, &status);
	EXPECT_EQ(status, USBPacketStatus::Stall);
	EXPECT_TRUE(drums.SubTypes().empty());
	EXPECT_TRUE(drums.Settings(0).empty());
	EXPECT_EQ(drums.Bindings(0).size(), 11u);
	EXPECT_STREQ(drums.TypeName(), "RBDrumKit");
}

TEST_F(UsbMusicPadTest, DrumKitReports)
{
	struct Case
	{
		std::vector<const char*> pressed;
		const char* report;
	};
	// Byte 0 holds the colours, byte 1 Select and Start, and byte 2 the D-pad as a hat counted
	// clockwise from up, with 8 at rest: up and right give 1, down and left give 5.
	const Case cases[] = {
		{{}, "00 00 08 00 00 00 00 00"},
		{{"Red", "Select"}, "04 01 08 00 00 00 00 00"},
		{{"D-Pad Up", "D-Pad Right"}, "00 00 01 00 00 00 00 00"},
		{{"Blue", "Green", "Red", "Yellow", "Orange"}, "1F 00 08 00 00 00 00 00"},
		{{"Start", "D-Pad Down", "D-Pad Left"}, "00 02 05 00 00 00 00 00"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.report);
		// A new device for each case keeps the buttons of the case before out of the report.
		UsbGamePadPtr dev = Create(drums);
		ASSERT_NE(dev, nullptr);
		for (const char* name : c.pressed)
			Set(drums, dev.get(), name, 1.0f);
		EXPECT_EQ(Report(dev.get()), UsbGamePadHex(c.report));
	}

	// Longer reads are zero past the report; OUT reports go nowhere; a bus reset keeps the buttons.
	UsbGamePadPtr dev = Create(drums);
	Set(drums, dev.get(), "Orange", 1.0f);
	const std::vector<uint8_t> report = Report(dev.get(), 64);
	ASSERT_EQ(report.size(), 64u);
	EXPECT_EQ(report[0], 0x10);
	// The count starts at byte 3 because byte 2 is the resting hat, 8. Bytes 3 to 63 are 61 zeros.
	EXPECT_EQ(std::count(report.begin() + 3, report.end(), 0), 61);
	EXPECT_EQ(UsbGamePadOut(dev.get(), 2, {0x11, 0x08, 0x80, 0x80, 0, 0, 0}), USBPacketStatus::Success);
	usb_device_bus_reset(dev.get());
	EXPECT_EQ(Report(dev.get())[0], 0x10);
	EXPECT_EQ(drums.GetBindingValue(dev.get(), UsbGamePadBinding(drums, 0, "Orange")->bind_index), 1.0f);
}

TEST_F(UsbMusicPadTest, KeyboardmaniaDescriptors)
{
	UsbGamePadPtr dev = Create(kbm, 2);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18),
		UsbGamePadHex("12 01 10 01 00 00 00 08 07 05 10 00 00 01 01 02 00 01"));
	// The total length 0x22 is 34: 9 bytes of configuration, 9 of interface, 9 of HID and 7 of
	// endpoint descriptor. The HID part announces a report descriptor of 0x96 bytes, the 150
	// checked below.
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255),
		UsbGamePadHex("09 02 22 00 01 01 00 80 19 09 04 00 00 01 03 00 00 02 09 21 10 01 00 01 22 96 00 "
					  "07 05 81 03 08 00 04"));
	const std::vector<uint8_t> report = UsbControlRead(dev.get(), 0x81, 0x06, 0x2200, 0, 255);
	ASSERT_EQ(report.size(), 150u);
	EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.begin() + 4), UsbGamePadHex("05 01 09 05"));
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0303, 0x0409, 255),
		UsbGamePadHex("0E 03 4B 00 4F 00 4E 00 41 00 4D 00 49 00"));
	EXPECT_EQ(kbm.Bindings(0).size(), 28u);
}

TEST_F(UsbMusicPadTest, KeyboardmaniaReports)
{
	UsbGamePadPtr dev = Create(kbm);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(Report(dev.get()), UsbGamePadHex("3F 00 00 00 00 00 00 00"));
	Set(kbm, dev.get(), "WheelDown", 1.0f);
	EXPECT_EQ(Report(dev.get()), UsbGamePadHex("3F 00 00 00 40 00 00 00"));
	Set(kbm, dev.get(), "WheelDown", 0.0f);

	// Every key sets its own bit, bind index - 8, and never bits 7, 15, 23 or 31.
	uint32_t seen = 0;
	// The 28 bind indexes are not list positions: they run from 8 to 38 and skip 15, 23 and 31,
	// which would land on the top bit of a report byte.
	for (const InputBindingInfo& bi : kbm.Bindings(0))
	{
		SCOPED_TRACE(bi.name);
		kbm.SetBindingValue(dev.get(), bi.bind_index, 1.0f);
		const std::vector<uint8_t> r = Report(dev.get());
		ASSERT_EQ(r.size(), 8u);
		EXPECT_EQ(r[0], 0x3F);
		// Byte 4 is cast first because it would otherwise promote to int, where a set top bit
		// shifted by 24 does not fit.
		const uint32_t bits = r[1] | (r[2] << 8) | (r[3] << 16) | (static_cast<uint32_t>(r[4]) << 24);
		EXPECT_EQ(bits, 1u << (bi.bind_index - 8));
		EXPECT_EQ(bits & 0x80808080u, 0u);
		EXPECT_EQ(kbm.GetBindingValue(dev.get(), bi.bind_index), 1.0f);
		seen |= bits;
		// Without this release the next key's report would carry two bits.
		kbm.SetBindingValue(dev.get(), bi.bind_index, 0.0f);
	}
	// 28 bits for 28 bindings also proves that no two keys share a bit.
	EXPECT_EQ(seen, 0x7F7F7F7Fu);
	// The loop above ties bits to bind indexes only; these pairs tie them to names. Select is 0x40
	// in byte 2, so bit 8 + 6 = 14 and bind index 22.
	const std::pair<const char*, const char*> named[] = {{"C1", "3F 01 00 00 00"}, {"G1", "3F 00 01 00 00"},
		{"Select", "3F 00 40 00 00"}, {"Start", "3F 00 00 40 00"}, {"B2", "3F 00 00 00 10"}};
	for (const auto& [name, report] : named)
	{
		Set(kbm, dev.get(), name, 1.0f);
		EXPECT_EQ(Report(dev.get(), 5), UsbGamePadHex(report)) << name;
		Set(kbm, dev.get(), name, 0.0f);
	}
}
