// COP0 instructions, the performance counters and the TLB.

#include "core/EE/interpreter/COP0.h"

#include "common/Console.h"
#include "core/EE/memory/EEMemory.h"
#include "core/EE/interpreter/R5900Interpreter.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/EE/memory/vtlb.h"
#include "core/EE/HwRegisters.h"
#include "core/EE/R5900Events.h"
#include "core/SysMemory.h"

#include <bit>
#include <cstring>

namespace
{
	constexpr uint32_t STATUS_ERL = COP0Bits::StatusERL;
	constexpr uint32_t STATUS_EXL = COP0Bits::StatusEXL;
	constexpr uint32_t STATUS_EDI = 1u << 17;
	constexpr uint32_t STATUS_EIE = COP0Bits::StatusEIE;

	// Gives the number of 4 KB pages in each half of the entry, minus one: a PageMask of 0 gives 0
	// (one page), 0x6000 gives 3 (four pages, 16 KB).
	uint32_t EntryMask(const R5900TlbEntry& e) { return (e.PageMask >> 13) & 0xFFF; }
	// Clearing 0x1FFF as well as the mask bits drops the bit that selects the half, so the result
	// is the start of the even/odd pair.
	uint32_t EntryVaddr0(const R5900TlbEntry& e) { return e.EntryHi & ~(e.PageMask | 0x1FFF); }
	bool IsScratchpad(const R5900TlbEntry& e) { return (e.EntryLo0 & 0x80000000u) != 0; }

	struct CachedValues
	{
		uint32_t pageOffsetMask, pfn0, pfn1, cached0, cached1;
	};

	// Derives the element from the entry alone, so RemoveCached can recompute it later and find
	// what AddCached stored.
	CachedValues ComputeCached(const R5900TlbEntry& e)
	{
		const uint32_t m = EntryMask(e);
		const uint32_t pfn_mask = (m ^ 0xFFFFF) & 0xFFFFF;
		CachedValues v;
		// For m = 3 two bits are set, so 0xFFFFF000 moves left by 2 to 0xFFFFC000 and the offset
		// mask is 0x3FFF, the last byte of a 16 KB page.
		v.pageOffsetMask = ~(0xFFFFF000u << std::popcount(m));
		v.pfn0 = ((e.EntryLo0 >> 6) & pfn_mask) << 12;
		v.pfn1 = ((e.EntryLo1 >> 6) & pfn_mask) << 12;
		// Cache mode 3 is the cached mode. The flag is all ones or zero, and dcacheIsCacheable
		// only tests it for non-zero.
		v.cached0 = ((e.EntryLo0 >> 3) & 7) == 3 ? 0xFFFFFFFFu : 0;
		v.cached1 = ((e.EntryLo1 >> 3) & 7) == 3 ? 0xFFFFFFFFu : 0;
		return v;
	}

	bool HasValidCachedPage(const R5900TlbEntry& e)
	{
		// 0x3A picks the valid bit (0x02) and the three cache mode bits (0x38); 0x1A means valid
		// with mode 3. One such half is enough to list the whole entry.
		return (e.EntryLo0 & 0x3A) == 0x1A || (e.EntryLo1 & 0x3A) == 0x1A;
	}

	void AddCached(const R5900TlbEntry& e)
	{
		R5900CachedTlbList& list = eeCachedTlbs;
		if (list.count >= R5900_TLB_ENTRIES)
		{
			// Every element stands for one of the 48 entries, and an entry's old element goes before
			// it is rewritten: a full list means it was damaged (a bad state); keep within bounds.
			Console::Error("COP0: the cached TLB list is full; entry not added.");
			return;
		}
		const CachedValues v = ComputeCached(e);
		const uint32_t k = list.count++;
		list.pageOffsetMasks[k] = v.pageOffsetMask;
		list.pfn0[k] = v.pfn0;
		list.pfn1[k] = v.pfn1;
		list.cached0[k] = v.cached0;
		list.cached1[k] = v.cached1;
	}

