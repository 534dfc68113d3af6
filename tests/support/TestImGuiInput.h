// Puts the ImGui layer's input back as a program starts with it, for a test's set-up and tear-down:
// no queued input or held keys, no controllers' navigation state, an empty host key map, the five
// cursors without images (their textures handed back to the device layer's hook) and the face
// buttons unswapped. GS thread, or no GS thread running.
#pragma once

#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiCompatInputInternal.h"
#include "core/ImGui/ImGuiManagerInternal.h"

#include <cfloat>
#include <mutex>

namespace TestImGuiInput
{
	// The adapter's part alone: drops every queued event and releases every key, button and the
	// pointer.
	inline void ResetCompatInput()
	{
		using namespace ImGuiCompatInputInternal;
		{
			std::unique_lock lock(s_queue_mutex);
			s_queue.clear();
		}
		s_key_down.fill(false);
		s_key_value.fill(0.0f);
		s_mouse_down.fill(false);
		s_mouse_pos = ImVec2(-FLT_MAX, -FLT_MAX);
	}

	inline void Reset()
	{
		using namespace ImGuiManagerInternal;
		ResetCompatInput();
		s_controller_nav.clear();
		{
			std::unique_lock lock(s_host_key_mutex);
			s_host_key_map.clear();
		}
		for (uint32_t index = 0; index < NUM_SOFTWARE_CURSORS; index++)
		{
			SoftwareCursor& cursor = s_cursors[index];
			if (cursor.texture)
			{
				if (const ImGuiManager::SoftwareCursorTextureHook hook = s_texture_hook.load())
					hook(index, 0, 0, nullptr);
				cursor.texture = nullptr;
			}
			cursor.image_path.clear();
			cursor.colour = 0;
			cursor.scale = 0.0f;
			cursor.half_width = cursor.half_height = 0.0f;
			cursor.x.store(0.0f);
			cursor.y.store(0.0f);
			cursor.has_image.store(false);
		}
		s_swap_north_west.store(false);
		ImGuiCompat::SetNavSwapGamepadButtons(false);
	}
} // namespace TestImGuiInput
