// The save-state selector: a box over the picture listing the running game's ten slots with their
// screenshots, in which the slot hotkeys move the selection and load or save the selected slot.
//
// The box's state (rows, legend, times, animations; in the UI's state) is touched on the GS thread
// only. The hotkeys call in from the CPU thread (and the VM's shut-down from wherever it runs): they
// change the selected index, which is atomic, and post everything else to the GS thread.

#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/FullscreenUI/FullscreenUIState.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/Input/InputManager.h"
#include "core/VM/VMManager.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <ctime>

namespace
{
	using FullscreenUI::PostToGSThread;
	using namespace SaveStateSelectorUI;

	// The box's part of the UI's state.
	FullscreenUI::FullscreenUIState::Selector& Box()
	{
		return FullscreenUI::State().selector;
	}

	// In seconds: Draw adds up ImGui's DeltaTime and closes the box when the sum reaches the
	// limit.
	constexpr float OPEN_TIME_LIMIT = 5.0f;

	std::string TrOverlay(const char* text)
	{
		return Host::TranslateToString("ImGuiOverlays", text);
	}

	// localtime_r fills a struct of the caller's own, so calls from different threads do not share
	// a buffer.
	std::tm LocalTime(int64_t time)
	{
		const std::time_t tt = static_cast<std::time_t>(time);
		std::tm tm{};
		localtime_r(&tt, &tm);
		return tm;
	}

	// Drops the screenshots but leaves the rows' texts. Draw shows the shared no-save picture for
	// a row without a texture.
	void ReleaseRowTextures()
	{
		for (SlotEntry& row : Box().slot_rows)
			row.preview_texture.reset();
	}

	// GS thread.
	void CloseSelector()
	{
		Box().open.store(false, std::memory_order_release);
		// OpenSelector builds these lines afresh, so a changed key binding shows at the next
		// opening.
		for (std::string& line : Box().legend_lines)
			line.clear();
	}

	void ShowSelectedSlotMessage();
	void ReloadSlots(const std::string& serial, uint32_t crc);

	// GS thread.
	void OpenSelector(float open_time_limit)
	{
		// The save file names are built from the serial, so without one there are no slots to list
		// and the box stays closed.
		const std::string serial = VMManager::GetDiscSerial();
		if (serial.empty())
		{
			ImGuiManager::AddIconOSDMessage("SaveStateSelectorUIUnavailable", "\u2364",
				TrOverlay("Save state selector is unavailable without a valid game serial."), 2.0f);
			return;
		}

		// The times are set before the test for an open box, so a call while it is open restarts
		// its time on screen without reading the slots again.
		Box().shown_time = 0.0f;
		Box().hide_time = open_time_limit;
		if (Box().open.load(std::memory_order_acquire))
			return;

		// Loaded at the first opening and then kept until DestroyTextures releases it.
		if (!Box().no_save_texture)
			Box().no_save_texture = ImGuiFullscreen::LoadTexture("fullscreenui/no-save.png");

		Box().scroll_anim.Reset(0.0f);
		Box().highlight_anim.Reset(0.0f);
		Box().open.store(true, std::memory_order_release);
		ReloadSlots(serial, VMManager::GetDiscCRC());

		// Ties a legend line to the name of its binding in the Hotkeys settings and to its
		// caption.
		struct LegendKey
		{
			LegendLine line;
			const char* key;
			const char* caption;
		};
		static constexpr LegendKey keys[] = {
			{LEGEND_LOAD, "LoadStateFromSlot", "Load"},
			{LEGEND_SAVE, "SaveStateToSlot", "Save"},
			{LEGEND_PREVIOUS, "PreviousSaveStateSlot", "Select Previous"},
			{LEGEND_NEXT, "NextSaveStateSlot", "Select Next"},
			{LEGEND_CLOSE, "OpenPauseMenu", "Close Menu"},
		};
		for (const LegendKey& k : keys)
		{
			Box().legend_lines[k.line] = SaveStateSelectorUI::MakeLegendLine(
				Host::GetSmallStringSettingValue("Hotkeys", k.key).c_str(), TrOverlay(k.caption));
		}
	}

