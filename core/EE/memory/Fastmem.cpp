// Fast memory: the 4 GB view area, its page table and reverse map, backpatch records, code-page
// protection and the page-fault hook.

#include "core/EE/memory/Fastmem.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/PageFaultHandler.h"
#include "common/SharedMemoryMappingArea.h"
#include "common/ZeroedPages.h"
#include "core/Config.h"
#include "core/EE/memory/vtlb.h"
#include "core/Host.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/TraceLog.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <pthread.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
	constexpr uint64_t AREA_SIZE = 0x100000000ull;
	constexpr uint32_t NO_VIEW = 0xFFFFFFFFu;
	constexpr uint32_t PAGE_SIZE = VTLB::PAGE_SIZE;
	constexpr uint32_t CODE_PAGES = ConsoleMemorySize::ExtraRam / PAGE_SIZE;
	constexpr uint32_t VIEWABLE_EE_END = offsetof(EEMemoryBlock, ZeroRead); // RAM, scratchpad and ROMs
	constexpr uint32_t VIEWABLE_IOP_SIZE = 0x8000000;

	std::unique_ptr<SharedMemoryMappingArea> s_area;
	uint8_t* s_base = nullptr;
	// Per virtual page: the viewed data-area offset, or NO_VIEW. The entries are kept inverted in
	// pages of their own, so that a new table (4 MiB of NO_VIEW) reads as zero without being written
	// and is backed only where views are recorded.
	class ViewTable
	{
	public:
		bool Allocate() { return m_entries.Allocate(VTLB::VIRT_PAGES); }
		void Release() { m_entries.Release(); }

		bool empty() const { return m_entries.IsEmpty(); }
		uint32_t operator[](uint32_t page) const { return ~m_entries[page]; }
		void Set(uint32_t page, uint32_t offset) { m_entries[page] = ~offset; }

	private:
		ZeroedPages<uint32_t> m_entries;
	};
	ViewTable s_page_table;
	std::unordered_multimap<uint32_t, uint32_t> s_reverse; // data-area offset -> virtual page address
	std::unordered_map<uintptr_t, vtlbLoadStoreInfo> s_load_store_info;
	std::unordered_set<uint32_t> s_faulting_pcs;
	vtlbBackpatchFunction s_backpatch = nullptr;

	// The host's mapping limit, read at allocation, and whether a refused view or protection has been
	// logged since the last reset.
	uint32_t s_max_map_count = 0;
	bool s_map_failure_logged = false;
	bool s_protect_failure_logged = false;

	pthread_t s_cpu_thread;
	bool s_cpu_thread_known = false;

	struct CodePage
	{
		uint32_t vpage;
		vtlbCodePageState state;
	};
	CodePage s_code_pages[CODE_PAGES];

	// RAM pages whose code another thread's write asked to drop; the CPU thread drops it.
	std::atomic<uint64_t> s_pending_clears[CODE_PAGES / 64];
	std::atomic<bool> s_any_pending_clear{false};

	void UnmapAllViews();

	// An area still held at process exit loses its views before it goes, as the area asks.
	struct AreaTeardown
	{
		~AreaTeardown()
		{
			if (!s_area)
				return;
			UnmapAllViews();
			s_area.reset();
		}
	} s_area_teardown;

	bool IsCPUThread()
	{
		return !s_cpu_thread_known || pthread_equal(pthread_self(), s_cpu_thread);
	}

	uint8_t* RamBase()
	{
		EEMemoryBlock* block = SysMemory::GetEEMemoryBlock();
		return block ? block->Main : nullptr;
	}

	// The RAM page index of a host address in EE RAM, or -1.
	int64_t RamPageOfHost(uintptr_t host)
	{
		const uint8_t* ram = RamBase();
		if (!ram)
			return -1;
		const uintptr_t start = reinterpret_cast<uintptr_t>(ram);
		if (host < start || host >= start + SysMemory::GetEERAMSize())
			return -1;
		return static_cast<int64_t>((host - start) / PAGE_SIZE);
	}

	// The RAM page that the physical map shows for an address (its low 29 bits), or -1.
	int64_t RamPageOfAddress(uint32_t address)
	{
		const int64_t e = vtlbPhysicalMap[(address >> VTLB::PAGE_BITS) & 0x1FFFF];
		if (e < 0)
			return -1;
		return RamPageOfHost(static_cast<uintptr_t>(e));
	}

	void RemoveReverse(uint32_t offset, uint32_t vaddr)
	{
		auto [first, last] = s_reverse.equal_range(offset);
		for (auto it = first; it != last; ++it)
		{
			if (it->second == vaddr)
			{
				s_reverse.erase(it);
				return;
			}
		}
	}

	void UnmapView(uint32_t page)
	{
		const uint32_t offset = s_page_table[page];
		const uint32_t vaddr = page << VTLB::PAGE_BITS;
		s_page_table.Set(page, NO_VIEW);
		Error error;
		if (!s_area->Unmap(s_base + static_cast<uint64_t>(vaddr), PAGE_SIZE, true, &error))
			Console::Error("Failed to unmap vaddr %08X", vaddr);
		RemoveReverse(offset, vaddr);
	}

	// Protects address ranges of the area given as sorted page addresses, one call per run of
	// consecutive pages (one call keeps the host's mapping count down).
	bool ProtectViewPages(std::vector<uint32_t>& vaddrs, const PageProtectionMode& mode)
	{
		std::sort(vaddrs.begin(), vaddrs.end());
		bool ok = true;
		size_t i = 0;
		while (i < vaddrs.size())
		{
			size_t j = i + 1;
			while (j < vaddrs.size() && vaddrs[j] == vaddrs[j - 1] + PAGE_SIZE)
				j++;
			if (!HostSys::MemProtect(s_base + static_cast<uint64_t>(vaddrs[i]), (j - i) * PAGE_SIZE, mode))
				ok = false;
			i = j;
		}
		return ok;
	}

	// Sets the protection of a run of RAM pages in the data area and in every view.
	bool ProtectRamPages(uint32_t first, uint32_t count, const PageProtectionMode& mode)
	{
		bool ok = HostSys::MemProtect(RamBase() + static_cast<size_t>(first) * PAGE_SIZE, static_cast<size_t>(count) * PAGE_SIZE, mode);
		if (s_base)
		{
			std::vector<uint32_t> vaddrs;
			for (uint32_t page = first; page < first + count; page++)
			{
				auto [begin, end] = s_reverse.equal_range(page * PAGE_SIZE);
				for (auto it = begin; it != end; ++it)
					vaddrs.push_back(it->second);
			}
			ok = ProtectViewPages(vaddrs, mode) && ok;
		}
		return ok;
	}

	void ClearPageCode(uint32_t ram_page)
	{
		if (!IsCPUThread())
		{
			s_pending_clears[ram_page / 64].fetch_or(1ull << (ram_page % 64), std::memory_order_relaxed);
			s_any_pending_clear.store(true, std::memory_order_release);
			return;
		}
		if (eeActiveCpu)
			eeActiveCpu->Clear(s_code_pages[ram_page].vpage, 0x1000);
	}

	void LogProtectFailure(const char* what, uint32_t ram_page)
	{
		if (s_protect_failure_logged)
			return;
		s_protect_failure_logged = true;
		Console::Error("Could not %s the code page at 0x%08X (vm.max_map_count = %u); its code is checked on each run "
					   "instead.",
			what, ram_page * PAGE_SIZE, s_max_map_count);
	}

	// Makes a protected RAM page writable, marks it manual and drops its code. When the host refuses
	// the single page (splitting a read-only run needs mappings), the whole protected run around it
	// is made writable: no page stays marked protected while writable, and no fault repeats.
	bool UnprotectRamPage(uint32_t ram_page)
	{
		if (ProtectRamPages(ram_page, 1, PageProtectionMode::ReadWrite()))
		{
			s_code_pages[ram_page].state = vtlbCodePageManual;
			ClearPageCode(ram_page);
			return true;
		}

		const uint32_t ram_pages = SysMemory::GetEERAMSize() / PAGE_SIZE;
		uint32_t first = ram_page, last = ram_page;
		while (first > 0 && s_code_pages[first - 1].state == vtlbCodePageProtected)
			first--;
		while (last + 1 < ram_pages && s_code_pages[last + 1].state == vtlbCodePageProtected)
			last++;
		const bool ok = ProtectRamPages(first, last - first + 1, PageProtectionMode::ReadWrite());
		for (uint32_t page = first; page <= last; page++)
		{
			if (page == ram_page || s_code_pages[page].state == vtlbCodePageProtected)
			{
				s_code_pages[page].state = vtlbCodePageManual;
				ClearPageCode(page);
			}
		}
		LogProtectFailure("unprotect", ram_page);
		if (!ok)
			Console::Error("Could not make the code pages 0x%08X-0x%08X writable again.", first * PAGE_SIZE, (last + 1) * PAGE_SIZE - 1);
		return ok;
	}

	int PageFaultHook(void* pc, void* fault, bool is_write);
} // namespace

