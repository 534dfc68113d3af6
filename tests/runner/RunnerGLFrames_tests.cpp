// End to end: the hardware renderer on the OpenGL device draws the bundled sample and the feature
// scenes as it does on the Vulkan device (within a level or two per channel) and within the frame
// tolerance of the software renderer, in each of the OpenGL device's ways of reading the target a
// draw blends with: framebuffer fetch (the default on the software driver), texture barriers
// ("DisableFramebufferFetch") and copies of the target (the barrier and fetch extensions hidden from
// the driver).

#include "tests/TestPngReader.h"
#include "tests/runner/RunnerFrameTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace RunnerFrameTest;

namespace
{
	// The extensions whose absence sends the OpenGL device to copies of the target.
	constexpr const char* GL_FRAMES_HIDDEN_EXTENSIONS = "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_barrier "
														"-GL_NV_texture_barrier -GL_EXT_shader_framebuffer_fetch "
														"-GL_EXT_shader_framebuffer_fetch_non_coherent";

	// How a dump is played: the renderer, its settings and environment.
	struct GLFramesRun
	{
		std::string name;
		std::vector<std::string> args;
		std::vector<std::string> env;
		bool reference = false; // software or Vulkan: what the OpenGL runs are held against
	};

	// The runs of one dump: software, Vulkan (where a driver is visible) and the three OpenGL set-ups.
	// The software and Vulkan runs are the test run's reference plays (ReferenceFrames).
	std::vector<GLFramesRun> GLFramesRuns(const fs::path& dir)
	{
		const fs::path no_fetch = dir / "no_fetch.ini";
		std::ofstream(no_fetch) << "[DovOvad/GS]\nDisableFramebufferFetch = true\n";
		std::vector<GLFramesRun> runs = {{"sw", {"-renderer", "sw"}, {"LP_NUM_THREADS=2"}, true}};
#if GSR_HAVE_VULKAN
		if (!VulkanDriverHidden())
			runs.push_back({"vulkan", {"-renderer", "vulkan"}, {"LP_NUM_THREADS=2"}, true});
#endif
		runs.push_back({"gl", {"-renderer", "gl"}, {"LP_NUM_THREADS=2"}});
		runs.push_back({"gl_no_fetch", {"-renderer", "gl", "-ini", no_fetch.string()}, {"LP_NUM_THREADS=2"}});
		runs.push_back({"gl_copies", {"-renderer", "gl"}, {"LP_NUM_THREADS=2", GL_FRAMES_HIDDEN_EXTENSIONS}});
		return runs;
	}

	// A counter of the statistics the runner prints at the end ("@HWSTAT@ Barriers: 6 (avg 1)"), or
	// -1 when the log has none.
	long GLFramesStat(const std::string& log, const std::string& label)
	{
		std::smatch m;
		if (!std::regex_search(log, m, std::regex("@HWSTAT@ " + label + ": (\\d+) ")))
			return -1;
		return std::stol(m[1].str());
	}
} // namespace

class RunnerGLFrames : public RunnerFrameDump
{
protected:
	// The frames of each run by file name and the log of each run of the reference dump `label`
	// ("sample" or "scenes"): the reference runs are read, the OpenGL runs played here.
	void PlayAll(ReferenceFrames& refs, const std::string& label, size_t frame_count)
	{
		m_runs = GLFramesRuns(m_dir);
		m_frames.assign(m_runs.size(), {});
		m_logs.assign(m_runs.size(), {});
		for (size_t i = 0; i < m_runs.size(); i++)
		{
			const GLFramesRun& run = m_runs[i];
			PlayedFrames played;
			if (run.reference)
			{
				const PlayedFrames* ref = nullptr;
				ASSERT_TRUE(refs.Get(label, run.name, &ref));
				played = *ref;
			}
			else
			{
				ASSERT_TRUE(PlayDump(m_dir, refs.Dump(label), {label + "_" + run.name, run.args, run.env}, frame_count, &played));
			}
			m_frames[i] = std::move(played.frames);
			m_logs[i] = std::move(played.log);
			ASSERT_EQ(m_frames[i].size(), frame_count) << run.name << "\n" << m_logs[i];
			if (run.name.starts_with("gl"))
			{
				ASSERT_NE(m_logs[i].find("OpenGL Graphics Driver Info:"), std::string::npos) << m_logs[i];
				// The copy set-up's driver lists neither barrier nor fetch extension.
				const size_t ext = m_logs[i].find("GL_EXTENSIONS:");
				ASSERT_NE(ext, std::string::npos);
				const std::string extensions = m_logs[i].substr(ext, m_logs[i].find('\n', ext) - ext) + " ";
				EXPECT_EQ(extensions.find(" GL_ARB_texture_barrier ") == std::string::npos, run.name == "gl_copies");
				EXPECT_EQ(extensions.find(" GL_EXT_shader_framebuffer_fetch ") == std::string::npos,
					run.name == "gl_copies");
			}
		}
	}

