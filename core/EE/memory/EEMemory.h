// The EE memory map: what the EE sees at each physical address, the handler callbacks of the regions
// that are not plain memory, and the fixed virtual segments. Built at every reset of the VM's memory
// (SysMemory::Reset), CPU thread only.
#pragma once

#include "core/EE/memory/vtlb.h"

#include <cstdint>

namespace EEMemory
{
	// Lets SysMemory allocate and release the fast-memory area and rebuild this map at its reset.
	// The VM manager installs them at start-up; a test program that resets the memory does too.
	void InstallSysMemoryHooks();

	// The reset's part: empty tables, every handler registered, the physical space, the VU memories
	// and the virtual segments mapped.
	void ResetMap();

	// Points the physical pages at memory and handlers (after the handlers were registered).
	void MapPhysicalSpace();

	// Refills page 0x1000F000's handlers for the current "IntcStat" setting (after the first reset).
	void ReassignHandlers();

	// One 4 KB page of the virtual space, for the COP0 TLB code.
	void MapVirtualPage(uint32_t vaddr, uint32_t paddr);
	void UnmapVirtualPage(uint32_t vaddr);
} // namespace EEMemory

// The DVE block's 16-bit registers.
VTLB_CALL uint16_t dveRead16(uint32_t address);
VTLB_CALL void dveWrite16(uint32_t address, uint16_t value);
