/*
 * Stands in front of the full-screen UI's current worker host for as long as the object lives,
 * passing calls on to the host it replaced. While the GS queue is held, queued functions collect
 * here under the mutex until the test runs them; releasing the hold discards them unrun. Thread
 * starts can be made to fail, and progress calls are reported to an observer.
 */
#include "tests/support/TestWorkerHost.h"

#include "core/FullscreenUI/FullscreenUIState.h"

#include <utility>

// Nested instances must end in reverse order, since each puts back the host it found.
TestWorkerHost::TestWorkerHost()
	: m_previous(FullscreenUI::State().worker_host.exchange(this, std::memory_order_acq_rel))
{
}

TestWorkerHost::~TestWorkerHost()
{
	FullscreenUI::State().worker_host.store(m_previous, std::memory_order_release);
	HoldGSQueue(false);
}

void TestWorkerHost::QueueOnGSThread(std::function<void()> func)
{
	{
		std::unique_lock lock(m_mutex);
		if (m_held)
		{
			// An empty function is discarded while held.
			if (func)
				m_work.push_back(std::move(func));
			m_cv.notify_all();
			return;
		}
	}
	// Called with the mutex released, so a function run in place may queue more work.
	m_previous->QueueOnGSThread(std::move(func));
}

bool TestWorkerHost::StartThread(Threading::Thread& thread, Threading::Thread::EntryPoint entry)
{
	if (m_fail_starts.load(std::memory_order_acquire))
		return false;
	return m_previous->StartThread(thread, std::move(entry));
}

void TestWorkerHost::OpenProgressDialog(const char* id, std::string message, int32_t min, int32_t max, int32_t value)
{
	// The previous host goes first, so the observer is told of a step already passed on.
	m_previous->OpenProgressDialog(id, std::move(message), min, max, value);
	NotifyProgress(id, ProgressStep::Opened);
}

void TestWorkerHost::UpdateProgressDialog(const char* id, std::string message, int32_t min, int32_t max, int32_t value)
{
	m_previous->UpdateProgressDialog(id, std::move(message), min, max, value);
	NotifyProgress(id, ProgressStep::Updated);
}

void TestWorkerHost::CloseProgressDialog(const char* id)
{
	m_previous->CloseProgressDialog(id);
	NotifyProgress(id, ProgressStep::Closed);
}

void TestWorkerHost::NotifyProgress(const char* id, ProgressStep step)
{
	if (const ProgressObserver observer = m_progress_observer.load())
		observer(id, step);
}

void TestWorkerHost::HoldGSQueue(bool hold)
{
	// Declared outside the lock's reach: the functions are destroyed after the unlock, so a
	// capture's destructor may call back here.
	std::vector<std::function<void()>> dropped;
	std::unique_lock lock(m_mutex);
	m_held = hold;
	if (!hold)
		dropped.swap(m_work);
	lock.unlock();
}

size_t TestWorkerHost::RunHeldGSWork()
{
	size_t count = 0;
	for (;;)
	{
		// Work runs unlocked, and work it queues while held is taken by the next pass: two
		// functions, one queuing a third, return 3.
		std::vector<std::function<void()>> work;
		{
			std::unique_lock lock(m_mutex);
			work.swap(m_work);
		}
		if (work.empty())
			return count;
		for (std::function<void()>& func : work)
			func();
		count += work.size();
	}
}

size_t TestWorkerHost::GetHeldGSWorkCount()
{
	std::unique_lock lock(m_mutex);
	return m_work.size();
}

void TestWorkerHost::WaitForHeldGSWork(size_t count)
{
	std::unique_lock lock(m_mutex);
	// Waits without a timeout, so the queue must be held for the count to be reached.
	m_cv.wait(lock, [this, count]() { return m_work.size() >= count; });
}

void TestWorkerHost::FailThreadStarts(bool fail)
{
	m_fail_starts.store(fail, std::memory_order_release);
}

void TestWorkerHost::SetProgressObserver(ProgressObserver observer)
{
	m_progress_observer.store(observer);
}
