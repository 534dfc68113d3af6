// ImGuiCompatInput: the key half of the ImGui adapter. The ImGui library we build against knows
// keys only as slots of a 512-entry key table plus a handful of named navigation inputs; the UI code
// names keys as the later input API does (keyboard keys, gamepad keys, modifier keys). This file
// gives every such key a slot of its own, queues input events from any thread, and applies them at
// the start of each frame on the GS thread: key slots, the modifier flags, the mouse and the
// navigation inputs that the gamepad keys drive.
//
// A key that changes twice before a frame starts (pressed and released between two frames) is
// spread over two frames, so that the UI sees the press. Events after it wait with it, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

enum class ImGuiCompatKey : uint16_t
{
	None = 0,
	Tab,
	LeftArrow,
	RightArrow,
	UpArrow,
	DownArrow,
	PageUp,
	PageDown,
	Home,
	End,
	Insert,
	Delete,
	Backspace,
	Space,
	Enter,
	Escape,
	LeftCtrl,
	LeftShift,
	LeftAlt,
	LeftSuper,
	RightCtrl,
	RightShift,
	RightAlt,
	RightSuper,
	Menu,
	Key0, Key1, Key2, Key3, Key4, Key5, Key6, Key7, Key8, Key9,
	A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
	F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
	Apostrophe,
	Comma,
	Minus,
	Period,
	Slash,
	Semicolon,
	Equal,
	LeftBracket,
	Backslash,
	RightBracket,
	GraveAccent,
	CapsLock,
	ScrollLock,
	NumLock,
	PrintScreen,
	Pause,
	Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
	KeypadDecimal,
	KeypadDivide,
	KeypadMultiply,
	KeypadSubtract,
	KeypadAdd,
	KeypadEnter,
	KeypadEqual,

	// Gamepad keys, by position: FaceDown is the south button, FaceRight the east one and so on.
	GamepadStart,
	GamepadBack,
	GamepadFaceLeft,
	GamepadFaceRight,
	GamepadFaceUp,
	GamepadFaceDown,
	GamepadDpadLeft,
	GamepadDpadRight,
	GamepadDpadUp,
	GamepadDpadDown,
	GamepadL1,
	GamepadR1,
	GamepadL2,
	GamepadR2,
	GamepadL3,
	GamepadR3,
	GamepadLStickLeft,
	GamepadLStickRight,
	GamepadLStickUp,
	GamepadLStickDown,
	GamepadRStickLeft,
	GamepadRStickRight,
	GamepadRStickUp,
	GamepadRStickDown,

	// Modifier keys: their state sets the Ctrl, Shift, Alt and Super flags.
	ModCtrl,
	ModShift,
	ModAlt,
	ModSuper,

	Count
};

namespace ImGuiCompat
{
	// --- Posting (any thread) ------------------------------------------------------------------

	void AddKeyEvent(ImGuiCompatKey key, bool down);
	// `value` 0..1 is how far an analog input is pushed (a digital one is 0 or 1).
	void AddKeyAnalogEvent(ImGuiCompatKey key, bool down, float value);
	// Mouse buttons 0 to 4.
	void AddMouseButtonEvent(int button, bool down);
	void AddMouseWheelEvent(float wheel_x, float wheel_y);
	void AddMousePosEvent(float x, float y);
	void AddInputCharactersUTF8(std::string_view text);
	// Runs `task` on the GS thread at the next frame start, in order with the events.
	void AddTask(std::function<void()> task);

	// --- Frame start (GS thread, before ImGui's NewFrame) ---------------------------------------

	// Applies the queued events to the current context's input. Nothing without a context.
	void ApplyQueuedInput();

	// Confirm and cancel on the east and south face buttons instead of south and east.
	void SetNavSwapGamepadButtons(bool swap);
	bool GetNavSwapGamepadButtons();

	// --- Queries (GS thread, within a frame) ------------------------------------------------------

	// The key's slot in the key table; -1 for None and out-of-range values.
	int GetKeyIndex(ImGuiCompatKey key);
	bool IsKeyDown(ImGuiCompatKey key);
	// Pressed at this frame's start, or repeating (after the repeat delay, at the repeat rate).
	bool IsKeyPressed(ImGuiCompatKey key, bool repeat = true);
	bool IsKeyReleased(ImGuiCompatKey key);

	// --- Host key names ---------------------------------------------------------------------------

	// One keyboard key as the host names it: its name and, for some keys, a second name the host
	// may know it by instead (else null).
	struct HostKeyName
	{
		ImGuiCompatKey key;
		const char* name;
		const char* alternative_name;
	};
	// The keyboard keys the UI takes from the host (Tab and F13 to F24 are not among them).
	std::span<const HostKeyName> GetHostKeyNames();
} // namespace ImGuiCompat
