// GSDumpBuffer::Resize, wrapped (FailingCalls.h).
#include "tests/support/FailingCalls.h"

extern "C" bool __real__ZN12GSDumpBuffer6ResizeEmb(void* self, size_t capacity, bool reserve_only);

// The mangled name is a member function's, so the object arrives as an explicit first argument; a
// forced failure never touches it.
extern "C" bool __wrap__ZN12GSDumpBuffer6ResizeEmb(void* self, size_t capacity, bool reserve_only)
{
	if (TestFailingCalls::ShouldFail(TestFailingCalls::Call::DumpBufferResize, capacity))
		return false;
	return __real__ZN12GSDumpBuffer6ResizeEmb(self, capacity, reserve_only);
}
