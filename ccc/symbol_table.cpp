/*
 * Ties each symbol table format to its ELF section and gives all formats one interface for
 * importing and printing. create_elf_symbol_table checks a section and builds the matching table
 * object, whose methods mostly forward to the parser or importer of that format.
 * import_symbol_tables then creates one module and runs each table's import into it, in the order
 * given. If a table fails, the symbols of that module are destroyed again, so callers get either a
 * module handle or an error.
 */
#include "ccc/symbol_table.h"

#include "ccc/elf_symtab.h"
#include "ccc/mdebug_importer.h"

#include <cstring>

#define CCC_UNIT "ccc/symbol_table"

namespace ccc {

// The order matters: ElfSymbolFile::get_all_symbol_tables walks this list, so its tables come out
// in the same order. The lookups below return pointers into the list, which stay valid because it
// is const and lives as long as the program.
const std::vector<SymbolTableFormatInfo> SYMBOL_TABLE_FORMATS = {
	{MDEBUG, "mdebug", ".mdebug"},
	{SYMTAB, "symtab", ".symtab"},
	{SNDLL, "sndll", ".sndata"},
};

const SymbolTableFormatInfo* symbol_table_format_from_enum(SymbolTableFormat format)
{
	for (const SymbolTableFormatInfo& info : SYMBOL_TABLE_FORMATS) {
		if (info.format == format)
			return &info;
	}
	return nullptr;
}

// The match is exact and case-sensitive: "mdebug" finds an entry, ".mdebug" gives null.
const SymbolTableFormatInfo* symbol_table_format_from_name(const char* format_name)
{
	for (const SymbolTableFormatInfo& info : SYMBOL_TABLE_FORMATS) {
		if (strcmp(info.format_name, format_name) == 0)
			return &info;
	}
	return nullptr;
}

const SymbolTableFormatInfo* symbol_table_format_from_section(const char* section_name)
{
	for (const SymbolTableFormatInfo& info : SYMBOL_TABLE_FORMATS) {
		if (strcmp(info.section_name, section_name) == 0)
			return &info;
	}
	return nullptr;
}

// MdebugSymbolTable

MdebugSymbolTable::MdebugSymbolTable(std::span<const u8> image, s32 section_offset)
	: m_image(image)
	, m_section_offset(section_offset)
{
}

std::string MdebugSymbolTable::name() const
{
	return "MIPS Debug Symbol Table";
}

Result<void> MdebugSymbolTable::import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
	DemanglerFunctions demangler, const std::atomic_bool* interrupt) const
{
	// The importer gets the whole image plus the section's offset, not just the section's bytes,
	// because offsets in an .mdebug header normally count from the start of the file.
	return import_mdebug_symbol_table(database, m_image, m_section_offset, group, importer_flags, demangler, interrupt);
}

Result<void> MdebugSymbolTable::print_headers(std::ostream& out) const
{
	// A new reader is set up on each call, and init must succeed before anything is printed from
	// it.
	MdebugSectionReader reader;
	Result<void> reader_result = reader.init(m_image, m_section_offset);
	CCC_RETURN_IF_ERROR(reader_result);

	reader.print_header(out);
	return Result<void>();
}

Result<void> MdebugSymbolTable::print_symbols(std::ostream& out, u32 sections) const
{
	MdebugSectionReader reader;
	Result<void> reader_result = reader.init(m_image, m_section_offset);
	CCC_RETURN_IF_ERROR(reader_result);

	// Each mask bit switches one part of the output on; a mask of PRINT_LOCALS | PRINT_EXTERNALS
	// leaves out the procedure descriptors.
	return reader.print_symbols(out, (sections & PRINT_LOCALS) != 0, (sections & PRINT_PROCEDURE_DESCRIPTORS) != 0,
		(sections & PRINT_EXTERNALS) != 0);
}

// SymtabSymbolTable

SymtabSymbolTable::SymtabSymbolTable(std::span<const u8> symtab, std::span<const u8> strtab)
	: m_symtab(symtab)
	, m_strtab(strtab)
{
}

