// The virtual TLB: page tables, handler registry, accesses by width, the safe family, guest copies,
// the fixed handlers and the TLB-miss game fix.

#include "core/EE/memory/vtlb.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EE/R5900Exceptions.h"
#include "core/EE/interpreter/DataCache.h"
#include "core/EE/memory/Fastmem.h"
#include "core/Host.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>

// Turns guest addresses into host memory accesses or handler calls. Each virtual page has one
// 64-bit entry in vtlbVirtualMap; adding the address gives a host pointer, or a negative value
// that carries a handler id and an address. vtlb_ResetTables clears the tables, so it comes before
// handlers are registered, physical pages are assigned and vtlb_MapVirtualRange copies physical
// entries into the virtual map. Because they are copied, a later change to vtlbPhysicalMap takes
// effect only once the virtual range is mapped again. The game fix drives the same mapping from a
// table in guest memory.
alignas(64) void* vtlbHandlerTables[5][256];
// Indexed by physical page: a host pointer to the start of the page, or HANDLER_BIT with a handler
// id.
alignas(64) int64_t vtlbPhysicalMap[VTLB::PHYS_PAGES];
int64_t* vtlbVirtualMap = nullptr;
// Stays null until vtlb_BuildVirtToPhysTable points it into the data area.
uint32_t* vtlbVirtToPhysMap = nullptr;

namespace
{
	using namespace VTLB;

	// The first three ids belong to the fixed handlers.
	uint32_t s_next_handler = 3;
	constexpr vtlbHandler UNMAPPED_PHYS_HANDLER = BUS_ERROR_HANDLER;
	constexpr uint32_t MAX_LOGGED_TLB_MISSES = 50;
	uint32_t s_logged_tlb_misses = 0;

	// Each value is the base-two logarithm of the access size in bytes and serves as the first
	// index of vtlbHandlerTables.
	enum Width : uint32_t
	{
		W8 = 0,
		W16 = 1,
		W32 = 2,
		W64 = 3,
		W128 = 4,
	};

	template <typename T>
	constexpr Width WidthOf()
	{
		if constexpr (sizeof(T) == 1)
			return W8;
		else if constexpr (sizeof(T) == 2)
			return W16;
		else if constexpr (sizeof(T) == 4)
			return W32;
		else if constexpr (sizeof(T) == 8)
			return W64;
		else
			return W128;
	}

	template <typename T>
	using ReadFn = T(VTLB_CALL*)(uint32_t);
	template <typename T>
	using WriteFn = void(VTLB_CALL*)(uint32_t, T);

	// --- Default and fixed handlers ---------------------------------------------------------------

	template <typename T>
	VTLB_CALL T DefaultRead(uint32_t)
	{
		if constexpr (sizeof(T) == 16)
			return r128_zero();
		else
			return 0;
	}

	template <typename T>
	VTLB_CALL void DefaultWrite(uint32_t, T)
	{
	}

	void PauseForException(const std::string& message)
	{
		Host::ReportErrorAsync("R5900 Exception", message);
		VMHooks::SetState(VMState::Paused);
		if (eeActiveCpu)
			eeActiveCpu->ExitExecution();
	}

	void LogGameTlbTable();

	// Under the interpreter a miss becomes a guest exception, with code 12 for a store and 8 for a
	// load, and the instruction is cancelled. With another core no guest exception is raised here:
	// the miss pauses the VM or is logged, then control returns to the handler, where a load
	// yields zero and a store is dropped.
	void TlbMiss(uint32_t addr, bool store)
	{
		if (EmuConfig.Gamefixes.GoemonTlbHack)
			LogGameTlbTable();

		if (eeActiveCpu == &eeInterpreterCpu)
		{
			cpuTlbMiss(addr, cpuRegs.delaySlotActive, store ? 12 : 8);
			eeActiveCpu->CancelInstruction();
			return;
		}

		const std::string message = fmt::format("TLB Miss, pc=0x{:x} addr=0x{:x} [{}]", cpuRegs.pc, addr, store ? "store" : "load");
		if (EmuConfig.Cpu.Recompiler.PauseOnTLBMiss)
		{
			PauseForException(message);
			return;
		}
		// Once 50 misses are logged, later ones pass silently, so a game that misses constantly
		// cannot flood the log.
		if (s_logged_tlb_misses < MAX_LOGGED_TLB_MISSES)
		{
			s_logged_tlb_misses++;
			Console::Error("%s", message.c_str());
		}
	}

