// Hand-built .mdebug sections for the symbol-table tests: a symbolic header and, behind it, the
// procedure descriptors, local symbols, local strings, external strings, file descriptors and
// external symbols, laid out as the assembler lays them out. The section sits at a chosen offset of
// an otherwise empty image, and every table offset counts from the image's start.
#pragma once

#include "CccTestElf.h"

#include "ccc/mdebug_section.h"

#include <map>

namespace ccc_test {

struct TestMdebugSymbol {
	std::string string;
	ccc::s32 value = 0;
	ccc::u32 symbol_type = 0;
	ccc::u32 storage_class = 0;
	ccc::u32 index = 0;
};

// A STABS record of that code.
inline TestMdebugSymbol stab(ccc::u32 code, std::string string, ccc::s32 value = 0)
{
	return {std::move(string), value, ccc::SYMBOL_TYPE_NIL, ccc::SC_NIL, ccc::STABS_INDEX_BASE + code};
}

// A plain ECOFF symbol.
inline TestMdebugSymbol ecoff(ccc::u32 symbol_type, ccc::u32 storage_class, std::string string, ccc::s32 value = 0, ccc::u32 index = 0)
{
	return {std::move(string), value, symbol_type, storage_class, index};
}

struct TestMdebugProcedure {
	ccc::s32 symbol_index = 0;
	ccc::u32 address = 0;
	ccc::s32 frame_size = 0;
};

struct TestMdebugFile {
	std::string name;
	ccc::u32 address = 0;
	std::vector<TestMdebugSymbol> symbols;
	std::vector<TestMdebugProcedure> procedures;
	ccc::u32 flags = 0;
};

// Where each table and record ended up, for tests that corrupt them.
struct TestMdebugLayout {
	ccc::u32 section_offset = 0;
	ccc::u32 procedures = 0;
	ccc::u32 symbols = 0;
	ccc::u32 strings = 0;
	ccc::u32 external_strings = 0;
	ccc::u32 files = 0;
	ccc::u32 externals = 0;
	ccc::u32 end = 0;
};

struct TestMdebugImage {
	std::vector<ccc::u8> image;
	TestMdebugLayout layout;
};

enum : ccc::u32 {
	MDEBUG_HEADER_SIZE = 96,
	MDEBUG_FD_SIZE = 72,
	MDEBUG_SYMBOL_SIZE = 12,
	MDEBUG_EXTERNAL_SIZE = 16,
	MDEBUG_PD_SIZE = 52,
};

inline void put_mdebug_symbol(std::vector<ccc::u8>& out, size_t at, ccc::u32 iss, const TestMdebugSymbol& symbol)
{
	put_u32(out, at, iss);
	put_u32(out, at + 4, static_cast<ccc::u32>(symbol.value));
	put_u32(out, at + 8, (symbol.symbol_type & 0x3f) | ((symbol.storage_class & 0x1f) << 6) | (symbol.index << 12));
}

// section_offset: where the header lies in the image. table_shift moves the whole section that many
// bytes later without changing the offsets in its header, as a tool that moved the section without
// rewriting it would (the layout then still gives the offsets the header holds).
inline TestMdebugImage build_mdebug(const std::vector<TestMdebugFile>& files, const std::vector<TestMdebugSymbol>& externals,
	ccc::u32 section_offset = 64, ccc::u32 table_shift = 0)
{
	TestMdebugImage result;
	TestMdebugLayout& layout = result.layout;
	layout.section_offset = section_offset;

	// Strings: per file, the name first, each distinct string once.
	std::vector<ccc::u8> strings;
	std::vector<ccc::u32> string_bases;
	std::vector<std::vector<ccc::u32>> symbol_strings;
	for (const TestMdebugFile& file : files) {
		const ccc::u32 base = static_cast<ccc::u32>(strings.size());
		string_bases.push_back(base);
		std::map<std::string, ccc::u32> offsets;
		auto intern = [&](const std::string& text) {
			auto found = offsets.find(text);
			if (found != offsets.end())
				return found->second;
			const ccc::u32 offset = static_cast<ccc::u32>(strings.size()) - base;
			strings.insert(strings.end(), text.begin(), text.end());
			strings.push_back(0);
			offsets.emplace(text, offset);
			return offset;
		};
		intern(file.name);
		std::vector<ccc::u32>& offsets_of_file = symbol_strings.emplace_back();
		for (const TestMdebugSymbol& symbol : file.symbols)
			offsets_of_file.push_back(intern(symbol.string));
	}
	std::vector<ccc::u8> external_strings;
	std::vector<ccc::u32> external_string_offsets;
	for (const TestMdebugSymbol& symbol : externals)
		external_string_offsets.push_back(add_string(external_strings, symbol.string.c_str()));

	size_t procedure_count = 0;
	size_t symbol_count = 0;
	for (const TestMdebugFile& file : files) {
		procedure_count += file.procedures.size();
		symbol_count += file.symbols.size();
	}

	const ccc::u32 tables = section_offset + MDEBUG_HEADER_SIZE;
	layout.procedures = tables;
	layout.symbols = layout.procedures + static_cast<ccc::u32>(procedure_count) * MDEBUG_PD_SIZE;
	layout.strings = layout.symbols + static_cast<ccc::u32>(symbol_count) * MDEBUG_SYMBOL_SIZE;
	layout.external_strings = layout.strings + static_cast<ccc::u32>(strings.size());
	layout.files = (layout.external_strings + static_cast<ccc::u32>(external_strings.size()) + 3) & ~3u;
	layout.externals = layout.files + static_cast<ccc::u32>(files.size()) * MDEBUG_FD_SIZE;
	layout.end = layout.externals + static_cast<ccc::u32>(externals.size()) * MDEBUG_EXTERNAL_SIZE;

	std::vector<ccc::u8>& out = result.image;
	out.resize(layout.end);

	// Header.
	const size_t h = section_offset;
	put_u16(out, h + 0, 0x7009);
	put_u32(out, h + 24, static_cast<ccc::u32>(procedure_count));
	put_u32(out, h + 28, procedure_count ? layout.procedures : 0);
	put_u32(out, h + 32, static_cast<ccc::u32>(symbol_count));
	put_u32(out, h + 36, layout.symbols);
	put_u32(out, h + 56, static_cast<ccc::u32>(strings.size()));
	put_u32(out, h + 60, layout.strings);
	put_u32(out, h + 64, static_cast<ccc::u32>(external_strings.size()));
	put_u32(out, h + 68, layout.external_strings);
	put_u32(out, h + 72, static_cast<ccc::u32>(files.size()));
	put_u32(out, h + 76, layout.files);
	put_u32(out, h + 88, static_cast<ccc::u32>(externals.size()));
	put_u32(out, h + 92, layout.externals);
	// The line table offset points at the tables' start, so the smallest offset is always there.
	put_u32(out, h + 12, tables);

	std::copy(strings.begin(), strings.end(), out.begin() + layout.strings);
	std::copy(external_strings.begin(), external_strings.end(), out.begin() + layout.external_strings);

	ccc::u32 first_symbol = 0;
	ccc::u32 first_procedure = 0;
	for (size_t f = 0; f < files.size(); f++) {
		const TestMdebugFile& file = files[f];
		const size_t fd = layout.files + f * MDEBUG_FD_SIZE;
		put_u32(out, fd + 0, file.address);
		put_u32(out, fd + 4, 0);
		put_u32(out, fd + 8, string_bases[f]);
		put_u32(out, fd + 16, first_symbol);
		put_u32(out, fd + 20, static_cast<ccc::u32>(file.symbols.size()));
		put_u16(out, fd + 40, static_cast<ccc::u16>(first_procedure));
		put_u16(out, fd + 42, static_cast<ccc::u16>(file.procedures.size()));
		put_u32(out, fd + 60, file.flags);
		for (size_t s = 0; s < file.symbols.size(); s++)
			put_mdebug_symbol(out, layout.symbols + (first_symbol + s) * MDEBUG_SYMBOL_SIZE, symbol_strings[f][s], file.symbols[s]);
		for (size_t p = 0; p < file.procedures.size(); p++) {
			const size_t pd = layout.procedures + (first_procedure + p) * MDEBUG_PD_SIZE;
			put_u32(out, pd + 0, file.procedures[p].address);
			put_u32(out, pd + 4, static_cast<ccc::u32>(file.procedures[p].symbol_index));
			put_u32(out, pd + 32, static_cast<ccc::u32>(file.procedures[p].frame_size));
		}
		first_symbol += static_cast<ccc::u32>(file.symbols.size());
		first_procedure += static_cast<ccc::u32>(file.procedures.size());
	}
	for (size_t e = 0; e < externals.size(); e++)
		put_mdebug_symbol(out, layout.externals + e * MDEBUG_EXTERNAL_SIZE + 4, external_string_offsets[e], externals[e]);

	// The whole section moves; the offsets in its header stay as they were.
	if (table_shift) {
		out.insert(out.begin() + section_offset, table_shift, 0);
		layout.section_offset += table_shift;
	}
	return result;
}

} // namespace ccc_test
