// A full-screen UI that shows a window and draws nothing, put behind the ImGui layer's entry points
// (FullscreenUI::SetHooks) in the place of the menus while the object lives: what gives way to the
// UI's windows (the on-screen messages, the overlays) sees one. Any menus installed before are not put
// back; the least form is.
#pragma once

#include "core/ImGui/FullscreenUI.h"

namespace TestFullscreenUI
{
	class ScopedActiveWindow
	{
	public:
		ScopedActiveWindow() { FullscreenUI::SetHooks(&Table()); }
		~ScopedActiveWindow() { FullscreenUI::SetHooks(nullptr); }
		ScopedActiveWindow(const ScopedActiveWindow&) = delete;
		ScopedActiveWindow& operator=(const ScopedActiveWindow&) = delete;

	private:
		static const FullscreenUI::Hooks& Table()
		{
			static const FullscreenUI::Hooks s_hooks = {
				.initialize = []() { return false; },
				.is_initialized = []() { return false; },
				.has_active_window = []() { return true; },
				.shutdown = [](bool) {},
				.render = []() {},
				.reload_resources = []() {},
				.apply_layout_settings = [](SettingsInterface*) {},
				.check_for_config_changes = [](const KorvuConfig&) {},
				.on_vm_started = []() {},
				.on_vm_destroyed = []() {},
				.on_vm_resumed = []() {},
				.game_changed = [](std::string, std::string, std::string, uint32_t, uint32_t) {},
				.open_pause_menu = []() {},
				.open_achievements_window = []() { return false; },
				.open_leaderboards_window = []() { return false; },
				.is_achievements_window_open = []() { return false; },
				.is_leaderboards_window_open = []() { return false; },
				.return_to_main_window = []() {},
				.return_to_previous_window = []() {},
			};
			return s_hooks;
		}
	};
} // namespace TestFullscreenUI