	void RemoveCached(const R5900TlbEntry& e)
	{
		R5900CachedTlbList& list = eeCachedTlbs;
		// Only an entry that added an element removes one, so another entry with equal values keeps
		// its own element.
		if (list.count == 0 || IsScratchpad(e) || !HasValidCachedPage(e))
			return;
		// Needs the entry as it was when added, so callers must get here before eeTlb is
		// overwritten.
		const CachedValues v = ComputeCached(e);
		const uint32_t count = std::min(list.count, R5900_TLB_ENTRIES);
		for (uint32_t k = 0; k < count; k++)
		{
			if (list.pfn0[k] != v.pfn0 || list.pfn1[k] != v.pfn1 || list.pageOffsetMasks[k] != v.pageOffsetMask)
				continue;
			// Closing the gap keeps the elements dense, because readers scan just the first count
			// elements of the parallel arrays.
			for (uint32_t j = k; j + 1 < count; j++)
			{
				list.pageOffsetMasks[j] = list.pageOffsetMasks[j + 1];
				list.pfn0[j] = list.pfn0[j + 1];
				list.pfn1[j] = list.pfn1[j + 1];
				list.cached0[j] = list.cached0[j + 1];
				list.cached1[j] = list.cached1[j + 1];
			}
			list.count = count - 1;
			return;
		}
	}

	// Calls fn with the virtual and physical address of each 4 KB page in the valid halves.
	// Mapping and unmapping share this walk, so both cover the same pages for the same entry.
	template <typename PageFn>
	void ForEachMappedPage(const R5900TlbEntry& e, PageFn&& fn)
	{
		const uint32_t m = EntryMask(e);
		const uint32_t vpn = EntryVaddr0(e) >> 12;
		const uint32_t h = (((~e.PageMask) | 0xFE001000u) & e.EntryHi) >> 12;
		// Marks the page number bits that must equal those of EntryHi. A PageMask whose set bits
		// run up from bit 13 without a gap lets every page through; the test matters for masks
		// with holes, where adding i can carry into a bit the mask does not free.
		const uint32_t k = ((~m) * 2) & 0xFFFFE;
		// Drops the frame bits below the page size before i is added: with PageMask 0x6000, frame
		// 0x123 becomes 0x120 and the four pages lie at 0x120000 to 0x123000.
		const uint32_t pfn_mask = ((~e.PageMask) >> 13) | 0xFF000;
		const auto half = [&](uint32_t lo, uint32_t first) {
			// Bit 1 is the valid bit; a half without it maps nothing.
			if (!(lo & 2))
				return;
			for (uint32_t i = 0; i <= m; i++)
			{
				const uint32_t page = first + i;
				if (((page ^ h) & k) != 0)
					continue;
				fn(page << 12, (((lo >> 6) & pfn_mask) + i) << 12);
			}
		};
		half(e.EntryLo0, vpn);
		half(e.EntryLo1, vpn + m + 1);
	}

	void ClearCode(uint32_t vaddr)
	{
		if (eeActiveCpu)
			eeActiveCpu->Clear(vaddr, 0x400);
	}

