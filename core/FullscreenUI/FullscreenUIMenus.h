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

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class GSTexture;
class INISettingsInterface;
class SettingsInterface;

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
	void StopCoverDownloader();
	void SwitchToGameList();
	void SwitchToSettings();
	void OpenAboutWindow();
	void OpenStateList(bool loading);

	// Marks the base settings, or the game settings being edited, as changed; the next frame saves or
	// applies them.
	void SetSettingsChanged(SettingsInterface* si);
	void PopulateGameListDirectoryCache(SettingsInterface* si);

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

	// The windows this program does not build yet, in their least form: a title and the way back.
	void DrawGameListWindow();
	void DrawGameListSettingsWindow();
	void DrawSettingsWindow();
	void DrawPauseMenu();
	void DrawAboutWindow();
	void DrawStateListWindow();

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
		MainWindowType GetMainWindow();
		void SetMainWindow(MainWindowType type);
		PauseSubMenu GetPauseSubMenu();
		bool IsMenuOpenedInGame();
		bool WasVMPausedBeforeMenu();
		bool IsInitFailed();
		bool IsAboutWindowOpen();
		bool IsStateListOpen();
		bool IsStateListLoading();
		int32_t GetGameListView();
		const std::vector<std::pair<std::string, bool>>& GetGameListDirectoryCache();
		struct GameDetails
		{
			std::string path;
			std::string serial;
			std::string title;
			std::string subtitle;
			uint32_t disc_crc;
		};
		GameDetails GetGameDetails();
		bool GetPreferEnglishTitles();
		size_t GetHotkeyListSize();
		// The banner and the six stars (null before the resources are loaded).
		GSTexture* GetAppBanner();
		GSTexture* GetStarTexture(int index);
		// The background: the texture, the full path it came from and whether it shows.
		GSTexture* GetCustomBackground();
		const std::string& GetCustomBackgroundPath();
		bool IsCustomBackgroundReady();
		// The per-game settings being edited (owned by the UI); null drops them.
		void SetGameSettings(std::unique_ptr<INISettingsInterface> si);
		INISettingsInterface* GetGameSettings();
		// Replaces the host's optical drives (null: the disc layer's list, none in this program).
		void SetOpticalDriveList(std::function<std::vector<std::string>()> list);
		// Replaces the wall clock of the heading (null: the real one).
		void SetTimeSource(std::time_t (*now)());
		// A texture whose owner is gone; handed back to its device at the start of the next frame.
		void AddTextureToRelease(std::shared_ptr<GSTexture> texture);
		size_t GetTexturesToReleaseCount();
	} // namespace Internal
} // namespace FullscreenUI
