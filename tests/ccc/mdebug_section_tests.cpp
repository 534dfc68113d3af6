/*
 * Builds small .mdebug images in memory, parses them with ccc::MdebugSectionReader and compares
 * results, warnings, printouts and error messages with exact expectations. A test starts from a
 * file description, may change it before the image is built or patch the bytes afterwards, and
 * calls init before it parses or prints. The last test cuts and corrupts a real ELF program and
 * runs the whole importer over it. Warnings travel through one list at namespace scope, which
 * MdebugSectionWarnings empties and hooks up.
 */
#include "ccc/mdebug_importer.h"
#include "ccc/mdebug_section.h"

#include "CccTestMdebug.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

using namespace ccc_test;

namespace {

// The messages stay here after a collector is gone, until the next one is constructed.
std::vector<std::string> s_mdebug_section_warnings;

void record_mdebug_section_warning(const ccc::Error& error, ccc::ErrorLevel level)
{
	if (level == ccc::ERROR_LEVEL_WARNING)
		s_mdebug_section_warnings.push_back(error.message);
}

// Collects the library's warnings while it lives.
struct MdebugSectionWarnings {
	MdebugSectionWarnings()
	{
		// Emptied before the callback is set, so a case sees just the warnings raised in its own
		// scope. Two collectors alive at once would share the list, and the inner one's destructor
		// would also unhook the outer one.
		s_mdebug_section_warnings.clear();
		ccc::set_custom_error_callback(record_mdebug_section_warning);
	}
	~MdebugSectionWarnings() { ccc::set_custom_error_callback(nullptr); }
	const std::vector<std::string>& messages() const { return s_mdebug_section_warnings; }
};

// A valid baseline with four symbols: a source record, a function's start, its STABS record and
// its end. The tests rely on these positions: the function is symbol 1, and 4 is the first index
// past the symbols.
TestMdebugFile small_mdebug_file()
{
	TestMdebugFile file;
	file.name = "small.c";
	file.address = 0x100000;
	file.symbols = {
		stab(ccc::N_SO, "small.c", 0x100000),
		ecoff(ccc::SYMBOL_TYPE_PROC, ccc::SC_TEXT, "func", 0x100000, 3),
		stab(ccc::N_FUN, "func:F1", 0x100000),
		ecoff(ccc::SYMBOL_TYPE_END, ccc::SC_TEXT, "func", 0x20, 1),
	};
	// Symbol index 1, address 0 and frame size 16. The index ties the descriptor to the PROC
	// symbol, so a symbol added in front of that one needs a new index here.
	file.procedures = {{1, 0, 16}};
	return file;
}

std::string mdebug_error_of(ccc::Result<ccc::MdebugFile> result)
{
	return result.success() ? "" : result.error().message;
}

} // namespace

