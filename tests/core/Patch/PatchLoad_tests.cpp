/*
 * Checks how patches get from files, patches.zip and the game database into the active lists, and
 * what the user is told about it. A typical test writes its sources into the fixture's temporary
 * folders, sets the name lists in the settings layer, loads the game and then reads the counts,
 * the log, the on-screen messages or the small EE buffer after a vsync pass. The sources have an
 * order: files named by serial, files named by CRC, then the archive, and the first group of a
 * given name wins. A group in a file has to be enabled by name or by a matching setting. Some
 * tests also build archives byte by byte, with size fields that don't fit their contents.
 */
#include "PatchLoadTestSupport.h"

#include "core/R5900.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace
{
	// File names carry this value as eight hex digits, after the serial and an underscore or
	// alone: ABCD-12345_1A2B3C4D.pnach or 1A2B3C4D.pnach.
	constexpr uint32_t LOAD_TEST_CRC = 0x1A2B3C4D;
	const std::string LOAD_TEST_SERIAL = "ABCD-12345";

	std::string FileNameOf(const std::string& path)
	{
		return std::filesystem::path(path).filename().string();
	}

	// Keeps the order of the paths, since the order of the search is what the callers check.
	std::vector<std::string> FileNames(const std::vector<std::string>& paths)
	{
		std::vector<std::string> names;
		for (const std::string& path : paths)
			names.push_back(FileNameOf(path));
		return names;
	}

	// Stops at the first message with the key, so after a second message under the same key it
	// still returns the older text. A test that expects a newer one has to reset the host first.
	// Without a match, text and icon are left untouched.
	bool AddedMessage(const std::string& key, std::string* text = nullptr, char32_t* icon = nullptr)
	{
		for (const PatchTestHost::OSDMessage& message : PatchTestHost::GetAddedMessages())
		{
			if (message.key == key)
			{
				if (text)
					*text = message.text;
				if (icon)
					*icon = message.icon;
				return true;
			}
		}
		return false;
	}

	// The last argument asks for a summary when the active patches have changed; it stays off
	// here, so a plain call puts no summary on screen. Tests that need it call LoadGamePatches
	// themselves.
	void LoadTestGame(bool verbose = false)
	{
		Patch::LoadGamePatches(LOAD_TEST_SERIAL, LOAD_TEST_CRC, true, true, verbose, false);
	}
} // namespace

using PatchLoadTest = PatchFolderTest;

// A serial file counts if its CRC matches too, while a CRC file has to be named by the CRC alone.
// That is why OTHER-1_1A2B3C4D.pnach is never found, although it contains the right CRC.
TEST_F(PatchLoadTest, FindsSerialFilesBeforeCRCFilesAndCRCFilesOnce)
{
	WritePatchFile("ABCD-12345_1A2B3C4D.pnach", "");
	WritePatchFile("1A2B3C4D.pnach", "");
	WritePatchFile("ABCD-12345_FFFFFFFF.pnach", "");
	WritePatchFile("OTHER-1_1A2B3C4D.pnach", "");

	EXPECT_EQ(FileNames(Patch::FindPatchFiles(LOAD_TEST_SERIAL, LOAD_TEST_CRC, false, false)),
		(std::vector<std::string>{"ABCD-12345_1A2B3C4D.pnach", "1A2B3C4D.pnach"}));
	// Without a serial, the files that begin with one are out of reach.
	EXPECT_EQ(FileNames(Patch::FindPatchFiles("", LOAD_TEST_CRC, false, false)), (std::vector<std::string>{"1A2B3C4D.pnach"}));

	// The last flag drops the CRC condition for serial files, which lets in the one ending in
	// FFFFFFFF.
	std::vector<std::string> all = FileNames(Patch::FindPatchFiles(LOAD_TEST_SERIAL, LOAD_TEST_CRC, false, true));
	// The order of the two serial files among themselves isn't part of the check, so they are
	// sorted; the CRC file must still come third.
	std::sort(all.begin(), all.begin() + 2);
	EXPECT_EQ(all, (std::vector<std::string>{"ABCD-12345_1A2B3C4D.pnach", "ABCD-12345_FFFFFFFF.pnach", "1A2B3C4D.pnach"}));

	// The cheats folder is searched for cheats.
	WriteCheatFile("1A2B3C4D.pnach", "");
	EXPECT_EQ(FileNames(Patch::FindPatchFiles("", LOAD_TEST_CRC, true, false)), (std::vector<std::string>{"1A2B3C4D.pnach"}));
}

