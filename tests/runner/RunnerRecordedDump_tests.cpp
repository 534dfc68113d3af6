// A GS dump recorded in the window: gsrunner plays the bundled sample in a window under a private X
// server, Shift+F8 (typed with xdotool) saves a one-frame dump of what it shows, and that dump played
// back on the same renderer must show the sample's frames again: the transfers that drew them are in
// it, not only the GS state and the registers.

#include "tests/TestFrameCompare.h"
#include "tests/TestPngReader.h"
#include "tests/TestProcess.h"
#include "tests/TestXServer.h"
#include "tests/runner/RunnerTestCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
	namespace fs = std::filesystem;

	fs::path BundledSample() { return fs::path(GSR_RUNNER_BINARY).parent_path().parent_path() / "samples" / "sample.gs"; }

	// The frames a -dumpdir run wrote, in frame order.
	std::vector<TestPngImage> ReadFrames(const fs::path& folder)
	{
		std::vector<fs::path> files;
		std::error_code ec;
		for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
		{
			if (e.path().extension() == ".png")
				files.push_back(e.path());
		}
		std::sort(files.begin(), files.end());
		std::vector<TestPngImage> frames;
		for (const fs::path& file : files)
		{
			TestPngImage image;
			std::string error;
			EXPECT_TRUE(TestReadPng(file.string(), &image, &error)) << file << ": " << error;
			frames.push_back(std::move(image));
		}
		return frames;
	}

	bool SameSize(const TestPngImage& a, const TestPngImage& b) { return a.width == b.width && a.height == b.height; }

	class RunnerRecordedDump : public ::testing::TestWithParam<const char*>
	{
	protected:
		void SetUp() override
		{
			std::string templ = (fs::temp_directory_path() / "gsr_recorded_dump_XXXXXX").string();
			ASSERT_NE(mkdtemp(templ.data()), nullptr);
			m_dir = templ;
			m_home = m_dir / "home";
			fs::create_directory(m_home);
			RunnerTestCache::Prefill(m_home);
		}

		void TearDown() override
		{
			std::error_code ec;
			fs::remove_all(m_dir, ec);
		}

		std::vector<std::string> Environment(const std::string& display) const
		{
			return TestProcess::Environment({{"HOME", m_home.string()}, {"XDG_CONFIG_HOME", (m_home / ".config").string()},
				{"DISPLAY", display}, {"LP_NUM_THREADS", "2"}, {"KORVU_NOCONSOLE", std::nullopt},
				{"OXLE_HOST_NOACTIVATE", std::nullopt}, {"OXLE_NO_GAMEPAD", std::nullopt}});
		}

		// Plays `dump` without a window into `folder`; its exit code.
		int PlayInto(const fs::path& dump, const fs::path& folder, const std::vector<std::string>& env, const char* name)
		{
			const fs::path output = m_dir / (std::string(name) + ".txt");
			const pid_t pid = TestProcess::Spawn({GSR_RUNNER_BINARY, "-renderer", GetParam(), "-surfaceless", "-dumpdir",
													 folder.string(), dump.string()},
				env, output);
			const int code = (pid > 0) ? TestProcess::WaitExit(pid, std::chrono::seconds(240)) : -1;
			EXPECT_EQ(code, 0) << TestProcess::ReadFile(output);
			return code;
		}

		fs::path m_dir;
		fs::path m_home;
	};
} // namespace

