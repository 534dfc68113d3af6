// The debugger's breakpoint and memory-check store.

#include "core/DebugTools/Breakpoints.h"

#include "core/DebugTools/DebugHooks.h"

#include <algorithm>

std::atomic<bool> DebuggerPauseOnEntry{false};

namespace
{
	struct BreakpointSkipFirst
	{
		// Address 0 means no entry: CheckSkipFirst also returns 0 for "nothing to skip".
		uint32_t address = 0;
		bool triggered = false;
	};

	// Searches hand out pointers into this vector, which adding or clearing breakpoints
	// invalidates.
	std::vector<BreakPoint> s_breakpoints;
	std::vector<MemCheck> s_memchecks;
	// Index 0 the EE, 1 the IOP.
	BreakpointSkipFirst s_skip_first[2];
	bool s_breakpoint_hit = false;
	BreakPointCpu s_hit_cpu = BREAKPOINT_EE;
	// Set while the store has paused the VM itself to reset the providers.
	bool s_paused_for_update = false;

	// Takes a single processor; a combined mask has no entry of its own and yields null, which
	// callers must check.
	BreakpointSkipFirst* BreakpointSkipEntry(BreakPointCpu cpu)
	{
		switch (cpu)
		{
			case BREAKPOINT_EE:
				return &s_skip_first[0];
			case BREAKPOINT_IOP:
				return &s_skip_first[1];
			default:
				return nullptr;
		}
	}

	// The EE sees one memory through several segment views: compare it standardised. IOP addresses
	// are compared as they are.
	bool BreakpointAddressMatches(BreakPointCpu cpu, uint32_t stored, uint32_t searched)
	{
		if (cpu == BREAKPOINT_EE)
			return Breakpoints::StandardizeAddress(stored) == Breakpoints::StandardizeAddress(searched);
		return stored == searched;
	}

	// The first breakpoint of the processor at the address, in insertion order; with a required
	// temporary flag only those with that flag.
	BreakPoint* FindBreakPoint(BreakPointCpu cpu, uint32_t address, const bool* temporary)
	{
		for (BreakPoint& bp : s_breakpoints)
		{
			if (bp.cpu != cpu || !BreakpointAddressMatches(cpu, bp.address, address))
				continue;
			if (temporary && bp.temporary != *temporary)
				continue;
			return &bp;
		}
		return nullptr;
	}

	void ResetProvidersForBreakpoint(BreakPointCpu cpu)
	{
		// Only a VM that was running is paused, and only that pause is undone below, so a VM the
		// user had already paused stays paused.
		if (!DebugHooks::IsVMPaused())
		{
			s_paused_for_update = true;
			DebugHooks::SetVMPaused(true);
		}
		// Bit tests, so a combined value resets both providers.
		if (cpu & BREAKPOINT_EE)
			DebugHooks::ResetEEProvider();
		if (cpu & BREAKPOINT_IOP)
			DebugHooks::ResetIOPProvider();
		if (s_paused_for_update)
		{
			DebugHooks::SetVMPaused(false);
			s_paused_for_update = false;
		}
	}
} // namespace

uint32_t Breakpoints::StandardizeAddress(uint32_t address)
{
	// The top 32 KB stay as they are; the masks below would move 0xFFFF8000 to 0x7FFF8000.
	if (address >= 0xFFFF8000)
		return address;
	// Must precede the next test: 0xBFC00000 becomes 0x1FC00000 here, the same as its view at
	// 0x9FC00000. The next mask alone would give 0x0FC00000, and the two would no longer match.
	if (address >= 0xBFC00000 && address < 0xC0000000)
		address &= 0x1FFFFFFF;
	// Drops the top four bits of these views: 0x20100000, 0x30100000 and 0xA0100000 all become
	// 0x00100000.
	if ((address & 0x60000000) == 0x20000000)
		return address & 0x0FFFFFFF;
	// Removes only the top bit, so 0x80100000 becomes 0x00100000 too.
	return address & 0x7FFFFFFF;
}

bool Breakpoints::IsAddressBreakPoint(BreakPointCpu cpu, uint32_t address)
{
	if (const BreakPoint* bp = FindBreakPoint(cpu, address, nullptr); bp && bp->enabled)
		return true;
	// A permanent and a temporary breakpoint may share an address. The first search may have met a
	// disabled permanent one, so an enabled temporary one behind it needs a search of its own.
	const bool temporary = true;
	const BreakPoint* bp = FindBreakPoint(cpu, address, &temporary);
	return bp && bp->enabled;
}

void Breakpoints::AddBreakPoint(BreakPointCpu cpu, uint32_t address, bool temporary, bool enabled, bool stepping)
{
	// The search includes the temporary flag, so a temporary breakpoint never replaces or alters a
	// permanent one at the same address.
	if (BreakPoint* existing = FindBreakPoint(cpu, address, &temporary))
	{
		if (existing->enabled)
			return;
		existing->enabled = true;
		// A disabled breakpoint that is added again comes back unconditional; its old condition
		// does not apply until SetBreakPointCondition sets one.
		existing->has_condition = false;
		ResetProvidersForBreakpoint(cpu);
		return;
	}

	BreakPoint bp;
	bp.address = address;
	bp.enabled = enabled;
	bp.temporary = temporary;
	bp.stepping = stepping;
	bp.cpu = cpu;
	s_breakpoints.push_back(std::move(bp));
	ResetProvidersForBreakpoint(cpu);
}

