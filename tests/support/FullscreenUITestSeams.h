// The full-screen menus' state as the tests read it: the values the menus' files share through their
// internal header (which window shows, the open windows over it, the game shown, the loaded images,
// the settings store being edited and whether it changed). The setters leave the menus as their own
// steps would: a main window shown, or a game's settings store being edited. GS thread, as the menus
// themselves.
#pragma once

#include "core/FullscreenUI/FullscreenUICoverDownloader.h"
#include "core/FullscreenUI/FullscreenUIHddCreate.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TestFullscreenUI
{
	inline FullscreenUI::MainWindowType GetMainWindow()
	{
		return FullscreenUI::s_main_window;
	}

	// Shows `type` as the main window, as the menus' own switches do (nothing else changes).
	inline void SetMainWindow(FullscreenUI::MainWindowType type)
	{
		FullscreenUI::s_main_window = type;
	}

	inline FullscreenUI::PauseSubMenu GetPauseSubMenu()
	{
		return FullscreenUI::s_pause_submenu;
	}

	inline bool IsMenuOpenedInGame()
	{
		return FullscreenUI::s_menu_opened_in_game;
	}

	inline bool WasVMPausedBeforeMenu()
	{
		return FullscreenUI::s_vm_paused_before_menu;
	}

	inline bool IsInitFailed()
	{
		return FullscreenUI::s_init_failed;
	}

	inline bool IsAboutWindowOpen()
	{
		return FullscreenUI::s_about_window_open;
	}

	inline bool IsStateListOpen()
	{
		return FullscreenUI::s_state_list_open;
	}

	inline bool IsStateListLoading()
	{
		return FullscreenUI::s_state_list_loading;
	}

	// The input binding's capture window is open: a capture runs, or one was asked for.
	inline bool IsInputBindingOpen()
	{
		return FullscreenUI::s_input_binding_open;
	}

	inline int32_t GetGameListView()
	{
		return FullscreenUI::s_game_list_view;
	}

	// The settings pages' list of the game list's folders: (path, searched with its subfolders).
	inline const std::vector<std::pair<std::string, bool>>& GetGameListDirectoryCache()
	{
		return FullscreenUI::s_game_list_directories;
	}

	// The game the menus show (the VM's, as the last GameChanged gave it).
	struct GameDetails
	{
		std::string path;
		std::string serial;
		std::string title;
		std::string subtitle;
		uint32_t disc_crc;
	};
	inline GameDetails GetGameDetails()
	{
		return GameDetails{FullscreenUI::s_game_path, FullscreenUI::s_game_serial, FullscreenUI::s_game_title,
			FullscreenUI::s_game_subtitle, FullscreenUI::s_game_disc_crc};
	}

	// The banner and the six stars (null before the resources are loaded).
	inline GSTexture* GetAppBanner()
	{
		return FullscreenUI::s_app_banner.get();
	}

	inline GSTexture* GetStarTexture(int index)
	{
		return FullscreenUI::s_star_textures[static_cast<size_t>(index)].get();
	}

	// The background: the texture, the full path it came from and whether it shows.
	inline GSTexture* GetCustomBackground()
	{
		return FullscreenUI::s_custom_background.get();
	}

	inline const std::string& GetCustomBackgroundPath()
	{
		return FullscreenUI::s_custom_background_path;
	}

	inline bool IsCustomBackgroundReady()
	{
		return FullscreenUI::s_custom_background_ready;
	}

	// Textures whose owner is gone, handed back to their device at the start of the next frame.
	inline size_t GetTexturesToReleaseCount()
	{
		return FullscreenUI::s_textures_to_release.size();
	}

	// The per-game settings being edited (null when the global settings are).
	inline INISettingsInterface* GetGameSettings()
	{
		return FullscreenUI::s_game_settings.get();
	}

	// Edits the game settings held in `si` (null: the global settings again); the store dropped
	// writes what it still holds unsaved, as when the menus drop it.
	inline void SetGameSettings(std::unique_ptr<INISettingsInterface> si)
	{
		FullscreenUI::s_game_settings = std::move(si);
	}

	// The page the settings window shows, and another page shown in its place (as a click on its
	// button in the category bar would, without the frame).
	inline FullscreenUI::SettingsPage GetSettingsPage()
	{
		return FullscreenUI::s_settings_page;
	}

	inline void SetSettingsPage(FullscreenUI::SettingsPage page)
	{
		FullscreenUI::s_settings_page = page;
	}

	// A change to the global (or the game's) settings not yet applied.
	inline bool IsSettingsChanged()
	{
		return FullscreenUI::s_settings_dirty;
	}

	inline bool IsGameSettingsChanged()
	{
		return FullscreenUI::s_game_settings_dirty;
	}

	// --- The achievements login window ---------------------------------------------------------------

	enum class AchievementsLoginState
	{
		Closed,
		Idle,
		LoggingIn,
		LoggedIn,
	};

	// Closed, or open and its login job's progress (a running job wins over an earlier success).
	inline AchievementsLoginState GetAchievementsLoginState()
	{
		if (!FullscreenUI::s_achievements_login_open)
			return AchievementsLoginState::Closed;
		if (FullscreenUI::s_login_logging_in.load(std::memory_order_acquire))
			return AchievementsLoginState::LoggingIn;
		if (FullscreenUI::s_login_logged_in.load(std::memory_order_acquire))
			return AchievementsLoginState::LoggedIn;
		return AchievementsLoginState::Idle;
	}

	// The fields' texts, and whether every byte of the password buffer is zero.
	inline std::string GetAchievementsLoginUsername()
	{
		return std::string(FullscreenUI::s_login_username,
			strnlen(FullscreenUI::s_login_username, sizeof(FullscreenUI::s_login_username)));
	}

	inline std::string GetAchievementsLoginPassword()
	{
		return std::string(FullscreenUI::s_login_password,
			strnlen(FullscreenUI::s_login_password, sizeof(FullscreenUI::s_login_password)));
	}

	inline bool IsAchievementsLoginPasswordCleared()
	{
		return std::all_of(std::begin(FullscreenUI::s_login_password), std::end(FullscreenUI::s_login_password),
			[](char c) { return c == '\0'; });
	}

	// Fills both fields as typing would (each cut to what its buffer holds); the old texts are wiped.
	inline void SetAchievementsLoginFields(std::string_view username, std::string_view password)
	{
		std::fill(std::begin(FullscreenUI::s_login_username), std::end(FullscreenUI::s_login_username), '\0');
		std::fill(std::begin(FullscreenUI::s_login_password), std::end(FullscreenUI::s_login_password), '\0');
		std::memcpy(FullscreenUI::s_login_username, username.data(),
			std::min(username.size(), sizeof(FullscreenUI::s_login_username) - 1));
		std::memcpy(FullscreenUI::s_login_password, password.data(),
			std::min(password.size(), sizeof(FullscreenUI::s_login_password) - 1));
	}

	// --- Hard-disk image creations --------------------------------------------------------------------

	// The creations started and neither finished nor cancelled.
	inline size_t GetHddCreationCount()
	{
		std::unique_lock lock(FullscreenUI::s_hdd_list_mutex);
		return FullscreenUI::s_hdd_in_progress.size();
	}

	// Worker threads started and not yet joined.
	inline size_t GetHddWorkerCount()
	{
		std::unique_lock lock(FullscreenUI::s_hdd_worker_mutex);
		return FullscreenUI::s_hdd_workers.size();
	}

	// Waits until every worker has ended, without cancelling anything.
	inline void WaitForHddWorkers()
	{
		FullscreenUI::JoinHddWorkers(false);
	}

	// --- The cover downloader -------------------------------------------------------------------------

	struct CoverDownloaderState
	{
		bool use_title = false;
		bool running = false;
		bool error = false;
		int32_t range = 0;
		int32_t value = 0;
		std::string status;
		// A worker thread exists, and whether it has done its work.
		bool has_worker = false;
		bool worker_finished = false;
		std::string urls;
	};
	inline CoverDownloaderState GetCoverDownloaderState()
	{
		CoverDownloaderState state;
		{
			std::unique_lock lock(FullscreenUI::s_cover_mutex);
			const FullscreenUI::CoverRunState& run = FullscreenUI::s_cover_state;
			state.use_title = run.use_title;
			state.running = run.running;
			state.error = run.error;
			state.range = run.range;
			state.value = run.value;
			state.status = run.status;
			state.worker_finished = run.finished;
		}
		state.has_worker = FullscreenUI::s_cover_worker.joinable();
		state.urls = FullscreenUI::s_cover_urls;
		return state;
	}

	// Replaces the URL field's text (cut to what its buffer holds).
	inline void SetCoverDownloaderURLs(std::string_view urls)
	{
		std::memset(FullscreenUI::s_cover_urls, 0, sizeof(FullscreenUI::s_cover_urls));
		std::memcpy(FullscreenUI::s_cover_urls, urls.data(), std::min(urls.size(), sizeof(FullscreenUI::s_cover_urls) - 1));
	}
} // namespace TestFullscreenUI
