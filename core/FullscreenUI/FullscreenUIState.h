// The full-screen menus' state, one object the UI owns (FullscreenUIMenus.cpp) and its files reach
// through FullscreenUI::State(), kept by concern: the widgets the menus draw with, the windows shown,
// the game shown, the images, the settings being edited, the achievements login, the game list
// window, the save-state list and the save-state selector, the cover downloader, the HDD image
// creations, and what the graphics and network pages keep. GS thread only, but `ready`, which the
// CPU-thread entry points read too, the login's job flags, the widgets, the workers' host, the
// selector's selection and open flag, and what the cover downloader and the HDD creations guard with
// their locks.
#pragma once

#include "core/FullscreenUI/FullscreenUICoverDownloader.h"
#include "core/FullscreenUI/FullscreenUIHddCreate.h"
#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/FullscreenUI/FullscreenUISettingsGraphics.h"
#include "core/FullscreenUI/FullscreenUISettingsNetwork.h"
#include "core/FullscreenUI/FullscreenUIWidgets.h"
#include "core/FullscreenUI/FullscreenUIWorkerHost.h"
#include "core/ImGui/ImGuiFullscreen.h"

#include "common/INISettingsInterface.h"
#include "core/SIO/Pad.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace GameList
{
	struct Entry;
}

namespace FullscreenUI
{
	struct FullscreenUIState
	{
		// The UI has started beside the ImGui layer (any thread).
		std::atomic<bool> ready{false};

		// The widgets the menus draw their rows and open their dialogs with: the widget library's own,
		// unless the UI's owner gives others.
		std::atomic<FullscreenUIWidgets*> widgets{&LibraryWidgets()};

		// What the background workers reach the GS thread, their threads and their progress entries
		// through: the program's, unless the UI's owner gives another.
		std::atomic<FullscreenUIWorkerHost*> worker_host{&ProgramWorkerHost()};

		// Which window shows, and the windows open over it.
		struct Windows
		{
			bool init_failed = false;
			MainWindowType main_window = MainWindowType::None;
			PauseSubMenu pause_submenu = PauseSubMenu::None;
			bool menu_opened_in_game = false;
			bool vm_paused_before_menu = false;
			bool about_window_open = false;
			bool cover_downloader_open = false;
			bool achievements_login_open = false;
			bool input_binding_open = false;
			bool state_list_open = false;
			bool state_list_loading = false;
			// The page the settings window shows.
			SettingsPage settings_page = SettingsPage::Interface;
		} windows;

		// The game the menus show (the VM's, as the last GameChanged gave it).
		struct Game
		{
			std::string path;
			std::string serial;
			std::string title;
			std::string subtitle;
			uint32_t disc_crc = 0;
		} game;

		// The loaded images, and the textures whose owner is gone, handed back to their device at the
		// start of the next frame.
		struct Images
		{
			ImGuiFullscreen::TexturePtr app_banner;
			std::array<ImGuiFullscreen::TexturePtr, 6> star_textures;
			std::vector<ImGuiFullscreen::TexturePtr> textures_to_release;
			ImGuiFullscreen::TexturePtr custom_background;
			std::string custom_background_path;
			bool custom_background_ready = false;
		} images;

		// The settings window's editing: the game's settings store (null: the global settings), the
		// changes not yet applied, and what its pages keep between frames.
		struct Settings
		{
			std::unique_ptr<INISettingsInterface> game_settings;
			bool dirty = false;
			bool game_dirty = false;
			bool prefer_english_titles = false;
			// The game list's folders: (path, searched with its subfolders).
			std::vector<std::pair<std::string, bool>> game_list_directories;
			// Whether the number popups show the manual entry field instead of their buttons, for the
			// integer spin boxes, the float spin boxes and the rectangles (each kind starts with its
			// buttons).
			bool int_spin_box_manual = false;
			bool float_spin_box_manual = false;
			bool rect_manual = false;
			// Per pad position, whether each macro button of the controller page shows its rows.
			std::array<std::array<bool, Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER>, Pad::NUM_CONTROLLER_PORTS>
				macro_expanded{};
		} settings;

