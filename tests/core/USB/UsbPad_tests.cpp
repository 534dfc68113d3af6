// The wheels through their packets: descriptors per subtype, control and data corners, steering
// with dead zone, curve and smoothing, pedals, hats and the reports of every report type, binding
// read-back, the force-feedback device that follows its binding and host hot plug, and the save
// state.

#include "core/USB/UsbPad.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/USB.h"
#include "tests/core/USB/FFRecordingDevice.h"
#include "tests/core/USB/UsbTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using PadWheelPtr = std::unique_ptr<usb_pad::PadDeviceState, UsbDeviceDeleter>;

	// Drives a single wheel directly, without a controller. Settings gather in m_si and take
	// effect when Create or UpdateSettings reads them; Bind plays the host's input and Report
	// fetches what the game would receive.
	class UsbPadTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			usb_pad::SetFFDeviceFactory(&FFRecordingFactory::Create);
			FFRecordingFactory::Calls().clear();
		}

		void TearDown() override
		{
			m_wheel.reset();
			usb_pad::SetFFDeviceFactory(nullptr);
		}

		usb_pad::PadDeviceState* Create(uint32_t subtype)
		{
			// The previous wheel is deleted here, so pointers from an earlier Create are no longer
			// valid. An unknown subtype gives null and nothing is plugged in.
			m_wheel.reset(static_cast<usb_pad::PadDeviceState*>(m_proxy.CreateDevice(m_si, 0, subtype)));
			if (m_wheel)
				m_port.Plug(m_wheel.get());
			return m_wheel.get();
		}

		// Only m_si changes; an existing wheel notices after UpdateSettings. A literal 0 picks
		// this overload, since it matches int exactly and would need a conversion to become a
		// pointer.
		void Set(const char* key, int value) { m_si.SetIntValue("USB1", (std::string("Pad_") + key).c_str(), value); }
		void Set(const char* key, const char* value)
		{
			m_si.SetStringValue("USB1", (std::string("Pad_") + key).c_str(), value);
		}

		// Indices as the tests use them: 0 and 1 steer left and right, 2 is the throttle, 3 the
		// brake, 4 to 7 the d-pad's up, down, left and right, and 8 to 39 the button bits 0 to 31.
		void Bind(uint32_t index, float value) { m_proxy.SetBindingValue(m_wheel.get(), index, value); }

		// Reading a report isn't passive: with smoothing on, it moves the steering one step.
		std::vector<uint8_t> Report(int size = 8, USBPacketStatus* status = nullptr)
		{
			UsbTestTransfer t;
			const USBPacketStatus s = t.Run(m_wheel.get(), USB_TOKEN_IN, 1, {}, size);
			if (status)
				*status = s;
			return t.Received();
		}

		// The steering value of the report (types 0-3: the low bits of the first word).
		uint32_t ReportedSteering()
		{
			const std::vector<uint8_t> r = Report();
			// The last byte is widened before the shift because a value of 0x80 or more would not
			// fit into a signed int at bit 24.
			const uint32_t word = r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<uint32_t>(r[3]) << 24);
			const bool pro = m_wheel->type == usb_pad::WT_DRIVING_FORCE_PRO || m_wheel->type == usb_pad::WT_DRIVING_FORCE_PRO_1102;
			// The bits above the steering hold buttons and, on the Pro types, the hat, so they are
			// masked off. The Pro types steer in 14 bits, the others in 10: a Driving Force at
			// rest sends 0xFF, 0x01, which is 511.
			return word & (pro ? 0x3FFF : 0x3FF);
		}

		MemorySettingsInterface m_si;
		UsbTestPort m_port;
		usb_pad::PadDevice m_proxy;
		PadWheelPtr m_wheel;
	};

	// The text of a string descriptor reply.
	std::string PadStringText(const std::vector<uint8_t>& reply)
	{
		std::string text;
		// Starts after the length and type bytes and keeps the low byte of each UTF-16 unit. A
		// reply of fewer than four bytes gives an empty text.
		for (size_t i = 2; i + 1 < reply.size(); i += 2)
			text.push_back(static_cast<char>(reply[i]));
		return text;
	}
} // namespace

