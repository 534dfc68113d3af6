// The hardware renderer: construction, settings and frame lifecycle.

#include "core/GS/Renderers/HW/GSRendererHW.h"

GSRendererHW::GSRendererHW(const KorvuConfig::GSOptions& options)
	: GSRenderer(options)
{
}

GSRendererHW::~GSRendererHW() = default;

bool GSRendererHW::IsCoverageAlphaSupported()
{
	return true;
}

void GSRendererHW::Draw()
{
}

void GSRendererHW::PurgeTextureCache(bool sources, bool targets, bool hash_cache)
{
}

void GSRendererHW::ReadbackTextureCache()
{
}

void GSRendererHW::InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect)
{
}

void GSRendererHW::InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut)
{
}

GSTexture* GSRendererHW::GetOutput(int i, float& scale, int& y_offset)
{
	return nullptr;
}
