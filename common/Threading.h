// Threading: threads, thread handles, kernel semaphores, the work semaphore that wakes worker
// threads, calibrated short spins and precise sleeps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Threading
{
	// A handle to one thread, for CPU-time queries and processor affinity. Empty when default
	// constructed or moved from. Move-only.
	class ThreadHandle
	{
	public:
		ThreadHandle();
		ThreadHandle(ThreadHandle&& handle) noexcept;
		ThreadHandle(const ThreadHandle&) = delete;
		~ThreadHandle();

		ThreadHandle& operator=(ThreadHandle&& handle) noexcept;
		ThreadHandle& operator=(const ThreadHandle&) = delete;

		// A handle to the calling thread.
		static ThreadHandle GetForCallingThread();

		explicit operator bool() const { return m_native_handle != 0; }

		// Processor time the thread has consumed, in cycles of HostSys::GetProcessorClockHz()
		// (so that cycles / clock gives seconds). 0 for an empty handle.
		uint64_t GetCPUTime() const;

		// Restricts the thread to the processors whose bits are set; 0 allows every processor.
		// True when the system accepted the mask.
		bool SetAffinity(uint64_t processor_mask) const;

	protected:
		void Close();

		// pthread_t of the thread, 0 when empty.
		uintptr_t m_native_handle = 0;
		// CPU-time clock of the thread, valid while m_native_handle is set.
		int m_native_cpu_clock = 0;
	};

	// A joinable thread. Start() runs a function object on a new thread; Join() waits for it.
	// A started thread must be joined before the object is destroyed.
	class Thread : public ThreadHandle
	{
	public:
		using EntryPoint = std::function<void()>;

		Thread();
		Thread(const Thread&) = delete;
		Thread& operator=(const Thread&) = delete;
		~Thread();


		// Stack size in bytes for the next Start(); 0 uses the system default. Only before Start().
		void SetStackSize(uint32_t size);

		// Moves the function into storage owned by the new thread, which runs and destroys it.
		// False when the thread could not be created.
		bool Start(EntryPoint func);

		// Waits for the thread to end and empties the object.
		void Join();

	private:
		uint32_t m_stack_size = 0;
	};

	// Runs job(0) to job(count - 1) on up to `max_threads` threads, the calling thread among them
	// (0: one per processor), each thread taking the next job not yet taken, and returns when every
	// job has run. A helper thread that cannot start leaves its share to the others, so every job
	// runs even when none starts.
	void RunSideBySide(size_t count, uint32_t max_threads, const std::function<void(size_t)>& job);

	// Names the calling thread for debuggers and system tools (cut to 15 bytes).
	void SetNameOfCurrentThread(const char* name);

	// A counting semaphore of the operating system, starting at 0.
	class KernelSemaphore
	{
	public:
		KernelSemaphore();
		KernelSemaphore(const KernelSemaphore&) = delete;
		KernelSemaphore& operator=(const KernelSemaphore&) = delete;
		~KernelSemaphore();

		void Post();
		void Wait();

	private:
		// Storage for the host semaphore object.
		alignas(8) unsigned char m_sema[32];
	};

	// The wake-up point of one worker thread. One thread is the worker; any number of producers
	// may post work, and one producer at a time may wait for the worker to drain.
	//
	// State word: 0 or more while the worker is awake, with the count of untaken notifications in
	// bits 0-29 (2 per notification) and bit 30 set while a producer waits for empty; -1 while the
	// worker sleeps; -2 while it spins; 0x80000000 (plus later notifications) once killed.
	class WorkSemaphore
	{
	public:
		static constexpr int32_t STATE_SLEEPING = -1;
		static constexpr int32_t STATE_SPINNING = -2;
		static constexpr int32_t STATE_DEAD = INT32_MIN;
		static constexpr int32_t STATE_FLAG_WAITING_EMPTY = 0x40000000;
		static constexpr int32_t STATE_NOTIFICATION_MASK = 0x3FFFFFFF;

		// Worker: returns once work was posted, sleeping until then.
		void WaitForWork();
		// Worker: as WaitForWork(), but spins up to the spin limit before it sleeps.
		void WaitForWorkWithSpin();
		// Worker: takes posted work without blocking; false (and marked idle) when there is none.
		bool CheckForWork();

		// Producer: call after the work is visible to the worker.
		void PostWork();
		void NotifyOfWork() { PostWork(); }

		// Producer: returns once the worker has taken all posted work and gone idle; false when
		// the worker was killed.
		bool WaitForEmpty();
		// Producer: as WaitForEmpty(), but spins up to the spin limit before it sleeps.
		bool WaitForEmptyWithSpin();

		// Marks the worker dead and wakes a producer waiting for empty. Final until Reset().
		void Kill();
		// Back to the awake state with nothing posted; only while no thread uses the semaphore.
		void Reset();

		// Current state word, for diagnostics.
		int32_t GetState() const { return m_state.load(std::memory_order_relaxed); }

	private:
		KernelSemaphore m_sema;
		KernelSemaphore m_empty_sema;
		std::atomic<int32_t> m_state{0};
	};

	// Busy-waits for about 500 ns with PAUSE instructions; returns the nanoseconds spent. The
	// first call calibrates.
	uint32_t SpinWait();

	// Measures the duration of one multi-pause (eight PAUSE instructions).
	void SpinWaitCalibrate();

	// How long the spinning waits spin before they sleep, in nanoseconds: "WAIT_SPIN_MICROSECONDS"
	// x 1000 when that variable is set, else 50000. Read from the environment before main() runs.
	uint64_t GetSpinLimit();

	// Reads "WAIT_SPIN_MICROSECONDS" again and makes the result the spin limit.
	void ReloadSpinLimit();

	// Sleeps until the tick counter (HostSys::GetTickCount) reaches `ticks`. Returns at once for
	// a time in the past or less than 100 ns ahead.
	void SleepUntil(uint64_t ticks);
} // namespace Threading