TEST_F(UsbPadTest, DescriptorsPerSubtype)
{
	struct Case
	{
		uint32_t subtype;
		std::vector<uint8_t> device;
		// Kept apart from the length served, because the two differ for types 4 to 6: these
		// declare 0x82, or 130 bytes, and serve 0, 0 and 150.
		uint8_t report_length_declared;
		size_t report_length;
		const char* product;
		size_t bindings;
		size_t settings;
	};
	const Case cases[] = {
		{0, {0x12, 0x01, 0x00, 0x01, 0, 0, 0, 8, 0x6D, 0x04, 0x94, 0xC2, 0x00, 0x00, 3, 1, 0, 1}, 0x82, 132,
			"Logitech Driving Force", 19, 4},
		{1, {0x12, 0x01, 0x00, 0x01, 0, 0, 0, 8, 0x6D, 0x04, 0x98, 0xC2, 0x06, 0x11, 3, 1, 0, 1}, 0x5A, 90,
			"Logitech Driving Force Pro", 21, 4},
		{2, {0x12, 0x01, 0x00, 0x01, 0, 0, 0, 8, 0x6D, 0x04, 0x98, 0xC2, 0x02, 0x11, 3, 1, 0, 1}, 0x5A, 90,
			"Logitech Driving Force Pro", 21, 4},
		{3, {0x12, 0x01, 0x00, 0x01, 0, 0, 0, 8, 0x6D, 0x04, 0x93, 0xC2, 0x00, 0x00, 1, 2, 0, 1}, 0x4F, 79,
			"Logitech GT Force", 11, 4},
		// Report types 4-6 on the Driving Force's descriptors, with their own report descriptors.
		{4, {0x12, 0x01, 0x00, 0x01, 0, 0, 0, 8, 0x6D, 0x04, 0x94, 0xC2, 0x00, 0x00, 3, 1, 0, 1}, 0x82, 0,
			"Logitech Driving Force", 0, 0},
		{5, {0x12, 0x01, 0x00, 0x01, 0, 0, 0, 8, 0x6D, 0x04, 0x94, 0xC2, 0x00, 0x00, 3, 1, 0, 1}, 0x82, 0,
			"Logitech Driving Force", 0, 0},
		{6, {0x12, 0x01, 0x00, 0x01, 0, 0, 0, 8, 0x6D, 0x04, 0x94, 0xC2, 0x00, 0x00, 3, 1, 0, 1}, 0x82, 150,
			"Logitech Driving Force", 0, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.subtype);
		USBDevice* dev = Create(c.subtype);
		ASSERT_NE(dev, nullptr);
		EXPECT_EQ(UsbControlRead(dev, 0x80, 0x06, 0x0100, 0, 18), c.device);
		const std::vector<uint8_t> config = UsbControlRead(dev, 0x80, 0x06, 0x0200, 0, 255);
		ASSERT_EQ(config.size(), 41u);
		EXPECT_EQ(config[25], c.report_length_declared);
		// The two endpoint descriptors: interrupt IN on endpoint 1 and interrupt OUT on endpoint
		// 2, each with 8-byte packets and an interval of 10.
		EXPECT_EQ((std::vector<uint8_t>(config.begin() + 27, config.end())),
			(std::vector<uint8_t>{0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A, 0x07, 0x05, 0x02, 0x03, 0x08, 0x00, 0x0A}));
		// The whole report descriptor even when more was asked for.
		USBPacketStatus status = USBPacketStatus::Stall;
		const std::vector<uint8_t> report = UsbControlRead(dev, 0x81, 0x06, 0x2200, 0, 255, &status);
		// Status starts as Stall, so success must have been reported by the request. This matters
		// for types 4 and 5, whose empty reply would otherwise look like a refused one.
		EXPECT_EQ(status, USBPacketStatus::Success);
		EXPECT_EQ(report.size(), c.report_length);
		// Byte 15 of the device descriptor picks the string: index 1 on most subtypes, 2 on the GT
		// Force.
		EXPECT_EQ(PadStringText(UsbControlRead(dev, 0x80, 0x06, 0x0300 | c.device[15], 0x0409, 255)), c.product);
		EXPECT_EQ(m_proxy.Bindings(c.subtype).size(), c.bindings);
		EXPECT_EQ(m_proxy.Settings(c.subtype).size(), c.settings);
	}
	// Seven report types can be created but four are offered as subtypes, so 4 to 6 work here
	// without appearing in the list.
	EXPECT_EQ(Create(7), nullptr);
	EXPECT_EQ(m_proxy.SubTypes().size(), 4u);
	EXPECT_STREQ(m_proxy.SubTypes()[2], "Driving Force Pro (rev11.02)");
}

