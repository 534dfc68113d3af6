// The game list: names and formatting, detection of real files (disc images made by genisoimage,
// executables linked by the MIPS tools), rescans with exclusions and custom properties, the look-ups,
// cover files, and the VM manager's call sites that reach the list.
#include "GameListTestSupport.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/VM/VMManager.h"
#include "core/VM/VMManagerInternal.h"

#include <fmt/format.h>

#include <sys/stat.h>

namespace
{
	using GameList::CompatibilityRating;
	using GameList::EntryType;
	using GameList::Region;
	using GameListTest::Fixture;
	using GameListTest::WordXor;
	using GameListTest::WriteFile;

	// --- Names and formatting --------------------------------------------------------------------

	TEST(GameListNames, RegionFromDatabaseTextByPrefixInOrder)
	{
		// Several of these texts begin with another one: "PAL-SWI" starts with "PAL-SW" and
		// "PAL-S". The longer name has to win, so a look-up that tried "PAL-S" first would fail
		// here. Extra text after a known name is allowed ("NTSC-U/C", "PAL-E-Extra"), letter case
		// counts ("pal-e" is Other), and a bare "NTSC" is too short to match.
		const std::pair<const char*, Region> cases[] = {
			{"NTSC-U", Region::NTSC_U}, {"NTSC-U/C", Region::NTSC_U}, {"NTSC-J", Region::NTSC_J},
			{"NTSC-HK", Region::NTSC_HK}, {"PAL-A", Region::PAL_A}, {"PAL-AF", Region::PAL_AF},
			{"PAL-AU", Region::PAL_AU}, {"PAL-F", Region::PAL_F}, {"PAL-FI", Region::PAL_FI},
			{"PAL-G", Region::PAL_G}, {"PAL-GR", Region::PAL_GR}, {"PAL-I", Region::PAL_I},
			{"PAL-IN", Region::PAL_IN}, {"PAL-P", Region::PAL_P}, {"PAL-PL", Region::PAL_PL},
			{"PAL-S", Region::PAL_S}, {"PAL-SC", Region::PAL_SC}, {"PAL-SW", Region::PAL_SW},
			{"PAL-SWI", Region::PAL_SWI}, {"PAL-UK", Region::PAL_UK}, {"PAL-E-Extra", Region::PAL_E},
			{"pal-e", Region::Other}, {"", Region::Other}, {"NTSC", Region::Other}, {"Other", Region::Other},
		};
		for (const auto& [text, region] : cases)
			EXPECT_EQ(GameList::RegionFromDatabaseString(text), region) << text;
	}

	TEST(GameListNames, NamesAndFlagsOfEveryValue)
	{
		EXPECT_STREQ(GameList::EntryTypeToString(EntryType::PS1Disc, false), "PS1 Disc");
		EXPECT_STREQ(GameList::EntryTypeToString(EntryType::Invalid, true), "Invalid");
		EXPECT_STREQ(GameList::EntryCompatibilityRatingToString(CompatibilityRating::InGame, true), "In-Game");
		// 7 is no rating, so the cast value has to give an empty string and not a read past the
		// end of the names.
		EXPECT_STREQ(GameList::EntryCompatibilityRatingToString(static_cast<CompatibilityRating>(7), false), "");
		// Every region's name reads back as that region, and each has a flag.
		for (uint32_t i = 0; i < static_cast<uint32_t>(Region::Count); i++)
		{
			const Region region = static_cast<Region>(i);
			// Other is what unmatched text falls back to, so reading its name back would prove
			// nothing about that name.
			if (region != Region::Other)
			{
				EXPECT_EQ(GameList::RegionFromDatabaseString(GameList::RegionToString(region, false)), region) << i;
			}
			EXPECT_STRNE(GameList::RegionToFlagCode(region), "") << i;
		}
		EXPECT_STREQ(GameList::RegionToFlagCode(Region::PAL_SC), "scn");
		EXPECT_STREQ(GameList::RegionToFlagCode(Region::Other), "Other");
		// 30 is no region either (PAL_UK is 29 in the custom region cases below), and the name is
		// again an empty string.
		EXPECT_STREQ(GameList::RegionToString(static_cast<Region>(30), false), "");
		// A closing bracket in the path would end the INI section header early, so each "["
		// becomes "{{" and each "]" becomes "}}". A lone "]" is replaced as well.
		EXPECT_EQ(GameList::ToCustomPropertiesSection("/a/[b]/c]"), "/a/{{b}}/c}}");
	}

