/*
 * Checks how results carry values and errors, how errors are formatted and reported, and how
 * strings and paths are handled. Small helpers produce a known error and pass it up through a
 * result of another type, so that tests can compare the record that arrives. The error callback is
 * shared by the whole process: a test that expects output on stderr clears it first, and the test
 * that installs one removes it again. The string and path tests are tables of inputs and expected
 * outputs.
 */
#include "ccc/util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Filled in step with the levels below: entry i of both belongs to the same report.
std::vector<ccc::Error> s_reported_errors;
std::vector<ccc::ErrorLevel> s_reported_levels;

void record_error(const ccc::Error& error, ccc::ErrorLevel level)
{
	s_reported_errors.push_back(error);
	s_reported_levels.push_back(level);
}

ccc::Result<int> failing_int()
{
	return ccc::format_error("ccc/test", 7, "bad %s", "thing");
}

ccc::Result<void> pass_on_failure()
{
	ccc::Result<int> value = failing_int();
	// Returns early with the error converted to the outer result type; the success below is
	// reached only if the value is good.
	CCC_RETURN_IF_ERROR(value);
	return ccc::Result<void>();
}

} // namespace

TEST(CccResult, ValuesErrorsAndMoves)
{
	ccc::Result<int> value = 42;
	ASSERT_TRUE(value.success());
	EXPECT_EQ(*value, 42);

	ccc::Result<int> failure = failing_int();
	ASSERT_FALSE(failure.success());
	EXPECT_EQ(failure.error().message, "bad thing");
	EXPECT_STREQ(failure.error().source_file, "ccc/test");
	EXPECT_EQ(failure.error().source_line, 7);

	// A move takes the error record with it.
	ccc::Result<int> moved = std::move(failure);
	ASSERT_FALSE(moved.success());
	EXPECT_EQ(moved.error().message, "bad thing");

	// Handed up through a result of another type, the same record arrives.
	ccc::Result<void> passed = pass_on_failure();
	ASSERT_FALSE(passed.success());
	EXPECT_EQ(passed.error().message, "bad thing");
	EXPECT_EQ(passed.error().source_line, 7);
}

TEST(CccResultDeathTest, ReadingAFailureOrPassingOnASuccessAborts)
{
	// EXPECT_DEATH runs its statement in a child process and searches that child's stderr for the
	// text.
	ccc::set_custom_error_callback(nullptr);
	EXPECT_DEATH(
		{
			ccc::Result<int> failure = failing_int();
			int v = *failure;
			(void)v;
		},
		"error: m_error == nullptr");
	// Converting between result types hands over an error only. A success has none to pass on, so
	// the conversion aborts.
	EXPECT_DEATH(
		{
			ccc::Result<int> success = 1;
			ccc::Result<void> converted(std::move(success));
		},
		"error: rhs.m_error != nullptr");
}

TEST(CccErrors, FormatCutsLongMessagesAt4095Characters)
{
	const std::string long_text(5000, 'x');
	ccc::Error error = ccc::format_error("ccc/test", 1, "%s", long_text.c_str());
	// The exact match also shows that no ellipsis or other mark follows the cut.
	EXPECT_EQ(error.message, std::string(4095, 'x'));
}

TEST(CccErrors, ReportPrintsOneLineWithoutACallbackAndNothingWithOne)
{
	ccc::set_custom_error_callback(nullptr);
	// One record serves both reports: the level comes from the function called, not from the
	// error.
	const ccc::Error error = ccc::format_error("ccc/elf", 123, "Not an %s file.", "ELF");

	testing::internal::CaptureStderr();
	ccc::report_error(error);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ccc/elf:123] error: Not an ELF file.\n");

	testing::internal::CaptureStderr();
	ccc::report_warning(error);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ccc/elf:123] warning: Not an ELF file.\n");

	// The lists outlive a test, so a repeated run would otherwise count the earlier reports too.
	s_reported_errors.clear();
	s_reported_levels.clear();
	ccc::set_custom_error_callback(record_error);
	testing::internal::CaptureStderr();
	ccc::report_error(error);
	ccc::report_warning(error);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	// Removed before the assertions, since a failing ASSERT leaves the test at once and would
	// leave the callback installed.
	ccc::set_custom_error_callback(nullptr);

	ASSERT_EQ(s_reported_errors.size(), 2u);
	EXPECT_EQ(s_reported_levels[0], ccc::ERROR_LEVEL_ERROR);
	EXPECT_EQ(s_reported_levels[1], ccc::ERROR_LEVEL_WARNING);
	EXPECT_EQ(s_reported_errors[1].message, "Not an ELF file.");
	EXPECT_EQ(s_reported_errors[1].source_line, 123);
}

