/*
 * Loads small YAML game indexes from the resources folder and checks what the database keeps,
 * drops and logs. The fixture writes an index, and the first lookup after that loads it, so a log
 * capture has to exist before the lookup. Loaded content outlives changes to the file, so tests
 * that rewrite it call GameDatabase::Unload first. Error messages are checked beside the values
 * that survive, which shows whether a mistake costs one field, one entry or the whole file.
 */
#include "PatchLoadTestSupport.h"

#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

namespace
{
	// The first entry mixes good and bad values in its sections. After it come a duplicate that
	// differs only in case and six entries with one peculiarity each. The raw string starts right
	// at the first key, and its indentation is part of the YAML structure.
	const char* const s_test_game_index = R"yaml(SLES-12345:
  name: "First Game"
  name-sort: "First Game, The"
  name-en: "First Game (EN)"
  region: "PAL-E"
  compat: 5
  roundModes:
    eeRoundMode: 0x1
    eeDivRoundMode: 4
    vuRoundMode: 1
    vu1RoundMode: 0b11
  clampModes:
    eeClampMode: 2
    vuClampMode: 3
    vu0ClampMode: -1
  gameFixes:
    - XGKickHack
    - XGKick
    - XgKickHack
    - XGKickHack
    - FpuMulHack
  speedHacks:
    mtvu: 0
    eeCycleRate: -2x
    eeCycleRate: 1
    noSuchHack: 1
    instantVU1: abc
  gsHWFixes:
    mipmap:
    halfPixelOffset: 2
    roundSprite: 1
    getSkipCount: "GSC_NoSuchHandler"
    noSuchFix: 1
    autoFlush: x
  memcardFilters:
    - "SLES-12345"
    - "SLES-12346"
  patches:
    Default:
      content: "patch=1,EE,00100000,word,1"
    00000000:
      content: "duplicate"
    1A2B3C4Dzz:
      content: "patch=1,EE,00100000,word,2"
    nothex:
      content: "x"
  dynaPatches:
    - pattern:
        - offset: 0
          value: 0x3C020000
        - offset: +0o10
          value: 1
      replacement:
        - offset: 0
          value: 0x3C020001
    - replacement:
        - offset: 0
          value: 5
sles-12345:
  name: "Duplicate"
SLUS-00001:
  name: "Bad compat"
  compat: 01x
SLUS-00002:
  name: "Item without value"
  dynaPatches:
    - pattern:
        - offset: 0
      replacement: []
SLUS-00003:
  name: "Negative offset"
  dynaPatches:
    - pattern:
        - { offset: -4, value: 1 }
SLUS-00004:
  name: [not, a, string]
SLUS-00005:
  name: "Leading zero is decimal"
  compat: 010
SLUS-00006: "not a map"
)yaml";
} // namespace

class GameDatabaseTest : public PatchFolderTest
{
protected:
	void SetUp() override
	{
		// The base fixture is set up first and torn down last, so the log capture lives inside its
		// lifetime.
		PatchFolderTest::SetUp();
		// Started before any lookup, so the messages of the first load end up here whichever test
		// triggers it.
		m_log.emplace();
		WriteGameDatabase(s_test_game_index);
	}

	void TearDown() override
	{
		m_log.reset();
		PatchFolderTest::TearDown();
	}

	bool Logged(const std::string& text) const { return m_log->Contains(text); }

	// Optional, so that the capture begins in SetUp and ends in TearDown rather than with the
	// fixture object.
	std::optional<TestLogCapture> m_log;
};

