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
	const std::vector<std::string> scenes = {"alphagrid", "clut", "pointslines", "rendertexture"};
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
			SCOPED_TRACE(std::string(runs[i].name) + " " + name + " (" + scenes[f++ % scenes.size()] + ")");
			ASSERT_EQ(frames[i].count(name), 1u);
			const TestPngImage& hw = frames[i][name];
			ASSERT_EQ(hw.width, sw.width);
			ASSERT_EQ(hw.height, sw.height);
			const FrameDistance d = MeasureFrameDistance(sw, hw);
			EXPECT_LT(d.mean, 1.0);
			EXPECT_LT(d.far_share, 0.005);
		}
	}
}

