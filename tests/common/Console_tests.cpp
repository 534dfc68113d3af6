/*
 * Runs the logger against its three sinks (console, debugger and log file) and compares the exact
 * text each one receives. Logger settings are shared by the whole process, so the fixture turns
 * every sink off before and after each of its tests. A typical test sets levels, writes messages,
 * then closes the log or restores the captured descriptors, and only then compares. Separate tests
 * cover level filtering, file reopening, concurrent writers, a traced child process and lines kept
 * before the log file exists.
 */
#include "tests/TestTempDir.h"
#include "common/Console.h"
#include "common/linux/HostConsole.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace
{
	using Console::LogLevel;

	std::string ReadWholeFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// Splits at line feeds; the text after the last line feed (normally empty) is not a line.
	std::vector<std::string> SplitLines(const std::string& text)
	{
		std::vector<std::string> lines;
		size_t start = 0;
		// Each round moves start past the line feed just found: "a\n\nb\n" gives "a", "" and "b".
		for (size_t pos; (pos = text.find('\n', start)) != std::string::npos; start = pos + 1)
			lines.push_back(text.substr(start, pos - start));
		// start equals the text size only if the last character was a line feed or the text is
		// empty, so an unfinished last line fails here.
		EXPECT_EQ(start, text.size()) << "output does not end in a line feed";
		return lines;
	}

	// "[" + elapsed seconds in a field of 10 with 4 decimals + "] "
	const std::string TIMESTAMP = R"(\[ *[0-9]+\.[0-9]{4}\] )";

	// Points a standard descriptor at a temporary file (or a pseudo-terminal) for the lifetime of
	// the object. Restore before making assertions, so that test failures are reported normally.
	class FdCapture
	{
	public:
		// On any failure the object stays inactive and the descriptor is left as it was, so
		// callers check Active() before relying on the capture.
		explicit FdCapture(int fd, bool terminal = false) : m_fd(fd)
		{
			// Text already buffered belongs to the old destination and has to leave before the
			// descriptor changes.
			std::fflush(stdout);
			std::fflush(stderr);
			m_saved = dup(fd);
			if (terminal)
			{
				m_master = posix_openpt(O_RDWR | O_NOCTTY);
				// Returning here leaves m_active false; the destructor still closes whatever was
				// opened.
				if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
					return;
				const char* name = ptsname(m_master);
				m_target = name ? open(name, O_RDWR | O_NOCTTY) : -1;
				if (m_target >= 0)
				{
					// No line-feed translation, no echo.
					termios tio;
					if (tcgetattr(m_target, &tio) == 0)
					{
						cfmakeraw(&tio);
						tcsetattr(m_target, TCSANOW, &tio);
					}
				}
			}
			else
			{
				// The temporary file disappears when closed. Its descriptor belongs to the FILE,
				// so m_target only borrows it in this case.
				FILE* tmp = std::tmpfile();
				m_tmp = tmp;
				m_target = tmp ? fileno(tmp) : -1;
			}
			if (m_saved >= 0 && m_target >= 0)
				m_active = (dup2(m_target, fd) >= 0);
		}

		// Restore clears the fields it releases, so running it again after an explicit call does
		// nothing.
		~FdCapture() { Restore(); }

		bool Active() const { return m_active; }

		// Restores the descriptor and returns what was written. For a terminal, reads until
		// `expected_lines` line feeds arrived (the terminal passes data on asynchronously).
		std::string Restore(size_t expected_lines = 0)
		{
			std::string out;
			if (m_active)
			{
				// Flushed while the descriptor still points at the target; after the dup2 below,
				// buffered text would go to the original destination and be missing from the
				// result.
				std::fflush(stdout);
				std::fflush(stderr);
				dup2(m_saved, m_fd);
				m_active = false;
				if (m_tmp)
				{
					// The redirected descriptor shares its file offset with m_tmp, so after the
					// writes the position is at the end.
					std::rewind(m_tmp);
					char buf[4096];
					for (size_t got; (got = std::fread(buf, 1, sizeof(buf), m_tmp)) > 0;)
						out.append(buf, got);
				}
				else if (m_master >= 0)
				{
					// The deadline turns missing lines into a failed comparison instead of an
					// endless wait. With expected_lines at 0 the loop does not read at all.
					const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
					while (static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) < expected_lines &&
						   std::chrono::steady_clock::now() < deadline)
					{
						pollfd pfd = {m_master, POLLIN, 0};
						// Waits at most 100 ms per round, so the deadline is rechecked even when
						// no data comes.
						if (poll(&pfd, 1, 100) <= 0)
							continue;
						char buf[4096];
						const ssize_t got = read(m_master, buf, sizeof(buf));
						if (got <= 0)
							break;
						out.append(buf, static_cast<size_t>(got));
					}
				}
			}
			if (m_saved >= 0)
			{
				close(m_saved);
				m_saved = -1;
			}
			// fclose also closes the borrowed m_target, so the direct close is reserved for the
			// terminal case; doing both would close the same number twice.
			if (m_tmp)
			{
				std::fclose(m_tmp);
				m_tmp = nullptr;
			}
			else if (m_target >= 0)
			{
				close(m_target);
			}
			m_target = -1;
			if (m_master >= 0)
			{
				close(m_master);
				m_master = -1;
			}
			return out;
		}

	private:
		int m_fd;
		int m_saved = -1;
		// Owned by this object for a terminal, by m_tmp for a temporary file.
		int m_target = -1;
		int m_master = -1;
		FILE* m_tmp = nullptr;
		// True only while m_fd is redirected; decides whether Restore has anything to put back and
		// read.
		bool m_active = false;
	};

	// Counts how often it was formatted.
	struct Counted
	{
		// A pointer, so the formatter can count through a const reference and copies of the object
		// share one counter.
		int* count;
	};
} // namespace