// --- Area -----------------------------------------------------------------------------------------

bool vtlb_AllocFastmem()
{
	vtlbVirtualMap = reinterpret_cast<int64_t*>(SysMemory::GetDataPtr(HostMemoryMap::VTLBVirtMapOffset));
	s_cpu_thread = pthread_self();
	s_cpu_thread_known = true;

	if (s_area)
	{
		vtlb_UnmapAllFastmemPages();
		s_area.reset();
		s_base = nullptr;
	}
	s_area = SharedMemoryMappingArea::Create(AREA_SIZE);
	if (!s_area)
	{
		Host::ReportErrorAsync("Error", "Failed to allocate fastmem area");
		return false;
	}
	if (!s_page_table.Allocate())
	{
		Host::ReportErrorAsync("Error", "Failed to allocate fastmem area");
		s_area.reset();
		return false;
	}
	s_base = s_area->BasePointer();
	Console::VerboseWriteLnColor(Console::Color_StrongGreen, "Fastmem area: %p - %p", s_base, s_base + (AREA_SIZE - 1));

	s_max_map_count = HostSys::GetMaxMemoryMappings();

	if (!PageFaultHandler::IsInstalled())
	{
		Error error;
		if (!PageFaultHandler::Install(&error))
		{
			Host::ReportErrorAsync("Failed to install page fault handler.", error.GetDescription());
			return false;
		}
	}
	PageFaultHandler::SetHandler(&PageFaultHook);
	return true;
}

