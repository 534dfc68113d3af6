// Menu-button rows with the sliding highlight, the text routines, switches, the floating button, the
// navigation bar and the horizontal menu.

#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiFullscreenInternal.h"
#include "core/ImGui/ImGuiFullscreenText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

using namespace ImGuiFullscreen;
using namespace ImGuiFullscreenInternal;

namespace ImGuiFullscreenInternal
{
	AnimatedPoint s_highlight_min;
	AnimatedPoint s_highlight_max;
} // namespace ImGuiFullscreenInternal

namespace
{
	bool s_highlight_drawn = false;
	bool s_highlight_hovered = false;
	bool s_highlight_hovered_last_frame = false;

	std::vector<FontPair> s_font_stack;

	ImU32 PulseBorderColor()
	{
		const float p = std::min(1.0f, std::fabs(static_cast<float>(std::sin(0.75 * ImGui::GetTime()) * 1.1)));
		return ImGui::GetColorU32(ImGuiCol_Border, p);
	}

	void DrawHoveredFrame(const ImRect& bb, bool held, float hover_alpha)
	{
		const ImU32 fill = ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, hover_alpha);
		ImGui::PushStyleColor(ImGuiCol_Border, PulseBorderColor());
		DrawMenuButtonFrame(bb.Min, bb.Max, fill, true, LayoutScale(6.0f));
		ImGui::PopStyleColor();
	}

	// Title and summary rows: r is the width reserved at the right.
	struct RowText
	{
		bool visible;
		bool hovered;
		bool pressed;
		ImRect bb;
		ImRect title_bb;
		ImRect summary_bb;
		float wrap;
	};

	RowText TitleSummaryRow(const char* title, const char* summary, bool enabled, float height, const FontPair& font,
		const FontPair& summary_font, float r, ImGuiButtonFlags flags)
	{
		RowText row{};
		const ImGuiStyle& style = ImGui::GetStyle();
		row.wrap = ImGui::GetContentRegionAvail().x - 2.0f * style.FramePadding.x - r;
		const float title_line = ImGuiFullscreenText::LineHeight(font);
		if (summary && *summary && row.wrap > 0.0f)
		{
			const ImVec2 summary_size = ImGuiFullscreenText::Measure(summary_font, FLT_MAX, row.wrap, summary);
			height = std::max(
				height, std::ceil((title_line + LayoutScale(4.0f) + summary_size.y) * GetReciprocalLayoutScale()));
		}
		row.pressed =
			MenuButtonFrame(title, enabled, height, &row.visible, &row.hovered, &row.bb, flags, 0.7f);
		if (!row.visible)
			return row;
		row.title_bb = ImRect(row.bb.Min, ImVec2(row.bb.Max.x - r, row.bb.Min.y + title_line + LayoutScale(4.0f)));
		row.summary_bb = ImRect(ImVec2(row.bb.Min.x, row.title_bb.Max.y), ImVec2(row.bb.Max.x - r, row.bb.Max.y));
		return row;
	}

	void DrawTitleSummary(const RowText& row, const char* title, const char* summary, bool enabled,
		const FontPair& font, const FontPair& summary_font)
	{
		if (!enabled)
			ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
		ImGuiFullscreenText::PushFont(font);
		RenderAlignedTextClipped(row.title_bb.Min, row.title_bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f),
			&row.title_bb);
		ImGuiFullscreenText::PopFont();
		if (summary)
		{
			ImGuiFullscreenText::PushFont(summary_font);
			ImVec4 text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
			text.w *= 0.6f;
			ImGui::PushStyleColor(ImGuiCol_Text, text);
			if (row.wrap > 0.0f && *summary)
			{
				ImDrawList* const dl = ImGui::GetWindowDrawList();
				const ImVec4 clip(row.summary_bb.Min.x, row.summary_bb.Min.y, row.summary_bb.Max.x, row.summary_bb.Max.y);
				const float shadow = LayoutScale(1.0f);
				ImGuiFullscreenText::Add(dl, summary_font,
					ImVec2(row.summary_bb.Min.x + shadow, row.summary_bb.Min.y + shadow), IM_COL32(0, 0, 0, 64),
					summary, nullptr, row.wrap, &clip);
				ImGuiFullscreenText::Add(dl, summary_font, row.summary_bb.Min, ImGui::GetColorU32(ImGuiCol_Text),
					summary, nullptr, row.wrap, &clip);
			}
			ImGui::PopStyleColor();
			ImGuiFullscreenText::PopFont();
		}
		if (!enabled)
			ImGui::PopStyleColor();
	}

	// Position of the knob, 0 (off) to 1 (on), from the last activation of this row.
	bool SwitchProgress(ImGuiID id, float* p)
	{
		const ImGuiContext& g = *GImGui;
		if (g.LastActiveId != id)
			return false;
		*p = std::clamp(g.LastActiveIdTimer / 0.08f, 0.0f, 1.0f);
		return true;
	}

	ImVec2 SwitchPosition(const ImRect& bb, ImVec2* size)
	{
		*size = ImVec2(LayoutScale(50.0f), LayoutScale(25.0f));
		return ImVec2(bb.Max.x - size->x, bb.Min.y + (bb.GetHeight() - size->y) * 0.5f);
	}

	ImVec4 Lerp(const ImVec4& a, const ImVec4& b, float t)
	{
		return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
	}

	ImVec4 Rgb(int r, int g, int b)
	{
		return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
	}

	void DrawSwitch(const ImVec2& pos, const ImVec2& size, ImU32 track, ImU32 knob, float t)
	{
		ImDrawList* const dl = ImGui::GetWindowDrawList();
		const float k = size.y * 0.5f;
		dl->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), track, k);
		dl->AddCircleFilled(ImVec2(pos.x + k + t * (size.x - 2.0f * k), pos.y + k), k - 1.5f, knob, 32);
	}

	ImGuiID s_pending_enum_choice_id = 0;
	int32_t s_pending_enum_value = 0;
	bool s_pending_enum_changed = false;
} // namespace

