/*
 * Lets processes share memory by name, signal each other through named semaphores and notice when
 * another one exits. One side creates the mappings and events and the other opens them by the same
 * names; closing drops only this process's hold, while the name stays until it is removed or
 * replaced. A guarded mapping takes a slot in a table that the page-fault handler searches; the
 * handler swaps in zero pages when the object has shrunk and marks the slot lost, which
 * IsMappingLost then reports.
 */
#include "common/linux/HostIpc.h"

#include "common/Error.h"
#include "common/PageFaultHandler.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

struct HostIpc::Event
{
	sem_t* sem;
};

namespace
{
	constexpr mode_t OWNER_ONLY = S_IRUSR | S_IWUSR;

	// Guarded mappings. A slot's range is published (size, then base) before the fault handler may
	// look at it, and its base is cleared before the range is unmapped.
	struct GuardSlot
	{
		// Zero marks a free slot: GuardMapping looks for one and GuardFault skips it.
		std::atomic<uintptr_t> base{0};
		std::atomic<size_t> size{0};
		std::atomic<bool> lost{false};
	};
	constexpr int GUARD_SLOTS = 8;
	GuardSlot s_guards[GUARD_SLOTS];
	// Serialises the claiming and freeing of slots. GuardFault does not take it, since the signal
	// may have interrupted the very thread that holds it; the slot's atomics serve the handler
	// instead.
	std::mutex s_guard_mutex;

	// A fault inside a guarded mapping: its object was cut short by the other process. The whole
	// range becomes private zero pages, so the access (and every later one) reads zeros and writes
	// go nowhere; the owner sees the mapping lost. Runs in the signal handler: system calls only.
	int GuardFault(void* /*pc*/, void* address, bool /*is_write*/)
	{
		const uintptr_t at = reinterpret_cast<uintptr_t>(address);
		for (GuardSlot& slot : s_guards)
		{
			// Pairs with the release store in GuardMapping, so a non-zero base comes with the size
			// stored before it.
			const uintptr_t base = slot.base.load(std::memory_order_acquire);
			const size_t size = slot.size.load(std::memory_order_relaxed);
			// Subtracting avoids the overflow that base + size could have. With base 0x10000 and
			// size 0x2000, address 0x11FFF is 0x1FFF in and matches; 0x12000 is 0x2000 in and does
			// not.
			if (base == 0 || at < base || at - base >= size)
				continue;
			// Another thread's fault replaced the range already: the access finds the zero pages.
			if (slot.lost.load(std::memory_order_acquire))
				return 0;
			// MAP_FIXED replaces the pages in place, so pointers into the mapping stay valid and
			// the interrupted access can be retried at the same address.
			void* const replaced = mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE,
				MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
			if (replaced == MAP_FAILED)
				return 1;
			slot.lost.store(true, std::memory_order_release);
			return 0;
		}
		return 1;
	}

	bool MapDescriptor(int fd, size_t size, HostIpc::Mapping* mapping, Error* error)
	{
		void* const base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		if (base == MAP_FAILED)
		{
			Error::SetErrnoWithPrefix(error, "mmap() failed: ", errno);
			return false;
		}
		mapping->base = base;
		mapping->size = size;
		return true;
	}
} // namespace

bool HostIpc::CreateNamedMapping(const std::string& name, size_t size, Mapping* mapping, Error* error)
{
	// With the old name gone, O_EXCL below can succeed. A process that still maps the old object
	// keeps it and does not see the new one.
	shm_unlink(name.c_str());
	const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, OWNER_ONLY);
	if (fd < 0)
	{
		Error::SetErrnoWithPrefix(error, "shm_open() failed: ", errno);
		return false;
	}
	// A new object has length 0 until this call. An opener that comes before it finds the empty
	// object and gets *not_found.
	if (ftruncate(fd, static_cast<off_t>(size)) != 0)
	{
		Error::SetErrnoWithPrefix(error, "ftruncate() failed: ", errno);
		close(fd);
		shm_unlink(name.c_str());
		return false;
	}
	const bool mapped = MapDescriptor(fd, size, mapping, error);
	// The mapping keeps the object alive by itself, so the descriptor is not needed any longer.
	close(fd);
	if (!mapped)
		shm_unlink(name.c_str());
	return mapped;
}

