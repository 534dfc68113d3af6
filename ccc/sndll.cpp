/*
 * Reads an SNDLL symbol table from a byte image, adds its entries to the symbol database and
 * prints them. The parser checks the header and copies names into strings, so its result does not
 * depend on the image afterwards. The importer then picks the kind of database symbol from the
 * section an address falls in, not from the type stored in the table.
 */
#include "ccc/sndll.h"

#include <cstdio>

#define CCC_UNIT "ccc/sndll"

namespace ccc {

constexpr u64 SNDLL_V1_HEADER_SIZE = 52;
constexpr u64 SNDLL_V2_HEADER_SIZE = 60;
constexpr u64 SNDLL_SYMBOL_SIZE = 12;
// The count past which a symbol table cannot be real (and would reserve too much).
constexpr u32 SNDLL_MAX_SYMBOL_COUNT = 0xccccc;

Result<SNDLLFile> parse_sndll_file(std::span<const u8> image, u32 address)
{
	// The four bytes read next, magic and version, need this check first.
	if (image.size() < 4)
		return CCC_FAILURE("Failed to read SNDLL header.");
	if (image[0] != 'S' || image[1] != 'N' || image[2] != 'R')
		return CCC_FAILURE("Not a SNDLL %s.", address == INVALID_ADDRESS ? "file" : "section");

	const char version = static_cast<char>(image[3]);
	// The version only changes the minimum size here. Both sizes cover the three fields read
	// below, which end at byte 24.
	if (version == '2') {
		if (image.size() < SNDLL_V2_HEADER_SIZE)
			return CCC_FAILURE("File too small to contain SNDLL V2 header.");
	} else if (version == '1') {
		if (image.size() < SNDLL_V1_HEADER_SIZE)
			return CCC_FAILURE("File too small to contain SNDLL V1 header.");
	} else {
		return CCC_FAILURE("Unknown SNDLL version '%c'.", version);
	}

	const u32 symbol_table_position = read_u32(image.data() + 12);
	const u32 symbol_count = read_u32(image.data() + 16);
	const u32 elf_path_position = read_u32(image.data() + 20);

	SNDLLFile sndll;
	if (elf_path_position != 0) {
		std::optional<std::string_view> elf_path = get_string(image, elf_path_position);
		if (!elf_path.has_value())
			return CCC_FAILURE("SNDLL header has invalid ELF path field.");
		sndll.elf_path = std::string(*elf_path);
	}

	// Checked before reserve, so a bad count cannot ask for a huge allocation. It also keeps i *
	// 12 below about ten million, far from overflowing 32 bits.
	if (symbol_count >= SNDLL_MAX_SYMBOL_COUNT)
		return CCC_FAILURE("SNDLL symbol count is too high.");
	sndll.symbols.reserve(symbol_count);

	const u32 base = address != INVALID_ADDRESS ? address : 0;
	for (u32 i = 0; i < symbol_count; i++) {
		// Positions in a loaded section are addresses. With base 0x100000 and a table at 0x100034,
		// entry 1 is at offset 0x40. A position below base wraps to a large offset, which the
		// range check then tests against the image size.
		const u32 offset = static_cast<u32>(symbol_table_position + i * static_cast<u32>(SNDLL_SYMBOL_SIZE) - base);
		if (!record_in_range(offset, SNDLL_SYMBOL_SIZE, image.size()))
			return CCC_FAILURE("SNDLL symbol out of range.");

		const u8* p = image.data() + offset;
		SNDLLSymbol& symbol = sndll.symbols.emplace_back();
		// The byte is not validated, so the enum may hold a value without an enumerator.
		symbol.type = static_cast<SNDLLSymbolType>(p[10]);
		symbol.value = read_u32(p + 4);

		const u32 name_position = read_u32(p + 0);
		if (name_position != 0) {
			// An unreadable name is not an error: it stays empty, and the importer skips the
			// entry.
			if (std::optional<std::string_view> name = get_string(image, static_cast<u32>(name_position - base)))
				symbol.name = std::string(*name);
		}
	}

	return sndll;
}

// Stops at the first symbol that cannot be created and does not undo the ones already added.
Result<void> import_sndll_symbols(SymbolDatabase& database, const SNDLLFile& sndll, const SymbolGroup& group,
	u32 importer_flags, DemanglerFunctions demangler)
{
	for (const SNDLLSymbol& symbol : sndll.symbols) {
		if (symbol.value == 0 || symbol.name.empty())
			continue;

		// By default an address where a function, global or local variable already starts is left
		// alone. Labels are not consulted.
		if (!(importer_flags & NO_DUPLICATE_ADDRESS_CHECK)) {
			if (database.functions.first_handle_from_starting_address(symbol.value).valid() ||
				database.global_variables.first_handle_from_starting_address(symbol.value).valid() ||
				database.local_variables.first_handle_from_starting_address(symbol.value).valid())
				continue;
		}

		const Section* section = database.sections.symbol_overlapping_address(symbol.value);
		if (section && section->contains_code()) {
			Result<Function*> function = database.functions.create_symbol(
				symbol.name, group.source, group.module_symbol, symbol.value, importer_flags, demangler);
			CCC_RETURN_IF_ERROR(function);
		} else if (section && section->contains_data()) {
			Result<GlobalVariable*> global = database.global_variables.create_symbol(
				symbol.name, group.source, group.module_symbol, symbol.value, importer_flags, demangler);
			CCC_RETURN_IF_ERROR(global);
		} else {
			// Reached for an address in no section too. Labels are given neither the importer
			// flags nor the demangler.
			Result<Label*> label = database.labels.create_symbol(symbol.name, symbol.value, group.source, group.module_symbol);
			CCC_RETURN_IF_ERROR(label);
		}
	}
	return Result<void>();
}

static const char* sndll_symbol_type_to_string(SNDLLSymbolType type)
{
	switch (type) {
		case SNDLLSymbolType::NIL:
			return "NIL";
		case SNDLLSymbolType::EXTERNAL:
			return "EXTERNAL";
		case SNDLLSymbolType::RELATIVE:
			return "RELATIVE";
		case SNDLLSymbolType::WEAK:
			return "WEAK";
		case SNDLLSymbolType::ABSOLUTE:
			return "ABSOLUTE";
	}
	// Reached when the byte from the table matches no enumerator.
	return "invalid";
}

void print_sndll_symbols(std::ostream& out, const SNDLLFile& sndll)
{
	out << "SNDLL SYMBOLS:\n";
	for (const SNDLLSymbol& symbol : sndll.symbols) {
		char value[16];
		snprintf(value, sizeof(value), "%08x", symbol.value);
		char type[16];
		// Right-aligns the type in eight columns, the length of "EXTERNAL", so the values line up.
		snprintf(type, sizeof(type), "%8s", sndll_symbol_type_to_string(symbol.type));
		out << type << ' ' << value << ' ' << (symbol.name.empty() ? "(no string)" : symbol.name) << '\n';
	}
}

} // namespace ccc

#undef CCC_UNIT