void vtlb_ReleaseFastmem()
{
	vtlbVirtualMap = nullptr;
	vtlbVirtToPhysMap = nullptr;
	vtlb_UnmapAllFastmemPages();
	s_load_store_info.clear();
	s_faulting_pcs.clear();
	s_base = nullptr;
	s_reverse = {};
	s_page_table.Release();
	s_area.reset();
}

bool vtlb_IsFastmemInEffect()
{
	return s_base && EmuConfig.Cpu.Recompiler.EnableEE && EmuConfig.Cpu.Recompiler.EnableFastmem;
}

uint8_t* vtlb_GetFastmemBase()
{
	return s_base;
}

// --- Views ----------------------------------------------------------------------------------------

namespace
{
	bool SameMode(const PageProtectionMode& a, const PageProtectionMode& b)
	{
		return a.read == b.read && a.write == b.write && a.execute == b.execute;
	}

	void RecordView(uint32_t page, uint32_t offset)
	{
		s_page_table.Set(page, offset);
		s_reverse.emplace(offset, page << VTLB::PAGE_BITS);
	}

	// Maps views of `count` free virtual pages from `page` to consecutive data-area pages from
	// `offset`: one host mapping for the run, or one a page when the host refuses the run (near its
	// mapping limit a page may still fit where the run does not).
	void MapRun(uint32_t page, uint32_t offset, uint32_t count, const PageProtectionMode& mode)
	{
		const uint32_t page_vaddr = page << VTLB::PAGE_BITS;
		Error error;
		if (count > 1)
		{
			if (s_area->MapPages(SysMemory::GetDataFileHandle(), offset, s_base + static_cast<uint64_t>(page_vaddr),
					static_cast<size_t>(count) * PAGE_SIZE, mode, &error))
			{
				for (uint32_t i = 0; i < count; i++)
					RecordView(page + i, offset + i * PAGE_SIZE);
				return;
			}
			for (uint32_t i = 0; i < count; i++)
				MapRun(page + i, offset + i * PAGE_SIZE, 1, mode);
			return;
		}

		if (s_area->Map(SysMemory::GetDataFileHandle(), offset, s_base + static_cast<uint64_t>(page_vaddr), PAGE_SIZE, mode, &error))
		{
			RecordView(page, offset);
			return;
		}

		// Past the host's mapping limit every further view fails the same way: one line per reset.
		if (!s_map_failure_logged)
		{
			s_map_failure_logged = true;
			Console::Error("Failed to map vaddr %08X to mainmem offset %08X (%s; vm.max_map_count = %u); pages without a "
						   "view take the slow path until the next reset.",
				page_vaddr, offset, error.GetDescription().c_str(), s_max_map_count);
		}
	}
} // namespace

