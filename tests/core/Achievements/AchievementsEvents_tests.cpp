// The client's events as the module turns them into log lines, overlay state, notifications and
// sounds, the game summary notification and the choice of sound file. The events are hand-made
// records given to the handler as the client gives them, with a stub client behind the module.

#include "tests/core/Achievements/AchievementsModuleScope.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/EmuFolders.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"
#include "tests/support/TestOSDMessages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace AchievementsEventsTests
{
	using C = AchievementsClient;
	using Notification = TestImGuiFullscreen::QueuedNotification;

	constexpr uint32_t EVENTS_GAME_ID = 55;
	constexpr const char* EVENTS_GAME_ICON = "/cache/achievement_images/game_55.png";

	// The records the events point at; they live for the whole test, as the client's do while a
	// game is loaded.
	struct EventRecords
	{
		C::Achievement core;
		C::Achievement unofficial;
		C::Leaderboard score;
		C::Leaderboard time;
		C::Leaderboard odd_format;
		C::Leaderboard no_value;
		C::LeaderboardTracker tracker;
		C::LeaderboardScoreboard scoreboard;
		C::ServerError server_error;
		C::ServerError empty_server_error;
		C::Subset subset;

		EventRecords()
		{
			core.id = 7;
			core.title = "First Steps";
			core.description = "Reach five";
			core.state = C::ACHIEVEMENT_STATE_UNLOCKED;
			core.measured_progress = "3/5";
			unofficial.id = 20;
			unofficial.title = "Draft";
			unofficial.description = "Not yet";
			unofficial.category = C::ACHIEVEMENT_CATEGORY_UNOFFICIAL;
			unofficial.state = C::ACHIEVEMENT_STATE_UNLOCKED;
			score = MakeLeaderboard(30, "High Score", C::LEADERBOARD_FORMAT_SCORE, "000123");
			time = MakeLeaderboard(31, "Speedrun", C::LEADERBOARD_FORMAT_TIME, "1:02.50");
			odd_format = MakeLeaderboard(32, "Odd Format", 7, "42");
			no_value = MakeLeaderboard(33, "Blank", C::LEADERBOARD_FORMAT_VALUE, "");
			tracker.id = 4;
			tracker.display = "000050";
			scoreboard.leaderboard_id = 30;
			scoreboard.submitted_score = "000123";
			scoreboard.best_score = "000200";
			scoreboard.new_rank = 3;
			scoreboard.num_entries = 17;
			server_error.api = "awardachievement";
			server_error.error_message = "Invalid signature";
			subset.id = 77;
			subset.title = "Bonus Set";
		}

		static C::Leaderboard MakeLeaderboard(uint32_t id, const char* title, uint8_t format, const char* value)
		{
			C::Leaderboard lb;
			lb.id = id;
			lb.title = title;
			lb.format = format;
			lb.tracker_value = value;
			return lb;
		}
	};

	C::Event MakeEvent(uint32_t type)
	{
		C::Event event;
		event.type = type;
		return event;
	}

	class AchievementsEventsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_scope.emplace();
			// The notifications reach the full-screen UI through the GS thread's tasks; without that
			// routing there is nothing to look at.
			bool routed = false;
			Achievements::QueueGSTask([&routed]() { routed = true; });
			m_scope->RunGSTasks();
			ASSERT_TRUE(routed) << "the module's tasks do not reach the GS thread";

			AchievementsModuleScope::LoadGame(EVENTS_GAME_ID, "Test Game", true, true);
			m_scope->client->leaderboards[30] = m_records.score;
			m_scope->client->summary.num_core_achievements = 12;
			m_scope->client->summary.num_unlocked_achievements = 4;
			m_scope->client->summary.points_core = 120;
			m_scope->client->summary.points_unlocked = 30;
			m_old_resources = EmuFolders::Resources;
			EmuFolders::Resources = "/opt/gsr/resources";
		}

		void TearDown() override
		{
			if (m_scope)
				EmuFolders::Resources = m_old_resources;
			m_scope.reset();
		}

		void Handle(const C::Event& event)
		{
			auto lock = Achievements::GetLock();
			Achievements::ClientEventHandler(event, m_scope->client);
		}

		static std::string Resource(const char* name) { return Path::Combine("/opt/gsr/resources", name); }

		std::optional<AchievementsModuleScope> m_scope;
		EventRecords m_records;
		std::string m_old_resources;
	};

	// One event, and everything it should cause.
	struct EventCase
	{
		const char* name;
		C::Event (*make)(EventRecords& records);
		const char* log_line;
		// No key: no notification.
		const char* key;
		const char* title;
		const char* text;
		float duration;
		// "game": the game's icon; "": no image expected to be checked.
		const char* image;
		// No sound: none plays.
		const char* sound;
	};

	TEST_F(AchievementsEventsTest, EachEventLogsNotifiesAndSounds)
	{
		const EventCase cases[] = {
			{"unlock", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_ACHIEVEMENT_TRIGGERED); e.achievement = &r.core; return e; },
				"Achievements: Achievement First Steps (7) for game 55 unlocked", "achievement_unlock_7", "First Steps",
				"Reach five", 5.0f, "", "sounds/achievements/unlock.wav"},
			{"unofficial unlock", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_ACHIEVEMENT_TRIGGERED); e.achievement = &r.unofficial; return e; },
				"Achievements: Achievement Draft (20) for game 55 unlocked", "achievement_unlock_20", "Draft (Unofficial)",
				"Not yet", 5.0f, "", "sounds/achievements/unlock.wav"},
			{"attempt started", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_LEADERBOARD_STARTED); e.leaderboard = &r.score; return e; },
				"Achievements: Leaderboard 30 (High Score) started", "leaderboard_30", "High Score",
				"Leaderboard attempt started.", 3.0f, "game", nullptr},
			{"attempt failed", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_LEADERBOARD_FAILED); e.leaderboard = &r.score; return e; },
				"Achievements: Leaderboard 30 (High Score) failed", "leaderboard_30", "High Score",
				"Leaderboard attempt failed.", 3.0f, "game", nullptr},
			{"score submitted", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_LEADERBOARD_SUBMITTED); e.leaderboard = &r.score; return e; },
				"Achievements: Leaderboard 30 (High Score) submitted", "leaderboard_30", "High Score",
				"Your Score: 000123 (Submitting)", 10.0f, "game", "sounds/achievements/lbsubmit.wav"},
			{"time submitted", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_LEADERBOARD_SUBMITTED); e.leaderboard = &r.time; return e; },
				"Achievements: Leaderboard 31 (Speedrun) submitted", "leaderboard_31", "Speedrun",
				"Your Time: 1:02.50 (Submitting)", 10.0f, "game", "sounds/achievements/lbsubmit.wav"},
			{"format 7 submitted", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_LEADERBOARD_SUBMITTED); e.leaderboard = &r.odd_format; return e; },
				"Achievements: Leaderboard 32 (Odd Format) submitted", "leaderboard_32", "Odd Format",
				"Your Value: 42 (Submitting)", 10.0f, "game", "sounds/achievements/lbsubmit.wav"},
			{"submitted without a value", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_LEADERBOARD_SUBMITTED); e.leaderboard = &r.no_value; return e; },
				"Achievements: Leaderboard 33 (Blank) submitted", "leaderboard_33", "Blank",
				"Your Value: Unknown (Submitting)", 10.0f, "game", "sounds/achievements/lbsubmit.wav"},
			{"scoreboard", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_LEADERBOARD_SCOREBOARD); e.leaderboard_scoreboard = &r.scoreboard; return e; },
				"Achievements: Leaderboard 30 scoreboard rank 3 of 17", "leaderboard_30", "High Score",
				"Your Score: 000123 (Best: 000200)\nLeaderboard Position: 3 of 17", 10.0f, "game", nullptr},
			{"mastery", [](EventRecords&) { return MakeEvent(C::EVENT_GAME_COMPLETED); },
				"Achievements: Game 55 complete", "achievement_mastery", "Mastered Test Game",
				"4 achievements, 30 points", 20.0f, "game", nullptr},
			{"subset mastery", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_SUBSET_COMPLETED); e.subset = &r.subset; return e; },
				"Achievements: Subset 'Bonus Set' (77) complete", "achievement_subset_mastery", "Mastered Bonus Set",
				"4 achievements, 30 points", 20.0f, "", nullptr},
			{"disconnected", [](EventRecords&) { return MakeEvent(C::EVENT_DISCONNECTED); },
				"Achievements: Server disconnected.", "achievements_disconnect", "Achievements Disconnected",
				"An unlock request could not be completed. We will keep retrying to submit this request.", 15.0f, "game", nullptr},
			{"reconnected", [](EventRecords&) { return MakeEvent(C::EVENT_RECONNECTED); },
				"Achievements: Server reconnected.", "achievements_reconnect", "Achievements Reconnected",
				"All pending unlock requests have completed.", 5.0f, "game", nullptr},
			{"server error", [](EventRecords& r) { C::Event e = MakeEvent(C::EVENT_SERVER_ERROR); e.server_error = &r.server_error; return e; },
				"Achievements: Server error in awardachievement:\nInvalid signature", nullptr, nullptr, nullptr, 0.0f, "", nullptr},
			{"unknown type", [](EventRecords&) { return MakeEvent(99); },
				"Unhandled event: 99", nullptr, nullptr, nullptr, 0.0f, "", nullptr},
		};

		for (const EventCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			ImGuiFullscreen::ClearNotifications();
			m_scope->sounds.clear();
			TestTempDir dir("achievements_events");
			TestLogCapture log(dir, Console::LogLevel::Verbose);

			Handle(c.make(m_records));

			EXPECT_TRUE(log.Contains(c.log_line)) << log.Text();
			const std::vector<Notification> shown = m_scope->Notifications();
			if (!c.key)
			{
				EXPECT_TRUE(shown.empty());
			}
			else
			{
				ASSERT_EQ(shown.size(), 1u);
				EXPECT_EQ(shown[0].key, c.key);
				EXPECT_EQ(shown[0].title, c.title);
				EXPECT_EQ(shown[0].text, c.text);
				EXPECT_EQ(shown[0].duration, c.duration);
				if (std::string(c.image) == "game")
				{
					EXPECT_EQ(shown[0].image_path, EVENTS_GAME_ICON);
				}
			}
			if (c.sound)
			{
				EXPECT_EQ(m_scope->sounds, std::vector<std::string>{Resource(c.sound)});
			}
			else
			{
				EXPECT_TRUE(m_scope->sounds.empty());
			}
		}
	}

	TEST_F(AchievementsEventsTest, ServerErrorShowsAnOSDMessageAndNamesMissingTextsUnknown)
	{
		TestTempDir dir("achievements_events");
		TestLogCapture log(dir, Console::LogLevel::Verbose);
		C::Event event = MakeEvent(C::EVENT_SERVER_ERROR);
		event.server_error = &m_records.empty_server_error;
		Handle(event);
		EXPECT_TRUE(log.Contains("Achievements: Server error in UNKNOWN:\nUNKNOWN")) << log.Text();
		// The OSD message carries no key.
		EXPECT_TRUE(log.Contains("OSD: Server error in UNKNOWN:\nUNKNOWN")) << log.Text();
		EXPECT_EQ(TestOSD::PostedCount(), 1u);

		// No error record at all reads the same.
		Handle(MakeEvent(C::EVENT_SERVER_ERROR));
		EXPECT_EQ(TestOSD::PostedCount(), 2u);
	}

	TEST_F(AchievementsEventsTest, UnlockRefreshesTheSummaryAndReadsTheDurationWhenShown)
	{
		m_scope->client->summary.num_unlocked_achievements = 5;
		C::Event event = MakeEvent(C::EVENT_ACHIEVEMENT_TRIGGERED);
		event.achievement = &m_records.core;
		Handle(event);
		{
			auto lock = Achievements::GetLock();
			EXPECT_EQ(Achievements::State().game_summary.num_unlocked_achievements, 5u);
		}

		// The duration is the option's value when the GS thread adds the notification.
		EmuConfig.Achievements.NotificationsDuration = 12;
		const std::vector<Notification> shown = m_scope->Notifications();
		ASSERT_EQ(shown.size(), 1u);
		EXPECT_EQ(shown[0].duration, 12.0f);
		EXPECT_EQ(shown[0].image_path, Achievements::GetAchievementBadgePath(m_records.core, m_records.core.state));
	}

	TEST_F(AchievementsEventsTest, UnlockWithNotificationsOffStillLogsRefreshesAndPlays)
	{
		EmuConfig.Achievements.Notifications = false;
		TestTempDir dir("achievements_events");
		TestLogCapture log(dir, Console::LogLevel::Verbose);
		const int reads_before = m_scope->client->summary_reads;
		C::Event event = MakeEvent(C::EVENT_ACHIEVEMENT_TRIGGERED);
		event.achievement = &m_records.core;
		Handle(event);
		EXPECT_TRUE(log.Contains("Achievements: Achievement First Steps (7) for game 55 unlocked"));
		EXPECT_GT(m_scope->client->summary_reads, reads_before);
		EXPECT_EQ(m_scope->sounds, std::vector<std::string>{Resource("sounds/achievements/unlock.wav")});
		EXPECT_TRUE(m_scope->Notifications().empty());

		// The mastery notification follows the same option; its log line does not.
		Handle(MakeEvent(C::EVENT_GAME_COMPLETED));
		EXPECT_TRUE(m_scope->Notifications().empty());
		EXPECT_TRUE(log.Contains("Achievements: Game 55 complete"));
	}

	TEST_F(AchievementsEventsTest, LeaderboardNotificationsOffSilencesLeaderboardsOnly)
	{
		EmuConfig.Achievements.LeaderboardNotifications = false;
		C::Event submitted = MakeEvent(C::EVENT_LEADERBOARD_SUBMITTED);
		submitted.leaderboard = &m_records.score;
		Handle(submitted);
		C::Event started = MakeEvent(C::EVENT_LEADERBOARD_STARTED);
		started.leaderboard = &m_records.score;
		Handle(started);
		EXPECT_TRUE(m_scope->Notifications().empty());
		// The submission sound plays all the same.
		EXPECT_EQ(m_scope->sounds, std::vector<std::string>{Resource("sounds/achievements/lbsubmit.wav")});

		// Connection notifications always show.
		Handle(MakeEvent(C::EVENT_DISCONNECTED));
		EXPECT_EQ(m_scope->Notifications().size(), 1u);
	}

	TEST_F(AchievementsEventsTest, SpectatorModeLeavesSubmittingOut)
	{
		EmuConfig.Achievements.SpectatorMode = true;
		C::Event submitted = MakeEvent(C::EVENT_LEADERBOARD_SUBMITTED);
		submitted.leaderboard = &m_records.score;
		Handle(submitted);
		const std::vector<Notification> shown = m_scope->Notifications();
		ASSERT_EQ(shown.size(), 1u);
		EXPECT_EQ(shown[0].text, "Your Score: 000123");
	}

	TEST_F(AchievementsEventsTest, LaterLeaderboardNotificationReplacesTheEarlierOne)
	{
		C::Event started = MakeEvent(C::EVENT_LEADERBOARD_STARTED);
		started.leaderboard = &m_records.score;
		Handle(started);
		C::Event submitted = MakeEvent(C::EVENT_LEADERBOARD_SUBMITTED);
		submitted.leaderboard = &m_records.score;
		Handle(submitted);
		const std::vector<Notification> shown = m_scope->Notifications();
		ASSERT_EQ(shown.size(), 1u);
		EXPECT_EQ(shown[0].text, "Your Score: 000123 (Submitting)");
	}

	TEST_F(AchievementsEventsTest, ResetEventResetsTheRuntimeAndRefreshesTheSummary)
	{
		TestTempDir dir("achievements_events");
		TestLogCapture log(dir);
		m_scope->client->summary.num_unlocked_achievements = 9;
		Handle(MakeEvent(C::EVENT_RESET));
		EXPECT_TRUE(log.Contains("Resetting runtime due to reset event"));
		EXPECT_EQ(m_scope->client->resets, 1);
		auto lock = Achievements::GetLock();
		EXPECT_EQ(Achievements::State().game_summary.num_unlocked_achievements, 9u);
	}

	// --- Overlay state ------------------------------------------------------------------------------

	TEST_F(AchievementsEventsTest, ChallengeIndicatorIsListedOnceAndHiddenInPlace)
	{
		TestTempDir dir("achievements_events");
		TestLogCapture log(dir, Console::LogLevel::Verbose);
		C::Event show = MakeEvent(C::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW);
		show.achievement = &m_records.core;
		Handle(show);
		Handle(show);
		C::Event other = show;
		other.achievement = &m_records.unofficial;
		Handle(other);

		auto lock = Achievements::GetLock();
		std::vector<Achievements::ChallengeIndicator>& list = Achievements::State().active_challenges;
		ASSERT_EQ(list.size(), 2u);
		EXPECT_EQ(list[0].achievement, &m_records.core);
		EXPECT_EQ(list[1].achievement, &m_records.unofficial);
		EXPECT_TRUE(list[0].active);
		// Only the first show of an achievement is logged.
		const std::string text = log.Text();
		const std::string line = "Achievements: Show challenge indicator for 7 (First Steps)";
		ASSERT_NE(text.find(line), std::string::npos);
		EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);

		C::Event hide = MakeEvent(C::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE);
		hide.achievement = &m_records.core;
		Handle(hide);
		ASSERT_EQ(list.size(), 2u);
		EXPECT_FALSE(list[0].active);
		EXPECT_TRUE(list[1].active);
		EXPECT_TRUE(log.Contains("Achievements: Hide challenge indicator for 7 (First Steps)"));

		// Shown again before the overlay removed it: the same entry comes back.
		Handle(show);
		ASSERT_EQ(list.size(), 2u);
		EXPECT_TRUE(list[0].active);

		// Hiding one that is not listed changes nothing.
		C::Achievement stranger = m_records.core;
		hide.achievement = &stranger;
		Handle(hide);
		EXPECT_TRUE(list[0].active);
		EXPECT_TRUE(list[1].active);
	}

	TEST_F(AchievementsEventsTest, TrackersWithTheSameIdAreListedTwiceAndTheFirstIsChanged)
	{
		TestTempDir dir("achievements_events");
		TestLogCapture log(dir, Console::LogLevel::Verbose);
		C::LeaderboardTracker first = m_records.tracker;
		C::LeaderboardTracker second = m_records.tracker;
		second.display = "000060";
		C::Event show = MakeEvent(C::EVENT_LEADERBOARD_TRACKER_SHOW);
		show.leaderboard_tracker = &first;
		Handle(show);
		show.leaderboard_tracker = &second;
		Handle(show);

		auto lock = Achievements::GetLock();
		std::vector<Achievements::LeaderboardTracker>& list = Achievements::State().leaderboard_trackers;
		ASSERT_EQ(list.size(), 2u);
		EXPECT_EQ(list[0].text, "000050");
		EXPECT_EQ(list[1].text, "000060");
		EXPECT_TRUE(log.Contains("Achievements: Showing leaderboard tracker: 4: 000050"));

		C::LeaderboardTracker update = m_records.tracker;
		update.display = "000099";
		C::Event changed = MakeEvent(C::EVENT_LEADERBOARD_TRACKER_UPDATE);
		changed.leaderboard_tracker = &update;
		Handle(changed);
		EXPECT_EQ(list[0].text, "000099");
		EXPECT_EQ(list[1].text, "000060");
		EXPECT_TRUE(log.Contains("Achievements: Updating leaderboard tracker: 4: 000099"));

		C::Event hide = MakeEvent(C::EVENT_LEADERBOARD_TRACKER_HIDE);
		hide.leaderboard_tracker = &update;
		Handle(hide);
		EXPECT_FALSE(list[0].active);
		EXPECT_TRUE(list[1].active);
		EXPECT_TRUE(log.Contains("Achievements: Hiding leaderboard tracker: 4"));

		// An id nobody shows: nothing changes.
		C::LeaderboardTracker unknown;
		unknown.id = 99;
		unknown.display = "x";
		changed.leaderboard_tracker = &unknown;
		Handle(changed);
		hide.leaderboard_tracker = &unknown;
		Handle(hide);
		EXPECT_EQ(list.size(), 2u);
		EXPECT_EQ(list[1].text, "000060");
		EXPECT_TRUE(list[1].active);
	}

	TEST_F(AchievementsEventsTest, ProgressIndicatorIsCreatedOnceThenUpdatedAndHidden)
	{
		TestTempDir dir("achievements_events");
		TestLogCapture log(dir, Console::LogLevel::Verbose);
		auto lock = Achievements::GetLock();
		Achievements::ModuleState& s = Achievements::State();

		// Neither a hide nor an update makes one.
		Handle(MakeEvent(C::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE));
		C::Event update = MakeEvent(C::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE);
		update.achievement = &m_records.core;
		Handle(update);
		EXPECT_FALSE(s.has_progress_indicator);

		C::Event show = MakeEvent(C::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW);
		show.achievement = &m_records.core;
		Handle(show);
		ASSERT_TRUE(s.has_progress_indicator);
		EXPECT_EQ(s.progress_indicator.achievement, &m_records.core);
		EXPECT_TRUE(s.progress_indicator.active);
		EXPECT_TRUE(log.Contains("Achievements: Showing progress indicator: 7 (First Steps): 3/5"));

		Handle(MakeEvent(C::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE));
		EXPECT_TRUE(s.has_progress_indicator);
		EXPECT_FALSE(s.progress_indicator.active);
		EXPECT_TRUE(log.Contains("Achievements: Hiding progress indicator"));

		// An update brings it back with the new achievement and keeps its badge.
		s.progress_indicator.badge_path = "kept.png";
		update.achievement = &m_records.unofficial;
		Handle(update);
		EXPECT_TRUE(s.progress_indicator.active);
		EXPECT_EQ(s.progress_indicator.achievement, &m_records.unofficial);
		EXPECT_EQ(s.progress_indicator.badge_path, "kept.png");
	}

	TEST_F(AchievementsEventsTest, EventWithoutItsRecordChangesNothing)
	{
		for (uint32_t type : {C::EVENT_ACHIEVEMENT_TRIGGERED, C::EVENT_LEADERBOARD_SUBMITTED,
				 C::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, C::EVENT_LEADERBOARD_TRACKER_SHOW,
				 C::EVENT_LEADERBOARD_SCOREBOARD, C::EVENT_SUBSET_COMPLETED})
			Handle(MakeEvent(type));
		EXPECT_TRUE(m_scope->Notifications().empty());
		EXPECT_TRUE(m_scope->sounds.empty());
		auto lock = Achievements::GetLock();
		EXPECT_TRUE(Achievements::State().active_challenges.empty());
		EXPECT_TRUE(Achievements::State().leaderboard_trackers.empty());
	}

	// --- Summary ------------------------------------------------------------------------------------

	TEST_F(AchievementsEventsTest, SummaryNotificationByCountsAndMode)
	{
		struct SummaryCase
		{
			const char* name;
			uint32_t core, unofficial, unlocked, points, points_unlocked;
			bool hardcore;
			const char* title;
			const char* text;
		};
		const SummaryCase cases[] = {
			{"counts", 12, 0, 4, 120, 30, false, "Test Game", "You have unlocked 4 of 12 achievements, and earned 30 of 120 points."},
			{"hardcore", 1, 0, 1, 5, 5, true, "Test Game (Hardcore Mode)", "You have unlocked 1 of 1 achievements, and earned 5 of 5 points."},
			{"only unofficial", 0, 3, 0, 0, 0, false, "Test Game", "This game has no achievements."},
		};
		for (const SummaryCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			ImGuiFullscreen::ClearNotifications();
			m_scope->sounds.clear();
			{
				auto lock = Achievements::GetLock();
				Achievements::ModuleState& s = Achievements::State();
				s.hardcore_mode = c.hardcore;
				s.game_summary = {};
				s.game_summary.num_core_achievements = c.core;
				s.game_summary.num_unofficial_achievements = c.unofficial;
				s.game_summary.num_unlocked_achievements = c.unlocked;
				s.game_summary.points_core = c.points;
				s.game_summary.points_unlocked = c.points_unlocked;
				Achievements::DisplayAchievementSummary();
			}
			const std::vector<Notification> shown = m_scope->Notifications();
			ASSERT_EQ(shown.size(), 1u);
			EXPECT_EQ(shown[0].key, "achievement_summary");
			EXPECT_EQ(shown[0].duration, 5.0f);
			EXPECT_EQ(shown[0].title, c.title);
			EXPECT_EQ(shown[0].text, c.text);
			EXPECT_EQ(shown[0].image_path, EVENTS_GAME_ICON);
			EXPECT_EQ(m_scope->sounds, std::vector<std::string>{Resource("sounds/achievements/message.wav")});
		}

		// Notifications off: the information sound still plays.
		EmuConfig.Achievements.Notifications = false;
		ImGuiFullscreen::ClearNotifications();
		m_scope->sounds.clear();
		{
			auto lock = Achievements::GetLock();
			Achievements::DisplayAchievementSummary();
		}
		EXPECT_TRUE(m_scope->Notifications().empty());
		EXPECT_EQ(m_scope->sounds.size(), 1u);
	}

	// --- Sounds -------------------------------------------------------------------------------------

	TEST_F(AchievementsEventsTest, SoundFollowsItsOptionsAndFallsBackToTheDefault)
	{
		TestTempDir dir("achievements_sounds");
		const std::string own = dir.File("own.wav");
		ASSERT_TRUE(FileSystem::WriteBinaryFile(own.c_str(), "RIFF", 4));
		const std::string gone = dir.File("gone.wav");
		const std::string folder = dir.File("");

		struct SoundCase
		{
			const char* name;
			bool sound_effects;
			bool enabled;
			std::string configured;
			std::optional<std::string> played;
		};
		const SoundCase cases[] = {
			{"default", true, true, "", Resource("sounds/achievements/unlock.wav")},
			{"configured file", true, true, own, own},
			{"configured file is missing", true, true, gone, Resource("sounds/achievements/unlock.wav")},
			{"configured name is a folder", true, true, folder, Resource("sounds/achievements/unlock.wav")},
			{"this sound off", true, false, own, std::nullopt},
			{"sound effects off", false, true, own, std::nullopt},
		};
		for (const SoundCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			m_scope->sounds.clear();
			EmuConfig.Achievements.SoundEffects = c.sound_effects;
			Achievements::PlayNotificationSound(c.enabled, c.configured, "sounds/achievements/unlock.wav");
			if (c.played)
				EXPECT_EQ(m_scope->sounds, std::vector<std::string>{*c.played});
			else
				EXPECT_TRUE(m_scope->sounds.empty());
		}

		// With sound effects off an unlock is silent even with its own sound on.
		EmuConfig.Achievements.SoundEffects = false;
		EmuConfig.Achievements.UnlockSound = true;
		m_scope->sounds.clear();
		C::Event event = MakeEvent(C::EVENT_ACHIEVEMENT_TRIGGERED);
		event.achievement = &m_records.core;
		Handle(event);
		EXPECT_TRUE(m_scope->sounds.empty());
		EXPECT_EQ(m_scope->Notifications().size(), 1u);
	}
} // namespace AchievementsEventsTests
