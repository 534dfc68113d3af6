// SysMemory: the VM's one host memory reservation, which holds the emulated memories and the code
// areas of the code generators.
//
// Stand-in: only the life cycle the VM manager drives exists (reserve, release, reset, RAM layout);
// no host memory is reserved, so the emulated memories have no storage.
#pragma once

namespace SysMemory
{
	// Reserves the VM's host memory; false after a reported failure.
	bool Allocate();
	// Undoes Allocate; safe when nothing is allocated.
	void Release();
	// Clears the emulated memories and maps the address space again.
	void Reset();

	// Selects the 32 MB (false) or 128 MB (true) EE RAM layout.
	void SetRAMExtended(bool extended);
	bool IsRAMExtended();
	bool IsAllocated();
} // namespace SysMemory
