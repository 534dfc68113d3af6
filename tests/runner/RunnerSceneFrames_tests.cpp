// End to end: the hardware renderer draws every feature scene (depth formats, filtering, mipmaps,
// palettes, wrap modes, fog, alpha and destination-alpha tests, dithering, clears, sprites, blend
// equations, also under PABE and into a 16-bit frame, indexed textures, points and lines, textures
// drawn off screen and sampled, read-backs and moves) close to the software renderer's frames: on
// Vulkan (also without framebuffer fetch and with texture barriers turned off) and as the automatic
// choice.

#include <gtest/gtest.h>

#include "tests/TestPngReader.h"
#include "tests/runner/RunnerFrameTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace RunnerFrameTest;

namespace
{
	// Scenes whose hardware frames differ from the software renderer's by the texture cache's own
	// rules (README, "Known differences between the GPU and software renderers");
	// RunnerSceneFrames.HardwareRendererShowsTargetsWhereLocalMemoryDiffers
	// holds them to those rules instead.
	const std::set<std::string>& KnownDifferenceScenes()
	{
		static const std::set<std::string> scenes = {"resizeread", "displayright", "depthovercolour", "depthbelow"};
		return scenes;
	}

	uint32_t KnownDiffPixel(const TestPngImage& img, int x, int y)
	{
		return img.pixels[static_cast<size_t>(y) * img.width + static_cast<size_t>(x)];
	}

	int KnownDiffChannelDistance(uint32_t a, uint32_t b)
	{
		int worst = 0;
		for (int shift = 0; shift < 24; shift += 8)
			worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
		return worst;
	}

	// Over every row, columns [x1, x1 + width) against columns [x0, x0 + width) of the same frame: the
	// worst channel difference and the share of pixels more than 8 levels off.
	std::pair<int, double> KnownDiffStrips(const TestPngImage& img, int x0, int x1, int width)
	{
		int worst = 0;
		size_t far = 0;
		for (int y = 0; y < static_cast<int>(img.height); y++)
			for (int x = 0; x < width; x++)
			{
				const int d = KnownDiffChannelDistance(KnownDiffPixel(img, x0 + x, y), KnownDiffPixel(img, x1 + x, y));
				worst = std::max(worst, d);
				far += d > 8 ? 1 : 0;
			}
		return {worst, static_cast<double>(far) / (static_cast<double>(img.height) * width)};
	}

	// Over the rectangle, `img` against `ref`: the worst channel difference and the share of pixels
	// more than 8 levels off.
	std::pair<int, double> KnownDiffArea(const TestPngImage& ref, const TestPngImage& img, int x0, int y0, int x1, int y1)
	{
		int worst = 0;
		size_t far = 0;
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++)
			{
				const int d = KnownDiffChannelDistance(KnownDiffPixel(ref, x, y), KnownDiffPixel(img, x, y));
				worst = std::max(worst, d);
				far += d > 8 ? 1 : 0;
			}
		return {worst, static_cast<double>(far) / (static_cast<double>(y1 - y0) * (x1 - x0))};
	}
} // namespace

class RunnerSceneFrames : public RunnerFrameDump
{
};

