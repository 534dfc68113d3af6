// GSRendererNull: runs the whole GS state machine (packets, registers, transfers, queued draws)
// but draws nothing and has no output image.
#pragma once

#include "core/GS/Renderers/Base/GSRenderer.h"

class GSRendererNull final : public GSRenderer
{
public:
	explicit GSRendererNull(const KorvuConfig::GSOptions& options);
	~GSRendererNull() override;

	// Draws nothing, so no coverage alpha either: anti-aliased primitives are handled as by any
	// renderer without it.
	bool IsCoverageAlphaSupported() override;
	void Draw() override;
	void PurgeTextureCache(bool sources, bool targets, bool hash_cache) override;
	void ReadbackTextureCache() override;
	void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) override;
	void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut) override;

	GSTexture* GetOutput(int i, float& scale, int& y_offset) override;
	GSTexture* GetFeedbackOutput(float& scale) override;
	GSTexture* GetUpscalerDepth() override;
	void UpdateRenderFixes() override;
	// The base frame end; then the transfer records are dropped, since nothing consumes them.
	void VSync(uint32_t field, bool registers_written, bool idle_frame) override;
	bool CanUpscale() override;
	float GetUpscaleMultiplier() override;
	float GetTextureScaleFactor() override;
	GSTexture* LookupTargetTexture(uint32_t address, GSSize* size, float* scale) override;
};