	TEST(GameListNames, DurationsShortAndLong)
	{
		// The short form drops its seconds from 100 hours on: 359999 is 99h 59m 59s, while 360061,
		// which is 100h 1m 1s, prints as "100h 1m". The long form keeps just the largest unit and
		// rounds down: 125 gives "2 minutes", and 7199, one second short of two hours, gives "1
		// hours" with the plural unchanged.
		const std::tuple<std::time_t, bool, const char*> cases[] = {
			{0, false, "None"},
			{59, false, "59s"},
			{61, false, "1m 1s"},
			{3600, false, "1h 0m 0s"},
			{359999, false, "99h 59m 59s"},
			{360000, false, "100h 0m"},
			{360061, false, "100h 1m"},
			{0, true, "0 seconds"},
			{59, true, "59 seconds"},
			{125, true, "2 minutes"},
			{7200, true, "2 hours"},
			{7199, true, "1 hours"},
		};
		for (const auto& [seconds, long_form, expected] : cases)
			EXPECT_EQ(GameList::FormatDuration(seconds, long_form), expected) << seconds << " " << long_form;
	}

	// Dates against a fixed clock, in the local time of the zone given.
	TEST(GameListNames, DatesAgainstAFixedClockInLocalTime)
	{
		constexpr std::time_t JAN_1_2026_1000_UTC = 1767261600;
		// The limits are calendar days, not spans of 24 hours. Counting back from 10:00, 10 hours
		// is midnight today, 11 hours is 23:00 yesterday, 34 hours is yesterday's midnight and 35
		// hours is 23:00 on 30 December, which prints as a date. A time in the future prints as a
		// date too. Zone names of the Etc/GMT kind have their sign reversed, so GMT-12 lies east
		// of UTC.
		const std::tuple<const char*, std::time_t, std::time_t, const char*> cases[] = {
			{"UTC", JAN_1_2026_1000_UTC, 0, "Never"},
			{"UTC", JAN_1_2026_1000_UTC, JAN_1_2026_1000_UTC - 10 * 3600, "Today"},
			{"UTC", JAN_1_2026_1000_UTC, JAN_1_2026_1000_UTC - 11 * 3600, "Yesterday"},
			{"UTC", JAN_1_2026_1000_UTC, JAN_1_2026_1000_UTC - 34 * 3600, "Yesterday"},
			{"UTC", JAN_1_2026_1000_UTC, JAN_1_2026_1000_UTC - 35 * 3600, "12/30/25"},
			// March of the previous year: a plain date, though its day of the year is near today's.
			{"UTC", JAN_1_2026_1000_UTC, 1741996800, "03/15/25"},
			{"UTC", JAN_1_2026_1000_UTC, JAN_1_2026_1000_UTC + 86400, "01/02/26"},
			// Twelve hours east: it is 22:00 on 1 January there, and 13:00 UTC on 31 December was
			// 01:00 on 1 January.
			{"Etc/GMT-12", JAN_1_2026_1000_UTC, JAN_1_2026_1000_UTC - 21 * 3600, "Today"},
			{"Etc/GMT-12", JAN_1_2026_1000_UTC, JAN_1_2026_1000_UTC - 23 * 3600, "Yesterday"},
		};
		for (const auto& [zone, now, timestamp, expected] : cases)
		{
			setenv("TZ", zone, 1);
			// setenv changes only the environment; tzset makes the C library take up the new zone
			// before the local time is worked out.
			tzset();
			TestWallClock::Set(now);
			EXPECT_EQ(GameList::FormatDate(timestamp), expected) << zone << " " << timestamp;
		}
		// This test has no fixture to clean up after it. A clock left fixed, or a zone left at the
		// last case's, would carry over into tests run later in the same process. The loop uses
		// EXPECT and not ASSERT, so a failed case still reaches these lines.
		TestWallClock::Release();
		setenv("TZ", "UTC", 1);
		tzset();
	}

