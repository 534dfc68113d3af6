// The achievements overlays over a black picture, and the achievements window, each one frame drawn
// by the Vulkan device on the software Vulkan driver and by the OpenGL device on the software GL
// driver, read back and compared; the overlay boxes and the window's heading stand where the layout
// puts them on both.

#include "common/Timer.h"
#include "core/Achievements/AchievementsInternal.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "tests/TestResources.h"
#include "tests/support/FakeAchievementsClient.h"
#include "tests/core/GS/Renderers/UI/UIFrameSupport.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"

#include "common/HTTP/HTTPDownloader.h"
#include "tests/support/AchievementsTestSeams.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

// A namespace of its own: the test files of this folder are built as one unit.
namespace AchievementsFrameTest
{
	constexpr int WIDTH = 1280;
	constexpr int HEIGHT = 720;

	constexpr auto At = &UIFrameSupport::At<WIDTH>;

	using UIFrameSupport::Near;

	// The module's state for the frame: a fake client with a list of three achievements, game 55,
	// two challenges, a measured progress and a tracker, at the default position (bottom right).
	class AchievementsScene
	{
	public:
		AchievementsScene()
		{
			auto client = std::make_unique<FakeAchievementsClient>();
			AchievementsClient::AchievementList list;
			for (uint32_t id = 1; id <= 3; id++)
			{
				AchievementsClient::Achievement& a = m_achievements.emplace_back();
				a.id = id;
				a.title = "Achievement " + std::to_string(id);
				a.description = "Does a thing";
				a.points = 5 * id;
				a.state = (id == 1) ? AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED : AchievementsClient::ACHIEVEMENT_STATE_ACTIVE;
				a.unlock_time = (id == 1) ? 1600000000 : 0;
				a.measured_progress = (id == 3) ? "3/10" : "";
				a.measured_percent = (id == 3) ? 30.0f : 0.0f;
				a.type = static_cast<uint8_t>(id - 1);
			}
			list.buckets.push_back({AchievementsClient::ACHIEVEMENT_BUCKET_UNLOCKED, 55, {m_achievements[0]}});
			list.buckets.push_back({AchievementsClient::ACHIEVEMENT_BUCKET_LOCKED, 55, {m_achievements[1], m_achievements[2]}});
			client->achievement_list = list;

			TestAchievements::GameInfo game;
			game.id = 55;
			game.title = "Test Game";
			game.has_achievements_or_leaderboards = true;
			TestAchievements::SetGame(game);

			auto lock = Achievements::GetLock();
			Achievements::ModuleState& state = Achievements::State();
			// The module's client always comes with its downloader.
			state.downloader = HTTPDownloader::Create("gsrunner-tests");
			state.client = std::move(client);
			state.game_summary = {3, 0, 1, 0, 30, 5};
			for (uint32_t i = 0; i < 2; i++)
			{
				Achievements::ChallengeIndicator indicator;
				indicator.achievement = &m_achievements[i + 1];
				indicator.badge_path = "fullscreenui/placeholder.png";
				indicator.time = Timer::FromValue(0);
				state.active_challenges.push_back(std::move(indicator));
			}
			state.progress_indicator.achievement = &m_achievements[2];
			state.progress_indicator.badge_path = "fullscreenui/placeholder.png";
			state.progress_indicator.time = Timer::FromValue(0);
			state.has_progress_indicator = true;
			Achievements::LeaderboardTracker tracker;
			tracker.tracker_id = 1;
			tracker.text = "1:23.45";
			tracker.time = Timer::FromValue(0);
			state.leaderboard_trackers.push_back(std::move(tracker));
		}