TEST_F(GameDatabaseTest, EntryFieldsAndTheirErrors)
{
	// This lookup triggers the load. Serials are matched without regard to case, and the messages
	// below name them in lower case.
	const GameDatabase::GameEntry* entry = GameDatabase::FindGame("sLeS-12345");
	ASSERT_NE(entry, nullptr);
	// The same pointer, so both spellings lead to one stored entry.
	EXPECT_EQ(entry, GameDatabase::FindGame("SLES-12345"));
	EXPECT_EQ(entry->name, "First Game");
	EXPECT_EQ(entry->name_sort, "First Game, The");
	EXPECT_EQ(entry->name_en, "First Game (EN)");
	EXPECT_EQ(entry->region, "PAL-E");
	EXPECT_EQ(entry->compat, 5);

	// Numbers may be hexadecimal or binary: 0x1 is 1 and 0b11 is 3. The general vuRoundMode of 1
	// serves both units until vu1RoundMode replaces it, which leaves VU0 at 1 and VU1 at 3. The 4
	// is out of range and leaves the divide mode undefined.
	EXPECT_EQ(entry->ee_round_mode, GameDatabase::RoundMode::NegativeInfinity);
	EXPECT_EQ(entry->ee_div_round_mode, GameDatabase::RoundMode::Undefined);
	EXPECT_EQ(entry->vu0_round_mode, GameDatabase::RoundMode::NegativeInfinity);
	EXPECT_EQ(entry->vu1_round_mode, GameDatabase::RoundMode::Chop);
	EXPECT_TRUE(Logged("GameDB: Invalid EE division round mode '4', specified for serial: 'sles-12345'."));

	EXPECT_EQ(entry->ee_clamp_mode, 2);
	// The same layering as for rounding: vuClampMode gives 3 to both units, then vu0ClampMode puts
	// -1 in its place for VU0.
	EXPECT_EQ(entry->vu0_clamp_mode, -1);
	EXPECT_EQ(entry->vu1_clamp_mode, 3);

	// A name needs its "Hack" suffix, which is cut off before the lookup; XgKickHack is therefore
	// reported as 'XgKick'. Case matters here, unlike in serials.
	EXPECT_EQ(entry->game_fixes, (std::vector<GamefixId>{Fix_XGKick, Fix_FpuMultiply}));
	EXPECT_TRUE(Logged("GameDB: Invalid gamefix: 'XGKick', specified for serial: 'sles-12345'. Dropping!"));
	EXPECT_TRUE(Logged("GameDB: Invalid gamefix: 'XgKick', specified for serial: 'sles-12345'. Dropping!"));
	const std::string log = m_log->Text();
	// The two searches meet if the message occurs once. Different positions mean that both the
	// name without a suffix and the repeated one were reported.
	EXPECT_NE(log.find("Invalid gamefix: 'XGKick'"), log.rfind("Invalid gamefix: 'XGKick'")); // the second XGKickHack

	// A speed hack value is read up to the first character that does not fit, so "-2x" gives -2,
	// while "abc" has no number and is dropped. The first eeCycleRate wins over the second.
	const std::vector<std::pair<GameDatabase::SpeedHackId, int32_t>> hacks = {
		{GameDatabase::SpeedHackId::MTVU, 0}, {GameDatabase::SpeedHackId::EECycleRate, -2}};
	EXPECT_EQ(entry->speed_hacks, hacks);
	EXPECT_TRUE(Logged("GameDB: Invalid speedhack: 'eeCycleRate=1', specified for serial: 'sles-12345'. Dropping!"));
	EXPECT_TRUE(Logged("GameDB: Invalid speedhack: 'noSuchHack=1'"));
	EXPECT_TRUE(Logged("GameDB: Invalid speedhack: 'instantVU1=abc'"));

	// The empty mipmap value counts as 1. A handler name that does not resolve and the non-numeric
	// autoFlush drop their own fix, and the others stay.
	const std::vector<std::pair<GameDatabase::GSHWFixId, int32_t>> fixes = {
		{GameDatabase::GSHWFixId::Mipmap, 1}, {GameDatabase::GSHWFixId::HalfPixelOffset, 2}, {GameDatabase::GSHWFixId::RoundSprite, 1}};
	EXPECT_EQ(entry->gs_hw_fixes, fixes);
	EXPECT_TRUE(Logged("GameDB: Invalid GS HW Fix Value for 'getSkipCount' in 'sles-12345': 'GSC_NoSuchHandler'"));
	EXPECT_TRUE(Logged("GameDB: Invalid GS HW Fix: 'noSuchFix' specified for serial 'sles-12345'. Dropping!"));
	EXPECT_TRUE(Logged("GameDB: Invalid GS HW Fix: 'autoFlush' specified for serial 'sles-12345'. Dropping!"));

	EXPECT_EQ(entry->MemcardFiltersAsString(), "SLES-12345/SLES-12346");

	// Two of the four keys remain. "Default" is stored as CRC 0, which makes 00000000 its
	// duplicate, and 1A2B3C4Dzz is read up to the first character that is not hexadecimal.
	ASSERT_EQ(entry->patches.size(), 2u);
	EXPECT_TRUE(Logged("GameDB: Duplicate CRC '00000000' found for serial: 'sles-12345'. Skipping, CRCs are case-insensitive!"));
	EXPECT_TRUE(Logged("GameDB: Invalid CRC 'nothex' found for serial: 'sles-12345'. Skipping!"));
	ASSERT_NE(entry->FindPatch(0x1A2B3C4D), nullptr);
	EXPECT_EQ(*entry->FindPatch(0x1A2B3C4D), "patch=1,EE,00100000,word,2");
	// A CRC without a patch of its own falls back to the default patch.
	ASSERT_NE(entry->FindPatch(0x99999999), nullptr);
	EXPECT_EQ(*entry->FindPatch(0x99999999), "patch=1,EE,00100000,word,1");
	// Zero finds nothing, although the default patch is stored under that number.
	EXPECT_EQ(entry->FindPatch(0), nullptr);

	ASSERT_EQ(entry->dynamic_patches.size(), 2u);
	const Patch::DynamicPatch& first = entry->dynamic_patches[0];
	// The 0o prefix marks octal, so +0o10 is the offset 8.
	EXPECT_EQ(first.pattern, (std::vector<Patch::DynamicPatchEntry>{{0, 0x3C020000}, {8, 1}}));
	EXPECT_EQ(first.replacement, (std::vector<Patch::DynamicPatchEntry>{{0, 0x3C020001}}));
	// Without pattern items both lists stay empty.
	EXPECT_TRUE(entry->dynamic_patches[1].pattern.empty());
	EXPECT_TRUE(entry->dynamic_patches[1].replacement.empty());
}

