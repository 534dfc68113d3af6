// The GunCon 2 through its packets: descriptors, aiming through the shown picture onto the
// simulated screen (defaults, lower bound, off-picture, game offsets, relative aiming), the
// calibration and off-screen shots, the crosshair cursor and its colour texts, the known-games
// table against the screen settings, and its own saved fields.

#include "core/USB/UsbGunCon2.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/UsbGamePadTestSupport.h"
#include "tests/core/USB/UsbGunCon2TestHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	struct GunReport
	{
		uint16_t buttons = 0;
		uint16_t x = 0;
		uint16_t y = 0;
		bool trigger() const { return (buttons & (1u << 13)) == 0; }
	};

	class UsbGunCon2Test : public ::testing::Test
	{
	protected:
		void SetUp() override { UsbGunCon2TestHost::Install(); }
		void TearDown() override { UsbGunCon2TestHost::Remove(); }

		UsbGamePadPtr Create(uint32_t port_number = 0)
		{
			UsbGamePadPtr dev(proxy.CreateDevice(si, port_number, 0));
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

		GunReport Report(USBDevice* dev)
		{
			std::vector<uint8_t> data;
			EXPECT_EQ(UsbGamePadIn(dev, 1, 8, &data), USBPacketStatus::Success);
			GunReport r;
			EXPECT_EQ(data.size(), 6u);
			if (data.size() == 6)
			{
				r.buttons = static_cast<uint16_t>(data[0] | (data[1] << 8));
				r.x = static_cast<uint16_t>(data[2] | (data[3] << 8));
				r.y = static_cast<uint16_t>(data[4] | (data[5] << 8));
			}
			return r;
		}

		// SET_REPORT with the game's offsets and mode.
		USBPacketStatus SetParam(USBDevice* dev, int16_t x, int16_t y, uint16_t mode)
		{
			return UsbControlWriteData(dev, 0x21, 0x09, 0x0200, 0,
				{static_cast<uint8_t>(x), static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8), static_cast<uint8_t>(y),
					static_cast<uint8_t>(static_cast<uint16_t>(y) >> 8), static_cast<uint8_t>(mode),
					static_cast<uint8_t>(mode >> 8)});
		}

		// Any control request: the first one looks the game up.
		void FirstControl(USBDevice* dev)
		{
			UsbControlRead(dev, 0x80, 0x06, 0x0100, 0, 18);
		}

		void SetUSB1(const char* key, const char* value) { si.SetStringValue("USB1", key, value); }

		MemorySettingsInterface si;
		UsbTestPort port;
		usb_lightgun::GunCon2Device proxy;
	};
} // namespace

TEST_F(UsbGunCon2Test, DescriptorsAndRequests)
{
	UsbGamePadPtr dev = Create();
	ASSERT_TRUE(dev);
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 18),
		UsbGamePadHex("12 01 00 01 00 00 00 08 9A 0B 6A 01 00 01 00 00 00 01"));
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255),
		UsbGamePadHex("09 02 19 00 01 01 00 80 19 09 04 00 00 01 FF 6A 00 00 07 05 81 03 08 00 08"));
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0300, 0, 255).size(), 4u); // the language list
	// No other string holds text: the gun has no product name.
	for (uint16_t index : {1, 2, 3})
	{
		USBPacketStatus status = USBPacketStatus::Stall;
		EXPECT_TRUE(UsbControlRead(dev.get(), 0x80, 0x06, 0x0300 | index, 0x0409, 255, &status).empty()) << index;
		EXPECT_EQ(status, USBPacketStatus::Success) << index;
	}

	struct Case
	{
		const char* name;
		uint8_t type;
		uint8_t request;
		uint16_t value;
	};
	const Case stalls[] = {
		{"HID report descriptor", 0x81, 0x06, 0x2200},
		{"GET_REPORT", 0xA1, 0x01, 0x0100},
	};
	for (const Case& c : stalls)
	{
		USBPacketStatus status = USBPacketStatus::Success;
		UsbControlRead(dev.get(), c.type, c.request, c.value, 0, 64, &status);
		EXPECT_EQ(status, USBPacketStatus::Stall) << c.name;
	}
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0A, 0, 0), USBPacketStatus::Stall); // SET_IDLE

	// Only IN on endpoint 1 is served.
	TestLogCapture log;
	std::vector<uint8_t> data;
	EXPECT_EQ(UsbGamePadOut(dev.get(), 1, {1, 2, 3}), USBPacketStatus::Stall);
	EXPECT_EQ(UsbGamePadIn(dev.get(), 2, 8, &data), USBPacketStatus::Stall);
	EXPECT_TRUE(log.Contains("Unhandled GunCon2 request pid=225 ep=1")) << log.Text();
	EXPECT_TRUE(log.Contains("Unhandled GunCon2 request pid=105 ep=2")) << log.Text();
}

