// Save states of a VM booted from a ROM of our own, through the full-screen UI: the selector's hotkeys
// save slots with the renderer's screenshot, the list shows them with their previews, and the list's
// load requests act on the running game, on another game and with no VM at all.

#include "tests/core/VM/SaveStateTestSupport.h"

#include "common/FileSystem.h"
#include "common/StringUtil.h"
#include "core/SaveStateBase.h"
#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace FullscreenUISaveStateVMTest
{
	using namespace SaveStateTestSupport;

	class StateRequestsTest : public SaveStateVMTest
	{
	protected:
		void SetUp() override
		{
			SaveStateVMTest::SetUp();
			if (HasFatalFailure())
				return;
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
			FullscreenUI::InstallHooks();
			ASSERT_TRUE(ImGuiManager::InitializeFullscreenUI());
		}

		void TearDown() override
		{
			MTGS::RunOnGSThread([]() {
				FullscreenUI::CloseStateList();
				ImGuiFullscreen::CloseMessageDialog();
			});
			MTGS::WaitGS(false);
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Run);
			SaveStateVMTest::TearDown();
			ImGuiManager::Shutdown(true);
			FullscreenUI::SetHooks(nullptr);
			TestHost::Reset();
		}

		static std::string SlotFile(int32_t slot, bool backup = false)
		{
			return VMManager::GetSaveStateFileName(SERIAL, DISC_CRC, slot, backup);
		}

		// Runs on the GS thread and waits for it.
		static void OnGSThread(std::function<void()> func)
		{
			MTGS::RunOnGSThread(std::move(func));
			MTGS::WaitGS(false);
		}

		// The message about the disc on screen (changed, removed or failed to open); empty when none is.
		static std::string ShownDiscMessage()
		{
			for (const std::string& text : TestOSD::Shown())
			{
				if (StringUtil::ToLowerCopy(text).find("disc") != std::string::npos)
					return text;
			}
			return {};
		}

		void BootAndSaveSlot1()
		{
			BootRom(IdleResetCode());
			ASSERT_FALSE(HasFatalFailure());
			RunFrame();
			FullscreenUI::GameChanged(std::string(), SERIAL, "Synthetic", DISC_CRC, DISC_CRC);
			std::memcpy(EERam() + 0x400000, "saved!!!", 8);
			// The selector starts at slot 1.
			SaveStateSelectorUI::SaveCurrentSlot();
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
			VMManager::WaitForSaveStateFlush();
			ASSERT_TRUE(FileSystem::FileExists(SlotFile(1)));
		}
	};

	TEST_F(StateRequestsTest, SavedStatesShowWithTheirScreenshotsAndLoadIntoTheRunningGame)
	{
		BootAndSaveSlot1();
		// Slot 4 a copy of slot 1; its backup the VM's internal structures with a screenshot of the
		// test's own.
		std::filesystem::copy_file(SlotFile(1), SlotFile(4));
		{
			SaveStateArchive::Reader reader;
			ASSERT_TRUE(reader.Open(SlotFile(1), nullptr));
			std::optional<std::vector<uint8_t>> data = reader.ReadEntry(SaveStateArchive::INTERNAL_FILENAME);
			ASSERT_TRUE(data.has_value());
			auto list = std::make_unique<SaveStateEntryList>();
			list->entries.push_back({SaveStateArchive::INTERNAL_FILENAME, 0, data->size()});
			list->data = std::move(*data);
			auto shot = std::make_unique<SaveStateScreenshot>();
			shot->width = 16;
			shot->height = 12;
			shot->pixels.assign(16 * 12, 0xFF0000FFu);
			ASSERT_TRUE(SaveStateArchive::Write(std::move(list), std::move(shot), SlotFile(4, true),
				SaveStateArchive::GetCompression(0, 0), SaveStateBase::VERSION, nullptr));
		}
		uint32_t width = 0, height = 0;
		std::vector<uint32_t> pixels;
		const bool vm_screenshot = SaveState_ReadScreenshot(SlotFile(1), &width, &height, &pixels);

		std::vector<std::pair<std::string, bool>> cards;
		OnGSThread([&cards]() {
			ASSERT_TRUE(FullscreenUI::OpenStateList(true));
			for (const FullscreenUI::StateListEntry& e : FullscreenUI::State().state_list.entries)
				cards.emplace_back(e.title, e.preview_texture != nullptr);
		});
		EXPECT_EQ(cards, (std::vector<std::pair<std::string, bool>>{{"Save Slot 1##game_slot_1", vm_screenshot},
							 {"Save Slot 4##game_slot_4", vm_screenshot}, {"Backup Save Slot 4##game_slot_4", true}}));

		// The selector's rows show the same.
		SaveStateSelectorUI::SelectNextSlot(true);
		SaveStateSelectorUI::SelectPreviousSlot(true);
		bool preview = false;
		OnGSThread([&preview]() { preview = TestFullscreenUI::GetSelectorDrawState().rows[0].preview != nullptr; });
		EXPECT_EQ(preview, vm_screenshot);

		// The running game (no game path): the state loads, the disc stays.
		std::memcpy(EERam() + 0x400000, "changed!", 8);
		const std::string disc = VMManager::GetDiscPath();
		ImGuiManager::RemoveKeyedOSDMessage("ChangeDisc");
		OnGSThread([]() { FullscreenUI::DoLoadState(SlotFile(4), 4, false); });
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(std::memcmp(EERam() + 0x400000, "saved!!!", 8), 0);
		EXPECT_EQ(VMManager::GetDiscPath(), disc);
		EXPECT_EQ(ShownDiscMessage(), "");

		// A missing file: the failure is reported with the slot's title, and the VM pauses for it.
		OnGSThread([]() { FullscreenUI::DoLoadState(SlotFile(9), 9, false); });
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		std::pair<std::string, std::string> dialog;
		OnGSThread([&dialog]() { dialog = TestImGuiFullscreen::MessageDialogText(); });
		EXPECT_EQ(dialog.first, "\uF071 Failed to Load State From Slot 9");
	}

	TEST_F(StateRequestsTest, ALoadForAnotherGameChangesTheDiscAfterTheState)
	{
		BootAndSaveSlot1();
		const std::string other = File("other.iso");
		ImGuiManager::RemoveKeyedOSDMessage("ChangeDisc");
		OnGSThread([&other]() {
			FullscreenUI::State().state_list.game_path = other;
			FullscreenUI::DoLoadState(SlotFile(1), 1, false);
			FullscreenUI::State().state_list.game_path.clear();
		});
		std::memcpy(EERam() + 0x400000, "changed!", 8);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(std::memcmp(EERam() + 0x400000, "saved!!!", 8), 0);
		// The disc changes after the load (to a file that cannot be opened here, so it is put back).
		EXPECT_NE(ShownDiscMessage().find("'other.iso'"), std::string::npos) << "the disc did not change after the load";
	}

	TEST_F(StateRequestsTest, WithoutAVMTheLoadBootsFirstThenLoadsTheState)
	{
		BootAndSaveSlot1();
		const std::string copy = File("kept.p2s");
		std::filesystem::copy_file(SlotFile(1), copy);
		VMManager::Shutdown(false);
		ASSERT_EQ(VMManager::GetState(), VMState::Shutdown);
		TestHost::RunQueuedOnCPUThread();

		FullscreenUI::DoLoadState(copy, std::nullopt, false);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		EXPECT_EQ(std::memcmp(EERam() + 0x400000, "saved!!!", 8), 0);
	}

	TEST_F(StateRequestsTest, AFailedSaveOnTheWorkerIsReportedOnTheGSThread)
	{
		BootAndSaveSlot1();
		// A folder where the slot's file goes: the worker cannot write it.
		std::filesystem::create_directories(SlotFile(2));
		EmuConfig.BackupSavestate = false;
		SaveStateSelectorUI::SelectNextSlot(false);
		SaveStateSelectorUI::SaveCurrentSlot();
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		VMManager::WaitForSaveStateFlush();
		// The worker's report waits in the GS thread's queue of posts from other threads, which the
		// GS thread drains beside the CPU thread's commands, not in order with them.
		std::pair<std::string, std::string> dialog;
		for (int i = 0; i < 500 && dialog.first.empty(); i++)
		{
			if (i > 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			OnGSThread([&dialog]() { dialog = TestImGuiFullscreen::MessageDialogText(); });
		}
		EXPECT_EQ(dialog.first, "\uF071 Failed to Save State To Slot 2");
		EXPECT_FALSE(dialog.second.empty());
	}
} // namespace FullscreenUISaveStateVMTest
