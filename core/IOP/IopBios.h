// The IOP's high-level emulation of its BIOS services, as far as the interpreter calls into it.
#pragma once

#include <cstdint>

namespace R3000A
{
	// The address of the import table that holds the stub at `pc`, or 0 when none does.
	uint32_t irxImportTableAddr(uint32_t pc);
	// Runs the emulated function the import stub names; nonzero when it served the call (pc is then
	// the caller's return address).
	int irxImportExec(uint32_t table, uint16_t index);
} // namespace R3000A