// Group First is in both files with different data. The serial file is read first, so its version
// stays and the second file adds a single group, Second.
TEST_F(PatchLoadTest, LoadsFilesInOrderAndEnablesGroupsByName)
{
	WritePatchFile("ABCD-12345_1A2B3C4D.pnach", "[First]\npatch=1,EE,00000100,word,1\n[Off]\npatch=1,EE,00000104,word,1\n");
	WritePatchFile("1A2B3C4D.pnach", "[Second]\npatch=1,EE,00000108,word,2\n[First]\npatch=1,EE,00000100,word,9\n");
	m_settings.SetStringList("Patches", "Enable", {"First", "Second"});

	TestLogCapture log;
	LoadTestGame();
	// First and Second; Off was loaded too, but its name is not in the list.
	EXPECT_EQ(Patch::GetActivePatchCount(), 2u);
	EXPECT_TRUE(log.Contains("Found 2 game patches in " + EmuFolders::Patches + "/ABCD-12345_1A2B3C4D.pnach."));
	EXPECT_TRUE(log.Contains("Found 1 game patches in " + EmuFolders::Patches + "/1A2B3C4D.pnach."));
	EXPECT_TRUE(log.Contains("Enabled patch: First"));
	EXPECT_FALSE(log.Contains("Enabled patch: Off"));

	Patch::ApplyOnVsync();
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x100), 1u); // the serial file's group won
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x104), 0u);
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x108), 2u);
}

// The wanted name is built in upper case with eight digits, while the archive holds it in lower
// case. For CRC 0xBEEF there is no entry with the serial, so the lookup goes on to 0000BEEF.pnach.
TEST_F(PatchLoadTest, ArchiveEntryIsFoundByAnyCaseAndFallsBackToTheCRC)
{
	WriteArchive({{"abcd-12345_1a2b3c4d.pnach", "[Zipped]\npatch=1,EE,00000200,word,5\n"},
		{"0000BEEF.pnach", "[ByCRC]\npatch=1,EE,00000200,word,6\n"}});
	// Both names are enabled, so the counts below depend on which entry was found and not on the
	// settings.
	m_settings.SetStringList("Patches", "Enable", {"Zipped", "ByCRC"});

	TestLogCapture log;
	LoadTestGame();
	EXPECT_EQ(Patch::GetActivePatchCount(), 1u);
	EXPECT_TRUE(log.Contains("Found 1 game patches in ABCD-12345_1A2B3C4D.pnach."));

	// Loading for another CRC replaces the group of the first load: the count stays 1, and 6 is
	// written at 0x200 instead of 5.
	Patch::LoadGamePatches(LOAD_TEST_SERIAL, 0xBEEF, true, true, false, false);
	EXPECT_EQ(Patch::GetActivePatchCount(), 1u);
	Patch::ApplyOnVsync();
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x200), 6u);

	EXPECT_EQ(Patch::ReadArchiveEntry("0000beef.PNACH").value_or(""), "[ByCRC]\npatch=1,EE,00000200,word,6\n");
	EXPECT_FALSE(Patch::ReadArchiveEntry("missing.pnach").has_value());
}

// The archive has an enabled group for this very game, and a single line without a label in a
// folder file is enough to keep it out. That line itself stays active.
TEST_F(PatchLoadTest, UnlabelledLineInAFileKeepsTheArchiveOut)
{
	WriteArchive({{"ABCD-12345_1A2B3C4D.pnach", "[Zipped]\npatch=1,EE,00000200,word,5\n"}});
	WritePatchFile("1A2B3C4D.pnach", "patch=1,EE,00000300,word,7\n");
	m_settings.SetStringList("Patches", "Enable", {"Zipped"});

	TestLogCapture log;
	LoadTestGame();
	EXPECT_TRUE(log.Contains("Patch: Disabling any bundled 'patches.zip' patches due to unlabeled patch being loaded. (To avoid conflicts)"));
	EXPECT_FALSE(log.Contains("Enabled patch: Zipped"));
	// The unnamed group counts its commands.
	EXPECT_EQ(Patch::GetActivePatchCount(), 1u);

	uint32_t unlabelled = 0;
	// Lines without a label are counted through the pointer and not listed, and the archive is
	// kept out here as well, so the list ends up empty.
	const Patch::PatchInfoList infos = Patch::ReadPatchFiles(LOAD_TEST_SERIAL, LOAD_TEST_CRC, false, false, &unlabelled);
	EXPECT_EQ(unlabelled, 1u);
	EXPECT_TRUE(infos.empty());
}