TEST(CccMdebugSection, HeaderChecksAndOffsetCorrection)
{
	const TestMdebugImage plain = build_mdebug({small_mdebug_file()}, {ecoff(ccc::SYMBOL_TYPE_PROC, ccc::SC_TEXT, "func", 0x100000)});

	struct Case {
		const char* what;
		std::vector<ccc::u8> image;
		ccc::s32 offset;
		const char* error; // null: init succeeds
		const char* warning; // null: no warning
	};
	std::vector<Case> cases;
	cases.push_back({"tables right behind the header", plain.image, 64, nullptr, nullptr});
	// The last argument moves the section 0x1000 bytes while the offsets stored in it stay as they
	// were. The reader has to notice the difference and add 0x1000 = 4096, the number in the
	// expected warning.
	const TestMdebugImage moved = build_mdebug({small_mdebug_file()}, {}, 64, 0x1000);
	cases.push_back({"section moved 0x1000 bytes later", moved.image, static_cast<ccc::s32>(moved.layout.section_offset), nullptr,
		"The .mdebug section was moved without updating its contents. Adjusting file offsets by 4096 bytes."});
	// A header takes 96 bytes, and starting at size - 95 leaves room for 95, so this is the lowest
	// offset that is too high.
	cases.push_back({"header past the end", plain.image, static_cast<ccc::s32>(plain.image.size()) - 95, "MIPS debug section header out of bounds.", nullptr});
	cases.push_back({"negative offset", plain.image, -4, "MIPS debug section header out of bounds.", nullptr});
	std::vector<ccc::u8> bad_magic = plain.image;
	// The header starts at byte 64 and its magic 0x7009 is stored low byte first, so this turns it
	// into 0x7008.
	bad_magic[64] = 0x08;
	cases.push_back({"wrong magic", bad_magic, 64, "Invalid symbolic header.", nullptr});
	std::vector<ccc::u8> no_offsets = plain.image;
	for (ccc::u32 field : {12u, 20u, 28u, 36u, 44u, 52u, 60u, 68u, 76u, 84u, 92u})
		put_u32(no_offsets, 64 + field, field % 8 ? 0 : 0x80000000u);
	cases.push_back({"every table offset 0 or negative", no_offsets, 64, "Invalid symbolic header.", nullptr});

	for (const Case& c : cases) {
		// A new collector and a new reader for each case, so no warning or header carries over.
		// The collector has to exist before init, which is where the moved section is reported.
		MdebugSectionWarnings warnings;
		ccc::MdebugSectionReader reader;
		ccc::Result<void> result = reader.init(c.image, c.offset);
		if (c.error) {
			ASSERT_FALSE(result.success()) << c.what;
			EXPECT_EQ(result.error().message, c.error) << c.what;
			continue;
		}
		ASSERT_TRUE(result.success()) << c.what << ": " << result.error().message;
		EXPECT_EQ(warnings.messages(), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{}) << c.what;

		// Every table is still found.
		ASSERT_EQ(reader.file_count(), 1) << c.what;
		ccc::Result<ccc::MdebugFile> file = reader.parse_file(0);
		ASSERT_TRUE(file.success()) << c.what << ": " << file.error().message;
		EXPECT_EQ(file->command_line_path, "small.c");
		EXPECT_EQ(file->full_path, "small.c");
		EXPECT_EQ(file->address, 0x100000u);
		ASSERT_EQ(file->symbols.size(), 4u);
		EXPECT_STREQ(file->symbols[2].string, "func:F1");
		// A STABS record keeps its code in the symbol's index field as base plus code: 0x8f300 +
		// 0x24 = 0x8f324 for FUN.
		EXPECT_EQ(file->symbols[2].index, ccc::STABS_INDEX_BASE + ccc::N_FUN);
		ASSERT_NE(file->symbols[1].procedure_descriptor, nullptr);
		EXPECT_EQ(file->symbols[1].procedure_descriptor->frame_size, 16);
		EXPECT_EQ(file->symbols[1].symbol_type, ccc::SYMBOL_TYPE_PROC);
		EXPECT_EQ(file->symbols[1].storage_class, ccc::SC_TEXT);
		EXPECT_EQ(file->symbols[1].index, 3u);
		EXPECT_EQ(file->symbols[0].procedure_descriptor, nullptr);
	}
}