// --- Text helpers ------------------------------------------------------------------------------------

float ImGuiFullscreenText::LineHeight(const FontPair& font)
{
	return ImGuiCompat::LineHeight(font.second);
}

ImVec2 ImGuiFullscreenText::Measure(const FontPair& font, float max_width, float wrap_width, const char* text,
	const char* text_end)
{
	if (!font.first)
		return ImVec2(0.0f, 0.0f);
	return ImGuiCompat::CalcTextSize(font.first, font.second, max_width, wrap_width, text, text_end);
}

void ImGuiFullscreenText::Add(ImDrawList* dl, const FontPair& font, const ImVec2& pos, ImU32 col, const char* text,
	const char* text_end, float wrap_width, const ImVec4* clip)
{
	if (!font.first)
		return;
	ImGuiCompat::AddText(dl, font.first, font.second, pos, col, text, text_end, wrap_width, clip);
}

void ImGuiFullscreenText::PushFont(const FontPair& font)
{
	s_font_stack.push_back(font);
	ImGui::PushFont(font.first ? ImGuiCompat::GetFont(font.first, font.second) : ImGui::GetFont());
}

void ImGuiFullscreenText::PopFont()
{
	if (!s_font_stack.empty())
		s_font_stack.pop_back();
	ImGui::PopFont();
}

FontPair ImGuiFullscreenText::Current()
{
	if (!s_font_stack.empty())
		return s_font_stack.back();
	ImFont* const font = ImGui::GetFont();
	return FontPair(font, ImGuiCompat::GetBakedSize(font));
}

const char* ImGuiFullscreenText::DisplayEnd(const char* text, const char* text_end)
{
	if (!text_end)
		text_end = text + std::strlen(text);
	for (const char* p = text; p + 1 < text_end; p++)
	{
		if (p[0] == '#' && p[1] == '#')
			return p;
	}
	return text_end;
}

// --- Rows ----------------------------------------------------------------------------------------------

void ImGuiFullscreen::BeginMenuButtons(uint32_t num_items, float y_align, float x_padding, float y_padding,
	float item_height)
{
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(x_padding, y_padding));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
	if (y_align != 0.0f)
	{
		const float total = static_cast<float>(num_items) * (LayoutScale(item_height) + 2.0f * LayoutScale(y_padding)) +
							2.0f * LayoutScale(y_padding);
		const float window_height = ImGui::GetWindowHeight();
		if (window_height > total)
			ImGui::SetCursorPosY(y_align * (window_height - total));
	}
	DrawAnimatedMenuHighlight();
}

void ImGuiFullscreen::EndMenuButtons()
{
	ImGui::PopStyleVar(4);
}

bool ImGuiFullscreen::MenuButtonFrame(const char* str_id, bool enabled, float height, bool* visible, bool* hovered,
	ImRect* bb, ImGuiButtonFlags flags, float hover_alpha)
{
	ImGuiWindow* const window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
	{
		*visible = false;
		*hovered = false;
		return false;
	}
	const ImGuiStyle& style = ImGui::GetStyle();
	const ImVec2 pos = window->DC.CursorPos;
	const ImVec2 size(ImGui::GetContentRegionAvail().x, LayoutScale(height) + style.FramePadding.y * 2.0f);
	*bb = ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
	const ImGuiID id = window->GetID(str_id);
	ImGui::ItemSize(size);

	bool pressed = false;
	if (enabled)
	{
		if (!ImGui::ItemAdd(*bb, id))
		{
			*visible = false;
			*hovered = false;
			return false;
		}
		*visible = true;
		bool held;
		pressed = ImGui::ButtonBehavior(*bb, id, hovered, &held, flags);
		if (*hovered)
			DrawHoveredFrame(*bb, held, hover_alpha);
	}
	else
	{
		if (ImGui::IsClippedEx(*bb, id))
		{
			*visible = false;
			*hovered = false;
			return false;
		}
		*visible = true;
		*hovered = false;
	}
	bb->Min.x += style.FramePadding.x;
	bb->Min.y += style.FramePadding.y;
	bb->Max.x -= style.FramePadding.x;
	bb->Max.y -= style.FramePadding.y;
	return pressed;
}

bool ImGuiFullscreen::MenuButtonFrameWithBounds(const char* str_id, bool enabled, float height, bool* visible,
	bool* hovered, ImVec2* min, ImVec2* max, ImGuiButtonFlags flags, float hover_alpha)
{
	ImRect bb;
	const bool pressed = MenuButtonFrame(str_id, enabled, height, visible, hovered, &bb, flags, hover_alpha);
	*min = bb.Min;
	*max = bb.Max;
	return pressed;
}

