// The RealPlay controllers through their packets: the four subtypes' descriptors, the report toggle,
// the axes with their inversion, the buttons and the save state.

#include "core/USB/UsbRealPlay.h"

#include "common/MemorySettingsInterface.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// The settings, port and proxy are declared before dev, so C++ destroys dev first, while the
	// objects it was made with still exist.
	class UsbRealPlayTest : public ::testing::Test
	{
	protected:
		void SetUp() override { Make(0); }

		// Replaces the device under test with a new one of the given subtype. A fatal assertion
		// here leaves only this helper, so a test that calls it carries on with a null dev.
		void Make(uint32_t subtype)
		{
			// The old device goes first: with a single reset the new one would be created while
			// the old one still existed.
			dev.reset();
			dev.reset(proxy.CreateDevice(si, 0, subtype));
			ASSERT_NE(dev, nullptr);
			port.Plug(dev.get());
		}

		void Set(const std::string& name, float value)
		{
			ASSERT_TRUE(UsbGamePadSet(proxy, dev.get(), name, value)) << name;
		}

		// Takes one IN packet from endpoint 1. Each call also flips the device's toggle, so the
		// number of reports read before a check decides bit 0 of the first byte.
		std::vector<uint8_t> Report(int size = 64)
		{
			std::vector<uint8_t> data;
			EXPECT_EQ(UsbGamePadIn(dev.get(), 1, size, &data), USBPacketStatus::Success);
			return data;
		}

		MemorySettingsInterface si;
		UsbTestPort port;
		usb_pad::RealPlayDevice proxy;
		UsbGamePadPtr dev;
	};
} // namespace

TEST_F(UsbRealPlayTest, SubtypesAndDescriptors)
{
	EXPECT_STREQ(proxy.TypeName(), "RealPlay");
	EXPECT_STREQ(proxy.Name(), "RealPlay Device");
	ASSERT_EQ(proxy.SubTypes().size(), 4u);
	ASSERT_EQ(proxy.Bindings(0).size(), 11u);
	ASSERT_EQ(proxy.Settings(0).size(), 3u);

	const char* const products[] = {"B2", "B3", "B5", "B6"};
	const char* const names[] = {"RealPlay Racing", "RealPlay Sphere", "RealPlay Golf", "RealPlay Pool"};
	for (uint32_t subtype = 0; subtype < 4; subtype++)
	{
		SCOPED_TRACE(subtype);
		EXPECT_STREQ(proxy.SubTypes()[subtype], names[subtype]);
		Make(subtype);
		EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18),
			UsbGamePadHex(std::string("12 01 00 02 00 00 00 40 B7 14 ") + products[subtype] + " 09 00 01 01 02 00 01"));
		// 255 bytes are asked for and 41 come, the total length given by 29 00. The 85 00 that
		// ends the HID descriptor announces the 133-byte report descriptor read below.
		EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255),
			UsbGamePadHex("09 02 29 00 01 01 00 80 32 09 04 00 00 02 03 00 00 00 09 21 11 01 00 01 22 85 00 "
						  "07 05 02 03 40 00 0A 07 05 81 03 40 00 0A"));
	}
	EXPECT_EQ(proxy.CreateDevice(si, 0, 4), nullptr);

	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0302, 0x0409, 255).size(), 2u + 2 * 9) << "\"Real Play\"";
	const std::vector<uint8_t> report = UsbControlRead(dev.get(), 0x81, 0x06, 0x2200, 0, 255);
	ASSERT_EQ(report.size(), 133u);
	EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.begin() + 4), UsbGamePadHex("05 01 09 05"));
	USBPacketStatus status = USBPacketStatus::Stall;
	EXPECT_TRUE(UsbControlRead(dev.get(), 0x81, 0x06, 0x2100, 0, 9, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x09, 0x0200, 0, {1, 2, 3}), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0A, 0, 0), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0B, 0, 0), USBPacketStatus::Stall) << "SET_PROTOCOL";

	EXPECT_EQ(UsbGamePadOut(dev.get(), 2, {1, 2, 3}), USBPacketStatus::Success);
	std::vector<uint8_t> data;
	EXPECT_EQ(UsbGamePadIn(dev.get(), 2, 64, &data), USBPacketStatus::Stall);
}

TEST_F(UsbRealPlayTest, ToggleFlipsTheLowBitOfEveryOtherReport)
{
	const std::vector<uint8_t> first = Report();
	const std::vector<uint8_t> second = Report();
	const std::vector<uint8_t> third = Report();
	ASSERT_EQ(first.size(), 19u);
	EXPECT_EQ(first, std::vector<uint8_t>(19, 0));
	std::vector<uint8_t> toggled(19, 0);
	toggled[0] = 1;
	EXPECT_EQ(second, toggled);
	EXPECT_EQ(third, first);

	// The toggle applies over the X value: 4095 reads 4094 every other report.
	Set("AccelX", 1.0f);
	// Three reports have gone out, so this fourth one carries the toggle. The bit is flipped, not
	// set: 4095 becomes 4094, while the zero X above became 1.
	const std::vector<uint8_t> a = Report();
	const std::vector<uint8_t> b = Report();
	EXPECT_EQ(a[0] | (a[1] << 8), 4094);
	EXPECT_EQ(b[0] | (b[1] << 8), 4095);
	// A short packet takes the head of the report and still flips the toggle.
	EXPECT_EQ(Report(2), UsbGamePadHex("FE 0F"));
	EXPECT_EQ(Report(2), UsbGamePadHex("FF 0F"));
}

