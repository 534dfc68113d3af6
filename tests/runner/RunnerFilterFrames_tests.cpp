// Filtered texturing drawn by the hardware renderer on Vulkan against the software renderer's frames,
// and the texture-barrier setting reaching the Vulkan device and the draws it plans.

#include "tests/runner/RunnerFrameTestSupport.h"

#include <regex>

namespace
{
using namespace RunnerFrameTest;

class RunnerFilterFrames : public RunnerFrameDump
{
protected:
	// The count of a "@HWSTAT@ NAME: N (avg M)" line of a run's output, or -1 without one.
	static long HardwareStat(const std::string& output, const std::string& name)
	{
		std::smatch m;
		if (!std::regex_search(output, m, std::regex("@HWSTAT@ " + name + ": ([0-9]+) \\(avg")))
			return -1;
		return std::stol(m[1].str());
	}
};

// Bilinear texturing with the GS's sixteenth-of-a-texel weights: perspective triangles and a
// perspective sprite through the hardware sampler, and a palette texture filtered in the shader,
// give the software renderer's frames within the tolerance of the other frame tests (a mean channel
// difference under one level, under 0.5% of the pixels more than 8 levels off). Both scenes have
// hard-edged checkers and palettes, where a filter weight one step off shows. The mipmapped
// triangles at a constant level of detail sample a texture that starts at a level above 0, one of
// them blending two levels.
TEST_F(RunnerFilterFrames, BilinearScenesMatchTheSoftwareRenderer)
{
#if !GSR_HAVE_VULKAN
	GTEST_SKIP() << "this build has no Vulkan back end";
#endif
	if (VulkanDriverHidden())
		GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

	// Both frames of each scene in the test run's reference dump of every scene.
	ReferenceFrames& refs = SuiteReferences();
	const PlayedFrames* sw = nullptr;
	const PlayedFrames* vulkan = nullptr;
	ASSERT_TRUE(refs.Get("scenes", "sw", &sw));
	ASSERT_TRUE(refs.Get("scenes", "vulkan", &vulkan));
	for (const char* scene : {"perspective", "palette", "mipmap-constant"})
	{
		const std::vector<std::string> names = refs.SceneFrameNames(scene);
		ASSERT_EQ(names.size(), 2u) << scene;
		ExpectFramesClose(sw->frames, vulkan->frames, scene, &names);
	}
}

// "OverrideTextureBarriers" = 0 from an INI file reaches the Vulkan device (its warning, no texture
// barriers and so no framebuffer fetch) and the hardware renderer, which then plans the destination-
// alpha test of the scene with copies of the target where the normal run needs none; the frames stay
// within the tolerance of the software renderer's.
TEST_F(RunnerFilterFrames, TextureBarrierSettingChangesTheDrawPlan)
{
#if !GSR_HAVE_VULKAN
	GTEST_SKIP() << "this build has no Vulkan back end";
#endif
	if (VulkanDriverHidden())
		GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

	const fs::path ini = m_dir / "no_barriers.ini";
	std::ofstream(ini) << "[DovOvad/GS]\nOverrideTextureBarriers = 0\n";
	std::vector<PlayedFrames> played;
	ASSERT_TRUE(PlayScenes(m_dir, "destalpha", 2,
		{{"sw", {"-renderer", "sw"}}, {"normal", {"-renderer", "vulkan"}},
			{"no_barriers", {"-renderer", "vulkan", "-ini", ini.string()}}},
		&played));
	const std::string& normal_out = played[1].log;
	const std::string& off_out = played[2].log;

	const std::string warning = "VK: Texture buffers are disabled. This may break some graphical effects.";
	EXPECT_EQ(normal_out.find(warning), std::string::npos);
	EXPECT_NE(off_out.find(warning), std::string::npos) << off_out;
	const long normal_copies = HardwareStat(normal_out, "Copies");
	const long off_copies = HardwareStat(off_out, "Copies");
	ASSERT_GE(normal_copies, 0) << normal_out;
	ASSERT_GE(off_copies, 0) << off_out;
	EXPECT_GT(off_copies, normal_copies);

	ExpectFramesClose(played[0].frames, played[1].frames, "normal");
	ExpectFramesClose(played[0].frames, played[2].frames, "no texture barriers");
}
} // namespace
