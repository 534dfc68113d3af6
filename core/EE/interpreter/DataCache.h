// The EE data cache as the interpreter sees it: 64 sets of two 64-byte write-back lines, each with a
// tag of lock, LRF, valid, dirty and backed bits. Cacheable loads and stores reach it through the
// virtual TLB; the CACHE instruction inspects and maintains it. A line is keyed by the virtual TLB's
// page-map value of its address (the host address for memory pages), and a line without memory
// behind it ("unbacked") starts as zeros and is never written back. CPU thread only.
#pragma once

#include "core/Config.h"
#include "core/EE/memory/vtlb.h"
#include "core/R5900.h"

#include <cstdint>

namespace DataCacheTag
{
	static constexpr uint64_t PageMask = ~uint64_t{0xFFF};
	static constexpr uint64_t Backed = 0x800;
	static constexpr uint64_t Dirty = 0x40;
	static constexpr uint64_t Valid = 0x20;
	static constexpr uint64_t Lrf = 0x10;
	static constexpr uint64_t Lock = 0x08;
	// The bits the CACHE instruction moves to and from TagLo.
	static constexpr uint64_t Flags = 0x7FF;
} // namespace DataCacheTag

static constexpr uint32_t DCACHE_SETS = 64;
static constexpr uint32_t DCACHE_LINE_SIZE = 64;

struct DataCacheSet
{
	uint64_t tags[2];
	alignas(64) uint8_t lines[2][DCACHE_LINE_SIZE];
};

// The cache's storage, for inspection by tests and the debugger.
extern DataCacheSet dcacheSets[DCACHE_SETS];

// Every tag and line byte to zero, nothing written back.
void dcacheReset();
// Writes back every dirty valid line and clears its dirty bit; lines stay valid.
void dcacheFlushAll();

// Whether an access of this virtual address goes to the cache: the recompiler off, cache emulation
// on, the cache enabled in COP0 Config, and the address inside a cacheable range of eeCachedTlbs.
inline bool dcacheIsActive()
{
	const auto& rec = EmuConfig.Cpu.Recompiler;
	return !rec.EnableEE && rec.EnableEECache && (cpuRegs.CP0.Config & (1u << 16));
}
bool dcacheIsCacheable(uint32_t vaddr);
inline bool dcacheHandles(uint32_t vaddr) { return dcacheIsActive() && dcacheIsCacheable(vaddr); }

// The set of the address, with its line in *way (a hit, or a line filled for it).
uint32_t dcacheFindLine(uint32_t vaddr, bool backed, uint32_t* way);

uint8_t dcacheRead8(uint32_t vaddr, bool backed);
uint16_t dcacheRead16(uint32_t vaddr, bool backed);
uint32_t dcacheRead32(uint32_t vaddr, bool backed);
uint64_t dcacheRead64(uint32_t vaddr, bool backed);
r128 dcacheRead128(uint32_t vaddr, bool backed);
void dcacheWrite8(uint32_t vaddr, uint8_t value, bool backed);
void dcacheWrite16(uint32_t vaddr, uint16_t value, bool backed);
void dcacheWrite32(uint32_t vaddr, uint32_t value, bool backed);
void dcacheWrite64(uint32_t vaddr, uint64_t value, bool backed);
void dcacheWrite128(uint32_t vaddr, const void* value, bool backed);

// The interpreter's hooks (R5900InterpreterHooks) for the cache.
bool dcacheInUse();
