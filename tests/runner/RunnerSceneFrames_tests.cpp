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
	struct Run
	{
		const char* name;
		std::vector<std::string> args;
	};
	const Run runs[] = {
		{"sw", {"-renderer", "sw"}},
		{"vulkan", {"-renderer", "vulkan"}},
		{"auto", {"-renderer", "auto"}},
		{"vulkan_no_fetch", {"-renderer", "vulkan", "-ini", no_fetch.string()}},
		{"vulkan_no_barriers", {"-renderer", "vulkan", "-ini", no_barriers.string()}},
	};
	constexpr size_t run_count = std::size(runs);
	const std::vector<std::string> scenes = {"alphagrid", "clut", "pointslines", "rendertexture", "mipmap", "wrap"};
	struct Bound
	{
		double mean, far_share;
	};
	const Bound common = {1.0, 0.005};
	// Measured 1.406 and 3.97% on every set-up.
	const std::map<std::string, Bound> first_frame_bounds = {{"wrap", {1.42, 0.0400}}};
	const size_t frame_count = 2 * scenes.size();

	std::string scene_list;
	for (const std::string& scene : scenes)
		scene_list += (scene_list.empty() ? "" : ",") + scene;
	const fs::path dump = m_dir / "scenes.gs";
	const fs::path gen_log = m_dir / "gsdumpgen.txt";
	const std::vector<std::string> gen = {
		DumpGenerator().string(), "-frames", std::to_string(frame_count), "-scene", scene_list, dump.string()};
	ASSERT_EQ(RunProgram(gen, m_dir / "home", gen_log), 0) << ReadAll(gen_log);

	std::map<std::string, TestPngImage> frames[run_count];
	for (size_t i = 0; i < run_count; i++)
	{
		const fs::path out = m_dir / runs[i].name;
		const fs::path log = m_dir / (std::string(runs[i].name) + ".txt");
		std::vector<std::string> args = runs[i].args;
		args.insert(args.end(), {"-surfaceless", "-dumpdir", out.string(), dump.string()});
		ASSERT_EQ(RunRunner(args, m_dir / "home", log, {"LP_NUM_THREADS=2"}), 0) << ReadAll(log);
		std::string error;
		ASSERT_TRUE(ReadFrames(out, &frames[i], &error)) << error;
		ASSERT_EQ(frames[i].size(), frame_count) << runs[i].name << "\n" << ReadAll(log);
	}

	// Each scene moves, so frames are compared with frames of the same number.
	std::vector<const TestPngImage*> sw_frames;
	for (const auto& [name, sw] : frames[0])
		sw_frames.push_back(&sw);
	for (size_t f = 0; f < scenes.size(); f++)
		EXPECT_FALSE(sw_frames[f]->pixels == sw_frames[f + scenes.size()]->pixels) << scenes[f];
	for (size_t i = 1; i < run_count; i++)
	{
		size_t f = 0;
		for (const auto& [name, sw] : frames[0])
		{
			const std::string& scene = scenes[f % scenes.size()];
			const bool first_pass = f++ < scenes.size();
			SCOPED_TRACE(std::string(runs[i].name) + " " + name + " (" + scene + ")");
			ASSERT_EQ(frames[i].count(name), 1u);
			const TestPngImage& hw = frames[i][name];
			ASSERT_EQ(hw.width, sw.width);
			ASSERT_EQ(hw.height, sw.height);
			const auto own = first_frame_bounds.find(scene);
			const Bound bound = (first_pass && own != first_frame_bounds.end()) ? own->second : common;
			const FrameDistance d = MeasureFrameDistance(sw, hw);
			EXPECT_LT(d.mean, bound.mean);
			EXPECT_LT(d.far_share, bound.far_share);
		}
	}
}