TEST(CccUtil, GetStringStaysInsideTheBuffer)
{
	// No zero follows 'd', so a string starting at offset 3 runs into the end of the buffer.
	const std::vector<ccc::u8> bytes = {'a', 'b', 0, 'c', 'd'};
	struct Case {
		ccc::u64 offset;
		std::optional<std::string> expected;
	};
	const Case cases[] = {
		{0, "ab"},
		{1, "b"},
		{2, ""}, // a zero byte right at the offset is an empty string
		{3, std::nullopt}, // no terminator before the end
		{5, std::nullopt}, // the offset equals the size
		{0xffffffffffffffffull, std::nullopt},
	};
	for (const Case& c : cases) {
		std::optional<std::string_view> result = ccc::get_string(bytes, c.offset);
		// Stops on a mismatch, so both optionals hold a value when they are read below.
		ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.offset;
		if (result.has_value()) {
			EXPECT_EQ(std::string(*result), *c.expected) << c.offset;
		}
	}
	EXPECT_FALSE(ccc::get_string({}, 0).has_value());
}

TEST(CccUtil, NormalisePath)
{
	struct Case {
		const char* input;
		bool backslashes;
		const char* expected;
	};
	// A ".." cancels the part before it and stays when nothing is left to cancel: in "a/../../b"
	// the first removes "a" and the second remains, giving "../b". Input may use either separator;
	// the flag chooses the one written.
	const Case cases[] = {
		{"a/./b/../c", false, "a/c"},
		{"../x", false, "../x"},
		{"a/../../b", false, "../b"},
		{"../../a", false, "../../a"},
		{"c:\\dir\\..\\file", true, "C:\\file"},
		{"c:\\dir\\..\\file", false, "C:/file"},
		{"//server//x/", false, "/server/x/"},
		{"", false, ""},
		{"/", false, "/"},
		{"/", true, "\\"},
		{"a\\b/c", false, "a/b/c"},
		{"./a", false, "a"},
		{"a/.", false, "a"},
		{"1:/x", false, "1:/x"}, // not a drive letter
	};
	for (const Case& c : cases)
		EXPECT_EQ(ccc::normalise_path(c.input, c.backslashes), c.expected) << c.input;
}

TEST(CccUtil, MergePaths)
{
	struct Case {
		const char* base;
		const char* path;
		const char* expected;
	};
	// The base decides the separator style, even when an absolute path replaces it: "/home/dev"
	// turns "D:\\y.c" into "D:/y.c". With an empty base the path keeps its own style, and a base
	// without separators gets forward slashes.
	const Case cases[] = {
		{"C:\\work\\game", "lib/a.c", "C:\\work\\game\\lib\\a.c"},
		{"C:\\work", "/usr/a.c", "\\usr\\a.c"}, // absolute: the base is dropped, its style kept
		{"", "src\\main.c", "src\\main.c"},
		{"", "src/main.c", "src/main.c"},
		{"/home/dev", "../x/y.c", "/home/x/y.c"},
		{"/home/dev", "D:\\y.c", "D:/y.c"},
		{"plain", "a.c", "plain/a.c"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(ccc::merge_paths(c.base, c.path), c.expected) << c.base << " + " << c.path;
}
