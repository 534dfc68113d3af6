// libcubeb's loader: a library that cannot be opened or lacks a function fails with its name and
// gives the same failure on every call; the real library fills the whole table with its own
// functions and is loaded once, whatever number of threads ask first.

#include "common/Cubeb/CubebLibrary.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
	// Load from several threads at once, for a first use that races.
	std::vector<const CubebFunctions*> CubebLoadFromThreads(CubebLibrary& library, std::vector<std::string>* errors)
	{
		constexpr size_t threads = 8;
		std::vector<const CubebFunctions*> results(threads);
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

TEST(CubebLibrary, FailuresNameTheLibraryAndStay)
{
	struct Case
	{
		const char* filename;
		std::string expected_start; // the message begins with this
	};
	const Case cases[] = {
		{"libgsr-no-such-cubeb.so.0", "Loading libgsr-no-such-cubeb.so.0 failed: "},
		{"/nonexistent/gsr/libcubeb.so.0", "Loading /nonexistent/gsr/libcubeb.so.0 failed: "},
		// Opens, but is not libcubeb.
		{"libm.so.6", "Loading libm.so.6 failed: it has no function cubeb_init"},
	};
	for (const Case& c : cases)
	{
		CubebLibrary library(c.filename);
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

TEST(CubebLibrary, TheProcessLibraryHasEveryFunction)
{
	Error error;
	const CubebFunctions* table = CubebLibrary::Get(&error);
	ASSERT_NE(table, nullptr) << error.GetDescription();
	EXPECT_FALSE(error.IsValid());
	EXPECT_EQ(CubebLibrary::Get(nullptr), table);

	// Loaded, and every entry is that library's function of the name.
	void* handle = dlopen(CubebLibrary::FILENAME, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(handle, nullptr);
#define CUBEB_TEST_CHECK_FUNCTION(name) \
	EXPECT_NE(reinterpret_cast<void*>(table->name), nullptr) << "cubeb_" #name; \
	EXPECT_EQ(reinterpret_cast<void*>(table->name), dlsym(handle, "cubeb_" #name)) << "cubeb_" #name;
	CUBEB_LIBRARY_FUNCTIONS(CUBEB_TEST_CHECK_FUNCTION)
#undef CUBEB_TEST_CHECK_FUNCTION
	dlclose(handle);

	// Logging off, as it starts.
	EXPECT_EQ(table->set_log_callback(CUBEB_LOG_DISABLED, nullptr), CUBEB_OK);
}

TEST(CubebLibrary, ThreadsThatAskFirstGetOneAnswer)
{
	// The process's library holds it open, so this instance's release at its end unloads nothing.
	ASSERT_NE(CubebLibrary::Get(nullptr), nullptr);
	CubebLibrary real(CubebLibrary::FILENAME);
	std::vector<std::string> errors;
	const std::vector<const CubebFunctions*> tables = CubebLoadFromThreads(real, &errors);
	ASSERT_NE(tables[0], nullptr) << errors[0];
	for (size_t i = 0; i < tables.size(); i++)
	{
		EXPECT_EQ(tables[i], tables[0]) << i;
		EXPECT_EQ(errors[i], "") << i;
	}

	CubebLibrary missing("libgsr-no-such-cubeb.so.0");
	const std::vector<const CubebFunctions*> none = CubebLoadFromThreads(missing, &errors);
	for (size_t i = 0; i < none.size(); i++)
	{
		EXPECT_EQ(none[i], nullptr) << i;
		EXPECT_EQ(errors[i], errors[0]) << i;
	}
	EXPECT_NE(errors[0].find("libgsr-no-such-cubeb.so.0"), std::string::npos) << errors[0];
}
