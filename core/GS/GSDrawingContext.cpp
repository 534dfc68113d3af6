/*
 * Derives the values a draw needs from one context's raw registers: scissor bounds, the doubled
 * offset, and a TEX0 with a reduced texture size. The size path turns the texel rectangle into
 * integer bounds, finds the highest coordinate the wrap mode can reach, shrinks large sizes
 * towards it, and then grows region modes that address beyond the declared size. UpdateScissor has
 * to run again after SCISSOR or XYOFFSET changes, since nothing here does so by itself.
 */
#include "core/GS/GSDrawingContext.h"

#include <algorithm>
#include <cmath>

namespace
{
	// floor or ceil of a texel coordinate as an integer, kept in a range where the conversion is
	// defined (NaN counts as 0).
	int ToTexel(float v, bool up)
	{
		if (!(v == v))
			return 0;
		const float r = up ? std::ceil(v) : std::floor(v);
		return static_cast<int>(std::clamp(r, -1048576.0f, 1048576.0f));
	}

	// Highest texel coordinate a dimension of 2^n texels uses under wrap mode `wm`.
	int UsedExtent(uint32_t wm, uint32_t n, int lo, int hi, int regionMin, int regionMax)
	{
		const int mask = (n <= 10) ? (1 << n) - 1 : 0;
		switch (wm)
		{
			case CLAMP_REPEAT:
				// A negative coordinate wraps round to the far edge, so the whole dimension counts
				// as used.
				return (lo < 0) ? mask : std::min(mask, hi);
			case CLAMP_CLAMP:
				return std::min(mask, hi);
			case CLAMP_REGION_CLAMP:
				return std::min(std::max(regionMin, hi), regionMax);
			default: // CLAMP_REGION_REPEAT
				// Here regionMin acts as a mask and regionMax as bits set on top of it, not as
				// bounds.
				return (lo < 0) ? ((mask & regionMin) | regionMax) : (regionMax | std::min(mask & regionMin, hi));
		}
	}

	// Smallest size exponent, from `full` down, whose half still reaches `used`; never below 3.
	uint32_t Shrink(uint32_t full, int used)
	{
		uint32_t n = full;
		// With full 10 and used 200, 512 and 256 still reach 200 but 128 does not, so n stops at 8
		// (256 texels).
		while (n >= 4 && (1 << (n - 1)) >= used)
			n--;
		return (n < 4) ? std::min(full, 3u) : n;
	}

	uint32_t GrowForRegion(uint32_t wm, uint32_t n, int used)
	{
		if (wm == CLAMP_REGION_CLAMP || wm == CLAMP_REGION_REPEAT)
		{
			while (n <= 9 && (1 << n) < used)
				n++;
		}
		return n;
	}
} // namespace

void GSDrawingContext::Reset()
{
	XYOFFSET.U64 = 0;
	TEX0.U64 = 0;
	TEX1.U64 = 0;
	CLAMP.U64 = 0;
	MIPTBP1.U64 = 0;
	MIPTBP2.U64 = 0;
	SCISSOR.U64 = 0;
	ALPHA.U64 = 0;
	TEST.U64 = 0;
	FBA.U64 = 0;
	FRAME.U64 = 0;
	ZBUF.U64 = 0;
}

void GSDrawingContext::UpdateScissor()
{
	const int32_t x0 = static_cast<int32_t>(SCISSOR.SCAX0);
	const int32_t y0 = static_cast<int32_t>(SCISSOR.SCAY0);
	const int32_t x1 = static_cast<int32_t>(SCISSOR.SCAX1);
	const int32_t y1 = static_cast<int32_t>(SCISSOR.SCAY1);

	scissor.ex[0] = x0;
	scissor.ex[1] = y0;
	scissor.ex[2] = x1 + 1;
	scissor.ex[3] = y1 + 1;

	// SCAX0 = 10 gives 152 and SCAX1 = 20 gives 328, both in sixteenths.
	scissor.in[0] = x0 * 16 - 8;
	scissor.in[1] = y0 * 16 - 8;
	scissor.in[2] = x1 * 16 + 8;
	scissor.in[3] = y1 * 16 + 8;

	xyof[0] = static_cast<int32_t>(XYOFFSET.U32[0]);
	xyof[1] = static_cast<int32_t>(XYOFFSET.U32[1]);
	xyof[2] = static_cast<int32_t>(XYOFFSET.U32[0]);
	xyof[3] = static_cast<int32_t>(XYOFFSET.U32[1]);
}

GIFRegTEX0 GSDrawingContext::GetSizeFixedTEX0(const GSRectF& st, bool linear, bool mipmap) const
{
	if (mipmap)
		return TEX0;

	GSRectF r = st;
	if (linear)
	{
		r.left -= 0.5f;
		r.top -= 0.5f;
		r.right += 0.5f;
		r.bottom += 0.5f;
	}
	const int umin = ToTexel(r.left, false);
	const int vmin = ToTexel(r.top, false);
	const int umax = ToTexel(r.right, true);
	const int vmax = ToTexel(r.bottom, true);

	const uint32_t TW = static_cast<uint32_t>(TEX0.TW);
	const uint32_t TH = static_cast<uint32_t>(TEX0.TH);
	const uint32_t wms = static_cast<uint32_t>(CLAMP.WMS);
	const uint32_t wmt = static_cast<uint32_t>(CLAMP.WMT);

	const int ru = UsedExtent(wms, TW, umin, umax, static_cast<int>(CLAMP.MINU), static_cast<int>(CLAMP.MAXU));
	const int rv = UsedExtent(wmt, TH, vmin, vmax, static_cast<int>(CLAMP.MINV), static_cast<int>(CLAMP.MAXV));

	uint32_t tw = TW;
	uint32_t th = TH;
	// Only textures of more than 2^18 texels shrink: 512x512 (9 + 9) keeps its size, 1024x512 does
	// not.
	if (TW + TH > 18)
	{
		tw = Shrink(TW, ru);
		th = Shrink(TH, rv);
	}
	tw = GrowForRegion(wms, tw, ru);
	th = GrowForRegion(wmt, th, rv);

	GIFRegTEX0 result = TEX0;
	result.TW = (tw > 10) ? 0 : tw;
	result.TH = (th > 10) ? 0 : th;
	return result;
}
