// A game's summary page through the settings window: the details of the game-list entry (each row
// copying its value, which the host's clipboard refuses), the page without an entry, the disc path of
// an executable (saved at once, the entry rescanned), the input profile picked from the profiles
// folder, and copying or clearing the game's settings.

#include "tests/core/FullscreenUI/SettingsPageTestSupport.h"

#include "common/FileSystem.h"
#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

namespace FullscreenUISettingsSummaryTest
{
	using SettingsPageTest::PageFixture;
	using SettingsPageTest::SettingsPage;

	constexpr const char* DISC_PATH = "\uF51F Disc Path";
	constexpr const char* INPUT_PROFILE = "\u2360 Input Profile##input_profile";
	constexpr const char* NOT_SCANNED = "\uF05E Cannot show details for games which were not scanned in the game list.";

	class SummaryPageTest : public PageFixture
	{
	protected:
		// The settings of a game the list does not know, with this entry as the one the window keeps.
		void OpenWithEntry(const GameList::Entry& entry)
		{
			OpenGamePage(SettingsPage::Summary, entry.serial.c_str(), entry.crc);
			FullscreenUI::SetGameSettingsEntry(entry);
			Draw();
		}

		// An executable in the game list whose words XOR to `crc` (an ELF file's game CRC).
		std::string AddElf(const std::string& name, uint32_t crc)
		{
			std::string data(256, '\0');
			for (int i = 0; i < 4; i++)
				data[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
			const std::string path = File("games/" + name);
			SettingsPageTest::WritePageTestFile(path, data);
			EXPECT_TRUE(GameList::RescanPath(path)) << path;
			return path;
		}

		static GameList::Entry DiscEntry()
		{
			GameList::Entry entry;
			entry.type = GameList::EntryType::PS2Disc;
			entry.region = GameList::Region::NTSC_U;
			entry.path = "/games/Test Game.iso";
			entry.serial = "SLUS-12345";
			entry.title = "Test Game";
			entry.english_title = "Test Game (English)";
			entry.crc = 0x1Fu;
			entry.compatibility = GameList::CompatibilityRating::Playable;
			return entry;
		}

		std::string GameFile(const std::string& serial, uint32_t crc) const
		{
			return VMManager::GetGameSettingsPath(serial, crc);
		}
	};

	TEST_F(SummaryPageTest, WithoutAnEntryOnlyTheNoticeAndTheOptions)
	{
		OpenGamePage(SettingsPage::Summary);
		EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Details", "Options"}));
		EXPECT_EQ(Titles("button"),
			(std::vector<std::string>{NOT_SCANNED, "\uF0C5 Copy Settings", "\uF1F8 Clear Settings"}));
		EXPECT_TRUE(Row(NOT_SCANNED).enabled);
		EXPECT_EQ(Row(NOT_SCANNED).summary, "");
		EXPECT_EQ(m_rec.Row(DISC_PATH), nullptr);
		EXPECT_EQ(m_rec.Row(INPUT_PROFILE), nullptr);

		PressRow(NOT_SCANNED);
		EXPECT_TRUE(TestHost::GetHostRequests().empty()) << "nothing to copy";
		EXPECT_FALSE(m_rec.choice.has_value());
		EXPECT_FALSE(m_rec.file_selector.has_value());
	}

	TEST_F(SummaryPageTest, DetailsShowTheEntryAndEachRowCopiesItsValue)
	{
		const GameList::Entry entry = DiscEntry();
		OpenWithEntry(entry);
		EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Details", "Options"}));
		struct Detail
		{
			const char* title;
			std::string value;
			const char* message;
		};
		const Detail details[] = {
			{"\uF02B Title", "Test Game", "Game title copied to clipboard."},
			{"\uF815 Serial", "SLUS-12345", "Game serial copied to clipboard."},
			{"\uF121 CRC", "0000001F", "Game CRC copied to clipboard."},
			{"\uF466 Type", GameList::EntryTypeToString(entry.type, true), "Game type copied to clipboard."},
			{"\uF0AC Region", GameList::RegionToString(entry.region, true), "Game region copied to clipboard."},
			{"\uF005 Compatibility Rating", GameList::EntryCompatibilityRatingToString(entry.compatibility, true),
				"Game compatibility copied to clipboard."},
			{"\uF07C Path", "/games/Test Game.iso", "Game path copied to clipboard."},
		};
		std::vector<std::string> expected_titles;
		for (const Detail& d : details)
			expected_titles.emplace_back(d.title);
		expected_titles.insert(expected_titles.end(), {"\uF0C5 Copy Settings", "\uF1F8 Clear Settings"});
		EXPECT_EQ(Titles("button"), expected_titles) << "no disc path for a disc image";
		EXPECT_EQ(Titles("value"), std::vector<std::string>{INPUT_PROFILE});

		for (const Detail& d : details)
		{
			SCOPED_TRACE(d.title);
			EXPECT_FALSE(d.value.empty());
			EXPECT_EQ(Row(d.title).summary, d.value);
			EXPECT_TRUE(Row(d.title).enabled);
			TestHost::Reset();
			m_rec.toasts.clear();
			PressRow(d.title);
			EXPECT_EQ(TestHost::GetHostRequests(), std::vector<std::string>{"CopyTextToClipboard:" + d.value});
			// The host keeps no clipboard: the failure is what the user sees.
			EXPECT_EQ(m_rec.toasts, (std::vector<std::pair<std::string, std::string>>{
										{"\uF071", "Failed to copy text to clipboard."}}));
		}

		// The English title when the list prefers it and the entry has one.
		FullscreenUI::State().settings.prefer_english_titles = true;
		Draw();
		EXPECT_EQ(Row("\uF02B Title").summary, "Test Game (English)");
		GameList::Entry no_english = entry;
		no_english.english_title.clear();
		FullscreenUI::SetGameSettingsEntry(no_english);
		Draw();
		EXPECT_EQ(Row("\uF02B Title").summary, "Test Game");

		// A rating beyond the table has no name.
		GameList::Entry unrated = entry;
		unrated.compatibility = GameList::CompatibilityRating::Count;
		FullscreenUI::SetGameSettingsEntry(unrated);
		Draw();
		EXPECT_EQ(Row("\uF005 Compatibility Rating").summary, "");
	}

