// The train controllers through their packets: descriptors per subtype, the lever steps and button
// layouts of the HID-style controllers, the "Train Mascon" notch and reverser stepping, and the
// master controller's text replies with its notch-count settings.

#include "core/USB/UsbTrain.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	// Each test creates a device of one subtype, moves its controls by binding name through the
	// proxy, and reads the outcome back as packets from the plugged-in device. Set looks names up
	// in the binding list of m_subtype, which Create overwrites, so the helpers act on the subtype
	// created last. Settings live in the "USB1" section because Create uses port index 0.
	class UsbTrainTest : public ::testing::Test
	{
	protected:
		UsbGamePadPtr Create(uint32_t subtype)
		{
			UsbGamePadPtr dev(proxy.CreateDevice(si, 0, subtype));
			// CreateDevice gives null for a subtype it does not know, so plugging is skipped and
			// the caller's ASSERT_NE reports the failure.
			if (dev)
				port.Plug(dev.get());
			m_subtype = subtype;
			return dev;
		}

		void Set(USBDevice* dev, const char* name, float value)
		{
			// The ASSERT below leaves only this helper on an unknown name; the calling test
			// records the failure and goes on.
			const InputBindingInfo* bi = UsbGamePadBinding(proxy, m_subtype, name);
			ASSERT_NE(bi, nullptr) << name;
			proxy.SetBindingValue(dev, bi->bind_index, value);
		}

		// Presses and releases a button.
		void Tap(USBDevice* dev, const char* name)
		{
			// No read happens between the two calls, so a test that uses Tap checks that the press
			// is remembered until the next packet and not sampled at read time.
			Set(dev, name, 1.0f);
			Set(dev, name, 0.0f);
		}

		std::vector<uint8_t> Report(USBDevice* dev)
		{
			std::vector<uint8_t> data;
			// EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
			// returns a value. Eight bytes is the longest of the reports read here (subtype 2);
			// the others come back shorter.
			EXPECT_EQ(UsbGamePadIn(dev, 1, 8, &data), USBPacketStatus::Success);
			return data;
		}

		// One bulk read of the master controller as text ("\r" shown as "|").
		std::string Text(USBDevice* dev, int size = 64)
		{
			std::vector<uint8_t> data;
			EXPECT_EQ(UsbGamePadIn(dev, 3, size, &data), USBPacketStatus::Success);
			std::string text(data.begin(), data.end());
			for (char& c : text)
			{
				if (c == '\r')
					c = '|';
			}
			return text;
		}

		MemorySettingsInterface si;
		UsbTestPort port;
		usb_pad::TrainDevice proxy;
		uint32_t m_subtype = 0;
	};
} // namespace