// A specialization has to be declared in a namespace that encloses fmt, which is why the unnamed
// namespace is closed here and reopened below. Parsing of the format specification is inherited
// from the string_view formatter.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view>
{
	auto format(const Counted& c, fmt::format_context& ctx) const
	{
		(*c.count)++;
		return fmt::formatter<std::string_view>::format("counted", ctx);
	}
};

namespace
{
	// Gives each test a temporary folder and starts it with no sink on and timestamps enabled.
	class ConsoleTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			ResetSinks();
		}
		// Also runs after a failed ASSERT, so a test that stops early does not leave its sinks on
		// for the next one.
		void TearDown() override { ResetSinks(); }

		static void ResetSinks()
		{
			Console::SetConsoleOutputLevel(LogLevel::None);
			Console::SetDebugOutputLevel(LogLevel::None);
			Console::SetFileOutputLevel(LogLevel::None, {});
			Console::SetTimestampsEnabled(true);
		}

		// Closes the log file and returns its lines.
		std::vector<std::string> CloseAndReadLog()
		{
			// Leaves the file sink off. A later SetFileOutputLevel with the same path therefore
			// opens the file anew and truncates it.
			Console::SetFileOutputLevel(LogLevel::None, {});
			return SplitLines(ReadWholeFile(m_log));
		}

		// Declared before m_log, whose initializer uses it; members are initialized in declaration
		// order.
		TestTempDir m_dir{"console_tests"};
		std::string m_log = m_dir.File("emulog.txt");
	};
} // namespace

TEST(ConsoleColors, TableHoldsTheAnsiSequenceOfEveryColour)
{
	static constexpr const char* expected[] = {
		"\x1b[0m", "\x1b[30m\x1b[1m", "\x1b[32m", "\x1b[31m", "\x1b[34m", "\x1b[35m", "\x1b[35m",
		"\x1b[37m", "\x1b[36m", "\x1b[33m", "\x1b[37m", "\x1b[30m\x1b[1m", "\x1b[31m\x1b[1m",
		"\x1b[32m\x1b[1m", "\x1b[34m\x1b[1m", "\x1b[35m\x1b[1m", "\x1b[35m\x1b[1m", "\x1b[37m\x1b[1m",
		"\x1b[36m\x1b[1m", "\x1b[33m\x1b[1m", "\x1b[37m\x1b[1m"};
	// Adding a colour without extending this table stops the build.
	static_assert(std::size(expected) == Console::ColorCount);
	for (int i = 0; i < Console::ColorCount; i++)
		EXPECT_EQ(Console::GetColorSequence(static_cast<Console::Colors>(i)), expected[i]) << "colour " << i;

	// Values just outside the table, at either end, give the reset sequence.
	EXPECT_EQ(Console::GetColorSequence(Console::ColorCount), "\x1b[0m");
	EXPECT_EQ(Console::GetColorSequence(static_cast<Console::Colors>(-1)), "\x1b[0m");
}

