// GunCon 2 light gun.

#include "core/USB/UsbGunCon2.h"
#include "core/USB/USB.h"

#include "common/Console.h"
#include "core/StateWrapper.h"
#include "core/VMHooks.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace usb_lightgun
{
	namespace
	{
		constexpr const char* GUNCON2_TYPE_NAME = "guncon2";
		// In the report word a cleared bit means pressed, so GunOnData fires the trigger by
		// clearing this bit (0x2000) rather than setting it.
		constexpr uint32_t GUNCON2_TRIGGER_BIT = 1u << GUNCON2_BIND_TRIGGER;
		// The last reports of a calibration shot aim off the screen.
		constexpr uint16_t GUNCON2_CALIBRATION_OFFSCREEN_BELOW = 6;
		// Class, interface, SET_REPORT: the game's position offsets.
		constexpr int GUNCON2_SET_PARAM = ClassInterfaceOutRequest | 0x09;
		// Tested against param_mode, the third 16-bit word of the game's SET_REPORT data.
		constexpr uint16_t GUNCON2_PARAM_HALF_OFFSETS = 0x100;

		// Shared by the guns on all ports. An entry can be null, so each use below tests its
		// pointer before calling through it.
		HostHooks s_guncon_hooks;

		constexpr uint8_t s_guncon_dev_descriptor[] = {0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x9A, 0x0B,
			0x6A, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
		static_assert(sizeof(s_guncon_dev_descriptor) == 18);

		constexpr uint8_t s_guncon_config_descriptor[] = {
			0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0x80, 0x19, // configuration 1, bus-powered, 50 mA
			0x09, 0x04, 0x00, 0x00, 0x01, 0xFF, 0x6A, 0x00, 0x00, // one vendor interface
			0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x08, // interrupt IN 0x81, 8 bytes, every 8 ms
		};
		// 9 + 9 + 7 bytes, the three rows above; adding or dropping a row has to change this
		// number too.
		static_assert(sizeof(s_guncon_config_descriptor) == 25);

		// Only the language list is answered: no other index holds text.
		const char* const s_guncon_strings[] = {"Namco GunCon2"};

		// Builds the row of an on/off binding. The index is the bit that SetBindingValue sets in
		// the buttons field, and for indexes 0 to 15 also the bit that GunOnData sends to the
		// game.
		constexpr InputBindingInfo GunButton(const char* name, const char* display, uint16_t index,
			GenericInputBinding generic)
		{
			return {name, display, nullptr, InputBindingInfo::Type::Button, index, generic};
		}

		// Half axes carry an analogue value that SetBindingValue stores in one of the relative
		// fields, so their indexes never become bits of the buttons field.
		constexpr InputBindingInfo GunHalfAxis(const char* name, const char* display, uint16_t index)
		{
			return {name, display, nullptr, InputBindingInfo::Type::HalfAxis, index, GenericInputBinding::Unknown};
		}

		// The index column is part of the report format, not the position in this table, so rows
		// may be reordered but not renumbered. "A" has index 3: holding it sets 0x0008 in the
		// buttons field, and the report's first byte becomes 0xF7.
		constexpr InputBindingInfo s_guncon_bindings[] = {
			GunButton("Up", "D-Pad Up", 4, GenericInputBinding::Up),
			GunButton("Down", "D-Pad Down", 6, GenericInputBinding::Down),
			GunButton("Left", "D-Pad Left", 7, GenericInputBinding::Left),
			GunButton("Right", "D-Pad Right", 5, GenericInputBinding::Right),
			GunButton("Trigger", "Trigger", GUNCON2_BIND_TRIGGER, GenericInputBinding::R2),
			GunButton("ShootOffscreen", "Shoot Offscreen", GUNCON2_BIND_SHOOT_OFFSCREEN, GenericInputBinding::R1),
			GunButton("Recalibrate", "Calibration Shot", GUNCON2_BIND_RECALIBRATE, GenericInputBinding::Unknown),
			GunButton("A", "A", 3, GenericInputBinding::Cross),
			GunButton("B", "B", 2, GenericInputBinding::Circle),
			GunButton("C", "C", 1, GenericInputBinding::Triangle),
			GunButton("Select", "Select", 14, GenericInputBinding::Select),
			GunButton("Start", "Start", 15, GenericInputBinding::Start),
			GunHalfAxis("RelativeLeft", "Relative Left", GUNCON2_BIND_RELATIVE_LEFT),
			GunHalfAxis("RelativeRight", "Relative Right", GUNCON2_BIND_RELATIVE_RIGHT),
			GunHalfAxis("RelativeUp", "Relative Up", GUNCON2_BIND_RELATIVE_UP),
			GunHalfAxis("RelativeDown", "Relative Down", GUNCON2_BIND_RELATIVE_DOWN),
		};

		// These must match the binding names in s_guncon_bindings: UpdateSettings looks them up as
		// configuration keys, and finding one of them switches the gun to relative aiming.
		constexpr const char* s_guncon_relative_binds[] = {"RelativeLeft", "RelativeRight", "RelativeUp", "RelativeDown"};

		// The screen defaults here are repeated as fallbacks in UpdateSettings and as initial
		// values in GunCon2State, so change them together. scale_x and scale_y are stored as
		// percentages and divided by 100 when read, while cursor_scale is stored as a plain
		// factor.
		constexpr SettingInfo s_guncon_settings[] = {
			{SettingInfo::Type::Path, "cursor_path", "Cursor Path",
				"Sets the crosshair image that this lightgun will use. Setting a crosshair image will disable the "
				"system cursor.",
				"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Float, "cursor_scale", "Cursor Scale", "Scales the crosshair image set above.", "1",
				"0.01", "10", "0.01", "%.0f%%", nullptr, nullptr, 100.0f},
			{SettingInfo::Type::String, "cursor_color", "Cursor Color",
				"Applies a color to the chosen crosshair images, can be used for multiple players. Specify in "
				"HTML/CSS format (e.g. #aabbcc)",
				"#ffffff", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Boolean, "custom_config", "Manual Screen Configuration",
				"Forces the use of the screen parameters below, instead of automatic parameters if available.",
				"false", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Float, "scale_x", "X Scale (Sensitivity)", "Scales the position to simulate CRT curvature.",
				"100", "0", "200", "0.1", "%.2f%%", nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Float, "scale_y", "Y Scale (Sensitivity)", "Scales the position to simulate CRT curvature.",
				"100", "0", "200", "0.1", "%.2f%%", nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Float, "center_x", "Center X", "Sets the horizontal center position of the simulated screen.",
				"320", "0", "1024", "1", "%.0fpx", nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Float, "center_y", "Center Y", "Sets the vertical center position of the simulated screen.",
				"120", "0", "1024", "1", "%.0fpx", nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Integer, "screen_width", "Screen Width", "Sets the width of the simulated screen.", "640",
				"1", "1024", "1", "%dpx", nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Integer, "screen_height", "Screen Height", "Sets the height of the simulated screen.", "240",
				"1", "1024", "1", "%dpx", nullptr, nullptr, 1.0f},
		};

		// Scales are percentages, centres and sizes are pixels of the simulated screen. No serial
		// occurs twice, so the order of the rows has no effect on the lookup.
		constexpr GunCon2GameConfig s_guncon_games[] = {
			{"SLES-50930", 90.25f, 94.5f, 390, 132, 640, 256},
			{"SLES-51095", 90.25f, 94.5f, 390, 132, 640, 256},
			{"SLES-51096", 90.25f, 94.5f, 390, 132, 640, 256},
			{"SLUS-20485", 90.25f, 92.5f, 390, 132, 640, 240},
			{"SLUS-20389", 89.25f, 93.5f, 422, 141, 640, 240},
			{"SLES-50936", 112.0f, 100.0f, 320, 120, 512, 256},
			{"SLPM-65139", 90.0f, 91.5f, 320, 120, 640, 240},
			{"SLES-52620", 89.5f, 112.3f, 390, 147, 640, 256},
			{"SLES-51289", 84.5f, 89.0f, 456, 164, 640, 256},
			{"SLPS-25165", 90.25f, 98.0f, 390, 138, 640, 240},
			{"SCES-50889", 90.25f, 94.5f, 390, 169, 640, 256},
			{"SLPS-20218", 90.0f, 92.0f, 320, 134, 640, 240},
			{"SLUS-20492", 90.25f, 92.5f, 390, 132, 640, 240},
			{"SLES-50650", 84.75f, 96.0f, 454, 164, 640, 240},
			{"SLES-51448", 90.25f, 95.0f, 420, 132, 640, 240},
			{"SLUS-20669", 90.25f, 93.5f, 420, 132, 640, 240},
			{"SLUS-20619", 90.25f, 91.75f, 453, 154, 640, 256},
			{"SCES-50300", 90.25f, 102.75f, 390, 138, 640, 256},
			{"SLPS-20122", 90.25f, 97.5f, 390, 154, 640, 240},
			{"SLPS-20113", 90.25f, 97.5f, 390, 154, 640, 240},
			{"SLUS-20219", 90.25f, 97.5f, 390, 154, 640, 240},
			{"SCES-51844", 90.25f, 102.75f, 390, 138, 640, 256},
			{"SLUS-20645", 90.25f, 97.5f, 390, 154, 640, 240},
			{"SCES-52530", 90.25f, 99.0f, 390, 153, 640, 256},
			{"SLUS-20927", 90.25f, 99.0f, 390, 153, 640, 240},
			{"SCES-50411", 89.8f, 99.9f, 421, 138, 640, 256},
			{"SLPS-25077", 90.0f, 97.5f, 422, 118, 640, 240},
			{"SLUS-20221", 89.8f, 102.5f, 422, 124, 640, 228},
			{"SLES-51229", 110.15f, 100.0f, 433, 159, 512, 256},
			{"SLPM-62205", 110.15f, 100.0f, 433, 159, 512, 256},
		};
		// Guards against a row lost or added by accident; update the count whenever the table
		// changes.
		static_assert(std::size(s_guncon_games) == 30);

		// The cast is unchecked. It holds because CreateDevice installs the callbacks below on
		// GunCon2State objects and on nothing else.
		GunCon2State* GunState(USBDevice* dev) { return static_cast<GunCon2State*>(dev); }
		const GunCon2State* GunState(const USBDevice* dev) { return static_cast<const GunCon2State*>(dev); }

		uint32_t GunCursorIndex(const GunCon2State* s, bool relative_mode)
		{
			// A gun aimed with the host pointer uses slot 0 whatever its port; a relative gun gets
			// a slot of its own, so port 0 uses slot 1 and port 1 uses slot 2.
			return relative_mode ? static_cast<uint32_t>(s->port) + 1 : 0;
		}

		// Where the relative bindings put the aim, in window pixels: each axis's pressed half moves
		// it from the middle towards that edge.
		std::pair<float, float> GunRelativeWindowPosition(const GunCon2State* s)
		{
			// Without the window hooks the size is zero, which makes the position 0, 0 instead of
			// failing.
			const float width = s_guncon_hooks.get_window_width ? s_guncon_hooks.get_window_width() : 0.0f;
			const float height = s_guncon_hooks.get_window_height ? s_guncon_hooks.get_window_height() : 0.0f;
			// The right half wins when both halves are pressed. The signed value from -1 to 1 is
			// moved to 0 to 1 and then scaled: in a 640-pixel window, right at 0.5 gives (0.5 + 1)
			// * 0.5 * 640 = 480, nothing pressed gives 320, and left at 1 gives 0.
			const float x = ((s->relative_right > 0.0f ? s->relative_right : -s->relative_left) + 1.0f) * 0.5f * width;
			const float y = ((s->relative_down > 0.0f ? s->relative_down : -s->relative_up) + 1.0f) * 0.5f * height;
			return {x, y};
		}

		// Does nothing while the host has not supplied the hook, so callers need no test of their
		// own.
		void GunSetCursor(uint32_t index, const std::string& path, float scale, uint32_t colour)
		{
			if (s_guncon_hooks.set_software_cursor)
				s_guncon_hooks.set_software_cursor(index, path, scale, colour);
		}

		void GunClearCursor(uint32_t index)
		{
			if (s_guncon_hooks.clear_software_cursor)
				s_guncon_hooks.clear_software_cursor(index);
		}

		void GunMoveCursor(const GunCon2State* s)
		{
			if (!s_guncon_hooks.set_software_cursor_position)
				return;
			const auto [x, y] = GunRelativeWindowPosition(s);
			// The slot has to be the one GunSetCursor was given, so both derive it from the same
			// GunCursorIndex rule.
			s_guncon_hooks.set_software_cursor_position(GunCursorIndex(s, s->relative_mode), x, y);
		}

		// One axis of the simulated screen, as the game sees it before its own offsets: the picture
		// position stretched over the screen size around the screen centre. Single precision, halves
		// rounded away from zero.
		int64_t GunScreenAxis(float r, int32_t size, float scale, float centre)
		{
			// With size 640, scale 0.9025 and centre 390, r = 0.5 lands on 390, r = 0 on 101
			// (-288.8 + 390) and r = 1 on 679. The result can be negative when the centre is small
			// and the scale large; GunAimPosition deals with that. The shift halves as an integer,
			// so an odd size of 641 uses 320.
			const float v = (r * static_cast<float>(size) - static_cast<float>(size >> 1)) * scale + centre;
			return std::lround(v);
		}

		int64_t GunParamOffset(int16_t param, uint16_t mode)
		{
			// Division truncates towards zero, so -5 becomes -2; a right shift would give -3 and
			// move the aim by one pixel for negative offsets.
			return (mode & GUNCON2_PARAM_HALF_OFFSETS) ? param / 2 : param;
		}

		// The screen position the gun points at: 0, 0 outside the shown picture, at least 1, 1 inside.
		std::pair<uint16_t, uint16_t> GunAimPosition(const GunCon2State* s)
		{
			// The pointer branch asks for host pointer 0 on whichever port the gun sits. Both
			// branches give window pixels, so the mapping that follows is shared by the two aiming
			// modes.
			std::pair<float, float> window;
			if (s->relative_mode)
				window = GunRelativeWindowPosition(s);
			else if (s_guncon_hooks.get_pointer_position)
				window = s_guncon_hooks.get_pointer_position(0);
			else
				window = {0.0f, 0.0f};

			// Starting outside the picture makes a missing translate hook read as off-screen.
			float rx = -1.0f;
			float ry = -1.0f;
			if (s_guncon_hooks.translate_window_to_display)
				s_guncon_hooks.translate_window_to_display(window.first, window.second, &rx, &ry);
			if (rx < 0.0f || ry < 0.0f)
				return {0, 0};

			// The game's offset is taken off after scaling and rounding. An axis value of 390 with
			// param_x = 20 gives 370, or 380 when param_mode has the halving bit. The sum is kept
			// in 64 bits, so a negative result survives until the clamp below.
			const int64_t x = GunScreenAxis(rx, s->screen_width, s->scale_x, s->center_x) -
							  GunParamOffset(s->param_x, s->param_mode);
			const int64_t y = GunScreenAxis(ry, s->screen_height, s->scale_y, s->center_y) -
							  GunParamOffset(s->param_y, s->param_mode);
			// 0, 0 is how the report says off-screen, so a shot inside the picture must not
			// produce it. A computed x of -14 is raised to 1 before the conversion to unsigned,
			// which would otherwise turn it into 65522.
			return {static_cast<uint16_t>(std::max<int64_t>(x, 1)), static_cast<uint16_t>(std::max<int64_t>(y, 1))};
		}

		// Replaces the six screen fields with the row for the running disc. When there is no row
		// they keep what UpdateSettings loaded.
		void GunAutoConfigure(GunCon2State* s)
		{
			const std::string serial = VMHooks::GetDiscSerial();
			const GunCon2GameConfig* row = FindGunCon2GameConfig(serial);
			if (!row)
			{
				Console::WarningFmt("(GunCon2) No automatic config found for '{}'.", serial);
				return;
			}
			// The table holds percentages but GunScreenAxis multiplies by a factor, so 90.25
			// becomes 0.9025.
			s->scale_x = row->scale_x / 100.0f;
			s->scale_y = row->scale_y / 100.0f;
			s->center_x = static_cast<float>(row->center_x);
			s->center_y = static_cast<float>(row->center_y);
			s->screen_width = row->screen_width;
			s->screen_height = row->screen_height;
			Console::WriteLnFmt("(GunCon2) Using automatic config for '{}'", serial);
			Console::WriteLnFmt("  Scale: {}x{}", s->scale_x, s->scale_y);
			Console::WriteLnFmt("  Center Position: {}x{}", row->center_x, row->center_y);
			Console::WriteLnFmt("  Screen Size: {}x{}", row->screen_width, row->screen_height);
		}

		// Runs the one-time screen lookup, then offers the request to the standard descriptor
		// handler, and treats what that declines as a possible SET_REPORT from the game.
		void GunOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			GunCon2State* s = GunState(dev);
			// The game is running by the time it talks to the gun, so its serial is known.
			if (!s->auto_config_done && !s->custom_config)
			{
				GunAutoConfigure(s);
				// Set even if the disc had no row, so the search and its warning happen once per
				// device. The flag also stops UpdateSettings from loading unforced screen settings
				// over the table's values. With custom_config on it stays false, so switching that
				// setting off later still leads to a lookup at the next request.
				s->auto_config_done = true;
			}

			Console::VerboseWriteLn("guncon2: req %04X val: %04X idx: %04X len: %d\n", request, value, index, length);
			// Set before the standard handler runs, so that a status the handler chooses is not
			// overwritten afterwards.
			p->status = USBPacketStatus::Success;
			if (usb_desc_standard_request(dev, p, request, value, index, length, data) >= 0)
				return;

			if (request == GUNCON2_SET_PARAM)
			{
				// Each value arrives low byte first. The cast to int16_t restores the sign: bytes
				// 0xF6 0xFF make 0xFFF6, which is -10.
				s->param_x = static_cast<int16_t>(data[0] | (data[1] << 8));
				s->param_y = static_cast<int16_t>(data[2] | (data[3] << 8));
				s->param_mode = static_cast<uint16_t>(data[4] | (data[5] << 8));
				Console::VerboseWriteLn("GunCon2 Set Param %04X %d %d", s->param_mode, s->param_x, s->param_y);
				return;
			}

			// Reached by requests that neither the standard handler nor the branch above took; a
			// stall is how USB reports an unsupported request.
			p->status = USBPacketStatus::Stall;
		}

		// Builds one report per IN packet. The calibration countdown advances here, so a
		// calibration shot is measured in reports the game reads, not in time.
		void GunOnData(USBDevice* dev, USBPacket* p)
		{
			GunCon2State* s = GunState(dev);
			// A packet without an endpoint counts as endpoint 0 and is therefore stalled below.
			const unsigned ep = p->ep ? p->ep->nr : 0u;
			if (p->pid != USB_TOKEN_IN || ep != 1)
			{
				Console::Error("Unhandled GunCon2 request pid=%d ep=%u", p->pid, ep);
				p->status = USBPacketStatus::Stall;
				return;
			}

			auto [x, y] = GunAimPosition(s);
			// Inverted because the game sees pressed buttons as 0 bits: nothing held gives 0xFFFF,
			// the trigger alone 0xDFFF. The narrowing drops bits 16 and 17, so the off-screen and
			// calibration bindings never show up as buttons.
			uint16_t word = static_cast<uint16_t>(~s->buttons);

			// The timer test keeps a held button from restarting a running shot. If the button is
			// still down once the countdown reaches 0, the next report begins a new shot with a
			// fresh position.
			if ((s->buttons & (1u << GUNCON2_BIND_RECALIBRATE)) && s->calibration_timer == 0)
			{
				s->calibration_timer = GUNCON2_CALIBRATION_REPORTS;
				s->calibration_pos_x = x;
				s->calibration_pos_y = y;
			}

			// The trigger is held for the whole shot. Timer values 12 down to 6 give seven reports
			// at the frozen position, then 5 down to 1 give five reports at 0, 0. A running shot
			// takes precedence over the off-screen button, which is looked at in the else branch.
			if (s->calibration_timer != 0)
			{
				word &= static_cast<uint16_t>(~GUNCON2_TRIGGER_BIT);
				x = s->calibration_pos_x;
				y = s->calibration_pos_y;
				if (s->calibration_timer < GUNCON2_CALIBRATION_OFFSCREEN_BELOW)
				{
					x = 0;
					y = 0;
				}
				s->calibration_timer--;
			}
			else if (s->buttons & (1u << GUNCON2_BIND_SHOOT_OFFSCREEN))
			{
				word &= static_cast<uint16_t>(~GUNCON2_TRIGGER_BIT);
				x = 0;
				y = 0;
			}

			// Three little-endian words: buttons, x, y. An x of 390 (0x0186) is sent as 0x86 0x01.
			uint8_t report[GUNCON2_REPORT_SIZE] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
				static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(y),
				static_cast<uint8_t>(y >> 8)};
			usb_packet_copy(p, report, sizeof(report));
		}

		void GunDestroy(USBDevice* dev)
		{
			GunCon2State* s = GunState(dev);
			// The slot number is read from the state, so the cursor has to be removed before the
			// delete. Without an image there is no cursor of this gun to remove.
			if (!s->cursor_path.empty())
				GunClearCursor(GunCursorIndex(s, s->relative_mode));
			delete s;
		}
	} // namespace

	void SetHostHooks(const HostHooks& hooks)
	{
		// Replaces the whole set, so an entry left null in the new one switches that hook off.
		// Existing guns pick up the change at their next call, since they keep no copy.
		s_guncon_hooks = hooks;
	}

	// "#aabbcc" gives 0xAABBCC, "12zz" stops at the first z and gives 0x12, and "zz" gives white.
	uint32_t ParseCursorColour(std::string_view text)
	{
		constexpr uint32_t white = 0xFFFFFF;
		if (!text.empty() && text.front() == '#')
			text.remove_prefix(1);
		// 64 bits wide so that a ninth significant digit shows up as a value above 0xFFFFFFFF
		// instead of wrapping. Leading zeros do not count towards that limit.
		uint64_t value = 0;
		size_t digits = 0;
		for (const char c : text)
		{
			uint32_t digit;
			if (c >= '0' && c <= '9')
				digit = static_cast<uint32_t>(c - '0');
			else if (c >= 'a' && c <= 'f')
				digit = static_cast<uint32_t>(c - 'a' + 10);
			else if (c >= 'A' && c <= 'F')
				digit = static_cast<uint32_t>(c - 'A' + 10);
			else
				break;
			value = value * 16 + digit;
			if (value > 0xFFFFFFFFu)
				return white;
			digits++;
		}
		// Counting digits separates "#0", which is black, from text without a digit, which is
		// white; both leave value at 0.
		return digits ? static_cast<uint32_t>(value) : white;
	}

	// The returned pointer refers to the static table, so it stays valid and must not be freed.
	const GunCon2GameConfig* FindGunCon2GameConfig(std::string_view serial)
	{
		for (const GunCon2GameConfig& row : s_guncon_games)
		{
			if (serial == row.serial)
				return &row;
		}
		return nullptr;
	}

	const char* GunCon2Device::Name() const
	{
		return "GunCon 2";
	}

	const char* GunCon2Device::TypeName() const
	{
		return GUNCON2_TYPE_NAME;
	}

	const char* GunCon2Device::IconName() const
	{
		return "\u244F";
	}

	std::span<const InputBindingInfo> GunCon2Device::Bindings(uint32_t subtype) const
	{
		return s_guncon_bindings;
	}

	std::span<const SettingInfo> GunCon2Device::Settings(uint32_t subtype) const
	{
		return s_guncon_settings;
	}

	// Returns null when the descriptors are refused. Otherwise the caller receives the device, and
	// GunDestroy, reached through ops.destroy, is what frees it.
	USBDevice* GunCon2Device::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		GunCon2State* s = new GunCon2State();
		// Must precede UpdateSettings, which uses the port to find the configuration and to choose
		// the cursor slot.
		s->port = static_cast<int32_t>(port);
		if (!usb_desc_init_full_speed(s, s->desc, s->desc_dev, s_guncon_dev_descriptor, s_guncon_config_descriptor,
				s_guncon_strings))
		{
			delete s;
			return nullptr;
		}
		s->ops.on_control = GunOnControl;
		s->ops.on_data = GunOnData;
		s->ops.destroy = GunDestroy;
		UpdateSettings(s, si);
		return s;
	}

	float GunCon2Device::GetBindingValue(const USBDevice* dev, uint32_t bind_index) const
	{
		// The modulo keeps the shift below the width of the 32-bit word, where a larger shift
		// would be undefined.
		return (GunState(dev)->buttons & (1u << (bind_index % 32))) ? 1.0f : 0.0f;
	}

	void GunCon2Device::SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const
	{
		GunCon2State* s = GunState(dev);
		// Covers bits 0 to 17, the report buttons and the two special shots. Analogue sources
		// count as pressed from 0.5 upwards.
		if (bind_index <= GUNCON2_BIND_RECALIBRATE)
		{
			const uint32_t bit = 1u << bind_index;
			if (value >= 0.5f)
				s->buttons |= bit;
			else
				s->buttons &= ~bit;
			return;
		}

		float* axis;
		switch (bind_index)
		{
			case GUNCON2_BIND_RELATIVE_LEFT: axis = &s->relative_left; break;
			case GUNCON2_BIND_RELATIVE_RIGHT: axis = &s->relative_right; break;
			case GUNCON2_BIND_RELATIVE_UP: axis = &s->relative_up; break;
			case GUNCON2_BIND_RELATIVE_DOWN: axis = &s->relative_down; break;
			default: return;
		}
		// Skips the cursor call when an input source repeats the same value.
		if (*axis == value)
			return;
		*axis = value;
		// Without an image there is no cursor to move. The aim itself needs no push: GunOnData
		// reads the relative fields for each report.
		if (!s->cursor_path.empty())
			GunMoveCursor(s);
	}

	bool GunCon2Device::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		GunCon2State* s = GunState(dev);
		if (!sw.DoMarker("GunCon2Device"))
			return false;

		// The order and types of these calls are the save-state layout, used for both saving and
		// loading. Buttons and relative axes are left out, so loading a state does not change what
		// the player is holding.
		sw.Do(&s->param_x);
		sw.Do(&s->param_y);
		sw.Do(&s->param_mode);
		sw.Do(&s->calibration_timer);
		sw.Do(&s->calibration_pos_x);
		sw.Do(&s->calibration_pos_y);
		sw.Do(&s->auto_config_done);

		// The screen a state's automatic configuration found comes back with it, unless the user's
		// own screen settings rule.
		float scale_x = s->scale_x;
		float scale_y = s->scale_y;
		float center_x = s->center_x;
		float center_y = s->center_y;
		int32_t screen_width = s->screen_width;
		int32_t screen_height = s->screen_height;
		// Transferred through locals in all cases, used or not, so the layout does not depend on
		// the settings and a failed read leaves the live screen as it was.
		sw.Do(&scale_x);
		sw.Do(&scale_y);
		sw.Do(&center_x);
		sw.Do(&center_y);
		sw.Do(&screen_width);
		sw.Do(&screen_height);
		if (sw.HasError())
			return false;

		// auto_config_done has just come from the state. If it is false, the current screen stays
		// and the next control request performs the lookup.
		if (sw.IsReading() && !s->custom_config && s->auto_config_done)
		{
			s->scale_x = scale_x;
			s->scale_y = scale_y;
			s->center_x = center_x;
			s->center_y = center_y;
			s->screen_width = screen_width;
			s->screen_height = screen_height;
		}
		return true;
	}

	void GunCon2Device::UpdateSettings(USBDevice* dev, SettingsInterface& si) const
	{
		GunCon2State* s = GunState(dev);
		const uint32_t port = static_cast<uint32_t>(s->port);

		// Read first because the next test depends on the new value, not on the previous one.
		s->custom_config = USB::GetConfigBool(si, port, GUNCON2_TYPE_NAME, "custom_config", false);
		// Once the game table has been applied, the screen settings count only when forced.
		if (s->custom_config || !s->auto_config_done)
		{
			s->screen_width = USB::GetConfigInt(si, port, GUNCON2_TYPE_NAME, "screen_width", 640);
			s->screen_height = USB::GetConfigInt(si, port, GUNCON2_TYPE_NAME, "screen_height", 240);
			s->center_x = USB::GetConfigFloat(si, port, GUNCON2_TYPE_NAME, "center_x", 320.0f);
			s->center_y = USB::GetConfigFloat(si, port, GUNCON2_TYPE_NAME, "center_y", 120.0f);
			s->scale_x = USB::GetConfigFloat(si, port, GUNCON2_TYPE_NAME, "scale_x", 100.0f) / 100.0f;
			s->scale_y = USB::GetConfigFloat(si, port, GUNCON2_TYPE_NAME, "scale_y", 100.0f) / 100.0f;
		}

		std::string cursor_path = USB::GetConfigString(si, port, GUNCON2_TYPE_NAME, "cursor_path", "");
		const float cursor_scale = USB::GetConfigFloat(si, port, GUNCON2_TYPE_NAME, "cursor_scale", 1.0f);
		const uint32_t cursor_colour =
			ParseCursorColour(USB::GetConfigString(si, port, GUNCON2_TYPE_NAME, "cursor_color", ""));

		// Has to be taken before relative_mode changes, or the slot the old cursor occupies could
		// no longer be worked out.
		const uint32_t old_index = GunCursorIndex(s, s->relative_mode);
		s->relative_mode = std::any_of(std::begin(s_guncon_relative_binds), std::end(s_guncon_relative_binds),
			[&](const char* bind) { return USB::ConfigKeyExists(si, port, GUNCON2_TYPE_NAME, bind); });
		const uint32_t index = GunCursorIndex(s, s->relative_mode);

		// Binding the first relative axis on port 1 moves the gun from slot 0 to slot 2, so slot 0
		// is cleared and the image is set again in the new slot. With the slot and all three
		// cursor values unchanged, returning here avoids setting the same image again.
		if (index != old_index)
			GunClearCursor(old_index);
		else if (cursor_path == s->cursor_path && cursor_scale == s->cursor_scale && cursor_colour == s->cursor_colour)
			return;

		// Remembered before the assignment below overwrites the path; it tells a removed image
		// from one that was never set.
		const bool had_path = !s->cursor_path.empty();
		s->cursor_path = std::move(cursor_path);
		s->cursor_scale = cursor_scale;
		s->cursor_colour = cursor_colour;
		if (!s->cursor_path.empty())
		{
			GunSetCursor(index, s->cursor_path, s->cursor_scale, s->cursor_colour);
			// Places the new cursor at once; otherwise it would wait for the next change of a
			// relative axis.
			GunMoveCursor(s);
		}
		else if (had_path)
		{
			GunClearCursor(index);
		}
	}
} // namespace usb_lightgun
