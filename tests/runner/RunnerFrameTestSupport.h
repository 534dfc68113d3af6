// Support for the end-to-end frame tests: running gsrunner and the dump generator with their own
// home folder, reading the PNG frames they write and measuring how far one frame is from another.
#pragma once

#include "tests/TestFrameCompare.h"
#include "tests/TestPngReader.h"
#include "tests/runner/RunnerTestCache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace RunnerFrameTest
{
	namespace fs = std::filesystem;

	inline fs::path BundledSample()
	{
		return fs::path(GSR_RUNNER_BINARY).parent_path().parent_path() / "samples" / "sample.gs";
	}

	inline std::string ReadAll(const fs::path& path)
	{
		std::ifstream f(path, std::ios::binary);
		std::stringstream ss;
		ss << f.rdbuf();
		return ss.str();
	}

	// Starts a program (argument 0 is its path) with HOME in `home`, its output in `log` and the
	// variables of `extra_env` (NAME=value) added or replacing the inherited ones; its process id,
	// or -1 when it could not start.
	inline pid_t SpawnProgram(const std::vector<std::string>& argv_in, const fs::path& home, const fs::path& log,
		const std::vector<std::string>& extra_env = {})
	{
		std::vector<std::string> env;
		for (char** e = environ; *e; e++)
		{
			const std::string entry = *e;
			const std::string name = entry.substr(0, entry.find('='));
			if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "KORVU_NOCONSOLE" && name.rfind("OXLE_", 0) != 0)
				env.push_back(entry);
		}
		env.push_back("HOME=" + home.string());
		env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
		for (const std::string& entry : extra_env)
		{
			const std::string prefix = entry.substr(0, entry.find('=') + 1);
			std::erase_if(env, [&prefix](const std::string& e) { return e.rfind(prefix, 0) == 0; });
			env.push_back(entry);
		}

		std::vector<std::string> argv = argv_in;
		std::vector<char*> argv_ptrs;
		for (std::string& s : argv)
			argv_ptrs.push_back(s.data());
		argv_ptrs.push_back(nullptr);
		std::vector<char*> env_ptrs;
		for (std::string& s : env)
			env_ptrs.push_back(s.data());
		env_ptrs.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		posix_spawn_file_actions_adddup2(&actions, 1, 2);
		pid_t pid = -1;
		const int rc = posix_spawn(&pid, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
		posix_spawn_file_actions_destroy(&actions);
		return rc == 0 ? pid : -1;
	}

	// Waits for a started program; its exit code (128 + the signal when a signal ended it), or -1.
	inline int WaitProgram(pid_t pid)
	{
		if (pid < 0)
			return -1;
		int status = 0;
		while (waitpid(pid, &status, 0) < 0)
		{
			if (errno != EINTR)
				return -1;
		}
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

	// Runs a program to its end (as SpawnProgram starts it); its exit code, or -1 when it could not run.
	inline int RunProgram(const std::vector<std::string>& argv_in, const fs::path& home, const fs::path& log,
		const std::vector<std::string>& extra_env = {})
	{
		return WaitProgram(SpawnProgram(argv_in, home, log, extra_env));
	}

	// Runs gsrunner with HOME in `home`; its exit code, or -1 when it could not run.
	inline int RunRunner(const std::vector<std::string>& args, const fs::path& home, const fs::path& log,
		const std::vector<std::string>& extra_env = {})
	{
		std::vector<std::string> argv = {GSR_RUNNER_BINARY};
		argv.insert(argv.end(), args.begin(), args.end());
		return RunProgram(argv, home, log, extra_env);
	}

	// How far a frame is from the reference: the mean difference over all channels, and the share of
	// pixels with a channel more than 8 levels off.
	using FrameDistance = TestFrameDistance;

	inline FrameDistance MeasureFrameDistance(const TestPngImage& ref, const TestPngImage& img)
	{
		return TestMeasureFrameDistance(ref, img);
	}

	// Reads every PNG file of `folder` by file name; false (with the reason) when one cannot be read.
	inline bool ReadFrames(const fs::path& folder, std::map<std::string, TestPngImage>* frames, std::string* error)
	{
		frames->clear();
		std::error_code ec;
		for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
		{
			if (!TestReadPng(e.path().string(), &(*frames)[e.path().filename().string()], error))
				return false;
		}
		if (ec)
		{
			*error = folder.string() + ": " + ec.message();
			return false;
		}
		return true;
	}

	// The dump generator built beside gsrunner.
	inline fs::path DumpGenerator() { return fs::path(GSR_RUNNER_BINARY).parent_path() / "gsdumpgen"; }

	// True when the tests run with the Vulkan driver hidden.
	inline bool VulkanDriverHidden()
	{
		const char* drivers = std::getenv("VK_ICD_FILENAMES");
		return drivers && std::string(drivers).find("no-vulkan-driver") != std::string::npos;
	}

	using Frames = std::map<std::string, TestPngImage>;

	// One way of playing a dump: the name of its frames' folder and log, the runner's arguments
	// before the common ones (renderer, settings) and its environment.
	struct FramePlay
	{
		std::string name;
		std::vector<std::string> args;
		std::vector<std::string> env = {"LP_NUM_THREADS=2"};
	};

	// What a play left: its frames by file name and its output.
	struct PlayedFrames
	{
		Frames frames;
		std::string log;
	};

	// Reads the frames and the output of a finished play; `count` frames are expected.
	inline ::testing::AssertionResult ReadPlayed(const fs::path& frames, const fs::path& log, size_t count, PlayedFrames* out)
	{
		out->log = ReadAll(log);
		std::string error;
		if (!ReadFrames(frames, &out->frames, &error))
			return ::testing::AssertionFailure() << error << "\n" << out->log;
		if (out->frames.size() != count)
			return ::testing::AssertionFailure() << frames << ": " << out->frames.size() << " frames, " << count
												 << " expected\n" << out->log;
		return ::testing::AssertionSuccess();
	}

	// Plays `dump` as `play` says without a window, its frames into <dir>/<name> and its output into
	// <dir>/<name>.txt (HOME in <dir>/home); it must end well and write `count` frames.
	inline ::testing::AssertionResult PlayDump(
		const fs::path& dir, const fs::path& dump, const FramePlay& play, size_t count, PlayedFrames* out)
	{
		const fs::path frames = dir / play.name;
		const fs::path log = dir / (play.name + ".txt");
		std::vector<std::string> args = play.args;
		args.insert(args.end(), {"-surfaceless", "-dumpdir", frames.string(), dump.string()});
		const int rc = RunRunner(args, dir / "home", log, play.env);
		if (rc != 0)
			return ::testing::AssertionFailure() << play.name << ": exit code " << rc << "\n" << ReadAll(log);
		return ReadPlayed(frames, log, count, out);
	}

	// Writes a dump of the generator's scenes (one name, or several separated by commas, in turn one
	// a frame) of `frames` frames.
	inline ::testing::AssertionResult GenerateSceneDump(
		const fs::path& dir, const std::string& scenes, uint32_t frames, const fs::path& dump)
	{
		const fs::path log = dump.parent_path() / (dump.stem().string() + "_gsdumpgen.txt");
		const int rc = RunProgram({DumpGenerator().string(), "-frames", std::to_string(frames), "-scene", scenes, dump.string()},
			dir / "home", log);
		if (rc != 0)
			return ::testing::AssertionFailure() << "gsdumpgen: exit code " << rc << "\n" << ReadAll(log);
		return ::testing::AssertionSuccess();
	}

	// Every frame of `frames` is within the frame tolerance of the reference frame of its name: a mean
	// channel difference under one level, and under 0.5% of the pixels more than 8 levels off. With
	// `names`, only those frames are held against the reference.
	inline void ExpectFramesClose(const Frames& reference, const Frames& frames, const std::string& label,
		const std::vector<std::string>* names = nullptr, double max_mean = 1.0, double max_far_share = 0.005)
	{
		std::vector<std::string> compared;
		if (names)
			compared = *names;
		else
			for (const auto& [name, image] : reference)
				compared.push_back(name);
		for (const std::string& name : compared)
		{
			SCOPED_TRACE(label + " " + name);
			const auto ref = reference.find(name);
			const auto it = frames.find(name);
			ASSERT_NE(ref, reference.end());
			ASSERT_NE(it, frames.end());
			ASSERT_EQ(it->second.width, ref->second.width);
			ASSERT_EQ(it->second.height, ref->second.height);
			const FrameDistance d = MeasureFrameDistance(ref->second, it->second);
			EXPECT_LT(d.mean, max_mean);
			EXPECT_LT(d.far_share, max_far_share);
		}
	}

	// Every frame of `frames` is the reference frame of its name pixel for pixel.
	inline void ExpectFramesSame(const Frames& reference, const Frames& frames, const std::string& label)
	{
		for (const auto& [name, ref] : reference)
		{
			SCOPED_TRACE(label + " " + name);
			const auto it = frames.find(name);
			ASSERT_NE(it, frames.end());
			const TestPngImage& img = it->second;
			ASSERT_EQ(img.width, ref.width);
			ASSERT_EQ(img.height, ref.height);
			const size_t first = TestFirstDifferingPixel(ref, img);
			EXPECT_EQ(first, ref.pixels.size()) << "first differing pixel " << first % ref.width << ", " << first / ref.width;
		}
	}

	// Generates the dump of `scenes` into the scratch folder `dir` and plays it in each of `plays`;
	// the frames of each play, in the order of `plays`. Every play must write `frames` frames.
	inline ::testing::AssertionResult PlayScenes(const fs::path& dir, const std::string& scenes, uint32_t frames,
		const std::vector<FramePlay>& plays, std::vector<PlayedFrames>* out)
	{
		std::string stem = scenes;
		std::replace(stem.begin(), stem.end(), ',', '_');
		const fs::path dump = dir / (stem + ".gs");
		if (::testing::AssertionResult r = GenerateSceneDump(dir, scenes, frames, dump); !r)
			return r;
		out->assign(plays.size(), {});
		for (size_t i = 0; i < plays.size(); i++)
			if (::testing::AssertionResult r = PlayDump(dir, dump, plays[i], frames, &(*out)[i]); !r)
				return r;
		return ::testing::AssertionSuccess();
	}

	// The frames several tests hold their own runs against: the bundled sample ("sample") and a dump
	// of every feature scene in turn, one a frame, twice over ("scenes"), played on the software
	// renderer ("sw") and on the hardware renderer on Vulkan ("vulkan"). The test run plays them once
	// (reference-frames.sh, in the folder GSR_TEST_REFERENCE_FRAMES names); without that folder they
	// are played here, once per instance, into <scratch>/reference.
	class ReferenceFrames
	{
	public:
		explicit ReferenceFrames(const fs::path& scratch)
		{
			const char* shared = std::getenv("GSR_TEST_REFERENCE_FRAMES");
			std::error_code ec;
			if (shared && *shared && fs::is_regular_file(fs::path(shared) / "scenes.txt", ec))
			{
				m_folder = shared;
				m_shared = true;
			}
			else
			{
				m_folder = scratch / "reference";
				m_home = m_folder / "home";
				fs::create_directories(m_folder, ec);
				RunnerTestCache::Prefill(m_home);
			}
		}

		// The dump played as `label`.
		fs::path Dump(const std::string& label)
		{
			if (label == "sample")
				return BundledSample();
			EnsureSceneDump();
			return m_folder / "scenes.gs";
		}

		// The feature scenes in the order of the scene dump (frame f shows scene f % count, for the
		// (f / count)th time).
		const std::vector<std::string>& Scenes()
		{
			EnsureSceneDump();
			return m_scenes;
		}

		// The frame names of `scene` in the scene dump.
		std::vector<std::string> SceneFrameNames(const std::string& scene)
		{
			std::vector<std::string> names;
			const std::vector<std::string>& scenes = Scenes();
			for (size_t f = 0; f < 2 * scenes.size(); f++)
			{
				if (scenes[f % scenes.size()] != scene)
					continue;
				std::string number = std::to_string(f);
				number.insert(0, 5 - std::min<size_t>(5, number.size()), '0');
				names.push_back("scenes_frame" + number + ".png");
			}
			return names;
		}

		// The frames and output of `label` ("sample" or "scenes") on `renderer` ("sw" or "vulkan").
		::testing::AssertionResult Get(const std::string& label, const std::string& renderer, const PlayedFrames** out)
		{
			const std::string name = label + "_" + renderer;
			auto it = m_played.find(name);
			if (it == m_played.end())
			{
				const size_t count = label == "sample" ? 60 : 2 * Scenes().size();
				PlayedFrames played;
				::testing::AssertionResult r = m_shared ?
					ReadPlayed(m_folder / name, m_folder / (name + ".txt"), count, &played) :
					PlayDump(m_folder, Dump(label), {name, {"-renderer", renderer}}, count, &played);
				if (!r)
					return r;
				it = m_played.emplace(name, std::move(played)).first;
			}
			*out = &it->second;
			return ::testing::AssertionSuccess();
		}

		// The folder that holds the frames of `label` on `renderer`, once Get() has them.
		fs::path FolderOf(const std::string& label, const std::string& renderer) const
		{
			return m_folder / (label + "_" + renderer);
		}

	private:
		void EnsureSceneDump()
		{
			if (!m_scenes.empty())
				return;
			if (!m_shared && !fs::exists(m_folder / "scenes.txt"))
			{
				fs::create_directories(m_home);
				if (RunProgram({DumpGenerator().string(), "-scenes"}, m_home, m_folder / "scenes.txt") != 0)
					return;
				size_t count = 0;
				std::istringstream lines(ReadAll(m_folder / "scenes.txt"));
				for (std::string line; std::getline(lines, line);)
					count += line.empty() ? 0 : 1;
				if (RunProgram({DumpGenerator().string(), "-frames", std::to_string(2 * count), "-scene", "all",
								   (m_folder / "scenes.gs").string()},
						m_home, m_folder / "gsdumpgen.txt") != 0)
					return;
			}
			std::istringstream lines(ReadAll(m_folder / "scenes.txt"));
			for (std::string line; std::getline(lines, line);)
				if (!line.empty())
					m_scenes.push_back(line);
		}

		fs::path m_folder;
		fs::path m_home;
		bool m_shared = false;
		std::vector<std::string> m_scenes;
		std::map<std::string, PlayedFrames> m_played;
	};

	// The fixture of the frame tests: a scratch folder with a home whose shader cache is filled, and
	// the reference frames, read (or, without the test run's, played) once for all the tests of the
	// suite. Test files derive their own suite from it.
	class RunnerFrameDump : public ::testing::Test
	{
	public:
		static void TearDownTestSuite()
		{
			s_references.reset();
			if (!s_references_dir.empty())
			{
				std::error_code ec;
				fs::remove_all(s_references_dir, ec);
				s_references_dir.clear();
			}
		}

	protected:
		void SetUp() override
		{
			std::string templ = (fs::temp_directory_path() / "gsr_framedump_XXXXXX").string();
			ASSERT_NE(mkdtemp(templ.data()), nullptr);
			m_dir = templ;
			fs::create_directory(m_dir / "home");
			RunnerTestCache::Prefill(m_dir / "home");
		}

		void TearDown() override { fs::remove_all(m_dir); }

		// The suite's reference frames (their plays, when there are none to read, go into a scratch
		// folder of the suite's own).
		static ReferenceFrames& SuiteReferences()
		{
			if (!s_references)
			{
				std::string templ = (fs::temp_directory_path() / "gsr_framerefs_XXXXXX").string();
				s_references_dir = mkdtemp(templ.data()) ? fs::path(templ) :
														   fs::temp_directory_path() / ("gsr_framerefs_" + std::to_string(getpid()));
				s_references = std::make_unique<ReferenceFrames>(s_references_dir);
			}
			return *s_references;
		}

		fs::path m_dir;

	private:
		inline static std::unique_ptr<ReferenceFrames> s_references;
		inline static fs::path s_references_dir;
	};
} // namespace RunnerFrameTest
