/*
 * Drives the assertion handler with its standard descriptors swapped out, then checks what it
 * printed, logged or exited with. In-process tests give it /dev/null as standard input, so it
 * prints and returns without asking. The death test gives a child process a pseudo-terminal with
 * the answer already queued, and the exit code tells abort from continue. Redirections end before
 * output is read back or compared, so test failures still reach the real standard error.
 */
#include "tests/TestTempDir.h"
#include "common/Assertions.h"

#include "common/Console.h"
#include "common/CrashHandler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
	// A file that cannot be opened reads as an empty string, so a missing file shows up as a text
	// mismatch in the caller.
	std::string ReadFile(const std::filesystem::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// Points a standard descriptor somewhere else for the life of the object.
	class FdRedirect
	{
	public:
		// The original descriptor is duplicated in the initializer list, before the body replaces
		// it. The caller keeps ownership of target.
		FdRedirect(int fd, int target)
			: m_fd(fd)
			, m_saved(dup(fd))
		{
			dup2(target, fd);
		}
		~FdRedirect()
		{
			// dup2 also closes the redirected copy, so after the next line no extra descriptor
			// stays open.
			dup2(m_saved, m_fd);
			close(m_saved);
		}

	private:
		int m_fd;
		int m_saved;
	};

	// Calls the handler with no terminal on standard input and returns what it wrote to standard error.
	std::string AssertWithoutTerminal(const char* file, int line, const char* function, const char* message)
	{
		TestTempDir dir("assertions");
		const std::filesystem::path err_path = dir.Path() / "stderr.txt";
		const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
		// EXPECT and not ASSERT, because the fatal macros need a function returning void.
		EXPECT_GE(err_fd, 0);
		EXPECT_GE(null_fd, 0);
		{
			// The inner scope restores both descriptors before err_fd is closed and the file is
			// read.
			FdRedirect in(STDIN_FILENO, null_fd);
			FdRedirect err(STDERR_FILENO, err_fd);
			Assertions::OnAssertFailed(file, line, function, message);
		}
		close(err_fd);
		close(null_fd);
		return ReadFile(err_path);
	}

	// A pseudo-terminal whose slave end becomes the standard input of a death-test child, with the
	// user's answer already typed in.
	class FakeTerminal
	{
	public:
		bool Open()
		{
			// O_NOCTTY keeps the terminal from becoming the controlling terminal of the test
			// process.
			m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
			if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
				return false;
			const char* name = ptsname(m_master);
			if (!name)
				return false;
			m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
			return m_slave >= 0;
		}
		// Open can stop halfway; the -1 defaults tell which ends exist and need closing.
		~FakeTerminal()
		{
			if (m_slave >= 0)
				close(m_slave);
			if (m_master >= 0)
				close(m_master);
		}
		// Bytes written to the master arrive as input on the slave. A short write counts as
		// failure.
		bool Type(const std::string& keys) { return write(m_master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()); }
		int Slave() const { return m_slave; }

	private:
		int m_master = -1;
		int m_slave = -1;
	};

	// A process exit status carries only the low eight bits, so the code is masked before
	// comparison.
	constexpr int ABORT_EXIT = static_cast<int>(Assertions::ABORT_EXIT_CODE & 0xFF);
	// Has to differ from ABORT_EXIT, or the death test could not tell the two outcomes apart.
	constexpr int CONTINUED_EXIT = 7;
} // namespace

TEST(Assertions, WithoutTerminalPrintsTheAssertionAndReturns)
{
	EXPECT_EQ(AssertWithoutTerminal("core/VMManager.cpp", 1234, "VMManager::Execute", "Thread should be detached"),
		"core/VMManager.cpp:1234: assertion failed in function VMManager::Execute: Thread should be detached\n");

	// Missing texts do not crash the handler.
	EXPECT_EQ(AssertWithoutTerminal(nullptr, 0, nullptr, nullptr),
		"(null):0: assertion failed in function (null): (null)\n");
}

TEST(Assertions, LongMessagesAreCutToTheBufferAndKeepTheirLineFeed)
{
	// Must stay longer than MAX_MESSAGE_SIZE, or nothing is cut.
	const std::string message(2000, 'm');
	const std::string out = AssertWithoutTerminal("a.cpp", 1, "f", message.c_str());
	ASSERT_EQ(out.size(), static_cast<size_t>(Assertions::MAX_MESSAGE_SIZE - 1));
	// rfind at position 0 is a prefix test: it returns 0 only if the output starts with this text.
	EXPECT_EQ(out.rfind("a.cpp:1: assertion failed in function f: mmmm", 0), 0u);
	EXPECT_EQ(out.back(), '\n');
}

