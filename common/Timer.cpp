#include "common/Timer.h"
#include "common/HostSys.h"
#include "common/TimerClock.h"

#include <atomic>
#include <limits>

namespace
{
	// The installed clock; null: the host's tick counter. Constant-initialised, so timers made
	// before main read it too.
	constinit std::atomic<TimerClock*> s_clock{nullptr};

	// Ticks per nanosecond, worked out on first use.
	double TicksPerNanosecond()
	{
		static const double s_ticks_per_ns = static_cast<double>(HostSys::GetTickFrequency()) / 1e9;
		return s_ticks_per_ns;
	}

	Timer::Value DoubleToValue(double ticks)
	{
		// Converting a negative or too large double to an unsigned integer is undefined.
		if (!(ticks > 0.0))
			return 0;
		if (ticks >= 18446744073709551616.0) // 2^64
			return std::numeric_limits<Timer::Value>::max();
		return static_cast<Timer::Value>(ticks);
	}
} // namespace

Timer::Value Timer::GetCurrentValue()
{
	const TimerClock* const clock = s_clock.load(std::memory_order_acquire);
	return clock ? clock->Now() : HostSys::GetTickCount();
}

void Timer::SetClock(TimerClock* clock)
{
	s_clock.store(clock, std::memory_order_release);
}

Timer::Timer()
	: m_start_value(GetCurrentValue())
{
}

Timer Timer::FromValue(Value value)
{
	return Timer(value);
}

double Timer::ConvertValueToSeconds(Value value)
{
	return static_cast<double>(value) / TicksPerNanosecond() / 1e9;
}

double Timer::ConvertValueToMilliseconds(Value value)
{
	return static_cast<double>(value) / TicksPerNanosecond() / 1e6;
}

double Timer::ConvertValueToNanoseconds(Value value)
{
	return static_cast<double>(value) / TicksPerNanosecond();
}

Timer::Value Timer::ConvertSecondsToValue(double s)
{
	return DoubleToValue(s * 1e9 * TicksPerNanosecond());
}

Timer::Value Timer::ConvertMillisecondsToValue(double ms)
{
	return DoubleToValue(ms * 1e6 * TicksPerNanosecond());
}

Timer::Value Timer::ConvertNanosecondsToValue(double ns)
{
	return DoubleToValue(ns * TicksPerNanosecond());
}

void Timer::Reset()
{
	m_start_value = GetCurrentValue();
}

double Timer::GetTimeSeconds() const
{
	return ConvertValueToSeconds(GetCurrentValue() - m_start_value);
}

double Timer::GetTimeMilliseconds() const
{
	return ConvertValueToMilliseconds(GetCurrentValue() - m_start_value);
}

double Timer::GetTimeNanoseconds() const
{
	return ConvertValueToNanoseconds(GetCurrentValue() - m_start_value);
}

double Timer::GetTimeSecondsAndReset()
{
	const Value now = GetCurrentValue();
	const double ret = ConvertValueToSeconds(now - m_start_value);
	m_start_value = now;
	return ret;
}

double Timer::GetTimeMillisecondsAndReset()
{
	const Value now = GetCurrentValue();
	const double ret = ConvertValueToMilliseconds(now - m_start_value);
	m_start_value = now;
	return ret;
}

bool Timer::ResetIfSecondsPassed(double s)
{
	const Value now = GetCurrentValue();
	const double elapsed = ConvertValueToSeconds(now - m_start_value);
	if (elapsed < s)
		return false;

	m_start_value = now;
	return true;
}