	template <typename T>
	VTLB_CALL T TlbMissLoad(uint32_t addr)
	{
		TlbMiss(addr, false);
		return DefaultRead<T>(addr);
	}

	template <typename T>
	VTLB_CALL void TlbMissStore(uint32_t addr, T)
	{
		TlbMiss(addr, true);
	}

	// A bus error is reported; with the data cache emulated a cacheable access then completes in a
	// line with no memory behind it, otherwise loads read zero and stores are dropped.
	void BusError(uint32_t addr, bool store)
	{
		const std::string message = fmt::format("Bus Error, addr=0x{:x} [{}]", addr, store ? "store" : "load");
		if (EmuConfig.Cpu.Recompiler.PauseOnTLBMiss)
			PauseForException(message);
		else
			Console::Error("%s", message.c_str());
	}

	// The data cache's accesses by width.
	template <typename T>
	T CacheRead(uint32_t addr, bool backed)
	{
		if constexpr (sizeof(T) == 1)
			return dcacheRead8(addr, backed);
		else if constexpr (sizeof(T) == 2)
			return dcacheRead16(addr, backed);
		else if constexpr (sizeof(T) == 4)
			return dcacheRead32(addr, backed);
		else if constexpr (sizeof(T) == 8)
			return dcacheRead64(addr, backed);
		else
			return dcacheRead128(addr, backed);
	}

	template <typename T>
	void CacheWrite(uint32_t addr, T value, bool backed)
	{
		if constexpr (sizeof(T) == 1)
			dcacheWrite8(addr, value, backed);
		else if constexpr (sizeof(T) == 2)
			dcacheWrite16(addr, value, backed);
		else if constexpr (sizeof(T) == 4)
			dcacheWrite32(addr, value, backed);
		else if constexpr (sizeof(T) == 8)
			dcacheWrite64(addr, value, backed);
		else
			dcacheWrite128(addr, &value, backed);
	}

	template <typename T>
	VTLB_CALL T BusErrorLoad(uint32_t addr)
	{
		BusError(addr, false);
		if (dcacheHandles(addr))
			return CacheRead<T>(addr, false);
		return DefaultRead<T>(addr);
	}

	template <typename T>
	VTLB_CALL void BusErrorStore(uint32_t addr, T value)
	{
		BusError(addr, true);
		if (dcacheHandles(addr))
			CacheWrite<T>(addr, value, false);
	}

	template <typename T>
	void SetCallbacks(vtlbHandler id, ReadFn<T> read, WriteFn<T> write)
	{
		// Reads sit at the id and writes 128 places further: for id 5, the 32-bit read is at
		// [2][5] and the write at [2][133]. An id must therefore stay below 128. A null callback
		// is replaced by a default, since Read and Write call the slot without testing it.
		vtlbHandlerTables[WidthOf<T>()][id] = reinterpret_cast<void*>(read ? read : &DefaultRead<T>);
		vtlbHandlerTables[WidthOf<T>()][128 + id] = reinterpret_cast<void*>(write ? write : &DefaultWrite<T>);
	}

	template <typename T>
	void SetFixed(vtlbHandler id, ReadFn<T> read, WriteFn<T> write)
	{
		SetCallbacks<T>(id, read, write);
	}

	template <typename T>
	void InstallFixedHandlers()
	{
		SetFixed<T>(TLB_MISS_HANDLER, &TlbMissLoad<T>, &TlbMissStore<T>);
		SetFixed<T>(BUS_ERROR_HANDLER, &BusErrorLoad<T>, &BusErrorStore<T>);
		SetFixed<T>(NULL_HANDLER, &DefaultRead<T>, &DefaultWrite<T>);
	}

	// --- Accesses ---------------------------------------------------------------------------------

	inline uint32_t HandlerPaddr(int64_t entry, int64_t s)
	{
		// The sum s holds the physical address plus the handler id in its low 32 bits. For id 5
		// and physical address 0x1000F130 these are 0x1000F135, and taking 5 away restores the
		// address. This works because mappings shift an entry by whole pages, which leaves the id
		// intact in the low byte.
		return static_cast<uint32_t>(s) - static_cast<uint32_t>(entry & 0xFF);
	}

