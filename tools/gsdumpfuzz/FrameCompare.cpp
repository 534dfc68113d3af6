// The frame comparison of plain random dumps.
#include "tools/gsdumpfuzz/FrameCompare.h"

#include "common/RGBA8Image.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

// Measures how far two images differ over the area they share, scanning row by row into one
// Result, and words that result as a line of text.
std::string FrameCompare::Result::Describe() const
{
	std::string text = fmt::format("{:.2f}% of the pixels more than {} levels off (worst {}", 100.0 * Share(), LEVELS, worst);
	if (differing)
		text += fmt::format(", first at {}, {}", first_x, first_y);
	return text + ")";
}

FrameCompare::Result FrameCompare::Compare(const RGBA8Image& reference, const RGBA8Image& frame)
{
	Result r;
	const uint32_t width = std::min(reference.GetWidth(), frame.GetWidth());
	const uint32_t height = std::min(reference.GetHeight(), frame.GetHeight());
	for (uint32_t y = 0; y < height; y++)
	{
		const uint32_t* a = reference.GetRow(y);
		const uint32_t* b = frame.GetRow(y);
		for (uint32_t x = 0; x < width; x++)
		{
			int d = 0;
			// Stops before bits 24 to 31, so a difference in alpha alone never counts.
			for (int shift = 0; shift < 24; shift += 8)
				d = std::max(d, std::abs(static_cast<int>((a[x] >> shift) & 0xFF) - static_cast<int>((b[x] >> shift) & 0xFF)));
			r.worst = std::max(r.worst, d);
			// The count rises only for a pixel over LEVELS: 8 off passes, 9 counts. The old value
			// is 0 just once, which keeps the topmost, then leftmost position.
			if (d > LEVELS && r.differing++ == 0)
			{
				r.first_x = x;
				r.first_y = y;
			}
		}
	}
	r.pixels = static_cast<uint64_t>(width) * height;
	return r;
}
