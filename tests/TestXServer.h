// A private virtual X server (Xvfb) for tests that open windows. The server picks a free display
// itself and reports it when it accepts connections, so tests running side by side never share
// one; it is stopped when the object goes. Tests skip when Xvfb is not installed.
#pragma once

#include "tests/TestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

class TestXServer
{
public:
	TestXServer() = default;
	~TestXServer() { Stop(); }

	TestXServer(const TestXServer&) = delete;
	TestXServer& operator=(const TestXServer&) = delete;

	// The Xvfb program on the PATH, or nothing.
	static std::optional<std::string> FindXvfb() { return TestProcess::FindProgram("Xvfb"); }

	// Starts the server with one screen of `screen` ("<width>x<height>x<depth>"); its display name
	// (":1", ...) once it accepts connections, or empty on failure. The server's own output is
	// discarded.
	std::string Start(const std::string& xvfb, const std::string& screen = "1280x1024x24")
	{
		Stop();

		// The server writes its display number to this pipe when it is ready.
		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
			return {};
		const int child_fd = fcntl(fds[1], F_DUPFD, 3); // without close-on-exec: the server inherits it
		close(fds[1]);
		if (child_fd < 0)
		{
			close(fds[0]);
			return {};
		}

		m_pid = Spawn({xvfb, "-displayfd", std::to_string(child_fd), "-screen", "0", screen, "-nolisten",
			"tcp"});
		close(child_fd);

		std::string number;
		bool complete = false;
		while (m_pid > 0 && !complete)
		{
			pollfd pfd = {fds[0], POLLIN, 0};
			const int ready = poll(&pfd, 1, 30000);
			if (ready < 0 && errno == EINTR)
				continue;
			char c;
			if (ready <= 0 || read(fds[0], &c, 1) != 1)
				break; // timed out, or the server exited without a display
			if (c == '\n')
				complete = true;
			else if (c >= '0' && c <= '9' && number.size() < 8)
				number += c;
			else
				break;
		}
		close(fds[0]);

		if (!complete || number.empty())
		{
			Stop();
			return {};
		}
		return ":" + number;
	}

	void Stop()
	{
		if (m_pid <= 0)
			return;
		kill(m_pid, SIGTERM);
		int status;
		while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
		{
		}
		m_pid = -1;
	}

private:
	static pid_t Spawn(const std::vector<std::string>& args)
	{
		std::vector<char*> argv;
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
		pid_t pid = -1;
		const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		return (rc == 0) ? pid : -1;
	}

	pid_t m_pid = -1;
};
