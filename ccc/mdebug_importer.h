// The .mdebug importer: every file descriptor of the section becomes a source file with its
// functions, variables and data types; then type names are resolved, sizes computed and doubtful
// function addresses cleaned up.
#pragma once

#include "ccc/mdebug_analysis.h"

#include <atomic>

namespace ccc {

Result<void> import_mdebug_symbol_table(SymbolDatabase& database, std::span<const u8> elf, s32 section_offset,
	const SymbolGroup& group, u32 importer_flags, const DemanglerFunctions& demangler, const std::atomic_bool* interrupt);
Result<void> import_mdebug_files(SymbolDatabase& database, const MdebugImportContext& context, const std::atomic_bool* interrupt);
Result<void> import_mdebug_file(SymbolDatabase& database, const MdebugFile& input, const MdebugImportContext& context);

// What the type-name resolution walk shares; every failure is written into result (the last one
// stays).
struct TypeNameResolutionContext {
	SymbolDatabase& database;
	const SymbolGroup& group;
	u32 importer_flags = NO_IMPORTER_FLAGS;
	Result<void> result;
};

// Points the pending type names under node at data types, making placeholder types for forward
// declarations that nothing defines.
void resolve_type_names_in_node(ast::Node& node, TypeNameResolutionContext& context);
// Sizes node and its subtree where the size follows from the children.
void compute_node_size(ast::Node& node, SymbolDatabase& database);

} // namespace ccc