BreakPointCond* Breakpoints::GetBreakPointCondition(BreakPointCpu cpu, uint32_t address)
{
	// A temporary breakpoint at the address hides the permanent one's condition, so that the stop
	// is unconditional while it exists.
	const bool temporary = true;
	if (FindBreakPoint(cpu, address, &temporary))
		return nullptr;
	const bool permanent = false;
	BreakPoint* bp = FindBreakPoint(cpu, address, &permanent);
	// The pointer leads into the store and is good only until breakpoints are added or cleared.
	return bp && bp->has_condition ? &bp->condition : nullptr;
}

bool Breakpoints::SetBreakPointCondition(BreakPointCpu cpu, uint32_t address, const BreakPointCond& condition)
{
	// Only permanent breakpoints take a condition; with just a temporary one at the address the
	// result is false.
	const bool permanent = false;
	BreakPoint* bp = FindBreakPoint(cpu, address, &permanent);
	if (!bp)
		return false;
	bp->condition = condition;
	bp->has_condition = true;
	return true;
}

void Breakpoints::SetSkipFirst(BreakPointCpu cpu, uint32_t address)
{
	BreakpointSkipFirst* entry = BreakpointSkipEntry(cpu);
	if (!entry)
		return;
	// Stored in the form CheckSkipFirst compares: an EE address of 0x80100000 is kept as
	// 0x00100000.
	entry->address = cpu == BREAKPOINT_EE ? StandardizeAddress(address) : address;
	entry->triggered = false;
}

uint32_t Breakpoints::CheckSkipFirst(BreakPointCpu cpu)
{
	const BreakpointSkipFirst* entry = BreakpointSkipEntry(cpu);
	// The cast relies on both enumerations using the same number for a processor.
	DebugInterface* debug = DebugHooks::GetCpu(static_cast<DebugCpuType>(cpu));
	if (!entry || !debug)
		return 0;
	// The EE entry is stored standardised: the pc is too, or a resume in kernel space (0x80000000
	// and up) would never meet its entry and stop at the same breakpoint again.
	const uint32_t pc = debug->GetPC();
	const uint32_t here = cpu == BREAKPOINT_EE ? StandardizeAddress(pc) : pc;
	return entry->address == here ? entry->address : 0;
}

void Breakpoints::SetBreakpointTriggered(uint32_t cpuMask)
{
	if (cpuMask & BREAKPOINT_EE)
		s_skip_first[0].triggered = true;
	else if (cpuMask & BREAKPOINT_IOP)
		s_skip_first[1].triggered = true;

	if (cpuMask == BREAKPOINT_IOP_AND_EE)
	{
		s_skip_first[0].triggered = false;
		s_skip_first[0].address = 0;
	}
}

void Breakpoints::ClearSkipFirst(uint32_t cpuMask)
{
	// Only an entry already marked as triggered is dropped; one just set by SetSkipFirst survives
	// until its breakpoint has been met.
	if ((cpuMask & BREAKPOINT_EE) && s_skip_first[0].triggered)
		s_skip_first[0] = BreakpointSkipFirst();
	else if ((cpuMask & BREAKPOINT_IOP) && s_skip_first[1].triggered)
		s_skip_first[1] = BreakpointSkipFirst();
}

void Breakpoints::SetBreakpointHit(BreakPointCpu cpu)
{
	s_breakpoint_hit = true;
	s_hit_cpu = cpu;
}

void Breakpoints::ClearBreakpointHit()
{
	s_breakpoint_hit = false;
}

bool Breakpoints::IsBreakpointHit(BreakPointCpu cpu)
{
	// A bit test, so a combined mask asks whether either processor was hit. The processor stored
	// by an earlier hit counts only while the flag is set.
	return s_breakpoint_hit && (s_hit_cpu & cpu) != 0;
}

// Each call appends, even for a range already present, and the bounds are kept as given, not
// standardised.
void Breakpoints::AddMemCheck(BreakPointCpu cpu, uint32_t start, uint32_t end, MemCheckCondition condition, MemCheckResult action)
{
	MemCheck check;
	check.start = start;
	check.end = end;
	check.memory_condition = condition;
	check.action = action;
	check.cpu = cpu;
	s_memchecks.push_back(std::move(check));
}

std::vector<MemCheck> Breakpoints::GetMemChecks(BreakPointCpu cpu)
{
	std::vector<MemCheck> checks;
	// Returns copies, so changing them leaves the store alone. The processor must be equal here,
	// unlike the bit test in IsBreakpointHit.
	for (const MemCheck& check : s_memchecks)
		if (check.cpu == cpu)
			checks.push_back(check);
	return checks;
}

void Breakpoints::ClearAll()
{
	s_breakpoints.clear();
	s_memchecks.clear();
	// Skip entries go as well, or a leftover address could suppress the first stop at a breakpoint
	// set there later.
	s_skip_first[0] = s_skip_first[1] = BreakpointSkipFirst();
	s_breakpoint_hit = false;
	s_hit_cpu = BREAKPOINT_EE;
	s_paused_for_update = false;
}
