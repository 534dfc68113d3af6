// The virtual TLB: the EE's memory access layer. Every EE load and store turns a 32-bit virtual
// address into a host address inside the data area or a call of a hardware region's handler, through
// two flat tables of 4 KB pages (512 MB physical, 4 GB virtual) and a registry of up to 128 handler
// sets of ten callbacks. CPU thread only, except the safe family (any thread, no lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

// A quadword, passed and returned by value.
using r128 = __m128i;

inline r128 r128_zero()
{
	return _mm_setzero_si128();
}

// Handler callbacks are called by generated code too, so they keep its calling convention.
#define VTLB_CALL __attribute__((ms_abi))

using vtlbMemR8FP = uint8_t(VTLB_CALL*)(uint32_t paddr);
using vtlbMemR16FP = uint16_t(VTLB_CALL*)(uint32_t paddr);
using vtlbMemR32FP = uint32_t(VTLB_CALL*)(uint32_t paddr);
using vtlbMemR64FP = uint64_t(VTLB_CALL*)(uint32_t paddr);
using vtlbMemR128FP = r128(VTLB_CALL*)(uint32_t paddr);
using vtlbMemW8FP = void(VTLB_CALL*)(uint32_t paddr, uint8_t value);
using vtlbMemW16FP = void(VTLB_CALL*)(uint32_t paddr, uint16_t value);
using vtlbMemW32FP = void(VTLB_CALL*)(uint32_t paddr, uint32_t value);
using vtlbMemW64FP = void(VTLB_CALL*)(uint32_t paddr, uint64_t value);
using vtlbMemW128FP = void(VTLB_CALL*)(uint32_t paddr, r128 value);

using vtlbHandler = uint32_t;

namespace VTLB
{
	static constexpr uint32_t PAGE_BITS = 12;
	static constexpr uint32_t PAGE_SIZE = 1u << PAGE_BITS;
	static constexpr uint32_t PAGE_MASK = PAGE_SIZE - 1;
	static constexpr uint32_t PHYS_SPACE = 0x20000000; // 512 MB
	static constexpr uint32_t PHYS_PAGES = PHYS_SPACE >> PAGE_BITS;
	static constexpr uint32_t VIRT_PAGES = 0x100000;
	static constexpr uint32_t HANDLER_COUNT = 128;

	// Entry of a handler page: this bit and the handler id in the low byte.
	static constexpr int64_t HANDLER_BIT = INT64_MIN;

	// The fixed handlers.
	static constexpr vtlbHandler TLB_MISS_HANDLER = 0;
	static constexpr vtlbHandler BUS_ERROR_HANDLER = 1;
	static constexpr vtlbHandler NULL_HANDLER = 2;

	// The game TLB table of the TLB-miss game fix, in EE RAM.
	static constexpr uint32_t GAME_TLB_ADDRESS = 0x3D5580;
	static constexpr uint32_t GAME_TLB_ENTRIES = 150;
	static constexpr uint32_t GAME_TLB_ENTRY_SIZE = 36;
} // namespace VTLB

// Callback tables, one per width (8, 16, 32, 64, 128 bits): entries 0-127 the reads of handler ids
// 0-127, entries 128-255 their writes. Generated code reads them directly.
alignas(64) extern void* vtlbHandlerTables[5][256];

// One entry per physical page: the host address of the page (>= 0) or HANDLER_BIT | id.
alignas(64) extern int64_t vtlbPhysicalMap[VTLB::PHYS_PAGES];

// The virtual map in the data area (null until the memory is allocated): per virtual page, host
// address minus virtual address (direct), or (HANDLER_BIT | id) + physical page - virtual page.
extern int64_t* vtlbVirtualMap;

// Entry arithmetic wraps as the generated code's 64-bit adds do.
inline int64_t vtlbEntryPlus(int64_t entry, int64_t delta)
{
	return static_cast<int64_t>(static_cast<uint64_t>(entry) + static_cast<uint64_t>(delta));
}

// entry + vaddr: the host address of a direct page's byte (>= 0), or a negative handler value.
inline int64_t vtlbTranslate(int64_t entry, uint32_t vaddr)
{
	return vtlbEntryPlus(entry, static_cast<int64_t>(vaddr));
}

