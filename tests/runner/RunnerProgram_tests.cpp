// Runs the built gsrunner program and checks what the user sees: texts, messages, exit codes and
// what it leaves on disk. The data root of every run is a temporary home folder, given the shared
// shader cache before the first run unless the test looks at what the program creates there.

#include "common/HostProcessors.h"
#include "common/RGBA8Image.h"
#include "runner/CommandLine.h"
#include "runner/RunnerState.h"
#include "runner/RunnerWindow.h"
#include "tests/TestPngReader.h"
#include "tests/TestProcess.h"
#include "tests/TestXServer.h"
#include "tests/runner/RunnerTestCache.h"

#include <SDL2/SDL.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <set>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros collide with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#if defined(__SANITIZE_ADDRESS__)
// The system libraries behind the window keep a few allocations until exit by design.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libdbus-1.so\n"
		   "leak:libX11.so\n"
		   "leak:libSDL2-2.0.so\n";
}
#endif

namespace
{
	namespace fs = std::filesystem;

	struct RunResult
	{
		int exit_code = -1;
		std::string out;
		std::string err;
	};

	using TestProcess::ReadFile;

	// Whether the automatic choice draws on the hardware renderer here: in a tree with a GPU back
	// end the tests see the software drivers; in one with neither, it draws with the software
	// renderer, which counts no hardware statistics.
	constexpr bool AUTOMATIC_IS_HARDWARE = GSR_HAVE_VULKAN || GSR_HAVE_OPENGL;
	constexpr const char* AUTOMATIC_SOFTWARE_LINE =
		"No GPU device was found: the automatic renderer draws with the software renderer.";

	// The end-of-run statistics of a run of the automatic choice: the hardware renderer's line for
	// `frames` frames (`header` is the line's start, e.g. "FOR 60 ("), or the software renderer's word.
	::testing::AssertionResult AutomaticRunStatistics(const std::string& out, const std::string& header)
	{
		const std::string wanted =
			AUTOMATIC_IS_HARDWARE ? "======= HW STATISTICS " + header : std::string(AUTOMATIC_SOFTWARE_LINE);
		if (out.find(wanted) != std::string::npos)
			return ::testing::AssertionSuccess();
		return ::testing::AssertionFailure() << "no \"" << wanted << "\" in:\n" << out;
	}

	std::vector<char*> MakePointers(std::vector<std::string>& strings)
	{
		std::vector<char*> ptrs;
		for (std::string& s : strings)
			ptrs.push_back(s.data());
		ptrs.push_back(nullptr);
		return ptrs;
	}

	pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& out, const fs::path& err)
	{
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		// One file for both streams keeps the order in which the program wrote its lines.
		if (err == out)
			posix_spawn_file_actions_adddup2(&actions, 1, 2);
		else
			posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		std::vector<char*> argv_ptrs = MakePointers(argv);
		std::vector<char*> env_ptrs = MakePointers(env);
		pid_t pid = -1;
		const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
		posix_spawn_file_actions_destroy(&actions);
		return (rc == 0) ? pid : -1;
	}

	int WaitExitCode(pid_t pid)
	{
		int status = 0;
		while (waitpid(pid, &status, 0) < 0)
		{
			if (errno != EINTR)
				return -1;
		}
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

	// As above, but a program still running after the limit is killed and -2 is returned.
	int WaitExitCode(pid_t pid, std::chrono::seconds limit)
	{
		const auto deadline = std::chrono::steady_clock::now() + limit;
		for (;;)
		{
			int status = 0;
			const pid_t done = waitpid(pid, &status, WNOHANG);
			if (done == pid)
				return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			if (done < 0 && errno != EINTR)
				return -1;
			if (std::chrono::steady_clock::now() >= deadline)
			{
				kill(pid, SIGKILL);
				WaitExitCode(pid);
				return -2;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	}

	// X errors (a window that goes while it is read) fail the read, not the test program.
	int IgnoreXError(Display*, XErrorEvent*)
	{
		return 0;
	}

	// The first viewable top-level window of the given size, or 0.
	Window FindViewableWindow(Display* display, int width, int height)
	{
		Window root_return, parent_return;
		Window* children = nullptr;
		unsigned int count = 0;
		if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count))
			return 0;
		Window found = 0;
		for (unsigned int i = 0; i < count && found == 0; i++)
		{
			XWindowAttributes attributes;
			if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
				attributes.width == width && attributes.height == height)
			{
				found = children[i];
			}
		}
		if (children)
			XFree(children);
		return found;
	}

	// The colours of a 7 x 7 grid of samples across the window, read back from the X server.
	std::set<unsigned long> SampleWindowColours(Display* display, Window window, int width, int height)
	{
		std::set<unsigned long> colours;
		XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
		if (!image)
			return colours;
		for (int y = 1; y < 8; y++)
		{
			for (int x = 1; x < 8; x++)
				colours.insert(XGetPixel(image, width * x / 8, height * y / 8) & 0xFFFFFFul);
		}
		XDestroyImage(image);
		return colours;
	}

	// Pixels of a window area that are nearly white. The sample's frame is dark navy in its top
	// right corner, where the performance lines of the on-screen display are drawn in white.
	int CountWindowWhitePixels(Display* display, Window window, int left, int top, int width, int height)
	{
		XImage* image = XGetImage(display, window, left, top, width, height, AllPlanes, ZPixmap);
		if (!image)
			return 0;
		int count = 0;
		for (int y = 0; y < height; y++)
		{
			for (int x = 0; x < width; x++)
			{
				const unsigned long p = XGetPixel(image, x, y);
				count += (((p >> 16) & 0xFF) > 0xE0 && ((p >> 8) & 0xFF) > 0xE0 && (p & 0xFF) > 0xE0) ? 1 : 0;
			}
		}
		XDestroyImage(image);
		return count;
	}

	class RunnerProgram : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::string templ = (fs::temp_directory_path() / "gsr_program_XXXXXX").string();
			ASSERT_NE(mkdtemp(templ.data()), nullptr);
			m_dir = templ;
			m_home = m_dir / "home";
			fs::create_directory(m_home);
		}

		void TearDown() override { fs::remove_all(m_dir); }

		fs::path DataRoot() const { return m_home / "Documents" / "KORVU"; }

		// For tests that check what the program creates in the home folder (or that it creates
		// nothing): the first run starts there without the shared shader cache.
		void KeepHomeEmpty() { m_prefill_cache = false; }

		// The tools built beside the program, and the sample dump the build bundles.
		static fs::path BinaryDir() { return fs::path(GSR_RUNNER_BINARY).parent_path(); }
		static fs::path BundledSample() { return BinaryDir().parent_path() / "samples" / "sample.gs"; }

		// A dump of a single frame, written by our dump tool in the container its name asks for.
		std::string MakeDump(const char* name)
		{
			const fs::path path = m_dir / name;
			const pid_t pid = Spawn({(BinaryDir() / "gsdumpgen").string(), "-frames", "1", path.string()},
				TestProcess::Environment({}), m_dir / "gsdumpgen.out", m_dir / "gsdumpgen.err");
			EXPECT_GT(pid, 0);
			if (pid > 0)
			{
				EXPECT_EQ(WaitExitCode(pid), 0) << ReadFile(m_dir / "gsdumpgen.err");
			}
			return path.string();
		}

		// A dump of our own writer with the given number of frames.
		std::string MakeDumpOfFrames(const char* name, uint32_t frames)
		{
			const fs::path path = m_dir / name;
			const pid_t pid = Spawn({(BinaryDir() / "gsdumpgen").string(), "-frames", std::to_string(frames),
										path.string()},
				TestProcess::Environment({}), m_dir / "gsdumpgen.out", m_dir / "gsdumpgen.err");
			EXPECT_GT(pid, 0);
			if (pid > 0)
			{
				EXPECT_EQ(WaitExitCode(pid), 0) << ReadFile(m_dir / "gsdumpgen.err");
			}
			return path.string();
		}

		fs::path StdoutPath() const { return m_dir / "stdout.txt"; }
		fs::path StderrPath() const { return m_dir / "stderr.txt"; }

		// Starts gsrunner without waiting for it; its output goes to StdoutPath() and StderrPath().
		// With merge_streams, standard error goes into StdoutPath() as well, in the order written.
		pid_t Start(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env_changes = {},
			bool merge_streams = false)
		{
			std::map<std::string, std::optional<std::string>> changes = {
				{"HOME", m_home.string()},
				{"XDG_CONFIG_HOME", (m_home / ".config").string()},
				{"KORVU_NOCONSOLE", std::nullopt},
				{"OXLE_HOST_WINDOW", std::nullopt},
				{"OXLE_HOST_NOACTIVATE", std::nullopt},
			};
			for (auto& [name, value] : env_changes)
				changes[name] = value;
			if (m_prefill_cache)
			{
				RunnerTestCache::Prefill(m_home);
				m_prefill_cache = false;
			}

			std::vector<std::string> argv = m_launcher;
			argv.push_back(GSR_RUNNER_BINARY);
			argv.insert(argv.end(), args.begin(), args.end());
			const pid_t pid = Spawn(argv, TestProcess::Environment(changes), StdoutPath(), merge_streams ? StdoutPath() : StderrPath());
			EXPECT_GT(pid, 0);
			return pid;
		}

		// Waits until the running program's standard output holds `text`; false when the program
		// ended first or a generous bound passed.
		bool WaitForOutput(pid_t pid, const std::string& text)
		{
			for (int i = 0; i < 1200; i++)
			{
				if (ReadFile(StdoutPath()).find(text) != std::string::npos)
					return true;
				int status;
				if (waitpid(pid, &status, WNOHANG) != 0)
					return false;
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
			}
			return false;
		}

		// The exit code of a started program, once it has ended (killed when it has not after a
		// generous bound, which fails the test).
		RunResult Finish(pid_t pid)
		{
			RunResult result;
			int status = 0;
			pid_t done = 0;
			for (int i = 0; i < 1200 && done == 0; i++)
			{
				done = waitpid(pid, &status, WNOHANG);
				if (done == 0)
					std::this_thread::sleep_for(std::chrono::milliseconds(50));
			}
			if (done == 0)
			{
				ADD_FAILURE() << "the program did not end";
				kill(pid, SIGKILL);
				waitpid(pid, &status, 0);
			}
			result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			result.out = ReadFile(StdoutPath());
			result.err = ReadFile(StderrPath());
			fs::remove(StdoutPath());
			fs::remove(StderrPath());
			return result;
		}

		// limit: a program still running after it is killed (exit code -2); zero waits for ever.
		// With merge_streams, standard error goes into `out` as well, in the order written.
		RunResult Run(const std::vector<std::string>& args,
			std::map<std::string, std::optional<std::string>> env_changes = {},
			std::chrono::seconds limit = std::chrono::seconds(0), bool merge_streams = false)
		{
			const pid_t pid = Start(args, std::move(env_changes), merge_streams);
			if (pid <= 0)
				return RunResult{};
			RunResult result;
			result.exit_code = (limit.count() > 0) ? WaitExitCode(pid, limit) : WaitExitCode(pid);
			result.out = ReadFile(StdoutPath());
			result.err = ReadFile(merge_streams ? StdoutPath() : StderrPath());
			fs::remove(StdoutPath());
			fs::remove(StderrPath());
			return result;
		}

		fs::path m_dir;
		fs::path m_home;
		bool m_prefill_cache = true; // before the next run (the first only)
		// A command that starts the program (taskset, timeout), with its arguments; empty: none.
		std::vector<std::string> m_launcher;
	};

	// The program's runs fall into suites of their own, which the test build runs side by side: the
	// command line, starting and failing to start, the renderer choice, and the window.
	using RunnerProgramCommandLine = RunnerProgram;
	using RunnerProgramStartup = RunnerProgram;
	using RunnerProgramRenderers = RunnerProgram;
	using RunnerProgramWindow = RunnerProgram;
	using RunnerProgramWindowFrames = RunnerProgram;
} // namespace

TEST_F(RunnerProgramCommandLine, HelpPrintsUsageAndExitsOne)
{
	KeepHomeEmpty();
	const RunResult r = Run({"-help"});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_EQ(r.err, CommandLine::GetUsageText(GSR_RUNNER_BINARY));
	EXPECT_NE(r.err.find("  -perf: Enable frame timing performance stats.\n"), std::string::npos);
	// Nothing is created for a run that never starts.
	EXPECT_FALSE(fs::exists(m_home / "Documents"));
}

TEST_F(RunnerProgramCommandLine, VersionPrintsTwoLinesAndExitsOne)
{
	const RunResult r = Run({"-version", "a.gs"});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_EQ(r.err, "KORVU GS Runner Version " GSR_VERSION "\nhttps://gsrunner.invalid/\n\n");
}

TEST_F(RunnerProgramCommandLine, BadCommandLinesExitOneWithTheirMessage)
{
	KeepHomeEmpty();
	struct Case
	{
		std::vector<std::string> args;
		const char* message;
	};
	const Case cases[] = {
		{{}, "No dump filename provided."},
		{{"a.gs", "-loop"}, "Unknown parameter: '-loop'"},
		{{"-frobnicate", "a.gs"}, "Unknown parameter: '-frobnicate'"},
		{{"-swthreads", "-3", "a.gs"}, "Invalid number of software threads"},
		{{"-swthreads", "65536", "a.gs"}, "Invalid number of software threads"},
		{{"-loop", "lots", "a.gs"}, "Invalid loop count 'lots'"},
		{{"-upscale", "0.25", "a.gs"}, "Invalid upscale multiplier"},
		{{"-renderer", "foo", "a.gs"}, "Unknown renderer 'foo'"},
		{{"-ini", "/nonexistent/qel.ini", "a.gs"}, "INI file /nonexistent/qel.ini does not exit."},
		{{"game.iso"}, "Provided filename is not a GS dump."},
	};
	for (const Case& c : cases)
	{
		const RunResult r = Run(c.args);
		EXPECT_EQ(r.exit_code, 1) << c.message;
		EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
		EXPECT_FALSE(fs::exists(m_home / "Documents")) << c.message;
	}
}

