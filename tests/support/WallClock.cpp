/*
 * Answers time() from a stored value while a flag is set, otherwise from the C library.
 */
#include "tests/support/WallClock.h"

#include <atomic>

namespace
{
	std::atomic<bool> s_set{false};
	std::atomic<std::time_t> s_now{0};
} // namespace

extern "C" std::time_t __real_time(std::time_t* out);
extern "C" std::time_t __wrap_time(std::time_t* out)
{
	if (!s_set.load(std::memory_order_acquire))
		return __real_time(out);
	const std::time_t now = s_now.load(std::memory_order_relaxed);
	if (out)
		*out = now;
	return now;
}

void TestWallClock::Set(std::time_t now)
{
	// Stored before the flag's release, so a thread that sees the flag set also reads this time.
	s_now.store(now, std::memory_order_relaxed);
	s_set.store(true, std::memory_order_release);
}

void TestWallClock::Release()
{
	s_set.store(false, std::memory_order_release);
}
