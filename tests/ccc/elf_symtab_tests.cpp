/*
 * Symbol tables in the ELF format are imported and printed, first from tables put together in
 * memory and then from a real program. The fixture collects entries and their names in two byte
 * buffers and imports them into its own database, where the tests look at the symbols that result.
 * For the real program the listing of readelf is parsed into rows and serves as the expected
 * result for both the printout and the import. The last test cuts and patches copies of that
 * program and checks which error stops each of the three stages: parsing the file, finding its
 * tables and importing them.
 */
#include "ccc/elf_symtab.h"
#include "ccc/symbol_file.h"

#include "CccTestElf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

using namespace ccc_test;

namespace {

// The string table starts with one zero byte, so offset 0 is the empty name, as in a real ELF
// string table. The source is set up in the constructor because the import receives it through the
// group.
struct SymtabFixture {
	ccc::SymbolDatabase database;
	ccc::SymbolGroup group;
	std::vector<ccc::u8> symtab;
	std::vector<ccc::u8> strtab = {0};

	SymtabFixture()
	{
		ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("ELF Symbol Table");
		EXPECT_TRUE(source.success());
		group.source = *source;
	}

	// The name goes into the string table first, and its offset there is what the entry stores.
	// Tests that need a bad name offset call add_symbol directly.
	void add(const char* name, ccc::u32 value, ccc::u32 size, ccc::u8 info, ccc::u8 other = 0)
	{
		add_symbol(symtab, add_string(strtab, name), value, size, info, other);
	}

	ccc::Result<void> import(ccc::u32 flags = 0)
	{
		return ccc::import_elf_symbol_table(database, group, symtab, strtab, flags, {});
	}
};

// The info byte holds the binding in its upper four bits and the type in its lower four. 0x12 is
// therefore a global (1) function (2), and 0x03 is a local (0) section symbol (3).
constexpr ccc::u8 NOTYPE = 0x00;
constexpr ccc::u8 OBJECT = 0x11;
constexpr ccc::u8 FUNC = 0x12;
constexpr ccc::u8 SECTION_SYMBOL = 0x03;
constexpr ccc::u8 FILE_SYMBOL = 0x04;

// One row of readelf's symbol listing.
struct ReadelfSymbol {
	unsigned number = 0;
	ccc::u32 value = 0;
	ccc::u32 size = 0;
	std::string type;
	std::string bind;
	std::string visibility;
	std::string name;
};

// Only the columns that the section comparison needs are kept; type and offset are read and
// dropped.
struct ReadelfSection {
	std::string name;
	ccc::u32 address = 0;
	ccc::u32 size = 0;
};

// Only standard output is captured and the exit status is not looked at. A command that fails
// shows up as missing rows, which is why the caller checks the row counts.
std::string run_command(const std::string& command)
{
	std::string output;
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe)
		return output;
	char buffer[4096];
	size_t read;
	while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		output.append(buffer, read);
	pclose(pipe);
	return output;
}

// The rows after a title line of "Num:" (readelf -sW) or of our own printout.
std::vector<ReadelfSymbol> parse_symbol_rows(const std::string& text)
{
	std::vector<ReadelfSymbol> rows;
	std::istringstream lines(text);
	std::string line;
	// Lines before the first title are ignored. A listing with several tables has several titles,
	// and the rows of all of them end up in one vector.
	bool in_table = false;
	while (std::getline(lines, line)) {
		if (line.find("Num:") != std::string::npos) {
			in_table = true;
			continue;
		}
		if (!in_table || line.empty())
			continue;
		std::istringstream fields(line);
		ReadelfSymbol row;
		std::string number, ndx;
		// Value is hexadecimal without a prefix and size is decimal, so the base is switched in
		// between. The section index is read as text because readelf also prints words such as UND
		// and ABS there.
		fields >> number >> std::hex >> row.value >> std::dec >> row.size >> row.type >> row.bind >> row.visibility >> ndx;
		// This also drops the heading of a further table: in a line that begins with "Symbol
		// table" the second word is no hexadecimal number, so the read fails before stoul could
		// see the first word.
		if (!fields)
			continue;
		row.number = static_cast<unsigned>(std::stoul(number));
		// The name is the rest of the line, so it may be empty or contain spaces. Only the one
		// separating space is removed.
		std::getline(fields, row.name);
		if (!row.name.empty() && row.name[0] == ' ')
			row.name.erase(0, 1);
		rows.push_back(row);
	}
	return rows;
}

