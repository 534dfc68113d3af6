// The client's events: log lines, the overlay state (challenge and progress indicators, leaderboard
// trackers), notifications and sounds; the game summary notification. The handler runs inside the
// client's processing with the achievements lock held by the polling thread. The client's records
// live only for the call, so every notification copies what it shows and is handed to the GS thread,
// where the full-screen UI adds it.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/AchievementsHost.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace
{
	// Returns an owned string, so a translation passed through fmt::runtime as a temporary lives
	// until the enclosing format call has finished with it.
	std::string TrEvent(std::string_view text)
	{
		return Host::TranslateToString("Achievements", text);
	}

	// Where a notification's duration comes from: fixed, or the option as it is when the
	// notification is shown.
	enum class EventNotificationDuration
	{
		Fixed,
		Notifications,
		Leaderboards,
	};

	// One notification on its way to the GS thread. It owns its strings because the queued task
	// reads them after the event handler may have returned.
	struct EventNotification
	{
		// Built from a prefix and an id for unlocks and leaderboards, so the started, failed,
		// submitted and scoreboard notices of one leaderboard share a key.
		std::string key;
		// Counts only with the Fixed duration; the other two replace it when the task runs, which
		// is why their callers leave it at 0.
		float seconds = 0.0f;
		EventNotificationDuration duration = EventNotificationDuration::Fixed;
		std::string title;
		std::string text;
		std::string image_path;
		// Unlocks are added without first making sure the full-screen UI is up.
		bool ensure_ui = true;
	};

	// Takes the notification by value and moves it into the task. If the full-screen UI is asked
	// for and cannot be brought up, the notification is dropped without a log line.
	void QueueEventNotification(EventNotification n)
	{
		Achievements::QueueGSTask([n = std::move(n)]() {
			if (n.ensure_ui && !ImGuiManager::InitializeFullscreenUI())
				return;
			// The captured notification is const inside the lambda, so the duration is worked out
			// in a local. Reading the option here rather than at queueing time lets a change made
			// in between take effect.
			float seconds = n.seconds;
			if (n.duration == EventNotificationDuration::Notifications)
				seconds = static_cast<float>(EmuConfig.Achievements.NotificationsDuration);
			else if (n.duration == EventNotificationDuration::Leaderboards)
				seconds = static_cast<float>(EmuConfig.Achievements.LeaderboardsDuration);
			ImGuiFullscreen::AddNotification(n.key, seconds, n.title, n.text, n.image_path);
		});
	}

	// The "{}" forms by value format: time, score, or value for every other format.
	const char* SubmissionFormat(uint8_t format)
	{
		// The first placeholder takes the value and the second a suffix that may be empty: 900
		// with " (Submitting)" gives "Your Score: 900 (Submitting)". The literals are also the
		// lookup texts for TrEvent, so a changed wording here needs its translations changed too.
		switch (format)
		{
			case AchievementsClient::LEADERBOARD_FORMAT_TIME:
				return "Your Time: {}{}";
			case AchievementsClient::LEADERBOARD_FORMAT_SCORE:
				return "Your Score: {}{}";
			default:
				return "Your Value: {}{}";
		}
	}

	const char* ScoreboardFormat(uint8_t format)
	{
		// Numbered placeholders let a translation put the best result before the submitted one.
		switch (format)
		{
			case AchievementsClient::LEADERBOARD_FORMAT_TIME:
				return "Your Time: {0} (Best: {1})";
			case AchievementsClient::LEADERBOARD_FORMAT_SCORE:
				return "Your Score: {0} (Best: {1})";
			default:
				return "Your Value: {0} (Best: {1})";
		}
	}

	// "{0}, {1}" of the unlocked achievements and points, as the mastery notifications say it.
	std::string FormatMasteryText(const AchievementsClient::UserGameSummary& summary)
	{
		// Each count gets its own plural form before the two are joined, since one string could
		// not agree with both numbers. In English, 50 achievements and 400 points become "50
		// achievements, 400 points".
		return fmt::format(fmt::runtime(TrEvent("{0}, {1}")),
			Host::FormatPluralString("Achievements", "%n achievements", "Mastery popup",
				static_cast<int32_t>(summary.num_unlocked_achievements)),
			Host::FormatPluralString("Achievements", "%n points", "Mastery popup",
				static_cast<int32_t>(summary.points_unlocked)));
	}

	// The summary is refreshed before the option is looked at, so the stored counts follow an
	// unlock even with notifications off. The sound has switches of its own and does not depend on
	// the notification either.
	void HandleAchievementTriggered(const AchievementsClient::Achievement& achievement)
	{
		Achievements::ModuleState& s = Achievements::State();
		Console::WriteLn("Achievements: Achievement %s (%u) for game %u unlocked", achievement.title.c_str(),
			achievement.id, s.game_id);
		Achievements::UpdateGameSummary();

		if (EmuConfig.Achievements.Notifications)
		{
			EventNotification n;
			n.key = fmt::format("achievement_unlock_{}", achievement.id);
			n.duration = EventNotificationDuration::Notifications;
			n.title = (achievement.category == AchievementsClient::ACHIEVEMENT_CATEGORY_UNOFFICIAL) ?
						  fmt::format(fmt::runtime(TrEvent("{} (Unofficial)")), achievement.title) :
						  achievement.title;
			n.text = achievement.description;
			// Uses the state the record has now, whereas the overlay indicators ask for the
			// unlocked badge whatever the state.
			n.image_path = Achievements::GetAchievementBadgePath(achievement, achievement.state);
			n.ensure_ui = false;
			QueueEventNotification(std::move(n));
		}

		Achievements::PlayNotificationSound(EmuConfig.Achievements.UnlockSound,
			EmuConfig.Achievements.UnlockSoundName, "sounds/achievements/unlock.wav");
	}

	// Shared by the started, failed, submitted and scoreboard notices, so the leaderboard option
	// is checked in this one place. It covers the notification only; a caller that wants a sound
	// plays it separately.
	void QueueLeaderboardNotification(const AchievementsClient::Leaderboard& leaderboard, std::string text,
		float seconds, EventNotificationDuration duration)
	{
		if (!EmuConfig.Achievements.LeaderboardNotifications)
			return;
		EventNotification n;
		n.key = fmt::format("leaderboard_{}", leaderboard.id);
		n.seconds = seconds;
		n.duration = duration;
		n.title = leaderboard.title;
		n.text = std::move(text);
		n.image_path = Achievements::State().game_icon_path;
		QueueEventNotification(std::move(n));
	}

	void HandleLeaderboardSubmitted(const AchievementsClient::Leaderboard& leaderboard)
	{
		Console::WriteLn("Achievements: Leaderboard %u (%s) submitted", leaderboard.id, leaderboard.title.c_str());

		// One arm is a temporary and the other an existing string, so the conditional makes a new
		// string in both cases. Binding it to a const reference keeps that string alive to the end
		// of the function.
		const std::string& value = leaderboard.tracker_value.empty() ? TrEvent("Unknown") : leaderboard.tracker_value;
		// The suffix brings its own leading space, so leaving it out in spectator mode leaves no
		// gap after the value.
		const std::string submitting =
			EmuConfig.Achievements.SpectatorMode ? std::string() : TrEvent(" (Submitting)");
		// The 0 seconds is a placeholder; the Leaderboards duration reads the option once the task
		// runs.
		QueueLeaderboardNotification(leaderboard,
			fmt::format(fmt::runtime(TrEvent(SubmissionFormat(leaderboard.format))), value, submitting), 0.0f,
			EventNotificationDuration::Leaderboards);

		Achievements::PlayNotificationSound(EmuConfig.Achievements.LBSubmitSound,
			EmuConfig.Achievements.LBSubmitSoundName, "sounds/achievements/lbsubmit.wav");
	}

	void HandleLeaderboardScoreboard(const AchievementsClient::LeaderboardScoreboard& scoreboard,
		const AchievementsClient::Leaderboard* leaderboard, AchievementsClient* client)
	{
		Console::WriteLn("Achievements: Leaderboard %u scoreboard rank %u of %u", scoreboard.leaderboard_id,
			scoreboard.new_rank, scoreboard.num_entries);

		if (!leaderboard && client)
			leaderboard = client->GetLeaderboardInfo(scoreboard.leaderboard_id);
		// Declared outside the condition because the pointer may refer to it until the function
		// ends. Only its id is filled in, which is enough for the notification to get the usual
		// key; the title and format keep their defaults.
		AchievementsClient::Leaderboard unknown;
		unknown.id = scoreboard.leaderboard_id;
		if (!leaderboard)
			leaderboard = &unknown;

		// The text is built in two passes, the score line first and then the position around it. A
		// submitted 900 with a best of 1000, ranked 3 of 50, reads "Your Score: 900 (Best: 1000)"
		// and below it "Leaderboard Position: 3 of 50".
		const std::string score = fmt::format(fmt::runtime(TrEvent(ScoreboardFormat(leaderboard->format))),
			scoreboard.submitted_score, scoreboard.best_score);
		QueueLeaderboardNotification(*leaderboard,
			fmt::format(fmt::runtime(TrEvent("{0}\nLeaderboard Position: {1} of {2}")), score, scoreboard.new_rank,
				scoreboard.num_entries),
			0.0f, EventNotificationDuration::Leaderboards);
	}

	// The summary has to be refreshed first, because the notification text is made from the stored
	// copy and would otherwise show the counts from before.
	void HandleGameCompleted()
	{
		Achievements::ModuleState& s = Achievements::State();
		Console::WriteLn("Achievements: Game %u complete", s.game_id);
		Achievements::UpdateGameSummary();

		if (!EmuConfig.Achievements.Notifications)
			return;
		EventNotification n;
		n.key = "achievement_mastery";
		// Shown for a fixed 20 seconds: the duration is left at Fixed, so the notification option
		// decides whether it appears but not for how long.
		n.seconds = 20.0f;
		n.title = fmt::format(fmt::runtime(TrEvent("Mastered {}")), s.game_title);
		n.text = FormatMasteryText(s.game_summary);
		n.image_path = s.game_icon_path;
		QueueEventNotification(std::move(n));
	}

	void HandleSubsetCompleted(const AchievementsClient::Subset& subset)
	{
		Achievements::ModuleState& s = Achievements::State();
		Console::WriteLn("Achievements: Subset '%s' (%u) complete", subset.title.c_str(), subset.id);
		Achievements::UpdateGameSummary();

		if (!EmuConfig.Achievements.Notifications)
			return;
		EventNotification n;
		n.key = "achievement_subset_mastery";
		n.seconds = 20.0f;
		n.title = fmt::format(fmt::runtime(TrEvent("Mastered {}")), subset.title);
		n.text = FormatMasteryText(s.game_summary);
		n.image_path = Achievements::GetSubsetBadgePath(&subset);
		QueueEventNotification(std::move(n));
	}

	// Accepts a null record and null strings inside it, putting "UNKNOWN" in their place, because
	// the dispatcher passes the pointer on unchecked. The message goes out as an on-screen message
	// and does not depend on the notification options.
	void HandleServerError(const AchievementsClient::ServerError* error)
	{
		const char* api = (error && error->api) ? error->api : "UNKNOWN";
		const char* message = (error && error->error_message) ? error->error_message : "UNKNOWN";
		std::string text = fmt::format(fmt::runtime(TrEvent("Server error in {0}:\n{1}")), api, message);
		// Logged before the next line moves the text away.
		Console::Error("Achievements: %s", text.c_str());
		ImGuiManager::AddOSDMessage(std::move(text), 15.0f);
	}

	// Title and text come in as untranslated English and are translated here. No option is
	// checked, so connection notices appear even with the other notifications turned off.
	void QueueConnectionNotification(const char* key, float seconds, const char* title, const char* text)
	{
		EventNotification n;
		n.key = key;
		n.seconds = seconds;
		n.title = TrEvent(title);
		n.text = TrEvent(text);
		n.image_path = Achievements::State().game_icon_path;
		QueueEventNotification(std::move(n));
	}

	// --- Overlay state ------------------------------------------------------------------------------

	void ShowChallengeIndicator(const AchievementsClient::Achievement& achievement)
	{
		// Entries are matched by the address of the client's record, which the indicator stores
		// instead of a copy.
		std::vector<Achievements::ChallengeIndicator>& list = Achievements::State().active_challenges;
		auto it = std::find_if(list.begin(), list.end(),
			[&achievement](const Achievements::ChallengeIndicator& i) { return i.achievement == &achievement; });
		// An indicator that is still fading out is brought back rather than added a second time,
		// so an achievement has at most one entry.
		if (it != list.end())
		{
			it->time.Reset();
			it->active = true;
			return;
		}

		Console::VerboseWriteLn("Achievements: Show challenge indicator for %u (%s)", achievement.id,
			achievement.title.c_str());
		Achievements::ChallengeIndicator indicator;
		indicator.achievement = &achievement;
		indicator.badge_path =
			Achievements::GetAchievementBadgePath(achievement, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
		indicator.active = true;
		list.push_back(std::move(indicator));
	}

	// The entry stays in the list as inactive, so a show that comes before the overlay removes it
	// finds it and makes it active again. Hiding an achievement that has no entry does nothing.
	void HideChallengeIndicator(const AchievementsClient::Achievement& achievement)
	{
		std::vector<Achievements::ChallengeIndicator>& list = Achievements::State().active_challenges;
		auto it = std::find_if(list.begin(), list.end(),
			[&achievement](const Achievements::ChallengeIndicator& i) { return i.achievement == &achievement; });
		if (it == list.end())
			return;

		Console::VerboseWriteLn("Achievements: Hide challenge indicator for %u (%s)", achievement.id,
			achievement.title.c_str());
		// The overlay fades it out, then removes it.
		it->time.Reset();
		it->active = false;
	}

	// There is one progress indicator for the whole module, unlike the list of challenges. A show
	// while it is present takes it over for the new achievement.
	void ShowProgressIndicator(const AchievementsClient::Achievement& achievement)
	{
		Achievements::ModuleState& s = Achievements::State();
		Console::VerboseWriteLn("Achievements: Showing progress indicator: %u (%s): %s", achievement.id,
			achievement.title.c_str(), achievement.measured_progress.c_str());
		if (s.has_progress_indicator)
		{
			s.progress_indicator.time.Reset();
		}
		else
		{
			// Starts from a fresh object so that nothing of an earlier indicator carries over.
			s.progress_indicator = Achievements::ProgressIndicator();
			s.has_progress_indicator = true;
		}
		// Set on both paths, since the indicator already present may belong to another
		// achievement.
		s.progress_indicator.achievement = &achievement;
		s.progress_indicator.badge_path =
			Achievements::GetAchievementBadgePath(achievement, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
		s.progress_indicator.active = true;
	}

	// Leaves has_progress_indicator set, so the overlay still has something to fade, and a show
	// during that time reuses the same object.
	void HideProgressIndicator()
	{
		Achievements::ModuleState& s = Achievements::State();
		if (!s.has_progress_indicator)
			return;
		Console::VerboseWriteLn("Achievements: Hiding progress indicator");
		s.progress_indicator.time.Reset();
		s.progress_indicator.active = false;
	}

	void UpdateProgressIndicator(const AchievementsClient::Achievement& achievement)
	{
		Achievements::ModuleState& s = Achievements::State();
		Console::VerboseWriteLn("Achievements: Updating progress indicator: %u (%s): %s", achievement.id,
			achievement.title.c_str(), achievement.measured_progress.c_str());
		// An update without a shown indicator has nothing to change.
		if (!s.has_progress_indicator)
			return;
		// The timer is left alone, so repeated updates do not restart it as a show does.
		s.progress_indicator.achievement = &achievement;
		s.progress_indicator.active = true;
	}

	// The pointer refers into the vector and holds only until the list changes; adding a tracker
	// may move the entries. Use it at once, as the callers here do, and do not keep it.
	Achievements::LeaderboardTracker* FindLeaderboardTracker(uint32_t id)
	{
		std::vector<Achievements::LeaderboardTracker>& list = Achievements::State().leaderboard_trackers;
		auto it = std::find_if(list.begin(), list.end(),
			[id](const Achievements::LeaderboardTracker& t) { return t.tracker_id == id; });
		return (it != list.end()) ? &*it : nullptr;
	}

	void ShowLeaderboardTracker(const AchievementsClient::LeaderboardTracker& tracker)
	{
		Console::VerboseWriteLn("Achievements: Showing leaderboard tracker: %u: %s", tracker.id, tracker.display.c_str());
		Achievements::LeaderboardTracker entry;
		entry.tracker_id = tracker.id;
		// The text is copied because the overlay draws it later, when the event's record may be
		// gone.
		entry.text = tracker.display;
		entry.active = true;
		Achievements::State().leaderboard_trackers.push_back(std::move(entry));
	}

	// Marks the entry inactive and restarts its timer, as for a challenge indicator. An id that is
	// not in the list is ignored.
	void HideLeaderboardTracker(const AchievementsClient::LeaderboardTracker& tracker)
	{
		Achievements::LeaderboardTracker* entry = FindLeaderboardTracker(tracker.id);
		if (!entry)
			return;
		Console::VerboseWriteLn("Achievements: Hiding leaderboard tracker: %u", tracker.id);
		entry->active = false;
		entry->time.Reset();
	}

	void UpdateLeaderboardTracker(const AchievementsClient::LeaderboardTracker& tracker)
	{
		Achievements::LeaderboardTracker* entry = FindLeaderboardTracker(tracker.id);
		if (!entry)
			return;
		Console::VerboseWriteLn("Achievements: Updating leaderboard tracker: %u: %s", tracker.id, tracker.display.c_str());
		// Only the text changes; the timer and the active flag stay as they were.
		entry->text = tracker.display;
	}
} // namespace

// Sorts each event to its handler. Most cases check the record first; those that carry none, or
// whose handler copes with null, go straight through. The handlers take no lock themselves and
// rely on the one taken here.
void Achievements::ClientEventHandler(const AchievementsClient::Event& event, AchievementsClient* client)
{
	// The polling thread already holds this lock when the client calls in, so it must be one that
	// the same thread can take again.
	auto lock = GetLock();
	ModuleState& s = State();
	using C = AchievementsClient;

	// An event without the record its type carries is not acted on.
	auto missing = [&event](const void* record) {
		// Takes a plain const void pointer so that one check serves every record type. True means
		// the record is absent and the case must not dereference it.
		if (record)
			return false;
		Console::Error("Achievements: Event %u without its record", event.type);
		return true;
	};

	switch (event.type)
	{
		case C::EVENT_ACHIEVEMENT_TRIGGERED:
			if (!missing(event.achievement))
				HandleAchievementTriggered(*event.achievement);
			break;

		// Started and failed notices stay for a fixed 3 seconds and play no sound here, unlike a
		// submission, which follows the leaderboard duration option and has its own sound.
		case C::EVENT_LEADERBOARD_STARTED:
			if (!missing(event.leaderboard))
			{
				Console::VerboseWriteLn("Achievements: Leaderboard %u (%s) started", event.leaderboard->id,
					event.leaderboard->title.c_str());
				QueueLeaderboardNotification(*event.leaderboard, TrEvent("Leaderboard attempt started."), 3.0f,
					EventNotificationDuration::Fixed);
			}
			break;

		case C::EVENT_LEADERBOARD_FAILED:
			if (!missing(event.leaderboard))
			{
				Console::VerboseWriteLn("Achievements: Leaderboard %u (%s) failed", event.leaderboard->id,
					event.leaderboard->title.c_str());
				QueueLeaderboardNotification(*event.leaderboard, TrEvent("Leaderboard attempt failed."), 3.0f,
					EventNotificationDuration::Fixed);
			}
			break;

		case C::EVENT_LEADERBOARD_SUBMITTED:
			if (!missing(event.leaderboard))
				HandleLeaderboardSubmitted(*event.leaderboard);
			break;

		case C::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW:
			if (!missing(event.achievement))
				ShowChallengeIndicator(*event.achievement);
			break;

		case C::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE:
			if (!missing(event.achievement))
				HideChallengeIndicator(*event.achievement);
			break;

		case C::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW:
			if (!missing(event.achievement))
				ShowProgressIndicator(*event.achievement);
			break;

		case C::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE:
			HideProgressIndicator();
			break;

		case C::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE:
			if (!missing(event.achievement))
				UpdateProgressIndicator(*event.achievement);
			break;

		case C::EVENT_LEADERBOARD_TRACKER_SHOW:
			if (!missing(event.leaderboard_tracker))
				ShowLeaderboardTracker(*event.leaderboard_tracker);
			break;

		case C::EVENT_LEADERBOARD_TRACKER_HIDE:
			if (!missing(event.leaderboard_tracker))
				HideLeaderboardTracker(*event.leaderboard_tracker);
			break;

		case C::EVENT_LEADERBOARD_TRACKER_UPDATE:
			if (!missing(event.leaderboard_tracker))
				UpdateLeaderboardTracker(*event.leaderboard_tracker);
			break;

		// Only the scoreboard is checked; a null leaderboard or client is dealt with by the
		// handler.
		case C::EVENT_LEADERBOARD_SCOREBOARD:
			if (!missing(event.leaderboard_scoreboard))
				HandleLeaderboardScoreboard(*event.leaderboard_scoreboard, event.leaderboard, client);
			break;

		// The client asks for the reset through this event and does not do it by itself. The
		// summary is read again afterwards, and only with a game loaded, as an id of 0 means there
		// is none.
		case C::EVENT_RESET:
			Console::WriteLn("Resetting runtime due to reset event");
			if (client)
				client->Reset();
			if (s.game_id != 0)
				UpdateGameSummary();
			break;

		case C::EVENT_GAME_COMPLETED:
			HandleGameCompleted();
			break;

		case C::EVENT_SERVER_ERROR:
			HandleServerError(event.server_error);
			break;

		case C::EVENT_DISCONNECTED:
			Console::Warning("Achievements: Server disconnected.");
			QueueConnectionNotification("achievements_disconnect", 15.0f, "Achievements Disconnected",
				"An unlock request could not be completed. We will keep retrying to submit this request.");
			break;

		case C::EVENT_RECONNECTED:
			Console::Warning("Achievements: Server reconnected.");
			QueueConnectionNotification("achievements_reconnect", 5.0f, "Achievements Reconnected",
				"All pending unlock requests have completed.");
			break;

		case C::EVENT_SUBSET_COMPLETED:
			if (!missing(event.subset))
				HandleSubsetCompleted(*event.subset);
			break;

		// A type not listed above is logged and otherwise ignored.
		default:
			Console::Error("Unhandled event: %u", event.type);
			break;
	}
}

// Takes no lock, so the caller must hold it, as the event handler and the load completion do.
// Without a client the previous summary stays in place.
void Achievements::UpdateGameSummary()
{
	ModuleState& s = State();
	if (s.client)
		s.game_summary = s.client->GetUserGameSummary();
}

// Shows the stored summary as it is, so UpdateGameSummary has to come first, as it does when a
// game load completes. The caller holds the lock.
void Achievements::DisplayAchievementSummary()
{
	ModuleState& s = State();
	if (EmuConfig.Achievements.Notifications)
	{
		EventNotification n;
		n.key = "achievement_summary";
		n.seconds = 5.0f;
		n.title = s.hardcore_mode ? fmt::format(fmt::runtime(TrEvent("{} (Hardcore Mode)")), s.game_title) : s.game_title;
		// With no core achievements the counts would read "0 of 0", so a plain sentence is shown
		// instead. A game that has only leaderboards ends up there too.
		if (s.game_summary.num_core_achievements != 0)
		{
			// Two passes again: the plural lookup fills in %n and leaves the braces for fmt. For
			// 12 of 50 achievements and 80 of 400 points the result is "You have unlocked 12 of 50
			// achievements, and earned 80 of 400 points."
			const std::string unlocked = fmt::format(
				fmt::runtime(Host::FormatPluralString("Achievements", "You have unlocked {} of %n achievements",
					"Achievement popup", static_cast<int32_t>(s.game_summary.num_core_achievements))),
				s.game_summary.num_unlocked_achievements);
			const std::string points = fmt::format(
				fmt::runtime(Host::FormatPluralString("Achievements", "and earned {} of %n points", "Achievement popup",
					static_cast<int32_t>(s.game_summary.points_core))),
				s.game_summary.points_unlocked);
			n.text = fmt::format(fmt::runtime(TrEvent("{0}, {1}.")), unlocked, points);
		}
		else
		{
			n.text = TrEvent("This game has no achievements.");
		}
		n.image_path = s.game_icon_path;
		QueueEventNotification(std::move(n));
	}

	// Outside the notification check, so the sound plays with notifications off as long as its own
	// options allow it.
	PlayNotificationSound(EmuConfig.Achievements.InfoSound, EmuConfig.Achievements.InfoSoundName,
		"sounds/achievements/message.wav");
}

// Both the sound's own switch and the general sound effects option must be on. The name is a full
// path chosen by the user, or empty for the default, while the default is relative to the
// resources folder.
void Achievements::PlayNotificationSound(bool enabled, const std::string& name, std::string_view default_resource)
{
	if (!enabled || !EmuConfig.Achievements.SoundEffects)
		return;

	// A configured file that is gone falls back to the sound the program ships.
	const std::string path = (!name.empty() && FileSystem::FileExists(name)) ?
								 name :
								 Path::Combine(EmuFolders::Resources, default_resource);

	// A sound that cannot be played leaves only a verbose log line, so the caller carries on as if
	// it had.
	if (!Host::GetAchievementsHost().PlaySound(path.c_str()))
		Console::VerboseWarning("Achievements: Could not play %s", path.c_str());
}
