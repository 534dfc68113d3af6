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

class RunnerSceneFrames : public RunnerFrameDump, public ::testing::WithParamInterface<const char*>
{
};

// Every frame within the tolerance of the sample's test: a mean channel difference under one level
// and under 0.5% of the pixels more than 8 levels off. The scenes sample with point filtering, so
// only edges of shaded triangles and the tie rules of line rasterisation may differ.
TEST_P(RunnerSceneFrames, HardwareRendererDrawsTheSceneCloseToTheSoftwareRenderer)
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
	constexpr size_t frame_count = 2;

	const char* const scene = GetParam();
	const fs::path dump = m_dir / (std::string(scene) + ".gs");
	const fs::path gen_log = m_dir / (std::string(scene) + "_gsdumpgen.txt");
	const std::vector<std::string> gen = {
		DumpGenerator().string(), "-frames", std::to_string(frame_count), "-scene", scene, dump.string()};
	ASSERT_EQ(RunProgram(gen, m_dir / "home", gen_log), 0) << ReadAll(gen_log);

	std::map<std::string, TestPngImage> frames[run_count];
	for (size_t i = 0; i < run_count; i++)
	{
		const std::string tag = std::string(scene) + "_" + runs[i].name;
		const fs::path out = m_dir / tag;
		const fs::path log = m_dir / (tag + ".txt");
		std::vector<std::string> args = runs[i].args;
		args.insert(args.end(), {"-surfaceless", "-dumpdir", out.string(), dump.string()});
		ASSERT_EQ(RunRunner(args, m_dir / "home", log, {"LP_NUM_THREADS=2"}), 0) << ReadAll(log);
		std::string error;
		ASSERT_TRUE(ReadFrames(out, &frames[i], &error)) << error;
		ASSERT_EQ(frames[i].size(), frame_count) << runs[i].name << "\n" << ReadAll(log);
	}

	// The scene moves, so frames are compared with frames of the same number.
	EXPECT_FALSE(frames[0].begin()->second.pixels == frames[0].rbegin()->second.pixels);
	for (size_t i = 1; i < run_count; i++)
	{
		for (const auto& [name, sw] : frames[0])
		{
			SCOPED_TRACE(std::string(runs[i].name) + " " + name);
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

INSTANTIATE_TEST_SUITE_P(Scenes, RunnerSceneFrames, ::testing::Values("alphagrid", "clut", "pointslines", "rendertexture"),
	[](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
