// End to end: a scene whose host reads back what the GS drew (a palette it then loads as a CLUT,
// and part of the frame) gives the software renderer's frames on the hardware renderer, and the
// data the reads return (dumped with "-dump tr") is the software renderer's. Without the read-back
// the CLUT would come from stale local memory and the textured sprite would be black.

#include "tests/TestPngReader.h"
#include "tests/runner/RunnerFrameTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace
{
	using namespace RunnerFrameTest;

	class RunnerReadbackFrames : public RunnerFrameTest::RunnerFrameDump
	{
	protected:
		// Writes the read-back scene's dump of `frames` frames.
		fs::path WriteDump(uint32_t frames)
		{
			const fs::path dump = m_dir / "readback.gs";
			const fs::path log = m_dir / "gsdumpgen.txt";
			EXPECT_EQ(RunProgram({DumpGenerator().string(), "-frames", std::to_string(frames), "-scene", "readback",
								  dump.string()},
						  m_dir / "home", log),
				0)
				<< ReadAll(log);
			return dump;
		}
	};

	// The part (left, top, right, bottom) of an image.
	TestPngImage CropImage(const TestPngImage& image, int left, int top, int right, int bottom)
	{
		TestPngImage out;
		out.width = static_cast<uint32_t>(right - left);
		out.height = static_cast<uint32_t>(bottom - top);
		for (int y = top; y < bottom; y++)
			for (int x = left; x < right; x++)
				out.pixels.push_back(image.pixels[static_cast<size_t>(y) * image.width + static_cast<size_t>(x)]);
		return out;
	}

	TEST_F(RunnerReadbackFrames, HostReadsOfDrawnAreasGiveTheSoftwareFramesOnVulkan)
	{
#if !GSR_HAVE_VULKAN
		GTEST_SKIP() << "this build has no Vulkan back end";
#endif
		if (VulkanDriverHidden())
			GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

		std::vector<PlayedFrames> played;
		ASSERT_TRUE(PlayScenes(m_dir, "readback", 3, {{"sw", {"-renderer", "sw"}}, {"vulkan", {"-renderer", "vulkan"}}},
			&played));
		ExpectFramesClose(played[0].frames, played[1].frames, "vulkan");
	}

	// The images of local memory that "-dump tr" writes after each host read are named by the read
	// rectangle; inside it they are what the read returned.
	TEST_F(RunnerReadbackFrames, HostReadsReturnTheSoftwareRenderersDataOnVulkan)
	{
#if !GSR_HAVE_VULKAN
		GTEST_SKIP() << "this build has no Vulkan back end";
#endif
		if (VulkanDriverHidden())
			GTEST_SKIP() << "no Vulkan driver is visible: the hardware renderer does not run";

		const fs::path dump = WriteDump(2);
		ASSERT_FALSE(HasFailure());

		const char* const renderers[] = {"sw", "vulkan"};
		std::map<std::string, TestPngImage> reads[2];
		for (int i = 0; i < 2; i++)
		{
			const fs::path out = m_dir / (std::string("dump_") + renderers[i]);
			const fs::path log = m_dir / (std::string("dump_") + renderers[i] + ".txt");
			ASSERT_EQ(RunRunner({"-renderer", renderers[i], "-surfaceless", "-dump", "tr", "-dumpdir", out.string(),
								  dump.string()},
						  m_dir / "home", log, {"LP_NUM_THREADS=2"}),
				0)
				<< ReadAll(log);
			std::map<std::string, TestPngImage> all;
			std::string error;
			ASSERT_TRUE(ReadFrames(out, &all, &error)) << error;
			for (auto& [name, image] : all)
			{
				if (name.find("_read_") != std::string::npos)
					reads[i].emplace(name, std::move(image));
			}
			ASSERT_EQ(reads[i].size(), 4u) << renderers[i] << ": two reads a frame\n" << ReadAll(log);
		}

		const std::regex rect_in_name(R"(_(\d+)_(\d+)_(\d+)_(\d+)\.png$)");
		for (const auto& [name, sw] : reads[0])
		{
			SCOPED_TRACE(name);
			std::smatch m;
			ASSERT_TRUE(std::regex_search(name, m, rect_in_name));
			const int left = std::stoi(m[1]), top = std::stoi(m[2]), right = std::stoi(m[3]), bottom = std::stoi(m[4]);
			ASSERT_EQ(reads[1].count(name), 1u);
			const TestPngImage& hw = reads[1][name];
			ASSERT_EQ(hw.width, sw.width);
			ASSERT_EQ(hw.height, sw.height);
			ASSERT_LE(right, static_cast<int>(sw.width));
			ASSERT_LE(bottom, static_cast<int>(sw.height));
			const TestPngImage sw_read = CropImage(sw, left, top, right, bottom);
			const TestPngImage hw_read = CropImage(hw, left, top, right, bottom);
			const FrameDistance d = MeasureFrameDistance(sw_read, hw_read);
			EXPECT_LT(d.mean, 1.0);
			EXPECT_LT(d.far_share, 0.005);
		}
	}
} // namespace
