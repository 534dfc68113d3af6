// Save states in the full-screen menus: the load and save requests (queued on the CPU thread), the
// reports of failed loads and saves (a dialog on the GS thread, or the on-screen error), and the
// save-state list window with its cards and options menu.

#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/Achievements/Achievements.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/GameList.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/RGBA8Image.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenText.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VM/SaveState.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

namespace
{
	using namespace FullscreenUI;

	constexpr const char* ICON_WARNING = "\xef\x81\xb1"; // U+F071
	constexpr const char* ICON_CLOSE_BUTTON = "\xef\x8b\x93 Close"; // U+F2D3
	constexpr const char* ICON_SAVE = "\xef\x83\x87"; // U+F0C7
	constexpr const char* ICON_TRASH = "\xef\x87\xb8"; // U+F1F8
	constexpr const char* ICON_FOLDER_OPEN = "\xef\x81\xbc"; // U+F07C
	constexpr const char* ICON_BACK = "\xe2\x8f\x8c"; // U+23CC (promptfont)

	// --- Reports (GS thread) -------------------------------------------------------------------

	void OpenFailureDialog(std::string title, std::string message)
	{
		ImGuiFullscreen::InfoMessageDialogCallback on_close;
		// Pauses only a machine that is running, and only then sets a callback to resume it. One
		// that was already paused stays paused after the dialog closes. Both changes are queued on
		// the CPU thread.
		if (VMManager::GetState() == VMState::Running)
		{
			Host::RunOnCPUThread([]() { VMManager::SetPaused(true); });
			on_close = []() { Host::RunOnCPUThread([]() { VMManager::SetPaused(false); }); };
		}
		ImGuiFullscreen::OpenInfoMessageDialog(fmt::format("{} {}", ICON_WARNING, title), std::move(message),
			std::move(on_close), ICON_CLOSE_BUTTON);
	}

	bool WantsFailureDialog()
	{
		// The setting is tested first, so the full-screen UI is not initialised for users who
		// turned the dialog off. If it cannot be initialised, the callers fall back to the
		// on-screen message.
		return Host::GetBaseBoolSettingValue("UI", "PromptOnStateLoadSaveFailure", true) &&
			   ImGuiManager::InitializeFullscreenUI();
	}

	void ReportLoadError(std::string message, std::optional<int32_t> slot, bool backup)
	{
		// The lambda owns the message and copies of slot and backup, since the caller may have
		// returned by the time it runs. It is mutable so that the message can be moved on into the
		// dialog.
		PostToGSThread([message = std::move(message), slot, backup]() mutable {
			if (!WantsFailureDialog())
			{
				SaveState_ReportLoadErrorOSD(message, slot, backup);
				return;
			}
			std::string title;
			// Without a slot the title stays general. With one, the backup flag chooses between
			// two whole sentences, so each can be translated as a unit.
			if (slot.has_value())
			{
				title = fmt::format(fmt::runtime(Tr(backup ? "Failed to Load State From Backup Slot {}" :
															 "Failed to Load State From Slot {}")),
					slot.value());
			}
			else
			{
				title = TrString("Failed to Load State");
			}
			OpenFailureDialog(std::move(title), std::move(message));
		});
	}

	// The counterpart of ReportLoadError for saves, with the same choice between dialog and
	// on-screen message but no backup case.
	void ReportSaveError(std::string message, std::optional<int32_t> slot)
	{
		PostToGSThread([message = std::move(message), slot]() mutable {
			if (!WantsFailureDialog())
			{
				SaveState_ReportSaveErrorOSD(message, slot);
				return;
			}
			std::string title = slot.has_value() ?
									fmt::format(fmt::runtime(Tr("Failed to Save State To Slot {}")), slot.value()) :
									TrString("Failed to Save State");
			OpenFailureDialog(std::move(title), std::move(message));
		});
	}

	// The order must be that of the members of StateReportHooks.
	constexpr FullscreenUI::StateReportHooks s_report_hooks = {
		&ReportLoadError,
		&ReportSaveError,
	};

	// --- The list ------------------------------------------------------------------------------

	void ReleaseStateListEntries()
	{
		for (StateListEntry& entry : State().state_list.entries)
		{
			if (entry.preview_texture)
				State().images.textures_to_release.push_back(std::move(entry.preview_texture));
		}
		State().state_list.entries.clear();
	}

