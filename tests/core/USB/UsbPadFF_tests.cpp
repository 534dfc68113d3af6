// Force feedback of the wheels: output reports sent to a wheel's OUT endpoint, decoded into the
// calls a recording device gets, and the slot bookkeeping kept for save states.

#include "core/USB/UsbPad.h"

#include "common/MemorySettingsInterface.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/FFRecordingDevice.h"
#include "tests/core/USB/UsbTestSupport.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using FFWheelPtr = std::unique_ptr<usb_pad::PadDeviceState, UsbDeviceDeleter>;

	// Holds one wheel, the port it is plugged into and the proxy that creates it. The wheel opens
	// its force-feedback device through the recording factory, so what a report makes the device
	// do ends up as lines of text in a shared list, which the tests compare with the lines they
	// expect.
	class UsbPadFFTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			usb_pad::SetFFDeviceFactory(&FFRecordingFactory::Create);
			// The variable-force warning is given once per process. Without this re-arming, the
			// test that looks for it would depend on which tests ran earlier.
			TestUsb::ForgetVariableForceWarning();
			FFRecordingFactory::Calls().clear();
		}

		void TearDown() override
		{
			// The wheel goes first, while the recording factory is still set and the port and the
			// proxy still exist.
			m_wheel.reset();
			usb_pad::SetFFDeviceFactory(nullptr);
		}

		// A wheel of the subtype with a recording force-feedback device (or none), plugged in.
		usb_pad::PadDeviceState* Wheel(uint32_t subtype, bool with_device = true)
		{
			MemorySettingsInterface si;
			// Without this key the wheel is created with a null ff_device, which
			// WithoutDeviceNothingIsRecorded relies on.
			if (with_device)
				si.SetStringValue("USB1", "Pad_FFDevice", "SDL-0");
			// Port 0 reads the USB1 section. A second call within a test replaces the wheel and
			// its slot state, so cases run in a loop don't see each other's downloads.
			m_wheel.reset(static_cast<usb_pad::PadDeviceState*>(m_proxy.CreateDevice(si, 0, subtype)));
			EXPECT_TRUE(m_wheel);
			m_port.Plug(m_wheel.get());
			// Creating a wheel with a device records an "open" line, which is dropped here so that
			// the list starts empty.
			FFRecordingFactory::Calls().clear();
			return m_wheel.get();
		}

		// Sends output reports to endpoint 2; the calls they caused.
		std::vector<std::string> Send(const std::vector<std::vector<uint8_t>>& reports)
		{
			FFRecordingFactory::Calls().clear();
			for (const std::vector<uint8_t>& report : reports)
			{
				UsbTestTransfer t;
				// Success is expected for unknown and unemulated commands too: the wheel ignores
				// them instead of stalling the endpoint.
				EXPECT_EQ(t.Run(m_wheel.get(), USB_TOKEN_OUT, 2, report), USBPacketStatus::Success);
			}
			// Returned by value, so the result survives when the next Send clears the shared list.
			return FFRecordingFactory::Calls();
		}

		usb_pad::PadDevice m_proxy;
		UsbTestPort m_port;
		FFWheelPtr m_wheel;
	};

	// Spring, damper and friction calls with their parameters.
	std::string FFCond(const char* kind, int c, int db, int l, int r, int ls, int rs)
	{
		// The order is centre, dead band, left and right coefficient, left and right saturation.
		// The text comes from the recording device's own formatter, so expected and recorded lines
		// can't drift apart in format.
		return FFRecordingDevice::Condition(kind, {c, db, l, r, ls, rs});
	}
} // namespace

