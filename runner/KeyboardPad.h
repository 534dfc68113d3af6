// The keyboard pad of live mode: runner key numbers from keyboard scancodes, the virtual pad's
// button word and stick flags, and what each key event of the runner window asks for.
#pragma once

#include "runner/LiveMenu.h"

#include <cstdint>
#include <optional>

// Runner key numbers (0 = not mapped). 1-20 drive the pad, 21-23 only the menu.
namespace RunnerKey
{
	constexpr uint8_t None = 0;
	constexpr uint8_t Up = 1;
	constexpr uint8_t Down = 2;
	constexpr uint8_t Left = 3;
	constexpr uint8_t Right = 4;
	constexpr uint8_t Square = 5; // Z
	constexpr uint8_t Cross = 6; // X
	constexpr uint8_t Circle = 7; // C
	constexpr uint8_t Triangle = 8; // V
	constexpr uint8_t L1 = 9; // Q
	constexpr uint8_t R1 = 10; // E
	constexpr uint8_t L2 = 11; // 1
	constexpr uint8_t R2 = 12; // 3
	constexpr uint8_t Start = 13; // Enter
	constexpr uint8_t Select = 14; // Backspace
	constexpr uint8_t SelectRightShift = 15; // right Shift only
	constexpr uint8_t L3 = 16; // either Ctrl
	constexpr uint8_t StickLeft = 17; // A
	constexpr uint8_t StickRight = 18; // D
	constexpr uint8_t StickUp = 19; // W
	constexpr uint8_t StickDown = 20; // S
	constexpr uint8_t MenuToggle = 21; // F1
	constexpr uint8_t Escape = 22;
	constexpr uint8_t Space = 23;

	constexpr uint8_t LastPadKey = 20;
} // namespace RunnerKey

// The runner key of an SDL scancode; 0 for keys that have none.
uint8_t MapScancodeToRunnerKey(int scancode);

// The GS hotkey (by name) that a key with these modifiers triggers in the runner's window, or null:
// F8 saves a screenshot, Shift+F8 a single-frame GS dump, Ctrl+Shift+F8 records a GS dump while held.
const char* MapKeyToGSHotkey(int scancode, bool shift, bool ctrl);

class RunnerKeyboardPad
{
public:
	// Both sticks centred.
	static constexpr uint32_t NEUTRAL_STICKS = 0x80808080u;

	enum StickFlag : uint32_t
	{
		STICK_LEFT = 1,
		STICK_RIGHT = 2,
		STICK_UP = 4,
		STICK_DOWN = 8,
	};

	// What pressing a pad key sets (and releasing it clears).
	struct KeyEffect
	{
		uint32_t buttons;
		uint32_t stick_flags;
	};

	// What one key event asks of the window: toggle fullscreen, give the menu a key, send the pad
	// state (GetButtons, GetStickWord) to the live ring.
	struct Action
	{
		bool toggle_fullscreen = false;
		std::optional<LiveKey> menu_key;
		bool send_pad = false;
	};

	// Pad keys 1-20; nothing for other keys.
	static KeyEffect GetKeyEffect(uint8_t key);
	// The menu key of a runner key while the menu is open, if it has one.
	static std::optional<LiveKey> GetMenuKey(uint8_t key);
	// Left stick X in byte 0 (left wins over right), Y in byte 1 (up wins over down), right stick
	// centred in bytes 2 and 3.
	static uint32_t MakeStickWord(uint32_t stick_flags);

	void Press(uint8_t key);
	// Clears exactly what the key's press sets.
	void Release(uint8_t key);
	// Back to neutral.
	void Clear();

	uint32_t GetButtons() const { return m_buttons; }
	uint32_t GetStickWord() const { return MakeStickWord(m_stick_flags); }

	// A key press in live mode. fullscreen_combo: F11, or Enter with Alt.
	Action OnKeyDown(uint8_t key, bool fullscreen_combo, bool repeat, bool menu_open);
	// A key release in live mode (also while the menu is open).
	Action OnKeyUp(uint8_t key);
	// Focus lost: neutral pad.
	Action OnFocusLost();

private:
	uint32_t m_buttons = 0;
	uint32_t m_stick_flags = 0;
};
