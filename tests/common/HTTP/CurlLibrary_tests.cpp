// libcurl's loader: a library that cannot be opened or lacks a function fails with its name and
// gives the same failure on every call; the real library fills the whole table with its own
// functions and is loaded once, whatever number of threads ask first.

#include "common/HTTP/CurlLibrary.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
	// Load from several threads at once, for a first use that races.
	std::vector<const CurlFunctions*> CurlLoadFromThreads(CurlLibrary& library, std::vector<std::string>* errors)
	{
		constexpr size_t threads = 8;
		std::vector<const CurlFunctions*> results(threads);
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

TEST(CurlLibrary, FailuresNameTheLibraryAndStay)
{
	struct Case
	{
		const char* filename;
		std::string expected_start; // the message begins with this
	};
	const Case cases[] = {
		{"libgsr-no-such-curl.so.4", "Loading libgsr-no-such-curl.so.4 failed: "},
		{"/nonexistent/gsr/libcurl.so.4", "Loading /nonexistent/gsr/libcurl.so.4 failed: "},
		// Opens, but is not libcurl.
		{"libm.so.6", "Loading libm.so.6 failed: it has no function curl_global_init"},
	};
	for (const Case& c : cases)
	{
		CurlLibrary library(c.filename);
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

TEST(CurlLibrary, TheProcessLibraryHasEveryFunction)
{
	Error error;
	const CurlFunctions* table = CurlLibrary::Get(&error);
	ASSERT_NE(table, nullptr) << error.GetDescription();
	EXPECT_FALSE(error.IsValid());
	EXPECT_EQ(CurlLibrary::Get(nullptr), table);

	// Loaded, and every entry is that library's function of the name.
	void* handle = dlopen(CurlLibrary::FILENAME, RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(handle, nullptr);
#define CURL_TEST_CHECK_FUNCTION(name) \
	EXPECT_NE(reinterpret_cast<void*>(table->name), nullptr) << "curl_" #name; \
	EXPECT_EQ(reinterpret_cast<void*>(table->name), dlsym(handle, "curl_" #name)) << "curl_" #name;
	CURL_LIBRARY_FUNCTIONS(CURL_TEST_CHECK_FUNCTION)
#undef CURL_TEST_CHECK_FUNCTION
	dlclose(handle);

	EXPECT_STREQ(table->easy_strerror(CURLE_OK), "No error");
}

TEST(CurlLibrary, ThreadsThatAskFirstGetOneAnswer)
{
	// The process's library holds it open, so this instance's release at its end unloads nothing.
	ASSERT_NE(CurlLibrary::Get(nullptr), nullptr);
	CurlLibrary real(CurlLibrary::FILENAME);
	std::vector<std::string> errors;
	const std::vector<const CurlFunctions*> tables = CurlLoadFromThreads(real, &errors);
	ASSERT_NE(tables[0], nullptr) << errors[0];
	for (size_t i = 0; i < tables.size(); i++)
	{
		EXPECT_EQ(tables[i], tables[0]) << i;
		EXPECT_EQ(errors[i], "") << i;
	}

	CurlLibrary missing("libgsr-no-such-curl.so.4");
	const std::vector<const CurlFunctions*> none = CurlLoadFromThreads(missing, &errors);
	for (size_t i = 0; i < none.size(); i++)
	{
		EXPECT_EQ(none[i], nullptr) << i;
		EXPECT_EQ(errors[i], errors[0]) << i;
	}
	EXPECT_NE(errors[0].find("libgsr-no-such-curl.so.4"), std::string::npos) << errors[0];
}