TEST_F(UsbGunCon2Test, AimsThroughThePictureOntoTheScreen)
{
	// The picture is shown in a window rectangle that does not start at the window's corner.
	UsbGunCon2TestHost::picture[0] = 80.0f;
	UsbGunCon2TestHost::picture[1] = 40.0f;
	UsbGunCon2TestHost::picture[2] = 560.0f;
	UsbGunCon2TestHost::picture[3] = 400.0f;

	struct Case
	{
		const char* name;
		const char* scale_x; // settings; null: the default
		const char* center_x;
		const char* screen_width;
		float fx, fy; // where in the picture the pointer is
		uint16_t x, y;
	};
	const Case cases[] = {
		{"middle", nullptr, nullptr, nullptr, 0.5f, 0.5f, 320, 120},
		{"top-left corner: the lower bound", nullptr, nullptr, nullptr, 0.0f, 0.0f, 1, 1},
		{"bottom-right corner", nullptr, nullptr, nullptr, 1.0f, 1.0f, 640, 240},
		{"a quarter in", nullptr, nullptr, nullptr, 0.25f, 0.75f, 160, 180},
		{"half scale", "50", nullptr, nullptr, 1.0f, 0.5f, 480, 120},
		{"moved centre", nullptr, "400", nullptr, 0.0f, 0.5f, 80, 120},
		// (0.5 × 3 − 1) + 10 = 10.5 rounds away from zero.
		{"half rounds up", nullptr, "10", "3", 0.5f, 0.5f, 11, 120},
		{"above the picture", nullptr, nullptr, nullptr, 0.5f, -0.05f, 0, 0},
		{"left of the picture", nullptr, nullptr, nullptr, -0.1f, 0.5f, 0, 0},
		{"right of the picture", nullptr, nullptr, nullptr, 1.1f, 0.5f, 0, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		si.Clear();
		if (c.scale_x)
			SetUSB1("guncon2_scale_x", c.scale_x);
		if (c.center_x)
			SetUSB1("guncon2_center_x", c.center_x);
		if (c.screen_width)
			SetUSB1("guncon2_screen_width", c.screen_width);
		UsbGamePadPtr dev = Create();
		ASSERT_TRUE(dev);
		Set(dev.get(), "A", 1.0f);
		UsbGunCon2TestHost::AimAt(c.fx, c.fy);
		const GunReport r = Report(dev.get());
		EXPECT_EQ(r.x, c.x);
		EXPECT_EQ(r.y, c.y);
		// Off the picture or not, the buttons report as they are: A (bit 3) pressed, the rest not.
		EXPECT_EQ(r.buttons, 0xFFF7);
	}
}

TEST_F(UsbGunCon2Test, GameOffsetsComeOffThePosition)
{
	struct Case
	{
		int16_t x, y;
		uint16_t mode;
		uint16_t report_x, report_y;
	};
	const Case cases[] = {
		{100, 20, 0x0100, 270, 110}, // halved: 50 and 10
		{100, 20, 0x0000, 220, 100},
		{100, 20, 0x00FF, 220, 100}, // only bit 8 halves
		{-7, -3, 0x0100, 323, 121}, // halved toward zero
		{-100, 0, 0x0000, 420, 120},
		{400, 200, 0x0000, 1, 1}, // never below the lower bound
	};
	UsbGamePadPtr dev = Create();
	ASSERT_TRUE(dev);
	UsbGunCon2TestHost::AimAt(0.5f, 0.5f);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " mode " << c.mode);
		ASSERT_EQ(SetParam(dev.get(), c.x, c.y, c.mode), USBPacketStatus::Success);
		const GunReport r = Report(dev.get());
		EXPECT_EQ(r.x, c.report_x);
		EXPECT_EQ(r.y, c.report_y);
	}
	// Off the picture the offsets do not apply.
	UsbGunCon2TestHost::AimAt(2.0f, 0.5f);
	const GunReport off = Report(dev.get());
	EXPECT_EQ(off.x, 0);
	EXPECT_EQ(off.y, 0);
}

