/*
 * Checks the path from a physical key to its effect. A scancode becomes a small runner key number,
 * and a RunnerKeyboardPad turns that number, with three flags per press, into held buttons, stick
 * directions and an Action for the caller. The pad keeps state between calls, so the order of
 * events inside a test matters, while the stateless lookups are checked against tables. The parser
 * for the host window size and the screenshot hotkeys are covered here too.
 */
#include "runner/KeyboardPad.h"
#include "runner/RunnerWindow.h"

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include <optional>
#include <utility>

TEST(KeyboardPad, ScancodesMapToRunnerKeys)
{
	// Several scancodes may share a number: both Enter keys give 13 and both Ctrl keys 16. The
	// Shift keys differ, as only the right one is mapped. 0 means the scancode has no runner key.
	const std::pair<SDL_Scancode, uint8_t> map[] = {
		{SDL_SCANCODE_UP, 1},
		{SDL_SCANCODE_DOWN, 2},
		{SDL_SCANCODE_LEFT, 3},
		{SDL_SCANCODE_RIGHT, 4},
		{SDL_SCANCODE_Z, 5},
		{SDL_SCANCODE_X, 6},
		{SDL_SCANCODE_C, 7},
		{SDL_SCANCODE_V, 8},
		{SDL_SCANCODE_Q, 9},
		{SDL_SCANCODE_E, 10},
		{SDL_SCANCODE_1, 11},
		{SDL_SCANCODE_3, 12},
		{SDL_SCANCODE_RETURN, 13},
		{SDL_SCANCODE_KP_ENTER, 13},
		{SDL_SCANCODE_BACKSPACE, 14},
		{SDL_SCANCODE_RSHIFT, 15},
		{SDL_SCANCODE_LSHIFT, 0},
		{SDL_SCANCODE_LCTRL, 16},
		{SDL_SCANCODE_RCTRL, 16},
		{SDL_SCANCODE_A, 17},
		{SDL_SCANCODE_D, 18},
		{SDL_SCANCODE_W, 19},
		{SDL_SCANCODE_S, 20},
		{SDL_SCANCODE_F1, 21},
		{SDL_SCANCODE_ESCAPE, 22},
		{SDL_SCANCODE_SPACE, 23},
		{SDL_SCANCODE_F11, 0},
		{SDL_SCANCODE_2, 0},
		{SDL_SCANCODE_KP_1, 0},
		{SDL_SCANCODE_LALT, 0},
	};
	for (const auto& [scancode, key] : map)
		EXPECT_EQ(MapScancodeToRunnerKey(scancode), key) << SDL_GetScancodeName(scancode);
}

TEST(KeyboardPad, KeyEffectsFollowThePadButtonOrder)
{
	struct Effect
	{
		uint32_t buttons;
		// Direction bits as MakeStickWord takes them: 1 left, 2 right, 4 up, 8 down.
		uint32_t sticks;
	};
	// Runner keys 1-20.
	const Effect effects[] = {
		{0x0010, 0}, {0x0040, 0}, {0x0080, 0}, {0x0020, 0}, {0x8000, 0}, {0x4000, 0}, {0x2000, 0},
		{0x1000, 0}, {0x0400, 0}, {0x0800, 0}, {0x0100, 0}, {0x0200, 0}, {0x0008, 0}, {0x0001, 0},
		{0x0001, 0}, {0x0002, 0}, {0, 1}, {0, 2}, {0, 4}, {0, 8},
	};
	// Keys count from 1 and the table from 0, so key 5 is checked against effects[4], 0x8000. Keys
	// 14 and 15 share bit 0x0001.
	for (uint8_t key = 1; key <= 20; key++)
	{
		const RunnerKeyboardPad::KeyEffect e = RunnerKeyboardPad::GetKeyEffect(key);
		EXPECT_EQ(e.buttons, effects[key - 1].buttons) << int(key);
		EXPECT_EQ(e.stick_flags, effects[key - 1].sticks) << int(key);
	}
	// 0 is no key, 21 to 23 act outside the pad, and 255 lies beyond the mapped numbers.
	for (uint8_t key : {0, 21, 22, 23, 255})
	{
		EXPECT_EQ(RunnerKeyboardPad::GetKeyEffect(key).buttons, 0u);
		EXPECT_EQ(RunnerKeyboardPad::GetKeyEffect(key).stick_flags, 0u);
	}
}

