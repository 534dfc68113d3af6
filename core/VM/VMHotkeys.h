// VMHotkeys: the VM manager's entries of the hotkey list (navigation, pause and speed, system,
// save states, audio). The input manager binds every hotkey by name ("Hotkeys" section) and calls
// its handler with the key state: > 0 pressed, 0 released, < 0 no action. Most handlers act on
// release; "HoldTurbo" acts on press and release.
#pragma once

#include "core/VM/GSHotkeys.h"
#include "core/VM/VMManager.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// 48 entries, then one whose fields are all null.
extern const HotkeyInfo g_vm_manager_hotkeys[];

namespace VMHotkeys
{
	static constexpr size_t COUNT = 48;

	// What the handlers act on. GetDefaultServices() gives the VM manager's own; tests put others in
	// place. The runner has no full-screen mode or mouse lock, so those answer "not full screen" and
	// do nothing.
	struct Services
	{
		VMState (*get_state)();
		void (*set_paused)(bool paused);
		void (*frame_advance)(uint32_t frames);
		LimiterModeType (*get_limiter_mode)();
		void (*set_limiter_mode)(LimiterModeType mode);
		void (*update_target_speed)();
		bool (*is_hardcore_mode_active)();
		// Seconds of a monotonic clock.
		double (*get_time_seconds)();
		void (*add_osd_message)(std::string key, std::string message, float duration, char32_t icon);
		void (*remove_osd_message)(std::string key);
		void (*run_on_cpu_thread)(std::function<void()> function);

		bool (*is_fullscreen)();
		void (*set_fullscreen)(bool fullscreen);
		void (*set_mouse_lock)(bool locked);
		void (*open_pause_menu)();
		void (*open_achievements_window)();
		void (*open_leaderboards_window)();
		void (*request_shutdown)(bool allow_confirm, bool allow_save_state, bool default_save_state);
		bool (*request_reset)();
		void (*reload_patches)();
		void (*swap_memory_cards)();
		void (*toggle_input_recording_mode)();

		// The save-state selector: slot changes (opening the selector or not) and the selected slot.
		void (*select_previous_slot)(bool open_selector);
		void (*select_next_slot)(bool open_selector);
		void (*save_current_slot)();
		void (*load_current_slot)();
		void (*load_current_backup_slot)();
		// Numbered slots of the running game.
		void (*save_state_to_slot)(int32_t slot);
		bool (*has_save_state_in_slot)(int32_t slot);
		bool (*load_state_from_slot)(int32_t slot, std::string* error);
		void (*report_load_error)(const std::string& message, int32_t slot);

		// Output volume in percent and mute; set_output_muted is false when unmuting is refused
		// (muted in the settings).
		uint32_t (*get_output_volume)();
		void (*set_output_volume)(uint32_t volume);
		bool (*set_output_muted)(bool muted);
		bool (*is_output_muted)();
	};

	Services GetDefaultServices();
	// Replaces the services (null restores the defaults). Not while a handler runs.
	void SetServices(const Services* services);

	// Forgets a hold-turbo in progress; the VM manager calls it when a VM starts.
	void ResetHotkeyState();

	// The entry of a name in the VM table, or null.
	const HotkeyInfo* Find(const char* name);

	// Every hotkey the input manager binds: the VM table, then the GS table, each in its own order.
	std::vector<const HotkeyInfo*> GetHotkeyList();
	// The entry of a name in either table, or null.
	const HotkeyInfo* FindAny(const char* name);
} // namespace VMHotkeys
