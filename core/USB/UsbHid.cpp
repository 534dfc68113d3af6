// HID keyboard and mouse.

#include "core/USB/UsbHid.h"

#include "common/Console.h"
#include "core/HostHooks.h"
#include "core/StateWrapper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

namespace usb_hid
{
	namespace
	{
		// "Pause" sends its own three-byte sequence.
		constexpr uint32_t HID_KEY_PAUSE = 0x100;

		// Ties a host key name to the code the keyboard queues for it. CreateDevice stores an
		// entry's index in the keymap, and HidKeyboardEvent later uses that index to fetch the
		// code.
		struct HidKeyName
		{
			const char* name;
			// "Up" is 0xC8, so a press queues E0 48 and a release queues E0 C8.
			uint32_t code; // set-1 scan code; 0x80 and above go out as E0 then the code - 0x80
		};

		// Names must be spelled as Host::ConvertKeyNameToCode expects, because a name it can't
		// resolve is skipped and that key does nothing. Two names may share one scan code:
		// "Asterisk" and "NumpadAsterisk" both give 0x37.
		constexpr HidKeyName s_hid_key_names[] = {
			{"0", 0x0B}, {"1", 0x02}, {"2", 0x03}, {"3", 0x04}, {"4", 0x05}, {"5", 0x06}, {"6", 0x07}, {"7", 0x08},
			{"8", 0x09}, {"9", 0x0A}, {"A", 0x1E}, {"ACBack", 0xEA}, {"ACBookmarks", 0xE6}, {"ACForward", 0xE9},
			{"ACHome", 0xB2}, {"ACRefresh", 0xE7}, {"Again", 0x85}, {"Alt", 0x38}, {"Alt_r", 0xB8},
			{"Apostrophe", 0x28}, {"Asterisk", 0x37}, {"AudioMute", 0xA0}, {"AudioNext", 0x99},
			{"AudioPlay", 0xA2}, {"AudioPrev", 0x90}, {"AudioStop", 0xA4}, {"B", 0x30}, {"Backslash", 0x2B},
			{"Backspace", 0x0E}, {"BracketLeft", 0x1A}, {"BracketRight", 0x1B}, {"C", 0x2E}, {"Calculator", 0xA1},
			{"Caps_lock", 0x3A}, {"Comma", 0x33}, {"Compose", 0xDD}, {"Computer", 0xEB}, {"Copy", 0xF8},
			{"Control", 0x1D}, {"Control_r", 0x9D}, {"Cut", 0xBC}, {"D", 0x20}, {"Delete", 0xD3}, {"Period", 0x34},
			{"Down", 0xD0}, {"E", 0x12}, {"End", 0xCF}, {"Equal", 0x0D}, {"Escape", 0x01}, {"F", 0x21},
			{"F1", 0x3B}, {"F10", 0x44}, {"F11", 0x57}, {"F12", 0x58}, {"F2", 0x3C}, {"F3", 0x3D}, {"F4", 0x3E},
			{"F5", 0x3F}, {"F6", 0x40}, {"F7", 0x41}, {"F8", 0x42}, {"F9", 0x43}, {"Find", 0xC1}, {"Front", 0x8C},
			{"G", 0x22}, {"Agrave", 0x29}, {"H", 0x23}, {"Help", 0xF5}, {"Henkan", 0x79}, {"Hiragana", 0x77},
			{"Home", 0xC7}, {"I", 0x17}, {"Insert", 0xD2}, {"J", 0x24}, {"K", 0x25}, {"KatakanaHiragana", 0x70},
			{"Numpad0", 0x52}, {"Numpad1", 0x4F}, {"Numpad2", 0x50}, {"Numpad3", 0x51}, {"Numpad4", 0x4B},
			{"Numpad5", 0x4C}, {"Numpad6", 0x4D}, {"Numpad7", 0x47}, {"Numpad8", 0x48}, {"Numpad9", 0x49},
			{"NumpadPlus", 0x4E}, {"NumpadComma", 0x7E}, {"NumpadPeriod", 0x53}, {"NumpadSlash", 0xB5},
			{"NumpadReturn", 0x9C}, {"NumpadEqual", 0x59}, {"NumpadAsterisk", 0x37}, {"NumpadMinus", 0x4A},
			{"L", 0x26}, {"Left", 0xCB}, {"Less", 0x56}, {"Lf", 0x5B}, {"M", 0x32}, {"Mail", 0xEC},
			{"MediaSelect", 0xED}, {"Menu", 0x9E}, {"Meta", 0xDB}, {"Meta", 0xDC}, {"Minus", 0x0C},
			{"Muhenkan", 0x7B}, {"N", 0x31}, {"Num_lock", 0x45}, {"O", 0x18}, {"Open", 0x64}, {"P", 0x19},
			{"Paste", 0x65}, {"Pause", HID_KEY_PAUSE}, {"PageDown", 0xD1}, {"PageUp", 0xC9}, {"Power", 0xDE},
			{"Print", 0x54}, {"Props", 0x86}, {"Q", 0x10}, {"R", 0x13}, {"Return", 0x1C}, {"Right", 0xCD},
			{"Ro", 0x73}, {"S", 0x1F}, {"Scroll_lock", 0x46}, {"Semicolon", 0x27}, {"Shift", 0x2A},
			{"Shift_r", 0x36}, {"Slash", 0x35}, {"Sleep", 0xDF}, {"Space", 0x39}, {"Stop", 0xE8}, {"Sysrq", 0x54},
			{"T", 0x14}, {"Tab", 0x0F}, {"U", 0x16}, {"Undo", 0x87}, {"Up", 0xC8}, {"V", 0x2F},
			{"VolumeDown", 0xAE}, {"VolumeUp", 0xB0}, {"W", 0x11}, {"Wake", 0xE3}, {"X", 0x2D}, {"Y", 0x15},
			{"Yen", 0x7D}, {"Z", 0x2C},
		};
		static_assert(std::size(s_hid_key_names) == 147);

