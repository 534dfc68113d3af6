/*
 * Each thread fills a database of its own with functions and appends the handle values to its own
 * list. After the joins the main thread checks the length and order of each list, then sorts the
 * merged values so that a repeated one would sit next to its twin.
 */
#include "ccc/symbol_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

// Databases on several threads draw handles from the one counter of each kind: no handle is issued
// twice.
TEST(CccSymbolHandleThreads, DatabasesOnSeveralThreadsNeverShareAHandle)
{
	constexpr int thread_count = 4;
	constexpr int symbols_per_thread = 2000;
	// One list per thread, created before any thread starts: the outer vector never grows while
	// they run, so no lock is needed.
	std::vector<std::vector<ccc::u32>> handles(thread_count);
	std::vector<std::thread> threads;
	for (int t = 0; t < thread_count; t++) {
		threads.emplace_back([&handles, t]() {
			ccc::SymbolDatabase database;
			ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Thread");
			if (!source.success())
				return;
			for (int i = 0; i < symbols_per_thread; i++) {
				ccc::Result<ccc::Function*> function = database.functions.create_symbol("f", 0x1000 + i * 4, *source, nullptr);
				if (!function.success())
					return;
				handles[t].push_back((*function)->handle().value);
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();

	std::vector<ccc::u32> all;
	for (const std::vector<ccc::u32>& list : handles) {
		// A thread that returned early after a failure shows up here as a short list.
		ASSERT_EQ(list.size(), static_cast<size_t>(symbols_per_thread));
		EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
		all.insert(all.end(), list.begin(), list.end());
	}
	std::sort(all.begin(), all.end());
	EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}
