// The ImGui manager without a device: context and scale, fonts prepared ahead of the context, the
// on-screen message queue (keys, limits, anchor None, removal) and the performance block's lines.

#include "core/Config.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"

#include "core/VMHooks.h"
#include "tests/core/ImGui/ImGuiTestFonts.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/TestOverlayTexts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace
{
	class ImGuiManagerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			TestOSD::ClearHere();
			ImGuiTestFonts::UseTextFace();
			ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
		}

		void TearDown() override
		{
			ImGuiManager::Shutdown(true);
			TestOSD::ClearHere();
			VMHooks::Clear();
			ImGuiOverlays::SetPerformanceProvider(nullptr);
		}

		// One presented frame as the GS renderer runs it.
		void PresentFrame()
		{
			ImGuiManager::RenderOSD();
			ImGui::Render();
			m_vertices = ImGui::GetDrawData()->TotalVtxCount;
			m_block = TestOverlays::PerformanceText();
			ImGuiManager::NewFrame();
		}

		KorvuConfig::GSOptions m_options;
		int m_vertices = 0; // drawn by the last presented frame
		std::string m_block; // the lines of its performance block
	};

	TEST_F(ImGuiManagerTest, ContextFollowsTheWindowAndTheScaleHasAFloor)
	{
		EXPECT_TRUE(ImGuiManager::HasContext());
		EXPECT_EQ(ImGuiManager::GetWindowWidth(), 640.0f);
		EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 480.0f);
		EXPECT_NE(ImGuiManager::GetStandardFont(), nullptr);
		EXPECT_NE(ImGuiManager::GetOSDFont(), nullptr);
		// The atlas waits for a device to make its texture.
		EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);

		ImGuiManager::WindowResized(800, 600, 2.0f);
		EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 800.0f);
		PresentFrame();
		EXPECT_EQ(ImGuiManager::GetGlobalScale(), 2.0f);
		EXPECT_EQ(ImGuiManager::GetOSDFontSize(), 24.0f);

		// An OSD scale of 10 % gives the floor of 0.5, not 0.2.
		m_options.OsdScale = 10.0f;
		ImGuiManager::RequestScaleUpdate();
		PresentFrame();
		EXPECT_EQ(ImGuiManager::GetGlobalScale(), 0.5f);

		// A minimised window (0 x 0) keeps the scale until it has a real size again.
		ImGuiManager::WindowResized(0, 0, 1.0f);
		m_options.OsdScale = 300.0f;
		ImGuiManager::RequestScaleUpdate();
		PresentFrame();
		EXPECT_EQ(ImGuiManager::GetGlobalScale(), 0.5f);
		ImGuiManager::WindowResized(320, 240, 1.0f);
		PresentFrame();
		EXPECT_EQ(ImGuiManager::GetGlobalScale(), 3.0f);

		ImGuiManager::Shutdown(false);
		EXPECT_FALSE(ImGuiManager::HasContext());
		EXPECT_EQ(ImGuiManager::GetStandardFont(), nullptr);
		// Frame calls without a context do nothing.
		ImGuiManager::NewFrame();
		ImGuiManager::SkipFrame();
		ImGuiManager::RenderOSD();
	}

	TEST_F(ImGuiManagerTest, KeyedMessagesReplaceEachOtherAndTheListKeepsTheNewest)
	{
		ImGuiManager::AddKeyedOSDMessage("k", "first", 10.0f);
		ImGuiManager::AddKeyedOSDMessage("k", "second", 10.0f);
		ImGuiManager::AddOSDMessage("plain", 10.0f);
		ImGuiManager::AddKeyedOSDMessage("k", "third", 10.0f);
		PresentFrame();
		EXPECT_EQ(TestOSD::Active(), (std::vector<std::string>{"third", "plain"}));

		// A key posted later replaces the shown message in place; a removal takes it off at once.
		ImGuiManager::AddKeyedOSDMessage("k", "fourth", 10.0f);
		ImGuiManager::AddIconOSDMessage("i", "*", "with icon", 10.0f);
		PresentFrame();
		EXPECT_EQ(TestOSD::Active(),
			(std::vector<std::string>{"fourth", "plain", "*  with icon"}));
		ImGuiManager::RemoveKeyedOSDMessage("k");
		PresentFrame();
		EXPECT_EQ(TestOSD::Active(), (std::vector<std::string>{"plain", "*  with icon"}));

		TestOSD::ClearHere();
		for (int i = 0; i < 600; i++)
			ImGuiManager::AddOSDMessage(std::to_string(i), 10.0f);
		PresentFrame();
		const std::vector<std::string> shown = TestOSD::Active();
		ASSERT_EQ(shown.size(), 512u);
		EXPECT_EQ(shown.front(), "88");
		EXPECT_EQ(shown.back(), "599");
	}

	TEST_F(ImGuiManagerTest, AnchorNoneKeepsNewMessagesOffTheScreen)
	{
		ImGuiManager::AddOSDMessage("before", 10.0f);
		PresentFrame();
		m_options.OsdMessagesPos = 0;
		ImGuiManager::AddOSDMessage("after", 10.0f);
		PresentFrame();
		EXPECT_EQ(TestOSD::Active(), (std::vector<std::string>{"before"}));
	}

	void TestFigures(ImGuiOverlays::PerformanceFigures* f)
	{
		f->internal_fps_method = 1;
		f->internal_fps = 59.94f;
		f->fps = 60.0f;
		f->speed = 100.0f;
		f->gs_stats = "Vulkan HW | 12 PRIM | 3 DRW";
		f->memory_stats = "";
		f->pending_vsyncs = 1;
		f->min_frame_time = 16.5f;
		f->avg_frame_time = 16.67f;
		f->max_frame_time = 17.25f;
		f->internal_width = 640;
		f->internal_height = 448;
		f->video_mode = "NTSC";
		f->interlace_mode = "Interlaced (Field)";
	}

	VMState s_overlay_vm_state = VMState::Running;

	TEST_F(ImGuiManagerTest, PerformanceBlockDrawsTheRunnersCounterLines)
	{
		m_options.OsdShowFPS = true;
		m_options.OsdShowGSStats = true;
		m_options.OsdShowResolution = true;
		ImGuiOverlays::SetPerformanceProvider(&TestFigures);

		// Without a VM nothing of the block is drawn.
		PresentFrame();
		EXPECT_EQ(m_block, "");

		VMHooks::Table vm;
		vm.get_state = []() { return s_overlay_vm_state; };
		VMHooks::Install(vm);
		s_overlay_vm_state = VMState::Running;
		PresentFrame();
		// The memory line came back empty and is skipped without a gap.
		EXPECT_EQ(m_block,
			"FPS: 59.94 [P]\n"
			"Vulkan HW | 12 PRIM | 3 DRW\n"
			"0 QF | Min: 16.50ms | Avg: 16.67ms | Max: 17.25ms\n"
			"640x448 NTSC Interlaced (Field)\n");

		// A paused VM hides the block (the paused indicator is switched off here).
		m_options.OsdShowIndicators = false;
		s_overlay_vm_state = VMState::Paused;
		EXPECT_GT(m_vertices, 0);
		PresentFrame();
		EXPECT_EQ(m_vertices, 0);
	}

	// What Initialize made: the atlas's texels and the size of the OSD font's file.
	struct ManagerAtlas
	{
		std::vector<unsigned int> texels;
		int width = 0;
		int height = 0;
		int osd_font_bytes = 0;

		static ManagerAtlas Capture()
		{
			ManagerAtlas atlas;
			unsigned char* pixels = nullptr;
			ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &atlas.width, &atlas.height);
			const unsigned int* const rgba = reinterpret_cast<const unsigned int*>(pixels);
			if (rgba)
				atlas.texels.assign(rgba, rgba + static_cast<size_t>(atlas.width) * static_cast<size_t>(atlas.height));
			if (const ImFont* osd = ImGuiManager::GetOSDFont(); osd && osd->ConfigData)
				atlas.osd_font_bytes = osd->ConfigData->FontDataSize;
			return atlas;
		}
	};

	class ImGuiManagerFontsTest : public ::testing::Test
	{
	protected:
		void SetUp() override { ImGuiTestFonts::UseTextFace(); }
		void TearDown() override { ImGuiManager::Shutdown(true); }
	};

	TEST_F(ImGuiManagerFontsTest, InitializeAfterPreparedFontsMakesWhatInitializeAloneMakes)
	{
		const std::string custom_path = ImGuiTestFonts::Path("test-faces.ttc");
		const int custom_bytes = static_cast<int>(ImGuiTestFonts::Read("test-faces.ttc").size());
		const int fixed_bytes = static_cast<int>(ImGuiTestFonts::Read("RobotoMono-Medium.ttf").size());
		const struct
		{
			const char* what;
			const char* prepared_font; // the custom OSD font when the fonts were prepared
			float prepared_scale;
			const char* font; // and when the context is made
			float scale;
		} cases[] = {
			{"the same font and scale", "", 1.0f, "", 1.0f},
			{"the same custom font", "custom", 1.0f, "custom", 1.0f},
			{"another scale", "", 2.0f, "", 1.0f},
			{"the custom font dropped", "custom", 1.0f, "", 1.0f},
			{"a custom font named since", "", 1.0f, "custom", 1.0f},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			const auto options_for = [&](const char* font) {
				KorvuConfig::GSOptions options;
				options.OsdFontPath = (font[0] != '\0') ? custom_path : std::string();
				return options;
			};
			const KorvuConfig::GSOptions options = options_for(c.font);
			ASSERT_TRUE(ImGuiManager::Initialize(options, 640, 480, c.scale));
			const ManagerAtlas alone = ManagerAtlas::Capture();
			ImGuiManager::Shutdown(true);
			ASSERT_FALSE(alone.texels.empty());
			EXPECT_EQ(alone.osd_font_bytes, (c.font[0] != '\0') ? custom_bytes : fixed_bytes);

			{
				// The options are read during the call only.
				const KorvuConfig::GSOptions prepared_options = options_for(c.prepared_font);
				ImGuiManager::PrepareFonts(prepared_options, c.prepared_scale);
			}
			EXPECT_TRUE(ImGuiCompat::HasBackgroundBake());
			ASSERT_TRUE(ImGuiManager::Initialize(options, 640, 480, c.scale));
			EXPECT_FALSE(ImGuiCompat::HasBackgroundBake());
			const ManagerAtlas prepared = ManagerAtlas::Capture();
			EXPECT_EQ(prepared.osd_font_bytes, alone.osd_font_bytes);
			EXPECT_EQ(prepared.width, alone.width);
			EXPECT_EQ(prepared.height, alone.height);
			EXPECT_TRUE(prepared.texels == alone.texels);
			ImGuiManager::Shutdown(true);
		}
	}

	TEST_F(ImGuiManagerFontsTest, PreparedFontsAreDroppedWhenNoContextFollowsOrOneExists)
	{
		KorvuConfig::GSOptions options;
		// The device could not be made.
		ImGuiManager::PrepareFonts(options, 1.0f);
		EXPECT_TRUE(ImGuiCompat::HasBackgroundBake());
		ImGuiManager::DiscardPreparedFonts();
		EXPECT_FALSE(ImGuiCompat::HasBackgroundBake());

		// Other text faces handed in: the bake read the old ones.
		ImGuiManager::PrepareFonts(options, 1.0f);
		EXPECT_TRUE(ImGuiCompat::HasBackgroundBake());
		ImGuiTestFonts::UseTextFace();
		EXPECT_FALSE(ImGuiCompat::HasBackgroundBake());

		// The GS closed for good before a device was made.
		ImGuiManager::PrepareFonts(options, 1.0f);
		ImGuiManager::Shutdown(true);
		EXPECT_FALSE(ImGuiCompat::HasBackgroundBake());

		// With a context the fonts are that context's business.
		ASSERT_TRUE(ImGuiManager::Initialize(options, 640, 480, 1.0f));
		const int allocations = ImGui::GetIO().MetricsActiveAllocations;
		ImGuiManager::PrepareFonts(options, 1.0f);
		EXPECT_FALSE(ImGuiCompat::HasBackgroundBake());
		EXPECT_EQ(ImGui::GetIO().MetricsActiveAllocations, allocations);
		EXPECT_NE(ImGuiManager::GetStandardFont(), nullptr);
	}
} // namespace