TEST_F(RunnerProgramCommandLine, SettingsAndDumpMustBeFiles)
{
	// A FIFO as the settings file: refused at once, with the reason, instead of waiting for a writer.
	const fs::path fifo = m_dir / "options.ini";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	const RunResult ini = Run({"-surfaceless", "-ini", fifo.string(), "a.gs"}, {}, std::chrono::seconds(120));
	EXPECT_EQ(ini.exit_code, 1) << "-2: still waiting on the FIFO";
	EXPECT_NE(ini.out.find("Unable to load INI settings from " + fifo.string() + ": Not a regular file."),
		std::string::npos) << ini.out;

	// A FIFO as the dump: refused at once, with the reason, instead of waiting in its open for a writer.
	const fs::path fifo_dump = m_dir / "stream.gs";
	ASSERT_EQ(mkfifo(fifo_dump.c_str(), 0644), 0);
	const RunResult fifo_run = Run({"-surfaceless", fifo_dump.string()}, {}, std::chrono::seconds(120));
	EXPECT_EQ(fifo_run.exit_code, 1) << "-2: still waiting on the FIFO\n" << fifo_run.out;
	EXPECT_NE(fifo_run.out.find("Failed to boot '" + fifo_dump.string() +
								"': Failed to open or read 'stream.gs': Not a regular file."),
		std::string::npos) << fifo_run.out;

	// A folder as the dump is there, but is not a file.
	const fs::path folder = m_dir / "folder.gs";
	fs::create_directory(folder);
	const RunResult dump = Run({"-surfaceless", folder.string()});
	EXPECT_EQ(dump.exit_code, 1);
	EXPECT_NE(dump.out.find("Failed to boot '" + folder.string() + "': Requested filename '" + folder.string() +
						   "' is not a file."),
		std::string::npos) << dump.out;
	EXPECT_EQ(dump.out.find("does not exist"), std::string::npos) << dump.out;
}

TEST_F(RunnerProgramStartup, SurfacelessRunStartsAndShutsDown)
{
	KeepHomeEmpty();
	const std::string dump = MakeDump("sample.gs");
	const RunResult r = Run({"-surfaceless", "-swthreads", "2", dump});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_NE(r.out.find("Running surfaceless"), std::string::npos);
	EXPECT_NE(r.out.find("Setting number of software threads to 2"), std::string::npos);
	EXPECT_TRUE(AutomaticRunStatistics(r.out, "FOR 1 (1) FRAMES ========"));
	EXPECT_NE(r.out.find("@HWSTAT@ Barriers (ROV): 0 (avg 0)"), std::string::npos);
	EXPECT_NE(r.out.find("============================================"), std::string::npos);
	EXPECT_TRUE(fs::is_directory(DataRoot()));
	// The build lays out an empty patches archive: an intact installation does not complain of it.
	EXPECT_EQ(r.out.find("patches.zip"), std::string::npos) << r.out;
	EXPECT_EQ(r.err.find("patches.zip"), std::string::npos) << r.err;
}

TEST_F(RunnerProgramCommandLine, VectorISAOverridesComeBeforeAnyLogLine)
{
	const std::string dump = MakeDump("isa.gs");
	const std::map<std::string, std::optional<std::string>> overrides = {
		{"OVERRIDE_VECTOR_ISA", "AVX2"},
		{"OVERRIDE_FMA", "y"},
		{"OVERRIDE_BMI2", "0"},
		{"OVERRIDE_SLOW_GATHER", "1"},
	};
	const RunResult r = Run({"-surfaceless", dump}, overrides, std::chrono::seconds(0), true);
	EXPECT_EQ(r.exit_code, 0) << r.out;
	const std::string expected = "Vector ISA Override: AVX2\n"
								 "Processor FMA override: Supported\n"
								 "Processor BMI2 override: Unsupported\n"
								 "Processor gather override: Slow\n";
	EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
	EXPECT_NE(r.out.find("Running surfaceless", expected.size()), std::string::npos) << r.out;

	// Only the vector level overridden: its line alone opens the output; without overrides no such
	// line is written at all.
	const RunResult isa_only = Run({"-surfaceless", dump},
		{{"OVERRIDE_VECTOR_ISA", "avx2"}, {"OVERRIDE_FMA", std::nullopt}, {"OVERRIDE_BMI2", std::nullopt},
			{"OVERRIDE_SLOW_GATHER", std::nullopt}},
		std::chrono::seconds(0), true);
	EXPECT_EQ(isa_only.out.rfind("Vector ISA Override: AVX2\n", 0), 0u) << isa_only.out;
	EXPECT_EQ(isa_only.out.find("override:"), std::string::npos) << isa_only.out;
	const RunResult plain = Run({"-surfaceless", dump},
		{{"OVERRIDE_VECTOR_ISA", std::nullopt}, {"OVERRIDE_FMA", std::nullopt}, {"OVERRIDE_BMI2", std::nullopt},
			{"OVERRIDE_SLOW_GATHER", std::nullopt}},
		std::chrono::seconds(0), true);
	EXPECT_EQ(plain.exit_code, 0) << plain.out;
	EXPECT_EQ(plain.out.find("Override"), std::string::npos) << plain.out;
	EXPECT_EQ(plain.out.find("override"), std::string::npos) << plain.out;
}

TEST_F(RunnerProgramStartup, PerformanceStatisticsLines)
{
	const std::string dump = MakeDump("perf.gs.zst");
	const RunResult r = Run({"-surfaceless", "-perf", dump});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_NE(r.out.find("Enable performance stats"), std::string::npos);
	EXPECT_NE(r.out.find("@HWSTAT@ Average GPU Time: "), std::string::npos) << r.out;
	// Each figure is a measured number or "n/a", never an infinite or undefined rate.
	std::istringstream lines(r.out);
	int perf_lines = 0;
	for (std::string line; std::getline(lines, line);)
	{
		if (line.find("@HWSTAT@ ") == std::string::npos ||
			(line.find("Frame Time: ") == std::string::npos && line.find(" Usage: ") == std::string::npos &&
				line.find(" Thread Time: ") == std::string::npos && line.find(" GPU Time: ") == std::string::npos))
			continue;
		perf_lines++;
		EXPECT_EQ(line.find("inf"), std::string::npos) << line;
		EXPECT_EQ(line.find("nan"), std::string::npos) << line;
		EXPECT_TRUE(line.ends_with(" n/a") || line.ends_with(" FPS)") || line.ends_with(" %") || line.ends_with(" ms"))
			<< line;
	}
	EXPECT_EQ(perf_lines, 9) << r.out;
}

TEST_F(RunnerProgramStartup, FailedBootPrintsItsReason)
{
	const std::string missing = (m_dir / "missing.gs").string();
	const RunResult r = Run({"-surfaceless", missing});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("Failed to boot '" + missing + "': "), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("HW STATISTICS"), std::string::npos);
}

TEST_F(RunnerProgramStartup, DumpDirectoryThatCannotBeCreated)
{
	const std::string dump = MakeDump("a.gs");
	const fs::path dir = m_dir / "no" / "such" / "frames";
	const RunResult r = Run({"-surfaceless", "-dumpdir", dir.string(), dump});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("Failed to create output directory"), std::string::npos) << r.out;
	EXPECT_FALSE(fs::exists(m_dir / "no"));
}

TEST_F(RunnerProgramStartup, DumpDirectoryIsCreatedForFrameDumps)
{
	const std::string dump = MakeDump("Some Game.gs");
	const fs::path dir = m_dir / "frames";
	const RunResult r = Run({"-surfaceless", "-dumpdir", dir.string(), dump});
	EXPECT_EQ(r.exit_code, 0) << r.out;
	EXPECT_TRUE(fs::is_directory(dir));
	EXPECT_NE(r.out.find("Saving dumps as " + (dir / "Some Game").string() + "_frameN.png"), std::string::npos) << r.out;
}

TEST_F(RunnerProgramStartup, DumpDirectoryThatTakesNoFilesFailsAtStart)
{
	// An existing folder that takes no new files, even from root: the run stops before playing
	// instead of failing every frame and ending with success.
	const std::string dump = MakeDump("a.gs");
	const RunResult r = Run({"-surfaceless", "-dumpdir", "/proc", dump});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("Cannot use the dump directory '/proc': errno "), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("Failed to save screenshot"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("HW STATISTICS"), std::string::npos) << r.out;
}

TEST_F(RunnerProgramStartup, DataRootThatCannotBeCreated)
{
	KeepHomeEmpty();
	// "Documents" is a file, so the data root below it cannot be made.
	std::ofstream(m_home / "Documents") << "not a folder";
	const std::string dump = MakeDump("a.gs");
	const RunResult r = Run({"-surfaceless", dump});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("Cannot use the data directory"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("Failed to initialize config."), std::string::npos);
}

TEST_F(RunnerProgramCommandLine, LiveModeWithoutRingFails)
{
	const RunResult r = Run({"-live", "-surfaceless"});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("Live mode: "), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("No dump filename provided."), std::string::npos);
}

TEST_F(RunnerProgramCommandLine, NoConsoleKeepsTheConsoleQuiet)
{
	const std::string dump = MakeDump("a.gs");
	const RunResult r = Run({"-surfaceless", dump}, {{"KORVU_NOCONSOLE", "1"}});
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_EQ(r.out.find("Running surfaceless"), std::string::npos) << r.out;
}

TEST_F(RunnerProgramWindow, WindowedRunOpensAndClosesItsWindow)
{
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	if (!xvfb.has_value())
		GTEST_SKIP() << "Xvfb is not installed; the windowed run is not tested";

	TestXServer server;
	const std::string display = server.Start(*xvfb);
	ASSERT_FALSE(display.empty()) << "Xvfb did not start";

	const std::string dump = MakeDump("w.gs");
	for (const char* mode : {"-window", "-fullscreen"})
	{
		const RunResult r = Run({mode, dump}, {{"DISPLAY", display}});
		EXPECT_EQ(r.exit_code, 0) << mode << "\n" << r.out << r.err;
		EXPECT_NE(r.out.find("HW STATISTICS"), std::string::npos) << mode;
	}

	// Live mode's window size comes from "OXLE_HOST_WINDOW".
	const RunResult live = Run({"-live", "-window", dump}, {{"DISPLAY", display}, {"OXLE_HOST_WINDOW", "320x200"}});
	EXPECT_EQ(live.exit_code, 0) << live.out << live.err;
}

// A window that would not fit the display's usable area shrinks to fit it, keeping its aspect
// ratio; one that fits keeps its size.
TEST(RunnerWindowSize, FitsTheRoomKeepingTheAspectRatio)
{
	const struct
	{
		int width, height, room_width, room_height;
		std::pair<int, int> expected;
	} cases[] = {
		{1280, 960, 1280, 800, {1066, 800}}, // taller than the room
		{1280, 960, 1024, 1024, {1024, 768}}, // wider than the room
		{1280, 960, 640, 400, {533, 400}}, // both, height the tighter
		{640, 480, 1920, 1080, {640, 480}}, // fits
		{640, 480, 640, 480, {640, 480}}, // exactly
		{320, 200, 0, 0, {320, 200}}, // no room known
		{4000, 10, 100, 100, {100, 1}}, // never below one row
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(RunnerWindow::FitWindowSize(c.width, c.height, c.room_width, c.room_height), c.expected)
			<< c.width << "x" << c.height << " in " << c.room_width << "x" << c.room_height;
	}
}

// On a screen smaller than the windows the runner asks for (live 1280x960, dump 640x480, both 4:3),
// each window opens at the screen's size: as large as fits, 4:3 still.
TEST_F(RunnerProgramWindow, WindowsOpenNoLargerThanTheScreen)
{
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	if (!xvfb.has_value())
		GTEST_SKIP() << "Xvfb is not installed; the window size is not tested";

	TestXServer server;
	const std::string display = server.Start(*xvfb, "512x400x24");
	ASSERT_FALSE(display.empty()) << "Xvfb did not start";

	const char* old_display = std::getenv("DISPLAY");
	const std::optional<std::string> saved_display = old_display ? std::optional<std::string>(old_display) : std::nullopt;
	setenv("DISPLAY", display.c_str(), 1);

	// The test's own connection, for the X server's view of the windows, stays open throughout: a
	// server that loses its last client resets, and refuses the next window's connection meanwhile.
	Display* x = XOpenDisplay(display.c_str());
	ASSERT_NE(x, nullptr);
	for (const bool live : {true, false})
	{
		SCOPED_TRACE(live ? "live window" : "dump window");
		ASSERT_TRUE(RunnerWindow::Create(live, false)) << SDL_GetError();
		const std::optional<WindowInfo> info = RunnerWindow::GetWindowInfo();
		ASSERT_TRUE(info.has_value());
		EXPECT_EQ(info->surface_width, 512u);
		EXPECT_EQ(info->surface_height, 384u);

		XWindowAttributes attributes = {};
		EXPECT_TRUE(XGetWindowAttributes(x, static_cast<Window>(reinterpret_cast<uintptr_t>(info->window_handle)), &attributes));
		EXPECT_EQ(attributes.width, 512);
		EXPECT_EQ(attributes.height, 384);
		RunnerWindow::Destroy();
	}
	XCloseDisplay(x);

	if (saved_display.has_value())
		setenv("DISPLAY", saved_display->c_str(), 1);
	else
		unsetenv("DISPLAY");
}

TEST_F(RunnerProgramWindow, WindowWithoutDisplayFails)
{
	const std::string dump = MakeDump("w.gs");
	const RunResult r = Run({dump}, {{"DISPLAY", ":1999"}, {"WAYLAND_DISPLAY", std::nullopt}});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("Failed to create window."), std::string::npos) << r.out;
}

TEST_F(RunnerProgramWindow, ClosingTheWindowRequestsTheStop)
{
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	if (!xvfb.has_value())
		GTEST_SKIP() << "Xvfb is not installed; the window is not tested";

	TestXServer server;
	const std::string display = server.Start(*xvfb);
	ASSERT_FALSE(display.empty()) << "Xvfb did not start";

	const char* old_display = std::getenv("DISPLAY");
	const std::optional<std::string> saved_display = old_display ? std::optional<std::string>(old_display) : std::nullopt;
	setenv("DISPLAY", display.c_str(), 1);

	RunnerState& state = Runner::GetState();
	state.stop_requested.store(false);
	ASSERT_TRUE(RunnerWindow::Create(false, false));

	const std::optional<WindowInfo> info = RunnerWindow::GetWindowInfo();
	ASSERT_TRUE(info.has_value());
	EXPECT_EQ(info->type, WindowInfo::Type::X11);
	EXPECT_NE(info->display_connection, nullptr);
	EXPECT_NE(info->window_handle, nullptr);
	EXPECT_EQ(info->surface_width, 640u);
	EXPECT_EQ(info->surface_height, 480u);

	// The close button, then the CPU thread's end of the run.
	SDL_Event close = {};
	close.type = SDL_WINDOWEVENT;
	close.window.event = SDL_WINDOWEVENT_CLOSE;
	ASSERT_EQ(SDL_PushEvent(&close), 1);
	std::thread cpu_thread([]() { RunnerWindow::PostCPUThreadFinished(); });
	RunnerWindow::RunMessageLoop();
	cpu_thread.join();
	RunnerWindow::Destroy();

	EXPECT_TRUE(state.stop_requested.load());
	EXPECT_FALSE(RunnerWindow::Exists());
	EXPECT_EQ(RunnerWindow::GetWindowInfo()->type, WindowInfo::Type::Surfaceless);

	if (saved_display.has_value())
		setenv("DISPLAY", saved_display->c_str(), 1);
	else
		unsetenv("DISPLAY");
}