	// Refills the rows from the files on disk. Row k stands for slot k + 1, so row 0 is slot 1.
	// The textures go first, so that a slot whose file has vanished does not keep its old
	// screenshot.
	void ReloadSlots(const std::string& serial, uint32_t crc)
	{
		ReleaseRowTextures();
		for (uint32_t k = 0; k < SLOT_COUNT; k++)
		{
			SlotEntry& row = Box().slot_rows[k];
			const int32_t slot = static_cast<int32_t>(k) + 1;
			const std::string path = VMManager::GetSaveStateFileName(serial.c_str(), crc, slot, false);
			row.name = fmt::format(fmt::runtime(TrOverlay("Save Slot {0}")), slot);
			row.filename = std::string(Path::GetFileName(path));

			FileStatData sd;
			if (!path.empty() && FileSystem::StatPath(path, &sd))
			{
				row.summary = SaveStateSelectorUI::DescribeSaveAge(sd.modification_time);
				row.preview_texture = FullscreenUI::LoadStateScreenshot(path);
			}
			else
			{
				row.summary = TrOverlay("No save present in this slot");
			}
		}
	}

	// Any thread.
	void ShowSelectedSlotMessage()
	{
		// The index counts from 0 and the slots from 1. The file is looked up here, not in the
		// rows, because those belong to the GS thread and are filled only when the box opens.
		const int32_t slot = Box().selected_index.load(std::memory_order_acquire) + 1;
		const std::string path =
			VMManager::GetSaveStateFileName(VMManager::GetDiscSerial().c_str(), VMManager::GetDiscCRC(), slot, false);
		FileStatData sd;
		const std::string date = (!path.empty() && FileSystem::StatPath(path, &sd)) ?
									 SaveStateSelectorUI::DescribeSaveAge(sd.modification_time) :
									 Host::TranslateToString("ImGuiOverlays", "no save yet");
		ImGuiManager::AddIconOSDMessage("ShowSlotOSDMessage", "\xef\x80\x82",
			fmt::format(fmt::runtime(Host::TranslateToString("Hotkeys", "Save slot {0} selected ({1}).")), slot, date),
			2.5f);
	}

	// Adds step to the index with wrap-around. SLOT_COUNT is added before the remainder because %
	// keeps the sign of a negative number in C++: with ten slots, a step of -1 from index 0 gives
	// (0 - 1 + 10) % 10 = 9, and a step of 1 from index 9 gives 20 % 10 = 0.
	void SelectSlot(int32_t step, bool open_selector)
	{
		int32_t index = Box().selected_index.load(std::memory_order_acquire);
		// A failed exchange writes the current value into index, so the next round computes from
		// that and no step is lost when two threads move the selection at once.
		while (!Box().selected_index.compare_exchange_weak(index,
			(index + step + static_cast<int32_t>(SLOT_COUNT)) % static_cast<int32_t>(SLOT_COUNT),
			std::memory_order_acq_rel))
		{
		}

		if (!open_selector)
		{
			ShowSelectedSlotMessage();
			return;
		}
		// The index has already changed; the rest waits for the GS thread. Setting shown_time back
		// to zero keeps an open box on screen while the user steps through the slots.
		PostToGSThread([]() {
			if (!Box().open.load(std::memory_order_acquire))
				OpenSelector(OPEN_TIME_LIMIT);
			Box().shown_time = 0.0f;
		});
	}

	// --- Hooks ----------------------------------------------------------------------------------

	bool IsOpen()
	{
		return Box().open.load(std::memory_order_acquire);
	}

	void Close()
	{
		PostToGSThread(&CloseSelector);
	}

