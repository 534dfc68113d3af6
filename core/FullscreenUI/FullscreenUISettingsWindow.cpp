// The settings window and its editing scope. The window is a category bar (back button, title, one
// button per page) above the current page; it edits either the global settings (the base layer) or
// one game's own settings file, opened here. Rows only mark the edited store changed; the frame's end
// (FullscreenUI's render step) applies the global settings or saves the game's file.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/FullscreenUI/GameList.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <iterator>
#include <memory>

namespace
{
	using namespace FullscreenUI;
	using ImGuiFullscreen::LayoutScale;

	// One button of the category bar: the page it selects and its icon. The title is not kept here
	// but found in PAGE_TITLES by the page's enum value.
	struct PageInfo
	{
		SettingsPage page;
		const char* icon;
	};

	// The array order is both the order of the buttons and the order in which the pad and arrow
	// keys step through the pages.
	constexpr PageInfo GLOBAL_PAGES[] = {
		{SettingsPage::Interface, "\uF26C"},
		{SettingsPage::BIOS, "\u235E"},
		{SettingsPage::Emulation, "\u2699"},
		{SettingsPage::Graphics, "\u2366"},
		{SettingsPage::OSD, "\uF624"},
		{SettingsPage::Audio, "\u2365"},
		{SettingsPage::MemoryCard, "\u2364"},
		{SettingsPage::NetworkHDD, "\uF6FF"},
		{SettingsPage::Folders, "\uF07C"},
		{SettingsPage::Achievements, "\uF091"},
		{SettingsPage::Controller, "\u2360"},
		{SettingsPage::Hotkeys, "\u2361"},
		{SettingsPage::Advanced, "\uF071"},
	};

	// The last entry only while advanced settings are shown.
	constexpr PageInfo GAME_PAGES[] = {
		{SettingsPage::Summary, "\uF129"},
		{SettingsPage::Emulation, "\u2699"},
		{SettingsPage::Patches, "\uF462"},
		{SettingsPage::Cheats, "\u235B"},
		{SettingsPage::Graphics, "\u2366"},
		{SettingsPage::OSD, "\uF624"},
		{SettingsPage::Audio, "\u2365"},
		{SettingsPage::MemoryCard, "\u2364"},
		{SettingsPage::GameFixes, "\uF071"},
	};

	// Indexed by the SettingsPage value, so the order has to follow the enum and not the page
	// lists above. These are the untranslated texts; Tr is applied when the bar is drawn.
	constexpr const char* PAGE_TITLES[] = {
		"Summary",
		"Interface Settings",
		"BIOS Settings",
		"Emulation Settings",
		"Graphics Settings",
		"On-Screen Display Settings",
		"Audio Settings",
		"Memory Card Settings",
		"Network & HDD Settings",
		"Folder Settings",
		"Achievements Settings",
		"Controller Settings",
		"Hotkey Settings",
		"Advanced Settings",
		"Patches",
		"Cheats",
		"Game Fixes",
	};
	// Catches a page added without a title, but it compares counts alone: two titles in the wrong
	// order would still compile.
	static_assert(std::size(PAGE_TITLES) == static_cast<size_t>(SettingsPage::Count));

	// A copy of the game list entry whose settings are edited. It is null for the global settings
	// and for a game opened by serial alone, and the bar then shows the page title without a game
	// name.
	std::unique_ptr<GameList::Entry> s_game_settings_entry;
	std::vector<GSAdapterEntry> s_graphics_adapter_list;

	// Asks the base layer even while a game is edited, so one switch governs both scopes. The
	// answer is false when the lookup leaves the value untouched.
	bool ShowAdvancedSettings()
	{
		auto lock = Host::GetSettingsLock();
		bool value = false;
		Host::Internal::GetBaseSettingsLayer()->GetBoolValue("UI", "ShowAdvancedSettings", &value);
		return value;
	}

	// Returns a static table and how many of its entries to use. Hiding the advanced game page
	// only shortens the count, from 9 to 8, which is why Game Fixes has to stay last in its table.
	std::pair<const PageInfo*, size_t> PageList(bool game_settings, bool show_advanced)
	{
		if (game_settings)
			return {GAME_PAGES, show_advanced ? std::size(GAME_PAGES) : std::size(GAME_PAGES) - 1};
		return {GLOBAL_PAGES, std::size(GLOBAL_PAGES)};
	}

