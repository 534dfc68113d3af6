// The achievements settings page: the account (log in, log out, the logged-in user), what the
// achievements client knows of the running game, and the keys of section "Achievements". Offered in
// the global settings only, so every row edits the base layer.

#include "core/FullscreenUI/FullscreenUIAchievementsLogin.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/HostSys.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace
{
	using namespace FullscreenUI;

	// Draws one page in immediate mode: each row is drawn and its press handled in the same call,
	// so a page draw is also its input handling. DrawAchievementsSettingsPage runs from top to
	// bottom, reading back the switches it has just drawn to decide which later rows are usable or
	// shown. Work that must wait for an answer lives in dialog callbacks, which run after the
	// drawing function has returned and therefore carry their own copies and take the settings
	// lock themselves. Account and game data come from the achievements client under its own lock,
	// while the login token is looked up in the separate secrets layer.
	constexpr const char* ACHIEVEMENTS_SECTION = "Achievements";
	// The achievements service's web site; a user's profile page is "/user/<name>" below it.
	constexpr const char* ACHIEVEMENTS_SITE_URL = "https://retroachievements.org";

	// The index of an entry is the number kept in the settings, so reordering the list would
	// change the meaning of saved values: 2 is "Top Right" and 8 is "Bottom Right". The rows that
	// use it pass 0 as the option count, so the closing nullptr has to stay last.
	constexpr const char* ACHIEVEMENTS_POSITIONS[] = {"Top Left", "Top Center", "Top Right", "Center Left", "Center",
		"Center Right", "Bottom Left", "Bottom Center", "Bottom Right", nullptr};

	// Takes the untranslated title, because Tr is applied here; the icon is left out of the lookup
	// so that translations are keyed by the plain text. Callers that use c_str() on the result
	// must do so within the same call expression, as the string is a temporary.
	std::string AchievementsRowTitle(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, Tr(title));
	}

	// A stored boolean of the base layer, or its default when absent.
	bool AchievementsBaseBool(SettingsInterface* bsi, const char* key, bool default_value)
	{
		bool value = default_value;
		// A key that is absent puts the default back, so the result does not depend on what the
		// getter leaves in value when it fails.
		if (!bsi->GetBoolValue(ACHIEVEMENTS_SECTION, key, &value))
			value = default_value;
		return value;
	}

	// Shows the stored path, or the bundled sound when the key is absent, and on a press offers to
	// pick, play or reset it. The callbacks keep si and key as plain pointers, so both must
	// outlive the dialogs; the callers pass the base layer and string literals. The two strings
	// are captured by value for the same reason.
	void DrawAchievementsSoundRow(SettingsInterface* si, const std::string& title, const char* key,
		const char* default_relative_path, const std::string& selector_title)
	{
		// The default is computed on each draw and is not written to the settings, so an absent
		// key is what means "default".
		const std::string default_path = Path::Combine(EmuFolders::Resources, default_relative_path);
		std::string summary;
		if (!si->GetStringValue(ACHIEVEMENTS_SECTION, key, &summary))
			summary = default_path;
		if (!Widgets().MenuButton(title.c_str(), summary.c_str(), true,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			return;
		}

		// The callback tells the choices apart by position, so the order here must match its
		// indices 0, 1 and 2.
		ImGuiFullscreen::ChoiceDialogOptions options = {
			{AchievementsRowTitle("\uF15B", "Select File"), false},
			{AchievementsRowTitle("\uF028", "Preview"), false},
			{AchievementsRowTitle("\uF2F9", "Reset to Default"), false},
		};
		// An index other than 0, 1 or 2 changes nothing and goes straight to closing the dialog.
		Widgets().OpenChoiceDialog(title, false, std::move(options),
			[si, key, selector_title, default_path](int32_t index, const std::string&, bool) {
				if (index == 0)
				{
					Widgets().OpenFileSelector(selector_title, false,
						[si, key](const std::string& path) {
							// An empty path leaves the stored sound as it was; the selector is
							// closed in both cases.
							if (!path.empty())
							{
								// Held for the store and the change mark together, and released at
								// the end of this block before the selector is closed.
								auto lock = Host::GetSettingsLock();
								si->SetStringValue(ACHIEVEMENTS_SECTION, key, path.c_str());
								SetSettingsChanged(si);
							}
							Widgets().CloseFileSelector();
						},
						GetAudioFileFilters(), std::string());
				}
				else if (index == 1)
				{
					std::string path;
					{
						// The lock covers just the read, so neither the playback nor the toast
						// runs while settings are locked.
						auto lock = Host::GetSettingsLock();
						if (!si->GetStringValue(ACHIEVEMENTS_SECTION, key, &path))
							path = default_path;
					}
					if (!HostSys::PlaySoundAsync(path.c_str()))
					{
						// The format string comes from Tr at run time, so it needs fmt::runtime,
						// and a translation has to keep its placeholder usable. A key stored as an
						// empty string does not fall back to the default, which is how the "No
						// file selected." text can be reached.
						Widgets().ShowToast("\uF071",
							fmt::format(fmt::runtime(Tr("Failed to preview sound:\n{}")),
								path.empty() ? std::string(Tr("No file selected.")) : path),
							10.0f);
					}
				}
				else if (index == 2)
				{
					// Carries the outcome out of the locked block, so that the toast is raised
					// after the lock is released.
					bool reset = false;
					{
						auto lock = Host::GetSettingsLock();
						// Deleting the key restores the default. When there is no key, nothing is
						// marked as changed and the other message is shown.
						if (si->ContainsValue(ACHIEVEMENTS_SECTION, key))
						{
							si->DeleteValue(ACHIEVEMENTS_SECTION, key);
							SetSettingsChanged(si);
							reset = true;
						}
					}
					if (reset)
						Widgets().ShowToast("\uF058", Tr("Sound reset to default."), 10.0f);
					else
						Widgets().ShowToast("\uF05A", Tr("Sound is already using default."), 10.0f);
				}
				Widgets().CloseChoiceDialog();
			});
	}

	// The rows of a logged-in user: who, since when, and the logout.
	void DrawAchievementsUserRows(SettingsInterface* bsi)
	{
		std::string username;
		if (!bsi->GetStringValue(ACHIEVEMENTS_SECTION, "Username", &username))
			username.clear();
		// The placeholder is for display alone; username stays empty so that the press below can
		// tell that there is no profile to open.
		const std::string shown_name = username.empty() ? std::string(Tr("Unknown")) : username;

		std::string badge_path;
		{
			// The path is copied while the client is locked, and the texture lookup further down
			// works on that copy without the lock.
			auto lock = Achievements::GetLock();
			badge_path = Achievements::GetLoggedInUserBadgePath();
		}

		std::string timestamp;
		if (!bsi->GetStringValue(ACHIEVEMENTS_SECTION, "LoginTimestamp", &timestamp))
			timestamp = "0";
		// A missing timestamp was replaced by "0" above, and unreadable text also parses to 0, so
		// the summary line has a time to print in each case.
		const uint64_t login_time = FullscreenUI::ParseAchievementsLoginTimestamp(timestamp);
		const std::string summary = fmt::format(fmt::runtime(Tr("Login token generated on {}")),
			TimeToPrintableString(static_cast<int64_t>(login_time)));

		bool pressed;
		// No badge path or no texture yet gives null, and the row is then drawn as a text button
		// with a user icon. Since this is asked again on each draw, the picture can take over once
		// it is available.
		GSTexture* const badge = badge_path.empty() ? nullptr : ImGuiFullscreen::GetCachedTextureAsync(badge_path);
		if (badge)
		{
			const float size = ImGuiFullscreen::LayoutScale(40.0f);
			pressed = ImGuiFullscreen::MenuImageButton(shown_name.c_str(), summary.c_str(),
				ImGuiFullscreen::GetTextureHandle(badge), ImVec2(size, size), true,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
		}
		else
		{
			pressed = Widgets().MenuButton(fmt::format("\uF007 {}", shown_name).c_str(), summary.c_str(), true,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont);
		}
		// Tests the stored name, not shown_name, or a press on "Unknown" would open a profile page
		// of that name.
		if (pressed && !username.empty())
			ExitFullscreenAndOpenURL(FullscreenUI::GetAchievementsProfileURL(username));

		if (Widgets().MenuButton(AchievementsRowTitle("\uF2F5", "Logout").c_str(),
				Tr("Logs out of RetroAchievements."), true, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
				ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			// The logout is queued to the CPU thread, so the rest of this draw still goes on with
			// the logged-in rows.
			Host::RunOnCPUThread([]() { Achievements::Logout(); });
		}
	}

	// Uses disabled buttons as plain text lines, which is why their results are ignored. Without
	// an active game a single line explains the absence and the client's lock is not taken.
	void DrawAchievementsGameRows()
	{
		if (!Achievements::HasActiveGame())
		{
			Widgets().ActiveButton(
				AchievementsRowTitle("\uF05E", "Game not loaded or no RetroAchievements available.").c_str(), false,
				false, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, ImGuiFullscreen::TitleFont);
			return;
		}

		auto lock = Achievements::GetLock();
		// Disabled rows use the disabled text colour, so it is replaced by the normal one to keep
		// these lines readable. The PopStyleColor below must stay paired with this push.
		ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::GetStyle().Colors[ImGuiCol_Text]);
		// The inner format is translated, and its numbered placeholders let a translation put the
		// title before the ID. The icon is added outside it.
		const std::string game = fmt::format("\uF02E {}",
			fmt::format(fmt::runtime(Tr("Game: {0} ({1})")), Achievements::GetGameID(), Achievements::GetGameTitle()));
		Widgets().ActiveButton(game.c_str(), false, false, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY,
			ImGuiFullscreen::TitleFont);
		// This is a reference to the client's own string, so the lock taken above has to be held
		// for as long as it is read.
		const std::string& rich_presence = Achievements::GetRichPresenceString();
		const std::string presence = rich_presence.empty() ?
										 AchievementsRowTitle("\uF279", "Rich presence inactive or unsupported.") :
										 fmt::format("\uF279{}", rich_presence);
		Widgets().ActiveButton(presence.c_str(), false, false,
			ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, ImGuiFullscreen::TitleFont);
		ImGui::PopStyleColor();
	}

	// Turning achievements or hardcore mode on while a game with achievements runs takes a reset.
	void AskToResetForHardcoreFromPage()
	{
		auto lock = Achievements::GetLock();
		if (!Achievements::HasActiveGame() || !Achievements::HasAchievementsOrLeaderboards())
			return;
		Widgets().OpenConfirmMessageDialog(TrString("Reset System"),
			TrString("Hardcore mode will not be enabled until the system is reset. Do you want to reset the system now?"),
			[](bool reset) {
				// The answer may come much later than the question, so the virtual machine is
				// checked again. Answering "No" does not undo the setting that was just switched
				// on.
				if (reset && VMManager::HasValidVM())
					RequestReset();
			},
			true, fmt::format("\uF00C {}", Tr("Yes")), fmt::format("\uF00D {}", Tr("No")));
	}
} // namespace

// Reads the leading decimal digits and stops at the first other character: "1700x" gives 1700,
// while "", "x17" and a number too large for 64 bits give 0. A sign or a leading space also gives
// 0.
uint64_t FullscreenUI::ParseAchievementsLoginTimestamp(std::string_view text)
{
	uint64_t value = 0;
	bool any = false;
	for (const char c : text)
	{
		if (c < '0' || c > '9')
			break;
		const uint64_t digit = static_cast<uint64_t>(c - '0');
		// Tests before multiplying, since unsigned overflow would wrap silently. For
		// 18446744073709551615 the last step compares 1844674407370955161 with the same limit and
		// passes; with a final 6 the limit drops to 1844674407370955160 and the result is 0.
		if (value > (UINT64_MAX - digit) / 10)
			return 0;
		value = value * 10 + digit;
		any = true;
	}
	return any ? value : 0;
}

// A name "a/b" becomes the single segment "a%2Fb". An empty name is not rejected here, so the
// caller has to test for it, as the user row does.
std::string FullscreenUI::GetAchievementsProfileURL(std::string_view username)
{
	// The name is one path segment: everything but the unreserved characters is percent-encoded, so
	// that "/", "?", "#" and the like cannot change which page is opened.
	return fmt::format("{}/user/{}", ACHIEVEMENTS_SITE_URL, Path::URLEncode(username, Path::URLEncoding::PathSegment));
}

// Reports that a token is present in the secrets layer, not that the service still accepts it. A
// missing layer counts as no token.
bool FullscreenUI::IsAchievementsTokenStored()
{
	auto lock = Host::GetSecretsSettingsLock();
	SettingsInterface* const secrets = Host::Internal::GetSecretsSettingsLayer();
	return secrets && secrets->ContainsValue(ACHIEVEMENTS_SECTION, "Token");
}

// The caller decides logged_in, and it selects between the user rows and the login row.
// BeginMenuButtons must be matched by EndMenuButtons on each way out, including the early return.
void FullscreenUI::DrawAchievementsSettingsPage(std::unique_lock<std::recursive_mutex>& settings_lock, bool logged_in)
{
	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	// The external integration replaces the whole page with one line, because the rows below act
	// on the built-in client.
	if (Achievements::IsUsingRAIntegration())
	{
		Widgets().ActiveButton(
			AchievementsRowTitle("\uF05E", "RAIntegration is being used instead of the built-in achievements implementation.")
				.c_str(),
			false, false, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, ImGuiFullscreen::TitleFont);
		ImGuiFullscreen::EndMenuButtons();
		return;
	}

	SettingsInterface* const bsi = Host::Internal::GetBaseSettingsLayer();

	Widgets().MenuHeading(Tr("Account"), true);
	if (logged_in)
	{
		DrawAchievementsUserRows(bsi);
	}
	else
	{
		Widgets().MenuButton(AchievementsRowTitle("\uF007", "Not Logged In").c_str(), nullptr, false,
			ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont);
		if (Widgets().MenuButton(AchievementsRowTitle("\uF084", "Login").c_str(),
				Tr("Logs in to RetroAchievements."), true, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
				ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			OpenAchievementsLoginWindow();
		}
	}

	Widgets().MenuHeading(Tr("Game Info"), true);
	DrawAchievementsGameRows();

	Widgets().MenuHeading(Tr("Settings"), true);
	// Collects whether either of the two switches that matter for hardcore mode was changed during
	// this draw.
	bool check_reset = DrawToggleSetting(bsi, AchievementsRowTitle("\uF091", "Enable Achievements").c_str(),
		Tr("When enabled and logged in, KORVU will scan for achievements on startup."), ACHIEVEMENTS_SECTION, "Enabled",
		false);
	// Read after the switch is drawn, so that a press on it already enables or disables the rows
	// below in the same draw.
	const bool enabled = AchievementsBaseBool(bsi, "Enabled", false);
	// With |= the row is drawn whatever check_reset holds; a short-circuiting || would skip it in
	// the draw where the first switch changed.
	check_reset |= DrawToggleSetting(bsi, AchievementsRowTitle("\u23B5", "Enable Hardcore Mode").c_str(),
		Tr("\"Challenge\" mode for achievements, including leaderboard tracking. Disables save state, cheats, and "
		   "slowdown functions."),
		ACHIEVEMENTS_SECTION, "ChallengeMode", false, enabled);
	DrawToggleSetting(bsi, AchievementsRowTitle("\uF06E", "Enable Spectator Mode").c_str(),
		Tr("When enabled, KORVU will assume all achievements are locked and not send any unlock notifications to the "
		   "server."),
		ACHIEVEMENTS_SECTION, "SpectatorMode", false, enabled);
	DrawToggleSetting(bsi, AchievementsRowTitle("\uF023", "Enable Encore Mode").c_str(),
		Tr("When enabled, each session will behave as if no achievements have been unlocked."), ACHIEVEMENTS_SECTION,
		"EncoreMode", false, enabled);
	DrawToggleSetting(bsi, AchievementsRowTitle("\uF5A2", "Test Unofficial Achievements").c_str(),
		Tr("When enabled, KORVU will list achievements from unofficial sets. These achievements are not tracked by "
		   "RetroAchievements."),
		ACHIEVEMENTS_SECTION, "UnofficialTestMode", false, enabled);

	// Asks only when the change leaves both switches on. Turning hardcore on with achievements
	// enabled asks, and so does enabling achievements with hardcore already stored; turning either
	// one off does not.
	if (check_reset && enabled && AchievementsBaseBool(bsi, "ChallengeMode", false) && VMManager::HasValidVM())
		AskToResetForHardcoreFromPage();

	Widgets().MenuHeading(Tr("Notifications"), true);
	DrawToggleSetting(bsi, AchievementsRowTitle("\uF0F3", "Show Achievement Notifications").c_str(),
		Tr("Displays popup messages on events such as achievement unlocks and leaderboard submissions."),
		ACHIEVEMENTS_SECTION, "Notifications", true, enabled);
	DrawToggleSetting(bsi, AchievementsRowTitle("\uF0CB", "Show Leaderboard Notifications").c_str(),
		Tr("Displays popup messages when starting, submitting, or failing a leaderboard challenge."),
		ACHIEVEMENTS_SECTION, "LeaderboardNotifications", true, enabled);
	DrawToggleSetting(bsi, AchievementsRowTitle("\uF025", "Enable Sound Effects").c_str(),
		Tr("Plays sound effects for events such as achievement unlocks and leaderboard submissions."),
		ACHIEVEMENTS_SECTION, "SoundEffects", true, enabled);

	// The default of true has to match the one given to the switches above, or an absent key would
	// show as on there and count as off here.
	const bool achievement_notifications = enabled && AchievementsBaseBool(bsi, "Notifications", true);
	const bool leaderboard_notifications = enabled && AchievementsBaseBool(bsi, "LeaderboardNotifications", true);
	// The position serves both kinds of popup, so one of them is enough to show this group. Each
	// duration row is then usable only with its own kind switched on.
	if (achievement_notifications || leaderboard_notifications)
	{
		DrawIntListSetting(bsi, AchievementsRowTitle("\uF0F3", "Notification Position").c_str(),
			Tr("Determines where achievement/leaderboard notification popups are positioned on the screen."),
			ACHIEVEMENTS_SECTION, "NotificationPosition", 2, ACHIEVEMENTS_POSITIONS, 0, true, 0, enabled);
		DrawIntRangeSetting(bsi, AchievementsRowTitle("\uF017", "Unlock Notification Duration").c_str(),
			Tr("Determines the display duration for achievement unlock popups."), ACHIEVEMENTS_SECTION,
			"NotificationsDuration", 5, 3, 30, Tr("%d seconds"), achievement_notifications);
		DrawIntRangeSetting(bsi, AchievementsRowTitle("\uF017", "Leaderboard Notification Duration").c_str(),
			Tr("Determines the display duration for leaderboard popups."), ACHIEVEMENTS_SECTION, "LeaderboardsDuration",
			10, 3, 30, Tr("%d seconds"), leaderboard_notifications);
	}

	Widgets().MenuHeading(Tr("Overlay Settings"), true);
	DrawToggleSetting(bsi, AchievementsRowTitle("\u237D", "Enable In-Game Overlays").c_str(),
		Tr("Shows icons in the screen when a challenge/primed achievement is active."), ACHIEVEMENTS_SECTION, "Overlays",
		true, enabled);
	DrawToggleSetting(bsi, AchievementsRowTitle("\u237D", "Enable In-Game Leaderboard Overlays").c_str(),
		Tr("Shows icons in the screen when leaderboard tracking is active."), ACHIEVEMENTS_SECTION, "LBOverlays", true,
		enabled);
	DrawIntListSetting(bsi, AchievementsRowTitle("\uF037", "Overlay Position").c_str(),
		Tr("Determines where achievement/leaderboard overlays are positioned on the screen."), ACHIEVEMENTS_SECTION,
		"OverlayPosition", 8, ACHIEVEMENTS_POSITIONS, 0, true, 0, enabled);

	Widgets().MenuHeading(Tr("Sound Effects"), true);
	// The sound rows do not depend on enabled, so sounds can be chosen and previewed while
	// achievements are off.
	DrawAchievementsSoundRow(bsi, AchievementsRowTitle("\uF001", "Notification Sound"), "InfoSoundName",
		"sounds/achievements/message.wav", AchievementsRowTitle("\uF07C", "Select Notification Sound"));
	DrawAchievementsSoundRow(bsi, AchievementsRowTitle("\uF001", "Achievement Unlock Sound"), "UnlockSoundName",
		"sounds/achievements/unlock.wav", AchievementsRowTitle("\uF07C", "Select Achievement Unlock Sound"));
	DrawAchievementsSoundRow(bsi, AchievementsRowTitle("\uF001", "Leaderboard Submit Sound"), "LBSubmitSoundName",
		"sounds/achievements/lbsubmit.wav", AchievementsRowTitle("\uF07C", "Select Leaderboard Submit Sound"));

	ImGuiFullscreen::EndMenuButtons();
}
