// The test host (tests/support/TestHost.h) as the patch tests use it: functions queued for the CPU
// thread wait until a test runs them, and keyed on-screen messages are recorded.
#pragma once

#include "tests/support/TestHost.h"

namespace PatchTestHost
{
	// Forgets queued functions and recorded messages, and sets the host up as above.
	inline void Reset()
	{
		TestHost::Reset();
		TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
		TestHost::InstallOSDCapture();
	}

	using TestHost::GetAddedMessages;
	using TestHost::GetQueuedCount;
	using TestHost::GetRemovedMessages;
	using TestHost::OSDMessage;
	using TestHost::RunQueuedOnCPUThread;
	// Whether achievements' hardcore mode is reported active.
	using TestHost::SetHardcoreMode;
} // namespace PatchTestHost