	// Changing the page goes together with queuing the window change: DrawSettingsWindow looks for
	// a queued focus reset to start the new page at its top.
	void SelectPage(SettingsPage page)
	{
		State().windows.settings_page = page;
		QueueWindowChange();
	}

	bool IsAnyPopupOpen()
	{
		// With these two flags ImGui ignores the ID and reports a popup open at any level of the
		// popup stack.
		return ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
	}

	// Runs with the settings lock held by the caller. The achievements page alone is handed the
	// lock object, by reference, so it can let go of the lock and take it back while it draws.
	void DrawSettingsPage(SettingsPage page, std::unique_lock<std::recursive_mutex>& lock, SettingsInterface* si,
		bool show_advanced, bool achievements_logged_in)
	{
		switch (page)
		{
			case SettingsPage::Summary:
				DrawSummarySettingsPage();
				break;
			case SettingsPage::Interface:
				DrawInterfaceSettingsPage();
				break;
			case SettingsPage::BIOS:
				DrawBIOSSettingsPage();
				break;
			case SettingsPage::Emulation:
				DrawEmulationSettingsPage();
				break;
			case SettingsPage::Graphics:
				DrawGraphicsSettingsPage(si, show_advanced);
				break;
			case SettingsPage::OSD:
				DrawOSDSettingsPage();
				break;
			case SettingsPage::Audio:
				DrawAudioSettingsPage();
				break;
			case SettingsPage::MemoryCard:
				DrawMemoryCardSettingsPage();
				break;
			case SettingsPage::NetworkHDD:
				DrawNetworkHDDSettingsPage();
				break;
			case SettingsPage::Folders:
				DrawFoldersSettingsPage();
				break;
			case SettingsPage::Achievements:
				DrawAchievementsSettingsPage(lock, achievements_logged_in);
				break;
			case SettingsPage::Controller:
				DrawControllerSettingsPage();
				break;
			case SettingsPage::Hotkeys:
				DrawHotkeySettingsPage();
				break;
			case SettingsPage::Advanced:
				DrawAdvancedSettingsPage();
				break;
			case SettingsPage::Patches:
				DrawPatchesOrCheatsSettingsPage(false);
				break;
			case SettingsPage::Cheats:
				DrawPatchesOrCheatsSettingsPage(true);
				break;
			case SettingsPage::GameFixes:
				DrawGameFixesSettingsPage();
				break;
			// Count is not a page. Naming it, with no default label, lets the compiler warn about
			// a new page that has no case here.
			case SettingsPage::Count:
				break;
		}
	}

	void SetFooterHints()
	{
		if (ImGuiFullscreen::IsGamepadInputSource())
		{
			const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
			// The hints follow the swap of the confirm and cancel buttons: normally icons[0]
			// selects and icons[1] goes back, and with the swap it is the other way round.
			const bool swapped = ImGuiCompat::GetNavSwapGamepadButtons();
			ImGuiFullscreen::SetFullscreenFooterHints({
				{icons[5], Tr("Change Page")},
				{icons[6], Tr("Navigate")},
				{swapped ? icons[1] : icons[0], Tr("Select")},
				{swapped ? icons[0] : icons[1], Tr("Back")},
			});
		}
		else
		{
			ImGuiFullscreen::SetFullscreenFooterHints({
				{"\u23F4\u23F6", Tr("Change Page")},
				{"\u23F5\u23F7", Tr("Navigate")},
				{"\u242E", Tr("Select")},
				{"\u242F", Tr("Back")},
			});
		}
	}
} // namespace

// --- Editing scope --------------------------------------------------------------------------------------

SettingsInterface* FullscreenUI::GetEditingSettingsInterface(bool game_settings)
{
	// Asking for the game's store while none is open falls through to the global settings, so a
	// caller passing true can still get the base layer.
	if (game_settings && State().settings.game_settings)
		return State().settings.game_settings.get();
	return Host::Internal::GetBaseSettingsLayer();
}