	// --- Detection -------------------------------------------------------------------------------

	class GameListDetection : public Fixture
	{
	};

	TEST_F(GameListDetection, DiscTypesTitlesRatingsAndRegionsOfRealFiles)
	{
		struct Case
		{
			const char* name;
			std::string path;
			EntryType type;
			// Empty for a plain executable, which has no disc to take a serial from.
			const char* serial;
			const char* title;
			// This and the English title stay empty unless the test database gives them, as it
			// does for SLUS-12345 alone.
			const char* sort_title;
			const char* english_title;
			Region region;
			CompatibilityRating compat;
			uint32_t crc;
		};

		// The boot file's name supplies the serial: "SLUS_123.45" is expected as "SLUS-12345",
		// with the underscore turned into a dash and the dot dropped. A different marker for each
		// executable gives the files different contents. The bytes returned are kept for working
		// out the expected CRC.
		const std::string ps2 = WritePS2Disc(File("known.iso"), "SLUS_123.45", 1);
		const std::string unknown = WritePS2Disc(File("Unknown Game.iso"), "SLUS_999.99", 2);
		const std::string pal = WritePS2Disc(File("pal.iso"), "SLES_543.21", 3);
		const std::string ps1 = GameListTest::AssembleElf(Dir("asm"), 4);
		// The BOOT key, in place of BOOT2, marks a PS1 disc. The executable inside is built just
		// like the others, so the expected type rests on SYSTEM.CNF and not on the program.
		GameListTest::MakeIso(File("ps1.iso"), {{"SYSTEM.CNF", "BOOT = cdrom:\\SLPS_000.01;1\r\n"}, {"SLPS_000.01", ps1}});
		const std::string elf = WriteElf(File("homebrew.elf"), 5);

		// Ratings follow the database's compat numbers: 5 is Playable, 3 is Menu and 6 is Perfect.
		// A serial the database lacks leaves the rating Unknown and the region Other, and the
		// title then comes from the file name without its extension.
		const Case cases[] = {
			{"PS2 disc in the database", File("known.iso"), EntryType::PS2Disc, "SLUS-12345", "Test Game", "Game, Test",
				"Test Game (English)", Region::NTSC_U, CompatibilityRating::Playable, WordXor(ps2)},
			{"PS2 disc not in the database", File("Unknown Game.iso"), EntryType::PS2Disc, "SLUS-99999", "Unknown Game",
				"", "", Region::Other, CompatibilityRating::Unknown, WordXor(unknown)},
			{"longest region prefix", File("pal.iso"), EntryType::PS2Disc, "SLES-54321", "Jeu Test", "", "",
				Region::PAL_SWI, CompatibilityRating::Menu, WordXor(pal)},
			{"PS1 disc", File("ps1.iso"), EntryType::PS1Disc, "SLPS-00001", "PS1 Test", "", "", Region::NTSC_J,
				CompatibilityRating::Perfect, WordXor(ps1)},
			{"executable", File("homebrew.elf"), EntryType::ELF, "", "homebrew", "", "", Region::Other,
				CompatibilityRating::Unknown, WordXor(elf)},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ASSERT_TRUE(GameList::RescanPath(c.path));
			// EntryFor copies the entry while it holds the list's lock, so the checks below can
			// run without the lock.
			const std::optional<GameList::Entry> entry = EntryFor(c.path);
			ASSERT_TRUE(entry.has_value());
			EXPECT_EQ(entry->type, c.type);
			EXPECT_EQ(entry->serial, c.serial);
			EXPECT_EQ(entry->title, c.title);
			EXPECT_EQ(entry->sort_title, c.sort_title);
			EXPECT_EQ(entry->english_title, c.english_title);
			EXPECT_EQ(entry->region, c.region);
			EXPECT_EQ(entry->compatibility, c.compat);
			EXPECT_EQ(entry->crc, c.crc);
			// If the MIPS tools failed, the executable would be empty and its expected CRC 0; this
			// keeps two zeros from passing as a match.
			EXPECT_NE(entry->crc, 0u);
			// For a disc this is the size of the whole image, whereas the CRC covers only the boot
			// executable.
			EXPECT_EQ(entry->total_size, std::filesystem::file_size(c.path));
			struct stat st = {};
			ASSERT_EQ(stat(c.path.c_str(), &st), 0);
			EXPECT_EQ(entry->last_modified_time, st.st_mtime);
		}
		EXPECT_EQ(GameList::CountEntries(), 5u);
	}

