// What the tests of the achievements overlays and list windows share: the full-screen widget
// library over a real ImGui context at 1280 x 720 (scale 1) with the manual clock (the overlays fade
// by it too), a fake client in the module's state with game 55 identified, default "Achievements"
// options, and readers of what a frame put into ImGui's draw lists.
#pragma once

#include "core/Achievements/AchievementsInternal.h"
#include "core/Config.h"
#include "core/ImGui/ImGuiCompat.h"
#include "tests/support/FakeAchievementsClient.h"
#include "tests/core/ImGui/ImGuiFullscreenTestFixture.h"
#include "tests/support/AchievementsTestSeams.h"
#include "tests/support/DrawListReader.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Points and sizes compared exactly: the layout's numbers are whole pixels at scale 1.
inline bool operator==(const ImVec2& a, const ImVec2& b)
{
	return a.x == b.x && a.y == b.y;
}

inline void PrintTo(const ImVec2& v, std::ostream* os)
{
	*os << "(" << v.x << ", " << v.y << ")";
}

namespace AchievementsWindowsTest
{
	using TestDrawList::DrawnQuad;
	using TestDrawList::FilledShapes;
	using TestDrawList::QuadsWithTexture;

	inline ImU32 Rgba(float r, float g, float b, float a)
	{
		return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, a));
	}

	using TestDrawList::TextRun;

	// The text the window (or child window) `name` drew in the last frame, in drawing order, without
	// the black shadows under headings; empty when the window was not drawn.
	inline std::vector<TextRun> DrawnText(const char* name)
	{
		std::vector<TextRun> runs;
		if (const ImDrawList* const dl = TestDrawList::WindowDrawList(name))
		{
			for (TextRun& run : TestDrawList::TextRuns(dl))
			{
				if ((run.colour & ~IM_COL32_A_MASK) != 0)
					runs.push_back(std::move(run));
			}
		}
		return runs;
	}

	inline bool InFont(const TextRun& run, const ImGuiFullscreen::FontPair& font)
	{
		return run.font == ImGuiCompat::GetFont(font.first, font.second);
	}

	// The glyphs at the right of a section heading.
	inline constexpr const char* kCollapsedGlyph = "\xef\x81\xb8"; // U+F078
	inline constexpr const char* kExpandedGlyph = "\xef\x81\xb7"; // U+F077

	// Whether `runs[i]` is a section heading: the collapse glyph follows it on its line.
	inline bool IsSectionHeading(const std::vector<TextRun>& runs, size_t i, bool* collapsed = nullptr)
	{
		if (i + 1 >= runs.size() || runs[i + 1].pos.y != runs[i].pos.y ||
			(runs[i + 1].text != kCollapsedGlyph && runs[i + 1].text != kExpandedGlyph))
		{
			return false;
		}
		if (collapsed)
			*collapsed = (runs[i + 1].text == kCollapsedGlyph);
		return true;
	}

	class Fixture : public ImGuiFullscreenTest::Fixture
	{
	protected:
		void SetUp() override
		{
			ImGuiFullscreenTest::Fixture::SetUp();
			m_old_options = EmuConfig.Achievements;
			EmuConfig.Achievements = KorvuConfig::AchievementsOptions();
			EmuConfig.Achievements.Enabled = true;

			auto client = std::make_unique<FakeAchievementsClient>();
			m_client = client.get();
			{
				auto lock = Achievements::GetLock();
				// The module's client always comes with its downloader.
				Achievements::State().downloader = HTTPDownloader::Create("gsrunner-tests");
				Achievements::State().client = std::move(client);
			}
			SetGame(true);
		}

		void TearDown() override
		{
			Achievements::ClearUIState();
			{
				auto lock = Achievements::GetLock();
				Achievements::ModuleState& state = Achievements::State();
				state.active_challenges.clear();
				state.leaderboard_trackers.clear();
				state.has_progress_indicator = false;
				state.progress_indicator = {};
				state.game_summary = {};
				state.hardcore_mode = false;
				state.has_leaderboard_fetch_failure = false;
				state.client.reset();
				state.downloader.reset();
			}
			TestAchievements::SetGame({});
			EmuConfig.Achievements = m_old_options;
			ImGuiFullscreenTest::Fixture::TearDown();
		}

		static void SetGame(bool identified)
		{
			TestAchievements::GameInfo game;
			if (identified)
			{
				game.id = 55;
				game.title = "Test Game";
				game.has_achievements_or_leaderboards = true;
			}
			TestAchievements::SetGame(game);
		}

		// A stopwatch that started `seconds` before the manual clock's now.
		static Timer StartedAgo(double seconds)
		{
			return Timer::FromValue(Timer::GetCurrentValue() - Timer::ConvertSecondsToValue(seconds));
		}

		static ImTextureID Placeholder()
		{
			return ImGuiFullscreen::GetTextureHandle(ImGuiFullscreen::GetPlaceholderTexture().get());
		}

		static ImDrawList* Background() { return ImGui::GetBackgroundDrawList(); }

		// Clicks the centre of a rectangle over three frames of `draw`.
		void ClickAt(const ImRect& r, const std::function<void()>& draw)
		{
			ImGuiCompat::AddMousePosEvent(r.GetCenter().x, r.GetCenter().y);
			Frame(draw);
			ImGuiCompat::AddMouseButtonEvent(0, true);
			Frame(draw);
			ImGuiCompat::AddMouseButtonEvent(0, false);
			Frame(draw);
			ImGuiCompat::AddMousePosEvent(-100.0f, -100.0f);
			Frame(draw);
		}

		FakeAchievementsClient* m_client = nullptr;

	private:
		KorvuConfig::AchievementsOptions m_old_options;
	};
} // namespace AchievementsWindowsTest
