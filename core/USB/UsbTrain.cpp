// Train controllers.

#include "core/USB/UsbTrain.h"

#include "common/Console.h"
#include "core/StateWrapper.h"
#include "core/USB/USB.h"
#include "core/USB/UsbPadInput.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

namespace usb_pad
{
	namespace
	{
		// One name serves three uses: TypeName() returns it, TrainReadSettings reads the
		// configuration under it, and Freeze writes it as the save state marker. Changing it would
		// orphan stored settings and make existing states fail the marker check.
		constexpr const char* TRAIN_TYPE_NAME = "TrainController";

		// Bind indexes; buttons are bit (index - TRAIN_BUTTON_FIRST) of `buttons`.
		enum : uint32_t
		{
			// The levers and the d-pad have fields of their own; the indexes from here to
			// TRAIN_DPAD_LEFT are handled case by case in GetBindingValue and SetBindingValue.
			TRAIN_POWER = 0,
			TRAIN_BRAKE = 1,
			TRAIN_DPAD_UP = 2,
			TRAIN_DPAD_RIGHT = 3,
			TRAIN_DPAD_DOWN = 4,
			TRAIN_DPAD_LEFT = 5,
			// Indexes 6 to 16 cover bits 0 to 10, so bind index 13 is bit 13 - 6 = 7,
			// TRAIN_POWER_UP. A new button needs TRAIN_BUTTON_LAST raised too, or both binding
			// methods ignore it.
			TRAIN_BUTTON_FIRST = 6,
			TRAIN_BUTTON_LAST = 16,
		};

		// Button bits.
		enum : uint16_t
		{
			// Subtypes share these bits under different names, and TrainBuildReport moves them to
			// the places each report wants. The order of the first four matters: the master
			// controller's label tables are indexed by bit number, and the Type 2 report sends the
			// low byte as it stands.
			TRAIN_B = 1 << 0, // also Horn
			TRAIN_A = 1 << 1, // also Announce
			TRAIN_C = 1 << 2, // also Left Door
			TRAIN_D = 1 << 3, // also Right Door, ATS, the master controller's S
			TRAIN_SELECT = 1 << 4,
			TRAIN_START = 1 << 5,
			TRAIN_CAMERA = 1 << 6, // also Close
			// This bit and the three after it act as steps rather than held states:
			// TrainStepPosition moves a lever or reverser by one for a press, and no report
			// carries the bits for the subtypes that bind them.
			TRAIN_POWER_UP = 1 << 7,
			TRAIN_POWER_DOWN = 1 << 8,
			TRAIN_REVERSER_UP = 1 << 9,
			TRAIN_REVERSER_DOWN = 1 << 10,
		};

		// Notch positions of the "Train Mascon": 0 (emergency brake) to 12.
		constexpr int8_t TRAIN_MASCON_MAX_POSITION = 12;
		// The reverser runs from 0 to 2. The three reverser labels and the `reverser_code` table
		// are indexed by it directly, so raising the limit means extending both.
		constexpr int8_t TRAIN_MAX_REVERSER = 2;

		// The master controller's texts: lever notches, reverser positions, then buttons B, A, C and S
		// pressed and released.
		constexpr std::array<const char*, 16> s_train_lever_labels = {"TSB20", "TSB30", "TSB40", "TSE99", "TSA05",
			"TSA15", "TSA25", "TSA35", "TSA45", "TSA50", "TSA55", "TSA65", "TSA75", "TSA85", "TSA95", "TSB60"};
		// Indexed by `reverser` without a clamp; TrainStepPosition keeps that value within 0 to 2.
		constexpr std::array<const char*, 3> s_train_reverser_labels = {"TSG00", "TSG50", "TSG99"};
		// Entry i belongs to button bit i, here and in the released labels, so the two tables must
		// keep the same order and length.
		constexpr std::array<const char*, 4> s_train_pressed_labels = {"TSY99", "TSX99", "TSZ99", "TSK99"};
		constexpr std::array<const char*, 4> s_train_released_labels = {"TSY00", "TSX00", "TSZ00", "TSK00"};
		// The label index of position 0 with eight brake notches; neutral is index 9.
		constexpr int TRAIN_LEVER_LABEL_BASE = 8;

		// In subtype order, as the number picked here is the `subtype` the other methods receive.
		// The array's elements are not const because SubTypes() returns a span of mutable pointers
		// to const text.
		const char* s_train_subtypes[] = {
			"Type 2", "Shinkansen", "Ryoj\u014Dhen", "Train Mascon", "Master Controller"};
		static_assert(std::size(s_train_subtypes) == TRAIN_SUBTYPE_COUNT);