	// The list's state is cleared before the switch to another window. References into the entries
	// are dead after this call, so callers must leave their loops or skip further use.
	void CloseListAndReturn(bool to_main_window)
	{
		CloseStateList();
		if (to_main_window)
			ReturnToMainWindow();
		else
			ReturnToPreviousWindow();
	}

	// The title up to its first '#', as the messages name the card.
	std::string_view EntryName(const StateListEntry& entry)
	{
		// The titles carry an ImGui ID after the visible name, so Save Slot 3##game_slot_3 gives
		// Save Slot 3. Without a # find returns npos and the whole title is kept. The result is a
		// view into the entry and lasts only as long as its title does.
		const std::string_view title(entry.title);
		return title.substr(0, title.find('#'));
	}

	// The options menu of a card; true when it closed the whole list.
	bool DrawStateListOptions(bool is_loading)
	{
		using ImGuiFullscreen::LayoutScale;

		// Must be a valid index: DrawStateListWindow calls this only when its loop has reached the
		// card with that number, so -1 never gets here.
		const size_t index = static_cast<size_t>(State().state_list.options_index);
		bool menu_open = true;
		bool list_closed = false;

		ImGuiFullscreen::PushResetLayout();
		ImGuiFullscreenText::PushFont(ImGuiFullscreen::TitleFont);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::Palette::AccentText);
		ImGui::PushStyleColor(ImGuiCol_TitleBg, ImGuiFullscreen::Palette::AccentDark);
		ImGui::PushStyleColor(ImGuiCol_TitleBgActive, ImGuiFullscreen::Palette::Accent);
		ImGui::PushStyleColor(ImGuiCol_PopupBg, ImGuiFullscreen::Palette::Popup);

