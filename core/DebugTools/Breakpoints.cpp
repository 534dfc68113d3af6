// The debugger's breakpoint list.

#include "core/DebugTools/Breakpoints.h"

#include <algorithm>

namespace
{
	std::vector<BreakPoint> s_breakpoints;
	std::vector<MemCheck> s_memchecks;
	// Index 0 the EE, 1 the IOP.
	bool s_triggered[2] = {};
	uint32_t s_skip_first[2] = {};

	int CpuIndex(BreakPointCpu cpu)
	{
		return cpu == BREAKPOINT_IOP ? 1 : 0;
	}
} // namespace

void Breakpoints::AddBreakPoint(BreakPointCpu cpu, uint32_t addr, bool temporary, bool enabled)
{
	const auto existing = std::find_if(s_breakpoints.begin(), s_breakpoints.end(), [&](const BreakPoint& bp) {
		return bp.cpu == cpu && bp.addr == addr && bp.temporary == temporary;
	});
	if (existing != s_breakpoints.end())
	{
		existing->enabled = true;
		return;
	}
	BreakPoint bp;
	bp.addr = addr;
	bp.enabled = enabled;
	bp.temporary = temporary;
	bp.cpu = cpu;
	s_breakpoints.push_back(bp);
}

void Breakpoints::SetBreakpointTriggered(uint32_t cpuMask)
{
	for (const BreakPointCpu cpu : {BREAKPOINT_EE, BREAKPOINT_IOP})
	{
		if (!(cpuMask & cpu))
			continue;
		s_triggered[CpuIndex(cpu)] = false;
		s_skip_first[CpuIndex(cpu)] = 0;
	}
}

void Breakpoints::SetSkipFirst(BreakPointCpu cpu, uint32_t addr)
{
	s_skip_first[CpuIndex(cpu)] = addr;
}

uint32_t Breakpoints::GetSkipFirst(BreakPointCpu cpu)
{
	return s_skip_first[CpuIndex(cpu)];
}

void Breakpoints::SetTriggered(BreakPointCpu cpu)
{
	s_triggered[CpuIndex(cpu)] = true;
}

bool Breakpoints::IsTriggered(BreakPointCpu cpu)
{
	return s_triggered[CpuIndex(cpu)];
}

bool Breakpoints::IsAddressBreakPoint(BreakPointCpu cpu, uint32_t addr)
{
	return std::any_of(s_breakpoints.begin(), s_breakpoints.end(), [&](const BreakPoint& bp) {
		return (bp.cpu & cpu) && (bp.enabled || bp.temporary) && bp.addr == addr;
	});
}

void Breakpoints::ClearSkipFirst(BreakPointCpu cpu)
{
	if (s_triggered[CpuIndex(cpu)])
		s_skip_first[CpuIndex(cpu)] = 0;
}

void Breakpoints::AddMemCheck(BreakPointCpu cpu, uint32_t start, uint32_t end, MemCheckCondition cond, MemCheckResult result)
{
	MemCheck check;
	check.start = start;
	check.end = end;
	check.cond = cond;
	check.result = result;
	check.cpu = cpu;
	s_memchecks.push_back(check);
}

std::vector<MemCheck> Breakpoints::GetMemChecks(BreakPointCpu cpu)
{
	std::vector<MemCheck> checks;
	for (const MemCheck& check : s_memchecks)
		if (check.cpu & cpu)
			checks.push_back(check);
	return checks;
}

std::vector<BreakPoint> Breakpoints::GetBreakpoints()
{
	return s_breakpoints;
}

void Breakpoints::ClearAll()
{
	s_breakpoints.clear();
	s_memchecks.clear();
	s_triggered[0] = s_triggered[1] = false;
	s_skip_first[0] = s_skip_first[1] = 0;
}