std::vector<ReadelfSection> parse_readelf_sections(const std::string& text)
{
	std::vector<ReadelfSection> sections;
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line)) {
		const size_t open = line.find('[');
		const size_t close = line.find(']');
		// Section rows are recognised by their bracketed number; the title row has brackets too
		// and is excluded by its "Nr]".
		if (open == std::string::npos || close == std::string::npos || line.find("Nr]") != std::string::npos)
			continue;
		// Reading starts after the bracket because "[ 1]" would split into two words and "[10]"
		// into one, which would shift the columns.
		std::string rest = line.substr(close + 1);
		std::istringstream fields(rest);
		ReadelfSection section;
		std::string type, offset;
		// The null section has no name: its row starts with the type.
		if (rest.find_first_not_of(' ') == rest.find("NULL")) {
			fields >> type >> std::hex >> section.address >> offset >> section.size;
		} else {
			fields >> section.name >> type >> std::hex >> section.address >> offset >> section.size;
		}
		sections.push_back(section);
	}
	return sections;
}

// A file that cannot be opened gives an empty vector and no error.
std::vector<ccc::u8> read_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<ccc::u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string program_path = std::string(GSR_CCC_PROGRAMS_DIR) + "/symbols.elf";

// The program is built only where a cross-compiler exists, so the tests that need it ask here and
// skip themselves when it is absent.
bool have_program()
{
	return std::ifstream(program_path).good();
}

} // namespace

// One entry of each kind goes in, and the symbols that come out are checked by kind. The type
// picks the kind, with one exception: an object without a size becomes a label.
TEST(CccElfSymtab, EntriesByType)
{
	SymtabFixture f;
	f.add("", 0, 0, NOTYPE); // entry 0 is skipped by its value like any other
	f.add("gcc2_compiled.", 0x100000, 0, NOTYPE);
	f.add("__gnu_compiled_c", 0x100004, 0, NOTYPE);
	f.add("plain_label", 0x100008, 0, NOTYPE);
	f.add("gcc2_compiled.", 0x200000, 0, OBJECT); // an object of size 0 is an unmarked label
	f.add("global", 0x200010, 0x40, OBJECT);
	f.add("func", 0x100020, 0x30, FUNC);
	// The value is not zero, because a zero would have the entry skipped. The source file made
	// from it still gets no address, as checked below.
	f.add("file.c", 0x1234, 0, FILE_SYMBOL);
	f.add(".text", 0x100000, 0, SECTION_SYMBOL);
	f.add("common", 0x300000, 4, 0x15); // types above 4 make nothing
	ASSERT_TRUE(f.import().success());

	ccc::SymbolDatabase& db = f.database;
	ASSERT_EQ(db.labels.size(), 4u);
	struct LabelCase {
		ccc::u32 address;
		const char* name;
		bool marker;
	};
	// The name gcc2_compiled. appears twice on purpose: the entry without a type is a marker,
	// while the object of size 0 with the same name is not. The lookup goes by address since the
	// name would be ambiguous.
	const LabelCase labels[] = {{0x100000, "gcc2_compiled.", true}, {0x100004, "__gnu_compiled_c", true},
		{0x100008, "plain_label", false}, {0x200000, "gcc2_compiled.", false}};
	for (const LabelCase& c : labels) {
		const ccc::Label* label = db.labels.symbol_from_handle(db.labels.first_handle_from_starting_address(c.address));
		ASSERT_NE(label, nullptr) << std::hex << c.address;
		EXPECT_EQ(label->name(), c.name);
		EXPECT_EQ(label->is_compiler_marker, c.marker) << c.name;
		EXPECT_EQ(label->size(), 0u);
	}
	ASSERT_EQ(db.global_variables.size(), 1u);
	EXPECT_EQ(db.global_variables.symbol_at(0).address(), 0x200010u);
	EXPECT_EQ(db.global_variables.symbol_at(0).size(), 0x40u);
	ASSERT_EQ(db.functions.size(), 1u);
	EXPECT_EQ(db.functions.symbol_at(0).size(), 0x30u);
	ASSERT_EQ(db.source_files.size(), 1u);
	EXPECT_EQ(db.source_files.symbol_at(0).name(), "file.c");
	EXPECT_EQ(db.source_files.symbol_at(0).address(), ccc::INVALID_ADDRESS);
	// The entry for .text was accepted without an error but creates no section.
	EXPECT_EQ(db.sections.size(), 0u);
}

