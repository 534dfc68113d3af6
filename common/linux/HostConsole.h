// HostConsole: host queries of the console and log output.
#pragma once

#include <cstdio>

namespace HostConsole
{
	// True when the stream's descriptor refers to a terminal (so ANSI colours are understood).
	bool IsTerminal(std::FILE* stream);

	// True when a tracer (debugger) is attached to this process: a non-zero "TracerPid" in
	// /proc/self/status. Reads the file on every call.
	bool IsDebuggerAttached();
} // namespace HostConsole
