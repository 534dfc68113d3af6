// One frame of the full-screen UI's landing page (heading, the row of items, footer) drawn through
// FullscreenUI::Render by the Vulkan device on the software Vulkan driver and by the OpenGL device on
// the software GL driver, read back and compared.

#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/Timer.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "tests/TestResources.h"
#include "tests/core/GS/Renderers/UI/UIFrameSupport.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/WallClock.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// A namespace of its own: the test files of this folder are built as one unit.
namespace LandingFrameTest
{
	constexpr int WIDTH = 1280;
	constexpr int HEIGHT = 720;


	std::time_t FixedTime()
	{
		return 1767323045;
	}

	constexpr auto At = &UIFrameSupport::At<WIDTH>;

	using UIFrameSupport::Channel;
	using UIFrameSupport::Near;

	template <typename Device>
	std::vector<uint32_t> DrawLanding(Device* device)
	{
		g_render_device = device;
		ManualClock::Set(Timer::ConvertSecondsToValue(500.0));
		TestWallClock::Set(FixedTime());
		FullscreenUI::InstallHooks();

		KorvuConfig::GSOptions options;
		const std::string old_resources = EmuFolders::Resources;
		EmuFolders::Resources = TestResources::StagedFolder();
		EXPECT_TRUE(ImGuiManager::Initialize(options, WIDTH, HEIGHT, 1.0f));
		ImGui::GetIO().IniFilename = nullptr;
		EXPECT_TRUE(ImGuiManager::InitializeFullscreenUI());
		EXPECT_EQ(TestFullscreenUI::GetMainWindow(), FullscreenUI::MainWindowType::Landing);

		GImGui->NavInputSource = ImGuiInputSource_Keyboard;
		// A few frames: the fonts of the layout are baked, the icons rendered and the first item
		// takes the cursor.
		for (int i = 0; i < 10; i++)
		{
			ImGuiFullscreen::ForceKeyNavEnabled();
			FullscreenUI::Render();
			ManualClock::Advance(Timer::ConvertSecondsToValue(0.1));
			if (i < 9)
				ImGuiManager::SkipFrame();
		}

		std::vector<uint32_t> px = UIFrameSupport::RenderUIFrame(device, WIDTH, HEIGHT);

		ImGuiManager::Shutdown(true);
		FullscreenUI::SetHooks(nullptr);
		TestWallClock::Release();
		EmuFolders::Resources = old_resources;
		ManualClock::Release();
		return px;
	}

	void ExpectLanding(const std::vector<uint32_t>& px)
	{
		ASSERT_EQ(px.size(), static_cast<size_t>(WIDTH * HEIGHT));
		// The heading and the footer in the "Dark" theme's accent (2E2E2E), clear of their texts.
		EXPECT_TRUE(Near(At(px, WIDTH / 2, 5), 0x2E, 0x2E, 0x2E, 2)) << std::hex << At(px, WIDTH / 2, 5);
		EXPECT_TRUE(Near(At(px, 5, HEIGHT - 5), 0x2E, 0x2E, 0x2E, 2)) << std::hex << At(px, 5, HEIGHT - 5);
		// The program's name in light text at the heading's left, the clock at its right.
		int name_text = 0;
		int clock_text = 0;
		for (int y = 10; y < 36; y++)
		{
			for (int x = 56; x < 200; x++)
				name_text += Channel(At(px, x, y), 0) > 0xC0 ? 1 : 0;
			for (int x = WIDTH - 200; x < WIDTH - 15; x++)
				clock_text += Channel(At(px, x, y), 0) > 0xC0 ? 1 : 0;
		}
		EXPECT_GT(name_text, 50);
		EXPECT_GT(clock_text, 50);
		// The window below the heading in the theme's window colour (212121), left of the items.
		EXPECT_TRUE(Near(At(px, 3, HEIGHT / 2), 0x21, 0x21, 0x21, 4)) << std::hex << At(px, 3, HEIGHT / 2);
		// The items' icons draw something other than the window colour in the middle band.
		int drawn = 0;
		for (int x = 0; x < WIDTH; x += 2)
			drawn += Near(At(px, x, HEIGHT / 2), 0x21, 0x21, 0x21, 4) ? 0 : 1;
		EXPECT_GT(drawn, 20);
	}

	TEST(LandingFrame, VulkanAndOpenGLDrawTheSameLandingPage)
	{
		static MemorySettingsInterface s_base;
		bool installed_base = false;
		{
			auto lock = Host::GetSettingsLock();
			if (!Host::Internal::GetBaseSettingsLayer())
			{
				Host::Internal::SetBaseSettingsLayer(&s_base);
				installed_base = true;
			}
		}
		setenv("TZ", "UTC", 1);
		tzset();

		std::vector<uint32_t> vk_pixels;
		std::string skip;
		ASSERT_NO_FATAL_FAILURE(UIFrameSupport::DrawOnVulkan(
			"gsr_landing_frame_vk", &skip, [&](GSDeviceVK* device) { vk_pixels = DrawLanding(device); }));
		if (!skip.empty())
			GTEST_SKIP() << skip;
		{
			SCOPED_TRACE("Vulkan");
			ExpectLanding(vk_pixels);
		}

		std::vector<uint32_t> gl_pixels;
		ASSERT_NO_FATAL_FAILURE(
			UIFrameSupport::DrawOnOpenGL([&](GSDeviceOGL* device) { gl_pixels = DrawLanding(device); }));
		{
			SCOPED_TRACE("OpenGL");
			ExpectLanding(gl_pixels);
		}

		ASSERT_EQ(vk_pixels.size(), gl_pixels.size());
		const size_t differing = UIFrameSupport::DifferingPixels(vk_pixels, gl_pixels);
		EXPECT_LT(differing, vk_pixels.size() / 500) << differing << " pixels differ";

		if (installed_base)
		{
			auto lock = Host::GetSettingsLock();
			static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())
				->SetLayer(LayeredSettingsInterface::LayerBase, nullptr);
		}
	}
} // namespace LandingFrameTest
