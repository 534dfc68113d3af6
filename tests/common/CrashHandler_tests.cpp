/*
 * Tests the crash reporter by crashing on purpose. Each death test forks a child that installs the
 * handler, sets a report directory and ends the process through a fault; the parent checks the
 * exit code and stderr, then reads whatever file the child left on disk. Because the child has its
 * own memory, handlers and notes set there do not leak into the next case, and the file is the
 * main evidence that comes back. The helpers before the tests supply the faults and the expected
 * text. The one test without a child checks report file names.
 */
#include "tests/TestTempDir.h"
#include "common/CrashHandler.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
	constexpr char FIRST_LINE[] =
		"No minidump written: minidumps are not available on Linux, this report is the crash record.";

	// Not recursive: subdirectories are neither entered nor listed. Throws if the directory does
	// not exist.
	std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& dir)
	{
		std::vector<std::filesystem::path> files;
		for (const auto& entry : std::filesystem::directory_iterator(dir))
		{
			if (entry.is_regular_file())
				files.push_back(entry.path());
		}
		return files;
	}

	std::string ReadReport(const std::filesystem::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		// An empty or unopened file yields an empty string, so the caller's content checks fail
		// rather than this helper.
		ss << in.rdbuf();
		return ss.str();
	}

	std::string FirstLine(const std::string& text)
	{
		return text.substr(0, text.find('\n'));
	}

	// Turns wall-clock fields into milliseconds since 1970 without applying a time zone, so
	// expected names do not depend on the machine's zone. Times before 1970 are negative:
	// 1969-12-31 23:59:59.500 gives -1 * 1000 + 500 = -500, which the formatter must round down to
	// second -1 plus 500 ms.
	int64_t LocalMs(int year, int month, int day, int hour, int minute, int second, int ms)
	{
		struct tm t = {};
		t.tm_year = year - 1900;
		t.tm_mon = month - 1;
		t.tm_mday = day;
		t.tm_hour = hour;
		t.tm_min = minute;
		t.tm_sec = second;
		return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
	}

	// "crash-YYYY-MM-DD-hh-mm-ss-mmm" of the local time now plus an offset; the fixed-width fields
	// make these names compare like the times they stand for.
	std::string LocalNameNow(int offset_seconds)
	{
		struct timespec ts;
		clock_gettime(CLOCK_REALTIME, &ts);
		const time_t secs = ts.tv_sec + offset_seconds;
		struct tm t;
		localtime_r(&secs, &t);
		char buf[64];
		std::snprintf(buf, sizeof(buf), "crash-%04d-%02d-%02d-%02d-%02d-%02d-%03ld", t.tm_year + 1900, t.tm_mon + 1,
			t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000);
		return buf;
	}

	// Sixteen uppercase hex digits without a prefix, as the report prints pointers; null becomes
	// sixteen zeros.
	std::string Ptr(const void* p)
	{
		char buf[32];
		std::snprintf(buf, sizeof(buf), "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
		return buf;
	}

	// Set by the parent before the child starts. Volatile makes the compiler load the pointer at
	// run time, so it cannot reason about the write that faults.
	void* volatile s_protected_page = nullptr;

	void FaultOnProtectedPage()
	{
		*static_cast<volatile int*>(s_protected_page) = 1;
	}

	void ExecuteIllegalInstruction()
	{
		// On x86 this is an undefined instruction, which the kernel delivers as SIGILL.
		__builtin_trap();
	}

	// Large enough never to be reached: the stack runs out first.
	volatile uint64_t s_recursion_limit = UINT64_MAX;

	// Each call keeps at least 1 KiB on the stack, so an 8 MiB stack is gone after at most about
	// 8192 calls. The counter is volatile so the compiler cannot prove that the recursion is
	// endless.
	int Recurse(volatile char* previous)
	{
		volatile char frame[1024];
		frame[0] = previous ? previous[0] : 1;
		const uint64_t limit = s_recursion_limit;
		if (limit == 0)
			return 0;
		s_recursion_limit = limit - 1;
		// Reading the frame after the call keeps it alive and stops the recursion from being
		// turned into a loop that uses no stack.
		return Recurse(frame) + frame[0];
	}

	void OverflowTheStack()
	{
		Recurse(nullptr);
	}

	void ThrowUnhandled()
	{
		throw std::runtime_error("nobody catches this");
	}
	// Called through a volatile pointer so the compiler cannot see that the target always throws
	// and must keep a real call.
	void (*volatile s_thrower)() = ThrowUnhandled;

	// The unhandled-exception path: an exception leaving a noexcept function ends in abort().
	void LetExceptionEscape() noexcept
	{
		s_thrower();
	}

	// These values reappear in the report text that the signal test searches for, so change both
	// together. The -1 checks that the index is printed as signed.
	void SetNotes()
	{
		GSCrashNotes::SetCommand(7, 0x120, 0x40, 2, reinterpret_cast<const void*>(uintptr_t{0x1234}), 0x1000);
		GSCrashNotes::SetTransfer(-1, reinterpret_cast<const void*>(uintptr_t{0xABCDEF0}), 0x2A);
	}

	// A parent sees only the low 8 bits of an exit status, so the full code has to be masked
	// before comparing.
	constexpr int CRASH_EXIT = static_cast<int>(CrashHandler::UNHANDLED_EXCEPTION_EXIT_CODE & 0xFF);
} // namespace

