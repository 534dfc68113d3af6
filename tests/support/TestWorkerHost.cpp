#include "tests/support/TestWorkerHost.h"

#include "common/Threading.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
	struct HeldQueue
	{
		std::mutex mutex;
		std::condition_variable cv;
		bool held = false;
		std::vector<std::function<void()>> work;
	};

	HeldQueue& TheQueue()
	{
		static HeldQueue queue;
		return queue;
	}

	std::mutex s_failing_mutex;
	std::thread::id s_failing_thread;
	std::atomic<bool> s_failing{false};

	std::atomic<WorkerCalls::ProgressObserver> s_progress_observer{nullptr};

	void NotifyProgress(const char* id, WorkerCalls::ProgressStep step)
	{
		if (const WorkerCalls::ProgressObserver observer = s_progress_observer.load())
			observer(id, step);
	}
} // namespace

extern "C" void __real__ZN4MTGS15QueueOnGSThreadESt8functionIFvvEE(std::function<void()> func);
extern "C" void __wrap__ZN4MTGS15QueueOnGSThreadESt8functionIFvvEE(std::function<void()> func)
{
	HeldQueue& q = TheQueue();
	{
		std::unique_lock lock(q.mutex);
		if (q.held)
		{
			if (func)
				q.work.push_back(std::move(func));
			q.cv.notify_all();
			return;
		}
	}
	__real__ZN4MTGS15QueueOnGSThreadESt8functionIFvvEE(std::move(func));
}

extern "C" bool __real__ZN9Threading6Thread5StartESt8functionIFvvEE(
	Threading::Thread* self, Threading::Thread::EntryPoint func);
extern "C" bool __wrap__ZN9Threading6Thread5StartESt8functionIFvvEE(
	Threading::Thread* self, Threading::Thread::EntryPoint func)
{
	if (s_failing.load(std::memory_order_acquire))
	{
		std::unique_lock lock(s_failing_mutex);
		if (s_failing.load(std::memory_order_relaxed) && s_failing_thread == std::this_thread::get_id())
			return false;
	}
	return __real__ZN9Threading6Thread5StartESt8functionIFvvEE(self, std::move(func));
}

extern "C" void __real__ZN15ImGuiFullscreen18OpenProgressDialogEPKcNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiii(
	const char* id, std::string message, int min, int max, int value);
extern "C" void __wrap__ZN15ImGuiFullscreen18OpenProgressDialogEPKcNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiii(
	const char* id, std::string message, int min, int max, int value)
{
	__real__ZN15ImGuiFullscreen18OpenProgressDialogEPKcNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiii(
		id, std::move(message), min, max, value);
	NotifyProgress(id, WorkerCalls::ProgressStep::Opened);
}

extern "C" void __real__ZN15ImGuiFullscreen20UpdateProgressDialogEPKcNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiii(
	const char* id, std::string message, int min, int max, int value);
extern "C" void __wrap__ZN15ImGuiFullscreen20UpdateProgressDialogEPKcNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiii(
	const char* id, std::string message, int min, int max, int value)
{
	__real__ZN15ImGuiFullscreen20UpdateProgressDialogEPKcNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiii(
		id, std::move(message), min, max, value);
	NotifyProgress(id, WorkerCalls::ProgressStep::Updated);
}

extern "C" void __real__ZN15ImGuiFullscreen19CloseProgressDialogEPKc(const char* id);
extern "C" void __wrap__ZN15ImGuiFullscreen19CloseProgressDialogEPKc(const char* id)
{
	__real__ZN15ImGuiFullscreen19CloseProgressDialogEPKc(id);
	NotifyProgress(id, WorkerCalls::ProgressStep::Closed);
}

void WorkerCalls::HoldGSQueue(bool hold)
{
	std::vector<std::function<void()>> dropped;
	HeldQueue& q = TheQueue();
	std::unique_lock lock(q.mutex);
	q.held = hold;
	if (!hold)
		dropped.swap(q.work);
	lock.unlock();
}

size_t WorkerCalls::RunHeldGSWork()
{
	HeldQueue& q = TheQueue();
	size_t count = 0;
	for (;;)
	{
		std::vector<std::function<void()>> work;
		{
			std::unique_lock lock(q.mutex);
			work.swap(q.work);
		}
		if (work.empty())
			return count;
		for (std::function<void()>& func : work)
			func();
		count += work.size();
	}
}

size_t WorkerCalls::GetHeldGSWorkCount()
{
	HeldQueue& q = TheQueue();
	std::unique_lock lock(q.mutex);
	return q.work.size();
}

void WorkerCalls::WaitForHeldGSWork(size_t count)
{
	HeldQueue& q = TheQueue();
	std::unique_lock lock(q.mutex);
	q.cv.wait(lock, [&q, count]() { return q.work.size() >= count; });
}

void WorkerCalls::FailThreadStartsHere(bool fail)
{
	std::unique_lock lock(s_failing_mutex);
	s_failing_thread = std::this_thread::get_id();
	s_failing.store(fail, std::memory_order_release);
}

void WorkerCalls::SetProgressObserver(ProgressObserver observer)
{
	s_progress_observer.store(observer);
}