void ImGuiFullscreen::DrawMenuButtonFrame(const ImVec2& p_min, const ImVec2& p_max, ImU32 fill_col, bool border,
	float rounding)
{
	ImVec2 frame_min = p_min;
	ImVec2 frame_max = p_max;
	const ImGuiIO& io = ImGui::GetIO();
	if (io.NavVisible && ImGui::GetHoveredID() != ImGui::GetItemID())
	{
		if (s_highlight_hovered_last_frame)
		{
			s_highlight_min.Retarget(p_min);
			s_highlight_max.Retarget(p_max);
			s_highlight_min.Advance(io.DeltaTime);
			s_highlight_max.Advance(io.DeltaTime);
			frame_min = s_highlight_min.current;
			frame_max = s_highlight_max.current;
		}
		else
		{
			s_highlight_min.Jump(p_min);
			s_highlight_max.Jump(p_max);
		}
		s_highlight_hovered = true;
	}
	if (!s_highlight_drawn)
	{
		s_highlight_drawn = true;
		ImGui::RenderFrame(frame_min, frame_max, fill_col, border, rounding);
	}
}

void ImGuiFullscreen::DrawAnimatedMenuHighlight()
{
	if (!s_highlight_hovered_last_frame)
		return;
	const float dt = ImGui::GetIO().DeltaTime;
	s_highlight_min.Advance(dt);
	s_highlight_max.Advance(dt);
	ImGui::PushStyleColor(ImGuiCol_Border, PulseBorderColor());
	ImGui::RenderFrame(s_highlight_min.current, s_highlight_max.current,
		ImGui::GetColorU32(ImGuiCol_ButtonHovered, 0.7f), true, LayoutScale(6.0f));
	ImGui::PopStyleColor();
	s_highlight_drawn = true;
}

void ImGuiFullscreen::ResetMenuButtonFrame()
{
	s_highlight_hovered = false;
	s_highlight_hovered_last_frame = false;
}

void ImGuiFullscreenInternal::RotateMenuHighlight()
{
	s_highlight_drawn = false;
	s_highlight_hovered_last_frame = s_highlight_hovered;
	s_highlight_hovered = false;
}

void ImGuiFullscreen::RenderAlignedTextClipped(const ImVec2& pos_min, const ImVec2& pos_max, const char* text,
	const char* text_end, const ImVec2* text_size_if_known, const ImVec2& align, const ImRect* clip_rect)
{
	if (!text_end)
		text_end = text + std::strlen(text);
	const FontPair font = ImGuiFullscreenText::Current();
	const ImVec2 size =
		text_size_if_known ? *text_size_if_known : ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, text, text_end);
	ImVec2 pos = pos_min;
	if (align.x > 0.0f)
		pos.x = std::max(pos_min.x, pos_min.x + (pos_max.x - pos_min.x - size.x) * align.x);
	if (align.y > 0.0f)
		pos.y = std::max(pos_min.y, pos_min.y + (pos_max.y - pos_min.y - size.y) * align.y);

	ImDrawList* const dl = ImGui::GetWindowDrawList();
	ImRect clip = clip_rect ? *clip_rect : ImRect(pos_min, pos_max);
	const ImVec4 current = dl->_ClipRectStack.Size ? dl->_ClipRectStack.back() : ImVec4(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX);
	clip.ClipWith(ImRect(current.x, current.y, current.z, current.w));
	const ImVec4 clip4(clip.Min.x, clip.Min.y, clip.Max.x, clip.Max.y);
	const char* const display_end = ImGuiFullscreenText::DisplayEnd(text, text_end);
	const float shadow = LayoutScale(1.0f);
	ImGuiFullscreenText::Add(
		dl, font, ImVec2(pos.x + shadow, pos.y + shadow), IM_COL32(0, 0, 0, 64), text, display_end, 0.0f, &clip4);
	ImGuiFullscreenText::Add(dl, font, pos, ImGui::GetColorU32(ImGuiCol_Text), text, display_end, 0.0f, &clip4);
}

void ImGuiFullscreen::RenderShadowedTextClipped(ImDrawList* draw_list, const FontPair& font, const ImVec2& pos,
	ImU32 color, const char* text, const char* text_end, float wrap_width, const ImVec4* clip_rect, ImU32 shadow_color,
	bool hide_after_double_hash)
{
	if (!text_end)
		text_end = text + std::strlen(text);
	if (hide_after_double_hash)
		text_end = ImGuiFullscreenText::DisplayEnd(text, text_end);
	const float shadow = LayoutScale(1.0f);
	ImGuiFullscreenText::Add(
		draw_list, font, ImVec2(pos.x + shadow, pos.y + shadow), shadow_color, text, text_end, wrap_width, clip_rect);
	ImGuiFullscreenText::Add(draw_list, font, pos, color, text, text_end, wrap_width, clip_rect);
}