TEST(CccElfSymtab, SkippedEntriesAndDuplicates)
{
	SymtabFixture f;
	ccc::SymbolDatabase& db = f.database;
	// The existing symbols get a source of their own, as if another import had made them. The
	// duplicate check has to see them regardless of where they came from.
	ccc::Result<ccc::SymbolSourceHandle> earlier = db.get_symbol_source("Earlier Import");
	ASSERT_TRUE(earlier.success());
	ASSERT_TRUE(db.functions.create_symbol("from_debug_info", 0x100000, *earlier, nullptr).success());
	ASSERT_TRUE(db.local_variables.create_symbol("static_local", 0x200000, *earlier, nullptr).success());
	// A label does not block its address: after_label is imported at the same place further down.
	ASSERT_TRUE(db.labels.create_symbol("only_a_label", 0x300000, *earlier, nullptr).success());

	// Entries that are never imported never have their names read, so these bad names are fine.
	add_symbol(f.symtab, 0xffff, 0, 4, FUNC);
	add_symbol(f.symtab, 0xffff, 0xffffffff, 4, FUNC);
	add_symbol(f.symtab, 0xffff, 0x400000, 4, FUNC, 2); // hidden
	add_symbol(f.symtab, 0xffff, 0x400004, 4, FUNC, 3); // protected
	add_symbol(f.symtab, 0xffff, 0x100000, 4, FUNC); // a function starts there
	add_symbol(f.symtab, 0xffff, 0x200000, 4, FUNC); // a local variable starts there
	f.add("after_label", 0x300000, 8, FUNC);
	ASSERT_TRUE(f.import().success());
	// These are from_debug_info and after_label; the six entries in between added nothing.
	EXPECT_EQ(db.functions.size(), 2u);
	EXPECT_NE(db.symbol_with_name("after_label", ccc::FUNCTION), nullptr);

	// Without the duplicate check both addresses get a second function.
	SymtabFixture g;
	g.add("again", 0x100000, 4, FUNC);
	g.add("again_local", 0x200000, 4, FUNC);
	ASSERT_TRUE(g.database.functions.create_symbol("existing", 0x100000, g.group.source, nullptr).success());
	ASSERT_TRUE(g.database.local_variables.create_symbol("local", 0x200000, g.group.source, nullptr).success());
	ASSERT_TRUE(g.import(ccc::NO_DUPLICATE_ADDRESS_CHECK).success());
	std::vector<ccc::FunctionHandle> at_start;
	for (const auto& [address, handle] : g.database.functions.handles_from_starting_address(0x100000))
		at_start.push_back(handle);
	EXPECT_EQ(at_start.size(), 2u);
	// The existing function plus again and again_local: with the flag neither the function nor the
	// local variable blocks its address.
	EXPECT_EQ(g.database.functions.size(), 3u);
}

