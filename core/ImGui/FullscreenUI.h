// FullscreenUI: the full-screen menus as the layers below the VM manager see them. The menus
// themselves live in their own library above the VM manager (core/FullscreenUI/), which installs
// its entry points here at start-up (SetHooks). Without them this is the least form: once asked for
// (ImGuiManager::InitializeFullscreenUI) the UI applies its theme, starts the widget library and
// draws its frame (dialogs, footer, notifications, toast); it never shows a window of its own, so
// the on-screen messages and the overlays are always drawn, and the VM's events are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class SettingsInterface;
struct KorvuConfig;

namespace FullscreenUI
{
	// The menus' entry points. GS thread unless marked CPU thread.
	struct Hooks
	{
		bool (*initialize)();
		bool (*is_initialized)();
		bool (*has_active_window)();
		void (*shutdown)(bool clear_state);
		void (*render)();
		// The layout scale changed: the scale, the fonts and the images rendered at it.
		void (*reload_resources)();
		// Null: the base settings layer.
		void (*apply_layout_settings)(SettingsInterface* si);
		// CPU thread.
		void (*check_for_config_changes)(const KorvuConfig& old_config);
		void (*on_vm_started)();
		void (*on_vm_destroyed)();
		void (*on_vm_resumed)();
		void (*game_changed)(std::string path, std::string serial, std::string title, uint32_t disc_crc, uint32_t crc);
		void (*open_pause_menu)();
		// Any thread: false unless a VM runs and achievements are active; the window opens on the GS
		// thread.
		bool (*open_achievements_window)();
		bool (*open_leaderboards_window)();
		// The current main window is the achievements (or the leaderboards) list.
		bool (*is_achievements_window_open)();
		bool (*is_leaderboards_window_open)();
		// Closes the menus to the landing page or the game list; back to the pause menu (a VM runs
		// and the menu was open) or the main window.
		void (*return_to_main_window)();
		void (*return_to_previous_window)();
	};
	// Null puts the least form back.
	void SetHooks(const Hooks* hooks);

	// Starts the UI; true once ready. Without the menus: the "Dark" theme and the widget library
	// with the placeholder image.
	bool Initialize();
	bool IsInitialized();
	// A window of the UI takes the screen (the on-screen messages and the overlays are not drawn).
	bool HasActiveWindow();
	void Shutdown(bool clear_state);
	// One frame of the UI (GS thread, inside the ImGui frame, before the on-screen messages).
	void Render();
	// The display size or the fonts changed: the layout scale, the font sizes and the face again.
	void UpdateLayout();
	// The controller's button layout or the settings that pick the glyphs and swaps changed.
	void ApplyLayoutSettings(SettingsInterface* si = nullptr);

	// The VM manager's events (CPU thread). Dropped while no menus are installed.
	void CheckForConfigChanges(const KorvuConfig& old_config);
	void OnVMStarted();
	void OnVMDestroyed();
	void OnVMResumed();
	void GameChanged(std::string path, std::string serial, std::string title, uint32_t disc_crc, uint32_t crc);
	void OpenPauseMenu();
	// Any thread. False (nothing opens) without the menus, without a VM or while achievements are not
	// active.
	bool OpenAchievementsWindow();
	bool OpenLeaderboardsWindow();
	// The achievements module's ways out of its windows (GS thread). Without the menus no such
	// window is shown, and leaving does nothing.
	bool IsShowingAchievementsWindow();
	bool IsShowingLeaderboardsWindow();
	void LeaveToMainWindow();
	void LeaveToPreviousWindow();

	// Failed save-state loads and saves, reported by the menus (a dialog, or the on-screen error the
	// user chose instead). Any thread; the menus do their work on the GS thread.
	struct StateReportHooks
	{
		void (*report_load_error)(std::string message, std::optional<int32_t> slot, bool backup);
		void (*report_save_error)(std::string message, std::optional<int32_t> slot);
	};
	// Null: no menus take the reports.
	void SetStateReportHooks(const StateReportHooks* hooks);
	// False when no menus are installed: the caller shows the on-screen error itself.
	bool ReportStateLoadError(std::string message, std::optional<int32_t> slot, bool backup);
	bool ReportStateSaveError(std::string message, std::optional<int32_t> slot);
} // namespace FullscreenUI