// Every frame within the tolerance of the sample's test: a mean channel difference under one level
// and under 0.5% of the pixels more than 8 levels off. Edges of shaded triangles, the tie rules of
// line rasterisation and a few filtered texels may differ. The test run's dump of every scene (each
// scene in turn, one a frame, twice over) is played once per set-up; the software and Vulkan frames
// are the run's reference frames.
//
// "antialias" is left out here: by default the hardware renderer draws no edge coverage, and its
// coverage ("HWAA1") is compared with the software renderer's by RunnerCoverageFrames. The scenes of
// KnownDifferenceScenes are left out too: HardwareRendererShowsTargetsWhereLocalMemoryDiffers holds
// them to the texture cache's rules.
//
// One frame has a bound of its own: the first frame of "wrap" maps 96 texels on 100 x 200 pixels
// from texel 8, so that every 25th column and row lands exactly on a boundary of the checker's
// 4-texel squares (and of the sixteenths the bilinear weights are cut to). The software renderer
// steps its texel coordinates in 16.16 fixed point, along a line by a truncated gradient (0.96 texel
// a pixel becomes 62914 / 65536) and down the lines by a float step that rounds low (0.48 becomes
// 31457.279 / 65536), and lands a hair short of the boundary, on the texel before; the GPU
// interpolates in floats from just past the pixel position and lands on it. Every pixel of the
// drawn frame more than 8 levels off lies on one of those columns or rows (the displayed frame
// stretches the rows, so a boundary row shows on two); the second frame, one texel further on, puts
// the boundaries inside the squares and keeps the common bound, as do all set-ups' other frames.
TEST_F(RunnerSceneFrames, HardwareRendererDrawsTheScenesCloseToTheSoftwareRenderer)
{
#if !GSR_HAVE_VULKAN
	GTEST_SKIP() << "this build has no Vulkan back end";
#endif
	if (VulkanDriverHidden())
		GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

	ReferenceFrames& refs = SuiteReferences();
	const PlayedFrames* sw = nullptr;
	const PlayedFrames* vulkan = nullptr;
	ASSERT_TRUE(refs.Get("scenes", "sw", &sw));
	ASSERT_TRUE(refs.Get("scenes", "vulkan", &vulkan));
	const std::vector<std::string> scenes = refs.Scenes();
	const size_t frame_count = 2 * scenes.size();

	const fs::path no_fetch = m_dir / "no_fetch.ini";
	const fs::path no_barriers = m_dir / "no_barriers.ini";
	std::ofstream(no_fetch) << "[DovOvad/GS]\nDisableFramebufferFetch = true\n";
	std::ofstream(no_barriers) << "[DovOvad/GS]\nOverrideTextureBarriers = 0\n";
	const FramePlay plays[] = {
		{"auto", {"-renderer", "auto"}},
		{"vulkan_no_fetch", {"-renderer", "vulkan", "-ini", no_fetch.string()}},
		{"vulkan_no_barriers", {"-renderer", "vulkan", "-ini", no_barriers.string()}},
	};
	std::vector<std::pair<std::string, const Frames*>> setups = {{"vulkan", &vulkan->frames}};
	PlayedFrames played[std::size(plays)];
	for (size_t i = 0; i < std::size(plays); i++)
	{
		ASSERT_TRUE(PlayDump(m_dir, refs.Dump("scenes"), plays[i], static_cast<uint32_t>(frame_count), &played[i]));
		setups.emplace_back(plays[i].name, &played[i].frames);
	}

	// These scenes move between their two frames, so that both frames are checked.
	for (const char* scene : {"alphagrid", "clut", "pointslines", "rendertexture", "mipmap", "wrap"})
	{
		const std::vector<std::string> names = refs.SceneFrameNames(scene);
		ASSERT_EQ(names.size(), 2u) << scene;
		EXPECT_FALSE(sw->frames.at(names[0]).pixels == sw->frames.at(names[1]).pixels) << scene;
	}

	// Measured 1.406 and 3.97% on every set-up.
	const std::map<std::string, std::pair<double, double>> first_frame_bounds = {{"wrap", {1.42, 0.0400}}};
	for (const std::string& scene : scenes)
	{
		if (scene == "antialias" || KnownDifferenceScenes().count(scene))
			continue;
		const std::vector<std::string> names = refs.SceneFrameNames(scene);
		ASSERT_EQ(names.size(), 2u) << scene;
		const auto own = first_frame_bounds.find(scene);
		for (const auto& [setup, frames] : setups)
		{
			const std::vector<std::string> first = {names[0]};
			const std::vector<std::string> second = {names[1]};
			if (own != first_frame_bounds.end())
				ExpectFramesClose(sw->frames, *frames, setup + " " + scene, &first, own->second.first, own->second.second);
			else
				ExpectFramesClose(sw->frames, *frames, setup + " " + scene, &first);
			ExpectFramesClose(sw->frames, *frames, setup + " " + scene, &second);
		}
	}
}

