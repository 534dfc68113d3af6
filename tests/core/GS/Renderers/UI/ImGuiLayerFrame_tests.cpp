// One fixed frame of the on-screen UI layer (OSD messages with an icon, the dump overlay, the live
// options panel and a software cursor) drawn by the Vulkan device on the software Vulkan driver and
// by the OpenGL device on the software GL driver, read back and compared with each other; the
// panel's colours stand where the replayer puts them on both.

#include "common/RGBA8Image.h"
#include "common/Timer.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VM/GSDumpReplayer.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/TestResources.h"
#include "tests/core/GS/Renderers/UI/UIFrameSupport.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/support/TestImGuiInput.h"
#include "tests/support/TestOSDMessages.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
	constexpr int WIDTH = 640;
	constexpr int HEIGHT = 480;
	using UIFrameSupport::BLACK;

	constexpr auto At = &UIFrameSupport::At<WIDTH>;

	using UIFrameSupport::Channel;

	using UIFrameSupport::Near;

	// The frame drawn by `device` (made the current device) into a cleared target, read back.
	template <typename Device>
	std::vector<uint32_t> DrawFrame(Device* device, const std::string& cursor_image)
	{
		// The device installed its cursor-texture hook when it was made.
		g_render_device = device;

		// Messages at the bottom left, the dump overlay then at the top left.
		KorvuConfig::GSOptions options;
		options.OsdMessagesPos = 7;
		GSUpdateConfig(options);
		ImGuiManager::SetSoftwareCursor(1, cursor_image, 1.0f, 0xFFFFFFFFu);
		ImGuiManager::SetSoftwareCursorPosition(1, 320.0f, 440.0f);
		// The UI layer reads its fonts from the resources staged beside the program (the device set-ups
		// point the folder at the repository's shaders).
		const std::string old_resources = EmuFolders::Resources;
		EmuFolders::Resources = TestResources::StagedFolder();
		EXPECT_TRUE(ImGuiManager::Initialize(options, WIDTH, HEIGHT, 1.0f));
		EmuFolders::Resources = old_resources;
		EXPECT_TRUE(ImGuiManager::HasSoftwareCursor(1));

		// Only this frame's messages: a VM run before may have left its own posted.
		TestOSD::ClearHere();
		ImGuiManager::AddIconOSDMessage("saved", "\xe2\x80\xa2", "State saved to slot 1.", 60.0f);
		ImGuiManager::AddOSDMessage("Frame dump written.", 60.0f);
		ImGuiManager::RenderOSD();
		ImGuiManager::SkipFrame();
		// Past the messages' fade-in, so that both devices draw them fully opaque: the clock stops
		// there until the frame is read back.
		ManualClock::Advance(Timer::ConvertMillisecondsToValue(300.0));

		GSDumpReplayer::SetLiveMenuText("Opciones graficas",
			{"Renderizador (al reiniciar)\t<  Vulkan  >", "Resolucion interna\t<  2x (720p)  >", "Mostrar FPS\t<  No  >",
				"Cerrar menu"},
			1, "Flechas/cruceta: elegir y cambiar   Enter/A: aceptar   Esc/B o F1: cerrar");
		GSDumpReplayer::RenderUI();
		GSDumpReplayer::Internal::RenderLiveMenu();
		ImGuiManager::RenderOSD();

		std::vector<uint32_t> px = UIFrameSupport::RenderUIFrame(device, WIDTH, HEIGHT);

		ImGuiManager::Shutdown(true);
		TestOSD::ClearHere();
		ManualClock::Release();
		ImGuiManager::ClearSoftwareCursor(1);
		TestImGuiInput::Reset();
		GSDumpReplayer::SetLiveMenuText({}, {}, -1, {});
		GSUpdateConfig(KorvuConfig::GSOptions());
		return px;
	}

	// What both devices must show: the panel centred with its fill, outline and highlight, the
	// cursor's white square, light text in the overlay and message corners, black elsewhere.
	void ExpectFrame(const std::vector<uint32_t>& px)
	{
		ASSERT_EQ(px.size(), static_cast<size_t>(WIDTH * HEIGHT));
		// Panel: 4 lines, H = 8 + 13.8, P = 18: (4 + 2.5) H + 2 P = 177.7 high, centred.
		const float line = 8.0f + 1.15f * 12.0f;
		const float height = 6.5f * line + 36.0f;
		const int top = static_cast<int>((HEIGHT - height) / 2.0f);
		const int bottom = static_cast<int>((HEIGHT + height) / 2.0f);
		// The outline (opaque orange) crosses the centre column at the top and bottom edges.
		bool outline_top = false;
		bool outline_bottom = false;
		for (int y = top - 2; y <= top + 2; y++)
			outline_top |= Near(At(px, WIDTH / 2, y), 255, 160, 40, 40);
		for (int y = bottom - 2; y <= bottom + 2; y++)
			outline_bottom |= Near(At(px, WIDTH / 2, y), 255, 160, 40, 40);
		EXPECT_TRUE(outline_top);
		EXPECT_TRUE(outline_bottom);
		// The fill, 225/255 of (10, 10, 20) over black, just inside the top edge.
		EXPECT_TRUE(Near(At(px, WIDTH / 2, top + 8), 9, 9, 18, 3)) << std::hex << At(px, WIDTH / 2, top + 8);
		// The highlight of the second line, 220/255 of (40, 90, 200) over the fill, left of its text.
		const int highlight_y = static_cast<int>(top + 18.0f + 2.5f * line + 0.5f * 13.8f);
		int highlight = 0;
		for (int x = 0; x < WIDTH; x++)
			highlight += Near(At(px, x, highlight_y), 36, 79, 175, 6) ? 1 : 0;
		EXPECT_GT(highlight, 100) << std::hex << At(px, WIDTH / 2, highlight_y);
		// The cursor: a 16 x 16 white square centred at (320, 440).
		EXPECT_EQ(At(px, 320, 440) & 0xFFFFFFu, 0xFFFFFFu);
		EXPECT_EQ(At(px, 313, 433) & 0xFFFFFFu, 0xFFFFFFu);
		EXPECT_EQ(At(px, 330, 450), BLACK);
		// Light text at the top left (dump overlay) and a message box at the bottom left.
		int overlay_text = 0;
		for (int y = 8; y < 45; y++)
			for (int x = 8; x < 200; x++)
				overlay_text += (Channel(At(px, x, y), 0) > 0xC0) ? 1 : 0;
		EXPECT_GT(overlay_text, 40);
		int message_area = 0;
		for (int y = HEIGHT - 80; y < HEIGHT - 10; y++)
			for (int x = 10; x < 200; x++)
				message_area += (At(px, x, y) != BLACK) ? 1 : 0;
		EXPECT_GT(message_area, 500);
		EXPECT_EQ(At(px, WIDTH - 5, HEIGHT / 2), BLACK);
	}

	std::string WriteCursorImage(const std::filesystem::path& folder)
	{
		const std::string path = (folder / "cursor.png").string();
		EXPECT_TRUE(RGBA8Image(16, 16, std::vector<uint32_t>(256, 0xFFFFFFFFu)).SaveToFile(path));
		return path;
	}

	TEST(ImGuiLayerFrame, VulkanAndOpenGLDrawTheSameFrame)
	{
		TestTempDir dir("gsr_ui_frame");
		const std::string cursor_image = WriteCursorImage(dir.Path());

		std::vector<uint32_t> vk_pixels;
		std::string skip;
		ASSERT_NO_FATAL_FAILURE(UIFrameSupport::DrawOnVulkan(
			"gsr_ui_frame_vk", &skip, [&](GSDeviceVK* device) { vk_pixels = DrawFrame(device, cursor_image); }));
		if (!skip.empty())
			GTEST_SKIP() << skip;
		{
			SCOPED_TRACE("Vulkan");
			ExpectFrame(vk_pixels);
		}

		std::vector<uint32_t> gl_pixels;
		ASSERT_NO_FATAL_FAILURE(
			UIFrameSupport::DrawOnOpenGL([&](GSDeviceOGL* device) { gl_pixels = DrawFrame(device, cursor_image); }));
		{
			SCOPED_TRACE("OpenGL");
			ExpectFrame(gl_pixels);
		}

		// The two devices agree but for the odd edge pixel.
		ASSERT_EQ(vk_pixels.size(), gl_pixels.size());
		const size_t differing = UIFrameSupport::DifferingPixels(vk_pixels, gl_pixels);
		EXPECT_LT(differing, vk_pixels.size() / 500) << differing << " pixels differ";
	}
} // namespace
