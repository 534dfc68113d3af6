// The full-screen menus: a landing page with start and exit windows, the pause menu's requests,
// the dialogs that pick a file or a disc, and the spine they share (the main window, the VM's events
// turned into window changes, one frame of the UI). Everything runs on the GS thread except the VM
// events, which post their work there, and the VM actions, which post theirs to the CPU thread.
//
// The layers below the VM manager reach the menus through the hooks of core/ImGui/FullscreenUI.h,
// which InstallHooks fills; the program installs them at start-up.
#pragma once

#include "core/ImGui/FullscreenUI.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class GSTexture;
class INISettingsInterface;
class SettingsInterface;

namespace GameList
{
	struct Entry;
} // namespace GameList

namespace FullscreenUI
{
	// Puts the menus behind the ImGui layer's entry points.
	void InstallHooks();

	enum class MainWindowType : uint32_t
	{
		None = 0,
		Landing = 1,
		StartGame = 2,
		Exit = 3,
		GameList = 4,
		GameListSettings = 5,
		Settings = 6,
		PauseMenu = 7,
		Achievements = 8,
		Leaderboards = 9,
	};

	enum class PauseSubMenu : uint32_t
	{
		None = 0,
		Exit = 1,
		Achievements = 2,
	};

	// --- Window changes (GS thread) ---------------------------------------------------------------

	void ReturnToMainWindow();
	void ReturnToPreviousWindow();
	void SwitchToLanding();
	void ClosePauseMenu();
	void CloseStateList();
	// Cancels a cover download run and closes its window; the worker is joined once it has finished,
	// or waited for (after the cancellation) when asked.
	void StopCoverDownloader(bool wait_for_worker = false);
	void SwitchToGameList();
	void SwitchToSettings();
	void OpenAboutWindow();
	// Opens the save-state list of the running game; false (and a toast) when it has no state to load.
	bool OpenStateList(bool loading);

	// Marks the base settings, or the game settings being edited, as changed; the next frame saves or
	// applies them.
	void SetSettingsChanged(SettingsInterface* si);
	void PopulateGameListDirectoryCache(SettingsInterface* si);
	// The base settings, or (when asked for and open) the game settings being edited.
	SettingsInterface* GetEditingSettingsInterface(bool game_settings);
	// The properties of a game the list knows (nothing for an unknown path).
	void SwitchToGameSettingsForPath(const std::string& path);

	// --- Button layout, theme and background --------------------------------------------------------

	void LoadCustomBackground();
	// Draws the background behind this frame's windows and clears the window colour's alpha.
	void DrawCustomBackground();

	// --- Drawing shared by the windows --------------------------------------------------------------

	void DrawSvgTexture(GSTexture* texture, const ImVec2& size);
	void DrawListSvgTexture(ImDrawList* draw_list, GSTexture* texture, const ImVec2& min, const ImVec2& max);
	void DrawLandingHeading(ImVec2* out_content_pos, ImVec2* out_content_size);

	void DrawLandingWindow();
	void DrawStartGameWindow();
	void DrawExitWindow();

	// --- Game list window and its settings window ----------------------------------------------------

	enum class GameListView : int32_t
	{
		Grid = 0,
		List = 1,
	};

	// "UI"/"FullscreenUIGameSort".
	enum class GameListSortKey : int32_t
	{
		Type = 0,
		Serial = 1,
		Title = 2,
		FileTitle = 3,
		CRC = 4,
		TimePlayed = 5,
		LastPlayed = 6,
		Size = 7,
		Count = 8,
	};

	// The callers of the next three hold the game-list lock.
	void DrawGameListWindow();
	void DrawGameListSettingsWindow();
	// Sorts the list again when the sort settings, the entries or what they hold (a rescan, new play
	// time) changed since the last sort.
	void SortGameListIfChanged();
	// True when `a` is shown before `b`. Equal entries keep their list order (the sort is stable).
	bool CompareGameListEntries(int32_t key, bool reverse, const GameList::Entry* a, const GameList::Entry* b);
	void DrawGameGrid(float heading_height);
	void DrawGameList(float heading_height);
	// The launch-options menu of an entry.
	void HandleGameListOptions(const GameList::Entry* entry);
	// The entry's cover (null when it has none; the placeholder while it loads).
	GSTexture* GetCoverForEntry(const GameList::Entry* entry);
	void DrawCoverOrTypeIcon(const GameList::Entry* entry, ImDrawList* draw_list, const ImVec2& min, const ImVec2& max);
	void DrawCoverOrTypeIconAtCursor(const GameList::Entry* entry, const ImVec2& size);
	// Covers are looked up again from the next frame on.
	void InvalidateCoverCache();
	// A toast says whether the text reached the host's clipboard.
	void CopyTextToClipboard(std::string message, std::string_view text);

	// The settings window (FullscreenUISettingsWindow.cpp).
	void DrawSettingsWindow();

	// --- Pause menu ---------------------------------------------------------------------------------

	// The menu over the running game: a header with the game's cover, names, clock and play time, and
	// one of three lists (the main list, the exit list, the achievements list).
	void DrawPauseMenu();
	// The main window is the achievements or the leaderboards window.
	bool IsAchievementsWindowOpen();
	bool IsLeaderboardsWindowOpen();

	// --- Save-state list, resume prompt and About window --------------------------------------------

	void DrawAboutWindow();
	void DrawStateListWindow();
	// The save-state list of a game the game list knows, else a toast; true when open.
	bool OpenStateListForGame(const std::string& path);
	// Prepares the prompt that offers the entry's resume state; false when it has none, and the
	// caller starts the game.
	bool OpenResumeStateForGame(const GameList::Entry* entry);

	// --- VM actions (GS thread; the work runs on the CPU thread) -------------------------------------

	void DoStartPath(std::string path, std::optional<int32_t> state_index = std::nullopt,
		std::optional<bool> fast_boot = std::nullopt);
	void DoStartBIOS();
	void DoStartDisc(std::string drive);
	void DoToggleFrameLimit();
	void DoToggleSoftwareRenderer();
	void DoShutdown(bool save_state);
	void DoReset();
	void DoChangeDisc(std::string path);
	void DoRequestExit();
	void DoDesktopMode();
	void DoToggleFullscreen();
	// Posted to the CPU thread: leaves full screen, then asks the host to open the address.
	void ExitFullscreenAndOpenURL(std::string_view url);

	// --- Disc selection and confirmation dialogs -----------------------------------------------------

	const std::vector<std::string>& GetStartFileFilters();
	const std::vector<std::string>& GetDiscImageFilters();
	const std::vector<std::string>& GetAudioFileFilters();
	const std::vector<std::string>& GetImageFileFilters();
	void DoStartFile();
	void DoStartDisc();
	void DoChangeDiscFromFile();
	void ConfirmShutdownIfMemcardBusy(std::function<void(bool)> callback);
	void RequestShutdown(bool save_state);
	void RequestReset();
	void RequestChangeDisc();

	// What tests look at and decide.
	namespace Internal
	{
		// The text of at most `width` pixels that the grid shows for a title in `font`.
		std::string EllipsiseForWidth(const std::string& text, const std::pair<ImFont*, float>& font, float width);
	} // namespace Internal
} // namespace FullscreenUI