TEST_P(RunnerRecordedDump, DumpSavedInTheWindowShowsTheFramesAgain)
{
	const char* renderer = GetParam();
	if ((std::string(renderer) == "vulkan" && !GSR_HAVE_VULKAN) || (std::string(renderer) == "gl" && !GSR_HAVE_OPENGL))
		GTEST_SKIP() << renderer << " is not built";
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	const std::optional<std::string> xdotool = TestProcess::FindProgram("xdotool");
	if (!xvfb.has_value() || !xdotool.has_value())
		GTEST_SKIP() << "Xvfb or xdotool is not installed; a dump recorded in the window is not tested";
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";

	TestXServer server;
	const std::string display = server.Start(*xvfb);
	ASSERT_FALSE(display.empty()) << "Xvfb did not start";
	const std::vector<std::string> env = Environment(display);

	// The sample over and over in a window, until it is told to stop. A connection to a server that
	// has just started can be refused while the machine is busy with other tests' servers; the
	// program then fails to open its window at once, and is started again (at most three times).
	const fs::path output = m_dir / "window.txt";
	pid_t runner = -1;
	for (int attempt = 0; attempt < 3; attempt++)
	{
		runner = TestProcess::Spawn({GSR_RUNNER_BINARY, "-loop", "0", "-renderer", renderer, "-window",
										BundledSample().string()},
			env, output);
		ASSERT_GT(runner, 0);
		int status = 0;
		if (!TestProcess::WaitFor([&]() {
				return TestProcess::ReadFile(output).find("Window registration failed.") != std::string::npos &&
					   waitpid(runner, &status, WNOHANG) == runner;
			}, std::chrono::seconds(5)))
			break;
		runner = -1;
	}
	ASSERT_GT(runner, 0) << "the window could not be opened: " << TestProcess::ReadFile(output);

	const auto xdo = [&](const std::vector<std::string>& args) {
		std::vector<std::string> argv = {*xdotool};
		argv.insert(argv.end(), args.begin(), args.end());
		const pid_t pid = TestProcess::Spawn(argv, env, m_dir / "xdotool.txt");
		return pid > 0 && TestProcess::WaitExit(pid, std::chrono::seconds(30)) == 0;
	};

	// Once its window is up (and frames shown in it), Shift+F8 in the window saves the dump.
	ASSERT_TRUE(TestProcess::WaitFor([&]() { return xdo({"search", "--name", "KORVU GS Runner", "windowfocus", "--sync"}); }))
		<< TestProcess::ReadFile(output);
	ASSERT_TRUE(TestProcess::WaitFor([&]() { return TestProcess::ReadFile(output).find("Frame rate: ") != std::string::npos; }))
		<< TestProcess::ReadFile(output);
	ASSERT_TRUE(xdo({"key", "shift+F8"}));
	EXPECT_TRUE(TestProcess::WaitFor([&]() { return TestProcess::ReadFile(output).find("Saved GS dump to '") != std::string::npos; }))
		<< TestProcess::ReadFile(output);
	kill(runner, SIGTERM);
	EXPECT_EQ(TestProcess::WaitExit(runner), 143) << TestProcess::ReadFile(output);

	std::vector<fs::path> recorded;
	std::error_code ec;
	for (const fs::directory_entry& e : fs::recursive_directory_iterator(m_home / "Documents", ec))
	{
		if (e.path().string().ends_with(".gs.zst"))
			recorded.push_back(e.path());
	}
	ASSERT_EQ(recorded.size(), 1u) << TestProcess::ReadFile(output);

	// The sample's own frames on this renderer, and the recorded dump's.
	ASSERT_EQ(PlayInto(BundledSample(), m_dir / "sample", env, "sample"), 0);
	ASSERT_EQ(PlayInto(recorded[0], m_dir / "recorded", env, "recorded"), 0);
	const std::vector<TestPngImage> sample = ReadFrames(m_dir / "sample");
	const std::vector<TestPngImage> frames = ReadFrames(m_dir / "recorded");
	ASSERT_FALSE(sample.empty());
	ASSERT_FALSE(frames.empty());
	ASSERT_LE(frames.size(), sample.size());

	// The recorded frames are a run of the sample's frames: the one the window showed when the keys
	// came, and those after it. The software renderer gives them bit for bit; the GPU renderers
	// rebuild the frame from the recorded state, within a level or two where filtering rounds.
	const int tolerance = (std::string(renderer) == "sw") ? 0 : 2;
	size_t best_start = 0;
	int best = 256;
	for (size_t start = 0; start + frames.size() <= sample.size(); start++)
	{
		int worst = 0;
		for (size_t k = 0; k < frames.size() && worst <= best; k++)
		{
			worst = SameSize(sample[start + k], frames[k]) ? std::max(worst, TestWorstChannelDifference(sample[start + k], frames[k]))
														   : 256;
		}
		if (worst < best)
		{
			best = worst;
			best_start = start;
		}
	}
	EXPECT_LE(best, tolerance) << "the closest run of the sample's frames starts at frame " << best_start << " of "
							   << sample.size() << " (" << frames.size() << " recorded)";
}

INSTANTIATE_TEST_SUITE_P(Renderers, RunnerRecordedDump, ::testing::Values("sw", "vulkan", "gl"),
	[](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
