// The drawing helpers the achievements and leaderboards windows and the overlays share: sizes in
// layout units, text measured and drawn in a font of the full-screen UI, the module's translations
// and which set a row belongs to. GS thread.
#pragma once

#include "core/Achievements/Client/AchievementsClient.h"
#include "core/ImGui/ImGuiFullscreen.h"

#include <imgui.h>

#include <cstdint>
#include <string>

namespace Achievements
{
	// `v` layout units in pixels, rounded up.
	float LayoutUnits(float v);
	// A line of `font`, rounded up.
	float LayoutLineHeight(const ImGuiFullscreen::FontPair& font);
	// The size of `text` in `font`, wrapped at `wrap` pixels (0: not wrapped).
	ImVec2 LayoutMeasure(const ImGuiFullscreen::FontPair& font, const std::string& text, float wrap = 0.0f);
	// `text` at `pos`, optionally clipped and wrapped.
	void LayoutText(ImDrawList* dl, const ImGuiFullscreen::FontPair& font, const ImVec2& pos, ImU32 colour,
		const std::string& text, const ImVec4* clip = nullptr, float wrap = 0.0f);
	// `text` in a box, aligned (0 left/top .. 1 right/bottom) and clipped to it.
	void LayoutTextInBox(ImDrawList* dl, const ImGuiFullscreen::FontPair& font, const ImVec2& min, const ImVec2& max,
		ImU32 colour, const std::string& text, float align_x = 0.0f, float align_y = 0.0f);
	// The module's translation of `text`.
	std::string LayoutTr(const char* text);
	// Whether a row of set `subset_id` is listed while `open_subset` is open (0 and no open set: all).
	bool LayoutSubsetShown(const AchievementsClient::Subset* open_subset, uint32_t subset_id);
} // namespace Achievements