	template <typename T>
	T Read(uint32_t vaddr)
	{
		// The access is translated once, from its first byte. A handler page wins over the data
		// cache, which is consulted only when the page has host memory behind it.
		const int64_t entry = vtlbVirtualMap[vaddr >> PAGE_BITS];
		const int64_t s = vtlbTranslate(entry, vaddr);
		if (s < 0)
		{
			const uint32_t id = static_cast<uint32_t>(entry & 0xFF);
			const auto fn = reinterpret_cast<ReadFn<T>>(vtlbHandlerTables[WidthOf<T>()][id]);
			return fn(HandlerPaddr(entry, s));
		}
		if (dcacheHandles(vaddr)) [[unlikely]]
			return CacheRead<T>(vaddr, true);
		T value;
		std::memcpy(&value, reinterpret_cast<const void*>(s), sizeof(T));
		return value;
	}

	template <typename T>
	void Write(uint32_t vaddr, T value)
	{
		const int64_t entry = vtlbVirtualMap[vaddr >> PAGE_BITS];
		const int64_t s = vtlbTranslate(entry, vaddr);
		if (s < 0)
		{
			const uint32_t id = static_cast<uint32_t>(entry & 0xFF);
			const auto fn = reinterpret_cast<WriteFn<T>>(vtlbHandlerTables[WidthOf<T>()][128 + id]);
			fn(HandlerPaddr(entry, s), value);
			return;
		}
		if (dcacheHandles(vaddr)) [[unlikely]]
		{
			CacheWrite<T>(vaddr, value, true);
			return;
		}
		std::memcpy(reinterpret_cast<void*>(s), &value, sizeof(T));
	}

	// The safe family reads the table entry once, so that a concurrent remap gives the old or the
	// new translation, never a mix.
	template <typename T>
	T ReadSafe(uint32_t vaddr, bool* valid)
	{
		if (!vtlbVirtualMap)
		{
			if (valid)
				*valid = false;
			return 0;
		}
		// No handler is called and the data cache is not consulted, so the read has no side
		// effects on the guest, but it sees memory and not a newer value held in a cache line. A
		// handler page gives 0, which only the valid flag tells apart from a stored zero.
		const int64_t entry = __atomic_load_n(&vtlbVirtualMap[vaddr >> PAGE_BITS], __ATOMIC_RELAXED);
		const int64_t s = vtlbTranslate(entry, vaddr);
		if (valid)
			*valid = (s >= 0);
		if (s < 0)
			return 0;
		T value;
		std::memcpy(&value, reinterpret_cast<const void*>(s), sizeof(T));
		return value;
	}

	template <typename T>
	bool WriteSafe(uint32_t vaddr, const T* value)
	{
		if (!vtlbVirtualMap)
			return false;
		const int64_t entry = __atomic_load_n(&vtlbVirtualMap[vaddr >> PAGE_BITS], __ATOMIC_RELAXED);
		const int64_t s = vtlbTranslate(entry, vaddr);
		// Handler pages are refused, so a hardware register cannot be changed through this path.
		if (s < 0)
			return false;
		std::memcpy(reinterpret_cast<void*>(s), value, sizeof(T));
		return true;
	}

	// Calls fn(host pointer, chunk) for each page chunk of the range; stops at a handler page.
	template <typename Fn>
	bool WalkGuest(uint32_t vaddr, size_t size, Fn&& fn)
	{
		while (size > 0)
		{
			// A chunk ends at the page boundary because the next page may lie elsewhere in host
			// memory. With 4 KiB pages, 0x30 bytes from 0x1FF0 become chunks of 0x10 and 0x20.
			const size_t chunk = std::min<size_t>(PAGE_SIZE - (vaddr & PAGE_MASK), size);
			const int64_t s = vtlbTranslate(__atomic_load_n(&vtlbVirtualMap[vaddr >> PAGE_BITS], __ATOMIC_RELAXED), vaddr);
			if (s < 0)
				return false;
			// A callback that stops early still counts as a completed walk; false is kept for a
			// handler page. Chunks before that page have already been processed, and a size of
			// zero succeeds without a call.
			if (!fn(reinterpret_cast<uint8_t*>(s), chunk))
				return true;
			vaddr += static_cast<uint32_t>(chunk);
			size -= chunk;
		}
		return true;
	}

	// --- The game TLB table -----------------------------------------------------------------------