TEST_F(RunnerProgramRenderers, BundledSamplePlaysThroughToTheEnd)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";

	const RunResult once = Run({"-surfaceless", BundledSample().string()});
	EXPECT_EQ(once.exit_code, 0) << once.out << once.err;
	EXPECT_NE(once.out.find("(GSDumpReplayer) Read file in "), std::string::npos) << once.out;
	EXPECT_TRUE(AutomaticRunStatistics(once.out, "FOR 60 ("));
	EXPECT_NE(once.out.find("(GSDumpReplayer) Shutting down."), std::string::npos);
	// Nothing fails on the way out, when the host memory goes.
	EXPECT_EQ((once.out + once.err).find("assertion failed"), std::string::npos) << once.out << once.err;

	// Three passes present three times the frames (of a short dump: the count is what is checked).
	const RunResult three = Run({"-surfaceless", "-loop", "3", MakeDumpOfFrames("loop.gs", 4)});
	EXPECT_EQ(three.exit_code, 0) << three.out << three.err;
	EXPECT_TRUE(AutomaticRunStatistics(three.out, "FOR 12 ("));
}

// The Vulkan type, and the automatic choice where the software Vulkan driver is visible, play on the
// hardware renderer: the Vulkan device is opened, no renderer type is said to be missing, and the user
// is told that no frames come out yet.
TEST_F(RunnerProgramRenderers, HardwareRendererPlaysTheSampleToTheEnd)
{
#if !GSR_HAVE_VULKAN
	GTEST_SKIP() << "this build has no Vulkan back end";
#endif
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";

	for (const char* renderer : {"vulkan", "auto"})
	{
		SCOPED_TRACE(renderer);
		const RunResult r =
			Run({"-renderer", renderer, "-surfaceless", BundledSample().string()}, {{"LP_NUM_THREADS", "2"}});
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		EXPECT_NE(r.out.find("Vulkan Graphics Driver Info:"), std::string::npos) << r.out;
		EXPECT_EQ(r.out.find("is not part of this build"), std::string::npos) << r.out;
		EXPECT_EQ(r.out.find("draws no primitives"), std::string::npos) << "its draws reach the GPU\n" << r.out;
		EXPECT_NE(r.out.find("======= HW STATISTICS FOR 60 ("), std::string::npos) << r.out;
		EXPECT_NE(r.out.find("(GSDumpReplayer) Shutting down."), std::string::npos) << r.out;
	}
}

// A multiplier above what the device allows plays at the device's largest, and the log says so.
TEST_F(RunnerProgramRenderers, UpscaleAboveTheDeviceLimitIsReportedWithWhatIsUsed)
{
#if !GSR_HAVE_VULKAN
	GTEST_SKIP() << "this build has no Vulkan back end";
#endif
	const RunResult r = Run({"-renderer", "vulkan", "-surfaceless", "-upscale", "25", MakeDump("upscale.gs")},
		{{"LP_NUM_THREADS", "2"}});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	const std::regex warning(R"(Configured upscale multiplier 25x is above your GPU's supported multiplier of (\d+)x\. Using \1x\.)");
	EXPECT_TRUE(std::regex_search(r.out, warning)) << r.out;
}

// Without a window the GPU still does each frame's work: "-perf" measures its time on both GPU back
// ends (the software drivers here time the GPU), and a device that cannot time it says "n/a".
TEST_F(RunnerProgramRenderers, SurfacelessPerformanceStatisticsMeasureTheGPU)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	const auto figure = [](const std::string& out, const std::string& label) -> std::string {
		const std::string key = "@HWSTAT@ " + label + ": ";
		const size_t at = out.find(key);
		if (at == std::string::npos)
			return "missing";
		const size_t start = at + key.size();
		return out.substr(start, out.find('\n', start) - start);
	};
	struct Case
	{
		const char* renderer;
		bool built;
	};
	for (const Case& c : {Case{"vulkan", GSR_HAVE_VULKAN != 0}, Case{"gl", GSR_HAVE_OPENGL != 0}})
	{
		if (!c.built)
			continue;
		SCOPED_TRACE(c.renderer);
		// The figures are worked out every half second: a few passes of the sample give the run that
		// long. A run that still ends sooner has no averages at all, the GPU's as the others.
		const RunResult r = Run({"-surfaceless", "-perf", "-loop", "10", "-renderer", c.renderer, BundledSample().string()},
			{{"LP_NUM_THREADS", "2"}});
		ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
		const bool updated = figure(r.out, "CPU Thread Usage") != "n/a";
		for (const char* label : {"GPU Usage", "Average GPU Time"})
		{
			const std::string value = figure(r.out, label);
			if (updated)
				EXPECT_GT(std::strtod(value.c_str(), nullptr), 0.0) << label << ": " << value << "\n" << r.out;
			else
				EXPECT_EQ(value, "n/a") << label << "\n" << r.out;
		}
		// The frames' GPU intervals follow each other on one queue: together they fill at most the
		// time that passed (a little more where a frame's time is counted in the next period).
		if (updated)
		{
			EXPECT_LE(std::strtod(figure(r.out, "GPU Usage").c_str(), nullptr), 150.0) << r.out;
		}
	}

	// The automatic choice without any GPU driver opens the headless device, which times nothing.
	const RunResult headless = Run({"-surfaceless", "-perf", BundledSample().string()},
		{{"VK_ICD_FILENAMES", (m_dir / "none.json").string()}, {"VK_DRIVER_FILES", (m_dir / "none.json").string()},
			{"__EGL_VENDOR_LIBRARY_FILENAMES", (m_dir / "none.json").string()}});
	ASSERT_EQ(headless.exit_code, 0) << headless.out << headless.err;
	EXPECT_EQ(figure(headless.out, "GPU Usage"), "n/a") << headless.out;
	EXPECT_EQ(figure(headless.out, "Average GPU Time"), "n/a") << headless.out;
}

// The OpenGL type plays on the hardware renderer on the OpenGL device (surfaceless, through EGL);
// an OpenGL device that cannot start (a driver without a required extension) fails the boot with
// the reason and exit code 1, never a quiet run. A build without the OpenGL back end plays it on the
// headless device without drawing, and says so.
TEST_F(RunnerProgramRenderers, OpenGLRendererPlaysTheSampleOrFailsWithTheReason)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";

	const RunResult r = Run({"-renderer", "gl", "-surfaceless", BundledSample().string()}, {{"LP_NUM_THREADS", "2"}});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
