// The cubeb stream calls of a test program linked with CubebCalls.cmake: the function giving the
// process's libcubeb table (CubebLibrary::Get) is wrapped at the link (GNU ld --wrap), and hands out a
// copy of the table whose stream_start and stream_stop count each call before passing it on to
// libcubeb. The counts run from the program's start, on every thread: a test compares them with what
// they were before the calls it looks at.
#pragma once

#include <cstdint>

namespace TestCubeb
{
	// How often the program asked libcubeb to start a stream, and to stop one.
	uint32_t StreamStarts();
	uint32_t StreamStops();
} // namespace TestCubeb