TEST(CccElfSymtab, TableSizeAndNameBounds)
{
	SymtabFixture f;
	f.add("first", 0x100, 4, FUNC);
	f.add("second", 0x200, 4, FUNC);
	// An entry has 16 bytes, so two of them fill 32 and the resize appends 8 bytes of 0xff.
	f.symtab.resize(40, 0xff); // 8 trailing bytes are no entry
	ASSERT_TRUE(f.import().success());
	EXPECT_EQ(f.database.functions.size(), 2u);

	// A name that runs off the string table stops the import; what came before stays.
	SymtabFixture g;
	// This name is valid and stored ahead of the others, so the third entry would import without
	// trouble by itself. That it is missing afterwards shows that the import stopped at the second
	// entry.
	const ccc::u32 never_name = add_string(g.strtab, "never");
	g.add("kept", 0x100, 4, FUNC);
	// The offset is the current end of the string table, which is exactly where the x pushed below
	// lands. The order matters: a string added in between would move the end.
	add_symbol(g.symtab, static_cast<ccc::u32>(g.strtab.size()), 0x200, 4, FUNC);
	add_symbol(g.symtab, never_name, 0x300, 4, FUNC);
	g.strtab.push_back('x'); // the bad entry's name has no terminator
	ccc::Result<void> result = g.import();
	ASSERT_FALSE(result.success());
	EXPECT_EQ(result.error().message, "Symbol string out of range.");
	EXPECT_EQ(g.database.functions.size(), 1u);

	std::ostringstream out;
	// Printing applies the same check but writes as it goes, so the title and the row before the
	// bad entry are already in the stream when the error is returned.
	ccc::Result<void> printed = ccc::print_elf_symbol_table(out, g.symtab, g.strtab);
	ASSERT_FALSE(printed.success());
	EXPECT_EQ(printed.error().message, "Symbol string out of range.");
	EXPECT_EQ(out.str(),
		"ELF SYMBOLS:\n"
		"   Num:    Value  Size Type    Bind   Vis      Ndx Name\n"
		"     0: 00000100     4 FUNC    GLOBAL  DEFAULT   1 kept\n");
}

TEST(CccElfSymtab, PrintedNames)
{
	SymtabFixture f;
	// 0xb2 combines type 2, a function, with binding 11, which has no name and prints as ERROR.
	// The 0xaa below is type 10 with binding 10, and 0x25 is type 5 with binding 2.
	f.add("odd", 0xdeadbeef, 123456, 0xb2, 1);
	f.add("", 0, 0, SECTION_SYMBOL, 2);
	f.add("u", 1, 2, 0xaa, 3);
	f.add("w", 1, 2, 0x25, 0);
	std::ostringstream out;
	ASSERT_TRUE(ccc::print_elf_symbol_table(out, f.symtab, f.strtab).success());
	// The text is compared exactly, column widths included. Names longer than their column, such
	// as GNU_IFUNC, are not cut and push the rest of the row to the right.
	EXPECT_EQ(out.str(),
		"ELF SYMBOLS:\n"
		"   Num:    Value  Size Type    Bind   Vis      Ndx Name\n"
		"     0: deadbeef 123456 FUNC    ERROR   INTERNAL   1 odd\n"
		"     1: 00000000     0 SECTION LOCAL   HIDDEN    1 \n"
		"     2: 00000001     2 GNU_IFUNC GNU_UNIQUE PROTECTED   1 u\n"
		"     3: 00000001     2 COMMON  WEAK    DEFAULT   1 w\n");
}