// No archive is written, so opening it fails both times. The two channels differ: one message on
// screen for the test, one log line per attempt.
TEST_F(PatchLoadTest, MissingArchiveWarnsOnScreenOnceAndLogsEveryTime)
{
	TestLogCapture log;
	EXPECT_FALSE(Patch::OpenPatchesArchive());
	EXPECT_FALSE(Patch::OpenPatchesArchive());
	std::string text;
	char32_t icon = 0;
	EXPECT_TRUE(AddedMessage("PatchesZipOpenWarning", &text, &icon));
	EXPECT_EQ(text, "Failed to open patches.zip. Built-in game patches are not available.");
	EXPECT_EQ(icon, 0xF462u);
	const std::vector<PatchTestHost::OSDMessage> added = PatchTestHost::GetAddedMessages();
	EXPECT_EQ(std::count_if(added.begin(), added.end(), [](const PatchTestHost::OSDMessage& m) { return m.key == "PatchesZipOpenWarning"; }), 1);
	const std::string logged = log.Text();
	// Ends before the reason, whose wording comes from the system or the zip library.
	const std::string line = "Failed to open " + EmuFolders::Resources + "/patches.zip: ";
	ASSERT_NE(logged.find(line), std::string::npos) << logged;
	// Different first and last positions mean that the line is there at least twice.
	EXPECT_NE(logged.find(line), logged.rfind(line));

	// A broken archive is refused the same way.
	WriteText(EmuFolders::Resources + "/patches.zip", "not an archive");
	EXPECT_FALSE(Patch::OpenPatchesArchive());
}

namespace
{
	// The CRC-32 that zip uses, computed bit by bit: start with all ones, shift right, XOR the
	// polynomial in when a one falls out, and invert at the end. Empty data gives 0. An entry
	// needs the right value here, or it would be refused for its checksum and not for its size.
	uint32_t ZipCrc32(std::string_view data)
	{
		uint32_t crc = 0xFFFFFFFFu;
		for (const char c : data)
		{
			// The cast matters where char is signed: a byte from 0x80 up would otherwise be
			// extended with ones and disturb the upper 24 bits.
			crc ^= static_cast<uint8_t>(c);
			for (int bit = 0; bit < 8; bit++)
				crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
		}
		return ~crc;
	}

	// Appends the value with its lowest byte first, as zip demands on any host. T sets the number
	// of bytes, so callers name it explicitly: PutLE<uint16_t>(&h, 45) adds 2D 00, while a deduced
	// int would add four bytes and shift all the fields after it.
	template <typename T>
	void PutLE(std::string* out, T value)
	{
		for (size_t i = 0; i < sizeof(T); i++)
			out->push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
	}

