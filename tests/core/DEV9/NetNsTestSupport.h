// Shell commands and network namespaces for the tests that run against a real network stack: a
// command's output and exit status, a list of commands that must all succeed, a command run in a
// named namespace, what a test program needs before it can make namespaces of its own, and a TAP
// device the test reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace NetNsTest
{
	// Runs a shell command; its output (both streams) and exit status.
	inline std::string Shell(const std::string& command, int* status = nullptr)
	{
		std::string output;
		FILE* pipe = popen((command + " 2>&1").c_str(), "r");
		if (!pipe)
			return output;
		char buffer[4096];
		size_t n;
		while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
			output.append(buffer, n);
		const int rc = pclose(pipe);
		if (status)
			*status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
		return output;
	}

	// Runs a shell command, its output discarded; its exit status.
	inline int ShellStatus(const std::string& command)
	{
		const int rc = std::system((command + " >/dev/null 2>&1").c_str());
		return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
	}

	// Runs each command, failing the test at the first that does not succeed (a caller that must
	// stop there wraps the call in ASSERT_NO_FATAL_FAILURE).
	inline void ShellAll(const std::vector<std::string>& commands)
	{
		for (const std::string& command : commands)
		{
			int status = 0;
			const std::string output = Shell(command, &status);
			ASSERT_EQ(status, 0) << command << ": " << output;
		}
	}

	// The command as run in the named network namespace.
	inline std::string InNetns(const std::string& netns, const std::string& command)
	{
		return "ip netns exec " + netns + " " + command;
	}

	// Waits until the kernel has put the interface into operation once its carrier came on after
	// it was set up (the other end of a veth up, a TAP device attached): what is sent through it
	// before then is dropped, and on a loaded machine that takes a while. `netns` as for InNetns
	// ("": the program's own).
	inline bool WaitUntilOperational(const std::string& name, const std::string& netns = "")
	{
		const std::string command = "ip -o link show dev " + name;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (std::chrono::steady_clock::now() < deadline)
		{
			if (Shell(netns.empty() ? command : InNetns(netns, command)).find("state UP") != std::string::npos)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return false;
	}

	// Why this program cannot make network namespaces (the tests then skip), or empty when it can:
	// they need root and the ip tool, and a TAP device needs /dev/net/tun.
	inline std::string NamespacesUnavailable(bool tap)
	{
		if (geteuid() != 0)
			return "network namespaces need root";
		if (tap && access("/dev/net/tun", R_OK | W_OK) != 0)
			return "no /dev/net/tun";
		if (ShellStatus("command -v ip") != 0)
			return "ip is not installed";
		return {};
	}

	// Makes the TAP device `name` (frames without a packet information header) and puts its file in
	// `fd`; the caller closes it. A caller that must stop on failure wraps the call in
	// ASSERT_NO_FATAL_FAILURE.
	inline void OpenTapDevice(const char* name, int* fd)
	{
		*fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
		ASSERT_GE(*fd, 0);
		ifreq ifr = {};
		ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
		std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
		ASSERT_EQ(ioctl(*fd, TUNSETIFF, &ifr), 0);
	}
} // namespace NetNsTest