bool ImGuiFullscreen::MenuButton(const char* title, const char* summary, bool enabled, float height,
	const FontPair& font, const FontPair& summary_font)
{
	const RowText row = TitleSummaryRow(title, summary, enabled, height, font, summary_font, 0.0f, 0);
	if (!row.visible)
		return false;
	DrawTitleSummary(row, title, summary, enabled, font, summary_font);
	return row.pressed;
}

bool ImGuiFullscreen::MenuButtonWithoutSummary(const char* title, bool enabled, float height, const FontPair& font,
	const ImVec2& text_align)
{
	bool visible, hovered;
	ImRect bb;
	const bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb, 0, 0.7f);
	if (!visible)
		return false;
	const ImRect title_bb(bb.Min, ImVec2(bb.Max.x, bb.Min.y + ImGuiFullscreenText::LineHeight(font)));
	if (!enabled)
		ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
	ImGuiFullscreenText::PushFont(font);
	RenderAlignedTextClipped(title_bb.Min, title_bb.Max, title, nullptr, nullptr, text_align, &title_bb);
	ImGuiFullscreenText::PopFont();
	if (!enabled)
		ImGui::PopStyleColor();
	return pressed;
}

bool ImGuiFullscreen::MenuImageButton(const char* title, const char* summary, ImTextureID texture,
	const ImVec2& image_size, bool enabled, float height, const ImVec2& uv0, const ImVec2& uv1, const FontPair& font,
	const FontPair& summary_font)
{
	bool visible, hovered;
	ImRect bb;
	const bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb, 0, 0.7f);
	if (!visible)
		return false;
	ImDrawList* const dl = ImGui::GetWindowDrawList();
	dl->AddImage(texture, bb.Min, ImVec2(bb.Min.x + image_size.x, bb.Min.y + image_size.y), uv0, uv1,
		enabled ? IM_COL32(255, 255, 255, 255) : ImGui::GetColorU32(ImGuiCol_TextDisabled));
	const float left = bb.Min.x + image_size.x + LayoutScale(15.0f);
	const ImRect title_bb(
		ImVec2(left, bb.Min.y), ImVec2(bb.Max.x, bb.Min.y + ImGuiFullscreenText::LineHeight(font) + LayoutScale(4.0f)));
	const ImRect summary_bb(ImVec2(left, title_bb.Max.y), bb.Max);
	if (!enabled)
		ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
	ImGuiFullscreenText::PushFont(font);
	RenderAlignedTextClipped(title_bb.Min, title_bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &title_bb);
	ImGuiFullscreenText::PopFont();
	if (summary)
	{
		ImGuiFullscreenText::PushFont(summary_font);
		ImVec4 text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
		text.w *= 0.6f;
		ImGui::PushStyleColor(ImGuiCol_Text, text);
		RenderAlignedTextClipped(summary_bb.Min, summary_bb.Max, summary, nullptr, nullptr, ImVec2(0.0f, 0.0f), &summary_bb);
		ImGui::PopStyleColor();
		ImGuiFullscreenText::PopFont();
	}
	if (!enabled)
		ImGui::PopStyleColor();
	return pressed;
}

bool ImGuiFullscreen::MenuButtonWithValue(const char* title, const char* summary, const char* value, bool enabled,
	float height, const FontPair& font, const FontPair& summary_font)
{
	const float value_width = ImGui::CalcTextSize(value).x;
	const RowText row = TitleSummaryRow(title, summary, enabled, height, font, summary_font, value_width, 0);
	if (!row.visible)
		return false;
	DrawTitleSummary(row, title, summary, enabled, font, summary_font);
	if (!enabled)
		ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
	ImGuiFullscreenText::PushFont(font);
	RenderAlignedTextClipped(row.bb.Min, row.bb.Max, value, nullptr, nullptr, ImVec2(1.0f, 0.5f), &row.bb);
	ImGuiFullscreenText::PopFont();
	if (!enabled)
		ImGui::PopStyleColor();
	return row.pressed;
}

bool ImGuiFullscreen::ActiveButton(const char* title, bool is_active, bool enabled, float height, const FontPair& font)
{
	return ActiveButtonWithRightText(title, nullptr, is_active, enabled, height, font);
}

bool ImGuiFullscreen::ActiveButtonWithRightText(const char* title, const char* right_title, bool is_active,
	bool enabled, float height, const FontPair& font)
{
	if (is_active)
	{
		const ImGuiStyle& style = ImGui::GetStyle();
		const ImVec2 pos = ImGui::GetCursorScreenPos();
		const float border = style.FrameBorderSize;
		ImGui::RenderFrame(ImVec2(pos.x + border, pos.y + border),
			ImVec2(pos.x + ImGui::GetContentRegionAvail().x - border,
				pos.y + LayoutScale(height) + 2.0f * style.FramePadding.y - border),
			ImGui::GetColorU32(Palette::Accent), false, LayoutScale(6.0f));
	}
	bool visible, hovered;
	ImRect bb;
	const bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb, 0, 0.7f);
	if (!visible)
		return false;
	if (!enabled)
		ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
	ImGuiFullscreenText::PushFont(font);
	RenderAlignedTextClipped(bb.Min, bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
	if (right_title && *right_title)
	{
		const ImVec2 size = ImGuiFullscreenText::Measure(font, bb.GetWidth(), 0.0f, right_title);
		RenderAlignedTextClipped(ImVec2(bb.Max.x - size.x, bb.Min.y), bb.Max, right_title, nullptr, &size,
			ImVec2(0.0f, 0.0f), &bb);
	}
	ImGuiFullscreenText::PopFont();
	if (!enabled)
		ImGui::PopStyleColor();
	return pressed;
}

