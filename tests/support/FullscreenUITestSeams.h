// The full-screen menus' state as the tests read it: the values the menus keep in their state object
// and the game list in its own (which window shows, the open windows over it, the game shown, the
// loaded images, the settings store being edited and whether it changed, the game list's entries),
// and what the dialogs drew, read back from their windows' draw lists. The setters leave the menus as
// their own steps would: a main window shown, or a game's settings store being edited. GS thread, as
// the menus themselves.
#pragma once

#include "core/FullscreenUI/FullscreenUICoverDownloader.h"
#include "core/FullscreenUI/FullscreenUIHddCreate.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/FullscreenUI/FullscreenUISettingsGraphics.h"
#include "core/FullscreenUI/FullscreenUISettingsNetwork.h"
#include "core/FullscreenUI/GameListInternal.h"
#include "tests/support/DrawListReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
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
		return FullscreenUI::State().windows.main_window;
	}

	// Shows `type` as the main window, as the menus' own switches do (nothing else changes).
	inline void SetMainWindow(FullscreenUI::MainWindowType type)
	{
		FullscreenUI::State().windows.main_window = type;
	}

	inline FullscreenUI::PauseSubMenu GetPauseSubMenu()
	{
		return FullscreenUI::State().windows.pause_submenu;
	}

	inline bool IsMenuOpenedInGame()
	{
		return FullscreenUI::State().windows.menu_opened_in_game;
	}

	inline bool WasVMPausedBeforeMenu()
	{
		return FullscreenUI::State().windows.vm_paused_before_menu;
	}

	inline bool IsInitFailed()
	{
		return FullscreenUI::State().windows.init_failed;
	}

	inline bool IsAboutWindowOpen()
	{
		return FullscreenUI::State().windows.about_window_open;
	}

	inline bool IsStateListOpen()
	{
		return FullscreenUI::State().windows.state_list_open;
	}

	inline bool IsStateListLoading()
	{
		return FullscreenUI::State().windows.state_list_loading;
	}

	// The input binding's capture window is open: a capture runs, or one was asked for.
	inline bool IsInputBindingOpen()
	{
		return FullscreenUI::State().windows.input_binding_open;
	}

	inline int32_t GetGameListView()
	{
		return FullscreenUI::State().game_list.view;
	}

	// The settings pages' list of the game list's folders: (path, searched with its subfolders).
	inline const std::vector<std::pair<std::string, bool>>& GetGameListDirectoryCache()
	{
		return FullscreenUI::State().settings.game_list_directories;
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
		return GameDetails{FullscreenUI::State().game.path, FullscreenUI::State().game.serial, FullscreenUI::State().game.title,
			FullscreenUI::State().game.subtitle, FullscreenUI::State().game.disc_crc};
	}

	// The banner and the six stars (null before the resources are loaded).
	inline GSTexture* GetAppBanner()
	{
		return FullscreenUI::State().images.app_banner.get();
	}

	inline GSTexture* GetStarTexture(int index)
	{
		return FullscreenUI::State().images.star_textures[static_cast<size_t>(index)].get();
	}

	// The background: the texture, the full path it came from and whether it shows.
	inline GSTexture* GetCustomBackground()
	{
		return FullscreenUI::State().images.custom_background.get();
	}

	inline const std::string& GetCustomBackgroundPath()
	{
		return FullscreenUI::State().images.custom_background_path;
	}

	inline bool IsCustomBackgroundReady()
	{
		return FullscreenUI::State().images.custom_background_ready;
	}

	// Textures whose owner is gone, handed back to their device at the start of the next frame.
	inline size_t GetTexturesToReleaseCount()
	{
		return FullscreenUI::State().images.textures_to_release.size();
	}

	// The per-game settings being edited (null when the global settings are).
	inline INISettingsInterface* GetGameSettings()
	{
		return FullscreenUI::State().settings.game_settings.get();
	}

	// Edits the game settings held in `si` (null: the global settings again); the store dropped
	// writes what it still holds unsaved, as when the menus drop it.
	inline void SetGameSettings(std::unique_ptr<INISettingsInterface> si)
	{
		FullscreenUI::State().settings.game_settings = std::move(si);
	}

	// The page the settings window shows, and another page shown in its place (as a click on its
	// button in the category bar would, without the frame).
	inline FullscreenUI::SettingsPage GetSettingsPage()
	{
		return FullscreenUI::State().windows.settings_page;
	}

	inline void SetSettingsPage(FullscreenUI::SettingsPage page)
	{
		FullscreenUI::State().windows.settings_page = page;
	}

	// A change to the global (or the game's) settings not yet applied.
	inline bool IsSettingsChanged()
	{
		return FullscreenUI::State().settings.dirty;
	}

	inline bool IsGameSettingsChanged()
	{
		return FullscreenUI::State().settings.game_dirty;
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
		if (!FullscreenUI::State().windows.achievements_login_open)
			return AchievementsLoginState::Closed;
		if (FullscreenUI::State().login.logging_in.load(std::memory_order_acquire))
			return AchievementsLoginState::LoggingIn;
		if (FullscreenUI::State().login.logged_in.load(std::memory_order_acquire))
			return AchievementsLoginState::LoggedIn;
		return AchievementsLoginState::Idle;
	}

	// The fields' texts, and whether every byte of the password buffer is zero.
	inline std::string GetAchievementsLoginUsername()
	{
		return std::string(FullscreenUI::State().login.username,
			strnlen(FullscreenUI::State().login.username, sizeof(FullscreenUI::State().login.username)));
	}

	inline std::string GetAchievementsLoginPassword()
	{
		return std::string(FullscreenUI::State().login.password,
			strnlen(FullscreenUI::State().login.password, sizeof(FullscreenUI::State().login.password)));
	}

	inline bool IsAchievementsLoginPasswordCleared()
	{
		return std::all_of(std::begin(FullscreenUI::State().login.password), std::end(FullscreenUI::State().login.password),
			[](char c) { return c == '\0'; });
	}

	// Fills both fields as typing would (each cut to what its buffer holds); the old texts are wiped.
	inline void SetAchievementsLoginFields(std::string_view username, std::string_view password)
	{
		std::fill(std::begin(FullscreenUI::State().login.username), std::end(FullscreenUI::State().login.username), '\0');
		std::fill(std::begin(FullscreenUI::State().login.password), std::end(FullscreenUI::State().login.password), '\0');
		std::memcpy(FullscreenUI::State().login.username, username.data(),
			std::min(username.size(), sizeof(FullscreenUI::State().login.username) - 1));
		std::memcpy(FullscreenUI::State().login.password, password.data(),
			std::min(password.size(), sizeof(FullscreenUI::State().login.password) - 1));
	}

	// --- What the dialogs drew -----------------------------------------------------------------------

	// The texts of `dl` without the shadows the widget library draws under its rows' texts.
	inline std::vector<TestDrawList::TextRun> DrawnTexts(const ImDrawList* dl)
	{
		std::vector<TestDrawList::TextRun> runs = TestDrawList::TextRuns(dl);
		runs.erase(std::remove_if(runs.begin(), runs.end(),
					   [](const TestDrawList::TextRun& run) { return run.colour == IM_COL32(0, 0, 0, 64); }),
			runs.end());
		return runs;
	}

	// The smallest filled shape of `dl` around `inside` in a colour other than `other` (a button
	// around its label), with its colour; empty when there is none.
	inline std::pair<ImRect, ImU32> ShapeAround(const ImDrawList* dl, const ImRect& inside, ImU32 other)
	{
		std::vector<ImU32> colours;
		for (const ImDrawVert& v : dl->VtxBuffer)
		{
			if ((v.col & IM_COL32_A_MASK) != 0 && v.col != other &&
				std::find(colours.begin(), colours.end(), v.col) == colours.end())
			{
				colours.push_back(v.col);
			}
		}
		std::pair<ImRect, ImU32> found{ImRect(), 0};
		for (const ImU32 colour : colours)
		{
			for (const ImRect& r : TestDrawList::FilledShapes(dl, colour))
			{
				if (r.Contains(inside) && (found.first.GetArea() == 0.0f || r.GetArea() < found.first.GetArea()))
					found = {r, colour};
			}
		}
		return found;
	}

	// A colour drawn inside BeginDisabled: ImGui fades every colour by the style's disabled alpha.
	inline bool IsFadedColour(ImU32 colour)
	{
		return ((colour >> IM_COL32_A_SHIFT) & 0xFF) < 0xFF;
	}

	// A grey colour: red, green and blue alike.
	inline bool IsGreyColour(ImU32 colour)
	{
		const ImU32 r = (colour >> IM_COL32_R_SHIFT) & 0xFF;
		return r == ((colour >> IM_COL32_G_SHIFT) & 0xFF) && r == ((colour >> IM_COL32_B_SHIFT) & 0xFF);
	}

	// A button as drawn: its label, its frame and the frame's colour.
	struct DrawnButton
	{
		std::string label;
		ImRect rect;
		ImU32 fill = 0;
	};

	// What the achievements login window drew in the last frame: its two fields (filled in the
	// fields' grey, faded while they take no input), the status line between the fields and the
	// buttons, and the two buttons (the last two texts it drew).
	struct DrawnAchievementsLogin
	{
		bool drawn = false;
		ImRect username;
		ImRect password;
		bool fields_enabled = false;
		std::string status;
		DrawnButton first;
		DrawnButton second;
	};
	inline DrawnAchievementsLogin GetDrawnAchievementsLogin()
	{
		DrawnAchievementsLogin drawn;
		const ImGuiWindow* const window = TestDrawList::LastDrawnWindow("RetroAchievements");
		if (!window)
			return drawn;
		const ImDrawList* const dl = window->DrawList;
		drawn.drawn = true;

		// The fields' frames: the two topmost shapes in the fields' greys (the buttons below may be grey too).
		std::vector<std::pair<ImRect, bool>> frames;
		for (const float grey : {0.2f, 0.25f, 0.3f})
		{
			for (const bool faded : {false, true})
			{
				const ImU32 colour =
					ImGui::ColorConvertFloat4ToU32(ImVec4(grey, grey, grey, faded ? GImGui->Style.DisabledAlpha : 1.0f));
				for (const ImRect& r : TestDrawList::FilledShapes(dl, colour))
					frames.emplace_back(r, !faded);
			}
		}
		std::sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.first.Min.y < b.first.Min.y; });
		if (frames.size() >= 2)
		{
			drawn.username = frames[0].first;
			drawn.password = frames[1].first;
			drawn.fields_enabled = frames[0].second && frames[1].second;
		}

		const std::vector<TestDrawList::TextRun> runs = DrawnTexts(dl);
		if (runs.size() < 2)
			return drawn;
		DrawnButton* const buttons[2] = {&drawn.first, &drawn.second};
		for (size_t i = 0; i < 2; i++)
		{
			const TestDrawList::TextRun& label = runs[runs.size() - 2 + i];
			const auto [rect, fill] = ShapeAround(dl, label.bounds, label.colour);
			*buttons[i] = DrawnButton{label.text, rect, fill};
		}
		for (size_t i = 0; i + 2 < runs.size(); i++)
		{
			if (runs[i].bounds.Min.y >= drawn.password.Max.y)
				drawn.status += runs[i].text;
		}
		return drawn;
	}

	// --- Hard-disk image creations --------------------------------------------------------------------

	// The creations started and neither finished nor cancelled.
	inline size_t GetHddCreationCount()
	{
		FullscreenUI::FullscreenUIState::HddCreations& creations = FullscreenUI::State().hdd_creations;
		std::unique_lock lock(creations.list_mutex);
		return creations.in_progress.size();
	}

	// Worker threads started and not yet joined.
	inline size_t GetHddWorkerCount()
	{
		FullscreenUI::FullscreenUIState::HddCreations& creations = FullscreenUI::State().hdd_creations;
		std::unique_lock lock(creations.worker_mutex);
		return creations.workers.size();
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
		FullscreenUI::FullscreenUIState::CoverDownloader& downloader = FullscreenUI::State().cover_downloader;
		CoverDownloaderState state;
		{
			std::unique_lock lock(downloader.mutex);
			const FullscreenUI::CoverRunState& run = downloader.run;
			state.use_title = run.use_title;
			state.running = run.running;
			state.error = run.error;
			state.range = run.range;
			state.value = run.value;
			state.status = run.status;
			state.worker_finished = run.finished;
		}
		state.has_worker = downloader.worker.joinable();
		state.urls = downloader.urls;
		return state;
	}

	// Replaces the URL field's text (cut to what its buffer holds).
	inline void SetCoverDownloaderURLs(std::string_view urls)
	{
		char(&field)[FullscreenUI::COVER_URL_BUFFER_SIZE] = FullscreenUI::State().cover_downloader.urls;
		std::memset(field, 0, sizeof(field));
		std::memcpy(field, urls.data(), std::min(urls.size(), sizeof(field) - 1));
	}

	// What the cover downloader's window drew in the last frame. Its rows are found by their texts: the
	// URL field (a child window over the frame the window fills for it, faded while it takes no
	// input), the title toggle, the status line under it, the bar (the frame of the bar's height) with
	// its percentage, and the buttons. A row whose text differs in colour from the "Close" button's
	// (which always acts) is drawn disabled.
	struct DrawnCoverDownloader
	{
		bool drawn = false;
		ImRect urls;
		bool urls_enabled = false;
		ImRect use_title;
		bool use_title_enabled = false;
		std::string status;
		bool bar_shown = false;
		std::string bar_text;
		bool start_shown = false;
		bool start_enabled = false;
		ImRect start;
		bool stop_shown = false;
		ImRect stop;
		ImRect close;
	};
	inline DrawnCoverDownloader GetDrawnCoverDownloader()
	{
		DrawnCoverDownloader drawn;
		const ImGuiWindow* const window = TestDrawList::LastDrawnWindow("\xef\x80\x99 Cover Downloader");
		if (!window)
			return drawn;
		drawn.drawn = true;
		const ImDrawList* const dl = window->DrawList;

		for (const ImGuiWindow* child : GImGui->Windows)
		{
			if (child->ParentWindow == window && std::strstr(child->Name, "##urls") &&
				child->LastFrameActive == window->LastFrameActive)
			{
				drawn.urls = child->Rect();
				ImRect inside = drawn.urls;
				inside.Expand(-2.0f);
				const ImU32 fill = ShapeAround(dl, inside, 0).second;
				drawn.urls_enabled = fill != 0 && !IsFadedColour(fill);
			}
		}

		ImRect bar;
		const ImU32 bar_colour = ImGui::GetColorU32(ImGuiCol_FrameBg);
		for (const ImRect& r : TestDrawList::FilledShapes(dl, bar_colour))
		{
			if (std::fabs(r.GetHeight() - ImGuiFullscreen::LayoutScale(30.0f)) < 1.0f)
			{
				bar = r;
				drawn.bar_shown = true;
			}
		}

		const auto ends_with = [](const std::string& text, std::string_view end) {
			return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
		};
		const std::vector<TestDrawList::TextRun> runs = DrawnTexts(dl);
		size_t status_from = runs.size();
		ImU32 enabled = 0;
		for (const TestDrawList::TextRun& run : runs)
		{
			if (ends_with(run.text, "Close"))
				enabled = run.colour;
		}
		for (size_t i = 0; i < runs.size(); i++)
		{
			const TestDrawList::TextRun& run = runs[i];
			if (ends_with(run.text, "Use Title File Names"))
			{
				drawn.use_title = run.bounds;
				drawn.use_title_enabled = run.colour == enabled;
				// The status follows the toggle's summary.
				status_from = i + 2;
			}
			else if (drawn.bar_shown && bar.Contains(run.bounds.GetCenter()))
			{
				drawn.bar_text = run.text;
			}
			else if (ends_with(run.text, "Start"))
			{
				drawn.start_shown = true;
				drawn.start_enabled = run.colour == enabled;
				drawn.start = run.bounds;
			}
			else if (ends_with(run.text, "Stop"))
			{
				drawn.stop_shown = true;
				drawn.stop = run.bounds;
			}
			else if (ends_with(run.text, "Close"))
			{
				drawn.close = run.bounds;
			}
			else if (i >= status_from && run.bounds.Max.y <= (drawn.bar_shown ? bar.Min.y : FLT_MAX))
			{
				drawn.status += run.text;
			}
		}
		return drawn;
	}

	// --- The game list, the settings pages and the save-state selector -----------------------------

	// Shows (or folds) the rows of macro button `index` (0 to 15) of pad position `pad` on the
	// controller page, as a click on its heading does.
	inline void SetMacroExpanded(uint32_t pad, uint32_t index, bool expanded)
	{
		FullscreenUI::State().settings.macro_expanded[pad % Pad::NUM_CONTROLLER_PORTS][index % Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER] =
			expanded;
	}

	// The graphics page asks `sources` (null: the GS's own again); they must outlive their use.
	inline void SetGraphicsPageSources(const FullscreenUI::Internal::GraphicsPageSources* sources)
	{
		FullscreenUI::State().graphics_page.sources = sources ? sources : &FullscreenUI::Internal::GSGraphicsPageSources();
	}

	// Forgets the adapter list the graphics page keeps, so that the next draw reads it again.
	inline void ResetGraphicsAdapterCache()
	{
		FullscreenUI::State().graphics_page.adapter_list_renderer.reset();
		FullscreenUI::State().graphics_page.adapter_list.clear();
	}

	// The network page lists the adapters from `sources` (null: the back ends' own again); they must
	// outlive their use.
	inline void SetNetworkAdapterSources(const FullscreenUI::Internal::NetworkAdapterSources* sources)
	{
		FullscreenUI::State().network_page.sources = sources ? sources : &FullscreenUI::Internal::BackEndNetworkAdapterSources();
	}

	// Forgets the network page's adapters, so that the next frame with the network on lists them again.
	inline void ResetNetworkAdapterCache()
	{
		FullscreenUI::State().network_page.adapters.clear();
		FullscreenUI::State().network_page.adapters_built = false;
	}

	inline bool IsNetworkAdapterCacheBuilt()
	{
		return FullscreenUI::State().network_page.adapters_built;
	}

	inline const std::vector<FullscreenUI::Internal::NetworkAdapterRecord>& GetNetworkAdapterCache()
	{
		return FullscreenUI::State().network_page.adapters;
	}

	// Whether the number popups show their manual entry field, per kind of row.
	inline bool IsIntSpinBoxManualEntry()
	{
		return FullscreenUI::State().settings.int_spin_box_manual;
	}

	inline bool IsFloatSpinBoxManualEntry()
	{
		return FullscreenUI::State().settings.float_spin_box_manual;
	}

	inline bool IsRectManualEntry()
	{
		return FullscreenUI::State().settings.rect_manual;
	}

	// The frame of the value field (a slider or a manual entry field) the topmost open popup drew in
	// the last frame: the one shape it filled in the fields' grey (lighter when hovered or active).
	// Empty when no popup is open or it filled no such shape or several.
	inline ImRect PopupValueFieldRect()
	{
		if (GImGui->OpenPopupStack.empty() || !GImGui->OpenPopupStack.back().Window)
			return ImRect();
		const ImDrawList* const drawn = GImGui->OpenPopupStack.back().Window->DrawList;
		std::vector<ImRect> frames;
		for (const float grey : {0.2f, 0.25f, 0.3f})
		{
			const ImU32 colour = ImGui::ColorConvertFloat4ToU32(ImVec4(grey, grey, grey, 1.0f));
			for (const ImRect& r : TestDrawList::FilledShapes(drawn, colour))
				frames.push_back(r);
		}
		return (frames.size() == 1) ? frames[0] : ImRect();
	}

	// The slot the save-state selector has selected (0 to 9; any thread).
	inline int32_t GetSelectorSelectedIndex()
	{
		return FullscreenUI::State().selector.selected_index.load(std::memory_order_acquire);
	}

	// The selector's box as the GS thread holds it (GS thread).
	struct SelectorDrawState
	{
		float shown_time;
		float hide_time;
		float scroll_current;
		float scroll_target;
		float highlight_current;
		float highlight_target;
		std::array<std::string, SaveStateSelectorUI::LEGEND_COUNT> legend; // load, save, previous, next, close
		struct Row
		{
			std::string name;
			std::string summary;
			std::string filename;
			GSTexture* preview;
		};
		std::array<Row, SaveStateSelectorUI::SLOT_COUNT> rows;
		GSTexture* placeholder;
	};
	inline SelectorDrawState GetSelectorDrawState()
	{
		const FullscreenUI::FullscreenUIState::Selector& box = FullscreenUI::State().selector;
		SelectorDrawState state;
		state.shown_time = box.shown_time;
		state.hide_time = box.hide_time;
		state.scroll_current = box.scroll_anim.current;
		state.scroll_target = box.scroll_anim.target;
		state.highlight_current = box.highlight_anim.current;
		state.highlight_target = box.highlight_anim.target;
		state.legend = box.legend_lines;
		for (size_t k = 0; k < SaveStateSelectorUI::SLOT_COUNT; k++)
		{
			const SaveStateSelectorUI::SlotEntry& slot = box.slot_rows[k];
			state.rows[k] = SelectorDrawState::Row{slot.name, slot.summary, slot.filename, slot.preview_texture.get()};
		}
		state.placeholder = box.no_save_texture.get();
		return state;
	}

	// The game list window's entries in display order after the last sort (under the game list's
	// lock), and how many sorts ran so far.
	inline std::vector<const GameList::Entry*> GetSortedGameList()
	{
		return FullscreenUI::State().game_list.sorted;
	}

	inline uint64_t GetGameListSortCount()
	{
		return FullscreenUI::State().game_list.sort_count;
	}

	// Empties the game list (its files are left alone).
	inline void ClearGameListEntries()
	{
		auto lock = GameList::GetLock();
		GameList::Internal::State().entries.clear();
	}

	// How long a play-time update waits for another process's lock on the file before it gives up.
	inline void SetPlayedTimeLockWait(uint32_t milliseconds)
	{
		GameList::Internal::State().played_time_lock_wait_ms.store(milliseconds, std::memory_order_relaxed);
	}
} // namespace TestFullscreenUI