#if !GSR_HAVE_OPENGL
	EXPECT_NE(r.out.find("None Graphics Driver Info:"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("The OpenGL device is not part of this build"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("The hardware renderer is not part of this build: the OpenGL renderer runs the GS without drawing."),
		std::string::npos)
		<< r.out;
	EXPECT_NE(r.out.find("======= HW STATISTICS FOR 60 ("), std::string::npos) << r.out;
	return;
#endif
	EXPECT_NE(r.out.find("OpenGL Graphics Driver Info:"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("is not part of this build"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("======= HW STATISTICS FOR 60 ("), std::string::npos) << r.out;

	const RunResult failed = Run({"-renderer", "gl", "-surfaceless", BundledSample().string()},
		{{"LP_NUM_THREADS", "2"}, {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_shading_language_420pack"}});
	EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
	const std::string said = failed.out + failed.err;
	// The boot failure's line says why, and the cause is said once, on that line.
	const std::string cause = "GL_ARB_shading_language_420pack is not supported, this is required for the OpenGL renderer.";
	const size_t boot_line = said.find("Failed to boot '" + BundledSample().string() + "': Failed to initialize GS. "
										"Failed to create render device.");
	ASSERT_NE(boot_line, std::string::npos) << said;
	const size_t line_end = said.find('\n', boot_line);
	EXPECT_NE(said.substr(boot_line, line_end - boot_line).find("The error was: " + cause), std::string::npos) << said;
	EXPECT_EQ(said.find(cause), said.rfind(cause)) << said;
	EXPECT_EQ(said.find("Failed to create render device."), said.rfind("Failed to create render device.")) << said;
	EXPECT_EQ(said.find("GS failed to open."), std::string::npos) << said;
	EXPECT_EQ(failed.out.find("HW STATISTICS"), std::string::npos) << failed.out;
}

// A device that cannot start fails the boot with its first cause on the boot line, and the cause
// is said once: no Vulkan driver at all, a shader missing from the resources, no EGL display for the
// OpenGL device.
TEST_F(RunnerProgramRenderers, DeviceThatCannotStartNamesItsCause)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	const char* drivers = std::getenv("VK_ICD_FILENAMES");
	const bool vulkan_visible = GSR_HAVE_VULKAN &&
		!(drivers && std::string_view(drivers).find("no-vulkan-driver") != std::string_view::npos);
	const std::string none = (m_dir / "none.json").string();

	// The program beside a copy of its resources without the present shader (the resources are
	// looked for beside the program).
	const fs::path program_dir = m_dir / "program";
	fs::create_directories(program_dir);
	std::error_code link_error;
	fs::create_hard_link(GSR_RUNNER_BINARY, program_dir / "gsrunner", link_error);
	if (link_error)
		fs::copy_file(GSR_RUNNER_BINARY, program_dir / "gsrunner");
	fs::copy(BinaryDir() / "resources", program_dir / "resources", fs::copy_options::recursive);
	ASSERT_TRUE(fs::remove(program_dir / "resources" / "shaders" / "vulkan" / "present.glsl"));
	const std::vector<std::string> copied_program = {
		"/bin/sh", "-c", "shift; exec \"$0\" \"$@\"", (program_dir / "gsrunner").string()};

	struct Case
	{
		const char* name;
		bool runs;
		const char* renderer;
		std::map<std::string, std::optional<std::string>> env;
		bool copied;
		std::string cause;
	};
	const Case cases[] = {
		{"no Vulkan driver", GSR_HAVE_VULKAN != 0, "vulkan", {{"VK_ICD_FILENAMES", none}, {"VK_DRIVER_FILES", none}},
			false, "vkCreateInstance failed: VK_ERROR_INCOMPATIBLE_DRIVER"},
		{"present shader missing", vulkan_visible, "vulkan", {}, true, "Failed to read shaders/vulkan/present.glsl."},
		{"no EGL display", GSR_HAVE_OPENGL != 0, "gl", {{"__EGL_VENDOR_LIBRARY_FILENAMES", none}}, false,
			"Failed to create an OpenGL context: "},
	};
	for (const Case& c : cases)
	{
		if (!c.runs)
			continue;
		SCOPED_TRACE(c.name);
		m_launcher = c.copied ? copied_program : std::vector<std::string>{};
		std::map<std::string, std::optional<std::string>> env = c.env;
		env["LP_NUM_THREADS"] = "2";
		const RunResult r = Run({"-renderer", c.renderer, "-surfaceless", BundledSample().string()}, env);
		EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
		const std::string said = r.out + r.err;
		const size_t boot_line = said.find("Failed to boot '" + BundledSample().string() +
										   "': Failed to initialize GS. Failed to create render device.");
		ASSERT_NE(boot_line, std::string::npos) << said;
		const std::string line = said.substr(boot_line, said.find('\n', boot_line) - boot_line);
		EXPECT_NE(line.find("The error was: " + c.cause), std::string::npos) << line;
		EXPECT_EQ(line.find("The log may contain more information."), std::string::npos) << line;
		EXPECT_EQ(said.find(c.cause), said.rfind(c.cause)) << said;
		EXPECT_EQ(said.find("HW STATISTICS"), std::string::npos) << said;
	}
	m_launcher.clear();
}

// Per-draw dumps into a disk that fills up (a small memory file system of our own; the test is
// skipped where mounting one is refused): the run fails with the file and the system's reason, is
// stopped, and leaves no empty or temporary file behind. Both the software and the hardware renderer.
TEST_F(RunnerProgramStartup, DrawDumpsIntoAFullDiskFailTheRun)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	const fs::path disk = m_dir / "small-disk";
	fs::create_directory(disk);
	if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
		GTEST_SKIP() << "a memory file system cannot be mounted here: " << std::strerror(errno);
	struct Unmount
	{
		fs::path path;
		~Unmount() { umount2(path.c_str(), MNT_DETACH); }
	} unmount{disk};

	for (const char* renderer : {"sw", "auto"})
	{
		SCOPED_TRACE(renderer);
		for (const fs::directory_entry& e : fs::directory_iterator(disk))
			fs::remove_all(e.path());
		const RunResult r = Run({"-surfaceless", "-renderer", renderer, "-dump", "rt,tex,i", "-dumpdir", disk.string(),
			BundledSample().string()});
		EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
		const std::string said = "Failed to write a draw dump: '" + disk.string() + "/";
		EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
		EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
		EXPECT_NE(r.out.find("The run failed: " + said), std::string::npos) << r.out;
		// Said once, not for every draw that followed.
		EXPECT_EQ(r.out.find("Error: " + said), std::string::npos) << r.out;
		size_t reports = 0;
		for (size_t at = r.out.find(said); at != std::string::npos; at = r.out.find(said, at + 1))
			reports++;
		EXPECT_EQ(reports, 2u) << r.out; // the report, and the run's closing line
		// Stopped: the sample's last frame was never reached.
		EXPECT_EQ(r.out.find("======= HW STATISTICS FOR 60 ("), std::string::npos) << r.out;
		size_t files = 0;
		for (const fs::directory_entry& e : fs::directory_iterator(disk))
		{
			files++;
			EXPECT_GT(e.file_size(), 0u) << e.path();
			EXPECT_NE(e.path().extension(), ".tmp") << e.path();
		}
		EXPECT_GT(files, 0u);
	}

	// Frame dumps into the full disk: the frame that does not fit fails the run, and no partial or
	// temporary file is left.
	for (const fs::directory_entry& e : fs::directory_iterator(disk))
		fs::remove_all(e.path());
	const RunResult r = Run({"-surfaceless", "-renderer", "sw", "-dumpdir", disk.string(), BundledSample().string()});
	EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
	EXPECT_NE(r.out.find("The run failed: Failed to save screenshot to '" + disk.string() + "/sample_frame"),
		std::string::npos)
		<< r.out;
	for (const fs::directory_entry& e : fs::directory_iterator(disk))
	{
		EXPECT_GT(e.file_size(), 0u) << e.path();
		EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
	}
}

// A log file that would block the open (a FIFO that no process reads) is refused at once with the
// reason, and the run goes on with its console log; a FIFO that a process reads gets the log.
TEST_F(RunnerProgramStartup, LogFileFifoIsNeverWaitedOn)
{
	const fs::path fifo = m_dir / "log.fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string dump = MakeDumpOfFrames("fifo.gs", 2);
	const RunResult r = Run({"-surfaceless", "-logfile", fifo.string(), dump}, {}, std::chrono::seconds(120));
	EXPECT_EQ(r.exit_code, 0) << "-2: still running at the bound\n" << r.out << r.err;
	EXPECT_NE(r.err.find("Failed to open log file '" + fifo.string() + "': It is a FIFO that no process reads."),
		std::string::npos)
		<< r.err;
	EXPECT_NE(r.out.find("HW STATISTICS"), std::string::npos) << r.out;

	// With a reader (this test, reading on a thread of its own), the log goes through it.
	const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(reader, 0);
	std::atomic<bool> done{false};
	std::string received;
	std::thread drain([&]() {
		char buffer[4096];
		while (true)
		{
			pollfd pfd = {reader, POLLIN, 0};
			poll(&pfd, 1, 100);
			const ssize_t n = read(reader, buffer, sizeof(buffer));
			if (n > 0)
				received.append(buffer, static_cast<size_t>(n));
			else if (done.load())
				break;
		}
	});
	const RunResult read_run = Run({"-surfaceless", "-logfile", fifo.string(), dump}, {}, std::chrono::seconds(120));
	done.store(true);
	drain.join();
	close(reader);
	EXPECT_EQ(read_run.exit_code, 0) << read_run.out << read_run.err;
	EXPECT_EQ(read_run.err.find("Failed to open log file"), std::string::npos) << read_run.err;
	EXPECT_NE(received.find("HW STATISTICS"), std::string::npos) << received;
}

// A file-size limit below the machine's memory file (`ulimit -f`) fails the start with the reason
// and exit code 1, instead of a death by SIGXFSZ without a word.
TEST_F(RunnerProgramStartup, FileSizeLimitFailsTheStartWithTheReason)
{
	const std::string dump = MakeDumpOfFrames("limit.gs", 2);
	m_launcher = {"/bin/sh", "-c", "ulimit -f 100000 && exec \"$0\" \"$@\""};
	const RunResult r = Run({"-surfaceless", dump}, {}, std::chrono::seconds(120));
	m_launcher.clear();
	EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
	EXPECT_NE((r.out + r.err).find("larger than the file-size limit of this process (ulimit -f)"), std::string::npos)
		<< r.out << r.err;
}

// A log file named on the command line is the log: the previous run's logs/emulog.txt is kept.
TEST_F(RunnerProgramStartup, LogFileOptionLeavesTheDefaultLogAlone)
{
	const fs::path logs = DataRoot() / "logs";
	fs::create_directories(logs);
	std::ofstream(logs / "emulog.txt") << "the previous run\n";
	const fs::path other = m_dir / "other.txt";
	const RunResult r = Run({"-surfaceless", "-logfile", other.string(), MakeDumpOfFrames("log.gs", 2)});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_EQ(ReadFile(logs / "emulog.txt"), "the previous run\n");
	const std::string written = ReadFile(other);
	EXPECT_NE(written.find("HW STATISTICS"), std::string::npos) << written;
	// Every line of the console is in the file, those logged before it opened included (in an
	// order of their own where threads write at once: the file's lines are taken under its lock).
	const auto untimed = [](const std::string& text) {
		std::vector<std::string> lines;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);)
		{
			if (line.size() >= 13 && line[0] == '[' && line[11] == ']')
				line.erase(0, 13);
			lines.push_back(line);
		}
		std::sort(lines.begin(), lines.end());
		return lines;
	};
	const std::vector<std::string> console = untimed(r.out);
	const std::vector<std::string> logged = untimed(written);
	ASSERT_GT(console.size(), 30u);
	std::vector<std::string> missing;
	std::set_difference(console.begin(), console.end(), logged.begin(), logged.end(), std::back_inserter(missing));
	EXPECT_TRUE(missing.empty()) << "not in the log file:\n" << fmt::format("{}", fmt::join(missing, "\n"));

	// Without the option the default log is written anew.
	const RunResult plain = Run({"-surfaceless", MakeDumpOfFrames("log2.gs", 2)});
	EXPECT_EQ(plain.exit_code, 0) << plain.out << plain.err;
	EXPECT_NE(ReadFile(logs / "emulog.txt").find("HW STATISTICS"), std::string::npos);
}

// Values of a settings file that are no values of their key, or out of its range, are reported
// with what is used; one file per key, as a user writes it.
TEST_F(RunnerProgramCommandLine, SettingsFileValuesAreCheckedWithAWarning)
{
	const std::string dump = MakeDump("ini.gs");
	struct Case
	{
		const char* line;
		const char* warning;
	};
	const Case cases[] = {
		{"Renderer = 12abc", "\"Renderer\" '12abc' is not a whole number, using the default Auto."},
		{"upscale_multiplier = 2,5", "\"upscale_multiplier\" '2,5' is not a number, using the default 1."},
		{"extrathreads = -1", "\"extrathreads\" -1 is outside 0 to 255, using 0."},
		{"filter = abc", "\"filter\" 'abc' is not a whole number, using the default 2."},
		{"MaxAnisotropy = 99", "\"MaxAnisotropy\" 99 is outside 0 to 16, using 16."},
		{"CASMode = 3", "\"CASMode\" 3 is outside 0 to 2, using 2."},
		{"CASSharpness = 300", "\"CASSharpness\" 300 is outside 0 to 100, using 100."},
		{"QelUpscaler = x", "\"QelUpscaler\" 'x' is not a whole number, using the default 0."},
		{"QelUpscalerSharpness = -5", "\"QelUpscalerSharpness\" -5 is outside 0 to 255, using 0."},
		{"fxaa = maybe", "\"fxaa\" 'maybe' is not true or false, using the default false."},
		{"HWAA1 =", "\"HWAA1\" '' is not true or false, using the default false."},
		{"LoadTextureReplacements = 2", "\"LoadTextureReplacements\" '2' is not true or false, using the default false."},
		{"DumpReplaceableTextures = abc", "\"DumpReplaceableTextures\" 'abc' is not true or false, using the default false."},
		{"Renderer = abc", "\"Renderer\" 'abc' is not a whole number, using the default Auto."},
		{"upscale_multiplier = abc", "\"upscale_multiplier\" 'abc' is not a number, using the default 1."},
		{"OsdShowFPS = abc", "\"OsdShowFPS\" 'abc' is not true or false, using true (every run but a live one shows the frame rate)."},
		{"OsdShowFPS = 2", "\"OsdShowFPS\" '2' is not true or false, using true"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.line);
		const fs::path ini = m_dir / "settings.ini";
		std::ofstream(ini) << "[DovOvad/GS]\n" << c.line << "\n";
		const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-ini", ini.string(), dump});
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		// Once, although the settings are read again during the run.
		const size_t at = r.out.find(c.warning);
		EXPECT_NE(at, std::string::npos) << r.out;
		EXPECT_EQ(at, r.out.rfind(c.warning)) << r.out;
	}

	// A file that sets nothing (empty, or no settings file at all) says so.
	const fs::path empty = m_dir / "empty.ini";
	std::ofstream(empty).flush();
	const fs::path binary = m_dir / "binary.ini";
	{
		std::ofstream f(binary, std::ios::binary);
		for (int i = 0; i < 512; i++)
			f.put(static_cast<char>((i * 151 + 7) & 0xFF));
	}
	for (const fs::path& file : {empty, binary})
	{
		SCOPED_TRACE(file.filename().string());
		const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-ini", file.string(), dump});
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		EXPECT_NE(r.out.find("The settings file '" + file.string() + "' has no key in a [DovOvad/GS] section: it changes nothing."),
			std::string::npos)
			<< r.out;
	}
}

// The log says once what the software renderer's thread count is and where it comes from.
TEST_F(RunnerProgramCommandLine, SoftwareThreadCountSaysWhatIsUsed)
{
	const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-swthreads", "255", MakeDump("threads.gs")});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	const size_t machine = r.out.find("Setting Extra Software Rendering Threads to ");
	const size_t used = r.out.find("Setting number of software threads to 255 (from -swthreads, in place of the default ");
	ASSERT_NE(machine, std::string::npos) << r.out;
	ASSERT_NE(used, std::string::npos) << r.out;
	EXPECT_GT(used, machine) << "the count used is the last word";
	EXPECT_EQ(r.out.find("Setting number of software threads to", used + 1), std::string::npos) << r.out;
}

// Per-draw dumps with only one of the two renderers' folders named go there.
TEST_F(RunnerProgramStartup, OneDrawDumpFolderIsEnough)
{
	const std::string dump = MakeDump("one.gs");
	for (const char* option : {"-dumpdirsw", "-dumpdirhw"})
	{
		SCOPED_TRACE(option);
		const fs::path draws = m_dir / (std::string("draws") + option);
		const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-dump", "i", option, draws.string(), dump});
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		EXPECT_EQ(r.out.find("Draw dumping is enabled but directory is unconfigured"), std::string::npos) << r.out;
		ASSERT_TRUE(fs::is_directory(draws)) << r.out;
		EXPECT_NE(fs::directory_iterator(draws), fs::directory_iterator()) << r.out;
	}
}

TEST_F(RunnerProgramStartup, UnreadableDumpFailsTheBoot)
{
	const fs::path dump = m_dir / "damaged.gs";
	std::ofstream(dump, std::ios::binary) << "dump";
	const RunResult r = Run({"-surfaceless", dump.string()});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("Failed to boot '" + dump.string() + "': Failed to open or read 'damaged.gs': Failed to read header."),
		std::string::npos)
		<< r.out;
	EXPECT_EQ(r.out.find("HW STATISTICS"), std::string::npos);
}

TEST_F(RunnerProgramRenderers, NullRendererChosenThroughTheSettingsPlaysTheSample)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";

	// The command line has no null choice: the renderer comes from the settings file.
	const fs::path ini = m_dir / "null.ini";
	std::ofstream(ini) << "[DovOvad/GS]\nRenderer = 11\n";

	const RunResult r = Run({"-surfaceless", "-ini", ini.string(), BundledSample().string()});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	// It still opens the device of the preferred kind (Vulkan with the software driver here, OpenGL
	// without Vulkan).
	EXPECT_NE(r.out.find(" Graphics Driver Info:"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("======= HW STATISTICS FOR 60 ("), std::string::npos) << r.out;
	// The null renderer draws nothing on the device.
	EXPECT_NE(r.out.find("@HWSTAT@ Draw Calls: 0 (avg 0)"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("============================================"), std::string::npos) << r.out;
}

TEST_F(RunnerProgramRenderers, Direct3DRenderersFailBeforeAnythingIsCreated)
{
	KeepHomeEmpty();
	const std::string dump = MakeDump("a.gs");
	struct Case
	{
		const char* name;
		const char* message;
	};
	const Case cases[] = {
		{"dx11", "Direct3D 11 is not available on this platform."},
		{"DX11", "Direct3D 11 is not available on this platform."},
		{"dx12", "Direct3D 12 is not available on this platform."},
	};
	for (const Case& c : cases)
	{
		// The dump folder comes first on the command line, so a late check would find it made.
		const fs::path frames = m_dir / "frames";
		const RunResult r = Run({"-surfaceless", "-dumpdir", frames.string(), "-renderer", c.name, dump});
		EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.out << r.err;
		EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
		EXPECT_EQ(r.out.find("HW STATISTICS"), std::string::npos) << c.name;
		EXPECT_FALSE(fs::exists(frames)) << c.name;
		EXPECT_FALSE(fs::exists(m_home / "Documents")) << c.name;
	}
}

TEST_F(RunnerProgramRenderers, Direct3DRendererInTheSettingsPlaysWithTheAutomaticChoice)
{
	// The graphics API the device was opened with: the word before " Graphics Driver Info:" (the
	// line starts with a timestamp).
	const auto driver_line = [](const std::string& out) -> std::string {
		const size_t end = out.find(" Graphics Driver Info:");
		if (end == std::string::npos || end == 0)
			return {};
		const size_t space = out.rfind(' ', end - 1);
		const size_t start = (space == std::string::npos) ? 0 : space + 1;
		return out.substr(start, end - start);
	};
	const RunResult automatic = Run({"-surfaceless", "-renderer", "auto", MakeDump("auto.gs")});
	ASSERT_EQ(automatic.exit_code, 0) << automatic.out << automatic.err;
	const std::string automatic_api = driver_line(automatic.out);
	ASSERT_FALSE(automatic_api.empty()) << automatic.out;

	struct Case
	{
		const char* value;
		const char* warning;
	};
	const Case cases[] = {
		{"3", "Direct3D 11 is not available on this platform, using the automatic renderer instead."},
		{"15", "Direct3D 12 is not available on this platform, using the automatic renderer instead."},
		{"99", "\"Renderer\" 99 is not a renderer (-1 Auto, 11 Null, 12 OpenGL, 13 Software, 14 Vulkan), using the "
			   "default Auto."},
	};
	// A few frames of the synthetic scene are enough to see the run play to its end on the device
	// the automatic choice opened (the bundled sample's full length plays in the tests above).
	const std::string short_dump = MakeDumpOfFrames("d3d.gs", 3);
	for (const Case& c : cases)
	{
		const fs::path ini = m_dir / "d3d.ini";
		std::ofstream(ini) << "[DovOvad/GS]\nRenderer = " << c.value << "\n";

		const RunResult r = Run({"-surfaceless", "-ini", ini.string(), short_dump});
		EXPECT_EQ(r.exit_code, 0) << c.value << "\n" << r.out << r.err;
		EXPECT_NE(r.out.find(c.warning), std::string::npos) << c.value << "\n" << r.out;
		// Said once, though the run loads its settings again at every settings update.
		EXPECT_EQ(r.out.find(c.warning), r.out.rfind(c.warning)) << c.value << "\n" << r.out;
		EXPECT_EQ(driver_line(r.out), automatic_api) << c.value << "\n" << r.out;
		EXPECT_TRUE(AutomaticRunStatistics(r.out, "FOR 3 (")) << c.value;
		EXPECT_NE(r.out.find("(GSDumpReplayer) Shutting down."), std::string::npos) << c.value << "\n" << r.out;
	}
}

TEST_F(RunnerProgramWindowFrames, WindowShowsThePlayedFrames)
{
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	if (!xvfb.has_value())
		GTEST_SKIP() << "Xvfb is not installed; the window is not tested";
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	// Tests that hide the Vulkan driver (the ThreadSanitizer tree) see only the OpenGL device.
	const char* drivers = std::getenv("VK_ICD_FILENAMES");
	const bool vulkan_visible = GSR_HAVE_VULKAN &&
		!(drivers && std::string_view(drivers).find("no-vulkan-driver") != std::string_view::npos);

	// The window of each GPU device: Vulkan where its driver is visible, OpenGL (through EGL on the
	// X11 window) where it is hidden. A build with neither back end (the ThreadSanitizer tree) plays
	// in the window on the headless device, which presents nothing: the window and the run are
	// checked, not the picture.
	const std::string hidden = (m_dir / "no-driver.json").string();
	struct Device
	{
		const char* api;
		std::map<std::string, std::optional<std::string>> env;
		bool presents;
	};
	std::vector<Device> devices;
	if (vulkan_visible)
		devices.push_back({"Vulkan", {}, true});
	if (GSR_HAVE_OPENGL)
		devices.push_back({"OpenGL", {{"VK_ICD_FILENAMES", hidden}, {"VK_DRIVER_FILES", hidden}}, true});
	if (devices.empty())
		devices.push_back({"None", {{"VK_ICD_FILENAMES", hidden}, {"VK_DRIVER_FILES", hidden}}, false});

	for (Device& d : devices)
	{
		SCOPED_TRACE(d.api);
		TestXServer server;
		const std::string display_name = server.Start(*xvfb);
		ASSERT_FALSE(display_name.empty()) << "Xvfb did not start";
		Display* display = XOpenDisplay(display_name.c_str());
		ASSERT_NE(display, nullptr);
		XErrorHandler old_handler = XSetErrorHandler(&IgnoreXError);

		// The sample, played until stopped, in the program's 640 x 480 window.
		d.env["DISPLAY"] = display_name;
		d.env["LP_NUM_THREADS"] = "2";
		const pid_t pid = Start({"-renderer", "sw", "-window", "-loop", "0", BundledSample().string()}, d.env);
		ASSERT_GT(pid, 0);

		// What the window shows, read back from the server: a picture, not one colour, with the
		// on-screen display's performance lines over its top right corner.
		size_t most_colours = 0;
		int most_osd_pixels = 0;
		bool window_seen = false;
		for (int i = 0; i < 600 && (most_colours < 3 || most_osd_pixels < 20) && (d.presents || !window_seen); i++)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			int status;
			if (waitpid(pid, &status, WNOHANG) != 0)
			{
				ADD_FAILURE() << "the program ended while playing forever";
				break;
			}
			if (const Window window = FindViewableWindow(display, 640, 480))
			{
				window_seen = true;
				if (d.presents)
				{
					most_colours = std::max(most_colours, SampleWindowColours(display, window, 640, 480).size());
					most_osd_pixels = std::max(most_osd_pixels, CountWindowWhitePixels(display, window, 440, 0, 200, 56));
				}
			}
		}
		// Without a picture to wait for, the sample is still played in the window before the stop.
		if (!d.presents && window_seen)
		{
			EXPECT_TRUE(WaitForOutput(pid, "(GSDumpReplayer) Read file in ")) << ReadFile(StdoutPath());
		}

		kill(pid, SIGINT);
		const RunResult r = Finish(pid);
		XSetErrorHandler(old_handler);
		XCloseDisplay(display);
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		EXPECT_NE(r.out.find(std::string(d.api) + " Graphics Driver Info:"), std::string::npos) << r.out;
		EXPECT_TRUE(window_seen) << "the window never appeared\n" << r.out << r.err;
		if (d.presents)
		{
			EXPECT_GE(most_colours, 3u) << "the window never showed the picture\n" << r.out << r.err;
			EXPECT_GE(most_osd_pixels, 20) << "the window never showed the on-screen display\n" << r.out << r.err;
		}
	}
}

TEST_F(RunnerProgramWindowFrames, StopSignalEndsTheRunAsClosingTheWindowDoes)
{
	// A long dump, played until stopped.
	const std::string dump = MakeDumpOfFrames("long.gs", 600);

	struct Case
	{
		const char* name;
		int signal;
		int exit_code;
	};
	const Case cases[] = {
		{"SIGINT", SIGINT, 0}, // the user's own stop
		{"SIGQUIT", SIGQUIT, 0}, // Ctrl-\, the same
		{"SIGTERM", SIGTERM, 128 + SIGTERM}, // stopped by someone else: not a finished run
	};
	for (const Case& c : cases)
	{
		const fs::path log = m_dir / (std::string(c.name) + ".log");
		const pid_t pid = Start({"-surfaceless", "-loop", "0", "-logfile", log.string(), dump});
		ASSERT_GT(pid, 0);
		// Stopped while it plays: once the machine has started.
		ASSERT_TRUE(WaitForOutput(pid, "VM subsystems initialized in ")) << c.name << "\n" << ReadFile(StdoutPath());
		ASSERT_EQ(kill(pid, c.signal), 0);
		const RunResult r = Finish(pid);

		EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out << r.err;
		EXPECT_NE(r.out.find(std::string("Stopping on ") + c.name + "; send it again to end at once."), std::string::npos)
			<< r.out;
		// The VM shut down and the statistics were printed, on the console and in the log file.
		EXPECT_NE(r.out.find("(GSDumpReplayer) Shutting down."), std::string::npos) << r.out;
		EXPECT_NE(r.out.find("======= HW STATISTICS FOR "), std::string::npos) << r.out;
		EXPECT_NE(r.out.find("============================================"), std::string::npos) << r.out;
		const std::string logged = ReadFile(log);
		EXPECT_NE(logged.find("======= HW STATISTICS FOR "), std::string::npos) << logged;
		EXPECT_NE(logged.find("============================================"), std::string::npos) << logged;
	}
}

namespace
{
	// A process that keeps one processor busy until it is destroyed.
	class BusyProcessor
	{
	public:
		explicit BusyProcessor(uint32_t processor)
		{
			m_pid = fork();
			if (m_pid == 0)
			{
				cpu_set_t set;
				CPU_ZERO(&set);
				CPU_SET(processor, &set);
				sched_setaffinity(0, sizeof(set), &set);
				for (volatile uint64_t i = 0;;)
					i = i + 1;
			}
		}
		~BusyProcessor()
		{
			if (m_pid > 0)
			{
				kill(m_pid, SIGKILL);
				waitpid(m_pid, nullptr, 0);
			}
		}
		bool Started() const { return m_pid > 0; }

	private:
		pid_t m_pid = -1;
	};
} // namespace

// `timeout` sends SIGTERM to the program and then to its process group. On one busy processor the
// program often handles the first before the second arrives; both are still one stop request, so
// every run shuts down and prints its statistics, whether the stop comes during start-up or play.
// The test stops `timeout` itself, which passes the signal on in the same two steps as when its time
// runs out, once the program has shown it runs (its handlers are installed before its first line):
// a slow start cannot let the signal in ahead of them.
TEST_F(RunnerProgramStartup, TimeoutStopsTheRunCleanlyOnABusyProcessor)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	const std::vector<uint32_t>& allowed = HostProcessors::GetAllowedProcessors();
	ASSERT_FALSE(allowed.empty());
	const uint32_t processor = allowed.back();
	BusyProcessor busy(processor);
	ASSERT_TRUE(busy.Started());

	// The stop comes at once (during start-up) or after the program played for a while.
	constexpr std::chrono::milliseconds delays[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(300),
		std::chrono::milliseconds(600)};
	constexpr int RUNS = 10;
	for (int run = 0; run < RUNS; run++)
	{
		const std::chrono::milliseconds delay = delays[run % std::size(delays)];
		SCOPED_TRACE(std::string("run ") + std::to_string(run) + ", stopped " + std::to_string(delay.count()) +
					 " ms after its first line");
		m_launcher = {"taskset", "-c", std::to_string(processor), "timeout", "--preserve-status", "600"};
		const pid_t pid = Start({"-loop", "0", "-renderer", "sw", "-surfaceless", BundledSample().string()});
		ASSERT_GT(pid, 0);
		const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
		while (ReadFile(StdoutPath()).find("Program Path:") == std::string::npos &&
			   std::chrono::steady_clock::now() < limit)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		std::this_thread::sleep_for(delay);
		ASSERT_EQ(kill(pid, SIGTERM), 0);
		RunResult r;
		r.exit_code = WaitExitCode(pid, std::chrono::seconds(300));
		r.out = ReadFile(StdoutPath());
		r.err = ReadFile(StderrPath());
		fs::remove(StdoutPath());
		fs::remove(StderrPath());

		EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.out << r.err;
		EXPECT_NE(r.out.find("Stopping on SIGTERM; send it again to end at once."), std::string::npos) << r.out;
		// A stop seen while the dump is still read ends the run before anything was played.
		if (r.out.find("Stopped while loading '") == std::string::npos)
		{
			EXPECT_NE(r.out.find("======= HW STATISTICS FOR "), std::string::npos) << r.out << r.err;
			EXPECT_NE(r.out.find("============================================"), std::string::npos) << r.out << r.err;
		}
		if (HasFailure())
			break;
	}
}

