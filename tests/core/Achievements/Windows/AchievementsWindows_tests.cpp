// The achievements and leaderboards windows over a fake client that reports sets and achievement
// types: the heading's summary and bar, the sections' order and collapse, the rows, the subset
// sidebar with its focus and footer, the leaderboard list, the open leaderboard's rankings and
// pages, a failed fetch, and the way back to the list; and, end to end, a game loaded from the fake
// service with its achievements listed and its leaderboard paged.

#include "tests/core/Achievements/Windows/AchievementsWindowsTestSupport.h"

#include "common/FileSystem.h"
#include "common/HTTP/HTTPDownloader.h"
#include "tests/TestLogCapture.h"
#include "tests/core/Achievements/FakeAchievementsService.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include <unistd.h>

namespace AchievementsWindowsTest
{
	using Client = AchievementsClient;

	// Builds achievement, leaderboard and ranking records for the fake client, draws the windows,
	// and rebuilds what a user would see from the text and rectangles in ImGui's draw lists. The
	// readers know only the last frame, so a test must draw a frame between a change and a check.
	// They tell titles from details by font, and assign details to a row by height on the screen.
	// A window has to be opened before it is drawn. The last tests use the real client over a
	// local service instead, where requests also have to be pumped before their results can be
	// drawn.
	Client::Achievement MakeWindowAchievement(uint32_t id, uint32_t points, bool unlocked, uint8_t type = 0)
	{
		Client::Achievement a;
		a.id = id;
		a.title = "Achievement " + std::to_string(id);
		a.description = "Does a thing";
		a.points = points;
		a.state = unlocked ? Client::ACHIEVEMENT_STATE_UNLOCKED : Client::ACHIEVEMENT_STATE_ACTIVE;
		a.unlock_time = unlocked ? 1600000000 : 0;
		a.type = type;
		return a;
	}

	// `format` is a plain byte so that a test can also pass a number beyond the named formats, as
	// the test with format 5 does.
	Client::Leaderboard MakeWindowLeaderboard(uint32_t id, uint8_t format = Client::LEADERBOARD_FORMAT_SCORE)
	{
		Client::Leaderboard lb;
		lb.id = id;
		lb.title = "Board " + std::to_string(id);
		lb.description = "Highest wins";
		lb.format = format;
		return lb;
	}

	// `user_index` is a position in this page, not a rank: MakeEntries(20, 10, 4) gives ranks 20
	// to 29 with "alice" at 20 + 4 = 24. With -1 no entry is the user's. The caller gets ownership
	// and hands it on to CompleteFetch.
	std::unique_ptr<Client::LeaderboardEntryList> MakeEntries(uint32_t first_rank, uint32_t count, int32_t user_index = -1)
	{
		auto list = std::make_unique<Client::LeaderboardEntryList>();
		for (uint32_t i = 0; i < count; i++)
		{
			Client::LeaderboardEntry e;
			e.rank = first_rank + i;
			e.index = first_rank + i;
			e.user = (static_cast<int32_t>(i) == user_index) ? std::string("alice") : "player" + std::to_string(first_rank + i);
			e.display = std::to_string(1000 - e.rank);
			e.submitted = 1600000000;
			list->entries.push_back(std::move(e));
		}
		list->user_index = user_index;
		return list;
	}

	// --- What the achievements window drew in the last frame, read from its windows' draw lists -------

	// The progress bars' background and fill, in the theme's colours.
	ImU32 BarColour()
	{
		return ImGui::ColorConvertFloat4ToU32(ImGuiFullscreen::Palette::AccentDark);
	}
	ImU32 BarFillColour()
	{
		return ImGui::ColorConvertFloat4ToU32(ImGuiFullscreen::Palette::Secondary);
	}