		const ImGuiStyle& style = ImGui::GetStyle();
		// Read after the pushes above, so the new frame padding is included. The sum is the title
		// bar, the window's padding and three buttons of 46 units; another button needs a larger
		// factor.
		const float height = ImGuiFullscreen::TitleFont.second + style.FramePadding.y * 2.0f +
							 style.WindowPadding.y * 2.0f + LayoutScale(46.0f) * 3.0f;
		ImGui::SetNextWindowSize(ImVec2(LayoutScale(600.0f), height));
		ImGui::SetNextWindowPos(
			ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f), ImGuiCond_Always,
			ImVec2(0.5f, 0.5f));

		// A copy, so the popup's name does not depend on the entry. The part after ## is hidden by
		// ImGui but counts towards the ID, which tells the cards' menus apart.
		const std::string popup_title = State().state_list.entries[index].title;
		ImGui::OpenPopup(popup_title.c_str());
		if (ImGui::BeginPopupModal(popup_title.c_str(), &menu_open,
				ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
		{
			ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::Palette::WindowText);
			ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

			StateListEntry& entry = State().state_list.entries[index];
			// Hardcore mode disables this button for loading only; saving stays enabled.
			const bool action_enabled = !is_loading || !Achievements::IsHardcoreModeActive();
			if (Widgets().ActiveButton(
					fmt::format("{} {}", ICON_FOLDER_OPEN, Tr(is_loading ? "Load State" : "Save State")).c_str(), false,
					action_enabled, 26.0f, ImGuiFullscreen::TitleFont))
			{
				// The request goes out before the list closes, because closing destroys the entry
				// and clears the game path that DoLoadState reads. The path may be moved from, as
				// the entry is about to go anyway.
				if (is_loading)
					DoLoadState(std::move(entry.path), entry.slot, false);
				else
					DoSaveState(entry.slot);
				CloseListAndReturn(true);
				list_closed = true;
			}

			// After a close, entry refers to a destroyed element. The test of list_closed comes
			// first so that neither this button nor the next is drawn then.
			if (!list_closed &&
				Widgets().ActiveButton(fmt::format("{} {}", ICON_TRASH, Tr("Delete Save")).c_str(), false, true,
					26.0f, ImGuiFullscreen::TitleFont))
			{
				// Copied out of the entry, whose title is erased or replaced further down.
				const std::string name(EntryName(entry));
				if (!FileSystem::FileExists(entry.path))
				{
					Widgets().ShowToast(ICON_WARNING,
						fmt::format(fmt::runtime(Tr("{} does not exist.")), name), 10.0f);
				}
				else if (FileSystem::DeleteFile(entry.path.c_str()))
				{
					Widgets().ShowToast(ICON_TRASH, fmt::format(fmt::runtime(Tr("{} deleted.")), name), 10.0f);
					// The card may still be in the frame being drawn: its picture goes next frame.
					if (entry.preview_texture)
						State().images.textures_to_release.push_back(std::move(entry.preview_texture));
					std::vector<StateListEntry>& entries = State().state_list.entries;
					// When loading, the list holds only saves that exist, so the card is removed.
					// When saving, each slot keeps its card, which turns into an empty one.
					if (is_loading)
						entries.erase(entries.begin() + static_cast<ptrdiff_t>(index));
					else
						InitEmptyStateListEntry(&entry, entry.slot);

					// Can happen only when loading, after the last save was deleted. There is
					// nothing left to choose, so the whole list closes instead of just this menu.
					if (State().state_list.entries.empty())
					{
						CloseListAndReturn(true);
						list_closed = true;
					}
					else
					{
						menu_open = false;
					}
				}
				else
				{
					Widgets().ShowToast(ICON_WARNING,
						fmt::format(fmt::runtime(Tr("Failed to delete {}.")), name), 10.0f);
					menu_open = false;
				}
			}

			if (!list_closed &&
				Widgets().ActiveButton(fmt::format("\xef\x8b\x93 {}", Tr("Close Menu")).c_str(), false, true,
					26.0f, ImGuiFullscreen::TitleFont))
			{
				menu_open = false;
			}

			ImGuiFullscreen::EndMenuButtons();
			ImGui::PopStyleColor();
			ImGui::EndPopup();
		}

		// Index -1 means that no menu is open. Focus is reset here only if the list remains,
		// because CloseStateList queues its own reset.
		if (list_closed || !menu_open)
		{
			State().state_list.options_index = -1;
			if (!list_closed)
				ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetKind::WindowChanged);
		}

		// Four colours and three variables, matching the pushes at the top. The text colour pushed
		// inside the popup has already been popped there.
		ImGui::PopStyleColor(4);
		ImGui::PopStyleVar(3);
		ImGuiFullscreenText::PopFont();
		ImGuiFullscreen::PopResetLayout();
		return list_closed;
	}

	// Shows key hints that fit the input device in use. With swapped confirm and cancel buttons
	// the two icons change places: confirm takes icon 1 instead of 0, and cancel takes 0 instead
	// of 1.
	void SetStateListFooter()
	{
		if (ImGuiFullscreen::IsGamepadInputSource())
		{
			const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
			const bool swap_confirm = ImGuiCompat::GetNavSwapGamepadButtons();
			const bool swap_north_west = ImGuiManager::IsGamepadNorthWestSwapped();
			ImGuiFullscreen::SetFullscreenFooterHints({{icons[7], Tr("Select State")},
				{icons[swap_north_west ? 3 : 2], Tr("Options")}, {icons[swap_confirm ? 1 : 0], Tr("Load/Save State")},
				{icons[swap_confirm ? 0 : 1], Tr("Cancel")}});
		}
		else
		{
			ImGuiFullscreen::SetFullscreenFooterHints({{"\u23F5\u23F7\u23F4\u23F6", Tr("Select State")},
				{"\u2460", Tr("Options")}, {"\u242E", Tr("Load/Save State")}, {"\u242F", Tr("Cancel")}});
		}
	}
} // namespace

// --- Helpers ----------------------------------------------------------------------------------------

void FullscreenUI::PostToGSThread(std::function<void()> func)
{
	// Calls from the CPU thread go through the MTGS queue, those from other threads through the
	// worker host. The work may run after the caller has moved on, so functions passed here should
	// own what they capture.
	if (MTGS::IsCPUThread())
		MTGS::RunOnGSThread(std::move(func));
	else
		WorkerHost().QueueOnGSThread(std::move(func));
}