	struct GameTlbEntry
	{
		// Only the value 1 marks a live entry; the other code treats anything else as invalid.
		uint32_t valid;
		uint32_t vstart;
		uint32_t pstart;
		uint32_t vend;
		uint32_t key;
	};

	uint8_t* GameTlbEntryPtr(uint32_t index)
	{
		// The table is read straight from EE main memory and not through the virtual map, so it
		// can be reached whatever is mapped. Callers check first that the memory block exists and
		// keep the index below GAME_TLB_ENTRIES.
		return SysMemory::GetEEMemoryBlock()->Main + GAME_TLB_ADDRESS + index * GAME_TLB_ENTRY_SIZE;
	}

	uint32_t LoadWord(const uint8_t* p, uint32_t offset)
	{
		uint32_t value;
		std::memcpy(&value, p + offset, sizeof(value));
		return value;
	}

	void StoreWord(uint8_t* p, uint32_t offset, uint32_t value)
	{
		std::memcpy(p + offset, &value, sizeof(value));
	}

	GameTlbEntry LoadGameTlbEntry(uint32_t index)
	{
		const uint8_t* p = GameTlbEntryPtr(index);
		return {LoadWord(p, 0x00), LoadWord(p, 0x0C), LoadWord(p, 0x10), LoadWord(p, 0x18), LoadWord(p, 0x1C)};
	}

	void LogGameTlbTable()
	{
		if (!SysMemory::GetEEMemoryBlock())
			return;
		for (uint32_t i = 0; i < GAME_TLB_ENTRIES; i++)
		{
			const GameTlbEntry e = LoadGameTlbEntry(i);
			// Equal bounds mark an unused slot, which is also the state GoemonUnloadTlb leaves
			// behind.
			if (e.vstart == e.vend)
				continue;
			Console::VerboseWriteLn("GoemonTlbMissDebug: Entry %d is %s. Key %x. From V:0x%8.8x to V:0x%8.8x (P:0x%8.8x)",
				static_cast<int>(i), (e.valid == 1) ? "valid" : "invalid", e.key, e.vstart, e.vend, e.pstart);
		}
	}

	// The game's ranges are its own data: only a forward range counts, and it covers whole pages.
	struct PageRange
	{
		uint32_t vstart;
		uint32_t pstart;
		uint32_t size;
	};

	PageRange WholePages(const GameTlbEntry& e)
	{
		// The start is rounded down and the end up: 0x1800 to 0x3001 becomes 0x1000 to 0x4000, a
		// size of 0x3000. The 64-bit arithmetic keeps an end near 4 GiB from wrapping to zero, and
		// the cap keeps the size within 32 bits. Callers must pass vstart below vend, or the
		// subtraction would wrap.
		const uint64_t vstart = e.vstart & ~PAGE_MASK;
		const uint64_t vend = (static_cast<uint64_t>(e.vend) + PAGE_MASK) & ~static_cast<uint64_t>(PAGE_MASK);
		const uint64_t size = std::min<uint64_t>(vend - vstart, 0xFFFFF000ull);
		return {static_cast<uint32_t>(vstart), e.pstart & ~PAGE_MASK, static_cast<uint32_t>(size)};
	}

	void UnmapPages(uint32_t vaddr, uint32_t size)
	{
		for (uint32_t done = 0; done < size; done += PAGE_SIZE, vaddr += PAGE_SIZE)
		{
			// The fastmem view goes as well as the table entry; otherwise direct accesses would
			// still reach the old memory.
			vtlb_UnmapFastmemPage(vaddr);
			vtlbVirtualMap[vaddr >> PAGE_BITS] = HANDLER_BIT;
		}
	}
} // namespace

// --- Access ---------------------------------------------------------------------------------------

uint8_t vtlb_Read8(uint32_t vaddr) { return Read<uint8_t>(vaddr); }
uint16_t vtlb_Read16(uint32_t vaddr) { return Read<uint16_t>(vaddr); }
uint32_t vtlb_Read32(uint32_t vaddr) { return Read<uint32_t>(vaddr); }
uint64_t vtlb_Read64(uint32_t vaddr) { return Read<uint64_t>(vaddr); }
r128 vtlb_Read128(uint32_t vaddr) { return Read<r128>(vaddr); }
void vtlb_Write8(uint32_t vaddr, uint8_t value) { Write<uint8_t>(vaddr, value); }
void vtlb_Write16(uint32_t vaddr, uint16_t value) { Write<uint16_t>(vaddr, value); }
void vtlb_Write32(uint32_t vaddr, uint32_t value) { Write<uint32_t>(vaddr, value); }
void vtlb_Write64(uint32_t vaddr, uint64_t value) { Write<uint64_t>(vaddr, value); }
void vtlb_Write128(uint32_t vaddr, r128 value) { Write<r128>(vaddr, value); }