// The first byte of a report has the slot mask in its high nibble and the command in its low one;
// the second is the force type. So 0x41, 0x00 plays a constant force from slot 3, whose level is
// the third byte after the type: 0x40 gives -16254. Command 0 downloads without playing, 1
// downloads and plays, 3 stops.
TEST_F(UsbPadFFTest, CommandsBecomeDeviceCalls)
{
	struct Case
	{
		const char* what;
		uint32_t subtype;
		// Sent in order to one wheel, so a stop acts on the type that the earlier reports left in
		// the slot.
		std::vector<std::vector<uint8_t>> reports;
		std::vector<std::string> calls;
	};
	// In the first spring case 0x40 and 0xC0 are 128 apart, giving a dead band of 128 × 257 =
	// 32896, and clip 0xFF gives 255 × 257 = 65535. The low nibble of 0x55 is the left coefficient
	// and the high one the right: 32767 × 3/4 = 24575, with the right made negative by the 0x10
	// that follows. Friction divides by 255 instead: 200 × 32767 / 255 = 25699.
	const Case cases[] = {
		// Constant forces: one slot's level, the four slots combined, masks that play nothing.
		{"slot 1 full right", 0, {{0x11, 0x00, 0xFF}}, {"constant 32767"}},
		{"slot 2 full left", 0, {{0x21, 0x00, 0x80, 0x00}}, {"constant -32767"}},
		{"slot 3", 0, {{0x41, 0x00, 0x80, 0x80, 0x40}}, {"constant -16254"}},
		{"slot 4 centre", 0, {{0x81, 0x00, 0x80, 0x80, 0x80, 0x7F}}, {"constant 0"}},
		{"four slots at the centre", 0, {{0xF1, 0x00, 0x80, 0x80, 0x80, 0x80}}, {"constant 0"}},
		{"four slots add up to the top", 0, {{0xF1, 0x00, 0xC0, 0xC0, 0x80, 0x80}}, {"constant 32767"}},
		{"four slots add down to the bottom", 0, {{0xF1, 0x00, 0x00, 0x00, 0x80, 0x80}}, {"constant -32767"}},
		{"two slots play nothing", 0, {{0x31, 0x00, 0xFF, 0xFF}}, {}},
		{"no slot plays nothing", 0, {{0x01, 0x00, 0xFF}}, {}},
		{"default spring off on all slots", 0, {{0xF5}}, {"constant 0"}},
		{"default spring off on one slot", 0, {{0x15}}, {}},
		// Classic spring: centre and dead band from d1 and d2; the coefficient tables differ
		// between the Driving Force (5 = 3/4) and the Driving Force Pro (5 = 2/4).
		{"spring on the Driving Force", 0, {{0x11, 0x01, 0x40, 0xC0, 0x55, 0x10, 0xFF}},
			{FFCond("spring", 0, 32896, 24575, -24575, 65535, 65535)}},
		{"spring on the Driving Force Pro", 1, {{0x11, 0x01, 0x40, 0xC0, 0x55, 0x10, 0xFF}},
			{FFCond("spring", 0, 32896, 16383, -16383, 65535, 65535)}},
		{"spring off centre, half clip", 3, {{0x11, 0x01, 0xC0, 0xC0, 0x76, 0x00, 0x80}},
			{FFCond("spring", 16512, 0, 16383, 32767, 32896, 32896)}},
		{"high-resolution spring", 1, {{0x11, 0x0B, 0x40, 0xC0, 0xF0, 0x00, 0xFF}},
			{FFCond("spring", 15, 32784, 0, 32767, 65535, 65535)}},
		{"high-resolution spring, low bits in s", 1, {{0x11, 0x0B, 0x00, 0xFF, 0xFF, 0xEE, 0x00}},
			{FFCond("spring", 111, 65311, -32767, -32767, 0, 0)}},
		// Dampers: table B, full saturation; high resolution clips on the Driving Force Pro only.
		{"damper", 0, {{0x11, 0x02, 0x05, 0x00, 0x06, 0x01, 0x40}},
			{FFCond("damper", 0, 0, 16383, -24575, 65535, 65535)}},
		{"high-resolution damper, Driving Force", 0, {{0x11, 0x0C, 0x0F, 0x00, 0x03, 0x01, 0x40}},
			{FFCond("damper", 0, 0, 32767, -6553, 65535, 65535)}},
		{"high-resolution damper, Driving Force Pro", 2, {{0x11, 0x0C, 0x0F, 0x00, 0x03, 0x01, 0x40}},
			{FFCond("damper", 0, 0, 32767, -6553, 16448, 16448)}},
		{"friction", 0, {{0x11, 0x0E, 0xC8, 0x64, 0xFF, 0x10}}, {FFCond("friction", 0, 0, 25699, -12849, 32767, 32767)}},
		{"friction, left negative", 0, {{0x11, 0x0E, 0xFF, 0x00, 0x00, 0x01}}, {FFCond("friction", 0, 0, -32767, 0, 0, 0)}},
		// Auto-centre: k1 × clip scaled to 0-100.
		{"auto-centre full", 0, {{0x11, 0x03, 0xFF, 0x00, 0xFF}}, {"autocentre 100"}},
		{"auto-centre half", 0, {{0x11, 0x03, 0x80, 0x12, 0xFF}}, {"autocentre 50"}},
		{"auto-centre quarter", 0, {{0x11, 0x03, 0xFF, 0x00, 0x40}}, {"autocentre 25"}},
		// Variable forces without a slope play as constant ones.
		{"variable slot 1", 0, {{0x11, 0x08, 0xFF, 0x00, 0x00}}, {"constant 32767"}},
		{"variable slot 1, step without slope", 0, {{0x11, 0x08, 0x00, 0x00, 0x50}}, {"constant -32767"}},
		{"variable slot 3", 0, {{0x41, 0x08, 0x00, 0xFF, 0x00, 0x0F}}, {"constant 32767"}},
		{"variable slot 2 only plays nothing", 0, {{0x21, 0x08, 0xFF, 0xFF}}, {}},
		// Stops by the slot's stored force type, after each kind of download.
		{"stop constant", 0, {{0x11, 0x00, 0xFF}, {0x13}}, {"constant 32767", "stop 0"}},
		{"stop variable", 0, {{0x11, 0x08, 0xFF}, {0x13}}, {"constant 32767", "stop 0"}},
		{"stop spring", 0, {{0x11, 0x01, 0x80, 0x80, 0x00, 0x00, 0x00}, {0x13}},
			{FFCond("spring", 0, 0, 2047, 2047, 0, 0), "stop 1"}},
		{"stop high-resolution spring", 0, {{0x10, 0x0B}, {0x13}}, {"stop 1"}},
		{"stop damper", 0, {{0x10, 0x02}, {0x13}}, {"stop 2"}},
		{"stop high-resolution damper", 0, {{0x10, 0x0C}, {0x13}}, {"stop 2"}},
		{"stop auto-centre", 0, {{0x11, 0x03, 0xFF, 0x00, 0xFF}, {0x13}}, {"autocentre 100", "autocentre 0"}},
		{"stop friction", 0, {{0x10, 0x0E}, {0x13}}, {"stop 3"}},
		{"stop slots in order", 0, {{0x11, 0x02}, {0x21, 0x0E}, {0x41, 0x00, 0x80, 0x80, 0xFF}, {0x73}},
			{FFCond("damper", 0, 0, 2047, 2047, 65535, 65535), FFCond("friction", 0, 0, 0, 0, 0, 0), "constant 32767",
				"stop 2", "stop 3", "stop 0"}},
		{"stop an unknown type", 0, {{0x11, 0x09}, {0x13}}, {}},
		{"stop a slot not downloaded", 0, {{0x23}}, {"stop 0"}},
		// Commands that are not emulated.
		{"extended", 0, {{0xF8, 0x01, 0x02, 0x03}}, {}},
		{"others", 0, {{0x12}, {0x14}, {0x16}, {0x17}, {0x18}, {0x19}, {0x1A}, {0x1B}, {0x1C}, {0x1D}, {0x1E}, {0x1F}}, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Wheel(c.subtype);
		// Whole lists are compared, so an extra call, a missing one or a changed order fails. An
		// empty list means the device must not be touched.
		EXPECT_EQ(Send(c.reports), c.calls);
	}
}

TEST_F(UsbPadFFTest, CoefficientsPastTheTablesTakeTheLastEntry)
{
	struct Case
	{
		const char* what;
		uint32_t subtype;
		std::vector<uint8_t> report;
		std::string call;
	};
	// In 0xF8 the left nibble is 8 and the right 15, and both give the full 32767, so an index
	// past the end must be held to the last entry. Clip 0 brings the spring's saturation to 0,
	// while the table-mode damper keeps 65535 whatever its clip byte says.
	const Case cases[] = {
		// Spring nibbles 8-15 in the table modes.
		{"spring k 8 and 15, Driving Force", 0, {0x11, 0x01, 0x80, 0x80, 0xF8, 0x10, 0x00},
			FFCond("spring", 0, 0, 32767, -32767, 0, 0)},
		{"spring k 9 and 12, Driving Force Pro", 1, {0x11, 0x01, 0x80, 0x80, 0xC9, 0x01, 0x00},
			FFCond("spring", 0, 0, -32767, 32767, 0, 0)},
		// Damper coefficients are whole bytes: past 7 in table mode, past 15 in high resolution.
		{"damper k 8 and 255", 0, {0x11, 0x02, 0x08, 0x00, 0xFF, 0x01, 0x00},
			FFCond("damper", 0, 0, 32767, -32767, 65535, 65535)},
		{"high-resolution damper k 16 and 200", 1, {0x11, 0x0C, 0x10, 0x01, 0xC8, 0x00, 0xFF},
			FFCond("damper", 0, 0, -32767, 32767, 65535, 65535)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Wheel(c.subtype);
		EXPECT_EQ(Send({c.report}), std::vector<std::string>{c.call});
	}
}

TEST_F(UsbPadFFTest, SlotStateFollowsDownloads)
{
	usb_pad::PadDeviceState* s = Wheel(0);
	// Mask 3 stores the first two levels, 0x90 and 0xA0; 0xB0 and 0xC0 belong to slots outside the
	// mask and must leave zeros. Slot 3 is downloaded without playing, and its type is still
	// stored.
	Send({{0x31, 0x00, 0x90, 0xA0, 0xB0, 0xC0}, {0x40, 0x0E}, {0x81, 0x03, 0x10}});
	EXPECT_EQ(std::vector<uint8_t>(std::begin(s->ff_slots.force_type), std::end(s->ff_slots.force_type)),
		(std::vector<uint8_t>{0x00, 0x00, 0x0E, 0x03}));
	EXPECT_EQ(std::vector<uint8_t>(std::begin(s->ff_slots.constant_level), std::end(s->ff_slots.constant_level)),
		(std::vector<uint8_t>{0x90, 0xA0, 0x00, 0x00}));

	// A bus reset forgets the slots.
	usb_device_bus_reset(s);
	EXPECT_EQ(s->ff_slots.force_type[2], 0);
	EXPECT_EQ(s->ff_slots.constant_level[0], 0);
}

TEST_F(UsbPadFFTest, WithoutDeviceNothingIsRecorded)
{
	usb_pad::PadDeviceState* s = Wheel(1, false);
	ASSERT_EQ(s->ff_device, nullptr);
	// Stored types and levels would show up in the comparison below, so these reports cover a
	// played constant, a plain download and a download to four slots.
	Send({{0x11, 0x00, 0xFF}, {0x20, 0x0E}, {0xF1, 0x01}});
	// The whole structure is compared as bytes, its reserved part included, because it is what a
	// save state carries.
	const usb_pad::FFSlotState zero{};
	EXPECT_EQ(std::memcmp(&s->ff_slots, &zero, sizeof(zero)), 0);

	// A factory that finds nothing leaves the wheel without a device too.
	MemorySettingsInterface si;
	si.SetStringValue("USB1", "Pad_FFDevice", "missing-0");
	// Changing the name on a live wheel makes it ask the factory, which returns no device for this
	// one.
	m_proxy.UpdateSettings(s, si);
	EXPECT_EQ(s->ff_device, nullptr);
	Send({{0x11, 0x00, 0xFF}});
	EXPECT_EQ(s->ff_slots.force_type[0], 0);
}

TEST_F(UsbPadFFTest, UnemulatedCommandsAreLoggedAndSlopesOnlyOnce)
{
	Wheel(0);
	TestLogCapture log(Console::LogLevel::Verbose);
	// The last 0x13 stops slot 1 after type 0x09 was sent to it. The type is stored although it
	// can't be played, which is why the stop line below names 0x09.
	Send({{0xF8, 0x12, 0x34, 0x56}, {0x23}, {0x24}, {0x35}, {0x28}, {0x29}, {0x2B}, {0x2E}, {0x2F}, {0x11, 0x07},
		{0x11, 0x09}, {0x13}});
	// A variable force with a slope is not played, and said once per process.
	EXPECT_TRUE(Send({{0x11, 0x08, 0x20, 0x00, 0x12, 0x00, 0x05}, {0x41, 0x08, 0x00, 0x30, 0x00, 0x34, 0x70},
					 {0x11, 0x08, 0x20, 0x00, 0x12}})
					.empty());
	const std::string text = log.Text();
	for (const char* line : {"CMD_EXTENDED: unhandled cmd 0x123456",
			 "CMD_DEFAULT_SPRING_ON: unhandled cmd", "CMD_DEFAULT_SPRING_OFF: unhandled slots 0x03",
			 "CMD_NORMAL_MODE: unhandled cmd", "CMD_SET_LED: unhandled cmd", "CMD_RAW_MODE: unhandled cmd",
			 "CMD_SET_DEFAULT_SPRING: unhandled cmd", "CMD_SET_DEAD_BAND: unhandled cmd",
			 "CMD_DOWNLOAD_AND_PLAY: unhandled force type 0x07 in slots 0x01",
			 "CMD_STOP: unhandled force type 0x09 in slot 0x01",
			 "variable force cannot be converted to constant force (l1=32, t1=1, s1=2, d1=5"})
	{
		EXPECT_NE(text.find(line), std::string::npos) << line;
	}
	// The sloped force in slot 3 comes after the one in slot 1 has used up the single warning, so
	// its own parameters must not appear.
	EXPECT_EQ(text.find("(l2="), std::string::npos);
	size_t count = 0;
	// Searching again from one past the last hit counts the occurrences; finding the text once
	// would not show that it isn't repeated.
	for (size_t at = text.find("variable force"); at != std::string::npos; at = text.find("variable force", at + 1))
		count++;
	EXPECT_EQ(count, 1u);
}

TEST_F(UsbPadFFTest, AutoCentreLogsItsParameters)
{
	Wheel(0);
	TestLogCapture log(Console::LogLevel::Verbose);
	// The second parameter, 0x12, appears in the log as k2 18 but has no part in the strength: the
	// same report gives "autocentre 50" in the table above, from 128/255 of full.
	Send({{0x11, 0x03, 0x80, 0x12, 0xFF}});
	EXPECT_TRUE(log.Contains("SetAutoCenter: k1 128 k2 18 clip 255"));
}

TEST(UsbPadFFLevel, EightBitLevels)
{
	// 0x7F and 0x80 are both the centre, which leaves 127 steps on either side and equal extremes.
	// 0xC0 is 64 steps up: 64 × 32767 / 127 = 16512, with the fraction dropped. 0x01 is 126 steps
	// down, giving -32508.
	const std::pair<uint8_t, int32_t> cases[] = {{0x00, -32767}, {0x01, -32508}, {0x40, -16254}, {0x7F, 0}, {0x80, 0},
		{0xC0, 16512}, {0xFF, 32767}};
	for (const auto& [level, expected] : cases)
		EXPECT_EQ(usb_pad::FFLevelFrom8Bit(level), expected) << int{level};
}
