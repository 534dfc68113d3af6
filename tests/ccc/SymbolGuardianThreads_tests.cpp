// The guardian's lock: readers share it, a writer waits until every reader has left.

#include "ccc/symbol_guardian.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

TEST(CccSymbolGuardianThreads, ReadersShareAndAWriterWaitsForThem)
{
	SymbolGuardian guardian;
	std::promise<void> release;
	std::shared_future<void> released = release.get_future().share();
	std::atomic<int> readers_inside{0};
	std::atomic<bool> writer_ran{false};
	std::atomic<int> readers_seen_by_writer{-1};

	// Two readers that stay inside until released: the second gets in while the first holds the lock.
	const auto reader = [&]() {
		guardian.Read([&](const ccc::SymbolDatabase&) {
			readers_inside++;
			released.wait();
			readers_inside--;
		});
	};
	std::thread first(reader);
	std::thread second(reader);
	while (readers_inside.load() < 2)
		std::this_thread::yield();

	std::thread writer([&]() {
		guardian.ReadWrite([&](ccc::SymbolDatabase& db) {
			readers_seen_by_writer = readers_inside.load();
			(void)db.get_symbol_source("Written");
			writer_ran = true;
		});
	});
	// The writer cannot get in while the readers are inside (no timing is asserted: it is only
	// checked that it has not run by the time both readers are still known to be inside).
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(writer_ran.load());
	EXPECT_EQ(readers_inside.load(), 2);

	release.set_value();
	first.join();
	second.join();
	writer.join();
	EXPECT_TRUE(writer_ran.load());
	EXPECT_EQ(readers_seen_by_writer.load(), 0);
	bool written = false;
	guardian.Read([&](const ccc::SymbolDatabase& db) { written = db.symbol_sources.size() == 1; });
	EXPECT_TRUE(written);
}
