// The drum kit, Keyboardmania, turntable, Buzz and train controllers on the OHCI controller through the USB front,
// driven by the test guest driver: enumeration, interrupt reports from host input, and save states
// that bring back each device's own saved fields.

#include "tests/core/USB/OhciGuestFixture.h"

#include "core/Config.h"
#include "core/StateWrapper.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/OHCI.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"
#include "core/USB/UsbTurntable.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace
{
	// Configured port 0 (USB1) sits in root port 1.
	constexpr uint32_t PADS_ROOT_PORT = 1;
	// Enumerate() assigns this address, and the interrupt and control transfers must name the same
	// one, so they work only after it has run.
	constexpr uint8_t PADS_ADDRESS = 3;

	class UsbGamePadsGuestTest : public OhciGuestFixture
	{
	protected:
		// Opens USB with the device in USB1 and nothing in USB2, and starts the guest driver.
		bool Open(int32_t type, uint32_t subtype) { return OpenGuest(type, subtype); }

		GuestEnumeration Enumerate() { return EnumerateDevice(PADS_ROOT_PORT, PADS_ADDRESS); }

		// Reads interrupt endpoint 1. A transfer that does not finish and one that finishes with
		// an error both come back as nullopt, so callers cannot tell a stall from a timeout here.
		std::optional<std::vector<uint8_t>> Interrupt(uint32_t mps, uint32_t length)
		{
			auto r = m_driver->InterruptIn(PADS_ADDRESS, 1, mps, length, 40);
			if (!r || !r->Ok())
				return std::nullopt;
			return r->data;
		}

		// Looked up in the root port on each call, so a check made after LoadUsbState() sees the
		// device that is plugged in then, not a pointer kept from before.
		USBDevice* Plugged() { return USB::GetController()->rhport[PADS_ROOT_PORT].port.dev; }

	};
} // namespace

TEST_F(UsbGamePadsGuestTest, EnumeratesAndReports)
{
	struct Case
	{
		const char* name;
		int32_t type;
		uint32_t subtype;
		const char* device;
		size_t config_length;
		// Two header bytes plus two per UTF-16 unit: 2 + 2 * 37 = 76 for the drum kit. A bare 2 is
		// an empty string.
		size_t product_length; // the string descriptor named by iProduct
		bool report_served; // the report descriptor, or a stall
		// Zero alone is ambiguous: the drum kit serves an empty descriptor, while the turntable
		// stalls. report_served tells them apart.
		size_t report_length;
		uint32_t bind;
		float value;
		uint32_t mps;
		const char* report; // empty: the interrupt endpoint stalls
	};
	const Case cases[] = {
		{"drum kit", USB::DEVTYPE_RBKIT, 0, "12 01 10 01 00 00 00 40 BA 12 10 02 00 10 01 02 00 01", 41, 2 + 2 * 37,
			true, 0, 10, 1.0f, 64, "04 00 08 00 00 00 00 00"},
		{"Keyboardmania", USB::DEVTYPE_KEYBOARDMANIA, 0, "12 01 10 01 00 00 00 08 07 05 10 00 00 01 01 02 00 01", 34, 2,
			true, 150, 38, 1.0f, 8, "3F 00 00 00 40 00 00 00"},
		{"Buzz", USB::DEVTYPE_BUZZ, 0, "12 01 00 02 00 00 00 08 4C 05 02 00 A1 05 03 01 00 01", 34, 2 + 2 * 31, true,
			78, 0, 1.0f, 8, "7F 7F 01 00 F0"},
		{"turntable", USB::DEVTYPE_DJ, 0, "12 01 10 01 00 00 00 40 BA 12 40 01 00 10 01 02 00 01", 41, 2 + 2 * 34,
			false, 0, 21, 1.0f, 64, "00 00 08 80 80 FF 80 00"},
		{"Type 2", USB::DEVTYPE_TRAIN, 0, "12 01 10 01 FF 04 00 08 E4 0A 04 00 02 01 01 02 03 01", 25, 2 + 2 * 20,
			false, 0, 0, 1.0f, 8, "01 79 00 FF 08 00"},
		{"Shinkansen", USB::DEVTYPE_TRAIN, 1, "12 01 10 01 FF 05 00 08 E4 0A 05 00 02 01 01 02 03 01", 25, 2 + 2 * 20,
			false, 0, 1, 1.0f, 8, "FB 12 FF 08 00 00"},
		{"Ryojohen", USB::DEVTYPE_TRAIN, 2, "12 01 10 01 FF FF 00 08 E4 0A 07 00 02 01 01 02 03 01", 25, 2 + 2 * 20,
			false, 0, 12, 1.0f, 8, "23 00 FF 08 04 00 00 00"},
		{"Train Mascon", USB::DEVTYPE_TRAIN, 3, "12 01 10 01 00 00 00 08 06 1C A7 77 02 02 01 02 03 01", 25, 2 + 2 * 20,
			false, 0, 13, 1.0f, 8, "01 02 00 00"},
		{"Master Controller", USB::DEVTYPE_TRAIN, 4, "12 01 10 01 00 00 00 40 7B 06 03 23 00 03 01 02 00 01", 39,
			2 + 2 * 20, false, 0, 13, 1.0f, 10, ""},
	};
	for (const Case& c : cases)
	{
		// Names the row in each failure, since all rows share the same checks.
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(Open(c.type, c.subtype));
		ASSERT_NE(Plugged(), nullptr);
		const GuestEnumeration e = Enumerate();
		EXPECT_EQ(e.device, UsbGamePadHex(c.device));
		EXPECT_EQ(e.config.size(), c.config_length);
		EXPECT_EQ(e.product.size(), c.product_length);
		EXPECT_TRUE(e.configured);
		EXPECT_EQ(e.report_served, c.report_served);
		EXPECT_EQ(e.report.size(), c.report_length);

		// Port 0 here is the configured port, not the root port number. The value is set before
		// the transfer so that the report already carries it.
		USB::SetDeviceBindValue(0, c.bind, c.value);
		const std::vector<uint8_t> expected = UsbGamePadHex(c.report);
		// A row that expects a stall has no bytes to count, so it asks for one full packet instead
		// of a zero-length transfer.
		const uint32_t length = expected.empty() ? c.mps : static_cast<uint32_t>(expected.size());
		const std::optional<std::vector<uint8_t>> report = Interrupt(c.mps, length);
		if (!expected.empty())
		{
			ASSERT_TRUE(report.has_value());
			EXPECT_EQ(*report, expected);
		}
		else
		{
			EXPECT_FALSE(report.has_value());
		}
		// Each row opens its own device, so this one is closed before the next Open().
		CloseGuest();
	}
}

