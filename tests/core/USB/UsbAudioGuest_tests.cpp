// The microphone (USB1) and the headset without host devices (USB2) on the OHCI controller, driven
// by the test guest driver: enumeration, the streaming interfaces' alternate settings, class
// requests and audio IN transfers, with the microphone's host side scripted.

#include "tests/core/USB/OhciGuestFixture.h"
#include "tests/support/TestHost.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/OHCI.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"
#include "tests/core/USB/UsbAudioTestDevice.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace
{
	// Configured port 0 (USB1) sits in root port 1, port 1 (USB2) in root port 0.
	constexpr uint32_t MIC_ROOT_PORT = 1;
	constexpr uint32_t HEADSET_ROOT_PORT = 0;
	constexpr uint8_t MIC_ADDRESS = 1;
	constexpr uint8_t HEADSET_ADDRESS = 2;

	class UsbAudioGuestTest : public OhciGuestFixture
	{
	protected:
		void SetUp() override
		{
			OhciGuestFixture::SetUp();
			m_host_services.audio = &UsbFakeAudioDevice::Factory;
			{
				auto lock = Host::GetSettingsLock();
				m_settings.SetStringValue("USB1", "singstar_player1_device_name", "mic-a");
				m_settings.SetStringValue("USB1", "singstar_player2_device_name", "mic-a");
				m_saved_layer = TestHost::SwapBaseSettingsLayer(&m_settings);
			}
			ASSERT_TRUE(OpenGuest(USB::DEVTYPE_SINGSTAR, 0, USB::DEVTYPE_LOGITECH_MIC, 0));
		}

		void TearDown() override
		{
			OhciGuestFixture::TearDown();
			auto lock = Host::GetSettingsLock();
			TestHost::SwapBaseSettingsLayer(m_saved_layer);
		}

		MemorySettingsInterface m_settings;
		SettingsInterface* m_saved_layer = nullptr;

		// Reset, address, descriptors and configuration 1; the configuration descriptor read.
		std::vector<uint8_t> Enumerate(uint32_t root_port, uint8_t address, std::vector<uint8_t>* device)
		{
			OhciTestGuest::Driver& d = *m_driver;
			EXPECT_TRUE(d.ResetPort(root_port));
			*device = d.GetDescriptor(0, 1, 0, 18).data;
			EXPECT_TRUE(d.SetAddress(0, address).Ok());
			const std::vector<uint8_t> head = d.GetDescriptor(address, 2, 0, 9).data;
			const uint16_t total = head.size() >= 4 ? static_cast<uint16_t>(head[2] | (head[3] << 8)) : 9;
			const std::vector<uint8_t> config = d.GetDescriptor(address, 2, 0, total).data;
			EXPECT_TRUE(d.SetConfiguration(address, 1).Ok());
			return config;
		}

		bool SetInterface(uint8_t address, uint8_t interface, uint8_t alt)
		{
			const uint8_t setup[8] = {0x01, 0x0B, alt, 0, interface, 0, 0, 0};
			return m_driver->Control(address, setup).Ok();
		}

	};
} // namespace

TEST_F(UsbAudioGuestTest, MicrophoneAndHeadsetEnumerateAndStream)
{
	// The microphone: both players on one host device, a stereo stream.
	std::vector<uint8_t> device;
	std::vector<uint8_t> config = Enumerate(MIC_ROOT_PORT, MIC_ADDRESS, &device);
	ASSERT_EQ(device.size(), 18u);
	EXPECT_EQ(device[8] | (device[9] << 8), 0x1415);
	EXPECT_EQ(config.size(), 177u);
	ASSERT_TRUE(SetInterface(MIC_ADDRESS, 1, 2));

	UsbFakeAudioDevice* src = UsbFakeAudioDevice::Named("mic-a");
	ASSERT_TRUE(src);
	EXPECT_EQ(src->GetChannels(), 2);
	for (int i = 0; i < 60; i++)
		src->Capture({255, -255});
	const std::optional<OhciTestGuest::TransferResult> audio = m_driver->InterruptIn(MIC_ADDRESS, 1, 200, 200, 10);
	ASSERT_TRUE(audio.has_value());
	ASSERT_TRUE(audio->Ok());
	// One millisecond at 48 kHz: 48 stereo frames at volume 240.
	ASSERT_EQ(audio->data.size(), 192u);
	EXPECT_EQ(audio->data[0] | (audio->data[1] << 8), 240);
	EXPECT_EQ(static_cast<int16_t>(audio->data[2] | (audio->data[3] << 8)), -240);
	EXPECT_EQ(src->capture.size(), 24u);

	// Its volume and rate through class requests.
	const uint8_t get_volume[8] = {0xA1, 0x81, 0x00, 0x02, 0x00, 0x03, 0x02, 0x00};
	EXPECT_EQ(m_driver->Control(MIC_ADDRESS, get_volume).data, (std::vector<uint8_t>{0x00, 0x00}));
	const uint8_t set_rate[8] = {0x22, 0x01, 0x00, 0x01, 0x81, 0x00, 0x03, 0x00};
	EXPECT_TRUE(m_driver->Control(MIC_ADDRESS, set_rate, {0x80, 0x3E, 0x00}).Ok());
	EXPECT_EQ(src->rates.back(), 16000u);

	// The headset without host devices enumerates and answers with empty packets.
	config = Enumerate(HEADSET_ROOT_PORT, HEADSET_ADDRESS, &device);
	ASSERT_EQ(device.size(), 18u);
	EXPECT_EQ(device[10] | (device[11] << 8), 0x0A01);
	EXPECT_EQ(config.size(), 318u);
	ASSERT_TRUE(SetInterface(HEADSET_ADDRESS, 2, 1));
	const std::optional<OhciTestGuest::TransferResult> silence = m_driver->InterruptIn(HEADSET_ADDRESS, 4, 96, 96, 10);
	ASSERT_TRUE(silence.has_value());
	EXPECT_TRUE(silence->Ok());
	EXPECT_TRUE(silence->data.empty());
	const uint8_t get_mute[8] = {0xA1, 0x81, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00};
	EXPECT_EQ(m_driver->Control(HEADSET_ADDRESS, get_mute).data, std::vector<uint8_t>{0});
}
