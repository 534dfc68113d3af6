// One frame of the full-screen UI (a menu, a message dialog with the navigation highlight, footer
// hints, a toast and an SVG icon) drawn by the Vulkan device on the software Vulkan driver and by
// the OpenGL device on the software GL driver, read back and compared; the palette's colours stand
// where the widgets put them on both.

#include "common/RGBA8Image.h"
#include "common/Timer.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "tests/TestResources.h"
#include "tests/core/GS/Renderers/UI/UIFrameSupport.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A namespace of its own: the test files of this folder are built as one unit.
namespace FullscreenFrameTest
{
	constexpr int WIDTH = 1280;
	constexpr int HEIGHT = 720;


	constexpr auto At = &UIFrameSupport::At<WIDTH>;

	using UIFrameSupport::Channel;

	using UIFrameSupport::Near;

	// Where the frame put things, for the checks.
	struct Layout
	{
		ImRect dialog;
	};

	void DrawUI(Layout* layout)
	{
		using namespace ImGuiFullscreen;
		ImGuiFullscreen::UploadAsyncTextures();
		BeginLayout();
		if (BeginFullscreenWindow(ImVec2(0, 0), ImVec2(WIDTH, HEIGHT - 34), "menu", Palette::Window))
		{
			ResetFocusHere();
			BeginMenuButtons();
			MenuButton("Resume Game", "Returns to the game.");
			MenuButton("Settings", "Changes the settings.");
			MenuButton("Exit", nullptr);
			EndMenuButtons();
		}
		EndFullscreenWindow();
		SetStandardSelectionFooterText(true);
		if (GSTexture* icon = GetCachedSvgTexture("fullscreenui/media-cdrom.svg", ImVec2(64, 64), SvgFitFit))
		{
			ImGui::GetForegroundDrawList()->AddImage(
				static_cast<ImTextureID>(GetTextureHandle(icon)), ImVec2(1180, 20), ImVec2(1244, 84));
		}
		EndLayout();
		ResetCloseMenuIfNeeded();
		if (ImGuiWindow* dialog = ImGui::FindWindowByName("Confirm"))
			layout->dialog = dialog->Rect();
	}

	template <typename Device>
	std::vector<uint32_t> DrawFrame(Device* device, Layout* layout)
	{
		g_render_device = device;
		ManualClock::Set(Timer::ConvertSecondsToValue(500.0));

		KorvuConfig::GSOptions options;
		const std::string old_resources = EmuFolders::Resources;
		EmuFolders::Resources = TestResources::StagedFolder();
		EXPECT_TRUE(ImGuiManager::Initialize(options, WIDTH, HEIGHT, 1.0f));
		ImGui::GetIO().IniFilename = nullptr;
		EXPECT_TRUE(ImGuiManager::InitializeFullscreenUI());

		ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetKind::WindowChanged);
		GImGui->NavInputSource = ImGuiInputSource_Keyboard;
		// A few frames: the fonts of the layout are baked, the menu takes the cursor, the dialog
		// opens and the toast has faded in.
		for (int i = 0; i < 10; i++)
		{
			if (i == 2)
			{
				ImGuiFullscreen::OpenConfirmMessageDialog(
					"Confirm", "Leave the game?", [](bool) {}, true, "Yes", "No");
				ImGuiFullscreen::ShowToast("", "Settings saved.", 10.0f);
			}
			ImGuiFullscreen::ForceKeyNavEnabled();
			DrawUI(layout);
			ManualClock::Advance(Timer::ConvertSecondsToValue(0.1));
			if (i < 9)
				ImGuiManager::SkipFrame();
		}

		std::vector<uint32_t> px = UIFrameSupport::RenderUIFrame(device, WIDTH, HEIGHT);

