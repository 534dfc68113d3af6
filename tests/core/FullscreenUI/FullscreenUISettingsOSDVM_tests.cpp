// The on-screen display page and the settings reset over a VM replaying a dump of our own: the page's
// rows are applied on the CPU thread and reach the GS thread's copy of the options, which the overlay
// draws from; the reset's answer comes back to the GS thread as its toast.

#include "tests/core/FullscreenUI/FullscreenUIVMTestSupport.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "common/INISettingsInterface.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/GS/GS.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/TestOverlayTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace FullscreenUISettingsOSDVMTest
{
	using FullscreenUI::MainWindowType;
	using FullscreenUI::SettingsPage;

	class SettingsOSDVMTest : public FullscreenUIVMTestSupport::Fixture
	{
	protected:
		void TearDown() override
		{
			FullscreenUIVMTestSupport::Fixture::TearDown();
			TestFullscreenUI::SetGameSettings(nullptr);
		}

		// Boots the dump and opens the global settings at `page`.
		void StartAtPage(SettingsPage page)
		{
			const std::string dump = WriteDump("osd.gs");
			FullscreenUI::DoStartPath(dump);
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
			ASSERT_EQ(VMManager::GetState(), VMState::Running);
			SetDisplay();
			OnGSThread([page]() {
				FullscreenUI::SwitchToSettings();
				TestFullscreenUI::SetSettingsPage(page);
			});
			PresentFrames(2);
			ASSERT_EQ(Window(), MainWindowType::Settings);
			TestHost::RunQueuedOnCPUThread();
		}

		// Presses a row in the next frame on the GS thread.
		void PressRow(const std::string& title)
		{
			m_rec.Press(title);
			m_rec.NewFrame();
			PresentFrames(1);
		}

		// The performance block's texts of one overlay pass on the GS thread, from its copy of the
		// options.
		static std::string OverlayText()
		{
			return OnGSThread<std::string>([]() {
				return TestOverlays::PerformanceTextOfPass([]() { ImGuiOverlays::RenderOverlays(GSGetOptions()); });
			});
		}

		SettingsWidgetRecorderTest::Recorder m_rec;
	};

	TEST_F(SettingsOSDVMTest, ShowFPSAndOSDScaleReachTheOverlayAfterTheApply)
	{
		StartAtPage(SettingsPage::OSD);
		EXPECT_FALSE(OnGSThread<bool>([]() { return GSGetOptions().OsdShowFPS; }));
		EXPECT_EQ(OverlayText().find("FPS:"), std::string::npos) << OverlayText();

		PressRow("\uF008 Show FPS");
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u) << "the apply, queued at the frame's end";
		EXPECT_FALSE(OnGSThread<bool>([]() { return GSGetOptions().OsdShowFPS; })) << "not before the apply";
		EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_TRUE(OnGSThread<bool>([]() { return GSGetOptions().OsdShowFPS; }));
		// The block takes new figures at most every tenth of a second: passes until one has.
		std::string text;
		for (int pass = 0; pass < 1000 && text.find("FPS: ") == std::string::npos; pass++)
		{
			text = OverlayText();
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		EXPECT_NE(text.find("FPS: "), std::string::npos) << text;

		// The scale through its spin box: the row opens the popup, its up button is drawn after.
		const std::string scale_row = "\uF002 OSD Scale";
		PressRow(scale_row);
		PresentFrames(1);
		PressRow("\uF077");
		OnGSThread([]() {
			ImGui::ClearActiveID();
			if (!GImGui->OpenPopupStack.empty())
				ImGui::ClosePopupToLevel(0, true);
		});
		{
			auto lock = Host::GetSettingsLock();
			int32_t stored = 0;
			EXPECT_TRUE(Base().GetIntValue("DovOvad/GS", "OsdScale", &stored));
			EXPECT_EQ(stored, 101);
		}
		EXPECT_EQ(OnGSThread<float>([]() { return GSGetOptions().OsdScale; }), 100.0f);
		EXPECT_GE(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(OnGSThread<float>([]() { return GSGetOptions().OsdScale; }), 101.0f);

		VMManager::Shutdown(false);
	}

	TEST_F(SettingsOSDVMTest, SettingsResetToastComesFromTheGSThreadAfterTheJob)
	{
		StartAtPage(SettingsPage::Interface);
		PressRow("\U0001F525 Reset Settings");
		ASSERT_TRUE(m_rec.confirm.has_value());
		m_rec.AnswerConfirm(true);
		EXPECT_TRUE(m_rec.toasts.empty());
		EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		MTGS::WaitGS(false);
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0], std::make_pair(std::string("\uF071"), std::string("No settings were reset.")));
		const std::vector<std::string> requests = TestHost::GetHostRequests();
		EXPECT_EQ(std::count(requests.begin(), requests.end(), "RestoreDefaultSettings:01000"), 1);

		VMManager::Shutdown(false);
	}
} // namespace FullscreenUISettingsOSDVMTest
