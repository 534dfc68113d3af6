// Frame comparisons of the tests (TestFrameCompare.h).

#include "tests/TestFrameCompare.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace
{
	// Each byte becomes an int before the subtraction, so 0x10 against 0x20 gives 16 and not a
	// wrapped unsigned value.
	int ChannelDifference(uint32_t a, uint32_t b, int ch)
	{
		return std::abs(static_cast<int>((a >> (8 * ch)) & 0xFF) - static_cast<int>((b >> (8 * ch)) & 0xFF));
	}
} // namespace

// Both figures are taken over the reference's pixels, and extra pixels of the frame are ignored.
// Four reference pixels, three equal and one missing, give a mean of 1020 / 16 = 63.75 and a far
// share of 0.25.
TestFrameDistance TestMeasureFrameDistance(const TestPngImage& ref, const TestPngImage& img)
{
	TestFrameDistance d;
	const size_t count = std::min(ref.pixels.size(), img.pixels.size());
	uint64_t sum = 0;
	size_t far = 0;
	for (size_t i = 0; i < count; i++)
	{
		int worst = 0;
		for (int ch = 0; ch < 4; ch++)
		{
			const int diff = ChannelDifference(ref.pixels[i], img.pixels[i], ch);
			sum += static_cast<uint64_t>(diff);
			worst = std::max(worst, diff);
		}
		// The worst channel decides, and a difference of exactly 8 is not yet far.
		far += worst > 8 ? 1 : 0;
	}
	// Pixels of the reference that the frame lacks count as wholly different.
	for (size_t i = count; i < ref.pixels.size(); i++)
	{
		sum += 4 * 255;
		far++;
	}
	if (!ref.pixels.empty())
	{
		d.mean = static_cast<double>(sum) / static_cast<double>(ref.pixels.size() * 4);
		d.far_share = static_cast<double>(far) / static_cast<double>(ref.pixels.size());
	}
	return d;
}

// Looks only at the pixels both images have, so a missing part does not show here and an empty
// image gives 0.
int TestWorstChannelDifference(const TestPngImage& a, const TestPngImage& b)
{
	int worst = 0;
	const size_t count = std::min(a.pixels.size(), b.pixels.size());
	for (size_t i = 0; i < count; i++)
		for (int ch = 0; ch < 4; ch++)
			worst = std::max(worst, ChannelDifference(a.pixels[i], b.pixels[i], ch));
	return worst;
}

// Returns the reference's pixel count when nothing differs; a frame that ends early differs at its
// first missing pixel.
size_t TestFirstDifferingPixel(const TestPngImage& ref, const TestPngImage& img)
{
	for (size_t p = 0; p < ref.pixels.size(); p++)
		if (p >= img.pixels.size() || img.pixels[p] != ref.pixels[p])
			return p;
	return ref.pixels.size();
}