TEST(Assertions, TheLineReachesTheLogFile)
{
	TestTempDir dir("assertions");
	const std::filesystem::path log = dir.Path() / "emulog.txt";
	// Console settings are shared by the whole process, so the old value is put back below.
	const bool timestamps = Console::AreTimestampsEnabled();
	Console::SetTimestampsEnabled(false);
	ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, log.string()));

	AssertWithoutTerminal("x.cpp", 9, "Fn", "into the log");

	Console::SetFileOutputLevel(Console::LogLevel::None, "");
	Console::SetTimestampsEnabled(timestamps);
	EXPECT_EQ(ReadFile(log), "x.cpp:9: assertion failed in function Fn: into the log\n");
}

TEST(Assertions, MacrosReportOnlyFailedConditions)
{
	TestTempDir dir("assertions");
	const std::filesystem::path err_path = dir.Path() / "stderr.txt";
	const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(err_fd, 0);
	ASSERT_GE(null_fd, 0);
	int evaluations = 0;
	{
		FdRedirect in(STDIN_FILENO, null_fd);
		FdRedirect err(STDERR_FILENO, err_fd);
		// The increment makes this condition true, and the later two checks fail. A final count of
		// 1 proves the macro evaluates its argument once.
		GSR_ASSERT(++evaluations == 1);
		GSR_ASSERT_MSG(evaluations == 2, "second check");
		GSR_ASSERT(evaluations == 3);
	}
	close(err_fd);
	close(null_fd);

	EXPECT_EQ(evaluations, 1);
	const std::string out = ReadFile(err_path);
	EXPECT_EQ(out.find("++evaluations"), std::string::npos) << out;
	EXPECT_NE(out.find(": assertion failed in function "), std::string::npos) << out;
	EXPECT_NE(out.find(": second check\n"), std::string::npos) << out;
	// Without an explicit message, the text of the condition is reported.
	EXPECT_NE(out.find(": evaluations == 3\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Assertions_tests.cpp:"), std::string::npos) << out;
}

TEST(AssertionsDeathTest, OnATerminalTheAnswerDecidesBetweenAbortAndContinue)
{
	const struct
	{
		const char* keys;
		int exit_code;
	} cases[] = {
		{"y\n", ABORT_EXIT},
		{"  Yes\n", ABORT_EXIT},
		{"n\n", CONTINUED_EXIT},
		{"\n", CONTINUED_EXIT},
		{"\x04", CONTINUED_EXIT}, // end of input
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.keys);
		FakeTerminal tty;
		if (!tty.Open())
			GTEST_SKIP() << "no pseudo-terminals here";
		// Typed before the child starts; the terminal queues the input until the handler reads it.
		ASSERT_TRUE(tty.Type(c.keys));

		TestTempDir dir("assertions");
		// The block runs in a child process, so the parent keeps its own standard input.
		// _exit(CONTINUED_EXIT) is reached only if the handler returns.
		EXPECT_EXIT(
			{
				dup2(tty.Slave(), STDIN_FILENO);
				CrashHandler::SetWriteDirectory(dir.Path().string());
				Assertions::OnAssertFailed("gs.cpp", 5, "GSState::Flush", "bad vertex count");
				_exit(CONTINUED_EXIT);
			},
			::testing::ExitedWithCode(c.exit_code),
			"gs\\.cpp:5: assertion failed in function GSState::Flush: bad vertex count\nAbort the program\\? \\[y/N\\] ");

		// Aborting leaves a crash report with the caller's call stack.
		std::vector<std::filesystem::path> reports;
		// The directory belongs to the parent, so files written by the child are still there after
		// it exits.
		for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
			reports.push_back(entry.path());
		if (c.exit_code == ABORT_EXIT)
		{
			ASSERT_EQ(reports.size(), 1u);
			EXPECT_EQ(reports[0].extension(), ".txt");
			EXPECT_NE(ReadFile(reports[0]).find("\nCall stack:\n"), std::string::npos);
		}
		else
		{
			EXPECT_TRUE(reports.empty());
		}
	}
}