	// Adds the cycles since the last update to both counters. It must run before anything that
	// decides whether they count, Status or PCCR, is changed.
	void UpdatePerfCounters(uint32_t status)
	{
		const uint64_t cycle = cpuRegs.cycle;
		if (!(status & STATUS_ERL) && (cpuRegs.PCCR & 0x80000000u))
		{
			const uint32_t mode = (status >> 3) & 3;
			const bool exl = (status & STATUS_EXL) != 0;
			const auto advance = [&](uint32_t& counter, uint64_t last, uint32_t mode_base, uint32_t exl_bit, uint32_t event) {
				// PCCR has one enable bit per processor mode plus one for the exception level. For
				// PCR0 mode 0 is bit 2 and the exception level bit 1; for PCR1 they are bits 12
				// and 11.
				const bool enabled = (cpuRegs.PCCR & (1u << (mode_base + mode))) || (exl && (cpuRegs.PCCR & (1u << exl_bit)));
				// 0xF00E has bits 1 to 3 and 12 to 15 set: these events advance by elapsed cycles
				// and the others leave the counter alone. The range test comes first so that the
				// shift stays within the constant.
				if (!enabled || event >= 16 || !((0xF00Eu >> event) & 1))
					return;
				const uint32_t diff = static_cast<uint32_t>(cycle - last);
				// Advances by at least one, so two reads in the same cycle still differ.
				counter += diff ? diff : 1;
			};
			advance(cpuRegs.PCR0, cpuRegs.lastPerfUpdate[0], 2, 1, (cpuRegs.PCCR >> 5) & 31);
			advance(cpuRegs.PCR1, cpuRegs.lastPerfUpdate[1], 12, 11, (cpuRegs.PCCR >> 15) & 31);
		}
		// The stamps move even while counting is off; otherwise the stopped time would be added
		// once counting resumes.
		cpuRegs.lastPerfUpdate[0] = cycle;
		cpuRegs.lastPerfUpdate[1] = cycle;
	}

	bool BC0Condition()
	{
		// True when each channel selected in the low ten bits of 0x1000E020 has its D_STAT bit
		// set. Selecting 0x6 with status 0x2 leaves 0x4, so it is false; with no channel selected
		// it is true.
		return ((psHu32(0x1000E020) & ~psHu32(HwReg::D_STAT)) & 0x3FF) == 0;
	}

	bool KernelOrAllowed()
	{
		const uint32_t s = cpuRegs.CP0.Status;
		return (s & (STATUS_EDI | STATUS_EXL | STATUS_ERL)) || ((s >> 3) & 3) == 0;
	}
} // namespace

void cpuUpdatePerfCounters()
{
	UpdatePerfCounters(cpuRegs.CP0.Status);
}

void cpuWriteStatus(uint32_t value)
{
	// The elapsed cycles belong to the old Status, whose mode and level bits decide whether they
	// count.
	UpdatePerfCounters(cpuRegs.CP0.Status);
	cpuRegs.CP0.Status = value;
	cpuScheduleEventIn(4);
}

void cpuWriteConfig(uint32_t value)
{
	// Bits 6 to 11 are fixed at 0x440 and the rest come from the value: 0x10FC3 is stored as
	// 0x10443. Bit 16, which dcacheIsActive tests, stays writable.
	cpuRegs.CP0.Config = (value & 0xFFFFF03Fu) | 0x440;
}

void cpuWarnPerfEventModes()
{
	const uint32_t e0 = (cpuRegs.PCCR >> 5) & 31;
	const uint32_t e1 = (cpuRegs.PCCR >> 15) & 31;
	if (e0 >= 7 && e0 <= 10)
		Console::Warning("PERF/PCR0 Unsupported Update Event Mode = 0x%x", e0);
	if (e1 >= 7 && e1 <= 10)
		Console::Warning("PERF/PCR1 Unsupported Update Event Mode = 0x%x", e1);
}

void cpuMapTlbEntry(const R5900TlbEntry& e)
{
	if (IsScratchpad(e))
	{
		const uint32_t vaddr0 = EntryVaddr0(e);
		if (vaddr0 != 0x70000000)
			Console::Warning("COP0: Mapping Scratchpad to non-default address 0x%08X", vaddr0);
		// The scratchpad is mapped as one 16 KB buffer; the frame numbers and PageMask's page
		// count play no part.
		vtlb_MapVirtualBuffer(vaddr0, SysMemory::GetEEMemoryBlock()->Scratch, 0x4000);
		return;
	}
	ForEachMappedPage(e, [](uint32_t vaddr, uint32_t paddr) {
		EEMemory::MapVirtualPage(vaddr, paddr);
		ClearCode(vaddr);
	});
}

