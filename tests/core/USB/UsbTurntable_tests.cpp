// The DJ turntable through its packets: descriptors and class requests, the report built from host
// input (turntables with their multiplier, crossfader, effects knob, colour buttons, d-pad), the
// multiplier setting and the output-report flag in save states.

#include "core/USB/UsbTurntable.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace
{
	// Tests feed host input in by binding name and read the resulting report from interrupt
	// endpoint 1, while SetReport goes the other way over the control endpoint. Create always uses
	// port index 0 and so the "USB1" settings; a test that needs another port calls the proxy
	// itself.
	class UsbTurntableTest : public ::testing::Test
	{
	protected:
		UsbGamePadPtr Create()
		{
			UsbGamePadPtr dev(proxy.CreateDevice(si, 0, 0));
			if (dev)
				port.Plug(dev.get());
			return dev;
		}

		void Set(USBDevice* dev, const char* name, float value)
		{
			const InputBindingInfo* bi = UsbGamePadBinding(proxy, 0, name);
			ASSERT_NE(bi, nullptr) << name;
			proxy.SetBindingValue(dev, bi->bind_index, value);
		}

		std::vector<uint8_t> Report(USBDevice* dev, int size = 64)
		{
			std::vector<uint8_t> data;
			// The size is what the host asks for, not the length of the report: a longer read is
			// filled up with zeros, a shorter one gets only the first bytes.
			EXPECT_EQ(UsbGamePadIn(dev, 1, size, &data), USBPacketStatus::Success);
			return data;
		}

		// SET_REPORT with an output report.
		USBPacketStatus SetReport(USBDevice* dev, std::vector<uint8_t> data)
		{
			return UsbControlWriteData(dev, 0x21, 0x09, 0x0200, 0, std::move(data));
		}

		MemorySettingsInterface si;
		UsbTestPort port;
		usb_pad::DJTurntableDevice proxy;
	};
} // namespace

TEST_F(UsbTurntableTest, DescriptorsAndClassRequests)
{
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18),
		UsbGamePadHex("12 01 10 01 00 00 00 40 BA 12 40 01 00 10 01 02 00 01"));
	// The total of 0x29 = 41 bytes is 9 + 9 + 9 + 7 + 7: configuration, interface, HID descriptor,
	// then endpoints 0x02 (OUT) and 0x81 (IN). The HID descriptor announces a report descriptor of
	// 0x89 = 137 bytes, the length asked for further down.
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255),
		UsbGamePadHex("09 02 29 00 01 01 00 80 32 09 04 00 00 02 03 00 00 00 09 21 11 01 00 01 22 89 00 "
					  "07 05 02 03 40 00 0A 07 05 81 03 40 00 0A"));
	const std::vector<uint8_t> product = UsbControlRead(dev.get(), 0x80, 0x06, 0x0302, 0x0409, 255);
	// 34 characters make 2 + 68 = 70 bytes, more than one 64-byte packet, so this also covers a
	// control read that goes on into a second IN packet.
	ASSERT_EQ(product.size(), 2 + 2 * std::string("Guitar Hero5 for PlayStation (R) 3").size());
	EXPECT_EQ(product[2], 'G');

	// The report descriptor is not served; SET_IDLE is taken, GET_REPORT is not.
	USBPacketStatus status = USBPacketStatus::Success;
	EXPECT_TRUE(UsbControlRead(dev.get(), 0x81, 0x06, 0x2200, 0, 137, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Stall);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0A, 0, 0), USBPacketStatus::Success);
	UsbControlRead(dev.get(), 0xA1, 0x01, 0x0100, 0, 27, &status);
	EXPECT_EQ(status, USBPacketStatus::Stall);

	// Interrupt OUT is taken and ignored; IN on the OUT endpoint's number stalls.
	EXPECT_EQ(UsbGamePadOut(dev.get(), 2, {0x91, 0x00, 0x01}), USBPacketStatus::Success);
	std::vector<uint8_t> data;
	EXPECT_EQ(UsbGamePadIn(dev.get(), 2, 64, &data), USBPacketStatus::Stall);
}

