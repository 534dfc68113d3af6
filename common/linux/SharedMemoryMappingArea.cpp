// SharedMemoryMappingArea on Linux: the reservation is one PROT_NONE mapping; views replace parts
// of it with MAP_FIXED and are replaced by PROT_NONE again when unmapped, so the range never leaves
// the reservation. The free ranges are bookkeeping only: the kernel splits and merges its own
// mappings.
#include "common/SharedMemoryMappingArea.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/linux/HostMemory.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace
{
	// Puts the range back into the reservation: no access, no backing.
	bool ReplaceWithReservation(void* address, size_t size)
	{
		// One call swaps the pages. An munmap() first would leave a hole that another thread's
		// mmap() could land in. A failure returns MAP_FAILED, which differs from the address.
		void* const ptr = mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
		return ptr == address;
	}
} // namespace

SharedMemoryMappingArea::SharedMemoryMappingArea(uint8_t* base, size_t size)
	: m_base(base)
	, m_size(size)
{
	// Each entry maps the start of a free range to its exclusive end, both as offsets from m_base.
	// At first the whole area is one range.
	m_placeholders.emplace(0, size);
}

std::unique_ptr<SharedMemoryMappingArea> SharedMemoryMappingArea::Create(size_t size)
{
	GSR_ASSERT_MSG((size % HostSys::HOST_PAGE_SIZE) == 0 && size > 0, "Size is page aligned");
	void* const base = HostMemory::ReserveAddressSpace(size);
	if (!base)
		return nullptr;
	// The object now owns the reservation, and its destructor gives it back.
	return std::unique_ptr<SharedMemoryMappingArea>(new SharedMemoryMappingArea(static_cast<uint8_t*>(base), size));
}

SharedMemoryMappingArea::~SharedMemoryMappingArea()
{
	// The count is in views, so each unmap must take off as many as its map added.
	GSR_ASSERT_MSG(m_num_mappings == 0, "No mappings left");
	const bool released = HostMemory::ReleaseAddressSpace(m_base, m_size);
	GSR_ASSERT_MSG(released, "Failed to release shared memory area");
}

// The order of the tests matters: m_size - size is computed only once size <= m_size holds, so it
// cannot wrap. In an area of 0x10000 bytes, 0x2000 bytes at offset 0xF000 fail because 0xF000 >
// 0xE000.
bool SharedMemoryMappingArea::IsPageRange(const uint8_t* ptr, size_t size) const
{
	// A size off the page would be rounded up by the host and reach into the next view.
	return Contains(ptr) && size > 0 && size <= m_size && static_cast<size_t>(ptr - m_base) <= m_size - size &&
		   (static_cast<size_t>(ptr - m_base) % HostSys::HOST_PAGE_SIZE) == 0 && (size % HostSys::HOST_PAGE_SIZE) == 0;
}

std::optional<std::pair<size_t, size_t>> SharedMemoryMappingArea::FindPlaceholder(size_t offset) const
{
	if (m_placeholders.empty())
		return std::nullopt;
	// upper_bound gives the first range that starts after the offset, so only the one before it
	// can contain the offset. With free ranges 0-0x4000 and 0x6000-0x10000, offset 0x5000 steps
	// back to the first and misses, as its end is 0x4000.
	auto it = m_placeholders.upper_bound(offset);
	if (it == m_placeholders.begin())
		return std::nullopt;
	--it;
	if (offset >= it->first && offset < it->second)
		return *it;
	return std::nullopt;
}

uint8_t* SharedMemoryMappingArea::Map(HostSys::SharedMemoryHandle handle, uint64_t file_offset, void* address,
	size_t size, const PageProtectionMode& mode, Error* error)
{
	return MapViews(handle, file_offset, address, size, mode, 1, error);
}

// Counts every page as a view, so the pages can be given back singly through UnmapPages. With 4
// KiB pages, 0x4000 bytes count as 4.
uint8_t* SharedMemoryMappingArea::MapPages(HostSys::SharedMemoryHandle handle, uint64_t file_offset, void* address,
	size_t size, const PageProtectionMode& mode, Error* error)
{
	return MapViews(handle, file_offset, address, size, mode,
		static_cast<uint32_t>(size / HostSys::HOST_PAGE_SIZE), error);
}