void cpuUnmapTlbEntry(const R5900TlbEntry& e)
{
	if (IsScratchpad(e))
	{
		// Returning before RemoveCached loses nothing, as scratchpad entries are never put in the
		// cached list.
		vtlb_UnmapVirtualRange(EntryVaddr0(e), 0x4000);
		return;
	}
	ForEachMappedPage(e, [](uint32_t vaddr, uint32_t) {
		EEMemory::UnmapVirtualPage(vaddr);
		ClearCode(vaddr);
	});
	RemoveCached(e);
}

// The caller must unmap the old entry first: this overwrites eeTlb[index], and with it the only
// record of which pages and list element belonged to it.
void cpuWriteTlbEntry(uint32_t index)
{
	R5900TlbEntry& e = eeTlb[index];
	e.PageMask = cpuRegs.CP0.PageMask;
	e.EntryHi = cpuRegs.CP0.EntryHi;
	e.EntryLo0 = cpuRegs.CP0.EntryLo0;
	e.EntryLo1 = cpuRegs.CP0.EntryLo1;
	if (IsScratchpad(e))
	{
		e.EntryLo0 = (e.EntryLo0 & ~0x38u) | (3u << 3);
		e.EntryLo1 = (e.EntryLo1 & ~0x38u) | (3u << 3);
		cpuMapTlbEntry(e);
		return;
	}
	const auto normalise = [](uint32_t& lo) {
		const uint32_t mode = (lo >> 3) & 7;
		// Modes other than 2, 3 and 7 are stored as 2, so a low word of 0x02 becomes 0x12. TLBR
		// later returns the changed value.
		if (mode != 2 && mode != 3 && mode != 7)
			lo = (lo & ~0x38u) | (2u << 3);
	};
	normalise(e.EntryLo0);
	normalise(e.EntryLo1);
	e.EntryLo0 &= ~0x80000000u;
	if (HasValidCachedPage(e))
		AddCached(e);
	cpuMapTlbEntry(e);
}

bool cpuRemapTlbAfterLoad(const R5900TlbEntry (&old_entries)[R5900_TLB_ENTRIES])
{
	bool valid = true;
	if (eeCachedTlbs.count > R5900_TLB_ENTRIES)
	{
		Console::Error("COP0: the saved cached TLB list holds %u elements (at most %u); rebuilt from the TLB.",
			eeCachedTlbs.count, R5900_TLB_ENTRIES);
		// AddCached appends and refuses a full list, so the count must be zero before the rebuild.
		eeCachedTlbs.count = 0;
		for (const R5900TlbEntry& e : eeTlb)
		{
			if (!IsScratchpad(e) && HasValidCachedPage(e))
				AddCached(e);
		}
		valid = false;
	}
	for (uint32_t i = 0; i < R5900_TLB_ENTRIES; i++)
	{
		// Entries that are byte for byte the same keep their present mapping.
		if (std::memcmp(&old_entries[i], &eeTlb[i], sizeof(R5900TlbEntry)) == 0)
			continue;
		// The old contents' pages only; the loaded list already describes the new contents.
		const R5900TlbEntry& old = old_entries[i];
		if (IsScratchpad(old))
			vtlb_UnmapVirtualRange(EntryVaddr0(old), 0x4000);
		else
			ForEachMappedPage(old, [](uint32_t vaddr, uint32_t) {
				EEMemory::UnmapVirtualPage(vaddr);
				ClearCode(vaddr);
			});
		cpuMapTlbEntry(eeTlb[i]);
	}
	return valid;
}

// --- Instruction bodies -------------------------------------------------------------------------