bool FullscreenUI::IsEditingGameSettings(SettingsInterface* si)
{
	// Without the null test, a null si would equal the null pointer of an unopened game store and
	// count as editing a game.
	return si && si == State().settings.game_settings.get();
}

const GameList::Entry* FullscreenUI::GetGameSettingsEntry()
{
	return s_game_settings_entry.get();
}

void FullscreenUI::SetGameSettingsEntry(const GameList::Entry& entry)
{
	// The entry is copied, so the window does not depend on how long the caller's entry lives.
	s_game_settings_entry = std::make_unique<GameList::Entry>(entry);
}

const std::vector<GSAdapterEntry>& FullscreenUI::GetGraphicsAdapterList()
{
	return s_graphics_adapter_list;
}

// Opens the window on the global scope. Once the game's store is null, GetEditingSettingsInterface
// and the page list both turn to the global settings at the next draw.
void FullscreenUI::SwitchToSettings()
{
	// Dropping the game's store writes what it still holds unsaved.
	s_game_settings_entry.reset();
	State().settings.game_settings.reset();
	ClearPatchesAndCheatsList();
	// The adapters are read for the renderer configured at this moment, and the list then stays as
	// it is until this function runs again.
	s_graphics_adapter_list = GSGetAdapterInfo(EmuConfig.GS.Renderer);
	State().windows.main_window = MainWindowType::Settings;
	State().windows.settings_page = SettingsPage::Interface;
}

// Opens the window on the file that belongs to this serial and CRC. The entry is cleared first, so
// no earlier game's name stays in the title; a caller that has an entry sets it afterwards.
void FullscreenUI::SwitchToGameSettingsForSerial(std::string_view serial, uint32_t crc)
{
	s_game_settings_entry.reset();
	// A missing or unreadable file leaves the store empty; the first save creates it.
	auto si = std::make_unique<INISettingsInterface>(VMManager::GetGameSettingsPath(serial, crc));
	si->Load();
	// The assignment destroys a game store that was open before, so pointers to it obtained from
	// GetEditingSettingsInterface become invalid here.
	State().settings.game_settings = std::move(si);
	PopulatePatchesAndCheatsList(serial, crc);
	State().windows.main_window = MainWindowType::Settings;
	State().windows.settings_page = SettingsPage::Summary;
	QueueWindowChange();
}

namespace
{
	// The game-list lock is held by the caller.
	void SwitchToGameSettingsForEntry(const GameList::Entry* entry)
	{
		// For an ELF the settings path is built with an empty serial, which leaves the CRC to tell
		// one from another.
		SwitchToGameSettingsForSerial(entry->type == GameList::EntryType::ELF ? std::string_view() : entry->serial,
			entry->crc);
		// Has to come after the call above, which clears the entry. The copy is made while the
		// game-list lock still protects the source.
		s_game_settings_entry = std::make_unique<GameList::Entry>(*entry);
	}
} // namespace

void FullscreenUI::SwitchToGameSettings()
{
	// Both a serial and a CRC are needed to go on; with either missing the current window stays.
	if (State().game.serial.empty() || State().game.disc_crc == 0)
		return;

	auto lock = GameList::GetLock();
	// The path is tried first because it names one exact file. The serial and CRC serve when the
	// list has no entry for that path, and if neither finds one the window does not change.
	const GameList::Entry* entry = GameList::GetEntryForPath(State().game.path.c_str());
	if (!entry)
		entry = GameList::GetEntryBySerialAndCRC(State().game.serial, State().game.disc_crc);
	if (entry)
		SwitchToGameSettingsForEntry(entry);
}

void FullscreenUI::SwitchToGameSettingsForPath(const std::string& path)
{
	// Held until the entry has been copied, since the pointer found below refers to the list's own
	// data.
	auto lock = GameList::GetLock();
	if (const GameList::Entry* entry = GameList::GetEntryForPath(path.c_str()))
		SwitchToGameSettingsForEntry(entry);
}