TEST_F(ConsoleTest, FileLinesCarryTimestampsAndLineFeedsSplitMessages)
{
	ASSERT_TRUE(Console::SetFileOutputLevel(LogLevel::Info, m_log));

	Console::WriteLn("hello %d", 5);
	Console::Write(LogLevel::Info, Console::Color_Green, "first\nsecond");
	Console::WriteLnFmt("ends in a line feed {}\n", 1);
	Console::Write(LogLevel::Info, Console::Color_Default, "");
	Console::Write(LogLevel::Info, Console::Color_Default, "\n\n");

	// Applies to messages from here on; the lines already written keep their timestamps.
	Console::SetTimestampsEnabled(false);
	Console::Error("plain %s", "error");
	Console::Write(LogLevel::Info, Console::Color_Default, "a\n\nb");
	Console::Write(LogLevel::Info, Console::Color_Default, "");

	// Fourteen lines in all: nine with timestamps from the first five calls, then one from Error,
	// three from "a\n\nb" and one from the empty message.
	const std::vector<std::string> lines = CloseAndReadLog();
	const std::vector<std::string> expected = {
		TIMESTAMP + "hello 5",
		TIMESTAMP + "first",
		TIMESTAMP + "second",
		TIMESTAMP + "ends in a line feed 1",
		TIMESTAMP, // the empty piece after the final line feed
		TIMESTAMP, // an empty message
		TIMESTAMP, TIMESTAMP, TIMESTAMP, // two line feeds: three empty lines
		"plain error",
		"a",
		"",
		"b",
		"",
	};
	// Fatal on a mismatch, because the loop indexes both vectors with the same i.
	ASSERT_EQ(lines.size(), expected.size());
	for (size_t i = 0; i < lines.size(); i++)
		EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << "line " << i << ": '" << lines[i] << "'";

	// Colours never reach the file.
	for (const std::string& line : lines)
		EXPECT_EQ(line.find('\x1b'), std::string::npos);
	// The timestamp field is ten characters wide.
	EXPECT_EQ(lines[0].find("] "), 11u);
}

