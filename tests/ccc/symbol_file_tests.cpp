/*
 * Checks how symbol files are recognised, which symbol tables they yield and what importing those
 * tables puts into a database. The images are built in memory with the helpers from CccTestElf.h,
 * and tests for broken input then change a header field or the data of a section.
 * parse_test_file() turns an image into a SymbolFile, the file hands out its tables, and
 * import_symbol_tables() feeds them in order into a SymbolDatabase. Failures are compared by their
 * message text, so rewording an error in the library means changing the test as well.
 */
#include "ccc/symbol_file.h"

#include "CccTestElf.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ccc_test;

namespace {

// Filled by the callback below and kept between tests, so a test has to clear it before counting.
std::vector<ccc::Error> s_symbol_file_warnings;

void record_symbol_file_warning(const ccc::Error& error, ccc::ErrorLevel level)
{
	if (level == ccc::ERROR_LEVEL_WARNING)
		s_symbol_file_warnings.push_back(error);
}

// A 52-byte header with nothing after it. All fields behind the four identifying bytes are zero,
// and it still parses as a valid table.
std::vector<ccc::u8> sndll_section_bytes()
{
	std::vector<ccc::u8> data(52);
	data[0] = 'S';
	data[1] = 'N';
	data[2] = 'R';
	data[3] = '1';
	return data;
}

std::vector<ccc::u8> one_symbol_table()
{
	std::vector<ccc::u8> symtab;
	// An ELF symbol table begins with a null entry, so the real symbol comes second.
	add_symbol(symtab, 0, 0, 0, 0);
	// The name offset 1 skips the string table's leading zero byte and reaches "func". In 0x12 the
	// upper four bits hold the global binding, 1, and the lower four the function type, 2.
	add_symbol(symtab, 1, 0x100000, 8, 0x12);
	return symtab;
}

// An ELF file with the three table sections (and the string table .symtab links to, index 3).
std::vector<TestSection> all_table_sections()
{
	// Offset 0 has to be the empty name in an ELF string table. The zero byte therefore comes
	// first and puts "func" at offset 1, where one_symbol_table() expects it.
	std::vector<ccc::u8> strtab = {0};
	add_string(strtab, "func");
	// The order is relied on elsewhere. The null section takes ELF index 0, so .strtab gets index
	// 3, and .sndata is element 4 here but section 5 in the file.
	return {
		TestSection{".text", 1, 0x100000, std::vector<ccc::u8>(16)},
		TestSection{".mdebug", 0x70000005, 0, std::vector<ccc::u8>(8)},
		TestSection{".strtab", 3, 0, strtab},
		TestSection{".symtab", 2, 0, one_symbol_table(), 3},
		TestSection{".sndata", 1, 0x200000, sndll_section_bytes()},
	};
}

// Holds either a file and an empty error, or a null file and the error's message.
struct ParsedElf {
	std::unique_ptr<ccc::SymbolFile> file;
	std::string error;
};

ParsedElf parse_test_file(std::vector<ccc::u8> image)
{
	ccc::Result<std::unique_ptr<ccc::SymbolFile>> file = ccc::parse_symbol_file(std::move(image), "test.elf");
	if (!file.success())
		return {nullptr, file.error().message};
	return {std::move(*file), ""};
}

// Keeps the order of the tables, as the tests compare the order along with the names.
std::vector<std::string> table_names(const std::vector<std::unique_ptr<ccc::SymbolTable>>& tables)
{
	std::vector<std::string> names;
	for (const auto& table : tables)
		names.push_back(table->name());
	return names;
}

} // namespace

