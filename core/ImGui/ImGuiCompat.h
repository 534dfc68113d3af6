// ImGuiCompat: what the UI layer needs of Dear ImGui beyond the 1.86 build it links (16-bit
// characters, fonts baked at one size each, a static font atlas): fonts at a size, the atlas the
// devices make their texture from, images by native handle, the newer style-colour names and the
// blocking-modal test. The key half of the adapter is in ImGuiCompatInput.h.
//
// Fonts at a size. A face list is an ordered list of font sources (the first makes the font, the
// others are merged into it). Each (face list, pixel size) drawn is baked as a font of its own; a
// size not baked yet is asked for and baked when the atlas is next built (the manager rebuilds it
// at the next frame start), and until then the nearest baked size of the list is drawn scaled.
// Lines advance ceil(1.25 x size): the baked font's ImFont::FontSize holds that line height, so
// ImGui's widgets space their lines the same way, and the glyphs are moved down by half the extra
// height. Draw and measure through AddText/CalcTextSize (or PushFont), which take the pixel size
// of the glyphs; ImGui's own functions want DrawSize(font, size).
//
// All of it runs on the thread that owns the ImGui context (the GS thread).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <span>
#include <vector>

class Error;
struct ImGuiWindow;

namespace ImGuiCompat
{
	// One font file of a face list.
	struct FontSource
	{
		// The file's bytes; they stay the caller's and must outlive the atlas.
		std::span<const uint8_t> data;
		// Face of a collection, or a named instance (face | instance << 16).
		uint32_t face_index = 0;
		// The source's pixel size relative to the size the list is baked at.
		float size_scale = 1.0f;
		// Inclusive pairs of code points the source supplies; empty: the text ranges below.
		std::vector<uint32_t> include_ranges;
		// Inclusive pairs of code points the source must not supply (taken out of the above).
		std::vector<uint32_t> exclude_ranges;
		// When above 0 every glyph advances exactly this x the list's size (fixed-width icons).
		float fixed_advance_scale = 0.0f;
		bool pixel_snap = false;
		// FreeType's colour-layered glyphs (emoji faces).
		bool color = false;
	};
	using FaceList = std::vector<FontSource>;

	// Code points a text face supplies unless told otherwise (inclusive pairs): Latin, Greek,
	// Cyrillic, punctuation, currency, letter-like symbols, arrows, mathematical and technical
	// symbols, enclosed alphanumerics, box drawing and shapes, and the replacement character.
	std::span<const uint32_t> GetTextRanges();

	// The glyph ranges ImGui takes (pairs, 0-terminated): `include` less `exclude`, cut to the 16-bit
	// characters of this build. Code points past U+FFFF are drawn as U+FFFD by ImGui itself.
	std::vector<ImWchar> MakeGlyphRanges(std::span<const uint32_t> include, std::span<const uint32_t> exclude);

	// Replaces the face lists (an index is a list's identifier) and forgets every size asked for.
	void SetFaceLists(std::vector<FaceList> lists);
	// Forgets every size asked for (the scale changed); the lists stay.
	void ClearFontSizes();
	// Asks for `list` baked at `size` pixels (rounded up) from the next build on.
	void RequestFont(int list, float size);
	// A size was asked for that the atlas does not have.
	bool HasPendingFonts();

	// Clears `atlas` and bakes every list at every size asked for with the FreeType builder, then
	// makes the atlas's RGBA32 pixels (the devices make their texture of them: the texture
	// identifier is left null). False when a source cannot be added or the atlas cannot be built.
	// Each font is built in an atlas of its own, on helper threads side by side (which touch no
	// ImGui context: none is current meanwhile), and the parts are joined into `atlas` before the
	// call returns.
	// When a background bake (below) was started from the same face lists, sizes and atlas settings,
	// its fonts are taken instead of built again (`took_background` says which); any other bake is
	// dropped.
	// A build that fails says why in `error`.
	bool BuildAtlas(ImFontAtlas* atlas, bool* took_background = nullptr, Error* error = nullptr);

	// Starts baking the sizes asked for so far, on a thread of its own, while the caller goes on
	// (the device is made meanwhile); BuildAtlas takes the fonts. Only when no ImGui context is
	// current, and none may be made current until WaitBackgroundBake has returned; the face lists'
	// bytes must stay put until the bake is taken or dropped. A bake already running is dropped
	// first. False when nothing was started (a context is current, no size was asked for, or a
	// source cannot be added: BuildAtlas then reports it).
	bool StartBackgroundBake();
	// Waits until the bake's fonts are made (nothing when none runs).
	void WaitBackgroundBake();
	// Waits for the bake and drops it.
	void DiscardBackgroundBake();
	// A bake was started and is neither taken nor dropped.
	bool HasBackgroundBake();
	// Forgets the fonts of the atlas (it was cleared or its context destroyed).
	void ForgetAtlas();

	// The font of `list` at `size`, asking for the size when it is not baked (null: the list has
	// no font yet).
	ImFont* GetFont(int list, float size);
	// The font of the same list as `font` at `size`; a font not baked here is returned as it is.
	ImFont* GetFont(ImFont* font, float size);
	// The pixel size `font` was baked at (its FontSize for a font not baked here).
	float GetBakedSize(const ImFont* font);
	// Line advance of text `size` pixels high.
	float LineHeight(float size);
	// The size to hand ImGui's own text functions to draw `font`'s glyphs `size` pixels high.
	float DrawSize(const ImFont* font, float size);

	void AddText(ImDrawList* draw_list, ImFont* font, float size, const ImVec2& pos, ImU32 col, const char* text_begin,
		const char* text_end = nullptr, float wrap_width = 0.0f, const ImVec4* cpu_fine_clip_rect = nullptr);
	ImVec2 CalcTextSize(ImFont* font, float size, float max_width, float wrap_width, const char* text_begin,
		const char* text_end = nullptr);
	// ImGui::PushFont of `font`'s list at `size` (the nearest baked size until that one is baked).
	void PushFont(ImFont* font, float size);
	void PopFont();

	// Images by a device texture's native handle (what the device's texture reports).
	inline ImTextureID TextureID(void* native_handle) { return static_cast<ImTextureID>(native_handle); }
	void Image(void* native_handle, const ImVec2& size, const ImVec2& uv0 = ImVec2(0.0f, 0.0f),
		const ImVec2& uv1 = ImVec2(1.0f, 1.0f), const ImVec4& tint = ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
	void AddImage(ImDrawList* draw_list, void* native_handle, const ImVec2& p_min, const ImVec2& p_max,
		const ImVec2& uv_min = ImVec2(0.0f, 0.0f), const ImVec2& uv_max = ImVec2(1.0f, 1.0f),
		ImU32 col = IM_COL32_WHITE);

	// Style colours by their newer names.
	enum : int
	{
		Col_TabSelected = ImGuiCol_TabActive,
		Col_TabDimmed = ImGuiCol_TabUnfocused,
		Col_TabDimmedSelected = ImGuiCol_TabUnfocusedActive,
		Col_NavCursor = ImGuiCol_NavHighlight,
	};

	// The modal popup that keeps input from `window`: the top-most open modal unless `window` is
	// that modal or lies inside it. Null when no modal is open. Without a window, the top-most modal.
	ImGuiWindow* FindBlockingModal(ImGuiWindow* window);
} // namespace ImGuiCompat