void vtlb_MapFastmemPage(uint32_t vaddr, uint32_t offset, const PageProtectionMode& mode)
{
	vtlb_MapFastmemPages(vaddr, offset, 1, mode);
}

void vtlb_MapFastmemPages(uint32_t vaddr, uint32_t offset, uint32_t count, const PageProtectionMode& mode)
{
	if (!s_base)
		return;
	const uint32_t first = vaddr >> VTLB::PAGE_BITS;
	count = std::min(count, VTLB::VIRT_PAGES - first);
	uint32_t i = 0;
	while (i < count)
	{
		// Pages that already show their data-area page keep their view.
		if (s_page_table[first + i] == offset + i * PAGE_SIZE)
		{
			i++;
			continue;
		}
		const uint32_t start = i;
		for (; i < count && s_page_table[first + i] != offset + i * PAGE_SIZE; i++)
		{
			if (s_page_table[first + i] != NO_VIEW)
				UnmapView(first + i);
		}
		MapRun(first + start, offset + start * PAGE_SIZE, i - start, mode);
	}
}

void vtlb_UnmapFastmemPage(uint32_t vaddr)
{
	if (!s_base)
		return;
	const uint32_t page = vaddr >> VTLB::PAGE_BITS;
	if (s_page_table[page] != NO_VIEW)
		UnmapView(page);
}

void vtlb_MapFastmemBuffer(uint32_t vaddr, void* buffer, uint32_t size)
{
	if (!vtlb_IsFastmemInEffect())
		return;
	EEMemoryBlock* block = SysMemory::GetEEMemoryBlock();
	if (block && buffer == block->Scratch && size == ConsoleMemorySize::Scratch)
	{
		vtlb_MapFastmemPages(vaddr, offsetof(EEMemoryBlock, Scratch), size / PAGE_SIZE, PageProtectionMode::ReadWrite());
		return;
	}
	for (uint32_t i = 0; i < size; i += PAGE_SIZE)
		vtlb_UnmapFastmemPage(vaddr + i);
}

void vtlb_UnmapAllFastmemPages()
{
	s_map_failure_logged = false;
	UnmapAllViews();
}

namespace
{
	void UnmapAllViews()
	{
		if (s_page_table.empty())
			return;
		// Each run of neighbouring views goes back to the reservation in one host call; a refused run
		// is taken back a page at a time.
		uint32_t page = 0;
		while (page < VTLB::VIRT_PAGES)
		{
			if (s_page_table[page] == NO_VIEW)
			{
				page++;
				continue;
			}
			const uint32_t start = page;
			while (page < VTLB::VIRT_PAGES && s_page_table[page] != NO_VIEW)
				s_page_table.Set(page++, NO_VIEW);
			const uint32_t vaddr = start << VTLB::PAGE_BITS;
			Error error;
			if (page - start > 1 &&
				s_area->UnmapPages(s_base + static_cast<uint64_t>(vaddr), static_cast<size_t>(page - start) * PAGE_SIZE, true, &error))
			{
				continue;
			}
			for (uint32_t p = start; p < page; p++)
			{
				const uint32_t v = p << VTLB::PAGE_BITS;
				if (!s_area->Unmap(s_base + static_cast<uint64_t>(v), PAGE_SIZE, true, &error))
					Console::Error("Failed to unmap vaddr %08X", v);
			}
		}
		s_reverse.clear();
	}
} // namespace

