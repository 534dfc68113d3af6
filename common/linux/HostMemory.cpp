#include "common/linux/HostMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

int HostMemory::CreateSharedMemory(const char* name, size_t size)
{
	const int fd = memfd_create(name ? name : "", MFD_CLOEXEC);
	if (fd < 0)
		return -1;

	if (ftruncate(fd, static_cast<off_t>(size)) != 0)
	{
		CloseSharedMemory(fd);
		return -1;
	}

	return fd;
}

void HostMemory::CloseSharedMemory(int fd)
{
	if (fd < 0)
		return;

	const int saved = errno;
	close(fd);
	errno = saved;
}

void* HostMemory::ReserveAddressSpace(size_t size)
{
	void* const ptr = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	return (ptr == MAP_FAILED) ? nullptr : ptr;
}

bool HostMemory::MapSharedMemoryAt(int fd, size_t offset, void* address, size_t size)
{
	void* const ptr = mmap(address, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd,
		static_cast<off_t>(offset));
	if (ptr == MAP_FAILED)
		return false;
	if (ptr != address)
	{
		// MAP_FIXED never moves a mapping; treat anything else as a failure and undo it.
		munmap(ptr, size);
		errno = EINVAL;
		return false;
	}
	return true;
}

bool HostMemory::ReleaseAddressSpace(void* address, size_t size)
{
	return (munmap(address, size) == 0);
}

void* HostMemory::AllocateZeroedPages(size_t size)
{
	void* const ptr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return (ptr == MAP_FAILED) ? nullptr : ptr;
}

bool HostMemory::DiscardPages(void* address, size_t size)
{
	// Private anonymous pages read as zero again once they are dropped.
	return (madvise(address, size, MADV_DONTNEED) == 0);
}

bool HostMemory::AdviseHugePages(void* address, size_t size)
{
	return (madvise(address, size, MADV_HUGEPAGE) == 0);
}

bool HostMemory::PopulateMemory(void* address, size_t size)
{
	// Each page takes a locked OR of zero: a write as far as the MMU is concerned, so the page is
	// backed, but one that changes no byte, and that is atomic with any store another thread makes
	// to the same byte meanwhile. The kernel's own populate call would hold the address space's
	// lock for every page it backs, and a thread mapping a library (every dlopen) would wait
	// behind it; a fault takes only the lock of its own mapping.
	const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
	const uintptr_t start = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
	const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size) & ~(page - 1);
	for (uintptr_t p = start; p < end; p += page)
		__asm__ __volatile__("lock orb $0, %0" : "+m"(*reinterpret_cast<volatile uint8_t*>(p)) : : "memory");
	return true;
}

// ---------------------------------------------------------------------------------------------
// HostSys memory services

#include "common/HostSys.h"

#include <fmt/format.h>

#include <cstdio>

int HostMemory::ProtectionFlags(const PageProtectionMode& mode)
{
	if (!mode.read)
		return PROT_NONE;
	return PROT_READ | (mode.write ? PROT_WRITE : 0) | (mode.execute ? PROT_EXEC : 0);
}

bool HostSys::MemProtect(void* address, size_t size, const PageProtectionMode& mode)
{
	return (mprotect(address, size, HostMemory::ProtectionFlags(mode)) == 0);
}

std::string HostSys::GetFileMappingName(const char* prefix)
{
	return fmt::format("{}_{}", prefix, static_cast<long>(getpid()));
}

HostSys::SharedMemoryHandle HostSys::CreateSharedMemory(const char* name, uint64_t size)
{
	const int fd = HostMemory::CreateSharedMemory(name, static_cast<size_t>(size));
	return (fd < 0) ? INVALID_SHARED_MEMORY : fd;
}

void HostSys::DestroySharedMemory(SharedMemoryHandle handle)
{
	HostMemory::CloseSharedMemory(handle);
}

bool HostSys::DiscardSharedMemory(SharedMemoryHandle handle, uint64_t offset, uint64_t size)
{
	if (handle < 0)
		return false;
	if (size == 0)
		return true;
	return (fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
				static_cast<off_t>(size)) == 0);
}

uint32_t HostSys::GetMaxMemoryMappings()
{
	FILE* fp = std::fopen("/proc/sys/vm/max_map_count", "r");
	if (!fp)
		return 0;
	unsigned long value = 0;
	if (std::fscanf(fp, "%lu", &value) != 1)
		value = 0;
	std::fclose(fp);
	return static_cast<uint32_t>(std::min<unsigned long>(value, UINT32_MAX));
}

uint64_t HostSys::GetAddressSpaceLeft()
{
	struct rlimit limit;
	if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
		return UINT64_MAX;

	// The first field of statm: the pages the process maps.
	FILE* fp = std::fopen("/proc/self/statm", "r");
	if (!fp)
		return UINT64_MAX;
	unsigned long long pages = 0;
	const bool read = std::fscanf(fp, "%llu", &pages) == 1;
	std::fclose(fp);
	const long page_size = sysconf(_SC_PAGESIZE);
	if (!read || page_size <= 0)
		return UINT64_MAX;

	const uint64_t mapped = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
	const uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
	return (mapped < cap) ? (cap - mapped) : 0;
}

uint32_t HostSys::GetMemoryMappingCount()
{
	// One line per mapping.
	FILE* fp = std::fopen("/proc/self/maps", "r");
	if (!fp)
		return 0;
	uint32_t lines = 0;
	char buffer[4096];
	size_t read;
	while ((read = std::fread(buffer, 1, sizeof(buffer), fp)) > 0)
	{
		for (size_t i = 0; i < read; i++)
			lines += (buffer[i] == '\n');
	}
	std::fclose(fp);
	return lines;
}
