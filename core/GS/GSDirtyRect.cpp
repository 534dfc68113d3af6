/*
 * Rescales rectangles from the pixel units of the format they were written in to those of a target
 * format, and merges a list of them into one area or one channel mask. Convert scales by block
 * size first, AlignOutward then widens in target coordinates, and the list methods clamp last, so
 * widening cannot leave the bounds.
 */
#include "core/GS/GSDirtyRect.h"

#include "core/GS/GSLocalMemory.h"

#include <algorithm>

namespace
{
	// r of format `from` in pixels of format `to`.
	GSRect Convert(const GSRect& r, uint32_t from, uint32_t to)
	{
		if (from == to)
			return r;
		const GSLocalMemory::PSMInfo& s = GSLocalMemory::s_psmInfo[from & 63];
		const GSLocalMemory::PSMInfo& t = GSLocalMemory::s_psmInfo[to & 63];
		// Multiplying comes first because the ratio can be below one: from 16-wide to 8-wide
		// blocks, x 24 becomes 24 * 8 / 16 = 12.
		return GSRect{r.left * t.blockSize[0] / s.blockSize[0], r.top * t.blockSize[1] / s.blockSize[1],
			r.right * t.blockSize[0] / s.blockSize[0], r.bottom * t.blockSize[1] / s.blockSize[1]};
	}

	// Widened outward to whole blocks of `psm` (block sizes are powers of two).
	GSRect AlignOutward(const GSRect& r, uint32_t psm)
	{
		const int32_t bx = GSLocalMemory::s_psmInfo[psm & 63].blockSize[0];
		const int32_t by = GSLocalMemory::s_psmInfo[psm & 63].blockSize[1];
		// With bx 8, left 5 becomes 0 and right 13 becomes (13 + 7) & -8 = 16; edges already on a
		// multiple stay.
		return GSRect{r.left & -bx, r.top & -by, (r.right + bx - 1) & -bx, (r.bottom + by - 1) & -by};
	}
} // namespace

GSRect GSDirtyRect::GetDirtyRect(const GIFRegTEX0& TEX0, bool align) const
{
	const GSRect c = Convert(r, psm, static_cast<uint32_t>(TEX0.PSM));
	return align ? AlignOutward(c, psm) : c;
}

GSRect GSDirtyRectList::GetTotalRect(const GIFRegTEX0& TEX0, int32_t width, int32_t height) const
{
	if (empty())
		return GSRect();

	const uint32_t target = static_cast<uint32_t>(TEX0.PSM);
	GSRect u{INT32_MAX, INT32_MAX, 0, 0};
	for (const GSDirtyRect& d : *this)
	{
		const GSRect c = AlignOutward(Convert(d.r, d.psm, target), d.psm);
		u.left = std::min(u.left, c.left);
		u.top = std::min(u.top, c.top);
		u.right = std::max(u.right, c.right);
		u.bottom = std::max(u.bottom, c.bottom);
	}

	u = AlignOutward(u, target);
	// The max with 0 keeps the upper bound from falling below the lower one, which std::clamp
	// requires.
	return GSRect{std::clamp(u.left, 0, std::max(width, 0)), std::clamp(u.top, 0, std::max(height, 0)),
		std::clamp(u.right, 0, std::max(width, 0)), std::clamp(u.bottom, 0, std::max(height, 0))};
}

uint32_t GSDirtyRectList::GetDirtyChannels() const
{
	uint32_t channels = 0;
	for (const GSDirtyRect& d : *this)
		channels |= d.rgba;
	return channels;
}

GSRect GSDirtyRectList::GetDirtyRect(size_t index, const GIFRegTEX0& TEX0, const GSRect& clamp, bool align) const
{
	const GSDirtyRect& d = (*this)[index];
	const uint32_t target = static_cast<uint32_t>(TEX0.PSM);
	GSRect c = Convert(d.r, d.psm, target);
	if (align)
		c = AlignOutward(AlignOutward(c, d.psm), target);

	// Unlike std::clamp, this stays defined when lo exceeds hi; hi then wins.
	auto fit = [](int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); };
	return GSRect{fit(c.left, clamp.left, clamp.right), fit(c.top, clamp.top, clamp.bottom),
		fit(c.right, clamp.left, clamp.right), fit(c.bottom, clamp.top, clamp.bottom)};
}
