// The Trance Vibrator through its packets: descriptors, the vendor request that sets the motor
// strength of the port, and the requests and packets it takes without data.

#include "core/USB/UsbTranceVibrator.h"
#include "core/USB/UsbVibration.h"

#include "common/MemorySettingsInterface.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
	struct TranceMotorCall
	{
		uint32_t port;
		float large;
		float small;
	};
	std::vector<TranceMotorCall> s_trance_motor_calls;

	class UsbTranceVibratorTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			s_trance_motor_calls.clear();
			USB::SetVibrationHandler([](uint32_t port, float large, float small) {
				s_trance_motor_calls.push_back({port, large, small});
			});
			// Port 1 (USB2): the strength goes to that port's motors.
			dev.reset(proxy.CreateDevice(si, 1, 0));
			ASSERT_NE(dev, nullptr);
			port.Plug(dev.get());
		}

		// Nothing else in this program installs a handler: motor changes go nowhere again.
		void TearDown() override { USB::SetVibrationHandler(nullptr); }

		MemorySettingsInterface si;
		UsbTestPort port;
		usb_pad::TranceVibratorDevice proxy;
		UsbGamePadPtr dev;
	};
} // namespace

TEST_F(UsbTranceVibratorTest, DescriptorsAndRequests)
{
	EXPECT_STREQ(proxy.TypeName(), "TranceVibrator");
	EXPECT_STREQ(proxy.Name(), "Trance Vibrator (Rez)");
	EXPECT_STREQ(proxy.IconName(), "\u244C");
	ASSERT_EQ(proxy.Bindings(0).size(), 1u);
	EXPECT_STREQ(proxy.Bindings(0)[0].name, "Motor");
	EXPECT_EQ(proxy.Bindings(0)[0].bind_type, InputBindingInfo::Type::Motor);
	EXPECT_EQ(proxy.Bindings(0)[0].generic_mapping, GenericInputBinding::LargeMotor);

	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18),
		UsbGamePadHex("12 01 00 01 00 00 00 08 49 0B 4F 06 00 01 01 02 00 01"));
	// The configuration as the device has it: one interface of class 0 with interrupt IN 0x81.
	const std::vector<uint8_t> config = UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255);
	ASSERT_EQ(config.size(), 25u);
	EXPECT_EQ(std::vector<uint8_t>(config.begin() + 9, config.end()),
		UsbGamePadHex("09 04 00 00 01 00 00 00 00 07 05 81 03 08 00 0A"));
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0302, 0x0409, 255).size(), 2u + 2 * 9) << "\"ASCII Vib\"";
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0301, 0x0409, 255).size(), 2u + 2 * 17)
		<< "\"ASCII CORPORATION\"";

	// SET_IDLE and GET_DESCRIPTOR (interface) are taken with no data; other class requests stall.
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0A, 0, 0), USBPacketStatus::Success);
	USBPacketStatus status = USBPacketStatus::Stall;
	EXPECT_TRUE(UsbControlRead(dev.get(), 0x81, 0x06, 0x2200, 0, 64, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x09, 0x0200, 0, {1, 2}), USBPacketStatus::Stall);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x40, 0x01, 0x80, 0), USBPacketStatus::Stall) << "vendor request 1";
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x09, 1, 0), USBPacketStatus::Success);
	EXPECT_TRUE(s_trance_motor_calls.empty());

	// Data packets complete empty in both directions.
	std::vector<uint8_t> data;
	EXPECT_EQ(UsbGamePadIn(dev.get(), 1, 8, &data), USBPacketStatus::Success);
	EXPECT_TRUE(data.empty());
	EXPECT_EQ(UsbGamePadOut(dev.get(), 1, {1, 2, 3}), USBPacketStatus::Success);
}

TEST_F(UsbTranceVibratorTest, VendorRequestSetsTheLargeMotorOfThePort)
{
	struct Case
	{
		uint16_t value;
		float large;
	};
	// The low byte of wValue is the strength; the high byte is ignored.
	const Case cases[] = {
		{0x0080, 0.502f},
		{0x0100, 0.0f},
		{0x00FF, 1.0f},
		{0x7F01, 1.0f / 255.0f},
		{0x0000, 0.0f},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.value);
		s_trance_motor_calls.clear();
		ASSERT_EQ(UsbControlWrite(dev.get(), 0x40, 0x00, c.value, 0), USBPacketStatus::Success);
		ASSERT_EQ(s_trance_motor_calls.size(), 1u);
		EXPECT_EQ(s_trance_motor_calls[0].port, 1u);
		EXPECT_NEAR(s_trance_motor_calls[0].large, c.large, 0.0005f);
		EXPECT_EQ(s_trance_motor_calls[0].small, 0.0f);
	}

	// Without a handler (no input manager yet) the request still succeeds.
	USB::SetVibrationHandler(nullptr);
	s_trance_motor_calls.clear();
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x40, 0x00, 0x80, 0), USBPacketStatus::Success);
	EXPECT_TRUE(s_trance_motor_calls.empty());
}