TEST(CccMdebugSection, DescriptorsSymbolsAndCodes)
{
	// A case damages its input in one of two ways: change_file edits the description before the
	// image is built, change_image patches finished bytes at positions taken from the layout.
	// Either may be null and is then skipped.
	struct Case {
		const char* what;
		std::function<void(TestMdebugFile&)> change_file;
		std::function<void(TestMdebugImage&)> change_image;
		const char* error; // null: parses
	};
	// 0x8f3ff and 0x8f310 lie in the STABS range from 0x8f300 to 0x8f3ff but carry no known code,
	// so they fail; 0x8f400 lies just past the range and counts as an ordinary index. Flag value 1
	// << 7 sets the big-endian bit and 0xffffff7f all the others. With four symbols, descriptor
	// index 4 is the first bad one. An unreadable file name is no error.
	const Case cases[] = {
		{"big-endian bit", [](TestMdebugFile& f) { f.flags = 1 << 7; }, nullptr, "Not little endian or bad file descriptor table."},
		{"other flag bits", [](TestMdebugFile& f) { f.flags = 0xffffff7f; }, nullptr, nullptr},
		{"STABS code ff", [](TestMdebugFile& f) { f.symbols.push_back({"x", 0, 0, 0, 0x8f3ff}); }, nullptr, "Bad stabs symbol code 'ff'."},
		{"STABS code 0x10", [](TestMdebugFile& f) { f.symbols.push_back({"x", 0, 0, 0, 0x8f310}); }, nullptr, "Bad stabs symbol code '10'."},
		{"index 0x8f400 is no STABS record", [](TestMdebugFile& f) { f.symbols.push_back({"x", 0, 0, 0, 0x8f400}); }, nullptr, nullptr},
		{"descriptor names the symbol count", [](TestMdebugFile& f) { f.procedures.push_back({4, 0, 0}); }, nullptr, "Symbol index out of bounds."},
		{"descriptor names symbol -1", [](TestMdebugFile& f) { f.procedures.push_back({-1, 0, 0}); }, nullptr, "Symbol index out of bounds."},
		{"first symbol negative", nullptr, [](TestMdebugImage& m) { put_u32(m.image, m.layout.files + 16, 0x80000000); },
			"Symbol header out of bounds."},
		{"first symbol past the table", nullptr, [](TestMdebugImage& m) { put_u32(m.image, m.layout.files + 16, 0x7fffffff); },
			"Symbol header out of bounds."},
		{"string index past the strings", nullptr, [](TestMdebugImage& m) { put_u32(m.image, m.layout.symbols + 12, 0x7ffffff0); },
			"Symbol has invalid string."},
		{"string index negative", nullptr, [](TestMdebugImage& m) { put_u32(m.image, m.layout.symbols + 12, 0xfffff000); },
			"Symbol has invalid string."},
		{"first descriptor past the table", nullptr, [](TestMdebugImage& m) { put_u16(m.image, m.layout.files + 40, 0xffff); },
			"Procedure descriptor out of bounds."},
		{"symbol table offset negative", nullptr, [](TestMdebugImage& m) { put_u32(m.image, m.layout.section_offset + 36, 0x80000000); },
			"Symbol header out of bounds."},
		{"file name unreadable", nullptr, [](TestMdebugImage& m) { put_u32(m.image, m.layout.files + 4, 0x40000000); }, nullptr},
	};
	for (const Case& c : cases) {
		TestMdebugFile file = small_mdebug_file();
		if (c.change_file)
			c.change_file(file);
		TestMdebugImage mdebug = build_mdebug({file}, {});
		if (c.change_image)
			c.change_image(mdebug);
		ccc::MdebugSectionReader reader;
		// init must accept all of these images: the damage shows up when the file is parsed, so
		// the message has to come from parse_file.
		ASSERT_TRUE(reader.init(mdebug.image, static_cast<ccc::s32>(mdebug.layout.section_offset)).success()) << c.what;
		EXPECT_EQ(mdebug_error_of(reader.parse_file(0)), c.error ? c.error : "") << c.what;
	}

	// A file past the descriptor table, an empty file, and externals past their table.
	TestMdebugFile empty;
	empty.name = "empty.c";
	TestMdebugImage two = build_mdebug({small_mdebug_file(), empty}, {ecoff(ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_DATA, "g", 0x200000)});
	ccc::MdebugSectionReader reader;
	ASSERT_TRUE(reader.init(two.image, 64).success());
	EXPECT_EQ(mdebug_error_of(reader.parse_file(2)), "MIPS debug file descriptor out of bounds.");
	ccc::Result<ccc::MdebugFile> empty_file = reader.parse_file(1);
	ASSERT_TRUE(empty_file.success());
	EXPECT_TRUE(empty_file->symbols.empty());
	EXPECT_EQ(empty_file->full_path, "empty.c");
	ccc::Result<std::vector<ccc::MdebugSymbol>> externals = reader.parse_external_symbols();
	ASSERT_TRUE(externals.success());
	ASSERT_EQ(externals->size(), 1u);
	EXPECT_STREQ((*externals)[0].string, "g");
	EXPECT_EQ((*externals)[0].value, 0x200000);
	EXPECT_EQ((*externals)[0].procedure_descriptor, nullptr);

	// Header field 88 is the external symbol count. The image holds one such record, so a count of
	// 2 makes the reader look for another past the table.
	put_u32(two.image, two.layout.section_offset + 88, 2);
	ASSERT_TRUE(reader.init(two.image, 64).success());
	ccc::Result<std::vector<ccc::MdebugSymbol>> past = reader.parse_external_symbols();
	ASSERT_FALSE(past.success());
	EXPECT_EQ(past.error().message, "External header out of bounds.");
	put_u32(two.image, two.layout.section_offset + 88, 1);
	// The reader is not initialised again, so it has to see the patched bytes in the caller's
	// image, which must therefore outlive it. An external record takes 16 bytes, with the string
	// index of its symbol at byte 4.
	put_u32(two.image, two.layout.externals + 4, 0x7fff0000);
	ccc::Result<std::vector<ccc::MdebugSymbol>> bad_string = reader.parse_external_symbols();
	ASSERT_FALSE(bad_string.success());
	EXPECT_EQ(bad_string.error().message, "Symbol has invalid string.");
}

