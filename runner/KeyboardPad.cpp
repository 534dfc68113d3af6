// The keyboard pad of live mode.

#include "runner/KeyboardPad.h"

#include <SDL2/SDL_scancode.h>

namespace
{
	// Pad button bits in the digital pad's order.
	enum PadButton : uint32_t
	{
		PAD_SELECT = 0x0001,
		PAD_L3 = 0x0002,
		PAD_R3 = 0x0004,
		PAD_START = 0x0008,
		PAD_UP = 0x0010,
		PAD_RIGHT = 0x0020,
		PAD_DOWN = 0x0040,
		PAD_LEFT = 0x0080,
		PAD_L2 = 0x0100,
		PAD_R2 = 0x0200,
		PAD_L1 = 0x0400,
		PAD_R1 = 0x0800,
		PAD_TRIANGLE = 0x1000,
		PAD_CIRCLE = 0x2000,
		PAD_CROSS = 0x4000,
		PAD_SQUARE = 0x8000,
	};

	// Indexed by runner key 1-20 (entry 0 unused).
	constexpr RunnerKeyboardPad::KeyEffect KEY_EFFECTS[RunnerKey::LastPadKey + 1] = {
		{0, 0},
		{PAD_UP, 0},
		{PAD_DOWN, 0},
		{PAD_LEFT, 0},
		{PAD_RIGHT, 0},
		{PAD_SQUARE, 0},
		{PAD_CROSS, 0},
		{PAD_CIRCLE, 0},
		{PAD_TRIANGLE, 0},
		{PAD_L1, 0},
		{PAD_R1, 0},
		{PAD_L2, 0},
		{PAD_R2, 0},
		{PAD_START, 0},
		{PAD_SELECT, 0},
		{PAD_SELECT, 0},
		{PAD_L3, 0},
		{0, RunnerKeyboardPad::STICK_LEFT},
		{0, RunnerKeyboardPad::STICK_RIGHT},
		{0, RunnerKeyboardPad::STICK_UP},
		{0, RunnerKeyboardPad::STICK_DOWN},
	};

	bool IsPadKey(uint8_t key)
	{
		return key >= 1 && key <= RunnerKey::LastPadKey;
	}
} // namespace

const char* MapKeyToGSHotkey(int scancode, bool shift, bool ctrl)
{
	if (scancode != SDL_SCANCODE_F8)
		return nullptr;
	if (ctrl && shift)
		return "GSDumpMultiFrame";
	if (shift)
		return "GSDumpSingleFrame";
	if (ctrl)
		return nullptr;
	return "Screenshot";
}

uint8_t MapScancodeToRunnerKey(int scancode)
{
	switch (scancode)
	{
		case SDL_SCANCODE_UP: return RunnerKey::Up;
		case SDL_SCANCODE_DOWN: return RunnerKey::Down;
		case SDL_SCANCODE_LEFT: return RunnerKey::Left;
		case SDL_SCANCODE_RIGHT: return RunnerKey::Right;
		case SDL_SCANCODE_Z: return RunnerKey::Square;
		case SDL_SCANCODE_X: return RunnerKey::Cross;
		case SDL_SCANCODE_C: return RunnerKey::Circle;
		case SDL_SCANCODE_V: return RunnerKey::Triangle;
		case SDL_SCANCODE_Q: return RunnerKey::L1;
		case SDL_SCANCODE_E: return RunnerKey::R1;
		case SDL_SCANCODE_1: return RunnerKey::L2;
		case SDL_SCANCODE_3: return RunnerKey::R2;
		case SDL_SCANCODE_RETURN:
		case SDL_SCANCODE_KP_ENTER: return RunnerKey::Start;
		case SDL_SCANCODE_BACKSPACE: return RunnerKey::Select;
		case SDL_SCANCODE_RSHIFT: return RunnerKey::SelectRightShift;
		case SDL_SCANCODE_LCTRL:
		case SDL_SCANCODE_RCTRL: return RunnerKey::L3;
		case SDL_SCANCODE_A: return RunnerKey::StickLeft;
		case SDL_SCANCODE_D: return RunnerKey::StickRight;
		case SDL_SCANCODE_W: return RunnerKey::StickUp;
		case SDL_SCANCODE_S: return RunnerKey::StickDown;
		case SDL_SCANCODE_F1: return RunnerKey::MenuToggle;
		case SDL_SCANCODE_ESCAPE: return RunnerKey::Escape;
		case SDL_SCANCODE_SPACE: return RunnerKey::Space;
		default: return RunnerKey::None;
	}
}