std::string SymtabSymbolTable::name() const
{
	return "ELF Symbol Table";
}

Result<void> SymtabSymbolTable::import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
	DemanglerFunctions demangler, const std::atomic_bool* interrupt) const
{
	return import_elf_symbol_table(database, group, m_symtab, m_strtab, importer_flags, demangler);
}

Result<void> SymtabSymbolTable::print_headers(std::ostream& out) const
{
	// An ELF symbol table is a plain array of entries with no header of its own, so printing
	// nothing counts as success.
	return Result<void>();
}

Result<void> SymtabSymbolTable::print_symbols(std::ostream& out, u32 sections) const
{
	return print_elf_symbol_table(out, m_symtab, m_strtab);
}

// SNDLLSymbolTable

SNDLLSymbolTable::SNDLLSymbolTable(std::shared_ptr<SNDLLFile> sndll)
	: m_sndll(std::move(sndll))
{
}

std::string SNDLLSymbolTable::name() const
{
	return "SNDLL Symbol Table";
}

Result<void> SNDLLSymbolTable::import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
	DemanglerFunctions demangler, const std::atomic_bool* interrupt) const
{
	return import_sndll_symbols(database, *m_sndll, group, importer_flags, demangler);
}

Result<void> SNDLLSymbolTable::print_headers(std::ostream& out) const
{
	return Result<void>();
}

Result<void> SNDLLSymbolTable::print_symbols(std::ostream& out, u32 sections) const
{
	print_sndll_symbols(out, *m_sndll);
	return Result<void>();
}

// ElfSectionHeadersSymbolTable

ElfSectionHeadersSymbolTable::ElfSectionHeadersSymbolTable(const ElfFile& elf)
	: m_elf(elf)
{
}

std::string ElfSectionHeadersSymbolTable::name() const
{
	return "ELF Section Headers";
}

Result<void> ElfSectionHeadersSymbolTable::import(SymbolDatabase& database, const SymbolGroup& group,
	u32 importer_flags, DemanglerFunctions demangler, const std::atomic_bool* interrupt) const
{
	for (const ElfSection& section : m_elf.sections) {
		// An address of 0 is taken to mean that the section is not loaded. A section at 0x100000
		// keeps its address, while one with address 0, as is usual for .comment, gets
		// INVALID_ADDRESS instead of being recorded at 0.
		const u32 address = section.header.addr != 0 ? section.header.addr : INVALID_ADDRESS;
		Result<Section*> symbol = database.sections.create_symbol(section.name, address, group.source, group.module_symbol);
		CCC_RETURN_IF_ERROR(symbol);
		(*symbol)->set_size(section.header.size);
	}
	return Result<void>();
}

Result<void> ElfSectionHeadersSymbolTable::print_headers(std::ostream& out) const
{
	return Result<void>();
}

Result<void> ElfSectionHeadersSymbolTable::print_symbols(std::ostream& out, u32 sections) const
{
	return Result<void>();
}

// Tables of an ELF file

static bool section_in_image(const ElfSection& section, const ElfFile& elf)
{
	// The sum is made in 64 bits so that it cannot wrap: offset 0xFFFFFFF0 plus size 0x20 gives
	// 0x100000010, which is rejected, where 32 bits would give 0x10. A section that ends exactly
	// at the end of the image is accepted.
	return static_cast<u64>(section.header.offset) + section.header.size <= elf.image.size();
}

static std::span<const u8> section_bytes(const ElfSection& section, const ElfFile& elf)
{
	// This is a view, not a copy: section_in_image must have accepted the section first, and the
	// span must not outlive the image.
	return std::span<const u8>(elf.image.data() + section.header.offset, section.header.size);
}