	// A zip archive of one stored entry laid out by hand, so that its size fields can claim anything:
	// `size32` goes into the 32-bit size fields; with `zip64_size` a Zip64 field carries that size
	// (the 32-bit fields must then be 0xFFFFFFFF).
	std::string OneEntryZip(std::string_view name, std::string_view data, uint32_t size32, std::optional<uint64_t> zip64_size)
	{
		std::string extra;
		if (zip64_size.has_value())
		{
			// Zip64 extra field: id 1, then its length of 16 bytes, then the uncompressed and the
			// compressed size in this fixed order. The compressed size is always the true one;
			// only the uncompressed size can lie.
			PutLE<uint16_t>(&extra, 1);
			PutLE<uint16_t>(&extra, 16);
			PutLE<uint64_t>(&extra, *zip64_size);
			PutLE<uint64_t>(&extra, data.size());
		}
		// All ones tells a reader to take the size from the Zip64 field. Both sizes are in that
		// field, so both 32-bit fields have to point to it.
		const uint32_t compressed32 = zip64_size.has_value() ? 0xFFFFFFFFu : static_cast<uint32_t>(data.size());
		// Builds the local and the central header from the same values, so the two can't
		// contradict each other. They differ in the signature, in one version field in front and
		// in the tail that the central one has after the lengths.
		auto header = [&](bool central) {
			std::string h;
			PutLE<uint32_t>(&h, central ? 0x02014b50 : 0x04034b50);
			// The version that made the archive, present in the central header only.
			if (central)
				PutLE<uint16_t>(&h, 45);
			PutLE<uint16_t>(&h, 45); // version needed
			PutLE<uint16_t>(&h, 0); // flags
			PutLE<uint16_t>(&h, 0); // stored
			PutLE<uint32_t>(&h, 0); // time and date
			PutLE<uint32_t>(&h, ZipCrc32(data));
			PutLE<uint32_t>(&h, compressed32);
			PutLE<uint32_t>(&h, size32);
			PutLE<uint16_t>(&h, static_cast<uint16_t>(name.size()));
			PutLE<uint16_t>(&h, static_cast<uint16_t>(extra.size()));
			if (central)
			{
				PutLE<uint16_t>(&h, 0); // comment
				PutLE<uint16_t>(&h, 0); // disk
				PutLE<uint16_t>(&h, 0); // internal attributes
				PutLE<uint32_t>(&h, 0); // external attributes
				// The entry is the first thing in the archive, so its local header is at offset 0.
				PutLE<uint32_t>(&h, 0); // local header offset
			}
			// Name and extra field follow the fixed part directly, with the lengths written above.
			return h + std::string(name) + extra;
		};
		// The data follows the local header at once; as the entry is stored, its bytes are the
		// text itself.
		const std::string local = header(false) + std::string(data);
		const std::string central = header(true);
		// The end record: one entry on this disk and one in total, then the size and the offset of
		// the central directory. The directory begins right after the local part, so its offset is
		// the length of that part. The last field says that no comment follows.
		std::string end;
		PutLE<uint32_t>(&end, 0x06054b50);
		PutLE<uint32_t>(&end, 0); // disks
		PutLE<uint16_t>(&end, 1);
		PutLE<uint16_t>(&end, 1);
		PutLE<uint32_t>(&end, static_cast<uint32_t>(central.size()));
		PutLE<uint32_t>(&end, static_cast<uint32_t>(local.size()));
		PutLE<uint16_t>(&end, 0);
		return local + central + end;
	}
} // namespace

