// GSRendererHW: the hardware renderer. It turns each GS draw into a GSHWDrawConfig for the GPU
// device, keeping render targets and sources in the texture cache.
#pragma once

#include "core/GS/Renderers/Common/GSRenderer.h"

class GSRendererHW : public GSRenderer
{
public:
	explicit GSRendererHW(const KorvuConfig::GSOptions& options);
	~GSRendererHW() override;

	// --- Construction, settings and frame lifecycle -------------------------------------------

	bool IsCoverageAlphaSupported() override;
	void Draw() override;
	void PurgeTextureCache(bool sources, bool targets, bool hash_cache) override;
	void ReadbackTextureCache() override;
	void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) override;
	void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut) override;
	GSTexture* GetOutput(int i, float& scale, int& y_offset) override;





	// --- Vertex and index rewriting, texture shuffles, target size, clear detection -----------





	// --- Draw entry, skip test and channel-shuffle chain --------------------------------------





protected:
	// --- Construction, settings and frame lifecycle (state) -----------------------------------





	// --- Vertex and index rewriting, texture shuffles, target size, clear detection (state) ---





	// --- Draw entry, skip test and channel-shuffle chain (state) ------------------------------





};