	// Whether `text` is a single code point (an icon, or a tag's symbol).
	bool IsOneGlyph(const std::string& text)
	{
		// Counts the bytes that start a UTF-8 code point, leaving out continuation bytes
		// (10xxxxxx). A three-byte icon counts 1, "10" counts 2 and an empty text 0. A lone digit
		// or letter also passes as a glyph, so test texts need at least two characters.
		return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }) == 1;
	}

	// The heading: the title, the summary line, and the progress bar's text and filled share (empty
	// and 0 without a bar).
	struct DrawnHeading
	{
		std::string title;
		std::string summary;
		std::string percent;
		float filled = 0.0f;
	};
	// Sorts the heading's texts by font and place. The first title-font text is the title, a
	// body-font text inside the bar is the percentage, and the first body-font text outside it is
	// the summary. The bar test has to come before the summary's, or the percentage could be taken
	// for the summary.
	DrawnHeading AchievementsHeading()
	{
		DrawnHeading heading;
		const ImDrawList* const dl = TestDrawList::WindowDrawList("achievements_heading");
		if (!dl)
			return heading;
		const std::vector<ImRect> bars = TestDrawList::SolidRects(dl, BarColour());
		const std::vector<ImRect> fills = TestDrawList::SolidRects(dl, BarFillColour());
		for (const TextRun& run : DrawnText("achievements_heading"))
		{
			if (IsOneGlyph(run.text))
				continue; // the close button
			if (InFont(run, ImGuiFullscreen::TitleFont) && heading.title.empty())
				heading.title = run.text;
			else if (InFont(run, ImGuiFullscreen::BodyFont) && !bars.empty() && bars[0].Contains(run.bounds))
				heading.percent = run.text;
			else if (InFont(run, ImGuiFullscreen::BodyFont) && heading.summary.empty())
				heading.summary = run.text;
		}
		// With nothing unlocked there may be no fill to find, and the share stays 0.
		if (!bars.empty() && !fills.empty())
			heading.filled = fills[0].GetWidth() / bars[0].GetWidth();
		return heading;
	}

	// The list: the section headings with their collapse glyph and bounds, and the rows, each from
	// its title down to the next row or heading.
	struct DrawnSection
	{
		// Sections are made with positional initialisers, so the order of these members matters.
		std::string heading;
		bool collapsed = false;
		ImRect bounds;
	};
	struct DrawnRow
	{
		// Must stay the first member: a row is created from its title alone, and the other members
		// then keep their defaults until the second pass fills them in.
		std::string title;
		// The row's frame from the distance to the next row or heading (0 for the last row).
		float height = 0.0f;
		std::string points;
		// The type tag's label beside the title (empty: none).
		std::string tag;
		// The measured-progress bar: drawn, its filled share and its text.
		bool progress_bar = false;
		float filled = 0.0f;
		std::string bar_text;
	};
	struct DrawnAchievementList
	{
		std::vector<DrawnSection> sections;
		std::vector<DrawnRow> rows;
	};
	// Works in two passes. The first walks the title-font texts and notes headings and rows from
	// top to bottom. The second gives each row the body-font texts and bars that lie between its
	// title and the next one. A collapsed section simply contributes no rows.
	DrawnAchievementList AchievementList()
	{
		DrawnAchievementList list;
		const ImDrawList* const dl = TestDrawList::WindowDrawList("achievements_content");
		if (!dl)
			return list;
		const std::vector<TextRun> runs = DrawnText("achievements_content");
		const std::vector<ImRect> bars = TestDrawList::SolidRects(dl, BarColour());
		const std::vector<ImRect> fills = TestDrawList::SolidRects(dl, BarFillColour());

		// The titles of headings and rows, top to bottom.
		struct Item
		{
			// `row` is null for a section heading, which only marks where the row above it ends.
			const TextRun* run;
			DrawnRow* row;
		};
		std::vector<Item> items;
		// The items keep pointers into `rows`, so it must not reallocate while it grows. Each text
		// makes one row at most, which makes the number of texts a sufficient capacity.
		list.rows.reserve(runs.size());
		for (size_t i = 0; i < runs.size(); i++)
		{
			// The collapse glyphs share the title font and would otherwise be listed as rows.
			if (!InFont(runs[i], ImGuiFullscreen::TitleFont) || IsOneGlyph(runs[i].text))
				continue;
			bool collapsed = false;
			if (IsSectionHeading(runs, i, &collapsed))
			{
				list.sections.push_back(DrawnSection{runs[i].text, collapsed, runs[i].bounds});
				items.push_back(Item{&runs[i], nullptr});
			}
			else
			{
				list.rows.push_back(DrawnRow{runs[i].text});
				items.push_back(Item{&runs[i], &list.rows.back()});
			}
		}

		// The frames' padding, above and below each.
		const float padding = 2.0f * ImGuiFullscreen::LayoutScale(10.0f);
		for (size_t k = 0; k < items.size(); k++)
		{
			DrawnRow* const row = items[k].row;
			if (!row)
				continue;
			const float top = items[k].run->pos.y;
			// The last row has nothing below it to bound it, so it takes everything down to the
			// end, and its height stays 0 as unknown.
			const float bottom = (k + 1 < items.size()) ? items[k + 1].run->pos.y : FLT_MAX;
			if (k + 1 < items.size())
				row->height = bottom - top - padding;
			// The lower bound is exclusive, so that the next title's own line is not counted to
			// this row.
			const auto in_row = [top, bottom](float y) { return y >= top && y < bottom; };

			// Starts at the row's end, so a row without a points text still has a bound for the
			// search below.
			float points_line = bottom;
			for (const TextRun& run : runs)
			{
				if (in_row(run.pos.y) && InFont(run, ImGuiFullscreen::BodyFont) &&
					std::regex_match(run.text, std::regex("[0-9]+ points?")))
				{
					row->points = run.text;
					points_line = run.pos.y;
				}
			}
			// The tag sits in a pill on the title's line, above the points.
			for (const TextRun& run : runs)
			{
				// The points text is in the same font, and without the upper limit it would match
				// too and overwrite the tag. A symbol drawn in the pill is passed over as a single
				// glyph.
				if (in_row(run.pos.y) && run.pos.y < points_line && InFont(run, ImGuiFullscreen::BodyFont) &&
					!IsOneGlyph(run.text))
				{
					row->tag = run.text;
				}
			}
			for (const ImRect& bar : bars)
			{
				if (!in_row(bar.Min.y))
					continue;
				row->progress_bar = true;
				for (const ImRect& fill : fills)
				{
					// A fill belongs to the bar with the same top, bottom and left edge, as it
					// grows from the left. A bar without such a fill keeps the share 0.
					if (fill.Min.y == bar.Min.y && fill.Max.y == bar.Max.y && fill.Min.x == bar.Min.x)
						row->filled = fill.GetWidth() / bar.GetWidth();
				}
				for (const TextRun& run : runs)
				{
					// The text is recognised by lying wholly inside the bar, whatever it says.
					if (bar.Contains(run.bounds))
						row->bar_text = run.text;
				}
			}
		}
		return list;
	}

	// The ids of the rows, from their titles ("Achievement <id>").
	std::vector<uint32_t> RowIds()
	{
		std::vector<uint32_t> ids;
		for (const DrawnRow& row : AchievementList().rows)
		{
			const std::string prefix = "Achievement ";
			// An unexpected title is reported and skipped. Passing it on would make std::stoul
			// throw on text without a number and end the test before its other checks.
			if (row.title.compare(0, prefix.size(), prefix) != 0)
			{
				ADD_FAILURE() << "a row titled " << row.title;
				continue;
			}
			ids.push_back(static_cast<uint32_t>(std::stoul(row.title.substr(prefix.size()))));
		}
		return ids;
	}

	std::vector<std::string> SectionHeadings(const DrawnAchievementList& list)
	{
		std::vector<std::string> headings;
		for (const DrawnSection& section : list.sections)
			headings.push_back(section.heading);
		return headings;
	}

	bool SidebarDrawn()
	{
		// Depends on the last frame only: the sidebar counts as absent once a frame has passed
		// without drawing it.
		return TestDrawList::WindowDrawList("subset_sidebar") != nullptr;
	}

	class AchievementsWindowTest : public Fixture
	{
	protected:
		// The footer the window set in the last frame.
		static inline std::string s_footer;
		// The footer is copied within the frame, right after the window has set it, so a test can
		// still read it when the frame is over. Static, as is the string it writes, so that
		// `&Draw` can be handed to Frame as a plain function.
		static void Draw()
		{
			Achievements::DrawAchievementsWindow();
			s_footer = ImGuiFullscreen::Internal::GetFooterText();
		}

		static void SetSummary(uint32_t n, uint32_t u, uint32_t p, uint32_t q)
		{
			auto lock = Achievements::GetLock();
			// The fields are set by position: achievements, 0, unlocked, 0, points in all, points
			// earned. {3, 0, 1, 0, 30, 5} reads as 1 of 3 achievements and 5 of 30 points.
			Achievements::State().game_summary = {n, 0, u, 0, p, q};
		}
	};

	TEST_F(AchievementsWindowTest, HeadingSummaryAndRoundedPercentage)
	{
		struct SummaryCase
		{
			uint32_t n, u, p, q;
			const char* summary;
			const char* percent;
			float filled;
		};
		// One of eight is 12.5 %, shown as "13%", while the bar is filled to the exact 0.125: only
		// the text is rounded. With no achievements in all there is no share to work out, and no
		// bar is drawn.
		const SummaryCase cases[] = {
			{0, 0, 0, 0, "This game has no achievements.", "", 0.0f},
			{40, 40, 400, 400, "You have unlocked all achievements and earned 400 points!", "100%", 1.0f},
			{3, 1, 30, 5, "You have unlocked 1 of 3 achievements, earning 5 of 30 possible points.", "33%", 1.0f / 3.0f},
			{8, 1, 80, 10, "You have unlocked 1 of 8 achievements, earning 10 of 80 possible points.", "13%", 0.125f},
		};
		// An empty list is still a list. Without one the window would refuse to open.
		m_client->achievement_list.emplace();
		ASSERT_TRUE(Achievements::OpenAchievementsWindow());
		for (const SummaryCase& c : cases)
		{
			SCOPED_TRACE(c.summary);
			SetSummary(c.n, c.u, c.p, c.q);
			// The window is not reopened between the cases, so each new summary has to be picked
			// up by the drawing itself.
			Frame(&Draw);
			const DrawnHeading heading = AchievementsHeading();
			EXPECT_EQ(heading.title, "Test Game");
			EXPECT_EQ(heading.summary, c.summary);
			EXPECT_EQ(heading.percent, c.percent);
			EXPECT_NEAR(heading.filled, c.filled, 1e-4f);
			EXPECT_FALSE(SidebarDrawn());
		}
		// Without subsets the footer is exactly the library's standard one, with no hints of the
		// window's own.
		EXPECT_EQ(s_footer, ([] {
			std::string standard;
			ImGuiFullscreen::GetStandardSelectionFooterText(standard, true);
			return standard;
		})());

		{
			auto lock = Achievements::GetLock();
			Achievements::State().hardcore_mode = true;
		}
		Frame(&Draw);
		EXPECT_EQ(AchievementsHeading().title, "Test Game (Hardcore Mode)");
	}

	TEST_F(AchievementsWindowTest, SectionsInTheirOrderRowsAndCollapse)
	{
		Client::AchievementList list;
		Client::Achievement measured = MakeWindowAchievement(3, 2, false, Client::ACHIEVEMENT_TYPE_MISSABLE);
		measured.measured_progress = "3/10";
		measured.measured_percent = 30.0f;
		// The buckets are added in an order other than the one drawn, while the ids are numbered
		// in the order expected on screen. That is why the rows below must read 1, 2, 3, 4.
		list.buckets.push_back({Client::ACHIEVEMENT_BUCKET_LOCKED, 55, {measured, MakeWindowAchievement(4, 0, false)}});
		list.buckets.push_back({Client::ACHIEVEMENT_BUCKET_UNLOCKED, 55, {MakeWindowAchievement(2, 1, true)}});
		list.buckets.push_back({Client::ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE, 55, {MakeWindowAchievement(1, 5, false)}});
		list.buckets.push_back({Client::ACHIEVEMENT_BUCKET_ALMOST_THERE, 55, {}});
		m_client->achievement_list = list;
		ASSERT_TRUE(Achievements::OpenAchievementsWindow());
		Frame(&Draw);

		// Active challenges first, whatever the list's order; an empty section shows its heading only.
		const DrawnAchievementList drawn = AchievementList();
		EXPECT_EQ(SectionHeadings(drawn),
			(std::vector<std::string>{"Active Challenges", "Unlocked", "Almost There", "Locked"}));
		EXPECT_EQ(RowIds(), (std::vector<uint32_t>{1, 2, 3, 4}));
		const std::vector<DrawnRow>& rows = drawn.rows;
		ASSERT_EQ(rows.size(), 4u);
		EXPECT_EQ(rows[1].points, "1 point");
		EXPECT_EQ(rows[2].points, "2 points");
		EXPECT_EQ(rows[3].points, "0 points");
		EXPECT_EQ(rows[2].tag, "Missable");
		EXPECT_EQ(rows[0].tag, "");
		// Row heights: 50 layout units, 25 more for a progress bar, 14 + 4 more for the unlock date.
		EXPECT_EQ(rows[0].height, 50.0f);
		// 50 + 14 + 4 = 68 for the unlocked row, and 50 + 25 = 75 for the measured one below. The
		// fourth row is the last, so it has no height to check.
		EXPECT_EQ(rows[1].height, 68.0f);
		EXPECT_EQ(rows[2].height, 75.0f);
		EXPECT_TRUE(rows[2].progress_bar);
		EXPECT_NEAR(rows[2].filled, 0.3f, 1e-4f);
		EXPECT_EQ(rows[2].bar_text, "3/10");
		// Locked as well, but without measured progress, so being locked alone does not bring a
		// bar.
		EXPECT_FALSE(rows[3].progress_bar);
		EXPECT_FALSE(rows[1].progress_bar) << "unlocked: no bar";

		// Collapsing "Locked" hides its rows; reopening the window expands it again.
		ASSERT_EQ(drawn.sections.size(), 4u);
		for (const DrawnSection& section : drawn.sections)
			EXPECT_FALSE(section.collapsed) << section.heading;
		// The heading's bounds come from the frame just read. They are good for a click only while
		// the layout stays the same, so the list is read again afterwards.
		ClickAt(drawn.sections[3].bounds, &Draw);
		std::vector<bool> collapsed;
		for (const DrawnSection& section : AchievementList().sections)
			collapsed.push_back(section.collapsed);
		EXPECT_EQ(collapsed, (std::vector<bool>{false, false, false, true}));
		EXPECT_EQ(RowIds(), (std::vector<uint32_t>{1, 2}));
		ASSERT_TRUE(Achievements::OpenAchievementsWindow());
		Frame(&Draw);
		EXPECT_EQ(RowIds(), (std::vector<uint32_t>{1, 2, 3, 4}));
	}

	TEST_F(AchievementsWindowTest, ListThatCannotBeMadeKeepsTheWindowShut)
	{
		TestLogCapture log;
		// The fake was given neither list, so both requests fail. Each is logged, and only the
		// missing achievement list is decisive: the other tests open the window without subsets.
		EXPECT_FALSE(Achievements::OpenAchievementsWindow());
		EXPECT_TRUE(log.Contains("Achievements: rc_client_create_subset_list() returned null"));
		EXPECT_TRUE(log.Contains("Achievements: rc_client_create_achievement_list() returned null"));
		// Drawing after a refused opening must do nothing, as a caller may go on drawing for a
		// frame.
		Frame(&Draw);
		EXPECT_EQ(TestDrawList::WindowDrawList("achievements_heading"), nullptr) << "nothing drawn";
		EXPECT_EQ(TestDrawList::WindowDrawList("achievements"), nullptr) << "nothing drawn";
	}

	TEST_F(AchievementsWindowTest, SubsetSidebarOpensTheFirstSetAndTakesTheFocus)
	{
		Client::SubsetList subsets;
		subsets.subsets.push_back({55, "Core Set", "", "", 2, 1});
		subsets.subsets.push_back({70, "Bonus Set", "", "", 1, 0});
		m_client->subset_list = subsets;
		// Summaries are looked up by the set's id. Set 55 has 1 of 2 achievements and 5 of 10
		// points, set 70 has its single achievement and all 3 points, which gives the other
		// wording below.
		m_client->subset_summaries[55] = {2, 0, 1, 0, 10, 5};
		m_client->subset_summaries[70] = {1, 0, 1, 0, 3, 3};
		Client::AchievementList list;
		// The second value is the set the bucket belongs to. It decides which rows are listed: 1
		// with set 55 open, 9 with set 70.
		list.buckets.push_back({Client::ACHIEVEMENT_BUCKET_LOCKED, 55, {MakeWindowAchievement(1, 5, false)}});
		list.buckets.push_back({Client::ACHIEVEMENT_BUCKET_UNLOCKED, 70, {MakeWindowAchievement(9, 3, true)}});
		m_client->achievement_list = list;
		ASSERT_TRUE(Achievements::OpenAchievementsWindow());

		// The capture starts after the window was opened, so finding the message below shows that
		// the first set is opened by the first frame drawn, not by OpenAchievementsWindow().
		TestLogCapture log;
		// The heading shows the set from the frame after it was opened.
		Frame(&Draw);
		EXPECT_TRUE(log.Contains("Achievements: Opening subset 'Core Set' (55)"));
		Frame(&Draw);
		EXPECT_TRUE(SidebarDrawn());
		EXPECT_EQ(AchievementsHeading().title, "Core Set");
		EXPECT_EQ(AchievementsHeading().summary, "You have unlocked 1 of 2 achievements, earning 5 of 10 possible points.");
		EXPECT_EQ(RowIds(), (std::vector<uint32_t>{1}));
		EXPECT_NE(s_footer.find("Subsets"), std::string::npos)
			<< s_footer;

		// Left moves the focus to the sidebar and its hints.
		Tap(ImGuiCompatKey::LeftArrow, &Draw);
		Frame(&Draw);
		{
			auto lock = Achievements::GetLock();
			EXPECT_TRUE(Achievements::State().achievements_sidebar_focused);
		}
		EXPECT_NE(s_footer.find("Navigate Subsets"), std::string::npos)
			<< s_footer;

		// The other set: its title, summary and rows.
		{
			auto lock = Achievements::GetLock();
			// The open set is a pointer into the state's own list. It has to be taken from there
			// and not from the local `subsets`, and it is valid only as long as that list stays.
			Achievements::State().open_subset = &Achievements::State().subset_list->subsets[1];
		}
		Frame(&Draw);
		EXPECT_EQ(AchievementsHeading().title, "Bonus Set");
		EXPECT_EQ(AchievementsHeading().summary, "You have unlocked all achievements and earned 3 points!");
		EXPECT_EQ(RowIds(), (std::vector<uint32_t>{9}));
	}

	// --- Leaderboards ---------------------------------------------------------------------------------

	// What the leaderboards window drew in the last frame, read from its windows' draw lists.

	// The list of leaderboards: the section headings, and each leaderboard's title (the rest of its
	// row lies below it).
	struct DrawnBoardList
	{
		std::vector<std::string> headings;
		// Whole text runs and not just their strings, since the tests click on the bounds.
		std::vector<TextRun> boards;
	};
	DrawnBoardList BoardList()
	{
		DrawnBoardList list;
		const std::vector<TextRun> runs = DrawnText("leaderboards_content");
		for (size_t i = 0; i < runs.size(); i++)
		{
			if (!InFont(runs[i], ImGuiFullscreen::TitleFont) || runs[i].text == kCollapsedGlyph ||
				runs[i].text == kExpandedGlyph)
			{
				continue;
			}
			// The collapse glyph has to follow on the same line. With a single bucket there are no
			// such lines, and every title counts as a leaderboard.
			if (IsSectionHeading(runs, i))
				list.headings.push_back(runs[i].text);
			else
				list.boards.push_back(runs[i]);
		}
		return list;
	}

	std::vector<std::string> BoardTitles() { return TestDrawList::Texts(BoardList().boards); }

	// The lines under the heading's title (the body font's).
	std::vector<std::string> HeadingLines()
	{
		std::vector<std::string> lines;
		for (const TextRun& run : DrawnText("leaderboards_heading"))
		{
			if (InFont(run, ImGuiFullscreen::BodyFont))
				lines.push_back(run.text);
		}
		return lines;
	}

	// An open leaderboard's column headings: the heading's lowest line, left to right.
	std::vector<std::string> ColumnHeadings()
	{
		const std::vector<TextRun> runs = DrawnText("leaderboards_heading");
		// Starts below every possible position, so the first text always replaces it. With no text
		// at all, no line matches and the result is empty.
		float bottom = -FLT_MAX;
		for (const TextRun& run : runs)
			bottom = std::max(bottom, run.pos.y);
		std::vector<const TextRun*> line;
		for (const TextRun& run : runs)
		{
			// Comparing floats exactly works here, because `bottom` is a copy of one of these very
			// values.
			if (run.pos.y == bottom)
				line.push_back(&run);
		}
		// Sorted by position, so the result doesn't depend on the order in which the headings were
		// drawn. The pointers lead into `runs`, which outlives them.
		std::sort(line.begin(), line.end(), [](const TextRun* a, const TextRun* b) { return a->pos.x < b->pos.x; });
		std::vector<std::string> texts;
		for (const TextRun* run : line)
			texts.push_back(run->text);
		return texts;
	}

	// Whether the open leaderboard's window drew `text`.
	bool RankingShows(const std::string& text)
	{
		const std::vector<TextRun> runs = DrawnText("leaderboard");
		// The whole text has to match. Part of a longer line does not count.
		return std::any_of(runs.begin(), runs.end(), [&text](const TextRun& run) { return run.text == text; });
	}

	// The ranking's rows as drawn: a line that starts with a rank, the user's name after it, and
	// whether the whole line is in the user's colour.
	struct DrawnEntry
	{
		std::string user;
		uint32_t rank = 0;
		bool highlighted = false;
	};
	// Takes neighbouring texts at exactly the same height as one line. Lines that don't begin with
	// a number, such as a loading message, are passed over.
	std::vector<DrawnEntry> Entries()
	{
		constexpr ImU32 kUserColour = IM_COL32(255, 242, 0, 255);
		std::vector<DrawnEntry> entries;
		const std::vector<TextRun> runs = DrawnText("leaderboard");
		for (size_t i = 0; i < runs.size();)
		{
			size_t end = i + 1;
			while (end < runs.size() && runs[end].pos.y == runs[i].pos.y)
				end++;
			const std::string& first = runs[i].text;
			// The check for an empty text is needed because std::all_of is true for an empty
			// range, and std::stoul would then throw.
			const bool rank =
				!first.empty() && std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
			// The second text is read as the name, so a number alone on its line is not an entry.
			if (rank && end - i >= 2)
			{
				// One text in another colour is enough for the line not to count as highlighted.
				const bool highlighted = std::all_of(runs.begin() + i, runs.begin() + end,
					[](const TextRun& run) { return run.colour == kUserColour; });
				entries.push_back(DrawnEntry{runs[i + 1].text, static_cast<uint32_t>(std::stoul(first)), highlighted});
			}
			i = end;
		}
		return entries;
	}

	class LeaderboardsWindowTest : public Fixture
	{
	protected:
		// Tall enough for two pages of entries and the row after them.
		int DisplayHeight() const override { return 3000; }

		static void Draw() { Achievements::DrawLeaderboardsWindow(); }

		// Everything goes into a single bucket, which the window lists without section headings.
		// The window must be opened after this for the list to show.
		void OneBucket(std::vector<Client::Leaderboard> boards)
		{
			Client::LeaderboardList list;
			list.buckets.push_back({Client::LEADERBOARD_BUCKET_INACTIVE, 55, std::move(boards)});
			m_client->leaderboard_list = list;
		}

		// Opens leaderboard `index` of the list by clicking it.
		void OpenFromList(size_t index)
		{
			// Draws first, so the bounds belong to the list as it is now, even after coming back
			// from a leaderboard. An index beyond the list ends only this helper, and the calling
			// test goes on with its own checks.
			Frame(&Draw);
			const DrawnBoardList list = BoardList();
			ASSERT_GT(list.boards.size(), index);
			ClickAt(list.boards[index].bounds, &Draw);
		}

		// 0 means that none is open, so a leaderboard in these tests must not have the id 0.
		static uint32_t OpenLeaderboardId()
		{
			auto lock = Achievements::GetLock();
			return Achievements::State().open_leaderboard ? Achievements::State().open_leaderboard->id : 0;
		}
	};

	TEST_F(LeaderboardsWindowTest, HeadingsOnlyWithSeveralBucketsAndTheReadOnlyLine)
	{
		OneBucket({MakeWindowLeaderboard(30), MakeWindowLeaderboard(31)});
		ASSERT_TRUE(Achievements::OpenLeaderboardsWindow());
		Frame(&Draw);
		EXPECT_TRUE(BoardList().headings.empty());
		EXPECT_EQ(BoardTitles(), (std::vector<std::string>{"Board 30", "Board 31"}));
		EXPECT_EQ(HeadingLines(), (std::vector<std::string>{"This game has 2 leaderboards.",
									 "Submitting scores is disabled because hardcore mode is off. Leaderboards are read-only."}));

		Client::LeaderboardList list;
		list.buckets.push_back({Client::LEADERBOARD_BUCKET_ACTIVE, 55, {MakeWindowLeaderboard(31)}});
		list.buckets.push_back({Client::LEADERBOARD_BUCKET_INACTIVE, 55, {MakeWindowLeaderboard(30)}});
		m_client->leaderboard_list = list;
		{
			auto lock = Achievements::GetLock();
			Achievements::State().hardcore_mode = true;
		}
		// Opened again so that the new buckets are taken over. Hardcore mode is on by now, which
		// removes the read-only line but leaves the count.
		ASSERT_TRUE(Achievements::OpenLeaderboardsWindow());
		Frame(&Draw);
		EXPECT_EQ(BoardList().headings, (std::vector<std::string>{"Active", "Inactive"}));
		EXPECT_EQ(BoardTitles(), (std::vector<std::string>{"Board 31", "Board 30"}));
		EXPECT_EQ(HeadingLines(), (std::vector<std::string>{"This game has 2 leaderboards."}));

		m_client->leaderboard_list.reset();
		EXPECT_FALSE(Achievements::OpenLeaderboardsWindow());
	}

	TEST_F(LeaderboardsWindowTest, NearbyEntriesArriveAndTheUsersRowIsHighlighted)
	{
		OneBucket({MakeWindowLeaderboard(30, Client::LEADERBOARD_FORMAT_TIME), MakeWindowLeaderboard(31, 5)});
		ASSERT_TRUE(Achievements::OpenLeaderboardsWindow());
		TestLogCapture log;
		OpenFromList(0);
		EXPECT_TRUE(log.Contains("Achievements: Opening leaderboard 'Board 30' (30)"));
		EXPECT_EQ(OpenLeaderboardId(), 30u);
		ASSERT_EQ(m_client->fetches.size(), 1u);
		// The first request is for the entries near the user. The ranking from the top is fetched
		// only when it is asked for.
		EXPECT_TRUE(m_client->fetches[0].around_user);
		EXPECT_EQ(m_client->fetches[0].leaderboard_id, 30u);
		EXPECT_EQ(m_client->fetches[0].count, 10u);
		EXPECT_TRUE(RankingShows("Downloading leaderboard data, please wait..."));
		EXPECT_EQ(ColumnHeadings(), (std::vector<std::string>{"Rank", "Name", "Time", "Date Submitted"}));

		// Ranks 20 to 29 with the user at position 4, so "alice" is at rank 24 and the row above
		// her is "player23".
		m_client->CompleteFetch(Client::RESULT_OK, nullptr, MakeEntries(20, 10, 4));
		Frame(&Draw);
		EXPECT_FALSE(RankingShows("Downloading leaderboard data, please wait..."));
		const std::vector<DrawnEntry> entries = Entries();
		ASSERT_EQ(entries.size(), 10u);
		for (size_t i = 0; i < entries.size(); i++)
		{
			EXPECT_EQ(entries[i].highlighted, i == 4) << i;
			EXPECT_EQ(entries[i].rank, 20u + i) << i;
		}
		EXPECT_EQ(entries[4].user, "alice");
		EXPECT_EQ(entries[3].user, "player23");

		// A format past the named ones is a value.
		Tap(ImGuiCompatKey::Escape, &Draw);
		EXPECT_EQ(OpenLeaderboardId(), 0u);
		OpenFromList(1);
		EXPECT_EQ(ColumnHeadings(), (std::vector<std::string>{"Rank", "Name", "Value", "Date Submitted"}));
	}

	TEST_F(LeaderboardsWindowTest, BestRankingPagesUntilTheRankingEnds)
	{
		OneBucket({MakeWindowLeaderboard(30)});
		ASSERT_TRUE(Achievements::OpenLeaderboardsWindow());
		OpenFromList(0);
		// Completes the entries near the user first, so the request that the key starts below is
		// the only one waiting.
		m_client->CompleteFetch(Client::RESULT_OK, nullptr, MakeEntries(5, 10, 2));

		TestLogCapture log;
		Tap(ImGuiCompatKey::RightArrow, &Draw);
		// The end in the message is exclusive: 20 entries from 1 are 1 to 20, and 21 is where the
		// next page begins.
		EXPECT_TRUE(log.Contains("Achievements: Fetching entries 1 to 21")) << log.Text();
		ASSERT_EQ(m_client->fetches.size(), 1u);
		EXPECT_FALSE(m_client->fetches[0].around_user);
		EXPECT_EQ(m_client->fetches[0].first_entry, 1u);
		EXPECT_EQ(m_client->fetches[0].count, 20u);
		EXPECT_TRUE(RankingShows("Loading..."));
		// One request at a time.
		Frame(&Draw);
		EXPECT_EQ(m_client->fetches.size(), 1u);

		// A full page of 20 leaves open whether more follow, so the next frame asks for entry 1 +
		// 20 = 21, and after another full page for 41. The high display keeps the loading row in
		// view, so no scrolling is needed.
		m_client->CompleteFetch(Client::RESULT_OK, nullptr, MakeEntries(1, 20));
		Frame(&Draw);
		ASSERT_EQ(m_client->fetches.size(), 1u);
		EXPECT_EQ(m_client->fetches[0].first_entry, 21u);
		// Position 3 in the second page is 20 + 3 = 23 in the joined list, with rank 21 + 3 = 24.
		// The page's own index must be shifted by the entries before it.
		m_client->CompleteFetch(Client::RESULT_OK, nullptr, MakeEntries(21, 20, 3));
		Frame(&Draw);
		ASSERT_EQ(m_client->fetches.size(), 1u);
		EXPECT_EQ(m_client->fetches[0].first_entry, 41u);
		const std::vector<DrawnEntry> two_pages = Entries();
		ASSERT_EQ(two_pages.size(), 40u);
		EXPECT_TRUE(two_pages[23].highlighted);
		EXPECT_EQ(two_pages[23].rank, 24u);
		EXPECT_EQ(two_pages[23].user, "alice");

		// A short page ends the ranking: no more requests, no loading row.
		m_client->CompleteFetch(Client::RESULT_OK, nullptr, MakeEntries(41, 3));
		// Three entries are fewer than the 20 asked for. Two frames are drawn so that a further
		// request would have had the chance to appear.
		Frame(&Draw);
		Frame(&Draw);
		EXPECT_TRUE(m_client->fetches.empty());
		EXPECT_FALSE(RankingShows("Loading..."));
		EXPECT_EQ(Entries().size(), 43u);

		// Back to the entries around the user.
		Tap(ImGuiCompatKey::LeftArrow, &Draw);
		// No fetch is completed after the key, so these are the ten entries received at the start,
		// kept while the other ranking was shown.
		EXPECT_EQ(Entries().size(), 10u);
	}

	TEST_F(LeaderboardsWindowTest, FailedFetchClosesTheLeaderboardWithANotification)
	{
		OneBucket({MakeWindowLeaderboard(30)});
		ASSERT_TRUE(Achievements::OpenLeaderboardsWindow());
		OpenFromList(0);
		m_client->CompleteFetch(Client::RESULT_NO_RESPONSE, "The request timed out.", nullptr);
		// Checked before another frame is drawn: the completion itself closes the leaderboard.
		EXPECT_EQ(OpenLeaderboardId(), 0u);
		Frame(&Draw);
		EXPECT_EQ(BoardTitles(), (std::vector<std::string>{"Board 30"}));
		Frame(&Draw);
		const auto notifications = TestImGuiFullscreen::DrawnNotifications();
		ASSERT_EQ(notifications.size(), 1u);
		EXPECT_EQ(notifications[0].title, "Leaderboard Download Failed");

		// A page that fails in the best ranking does the same.
		OpenFromList(0);
		// The first fetch succeeds this time, so it is a later page that fails, with entries
		// already on screen.
		m_client->CompleteFetch(Client::RESULT_OK, nullptr, MakeEntries(1, 10, 0));
		Tap(ImGuiCompatKey::RightArrow, &Draw);
		ASSERT_EQ(m_client->fetches.size(), 1u);
		m_client->CompleteFetch(Client::RESULT_API_FAILURE, "Unknown leaderboard", nullptr);
		EXPECT_EQ(OpenLeaderboardId(), 0u);
	}

	TEST_F(LeaderboardsWindowTest, FailureArrivingAfterTheWindowLeftShowsOverTheGame)
	{
		OneBucket({MakeWindowLeaderboard(30)});
		ASSERT_TRUE(Achievements::OpenLeaderboardsWindow());
		OpenFromList(0);
		// The window is no longer drawn when the completion runs (on another thread's poll).
		m_client->CompleteFetch(Client::RESULT_NO_RESPONSE, "The request failed.", nullptr);
		// Only the overlays are drawn from here on, so the message can't depend on the
		// leaderboards window being drawn again.
		Frame([]() { Achievements::DrawIndicatorOverlays(); });
		Frame([]() { Achievements::DrawIndicatorOverlays(); });
		const auto notifications = TestImGuiFullscreen::DrawnNotifications();
		ASSERT_EQ(notifications.size(), 1u);
		EXPECT_EQ(notifications[0].title, "Leaderboard Download Failed");
	}

	TEST_F(LeaderboardsWindowTest, BackReturnsToTheSameScrollAndFocusAndAbortsTheFetch)
	{
		std::vector<Client::Leaderboard> boards;
		// Sixty leaderboards make the list longer than the 3000 pixel display, so that there is
		// something to scroll.
		for (uint32_t id = 100; id < 160; id++)
			boards.push_back(MakeWindowLeaderboard(id));
		OneBucket(boards);
		ASSERT_TRUE(Achievements::OpenLeaderboardsWindow());
		Frame(&Draw);

		ImGuiWindow* content = nullptr;
		for (ImGuiWindow* w : GImGui->Windows)
		{
			// ImGui puts the parent's name before a child window's and an id after it, so the name
			// is searched for and not compared.
			if (std::string(w->Name).find("leaderboards_content") != std::string::npos)
				content = w;
		}
		ASSERT_NE(content, nullptr);
		// Set directly in ImGui's window. The two frames that follow let the list settle at this
		// position before its bounds are read.
		content->Scroll.y = 700.0f;
		Frame(&Draw);
		Frame(&Draw);
		const DrawnBoardList list = BoardList();
		const size_t index = 3;
		ASSERT_GT(list.boards.size(), index);
		// The list's titles are "Board <id>".
		const uint32_t id = static_cast<uint32_t>(std::stoul(list.boards[index].text.substr(6)));
		ClickAt(list.boards[index].bounds, &Draw);
		ASSERT_EQ(OpenLeaderboardId(), id);
		ASSERT_EQ(m_client->fetches.size(), 1u);
		// Kept before going back, to be compared with the handle that the abort receives.
		const Client::RequestHandle pending = m_client->fetches[0].handle;

		// Back while the entries are on their way: the fetch is aborted.
		Tap(ImGuiCompatKey::Escape, &Draw);
		EXPECT_EQ(OpenLeaderboardId(), 0u);
		EXPECT_EQ(m_client->aborted, (std::vector<Client::RequestHandle>{pending}));
		Frame(&Draw);
		Frame(&Draw);
		// The pointer is still good, since ImGui keeps its windows while the context lives, also
		// when they aren't drawn for a few frames.
		EXPECT_EQ(content->Scroll.y, 700.0f);
		// A row's ImGui id is made from the leaderboard's id as text, within the list's window.
		// The focus is therefore on the leaderboard that was opened, not merely on the same place.
		EXPECT_EQ(GImGui->NavId, content->GetID(std::to_string(id).c_str()));
	}
} // namespace AchievementsWindowsTest

