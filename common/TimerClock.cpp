// The tick clock of Timer, alone in its file: a program that defines Timer::GetCurrentValue itself
// (the test programs' manual clock, tests/support/ManualClock.cpp) leaves this object out of its link.
#include "common/HostSys.h"
#include "common/Timer.h"

Timer::Value Timer::GetCurrentValue()
{
	return HostSys::GetTickCount();
}