// Rebuilds the folder list from two string lists, the plain folders first and the recursive ones
// after them. A null store leaves it empty. A path present in both lists appears twice, once with
// false and once with true.
void FullscreenUI::PopulateGameListDirectoryCache(SettingsInterface* si)
{
	State().settings.game_list_directories.clear();
	if (!si)
		return;
	for (std::string& path : si->GetStringList("GameList", "Paths"))
		State().settings.game_list_directories.emplace_back(std::move(path), false);
	for (std::string& path : si->GetStringList("GameList", "RecursivePaths"))
		State().settings.game_list_directories.emplace_back(std::move(path), true);
}

void FullscreenUI::CopyGlobalSettingsToGame()
{
	if (!State().settings.game_settings)
		return;

	{
		// The base layer is shared, so the copy from it needs the lock. The scope ends right
		// after, as the remaining steps work on the game's store.
		auto lock = Host::GetSettingsLock();
		KorvuConfig::CopyConfiguration(State().settings.game_settings.get(), *Host::Internal::GetBaseSettingsLayer());
	}
	// Has to follow the copy, which could otherwise bring patch toggles from the global settings
	// into the game's file.
	KorvuConfig::ClearPatchToggles(State().settings.game_settings.get());
	SetSettingsChanged(State().settings.game_settings.get());
	Widgets().ShowToast("\uF058",
		fmt::format(fmt::runtime(Tr("Game settings initialized with global settings for '{}'.")),
			Path::GetFileTitle(State().settings.game_settings->GetFileName())),
		10.0f);
}

// Clears the store in place: the object stays open and is marked changed, so the window goes on
// editing the same file.
void FullscreenUI::ClearGameSettings()
{
	if (!State().settings.game_settings)
		return;

	KorvuConfig::ClearCoreSettings(State().settings.game_settings.get());
	SetSettingsChanged(State().settings.game_settings.get());
	Widgets().ShowToast("\uF1F8",
		fmt::format(fmt::runtime(Tr("Game settings have been cleared for '{}'.")),
			Path::GetFileTitle(State().settings.game_settings->GetFileName())),
		10.0f);
}

// --- The window -------------------------------------------------------------------------------------------

