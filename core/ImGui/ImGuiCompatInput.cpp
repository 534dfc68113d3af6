// The key half of the ImGui adapter: the queue of input events and what it writes into ImGui's
// input at each frame start.

#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiCompatInputInternal.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cfloat>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace ImGuiCompatInputInternal
{
	// Guards s_queue and nothing else. The key, button and pointer arrays below have no lock
	// because ApplyQueuedInput and the functions it calls are what touch them here, on the one
	// thread that starts frames.
	std::mutex s_queue_mutex;
	std::deque<InputEvent> s_queue;

	// State left by the events applied so far, kept apart from ImGuiIO so that it carries over
	// from frame to frame and can be written out whole each time. Indexed by Slot(key); entry 0
	// belongs to None and stays false, as posting refuses that key.
	std::array<bool, KEY_COUNT> s_key_down = {};
	std::array<float, KEY_COUNT> s_key_value = {};
	std::array<bool, MOUSE_BUTTONS> s_mouse_down = {};
	// ImGui takes a position of -FLT_MAX as "no mouse", so nothing is hovered until the first
	// position event arrives.
	ImVec2 s_mouse_pos(-FLT_MAX, -FLT_MAX);
} // namespace ImGuiCompatInputInternal

using namespace ImGuiCompatInputInternal;

namespace
{
	// Atomic so that it can be set and read without the queue's lock. Relaxed order is enough
	// because the flag publishes no other data.
	std::atomic<bool> s_swap_confirm_cancel{false};