// Where local memory and the GPU's targets part, the hardware renderer shows its targets, as its
// texture cache decides, on every GPU device, and the software renderer shows local memory. The
// scenes, in turn, twice:
// - "resizeread": a 64 x 64 PSMCT32 buffer drawn at two pixels a texel as PSMCT32 (columns 32-159)
//   and as PSMCT16 (176-303), and a PSMCT16 buffer's top half as PSMCT16 (320-447) and its page as a
//   64 x 32 PSMCT32 texture (464-591). The texture search takes a target at the texture's base whose
//   pixel size differs as it is, texel for pixel: the GPU shows each buffer's own picture in both
//   sprites; local memory read in the other size is another picture;
// - "displayright": the display reads from 32 columns into a 640-pixel buffer. A display target is
//   never made wider than its buffer: the GPU repeats the buffer's last column where local memory
//   holds the next row of pages (the display's last 32 columns);
// - "depthovercolour": a depth buffer starting 320 rows down the colour buffer is drawn into by the
//   top rows. The depth target is a target of its own and a depth write marks no colour target but
//   one based where the depth buffer starts: the GPU's colour buffer keeps its cleared bottom rows,
//   where local memory holds the depth values;
// - "depthbelow": the display reads 24 rows from below the frame buffer, which a transfer wrote and
//   triangles then drew depth into (left half). The rows a display target grows by are loaded from
//   local memory, which holds the transfer's rows on the GPU: the depth target is not read back.
// Everything else in these frames is as on the software renderer.
TEST_F(RunnerSceneFrames, HardwareRendererShowsTargetsWhereLocalMemoryDiffers)
{
	std::vector<FramePlay> plays = {{"sw", {"-renderer", "sw"}}};
#if GSR_HAVE_VULKAN
	if (!VulkanDriverHidden())
		plays.push_back({"vulkan", {"-renderer", "vulkan"}});
#endif
#if GSR_HAVE_OPENGL
	plays.push_back({"gl", {"-renderer", "gl"}});
#endif
	if (plays.size() == 1)
		GTEST_SKIP() << "no GPU device to run the hardware renderer on";
	std::vector<PlayedFrames> played;
	ASSERT_TRUE(PlayScenes(m_dir, "resizeread,displayright,depthovercolour,depthbelow", 8, plays, &played));

	const auto frame = [](const PlayedFrames& p, int f) -> const TestPngImage& {
		return p.frames.at("resizeread_displayright_depthovercolour_depthbelow_frame0000" + std::to_string(f) + ".png");
	};
	const PlayedFrames& sw = played[0];
	for (int round = 0; round < 2; round++)
	{
		const TestPngImage& sw_resize = frame(sw, 4 * round);
		const TestPngImage& sw_right = frame(sw, 4 * round + 1);
		const TestPngImage& sw_depth = frame(sw, 4 * round + 2);
		const TestPngImage& sw_below = frame(sw, 4 * round + 3);
		ASSERT_EQ(sw_resize.width, 640u);
		ASSERT_EQ(sw_resize.height, 480u);

		// Local memory read in the other pixel size is not the buffer's picture.
		EXPECT_GT(KnownDiffStrips(sw_resize, 32, 176, 128).second, 0.10) << round;
		EXPECT_GT(KnownDiffStrips(sw_resize, 320, 464, 128).second, 0.10) << round;
		for (size_t i = 1; i < plays.size(); i++)
		{
			SCOPED_TRACE(plays[i].name + " round " + std::to_string(round));
			const TestPngImage& resize = frame(played[i], 4 * round);
			const TestPngImage& right = frame(played[i], 4 * round + 1);
			const TestPngImage& depth = frame(played[i], 4 * round + 2);
			const TestPngImage& below = frame(played[i], 4 * round + 3);

			// Each buffer's picture in both of its sprites; the sprites in the buffers' own formats
			// and the rest of the frame as on the software renderer.
			EXPECT_LE(KnownDiffStrips(resize, 32, 176, 128).first, 8);
			EXPECT_LE(KnownDiffStrips(resize, 320, 464, 128).first, 8);
			EXPECT_LE(KnownDiffArea(sw_resize, resize, 0, 0, 176, 480).first, 8);
			EXPECT_LE(KnownDiffArea(sw_resize, resize, 304, 0, 464, 480).first, 8);
			EXPECT_LE(KnownDiffArea(sw_resize, resize, 592, 0, 640, 480).first, 8);

			// The last column of the buffer repeated over the display's last 32 columns, where the
			// software renderer shows the next row of pages; the rest alike.
			EXPECT_EQ(KnownDiffStrips(right, 607, 608, 1).first, 0);
			for (int x = 609; x < 640; x++)
				EXPECT_EQ(KnownDiffStrips(right, 608, x, 1).first, 0) << x;
			EXPECT_GT(KnownDiffArea(sw_right, right, 608, 0, 640, 480).second, 0.5);
			EXPECT_LE(KnownDiffArea(sw_right, right, 0, 0, 608, 480).first, 8);

			// The bottom half holds the colour buffer's clear colour alone; the software renderer shows
			// depth values in a good part of it. The triangles above as on the software renderer.
			const uint32_t cleared = KnownDiffPixel(depth, 0, 240);
			size_t not_cleared = 0, sw_not_cleared = 0;
			for (int y = 240; y < 480; y++)
				for (int x = 0; x < 640; x++)
				{
					not_cleared += KnownDiffPixel(depth, x, y) != cleared ? 1 : 0;
					sw_not_cleared += KnownDiffPixel(sw_depth, x, y) != cleared ? 1 : 0;
				}
			EXPECT_EQ(not_cleared, 0u);
			EXPECT_GT(sw_not_cleared, 640u * 240u / 20u);
			const std::pair<int, double> top = KnownDiffArea(sw_depth, depth, 0, 0, 640, 240);
			EXPECT_LT(top.second, 0.005);

			// The display's last rows (from row 456 on) left of the middle: the transfer's pattern
			// (red 0x40) alone, where the software renderer shows depth values in part. The right half
			// as on the software renderer, and the frame above within the frame tolerance (the
			// triangles' edges).
			size_t not_pattern = 0, sw_not_pattern = 0;
			for (int y = 456; y < 480; y++)
				for (int x = 0; x < 320; x++)
				{
					not_pattern += (KnownDiffPixel(below, x, y) & 0xFF) != 0x40 ? 1 : 0;
					sw_not_pattern += (KnownDiffPixel(sw_below, x, y) & 0xFF) != 0x40 ? 1 : 0;
				}
			EXPECT_EQ(not_pattern, 0u);
			EXPECT_GT(sw_not_pattern, 320u * 24u / 5u);
			EXPECT_LT(KnownDiffArea(sw_below, below, 0, 0, 640, 452).second, 0.005);
			EXPECT_LE(KnownDiffArea(sw_below, below, 320, 452, 640, 480).first, 8);
		}
	}
}
