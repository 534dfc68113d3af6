// GSDumpBuffer: anonymous mappings with huge-page advice, resized by mremap.
#include "core/GSDumpBuffer.h"

#include "common/linux/HostMemory.h"

#include <sys/mman.h>
#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace
{
	size_t PageSize()
	{
		static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
		return size;
	}

	size_t RoundUp(size_t value, size_t unit)
	{
		return (value + unit - 1) / unit * unit;
	}
} // namespace

GSDumpBuffer::~GSDumpBuffer()
{
	Resize(0);
}

bool GSDumpBuffer::Resize(size_t capacity, bool reserve_only)
{
	if (capacity == 0)
	{
		if (m_data)
			munmap(m_data, m_mapped);
		m_data = nullptr;
		m_capacity = m_mapped = 0;
		m_huge_pages = false;
		return true;
	}

	// Large buffers are whole huge pages, so that the last one can be a huge page too.
	if (capacity > SIZE_MAX - HUGE_PAGE_SIZE)
		return false;
	const size_t mapped = RoundUp(capacity, capacity >= HUGE_PAGE_SIZE ? HUGE_PAGE_SIZE : PageSize());
	void* data;
	if (!m_data)
	{
		data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (reserve_only ? MAP_NORESERVE : 0), -1, 0);
	}
	else if (mapped == m_mapped)
	{
		data = m_data;
	}
	else
	{
#if defined(__SANITIZE_THREAD__)
		// ThreadSanitizer follows mmap and munmap but not mremap: a range mremap hands over keeps
		// its record of what lived there before (a finished thread's stack), and the first read
		// of the moved data is reported as racing with that thread. Under the sanitizer the
		// buffer moves by a new mapping and a copy instead.
		data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (data != MAP_FAILED)
		{
			std::memcpy(data, m_data, std::min(mapped, m_mapped));
			munmap(m_data, m_mapped);
		}
#else
		data = mremap(m_data, m_mapped, mapped, MREMAP_MAYMOVE);
#endif
	}
	if (data == MAP_FAILED)
		return false;

	m_data = static_cast<uint8_t*>(data);
	m_capacity = capacity;
	m_mapped = mapped;
	// The advice belongs to the mapping and follows it through mremap; asked again after a move or
	// a growth, it covers the whole range.
	m_huge_pages = mapped >= HUGE_PAGE_SIZE && HostMemory::AdviseHugePages(m_data, m_mapped);
	return true;
}

bool GSDumpBuffer::Populate(size_t offset, size_t size)
{
	if (offset >= m_capacity)
		return true;
	if (size > m_capacity - offset)
		size = m_capacity - offset;
	return HostMemory::PopulateMemory(m_data + offset, size);
}