TEST_F(GameDatabaseTest, DuplicatesAndUnreadableEntriesAreDroppedAndTheLoadGoesOn)
{
	EXPECT_TRUE(Logged("GameDB: Duplicate serial 'sles-12345' found in GameDB. Skipping, Serials are case-insensitive!"));
	EXPECT_EQ(GameDatabase::FindGame("SLES-12345")->name, "First Game");

	// Unreadable values drop their entry with an error naming the serial.
	EXPECT_EQ(GameDatabase::FindGame("SLUS-00001"), nullptr);
	// Here the number must be complete: "01x" costs the entry, whereas the speed hack "-2x" was
	// read as -2.
	EXPECT_TRUE(Logged("'slus-00001'"));
	EXPECT_EQ(GameDatabase::FindGame("SLUS-00002"), nullptr);
	EXPECT_TRUE(Logged("lacks its offset or value for serial 'slus-00002'"));
	EXPECT_EQ(GameDatabase::FindGame("SLUS-00003"), nullptr);
	EXPECT_TRUE(Logged("'slus-00003'"));
	EXPECT_EQ(GameDatabase::FindGame("SLUS-00004"), nullptr);
	EXPECT_TRUE(Logged("ERROR: [visit]"));
	EXPECT_EQ(GameDatabase::FindGame("SLUS-00006"), nullptr);

	// A leading zero is not octal.
	ASSERT_NE(GameDatabase::FindGame("SLUS-00005"), nullptr);
	EXPECT_EQ(GameDatabase::FindGame("SLUS-00005")->compat, 10);

	// Of the eight serials in the index, the first SLES-12345 and SLUS-00005 are left.
	EXPECT_EQ(GameDatabase::GetEntryCount(), 2u);
	EXPECT_TRUE(Logged("GameDB: Has not been initialized yet, initializing..."));
	EXPECT_TRUE(Logged("GameDB: 2 games on record (loaded in "));
}

TEST_F(GameDatabaseTest, MissingOrBrokenFileLeavesTheDatabaseEmpty)
{
	std::filesystem::remove(EmuFolders::Resources + "/GameIndex.yaml");
	TestLogCapture missing;
	// Content that is already loaded would be kept, so it has to go before the missing file can be
	// noticed.
	GameDatabase::Unload();
	GameDatabase::EnsureLoaded();
	EXPECT_TRUE(missing.Contains("GameDB: Unable to open GameDB file, file does not exist."));
	EXPECT_TRUE(missing.Contains("GameDB: 0 games on record (loaded in "));
	// A failed load leaves an empty database, and a lookup in it gives null.
	EXPECT_EQ(GameDatabase::FindGame("SLES-12345"), nullptr);

	// The unclosed bracket breaks the YAML syntax itself, so the whole file is lost, not just one
	// entry.
	WriteText(EmuFolders::Resources + "/GameIndex.yaml", "SLES-1:\n  name: [unclosed\n");
	TestLogCapture broken;
	GameDatabase::Unload();
	GameDatabase::EnsureLoaded();
	EXPECT_TRUE(broken.Contains("GameDB: Failed to parse game database file " + EmuFolders::Resources + "/GameIndex.yaml:"));
	EXPECT_TRUE(broken.Contains("GameIndex.yaml:"));
	EXPECT_TRUE(broken.Contains("ERROR: [parse] "));
	EXPECT_TRUE(broken.Contains("GameDB: 0 games on record"));
	EXPECT_EQ(GameDatabase::GetEntryCount(), 0u);
}