void ImGuiFullscreen::MenuHeading(const char* title, bool draw_line)
{
	bool visible, hovered;
	ImRect bb;
	MenuButtonFrame(title, false, LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, &visible, &hovered, &bb, 0, 0.7f);
	if (!visible)
		return;
	ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
	ImGuiFullscreenText::PushFont(TitleFont);
	RenderAlignedTextClipped(bb.Min, bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
	ImGuiFullscreenText::PopFont();
	ImGui::PopStyleColor();
	if (draw_line)
	{
		const float y = bb.Min.y + TitleFont.second + LayoutScale(5.0f);
		ImGui::GetWindowDrawList()->AddLine(ImVec2(bb.Min.x, y), ImVec2(bb.Max.x, y),
			ImGui::GetColorU32(ImGuiCol_TextDisabled), LayoutScale(1.0f));
	}
}

bool ImGuiFullscreen::MenuHeadingButton(const char* title, const char* value, bool enabled, bool draw_line)
{
	bool visible, hovered;
	ImRect bb;
	const bool pressed =
		MenuButtonFrame(title, enabled, LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, &visible, &hovered, &bb, 0, 0.7f);
	if (!visible)
		return false;
	if (!enabled)
		ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
	ImGuiFullscreenText::PushFont(TitleFont);
	RenderAlignedTextClipped(bb.Min, bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
	if (value)
	{
		const ImVec2 size = ImGuiFullscreenText::Measure(TitleFont, FLT_MAX, 0.0f, value);
		RenderAlignedTextClipped(
			ImVec2(bb.Max.x - size.x, bb.Min.y), bb.Max, value, nullptr, &size, ImVec2(0.0f, 0.0f), &bb);
	}
	ImGuiFullscreenText::PopFont();
	if (!enabled)
		ImGui::PopStyleColor();
	if (draw_line)
	{
		const float y = bb.Min.y + TitleFont.second + LayoutScale(5.0f);
		ImGui::GetWindowDrawList()->AddLine(ImVec2(bb.Min.x, y), ImVec2(bb.Max.x, y),
			ImGui::GetColorU32(ImGuiCol_TextDisabled), LayoutScale(1.0f));
	}
	return pressed;
}

bool ImGuiFullscreen::ToggleButton(const char* title, const char* summary, bool* v, bool enabled, float height,
	const FontPair& font, const FontPair& summary_font)
{
	const float r = LayoutScale(50.0f) + LayoutScale(8.0f);
	const RowText row =
		TitleSummaryRow(title, summary, enabled, height, font, summary_font, r, ImGuiButtonFlags_PressedOnClick);
	if (!row.visible)
		return false;
	if (row.pressed)
		*v = !*v;
	DrawTitleSummary(row, title, summary, enabled, font, summary_font);

	float t = *v ? 1.0f : 0.0f;
	float p;
	if (SwitchProgress(ImGui::GetItemID(), &p))
		t = *v ? p : (1.0f - p);
	ImVec2 size;
	const ImVec2 pos = SwitchPosition(row.bb, &size);
	if (enabled)
	{
		DrawSwitch(pos, size, ImGui::GetColorU32(Lerp(Rgb(140, 140, 140), Palette::ToggleOn, t)),
			ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, 1.0f)), t);
	}
	else
	{
		DrawSwitch(pos, size, ImGui::GetColorU32(Palette::Disabled), IM_COL32(200, 200, 200, 200), t);
	}
	return row.pressed;
}

bool ImGuiFullscreen::ThreeWayToggleButton(const char* title, const char* summary, std::optional<bool>* v,
	bool enabled, float height, const FontPair& font, const FontPair& summary_font)
{
	const float r = LayoutScale(50.0f) + LayoutScale(8.0f);
	const RowText row =
		TitleSummaryRow(title, summary, enabled, height, font, summary_font, r, ImGuiButtonFlags_PressedOnClick);
	if (!row.visible)
		return false;
	if (row.pressed)
	{
		if (!v->has_value())
			*v = true;
		else if (v->value())
			*v = false;
		else
			v->reset();
	}
	DrawTitleSummary(row, title, summary, enabled, font, summary_font);

	float t = v->has_value() ? (v->value() ? 1.0f : 0.0f) : 0.5f;
	float p;
	if (SwitchProgress(ImGui::GetItemID(), &p))
	{
		if (!v->has_value())
			t = p * 0.5f;
		else if (v->value())
			t = std::min(1.0f, p + 0.5f);
		else
			t = 1.0f - p;
	}
	ImVec2 size;
	const ImVec2 pos = SwitchPosition(row.bb, &size);
	if (enabled)
	{
		const float f = v->has_value() ? t : 0.0f;
		const ImVec4 base = v->has_value() ? (row.hovered ? Rgb(240, 81, 0) : Rgb(196, 81, 0)) :
											 (row.hovered ? Rgb(158, 158, 158) : Rgb(117, 117, 117));
		DrawSwitch(pos, size, ImGui::GetColorU32(Lerp(base, Palette::ToggleOn, f)),
			ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, 1.0f)), t);
	}
	else
	{
		DrawSwitch(pos, size, IM_COL32(117, 117, 117, 255), ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, 1.0f)), t);
	}
	return row.pressed;
}