TEST_F(UsbGunCon2Test, CalibrationShotSequence)
{
	UsbGamePadPtr dev = Create();
	ASSERT_TRUE(dev);
	UsbGunCon2TestHost::AimAt(0.25f, 0.25f); // 160, 60
	Set(dev.get(), "Recalibrate", 1.0f);
	std::vector<GunReport> shot;
	for (int i = 0; i < 12; i++)
	{
		shot.push_back(Report(dev.get()));
		// Released and moved after the first report: the shot goes on where it began.
		Set(dev.get(), "Recalibrate", 0.0f);
		UsbGunCon2TestHost::AimAt(0.75f, 0.75f);
	}
	for (size_t i = 0; i < shot.size(); i++)
	{
		SCOPED_TRACE(i);
		EXPECT_TRUE(shot[i].trigger());
		EXPECT_EQ(shot[i].x, i < 7 ? 160 : 0);
		EXPECT_EQ(shot[i].y, i < 7 ? 60 : 0);
		// The Recalibrate binding is no report button.
		EXPECT_EQ(shot[i].buttons & ~(1u << 13), 0xFFFFu & ~(1u << 13));
	}
	const GunReport after = Report(dev.get());
	EXPECT_FALSE(after.trigger());
	EXPECT_EQ(after.x, 480);
	EXPECT_EQ(after.y, 180);

	// Held on: the next shot starts once the last one is over.
	Set(dev.get(), "Recalibrate", 1.0f);
	for (int i = 0; i < 12; i++)
		EXPECT_TRUE(Report(dev.get()).trigger()) << i;
	const GunReport again = Report(dev.get());
	EXPECT_TRUE(again.trigger());
	EXPECT_EQ(again.x, 480);
}

TEST_F(UsbGunCon2Test, OffscreenShotAndButtons)
{
	UsbGamePadPtr dev = Create();
	ASSERT_TRUE(dev);
	UsbGunCon2TestHost::AimAt(0.5f, 0.5f);

	struct Case
	{
		const char* binding;
		uint16_t buttons; // with only this binding held
		uint16_t x, y;
	};
	const Case cases[] = {
		{"ShootOffscreen", 0xDFFF, 0, 0}, // the trigger pressed at 0, 0
		{"Trigger", 0xDFFF, 320, 120},
		{"Up", 0xFFEF, 320, 120},
		{"Right", 0xFFDF, 320, 120},
		{"Down", 0xFFBF, 320, 120},
		{"Left", 0xFF7F, 320, 120},
		{"C", 0xFFFD, 320, 120},
		{"Select", 0xBFFF, 320, 120},
		{"Start", 0x7FFF, 320, 120},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.binding);
		Set(dev.get(), c.binding, 1.0f);
		const GunReport held = Report(dev.get());
		EXPECT_EQ(held.buttons, c.buttons);
		EXPECT_EQ(held.x, c.x);
		EXPECT_EQ(held.y, c.y);
		const InputBindingInfo* bi = UsbGamePadBinding(proxy, 0, c.binding);
		EXPECT_EQ(proxy.GetBindingValue(dev.get(), bi->bind_index), 1.0f);
		Set(dev.get(), c.binding, 0.4f); // below half is released
		EXPECT_EQ(Report(dev.get()).buttons, 0xFFFF);
		EXPECT_EQ(proxy.GetBindingValue(dev.get(), bi->bind_index), 0.0f);
	}
}