TEST(CccSymbolFile, RecognisedByTheirFirstBytes)
{
	std::vector<ccc::u8> sndll = sndll_section_bytes();
	// The string lands at offset 52, right behind the header, and the field at offset 20 is set to
	// that position. The parsed file then takes its name from the data and not from the "test.elf"
	// passed in.
	sndll.insert(sndll.end(), {'g', 'a', 'm', 'e', '.', 'e', 'l', 'f', 0});
	put_u32(sndll, 20, 52);

	struct Case {
		const char* what;
		std::vector<ccc::u8> image;
		const char* expected_error; // null: parsed
		const char* expected_name;
	};
	std::vector<Case> cases;
	// Four bytes are needed to tell the formats apart. Once they are recognised, the length is
	// checked for that format, so the short SNDLL and ELF images fail with different messages.
	cases.push_back({"3 bytes", {0x7f, 'E', 'L'}, "File too small.", nullptr});
	cases.push_back({"SNR1 alone", {'S', 'N', 'R', '1'}, "File too small to contain SNDLL V1 header.", nullptr});
	cases.push_back({"PE file", {'M', 'Z', 0x90, 0, 3, 0}, "Unknown file type.", nullptr});
	cases.push_back({"ELF too short", {0x7f, 'E', 'L', 'F', 1}, "ELF ident header out of range.", nullptr});
	cases.push_back({"SNDLL file", sndll, nullptr, "game.elf"});
	cases.push_back({"ELF file", build_elf({}).image, nullptr, "test.elf"});
	for (Case& c : cases) {
		// Moves the image out of the case, which is why the loop variable is not const.
		ParsedElf parsed = parse_test_file(std::move(c.image));
		if (c.expected_error) {
			EXPECT_EQ(parsed.error, c.expected_error) << c.what;
			continue;
		}
		ASSERT_NE(parsed.file, nullptr) << c.what << ": " << parsed.error;
		EXPECT_EQ(parsed.file->name(), c.expected_name);
	}
}

TEST(CccSymbolFile, TablesOfAnElfFileInTheirOrder)
{
	ParsedElf parsed = parse_test_file(build_elf(all_table_sections()).image);
	ASSERT_NE(parsed.file, nullptr) << parsed.error;
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = parsed.file->get_all_symbol_tables();
	ASSERT_TRUE(tables.success()) << tables.error().message;
	// Tables are imported in this order, so the section symbols exist by the time the SNDLL table
	// has to tell functions from data.
	EXPECT_EQ(table_names(*tables), (std::vector<std::string>{"ELF Section Headers", "MIPS Debug Symbol Table",
										"ELF Symbol Table", "SNDLL Symbol Table"}));

	// Here the order of the request counts and not that of the file, and the table of section
	// headers is not added unasked.
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> chosen = parsed.file->get_symbol_tables_from_sections(
		{{".sndata", ccc::SNDLL}, {".symtab", ccc::SYMTAB}});
	ASSERT_TRUE(chosen.success());
	EXPECT_EQ(table_names(*chosen), (std::vector<std::string>{"SNDLL Symbol Table", "ELF Symbol Table"}));
	// One missing section fails the whole call, although .symtab is there and comes first.
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> missing = parsed.file->get_symbol_tables_from_sections(
		{{".symtab", ccc::SYMTAB}, {".stab", ccc::SYMTAB}});
	ASSERT_FALSE(missing.success());
	EXPECT_EQ(missing.error().message, "No '.stab' section.");

	// A file without any of them has the section headers' table alone.
	ParsedElf plain = parse_test_file(build_elf({TestSection{".text", 1, 0x100000, {0, 0, 0, 0}}}).image);
	ASSERT_NE(plain.file, nullptr);
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> plain_tables = plain.file->get_all_symbol_tables();
	ASSERT_TRUE(plain_tables.success());
	EXPECT_EQ(table_names(*plain_tables), (std::vector<std::string>{"ELF Section Headers"}));

	ccc::SymbolDatabase database;
	ccc::Result<ccc::ModuleHandle> module_handle =
		ccc::import_symbol_tables(database, *plain_tables, "plain.elf", ccc::INVALID_ADDRESS, 0, {}, nullptr);
	ASSERT_TRUE(module_handle.success());
	ASSERT_EQ(database.sections.size(), 3u); // the null section, .text and .shstrtab
	EXPECT_EQ(database.sections.symbol_at(0).name(), "");
	// The null section's address field is 0, but it is stored as having no address, which keeps it
	// out of lookups by address.
	EXPECT_EQ(database.sections.symbol_at(0).address(), ccc::INVALID_ADDRESS);
	EXPECT_EQ(database.sections.symbol_at(1).name(), ".text");
	EXPECT_EQ(database.sections.symbol_at(1).address(), 0x100000u);
	EXPECT_EQ(database.sections.symbol_at(1).size(), 4u);
	EXPECT_EQ(database.sections.symbol_at(1).module_handle(), *module_handle);
	EXPECT_EQ(database.modules.symbol_from_handle(*module_handle)->name(), "plain.elf");
}