// A stop that comes while the dump is still being read ends the run there, with the stop's exit
// code, saying so, and with nothing played, failed or claimed. The program is held (SIGSTOP) once it
// says it reads the dump, and the stop is sent while it is held, so that it is known to come before
// the read is over.
TEST_F(RunnerProgramStartup, StopWhileTheDumpIsReadEndsTheRun)
{
	// 256 MiB in one xz block: the reader takes far longer than a stop takes to reach it.
	const fs::path raw = m_dir / "big.gs";
	const fs::path dump = m_dir / "big.gs.xz";
	for (const std::vector<std::string>& tool : {std::vector<std::string>{(BinaryDir() / "gsdumpgen").string(),
													 "-size", "256M", raw.string()},
			 std::vector<std::string>{"xz", "-T1", "-0", raw.string()}})
	{
		const pid_t pid = Spawn(tool, TestProcess::Environment({}), m_dir / "tool.out", m_dir / "tool.err");
		ASSERT_GT(pid, 0) << tool[0];
		ASSERT_EQ(WaitExitCode(pid), 0) << tool[0] << ": " << ReadFile(m_dir / "tool.err");
	}
	ASSERT_TRUE(fs::exists(dump));

	struct Case
	{
		const char* name;
		int signal;
		int exit_code;
	};
	const Case cases[] = {
		{"SIGINT", SIGINT, 0},
		{"SIGTERM", SIGTERM, 128 + SIGTERM},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const pid_t pid = Start({"-renderer", "sw", "-surfaceless", dump.string()});
		ASSERT_GT(pid, 0);
		bool reading = false;
		for (int i = 0; i < 60000 && !reading; i++)
		{
			reading = ReadFile(StdoutPath()).find("(GSDumpReplayer) Reading file '") != std::string::npos;
			if (!reading)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		ASSERT_EQ(kill(pid, SIGSTOP), 0);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
		const std::string held = ReadFile(StdoutPath());
		if (!WIFSTOPPED(status) || !reading || held.find("(GSDumpReplayer) Read file in ") != std::string::npos)
		{
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
			FAIL() << "the dump was read whole before the program could be held\n" << held;
		}
		ASSERT_EQ(kill(pid, c.signal), 0);
		ASSERT_EQ(kill(pid, SIGCONT), 0);
		const RunResult r = Finish(pid);

		EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
		EXPECT_NE(r.out.find(std::string("Stopping on ") + c.name + "; send it again to end at once."), std::string::npos)
			<< r.out;
		EXPECT_NE(r.out.find("Stopped while loading '" + dump.string() + "': nothing was played."), std::string::npos)
			<< r.out;
		for (const char* unwanted : {"(GSDumpReplayer) Read file in ", "Failed to boot", "damaged", "STATISTICS FOR ",
				 "The run failed"})
		{
			EXPECT_EQ(r.out.find(unwanted), std::string::npos) << unwanted << "\n" << r.out;
			EXPECT_EQ(r.err.find(unwanted), std::string::npos) << unwanted << "\n" << r.err;
		}
	}
}

// Under an affinity mask the program counts the processors it may use: the log says both numbers,
// the default worker counts come from the mask, and only its processors are offered for pinning.
TEST_F(RunnerProgramStartup, ProcessorCountsFollowTheAffinityMask)
{
	const std::vector<uint32_t>& allowed = HostProcessors::GetAllowedProcessors();
	if (allowed.size() < 3)
		GTEST_SKIP() << "needs 3 processors to leave one out";
	const std::vector<uint32_t> mask = {allowed[0], allowed[2]};
	const uint32_t usable = HostProcessors::UsableCount(2, HostProcessors::GetCgroupCpuLimit());

	// The software renderer's workers ask for the processors they may be pinned to.
	const std::string dump = MakeDumpOfFrames("mask.gs", 2);
	m_launcher = {"taskset", "-c", std::to_string(mask[0]) + "," + std::to_string(mask[1])};
	const RunResult r = Run({"-renderer", "sw", "-surfaceless", dump});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_NE(r.out.find("CPU cores count: " + std::to_string(usable) + "\n"), std::string::npos) << r.out;
	// The machine has more processors than the mask: the line names both.
	EXPECT_NE(r.out.find(" clusters; " + std::to_string(usable) + " usable by this process\n"), std::string::npos) << r.out;

	// The ordered list names processors of the mask only.
	const size_t list = r.out.find("Ordered processor list: ");
	ASSERT_NE(list, std::string::npos) << r.out;
	const size_t start = list + std::strlen("Ordered processor list: ");
	std::istringstream names(r.out.substr(start, r.out.find('\n', start) - start));
	for (std::string name; std::getline(names, name, ',');)
	{
		const uint32_t processor = static_cast<uint32_t>(std::stoul(name));
		EXPECT_TRUE(processor == mask[0] || processor == mask[1]) << name << " is not in the mask\n" << r.out;
	}
}

namespace
{
	std::string RunShell(const std::string& command)
	{
		std::string output;
		if (std::FILE* pipe = popen(command.c_str(), "r"))
		{
			char buffer[4096];
			size_t n;
			while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
				output.append(buffer, n);
			pclose(pipe);
		}
		return output;
	}

	// One value of ffprobe for the first stream of a kind ("v:0", "a:0"); empty when there is none.
	std::string Probe(const fs::path& file, const char* stream, const char* entry)
	{
		std::string out = RunShell(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
								   " -show_entries stream=" + entry + " -of default=nw=1:nk=1 '" + file.string() +
								   "' 2>/dev/null");
		while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
			out.pop_back();
		return out;
	}

	// Mean absolute difference of the RGB channels between a decoded RGBA frame of w x h and an
	// image sampled to that size.
	double MeanDifference(const std::string& frame, int w, int h, const RGBA8Image& image)
	{
		double total = 0.0;
		for (int y = 0; y < h; y++)
		{
			for (int x = 0; x < w; x++)
			{
				const uint32_t sx = static_cast<uint32_t>((x + 0.5) * image.GetWidth() / w);
				const uint32_t sy = static_cast<uint32_t>((y + 0.5) * image.GetHeight() / h);
				const uint32_t p = image.GetRow(sy)[sx];
				const uint8_t* f = reinterpret_cast<const uint8_t*>(frame.data()) + (static_cast<size_t>(y) * w + x) * 4;
				for (int c = 0; c < 3; c++)
					total += std::abs(static_cast<int>(f[c]) - static_cast<int>((p >> (8 * c)) & 0xFF));
			}
		}
		return total / (static_cast<double>(w) * h * 3);
	}
} // namespace

// The OXLE schedule records the sample into a video file with audio off and on: the file has the
// frames asked for at the capture size, and a decoded frame matches a presented one.
TEST_F(RunnerProgram, OXLECaptureRecordsTheSample)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	if (RunShell("command -v ffprobe").empty())
		GTEST_SKIP() << "ffprobe is not installed";

	for (const bool audio : {false, true})
	{
		SCOPED_TRACE(audio ? "audio on" : "audio off");
		const fs::path video = m_dir / (audio ? "with_audio.mkv" : "video.mp4");
		const fs::path frames = m_dir / (audio ? "frames_a" : "frames_v");
		const fs::path ini = m_dir / "capture.ini";
		std::ofstream(ini) << "[DovOvad/GS]\nEnableVideoCapture = true\nEnableAudioCapture = "
						   << (audio ? "true" : "false") << "\n";

		// With the leak checker of the sanitized build on: the FFmpeg libraries stay loaded to the
		// end, so that what they keep allocated is not reported as lost.
		const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-ini", ini.string(), "-dumpdir", frames.string(),
									BundledSample().string()},
			{{"OXLE_CAPTURE", video.string()}, {"OXLE_CAPTURE_FROM", "0"}, {"OXLE_CAPTURE_FRAMES", "30"},
				{"OXLE_CAPTURE_SIZE", "320x240"}});
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		EXPECT_NE(r.out.find("capture to '" + video.string() + "' at vsync 0: started"), std::string::npos) << r.out;
		EXPECT_NE(r.out.find("capture finished at vsync 30."), std::string::npos) << r.out;
		EXPECT_NE(r.out.find(std::string("Stopped ") + (audio ? "capturing audio and video" : "capturing video")),
			std::string::npos)
			<< r.out;

		EXPECT_EQ(Probe(video, "v:0", "codec_name"), "h264");
		EXPECT_EQ(Probe(video, "v:0", "width"), "320");
		EXPECT_EQ(Probe(video, "v:0", "height"), "240");
		EXPECT_EQ(Probe(video, "v:0", "nb_read_frames"), "30");
		if (audio)
		{
			EXPECT_EQ(Probe(video, "a:0", "sample_rate"), "48000");
			EXPECT_NE(Probe(video, "a:0", "nb_read_frames"), "0");
		}
		else
		{
			EXPECT_EQ(Probe(video, "a:0", "codec_name"), "");
		}

		// A decoded frame is close to the presented frame the program dumped around it.
		const std::string decoded = RunShell("ffmpeg -v error -i '" + video.string() +
											 "' -vf 'select=eq(n\\,20)' -frames:v 1 -f rawvideo -pix_fmt rgba - 2>/dev/null");
		ASSERT_EQ(decoded.size(), 320u * 240u * 4u);
		double best = 1e9;
		for (const auto& entry : fs::directory_iterator(frames))
		{
			RGBA8Image image;
			if (entry.path().extension() == ".png" && image.LoadFromFile(entry.path().string()))
				best = std::min(best, MeanDifference(decoded, 320, 240, image));
		}
		EXPECT_LT(best, 8.0);
	}
}

