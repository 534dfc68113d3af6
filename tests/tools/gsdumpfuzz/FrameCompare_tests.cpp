// The frame comparison of plain random dumps: a pixel differs when a colour channel is more than
// FrameCompare::LEVELS off (alpha not counted), and a frame fails once more than MAX_SHARE of its
// pixels differ.

#include "tools/gsdumpfuzz/FrameCompare.h"

#include "common/RGBA8Image.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
	RGBA8Image Flat(uint32_t width, uint32_t height, uint32_t rgba)
	{
		return RGBA8Image(width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, rgba));
	}
} // namespace

TEST(FrameCompare, CountsPixelsWithAChannelMoreThanTheLevelsOffAndPassesUpToTheShare)
{
	constexpr uint32_t W = 100, H = 100; // 10000 pixels: the share allows 100
	const RGBA8Image reference = Flat(W, H, 0x80404040u);
	struct Case
	{
		const char* name;
		uint32_t changed; // pixels from the first on
		uint32_t rgba; // their colour
		uint64_t differing;
		int worst;
		bool passes;
	};
	const Case cases[] = {
		{"the same frame", 0, 0, 0, 0, true},
		{"red exactly the levels off", 5000, 0x80404040u + FrameCompare::LEVELS, 0, FrameCompare::LEVELS, true},
		{"blue one level more", 100, 0x80404040u + ((FrameCompare::LEVELS + 1u) << 16), 100, FrameCompare::LEVELS + 1, true},
		{"one pixel past the share", 101, 0x804040FFu, 101, 0xFF - 0x40, false},
		{"only alpha differs", W * H - 7, 0x00404040u, 0, 0, true},
		{"green darker", 3000, 0x80400040u, 3000, 0x40, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<uint32_t> pixels = reference.GetPixels();
		for (uint32_t i = 0; i < c.changed; i++)
			pixels[i + 7] = c.rgba;
		const FrameCompare::Result r = FrameCompare::Compare(reference, RGBA8Image(W, H, pixels));
		EXPECT_EQ(r.pixels, uint64_t{W} * H);
		EXPECT_EQ(r.differing, c.differing);
		EXPECT_EQ(r.worst, c.worst);
		EXPECT_EQ(r.Passes(), c.passes);
		if (c.differing)
		{
			EXPECT_EQ(r.first_x, 7u);
			EXPECT_EQ(r.first_y, 0u);
			EXPECT_NE(r.Describe().find("first at 7, 0"), std::string::npos) << r.Describe();
		}
	}
}
