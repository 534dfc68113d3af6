// The game list's settings window: the folders searched for games (each with or without its
// subfolders), the list's view and order, and the two refresh requests. Every setting here is in the
// base layer, changed under the settings lock and saved on a later frame.

#include "core/FullscreenUI/FullscreenUIInternal.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

namespace
{
	using namespace FullscreenUI;
	using ImGuiFullscreen::LayoutScale;

	// Draws the game list settings page and carries out the choices made on it. Rows are drawn
	// from the cached directory list in the UI state, while edits go to two string lists in the
	// base settings layer, "Paths" and "RecursivePaths". Clicking a row only opens a selector or
	// dialog; its callback later takes the settings lock, moves the folder between the lists,
	// marks the store changed, refills the cache and asks for a refresh. View and sort rows write
	// through the settings interface directly, under the lock the draw function holds.
	constexpr const char* GAME_LIST_VIEW_NAMES[] = {"Game Grid", "Game List"};
	// Choices go by position, so the default 0 used below means "Type" here and "Game Grid" above.
	// Reordering or inserting names would change what an already saved number selects.
	constexpr const char* GAME_LIST_SORT_NAMES[] = {"Type", "Serial", "Title", "File Title", "CRC", "Time Played", "Last Played", "Size"};

	// The glyph stays outside Tr, so the lookup uses the plain label. Callers that need a C string
	// take it from the temporary, which lives until the end of the call it is passed to.
	std::string GameListMenuTitle(const char* glyph, const char* label)
	{
		return fmt::format("{} {}", glyph, Tr(label));
	}

	// Callback of the folder selector. An empty path leaves the store untouched and just closes
	// the selector.
	void AddGameListSearchDirectory(const std::string& path)
	{
		if (!path.empty())
		{
			auto lock = Host::GetSettingsLock();
			SettingsInterface* const si = Host::Internal::GetBaseSettingsLayer();
			// New folders start out searched with their subfolders. Removing the path from "Paths"
			// as well turns a folder already listed there into a recursive one instead of listing
			// it twice.
			si->AddToStringList("GameList", "RecursivePaths", path.c_str());
			si->RemoveFromStringList("GameList", "Paths", path.c_str());
			SetSettingsChanged(si);
			// Must follow the edits: the page draws its rows from this cache, not from the store.
			PopulateGameListDirectoryCache(si);
			Host::RequestGameListRefresh(false);
		}
		Widgets().CloseFileSelector();
	}

	// The index is the position in the options built by OpenGameListFolderMenu, so both must
	// change together. Index 3, "Close Menu", falls to the default case and only closes the
	// dialog.
	void HandleGameListFolderChoice(const std::string& path, bool recursive, int32_t index)
	{
		if (index < 0)
			return;

		switch (index)
		{
			case 0:
				ExitFullscreenAndOpenURL(Path::CreateFileURL(path));
				break;
			case 1:
			{
				{
					auto lock = Host::GetSettingsLock();
					SettingsInterface* const si = Host::Internal::GetBaseSettingsLayer();
					// The flag is the folder's state when the menu was opened. With it true, the
					// path leaves "RecursivePaths" and enters "Paths", which turns subfolder
					// scanning off; with false it goes the other way.
					si->RemoveFromStringList("GameList", recursive ? "RecursivePaths" : "Paths", path.c_str());
					si->AddToStringList("GameList", recursive ? "Paths" : "RecursivePaths", path.c_str());
					SetSettingsChanged(si);
					PopulateGameListDirectoryCache(si);
				}
				Host::RequestGameListRefresh(false);
				break;
			}
			case 2:
			{
				auto lock = Host::GetSettingsLock();
				SettingsInterface* const si = Host::Internal::GetBaseSettingsLayer();
				// Clears both lists whatever the row's flag was, so a folder present in both
				// disappears entirely.
				si->RemoveFromStringList("GameList", "Paths", path.c_str());
				si->RemoveFromStringList("GameList", "RecursivePaths", path.c_str());
				SetSettingsChanged(si);
				PopulateGameListDirectoryCache(si);
				Host::RequestGameListRefresh(false);
				break;
			}
			default:
				break;
		}
		Widgets().CloseChoiceDialog();
	}

	void OpenGameListFolderMenu(const std::string& path, bool recursive)
	{
		ImGuiFullscreen::ChoiceDialogOptions options = {
			{GameListMenuTitle("\uF07C", "Open in File Browser"), false},
			{recursive ? GameListMenuTitle("\uF65D", "Disable Subdirectory Scanning") :
						 GameListMenuTitle("\uF65E", "Enable Subdirectory Scanning"),
				false},
			{GameListMenuTitle("\uF1F8", "Remove From List"), false},
			{GameListMenuTitle("\uF2D3", "Close Menu"), false},
		};
		// The path is a format argument, so braces in a folder name are shown literally. The
		// callback captures copies because the arguments refer to an entry of the directory cache,
		// which may change before a choice is made.
		Widgets().OpenChoiceDialog(fmt::format("\uF07B {}", path), false, std::move(options),
			[path, recursive](int32_t index, const std::string&, bool) { HandleGameListFolderChoice(path, recursive, index); });
	}
} // namespace