uint8_t* SharedMemoryMappingArea::MapViews(HostSys::SharedMemoryHandle handle, uint64_t file_offset, void* address,
	size_t size, const PageProtectionMode& mode, uint32_t views, Error* error)
{
	uint8_t* const ptr = static_cast<uint8_t*>(address);
	if (!IsPageRange(ptr, size))
	{
		Console::Error("(SharedMemoryMappingArea) Map of %p (%zu bytes) outside the area or off the pages", address, size);
		return nullptr;
	}
	const size_t offset = static_cast<size_t>(ptr - m_base);
	const auto range = FindPlaceholder(offset);
	// The whole request must lie in one free range. Neighbouring free ranges are merged on unmap,
	// so a request never straddles two of them.
	if (!range || offset + size > range->second)
	{
		Console::Error("(SharedMemoryMappingArea) Map of %p (%zu bytes) overlaps a mapped view", address, size);
		return nullptr;
	}

	// Map first, then update the free ranges: a refused mapping leaves them as they were.
	const int prot = HostMemory::ProtectionFlags(mode);
	void* result;
	// Without a handle the view is private zero-filled memory and file_offset is not used.
	if (handle != HostSys::INVALID_SHARED_MEMORY)
		result = mmap(address, size, prot, MAP_SHARED | MAP_FIXED, handle, static_cast<off_t>(file_offset));
	else
		result = mmap(address, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	if (result != address)
	{
		// Saved before the cleanup calls below can overwrite errno.
		const int err = errno;
		// A failed MAP_FIXED mapping may already have dropped the reservation of the range.
		if (result != MAP_FAILED)
			munmap(result, size);
		ReplaceWithReservation(address, size);
		if (error)
			Error::SetErrnoWithPrefix(error, "mmap() failed: ", err);
		else
			Console::Error("(SharedMemoryMappingArea) mmap() failed: %d (%s)", err, std::strerror(err));
		errno = err;
		return nullptr;
	}

	// The range is a copy, so start and end stay valid after the erase. Mapping 0x2000 bytes at
	// 0x4000 in a free 0-0x10000 leaves 0-0x4000 and 0x6000-0x10000.
	const auto [start, end] = *range;
	if (offset == start)
		m_placeholders.erase(start);
	else
		m_placeholders[start] = offset;
	if (offset + size != end)
		m_placeholders.emplace(offset + size, end);

	m_num_mappings += views;
	return ptr;
}

bool SharedMemoryMappingArea::Unmap(void* address, size_t size, bool file_view, Error* error)
{
	return UnmapViews(address, size, 1, file_view, error);
}

bool SharedMemoryMappingArea::UnmapPages(void* address, size_t size, bool file_view, Error* error)
{
	return UnmapViews(address, size, static_cast<uint32_t>(size / HostSys::HOST_PAGE_SIZE), file_view, error);
}

// file_view only chooses the wording of the error; both kinds of view are replaced the same way.
bool SharedMemoryMappingArea::UnmapViews(void* address, size_t size, uint32_t views, bool file_view, Error* error)
{
	uint8_t* const ptr = static_cast<uint8_t*>(address);
	if (!IsPageRange(ptr, size))
	{
		Console::Error("(SharedMemoryMappingArea) Unmap of %p (%zu bytes) outside the area or off the pages", address, size);
		return false;
	}

	// Comes before the bookkeeping, so a failure leaves the free ranges and the view count
	// unchanged.
	if (!ReplaceWithReservation(address, size))
	{
		const int err = errno;
		if (error)
			Error::SetErrnoWithPrefix(error, file_view ? "munmap() of a view failed: " : "munmap() failed: ", err);
		else
			Console::Error("(SharedMemoryMappingArea) %s failed: %d (%s)", file_view ? "munmap() of a view" : "munmap()", err,
				std::strerror(err));
		errno = err;
		return false;
	}

	const size_t offset = static_cast<size_t>(ptr - m_base);
	size_t end = offset + size;
	size_t start = offset;
	if (offset > 0)
	{
		// A free range that holds the byte just before the view ends where the view starts, so it
		// is extended instead of adding an entry.
		if (const auto left = FindPlaceholder(offset - 1))
		{
			start = left->first;
			m_placeholders[start] = end;
		}
		else
			m_placeholders[start] = end;
	}
	else
		m_placeholders[start] = end;

	if (end < m_size)
	{
		// Only a range that starts exactly at the view's end can be joined. Unmapping
		// 0x4000-0x6000 between two free ranges first gives 0-0x6000, then takes over the right
		// one's end to make 0-0x10000.
		auto right = m_placeholders.find(end);
		if (right != m_placeholders.end())
		{
			m_placeholders[start] = right->second;
			m_placeholders.erase(right);
		}
	}

	m_num_mappings -= views;
	return true;
}