TEST_F(UsbTrainTest, DescriptorsPerSubtype)
{
	struct Case
	{
		uint32_t subtype;
		const char* device;
		size_t config_length;
		const char* product;
	};
	const Case cases[] = {
		{0, "12 01 10 01 FF 04 00 08 E4 0A 04 00 02 01 01 02 03 01", 25, "TAITO_DENSYA_CON_T01"},
		{1, "12 01 10 01 FF 05 00 08 E4 0A 05 00 02 01 01 02 03 01", 25, "TAITO_DENSYA_CON_T02"},
		{2, "12 01 10 01 FF FF 00 08 E4 0A 07 00 02 01 01 02 03 01", 25, "TAITO_DENSYA_CON_T03"},
		{3, "12 01 10 01 00 00 00 08 06 1C A7 77 02 02 01 02 03 01", 25, "TAITO_DENSYA_CON_T03"},
		{4, "12 01 10 01 00 00 00 40 7B 06 03 23 00 03 01 02 00 01", 39, "TAITO_DENSYA_CON_T03"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.subtype);
		UsbGamePadPtr dev = Create(c.subtype);
		ASSERT_NE(dev, nullptr);
		EXPECT_STREQ(dev->product_desc, c.product);
		EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18), UsbGamePadHex(c.device));
		// Asking for 255 bytes lets the device end the transfer with its own short packet, so the
		// size is that of the whole configuration: 9 + 9 + 7 = 25 with one endpoint, 9 + 9 + 3 * 7
		// = 39 with three.
		const std::vector<uint8_t> config = UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255);
		EXPECT_EQ(config.size(), c.config_length);
		EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x09, 1, 0), USBPacketStatus::Success);
		// No class requests: SET_IDLE stalls.
		EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0A, 0, 0), USBPacketStatus::Stall);
	}
	// Subtype 4 has an interrupt IN endpoint 0x81 of 10 bytes, a bulk OUT 0x02 and a bulk IN 0x83.
	// The text tests write to endpoint 2 and read from endpoint 3 for that reason. The temporary
	// device lives until the full expression ends.
	EXPECT_EQ(UsbGamePadHex("09 02 27 00 01 01 00 80 32 09 04 00 00 03 FF 00 00 00 07 05 81 03 0A 00 01 "
							"07 05 02 02 40 00 00 07 05 83 02 40 00 00"),
		UsbControlRead(Create(4).get(), 0x80, 0x06, 0x0200, 0, 255));
	// The serial number string of subtype 0.
	UsbGamePadPtr dev = Create(0);
	const std::vector<uint8_t> serial = UsbControlRead(dev.get(), 0x80, 0x06, 0x0303, 0x0409, 255);
	// A string descriptor has a two-byte header and two bytes per UTF-16 character, so 20 bytes
	// hold nine characters and index 2 is the low byte of the first.
	ASSERT_EQ(serial.size(), 20u);
	EXPECT_EQ(serial[2], 'T');
	// Subtypes run from 0 to 4; 5 is the first one past the end and gives neither a device nor
	// bindings.
	EXPECT_EQ(proxy.CreateDevice(si, 0, 5), nullptr);
	EXPECT_EQ(proxy.SubTypes().size(), 5u);
	EXPECT_EQ(proxy.Bindings(5).size(), 0u);
}

TEST_F(UsbTrainTest, LeverSteps)
{
	struct Case
	{
		uint32_t subtype;
		bool passthrough;
		float power;
		float brake;
		const char* report;
	};
	// Lever values are written as n / 255 because the levers are held as bytes. The brake comes
	// before the power in the report, after a leading 01 for subtype 0. Neighbouring rows sit on
	// both sides of a step edge: for subtype 0, power 199 gives 3F and 200 gives 21. With
	// passthrough the bytes go out unchanged, so power 200 and brake 100 give C8 and 64.
	const Case cases[] = {
		{0, false, 0.0f, 1.0f, "01 B9 81 FF 08 00"},
		{0, false, 0.0f, 0.0f, "01 79 81 FF 08 00"},
		{0, false, 200.0f / 255.0f, 0.0f, "01 79 21 FF 08 00"},
		{0, false, 199.0f / 255.0f, 0.0f, "01 79 3F FF 08 00"},
		{0, false, 1.0f, 146.0f / 255.0f, "01 A8 00 FF 08 00"},
		{0, true, 200.0f / 255.0f, 100.0f / 255.0f, "01 64 C8 FF 08 00"},
		{1, false, 1.0f, 1.0f, "FB FB FF 08 00 00"},
		{1, false, 19.0f / 255.0f, 34.0f / 255.0f, "38 24 FF 08 00 00"},
		{1, false, 18.0f / 255.0f, 33.0f / 255.0f, "1C 12 FF 08 00 00"},
		{1, true, 0.5f, 0.25f, "40 80 FF 08 00 00"},
		{2, false, 0.0f, 24.0f / 255.0f, "23 00 FF 08 00 00 00 00"},
		{2, false, 48.0f / 255.0f, 25.0f / 255.0f, "1D 3C FF 08 00 00 00 00"},
		{2, false, 80.0f / 255.0f, 100.0f / 255.0f, "5A 78 FF 08 00 00 00 00"},
		{2, false, 192.0f / 255.0f, 248.0f / 255.0f, "D7 F0 FF 08 00 00 00 00"},
		{2, false, 144.0f / 255.0f, 247.0f / 255.0f, "CF B4 FF 08 00 00 00 00"},
		{2, true, 1.0f, 1.0f, "FF FF FF 08 00 00 00 00"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "subtype " << c.subtype << " power " << c.power * 255 << " brake "
										<< c.brake * 255 << (c.passthrough ? " passthrough" : ""));
		// Written before Create because the device takes the setting when it is made, and written
		// for every case because si outlives the device and would carry over the previous row's
		// value.
		si.SetBoolValue("USB1", "TrainController_Passthrough", c.passthrough);
		UsbGamePadPtr dev = Create(c.subtype);
		ASSERT_NE(dev, nullptr);
		Set(dev.get(), "Power", c.power);
		Set(dev.get(), "Brake", c.brake);
		EXPECT_EQ(Report(dev.get()), UsbGamePadHex(c.report));
	}
}

