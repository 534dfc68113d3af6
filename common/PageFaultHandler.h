// PageFaultHandler: passes invalid memory accesses (unmapped or protected pages) to the registered
// handler, which may map or unprotect the page and let the faulting instruction run again. Faults
// the handler does not take, and faults raised while it runs, go on to the signal handler that was
// installed before (the crash handler in the program), with their context unchanged.
#pragma once

class Error;

namespace PageFaultHandler
{
	// Returns 0 when it handled the fault (the instruction runs again), anything else when the fault
	// is not its own. Called with every other fault of the process held back (one at a time).
	using Handler = int (*)(void* exception_pc, void* fault_address, bool is_write);

	// Installs the fault handler once for the life of the process, after the crash handler. Gives
	// the calling thread an alternate signal stack; other threads that may fault need their own
	// (HostSignals::EnsureAlternateSignalStack).
	bool Install(Error* error = nullptr);
	bool IsInstalled();

	// The handler the faults are passed to; null passes every fault on.
	void SetHandler(Handler handler);

	// Handlers of memory that is not the VM's (shared memory another process may cut short), asked
	// in the order added when the main handler has not taken the fault. At most four; false when
	// there is no room. Adding one that is there already changes nothing.
	bool AddHandler(Handler handler);
	void RemoveHandler(Handler handler);
} // namespace PageFaultHandler
