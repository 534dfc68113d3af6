// Text symbol files: one symbol per line, a hexadecimal address and a word. The word is a code symbol
// ("name" or "name,size", the size in hexadecimal; a function when a size other than 1 is given, a
// label otherwise) or a data directive (".byt", ".wrd", ".dbl" or ".asc", ":" and a byte size of up
// to four hexadecimal digits), which becomes a global variable named by the whole line. The symbols
// go into the symbol source "Nocash Symbols".
#pragma once

#include "ccc/ast.h"
#include "ccc/symbol_database.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace TextSymbolFile
{
	// The built-in data types of the database being filled, by name ("u8", "u16", "u32", "char", ...).
	using BuiltInTypes = std::map<std::string, ccc::DataTypeHandle>;

	// Longest line read; a longer line is skipped whole.
	static constexpr size_t MAX_LINE_LENGTH = 255;

	// Reads the file at path, adding base_address to every address (32-bit wrap). A file that cannot be
	// opened gives false and changes nothing; lines that do not parse are skipped. The error of a
	// symbol (or of the source) that could not be created ends the reading and is returned.
	ccc::Result<bool> ImportSymFile(ccc::SymbolDatabase& database, const std::string& path, uint32_t base_address,
		const BuiltInTypes& builtin_types);

	// The type of a data directive's scalar: a reference to the built-in data type of that name when
	// the database has one, else a built-in node of the class. Either is the class's size in bytes.
	std::unique_ptr<ccc::ast::Node> GetBuiltInType(
		const std::string& name, ccc::ast::BuiltInClass bclass, const BuiltInTypes& builtin_types);
} // namespace TextSymbolFile