// The archive is rewritten several times under one name, from a correct one to several false ones,
// and closed in between.
TEST_F(PatchLoadTest, ArchiveEntriesWithImpossibleSizesAreReportedWithTheirReason)
{
	const std::string text = "[Zipped]\npatch=1,EE,00000200,word,5\n";
	const std::string archive = EmuFolders::Resources + "/patches.zip";
	m_settings.SetStringList("Patches", "Enable", {"Zipped"});

	// The fixture itself: a well-formed archive is read.
	WriteText(archive, OneEntryZip("1A2B3C4D.pnach", text, static_cast<uint32_t>(text.size()), std::nullopt));
	// Must hold before the rest means anything: if the hand-made layout were wrong, the refusals
	// below would prove nothing about sizes.
	ASSERT_TRUE(Patch::OpenPatchesArchive());
	EXPECT_EQ(Patch::ReadArchiveEntry("1a2b3c4d.pnach").value_or(""), text);
	// Closed before the file is replaced, so that the next open reads the new bytes and not the
	// archive already held open.
	Patch::ClosePatchesArchive();

	// A 32-bit size of 0xFFFFFFFF (4 GiB) without its Zip64 field: the archive cannot be opened, and
	// the log says why rather than that the file is missing.
	WriteText(archive, OneEntryZip("1A2B3C4D.pnach", text, 0xFFFFFFFFu, std::nullopt));
	{
		TestLogCapture log;
		EXPECT_FALSE(Patch::OpenPatchesArchive());
		EXPECT_TRUE(log.Contains("Failed to open " + archive + ": Zip archive inconsistent")) << log.Text();
		EXPECT_FALSE(log.Contains("No such file")) << log.Text();
	}
	Patch::ClosePatchesArchive();

	// Entries that open but whose declared size is not what they hold: refused with the reason,
	// without allocating what they claim, and the game gets no patches from them.
	const struct
	{
		const char* what;
		// Goes into the Zip64 field. The text really has 36 bytes, so 64 is a small, believable
		// claim that still can't be met. The other claim is 1 << 32, shifted as a 64-bit value
		// because an int has no bit 32.
		uint64_t declared;
		// The part of the log line after the entry name; it differs because the first claim
		// already exceeds the size limit, while the second passes that and fails when the data is
		// read.
		const char* reason;
	} cases[] = {
		{"4 GiB through Zip64", uint64_t{1} << 32, "it declares 4294967296 bytes, more than the 16777216 a patch file may have."},
		{"more than it holds", 64, "Zip archive inconsistent"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The 32-bit size must be all ones here, otherwise the reader would not look at the Zip64
		// field.
		WriteText(archive, OneEntryZip("1A2B3C4D.pnach", text, 0xFFFFFFFFu, c.declared));
		TestLogCapture log;
		LoadTestGame();
		// The name Zipped is enabled, so 0 means the group never got in and was not merely
		// switched off.
		EXPECT_EQ(Patch::GetActivePatchCount(), 0u);
		EXPECT_TRUE(log.Contains(std::string("Failed to read 1A2B3C4D.pnach from patches.zip: ") + c.reason)) << log.Text();
		Patch::ClosePatchesArchive();
	}
}

// An installation without bundled patches carries an empty archive: it opens without a word and
// adds nothing, while the game's own files still load.
TEST_F(PatchLoadTest, EmptyArchiveOpensQuietlyAndAddsNoPatches)
{
	// The end-of-central-directory record alone.
	std::string empty_archive("PK\x05\x06", 4);
	// 4 signature bytes and 18 zero bytes make the full 22-byte record, which states no entries,
	// an empty directory and no comment.
	empty_archive.append(18, '\0');
	WriteText(EmuFolders::Resources + "/patches.zip", empty_archive);
	WritePatchFile("1A2B3C4D.pnach", "[Named]\npatch=1,EE,00000500,word,3\n");
	m_settings.SetStringList("Patches", "Enable", {"Named"});

	TestLogCapture log;
	LoadTestGame();
	EXPECT_TRUE(Patch::OpenPatchesArchive());
	EXPECT_FALSE(AddedMessage("PatchesZipOpenWarning"));
	EXPECT_FALSE(log.Contains("Failed to open")) << log.Text();
	// An archive without entries answers like one that lacks the name: no value, and no error.
	EXPECT_FALSE(Patch::ReadArchiveEntry("1A2B3C4D.pnach").has_value());
	EXPECT_EQ(Patch::GetActivePatchCount(), 1u);
	EXPECT_EQ(Patch::ReadPatchFiles(LOAD_TEST_SERIAL, LOAD_TEST_CRC, false, false, nullptr).size(), 1u);
}

// Walks one set of sources through three states of the switches. Each group writes to its own
// address, so memory shows which of them are active.
TEST_F(PatchLoadTest, SwitchesAndNameLists)
{
	// The default entry of the database applies without a block for this CRC.
	WriteGameDatabase("ABCD-12345:\n  name: Test Game\n  patches:\n    default:\n      content: |-\n        patch=1,EE,00000400,word,1\n");
	WritePatchFile("1A2B3C4D.pnach", "[Widescreen 16:9]\npatch=1,EE,00000404,word,1\n[No-Interlacing]\npatch=1,EE,00000408,word,1\n"
									 "[Named]\npatch=1,EE,0000040C,word,1\n");
	WriteCheatFile("1A2B3C4D.pnach", "[Cheat]\npatch=1,EE,00000410,word,1\n");
	m_settings.SetStringList("Patches", "Enable", {"Named"});
	// The disable list is stronger than the switch: widescreen patches are turned on below, and
	// this group still stays off.
	m_settings.SetStringList("Patches", "Disable", {"Widescreen 16:9"});
	m_settings.SetStringList("Cheats", "Enable", {"Cheat"});

	// Widescreen switched on but listed as disabled; patches switched off; cheats off.
	EmuConfig.EnableWideScreenPatches = true;
	EmuConfig.EnableNoInterlacingPatches = true;
	// Turns off the database patches but not the groups in files, so Named remains active.
	EmuConfig.EnablePatches = false;
	EmuConfig.EnableCheats = false;
	LoadTestGame();
	EXPECT_EQ(Patch::GetActiveGameDBPatchCount(), 0u);
	// No-Interlacing is in no list; its own switch enables it.
	EXPECT_EQ(Patch::GetActivePatchCount(), 2u); // Named and No-Interlacing
	EXPECT_EQ(Patch::GetActiveCheatCount(), 0u);
	Patch::ApplyOnVsync();
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x400), 0u);
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x404), 0u);
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x408), 1u);
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x40C), 1u);
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x410), 0u);

	// Everything on, verbose: the summary names each count.
	EmuConfig.EnablePatches = true;
	EmuConfig.EnableCheats = true;
	// Only the switches have changed, so a refresh is enough and the files are not loaded anew.
	Patch::RefreshActivePatches(true, true, false, false);
	EXPECT_EQ(Patch::GetActiveGameDBPatchCount(), 1u);
	EXPECT_EQ(Patch::GetActiveCheatCount(), 1u);
	// 1 from the database, 2 from the patch file and 1 cheat.
	EXPECT_EQ(Patch::GetTotalActivePatchCount(), 4u);
	std::string text;
	char32_t icon = 0;
	// The earlier load asked for no summary, so the first message with this key is the one from
	// this refresh.
	ASSERT_TRUE(AddedMessage("LoadPatches", &text, &icon));
	EXPECT_EQ(text, "1 GameDB patches are active.\n2 game patches are active.\n1 cheat patches are active.");
	EXPECT_EQ(icon, 0xF462u);

	// Hardcore mode keeps the files out and the cheats off; the database still patches.
	PatchTestHost::SetHardcoreMode(true);
	// A new load is needed here, as hardcore mode decides whether the files are taken in at all.
	LoadTestGame();
	EXPECT_EQ(Patch::GetActiveGameDBPatchCount(), 1u);
	EXPECT_EQ(Patch::GetActivePatchCount(), 0u);
	EXPECT_EQ(Patch::GetActiveCheatCount(), 0u);
}

