// The Trance Vibrator, Seamic, Gametrak and RealPlay on the OHCI controller through the USB front,
// driven by the test guest driver: enumeration, reports from host input, the vibrator's strength
// request and the Gametrak's challenge as control transfers, and save states that bring back each
// device's own saved fields.

#include "tests/core/USB/OhciGuestFixture.h"
#include "tests/support/TestHost.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/StateWrapper.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/OHCI.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"
#include "core/USB/UsbGametrak.h"
#include "core/USB/UsbRealPlay.h"
#include "core/USB/UsbVibration.h"
#include "tests/core/USB/UsbAudioTestDevice.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace
{
	// Configured port 0 (USB1) sits in root port 1.
	constexpr uint32_t MOTION_ROOT_PORT = 1;
	constexpr uint8_t MOTION_ADDRESS = 5;

	std::vector<std::array<float, 3>> s_motion_motor_calls;

	class UsbMotionGuestTest : public OhciGuestFixture
	{
	protected:
		void SetUp() override
		{
			OhciGuestFixture::SetUp();
			s_motion_motor_calls.clear();
			USB::SetVibrationHandler([](uint32_t port, float large, float small) {
				s_motion_motor_calls.push_back({static_cast<float>(port), large, small});
			});
			m_host_services.audio = &UsbFakeAudioDevice::Factory;
			auto lock = Host::GetSettingsLock();
			m_settings.SetStringValue("USB1", "seamic_input_device_name", "seamic-guest");
			m_saved_layer = TestHost::SwapBaseSettingsLayer(&m_settings);
		}

		void TearDown() override
		{
			OhciGuestFixture::TearDown();
			USB::SetVibrationHandler(nullptr); // as the program has it: no other test installs one
			auto lock = Host::GetSettingsLock();
			TestHost::SwapBaseSettingsLayer(m_saved_layer);
		}

		MemorySettingsInterface m_settings;
		SettingsInterface* m_saved_layer = nullptr;

		// Opens USB with the device in USB1 and nothing in USB2, and starts the guest driver.
		bool Open(int32_t type, uint32_t subtype) { return OpenGuest(type, subtype); }
		void Close() { CloseGuest(); }

		GuestEnumeration Enumerate()
		{
			GuestEnumeration e = EnumerateDevice(MOTION_ROOT_PORT, MOTION_ADDRESS);
			m_mps0 = e.mps0;
			return e;
		}

		std::optional<std::vector<uint8_t>> Interrupt(uint8_t ep, uint32_t mps, uint32_t length)
		{
			auto r = m_driver->InterruptIn(MOTION_ADDRESS, ep, mps, length, 40);
			if (!r || !r->Ok())
				return std::nullopt;
			return r->data;
		}

		bool ControlOut(uint8_t type, uint8_t request, uint16_t value, const std::vector<uint8_t>& data)
		{
			const uint16_t length = static_cast<uint16_t>(data.size());
			const uint8_t setup[8] = {type, request, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0, 0,
				static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
			return m_driver->Control(MOTION_ADDRESS, setup, data, m_mps0).Ok();
		}

		USBDevice* Plugged() { return USB::GetController()->rhport[MOTION_ROOT_PORT].port.dev; }

		uint32_t m_mps0 = 8;
	};
} // namespace

TEST_F(UsbMotionGuestTest, EnumeratesAndReports)
{
	struct Case
	{
		const char* name;
		int32_t type;
		uint32_t subtype;
		const char* device;
		size_t config_length;
		size_t product_length; // the string descriptor named by iProduct
		size_t report_length; // the HID report descriptor (0: taken with no data)
		uint32_t bind;
		float value;
		uint8_t ep;
		uint32_t mps;
		uint32_t length;
		const char* report;
	};
	const Case cases[] = {
		{"Trance Vibrator", USB::DEVTYPE_TRANCE_VIBRATOR, 0, "12 01 00 01 00 00 00 08 49 0B 4F 06 00 01 01 02 00 01", 25,
			2 + 2 * 9, 0, 0, 1.0f, 1, 8, 8, ""},
		{"Seamic", USB::DEVTYPE_SEAMIC, 0, "12 01 10 01 00 00 00 08 49 0B 44 06 00 01 01 02 00 01", 134, 2 + 2 * 19, 98,
			17, 1.0f, 2, 8, 8, "7F FF FF 08 20 00 00 00"},
		{"Gametrak", USB::DEVTYPE_GAMETRAK, 0, "12 01 10 01 00 00 00 08 B7 14 82 09 01 00 01 02 00 01", 34, 2 + 2 * 14,
			122, 1, 1.0f, 1, 16, 16, "47 61 6D 65 74 72 61 6B 00 00 00 00 00 00 00 00"},
		{"RealPlay Pool", USB::DEVTYPE_REALPLAY, 3, "12 01 00 02 00 00 00 40 B7 14 B6 09 00 01 01 02 00 01", 41, 2 + 2 * 9,
			133, 8, 1.0f, 1, 64, 64, "FF 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(Open(c.type, c.subtype));
		ASSERT_NE(Plugged(), nullptr);
		const GuestEnumeration e = Enumerate();
		EXPECT_EQ(e.device, UsbGamePadHex(c.device));
		EXPECT_EQ(e.config.size(), c.config_length);
		EXPECT_EQ(e.product.size(), c.product_length);
		EXPECT_TRUE(e.configured);
		EXPECT_EQ(e.report.size(), c.report_length);

		USB::SetDeviceBindValue(0, c.bind, c.value);
		const std::optional<std::vector<uint8_t>> report = Interrupt(c.ep, c.mps, c.length);
		ASSERT_TRUE(report.has_value());
		EXPECT_EQ(*report, UsbGamePadHex(c.report));
		Close();
	}
}

TEST_F(UsbMotionGuestTest, VibratorStrengthReachesThePort)
{
	ASSERT_TRUE(Open(USB::DEVTYPE_TRANCE_VIBRATOR, 0));
	Enumerate();
	ASSERT_TRUE(ControlOut(0x40, 0x00, 0x0080, {}));
	ASSERT_TRUE(ControlOut(0x40, 0x00, 0x0100, {}));
	ASSERT_EQ(s_motion_motor_calls.size(), 2u);
	EXPECT_EQ(s_motion_motor_calls[0][0], 0.0f) << "USB1";
	EXPECT_NEAR(s_motion_motor_calls[0][1], 0.502f, 0.0005f);
	EXPECT_EQ(s_motion_motor_calls[0][2], 0.0f);
	EXPECT_EQ(s_motion_motor_calls[1], (std::array<float, 3>{0.0f, 0.0f, 0.0f}));

	// Nothing of its own to save: a state round trip keeps the device.
	const std::vector<uint8_t> saved = SaveUsbState();
	LoadUsbState(saved);
	EXPECT_NE(Plugged(), nullptr);
}

TEST_F(UsbMotionGuestTest, GametrakHandshakeComesBackWithTheState)
{
	ASSERT_TRUE(Open(USB::DEVTYPE_GAMETRAK, 0));
	Enumerate();
	ASSERT_TRUE(Interrupt(1, 16, 16).has_value()); // "Gametrak"
	// The challenge as the console sends it: start marker with 0x42 (key bits 0x08: RX).
	ASSERT_TRUE(ControlOut(0x21, 0x09, 0x0200, {usb_pad::GAMETRAK_START_MARKER, 0x42}));
	const std::vector<uint8_t> marked = UsbGamePadHex("00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00");
	EXPECT_EQ(Interrupt(1, 16, 16), marked);
	const std::vector<uint8_t> saved = SaveUsbState();

	// Started over: the next report would be "Gametrak" again.
	ASSERT_TRUE(ControlOut(0x21, 0x09, 0x0200, {'G', 'a', 'm', 'e', 't', 'r', 'a', 'k'}));
	LoadUsbState(saved);
	ASSERT_NE(Plugged(), nullptr);
	const auto* s = static_cast<const usb_pad::GametrakState*>(Plugged());
	EXPECT_EQ(s->handshake_started, 1);
	EXPECT_EQ(s->key, 0x8BC8F35Fu);
	EXPECT_EQ(Interrupt(1, 16, 16), marked);
}

TEST_F(UsbMotionGuestTest, RealPlayToggleComesBackWithTheState)
{
	ASSERT_TRUE(Open(USB::DEVTYPE_REALPLAY, 1));
	Enumerate();
	ASSERT_TRUE(Interrupt(1, 64, 64).has_value());
	const std::vector<uint8_t> saved = SaveUsbState();
	EXPECT_EQ(static_cast<const usb_pad::RealPlayState*>(Plugged())->toggle, 1);
	ASSERT_TRUE(Interrupt(1, 64, 64).has_value());
	EXPECT_EQ(static_cast<const usb_pad::RealPlayState*>(Plugged())->toggle, 0);
	LoadUsbState(saved);
	ASSERT_NE(Plugged(), nullptr);
	const std::optional<std::vector<uint8_t>> report = Interrupt(1, 64, 64);
	ASSERT_TRUE(report.has_value());
	ASSERT_EQ(report->size(), 19u);
	EXPECT_EQ((*report)[0], 1);
}

TEST_F(UsbMotionGuestTest, SeamicStreamsAndKeepsItsDeviceThroughAState)
{
	ASSERT_TRUE(Open(USB::DEVTYPE_SEAMIC, 0));
	Enumerate();
	// The microphone streams on interface 1, alternate 1.
	const uint8_t set_interface[8] = {0x01, 0x0B, 1, 0, 1, 0, 0, 0};
	ASSERT_TRUE(m_driver->Control(MOTION_ADDRESS, set_interface, {}, m_mps0).Ok());
	UsbFakeAudioDevice* mic = UsbFakeAudioDevice::Named("seamic-guest");
	ASSERT_NE(mic, nullptr);
	mic->Capture({255, 510});
	EXPECT_EQ(Interrupt(1, 100, 100), UsbGamePadHex("F0 00 E0 01"));

	USB::SetDeviceBindValue(0, 0, 1.0f); // stick fully left
	const std::vector<uint8_t> saved = SaveUsbState();
	LoadUsbState(saved);
	ASSERT_NE(Plugged(), nullptr);
	EXPECT_EQ(Interrupt(2, 8, 8), UsbGamePadHex("00 FF FF 08 00 00 00 00"));
}