TEST_F(UsbRealPlayTest, AxesWithInversion)
{
	struct Case
	{
		const char* name;
		const char* binding;
		float value;
		bool invert_x, invert_y, invert_z;
		// Axis n sits in bytes 2n and 2n + 1, low byte first, so Z is in bytes 4 and 5.
		int axis;
		// A 12-bit value: 0.25 * 4095 = 1023.75 rounds to 1024, and inversion makes it 4095 - 1024
		// = 3071. Input outside 0 to 1 is held to the limits before inversion, so -1 inverted
		// reads 4095.
		int expected;
	};
	const Case cases[] = {
		{"X full inverted", "AccelX", 1.0f, true, false, false, 0, 0},
		{"Y full, only X inverted", "AccelY", 1.0f, true, false, false, 1, 4095},
		{"Y full inverted", "AccelY", 1.0f, false, true, false, 1, 0},
		{"Z half", "AccelZ", 0.5f, false, false, false, 2, 2048},
		{"Z quarter inverted", "AccelZ", 0.25f, false, false, true, 2, 1024 ^ 4095},
		{"Z below range", "AccelZ", -1.0f, false, false, false, 2, 0},
		{"Z below range inverted", "AccelZ", -1.0f, false, false, true, 2, 4095},
		{"Y past range", "AccelY", 3.0f, false, false, false, 1, 4095},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// All three flags are written for every case, so no inversion carries over from the case
		// before.
		si.SetBoolValue("USB1", "RealPlay_invert_x_axis", c.invert_x);
		si.SetBoolValue("USB1", "RealPlay_invert_y_axis", c.invert_y);
		si.SetBoolValue("USB1", "RealPlay_invert_z_axis", c.invert_z);
		proxy.UpdateSettings(dev.get(), si);
		Set(c.binding, c.value);
		std::vector<uint8_t> r = Report();
		ASSERT_EQ(r.size(), 19u);
		// Bit 0 of X also carries the toggle, which depends on how many reports came before; the Y
		// and Z bytes are free of it.
		if (c.axis == 0)
			r[0] &= 0xFE; // the toggle
		EXPECT_EQ(r[c.axis * 2] | (r[c.axis * 2 + 1] << 8), c.expected);
		Set(c.binding, 0.0f);
	}
}

TEST_F(UsbRealPlayTest, Buttons)
{
	const char* const buttons[] = {"DPadUp", "DPadDown", "DPadLeft", "DPadRight", "Red", "Green", "Yellow", "Blue"};
	// The index is both the bit in report byte 14 and the binding index, so the order of the names
	// matters: Red, the fifth, is bit 4 and reads 0x10.
	for (int bit = 0; bit < 8; bit++)
	{
		SCOPED_TRACE(buttons[bit]);
		Set(buttons[bit], 1.0f);
		const std::vector<uint8_t> r = Report();
		ASSERT_EQ(r.size(), 19u);
		EXPECT_EQ(r[14], 1 << bit);
		EXPECT_EQ(proxy.GetBindingValue(dev.get(), bit), 1.0f);
		// Just under one half counts as released. This also clears the bit for the next pass,
		// which compares the whole byte.
		Set(buttons[bit], 0.49f);
		EXPECT_EQ(proxy.GetBindingValue(dev.get(), bit), 0.0f);
	}
	Set("AccelX", 1.0f);
	EXPECT_EQ(proxy.GetBindingValue(dev.get(), 8), 0.0f) << "axes read back as 0";
}

TEST_F(UsbRealPlayTest, SaveStateKeepsTheToggle)
{
	Report();
	std::vector<uint8_t> saved;
	ASSERT_TRUE(UsbSaveDevice(proxy, dev.get(), &saved));
	// The toggle is the last of the 23 bytes, so the cases below can spoil or remove it at the end
	// of the vector.
	ASSERT_EQ(saved.size(), 4u + 14 + 4 + 1) << "marker, subtype, toggle";

	auto load = [&](const std::vector<uint8_t>& state) { return UsbLoadDevice(proxy, dev.get(), state); };

	// Saved after one report: the next one carries the toggle.
	Make(2);
	ASSERT_TRUE(load(saved));
	EXPECT_EQ(Report()[0], 1);
	// The saved subtype changes nothing: the device stays a Golf controller.
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18)[10], 0xB5);

	// A toggle other than 0 or 1 is refused and leaves 0.
	std::vector<uint8_t> bad = saved;
	bad.back() = 2;
	{
		TestLogCapture log;
		EXPECT_FALSE(load(bad));
	}
	EXPECT_EQ(Report()[0], 0);
	// A state cut short fails too.
	ASSERT_TRUE(load(saved));
	// Drops the toggle byte alone. The full load just before set the toggle to 1, so the 0 read
	// afterwards shows that the failed load cleared it.
	saved.pop_back();
	EXPECT_FALSE(load(saved));
	EXPECT_EQ(Report()[0], 0);
}