TEST_F(UsbTrainTest, ButtonsAndHat)
{
	struct Case
	{
		uint32_t subtype;
		std::vector<const char*> pressed;
		// Index of the button byte in the report; the hat is the byte just before it.
		size_t at;
		uint8_t buttons;
		uint8_t hat;
	};
	// The hat counts clockwise in eighths from 0 for up, with 8 for no direction: up and right
	// give 1, down and left 5, left and up 7. When up and down are both held, up wins.
	const Case cases[] = {
		{0, {"B"}, 5, 0x01, 8},
		{0, {"A", "D", "Start"}, 5, 0x2A, 8},
		{0, {"C", "Select", "Up", "Right"}, 5, 0x14, 1},
		{1, {"D"}, 4, 0x01, 8},
		{1, {"C", "B", "A"}, 4, 0x0E, 8},
		{1, {"Select", "Start", "Down", "Left"}, 4, 0x30, 5},
		{2, {"Horn", "Announce"}, 4, 0x03, 8},
		{2, {"Camera"}, 4, 0x04, 8},
		{2, {"LeftDoor", "RightDoor", "Select", "Start", "Left", "Up"}, 4, 0x78, 7},
		{2, {"Up", "Down"}, 4, 0x00, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "subtype " << c.subtype << " first " << c.pressed[0]);
		UsbGamePadPtr dev = Create(c.subtype);
		ASSERT_NE(dev, nullptr);
		for (const char* name : c.pressed)
			Set(dev.get(), name, 1.0f);
		const std::vector<uint8_t> report = Report(dev.get());
		ASSERT_GT(report.size(), c.at);
		EXPECT_EQ(report[c.at], c.buttons);
		EXPECT_EQ(report[c.at - 1], c.hat);
		// The binding values tell what is held and not what the report shows: in the last case
		// Down still reads 1 although the hat says up.
		for (const char* name : c.pressed)
			EXPECT_EQ(proxy.GetBindingValue(dev.get(), UsbGamePadBinding(proxy, c.subtype, name)->bind_index), 1.0f);
	}
}