TEST_F(UsbPadTest, ReportDescriptorsStartAndEndAsDeclared)
{
	// Spot checks of the served bytes: the usage page and the closing collections.
	for (const uint32_t subtype : {0u, 1u, 3u, 6u})
	{
		SCOPED_TRACE(subtype);
		const std::vector<uint8_t> report = UsbControlRead(Create(subtype), 0x81, 0x06, 0x2200, 0, 255);
		ASSERT_GE(report.size(), 4u);
		EXPECT_EQ(report[0], 0x05);
		EXPECT_EQ(report[1], 0x01);
		// Usage 0x05 is a game pad and 0x04 a joystick. Types 4 and 5 are left out of the loop
		// because they serve no report descriptor.
		EXPECT_EQ(report[3], subtype == 6 ? 0x05 : 0x04);
		EXPECT_EQ(report.back(), 0xC0);
	}
}

TEST_F(UsbPadTest, ControlRequestCorners)
{
	USBDevice* dev = Create(3);
	USBPacketStatus status = USBPacketStatus::Success;
	// Report descriptor values other than 0x22xx stall, as do class requests the wheel lacks.
	EXPECT_TRUE(UsbControlRead(dev, 0x81, 0x06, 0x2100, 0, 9, &status).empty());
	// 0x2100 asks for the HID descriptor on its own. It stalls, although the same descriptor is
	// part of the configuration.
	EXPECT_EQ(status, USBPacketStatus::Stall);
	UsbControlRead(dev, 0xA1, 0x01, 0x0100, 0, 8, &status);
	EXPECT_EQ(status, USBPacketStatus::Stall);
	// A short request gets the start of the descriptor.
	EXPECT_EQ(UsbControlRead(dev, 0x81, 0x06, 0x2200, 0, 4), (std::vector<uint8_t>{0x05, 0x01, 0x09, 0x04}));
	// Set-idle and set-report are accepted while the get-report above stalls, so a driver that
	// sends them during setup goes on.
	EXPECT_EQ(UsbControlWrite(dev, 0x21, 0x0A, 0, 0), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWrite(dev, 0x21, 0x09, 0x0200, 0), USBPacketStatus::Success);
	// Standard requests still work.
	EXPECT_EQ(UsbControlWrite(dev, 0x00, 0x05, 4, 0), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWrite(dev, 0x00, 0x09, 1, 0), USBPacketStatus::Success);
	// Reads back the configuration set just above, which shows that the class handling passes
	// standard requests on.
	EXPECT_EQ(UsbControlRead(dev, 0x80, 0x08, 0, 0, 1), std::vector<uint8_t>{1});
}

