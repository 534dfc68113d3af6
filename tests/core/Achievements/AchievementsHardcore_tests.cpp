// Hardcore mode: when a boot or reset switches it on or off, how it is given up, the messages that
// announce it and the texts of the confirmation prompt. A stub client stands behind the module.

#include "tests/core/Achievements/AchievementsModuleScope.h"

#include "core/Achievements/RAIntegration.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace AchievementsHardcoreTests
{
	// The tests compare these whole strings with the captured log, so a change to the wording, or
	// to the key in brackets, has to be made here too. The key tells the status messages from the
	// deferred one.
	constexpr const char* ENABLED_LINE = "OSD [hardcore_status]: Hardcore mode is now enabled.";
	constexpr const char* DISABLED_LINE = "OSD [hardcore_status]: Hardcore mode is now disabled.";
	constexpr const char* DEFERRED_LINE = "OSD [hardcore_on_reset]: Hardcore mode will be enabled on system reset.";

	size_t CountOf(const std::string& text, const std::string& what)
	{
		size_t n = 0;
		// The search resumes one character after each hit, so overlapping matches count too: "aa"
		// is found twice in "aaa".
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			n++;
		return n;
	}

	// Takes the module's lock for the read, as the tests do for their own accesses to State().
	bool HardcoreFlag()
	{
		auto lock = Achievements::GetLock();
		return Achievements::State().hardcore_mode;
	}

	// Each test gets a temp folder, a log capture and a module scope with its stub client. Tests
	// set the wanted mode in EmuConfig, call the module, then compare the flag, the client's
	// recorded switches and the new part of the log.
	class AchievementsHardcoreTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_dir.emplace("achievements_hardcore");
			// The capture is built on the folder, so the folder has to exist first.
			m_log.emplace(*m_dir, Console::LogLevel::Verbose);
			m_scope.emplace();
			// The announcements reach the screen through the GS thread's tasks.
			bool routed = false;
			// A probe for the whole route. If queued tasks never ran, the tests that expect no
			// message would pass without proving anything.
			Achievements::QueueGSTask([&routed]() { routed = true; });
			m_scope->RunGSTasks();
			ASSERT_TRUE(routed) << "the module's tasks do not reach the GS thread";
		}

		void TearDown() override
		{
			// Reverse order of SetUp: the module goes while its log is still captured, and the
			// capture goes before the folder it was given.
			m_scope.reset();
			m_log.reset();
			m_dir.reset();
		}

		// The log since the last call, with the GS thread's tasks run first.
		std::string TakeLog()
		{
			m_scope->RunGSTasks();
			const std::string text = m_log->Text();
			// substr throws when the start lies past the end, so the start is clamped: with 100
			// characters seen and a text of 40, it starts at 40 and returns an empty string.
			std::string fresh = text.substr(std::min(m_log_seen, text.size()));
			m_log_seen = text.size();
			return fresh;
		}

		// Puts a user straight on the stub client without any login request. The user lives on
		// that client, so a test that rebuilds m_scope has to call this again.
		void LogIn()
		{
			AchievementsClient::User user;
			user.username = "alice";
			user.display_name = "Alice A.";
			m_scope->client->user = user;
		}

		std::optional<TestTempDir> m_dir;
		std::optional<TestLogCapture> m_log;
		std::optional<AchievementsModuleScope> m_scope;
		// Length of the log text already handed out. It belongs to m_log, so it stays valid when a
		// test replaces only m_scope.
		size_t m_log_seen = 0;
	};

	TEST_F(AchievementsHardcoreTest, BootAndResetSwitchItAsWantedAndPossible)
	{
		// One value per row, so the pending states are tested with no user set.
		enum class Login
		{
			None,
			LoggedIn,
			LoginPending,
			GameLoadPending,
		};
		// The first five fields after the name are the input. `changed` is the expected return
		// value and `now_on` the expected flag; in each row `changed` is true exactly when
		// `was_on` and `now_on` differ.
		struct TransitionCase
		{
			const char* name;
			bool booting;
			bool challenge_mode;
			Login login;
			bool game_has_achievements;
			bool was_on;
			bool changed;
			bool now_on;
		};
		// Boot and reset differ when the game has no achievements: wanted and logged in, the mode
		// goes on at boot but stays off at reset. A pending game load lets a reset switch it on,
		// while a pending login alone does not.
		const TransitionCase cases[] = {
			{"boot, wanted, logged in, achievements", true, true, Login::LoggedIn, true, false, true, true},
			{"boot, wanted, logged in, none", true, true, Login::LoggedIn, false, false, true, true},
			{"boot, wanted, login pending", true, true, Login::LoginPending, false, false, true, true},
			{"boot, wanted, game load pending", true, true, Login::GameLoadPending, false, false, true, true},
			{"boot, wanted, nobody logged in", true, true, Login::None, true, false, false, false},
			{"boot, not wanted", true, false, Login::LoggedIn, true, false, false, false},
			{"reset, wanted, logged in, achievements", false, true, Login::LoggedIn, true, false, true, true},
			{"reset, wanted, logged in, none", false, true, Login::LoggedIn, false, false, false, false},
			{"reset, wanted, login pending, none", false, true, Login::LoginPending, false, false, false, false},
			{"reset, wanted, game load pending", false, true, Login::GameLoadPending, false, false, true, true},
			{"reset, wanted, nobody logged in", false, true, Login::None, true, false, false, false},
			{"reset, given up, logged in", false, false, Login::LoggedIn, true, true, true, false},
			{"boot, given up, logged in", true, false, Login::LoggedIn, true, true, true, false},
			{"reset, logged out while on", false, true, Login::None, true, true, true, false},
			{"reset, already on", false, true, Login::LoggedIn, true, true, false, true},
		};

		for (const TransitionCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			// A new module for each row, so no user, game or recorded switch carries over from the
			// row before.
			m_scope.reset();
			m_scope.emplace();
			EmuConfig.Achievements.ChallengeMode = c.challenge_mode;
			FakeAchievementsClient* client = m_scope->client;
			if (c.login == Login::LoggedIn)
				LogIn();
			client->login_pending = (c.login == Login::LoginPending);
			client->game_load_pending = (c.login == Login::GameLoadPending);
			{
				auto lock = Achievements::GetLock();
				// Written directly instead of through the module, so the client records no switch
				// for the starting state and its list holds only what the tested call did.
				Achievements::State().hardcore_mode = c.was_on;
			}
			AchievementsModuleScope::LoadGame(55, "Test Game", c.game_has_achievements, false);

			EXPECT_EQ(Achievements::ResetHardcoreMode(c.booting), c.changed);
			EXPECT_EQ(HardcoreFlag(), c.now_on);
			// The client is told exactly when the flag changed.
			if (c.changed)
				EXPECT_EQ(client->hardcore_switches, std::vector<bool>{c.now_on});
			else
				EXPECT_TRUE(client->hardcore_switches.empty());
		}
	}

	TEST_F(AchievementsHardcoreTest, PendingLoginRequestCountsAsALogin)
	{
		EmuConfig.Achievements.ChallengeMode = true;
		{
			auto lock = Achievements::GetLock();
			// No user is set and the client's login_pending is untouched, so the module's own
			// request is all that makes the switch possible.
			Achievements::State().login_request = 3;
		}
		EXPECT_TRUE(Achievements::ResetHardcoreMode(true));
		EXPECT_TRUE(HardcoreFlag());
	}

	TEST_F(AchievementsHardcoreTest, InactiveModuleReportsNoChange)
	{
		m_scope.reset();
		m_scope.emplace();
		{
			auto lock = Achievements::GetLock();
			Achievements::State().client.reset();
			// This pointed at the client just released, so it is cleared under the same lock.
			m_scope->client = nullptr;
		}
		EmuConfig.Achievements.ChallengeMode = true;
		EXPECT_FALSE(Achievements::ResetHardcoreMode(true));
		Achievements::DisableHardcoreMode();
		EXPECT_FALSE(HardcoreFlag());
		// Searches for the bare prefix, which rules out the deferred message as well as the status
		// ones.
		EXPECT_EQ(TakeLog().find("OSD"), std::string::npos);
	}

	TEST_F(AchievementsHardcoreTest, DisableTwiceAnnouncesOnce)
	{
		LogIn();
		EmuConfig.Achievements.ChallengeMode = true;
		ASSERT_TRUE(Achievements::ResetHardcoreMode(true));
		// Drops the output of the boot, so the count below covers only the two disable calls.
		TakeLog();

		Achievements::DisableHardcoreMode();
		Achievements::DisableHardcoreMode();
		EXPECT_FALSE(HardcoreFlag());
		EXPECT_EQ(CountOf(TakeLog(), DISABLED_LINE), 1u);
		// The first entry comes from the boot; the second disable adds none. The extra parentheses
		// keep the macro from splitting the braces at the comma.
		EXPECT_EQ(m_scope->client->hardcore_switches, (std::vector<bool>{true, false}));
	}

	TEST_F(AchievementsHardcoreTest, DumpReplayGivesItUpWithTheMessage)
	{
		// A VM that boots to replay a GS dump calls DisableHardcoreMode instead of ResetHardcoreMode:
		// whatever was wanted, the flag goes off and the client is told.
		LogIn();
		EmuConfig.Achievements.ChallengeMode = true;
		AchievementsModuleScope::LoadGame(55, "Test Game", true, true);
		ASSERT_TRUE(Achievements::ResetHardcoreMode(true));
		TakeLog();

		Achievements::DisableHardcoreMode();
		EXPECT_FALSE(HardcoreFlag());
		EXPECT_FALSE(m_scope->client->IsHardcoreEnabled());
		EXPECT_EQ(CountOf(TakeLog(), DISABLED_LINE), 1u);
		// With a game loaded the summary says it again, without "(Hardcore Mode)".
		const auto shown = m_scope->Notifications();
		// Must be an ASSERT, since back() on an empty list is undefined.
		ASSERT_FALSE(shown.empty());
		EXPECT_EQ(shown.back().key, "achievement_summary");
		EXPECT_EQ(shown.back().title, "Test Game");
	}

	// The phases build on each other: each starts from the flag the previous one left, which is
	// why the switches are asserted.
	TEST_F(AchievementsHardcoreTest, AnnouncementNeedsAVMAndAGameOrAForcedMessage)
	{
		LogIn();
		EmuConfig.Achievements.ChallengeMode = true;

		// Switched on at boot before the game is known: no message.
		ASSERT_TRUE(Achievements::ResetHardcoreMode(true));
		EXPECT_EQ(TakeLog().find("OSD [hardcore_status]"), std::string::npos);

		// With a game loaded the change is announced and the summary comes with it.
		AchievementsModuleScope::LoadGame(55, "Test Game", true, true);
		EmuConfig.Achievements.ChallengeMode = false;
		ASSERT_TRUE(Achievements::ResetHardcoreMode(false));
		EXPECT_EQ(CountOf(TakeLog(), DISABLED_LINE), 1u);
		EmuConfig.Achievements.ChallengeMode = true;
		ASSERT_TRUE(Achievements::ResetHardcoreMode(false));
		EXPECT_EQ(CountOf(TakeLog(), ENABLED_LINE), 1u);
		const auto shown = m_scope->Notifications();
		ASSERT_FALSE(shown.empty());
		EXPECT_EQ(shown.back().title, "Test Game (Hardcore Mode)");
		// One sound for each of the two announced changes; the silent switch at boot added none.
		EXPECT_EQ(m_scope->sounds.size(), 2u);

		// No VM: the flag still changes, silently.
		AchievementsModuleScope::SetValidVM(false);
		// The flag is still on from the last reset, so there is a real change to keep silent
		// about.
		Achievements::DisableHardcoreMode();
		EXPECT_FALSE(HardcoreFlag());
		EXPECT_EQ(TakeLog().find("OSD [hardcore_status]"), std::string::npos);
	}

	TEST_F(AchievementsHardcoreTest, DeferredMessageOnlyWhileWantedAndOff)
	{
		struct DeferredCase
		{
			const char* name;
			bool valid_vm;
			bool challenge_mode;
			bool on;
			bool shown;
		};
		const DeferredCase cases[] = {
			{"wanted and off", true, true, false, true},
			{"already on", true, true, true, false},
			{"not wanted", true, false, false, false},
			{"no VM", false, true, false, false},
		};
		// The rows share one module, so each sets all three inputs again, and TakeLog limits the
		// count to the row's own output.
		for (const DeferredCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			AchievementsModuleScope::SetValidVM(c.valid_vm);
			EmuConfig.Achievements.ChallengeMode = c.challenge_mode;
			{
				auto lock = Achievements::GetLock();
				Achievements::State().hardcore_mode = c.on;
			}
			Achievements::DisplayHardcoreDeferredMessage();
			EXPECT_EQ(CountOf(TakeLog(), DEFERRED_LINE), c.shown ? 1u : 0u);
		}
	}

	TEST_F(AchievementsHardcoreTest, ExternalLibraryDecides)
	{
		// The library attaches nothing and answers "not in hardcore mode": a flag left on follows it.
		{
			auto lock = Achievements::GetLock();
			Achievements::State().client.reset();
			m_scope->client = nullptr;
			Achievements::State().using_ra_integration = true;
			Achievements::State().hardcore_mode = true;
		}
		// The premise of the test: with any other answer the results below would mean something
		// else.
		ASSERT_EQ(Achievements::RAIntegration::IsHardcoreActive(), 0);
		EXPECT_TRUE(Achievements::ResetHardcoreMode(false));
		EXPECT_FALSE(HardcoreFlag());
		// The flag already matches the library's answer, so even a boot reports no change.
		EXPECT_FALSE(Achievements::ResetHardcoreMode(true));

		{
			auto lock = Achievements::GetLock();
			// Switched on again by hand, so that the disable call has something to turn off.
			Achievements::State().hardcore_mode = true;
		}
		Achievements::DisableHardcoreMode();
		EXPECT_FALSE(HardcoreFlag());
	}

	// A plain TEST, because the texts are checked without a module or client being set up.
	TEST(AchievementsHardcoreTexts, ConfirmPromptNamesTheActionTwice)
	{
		EXPECT_EQ(Achievements::GetHardcoreModeConfirmTitle(), "Confirm Hardcore Mode");
		EXPECT_EQ(Achievements::GetHardcoreModeConfirmMessage("Load State"),
			"Load State cannot be performed while hardcore mode is active. Do you want to disable hardcore mode? "
			"Load State will be cancelled if you select No.");
		// A brace in the action's name is text, not a format field.
		EXPECT_EQ(Achievements::GetHardcoreModeConfirmMessage("{1}").substr(0, 4), "{1} ");
	}
} // namespace AchievementsHardcoreTests
