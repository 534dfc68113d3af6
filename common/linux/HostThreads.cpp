// Threads, thread handles, semaphores and precise sleeps on POSIX threads.

#include "common/Assertions.h"
#include "common/HostSys.h"
#include "common/Threading.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

// Handles are stored as uintptr_t, with 0 for "no thread", so a pthread_t must survive the cast
// there and back.
static_assert(sizeof(pthread_t) <= sizeof(uintptr_t));

namespace
{
	constexpr size_t MIN_STACK_SIZE = 64 * 1024;

	pthread_t ToPthread(uintptr_t handle)
	{
		return static_cast<pthread_t>(handle);
	}

	int CPUClockOf(pthread_t thread)
	{
		clockid_t clock;
		// On failure 0 is returned, which can't be mistaken for a thread's clock because
		// IsThreadCPUClock accepts only negative ids.
		if (pthread_getcpuclockid(thread, &clock) != 0)
			return 0;
		return static_cast<int>(clock);
	}

	// Thread CPU-time clocks are negative numbers; 0 marks "none".
	bool IsThreadCPUClock(int clock)
	{
		return clock < 0;
	}

	void* ThreadProc(void* param)
	{
		// Takes ownership of the copy Start() allocated, so it is freed once the entry point
		// returns.
		std::unique_ptr<Threading::Thread::EntryPoint> func(static_cast<Threading::Thread::EntryPoint*>(param));
		(*func)();
		return nullptr;
	}

	sem_t* GetSem(unsigned char* storage)
	{
		return reinterpret_cast<sem_t*>(storage);
	}
} // namespace

Threading::ThreadHandle::ThreadHandle() = default;

Threading::ThreadHandle::ThreadHandle(ThreadHandle&& handle) noexcept
	: m_native_handle(handle.m_native_handle)
	, m_native_cpu_clock(handle.m_native_cpu_clock)
{
	handle.m_native_handle = 0;
	handle.m_native_cpu_clock = 0;
}

Threading::ThreadHandle::~ThreadHandle()
{
	Close();
}

Threading::ThreadHandle& Threading::ThreadHandle::operator=(ThreadHandle&& handle) noexcept
{
	if (this != &handle)
	{
		Close();
		m_native_handle = handle.m_native_handle;
		m_native_cpu_clock = handle.m_native_cpu_clock;
		handle.m_native_handle = 0;
		handle.m_native_cpu_clock = 0;
	}
	return *this;
}

void Threading::ThreadHandle::Close()
{
	// A handle to a running thread owns no system resource here; joinable threads are released
	// by Thread itself.
	m_native_handle = 0;
	m_native_cpu_clock = 0;
}

Threading::ThreadHandle Threading::ThreadHandle::GetForCallingThread()
{
	ThreadHandle ret;
	const pthread_t self = pthread_self();
	ret.m_native_handle = static_cast<uintptr_t>(self);
	ret.m_native_cpu_clock = CPUClockOf(self);
	return ret;
}

uint64_t Threading::ThreadHandle::GetCPUTime() const
{
	if (!m_native_handle || !IsThreadCPUClock(m_native_cpu_clock))
		return 0;

	timespec ts;
	if (clock_gettime(static_cast<clockid_t>(m_native_cpu_clock), &ts) != 0)
		return 0;

	const unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);

	// Express the time in cycles of the processor clock that callers divide by.
	const uint64_t clock_hz = HostSys::GetProcessorClockHz();
	// With no known clock rate the result stays in nanoseconds.
	if (clock_hz == 0)
		return static_cast<uint64_t>(ns);
	// The product needs 128 bits: at 3 GHz it would overflow 64 bits after about 6 seconds of CPU
	// time. For 2 seconds at that rate the result is 6000000000 cycles.
	return static_cast<uint64_t>(ns * clock_hz / 1000000000u);
}

bool Threading::ThreadHandle::SetAffinity(uint64_t processor_mask) const
{
	if (!m_native_handle)
		return false;

	cpu_set_t set;
	CPU_ZERO(&set);
	// A mask of 0 means no restriction, so every processor the set can hold is allowed.
	if (processor_mask == 0)
	{
		for (int i = 0; i < CPU_SETSIZE; i++)
			CPU_SET(i, &set);
	}
	else
	{
		// Bit i stands for processor i: a mask of 0x5 allows processors 0 and 2. Processors from
		// 64 up can't be chosen this way.
		for (int i = 0; i < 64; i++)
		{
			if (processor_mask & (uint64_t(1) << i))
				CPU_SET(i, &set);
		}
	}

	return pthread_setaffinity_np(ToPthread(m_native_handle), sizeof(set), &set) == 0;
}

Threading::Thread::Thread() = default;

Threading::Thread::~Thread()
{
	if (m_native_handle)
	{
		GSR_FAIL("Thread should be detached or joined at destruction");
		pthread_detach(ToPthread(m_native_handle));
		Close();
	}
}

