// Breakpoints: the process-wide store of execution breakpoints and memory checks of the EE and the
// IOP. The recompilers ask it while translating whether an address carries a breakpoint, fetch a
// breakpoint's condition when it is reached, and skip the breakpoint at the resume address once.
// Adding a breakpoint makes the processor's execution provider drop its compiled code, so that no
// block compiled without the check survives. Everything runs on the CPU thread; nothing is locked.
#pragma once

#include "core/DebugTools/MipsExpressionFunctions.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Processors of the store; a mask in the calls that take several.
enum BreakPointCpu : uint32_t
{
	BREAKPOINT_EE = 0x01,
	BREAKPOINT_IOP = 0x02,
	BREAKPOINT_IOP_AND_EE = 0x03,
};

struct BreakPoint
{
	uint32_t address = 0; // as given, not standardised
	bool enabled = false;
	bool temporary = false;
	bool stepping = false; // kept for the debugger; the store does not read it
	bool has_condition = false;
	BreakPointCond condition;
	BreakPointCpu cpu = BREAKPOINT_EE;
	std::string description;
};

// The accesses a memory check watches.
enum MemCheckCondition : uint32_t
{
	MEMCHECK_READ = 0x01,
	MEMCHECK_WRITE = 0x02,
	MEMCHECK_READWRITE = 0x03,
};

// What a memory check's hit does; 0 disables the check.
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
	bool has_condition = false;
	BreakPointCond condition;
	MemCheckCondition memory_condition = MEMCHECK_READWRITE;
	MemCheckResult action = MEMCHECK_BOTH;
	BreakPointCpu cpu = BREAKPOINT_EE;
	std::string description;
	uint32_t hits = 0;
	uint32_t last_pc = 0;
	uint32_t last_address = 0;
	uint32_t last_size = 0;
};

namespace Breakpoints
{
	// One address for the cached, uncached and accelerated views of the same EE memory: RAM views
	// become 0x00xxxxxx, the BIOS views 0x1FCxxxxx; 0xFFFF8000 and up stay as they are.
	uint32_t StandardizeAddress(uint32_t address);

	// Whether the first breakpoint of the processor at the address is enabled (EE addresses are
	// compared standardised, IOP addresses as they are); else the first temporary one's state.
	bool IsAddressBreakPoint(BreakPointCpu cpu, uint32_t address);
	// Enables the breakpoint with the same processor, address and temporary flag (dropping its
	// condition), or appends a new one. A new or re-enabled breakpoint makes the processor's
	// execution provider drop its code, with the VM paused around it when it is running.
	void AddBreakPoint(BreakPointCpu cpu, uint32_t address, bool temporary = false, bool enabled = true, bool stepping = false);
	// The condition of the breakpoint at the address, or null: null too when a temporary breakpoint
	// is there (those stop unconditionally). Valid until the next breakpoint is added.
	BreakPointCond* GetBreakPointCondition(BreakPointCpu cpu, uint32_t address);
	// Gives the first non-temporary breakpoint at the address a condition; false when there is none.
	bool SetBreakPointCondition(BreakPointCpu cpu, uint32_t address, const BreakPointCond& condition);

	// The resume address whose breakpoint is passed once (EE addresses standardised); 0 skips
	// nothing. Clears the processor's skip-first triggered flag. Loading a state passes 0 for both.
	void SetSkipFirst(BreakPointCpu cpu, uint32_t address);
	// The skip-first address when the processor's pc is there, else 0.
	uint32_t CheckSkipFirst(BreakPointCpu cpu);
	// Marks the skip-first entry of the EE (bit 1) or else the IOP (bit 2) as met. The mask 3 (a CPU
	// reset) then drops the EE entry altogether; the IOP's stays as it is.
	void SetBreakpointTriggered(uint32_t cpuMask);
	// Drops the skip-first entry that was met (EE first, else IOP); one not yet reached stays.
	void ClearSkipFirst(uint32_t cpuMask);

	// Whether a breakpoint or memory check stopped a processor, and which: set by the execution
	// providers' handlers when they break, cleared by whoever resumes.
	void SetBreakpointHit(BreakPointCpu cpu);
	void ClearBreakpointHit();
	bool IsBreakpointHit(BreakPointCpu cpu);

	// Appends a memory check of the processor.
	void AddMemCheck(BreakPointCpu cpu, uint32_t start, uint32_t end, MemCheckCondition condition, MemCheckResult action);
	// Copies of the processor's memory checks, in store order.
	std::vector<MemCheck> GetMemChecks(BreakPointCpu cpu);
	// Empties the store and clears every flag (tests start from a clean store with it).
	void ClearAll();
} // namespace Breakpoints

// The debugger's request to stop at the entry point of the next ELF that ExecPS2 starts: whoever
// boots for debugging sets it, and ExecPS2 clears it once the breakpoint is placed. A boot that
// asks for it cannot run in hardcore mode.
extern std::atomic<bool> DebuggerPauseOnEntry;
