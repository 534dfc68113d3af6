// The EE data cache model and the CACHE instruction.

#include "core/EE/interpreter/DataCache.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/R5900.h"
#include "core/SysMemory.h"

#include <cstddef>
#include <cstring>

alignas(64) DataCacheSet dcacheSets[DCACHE_SETS];

namespace
{
	namespace Tag = DataCacheTag;

	uint32_t SetOf(uint32_t vaddr) { return (vaddr >> 6) & (DCACHE_SETS - 1); }

	// The page-map value of the address: its host address for a memory page, a handler-marked value
	// (compared, never dereferenced) otherwise.
	uint64_t KeyOf(uint32_t vaddr)
	{
		return static_cast<uint64_t>(vtlbTranslate(vtlbVirtualMap[vaddr >> VTLB::PAGE_BITS], vaddr));
	}

	bool Matches(uint64_t tag, uint64_t key) { return (tag & Tag::Valid) && (tag ^ key) < 0x1000; }

	// The host address of a backed line, or null when it would lie outside the emulated memory (a tag
	// whose page came from the guest through DXSTG and named no memory).
	uint8_t* HostLine(uint64_t tag, uint32_t set)
	{
		EEMemoryBlock* block = SysMemory::GetEEMemoryBlock();
		if (!block)
			return nullptr;
		const uint64_t host = (tag & Tag::PageMask) + set * DCACHE_LINE_SIZE;
		const uint64_t begin = reinterpret_cast<uintptr_t>(block->Main);
		const uint64_t end = reinterpret_cast<uintptr_t>(block->ZeroRead);
		if (host < begin || host >= end || end - host < DCACHE_LINE_SIZE)
			return nullptr;
		return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(host));
	}

	// Copies a dirty valid backed line to its memory; dirty is cleared whenever dirty and valid were set.
	void WriteBack(uint32_t set, uint32_t way)
	{
		DataCacheSet& s = dcacheSets[set];
		uint64_t& tag = s.tags[way];
		if ((tag & (Tag::Dirty | Tag::Valid)) != (Tag::Dirty | Tag::Valid))
			return;
		if (tag & Tag::Backed)
		{
			if (uint8_t* host = HostLine(tag, set))
				std::memcpy(host, s.lines[way], DCACHE_LINE_SIZE);
		}
		tag &= ~Tag::Dirty;
	}

	// The line emptied: only its LRF bit stays.
	void Invalidate(uint32_t set, uint32_t way)
	{
		dcacheSets[set].tags[way] &= Tag::Lrf;
		std::memset(dcacheSets[set].lines[way], 0, DCACHE_LINE_SIZE);
	}

	// The way whose valid tag matches the address, or -1.
	int FindHit(uint32_t set, uint64_t key)
	{
		for (int way = 0; way < 2; way++)
			if (Matches(dcacheSets[set].tags[way], key))
				return way;
		return -1;
	}

	template <typename T>
	T* At(uint32_t vaddr, bool backed, bool store)
	{
		uint32_t way;
		const uint32_t set = dcacheFindLine(vaddr, backed, &way);
		if (store)
			dcacheSets[set].tags[way] |= Tag::Dirty;
		const uint32_t offset = (vaddr & (DCACHE_LINE_SIZE - 1)) & ~static_cast<uint32_t>(sizeof(T) - 1);
		return reinterpret_cast<T*>(dcacheSets[set].lines[way] + offset);
	}

	template <typename T>
	T Read(uint32_t vaddr, bool backed)
	{
		T value;
		std::memcpy(&value, At<T>(vaddr, backed, false), sizeof(T));
		return value;
	}

	template <typename T>
	void Write(uint32_t vaddr, const void* value, bool backed)
	{
		std::memcpy(At<T>(vaddr, backed, true), value, sizeof(T));
	}
} // namespace

void dcacheReset()
{
	std::memset(dcacheSets, 0, sizeof(dcacheSets));
}

void dcacheFlushAll()
{
	for (uint32_t set = 0; set < DCACHE_SETS; set++)
		for (uint32_t way = 0; way < 2; way++)
			WriteBack(set, way);
}

bool dcacheIsCacheable(uint32_t vaddr)
{
	const R5900CachedTlbList& list = eeCachedTlbs;
	const uint32_t count = list.count < R5900_TLB_ENTRIES ? list.count : R5900_TLB_ENTRIES;
	for (uint32_t k = 0; k < count; k++)
	{
		const uint32_t mask = list.pageOffsetMasks[k];
		if (list.cached1[k] && vaddr >= list.pfn1[k] && vaddr - list.pfn1[k] <= mask)
			return true;
		if (list.cached0[k] && vaddr >= list.pfn0[k] && vaddr - list.pfn0[k] <= mask)
			return true;
	}
	return false;
}

bool dcacheInUse()
{
	const auto& rec = EmuConfig.Cpu.Recompiler;
	return !rec.EnableEE && rec.EnableEECache;
}