TEST(CccSymbolFile, BrokenTableSections)
{
	const TestElf good = build_elf(all_table_sections());
	// These are ELF section indexes, one higher than the positions in all_table_sections() because
	// of the null section.
	const size_t symtab = 4;
	const size_t strtab = 3;

	struct Case {
		const char* what;
		size_t section;
		size_t field;
		ccc::u32 value;
		const char* expected;
	};
	// The field offsets belong to the ELF32 section header: 16 is the file offset, 20 the size and
	// 24 the link. The image has sections 0 to 6, so 7 is the first link out of range. The symbol
	// table has 32 bytes, and 0xfffffff0 + 0x20 is 0x10 in 32 bits, so a range check without wider
	// arithmetic would let that case pass.
	const Case cases[] = {
		{"no link", symtab, 24, 0, "Section '.symtab' has no linked string table."},
		{"link out of range", symtab, 24, 7, "Section '.symtab' has out of range link field."},
		{"linked section past the end", strtab, 20, 0x10000, "Linked section '.strtab' out of range."},
		{"offset and size past 2^32", symtab, 16, 0xfffffff0, "Section '.symtab' out of range."},
		{"size past the end", symtab, 20, 0xffffffff, "Section '.symtab' out of range."},
		{"SNDLL section past the end", 5, 20, 0x10000, "Section '.sndata' out of range."},
	};
	for (const Case& c : cases) {
		std::vector<ccc::u8> image = good.image;
		put_u32(image, section_field(good, c.section, c.field), c.value);
		ParsedElf parsed = parse_test_file(std::move(image));
		// Parsing the file still succeeds, as these ranges are checked when the tables are asked
		// for.
		ASSERT_NE(parsed.file, nullptr) << c.what << ": " << parsed.error;
		ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = parsed.file->get_all_symbol_tables();
		ASSERT_FALSE(tables.success()) << c.what;
		EXPECT_EQ(tables.error().message, c.expected) << c.what;
	}
}

TEST(CccSymbolFile, InvalidSndllSectionsAreOnlyAWarning)
{
	struct Case {
		const char* what;
		std::vector<ccc::u8> data;
	};
	// Data that is too short for the identifying bytes, or starts with a zero byte, does not count
	// as SNDLL. The section is skipped and the other tables are still returned.
	std::vector<Case> cases;
	cases.push_back({"empty", {}});
	cases.push_back({"zero first byte", {0, 'N', 'R', '1', 0, 0}});
	cases.push_back({"three bytes", {'S', 'N', 'R'}});
	for (Case& c : cases) {
		std::vector<TestSection> sections = all_table_sections();
		sections[4].data = c.data;
		ParsedElf parsed = parse_test_file(build_elf(sections).image);
		ASSERT_NE(parsed.file, nullptr);
		s_symbol_file_warnings.clear();
		ccc::set_custom_error_callback(record_symbol_file_warning);
		ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = parsed.file->get_all_symbol_tables();
		// The callback is global to the library. It is reset before the first assertion on the
		// result, since a failing ASSERT would leave the test with it still installed.
		ccc::set_custom_error_callback(nullptr);
		ASSERT_TRUE(tables.success()) << c.what;
		EXPECT_EQ(table_names(*tables), (std::vector<std::string>{"ELF Section Headers", "MIPS Debug Symbol Table", "ELF Symbol Table"}));
		ASSERT_EQ(s_symbol_file_warnings.size(), 1u) << c.what;
		EXPECT_EQ(s_symbol_file_warnings[0].message, "Invalid SNDLL section.");
	}

	// A section that starts like SNDLL data but is broken fails the whole call.
	std::vector<TestSection> sections = all_table_sections();
	// The fourth byte is the version digit, so this data is recognised as SNDLL and then refused
	// for its version.
	sections[4].data = {'S', 'N', 'R', '9', 0};
	ParsedElf parsed = parse_test_file(build_elf(sections).image);
	ASSERT_NE(parsed.file, nullptr);
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = parsed.file->get_all_symbol_tables();
	ASSERT_FALSE(tables.success());
	EXPECT_EQ(tables.error().message, "Unknown SNDLL version '9'.");
}