		~AchievementsScene()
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
				state.client.reset();
				state.downloader.reset();
			}
			TestAchievements::SetGame({});
		}

	private:
		std::deque<AchievementsClient::Achievement> m_achievements;
	};

	template <typename Device>
	std::vector<uint32_t> DrawFrame(Device* device, bool window)
	{
		g_render_device = device;
		ManualClock::Set(Timer::ConvertSecondsToValue(500.0));

		KorvuConfig::GSOptions options;
		const std::string old_resources = EmuFolders::Resources;
		EmuFolders::Resources = TestResources::StagedFolder();
		EXPECT_TRUE(ImGuiManager::Initialize(options, WIDTH, HEIGHT, 1.0f));
		ImGui::GetIO().IniFilename = nullptr;
		EXPECT_TRUE(ImGuiManager::InitializeFullscreenUI());

		std::vector<uint32_t> px;
		{
			AchievementsScene scene;
			if (window)
			{
				EXPECT_TRUE(Achievements::OpenAchievementsWindow());
			}
			// A few frames: the fonts of the layout are baked and the badges loaded.
			for (int i = 0; i < 10; i++)
			{
				ImGuiFullscreen::UploadAsyncTextures();
				ImGuiFullscreen::BeginLayout();
				if (window)
					Achievements::DrawAchievementsWindow();
				else
					Achievements::DrawIndicatorOverlays();
				ImGuiFullscreen::EndLayout();
				ImGuiFullscreen::ResetCloseMenuIfNeeded();
				ManualClock::Advance(Timer::ConvertSecondsToValue(0.1));
				if (i < 9)
					ImGuiManager::SkipFrame();
			}
			px = UIFrameSupport::RenderUIFrame(device, WIDTH, HEIGHT);
		}

		ImGuiManager::Shutdown(true);
		EmuFolders::Resources = old_resources;
		ManualClock::Release();
		return px;
	}

	void ExpectOverlays(const std::vector<uint32_t>& px)
	{
		ASSERT_EQ(px.size(), static_cast<size_t>(WIDTH * HEIGHT));
		// Black where nothing is drawn; the progress box's half-transparent grey fill (0x21 at half
		// over black) just inside its bottom-right corner, B + M above the bottom margin line.
		EXPECT_TRUE(Near(At(px, 640, 360), 0, 0, 0, 2));
		const uint32_t fill = At(px, 1270 - 4, 650 - 4);
		EXPECT_TRUE(Near(fill, 0x11, 0x11, 0x11, 4)) << std::hex << fill;
		// Its light border one pixel wide along the bottom edge.
		int border = 0;
		for (int y = 646; y < 652; y++)
			border += UIFrameSupport::Channel(At(px, 1200, y), 0) > 0x80 ? 1 : 0;
		EXPECT_GE(border, 1);
	}

	void ExpectWindow(const std::vector<uint32_t>& px)
	{
		ASSERT_EQ(px.size(), static_cast<size_t>(WIDTH * HEIGHT));
		// The heading's near-opaque grey (0x21 at 0.95) at its left edge, above the content's.
		const uint32_t heading = At(px, 3, 3);
		EXPECT_TRUE(Near(heading, 0x20, 0x20, 0x20, 4)) << std::hex << heading;
		// The summary's bar: its filled third and the rest in the theme's colours differ.
		const uint32_t bar_filled = At(px, 120, 86);
		const uint32_t bar_rest = At(px, 1200, 86);
		EXPECT_NE(bar_filled & 0xFFFFFFu, bar_rest & 0xFFFFFFu) << std::hex << bar_filled << " " << bar_rest;
	}

	TEST(AchievementsFrame, VulkanAndOpenGLDrawTheSameOverlaysAndWindow)
	{
		for (const bool window : {false, true})
		{
			SCOPED_TRACE(window ? "window" : "overlays");
			std::vector<uint32_t> vk_pixels;
			std::string skip;
			ASSERT_NO_FATAL_FAILURE(UIFrameSupport::DrawOnVulkan(
				"gsr_achievements_frame_vk", &skip, [&](GSDeviceVK* device) { vk_pixels = DrawFrame(device, window); }));
			if (!skip.empty())
				GTEST_SKIP() << skip;

			std::vector<uint32_t> gl_pixels;
			ASSERT_NO_FATAL_FAILURE(
				UIFrameSupport::DrawOnOpenGL([&](GSDeviceOGL* device) { gl_pixels = DrawFrame(device, window); }));

			for (const auto* frame : {&vk_pixels, &gl_pixels})
			{
				SCOPED_TRACE(frame == &vk_pixels ? "Vulkan" : "OpenGL");
				if (window)
					ExpectWindow(*frame);
				else
					ExpectOverlays(*frame);
			}
			ASSERT_EQ(vk_pixels.size(), gl_pixels.size());
			const size_t differing = UIFrameSupport::DifferingPixels(vk_pixels, gl_pixels);
			EXPECT_LT(differing, vk_pixels.size() / 500) << differing << " pixels differ";
		}
	}
} // namespace AchievementsFrameTest