TEST(CrashHandler, ReportFileNamesCarryTheLocalDateAndTimeWithMilliseconds)
{
	// Covers an empty directory, a leap day, a trailing slash that must not be doubled, a year
	// past 2038 and a time before 1970.
	const struct
	{
		const char* directory;
		int64_t time;
		const char* expected;
	} cases[] = {
		{"", LocalMs(2024, 5, 7, 9, 3, 1, 42), "crash-2024-05-07-09-03-01-042.txt"},
		{"/data/root", LocalMs(2024, 2, 29, 23, 59, 59, 999), "/data/root/crash-2024-02-29-23-59-59-999.txt"},
		{"/data/root/", LocalMs(2000, 1, 1, 0, 0, 0, 0), "/data/root/crash-2000-01-01-00-00-00-000.txt"},
		{"rel", LocalMs(2100, 3, 1, 12, 0, 0, 5), "rel/crash-2100-03-01-12-00-00-005.txt"},
		{"rel", LocalMs(1969, 12, 31, 23, 59, 59, 500), "rel/crash-1969-12-31-23-59-59-500.txt"},
	};
	for (const auto& c : cases)
	{
		char buf[256];
		ASSERT_TRUE(CrashHandler::Internal::FormatReportFileName(buf, sizeof(buf), c.directory, c.time, "txt"));
		EXPECT_STREQ(buf, c.expected);
	}

	// A buffer one byte short of the name (and its NUL) is refused without writing past its end.
	const size_t needed = std::strlen("crash-2024-05-07-09-03-01-042.txt") + 1;
	char small[64];
	std::memset(small, 'x', sizeof(small));
	EXPECT_FALSE(CrashHandler::Internal::FormatReportFileName(small, needed - 1, "", LocalMs(2024, 5, 7, 9, 3, 1, 42), "txt"));
	// The name has 33 characters, so needed is 34. With a size of 33 the last allowed index is 32,
	// and index 33 must keep its filler.
	EXPECT_EQ(small[needed - 1], 'x');
	EXPECT_TRUE(CrashHandler::Internal::FormatReportFileName(small, needed, "", LocalMs(2024, 5, 7, 9, 3, 1, 42), "txt"));
}