// A capture still running when the run ends, at the end of the dump or on a stop signal, is finished
// with the run on every renderer: the file has its index, and the exit code is the run's.
TEST_F(RunnerProgram, CaptureRunningAtTheEndIsFinished)
{
	if (RunShell("command -v ffprobe").empty())
		GTEST_SKIP() << "ffprobe is not installed";
	const std::string dump = MakeDumpOfFrames("capture.gs", 20);
	const fs::path ini = m_dir / "capture.ini";
	std::ofstream(ini) << "[DovOvad/GS]\nEnableVideoCapture = true\nEnableAudioCapture = false\n";
	const std::map<std::string, std::optional<std::string>> env = {{"OXLE_CAPTURE_FROM", "1"},
		{"OXLE_CAPTURE_FRAMES", "100000"}, {"OXLE_CAPTURE_SIZE", "64x48"}};

	for (const char* renderer : {"sw", "vulkan"})
	{
		for (const int signal : {0, SIGTERM, SIGINT})
		{
			const std::string name = std::string(renderer) + "_" + std::to_string(signal);
			SCOPED_TRACE(name);
			const fs::path video = m_dir / (name + ".mp4");
			auto run_env = env;
			run_env["OXLE_CAPTURE"] = video.string();
			std::vector<std::string> args = {"-renderer", renderer, "-surfaceless", "-ini", ini.string()};
			if (signal != 0)
				args.insert(args.end(), {"-loop", "0"});
			args.push_back(dump);

			const pid_t pid = Start(args, run_env);
			ASSERT_GT(pid, 0);
			if (signal != 0)
			{
				// The vsync that starts the capture hands it its first frame before a stop is seen.
				ASSERT_TRUE(WaitForOutput(pid, "at vsync 1: started")) << ReadFile(StdoutPath());
				ASSERT_EQ(kill(pid, signal), 0);
			}
			const RunResult r = Finish(pid);
			EXPECT_EQ(r.exit_code, signal == SIGTERM ? 128 + SIGTERM : 0) << r.out << r.err;
			EXPECT_NE(r.out.find("Stopped capturing video to '" + name + ".mp4'."), std::string::npos) << r.out;
			EXPECT_EQ(Probe(video, "v:0", "codec_name"), "h264") << "the file was not finished";
			const std::string frames = Probe(video, "v:0", "nb_read_frames");
			EXPECT_GT(std::atoi(frames.c_str()), 0) << frames;
		}
	}
}

// Outputs the run was asked for that cannot be written (a name taken by a folder here; a full disk
// in DrawDumpsIntoAFullDiskFailTheRun) end the run with the reason and exit code 1, instead of
// success with files missing: a frame dump, and a capture, whose unfinished file is removed.
TEST_F(RunnerProgram, OutputsThatCannotBeWrittenFailTheRun)
{
	// Frame dumps: each frame gets its name once written whole; the third frame's name is taken.
	{
		const std::string dump = MakeDumpOfFrames("a.gs", 10);
		const fs::path frames = m_dir / "frames";
		fs::create_directories(frames / "a_frame00002.png");
		const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-dumpdir", frames.string(), dump});
		EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
		EXPECT_NE(r.out.find("The run failed: Failed to save screenshot to '" + (frames / "a_frame00002.png").string() +
							 "'."),
			std::string::npos)
			<< r.out;
		// With the reason the system gave.
		EXPECT_NE(r.out.find("a_frame00002.png'. errno 21: Is a directory"), std::string::npos) << r.out;
		EXPECT_FALSE(fs::is_regular_file(frames / "a_frame00002.png"));
		for (const fs::directory_entry& e : fs::directory_iterator(frames))
			EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
	}

	// A capture, in a container whose header already fails (MP4) and in one that fails part-way
	// (Matroska): the run plays for ever and is ended by the failure.
	if (RunShell("command -v ffprobe").empty())
		GTEST_SKIP() << "ffprobe is not installed";
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	const fs::path ini = m_dir / "capture.ini";
	std::ofstream(ini) << "[DovOvad/GS]\nEnableVideoCapture = true\nEnableAudioCapture = false\n";
	for (const char* name : {"full.mp4", "full.mkv"})
	{
		SCOPED_TRACE(name);
		const fs::path video = m_dir / name;
		fs::create_symlink("/dev/full", video);
		const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-loop", "0", "-ini", ini.string(),
									BundledSample().string()},
			{{"OXLE_CAPTURE", video.string()}, {"OXLE_CAPTURE_FROM", "0"}, {"OXLE_CAPTURE_FRAMES", "100000"},
				{"OXLE_CAPTURE_SIZE", "640x480"}},
			std::chrono::seconds(500));
		EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
		EXPECT_NE(r.out.find("The run failed: GSCapture: the capture to '" + video.string() +
							 "' could not be written completely, the unfinished file was removed."),
			std::string::npos)
			<< r.out;
		EXPECT_FALSE(fs::exists(fs::symlink_status(video)));
	}

	// A capture file that cannot be made at all (its folder does not exist) ends the run the same way.
	const fs::path nowhere = m_dir / "no-such-folder" / "capture.mp4";
	const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-loop", "0", "-ini", ini.string(), BundledSample().string()},
		{{"OXLE_CAPTURE", nowhere.string()}, {"OXLE_CAPTURE_FROM", "0"}, {"OXLE_CAPTURE_FRAMES", "100000"},
			{"OXLE_CAPTURE_SIZE", "640x480"}},
		std::chrono::seconds(500));
	EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
	EXPECT_NE(r.out.find("The run failed: GSCapture: the capture file '" + nowhere.string() + "' could not be created."),
		std::string::npos)
		<< r.out;
	EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

namespace
{
	// A field of /proc/<pid>/status in kB, or -1.
	long ProcStatusKB(pid_t pid, const std::string& field)
	{
		std::ifstream in("/proc/" + std::to_string(pid) + "/status");
		std::string line;
		while (std::getline(in, line))
		{
			if (line.rfind(field + ":", 0) == 0)
				return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
		}
		return -1;
	}
} // namespace

// While a dump plays, the VM's memory is the named shared-memory object, and the EE memory block
// the boot's reset cleared is not resident: the clearing gave its pages back instead of writing
// them.
TEST_F(RunnerProgramStartup, DumpRunKeepsTheClearedEEMemoryOutOfItsResidentSize)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	const fs::path ini = m_dir / "null.ini";
	std::ofstream(ini) << "[DovOvad/GS]\nRenderer = 11\n";

	const pid_t pid = Start({"-surfaceless", "-loop", "0", "-ini", ini.string(), BundledSample().string()});
	ASSERT_GT(pid, 0);
	ASSERT_TRUE(WaitForOutput(pid, "(GSDumpReplayer) Read file in ")) << ReadFile(StdoutPath());

	const std::string name = "korvu_" + std::to_string(pid);
	bool mapped = false;
	long shmem_kb = -1;
	for (int i = 0; i < 10; i++)
	{
		std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
		const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
		mapped |= (text.find(name) != std::string::npos);
		shmem_kb = std::max(shmem_kb, ProcStatusKB(pid, "RssShmem"));
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	ASSERT_EQ(kill(pid, SIGINT), 0);
	const RunResult r = Finish(pid);
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

	EXPECT_TRUE(mapped) << name;
	// The EE block is about 142 MB (RAM, scratchpad, the ROMs and the DMA fillers); of the shared
	// object only pages that were written are resident, which is far less.
	ASSERT_GE(shmem_kb, 0);
	EXPECT_LT(shmem_kb, 32 * 1024) << "resident shared memory: " << shmem_kb << " kB";
}

namespace
{
	// Where each packet of a dump starts, read from its bytes as the format lays them out.
	struct DumpLayout
	{
		size_t state_start = 0; // the GS state
		size_t regs_start = 0; // the privileged registers
		struct Packet
		{
			size_t offset;
			uint8_t type;
			uint32_t length; // payload after the header
			size_t header; // type byte, and a Transfer's path byte and length word
		};
		std::vector<Packet> packets;
	};

	uint32_t ReadU32At(const std::string& bytes, size_t at)
	{
		uint32_t v = 0;
		std::memcpy(&v, bytes.data() + at, 4);
		return v;
	}

	DumpLayout ReadLayout(const std::string& bytes)
	{
		DumpLayout layout;
		const uint32_t marker = ReadU32At(bytes, 0);
		const uint32_t block = ReadU32At(bytes, 4);
		layout.state_start = 8 + block;
		size_t state_size = 0;
		if (marker == 0xFFFFFFFFu)
			state_size = ReadU32At(bytes, 8 + 4);
		else
			layout.state_start = 8;
		layout.regs_start = (marker == 0xFFFFFFFFu) ? layout.state_start + state_size : 8 + block;
		size_t at = layout.regs_start + 8192;
		while (at < bytes.size())
		{
			DumpLayout::Packet p = {at, static_cast<uint8_t>(bytes[at]), 0, 1};
			switch (p.type)
			{
				case 0: p.length = ReadU32At(bytes, at + 2); p.header = 6; break;
				case 1: p.length = 1; break;
				case 2: p.length = 4; break;
				default: p.length = 8192; break;
			}
			layout.packets.push_back(p);
			at += p.header + p.length;
		}
		return layout;
	}