void vtlb_ResetFastmem()
{
	Console::VerboseWriteLn("Resetting fastmem mappings...");
	vtlb_UnmapAllFastmemPages();
	s_load_store_info.clear();
	s_faulting_pcs.clear();
	if (!vtlb_IsFastmemInEffect() || !vtlbVirtualMap)
		return;

	struct View
	{
		uint32_t vaddr;
		uint32_t offset;
		PageProtectionMode mode;
	};
	std::vector<View> views;
	for (uint32_t page = 0; page < VTLB::VIRT_PAGES; page++)
	{
		const uint32_t vaddr = page << VTLB::PAGE_BITS;
		const int64_t host = vtlbTranslate(vtlbVirtualMap[page], vaddr);
		if (host < 0)
			continue;
		View view{vaddr, 0, {}};
		if (vtlb_GetDataAreaOffset(reinterpret_cast<const void*>(host), &view.offset, nullptr, &view.mode))
			views.push_back(view);
	}

	// Neighbouring pages that view neighbouring data-area pages alike are mapped as one run.
	size_t i = 0;
	while (i < views.size())
	{
		size_t j = i + 1;
		while (j < views.size() && views[j].vaddr == views[j - 1].vaddr + PAGE_SIZE &&
			   views[j].offset == views[j - 1].offset + PAGE_SIZE && SameMode(views[j].mode, views[i].mode))
			j++;
		vtlb_MapFastmemPages(views[i].vaddr, views[i].offset, static_cast<uint32_t>(j - i), views[i].mode);
		i = j;
	}
	vtlb_CheckFastmemMapLimit();
}

void vtlb_CheckFastmemMapLimit()
{
	// Neighbouring views of consecutive pages share one host mapping, but protected code pages split
	// them: in the worst case every view is a mapping of its own.
	const uint32_t limit = s_max_map_count;
	const uint64_t worst = static_cast<uint64_t>(HostSys::GetMemoryMappingCount()) + s_reverse.size();
	if (limit != 0 && !s_reverse.empty() && worst > limit)
	{
		Console::Warning("Fast memory: %zu views could pass the host's mapping limit (vm.max_map_count = %u); "
						 "views that cannot be mapped take the slow path.",
			s_reverse.size(), limit);
	}
}

void vtlb_ClearFastmem()
{
	vtlb_UnmapAllFastmemPages();
	s_load_store_info.clear();
	s_faulting_pcs.clear();
}

bool vtlb_GetDataAreaOffset(const void* host, uint32_t* offset, size_t* bytes_left, PageProtectionMode* mode)
{
	if (!SysMemory::IsAllocated())
		return false;
	const uintptr_t h = reinterpret_cast<uintptr_t>(host);
	auto contains = [h](const uint8_t* start, size_t size) {
		const uintptr_t s = reinterpret_cast<uintptr_t>(start);
		return h >= s && h + PAGE_SIZE <= s + size;
	};

	uint32_t off;
	size_t left;
	PageProtectionMode m = PageProtectionMode::ReadWrite();
	const uint8_t* ee = SysMemory::GetDataPtr(HostMemoryMap::EEmemOffset);
	const uint8_t* iop = SysMemory::GetDataPtr(HostMemoryMap::IOPmemOffset);
	const uint8_t* vu = SysMemory::GetDataPtr(HostMemoryMap::VUmemOffset);
	if (contains(ee, VIEWABLE_EE_END))
	{
		off = static_cast<uint32_t>(h - reinterpret_cast<uintptr_t>(ee));
		left = VIEWABLE_EE_END - off;
		if (off < SysMemory::GetEERAMSize())
		{
			const int64_t ram_page = RamPageOfAddress(off);
			if (ram_page >= 0 && s_code_pages[ram_page].state == vtlbCodePageProtected)
				m = PageProtectionMode::ReadOnly();
		}
	}
	else if (contains(iop, VIEWABLE_IOP_SIZE))
	{
		const size_t diff = h - reinterpret_cast<uintptr_t>(iop);
		off = static_cast<uint32_t>(HostMemoryMap::IOPmemOffset + diff);
		left = VIEWABLE_IOP_SIZE - diff;
	}
	else if (contains(vu, HostMemoryMap::VUmemSize))
	{
		const size_t diff = h - reinterpret_cast<uintptr_t>(vu);
		off = static_cast<uint32_t>(HostMemoryMap::VUmemOffset + diff);
		left = HostMemoryMap::VUmemSize - diff;
	}
	else
	{
		return false;
	}

	// Views start on a page; the offset of a host address inside a page is the page's.
	off &= ~VTLB::PAGE_MASK;
	if (offset)
		*offset = off;
	if (bytes_left)
		*bytes_left = left;
	if (mode)
		*mode = m;
	return true;
}

