// TimerClock: a tick clock, what the process's timers read (Timer::GetCurrentValue). The host's
// tick counter is the program's clock (HostTickClock); a program may install another for all its
// timers (Timer::SetClock).
#pragma once

#include <cstdint>

class TimerClock
{
public:
	virtual ~TimerClock() = default;

	// The current tick value, in the host tick counter's units (Timer::Value). Any thread.
	virtual uint64_t Now() const = 0;
};