TEST_F(UsbPadTest, DataEndpointCorners)
{
	USBDevice* dev = Create(0);
	USBPacketStatus status = USBPacketStatus::Success;
	// A longer packet is filled with zeros past the report; a shorter one cuts it.
	const std::vector<uint8_t> rest = {0xFF, 0x01, 0x00, 0xFF, 0x08, 0xFF, 0xFF, 0x00};
	std::vector<uint8_t> longer = rest;
	longer.resize(16, 0);
	EXPECT_EQ(Report(16), longer);
	EXPECT_EQ(Report(3), (std::vector<uint8_t>{0xFF, 0x01, 0x00}));
	// A zero-length read is a valid transfer and must not be mistaken for a failure.
	EXPECT_TRUE(Report(0, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Success);

	UsbTestTransfer t;
	// Input reports come from endpoint 1 alone, so an IN on the output endpoint stalls.
	EXPECT_EQ(t.Run(dev, USB_TOKEN_IN, 2, {}, 8), USBPacketStatus::Stall);
	// Output reports are taken on any endpoint (without a force-feedback device they do nothing).
	EXPECT_EQ(t.Run(dev, USB_TOKEN_OUT, 1, {0x11, 0x00, 0xFF}), USBPacketStatus::Success);
	EXPECT_EQ(t.Run(dev, USB_TOKEN_OUT, 2, {}), USBPacketStatus::Success);
}

TEST_F(UsbPadTest, SmoothingSteps)
{
	struct Case
	{
		uint32_t subtype;
		int smoothing;
		uint16_t step;
	};
	// The step is the setting as a percentage of the centre value, rounded down: 10 on the Driving
	// Force is 511 × 10 / 100 = 51. Zero and below mean no smoothing, shown as 0xFFFF. On the Pro
	// 800 gives 8191 × 8 = 65528, while 801 would give 65609 and is held to 0xFFFF. The largest
	// int checks that the product doesn't overflow on the way.
	const Case cases[] = {
		{0, 0, 0xFFFF}, {0, -5, 0xFFFF}, {0, 1, 5}, {0, 10, 51}, {0, 100, 511}, {5, 100, 127}, {1, 100, 8191},
		{2, 799, 65446}, {1, 801, 0xFFFF}, {1, 800, 65528}, {1, 100000, 0xFFFF}, {0, 2147483647, 0xFFFF},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.subtype << " " << c.smoothing);
		Set("SteeringSmoothing", c.smoothing);
		EXPECT_EQ(Create(c.subtype)->steering_step, c.step);
	}
}

TEST_F(UsbPadTest, SmoothingMovesTowardTheTargetWithoutOvershoot)
{
	Set("SteeringSmoothing", 10);
	Create(0);
	Bind(1, 1.0f); // one step when the binding changes
	std::vector<uint32_t> seen;
	for (int i = 0; i < 11; i++)
		seen.push_back(ReportedSteering());
	// The step is 51. The binding moves 511 to 562 and the first report moves it to 613. From 1021
	// one unit is left to the target, so the last move is cut to 1022 and the value stays there.
	EXPECT_EQ(seen, (std::vector<uint32_t>{613, 664, 715, 766, 817, 868, 919, 970, 1021, 1022, 1022}));
	Bind(1, 0.0f);
	// Releasing takes one step for the binding and one for the report: 1022 - 102 = 920.
	EXPECT_EQ(ReportedSteering(), 920u);

	// Without smoothing the steering jumps, and a reset puts it back to the centre.
	Set("SteeringSmoothing", 0);
	// Applies the new setting to the wheel already in use, without creating it again.
	m_proxy.UpdateSettings(m_wheel.get(), m_si);
	Bind(0, 1.0f);
	EXPECT_EQ(m_wheel->steering, 0);
	usb_device_bus_reset(m_wheel.get());
	// The reset centres the steering value even though the left binding is still held at 1.
	EXPECT_EQ(m_wheel->steering, 511);
}

TEST_F(UsbPadTest, SteeringDeadzoneAndCurves)
{
	struct Case
	{
		uint32_t subtype;
		int deadzone;
		const char* curve;
		float left;
		float right;
		uint32_t steering;
	};
	// Without a curve the offset is the input times the centre, rounded: 0.25 left on the Pro is
	// 2048, so 8191 - 2048 = 6143. A curve works on that offset relative to the centre: 0.5 gives
	// 256, and "Low" makes it 256 × 256 / 511 = 128, so 639. With the 10 % dead zone, 256 - 51
	// alone would give 716; the expected 742 shows that the remaining travel is stretched.
	const Case cases[] = {
		{0, 0, "Off", 0.0f, 0.0f, 511},
		{0, 0, "Off", 0.0f, 1.0f, 1022},
		{0, 0, "Off", 0.0f, 0.5f, 767},
		{0, 0, "Off", 1.0f, 0.0f, 0},
		{0, 0, "Off", 1.0f, 1.0f, 0}, // left wins
		{0, 0, "Off", 0.25f, 1.0f, 383},
		{1, 0, "Off", 0.25f, 0.0f, 6143},
		{1, 0, "Off", 0.0f, 1.0f, 16382},
		// Dead zone 10 % of 511 = 51: small inputs give nothing, full input still reaches the end.
		{0, 10, "Off", 0.0f, 0.09f, 511},
		{0, 10, "Off", 0.0f, 1.0f, 1022},
		{0, 10, "Off", 0.0f, 0.5f, 742},
		{0, 10, "Off", 0.09f, 0.0f, 511},
		{0, 100, "Off", 0.0f, 0.5f, 512},
		// Curves: exponents 2, 3, 4 over the centre; unknown names are off.
		{0, 0, "Low", 0.0f, 0.5f, 639},
		{0, 0, "Medium", 0.0f, 0.499f, 574},
		{0, 0, "High", 0.0f, 1.0f, 1022},
		{0, 0, "High", 0.0f, 0.5f, 543},
		{0, 0, "Steep", 0.0f, 0.5f, 767},
		{3, 10, "Medium", 0.5f, 0.0f, 464},
		// Out-of-range host values are held to 0..1.
		{0, 0, "Off", 0.0f, 7.0f, 1022},
		{0, 0, "Off", -1.0f, 0.0f, 511},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.subtype << " dz " << c.deadzone << " " << c.curve << " L " << c.left
										<< " R " << c.right);
		Set("SteeringDeadzone", c.deadzone);
		Set("SteeringCurveExponent", c.curve);
		Create(c.subtype);
		Bind(1, c.right);
		// Left is bound after right, and where both are held it alone decides: 0.25 left against
		// full right still steers left, to 383.
		Bind(0, c.left);
		EXPECT_EQ(ReportedSteering(), c.steering);
	}
}

