// A tick clock a test moves by hand (test_manual_clock): set, it is the clock the program's timers
// read (Timer::SetClock), so every component that times something reads it. Until a test sets it
// the timers read the host's tick counter; from then on the clock stands where the test puts it,
// on every thread, until the test releases it and the host's counter is back. A test that sets it
// releases it in its tear-down, so the other tests of the program see real time.
#pragma once

#include "common/Timer.h"

namespace ManualClock
{
	// Stops the clock at `now`.
	void Set(Timer::Value now);
	// Moves the clock on by `ticks`; a clock that was following the host stops at the moved value.
	void Advance(Timer::Value ticks);
	// Follows the host's tick counter again.
	void Release();
	// True while a test holds the clock.
	bool IsSet();
} // namespace ManualClock
