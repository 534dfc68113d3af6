// The tick clock of a test program that links ManualClock.cpp (the object library
// test_manual_clock): its Timer::GetCurrentValue replaces the product's, so every component that
// times something reads this clock. It follows the host's tick counter until a test sets it; from
// then on it stands where the test puts it, on every thread, until the test releases it. A test
// that sets it releases it in its tear-down, so the other tests of the program see real time.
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
