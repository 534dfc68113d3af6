// The full-screen UI's VM actions on a real VM: the UI runs on the GS thread the boot opens (the
// ImGui layer starts it there), the actions' closures wait in the CPU thread's queue until the test
// runs them, and the test reads the UI's state on the GS thread.

#include "tests/core/FullscreenUI/FullscreenUIVMTestSupport.h"
#include "tests/core/VM/RomBootTestSupport.h"
#include "tests/core/VM/VMManagerTestSupport.h"

#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/GS/MTGS.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "tests/TestVulkanLibrariesPinned.h" // the boots open the software Vulkan driver where it is visible
#include "tests/core/GSDumpTestSupport.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/TestHostVM.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"
#include "tests/TestProcess.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace FullscreenUIVMTest
{
	using FullscreenUI::MainWindowType;

	// The fixture shared with the other VM tests of the UI (its dump names the game "SLES-00001").
	using VMActionsTest = FullscreenUIVMTestSupport::Fixture;

	TEST_F(VMActionsTest, StartFileBootsADumpAndTheLandingCloses)
	{
		FullscreenUI::DoStartPath(WriteDump("start.gs"));
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown) << "posted, not booted here";
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		ASSERT_EQ(VMManager::GetState(), VMState::Running);
		EXPECT_TRUE(OnGSThread<bool>(&FullscreenUI::IsInitialized));
		EXPECT_EQ(Window(), MainWindowType::None);
		// A game change reported now reaches the UI on the GS thread.
		FullscreenUI::GameChanged(File("start.gs"), "SLES-00001", "Dump", 0, 0x1234u);
		EXPECT_EQ(OnGSThread<std::string>([]() { return TestFullscreenUI::GetGameDetails().subtitle; }), "SLES-00001 / 00001234");

		// The limiter toggle runs on the CPU thread.
		VMManager::SetLimiterMode(LimiterModeType::Turbo);
		MTGS::RunOnGSThread([]() { FullscreenUI::DoToggleFrameLimit(); });
		MTGS::WaitGS(false);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Unlimited);

		// Shutting down from the pause menu: no card is written, so the request goes straight out.
		MTGS::RunOnGSThread([]() { FullscreenUI::RequestShutdown(false); });
		MTGS::WaitGS(false);
		TestHost::RunQueuedOnCPUThread();
		EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
		VMManager::Shutdown(false);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
	}

	TEST_F(VMActionsTest, AMissingFileIsReportedOverTheWindowItCameFrom)
	{
		TestFullscreenUI::SetMainWindow(MainWindowType::GameList);
		FullscreenUI::DoStartPath(File("missing.iso"));
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		const auto dialog = TestImGuiFullscreen::MessageDialogText();
		EXPECT_EQ(dialog.first, "\uF071 Startup Error");
		EXPECT_FALSE(dialog.second.empty());
		EXPECT_EQ(TestFullscreenUI::GetMainWindow(), MainWindowType::GameList);

		// A BIOS or disc boot that fails returns to the landing page.
		ImGuiFullscreen::CloseMessageDialog();
		FullscreenUI::DoStartBIOS();
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		EXPECT_EQ(TestImGuiFullscreen::MessageDialogText().first, "\uF071 Startup Error");
		EXPECT_EQ(TestFullscreenUI::GetMainWindow(), MainWindowType::Landing);
	}

	TEST_F(VMActionsTest, StartBIOSTwiceBootsOnceAndResetAsksFirstWhenACardIsBusy)
	{
		Error error;
		ASSERT_FALSE(TestBios::WriteIdleBios(EmuFolders::Bios, &error).empty()) << error.GetDescription();
		FullscreenUI::DoStartBIOS();
		FullscreenUI::DoStartBIOS();
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 2u);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		EXPECT_EQ(LogCount("Loading BIOS..."), 1u);
		EXPECT_EQ(LogCount("VM subsystems initialized in "), 1u);
		EXPECT_EQ(Window(), MainWindowType::None) << "the menus did not make way for the VM";

		// A busy card: the reset waits for the user's answer, shown over the display.
		SetDisplay();
		MemcardBusy::SetBusy();
		MTGS::RunOnGSThread([]() { FullscreenUI::RequestReset(); });
		MTGS::WaitGS(false);
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		PresentFrames(2);
		EXPECT_TRUE(OnGSThread<bool>(
			[]() { return TestImGuiFullscreen::IsMessageDialogShown("\u2364 WARNING: Memory Card Busy"); }));
		MTGS::RunOnGSThread([]() { ImGuiFullscreen::CloseMessageDialog(); });

		// A free card: the reset is posted and done on the CPU thread.
		MemcardBusy::ClearBusy();
		MTGS::RunOnGSThread([]() { FullscreenUI::RequestReset(); });
		MTGS::WaitGS(false);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Resetting);
	}

	// A boot that fails after it handed the GS thread the preparation of its device (the UI's fonts
	// among it), the UI layer cleared on the GS thread while that work may still run, then a boot
	// that must find the fonts whole. The process's first boot is where this went wrong now and
	// then under load, so several processes do it, a few times each, beside busy loops.
	constexpr const char* BOOT_UNDER_LOAD_CHILD = "GSR_TEST_BOOT_UNDER_LOAD_CHILD";

	TEST_F(VMActionsTest, ABootAfterAFailedOneSucceedsUnderLoad)
	{
		if (std::getenv(BOOT_UNDER_LOAD_CHILD))
		{
			Error error;
			ASSERT_FALSE(TestBios::WriteIdleBios(EmuFolders::Bios, &error).empty()) << error.GetDescription();
			for (int round = 0; round < 3; round++)
			{
				SCOPED_TRACE(round);
				FullscreenUI::DoStartPath(File("missing.iso"));
				ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
				ASSERT_EQ(VMManager::GetState(), VMState::Shutdown);
				MTGS::RunOnGSThread([]() {
					ImGuiManager::Shutdown(true);
					ImGuiManager::InitializeFullscreenUI();
				});
				FullscreenUI::DoStartBIOS();
				ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
				ASSERT_EQ(VMManager::GetState(), VMState::Running) << "the boot after the failed one failed:\n" << LogText();
				EXPECT_TRUE(OnGSThread<bool>(&FullscreenUI::IsInitialized));
				VMManager::Shutdown(false);
				ASSERT_EQ(VMManager::GetState(), VMState::Shutdown);
			}
			return;
		}

		// Busy loops on up to four of the processors this process may use, and four processes.
		cpu_set_t usable;
		const int processors = (sched_getaffinity(0, sizeof(usable), &usable) == 0) ? CPU_COUNT(&usable) : 1;
		std::atomic<bool> stop{false};
		std::vector<std::thread> busy;
		for (int i = 0; i < std::clamp(processors, 1, 4); i++)
		{
			busy.emplace_back([&stop]() {
				while (!stop.load(std::memory_order_relaxed))
					std::atomic_signal_fence(std::memory_order_seq_cst);
			});
		}
		const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
		const std::vector<std::string> args = {"/proc/self/exe",
			std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
		const std::vector<std::string> env = TestProcess::Environment({{BOOT_UNDER_LOAD_CHILD, "1"}});
		std::vector<std::pair<pid_t, std::string>> children;
		for (int i = 0; i < 4; i++)
		{
			const std::string output = File("child" + std::to_string(i) + ".log");
			children.emplace_back(TestProcess::Spawn(args, env, output), output);
		}
		for (const auto& [pid, output] : children)
		{
			ASSERT_GT(pid, 0);
			const int code = TestProcess::WaitExit(pid, std::chrono::minutes(10));
			const std::string text = TestProcess::ReadFile(output);
			EXPECT_EQ(code, 0) << text;
			EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
		}
		stop.store(true);
		for (std::thread& thread : busy)
			thread.join();
	}

	// "Start BIOS" on a ROM image of our own: the interpreter runs its reset code.
	class StartBIOSTest : public RomBootTestSupport::RomBootVMTest
	{
	protected:
		void SetUp() override
		{
			RomBootVMTest::SetUp();
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
			FullscreenUI::InstallHooks();
			ASSERT_TRUE(ImGuiManager::InitializeFullscreenUI());
		}

		void TearDown() override
		{
			RomBootVMTest::TearDown();
			ImGuiManager::Shutdown(true);
			TestFullscreenUI::SetMainWindow(MainWindowType::None);
			FullscreenUI::SetHooks(nullptr);
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Run);
			TestHost::Reset();
		}
	};

	TEST_F(StartBIOSTest, BootsTheSelectedROMOnce)
	{
		RomImage::Options rom;
		rom.reset_code = RomBootTestSupport::AssembleResetCode("1: b 1b\nnop");
		ASSERT_FALSE(rom.reset_code.empty());
		rom.romver = "0230AC20080220";
		std::filesystem::create_directories(EmuFolders::Bios);
		Error error;
		ASSERT_TRUE(RomImage::Write(Path::Combine(EmuFolders::Bios, "synthetic.bin"), rom, &error))
			<< error.GetDescription();

		FullscreenUI::DoStartBIOS();
		FullscreenUI::DoStartBIOS();
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 2u);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		EXPECT_EQ(biosVersion, 0x21Eu);
		EXPECT_EQ(LogCount("Loading BIOS..."), 1u);

		MainWindowType window = MainWindowType::Landing;
		MTGS::RunOnGSThread([&window]() { window = TestFullscreenUI::GetMainWindow(); });
		MTGS::WaitGS(false);
		EXPECT_EQ(window, MainWindowType::None);

		FullscreenUI::DoShutdown(false);
		TestHost::RunQueuedOnCPUThread();
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
	}
} // namespace FullscreenUIVMTest
