#include "tests/support/ManualClock.h"

#include "common/HostSys.h"

#include <atomic>

namespace
{
	std::atomic<bool> s_set{false};
	std::atomic<Timer::Value> s_value{0};
} // namespace

Timer::Value Timer::GetCurrentValue()
{
	if (s_set.load(std::memory_order_acquire))
		return s_value.load(std::memory_order_relaxed);
	return HostSys::GetTickCount();
}

void ManualClock::Set(Timer::Value now)
{
	s_value.store(now, std::memory_order_relaxed);
	s_set.store(true, std::memory_order_release);
}

void ManualClock::Advance(Timer::Value ticks)
{
	Set(Timer::GetCurrentValue() + ticks);
}

void ManualClock::Release()
{
	s_set.store(false, std::memory_order_release);
}

bool ManualClock::IsSet()
{
	return s_set.load(std::memory_order_acquire);
}