TEST_F(PatchLoadTest, SummaryOnlyWhenAskedOrChangedBeyondTheDatabase)
{
	// This time the entry is keyed by the CRC of the game instead of default.
	WriteGameDatabase("ABCD-12345:\n  patches:\n    1A2B3C4D:\n      content: \"patch=1,EE,00000400,word,1\"\n");
	WritePatchFile("1A2B3C4D.pnach", "[Named]\npatch=1,EE,0000040C,word,1\n");

	// Only database patches became active: no summary without verbose.
	Patch::LoadGamePatches(LOAD_TEST_SERIAL, LOAD_TEST_CRC, true, true, false, true);
	EXPECT_FALSE(AddedMessage("LoadPatches"));

	// A named group enabled later changes the list: the summary is shown.
	m_settings.SetStringList("Patches", "Enable", {"Named"});
	// Not verbose, but the third flag asks for the summary on change, and Named has just become
	// active.
	Patch::RefreshActivePatches(true, false, true, false);
	EXPECT_TRUE(AddedMessage("LoadPatches"));

	// Verbose with nothing active names that.
	PatchTestHost::Reset();
	Patch::UnloadAllPatches();
	Patch::RefreshActivePatches(true, true, false, false);
	std::string text;
	ASSERT_TRUE(AddedMessage("LoadPatches", &text));
	EXPECT_EQ(text, "No cheats or patches (widescreen, compatibility or others) are found / enabled.");
}