	TEST_F(SummaryPageTest, AnExecutablesDiscPathIsSavedAtOnceAndTheEntryRescanned)
	{
		const std::string elf = AddElf("game.elf", 0x1Fu);
		FullscreenUI::SwitchToGameSettingsForPath(elf);
		ASSERT_EQ(TestFullscreenUI::GetSettingsPage(), SettingsPage::Summary);
		Draw();
		EXPECT_EQ(Row("\uF121 CRC").summary, "0000001F");
		EXPECT_EQ(Row("\uF815 Serial").summary, "");
		EXPECT_EQ(Row(DISC_PATH).summary, "No Disc");
		const std::vector<std::string> buttons = Titles("button");
		ASSERT_GE(buttons.size(), 8u);
		EXPECT_EQ(buttons[6], "\uF07C Path");
		EXPECT_EQ(buttons[7], DISC_PATH) << "after the path";
		// An executable's file is named by its CRC alone.
		const std::string file = GameFile("", 0x1Fu);

		// Cancelled: nothing written, the selector closed.
		PressRow(DISC_PATH);
		ASSERT_TRUE(m_rec.file_selector.has_value());
		EXPECT_EQ(m_rec.file_selector->title, "\uF51F Select Disc Path");
		EXPECT_FALSE(m_rec.file_selector->select_directory);
		EXPECT_EQ(m_rec.file_selector->filters, FullscreenUI::GetDiscImageFilters());
		EXPECT_EQ(m_rec.file_selector->initial_directory, "");
		m_rec.AnswerFile("");
		EXPECT_EQ(m_rec.file_selector_closes, 1);
		EXPECT_EQ(Stored(GameStore(), "DovOvad", "DiscPath"), std::nullopt);
		EXPECT_FALSE(FileSystem::FileExists(file.c_str()));
		EXPECT_FALSE(TakeGameChanged());

		// The executable changed on disk since it was listed: the rescan after the pick brings its new
		// CRC into the details.
		SettingsPageTest::WritePageTestFile(elf, std::string(256, '\0'));
		PressRow(DISC_PATH);
		ASSERT_TRUE(m_rec.file_selector.has_value());
		m_rec.AnswerFile("/discs/boot.iso");
		EXPECT_EQ(m_rec.file_selector_closes, 2);
		EXPECT_FALSE(m_rec.file_selector.has_value());
		EXPECT_EQ(ImGuiFullscreen::GetQueuedFocusResetType(), ImGuiFullscreen::FocusResetKind::DialogClosed);
		EXPECT_EQ(SettingsPageTest::ReadPageTestFile(file), "[DovOvad]\nDiscPath = /discs/boot.iso\n") << "saved at once";
		EXPECT_FALSE(TakeGameChanged()) << "saved, not marked";
		ASSERT_NE(FullscreenUI::GetGameSettingsEntry(), nullptr);
		EXPECT_EQ(FullscreenUI::GetGameSettingsEntry()->crc, 0u);
		Draw();
		EXPECT_EQ(Row(DISC_PATH).summary, "/discs/boot.iso");
		EXPECT_EQ(Row("\uF121 CRC").summary, "00000000");

		// The file gone: the rescan fails, the path is still saved and the old copy stays.
		std::filesystem::remove(elf);
		PressRow(DISC_PATH);
		m_rec.AnswerFile("/discs/other.iso");
		EXPECT_EQ(SettingsPageTest::ReadPageTestFile(file), "[DovOvad]\nDiscPath = /discs/other.iso\n");
		ASSERT_NE(FullscreenUI::GetGameSettingsEntry(), nullptr);
		EXPECT_EQ(FullscreenUI::GetGameSettingsEntry()->path, elf);

		// A pick answered after the game's settings were closed writes nothing.
		PressRow(DISC_PATH);
		ASSERT_TRUE(m_rec.file_selector.has_value());
		FullscreenUI::SwitchToSettings();
		m_rec.AnswerFile("/discs/late.iso");
		EXPECT_EQ(Stored(&Base(), "DovOvad", "DiscPath"), std::nullopt);
		EXPECT_EQ(SettingsPageTest::ReadPageTestFile(file), "[DovOvad]\nDiscPath = /discs/other.iso\n");
		EXPECT_FALSE(m_rec.file_selector.has_value());
	}

