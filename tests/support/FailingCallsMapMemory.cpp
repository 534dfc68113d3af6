// mmap and mremap, wrapped (FailingCalls.h): the calls MapMemory (every mapping) and MapSharedMemory
// (the shared file mappings among them).
#include "tests/support/FailingCalls.h"

#include <cerrno>
#include <cstdarg>

#include <sys/mman.h>
#include <sys/types.h>

extern "C" void* __real_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
extern "C" void* __real_mremap(void* old_address, size_t old_size, size_t new_size, int flags, ...);

extern "C" void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
	// Each call counts its own mappings, so both are asked.
	const bool shared_file = (flags & MAP_SHARED) && fd >= 0;
	const bool fail_shared = shared_file && TestFailingCalls::ShouldFail(TestFailingCalls::Call::MapSharedMemory, length);
	const bool fail_any = TestFailingCalls::ShouldFail(TestFailingCalls::Call::MapMemory, length);
	if (fail_shared || fail_any)
	{
		errno = ENOMEM;
		return MAP_FAILED;
	}
	return __real_mmap(address, length, protection, flags, fd, offset);
}

extern "C" void* __wrap_mremap(void* old_address, size_t old_size, size_t new_size, int flags, ...)
{
	void* new_address = nullptr;
	if (flags & MREMAP_FIXED)
	{
		va_list args;
		va_start(args, flags);
		new_address = va_arg(args, void*);
		va_end(args);
	}
	if (TestFailingCalls::ShouldFail(TestFailingCalls::Call::MapMemory, new_size))
	{
		errno = ENOMEM;
		return MAP_FAILED;
	}
	return __real_mremap(old_address, old_size, new_size, flags, new_address);
}
