// The C library's memory calls that a test makes fail where the code under test makes them: each
// call below is wrapped at the link of the programs that ask for it (gsr_wrap_failing_calls in
// FailingCalls.cmake, which names the calls), so the product keeps no switch of its own for it.
// A wrapped call goes through unchanged unless a Failure for it lives and the call is made on the
// thread that made that Failure.
#pragma once

#include <cstddef>
#include <functional>

namespace TestFailingCalls
{
	enum class Call
	{
		// mmap of a shared file mapping (MAP_SHARED with a descriptor, as HostMemory::MapSharedMemoryAt
		// maps; size: the bytes mapped); fails with ENOMEM
		MapSharedMemory,
		AlignedAlloc, // aligned_alloc (size: the bytes asked for); gives null with ENOMEM
		MapMemory, // mmap and mremap (size: the length asked for); fail with ENOMEM
		Count
	};

	// While it lives, the calls of `call` on this thread fail: all of them after the first `pass`, or
	// those whose size `when` picks. One at a time per call.
	class Failure
	{
	public:
		explicit Failure(Call call, size_t pass = 0);
		Failure(Call call, std::function<bool(size_t size)> when);
		~Failure();
		Failure(const Failure&) = delete;
		Failure& operator=(const Failure&) = delete;

		// How many calls it has failed so far.
		size_t Failed() const;

	private:
		Call m_call;
	};

	// For the wrappers: notes the call; true when it is to fail.
	bool ShouldFail(Call call, size_t size);
} // namespace TestFailingCalls