namespace R5900::Interpreter::OpcodeImpl
{
	void MFC0()
	{
		const uint32_t rt = CodeRt(cpuRegs.code);
		const uint32_t rd = CodeRd(cpuRegs.code);
		// Register 0 discards the result, but a read of Count still has to run because it advances
		// the counter.
		if (rt == 0 && rd != 9)
			return;
		uint32_t value;
		switch (rd)
		{
			case 9:
			{
				// Count is brought up to date only when read, and by at least one, so a loop
				// polling it sees it move.
				const uint32_t diff = static_cast<uint32_t>(cpuRegs.cycle - cpuRegs.lastCountUpdate);
				cpuRegs.CP0.Count += diff ? diff : 1;
				cpuRegs.lastCountUpdate = cpuRegs.cycle;
				value = cpuRegs.CP0.Count;
				break;
			}
			case 12:
				value = cpuRegs.CP0.Status & 0xF0C79C1Fu;
				break;
			case 24:
				// Leaves rt unchanged.
				return;
			case 25:
				// Bit 0 of the instruction selects a counter rather than PCCR, and bit 1 then
				// selects PCR1 over PCR0.
				if (cpuRegs.code & 1)
				{
					cpuUpdatePerfCounters();
					value = (cpuRegs.code & 2) ? cpuRegs.PCR1 : cpuRegs.PCR0;
				}
				else
					value = cpuRegs.PCCR;
				break;
			default:
				// Views the CP0 block as an array of words, so its fields must stay in register
				// number order.
				value = reinterpret_cast<const uint32_t*>(&cpuRegs.CP0)[rd];
				break;
		}
		// The 32-bit value is sign-extended: 0x80000000 becomes 0xFFFFFFFF80000000. The upper 64
		// bits of the register are not written.
		if (rt != 0)
			cpuRegs.GPR[rt].SD[0] = static_cast<int32_t>(value);
	}

	void MTC0()
	{
		const uint32_t value = cpuRegs.GPR[CodeRt(cpuRegs.code)].UL[0];
		const uint32_t rd = CodeRd(cpuRegs.code);
		switch (rd)
		{
			case 9:
				// Restarts the interval, so cycles before the write are not added to the new
				// value.
				cpuRegs.lastCountUpdate = cpuRegs.cycle;
				cpuRegs.CP0.Count = value;
				break;
			case 12:
				cpuWriteStatus(value);
				break;
			case 16:
				cpuWriteConfig(value);
				break;
			case 24:
				break;
			case 25:
				if (cpuRegs.code & 1)
				{
					const uint32_t n = (cpuRegs.code >> 1) & 1;
					(n ? cpuRegs.PCR1 : cpuRegs.PCR0) = value;
					cpuRegs.lastPerfUpdate[n] = cpuRegs.cycle;
				}
				else if ((cpuRegs.code & 0x3E) == 0)
				{
					// Settles both counters under the old PCCR before the new event and enable
					// bits take effect.
					cpuUpdatePerfCounters();
					cpuRegs.PCCR = value;
					cpuWarnPerfEventModes();
				}
				break;
			default:
				reinterpret_cast<uint32_t*>(&cpuRegs.CP0)[rd] = value;
				break;
		}
	}

	namespace
	{
		// The offset counts instructions, so 3 means pc + 12.
		uint32_t BC0Target() { return cpuRegs.pc + (static_cast<uint32_t>(CodeImm(cpuRegs.code)) << 2); }
	} // namespace

	void BC0F()
	{
		if (!BC0Condition())
			cpuInterpBranchTo(BC0Target());
	}

	void BC0T()
	{
		if (BC0Condition())
			cpuInterpBranchTo(BC0Target());
	}

	// The likely forms skip the delay slot when the branch is not taken, hence the extra 4 on pc.
	void BC0FL()
	{
		if (!BC0Condition())
			cpuInterpBranchTo(BC0Target());
		else
			cpuRegs.pc += 4;
	}

	void BC0TL()
	{
		if (BC0Condition())
			cpuInterpBranchTo(BC0Target());
		else
			cpuRegs.pc += 4;
	}

