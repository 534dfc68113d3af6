/*
 * Puts logging options into an in-memory settings store, lets LogSink::UpdateLogging apply them,
 * and reads back the console levels, the trace source states and the text of the log file. The
 * Console sinks, EmuFolders::Logs and EmuConfig.Trace are shared by the whole process, so the
 * fixture points them at a temporary folder and restores the folder path and trace options
 * afterwards. Tests that read a log file switch the sinks off first and compare the text after
 * that. Loading trace options changes the configuration; the sources themselves follow when the
 * options are applied.
 */
#include "common/Console.h"
#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/LogSink.h"
#include "core/TraceLog.h"
#include "tests/core/TraceLogTestKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
	namespace fs = std::filesystem;
	using Console::LogLevel;

	// Binary mode keeps the line ends as they were written. A file that cannot be opened gives an
	// empty string, so the searches for text then report npos.
	std::string ReadLog(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// Turns every sink off and forgets a command-line log file.
	void ResetConsole()
	{
		// A command-line file outranks "EnableFileLogging" in later updates, so one left set would
		// leak into the next test or table row.
		LogSink::SetLogFileFromCommandLine({});
		Console::SetConsoleOutputLevel(LogLevel::None);
		Console::SetDebugOutputLevel(LogLevel::None);
		Console::SetFileOutputLevel(LogLevel::None, {});
		// Timestamps are a switch apart from the levels; turning the sinks off would leave an
		// earlier value in place.
		Console::SetTimestampsEnabled(true);
	}

	// Gives each test its own folder with a logs folder inside. It holds no log file at the start,
	// so the existence of m_emulog tells whether the file sink was opened there.
	class LogSinkTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
			// templ holds the real folder name only after the call.
			std::string templ = (fs::temp_directory_path() / "logsink_tests_XXXXXX").string();
			ASSERT_NE(mkdtemp(templ.data()), nullptr);
			m_temp = templ;
			m_logs = m_temp + "/logs";
			m_emulog = m_logs + "/emulog.txt";
			fs::create_directory(m_logs);

			m_saved_logs = EmuFolders::Logs;
			m_saved_trace = EmuConfig.Trace;
			EmuFolders::Logs = m_logs;
			// Cleared options leave the sink levels to the "Logging" section; enabled tracing
			// would raise the file to Trace.
			EmuConfig.Trace = {};
			ResetConsole();
		}

		void TearDown() override
		{
			// File output goes off before the folder that holds the log file is removed.
			ResetConsole();
			EmuFolders::Logs = m_saved_logs;
			EmuConfig.Trace = m_saved_trace;
			// Putting the options back does not move the trace sources by itself. Without this
			// call a source switched on by a test would stay on for the next one.
			TraceLogOptions::ApplyToSources(EmuConfig.Trace);
			// With an error_code, a failed removal does not throw out of TearDown.
			std::error_code ec;
			fs::remove_all(m_temp, ec);
		}

		std::string m_temp;
		std::string m_logs;
		std::string m_emulog;

	private:
		std::string m_saved_logs;
		KorvuConfig::TraceLogOptions m_saved_trace;
	};

	// A snapshot in plain values, so it can be taken while the sinks are on and compared after
	// they are off. CurrentState and the case table fill it by position, so the order of the
	// members matters.
	struct SinkState
	{
		// LogLevel::None when neither the console nor the file is on, even if the log window is.
		LogLevel max_level;
		bool console;
		bool file;
		bool timestamps;
		// EE console, IOP console, input recording, controller.
		bool sources[4];
	};

	SinkState CurrentState()
	{
		return {Console::GetMaxLevel(), Console::IsConsoleOutputEnabled(), Console::IsFileOutputEnabled(),
			Console::AreTimestampsEnabled(),
			{TraceLog::EEConsole.IsEnabled(), TraceLog::IOPConsole.IsEnabled(), TraceLog::InputRecording.IsEnabled(),
				TraceLog::Controller.IsEnabled()}};
	}

	void ExpectState(const SinkState& actual, const SinkState& expected)
	{
		// EXPECT rather than ASSERT, so that one run reports every member that differs.
		EXPECT_EQ(actual.max_level, expected.max_level);
		EXPECT_EQ(actual.console, expected.console);
		EXPECT_EQ(actual.file, expected.file);
		EXPECT_EQ(actual.timestamps, expected.timestamps);
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(actual.sources[i], expected.sources[i]) << "console source " << i;
	}

	TEST_F(LogSinkTest, LoggingSectionIsApplied)
	{
		using Settings = std::vector<std::pair<const char*, bool>>;
		// The settings are overrides on an empty store, and keys left out take their defaults. The
		// empty list of the first row thus gives a file at Info, with input recording on and the
		// other three sources off.
		struct Case
		{
			const char* name;
			Settings settings;
			SinkState expected;
		};
		const Case cases[] = {
			{"defaults: emulog.txt at the normal level", {}, {LogLevel::Info, false, true, true, {false, false, true, false}}},
			{"verbose", {{"EnableVerbose", true}}, {LogLevel::Verbose, false, true, true, {false, false, true, false}}},
			{"no output at all switches the console sources off",
				{{"EnableFileLogging", false}, {"EnableEEConsole", true}},
				{LogLevel::None, false, false, true, {false, false, false, false}}},
			{"the log window counts as output", {{"EnableFileLogging", false}, {"EnableLogWindow", true}},
				{LogLevel::None, false, false, true, {false, false, true, false}}},
			{"system console only, verbose",
				{{"EnableFileLogging", false}, {"EnableSystemConsole", true}, {"EnableVerbose", true}},
				{LogLevel::Verbose, true, false, true, {false, false, true, false}}},
			{"timestamps off", {{"EnableTimestamps", false}}, {LogLevel::Info, false, true, false, {false, false, true, false}}},
			{"console sources",
				{{"EnableEEConsole", true}, {"EnableIOPConsole", true}, {"EnableInputRecordingLogs", false},
					{"EnableControllerLogs", true}},
				{LogLevel::Info, false, true, true, {true, true, false, true}}},
			{"debug console without a debugger stays off", {{"EnableFileLogging", false}, {"EnableDebugConsole", true}},
				{LogLevel::None, false, false, true, {false, false, false, false}}},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// The result of an update depends on the state it finds: a console that is already on
			// keeps its level. An old emulog.txt would also satisfy the existence check below.
			ResetConsole();
			fs::remove(m_emulog);

			MemorySettingsInterface si;
			for (const auto& [key, value] : c.settings)
				si.SetBoolValue("Logging", key, value);
			LogSink::UpdateLogging(si);

			// Taken before the reset, which clears the very values it records.
			const SinkState state = CurrentState();
			ResetConsole();
			ExpectState(state, c.expected);
			// A row with file output off must not leave even an empty emulog.txt behind.
			EXPECT_EQ(fs::exists(m_emulog), c.expected.file);
		}
	}

	TEST_F(LogSinkTest, FileLinesFollowLevelAndTimestamps)
	{
		MemorySettingsInterface si;
		// With default settings the file opens at Info, so the normal line is kept and the verbose
		// one dropped.
		LogSink::UpdateLogging(si);
		Console::WriteLn("normal line");
		Console::VerboseWriteLn("verbose line");

		si.SetBoolValue("Logging", "EnableTimestamps", false);
		LogSink::UpdateLogging(si);
		Console::WriteLn("plain line");
		ResetConsole();

		const std::string text = ReadLog(m_emulog);
		// The bracket ends the timestamp prefix, so finding it straight before the text shows that
		// the prefix was written.
		EXPECT_NE(text.find("] normal line\n"), std::string::npos) << text;
		EXPECT_EQ(text.find("verbose line"), std::string::npos) << text;
		// The file was kept open (not truncated) by the second update, and the line has no prefix.
		EXPECT_TRUE(text.ends_with("\nplain line\n")) << text;
	}

	TEST_F(LogSinkTest, UnchangedConsoleSwitchKeepsItsLevel)
	{
		// Debug is set by hand. The console is then already on when the settings ask for it, which
		// is no change, so Debug survives. File logging is off, so that GetMaxLevel speaks for the
		// console alone.
		Console::SetConsoleOutputLevel(LogLevel::Debug);
		MemorySettingsInterface si;
		si.SetBoolValue("Logging", "EnableSystemConsole", true);
		si.SetBoolValue("Logging", "EnableFileLogging", false);
		LogSink::UpdateLogging(si);
		EXPECT_EQ(Console::GetMaxLevel(), LogLevel::Debug);

		// Now the switch does change: the console goes off and its level drops from Debug to None.
		si.SetBoolValue("Logging", "EnableSystemConsole", false);
		LogSink::UpdateLogging(si);
		EXPECT_FALSE(Console::IsConsoleOutputEnabled());
		EXPECT_EQ(Console::GetMaxLevel(), LogLevel::None);
	}

	TEST_F(LogSinkTest, TraceOptionsRaiseTheLogFileToTrace)
	{
		MemorySettingsInterface si;
		si.SetBoolValue("Logging", "EnableSystemConsole", true);
		si.SetBoolValue("Logging", "EnableVerbose", true);
		LogSink::UpdateLogging(si);
		EXPECT_EQ(Console::GetMaxLevel(), LogLevel::Verbose);
		Console::WriteLn("before trace");

		// Enabled raises the sink level, while the cdvd bit switches the source. The command-line
		// test below reaches Trace with Enabled alone.
		EmuConfig.Trace.Enabled = true;
		EmuConfig.Trace.IOP.cdvd = true;
		LogSink::UpdateLogging(si);
		EXPECT_EQ(Console::GetMaxLevel(), LogLevel::Trace);
		EXPECT_TRUE(TraceLog::FindSource("IOP.cdvd")->IsEnabled());
		Console::Write(LogLevel::Trace, Console::Color_Default, "trace line");

		// Already at the trace level: nothing changes, the same file goes on.
		LogSink::UpdateLogging(si);
		Console::Write(LogLevel::Trace, Console::Color_Default, "after the update");
		ResetConsole();

		const std::string text = ReadLog(m_emulog);
		// This line was written at the Verbose level. Finding it beside the later ones shows that
		// raising the level did not truncate the file.
		EXPECT_NE(text.find("before trace"), std::string::npos) << text;
		EXPECT_NE(text.find("trace line"), std::string::npos) << text;
		EXPECT_NE(text.find("after the update"), std::string::npos) << text;
	}

	TEST_F(LogSinkTest, CommandLineLogFileStaysTheLogFile)
	{
		const std::string cmd_log = m_temp + "/cmd.log";
		LogSink::SetLogFileFromCommandLine(cmd_log);
		// The file is opened at Debug by the call itself, before any settings are applied.
		EXPECT_EQ(Console::GetMaxLevel(), LogLevel::Debug);

		MemorySettingsInterface si;
		// This would normally turn file output off, but the command-line file takes precedence and
		// keeps its Debug level.
		si.SetBoolValue("Logging", "EnableFileLogging", false);
		LogSink::UpdateLogging(si);
		EXPECT_EQ(Console::GetMaxLevel(), LogLevel::Debug);
		Console::Write(LogLevel::Debug, Console::Color_Default, "debug line");

		// Trace logging raises the level of the command-line file; it does not move to emulog.txt.
		EmuConfig.Trace.Enabled = true;
		LogSink::UpdateLogging(si);
		EXPECT_EQ(Console::GetMaxLevel(), LogLevel::Trace);
		Console::Write(LogLevel::Trace, Console::Color_Default, "trace line");
		ResetConsole();

		EXPECT_FALSE(fs::exists(m_emulog));
		const std::string text = ReadLog(cmd_log);
		EXPECT_NE(text.find("debug line"), std::string::npos) << text;
		EXPECT_NE(text.find("trace line"), std::string::npos) << text;
	}

	TEST_F(LogSinkTest, CommandLineLogFileThatCannotBeOpened)
	{
		// The parent folder does not exist, so the open fails and no file output is left on.
		LogSink::SetLogFileFromCommandLine(m_temp + "/missing/cmd.log");
		EXPECT_FALSE(Console::IsFileOutputEnabled());

		// Not opened, so "EnableFileLogging" decides again.
		MemorySettingsInterface si;
		si.SetBoolValue("Logging", "EnableFileLogging", false);
		LogSink::UpdateLogging(si);
		EXPECT_FALSE(Console::IsFileOutputEnabled());
		si.SetBoolValue("Logging", "EnableFileLogging", true);
		LogSink::UpdateLogging(si);
		Console::WriteLn("into the log folder");
		ResetConsole();
		EXPECT_NE(ReadLog(m_emulog).find("into the log folder"), std::string::npos);
	}

	TEST_F(LogSinkTest, NoLogsFolderOpensNoFile)
	{
		// File logging is on by default, so it is the empty folder path that keeps the file
		// closed.
		EmuFolders::Logs.clear();
		MemorySettingsInterface si;
		LogSink::UpdateLogging(si);
		EXPECT_FALSE(Console::IsFileOutputEnabled());
	}

	TEST_F(LogSinkTest, TraceOptionBitsSwitchTheSourceOfTheSameName)
	{
		// Runs parallel to KEYS: index i holds the source of KEYS[i]. The null check follows each
		// push, so the loops below can dereference the pointers.
		std::vector<const TraceLogSource*> sources;
		for (const char* key : TraceLogTestKeys::KEYS)
		{
			sources.push_back(TraceLog::FindSource(key));
			ASSERT_NE(sources.back(), nullptr) << key;
		}

		// Each key of the settings section, loaded by the configuration, switches its own source only;
		// "EE.cache" is kept in the configuration but switches none.
		for (size_t i = 0; i < sources.size(); i++)
		{
			const char* key = TraceLogTestKeys::KEYS[i];
			SCOPED_TRACE(key);
			const bool is_cache = std::string_view(key) == "EE.cache";
			MemorySettingsInterface si;
			si.SetBoolValue("DovOvad/TraceLog", key, true);
			// New options for each key, so the bit of the previous key is clear and ApplyToSources
			// has to switch its source off again.
			KorvuConfig::TraceLogOptions options;
			SettingsLoadWrapper wrap(si);
			options.LoadSave(wrap);
			if (is_cache)
			{
				EXPECT_TRUE(options.EE.cache);
			}

			TraceLogOptions::ApplyToSources(options);
			for (const TraceLogSource* other : sources)
				EXPECT_EQ(other->IsEnabled(), other == sources[i] && !is_cache) << other->GetShortName();
		}
	}

	TEST_F(LogSinkTest, TheEECacheBitLeavesItsSourceOffWithEveryOtherBitOn)
	{
		// The reverse of the one-key loop above: with the other bits set, "EE.cache" is the one
		// source expected to stay off.
		MemorySettingsInterface si;
		for (const char* key : TraceLogTestKeys::KEYS)
			si.SetBoolValue("DovOvad/TraceLog", key, true);
		KorvuConfig::TraceLogOptions options;
		SettingsLoadWrapper wrap(si);
		options.LoadSave(wrap);

		TraceLogOptions::ApplyToSources(options);
		for (const char* key : TraceLogTestKeys::KEYS)
		{
			const TraceLogSource* source = TraceLog::FindSource(key);
			ASSERT_NE(source, nullptr) << key;
			EXPECT_EQ(source->IsEnabled(), std::string_view(key) != "EE.cache") << key;
		}
	}

	// The trace sources follow the configuration at every application of the logging settings, with
	// or without a sink; the console sources need a sink.
	TEST_F(LogSinkTest, ApplyingTheLoggingSettingsSwitchesTheTraceSources)
	{
		TraceLogSource* const cop0 = TraceLog::FindSource("EE.cop0");
		ASSERT_NE(cop0, nullptr);
		EXPECT_EQ(cop0->GetDescriptor().ShortName, "COP0");
		const TraceLogSource* const cache = TraceLog::FindSource("EE.cache");
		ASSERT_NE(cache, nullptr);

		struct Case
		{
			const char* name;
			bool file_logging;
			bool expect_ee_console;
		};
		const Case cases[] = {
			{"with the log file on", true, true},
			{"with every sink off", false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			MemorySettingsInterface si;
			si.SetBoolValue("Logging", "EnableFileLogging", c.file_logging);
			// Requested in both rows, so the missing sink is what keeps the EE console source off
			// in the second.
			si.SetBoolValue("Logging", "EnableEEConsole", true);
			si.SetBoolValue("DovOvad/TraceLog", "EE.cop0", true);
			si.SetBoolValue("DovOvad/TraceLog", "EE.cache", true);
			SettingsLoadWrapper wrap(si);
			EmuConfig.Trace.LoadSave(wrap);
			// Loading alone must not switch the source. In the second row this also relies on the
			// first having turned cop0 off at its end.
			EXPECT_FALSE(cop0->IsEnabled());

			LogSink::UpdateLogging(si);
			EXPECT_TRUE(cop0->IsEnabled());
			EXPECT_FALSE(cache->IsEnabled());
			EXPECT_EQ(TraceLog::EEConsole.IsEnabled(), c.expect_ee_console);
			// Nothing switches these.
			for (const TraceLogSource* source : {&TraceLog::ELF, &TraceLog::EErecPerf, &TraceLog::PGIFout,
					 static_cast<TraceLogSource*>(&TraceLog::DECI2)})
				EXPECT_FALSE(source->IsEnabled()) << source->GetShortName();

			// The source is running now, so this update has to switch it off rather than merely
			// leave it off.
			si.SetBoolValue("DovOvad/TraceLog", "EE.cop0", false);
			SettingsLoadWrapper reload(si);
			EmuConfig.Trace.LoadSave(reload);
			LogSink::UpdateLogging(si);
			EXPECT_FALSE(cop0->IsEnabled());
			ResetConsole();
		}
	}
} // namespace