TEST(CccMdebugSection, WorkingDirectoryFromTheSourceRecords)
{
	struct Case {
		const char* what;
		std::vector<TestMdebugSymbol> symbols;
		const char* working_dir;
		const char* full_path;
	};
	// The file's name is src/file.c in all of these cases, so the symbol list alone decides. A
	// directory is taken from an SO record directly before the file's own SO record, and the pair
	// counts at symbols 2 and 3 but not at 0 and 1. The directory then goes in front of the name;
	// without a match working_dir stays empty and the path is the bare name.
	const std::vector<Case> cases = {
		{"directory and file as symbols 2 and 3",
			{stab(ccc::N_OPT, "a"), stab(ccc::N_OPT, "b"), stab(ccc::N_SO, "/home/dev/"), stab(ccc::N_SO, "src/file.c")}, "/home/dev/",
			"/home/dev/src/file.c"},
		{"the same as symbols 0 and 1", {stab(ccc::N_SO, "/home/dev/"), stab(ccc::N_SO, "src/file.c")}, "", "src/file.c"},
		{"the record before is no SO",
			{stab(ccc::N_OPT, "a"), stab(ccc::N_OPT, "b"), stab(ccc::N_OPT, "/home/dev/"), stab(ccc::N_SO, "src/file.c")}, "", "src/file.c"},
		{"the first match stays",
			{stab(ccc::N_OPT, "a"), stab(ccc::N_OPT, "b"), stab(ccc::N_SO, "/one/"), stab(ccc::N_SO, "src/file.c"), stab(ccc::N_SO, "/two/"),
				stab(ccc::N_SO, "src/file.c")},
			"/one/", "/one/src/file.c"},
	};
	for (const Case& c : cases) {
		TestMdebugFile file;
		file.name = "src/file.c";
		file.symbols = c.symbols;
		TestMdebugImage mdebug = build_mdebug({file}, {});
		ccc::MdebugSectionReader reader;
		ASSERT_TRUE(reader.init(mdebug.image, 64).success());
		ccc::Result<ccc::MdebugFile> parsed = reader.parse_file(0);
		ASSERT_TRUE(parsed.success()) << c.what;
		EXPECT_EQ(parsed->working_dir, c.working_dir) << c.what;
		EXPECT_EQ(parsed->full_path, c.full_path) << c.what;
	}
}

