// The achievements module made active for one test with a stub client (FakeAchievementsClient.h):
// default "Achievements" options, a VM that the module sees as valid or not, the tasks it hands to
// the GS thread kept until the test runs them, and the sounds it plays recorded instead of played.
// Everything goes back to an inactive module when the scope ends.
#pragma once

#include "core/Achievements/AchievementsInternal.h"
#include "core/Config.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMHooks.h"
#include "tests/support/TestAchievementsHost.h"
#include "tests/support/AchievementsTestSeams.h"
#include "tests/support/FakeAchievementsClient.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"
#include "tests/support/TestOSDMessages.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class AchievementsModuleScope
{
public:
	explicit AchievementsModuleScope(bool valid_vm = true)
	{
		m_saved_options = EmuConfig.Achievements;
		EmuConfig.Achievements = KorvuConfig::AchievementsOptions();
		EmuConfig.Achievements.Enabled = true;

		SetValidVM(valid_vm);
		ImGuiFullscreen::ClearNotifications();
		TestOSD::ClearHere();

		auto lock = Achievements::GetLock();
		ResetModuleState();
		client = new FakeAchievementsClient();
		Achievements::State().client.reset(client);
		TestAchievements::SetGSTaskSink([this](std::function<void()> task) {
			std::unique_lock tasks_lock(m_tasks_mutex);
			m_tasks.push_back(std::move(task));
		});
		TestAchievements::SetSoundPlayer([this](const std::string& path) { sounds.push_back(path); });
	}

	~AchievementsModuleScope()
	{
		{
			auto lock = Achievements::GetLock();
			TestAchievements::SetGSTaskSink(nullptr);
			TestAchievements::SetSoundPlayer(nullptr);
			ResetModuleState();
		}
		VMHooks::Clear();
		ImGuiFullscreen::ClearNotifications();
		TestOSD::ClearHere();
		EmuConfig.Achievements = m_saved_options;
	}

	AchievementsModuleScope(const AchievementsModuleScope&) = delete;
	AchievementsModuleScope& operator=(const AchievementsModuleScope&) = delete;

	static void SetValidVM(bool valid)
	{
		s_valid_vm = valid;
		VMHooks::Table table;
		table.has_valid_vm = []() { return s_valid_vm; };
		VMHooks::Install(table);
	}

	// A game loaded from the service's point of view.
	static void LoadGame(uint32_t id, const std::string& title, bool has_achievements, bool has_leaderboards)
	{
		auto lock = Achievements::GetLock();
		Achievements::ModuleState& s = Achievements::State();
		s.game_id = id;
		s.game_title = title;
		s.game_icon_path = "/cache/achievement_images/game_" + std::to_string(id) + ".png";
		s.has_achievements = has_achievements;
		s.has_leaderboards = has_leaderboards;
	}

	// Runs the tasks handed to the GS thread so far, in order; returns how many ran.
	size_t RunGSTasks()
	{
		std::vector<std::function<void()>> tasks;
		{
			std::unique_lock tasks_lock(m_tasks_mutex);
			tasks.swap(m_tasks);
		}
		for (const std::function<void()>& task : tasks)
			task();
		return tasks.size();
	}

	size_t PendingGSTasks()
	{
		std::unique_lock tasks_lock(m_tasks_mutex);
		return m_tasks.size();
	}

	// The notifications the full-screen UI holds after the queued tasks ran.
	std::vector<TestImGuiFullscreen::QueuedNotification> Notifications()
	{
		RunGSTasks();
		return TestImGuiFullscreen::Notifications();
	}

	FakeAchievementsClient* client = nullptr;
	std::vector<std::string> sounds;

private:
	static void ResetModuleState()
	{
		Achievements::ModuleState& s = Achievements::State();
		s.client.reset();
		s.using_ra_integration = false;
		s.hardcore_mode = false;
		s.game_id = 0;
		s.game_title.clear();
		s.game_icon_path.clear();
		s.has_achievements = false;
		s.has_leaderboards = false;
		s.game_summary = {};
		s.login_request = 0;
		s.load_game_request = 0;
		s.active_challenges.clear();
		s.has_progress_indicator = false;
		s.progress_indicator = Achievements::ProgressIndicator();
		s.leaderboard_trackers.clear();
	}

	static inline bool s_valid_vm = false;

	KorvuConfig::AchievementsOptions m_saved_options;
	std::mutex m_tasks_mutex;
	std::vector<std::function<void()>> m_tasks;
};