TEST_F(UsbPadTest, ReportsOfEveryType)
{
	struct Case
	{
		const char* what;
		uint32_t subtype;
		bool pressed;
		std::vector<uint8_t> report;
	};
	// "Pressed": full right, throttle full, brake half, d-pad up and right, buttons bits 0, 7, 11, 31.
	const Case cases[] = {
		{"Driving Force at rest", 0, false, {0xFF, 0x01, 0x00, 0xFF, 0x08, 0xFF, 0xFF, 0x00}},
		{"Driving Force", 0, true, {0xFE, 0x07, 0x22, 0xFF, 0x01, 0x00, 0x7F, 0x00}},
		{"Driving Force Pro at rest", 1, false, {0xFF, 0x1F, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0x11}},
		{"Driving Force Pro", 1, true, {0xFE, 0x7F, 0x20, 0x12, 0x00, 0x00, 0x7F, 0x11}},
		{"Driving Force Pro rev11.02 at rest", 2, false, {0xFF, 0x1F, 0x00, 0x80, 0x00, 0xFC, 0x81, 0x11}},
		{"Driving Force Pro rev11.02", 2, true, {0xFE, 0x7F, 0x20, 0x12, 0x00, 0x04, 0xC1, 0x11}},
		{"GT Force at rest", 3, false, {0xFF, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
		{"GT Force", 3, true, {0xFE, 0x07, 0x23, 0xFF, 0x00, 0x7F, 0x00, 0x00}},
		{"drum kit at rest", 4, false, {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}},
		{"drum kit", 4, true, {0x81, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
		{"Seamic at rest", 5, false, {0x7F, 0xFF, 0xFF, 0x08, 0x00, 0x00, 0x00, 0x00}},
		{"Seamic", 5, true, {0xFE, 0x00, 0x7F, 0x11, 0x08, 0x00, 0x00, 0x00}},
		{"Keyboardmania at rest", 6, false, {0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
		{"Keyboardmania", 6, true, {0x3F, 0x81, 0x08, 0x00, 0x80, 0x00, 0x00, 0x00}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Create(c.subtype);
		if (c.pressed)
		{
			Bind(1, 1.0f);
			Bind(2, 1.0f);
			Bind(3, 0.5f);
			Bind(4, 1.0f);
			Bind(7, 1.0f);
			// Button bindings begin at index 8, so these are bits 0, 7, 11 and 31.
			for (const uint32_t index : {8u, 15u, 19u, 39u})
				Bind(index, 1.0f);
		}
		EXPECT_EQ(Report(), c.report);
	}
}

TEST_F(UsbPadTest, PedalsReleasedAndPressedOnTheRevisedPro)
{
	struct Case
	{
		float throttle;
		float brake;
		std::vector<uint8_t> tail;
	};
	// The two pedals sit in neighbouring bytes and run in opposite directions: a press takes the
	// throttle byte from 0xFC down to 0x04 and the brake byte from 0x81 up to 0xFF. The mixed rows
	// check that neither pedal disturbs the other's bits.
	const Case cases[] = {
		{0.0f, 0.0f, {0x00, 0xFC, 0x81, 0x11}},
		{1.0f, 1.0f, {0x00, 0x04, 0xFF, 0x11}},
		{1.0f, 0.0f, {0x00, 0x04, 0x81, 0x11}},
		{0.0f, 1.0f, {0x00, 0xFC, 0xFF, 0x11}},
	};
	Create(2);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.throttle << " " << c.brake);
		Bind(2, c.throttle);
		Bind(3, c.brake);
		const std::vector<uint8_t> r = Report();
		// The first four bytes hold steering, buttons and hat, which this test leaves alone.
		EXPECT_EQ(std::vector<uint8_t>(r.begin() + 4, r.end()), c.tail);
	}
}

TEST_F(UsbPadTest, PedalValues)
{
	// Pedals are stored inverted, 255 when released. The pressed amount is rounded before it is
	// subtracted: 0.002 × 255 = 0.51 counts as 1 and gives 254, while 0.001 gives 0.255 and stays
	// at 255. Values outside 0 to 1 are held to the ends.
	const std::pair<float, uint8_t> cases[] = {{0.0f, 255}, {1.0f, 0}, {0.5f, 127}, {0.002f, 254}, {0.001f, 255},
		{2.0f, 0}, {-1.0f, 255}};
	Create(0);
	for (const auto& [value, reported] : cases)
	{
		Bind(2, value);
		Bind(3, value);
		EXPECT_EQ(m_wheel->throttle, reported) << value;
		EXPECT_EQ(m_wheel->brake, reported) << value;
	}
}

TEST_F(UsbPadTest, HatFromDPad)
{
	using namespace usb_pad;
	// 8 means no direction and 0 to 7 run clockwise from up. Of two opposite directions up beats
	// down and right beats left, so all four together give 1, up and right.
	const std::pair<uint8_t, uint8_t> cases[] = {
		{0, 8}, {PAD_DPAD_UP, 0}, {PAD_DPAD_UP | PAD_DPAD_RIGHT, 1}, {PAD_DPAD_RIGHT, 2},
		{PAD_DPAD_RIGHT | PAD_DPAD_DOWN, 3}, {PAD_DPAD_DOWN, 4}, {PAD_DPAD_DOWN | PAD_DPAD_LEFT, 5}, {PAD_DPAD_LEFT, 6},
		{PAD_DPAD_LEFT | PAD_DPAD_UP, 7}, {PAD_DPAD_UP | PAD_DPAD_DOWN, 0}, {PAD_DPAD_LEFT | PAD_DPAD_RIGHT, 2},
		{0x0F, 1}, {PAD_DPAD_LEFT | PAD_DPAD_RIGHT | PAD_DPAD_DOWN, 3},
	};
	for (const auto& [flags, hat] : cases)
		EXPECT_EQ(HatFromDPad(flags), hat) << int{flags};

	// Through the bindings: up and down together report up; a small value still presses.
	Create(0);
	Bind(4, 1.0f);
	Bind(5, 1.0f);
	EXPECT_EQ(Report()[4], 0);
	Bind(4, 0.0f);
	// Down was held all along and shows as soon as up is released, so the flags are kept
	// separately and the priority is applied when the hat is made.
	EXPECT_EQ(Report()[4], 4);
	Bind(5, 0.001f);
	// 0.001 counts as released and 0.003 below as pressed, so the d-pad's threshold lies between
	// them, far below the 0.5 used for buttons.
	EXPECT_EQ(Report()[4], 8);
	Bind(6, 0.003f);
	EXPECT_EQ(Report()[4], 6);
}

TEST_F(UsbPadTest, BindingReadBack)
{
	Set("SteeringDeadzone", 0);
	Create(0);
	Bind(0, 0.5f);
	Bind(1, 1.0f);
	Bind(2, 1.0f);
	Bind(3, 0.2f);
	Bind(6, 1.0f);
	Bind(9, 0.5f);
	Bind(10, 0.49f);
	Bind(39, 1.0f);
	Bind(40, 1.0f); // not an input
	// Values come back from the stored integers, not from the floats passed in: 0.5 left became
	// 256 of 511, and a 0.2 brake became 255 - 51 = 204. Buttons read as 0 or 1, with 0.5 pressed
	// and 0.49 not.
	const std::pair<uint32_t, float> cases[] = {{0, 256.0f / 511.0f}, {1, 1.0f}, {2, 1.0f}, {3, 1.0f - 204.0f / 255.0f},
		{4, 0.0f}, {5, 0.0f}, {6, 1.0f}, {7, 0.0f}, {8, 0.0f}, {9, 1.0f}, {10, 0.0f}, {39, 1.0f}, {40, 0.0f}};
	for (const auto& [index, value] : cases)
		EXPECT_FLOAT_EQ(m_proxy.GetBindingValue(m_wheel.get(), index), value) << index;
	// Bit 1 from index 9 and bit 31 from index 39. Index 40 is past the last button and must not
	// wrap round into another bit.
	EXPECT_EQ(m_wheel->buttons, 0x80000002u);
}

TEST_F(UsbPadTest, ForceFeedbackDeviceFollowsItsBinding)
{
	// A reference to the shared list, so later calls show up in it without fetching it again.
	std::vector<std::string>& calls = FFRecordingFactory::Calls();
	Set("FFDevice", "SDL-0");
	m_si.SetBoolValue("USB1", "Pad_FfbDropoutWorkaround", true);
	usb_pad::PadDeviceState* s = Create(1);
	EXPECT_EQ(calls, std::vector<std::string>{"open SDL-0"});
	ASSERT_NE(s->ff_device, nullptr);
	EXPECT_TRUE(s->ff_device->dropout_workaround);

	// Same name: the device stays, the workaround follows the setting.
	calls.clear();
	m_si.SetBoolValue("USB1", "Pad_FfbDropoutWorkaround", false);
	const usb_pad::FFDevice* before = s->ff_device.get();
	m_proxy.UpdateSettings(s, m_si);
	EXPECT_TRUE(calls.empty());
	// An unchanged name must keep the same object, because opening the device again would cut off
	// an effect that is playing.
	EXPECT_EQ(s->ff_device.get(), before);
	EXPECT_FALSE(s->ff_device->dropout_workaround);

	// Host devices going and coming: only the named one matters.
	m_si.SetBoolValue("USB1", "Pad_FfbDropoutWorkaround", true);
	m_proxy.UpdateSettings(s, m_si);
	m_proxy.InputDeviceDisconnected(s, "SDL-1");
	EXPECT_NE(s->ff_device, nullptr);
	m_proxy.InputDeviceDisconnected(s, "SDL-0");
	EXPECT_EQ(s->ff_device, nullptr);
	m_proxy.InputDeviceConnected(s, "SDL-1");
	// A device with another name that appears while the slot is empty must not be taken instead.
	EXPECT_TRUE(calls.empty());
	m_proxy.InputDeviceConnected(s, "SDL-0");
	EXPECT_EQ(calls, std::vector<std::string>{"open SDL-0"});
	ASSERT_NE(s->ff_device, nullptr);
	EXPECT_TRUE(s->ff_device->dropout_workaround) << "the setting holds for the device that came back";

	// A new name replaces the device; an empty one drops it.
	calls.clear();
	Set("FFDevice", "missing-3");
	m_proxy.UpdateSettings(s, m_si);
	// The factory is asked for the new name and finds nothing; the old device is gone all the
	// same, so a failed change doesn't leave the wheel on the old one.
	EXPECT_EQ(calls, std::vector<std::string>{"open missing-3"});
	EXPECT_EQ(s->ff_device, nullptr);
	Set("FFDevice", "");
	m_proxy.UpdateSettings(s, m_si);
	m_proxy.InputDeviceConnected(s, "");
	// The configured name and the connected one are both empty here and would match. The count
	// stays at the one open for "missing-3", so an empty name must not reach the factory.
	EXPECT_EQ(calls.size(), 1u);
	EXPECT_EQ(s->ff_device, nullptr);

	// Report types past the wheels never get one.
	calls.clear();
	Set("FFDevice", "SDL-0");
	// This deletes the wheel that s points to, so s must not be used from here on.
	usb_pad::PadDeviceState* kit = Create(4);
	m_proxy.InputDeviceConnected(kit, "SDL-0");
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(kit->ff_device, nullptr);
}

TEST_F(UsbPadTest, FreezeRoundTripAndFailedLoad)
{
	usb_pad::PadDeviceState* s = Create(1);
	// The Pro's steering centre, 8191. The checks after the loads tell this value, the 1 set in
	// between and zero apart.
	EXPECT_EQ(s->reserved_word, 8191);
	s->ff_slots.force_type[0] = 0x0B;
	s->ff_slots.force_type[3] = 0x03;
	s->ff_slots.constant_level[1] = 0x9A;
	// The reserved bytes go through the state as well, so the test marks one to catch a save that
	// leaves them out.
	s->ff_slots.reserved[32] = 0x55;

	StateWrapper::VectorMemoryStream out;
	{
		StateWrapper sw(&out, StateWrapper::Mode::Write, 1);
		ASSERT_TRUE(m_proxy.Freeze(s, sw));
	}
	const std::vector<uint8_t> saved = out.GetBuffer();

	// The live state is changed first, so the checks below can pass only if the load brings the
	// values back.
	s->reserved_word = 1;
	s->ff_slots = {};
	{
		StateWrapper::ReadOnlyMemoryStream in(saved.data(), static_cast<uint32_t>(saved.size()));
		StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
		ASSERT_TRUE(m_proxy.Freeze(s, sw));
	}
	EXPECT_EQ(s->reserved_word, 8191);
	EXPECT_EQ(s->ff_slots.force_type[0], 0x0B);
	EXPECT_EQ(s->ff_slots.force_type[3], 0x03);
	EXPECT_EQ(s->ff_slots.constant_level[1], 0x9A);
	EXPECT_EQ(s->ff_slots.reserved[32], 0x55);

	// A section cut short fails and leaves the saved fields zero.
	{
		StateWrapper::ReadOnlyMemoryStream in(saved.data(), static_cast<uint32_t>(saved.size() - 10));
		StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
		EXPECT_FALSE(m_proxy.Freeze(s, sw));
	}
	// The wheel held the good values from the load before, so zeros here show that a failed load
	// clears the fields rather than leaving old or half-read ones.
	EXPECT_EQ(s->reserved_word, 0);
	const usb_pad::FFSlotState zero{};
	EXPECT_EQ(std::memcmp(&s->ff_slots, &zero, sizeof(zero)), 0);

	// Another device's section is refused.
	std::vector<uint8_t> other = saved;
	const size_t at = std::string(other.begin(), other.end()).find("PadDevice");
	ASSERT_NE(at, std::string::npos);
	// Changes one letter of the section's name and keeps its length, so the name is the sole
	// reason for the refusal.
	other[at] = 'Q';
	StateWrapper::ReadOnlyMemoryStream in(other.data(), static_cast<uint32_t>(other.size()));
	StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
	EXPECT_FALSE(m_proxy.Freeze(s, sw));
}

TEST_F(UsbPadTest, RegisteredAsPad)
{
	USB::RegisterAllDevices();
	EXPECT_EQ(USB::DeviceTypeNameToIndex("Pad"), USB::DEVTYPE_PAD);
	EXPECT_STREQ(USB::GetDeviceName("Pad"), "Wheel Device");
	EXPECT_STREQ(USB::GetDeviceSubtypeName("Pad", 3), "GT Force");
	const std::span<const InputBindingInfo> dfp = USB::GetDeviceBindings("Pad", 1);
	// Stops the test here if the list is shorter, since the checks below index up to entry 20.
	ASSERT_EQ(dfp.size(), 21u);
	EXPECT_STREQ(dfp[12].display_name, "Shift Up / R1");
	// Position in the list and bind index are different things: entry 18 has index 19. Code that
	// sets a binding needs the bind index.
	EXPECT_EQ(dfp[18].bind_index, 19);
	// The force-feedback device is itself an entry in the binding list, so the 21 entries include
	// one that is not an input value.
	EXPECT_EQ(dfp[20].bind_type, InputBindingInfo::Type::Device);
	const std::span<const InputBindingInfo> df = USB::GetDeviceBindings("Pad", 0);
	EXPECT_STREQ(df[12].name, "L1");
	EXPECT_EQ(df[12].bind_index, 13);
}
