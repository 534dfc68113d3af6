// The graphics settings page over a VM replaying the bundled sample on the hardware renderer (Vulkan
// on the software driver): the 2x choice of "Internal Resolution", picked in the global settings,
// doubles the renderer's internal resolution once the settings are applied on the CPU thread, and
// the "Software Renderer" choice of "Graphics API" switches the VM to the software renderer.

#include "tests/core/FullscreenUI/FullscreenUIVMTestSupport.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"
#include "tests/TestResources.h"

#include "common/Error.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/GS/GS.h"
#include "core/GSOptions.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/VM/GSDumpReplayer.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

namespace GraphicsSettingsVMTest
{
	class GraphicsSettingsVM : public FullscreenUIVMTestSupport::Fixture
	{
	protected:
		void SetUp() override
		{
			FullscreenUIVMTestSupport::Fixture::SetUp();
			VKTest::PinDriverLibraries();
			m_saved_resources = EmuFolders::Resources;
			EmuFolders::Resources = TestResources::StagedFolder();
			VMManager::SetLimiterMode(LimiterModeType::Unlimited);
		}

		void TearDown() override
		{
			TestHost::SetPumpHook(nullptr);
			if (VMManager::GetState() != VMState::Shutdown)
				VMManager::Shutdown(false);
			if (GSDumpReplayer::IsReplayingDump())
				GSDumpReplayer::Shutdown();
			VMManager::SetLimiterMode(LimiterModeType::Nominal);
			EmuFolders::Resources = m_saved_resources;
			FullscreenUIVMTestSupport::Fixture::TearDown();
		}

		// The global settings on the graphics page (the VM resuming closed the window).
		static void OpenGraphicsPage()
		{
			OnGSThread([]() {
				FullscreenUI::SwitchToSettings();
				TestFullscreenUI::SetSettingsPage(FullscreenUI::SettingsPage::Graphics);
			});
		}

		// Replays `frames` more vertical syncs of the sample (which loops), then leaves the VM paused
		// (which the settings window does not outlive).
		static void PlayFrames(int frames)
		{
			int seen = 0;
			TestHost::SetPumpHook([&seen, frames]() {
				if (++seen >= frames)
					VMManager::SetState(VMState::Paused);
			});
			VMManager::SetState(VMState::Running);
			while (VMManager::GetState() == VMState::Running)
				VMManager::Execute();
			TestHost::SetPumpHook(nullptr);
		}

		static std::pair<int, int> InternalResolution()
		{
			return OnGSThread<std::pair<int, int>>([]() {
				const GSRenderer* renderer = GSGetRenderer();
				if (!renderer)
					return std::pair<int, int>(0, 0);
				const GSSize size = renderer->GetInternalResolution();
				return std::pair<int, int>(size.width, size.height);
			});
		}

		// One frame of the UI, with the recorder's log of it.
		void DrawFrame()
		{
			m_rec.NewFrame();
			PresentFrames(1);
		}

		// Picks choice `index` of the page's row `title` as a user would: the row pressed in one frame
		// of the settings window, its dialog answered, and what the frame's end queued for the CPU
		// thread (the settings applied) run there.
		void Pick(const std::string& title, int index)
		{
			m_rec.Press(title);
			DrawFrame();
			ASSERT_TRUE(m_rec.choice.has_value()) << title;
			OnGSThread([this, index]() { m_rec.AnswerChoice(index); });
			DrawFrame();
			ASSERT_EQ(TestHost::GetQueuedCount(), 1u) << "the settings are applied once";
			EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		}

		SettingsWidgetRecorderTest::Recorder m_rec;
		std::string m_saved_resources;
	};

	TEST_F(GraphicsSettingsVM, ResolutionAndRendererPicksReachTheReplayingVM)
	{
		ASSERT_TRUE(std::filesystem::exists(GSR_SAMPLE_DUMP)) << GSR_SAMPLE_DUMP << " is written by the build";
		Base().SetIntValue("DovOvad/GS", "Renderer", static_cast<int>(GSRendererType::VK));
		VMManager::ApplySettings();

		VMBootParameters params;
		params.boot_path = GSR_SAMPLE_DUMP;
		params.unlimited_speed = true;
		Error error;
		ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Success) << error.GetDescription();
		if (!GSIsHardwareRenderer())
			GTEST_SKIP() << "the hardware renderer did not open (no Vulkan driver)";
		GSDumpReplayer::SetLoopCount(0);
		PlayFrames(4);
		const std::pair<int, int> native = InternalResolution();
		ASSERT_GT(native.first, 0) << LogText();
		ASSERT_GT(native.second, 0);

		SetDisplay();
		OpenGraphicsPage();
		PresentFrames(1);
		DrawFrame();
		TestHost::RunQueuedOnCPUThread();
		const SettingsWidgetRecorderTest::RecordedRow* row = m_rec.Row("\uF08E Internal Resolution");
		ASSERT_NE(row, nullptr) << "the hardware rows are drawn";
		EXPECT_EQ(row->value, "Native (PS2)");

		// 2x, then a few frames at the new scale.
		ASSERT_NO_FATAL_FAILURE(Pick("\uF08E Internal Resolution", 1));
		EXPECT_FLOAT_EQ(EmuConfig.GS.upscale_multiplier, 2.0f);
		PlayFrames(4);
		const std::pair<int, int> doubled = InternalResolution();
		EXPECT_EQ(doubled.first, native.first * 2);
		EXPECT_EQ(doubled.second, native.second * 2);

		// The software renderer: the page then shows its software rows.
		OpenGraphicsPage();
		ASSERT_NO_FATAL_FAILURE(Pick("\uF1FC Graphics API", 5));
		EXPECT_EQ(EmuConfig.GS.Renderer, GSRendererType::SW);
		PlayFrames(4);
		EXPECT_EQ(GSGetRendererType(), GSRendererType::SW);
		EXPECT_FALSE(GSIsHardwareRenderer());
		OpenGraphicsPage();
		DrawFrame();
		EXPECT_EQ(m_rec.Row("\uF08E Internal Resolution"), nullptr);
		EXPECT_NE(m_rec.Row("\uF0C0 Software Rendering Threads"), nullptr);

		VMManager::Shutdown(false);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
	}
} // namespace GraphicsSettingsVMTest