		// CreateDevice picks the row by subtype number, so the rows must follow the order of
		// s_train_subtypes.
		constexpr uint8_t s_train_dev_descriptors[TRAIN_SUBTYPE_COUNT][18] = {
			{0x12, 0x01, 0x10, 0x01, 0xFF, 0x04, 0x00, 0x08, 0xE4, 0x0A, 0x04, 0x00, 0x02, 0x01, 0x01, 0x02, 0x03,
				0x01},
			{0x12, 0x01, 0x10, 0x01, 0xFF, 0x05, 0x00, 0x08, 0xE4, 0x0A, 0x05, 0x00, 0x02, 0x01, 0x01, 0x02, 0x03,
				0x01},
			{0x12, 0x01, 0x10, 0x01, 0xFF, 0xFF, 0x00, 0x08, 0xE4, 0x0A, 0x07, 0x00, 0x02, 0x01, 0x01, 0x02, 0x03,
				0x01},
			{0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x06, 0x1C, 0xA7, 0x77, 0x02, 0x02, 0x01, 0x02, 0x03,
				0x01},
			{0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0x7B, 0x06, 0x03, 0x23, 0x00, 0x03, 0x01, 0x02, 0x00,
				0x01},
		};

		// Used for the first three subtypes; the "Train Mascon" and the master controller replace
		// it in CreateDevice.
		constexpr uint8_t s_train_hid_config_descriptor[] = {0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xA0, 0xFA,
			0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x14};
		constexpr uint8_t s_train_mascon_config_descriptor[] = {0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x04, 0xA0, 0x32,
			0x09, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x14};
		constexpr uint8_t s_train_master_config_descriptor[] = {0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
			0x09, 0x04, 0x00, 0x00, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x0A, 0x00, 0x01, 0x07, 0x05,
			0x02, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x83, 0x02, 0x40, 0x00, 0x00};
		// Stops the build when a byte is added to or lost from a table.
		static_assert(sizeof(s_train_hid_config_descriptor) == 25 && sizeof(s_train_mascon_config_descriptor) == 25 &&
					  sizeof(s_train_master_config_descriptor) == 39);

		const char* const s_train_strings_t01[] = {nullptr, "TAITO", "TAITO_DENSYA_CON_T01", "TCPP20009"};
		const char* const s_train_strings_t02[] = {nullptr, "TAITO", "TAITO_DENSYA_CON_T02", "TCPP20011"};
		// Also serves the "Train Mascon" and the master controller, as CreateDevice starts from
		// this table and replaces it only for the first two subtypes. Entry 2 of the chosen table
		// becomes the product description.
		const char* const s_train_strings_t03[] = {nullptr, "TAITO", "TAITO_DENSYA_CON_T03", "TCPP20014"};

		using TrainGen = GenericInputBinding;

		// `index` is the bind index, not the bit number: SetBindingValue subtracts
		// TRAIN_BUTTON_FIRST from it.
		constexpr InputBindingInfo TrainButton(const char* name, const char* display, const char* icon,
			uint16_t index, GenericInputBinding generic)
		{
			return {name, display, icon, InputBindingInfo::Type::Button, index, generic};
		}

		// Both levers are full axes held as a byte from 0 to 255. Only the first three subtypes
		// bind them; the other two move a notch position with buttons instead.
		constexpr InputBindingInfo TRAIN_BIND_POWER = {
			"Power", "Power", "\u21C2", InputBindingInfo::Type::Axis, TRAIN_POWER, TrainGen::LDown};
		constexpr InputBindingInfo TRAIN_BIND_BRAKE = {
			"Brake", "Brake", "\u21BE", InputBindingInfo::Type::Axis, TRAIN_BRAKE, TrainGen::LUp};
		constexpr InputBindingInfo TRAIN_BIND_UP = TrainButton("Up", "D-Pad Up", "\u219F", TRAIN_DPAD_UP, TrainGen::Up);
		constexpr InputBindingInfo TRAIN_BIND_DOWN =
			TrainButton("Down", "D-Pad Down", "\u21A1", TRAIN_DPAD_DOWN, TrainGen::Down);
		constexpr InputBindingInfo TRAIN_BIND_LEFT =
			TrainButton("Left", "D-Pad Left", "\u219E", TRAIN_DPAD_LEFT, TrainGen::Left);
		constexpr InputBindingInfo TRAIN_BIND_RIGHT =
			TrainButton("Right", "D-Pad Right", "\u21A0", TRAIN_DPAD_RIGHT, TrainGen::Right);
		// The plain numbers in these bindings are bind indexes: 10 is bit 10 - 6 = 4,
		// TRAIN_SELECT, and 11 is bit 5, TRAIN_START. They must be kept in step with the button
		// bits by hand.
		constexpr InputBindingInfo TRAIN_BIND_SELECT = TrainButton("Select", "Select", "\u21F7", 10, TrainGen::Select);
		constexpr InputBindingInfo TRAIN_BIND_START = TrainButton("Start", "Start", "\u21F8", 11, TrainGen::Start);
		// Indexes 13 to 16 land on bits 7 to 10, the four that TrainStepPosition looks at.
		constexpr InputBindingInfo TRAIN_BIND_POWER_UP = TrainButton("PowerUp", "Power Up", nullptr, 13, TrainGen::R1);
		constexpr InputBindingInfo TRAIN_BIND_POWER_DOWN =
			TrainButton("PowerDown", "Power Down", nullptr, 14, TrainGen::L1);
		constexpr InputBindingInfo TRAIN_BIND_REVERSER_UP =
			TrainButton("ReverserUp", "Reverser Up", nullptr, 15, TrainGen::R2);
		constexpr InputBindingInfo TRAIN_BIND_REVERSER_DOWN =
			TrainButton("ReverserDown", "Reverser Down", nullptr, 16, TrainGen::L2);

