// The input binding row: a menu row with the binding's text at its right or on a second line, and the
// clear-binding input over it. It is a unit of its own, outside the library's batches, so that a test
// program can put its own row in its place at the link.

#include "core/FullscreenUI/FullscreenUISettings.h"

#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenText.h"

#include <cfloat>
#include <cmath>

bool FullscreenUI::DrawInputBindingRowWidget(
	const char* str_id, const char* title, const char* value, bool two_lines, bool* hovered, bool* clear)
{
	using ImGuiFullscreen::BodyFont;
	using ImGuiFullscreen::LayoutScale;
	using ImGuiFullscreen::TitleFont;

	*hovered = false;
	*clear = false;
	bool visible = false;
	ImVec2 min, max;
	const bool clicked = ImGuiFullscreen::MenuButtonFrameWithBounds(str_id, true,
		two_lines ? ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT : ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY,
		&visible, hovered, &min, &max, 0, 0.7f);
	if (!visible)
		return false;

	// Where a menu row puts the line between its title and its summary.
	const float split_y = min.y + std::ceil(ImGuiFullscreenText::LineHeight(TitleFont)) + std::ceil(LayoutScale(4.0f));
	if (!two_lines)
	{
		const float value_width = ImGuiFullscreenText::Measure(TitleFont, FLT_MAX, 0.0f, value).x;
		const ImRect title_bb(min, ImVec2(max.x - value_width, split_y));
		ImGuiFullscreenText::PushFont(TitleFont);
		ImGuiFullscreen::RenderAlignedTextClipped(title_bb.Min, title_bb.Max, title, nullptr, nullptr,
			ImVec2(0.0f, 0.0f), &title_bb);
		const ImRect row_bb(min, max);
		ImGuiFullscreen::RenderAlignedTextClipped(min, max, value, nullptr, nullptr, ImVec2(1.0f, 0.5f), &row_bb);
		ImGuiFullscreenText::PopFont();
	}
	else
	{
		const ImRect title_bb(min, ImVec2(max.x, split_y));
		ImGuiFullscreenText::PushFont(TitleFont);
		ImGuiFullscreen::RenderAlignedTextClipped(title_bb.Min, title_bb.Max, title, nullptr, nullptr,
			ImVec2(0.0f, 0.0f), &title_bb);
		ImGuiFullscreenText::PopFont();
		const ImRect value_bb(ImVec2(min.x, split_y), max);
		ImGuiFullscreenText::PushFont(BodyFont);
		ImGuiFullscreen::RenderAlignedTextClipped(value_bb.Min, value_bb.Max, value, nullptr, nullptr,
			ImVec2(0.0f, 0.0f), &value_bb);
		ImGuiFullscreenText::PopFont();
	}

	*clear = *hovered && !clicked &&
			 (ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
				 ImGuiCompat::IsKeyPressed(ImGuiCompatKey::GamepadFaceLeft, false));
	return clicked;
}