		// Set-1 scan code (& 0x7F, + 0x80 after an E0 prefix) to HID usage.
		constexpr uint8_t s_hid_usage_keys[256] = {
			0x00, 0x29, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2D, 0x2E, 0x2A, 0x2B,
			0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13, 0x2F, 0x30, 0x28, 0xE0, 0x04, 0x16,
			0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x33, 0x34, 0x35, 0xE1, 0x31, 0x1D, 0x1B, 0x06, 0x19,
			0x05, 0x11, 0x10, 0x36, 0x37, 0x38, 0xE5, 0x55, 0xE2, 0x2C, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,
			0x3F, 0x40, 0x41, 0x42, 0x43, 0x53, 0x47, 0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E, 0x57, 0x59,
			0x5A, 0x5B, 0x62, 0x63, 0x46, 0x00, 0x64, 0x44, 0x45, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E,
			0xE8, 0xE9, 0x71, 0x72, 0x73, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x85, 0x00, 0x00, 0x00, 0x00,
			0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE3, 0xE7, 0x65,
			0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
			0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58, 0xE4, 0x00, 0x00,
			0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x00,
			0x80, 0x00, 0x00, 0x00, 0x00, 0x54, 0x00, 0x46, 0xE6, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
			0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x48, 0x4A, 0x52, 0x4B, 0x00, 0x50, 0x00, 0x4F, 0x00, 0x4D,
			0x51, 0x4E, 0x49, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE3, 0xE7, 0x65, 0x66, 0x00,
			0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
			0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		};

		// Report bit of mouse buttons 0 (left), 1 (middle), 2 (right), 3 and 4 (wheel), 5, 6.
		constexpr uint32_t s_hid_button_bits[7] = {0x01, 0x04, 0x02, 0, 0, 0, 0};

		constexpr uint8_t s_hid_kbd_dev_descriptor[] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x10, 0x05,
			0x02, 0x00, 0x20, 0x00, 0x01, 0x02, 0x00, 0x01};
		constexpr uint8_t s_hid_kbd_config_descriptor[] = {0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x02, 0xA0, 0x14,
			0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x01, 0x00, 0x09, 0x21, 0x10, 0x01, 0x0F, 0x01, 0x22, 0x44,
			0x00, 0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A};
		constexpr uint8_t s_hid_mouse_dev_descriptor[] = {0x12, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x08, 0x27,
			0x06, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x05, 0x01};
		constexpr uint8_t s_hid_mouse_config_descriptor[] = {0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x04, 0xA0, 0x32,
			0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x02, 0x05, 0x09, 0x21, 0x01, 0x00, 0x00, 0x01, 0x22, 0x34,
			0x00, 0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0A};

		// Entry 0 is null, so usable strings start at index 1. HidCreate also takes an index into
		// this table for the product name, so inserting a string means adjusting the index that
		// CreateDevice passes.
		const char* const s_hid_kbd_strings[] = {nullptr, "KONAMI CPJ1", "USB JIS Mini Keyboard"};
		const char* const s_hid_mouse_strings[] = {nullptr, "QEMU", "QEMU USB Mouse", "QEMU USB Tablet",
			"QEMU USB Keyboard", "42", "HID Mouse", "HID Tablet", "HID Keyboard"};

