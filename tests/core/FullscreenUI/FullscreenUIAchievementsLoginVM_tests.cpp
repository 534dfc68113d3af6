// The achievements login window over a VM replaying a dump of our own: the window is drawn and
// answered on the GS thread, the login job runs on the CPU thread and hands its result back through
// the GS ring, and the follow-up prompts' settings are applied on the CPU thread (applying them on the
// GS thread would wait for that thread's own ring).

#include "tests/core/Achievements/AchievementsTestLogin.h"
#include "tests/core/FullscreenUI/FullscreenUIVMTestSupport.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "core/Achievements/Achievements.h"
#include "core/Config.h"
#include "core/FullscreenUI/FullscreenUIAchievementsLogin.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

#include <string>

namespace FullscreenUIAchievementsLoginVMTest
{
	using TestFullscreenUI::AchievementsLoginState;

	class LoginWindowVMTest : public FullscreenUIVMTestSupport::Fixture
	{
	protected:
		void TearDown() override
		{
			OnGSThread([]() { FullscreenUI::CloseAchievementsLoginWindow(); });
			FullscreenUIVMTestSupport::Fixture::TearDown();
		}

		static AchievementsLoginState State()
		{
			return OnGSThread<AchievementsLoginState>([]() { return TestFullscreenUI::GetAchievementsLoginState(); });
		}

		// Clicks the first button of the window as the GS thread last drew it.
		static void ClickFirstButton()
		{
			const ImRect rect =
				OnGSThread<ImRect>([]() { return TestFullscreenUI::GetDrawnAchievementsLogin().first.rect; });
			ASSERT_GT(rect.GetWidth(), 0.0f);
			OnGSThread([rect]() {
				ImGuiCompat::AddMousePosEvent(rect.GetCenter().x, rect.GetCenter().y);
				ImGuiCompat::AddMouseButtonEvent(0, true);
			});
			PresentFrames(1);
			OnGSThread([]() { ImGuiCompat::AddMouseButtonEvent(0, false); });
			// Input posted before a present applies at its end: the release is seen one frame later.
			PresentFrames(2);
		}

		SettingsWidgetRecorderTest::Recorder m_rec;
		AchievementsTestLogin::MemorySecrets m_secrets;
		AchievementsTestLogin::FakeLogin m_login;
	};

	TEST_F(LoginWindowVMTest, PromptsFinishAndTheirSettingsApplyOnTheCPUThread)
	{
		const std::string dump = WriteDump("login.gs");
		FullscreenUI::DoStartPath(dump);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		ASSERT_EQ(VMManager::GetState(), VMState::Running);
		SetDisplay();
		TestHost::RunQueuedOnCPUThread();
		ASSERT_FALSE(EmuConfig.Achievements.Enabled);

		OnGSThread([]() {
			TestFullscreenUI::SetAchievementsLoginFields("player", "hunter2");
			FullscreenUI::OpenAchievementsLoginWindow();
		});
		PresentFrames(3);
		ASSERT_EQ(State(), AchievementsLoginState::Idle);

		// The job goes to the CPU thread; its result comes back through the GS ring.
		ClickFirstButton();
		ASSERT_EQ(State(), AchievementsLoginState::LoggingIn);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		MTGS::WaitGS(false);
		ASSERT_EQ(State(), AchievementsLoginState::LoggedIn);
		EXPECT_TRUE(OnGSThread<bool>([]() { return TestFullscreenUI::IsAchievementsLoginPasswordCleared(); }));
		EXPECT_TRUE(m_secrets.HasToken());
		PresentFrames(1);

		// "Dismiss", then yes to both prompts, answered on the GS thread as the widget library does.
		ClickFirstButton();
		ASSERT_EQ(State(), AchievementsLoginState::Closed);
		for (const char* title : {"Enable Achievements", "Enable Hardcore Mode"})
		{
			SCOPED_TRACE(title);
			ASSERT_TRUE(OnGSThread<bool>([this]() { return m_rec.confirm.has_value(); }));
			EXPECT_EQ(OnGSThread<std::string>([this]() { return m_rec.confirm->title; }), title);
			OnGSThread([this]() { m_rec.AnswerConfirm(true); });
		}
		EXPECT_FALSE(OnGSThread<bool>([this]() { return m_rec.confirm.has_value(); }));

		// Written at once, applied when the CPU thread runs what was queued.
		EXPECT_TRUE(Host::GetBaseBoolSettingValue("Achievements", "Enabled", false));
		EXPECT_TRUE(Host::GetBaseBoolSettingValue("Achievements", "ChallengeMode", false));
		EXPECT_FALSE(EmuConfig.Achievements.Enabled);
		EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 2u);
		EXPECT_TRUE(EmuConfig.Achievements.Enabled);
		EXPECT_TRUE(EmuConfig.Achievements.ChallengeMode);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
	}
} // namespace FullscreenUIAchievementsLoginVMTest
