// The linker's symbol table of an ELF file (.symtab): import into a database and a printout.
#pragma once

#include "ccc/symbol_database.h"

#include <ostream>

namespace ccc {

Result<void> import_elf_symbol_table(SymbolDatabase& database, const SymbolGroup& group, std::span<const u8> symtab,
	std::span<const u8> strtab, u32 importer_flags, DemanglerFunctions demangler);
Result<void> print_elf_symbol_table(std::ostream& out, std::span<const u8> symtab, std::span<const u8> strtab);

} // namespace ccc