	size_t RunIndex(const std::string& name) const
	{
		for (size_t i = 0; i < m_runs.size(); i++)
			if (m_runs[i].name == name)
				return i;
		return m_runs.size();
	}

	// Holds every OpenGL run's frame `name` against Vulkan's (no channel more than 2 levels off) and,
	// when `against_software`, against the software renderer's (the frame tolerance).
	void CheckFrame(const std::string& name, bool against_software, const std::string& label)
	{
		const size_t sw = RunIndex("sw");
		const size_t vk = RunIndex("vulkan");
		for (size_t i = 0; i < m_runs.size(); i++)
		{
			if (m_runs[i].reference)
				continue;
			SCOPED_TRACE(m_runs[i].name + " " + label + " " + name);
			const TestPngImage& gl = m_frames[i][name];
			if (vk < m_runs.size())
			{
				const TestPngImage& ref = m_frames[vk][name];
				ASSERT_EQ(gl.width, ref.width);
				ASSERT_EQ(gl.height, ref.height);
				EXPECT_LE(TestWorstChannelDifference(ref, gl), 2) << "against Vulkan";
			}
			if (against_software)
			{
				const TestPngImage& ref = m_frames[sw][name];
				ASSERT_EQ(gl.width, ref.width);
				ASSERT_EQ(gl.height, ref.height);
				const FrameDistance d = MeasureFrameDistance(ref, gl);
				EXPECT_LT(d.mean, 1.0) << "against the software renderer";
				EXPECT_LT(d.far_share, 0.005) << "against the software renderer";
			}
		}
	}

	std::vector<GLFramesRun> m_runs;
	std::vector<std::map<std::string, TestPngImage>> m_frames;
	std::vector<std::string> m_logs;
};

TEST_F(RunnerGLFrames, SampleFramesMatchVulkanAndTheSoftwareRendererInEachSetUp)
{
#if !GSR_HAVE_OPENGL
	GTEST_SKIP() << "this build has no OpenGL back end";
#endif
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	ReferenceFrames& refs = SuiteReferences();
	PlayAll(refs, "sample", 60);
	if (HasFatalFailure())
		return;
	for (const auto& [name, frame] : m_frames[0])
		CheckFrame(name, true, "sample");
}

// Every feature scene in turn, one per frame, twice over, in a single dump. Each OpenGL set-up gives
// Vulkan's frames for all of them; the scenes the hardware renderer draws like the software renderer
// (depth tests of two formats, fog, the alpha-test fail rules, the destination-alpha test, a
// dithered 16-bit frame, sprites and clears) are held against the software frames as well.
TEST_F(RunnerGLFrames, SceneFramesMatchVulkanAndTheSoftwareRendererInEachSetUp)
{
#if !GSR_HAVE_OPENGL
	GTEST_SKIP() << "this build has no OpenGL back end";
#endif
	// The test run's reference dump: every scene in turn, one a frame, twice over.
	ReferenceFrames& refs = SuiteReferences();
	const std::vector<std::string>& scenes = refs.Scenes();
	ASSERT_GE(scenes.size(), 8u);
	const size_t frame_count = 2 * scenes.size();
	PlayAll(refs, "scenes", frame_count);
	if (HasFatalFailure())
		return;

	const std::set<std::string> like_software = {
		"depth32", "depth16", "fog", "alphafail", "destalpha", "dither16", "sprites", "clears"};
	for (size_t f = 0; f < frame_count; f++)
	{
		const std::string& scene = scenes[f % scenes.size()];
		std::string number = std::to_string(f);
		number.insert(0, 5 - std::min<size_t>(5, number.size()), '0');
		CheckFrame("scenes_frame" + number + ".png", like_software.count(scene) != 0, scene);
	}

	// The three set-ups take their own paths: without fetch the blending draws wait on barriers, and
	// without barriers either the device copies the target more often than with fetch.
	const size_t gl = RunIndex("gl"), no_fetch = RunIndex("gl_no_fetch"), copies = RunIndex("gl_copies");
	EXPECT_EQ(GLFramesStat(m_logs[gl], "Barriers"), 0) << m_logs[gl];
	EXPECT_GT(GLFramesStat(m_logs[no_fetch], "Barriers"), 0) << m_logs[no_fetch];
	EXPECT_EQ(GLFramesStat(m_logs[copies], "Barriers"), 0) << m_logs[copies];
	EXPECT_GT(GLFramesStat(m_logs[copies], "Copies"), GLFramesStat(m_logs[gl], "Copies"));
}
