// stand-in
// Clears in local memory and palette-upload draws: placeholders that decline every draw, so that
// the draw goes on to be drawn as it is.

#include "core/GS/Renderers/HW/GSRendererHW.h"

bool GSRendererHW::ClearInLocalMemory(bool, bool, bool, uint32_t, bool, bool, bool, uint32_t)
{
	return false;
}

uint32_t GSRendererHW::FillLocalMemoryRect(const GSOffset&, const GSRect&, uint32_t)
{
	return 0;
}

bool GSRendererHW::IsCLUTUpdateDrawForCPU()
{
	return false;
}

int GSRendererHW::IsCLUTUpdateDraw()
{
	return 0;
}

bool GSRendererHW::WasTextureJustWritten(const GSRect&)
{
	return false;
}
