/*
 * Caps the thread count of each wrapped run at a shared limit, which SetLimit stores and the
 * wrapper reads once as the run starts.
 */
#include "tests/support/SideBySideThreads.h"

#include <atomic>
#include <cstddef>
#include <functional>

namespace
{
	std::atomic<uint32_t> s_limit{0};
} // namespace

extern "C" void __real__ZN9Threading13RunSideBySideEmjRKSt8functionIFvmEE(
	size_t count, uint32_t max_threads, const std::function<void(size_t)>& job);
extern "C" void __wrap__ZN9Threading13RunSideBySideEmjRKSt8functionIFvmEE(
	size_t count, uint32_t max_threads, const std::function<void(size_t)>& job)
{
	// A run asked for one thread per processor (0) is held to the limit too.
	const uint32_t limit = s_limit.load(std::memory_order_relaxed);
	// With a limit of 2, requests for 0 or 8 threads become 2 and a request for 1 stays 1.
	if (limit != 0 && (max_threads == 0 || max_threads > limit))
		max_threads = limit;
	__real__ZN9Threading13RunSideBySideEmjRKSt8functionIFvmEE(count, max_threads, job);
}

void SideBySideThreads::SetLimit(uint32_t limit)
{
	s_limit.store(limit, std::memory_order_relaxed);
}