bool vtlb_ProtectFastmemViews(uint32_t paddr, size_t size, const PageProtectionMode& mode)
{
	if (!vtlb_IsFastmemInEffect() || paddr >= VTLB::PHYS_SPACE)
		return true;
	void* const host = vtlb_GetPhysPtr(paddr);
	uint32_t offset;
	size_t left;
	if (!host || !vtlb_GetDataAreaOffset(host, &offset, &left, nullptr))
		return true;
	size = std::min(size, left);
	if (size < PAGE_SIZE)
		return true;

	std::vector<uint32_t> vaddrs;
	for (size_t done = 0; done + PAGE_SIZE <= size; done += PAGE_SIZE)
	{
		auto [begin, end] = s_reverse.equal_range(offset + static_cast<uint32_t>(done));
		for (auto it = begin; it != end; ++it)
			vaddrs.push_back(it->second);
	}
	return ProtectViewPages(vaddrs, mode);
}

// --- Backpatching ---------------------------------------------------------------------------------

void vtlb_AddLoadStoreInfo(uintptr_t code_address, uint32_t code_size, uint32_t guest_pc, uint32_t gpr_bitmask,
	uint32_t fpr_bitmask, uint8_t address_register, uint8_t data_register, uint8_t size_in_bits, bool is_signed,
	bool is_load, bool is_fpr)
{
	vtlbLoadStoreInfo& info = s_load_store_info[code_address];
	info.guest_pc = guest_pc;
	info.gpr_bitmask = gpr_bitmask;
	info.fpr_bitmask = fpr_bitmask;
	info.code_size = static_cast<uint8_t>(code_size);
	info.address_register = address_register;
	info.data_register = data_register;
	info.size_in_bits = size_in_bits;
	info.is_signed = is_signed;
	info.is_load = is_load;
	info.is_fpr = is_fpr;
}

bool vtlb_PCHasFastmemFault(uint32_t guest_pc)
{
	return s_faulting_pcs.contains(guest_pc);
}

void vtlb_ClearLoadStoreInfo()
{
	s_load_store_info.clear();
	s_faulting_pcs.clear();
}

void vtlb_SetBackpatchFunction(vtlbBackpatchFunction function)
{
	s_backpatch = function;
}

bool vtlb_BackpatchLoadStore(uintptr_t code_address, uintptr_t fault_address)
{
	const uintptr_t base = reinterpret_cast<uintptr_t>(s_base);
	if (!s_base || fault_address < base || fault_address > base + (AREA_SIZE - 1))
		return false;
	const auto it = s_load_store_info.find(code_address);
	if (it == s_load_store_info.end() || !s_backpatch)
		return false;

	const vtlbLoadStoreInfo info = it->second;
	// The EE recompiler's call site: recBackpatchLoadStore.
	s_backpatch(code_address, info.code_size, info.guest_pc, static_cast<uint32_t>(fault_address - base), info.gpr_bitmask,
		info.fpr_bitmask, info.address_register, info.data_register, info.size_in_bits, info.is_signed, info.is_load,
		info.is_fpr);
	if (eeActiveCpu)
		eeActiveCpu->Clear(info.guest_pc, 1);
	s_faulting_pcs.insert(info.guest_pc);
	s_load_store_info.erase(code_address);
	return true;
}

// --- Page faults ----------------------------------------------------------------------------------

