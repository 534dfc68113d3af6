// Symbol tables: one source of symbols inside a symbol file (section headers, .mdebug, .symtab,
// SNDLL), each able to import itself into a database and to print itself.
#pragma once

#include "ccc/elf.h"
#include "ccc/sndll.h"
#include "ccc/symbol_database.h"

#include <atomic>
#include <ostream>

namespace ccc {

enum SymbolTableFormat : u32 {
	MDEBUG = 0,
	SYMTAB = 1,
	SNDLL = 2,
};

struct SymbolTableFormatInfo {
	SymbolTableFormat format;
	const char* format_name;
	const char* section_name;
};

// The formats an ELF file may hold, in the order they are imported.
extern const std::vector<SymbolTableFormatInfo> SYMBOL_TABLE_FORMATS;
const SymbolTableFormatInfo* symbol_table_format_from_enum(SymbolTableFormat format);
const SymbolTableFormatInfo* symbol_table_format_from_name(const char* format_name);
const SymbolTableFormatInfo* symbol_table_format_from_section(const char* section_name);

struct SymbolTableLocation {
	std::string section_name;
	SymbolTableFormat format;
};

// The sections mask of print_symbols.
enum SymbolTablePrintSections : u32 {
	PRINT_LOCALS = 1 << 0,
	PRINT_PROCEDURE_DESCRIPTORS = 1 << 1,
	PRINT_EXTERNALS = 1 << 2,
};

class SymbolTable {
public:
	virtual ~SymbolTable() = default;

	// Also the name of the symbol source the table's symbols are created under.
	virtual std::string name() const = 0;
	virtual Result<void> import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
		DemanglerFunctions demangler, const std::atomic_bool* interrupt) const = 0;
	virtual Result<void> print_headers(std::ostream& out) const = 0;
	virtual Result<void> print_symbols(std::ostream& out, u32 sections) const = 0;
};

// The .mdebug section of an ELF image (its offset in the image: the tables' offsets count from the
// image's start).
class MdebugSymbolTable : public SymbolTable {
public:
	MdebugSymbolTable(std::span<const u8> image, s32 section_offset);

	std::string name() const override;
	Result<void> import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
		DemanglerFunctions demangler, const std::atomic_bool* interrupt) const override;
	Result<void> print_headers(std::ostream& out) const override;
	Result<void> print_symbols(std::ostream& out, u32 sections) const override;

protected:
	std::span<const u8> m_image;
	s32 m_section_offset;
};

class SymtabSymbolTable : public SymbolTable {
public:
	SymtabSymbolTable(std::span<const u8> symtab, std::span<const u8> strtab);

	std::string name() const override;
	Result<void> import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
		DemanglerFunctions demangler, const std::atomic_bool* interrupt) const override;
	Result<void> print_headers(std::ostream& out) const override;
	Result<void> print_symbols(std::ostream& out, u32 sections) const override;

protected:
	std::span<const u8> m_symtab;
	std::span<const u8> m_strtab;
};

class SNDLLSymbolTable : public SymbolTable {
public:
	explicit SNDLLSymbolTable(std::shared_ptr<SNDLLFile> sndll);

	std::string name() const override;
	Result<void> import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
		DemanglerFunctions demangler, const std::atomic_bool* interrupt) const override;
	Result<void> print_headers(std::ostream& out) const override;
	Result<void> print_symbols(std::ostream& out, u32 sections) const override;

protected:
	std::shared_ptr<SNDLLFile> m_sndll;
};

// One section symbol per section header.
class ElfSectionHeadersSymbolTable : public SymbolTable {
public:
	explicit ElfSectionHeadersSymbolTable(const ElfFile& elf);

	std::string name() const override;
	Result<void> import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
		DemanglerFunctions demangler, const std::atomic_bool* interrupt) const override;
	Result<void> print_headers(std::ostream& out) const override;
	Result<void> print_symbols(std::ostream& out, u32 sections) const override;

protected:
	const ElfFile& m_elf;
};

// The table a section holds in that format, or null (no table, no error). The table views the ELF
// file's bytes and must not outlive it.
Result<std::unique_ptr<SymbolTable>> create_elf_symbol_table(const ElfSection& section, const ElfFile& elf, SymbolTableFormat format);

// Imports the tables as one module under the source "Symbol Table Importer"; on a failure every
// symbol of the module is removed again.
Result<ModuleHandle> import_symbol_tables(SymbolDatabase& database,
	const std::vector<std::unique_ptr<SymbolTable>>& symbol_tables, std::string module_name, u32 base_address,
	u32 importer_flags, DemanglerFunctions demangler, const std::atomic_bool* interrupt);

} // namespace ccc