	// The names are spelled the host's way, not the enum's: Enter is "Return", GraveAccent is
	// "QuoteLeft" and KeypadDecimal is "KeypadPeriod". GetHostKeyNames hands out a view of this
	// array, whose static storage keeps the view valid for the whole run.
	constexpr ImGuiCompat::HostKeyName HOST_KEY_NAMES[] = {
		{ImGuiCompatKey::LeftArrow, "Left", nullptr},
		{ImGuiCompatKey::RightArrow, "Right", nullptr},
		{ImGuiCompatKey::UpArrow, "Up", nullptr},
		{ImGuiCompatKey::DownArrow, "Down", nullptr},
		{ImGuiCompatKey::PageUp, "PageUp", nullptr},
		{ImGuiCompatKey::PageDown, "PageDown", nullptr},
		{ImGuiCompatKey::Home, "Home", nullptr},
		{ImGuiCompatKey::End, "End", nullptr},
		{ImGuiCompatKey::Insert, "Insert", nullptr},
		{ImGuiCompatKey::Delete, "Delete", nullptr},
		{ImGuiCompatKey::Backspace, "Backspace", nullptr},
		{ImGuiCompatKey::Space, "Space", nullptr},
		{ImGuiCompatKey::Enter, "Return", nullptr},
		{ImGuiCompatKey::Escape, "Escape", nullptr},
		{ImGuiCompatKey::LeftCtrl, "LeftCtrl", "Control"},
		{ImGuiCompatKey::LeftShift, "LeftShift", "Shift"},
		{ImGuiCompatKey::LeftAlt, "LeftAlt", "Alt"},
		{ImGuiCompatKey::LeftSuper, "Meta", "Super_L"},
		{ImGuiCompatKey::RightCtrl, "RightCtrl", nullptr},
		{ImGuiCompatKey::RightShift, "RightShift", nullptr},
		{ImGuiCompatKey::RightAlt, "RightAlt", nullptr},
		{ImGuiCompatKey::RightSuper, "Super_R", nullptr},
		{ImGuiCompatKey::Menu, "Menu", nullptr},
		{ImGuiCompatKey::Key0, "0", nullptr},
		{ImGuiCompatKey::Key1, "1", nullptr},
		{ImGuiCompatKey::Key2, "2", nullptr},
		{ImGuiCompatKey::Key3, "3", nullptr},
		{ImGuiCompatKey::Key4, "4", nullptr},
		{ImGuiCompatKey::Key5, "5", nullptr},
		{ImGuiCompatKey::Key6, "6", nullptr},
		{ImGuiCompatKey::Key7, "7", nullptr},
		{ImGuiCompatKey::Key8, "8", nullptr},
		{ImGuiCompatKey::Key9, "9", nullptr},
		{ImGuiCompatKey::A, "A", nullptr},
		{ImGuiCompatKey::B, "B", nullptr},
		{ImGuiCompatKey::C, "C", nullptr},
		{ImGuiCompatKey::D, "D", nullptr},
		{ImGuiCompatKey::E, "E", nullptr},
		{ImGuiCompatKey::F, "F", nullptr},
		{ImGuiCompatKey::G, "G", nullptr},
		{ImGuiCompatKey::H, "H", nullptr},
		{ImGuiCompatKey::I, "I", nullptr},
		{ImGuiCompatKey::J, "J", nullptr},
		{ImGuiCompatKey::K, "K", nullptr},
		{ImGuiCompatKey::L, "L", nullptr},
		{ImGuiCompatKey::M, "M", nullptr},
		{ImGuiCompatKey::N, "N", nullptr},
		{ImGuiCompatKey::O, "O", nullptr},
		{ImGuiCompatKey::P, "P", nullptr},
		{ImGuiCompatKey::Q, "Q", nullptr},
		{ImGuiCompatKey::R, "R", nullptr},
		{ImGuiCompatKey::S, "S", nullptr},
		{ImGuiCompatKey::T, "T", nullptr},
		{ImGuiCompatKey::U, "U", nullptr},
		{ImGuiCompatKey::V, "V", nullptr},
		{ImGuiCompatKey::W, "W", nullptr},
		{ImGuiCompatKey::X, "X", nullptr},
		{ImGuiCompatKey::Y, "Y", nullptr},
		{ImGuiCompatKey::Z, "Z", nullptr},
		{ImGuiCompatKey::F1, "F1", nullptr},
		{ImGuiCompatKey::F2, "F2", nullptr},
		{ImGuiCompatKey::F3, "F3", nullptr},
		{ImGuiCompatKey::F4, "F4", nullptr},
		{ImGuiCompatKey::F5, "F5", nullptr},
		{ImGuiCompatKey::F6, "F6", nullptr},
		{ImGuiCompatKey::F7, "F7", nullptr},
		{ImGuiCompatKey::F8, "F8", nullptr},
		{ImGuiCompatKey::F9, "F9", nullptr},
		{ImGuiCompatKey::F10, "F10", nullptr},
		{ImGuiCompatKey::F11, "F11", nullptr},
		{ImGuiCompatKey::F12, "F12", nullptr},
		{ImGuiCompatKey::Apostrophe, "Apostrophe", nullptr},
		{ImGuiCompatKey::Comma, "Comma", nullptr},
		{ImGuiCompatKey::Minus, "Minus", nullptr},
		{ImGuiCompatKey::Period, "Period", nullptr},
		{ImGuiCompatKey::Slash, "Slash", nullptr},
		{ImGuiCompatKey::Semicolon, "Semicolon", nullptr},
		{ImGuiCompatKey::Equal, "Equal", nullptr},
		{ImGuiCompatKey::LeftBracket, "BracketLeft", nullptr},
		{ImGuiCompatKey::Backslash, "Backslash", nullptr},
		{ImGuiCompatKey::RightBracket, "BracketRight", nullptr},
		{ImGuiCompatKey::GraveAccent, "QuoteLeft", nullptr},
		{ImGuiCompatKey::CapsLock, "CapsLock", nullptr},
		{ImGuiCompatKey::ScrollLock, "ScrollLock", nullptr},
		{ImGuiCompatKey::NumLock, "NumLock", nullptr},
		{ImGuiCompatKey::PrintScreen, "PrintScreen", nullptr},
		{ImGuiCompatKey::Pause, "Pause", nullptr},
		{ImGuiCompatKey::Keypad0, "Keypad0", nullptr},
		{ImGuiCompatKey::Keypad1, "Keypad1", nullptr},
		{ImGuiCompatKey::Keypad2, "Keypad2", nullptr},
		{ImGuiCompatKey::Keypad3, "Keypad3", nullptr},
		{ImGuiCompatKey::Keypad4, "Keypad4", nullptr},
		{ImGuiCompatKey::Keypad5, "Keypad5", nullptr},
		{ImGuiCompatKey::Keypad6, "Keypad6", nullptr},
		{ImGuiCompatKey::Keypad7, "Keypad7", nullptr},
		{ImGuiCompatKey::Keypad8, "Keypad8", nullptr},
		{ImGuiCompatKey::Keypad9, "Keypad9", nullptr},
		{ImGuiCompatKey::KeypadDecimal, "KeypadPeriod", nullptr},
		{ImGuiCompatKey::KeypadDivide, "KeypadDivide", nullptr},
		{ImGuiCompatKey::KeypadMultiply, "KeypadMultiply", nullptr},
		{ImGuiCompatKey::KeypadSubtract, "KeypadMinus", nullptr},
		{ImGuiCompatKey::KeypadAdd, "KeypadPlus", nullptr},
		{ImGuiCompatKey::KeypadEnter, "KeypadReturn", nullptr},
		{ImGuiCompatKey::KeypadEqual, "KeypadEqual", nullptr},
	};

