// GSDirtyRect and GSDirtyRectList: rectangles of local memory written behind a render or depth
// target's back, kept in the pixel units of the format they were written in and converted into the
// target format's units (by the ratio of the two formats' block sizes) when the target is updated.
#pragma once

#include "core/GS/GSRect.h"
#include "core/GS/GSRegs.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct GSDirtyRect
{
	GSRect r; // pixels of psm, right and bottom exclusive
	uint32_t psm = 0; // format the rectangle was written in
	uint32_t bw = 0; // buffer width (units of 64 pixels) it was written with
	uint32_t rgba = 0; // written channels: bit 0 red, 1 green, 2 blue, 3 alpha
	uint32_t flag = 0; // kept for the creator
	bool req_linear = false; // the upload may be drawn with bilinear filtering

	// The rectangle in pixels of TEX0.PSM; with align, widened to whole blocks of its own format.
	GSRect GetDirtyRect(const GIFRegTEX0& TEX0, bool align) const;
};

class GSDirtyRectList : public std::vector<GSDirtyRect>
{
public:
	// The union of all entries in pixels of TEX0.PSM, block aligned and clamped to (0, 0, width,
	// height); (0, 0, 0, 0) for an empty list.
	GSRect GetTotalRect(const GIFRegTEX0& TEX0, int32_t width, int32_t height) const;

	// The channels any entry wrote.
	uint32_t GetDirtyChannels() const;

	// Entry `index` in pixels of TEX0.PSM, optionally block aligned, clamped into `clamp`.
	GSRect GetDirtyRect(size_t index, const GIFRegTEX0& TEX0, const GSRect& clamp, bool align) const;
};