	TEST_F(GameListDetection, ExecutableTakesItsDiscOverridesSerialRegionAndRating)
	{
		WritePS2Disc(File("disc.iso"), "SLES_543.21", 10);
		const std::string elf = WriteElf(File("patched.elf"), 11);
		// The per-game settings file is named after the executable's own CRC in eight uppercase
		// hex digits, so the executable has to be built first. The file must also be in place
		// before the rescan, which reads the disc path from it.
		WriteFile(fmt::format("{}/{:08X}.ini", EmuFolders::GameSettings, WordXor(elf)),
			"[DovOvad]\nDiscPath = " + File("disc.iso") + "\n");

		ASSERT_TRUE(GameList::RescanPath(File("patched.elf")));
		const std::optional<GameList::Entry> entry = EntryFor(File("patched.elf"));
		ASSERT_TRUE(entry.has_value());
		EXPECT_EQ(entry->type, EntryType::ELF);
		// An executable without such a settings file has an empty serial; this one comes from the
		// disc, and the database then gives region and rating for it.
		EXPECT_EQ(entry->serial, "SLES-54321");
		EXPECT_EQ(entry->region, Region::PAL_SWI);
		EXPECT_EQ(entry->compatibility, CompatibilityRating::Menu);
		// Its own CRC, size and file title.
		EXPECT_EQ(entry->crc, WordXor(elf));
		EXPECT_EQ(entry->total_size, elf.size());
		// The database's title for the disc's serial, "Jeu Test", is not taken over.
		EXPECT_EQ(entry->title, "patched");
		EXPECT_EQ(entry->english_title, "");
	}

	TEST_F(GameListDetection, UnreadableAndNonGameFilesAreNotListed)
	{
		// One good entry is listed first, so that the last check shows the failures below neither
		// add to the list nor disturb what it holds.
		WriteElf(File("listed.elf"), 20);
		ASSERT_TRUE(GameList::RescanPath(File("listed.elf")));

		// Read but no console disc: true, written to the cache during the scan, never listed.
		GameListTest::MakeIso(File("data.iso"), {{"README.TXT", "just data"}});
		EXPECT_TRUE(GameList::RescanPath(File("data.iso")));
		// 64 whole sectors of 2048 bytes: the size suits a disc image, but the contents hold no
		// file system.
		WriteFile(File("noise.iso"), std::string(64 * 2048, '\x5A'));
		EXPECT_TRUE(GameList::RescanPath(File("noise.iso")));

		// Cannot be read at all: false.
		WriteFile(File("short.elf"), "\x7F" "ELF");
		// The file holds just the four magic bytes of an ELF, without the header that should
		// follow them.
		EXPECT_FALSE(GameList::RescanPath(File("short.elf")));
		EXPECT_NE(Log().find("Failed to parse ELF '" + File("short.elf") + "'"), std::string::npos);
		WriteFile(File("broken.chd"), std::string(4096, '\x11'));
		EXPECT_FALSE(GameList::RescanPath(File("broken.chd")));
		EXPECT_NE(Log().find("(GameList::GetIsoSerialAndCRC) CDVD open of '" + File("broken.chd") + "' failed"),
			std::string::npos);
		// An empty file and one that does not exist both count as unreadable, unlike the noise
		// image above, which could at least be opened.
		WriteFile(File("empty.iso"), "");
		EXPECT_FALSE(GameList::RescanPath(File("empty.iso")));
		EXPECT_FALSE(GameList::RescanPath(File("missing.iso")));

		EXPECT_EQ(Paths(), std::vector<std::string>{File("listed.elf")});
	}

