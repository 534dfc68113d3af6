// Helpers shared by the device layer's tests: log capture, assertion handling without a terminal,
// and the host hooks' recorded state.
#pragma once

#include "tests/TestLogCapture.h"
#include "tests/support/TestHost.h"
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
	// What the test host hooks hand out and record.
	using TestHost::g_window;
	using TestHost::g_reported_errors;

	using LogCapture = TestLogCapture;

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