TEST_F(UsbGunCon2Test, CursorColourTexts)
{
	struct Case
	{
		const char* text;
		uint32_t colour;
	};
	const Case cases[] = {
		{"#aabbcc", 0xAABBCC},
		{"aabbcc", 0xAABBCC},
		{"#AaBb0C", 0xAABB0C},
		{"#ff0000", 0xFF0000},
		{"#12zz34", 0x12}, // characters after the digits are ignored
		{"#g12345", 0xFFFFFF}, // no digit
		{"#", 0xFFFFFF},
		{"", 0xFFFFFF},
		{"##112233", 0xFFFFFF}, // one "#" is skipped
		{"#123456789", 0xFFFFFF}, // past 32 bits
		{"#FFFFFFFF", 0xFFFFFFFF},
		{"#000000000011", 0x11}, // leading zeros still fit
	};
	for (const Case& c : cases)
		EXPECT_EQ(usb_lightgun::ParseCursorColour(c.text), c.colour) << '"' << c.text << '"';

	// The setting reaches the cursor.
	SetUSB1("guncon2_cursor_path", "/cross.png");
	SetUSB1("guncon2_cursor_color", "#00ff80");
	UsbGamePadPtr dev = Create();
	ASSERT_TRUE(dev);
	ASSERT_FALSE(UsbGunCon2TestHost::cursor_calls.empty());
	EXPECT_EQ(UsbGunCon2TestHost::cursor_calls[0], "set 0 /cross.png 1 00FF80");
}

TEST_F(UsbGunCon2Test, CrosshairCursorFollowsSettings)
{
	std::vector<std::string>& calls = UsbGunCon2TestHost::cursor_calls;
	// No image: no cursor, even though the colour changes from "none yet" to white.
	UsbGamePadPtr dev = Create(1);
	ASSERT_TRUE(dev);
	EXPECT_TRUE(calls.empty());

	// Absolute aiming uses slot 0, the host pointer's.
	si.SetStringValue("USB2", "guncon2_cursor_path", "/cross.png");
	si.SetStringValue("USB2", "guncon2_cursor_scale", "2");
	proxy.UpdateSettings(dev.get(), si);
	EXPECT_EQ(calls, (std::vector<std::string>{"set 0 /cross.png 2 FFFFFF", "move 0 320 240"}));

	// Nothing changed: no call.
	calls.clear();
	proxy.UpdateSettings(dev.get(), si);
	EXPECT_TRUE(calls.empty());

	// Binding only "RelativeUp" switches to relative aiming and slot port + 1.
	si.SetStringValue("USB2", "guncon2_RelativeUp", "Keyboard/Up");
	proxy.UpdateSettings(dev.get(), si);
	EXPECT_EQ(calls, (std::vector<std::string>{"clear 0", "set 2 /cross.png 2 FFFFFF", "move 2 320 240"}));

	// The relative bindings move it from the window's middle.
	calls.clear();
	Set(dev.get(), "RelativeUp", 1.0f);
	Set(dev.get(), "RelativeUp", 1.0f); // unchanged: no move
	Set(dev.get(), "RelativeRight", 0.5f);
	EXPECT_EQ(calls, (std::vector<std::string>{"move 2 320 0", "move 2 480 0"}));
	EXPECT_EQ(proxy.GetBindingValue(dev.get(), usb_lightgun::GUNCON2_BIND_RELATIVE_UP), 0.0f);

	// No image any more: the cursor goes.
	calls.clear();
	si.SetStringValue("USB2", "guncon2_cursor_path", "");
	proxy.UpdateSettings(dev.get(), si);
	EXPECT_EQ(calls, (std::vector<std::string>{"clear 2"}));
	calls.clear();
	Set(dev.get(), "RelativeUp", 0.0f); // without an image nothing moves
	EXPECT_TRUE(calls.empty());

	// A device with an image clears its cursor when it goes away.
	si.SetStringValue("USB2", "guncon2_cursor_path", "/cross.png");
	proxy.UpdateSettings(dev.get(), si);
	calls.clear();
	dev.reset();
	EXPECT_EQ(calls, (std::vector<std::string>{"clear 2"}));
}

