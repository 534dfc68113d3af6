// The rich presence the desktop chat client shows while presence is on: the running game's title,
// the time since play started, and with an achievements game its icon and rich-presence text.
// CPU thread only.
#include "core/VM/VMManager.h"
#include "core/VM/VMManagerInternal.h"

#include "common/StringUtil.h"
#include "core/Achievements/Achievements.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/Presence/PresenceClient.h"

#include <ctime>

namespace
{
	PresenceClient s_vm_presence_client;
	// Seconds since 1970 at the last start of the presence's clock.
	int64_t s_vm_presence_start_time = 0;

	// The chat client cuts longer texts itself; cutting here keeps the end readable.
	constexpr uint32_t PRESENCE_MAX_STATE_LENGTH = 128;
} // namespace

void VMManager::Internal::StartDiscordPresence()
{
	s_vm_presence_client.Initialize(PresenceClient::GetBuildApplicationId(), EmuFolders::Runtime);
	SetDiscordPresenceActive(true);
	RefreshDiscordPresence(true);
}

void VMManager::Internal::StopDiscordPresence()
{
	s_vm_presence_client.ClearActivity();
	s_vm_presence_client.RunCallbacks();
	s_vm_presence_client.Shutdown();
	SetDiscordPresenceActive(false);
}

void VMManager::Internal::RunDiscordPresenceCallbacks()
{
	s_vm_presence_client.RunCallbacks();
}

void VMManager::Internal::RefreshDiscordPresence(bool reset_start_time)
{
	if (!IsDiscordPresenceActive())
		return;

	if (reset_start_time)
		s_vm_presence_start_time = static_cast<int64_t>(std::time(nullptr));

	const bool prefer_english = Host::GetBaseBoolSettingValue("UI", "PreferEnglishGameList", false);
	const std::string title = GetTitle(prefer_english);
	// Taken before the achievements lock: the game information has its own lock.
	const std::string native_title = GetTitle(false);

	PresenceClient::Activity activity;
	activity.details = title.empty() ? Host::TranslateToString("VMManager", "No Game Running") : title;
	activity.start_timestamp = s_vm_presence_start_time;
	activity.large_image_key = "4k-korvu";
	activity.large_image_text = "KORVU PS2 Emulator";

	// Held until the record is handed over, so the achievements' strings stay as they were read.
	auto lock = Achievements::GetLock();
	if (Achievements::HasActiveGame() && Achievements::HasAchievementsOrLeaderboards())
	{
		const std::string& icon_url = Achievements::GetGameIconURL();
		if (!icon_url.empty())
		{
			activity.large_image_key = icon_url;
			activity.large_image_text = native_title;
		}
		if (Achievements::HasRichPresence())
		{
			activity.state =
				StringUtil::TruncateWithEllipsis(Achievements::GetRichPresenceString(), PRESENCE_MAX_STATE_LENGTH);
		}
	}

	s_vm_presence_client.UpdateActivity(activity);
	s_vm_presence_client.RunCallbacks();
}
