// How far a hardware renderer's frame of a plain random dump is from the software renderer's: the
// pixels with a colour channel more than a few levels off, and whether their share passes.
#pragma once

#include <cstdint>
#include <string>

class RGBA8Image;

namespace FrameCompare
{
	// A pixel differs when one of its colour channels (R, G, B) is more than this many levels off.
	constexpr int LEVELS = 8;
	// A frame passes while at most this share of its pixels differ: the edges of shaded triangles,
	// the tie rules of line rasterisation and texels sampled on their boundaries part by a pixel
	// here and there, a renderer that samples or blends wrongly by whole areas.
	constexpr double MAX_SHARE = 0.01;

	struct Result
	{
		uint64_t pixels = 0; // compared
		uint64_t differing = 0; // more than LEVELS off
		int worst = 0; // the largest channel difference
		uint32_t first_x = 0, first_y = 0; // the first differing pixel, when there is one

		double Share() const { return pixels ? static_cast<double>(differing) / static_cast<double>(pixels) : 0.0; }
		bool Passes() const { return Share() <= MAX_SHARE; }
		// "2.31% of the pixels more than 8 levels off (worst 97, first at 12, 40)".
		std::string Describe() const;
	};

	// `frame` against `reference` (both the same size: the caller checks).
	Result Compare(const RGBA8Image& reference, const RGBA8Image& frame);
} // namespace FrameCompare
