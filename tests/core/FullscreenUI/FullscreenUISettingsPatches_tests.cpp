// A game's patches and cheats pages over pnach files written here into the test's patch and cheat
// folders: the groups in byte order of their names, switches that add names to and remove them from
// the game's "Enable" lists with the pages' copies in step, cheat rows greyed while cheats are off in
// effect, the unlabelled-code line, the empty notices and warnings, the "for all CRCs" switches that
// read both lists again, and the lists emptied with the global settings or the UI's shutdown.

#include "tests/core/FullscreenUI/SettingsPageTestSupport.h"

#include "common/FileSystem.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace FullscreenUISettingsPatchesTest
{
	using SettingsPageTest::PAGE_CRC;
	using SettingsPageTest::PAGE_SERIAL;
	using SettingsPageTest::PageFixture;
	using SettingsPageTest::SettingsPage;

	constexpr const char* PATCH_WARNING =
		"Activating game patches can cause unpredictable behavior, crashing, soft-locks, or broken saved games.";
	constexpr const char* CHEAT_WARNING =
		"Activating cheats can cause unpredictable behavior, crashing, soft-locks, or broken saved games.";
	constexpr const char* SUPPORT_WARNING =
		"Use patches at your own risk, the KORVU team will provide no support for users who have enabled game patches.";
	constexpr const char* NO_PATCHES = "No patches are available for this game.";
	constexpr const char* NO_CHEATS = "No cheats are available for this game.";
	constexpr const char* ENABLE_CHEATS = "\uE2CA Enable Cheats";
	constexpr const char* PATCHES_ALL_CRCS = "\uF5FD Show Patches For All CRCs";
	constexpr const char* CHEATS_ALL_CRCS = "\uF5FD Show Cheats For All CRCs";

	// One group of a pnach file, with a command and a description.
	std::string PnachGroup(const std::string& name, const std::string& description = "")
	{
		std::string text = fmt::format("[{}]\n", name);
		if (!description.empty())
			text += fmt::format("description={}\n", description);
		return text + "patch=1,EE,00100000,word,00000000\n";
	}

	class PatchesPageTest : public PageFixture
	{
	protected:
		// A pnach file of the game (its serial and CRC) in the patch or cheat folder.
		void WritePnach(bool cheats, const std::string& text, uint32_t crc = PAGE_CRC, const char* suffix = "")
		{
			const std::string name = fmt::format("{}_{:08X}{}.pnach", PAGE_SERIAL, crc, suffix);
			SettingsPageTest::WritePageTestFile(Path::Combine(cheats ? EmuFolders::Cheats : EmuFolders::Patches, name), text);
		}

		// The game's settings with a game-list entry of its serial and CRC (what the "for all CRCs"
		// switches re-read the lists with).
		void OpenGameWithEntry(SettingsPage page)
		{
			OpenGamePage(page);
			GameList::Entry entry;
			entry.type = GameList::EntryType::PS2Disc;
			entry.path = "/games/game.iso";
			entry.serial = PAGE_SERIAL;
			entry.title = "Game";
			entry.crc = PAGE_CRC;
			FullscreenUI::SetGameSettingsEntry(entry);
			Draw();
		}

		std::vector<std::string> EnableList(const char* section)
		{
			auto lock = Host::GetSettingsLock();
			return GameStore()->GetStringList(section, "Enable");
		}

		// The rows drawn after the settings rows, as "kind:title" (headings as "heading:title").
		std::vector<std::string> ListRows()
		{
			std::vector<std::string> rows;
			for (const auto& row : m_rec.rows)
			{
				if (row.kind == "active")
					rows.push_back("info:" + row.title);
				else if (row.kind == "toggle")
					rows.push_back(fmt::format("{}:{}{}", row.marks, row.title, row.enabled ? "" : " (greyed)"));
			}
			return rows;
		}

		std::string GameFile() const { return VMManager::GetGameSettingsPath(PAGE_SERIAL, PAGE_CRC); }

		// The groups the patches (or cheats) page lists, drawn in a frame of their own on that page (the
		// settings window shows the page it showed before from the next frame): each group's title,
		// and the titles of those switched on.
		std::vector<std::string> Listed(bool cheats, bool only_switched_on = false)
		{
			const SettingsPage shown = TestFullscreenUI::GetSettingsPage();
			TestFullscreenUI::SetSettingsPage(cheats ? SettingsPage::Cheats : SettingsPage::Patches);
			Draw();
			TestFullscreenUI::SetSettingsPage(shown);
			if (m_rec.headings.empty() || m_rec.headings.front() != "Settings")
				ADD_FAILURE() << "the page was not drawn";
			std::vector<std::string> titles;
			for (const auto& row : m_rec.rows)
			{
				if ((row.kind != "toggle" && row.kind != "toggle3") || row.title == ENABLE_CHEATS ||
					row.title == PATCHES_ALL_CRCS || row.title == CHEATS_ALL_CRCS)
				{
					continue;
				}
				if (!only_switched_on || row.marks == "on")
					titles.push_back(row.title);
			}
			return titles;
		}

		std::vector<std::string> SwitchedOn(bool cheats) { return Listed(cheats, true); }

		// The count of cheat lines outside any group that the cheats page tells of (0: no such line).
		uint32_t UnlabelledCount()
		{
			Listed(true);
			for (const auto& row : m_rec.RowsOfKind("active"))
			{
				if (row->title.find(" unlabelled patch codes ") != std::string::npos)
					return static_cast<uint32_t>(std::stoul(row->title));
			}
			return 0;
		}
	};

	TEST_F(PatchesPageTest, GroupsAreListedInByteOrderWithTheirDescriptions)
	{
		WritePnach(false, PnachGroup("beta", "Second") + PnachGroup("Zulu", "Upper case first") + PnachGroup("Alpha"));
		WritePnach(false, PnachGroup("alpha", "Other file"), PAGE_CRC, "_extra");
		OpenGamePage(SettingsPage::Patches);
		EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Settings", "Game Patches"}));
		EXPECT_EQ(Row(PATCHES_ALL_CRCS).kind, "toggle3");
		EXPECT_EQ(m_rec.Row(ENABLE_CHEATS), nullptr);
		EXPECT_EQ(ListRows(), (std::vector<std::string>{"off:Alpha", "off:Zulu", "off:alpha", "off:beta",
								  std::string("info:") + PATCH_WARNING, std::string("info:") + SUPPORT_WARNING}));
		EXPECT_EQ(Row("beta").summary, "Second");
		EXPECT_EQ(Row("Alpha").summary, "");
		EXPECT_EQ(Row("beta").height, 50.0f);
		const auto infos = m_rec.RowsOfKind("active");
		for (const auto* row : infos)
		{
			EXPECT_FALSE(row->enabled);
			EXPECT_EQ(row->marks, "");
			EXPECT_EQ(row->height, 26.0f);
		}
		EXPECT_EQ(Listed(false), (std::vector<std::string>{"Alpha", "Zulu", "alpha", "beta"}));
	}

	TEST_F(PatchesPageTest, SwitchesAddAndRemoveNamesWithTheCopyInStep)
	{
		WritePnach(false, PnachGroup("Alpha") + PnachGroup("beta"));
		// A name switched on earlier whose group is gone stays stored and is not shown.
		SettingsPageTest::WritePageTestFile(GameFile(), "[Patches]\nEnable = gone\n");
		OpenGamePage(SettingsPage::Patches);
		EXPECT_EQ(m_rec.Row("gone"), nullptr);
		EXPECT_TRUE(SwitchedOn(false).empty());

		PressRow("beta");
		EXPECT_EQ(EnableList("Patches"), (std::vector<std::string>{"gone", "beta"}));
		EXPECT_EQ(SettingsPageTest::ReadPageTestFile(GameFile()), "[Patches]\nEnable = gone\nEnable = beta\n")
			<< "marked changed, so saved at the frame's end";
		EXPECT_EQ(SwitchedOn(false), std::vector<std::string>{"beta"});
		Draw();
		EXPECT_EQ(Row("beta").marks, "on");
		EXPECT_EQ(Row("Alpha").marks, "off");

		PressRow("Alpha");
		PressRow("beta");
		EXPECT_EQ(EnableList("Patches"), (std::vector<std::string>{"gone", "Alpha"}));
		EXPECT_EQ(SettingsPageTest::ReadPageTestFile(GameFile()), "[Patches]\nEnable = gone\nEnable = Alpha\n");
		EXPECT_EQ(SwitchedOn(false), std::vector<std::string>{"Alpha"});
		PressRow("Alpha");
		EXPECT_EQ(EnableList("Patches"), std::vector<std::string>{"gone"});
		EXPECT_EQ(SettingsPageTest::ReadPageTestFile(GameFile()), "[Patches]\nEnable = gone\n") << "as it was";
		EXPECT_TRUE(EnableList("Cheats").empty());

		// The page keeps its copy: a list changed behind its back is not read back while it is shown.
		{
			auto lock = Host::GetSettingsLock();
			GameStore()->AddToStringList("Patches", "Enable", "beta");
		}
		Draw();
		EXPECT_EQ(Row("beta").marks, "off");
	}

	TEST_F(PatchesPageTest, CheatRowsAreGreyedWhileCheatsAreOffInEffect)
	{
		WritePnach(true, PnachGroup("Infinite Lives", "Never die"));
		struct Case
		{
			std::optional<std::string> game;
			std::optional<std::string> base;
			bool usable;
		};
		const Case cases[] = {
			{std::nullopt, std::nullopt, false},
			{std::nullopt, "true", true},
			{"false", "true", false},
			{"true", "false", true},
		};
		OpenGamePage(SettingsPage::Cheats);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "game " << c.game.value_or("-") << " base " << c.base.value_or("-"));
			Store(GameStore(), "DovOvad", "EnableCheats", c.game);
			Store(&Base(), "DovOvad", "EnableCheats", c.base);
			Draw();
			EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Settings", "Cheat Codes"}));
			EXPECT_EQ(Row(ENABLE_CHEATS).kind, "toggle3");
			EXPECT_TRUE(Row(CHEATS_ALL_CRCS).enabled);
			EXPECT_EQ(Row("Infinite Lives").enabled, c.usable);
			EXPECT_EQ(Row("Infinite Lives").summary, "Never die");
		}

		// Cheats switched on (off in the game's file, through the global setting, to on): usable from
		// the next frame, and nothing is read again.
		Store(GameStore(), "DovOvad", "EnableCheats", "false");
		WritePnach(true, PnachGroup("Moon Jump"), PAGE_CRC, "_more");
		PressRow(ENABLE_CHEATS);
		PressRow(ENABLE_CHEATS);
		EXPECT_EQ(Stored(GameStore(), "DovOvad", "EnableCheats"), "true");
		EXPECT_EQ(Row("Infinite Lives").enabled, false) << "read at the start of the frame";
		Draw();
		EXPECT_TRUE(Row("Infinite Lives").enabled);
		EXPECT_EQ(m_rec.Row("Moon Jump"), nullptr);
		PressRow("Infinite Lives");
		EXPECT_EQ(EnableList("Cheats"), std::vector<std::string>{"Infinite Lives"});
		EXPECT_TRUE(EnableList("Patches").empty());
	}

	TEST_F(PatchesPageTest, EmptyListsUnlabelledCodesAndWarnings)
	{
		// No pnach file: the notice alone, no heading and no warnings.
		OpenGamePage(SettingsPage::Patches);
		EXPECT_EQ(m_rec.headings, std::vector<std::string>{"Settings"});
		EXPECT_EQ(ListRows(), std::vector<std::string>{std::string("info:") + NO_PATCHES});
		TestFullscreenUI::SetSettingsPage(SettingsPage::Cheats);
		Draw();
		EXPECT_EQ(ListRows(), std::vector<std::string>{std::string("info:") + NO_CHEATS});

		// Cheat lines outside any group, and no named group.
		WritePnach(true, "// codes\npatch=1,EE,00100000,word,00000001\npatch=1,EE,00100004,word,00000002\n");
		struct Case
		{
			const char* enable;
			const char* line;
		};
		const Case cases[] = {
			{"false", "2 unlabelled patch codes found but not enabled."},
			{"true", "2 unlabelled patch codes will automatically activate."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.enable);
			OpenGamePage(SettingsPage::Cheats);
			Store(GameStore(), "DovOvad", "EnableCheats", c.enable);
			Draw();
			EXPECT_EQ(m_rec.headings, std::vector<std::string>{"Settings"});
			EXPECT_EQ(ListRows(),
				(std::vector<std::string>{std::string("info:") + NO_CHEATS, std::string("info:") + c.line,
					std::string("info:") + CHEAT_WARNING, std::string("info:") + SUPPORT_WARNING}));
			EXPECT_EQ(UnlabelledCount(), 2u);
		}

		// The patches page shows no count of the cheat lines.
		TestFullscreenUI::SetSettingsPage(SettingsPage::Patches);
		Draw();
		EXPECT_EQ(ListRows(), std::vector<std::string>{std::string("info:") + NO_PATCHES});

		// With a named group as well, the count follows it.
		WritePnach(true, "patch=1,EE,00100000,word,00000001\n" + PnachGroup("Named"));
		OpenGamePage(SettingsPage::Cheats);
		Store(GameStore(), "DovOvad", "EnableCheats", "false");
		Draw();
		EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Settings", "Cheat Codes"}));
		EXPECT_EQ(ListRows(), (std::vector<std::string>{"off:Named (greyed)",
								  std::string("info:") + "1 unlabelled patch codes found but not enabled.",
								  std::string("info:") + CHEAT_WARNING, std::string("info:") + SUPPORT_WARNING}));
	}

	TEST_F(PatchesPageTest, AForAllCRCsChangeReadsBothListsAgain)
	{
		WritePnach(false, PnachGroup("This Release"));
		WritePnach(false, PnachGroup("Other Release"), 0xDEADBEEFu);
		WritePnach(true, PnachGroup("Cheat Here"));
		WritePnach(true, PnachGroup("Cheat Elsewhere"), 0xDEADBEEFu);
		OpenGameWithEntry(SettingsPage::Cheats);
		EXPECT_EQ(Listed(true), std::vector<std::string>{"Cheat Here"});
		EXPECT_EQ(Listed(false), std::vector<std::string>{"This Release"});

		// A patch file written since: re-read with the cheats, under the patches' own flag.
		WritePnach(false, PnachGroup("Added Later"), PAGE_CRC, "_new");
		PressRow(CHEATS_ALL_CRCS);
		EXPECT_EQ(Stored(GameStore(), "DovOvad", "ShowCheatsForAllCRCs"), "true");
		EXPECT_NE(m_rec.Row("Cheat Elsewhere"), nullptr) << "listed in the frame of the change";
		EXPECT_EQ(Listed(true), (std::vector<std::string>{"Cheat Elsewhere", "Cheat Here"}));
		EXPECT_EQ(Listed(false), (std::vector<std::string>{"Added Later", "This Release"}));

		// The patches page's switch, taken back to the global setting (the base layer's false).
		TestFullscreenUI::SetSettingsPage(SettingsPage::Patches);
		Draw();
		PressRow(PATCHES_ALL_CRCS);
		EXPECT_EQ(Listed(false), (std::vector<std::string>{"Added Later", "Other Release", "This Release"}));
		PressRow(PATCHES_ALL_CRCS);
		PressRow(PATCHES_ALL_CRCS);
		EXPECT_EQ(Stored(GameStore(), "DovOvad", "ShowPatchesForAllCRCs"), std::nullopt);
		EXPECT_EQ(Listed(false), (std::vector<std::string>{"Added Later", "This Release"}));
		// The global value in effect when the game's file leaves the key out.
		SetBase("DovOvad", "ShowPatchesForAllCRCs", "true");
		FullscreenUI::PopulatePatchesAndCheatsList(PAGE_SERIAL, PAGE_CRC);
		EXPECT_EQ(Listed(false).size(), 3u);

		// Without a game-list entry nothing is read again.
		OpenGamePage(SettingsPage::Patches);
		WritePnach(false, PnachGroup("Too Late"), PAGE_CRC, "_late");
		PressRow(PATCHES_ALL_CRCS);
		EXPECT_EQ(m_rec.Row("Too Late"), nullptr);
		EXPECT_EQ(Listed(false).size(), 3u);
	}

	TEST_F(PatchesPageTest, AnExecutableIsReadByItsCRCAlone)
	{
		// The list's executables are opened with an empty serial: only files named by the CRC count.
		SettingsPageTest::WritePageTestFile(Path::Combine(EmuFolders::Patches, "0000001F.pnach"), PnachGroup("By CRC"));
		SettingsPageTest::WritePageTestFile(Path::Combine(EmuFolders::Patches, "SLUS-00001_0000001F.pnach"),
			PnachGroup("By Serial"));
		std::string data(256, '\0');
		data[0] = 0x1F;
		const std::string elf = File("games/game.elf");
		SettingsPageTest::WritePageTestFile(elf, data);
		ASSERT_TRUE(GameList::RescanPath(elf));
		FullscreenUI::SwitchToGameSettingsForPath(elf);
		EXPECT_EQ(Listed(false), std::vector<std::string>{"By CRC"});
		TestFullscreenUI::SetSettingsPage(SettingsPage::Patches);
		Draw();
		PressRow(PATCHES_ALL_CRCS);
		EXPECT_EQ(Listed(false), std::vector<std::string>{"By CRC"});
	}

	TEST_F(PatchesPageTest, TheListsAreEmptiedWithTheGlobalSettingsAndTheShutdown)
	{
		WritePnach(false, PnachGroup("Patch"));
		WritePnach(true, "patch=1,EE,00100000,word,00000001\n" + PnachGroup("Cheat"));
		SettingsPageTest::WritePageTestFile(GameFile(), "[Patches]\nEnable = Patch\n[Cheats]\nEnable = Cheat\n");
		const auto filled = [&]() {
			FullscreenUI::SwitchToGameSettingsForSerial(PAGE_SERIAL, PAGE_CRC);
			ASSERT_EQ(Listed(false), std::vector<std::string>{"Patch"});
			ASSERT_EQ(Listed(true), std::vector<std::string>{"Cheat"});
			ASSERT_EQ(SwitchedOn(false), std::vector<std::string>{"Patch"});
			ASSERT_EQ(SwitchedOn(true), std::vector<std::string>{"Cheat"});
			ASSERT_EQ(UnlabelledCount(), 1u);
		};
		const auto empty = [&]() {
			EXPECT_TRUE(Listed(false).empty());
			EXPECT_TRUE(Listed(true).empty());
			EXPECT_TRUE(SwitchedOn(false).empty());
			EXPECT_TRUE(SwitchedOn(true).empty());
		};

		filled();
		FullscreenUI::SwitchToSettings();
		empty();

		filled();
		FullscreenUI::Shutdown(true);
		// Started again, with the settings window (and the game's settings, still open) shown.
		ASSERT_TRUE(FullscreenUI::Initialize());
		TestFullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::Settings);
		empty();
		EXPECT_EQ(UnlabelledCount(), 0u);
	}
} // namespace FullscreenUISettingsPatchesTest