TEST_F(UsbTrainTest, MasconNotchesAndReverser)
{
	UsbGamePadPtr dev = Create(3);
	ASSERT_NE(dev, nullptr);
	// The reverser starts in the middle (R = 0), the lever at position 0.
	EXPECT_EQ(Report(dev.get()), UsbGamePadHex("01 01 00 00"));
	// Held, Power Up steps once.
	Set(dev.get(), "PowerUp", 1.0f);
	// The low half of byte 1 is the lever position plus one, the high half is the reverser. The
	// second read, with the button still down, must not step again.
	EXPECT_EQ(Report(dev.get())[1], 0x02);
	EXPECT_EQ(Report(dev.get())[1], 0x02);
	Set(dev.get(), "PowerUp", 0.0f);
	// Taps between reads count, however fast; the lever stops at 12.
	for (int i = 0; i < 13; i++)
	{
		// The held press already moved the lever to 1, so eleven of these taps reach 12 and the
		// last two have nowhere to go.
		Tap(dev.get(), "PowerUp");
		Report(dev.get());
	}
	EXPECT_EQ(Report(dev.get())[1], 0x0D);
	// One step down must show at once: 0x0C is position 11. Presses beyond the stop are therefore
	// dropped and not stored up.
	Tap(dev.get(), "PowerDown");
	EXPECT_EQ(Report(dev.get())[1], 0x0C);

	struct Case
	{
		const char* tap;
		uint8_t r;
	};
	// From bottom to top the reverser's positions are coded 1, 0, 2, so the numbers do not rise
	// with the lever. The repeated taps check that it stays at either end.
	const Case reverser[] = {{"ReverserDown", 1}, {"ReverserDown", 1}, {"ReverserUp", 0}, {"ReverserUp", 2},
		{"ReverserUp", 2}};
	for (const Case& c : reverser)
	{
		Tap(dev.get(), c.tap);
		EXPECT_EQ(Report(dev.get())[1] >> 4, c.r) << c.tap;
	}

	// Byte 2: ATS, Close, A twice, B, C; byte 3: Start, Select, d-pad up, down, left, right.
	Set(dev.get(), "ATS", 1.0f);
	Set(dev.get(), "A", 1.0f);
	Set(dev.get(), "C", 1.0f);
	Set(dev.get(), "Start", 1.0f);
	Set(dev.get(), "Down", 1.0f);
	Set(dev.get(), "Right", 1.0f);
	std::vector<uint8_t> report = Report(dev.get());
	// ATS 0x01, both A bits 0x0C and C 0x20 make 0x2D; Start 0x01, down 0x08 and right 0x20 make
	// 0x29.
	EXPECT_EQ(report[2], 0x2D);
	EXPECT_EQ(report[3], 0x29);
	Set(dev.get(), "ATS", 0.0f);
	Set(dev.get(), "A", 0.0f);
	Set(dev.get(), "C", 0.0f);
	Set(dev.get(), "Close", 1.0f);
	Set(dev.get(), "B", 1.0f);
	Set(dev.get(), "Select", 1.0f);
	Set(dev.get(), "Up", 1.0f);
	Set(dev.get(), "Left", 1.0f);
	report = Report(dev.get());
	EXPECT_EQ(report[2], 0x12);
	// Start, Down and Right are still held from before, so all six bits are set. The d-pad has one
	// bit per direction here, and opposite directions can appear together.
	EXPECT_EQ(report[3], 0x3F);
}

TEST_F(UsbTrainTest, MasterControllerText)
{
	UsbGamePadPtr dev = Create(4);
	ASSERT_NE(dev, nullptr);
	// The first read after plugging in reports the lever and the reverser. Later reads carry only
	// what changed, hence the empty reply that follows.
	EXPECT_EQ(Text(dev.get()), "TSB20|TSG50|");
	EXPECT_EQ(Text(dev.get()), "");

	// Twelve Power Up presses: position 12 is "TSA75"; the lever stops at 14, "TSA95".
	for (int i = 0; i < 12; i++)
	{
		Tap(dev.get(), "PowerUp");
		Text(dev.get());
	}
	Tap(dev.get(), "PowerDown");
	Tap(dev.get(), "PowerUp");
	EXPECT_EQ(Text(dev.get()), "") << "a press each way in one read cancels out";
	Tap(dev.get(), "PowerDown");
	EXPECT_EQ(Text(dev.get()), "TSA65|");
	Tap(dev.get(), "PowerUp");
	EXPECT_EQ(Text(dev.get()), "TSA75|");
	// From position 12 the first two taps reach 14 and the other two change nothing, so the single
	// step down afterwards lands on 13, "TSA85".
	for (int i = 0; i < 4; i++)
	{
		Tap(dev.get(), "PowerUp");
		Text(dev.get());
	}
	Tap(dev.get(), "PowerDown");
	EXPECT_EQ(Text(dev.get()), "TSA85|") << "stopped at 14";

	// A pressed and released between two reads: both in one reply. Reverser and buttons together.
	Tap(dev.get(), "A");
	Tap(dev.get(), "ReverserUp");
	Set(dev.get(), "S", 1.0f);
	// The reverser comes first although A was tapped before it: the order of a reply is fixed by
	// control, not by time. A press sends 99 and a release 00.
	EXPECT_EQ(Text(dev.get()), "TSG99|TSX99|TSX00|TSK99|");
	Set(dev.get(), "S", 0.0f);
	Set(dev.get(), "S", 1.0f);
	Set(dev.get(), "B", 1.0f);
	EXPECT_EQ(Text(dev.get()), "TSY99|TSK00|TSK99|") << "S released and pressed again";
	Set(dev.get(), "B", 0.0f);
	Set(dev.get(), "C", 1.0f);
	EXPECT_EQ(Text(dev.get()), "TSY00|TSZ99|");

	// A write to endpoint 2 makes the next read repeat the lever and the reverser.
	EXPECT_EQ(UsbGamePadOut(dev.get(), 2, {'?'}), USBPacketStatus::Success);
	// Only the lever and the reverser are repeated; S and C are still held but do not appear.
	EXPECT_EQ(Text(dev.get()), "TSA85|TSG99|");
	EXPECT_EQ(Text(dev.get()), "");

	// A short read leaves the rest for the next one.
	EXPECT_EQ(UsbGamePadOut(dev.get(), 2, {}), USBPacketStatus::Success);
	// Each code takes six bytes with its carriage return, so eight bytes end two characters into
	// the second code.
	EXPECT_EQ(Text(dev.get(), 8), "TSA85|TS");
	EXPECT_EQ(Text(dev.get(), 8), "G99|");

	// The interrupt endpoint stalls.
	std::vector<uint8_t> data;
	EXPECT_EQ(UsbGamePadIn(dev.get(), 1, 10, &data), USBPacketStatus::Stall);
}