		// The achievements login: its job runs on the CPU thread (logging in) or has succeeded (logged
		// in), and the dialog's two fields (the password is wiped once a login succeeds or the window
		// closes).
		struct Login
		{
			std::atomic<bool> logging_in{false};
			std::atomic<bool> logged_in{false};
			char username[256] = {};
			char password[256] = {};
		} login;

		// The game list window: its view, its entries in display order after the last sort, and how
		// many sorts ran.
		struct GameListWindow
		{
			int32_t view = 0;
			std::vector<const GameList::Entry*> sorted;
			uint64_t sort_count = 0;
		} game_list;

		// The save-state list window and the resume prompt: the cards shown, whether they are the
		// resume prompt's, the card whose options show (-1: none) and the game a load boots (empty:
		// the running one).
		struct StateList
		{
			std::vector<StateListEntry> entries;
			bool resume = false;
			int32_t options_index = -1;
			std::string game_path;
		} state_list;

		// The hotkey save-state selector's box: the slot selected (0 to 9; any thread) and whether the
		// box shows (written on the GS thread, read by the pause-menu hotkey on the CPU thread); the
		// time it has shown and when it hides, its rows, the empty slot's picture, the legend and the
		// scroll and highlight animations (GS thread).
		struct Selector
		{
			std::atomic<int32_t> selected_index{0};
			std::atomic<bool> open{false};
			float shown_time = 0.0f;
			float hide_time = 0.0f;
			std::array<SaveStateSelectorUI::SlotEntry, SaveStateSelectorUI::SLOT_COUNT> slot_rows;
			ImGuiFullscreen::TexturePtr no_save_texture;
			std::array<std::string, SaveStateSelectorUI::LEGEND_COUNT> legend_lines;
			SaveStateSelectorUI::AnimatedValue scroll_anim;
			SaveStateSelectorUI::AnimatedValue highlight_anim;
		} selector;

		// The cover downloader: its run's state, which crosses to the run's worker under `mutex`, and
		// the URL field's text and the worker thread (GS thread only).
		struct CoverDownloader
		{
			std::mutex mutex;
			CoverRunState run;
			char urls[COVER_URL_BUFFER_SIZE] = {};
			std::thread worker;
		} cover_downloader;

		// The HDD image creations started and neither finished nor cancelled (under `list_mutex`), and
		// their worker threads started and not yet joined (under `worker_mutex`).
		struct HddCreations
		{
			std::mutex list_mutex;
			std::vector<std::shared_ptr<HddCreateInProgress>> in_progress;
			std::mutex worker_mutex;
			std::vector<HddWorker> workers;
		} hdd_creations;

		// The graphics page: the sources it asks (the GS's own, unless the UI's owner gives others;
		// never null), and the adapters of the renderer type they were read for (none read yet: no
		// type), kept for the whole run.
		struct GraphicsPage
		{
			const Internal::GraphicsPageSources* sources = &Internal::GSGraphicsPageSources();
			std::optional<GSRendererType> adapter_list_renderer;
			std::vector<GSAdapterEntry> adapter_list;
		} graphics_page;

		// The network page: the sources it lists the host adapters from (the back ends' own, unless the
		// UI's owner gives others; never null), the back ends with their adapters, and whether they
		// were listed yet.
		struct NetworkPage
		{
			const Internal::NetworkAdapterSources* sources = &Internal::BackEndNetworkAdapterSources();
			std::vector<Internal::NetworkAdapterRecord> adapters;
			bool adapters_built = false;
		} network_page;
	};

	// The UI's state.
	FullscreenUIState& State();

	// The widgets the menus draw with (State().widgets).
	inline FullscreenUIWidgets& Widgets()
	{
		return *State().widgets.load(std::memory_order_acquire);
	}

	// What the background workers talk to (State().worker_host).
	inline FullscreenUIWorkerHost& WorkerHost()
	{
		return *State().worker_host.load(std::memory_order_acquire);
	}
} // namespace FullscreenUI
