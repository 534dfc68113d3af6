// aligned_alloc, wrapped (FailingCalls.h).
#include "tests/support/FailingCalls.h"

#include <cerrno>

// With the linker's wrap option this name resolves to the library's own function, so forwarding to
// it does not recurse.
extern "C" void* __real_aligned_alloc(size_t alignment, size_t size);

extern "C" void* __wrap_aligned_alloc(size_t alignment, size_t size)
{
	if (TestFailingCalls::ShouldFail(TestFailingCalls::Call::AlignedAlloc, size))
	{
		errno = ENOMEM;
		return nullptr;
	}
	return __real_aligned_alloc(alignment, size);
}
