// HostMemory::MapSharedMemoryAt, wrapped (FailingCalls.h).
#include "tests/support/FailingCalls.h"

#include <cerrno>

extern "C" bool __real__ZN10HostMemory17MapSharedMemoryAtEimPvm(int fd, size_t offset, void* address, size_t size);

extern "C" bool __wrap__ZN10HostMemory17MapSharedMemoryAtEimPvm(int fd, size_t offset, void* address, size_t size)
{
	// Only the size reaches the Failure's predicate, not the offset. A forced failure returns
	// before anything is mapped, so address keeps whatever was there.
	if (TestFailingCalls::ShouldFail(TestFailingCalls::Call::MapSharedMemory, size))
	{
		errno = ENOMEM;
		return false;
	}
	return __real__ZN10HostMemory17MapSharedMemoryAtEimPvm(fd, offset, address, size);
}