	TEST_F(GameListDetection, DiscImagesWaitForTheVMToLetGoOfTheDiscLayer)
	{
		WritePS2Disc(File("disc.iso"), "SLUS_123.45", 50);
		WriteElf(File("prog.elf"), 51);
		// A VM holds the disc layer for its whole life; its disc is not closed under it.
		ASSERT_TRUE(cdvdLockSystem(nullptr));
		// The scan gives up at once with false while the layer is held; it neither blocks nor
		// queues the disc for later.
		EXPECT_FALSE(GameList::RescanPath(File("disc.iso")));
		EXPECT_NE(Log().find("CDVD open of '" + File("disc.iso") + "' failed: The CDVD system is currently in use."),
			std::string::npos);
		// A plain executable is read without the disc layer, so the lock does not hold it back.
		EXPECT_TRUE(GameList::RescanPath(File("prog.elf")));
		// The lock is global and has to be released here, or disc scans in later tests would fail
		// too. Only EXPECT checks stand between lock and unlock, so a failure cannot skip this.
		cdvdUnlockSystem();
		EXPECT_TRUE(GameList::RescanPath(File("disc.iso")));
		EXPECT_EQ(Paths(), (std::vector<std::string>{File("prog.elf"), File("disc.iso")}));
	}

	TEST_F(GameListDetection, SerialAndCRCForAFileNameFromTheListOrTheFile)
	{
		const std::string elf = WritePS2Disc(File("disc.iso"), "SLUS_123.45", 30);
		std::string serial;
		uint32_t crc = 0;
		ASSERT_TRUE(GameList::GetSerialAndCRCForFilename(File("disc.iso").c_str(), &serial, &crc));
		EXPECT_EQ(serial, "SLUS-12345");
		EXPECT_EQ(crc, WordXor(elf));
		// Asking about an unlisted file reads it but does not add it to the list.
		EXPECT_EQ(GameList::CountEntries(), 0u);

		// A listed entry answers for its path in any letter case, without reading the file again.
		ASSERT_TRUE(GameList::RescanPath(File("disc.iso")));
		// With the file gone, a correct answer can come only from the list.
		std::filesystem::remove(File("disc.iso"));
		std::string upper = File("disc.iso");
		// "disc.iso" is the last 8 characters, so the folder part keeps its letter case.
		upper.replace(upper.size() - 8, 8, "DISC.ISO");
		// Cleared so that the serial from the first call cannot pass for an answer to the second.
		serial.clear();
		ASSERT_TRUE(GameList::GetSerialAndCRCForFilename(upper.c_str(), &serial, &crc));
		EXPECT_EQ(serial, "SLUS-12345");
		// This path is neither listed nor on disk, which leaves nothing to answer from.
		EXPECT_FALSE(GameList::GetSerialAndCRCForFilename(File("other.iso").c_str(), &serial, &crc));
	}

	// --- Rescans ---------------------------------------------------------------------------------

	class GameListRescan : public Fixture
	{
	};

	TEST_F(GameListRescan, SamePathTwiceLeavesOneEntryAtTheEnd)
	{
		WriteElf(File("a.elf"), 1);
		WriteElf(File("b.elf"), 2);
		ASSERT_TRUE(GameList::RescanPath(File("a.elf")));
		ASSERT_TRUE(GameList::RescanPath(File("b.elf")));
		ASSERT_TRUE(GameList::RescanPath(File("a.elf")));
		// A rescan drops the old entry and appends the new one, so scanning a, b, a leaves b, a.
		EXPECT_EQ(Paths(), (std::vector<std::string>{File("b.elf"), File("a.elf")}));
	}