	// The one way into the queue. The event is complete before the lock is taken, so the mutex is
	// held just for the push, and the order in which posters get the lock is the order in which
	// events are applied.
	void Post(InputEvent event)
	{
		std::unique_lock lock(s_queue_mutex);
		s_queue.push_back(std::move(event));
	}

	// The enum's value is the slot, so reordering ImGuiCompatKey renumbers the key table: Tab is
	// 1, LeftArrow is 2. No range check is made here; GetKeyIndex does that for keys that come
	// from callers.
	size_t Slot(ImGuiCompatKey key)
	{
		return static_cast<size_t>(key);
	}

	bool Down(ImGuiCompatKey key)
	{
		return s_key_down[Slot(key)];
	}

	// Analog position of a key, forced to 0 while it is up. It reads the adapter's own state, so
	// it does not depend on what WriteKeys put into ImGuiIO.
	float Value(ImGuiCompatKey key)
	{
		return s_key_down[Slot(key)] ? s_key_value[Slot(key)] : 0.0f;
	}

	// Slots of the named keys ImGui's own widgets read (text editing, keyboard navigation).
	void MapNamedKeys(ImGuiIO& io)
	{
		// KeyMap tells ImGui which entry of KeysDown stands for each key its widgets know;
		// KeyMap[ImGuiKey_LeftArrow] becomes 2, for example. It is filled at each frame start, so
		// a newly created context has it before its first NewFrame.
		static constexpr std::pair<ImGuiKey_, ImGuiCompatKey> named[] = {
			{ImGuiKey_Tab, ImGuiCompatKey::Tab},
			{ImGuiKey_LeftArrow, ImGuiCompatKey::LeftArrow},
			{ImGuiKey_RightArrow, ImGuiCompatKey::RightArrow},
			{ImGuiKey_UpArrow, ImGuiCompatKey::UpArrow},
			{ImGuiKey_DownArrow, ImGuiCompatKey::DownArrow},
			{ImGuiKey_PageUp, ImGuiCompatKey::PageUp},
			{ImGuiKey_PageDown, ImGuiCompatKey::PageDown},
			{ImGuiKey_Home, ImGuiCompatKey::Home},
			{ImGuiKey_End, ImGuiCompatKey::End},
			{ImGuiKey_Insert, ImGuiCompatKey::Insert},
			{ImGuiKey_Delete, ImGuiCompatKey::Delete},
			{ImGuiKey_Backspace, ImGuiCompatKey::Backspace},
			{ImGuiKey_Space, ImGuiCompatKey::Space},
			{ImGuiKey_Enter, ImGuiCompatKey::Enter},
			{ImGuiKey_Escape, ImGuiCompatKey::Escape},
			{ImGuiKey_KeyPadEnter, ImGuiCompatKey::KeypadEnter},
			{ImGuiKey_A, ImGuiCompatKey::A},
			{ImGuiKey_C, ImGuiCompatKey::C},
			{ImGuiKey_V, ImGuiCompatKey::V},
			{ImGuiKey_X, ImGuiCompatKey::X},
			{ImGuiKey_Y, ImGuiCompatKey::Y},
			{ImGuiKey_Z, ImGuiCompatKey::Z},
		};
		for (const auto& [imgui_key, key] : named)
			io.KeyMap[imgui_key] = static_cast<int>(Slot(key));
	}