uint32_t dcacheFindLine(uint32_t vaddr, bool backed, uint32_t* way)
{
	const uint32_t set = SetOf(vaddr);
	const uint64_t key = KeyOf(vaddr);
	DataCacheSet& s = dcacheSets[set];

	// A hit is served from the way that holds the line, locked or not: the lock only keeps a line
	// from being replaced.
	if (const int hit = FindHit(set, key); hit >= 0)
	{
		*way = static_cast<uint32_t>(hit);
		return set;
	}

	uint32_t w = static_cast<uint32_t>(((s.tags[0] ^ s.tags[1]) & Tag::Lrf) != 0);
	if (s.tags[w] & Tag::Lock)
	{
		if (s.tags[w ^ 1] & Tag::Lock)
			Console::Warning("CACHE: SECOND WAY IS LOCKED.");
		w ^= 1;
	}

	WriteBack(set, w);
	uint64_t& tag = s.tags[w];
	const uint64_t old = tag;
	tag = (key & Tag::PageMask) | (backed ? Tag::Backed : 0) | (old & (Tag::Flags & ~Tag::Backed));
	tag = (tag | Tag::Valid) & ~Tag::Dirty;
	tag ^= Tag::Lrf;

	if (backed)
		std::memcpy(s.lines[w], reinterpret_cast<const void*>(static_cast<uintptr_t>(key & ~uint64_t{63})), DCACHE_LINE_SIZE);
	else
		std::memset(s.lines[w], 0, DCACHE_LINE_SIZE);
	*way = w;
	return set;
}

uint8_t dcacheRead8(uint32_t vaddr, bool backed) { return Read<uint8_t>(vaddr, backed); }
uint16_t dcacheRead16(uint32_t vaddr, bool backed) { return Read<uint16_t>(vaddr, backed); }
uint32_t dcacheRead32(uint32_t vaddr, bool backed) { return Read<uint32_t>(vaddr, backed); }
uint64_t dcacheRead64(uint32_t vaddr, bool backed) { return Read<uint64_t>(vaddr, backed); }
r128 dcacheRead128(uint32_t vaddr, bool backed) { return Read<r128>(vaddr, backed); }
void dcacheWrite8(uint32_t vaddr, uint8_t value, bool backed) { Write<uint8_t>(vaddr, &value, backed); }
void dcacheWrite16(uint32_t vaddr, uint16_t value, bool backed) { Write<uint16_t>(vaddr, &value, backed); }
void dcacheWrite32(uint32_t vaddr, uint32_t value, bool backed) { Write<uint32_t>(vaddr, &value, backed); }
void dcacheWrite64(uint32_t vaddr, uint64_t value, bool backed) { Write<uint64_t>(vaddr, &value, backed); }
void dcacheWrite128(uint32_t vaddr, const void* value, bool backed) { Write<r128>(vaddr, value, backed); }

namespace R5900::Interpreter::OpcodeImpl
{
	// The CACHE instruction: index operations name a set and a way (address bit 0), hit operations
	// look the address up and do nothing on a miss.
	void CACHE()
	{
		const uint32_t code = cpuRegs.code;
		const uint32_t addr = cpuRegs.GPR[CodeRs(code)].UL[0] + static_cast<uint32_t>(CodeImm(code));
		const uint32_t op = CodeRt(code);
		const uint32_t set = SetOf(addr);
		DataCacheSet& s = dcacheSets[set];
		uint32_t& tag_lo = cpuRegs.CP0.TagLo;

		auto hit = [&](auto&& fn) {
			const int way = FindHit(set, KeyOf(addr));
			if (way >= 0)
				fn(static_cast<uint32_t>(way));
		};
		const uint32_t index_way = addr & 1;
		const uint32_t word = addr & 0x3C;

		switch (op)
		{
			case 0x07: // IXIN: the instruction cache is not modelled
			case 0x0C: // BFH
				break;
			case 0x10: // DXLTG
				WriteBack(set, index_way);
				tag_lo = static_cast<uint32_t>(s.tags[index_way] & Tag::Flags);
				break;
			case 0x11: // DXLDT
				std::memcpy(&tag_lo, s.lines[index_way] + word, 4);
				break;
			case 0x12: // DXSTG
			{
				// The page bits name a guest physical page; the tag records that page's host address
				// like every other path, and a page without memory behind it is never written back.
				uint64_t& tag = s.tags[index_way];
				uint64_t page = 0;
				bool backed = (tag & Tag::Backed) != 0;
				const uint32_t paddr = tag_lo & 0xFFFFF000u;
				const int64_t entry = paddr < VTLB::PHYS_SPACE ? vtlbPhysicalMap[paddr >> VTLB::PAGE_BITS] : -1;
				if (entry >= 0)
					page = static_cast<uint64_t>(entry) & Tag::PageMask;
				else
				{
					page = paddr;
					backed = false;
				}
				tag = page | (backed ? Tag::Backed : 0) | (tag_lo & Tag::Flags & ~Tag::Backed);
				break;
			}
			case 0x13: // DXSDT
				std::memcpy(s.lines[index_way] + word, &tag_lo, 4);
				break;
			case 0x14: // DXWBIN
				WriteBack(set, index_way);
				Invalidate(set, index_way);
				break;
			case 0x16: // DXIN
				Invalidate(set, index_way);
				break;
			case 0x18: // DHWBIN
				hit([&](uint32_t way) {
					WriteBack(set, way);
					Invalidate(set, way);
				});
				break;
			case 0x1A: // DHIN
				hit([&](uint32_t way) { Invalidate(set, way); });
				break;
			case 0x1C: // DHWOIN
				hit([&](uint32_t way) { WriteBack(set, way); });
				break;
			default:
				Console::VerboseWarning("Cache mode %x not implemented", op);
				break;
		}
	}
} // namespace R5900::Interpreter::OpcodeImpl