uint8_t vtlb_ReadSafe8(uint32_t vaddr, bool* valid) { return ReadSafe<uint8_t>(vaddr, valid); }
uint16_t vtlb_ReadSafe16(uint32_t vaddr, bool* valid) { return ReadSafe<uint16_t>(vaddr, valid); }
uint32_t vtlb_ReadSafe32(uint32_t vaddr, bool* valid) { return ReadSafe<uint32_t>(vaddr, valid); }
uint64_t vtlb_ReadSafe64(uint32_t vaddr, bool* valid) { return ReadSafe<uint64_t>(vaddr, valid); }
bool vtlb_WriteSafe8(uint32_t vaddr, const uint8_t* value) { return WriteSafe(vaddr, value); }
bool vtlb_WriteSafe16(uint32_t vaddr, const uint16_t* value) { return WriteSafe(vaddr, value); }
bool vtlb_WriteSafe32(uint32_t vaddr, const uint32_t* value) { return WriteSafe(vaddr, value); }
bool vtlb_WriteSafe64(uint32_t vaddr, const uint64_t* value) { return WriteSafe(vaddr, value); }

// False means that a handler page was met. The chunks before it have already been copied, so the
// buffer may be partly filled.
bool vtlb_CopyFromGuest(uint32_t vaddr, void* buffer, size_t size)
{
	uint8_t* out = static_cast<uint8_t*>(buffer);
	return WalkGuest(vaddr, size, [&out](const uint8_t* host, size_t chunk) {
		std::memcpy(out, host, chunk);
		out += chunk;
		return true;
	});
}

bool vtlb_CopyToGuest(uint32_t vaddr, const void* buffer, size_t size)
{
	const uint8_t* in = static_cast<const uint8_t*>(buffer);
	return WalkGuest(vaddr, size, [&in](uint8_t* host, size_t chunk) {
		std::memcpy(host, in, chunk);
		in += chunk;
		return true;
	});
}

int vtlb_CompareWithGuest(uint32_t vaddr, const void* buffer, size_t size)
{
	const uint8_t* in = static_cast<const uint8_t*>(buffer);
	int result = 0;
	const bool walked = WalkGuest(vaddr, size, [&in, &result](const uint8_t* host, size_t chunk) {
		// The buffer is the left operand, so a positive result means that its first differing byte
		// is the larger. A difference ends the walk early, which WalkGuest still reports as true.
		result = std::memcmp(in, host, chunk);
		in += chunk;
		return result == 0;
	});
	// A handler page met before any difference gives -1, which memcmp may also return, so a caller
	// can rely on zero or non-zero only.
	return walked ? result : -1;
}

// --- Registration ---------------------------------------------------------------------------------

void vtlb_ReassignHandler(vtlbHandler id, vtlbMemR8FP r8, vtlbMemR16FP r16, vtlbMemR32FP r32, vtlbMemR64FP r64,
	vtlbMemR128FP r128fn, vtlbMemW8FP w8, vtlbMemW16FP w16, vtlbMemW32FP w32, vtlbMemW64FP w64, vtlbMemW128FP w128)
{
	if (id >= HANDLER_COUNT)
	{
		Console::Error("(vtlb) Handler id %u is out of range", id);
		return;
	}
	// All five widths are replaced in both directions, and a null argument puts the default back.
	// Map entries hold only the id, so pages already mapped to it use the new callbacks from the
	// next access.
	SetCallbacks<uint8_t>(id, r8, w8);
	SetCallbacks<uint16_t>(id, r16, w16);
	SetCallbacks<uint32_t>(id, r32, w32);
	SetCallbacks<uint64_t>(id, r64, w64);
	SetCallbacks<r128>(id, r128fn, w128);
}

vtlbHandler vtlb_NewHandlerId()
{
	// vtlb_ResetTables starts the numbering again, so ids handed out before a reset must not be
	// used after it.
	return s_next_handler++;
}