	// The index is reset at once on the calling thread, the rows later on the GS thread. The
	// no-save picture is kept, as it belongs to no particular game.
	void Clear()
	{
		Box().selected_index.store(0, std::memory_order_release);
		PostToGSThread([]() {
			for (SlotEntry& row : Box().slot_rows)
			{
				row.preview_texture.reset();
				row.name.clear();
				row.summary.clear();
				row.filename.clear();
			}
		});
	}

	// Works directly instead of posting, so the textures are gone when it returns. It must
	// therefore be called on the GS thread.
	void DestroyTextures()
	{
		CloseSelector();
		ReleaseRowTextures();
		Box().no_save_texture.reset();
	}

	void SelectNextSlot(bool open_selector)
	{
		SelectSlot(1, open_selector);
	}

	void SelectPreviousSlot(bool open_selector)
	{
		SelectSlot(-1, open_selector);
	}

	void LoadSlot(bool backup)
	{
		// Read now and captured by value, so moving the selection afterwards cannot redirect a
		// load that is still queued.
		const int32_t slot = Box().selected_index.load(std::memory_order_acquire) + 1;
		Host::RunOnCPUThread([slot, backup]() {
			Error error;
			if (!VMManager::LoadStateFromSlot(slot, backup, &error))
				FullscreenUI::ReportStateLoadError(error.GetDescription(), slot, backup);
		});
		Close();
	}

	void LoadCurrentSlot()
	{
		LoadSlot(false);
	}

	void LoadCurrentBackupSlot()
	{
		LoadSlot(true);
	}

	void SaveCurrentSlot()
	{
		const int32_t slot = Box().selected_index.load(std::memory_order_acquire) + 1;
		// The inner callback holds its own copy of slot and so does not depend on the outer
		// closure when an error is reported.
		Host::RunOnCPUThread([slot]() {
			VMManager::SaveStateToSlot(
				slot, true, [slot](const std::string& message) { FullscreenUI::ReportStateSaveError(message, slot); });
		});
		Close();
	}

