// The calls the full-screen UI's background workers make to the rest of the program, wrapped at
// the link (GNU ld --wrap) in a test program linked with WorkerCalls.cmake: work queued for the GS
// thread, thread starts and progress entries. Each wrapper forwards to the real function until a
// test takes over its call: then the test runs the GS thread's work itself (the test's thread stands
// for the GS thread), refuses the thread starts of its own thread, or sees each progress entry's step
// right after the real function made it. Calls inside the object file that defines the function are
// not seen. A test that takes over a call gives it back in its tear-down.
#pragma once

#include <cstddef>

namespace WorkerCalls
{
	// While held, the callables any thread queues with MTGS::QueueOnGSThread are kept for the test
	// instead of the GS thread's queue. Releasing drops what is still kept.
	void HoldGSQueue(bool hold);
	// Runs what was kept, in order, on the calling thread (also what the callables queue in turn);
	// the number run.
	size_t RunHeldGSWork();
	// Callables kept and not yet run.
	size_t GetHeldGSWorkCount();
	// Waits until at least `count` callables are kept.
	void WaitForHeldGSWork(size_t count);

	// While set, Threading::Thread::Start called on the calling thread fails as when the system
	// refuses a thread (other threads start theirs).
	void FailThreadStartsHere(bool fail);

	enum class ProgressStep
	{
		Opened,
		Updated,
		Closed,
	};
	// Called after ImGuiFullscreen's OpenProgressDialog, UpdateProgressDialog and CloseProgressDialog
	// on the thread that called them, with the entry's id (null: none).
	using ProgressObserver = void (*)(const char* id, ProgressStep step);
	void SetProgressObserver(ProgressObserver observer);
} // namespace WorkerCalls
