// What the ImGui manager's files keep between frames (not for other components): the on-screen
// message queues, the controllers' navigation states, the host key map and the software cursors.
#pragma once

#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiManager.h"

#include "common/Timer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ImGuiManagerInternal
{
	// --- On-screen messages (ImGuiManager.cpp) ----------------------------------------------------

	struct OSDMessage
	{
		std::string key;
		std::string text;
		Timer::Value start_time = 0;
		Timer::Value move_time = 0;
		float duration = 0.0f;
		float target_y = -1.0f;
		float last_y = -1.0f;
	};

	extern std::mutex s_osd_mutex;
	// Posted and not yet taken over by a drawn frame (guarded by s_osd_mutex).
	extern std::deque<OSDMessage> s_osd_posted;
	// On screen, oldest first (GS thread only).
	extern std::deque<OSDMessage> s_osd_active;

	// --- Host input and software cursors (ImGuiInput.cpp) ------------------------------------------

	inline constexpr uint32_t NUM_SOFTWARE_CURSORS = 5;

	struct StickNavState
	{
		float last_x = 0.0f;
		float last_y = 0.0f;
		bool x_negative = false;
		bool x_positive = false;
		bool y_negative = false;
		bool y_positive = false;
	};

	struct ControllerNavState
	{
		bool dpad_horizontal_held = false;
		bool dpad_vertical_held = false;
		StickNavState left_stick;
		StickNavState right_stick;
	};

	struct SoftwareCursor
	{
		std::string image_path;
		void* texture = nullptr;
		uint32_t colour = 0;
		float scale = 0.0f;
		float half_width = 0.0f;
		float half_height = 0.0f;
		std::atomic<float> x{0.0f};
		std::atomic<float> y{0.0f};
		std::atomic<bool> has_image{false};
	};

	extern std::atomic<bool> s_swap_north_west;
	extern std::unordered_map<uint32_t, ControllerNavState> s_controller_nav; // CPU thread
	extern std::mutex s_host_key_mutex;
	extern std::unordered_map<uint32_t, ImGuiCompatKey> s_host_key_map; // guarded by s_host_key_mutex
	extern std::array<SoftwareCursor, NUM_SOFTWARE_CURSORS> s_cursors; // GS thread, but for x, y, has_image
	extern std::atomic<ImGuiManager::SoftwareCursorTextureHook> s_texture_hook;
} // namespace ImGuiManagerInternal
