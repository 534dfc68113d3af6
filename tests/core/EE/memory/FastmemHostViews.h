// The fast-memory views as the host kernel has them (/proc/self/maps, read once per object): which
// data-area offset a virtual page of the 4 GB area shows, and how many pages show an offset.
#pragma once

#include "core/EE/memory/Fastmem.h"
#include "core/SysMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

class FastmemHostViews
{
public:
	static constexpr uint32_t NO_VIEW = 0xFFFFFFFFu;

	FastmemHostViews() : FastmemHostViews(vtlb_GetFastmemBase()) {}

	// The views in the area at base (taken while it existed, to see what is left there).
	explicit FastmemHostViews(const uint8_t* base)
	{
		m_base = reinterpret_cast<uintptr_t>(base);
		const uintptr_t data = reinterpret_cast<uintptr_t>(SysMemory::GetDataPtr(0));
		std::vector<Mapping> all;
		ForEachMapping([&all](const Mapping& m) {
			all.push_back(m);
			return true;
		});

		// The data area's file: the one mapped at the start of the data area.
		const auto file = std::find_if(all.begin(), all.end(), [data](const Mapping& m) { return data >= m.start && data < m.end; });
		if (file == all.end() || m_base == 0)
			return;
		const uintptr_t end = m_base + (uint64_t{1} << 32);
		for (const Mapping& m : all)
		{
			if (m.dev == file->dev && m.inode == file->inode && m.inode != 0 && m.start >= m_base && m.end <= end)
				m_views.push_back(m);
		}
		std::sort(m_views.begin(), m_views.end(), [](const Mapping& a, const Mapping& b) { return a.start < b.start; });
	}

	// The data-area offset shown at the virtual page of vaddr, or NO_VIEW.
	uint32_t PageOffset(uint32_t vaddr) const
	{
		const uintptr_t host = m_base + (vaddr & ~0xFFFu);
		auto it = std::upper_bound(m_views.begin(), m_views.end(), host, [](uintptr_t a, const Mapping& m) { return a < m.start; });
		if (it == m_views.begin())
			return NO_VIEW;
		--it;
		if (host >= it->end)
			return NO_VIEW;
		return static_cast<uint32_t>(it->offset + (host - it->start));
	}

	// The virtual pages that show the data-area page at offset.
	size_t ViewCount(uint32_t offset) const
	{
		size_t count = 0;
		for (const Mapping& m : m_views)
			count += offset >= m.offset && offset < m.offset + (m.end - m.start);
		return count;
	}

	// Whether a view of a file is mapped at the virtual page of vaddr (the area around the views is
	// anonymous). It allocates nothing, so it also answers when the host is out of mappings.
	static bool PageMapped(uint32_t vaddr)
	{
		const uintptr_t host = reinterpret_cast<uintptr_t>(vtlb_GetFastmemBase()) + (vaddr & ~0xFFFu);
		bool mapped = false;
		ForEachMapping([host, &mapped](const Mapping& m) {
			if (host < m.start || host >= m.end)
				return true;
			mapped = m.inode != 0;
			return false;
		});
		return mapped;
	}

private:
	struct Mapping
	{
		uintptr_t start = 0;
		uintptr_t end = 0;
		uint64_t offset = 0;
		uint64_t dev = 0;
		uint64_t inode = 0;
	};

	// Calls f with each line of /proc/self/maps until it returns false; reads through a buffer on the
	// stack, allocating nothing.
	template <typename F>
	static void ForEachMapping(F f)
	{
		const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			return;
		char buffer[16384];
		size_t held = 0;
		bool more = true;
		while (more)
		{
			const ssize_t got = read(fd, buffer + held, sizeof(buffer) - 1 - held);
			if (got <= 0)
				break;
			held += static_cast<size_t>(got);
			size_t start = 0;
			for (size_t i = 0; i < held && more; i++)
			{
				if (buffer[i] != '\n')
					continue;
				buffer[i] = '\0';
				Mapping m;
				unsigned dev_major, dev_minor;
				if (std::sscanf(buffer + start, "%" SCNxPTR "-%" SCNxPTR " %*s %" SCNx64 " %x:%x %" SCNu64, &m.start, &m.end,
						&m.offset, &dev_major, &dev_minor, &m.inode) == 6)
				{
					m.dev = (static_cast<uint64_t>(dev_major) << 32) | dev_minor;
					more = f(m);
				}
				start = i + 1;
			}
			std::memmove(buffer, buffer + start, held - start);
			held -= start;
		}
		close(fd);
	}

	uintptr_t m_base = 0;
	std::vector<Mapping> m_views;
};