	void WriteKeys(ImGuiIO& io)
	{
		// Starts at 1 because slot 0 is None. The whole table is written, not just the keys that
		// changed, so a context that was just created also learns of keys already held.
		for (size_t slot = 1; slot < KEY_COUNT; slot++)
			io.KeysDown[slot] = s_key_down[slot];
		// Ctrl+Tab would switch windows; the UI has no use for that.
		if (Down(ImGuiCompatKey::ModCtrl))
			io.KeysDown[Slot(ImGuiCompatKey::Tab)] = false;

		// ImGui reads the modifiers from these flags. They follow the Mod keys alone: an event for
		// LeftCtrl sets its own slot but not KeyCtrl, so a ModCtrl event has to be posted as well.
		io.KeyCtrl = Down(ImGuiCompatKey::ModCtrl);
		io.KeyShift = Down(ImGuiCompatKey::ModShift);
		io.KeyAlt = Down(ImGuiCompatKey::ModAlt);
		io.KeySuper = Down(ImGuiCompatKey::ModSuper);

		for (int button = 0; button < MOUSE_BUTTONS; button++)
			io.MouseDown[button] = s_mouse_down[button];
		io.MousePos = s_mouse_pos;
	}

	// ImGui reads the gamepad through its navigation inputs, which it clears at every frame end.
	void WriteNavInputs(ImGuiIO& io)
	{
		// Needed because the arrays are refilled from held state: Enter keeps Activate at 1 in
		// each frame while it is down, and ImGui itself tells a new press from a held one.
		if (io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard)
		{
			// The return keys confirm, as the space bar does.
			if (Down(ImGuiCompatKey::Enter) || Down(ImGuiCompatKey::KeypadEnter))
				io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
		}
		if (!(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad))
			return;

		// Read once so that both lines below agree. With two reads, a change in between could put
		// confirm and cancel on the same button for a frame.
		const bool swap = s_swap_confirm_cancel.load(std::memory_order_relaxed);
		// Keeps the larger value, so a key feeding an input never lowers what is already there.
		// With Enter held and the south button up, Activate stays max(1, 0) = 1. Stick directions
		// pass their analog value through, for example 0.4 for a stick pushed part of the way.
		const auto feed = [&io](ImGuiNavInput input, ImGuiCompatKey key) {
			io.NavInputs[input] = std::max(io.NavInputs[input], Value(key));
		};
		feed(ImGuiNavInput_Activate, swap ? ImGuiCompatKey::GamepadFaceRight : ImGuiCompatKey::GamepadFaceDown);
		feed(ImGuiNavInput_Cancel, swap ? ImGuiCompatKey::GamepadFaceDown : ImGuiCompatKey::GamepadFaceRight);
		feed(ImGuiNavInput_Input, ImGuiCompatKey::GamepadFaceUp);
		// The west face is never ImGui's menu input: held with a shoulder button that one switches
		// windows, which the UI does not want.
		feed(ImGuiNavInput_DpadLeft, ImGuiCompatKey::GamepadDpadLeft);
		feed(ImGuiNavInput_DpadRight, ImGuiCompatKey::GamepadDpadRight);
		feed(ImGuiNavInput_DpadUp, ImGuiCompatKey::GamepadDpadUp);
		feed(ImGuiNavInput_DpadDown, ImGuiCompatKey::GamepadDpadDown);
		feed(ImGuiNavInput_LStickLeft, ImGuiCompatKey::GamepadLStickLeft);
		feed(ImGuiNavInput_LStickRight, ImGuiCompatKey::GamepadLStickRight);
		feed(ImGuiNavInput_LStickUp, ImGuiCompatKey::GamepadLStickUp);
		feed(ImGuiNavInput_LStickDown, ImGuiCompatKey::GamepadLStickDown);
		// The shoulder buttons feed two inputs each: here the focus change, and below the slow and
		// fast tweak. ImGui decides by context which of the two has an effect.
		feed(ImGuiNavInput_FocusPrev, ImGuiCompatKey::GamepadL1);
		feed(ImGuiNavInput_FocusNext, ImGuiCompatKey::GamepadR1);
		feed(ImGuiNavInput_TweakSlow, ImGuiCompatKey::GamepadL1);
		feed(ImGuiNavInput_TweakFast, ImGuiCompatKey::GamepadR1);
	}
} // namespace