bool ImGuiFullscreen::EnumChoiceButtonImpl(const char* title, const char* summary, int32_t* value_pointer,
	const char* (*to_display_name)(int32_t value, void* opaque), void* opaque, uint32_t count, bool enabled,
	float height, const FontPair& font, const FontPair& summary_font)
{
	const ImGuiID id = ImGui::GetCurrentWindow()->GetID(title);
	const bool pressed = MenuButtonWithValue(
		title, summary, to_display_name(*value_pointer, opaque), enabled, height, font, summary_font);
	if (pressed)
	{
		s_pending_enum_choice_id = id;
		s_pending_enum_value = -1;
		s_pending_enum_changed = false;
		ChoiceDialogOptions options;
		options.reserve(count);
		for (uint32_t i = 0; i < count; i++)
			options.emplace_back(to_display_name(static_cast<int32_t>(i), opaque), static_cast<uint32_t>(*value_pointer) == i);
		OpenChoiceDialog(title, false, std::move(options), [](int32_t index, const std::string&, bool) {
			if (index >= 0)
				s_pending_enum_value = index;
			s_pending_enum_changed = true;
			CloseChoiceDialog();
		});
	}

	bool changed = false;
	if (s_pending_enum_changed && s_pending_enum_choice_id == id)
	{
		// A cancelled dialog leaves the pending value as it was: only a chosen index counts.
		if (s_pending_enum_value >= 0 && static_cast<uint32_t>(s_pending_enum_value) < count &&
			*value_pointer != s_pending_enum_value)
		{
			*value_pointer = s_pending_enum_value;
			changed = true;
		}
		s_pending_enum_changed = false;
		s_pending_enum_value = -1;
		s_pending_enum_choice_id = 0;
	}
	return changed;
}

void ImGuiFullscreenInternal::ClearEnumChoicePending()
{
	s_pending_enum_value = -1;
	s_pending_enum_changed = false;
	s_pending_enum_choice_id = 0;
}

bool ImGuiFullscreen::FloatingButton(const char* text, float x, float y, float width, float height, float anchor_x,
	float anchor_y, bool enabled, const FontPair& font, ImVec2* out_position, bool repeat_button)
{
	const ImGuiStyle& style = ImGui::GetStyle();
	const ImVec2 text_size = ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, text);
	ImVec2 size(width, height);
	if (size.x < 0.0f)
		size.x = 2.0f * style.FramePadding.x + text_size.x;
	if (size.y < 0.0f)
		size.y = 2.0f * style.FramePadding.y + text_size.y;

	ImGuiWindow* const window = ImGui::GetCurrentWindow();
	const ImVec2 ws = window->Size;
	auto place = [](float anchor, float v, float item, float window_size) {
		if (anchor == -1.0f)
			return v - item;
		if (anchor == -0.5f)
			return v - 0.5f * item;
		if (anchor == 0.5f)
			return 0.5f * window_size - 0.5f * item - v;
		if (anchor == 1.0f)
			return window_size - item - v;
		return v;
	};
	const ImVec2 offset(place(anchor_x, x, size.x, ws.x), place(anchor_y, y, size.y, ws.y));
	if (out_position)
		*out_position = offset;
	if (window->SkipItems)
		return false;

	const ImVec2 base(window->Pos.x + offset.x, window->Pos.y + offset.y);
	ImRect bb(base, ImVec2(base.x + size.x, base.y + size.y));
	const ImGuiID id = window->GetID(text);
	bool pressed = false;
	if (enabled)
	{
		if (!ImGui::ItemAdd(bb, id))
			return false;
		bool hovered, held;
		ImGui::PushItemFlag(ImGuiItemFlags_ButtonRepeat, repeat_button);
		pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
		ImGui::PopItemFlag();
		if (hovered)
			DrawHoveredFrame(bb, held, 0.7f);
	}
	else if (ImGui::IsClippedEx(bb, id))
	{
		return false;
	}

	bb.Min.x += style.FramePadding.x;
	bb.Min.y += style.FramePadding.y;
	bb.Max.x -= style.FramePadding.x;
	bb.Max.y -= style.FramePadding.y;
	if (!enabled)
		ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
	ImGuiFullscreenText::PushFont(font);
	RenderAlignedTextClipped(bb.Min, bb.Max, text, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
	ImGuiFullscreenText::PopFont();
	if (!enabled)
		ImGui::PopStyleColor();
	return pressed;
}

// --- Navigation bar -------------------------------------------------------------------------------------

void ImGuiFullscreen::BeginNavBar(float x_padding, float y_padding)
{
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(x_padding, y_padding));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(LayoutScale(1.0f), 0.0f));
	PushPrimaryColor();
}

void ImGuiFullscreen::EndNavBar()
{
	PopPrimaryColor();
	ImGui::PopStyleVar(4);
}

