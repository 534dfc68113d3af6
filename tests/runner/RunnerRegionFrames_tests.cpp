// Region clamp and region repeat end to end: the "regions" scene (a table of region modes, ranges
// and texture formats, each drawn one texel a pixel from a texture in local memory) on the software
// renderer shows the texels the GS picks, and the hardware renderer on Vulkan and on OpenGL shows
// the software renderer's frames case for case.

#include "tests/runner/RunnerFrameTestSupport.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include "core/GS/GSRegs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
	using namespace RunnerFrameTest;

	constexpr uint32_t FRAME_HEIGHT = 448;
	constexpr int32_t TEXTURE_WIDTH = 128;

	// The texel of one axis the GS reads at integer coordinate `u`.
	int32_t RegionWrap(int32_t u, uint32_t wm, uint32_t min, uint32_t max)
	{
		switch (wm)
		{
			case CLAMP_REPEAT: return u & (TEXTURE_WIDTH - 1);
			case CLAMP_CLAMP: return std::clamp(u, 0, TEXTURE_WIDTH - 1);
			case CLAMP_REGION_CLAMP: return std::clamp(u, static_cast<int32_t>(min), static_cast<int32_t>(max));
			default: return (u & static_cast<int32_t>(min)) | static_cast<int32_t>(max);
		}
	}

	// The red channel of the texel the GS reads at column `u` of the case's texture: R = 2u in the
	// PSMCT32 ramp, and the colour table's R = 16i + 8 of index u / 8 (mod 16) in PSMT4.
	int RegionRed(const SyntheticDump::RegionSceneCase& c, int32_t u)
	{
		const int32_t t = RegionWrap(u, c.wms, c.minu, c.maxu);
		return c.psm == PSMT4 ? 16 * ((t >> 3) & 15) + 8 : 2 * t;
	}

	// What the software renderer shows at column `u`: bilinear filtering one texel a pixel samples
	// between texels u - 1 and u, half of each.
	int ExpectedRed(const SyntheticDump::RegionSceneCase& c, int32_t u)
	{
		if (!c.linear)
			return RegionRed(c, u);
		return (RegionRed(c, u - 1) + RegionRed(c, u)) / 2;
	}

	uint32_t Channel(uint32_t pixel, int channel) { return (pixel >> (8 * channel)) & 0xFF; }

	// The case's rows in the shown frame, two rows in from the sprite's edges on both sides (the
	// display stretches the 448 drawn rows).
	std::pair<uint32_t, uint32_t> ShownRows(const SyntheticDump::RegionSceneCase& c, uint32_t shown_height)
	{
		return {static_cast<uint32_t>(c.y + 2) * shown_height / FRAME_HEIGHT,
			static_cast<uint32_t>(c.y + c.height - 2) * shown_height / FRAME_HEIGHT};
	}

	class RunnerRegionFrames : public RunnerFrameDump
	{
	};

	TEST_F(RunnerRegionFrames, RegionModesSampleTheTexelsOfTheGSOnEveryRenderer)
	{
		std::vector<FramePlay> plays = {{"sw", {"-renderer", "sw"}}};
#if GSR_HAVE_VULKAN
		if (!VulkanDriverHidden())
			plays.push_back({"vulkan", {"-renderer", "vulkan"}});
#endif
#if GSR_HAVE_OPENGL
		plays.push_back({"gl", {"-renderer", "gl"}});
#endif
		std::vector<PlayedFrames> played;
		ASSERT_TRUE(PlayScenes(m_dir, "regions", 1, plays, &played));
		const std::vector<SyntheticDump::RegionSceneCase>& cases = SyntheticDump::RegionSceneCases();
		ASSERT_GE(cases.size(), 10u);

		const TestPngImage& sw = played[0].frames.begin()->second;
		ASSERT_EQ(sw.width, 640u);
		for (const SyntheticDump::RegionSceneCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Red does not change down a column: the middle row shows it as drawn.
			const uint32_t row = static_cast<uint32_t>(c.y + c.height / 2) * sw.height / FRAME_HEIGHT;
			int wrong = 0;
			for (int32_t u = 0; u < c.width; u++)
			{
				const int red = static_cast<int>(Channel(sw.pixels[row * sw.width + static_cast<uint32_t>(c.x + u)], 0));
				if (red != ExpectedRed(c, u) && wrong++ < 4)
					ADD_FAILURE() << "software renderer, column " << u << ": red " << red << ", " << ExpectedRed(c, u) << " expected";
			}
			EXPECT_EQ(wrong, 0);
		}

		for (size_t p = 1; p < plays.size(); p++)
		{
			ASSERT_EQ(played[p].frames.size(), 1u);
			const TestPngImage& gpu = played[p].frames.begin()->second;
			ASSERT_EQ(gpu.width, sw.width);
			ASSERT_EQ(gpu.height, sw.height);
			for (const SyntheticDump::RegionSceneCase& c : cases)
			{
				SCOPED_TRACE(plays[p].name + " " + c.name);
				const auto [top, bottom] = ShownRows(c, sw.height);
				int worst = 0;
				uint32_t worst_x = 0, worst_y = 0;
				for (uint32_t y = top; y < bottom; y++)
					for (uint32_t x = static_cast<uint32_t>(c.x); x < static_cast<uint32_t>(c.x + c.width); x++)
						for (int channel = 0; channel < 3; channel++)
						{
							const int d = std::abs(static_cast<int>(Channel(sw.pixels[y * sw.width + x], channel)) -
												   static_cast<int>(Channel(gpu.pixels[y * gpu.width + x], channel)));
							if (d > worst)
							{
								worst = d;
								worst_x = x - static_cast<uint32_t>(c.x);
								worst_y = y;
							}
						}
				EXPECT_LE(worst, 1) << "worst at column " << worst_x << " of the case, shown row " << worst_y;
			}
		}
	}
} // namespace