		// Bindings() hands this table to the Shinkansen subtype as well, since both have the same
		// controls and differ only in how the report is laid out.
		constexpr InputBindingInfo s_train_bindings_type2[] = {
			TRAIN_BIND_POWER,
			TRAIN_BIND_BRAKE,
			TRAIN_BIND_UP,
			TRAIN_BIND_DOWN,
			TRAIN_BIND_LEFT,
			TRAIN_BIND_RIGHT,
			TrainButton("A", "A Button", "\uFF21", 7, TrainGen::Square),
			TrainButton("B", "B Button", "\uFF22", 6, TrainGen::Cross),
			TrainButton("C", "C Button", "\uFF23", 8, TrainGen::Circle),
			TrainButton("D", "D Button", "\uFF24", 9, TrainGen::Triangle),
			TRAIN_BIND_SELECT,
			TRAIN_BIND_START,
		};

		// Horn, Announce and the doors reuse indexes 6 to 9 of B, A, C and D, so state and lookups
		// need no case for this subtype. Camera, index 12, is the one button the Type 2 table
		// lacks.
		constexpr InputBindingInfo s_train_bindings_ryojohen[] = {
			TRAIN_BIND_POWER,
			TRAIN_BIND_BRAKE,
			TRAIN_BIND_UP,
			TRAIN_BIND_DOWN,
			TRAIN_BIND_LEFT,
			TRAIN_BIND_RIGHT,
			TrainButton("Announce", "Announce", "\uFF22", 7, TrainGen::Circle),
			TrainButton("Horn", "Horn", "\uFF21", 6, TrainGen::Cross),
			TrainButton("LeftDoor", "Left Door", "\uFF2C", 8, TrainGen::Square),
			TrainButton("RightDoor", "Right Door", "\uFF32", 9, TrainGen::Triangle),
			TrainButton("Camera", "Camera Button", "\uF030", 12, TrainGen::R1),
			TRAIN_BIND_SELECT,
			TRAIN_BIND_START,
		};

		// ATS takes the index of D and Close that of Camera, which is why TrainBuildReport reads
		// TRAIN_D and TRAIN_CAMERA for them.
		constexpr InputBindingInfo s_train_bindings_mascon[] = {
			TRAIN_BIND_POWER_UP,
			TRAIN_BIND_POWER_DOWN,
			TRAIN_BIND_REVERSER_UP,
			TRAIN_BIND_REVERSER_DOWN,
			TRAIN_BIND_UP,
			TRAIN_BIND_DOWN,
			TRAIN_BIND_LEFT,
			TRAIN_BIND_RIGHT,
			TrainButton("ATS", "ATS", nullptr, 9, TrainGen::Triangle),
			TrainButton("Close", "Close", nullptr, 12, TrainGen::R3),
			TrainButton("A", "A Button", nullptr, 7, TrainGen::Square),
			TrainButton("B", "B Button", nullptr, 6, TrainGen::Cross),
			TrainButton("C", "C Button", nullptr, 8, TrainGen::Circle),
			TRAIN_BIND_SELECT,
			TRAIN_BIND_START,
		};

		// There is no d-pad, Select or Start here, because TrainMasterReply has texts only for the
		// lever, the reverser and bits 0 to 3.
		constexpr InputBindingInfo s_train_bindings_master[] = {
			TRAIN_BIND_POWER_UP,
			TRAIN_BIND_POWER_DOWN,
			TRAIN_BIND_REVERSER_UP,
			TRAIN_BIND_REVERSER_DOWN,
			TrainButton("S", "S", "\uFF33", 9, TrainGen::Cross),
			TrainButton("A", "A", "\uFF21", 7, TrainGen::Square),
			TrainButton("B", "B", "\uFF22", 6, TrainGen::Triangle),
			TrainButton("C", "C", "\uFF23", 8, TrainGen::Circle),
		};

		constexpr SettingInfo s_train_passthrough_settings[] = {
			{SettingInfo::Type::Boolean, "Passthrough", "Axes Passthrough",
				"Passes through the unprocessed input axis to the game. Enable if you are using a compatible Densha De "
				"Go! controller. Disable if you are using any other joystick.",
				"false", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f},
		};

		// The defaults 5 and 8 appear again as fallbacks in TrainReadSettings, which also clamps
		// the counts; a change to a default or range has to be made in both places.
		constexpr SettingInfo s_train_master_settings[] = {
			{SettingInfo::Type::Integer, "power_notches", "Power notches", "Selects the number of power notches (3-6)",
				"5", "3", "6", "1", nullptr, nullptr, nullptr, 1.0f},
			{SettingInfo::Type::Integer, "brake_notches", "Brake notches", "Selects the number of brake notches (5-8)",
				"8", "5", "8", "1", nullptr, nullptr, nullptr, 1.0f},
		};