TEST_F(UsbGunCon2Test, RelativeAiming)
{
	SetUSB1("guncon2_RelativeLeft", "SDL-0/-LeftX");
	UsbGunCon2TestHost::window_width = 800.0f;
	UsbGunCon2TestHost::window_height = 600.0f;
	UsbGunCon2TestHost::picture[2] = 800.0f;
	UsbGunCon2TestHost::picture[3] = 600.0f;
	UsbGunCon2TestHost::AimAt(0.0f, 0.0f); // the pointer plays no part
	UsbGamePadPtr dev = Create();
	ASSERT_TRUE(dev);

	struct Case
	{
		float left, right, up, down;
		uint16_t x, y;
	};
	const Case cases[] = {
		{0.0f, 0.0f, 0.0f, 0.0f, 320, 120},
		{0.0f, 1.0f, 0.0f, 0.0f, 640, 120},
		{1.0f, 0.0f, 0.0f, 0.0f, 1, 120},
		{0.0f, 0.5f, 0.0f, 0.5f, 480, 180},
		{1.0f, 0.5f, 1.0f, 0.5f, 480, 180}, // the positive half wins
		{0.5f, 0.0f, 1.0f, 0.0f, 160, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.left << " " << c.right << " " << c.up << " " << c.down);
		Set(dev.get(), "RelativeLeft", c.left);
		Set(dev.get(), "RelativeRight", c.right);
		Set(dev.get(), "RelativeUp", c.up);
		Set(dev.get(), "RelativeDown", c.down);
		const GunReport r = Report(dev.get());
		EXPECT_EQ(r.x, c.x);
		EXPECT_EQ(r.y, c.y);
	}
}

