/*
 * Walks an ELF symbol table given as raw bytes and either adds its entries to a SymbolDatabase or
 * prints them as text. Both paths decode 16-byte records with read_symbol() and take the names
 * from a separate string table. The importer filters first and then chooses the kind of database
 * symbol from the ELF type; the printer shows every entry unfiltered. Either one stops with a
 * failure at the first name it cannot read, and what was added or printed before stays.
 */
#include "ccc/elf_symtab.h"

#include <cstdio>

#define CCC_UNIT "ccc/elf_symtab"

namespace ccc {

constexpr size_t ELF_SYMBOL_SIZE = 16;

// With u8 as its fixed base, any type value may be cast to this enum; the ones not listed reach
// the default case of the importer.
enum class ElfSymbolType : u8 {
	NOTYPE = 0,
	OBJECT = 1,
	FUNC = 2,
	SECTION = 3,
	FILE = 4,
};

struct ElfSymbol {
	u32 name;
	u32 value;
	u32 size;
	u8 info;
	u8 other;
	u16 shndx;

	// info packs two values: 0x12 is type 2 (FUNC) in the low half and bind 1 (GLOBAL) in the high
	// half.
	u8 type() const { return info & 0xf; }
	u8 bind() const { return info >> 4; }
	u8 visibility() const { return other & 3; }
};

// Does no range check; the index has to be below symtab.size() / ELF_SYMBOL_SIZE, as in both loops
// here.
static ElfSymbol read_symbol(std::span<const u8> symtab, size_t index)
{
	const u8* p = symtab.data() + index * ELF_SYMBOL_SIZE;
	ElfSymbol symbol;
	symbol.name = read_u32(p + 0);
	symbol.value = read_u32(p + 4);
	symbol.size = read_u32(p + 8);
	symbol.info = p[12];
	symbol.other = p[13];
	symbol.shndx = read_u16(p + 14);
	return symbol;
}

Result<void> import_elf_symbol_table(SymbolDatabase& database, const SymbolGroup& group, std::span<const u8> symtab,
	std::span<const u8> strtab, u32 importer_flags, DemanglerFunctions demangler)
{
	// Rounds down, so an incomplete record at the end is ignored: 40 bytes hold 2 symbols.
	const size_t count = symtab.size() / ELF_SYMBOL_SIZE;
	for (size_t i = 0; i < count; i++) {
		const ElfSymbol symbol = read_symbol(symtab, i);

		// Drops entries without a usable address, among them the empty entry that starts an ELF
		// symbol table, and those whose visibility is not the default.
		if (symbol.value == 0 || symbol.value == 0xffffffff || symbol.visibility() != 0)
			continue;

		// Unless the flag turns it off, an address that already has a function or variable keeps
		// it, and the ELF entry is dropped whatever its type. Labels are not looked up, so a label
		// does not block a later symbol.
		if (!(importer_flags & NO_DUPLICATE_ADDRESS_CHECK)) {
			if (database.functions.first_handle_from_starting_address(symbol.value).valid() ||
				database.global_variables.first_handle_from_starting_address(symbol.value).valid() ||
				database.local_variables.first_handle_from_starting_address(symbol.value).valid())
				continue;
		}

		// Read after the filters, so a bad name offset in a skipped entry does not fail the
		// import.
		std::optional<std::string_view> name = get_string(strtab, symbol.name);
		if (!name.has_value())
			return CCC_FAILURE("Symbol string out of range.");

		switch (static_cast<ElfSymbolType>(symbol.type())) {
			case ElfSymbolType::NOTYPE: {
				Result<Label*> label = database.labels.create_symbol(std::string(*name), symbol.value, group.source, group.module_symbol);
				CCC_RETURN_IF_ERROR(label);
				// Markers that only say which compiler made the file, not where code starts.
				(*label)->is_compiler_marker =
					*name == "gcc2_compiled." || *name == "__gnu_compiled_c" || *name == "__gnu_compiled_cplusplus";
				break;
			}
			case ElfSymbolType::OBJECT: {
				// A data symbol without a size becomes a label, as its extent is unknown. Labels
				// get the name as it stands, while variables and functions are created with the
				// demangler and the importer flags.
				if (symbol.size != 0) {
					Result<GlobalVariable*> global = database.global_variables.create_symbol(
						std::string(*name), group.source, group.module_symbol, symbol.value, importer_flags, demangler);
					CCC_RETURN_IF_ERROR(global);
					(*global)->set_size(symbol.size);
				} else {
					Result<Label*> label = database.labels.create_symbol(
						std::string(*name), symbol.value, group.source, group.module_symbol);
					CCC_RETURN_IF_ERROR(label);
				}
				break;
			}
			case ElfSymbolType::FUNC: {
				Result<Function*> function = database.functions.create_symbol(
					std::string(*name), group.source, group.module_symbol, symbol.value, importer_flags, demangler);
				CCC_RETURN_IF_ERROR(function);
				(*function)->set_size(symbol.size);
				break;
			}
			case ElfSymbolType::FILE: {
				Result<SourceFile*> source_file = database.source_files.create_symbol(
					std::string(*name), group.source, group.module_symbol);
				CCC_RETURN_IF_ERROR(source_file);
				break;
			}
			// Section symbols and the remaining types produce nothing and are no error.
			default: {
				break;
			}
		}
	}
	return Result<void>();
}

// The table has an entry for each value of the 4-bit field, and the mask keeps the index inside
// it.
static const char* symbol_type_to_string(u8 type)
{
	static const char* const names[16] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS", "NUM",
		"ERROR", "ERROR", "GNU_IFUNC", "ERROR", "ERROR", "ERROR", "ERROR", "ERROR"};
	return names[type & 0xf];
}

static const char* symbol_bind_to_string(u8 bind)
{
	static const char* const names[16] = {"LOCAL", "GLOBAL", "WEAK", "NUM", "ERROR", "ERROR", "ERROR", "ERROR",
		"ERROR", "ERROR", "GNU_UNIQUE", "ERROR", "ERROR", "ERROR", "ERROR", "ERROR"};
	return names[bind & 0xf];
}

static const char* symbol_visibility_to_string(u8 visibility)
{
	// Four names for the two visibility bits, again with a mask to match.
	static const char* const names[4] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};
	return names[visibility & 3];
}

Result<void> print_elf_symbol_table(std::ostream& out, std::span<const u8> symtab, std::span<const u8> strtab)
{
	out << "ELF SYMBOLS:\n";
	out << "   Num:    Value  Size Type    Bind   Vis      Ndx Name\n";
	const size_t count = symtab.size() / ELF_SYMBOL_SIZE;
	for (size_t i = 0; i < count; i++) {
		const ElfSymbol symbol = read_symbol(symtab, i);
		std::optional<std::string_view> name = get_string(strtab, symbol.name);
		if (!name.has_value())
			return CCC_FAILURE("Symbol string out of range.");

		char row[128];
		// Only the bounded columns go through the buffer, at most 69 characters with the longest
		// names and numbers. The symbol name can have any length and is streamed separately.
		snprintf(row, sizeof(row), "%6u: %08x %5u %-7s %-7s %-7s %3u ", static_cast<unsigned>(i), symbol.value,
			symbol.size, symbol_type_to_string(symbol.type()), symbol_bind_to_string(symbol.bind()),
			symbol_visibility_to_string(symbol.visibility()), symbol.shndx);
		out << row << *name << '\n';
	}
	return Result<void>();
}

} // namespace ccc

#undef CCC_UNIT
