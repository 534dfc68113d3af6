// What the replayer draws over a presented frame, read from ImGui's draw lists: the dump overlay's
// two shadowed lines on the side where the OSD messages go (the messages stacking below them), and
// the live options panel centred on the display with its colours where they belong.

#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VM/GSDumpReplayer.h"

#include "common/Timer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestOSDMessages.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
	// The extent of the vertices of one colour.
	struct Extent
	{
		float min_x = FLT_MAX;
		float min_y = FLT_MAX;
		float max_x = -FLT_MAX;
		float max_y = -FLT_MAX;

		void Add(const ImVec2& p)
		{
			min_x = std::min(min_x, p.x);
			min_y = std::min(min_y, p.y);
			max_x = std::max(max_x, p.x);
			max_y = std::max(max_y, p.y);
		}
	};

	constexpr ImU32 SHADOW = IM_COL32(0, 0, 0, 100);
	constexpr ImU32 WHITE = IM_COL32(255, 255, 255, 255);

	constexpr ImU32 PANEL_FILL = 0xE1140A0Au;
	constexpr ImU32 PANEL_OUTLINE = 0xFF28A0FFu;
	constexpr ImU32 TITLE = 0xFF3CB4FFu;
	constexpr ImU32 HIGHLIGHT = 0xDCC85A28u;
	constexpr ImU32 LABEL = 0xFFD2C8C8u;
	constexpr ImU32 VALUE = 0xFFF0E6E6u;
	constexpr ImU32 SELECTED_VALUE = 0xFF5AC8FFu;
	constexpr ImU32 FOOTER = 0xFFAAA0A0u;
	constexpr ImU32 MESSAGE_FILL = IM_COL32(0x21, 0x21, 0x21, 255);

	class GSDumpReplayerUITest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			GSDumpReplayer::SetLiveMenuText({}, {}, -1, {});
			ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
		}

		void TearDown() override
		{
			GSDumpReplayer::SetLiveMenuText({}, {}, -1, {});
			ImGuiManager::Shutdown(true);
			GSUpdateConfig(KorvuConfig::GSOptions());
		}

		// Renders the open frame after `draw` and gathers its vertices by colour (list by list:
		// 0 is the background list, the last one the foreground list).
		std::vector<std::map<ImU32, Extent>> Draw(void (*draw)())
		{
			draw();
			ImGui::Render();
			std::vector<std::map<ImU32, Extent>> lists;
			const ImDrawData* const data = ImGui::GetDrawData();
			for (int n = 0; data && n < data->CmdListsCount; n++)
			{
				std::map<ImU32, Extent>& colours = lists.emplace_back();
				for (const ImDrawVert& v : data->CmdLists[n]->VtxBuffer)
					colours[v.col].Add(v.pos);
			}
			ImGuiManager::NewFrame();
			return lists;
		}

		KorvuConfig::GSOptions m_options;
	};

	TEST_F(GSDumpReplayerUITest, DumpOverlayFollowsTheMessagePosition)
	{
		enum Side
		{
			Left,
			Centre,
			Right
		};
		struct Case
		{
			uint8_t position;
			float window_scale;
			Side side;
		};
		const Case cases[] = {
			{1, 1.0f, Left}, {4, 1.0f, Left}, {7, 1.0f, Left}, {2, 1.0f, Centre}, {5, 1.0f, Centre}, {8, 1.0f, Centre},
			{3, 1.0f, Right}, {9, 1.0f, Right}, {0, 1.0f, Right}, {1, 2.0f, Left}, {3, 2.0f, Right},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "position " << int(c.position) << " scale " << c.window_scale);
			KorvuConfig::GSOptions options;
			options.OsdMessagesPos = c.position;
			options.OsdMargin = 10.0f;
			GSUpdateConfig(options);
			ImGuiManager::WindowResized(640, 480, c.window_scale);
			ImGuiManager::NewFrame();
			ASSERT_EQ(ImGuiManager::GetGlobalScale(), c.window_scale);

			const auto lists = Draw(&GSDumpReplayer::RenderUI);
			ASSERT_FALSE(lists.empty());
			const auto& background = lists.front();
			ASSERT_TRUE(background.count(WHITE));
			ASSERT_TRUE(background.count(SHADOW));
			const Extent text = background.at(WHITE);
			const Extent shadow = background.at(SHADOW);
			const float s = c.window_scale;
			const float margin = 10.0f * s;

			// The shadow is the text moved by ceil(scale) right and down.
			EXPECT_FLOAT_EQ(shadow.min_x - text.min_x, s);
			EXPECT_FLOAT_EQ(shadow.min_y - text.min_y, s);
			// Two lines from the top margin: the second starts a line and ceil(5 x scale) lower.
			EXPECT_GE(text.min_y, margin);
			EXPECT_LT(text.min_y, margin + 4.0f * s);
			EXPECT_GT(text.max_y, margin + ImGuiManager::GetOSDFontSize() + 5.0f * s);
			EXPECT_LT(text.max_y, margin + 2.0f * (ImGuiManager::GetOSDFontSize() + 5.0f * s));

			switch (c.side)
			{
				case Left:
					EXPECT_GE(text.min_x, margin);
					EXPECT_LT(text.min_x, margin + 2.0f * s);
					break;
				case Centre:
					EXPECT_NEAR((text.min_x + text.max_x) / 2.0f, 320.0f, 4.0f * s);
					break;
				case Right:
					EXPECT_LE(text.max_x, 640.0f - margin);
					EXPECT_GT(text.max_x, 640.0f - margin - 3.0f * s);
					break;
			}
		}
	}

	// OSD messages at the overlay's side stack below its two lines instead of covering them.
	TEST_F(GSDumpReplayerUITest, MessagesStackBelowTheDumpOverlay)
	{
		KorvuConfig::GSOptions options;
		options.OsdMessagesPos = 1;
		GSUpdateConfig(options);
		ImGuiManager::WindowResized(640, 480, 1.0f);
		ImGuiManager::NewFrame();
		ManualClock::Set(Timer::ConvertSecondsToValue(100.0));
		TestOSD::ClearHere();
		ImGuiManager::AddOSDMessage("Loading 'sample.gs'...", 10.0f);
		ImGuiManager::AddOSDMessage("Saving dumps as sample_frameN.png", 10.0f);
		// Past the fade-in, so the boxes are drawn opaque.
		ManualClock::Advance(Timer::ConvertMillisecondsToValue(200.0));

		const auto lists = Draw([]() {
			GSDumpReplayer::RenderUI();
			ImGuiManager::RenderOSD();
		});
		TestOSD::ClearHere();
		ManualClock::Release();
		ASSERT_FALSE(lists.empty());
		const auto& background = lists.front();
		ASSERT_TRUE(background.count(SHADOW));
		ASSERT_TRUE(background.count(MESSAGE_FILL));
		// Only the overlay's lines have a shadow; the boxes' fills start below it, at the margin.
		const Extent overlay = background.at(SHADOW);
		const Extent boxes = background.at(MESSAGE_FILL);
		EXPECT_GT(boxes.min_y, overlay.max_y);
		EXPECT_LT(boxes.min_y, overlay.max_y + 10.0f);
		EXPECT_NEAR(boxes.min_x, 10.0f, 1.0f);
		EXPECT_LT(overlay.min_y, 15.0f); // the lines themselves stay at the top margin
	}

	TEST_F(GSDumpReplayerUITest, LivePanelIsCentredWithItsColours)
	{
		// Nothing without lines.
		GSDumpReplayer::SetLiveMenuText("Title", {}, -1, "footer");
		for (const auto& list : Draw(&GSDumpReplayer::Internal::RenderLiveMenu))
			EXPECT_FALSE(list.count(PANEL_FILL));

		GSDumpReplayer::SetLiveMenuText("Opciones graficas",
			{"Renderizador (al reiniciar)\t<  Vulkan  >", "Mostrar FPS\t<  No  >", "Cerrar menu"}, 1,
			"Flechas/cruceta: elegir y cambiar");
		const auto lists = Draw(&GSDumpReplayer::Internal::RenderLiveMenu);
		ASSERT_FALSE(lists.empty());
		const auto& fg = lists.back();
		for (const ImU32 colour : {PANEL_FILL, PANEL_OUTLINE, TITLE, HIGHLIGHT, LABEL, VALUE, SELECTED_VALUE, WHITE, FOOTER})
			ASSERT_TRUE(fg.count(colour)) << std::hex << colour;

		// At scale 1: text A = 1.15 x 12, line H = 8 + A, inset P = 18, 3 lines + 2.5.
		const float A = 1.15f * 12.0f;
		const float H = 8.0f + A;
		const float P = 18.0f;
		// The outline, 2 px thick, reaches 1.5 px past the panel's edges on either side.
		Extent panel = fg.at(PANEL_OUTLINE);
		panel.min_x += 1.5f;
		panel.min_y += 1.5f;
		panel.max_x -= 1.5f;
		panel.max_y -= 1.5f;
		EXPECT_NEAR((panel.min_x + panel.max_x) / 2.0f, 320.0f, 0.5f);
		EXPECT_NEAR((panel.min_y + panel.max_y) / 2.0f, 240.0f, 0.5f);
		EXPECT_NEAR(panel.max_y - panel.min_y, 5.5f * H + 2.0f * P, 0.5f);
		const Extent fill = fg.at(PANEL_FILL);
		EXPECT_GE(fill.min_x, panel.min_x);
		EXPECT_LE(fill.max_y, panel.max_y);

		const float top = panel.min_y;
		const float left = panel.min_x;
		// The title, then the lines from 1.5 H below it; the selected one (the second) highlighted
		// from 2 px above to 4 px below its text, within half an inset of the sides.
		EXPECT_NEAR(fg.at(TITLE).min_y, top + P, 4.0f);
		const Extent highlight = fg.at(HIGHLIGHT);
		const float selected_y = top + P + 2.5f * H;
		EXPECT_NEAR(highlight.min_y, selected_y - 2.0f, 1.0f);
		EXPECT_NEAR(highlight.max_y, selected_y + A + 4.0f, 1.0f);
		EXPECT_NEAR(highlight.min_x, left + P / 2.0f, 1.5f);
		EXPECT_NEAR(highlight.max_x, panel.max_x - P / 2.0f, 1.5f);
		// The selected label is white on the highlight; the others are in the label colour.
		const Extent label = fg.at(WHITE);
		EXPECT_GE(label.min_y, highlight.min_y);
		EXPECT_LE(label.max_y, highlight.max_y);
		EXPECT_LT(fg.at(LABEL).min_y, highlight.min_y);
		EXPECT_GT(fg.at(LABEL).max_y, highlight.max_y);
		// Values share one column right of the labels; the unselected one is on the first line.
		EXPECT_NEAR(fg.at(SELECTED_VALUE).min_x, fg.at(VALUE).min_x, 2.0f);
		EXPECT_GT(fg.at(VALUE).min_x, label.max_x + 28.0f);
		EXPECT_LT(fg.at(VALUE).max_y, highlight.min_y);
		// The footer closes the panel, a quarter line below the last line's slot.
		EXPECT_NEAR(fg.at(FOOTER).min_y, top + P + 1.5f * H + 3.25f * H, 4.0f);
		EXPECT_LT(fg.at(FOOTER).max_y, panel.max_y - P + 4.0f);
	}
} // namespace
