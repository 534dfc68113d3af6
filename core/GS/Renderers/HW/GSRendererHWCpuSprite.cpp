// Small sprites drawn on the CPU straight into local memory, and page rectangles for the per-game
// fixes. Until the CPU drawing is part of this build no draw qualifies for it.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"

#include <algorithm>

bool GSRendererHW::CanDrawSpriteOnCpu()
{
	return false;
}

void GSRendererHW::DrawSpriteOnCpu()
{
}

GSRect GSRendererHW::GetRectForPages(uint32_t width_pages, uint32_t psm, uint32_t pages)
{
	const int32_t pw = PageWidth(psm);
	const int32_t ph = PageHeight(psm);
	const uint32_t rows = pages / std::max(width_pages, 1u);
	return GSRect{0, 0, static_cast<int32_t>(width_pages) * pw, static_cast<int32_t>(rows) * ph};
}
