// HostTickClock: the host's tick counter as a TimerClock, what the process's timers read unless
// the program installs another clock.
#pragma once

#include "common/TimerClock.h"

class HostTickClock final : public TimerClock
{
public:
	uint64_t Now() const override;

	// The process's one host clock.
	static HostTickClock& Get();
};
