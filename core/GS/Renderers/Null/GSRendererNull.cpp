// The null renderer.

#include "core/GS/Renderers/Null/GSRendererNull.h"

GSRendererNull::GSRendererNull(const KorvuConfig::GSOptions& options)
	: GSRenderer(options)
{
}

GSRendererNull::~GSRendererNull() = default;

bool GSRendererNull::IsCoverageAlphaSupported()
{
	return false;
}

void GSRendererNull::Draw()
{
}

void GSRendererNull::PurgeTextureCache(bool sources, bool targets, bool hash_cache)
{
}

void GSRendererNull::ReadbackTextureCache()
{
}

void GSRendererNull::InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect)
{
}

void GSRendererNull::InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut)
{
}

GSTexture* GSRendererNull::GetOutput(int i, float& scale, int& y_offset)
{
	return nullptr;
}

GSTexture* GSRendererNull::GetFeedbackOutput(float& scale)
{
	return nullptr;
}

GSTexture* GSRendererNull::GetUpscalerDepth()
{
	return nullptr;
}

void GSRendererNull::UpdateRenderFixes()
{
}

void GSRendererNull::VSync(uint32_t field, bool registers_written, bool idle_frame)
{
	GSRenderer::VSync(field, registers_written, idle_frame);
	m_draw_transfers.clear();
}

bool GSRendererNull::CanUpscale()
{
	return false;
}

float GSRendererNull::GetUpscaleMultiplier()
{
	return 1.0f;
}

float GSRendererNull::GetTextureScaleFactor()
{
	return 1.0f;
}

GSTexture* GSRendererNull::LookupTargetTexture(uint32_t address, GSSize* size, float* scale)
{
	return nullptr;
}
