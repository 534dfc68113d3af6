// The test host (TestHost.h) for programs that run a VM: functions queued for the CPU thread run at
// once, and a shutdown request stops a valid VM, as the runner does.
#pragma once

#include "tests/support/TestHost.h"

namespace TestHostVM
{
	// Frames the GS thread presented so far (it is waited for first).
	int GetPresentedFrames();
} // namespace TestHostVM