TEST(CccMdebugSection, Printing)
{
	TestMdebugFile file = small_mdebug_file();
	// Type 12 and class 30 have no name, so the printout shows them as numbers in ST() and SC().
	// Index 0x8f364 is STABS code 0x64, printed as SO, while 77 on the next symbol is an ordinary
	// index, printed in SI().
	file.symbols.push_back({"odd", -1, 12, 30, 0x8f364});
	file.symbols.push_back({"plain", 0x10, ccc::SYMBOL_TYPE_LOCAL, ccc::SC_INFO, 77});
	TestMdebugImage mdebug = build_mdebug({file}, {ecoff(ccc::SYMBOL_TYPE_PROC, ccc::SC_TEXT, "func", 0x100000)});
	ccc::MdebugSectionReader reader;
	ASSERT_TRUE(reader.init(mdebug.image, 64).success());

	std::ostringstream header;
	reader.print_header(header);
	const std::string spaces30(30, ' ');
	std::ostringstream expected_header;
	char line[256];
	expected_header << "Symbolic Header, magic = 7009, vstamp = 0:\n\n"
					<< spaces30 << "Offset              Size (Bytes)        Count\n"
					<< spaces30 << "------              ------------        -----\n";
	auto row = [&](const char* label, ccc::u32 offset, ccc::u32 size, int count) {
		snprintf(line, sizeof(line), "  %-28s0x%-8x          0x%-8x          %-8d\n", label, offset, size, count);
		expected_header << line;
	};
	const TestMdebugLayout& l = mdebug.layout;
	row("Line Numbers", l.procedures, 0, 0);
	row("Dense Numbers", 0, 0, 0);
	row("Procedure Descriptors", l.procedures, 52, 1);
	row("Local Symbols", l.symbols, 6 * 12, 6);
	snprintf(line, sizeof(line), "  %-28s0x%-8x          -                   %-8d\n", "Optimization Symbols", 0, 0);
	expected_header << line;
	row("Auxiliary Symbols", 0, 0, 0);
	// Strings have no count, so that column holds a dash. The external strings come behind the
	// local ones, and the distance between the two offsets is the size in bytes.
	snprintf(line, sizeof(line), "  %-28s0x%-8x          0x%-8x          -\n", "Local Strings", l.strings, l.external_strings - l.strings);
	expected_header << line;
	snprintf(line, sizeof(line), "  %-28s0x%-8x          0x%-8x          -\n", "External Strings", l.external_strings, 5);
	expected_header << line;
	row("File Descriptors", l.files, 72, 1);
	row("Relative File Descriptors", 0, 0, 0);
	row("External Symbols", l.externals, 16, 1);
	EXPECT_EQ(header.str(), expected_header.str());

	const std::string descriptor =
		"                    Address                       0x00000000\n"
		"                    Symbol Index                  1\n"
		"                    Line Number Entry Index       0\n"
		"                    Saved Register Mask           0x00000000\n"
		"                    Saved Register Offset         0\n"
		"                    Optimization Entry Index      0\n"
		"                    Saved Float Register Mask     0x00000000\n"
		"                    Saved Float Register Offset   0\n"
		"                    Frame Size                    16\n"
		"                    Frame Pointer Register        0\n"
		"                    Return PC Register            0\n"
		"                    Line Number Low               0\n"
		"                    Line Number High              0\n"
		"                    Line Number Offset            0\n";
	const std::string proc_line = "      100000 PROC        TEXT SI(   3) func\n";
	const std::string locals = "FILE small.c:\n"
							   "      100000 NIL         NIL  SO       small.c\n" +
		proc_line +
		"      100000 NIL         NIL  FUN      func:F1\n"
		"          20 END         TEXT SI(   1) func\n"
		"    ffffffff ST(     12) SC(  30) SO       odd\n"
		"          10 LOCAL       INFO SI(  77) plain\n";
	const std::string externals = "EXTERNAL SYMBOLS:\n      100000 PROC        TEXT SI(   0) func\n";

	struct Case {
		bool locals, descriptors, externals;
		std::string expected;
	};
	// With descriptors alone, the file prints its heading and just the symbol that has a
	// descriptor. With locals as well, the descriptor goes directly under its symbol's line, hence
	// the insertion at the end of proc_line. Locals come before externals, and with all three
	// switches off nothing is printed, not even a heading.
	const Case cases[] = {
		{true, false, false, locals},
		{false, true, false, "FILE small.c:\n" + proc_line + descriptor},
		{true, true, false, std::string(locals).insert(locals.find(proc_line) + proc_line.size(), descriptor)},
		{false, false, true, externals},
		{true, false, true, locals + externals},
		{false, false, false, ""},
	};
	for (const Case& c : cases) {
		std::ostringstream out;
		ASSERT_TRUE(reader.print_symbols(out, c.locals, c.descriptors, c.externals).success());
		EXPECT_EQ(out.str(), c.expected) << c.locals << c.descriptors << c.externals;
	}

	EXPECT_STREQ(ccc::mdebug_storage_class_name(27), "NONGP");
	EXPECT_EQ(ccc::mdebug_storage_class_name(28), nullptr);
	EXPECT_STREQ(ccc::stabs_code_name(ccc::N_LENG), "LENG");
	EXPECT_EQ(ccc::stabs_code_name(0xff), nullptr);
}

