// The GunCon 2 in USB1 on the OHCI controller through the USB front, driven by the test guest
// driver: enumeration, the game's offsets and a looked-up screen, reports by interrupt IN, and a
// save state that brings the gun's own fields back.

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
#include "core/USB/UsbGunCon2.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"
#include "tests/core/USB/UsbGunCon2TestHost.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace
{
	// Configured port 0 (USB1) sits in root port 1.
	constexpr uint32_t GUN_ROOT_PORT = 1;
	constexpr uint8_t GUN_ADDRESS = 5;

	class UsbGunCon2GuestTest : public OhciGuestFixture
	{
	protected:
		void SetUp() override
		{
			UsbGunCon2TestHost::Install();
			OhciGuestFixture::SetUp();
			{
				// The gun's settings are all at their defaults.
				auto lock = Host::GetSettingsLock();
				m_saved_layer = TestHost::SwapBaseSettingsLayer(&m_settings);
			}
			ASSERT_TRUE(OpenGuest(USB::DEVTYPE_GUNCON2, 0));
		}

		void TearDown() override
		{
			OhciGuestFixture::TearDown();
			UsbGunCon2TestHost::Remove();
			auto lock = Host::GetSettingsLock();
			TestHost::SwapBaseSettingsLayer(m_saved_layer);
		}

		MemorySettingsInterface m_settings;
		SettingsInterface* m_saved_layer = nullptr;

		std::optional<std::vector<uint8_t>> Report()
		{
			auto r = m_driver->InterruptIn(GUN_ADDRESS, 1, 8, 6, 30);
			if (!r || !r->Ok())
				return std::nullopt;
			return r->data;
		}

		bool SetParam(const std::vector<uint8_t>& bytes)
		{
			const uint8_t set_report[8] = {0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 6, 0};
			return m_driver->Control(GUN_ADDRESS, set_report, bytes).Ok();
		}

		usb_lightgun::GunCon2State* Gun()
		{
			return static_cast<usb_lightgun::GunCon2State*>(USB::GetController()->rhport[GUN_ROOT_PORT].port.dev);
		}

	};
} // namespace

TEST_F(UsbGunCon2GuestTest, EnumeratesAimsAndKeepsItsState)
{
	UsbGunCon2TestHost::serial = "SLES-50936"; // 112 % × 100 %, centre 320, 120, 512 × 256
	OhciTestGuest::Driver& d = *m_driver;
	ASSERT_TRUE(d.ResetPort(GUN_ROOT_PORT));
	EXPECT_EQ(d.GetDescriptor(0, 1, 0, 18).data, UsbGamePadHex("12 01 00 01 00 00 00 08 9A 0B 6A 01 00 01 00 00 00 01"));
	ASSERT_TRUE(d.SetAddress(0, GUN_ADDRESS).Ok());
	EXPECT_EQ(d.GetDescriptor(GUN_ADDRESS, 2, 0, 255).data,
		UsbGamePadHex("09 02 19 00 01 01 00 80 19 09 04 00 00 01 FF 6A 00 00 07 05 81 03 08 00 08"));
	EXPECT_EQ(d.GetDescriptor(GUN_ADDRESS, 3, 0, 255).data.size(), 4u);
	EXPECT_TRUE(d.GetDescriptor(GUN_ADDRESS, 3, 1, 255, 0x80, 0x0409).data.empty()); // no product name
	ASSERT_TRUE(d.SetConfiguration(GUN_ADDRESS, 1).Ok());
	ASSERT_TRUE(SetParam({20, 0, 0xF8, 0xFF, 0x00, 0x01})); // 20, -8, halved

	// The screen of the table row: x = (0.75 × 512 − 256) × 1.12 + 320 = 463.36, less 10;
	// y = (0.25 × 256 − 128) + 120 = 56, less −4.
	UsbGunCon2TestHost::AimAt(0.75f, 0.25f);
	USB::SetDeviceBindValue(0, usb_lightgun::GUNCON2_BIND_TRIGGER, 1.0f);
	EXPECT_EQ(Report(), UsbGamePadHex("FF DF C5 01 3C 00")); // 453, 56 + 4
	USB::SetDeviceBindValue(0, usb_lightgun::GUNCON2_BIND_TRIGGER, 0.0f);
	USB::SetDeviceBindValue(0, usb_lightgun::GUNCON2_BIND_RECALIBRATE, 1.0f);
	EXPECT_EQ(Report(), UsbGamePadHex("FF DF C5 01 3C 00"));
	USB::SetDeviceBindValue(0, usb_lightgun::GUNCON2_BIND_RECALIBRATE, 0.0f);

	const std::vector<uint8_t> saved = SaveUsbState();

	// Everything the state keeps is changed, then loaded back.
	ASSERT_TRUE(SetParam({0, 0, 0, 0, 0, 0}));
	for (int i = 0; i < 11; i++)
		ASSERT_TRUE(Report().has_value());
	Gun()->screen_width = 640;
	Gun()->scale_x = 1.0f;
	EXPECT_EQ(Report(), UsbGamePadHex("FF FF E0 01 38 00")); // 480, 56: no offsets, no shot
	LoadUsbState(saved);
	ASSERT_NE(Gun(), nullptr);
	EXPECT_EQ(Gun()->param_x, 20);
	EXPECT_EQ(Gun()->param_y, -8);
	EXPECT_EQ(Gun()->param_mode, 0x0100);
	EXPECT_EQ(Gun()->calibration_timer, 11);
	EXPECT_TRUE(Gun()->auto_config_done);
	EXPECT_EQ(Gun()->screen_width, 512);
	EXPECT_FLOAT_EQ(Gun()->scale_x, 1.12f);
	// The shot goes on at the saved position.
	EXPECT_EQ(Report(), UsbGamePadHex("FF DF C5 01 3C 00"));
}
