// What the tests of the achievements overlays and list windows share: the full-screen widget
// library over a real ImGui context at 1280 x 720 (scale 1) with a fake clock (the overlays fade by
// it too), a fake client in the module's state with game 55 identified, default "Achievements"
// options, and readers of what a frame put into ImGui's draw lists.
#pragma once

#include "core/Achievements/AchievementsInternal.h"
#include "core/Config.h"
#include "tests/support/FakeAchievementsClient.h"
#include "tests/core/ImGui/ImGuiFullscreenTestFixture.h"
#include "tests/support/AchievementsTestSeams.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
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
	// A textured quad of a draw list: its rectangle and its tint.
	struct DrawnQuad
	{
		ImRect rect;
		ImU32 colour;
	};

	// The quads drawn with `texture`, in drawing order.
	inline std::vector<DrawnQuad> QuadsWithTexture(const ImDrawList* dl, ImTextureID texture)
	{
		std::vector<DrawnQuad> quads;
		for (const ImDrawCmd& cmd : dl->CmdBuffer)
		{
			if (cmd.UserCallback || cmd.TextureId != texture)
				continue;
			for (unsigned int i = 0; i + 6 <= cmd.ElemCount; i += 6)
			{
				ImRect rect(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
				ImU32 colour = 0;
				for (unsigned int k = 0; k < 6; k++)
				{
					const ImDrawVert& v = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + k]];
					rect.Add(v.pos);
					colour = v.col;
				}
				quads.push_back(DrawnQuad{rect, colour});
			}
		}
		return quads;
	}

	// The bounds of each filled shape of colour `colour`, in drawing order: a run of the list's
	// vertices in that colour or its transparent fringe.
	inline std::vector<ImRect> FilledShapes(const ImDrawList* dl, ImU32 colour)
	{
		std::vector<ImRect> shapes;
		const ImU32 fringe = colour & ~IM_COL32_A_MASK;
		bool in_run = false;
		for (const ImDrawVert& v : dl->VtxBuffer)
		{
			if (v.col == colour)
			{
				if (!in_run)
					shapes.emplace_back(v.pos, v.pos);
				else
					shapes.back().Add(v.pos);
				in_run = true;
			}
			else if (!(in_run && v.col == fringe))
			{
				in_run = false;
			}
		}
		// The inner vertices of an anti-aliased fill lie half a pixel inside its edge.
		auto snap = [](float v) { return std::round(v * 8.0f) / 8.0f; };
		for (ImRect& r : shapes)
		{
			r = ImRect(snap(r.Min.x - 0.5f), snap(r.Min.y - 0.5f), snap(r.Max.x + 0.5f), snap(r.Max.y + 0.5f));
		}
		return shapes;
	}

	inline ImU32 Rgba(float r, float g, float b, float a)
	{
		return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, a));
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
			TestAchievements::SetClock(&ImGuiFullscreenTest::FakeClock);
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
			TestAchievements::SetClock(nullptr);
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
		void ClickAt(const Achievements::Internal::DrawnRect& r, const std::function<void()>& draw)
		{
			ImGuiCompat::AddMousePosEvent((r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f);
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
