// How far one test frame is from another. Compiled optimised in the test support library: the frame
// tests compare thousands of frames of several hundred thousand pixels each.
#pragma once

#include "tests/TestPngReader.h"

#include <cstddef>

// The mean difference over all channels, and the share of pixels with a channel more than 8 levels off.
struct TestFrameDistance
{
	double mean = 0.0;
	double far_share = 0.0;
};

// `img` against `ref`, pixel by pixel over the pixels of `ref` (the caller checks that the sizes match).
TestFrameDistance TestMeasureFrameDistance(const TestPngImage& ref, const TestPngImage& img);

// The largest difference of one channel between the pixels the two frames have in common.
int TestWorstChannelDifference(const TestPngImage& a, const TestPngImage& b);

// The index of the first pixel of `ref` that `img` does not have, or ref.pixels.size() when they agree.
size_t TestFirstDifferingPixel(const TestPngImage& ref, const TestPngImage& img);