TEST_F(UsbGamePadsGuestTest, TurntableFlagComesBackWithTheState)
{
	ASSERT_TRUE(Open(USB::DEVTYPE_DJ, 0));
	Enumerate();
	// SET_REPORT to the interface as an output report. The length field, 3, has to match the three
	// data bytes, and 64 equals the 0x40 packet size in the turntable's device descriptor.
	auto set_flag = [&](uint8_t on) {
		const uint8_t set_report[8] = {0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 3, 0};
		return m_driver->Control(PADS_ADDRESS, set_report, {0x91, 0x00, on}, 64).Ok();
	};
	// The cast holds only because this test opened a DEVTYPE_DJ device.
	auto flag = [&]() { return static_cast<usb_pad::DJTurntableState*>(Plugged())->output_report; };
	ASSERT_TRUE(set_flag(1));
	EXPECT_TRUE(flag());
	const std::vector<uint8_t> saved = SaveUsbState();
	// Flipped after saving, so a set flag at the end can only come from the loaded state.
	ASSERT_TRUE(set_flag(0));
	EXPECT_FALSE(flag());
	LoadUsbState(saved);
	ASSERT_NE(Plugged(), nullptr);
	EXPECT_TRUE(flag());
}

TEST_F(UsbGamePadsGuestTest, TrainLeversComeBackWithTheState)
{
	ASSERT_TRUE(Open(USB::DEVTYPE_TRAIN, 0));
	Enumerate();
	// Bind 0 shows in byte 2, counting from 0: 81 at rest, 21 at 200/255. Bind 1 shows in byte 1:
	// 79 at rest, B9 at 1.0.
	USB::SetDeviceBindValue(0, 0, 200.0f / 255.0f);
	USB::SetDeviceBindValue(0, 1, 1.0f);
	// An empty optional never equals a vector, so a failed transfer fails this check too.
	EXPECT_EQ(Interrupt(8, 6), UsbGamePadHex("01 B9 21 FF 08 00"));
	const std::vector<uint8_t> saved = SaveUsbState();
	USB::SetDeviceBindValue(0, 0, 0.0f);
	USB::SetDeviceBindValue(0, 1, 0.0f);
	EXPECT_EQ(Interrupt(8, 6), UsbGamePadHex("01 79 81 FF 08 00"));
	LoadUsbState(saved);
	// No bind is set after loading, so these lever bytes come from the state alone.
	EXPECT_EQ(Interrupt(8, 6), UsbGamePadHex("01 B9 21 FF 08 00"));
	EXPECT_FLOAT_EQ(USB::GetDeviceBindValue(0, 1), 1.0f);
}