namespace FullscreenUISettingsPatchesTest
{
	// The three kinds of page drawn by the widget library itself (the recorder set aside), with every
	// kind of row they have on show: nothing in the real widgets trips over them.
	TEST_F(PatchesPageTest, ThePagesDrawThroughTheWidgetLibrary)
	{
		WritePnach(false, PnachGroup("Alpha", "A patch") + PnachGroup("beta"));
		WritePnach(true, "patch=1,EE,00100000,word,00000001\n" + PnachGroup("Cheat", "A cheat"));
		SettingsPageTest::WritePageTestFile(GameFile(), "[Patches]\nEnable = beta\n[DovOvad/GS]\nVsyncQueueSize = 0\n");
		OpenGameWithEntry(SettingsPage::Summary);
		TestSettingsWidgets::Install(nullptr);
		for (const SettingsPage page : {SettingsPage::Summary, SettingsPage::Emulation, SettingsPage::Patches,
				 SettingsPage::Cheats})
		{
			SCOPED_TRACE(static_cast<int>(page));
			TestFullscreenUI::SetSettingsPage(page);
			RenderFrame();
			RenderFrame();
			EXPECT_NE(ImGui::FindWindowByName(fmt::format("settings_page_{}", static_cast<uint32_t>(page)).c_str()),
				nullptr);
		}
		FullscreenUI::SwitchToSettings();
		TestFullscreenUI::SetSettingsPage(SettingsPage::Emulation);
		RenderFrame();
		RenderFrame();
		EXPECT_EQ(TestFullscreenUI::GetSettingsPage(), SettingsPage::Emulation);
	}
} // namespace FullscreenUISettingsPatchesTest
