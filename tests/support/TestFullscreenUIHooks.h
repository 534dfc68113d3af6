// The full-screen UI's entry points as a test sees them: RecordingFullscreenUIHooks installs a
// table in place of the menus for its lifetime and records the VM manager's events that reach it
// (configuration checks, game changes) and the windows it is asked to open. Everything else answers
// as no menus would: nothing starts, no window is shown or opens. The least form is put back
// afterwards.
#pragma once

#include "core/Config.h"
#include "core/ImGui/FullscreenUI.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TestFullscreenUI
{
	struct GameChange
	{
		std::string path;
		std::string serial;
		std::string title;
		uint32_t disc_crc = 0;
		uint32_t crc = 0;
	};

	class RecordingFullscreenUIHooks
	{
	public:
		RecordingFullscreenUIHooks()
		{
			Current() = this;
			FullscreenUI::SetHooks(&Table());
		}
		~RecordingFullscreenUIHooks()
		{
			FullscreenUI::SetHooks(nullptr);
			Current() = nullptr;
		}
		RecordingFullscreenUIHooks(const RecordingFullscreenUIHooks&) = delete;
		RecordingFullscreenUIHooks& operator=(const RecordingFullscreenUIHooks&) = delete;

		// The old configuration of each check, oldest first.
		std::vector<KorvuConfig> ConfigChecks() const
		{
			std::unique_lock lock(m_mutex);
			return m_config_checks;
		}
		std::vector<GameChange> GameChanges() const
		{
			std::unique_lock lock(m_mutex);
			return m_game_changes;
		}
		// The windows asked for, oldest first: "PauseMenu", "Achievements", "Leaderboards".
		std::vector<std::string> OpenRequests() const
		{
			std::unique_lock lock(m_mutex);
			return m_open_requests;
		}
		void Clear()
		{
			std::unique_lock lock(m_mutex);
			m_config_checks.clear();
			m_game_changes.clear();
			m_open_requests.clear();
		}

	private:
		static RecordingFullscreenUIHooks*& Current()
		{
			static RecordingFullscreenUIHooks* s_current = nullptr;
			return s_current;
		}

		static const FullscreenUI::Hooks& Table()
		{
			static const FullscreenUI::Hooks s_table = {
				.initialize = [] { return false; },
				.is_initialized = [] { return false; },
				.has_active_window = [] { return false; },
				.shutdown = [](bool) {},
				.render = [] {},
				.reload_resources = [] {},
				.apply_layout_settings = [](SettingsInterface*) {},
				.check_for_config_changes =
					[](const KorvuConfig& old_config) {
						RecordingFullscreenUIHooks* self = Current();
						std::unique_lock lock(self->m_mutex);
						self->m_config_checks.push_back(old_config);
					},
				.on_vm_started = [] {},
				.on_vm_destroyed = [] {},
				.on_vm_resumed = [] {},
				.game_changed =
					[](std::string path, std::string serial, std::string title, uint32_t disc_crc, uint32_t crc) {
						RecordingFullscreenUIHooks* self = Current();
						std::unique_lock lock(self->m_mutex);
						self->m_game_changes.push_back({std::move(path), std::move(serial), std::move(title), disc_crc, crc});
					},
				.open_pause_menu = [] { Current()->RecordOpenRequest("PauseMenu"); },
				.open_achievements_window =
					[] {
						Current()->RecordOpenRequest("Achievements");
						return false;
					},
				.open_leaderboards_window =
					[] {
						Current()->RecordOpenRequest("Leaderboards");
						return false;
					},
				.is_achievements_window_open = [] { return false; },
				.is_leaderboards_window_open = [] { return false; },
				.return_to_main_window = [] {},
				.return_to_previous_window = [] {},
			};
			return s_table;
		}

		void RecordOpenRequest(const char* window)
		{
			std::unique_lock lock(m_mutex);
			m_open_requests.push_back(window);
		}

		mutable std::mutex m_mutex;
		std::vector<KorvuConfig> m_config_checks;
		std::vector<GameChange> m_game_changes;
		std::vector<std::string> m_open_requests;
	};
} // namespace TestFullscreenUI
