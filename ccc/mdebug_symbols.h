// The local symbols of one .mdebug file descriptor sorted into what the importer acts on: STABS
// name:type records (continuations joined, parsed), the structural STABS records, and plain ECOFF
// symbols; then repeated type definitions and typedef names are marked.
#pragma once

#include "ccc/mdebug_section.h"
#include "ccc/stabs.h"

namespace ccc {

enum class ParsedSymbolKind : u32 {
	STABS_SYMBOL = 0,
	SOURCE_FILE = 1,
	SUB_SOURCE_FILE = 2,
	BLOCK_BEGIN = 3,
	BLOCK_END = 4,
	FUNCTION_END = 5,
	NON_STABS = 6,
};

struct ParsedSymbol {
	ParsedSymbolKind kind = ParsedSymbolKind::NON_STABS;
	// For a symbol joined from continued records, the last of them.
	const MdebugSymbol* raw = nullptr;
	StabsSymbol stabs_symbol;
	bool is_duplicate = false;
	bool is_typedef = false;
};

// importer_flags is the file's own copy: a truncated STABS string clears STRICT_CHECKING in it for
// the rest of the file. The result views the file and must not outlive it.
Result<std::vector<ParsedSymbol>> parse_mdebug_symbols(const MdebugFile& file, u32& importer_flags);

} // namespace ccc