// --- Against the fake service ------------------------------------------------------------------------

namespace AchievementsWindowsTest
{
	// The runtime client over the downloader, logged in and with game 55 loaded from the fake service
	// on 127.0.0.1, in the module's state in place of the fake client.
	class ServiceWindowsTest : public Fixture
	{
	protected:
		int DisplayHeight() const override { return 3000; }

		void SetUp() override
		{
			Fixture::SetUp();
			// A proxy set in the environment could take the requests that are meant for the
			// service on this machine.
			for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
				unsetenv(name);
			ASSERT_TRUE(m_service.IsRunning());
			// The host is set before the client is created and its first request sent. TearDown()
			// puts it back for the tests that follow.
			AchievementsClient::SetHost(m_service.Host());
			FakeAchievementsService::Account account;
			account.token = "tok7f3a9c0d1e2b";
			m_service.AddUser("alice", account);
			m_service.AddGame(kHash, 55, kPatchData);
			m_service.SetUnlocks(55, false, {8});
			std::vector<FakeAchievementsService::RankedEntry> ranking;
			// Scores fall from 500 by one per entry, so the order is the rank: position 12 puts
			// "alice" at rank 13 of 25.
			for (int i = 0; i < 25; i++)
				ranking.push_back({i == 12 ? std::string("alice") : "player" + std::to_string(i + 1), 500 - i, 1600000000});
			m_service.SetLeaderboardEntries(30, ranking);
			// The badges of the unlocked achievement 8 and of the locked achievement 7.
			m_service.SetImage("/Badge/00043.png", "unlocked badge bytes");
			m_service.SetImage("/Badge/00042_lock.png", "locked badge bytes");

			auto lock = Achievements::GetLock();
			Achievements::ModuleState& state = Achievements::State();
			// The process id keeps test processes running at the same time apart. The folder is
			// emptied first, so a badge found in it later must have been fetched by this test.
			m_image_folder = (std::filesystem::temp_directory_path() /
								 ("gsr-achievement-images-" + std::to_string(getpid()))).string();
			std::filesystem::remove_all(m_image_folder);
			std::filesystem::create_directories(m_image_folder);
			m_old_image_folder = state.image_folder;
			state.image_folder = m_image_folder;
			// The client goes before the downloader is replaced. The base class's pointer led to
			// that client, so it is cleared too and must not be used in these tests.
			state.client.reset();
			m_client = nullptr;
			state.downloader = HTTPDownloader::Create("gsrunner-tests");
			ASSERT_TRUE(state.downloader);
			// The client gets a plain pointer to the downloader, which the state therefore has to
			// keep for as long as the client lives. Every memory read succeeds and gives zeros.
			state.client = AchievementsClient::Create(state.downloader.get(), [](uint32_t, uint8_t* dest, uint32_t count) {
				std::fill(dest, dest + count, 0);
				return count;
			});
			ASSERT_TRUE(state.client);
			// Starts at a value other than success, so a completion that never ran fails the
			// checks below as well.
			int login = -1;
			int load = -1;
			state.client->BeginLoginWithToken("alice", "tok7f3a9c0d1e2b", [&login](int result, const char*) { login = result; });
			state.client->BeginLoadGame(kHash, [&load](int result, const char*) { load = result; });
			// Runs both requests to their end. The completions write to the local variables above,
			// so they must have run before this function returns.
			state.downloader->WaitForAllRequests();
			ASSERT_EQ(login, AchievementsClient::RESULT_OK);
			ASSERT_EQ(load, AchievementsClient::RESULT_OK);
		}

