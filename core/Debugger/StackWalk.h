// The call stack of a guest thread, rebuilt without debug information: from the pc the machine code
// is scanned backwards for the function's prologue (the stack allocation, the store of ra, or the
// return of the function before it), which gives the function's start, its frame size and where
// ra was saved; the caller's frame starts at the saved ra. Function symbols, where there are any,
// bound the scans. Works on either processor through its debug interface.
#pragma once

#include "core/DebugTools/BiosThread.h"

#include <cstdint>
#include <vector>

class DebugInterface;

namespace DebugStack
{
	// No more frames than this are returned.
	static constexpr size_t MAX_FRAMES = 1024;

	// Finds the start (entry) and frame size (stack_size) of the function that holds frame.pc by
	// scanning down from frame.pc - 4, not below `lower_bound` (0xFFFFFFFF: up to 1 MB below pc).
	// When the prologue saved ra on the stack, ra is replaced by the saved value. False when no
	// prologue was found above the bound.
	bool ScanForEntry(DebugInterface& cpu, StackFrame& frame, uint32_t lower_bound, uint32_t& ra);

	// The frames from the one at pc up to the thread's entry function, innermost first. Empty when
	// pc is the thread's entry.
	std::vector<StackFrame> StackWalk(DebugInterface& cpu, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t thread_entry);
} // namespace DebugStack
