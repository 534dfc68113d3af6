// End to end: the hardware renderer draws the scenes of blend equations, indexed textures, points
// and lines, and a texture drawn off screen and then sampled, close to the software renderer's
// frames: on Vulkan (also without framebuffer fetch and with texture barriers turned off) and as
// the automatic choice.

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
// and under 0.5% of the pixels more than 8 levels off. The scenes sample with point filtering, so
// only edges of shaded triangles and the tie rules of line rasterisation may differ. One dump holds
// the scenes in turn, one a frame, twice over, so that each renderer starts once.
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
	const std::vector<std::string> scenes = {"alphagrid", "clut", "pointslines", "rendertexture"};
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
			const std::vector<std::string> one = {name};
			ExpectFramesClose(sw, played[i].frames, plays[i].name + " " + labels[f++], &one);
		}
	}
}