TEST_F(ConsoleTest, WritersUseTheirLevelAgainstTheSinkLevel)
{
	struct Case
	{
		// Serves both as the message written and as the line expected in the log.
		const char* text;
		LogLevel level; // the level the writer should log at
		// Lambdas without captures convert to this plain function pointer.
		void (*write)(const char* text);
	};
	// The expected level is listed separately because the name does not give it: Error and Warning
	// log at Info, while the reports further down pass LogLevel::Error and LogLevel::Warning
	// explicitly.
	static const Case cases[] = {
		{"Error", LogLevel::Info, [](const char* t) { Console::Error("%s", t); }},
		{"Warning", LogLevel::Info, [](const char* t) { Console::Warning("%s", t); }},
		{"WriteLn", LogLevel::Info, [](const char* t) { Console::WriteLn("%s", t); }},
		{"WriteLnColor", LogLevel::Info, [](const char* t) { Console::WriteLnColor(Console::Color_Cyan, "%s", t); }},
		{"VerboseError", LogLevel::Verbose, [](const char* t) { Console::VerboseError("%s", t); }},
		{"VerboseWarning", LogLevel::Verbose, [](const char* t) { Console::VerboseWarning("%s", t); }},
		{"VerboseWriteLn", LogLevel::Verbose, [](const char* t) { Console::VerboseWriteLn("%s", t); }},
		{"VerboseWriteLnColor", LogLevel::Verbose, [](const char* t) { Console::VerboseWriteLnColor(Console::Color_Cyan, "%s", t); }},
		{"ErrorFmt", LogLevel::Info, [](const char* t) { Console::ErrorFmt("{}", t); }},
		{"WarningFmt", LogLevel::Info, [](const char* t) { Console::WarningFmt("{}", t); }},
		{"WriteLnFmt", LogLevel::Info, [](const char* t) { Console::WriteLnFmt("{}", t); }},
		{"WriteLnFmtColour", LogLevel::Info, [](const char* t) { Console::WriteLnFmt(Console::Color_Red, "{}", t); }},
		{"VerboseErrorFmt", LogLevel::Verbose, [](const char* t) { Console::VerboseErrorFmt("{}", t); }},
		{"VerboseWarningFmt", LogLevel::Verbose, [](const char* t) { Console::VerboseWarningFmt("{}", t); }},
		{"VerboseWriteLnFmt", LogLevel::Verbose, [](const char* t) { Console::VerboseWriteLnFmt("{}", t); }},
		{"ErrorReport", LogLevel::Error, [](const char* t) { Console::WriteFmt(LogLevel::Error, Console::Color_StrongRed, "{}", t); }},
		{"WarningReport", LogLevel::Warning, [](const char* t) { Console::WriteFormatted(LogLevel::Warning, Console::Color_StrongOrange, "%s", t); }},
		{"DebugMessage", LogLevel::Debug, [](const char* t) { Console::Write(LogLevel::Debug, Console::Color_Default, t); }},
		{"TraceMessage", LogLevel::Trace, [](const char* t) { Console::WriteFmt(LogLevel::Trace, Console::Color_Default, "{}", t); }},
	};

	Console::SetTimestampsEnabled(false);
	for (const LogLevel sink_level : {LogLevel::Error, LogLevel::Info, LogLevel::Verbose, LogLevel::Trace})
	{
		// The previous round closed the file, so this opens and truncates it, and each round
		// compares only its own lines.
		ASSERT_TRUE(Console::SetFileOutputLevel(sink_level, m_log));
		for (const Case& c : cases)
			c.write(c.text);

		std::vector<std::string> expected;
		for (const Case& c : cases)
		{
			// A sink accepts levels up to and including its own: an Info sink takes an Info
			// message but not a Verbose one.
			if (c.level <= sink_level)
				expected.push_back(c.text);
		}
		EXPECT_EQ(CloseAndReadLog(), expected) << "sink level " << static_cast<int>(sink_level);
	}
}

TEST_F(ConsoleTest, MessagesAboveEverySinkLevelAreNeverFormatted)
{
	int count = 0;
	// The fixture has turned all sinks off, so the maximum starts at None and the next call must
	// not touch its argument.
	EXPECT_EQ(Console::GetMaxLevel(), LogLevel::None);
	Console::WriteLnFmt("{}", Counted{&count});
	EXPECT_EQ(count, 0);

	ASSERT_TRUE(Console::SetFileOutputLevel(LogLevel::Info, m_log));
	Console::SetDebugOutputLevel(LogLevel::Warning);
	// The file sink at Info outranks the debugger sink at Warning.
	EXPECT_EQ(Console::GetMaxLevel(), LogLevel::Info);
	Console::VerboseWriteLnFmt("{}", Counted{&count});
	Console::WriteFmt(LogLevel::Debug, Console::Color_Default, "{}", Counted{&count});
	EXPECT_EQ(count, 0);
	Console::WriteLnFmt("{}", Counted{&count});
	// The two filtered calls above left the counter at 0, so exactly one formatting took place.
	EXPECT_EQ(count, 1);

	// The maximum follows every setter, including lowering the sink that held it.
	Console::SetDebugOutputLevel(LogLevel::Trace);
	EXPECT_EQ(Console::GetMaxLevel(), LogLevel::Trace);
	Console::SetDebugOutputLevel(LogLevel::None);
	EXPECT_EQ(Console::GetMaxLevel(), LogLevel::Info);
	Console::SetFileOutputLevel(LogLevel::None, {});
	EXPECT_EQ(Console::GetMaxLevel(), LogLevel::None);
}