// The virtual-to-physical page table of the TLB-miss game fix, or null.
extern uint32_t* vtlbVirtToPhysMap;

// --- Access -------------------------------------------------------------------------------------

uint8_t vtlb_Read8(uint32_t vaddr);
uint16_t vtlb_Read16(uint32_t vaddr);
uint32_t vtlb_Read32(uint32_t vaddr);
uint64_t vtlb_Read64(uint32_t vaddr);
r128 vtlb_Read128(uint32_t vaddr); // vaddr 16-byte aligned
void vtlb_Write8(uint32_t vaddr, uint8_t value);
void vtlb_Write16(uint32_t vaddr, uint16_t value);
void vtlb_Write32(uint32_t vaddr, uint32_t value);
void vtlb_Write64(uint32_t vaddr, uint64_t value);
void vtlb_Write128(uint32_t vaddr, r128 value); // vaddr 16-byte aligned

// Direct pages only, from any thread: no handler, no cache, no exception. A handler page reads 0
// and reports false; a write to one writes nothing and returns false.
uint8_t vtlb_ReadSafe8(uint32_t vaddr, bool* valid = nullptr);
uint16_t vtlb_ReadSafe16(uint32_t vaddr, bool* valid = nullptr);
uint32_t vtlb_ReadSafe32(uint32_t vaddr, bool* valid = nullptr);
uint64_t vtlb_ReadSafe64(uint32_t vaddr, bool* valid = nullptr);
bool vtlb_WriteSafe8(uint32_t vaddr, const uint8_t* value);
bool vtlb_WriteSafe16(uint32_t vaddr, const uint16_t* value);
bool vtlb_WriteSafe32(uint32_t vaddr, const uint32_t* value);
bool vtlb_WriteSafe64(uint32_t vaddr, const uint64_t* value);

// Page by page over direct pages; the walk stops at the first handler page: the copies return false
// (the chunks before it stay done), the comparison -1.
bool vtlb_CopyFromGuest(uint32_t vaddr, void* buffer, size_t size);
bool vtlb_CopyToGuest(uint32_t vaddr, const void* buffer, size_t size);
int vtlb_CompareWithGuest(uint32_t vaddr, const void* buffer, size_t size);

// --- Mapping and registration -------------------------------------------------------------------

void vtlb_ResetTables();
// A null callback stands for the default: reads return zero, writes do nothing.
vtlbHandler vtlb_CreateHandler(vtlbMemR8FP r8, vtlbMemR16FP r16, vtlbMemR32FP r32, vtlbMemR64FP r64,
	vtlbMemR128FP r128fn, vtlbMemW8FP w8, vtlbMemW16FP w16, vtlbMemW32FP w32, vtlbMemW64FP w64, vtlbMemW128FP w128);
vtlbHandler vtlb_NewHandlerId();
void vtlb_ReassignHandler(vtlbHandler id, vtlbMemR8FP r8, vtlbMemR16FP r16, vtlbMemR32FP r32, vtlbMemR64FP r64,
	vtlbMemR128FP r128fn, vtlbMemW8FP w8, vtlbMemW16FP w16, vtlbMemW32FP w32, vtlbMemW64FP w64, vtlbMemW128FP w128);

void vtlb_MapHandlerRange(vtlbHandler id, uint32_t start, uint32_t size);
// block_size 0: the whole size; otherwise the block repeats over the range (mirrors).
void vtlb_MapMemoryRange(void* base, uint32_t start, uint32_t size, uint32_t block_size = 0);
void vtlb_MapVirtualRange(uint32_t vaddr, uint32_t paddr, uint32_t size);
void vtlb_UnmapVirtualRange(uint32_t vaddr, uint32_t size);
void vtlb_MapVirtualBuffer(uint32_t vaddr, void* buffer, uint32_t size);

void* vtlb_GetPhysPtr(uint32_t paddr);
uint32_t vtlb_VirtToPhys(uint32_t vaddr);
void vtlb_BuildVirtToPhysTable();

// The TLB-miss game fix: loads the mappings a game keeps in its own table, and drops those of a key.
void GoemonPreloadTlb();
void GoemonUnloadTlb(uint32_t key);

// Misses of the process that were written to the log (the first 50 are).
uint32_t vtlb_GetLoggedTlbMissCount();