RunnerKeyboardPad::KeyEffect RunnerKeyboardPad::GetKeyEffect(uint8_t key)
{
	return IsPadKey(key) ? KEY_EFFECTS[key] : KeyEffect{0, 0};
}

std::optional<LiveKey> RunnerKeyboardPad::GetMenuKey(uint8_t key)
{
	switch (key)
	{
		case RunnerKey::Up: return LiveKey::Up;
		case RunnerKey::Down: return LiveKey::Down;
		case RunnerKey::Left: return LiveKey::Left;
		case RunnerKey::Right: return LiveKey::Right;
		case RunnerKey::Start: return LiveKey::Accept;
		case RunnerKey::Select: return LiveKey::Back;
		case RunnerKey::MenuToggle: return LiveKey::Toggle;
		case RunnerKey::Escape: return LiveKey::Back;
		case RunnerKey::Space: return LiveKey::Accept;
		default: return std::nullopt;
	}
}

uint32_t RunnerKeyboardPad::MakeStickWord(uint32_t stick_flags)
{
	const uint32_t x = (stick_flags & STICK_LEFT) ? 0x00u : ((stick_flags & STICK_RIGHT) ? 0xFFu : 0x80u);
	const uint32_t y = (stick_flags & STICK_UP) ? 0x00u : ((stick_flags & STICK_DOWN) ? 0xFFu : 0x80u);
	return x | (y << 8) | 0x80800000u;
}

void RunnerKeyboardPad::Press(uint8_t key)
{
	const KeyEffect effect = GetKeyEffect(key);
	m_buttons |= effect.buttons;
	m_stick_flags |= effect.stick_flags;
}

void RunnerKeyboardPad::Release(uint8_t key)
{
	const KeyEffect effect = GetKeyEffect(key);
	m_buttons &= ~effect.buttons;
	m_stick_flags &= ~effect.stick_flags;
}

void RunnerKeyboardPad::Clear()
{
	m_buttons = 0;
	m_stick_flags = 0;
}

RunnerKeyboardPad::Action RunnerKeyboardPad::OnKeyDown(uint8_t key, bool fullscreen_combo, bool repeat, bool menu_open)
{
	Action action;
	if (fullscreen_combo)
	{
		action.toggle_fullscreen = !repeat;
		return action;
	}

	if (!repeat)
	{
		if (key == RunnerKey::MenuToggle)
		{
			action.menu_key = LiveKey::Toggle;
			Clear();
			action.send_pad = true;
			return action;
		}

		if (menu_open)
		{
			// The menu takes the keyboard: the game sees a neutral pad.
			action.menu_key = GetMenuKey(key);
			Clear();
			action.send_pad = true;
			return action;
		}
	}

	if (menu_open || !IsPadKey(key))
		return action;

	Press(key);
	action.send_pad = true;
	return action;
}

RunnerKeyboardPad::Action RunnerKeyboardPad::OnKeyUp(uint8_t key)
{
	Action action;
	if (!IsPadKey(key))
		return action;

	Release(key);
	action.send_pad = true;
	return action;
}

RunnerKeyboardPad::Action RunnerKeyboardPad::OnFocusLost()
{
	Clear();
	Action action;
	action.send_pad = true;
	return action;
}