		constexpr uint8_t s_hid_mouse_report_descriptor[] = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1,
			0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
			0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25,
			0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0};
		constexpr uint8_t s_hid_kbd_report_descriptor[] = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19,
			0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x75, 0x08, 0x95, 0x01,
			0x81, 0x01, 0x05, 0x07, 0x19, 0x00, 0x29, 0xFF, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x06,
			0x81, 0x00, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x05, 0x91,
			0x02, 0x75, 0x03, 0x95, 0x01, 0x91, 0x01, 0xC0};
		constexpr uint8_t s_hid_tablet_report_descriptor[] = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1,
			0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
			0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x7F,
			0x35, 0x00, 0x46, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0x05, 0x01, 0x09, 0x38, 0x15, 0x81,
			0x25, 0x7F, 0x35, 0x00, 0x45, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06, 0xC0, 0xC0};
		// GET_DESCRIPTOR replies take their length from sizeof on these arrays, so a byte lost or
		// added in an edit would change what the guest receives. The check stops that at compile
		// time.
		static_assert(sizeof(s_hid_mouse_report_descriptor) == 52 && sizeof(s_hid_kbd_report_descriptor) == 68 &&
					  sizeof(s_hid_tablet_report_descriptor) == 74);

		// One binding stands for the whole keyboard. Its index 0 is not what SetBindingValue
		// receives: that gets host key codes and looks them up in the keymap.
		constexpr InputBindingInfo s_hid_kbd_bindings[] = {
			{"Keyboard", "Keyboard", nullptr, InputBindingInfo::Type::Keyboard, 0, GenericInputBinding::Unknown},
		};
		// The fifth field is the bind index that SetBindingValue switches on. Pointer starts at 7
		// and covers two axes, 7 for x and 8 for y. The button numbers index s_hid_button_bits,
		// which is why right is 2 and middle is 1.
		constexpr InputBindingInfo s_hid_mouse_bindings[] = {
			{"Pointer", "Pointer", nullptr, InputBindingInfo::Type::Pointer, 7, GenericInputBinding::Unknown},
			{"LeftButton", "Left Button", nullptr, InputBindingInfo::Type::Button, 0, GenericInputBinding::Unknown},
			{"RightButton", "Right Button", nullptr, InputBindingInfo::Type::Button, 2, GenericInputBinding::Unknown},
			{"MiddleButton", "Middle Button", nullptr, InputBindingInfo::Type::Button, 1, GenericInputBinding::Unknown},
		};

		// The cast is unchecked. It holds for devices made by HidCreate, which allocates a
		// UsbHIDState and installs the callbacks that use this helper.
		UsbHIDState* HidState(USBDevice* dev) { return static_cast<UsbHIDState*>(dev); }
		const UsbHIDState* HidState(const USBDevice* dev) { return static_cast<const UsbHIDState*>(dev); }

		int32_t HidClamp(int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); }

		// Sums that stay within 32 bits whatever accumulates.
		int32_t HidSaturatingAdd(int32_t a, int64_t b)
		{
			// The sum is formed in 64 bits and then clamped, so 2147483647 + 1 stays 2147483647
			// instead of wrapping to a negative movement. Callers pass a `b` that fits in 32 bits,
			// so the 64-bit sum can't overflow either.
			return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, std::numeric_limits<int32_t>::min(),
				std::numeric_limits<int32_t>::max()));
		}

		void HidNotify(UsbHIDState* s)
		{
			// HidCreate installs HidSignalWakeup here, so new input wakes the interrupt endpoint
			// that the guest polls.
			if (s->hid.notify)
				s->hid.notify(s);
		}

		void HidSignalWakeup(UsbHIDState* s)
		{
			usb_signal_wakeup(s->intr, 0);
		}

		void HidReset(HidInputState& hs)
		{
			// The branch reads `kind`, so `kind` must be set before the first reset. Only the
			// state belonging to that kind is cleared, together with the ring position.
			if (hs.kind == HID_KEYBOARD)
			{
				std::memset(hs.kbd.keycodes, 0, sizeof(hs.kbd.keycodes));
				std::memset(hs.kbd.key, 0, sizeof(hs.kbd.key));
				hs.kbd.modifiers = 0;
				hs.kbd.keys = 0;
			}
			else
			{
				// Cleared entries matter even with an empty ring: a poll at head 0 and count 0
				// reads the entry before head, which wraps to the last slot and must show no
				// buttons.
				for (HidPointerEvent& e : hs.ptr.queue)
					e = {};
			}
			hs.head = 0;
			hs.n = 0;
			hs.protocol = 1;
			hs.idle = 0;
		}

		// Turns one key change into one to three scan codes and appends them to the ring.
		// HidKeyboardProcessKeycode decodes them again, one per poll.
		void HidKeyboardEvent(UsbHIDState* s, uint32_t key_index, bool pressed)
		{
			HidInputState& hs = s->hid;
			uint32_t codes[3];
			int count = 0;
			const uint32_t code = s_hid_key_names[key_index].code;
			const uint32_t release = pressed ? 0 : 0x80;
			if (code == HID_KEY_PAUSE)
			{
				// The E1 prefix is the same for press and release; only the two codes after it
				// carry the 0x80 release bit. A press queues E1 1D 45 and a release queues E1 9D
				// C5.
				codes[count++] = 0xE1;
				codes[count++] = 0x1D | release;
				codes[count++] = 0x45 | release;
			}
			else if (code >= 0x80)
			{
				codes[count++] = 0xE0;
				codes[count++] = (code - 0x80) | release;
			}
			else
			{
				codes[count++] = code | release;
			}
			// A sequence is queued whole or dropped whole. A prefix stored without its code would
			// make the decoder apply it to the next, unrelated key.
			if (hs.n + count > HID_QUEUE_LENGTH)
				return;
			for (int i = 0; i < count; i++)
				hs.kbd.keycodes[(hs.head + hs.n + i) & HID_QUEUE_MASK] = codes[i];
			hs.n += count;
			HidNotify(s);
		}

		// Takes one scan code off the ring and updates the modifier bits or the list of held keys.
		// Bits 0 to 7 of `modifiers` are the byte sent to the guest, while bits 8 and 9 remember a
		// pending E0 or E1 prefix between calls.
		void HidKeyboardProcessKeycode(HidInputState& hs)
		{
			if (hs.n <= 0)
				return;
			const uint32_t keycode = hs.kbd.keycodes[hs.head & HID_QUEUE_MASK];
			hs.head = (hs.head + 1) & HID_QUEUE_MASK;
			hs.n--;

			const uint32_t key = keycode & 0x7F;
			// Bit 8 shifted right by one is 0x80, which selects the upper half of the usage table.
			// After E0, code 48 gives index 0xC8 and usage 0x52; without the prefix, index 0x48
			// gives 0x60.
			const uint32_t index = key | ((hs.kbd.modifiers & (1 << 8)) >> 1);
			const uint8_t hid_code = s_hid_usage_keys[index];
			const bool release = (keycode & 0x80) != 0;
			// An E0 prefix covers a single code, so the bit is dropped as soon as the index is
			// known, before any of the returns below.
			hs.kbd.modifiers &= ~(1 << 8);

			if (hid_code == 0x00)
				return;
			// Must come before the modifier range below, or the 1D inside a Pause sequence would
			// register as left Control. The XOR clears bit 9 and sets bit 8, so the following 45
			// is looked up at 0xC5 and gives usage 0x48.
			if (hid_code == 0xE0 && (hs.kbd.modifiers & (1 << 9)))
			{
				// E1 1D: the second half of the Pause sequence; the next code reads the E0 half.
				hs.kbd.modifiers ^= (1 << 8) | (1 << 9);
				return;
			}
			if (hid_code >= 0xE0 && hid_code <= 0xE7)
			{
				// The low nibble of the usage is the bit number: 0xE1 sets or clears bit 1.
				// Modifiers never enter the key list, so they take none of its slots.
				if (release)
					hs.kbd.modifiers &= ~(1 << (hid_code & 0x0F));
				else
					hs.kbd.modifiers |= 1 << (hid_code & 0x0F);
				return;
			}
			// The prefixes arrive here through the table: E0 & 0x7F is 0x60, which maps to 0xE8
			// and sets bit 8, and E1 maps to 0xE9 and sets bit 9. Their own 0x80 bit does not mean
			// release, so `release` is not consulted.
			if (hid_code == 0xE8 || hid_code == 0xE9)
			{
				hs.kbd.modifiers |= 1 << (hid_code & 0x0F);
				return;
			}

			// Searches the held keys. If the usage is absent, `i` ends at -1.
			int i = hs.kbd.keys - 1;
			for (; i >= 0; i--)
			{
				if (hs.kbd.key[i] == hid_code)
					break;
			}
			if (i >= 0)
			{
				// A press of a key already in the list changes nothing, so host auto-repeat can't
				// add it twice.
				if (release)
				{
					// The last key fills the gap and its old slot is zeroed: releasing 04 from 04
					// 05 06 leaves 06 05 00. Slots past `keys` must stay zero because
					// HidKeyboardPoll copies six slots whatever the count.
					hs.kbd.keys--;
					hs.kbd.key[i] = hs.kbd.key[hs.kbd.keys];
					hs.kbd.key[hs.kbd.keys] = 0x00;
				}
			}
			else if (!release && hs.kbd.keys < HID_MAX_PRESSED_KEYS)
			{
				// With the list full, a press is ignored; its later release finds no entry and is
				// ignored too.
				hs.kbd.key[hs.kbd.keys++] = hid_code;
			}
		}

		// Builds the report: modifier byte, a zero byte, then up to six key usages. Each call
		// consumes at most one scan code, so an extended key such as E0 48 needs two polls, and
		// the first report shows no change.
		int HidKeyboardPoll(HidInputState& hs, uint8_t* buf, int len)
		{
			// Returning before the decode step keeps the scan code queued for a later, larger
			// request.
			if (len < 2)
				return 0;
			HidKeyboardProcessKeycode(hs);
			buf[0] = static_cast<uint8_t>(hs.kbd.modifiers & 0xFF);
			buf[1] = 0;
			const int n = std::min(len, 8) - 2;
			// Seven or more held keys don't fit, so every key slot carries 0x01, the HID rollover
			// code. Modifiers are still reported, and the real keys return once the count drops to
			// six.
			if (hs.kbd.keys > 6)
				std::memset(buf + 2, 0x01, n);
			else
				std::memcpy(buf + 2, hs.kbd.key, n);
			return std::min(len, 8);
		}

		// Changes the open slot just past the queued events. The guest can't see it until
		// HidPointerSync queues it or merges it into the previous event.
		void HidPointerEventApply(HidInputState& hs, int button, bool pressed)
		{
			HidPointerEvent& e = hs.ptr.queue[(hs.head + hs.n) & HID_QUEUE_MASK];
			const uint32_t bit = (button >= 0 && button < 7) ? s_hid_button_bits[button] : 0;
			if (pressed)
			{
				e.buttons_state |= bit;
				// Buttons 3 and 4 are wheel steps. They have no report bit and count on press
				// only, so a release leaves `dz` alone.
				if (button == 3)
					e.dz = HidSaturatingAdd(e.dz, -1);
				else if (button == 4)
					e.dz = HidSaturatingAdd(e.dz, 1);
			}
			else
			{
				e.buttons_state &= ~bit;
			}
		}

		// Publishes the open slot. If the newest queued event has the same buttons, the movement
		// is merged into it; otherwise the slot becomes a new event, so a click between two
		// movements keeps its place in the order.
		void HidPointerSync(UsbHIDState* s)
		{
			HidInputState& hs = s->hid;
			// One slot stays out of the count, because the open slot at head + n needs room of its
			// own. When the ring is full the input remains in that slot, and a sync after a poll
			// has freed space publishes it.
			if (hs.n == HID_QUEUE_LENGTH - 1)
				return;
			HidPointerEvent& prev = hs.ptr.queue[(hs.head + hs.n - 1) & HID_QUEUE_MASK];
			HidPointerEvent& curr = hs.ptr.queue[(hs.head + hs.n) & HID_QUEUE_MASK];
			HidPointerEvent& next = hs.ptr.queue[(hs.head + hs.n + 1) & HID_QUEUE_MASK];
			// With an empty ring, `prev` is an event already delivered, so nothing may be merged
			// into it.
			if (hs.n > 0 && curr.buttons_state == prev.buttons_state)
			{
				if (hs.kind == HID_MOUSE)
				{
					// Relative movement adds up: a queued +5 followed by +3 becomes one event of
					// +8. The open slot is then zeroed so the +3 isn't counted again.
					prev.xdx = HidSaturatingAdd(prev.xdx, curr.xdx);
					prev.ydy = HidSaturatingAdd(prev.ydy, curr.ydy);
					curr.xdx = 0;
					curr.ydy = 0;
				}
				else
				{
					// Tablet positions are absolute, so the newer one replaces the older. The
					// wheel is relative for both kinds and is summed below.
					prev.xdx = curr.xdx;
					prev.ydy = curr.ydy;
				}
				prev.dz = HidSaturatingAdd(prev.dz, curr.dz);
				curr.dz = 0;
				return;
			}
			// The next open slot may hold leftovers from an earlier trip round the ring. Relative
			// movement starts again at zero, but a tablet position and the button state carry
			// over, since later input changes only one part of them.
			next.xdx = (hs.kind == HID_TABLET) ? curr.xdx : 0;
			next.ydy = (hs.kind == HID_TABLET) ? curr.ydy : 0;
			next.dz = 0;
			next.buttons_state = curr.buttons_state;
			hs.n++;
			HidNotify(s);
		}

		// Writes the oldest event as a report and removes it once all its movement has been sent.
		// Mouse reports have 4 bytes and tablet reports 6, cut short if `len` is smaller.
		int HidPointerPoll(HidInputState& hs, uint8_t* buf, int len)
		{
			hs.ptr.mouse_grabbed = 1;
			// With nothing queued, the last delivered event is read again, so the report repeats
			// its button state. At head 0 this is -1, which the mask wraps to the last slot.
			const int index = hs.n ? hs.head : hs.head - 1;
			HidPointerEvent& e = hs.ptr.queue[index & HID_QUEUE_MASK];
			int32_t dx, dy;
			if (hs.kind == HID_MOUSE)
			{
				// A report byte holds at most 127 either way, so larger movement is spread over
				// several polls. A move of 300 goes out as 127, 127 and 46, and the remainder
				// stays in the event between them.
				dx = HidClamp(e.xdx, -127, 127);
				dy = HidClamp(e.ydy, -127, 127);
				e.xdx -= dx;
				e.ydy -= dy;
			}
			else
			{
				dx = e.xdx;
				dy = e.ydy;
			}
			int32_t dz = HidClamp(e.dz, -127, 127);
			e.dz -= dz;
			// The event stays at the head while any movement is left to send. Tablet coordinates
			// go out whole, so there only the wheel can hold it back.
			if (hs.n && !e.dz && (hs.kind == HID_TABLET || (!e.xdx && !e.ydy)))
			{
				hs.head = (hs.head + 1) & HID_QUEUE_MASK;
				hs.n--;
			}
			// Stored wheel steps have the opposite sign to the report: button 3 stores -1 and the
			// guest receives +1. The negation comes after the clamped amount has been taken off
			// `e.dz`.
			dz = -dz;

			int l = 0;
			if (hs.kind == HID_MOUSE)
			{
				if (len > l)
					buf[l++] = static_cast<uint8_t>(e.buttons_state);
				if (len > l)
					buf[l++] = static_cast<uint8_t>(dx);
				if (len > l)
					buf[l++] = static_cast<uint8_t>(dy);
				if (len > l)
					buf[l++] = static_cast<uint8_t>(dz);
			}
			else
			{
				if (len > l)
					buf[l++] = static_cast<uint8_t>(e.buttons_state);
				// Tablet coordinates are 16 bits wide, low byte first: 0x1234 is sent as 34 12.
				if (len > l)
					buf[l++] = static_cast<uint8_t>(dx & 0xFF);
				if (len > l)
					buf[l++] = static_cast<uint8_t>((dx >> 8) & 0xFF);
				if (len > l)
					buf[l++] = static_cast<uint8_t>(dy & 0xFF);
				if (len > l)
					buf[l++] = static_cast<uint8_t>((dy >> 8) & 0xFF);
				if (len > l)
					buf[l++] = static_cast<uint8_t>(dz);
			}
			return l;
		}

		int HidPoll(HidInputState& hs, uint8_t* buf, int len)
		{
			return (hs.kind == HID_KEYBOARD) ? HidKeyboardPoll(hs, buf, len) : HidPointerPoll(hs, buf, len);
		}

		void HidOnReset(USBDevice* dev)
		{
			HidReset(HidState(dev)->hid);
		}

		// Handles control requests. Standard ones go to the shared descriptor code first. A
		// request handled here returns with Success, while a `break` leads to the stall at the
		// end.
		void HidOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			UsbHIDState* s = HidState(dev);
			HidInputState& hs = s->hid;
			Console::VerboseWriteLn("usb-hid: req %04X val: %04X idx: %04X len: %d\n", request, value, index, length);

			if (usb_desc_standard_request(dev, p, request, value, index, length, data) >= 0)
				return;

			// Replies go into the 4,096-byte control buffer; the reports below are 8 bytes at most.
			const int room = std::clamp(length, 0, static_cast<int>(USB_CONTROL_BUFFER_SIZE));
			p->status = USBPacketStatus::Success;
			switch (request)
			{
				// `request` combines the request type in the high byte with the request number in
				// the low byte. For GET_DESCRIPTOR the high byte of `value` is the descriptor
				// type, and 0x22 is the HID report descriptor.
				case InterfaceRequest | 0x06: // GET_DESCRIPTOR
					if ((value >> 8) == 0x22)
					{
						const uint8_t* report = s_hid_mouse_report_descriptor;
						size_t size = sizeof(s_hid_mouse_report_descriptor);
						if (hs.kind == HID_KEYBOARD)
						{
							report = s_hid_kbd_report_descriptor;
							size = sizeof(s_hid_kbd_report_descriptor);
						}
						else if (hs.kind == HID_TABLET)
						{
							report = s_hid_tablet_report_descriptor;
							size = sizeof(s_hid_tablet_report_descriptor);
						}
						std::memcpy(data, report, size);
						p->actual_length = static_cast<int32_t>(size);
						return;
					}
					break;

				// Polling here uses up queued input just as the interrupt endpoint does, so an
				// event read this way isn't delivered a second time.
				case ClassInterfaceRequest | 0x01: // GET_REPORT
					p->actual_length = HidPoll(hs, data, room);
					return;

				case ClassInterfaceRequest | 0x02: // GET_IDLE
					data[0] = hs.idle;
					p->actual_length = 1;
					return;

				case ClassInterfaceRequest | 0x03: // GET_PROTOCOL
					if (hs.kind == HID_KEYBOARD || hs.kind == HID_MOUSE)
					{
						data[0] = static_cast<uint8_t>(hs.protocol);
						p->actual_length = 1;
						return;
					}
					break;

				case ClassInterfaceOutRequest | 0x09: // SET_REPORT
					if (hs.kind == HID_KEYBOARD)
					{
						p->actual_length = 0;
						return;
					}
					break;

				case ClassInterfaceOutRequest | 0x0A: // SET_IDLE
					// The idle rate is the high byte of `value`, so 0x0A00 stores 10, which
					// GET_IDLE then returns.
					hs.idle = static_cast<uint8_t>(value >> 8);
					Console::VerboseWriteLn("IDLE %d\n", hs.idle);
					if (hs.kind == HID_MOUSE)
						hs.ptr.mouse_grabbed = 1;
					return;

				case ClassInterfaceOutRequest | 0x0B: // SET_PROTOCOL
					if (hs.kind == HID_KEYBOARD || hs.kind == HID_MOUSE)
					{
						hs.protocol = value;
						return;
					}
					break;

				default:
					break;
			}
			p->status = USBPacketStatus::Stall;
		}

		// Serves the guest's regular polls on endpoint 1, the only data endpoint handled; other
		// transfers are stalled.
		void HidOnData(USBDevice* dev, USBPacket* p)
		{
			UsbHIDState* s = HidState(dev);
			HidInputState& hs = s->hid;
			if (p->pid != USB_TOKEN_IN || p->ep->nr != 1)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}
			if (hs.kind == HID_MOUSE)
				hs.ptr.mouse_grabbed = 1;
			// NAK tells the guest that nothing has changed, so it keeps its last report. The check
			// must precede HidPoll, which would otherwise repeat the current state as if it were
			// new.
			if (hs.n == 0)
			{
				p->status = USBPacketStatus::Nak;
				return;
			}
			uint8_t buf[16];
			const int len = HidPoll(hs, buf, std::clamp(p->size, 0, static_cast<int>(sizeof(buf))));
			usb_packet_copy(p, buf, static_cast<size_t>(len));
		}

		void HidDestroy(USBDevice* dev)
		{
			delete HidState(dev);
		}

		// Shared construction for the keyboard and mouse. The caller receives a raw pointer, or
		// null if the descriptors are rejected; HidDestroy, installed as the destroy callback,
		// frees the device later.
		UsbHIDState* HidCreate(uint32_t port, int kind, std::span<const uint8_t> dev_desc,
			std::span<const uint8_t> conf_desc, std::span<const char* const> strings, size_t product_index)
		{
			UsbHIDState* s = new UsbHIDState();
			s->port = static_cast<int32_t>(port);
			if (!usb_desc_init_full_speed(s, s->desc, s->desc_dev, dev_desc, conf_desc, strings))
			{
				delete s;
				return nullptr;
			}
			s->ops.on_reset = HidOnReset;
			s->ops.on_control = HidOnControl;
			s->ops.on_data = HidOnData;
			s->ops.destroy = HidDestroy;
			s->product_desc = strings[product_index];
			s->intr = usb_get_endpoint(s, USB_TOKEN_IN, 1);
			// HidReset branches on `kind`, so this assignment has to come before it.
			s->hid.kind = kind;
			s->hid.notify = HidSignalWakeup;
			HidReset(s->hid);
			return s;
		}

		// Loads or saves the ring position; a loaded one outside the ring fails the section.
		[[nodiscard]] bool HidFreezeRing(HidInputState& hs, StateWrapper& sw, int32_t max_count)
		{
			// The order of these calls is the save-state layout, so reordering them would make
			// existing states load into the wrong fields.
			sw.Do(&hs.head);
			sw.Do(&hs.n);
			sw.Do(&hs.protocol);
			sw.Do(&hs.idle);
			if (sw.HasError())
				return false;
			// The keyboard may fill the whole ring, but the pointer ring stops one short, hence
			// the limit passed by the caller. Values are checked after loading, so on failure the
			// device already holds the rejected ones.
			if (sw.IsReading() && (hs.head < 0 || hs.head >= HID_QUEUE_LENGTH || hs.n < 0 || hs.n > max_count))
			{
				Console::Error("(USB) HID ring position out of range in save state (head %d, count %d)", hs.head, hs.n);
				return false;
			}
			return true;
		}
	} // namespace

	const char* HIDKbdDevice::Name() const
	{
		return "HID Keyboard (Konami)";
	}

	const char* HIDKbdDevice::TypeName() const
	{
		return "hidkbd";
	}

	const char* HIDKbdDevice::IconName() const
	{
		return "\xE2\x8D\xA1"; // U+2361
	}

	std::span<const InputBindingInfo> HIDKbdDevice::Bindings(uint32_t subtype) const
	{
		return s_hid_kbd_bindings;
	}

	USBDevice* HIDKbdDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		UsbHIDState* s =
			HidCreate(port, HID_KEYBOARD, s_hid_kbd_dev_descriptor, s_hid_kbd_config_descriptor, s_hid_kbd_strings, 2);
		if (!s)
			return nullptr;
		// Builds the map from host key code to table index, so that SetBindingValue needs no name
		// lookup per key event.
		for (uint32_t i = 0; i < std::size(s_hid_key_names); i++)
		{
			const std::optional<uint32_t> host_code = Host::ConvertKeyNameToCode(s_hid_key_names[i].name);
			if (!host_code.has_value())
			{
				Console::VerboseWriteLn("(UsbHIDState): Missing host mapping for QKey '%s'", s_hid_key_names[i].name);
				continue;
			}
			s->keymap.emplace(host_code.value(), i);
		}
		return s;
	}

	void HIDKbdDevice::SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const
	{
		UsbHIDState* s = HidState(dev);
		// `bind_index` is a host key code here. Keys with no entry in the table are ignored.
		const auto it = s->keymap.find(bind_index);
		if (it == s->keymap.end())
			return;
		HidKeyboardEvent(s, it->second, value >= 0.5f);
	}

	bool HIDKbdDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		UsbHIDState* s = HidState(dev);
		HidKeyboardState& kbd = s->hid.kbd;
		if (!sw.DoMarker("HIDKbdDevice"))
			return false;
		for (uint32_t& code : kbd.keycodes)
			sw.Do(&code);
		sw.Do(&kbd.modifiers);
		sw.Do(&kbd.leds);
		for (uint8_t& key : kbd.key)
			sw.Do(&key);
		sw.Do(&kbd.keys);
		// The ring position follows the keyboard's own fields in the stream, and saving and
		// loading both run through this same sequence.
		if (!HidFreezeRing(s->hid, sw, HID_QUEUE_LENGTH))
			return false;
		// `keys` indexes `key` directly when a key is pressed or released, so a count outside the
		// array must fail the load.
		if (sw.IsReading() && (kbd.keys < 0 || kbd.keys > HID_MAX_PRESSED_KEYS))
		{
			Console::Error("(USB) HID keyboard pressed-key count %d out of range in save state", kbd.keys);
			return false;
		}
		return true;
	}

	const char* HIDMouseDevice::Name() const
	{
		return "HID Mouse";
	}

	const char* HIDMouseDevice::TypeName() const
	{
		return "hidmouse";
	}

	const char* HIDMouseDevice::IconName() const
	{
		return "\xE2\x90\xBE"; // U+243E
	}

	std::span<const InputBindingInfo> HIDMouseDevice::Bindings(uint32_t subtype) const
	{
		return s_hid_mouse_bindings;
	}

	USBDevice* HIDMouseDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		return HidCreate(
			port, HID_MOUSE, s_hid_mouse_dev_descriptor, s_hid_mouse_config_descriptor, s_hid_mouse_strings, 6);
	}

	// Reports whether a button is held in the event the guest would read next or, with an empty
	// ring, in the last one delivered. Indices 3 to 6 have no report bit and therefore read as 0.
	float HIDMouseDevice::GetBindingValue(const USBDevice* dev, uint32_t bind_index) const
	{
		const HidInputState& hs = HidState(dev)->hid;
		if (bind_index > 6)
			return 0.0f;
		const int index = hs.n ? hs.head : hs.head - 1;
		const HidPointerEvent& e = hs.ptr.queue[index & HID_QUEUE_MASK];
		return (e.buttons_state & s_hid_button_bits[bind_index]) ? 1.0f : 0.0f;
	}

	void HIDMouseDevice::SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const
	{
		UsbHIDState* s = HidState(dev);
		HidInputState& hs = s->hid;
		if (bind_index <= 6)
		{
			HidPointerEventApply(hs, static_cast<int>(bind_index), value >= 0.5f);
		}
		else if (bind_index == 7 || bind_index == 8)
		{
			// Truncated toward zero; a value beyond 32 bits (or not a number) moves as far as one can.
			const double moved = std::isnan(value) ? 0.0 : std::trunc(static_cast<double>(value));
			const int64_t delta = static_cast<int64_t>(std::clamp(moved, -2147483648.0, 2147483647.0));
			// The two axes arrive in separate calls. With an empty ring, x +5 is queued as an
			// event, and y +3 is then merged into it if no poll came between, so the guest gets
			// both in one report.
			HidPointerEvent& e = hs.ptr.queue[(hs.head + hs.n) & HID_QUEUE_MASK];
			if (bind_index == 7)
				e.xdx = HidSaturatingAdd(e.xdx, delta);
			else
				e.ydy = HidSaturatingAdd(e.ydy, delta);
		}
		else if (bind_index == 10)
		{
			// A wheel step has no release, so it is always applied as a press. A positive value
			// becomes button 3, which the guest sees as +1.
			HidPointerEventApply(hs, (value > 0.0f) ? 3 : 4, true);
		}
		else
		{
			return;
		}
		HidPointerSync(s);
	}

	bool HIDMouseDevice::Freeze(USBDevice* dev, StateWrapper& sw) const
	{
		UsbHIDState* s = HidState(dev);
		HidPointerState& ptr = s->hid.ptr;
		if (!sw.DoMarker("HIDMouseDevice"))
			return false;
		// Every slot is saved, not just the queued ones, because the open slot and the last
		// delivered event also hold live state.
		for (HidPointerEvent& e : ptr.queue)
		{
			sw.Do(&e.xdx);
			sw.Do(&e.ydy);
			sw.Do(&e.dz);
			sw.Do(&e.buttons_state);
		}
		sw.Do(&ptr.mouse_grabbed);
		return HidFreezeRing(s->hid, sw, HID_QUEUE_LENGTH - 1);
	}
} // namespace usb_hid
