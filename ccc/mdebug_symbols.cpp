/*
 * Turns the symbols of one file descriptor into a list of parsed records in the same order. A
 * first pass joins strings split across records, hands them to the STABS parser and gives up on
 * the whole file at the first error other than a truncated string. A second pass then flags
 * repeated definitions and typedef names; it needs the finished list, because a symbol may refer
 * to a definition placed anywhere in it.
 */
#include "ccc/mdebug_symbols.h"

#define CCC_UNIT "ccc/mdebug_symbols"

namespace ccc {

static void mark_duplicate_mdebug_symbols(std::vector<ParsedSymbol>& symbols);

Result<std::vector<ParsedSymbol>> parse_mdebug_symbols(const MdebugFile& file, u32& importer_flags)
{
	std::vector<ParsedSymbol> output;
	// Text collected from records that ended in a backslash. "ab\" followed by "cd" is parsed as
	// "abcd", after which this is empty again.
	std::string prefix;

	for (const MdebugSymbol& symbol : file.symbols) {
		if (!symbol.is_stabs()) {
			ParsedSymbol& parsed = output.emplace_back();
			parsed.kind = ParsedSymbolKind::NON_STABS;
			parsed.raw = &symbol;
			continue;
		}

		switch (symbol.code()) {
			case N_SO:
			case N_SOL:
			case N_LBRAC:
			case N_RBRAC: {
				ParsedSymbol& parsed = output.emplace_back();
				parsed.raw = &symbol;
				switch (symbol.code()) {
					case N_SO: parsed.kind = ParsedSymbolKind::SOURCE_FILE; break;
					case N_SOL: parsed.kind = ParsedSymbolKind::SUB_SOURCE_FILE; break;
					case N_LBRAC: parsed.kind = ParsedSymbolKind::BLOCK_BEGIN; break;
					default: parsed.kind = ParsedSymbolKind::BLOCK_END; break;
				}
				break;
			}
			case N_GSYM:
			case N_FUN:
			case N_STSYM:
			case N_LCSYM:
			case N_RSYM:
			case N_LSYM:
			case N_PSYM: {
				const std::string_view string = symbol.string;
				// An empty string is an error while a continuation is pending. Otherwise it ends a
				// function on N_FUN and is dropped on the other codes.
				if (string.empty()) {
					if (!prefix.empty())
						return CCC_FAILURE("Invalid STABS continuation.");
					if (symbol.code() == N_FUN) {
						ParsedSymbol& parsed = output.emplace_back();
						parsed.kind = ParsedSymbolKind::FUNCTION_END;
						parsed.raw = &symbol;
					}
					break;
				}

				// A string ending in a backslash continues in the next record.
				if (string.back() == '\\') {
					prefix += string.substr(0, string.size() - 1);
					break;
				}

				std::string joined;
				if (!prefix.empty()) {
					joined = prefix + std::string(string);
					prefix.clear();
				} else {
					joined = string;
				}

				// The parser advances input through the buffer of joined, so joined must stay
				// unchanged until the leftover text has been checked.
				const char* input = joined.c_str();
				Result<StabsSymbol> stabs_symbol = parse_stabs_symbol(input);
				if (!stabs_symbol.success()) {
					if (stabs_symbol.error().message == STABS_TRUNCATED_ERROR_MESSAGE) {
						// The compiler is known to cut some strings short; what follows in the same
						// file cannot be trusted to be complete either.
						CCC_WARN("%s Symbol string: %s", stabs_symbol.error().message.c_str(), joined.c_str());
						importer_flags &= ~STRICT_CHECKING;
						break;
					}
					return CCC_FAILURE("%s Symbol string: %s", stabs_symbol.error().message.c_str(), joined.c_str());
				}

				// A complete parse stops at the NUL. Once a truncated string has cleared
				// STRICT_CHECKING, leftover text gives a warning and the symbol is still kept.
				if (*input != '\0') {
					if (importer_flags & STRICT_CHECKING)
						return CCC_FAILURE("Unknown data '%s' at the end of the '%s' stab.", input, stabs_symbol->name.c_str());
					CCC_WARN("Unknown data '%s' at the end of the '%s' stab.", input, stabs_symbol->name.c_str());
				}

				ParsedSymbol& parsed = output.emplace_back();
				parsed.kind = ParsedSymbolKind::STABS_SYMBOL;
				parsed.raw = &symbol;
				parsed.stabs_symbol = std::move(*stabs_symbol);
				break;
			}
			case N_STAB:
			case N_OPT:
			case N_BINCL:
			case N_EINCL: {
				break;
			}
			default: {
				CCC_WARN("Unhandled N_%s symbol: %s", stabs_code_name(symbol.code()), symbol.string);
				break;
			}
		}
	}

	mark_duplicate_mdebug_symbols(output);

	return output;
}

// Works in three loops whose order matters: the map must be full before names are looked up, and
// the last loop may set is_typedef on a definition, which the middle loop would overwrite.
static void mark_duplicate_mdebug_symbols(std::vector<ParsedSymbol>& symbols)
{
	// The first symbol that defines each type number.
	std::map<StabsTypeNumber, size_t> stabs_type_number_to_symbol;
	for (size_t i = 0; i < symbols.size(); i++) {
		const ParsedSymbol& symbol = symbols[i];
		if (symbol.kind != ParsedSymbolKind::STABS_SYMBOL)
			continue;
		const StabsType& type = *symbol.stabs_symbol.type;
		// Bare references have no descriptor and are left out. emplace ignores a number already
		// present, so the earliest definition wins.
		if (type.type_number.type >= 0 && type.descriptor.has_value())
			stabs_type_number_to_symbol.emplace(type.type_number, i);
	}

	for (ParsedSymbol& symbol : symbols) {
		// An empty type descriptor also differs from ENUM, so a TYPE_NAME symbol that merely
		// refers to a number counts as a typedef here.
		symbol.is_typedef = symbol.kind == ParsedSymbolKind::STABS_SYMBOL &&
			symbol.stabs_symbol.descriptor == StabsSymbolDescriptor::TYPE_NAME &&
			symbol.stabs_symbol.type->descriptor != StabsTypeDescriptor::ENUM;
	}

	for (size_t i = 0; i < symbols.size(); i++) {
		ParsedSymbol& symbol = symbols[i];
		if (symbol.kind != ParsedSymbolKind::STABS_SYMBOL)
			continue;
		const StabsSymbolDescriptor descriptor = symbol.stabs_symbol.descriptor;
		if (descriptor != StabsSymbolDescriptor::ENUM_STRUCT_OR_TYPE_TAG && descriptor != StabsSymbolDescriptor::TYPE_NAME)
			continue;

		const StabsType& type = *symbol.stabs_symbol.type;
		if (!type.descriptor.has_value()) {
			// Only names a numbered type: a repeat of the definition under the same name.
			auto other = stabs_type_number_to_symbol.find(type.type_number);
			// After "Foo:T(0,5)=s...", the record "Foo:t(0,5)" finds that definition under the
			// same name and becomes the duplicate.
			if (other != stabs_type_number_to_symbol.end() && symbols[other->second].stabs_symbol.name == symbol.stabs_symbol.name)
				symbol.is_duplicate = true;
		} else if (*type.descriptor == StabsTypeDescriptor::TYPE_REFERENCE) {
			// Names another numbered type: an anonymous definition takes this name.
			const StabsType& referenced = *type.as<StabsTypeReferenceType>().type;
			auto other = stabs_type_number_to_symbol.find(referenced.type_number);
			// The index test keeps a symbol whose type refers to its own number from being marked
			// a duplicate of itself.
			if (other != stabs_type_number_to_symbol.end() && other->second != i) {
				ParsedSymbol& definition = symbols[other->second];
				// With " :T(0,5)=s..." and "Foo:t(0,6)=(0,5)", the struct is renamed "Foo" and the
				// second record becomes the duplicate.
				if (definition.stabs_symbol.name == " ") {
					definition.stabs_symbol.name = symbol.stabs_symbol.name;
					definition.is_typedef = true;
					symbol.is_duplicate = true;
				}
				if (definition.stabs_symbol.name == symbol.stabs_symbol.name) {
					definition.is_typedef = true;
					symbol.is_duplicate = true;
				}
			}
		}
	}
}

} // namespace ccc

#undef CCC_UNIT
