// HostIpc: named objects shared with another process of the same user: shared-memory mappings,
// semaphores used as auto-reset events, and a watch on another process's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Error;

namespace HostIpc
{
	// A whole named shared-memory object mapped read-write.
	struct Mapping
	{
		void* base = nullptr;
		size_t size = 0;
		int guard = -1; // see GuardMapping
	};

	// Creates the named object (an older object of the same name is replaced), owner-only, of
	// `size` zero bytes, and maps it.
	bool CreateNamedMapping(const std::string& name, size_t size, Mapping* mapping, Error* error);
	// Opens an existing named object and maps all of it. *not_found is set when no object of that
	// name exists (or it is still being sized by its creator).
	bool OpenNamedMapping(const std::string& name, Mapping* mapping, bool* not_found, Error* error);
	// Ends the mapping (and its guard).
	void CloseMapping(Mapping* mapping);
	// Guards a mapping of an object that another process may cut short: an access past the
	// object's new end, which would end this process with SIGBUS, finds zero-filled private pages
	// in the whole mapping's place instead, and the mapping counts as lost from then on. Installs
	// the page-fault handler when the process has none yet. At most eight mappings at a time.
	bool GuardMapping(Mapping* mapping, Error* error);
	// True once an access to the guarded mapping found its object cut short. Any thread.
	bool IsMappingLost(const Mapping& mapping);
	void RemoveNamedMapping(const std::string& name);
	// Takes the exclusive claim on a named object without waiting: *lock gets a descriptor that
	// holds it until UnlockNamedMapping (or the process ends, whichever comes first). False with
	// *held set when another holder has it, or with the error when the object cannot be opened.
	bool LockNamedMapping(const std::string& name, int* lock, bool* held, Error* error);
	void UnlockNamedMapping(int* lock);

	// A named semaphore used as an auto-reset event: Set makes it signalled (once, however often it is
	// set before a wait takes it); Wait takes the signal or times out.
	struct Event;
	Event* CreateNamedEvent(const std::string& name);
	Event* OpenNamedEvent(const std::string& name);
	void CloseEvent(Event* event);
	void RemoveNamedEvent(const std::string& name);
	void SetEvent(Event* event);
	// True when the event was signalled within `timeout_ms` (monotonic clock).
	bool WaitEvent(Event* event, uint32_t timeout_ms);

	// A handle on another process that tells whether it has exited; -1 when it cannot be opened.
	int OpenProcessWatch(int64_t pid);
	// False only when no process has that id (one we may not signal still exists).
	bool ProcessExists(int64_t pid);
	bool HasProcessExited(int watch);
	void CloseProcessWatch(int watch);
} // namespace HostIpc