bool HostIpc::OpenNamedMapping(const std::string& name, Mapping* mapping, bool* not_found, Error* error)
{
	*not_found = false;
	const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
	if (fd < 0)
	{
		*not_found = (errno == ENOENT);
		Error::SetErrnoWithPrefix(error, "shm_open() failed: ", errno);
		return false;
	}
	struct stat st = {};
	if (fstat(fd, &st) != 0 || st.st_size <= 0)
	{
		// Created but not sized yet: not there for the opener.
		*not_found = true;
		Error::SetString(error, "The shared-memory object is empty.");
		close(fd);
		return false;
	}
	const bool mapped = MapDescriptor(fd, static_cast<size_t>(st.st_size), mapping, error);
	close(fd);
	return mapped;
}

bool HostIpc::LockNamedMapping(const std::string& name, int* lock, bool* held, Error* error)
{
	*lock = -1;
	*held = false;
	// The lock belongs to this particular open of the object, not to the process, so a second call
	// from the same process is refused as well.
	const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
	if (fd < 0)
	{
		Error::SetErrnoWithPrefix(error, "shm_open() failed: ", errno);
		return false;
	}
	int rc;
	do
	{
		rc = flock(fd, LOCK_EX | LOCK_NB);
	} while (rc != 0 && errno == EINTR);
	if (rc != 0)
	{
		const int saved = errno;
		*held = (saved == EWOULDBLOCK);
		Error::SetErrnoWithPrefix(error, "flock() failed: ", saved);
		close(fd);
		return false;
	}
	*lock = fd;
	return true;
}

void HostIpc::UnlockNamedMapping(int* lock)
{
	// Closing the descriptor gives up the lock with it. The -1 stored afterwards makes a second
	// call do nothing.
	if (*lock >= 0)
		close(*lock);
	*lock = -1;
}

void HostIpc::CloseMapping(Mapping* mapping)
{
	if (mapping->guard >= 0)
	{
		std::lock_guard lock(s_guard_mutex);
		GuardSlot& slot = s_guards[mapping->guard];
		// Must come before munmap: the kernel may hand the same addresses to a new mapping, and a
		// fault there would otherwise match this slot and be overwritten with zero pages.
		slot.base.store(0, std::memory_order_release);
		slot.size.store(0, std::memory_order_relaxed);
		slot.lost.store(false, std::memory_order_relaxed);
	}
	if (mapping->base)
		munmap(mapping->base, mapping->size);
	mapping->base = nullptr;
	mapping->size = 0;
	mapping->guard = -1;
}

bool HostIpc::GuardMapping(Mapping* mapping, Error* error)
{
	if (mapping->guard >= 0)
		return true;
	if (!PageFaultHandler::IsInstalled() && !PageFaultHandler::Install(error))
		return false;
	if (!PageFaultHandler::AddHandler(&GuardFault))
	{
		Error::SetString(error, "No room for another page-fault handler.");
		return false;
	}

	std::lock_guard lock(s_guard_mutex);
	for (int i = 0; i < GUARD_SLOTS; i++)
	{
		GuardSlot& slot = s_guards[i];
		if (slot.base.load(std::memory_order_relaxed) != 0)
			continue;
		// Lost and size are set while base is still 0, when the handler ignores the slot; storing
		// base last, with release, makes them visible together.
		slot.lost.store(false, std::memory_order_relaxed);
		slot.size.store(mapping->size, std::memory_order_relaxed);
		slot.base.store(reinterpret_cast<uintptr_t>(mapping->base), std::memory_order_release);
		mapping->guard = i;
		return true;
	}
	Error::SetString(error, "Too many guarded shared-memory mappings.");
	return false;
}

