// The state the full-screen menus share between their files. GS thread only, but s_ui_ready, which
// the CPU-thread entry points read too.
#pragma once

#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/ImGui/ImGuiFullscreen.h"

#include "common/INISettingsInterface.h"
#include "core/InputBindingInfo.h"
#include "core/SIO/Pad.h"

#include <array>
#include <atomic>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct HotkeyInfo;
enum class MemoryCardType : int32_t;
enum class MemoryCardFileType : int32_t;
struct VMBootParameters;

namespace FullscreenUI
{
	inline constexpr const char* TR_CONTEXT = "FullscreenUI";

	const char* Tr(const char* text);
	std::string TrString(const char* text);

	extern std::atomic<bool> s_ui_ready;
	extern bool s_init_failed;
	extern MainWindowType s_main_window;
	extern PauseSubMenu s_pause_submenu;
	extern bool s_menu_opened_in_game;
	extern bool s_vm_paused_before_menu;
	extern bool s_prefer_english_titles;
	extern std::string s_game_path;
	extern std::string s_game_serial;
	extern std::string s_game_title;
	extern std::string s_game_subtitle;
	extern uint32_t s_game_disc_crc;
	extern ImGuiFullscreen::TexturePtr s_app_banner;
	extern std::array<ImGuiFullscreen::TexturePtr, 6> s_star_textures;
	extern std::vector<ImGuiFullscreen::TexturePtr> s_textures_to_release;
	extern std::unique_ptr<INISettingsInterface> s_game_settings;
	extern bool s_settings_dirty;
	extern bool s_game_settings_dirty;
	extern ImGuiFullscreen::TexturePtr s_custom_background;
	extern std::string s_custom_background_path;
	extern bool s_custom_background_ready;
	extern bool s_about_window_open;
	extern bool s_cover_downloader_open;
	extern bool s_achievements_login_open;
	// The achievements login: its job runs on the CPU thread (logging in) or has succeeded (logged in),
	// and the dialog's two fields (the password is wiped once a login succeeds or the window closes).
	extern std::atomic<bool> s_login_logging_in;
	extern std::atomic<bool> s_login_logged_in;
	extern char s_login_username[256];
	extern char s_login_password[256];
	extern bool s_input_binding_open;
	extern bool s_state_list_open;
	extern bool s_state_list_loading;
	extern int32_t s_game_list_view;
	// The game list window's entries in display order after the last sort, and how many sorts ran.
	extern std::vector<const GameList::Entry*> s_game_list_sorted;
	extern uint64_t s_game_list_sort_count;
	// The page the settings window shows.
	extern SettingsPage s_settings_page;
	// The settings pages' list of the game list's folders: (path, searched with its subfolders).
	extern std::vector<std::pair<std::string, bool>> s_game_list_directories;
	// Whether the number popups show the manual entry field instead of their buttons, for the integer
	// spin boxes, the float spin boxes and the rectangles (each kind starts with its buttons).
	extern bool s_int_spin_box_manual;
	extern bool s_float_spin_box_manual;
	extern bool s_rect_manual;
	// Per pad position, whether each macro button of the controller page shows its rows.
	extern std::array<std::array<bool, Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER>, Pad::NUM_CONTROLLER_PORTS>
		s_macro_expanded;

	// A window is open over the main window (the state list, About, the cover downloader, the
	// achievements login, the input binding, the choice dialog or the file selector).
	bool IsModalOpen();
	// The glyph style and the face-button swaps from the given settings (null: the base layer).
	void ApplyLayoutSettingsFrom(SettingsInterface* si);
	void QueueWindowChange();
	// CPU thread: boots, and brings a failure back to the UI on the GS thread (a dialog, and the
	// landing page when asked).
	void DoVMInitialize(const VMBootParameters& params, bool switch_to_landing_on_failure);

	// Behind FullscreenUI::OpenAchievementsWindow and FullscreenUI::OpenLeaderboardsWindow (any thread):
	// false unless a VM runs and achievements are active, else the window opens on the GS thread.
	bool DoOpenAchievementsWindow();
	bool DoOpenLeaderboardsWindow();
	// The clock of the landing heading and the pause menu's header.
	std::time_t GetHeadingTime();

	// The game list window's display order and remembered covers are forgotten (the UI shuts down).
	void ClearGameListWindowState();

	// The value of a setting in effect for the store a page edits: the game's own value when `si` is the
	// open game's settings and its file holds the key, else the base layer's, else `default_value`.
	// Takes the settings lock (which the page may already hold).
	bool GetEffectiveBoolSetting(SettingsInterface* si, const char* section, const char* key, bool default_value);
	int32_t GetEffectiveIntSetting(SettingsInterface* si, const char* section, const char* key, int32_t default_value);
	float GetEffectiveFloatSetting(SettingsInterface* si, const char* section, const char* key, float default_value);

	// --- Input binding rows and capture -----------------------------------------------------------

	// One row binding a host input to `section`/`key` of `si`: the title (with a glyph by binding type,
	// or `icon_name`, when `show_type` is set) and the binding text. A click starts a capture; a right
	// click or the gamepad's clear button over the row deletes the key. The caller holds the settings
	// lock.
	void DrawInputBindingButton(SettingsInterface* si, InputBindingInfo::Type type, const char* section,
		const char* key, const char* display_name, const char* icon_name, bool show_type = true);
	// Starts a capture for `section`/`key` (a running one is dropped). Safe under the settings lock:
	// the input hook is installed by DrawInputBindingWindow, after the settings window let the lock go.
	void BeginInputBinding(SettingsInterface* si, InputBindingInfo::Type type, std::string_view section,
		std::string_view key, std::string_view display_name);
	// The render step's part of a capture, each frame while s_input_binding_open: installs the hook of
	// a capture just begun, writes a finished capture's binding, ends a timed-out one, and draws the
	// capture window. Must not be called with the settings lock held.
	void DrawInputBindingWindow();
	// Ends a running capture (the UI shuts down); a binding it already finished is still written.
	void CancelInputBinding();

	// --- Memory-card creation ----------------------------------------------------------------------

	// Opens the first dialog (the name) of the chain that creates a card; the kind and, for a file
	// card, the compression are asked next.
	void OpenMemoryCardCreateDialog();
	// Creates the card "<name>.ps2" ("<name>.mcr" for a PS1 card) in the memory-card folder, unless the
	// name is not a valid file name or the folder already holds an entry of that name; a toast tells
	// the outcome.
	void DoCreateMemoryCard(std::string name, MemoryCardType type, MemoryCardFileType file_type,
		bool use_ntfs_compression);

	// GS thread: the CPU thread listed the host devices for pad `pad`'s automatic mapping; the user
	// picks one (none listed: a toast tells so). `game`: the mapping goes to the game's settings.
	void ChooseAutomaticBindingDevice(uint32_t pad, bool game, std::vector<std::pair<std::string, std::string>> devices);

	// The hotkey descriptors kept since the UI started (the hotkey page's rows).
	const std::vector<const HotkeyInfo*>& GetKeptHotkeyList();
} // namespace FullscreenUI