TEST_F(UsbTrainTest, MasterControllerNotchCounts)
{
	struct Case
	{
		int power;
		int brake;
		int presses;
		const char* label; // after the presses
	};
	// The lever starts at the far brake end. With b brake notches, b + 1 presses reach "TSA50",
	// and the power notches follow: 3 power and 8 brake need 9 presses for "TSA50" and 12 for the
	// last code, "TSA75". The largest range is 8 + 1 + 6 = 15, so 20 or 40 presses end at the
	// stop. Five brake notches start at "TSE99" and eight at "TSB20", so the row with no presses
	// shows which count was used.
	const Case cases[] = {
		{5, 5, 0, "TSE99"},
		{5, 5, 6, "TSA50"},
		{3, 8, 9, "TSA50"},
		{3, 8, 20, "TSA75"},
		{6, 8, 20, "TSB60"},
		{6, 5, 20, "TSB60"},
		// Counts outside the settings' ranges are held to them: 6 power, 5 brake notches.
		{20, 1, 0, "TSE99"},
		{20, 1, 40, "TSB60"},
		{-4, 100, 40, "TSA75"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.power << " power, " << c.brake << " brake, " << c.presses);
		si.SetIntValue("USB1", "TrainController_power_notches", c.power);
		si.SetIntValue("USB1", "TrainController_brake_notches", c.brake);
		UsbGamePadPtr dev = Create(4);
		ASSERT_NE(dev, nullptr);
		for (int i = 0; i < c.presses; i++)
		{
			Tap(dev.get(), "PowerUp");
			// Reading after each tap takes the presses one at a time and empties the reply, so no
			// text is left over for the final comparison.
			Text(dev.get());
		}
		// The write forces a full reply, which is needed when the last presses hit the stop and
		// changed nothing.
		EXPECT_EQ(UsbGamePadOut(dev.get(), 2, {}), USBPacketStatus::Success);
		EXPECT_EQ(Text(dev.get()), std::string(c.label) + "|TSG50|");
	}

	// Fewer notches while the lever is beyond them: it stops at the last one there is.
	si.SetIntValue("USB1", "TrainController_power_notches", 6);
	si.SetIntValue("USB1", "TrainController_brake_notches", 8);
	UsbGamePadPtr dev = Create(4);
	// 8 + 1 + 6 = 15 presses bring the lever to the very end of the widest range.
	for (int i = 0; i < 15; i++)
	{
		Tap(dev.get(), "PowerUp");
		Text(dev.get());
	}
	si.SetIntValue("USB1", "TrainController_power_notches", 3);
	si.SetIntValue("USB1", "TrainController_brake_notches", 5);
	proxy.UpdateSettings(dev.get(), si);
	// With 3 power and 5 brake notches the last position is 5 + 1 + 3 = 9. The lever is moved
	// there and reported as a change without any press; the reverser did not move and is left out.
	EXPECT_EQ(Text(dev.get()), "TSA75|");

	const auto settings = proxy.Settings(4);
	ASSERT_EQ(settings.size(), 2u);
	EXPECT_EQ(settings[0].GetIntMin(), 3);
	EXPECT_EQ(settings[1].GetIntMax(), 8);
	EXPECT_TRUE(proxy.Settings(3).empty());
	// The setting's key has no prefix here, while the settings file entry is
	// "TrainController_Passthrough".
	EXPECT_STREQ(proxy.Settings(2)[0].key, "Passthrough");
}