TEST_F(UsbGunCon2Test, KnownGameTableAgainstScreenSettings)
{
	UsbGunCon2TestHost::serial = "SLUS-20221";
	SetUSB1("guncon2_scale_x", "95");
	SetUSB1("guncon2_scale_y", "105");
	SetUSB1("guncon2_center_x", "300");
	SetUSB1("guncon2_center_y", "100");
	SetUSB1("guncon2_screen_width", "512");
	SetUSB1("guncon2_screen_height", "200");

	struct Case
	{
		const char* name;
		const char* serial;
		bool custom;
		float scale_x, scale_y, center_x, center_y;
		int32_t width, height;
		const char* log; // null: no table line is logged
	};
	const Case cases[] = {
		{"table", "SLUS-20221", false, 0.898f, 1.025f, 422.0f, 124.0f, 640, 228,
			"(GunCon2) Using automatic config for 'SLUS-20221'\n  Scale: 0.898x1.025\n  Center Position: 422x124\n"
			"  Screen Size: 640x228\n"},
		{"last row", "SLPM-62205", false, 1.1015f, 1.0f, 433.0f, 159.0f, 512, 256,
			"(GunCon2) Using automatic config for 'SLPM-62205'"},
		{"custom", "SLUS-20221", true, 0.95f, 1.05f, 300.0f, 100.0f, 512, 200, nullptr},
		{"unknown serial", "SLUS-99999", false, 0.95f, 1.05f, 300.0f, 100.0f, 512, 200,
			"(GunCon2) No automatic config found for 'SLUS-99999'."},
		{"prefix of a serial", "SLUS-2022", false, 0.95f, 1.05f, 300.0f, 100.0f, 512, 200,
			"(GunCon2) No automatic config found for 'SLUS-2022'."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		UsbGunCon2TestHost::serial = c.serial;
		SetUSB1("guncon2_custom_config", c.custom ? "true" : "false");
		UsbGamePadPtr dev = Create();
		ASSERT_TRUE(dev);
		const auto* s = static_cast<const usb_lightgun::GunCon2State*>(dev.get());
		// The settings hold until the game asks for something.
		EXPECT_EQ(s->screen_width, 512);
		TestLogCapture log;
		FirstControl(dev.get());
		EXPECT_FLOAT_EQ(s->scale_x, c.scale_x);
		EXPECT_FLOAT_EQ(s->scale_y, c.scale_y);
		EXPECT_FLOAT_EQ(s->center_x, c.center_x);
		EXPECT_FLOAT_EQ(s->center_y, c.center_y);
		EXPECT_EQ(s->screen_width, c.width);
		EXPECT_EQ(s->screen_height, c.height);
		if (c.log)
			EXPECT_TRUE(log.Contains(c.log)) << log.Text();
		else
			EXPECT_FALSE(log.Contains("(GunCon2)")) << log.Text();
		EXPECT_EQ(s->auto_config_done, !c.custom);
	}

	// The table's screen stays over later settings changes until the settings are forced.
	UsbGunCon2TestHost::serial = "SLUS-20221";
	SetUSB1("guncon2_custom_config", "false");
	UsbGamePadPtr dev = Create();
	ASSERT_TRUE(dev);
	FirstControl(dev.get());
	UsbGunCon2TestHost::AimAt(0.5f, 0.5f);
	GunReport r = Report(dev.get());
	EXPECT_EQ(r.x, 422);
	EXPECT_EQ(r.y, 124);
	{
		TestLogCapture log;
		FirstControl(dev.get()); // looked up once only
		EXPECT_FALSE(log.Contains("(GunCon2)"));
	}
	SetUSB1("guncon2_center_x", "250");
	proxy.UpdateSettings(dev.get(), si);
	EXPECT_EQ(Report(dev.get()).x, 422);
	SetUSB1("guncon2_custom_config", "true");
	proxy.UpdateSettings(dev.get(), si);
	r = Report(dev.get());
	EXPECT_EQ(r.x, 250);
	EXPECT_EQ(r.y, 100);
}

TEST_F(UsbGunCon2Test, SavedFieldsRoundTrip)
{
	UsbGunCon2TestHost::serial = "SLUS-20221";
	UsbGamePadPtr dev = Create();
	ASSERT_TRUE(dev);
	FirstControl(dev.get());
	ASSERT_EQ(SetParam(dev.get(), 30, -12, 0x0100), USBPacketStatus::Success);
	UsbGunCon2TestHost::AimAt(0.5f, 0.5f);
	Set(dev.get(), "Recalibrate", 1.0f);
	Report(dev.get());
	Report(dev.get()); // 10 reports of the shot left
	Set(dev.get(), "Recalibrate", 0.0f);
	std::vector<uint8_t> saved;
	ASSERT_TRUE(UsbSaveDevice(proxy, dev.get(), &saved));

	struct Case
	{
		const char* name;
		const char* serial; // of the device loaded into
		bool custom;
		int32_t width; // its screen width after the load
	};
	const Case cases[] = {
		{"same game", "SLUS-20221", false, 640},
		{"no table row", "", false, 640}, // the state's screen comes along
		{"custom screen", "", true, 512},
	};
	SetUSB1("guncon2_screen_width", "512");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		UsbGunCon2TestHost::serial = c.serial;
		SetUSB1("guncon2_custom_config", c.custom ? "true" : "false");
		UsbGamePadPtr other = Create();
		ASSERT_TRUE(other);
		ASSERT_TRUE(UsbLoadDevice(proxy, other.get(), saved));
		const auto* s = static_cast<const usb_lightgun::GunCon2State*>(other.get());
		EXPECT_EQ(s->param_x, 30);
		EXPECT_EQ(s->param_y, -12);
		EXPECT_EQ(s->param_mode, 0x0100);
		EXPECT_EQ(s->calibration_timer, 10);
		EXPECT_EQ(s->calibration_pos_x, 407); // 422 - 30 / 2
		EXPECT_EQ(s->calibration_pos_y, 130); // 124 + 12 / 2
		EXPECT_TRUE(s->auto_config_done);
		EXPECT_EQ(s->screen_width, c.width);
		EXPECT_EQ(s->screen_height, c.custom ? 240 : 228);
		// The shot goes on after the load.
		const GunReport r = Report(other.get());
		EXPECT_TRUE(r.trigger());
		EXPECT_EQ(r.x, 407);
	}

	// A state whose table was never consulted leaves the device's screen alone.
	UsbGunCon2TestHost::serial = "";
	SetUSB1("guncon2_custom_config", "false");
	UsbGamePadPtr fresh = Create();
	ASSERT_TRUE(fresh);
	std::vector<uint8_t> unconfigured;
	ASSERT_TRUE(UsbSaveDevice(proxy, fresh.get(), &unconfigured));
	ASSERT_TRUE(UsbLoadDevice(proxy, dev.get(), unconfigured));
	const auto* s = static_cast<const usb_lightgun::GunCon2State*>(dev.get());
	EXPECT_FALSE(s->auto_config_done);
	EXPECT_EQ(s->screen_width, 640);
	EXPECT_EQ(s->screen_height, 228);

	// Another device's data, or a cut one, fails.
	std::vector<uint8_t> wrong = saved;
	wrong[6] ^= 0x20; // inside the marker text
	EXPECT_FALSE(UsbLoadDevice(proxy, dev.get(), wrong));
	const std::vector<uint8_t> cut(saved.begin(), saved.end() - 3);
	EXPECT_FALSE(UsbLoadDevice(proxy, dev.get(), cut));
}
