// Jobs run side by side: every job runs once whatever the thread count, and with room for two
// threads two jobs are in flight at the same time on different threads.

#include "common/Threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

TEST(ThreadingSideBySide, EveryJobRunsExactlyOnce)
{
	struct Case
	{
		size_t count;
		uint32_t max_threads;
	};
	for (const Case& c : {Case{0, 0}, Case{1, 4}, Case{5, 1}, Case{64, 3}, Case{64, 0}, Case{3, 16}})
	{
		std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[c.count + 1]());
		Threading::RunSideBySide(c.count, c.max_threads, [&runs](size_t i) { runs[i].fetch_add(1); });
		for (size_t i = 0; i < c.count; i++)
			EXPECT_EQ(runs[i].load(), 1) << "job " << i << " of " << c.count << ", " << c.max_threads << " threads";
	}
}

TEST(ThreadingSideBySide, TwoThreadsRunTwoJobsAtOnce)
{
	std::mutex mutex;
	std::condition_variable both;
	int started = 0;
	std::vector<std::thread::id> ids(2);
	bool together = true;
	Threading::RunSideBySide(2, 2, [&](size_t i) {
		std::unique_lock lock(mutex);
		ids[i] = std::this_thread::get_id();
		started++;
		both.notify_all();
		// The wait only guards against a hang: each job waits for the other to have started.
		if (!both.wait_for(lock, std::chrono::seconds(30), [&started]() { return started == 2; }))
			together = false;
	});
	EXPECT_TRUE(together);
	EXPECT_NE(ids[0], ids[1]);
}