// Cuts the text to at most max_bytes without splitting a character. For the bytes 61 C3 A9 and a
// limit of 2, the byte at index 2 is a continuation, so end moves back to 1 and only the first
// letter is kept.
std::string FullscreenUI::TruncateUTF8(std::string_view text, size_t max_bytes)
{
	if (text.size() <= max_bytes)
		return std::string(text);
	// Reading text[end] is within bounds, because the text is known to be longer than max_bytes
	// here.
	size_t end = max_bytes;
	// Back over continuation bytes (10xxxxxx) to the start of the character that does not fit.
	while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0u) == 0x80u)
		end--;
	return std::string(text.substr(0, end));
}

std::string FullscreenUI::FormatLocalDateTime(int64_t time, size_t max_bytes)
{
	const std::time_t tt = static_cast<std::time_t>(time);
	std::tm tm{};
	if (!localtime_r(&tt, &tm))
		return {};
	// One byte more than the limit, for the terminating zero that strftime writes.
	std::string buffer(max_bytes + 1, '\0');
	size_t length = std::strftime(buffer.data(), buffer.size(), "%c", &tm);
	// strftime returns 0 when the result does not fit. The locale's own format can be long, so a
	// fixed one of 19 characters is tried next; if that fails too, length stays 0 and the result
	// is an empty string.
	if (length == 0)
		length = std::strftime(buffer.data(), buffer.size(), "%Y-%m-%d %H:%M:%S", &tm);
	buffer.resize(length);
	return buffer;
}

ImGuiFullscreen::TexturePtr FullscreenUI::LoadStateScreenshot(const std::string& path)
{
	uint32_t width = 0, height = 0;
	std::vector<uint32_t> pixels;
	// Width is widened to size_t before the product, which would wrap in 32 bits: 65536 * 65536
	// would come out as 0 and let any buffer pass. A missing, empty or short picture gives a null
	// texture, and the drawing code then uses a placeholder.
	if (!SaveState_ReadScreenshot(path, &width, &height, &pixels) || width == 0 || height == 0 ||
		pixels.size() < static_cast<size_t>(width) * height)
	{
		return {};
	}
	ImGuiFullscreen::TexturePtr texture =
		ImGuiFullscreen::UploadTexture(path, RGBA8Image(width, height, std::move(pixels)));
	if (!texture)
		Console::Error("Failed to upload save state image to GPU");
	return texture;
}

// The clock against which DescribeSaveAge measures a save's age.
std::time_t FullscreenUI::Internal::StateTimeNow()
{
	return std::time(nullptr);
}

// --- Requests -----------------------------------------------------------------------------------------

void FullscreenUI::DoLoadState(std::string path, std::optional<int32_t> slot, bool backup)
{
	// The game path is copied here, on the calling thread, because the callers close the list
	// right afterwards and that clears it. The slot and backup flag serve only to word the error
	// report.
	Host::RunOnCPUThread([boot_path = State().state_list.game_path, path = std::move(path), slot, backup]() {
		if (VMManager::HasValidVM())
		{
			Error error;
			if (!VMManager::LoadState(path.c_str(), &error))
			{
				FullscreenUI::ReportStateLoadError(error.GetDescription(), slot, backup);
				return;
			}
			// An empty path means the list was opened for the running game, so its disc stays.
			// Otherwise the disc is changed when the list belonged to another game. After a failed
			// load this is not reached.
			if (!boot_path.empty() && VMManager::GetDiscPath() != boot_path)
				VMManager::ChangeDisc(CdvdSourceType::IsoImage, boot_path);
			return;
		}

		// With no machine running, the game is booted and the state is passed along as part of the
		// boot parameters.
		VMBootParameters params;
		params.boot_path = boot_path;
		params.save_state_path = path;
		DoVMInitialize(params, false);
	});
}

void FullscreenUI::DoSaveState(int32_t slot)
{
	// The slot is captured by value in both lambdas, as the card it came from is gone by the time
	// the save runs.
	Host::RunOnCPUThread([slot]() {
		VMManager::SaveStateToSlot(
			slot, true, [slot](const std::string& message) { FullscreenUI::ReportStateSaveError(message, slot); });
	});
}

// --- The list -----------------------------------------------------------------------------------------

