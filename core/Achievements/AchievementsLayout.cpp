/*
 * Rounds layout sizes up to whole pixels and puts text on a draw list. LayoutTextInBox measures
 * its text unwrapped, works out the position and hands both to LayoutText with the box as clip. No
 * state of its own is kept; results follow the current layout scale.
 */
#include "core/Achievements/AchievementsLayout.h"

#include "core/Host.h"
#include "core/ImGui/ImGuiFullscreenText.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

float Achievements::LayoutUnits(float v)
{
	return std::ceil(v * ImGuiFullscreen::GetLayoutScale());
}

float Achievements::LayoutLineHeight(const ImGuiFullscreen::FontPair& font)
{
	return std::ceil(ImGuiFullscreenText::LineHeight(font));
}

ImVec2 Achievements::LayoutMeasure(const ImGuiFullscreen::FontPair& font, const std::string& text, float wrap)
{
	return ImGuiFullscreenText::Measure(font, FLT_MAX, wrap, text.c_str(), text.c_str() + text.size());
}

void Achievements::LayoutText(ImDrawList* dl, const ImGuiFullscreen::FontPair& font, const ImVec2& pos, ImU32 colour,
	const std::string& text, const ImVec4* clip, float wrap)
{
	ImGuiFullscreenText::Add(dl, font, pos, colour, text.c_str(), text.c_str() + text.size(), wrap, clip);
}

void Achievements::LayoutTextInBox(ImDrawList* dl, const ImGuiFullscreen::FontPair& font, const ImVec2& min,
	const ImVec2& max, ImU32 colour, const std::string& text, float align_x, float align_y)
{
	const ImVec2 size = LayoutMeasure(font, text);
	// Text larger than the box leaves negative room: 140 pixels centred in 100 would start 20
	// before min.x. The max keeps the start at the edge, so the clip cuts the end.
	const ImVec2 pos(std::max(min.x, min.x + (max.x - min.x - size.x) * align_x),
		std::max(min.y, min.y + (max.y - min.y - size.y) * align_y));
	const ImVec4 clip(min.x, min.y, max.x, max.y);
	LayoutText(dl, font, pos, colour, text, &clip);
}

std::string Achievements::LayoutTr(const char* text)
{
	return Host::TranslateToString("Achievements", text);
}

bool Achievements::LayoutSubsetShown(const AchievementsClient::Subset* open_subset, uint32_t subset_id)
{
	return subset_id == 0 || !open_subset || open_subset->id == subset_id;
}
