// The overlays as a test reads them back: the texts they drew into the current frame's draw lists
// (the background list and the frame-time graph's window), the graph's window, plot and grid as it
// drew them, and the values the overlays keep from frame to frame. Read on the thread that draws,
// while the frame is open or after ImGui::Render() and before the next frame starts.
#pragma once

#include "core/ImGui/ImGuiOverlays.h"
#include "core/ImGui/ImGuiOverlaysInternal.h"
#include "tests/support/DrawListReader.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace TestOverlays
{
	inline constexpr const char* GRAPH_WINDOW = "##frame_times";

	// One text as drawn: where its pen started, its tint and its size. A text whose alpha is 0 is not
	// drawn; a blank at its start moves `x` on by the blank's advance.
	struct DrawnText
	{
		std::string text;
		float x, y;
		uint32_t color;
		float size;
	};

	// The main viewport's background list when the current frame drew into it; null otherwise.
	inline const ImDrawList* BackgroundList()
	{
		const ImGuiContext& g = *GImGui;
		const ImGuiViewportP* const viewport = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
		if (!viewport->DrawLists[0] || viewport->DrawListsLastFrame[0] != g.FrameCount)
			return nullptr;
		return viewport->DrawLists[0];
	}

	// The frame-time graph's window when the current frame drew it; null otherwise.
	inline const ImGuiWindow* GraphWindow()
	{
		const ImGuiWindow* const window = ImGui::FindWindowByName(GRAPH_WINDOW);
		return (window && window->LastFrameActive == GImGui->FrameCount) ? window : nullptr;
	}

	inline void AppendTexts(const ImDrawList* dl, std::vector<DrawnText>* out)
	{
		if (!dl)
			return;
		for (const TestDrawList::TextRun& run : TestDrawList::TextRuns(dl))
			out->push_back(DrawnText{run.text, run.pos.x, run.pos.y, run.colour, run.size});
	}

	// The texts of the current frame's overlays in drawing order: those of the background list, then
	// the graph's labels and legend (shadows and emphasis copies included; the on-screen messages,
	// drawn after the overlays, too).
	inline std::vector<DrawnText> DrawnTexts()
	{
		std::vector<DrawnText> texts;
		AppendTexts(BackgroundList(), &texts);
		if (const ImGuiWindow* const graph = GraphWindow())
			AppendTexts(graph->DrawList, &texts);
		return texts;
	}

	// The lines of the performance block as drawn into `dl` from its vertex `first_vertex` on, in
	// drawing order, each ended by a newline: every text drawn right after the same text in the
	// shadow's tint, the shadow as far below it as to its right. The emphasis copies of a line's
	// labels have no shadow of their own and are left out; so are empty lines, which draw nothing.
	// The indicators and the other overlays draw their texts the same way: a test that reads the
	// block switches them off.
	inline std::string ShadowedLines(const ImDrawList* dl, int first_vertex = 0)
	{
		constexpr ImU32 shadow_colour = IM_COL32(0, 0, 0, 100);
		std::string lines;
		if (!dl)
			return lines;
		const std::vector<TestDrawList::TextRun> runs = TestDrawList::TextRuns(dl, ImGui::GetIO().Fonts, first_vertex);
		for (size_t i = 1; i < runs.size(); i++)
		{
			const TestDrawList::TextRun& shadow = runs[i - 1];
			const TestDrawList::TextRun& line = runs[i];
			const float dx = shadow.pos.x - line.pos.x;
			const float dy = shadow.pos.y - line.pos.y;
			if (shadow.colour == shadow_colour && line.colour != shadow_colour && shadow.text == line.text &&
				shadow.font == line.font && shadow.size == line.size && dx > 0.5f && std::fabs(dx - dy) < 0.05f)
			{
				lines.append(line.text);
				lines.push_back('\n');
			}
		}
		return lines;
	}

	// The performance block's lines as the current frame drew them (see ShadowedLines).
	inline std::string PerformanceText()
	{
		return ShadowedLines(BackgroundList());
	}

	// The performance block's lines that `pass` (an overlay pass) adds to the current frame, what
	// the frame drew before it left out.
	template <typename Pass>
	std::string PerformanceTextOfPass(Pass&& pass)
	{
		const int first_vertex = ImGui::GetBackgroundDrawList()->VtxBuffer.Size;
		pass();
		return ShadowedLines(BackgroundList(), first_vertex);
	}

	// The frame-time graph as the current frame drew it.
	struct Graph
	{
		bool drawn = false;
		ImRect window; // the graph's window
		ImRect plot; // the dark plot area
		int grid_lines = 0; // intervals: one label of each series per line, lines + 1 of them
	};

	inline Graph DrawnGraph()
	{
		Graph graph;
		const ImGuiWindow* const window = GraphWindow();
		if (!window)
			return graph;
		graph.drawn = true;
		graph.window = ImRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));
		const std::vector<ImRect> plots = TestDrawList::SolidRects(window->DrawList, IM_COL32(0, 0, 0, 60));
		if (!plots.empty())
			graph.plot = plots.front();
		int labels = 0;
		for (const TestDrawList::TextRun& run : TestDrawList::TextRuns(window->DrawList))
			labels += (run.colour == IM_COL32(100, 200, 255, 230));
		graph.grid_lines = labels - 1;
		return graph;
	}

	// The graph's display ranges as the smoothing stands (the upper bounds before the least span is
	// applied).
	inline const ImGuiOverlaysInternal::GraphRange& GraphRange()
	{
		return ImGuiOverlaysInternal::s_graph_range;
	}

	// The VM's values the overlays use (GS thread).
	inline const ImGuiOverlays::EmuSettings& EmuSettings()
	{
		return ImGuiOverlaysInternal::s_emu;
	}
} // namespace TestOverlays