bool FullscreenUI::InitStateListEntry(
	StateListEntry* entry, const std::string& serial, uint32_t crc, int32_t slot, bool backup)
{
	const std::string path = VMManager::GetSaveStateFileName(serial.c_str(), crc, slot, backup);
	FileStatData sd;
	if (path.empty() || !FileSystem::StatPath(path, &sd))
	{
		InitEmptyStateListEntry(entry, slot);
		return false;
	}

	// The visible name is cut to 64 bytes before the ID is added, so a long translation can never
	// cut off the ## part that keeps the card's ID distinct.
	const std::string title = TruncateUTF8(
		fmt::format(fmt::runtime(Tr("{0} Slot {1}")), backup ? "Backup Save" : "Save", slot), 64);
	entry->title = fmt::format("{}##game_slot_{}", title, slot);
	entry->summary = fmt::format(fmt::runtime(Tr("Saved {}")), FormatLocalDateTime(sd.modification_time));
	entry->slot = slot;
	entry->timestamp = sd.modification_time;
	entry->path = path;
	entry->preview_texture = LoadStateScreenshot(path);
	return true;
}

// Sets each field that InitStateListEntry sets, so a used entry can be turned into an empty one
// without old data left behind. DrawStateListOptions first moves the texture out for a delayed
// release, so the reset finds nothing there.
void FullscreenUI::InitEmptyStateListEntry(StateListEntry* entry, int32_t slot)
{
	const std::string title = TruncateUTF8(fmt::format(fmt::runtime(Tr("Save Slot {0}")), slot), 64);
	entry->title = fmt::format("{}##game_slot_{}", title, slot);
	entry->summary = TrString("No save present in this slot.");
	entry->path.clear();
	entry->slot = slot;
	entry->preview_texture.reset();
	entry->timestamp = 0;
}

// Builds the cards for slots 1 to 10 and returns their number. Callers must set state_list_loading
// first, because it decides the contents: saving gives exactly ten cards, empty ones included,
// while loading gives only existing saves, up to twenty with the backups.
uint32_t FullscreenUI::FillStateList(const std::string& serial, uint32_t crc)
{
	ReleaseStateListEntries();
	for (int32_t slot = 1; slot <= 10; slot++)
	{
		StateListEntry entry;
		// InitStateListEntry stands first in the condition so that it runs in both modes; swapped,
		// the short circuit would push blank entries when saving.
		if (InitStateListEntry(&entry, serial, crc, slot, false) || !State().windows.state_list_loading)
			State().state_list.entries.push_back(std::move(entry));
		if (State().windows.state_list_loading)
		{
			StateListEntry backup;
			if (InitStateListEntry(&backup, serial, crc, slot, true))
				State().state_list.entries.push_back(std::move(backup));
		}
	}
	return static_cast<uint32_t>(State().state_list.entries.size());
}

bool FullscreenUI::OpenStateList(bool loading)
{
	// An empty game path marks the list as that of the running game, so DoLoadState will not
	// change the disc.
	State().state_list.game_path.clear();
	State().windows.state_list_loading = loading;
	State().state_list.resume = false;
	State().state_list.options_index = -1;
	// Zero is possible only when loading, since a list for saving has its ten slots.
	if (FillStateList(State().game.serial, State().game.disc_crc) == 0)
	{
		Widgets().ShowToast(ICON_SAVE, TrString("No save states found."), 5.0f);
		return false;
	}
	State().windows.state_list_open = true;
	ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetKind::DialogOpened);
	return true;
}

bool FullscreenUI::OpenStateListForGame(const std::string& path)
{
	{
		// Held while the entry pointer is in use, because it points into the game list. The block
		// ends the lock before the toast is shown.
		auto lock = GameList::GetLock();
		const GameList::Entry* const entry = GameList::GetEntryForPath(path.c_str());
		if (entry)
		{
			State().windows.state_list_loading = true;
			State().state_list.options_index = -1;
			if (FillStateList(entry->serial, entry->crc) > 0)
			{
				State().windows.state_list_open = true;
				State().state_list.resume = false;
				// Remembered so that DoLoadState can boot this game, or change to its disc if
				// another one is running.
				State().state_list.game_path = path;
				ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetKind::DialogOpened);
				return true;
			}
		}
	}
	Widgets().ShowToast(ICON_SAVE, TrString("No save states found."), 5.0f);
	return false;
}