		// The cast is unchecked, so `dev` must be a device that TrainDevice::CreateDevice made.
		TrainDeviceState* TrainState(USBDevice* dev) { return static_cast<TrainDeviceState*>(dev); }
		const TrainDeviceState* TrainState(const USBDevice* dev) { return static_cast<const TrainDeviceState*>(dev); }

		// A lever's steps: the first row whose threshold the lever value is above gives the byte.
		struct TrainStep
		{
			// Signed and wider than the lever byte, so that -1 is below every lever value, 0
			// included.
			int above;
			uint8_t value;
		};

		// The first match wins, so rows must run from the highest threshold down. Thresholds are
		// exclusive: in the Type 2 brake table a lever at 89 is not above 89 and gives 0x94 from
		// the next row, while 90 gives 0x9A.
		template <size_t N>
		uint8_t TrainStepValue(const TrainStep (&steps)[N], uint8_t lever)
		{
			for (const TrainStep& step : steps)
			{
				if (lever > step.above)
					return step.value;
			}
			return steps[N - 1].value;
		}

		// The last row of each table catches everything (threshold -1).
		constexpr TrainStep s_train_type2_brake[] = {{247, 0xB9}, {229, 0xB5}, {201, 0xB2}, {173, 0xAF}, {145, 0xA8},
			{117, 0xA2}, {89, 0x9A}, {61, 0x94}, {33, 0x8A}, {-1, 0x79}};
		// The values fall as the lever rises: 0 to 39 reports 0x81, and 248 and up reports 0x00.
		// In the Shinkansen power table they rise with the lever instead.
		constexpr TrainStep s_train_type2_power[] = {{247, 0x00}, {199, 0x21}, {151, 0x3F}, {87, 0x54}, {39, 0x6D},
			{-1, 0x81}};
		constexpr TrainStep s_train_shinkansen_brake[] = {{247, 0xFB}, {201, 0xDF}, {173, 0xC3}, {145, 0xA7},
			{117, 0x8B}, {89, 0x70}, {61, 0x54}, {33, 0x38}, {-1, 0x1C}};
		constexpr TrainStep s_train_shinkansen_power[] = {{246, 0xFB}, {227, 0xE9}, {208, 0xD7}, {189, 0xC6},
			{170, 0xB4}, {151, 0xA2}, {132, 0x90}, {113, 0x7E}, {94, 0x6C}, {75, 0x5A}, {56, 0x48}, {37, 0x36},
			{18, 0x24}, {-1, 0x12}};
		constexpr TrainStep s_train_ryojohen_power[] = {{191, 0xF0}, {143, 0xB4}, {79, 0x78}, {47, 0x3C}, {-1, 0x00}};

		// The "Ryojōhen" brake is computed between its two ends.
		uint8_t TrainRyojohenBrake(uint8_t b)
		{
			// Both ends are fixed values, so a lever that rests slightly off its stop still
			// reports the end position.
			if (b < 25)
				return 35;
			if (b > 247)
				return 215;
			// `(b / 5) * 4` leaves the two low bits clear and `b / 85` is at most 2 here, so the
			// OR works as an addition. A lever at 100 gives (80 | 1) + 9 = 90, and 247 gives (196
			// | 2) + 9 = 207, so the result fits the byte.
			return static_cast<uint8_t>((((b / 5) * 4) | (b / 85)) + 9);
		}

		// Bit `from` of the buttons as bit `to`.
		uint8_t TrainBit(uint16_t buttons, uint16_t from, int to)
		{
			// `from` is a mask while `to` is a bit number from 0 to 7: TrainBit(b, TRAIN_D, 0)
			// turns 0x08 into 0x01. D-pad flags can be passed as well, as they widen to 16 bits.
			return (buttons & from) ? static_cast<uint8_t>(1u << to) : 0;
		}

		// The buttons pressed since the last read: each counts once, however long it is held.
		uint16_t TrainPressesSinceRead(const TrainDeviceState* s)
		{
			// A button tapped and let go between two reads is no longer in `buttons`; only
			// `pressed_since_read` still knows of it. Several taps within one interval share a
			// single bit and count as one.
			return s->pressed_since_read | static_cast<uint16_t>(s->buttons & ~s->previous_buttons);
		}

		// Moves the lever and the reverser by at most one each way per read, within 0 and their
		// limits. Up is handled before down, so both together cancel out except at the top: from
		// 12 of 12, up does nothing and down leaves 11.
		void TrainStepPosition(TrainDeviceState* s, uint16_t presses, int max_position)
		{
			if ((presses & TRAIN_POWER_UP) && s->position < max_position)
				s->position++;
			if ((presses & TRAIN_POWER_DOWN) && s->position > 0)
				s->position--;
			if ((presses & TRAIN_REVERSER_UP) && s->reverser < TRAIN_MAX_REVERSER)
				s->reverser++;
			if ((presses & TRAIN_REVERSER_DOWN) && s->reverser > 0)
				s->reverser--;
		}

