// Mutation fuzzing of the symbol-file readers and importers: the .mdebug importer over hand-built
// tables whose STABS strings or bytes are mutated, and whole symbol files (ELF images with .mdebug
// and .symtab sections, SNDLL files, the programs built for the console's processor when they are
// there) read, printed and imported. Each target runs a fixed number of seeded mutants; the
// sanitizers catch what goes wrong, the tests that a failure comes with a message.
#include "ccc/demangle.h"
#include "ccc/mdebug_importer.h"
#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"

#include "CccTestMdebug.h"
#include "tests/TestFuzz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace ccc_test;

namespace ccc_fuzz_tests {

const std::string fuzz_int_type = "int:t1=r1;-2147483648;2147483647;";

// Warnings go nowhere: a mutant makes thousands.
void ignore_fuzz_warning(const ccc::Error&, ccc::ErrorLevel) {}

struct QuietCccErrors {
	QuietCccErrors() { ccc::set_custom_error_callback(ignore_fuzz_warning); }
	~QuietCccErrors() { ccc::set_custom_error_callback(nullptr); }
};

// A translation unit with a little of everything the STABS parser and the importer read: numbered
// and named types, a struct holding a pointer to itself, an enum, arrays, a union, a C++ class with
// a base class and member functions, forward declarations, a function with parameters, locals and
// blocks, globals and a static.
std::vector<TestMdebugSymbol> fuzz_symbols()
{
	return {
		stab(ccc::N_SO, "file.cpp", 0x100000),
		stab(ccc::N_LSYM, fuzz_int_type),
		stab(ccc::N_LSYM, "char:t2=r2;0;127;"),
		stab(ccc::N_LSYM, "float:t3=r1;4;0;"),
		stab(ccc::N_LSYM, "node:T4=s12value:1,0,32;next:5=*4,32,32;bits:1,64,3;;"),
		stab(ccc::N_LSYM, "colour:T6=eRED:0,GREEN:1,BLUE:2,;"),
		stab(ccc::N_LSYM, "table_t:t7=ar8=r8;0;4294967295;;0;9;1"),
		stab(ccc::N_LSYM, "both:T9=u4i:1,0,32;f:3,0,32;;"),
		stab(ccc::N_LSYM, "Base:T10=s4x:1,0,32;;"),
		stab(ccc::N_LSYM, "Derived:Tt11=s8!1,020,10;y:1,32,32;get::12=##1;:_ZN7Derived3getEv;2A.;;"),
		stab(ccc::N_LSYM, "alias:t13=4"),
		stab(ccc::N_LSYM, "later:t14=15"),
		stab(ccc::N_LSYM, "defined:t15=16=*2"),
		ecoff(ccc::SYMBOL_TYPE_PROC, ccc::SC_TEXT, "f", 0x100000, 3),
		stab(ccc::N_FUN, "f:F1", 0x100000),
		stab(ccc::N_PSYM, "a:p1", 8),
		stab(ccc::N_RSYM, "b:P5", 4),
		stab(ccc::N_PSYM, "c:v11", 5),
		ecoff(ccc::SYMBOL_TYPE_LABEL, ccc::SC_TEXT, "$LM1", 0x100000, 7),
		stab(ccc::N_LSYM, "early:1", -4),
		stab(ccc::N_LBRAC, "", 0x10),
		stab(ccc::N_LSYM, "inner:7", -48),
		stab(ccc::N_RSYM, "reg:r2", 16),
		stab(ccc::N_SOL, "inline.h", 0x100020),
		stab(ccc::N_RBRAC, "", 0x38),
		{"s:V6", 0x200000, 0, ccc::SC_BSS, ccc::STABS_INDEX_BASE + ccc::N_LCSYM},
		ecoff(ccc::SYMBOL_TYPE_END, ccc::SC_TEXT, "f", 0x50, 1),
		stab(ccc::N_GSYM, "g:G4"),
		stab(ccc::N_GSYM, "forward:G17=*18=xsopaque:"),
		stab(ccc::N_GSYM, "u:G9"),
		{"hidden:S13", 0x300000, 0, ccc::SC_SDATA, ccc::STABS_INDEX_BASE + ccc::N_STSYM},
		{"@stabs", 0, 0, ccc::SC_INFO, 0},
	};
}

std::vector<TestMdebugSymbol> fuzz_externals()
{
	return {ecoff(ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_DATA, "g", 0x200100), ecoff(ccc::SYMBOL_TYPE_PROC, ccc::SC_TEXT, "f", 0x100000),
		ecoff(ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_BSS, "u", 0x200200)};
}

std::vector<TestMdebugFile> fuzz_files(std::vector<TestMdebugSymbol> symbols)
{
	TestMdebugFile file;
	file.name = "file.cpp";
	file.address = 0x100000;
	file.symbols = std::move(symbols);
	file.procedures = {{13, 0x100000, 16}};
	TestMdebugFile other;
	other.name = "other.c";
	other.address = 0x100100;
	other.symbols = {stab(ccc::N_LSYM, fuzz_int_type), stab(ccc::N_LSYM, "node:T2=s8value:1,0,32;next:3=*2,32,32;;"),
		stab(ccc::N_GSYM, "n:G2")};
	return {file, other};
}

// The importer flags the targets cycle through.
const ccc::u32 fuzz_flags[] = {0, ccc::STRICT_CHECKING, ccc::NO_TYPE_DEDUPLICATION | ccc::TYPEDEF_EVERY_STRUCT,
	ccc::DEMANGLE_PARAMETERS | ccc::DEMANGLE_RETURN_TYPE};

void expect_failure_message(const ccc::Error& error)
{
	EXPECT_FALSE(error.message.empty());
}

std::vector<ccc::u8> read_fuzz_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<ccc::u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The .mdebug importer: one STABS string mutated at a time (the parser and the type conversion,
// resolution and size walks), or the bytes of the whole table (the section reader).
TEST(CccFuzz, MdebugImporter)
{
	QuietCccErrors quiet;
	const std::vector<TestMdebugSymbol> symbols = fuzz_symbols();
	const std::vector<TestMdebugFile> files = fuzz_files(symbols);
	const TestMdebugImage image = build_mdebug(files, fuzz_externals());

	// The seeds import cleanly.
	{
		ccc::SymbolDatabase database;
		ccc::SymbolGroup group;
		group.source = *database.get_symbol_source("MIPS Debug Symbol Table");
		ccc::Result<void> result = ccc::import_mdebug_symbol_table(database, image.image,
			static_cast<ccc::s32>(image.layout.section_offset), group, ccc::STRICT_CHECKING, ccc::default_demangler_functions(), nullptr);
		ASSERT_TRUE(result.success()) << result.error().message;
		auto derived = database.data_types.handles_from_name("Derived");
		ASSERT_NE(derived.begin(), derived.end());
	}

	TestFuzz fuzz(61);
	std::vector<TestFuzz::Bytes> strings;
	for (const TestMdebugSymbol& symbol : symbols)
		strings.emplace_back(symbol.string.begin(), symbol.string.end());
	const std::vector<TestFuzz::Bytes> images = {image.image};
	size_t run = 0;
	const size_t mutants = fuzz.Run(images, 1500, 20.0, [&](std::span<const std::uint8_t> mutated_image) {
		const size_t i = run++;
		std::vector<ccc::u8> bytes(mutated_image.begin(), mutated_image.end());
		if (i % 4 != 3) {
			std::vector<TestMdebugSymbol> mutated = symbols;
			const size_t which = fuzz.Below(mutated.size());
			const std::vector<TestFuzz::Bytes> one = {strings[which]};
			const TestFuzz::Bytes text = fuzz.Mutate(one);
			// The table keeps strings up to their first NUL.
			mutated[which].string = std::string(text.begin(), text.end()).c_str();
			bytes = build_mdebug(fuzz_files(std::move(mutated)), fuzz_externals()).image;
		}

		ccc::SymbolDatabase database;
		ccc::SymbolGroup group;
		group.source = *database.get_symbol_source("MIPS Debug Symbol Table");
		ccc::Result<void> result = ccc::import_mdebug_symbol_table(database, bytes, static_cast<ccc::s32>(image.layout.section_offset),
			group, fuzz_flags[i % std::size(fuzz_flags)], ccc::default_demangler_functions(), nullptr);
		if (!result.success())
			expect_failure_message(result.error());
	});
	EXPECT_GT(mutants, 0u);
}

// Whole symbol files: recognised, their tables listed and printed, then imported.
TEST(CccFuzz, SymbolFiles)
{
	QuietCccErrors quiet;
	std::vector<TestFuzz::Bytes> seeds;

	// An ELF image with an .mdebug section (its table offsets count from the image's start), a
	// symbol table and its strings.
	{
		std::vector<ccc::u8> symtab(16, 0);
		std::vector<ccc::u8> strtab(1, 0);
		add_symbol(symtab, add_string(strtab, "main"), 0x100000, 0x40, 0x12);
		add_symbol(symtab, add_string(strtab, "_ZN7Derived3getEv"), 0x100040, 0x10, 0x12);
		add_symbol(symtab, add_string(strtab, "get__7Derived"), 0x100050, 0x10, 0x12);
		add_symbol(symtab, add_string(strtab, "counter"), 0x200000, 4, 0x11, 0, 2);
		add_symbol(symtab, add_string(strtab, "local_label"), 0x100008, 0, 0x00);
		const std::vector<TestMdebugFile> files = fuzz_files(fuzz_symbols());
		const size_t mdebug_size = build_mdebug(files, fuzz_externals(), 0).image.size();
		auto sections = [&](std::vector<ccc::u8> mdebug) {
			return std::vector<TestSection>{TestSection{".mdebug", 0x70000005, 0, std::move(mdebug)},
				TestSection{".text", 1, 0x100000, std::vector<ccc::u8>(0x60, 0)}, TestSection{".data", 1, 0x200000, std::vector<ccc::u8>(16, 0)},
				TestSection{".symtab", 2, 0, symtab, 5}, TestSection{".strtab", 3, 0, strtab}};
		};
		const TestElf first = build_elf(sections(std::vector<ccc::u8>(mdebug_size, 0)), {{0x100000, 0, 0x60, 0x60}}, 0x100000);
		const ccc::u32 offset = first.data_offsets[1];
		std::vector<ccc::u8> mdebug = build_mdebug(files, fuzz_externals(), offset).image;
		mdebug.erase(mdebug.begin(), mdebug.begin() + offset);
		ASSERT_EQ(mdebug.size(), mdebug_size);
		seeds.push_back(build_elf(sections(std::move(mdebug)), {{0x100000, 0, 0x60, 0x60}}, 0x100000).image);
	}
	seeds.push_back(build_sndll({{"main", 0x100, 1}, {"counter", 0x200, 2}, {nullptr, 0x300, 1}, {"_ZN7Derived3getEv", 0x400, 1}}, "game.elf"));
	for (const char* program : {"stabs.elf", "symbols.elf"}) {
		const std::string path = std::string(GSR_CCC_PROGRAMS_DIR) + "/" + program;
		if (std::filesystem::exists(path))
			seeds.push_back(read_fuzz_file(path));
	}

	auto try_file = [](std::span<const std::uint8_t> bytes, ccc::u32 flags, bool must_import) {
		ccc::Result<std::unique_ptr<ccc::SymbolFile>> file = ccc::parse_symbol_file(std::vector<ccc::u8>(bytes.begin(), bytes.end()), "fuzz.elf");
		if (!file.success()) {
			expect_failure_message(file.error());
			EXPECT_FALSE(must_import) << file.error().message;
			return;
		}
		ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*file)->get_all_symbol_tables();
		if (!tables.success()) {
			expect_failure_message(tables.error());
			EXPECT_FALSE(must_import) << tables.error().message;
			return;
		}
		for (const std::unique_ptr<ccc::SymbolTable>& table : *tables) {
			std::ostringstream out;
			if (ccc::Result<void> printed = table->print_headers(out); !printed.success())
				expect_failure_message(printed.error());
			if (ccc::Result<void> printed = table->print_symbols(out, 0); !printed.success())
				expect_failure_message(printed.error());
		}
		ccc::SymbolDatabase database;
		ccc::Result<ccc::ModuleHandle> module =
			ccc::import_symbol_tables(database, *tables, "fuzz.elf", ccc::INVALID_ADDRESS, flags, ccc::default_demangler_functions(), nullptr);
		if (!module.success()) {
			expect_failure_message(module.error());
			EXPECT_FALSE(must_import) << module.error().message;
		}
	};

	for (const TestFuzz::Bytes& seed : seeds)
		try_file(seed, ccc::STRICT_CHECKING, &seed == &seeds[0]);

	// Half the mutants change bytes in place only: the offsets that tie the file together stay where
	// they are, so the mutants reach the tables and the importers rather than the header checks.
	TestFuzz fuzz(71);
	size_t run = 0;
	const size_t mutants = fuzz.Run(seeds, 800, 20.0, [&](std::span<const std::uint8_t> mutated) {
		const size_t i = run++;
		TestFuzz::Bytes bytes(mutated.begin(), mutated.end());
		if (i % 2) {
			bytes = seeds[fuzz.Below(seeds.size())];
			static constexpr ccc::u32 values[] = {0, 1, 0x7f, 0x80, 0xff, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff};
			for (size_t changes = 1 + fuzz.Below(8); changes > 0; changes--) {
				const size_t at = fuzz.Below(bytes.size() - 4) & ~size_t{3};
				if (fuzz.Below(2))
					bytes[at + fuzz.Below(4)] = static_cast<ccc::u8>(fuzz.Rng()());
				else
					put_u32(bytes, at, values[fuzz.Below(std::size(values))]);
			}
		}
		try_file(bytes, fuzz_flags[i % std::size(fuzz_flags)], false);
	});
	EXPECT_GT(mutants, 0u);
}

} // namespace ccc_fuzz_tests
