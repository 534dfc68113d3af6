// Coverage alpha (AA1 triangles) drawn by the hardware renderer on Vulkan with "HWAA1" on, against
// the software renderer's frames.

#include "tests/runner/RunnerFrameTestSupport.h"

namespace
{
using namespace RunnerFrameTest;

class RunnerCoverageFrames : public RunnerFrameDump
{
};

// Two frames of AA1 triangles, depth-tested, first without ABE and then blended. The second frame
// keeps the first frame's ALPHA register, a blend that darkens by the vertex alpha: without ABE
// only the coverage enters alpha (128 inside the triangles), so the triangles' insides stay
// unblended. Tolerance as in the other frame tests: a mean channel difference under one level and
// under 0.5% of the pixels more than 8 levels off.
TEST_F(RunnerCoverageFrames, AntiAliasedTrianglesMatchTheSoftwareRenderer)
{
#if !GSR_HAVE_VULKAN
	GTEST_SKIP() << "this build has no Vulkan back end";
#endif
	if (VulkanDriverHidden())
		GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

	const fs::path ini = m_dir / "aa1.ini";
	std::ofstream(ini) << "[DovOvad/GS]\nHWAA1 = true\n";
	std::vector<PlayedFrames> played;
	ASSERT_TRUE(PlayScenes(m_dir, "antialias", 2,
		{{"sw", {"-renderer", "sw"}}, {"vulkan_aa1", {"-renderer", "vulkan", "-ini", ini.string()}}}, &played));
	ASSERT_EQ(played[0].frames.size(), played[1].frames.size());
	ExpectFramesClose(played[0].frames, played[1].frames, "vulkan_aa1");
}
} // namespace