bool FullscreenUI::OpenResumeStateForGame(const GameList::Entry* entry)
{
	StateListEntry resume;
	// Tried before anything is changed: without an entry or a resume state the method returns
	// false and leaves a list that is already open as it was. The slot value -1 selects the resume
	// state.
	if (!entry || !InitStateListEntry(&resume, entry->serial, entry->crc, -1, false))
		return false;

	// Has to come before the lines below, since it clears the entries, the path and the flags they
	// set. Afterwards the list holds one entry, the one DrawResumeStatePrompt takes from the
	// front.
	CloseStateList();
	State().state_list.entries.push_back(std::move(resume));
	State().state_list.game_path = entry->path;
	State().windows.state_list_loading = true;
	State().windows.state_list_open = true;
	State().state_list.resume = true;
	return true;
}

void FullscreenUI::CloseStateList()
{
	// Read before the flag is cleared, so focus is reset only when a list was really open and a
	// repeated call queues nothing.
	const bool was_open = State().windows.state_list_open;
	ReleaseStateListEntries();
	State().windows.state_list_open = false;
	State().state_list.options_index = -1;
	State().windows.state_list_loading = false;
	State().state_list.resume = false;
	// DoLoadState and the resume prompt read this path, so they must do so before the list is
	// closed.
	State().state_list.game_path.clear();
	if (was_open)
		ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetKind::DialogClosed);
}

