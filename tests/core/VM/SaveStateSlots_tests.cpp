// Saving to and loading from slots: backups, refusals, on-screen reports, the worker's messages and
// the resume state written at shut-down.

#include "SaveStateTestSupport.h"

#include "core/Achievements/AchievementsInternal.h"
#include "core/SIO/MemcardSlots.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/TestVMGameInfo.h"

namespace SaveStateSlotsTest
{
	using namespace SaveStateTestSupport;

	class SaveStateSlots : public SaveStateVMTest
	{
	protected:
		void SetUp() override
		{
			SaveStateVMTest::SetUp();
			// Messages an earlier test left on screen would answer for this one's.
			TestOSD::Clear();
		}

		std::string SlotFile(int32_t slot, bool backup = false)
		{
			return VMManager::GetSaveStateFileName(SERIAL, DISC_CRC, slot, backup);
		}

		// Saves a slot on a worker and waits for it; the callback's message, empty on success.
		std::string SaveSlot(int32_t slot)
		{
			std::string failure;
			std::mutex mutex;
			VMManager::SaveStateToSlot(slot, true, [&](const std::string& message) {
				std::lock_guard lock(mutex);
				failure = message;
			});
			VMManager::WaitForSaveStateFlush();
			std::lock_guard lock(mutex);
			return failure;
		}
	};

	TEST_F(SaveStateSlots, SavesKeepTheirBackupAndReportOnScreen)
	{
		BootRom(IdleResetCode());
		RunFrame();

		std::memcpy(EERam() + 0x400000, "first!!!", 8);
		ASSERT_EQ(SaveSlot(1), "");
		ASSERT_TRUE(FileSystem::FileExists(SlotFile(1)));
		// The report replaced the progress message of its slot.
		EXPECT_TRUE(TestOSD::IsShown("Saved state to slot 1."));
		EXPECT_FALSE(TestOSD::IsShown("Saving state to slot 1..."));
		EXPECT_TRUE(LogContains("OSD [SaveStateSlot1]: Saved state to slot 1."));
		EXPECT_TRUE(LogContains("OSD [SaveStateSlot1]: Saving state to slot 1..."));
		EXPECT_FALSE(FileSystem::FileExists(SlotFile(1) + ".backup"));
		const Bytes first = ReadWholeFile(SlotFile(1));

		// The second save moves the first file to the backup; the third moves the second over it.
		std::memcpy(EERam() + 0x400000, "second!!", 8);
		ASSERT_EQ(SaveSlot(1), "");
		EXPECT_TRUE(LogContains("Creating save state backup " + SlotFile(1) + ".backup..."));
		EXPECT_EQ(ReadWholeFile(SlotFile(1, true)), first);
		const Bytes second = ReadWholeFile(SlotFile(1));
		std::memcpy(EERam() + 0x400000, "third!!!", 8);
		ASSERT_EQ(SaveSlot(1), "");
		EXPECT_EQ(ReadWholeFile(SlotFile(1, true)), second);

		// The backup slot and the slot itself load back what each held.
		Error error;
		ASSERT_TRUE(VMManager::LoadStateFromSlot(1, true, &error)) << error.GetDescription();
		EXPECT_EQ(std::memcmp(EERam() + 0x400000, "second!!", 8), 0);
		EXPECT_TRUE(TestOSD::IsShown("Loaded state from backup slot 1."));
		ASSERT_TRUE(VMManager::LoadStateFromSlot(1, false, &error)) << error.GetDescription();
		EXPECT_EQ(std::memcmp(EERam() + 0x400000, "third!!!", 8), 0);
		EXPECT_TRUE(TestOSD::IsShown("Loaded state from slot 1."));
		EXPECT_FALSE(TestOSD::IsShown("Loaded state from backup slot 1."));

		// Without "BackupSavestate" the old file is simply replaced.
		EmuConfig.BackupSavestate = false;
		std::filesystem::remove(SlotFile(1, true));
		ASSERT_EQ(SaveSlot(1), "");
		EXPECT_FALSE(FileSystem::FileExists(SlotFile(1, true)));
	}