// A mapping without a guard answers false, whatever happened to its object.
bool HostIpc::IsMappingLost(const Mapping& mapping)
{
	return mapping.guard >= 0 && s_guards[mapping.guard].lost.load(std::memory_order_acquire);
}

void HostIpc::RemoveNamedMapping(const std::string& name)
{
	shm_unlink(name.c_str());
}

HostIpc::Event* HostIpc::CreateNamedEvent(const std::string& name)
{
	// A semaphore left from an earlier run could still hold a signal; the new one starts at 0,
	// unsignalled.
	sem_unlink(name.c_str());
	sem_t* const sem = sem_open(name.c_str(), O_CREAT | O_EXCL, OWNER_ONLY, 0);
	return (sem == SEM_FAILED) ? nullptr : new Event{sem};
}

HostIpc::Event* HostIpc::OpenNamedEvent(const std::string& name)
{
	sem_t* const sem = sem_open(name.c_str(), 0);
	return (sem == SEM_FAILED) ? nullptr : new Event{sem};
}

void HostIpc::CloseEvent(Event* event)
{
	if (!event)
		return;
	sem_close(event->sem);
	delete event;
}

void HostIpc::RemoveNamedEvent(const std::string& name)
{
	sem_unlink(name.c_str());
}

void HostIpc::SetEvent(Event* event)
{
	if (!event)
		return;
	// An event holds at most one signal. Two setters racing may both post; the waiter then takes
	// one spare wake-up, which only costs a look at the ring.
	int value = 0;
	// Three sets before a wait leave the count at 1, so one wait succeeds and the next one blocks.
	if (sem_getvalue(event->sem, &value) == 0 && value > 0)
		return;
	sem_post(event->sem);
}

bool HostIpc::WaitEvent(Event* event, uint32_t timeout_ms)
{
	// The deadline is absolute, so repeating the wait after a signal does not lengthen it. At 10.7
	// s, a timeout of 2500 ms gives 12 s and 1200000000 ns, which is carried over to 13 s and
	// 200000000 ns.
	timespec deadline = {};
	clock_gettime(CLOCK_MONOTONIC, &deadline);
	deadline.tv_sec += timeout_ms / 1000;
	deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
	if (deadline.tv_nsec >= 1000000000L)
	{
		deadline.tv_sec++;
		deadline.tv_nsec -= 1000000000L;
	}
	if (!event)
	{
		// Without an event the time is still spent, so a caller that loops on this does not spin.
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
		return false;
	}
	for (;;)
	{
		if (sem_clockwait(event->sem, CLOCK_MONOTONIC, &deadline) == 0)
			return true;
		if (errno != EINTR)
			return false;
	}
}

int HostIpc::OpenProcessWatch(int64_t pid)
{
	// Checked before the narrowing cast, which would turn 4294967297 into process 1.
	if (pid <= 0 || pid > INT32_MAX)
		return -1;
	// The descriptor stays tied to this one process, even if its id is later given to another.
	return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

bool HostIpc::ProcessExists(int64_t pid)
{
	// To kill, 0 and negative ids mean process groups, so they must not get through.
	if (pid <= 0 || pid > INT32_MAX)
		return false;
	// Signal 0 delivers nothing and only checks the target. EPERM therefore counts as existing, as
	// does an exited process its parent has not yet reaped.
	return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool HostIpc::HasProcessExited(int watch)
{
	if (watch < 0)
		return false;
	pollfd fd = {watch, POLLIN, 0};
	// The zero timeout makes this a query that does not block; a process descriptor turns readable
	// when its process ends.
	return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void HostIpc::CloseProcessWatch(int watch)
{
	if (watch >= 0)
		close(watch);
}
