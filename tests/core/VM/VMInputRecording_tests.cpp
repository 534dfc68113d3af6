// The VM manager's side of input recording: the frame step behind "EnableRecordingTools", state
// loads placed by the frame count of the state, and the stop at shutdown.

#include "SaveStateTestSupport.h"
#include "tests/core/Recording/RecordingTestSupport.h"
#include "VMManagerTestSupport.h"

#include "core/EE/counters/Counters.h"
#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/Recording/InputRecording.h"
#include "core/Recording/InputRecordingFile.h"
#include "core/SIO/Pad.h"
#include "core/VM/VMManager.h"
#include "tests/support/TestOverlayTexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{
	using VMManagerTestSupport::VMManagerTest;

	class VMInputRecordingTest : public VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			Pad::CreateController(0, Pad::ControllerType::DualShock2, 0);
			Pad::CreateController(1, Pad::ControllerType::DualShock2, 0);
			m_frames = eeFrameCount;
		}

		void TearDown() override
		{
			InputRecording::stopNow();
			Pad::Shutdown();
			eeFrameCount = m_frames;
			VMManagerTest::TearDown();
		}

		uint32_t m_frames = 0;
	};

	TEST_F(VMInputRecordingTest, FrameStepReachesTheRecording)
	{
		const std::string path = File("run.rec");
		ASSERT_TRUE(InputRecording::create(path, InputRecording::StartType::PowerOn, nullptr));

		EmuConfig.EnableRecordingTools = false;
		VMManager::Internal::PollInputOnCPUThread(); // recording tools off: not counted

		EmuConfig.EnableRecordingTools = true;
		for (int i = 0; i < 3; i++)
			VMManager::Internal::PollInputOnCPUThread();
		// Frames 1 to 3 after the unused record of frame 0.
		EXPECT_EQ(RecordingTest::FileTotalFrames(path), 3u);
		EXPECT_EQ(std::filesystem::file_size(path), InputRecordingFile::getRecordOffset(4, 0));
	}

	// The overlay shows the recording's frame, its length and the frames this run recorded: a state
	// that places the recording earlier takes one of those back.
	TEST_F(VMInputRecordingTest, TheOverlayCountsTheFramesRecordedThisRun)
	{
		VMManager::Internal::InstallLayerHooks();
		GSBackEndFactory::Install();
		KorvuConfig::GSOptions options;
		options.OsdShowIndicators = true;
		options.OsdShowInputRec = true;
		GSPrivRegSet regs;
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		ASSERT_TRUE(GSopen(options, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));
		// A window for the overlays to draw their text into (the null device has none).
		ImGuiManager::WindowResized(640, 448, 1.0f);
		ImGuiManager::NewFrame();
		// The overlay pass draws the line.
		const auto expect_line = [](const std::string& line) {
			const std::string text =
				TestOverlays::PerformanceTextOfPass([]() { ImGuiOverlays::RenderOverlays(GSGetOptions()); });
			EXPECT_NE(text.find(line + "\n"), std::string::npos) << text;
		};

		const std::string path = File("overlay.rec");
		ASSERT_TRUE(InputRecording::create(path, InputRecording::StartType::PowerOn, nullptr));
		for (int i = 0; i < 3; i++)
			InputRecording::processFrame();
		expect_line("Frame: 3/3 (3)");

		eeFrameCount = 2;
		InputRecording::handleLoadingSavestate();
		expect_line("Frame: 2/2 (2)");
		InputRecording::processFrame();
		expect_line("Frame: 3/3 (3)");
		// A state past the end is ignored: the recording stays at its end and nothing is taken back.
		eeFrameCount = 10;
		InputRecording::handleLoadingSavestate();
		expect_line("Frame: 3/3 (3)");

		InputRecording::stopNow();
		GSclose();
	}

	// A VM that shuts down stops the recording then, not at a frame that never comes: the VM is no
	// longer paused at that point, where a stop would otherwise wait for the next frame.
	TEST_F(VMInputRecordingTest, ShutdownStopsTheRecording)
	{
		ASSERT_NO_FATAL_FAILURE(BootVM());
		const std::string path = File("shutdown.rec");
		ASSERT_TRUE(InputRecording::create(path, InputRecording::StartType::PowerOn, nullptr));
		ASSERT_TRUE(InputRecording::isActive());

		VMManager::Shutdown(false);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		EXPECT_FALSE(InputRecording::isActive());
		EXPECT_TRUE(LogContains("Input recording stopped"));
	}

	class VMInputRecordingStateTest : public SaveStateTestSupport::SaveStateVMTest
	{
	protected:
		void SetUp() override
		{
			m_frames = eeFrameCount;
			SaveStateVMTest::SetUp();
		}

		void TearDown() override
		{
			InputRecording::stopNow();
			SaveStateVMTest::TearDown();
			eeFrameCount = m_frames;
		}

		uint32_t m_frames = 0;
	};

	// A saved state carries the VM's frame count, and loading it places the active recording by it:
	// the frames recorded after that point are dropped.
	TEST_F(VMInputRecordingStateTest, StateLoadPlacesTheRecordingByTheFrameCountOfTheState)
	{
		BootRom(SaveStateTestSupport::IdleResetCode());
		ASSERT_TRUE(VMManager::HasValidVM());
		const std::string path = File("run.rec");
		ASSERT_TRUE(InputRecording::create(path, InputRecording::StartType::PowerOn, nullptr));
		for (int i = 0; i < 3; i++)
			InputRecording::processFrame();
		ASSERT_EQ(RecordingTest::FileTotalFrames(path), 3u);

		eeFrameCount = 2;
		const std::string state = SaveArchive("frame2.p2s");
		eeFrameCount = 40;
		Error error;
		ASSERT_TRUE(VMManager::LoadState(state.c_str(), &error)) << error.GetDescription();
		EXPECT_EQ(eeFrameCount, 2u);
		EXPECT_EQ(RecordingTest::FileTotalFrames(path), 2u);
	}
} // namespace