	void TLBR()
	{
		// Six bits can name 0 to 63, but the table ends at 47; higher values are reported and
		// leave the state untouched.
		const uint32_t i = cpuRegs.CP0.Index & 63;
		if (i >= R5900_TLB_ENTRIES)
		{
			Console::Warning("TLBR with index > 47! (%d)", i);
			return;
		}
		const R5900TlbEntry& e = eeTlb[i];
		// An entry is global only if both halves say so, and both registers receive the combined
		// bit. TLBP applies the same rule.
		const uint32_t g = e.EntryLo0 & e.EntryLo1 & 1;
		// PageMask is set first because the next line uses it to clear the address bits inside the
		// page.
		cpuRegs.CP0.PageMask = e.PageMask & 0x1FFE000;
		cpuRegs.CP0.EntryHi = e.EntryHi & ~(cpuRegs.CP0.PageMask | 0x1F00);
		cpuRegs.CP0.EntryLo0 = (e.EntryLo0 & 0x3FFFFFE) | g;
		cpuRegs.CP0.EntryLo1 = (e.EntryLo1 & 0x83FFFFFE) | g;
	}

	void TLBWI()
	{
		const uint32_t i = cpuRegs.CP0.Index & 63;
		if (i >= R5900_TLB_ENTRIES)
		{
			Console::Warning("TLBWI with index > 47! (%d)", i);
			return;
		}
		// Must come before the write: the pages and the cached list element to remove are worked
		// out from the old contents.
		cpuUnmapTlbEntry(eeTlb[i]);
		cpuWriteTlbEntry(i);
	}

	void TLBWR()
	{
		const uint32_t i = cpuRegs.CP0.Random & 63;
		if (i >= R5900_TLB_ENTRIES)
		{
			Console::Warning("TLBWR with random > 47! (%d)", i);
			return;
		}
		Console::VerboseWarning("COP0_TLBWR %d:%x,%x,%x,%x\n", cpuRegs.CP0.Random, cpuRegs.CP0.PageMask,
			cpuRegs.CP0.EntryHi, cpuRegs.CP0.EntryLo0, cpuRegs.CP0.EntryLo1);
		cpuUnmapTlbEntry(eeTlb[i]);
		cpuWriteTlbEntry(i);
	}

	void TLBP()
	{
		const uint32_t hi = cpuRegs.CP0.EntryHi;
		for (uint32_t i = 0; i < R5900_TLB_ENTRIES; i++)
		{
			const R5900TlbEntry& e = eeTlb[i];
			// Each entry is compared under its own page size, with the half-select bit ignored, so
			// an address in either half matches.
			const uint32_t mask = ~(e.PageMask | 0x1FFF);
			if ((e.EntryHi & mask) != (hi & mask))
				continue;
			const bool global = (e.EntryLo0 & e.EntryLo1 & 1) != 0;
			// The low eight bits are the address space id, which a global entry ignores. The
			// lowest matching index wins.
			if (global || (e.EntryHi & 0xFF) == (hi & 0xFF))
			{
				cpuRegs.CP0.Index = i;
				return;
			}
		}
		// Bit 31 set tells the guest that no entry matched.
		cpuRegs.CP0.Index = 0x80000000u;
	}

	void ERET()
	{
		// ERL takes precedence: with both bits set, the return goes to ErrorEPC and EXL stays set
		// for a later ERET.
		if (cpuRegs.CP0.Status & STATUS_ERL)
		{
			cpuRegs.pc = cpuRegs.CP0.ErrorEPC;
			cpuRegs.CP0.Status &= ~STATUS_ERL;
		}
		else
		{
			cpuRegs.pc = cpuRegs.CP0.EPC;
			cpuRegs.CP0.Status &= ~STATUS_EXL;
		}
		cpuScheduleEventIn(4);
	}

	void EI()
	{
		// Without the privilege the instruction has no effect and raises no exception.
		if (!KernelOrAllowed())
			return;
		cpuRegs.CP0.Status |= STATUS_EIE;
		cpuScheduleEventIn(4);
	}

	void DI()
	{
		if (KernelOrAllowed())
			cpuRegs.CP0.Status &= ~STATUS_EIE;
	}

	void COP0_Unknown()
	{
		Console::Warning("Unknown COP0 opcode called");
	}
} // namespace R5900::Interpreter::OpcodeImpl
