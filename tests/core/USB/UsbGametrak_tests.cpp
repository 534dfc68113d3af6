// The Gametrak through its packets: the "Gametrak" report that opens, the axes with their
// inversion and Z limit, the pedal, the challenge exchange and its key bits, and the save state.

#include "core/USB/UsbGametrak.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
	class UsbGametrakTest : public ::testing::Test
	{
	protected:
		void SetUp() override { Make(); }

		void Make()
		{
			dev.reset();
			dev.reset(proxy.CreateDevice(si, 0, 0));
			ASSERT_NE(dev, nullptr);
			port.Plug(dev.get());
		}

		void Set(const std::string& name, float value)
		{
			const InputBindingInfo* bi = UsbGamePadBinding(proxy, 0, name);
			ASSERT_NE(bi, nullptr) << name;
			proxy.SetBindingValue(dev.get(), bi->bind_index, value);
		}

		std::vector<uint8_t> Report()
		{
			std::vector<uint8_t> data;
			EXPECT_EQ(UsbGamePadIn(dev.get(), 1, 16, &data), USBPacketStatus::Success);
			return data;
		}

		// The six words of an axes report.
		std::array<uint16_t, 6> Words()
		{
			const std::vector<uint8_t> r = Report();
			std::array<uint16_t, 6> w{};
			if (r.size() == 16)
			{
				for (int i = 0; i < 6; i++)
					w[i] = static_cast<uint16_t>(r[i * 2] | (r[i * 2 + 1] << 8));
			}
			return w;
		}

		USBPacketStatus SetReport(std::vector<uint8_t> data)
		{
			return UsbControlWriteData(dev.get(), 0x21, 0x09, 0x0200, 0, std::move(data));
		}

		MemorySettingsInterface si;
		UsbTestPort port;
		usb_pad::GametrakDevice proxy;
		UsbGamePadPtr dev;
	};

	std::vector<uint8_t> GametrakHello()
	{
		std::vector<uint8_t> r = {'G', 'a', 'm', 'e', 't', 'r', 'a', 'k'};
		r.resize(16, 0);
		return r;
	}
} // namespace

TEST_F(UsbGametrakTest, DescriptorsAndRequests)
{
	EXPECT_STREQ(proxy.TypeName(), "Gametrak");
	EXPECT_STREQ(proxy.Name(), "Gametrak Device");
	ASSERT_EQ(proxy.Bindings(0).size(), 7u);
	ASSERT_EQ(proxy.Settings(0).size(), 4u);
	EXPECT_STREQ(proxy.Settings(0)[3].key, "limit_z_axis");

	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18),
		UsbGamePadHex("12 01 10 01 00 00 00 08 B7 14 82 09 01 00 01 02 00 01"));
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255),
		UsbGamePadHex("09 02 22 00 01 01 00 80 0A 09 04 00 00 01 03 00 00 00 09 21 01 01 00 01 22 7A 00 "
					  "07 05 81 03 10 00 0A"));
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0302, 0x0409, 255).size(), 2u + 2 * 14) << "\"Game-Trak V1.3\"";
	const std::vector<uint8_t> report = UsbControlRead(dev.get(), 0x81, 0x06, 0x2200, 0, 255);
	ASSERT_EQ(report.size(), 122u);
	EXPECT_EQ(std::vector<uint8_t>(report.end() - 4, report.end()), UsbGamePadHex("46 91 82 C0"));
	// Other class descriptors, SET_IDLE and other output reports are taken with no effect.
	USBPacketStatus status = USBPacketStatus::Stall;
	EXPECT_TRUE(UsbControlRead(dev.get(), 0x81, 0x06, 0x2100, 0, 9, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0A, 0, 0), USBPacketStatus::Success);
	EXPECT_EQ(SetReport({1, 2, 3}), USBPacketStatus::Success);
	EXPECT_TRUE(UsbControlRead(dev.get(), 0xA1, 0x01, 0x0100, 0, 16, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Stall) << "GET_REPORT";

	EXPECT_EQ(UsbGamePadOut(dev.get(), 1, {1, 2}), USBPacketStatus::Success);
	std::vector<uint8_t> data;
	EXPECT_EQ(UsbGamePadIn(dev.get(), 2, 16, &data), USBPacketStatus::Stall);
}

