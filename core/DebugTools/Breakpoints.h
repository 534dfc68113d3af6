// Breakpoints: the debugger's list of code breakpoints of the EE and the IOP, and per processor
// whether a breakpoint has just stopped it and which address is skipped once on resume. Used on the
// CPU thread only.
#pragma once

#include <cstdint>
#include <vector>

// Processor masks of the breakpoint calls.
enum BreakPointCpu : uint32_t
{
	BREAKPOINT_EE = 0x01,
	BREAKPOINT_IOP = 0x02,
	BREAKPOINT_IOP_AND_EE = 0x03,
};

struct BreakPoint
{
	uint32_t addr = 0;
	bool enabled = false;
	bool temporary = false;
	BreakPointCpu cpu = BREAKPOINT_EE;
};

namespace Breakpoints
{
	// Enables the breakpoint with the same processor, address and temporary flag, or appends a new
	// one with the given state.
	void AddBreakPoint(BreakPointCpu cpu, uint32_t addr, bool temporary = false, bool enabled = true);
	// Clears the triggered flag and the skip-first address of every processor in the mask.
	void SetBreakpointTriggered(uint32_t cpuMask);
	// The address whose breakpoint the processor (one bit of the mask) skips once; 0 skips nothing.
	void SetSkipFirst(BreakPointCpu cpu, uint32_t addr);
	uint32_t GetSkipFirst(BreakPointCpu cpu);
	// Whether a breakpoint stopped the processor; set by the execution providers when one hits.
	void SetTriggered(BreakPointCpu cpu);
	bool IsTriggered(BreakPointCpu cpu);
	// A copy of the list, in insertion order.
	std::vector<BreakPoint> GetBreakpoints();
	// Removes every breakpoint and clears both processors' flags.
	void ClearAll();
} // namespace Breakpoints
