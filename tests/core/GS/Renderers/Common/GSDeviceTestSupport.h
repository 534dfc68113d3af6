// Helpers shared by the device layer's tests: log capture, assertion handling without a terminal,
// and the host hooks' recorded state.
#pragma once

#include "common/Console.h"
#include "common/WindowInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace GSDeviceTestSupport
{
	// What the test host hooks hand out and record (defined with the hooks).
	extern std::optional<WindowInfo> g_window;
	extern std::vector<std::pair<std::string, std::string>> g_reported_errors;

	// Routes log lines into a temporary file for the lifetime of the object.
	class LogCapture
	{
	public:
		LogCapture()
		{
			static int s_counter = 0;
			m_path = (std::filesystem::temp_directory_path() /
					  ("gs_device_test_" + std::to_string(getpid()) + "_" + std::to_string(s_counter++) + ".log"))
						 .string();
			Console::SetTimestampsEnabled(false);
			Console::SetFileOutputLevel(Console::LogLevel::Info, m_path);
		}

		~LogCapture()
		{
			Console::SetFileOutputLevel(Console::LogLevel::None, {});
			std::error_code ec;
			std::filesystem::remove(m_path, ec);
		}

		LogCapture(const LogCapture&) = delete;
		LogCapture& operator=(const LogCapture&) = delete;

		std::string Text() const
		{
			std::ifstream in(m_path, std::ios::binary);
			std::stringstream ss;
			ss << in.rdbuf();
			return ss.str();
		}

		bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

	private:
		std::string m_path;
	};

	// Failed assertions ask on a terminal whether to abort; with standard input away from the
	// terminal they are reported and execution continues, as in the program without a console.
	class NoTerminalInput
	{
	public:
		NoTerminalInput()
		{
			m_saved = dup(STDIN_FILENO);
			const int null_fd = open("/dev/null", O_RDONLY);
			if (null_fd >= 0)
			{
				dup2(null_fd, STDIN_FILENO);
				close(null_fd);
			}
		}

		~NoTerminalInput()
		{
			if (m_saved >= 0)
			{
				dup2(m_saved, STDIN_FILENO);
				close(m_saved);
			}
		}

		NoTerminalInput(const NoTerminalInput&) = delete;
		NoTerminalInput& operator=(const NoTerminalInput&) = delete;

	private:
		int m_saved = -1;
	};
} // namespace GSDeviceTestSupport
