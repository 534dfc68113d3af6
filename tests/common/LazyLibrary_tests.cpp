// The loader of libraries opened on first use, on tables of its own over libm: a library that cannot
// be opened or lacks a function fails with its name and gives the same failure on every call; a
// library with every function fills the table, each entry from its own name, and is loaded once,
// whatever number of threads ask first.

#include "common/LazyLibrary.h"

#include "common/Error.h"

#include "tests/TestLazyLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <thread>
#include <vector>

// Declared only: no library has them.
extern "C" double gsr_lazy_library_test_absent(double);
extern "C" double gsr_lazy_library_test_also_absent(double);

// Two of libm's functions (C functions without C++ overloads), and no prefix.
#define LAZY_LIBRARY_TEST_MATH_FUNCTIONS(X) \
	X(, j0) \
	X(, nan)

struct LazyLibraryTestMathFunctions
{
	static constexpr const char* FILENAME = "libm.so.6";

	LAZY_LIBRARY_FUNCTIONS(LAZY_LIBRARY_TEST_MATH_FUNCTIONS)
};

// libm's function first, then two it lacks.
#define LAZY_LIBRARY_TEST_PARTIAL_FUNCTIONS(X) \
	X(, j0) \
	X(gsr_lazy_library_, test_absent) \
	X(gsr_lazy_library_, test_also_absent)

struct LazyLibraryTestPartialFunctions
{
	static constexpr const char* FILENAME = "libm.so.6";

	LAZY_LIBRARY_FUNCTIONS(LAZY_LIBRARY_TEST_PARTIAL_FUNCTIONS)
};

namespace
{
	// Load from several threads at once, for a first use that races.
	template <typename Functions>
	std::vector<const Functions*> LazyLibraryLoadFromThreads(LazyLibrary<Functions>& library, std::vector<std::string>* errors)
	{
		constexpr size_t threads = 8;
		std::vector<const Functions*> results(threads);
		errors->assign(threads, std::string());
		std::vector<std::thread> workers;
		for (size_t i = 0; i < threads; i++)
		{
			workers.emplace_back([&library, &results, errors, i]() {
				Error error;
				results[i] = library.Load(&error);
				(*errors)[i] = error.GetDescription();
			});
		}
		for (std::thread& worker : workers)
			worker.join();
		return results;
	}
} // namespace

TEST(LazyLibrary, FailuresNameTheLibraryAndStay)
{
	struct Case
	{
		const char* filename;
		std::string expected_start; // the message begins with this
	};
	const Case cases[] = {
		{"libgsr-no-such-library.so.1", "Loading libgsr-no-such-library.so.1 failed: "},
		{"/nonexistent/gsr/libm.so.6", "Loading /nonexistent/gsr/libm.so.6 failed: "},
		// Opens, but lacks the table's second and third functions: the first missing one is named.
		{"libm.so.6", "Loading libm.so.6 failed: it has no function gsr_lazy_library_test_absent"},
	};
	for (const Case& c : cases)
	{
		LazyLibrary<LazyLibraryTestPartialFunctions> library(c.filename);
		Error first;
		EXPECT_EQ(library.Load(&first), nullptr) << c.filename;
		const std::string& text = first.GetDescription();
		EXPECT_EQ(text.rfind(c.expected_start, 0), 0u) << text;
		EXPECT_GT(text.size(), std::string("Loading  failed: ").size() + std::string(c.filename).size()) << text;

		// The first outcome is kept: no second attempt, the same reason.
		Error second;
		EXPECT_EQ(library.Load(&second), nullptr);
		EXPECT_EQ(second.GetDescription(), text);
		EXPECT_EQ(library.Load(nullptr), nullptr);
	}
}

TEST(LazyLibrary, EachEntryIsTheFunctionOfItsName)
{
	LazyLibrary<LazyLibraryTestMathFunctions> library("libm.so.6");
	Error error;
	const LazyLibraryTestMathFunctions* table = library.Load(&error);
	ASSERT_NE(table, nullptr) << error.GetDescription();
	EXPECT_FALSE(error.IsValid());
	EXPECT_EQ(library.Load(nullptr), table);

	// Named here, not through the table's own list.
	void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(handle, nullptr);
	EXPECT_EQ(reinterpret_cast<void*>(table->j0), dlsym(handle, "j0"));
	EXPECT_EQ(reinterpret_cast<void*>(table->nan), dlsym(handle, "nan"));
	dlclose(handle);
	EXPECT_DOUBLE_EQ(table->j0(0.0), 1.0);

	// The process's instance, through the check the real libraries' tests make.
	EXPECT_NE(TestLazyLibraryGetChecked<LazyLibrary<LazyLibraryTestMathFunctions>>(), nullptr);
}

TEST(LazyLibrary, ThreadsThatAskFirstGetOneAnswer)
{
	LazyLibrary<LazyLibraryTestMathFunctions> loaded("libm.so.6");
	std::vector<std::string> errors;
	const std::vector<const LazyLibraryTestMathFunctions*> tables = LazyLibraryLoadFromThreads(loaded, &errors);
	ASSERT_NE(tables[0], nullptr) << errors[0];
	EXPECT_NE(tables[0]->j0, nullptr);
	for (size_t i = 0; i < tables.size(); i++)
	{
		EXPECT_EQ(tables[i], tables[0]) << i;
		EXPECT_EQ(errors[i], "") << i;
	}

	LazyLibrary<LazyLibraryTestMathFunctions> missing("libgsr-no-such-library.so.1");
	const std::vector<const LazyLibraryTestMathFunctions*> none = LazyLibraryLoadFromThreads(missing, &errors);
	for (size_t i = 0; i < none.size(); i++)
	{
		EXPECT_EQ(none[i], nullptr) << i;
		EXPECT_EQ(errors[i], errors[0]) << i;
	}
	EXPECT_NE(errors[0].find("libgsr-no-such-library.so.1"), std::string::npos) << errors[0];
}
