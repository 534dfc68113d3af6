// The game list's files: "gamelist.cache" byte for byte against its layout, and "playtime.dat" as
// tables of lines (parsing, loading, in-place updates, appends, resets, refused serials, the lock
// another process holds).
#include "GameListTestSupport.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
	using GameListTest::Fixture;
	using GameListTest::ReadFile;
	using GameListTest::WordXor;
	using GameListTest::WriteFile;

	// --- The cache file --------------------------------------------------------------------------

	// The layout written out field by field: little-endian, counted strings, no padding.
	class CacheBytes
	{
	public:
		CacheBytes& U8(uint8_t v) { return Raw(&v, 1); }
		CacheBytes& U32(uint32_t v) { return Raw(&v, 4); }
		CacheBytes& U64(uint64_t v) { return Raw(&v, 8); }
		// The count is the string's length in bytes as 32 bits, with no terminator, so an empty
		// string still takes four bytes.
		CacheBytes& Str(const std::string& s)
		{
			U32(static_cast<uint32_t>(s.size()));
			m_bytes += s;
			return *this;
		}
		// Eight bytes that open the file once. The default version is the one the tests expect to
		// be kept; passing another, such as 33, builds a file the list must replace.
		CacheBytes& Header(uint32_t version = 34) { return U32(0x45434C47).U32(version); }
		// The order of these calls is the layout, so a field moved here no longer matches the
		// file. The fixed part is 43 bytes: five string counts (20), type and region (2), size and
		// time (16), the CRC (4) and the compatibility (1). The bytes of the five strings come on
		// top.
		CacheBytes& Record(const GameList::Entry& e)
		{
			return Str(e.path)
				.Str(e.serial)
				.Str(e.title)
				.Str(e.sort_title)
				.Str(e.english_title)
				.U8(static_cast<uint8_t>(e.type))
				.U8(static_cast<uint8_t>(e.region))
				.U64(e.total_size)
				.U64(static_cast<uint64_t>(e.last_modified_time))
				.U32(e.crc)
				.U8(static_cast<uint8_t>(e.compatibility));
		}
		// The reference lives as long as the builder. Calls on a temporary must therefore use it
		// within the same expression or copy it, as ExpectedCache() does by returning a string by
		// value.
		const std::string& Bytes() const { return m_bytes; }

	private:
		// Copies the value's bytes as they lie in memory, so the result is little-endian because
		// the host is. Callers pass the address of their own parameter, which is still alive
		// during the append.
		CacheBytes& Raw(const void* p, size_t n)
		{
			m_bytes.append(static_cast<const char*>(p), n);
			return *this;
		}
		std::string m_bytes;
	};

	class GameListCacheFile : public Fixture
	{
	protected:
		// Builds the file that the current list should produce, one header and then a record per
		// entry. It compares the cache with the list in memory, so it can't notice a wrong field
		// that both share; the tests also check literal sizes or records for that.
		std::string ExpectedCache()
		{
			CacheBytes bytes;
			bytes.Header();
			// Held until the return, since the loop dereferences pointers to entries owned by the
			// list.
			auto lock = GameList::GetLock();
			for (uint32_t i = 0; i < GameList::CountEntries(); i++)
				bytes.Record(*GameList::GetEntryAt(i));
			return bytes.Bytes();
		}
	};

	TEST_F(GameListCacheFile, HoldsEveryListedEntryInListOrder)
	{
		const std::string disc_elf = WritePS2Disc(File("disc.iso"), "SLUS_123.45", 1);
		const std::string elf = WriteElf(File("prog.elf"), 2);
		GameListTest::MakeIso(File("data.iso"), {{"README.TXT", "data"}});
		ASSERT_TRUE(GameList::RescanPath(File("disc.iso")));
		ASSERT_TRUE(GameList::RescanPath(File("prog.elf")));
		ASSERT_TRUE(GameList::RescanPath(File("data.iso")));
		// The second scan of the disc replaces its entry rather than adding another, and puts it
		// behind the program. That is why the first record checked below is the program's although
		// the disc was scanned first.
		ASSERT_TRUE(GameList::RescanPath(File("disc.iso")));

		// Spelled out for the first record; the rest follow the same layout.
		GameList::Entry prog;
		// Fields not set here keep the defaults of Entry. The serial and the two other titles must
		// come out empty, or the size check below would not hold.
		prog.type = GameList::EntryType::ELF;
		prog.path = File("prog.elf");
		prog.title = "prog";
		prog.total_size = elf.size();
		struct stat st = {};
		ASSERT_EQ(stat(prog.path.c_str(), &st), 0);
		// Read back from the file system, because the time of writing is not known in advance.
		prog.last_modified_time = st.st_mtime;
		prog.crc = WordXor(elf);
		CacheBytes expected;
		expected.Header().Record(prog);
		const std::string cache = ReadFile(CachePath());
		// Checked first so that a cache that is too short fails here, before a prefix is taken
		// from it.
		ASSERT_GE(cache.size(), expected.Bytes().size());
		EXPECT_EQ(cache.substr(0, expected.Bytes().size()), expected.Bytes());
		// Header, fixed part, path and the four letters of "prog": a count by hand that doesn't
		// depend on Record() being right.
		EXPECT_EQ(expected.Bytes().size(), 8u + 43u + prog.path.size() + 4u);

		// The non-game image was not listed, so the rewrite left it out.
		EXPECT_EQ(cache, ExpectedCache());
		EXPECT_EQ(GameList::CountEntries(), 2u);
		// The same sum for both records. The disc adds its path and the lengths of its four other
		// strings, 10 + 9 + 10 + 19 = 48 bytes.
		EXPECT_EQ(cache.size(), 8u + (43u + prog.path.size() + 4u) +
									(43u + File("disc.iso").size() + 10u + 9u + 10u + 19u));
	}

	TEST_F(GameListCacheFile, AnotherVersionIsReplacedAndAFailedRescanLeavesTheFile)
	{
		WriteElf(File("a.elf"), 1);
		// A well-formed header whose version is one too low, followed by data that must not
		// survive into the new file.
		WriteFile(CachePath(), CacheBytes().Header(33).Str("stale").Bytes());
		ASSERT_TRUE(GameList::RescanPath(File("a.elf")));
		EXPECT_NE(Log().find("Creating new game list cache file: '" + CachePath() + "'"), std::string::npos);
		const std::string cache = ReadFile(CachePath());
		EXPECT_EQ(cache, ExpectedCache());

		// Unreadable, missing and excluded files change neither the list nor the cache file.
		WriteFile(File("short.elf"), "tiny");
		EXPECT_FALSE(GameList::RescanPath(File("short.elf")));
		EXPECT_FALSE(GameList::RescanPath(File("missing.elf")));
		// This file is a valid program, so the exclusion is the one reason left for the scan to
		// refuse it.
		WriteElf(File("b.elf"), 2);
		SetExcludedPaths({File("b.elf")});
		EXPECT_FALSE(GameList::RescanPath(File("b.elf")));
		EXPECT_EQ(ReadFile(CachePath()), cache);
		EXPECT_EQ(Paths(), std::vector<std::string>{File("a.elf")});

		// A header alone, too short to hold one, is replaced too.
		WriteFile(CachePath(), "GLC");
		// With the exclusion lifted the same file is accepted. The new cache must hold a.elf as
		// well, so replacing a bad file writes the whole list and not just the scanned entry.
		SetExcludedPaths({});
		ASSERT_TRUE(GameList::RescanPath(File("b.elf")));
		EXPECT_EQ(ReadFile(CachePath()), ExpectedCache());
	}

	// Drives the cache stream directly: open, write, close. The expected bytes contain one header
	// before two records, which shows that the second open did not write another.
	TEST_F(GameListCacheFile, OpenAppendAndRemove)
	{
		GameList::Entry entry;
		entry.path = "p";
		entry.serial = "S";
		entry.crc = 0x11223344;
		entry.compatibility = GameList::CompatibilityRating::Perfect;
		entry.region = GameList::Region::PAL_UK;
		ASSERT_TRUE(GameList::OpenCacheForWriting());
		ASSERT_TRUE(GameList::WriteEntryToCache(&entry));
		GameList::CloseCacheFileStream();
		// A valid cache is appended to.
		ASSERT_TRUE(GameList::OpenCacheForWriting());
		ASSERT_TRUE(GameList::WriteEntryToCache(&entry));
		GameList::CloseCacheFileStream();
		EXPECT_EQ(ReadFile(CachePath()), CacheBytes().Header().Record(entry).Record(entry).Bytes());
		// 43 fixed bytes plus one for the path "p" and one for the serial "S".
		EXPECT_EQ(CacheBytes().Record(entry).Bytes().size(), 45u);

		GameList::RemoveCacheFile();
		EXPECT_FALSE(std::filesystem::exists(CachePath()));
		EXPECT_NE(Log().find("Deleted game list cache '" + CachePath() + "'"), std::string::npos);
		// The stream was closed above, so a write has nowhere to go and must report failure.
		EXPECT_FALSE(GameList::WriteEntryToCache(&entry));
	}

	// --- The play-time file ----------------------------------------------------------------------

	std::string PlayTimeLine(std::string_view serial, uint64_t total, uint64_t last)
	{
		// Makes 75 bytes: 32 + 1 + 20 + 1 + 20 and the line feed. The total starts at offset 33
		// and the last time at offset 54; 20 columns are enough for the largest 64-bit number. The
		// widths are minimums, so a serial of 33 bytes yields a line of 76 instead of being cut.
		return fmt::format("{:<32} {:<20} {:<20}\n", serial, total, last);
	}

	TEST(GameListPlayTimeLines, ParsingOneLine)
	{
		const std::string valid = PlayTimeLine("SLUS-12345", 100, 1700000000);
		std::string crlf = valid;
		crlf.insert(crlf.size() - 1, "\r");
		std::string letters = PlayTimeLine("SLUS-12345", 0, 5);
		// Overwrites six of the total's 20 columns and keeps the length at 75, so the parser
		// judges the digits and not the size. The number ends at the first letter and reads as 12.
		letters.replace(33, 6, "12abcd");
		std::string no_digits = valid;
		no_digits.replace(33, 3, "abc");

		struct Case
		{
			const char* name;
			std::string line;
			bool accepted;
			const char* serial;
			std::time_t total;
			std::time_t last;
		};
		// The refused numbers are also patched in place at offset 33 to keep the line at 75 bytes.
		// Twenty nines exceed the 64-bit maximum of 18446744073709551615, which has 20 digits too.
		// The maximum itself is accepted and becomes whatever the cast to time_t makes of it.
		const Case cases[] = {
			{"exact 75 bytes", valid, true, "SLUS-12345", 100, 1700000000},
			{"serial of 32 bytes", PlayTimeLine(std::string(32, 'S'), 1, 2), true, "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS", 1, 2},
			{"largest numbers", PlayTimeLine("S", UINT64_MAX, 1), true, "S", static_cast<std::time_t>(UINT64_MAX), 1},
			{"digits then letters", letters, true, "SLUS-12345", 12, 5},
			{"CR LF", crlf, false, "", 0, 0},
			{"no line feed", valid.substr(0, 74), false, "", 0, 0},
			{"serial of 33 bytes", PlayTimeLine(std::string(33, 'S'), 1, 2), false, "", 0, 0},
			{"empty serial", PlayTimeLine("", 1, 2), false, "", 0, 0},
			{"no digits", no_digits, false, "", 0, 0},
			{"overflowing total", PlayTimeLine("S", 0, 0).replace(33, 20, "99999999999999999999"), false, "", 0, 0},
			{"negative total", PlayTimeLine("S", 0, 0).replace(33, 2, "-1"), false, "", 0, 0},
		};
		for (const Case& c : cases)
		{
			std::string serial;
			GameList::PlayedTimeEntry entry;
			EXPECT_EQ(GameList::ParsePlayedTimeLine(c.line, &serial, &entry), c.accepted) << c.name;
			// The outputs are compared for accepted lines alone; nothing is expected of them after
			// a refusal.
			if (c.accepted)
			{
				EXPECT_EQ(serial, c.serial) << c.name;
				EXPECT_EQ(entry.total_played_time, c.total) << c.name;
				EXPECT_EQ(entry.last_played_time, c.last) << c.name;
			}
		}
	}

	class GameListPlayTime : public Fixture
	{
	};

	TEST_F(GameListPlayTime, LoadingKeepsTheFirstOfEachSerial)
	{
		std::string crlf = PlayTimeLine("CRLF", 1, 1);
		crlf.insert(crlf.size() - 1, "\r");
		// Good and bad lines alternate, so this also shows that a malformed line doesn't stop the
		// ones after it from loading. The long line is 301 bytes with its line feed and is read in
		// two pieces, each logged as malformed. The last line lacks its line feed and is dropped.
		WriteFile(PlayTimePath(), PlayTimeLine("A", 10, 100) + crlf + PlayTimeLine("B", 20, 200) + PlayTimeLine("A", 30, 300) +
									  std::string(300, 'x') + "\n" + PlayTimeLine("C", 40, 400).substr(0, 74));
		GameList::PlayedTimeMap map;
		GameList::LoadPlayedTimeMap(&map, PlayTimePath());
		// Must come before the lookups, since operator[] would add a missing serial and change the
		// size.
		ASSERT_EQ(map.size(), 2u);
		EXPECT_EQ(map["A"].total_played_time, 10);
		EXPECT_EQ(map["A"].last_played_time, 100);
		EXPECT_EQ(map["B"].total_played_time, 20);
		EXPECT_EQ(LogCount("(LoadPlayedTimeMap) Duplicate entry: 'A'"), 1u);
		// The CR LF line, the long line's pieces and the unfinished last line.
		EXPECT_EQ(LogCount("(ParsePlayedTimeLine) Malformed line:"), 4u);

		GameList::PlayedTimeMap none;
		GameList::LoadPlayedTimeMap(&none, File("missing.dat"));
		EXPECT_TRUE(none.empty());
	}

	// Each row gives the file before, one call for serial "S", and the exact file and entry after.
	// Since lines have a fixed width, an update overwrites its own line and leaves its neighbours
	// alone: 100 + 30 gives 130 between two untouched lines.
	TEST_F(GameListPlayTime, UpdatesAsTablesOfLines)
	{
		constexpr std::time_t T = 1767323045;
		std::string crlf = PlayTimeLine("S", 5, 50);
		crlf.insert(crlf.size() - 1, "\r");
		const std::string other = PlayTimeLine("OTHER", 7, 70);

		struct Case
		{
			const char* name;
			std::optional<std::string> before;
			bool reset;
			std::time_t seconds;
			std::string after;
			GameList::PlayedTimeEntry result;
		};
		// An unfinished line of the serial itself still counts here, 100 + 30 = 130, although
		// loading would refuse it. The CR LF line does not: its 5 seconds are ignored and a new
		// line starts at 30. A reset zeroes an existing line but never appends one.
		const Case cases[] = {
			{"first line of a new file", std::nullopt, false, 30, PlayTimeLine("S", 30, T), {T, 30}},
			{"appended after others", other, false, 30, other + PlayTimeLine("S", 30, T), {T, 30}},
			{"rewritten in place", other + PlayTimeLine("S", 100, 1000) + other, false, 30,
				other + PlayTimeLine("S", 130, T) + other, {T, 130}},
			{"only the first of two", PlayTimeLine("S", 1, 1) + PlayTimeLine("S", 2, 2), false, 3, PlayTimeLine("S", 4, T) + PlayTimeLine("S", 2, 2),
				{T, 4}},
			{"a CR LF line is not the serial's", crlf, false, 30, crlf + PlayTimeLine("S", 30, T), {T, 30}},
			// An unfinished last line is ended rather than run into the appended one.
			{"unfinished last line of another serial", other.substr(0, 74), false, 30, other + PlayTimeLine("S", 30, T),
				{T, 30}},
			{"unfinished last line of the serial", PlayTimeLine("S", 100, 1000).substr(0, 74), false, 30, PlayTimeLine("S", 130, T),
				{T, 130}},
			{"reset in place", other + PlayTimeLine("S", 100, 1000), true, 0, other + PlayTimeLine("S", 0, 0), {0, 0}},
			{"reset of an absent serial", other, true, 0, other, {0, 0}},
			{"reset without a file", std::nullopt, true, 0, "", {0, 0}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Rows without a starting file need the previous row's file gone; removing a missing
			// file is no error.
			std::filesystem::remove(PlayTimePath());
			if (c.before)
				WriteFile(PlayTimePath(), *c.before);
			const GameList::PlayedTimeEntry result =
				GameList::StorePlayedTime(PlayTimePath(), "S", c.reset ? 0 : T, c.seconds);
			EXPECT_EQ(ReadFile(PlayTimePath()), c.after);
			EXPECT_EQ(result.last_played_time, c.result.last_played_time);
			EXPECT_EQ(result.total_played_time, c.result.total_played_time);
		}
	}

	TEST_F(GameListPlayTime, EntriesFollowAddsAndResets)
	{
		// Two images with one serial share one play-time line, so each change below has to reach
		// both entries.
		WritePS2Disc(File("a.iso"), "SLUS_123.45", 1);
		WritePS2Disc(File("b.iso"), "SLUS_123.45", 2);
		// Written before the scans, which fill the entries' times from it.
		WriteFile(PlayTimePath(), PlayTimeLine("SLUS-12345", 600, 1000));
		ASSERT_TRUE(GameList::RescanPath(File("a.iso")));
		ASSERT_TRUE(GameList::RescanPath(File("b.iso")));
		EXPECT_EQ(EntryFor(File("a.iso"))->total_played_time, 600);
		EXPECT_EQ(EntryFor(File("b.iso"))->last_played_time, 1000);

		GameList::AddPlayedTimeForSerial("SLUS-12345", 2000, 60);
		EXPECT_EQ(ReadFile(PlayTimePath()), PlayTimeLine("SLUS-12345", 660, 2000));
		EXPECT_NE(Log().find("Add 60 seconds play time to SLUS-12345 -> now 660"), std::string::npos);
		for (const char* name : {"a.iso", "b.iso"})
		{
			EXPECT_EQ(EntryFor(File(name))->total_played_time, 660) << name;
			EXPECT_EQ(EntryFor(File(name))->last_played_time, 2000) << name;
		}
		EXPECT_EQ(GameList::GetPlayedTimeForSerial("SLUS-12345"), 660);
		// Serials are compared case-sensitively; an unknown one yields 0.
		EXPECT_EQ(GameList::GetPlayedTimeForSerial("slus-12345"), 0);
		EXPECT_EQ(GameList::GetPlayedTimeForSerial(""), 0);

		GameList::ResetPlayedTimeForSerial("SLUS-12345");
		// The line stays, with zeros, rather than being deleted.
		EXPECT_EQ(ReadFile(PlayTimePath()), PlayTimeLine("SLUS-12345", 0, 0));
		EXPECT_EQ(EntryFor(File("a.iso"))->total_played_time, 0);
		EXPECT_EQ(EntryFor(File("b.iso"))->last_played_time, 0);

		// An empty serial changes nothing.
		GameList::AddPlayedTimeForSerial("", 3000, 5);
		GameList::ResetPlayedTimeForSerial("");
		EXPECT_EQ(ReadFile(PlayTimePath()), PlayTimeLine("SLUS-12345", 0, 0));
	}

	TEST_F(GameListPlayTime, SerialsNoLineCanHoldAreNotWritten)
	{
		const std::string before = PlayTimeLine("KEEP", 1, 1);
		// One serial too long for the 32-byte field, and four with control characters. A line
		// feed, for one, would split the record in two.
		for (const std::string& serial : {std::string(33, 'L'), std::string("A\nB"), std::string("A\tB"),
				 std::string("A\rB"), std::string("\x7F")})
		{
			WriteFile(PlayTimePath(), before);
			const GameList::PlayedTimeEntry result = GameList::StorePlayedTime(PlayTimePath(), serial, 500, 20);
			// The caller still gets the time it passed in, as if the serial had no earlier record.
			EXPECT_EQ(result.last_played_time, 500);
			EXPECT_EQ(result.total_played_time, 20);
			GameList::AddPlayedTimeForSerial(serial, 500, 20);
			GameList::ResetPlayedTimeForSerial(serial);
			EXPECT_EQ(ReadFile(PlayTimePath()), before);
		}
		// Five serials with three refused calls each: store, add and reset.
		EXPECT_EQ(LogCount("not stored"), 15u);
	}

	// The lock is taken on a file beside the play-time file, named with ".lock" added. flock()
	// belongs to the open file description, so this second open conflicts with the update's own
	// even within one process.
	TEST_F(GameListPlayTime, AnotherProcessHoldingTheFileMakesTheUpdateGiveUp)
	{
		WriteFile(PlayTimePath(), PlayTimeLine("S", 100, 1000));
		// Another open file description, as another process has.
		const int fd = open((PlayTimePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
		ASSERT_GE(fd, 0);
		// Taken before the update runs, so the update finds the lock held and has to wait for it.
		ASSERT_EQ(flock(fd, LOCK_EX), 0);
		TestFullscreenUI::SetPlayedTimeLockWait(30);

		const GameList::PlayedTimeEntry result = GameList::StorePlayedTime(PlayTimePath(), "S", 2000, 30);
		EXPECT_EQ(result.last_played_time, 2000);
		// The old 100 seconds could not be read, so the result holds the new 30 alone and not 130.
		EXPECT_EQ(result.total_played_time, 30);
		EXPECT_EQ(ReadFile(PlayTimePath()), PlayTimeLine("S", 100, 1000));
		EXPECT_NE(Log().find("Failed to open '" + PlayTimePath() + "' for update."), std::string::npos);

		// Once it lets go, the update goes through.
		flock(fd, LOCK_UN);
		close(fd);
		GameList::StorePlayedTime(PlayTimePath(), "S", 2000, 30);
		// 100 + 30. The 30 seconds of the update that gave up are not made good later, or this
		// would be 160.
		EXPECT_EQ(ReadFile(PlayTimePath()), PlayTimeLine("S", 130, 2000));
	}
} // namespace
