// Font hand-over of the UI layer. Stand-in: keeps the font list and draws nothing with it.

#include "core/ImGui/ImGuiManager.h"

#include <utility>

namespace
{
	ImGuiManager::FontList s_fonts;
} // namespace

void ImGuiManager::SetFonts(FontList fonts)
{
	s_fonts = std::move(fonts);
}

const ImGuiManager::FontList& ImGuiManager::GetFonts()
{
	return s_fonts;
}