// The expected values come from readelf and not from a fixed list, so the test still holds when
// another compiler lays the program out differently. The printout is compared first, then the
// imported sections, then the symbols.
TEST(CccElfSymtab, BuiltProgramMatchesReadelf)
{
	if (!have_program())
		GTEST_SKIP() << "no program built for the console's processor (the cross-compiler is missing)";
	const std::string readelf = GSR_MIPSEL_READELF;
	const std::vector<ReadelfSymbol> expected_rows = parse_symbol_rows(run_command(readelf + " -sW " + program_path));
	const std::vector<ReadelfSection> expected_sections = parse_readelf_sections(run_command(readelf + " -SW " + program_path));
	// Stops here with a clear cause if readelf gave no usable listing, before anything is compared
	// with it.
	ASSERT_GT(expected_rows.size(), 20u);
	ASSERT_GT(expected_sections.size(), 5u);

	ccc::Result<std::unique_ptr<ccc::SymbolFile>> file = ccc::parse_symbol_file(read_file(program_path), "symbols.elf");
	ASSERT_TRUE(file.success()) << file.error().message;
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*file)->get_all_symbol_tables();
	ASSERT_TRUE(tables.success()) << tables.error().message;
	ASSERT_EQ(tables->size(), 2u); // section headers and .symtab (".mdebug.abi32" is no .mdebug section)
	EXPECT_EQ((*tables)[1]->name(), "ELF Symbol Table");

	// The printout, row for row.
	std::ostringstream out;
	ASSERT_TRUE((*tables)[1]->print_symbols(out, 0).success());
	// Both listings go through the same parser, so differences in spacing between the two do not
	// matter.
	const std::vector<ReadelfSymbol> printed = parse_symbol_rows(out.str());
	ASSERT_EQ(printed.size(), expected_rows.size());
	for (size_t i = 0; i < printed.size(); i++) {
		const ReadelfSymbol& ours = printed[i];
		const ReadelfSymbol& theirs = expected_rows[i];
		EXPECT_EQ(ours.number, theirs.number);
		EXPECT_EQ(ours.value, theirs.value) << theirs.name;
		EXPECT_EQ(ours.size, theirs.size) << theirs.name;
		EXPECT_EQ(ours.type, theirs.type) << theirs.name;
		EXPECT_EQ(ours.bind, theirs.bind) << theirs.name;
		EXPECT_EQ(ours.visibility, theirs.visibility) << theirs.name;
		// readelf names a section symbol after its section; the entry's own name is empty.
		if (theirs.type == "SECTION") {
			EXPECT_EQ(ours.name, "") << theirs.name;
		} else {
			EXPECT_EQ(ours.name, theirs.name) << i;
		}
	}

	ccc::SymbolDatabase database;
	ccc::Result<ccc::ModuleHandle> module_handle =
		ccc::import_symbol_tables(database, *tables, "symbols.elf", ccc::INVALID_ADDRESS, 0, {}, nullptr);
	ASSERT_TRUE(module_handle.success()) << module_handle.error().message;

	// The section symbols are the section headers.
	ASSERT_EQ(database.sections.size(), expected_sections.size());
	for (size_t i = 0; i < expected_sections.size(); i++) {
		const ccc::Section& section = database.sections.symbol_at(i);
		EXPECT_EQ(section.name(), expected_sections[i].name);
		// A section that readelf shows at address 0 is not loaded at a place of its own and is
		// imported with the invalid address.
		EXPECT_EQ(section.address(), expected_sections[i].address ? expected_sections[i].address : ccc::INVALID_ADDRESS);
		EXPECT_EQ(section.size(), expected_sections[i].size) << section.name();
	}

	// What readelf lists, with the importer's rules: skipped values and visibilities, a function or
	// global already at the address, the kind by type and size.
	std::set<ccc::u32> taken;
	size_t functions = 0, globals = 0, labels = 0, files = 0;
	for (const ReadelfSymbol& row : expected_rows) {
		if (row.value == 0 || row.value == 0xffffffff || row.visibility != "DEFAULT")
			continue;
		// Only functions and sized objects enter this set. A label therefore never blocks a later
		// symbol at its address, but it is itself left out when one of those came first, so the
		// order of the rows counts.
		if (taken.count(row.value))
			continue;
		const ccc::Symbol* symbol = nullptr;
		if (row.type == "FUNC") {
			symbol = database.symbol_with_name(row.name, ccc::FUNCTION);
			taken.insert(row.value);
			functions++;
		} else if (row.type == "OBJECT" && row.size != 0) {
			symbol = database.symbol_with_name(row.name, ccc::GLOBAL_VARIABLE);
			taken.insert(row.value);
			globals++;
		} else if (row.type == "OBJECT" || row.type == "NOTYPE") {
			symbol = database.symbol_with_name(row.name, ccc::LABEL);
			labels++;
		} else {
			continue;
		}
		ASSERT_NE(symbol, nullptr) << row.name;
		EXPECT_EQ(symbol->address(), row.value) << row.name;
		// Entries without a type become labels of size 0 whatever size the row shows; the other
		// kinds keep theirs.
		EXPECT_EQ(symbol->size(), row.type == "NOTYPE" ? 0u : row.size) << row.name;
		EXPECT_EQ(symbol->module_handle(), *module_handle);
	}
	for (const ReadelfSymbol& row : expected_rows) {
		if (row.type == "FILE" && row.value != 0 && row.value != 0xffffffff)
			files++;
	}
	EXPECT_EQ(database.functions.size(), functions);
	EXPECT_EQ(database.global_variables.size(), globals);
	EXPECT_EQ(database.labels.size(), labels);
	EXPECT_EQ(database.source_files.size(), files); // FILE entries have value 0: none imported
	// Lower bounds on the counts, so that the equalities above cannot hold merely because both
	// sides are zero.
	EXPECT_GE(functions, 3u);
	EXPECT_GE(globals, 5u);
	EXPECT_EQ(database.symbol_with_name("hidden_value"), nullptr);
	EXPECT_EQ(database.symbol_with_name("protected_value"), nullptr);
	// The lookup is limited to labels, which is what makes the cast to Label valid.
	const ccc::Label* marker = static_cast<const ccc::Label*>(database.symbol_with_name("gcc2_compiled.", ccc::LABEL));
	ASSERT_NE(marker, nullptr);
	EXPECT_TRUE(marker->is_compiler_marker);
	EXPECT_NE(database.symbol_with_name("zero_sized", ccc::LABEL), nullptr);
}