TEST_F(ConsoleTest, FileLevelChangesKeepReopenOrCloseTheFile)
{
	const std::string other = m_dir.File("other.log");
	// Without timestamps the file contents can be compared as exact strings.
	Console::SetTimestampsEnabled(false);

	EXPECT_TRUE(Console::SetFileOutputLevel(LogLevel::Info, m_log));
	EXPECT_TRUE(Console::IsFileOutputEnabled());
	Console::WriteLn("one");

	// Same path: only the level changes, the file is not truncated.
	EXPECT_TRUE(Console::SetFileOutputLevel(LogLevel::Verbose, m_log));
	Console::VerboseWriteLn("two");

	// A different path closes the first file and truncates the second.
	{
		// The temporary stream closes at the end of the statement, so the stale text is in the
		// file before the logger opens it.
		std::ofstream(other) << "stale\n";
	}
	EXPECT_TRUE(Console::SetFileOutputLevel(LogLevel::Info, other));
	Console::WriteLn("three");
	EXPECT_EQ(ReadWholeFile(m_log), "one\ntwo\n");

	// Opening the first path again truncates it.
	EXPECT_TRUE(Console::SetFileOutputLevel(LogLevel::Info, m_log));
	Console::WriteLn("four");
	EXPECT_EQ(ReadWholeFile(other), "three\n");
	// The log is still open here, so this also requires each line to reach the file without
	// waiting for a close.
	EXPECT_EQ(ReadWholeFile(m_log), "four\n");

	// A positive level with an empty path turns the sink off.
	EXPECT_FALSE(Console::SetFileOutputLevel(LogLevel::Info, {}));
	EXPECT_FALSE(Console::IsFileOutputEnabled());
	Console::WriteLn("five");
	EXPECT_EQ(ReadWholeFile(m_log), "four\n");

	// Level none with a path opens nothing.
	std::filesystem::remove(other);
	// False although nothing went wrong: the result tells whether the file sink is on.
	EXPECT_FALSE(Console::SetFileOutputLevel(LogLevel::None, other));
	EXPECT_FALSE(Console::IsFileOutputEnabled());
	EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(ConsoleTest, UnopenableLogFileTurnsTheSinkOffAndIsReportedOnStandardError)
{
	// The parent folder does not exist, so opening fails with "No such file or directory".
	const std::string bad = m_dir.File("missing-folder/emulog.txt");
	ASSERT_TRUE(Console::SetFileOutputLevel(LogLevel::Info, m_log));
	Console::WriteLn("before");

	// Console off: no report anywhere.
	FdCapture quiet(STDERR_FILENO);
	ASSERT_TRUE(quiet.Active());
	// The result is kept in a variable and checked after Restore; a failure reported now would end
	// up in the captured text.
	const bool quiet_result = Console::SetFileOutputLevel(LogLevel::Info, bad);
	const std::string quiet_err = quiet.Restore();
	EXPECT_FALSE(quiet_result);
	EXPECT_EQ(quiet_err, "");
	EXPECT_FALSE(Console::IsFileOutputEnabled());
	// A failed open also drops the level of the file sink, so messages are not formatted for a
	// sink that cannot take them.
	EXPECT_EQ(Console::GetMaxLevel(), LogLevel::None);

	// The earlier file was closed intact; nothing more reaches it.
	Console::WriteLn("after");
	EXPECT_EQ(SplitLines(ReadWholeFile(m_log)).size(), 1u);

	// Console on: the failure is reported on standard error, with a timestamp and the reason.
	Console::SetConsoleOutputLevel(LogLevel::Info);
	FdCapture err(STDERR_FILENO);
	FdCapture out(STDOUT_FILENO);
	ASSERT_TRUE(err.Active() && out.Active());
	const bool result = Console::SetFileOutputLevel(LogLevel::Debug, bad);
	const std::string out_text = out.Restore();
	const std::string err_text = err.Restore();
	EXPECT_FALSE(result);
	EXPECT_EQ(out_text, "");
	EXPECT_TRUE(std::regex_match(err_text, std::regex(TIMESTAMP + "Failed to open log file '" + bad + "': No such file or directory\\.\n"))) << err_text;
	// Only the console's Info remains; the Debug level requested with the bad path does not count.
	EXPECT_EQ(Console::GetMaxLevel(), LogLevel::Info);
}

TEST_F(ConsoleTest, ConsoleRoutesReportsToStandardErrorAndTheRestToStandardOutput)
{
	Console::SetTimestampsEnabled(false);
	Console::SetConsoleOutputLevel(LogLevel::Info);
	EXPECT_TRUE(Console::IsConsoleOutputEnabled());

	FdCapture err(STDERR_FILENO);
	FdCapture out(STDOUT_FILENO);
	ASSERT_TRUE(err.Active() && out.Active());
	// These two log at Info and so go to standard output despite their names. The next two calls
	// use the Error and Warning levels, which go to standard error.
	Console::Warning("a warning");
	Console::Error("an error");
	Console::WriteFmt(LogLevel::Error, Console::Color_StrongRed, "error {}", "report");
	Console::WriteFmt(LogLevel::Warning, Console::Color_StrongOrange, "warning\nreport");
	Console::VerboseWriteLn("not shown");
	// Switched off while the capture is still running, so a stray "console off" would show in
	// out_text.
	Console::SetConsoleOutputLevel(LogLevel::None);
	Console::WriteLn("console off");
	const std::string out_text = out.Restore();
	const std::string err_text = err.Restore();

	// Not a terminal: no colour sequences.
	EXPECT_EQ(out_text, "a warning\nan error\n");
	EXPECT_EQ(err_text, "error report\nwarning\nreport\n");
	EXPECT_FALSE(Console::IsConsoleOutputEnabled());
}

TEST_F(ConsoleTest, TerminalLinesEachGetColourTimestampAndReset)
{
	Console::SetConsoleOutputLevel(LogLevel::Info);
	// A pseudo-terminal is needed here because a temporary file would not get colour sequences.
	FdCapture out(STDOUT_FILENO, true);
	if (!out.Active())
		GTEST_SKIP() << "no pseudo-terminal available";
	// Asked while standard output still points at the pseudo-terminal; after Restore the answer
	// would describe the original output.
	const bool is_terminal = HostConsole::IsTerminal(stdout);
	Console::Write(LogLevel::Info, Console::Color_Green, "first\nsecond");
	Console::Warning("careful");
	Console::SetTimestampsEnabled(false);
	Console::WriteLnFmt(Console::Color_StrongCyan, "{}", "plain");
	// Four line feeds are due: two from the split message and one from each of the other two.
	const std::string text = out.Restore(4);

	EXPECT_TRUE(is_terminal);
	const std::vector<std::string> lines = SplitLines(text);
	// The colour comes before the timestamp and the reset before the line feed, so no colour runs
	// on into the next line. A message with two lines repeats all of it on both.
	const std::vector<std::string> expected = {
		"\x1b\\[32m" + TIMESTAMP + "first\x1b\\[0m",
		"\x1b\\[32m" + TIMESTAMP + "second\x1b\\[0m",
		"\x1b\\[35m\x1b\\[1m" + TIMESTAMP + "careful\x1b\\[0m",
		"\x1b\\[36m\x1b\\[1mplain\x1b\\[0m",
	};
	ASSERT_EQ(lines.size(), expected.size()) << text;
	for (size_t i = 0; i < lines.size(); i++)
		EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << "line " << i;
}

TEST_F(ConsoleTest, PrintfMessagesOfAnyLengthAreWrittenWhole)
{
	ASSERT_TRUE(Console::SetFileOutputLevel(LogLevel::Info, m_log));
	Console::SetTimestampsEnabled(false);

	// Around the size of the fixed formatting buffer, and well beyond it.
	const size_t lengths[] = {1, 510, 511, 512, 513, 4000};
	std::vector<std::string> expected;
	for (const size_t len : lengths)
	{
		std::string text(len, 'x');
		// A different last character makes a lost or overwritten final byte visible, not just a
		// wrong length.
		text.back() = 'E';
		Console::WriteLn("%s", text.c_str());
		expected.push_back(text);
	}
	// A long message with line feeds goes through the heap and is still split.
	const std::string part(600, 'y');
	// The formatted result is 600 + 1 + 600 = 1201 characters and has to come out as two full
	// lines.
	Console::Warning("%s\n%s", part.c_str(), part.c_str());
	expected.push_back(part);
	expected.push_back(part);
	// Nothing to write for an empty result.
	Console::WriteLn("%s", "");

	// The empty WriteLn adds no entry to expected. This differs from Write with an empty text,
	// which the timestamp test expects to produce an empty line.
	EXPECT_EQ(CloseAndReadLog(), expected);
}

TEST_F(ConsoleTest, ConcurrentWritersInterleaveWholeFileLinesOnly)
{
	ASSERT_TRUE(Console::SetFileOutputLevel(LogLevel::Info, m_log));

	constexpr int THREADS = 8;
	constexpr int MESSAGES = 300;
	const std::string payload(200, 'p');
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; t++)
	{
		// t is copied because the loop changes it. payload can be shared by reference, since it is
		// only read and outlives the joined threads.
		threads.emplace_back([t, &payload]() {
			for (int i = 0; i < MESSAGES; i++)
			{
				// Mixes both formatting paths: messages 0, 3, 6 and so on are single printf lines,
				// the others are fmt messages of two lines each.
				if (i % 3 == 0)
					Console::WriteLn("thread %d message %d %s", t, i, payload.c_str());
				else
					Console::WriteLnFmt("thread {} message {} {}\nthread {} message {} continued", t, i, payload, t, i);
			}
		});
	}
	// All writers must have finished before the log is closed and read below.
	for (std::thread& th : threads)
		th.join();

	// The full payload is part of the pattern, so a line torn or mixed by another thread does not
	// match and is counted as bad.
	const std::regex line_re(TIMESTAMP + "thread ([0-9]+) message ([0-9]+) (" + payload + "|continued)");
	// Holds, per thread, the number of the message whose first line should come next.
	std::vector<int> next(THREADS, 0);
	// Set while a thread still owes the second line of a message. Lines from other threads may
	// come in between.
	std::vector<bool> expect_continuation(THREADS, false);
	size_t bad_lines = 0;
	for (const std::string& line : CloseAndReadLog())
	{
		std::smatch m;
		if (!std::regex_match(line, m, line_re))
		{
			bad_lines++;
			continue;
		}
		const int t = std::stoi(m[1].str());
		const int i = std::stoi(m[2].str());
		// Checked before t is used as an index into the per-thread vectors.
		ASSERT_TRUE(t >= 0 && t < THREADS);
		// Each thread's lines arrive complete and in its own order.
		if (m[3].str() == "continued")
		{
			EXPECT_TRUE(expect_continuation[t]);
			// The first line has already advanced next: after message 4 it is 5, so the
			// continuation must carry 5 - 1 = 4.
			EXPECT_EQ(i, next[t] - 1);
			expect_continuation[t] = false;
		}
		else
		{
			EXPECT_FALSE(expect_continuation[t]);
			EXPECT_EQ(i, next[t]);
			// Matches the writer's choice above: only numbers not divisible by 3 have a second
			// line.
			expect_continuation[t] = (i % 3 != 0);
			next[t] = i + 1;
		}
	}
	EXPECT_EQ(bad_lines, 0u);
	for (int t = 0; t < THREADS; t++)
		EXPECT_EQ(next[t], MESSAGES) << "thread " << t;
}

