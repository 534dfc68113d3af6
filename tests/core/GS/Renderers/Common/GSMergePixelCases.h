// The display-merge cases every device must draw alike: a 4 x 2 destination, circuit 2 (when
// present) covering it, circuit 1 (when present) covering its left half, both of one colour, and
// the feedback buffer (when present) a 4 x 2 target. The expected colours are those of an exact
// computation; GPU devices may be one step off per channel.
#pragma once

#include "core/GS/GSRect.h"

#include <array>
#include <cstdint>

namespace GSMergePixelCases
{
	constexpr uint32_t RGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	// EN1/EN2 as bits 0-1, MMOD, AMOD, SLBG, ALP.
	constexpr uint64_t PMODE(uint32_t en, uint32_t mmod, uint32_t amod, uint32_t slbg, uint32_t alp)
	{
		return en | (mmod << 5) | (amod << 6) | (slbg << 7) | (static_cast<uint64_t>(alp) << 8);
	}

	constexpr uint64_t FBIN(uint32_t fbin) { return static_cast<uint64_t>(fbin) << 20; }

	constexpr int WIDTH = 4;
	constexpr int HEIGHT = 2;
	constexpr uint32_t BACKGROUND = RGBA(0, 0, 255, 0); // BGCOLOR; the merge adds ALP as alpha
	constexpr uint32_t CIRCUIT2 = RGBA(100, 100, 100, 0x80);

	struct Case
	{
		const char* name;
		uint64_t pmode;
		uint64_t extbuf;
		uint32_t circuit1; // colour of circuit 1; 0: no circuit 1
		uint32_t circuit2; // colour of circuit 2; 0: no circuit 2
		bool feedback; // a feedback buffer is passed
		uint32_t inside; // expected where circuit 1 lies (pixel 0, 0)
		uint32_t outside; // expected where only circuit 2 or the background lies (pixel 3, 1)
	};

	inline constexpr Case CASES[] = {
		{"background only", PMODE(0, 0, 0, 0, 0x40), 0, 0, 0, false, RGBA(0, 0, 255, 0x40), RGBA(0, 0, 255, 0x40)},
		{"circuit 2 alone", PMODE(2, 0, 0, 0, 0), 0, 0, CIRCUIT2, false, CIRCUIT2, CIRCUIT2},
		{"ALP blend", PMODE(3, 1, 0, 0, 128), 0, RGBA(200, 200, 200, 0), CIRCUIT2, false, RGBA(150, 150, 150, 128),
			CIRCUIT2},
		{"ALP 255 hides circuit 2", PMODE(3, 1, 0, 0, 255), 0, RGBA(200, 0, 0, 0), CIRCUIT2, false,
			RGBA(200, 0, 0, 255), CIRCUIT2},
		{"pixel alpha 0x80 is opaque", PMODE(3, 0, 0, 0, 0), 0, RGBA(200, 10, 20, 0x80), CIRCUIT2, false,
			RGBA(200, 10, 20, 255), CIRCUIT2},
		{"pixel alpha 0x40 is half", PMODE(3, 0, 0, 0, 0), 0, RGBA(200, 200, 200, 0x40), CIRCUIT2, false,
			RGBA(150, 150, 150, 128), CIRCUIT2},
		// 127 / 128 of the colour, not 254 / 255.
		{"pixel alpha 0x7F is just below opaque", PMODE(3, 0, 0, 0, 0), 0, RGBA(255, 0, 0, 0x7F), RGBA(0, 0, 0, 0x80),
			false, RGBA(253, 0, 0, 253), RGBA(0, 0, 0, 0x80)},
		{"pixel alpha 0 shows circuit 2", PMODE(3, 0, 0, 0, 0), 0, RGBA(200, 200, 200, 0), CIRCUIT2, false,
			RGBA(100, 100, 100, 0), CIRCUIT2},
		{"SLBG puts the background under circuit 1", PMODE(3, 1, 0, 1, 128), 0, RGBA(200, 0, 0, 0), CIRCUIT2, false,
			RGBA(100, 0, 127, 128), RGBA(0, 0, 255, 128)},
		// Circuit 2 is drawn for its write-back only; the background replaces it on the display.
		{"SLBG with circuit 2 written back", PMODE(3, 1, 0, 1, 128), FBIN(1), RGBA(200, 0, 0, 0), CIRCUIT2, true,
			RGBA(100, 0, 127, 128), RGBA(0, 0, 255, 128)},
		{"write-back of circuit 2 keeps it on the display", PMODE(3, 0, 0, 0, 0), FBIN(1), RGBA(200, 10, 20, 0x80),
			CIRCUIT2, true, RGBA(200, 10, 20, 255), CIRCUIT2},
		{"write-back of the merged output keeps the display", PMODE(3, 0, 0, 0, 0), FBIN(0),
			RGBA(200, 10, 20, 0x80), CIRCUIT2, true, RGBA(200, 10, 20, 255), CIRCUIT2},
	};

	// The background colour with PMODE.ALP in its alpha byte, as the renderer passes it.
	constexpr uint32_t Background(const Case& c)
	{
		return BACKGROUND | (static_cast<uint32_t>((c.pmode >> 8) & 0xFF) << 24);
	}

	inline constexpr std::array<GSRectF, 3> SOURCE_RECTS = {
		GSRectF{0, 0, 1, 1}, GSRectF{0, 0, 1, 1}, GSRectF{0, 0, 1, 1}};
	// Circuit 1 covers the left half; the feedback rectangle is the whole buffer.
	inline constexpr std::array<GSRectF, 3> DEST_RECTS = {
		GSRectF{0, 0, 2, 2}, GSRectF{0, 0, WIDTH, HEIGHT}, GSRectF{0, 0, WIDTH, HEIGHT}};
} // namespace GSMergePixelCases
