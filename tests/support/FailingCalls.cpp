/*
 * Keeps one slot per kind of call, filled when a Failure is built and switched off when it is
 * destroyed. ShouldFail consults the slot whenever a wrapped call is made. One mutex guards the
 * slots, and the atomic flag lets a call with nothing armed return without taking it.
 */
#include "tests/support/FailingCalls.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
	struct Armed
	{
		std::atomic<bool> active{false};
		std::thread::id thread;
		size_t pass = 0;
		std::function<bool(size_t)> when;
		size_t failed = 0;
	};

	struct State
	{
		std::mutex mutex;
		Armed calls[static_cast<size_t>(TestFailingCalls::Call::Count)];
	};

	// Made at its first use and kept to the end: the allocation wrapper may be reached before main
	// and after the statics are gone.
	State& TheState()
	{
		static State& state = *new State;
		return state;
	}

	Armed& Get(State& s, TestFailingCalls::Call call)
	{
		return s.calls[static_cast<size_t>(call)];
	}

	void Arm(TestFailingCalls::Call call, size_t pass, std::function<bool(size_t)> when)
	{
		State& s = TheState();
		std::unique_lock lock(s.mutex);
		Armed& a = Get(s, call);
		if (a.active.load(std::memory_order_relaxed))
			std::abort(); // one failure at a time per call
		a.thread = std::this_thread::get_id();
		a.pass = pass;
		a.when = std::move(when);
		a.failed = 0;
		a.active.store(true, std::memory_order_release);
	}
} // namespace

TestFailingCalls::Failure::Failure(Call call, size_t pass) : m_call(call)
{
	Arm(call, pass, {});
}

TestFailingCalls::Failure::Failure(Call call, std::function<bool(size_t size)> when) : m_call(call)
{
	Arm(call, 0, std::move(when));
}

TestFailingCalls::Failure::~Failure()
{
	State& s = TheState();
	std::unique_lock lock(s.mutex);
	Armed& a = Get(s, m_call);
	a.active.store(false, std::memory_order_release);
	a.when = {};
}

size_t TestFailingCalls::Failure::Failed() const
{
	State& s = TheState();
	std::unique_lock lock(s.mutex);
	return Get(s, m_call).failed;
}

bool TestFailingCalls::ShouldFail(Call call, size_t size)
{
	State& s = TheState();
	Armed& a = Get(s, call);
	if (!a.active.load(std::memory_order_acquire))
		return false;
	std::unique_lock lock(s.mutex);
	// Read again under the lock, as the Failure may have ended meanwhile. Calls from other threads
	// leave here before they can use up the pass count.
	if (!a.active.load(std::memory_order_relaxed) || a.thread != std::this_thread::get_id())
		return false;
	// With pass 2, the first two calls count it down to 0 and go through; the third fails.
	if (a.pass > 0)
	{
		a.pass--;
		return false;
	}
	// The predicate runs with the mutex held, so it must not call Failed() or make a call that is
	// armed.
	if (a.when && !a.when(size))
		return false;
	a.failed++;
	return true;
}
