// mmap and mremap, wrapped (FailingCalls.h).
#include "tests/support/FailingCalls.h"

#include <cerrno>
#include <cstdarg>

#include <sys/mman.h>
#include <sys/types.h>

extern "C" void* __real_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
extern "C" void* __real_mremap(void* old_address, size_t old_size, size_t new_size, int flags, ...);

extern "C" void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
	if (TestFailingCalls::ShouldFail(TestFailingCalls::Call::MapMemory, length))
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