TEST(CccSymbolFile, SndllFilesHaveNoSections)
{
	std::vector<ccc::u8> data = sndll_section_bytes();
	ParsedElf parsed = parse_test_file(data);
	ASSERT_NE(parsed.file, nullptr) << parsed.error;
	// Even an empty request fails, so it is the type of file that is refused and not a section
	// name.
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = parsed.file->get_symbol_tables_from_sections({});
	ASSERT_FALSE(tables.success());
	EXPECT_EQ(tables.error().message, "An SNDLL file is not composed of sections.");
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> all = parsed.file->get_all_symbol_tables();
	ASSERT_TRUE(all.success());
	EXPECT_EQ(table_names(*all), (std::vector<std::string>{"SNDLL Symbol Table"}));
}

TEST(CccSymbolFile, AFailingTableRemovesTheWholeModule)
{
	// The section headers import first, then the .mdebug table (eight zero bytes, no symbolic header)
	// fails: nothing of the module stays, but both symbol sources do.
	ParsedElf parsed = parse_test_file(build_elf(all_table_sections()).image);
	ASSERT_NE(parsed.file, nullptr);
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = parsed.file->get_all_symbol_tables();
	ASSERT_TRUE(tables.success());

	ccc::SymbolDatabase database;
	ccc::Result<ccc::ModuleHandle> result =
		ccc::import_symbol_tables(database, *tables, "game.elf", ccc::INVALID_ADDRESS, 0, {}, nullptr);
	ASSERT_FALSE(result.success());
	EXPECT_EQ(result.error().message, "Invalid symbolic header.");
	EXPECT_EQ(database.sections.size(), 0u);
	EXPECT_EQ(database.modules.size(), 0u);
	EXPECT_EQ(database.functions.size(), 0u);
	std::vector<std::string> sources;
	for (const ccc::SymbolSource& source : database.symbol_sources)
		sources.push_back(source.name());
	// A table's source appears when its turn to import comes. The list therefore ends with the
	// failing table, and the two tables after it have left no source.
	EXPECT_EQ(sources, (std::vector<std::string>{"Symbol Table Importer", "ELF Section Headers", "MIPS Debug Symbol Table"}));

	// Without the .mdebug table the rest imports, shifted by the module's address.
	std::vector<std::unique_ptr<ccc::SymbolTable>> kept;
	for (auto& table : *tables) {
		if (table->name() != "MIPS Debug Symbol Table")
			kept.emplace_back(std::move(table));
	}
	ccc::Result<ccc::ModuleHandle> imported = ccc::import_symbol_tables(database, kept, "game.elf", 0x1000, 0, {}, nullptr);
	ASSERT_TRUE(imported.success()) << imported.error().message;
	// The module's address 0x1000 is added to 0x100000, so both the function and the .text section
	// now start at 0x101000.
	const ccc::Function* function = database.functions.symbol_from_handle(database.functions.first_handle_from_starting_address(0x101000));
	ASSERT_NE(function, nullptr);
	EXPECT_EQ(function->name(), "func");
	EXPECT_EQ(function->size(), 8u);
	EXPECT_NE(database.sections.first_handle_from_starting_address(0x101000), ccc::SectionHandle());

	// No tables still make the module.
	ccc::Result<ccc::ModuleHandle> empty = ccc::import_symbol_tables(database, {}, "empty.elf", ccc::INVALID_ADDRESS, 0, {}, nullptr);
	ASSERT_TRUE(empty.success());
	ASSERT_NE(database.modules.symbol_from_handle(*empty), nullptr);
	EXPECT_EQ(database.modules.symbol_from_handle(*empty)->name(), "empty.elf");
}