	size_t FramesBefore(const DumpLayout& layout, size_t packet)
	{
		size_t frames = 0;
		for (size_t i = 0; i < packet; i++)
			frames += (layout.packets[i].type == 1) ? 1 : 0;
		return frames;
	}

	size_t CountFiles(const fs::path& dir)
	{
		if (!fs::is_directory(dir))
			return 0;
		return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
	}
} // namespace

// Damaged dumps end the run with exit code 1 and a message that says what is wrong and where; the
// frames before the damage are still played and written. Made from the bundled sample (cut at each
// of its parts, a Transfer's length damaged, compressed copies cut or with a bad checksum) and from
// our dump tool (a dump with no packet), and a file of zeros (empty transfers, no frame).
TEST_F(RunnerProgram, DamagedDumpsFailTheRunWithWhatAndWhere)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	const std::string sample = ReadFile(BundledSample());
	const DumpLayout layout = ReadLayout(sample);
	ASSERT_GT(layout.packets.size(), 100u);

	// The Transfer that starts the second half of the frames, and a VSync before it.
	size_t transfer = 0, vsync = 0;
	for (size_t i = layout.packets.size() / 2; i < layout.packets.size() && transfer == 0; i++)
	{
		if (layout.packets[i].type == 0 && layout.packets[i].length > 64)
			transfer = i;
	}
	for (size_t i = transfer; i > 0 && vsync == 0; i--)
	{
		if (layout.packets[i].type == 1)
			vsync = i;
	}
	ASSERT_GT(transfer, 0u);
	ASSERT_GT(vsync, 0u);
	const DumpLayout::Packet& t = layout.packets[transfer];
	const DumpLayout::Packet& v = layout.packets[vsync];

	auto write = [this](const std::string& name, const std::string& bytes) {
		const fs::path path = m_dir / name;
		std::ofstream(path, std::ios::binary) << bytes;
		return path.string();
	};
	auto compress = [this](const std::string& tool, const std::string& raw, const std::string& name) {
		const fs::path path = m_dir / name;
		EXPECT_TRUE(RunShell(tool + " -q -c '" + raw + "' > '" + path.string() + "' && echo ok").find("ok") != std::string::npos);
		return ReadFile(path);
	};
	const std::string raw = BundledSample().string();
	const std::string zst = compress("zstd", raw, "whole.gs.zst");
	const std::string xz = compress("xz -T1", raw, "whole.gs.xz");
	std::string damaged_length = sample;
	const uint32_t huge = 0xFF000040u;
	const size_t first_transfer = std::find_if(layout.packets.begin(), layout.packets.end(), [](const auto& p) {
		return p.type == 0;
	}) - layout.packets.begin();
	std::memcpy(damaged_length.data() + layout.packets[first_transfer].offset + 2, &huge, 4);
	std::string unknown_type = sample;
	unknown_type[t.offset] = 4;
	std::string huge_fifo = sample;
	huge_fifo.insert(t.offset, std::string("\x02\x00\x00\x00\x10", 5));
	ASSERT_GE(FramesBefore(layout, transfer), 30u) << "the damage comes after good frames";
	std::string flipped_xz = xz;
	flipped_xz[xz.size() / 2] ^= 0x5A;
	std::string bad_checksum = zst;
	bad_checksum[bad_checksum.size() - 1] ^= 0x5A;
	std::string end_flipped_zst = zst;
	end_flipped_zst[zst.size() - 10] ^= 0x5A;
	const fs::path zeros = m_dir / "zeros.gs";
	std::ofstream(zeros, std::ios::binary).put(0);
	fs::resize_file(zeros, 256u << 20);
	const uint64_t zero_packets = ((256u << 20) - 8 - 8192) / 6;

	const auto damaged = [](const std::string& name, size_t number, const char* type, size_t offset, uint64_t wanted,
							 uint64_t found) {
		return fmt::format("The run failed: (GSDumpReplayer) The dump '{}' is damaged: packet {} (a {} at byte offset {}) "
						   "needs {} bytes after its header, but only {} bytes follow",
			name, number, type, offset, wanted, found);
	};

	struct Case
	{
		std::string name;
		std::string path;
		std::vector<std::string> messages; // each in the output
		int frames; // PNG files written; -1: the boot fails
	};
	const std::vector<Case> cases = {
		{"header cut", write("h.gs", sample.substr(0, 6)), {"Failed to open or read 'h.gs': Failed to read header."}, -1},
		{"state cut", write("s.gs", sample.substr(0, layout.state_start + 10)), {"Failed to open or read 's.gs': Failed to read"}, -1},
		{"registers cut", write("r.gs", sample.substr(0, layout.regs_start + 100)),
			{"Failed to open or read 'r.gs': Failed to read regs data."}, -1},
		{"cut after a Transfer's type", write("tt.gs", sample.substr(0, t.offset + 1)),
			{fmt::format("Failed to open or read 'tt.gs': Failed to read byte. (packet {}, a Transfer at byte offset {}: "
						 "the dump ends after its type byte)",
				transfer, t.offset)},
			-1},
		{"cut in a Transfer's length", write("tl.gs", sample.substr(0, t.offset + 4)),
			{fmt::format("Failed to open or read 'tl.gs': Failed to read word. (packet {}, a Transfer at byte offset {}: "
						 "the dump ends inside its header, 2 of the 4 bytes of its length follow)",
				transfer, t.offset)},
			-1},
		// A type byte no packet has, or a FIFO read larger than any transfer, makes the whole dump
		// invalid: nothing is played, though frames come before it.
		{"unknown packet type", write("type.gs", unknown_type),
			{fmt::format("Failed to open or read 'type.gs': Unknown packet type 4 (packet {}, of type 4 at byte offset {}: "
						 "no packet has this type, so the dump is damaged there)",
				transfer, t.offset)},
			-1},
		{"huge FIFO read", write("fifo.gs", huge_fifo),
			{fmt::format("Failed to open or read 'fifo.gs': FIFO read of 268435456 quadwords is larger than any GS "
						 "transfer. (packet {}, a ReadFIFO2 at byte offset {}: a GS transfer holds at most 4194304 quadwords)",
				transfer, t.offset)},
			-1},
		{"cut in a Transfer's data", write("td.gs", sample.substr(0, t.offset + 6 + t.length / 2)),
			{fmt::format("(GSDump) Dropping last packet of {} bytes (we only have {} bytes)", t.length, t.length / 2),
				damaged("td.gs", transfer, "Transfer", t.offset, t.length, t.length / 2)},
			static_cast<int>(FramesBefore(layout, transfer))},
		{"cut after a VSync's type", write("vt.gs", sample.substr(0, v.offset + 1)),
			{"(GSDump) Dropping last packet of 1 bytes (we only have 0 bytes)", damaged("vt.gs", vsync, "VSync", v.offset, 1, 0)},
			static_cast<int>(FramesBefore(layout, vsync))},
		{"Transfer length damaged", write("len.gs", damaged_length),
			{"(GSDump) Dropping last packet of 4278190144 bytes",
				damaged("len.gs", first_transfer, "Transfer", layout.packets[first_transfer].offset, 4278190144u,
					sample.size() - layout.packets[first_transfer].offset - 6)},
			static_cast<int>(FramesBefore(layout, first_transfer))},
		{"zstd cut in half", write("half.gs.zst", zst.substr(0, zst.size() / 2)),
			{"(GSDump) Dropping last packet of ",
				fmt::format("The run failed: (GSDumpReplayer) The dump 'half.gs.zst' is damaged: the Zstandard stream "
							"ends inside a frame, at byte offset {} of the file",
					zst.size() / 2)},
			-2},
		// Data that fail the frame's checksum are all played, and the run fails; so are data whose
		// checksum is cut off, which cannot be checked.
		{"zstd checksum", write("sum.gs.zst", bad_checksum),
			{"The run failed: (GSDumpReplayer) The dump 'sum.gs.zst' is damaged: the data of the Zstandard frame at byte "
			 "offset 0 of the file do not match the frame's checksum: some of its " +
					std::to_string(sample.size()) +
					" bytes are damaged, where cannot be told. Every frame is played as it was read, and any of them "
					"may be wrong."},
			60},
		{"zstd checksum cut", write("sumcut.gs.zst", zst.substr(0, zst.size() - 1)),
			{fmt::format("The run failed: (GSDumpReplayer) The dump 'sumcut.gs.zst' is damaged: the Zstandard stream "
						 "ends inside a frame, at byte offset {} of the file, after {} bytes of the frame's data were "
						 "decoded (all of them: only the frame's checksum is cut off, so they cannot be checked). The "
						 "frames before the damage are played.",
				zst.size() - 1, sample.size())},
			60},
		// Cut before the GS state is whole: the part that is missing, and where and why the data stopped.
		{"zstd cut at byte 1000", write("k.gs.zst", zst.substr(0, 1000)),
			{"Failed to open or read 'k.gs.zst': Failed to read real state data (the Zstandard stream ends inside a frame, "
			 "at byte offset 1000 of the file, after "},
			-1},
		// A byte damaged near the end: what comes before it is read, and the damage is placed near it.
		{"zstd byte damaged near its end", write("endflip.gs.zst", end_flipped_zst),
			{"Failed to open or read 'endflip.gs.zst': Failed to read packet. (the Zstandard data after byte offset "},
			-1},
		{"xz cut in half", write("half.gs.xz", xz.substr(0, xz.size() / 2)),
			{"Failed to open or read 'half.gs.xz': Xzs_ReadBackward() failed: "}, -1},
		{"xz cut by one byte", write("cut.gs.xz", xz.substr(0, xz.size() - 1)),
			{fmt::format("Failed to open or read 'cut.gs.xz': Xzs_ReadBackward() failed: 7. (the xz index at the end of "
						 "the file, a file of {} bytes, cannot be read: the file is cut short, its end is damaged, or it is "
						 "no xz file)",
				xz.size() - 1)},
			-1},
		{"xz byte damaged", write("flip.gs.xz", flipped_xz),
			{"Failed to open or read 'flip.gs.xz': Failed to read ",
				"(xz block 1 of 1, at byte offset 12 of the file, is damaged: XzUnpacker_Code() failed: "},
			-1},
		{"no packets", MakeDumpOfFrames("empty.gs", 0),
			{"The run failed: (GSDumpReplayer) The dump has no frame to show: none of its 0 packets is a VSync."}, 0},
		{"zeros", zeros.string(),
			{fmt::format("The run failed: (GSDumpReplayer) The dump has no frame to show: none of its {} packets is a VSync.",
				zero_packets)},
			0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const fs::path frames = m_dir / ("frames_" + fs::path(c.path).filename().string());
		const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-dumpdir", frames.string(), c.path});
		EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
		for (const std::string& message : c.messages)
			EXPECT_NE(r.out.find(message), std::string::npos) << message << "\n" << r.out;
		if (std::string(c.name) == "zstd byte damaged near its end")
		{
			// Within the few kilobytes one decoder step takes of the damaged byte.
			const std::string before = "the Zstandard data after byte offset ";
			const size_t at = r.out.find(before);
			ASSERT_NE(at, std::string::npos) << r.out;
			const uint64_t offset = std::strtoull(r.out.c_str() + at + before.size(), nullptr, 10);
			EXPECT_LE(offset, zst.size() - 10);
			EXPECT_GE(offset + 8192, zst.size() - 10) << r.out;
		}
		if (c.frames == -1)
		{
			EXPECT_NE(r.out.find("Failed to boot '" + c.path + "': "), std::string::npos) << r.out;
			EXPECT_EQ(CountFiles(frames), 0u);
		}
		else if (c.frames >= 0)
		{
			EXPECT_EQ(CountFiles(frames), static_cast<size_t>(c.frames));
		}
		else
		{
			// Cut where the decoder stopped: some frames, not all.
			EXPECT_GT(CountFiles(frames), 0u);
			EXPECT_LT(CountFiles(frames), 60u);
		}
	}
}

// The memory a degenerate dump costs stays near its size: 256 MiB of zeros (about 45 million empty
// transfers) takes the file and an index of less than its size, not a record per packet that is
// larger than the packet. Measured as the program's peak resident size above that of a small dump.
TEST_F(RunnerProgram, DegenerateDumpMemoryStaysWithinTwiceItsSize)
{
#if defined(__SANITIZE_THREAD__)
	// The thread sanitizer keeps shadow memory several times the size of every byte the program
	// touches, so its peak says nothing of the program's own.
	GTEST_SKIP() << "the peak resident size under the thread sanitizer counts its shadow memory";
#endif
	const std::string small = MakeDump("small.gs");
	const fs::path zeros = m_dir / "zeros.gs";
	std::ofstream(zeros, std::ios::binary).put(0);
	constexpr uint64_t SIZE = 256u << 20;
	fs::resize_file(zeros, SIZE);

	// Peak resident size of a run, in bytes, from the kernel's account of the ended program. The
	// account of a program this test process starts would also hold this process's own size when
	// it forked (the kernel keeps the largest size a process had, also before it ran the program),
	// and this process grows with the tests run before this one; so a small launcher starts the
	// program and writes its peak.
	const fs::path peak_file = m_dir / "peak.txt";
	m_launcher = {"/usr/bin/python3", "-c",
		"import os, sys\n"
		"pid = os.fork()\n"
		"if pid == 0:\n"
		"    os.execvp(sys.argv[2], sys.argv[2:])\n"
		"_, status, usage = os.wait4(pid, 0)\n"
		"open(sys.argv[1], 'w').write(str(usage.ru_maxrss * 1024))\n"
		"sys.exit(os.waitstatus_to_exitcode(status) & 255)\n",
		peak_file.string()};
	auto peak = [&](const std::string& dump) -> uint64_t {
		fs::remove(peak_file);
		const pid_t pid = Start({"-renderer", "sw", "-surfaceless", dump});
		if (pid <= 0)
			return 0;
		int status = 0;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		{
		}
		return std::strtoull(ReadFile(peak_file).c_str(), nullptr, 10);
	};
	const uint64_t base = peak(small);
	const uint64_t degenerate = peak(zeros.string());
	ASSERT_GT(base, 0u);
	EXPECT_GT(degenerate, base + SIZE / 2) << "the file itself is held";
	EXPECT_LT(degenerate, base + 2 * SIZE) << "peak " << degenerate << " bytes, " << base << " for a small dump";
}