		// Makes the current buttons the baseline for the next read. It must run after the presses
		// have been used, or they are lost; if it were left out, one press would move the lever
		// again on every read.
		void TrainEndRead(TrainDeviceState* s)
		{
			s->previous_buttons = s->buttons;
			s->pressed_since_read = 0;
			s->released_since_read = 0;
		}

		// Position 0 and the neutral position between brake and power join the notches, and
		// counting from 0 takes one off again. With 5 power and 8 brake notches the top is 14,
		// with neutral at 9.
		int TrainMasterMaxPosition(const TrainDeviceState* s)
		{
			return s->power_notches + s->brake_notches + 1;
		}

		// The master controller's reply: the lever label when the position changed, the reverser
		// label when it changed, then each button's presses and releases since the last read.
		std::string TrainMasterReply(TrainDeviceState* s)
		{
			// Each text is five characters and a carriage return. The lever is stepped before
			// anything is compared, so a press shows in the very reply that consumes it.
			std::string text;
			TrainStepPosition(s, TrainPressesSinceRead(s), TrainMasterMaxPosition(s));

			if (static_cast<uint8_t>(s->position) != s->last_sent_position)
			{
				// Subtracting the brake notches keeps neutral on the same label for any count.
				// With 8 brake notches position 0 is index 0 and neutral, position 9, is index 9;
				// with 5, position 0 is index 3 and neutral, position 6, is again 9. Six power
				// notches end at index 15, the last label.
				const int index = std::clamp(TRAIN_LEVER_LABEL_BASE + s->position - s->brake_notches, 0,
					static_cast<int>(s_train_lever_labels.size()) - 1);
				text += s_train_lever_labels[index];
				text += '\r';
				s->last_sent_position = static_cast<uint8_t>(s->position);
			}
			if (static_cast<uint8_t>(s->reverser) != s->last_sent_reverser)
			{
				text += s_train_reverser_labels[static_cast<size_t>(s->reverser)];
				text += '\r';
				s->last_sent_reverser = static_cast<uint8_t>(s->reverser);
			}

			for (size_t i = 0; i < s_train_pressed_labels.size(); i++)
			{
				const uint16_t bit = static_cast<uint16_t>(1u << i);
				// `down` follows what the game has been told so far, starting from the state at
				// the last read, so press and release texts for a button always alternate.
				bool down = (s->previous_buttons & bit) != 0;
				// A B button tapped between two reads sends TSY99 then TSY00. One held at the last
				// read, let go and pressed again sends TSY00 then TSY99: the latched press is
				// skipped because `down` is still set, and the final check against the current
				// state adds it.
				auto press = [&]() {
					text += s_train_pressed_labels[i];
					text += '\r';
					down = true;
				};
				auto release = [&]() {
					text += s_train_released_labels[i];
					text += '\r';
					down = false;
				};
				// In the order they can have happened: a press after the last read, a release after
				// it, and the button's state now (pressed again, or released).
				if ((s->pressed_since_read & bit) && !down)
					press();
				if ((s->released_since_read & bit) && down)
					release();
				// Covers the last change: without it a button that was let go and is held again
				// would stay reported as released.
				const bool now = (s->buttons & bit) != 0;
				if (now && !down)
					press();
				else if (!now && down)
					release();
			}
			// Comes after the loop, which still needs the old button state and both latches.
			TrainEndRead(s);
			return text;
		}

		// Endpoint 2 asks for a resend, endpoint 1 stalls, and IN packets elsewhere carry the text
		// reply. The bytes written to endpoint 2 are not looked at.
		void TrainMasterOnData(TrainDeviceState* s, USBPacket* p)
		{
			const int ep = p->ep ? p->ep->nr : 0;
			if (ep == 2)
			{
				// Whatever the game wrote, it wants the lever and reverser again.
				s->last_sent_position = TRAIN_NOTHING_SENT;
				// With both records reset, the next reply names the lever and the reverser even if
				// neither has moved.
				s->last_sent_reverser = TRAIN_NOTHING_SENT;
				return;
			}
			if (ep == 1)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}
			if (p->pid != USB_TOKEN_IN)
				return; // nothing to take from the game on the other endpoints

			// What did not fit last time goes out first, so the game receives the texts in order.
			// The clear is needed because a moved-from string may hold anything.
			std::string text = std::move(s->pending_reply);
			s->pending_reply.clear();
			text += TrainMasterReply(s);
			// The lower bound of 0 keeps a negative difference from becoming a huge size in the
			// cast.
			const size_t room = static_cast<size_t>(std::max(p->size - p->actual_length, 0));
			const size_t n = std::min(room, text.size());
			usb_packet_copy(p, text.data(), n);
			// TrainMasterReply has already marked these events as sent, so dropping the rest would
			// lose them. If "TSA50\rTSG50\r" meets room for 10 bytes, "0\r" waits for the next
			// read. When everything fitted, `n` equals the length and the string becomes empty.
			s->pending_reply.assign(text, n, std::string::npos);
		}