	void Draw()
	{
		if (!Box().open.load(std::memory_order_acquire))
			return;

		const float scale = ImGuiManager::GetGlobalScale();
		const float padding = 10.0f * scale;

		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, padding);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
		ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.11f, 0.15f, 0.17f, 0.8f));

		const ImVec2 display_size = ImGui::GetIO().DisplaySize;
		ImGui::SetNextWindowSize(ImVec2(600.0f * scale, 430.0f * scale), ImGuiCond_Always);
		ImGui::SetNextWindowPos(ImVec2(display_size.x * 0.5f, display_size.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));

		// The box takes no mouse or navigation input and no focus when it appears, since the
		// hotkeys drive it through the hooks.
		constexpr ImGuiWindowFlags passive_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMouseInputs |
												   ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus |
												   ImGuiWindowFlags_NoFocusOnAppearing;
		if (ImGui::Begin("##save_state_selector", nullptr,
				passive_flags | ImGuiWindowFlags_NoScrollbar))
		{
			// A negative height leaves that much room at the bottom: four text lines for the
			// legend, whose five entries in two columns need three.
			if (ImGui::BeginChild("##item_list", ImVec2(0.0f, -4.0f * ImGui::GetTextLineHeightWithSpacing()), false,
					passive_flags | ImGuiWindowFlags_NoBackground))
			{
				const ImVec2 image_size(128.0f * scale, 96.0f * scale);
				const float row_width = std::floor(600.0f * scale - padding * 2.0f - ImGui::GetStyle().ScrollbarSize);
				// At scale 1 a row is 96 + 2 * 10 = 116 high, so row 3 starts at y = 348.
				const float row_height = std::floor(image_size.y + padding * 2.0f);
				const float text_indent = image_size.x + padding * 2.0f;
				// Read once for the frame, so a hotkey arriving during the loop cannot highlight
				// two rows or none.
				const int32_t selected = Box().selected_index.load(std::memory_order_acquire);

				for (uint32_t k = 0; k < SLOT_COUNT; k++)
				{
					const SlotEntry& row = Box().slot_rows[k];
					const float y = static_cast<float>(k) * row_height;

					if (static_cast<int32_t>(k) == selected)
					{
						ImGui::SetCursorPosY(y);
						const ImVec2 p = ImGui::GetCursorScreenPos();
						const ImRect clip(ImGui::GetWindowDrawList()->GetClipRectMin(),
							ImGui::GetWindowDrawList()->GetClipRectMax());

						const float scroll_y = ImGui::GetScrollY();
						// Scrolls just far enough to show the whole row. With a visible range of
						// 100 to 430, a row at 400 ends at 516 and the list moves down by 86; a
						// row at 60 moves it up by 40.
						if (p.y < clip.Min.y || p.y + row_height > clip.Max.y)
						{
							float wanted = scroll_y;
							if (p.y < clip.Min.y)
								wanted = scroll_y - (clip.Min.y - p.y);
							else if (p.y + row_height > clip.Max.y)
								wanted = scroll_y + (p.y + row_height - clip.Max.y);
							if (wanted != Box().scroll_anim.target)
								Box().scroll_anim.Start(scroll_y, wanted, 0.25f);
						}
						if (Box().scroll_anim.current != Box().scroll_anim.target)
						{
							Box().scroll_anim.Update();
							ImGui::SetScrollY(Box().scroll_anim.current);
						}

						// The highlight is tracked in screen coordinates, so scrolling gives it a
						// new target just as a new selection does. The slide starts from where the
						// highlight is now, not from the previous row.
						if (Box().highlight_anim.target != p.y)
						{
							Box().highlight_anim.Update();
							Box().highlight_anim.Start(Box().highlight_anim.current, p.y, 0.15f);
						}
						ImVec2 corner = p;
						if (Box().highlight_anim.current != p.y)
						{
							Box().highlight_anim.Update();
							corner = ImVec2(p.x, Box().highlight_anim.current);
						}
						// Drawn before the row's picture and texts, so it lies beneath them.
						ImGui::GetWindowDrawList()->AddRectFilled(corner,
							ImVec2(corner.x + row_width, corner.y + row_height),
							ImGui::GetColorU32(ImVec4(0.22f, 0.30f, 0.34f, 0.9f)), padding);
					}

					GSTexture* const image = row.preview_texture ? row.preview_texture.get() : Box().no_save_texture.get();
					if (image)
					{
						ImGui::SetCursorPos(ImVec2(padding, padding + y));
						ImGui::Image(ImGuiFullscreen::GetTextureHandle(image), image_size, ImVec2(0.0f, 0.0f),
							ImVec2(1.0f, 1.0f));
					}

					ImGui::SetCursorPosY(padding + y);
					ImGui::Indent(text_indent);
					ImGui::TextUnformatted(row.name.c_str(), row.name.c_str() + row.name.size());
					ImGui::TextUnformatted(row.summary.c_str(), row.summary.c_str() + row.summary.size());
					ImGuiCompat::PushFont(ImGuiManager::GetFixedFont(), ImGuiManager::GetOSDFontSize());
					ImGui::TextUnformatted(row.filename.c_str(), row.filename.c_str() + row.filename.size());
					ImGui::PopFont();
					ImGui::Unindent(text_indent);

					// Goes back to the top of the row and reserves its full size, so the texts'
					// height does not matter and the scroll range takes in the last row.
					ImGui::SetCursorPosY(y);
					ImGui::ItemSize(ImVec2(row_width, row_height), -1.0f);
				}
			}
			ImGui::EndChild();

			if (ImGui::BeginChild("##legend", ImVec2(0.0f, 0.0f), false, passive_flags | ImGuiWindowFlags_NoBackground |
																			ImGuiWindowFlags_NoScrollbar))
			{
				ImGui::SetCursorPosX(padding);
				if (ImGui::BeginTable("table", 2, 0))
				{
					// The table fills row by row: Load beside Select Previous, Save beside Select
					// Next, and Close Menu alone on the third line.
					for (const LegendLine line : {LEGEND_LOAD, LEGEND_PREVIOUS, LEGEND_SAVE, LEGEND_NEXT, LEGEND_CLOSE})
					{
						ImGui::TableNextColumn();
						ImGui::TextUnformatted(Box().legend_lines[line].c_str());
					}
					ImGui::EndTable();
				}
			}
			ImGui::EndChild();
		}
		ImGui::End();

		ImGui::PopStyleVar(2);
		ImGui::PopStyleColor();

		// Counted after drawing, so the box is still shown in the frame in which its time runs
		// out.
		Box().shown_time += ImGui::GetIO().DeltaTime;
		if (Box().shown_time >= Box().hide_time)
			CloseSelector();
	}

	// The order must be that of the members of Hooks. Several of these functions share a
	// signature, so a swapped pair would compile and bind the wrong action.
	constexpr SaveStateSelectorUI::Hooks s_selector_hooks = {
		&IsOpen,
		&Close,
		&Draw,
		&Clear,
		&DestroyTextures,
		&SelectNextSlot,
		&SelectPreviousSlot,
		&LoadCurrentSlot,
		&LoadCurrentBackupSlot,
		&SaveCurrentSlot,
	};
} // namespace