vtlbHandler vtlb_CreateHandler(vtlbMemR8FP r8, vtlbMemR16FP r16, vtlbMemR32FP r32, vtlbMemR64FP r64,
	vtlbMemR128FP r128fn, vtlbMemW8FP w8, vtlbMemW16FP w16, vtlbMemW32FP w32, vtlbMemW64FP w64, vtlbMemW128FP w128)
{
	const vtlbHandler id = vtlb_NewHandlerId();
	vtlb_ReassignHandler(id, r8, r16, r32, r64, r128fn, w8, w16, w32, w64, w128);
	return id;
}

// --- Mapping --------------------------------------------------------------------------------------

void vtlb_MapHandlerRange(vtlbHandler id, uint32_t start, uint32_t size)
{
	// This is the start of the final page: 0x10000000 with size 0x10000 gives 0x1000F000, or 16
	// pages. The loop counter is 64 bits wide so that stepping past the last page cannot wrap to
	// zero.
	const uint32_t last = start + size - PAGE_SIZE;
	if (last < start)
		return;
	for (uint64_t page = start; page <= last && page < PHYS_SPACE; page += PAGE_SIZE)
		vtlbPhysicalMap[page >> PAGE_BITS] = HANDLER_BIT | id;
}

void vtlb_MapMemoryRange(void* base, uint32_t start, uint32_t size, uint32_t block_size)
{
	if (block_size == 0)
		block_size = size;
	const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(start) + size, PHYS_SPACE);
	// The modulo repeats the block through the range: with 4 KiB pages and a block size of 0x2000,
	// the third page views the first again. A size of zero never enters the loop, so the zero
	// block size it leaves is not used as a divisor.
	for (uint64_t page = start, k = 0; page < end; page += PAGE_SIZE, k += PAGE_SIZE)
		vtlbPhysicalMap[page >> PAGE_BITS] = reinterpret_cast<int64_t>(static_cast<uint8_t*>(base) + (k % block_size));
}

void vtlb_MapVirtualRange(uint32_t vaddr, uint32_t paddr, uint32_t size)
{
	if (vtlb_IsFastmemInEffect())
	{
		// Neighbouring pages that view neighbouring data-area pages alike are mapped as one run.
		uint32_t run_vaddr = 0, run_offset = 0, run_pages = 0;
		PageProtectionMode run_mode;
		// Clearing run_pages makes a second flush do nothing. It also guards run_mode, which has
		// no value until the first run starts and is read only while run_pages is non-zero.
		auto flush = [&]() {
			if (run_pages)
				vtlb_MapFastmemPages(run_vaddr, run_offset, run_pages, run_mode);
			run_pages = 0;
		};
		uint32_t v = vaddr, p = paddr;
		for (uint32_t done = 0; done < size; done += PAGE_SIZE, v += PAGE_SIZE, p += PAGE_SIZE)
		{
			uint32_t offset;
			PageProtectionMode mode;
			void* const host = (p < PHYS_SPACE) ? vtlb_GetPhysPtr(p) : nullptr;
			if (!host || !vtlb_GetDataAreaOffset(host, &offset, nullptr, &mode))
			{
				// A page without host memory in the data area ends the run, and its old fastmem
				// view is removed so that it cannot outlive the new mapping.
				flush();
				vtlb_UnmapFastmemPage(v);
				continue;
			}
			// A run grows only if guest address, data offset and protection all continue it: three
			// 4 KiB pages from 0x00100000 accept 0x00103000 next. In 64 bits, a run ending at 4
			// GiB gives 0x100000000, which does not match a guest address that has wrapped to 0.
			const uint64_t next = static_cast<uint64_t>(run_vaddr) + static_cast<uint64_t>(run_pages) * PAGE_SIZE;
			if (run_pages && next == v && run_offset + run_pages * PAGE_SIZE == offset && mode.read == run_mode.read &&
				mode.write == run_mode.write && mode.execute == run_mode.execute)
			{
				run_pages++;
				continue;
			}
			flush();
			run_vaddr = v;
			run_offset = offset;
			run_mode = mode;
			run_pages = 1;
		}
		// The last run is still pending when the loop ends.
		flush();
	}

	for (uint32_t done = 0; done < size; done += PAGE_SIZE, vaddr += PAGE_SIZE, paddr += PAGE_SIZE)
	{
		int64_t entry;
		if (paddr < PHYS_SPACE)
		{
			const int64_t e = vtlbPhysicalMap[paddr >> PAGE_BITS];
			// The virtual address is subtracted in advance so that one addition completes an
			// access. If host page H backs 0x80001000, the entry is H - 0x80001000, and an access
			// to 0x80001234 lands on H + 0x234. A handler entry adds the physical address too, so
			// that the handler receives it. Both addresses must be page-aligned, or the offset
			// would be counted wrongly.
			entry = vtlbEntryPlus(e, (e >= 0) ? -static_cast<int64_t>(vaddr) : static_cast<int64_t>(paddr) - static_cast<int64_t>(vaddr));
		}
		else
		{
			entry = vtlbEntryPlus(HANDLER_BIT | UNMAPPED_PHYS_HANDLER, static_cast<int64_t>(paddr) - static_cast<int64_t>(vaddr));
		}
		// The whole translation fits in one 64-bit entry, so a single atomic store pairs with the
		// atomic loads of the safe family, and relaxed ordering is enough to prevent a torn value.
		__atomic_store_n(&vtlbVirtualMap[vaddr >> PAGE_BITS], entry, __ATOMIC_RELAXED);
		// Addresses from 0x80000000 up keep the identity values written when the table was built.
		if (vtlbVirtToPhysMap && vaddr < 0x80000000u)
			vtlbVirtToPhysMap[vaddr >> PAGE_BITS] = paddr & ~PAGE_MASK;
	}
}