void FullscreenUI::DrawGameListSettingsWindow()
{
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	// Title size, bar padding above and below, and 2 extra: 26 + 2 * 10 + 2 = 48 units before
	// scaling. The 26 and 10 must match the bar drawn below, since the lower window starts at this
	// height.
	const float heading_height = LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f) + LayoutScale(2.0f);
	ImVec4 background = ImGuiFullscreen::Palette::Accent;
	if (VMManager::HasValidVM())
		background.w *= 0.9f;
	if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(display.x, heading_height), "gamelist_view",
			background, 0.0f, ImVec2(0.0f, 0.0f)))
	{
		ImGuiFullscreen::BeginNavBar(15.0f, 10.0f);
		if (Widgets().NavButton("\u23CC", true, true, -1.0f, 26.0f, ImGuiFullscreen::TitleFont))
		{
			State().windows.main_window = MainWindowType::GameList;
			QueueWindowChange();
		}
		Widgets().NavTitle(Tr("Game List Settings"), 26.0f, ImGuiFullscreen::TitleFont);
		ImGuiFullscreen::EndNavBar();
	}
	ImGuiFullscreen::EndFullscreenWindow();

	if (!ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, heading_height),
			ImVec2(display.x, display.y - heading_height - LayoutScale(ImGuiFullscreen::LAYOUT_FOOTER_HEIGHT)),
			"settings_parent", ImGuiFullscreen::Palette::Window, 0.0f, ImVec2(12.0f, 0.0f)))
	{
		ImGuiFullscreen::EndFullscreenWindow();
		return;
	}

	// The window takes the keyboard when it is entered, so that its back input works at once.
	ImGuiFullscreen::ResetFocusHere();
	// The focus test keeps a back input meant for another window, such as an open dialog, from
	// leaving the page. Drawing carries on afterwards so that the begin and end calls stay paired.
	if (ImGui::IsWindowFocused() && ImGuiFullscreen::WantsToCloseMenu())
	{
		State().windows.main_window = MainWindowType::GameList;
		QueueWindowChange();
	}

	// Held to the end of the function, because the setting rows read and write through this
	// interface.
	auto lock = Host::GetSettingsLock();
	SettingsInterface* const si = GetEditingSettingsInterface(false);

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("Search Directories"));
	if (Widgets().MenuButton(GameListMenuTitle("\uF65E", "Add Search Directory").c_str(),
			Tr("Adds a new directory to the game search list.")))
	{
		Widgets().OpenFileSelector(GameListMenuTitle("\uF65E", "Add Search Directory"), true, &AddGameListSearchDirectory);
	}

	for (size_t i = 0; i < State().settings.game_list_directories.size(); i++)
	{
		// A folder in both lists (a settings file written by hand) is two rows of one title.
		const auto& [path, recursive] = State().settings.game_list_directories[i];
		// The index keeps the ImGui IDs of rows with equal titles apart.
		ImGui::PushID(static_cast<int>(i));
		if (Widgets().MenuButton(
				path.c_str(), recursive ? Tr("Scanning Subdirectories") : Tr("Not Scanning Subdirectories")))
		{
			OpenGameListFolderMenu(path, recursive);
		}
		ImGui::PopID();
	}

	Widgets().MenuHeading(Tr("List Settings"));
	DrawIntListSetting(si, GameListMenuTitle("\uF84C", "Default View").c_str(), Tr("Sets which view the game list will open to."),
		"UI", "DefaultFullscreenUIGameView", 0, GAME_LIST_VIEW_NAMES, std::size(GAME_LIST_VIEW_NAMES), true);
	DrawIntListSetting(si, GameListMenuTitle("\uF0DC", "Sort By").c_str(),
		Tr("Determines which field the game list will be sorted by."), "UI", "FullscreenUIGameSort", 0, GAME_LIST_SORT_NAMES,
		std::size(GAME_LIST_SORT_NAMES), true);
	DrawToggleSetting(si, GameListMenuTitle("\uF15D", "Sort Reversed").c_str(),
		Tr("Reverses the game list sort order from the default (usually ascending to descending)."), "UI",
		"FullscreenUIGameSortReverse", false);
	DrawToggleSetting(si, GameListMenuTitle("\uF02B", "Show Titles").c_str(),
		Tr("Shows Titles for Games when in Game Grid View Mode"), "UI", "FullscreenUIShowGameGridTitles", true);

	Widgets().MenuHeading(Tr("Operations"));
	if (Widgets().MenuButton(GameListMenuTitle("\uF002", "Scan For New Games").c_str(),
			Tr("Identifies any new files added to the game directories.")))
	{
		Host::RequestGameListRefresh(false);
	}
	if (Widgets().MenuButton(GameListMenuTitle("\uF01E", "Rescan All Games").c_str(),
			Tr("Forces a full rescan of all games previously identified.")))
	{
		// True also redoes games already identified; the folder changes above pass false.
		Host::RequestGameListRefresh(true);
	}

	ImGuiFullscreen::EndMenuButtons();
	ImGuiFullscreen::EndFullscreenWindow();

	std::string footer;
	// Not reached when the lower window is not drawn, so the early return leaves the footer text
	// alone.
	ImGuiFullscreen::GetStandardSelectionFooterText(footer, true);
	ImGuiFullscreen::SetFullscreenFooterText(footer);
}