		ImGuiManager::Shutdown(true);
		EmuFolders::Resources = old_resources;
		ManualClock::Release();
		return px;
	}

	void ExpectFrame(const std::vector<uint32_t>& px, const Layout& layout)
	{
		ASSERT_EQ(px.size(), static_cast<size_t>(WIDTH * HEIGHT));
		// The footer bar in the theme's accent ("Dark": 2E2E2E) along the bottom, left of its hints.
		EXPECT_TRUE(Near(At(px, 5, HEIGHT - 5), 0x2E, 0x2E, 0x2E, 2)) << std::hex << At(px, 5, HEIGHT - 5);
		EXPECT_TRUE(Near(At(px, 5, HEIGHT - 30), 0x2E, 0x2E, 0x2E, 2));
		// The hints' light text at the bar's right end.
		int hint_text = 0;
		for (int y = HEIGHT - 30; y < HEIGHT - 4; y++)
			for (int x = WIDTH - 400; x < WIDTH - 10; x++)
				hint_text += Channel(At(px, x, y), 0) > 0xC0 ? 1 : 0;
		EXPECT_GT(hint_text, 100);
		// The toast: an accent box centred 54 px above the bottom (the footer shows); its lowest rows
		// are clear of text.
		const int toast_y = HEIGHT - 54 - 3;
		int toast_left = WIDTH / 2, toast_right = WIDTH / 2;
		while (toast_left > 0 && Near(At(px, toast_left - 1, toast_y), 0x2E, 0x2E, 0x2E, 2))
			toast_left--;
		while (toast_right < WIDTH - 1 && Near(At(px, toast_right + 1, toast_y), 0x2E, 0x2E, 0x2E, 2))
			toast_right++;
		EXPECT_LT(toast_left, WIDTH / 2 - 40) << std::hex << At(px, WIDTH / 2, toast_y);
		EXPECT_NEAR(toast_left + toast_right, WIDTH - 1, 2);
		// The dialog's popup colour (212121 at 242/255) just inside its bottom-left corner.
		ASSERT_GT(layout.dialog.GetWidth(), 0.0f);
		const uint32_t inside =
			At(px, static_cast<int>(layout.dialog.Min.x) + 12, static_cast<int>(layout.dialog.Max.y) - 12);
		EXPECT_TRUE(Near(inside, 0x21, 0x21, 0x21, 6)) << std::hex << inside;
		// The highlight frame on the default button, lighter than the fill, left of its text.
		int highlighted_rows = 0;
		for (int y = static_cast<int>(layout.dialog.Min.y); y < static_cast<int>(layout.dialog.Max.y); y++)
			highlighted_rows += Channel(At(px, static_cast<int>(layout.dialog.Min.x) + 25, y), 0) >= Channel(inside, 0) + 15;
		EXPECT_GT(highlighted_rows, 30);
		EXPECT_LT(highlighted_rows, 60);
		// The SVG icon: its grey ring (B0BEC5) between the hole and the rim, its transparent corner
		// showing what lies beneath (the pixel left of the icon).
		EXPECT_TRUE(Near(At(px, 1180 + 32, 20 + 6), 0xB0, 0xBE, 0xC5, 8)) << std::hex << At(px, 1212, 26);
		EXPECT_TRUE(Near(At(px, 1212, 52), 0x21, 0x21, 0x21, 4)) << std::hex << At(px, 1212, 52);
		EXPECT_EQ(At(px, 1180 + 1, 20 + 1) & 0xFFFFFFu, At(px, 1176, 21) & 0xFFFFFFu);
	}

	TEST(FullscreenFrame, VulkanAndOpenGLDrawTheSameFrame)
	{
		std::vector<uint32_t> vk_pixels;
		Layout vk_layout;
		std::string skip;
		ASSERT_NO_FATAL_FAILURE(UIFrameSupport::DrawOnVulkan(
			"gsr_fullscreen_frame_vk", &skip, [&](GSDeviceVK* device) { vk_pixels = DrawFrame(device, &vk_layout); }));
		if (!skip.empty())
			GTEST_SKIP() << skip;
		{
			SCOPED_TRACE("Vulkan");
			ExpectFrame(vk_pixels, vk_layout);
		}

		std::vector<uint32_t> gl_pixels;
		Layout gl_layout;
		ASSERT_NO_FATAL_FAILURE(
			UIFrameSupport::DrawOnOpenGL([&](GSDeviceOGL* device) { gl_pixels = DrawFrame(device, &gl_layout); }));
		{
			SCOPED_TRACE("OpenGL");
			ExpectFrame(gl_pixels, gl_layout);
		}

		ASSERT_EQ(vk_pixels.size(), gl_pixels.size());
		const size_t differing = UIFrameSupport::DifferingPixels(vk_pixels, gl_pixels);
		EXPECT_LT(differing, vk_pixels.size() / 500) << differing << " pixels differ";
	}
} // namespace FullscreenFrameTest