TEST(CccElfSymtab, CorruptedCopiesOfTheBuiltProgram)
{
	if (!have_program())
		GTEST_SKIP() << "no program built for the console's processor (the cross-compiler is missing)";
	const std::vector<ccc::u8> image = read_file(program_path);
	ccc::Result<ccc::ElfFile> parsed = ccc::parse_elf_file(image);
	ASSERT_TRUE(parsed.success());
	const ccc::ElfFile& elf = *parsed;
	const ccc::u64 shoff = elf.header.shoff;
	// Section headers are 40 bytes each. The one for the section names is complete only when
	// shstrndx + 1 headers fit, so with index 3 the bytes must reach shoff + 160. The ull suffix
	// keeps the product in 64 bits.
	const ccc::u64 name_header_end = shoff + (elf.header.shstrndx + 1) * 40ull;
	const ccc::u64 table_end = shoff + elf.header.shnum * 40ull;

	// Every cut at a header boundary (and one byte either side) fails with the first check it breaks;
	// every cut is a buffer of its own, so a read past it is an error of the address sanitizer.
	std::set<ccc::u64> cuts = {0, 3, 4, 15, 16, 51, 52, name_header_end, table_end};
	// Program headers are 32 bytes each. The loop runs up to and including the count, so the end
	// of the last header is a cut as well.
	for (ccc::u64 i = 0; i <= elf.header.phnum; i++)
		cuts.insert(elf.header.phoff + i * 32);
	for (ccc::u64 i = 0; i <= elf.header.shnum; i++)
		cuts.insert(shoff + i * 40);
	for (const ccc::ElfSection& section : elf.sections)
		cuts.insert(static_cast<ccc::u64>(section.header.offset) + section.header.size);
	std::set<ccc::u64> all_cuts;
	for (ccc::u64 cut : cuts) {
		// For a cut of 0 the subtraction wraps around to a huge unsigned value, which the size
		// check below then drops.
		for (ccc::u64 c : {cut - 1, cut, cut + 1}) {
			if (c <= image.size())
				all_cuts.insert(c);
		}
	}
	for (ccc::u64 cut : all_cuts) {
		std::vector<ccc::u8> copy(image.begin(), image.begin() + cut);
		// The branches follow the order of the parser's checks, so the first bound that a cut
		// falls short of names the message. No program header message is listed: a cut that loses
		// a program header is expected to lose a section header too, which is reported instead.
		// Beyond the header table a cut only loses section contents, and those are not checked at
		// this stage.
		std::string expected;
		if (cut < 4)
			expected = "File too small.";
		else if (cut < 16)
			expected = "ELF ident header out of range.";
		else if (cut < 52)
			expected = "ELF file header out of range.";
		else if (cut < name_header_end)
			expected = "ELF section name header out of range.";
		else if (cut < table_end)
			expected = "ELF section header out of range.";
		else
			expected = "success";
		ccc::Result<std::unique_ptr<ccc::SymbolFile>> file = ccc::parse_symbol_file(std::move(copy), "cut.elf");
		EXPECT_EQ(file.success() ? std::string("success") : file.error().message, expected) << "cut at " << cut;
	}

	// Offsets and counts that point past the end of the bytes.
	const ccc::ElfSection* symtab = elf.section_by_name(".symtab");
	ASSERT_NE(symtab, nullptr);
	// The lookup returns a pointer into the section vector, so the distance from its start is the
	// section's index in the header table.
	const size_t symtab_index = symtab - elf.sections.data();
	const size_t strtab_index = symtab->header.link;
	// Byte position of a field in a section header. The fields used are 0 for the name, 16 for the
	// offset, 20 for the size and 24 for the link.
	auto header_field = [&](size_t index, size_t field) { return shoff + index * 40 + field; };

	// One overwritten number, together with the result expected from each stage. A null means that
	// an earlier stage already fails and this one is never reached.
	struct Patch {
		const char* what;
		ccc::u64 at;
		ccc::u32 value;
		bool is_u16;
		const char* expected_parse;
		const char* expected_tables;
		const char* expected_import;
	};
	const ccc::u32 size = static_cast<ccc::u32>(image.size());
	// The first five rows change the file header, the others a section header. In the first row
	// the table starts 80 bytes before the end, leaving room for two headers, so the name header
	// falls outside. A size of 0xffffffff added to the offset exceeds 32 bits and must still be
	// reported as out of range. A string table cut to 4 bytes is a valid section, so only reading
	// the names during the import fails.
	const Patch patches[] = {
		{"section headers past the end", 32, size - 40 * 2, false, "ELF section name header out of range.", nullptr, nullptr},
		{"too many section headers", 48, 0xffff, true, "ELF section header out of range.", nullptr, nullptr},
		{"name table index past the end", 50, 0x7fff, true, "ELF section name header out of range.", nullptr, nullptr},
		{"too many program headers", 44, 0xffff, true, "ELF program header out of range.", nullptr, nullptr},
		{"program headers past the end", 28, size - 16, false, "ELF program header out of range.", nullptr, nullptr},
		{"section name past the end", header_field(1, 0), size, false, "ELF section name out of range.", nullptr, nullptr},
		{".symtab past the end", header_field(symtab_index, 16), size - 8, false, "success", "Section '.symtab' out of range.", nullptr},
		{".symtab size past 2^32", header_field(symtab_index, 20), 0xffffffff, false, "success", "Section '.symtab' out of range.", nullptr},
		{"string table past the end", header_field(strtab_index, 20), size, false, "success", "Linked section '.strtab' out of range.", nullptr},
		{"string table cut short", header_field(strtab_index, 20), 4, false, "success", "success", "Symbol string out of range."},
		{"link past the section count", header_field(symtab_index, 24), 0x1000, false, "success", "Section '.symtab' has out of range link field.", nullptr},
	};
	for (const Patch& p : patches) {
		std::vector<ccc::u8> copy = image;
		if (p.is_u16)
			put_u16(copy, p.at, static_cast<ccc::u16>(p.value));
		else
			put_u32(copy, p.at, p.value);
		ccc::Result<std::unique_ptr<ccc::SymbolFile>> file = ccc::parse_symbol_file(std::move(copy), "patched.elf");
		// A fatal check, so the loop moves on to the next patch only when the failure was the
		// expected one.
		ASSERT_EQ(file.success() ? std::string("success") : file.error().message, p.expected_parse) << p.what;
		if (!file.success())
			continue;
		ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*file)->get_all_symbol_tables();
		ASSERT_EQ(tables.success() ? std::string("success") : tables.error().message, p.expected_tables) << p.what;
		if (!tables.success())
			continue;
		ccc::SymbolDatabase database;
		ccc::Result<ccc::ModuleHandle> imported =
			ccc::import_symbol_tables(database, *tables, "patched.elf", ccc::INVALID_ADDRESS, 0, {}, nullptr);
		// A patch that gets past the first two stages has to fail in the import, since no row
		// expects it to succeed.
		ASSERT_FALSE(imported.success()) << p.what;
		EXPECT_EQ(imported.error().message, p.expected_import) << p.what;
		EXPECT_EQ(database.symbol_count(), database.symbol_sources.size()) << p.what; // only the sources stay
	}
}