int vtlb_HandlePageFault(uintptr_t code_address, uintptr_t fault_address, bool)
{
	const uintptr_t base = reinterpret_cast<uintptr_t>(s_base);
	if (vtlb_IsFastmemInEffect() && fault_address >= base && fault_address <= base + (AREA_SIZE - 1))
	{
		const uint32_t v = static_cast<uint32_t>(fault_address - base);
		const int64_t e = vtlbPhysicalMap[(v >> VTLB::PAGE_BITS) & 0x1FFFF];
		if (e >= 0)
		{
			const int64_t ram_page = RamPageOfHost(static_cast<uintptr_t>(e) + (v & VTLB::PAGE_MASK));
			if (ram_page >= 0 && s_code_pages[ram_page].state == vtlbCodePageProtected)
				return UnprotectRamPage(static_cast<uint32_t>(ram_page)) ? 0 : 1;
		}
		return vtlb_BackpatchLoadStore(code_address, fault_address) ? 0 : 1;
	}

	const int64_t ram_page = RamPageOfHost(fault_address);
	if (ram_page < 0)
		return 1;
	return UnprotectRamPage(static_cast<uint32_t>(ram_page)) ? 0 : 1;
}

namespace
{
	int PageFaultHook(void* pc, void* fault, bool is_write)
	{
		return vtlb_HandlePageFault(reinterpret_cast<uintptr_t>(pc), reinterpret_cast<uintptr_t>(fault), is_write);
	}
} // namespace

// --- Code pages -----------------------------------------------------------------------------------

vtlbCodePageState vtlb_GetCodePageState(uint32_t address)
{
	vtlb_ProcessPendingCodeClears();
	const int64_t ram_page = RamPageOfAddress(address);
	return (ram_page >= 0) ? s_code_pages[ram_page].state : vtlbCodePageNotRAM;
}

void vtlb_ProtectCodePage(uint32_t address)
{
	vtlb_ProcessPendingCodeClears();
	const int64_t found = RamPageOfAddress(address);
	if (found < 0)
		return;
	const uint32_t ram_page = static_cast<uint32_t>(found);
	CodePage& record = s_code_pages[ram_page];
	record.vpage = address & ~VTLB::PAGE_MASK;
	if (record.state == vtlbCodePageProtected)
		return;

	if (TraceLog::EErecPerf.IsEnabled())
	{
		TraceLog::EErecPerf.Write((record.state == vtlbCodePageManual) ? "Re-protecting page @ 0x%05x" : "Protected page @ 0x%05x",
			address >> VTLB::PAGE_BITS);
	}

	if (ProtectRamPages(ram_page, 1, PageProtectionMode::ReadOnly()))
	{
		record.state = vtlbCodePageProtected;
		return;
	}

	// The host refused (its mapping limit): the page stays writable and its code is checked by the
	// recompiler instead.
	ProtectRamPages(ram_page, 1, PageProtectionMode::ReadWrite());
	record.state = vtlbCodePageManual;
	LogProtectFailure("protect", ram_page);
}

void vtlb_ResetCodePageProtection()
{
	for (CodePage& page : s_code_pages)
		page = {0, vtlbCodePageUnprotected};
	for (std::atomic<uint64_t>& bits : s_pending_clears)
		bits.store(0, std::memory_order_relaxed);
	s_any_pending_clear.store(false, std::memory_order_relaxed);
	s_protect_failure_logged = false;

	EEMemoryBlock* block = SysMemory::GetEEMemoryBlock();
	if (!block)
		return;
	HostSys::MemProtect(block->Main, SysMemory::GetEERAMSize(), PageProtectionMode::ReadWrite());
	vtlb_ProtectFastmemViews(0, SysMemory::GetEERAMSize(), PageProtectionMode::ReadWrite());
}

void vtlb_ProcessPendingCodeClears()
{
	if (!IsCPUThread() || !s_any_pending_clear.exchange(false, std::memory_order_acquire))
		return;
	for (uint32_t word = 0; word < CODE_PAGES / 64; word++)
	{
		uint64_t bits = s_pending_clears[word].exchange(0, std::memory_order_acq_rel);
		while (bits)
		{
			const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(bits));
			bits &= bits - 1;
			if (eeActiveCpu)
				eeActiveCpu->Clear(s_code_pages[word * 64 + bit].vpage, 0x1000);
		}
	}
}
