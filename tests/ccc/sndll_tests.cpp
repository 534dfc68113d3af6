/*
 * Feeds hand-built SNDLL images to the parser and symbol lists to the importer and the printer,
 * and checks exact messages, symbols and text. The parser's second argument is a load address:
 * with INVALID_ADDRESS the data is a stand-alone file whose positions count from its first byte,
 * otherwise it is a section and they are memory addresses. The import test needs its sections in
 * the database beforehand, since the section around an address decides the kind of symbol made
 * from it.
 */
#include "ccc/sndll.h"

#include "CccTestElf.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ccc_test;

namespace {

std::string sndll_parse_error(const std::vector<ccc::u8>& data, ccc::u32 address = ccc::INVALID_ADDRESS)
{
	ccc::Result<ccc::SNDLLFile> sndll = ccc::parse_sndll_file(data, address);
	return sndll.success() ? std::string("success") : sndll.error().message;
}

std::vector<ccc::u8> sndll_prefix(std::vector<ccc::u8> data, size_t size)
{
	data.resize(size);
	// Asks the vector to give up its spare capacity, so that a read past the prefix can leave the
	// allocation and a memory checker can notice it.
	data.shrink_to_fit();
	return data;
}

} // namespace

TEST(CccSndll, HeaderChecks)
{
	std::vector<ccc::u8> empty_v1 = build_sndll({}, nullptr);
	ASSERT_EQ(empty_v1.size(), 52u);
	std::vector<ccc::u8> v3 = empty_v1;
	v3[3] = '3';
	std::vector<ccc::u8> not_sndll = empty_v1;
	not_sndll[2] = 'X';
	std::vector<ccc::u8> bad_path = empty_v1;
	put_u32(bad_path, 20, 51); // the path starts at the last byte, which is no terminator
	bad_path[51] = 'x';
	std::vector<ccc::u8> count_limit = empty_v1;
	// Byte 16 holds the symbol count. 838860 is refused as too high, while 838859 passes that
	// check.
	put_u32(count_limit, 16, 838860);
	std::vector<ccc::u8> count_below_limit = empty_v1;
	put_u32(count_below_limit, 16, 838859);

	struct Case {
		const char* what;
		std::vector<ccc::u8> data;
		ccc::u32 address;
		const char* expected;
	};
	std::vector<Case> cases;
	cases.push_back({"3 bytes", sndll_prefix(empty_v1, 3), ccc::INVALID_ADDRESS, "Failed to read SNDLL header."});
	cases.push_back({"not SNR, file", not_sndll, ccc::INVALID_ADDRESS, "Not a SNDLL file."});
	cases.push_back({"not SNR, section", not_sndll, 0x400000, "Not a SNDLL section."});
	cases.push_back({"version 3", v3, ccc::INVALID_ADDRESS, "Unknown SNDLL version '3'."});
	cases.push_back({"V1, 51 bytes", sndll_prefix(empty_v1, 51), ccc::INVALID_ADDRESS, "File too small to contain SNDLL V1 header."});
	cases.push_back({"V1, 52 bytes", empty_v1, ccc::INVALID_ADDRESS, "success"});
	// A V2 header takes 60 bytes, 8 more than V1, so 59 bytes are one short.
	cases.push_back({"V2, 59 bytes", sndll_prefix(build_sndll({}, nullptr, 0, '2'), 59), ccc::INVALID_ADDRESS, "File too small to contain SNDLL V2 header."});
	cases.push_back({"V2, 60 bytes", build_sndll({}, nullptr, 0, '2'), ccc::INVALID_ADDRESS, "success"});
	cases.push_back({"ELF path without end", bad_path, ccc::INVALID_ADDRESS, "SNDLL header has invalid ELF path field."});
	cases.push_back({"count at the limit", count_limit, ccc::INVALID_ADDRESS, "SNDLL symbol count is too high."});
	// Below the limit the count passes and the first entry (at offset 52) lies past the end.
	cases.push_back({"count below the limit", count_below_limit, ccc::INVALID_ADDRESS, "SNDLL symbol out of range."});
	for (const Case& c : cases)
		EXPECT_EQ(sndll_parse_error(c.data, c.address), c.expected) << c.what;
}

TEST(CccSndll, PositionsAreAddressesInSections)
{
	// With a load address of 0x400000 the positions in the image are addresses. The symbol table
	// follows the 52 byte header, at 0x400034, and the parser has to subtract the base to reach
	// byte 52. The null name must come back as an empty string.
	std::vector<ccc::u8> section = build_sndll({{"func", 0x400200, 1}, {nullptr, 0x400300, 4}}, "host:game.elf", 0x00400000);
	ccc::Result<ccc::SNDLLFile> parsed = ccc::parse_sndll_file(section, 0x00400000);
	ASSERT_TRUE(parsed.success()) << parsed.error().message;
	EXPECT_EQ(parsed->elf_path, "host:game.elf");
	ASSERT_EQ(parsed->symbols.size(), 2u);
	EXPECT_EQ(parsed->symbols[0].name, "func");
	EXPECT_EQ(parsed->symbols[0].value, 0x400200u);
	EXPECT_EQ(parsed->symbols[0].type, ccc::SNDLLSymbolType::EXTERNAL);
	EXPECT_EQ(parsed->symbols[1].name, "");
	EXPECT_EQ(parsed->symbols[1].type, ccc::SNDLLSymbolType::ABSOLUTE);

	// The same bytes as a stand-alone file read the table at 0x400034 and fail.
	EXPECT_EQ(sndll_parse_error(section), "SNDLL symbol out of range.");

	// A name position past the data leaves the name empty and parsing goes on.
	std::vector<ccc::u8> bad_name = build_sndll({{"a", 0x100, 1}, {"b", 0x200, 1}}, nullptr);
	// Byte 52 is the first word of the first symbol entry, which holds the position of its name.
	put_u32(bad_name, 52, 0xfffffff0);
	ccc::Result<ccc::SNDLLFile> with_bad_name = ccc::parse_sndll_file(bad_name, ccc::INVALID_ADDRESS);
	ASSERT_TRUE(with_bad_name.success());
	EXPECT_EQ(with_bad_name->symbols[0].name, "");
	EXPECT_EQ(with_bad_name->symbols[1].name, "b");
}