void ImGuiFullscreen::NavTitle(const char* title, float height, const FontPair& font)
{
	ImGuiWindow* const window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return;
	const ImGuiStyle& style = ImGui::GetStyle();
	const ImVec2 text = ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, title);
	const ImVec2 pos = window->DC.CursorPos;
	const ImVec2 size(text.x, LayoutScale(height) + style.FramePadding.y * 2.0f);
	ImGui::ItemSize(ImVec2(size.x + style.FrameBorderSize + style.ItemSpacing.x,
		size.y + style.FrameBorderSize + style.ItemSpacing.y));
	ImGui::SameLine(0.0f, -1.0f);
	ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
	if (ImGui::IsClippedEx(bb, 0))
		return;
	bb.Min.y += style.FramePadding.y;
	bb.Max.y -= style.FramePadding.y;
	ImGuiFullscreenText::PushFont(font);
	RenderAlignedTextClipped(bb.Min, bb.Max, title, nullptr, &text, ImVec2(0.0f, 0.0f), &bb);
	ImGuiFullscreenText::PopFont();
}

void ImGuiFullscreen::RightAlignNavButtons(uint32_t num_items, float item_width)
{
	const ImGuiStyle& style = ImGui::GetStyle();
	ImGuiWindow* const window = ImGui::GetCurrentWindow();
	const float total = static_cast<float>(num_items) *
						(LayoutScale(item_width) + 2.0f * style.FramePadding.x + style.FrameBorderSize + style.ItemSpacing.x);
	ImGui::SetCursorPosX(window->InnerClipRect.Max.x - total - style.FramePadding.x);
}

bool ImGuiFullscreen::NavButton(const char* title, bool is_active, bool enabled, float width, float height,
	const FontPair& font)
{
	ImGuiWindow* const window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	const ImGuiStyle& style = ImGui::GetStyle();
	const ImVec2 text = ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, title);
	const ImVec2 pos = window->DC.CursorPos;
	const ImVec2 size((width < 0.0f ? text.x : LayoutScale(width)) + style.FramePadding.x * 2.0f,
		LayoutScale(height) + style.FramePadding.y * 2.0f);
	ImGui::ItemSize(ImVec2(size.x + style.FrameBorderSize + style.ItemSpacing.x,
		size.y + style.FrameBorderSize + style.ItemSpacing.y));
	ImGui::SameLine(0.0f, -1.0f);
	ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
	const ImGuiID id = window->GetID(title);
	bool pressed = false;
	if (enabled)
	{
		if (!ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus))
			return false;
		bool hovered, held;
		pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_NoNavFocus);
		if (hovered)
		{
			DrawMenuButtonFrame(bb.Min, bb.Max,
				ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, 0.7f), true,
				LayoutScale(6.0f));
		}
	}
	else if (ImGui::IsClippedEx(bb, id))
	{
		return false;
	}
	bb.Min.x += style.FramePadding.x;
	bb.Min.y += style.FramePadding.y;
	bb.Max.x -= style.FramePadding.x;
	bb.Max.y -= style.FramePadding.y;
	ImGui::PushStyleColor(ImGuiCol_Text,
		ImGui::GetColorU32(enabled ? (is_active ? ImGuiCol_Text : ImGuiCol_TextDisabled) : ImGuiCol_ButtonHovered));
	ImGuiFullscreenText::PushFont(font);
	RenderAlignedTextClipped(bb.Min, bb.Max, title, nullptr, &text, ImVec2(0.0f, 0.0f), &bb);
	ImGuiFullscreenText::PopFont();
	ImGui::PopStyleColor();
	return pressed;
}

bool ImGuiFullscreen::NavTab(const char* title, bool is_active, bool enabled, float width, float height,
	const ImVec4& background, const FontPair& font)
{
	ImGuiWindow* const window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	const ImGuiStyle& style = ImGui::GetStyle();
	const ImVec2 text = ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, title);
	const ImVec2 pos = window->DC.CursorPos;
	const ImVec2 size(width < 0.0f ? text.x : LayoutScale(width), LayoutScale(height));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
	ImGui::ItemSize(ImVec2(size.x + style.FrameBorderSize, size.y + style.FrameBorderSize));
	ImGui::SameLine(0.0f, -1.0f);
	ImGui::PopStyleVar();
	ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
	const ImGuiID id = window->GetID(title);
	bool pressed = false;
	bool hovered = false;
	if (enabled)
	{
		if (!ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus))
			return false;
		bool held;
		pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_NoNavFocus);
		if (hovered)
		{
			DrawMenuButtonFrame(bb.Min, bb.Max,
				ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, 0.7f), true,
				LayoutScale(6.0f));
		}
	}
	else if (ImGui::IsClippedEx(bb, id))
	{
		return false;
	}
	if (!enabled || !hovered)
	{
		ImVec4 colour = background;
		if (!is_active)
			colour.w *= 0.5f;
		ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(colour), false, LayoutScale(6.0f));
	}
	const float dx = std::max(0.0f, (size.x - text.x) * 0.5f);
	const float dy = std::max(0.0f, (size.y - text.y) * 0.5f);
	bb.Min.x += dx;
	bb.Max.x -= dx;
	bb.Min.y += dy;
	bb.Max.y -= dy;
	ImGui::PushStyleColor(ImGuiCol_Text,
		ImGui::GetColorU32(enabled ? (is_active ? ImGuiCol_Text : ImGuiCol_TextDisabled) : ImGuiCol_ButtonHovered));
	ImGuiFullscreenText::PushFont(font);
	RenderAlignedTextClipped(bb.Min, bb.Max, title, nullptr, &text, ImVec2(0.0f, 0.0f), &bb);
	ImGuiFullscreenText::PopFont();
	ImGui::PopStyleColor();
	return pressed;
}

