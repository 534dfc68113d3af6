/*
 * Checks save states at three levels: the names and presence of slot files, the archive writers
 * that run in the background, and the messages of refused loads. Each test works in a temporary
 * folder of its own. The naming and refusal tests point the global EmuFolders::Savestates there
 * and put the old value back at their end, while the writer test passes full paths and leaves the
 * global alone. No VM is booted here.
 */
#include "core/EmuFolders.h"
#include "core/VM/VMManager.h"

#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <cstring>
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
	// The slot is padded to two digits, so 3 gives ".03" and 10 gives ".10", while -1 selects the
	// resume state. The CRC appears as eight uppercase hex digits. In the last case each slash
	// becomes an underscore and the dots stay, which keeps the result a single file name.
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
		// An empty name needs its own branch, because joining it to the folder would give a path
		// that is not empty.
		if (c.name[0] == '\0')
			EXPECT_TRUE(name.empty());
		else
			EXPECT_EQ(name, (dir.Path() / c.name).string());
	}

	EXPECT_FALSE(VMManager::HasSaveStateInSlot("SLUS-20312", 0x1234ABCD, 2));
	EXPECT_FALSE(VMManager::HasSaveStateInSlot("", 0x1234ABCD, 2));
	// The temporary stream closes at the end of the statement, so the file is on disk before the
	// next check. Its one byte is no valid archive: presence alone fills a slot.
	std::ofstream(VMManager::GetSaveStateFileName("SLUS-20312", 0x1234ABCD, 2, false)) << "x";
	EXPECT_TRUE(VMManager::HasSaveStateInSlot("SLUS-20312", 0x1234ABCD, 2));
	// Only the slot's own file counts, not its backup.
	std::ofstream(VMManager::GetSaveStateFileName("SLUS-20312", 0x1234ABCD, 4, true)) << "x";
	EXPECT_FALSE(VMManager::HasSaveStateInSlot("SLUS-20312", 0x1234ABCD, 4));

	EmuFolders::Savestates = old_folder;
}

#include "core/VM/SaveStateArchive.h"

#include <atomic>

TEST(VMSaveStateSlots, WorkerWritesAreFlushedAndFailuresReachTheCallback)
{
	TestTempDir dir("savestate_writers");
	std::atomic<int> failures{0};
	std::string failure_text;
	std::mutex failure_mutex;
	auto callback = [&](const std::string& message) {
		// The callback may run on a writer's thread, so the text is set under the lock and the
		// count is atomic.
		std::lock_guard lock(failure_mutex);
		failure_text = message;
		failures++;
	};

	// Each writer takes ownership of its list, so every call builds a new one.
	auto make_list = [] {
		auto list = std::make_unique<SaveStateEntryList>();
		list->data.assign(0x10000, 0x5A);
		list->entries.push_back({SaveStateArchive::INTERNAL_FILENAME, 0, 0x10000});
		return list;
	};
	for (int slot = 1; slot <= 4; slot++)
	{
		VMManager::Internal::StartStateArchiveWriter(make_list(), nullptr, dir.File("w" + std::to_string(slot) + ".p2s"),
			slot, callback);
	}
	// The parent folders do not exist, so this write is the one that must fail.
	const std::string bad = dir.File("missing/folder/x.p2s");
	VMManager::Internal::StartStateArchiveWriter(make_list(), nullptr, bad, 5, callback);
	// The archives and the failure text are read only after this wait, when the writers are done
	// with them and with the captured locals.
	VMManager::WaitForSaveStateFlush();

	for (int slot = 1; slot <= 4; slot++)
	{
		SaveStateArchive::Reader reader;
		ASSERT_TRUE(reader.Open(dir.File("w" + std::to_string(slot) + ".p2s"), nullptr));
		std::optional<std::vector<uint8_t>> data = reader.ReadEntry(SaveStateArchive::INTERNAL_FILENAME);
		ASSERT_TRUE(data.has_value());
		EXPECT_EQ(data->size(), 0x10000u);
	}
	EXPECT_EQ(failures.load(), 1);
	EXPECT_EQ(failure_text.rfind("Failed to ", 0), 0u) << failure_text;
	EXPECT_NE(failure_text.find(bad), std::string::npos) << failure_text;
	// A second flush finds nothing to wait for.
	VMManager::WaitForSaveStateFlush();
}

#include "common/Error.h"
#include "core/SaveStateBase.h"

TEST(VMSaveStateSlots, LoadsAreRefusedWithTheirMessagesBeforeTheMachineChanges)
{
	TestTempDir dir("savestate_refusals");
	const std::string old_folder = EmuFolders::Savestates;
	EmuFolders::Savestates = dir.Path().string();

	Error error;
	EXPECT_FALSE(VMManager::LoadStateFromSlot(1, false, &error));
	EXPECT_EQ(error.GetDescription(), "The save slot is empty.");

	auto write = [&](const char* name, uint32_t version, const char* left_out) {
		auto list = std::make_unique<SaveStateEntryList>();
		list->data.assign(4, 1);
		list->entries.push_back({SaveStateArchive::INTERNAL_FILENAME, 0, 4});
		for (const SaveStateArchive::TableEntry& e : SaveStateArchive::ENTRY_TABLE)
		{
			if (left_out && std::strcmp(e.filename, left_out) == 0)
				continue;
			// All entries share the same four bytes, as only their presence matters here.
			list->entries.push_back({e.filename, 0, 4});
		}
		const std::string path = dir.File(name);
		EXPECT_TRUE(SaveStateArchive::Write(std::move(list), nullptr, path, SaveStateArchive::GetCompression(1, 0),
			version, nullptr));
		return path;
	};
	struct Case
	{
		const char* file;
		uint32_t version;
		const char* left_out;
		const char* message_start;
	};
	const Case cases[] = {
		{"newer.p2s", 0x9A590001, nullptr, "This save state was created with KORVU version "},
		{"older.p2s", 0x9A580000, nullptr, "This save state was created with KORVU version "},
		{"nogs.p2s", SaveStateBase::VERSION, "GS.bin", "Some required components were not found or are incomplete."},
		{"absent.p2s", 0, nullptr, "Savestate file does not exist."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.file);
		// Version 0 marks the case whose file is never written.
		const std::string path = c.version ? write(c.file, c.version, c.left_out) : dir.File(c.file);
		Error load_error;
		EXPECT_FALSE(VMManager::LoadState(path.c_str(), &load_error));
		EXPECT_EQ(load_error.GetDescription().rfind(c.message_start, 0), 0u) << load_error.GetDescription();
	}
	EmuFolders::Savestates = old_folder;
}
