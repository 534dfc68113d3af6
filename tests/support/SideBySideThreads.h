// The threads of the side-by-side runs (Threading::RunSideBySide) in a test program linked with
// SideBySideThreads.cmake: the function is wrapped at the link (GNU ld --wrap), so a test can hold
// every run the program's code starts to a few threads, or to the caller's alone (a test that must
// see every driver allocation of a pipeline batch on its own thread). Calls inside common's threading
// file are not seen. A test that sets a limit clears it in its tear-down.
#pragma once

#include <cstdint>

namespace SideBySideThreads
{
	// The most threads a run uses, counting the caller's; 0: as many as the caller asks.
	void SetLimit(uint32_t limit);
} // namespace SideBySideThreads