TEST_F(ConsoleTest, DebuggerSinkWritesOnlyWhileTraced)
{
	// An attached debugger would make the untraced half fail, and a process can have only one
	// tracer.
	if (HostConsole::IsDebuggerAttached())
		GTEST_SKIP() << "the tests run under a debugger";

	// Untraced: the debugger sink takes messages but writes nowhere.
	Console::SetDebugOutputLevel(LogLevel::Info);
	{
		FdCapture err(STDERR_FILENO);
		FdCapture out(STDOUT_FILENO);
		ASSERT_TRUE(err.Active() && out.Active());
		Console::WriteLn("untraced");
		// Standard output is back before this comparison runs, so a mismatch is printed normally.
		EXPECT_EQ(out.Restore(), "");
		EXPECT_EQ(err.Restore(), "");
	}
	Console::SetDebugOutputLevel(LogLevel::None);

	// Traced child: detection turns on and lines reach standard error plainly.
	int pipe_fds[2];
	ASSERT_EQ(pipe(pipe_fds), 0);
	// Without the flush, the child would inherit pending text and could write it a second time.
	std::fflush(stdout);
	std::fflush(stderr);
	const pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0)
	{
		close(pipe_fds[0]);
		// Makes the parent the tracer. Exit code 77 tells the parent that tracing was refused,
		// which becomes a skip and not a failure.
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
			_exit(77);
		// Both outputs share the pipe, so text sent to either one shows up in the comparison.
		dup2(pipe_fds[1], STDERR_FILENO);
		dup2(pipe_fds[1], STDOUT_FILENO);
		// Exit code 1 separates failed detection from wrong output.
		if (!HostConsole::IsDebuggerAttached())
			_exit(1);
		Console::SetDebugOutputLevel(LogLevel::Info);
		Console::Warning("traced %d", 1);
		Console::Write(LogLevel::Info, Console::Color_Default, "");
		Console::VerboseWriteLn("too verbose");
		// No exit handlers: leak checking does not work under a tracer.
		_exit(0);
	}
	// The parent's copy of the write end must go, or the read loop would never see end of file.
	close(pipe_fds[1]);
	std::string child_out;
	char buf[256];
	// Zero means that the child has ended and its copies of the write end are closed.
	for (ssize_t got; (got = read(pipe_fds[0], buf, sizeof(buf))) != 0;)
	{
		if (got < 0)
		{
			// An interrupted read has lost nothing and is simply repeated.
			if (errno == EINTR)
				continue;
			break;
		}
		child_out.append(buf, static_cast<size_t>(got));
	}
	close(pipe_fds[0]);

	int status = 0;
	for (;;)
	{
		if (waitpid(pid, &status, 0) < 0)
			break;
		// A traced child stops on a signal and stays stopped until its tracer resumes it. The
		// signal is passed on, so it acts as it would without tracing.
		if (WIFSTOPPED(status))
		{
			ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(WSTOPSIG(status))));
			continue;
		}
		break;
	}
	ASSERT_TRUE(WIFEXITED(status));
	// Checked before the output, which is empty when tracing was refused.
	if (WEXITSTATUS(status) == 77)
		GTEST_SKIP() << "tracing is not permitted here";
	EXPECT_EQ(WEXITSTATUS(status), 0) << "the tracer was not detected";
	// No colour, no timestamp; an empty message is a lone line feed.
	EXPECT_EQ(child_out, "traced 1\n\n");
}