		// The report of subtypes 0-3 into `r`; its length.
		int TrainBuildReport(TrainDeviceState* s, uint8_t (&r)[8])
		{
			// The hat is derived from the d-pad flags at each read, so SetBindingValue only has to
			// maintain `dpad`.
			s->hat = HatFromDPad(s->dpad);
			const uint16_t b = s->buttons;
			switch (s->subtype)
			{
				case TRAIN_TYPE2:
					// Passthrough sends the lever bytes unchanged; otherwise the table turns them
					// into the values of this subtype's notches. The next two subtypes do the same
					// with their own tables.
					r[0] = 0x01;
					r[1] = s->passthrough ? s->brake : TrainStepValue(s_train_type2_brake, s->brake);
					r[2] = s->passthrough ? s->power : TrainStepValue(s_train_type2_power, s->power);
					r[3] = 0xFF;
					r[4] = s->hat;
					// The report shares the order of the button bits: B, A, C, D, Select, Start
					// from bit 0. The mask drops bits 8 to 10.
					r[5] = static_cast<uint8_t>(b & 0xFF);
					return 6;

				case TRAIN_SHINKANSEN:
					r[0] = s->passthrough ? s->brake : TrainStepValue(s_train_shinkansen_brake, s->brake);
					r[1] = s->passthrough ? s->power : TrainStepValue(s_train_shinkansen_power, s->power);
					r[2] = 0xFF;
					r[3] = s->hat;
					// D, C, B, A, Select, Start.
					r[4] = TrainBit(b, TRAIN_D, 0) | TrainBit(b, TRAIN_C, 1) | TrainBit(b, TRAIN_B, 2) |
						   TrainBit(b, TRAIN_A, 3) | TrainBit(b, TRAIN_SELECT, 4) | TrainBit(b, TRAIN_START, 5);
					r[5] = 0x00;
					return 6;

				case TRAIN_RYOJOHEN:
					r[0] = s->passthrough ? s->brake : TrainRyojohenBrake(s->brake);
					r[1] = s->passthrough ? s->power : TrainStepValue(s_train_ryojohen_power, s->power);
					r[2] = 0xFF;
					r[3] = s->hat;
					// Horn, Announce, Camera, Left Door, Right Door, Select, Start.
					r[4] = TrainBit(b, TRAIN_B, 0) | TrainBit(b, TRAIN_A, 1) | TrainBit(b, TRAIN_CAMERA, 2) |
						   TrainBit(b, TRAIN_C, 3) | TrainBit(b, TRAIN_D, 4) | TrainBit(b, TRAIN_SELECT, 5) |
						   TrainBit(b, TRAIN_START, 6);
					r[5] = r[6] = r[7] = 0x00;
					return 8;

				// Only subtype 3 gets here: TrainOnData sends the master controller elsewhere and
				// CreateDevice refuses higher numbers.
				default: // the "Train Mascon"
				{
					// Building this report changes state, as it uses up the latched presses, so it
					// must be built once for each packet that is answered.
					TrainStepPosition(s, TrainPressesSinceRead(s), TRAIN_MASCON_MAX_POSITION);
					TrainEndRead(s);
					// Reverser 0 (back) reports 1, the middle 0.
					static constexpr uint8_t reverser_code[TRAIN_MAX_REVERSER + 1] = {1, 0, 2};
					const uint8_t d = s->dpad;
					r[0] = 0x01;
					// The reverser code fills the high four bits and the position, counted from 1,
					// the low four. Reverser 2 at position 4 gives 0x25, and position 12 gives a
					// low half of 0xD, so the mask cuts nothing off.
					r[1] = static_cast<uint8_t>((reverser_code[s->reverser] << 4) | ((s->position + 1) & 0x0F));
					// ATS, Close, A (twice), B, C.
					r[2] = TrainBit(b, TRAIN_D, 0) | TrainBit(b, TRAIN_CAMERA, 1) | TrainBit(b, TRAIN_A, 2) |
						   TrainBit(b, TRAIN_A, 3) | TrainBit(b, TRAIN_B, 4) | TrainBit(b, TRAIN_C, 5);
					// Start, Select, then the d-pad up, down, left, right.
					r[3] = TrainBit(b, TRAIN_START, 0) | TrainBit(b, TRAIN_SELECT, 1) | TrainBit(d, PAD_DPAD_UP, 2) |
						   TrainBit(d, PAD_DPAD_DOWN, 3) | TrainBit(d, PAD_DPAD_LEFT, 4) |
						   TrainBit(d, PAD_DPAD_RIGHT, 5);
					return 4;
				}
			}
		}

		// Apart from the master controller, the subtypes answer only IN packets on endpoint 1; all
		// else is logged and stalled. A packet without an endpoint counts as endpoint 0.
		void TrainOnData(USBDevice* dev, USBPacket* p)
		{
			TrainDeviceState* s = TrainState(dev);
			if (s->subtype == TRAIN_MASTER_CONTROLLER)
			{
				TrainMasterOnData(s, p);
				return;
			}
			const unsigned ep = p->ep ? p->ep->nr : 0;
			if (p->pid != USB_TOKEN_IN || ep != 1)
			{
				Console::Error("Unhandled TrainController request pid=%d ep=%u", p->pid, ep);
				p->status = USBPacketStatus::Stall;
				return;
			}
			uint8_t report[8] = {};
			const int length = TrainBuildReport(s, report);
			usb_packet_copy(p, report, static_cast<size_t>(length));
		}