void vtlb_UnmapVirtualRange(uint32_t vaddr, uint32_t size)
{
	for (uint32_t done = 0; done < size; done += PAGE_SIZE, vaddr += PAGE_SIZE)
	{
		vtlb_UnmapFastmemPage(vaddr);
		// HANDLER_BIT alone means handler id 0 with no page shift, so the handler receives the
		// virtual address itself.
		__atomic_store_n(&vtlbVirtualMap[vaddr >> PAGE_BITS], HANDLER_BIT, __ATOMIC_RELAXED);
	}
}

void vtlb_MapVirtualBuffer(uint32_t vaddr, void* buffer, uint32_t size)
{
	vtlb_MapFastmemBuffer(vaddr, buffer, size);
	// Guest and host addresses advance together, so the same difference serves every page of the
	// buffer. It must be page-aligned at both ends of the mapping only in the guest, since pages
	// are looked up by guest address.
	const int64_t entry = reinterpret_cast<int64_t>(buffer) - static_cast<int64_t>(vaddr);
	for (uint32_t done = 0; done < size; done += PAGE_SIZE)
		__atomic_store_n(&vtlbVirtualMap[(vaddr + done) >> PAGE_BITS], entry, __ATOMIC_RELAXED);
}

void* vtlb_GetPhysPtr(uint32_t paddr)
{
	if (paddr >= PHYS_SPACE)
		return nullptr;
	const int64_t e = vtlbPhysicalMap[paddr >> PAGE_BITS];
	// Null also stands for a page served by a handler, which has no host memory to point to.
	return (e >= 0) ? reinterpret_cast<void*>(e + (paddr & PAGE_MASK)) : nullptr;
}

uint32_t vtlb_VirtToPhys(uint32_t vaddr)
{
	// The table must have been built before this call. Its entries are page bases, so the page
	// offset can be joined with an OR.
	return vtlbVirtToPhysMap[vaddr >> PAGE_BITS] | (vaddr & PAGE_MASK);
}

void vtlb_BuildVirtToPhysTable()
{
	// A table that exists is kept, together with the mappings recorded in it. The storage belongs
	// to the shared data area, so nothing here frees it.
	if (vtlbVirtToPhysMap || !SysMemory::IsAllocated())
		return;
	vtlbVirtToPhysMap = reinterpret_cast<uint32_t*>(SysMemory::GetDataPtr(HostMemoryMap::VTLBAddrMapOffset));
	// Each page starts out mapped to itself, so an address that was never mapped translates to its
	// own value.
	for (uint32_t i = 0; i < VIRT_PAGES; i++)
		vtlbVirtToPhysMap[i] = i << PAGE_BITS;
}