TEST_F(ConsoleTest, LinesBeforeTheFirstLogFileOpensAreWrittenAtItsStart)
{
	// No sink is on while the lines are kept: they are formatted all the same.
	Console::KeepLinesUntilLogFileOpens();
	Console::WriteLn("early %d", 1);
	Console::Write(LogLevel::Debug, Console::Color_Default, "early debug");
	Console::Write(LogLevel::Trace, Console::Color_Default, "early trace");
	// Opening the file applies its level to the kept lines: the Debug line passes and the Trace
	// line is dropped.
	ASSERT_TRUE(Console::SetFileOutputLevel(LogLevel::Debug, m_log));
	Console::WriteLn("late");
	// The kept lines went to the first file only.
	const std::string other = m_dir.File("other.txt");
	ASSERT_TRUE(Console::SetFileOutputLevel(LogLevel::Debug, other));
	Console::SetFileOutputLevel(LogLevel::None, {});

	const std::vector<std::string> lines = SplitLines(ReadWholeFile(m_log));
	// Kept lines carry timestamps like any other and come before "late", in the order they were
	// written.
	const std::vector<std::string> expected = {TIMESTAMP + "early 1", TIMESTAMP + "early debug", TIMESTAMP + "late"};
	ASSERT_EQ(lines.size(), expected.size()) << ReadWholeFile(m_log);
	for (size_t i = 0; i < lines.size(); i++)
		EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << "line " << i << ": '" << lines[i] << "'";
	// The second file was opened and created, but the kept lines are not written twice.
	EXPECT_EQ(ReadWholeFile(other), "");

	// Closing the sink before any file opened drops them, and keeping ends there.
	Console::KeepLinesUntilLogFileOpens();
	Console::WriteLn("dropped");
	Console::SetFileOutputLevel(LogLevel::None, {});
	// With keeping ended and every sink off, messages are no longer formatted.
	EXPECT_EQ(Console::GetMaxLevel(), LogLevel::None);
	// Reopening truncates the lines of the first half, so an empty file shows that "dropped" was
	// not kept.
	ASSERT_TRUE(Console::SetFileOutputLevel(LogLevel::Info, m_log));
	Console::SetFileOutputLevel(LogLevel::None, {});
	EXPECT_EQ(ReadWholeFile(m_log), "");
}