	TEST_F(SummaryPageTest, TheInputProfileIsPickedFromTheProfilesFolder)
	{
		for (const char* name : {"Racing.ini", "Arcade.ini", ".hidden.ini", "notes.txt"})
			SettingsPageTest::WritePageTestFile(Path::Combine(EmuFolders::InputProfiles, name), "[Pad1]\n");
		OpenWithEntry(DiscEntry());
		EXPECT_EQ(Row(INPUT_PROFILE).value, "Shared");
		EXPECT_EQ(Row(INPUT_PROFILE).summary, "The selected input profile will be used for this game.");

		PressRow(INPUT_PROFILE);
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->title, "Input Profile");
		const ImGuiFullscreen::ChoiceDialogOptions shared_marked = {
			{"Shared", true}, {".hidden", false}, {"Arcade", false}, {"Racing", false}};
		EXPECT_EQ(m_rec.choice->options, shared_marked);

		// Dismissed: nothing written.
		m_rec.AnswerChoice(-1);
		EXPECT_EQ(Stored(GameStore(), "DovOvad", "InputProfileName"), std::nullopt);
		EXPECT_FALSE(TakeGameChanged());

		PressRow(INPUT_PROFILE);
		m_rec.AnswerChoice(3);
		EXPECT_EQ(Stored(GameStore(), "DovOvad", "InputProfileName"), "Racing");
		EXPECT_EQ(Stored(&Base(), "DovOvad", "InputProfileName"), std::nullopt);
		EXPECT_TRUE(TakeGameChanged());
		EXPECT_EQ(m_rec.choice_closes, 1);
		Draw();
		EXPECT_EQ(Row(INPUT_PROFILE).value, "Racing");

		PressRow(INPUT_PROFILE);
		const ImGuiFullscreen::ChoiceDialogOptions racing_marked = {
			{"Shared", false}, {".hidden", false}, {"Arcade", false}, {"Racing", true}};
		EXPECT_EQ(m_rec.choice->options, racing_marked);
		// "Shared" is written as text, never deleted.
		m_rec.AnswerChoice(0);
		EXPECT_EQ(Stored(GameStore(), "DovOvad", "InputProfileName"), "Shared");
		EXPECT_TRUE(TakeGameChanged());

		// Answered after the game's settings were closed: the global settings take it.
		PressRow(INPUT_PROFILE);
		FullscreenUI::SwitchToSettings();
		m_rec.AnswerChoice(2);
		EXPECT_EQ(Stored(&Base(), "DovOvad", "InputProfileName"), "Arcade");
		EXPECT_TRUE(TakeGlobalChanged());
	}

	TEST_F(SummaryPageTest, CopyAndClearActOnTheGamesFile)
	{
		SetBase("DovOvad", "PINESlot", "30000");
		OpenWithEntry(DiscEntry());
		PressRow("\uF0C5 Copy Settings");
		EXPECT_EQ(Stored(GameStore(), "DovOvad", "PINESlot"), "30000");
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0].first, "\uF058");
		EXPECT_EQ(m_rec.toasts[0].second, "Game settings initialized with global settings for 'SLUS-12345_0000001F'.");
		EXPECT_TRUE(FileSystem::FileExists(GameFile("SLUS-12345", 0x1Fu).c_str())) << "saved at the frame's end";

		PressRow("\uF1F8 Clear Settings");
		EXPECT_EQ(Stored(GameStore(), "DovOvad", "PINESlot"), std::nullopt);
		ASSERT_EQ(m_rec.toasts.size(), 2u);
		EXPECT_EQ(m_rec.toasts[1].first, "\uF1F8");
		EXPECT_EQ(m_rec.toasts[1].second, "Game settings have been cleared for 'SLUS-12345_0000001F'.");
	}
} // namespace FullscreenUISettingsSummaryTest
