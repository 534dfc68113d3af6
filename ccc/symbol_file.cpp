/*
 * Recognises a symbol file by its first four bytes and wraps it in an object that hands out symbol
 * tables. parse_symbol_file picks the wrapper: SNDLL images become an SNDLLSymbolFile, ELF images
 * an ElfSymbolFile. The wrapper keeps the parsed file and builds new table objects on each call,
 * through create_elf_symbol_table or around the shared SNDLL data. An error from parsing or table
 * creation goes to the caller in place of a partial list.
 */
#include "ccc/symbol_file.h"

#define CCC_UNIT "ccc/symbol_file"

namespace ccc {

constexpr u32 SNDLL_V1_MAGIC = 0x31524e53; // "SNR1"
constexpr u32 SNDLL_V2_MAGIC = 0x32524e53; // "SNR2"
constexpr u32 ELF_FILE_MAGIC = 0x464c457f;

Result<std::unique_ptr<SymbolFile>> parse_symbol_file(std::vector<u8> image, std::string file_name)
{
	if (image.size() < 4)
		return CCC_FAILURE("File too small.");

	// The size check above guarantees the four bytes read here. The bytes 53 4E 52 31, read
	// little-endian, give 0x31524e53.
	const u32 magic = read_u32(image.data());
	if (magic == SNDLL_V1_MAGIC || magic == SNDLL_V2_MAGIC) {
		// A standalone SNDLL file has no section header to supply an address, so INVALID_ADDRESS
		// is passed.
		Result<SNDLLFile> sndll = parse_sndll_file(image, INVALID_ADDRESS);
		CCC_RETURN_IF_ERROR(sndll);
		std::unique_ptr<SymbolFile> file = std::make_unique<SNDLLSymbolFile>(std::make_shared<SNDLLFile>(std::move(*sndll)));
		return file;
	}
	if (magic == ELF_FILE_MAGIC) {
		Result<ElfFile> elf = parse_elf_file(std::move(image));
		CCC_RETURN_IF_ERROR(elf);
		std::unique_ptr<SymbolFile> file = std::make_unique<ElfSymbolFile>(std::move(*elf), std::move(file_name));
		return file;
	}
	return CCC_FAILURE("Unknown file type.");
}

// ElfSymbolFile

ElfSymbolFile::ElfSymbolFile(ElfFile elf, std::string elf_name)
	: m_elf(std::move(elf))
	, m_name(std::move(elf_name))
{
}

std::string ElfSymbolFile::name() const
{
	return m_name;
}

Result<std::vector<std::unique_ptr<SymbolTable>>> ElfSymbolFile::get_all_symbol_tables() const
{
	std::vector<std::unique_ptr<SymbolTable>> symbol_tables;
	symbol_tables.emplace_back(std::make_unique<ElfSectionHeadersSymbolTable>(m_elf));

	for (const SymbolTableFormatInfo& info : SYMBOL_TABLE_FORMATS) {
		const ElfSection* section = m_elf.section_by_name(info.section_name);
		if (!section)
			continue;

		Result<std::unique_ptr<SymbolTable>> symbol_table = create_elf_symbol_table(*section, m_elf, info.format);
		CCC_RETURN_IF_ERROR(symbol_table);
		// Creation can succeed with a null table, as for an .sndata section that is shorter than
		// four bytes or starts with a zero byte; such a section is left out.
		if (*symbol_table)
			symbol_tables.emplace_back(std::move(*symbol_table));
	}
	return symbol_tables;
}

Result<std::vector<std::unique_ptr<SymbolTable>>> ElfSymbolFile::get_symbol_tables_from_sections(
	const std::vector<SymbolTableLocation>& sections) const
{
	std::vector<std::unique_ptr<SymbolTable>> symbol_tables;
	for (const SymbolTableLocation& location : sections) {
		const ElfSection* section = m_elf.section_by_name(location.section_name);
		// Unlike in get_all_symbol_tables, a missing section is an error here, because the caller
		// asked for it by name.
		if (!section)
			return CCC_FAILURE("No '%s' section.", location.section_name.c_str());

		Result<std::unique_ptr<SymbolTable>> symbol_table = create_elf_symbol_table(*section, m_elf, location.format);
		CCC_RETURN_IF_ERROR(symbol_table);
		if (*symbol_table)
			symbol_tables.emplace_back(std::move(*symbol_table));
	}
	return symbol_tables;
}

// SNDLLSymbolFile

SNDLLSymbolFile::SNDLLSymbolFile(std::shared_ptr<SNDLLFile> sndll)
	: m_sndll(std::move(sndll))
{
}

std::string SNDLLSymbolFile::name() const
{
	return m_sndll->elf_path;
}

Result<std::vector<std::unique_ptr<SymbolTable>>> SNDLLSymbolFile::get_all_symbol_tables() const
{
	std::vector<std::unique_ptr<SymbolTable>> symbol_tables;
	symbol_tables.emplace_back(std::make_unique<SNDLLSymbolTable>(m_sndll));
	return symbol_tables;
}

Result<std::vector<std::unique_ptr<SymbolTable>>> SNDLLSymbolFile::get_symbol_tables_from_sections(
	const std::vector<SymbolTableLocation>& sections) const
{
	// This fails even for an empty list.
	return CCC_FAILURE("An SNDLL file is not composed of sections.");
}

} // namespace ccc

#undef CCC_UNIT
