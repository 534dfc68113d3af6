// Text of the full-screen widgets in a font pair (the face and its pixel size), through the adapter's
// fonts at a size. A pair without a face measures nothing and draws nothing.
#pragma once

#include "core/ImGui/ImGuiFullscreen.h"

namespace ImGuiFullscreenText
{
	using ImGuiFullscreen::FontPair;

	float LineHeight(const FontPair& font);
	ImVec2 Measure(const FontPair& font, float max_width, float wrap_width, const char* text,
		const char* text_end = nullptr);
	void Add(ImDrawList* dl, const FontPair& font, const ImVec2& pos, ImU32 col, const char* text,
		const char* text_end = nullptr, float wrap_width = 0.0f, const ImVec4* clip = nullptr);
	// ImGui's current font becomes the pair's; RenderAlignedTextClipped draws in the innermost pair.
	void PushFont(const FontPair& font);
	void PopFont();
	FontPair Current();
	// Where the shown part of a title ends: before its first "##".
	const char* DisplayEnd(const char* text, const char* text_end);
} // namespace ImGuiFullscreenText
