// The indicators over the game picture and the pause menu's challenge panel, read back from the
// background draw list at 1280 x 720 (M = 10, B = 50): where each "OverlayPosition" puts them, how
// badges step, the progress box above the challenges, the trackers' width from their text's length,
// fading with the fake clock and removal at the threshold, and nothing without a game.

#include "tests/core/Achievements/Windows/AchievementsWindowsTestSupport.h"

#include "core/ImGui/ImGuiFullscreenText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <deque>

namespace AchievementsWindowsTest
{
	// Puts indicator records straight into the module's state, runs one frame of the overlay or
	// pause-menu drawing, and checks the quads and boxes that frame left in the background draw
	// list. Each record holds a plain pointer to an achievement owned by the class, so the records
	// must be gone before the achievements are. Records start one second old by default, which is
	// past the fade-in, so a test that isn't about fading sees full opacity. Fading is driven by
	// the step given to each frame, which adds up from one draw to the next.
	class OverlaysTest : public Fixture
	{
	protected:
		// The base class empties the state's challenge, tracker and progress records first. They
		// point into m_achievements, so clearing that before them would leave the state with
		// dangling pointers.
		void TearDown() override
		{
			Fixture::TearDown();
			m_achievements.clear();
		}

		// The id is the deque's size after the insertion, so ids run 1, 2, 3 within a test. The
		// pointer stays owned by m_achievements.
		const AchievementsClient::Achievement* MakeAchievement(const std::string& title, const std::string& progress = {})
		{
			AchievementsClient::Achievement& a = m_achievements.emplace_back();
			a.id = static_cast<uint32_t>(m_achievements.size());
			a.title = title;
			a.measured_progress = progress;
			return &a;
		}

		// An empty `badge` makes a record without a picture. `age` is how long ago the record was
		// shown, or hidden when `active` is false, so it picks the point in the fade at which the
		// next frame finds it.
		void AddChallenge(const std::string& badge, bool active = true, double age = 1.0)
		{
			auto lock = Achievements::GetLock();
			Achievements::ChallengeIndicator indicator;
			indicator.achievement = MakeAchievement("Challenge " + badge);
			indicator.badge_path = badge;
			indicator.time = StartedAgo(age);
			indicator.active = active;
			Achievements::State().active_challenges.push_back(std::move(indicator));
		}

		// There is one progress slot, so a second call replaces the first. The flag has to be set
		// with it, since the slot itself is a plain member that exists whether or not it is in
		// use.
		void SetProgress(const std::string& text)
		{
			auto lock = Achievements::GetLock();
			Achievements::ModuleState& state = Achievements::State();
			state.progress_indicator.achievement = MakeAchievement("Collector", text);
			state.progress_indicator.badge_path = "progress_badge.png";
			state.progress_indicator.time = StartedAgo(1.0);
			state.progress_indicator.active = true;
			state.has_progress_indicator = true;
		}

		void AddTracker(uint32_t id, const std::string& text)
		{
			auto lock = Achievements::GetLock();
			Achievements::LeaderboardTracker tracker;
			tracker.tracker_id = id;
			tracker.text = text;
			tracker.time = StartedAgo(1.0);
			tracker.active = true;
			Achievements::State().leaderboard_trackers.push_back(std::move(tracker));
		}

		// Counts the records held, not those drawn: a challenge that is fading out still counts
		// until a frame removes it.
		static size_t ChallengeCount()
		{
			auto lock = Achievements::GetLock();
			return Achievements::State().active_challenges.size();
		}

		// `dt` moves the manual clock before the drawing, so a record of age 0 drawn with 0.05 is
		// seen at 0.05 s.
		void DrawOverlays(double dt = FRAME_TIME)
		{
			Frame([]() { Achievements::DrawIndicatorOverlays(); }, dt);
		}

		static ImRect Box(float x, float y, float w, float h) { return ImRect(x, y, x + w, y + h); }

		// The boxes' fill at full opacity.
		static ImU32 BoxFill() { return Rgba(0.13f, 0.13f, 0.13f, 0.5f); }

		// A deque because adding at its end leaves the existing elements where they are. A vector
		// could move them as it grows, and the pointers already stored in the state would dangle.
		std::deque<AchievementsClient::Achievement> m_achievements;
	};