TEST_F(UsbTrainTest, UnexpectedPacketsStall)
{
	UsbGamePadPtr dev = Create(1);
	ASSERT_NE(dev, nullptr);
	// The capture has to exist before the packets are sent. The logged pids are decimal: 225 is
	// OUT (0xE1) and 105 is IN (0x69).
	TestLogCapture log;
	EXPECT_EQ(UsbGamePadOut(dev.get(), 1, {0}), USBPacketStatus::Stall);
	EXPECT_TRUE(log.Contains("Unhandled TrainController request pid=225 ep=1"));
	std::vector<uint8_t> data;
	EXPECT_EQ(UsbGamePadIn(dev.get(), 2, 8, &data), USBPacketStatus::Stall);
	EXPECT_TRUE(log.Contains("Unhandled TrainController request pid=105 ep=2"));
}

TEST_F(UsbTrainTest, LeversInSaveStatesAndBusReset)
{
	UsbGamePadPtr dev = Create(0);
	ASSERT_NE(dev, nullptr);
	// Passthrough makes the report show the stored lever bytes directly. It is set after Create,
	// so UpdateSettings has to hand it to the device.
	si.SetBoolValue("USB1", "TrainController_Passthrough", true);
	proxy.UpdateSettings(dev.get(), si);
	Set(dev.get(), "Power", 0.5f);
	Set(dev.get(), "Brake", 0.25f);

	StateWrapper::VectorMemoryStream out;
	{
		StateWrapper sw(&out, StateWrapper::Mode::Write, 1);
		ASSERT_TRUE(proxy.Freeze(dev.get(), sw));
	}
	// A bus reset clears both levers.
	usb_device_bus_reset(dev.get());
	// Zeros and not the stepped rest values 79 and 81: passthrough survives the reset, only the
	// levers are cleared.
	EXPECT_EQ(Report(dev.get()), UsbGamePadHex("01 00 00 FF 08 00"));
	{
		StateWrapper::ReadOnlyMemoryStream in(out.GetBuffer().data(), static_cast<uint32_t>(out.GetBuffer().size()));
		StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
		ASSERT_TRUE(proxy.Freeze(dev.get(), sw));
	}
	EXPECT_EQ(Report(dev.get()), UsbGamePadHex("01 40 80 FF 08 00"));
	// The lever is kept as a byte, so 0.5 comes back as 128 / 255.
	EXPECT_FLOAT_EQ(proxy.GetBindingValue(dev.get(), 0), 128.0f / 255.0f);

	// A section cut short fails and leaves both levers at 0.
	std::vector<uint8_t> cut = out.GetBuffer();
	// The device holds the levers from the good load at this point, so the zeros below show that a
	// failed load clears them and does not keep the old values.
	cut.pop_back();
	StateWrapper::ReadOnlyMemoryStream in(cut.data(), static_cast<uint32_t>(cut.size()));
	StateWrapper sw(&in, StateWrapper::Mode::Read, 1);
	EXPECT_FALSE(proxy.Freeze(dev.get(), sw));
	EXPECT_EQ(Report(dev.get()), UsbGamePadHex("01 00 00 FF 08 00"));
}
