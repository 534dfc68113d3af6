/*
 * Forwards to the HostSys tick counter through one shared, lazily created clock.
 */
#include "common/HostTickClock.h"

#include "common/HostSys.h"

uint64_t HostTickClock::Now() const
{
	return HostSys::GetTickCount();
}

HostTickClock& HostTickClock::Get()
{
	static HostTickClock s_clock;
	return s_clock;
}
