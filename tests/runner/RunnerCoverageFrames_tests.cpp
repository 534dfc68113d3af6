// Coverage alpha (AA1 triangles) drawn by the hardware renderer on Vulkan with "HWAA1" on, against
// the software renderer's frames.

#include "tests/runner/RunnerFrameTestSupport.h"

namespace
{
using namespace RunnerFrameTest;

class RunnerCoverageFrames : public RunnerFrameDump
{
protected:
	// Plays `dump` with the arguments given, the frames into folder `name`.
	void PlayCoverage(const fs::path& dump, const std::string& name, std::vector<std::string> args,
		std::map<std::string, TestPngImage>* frames)
	{
		const fs::path out = m_dir / name;
		const fs::path log = m_dir / (name + ".txt");
		args.insert(args.end(), {"-surfaceless", "-dumpdir", out.string(), dump.string()});
		EXPECT_EQ(RunRunner(args, m_dir / "home", log, {"LP_NUM_THREADS=2"}), 0) << ReadAll(log);
		std::string error;
		EXPECT_TRUE(ReadFrames(out, frames, &error)) << error;
		EXPECT_EQ(frames->size(), 2u) << ReadAll(log);
	}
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

	const fs::path dump = m_dir / "antialias.gs";
	const fs::path gen_log = m_dir / "gsdumpgen.txt";
	ASSERT_EQ(RunProgram({DumpGenerator().string(), "-frames", "2", "-scene", "antialias", dump.string()},
				  m_dir / "home", gen_log),
		0)
		<< ReadAll(gen_log);
	const fs::path ini = m_dir / "aa1.ini";
	std::ofstream(ini) << "[DovOvad/GS]\nHWAA1 = true\n";

	std::map<std::string, TestPngImage> sw, hw;
	PlayCoverage(dump, "sw", {"-renderer", "sw"}, &sw);
	PlayCoverage(dump, "vulkan_aa1", {"-renderer", "vulkan", "-ini", ini.string()}, &hw);
	if (HasFailure())
		return;
	ASSERT_EQ(sw.size(), hw.size());
	for (const auto& [name, ref] : sw)
	{
		SCOPED_TRACE(name);
		const auto it = hw.find(name);
		ASSERT_NE(it, hw.end());
		ASSERT_EQ(it->second.width, ref.width);
		ASSERT_EQ(it->second.height, ref.height);
		const FrameDistance d = MeasureFrameDistance(ref, it->second);
		EXPECT_LT(d.mean, 1.0);
		EXPECT_LT(d.far_share, 0.005);
	}
}
} // namespace