namespace
{
	// The dump with its display switched off: every privileged register zero, at the start and in
	// each register packet.
	std::string WithDisplayOff(const std::string& bytes)
	{
		const DumpLayout layout = ReadLayout(bytes);
		std::string off = bytes;
		std::fill_n(off.begin() + static_cast<std::ptrdiff_t>(layout.regs_start), 8192, '\0');
		for (const DumpLayout::Packet& p : layout.packets)
		{
			if (p.type == 3)
				std::fill_n(off.begin() + static_cast<std::ptrdiff_t>(p.offset + p.header), 8192, '\0');
		}
		return off;
	}

	// The dump's start (header, GS state, registers) followed by `count` VSyncs and nothing else.
	std::string OnlyVSyncs(const std::string& bytes, int count)
	{
		std::string vsyncs = bytes.substr(0, ReadLayout(bytes).regs_start + 8192);
		for (int i = 0; i < count; i++)
			vsyncs += std::string("\x01\x00", 2);
		return vsyncs;
	}

	// The renderers of this build that draw a picture.
	std::vector<const char*> DrawingRenderers()
	{
		std::vector<const char*> renderers = {"sw"};
		if (GSR_HAVE_VULKAN)
			renderers.push_back("vulkan");
		if (GSR_HAVE_OPENGL)
			renderers.push_back("gl");
		return renderers;
	}
} // namespace

// Frames asked for with -dumpdir come out on every renderer, one per VSync, also where the display
// shows nothing (its read circuits off, or nothing drawn yet): black, as on the screen. A renderer
// that draws no picture at all fails the run with the reason instead of ending as if it had written
// them.
TEST_F(RunnerProgramRenderers, FramesAskedForAreWrittenOrTheRunFails)
{
	const std::string bytes = ReadFile(MakeDumpOfFrames("drawn.gs", 3));
	const struct
	{
		const char* name;
		std::string bytes;
		size_t frames;
	} dumps[] = {{"off.gs", WithDisplayOff(bytes), 3}, {"vsyncs.gs", OnlyVSyncs(bytes, 5), 5}};
	for (const auto& d : dumps)
		std::ofstream(m_dir / d.name, std::ios::binary) << d.bytes;

	for (const char* renderer : DrawingRenderers())
	{
		for (const auto& d : dumps)
		{
			SCOPED_TRACE(std::string(renderer) + " " + d.name);
			const fs::path frames = m_dir / (std::string("frames_") + renderer + "_" + d.name);
			const RunResult r = Run({"-renderer", renderer, "-surfaceless", "-dumpdir", frames.string(),
										(m_dir / d.name).string()},
				{{"LP_NUM_THREADS", "2"}});
			EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
			EXPECT_EQ(r.out.find("Failed to render/download screenshot."), std::string::npos) << r.out;
			ASSERT_EQ(CountFiles(frames), d.frames) << r.out;
			for (const fs::directory_entry& e : fs::directory_iterator(frames))
			{
				TestPngImage image;
				std::string error;
				ASSERT_TRUE(TestReadPng(e.path().string(), &image, &error)) << e.path() << ": " << error;
				EXPECT_GT(image.width, 0u);
				EXPECT_GT(image.height, 0u);
				const size_t lit = static_cast<size_t>(std::count_if(image.pixels.begin(), image.pixels.end(),
					[](uint32_t p) { return (p & 0xFFFFFFu) != 0; }));
				EXPECT_EQ(lit, 0u) << e.path() << ": the display shows nothing";
			}
		}
	}

	// The null renderer draws nothing: the first frame fails the run, and it ends there.
	const fs::path ini = m_dir / "null.ini";
	std::ofstream(ini) << "[DovOvad/GS]\nRenderer = 11\n";
	const fs::path frames = m_dir / "frames_null";
	const RunResult r = Run({"-surfaceless", "-ini", ini.string(), "-dumpdir", frames.string(), (m_dir / "vsyncs.gs").string()});
	EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
	EXPECT_NE(r.out.find("The run failed: Failed to save screenshot to '" + (frames / "vsyncs_frame00000.png").string() +
						 "'. The null renderer draws no picture"),
		std::string::npos)
		<< r.out;
	EXPECT_EQ(CountFiles(frames), 0u);

	// Nor can it give a draw's images: the first draw they are asked for fails the run with the
	// reason; what it does write (the context and vertices) is still written.
	const RunResult images = Run({"-surfaceless", "-ini", ini.string(), "-dump", "rt", "-dumpdir", (m_dir / "rt_null").string(),
		(m_dir / "drawn.gs").string()});
	EXPECT_EQ(images.exit_code, 1) << images.out << images.err;
	EXPECT_NE(images.out.find("The run failed: Failed to write a draw dump: the null renderer draws no picture"),
		std::string::npos)
		<< images.out;
	EXPECT_EQ(CountFiles(m_dir / "rt_null"), 0u);
	const RunResult info = Run({"-surfaceless", "-ini", ini.string(), "-dump", "i", "-dumpdir", (m_dir / "i_null").string(),
		(m_dir / "drawn.gs").string()});
	EXPECT_EQ(info.exit_code, 0) << info.out << info.err;
	EXPECT_GT(CountFiles(m_dir / "i_null"), 0u);
}

// With no GPU driver at all the automatic choice draws with the software renderer, and says so: the
// frames are the software renderer's (never black frames of a renderer that draws nothing).
TEST_F(RunnerProgramRenderers, AutomaticRendererWithoutAGPUDriverDrawsInSoftware)
{
	ASSERT_TRUE(fs::exists(BundledSample())) << BundledSample() << " is written by the build";
	const std::string none = (m_dir / "none.json").string();
	const std::map<std::string, std::optional<std::string>> env = {{"VK_ICD_FILENAMES", none}, {"VK_DRIVER_FILES", none},
		{"__EGL_VENDOR_LIBRARY_FILENAMES", none}, {"LP_NUM_THREADS", "2"}};
	const RunResult automatic = Run({"-surfaceless", "-dumpdir", (m_dir / "auto").string(), BundledSample().string()}, env);
	ASSERT_EQ(automatic.exit_code, 0) << automatic.out << automatic.err;
	EXPECT_NE(automatic.out.find("No GPU device was found: the automatic renderer draws with the software renderer."),
		std::string::npos)
		<< automatic.out;
	const RunResult software =
		Run({"-renderer", "sw", "-surfaceless", "-dumpdir", (m_dir / "sw").string(), BundledSample().string()}, env);
	ASSERT_EQ(software.exit_code, 0) << software.out << software.err;

	ASSERT_EQ(CountFiles(m_dir / "auto"), 60u);
	size_t lit_frames = 0;
	for (const fs::directory_entry& e : fs::directory_iterator(m_dir / "auto"))
	{
		EXPECT_TRUE(ReadFile(e.path()) == ReadFile(m_dir / "sw" / e.path().filename())) << e.path().filename();
		TestPngImage image;
		std::string error;
		ASSERT_TRUE(TestReadPng(e.path().string(), &image, &error)) << e.path() << ": " << error;
		if (std::any_of(image.pixels.begin(), image.pixels.end(), [](uint32_t p) { return (p & 0xFFFFFFu) != 0; }))
			lit_frames++;
	}
	EXPECT_EQ(lit_frames, 60u);
}

// A GS state that holds a host-to-local transfer in progress over a rectangle far larger than GS
// memory plays as the software renderer plays it: the hardware renderers' work on the rectangle
// is bounded (an unbounded one never ends, and the run is killed at the bound).
TEST_F(RunnerProgramRenderers, OpenTransferInTheGSStateIsBoundedByGSMemory)
{
	std::string bytes = ReadFile(MakeDumpOfFrames("transfer.gs", 3));
	const size_t state = ReadLayout(bytes).state_start;
	const int32_t rect[4] = {0, 0, INT32_MAX, INT32_MAX};
	const int32_t counts[3] = {1000, 0, 500}; // total, start, end: half of it staged
	std::memcpy(bytes.data() + state + 0x18C, rect, sizeof(rect));
	std::memcpy(bytes.data() + state + 0x19C, counts, sizeof(counts));
	bytes[state + 0x1A8] = 1; // a write
	const fs::path dump = m_dir / "open_transfer.gs";
	std::ofstream(dump, std::ios::binary) << bytes;

	for (const char* renderer : DrawingRenderers())
	{
		SCOPED_TRACE(renderer);
		const fs::path frames = m_dir / (std::string("frames_") + renderer);
		const RunResult r = Run({"-renderer", renderer, "-surfaceless", "-dumpdir", frames.string(), dump.string()},
			{{"LP_NUM_THREADS", "2"}}, std::chrono::seconds(240));
		EXPECT_EQ(r.exit_code, 0) << "-2: still running at the bound\n" << r.out << r.err;
		EXPECT_EQ(CountFiles(frames), 3u) << r.out;
	}
}

// The primitive counter of the frame statistics counts primitives: a triangle strip of N vertices
// adds N - 2 to a frame's count.
TEST_F(RunnerProgramStartup, FrameStatisticsCountThePrimitives)
{
	const auto prims = [this](const char* strip) -> long {
		const fs::path dump = m_dir / (std::string("strip") + strip + ".gs");
		const pid_t pid = Spawn({(BinaryDir() / "gsdumpgen").string(), "-frames", "1", "-strip", strip, dump.string()},
			TestProcess::Environment({}), m_dir / "gsdumpgen.out", m_dir / "gsdumpgen.err");
		EXPECT_GT(pid, 0);
		EXPECT_EQ(WaitExitCode(pid), 0) << ReadFile(m_dir / "gsdumpgen.err");
		const fs::path out = m_dir / (std::string("stats") + strip);
		const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-dump", "fs", "-dumpdir", out.string(), dump.string()});
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		// One frame: one statistics file, named after the draws before it.
		std::string stats;
		for (const fs::directory_entry& e : fs::directory_iterator(out))
		{
			if (e.path().filename().string().ends_with("_f00000_frame_stats.txt"))
				stats = ReadFile(e.path());
		}
		const size_t at = stats.find("Prim: ");
		EXPECT_NE(at, std::string::npos) << stats;
		return (at == std::string::npos) ? -1 : std::strtol(stats.c_str() + at + 6, nullptr, 10);
	};
	const long short_strip = prims("8");
	const long long_strip = prims("108");
	EXPECT_GT(short_strip, 6) << "the strip's 6 triangles and the frame's other primitives";
	EXPECT_EQ(long_strip - short_strip, 100);
}

// Each dumped frame's and draw's statistics are its own, whatever was dumped before it: the counts
// restart every 32 frames, and frames or draws left out of the dump range are not added to the next
// one dumped. Every frame of the generated dump draws the same.
TEST_F(RunnerProgramStartup, FrameAndDrawStatisticsAreEachOnesOwn)
{
	const fs::path dump = m_dir / "frames40.gs";
	const pid_t pid = Spawn({(BinaryDir() / "gsdumpgen").string(), "-frames", "40", dump.string()},
		TestProcess::Environment({}), m_dir / "gsdumpgen.out", m_dir / "gsdumpgen.err");
	ASSERT_GT(pid, 0);
	ASSERT_EQ(WaitExitCode(pid), 0) << ReadFile(m_dir / "gsdumpgen.err");

	// The "Prim" line of every statistics file ending in `suffix`, by file name.
	const auto prims = [](const fs::path& folder, const std::string& suffix) {
		std::map<std::string, long> values;
		for (const fs::directory_entry& e : fs::directory_iterator(folder))
		{
			const std::string name = e.path().filename().string();
			if (!name.ends_with(suffix))
				continue;
			const std::string stats = ReadFile(e.path());
			const size_t at = stats.find("Prim: ");
			values[name] = (at == std::string::npos) ? -1 : std::strtol(stats.c_str() + at + 6, nullptr, 10);
		}
		return values;
	};

	const struct
	{
		const char* name;
		std::vector<std::string> args;
		size_t files;
	} cases[] = {
		{"fs", {"-dump", "fs"}, 40},
		{"fs_range", {"-dump", "fs", "-dumprangef", "30,4"}, 4},
		{"fs_every_7th", {"-dump", "fs", "-dumprangef", "0,-1,7"}, 6},
	};
	long per_frame = -1;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const fs::path out = m_dir / c.name;
		std::vector<std::string> args = {"-renderer", "sw", "-surfaceless", "-dumpdir", out.string()};
		args.insert(args.end(), c.args.begin(), c.args.end());
		args.push_back(dump.string());
		const RunResult r = Run(args);
		ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
		const std::map<std::string, long> values = prims(out, "_frame_stats.txt");
		EXPECT_EQ(values.size(), c.files);
		for (const auto& [name, value] : values)
		{
			if (per_frame < 0)
				per_frame = value;
			EXPECT_EQ(value, per_frame) << name;
		}
	}
	EXPECT_GT(per_frame, 0);

	// Draw statistics: the same draw of every frame has the same count, none above a frame's.
	const fs::path out = m_dir / "ds";
	const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-dump", "ds", "-dumpdir", out.string(), dump.string()});
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	const std::map<std::string, long> draws = prims(out, "_draw_stats.txt");
	ASSERT_EQ(draws.size() % 40, 0u);
	ASSERT_FALSE(draws.empty());
	const size_t per_frame_draws = draws.size() / 40;
	size_t i = 0;
	std::vector<long> first_frame;
	for (const auto& [name, value] : draws)
	{
		EXPECT_GE(value, 0) << name;
		EXPECT_LE(value, per_frame) << name;
		if (i < per_frame_draws)
			first_frame.push_back(value);
		else
			EXPECT_EQ(value, first_frame[i % per_frame_draws]) << name;
		i++;
	}
}

// A dump named only by its extensions has no title: its frames are still written inside the
// -dumpdir folder, never beside it.
TEST_F(RunnerProgramStartup, DumpWithoutATitleWritesItsFramesIntoTheFolder)
{
	for (const char* name : {".gs", ".gs.zst"})
	{
		SCOPED_TRACE(name);
		const fs::path folder = m_dir / "t";
		fs::remove_all(folder);
		fs::create_directories(folder / "out");
		const std::string dump = MakeDump(name);
		const RunResult r = Run({"-renderer", "sw", "-surfaceless", "-dumpdir", (folder / "out").string(), dump});
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		EXPECT_TRUE(fs::is_regular_file(folder / "out" / "_frame00000.png")) << r.out;
		EXPECT_EQ(CountFiles(folder / "out"), 1u);
		EXPECT_EQ(CountFiles(folder), 1u) << "only the folder itself";
		fs::remove(dump);
	}
}