TEST(CccSymbolFile, MdebugTablesWithoutAHeaderFailToPrint)
{
	ParsedElf parsed = parse_test_file(build_elf(all_table_sections()).image);
	ASSERT_NE(parsed.file, nullptr);
	// Getting the table succeeds despite its contents, because the symbolic header is read only
	// when the table is used.
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = parsed.file->get_symbol_tables_from_sections({{".mdebug", ccc::MDEBUG}});
	ASSERT_TRUE(tables.success());
	ASSERT_EQ(tables->size(), 1u);
	std::ostringstream out;
	ccc::Result<void> headers = (*tables)[0]->print_headers(out);
	ASSERT_FALSE(headers.success());
	EXPECT_EQ(headers.error().message, "Invalid symbolic header.");
	ccc::Result<void> symbols = (*tables)[0]->print_symbols(out, 7);
	ASSERT_FALSE(symbols.success());
	EXPECT_EQ(symbols.error().message, "Invalid symbolic header.");
	// The header is checked before any output, so a failed print leaves the stream untouched.
	EXPECT_EQ(out.str(), "");
}

TEST(CccSymbolFile, SndllSectionSymbolsTakeTheirKindFromTheSectionHeaders)
{
	// The .sndata section's positions are addresses from its own address on.
	const ccc::u32 sndata_address = 0x200000;
	// 0x100004 falls within .text and makes a function, 0x110004 within the eight bytes of .sdata
	// and makes a global variable. 0x300000 is in no section and becomes a label, and the symbol
	// at address 0 is not imported.
	std::vector<ccc::u8> sndata = build_sndll(
		{{"sn_func", 0x100004, 1}, {"sn_data", 0x110004, 1}, {"sn_label", 0x300000, 1}, {"sn_zero", 0, 1}}, "game.elf", sndata_address);
	TestElf built = build_elf({TestSection{".text", 1, 0x100000, std::vector<ccc::u8>(16)},
		TestSection{".sdata", 1, 0x110000, std::vector<ccc::u8>(8)}, TestSection{".sndata", 1, sndata_address, sndata}});
	ParsedElf parsed = parse_test_file(built.image);
	ASSERT_NE(parsed.file, nullptr) << parsed.error;
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = parsed.file->get_all_symbol_tables();
	ASSERT_TRUE(tables.success()) << tables.error().message;
	EXPECT_EQ(table_names(*tables), (std::vector<std::string>{"ELF Section Headers", "SNDLL Symbol Table"}));

	std::ostringstream out;
	ASSERT_TRUE((*tables)[1]->print_symbols(out, 0).success());
	// Printing shows the table as it is stored, so "sn_zero" appears here although the import
	// leaves it out.
	EXPECT_EQ(out.str(),
		"SNDLL SYMBOLS:\n"
		"EXTERNAL 00100004 sn_func\n"
		"EXTERNAL 00110004 sn_data\n"
		"EXTERNAL 00300000 sn_label\n"
		"EXTERNAL 00000000 sn_zero\n");

	ccc::SymbolDatabase database;
	ccc::Result<ccc::ModuleHandle> imported =
		ccc::import_symbol_tables(database, *tables, "game.elf", ccc::INVALID_ADDRESS, 0, {}, nullptr);
	ASSERT_TRUE(imported.success()) << imported.error().message;
	ccc::SymbolKind kind;
	const ccc::Symbol* symbol = database.symbol_with_name("sn_func", ~0u, &kind);
	ASSERT_NE(symbol, nullptr);
	EXPECT_EQ(kind, ccc::FUNCTION);
	EXPECT_EQ(symbol->address(), 0x100004u);
	symbol = database.symbol_with_name("sn_data", ~0u, &kind);
	ASSERT_NE(symbol, nullptr);
	EXPECT_EQ(kind, ccc::GLOBAL_VARIABLE);
	symbol = database.symbol_with_name("sn_label", ~0u, &kind);
	ASSERT_NE(symbol, nullptr);
	EXPECT_EQ(kind, ccc::LABEL);
	EXPECT_EQ(database.symbol_with_name("sn_zero"), nullptr);
}
