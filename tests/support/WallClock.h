// The wall clock of a test program linked with WallClock.cmake: the C library's time() is wrapped at
// the link (GNU ld --wrap), so every call to it from the program's object files reads this clock. It
// follows the system's clock until a test sets it; from then on it stands where the test puts it, on
// every thread, until the test releases it.
#pragma once

#include <ctime>

namespace TestWallClock
{
	// Stops the clock at `now`.
	void Set(std::time_t now);
	// Follows the system's clock again.
	void Release();
} // namespace TestWallClock
