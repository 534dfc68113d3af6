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
	// Writes a scene of two frames into the scratch folder; its path.
	fs::path WriteScene(const std::string& scene)
	{
		const fs::path dump = m_dir / (scene + ".gs");
		const fs::path log = m_dir / (scene + "_gsdumpgen.txt");
		EXPECT_EQ(RunProgram({DumpGenerator().string(), "-frames", "2", "-scene", scene, dump.string()}, m_dir / "home", log), 0)
			<< ReadAll(log);
		return dump;
	}

	// Plays `dump` with the arguments given, the frames into folder `name`; the run's output.
	std::string Play(const fs::path& dump, const std::string& name, std::vector<std::string> args,
		std::map<std::string, TestPngImage>* frames)
	{
		const fs::path out = m_dir / name;
		const fs::path log = m_dir / (name + ".txt");
		args.insert(args.end(), {"-surfaceless", "-dumpdir", out.string(), dump.string()});
		EXPECT_EQ(RunRunner(args, m_dir / "home", log, {"LP_NUM_THREADS=2"}), 0) << ReadAll(log);
		std::string error;
		EXPECT_TRUE(ReadFrames(out, frames, &error)) << error;
		EXPECT_EQ(frames->size(), 2u) << ReadAll(log);
		return ReadAll(log);
	}

	static void ExpectClose(
		const std::map<std::string, TestPngImage>& sw, const std::map<std::string, TestPngImage>& hw)
	{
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

	for (const char* scene : {"perspective", "palette", "mipmap-constant"})
	{
		SCOPED_TRACE(scene);
		const fs::path dump = WriteScene(scene);
		if (HasFailure())
			return;
		std::map<std::string, TestPngImage> sw, hw;
		Play(dump, std::string(scene) + "_sw", {"-renderer", "sw"}, &sw);
		Play(dump, std::string(scene) + "_vulkan", {"-renderer", "vulkan"}, &hw);
		if (HasFailure())
			return;
		ExpectClose(sw, hw);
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

	const fs::path dump = WriteScene("destalpha");
	const fs::path ini = m_dir / "no_barriers.ini";
	std::ofstream(ini) << "[DovOvad/GS]\nOverrideTextureBarriers = 0\n";
	if (HasFailure())
		return;

	std::map<std::string, TestPngImage> sw, normal, no_barriers;
	Play(dump, "sw", {"-renderer", "sw"}, &sw);
	const std::string normal_out = Play(dump, "normal", {"-renderer", "vulkan"}, &normal);
	const std::string off_out = Play(dump, "no_barriers", {"-renderer", "vulkan", "-ini", ini.string()}, &no_barriers);
	if (HasFailure())
		return;

	const std::string warning = "VK: Texture buffers are disabled. This may break some graphical effects.";
	EXPECT_EQ(normal_out.find(warning), std::string::npos);
	EXPECT_NE(off_out.find(warning), std::string::npos) << off_out;
	const long normal_copies = HardwareStat(normal_out, "Copies");
	const long off_copies = HardwareStat(off_out, "Copies");
	ASSERT_GE(normal_copies, 0) << normal_out;
	ASSERT_GE(off_copies, 0) << off_out;
	EXPECT_GT(off_copies, normal_copies);

	{
		SCOPED_TRACE("normal");
		ExpectClose(sw, normal);
	}
	{
		SCOPED_TRACE("no texture barriers");
		ExpectClose(sw, no_barriers);
	}
}
} // namespace
