// Local-to-local moves end to end: the scene of moves (inside the displayed buffer, apart and
// overlapping, page by page from a buffer drawn off screen, and whole pages between two buffers of
// width 1 shown through a texture) drawn by the hardware renderer on Vulkan gives the software
// renderer's frames within the frame tolerance.

#include "tests/runner/RunnerFrameTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
	using namespace RunnerFrameTest;

	class RunnerMoveFrames : public RunnerFrameTest::RunnerFrameDump
	{
	};

	TEST_F(RunnerMoveFrames, HardwareRendererMovesDrawnAreasAsTheSoftwareRenderer)
	{
#if !GSR_HAVE_VULKAN
		GTEST_SKIP() << "this build has no Vulkan back end";
#endif
		if (VulkanDriverHidden())
			GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

		// Both frames of the scene in the test run's reference dump of every scene.
		ReferenceFrames& refs = SuiteReferences();
		const PlayedFrames* sw = nullptr;
		const PlayedFrames* vulkan = nullptr;
		ASSERT_TRUE(refs.Get("scenes", "sw", &sw));
		ASSERT_TRUE(refs.Get("scenes", "vulkan", &vulkan));
		const std::vector<std::string> names = refs.SceneFrameNames("moves");
		ASSERT_EQ(names.size(), 2u);
		ExpectFramesClose(sw->frames, vulkan->frames, "moves", &names);
	}
} // namespace