	// The test needs a file system that tells letter case apart; otherwise the second executable
	// would overwrite the first.
	TEST_F(GameListRescan, PathsDifferingInCaseAreTwoEntriesFoundByEither)
	{
		const std::string upper = WriteElf(File("Game.elf"), 1);
		WriteElf(File("game.elf"), 2);
		ASSERT_TRUE(GameList::RescanPath(File("Game.elf")));
		ASSERT_TRUE(GameList::RescanPath(File("game.elf")));
		EXPECT_EQ(GameList::CountEntries(), 2u);

		// The look-ups return pointers to entries of the list, so the lock is held until the last
		// of them has been used.
		auto lock = GameList::GetLock();
		for (const char* name : {"game.elf", "GAME.ELF", "Game.elf"})
		{
			const GameList::Entry* entry = GameList::GetEntryForPath(File(name).c_str());
			ASSERT_NE(entry, nullptr) << name;
			// Paths are compared without regard to letter case and the first match in list order
			// wins. Even "game.elf", which has an entry of its own, therefore finds "Game.elf",
			// which was scanned first.
			EXPECT_EQ(entry->path, File("Game.elf")) << name;
		}
		EXPECT_EQ(GameList::GetEntryByCRC(WordXor(upper))->path, File("Game.elf"));
		EXPECT_EQ(GameList::GetEntryBySerialAndCRC("", WordXor(upper))->path, File("Game.elf"));
		// Serial and CRC must both match; the right CRC alone is not enough.
		EXPECT_EQ(GameList::GetEntryBySerialAndCRC("X", WordXor(upper)), nullptr);
		// With two entries the last index is 1, so 2 is just past the end and gives null.
		EXPECT_EQ(GameList::GetEntryAt(2), nullptr);
	}

	TEST_F(GameListRescan, ExcludedPathsMatchWholePaths)
	{
		const std::string games = Dir("games");
		WriteElf(games + "/a.elf", 1);
		WriteElf(Dir("games2") + "/b.elf", 2);
		WriteElf(Dir("GAMES3") + "/c.elf", 3);

		struct Case
		{
			std::vector<std::string> excluded;
			std::string path;
			bool listed;
		};
		// An empty excluded path is a prefix of any text, yet it must exclude nothing. A folder
		// excludes what lies below it with or without a trailing slash, and "a.el" does not
		// exclude "a.elf", because a match has to end at a separator or at the end of the path.
		const Case cases[] = {
			{{}, games + "/a.elf", true},
			{{""}, games + "/a.elf", true},
			{{games + "/a.elf"}, games + "/a.elf", false},
			{{games}, games + "/a.elf", false},
			{{games + "/"}, games + "/a.elf", false},
			// A sibling folder beginning with the same text is not below the excluded one.
			{{games}, File("games2/b.elf"), true},
			{{games + "/a.el"}, games + "/a.elf", true},
			// Compared with the letter case as it is.
			{{File("games3")}, File("GAMES3/c.elf"), true},
			{{"", File("GAMES3")}, File("GAMES3/c.elf"), false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.path + " excluded by " + (c.excluded.empty() ? "" : c.excluded.back()));
			// Without this the entry of an earlier case would still be counted in a case that
			// expects none.
			TestFullscreenUI::ClearGameListEntries();
			SetExcludedPaths(c.excluded);
			// For an excluded path the rescan itself returns false, although the file can be read.
			EXPECT_EQ(GameList::RescanPath(c.path), c.listed);
			EXPECT_EQ(GameList::CountEntries(), c.listed ? 1u : 0u);
		}
	}

