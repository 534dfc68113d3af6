// The IOP's high-level emulation of BIOS services: IRX import stubs are recognised in IOP memory and
// a few library functions are served on the host (host: files, Kprintf, the loadcore observers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace R3000A
{
	// A host handler of one library function. It reads its arguments from iopRegs; when it serves
	// the call it writes v0 (Kprintf writes none), sets pc to ra and returns nonzero; otherwise it
	// changes nothing and returns 0, so the real library function runs. Generated code calls these
	// directly, hence the calling convention.
	using irxHLE = int(__attribute__((ms_abi)) *)();

	// The address of the import table header that holds the stub whose delay-slot word is at `pc`,
	// or 0 when none lies within 8188 bytes before it.
	uint32_t irxImportTableAddr(uint32_t pc);
	// The library name of an import table (at most 8 characters, up to the first NUL).
	std::string irxImportLibname(uint32_t import_table);
	// The name of function `index` of a library, or an empty string.
	std::string_view irxImportFuncname(std::string_view libname, uint16_t index);
	// The handler of function `index` of a library (whole-name match), or null.
	irxHLE irxImportHLE(std::string_view libname, uint16_t index);
	// The interpreter's entry: runs the logging hooks and the handler of the stub's function (the
	// low half of its delay-slot word). Nonzero when the call was served (pc is then set).
	int irxImportExec(uint32_t import_table, uint16_t index);
} // namespace R3000A

namespace ccc
{
	class SymbolDatabase;
}

namespace R3000A::loadcore
{
	// Observers of loadcore's library registration (function 6) and release (function 7); they
	// never serve the call. a0 holds the export table.
	int __attribute__((ms_abi)) RegisterLibraryEntries_HLE();
	int __attribute__((ms_abi)) ReleaseLibraryEntries_HLE();

	// Names the exports of the library at `table` in the IOP symbol database (with the setting
	// "GenerateSymbolsForIRXExports" on), or removes the module of exactly that version.
	void RegisterLibraryEntries(uint32_t table);
	void ReleaseLibraryEntries(uint32_t table);
	// The same on a database the caller holds.
	void LoadFuncs(ccc::SymbolDatabase& database, uint32_t table);
	void ReleaseFuncs(ccc::SymbolDatabase& database, uint32_t table);

	// The loadcore module-list header ("PsIIload") at or up to 76 bytes below `address`, or 0.
	uint32_t FindModuleListHeader(uint32_t address);
} // namespace R3000A::loadcore

namespace R3000A::sysmem
{
	// Kprintf (a0 format, a1-a3 and the caller's stack the arguments); always served.
	int __attribute__((ms_abi)) Kprintf_HLE();
	// The text of a Kprintf format whose argument k lies at args + 4 * k (at most 4095 characters).
	std::string FormatKprintf(std::string_view format, uint32_t args);
} // namespace R3000A::sysmem

// Kernel addresses the debugger's thread and module lists start from; 0 until recorded.
extern uint32_t iopThreadListAddress;
extern uint32_t iopModuleListAddress;
