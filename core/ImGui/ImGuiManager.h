// ImGuiManager: the on-screen UI layer. Stand-in: only the font hand-over exists; nothing is drawn
// (no windows, overlays or on-screen messages).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ImGuiManager
{
	// One font: the bytes of a font file, which must stay valid while the font is in use.
	struct FontEntry
	{
		std::span<const uint8_t> data;
	};
	using FontList = std::vector<FontEntry>;

	// Takes the list of fonts the UI draws with.
	void SetFonts(FontList fonts);
	const FontList& GetFonts();
} // namespace ImGuiManager