// A digital key is an analog one at full or zero travel, so both kinds share the check and the
// queueing below.
void ImGuiCompat::AddKeyEvent(ImGuiCompatKey key, bool down)
{
	AddKeyAnalogEvent(key, down, down ? 1.0f : 0.0f);
}

void ImGuiCompat::AddKeyAnalogEvent(ImGuiCompatKey key, bool down, float value)
{
	// Refusing None and out-of-range values here is what lets ApplyQueuedInput index its arrays
	// and bitsets with event.key unchecked.
	if (GetKeyIndex(key) < 0)
		return;
	InputEvent event;
	event.type = InputEvent::Type::Key;
	event.key = key;
	event.down = down;
	// Navigation inputs expect 0 to 1, so a reading of 1.2 is stored as 1 and one of -0.1 as 0.
	event.x = std::clamp(value, 0.0f, 1.0f);
	Post(std::move(event));
}

void ImGuiCompat::AddMouseButtonEvent(int button, bool down)
{
	// ApplyQueuedInput indexes s_mouse_down with the button unchecked, so a bad number has to be
	// dropped before it is queued.
	if (button < 0 || button >= MOUSE_BUTTONS)
		return;
	InputEvent event;
	event.type = InputEvent::Type::MouseButton;
	event.button = button;
	event.down = down;
	Post(std::move(event));
}

void ImGuiCompat::AddMouseWheelEvent(float wheel_x, float wheel_y)
{
	InputEvent event;
	event.type = InputEvent::Type::MouseWheel;
	event.x = wheel_x;
	event.y = wheel_y;
	Post(std::move(event));
}

void ImGuiCompat::AddMousePosEvent(float x, float y)
{
	InputEvent event;
	event.type = InputEvent::Type::MousePos;
	event.x = x;
	event.y = y;
	Post(std::move(event));
}

void ImGuiCompat::AddInputCharactersUTF8(std::string_view text)
{
	if (text.empty())
		return;
	InputEvent event;
	event.type = InputEvent::Type::Text;
	// Copied because the event is applied later, when the caller's buffer may be gone. The copy
	// also supplies the terminating null that c_str() needs, which a string_view does not promise.
	event.text = std::string(text);
	Post(std::move(event));
}

void ImGuiCompat::AddTask(std::function<void()> task)
{
	// Calling an empty std::function throws, so one is never queued.
	if (!task)
		return;
	InputEvent event;
	event.type = InputEvent::Type::Task;
	event.task = std::move(task);
	Post(std::move(event));
}

