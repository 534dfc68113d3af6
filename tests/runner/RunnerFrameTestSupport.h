// Support for the end-to-end frame tests: running gsrunner and the dump generator with their own
// home folder, reading the PNG frames they write and measuring how far one frame is from another.
#pragma once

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

	// The fixture of the frame tests: a scratch folder with a home whose shader cache is filled. Test
	// files derive their own suite from it.
	class RunnerFrameDump : public ::testing::Test
	{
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

		fs::path m_dir;
	};

	// How far a frame is from the reference: the mean difference over all channels, and the share of
	// pixels with a channel more than 8 levels off.
	struct FrameDistance
	{
		double mean = 0.0;
		double far_share = 0.0;
	};

	inline FrameDistance MeasureFrameDistance(const TestPngImage& ref, const TestPngImage& img)
	{
		FrameDistance d;
		uint64_t sum = 0;
		size_t far = 0;
		for (size_t i = 0; i < ref.pixels.size(); i++)
		{
			int worst = 0;
			for (int ch = 0; ch < 4; ch++)
			{
				const int diff = std::abs(static_cast<int>((ref.pixels[i] >> (8 * ch)) & 0xFF) -
										  static_cast<int>((img.pixels[i] >> (8 * ch)) & 0xFF));
				sum += static_cast<uint64_t>(diff);
				worst = std::max(worst, diff);
			}
			far += worst > 8 ? 1 : 0;
		}
		if (!ref.pixels.empty())
		{
			d.mean = static_cast<double>(sum) / static_cast<double>(ref.pixels.size() * 4);
			d.far_share = static_cast<double>(far) / static_cast<double>(ref.pixels.size());
		}
		return d;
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
} // namespace RunnerFrameTest
