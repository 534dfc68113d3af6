// End to end: a scene whose host reads back what the GS drew (a palette it then loads as a CLUT,
// and part of the frame) gives the software renderer's frames on the hardware renderer. Without the
// read-back the CLUT would come from stale local memory and the textured sprite would be black.

#include "tests/TestPngReader.h"
#include "tests/runner/RunnerFrameTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace
{
	using namespace RunnerFrameTest;

	class RunnerReadbackFrames : public RunnerFrameTest::RunnerFrameDump
	{
	};

	TEST_F(RunnerReadbackFrames, HostReadsOfDrawnAreasGiveTheSoftwareFramesOnVulkan)
	{
#if !GSR_HAVE_VULKAN
		GTEST_SKIP() << "this build has no Vulkan back end";
#endif
		if (VulkanDriverHidden())
			GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

		const fs::path dump = m_dir / "readback.gs";
		{
			const fs::path log = m_dir / "gsdumpgen.txt";
			ASSERT_EQ(RunProgram({DumpGenerator().string(), "-frames", "3", "-scene", "readback", dump.string()},
						  m_dir / "home", log),
				0)
				<< ReadAll(log);
		}

		const char* const renderers[] = {"sw", "vulkan"};
		std::map<std::string, TestPngImage> frames[2];
		for (int i = 0; i < 2; i++)
		{
			const fs::path out = m_dir / renderers[i];
			const fs::path log = m_dir / (std::string(renderers[i]) + ".txt");
			ASSERT_EQ(RunRunner({"-renderer", renderers[i], "-surfaceless", "-dumpdir", out.string(), dump.string()},
						  m_dir / "home", log, {"LP_NUM_THREADS=2"}),
				0)
				<< ReadAll(log);
			std::string error;
			ASSERT_TRUE(ReadFrames(out, &frames[i], &error)) << error;
			ASSERT_EQ(frames[i].size(), 3u) << renderers[i] << "\n" << ReadAll(log);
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