std::string SaveStateSelectorUI::MakeLegendLine(std::string_view binding, std::string_view caption)
{
	std::string text(binding);
	InputManager::PrettifyInputBinding(text, true);
	// A hotkey without a binding would leave nothing before the dash, so a translated word stands
	// in, as in Empty - Save.
	if (text.empty())
		text = Host::TranslateToString("ImGuiOverlays", "Empty");
	return fmt::format("{} - {}", text, caption);
}

// Takes the first range that fits, and integer division drops the rest: 7384 seconds are 7384 /
// 3600 = 2 hours and (7384 / 60) % 60 = 3 minutes, and 4 seconds are just now. A file time ahead
// of the clock gives a negative age and the text about the future.
std::string SaveStateSelectorUI::DescribeSaveAge(int64_t file_time)
{
	std::tm tm = LocalTime(file_time);
	// mktime may adjust the struct it is given, so it works on a copy and tm stays as it was for
	// the texts below.
	std::tm copy = tm;
	const int64_t age = static_cast<int64_t>(FullscreenUI::Internal::StateTimeNow()) - static_cast<int64_t>(std::mktime(&copy));
	// fmt::runtime keeps a view of the text, so the lambda uses a C string from the host; a
	// std::string made inside it would be destroyed before format reads it.
	auto tr = [](const char* text) { return fmt::runtime(Host::TranslateToCString("ImGuiOverlays", text)); };
	if (age >= 86400)
		return fmt::format(tr("Saved {0} days ago at {1:%H:%M} on {1:%a} {1:%Y/%m/%d}"), age / 86400, tm);
	if (age >= 3600)
		return fmt::format(tr("Saved {0} hours, {1} minutes ago at {2:%H:%M}"), age / 3600, (age / 60) % 60, tm);
	if (age >= 60)
		return fmt::format(tr("Saved {0} minutes ago at {1:%H:%M}"), age / 60, tm);
	if (age >= 5)
		return fmt::format(tr("Saved {} seconds ago"), age);
	if (age >= 0)
		return Host::TranslateToString("ImGuiOverlays", "Saved just now");
	return fmt::format(tr("Saved in the future at {0:%H:%M} on {0:%a} {0:%Y/%m/%d}"), tm);
}

void SaveStateSelectorUI::Internal::InstallHooks()
{
	SaveStateSelectorUI::SetHooks(&s_selector_hooks);
}
