// End to end: the hardware renderer draws the scenes of blend equations, indexed textures, points
// and lines, a texture drawn off screen and then sampled, mipmapped triangles and the wrap modes,
// close to the software renderer's frames: on Vulkan (also without framebuffer fetch and with
// texture barriers turned off) and as the automatic choice.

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
// line rasterisation and a few filtered texels may differ. One dump holds the scenes in turn, one a
// frame, twice over, so that each renderer starts once.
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

	const fs::path no_fetch = m_dir / "no_fetch.ini";
	const fs::path no_barriers = m_dir / "no_barriers.ini";
	std::ofstream(no_fetch) << "[DovOvad/GS]\nDisableFramebufferFetch = true\n";
	std::ofstream(no_barriers) << "[DovOvad/GS]\nOverrideTextureBarriers = 0\n";
	const std::vector<FramePlay> plays = {
		{"sw", {"-renderer", "sw"}},
		{"vulkan", {"-renderer", "vulkan"}},
		{"auto", {"-renderer", "auto"}},
		{"vulkan_no_fetch", {"-renderer", "vulkan", "-ini", no_fetch.string()}},
		{"vulkan_no_barriers", {"-renderer", "vulkan", "-ini", no_barriers.string()}},
	};
	const std::vector<std::string> scenes = {"alphagrid", "clut", "pointslines", "rendertexture", "mipmap", "wrap"};
	// Measured 1.406 and 3.97% on every set-up.
	const std::map<std::string, std::pair<double, double>> first_frame_bounds = {{"wrap", {1.42, 0.0400}}};
	const size_t frame_count = 2 * scenes.size();

	std::string scene_list;
	for (const std::string& scene : scenes)
		scene_list += (scene_list.empty() ? "" : ",") + scene;
	std::vector<PlayedFrames> played;
	ASSERT_TRUE(PlayScenes(m_dir, scene_list, static_cast<uint32_t>(frame_count), plays, &played));

	// Each scene moves, so frames are compared with frames of the same number.
	const Frames& sw = played[0].frames;
	std::vector<const TestPngImage*> sw_frames;
	std::vector<std::string> labels;
	for (const auto& [name, frame] : sw)
	{
		sw_frames.push_back(&frame);
		labels.push_back(name + " (" + scenes[labels.size() % scenes.size()] + ")");
	}
	for (size_t f = 0; f < scenes.size(); f++)
		EXPECT_FALSE(sw_frames[f]->pixels == sw_frames[f + scenes.size()]->pixels) << scenes[f];
	for (size_t i = 1; i < plays.size(); i++)
	{
		size_t f = 0;
		for (const auto& [name, frame] : sw)
		{
			const std::string& scene = scenes[f % scenes.size()];
			const auto own = first_frame_bounds.find(scene);
			const bool own_bound = f < scenes.size() && own != first_frame_bounds.end();
			const std::vector<std::string> one = {name};
			ExpectFramesClose(sw, played[i].frames, plays[i].name + " " + labels[f++], &one,
				own_bound ? own->second.first : 1.0, own_bound ? own->second.second : 0.005);
		}
	}
}
