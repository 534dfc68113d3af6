// SysMemory: the VM's one host memory reservation, which holds the emulated memories and the code
// areas of the code generators.
//
// Stand-in: only the life cycle the VM manager drives exists (reserve, release, reset, RAM layout);
// no host memory is reserved for the emulated memories, so they have no storage. The code
// reservation exists: it is reserved on first use, also outside a VM (tests, benchmarks), and lives
// until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>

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

	// Size of the code reservation; the software renderer's code area is its last 64 MiB.
	constexpr size_t CODE_RESERVATION_SIZE = 0x13100000;
	constexpr size_t SW_CODE_OFFSET = 0x0F100000;

	// The host address of an offset into the code reservation (offset <= CODE_RESERVATION_SIZE).
	// The software renderer's stretch is readable, writable and executable. Null when the host
	// refused the reservation (reported once).
	uint8_t* GetCodePtr(size_t offset);
} // namespace SysMemory