// --- Horizontal menu ------------------------------------------------------------------------------------

bool ImGuiFullscreen::BeginHorizontalMenu(const char* name, const ImVec2& position, const ImVec2& size,
	uint32_t num_items)
{
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(30.0f, 30.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(LayoutScale(30.0f), 0.0f));
	ImGui::SetNextWindowPos(position, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
	ImGui::SetNextWindowSize(size);
	ImGui::PushStyleColor(ImGuiCol_WindowBg, Palette::Window);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
	if (!ImGui::Begin(name, nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
				ImGuiWindowFlags_NoBringToFrontOnFocus))
	{
		return false;
	}
	const float item_width = LayoutScale(250.0f);
	const float spacing = LayoutScale(30.0f);
	ImGui::SetCursorPos(
		ImVec2((size.x - (static_cast<float>(num_items) * (item_width + spacing) - spacing)) * 0.5f,
			(size.y - LayoutScale(320.0f)) * 0.5f));
	DrawAnimatedMenuHighlight();
	return true;
}

void ImGuiFullscreen::EndHorizontalMenu()
{
	ImGui::PopStyleVar(4);
	ImGui::End();
	ImGui::PopStyleVar(3);
	ImGui::PopStyleColor(1);
}

bool ImGuiFullscreen::HorizontalMenuItem(const char* svg_path, const char* title, const char* description,
	uint8_t svg_fit)
{
	const float icon_size = LayoutScale(150.0f);
	GSTexture* const icon = GetCachedSvgTexture(svg_path, ImVec2(icon_size, icon_size), svg_fit);
	ImVec2 uv1(1.0f, 1.0f);
	if (icon && GetTextureWidth(icon) > 0 && GetTextureHeight(icon) > 0)
	{
		uv1 = ImVec2(icon_size / static_cast<float>(GetTextureWidth(icon)),
			icon_size / static_cast<float>(GetTextureHeight(icon)));
	}

	ImGuiWindow* const window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	const ImVec2 pos = window->DC.CursorPos;
	const ImVec2 size = LayoutScale(250.0f, 320.0f);
	const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
	ImGui::ItemSize(size);
	const ImGuiID id = window->GetID(title);
	if (!ImGui::ItemAdd(bb, id))
		return false;
	bool hovered, held;
	const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
	if (hovered)
		DrawHoveredFrame(bb, held, 0.7f);

	const ImGuiStyle& style = ImGui::GetStyle();
	const ImRect content(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
		ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y));
	const float w = content.GetWidth();
	ImDrawList* const dl = ImGui::GetWindowDrawList();
	if (void* const handle = GetTextureHandle(icon))
	{
		const ImVec2 icon_pos(content.Min.x + (w - icon_size) * 0.5f, content.Min.y);
		dl->AddImage(ImGuiCompat::TextureID(handle), icon_pos, ImVec2(icon_pos.x + icon_size, icon_pos.y + icon_size),
			ImVec2(0.0f, 0.0f), uv1, IM_COL32_WHITE);
	}

	const float shadow = LayoutScale(1.0f);
	const ImVec2 title_size = ImGuiFullscreenText::Measure(TitleFont, LayoutScale(250.0f), 0.0f, title);
	const ImVec2 title_pos(
		content.Min.x + (w - title_size.x) * 0.5f, content.Min.y + icon_size + LayoutScale(10.0f));
	ImGuiFullscreenText::Add(dl, TitleFont, ImVec2(title_pos.x + shadow, title_pos.y + shadow), IM_COL32(0, 0, 0, 64),
		title, ImGuiFullscreenText::DisplayEnd(title, nullptr));
	ImGuiFullscreenText::Add(dl, TitleFont, title_pos, ImGui::GetColorU32(ImGuiCol_Text), title,
		ImGuiFullscreenText::DisplayEnd(title, nullptr));

	if (description && *description)
	{
		const ImVec2 desc_size = ImGuiFullscreenText::Measure(BodyFont, w, w, description);
		const ImVec2 desc_pos(
			content.Min.x + (w - desc_size.x) * 0.5f, title_pos.y + title_size.y + LayoutScale(10.0f));
		const ImVec4 clip(desc_pos.x, desc_pos.y, desc_pos.x + desc_size.x, desc_pos.y + desc_size.y);
		ImGuiFullscreenText::Add(dl, BodyFont, ImVec2(desc_pos.x + shadow, desc_pos.y + shadow), IM_COL32(0, 0, 0, 64),
			description, nullptr, w, &clip);
		ImGuiFullscreenText::Add(
			dl, BodyFont, desc_pos, ImGui::GetColorU32(ImGuiCol_Text), description, nullptr, w, &clip);
	}
	ImGui::SameLine(0.0f, -1.0f);
	return pressed;
}