	TEST_F(GameListRescan, CustomTitleAndRegion)
	{
		struct Case
		{
			// Lines written below the path's section header; when empty, the section exists but
			// sets nothing.
			const char* properties;
			const char* title;
			Region region;
		};
		// A title key that is present but empty replaces the database title with an empty one;
		// only a missing key leaves it alone. A region is given by number from 0 to 29, and
		// outside that range (-1, 30) the database's region stays.
		const Case cases[] = {
			{"", "Test Game", Region::NTSC_U},
			{"Title = Mine\n", "Mine", Region::NTSC_U},
			{"Title =\n", "", Region::NTSC_U},
			{"Region = 29\n", "Test Game", Region::PAL_UK},
			{"Region = 0\n", "Test Game", Region::NTSC_B},
			{"Region = 30\n", "Test Game", Region::NTSC_U},
			{"Region = -1\n", "Test Game", Region::NTSC_U},
			{"Title = Both\nRegion = 7\n", "Both", Region::Other},
		};
		// A path holding brackets has its section written with doubled braces.
		const std::string path = File("Test Game [Disc 1].iso");
		WritePS2Disc(path, "SLUS_123.45", 1);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.properties);
			// The whole file is replaced for each case, so no key from the case before remains,
			// and it has to be written before the rescan that applies it.
			WriteFile(EmuFolders::Settings + "/custom_properties.ini",
				"[" + GameList::ToCustomPropertiesSection(path) + "]\n" + c.properties);
			ASSERT_TRUE(GameList::RescanPath(path));
			const std::optional<GameList::Entry> entry = EntryFor(path);
			ASSERT_TRUE(entry.has_value());
			EXPECT_EQ(entry->title, c.title);
			EXPECT_EQ(entry->region, c.region);
			// The title for the path is the listed one, brackets and all, never the English one.
			EXPECT_EQ(GameList::GetTitleForPath(path), c.title);
			EXPECT_EQ(GameList::GetTitleForPath(File("Test Game [Disc 2].iso")), "");
		}
	}

	// --- Covers ----------------------------------------------------------------------------------

	class GameListCovers : public Fixture
	{
	protected:
		// The four names a cover may go by are all different here, so the file found tells which
		// name matched.
		GameList::Entry CoverEntry() const
		{
			GameList::Entry entry;
			entry.path = "/games/File Title.iso";
			entry.serial = "SLUS-12345";
			entry.title = "Test Game";
			entry.english_title = "Test: English";
			return entry;
		}

		void MakeCovers(const std::vector<std::string>& names)
		{
			// The folder is removed whole and comes back only with the first file written. With no
			// names given it does not exist at all, and the search has to cope with that.
			std::filesystem::remove_all(EmuFolders::Covers);
			for (const std::string& name : names)
				WriteFile(EmuFolders::Covers + "/" + name, "cover");
		}
	};

	TEST_F(GameListCovers, ExtensionsOuterNamesInner)
	{
		// The extension decides first: jpg and jpeg come before png, and png before webp, so "Test
		// Game.jpg" beats "SLUS-12345.png". Only within one extension does the name count, with
		// the file title ahead of the serial and the title. A gif is not looked for.
		const std::pair<std::vector<std::string>, std::string> cases[] = {
			{{}, ""},
			{{"Test Game.jpg", "SLUS-12345.png"}, "Test Game.jpg"},
			{{"SLUS-12345.jpeg", "File Title.png"}, "SLUS-12345.jpeg"},
			{{"Test Game.jpg", "SLUS-12345.jpg", "File Title.jpg"}, "File Title.jpg"},
			{{"Test Game.webp", "SLUS-12345.jpg"}, "SLUS-12345.jpg"},
			{{"Test Game.png", "SLUS-12345.webp"}, "Test Game.png"},
			// Names are made safe as file names: the colon is replaced.
			{{"Test_ English.webp"}, "Test_ English.webp"},
			{{"Test Game.gif"}, ""},
		};
		const GameList::Entry entry = CoverEntry();
		for (const auto& [covers, expected] : cases)
		{
			MakeCovers(covers);
			EXPECT_EQ(GameList::FindCoverImagePath(&entry), expected.empty() ? "" : EmuFolders::Covers + "/" + expected)
				<< (covers.empty() ? "" : covers.front());
		}

		// The file title is skipped when it equals the title.
		GameList::Entry same = entry;
		same.path = "/games/Test Game.iso";
		same.title = "Test Game";
		MakeCovers({"SLUS-12345.jpg", "Test Game.png"});
		EXPECT_EQ(GameList::FindCoverImagePath(&same), EmuFolders::Covers + "/SLUS-12345.jpg");
	}

	TEST_F(GameListCovers, SerialFromTheDiscStaysInTheCoversFolder)
	{
		GameList::Entry entry;
		entry.path = "/games/x.iso";
		entry.title = "x";
		entry.serial = "../outside";
		// This file lies beside the covers folder, exactly where the serial would lead if it were
		// joined to the path as it is.
		WriteFile(Dir("covers") + "/../outside.jpg", "not a cover");
		EXPECT_EQ(GameList::FindCoverImagePath(&entry), "");
		// The slash in the serial becomes an underscore, so "../outside" turns into the plain file
		// name ".._outside".
		MakeCovers({".._outside.jpg"});
		EXPECT_EQ(GameList::FindCoverImagePath(&entry), EmuFolders::Covers + "/.._outside.jpg");
		EXPECT_EQ(GameList::MakeNewCoverImagePath(&entry, "cover.png", true), EmuFolders::Covers + "/.._outside.png");
	}

	TEST_F(GameListCovers, NewCoverPaths)
	{
		GameList::Entry entry = CoverEntry();
		MakeCovers({"Test Game.png"});
		// The cover already there has the new file's extension, so its path is returned again,
		// even though the serial was asked for.
		EXPECT_EQ(GameList::MakeNewCoverImagePath(&entry, "https://x/cover.png", true), EmuFolders::Covers + "/Test Game.png");
		// Here the extension differs from the existing cover's, so a new name is made: from the
		// serial when the last argument is true, from the title when it is false.
		EXPECT_EQ(GameList::MakeNewCoverImagePath(&entry, "cover.jpg", true), EmuFolders::Covers + "/SLUS-12345.jpg");
		EXPECT_EQ(GameList::MakeNewCoverImagePath(&entry, "cover.jpg", false), EmuFolders::Covers + "/Test Game.jpg");
		// A source name without an extension gives no path, as the new file's type would be
		// unknown.
		EXPECT_EQ(GameList::MakeNewCoverImagePath(&entry, "cover", false), "");
		entry.title = "A/B: C";
		EXPECT_EQ(GameList::MakeNewCoverImagePath(&entry, "c.webp", false), EmuFolders::Covers + "/A_B_ C.webp");
	}

	// --- What the VM manager asks of the game list ------------------------------------------------

	class GameListVMHooks : public Fixture
	{
	protected:
		void SetUp() override
		{
			Fixture::SetUp();
			// The hooks connect the VM manager to the list, and the base SetUp has by then emptied
			// the list and pointed the folders at the temporary directory.
			GameList::InstallHooks();
		}

		void TearDown() override
		{
			// The hooks are taken out before the base fixture clears the list and restores the
			// folders, and later tests then run without them.
			VMManager::SetGameListHooks(nullptr);
			Fixture::TearDown();
		}
	};

	TEST_F(GameListVMHooks, PlayTimeTitleSaveStateNameAndDumpSerial)
	{
		const std::string elf = WritePS2Disc(File("disc.iso"), "SLUS_123.45", 40);
		ASSERT_TRUE(GameList::RescanPath(File("disc.iso")));

		// The clock is not fixed in this test, so the time stored can only be checked as no
		// earlier than this moment.
		const std::time_t before = std::time(nullptr);
		VMManager::Internal::AddPlayTime("SLUS-12345", 90);
		GameList::PlayedTimeMap map;
		GameList::LoadPlayedTimeMap(&map, PlayTimePath());
		ASSERT_EQ(map.count("SLUS-12345"), 1u);
		EXPECT_EQ(map["SLUS-12345"].total_played_time, 90);
		EXPECT_GE(map["SLUS-12345"].last_played_time, before);
		// The file was checked above; this asks the list, which has to have been given the same 90
		// seconds.
		EXPECT_EQ(GameList::GetPlayedTimeForSerial("SLUS-12345"), 90);

		EXPECT_EQ(VMManager::GetGameListHooks()->get_title_for_path(File("disc.iso")), "Test Game");
		EXPECT_EQ(VMManager::GetGameListHooks()->get_title_for_path(File("other.iso")), "");

		const std::string state = VMManager::GetSaveStateFileName(File("disc.iso").c_str(), 1, false);
		// Only the end is compared, since a folder may stand in front. The name is made of the
		// serial, the CRC in eight hex digits and the slot in two, so slot 1 gives ".01.p2s".
		EXPECT_TRUE(state.ends_with(fmt::format("SLUS-12345 ({:08X}).01.p2s", WordXor(elf)))) << state;
		// A file that is neither listed nor readable has no serial or CRC to build a name from.
		EXPECT_EQ(VMManager::GetSaveStateFileName(File("missing.iso").c_str(), 1, false), "");

		EXPECT_EQ(VMManager::GetGameListHooks()->get_serial_for_crc(WordXor(elf)), "SLUS-12345");
		EXPECT_EQ(VMManager::GetGameListHooks()->get_serial_for_crc(1), "");
	}
} // namespace