TEST_F(UsbGametrakTest, FirstReportIsGametrakThenTheAxes)
{
	Set("LeftX", 1.0f);
	EXPECT_EQ(Report(), GametrakHello());
	const std::vector<uint8_t> axes = Report();
	ASSERT_EQ(axes.size(), 16u);
	EXPECT_EQ(axes[0] | (axes[1] << 8), 4094);
	EXPECT_EQ(std::vector<uint8_t>(axes.begin() + 2, axes.end()), std::vector<uint8_t>(14, 0));

	// The console's "Gametrak" report starts over.
	ASSERT_EQ(SetReport({'G', 'a', 'm', 'e', 't', 'r', 'a', 'k'}), USBPacketStatus::Success);
	EXPECT_EQ(Report(), GametrakHello());
	EXPECT_EQ(Words()[0], 4094);
	// Another 8-byte report does not.
	ASSERT_EQ(SetReport({'G', 'a', 'm', 'e', 't', 'r', 'a', 'x'}), USBPacketStatus::Success);
	EXPECT_EQ(Words()[0], 4094);
}

TEST_F(UsbGametrakTest, AxesWithInversionAndZLimit)
{
	struct Case
	{
		const char* name;
		const char* binding;
		float value;
		bool invert_x, invert_y, invert_z;
		int limit_z; // 0: not set
		int word;
		uint16_t expected;
	};
	const Case cases[] = {
		{"LX full", "LeftX", 1.0f, false, false, false, 0, 0, 4094},
		{"LX half", "LeftX", 0.5f, false, false, false, 0, 0, 2048},
		{"LX below range", "LeftX", -0.25f, false, false, false, 0, 0, 0},
		{"LX past range", "LeftX", 1.5f, false, false, false, 0, 0, 4094},
		{"LY inverted", "LeftY", 1.0f, false, true, false, 0, 1, 0},
		{"LY not inverted by X", "LeftY", 1.0f, true, false, false, 0, 1, 4094},
		{"RX quarter inverted", "RightX", 0.25f, true, false, false, 0, 3, 4094 - 1024},
		{"RY zero inverted", "RightY", 0.0f, false, true, false, 0, 4, 4094},
		{"LZ full", "LeftZ", 1.0f, false, false, false, 0, 2, 4095 << 1},
		{"LZ limit 1790", "LeftZ", 0.5f, false, false, false, 1790, 2, 895 << 1},
		{"LZ limit 1790 inverted", "LeftZ", 0.5f, false, false, true, 1790, 2, (1790 - 895) << 1},
		{"RZ limit 1790 quarter", "RightZ", 0.25f, false, false, false, 1790, 5, 448 << 1},
		{"RZ limit 1790 quarter inverted", "RightZ", 0.25f, false, false, true, 1790, 5, (1790 - 448) << 1},
		{"RZ past the limit", "RightZ", 2.0f, false, false, false, 1790, 5, 1790 << 1},
		{"limit below its range", "LeftZ", 1.0f, false, false, false, 10, 2, 100 << 1},
		{"limit above its range", "LeftZ", 1.0f, false, false, false, 99999, 2, 4095 << 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		si.SetBoolValue("USB1", "Gametrak_invert_x_axis", c.invert_x);
		si.SetBoolValue("USB1", "Gametrak_invert_y_axis", c.invert_y);
		si.SetBoolValue("USB1", "Gametrak_invert_z_axis", c.invert_z);
		if (c.limit_z)
			si.SetIntValue("USB1", "Gametrak_limit_z_axis", c.limit_z);
		else
			si.DeleteValue("USB1", "Gametrak_limit_z_axis");
		proxy.UpdateSettings(dev.get(), si);
		Set(c.binding, c.value);
		Report(); // the "Gametrak" report of a new device; afterwards axes only
		EXPECT_EQ(Words()[c.word], c.expected);
		Set(c.binding, 0.0f);
	}

	// The settings count from creation on.
	si.SetBoolValue("USB1", "Gametrak_invert_x_axis", true);
	Make();
	Set("LeftX", 1.0f);
	Report();
	EXPECT_EQ(Words()[0], 0);
}

TEST_F(UsbGametrakTest, FootPedal)
{
	Report();
	Set("FootPedal", 1.0f);
	std::vector<uint8_t> r = Report();
	ASSERT_EQ(r.size(), 16u);
	EXPECT_EQ(r[12], 0x10);
	EXPECT_EQ(proxy.GetBindingValue(dev.get(), 0), 1.0f);
	EXPECT_EQ(proxy.GetBindingValue(dev.get(), 1), 0.0f) << "axes read back as 0";
	Set("FootPedal", 0.4f);
	r = Report();
	EXPECT_EQ(r[12], 0x00);
	EXPECT_EQ(proxy.GetBindingValue(dev.get(), 0), 0.0f);
}

TEST_F(UsbGametrakTest, ChallengeExchangeMarksTheReports)
{
	// The schedule as documented: key * 1664525 + 1013904223.
	EXPECT_EQ(usb_pad::GametrakNextKey(0), 0x3C6EF35Fu);
	EXPECT_EQ(usb_pad::GametrakNextKey(0x00420000), 0x8BC8F35Fu);

	Set("LeftX", 1.0f);
	Report();
	EXPECT_EQ(Words(), (std::array<uint16_t, 6>{4094, 0, 0, 0, 0, 0})) << "no key yet";

	// Start marker with 0x42: the key 0x00420000 takes one step to 0x8BC8F35F; bits 16-21 are
	// 0x08, the key bit of RX.
	ASSERT_EQ(SetReport({usb_pad::GAMETRAK_START_MARKER, 0x42}), USBPacketStatus::Success);
	EXPECT_EQ(Words(), (std::array<uint16_t, 6>{4094, 0, 0, 1, 0, 0}));

	// The next challenge byte is bits 16-23 of the key (0xC8): one step to 0x2AE22932, bits 0x22.
	ASSERT_EQ(SetReport({0x00, 0xC8}), USBPacketStatus::Success);
	EXPECT_EQ(Words(), (std::array<uint16_t, 6>{4094, 1, 0, 0, 0, 1}));

	// A wrong byte is logged and leaves the key as it was.
	{
		TestLogCapture log;
		ASSERT_EQ(SetReport({0x00, 0x13}), USBPacketStatus::Success);
		EXPECT_TRUE(log.Contains("gametrak error : own key = 226, recv key = 19")) << log.Text();
	}
	EXPECT_EQ(Words(), (std::array<uint16_t, 6>{4094, 1, 0, 0, 0, 1}));

	// A new start marker starts over from its own byte; "Gametrak" clears the key.
	ASSERT_EQ(SetReport({usb_pad::GAMETRAK_START_MARKER, 0x42}), USBPacketStatus::Success);
	EXPECT_EQ(Words()[3], 1);
	ASSERT_EQ(SetReport({'G', 'a', 'm', 'e', 't', 'r', 'a', 'k'}), USBPacketStatus::Success);
	EXPECT_EQ(Report(), GametrakHello());
	EXPECT_EQ(Words(), (std::array<uint16_t, 6>{4094, 0, 0, 0, 0, 0}));
}

TEST_F(UsbGametrakTest, SaveStateKeepsTheHandshake)
{
	Report();
	ASSERT_EQ(SetReport({usb_pad::GAMETRAK_START_MARKER, 0x42}), USBPacketStatus::Success);
	StateWrapper::VectorMemoryStream stream;
	StateWrapper writer(&stream, StateWrapper::Mode::Write, 1);
	ASSERT_TRUE(proxy.Freeze(dev.get(), writer));
	const std::vector<uint8_t> saved = stream.GetBuffer();
	EXPECT_EQ(saved.size(), 4u + 14 + 1 + 4) << "marker, flag, key";

	// A fresh device takes the flag and the key: no "Gametrak" report, the key bits as saved.
	Make();
	{
		StateWrapper::ReadOnlyMemoryStream in(saved.data(), static_cast<uint32_t>(saved.size()));
		StateWrapper reader(&in, StateWrapper::Mode::Read, 1);
		ASSERT_TRUE(proxy.Freeze(dev.get(), reader));
	}
	EXPECT_EQ(Words(), (std::array<uint16_t, 6>{0, 0, 0, 1, 0, 0}));
	ASSERT_EQ(SetReport({0x00, 0xC8}), USBPacketStatus::Success);
	EXPECT_EQ(Words(), (std::array<uint16_t, 6>{0, 1, 0, 0, 0, 1}));

	// A state cut short fails and leaves no half-loaded key.
	{
		StateWrapper::ReadOnlyMemoryStream in(saved.data(), static_cast<uint32_t>(saved.size() - 2));
		StateWrapper reader(&in, StateWrapper::Mode::Read, 1);
		EXPECT_FALSE(proxy.Freeze(dev.get(), reader));
	}
	EXPECT_EQ(Report(), GametrakHello());
	EXPECT_EQ(Words(), (std::array<uint16_t, 6>{}));
}
