// HostSys: the host's tick counter, plain sleeps, small host queries (memory, operating system,
// processor clock, environment, screensaver, sounds), page protection and shared-memory objects.
#pragma once

#include <cstddef>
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

	// The value of the process environment variable `name`; null when it is not set. The one reader
	// of the environment: the places that build options read their variables through it once and
	// hand the values down.
	const char* GetEnvironmentValue(const char* name);

	// Keeps the display awake while set. Always succeeds.
	bool InhibitScreensaver(bool inhibit);

	// Starts playing a sound file without waiting for it. False when the file does not exist or
	// no player could be started.
	bool PlaySoundAsync(const char* path);
} // namespace HostSys

// Page protection: read, write, execute. Without read nothing is accessible (write or execute alone
// give no access).
struct PageProtectionMode
{
	bool read = false;
	bool write = false;
	bool execute = false;

	static constexpr PageProtectionMode NoAccess() { return {}; }
	static constexpr PageProtectionMode ReadOnly() { return {true, false, false}; }
	static constexpr PageProtectionMode ReadWrite() { return {true, true, false}; }
	static constexpr PageProtectionMode ReadWriteExecute() { return {true, true, true}; }
};

namespace HostSys
{
	// Host page size of the memory functions below.
	constexpr size_t HOST_PAGE_SIZE = 4096;

	// A shared-memory object: a descriptor, INVALID_SHARED_MEMORY when there is none.
	using SharedMemoryHandle = int;
	constexpr SharedMemoryHandle INVALID_SHARED_MEMORY = -1;

	// Changes the protection of the pages of the range. False when the host refuses.
	bool MemProtect(void* address, size_t size, const PageProtectionMode& mode);

	// "<prefix>_<process id>": every process names its own object.
	std::string GetFileMappingName(const char* prefix);

	// Creates a named, zero-filled, read-write shared-memory object of `size` bytes; the name labels
	// the object (it shows in the process's descriptor list). INVALID_SHARED_MEMORY on failure.
	SharedMemoryHandle CreateSharedMemory(const char* name, uint64_t size);
	void DestroySharedMemory(SharedMemoryHandle handle);

	// The most memory mappings the process may hold (vm.max_map_count), and how many it holds now;
	// 0 when the host does not say.
	uint32_t GetMaxMemoryMappings();
	uint32_t GetMemoryMappingCount();

	// The address space the process may still map under its limit (RLIMIT_AS): the limit less what
	// it maps now. UINT64_MAX when no limit is set (or it cannot be read), 0 when the limit is
	// reached.
	uint64_t GetAddressSpaceLeft();

	// Gives the pages of [offset, offset + size) of the object back to the host: they read as zero
	// afterwards, through every view, and take no memory until written again. False when the host
	// refuses; the contents are then unchanged.
	bool DiscardSharedMemory(SharedMemoryHandle handle, uint64_t offset, uint64_t size);
} // namespace HostSys