TEST(KeyboardPad, StickWord)
{
	// Each axis has one byte: 0x80 is centred, 0x00 is left or up, 0xFF is right or down. The
	// lowest byte is horizontal and the next vertical; the upper two stay centred. Right with down
	// (2 | 8) therefore gives 0x8080FFFF.
	const std::pair<uint32_t, uint32_t> words[] = {
		{0, 0x80808080},
		{1, 0x80808000}, // left
		{2, 0x808080FF}, // right
		{1 | 2, 0x80808000}, // left wins
		{4, 0x80800080}, // up
		{8, 0x8080FF80}, // down
		{4 | 8, 0x80800080}, // up wins
		{2 | 8, 0x8080FFFF},
		{1 | 4, 0x80800000},
	};
	for (const auto& [flags, word] : words)
		EXPECT_EQ(RunnerKeyboardPad::MakeStickWord(flags), word) << flags;
}

TEST(KeyboardPad, ReleaseClearsExactlyWhatThePressSet)
{
	RunnerKeyboardPad pad;
	pad.OnKeyDown(RunnerKey::Select, false, false, false);
	pad.OnKeyDown(RunnerKey::SelectRightShift, false, false, false);
	pad.OnKeyDown(RunnerKey::Cross, false, false, false);
	pad.OnKeyDown(RunnerKey::StickLeft, false, false, false);
	pad.OnKeyDown(RunnerKey::StickRight, false, false, false);
	// Both Select keys set the same bit 0x0001, and Cross adds 0x4000.
	EXPECT_EQ(pad.GetButtons(), 0x4001u);
	EXPECT_EQ(pad.GetStickWord(), 0x80808000u);

	// Backspace released while right Shift is held: Select is cleared all the same.
	const RunnerKeyboardPad::Action up = pad.OnKeyUp(RunnerKey::Select);
	EXPECT_TRUE(up.send_pad);
	EXPECT_EQ(pad.GetButtons(), 0x4000u);

	// Right was held all along, hidden by left. Directions must be remembered separately for it to
	// reappear once left is released.
	pad.OnKeyUp(RunnerKey::StickLeft);
	EXPECT_EQ(pad.GetStickWord(), 0x808080FFu);

	// Keys without a pad effect send nothing.
	EXPECT_FALSE(pad.OnKeyUp(RunnerKey::Space).send_pad);
	EXPECT_FALSE(pad.OnKeyDown(RunnerKey::None, false, false, false).send_pad);

	// Cross and the right direction are still held here, so losing the focus has something to
	// clear.
	EXPECT_TRUE(pad.OnFocusLost().send_pad);
	EXPECT_EQ(pad.GetButtons(), 0u);
	EXPECT_EQ(pad.GetStickWord(), RunnerKeyboardPad::NEUTRAL_STICKS);
}

TEST(KeyboardPad, FullscreenToggleIgnoresAutoRepeat)
{
	RunnerKeyboardPad pad;
	// The first flag turns the press into a fullscreen toggle, which keeps it from the pad.
	RunnerKeyboardPad::Action a = pad.OnKeyDown(RunnerKey::Start, true, false, false);
	EXPECT_TRUE(a.toggle_fullscreen);
	EXPECT_FALSE(a.send_pad);
	EXPECT_EQ(pad.GetButtons(), 0u); // Alt+Enter is not Start

	// The second flag marks auto-repeat. Without this check, holding the shortcut would keep
	// switching fullscreen on and off.
	a = pad.OnKeyDown(RunnerKey::None, true, true, false);
	EXPECT_FALSE(a.toggle_fullscreen);
	EXPECT_FALSE(a.send_pad);
}