// Success does not imply a table: the pointer is null when an SNDLL section is skipped with a
// warning, so callers must test it.
Result<std::unique_ptr<SymbolTable>> create_elf_symbol_table(const ElfSection& section, const ElfFile& elf, SymbolTableFormat format)
{
	std::unique_ptr<SymbolTable> symbol_table;
	switch (format) {
		case MDEBUG: {
			symbol_table = std::make_unique<MdebugSymbolTable>(elf.image, static_cast<s32>(section.header.offset));
			break;
		}
		case SYMTAB: {
			if (!section_in_image(section, elf))
				return CCC_FAILURE("Section '%s' out of range.", section.name.c_str());
			// Index 0 is the ELF value for "no section", so it cannot name a string table.
			if (section.header.link == 0)
				return CCC_FAILURE("Section '%s' has no linked string table.", section.name.c_str());
			// This must come before the link is used as an index. With five sections, link 4
			// passes and link 5 is refused.
			if (section.header.link >= elf.sections.size())
				return CCC_FAILURE("Section '%s' has out of range link field.", section.name.c_str());
			const ElfSection& linked_section = elf.sections[section.header.link];
			// The string table has its own offset and size, so the check on the symbol section
			// says nothing about it.
			if (!section_in_image(linked_section, elf))
				return CCC_FAILURE("Linked section '%s' out of range.", linked_section.name.c_str());
			symbol_table = std::make_unique<SymtabSymbolTable>(section_bytes(section, elf), section_bytes(linked_section, elf));
			break;
		}
		case SNDLL: {
			if (!section_in_image(section, elf))
				return CCC_FAILURE("Section '%s' out of range.", section.name.c_str());
			std::span<const u8> bytes = section_bytes(section, elf);
			// The size is tested first so that an empty section is not indexed. A short section or
			// a zero first byte only causes a warning, which lets the file's other tables load,
			// whereas a parse failure beyond this point is returned as an error.
			if (bytes.size() >= 4 && bytes[0] != 0) {
				const u32 address = section.header.addr != 0 ? section.header.addr : INVALID_ADDRESS;
				Result<SNDLLFile> sndll = parse_sndll_file(bytes, address);
				CCC_RETURN_IF_ERROR(sndll);
				symbol_table = std::make_unique<SNDLLSymbolTable>(std::make_shared<SNDLLFile>(std::move(*sndll)));
			} else {
				CCC_WARN("Invalid SNDLL section.");
			}
			break;
		}
	}
	return symbol_table;
}

Result<ModuleHandle> import_symbol_tables(SymbolDatabase& database,
	const std::vector<std::unique_ptr<SymbolTable>>& symbol_tables, std::string module_name, u32 base_address,
	u32 importer_flags, DemanglerFunctions demangler, const std::atomic_bool* interrupt)
{
	// The module gets a source of its own, while the symbols of each table are created under a
	// source named after that table.
	Result<SymbolSourceHandle> module_source = database.get_symbol_source("Symbol Table Importer");
	CCC_RETURN_IF_ERROR(module_source);

	Result<Module*> module_symbol = database.modules.create_symbol(std::move(module_name), base_address, *module_source, nullptr);
	CCC_RETURN_IF_ERROR(module_symbol);
	const ModuleHandle module_handle = (*module_symbol)->handle();

	for (const std::unique_ptr<SymbolTable>& symbol_table : symbol_tables) {
		// Tables with the same name share one source, since a new one is made only when none has
		// that name.
		Result<SymbolSourceHandle> source = database.get_symbol_source(symbol_table->name());
		if (!source.success()) {
			database.destroy_symbols_from_module(module_handle, false);
			return pass_on(source);
		}

		// The module's record may have moved while the earlier tables created modules.
		SymbolGroup group;
		group.source = *source;
		group.module_symbol = database.modules.symbol_from_handle(module_handle);

		Result<void> result = symbol_table->import(database, group, importer_flags, demangler, interrupt);
		if (!result.success()) {
			// Symbols from earlier tables go too, since they were imported into the same module; a
			// half-imported module would otherwise stay in the database.
			database.destroy_symbols_from_module(module_handle, false);
			return pass_on(result);
		}
	}

	// An empty table list also ends here, with a module that has no symbols from any table.
	return module_handle;
}

} // namespace ccc

#undef CCC_UNIT