// Place 3 belongs to boot, which is already over when a group is enabled in a running game. Its
// commands are therefore run once in a task on the CPU thread, while places 0 and 1 are not part
// of that task.
TEST_F(PatchLoadTest, NewlyEnabledGroupAppliesItsPlaceThreeCommandsOnTheCPUThread)
{
	WritePatchFile("1A2B3C4D.pnach", "[Late]\npatch=3,EE,00000500,word,33\npatch=1,EE,00000504,word,11\npatch=0,EE,00000508,word,1\n");
	LoadTestGame();
	// The group is loaded but not enabled, so there is nothing to run late.
	EXPECT_EQ(PatchTestHost::GetQueuedCount(), 0u);

	m_settings.SetStringList("Patches", "Enable", {"Late"});
	// The last flag allows the late run; the other refreshes in these tests leave it off.
	Patch::RefreshActivePatches(true, false, true, true);
	ASSERT_EQ(PatchTestHost::GetQueuedCount(), 1u);

	// The lists are replaced before the task runs: it works on its own copies.
	Patch::UnloadAllPatches();
	// The fake host holds the task until now, which makes it possible to unload the lists in
	// between.
	EXPECT_EQ(PatchTestHost::RunQueuedOnCPUThread(), 1u);
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x500), 0x33u);
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x504), 0u);
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x508), 0u);

	// Already enabled: nothing is posted again.
	LoadTestGame();
	Patch::RefreshActivePatches(true, false, true, true);
	EXPECT_EQ(PatchTestHost::GetQueuedCount(), 0u);
}

// Both groups set the aspect ratio and B comes later, so 16:9 wins over 4:3. Only A sets the
// interlace mode, so its 2 remains: each setting is decided on its own.
TEST_F(PatchLoadTest, OverridesOfTheLaterGroupWinAndRespectTheUserSettings)
{
	WritePatchFile("1A2B3C4D.pnach", "[A]\ngsaspectratio=4:3\ngsinterlacemode=2\npatch=1,EE,0,word,0\n"
									 "[B]\ngsaspectratio=16:9\npatch=1,EE,0,word,0\n");
	m_settings.SetStringList("Patches", "Enable", {"A", "B"});
	LoadTestGame();

	TestLogCapture log;
	// The automatic ratio and deinterlace mode 0 are the values that leave room for a patch; any
	// fixed choice, as in the second half, is kept.
	EmuConfig.GS.AspectRatio = AspectRatioType::RAuto4_3_3_2;
	EmuConfig.GS.deinterlace_mode = 0;
	// 0 stands for no custom ratio, which makes a newly set one visible.
	EmuConfig.ActiveCustomAspectRatio = 0.0f;
	Patch::ApplySettingOverrides();
	EXPECT_FLOAT_EQ(EmuConfig.ActiveCustomAspectRatio, 16.0f / 9.0f);
	EXPECT_EQ(EmuConfig.GS.deinterlace_mode, 2);
	EXPECT_TRUE(log.Contains("Patch: Setting aspect ratio to 1.7777778 by patch request."));
	EXPECT_TRUE(log.Contains("Patch: Setting deinterlace mode to 2 by patch request."));

	// A user's choice stays.
	EmuConfig.ActiveCustomAspectRatio = 0.0f;
	EmuConfig.GS.AspectRatio = AspectRatioType::R4_3;
	EmuConfig.GS.deinterlace_mode = 5;
	Patch::ApplySettingOverrides();
	EXPECT_EQ(EmuConfig.ActiveCustomAspectRatio, 0.0f);
	EXPECT_EQ(EmuConfig.GS.deinterlace_mode, 5);
}

// The return value tells whether a setting changed. The start value is 16:9 on purpose: the
// unknown text falls back to the automatic ratio, and that has to count as a change.
TEST_F(PatchLoadTest, RereadOfAffectedSettings)
{
	EmuConfig.GS.AspectRatio = AspectRatioType::R16_9;
	EmuConfig.GS.deinterlace_mode = 0;
	m_settings.SetStringValue("DovOvad/GS", "AspectRatio", "21:9"); // none of the five
	EXPECT_TRUE(Patch::RereadPatchAffectingSettings());
	EXPECT_EQ(EmuConfig.GS.AspectRatio, AspectRatioType::RAuto4_3_3_2);
	// The same settings give the same result, so the second call reports no change.
	EXPECT_FALSE(Patch::RereadPatchAffectingSettings());

	m_settings.SetStringValue("DovOvad/GS", "AspectRatio", "4:3");
	m_settings.SetIntValue("DovOvad/GS", "deinterlace_mode", 3);
	EXPECT_TRUE(Patch::RereadPatchAffectingSettings());
	EXPECT_EQ(EmuConfig.GS.AspectRatio, AspectRatioType::R4_3);
	EXPECT_EQ(EmuConfig.GS.deinterlace_mode, 3);
}