		// Only what usb_desc_standard_request accepts is answered; a negative result stalls the
		// request, so the game sees it refused.
		void TrainOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			if (usb_desc_standard_request(dev, p, request, value, index, length, data) < 0)
				p->status = USBPacketStatus::Stall;
		}

		// A lever value of 0 is the low end of each table, so after a reset Type 2 without
		// passthrough reports 0x79 for the brake and 0x81 for power.
		void TrainOnReset(USBDevice* dev)
		{
			TrainDeviceState* s = TrainState(dev);
			s->power = 0;
			s->brake = 0;
		}

		// Installed as `ops.destroy`. Deleting through the derived type also releases the state's
		// own members, such as the pending reply text.
		void TrainDestroy(USBDevice* dev)
		{
			delete TrainState(dev);
		}

		// Runs at creation and on every settings change, and relies on `port` and `subtype` being
		// set already. The "Train Mascon" matches neither branch, as it has no settings.
		void TrainReadSettings(TrainDeviceState* s, SettingsInterface& si)
		{
			const uint32_t port = static_cast<uint32_t>(s->port);
			if (s->subtype <= TRAIN_RYOJOHEN)
			{
				s->passthrough = USB::GetConfigBool(si, port, TRAIN_TYPE_NAME, "Passthrough", false);
			}
			else if (s->subtype == TRAIN_MASTER_CONTROLLER)
			{
				// Counts outside the setting's ranges would name levers the label table lacks.
				s->power_notches = static_cast<uint8_t>(std::clamp(USB::GetConfigInt(si, port, TRAIN_TYPE_NAME,
					"power_notches", 5), TRAIN_POWER_NOTCHES_MIN, TRAIN_POWER_NOTCHES_MAX));
				// Both counts must be stored before the position is limited, since the limit is
				// computed from them. A lever at 15 with 6 power and 8 brake notches drops to 9
				// when they become 3 and 5.
				s->brake_notches = static_cast<uint8_t>(std::clamp(USB::GetConfigInt(si, port, TRAIN_TYPE_NAME,
					"brake_notches", 8), TRAIN_BRAKE_NOTCHES_MIN, TRAIN_BRAKE_NOTCHES_MAX));
				// Fewer notches than before: the lever stops at the last one there is.
				s->position = static_cast<int8_t>(std::min<int>(s->position, TrainMasterMaxPosition(s)));
			}
		}
	} // namespace

	const char* TrainDevice::Name() const
	{
		return "Train Controller";
	}

	const char* TrainDevice::TypeName() const
	{
		return TRAIN_TYPE_NAME;
	}

	const char* TrainDevice::IconName() const
	{
		return "\uF238";
	}

	std::span<const char*> TrainDevice::SubTypes() const
	{
		return s_train_subtypes;
	}

	std::span<const InputBindingInfo> TrainDevice::Bindings(uint32_t subtype) const
	{
		switch (subtype)
		{
			case TRAIN_TYPE2:
			case TRAIN_SHINKANSEN:
				return s_train_bindings_type2;
			case TRAIN_RYOJOHEN:
				return s_train_bindings_ryojohen;
			case TRAIN_MASCON:
				return s_train_bindings_mascon;
			case TRAIN_MASTER_CONTROLLER:
				return s_train_bindings_master;
			// An unknown subtype gets an empty list rather than some other subtype's controls.
			default:
				return {};
		}
	}

	std::span<const SettingInfo> TrainDevice::Settings(uint32_t subtype) const
	{
		// Relies on the subtype numbers: the three with analog levers come first. The "Train
		// Mascon" falls through to the empty list.
		if (subtype <= TRAIN_RYOJOHEN)
			return s_train_passthrough_settings;
		if (subtype == TRAIN_MASTER_CONTROLLER)
			return s_train_master_settings;
		return {};
	}

	USBDevice* TrainDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		// Checked before anything is allocated, because the subtype indexes the descriptor table
		// below.
		if (subtype >= TRAIN_SUBTYPE_COUNT)
			return nullptr;

		TrainDeviceState* s = new TrainDeviceState();
		s->port = static_cast<int32_t>(port);
		s->subtype = subtype;

		std::span<const uint8_t> config = s_train_hid_config_descriptor;
		if (subtype == TRAIN_MASCON)
			config = s_train_mascon_config_descriptor;
		else if (subtype == TRAIN_MASTER_CONTROLLER)
			config = s_train_master_config_descriptor;
		std::span<const char* const> strings = s_train_strings_t03;
		if (subtype == TRAIN_TYPE2)
			strings = s_train_strings_t01;
		else if (subtype == TRAIN_SHINKANSEN)
			strings = s_train_strings_t02;
		// Until this succeeds nobody else holds the state, so a failure deletes it directly
		// instead of going through `ops.destroy`.
		if (!usb_desc_init_full_speed(s, s->desc, s->desc_dev, s_train_dev_descriptors[subtype], config, strings))
		{
			delete s;
			return nullptr;
		}

		s->ops.on_reset = TrainOnReset;
		s->ops.on_control = TrainOnControl;
		s->ops.on_data = TrainOnData;
		s->ops.destroy = TrainDestroy;
		s->product_desc = strings[2];
		s->power = 0;
		s->brake = 0;
		// No direction is pressed, so the hat starts at its neutral value.
		s->hat = HatFromDPad(0);
		// Has to follow the assignments of `port` and `subtype`, which decide what is read and
		// from where. The caller gets a device that is released through `ops.destroy`.
		TrainReadSettings(s, si);
		return s;
	}

	// Reads back the live state, not the notch position or the latches: a lever byte of 51 gives
	// 0.2, and buttons and directions give 0 or 1. Indexes past the last button give 0.
	float TrainDevice::GetBindingValue(const USBDevice* dev, uint32_t bind_index) const
	{
		const TrainDeviceState* s = TrainState(dev);
		switch (bind_index)
		{
			case TRAIN_POWER:
				return s->power / 255.0f;
			case TRAIN_BRAKE:
				return s->brake / 255.0f;
			case TRAIN_DPAD_UP:
				return (s->dpad & PAD_DPAD_UP) ? 1.0f : 0.0f;
			case TRAIN_DPAD_RIGHT:
				return (s->dpad & PAD_DPAD_RIGHT) ? 1.0f : 0.0f;
			case TRAIN_DPAD_DOWN:
				return (s->dpad & PAD_DPAD_DOWN) ? 1.0f : 0.0f;
			case TRAIN_DPAD_LEFT:
				return (s->dpad & PAD_DPAD_LEFT) ? 1.0f : 0.0f;
			default:
				if (bind_index >= TRAIN_BUTTON_FIRST && bind_index <= TRAIN_BUTTON_LAST)
					return (s->buttons & (1u << (bind_index - TRAIN_BUTTON_FIRST))) ? 1.0f : 0.0f;
				return 0.0f;
		}
	}

	void TrainDevice::SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const
	{
		TrainDeviceState* s = TrainState(dev);
		switch (bind_index)
		{
			case TRAIN_POWER:
				s->power = static_cast<uint8_t>(PadScaledValue(value, 255.0, 0, 255));
				break;
			case TRAIN_BRAKE:
				s->brake = static_cast<uint8_t>(PadScaledValue(value, 255.0, 0, 255));
				break;
			case TRAIN_DPAD_UP:
				PadSetDpadFlag(s->dpad, PAD_DPAD_UP, value);
				break;
			case TRAIN_DPAD_RIGHT:
				PadSetDpadFlag(s->dpad, PAD_DPAD_RIGHT, value);
				break;
			case TRAIN_DPAD_DOWN:
				PadSetDpadFlag(s->dpad, PAD_DPAD_DOWN, value);
				break;
			case TRAIN_DPAD_LEFT:
				PadSetDpadFlag(s->dpad, PAD_DPAD_LEFT, value);
				break;
			default:
				if (bind_index >= TRAIN_BUTTON_FIRST && bind_index <= TRAIN_BUTTON_LAST)
				{
					// Only changes are latched, so repeated calls with the same value while a
					// button is held do not count as new presses. Exactly 0.5 counts as pressed.
					const uint16_t bit = static_cast<uint16_t>(1u << (bind_index - TRAIN_BUTTON_FIRST));
					const bool was = (s->buttons & bit) != 0;
					const bool now = value >= 0.5f;
					if (now && !was)
						s->pressed_since_read |= bit;
					else if (!now && was)
						s->released_since_read |= bit;
					// The live state is updated after the comparison with the old one, which the
					// latches depend on. A tap between two reads thus ends with the bit clear here
					// but set in both latches.
					if (now)
						s->buttons |= bit;
					else
						s->buttons &= static_cast<uint16_t>(~bit);
				}
				break;
		}
	}

	bool TrainDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		TrainDeviceState* s = TrainState(dev);
		// A marker that does not match ends the load before either lever is touched.
		if (!sw.DoMarker(TRAIN_TYPE_NAME))
			return false;
		// The same calls save and load, so their order and number define the layout of the state;
		// adding or moving one changes what older states are read as.
		sw.Do(&s->power);
		sw.Do(&s->brake);
		if (sw.HasError())
		{
			// A failed load may have filled one lever and not the other, so both go back to 0. A
			// failed save leaves the running device as it was.
			if (sw.IsReading())
			{
				s->power = 0;
				s->brake = 0;
			}
			return false;
		}
		return true;
	}

	// Applies changed settings to the running device; lowering the notch counts can move the
	// master controller's lever at once.
	void TrainDevice::UpdateSettings(USBDevice* dev, SettingsInterface& si) const
	{
		TrainReadSettings(TrainState(dev), si);
	}
} // namespace usb_pad
