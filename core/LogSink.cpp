/*
 * Turns the logging settings into levels and switches for the console, debugger and file outputs
 * and for the log sources. A file opened from the command line is remembered behind a mutex, and
 * each later settings pass reads that record before it decides on the file. The file output is set
 * last, after the trace options are applied, because its level depends on whether tracing is
 * enabled.
 */
#include "core/LogSink.h"

#include "common/Console.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/linux/HostConsole.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/TraceLog.h"

#include <mutex>
#include <string>

namespace
{
	constexpr const char* LOGGING_SECTION = "Logging";
	constexpr const char* LOG_FILE_NAME = "emulog.txt";

	struct CommandLineLogFile
	{
		std::mutex mutex;
		bool opened = false;
		std::string path;
	};

	CommandLineLogFile s_command_line_log;

	bool GetLoggingBool(const SettingsInterface& si, const char* key, bool default_value)
	{
		// Starts from the default so that it stands if the lookup leaves the value alone.
		bool value = default_value;
		si.GetBoolValue(LOGGING_SECTION, key, &value);
		return value;
	}
} // namespace

void LogSink::SetLogFileFromCommandLine(std::string_view path)
{
	const bool opened = Console::SetFileOutputLevel(Console::LogLevel::Debug, path);

	std::unique_lock lock(s_command_line_log.mutex);
	// A failed open clears the record, so the next settings pass goes back to the file switch and
	// the logs folder.
	s_command_line_log.opened = opened;
	s_command_line_log.path = opened ? std::string(path) : std::string();
}

void LogSink::UpdateLogging(SettingsInterface& si)
{
	using Console::LogLevel;

	const bool verbose = GetLoggingBool(si, "EnableVerbose", false);
	const LogLevel level = verbose ? LogLevel::Verbose : LogLevel::Info;

	const bool system_console = GetLoggingBool(si, "EnableSystemConsole", false);
	const bool log_window = GetLoggingBool(si, "EnableLogWindow", false);

	// A log file named on the command line stays the log file: it is never swapped for emulog.txt.
	std::string file_path;
	bool file;
	{
		std::unique_lock lock(s_command_line_log.mutex);
		if (s_command_line_log.opened)
		{
			file = true;
			file_path = s_command_line_log.path;
		}
		else
		{
			file = GetLoggingBool(si, "EnableFileLogging", true);
			// Without a logs folder there is nowhere to put emulog.txt.
			if (!EmuFolders::Logs.empty())
				file_path = Path::Combine(EmuFolders::Logs, LOG_FILE_NAME);
			else
				file = false;
		}
	}

	// An unchanged switch keeps the console's level, so a console opened at a higher level stays there.
	if (system_console != Console::IsConsoleOutputEnabled())
		Console::SetConsoleOutputLevel(system_console ? level : LogLevel::None);

	bool debug_console = false;
	if (HostConsole::IsDebuggerAttached())
	{
		debug_console = GetLoggingBool(si, "EnableDebugConsole", false);
		Console::SetDebugOutputLevel(debug_console ? level : LogLevel::None);
	}
	else
	{
		Console::SetDebugOutputLevel(LogLevel::None);
	}

	Console::SetTimestampsEnabled(GetLoggingBool(si, "EnableTimestamps", true));

	// The four sources below stay off when no output is on, whatever their own keys say.
	// debug_console can count only while a debugger is attached.
	const bool any_output = (system_console || log_window || file || debug_console);
	TraceLog::EEConsole.SetEnabled(any_output && GetLoggingBool(si, "EnableEEConsole", false));
	TraceLog::IOPConsole.SetEnabled(any_output && GetLoggingBool(si, "EnableIOPConsole", false));
	TraceLog::InputRecording.SetEnabled(any_output && GetLoggingBool(si, "EnableInputRecordingLogs", true));
	TraceLog::Controller.SetEnabled(any_output && GetLoggingBool(si, "EnableControllerLogs", false));

	TraceLogOptions::ApplyToSources(EmuConfig.Trace);
	const bool trace_enabled = EmuConfig.Trace.Enabled;

	// The file is set again only when its switch changes or when tracing needs more than the
	// highest level in use. With the file on and Info the highest level, enabling tracing finds
	// Info below Trace and sets the file to Trace.
	if (file != Console::IsFileOutputEnabled() || (trace_enabled && Console::GetMaxLevel() < LogLevel::Trace))
		Console::SetFileOutputLevel(file ? (trace_enabled ? LogLevel::Trace : level) : LogLevel::None, file_path);
}
