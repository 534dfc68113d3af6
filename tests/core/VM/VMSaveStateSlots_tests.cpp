#include "core/EmuFolders.h"
#include "core/VM/VMManager.h"

#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(VMSaveStateSlots, FileNamesOfSlotsBackupsAndResumeStates)
{
	TestTempDir dir("savestate_slots");
	const std::string old_folder = EmuFolders::Savestates;
	EmuFolders::Savestates = dir.Path().string();

	struct Case
	{
		const char* serial;
		int32_t slot;
		bool backup;
		const char* name; // empty: no file name
	};
	const Case cases[] = {
		{"SLUS-20312", 3, false, "SLUS-20312 (1234ABCD).03.p2s"},
		{"SLUS-20312", 3, true, "SLUS-20312 (1234ABCD).03.p2s.backup"},
		{"SLUS-20312", 10, false, "SLUS-20312 (1234ABCD).10.p2s"},
		{"SLUS-20312", -1, false, "SLUS-20312 (1234ABCD).resume.p2s"},
		{"", 1, false, ""},
		// A serial cannot lead the state out of the folder or into an invalid name.
		{"../../evil/x", 1, false, ".._.._evil_x (1234ABCD).01.p2s"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.serial);
		const std::string name = VMManager::GetSaveStateFileName(c.serial, 0x1234ABCD, c.slot, c.backup);
		if (c.name[0] == '\0')
			EXPECT_TRUE(name.empty());
		else
			EXPECT_EQ(name, (dir.Path() / c.name).string());
	}

	EXPECT_FALSE(VMManager::HasSaveStateInSlot("SLUS-20312", 0x1234ABCD, 2));
	EXPECT_FALSE(VMManager::HasSaveStateInSlot("", 0x1234ABCD, 2));
	std::ofstream(VMManager::GetSaveStateFileName("SLUS-20312", 0x1234ABCD, 2, false)) << "x";
	EXPECT_TRUE(VMManager::HasSaveStateInSlot("SLUS-20312", 0x1234ABCD, 2));
	// Only the slot's own file counts, not its backup.
	std::ofstream(VMManager::GetSaveStateFileName("SLUS-20312", 0x1234ABCD, 4, true)) << "x";
	EXPECT_FALSE(VMManager::HasSaveStateInSlot("SLUS-20312", 0x1234ABCD, 4));

	EmuFolders::Savestates = old_folder;
}
