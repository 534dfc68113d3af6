// What the save-state windows share: the list's cards (the save-state list and the resume prompt,
// kept in the UI's state), the screenshot of a state file as a texture of the current device, and the
// texts of its time.
// GS thread, but the helpers of the last group, which any thread may call.
#pragma once

#include "core/ImGui/ImGuiFullscreen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FullscreenUI
{
	// One card of the save-state list.
	struct StateListEntry
	{
		// The title shown, then "##game_slot_" and the slot (which keeps equal-looking cards apart).
		std::string title;
		std::string summary;
		// Empty for an empty slot.
		std::string path;
		ImGuiFullscreen::TexturePtr preview_texture;
		// The file's modification time (seconds since the epoch); 0 for an empty slot.
		int64_t timestamp = 0;
		// 1 to 10, or -1 for the resume state.
		int32_t slot = 0;
	};

	// The card of a slot's file (false, and the empty-slot card, when there is no file).
	bool InitStateListEntry(StateListEntry* entry, const std::string& serial, uint32_t crc, int32_t slot, bool backup);
	void InitEmptyStateListEntry(StateListEntry* entry, int32_t slot);
	// Fills the list for a game (load mode: the slots and backups that exist; save mode: all ten).
	uint32_t FillStateList(const std::string& serial, uint32_t crc);
	void DrawResumeStatePrompt();

	// Queue a load or a save on the CPU thread. An empty `boot_path` stands for the running game.
	void DoLoadState(std::string path, std::optional<int32_t> slot, bool backup);
	void DoSaveState(int32_t slot);

	// --- Any thread -------------------------------------------------------------------------------

	// The state file's screenshot as a texture of the current device; null when the file has none or
	// it could not be uploaded (logged).
	ImGuiFullscreen::TexturePtr LoadStateScreenshot(const std::string& path);
	// The local date and time in the locale's "%c" form, or "YYYY-MM-DD HH:MM:SS" when that does not
	// fit in `max_bytes` bytes (or the locale gives nothing).
	std::string FormatLocalDateTime(int64_t time, size_t max_bytes = 64);
	// At most `max_bytes` bytes of `text`, never splitting a UTF-8 character.
	std::string TruncateUTF8(std::string_view text, size_t max_bytes);
	// Runs the callable on the GS thread: through the ring from the CPU thread, through the workers'
	// GS-thread queue (WorkerHost()) from any other.
	void PostToGSThread(std::function<void()> func);

	namespace Internal
	{
		// The hooks the VM manager's reports and the save-state selector reach the menus through.
		void InstallSaveStateHooks();
		// The wall clock of the selector's age texts.
		std::time_t StateTimeNow();
	} // namespace Internal
} // namespace FullscreenUI

namespace SaveStateSelectorUI
{
	// "{binding} - {caption}", the binding in its display form ("Empty" when unbound).
	std::string MakeLegendLine(std::string_view binding, std::string_view caption);
	// How long ago a file time was, in words, with its local time.
	std::string DescribeSaveAge(int64_t file_time);

	namespace Internal
	{
		// Puts the selector behind the ImGui layer's entry points.
		void InstallHooks();
	} // namespace Internal

	// --- What the box's state holds (FullscreenUIState::selector) ------------------------------------

	inline constexpr uint32_t SLOT_COUNT = 10;

	struct SlotEntry
	{
		std::string name;
		std::string summary;
		std::string filename;
		ImGuiFullscreen::TexturePtr preview_texture;
	};

	// A value that eases from its start to its target.
	struct AnimatedValue
	{
		float current = 0.0f;
		float start = 0.0f;
		float target = 0.0f;
		float elapsed = 0.0f;
		float duration = 1.0f;

		void Start(float from, float to, float seconds)
		{
			current = from;
			start = from;
			target = to;
			elapsed = 0.0f;
			duration = seconds;
		}

		void Reset(float value)
		{
			current = value;
			start = value;
			target = value;
		}

		void Update()
		{
			if (current == target)
				return;
			elapsed += ImGui::GetIO().DeltaTime;
			const float factor = std::min(1.0f, (1.0f - std::exp2(-8.0f * elapsed / duration)) + 0.05f);
			current = std::clamp(start + (target - start) * factor, std::min(start, target), std::max(start, target));
		}
	};

	enum LegendLine : uint32_t
	{
		LEGEND_LOAD,
		LEGEND_SAVE,
		LEGEND_PREVIOUS,
		LEGEND_NEXT,
		LEGEND_CLOSE,
		LEGEND_COUNT,
	};
} // namespace SaveStateSelectorUI
