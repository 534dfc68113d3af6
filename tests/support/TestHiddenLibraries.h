// Runs the current test again in a child process, the test program itself filtered to that test,
// with libraries hidden: the preloaded shim (TestDlopenShim.cpp, its path in GSR_TEST_DLOPEN_SHIM)
// makes dlopen of each name in the map open another file instead ("libpcap.so.0.8=libz.so.1;...").
// A library the system keeps in its loader cache cannot be hidden by a search path, and one the
// process has loaded stays loaded, hence the child. The test body does the work in the child:
//
//     if (!TestHiddenLibraries::InChild())
//         return TestHiddenLibraries::ExpectChildPasses("libavutil.so.57=libgsr-missing-avutil.so");
//
// In the child the map can be changed (setenv/unsetenv of GSR_TEST_DLOPEN_MAP) for the next dlopen.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestHiddenLibraries
{
	inline constexpr const char* CHILD_VARIABLE = "GSR_TEST_HIDDEN_LIBRARIES_CHILD";

	inline bool InChild()
	{
		return std::getenv(CHILD_VARIABLE) != nullptr;
	}

	// Runs the current test in the child with the map; the child's output is shown when it fails.
	inline void ExpectChildPasses(const std::string& map)
	{
		const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
		ASSERT_NE(test, nullptr);
		const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();

		std::vector<std::string> env;
		std::string preload = GSR_TEST_DLOPEN_SHIM;
		std::string asan_options = "verify_asan_link_order=0";
		for (char** entry = environ; *entry; entry++)
		{
			const std::string text(*entry);
			if (text.rfind("LD_PRELOAD=", 0) == 0)
				preload += " " + text.substr(11);
			else if (text.rfind("ASAN_OPTIONS=", 0) == 0)
				asan_options = text.substr(13) + ":" + asan_options;
			else if (text.rfind("GTEST_", 0) != 0)
				env.push_back(text);
		}
		env.push_back("LD_PRELOAD=" + preload);
		env.push_back("ASAN_OPTIONS=" + asan_options);
		env.push_back("GSR_TEST_DLOPEN_MAP=" + map);
		env.push_back(std::string(CHILD_VARIABLE) + "=1");

		std::vector<char*> envp;
		for (std::string& entry : env)
			envp.push_back(entry.data());
		envp.push_back(nullptr);
		std::string program = "/proc/self/exe";
		std::vector<char*> argv = {program.data(), const_cast<char*>(filter.c_str()), nullptr};

		int pipe_fds[2];
		ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
		posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
		pid_t pid = -1;
		const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
		posix_spawn_file_actions_destroy(&actions);
		close(pipe_fds[1]);
		std::string output;
		char buffer[4096];
		for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof(buffer))) != 0;)
		{
			if (got > 0)
				output.append(buffer, static_cast<size_t>(got));
			else if (errno != EINTR)
				break;
		}
		close(pipe_fds[0]);
		ASSERT_EQ(spawned, 0);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child (" << filter << ") failed:\n" << output;
		// A filter that matched nothing would pass without running the test.
		EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
	}
} // namespace TestHiddenLibraries