// The built program's section cut short or corrupted at each of its tables fails with the reader's
// messages, and never reads outside the image.
TEST(CccMdebugSection, BuiltProgramCutOrCorrupted)
{
	const std::string path = std::string(GSR_CCC_PROGRAMS_DIR) + "/stabs.elf";
	std::ifstream in(path, std::ios::binary);
	if (!in.good())
		GTEST_SKIP() << "no STABS program built for the console's processor";
	const std::vector<ccc::u8> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

	// The .mdebug section's offset, from the section headers.
	const ccc::u32 shoff = ccc::read_u32(&image[32]);
	const ccc::u16 shnum = ccc::read_u16(&image[48]);
	ccc::s32 section_offset = -1;
	for (ccc::u16 i = 0; i < shnum; i++) {
		if (ccc::read_u32(&image[shoff + i * 40 + 4]) == 0x70000005)
			section_offset = static_cast<ccc::s32>(ccc::read_u32(&image[shoff + i * 40 + 16]));
	}
	ASSERT_GT(section_offset, 0);
	const ccc::u8* header = &image[section_offset];
	auto field = [&](ccc::u32 offset) { return ccc::read_u32(header + offset); };

	// Runs the whole importer on the bytes and gives the error text, empty on success. The
	// database is new on each call, so symbols of a partly finished import don't reach the next
	// one.
	auto import = [&](const std::vector<ccc::u8>& bytes, ccc::s32 offset) -> std::string {
		ccc::SymbolDatabase database;
		ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("test");
		ccc::SymbolGroup group;
		group.source = *source;
		MdebugSectionWarnings quiet;
		ccc::Result<void> result = ccc::import_mdebug_symbol_table(database, bytes, offset, group, 0, {}, nullptr);
		return result.success() ? "" : result.error().message;
	};
	// The untouched image has to import first; otherwise the failures expected below would prove
	// nothing.
	ASSERT_EQ(import(image, section_offset), "");

	// Cut at each table's start, one byte into it and one byte before its end: the importer reads
	// the external symbols first and then each file, so what is missing first decides the message.
	const std::set<std::string> reader_errors = {"MIPS debug section header out of bounds.", "Invalid symbolic header.",
		"MIPS debug file descriptor out of bounds.", "Symbol header out of bounds.", "Procedure descriptor out of bounds.",
		"External header out of bounds.", "Symbol has invalid string."};
	struct Table {
		const char* what;
		ccc::u32 offset;
		ccc::u32 size;
	};
	// The header pairs a count with a file offset, and the count times the record size gives the
	// table's bytes: 52 per descriptor, 12 per symbol, 72 per file, 16 per external. The string
	// tables are counted in bytes already.
	const Table tables[] = {
		{"header", static_cast<ccc::u32>(section_offset), 96},
		{"procedure descriptors", field(28), field(24) * 52},
		{"local symbols", field(36), field(32) * 12},
		{"local strings", field(60), field(56)},
		{"external strings", field(68), field(64)},
		{"file descriptors", field(76), field(72) * 72},
		{"external symbols", field(92), field(88) * 16},
	};
	for (const Table& table : tables) {
		// A size of 0 would put offset + size - 1 before the table and leave nothing to cut.
		ASSERT_GT(table.size, 0u) << table.what;
		for (ccc::u32 at : {table.offset, table.offset + 1, table.offset + table.size - 1}) {
			std::vector<ccc::u8> cut_image(image.begin(), image.begin() + at);
			const std::string error = import(cut_image, section_offset);
			EXPECT_TRUE(reader_errors.count(error)) << table.what << " cut at " << at << ": " << error;
		}
	}
	// Keeps 15 of the first external record's 16 bytes. External symbols are read before the
	// files, so one exact message can be expected here, unlike in the loop above.
	std::vector<ccc::u8> without_externals(image.begin(), image.begin() + field(92) + 15);
	EXPECT_EQ(import(without_externals, section_offset), "External header out of bounds.");

	// Counts, offsets and string indexes past their tables.
	struct Corruption {
		const char* what;
		ccc::u32 at;
		ccc::u32 value;
		const char* error;
	};
	// Offsets are made negative: a positive one would change the smallest offset and with it the
	// correction of every other.
	const Corruption corruptions[] = {
		{"file count", 72, 0x01000000, nullptr},
		{"external count", 88, 0x01000000, nullptr},
		{"file descriptor offset", 76, 0x80000000, "MIPS debug file descriptor out of bounds."},
		{"external symbol offset", 92, 0xfffffff0, "External header out of bounds."},
		{"symbol offset", 36, 0x80000000, "Symbol header out of bounds."},
		{"procedure offset (the smallest: every offset moves)", 28, 0x80000000, nullptr},
		{"local string offset", 60, 0x80000000, "Symbol has invalid string."},
		{"external string offset", 68, 0x80000000, "Symbol has invalid string."},
		{"magic", 0, 0, "Invalid symbolic header."},
	};
	for (const Corruption& c : corruptions) {
		// A fresh copy per case, so one corruption is tested at a time and field() keeps reading
		// the original header.
		std::vector<ccc::u8> corrupted = image;
		put_u32(corrupted, section_offset + c.at, c.value);
		const std::string error = import(corrupted, section_offset);
		if (c.error)
			EXPECT_EQ(error, c.error) << c.what;
		else
			EXPECT_TRUE(reader_errors.count(error) || error == "Symbol index out of bounds.") << c.what << ": " << error;
	}
	const ccc::u32 files = field(76);
	const ccc::u32 first_symbol = field(36);
	// A symbol's third word holds the index in its top 20 bits, so 0x8f3ff000 >> 12 = 0x8f3ff,
	// which is STABS code ff. Adding 12 to first_symbol picks the second symbol. 0xffffffff at
	// files + 40 overwrites two 16-bit fields at once, the first descriptor and the count.
	const Corruption records[] = {
		{"a file's first symbol", files + 16, 0x7fffffff, "Symbol header out of bounds."},
		{"a file's string base", files + 8, 0x7ff00000, "Symbol has invalid string."},
		{"a file's first descriptor and count", files + 40, 0xffffffff, "Procedure descriptor out of bounds."},
		{"a symbol's string index", first_symbol + 12, 0x7ff00000, "Symbol has invalid string."},
		{"a symbol's STABS code", first_symbol + 12 + 8, 0x8f3ff000, "Bad stabs symbol code 'ff'."},
		{"a descriptor's symbol index", field(28) + 4, 0x7fffffff, "Symbol index out of bounds."},
		{"a file's byte order", files + 60, 0x80, "Not little endian or bad file descriptor table."},
	};
	for (const Corruption& c : records) {
		std::vector<ccc::u8> corrupted = image;
		put_u32(corrupted, c.at, c.value);
		EXPECT_EQ(import(corrupted, section_offset), c.error) << c.what;
	}
}
