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

// The accesses a memory check watches, and what a hit does.
enum MemCheckCondition : uint32_t
{
	MEMCHECK_READ = 0x01,
	MEMCHECK_WRITE = 0x02,
	MEMCHECK_READWRITE = 0x03,
};

enum MemCheckResult : uint32_t
{
	MEMCHECK_IGNORE = 0x00,
	MEMCHECK_LOG = 0x01,
	MEMCHECK_BREAK = 0x02,
	MEMCHECK_BOTH = 0x03,
};

// Watches the addresses [start, end) of one processor.
struct MemCheck
{
	uint32_t start = 0;
	uint32_t end = 0;
	MemCheckCondition cond = MEMCHECK_READWRITE;
	MemCheckResult result = MEMCHECK_BOTH;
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
	// Whether an enabled or temporary breakpoint of the processor (one bit of the mask) is at addr.
	bool IsAddressBreakPoint(BreakPointCpu cpu, uint32_t addr);
	// Clears the processor's skip-first address when a breakpoint has stopped it.
	void ClearSkipFirst(BreakPointCpu cpu);
	void AddMemCheck(BreakPointCpu cpu, uint32_t start, uint32_t end, MemCheckCondition cond, MemCheckResult result);
	// A copy of the processor's memory checks, in insertion order.
	std::vector<MemCheck> GetMemChecks(BreakPointCpu cpu);
	// A copy of the list, in insertion order.
	std::vector<BreakPoint> GetBreakpoints();
	// Removes every breakpoint and memory check and clears both processors' flags.
	void ClearAll();
} // namespace Breakpoints