void vtlb_ResetTables()
{
	std::memset(vtlbHandlerTables, 0, sizeof(vtlbHandlerTables));
	InstallFixedHandlers<uint8_t>();
	InstallFixedHandlers<uint16_t>();
	InstallFixedHandlers<uint32_t>();
	InstallFixedHandlers<uint64_t>();
	InstallFixedHandlers<r128>();
	s_next_handler = 3;

	// A physical page that nobody claims reads zero and swallows writes, whereas an unmapped
	// virtual page goes to handler 0.
	for (int64_t& entry : vtlbPhysicalMap)
		entry = HANDLER_BIT | NULL_HANDLER;

	vtlb_UnmapAllFastmemPages();
	if (vtlbVirtualMap)
	{
		for (uint32_t i = 0; i < VIRT_PAGES; i++)
			vtlbVirtualMap[i] = HANDLER_BIT;
	}

	if (EmuConfig.Gamefixes.GoemonTlbHack)
		vtlb_BuildVirtToPhysTable();
}

// --- The TLB-miss game fix ------------------------------------------------------------------------

void GoemonPreloadTlb()
{
	if (!SysMemory::GetEEMemoryBlock() || !vtlbVirtualMap)
		return;
	for (uint32_t i = 0; i < GAME_TLB_ENTRIES; i++)
	{
		const GameTlbEntry e = LoadGameTlbEntry(i);
		if (e.valid != 1 || e.vstart >= e.vend)
			continue;
		// Only the first page is tested. If it already has memory or a handler other than the miss
		// handler, the entry is left alone, so repeated calls do not map the same range again.
		const int64_t entry = vtlbVirtualMap[e.vstart >> PAGE_BITS];
		if (vtlbTranslate(entry, e.vstart) >= 0 || (entry & 0xFF) != TLB_MISS_HANDLER)
			continue;

		const PageRange range = WholePages(e);
		Console::VerboseWriteLn("GoemonPreloadTlb: Entry %d. Key %x. From V:0x%8.8x to P:0x%8.8x (%d pages)",
			static_cast<int>(i), e.key, e.vstart, e.pstart, static_cast<int>(range.size / PAGE_SIZE));
		vtlb_MapVirtualRange(range.vstart, range.pstart, range.size);
		// The range is also visible with address bit 29 set: 0x00800000 appears at 0x20800000 too.
		// GoemonUnloadTlb must take both down.
		vtlb_MapVirtualRange(range.vstart | 0x20000000u, range.pstart, range.size);
	}
}

void GoemonUnloadTlb(uint32_t key)
{
	if (!SysMemory::GetEEMemoryBlock() || !vtlbVirtualMap)
		return;
	for (uint32_t i = 0; i < GAME_TLB_ENTRIES; i++)
	{
		const GameTlbEntry e = LoadGameTlbEntry(i);
		// The scan goes on after a match, so several entries sharing the key are all unloaded.
		if (e.key != key)
			continue;
		if (e.valid != 1)
		{
			Console::VerboseError("GoemonUnloadTlb: Entry %d is not valid. Key %x", static_cast<int>(i), e.key);
			continue;
		}

		// An entry with a backward or empty range maps nothing, so there is nothing to take down;
		// it is still invalidated.
		if (e.vstart < e.vend)
		{
			const PageRange range = WholePages(e);
			Console::VerboseWriteLn("GoemonUnloadTlb: Entry %d. Key %x. From V:0x%8.8x to V:0x%8.8x (%d pages)",
				static_cast<int>(i), e.key, e.vstart, e.vend, static_cast<int>(range.size / PAGE_SIZE));
			UnmapPages(range.vstart, range.size);
			UnmapPages(range.vstart | 0x20000000u, range.size);
		}

		uint8_t* p = GameTlbEntryPtr(i);
		// The entry is wiped in guest memory, where the game can see it. A zero valid word keeps
		// GoemonPreloadTlb from mapping it again, equal bounds hide it from LogGameTlbTable, and
		// the overwritten key stops a second unload from matching the old one. The physical start
		// is left as it was.
		StoreWord(p, 0x00, 0);
		StoreWord(p, 0x0C, 0xFEFEFEFE);
		StoreWord(p, 0x18, 0xFEFEFEFE);
		StoreWord(p, 0x1C, 0xFEFEFEFE);
	}
}

// The count stops at MAX_LOGGED_TLB_MISSES and covers only misses written to the log, not those
// that paused the VM or became guest exceptions. vtlb_ResetTables does not clear it.
uint32_t vtlb_GetLoggedTlbMissCount()
{
	return s_logged_tlb_misses;
}
