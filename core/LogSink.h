// LogSink: applies the "Logging" settings section to the console and log output: which sinks are on
// and at what level, the log file ("emulog.txt" in the logs folder, or the file named on the command
// line), timestamps, and the console and trace log sources.
#pragma once

#include <string_view>

class SettingsInterface;

namespace LogSink
{
	// Applies the "Logging" section; called at start-up and whenever settings are reloaded.
	void UpdateLogging(SettingsInterface& si);

	// Opens the log file named on the command line at the debug level. While it is open it is the log
	// file, whatever "EnableFileLogging" says. An empty path closes the log file.
	void SetLogFileFromCommandLine(std::string_view path);
} // namespace LogSink
