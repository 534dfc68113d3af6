// The game list window and its settings window over a game list built from files made here:
// executables (their bytes are all the list needs of them) and disc images that genisoimage makes of
// a SYSTEM.CNF and a boot file. The display order, the grid's and the list's metrics, the launch
// options, the play-time reset, the shortcuts, the veil over a running game and the folder lists.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/GameList.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenText.h"
#include "common/RGBA8Image.h"
#include "tests/support/DrawListReader.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/TestDrawnText.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace FullscreenUIGameListTest
{
	using FullscreenUI::GameListSortKey;
	using FullscreenUI::MainWindowType;
	using FullscreenUITest::Fixture;

	std::string ReadWholeFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}

	void WriteWholeFile(const std::string& path, std::string_view data)
	{
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
	}

	// One line of "playtime.dat": 32 + 1 + 20 + 1 + 20 columns and a line feed.
	std::string PlayTimeLine(std::string_view serial, uint64_t total, uint64_t last)
	{
		return fmt::format("{:<32} {:<20} {:<20}\n", serial, total, last);
	}

	class GameListWindowTest : public Fixture
	{
	protected:
		void SetUp() override
		{
			Fixture::SetUp();
			m_saved_folders = {EmuFolders::Settings, EmuFolders::Cache, EmuFolders::Covers};
			EmuFolders::Settings = File("inis");
			EmuFolders::Cache = File("cache");
			EmuFolders::Covers = File("covers");
			for (const std::string& folder : {EmuFolders::Settings, EmuFolders::Cache, EmuFolders::Covers})
				std::filesystem::create_directories(folder);
			TestFullscreenUI::ClearGameListEntries();
		}

		void TearDown() override
		{
			FullscreenUI::State().settings.prefer_english_titles = false;
			Fixture::TearDown();
			TestFullscreenUI::ClearGameListEntries();
			EmuFolders::Settings = m_saved_folders[0];
			EmuFolders::Cache = m_saved_folders[1];
			EmuFolders::Covers = m_saved_folders[2];
		}

		// An executable of `size` bytes (more than an ELF header); `fill` makes its CRC.
		std::string AddElf(const std::string& name, size_t size = 256, char fill = 'x')
		{
			const std::string path = File("games/" + name);
			WriteWholeFile(path, std::string(size, fill));
			EXPECT_TRUE(GameList::RescanPath(path)) << path;
			return path;
		}

		// A disc image whose SYSTEM.CNF boots "cdrom0:\SLUS_123.45;1", so its serial is SLUS-12345.
		std::string AddDisc(const std::string& name)
		{
			const std::filesystem::path folder = File("iso_files");
			std::filesystem::remove_all(folder);
			WriteWholeFile((folder / "SYSTEM.CNF").string(), "BOOT2 = cdrom0:\\SLUS_123.45;1\nVER = 1.00\nVMODE = NTSC\n");
			WriteWholeFile((folder / "SLUS_123.45").string(), std::string(4096, 'e'));
			const std::string image = File("games/" + name);
			std::filesystem::create_directories(File("games"));
			const std::string command = fmt::format("genisoimage -quiet -o '{}' '{}' 2>/dev/null", image, folder.string());
			EXPECT_EQ(std::system(command.c_str()), 0) << "genisoimage is needed: " << command;
			EXPECT_TRUE(GameList::RescanPath(image)) << image;
			return image;
		}

		std::string PlayTimeFile() const { return Path::Combine(EmuFolders::Settings, "playtime.dat"); }

		void OpenGameList(int32_t view = 0)
		{
			TestFullscreenUI::SetMainWindow(MainWindowType::GameList);
			FullscreenUI::State().game_list.view = view;
			FullscreenUI::QueueWindowChange();
			RenderFrame();
			RenderFrame();
		}

		// The display order by file title.
		static std::vector<std::string> Order()
		{
			std::vector<std::string> names;
			auto lock = GameList::GetLock();
			for (const GameList::Entry* entry : TestFullscreenUI::GetSortedGameList())
				names.emplace_back(Path::GetFileTitle(entry->path));
			return names;
		}

		// The corners of the images the last frame drew in the information panel inside `box`.
		static std::vector<std::vector<float>> PanelImagesIn(const ImRect& box)
		{
			std::vector<std::vector<float>> images;
			for (const ImGuiWindow* window : GImGui->Windows)
			{
				if (std::string_view(window->Name).find("game_list_info") == std::string_view::npos ||
					window->LastFrameActive != ImGui::GetFrameCount())
				{
					continue;
				}
				for (const TestDrawnText::DrawnImage& image : TestDrawnText::Images(*window->DrawList))
				{
					if (box.Contains(image.rect))
						images.push_back({image.rect.Min.x, image.rect.Min.y, image.rect.Max.x, image.rect.Max.y});
				}
			}
			return images;
		}

		// What the last frame drew for each item of the game list window in `window_name`, in display
		// order: the frame of its cover or type icon and, in the grid, the title text written under it.
		struct DrawnItem
		{
			ImRect icon;
			std::string title;
		};
		static std::vector<DrawnItem> Drawn(const char* window_name = "game_grid")
		{
			std::vector<DrawnItem> items;
			const ImDrawList* const dl = TestDrawList::WindowDrawList(window_name);
			if (!dl)
				return items;
			for (const TestDrawnText::DrawnImage& image : TestDrawnText::Images(*dl))
				items.push_back(DrawnItem{image.rect, std::string()});
			// A title belongs to the nearest icon above it whose columns it is centred in; its shadow
			// (drawn first, in translucent black) is left out.
			for (const TestDrawList::TextRun& run : TestDrawList::TextRuns(dl))
			{
				if (run.colour == IM_COL32(0, 0, 0, 64))
					continue;
				DrawnItem* owner = nullptr;
				const float centre = run.bounds.GetCenter().x;
				for (DrawnItem& item : items)
				{
					if (centre >= item.icon.Min.x && centre <= item.icon.Max.x && item.icon.Max.y <= run.bounds.Min.y &&
						(!owner || item.icon.Max.y > owner->icon.Max.y))
					{
						owner = &item;
					}
				}
				if (owner)
					owner->title += run.text;
			}
			return items;
		}

		void ChooseOption(int index)
		{
			ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
			RenderFrame();
			RenderFrame();
			ImGuiFullscreen::ForceKeyNavEnabled();
			for (int i = 0; i < index; i++)
				TapKey(ImGuiCompatKey::DownArrow);
			TapKey(ImGuiCompatKey::Space);
		}

		std::array<std::string, 3> m_saved_folders;
	};

	// --- Display order ----------------------------------------------------------------------------------

	TEST(GameListOrder, SortKeysAndReverse)
	{
		const auto entry = [](GameList::EntryType type, std::string path, std::string serial, std::string title,
							   std::string sort_title, uint32_t crc, std::time_t played, std::time_t last, uint64_t size) {
			GameList::Entry e;
			e.type = type;
			e.path = std::move(path);
			e.serial = std::move(serial);
			e.title = std::move(title);
			e.sort_title = std::move(sort_title);
			e.crc = crc;
			e.total_played_time = played;
			e.last_played_time = last;
			e.total_size = size;
			return e;
		};
		using T = GameList::EntryType;
		// Each pair: what decides under each key, and the sort names (title, or the sort title) when
		// nothing does.
		struct Case
		{
			const char* what;
			GameList::Entry a;
			GameList::Entry b;
			int32_t key;
			// -1: a comes first unreversed (b first reversed); 1 the other way; 0: neither comes first.
			int order;
		};
		const Case cases[] = {
			{"type", entry(T::PS2Disc, "/g/z.iso", "", "Z", "", 0, 0, 0, 0), entry(T::ELF, "/g/a.elf", "", "A", "", 0, 0, 0, 0),
				0, -1},
			{"serial, a proper prefix first", entry(T::PS2Disc, "/g/1.iso", "SLUS-1", "Z", "", 0, 0, 0, 0),
				entry(T::PS2Disc, "/g/2.iso", "SLUS-10", "A", "", 0, 0, 0, 0), 1, -1},
			{"title: the sort title counts", entry(T::PS2Disc, "/g/1.iso", "", "Zeta", "Alpha", 0, 0, 0, 0),
				entry(T::PS2Disc, "/g/2.iso", "", "Beta", "", 0, 0, 0, 0), 2, -1},
			{"title: case-sensitive bytes", entry(T::PS2Disc, "/g/1.iso", "", "beta", "", 0, 0, 0, 0),
				entry(T::PS2Disc, "/g/2.iso", "", "Beta", "", 0, 0, 0, 0), 2, 1},
			{"file title, letter case ignored", entry(T::PS2Disc, "/g/abc.iso", "", "Z", "", 0, 0, 0, 0),
				entry(T::PS2Disc, "/h/ABD.elf", "", "A", "", 0, 0, 0, 0), 3, -1},
			{"file title that begins the other ties: the titles decide",
				entry(T::PS2Disc, "/g/Game Disc 2.iso", "", "A", "", 0, 0, 0, 0),
				entry(T::PS2Disc, "/h/game.iso", "", "B", "", 0, 0, 0, 0), 3, -1},
			{"crc, unsigned", entry(T::PS2Disc, "/g/1.iso", "", "A", "", 0x80000000u, 0, 0, 0),
				entry(T::PS2Disc, "/g/2.iso", "", "B", "", 1, 0, 0, 0), 4, 1},
			{"time played", entry(T::PS2Disc, "/g/1.iso", "", "A", "", 0, 60, 0, 0),
				entry(T::PS2Disc, "/g/2.iso", "", "B", "", 0, 59, 0, 0), 5, 1},
			{"last played: the most recent first", entry(T::PS2Disc, "/g/1.iso", "", "B", "", 0, 0, 200, 0),
				entry(T::PS2Disc, "/g/2.iso", "", "A", "", 0, 0, 100, 0), 6, -1},
			{"last played: never played last", entry(T::PS2Disc, "/g/1.iso", "", "A", "", 0, 0, 0, 0),
				entry(T::PS2Disc, "/g/2.iso", "", "B", "", 0, 0, 1, 0), 6, 1},
			{"size, unsigned 64-bit", entry(T::PS2Disc, "/g/1.iso", "", "A", "", 0, 0, 0, 1ull << 33),
				entry(T::PS2Disc, "/g/2.iso", "", "B", "", 0, 0, 0, 5), 7, 1},
			{"an unknown key: the titles decide", entry(T::ELF, "/g/1.iso", "", "B", "", 0, 0, 0, 0),
				entry(T::PS2Disc, "/g/2.iso", "", "A", "", 0, 0, 0, 0), 99, 1},
			{"all equal", entry(T::PS2Disc, "/g/1.iso", "S", "A", "", 1, 2, 3, 4),
				entry(T::PS2Disc, "/h/1.iso", "S", "A", "", 1, 2, 3, 4), 3, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			EXPECT_EQ(FullscreenUI::CompareGameListEntries(c.key, false, &c.a, &c.b), c.order < 0);
			EXPECT_EQ(FullscreenUI::CompareGameListEntries(c.key, false, &c.b, &c.a), c.order > 0);
			EXPECT_EQ(FullscreenUI::CompareGameListEntries(c.key, true, &c.a, &c.b), c.order > 0);
			EXPECT_EQ(FullscreenUI::CompareGameListEntries(c.key, true, &c.b, &c.a), c.order < 0);
		}

		// The English title is the sort name while English titles are preferred.
		GameList::Entry a = entry(T::PS2Disc, "/g/1.iso", "", "Zeta", "Zeta", 0, 0, 0, 0);
		GameList::Entry b = entry(T::PS2Disc, "/g/2.iso", "", "Beta", "", 0, 0, 0, 0);
		a.english_title = "Alpha";
		EXPECT_FALSE(FullscreenUI::CompareGameListEntries(2, false, &a, &b));
		FullscreenUI::State().settings.prefer_english_titles = true;
		EXPECT_TRUE(FullscreenUI::CompareGameListEntries(2, false, &a, &b));
		FullscreenUI::State().settings.prefer_english_titles = false;
	}

	TEST_F(GameListWindowTest, WhatResortsAndStableTies)
	{
		AddElf("b.elf", 300);
		AddElf("a.elf", 200);
		AddElf("c.elf", 100);
		OpenGameList();
		// Type: all three are executables, so their titles decide.
		EXPECT_EQ(Order(), (std::vector<std::string>{"a", "b", "c"}));
		const uint64_t sorts = TestFullscreenUI::GetGameListSortCount();
		RenderFrame();
		EXPECT_EQ(TestFullscreenUI::GetGameListSortCount(), sorts) << "nothing changed";

		SetBase("UI", "FullscreenUIGameSort", "7");
		RenderFrame();
		EXPECT_EQ(Order(), (std::vector<std::string>{"c", "a", "b"}));
		SetBase("UI", "FullscreenUIGameSortReverse", "true");
		RenderFrame();
		EXPECT_EQ(Order(), (std::vector<std::string>{"b", "a", "c"}));
		SetBase("UI", "FullscreenUIGameSortReverse", "false");
		RenderFrame();
		const uint64_t before_rescan = TestFullscreenUI::GetGameListSortCount();

		// A rescan moves the entry to the end: the list holds as many entries at the same places,
		// but what they hold changed.
		WriteWholeFile(File("games/c.elf"), std::string(400, 'x'));
		ASSERT_TRUE(GameList::RescanPath(File("games/c.elf")));
		RenderFrame();
		EXPECT_EQ(TestFullscreenUI::GetGameListSortCount(), before_rescan + 1);
		EXPECT_EQ(Order(), (std::vector<std::string>{"a", "b", "c"}));

		// One more entry; then the English-title preference.
		AddElf("d.elf", 64);
		RenderFrame();
		EXPECT_EQ(Order(), (std::vector<std::string>{"d", "a", "b", "c"})) << "64 bytes, the smallest";
		const uint64_t before_english = TestFullscreenUI::GetGameListSortCount();
		FullscreenUI::State().settings.prefer_english_titles = true;
		RenderFrame();
		EXPECT_EQ(TestFullscreenUI::GetGameListSortCount(), before_english + 1);

		// Entries that compare equal stay in list order, either way round: two files of one name and
		// size in two folders.
		TestFullscreenUI::ClearGameListEntries();
		const std::string first = AddElf("x/same.elf", 64);
		const std::string second = AddElf("y/same.elf", 64);
		for (const char* reverse : {"false", "true"})
		{
			SetBase("UI", "FullscreenUIGameSortReverse", reverse);
			RenderFrame();
			auto lock = GameList::GetLock();
			const auto sorted = TestFullscreenUI::GetSortedGameList();
			ASSERT_EQ(sorted.size(), 2u);
			EXPECT_EQ(sorted[0]->path, first) << reverse;
			EXPECT_EQ(sorted[1]->path, second) << reverse;
		}
	}

	// --- Views ----------------------------------------------------------------------------------------------

	TEST_F(GameListWindowTest, GridMetricsAndTitles)
	{
		for (int i = 0; i < 6; i++)
			AddElf(fmt::format("game{}.elf", i));
		const std::string long_name = "A title far too long to fit under one cover of the grid";
		AddElf(long_name + ".elf");
		OpenGameList();
		ASSERT_EQ(Drawn().size(), 7u);

		// At the layout's own size (scale 1): five 256-pixel columns fill the 1280 pixels, items
		// 236 x (2 x 10 + 1.33 x 206 + 10 + 14), rows 20 apart, below the 48-pixel heading. Inside its
		// padding of 15 x 10 an item's image box is 206 x (1.33 x 206); without covers the square
		// type icon is drawn in its middle.
		const float image_height = 1.33f * 206.0f;
		const float item_height = 20.0f + image_height + 10.0f + 14.0f;
		const std::vector<DrawnItem> grid = Drawn();
		for (size_t i = 0; i < grid.size(); i++)
		{
			SCOPED_TRACE(i);
			// The second row starts at the whole pixel below the first, and 20 further.
			const ImVec2 item(static_cast<float>(i % 5) * 256.0f, (i < 5) ? 48.0f : std::floor(48.0f + item_height) + 20.0f);
			const ImRect box(item.x + 15.0f, item.y + 10.0f, item.x + 15.0f + 206.0f, item.y + 10.0f + image_height);
			const ImRect icon = ImGuiFullscreen::CenterImageInRect(box, ImVec2(206.0f, 206.0f), false);
			EXPECT_FLOAT_EQ(grid[i].icon.Min.x, icon.Min.x);
			EXPECT_FLOAT_EQ(grid[i].icon.Min.y, icon.Min.y);
			EXPECT_FLOAT_EQ(grid[i].icon.Max.x, icon.Max.x);
			EXPECT_FLOAT_EQ(grid[i].icon.Max.y, icon.Max.y);
		}

		// The titles: whole when they fit, else cut to fit the cell with the ellipsis.
		const ImGuiFullscreen::FontPair& font = ImGuiFullscreen::BodyFont;
		const float cell = 236.0f - 30.0f;
		const std::vector<std::string> names = Order();
		ASSERT_EQ(names.size(), grid.size());
		for (size_t i = 0; i < grid.size(); i++)
		{
			const DrawnItem& item = grid[i];
			const std::string& title = names[i];
			if (title != long_name)
			{
				EXPECT_EQ(item.title, title);
				continue;
			}
			ASSERT_GT(item.title.size(), 3u);
			EXPECT_EQ(item.title.substr(item.title.size() - 3), "\u2026");
			EXPECT_EQ(long_name.rfind(item.title.substr(0, item.title.size() - 3), 0), 0u);
			EXPECT_LE(ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, item.title.c_str()).x, cell);
			// One more character would not have fitted.
			const std::string longer = long_name.substr(0, item.title.size() - 2) + "\u2026";
			EXPECT_GT(ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, longer.c_str()).x, cell);
		}

		// The cut falls between characters, never inside one.
		const std::string accents(60, 'x');
		std::string wide;
		for (int i = 0; i < 40; i++)
			wide += "\u00e9\u4e2d";
		for (const std::string& text : {accents, wide})
		{
			const std::string cut = FullscreenUI::Internal::EllipsiseForWidth(text, font, 100.0f);
			EXPECT_LE(ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, cut.c_str()).x, 100.0f);
			const std::string head = cut.substr(0, cut.size() - 3);
			EXPECT_EQ(text.rfind(head, 0), 0u);
			EXPECT_NE(text.size(), head.size());
			EXPECT_NE(static_cast<unsigned char>(text[head.size()]) & 0xC0, 0x80) << "cut inside a character";
		}

		// Without titles nothing is written under the covers.
		SetBase("UI", "FullscreenUIShowGameGridTitles", "false");
		RenderFrame();
		for (const auto& item : Drawn())
			EXPECT_EQ(item.title, "");
	}

	TEST_F(GameListWindowTest, ListMetricsAndInformationPanel)
	{
		for (int i = 0; i < 3; i++)
			AddElf(fmt::format("game{}.elf", i));
		OpenGameList(1);
		const std::vector<DrawnItem> rows = Drawn("game_list_entries");
		ASSERT_EQ(rows.size(), 3u);
		// Rows of 50 with 10 above and below, in the 750 pixels left of the 530-pixel panel; inside
		// its padding of 15 x 10 a row starts with its 34 x 50 cover box, the square icon in its middle.
		const ImGuiWindow* entries = nullptr;
		for (const ImGuiWindow* window : GImGui->Windows)
		{
			if (std::string_view(window->Name).find("game_list_entries") != std::string_view::npos)
				entries = window;
		}
		ASSERT_NE(entries, nullptr);
		EXPECT_FLOAT_EQ(entries->Rect().Min.x, 0.0f);
		EXPECT_FLOAT_EQ(entries->Rect().Max.x, 750.0f);
		for (size_t i = 0; i < rows.size(); i++)
		{
			SCOPED_TRACE(i);
			const float top = 48.0f + 10.0f + static_cast<float>(i) * 70.0f;
			const ImRect box(15.0f, top, 15.0f + 34.0f, top + 50.0f);
			const ImRect icon = ImGuiFullscreen::CenterImageInRect(box, ImVec2(34.0f, 34.0f), false);
			EXPECT_FLOAT_EQ(rows[i].icon.Min.x, icon.Min.x);
			EXPECT_FLOAT_EQ(rows[i].icon.Min.y, icon.Min.y);
			EXPECT_FLOAT_EQ(rows[i].icon.Max.x, icon.Max.x);
			EXPECT_FLOAT_EQ(rows[i].icon.Max.y, icon.Max.y);
		}
		// The cover box: 275 wide, 400 at most and here what the panel's 638 pixels leave over the
		// text (7 x 22 + 64 + 12) and its two margins of 20. Without covers its square icon is drawn
		// in its middle.
		const auto icon_in = [](const ImRect& box) {
			const ImRect square = ImGuiFullscreen::CenterImageInRect(box, ImVec2(275.0f, 275.0f), false);
			return std::vector<std::vector<float>>{{square.Min.x, square.Min.y, square.Max.x, square.Max.y}};
		};
		const ImRect box(750.0f + 128.0f, 48.0f + 20.0f, 750.0f + 128.0f + 275.0f, 48.0f + 20.0f + 638.0f - 230.0f - 40.0f);
		EXPECT_EQ(PanelImagesIn(box), icon_in(box));

		// A taller display gives the box its 400 pixels.
		ImGuiManager::WindowResized(1280, 1000, 1.0f);
		RenderFrame();
		RenderFrame();
		const ImRect tall(box.Min, ImVec2(box.Max.x, box.Min.y + 400.0f));
		EXPECT_EQ(PanelImagesIn(tall), icon_in(tall));
	}

	TEST_F(GameListWindowTest, CoversAreRememberedUntilInvalidated)
	{
		const std::string path = AddElf("covered.elf");
		auto lock = GameList::GetLock();
		const GameList::Entry* entry = GameList::GetEntryForPath(path.c_str());
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(FullscreenUI::GetCoverForEntry(entry), nullptr);

		const RGBA8Image image(4, 6, std::vector<uint32_t>(24, 0xFF0000FFu));
		ASSERT_TRUE(image.SaveToFile(Path::Combine(EmuFolders::Covers, "covered.png")));
		EXPECT_EQ(FullscreenUI::GetCoverForEntry(entry), nullptr) << "the missing cover is remembered";

		FullscreenUI::InvalidateCoverCache();
		const GSTexture* const placeholder = ImGuiFullscreen::GetPlaceholderTexture().get();
		const GSTexture* cover = FullscreenUI::GetCoverForEntry(entry);
		EXPECT_EQ(cover, placeholder) << "loading";
		for (int i = 0; i < 500 && cover == placeholder; i++)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			Frame();
			cover = FullscreenUI::GetCoverForEntry(entry);
		}
		ASSERT_NE(cover, placeholder);
		EXPECT_EQ(ImGuiFullscreen::GetTextureWidth(cover), 4u);
		EXPECT_EQ(ImGuiFullscreen::GetTextureHeight(cover), 6u);
	}

	TEST_F(GameListWindowTest, VeilWhileAVMExists)
	{
		AddElf("game.elf");
		OpenGameList();
		ImGuiWindow* veil = ImGui::FindWindowByName("##dummy");
		EXPECT_TRUE(veil == nullptr || !veil->Active);

		VMManager::SetState(VMState::Running);
		RenderFrame();
		veil = ImGui::FindWindowByName("##dummy");
		ASSERT_NE(veil, nullptr);
		EXPECT_TRUE(veil->Active);
		EXPECT_EQ(veil->Pos.x, 0.0f);
		EXPECT_EQ(veil->Pos.y, 0.0f);
		EXPECT_EQ(veil->Size.x, 1280.0f);
		EXPECT_EQ(veil->Size.y, 720.0f);
		// White at a quarter, drawn over the list: the window's first vertices are its background.
		ASSERT_GT(veil->DrawList->VtxBuffer.Size, 0);
		EXPECT_EQ(veil->DrawList->VtxBuffer[0].col, IM_COL32(255, 255, 255, 64));
		ImGuiWindow* const grid = ImGui::FindWindowByName("game_grid");
		ASSERT_NE(grid, nullptr);
		EXPECT_GT(ImGui::FindWindowDisplayIndex(veil), ImGui::FindWindowDisplayIndex(grid));

		VMManager::SetState(VMState::Shutdown);
		RenderFrame();
		EXPECT_FALSE(ImGui::FindWindowByName("##dummy")->Active);
	}

	// --- Shortcuts ----------------------------------------------------------------------------------------

	TEST_F(GameListWindowTest, Shortcuts)
	{
		AddElf("game.elf");
		struct Case
		{
			ImGuiCompatKey key;
			int32_t view_before;
			MainWindowType window;
			int32_t view_after;
			std::vector<std::string> host_requests;
			std::string toast;
		};
		const Case cases[] = {
			{ImGuiCompatKey::F1, 0, MainWindowType::GameList, 1, {}, ""},
			{ImGuiCompatKey::GamepadFaceUp, 1, MainWindowType::GameList, 0, {}, ""},
			// A view of another value is drawn as the grid, so the toggle shows the list.
			{ImGuiCompatKey::F1, 7, MainWindowType::GameList, 1, {}, ""},
			{ImGuiCompatKey::F2, 1, MainWindowType::GameListSettings, 1, {}, ""},
			{ImGuiCompatKey::GamepadStart, 0, MainWindowType::GameListSettings, 0, {}, ""},
			{ImGuiCompatKey::F5, 0, MainWindowType::GameList, 0, {"RequestGameListRefresh:0"}, "Scanning for new games..."},
			{ImGuiCompatKey::GamepadL2, 1, MainWindowType::GameList, 1, {"RequestGameListRefresh:0"}, "Scanning for new games..."},
			{ImGuiCompatKey::Escape, 0, MainWindowType::Landing, 0, {}, ""},
			{ImGuiCompatKey::Escape, 1, MainWindowType::Landing, 1, {}, ""},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << static_cast<int>(c.key) << " from view " << c.view_before);
			TestHost::Reset();
			ImGuiFullscreen::ClearToast();
			OpenGameList(c.view_before);
			TapKey(c.key);
			EXPECT_EQ(Window(), c.window);
			EXPECT_EQ(FullscreenUI::State().game_list.view, c.view_after);
			EXPECT_EQ(TestHost::GetHostRequests(), c.host_requests);
			EXPECT_EQ(TestImGuiFullscreen::ToastText().second, c.toast);
		}

		// Back or F4 opens the cover downloader over the list; its back input leaves it alone.
		for (ImGuiCompatKey key : {ImGuiCompatKey::F4, ImGuiCompatKey::GamepadBack})
		{
			OpenGameList();
			TapKey(key);
			EXPECT_TRUE(FullscreenUI::State().windows.cover_downloader_open);
			EXPECT_TRUE(IsPopupOpenNamed("\uF019 Cover Downloader"));
			RenderFrame();
			TapKey(ImGuiCompatKey::Escape);
			EXPECT_FALSE(FullscreenUI::State().windows.cover_downloader_open);
			EXPECT_EQ(Window(), MainWindowType::GameList);
		}
	}

	TEST_F(GameListWindowTest, FooterHints)
	{
		AddElf("game.elf");
		OpenGameList();
		std::string expected;
		ImGuiFullscreen::FormatFooterHints(expected, {{"\u23F5\u23F7\u23F4\u23F6", "Select Game"}, {"\u2460", "Change View"},
														 {"\u2461", "Settings"}, {"\u2462", "Launch Options"},
														 {"\u2463", "Cover Downloader"}, {"\u2464", "Refresh List"},
														 {"\u242E", "Start Game"}, {"\u242F", "Back"}});
		const auto drawn_footer = [this]() {
			std::string footer;
			Frame([&]() {
				auto lock = GameList::GetLock();
				FullscreenUI::DrawGameListWindow();
				footer = ImGuiFullscreen::Internal::GetFooterText();
			});
			return footer;
		};
		EXPECT_EQ(drawn_footer(), expected);

		// With the gamepad: its D-pad, back and start glyphs, and the face buttons as swapped.
		TapKey(ImGuiCompatKey::GamepadDpadDown);
		ASSERT_TRUE(ImGuiFullscreen::IsGamepadInputSource());
		const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
		for (const bool swapped : {false, true})
		{
			SCOPED_TRACE(swapped);
			ImGuiManager::SetSwapGamepadNorthWest(swapped);
			ImGuiCompat::SetNavSwapGamepadButtons(swapped);
			expected.clear();
			ImGuiFullscreen::FormatFooterHints(expected,
				{{icons[5], "Select Game"}, {icons[7], "Cover Downloader"}, {icons[8], "Settings"}, {"\u21B2", "Refresh List"},
					{icons[swapped ? 2 : 3], "Change View"}, {icons[swapped ? 3 : 2], "Launch Options"},
					{icons[swapped ? 1 : 0], "Start Game"}, {icons[swapped ? 0 : 1], "Back"}});
			EXPECT_EQ(drawn_footer(), expected);
		}
		ImGuiManager::SetSwapGamepadNorthWest(false);
		ImGuiCompat::SetNavSwapGamepadButtons(false);
	}

	// --- Launch options and play time ------------------------------------------------------------------------

	TEST_F(GameListWindowTest, LaunchOptionsWithAndWithoutPlayTime)
	{
		const std::string disc = AddDisc("disc.iso");
		const std::vector<std::string> base_options = {"\uF0AD Game Properties", "\uF04B Resume Game", "\uF0E2 Load State",
			"\u2605 Default Boot", "\uF050 Fast Boot", "\uF51F Full Boot"};
		const auto titles = []() {
			std::vector<std::string> t;
			for (const auto& option : TestImGuiFullscreen::ChoiceDialog().second)
				t.push_back(option.first);
			return t;
		};

		// F3 on the game under the cursor opens its options, titled with its title.
		OpenGameList();
		ImGuiFullscreen::ForceKeyNavEnabled();
		TapKey(ImGuiCompatKey::F3);
		ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
		EXPECT_EQ(TestImGuiFullscreen::ChoiceDialog().first, "disc");
		std::vector<std::string> expected = base_options;
		expected.push_back("\uF2D3 Close Menu");
		EXPECT_EQ(titles(), expected);
		// The seventh is "Close Menu" here: nothing starts, nothing is reset.
		ChooseOption(6);
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		RenderFrame();
		EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);

		// With play time recorded for its serial the reset is offered before "Close Menu".
		WriteWholeFile(PlayTimeFile(), PlayTimeLine("SLUS-12345", 7200, 1767000000));
		ASSERT_TRUE(GameList::RescanPath(disc));
		{
			auto lock = GameList::GetLock();
			FullscreenUI::HandleGameListOptions(GameList::GetEntryForPath(disc.c_str()));
		}
		expected.insert(expected.end() - 1, "\uF2F2 Reset Play Time");
		EXPECT_EQ(titles(), expected);
		ImGuiFullscreen::CloseChoiceDialog();

		// What each starting option does: a boot posted to the CPU thread, the state list (a toast
		// instead: the game has no state yet), or the settings window.
		struct Choice
		{
			int index;
			size_t posted;
			bool state_list;
			MainWindowType window;
		};
		for (const Choice& c : {Choice{1, 1, false, MainWindowType::GameList}, Choice{2, 0, false, MainWindowType::GameList},
				 Choice{3, 1, false, MainWindowType::GameList}, Choice{4, 1, false, MainWindowType::GameList},
				 Choice{5, 1, false, MainWindowType::GameList}, Choice{0, 0, false, MainWindowType::Settings}})
		{
			SCOPED_TRACE(c.index);
			TestHost::Reset();
			OpenGameList();
			{
				auto lock = GameList::GetLock();
				FullscreenUI::HandleGameListOptions(GameList::GetEntryForPath(disc.c_str()));
			}
			ChooseOption(c.index);
			EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
			EXPECT_EQ(TestHost::GetQueuedCount(), c.posted);
			EXPECT_EQ(TestFullscreenUI::IsStateListOpen(), c.state_list);
			EXPECT_EQ(Window(), c.window);
			FullscreenUI::CloseStateList();
		}
	}

	TEST_F(GameListWindowTest, ResetPlayTimeRewritesTheFileAfterConfirmation)
	{
		const std::string other = PlayTimeLine("SLES-00001", 50, 1700000000);
		WriteWholeFile(PlayTimeFile(), other + PlayTimeLine("SLUS-12345", 7200, 1767000000));
		const std::string disc = AddDisc("disc.iso");
		EXPECT_EQ(GameList::GetPlayedTimeForSerial("SLUS-12345"), 7200);

		const auto open_reset = [&]() {
			OpenGameList();
			{
				auto lock = GameList::GetLock();
				FullscreenUI::HandleGameListOptions(GameList::GetEntryForPath(disc.c_str()));
			}
			ChooseOption(6);
			EXPECT_EQ(TestImGuiFullscreen::MessageDialogText(),
				(std::pair<std::string, std::string>{"\uF2F2 Confirm Reset",
					"Are you sure you want to reset the play time for 'disc' (SLUS-12345)?\n\nYour current play time is 2 "
					"hours.\n\nThis action cannot be undone."}));
			RenderFrame();
			RenderFrame();
			ASSERT_TRUE(TestImGuiFullscreen::IsMessageDialogShown("\uF2F2 Confirm Reset"));
			ImGuiFullscreen::ForceKeyNavEnabled();
		};

		// "No" is the default: a confirm press keeps the play time.
		open_reset();
		TapKey(ImGuiCompatKey::Space);
		RenderFrame();
		EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
		EXPECT_EQ(GameList::GetPlayedTimeForSerial("SLUS-12345"), 7200);

		// "Yes" zeroes the serial's line in place and the entry with it.
		open_reset();
		TapKey(ImGuiCompatKey::UpArrow);
		TapKey(ImGuiCompatKey::Space);
		RenderFrame();
		EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
		EXPECT_EQ(ReadWholeFile(PlayTimeFile()), other + PlayTimeLine("SLUS-12345", 0, 0));
		EXPECT_EQ(GameList::GetPlayedTimeForSerial("SLUS-12345"), 0);
		auto lock = GameList::GetLock();
		const GameList::Entry* entry = GameList::GetEntryForPath(disc.c_str());
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->last_played_time, 0);
		EXPECT_EQ(entry->total_played_time, 0);
	}

	TEST_F(GameListWindowTest, GridStartsTheGameUnderTheCursor)
	{
		AddElf("game.elf");
		OpenGameList();
		ImGuiFullscreen::ForceKeyNavEnabled();
		TapKey(ImGuiCompatKey::Space);
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u) << "the boot, posted to the CPU thread";
	}

	TEST_F(GameListWindowTest, TheClipboardFailsWithAToast)
	{
		FullscreenUI::CopyTextToClipboard("Copied.", "SLUS-12345");
		EXPECT_EQ(TestHost::GetHostRequests(), std::vector<std::string>{"CopyTextToClipboard:SLUS-12345"});
		EXPECT_EQ(TestImGuiFullscreen::ToastText(),
			(std::pair<std::string, std::string>{"\uF071", "Failed to copy text to clipboard."}));
	}

	// --- Settings window ------------------------------------------------------------------------------------

	class GameListSettingsTest : public GameListWindowTest
	{
	protected:
		void SetLists(const std::vector<std::string>& paths, const std::vector<std::string>& recursive)
		{
			auto lock = Host::GetSettingsLock();
			Base().SetStringList("GameList", "Paths", paths);
			Base().SetStringList("GameList", "RecursivePaths", recursive);
			FullscreenUI::PopulateGameListDirectoryCache(&Base());
		}

		std::pair<std::vector<std::string>, std::vector<std::string>> Lists()
		{
			auto lock = Host::GetSettingsLock();
			return {Base().GetStringList("GameList", "Paths"), Base().GetStringList("GameList", "RecursivePaths")};
		}

		void OpenSettings()
		{
			TestFullscreenUI::SetMainWindow(MainWindowType::GameListSettings);
			FullscreenUI::QueueWindowChange();
			RenderFrame();
			RenderFrame();
			// The window remembers the row it was left on: each case starts on the first.
			ImGuiWindow* const window = ImGui::FindWindowByName("settings_parent");
			ASSERT_NE(window, nullptr);
			ImGui::SetFocusID(window->GetID("\uF65E Add Search Directory"), window);
			ImGuiFullscreen::ForceKeyNavEnabled();
			RenderFrame();
		}

		// Moves the cursor down `rows` rows from the first and presses it.
		void PressRow(int rows)
		{
			for (int i = 0; i < rows; i++)
				TapKey(ImGuiCompatKey::DownArrow);
			TapKey(ImGuiCompatKey::Space);
		}
	};

	TEST_F(GameListSettingsTest, FolderListsByAddToggleRemoveAndCancel)
	{
		const std::string d = File("games");
		const std::string a = File("other");
		std::filesystem::create_directories(d);
		using List = std::vector<std::string>;
		enum class Action
		{
			Add,
			CancelAdd,
			Toggle,
			Remove,
			CloseMenu,
		};
		struct Case
		{
			const char* what;
			List paths;
			List recursive;
			Action action;
			// The folder's row among the listed folders (Paths first) for the menu actions.
			int row;
			List paths_after;
			List recursive_after;
		};
		const Case cases[] = {
			{"add", {}, {}, Action::Add, 0, {}, {d}},
			{"add a folder listed without subfolders", {d}, {}, Action::Add, 0, {}, {d}},
			{"add a folder listed with subfolders", {}, {d}, Action::Add, 0, {}, {d}},
			{"cancel the folder selection", {a}, {}, Action::CancelAdd, 0, {a}, {}},
			{"toggle a recursive folder", {a}, {d}, Action::Toggle, 1, {a, d}, {}},
			{"toggle a plain folder", {a, d}, {}, Action::Toggle, 1, {a}, {d}},
			{"remove", {a}, {d}, Action::Remove, 1, {a}, {}},
			{"close the menu", {a}, {d}, Action::CloseMenu, 0, {a}, {d}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			TestHost::Reset();
			SetLists(c.paths, c.recursive);
			OpenSettings();
			switch (c.action)
			{
				case Action::Add:
				case Action::CancelAdd:
					PressRow(0);
					ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
					TestImGuiFullscreen::SetFileSelectorDirectory(d);
					RenderFrame();
					RenderFrame();
					ImGuiFullscreen::ForceKeyNavEnabled();
					// The first row uses the folder shown; Escape cancels.
					TapKey(c.action == Action::Add ? ImGuiCompatKey::Space : ImGuiCompatKey::Escape);
					EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
					break;
				case Action::Toggle:
				case Action::Remove:
				case Action::CloseMenu:
					PressRow(1 + c.row);
					ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
					ChooseOption(c.action == Action::Toggle ? 1 : (c.action == Action::Remove ? 2 : 3));
					EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
					break;
			}
			EXPECT_EQ(Lists(), std::make_pair(c.paths_after, c.recursive_after));
			// The window shows the lists as they now are.
			std::vector<std::pair<std::string, bool>> shown;
			for (const std::string& path : c.paths_after)
				shown.emplace_back(path, false);
			for (const std::string& path : c.recursive_after)
				shown.emplace_back(path, true);
			EXPECT_EQ(TestFullscreenUI::GetGameListDirectoryCache(), shown);
			const bool changed = c.action != Action::CancelAdd && c.action != Action::CloseMenu;
			EXPECT_EQ(TestHost::GetHostRequests(), changed ? List{"RequestGameListRefresh:0"} : List{});
			// A change is applied on the CPU thread at the next frame.
			EXPECT_EQ(TestHost::GetQueuedCount(), changed ? 1u : 0u);
			EXPECT_EQ(Window(), MainWindowType::GameListSettings);
		}
	}

	TEST_F(GameListSettingsTest, ListSettingsRowsAndOperations)
	{
		SetLists({}, {});
		OpenSettings();
		// Rows: add, default view, sort by, sort reversed, show titles, scan, rescan.
		PressRow(3);
		EXPECT_EQ(Host::GetBaseBoolSettingValue("UI", "FullscreenUIGameSortReverse", false), true);
		TapKey(ImGuiCompatKey::Space);
		EXPECT_EQ(Host::GetBaseBoolSettingValue("UI", "FullscreenUIGameSortReverse", true), false);

		TapKey(ImGuiCompatKey::UpArrow);
		TapKey(ImGuiCompatKey::Space);
		ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
		const auto dialog = TestImGuiFullscreen::ChoiceDialog();
		EXPECT_EQ(dialog.first, "\uF0DC Sort By");
		ASSERT_EQ(dialog.second.size(), 8u);
		EXPECT_EQ(dialog.second[0], std::make_pair(std::string("Type"), true));
		EXPECT_EQ(dialog.second[7], std::make_pair(std::string("Size"), false));
		ChooseOption(6);
		EXPECT_EQ(Host::GetBaseIntSettingValue("UI", "FullscreenUIGameSort", 0), 6);

		TestHost::Reset();
		OpenSettings();
		PressRow(5);
		PressRow(1);
		EXPECT_EQ(TestHost::GetHostRequests(), (std::vector<std::string>{"RequestGameListRefresh:0", "RequestGameListRefresh:1"}));

		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::GameList);
	}
} // namespace FullscreenUIGameListTest
