// The pause menu over a running game: its header (texts and places, with a fixed clock, play time
// from the game list plus a fixed session), which items each game enables, what each item does and
// whether the game resumes, the exit and achievements lists, the wrap-around and default focus of
// key and gamepad navigation, the footer, and the achievements and leaderboards windows reached from
// the menu and from the hotkeys.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"

#include "core/Achievements/AchievementsInternal.h"
#include "tests/support/AchievementsTestSeams.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/GameList.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenText.h"
#include "core/VM/VMHotkeys.h"
#include "tests/support/FakeAchievementsClient.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/TestDrawnText.h"
#include "tests/support/TestVMGameInfo.h"

#include <fmt/format.h>
#include "common/HTTP/HTTPDownloader.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace FullscreenUIPauseMenuTest
{
	using FullscreenUI::MainWindowType;
	using FullscreenUI::PauseSubMenu;

	// 2 minutes 5 seconds played since the game booted.
	constexpr uint64_t SESSION_SECONDS = 125;

	// The order is that of the menu on screen and the tests address items by index, so 10 is
	// "Close Game". Click turns the index into a position and Focused turns the whole label, icon
	// included, into an ImGui ID; a changed label or order breaks both.
	const std::vector<const char*> MAIN_ITEMS = {"\uF04B Resume Game", "\uF050 Toggle Frame Limit",
		"\uF0E2 Load State", "\uF019 Save State", "\uF0AD Game Properties", "\uF091 Achievements",
		"\uF030 Save Screenshot", "\uF1FC Switch To Hardware Renderer", "\uF51F Change Disc", "\uF1DE Settings",
		"\uF011 Close Game"};
	// Going back is the first item, but the list's default focus is the last one, index 3.
	const std::vector<const char*> EXIT_ITEMS = {
		"\u23CC Back To Pause Menu", "\uE4BB Reset System", "\uF0C7 Exit And Save State", "\uF011 Exit Without Saving"};
	const std::vector<const char*> ACHIEVEMENTS_ITEMS = {
		"\u23CC Back To Pause Menu", "\uF091 Achievements", "\uF2F2 Leaderboards"};

	// A box as (left, top, right, bottom), for comparisons that print.
	std::vector<float> Corners(const ImRect& r)
	{
		return {r.Min.x, r.Min.y, r.Max.x, r.Max.y};
	}

	std::vector<float> Corners(float left, float top, float right, float bottom)
	{
		return {left, top, right, bottom};
	}

	// The input a test navigates with. It matters because lists give their default item the focus
	// for keys and gamepads only.
	enum class Nav
	{
		// UseInput renders a frame for this value and presses nothing.
		Mouse,
		Keyboard,
		Gamepad,
	};

	// OpenMenu puts a paused game under the menu, Click and TapKey drive it, and Focused, Window
	// and the queue count show the result. Tests that open the menu repeatedly empty the CPU queue
	// and shut the VM down in between, because OpenMenu asserts that it finds exactly one queued
	// closure, its own pause.
	class PauseMenuTest : public FullscreenUITest::Fixture
	{
	protected:
		void SetUp() override
		{
			Fixture::SetUp();
			// TearDown restores these by index, so the order here and there must stay the same.
			m_saved_folders = {EmuFolders::Settings, EmuFolders::Cache, EmuFolders::Covers, EmuFolders::Savestates};
			EmuFolders::Settings = File("inis");
			EmuFolders::Cache = File("cache");
			EmuFolders::Covers = File("covers");
			EmuFolders::Savestates = File("sstates");
			for (const std::string& folder :
				{EmuFolders::Settings, EmuFolders::Cache, EmuFolders::Covers, EmuFolders::Savestates})
				std::filesystem::create_directories(folder);
			TestFullscreenUI::ClearGameListEntries();

			// A client whose (empty) lists the achievements windows open with.
			auto client = std::make_unique<FakeAchievementsClient>();
			// emplace makes a list that exists but has no entries, which still lets a window open.
			// A reset list instead stands for one that cannot be built.
			client->achievement_list.emplace();
			client->leaderboard_list.emplace();
			// Taken before the client is moved into the module's state. Moving a unique_ptr does
			// not move the object, so this pointer stays valid until TearDown resets the client.
			m_client = client.get();
			auto lock = Achievements::GetLock();
			// The module's client always comes with its downloader.
			Achievements::State().downloader = HTTPDownloader::Create("gsrunner-tests");
			Achievements::State().client = std::move(client);
		}

		void TearDown() override
		{
			{
				// The inner block ends the lock before the rest of the teardown runs. Inside it
				// the lists go before the client, and the plain pointer open_subset is cleared
				// before subset_list is freed.
				auto lock = Achievements::GetLock();
				Achievements::ModuleState& state = Achievements::State();
				state.achievement_list.reset();
				state.leaderboard_list.reset();
				state.open_subset = nullptr;
				state.subset_list.reset();
				state.client.reset();
				state.downloader.reset();
			}
			TestAchievements::SetStandIn({});
			VMManager::Internal::ClearSessionPlayTime();
			ImGuiCompat::SetNavSwapGamepadButtons(false);
			// The folders are put back only after the base class has torn down, so whatever that
			// does still works on the test's own folders.
			Fixture::TearDown();
			TestFullscreenUI::ClearGameListEntries();
			EmuFolders::Settings = m_saved_folders[0];
			EmuFolders::Cache = m_saved_folders[1];
			EmuFolders::Covers = m_saved_folders[2];
			EmuFolders::Savestates = m_saved_folders[3];
		}

		// The list the achievements (or leaderboards) window was opened with exists.
		static bool ListBuilt(bool leaderboards)
		{
			// Tells a built list from none, not a filled one from an empty one: the fixture's
			// empty lists count as built. The state is read under the module's lock.
			auto lock = Achievements::GetLock();
			const Achievements::ModuleState& state = Achievements::State();
			return leaderboards ? state.leaderboard_list != nullptr : state.achievement_list != nullptr;
		}

		// A listed disc image whose SYSTEM.CNF boots "cdrom0:\SLUS_123.45;1" (serial SLUS-12345).
		std::string AddListedDisc()
		{
			// Builds a real ISO image, because the game list has to read the serial from the disc
			// itself. The boot line in SYSTEM.CNF and the name of the second file must agree.
			const std::filesystem::path folder = File("iso_files");
			std::filesystem::create_directories(folder);
			std::ofstream(folder / "SYSTEM.CNF") << "BOOT2 = cdrom0:\\SLUS_123.45;1\nVER = 1.00\nVMODE = NTSC\n";
			std::ofstream(folder / "SLUS_123.45") << std::string(4096, 'e');
			std::filesystem::create_directories(File("games"));
			const std::string image = File("games/listed.iso");
			// The quotes keep paths with spaces in one piece. The tool has to be installed; if it
			// fails, the test is marked as failed but the path is still returned, as EXPECT does
			// not leave the function.
			const std::string command =
				fmt::format("genisoimage -quiet -o '{}' '{}' 2>/dev/null", image, folder.string());
			EXPECT_EQ(std::system(command.c_str()), 0) << "genisoimage is needed: " << command;
			EXPECT_TRUE(GameList::RescanPath(image)) << image;
			return image;
		}

		// Makes the navigation come from the given input (a press on the landing page, before a game).
		void UseInput(Nav nav)
		{
			// The first frame puts the landing page up to receive the press. Call this before
			// OpenMenu: the press decides the input source, and the list reads that when it hands
			// out its default focus.
			RenderFrame();
			if (nav == Nav::Keyboard)
				TapKey(ImGuiCompatKey::DownArrow);
			else if (nav == Nav::Gamepad)
				TapKey(ImGuiCompatKey::GamepadDpadDown);
		}

		// A running game with the pause menu open over it (its pause done on the CPU thread).
		void OpenMenu(const std::string& path = "/games/game.iso", const char* serial = "SLUS-12345",
			uint32_t disc_crc = 0x1234u)
		{
			// The VM has to be running before the menu opens, so that the menu queues a pause and
			// later knows to resume. The pause is only posted, which is why the queue must hold
			// exactly one closure and be run before the state reads Paused.
			FullscreenUI::GameChanged(path, serial, "A Game", disc_crc, 0xABCDu);
			VMManager::SetState(VMState::Running);
			FullscreenUI::OnVMStarted();
			FullscreenUI::OpenPauseMenu();
			ASSERT_EQ(Window(), MainWindowType::PauseMenu);
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
			ASSERT_EQ(VMManager::GetState(), VMState::Paused);
			// The pause added to the session's play time; this VM never booted, so the time the header
			// shows is set once it is paused.
			TestVMGameInfo::SetSessionPlayedTime(SESSION_SECONDS);
			RenderFrame();
			RenderFrame();
		}

		// ImGui IDs are hashed from the window and the label, so the label must match to the last
		// character.
		static ImGuiID Id(const char* label) { return IdIn("pause_menu", label); }

		// The label of the focused item among `labels`, or "" when none of them has the focus.
		static std::string Focused(const std::vector<const char*>& labels)
		{
			for (const char* label : labels)
			{
				if (NavId() == Id(label))
					return label;
			}
			return "";
		}

		// The items the down key reaches from the focused one, once round the list.
		std::vector<std::string> DownOrder(const std::vector<const char*>& labels, ImGuiCompatKey down)
		{
			// Disabled items are skipped by the navigation, so the result lists the enabled ones
			// in order: without a disc CRC seven of the eleven remain. The walk ends when it is
			// back at the first item or the focus is lost, and the loop's bound ends it if neither
			// happens.
			std::vector<std::string> order;
			const std::string first = Focused(labels);
			if (first.empty())
				return order;
			order.push_back(first);
			for (size_t i = 0; i < labels.size(); i++)
			{
				TapKey(down);
				const std::string now = Focused(labels);
				if (now == first || now.empty())
					break;
				order.push_back(now);
			}
			return order;
		}

		// Where the item `index` of a list of `count` sits: the column ends at the window's bottom.
		static ImVec2 ItemCentre(size_t index, size_t count)
		{
			using ImGuiFullscreen::LayoutScale;
			// With LayoutScale at 1 an item is 46 high and the window ends at 686. Eleven items
			// take 526, so the column starts at 160 and the centres run from 183 to 643; four
			// items start at 482. The count must therefore be that of the list on screen, or the
			// click lands on another item.
			const float window_y = 720.0f - LayoutScale(34.0f) - LayoutScale(720.0f);
			const float item = LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f);
			const float total = static_cast<float>(count) * item + 2.0f * LayoutScale(10.0f);
			const float top = window_y + LayoutScale(720.0f) - total;
			return ImVec2(LayoutScale(250.0f), top + item * static_cast<float>(index) + item * 0.5f);
		}

		// A mouse click on the item.
		void Click(const std::vector<const char*>& labels, const char* label)
		{
			// Compared as text, since two equal literals need not share an address. An unknown
			// label stops here instead of clicking below the list.
			size_t index = 0;
			while (index < labels.size() && std::string(labels[index]) != label)
				index++;
			ASSERT_LT(index, labels.size()) << label;
			const ImVec2 at = ItemCentre(index, labels.size());
			// The move, the press and the release each get a frame of their own, so ImGui sees the
			// item hovered before the button goes down and held before it comes up.
			ImGuiCompat::AddMousePosEvent(at.x, at.y);
			RenderFrame();
			ImGuiCompat::AddMouseButtonEvent(0, true);
			RenderFrame();
			ImGuiCompat::AddMouseButtonEvent(0, false);
			RenderFrame();
			// The pointer leaves the column, so no later frame hovers an item.
			ImGuiCompat::AddMousePosEvent(1200.0f, 300.0f);
			RenderFrame();
		}

		std::string Footer()
		{
			// Draws the menu in a frame of its own and reads the footer while that frame is still
			// open, right after the menu has set it.
			std::string text;
			Frame([&]() {
				FullscreenUI::DrawPauseMenu();
				text = ImGuiFullscreen::Internal::GetFooterText();
			});
			return text;
		}

		// Expected footers go through the same formatter as the real one, so the tests compare the
		// hints and their order and not the spacing between them.
		static std::string FormatFooter(const ImGuiFullscreen::FooterHints& hints)
		{
			std::string text;
			ImGuiFullscreen::FormatFooterHints(text, hints);
			return text;
		}

		// Not owned: the module's state holds the client. Tests use it to take a list away or give
		// it back.
		FakeAchievementsClient* m_client = nullptr;
		// Settings, cache, covers and savestates, in that order.
		std::vector<std::string> m_saved_folders;
	};

	// --- Header ----------------------------------------------------------------------------------------

	TEST_F(PauseMenuTest, HeaderShowsTheGameTheClockAndThePlayTimeInTheirPlaces)
	{
		using ImGuiFullscreen::LayoutScale;
		const std::string disc = AddListedDisc();
		// Two hours from earlier sessions. The header adds the running one: 7200 + 125 = 7325
		// seconds reads "2 hours", while an unlisted game has 125 alone and reads "2 minutes".
		GameList::AddPlayedTimeForSerial("SLUS-12345", 1767000000, 7200);
		ASSERT_EQ(GameList::GetPlayedTimeForSerial("SLUS-12345"), 7200);

		// Empty expected texts mean that the line must not be drawn at all.
		struct HeaderCase
		{
			const char* name;
			std::string path;
			const char* serial;
			std::string file;
			const char* session;
			const char* total;
		};
		const HeaderCase cases[] = {
			{"listed disc", disc, "SLUS-12345", "listed.iso", "This Session: 2 minutes", "All Time: 2 hours"},
			{"unlisted with serial", "/games/other.iso", "SLES-00001", "other.iso", "This Session: 2 minutes",
				"All Time: 2 minutes"},
			{"no serial", "/games/homebrew.elf", "", "homebrew.elf", "", ""},
			{"no path", "", "", "", "", ""},
		};
		for (const HeaderCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			OpenMenu(c.path, c.serial, 0x1234u);
			const ImDrawList& drawn = TestDrawnText::BackgroundDrawList();
			const auto& large = ImGuiFullscreen::TitleFont;
			const auto& medium = ImGuiFullscreen::BodyFont;
			const float x = LayoutScale(90.0f);
			const float title_y = LayoutScale(10.0f);
			// Each line starts one font height plus 4 below the one before, and the left and right
			// columns share these heights.
			const float below_title = title_y + large.second + LayoutScale(4.0f);
			const float line = medium.second + LayoutScale(4.0f);

			EXPECT_TRUE(TestDrawnText::HasShadowedTextAt(drawn, large, ImVec2(x, title_y), "A Game"));
			// The lines close up: without a file name the subtitle would move into its place, so
			// that is where the check for an empty area must look.
			const float subtitle_y = c.file.empty() ? below_title : below_title + line;
			if (!c.file.empty())
			{
				EXPECT_TRUE(TestDrawnText::HasShadowedTextAt(drawn, medium, ImVec2(x, below_title), c.file));
			}
			// The serial decides: without one no subtitle is expected, although a CRC is known.
			// The CRC 0xABCD is padded to eight digits.
			const std::string subtitle = *c.serial ? fmt::format("{} / 0000ABCD", c.serial) : std::string();
			if (!subtitle.empty())
			{
				EXPECT_TRUE(TestDrawnText::HasShadowedTextAt(drawn, medium, ImVec2(x, subtitle_y), subtitle));
			}
			else
			{
				// Only the left half up to 640 is searched, because the clock and the play times
				// are drawn on the right.
				EXPECT_FALSE(TestDrawnText::HasVerticesIn(drawn, ImRect(x, subtitle_y, 640.0f, subtitle_y + line)));
			}
			// Achievements are not active: no rich presence under the subtitle.
			EXPECT_FALSE(
				TestDrawnText::HasVerticesIn(drawn, ImRect(x, subtitle_y + line, 640.0f, subtitle_y + 2.0f * line)));

			// The cover box: the game list's cover or type icon for a listed game, else the disc icon, as
			// a square in its middle. No game here has a cover, and the listed one is a disc: the disc
			// icon each time.
			const ImRect box(LayoutScale(10.0f), LayoutScale(10.0f), LayoutScale(70.0f), LayoutScale(100.0f));
			// At scale 1 the box is 60 wide and 90 high, so the square takes the full width and
			// leaves 15 above and below: it runs from y = 25 to 85.
			const float side = box.GetWidth();
			const ImRect square = ImGuiFullscreen::CenterImageInRect(box, ImVec2(side, side), false);
			std::vector<TestDrawnText::DrawnImage> in_box;
			for (const TestDrawnText::DrawnImage& image : TestDrawnText::Images(drawn))
			{
				if (box.Contains(image.rect))
					in_box.push_back(image);
			}
			// Exactly one image may lie inside the box, so a cover and an icon drawn over each
			// other would fail here.
			ASSERT_EQ(in_box.size(), 1u);
			EXPECT_EQ(Corners(in_box[0].rect), Corners(square));
			// Asking for the same file, size and fit leads to the cached texture the menu drew, so
			// comparing handles identifies the icon.
			GSTexture* const disc_icon = ImGuiFullscreen::GetCachedSvgTexture(
				"fullscreenui/media-cdrom.svg", ImVec2(side, side), ImGuiFullscreen::SvgFitFit);
			EXPECT_EQ(in_box[0].texture, ImGuiFullscreen::GetTextureHandle(disc_icon));

			// 03:04:05 UTC in the "C" locale, ending 10 before the right edge.
			const auto right_aligned = [](const ImGuiFullscreen::FontPair& font, const std::string& text, float y) {
				return ImVec2(1280.0f - LayoutScale(10.0f) - ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, text.c_str()).x,
					y);
			};
			EXPECT_TRUE(TestDrawnText::HasShadowedTextAt(drawn, large, right_aligned(large, "03:04:05", title_y), "03:04:05"));

			// Tests the first character: an empty text starts with the terminating zero and counts
			// as false.
			if (*c.session)
			{
				EXPECT_TRUE(
					TestDrawnText::HasShadowedTextAt(drawn, medium, right_aligned(medium, c.session, below_title), c.session));
				EXPECT_TRUE(TestDrawnText::HasShadowedTextAt(
					drawn, medium, right_aligned(medium, c.total, below_title + line), c.total));
			}
			else
			{
				// Neither play time is drawn.
				EXPECT_FALSE(TestDrawnText::HasVerticesIn(drawn, ImRect(640.0f, below_title, 1280.0f, below_title + 2.0f * line)));
			}
			// Closing queues a resume. The reset drops it, so the next row's OpenMenu finds only
			// its own pause in the queue.
			FullscreenUI::ClosePauseMenu();
			TestHost::Reset();
			VMManager::SetState(VMState::Shutdown);
		}
	}

	TEST_F(PauseMenuTest, RichPresenceWrapsAndMakesTheCoverBoxTaller)
	{
		using ImGuiFullscreen::LayoutScale;
		TestAchievements::StandIn stand_in;
		// Rich presence is shown only while achievements are active, so the text alone would not
		// be enough.
		stand_in.active = true;
		stand_in.rich_presence = "Exploring the caves beneath the old castle, level 12, with 3 keys and 45 coins "
								 "collected so far, looking for the way out";
		TestAchievements::SetStandIn(stand_in);
		OpenMenu("/games/game.iso", "SLUS-12345");
		const ImDrawList& drawn = TestDrawnText::BackgroundDrawList();
		const auto& medium = ImGuiFullscreen::BodyFont;
		// Under the file name and the subtitle, each a line below the title's.
		const float line = medium.second + LayoutScale(4.0f);
		const float subtitle_y = LayoutScale(10.0f) + ImGuiFullscreen::TitleFont.second + LayoutScale(4.0f) + line;
		ASSERT_TRUE(
			TestDrawnText::HasShadowedTextAt(drawn, medium, ImVec2(LayoutScale(90.0f), subtitle_y), "SLUS-12345 / 0000ABCD"));
		const float wrap = LayoutScale(350.0f);
		EXPECT_TRUE(TestDrawnText::HasShadowedTextAt(
			drawn, medium, ImVec2(LayoutScale(90.0f), subtitle_y + line), stand_in.rich_presence, wrap));
		const ImVec2 wrapped = ImGuiFullscreenText::Measure(medium, FLT_MAX, wrap, stand_in.rich_presence.c_str());
		const float text_line = ImGuiFullscreenText::LineHeight(medium);
		// With a single line the box would hardly grow and the check below would prove little, so
		// the text has to wrap first.
		ASSERT_GE(wrapped.y, 2.0f * text_line) << "the text wraps at 350";
		// The cover box grows by the extra lines: its square icon sits lower in its middle.
		const ImRect box(LayoutScale(10.0f), LayoutScale(10.0f), LayoutScale(70.0f),
			LayoutScale(100.0f) + wrapped.y - text_line + LayoutScale(2.0f));
		// The box grows by the height beyond one line plus 2. Two lines of 20 would make it 22
		// taller, and the centred square would sit 11 lower.
		const ImRect square = ImGuiFullscreen::CenterImageInRect(box, ImVec2(box.GetWidth(), box.GetWidth()), false);
		// Comparing the whole list checks two things at once: the place of the icon and that no
		// other image lies in the box.
		std::vector<std::vector<float>> in_box;
		for (const TestDrawnText::DrawnImage& image : TestDrawnText::Images(drawn))
		{
			if (box.Contains(image.rect))
				in_box.push_back(Corners(image.rect));
		}
		EXPECT_EQ(in_box, std::vector<std::vector<float>>{Corners(square)});
	}

	// --- Items --------------------------------------------------------------------------------------------

	TEST_F(PauseMenuTest, ItemsAreEnabledByTheDiscCRCAndHardcoreMode)
	{
		struct EnabledCase
		{
			const char* name;
			const char* serial;
			uint32_t disc_crc;
			bool hardcore;
			bool achievements;
			// The enabled items in the order the down key reaches them, starting at the default
			// focus.
			std::vector<std::string> reachable;
		};
		// One short name per label, so each row reads as a list with gaps. A missing disc CRC
		// takes out l, s and p; hardcore mode takes out l alone.
		const std::string r = MAIN_ITEMS[0], f = MAIN_ITEMS[1], l = MAIN_ITEMS[2], s = MAIN_ITEMS[3],
						  p = MAIN_ITEMS[4], a = MAIN_ITEMS[5], sc = MAIN_ITEMS[6], sw = MAIN_ITEMS[7],
						  d = MAIN_ITEMS[8], st = MAIN_ITEMS[9], c = MAIN_ITEMS[10];
		const EnabledCase cases[] = {
			{"identified disc", "SLUS-12345", 0x1234u, false, false, {r, f, l, s, p, sc, sw, d, st, c}},
			{"no serial, a disc CRC", "", 0x1234u, false, false, {r, f, l, s, p, sc, sw, d, st, c}},
			{"no disc CRC", "SLUS-12345", 0, false, false, {r, f, sc, sw, d, st, c}},
			{"hardcore mode", "SLUS-12345", 0x1234u, true, false, {r, f, s, p, sc, sw, d, st, c}},
			{"achievements", "SLUS-12345", 0x1234u, false, true, {r, f, l, s, p, a, sc, sw, d, st, c}},
		};
		// The walk needs a focused item to start from, and a list gives its default item the focus
		// only for keys and gamepads. Without this press DownOrder would have nothing to follow.
		UseInput(Nav::Keyboard);
		for (const EnabledCase& ec : cases)
		{
			SCOPED_TRACE(ec.name);
			TestAchievements::StandIn stand_in;
			// Hardcore mode counts only with achievements active. That row still lacks the
			// "Achievements" item, as being active does not mean that the game has any.
			stand_in.active = ec.hardcore || ec.achievements;
			stand_in.hardcore = ec.hardcore;
			stand_in.achievements = ec.achievements;
			TestAchievements::SetStandIn(stand_in);
			OpenMenu("/games/game.iso", ec.serial, ec.disc_crc);
			EXPECT_EQ(DownOrder(MAIN_ITEMS, ImGuiCompatKey::DownArrow), ec.reachable);
			FullscreenUI::ClosePauseMenu();
			TestHost::Reset();
			VMManager::SetState(VMState::Shutdown);
		}

		// A disabled item cannot be clicked: without a disc CRC "Load State" does nothing.
		TestAchievements::SetStandIn({});
		// A click goes by position, not by navigation, so this shows that the disabled item
		// ignores the mouse too: no toast and no state list.
		OpenMenu("/games/game.iso", "SLUS-12345", 0);
		Click(MAIN_ITEMS, MAIN_ITEMS[2]);
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);
		EXPECT_EQ(TestImGuiFullscreen::ToastText().second, "");
		EXPECT_FALSE(TestFullscreenUI::IsStateListOpen());
	}

	// What one click on an item leaves behind.
	struct ActionCase
	{
		// Used for both the main list and the exit list; the label has to come from the list the
		// test clicks in.
		const char* label;
		MainWindowType window;
		PauseSubMenu submenu;
		// Closures posted to the CPU thread (the resume among them when the item resumes the game).
		size_t queued;
		// Whether the VM is expected to run again once the queue is worked off. If false, the game
		// must still be paused after the click.
		bool resumes;
	};

	TEST_F(PauseMenuTest, EachMainItemActsAndResumesOnlyWhenItLeavesTheMenu)
	{
		// A listed game is needed for "Game Properties", which opens that game's own settings.
		const std::string disc = AddListedDisc();
		// The counts include the resume: "Resume Game" posts that alone, "Toggle Frame Limit"
		// posts the toggle as well. "Save State" and "Change Disc" leave the menu window but queue
		// nothing, as the list or file selector they open works over the paused game.
		// "Achievements" is left out, being disabled here.
		const ActionCase cases[] = {
			{MAIN_ITEMS[0], MainWindowType::None, PauseSubMenu::None, 1, true},
			{MAIN_ITEMS[1], MainWindowType::None, PauseSubMenu::None, 2, true},
			// No state to load: a toast, and the menu stays.
			{MAIN_ITEMS[2], MainWindowType::PauseMenu, PauseSubMenu::None, 0, false},
			{MAIN_ITEMS[3], MainWindowType::None, PauseSubMenu::None, 0, false},
			{MAIN_ITEMS[4], MainWindowType::Settings, PauseSubMenu::None, 0, false},
			{MAIN_ITEMS[6], MainWindowType::None, PauseSubMenu::None, 1, true},
			{MAIN_ITEMS[7], MainWindowType::None, PauseSubMenu::None, 2, true},
			{MAIN_ITEMS[8], MainWindowType::None, PauseSubMenu::None, 0, false},
			{MAIN_ITEMS[9], MainWindowType::Settings, PauseSubMenu::None, 0, false},
			{MAIN_ITEMS[10], MainWindowType::PauseMenu, PauseSubMenu::Exit, 0, false},
		};
		for (const ActionCase& c : cases)
		{
			SCOPED_TRACE(c.label);
			OpenMenu(disc, "SLUS-12345", 0x1234u);
			// The toggle goes from nominal to unlimited, so every row starts from nominal. The
			// toast is cleared for the same reason: a text found later must come from this click.
			VMManager::SetLimiterMode(LimiterModeType::Nominal);
			ImGuiFullscreen::ClearToast();
			Click(MAIN_ITEMS, c.label);
			EXPECT_EQ(Window(), c.window);
			EXPECT_EQ(TestFullscreenUI::GetPauseSubMenu(), c.submenu);
			EXPECT_EQ(TestHost::GetQueuedCount(), c.queued);

			const std::string label = c.label;
			if (label == MAIN_ITEMS[1])
			{
				TestHost::RunQueuedOnCPUThread();
				EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Unlimited);
			}
			else if (label == MAIN_ITEMS[2])
			{
				EXPECT_EQ(TestImGuiFullscreen::ToastText().second, "No save states found.");
			}
			else if (label == MAIN_ITEMS[3])
			{
				EXPECT_TRUE(TestFullscreenUI::IsStateListOpen());
				EXPECT_FALSE(TestFullscreenUI::IsStateListLoading());
				FullscreenUI::CloseStateList();
			}
			else if (label == MAIN_ITEMS[4])
			{
				ASSERT_NE(TestFullscreenUI::GetGameSettings(), nullptr) << "the listed game's own settings";
			}
			else if (label == MAIN_ITEMS[8])
			{
				EXPECT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
				ImGuiFullscreen::CloseFileSelector();
			}

			// The renderer switch is judged by its queue count alone; its closures are dropped by
			// the reset below and never run.
			if (c.resumes && label != MAIN_ITEMS[7])
			{
				TestHost::RunQueuedOnCPUThread();
				EXPECT_EQ(VMManager::GetState(), VMState::Running);
			}
			else if (!c.resumes)
			{
				EXPECT_EQ(VMManager::GetState(), VMState::Paused);
			}
			// The next row needs a clean start: an empty queue, no settings left from "Game
			// Properties", no window and no VM. The frame then lets the interface draw once in
			// that state.
			TestHost::Reset();
			TestFullscreenUI::SetGameSettings(nullptr);
			TestFullscreenUI::SetMainWindow(MainWindowType::None);
			VMManager::SetState(VMState::Shutdown);
			RenderFrame();
		}
	}

	TEST_F(PauseMenuTest, CloseGameWithoutADiscCRCShutsDownAtOnce)
	{
		// Without a disc CRC no state can be saved, and the exit list is skipped.
		OpenMenu("/games/game.elf", "", 0);
		Click(MAIN_ITEMS, MAIN_ITEMS[10]);
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(TestFullscreenUI::GetPauseSubMenu(), PauseSubMenu::None);
		// The shutdown, and the resume of the closing menu.
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 2u);
		EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
	}

	TEST_F(PauseMenuTest, TheExitListGoesBackResetsOrShutsDown)
	{
		// Each item that leaves the list posts two closures, its own action and the resume of the
		// closing menu. Going back posts none, as the game stays paused.
		const ActionCase cases[] = {
			{EXIT_ITEMS[0], MainWindowType::PauseMenu, PauseSubMenu::None, 0, false},
			{EXIT_ITEMS[1], MainWindowType::None, PauseSubMenu::None, 2, true},
			{EXIT_ITEMS[2], MainWindowType::None, PauseSubMenu::None, 2, true},
			{EXIT_ITEMS[3], MainWindowType::None, PauseSubMenu::None, 2, true},
		};
		for (const ActionCase& c : cases)
		{
			SCOPED_TRACE(c.label);
			OpenMenu();
			Click(MAIN_ITEMS, MAIN_ITEMS[10]);
			ASSERT_EQ(TestFullscreenUI::GetPauseSubMenu(), PauseSubMenu::Exit);
			// The exit list needs a frame on screen before it can be clicked, as its four items
			// sit elsewhere than the main list's eleven.
			RenderFrame();
			Click(EXIT_ITEMS, c.label);
			EXPECT_EQ(Window(), c.window);
			EXPECT_EQ(TestFullscreenUI::GetPauseSubMenu(), c.submenu);
			EXPECT_EQ(TestHost::GetQueuedCount(), c.queued);
			const std::string label = c.label;
			// Only the two exits are run, and both must ask for exactly one shutdown. For "Reset
			// System" the count above is the whole check.
			if (label == EXIT_ITEMS[2] || label == EXIT_ITEMS[3])
			{
				TestHost::RunQueuedOnCPUThread();
				EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
			}
			TestHost::Reset();
			TestFullscreenUI::SetMainWindow(MainWindowType::None);
			VMManager::SetState(VMState::Shutdown);
			RenderFrame();
		}

		// The back input leaves the exit list for the main list, and the main list for the game.
		OpenMenu();
		Click(MAIN_ITEMS, MAIN_ITEMS[10]);
		// The first press only swaps the lists and queues nothing; the second closes the menu and
		// queues the resume.
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);
		EXPECT_EQ(TestFullscreenUI::GetPauseSubMenu(), PauseSubMenu::None);
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::None);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
	}

	// --- Achievements and leaderboards -----------------------------------------------------------------

	TEST_F(PauseMenuTest, AchievementsItemOpensTheWindowOrTheListByWhatTheGameHas)
	{
		struct AchievementsCase
		{
			const char* name;
			bool achievements;
			bool leaderboards;
			MainWindowType window;
			PauseSubMenu submenu;
		};
		// Leaderboards alone still lead to the list, not straight to their window. The list then
		// also offers "Achievements", which answers with a toast.
		const AchievementsCase cases[] = {
			{"achievements only", true, false, MainWindowType::Achievements, PauseSubMenu::None},
			{"leaderboards only", false, true, MainWindowType::PauseMenu, PauseSubMenu::Achievements},
			{"both", true, true, MainWindowType::PauseMenu, PauseSubMenu::Achievements},
		};
		for (const AchievementsCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			TestAchievements::StandIn stand_in;
			stand_in.active = true;
			stand_in.achievements = c.achievements;
			stand_in.leaderboards = c.leaderboards;
			TestAchievements::SetStandIn(stand_in);
			OpenMenu();
			Click(MAIN_ITEMS, MAIN_ITEMS[5]);
			EXPECT_EQ(Window(), c.window);
			EXPECT_EQ(TestFullscreenUI::GetPauseSubMenu(), c.submenu);
			EXPECT_EQ(FullscreenUI::IsAchievementsWindowOpen(), c.window == MainWindowType::Achievements);
			EXPECT_EQ(TestHost::GetQueuedCount(), 0u) << "the game stays paused";

			if (c.submenu == PauseSubMenu::Achievements)
			{
				RenderFrame();
				ImGuiFullscreen::ClearToast();
				Click(ACHIEVEMENTS_ITEMS, ACHIEVEMENTS_ITEMS[1]);
				// Opening the window leaves the submenu as it was, so putting the pause menu back
				// brings up the same list for the next click.
				if (c.achievements)
				{
					EXPECT_EQ(Window(), MainWindowType::Achievements);
					TestFullscreenUI::SetMainWindow(MainWindowType::PauseMenu);
				}
				else
				{
					EXPECT_EQ(Window(), MainWindowType::PauseMenu);
					EXPECT_EQ(TestImGuiFullscreen::ToastText(),
						(std::pair<std::string, std::string>{"\uF091", "This game has no achievements."}));
				}
				RenderFrame();
				Click(ACHIEVEMENTS_ITEMS, ACHIEVEMENTS_ITEMS[2]);
				EXPECT_EQ(Window(), MainWindowType::Leaderboards);
				EXPECT_TRUE(FullscreenUI::IsLeaderboardsWindowOpen());
				// The window leads back to the pause menu it came from.
				FullscreenUI::ReturnToPreviousWindow();
				EXPECT_EQ(Window(), MainWindowType::PauseMenu);
				RenderFrame();
				// Back from the window, the achievements list is showing again, not the main list;
				// its first item leads there.
				Click(ACHIEVEMENTS_ITEMS, ACHIEVEMENTS_ITEMS[0]);
				EXPECT_EQ(Window(), MainWindowType::PauseMenu);
				EXPECT_EQ(TestFullscreenUI::GetPauseSubMenu(), PauseSubMenu::None);
			}
			TestHost::Reset();
			TestFullscreenUI::SetMainWindow(MainWindowType::None);
			VMManager::SetState(VMState::Shutdown);
			RenderFrame();
		}
	}

	TEST_F(PauseMenuTest, AchievementsWindowsLeaveByTheirCloseInputAndWhenTheGameChanges)
	{
		TestAchievements::StandIn stand_in;
		stand_in.active = true;
		stand_in.achievements = true;
		stand_in.leaderboards = true;
		TestAchievements::SetStandIn(stand_in);
		VMManager::SetState(VMState::Running);
		FullscreenUI::OnVMStarted();

		// The game changes (or the module shuts down) while a list window shows: back over the game,
		// the window's lists gone.
		for (const bool leaderboards : {false, true})
		{
			SCOPED_TRACE(leaderboards);
			// The conditional runs both windows through the same steps, the first pass with
			// achievements and the second with leaderboards.
			EXPECT_TRUE(leaderboards ? FullscreenUI::OpenLeaderboardsWindow() : FullscreenUI::OpenAchievementsWindow());
			EXPECT_EQ(Window(), leaderboards ? MainWindowType::Leaderboards : MainWindowType::Achievements);
			RenderFrame();
			EXPECT_TRUE(ListBuilt(leaderboards));
			// Must do both jobs: close the window and free its list, which belongs to the game
			// that is going away.
			Achievements::ClearUIState();
			EXPECT_EQ(Window(), MainWindowType::None);
			EXPECT_FALSE(ListBuilt(leaderboards));
		}

		// Another window stays.
		TestHost::Reset();
		// The reset above matters here: the windows opened in the loop queued pauses that were
		// never run, and OpenMenu accepts only its own.
		OpenMenu();
		Achievements::ClearUIState();
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);

		// From the pause menu, the cancel input leads back to it.
		Click(MAIN_ITEMS, MAIN_ITEMS[5]);
		// The game has both kinds of list, so the way to the window leads through the submenu.
		Click(ACHIEVEMENTS_ITEMS, ACHIEVEMENTS_ITEMS[1]);
		ASSERT_EQ(Window(), MainWindowType::Achievements);
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::Escape, true);
		RenderFrame();
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::Escape, false);
		RenderFrame();
		RenderFrame();
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);

		TestHost::Reset();
		TestFullscreenUI::SetMainWindow(MainWindowType::None);
		VMManager::SetState(VMState::Shutdown);
		RenderFrame();
	}

	TEST_F(PauseMenuTest, OpeningTheAchievementsWindowsNeedsAVMAndActiveAchievements)
	{
		// Not active (no client): nothing opens, from the hotkeys either. The fixture's client
		// comes back afterwards.
		std::unique_ptr<AchievementsClient> stashed_client;
		{
			// Taking the client out is what makes achievements inactive. It is kept, not
			// destroyed, because m_client still points to it and later steps use it.
			auto lock = Achievements::GetLock();
			stashed_client = std::move(Achievements::State().client);
		}
		VMManager::SetState(VMState::Running);
		FullscreenUI::OnVMStarted();
		EXPECT_FALSE(FullscreenUI::OpenAchievementsWindow());
		EXPECT_FALSE(FullscreenUI::OpenLeaderboardsWindow());
		// The handler is called with 0, the release of the key.
		VMHotkeys::Find("OpenAchievementsList")->handler(0);
		VMHotkeys::Find("OpenLeaderboardsList")->handler(0);
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		{
			auto lock = Achievements::GetLock();
			Achievements::State().client = std::move(stashed_client);
		}

		TestAchievements::StandIn stand_in;
		stand_in.active = true;
		stand_in.achievements = true;
		TestAchievements::SetStandIn(stand_in);
		VMManager::SetState(VMState::Shutdown);
		// Active achievements are not enough: without a VM the call returns false and opens
		// nothing.
		EXPECT_FALSE(FullscreenUI::OpenAchievementsWindow()) << "no VM";

		// Over the running game: the hotkey opens the window and pauses the game.
		VMManager::SetState(VMState::Running);
		VMHotkeys::Find("OpenAchievementsList")->handler(0);
		EXPECT_EQ(Window(), MainWindowType::Achievements);
		// The game was running when the window opened, so a pause is queued and closing the window
		// would resume the game.
		EXPECT_FALSE(TestFullscreenUI::WasVMPausedBeforeMenu());
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_TRUE(ListBuilt(false));

		// No leaderboards: a toast and nothing else.
		ImGuiFullscreen::ClearToast();
		// Returns true although no window opens. Only a missing VM or inactive achievements give
		// false; a game without leaderboards is answered with a toast.
		EXPECT_TRUE(FullscreenUI::OpenLeaderboardsWindow());
		EXPECT_EQ(Window(), MainWindowType::Achievements);
		EXPECT_EQ(TestImGuiFullscreen::ToastText(),
			(std::pair<std::string, std::string>{"\uF091", "This game has no leaderboards."}));
		EXPECT_FALSE(ListBuilt(true));

		// A list that cannot be built opens nothing.
		TestFullscreenUI::SetMainWindow(MainWindowType::None);
		stand_in.leaderboards = true;
		// From here the game has leaderboards but the client has no list to give. The call still
		// returns true, yet the window must stay closed and no pause may be queued.
		m_client->leaderboard_list.reset();
		TestAchievements::SetStandIn(stand_in);
		EXPECT_TRUE(FullscreenUI::OpenLeaderboardsWindow());
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_FALSE(ListBuilt(true));
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);

		// A game paused already stays paused when the window closes.
		m_client->leaderboard_list.emplace();
		TestAchievements::SetStandIn(stand_in);
		EXPECT_TRUE(FullscreenUI::OpenLeaderboardsWindow());
		EXPECT_EQ(Window(), MainWindowType::Leaderboards);
		// The VM has been paused since the first window, and that is remembered. Opening queues no
		// pause and closing no resume.
		EXPECT_TRUE(TestFullscreenUI::WasVMPausedBeforeMenu());
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		FullscreenUI::ReturnToPreviousWindow();
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
	}

	// --- Navigation and footer ---------------------------------------------------------------------------

	TEST_F(PauseMenuTest, UpAndDownWrapRoundTheListUnlessAPopupIsOpen)
	{
		// The same walk is done once with the keyboard and once with the gamepad.
		struct WrapCase
		{
			Nav nav;
			ImGuiCompatKey up;
			ImGuiCompatKey down;
		};
		for (const WrapCase c : {WrapCase{Nav::Keyboard, ImGuiCompatKey::UpArrow, ImGuiCompatKey::DownArrow},
				 WrapCase{Nav::Gamepad, ImGuiCompatKey::GamepadDpadUp, ImGuiCompatKey::GamepadDpadDown}})
		{
			SCOPED_TRACE(static_cast<int>(c.nav));
			UseInput(c.nav);
			OpenMenu();
			ASSERT_EQ(Focused(MAIN_ITEMS), MAIN_ITEMS[0]);
			// Up from the first item lands on "Close Game", and down from there leads back to the
			// first.
			TapKey(c.up);
			EXPECT_EQ(Focused(MAIN_ITEMS), MAIN_ITEMS[10]);
			TapKey(c.down);
			EXPECT_EQ(Focused(MAIN_ITEMS), MAIN_ITEMS[0]);

			// The exit list wraps between its own ends.
			TapKey(c.up);
			TapKey(c.nav == Nav::Keyboard ? ImGuiCompatKey::Space : ImGuiCompatKey::GamepadFaceDown);
			ASSERT_EQ(TestFullscreenUI::GetPauseSubMenu(), PauseSubMenu::Exit);
			RenderFrame();
			// The exit list starts on its last item, so one step down already tests the wrap to
			// the first.
			ASSERT_EQ(Focused(EXIT_ITEMS), EXIT_ITEMS[3]);
			TapKey(c.down);
			EXPECT_EQ(Focused(EXIT_ITEMS), EXIT_ITEMS[0]);
			TapKey(c.up);
			EXPECT_EQ(Focused(EXIT_ITEMS), EXIT_ITEMS[3]);

			FullscreenUI::ClosePauseMenu();
			TestHost::Reset();
			VMManager::SetState(VMState::Shutdown);
		}

		// With a popup open the first item keeps its place.
		UseInput(Nav::Keyboard);
		OpenMenu();
		ImGuiFullscreen::OpenInfoMessageDialog("Popup", "Shown over the menu", {}, "OK");
		RenderFrame();
		RenderFrame();
		ImGuiWindow* const menu = ImGui::FindWindowByName("pause_menu");
		ASSERT_NE(menu, nullptr);
		// The popup would hold the focus itself, so the focus is forced onto the menu's first
		// item. Pressing up there would wrap to "Close Game" if wrapping were still on.
		GImGui->NavId = Id(MAIN_ITEMS[0]);
		GImGui->NavWindow = menu;
		TapKey(ImGuiCompatKey::UpArrow);
		EXPECT_NE(NavId(), Id(MAIN_ITEMS[10]));
		ImGuiFullscreen::CloseMessageDialog();
	}

	TEST_F(PauseMenuTest, EachListFocusesItsDefaultItemForKeysAndGamepadsOnly)
	{
		TestAchievements::StandIn stand_in;
		stand_in.active = true;
		// Leaderboards make the "Achievements" item open its submenu, which has a default item of
		// its own to test; achievements alone would open the window.
		stand_in.leaderboards = true;
		TestAchievements::SetStandIn(stand_in);

		// Once the mouse drives the navigation, no list hands its default item the focus.
		OpenMenu();
		// Two moves and a click on an empty part of the display make the mouse the source of input
		// before any list is opened.
		ImGuiCompat::AddMousePosEvent(1100.0f, 300.0f);
		RenderFrame();
		ImGuiCompat::AddMousePosEvent(1200.0f, 300.0f);
		RenderFrame();
		ImGuiCompat::AddMouseButtonEvent(0, true);
		RenderFrame();
		ImGuiCompat::AddMouseButtonEvent(0, false);
		RenderFrame();
		Click(MAIN_ITEMS, MAIN_ITEMS[10]);
		ASSERT_EQ(TestFullscreenUI::GetPauseSubMenu(), PauseSubMenu::Exit);
		RenderFrame();
		// Only the default item is ruled out here: with the mouse the focus may be anywhere else
		// or nowhere.
		EXPECT_NE(Focused(EXIT_ITEMS), EXIT_ITEMS[3]);
		Click(EXIT_ITEMS, EXIT_ITEMS[0]);
		RenderFrame();
		EXPECT_NE(Focused(MAIN_ITEMS), MAIN_ITEMS[0]);
		Click(MAIN_ITEMS, MAIN_ITEMS[5]);
		ASSERT_EQ(TestFullscreenUI::GetPauseSubMenu(), PauseSubMenu::Achievements);
		RenderFrame();
		EXPECT_NE(Focused(ACHIEVEMENTS_ITEMS), ACHIEVEMENTS_ITEMS[0]);
		FullscreenUI::ClosePauseMenu();
		TestHost::Reset();
		VMManager::SetState(VMState::Shutdown);

		struct FocusCase
		{
			Nav nav;
			ImGuiCompatKey up;
			ImGuiCompatKey down;
			ImGuiCompatKey select;
			ImGuiCompatKey back;
		};
		// The gamepad row confirms with the bottom button and goes back with the right one, which
		// holds only while the confirm swap is off.
		const FocusCase cases[] = {
			{Nav::Keyboard, ImGuiCompatKey::UpArrow, ImGuiCompatKey::DownArrow, ImGuiCompatKey::Space,
				ImGuiCompatKey::Escape},
			{Nav::Gamepad, ImGuiCompatKey::GamepadDpadUp, ImGuiCompatKey::GamepadDpadDown,
				ImGuiCompatKey::GamepadFaceDown, ImGuiCompatKey::GamepadFaceRight},
		};
		for (const FocusCase& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.nav));
			UseInput(c.nav);
			OpenMenu();
			EXPECT_EQ(Focused(MAIN_ITEMS), MAIN_ITEMS[0]);
			// Up wraps from "Resume Game" to "Close Game", so one more press opens the exit list.
			TapKey(c.up);
			TapKey(c.select);
			ASSERT_EQ(TestFullscreenUI::GetPauseSubMenu(), PauseSubMenu::Exit);
			RenderFrame();
			EXPECT_EQ(Focused(EXIT_ITEMS), EXIT_ITEMS[3]);
			TapKey(c.back);
			ASSERT_EQ(TestFullscreenUI::GetPauseSubMenu(), PauseSubMenu::None);
			RenderFrame();
			EXPECT_EQ(Focused(MAIN_ITEMS), MAIN_ITEMS[0]);
			// Down five times: "Load State" to "Game Properties", then "Achievements".
			for (int i = 0; i < 5; i++)
				TapKey(c.down);
			// Five steps reach index 5 only because every item before it is enabled here; a
			// disabled one would be skipped and the focus would end further down.
			ASSERT_EQ(Focused(MAIN_ITEMS), MAIN_ITEMS[5]);
			TapKey(c.select);
			ASSERT_EQ(TestFullscreenUI::GetPauseSubMenu(), PauseSubMenu::Achievements);
			RenderFrame();
			EXPECT_EQ(Focused(ACHIEVEMENTS_ITEMS), ACHIEVEMENTS_ITEMS[0]);
			FullscreenUI::ClosePauseMenu();
			TestHost::Reset();
			VMManager::SetState(VMState::Shutdown);
		}
	}

	TEST_F(PauseMenuTest, FooterFollowsTheInputSourceAndTheConfirmSwap)
	{
		UseInput(Nav::Keyboard);
		OpenMenu();
		EXPECT_EQ(Footer(), FormatFooter({{"\u23F5\u23F7", "Change Selection"}, {"\u242E", "Select"},
								{"\u242F", "Return To Game"}}));

		// The menu stays open while the source changes, so the footer has to follow the last input
		// used, not the one the menu was opened with.
		TapKey(ImGuiCompatKey::GamepadDpadDown);
		ASSERT_TRUE(ImGuiFullscreen::IsGamepadInputSource());
		const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
		for (const bool swap : {false, true})
		{
			SCOPED_TRACE(swap);
			ImGuiCompat::SetNavSwapGamepadButtons(swap);
			// Only the two face buttons trade places: without the swap icon 0 selects and icon 1
			// returns, with it the other way round. The direction icon 6 stays.
			EXPECT_EQ(Footer(), FormatFooter({{icons[6], "Change Selection"}, {icons[swap ? 1 : 0], "Select"},
									{icons[swap ? 0 : 1], "Return To Game"}}));
		}
	}

	TEST_F(PauseMenuTest, TheMenuWindowSitsAboveTheFooterWithItsColumnAtTheBottom)
	{
		using ImGuiFullscreen::LayoutScale;
		OpenMenu();
		ImGuiWindow* const window = ImGui::FindWindowByName("pause_menu");
		ASSERT_NE(window, nullptr);
		// At scale 1 the window is 500 wide and 720 high and ends 34 above the bottom, so its top
		// lies at -34, outside the display.
		EXPECT_EQ(Corners(ImRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y))),
			Corners(0.0f, 720.0f - LayoutScale(34.0f) - LayoutScale(720.0f), LayoutScale(500.0f),
				720.0f - LayoutScale(34.0f)));
		EXPECT_TRUE(window->Flags & ImGuiWindowFlags_NoBackground);
		// The last item ends one padding above the window's bottom; the pointer over it hovers it.
		const ImVec2 last = ItemCentre(10, 11);
		// The pointer first stops one pixel to the left, so the second event is a real movement
		// onto the item.
		ImGuiCompat::AddMousePosEvent(last.x - 1.0f, last.y);
		RenderFrame();
		ImGuiCompat::AddMousePosEvent(last.x, last.y);
		RenderFrame();
		RenderFrame();
		// This also confirms the arithmetic of ItemCentre, on which every Click in these tests
		// relies.
		EXPECT_EQ(GImGui->HoveredId, Id(MAIN_ITEMS[10]));
	}
} // namespace FullscreenUIPauseMenuTest
