// The worker host the menus' tests give the full-screen UI's background workers: for its lifetime it
// stands in the UI's state (FullscreenUI::State().worker_host) and passes each call on to the
// program's host until the test takes the call over: then the test runs the GS thread's work itself
// (the test's thread stands for the GS thread), has the thread starts refused, or sees each progress
// entry's step right after the program's host made it. Made and destroyed on the test's thread, with
// no worker running; the host that stood before comes back when it is destroyed.
#pragma once

#include "core/FullscreenUI/FullscreenUIWorkerHost.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TestWorkerHost final : public FullscreenUI::FullscreenUIWorkerHost
{
public:
	enum class ProgressStep
	{
		Opened,
		Updated,
		Closed,
	};
	// Called after the program's host opened, updated or closed a progress entry, on the thread
	// that asked for it, with the entry's id (null: none).
	using ProgressObserver = void (*)(const char* id, ProgressStep step);

	TestWorkerHost();
	~TestWorkerHost() override;
	TestWorkerHost(const TestWorkerHost&) = delete;
	TestWorkerHost& operator=(const TestWorkerHost&) = delete;

	// While held, the work any thread queues for the GS thread is kept for the test instead of the
	// GS thread's queue. Releasing drops what is still kept.
	void HoldGSQueue(bool hold);
	// Runs what was kept, in order, on the calling thread (also what that work queues in turn); the
	// number run.
	size_t RunHeldGSWork();
	// The work kept and not yet run.
	size_t GetHeldGSWorkCount();
	// Waits until at least `count` callables are kept.
	void WaitForHeldGSWork(size_t count);

	// While set, the workers' thread starts fail as when the system refuses a thread.
	void FailThreadStarts(bool fail);

	void SetProgressObserver(ProgressObserver observer);

	void QueueOnGSThread(std::function<void()> func) override;
	bool StartThread(Threading::Thread& thread, Threading::Thread::EntryPoint entry) override;
	void OpenProgressDialog(const char* id, std::string message, int32_t min, int32_t max, int32_t value) override;
	void UpdateProgressDialog(const char* id, std::string message, int32_t min, int32_t max, int32_t value) override;
	void CloseProgressDialog(const char* id) override;

private:
	void NotifyProgress(const char* id, ProgressStep step);

	FullscreenUI::FullscreenUIWorkerHost* m_previous;

	std::mutex m_mutex;
	std::condition_variable m_cv;
	bool m_held = false;
	std::vector<std::function<void()>> m_work;

	std::atomic<bool> m_fail_starts{false};
	std::atomic<ProgressObserver> m_progress_observer{nullptr};
};
