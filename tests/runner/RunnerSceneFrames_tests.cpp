// End to end: the hardware renderer draws every feature scene (depth formats, filtering, mipmaps,
// palettes, wrap modes, fog, alpha and destination-alpha tests, dithering, clears, sprites, blend
// equations, also under PABE and into a 16-bit frame, indexed textures, points and lines, textures
// drawn off screen and sampled, read-backs and moves) close to the software renderer's frames: on
// Vulkan (also without framebuffer fetch and with texture barriers turned off) and as the automatic
// choice.

#include <gtest/gtest.h>

#include "tests/TestPngReader.h"
#include "tests/runner/RunnerFrameTestSupport.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace RunnerFrameTest;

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
// coverage ("HWAA1") is compared with the software renderer's by RunnerCoverageFrames.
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

	ReferenceFrames refs(m_dir);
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
		if (scene == "antialias")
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
