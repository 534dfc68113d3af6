// The achievements login window over the full-screen UI's real ImGui frames, its buttons clicked
// with the mouse, with a login of the test's own on the CPU thread's queue (held until the test runs
// it): its three states, the back input while logging in, the password buffer after success, failure
// and close, the field's length, and the follow-up prompts for each state of the two switches.

#include "tests/core/Achievements/AchievementsTestLogin.h"
#include "tests/core/FullscreenUI/SettingsPageTestSupport.h"

#include "core/Achievements/Achievements.h"
#include "core/FullscreenUI/FullscreenUIAchievementsLogin.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/VM/VMManager.h"
#include "tests/support/AchievementsTestSeams.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace FullscreenUIAchievementsLoginTest
{
	using AchievementsTestLogin::FakeLogin;
	using AchievementsTestLogin::MemorySecrets;
	using TestFullscreenUI::AchievementsLoginState;

	const std::string LOGIN_FAILED = std::string("Login failed.\nError: ") + AchievementsTestLogin::REFUSAL +
									 "\n\nPlease check your username and password, and try again.";

	class LoginWindowTest : public SettingsPageTest::PageFixture
	{
	protected:
		void TearDown() override
		{
			FullscreenUI::CloseAchievementsLoginWindow();
			TestAchievements::SetGame({});
			// Settings applied with achievements enabled started the module's client, which lives for
			// the process: it would answer for the user and the game of the tests that follow.
			Achievements::Shutdown(false);
			m_secrets.reset();
			SettingsPageTest::PageFixture::TearDown();
		}

		// What the window drew in the last frame.
		static TestFullscreenUI::DrawnAchievementsLogin Frame() { return TestFullscreenUI::GetDrawnAchievementsLogin(); }

		// A button acts when drawn in its own colour: an unusable one is grey, or faded out.
		static bool Usable(const TestFullscreenUI::DrawnButton& button)
		{
			return !TestFullscreenUI::IsGreyColour(button.fill) && !TestFullscreenUI::IsFadedColour(button.fill);
		}

		static AchievementsLoginState State() { return TestFullscreenUI::GetAchievementsLoginState(); }

		void OpenWindow(const char* username, const char* password)
		{
			TestFullscreenUI::SetAchievementsLoginFields(username, password);
			FullscreenUI::OpenAchievementsLoginWindow();
			Draw();
			Draw();
			ASSERT_TRUE(Frame().drawn);
		}

		void Click(const ImRect& rect)
		{
			ASSERT_GT(rect.GetWidth(), 0.0f);
			ImGuiCompat::AddMousePosEvent(rect.GetCenter().x, rect.GetCenter().y);
			ImGuiCompat::AddMouseButtonEvent(0, true);
			Draw();
			ImGuiCompat::AddMouseButtonEvent(0, false);
			Draw();
		}

		// "Login" pressed with the fields filled, and the job run on the CPU thread.
		void LogIn(const char* username = "player", const char* password = "hunter2")
		{
			OpenWindow(username, password);
			Click(Frame().first.rect);
			ASSERT_EQ(State(), AchievementsLoginState::LoggingIn);
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
			Draw();
		}

		// Logged in, then "Dismiss": the follow-up prompts begin.
		void LogInAndDismiss()
		{
			ASSERT_NO_FATAL_FAILURE(LogIn());
			ASSERT_EQ(State(), AchievementsLoginState::LoggedIn);
			Click(Frame().first.rect);
			ASSERT_EQ(State(), AchievementsLoginState::Closed);
		}

		std::optional<MemorySecrets> m_secrets{std::in_place};
		FakeLogin m_login;
	};

	TEST_F(LoginWindowTest, StatesShowTheirFieldsAndButtons)
	{
		struct Expected
		{
			const char* step;
			AchievementsLoginState state;
			bool fields_enabled;
			std::string status;
			std::string first;
			bool first_usable;
			std::string second;
			// Drawn faded out: it takes no input.
			bool second_faded;
		};
		const auto check = [&](const Expected& e) {
			SCOPED_TRACE(e.step);
			EXPECT_EQ(State(), e.state);
			EXPECT_TRUE(Frame().drawn);
			EXPECT_EQ(Frame().fields_enabled, e.fields_enabled);
			EXPECT_EQ(Frame().status, e.status);
			EXPECT_EQ(Frame().first.label, e.first);
			EXPECT_EQ(Usable(Frame().first), e.first_usable);
			EXPECT_EQ(Frame().second.label, e.second);
			EXPECT_EQ(TestFullscreenUI::IsFadedColour(Frame().second.fill), e.second_faded);
		};

		OpenWindow("", "");
		check({"idle, empty", AchievementsLoginState::Idle, true, "", "Login", false, "Cancel", false});
		// An unusable "Login" does nothing when pressed.
		Click(Frame().first.rect);
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		TestFullscreenUI::SetAchievementsLoginFields("player", "");
		Draw();
		check({"idle, no password", AchievementsLoginState::Idle, true, "", "Login", false, "Cancel", false});
		TestFullscreenUI::SetAchievementsLoginFields("", "hunter2");
		Draw();
		check({"idle, no user name", AchievementsLoginState::Idle, true, "", "Login", false, "Cancel", false});
		TestFullscreenUI::SetAchievementsLoginFields("player", "hunter2");
		Draw();
		check({"idle, filled", AchievementsLoginState::Idle, true, "", "Login", true, "Cancel", false});

		Click(Frame().first.rect);
		Draw();
		check({"logging in", AchievementsLoginState::LoggingIn, false, "Logging in...", "Login", false, "Cancel", false});
		// "Cancel" looks the same while the job runs, but does nothing.
		Click(Frame().second.rect);
		check({"logging in, cancel pressed", AchievementsLoginState::LoggingIn, false, "Logging in...", "Login", false,
			"Cancel", false});
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		Draw();
		check({"logged in", AchievementsLoginState::LoggedIn, false, "Successfully logged in as player.", "Dismiss", true,
			"Login", true});
	}

	TEST_F(LoginWindowTest, SuccessEmptiesThePasswordAndTheBackInputWaitsForIt)
	{
		OpenWindow("us er/?#\xc3\xa9", "p@ss word");
		Click(Frame().first.rect);
		ASSERT_EQ(State(), AchievementsLoginState::LoggingIn);

		// While the job is queued, neither the back input nor "Cancel" closes the window, and a second
		// press of "Login" starts no second job.
		TapKey(ImGuiCompatKey::Escape);
		Click(Frame().second.rect);
		Click(Frame().first.rect);
		EXPECT_EQ(State(), AchievementsLoginState::LoggingIn);
		EXPECT_TRUE(FullscreenUI::IsAchievementsLoginWindowShown());
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);

		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		ASSERT_EQ(m_login.Calls().size(), 1u);
		EXPECT_EQ(m_login.Calls()[0].username, "us er/?#\xc3\xa9");
		EXPECT_EQ(m_login.Calls()[0].password, "p@ss word");
		EXPECT_EQ(State(), AchievementsLoginState::LoggedIn);
		EXPECT_TRUE(TestFullscreenUI::IsAchievementsLoginPasswordCleared());
		EXPECT_EQ(TestFullscreenUI::GetAchievementsLoginUsername(), "us er/?#\xc3\xa9");
		EXPECT_TRUE(m_secrets->HasToken());
		Draw();

		// Now the back input acts as "Dismiss": closed, both fields emptied, the prompts begin.
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(State(), AchievementsLoginState::Closed);
		EXPECT_EQ(TestFullscreenUI::GetAchievementsLoginUsername(), "");
		ASSERT_TRUE(m_rec.confirm.has_value());
		EXPECT_EQ(m_rec.confirm->title, "Enable Achievements");
		Draw();
		EXPECT_FALSE(FullscreenUI::IsAchievementsLoginWindowShown());

		// Opened again: Idle, not the last login's success (shown from its second frame: the popup
		// sizes itself in the first).
		FullscreenUI::OpenAchievementsLoginWindow();
		Draw();
		Draw();
		EXPECT_EQ(State(), AchievementsLoginState::Idle);
		EXPECT_EQ(Frame().first.label, "Login");
	}

	TEST_F(LoginWindowTest, FailureKeepsTheFieldsAndShowsTheRefusal)
	{
		m_login.SetSucceed(false);
		ASSERT_NO_FATAL_FAILURE(LogIn("player", "wrong"));
		EXPECT_EQ(State(), AchievementsLoginState::Idle);
		EXPECT_EQ(TestFullscreenUI::GetAchievementsLoginUsername(), "player");
		EXPECT_EQ(TestFullscreenUI::GetAchievementsLoginPassword(), "wrong");
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0], std::make_pair(std::string("\uF071"), LOGIN_FAILED));
		EXPECT_FALSE(m_secrets->HasToken());
		EXPECT_TRUE(Frame().fields_enabled);
		EXPECT_TRUE(Usable(Frame().first));

		// Corrected and tried again.
		m_login.SetSucceed(true);
		TestFullscreenUI::SetAchievementsLoginFields("player", "right");
		Draw();
		Click(Frame().first.rect);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(State(), AchievementsLoginState::LoggedIn);
		EXPECT_EQ(m_login.Calls().back().password, "right");
	}

	TEST_F(LoginWindowTest, CancelAndBackInputCloseAndEmptyTheFields)
	{
		for (const bool back : {false, true})
		{
			SCOPED_TRACE(back ? "back input" : "Cancel");
			OpenWindow("player", "hunter2");
			if (back)
				TapKey(ImGuiCompatKey::Escape);
			else
				Click(Frame().second.rect);
			EXPECT_EQ(State(), AchievementsLoginState::Closed);
			EXPECT_EQ(TestFullscreenUI::GetAchievementsLoginUsername(), "");
			EXPECT_TRUE(TestFullscreenUI::IsAchievementsLoginPasswordCleared());
			EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
			EXPECT_FALSE(m_rec.confirm.has_value()) << "no prompts without a login";
			Draw();
			EXPECT_FALSE(FullscreenUI::IsAchievementsLoginWindowShown());
		}
	}

	TEST_F(LoginWindowTest, SuccessLineSaysUnknownForAnEmptyStoredName)
	{
		ASSERT_NO_FATAL_FAILURE(LogIn());
		Store(&Base(), "Achievements", "Username", "");
		Draw();
		EXPECT_EQ(Frame().status, "Successfully logged in as Unknown.");
	}

	TEST_F(LoginWindowTest, UserNameFieldHoldsAtMost255Bytes)
	{
		OpenWindow("", "");
		Click(Frame().username);
		ImGuiCompat::AddInputCharactersUTF8(std::string(300, 'n'));
		Draw();
		Draw();
		EXPECT_EQ(TestFullscreenUI::GetAchievementsLoginUsername(), std::string(255, 'n'));
	}

	TEST_F(LoginWindowTest, FollowUpPromptsForEachStateOfTheSwitches)
	{
		struct Case
		{
			const char* name;
			bool enabled;
			bool hardcore;
			bool game;
			// Each prompt expected in turn, and the answer given.
			std::vector<std::pair<std::string, bool>> prompts;
			bool enabled_after;
			bool hardcore_after;
			// What was queued on the CPU thread: settings applied and a reset.
			size_t queued;
		};
		const Case cases[] = {
			{"both off, yes to both", false, false, false, {{"Enable Achievements", true}, {"Enable Hardcore Mode", true}},
				true, true, 2},
			{"both off, no to both", false, false, false, {{"Enable Achievements", false}, {"Enable Hardcore Mode", false}},
				false, false, 0},
			{"both off, no then yes", false, false, false,
				{{"Enable Achievements", false}, {"Enable Hardcore Mode", true}}, false, true, 1},
			{"tracking on", true, false, false, {{"Enable Hardcore Mode", true}}, true, true, 1},
			{"hardcore on", false, true, false, {{"Enable Achievements", true}}, true, true, 1},
			{"both on", true, true, false, {}, true, true, 0},
			{"game active, reset declined", true, false, true, {{"Enable Hardcore Mode", true}, {"Reset System", false}},
				true, true, 1},
			// No VM: the reset is asked for all the same, and nothing happens on yes.
			{"game active, no VM", true, false, true, {{"Enable Hardcore Mode", true}, {"Reset System", true}}, true,
				true, 1},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			TestHost::Reset();
			m_rec.confirm.reset();
			Store(&Base(), "Achievements", "Enabled", c.enabled ? "true" : "false");
			Store(&Base(), "Achievements", "ChallengeMode", c.hardcore ? "true" : "false");
			TestAchievements::SetGame(c.game ? TestAchievements::GameInfo{9, "Game", "", true} :
													 TestAchievements::GameInfo{});
			ASSERT_NO_FATAL_FAILURE(LogInAndDismiss());

			for (const auto& [title, answer] : c.prompts)
			{
				ASSERT_TRUE(m_rec.confirm.has_value()) << title;
				EXPECT_EQ(m_rec.confirm->title, title);
				EXPECT_TRUE(m_rec.confirm->first_is_default);
				EXPECT_EQ(m_rec.confirm->first_button, "\uF00C Yes");
				EXPECT_EQ(m_rec.confirm->second_button, "\uF00D No");
				m_rec.AnswerConfirm(answer);
			}
			EXPECT_FALSE(m_rec.confirm.has_value());
			EXPECT_EQ(Host::GetBaseBoolSettingValue("Achievements", "Enabled", false), c.enabled_after);
			EXPECT_EQ(Host::GetBaseBoolSettingValue("Achievements", "ChallengeMode", false), c.hardcore_after);
			// The settings are applied on the CPU thread, never in the callback.
			EXPECT_EQ(TestHost::GetQueuedCount(), c.queued);
			if (c.queued > 0)
			{
				TestHost::RunQueuedOnCPUThread();
				EXPECT_EQ(EmuConfig.Achievements.Enabled, c.enabled_after);
				EXPECT_EQ(EmuConfig.Achievements.ChallengeMode, c.hardcore_after);
			}
		}
	}

	TEST_F(LoginWindowTest, ResetPromptResetsAValidVM)
	{
		Store(&Base(), "Achievements", "Enabled", "true");
		TestAchievements::SetGame({9, "Game", "", false});
		ASSERT_NO_FATAL_FAILURE(LogInAndDismiss());
		ASSERT_TRUE(m_rec.confirm.has_value());
		m_rec.AnswerConfirm(true);
		ASSERT_TRUE(m_rec.confirm.has_value());
		EXPECT_EQ(m_rec.confirm->title, "Reset System");
		EXPECT_EQ(m_rec.confirm->message,
			"Hardcore mode will not be enabled until the system is reset. Do you want to reset the system now?");
		TestHost::Reset();
		VMManager::SetState(VMState::Running);
		m_rec.AnswerConfirm(true);
		// The reset is posted to the CPU thread (which finds the VM gone and does nothing).
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		VMManager::SetState(VMState::Shutdown);
		TestHost::RunQueuedOnCPUThread();
	}
} // namespace FullscreenUIAchievementsLoginTest
