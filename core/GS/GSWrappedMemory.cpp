#include "core/GS/GSWrappedMemory.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/linux/HostMemory.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

namespace
{
	struct Storage
	{
		void* base;
		size_t size;
		size_t copies;
		int fd;
	};

	// Storages that exist, with the shared-memory object behind each. Normally at most one.
	std::mutex s_mutex;
	std::vector<Storage> s_storages;
} // namespace

void* GSAllocateWrappedMemory(size_t size, size_t copies)
{
	std::lock_guard lock(s_mutex);

	// A second storage works, but it is not what the caller expects.
	GSR_ASSERT_MSG(s_storages.empty(), "Has no file mapping");

	const int fd = HostMemory::CreateSharedMemory("GS local memory", size);
	if (fd < 0)
	{
		Console::Error("Failed to create file mapping of size %zu. WIN API ERROR:%u", size, static_cast<unsigned>(errno));
		return nullptr;
	}

	uint8_t* const base = static_cast<uint8_t*>(HostMemory::ReserveAddressSpace(size * copies));
	if (base)
	{
		size_t copy = 0;
		for (; copy < copies; copy++)
		{
			if (!HostMemory::MapSharedMemoryAt(fd, 0, base + copy * size, size))
				break;
		}

		if (copy == copies)
		{
			s_storages.push_back({base, size, copies, fd});
			return base;
		}

		const int err = errno;
		Console::Error("Failed to map repeat %zu of size %zu.", copy, size);
		// Releasing the reservation also removes the copies mapped into it.
		HostMemory::ReleaseAddressSpace(base, size * copies);
		errno = err;
	}

	Console::Error("Failed to reserve VA space of size %zu. WIN API ERROR:%u", size, static_cast<unsigned>(errno));
	HostMemory::CloseSharedMemory(fd);
	return nullptr;
}

void GSFreeWrappedMemory(void* base, size_t size, size_t copies)
{
	std::lock_guard lock(s_mutex);

	for (auto it = s_storages.begin(); it != s_storages.end(); ++it)
	{
		if (it->base == base && it->size == size && it->copies == copies)
		{
			HostMemory::ReleaseAddressSpace(base, size * copies);
			HostMemory::CloseSharedMemory(it->fd);
			s_storages.erase(it);
			return;
		}
	}

	// Nothing of ours lives there: unmapping the range could tear down unrelated memory.
	GSR_FAIL("Has a file mapping");
}
