/*
 * Keeps one atomic tick value that Timer reads through HeldClock once Set has installed it.
 */
#include "tests/support/ManualClock.h"

#include "common/TimerClock.h"

#include <atomic>

namespace
{
	class HeldClock final : public TimerClock
	{
	public:
		uint64_t Now() const override { return m_value.load(std::memory_order_relaxed); }
		void Put(Timer::Value value) { m_value.store(value, std::memory_order_relaxed); }

	private:
		std::atomic<Timer::Value> m_value{0};
	};

	HeldClock s_clock;
	std::atomic<bool> s_set{false};
} // namespace

void ManualClock::Set(Timer::Value now)
{
	// Stored before the clock is installed, so no timer reads the previous value through it.
	s_clock.Put(now);
	s_set.store(true, std::memory_order_release);
	Timer::SetClock(&s_clock);
}

void ManualClock::Advance(Timer::Value ticks)
{
	// Starts from whichever clock is current: held at 100, Advance(50) sets 150.
	Set(Timer::GetCurrentValue() + ticks);
}

void ManualClock::Release()
{
	Timer::SetClock(nullptr);
	s_set.store(false, std::memory_order_release);
}

bool ManualClock::IsSet()
{
	return s_set.load(std::memory_order_acquire);
}