TEST_F(GameDatabaseTest, TheFileIsReadOnceUntilUnloaded)
{
	// Replaces the index written by SetUp; the unload makes the next lookup read this one.
	WriteText(EmuFolders::Resources + "/GameIndex.yaml", "SLES-1:\n  name: \"One\"\n");
	GameDatabase::Unload();
	ASSERT_NE(GameDatabase::FindGame("SLES-1"), nullptr);

	// A changed file is not read while the database is loaded; after an unload the next lookup
	// reads it, once.
	WriteText(EmuFolders::Resources + "/GameIndex.yaml", "SLES-2:\n  name: \"Two\"\n");
	EXPECT_NE(GameDatabase::FindGame("SLES-1"), nullptr);
	EXPECT_EQ(GameDatabase::FindGame("SLES-2"), nullptr);
	GameDatabase::Unload();
	TestLogCapture log;
	EXPECT_EQ(GameDatabase::FindGame("SLES-1"), nullptr);
	ASSERT_NE(GameDatabase::FindGame("SLES-2"), nullptr);
	EXPECT_EQ(GameDatabase::FindGame("SLES-2")->name, "Two");
	EXPECT_EQ(GameDatabase::GetEntryCount(), 1u);
	const std::string text = log.Text();
	const size_t first = text.find("GameDB: Has not been initialized yet, initializing...");
	ASSERT_NE(first, std::string::npos) << text;
	// Several lookups ran since the unload. Searching on from just behind the first hit shows that
	// only one of them started a load.
	EXPECT_EQ(text.find("GameDB: Has not been initialized yet", first + 1), std::string::npos) << text;
}

TEST_F(GameDatabaseTest, NamesOfHacksAndFixes)
{
	EXPECT_STREQ(GameDatabase::SpeedHackName(GameDatabase::SpeedHackId::EECycleRate), "eeCycleRate");
	EXPECT_EQ(GameDatabase::ParseSpeedHackName("mvuFlag"), GameDatabase::SpeedHackId::MVUFlag);
	// Hack names are matched by exact case.
	EXPECT_FALSE(GameDatabase::ParseSpeedHackName("MvuFlag").has_value());
	EXPECT_STREQ(GameDatabase::GSHWFixName(GameDatabase::GSHWFixId::MoveHandler), "moveHandler");
	EXPECT_EQ(GameDatabase::ParseGSHWFixName("PCRTCOverscan"), GameDatabase::GSHWFixId::PCRTCOverscan);
	EXPECT_STREQ(GameDatabase::RoundModeName(GameDatabase::RoundMode::Chop), "Chop");
}

TEST_F(GameDatabaseTest, DrawHandlerNamesResolveThroughTheInstalledLookups)
{
	// Stand-ins for the renderer's tables: one known name per key, each at its own index.
	GameDatabase::DrawHandlerLookups lookups;
	// A result of -1 means that the name is unknown, and the loader then drops the fix.
	lookups.skip_count = [](std::string_view name) -> int16_t { return name == "GSC_Known" ? 12 : -1; };
	lookups.before_draw = [](std::string_view name) -> int16_t { return name == "OI_Known" ? 3 : -1; };
	lookups.move = [](std::string_view name) -> int16_t { return name == "MV_Known" ? 1 : -1; };
	// Installed before the load, because handler names are turned into indexes while the file is
	// read.
	GameDatabase::SetDrawHandlerLookups(lookups);

	// Each key asks its own table: a name of another table is unknown there.
	WriteText(EmuFolders::Resources + "/GameIndex.yaml", R"yaml(SLUS-20001:
  gsHWFixes:
    getSkipCount: "GSC_Known"
    beforeDraw: "OI_Known"
    moveHandler: "MV_Known"
SLUS-20002:
  gsHWFixes:
    getSkipCount: "OI_Known"
    beforeDraw: "oi_known"
    moveHandler: "MV_Known"
)yaml");
	TestLogCapture log;
	GameDatabase::Unload();
	GameDatabase::EnsureLoaded();
	GameDatabase::SetDrawHandlerLookups({});

	using Fix = GameDatabase::GSHWFixId;
	const GameDatabase::GameEntry* known = GameDatabase::FindGame("SLUS-20001");
	ASSERT_NE(known, nullptr);
	EXPECT_EQ(known->gs_hw_fixes, (std::vector<std::pair<Fix, int32_t>>{{Fix::GetSkipCount, 12}, {Fix::BeforeDraw, 3},
									  {Fix::MoveHandler, 1}}));

	const GameDatabase::GameEntry* crossed = GameDatabase::FindGame("SLUS-20002");
	ASSERT_NE(crossed, nullptr);
	// Only the move handler is left: OI_Known belongs to the other table, and oi_known differs in
	// case from the name its table knows.
	EXPECT_EQ(crossed->gs_hw_fixes, (std::vector<std::pair<Fix, int32_t>>{{Fix::MoveHandler, 1}}));
	EXPECT_TRUE(log.Contains("GameDB: Invalid GS HW Fix Value for 'getSkipCount' in 'slus-20002': 'OI_Known'"));
	EXPECT_TRUE(log.Contains("GameDB: Invalid GS HW Fix Value for 'beforeDraw' in 'slus-20002': 'oi_known'"));
}