void FullscreenUI::DrawSettingsWindow()
{
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	// Button height, padding above and below, and 2 more: 26 + 2 * 10 + 2 = 48 layout units before
	// scaling. The 26 and 10 repeat what the nav buttons and BeginNavBar get below, so they have
	// to change together.
	const float heading_height = LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f) + LayoutScale(2.0f);
	const bool vm_valid = VMManager::HasValidVM();
	const float bar_alpha = vm_valid ? 0.9f : 1.0f;
	// Over a valid VM the page is 0.9 opaque like the bar. Without one it is fully transparent
	// when a custom background is ready, so the image shows, and opaque otherwise.
	const float page_alpha = (!vm_valid && State().images.custom_background_ready && State().images.custom_background) ? 0.0f : bar_alpha;

	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	const bool game_settings = static_cast<bool>(State().settings.game_settings);
	const bool show_advanced = ShowAdvancedSettings();
	const auto [pages, count] = PageList(game_settings, show_advanced);
	// Stays 0 when the current page is not in the list, as can happen to Game Fixes once advanced
	// settings are hidden; the bar then marks the first entry and stepping starts from there.
	size_t index = 0;
	for (size_t i = 0; i < count; i++)
	{
		if (pages[i].page == State().windows.settings_page)
		{
			index = i;
			break;
		}
	}

	ImVec4 bar_background = ImGuiFullscreen::Palette::Accent;
	bar_background.w = bar_alpha;
	if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(display.x, heading_height),
			"settings_category", bar_background, 0.0f, ImVec2(0.0f, 0.0f)))
	{
		ImGuiFullscreen::BeginNavBar(15.0f, 10.0f);

		// While a dialog is open the arrow keys and pad buttons belong to it and must not change
		// the page behind it.
		if (!IsAnyPopupOpen())
		{
			using ImGuiCompat::IsKeyPressed;
			if (IsKeyPressed(ImGuiCompatKey::GamepadDpadLeft, true) || IsKeyPressed(ImGuiCompatKey::GamepadL1, true) ||
				IsKeyPressed(ImGuiCompatKey::LeftArrow, true))
			{
				// Stepping wraps at both ends. With the 13 global pages, left from 0 gives 12, and
				// right from 12 gives 13 % 13 = 0. Updating index as well lets the title and the
				// marked button follow in this frame.
				index = (index == 0) ? (count - 1) : (index - 1);
				SelectPage(pages[index].page);
			}
			else if (IsKeyPressed(ImGuiCompatKey::GamepadDpadRight, true) ||
					 IsKeyPressed(ImGuiCompatKey::GamepadR1, true) || IsKeyPressed(ImGuiCompatKey::RightArrow, true))
			{
				index = (index + 1) % count;
				SelectPage(pages[index].page);
			}
		}

		if (Widgets().NavButton("\u23CC", true, true, -1.0f, 26.0f, ImGuiFullscreen::TitleFont))
		{
			if (vm_valid)
				ReturnToPreviousWindow();
			else
				SwitchToLanding();
		}

		const char* page_title = Tr(PAGE_TITLES[static_cast<size_t>(pages[index].page)]);
		if (s_game_settings_entry)
		{
			const std::string& game_title =
				(State().settings.prefer_english_titles && !s_game_settings_entry->english_title.empty()) ?
					s_game_settings_entry->english_title :
					s_game_settings_entry->title;
			Widgets().NavTitle(
				fmt::format("{} ({})", page_title, game_title).c_str(), 26.0f, ImGuiFullscreen::TitleFont);
		}
		else
		{
			Widgets().NavTitle(page_title, 26.0f, ImGuiFullscreen::TitleFont);
		}

		// The count and the width of 25 have to match the buttons drawn in the loop below, or the
		// row would not end at the right edge.
		ImGuiFullscreen::RightAlignNavButtons(static_cast<uint32_t>(count), 25.0f);
		for (size_t i = 0; i < count; i++)
		{
			if (Widgets().NavButton(pages[i].icon, i == index, true, 25.0f, 26.0f, ImGuiFullscreen::TitleFont))
				SelectPage(pages[i].page);
		}

		ImGuiFullscreen::EndNavBar();
	}
	// Called whether or not the begin call returned true; the test above decides only about the
	// contents.
	ImGuiFullscreen::EndFullscreenWindow();

	// A page switch starts the new page at its top in this very frame.
	if (ImGuiFullscreen::IsFocusResetQueued() &&
		ImGuiFullscreen::GetQueuedFocusResetType() >= ImGuiFullscreen::FocusResetKind::WindowChanged)
	{
		ImGui::SetNextWindowScroll(ImVec2(0.0f, 0.0f));
	}

	ImVec4 page_background = ImGuiFullscreen::Palette::Window;
	page_background.w = page_alpha;
	// Each page gets a window name of its own, so ImGui keeps separate state for each. Interface,
	// at place 1 in the titles table, becomes settings_page_1.
	const std::string page_window = fmt::format("settings_page_{}", static_cast<uint32_t>(State().windows.settings_page));
	if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, heading_height),
			ImVec2(display.x, display.y - heading_height - LayoutScale(ImGuiFullscreen::LAYOUT_FOOTER_HEIGHT)),
			page_window.c_str(), page_background, 0.0f, ImVec2(12.0f, 0.0f)))
	{
		ImGuiFullscreen::ResetFocusHere();
		// The focus test keeps a close press meant for a dialog in front from also leaving the
		// settings.
		if (ImGui::IsWindowFocused() && ImGuiFullscreen::WantsToCloseMenu())
			ReturnToPreviousWindow();

		// The secrets lock comes before the settings lock: the achievements page's token test is made
		// here, before the page's lock is taken.
		const bool achievements_logged_in =
			(State().windows.settings_page == SettingsPage::Achievements) && IsAchievementsTokenStored();
		// Held while the page draws, so its rows read and write the settings under one lock. It is
		// released at the end of this block.
		auto lock = Host::GetSettingsLock();
		DrawSettingsPage(State().windows.settings_page, lock, si, show_advanced, achievements_logged_in);
	}
	ImGuiFullscreen::EndFullscreenWindow();

	SetFooterHints();
}