TEST(CccSndll, ImportByTheSectionsAlreadyKnown)
{
	ccc::SymbolDatabase database;
	ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Sections");
	ASSERT_TRUE(source.success());
	struct SectionDef {
		const char* name;
		ccc::u32 address;
		ccc::u32 size;
	};
	// An address in .text gives a function, one in .sdata a global variable, and one in .other or
	// in no section a label. The sizes matter for this: .text covers 0x100000 up to but not
	// including 0x101000.
	const SectionDef sections[] = {{".text", 0x100000, 0x1000}, {".sdata", 0x200000, 0x100}, {".other", 0x300000, 0x100}};
	for (const SectionDef& s : sections) {
		ccc::Result<ccc::Section*> section = database.sections.create_symbol(s.name, s.address, *source, nullptr);
		ASSERT_TRUE(section.success());
		(*section)->set_size(s.size);
	}
	ccc::Result<ccc::Function*> existing = database.functions.create_symbol("existing", 0x100100, *source, nullptr);
	ASSERT_TRUE(existing.success());

	ccc::SNDLLFile sndll;
	// The last three are to be skipped: 0x100100 already has a function, 0 is not taken as an
	// address, and the last has no name.
	sndll.symbols = {
		{ccc::SNDLLSymbolType::EXTERNAL, 0x100010, "code"},
		{ccc::SNDLLSymbolType::EXTERNAL, 0x200010, "small_data"},
		{ccc::SNDLLSymbolType::EXTERNAL, 0x300010, "elsewhere"},
		{ccc::SNDLLSymbolType::EXTERNAL, 0x500000, "outside"},
		{ccc::SNDLLSymbolType::EXTERNAL, 0x100100, "duplicate"},
		{ccc::SNDLLSymbolType::EXTERNAL, 0, "zero"},
		{ccc::SNDLLSymbolType::EXTERNAL, 0x100020, ""},
	};
	ccc::Result<ccc::SymbolSourceHandle> sndll_source = database.get_symbol_source("SNDLL Symbol Table");
	ASSERT_TRUE(sndll_source.success());
	ccc::SymbolGroup group{*sndll_source, nullptr};
	ccc::Result<void> result = ccc::import_sndll_symbols(database, sndll, group, 0, {});
	ASSERT_TRUE(result.success());

	ccc::SymbolKind kind;
	struct Expected {
		const char* name;
		ccc::SymbolKind kind; // DATA_TYPE: absent
	};
	const Expected expected[] = {{"code", ccc::FUNCTION}, {"small_data", ccc::GLOBAL_VARIABLE}, {"elsewhere", ccc::LABEL},
		{"outside", ccc::LABEL}, {"duplicate", ccc::DATA_TYPE}, {"zero", ccc::DATA_TYPE}};
	for (const Expected& e : expected) {
		// Passing ~0u searches all symbol kinds, and the kind found is written to kind.
		const ccc::Symbol* symbol = database.symbol_with_name(e.name, ~0u, &kind);
		if (e.kind == ccc::DATA_TYPE) {
			EXPECT_EQ(symbol, nullptr) << e.name;
			continue;
		}
		ASSERT_NE(symbol, nullptr) << e.name;
		EXPECT_EQ(kind, e.kind) << e.name;
		EXPECT_EQ(symbol->size(), 0u);
	}
	// The function made beforehand plus code, small_data, elsewhere and outside. The symbol
	// without a name is not in the table above, so this count is what shows that it was skipped.
	EXPECT_EQ(database.functions.size() + database.global_variables.size() + database.labels.size(), 5u);

	// With the duplicate check off the second function at 0x100100 comes in.
	ccc::Result<void> again = ccc::import_sndll_symbols(database, sndll, group, ccc::NO_DUPLICATE_ADDRESS_CHECK, {});
	ASSERT_TRUE(again.success());
	EXPECT_EQ(database.functions.handles_from_starting_address(0x100100).end() !=
				  database.functions.handles_from_starting_address(0x100100).begin(),
		true);
	EXPECT_NE(database.symbol_with_name("duplicate"), nullptr);
}

TEST(CccSndll, Printout)
{
	ccc::SNDLLFile sndll;
	// Type 7 has no name and prints as invalid, and an empty name prints as (no string). The type
	// is right-aligned to 8 characters.
	sndll.symbols = {
		{ccc::SNDLLSymbolType::WEAK, 0x1234, "weak_one"},
		{static_cast<ccc::SNDLLSymbolType>(7), 0xabcdef01, ""},
		{ccc::SNDLLSymbolType::NIL, 0, "n"},
	};
	std::ostringstream out;
	ccc::print_sndll_symbols(out, sndll);
	EXPECT_EQ(out.str(),
		"SNDLL SYMBOLS:\n"
		"    WEAK 00001234 weak_one\n"
		" invalid abcdef01 (no string)\n"
		"     NIL 00000000 n\n");
}