void Threading::Thread::SetStackSize(uint32_t size)
{
	GSR_ASSERT_MSG(!m_native_handle, "Can't change the stack size on a started thread");
	m_stack_size = size;
}

bool Threading::Thread::Start(EntryPoint func)
{
	if (m_native_handle)
	{
		// Replacing the handle would leave the running thread impossible to join.
		GSR_FAIL("Can't start an already-started thread");
		return false;
	}

	pthread_attr_t attr;
	if (pthread_attr_init(&attr) != 0)
		return false;

	if (m_stack_size != 0)
	{
		// Tiny stacks are raised to a usable minimum and whole pages, as the other host does.
		const size_t page_size = static_cast<size_t>(std::max<long>(sysconf(_SC_PAGESIZE), 4096));
		size_t stack_size = std::max<size_t>({m_stack_size, static_cast<size_t>(PTHREAD_STACK_MIN), MIN_STACK_SIZE});
		// Rounds up to whole pages: with 4096-byte pages, 200000 becomes 49 pages, or 200704
		// bytes.
		stack_size = (stack_size + page_size - 1) / page_size * page_size;
		if (pthread_attr_setstacksize(&attr, stack_size) != 0)
		{
			pthread_attr_destroy(&attr);
			return false;
		}
	}

	// The new thread may outlive this call, so it gets a heap copy of the function. ThreadProc
	// frees it; if no thread was created, the delete below does.
	EntryPoint* copy = new EntryPoint(std::move(func));
	pthread_t thread;
	const int res = pthread_create(&thread, &attr, ThreadProc, copy);
	pthread_attr_destroy(&attr);
	if (res != 0)
	{
		delete copy;
		return false;
	}

	// The new thread may already be running by now, so its entry point can't count on these fields
	// being set.
	m_native_handle = static_cast<uintptr_t>(thread);
	m_native_cpu_clock = CPUClockOf(thread);
	return true;
}

void Threading::Thread::Join()
{
	if (!m_native_handle)
	{
		GSR_FAIL("Can't join without a thread");
		return;
	}

	const pthread_t thread = ToPthread(m_native_handle);
	if (pthread_join(thread, nullptr) != 0)
	{
		GSR_FAIL("pthread_join() for thread join failed");
		pthread_detach(thread);
	}
	// Clears the handle, so the destructor finds nothing left to release and Start() can be used
	// again.
	Close();
}

void Threading::SetNameOfCurrentThread(const char* name)
{
	// The kernel keeps 15 bytes and the terminator; cut on a UTF-8 character boundary.
	char buf[16];
	// A result of 16 means no terminator was found in the first 16 bytes, so the name is too long.
	// A null name is treated as empty.
	size_t len = name ? strnlen(name, sizeof(buf)) : 0;
	if (len >= sizeof(buf))
	{
		len = sizeof(buf) - 1;
		// If the first byte cut off continues a character, back up to that character's lead byte
		// and drop it whole. With 14 ASCII letters and a two-byte character, len goes from 15 to
		// 14.
		while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80)
			len--;
	}
	if (len > 0)
		std::memcpy(buf, name, len);
	buf[len] = '\0';
	pthread_setname_np(pthread_self(), buf);
}

Threading::KernelSemaphore::KernelSemaphore()
{
	static_assert(sizeof(m_sema) >= sizeof(sem_t) && alignof(sem_t) <= 8);
	// The semaphore is built inside the object's own byte array. It starts at 0, so Wait() blocks
	// until a Post().
	new (m_sema) sem_t;
	sem_init(GetSem(m_sema), 0, 0);
}

Threading::KernelSemaphore::~KernelSemaphore()
{
	sem_destroy(GetSem(m_sema));
}

void Threading::KernelSemaphore::Post()
{
	sem_post(GetSem(m_sema));
}

void Threading::KernelSemaphore::Wait()
{
	// A signal handler can interrupt the wait; trying again ensures that an interruption isn't
	// taken for a post.
	while (sem_wait(GetSem(m_sema)) != 0 && errno == EINTR)
	{
	}
}

void Threading::SleepUntil(uint64_t ticks)
{
	// The signed view of the difference makes a past deadline negative instead of huge: 100 - 150
	// gives -50, and the call returns at once.
	const int64_t remaining = static_cast<int64_t>(ticks - HostSys::GetTickCount());
	if (remaining <= 0)
		return;

	// Less than one 100-ns unit ahead is not worth a sleep.
	const uint64_t frequency = HostSys::GetTickFrequency();
	if (static_cast<unsigned __int128>(remaining) * 10000000u < frequency)
		return;

	// The tick count is used directly as a CLOCK_MONOTONIC time, which works only while
	// GetTickCount() reads that same clock.
	const unsigned __int128 ns = static_cast<unsigned __int128>(ticks) * 1000000000u / frequency;
	timespec ts;
	ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
	ts.tv_nsec = static_cast<long>(ns % 1000000000u);
	// The deadline is absolute, so restarting after a signal doesn't lengthen the sleep. The error
	// is the return value here, not errno.
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
	{
	}
}