TEST(CrashHandlerDeathTest, FatalSignalsWriteAReportAndEndTheProcess)
{
	const long page_size = sysconf(_SC_PAGESIZE);
	// A page without access rights gives a fault at an address known in advance, which the report
	// must repeat.
	void* page = mmap(nullptr, static_cast<size_t>(page_size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(page, MAP_FAILED);
	s_protected_page = page;

	const struct
	{
		const char* name;
		void (*fault)();
		int signal;
		bool overflow; // the stack pointer is already past the stack, and the fault address varies
		// Null is compared as sixteen zeros, except in the overflow row, where the address is not
		// compared.
		const void* fault_address;
	} cases[] = {
		{"invalid access", FaultOnProtectedPage, SIGSEGV, false, page},
		{"illegal instruction", ExecuteIllegalInstruction, SIGILL, false, nullptr},
		{"unhandled exception", [] { LetExceptionEscape(); }, SIGABRT, false, nullptr},
		// The handler runs on its own stack, so running out of stack is reported too.
		{"stack overflow", OverflowTheStack, SIGSEGV, true, nullptr},
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		struct rlimit stack_limit;
		if (c.overflow && (getrlimit(RLIMIT_STACK, &stack_limit) != 0 || stack_limit.rlim_cur == RLIM_INFINITY ||
							  stack_limit.rlim_cur > (64u << 20)))
		{
			continue; // an unbounded stack would eat memory before it overflows
		}
		TestTempDir dir("crashhandler");
		ASSERT_FALSE(dir.Path().empty());

		// Taken before and after the child runs, with two seconds of slack on each side, so the
		// name can be checked as a plain string range.
		const std::string earliest = LocalNameNow(-2);
		// The block runs in the child only. The directory and notes must be set before the fault,
		// since nothing after it executes. The last argument is matched against stderr, so the
		// call stack has to appear there as well as in the file.
		EXPECT_EXIT(
			{
				CrashHandler::Install();
				CrashHandler::SetWriteDirectory(dir.Path().string());
				SetNotes();
				c.fault();
			},
			::testing::ExitedWithCode(CRASH_EXIT), "Call stack:");
		const std::string latest = LocalNameNow(2);

		const std::vector<std::filesystem::path> files = ListFiles(dir.Path());
		ASSERT_EQ(files.size(), 1u);
		const std::string name = files[0].filename().string();
		EXPECT_TRUE(std::regex_match(name, std::regex(R"(crash-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{3}\.txt)"))) << name;
		EXPECT_GE(name, earliest);
		EXPECT_LE(name, latest);

		const std::string report = ReadReport(files[0]);
		EXPECT_EQ(FirstLine(report), FIRST_LINE);

		char exception_line[64];
		// The signal number stands in for the exception code: SIGSEGV is 11, printed as
		// 0x0000000B. The leading newline ties the match to the start of a line.
		std::snprintf(exception_line, sizeof(exception_line), "\nException 0x%08X at 0x", c.signal);
		EXPECT_NE(report.find(exception_line), std::string::npos) << report;
		EXPECT_TRUE(std::regex_search(report, std::regex(R"(\nthread \d+ rip exe\+0x[0-9A-F]+ rsp 0x[0-9A-F]+\n)"))) << report;
		if (!c.overflow)
		{
			EXPECT_TRUE(std::regex_search(report, std::regex(R"(\n  \[rsp\+0x[0-9A-F]+\] exe\+0x[0-9A-F]+\n)"))) << report;
		}
		EXPECT_TRUE(std::regex_search(report,
			std::regex("\nrax=[0-9A-F]+ rbx=[0-9A-F]+ rcx=[0-9A-F]+ rdx=[0-9A-F]+ rsi=[0-9A-F]+ rdi=[0-9A-F]+ rbp=[0-9A-F]+\n"
					   "r8=[0-9A-F]+ r9=[0-9A-F]+ r10=[0-9A-F]+ r11=[0-9A-F]+ r12=[0-9A-F]+ r13=[0-9A-F]+ r14=[0-9A-F]+ r15=[0-9A-F]+\n")))
			<< report;
		EXPECT_NE(report.find("\ngs note: cmd=7 offset=0x120 size=0x40 path=2 buffer=0000000000001234 buffsize=0x1000\n"),
			std::string::npos)
			<< report;
		// Ends right before the address so that the overflow case can match the rest of the line
		// without it.
		const std::string transfer = "\ngs transfer: index=-1 mem=000000000ABCDEF0 qwc=0x2A fault_addr=";
		if (!c.overflow)
		{
			EXPECT_NE(report.find(transfer + Ptr(c.fault_address) + "\n"), std::string::npos) << report;
		}
		else
		{
			EXPECT_NE(report.find(transfer), std::string::npos) << report;
		}

		// The call stack follows, with at least one frame.
		const size_t stack = report.find("\nCall stack:\n");
		ASSERT_NE(stack, std::string::npos) << report;
		EXPECT_GT(report.size(), stack + std::strlen("\nCall stack:\n") + 1);
	}

	munmap(page, static_cast<size_t>(page_size));
}

TEST(CrashHandlerDeathTest, ReportForTheCallerHoldsTheCallStackAndIsWrittenOnlyOnce)
{
	TestTempDir dir("crashhandler");
	ASSERT_FALSE(dir.Path().empty());
	std::filesystem::create_directory(dir.Path() / "sub");

	// "\" separators are accepted; the later fault finds the report already written and only ends
	// the process.
	EXPECT_EXIT(
		{
			CrashHandler::Install();
			CrashHandler::SetWriteDirectory(dir.Path().string() + "\\sub");
			CrashHandler::WriteDumpForCaller();
			CrashHandler::WriteDumpForCaller();
			ExecuteIllegalInstruction();
		},
		::testing::ExitedWithCode(CRASH_EXIT), "");

	EXPECT_TRUE(ListFiles(dir.Path()).empty());
	const std::vector<std::filesystem::path> files = ListFiles(dir.Path() / "sub");
	ASSERT_EQ(files.size(), 1u);
	const std::string report = ReadReport(files[0]);
	// Searching backwards from position 0 can match only at the start, so the call stack must
	// directly follow the first line.
	EXPECT_EQ(report.rfind(std::string(FIRST_LINE) + "\nCall stack:\n", 0), 0u) << report;
	EXPECT_EQ(report.find("Exception"), std::string::npos) << report;
	EXPECT_EQ(report.find("gs note"), std::string::npos) << report;
}

TEST(CrashHandlerDeathTest, UnwritableDirectoryStillEndsTheProcessWithTheCrashCode)
{
	TestTempDir dir("crashhandler");
	ASSERT_FALSE(dir.Path().empty());

	// Neither target can be opened: one directory does not exist, the other is longer than Linux's
	// 4096-byte path limit. The call stack must still reach stderr.
	const std::string missing = (dir.Path() / "missing").string();
	const std::string too_long(5000, 'd');
	for (const std::string& target : {missing, too_long})
	{
		EXPECT_EXIT(
			{
				CrashHandler::Install();
				CrashHandler::SetWriteDirectory(target);
				ExecuteIllegalInstruction();
			},
			::testing::ExitedWithCode(CRASH_EXIT), "Call stack:");
	}
	EXPECT_TRUE(ListFiles(dir.Path()).empty());
	// The handler must not create the directory it was given.
	EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
}
