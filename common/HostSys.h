// HostSys: the host's tick counter, plain sleeps and small host queries (memory, operating system,
// processor clock, screensaver, sounds).
#pragma once

#include <cstdint>
#include <string>

namespace HostSys
{
	// Ticks per second of the tick counter. Fixed before main() runs.
	uint64_t GetTickFrequency();

	// Current value of the monotonic tick counter.
	uint64_t GetTickCount();

	// Sleeps the calling thread for at least the given number of milliseconds.
	void Sleep(uint32_t ms);

	// Installed and currently available physical memory in bytes (0 when unknown).
	uint64_t GetTotalPhysicalMemory();
	uint64_t GetAvailablePhysicalMemory();

	// One-line description of the operating system, or "Unsupported Operating System!" when it
	// cannot be identified.
	std::string GetOSVersionString();

	// Nominal clock of processor 0 in Hz; 0 when it cannot be read. Cached after the first
	// successful read.
	uint64_t GetProcessorClockHz();

	// Keeps the display awake while set. Always succeeds.
	bool InhibitScreensaver(bool inhibit);

	// Starts playing a sound file without waiting for it. False when the file does not exist or
	// no player could be started.
	bool PlaySoundAsync(const char* path);
} // namespace HostSys