// Drains the queue into the adapter's state, then writes that state into ImGuiIO. It has to run
// before NewFrame, which works out presses and releases from the values found there.
void ImGuiCompat::ApplyQueuedInput()
{
	// Without a context the events stay queued, in order, and are applied once there is one.
	if (!ImGui::GetCurrentContext())
		return;
	ImGuiIO& io = ImGui::GetIO();

	// A key or button that already changed in this frame ends the frame's share of the queue: its
	// second change, and everything posted after it, waits for the next frame.
	std::bitset<KEY_COUNT> keys_changed;
	std::bitset<MOUSE_BUTTONS> buttons_changed;
	// Press, release, press of one key between two frames takes three frames: the first press is
	// applied, the release stops the loop, the next frame applies the release and stops at the
	// second press, and the third frame applies that.
	for (;;)
	{
		InputEvent event;
		{
			std::unique_lock lock(s_queue_mutex);
			if (s_queue.empty())
				break;
			// The event is looked at before it is taken, so one that has to wait is still at the
			// front next time. An event that repeats the current state is no change and never
			// stops the loop, so new analog values for a held key all go through in one frame.
			const InputEvent& next = s_queue.front();
			if (next.type == InputEvent::Type::Key && next.down != s_key_down[Slot(next.key)] &&
				keys_changed.test(Slot(next.key)))
				break;
			if (next.type == InputEvent::Type::MouseButton && next.down != s_mouse_down[next.button] &&
				buttons_changed.test(static_cast<size_t>(next.button)))
				break;
			// Moved out so that the lock is released before the event is handled. A task may
			// therefore post events without deadlocking; those go to the end of the queue and this
			// same loop reaches them unless a repeated change stops it first.
			event = std::move(s_queue.front());
			s_queue.pop_front();
		}

		switch (event.type)
		{
			case InputEvent::Type::Key:
			{
				const size_t slot = Slot(event.key);
				// Compared before the state is overwritten below; the other way round no change
				// would ever be recorded.
				if (event.down != s_key_down[slot])
					keys_changed.set(slot);
				s_key_down[slot] = event.down;
				s_key_value[slot] = event.down ? event.x : 0.0f;
				break;
			}
			case InputEvent::Type::MouseButton:
				if (event.down != s_mouse_down[event.button])
					buttons_changed.set(static_cast<size_t>(event.button));
				s_mouse_down[event.button] = event.down;
				break;
			case InputEvent::Type::MouseWheel:
				// Added up rather than replaced, so two notches of 1.0 before one frame scroll by
				// 2.0. ImGui sets both back to zero at the end of the frame.
				io.MouseWheelH += event.x;
				io.MouseWheel += event.y;
				break;
			case InputEvent::Type::MousePos:
				// The last position wins. Positions do not end the frame's share, but one posted
				// after a waiting button change waits behind it, so a click is seen where it
				// happened.
				s_mouse_pos = ImVec2(event.x, event.y);
				break;
			case InputEvent::Type::Text:
				io.AddInputCharactersUTF8(event.text.c_str());
				break;
			case InputEvent::Type::Task:
				event.task();
				break;
		}
	}

	// Runs even when no event was queued, since held keys must feed the navigation inputs again
	// after ImGui has cleared them.
	MapNamedKeys(io);
	WriteKeys(io);
	WriteNavInputs(io);
}

void ImGuiCompat::SetNavSwapGamepadButtons(bool swap)
{
	s_swap_confirm_cancel.store(swap, std::memory_order_relaxed);
}

bool ImGuiCompat::GetNavSwapGamepadButtons()
{
	return s_swap_confirm_cancel.load(std::memory_order_relaxed);
}

int ImGuiCompat::GetKeyIndex(ImGuiCompatKey key)
{
	const size_t slot = Slot(key);
	// Valid slots run from 1 to KEY_COUNT - 1; Count itself gives -1, as None does.
	return (slot == 0 || slot >= KEY_COUNT) ? -1 : static_cast<int>(slot);
}

bool ImGuiCompat::IsKeyDown(ImGuiCompatKey key)
{
	// Asks ImGui's table, not s_key_down, so the answer is the one this frame's widgets see: Tab
	// reads as up while ModCtrl is down. An invalid key gives false without calling ImGui.
	const int index = GetKeyIndex(key);
	return index >= 0 && ImGui::IsKeyDown(index);
}

bool ImGuiCompat::IsKeyPressed(ImGuiCompatKey key, bool repeat)
{
	// ImGui times how long each slot has been down, so presses and repeats come from its own clock
	// and repeat settings.
	const int index = GetKeyIndex(key);
	return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

bool ImGuiCompat::IsKeyReleased(ImGuiCompatKey key)
{
	const int index = GetKeyIndex(key);
	return index >= 0 && ImGui::IsKeyReleased(index);
}

std::span<const ImGuiCompat::HostKeyName> ImGuiCompat::GetHostKeyNames()
{
	return HOST_KEY_NAMES;
}
