// Symbol files: what the symbol importer is handed (an executable or an SNDLL file), recognised by
// their first bytes, and the symbol tables each yields.
#pragma once

#include "ccc/elf.h"
#include "ccc/sndll.h"
#include "ccc/symbol_table.h"

namespace ccc {

class SymbolFile {
public:
	virtual ~SymbolFile() = default;

	virtual std::string name() const = 0;
	virtual Result<std::vector<std::unique_ptr<SymbolTable>>> get_all_symbol_tables() const = 0;
	virtual Result<std::vector<std::unique_ptr<SymbolTable>>> get_symbol_tables_from_sections(
		const std::vector<SymbolTableLocation>& sections) const = 0;
};

// An ELF (SNDLL) file when it starts with the ELF magic ("SNR1" or "SNR2").
Result<std::unique_ptr<SymbolFile>> parse_symbol_file(std::vector<u8> image, std::string file_name);

class ElfSymbolFile : public SymbolFile {
public:
	ElfSymbolFile(ElfFile elf, std::string elf_name);

	std::string name() const override;
	// The section headers' table first, then .mdebug, .symtab and .sndata where present.
	Result<std::vector<std::unique_ptr<SymbolTable>>> get_all_symbol_tables() const override;
	Result<std::vector<std::unique_ptr<SymbolTable>>> get_symbol_tables_from_sections(
		const std::vector<SymbolTableLocation>& sections) const override;

	const ElfFile& elf() const { return m_elf; }

protected:
	ElfFile m_elf;
	std::string m_name;
};

class SNDLLSymbolFile : public SymbolFile {
public:
	explicit SNDLLSymbolFile(std::shared_ptr<SNDLLFile> sndll);

	// The ELF path the SNDLL header records.
	std::string name() const override;
	Result<std::vector<std::unique_ptr<SymbolTable>>> get_all_symbol_tables() const override;
	Result<std::vector<std::unique_ptr<SymbolTable>>> get_symbol_tables_from_sections(
		const std::vector<SymbolTableLocation>& sections) const override;

	const SNDLLFile& sndll() const { return *m_sndll; }

protected:
	std::shared_ptr<SNDLLFile> m_sndll;
};

} // namespace ccc
