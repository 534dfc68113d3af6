// The null renderer.

#include "core/GS/Renderers/Null/GSRendererNull.h"

#include "common/Error.h"
#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"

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
	// A draw whose pictures were asked for (render target, frame, texture, depth) cannot give them:
	// the run fails with the reason at the first such draw instead of ending as if they were written.
	const GSOptions& options = GetOptions();
	if ((options.SaveRT || options.SaveFrame || options.SaveTexture || options.SaveDepth) &&
		options.ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame())))
	{
		Error error;
		error.SetString("the null renderer draws no picture; choose another renderer to write the draws' images.");
		GSReportDrawDumpFailure(error);
	}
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