TEST(KeyboardPad, MenuTakesTheKeyboardWhileOpen)
{
	RunnerKeyboardPad pad;
	// Held so that the menu toggle below has a button to clear.
	pad.OnKeyDown(RunnerKey::Cross, false, false, false);

	// F1 toggles the menu and neutralises the pad, open or not.
	RunnerKeyboardPad::Action a = pad.OnKeyDown(RunnerKey::MenuToggle, false, false, false);
	EXPECT_EQ(a.menu_key, LiveKey::Toggle);
	EXPECT_TRUE(a.send_pad);
	EXPECT_EQ(pad.GetButtons(), 0u);

	struct Case
	{
		uint8_t key;
		// Empty when the open menu has no use for the key; the key is still kept from the pad.
		std::optional<LiveKey> menu_key;
	};
	const Case cases[] = {
		{RunnerKey::Up, LiveKey::Up},
		{RunnerKey::Down, LiveKey::Down},
		{RunnerKey::Left, LiveKey::Left},
		{RunnerKey::Right, LiveKey::Right},
		{RunnerKey::Start, LiveKey::Accept},
		{RunnerKey::Space, LiveKey::Accept},
		{RunnerKey::Select, LiveKey::Back},
		{RunnerKey::Escape, LiveKey::Back},
		{RunnerKey::MenuToggle, LiveKey::Toggle},
		{RunnerKey::Cross, std::nullopt},
		{RunnerKey::SelectRightShift, std::nullopt},
		{RunnerKey::None, std::nullopt},
	};
	for (const Case& c : cases)
	{
		// The third flag says the menu is open. A neutral pad is sent even for keys the menu
		// ignores.
		a = pad.OnKeyDown(c.key, false, false, true);
		EXPECT_EQ(a.menu_key, c.menu_key) << int(c.key);
		EXPECT_TRUE(a.send_pad) << int(c.key);
		EXPECT_EQ(pad.GetButtons(), 0u);
		EXPECT_EQ(pad.GetStickWord(), RunnerKeyboardPad::NEUTRAL_STICKS);
	}

	// A repeated arrow does not move the menu twice, and reaches nothing else.
	a = pad.OnKeyDown(RunnerKey::Down, false, true, true);
	EXPECT_FALSE(a.menu_key.has_value());
	EXPECT_FALSE(a.send_pad);

	// Releases still clear their bits while the menu is open.
	RunnerKeyboardPad held;
	held.OnKeyDown(RunnerKey::L1, false, false, false);
	// OnKeyUp takes no menu flag, so a release clears its bit whatever the menu is doing.
	EXPECT_TRUE(held.OnKeyUp(RunnerKey::L1).send_pad);
	EXPECT_EQ(held.GetButtons(), 0u);

	// With the menu closed, Escape and Space do nothing and a repeated pad key stays pressed.
	EXPECT_FALSE(pad.OnKeyDown(RunnerKey::Escape, false, false, false).send_pad);
	EXPECT_FALSE(pad.OnKeyDown(RunnerKey::MenuToggle, false, true, false).menu_key.has_value());
	// The pad was neutral before this, so the repeat alone sets Up's bit. A key still held when
	// the menu closes can thus take effect again.
	a = pad.OnKeyDown(RunnerKey::Up, false, true, false);
	EXPECT_TRUE(a.send_pad);
	EXPECT_EQ(pad.GetButtons(), 0x0010u);
}

TEST(RunnerWindow, HostWindowSize)
{
	struct Case
	{
		const char* text;
		std::optional<std::pair<int, int>> size;
	};
	// Both numbers must be positive and fit an int, with a lowercase x directly after the first.
	// Spaces before a number, a plus sign and trailing text are accepted.
	const Case cases[] = {
		{"1920x1080", std::make_pair(1920, 1080)},
		{" 800x 600", std::make_pair(800, 600)},
		{"+640x480tail", std::make_pair(640, 480)},
		{"0x1080", std::nullopt},
		{"1920x-1", std::nullopt},
		{"1920", std::nullopt},
		{"1920X1080", std::nullopt},
		{"1920 x1080", std::nullopt},
		{"wide", std::nullopt},
		{"", std::nullopt},
		{"99999999999x10", std::nullopt},
	};
	for (const Case& c : cases)
		EXPECT_EQ(RunnerWindow::ParseHostWindowSize(c.text), c.size) << c.text;
}

TEST(KeyboardPad, F8DrivesTheScreenshotAndGSDumpHotkeys)
{
	EXPECT_STREQ(MapKeyToGSHotkey(SDL_SCANCODE_F8, false, false), "Screenshot");
	EXPECT_STREQ(MapKeyToGSHotkey(SDL_SCANCODE_F8, true, false), "GSDumpSingleFrame");
	EXPECT_STREQ(MapKeyToGSHotkey(SDL_SCANCODE_F8, true, true), "GSDumpMultiFrame");
	// The second flag only extends a dump chosen by the first; alone it selects nothing, and the
	// result is null.
	EXPECT_EQ(MapKeyToGSHotkey(SDL_SCANCODE_F8, false, true), nullptr);
	EXPECT_EQ(MapKeyToGSHotkey(SDL_SCANCODE_F7, false, false), nullptr);
	EXPECT_EQ(MapKeyToGSHotkey(SDL_SCANCODE_Z, true, true), nullptr);
}