	TEST_F(OverlaysTest, ChallengeBadgesSitAtTheAnchorAndStepByBadgeAndMargin)
	{
		struct PositionCase
		{
			uint8_t position;
			ImVec2 first;
			ImVec2 second;
		};
		// Positions count row by row over a 3 x 3 grid. Columns are at 10, (1280 - 50) / 2 = 615
		// and 1280 - 10 - 50 = 1220, rows at 10, (720 - 50) / 2 = 335 and 720 - 10 - 50 = 660. The
		// step is 50 + 10 = 60: rightwards in the left and centre columns, leftwards in the right
		// one, so 1220 is followed by 1160. In the centre column it is the first badge that is
		// centred, not the pair.
		const PositionCase cases[] = {
			{0, {10, 10}, {70, 10}},
			{1, {615, 10}, {675, 10}},
			{2, {1220, 10}, {1160, 10}},
			{3, {10, 335}, {70, 335}},
			{4, {615, 335}, {675, 335}},
			{5, {1220, 335}, {1160, 335}},
			{6, {10, 660}, {70, 660}},
			{7, {615, 660}, {675, 660}},
			{8, {1220, 660}, {1160, 660}},
			// Past the table: as 8.
			{200, {1220, 660}, {1160, 660}},
		};
		// The badges are found by this texture, so without it the counts below would prove
		// nothing.
		ASSERT_NE(Placeholder(), nullptr);
		AddChallenge("a.png");
		AddChallenge("b.png");
		// The same two records serve all ten cases, because an active record stays in the list
		// however many frames are drawn.
		for (const PositionCase& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.position));
			EmuConfig.Achievements.OverlayPosition = c.position;
			DrawOverlays();
			const std::vector<DrawnQuad> badges = QuadsWithTexture(Background(), Placeholder());
			ASSERT_EQ(badges.size(), 2u);
			EXPECT_EQ(badges[0].rect.Min, c.first);
			EXPECT_EQ(badges[0].rect.GetSize(), ImVec2(50, 50));
			EXPECT_EQ(badges[1].rect.Min, c.second);
			EXPECT_EQ(badges[0].colour, IM_COL32_WHITE);
		}
	}

	TEST_F(OverlaysTest, BadgeWithoutTextureTakesNoSpace)
	{
		// The record without a picture comes first on purpose: had it kept a slot, the second
		// badge would start at x = 70.
		AddChallenge("");
		AddChallenge("b.png");
		EmuConfig.Achievements.OverlayPosition = 0;
		DrawOverlays();
		const std::vector<DrawnQuad> badges = QuadsWithTexture(Background(), Placeholder());
		ASSERT_EQ(badges.size(), 1u);
		EXPECT_EQ(badges[0].rect.Min, ImVec2(10, 10));
	}

	TEST_F(OverlaysTest, ProgressBoxSitsAboveTheChallengesAndTrackersAboveIt)
	{
		// In the bottom right corner the groups stack upwards: challenges, then progress, then
		// trackers.
		EmuConfig.Achievements.OverlayPosition = 8;
		AddChallenge("a.png");
		AddChallenge("b.png");
		SetProgress("3/10");
		AddTracker(1, "1:23.45");
		DrawOverlays();

		const ImGuiFullscreen::FontPair& font = ImGuiFullscreen::BodyFont;
		const ImVec2 text = ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, "3/10");
		const std::vector<ImRect> boxes = FilledShapes(Background(), BoxFill());
		// Only the progress and tracker boxes have this fill, and they come in drawing order,
		// progress first.
		ASSERT_EQ(boxes.size(), 2u);
		// The challenges' row ends B + M above the bottom margin line (720 - 10).
		const ImRect progress = boxes[0];
		// The right edge is 1280 - 10 = 1270. The bottom is 720 - 10 - 50 - 10 = 650, the
		// challenges' row and one margin above the margin line.
		EXPECT_EQ(progress.Max, ImVec2(1270, 650));
		// The width is the text, the 50 wide badge and three margins: left, between the two, and
		// right. The height is 10 + 50 + 10 = 70.
		EXPECT_EQ(progress.GetSize(), ImVec2(text.x + 50 + 30, 70));
		// Its badge inside at (M, M).
		const std::vector<DrawnQuad> badges = QuadsWithTexture(Background(), Placeholder());
		// Two challenge badges and then the progress box's own, which is drawn after them and so
		// has index 2.
		ASSERT_EQ(badges.size(), 3u);
		EXPECT_EQ(badges[2].rect.Min, ImVec2(progress.Min.x + 10, progress.Min.y + 10));
		// The tracker above the progress box, M apart.
		EXPECT_EQ(boxes[1].Max, ImVec2(1270, progress.Min.y - 10));
	}

	TEST_F(OverlaysTest, TrackerWidthFollowsTheTextLengthNotItsGlyphs)
	{
		// Trackers only: they start at the anchor itself.
		EmuConfig.Achievements.Overlays = false;
		EmuConfig.Achievements.OverlayPosition = 0;
		AddChallenge("a.png");
		AddTracker(1, "1:23.45");
		AddTracker(2, "WWW.WWW");
		AddTracker(3, "7");
		DrawOverlays();

		const ImGuiFullscreen::FontPair& font = ImGuiFullscreen::BodyFont;
		const ImVec2 seven = ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, "\xef\x8b\xb2" "0000000");
		const ImVec2 one = ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, "\xef\x8b\xb2" "0");
		const std::vector<ImRect> boxes = FilledShapes(Background(), BoxFill());
		ASSERT_EQ(boxes.size(), 3u);
		EXPECT_EQ(boxes[0].Min, ImVec2(10, 10));
		EXPECT_EQ(boxes[0].GetSize(), ImVec2(seven.x + 20, seven.y + 20));
		// The letters are much wider than the digits, yet the box is the same size, as both texts
		// have seven characters.
		EXPECT_EQ(boxes[1].GetSize(), boxes[0].GetSize());
		EXPECT_EQ(boxes[1].Min, ImVec2(10, boxes[0].Max.y + 10));
		EXPECT_EQ(boxes[2].GetSize(), ImVec2(one.x + 20, one.y + 20));
		EXPECT_TRUE(QuadsWithTexture(Background(), Placeholder()).empty()) << "challenges are off";
	}

	TEST_F(OverlaysTest, IndicatorsFadeInAndOutAndGoAtTheThreshold)
	{
		EmuConfig.Achievements.OverlayPosition = 0;
		// Shown just now: half way in after 0.05 s.
		AddChallenge("a.png", true, 0.0);
		DrawOverlays(0.05);
		std::vector<DrawnQuad> badges = QuadsWithTexture(Background(), Placeholder());
		ASSERT_EQ(badges.size(), 1u);
		EXPECT_EQ(badges[0].colour, Rgba(1, 1, 1, 0.5f));
		// The clock is now at 0.15 s, past the 0.1 s fade-in, and the opacity stays at 1.
		DrawOverlays(0.1);
		EXPECT_EQ(QuadsWithTexture(Background(), Placeholder())[0].colour, IM_COL32_WHITE);

		// Hidden just now: half way out after 0.25 s, still there at 0.49 s, gone in the first frame at
		// or below 0.01.
		{
			auto lock = Achievements::GetLock();
			Achievements::ChallengeIndicator& indicator = Achievements::State().active_challenges.front();
			indicator.active = false;
			// The stopwatch has to restart with the change of `active`, since the fade-out is
			// measured from it.
			indicator.time = StartedAgo(0.0);
		}
		DrawOverlays(0.25);
		badges = QuadsWithTexture(Background(), Placeholder());
		ASSERT_EQ(badges.size(), 1u);
		EXPECT_EQ(badges[0].colour, Rgba(1, 1, 1, 0.5f));
		// 0.25 + 0.24 = 0.49 s of the 0.5 s fade-out leaves an opacity of 0.02, still above the
		// threshold.
		DrawOverlays(0.24);
		EXPECT_EQ(ChallengeCount(), 1u);
		EXPECT_EQ(QuadsWithTexture(Background(), Placeholder())[0].colour, Rgba(1, 1, 1, 0.02f));
		// At 0.496 s the opacity is 1 - 0.496 / 0.5 = 0.008, below 0.01, and this frame drops the
		// record.
		DrawOverlays(0.006);
		EXPECT_EQ(ChallengeCount(), 0u);
		DrawOverlays();
		EXPECT_TRUE(QuadsWithTexture(Background(), Placeholder()).empty());
	}

	TEST_F(OverlaysTest, HiddenTrackerAndProgressGoAfterFadingOut)
	{
		AddTracker(1, "100");
		SetProgress("1/2");
		{
			auto lock = Achievements::GetLock();
			Achievements::ModuleState& state = Achievements::State();
			state.leaderboard_trackers.front().active = false;
			// 0.6 s is past the whole 0.5 s fade-out, so a single frame is enough to remove both.
			state.leaderboard_trackers.front().time = StartedAgo(0.6);
			state.progress_indicator.active = false;
			state.progress_indicator.time = StartedAgo(0.6);
		}
		DrawOverlays();
		auto lock = Achievements::GetLock();
		EXPECT_TRUE(Achievements::State().leaderboard_trackers.empty());
		EXPECT_FALSE(Achievements::State().has_progress_indicator);
		// The slot is reset as well as its flag, so no old badge path is left behind.
		EXPECT_TRUE(Achievements::State().progress_indicator.badge_path.empty());
	}

	TEST_F(OverlaysTest, NothingIsDrawnWithoutAGameOrWithBothOptionsOff)
	{
		// Hidden 5 s ago, this challenge would be dropped by the first frame that handled the
		// challenges. Its survival below shows that they were not touched at all.
		AddChallenge("a.png", false, 5.0);
		AddTracker(1, "100");
		SetGame(false);
		DrawOverlays();
		EXPECT_TRUE(QuadsWithTexture(Background(), Placeholder()).empty());
		EXPECT_TRUE(FilledShapes(Background(), BoxFill()).empty());
		EXPECT_EQ(ChallengeCount(), 1u) << "nothing is removed either";

		SetGame(true);
		EmuConfig.Achievements.Overlays = false;
		EmuConfig.Achievements.LBOverlays = false;
		DrawOverlays();
		EXPECT_TRUE(FilledShapes(Background(), BoxFill()).empty());
		// With the option off the challenges are skipped as a whole, removal included, even though
		// a game is loaded.
		EXPECT_EQ(ChallengeCount(), 1u);

		SetGame(false);
		Frame([]() { Achievements::DrawPauseMenuChallenges(); });
		EXPECT_TRUE(QuadsWithTexture(Background(), Placeholder()).empty());
	}

	TEST_F(OverlaysTest, PauseMenuPanelListsTheChallengesWithBadges)
	{
		AddChallenge("a.png");
		AddChallenge("");
		AddChallenge("c.png");
		Frame([]() { Achievements::DrawPauseMenuChallenges(); });

		// Line heights are rounded up because the panel is laid out in whole pixels.
		const float L1 = std::ceil(ImGuiFullscreenText::LineHeight(ImGuiFullscreen::BodyFont));
		const float L2 = std::ceil(ImGuiFullscreenText::LineHeight(ImGuiFullscreen::TitleFont));
		const float TH = 10 + L1 + 10;
		const std::vector<ImRect> panel = FilledShapes(Background(), IM_COL32(0x21, 0x21, 0x21, 200));
		ASSERT_EQ(panel.size(), 1u);
		// Three records count in the height even though one has no badge.
		const float top = 10 + 18 + L2 + 2 * L1;
		EXPECT_EQ(panel[0].Min, ImVec2(1280 - 356 - 10, top));
		// The title part is one body line with a margin above and below, and each record adds 26 +
		// 10 = 36, so three add 108.
		EXPECT_EQ(panel[0].GetSize(), ImVec2(356, TH + 3 * (26 + 10)));
		// Rows only for the two with badges, one under the other.
		const std::vector<DrawnQuad> badges = QuadsWithTexture(Background(), Placeholder());
		ASSERT_EQ(badges.size(), 2u);
		EXPECT_EQ(badges[0].rect.Min, ImVec2(panel[0].Min.x + 10, top + TH));
		EXPECT_EQ(badges[0].rect.GetSize(), ImVec2(26, 26));
		// One step of 36 below the first, not 72: the record without a badge leaves no gap between
		// the rows.
		EXPECT_EQ(badges[1].rect.Min, ImVec2(panel[0].Min.x + 10, top + TH + 36));

		// No challenges: no panel.
		{
			auto lock = Achievements::GetLock();
			Achievements::State().active_challenges.clear();
		}
		Frame([]() { Achievements::DrawPauseMenuChallenges(); });
		EXPECT_TRUE(FilledShapes(Background(), IM_COL32(0x21, 0x21, 0x21, 200)).empty());
	}
} // namespace AchievementsWindowsTest