// The pattern is the word 3C020000 at offset 0 and the replacement is 3C020001 at the same place.
// Loading such patches has to reset the active EE provider, which is replaced here by one that
// counts its resets.
TEST_F(PatchLoadTest, DatabaseDynamicPatchesAreReplacedOnReloadAndResetTheProvider)
{
	WriteGameDatabase("ABCD-12345:\n  dynaPatches:\n    - pattern:\n        - { offset: 0, value: 0x3C020000 }\n"
					  "      replacement:\n        - { offset: 0, value: 0x3C020001 }\n");
	// Static, because Reset is a plain function pointer and a lambda that captures can't be turned
	// into one. It is set to 0 separately, since the initialiser runs once per process and the
	// test may be repeated.
	static int s_resets = 0;
	s_resets = 0;
	R5900Cpu counting{};
	counting.Reset = []() { s_resets++; };
	// Kept in order to be put back: counting is a local object, and the global pointer must not
	// outlive it. The checks up to the end are EXPECTs, which don't leave the function, so the
	// last line is reached even after a failure.
	R5900Cpu* const old_cpu = eeActiveCpu;
	eeActiveCpu = &counting;

	LoadTestGame();
	LoadTestGame();
	// Two loads and still one patch: the list is replaced, not extended.
	EXPECT_EQ(Patch::State::GameDBDynamicPatches().size(), 1u);
	EXPECT_EQ(s_resets, 2);

	PatchLoadTestSupport::WriteEE<uint32_t>(0x600, 0x3C020000);
	Patch::ApplyDynamicPatches(0x600);
	EXPECT_EQ(PatchLoadTestSupport::ReadEE<uint32_t>(0x600), 0x3C020001u);

	// Another game without an entry leaves nothing of this one.
	Patch::LoadGamePatches("OTHER-00001", 0x12345678, true, true, false, false);
	EXPECT_EQ(Patch::State::GameDBDynamicPatches().size(), 0u);
	// A load that brings no dynamic patches triggers no reset, so the count stays at 2.
	EXPECT_EQ(s_resets, 2);
	eeActiveCpu = old_cpu;
}

// FromFile is in the folder and in the archive. The folder comes first, so its version with the
// description is listed and the archive adds just FromZip.
TEST_F(PatchLoadTest, ReadPatchFilesListsFilesAndArchiveButNoArchiveForCheats)
{
	WritePatchFile("ABCD-12345_1A2B3C4D.pnach", "[FromFile]\ndescription=d\npatch=1,EE,0,word,0\n");
	WriteCheatFile("ABCD-12345_1A2B3C4D.pnach", "patch=1,EE,0,word,0\n[Cheat]\npatch=0,EE,0,word,0\n");
	WriteArchive({{"ABCD-12345_1A2B3C4D.pnach", "[FromZip]\nauthor=a\npatch=2,EE,0,word,0\n[FromFile]\npatch=1,EE,0,word,0\n"}});

	// Preset to 99, so that the 0 below shows that the function sets the count itself.
	uint32_t unlabelled = 99;
	Patch::PatchInfoList infos = Patch::ReadPatchFiles(LOAD_TEST_SERIAL, LOAD_TEST_CRC, false, false, &unlabelled);
	EXPECT_EQ(unlabelled, 0u);
	ASSERT_EQ(infos.size(), 2u);
	EXPECT_EQ(infos[0].name, "FromFile");
	EXPECT_EQ(infos[0].description, "d");
	EXPECT_EQ(infos[1].name, "FromZip");
	EXPECT_EQ(infos[1].author, "a");
	EXPECT_EQ(infos[1].place, Patch::PatchPlace::OnBootAndContinuously);

	// The line before the first label is counted and not listed. FromZip is absent although the
	// archive has an entry for this game, because cheats are read from the cheats folder alone.
	infos = Patch::ReadPatchFiles(LOAD_TEST_SERIAL, LOAD_TEST_CRC, true, false, &unlabelled);
	EXPECT_EQ(unlabelled, 1u);
	ASSERT_EQ(infos.size(), 1u);
	EXPECT_EQ(infos[0].name, "Cheat");
}