void FullscreenUI::DrawStateListWindow()
{
	using ImGuiFullscreen::LayoutScale;

	const bool is_loading = State().windows.state_list_loading;
	const ImVec2 display_size = ImGui::GetIO().DisplaySize;
	const float footer_height = LayoutScale(ImGuiFullscreen::LAYOUT_FOOTER_HEIGHT);

	ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
	ImGui::SetNextWindowSize(ImVec2(display_size.x, display_size.y - footer_height));
	// Five variables are pushed here, and each way out of the method has to pop five.
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);

	const std::string window_title = TrString(is_loading ? "Load State" : "Save State");
	bool is_open = true;
	ImGui::OpenPopup(window_title.c_str());
	// When this returns false no popup was begun, so EndPopup must not be called, only the styles
	// popped.
	if (!ImGui::BeginPopupModal(window_title.c_str(), &is_open,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
				ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground))
	{
		ImGui::PopStyleVar(5);
		return;
	}
	if (!is_open)
	{
		ImGui::EndPopup();
		ImGui::PopStyleVar(5);
		// The popup is ended and the styles are popped before the window changes, so ImGui's
		// stacks are balanced whatever the switch does.
		CloseListAndReturn(false);
		return;
	}

	// Two paddings of 10, a text line of 26 and 2 more: 48 units. The list below starts at this
	// height and is made shorter by it.
	const float heading_height = LayoutScale(10.0f) * 2.0f + LayoutScale(26.0f) + LayoutScale(2.0f);
	bool closed = false;

	ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(ImGuiFullscreen::Palette::Accent.x,
												ImGuiFullscreen::Palette::Accent.y, ImGuiFullscreen::Palette::Accent.z, 0.9f));
	if (ImGui::BeginChild("state_titlebar", ImVec2(display_size.x, heading_height), false,
			ImGuiWindowFlags_NavFlattened))
	{
		ImGuiFullscreen::BeginNavBar(15.0f, 10.0f);
		if (Widgets().NavButton(ICON_BACK, true, true, -1.0f, 26.0f, ImGuiFullscreen::TitleFont))
			closed = true;
		Widgets().NavTitle(window_title.c_str(), 26.0f, ImGuiFullscreen::TitleFont);
		ImGuiFullscreen::EndNavBar();
	}
	ImGui::EndChild();
	ImGui::PopStyleColor();

	// The back button only sets a flag, because the title bar's child window and colour have to be
	// ended before the list can close.
	if (closed)
	{
		ImGui::EndPopup();
		ImGui::PopStyleVar(5);
		CloseListAndReturn(false);
		return;
	}

	ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(ImGuiFullscreen::Palette::Window.x,
												ImGuiFullscreen::Palette::Window.y, ImGuiFullscreen::Palette::Window.z, 0.9f));
	ImGui::SetCursorPos(ImVec2(0.0f, heading_height));
	bool request_closed = false;
	// Kept in a variable because choosing a card clears state_list_open inside the loop. The
	// EndChild below must still run then, and BeginChild needs it whatever it returned.
	const bool list_child = State().windows.state_list_open;
	if (list_child &&
		ImGui::BeginChild("state_list", ImVec2(display_size.x, display_size.y - footer_height - heading_height), false,
			ImGuiWindowFlags_NavFlattened))
	{
		ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

		const ImGuiStyle& style = ImGui::GetStyle();
		const float title_spacing = LayoutScale(10.0f);
		const float summary_spacing = LayoutScale(4.0f);
		const float item_spacing = LayoutScale(20.0f);
		const float item_width_with_spacing = LayoutScale(320.0f);
		const float item_width = item_width_with_spacing - item_spacing;
		// The picture fills the card inside its padding at a ratio of 1.33. A frame padding of 15
		// at scale 1 gives 300 - 30 = 270 wide and 270 / 1.33 = 203 high.
		const float image_width = item_width - style.FramePadding.x * 2.0f;
		const float image_height = image_width / 1.33f;
		const ImVec2 item_size(item_width, style.FramePadding.y * 2.0f + image_height + title_spacing +
											   ImGuiFullscreen::TitleFont.second + summary_spacing +
											   ImGuiFullscreen::BodyFont.second);

		ImGuiWindow* const window = ImGui::GetCurrentWindow();
		// Whole cards that fit side by side, with the spare width split between both edges. At
		// scale 1 a width of 1500 holds 1500 / 320 = 4 cards and leaves (1500 - 1280) / 2 = 110 on
		// the left.
		const uint32_t grid_count_x =
			static_cast<uint32_t>(std::floor(window->WorkRect.GetWidth() / item_width_with_spacing));
		const float start_x =
			(window->WorkRect.GetWidth() - item_width_with_spacing * static_cast<float>(grid_count_x)) * 0.5f;

		uint32_t grid_x = 0;
		for (size_t i = 0; i < State().state_list.entries.size(); i++)
		{
			if (i == 0)
				ImGuiFullscreen::ResetFocusHere();

			// The options menu is drawn from inside the loop, just ahead of its card, and may
			// change the list. If it closed the list, the loop must stop at once.
			if (static_cast<int32_t>(i) == State().state_list.options_index)
			{
				if (DrawStateListOptions(is_loading))
				{
					request_closed = true;
					break;
				}
				// Deleting the last card leaves no entry at this index. Deleting an earlier one
				// moves the next card into its place, which is then drawn as usual.
				if (State().state_list.entries.size() <= i)
					break;
			}

			if (window->SkipItems)
				continue;

			// grid_x counts the cards already placed in the row. A full row starts a new one and
			// sets the count to 1, since the current card is its first.
			if (grid_x == grid_count_x)
			{
				ImGui::SetCursorPosX(start_x);
				ImGui::SetCursorPosY(ImGui::GetCursorPosY() + item_spacing);
				grid_x = 1;
			}
			else
			{
				if (grid_x == 0)
					ImGui::SetCursorPosX(start_x);
				else
					ImGui::SameLine(start_x + static_cast<float>(grid_x) * (item_width + item_spacing));
				grid_x++;
			}

			const StateListEntry& entry = State().state_list.entries[i];
			const ImGuiID id = window->GetID(static_cast<int>(i));
			const ImVec2 pos = window->DC.CursorPos;
			const ImRect bb(pos, ImVec2(pos.x + item_size.x, pos.y + item_size.y));
			// Space is reserved before the visibility test, so cards scrolled out of view still
			// take up their place and the layout does not jump.
			ImGui::ItemSize(item_size);
			if (!ImGui::ItemAdd(bb, id))
				continue;

			bool hovered = false, held = false;
			const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
			if (hovered)
			{
				const ImU32 col = ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, 0.7f);
				// Makes the border of the hovered card pulse. The sine is scaled by 1.1 and capped
				// at 1, so the border rests at full strength for a moment; one pulse lasts pi /
				// 0.75, about 4.2 seconds.
				const float t = std::min(std::abs(std::sin(static_cast<float>(ImGui::GetTime()) * 0.75f) * 1.1f), 1.0f);
				ImGui::PushStyleColor(ImGuiCol_Border, ImGui::GetColorU32(ImGuiCol_Border, t));
				ImGuiFullscreen::DrawMenuButtonFrame(bb.Min, bb.Max, col, true, 0.0f);
				ImGui::PopStyleColor();
			}

			const ImRect inner(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
				ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y));
			GSTexture* const image =
				entry.preview_texture ? entry.preview_texture.get() : ImGuiFullscreen::GetPlaceholderTexture().get();
			if (image)
			{
				const ImRect image_rect = ImGuiFullscreen::CenterImageInRect(
					ImRect(inner.Min, ImVec2(inner.Min.x + image_width, inner.Min.y + image_height)),
					ImVec2(static_cast<float>(ImGuiFullscreen::GetTextureWidth(image)),
						static_cast<float>(ImGuiFullscreen::GetTextureHeight(image))),
					false);
				ImGui::GetWindowDrawList()->AddImage(ImGuiFullscreen::GetTextureHandle(image), image_rect.Min,
					image_rect.Max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32(255, 255, 255, 255));
			}

			const ImRect title_bb(ImVec2(inner.Min.x, inner.Min.y + image_height + title_spacing),
				ImVec2(inner.Max.x, inner.Min.y + image_height + title_spacing + ImGuiFullscreen::TitleFont.second));
			// Leaves off the ID after the #, because this text is drawn directly and ImGui does
			// not hide it here.
			const std::string_view shown_title = EntryName(entry);
			ImGuiFullscreenText::PushFont(ImGuiFullscreen::TitleFont);
			ImGuiFullscreen::RenderAlignedTextClipped(title_bb.Min, title_bb.Max, shown_title.data(),
				shown_title.data() + shown_title.size(), nullptr, ImVec2(0.0f, 0.0f), &title_bb);
			ImGuiFullscreenText::PopFont();

			if (!entry.summary.empty())
			{
				const ImRect summary_bb(
					ImVec2(title_bb.Min.x, title_bb.Min.y + ImGuiFullscreen::TitleFont.second + summary_spacing),
					ImVec2(title_bb.Max.x,
						title_bb.Min.y + ImGuiFullscreen::TitleFont.second + summary_spacing +
							ImGuiFullscreen::BodyFont.second));
				ImGuiFullscreenText::PushFont(ImGuiFullscreen::BodyFont);
				ImGuiFullscreen::RenderAlignedTextClipped(summary_bb.Min, summary_bb.Max, entry.summary.c_str(),
					entry.summary.c_str() + entry.summary.size(), nullptr, ImVec2(0.0f, 0.0f), &summary_bb);
				ImGuiFullscreenText::PopFont();
			}

			if (pressed)
			{
				// The request is made first, while entry and the game path still exist.
				// CloseListAndReturn then destroys the entries, so the loop is left without
				// touching entry again.
				if (is_loading)
					DoLoadState(entry.path, entry.slot, false);
				else
					DoSaveState(entry.slot);
				CloseListAndReturn(true);
				request_closed = true;
				break;
			}
			// Right click, the left face button and F1 open the options of the hovered card. The
			// menu appears in the next frame, as this card's test for it has already been passed.
			if (hovered && (ImGui::IsItemClicked(ImGuiMouseButton_Right) ||
							   ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadFaceLeft, false) ||
							   ImGuiCompat::IsKeyPressed(ImGuiCompatKey::F1, false)))
			{
				State().state_list.options_index = static_cast<int32_t>(i);
			}
		}

		ImGuiFullscreen::EndMenuButtons();
	}
	if (list_child)
		ImGui::EndChild();
	ImGui::PopStyleColor();

	ImGui::EndPopup();
	ImGui::PopStyleVar(5);

	// The list has already been closed and the window switched. Going on could return a second
	// time or set a footer for a window that is gone.
	if (request_closed)
		return;

	if (ImGuiFullscreen::WantsToCloseMenu())
	{
		CloseListAndReturn(false);
		return;
	}

	SetStateListFooter();
}

void FullscreenUI::Internal::InstallSaveStateHooks()
{
	// The table has static storage, so the pointer stays valid after this call.
	FullscreenUI::SetStateReportHooks(&s_report_hooks);
}
