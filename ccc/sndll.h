// SNDLL data: the exported-symbol table of a module file or of an executable's .sndata section.
#pragma once

#include "ccc/symbol_database.h"

#include <ostream>

namespace ccc {

enum class SNDLLSymbolType : u8 {
	NIL = 0,
	EXTERNAL = 1,
	RELATIVE = 2,
	WEAK = 3,
	ABSOLUTE = 4,
};

struct SNDLLSymbol {
	SNDLLSymbolType type = SNDLLSymbolType::NIL;
	u32 value = 0;
	std::string name;
};

struct SNDLLFile {
	std::string elf_path;
	std::vector<SNDLLSymbol> symbols;
};

// address: where a .sndata section is loaded (subtracted from the table's positions), or
// INVALID_ADDRESS for a stand-alone file.
Result<SNDLLFile> parse_sndll_file(std::span<const u8> image, u32 address);
Result<void> import_sndll_symbols(SymbolDatabase& database, const SNDLLFile& sndll, const SymbolGroup& group,
	u32 importer_flags, DemanglerFunctions demangler);
void print_sndll_symbols(std::ostream& out, const SNDLLFile& sndll);

} // namespace ccc
