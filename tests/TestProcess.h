// Helpers for tests that run programs of their own (the runner, test hosts, xdotool): finding a
// program on the PATH, an environment with some variables replaced, starting a program with its
// output appended to a file, waiting for it with a bound, and polling for a condition.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace TestProcess
{
	// Generous: programs start under the sanitizers on software GPU drivers.
	inline constexpr std::chrono::seconds DEFAULT_BOUND{120};

	// The program's path when it is on the PATH.
	inline std::optional<std::string> FindProgram(const char* program)
	{
		const char* path = std::getenv("PATH");
		std::stringstream dirs(path ? path : "/usr/bin");
		std::string dir;
		while (std::getline(dirs, dir, ':'))
		{
			const std::filesystem::path candidate = std::filesystem::path(dir) / program;
			if (access(candidate.c_str(), X_OK) == 0)
				return candidate.string();
		}
		return std::nullopt;
	}

	// Polls until the condition holds; false after the bound.
	inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = DEFAULT_BOUND)
	{
		const auto deadline = std::chrono::steady_clock::now() + bound;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return true;
	}

	inline std::string ReadFile(const std::filesystem::path& path)
	{
		std::ifstream f(path, std::ios::binary);
		std::stringstream ss;
		ss << f.rdbuf();
		return ss.str();
	}

	// This process's environment with the given variables replaced (no value: removed).
	inline std::vector<std::string> Environment(const std::map<std::string, std::optional<std::string>>& changes)
	{
		std::vector<std::string> env;
		for (char** e = environ; *e; e++)
		{
			const std::string entry = *e;
			if (!changes.count(entry.substr(0, entry.find('='))))
				env.push_back(entry);
		}
		for (const auto& [name, value] : changes)
		{
			if (value.has_value())
				env.push_back(name + "=" + *value);
		}
		return env;
	}

	// Starts the program (found on the PATH when the name has no slash) with standard input from
	// /dev/null and standard output and error appended to `output`; -1 when it cannot start.
	inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
		const std::filesystem::path& output)
	{
		std::vector<char*> argv;
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		std::vector<char*> envp;
		for (const std::string& e : env)
			envp.push_back(const_cast<char*>(e.c_str()));
		envp.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
		posix_spawn_file_actions_adddup2(&actions, 1, 2);
		pid_t pid = -1;
		const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
		posix_spawn_file_actions_destroy(&actions);
		return (rc == 0) ? pid : -1;
	}

	// The exit code (128 + signal when killed by one), or -2 when the program had to be killed
	// after the bound.
	inline int WaitExit(pid_t pid, std::chrono::milliseconds bound = DEFAULT_BOUND)
	{
		int status = 0;
		if (!WaitFor([&]() { return waitpid(pid, &status, WNOHANG) == pid; }, bound))
		{
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return -2;
		}
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}
} // namespace TestProcess
