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

		const fs::path dump = m_dir / "moves.gs";
		const fs::path gen_log = m_dir / "moves_gsdumpgen.txt";
		ASSERT_EQ(RunProgram({DumpGenerator().string(), "-frames", "2", "-scene", "moves", dump.string()}, m_dir / "home",
					  gen_log),
			0)
			<< ReadAll(gen_log);

		std::map<std::string, TestPngImage> frames[2];
		const char* const renderers[] = {"sw", "vulkan"};
		for (int i = 0; i < 2; i++)
		{
			const fs::path out = m_dir / (std::string("moves_") + renderers[i]);
			const fs::path log = m_dir / (std::string("moves_") + renderers[i] + ".txt");
			ASSERT_EQ(RunRunner({"-renderer", renderers[i], "-surfaceless", "-dumpdir", out.string(), dump.string()},
						  m_dir / "home", log, {"LP_NUM_THREADS=2"}),
				0)
				<< ReadAll(log);
			std::string error;
			ASSERT_TRUE(ReadFrames(out, &frames[i], &error)) << error;
			ASSERT_EQ(frames[i].size(), 2u) << ReadAll(log);
		}

		for (const auto& [name, sw] : frames[0])
		{
			SCOPED_TRACE(name);
			const TestPngImage& hw = frames[1][name];
			ASSERT_EQ(hw.width, sw.width);
			ASSERT_EQ(hw.height, sw.height);
			const FrameDistance d = MeasureFrameDistance(sw, hw);
			EXPECT_LT(d.mean, 1.0);
			EXPECT_LT(d.far_share, 0.005);
		}
	}
} // namespace