	TEST_F(SaveStateSlots, RefusalsReachTheCallerWithTheirMessages)
	{
		BootRom(IdleResetCode());
		RunFrame();
		ASSERT_EQ(SaveSlot(2), "");

		// Loads: an empty slot is reported before hardcore mode and a busy card.
		struct LoadCase
		{
			int32_t slot;
			bool hardcore;
			bool card_busy;
			const char* message;
		};
		const LoadCase loads[] = {
			{7, true, true, "The save slot is empty."},
			{2, true, true, "Cannot load state while RetroAchievements Hardcore Mode is active."},
			{2, false, true, "The memory card is busy, so the state load operation has been cancelled to prevent data loss."},
		};
		for (const LoadCase& c : loads)
		{
			SCOPED_TRACE(c.message);
			Achievements::SetHardcoreMode(c.hardcore, false);
			if (c.card_busy)
				MemcardBusy::SetBusy();
			else
				MemcardBusy::ClearBusy();
			Error error;
			EXPECT_FALSE(VMManager::LoadStateFromSlot(c.slot, false, &error));
			EXPECT_EQ(error.GetDescription(), c.message);
			if (c.slot == 2)
			{
				Error file_error;
				EXPECT_FALSE(VMManager::LoadState(SlotFile(2).c_str(), &file_error));
				EXPECT_EQ(file_error.GetDescription(), c.message);
			}
		}

		// Saves: a busy card; no serial to name the file.
		Achievements::SetHardcoreMode(false, false);
		EXPECT_EQ(SaveSlot(3), "The memory card is busy, so the state save operation has been cancelled to prevent data loss.");
		EXPECT_FALSE(FileSystem::FileExists(SlotFile(3)));
		MemcardBusy::ClearBusy();
		TestVMGameInfo::SetDiscDetails({}, {}, {}, {}, 0);
		EXPECT_EQ(SaveSlot(3), "Cannot generate filename for save state.");
	}

	TEST_F(SaveStateSlots, FailedSavesTakeTheProgressMessageAwayAndLeaveTheOldFile)
	{
		BootRom(IdleResetCode());
		RunFrame();

		// The folder is gone: the worker cannot write the archive.
		const std::string folder = EmuFolders::Savestates;
		EmuFolders::Savestates = File("missing/folder");
		ClearLog();
		const std::string failure = SaveSlot(4);
		EXPECT_EQ(failure.rfind("Failed to ", 0), 0u) << failure;
		EXPECT_NE(failure.find("missing/folder"), std::string::npos) << failure;
		EXPECT_TRUE(LogContains("OSD [SaveStateSlot4]: "));
		// The progress message is taken away.
		EXPECT_FALSE(TestOSD::IsShown("Saving state to slot 4..."));
		EXPECT_EQ(TestOSD::ShownStartingWith("Saving state to slot"), "");
		EmuFolders::Savestates = folder;

		// The backup cannot be made (a folder holds its name): nothing is written, the old file stays.
		ASSERT_EQ(SaveSlot(4), "");
		const Bytes old_state = ReadWholeFile(SlotFile(4));
		std::filesystem::create_directories(SlotFile(4, true) + "/occupied");
		EXPECT_EQ(SaveSlot(4), "Cannot back up old save state '" + std::string(Path::GetFileName(SlotFile(4))) + "'.");
		EXPECT_EQ(ReadWholeFile(SlotFile(4)), old_state);

		// The reports of the full-screen UI's failures.
		SaveState_ReportLoadErrorOSD("broken", 3, true);
		EXPECT_TRUE(TestOSD::IsShown("Failed to load state from backup slot 3: broken"));
		SaveState_ReportLoadErrorOSD("broken", std::nullopt, false);
		EXPECT_TRUE(TestOSD::IsShown("Failed to load state: broken"));
		EXPECT_FALSE(TestOSD::IsShown("Failed to load state from backup slot 3: broken"));
		SaveState_ReportSaveErrorOSD("full", 6);
		EXPECT_TRUE(TestOSD::IsShown("Failed to save state to slot 6: full"));
		EXPECT_TRUE(TestOSD::IsShown("Failed to load state: broken"));
	}

	TEST_F(SaveStateSlots, ShutDownWritesTheResumeStateBeforeTheCPUThreadEnds)
	{
		BootRom(IdleResetCode());
		RunFrame();
		std::memcpy(EERam() + 0x500000, "resume!!", 8);
		const std::string resume = SlotFile(-1);
		ASSERT_NE(resume.find(".resume.p2s"), std::string::npos);

		VMManager::Shutdown(true);
		VMManager::WaitForSaveStateFlush();
		ASSERT_TRUE(FileSystem::FileExists(resume));
		// No OSD message for the resume state, and no backup.
		EXPECT_FALSE(FileSystem::FileExists(resume + ".backup"));

		// The state boots back into a fresh VM.
		BootRom(IdleResetCode());
		Error error;
		ASSERT_TRUE(VMManager::LoadState(resume.c_str(), &error)) << error.GetDescription();
		EXPECT_EQ(std::memcmp(EERam() + 0x500000, "resume!!", 8), 0);
	}
} // namespace SaveStateSlotsTest