		// The client is destroyed first, because it uses the downloader. Requests still under way
		// are then finished before the downloader goes as well. The downloader may be missing if
		// SetUp() stopped early. The base class comes last and finds both already released.
		void TearDown() override
		{
			Achievements::ClearUIState();
			{
				auto lock = Achievements::GetLock();
				Achievements::State().client.reset();
				if (Achievements::State().downloader)
					Achievements::State().downloader->WaitForAllRequests();
				Achievements::State().downloader.reset();
				Achievements::State().image_folder = m_old_image_folder;
			}
			std::filesystem::remove_all(m_image_folder);
			AchievementsClient::SetHost({});
			Fixture::TearDown();
		}

		// Runs the requests the window started, and their completions.
		static void Pump()
		{
			// Takes the lock for the whole wait, so the completions change the state while it is
			// held. A frame has to follow before the result can be seen.
			auto lock = Achievements::GetLock();
			Achievements::State().downloader->WaitForAllRequests();
		}

		// Used both to register the game with the service and to load it, so the two always agree.
		static constexpr const char* kHash = "0123456789abcdef0123456789abcdef";
		static constexpr const char* kPatchData = R"({"ID":55,"Title":"Test Game","ConsoleID":21,"ImageIcon":"/Images/012345.png",
			"Achievements":[
			{"ID":7,"Title":"First Steps","Description":"Reach five","Flags":3,"Points":5,"MemAddr":"0xH0010=5","Author":"t","BadgeName":"00042","Created":1,"Modified":2},
			{"ID":8,"Title":"Old Friend","Description":"Meet one","Flags":3,"Points":1,"MemAddr":"0xH0011=1","Author":"t","BadgeName":"00043","Created":1,"Modified":2}],
			"Leaderboards":[
			{"ID":30,"Mem":"STA:0xH0020=1::CAN:0xH0020=2::SUB:0xH0020=3::VAL:0xH0021","Format":"SCORE","Title":"High Score","Description":"d","LowerIsBetter":false,"Hidden":false}]})";

		FakeAchievementsService m_service;
		std::string m_image_folder;
		std::string m_old_image_folder;
	};

	TEST_F(ServiceWindowsTest, LoadedGameListsItsAchievementsAndPagesThroughItsLeaderboard)
	{
		ASSERT_TRUE(Achievements::OpenAchievementsWindow());
		Frame([]() { Achievements::DrawAchievementsWindow(); });
		EXPECT_FALSE(SidebarDrawn()) << "the service's games have one set";
		const DrawnAchievementList window = AchievementList();
		ASSERT_EQ(window.rows.size(), 2u);
		// Achievement 8 was unlocked at the service and 7 was not, which gives one row in each
		// section, the unlocked one first.
		EXPECT_EQ(SectionHeadings(window), (std::vector<std::string>{"Unlocked", "Locked"}));
		EXPECT_EQ(window.rows[0].title, "Old Friend");
		EXPECT_EQ(window.rows[0].points, "1 point");
		EXPECT_EQ(window.rows[1].title, "First Steps");
		// Their badges come into the image cache: the unlocked one's own, the locked one's "_lock".
		Pump();
		EXPECT_EQ(FileSystem::ReadFileToString(m_image_folder + "/achievement_00043.png"), "unlocked badge bytes");
		EXPECT_EQ(FileSystem::ReadFileToString(m_image_folder + "/achievement_00042_lock.png"), "locked badge bytes");

		auto draw = []() { Achievements::DrawLeaderboardsWindow(); };
		ASSERT_TRUE(Achievements::OpenLeaderboardsWindow());
		Frame(draw);
		const DrawnBoardList boards = BoardList();
		ASSERT_EQ(TestDrawList::Texts(boards.boards), (std::vector<std::string>{"High Score"}));
		// The click starts the request for the entries near the user, the pump completes it, and
		// the next frame draws them.
		ClickAt(boards.boards[0].bounds, draw);
		Pump();
		Frame(draw);
		const std::vector<DrawnEntry> nearby = Entries();
		ASSERT_EQ(nearby.size(), 10u);
		// Counted, because the checks inside the loop would also pass if no row were highlighted
		// at all.
		size_t highlighted = 0;
		for (const DrawnEntry& entry : nearby)
		{
			if (entry.highlighted)
			{
				EXPECT_EQ(entry.user, "alice");
				EXPECT_EQ(entry.rank, 13u);
				highlighted++;
			}
		}
		EXPECT_EQ(highlighted, 1u);

		// The best ranking: 20 from the top, then the last 5, and no more.
		Tap(ImGuiCompatKey::RightArrow, draw);
		// Each pump delivers one page and each frame asks for the next: first 20 entries, then 5.
		// As 5 is less than a full page, the third pump should have nothing to bring.
		Pump();
		Frame(draw);
		Pump();
		Frame(draw);
		Pump();
		Frame(draw);
		const std::vector<DrawnEntry> best = Entries();
		ASSERT_EQ(best.size(), 25u);
		EXPECT_EQ(best[0].rank, 1u);
		EXPECT_EQ(best[24].rank, 25u);
		EXPECT_FALSE(RankingShows("Loading..."));
		const auto pages = m_service.Requests("lbinfo");
		// The request near the user comes first, then the two pages. A fourth would mean that the
		// short page had not ended the ranking.
		ASSERT_EQ(pages.size(), 3u);
		EXPECT_EQ(pages[1].Field("o"), "");
		// The service counts from zero, so the page that starts at entry 21 is asked for with 20.
		EXPECT_EQ(pages[2].Field("o"), "20");
	}
} // namespace AchievementsWindowsTest
