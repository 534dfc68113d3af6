// What the key half of the ImGui adapter keeps between frames (not for other components): the queue
// of posted input events and the key, button and pointer state the applied events left.
#pragma once

#include "core/ImGui/ImGuiCompatInput.h"

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace ImGuiCompatInputInternal
{
	inline constexpr size_t KEY_COUNT = static_cast<size_t>(ImGuiCompatKey::Count);
	inline constexpr int MOUSE_BUTTONS = 5;
	static_assert(KEY_COUNT <= 512, "every key needs a slot of ImGui's key table");

	struct InputEvent
	{
		enum class Type : uint8_t
		{
			Key,
			MouseButton,
			MouseWheel,
			MousePos,
			Text,
			Task,
		};

		Type type = Type::Key;
		ImGuiCompatKey key = ImGuiCompatKey::None;
		bool down = false;
		int button = 0;
		float x = 0.0f; // the analog value of a key, the wheel's or the pointer's x
		float y = 0.0f;
		std::string text;
		std::function<void()> task;
	};

	extern std::mutex s_queue_mutex;
	// Posted from any thread, applied at the next frame start (guarded by s_queue_mutex).
	extern std::deque<InputEvent> s_queue;

	// GS thread: the state the applied events left.
	extern std::array<bool, KEY_COUNT> s_key_down;
	extern std::array<float, KEY_COUNT> s_key_value;
	extern std::array<bool, MOUSE_BUTTONS> s_mouse_down;
	extern ImVec2 s_mouse_pos;
} // namespace ImGuiCompatInputInternal