TEST_F(UsbTurntableTest, ReportFromInputs)
{
	struct Input
	{
		const char* name;
		float value;
	};
	struct Case
	{
		const char* what;
		float multiplier;
		std::vector<Input> inputs;
		// Only the bytes a case is about are listed; the others are not compared, apart from the
		// fixed ones checked after the loop.
		std::vector<std::pair<size_t, uint8_t>> bytes; // report byte, value
	};
	// A turntable byte rests at 0x80 and moves by up to 127 either way: half a turn clockwise is
	// 128 + 64 = 0xC0, a quarter counter-clockwise 128 - 32 = 0x60. The crossfader (bytes 21 and
	// 22) and the effects knob (19 and 20) are 16-bit, low byte first, around 0x0200: a quarter
	// right on the knob is 512 + 128 = 0x0280. A colour button sets a face button bit in byte 0
	// and its own bit in byte 23, which tells the two turntables apart.
	const Case cases[] = {
		{"nothing", 1.0f, {}, {{0, 0}, {1, 0}, {2, 8}, {5, 0x80}, {6, 0x80}, {19, 0x00}, {20, 0x02}, {21, 0x00},
			{22, 0x02}, {23, 0}}},
		{"left clockwise full", 1.0f, {{"LeftTurntableCW", 1.0f}}, {{5, 0xFF}, {6, 0x80}}},
		{"left clockwise half", 1.0f, {{"LeftTurntableCW", 0.5f}}, {{5, 0xC0}}},
		{"left counter-clockwise full", 1.0f, {{"LeftTurntableCCW", 1.0f}}, {{5, 0x01}}},
		{"counter-clockwise wins", 1.0f, {{"LeftTurntableCW", 1.0f}, {"LeftTurntableCCW", 0.25f}}, {{5, 0x60}}},
		{"right turntable", 1.0f, {{"RightTurntableCW", 0.25f}}, {{5, 0x80}, {6, 0xA0}}},
		{"multiplier 256, one unit", 256.0f, {{"RightTurntableCCW", 1.0f / 32768.0f}}, {{6, 0x7F}}},
		{"multiplier 256 saturates", 256.0f, {{"LeftTurntableCW", 1.0f / 256.0f}}, {{5, 0xFF}}},
		{"crossfader left", 1.0f, {{"CrossFaderLeft", 1.0f}}, {{21, 0x00}, {22, 0x00}}},
		{"crossfader right", 1.0f, {{"CrossFaderRight", 1.0f}}, {{21, 0x00}, {22, 0x04}}},
		{"crossfader left wins", 1.0f, {{"CrossFaderLeft", 0.5f}, {"CrossFaderRight", 1.0f}}, {{21, 0x00}, {22, 0x01}}},
		{"effects knob right", 1.0f, {{"EffectsKnobRight", 0.25f}}, {{19, 0x80}, {20, 0x02}, {21, 0x00}, {22, 0x02}}},
		{"right green", 1.0f, {{"RightTurntableGreen", 1.0f}}, {{0, 0x02}, {23, 0x01}}},
		{"right red", 1.0f, {{"RightTurntableRed", 1.0f}}, {{0, 0x04}, {23, 0x02}}},
		{"left blue", 1.0f, {{"LeftTurntableBlue", 1.0f}}, {{0, 0x01}, {23, 0x40}}},
		{"left green and cross", 1.0f, {{"LeftTurntableGreen", 1.0f}, {"Cross", 1.0f}}, {{0, 0x02}, {23, 0x10}}},
		{"face buttons", 1.0f, {{"Square", 1.0f}, {"Triangle", 0.5f}, {"Circle", 0.49f}, {"Start", 1.0f}},
			{{0, 0x09}, {1, 0x02}}},
		{"select", 1.0f, {{"Select", 1.0f}}, {{0, 0x00}, {1, 0x01}}},
		{"d-pad up and right", 1.0f, {{"DPadUp", 1.0f}, {"DPadRight", 1.0f}}, {{2, 1}}},
		{"d-pad down and up", 1.0f, {{"DPadDown", 1.0f}, {"DPadUp", 1.0f}}, {{2, 0}}},
		{"d-pad left", 1.0f, {{"DPadLeft", 1.0f}}, {{2, 6}}},
		{"d-pad below a step", 1.0f, {{"DPadLeft", 0.001f}}, {{2, 8}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		si.SetFloatValue("USB1", "DJTurntable_TurntableMultiplier", c.multiplier);
		UsbGamePadPtr dev = Create();
		ASSERT_NE(dev, nullptr);
		// Creation leaves the multiplier at 1, so the setting has to be handed over here, before
		// the inputs are set. With 256, an input of 1 / 32768 becomes 1 / 128, exactly one step
		// off centre: 0x7F.
		proxy.UpdateSettings(dev.get(), si);
		for (const Input& in : c.inputs)
			Set(dev.get(), in.name, in.value);
		const std::vector<uint8_t> report = Report(dev.get());
		// Fatal, because the checks below index the report without looking at its size again.
		ASSERT_EQ(report.size(), 64u);
		for (const auto& [at, value] : c.bytes)
			EXPECT_EQ(report[at], value) << "byte " << at;
		// The fixed bytes, and zeros past the report.
		EXPECT_EQ(report[3], 0x80);
		EXPECT_EQ(report[4], 0x80);
		EXPECT_EQ(report[24], 2);
		EXPECT_EQ(report[26], 2);
		// The report itself ends at byte 26; the rest of a 64-byte read is padding.
		for (size_t i = 27; i < report.size(); i++)
			EXPECT_EQ(report[i], 0) << "byte " << i;
	}
}

TEST_F(UsbTurntableTest, ShortReadsAndBindingValues)
{
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	Set(dev.get(), "CrossFaderRight", 0.5f);
	Set(dev.get(), "LeftTurntableCCW", 0.5f);
	Set(dev.get(), "Triangle", 1.0f);
	Set(dev.get(), "DPadDown", 1.0f);
	// Triangle is 08 in byte 0, down is hat 04, and the left turntable is 128 - 64 = 0x40. The
	// crossfader lies at bytes 21 and 22, beyond this short read.
	EXPECT_EQ(Report(dev.get(), 8), UsbGamePadHex("08 00 04 80 80 40 80 00"));

	struct Case
	{
		const char* name;
		float expected;
	};
	// Opposite directions share one control but have separate bindings, so the side that was not
	// moved has to read 0.
	const Case cases[] = {{"CrossFaderRight", 0.5f}, {"CrossFaderLeft", 0.0f}, {"LeftTurntableCCW", 0.5f},
		{"Triangle", 1.0f}, {"Square", 0.0f}, {"DPadDown", 1.0f}, {"DPadUp", 0.0f}};
	for (const Case& c : cases)
		EXPECT_FLOAT_EQ(proxy.GetBindingValue(dev.get(), UsbGamePadBinding(proxy, 0, c.name)->bind_index), c.expected)
			<< c.name;
	// Bind indexes without an input read 0 and ignore values.
	proxy.SetBindingValue(dev.get(), 13, 1.0f);
	proxy.SetBindingValue(dev.get(), 4, 1.0f);
	EXPECT_EQ(proxy.GetBindingValue(dev.get(), 13), 0.0f);
	// Still only Triangle: neither of the two unused indexes reached a button bit.
	EXPECT_EQ(Report(dev.get(), 2), UsbGamePadHex("08 00"));
	// Out-of-range and non-numbers are held to the slider's ends.
	Set(dev.get(), "CrossFaderRight", 7.0f);
	// NaN compares false with everything, so it needs care when a value is clamped; it has to end
	// up as 0 and not reach the report.
	Set(dev.get(), "EffectsKnobLeft", NAN);
	EXPECT_FLOAT_EQ(proxy.GetBindingValue(dev.get(), UsbGamePadBinding(proxy, 0, "CrossFaderRight")->bind_index), 1.0f);
	EXPECT_FLOAT_EQ(proxy.GetBindingValue(dev.get(), UsbGamePadBinding(proxy, 0, "EffectsKnobLeft")->bind_index), 0.0f);
}

TEST_F(UsbTurntableTest, OutputReportFlagIsSaved)
{
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	// The flag is looked up in the device's state directly. The pointer stays valid as long as dev
	// owns the device.
	auto* s = static_cast<usb_pad::DJTurntableState*>(dev.get());
	// SET_REPORT 0x91 with a non-zero third byte sets the flag; other reports leave it.
	EXPECT_EQ(SetReport(dev.get(), {0x91, 0x00, 0x01}), USBPacketStatus::Success);
	EXPECT_TRUE(s->output_report);
	// The third byte is zero here, so the flag would be cleared if the report's first byte were
	// not looked at.
	EXPECT_EQ(SetReport(dev.get(), {0x92, 0x00, 0x00}), USBPacketStatus::Success);
	EXPECT_TRUE(s->output_report);
	EXPECT_EQ(SetReport(dev.get(), {0x91, 0x00}), USBPacketStatus::Success);
	EXPECT_TRUE(s->output_report) << "too short to carry the flag";

	StateWrapper::VectorMemoryStream out;
	{
		StateWrapper sw(&out, StateWrapper::Mode::Write, 1);
		ASSERT_TRUE(proxy.Freeze(dev.get(), sw));
	}
	// Clearing the flag after saving shows that the block holds its own copy of the value, taken
	// while the flag was set.
	EXPECT_EQ(SetReport(dev.get(), {0x91, 0x00, 0x00}), USBPacketStatus::Success);
	EXPECT_FALSE(s->output_report);

	// The second device is plugged into the same port, which from now on refers to it; the first
	// one stays alive but is no longer the port's device.
	UsbGamePadPtr other = Create();
	ASSERT_NE(other, nullptr);
	{
		StateWrapper::ReadOnlyMemoryStream in(out.GetBuffer().data(), static_cast<uint32_t>(out.GetBuffer().size()));
		StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
		ASSERT_TRUE(proxy.Freeze(other.get(), sw));
	}
	EXPECT_TRUE(static_cast<usb_pad::DJTurntableState*>(other.get())->output_report);

	// A section cut before the flag fails.
	std::vector<uint8_t> cut = out.GetBuffer();
	// Dropping a single byte is enough to cut into the flag, and the load must then report
	// failure.
	cut.pop_back();
	StateWrapper::ReadOnlyMemoryStream in(cut.data(), static_cast<uint32_t>(cut.size()));
	StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
	EXPECT_FALSE(proxy.Freeze(other.get(), sw));
}

TEST_F(UsbTurntableTest, MultiplierComesOnlyFromSettingsUpdates)
{
	si.SetFloatValue("USB2", "DJTurntable_TurntableMultiplier", 2.0f);
	// Port index 1 goes with the "USB2" section. Create is bypassed because it is tied to port 0.
	UsbGamePadPtr dev(proxy.CreateDevice(si, 1, 0));
	ASSERT_NE(dev, nullptr);
	port.Plug(dev.get());
	Set(dev.get(), "LeftTurntableCW", 0.25f);
	// A quarter turn is 128 + 32 = 0xA0 at 1x. After the update the same input gives 128 + 64 =
	// 0xC0, so the 2.0 was in the settings all along but not used at creation.
	EXPECT_EQ(Report(dev.get(), 8)[5], 0xA0) << "created with 1x";
	proxy.UpdateSettings(dev.get(), si);
	Set(dev.get(), "LeftTurntableCW", 0.25f);
	EXPECT_EQ(Report(dev.get(), 8)[5], 0xC0);
	// A bus reset keeps the inputs.
	usb_device_bus_reset(dev.get());
	// Unlike the train controllers' levers, which a bus reset sets to 0, the turntable's position
	// stays as it was.
	EXPECT_EQ(Report(dev.get(), 8)[5], 0xC0);

	const auto settings = proxy.Settings(0);
	ASSERT_EQ(settings.size(), 1u);
	EXPECT_STREQ(settings[0].key, "TurntableMultiplier");
	EXPECT_FLOAT_EQ(settings[0].GetFloatDefault(), 1.0f);
	EXPECT_FLOAT_EQ(settings[0].GetFloatMax(), 512.0f);
}
