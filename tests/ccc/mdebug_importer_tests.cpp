/*
 * Checks how a MIPS debug symbol table is read, at two levels: the records of one file parsed into
 * symbols, and whole hand-built tables imported into a symbol database. The parsing tests make a
 * file with raw_file and hand it to parse_test_symbols; the import tests describe files with small
 * record helpers and construct an MdebugImport, whose constructor builds the table, runs the
 * import and keeps the outcome. Both levels collect warnings through one error callback and one
 * shared vector, so two recorders must not be alive at once. Most tests walk a table of cases and
 * print the case's text or key when a check fails.
 */
#include "ccc/mdebug_importer.h"

#include "CccTestMdebug.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <pthread.h>

using namespace ccc_test;

namespace {

// Shared by all recorders, because the callback is a plain function that gets no object to write
// into. Each new MdebugImportWarnings empties it.
std::vector<std::string> s_mdebug_import_warnings;

// Keeps warning texts in the order they arrive, so a test can compare the whole list at once.
void record_mdebug_import_warning(const ccc::Error& error, ccc::ErrorLevel level)
{
	// Errors are left out here: the tests read those from the returned result, and mixing them in
	// would upset the exact comparisons of the warning lists.
	if (level == ccc::ERROR_LEVEL_WARNING)
		s_mdebug_import_warnings.push_back(error.message);
}

// Records warnings for as long as it lives. messages() refers to the shared vector, so a result
// that must outlast the next recorder has to be copied. Nesting two would lose messages: the inner
// constructor clears what the outer one gathered, and the inner destructor takes the callback away
// from both.
struct MdebugImportWarnings {
	MdebugImportWarnings()
	{
		s_mdebug_import_warnings.clear();
		ccc::set_custom_error_callback(record_mdebug_import_warning);
	}
	~MdebugImportWarnings() { ccc::set_custom_error_callback(nullptr); }
	const std::vector<std::string>& messages() const { return s_mdebug_import_warnings; }
};

// One import of hand-built files into a database of its own, under a module at module_address (or
// without a module).
struct MdebugImport {
	// Owned by the import, so pointers returned by the lookups below are valid only while this
	// object lives.
	ccc::SymbolDatabase database;
	// Says which source, and which module if there is one, the imported symbols belong to. Without
	// a module address, module_symbol keeps its default value.
	ccc::SymbolGroup group;
	// Empty after a successful import, which is why tests compare it with "" before looking at the
	// database.
	std::string error;
	std::vector<std::string> warnings;

	// Does the whole import. A failure is stored in error and not asserted, so that tests can also
	// expect imports to fail.
	MdebugImport(const std::vector<TestMdebugFile>& files, const std::vector<TestMdebugSymbol>& externals = {},
		ccc::u32 flags = 0, std::optional<ccc::u32> module_address = std::nullopt, const std::atomic_bool* interrupt = nullptr)
	{
		group.source = *database.get_symbol_source("MIPS Debug Symbol Table");
		// Tested for presence and not for zero: a module at address 0 and no module at all lead to
		// different function addresses, as FunctionsAndTheirEnds shows.
		if (module_address.has_value())
			group.module_symbol = *database.modules.create_symbol("game.elf", *module_address, group.source, nullptr);
		const TestMdebugImage mdebug = build_mdebug(files, externals);
		// Created after the source, module and table are set up, so that only warnings from the
		// import itself are collected.
		MdebugImportWarnings recorder;
		ccc::Result<void> result = ccc::import_mdebug_symbol_table(
			database, mdebug.image, static_cast<ccc::s32>(mdebug.layout.section_offset), group, flags, {}, interrupt);
		if (!result.success())
			error = result.error().message;
		// A copy, since the next MdebugImport in the same test clears the shared vector.
		warnings = recorder.messages();
	}

	// The search is limited to function symbols, and the downcast relies on that. Tests check the
	// pointer for null where the function might not be there.
	const ccc::Function* function(const std::string& name) const
	{
		return static_cast<const ccc::Function*>(database.symbol_with_name(name, ccc::FUNCTION));
	}
	// Scans the variables in database order and gives the first one of that name, or null. Names
	// used with it should therefore be unique within the test's table.
	const ccc::LocalVariable* local(const std::string& name) const
	{
		for (const ccc::LocalVariable& local : database.local_variables) {
			if (local.name() == name)
				return &local;
		}
		return nullptr;
	}
	// Gives the first type of that name, or null. Several types can share a name, as "only" does
	// in TypesAcrossFiles; tests that count them go to handles_from_name directly.
	const ccc::DataType* data_type(const std::string& name) const
	{
		auto handles = database.data_types.handles_from_name(name);
		return handles.empty() ? nullptr : database.data_types.symbol_from_handle(handles.begin()->second);
	}
};

// The default address matches the 0x100000 that LocalsBlocksLinesAndFiles uses for its function,
// so that block offsets there are easy to read: 0x10 becomes 0x100010.
TestMdebugFile mdebug_test_file(std::vector<TestMdebugSymbol> symbols, ccc::u32 address = 0x100000, std::string name = "file.c")
{
	TestMdebugFile file;
	file.name = std::move(name);
	file.address = address;
	file.symbols = std::move(symbols);
	return file;
}

// Opens a function: the importer takes its name and first address from this record.
TestMdebugSymbol proc(const char* name, ccc::s32 address)
{
	return ecoff(ccc::SYMBOL_TYPE_PROC, ccc::SC_TEXT, name, address);
}

// The value of the closing record is the function's size and not an end address: end_of("f", 0x40)
// after a procedure at 0x1000 gives a function of 0x40 bytes.
TestMdebugSymbol end_of(const char* name, ccc::s32 size)
{
	return ecoff(ccc::SYMBOL_TYPE_END, ccc::SC_TEXT, name, size);
}

// The source line travels in the record's index field, the last argument. Whether the importer
// uses it depends on the label's name.
TestMdebugSymbol text_label(const char* name, ccc::s32 address, ccc::u32 line)
{
	return ecoff(ccc::SYMBOL_TYPE_LABEL, ccc::SC_TEXT, name, address, line);
}

// Defines type number 1 as a range over the 32-bit signed values. Stabs such as "x:1" or "g:G1"
// refer to it by that number, so a table that uses them puts this record first.
const std::string int_type = "int:t1=r1;-2147483648;2147483647;";

// What one call of the parser gave back. Parsed symbols hold pointers to their raw records, so the
// MdebugFile they came from must outlive this object.
struct ParsedMdebugSymbols {
	std::vector<ccc::ParsedSymbol> symbols;
	std::string error;
	std::vector<std::string> warnings;
	// The flags as the parser left them: it can change them while it runs.
	ccc::u32 flags_after = 0;
};

// Takes flags by value, so the parser's change to them lands in this copy and is reported through
// flags_after; the caller's own value stays as it was.
ParsedMdebugSymbols parse_test_symbols(const ccc::MdebugFile& file, ccc::u32 flags)
{
	ParsedMdebugSymbols parsed;
	MdebugImportWarnings recorder;
	ccc::Result<std::vector<ccc::ParsedSymbol>> symbols = ccc::parse_mdebug_symbols(file, flags);
	// Warnings and flags are saved before the result is examined, so a failed parse reports them
	// too. In that case symbols stays empty.
	parsed.warnings = recorder.messages();
	parsed.flags_after = flags;
	if (!symbols.success())
		parsed.error = symbols.error().message;
	else
		parsed.symbols = std::move(*symbols);
	return parsed;
}

// Builds a file from pairs of STABS code and text, without going through a table image. Code
// 0xffff stands for a record that is not a stab at all.
ccc::MdebugFile raw_file(const std::vector<std::pair<ccc::u32, std::string>>& records)
{
	ccc::MdebugFile file;
	// A symbol keeps only a character pointer, so the texts must outlive the returned file: hence
	// static. Each string sits in its own allocation because a short std::string stores its
	// characters inside the object, and growth of a vector of plain strings would move them and
	// leave earlier pointers dangling.
	static std::vector<std::unique_ptr<std::string>> strings;
	for (const auto& [code, text] : records) {
		strings.emplace_back(std::make_unique<std::string>(text));
		ccc::MdebugSymbol& symbol = file.symbols.emplace_back();
		// A stab is recognised by an index counted from STABS_INDEX_BASE. Index 0 makes the record
		// a plain one, reported as NON_STABS.
		symbol.index = code == 0xffff ? 0 : ccc::STABS_INDEX_BASE + code;
		symbol.string = strings.back()->c_str();
	}
	return file;
}

} // namespace

TEST(CccMdebugImporter, SymbolParsing)
{
	// Continuations join into one symbol whose raw record is the last.
	ccc::MdebugFile joined = raw_file({{ccc::N_GSYM, "x:G1\\"}, {ccc::N_SLINE, ""}, {ccc::N_GSYM, "23=r23;0;127;"}});
	// The N_SLINE record between the two halves does not break the join: it gets its own warning
	// and the text of the next N_GSYM is still appended.
	ParsedMdebugSymbols parsed = parse_test_symbols(joined, 0);
	ASSERT_EQ(parsed.error, "");
	ASSERT_EQ(parsed.symbols.size(), 1u);
	EXPECT_EQ(parsed.symbols[0].kind, ccc::ParsedSymbolKind::STABS_SYMBOL);
	EXPECT_EQ(parsed.symbols[0].raw, &joined.symbols[2]);
	// The pieces "x:G1" and "23=r23;0;127;" read as "x:G123=r23;0;127;", so the number is 123 and
	// not 1. The -1 is the file part, which the string does not give.
	EXPECT_EQ(parsed.symbols[0].stabs_symbol.type->type_number, (ccc::StabsTypeNumber{-1, 123}));
	EXPECT_EQ(parsed.warnings, std::vector<std::string>{"Unhandled N_SLINE symbol: "});

	// A null error means the parse must succeed. When an error is expected, kinds is empty,
	// because parse_test_symbols hands over no symbols after a failure.
	struct Case {
		const char* what;
		std::vector<std::pair<ccc::u32, std::string>> records;
		ccc::u32 flags;
		const char* error;
		std::vector<ccc::ParsedSymbolKind> kinds;
		std::vector<std::string> warnings;
	};
	using K = ccc::ParsedSymbolKind;
	// The cross reference "xsFoo" lacks the colon that ends its name, as in "xsopaque:" further
	// down, so the string counts as cut off.
	const std::string truncated = std::string(ccc::STABS_TRUNCATED_ERROR_MESSAGE) + " Symbol string: x:t1=xsFoo";
	// Two pairs are worth comparing. An empty N_GSYM is ignored on its own but is an error after a
	// trailing backslash. Trailing data is a warning in lenient mode and an error in strict mode,
	// yet the last case gets a warning although it starts strict: the truncated record before it
	// has switched strictness off.
	const Case cases[] = {
		{"a continuation and then nothing", {{ccc::N_GSYM, "x:G1\\"}, {ccc::N_GSYM, ""}}, 0, "Invalid STABS continuation.", {}, {}},
		{"an empty record alone", {{ccc::N_GSYM, ""}, {ccc::N_FUN, ""}}, 0, nullptr, {K::FUNCTION_END}, {}},
		{"a lone backslash", {{ccc::N_LSYM, "\\"}, {ccc::N_GSYM, "x:G1"}}, 0, nullptr, {K::STABS_SYMBOL}, {}},
		{"a continuation left at the end", {{ccc::N_GSYM, "x:G1\\"}}, 0, nullptr, {}, {}},
		{"structure records", {{ccc::N_SO, "a.c"}, {ccc::N_SOL, "b.h"}, {ccc::N_LBRAC, ""}, {ccc::N_RBRAC, ""}, {0xffff, "plain"}}, 0,
			nullptr, {K::SOURCE_FILE, K::SUB_SOURCE_FILE, K::BLOCK_BEGIN, K::BLOCK_END, K::NON_STABS}, {}},
		{"silent codes", {{ccc::N_OPT, "gcc2_compiled."}, {ccc::N_STAB, ""}, {ccc::N_BINCL, "x"}, {ccc::N_EINCL, ""}}, 0, nullptr, {}, {}},
		{"unhandled codes", {{ccc::N_SLINE, "line"}, {ccc::N_LENG, "len"}}, 0, nullptr, {},
			{"Unhandled N_SLINE symbol: line", "Unhandled N_LENG symbol: len"}},
		{"a bad string", {{ccc::N_LSYM, "x:Q1"}}, 0, "Invalid symbol descriptor 'Q'. Symbol string: x:Q1", {}, {}},
		{"trailing data, lenient", {{ccc::N_LSYM, "x:G1 junk"}}, 0, nullptr, {K::STABS_SYMBOL},
			{"Unknown data ' junk' at the end of the 'x' stab."}},
		{"trailing data, strict", {{ccc::N_LSYM, "x:G1 junk"}}, ccc::STRICT_CHECKING, "Unknown data ' junk' at the end of the 'x' stab.", {}, {}},
		{"truncated, then trailing data is only a warning", {{ccc::N_LSYM, "x:t1=xsFoo"}, {ccc::N_LSYM, "y:G1 junk"}}, ccc::STRICT_CHECKING,
			nullptr, {K::STABS_SYMBOL}, {truncated, "Unknown data ' junk' at the end of the 'y' stab."}},
	};
	for (const Case& c : cases) {
		// Held in a named variable, since the parsed symbols point into it and are read further
		// down.
		ccc::MdebugFile file = raw_file(c.records);
		ParsedMdebugSymbols result = parse_test_symbols(file, c.flags);
		EXPECT_EQ(result.error, c.error ? c.error : "") << c.what;
		std::vector<ccc::ParsedSymbolKind> kinds;
		for (const ccc::ParsedSymbol& symbol : result.symbols)
			kinds.push_back(symbol.kind);
		EXPECT_EQ(kinds, c.kinds) << c.what;
		EXPECT_EQ(result.warnings, c.warnings) << c.what;
	}
	// A crafted string of deeply nested definitions fails the file instead of the stack.
	MdebugImport nested({mdebug_test_file({stab(ccc::N_LSYM, "x:t1=" + std::string(100000, '*') + "2")})});
	// Only the start is compared because the message repeats the whole string with its 100,000
	// stars. The 70 characters cover the fixed text, "x:t1=" and five stars.
	EXPECT_EQ(nested.error.substr(0, 70), "STABS type nested more than 200 levels deep. Symbol string: x:t1=*****");
	// The bad string stops the import before any type is stored.
	EXPECT_EQ(nested.database.data_types.size(), 0u);

	ccc::MdebugFile after_truncation = raw_file({{ccc::N_LSYM, "x:t1=xsFoo"}});
	// The parse starts with STRICT_CHECKING as its one flag and ends with none: a truncated stab
	// clears it for what follows.
	EXPECT_EQ(parse_test_symbols(after_truncation, ccc::STRICT_CHECKING).flags_after, 0u);
}

TEST(CccMdebugImporter, DuplicateAndTypedefMarking)
{
	// Each string becomes one N_LSYM record, and each of the three result vectors has one entry
	// per record, in the same order.
	struct Case {
		const char* what;
		std::vector<std::string> strings;
		std::vector<bool> duplicate;
		std::vector<bool> typedefs;
		std::vector<std::string> names;
	};
	// "T" introduces a tag and "t" a typedef. "Foo:t1" after "Foo:T1=s4;" adds nothing and is
	// marked duplicate, while "Bar:t2=1" gives the type a second name and stays. A nameless tag
	// takes the name of the typedef that follows and becomes the typedef itself. Where number 1 is
	// defined as Foo and then as Bar, "Bar:t1" is no duplicate, as the first definition has
	// another name. For definitions made in place, a pointer counts as a typedef and an enum does
	// not.
	const Case cases[] = {
		{"a tag and its typedef of the same name", {"Foo:T1=s4;", "Foo:t1"}, {false, true}, {false, true}, {"Foo", "Foo"}},
		{"an anonymous definition named by a typedef", {" :T1=s4;", "Foo:t2=1"}, {false, true}, {true, true}, {"Foo", "Foo"}},
		{"a tag and a typedef of another name", {"Foo:T1=s4;", "Bar:t2=1"}, {false, false}, {false, true}, {"Foo", "Bar"}},
		{"the same tag twice", {"Foo:T1=s4;", "Foo:T1=s8;", "Foo:t1"}, {false, false, true}, {false, false, true}, {"Foo", "Foo", "Foo"}},
		{"a name for the second definition only", {"Foo:T1=s4;", "Bar:T1=s8;", "Bar:t1"}, {false, false, false}, {false, false, true},
			{"Foo", "Bar", "Bar"}},
		{"an enum defined in place", {"e:t3=eA:0,B:1,;"}, {false}, {false}, {"e"}},
		{"a pointer defined in place", {"p:t4=*3"}, {false}, {true}, {"p"}},
	};
	for (const Case& c : cases) {
		std::vector<std::pair<ccc::u32, std::string>> records;
		for (const std::string& string : c.strings)
			records.emplace_back(ccc::N_LSYM, string);
		ccc::MdebugFile file = raw_file(records);
		ParsedMdebugSymbols result = parse_test_symbols(file, 0);
		ASSERT_EQ(result.error, "") << c.what;
		std::vector<bool> duplicate, typedefs;
		std::vector<std::string> names;
		for (const ccc::ParsedSymbol& symbol : result.symbols) {
			duplicate.push_back(symbol.is_duplicate);
			typedefs.push_back(symbol.is_typedef);
			// Read after the parse, because a nameless definition gets its name only from the
			// later typedef.
			names.push_back(symbol.stabs_symbol.name);
		}
		EXPECT_EQ(duplicate, c.duplicate) << c.what;
		EXPECT_EQ(typedefs, c.typedefs) << c.what;
		EXPECT_EQ(names, c.names) << c.what;
	}
}

TEST(CccMdebugImporter, FunctionsAndTheirEnds)
{
	// A procedure symbol, then its STABS function at a higher address: moved there only when the
	// table is read without a load address.
	const std::vector<TestMdebugSymbol> moved = {stab(ccc::N_LSYM, int_type), proc("f", 0x1000), stab(ccc::N_FUN, "f:F1", 0x1010),
		end_of("f", 0x40)};
	// An absent module_address means that no module symbol is created, which is not the same as a
	// module at 0.
	struct Case {
		const char* what;
		std::optional<ccc::u32> module_address;
		ccc::u32 expected;
	};
	// With the module at 0 or at INVALID_ADDRESS the function moves to the STABS address 0x1010.
	// With no module it stays at the procedure's 0x1000. With a real load address the sum is
	// 0x100000 + 0x1000 = 0x101000, and the STABS address is not used.
	const Case cases[] = {
		{"module at 0xffffffff", ccc::INVALID_ADDRESS, 0x1010},
		{"module at 0", 0u, 0x1010},
		{"no module", std::nullopt, 0x1000},
		{"module at 0x100000", 0x100000u, 0x101000},
	};
	for (const Case& c : cases) {
		MdebugImport import({mdebug_test_file(moved)}, {}, 0, c.module_address);
		ASSERT_EQ(import.error, "") << c.what;
		ASSERT_NE(import.function("f"), nullptr) << c.what;
		EXPECT_EQ(import.function("f")->address(), c.expected) << c.what;
		EXPECT_EQ(import.function("f")->size(), 0x40u) << c.what;
		ASSERT_NE(import.function("f")->type(), nullptr);
		// "f:F1" gives the return type by number, so the function's type is a name that refers to
		// int and not a copy of int's definition.
		EXPECT_EQ(import.function("f")->type()->descriptor, ccc::ast::TYPE_NAME);
	}

	// An empty error text means that the table must import without failing.
	struct Failure {
		const char* what;
		std::vector<TestMdebugSymbol> symbols;
		const char* error;
	};
	// An open procedure may be closed by an END or by an empty N_FUN, but one still open when the
	// records run out is an error. A stack local is accepted with no function before it, whereas a
	// parameter is not. A storage class without a name is shown by its number, here 30.
	const Failure failures[] = {
		{"PROC, END, empty FUN", {proc("f", 0x1000), end_of("f", 8), stab(ccc::N_FUN, "")}, ""},
		{"PROC without END", {proc("f", 0x1000), stab(ccc::N_FUN, "")}, ""},
		{"PROC without END at the end", {proc("f", 0x1000)}, "Unexpected end of symbol table for 'file.c'."},
		{"stack local before any function", {stab(ccc::N_LSYM, int_type), stab(ccc::N_LSYM, "x:1", -8)}, ""},
		{"parameter before any function", {stab(ccc::N_LSYM, int_type), stab(ccc::N_PSYM, "x:p1", 8)},
			"Parameter symbol before first func/proc symbol."},
		{"two RBRACs after one LBRAC", {proc("f", 0x1000), stab(ccc::N_LBRAC, "", 0), stab(ccc::N_RBRAC, "", 8), stab(ccc::N_RBRAC, "", 8)},
			"RBRAC symbol without a matching LBRAC symbol."},
		{"static local in the text", {stab(ccc::N_LSYM, int_type), proc("f", 0x1000), {"s:V1", 0x2000, 0, ccc::SC_TEXT, ccc::STABS_INDEX_BASE + ccc::N_STSYM}},
			"Invalid static local variable location TEXT."},
		{"static local of a class without a name", {stab(ccc::N_LSYM, int_type), proc("f", 0x1000), {"s:V1", 0x2000, 0, 30, ccc::STABS_INDEX_BASE + ccc::N_STSYM}},
			"Invalid static local variable location SC(30)."},
		{"global of a storage class without a location", {stab(ccc::N_LSYM, int_type), {"g:S1", 0x2000, 0, ccc::SC_TEXT, ccc::STABS_INDEX_BASE + ccc::N_STSYM}},
			"Invalid global variable location."},
	};
	for (const Failure& f : failures) {
		MdebugImport import({mdebug_test_file(f.symbols)});
		EXPECT_EQ(import.error, f.error) << f.what;
	}
	// The END has already set the size to 8, and the empty N_FUN after it does not disturb it.
	MdebugImport ended({mdebug_test_file({proc("f", 0x1000), end_of("f", 8), stab(ccc::N_FUN, "")})});
	EXPECT_EQ(ended.function("f")->size(), 8u);
	// The same records with the last two swapped: the empty N_FUN closes f first, so the size in
	// the later END does not reach it.
	MdebugImport unsized({mdebug_test_file({proc("f", 0x1000), stab(ccc::N_FUN, ""), end_of("f", 8)})});
	EXPECT_EQ(unsized.error, "");
	EXPECT_EQ(unsized.function("f")->size(), 0u); // an END outside an open function counts for nothing
}

TEST(CccMdebugImporter, LocalsBlocksLinesAndFiles)
{
	// The order of these records is what the test is about. An N_SOL before a PROC sets the path
	// of the function to come, and one inside an open function starts a sub source file. Locals
	// wait for the next LBRAC to learn their range, and the nested LBRAC and RBRAC pairs give two
	// such ranges.
	const std::vector<TestMdebugSymbol> symbols = {
		stab(ccc::N_SO, "file.c", 0x100000),
		stab(ccc::N_LSYM, int_type),
		stab(ccc::N_SOL, "header.h", 0x100000),
		proc("f", 0x100000),
		stab(ccc::N_FUN, "f:F1", 0x100000),
		stab(ccc::N_PSYM, "a:p1", 8),
		stab(ccc::N_RSYM, "b:P1", 4),
		stab(ccc::N_PSYM, "c:v1", 5),
		text_label("$LM12", 0x100000, 7),
		text_label("L5", 0x100004, 8),
		stab(ccc::N_LSYM, "early:1", -4),
		stab(ccc::N_LBRAC, "", 0x10),
		stab(ccc::N_LSYM, "inner:1", -8),
		stab(ccc::N_RSYM, "reg:r1", 16),
		stab(ccc::N_SOL, "inline.h", 0x100020),
		text_label("$LM13", 0x100024, 9),
		stab(ccc::N_LBRAC, "", 0x30),
		stab(ccc::N_RBRAC, "", 0x38),
		stab(ccc::N_RBRAC, "", 0x40),
		{"s:V1", 0x200000, 0, ccc::SC_BSS, ccc::STABS_INDEX_BASE + ccc::N_LCSYM},
		end_of("f", 0x50),
		stab(ccc::N_SOL, "after.h", 0x100050),
		stab(ccc::N_SOL, "late.h", 0x100050),
		proc("g", 0x100050),
		end_of("g", 0x10),
		{"@stabs", 0, 0, ccc::SC_INFO, 0},
		{"GNU C 2.95", 0, 0, ccc::SC_INFO, 0},
	};
	MdebugImport import({mdebug_test_file(symbols)});
	ASSERT_EQ(import.error, "");
	const ccc::SymbolDatabase& database = import.database;

	const ccc::Function* f = import.function("f");
	ASSERT_NE(f, nullptr);
	// The path is the N_SOL in force when the procedure was opened, not the name of the file that
	// holds it.
	EXPECT_EQ(f->relative_path, "header.h");
	// Three text labels lie inside f, but only the two named "$LM" give line entries. "L5" at
	// 0x100004 gives none, and the check of database.labels below shows that it does not become a
	// label either.
	ASSERT_EQ(f->line_numbers.size(), 2u);
	EXPECT_EQ(f->line_numbers[0].address, 0x100000u);
	EXPECT_EQ(f->line_numbers[0].line_number, 7);
	EXPECT_EQ(f->line_numbers[1].line_number, 9);
	// Only "inline.h" counts: "header.h" came before the function was opened, and the last two
	// paths came after its END.
	ASSERT_EQ(f->sub_source_files.size(), 1u);
	EXPECT_EQ(f->sub_source_files[0].relative_path, "inline.h");
	EXPECT_EQ(f->sub_source_files[0].address, 0x100020u);
	EXPECT_EQ(database.labels.size(), 0u);

	// Parameters: on the stack, in registers, by reference.
	ASSERT_EQ(f->parameter_variables()->size(), 3u);
	const ccc::ParameterVariable* a = database.parameter_variables.symbol_from_handle((*f->parameter_variables())[0]);
	EXPECT_EQ(std::get<ccc::StackStorage>(a->storage).stack_pointer_offset, 8);
	// For "b:P1" the record's value is a register number, so 4 means register 4 and not an offset
	// of four bytes.
	const ccc::ParameterVariable* b = database.parameter_variables.symbol_from_handle((*f->parameter_variables())[1]);
	EXPECT_EQ(std::get<ccc::RegisterStorage>(b->storage), (ccc::RegisterStorage{4, false}));
	// With the descriptor "v" the register holds the parameter's address, which the true in the
	// second field records.
	const ccc::ParameterVariable* c = database.parameter_variables.symbol_from_handle((*f->parameter_variables())[2]);
	EXPECT_EQ(std::get<ccc::RegisterStorage>(c->storage), (ccc::RegisterStorage{5, true}));
	EXPECT_EQ(a->function(), f->handle());

	// Locals: the low bound comes from the first LBRAC after them, the high bound from its RBRAC.
	struct Local {
		const char* name;
		ccc::u32 low, high;
	};
	// Block offsets count from 0x100000. "early" is followed by the LBRAC at 0x10, whose partner
	// is the outer RBRAC at 0x40. "inner" and "reg" come after that LBRAC, so the next one, at
	// 0x30, takes them and closes at 0x38. No LBRAC follows "s", so both of its bounds stay
	// invalid.
	const Local locals[] = {
		{"early", 0x100010, 0x100040},
		{"inner", 0x100030, 0x100038},
		{"reg", 0x100030, 0x100038},
		{"s", ccc::INVALID_ADDRESS, ccc::INVALID_ADDRESS},
	};
	for (const Local& l : locals) {
		const ccc::LocalVariable* local = import.local(l.name);
		ASSERT_NE(local, nullptr) << l.name;
		EXPECT_EQ(local->live_range.low, l.low) << l.name;
		EXPECT_EQ(local->live_range.high, l.high) << l.name;
		EXPECT_EQ(local->function(), f->handle()) << l.name;
	}
	EXPECT_EQ(std::get<ccc::StackStorage>(import.local("inner")->storage).stack_pointer_offset, -8);
	EXPECT_EQ(std::get<ccc::RegisterStorage>(import.local("reg")->storage).dbx_register_number, 16);
	EXPECT_EQ(std::get<ccc::GlobalStorage>(import.local("s")->storage).location, ccc::BSS);
	// A static local has a fixed address, taken from its record's value, and its storage class
	// there decides the location BSS.
	EXPECT_EQ(import.local("s")->address(), 0x200000u);
	EXPECT_EQ(import.local("s")->type()->storage_class, ccc::ast::SC_STATIC);
	EXPECT_EQ(import.local("s")->size(), 4u);

	// The path set after f's END is the next function's.
	EXPECT_EQ(import.function("g")->relative_path, "late.h");

	const ccc::SourceFile& source_file = database.source_files.symbol_at(0);
	EXPECT_EQ(source_file.name(), "file.c");
	// The record "@stabs" has the same storage class as the compiler's text but is not kept as
	// version information.
	EXPECT_EQ(source_file.toolchain_version_info, std::set<std::string>{"GNU C 2.95"});
	EXPECT_EQ(source_file.functions().size(), 2u);
	EXPECT_EQ(f->source_file(), source_file.handle());
}

TEST(CccMdebugImporter, GlobalsTypesAndSizes)
{
	// The types are numbered 1 to 5 and the globals refer to them by number. In "node" the second
	// field starts at bit 32, is 32 bits wide and points back to type 2. "table_t" has indexes 0
	// to 9 of type 1, so ten elements. The structs and the union written with "x" are only
	// declared, with no definition anywhere.
	const std::vector<TestMdebugSymbol> symbols = {
		stab(ccc::N_LSYM, int_type),
		stab(ccc::N_LSYM, "node:T2=s8value:1,0,32;next:3=*2,32,32;;"),
		stab(ccc::N_LSYM, "colour:T4=eRED:0,GREEN:1,;"),
		stab(ccc::N_LSYM, "table_t:t5=ar6=r6;0;4294967295;;0;9;1"),
		stab(ccc::N_GSYM, "g:G1"),
		stab(ccc::N_GSYM, "lost:G1"),
		stab(ccc::N_GSYM, "colour_var:G4"),
		stab(ccc::N_GSYM, "table:G5"),
		stab(ccc::N_GSYM, "forward:G7=*8=xsopaque:"),
		stab(ccc::N_GSYM, "forward_again:G9=*10=xsopaque:"),
		stab(ccc::N_GSYM, "forward_union:G11=xuwhole:"),
		{"hidden:S1", 0x300000, 0, ccc::SC_SDATA, ccc::STABS_INDEX_BASE + ccc::N_STSYM},
	};
	// The N_GSYM records above carry no address, so the importer looks the variable up by name
	// here and takes both address and storage class: "g" becomes 0x200000 in DATA. "hidden" needs
	// no entry, as its own N_STSYM record has both.
	const std::vector<TestMdebugSymbol> externals = {ecoff(ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_DATA, "g", 0x200000),
		ecoff(ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_UNDEFINED, "lost", 0x200100), ecoff(ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_BSS, "colour_var", 0x200010),
		ecoff(ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_BSS, "table", 0x200020)};
	MdebugImport import({mdebug_test_file(symbols)}, externals);
	ASSERT_EQ(import.error, "");
	const ccc::SymbolDatabase& database = import.database;

	struct Global {
		const char* name;
		ccc::u32 address;
		ccc::GlobalStorageLocation location;
		ccc::u32 size;
	};
	// Sizes follow from the types: "table" is 10 * 4 = 40 bytes, and "forward" is a 4-byte pointer
	// although the struct it points to has no known size.
	const Global globals[] = {
		{"g", 0x200000, ccc::DATA, 4},
		{"lost", ccc::INVALID_ADDRESS, ccc::NIL, 4}, // only an undefined external: no address, its own class
		{"colour_var", 0x200010, ccc::BSS, 4},
		{"table", 0x200020, ccc::BSS, 40},
		{"forward", ccc::INVALID_ADDRESS, ccc::NIL, 4},
		{"hidden", 0x300000, ccc::SDATA, 4},
	};
	for (const Global& g : globals) {
		const ccc::GlobalVariable* global = static_cast<const ccc::GlobalVariable*>(database.symbol_with_name(g.name, ccc::GLOBAL_VARIABLE));
		ASSERT_NE(global, nullptr) << g.name;
		EXPECT_EQ(global->address(), g.address) << g.name;
		EXPECT_EQ(global->storage.location, g.location) << g.name;
		EXPECT_EQ(global->size(), g.size) << g.name;
	}
	// The descriptor "S" makes the variable static, where "G" would not.
	EXPECT_EQ(static_cast<const ccc::GlobalVariable*>(database.symbol_with_name("hidden", ccc::GLOBAL_VARIABLE))->storage_class,
		ccc::ast::SC_STATIC);

	// A struct holding a pointer to itself: sized; its pointer field names it by number.
	const ccc::DataType* node = import.data_type("node");
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(node->type()->size_bytes, 8);
	EXPECT_TRUE(node->defined_in_single_file);
	const ccc::ast::Node& next = *node->type()->as<ccc::ast::StructOrUnion>().fields[1];
	EXPECT_EQ(next.size_bytes, 4);
	const ccc::ast::TypeName& self = next.as<ccc::ast::PointerOrReference>().value_type->as<ccc::ast::TypeName>();
	// The pointer's target was written as number 2 and is now a handle to the very struct that
	// contains the pointer. Following it in a tree walk without a stop would go round for ever.
	EXPECT_EQ(self.data_type_handle, node->handle());
	EXPECT_FALSE(self.is_forward_declared);
	// The size of the struct named, 8, as opposed to the 4 bytes of the pointer that holds the
	// name.
	EXPECT_EQ(self.size_bytes, 8);

	// The forward-declared struct nothing defines: one placeholder, found by name the second time.
	auto opaque = database.data_types.handles_from_name("opaque");
	// "forward" and "forward_again" declare the struct under different type numbers, 8 and 10, so
	// only the name can bring them together.
	ASSERT_EQ(std::distance(opaque.begin(), opaque.end()), 1);
	const ccc::DataType* placeholder = database.data_types.symbol_from_handle(opaque.begin()->second);
	EXPECT_TRUE(placeholder->not_defined_in_any_file);
	EXPECT_EQ(placeholder->type()->descriptor, ccc::ast::STRUCT_OR_UNION);
	const ccc::DataType* whole = import.data_type("whole");
	ASSERT_NE(whole, nullptr);
	// "xu" declares a union and "xs" a struct, and the placeholder keeps that difference.
	EXPECT_FALSE(whole->type()->as<ccc::ast::StructOrUnion>().is_struct);
	EXPECT_EQ(import.data_type("table_t")->type()->size_bytes, 40);
	EXPECT_EQ(import.data_type("table_t")->type()->storage_class, ccc::ast::SC_TYPEDEF);

	// A numbered name with nothing behind it: a warning, or with strict checking the import's error.
	for (ccc::u32 flags : {0u, static_cast<ccc::u32>(ccc::STRICT_CHECKING)}) {
		// This part makes the unresolved name by hand and calls the resolver directly. The new
		// database has no data types, so the lookup of type 5 in file 1 must fail.
		ccc::SymbolDatabase database_of_pending;
		ccc::SymbolGroup pending_group;
		pending_group.source = *database_of_pending.get_symbol_source("test");
		auto tree = std::make_unique<ccc::ast::TypeName>();
		tree->pending_lookup = std::make_unique<ccc::ast::PendingStabsLookup>();
		tree->pending_lookup->type_name = "missing";
		tree->pending_lookup->stabs_type_number = ccc::StabsTypeNumber{1, 5};
		ccc::Result<ccc::GlobalVariable*> global = database_of_pending.global_variables.create_symbol("v", pending_group.source, nullptr);
		(*global)->set_type(std::move(tree));
		// The resolver reports failure through the result stored in the context, so callers have
		// to check it after the walk.
		ccc::TypeNameResolutionContext context{database_of_pending, pending_group, flags, ccc::Result<void>()};
		MdebugImportWarnings recorder;
		ccc::resolve_type_names_in_node(*(*global)->type(), context);
		const std::string message = "Unresolved reference type name 'missing' with STABS type number (1,5).";
		if (flags) {
			ASSERT_FALSE(context.result.success());
			EXPECT_EQ(context.result.error().message, message);
			EXPECT_TRUE(recorder.messages().empty());
		} else {
			EXPECT_TRUE(context.result.success());
			EXPECT_EQ(recorder.messages(), std::vector<std::string>{message});
		}
		// In both modes the node keeps its pending lookup: a failed resolution does not pretend to
		// have found a type.
		EXPECT_NE((*global)->type()->as<ccc::ast::TypeName>().pending_lookup, nullptr);
	}
}

// Runs work on a thread of its own with a stack of the given size, and waits for it.
void run_with_stack(size_t stack_bytes, std::function<void()> work)
{
	// The ASSERT macros return from this function at the first failure, so work may not have run.
	// The caller therefore checks what work was meant to produce.
	pthread_attr_t attributes;
	ASSERT_EQ(pthread_attr_init(&attributes), 0);
	ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
	pthread_t thread;
	// pthread_create wants a plain function pointer, which only a lambda without captures converts
	// to, so the work arrives through the argument.
	auto body = [](void* argument) -> void* {
		(*static_cast<std::function<void()>*>(argument))();
		return nullptr;
	};
	ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
	// The thread uses work through a pointer to this function's parameter, so returning before it
	// ends would leave it with a dead object.
	pthread_join(thread, nullptr);
	pthread_attr_destroy(&attributes);
}

// A chain of typedefs, each naming by number a type that a later one defines, the last naming int:
// the size walk follows it link by link into each data type's tree. Its stack use does not grow
// with the chain: 20,000 links are imported on a 1 MiB stack (a walk that recursed once per link
// overflowed the thread's stack at a few hundred thousand links on 8 MiB).
TEST(CccMdebugImporter, LongTypedefChainsAreSizedOnASmallStack)
{
	// The short chain shows whether the links are followed properly; the long one adds the strain
	// on the stack.
	for (const ccc::u32 links : {3u, 20000u}) {
		SCOPED_TRACE(links);
		std::vector<TestMdebugSymbol> symbols = {stab(ccc::N_LSYM, int_type)};
		for (ccc::u32 i = 0; i < links; i++) {
			// Link i defines type i + 2, so the next link's number is i + 3. For three links the
			// stabs are "t0:t2=3", "t1:t3=4" and "t2:t4=1", the last one naming int.
			const ccc::u32 next = (i + 1 == links) ? 1 : i + 3;
			symbols.push_back(stab(ccc::N_LSYM, "t" + std::to_string(i) + ":t" + std::to_string(i + 2) + "=" + std::to_string(next)));
		}
		// Type 2 is the head of the chain, so the variable's size depends on every link.
		symbols.push_back(stab(ccc::N_GSYM, "v:G2"));
		// Lets the import be built on the thread with the small stack and still be examined here
		// after that thread has ended.
		std::unique_ptr<MdebugImport> import;
		run_with_stack(1 << 20, [&]() {
			import = std::make_unique<MdebugImport>(std::vector<TestMdebugFile>{mdebug_test_file(symbols)},
				std::vector<TestMdebugSymbol>{ecoff(ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_DATA, "v", 0x200000)});
		});
		ASSERT_NE(import, nullptr);
		ASSERT_EQ(import->error, "");
		// Looks at the head, the middle and the end of the chain, so that a walk which sizes only
		// the type it started from would be caught.
		for (const std::string& name : {std::string("t0"), "t" + std::to_string(links / 2), "t" + std::to_string(links - 1)}) {
			const ccc::DataType* data_type = import->data_type(name);
			ASSERT_NE(data_type, nullptr) << name;
			EXPECT_EQ(data_type->type()->size_bytes, 4) << name;
			EXPECT_FALSE(data_type->type()->size_pending) << name;
		}
		const ccc::GlobalVariable* v = static_cast<const ccc::GlobalVariable*>(import->database.symbol_with_name("v", ccc::GLOBAL_VARIABLE));
		ASSERT_NE(v, nullptr);
		EXPECT_EQ(v->size(), 4u);
	}
}

TEST(CccMdebugImporter, TypesAcrossFiles)
{
	// Both files define "point" alike, while "only" has 4 bytes in the first and 8 in the second,
	// so one type can be merged and the other cannot.
	const std::string point = "point:T2=s8x:1,0,32;y:1,32,32;;";
	const std::vector<TestMdebugSymbol> first = {stab(ccc::N_LSYM, int_type), stab(ccc::N_LSYM, point), stab(ccc::N_LSYM, "only:T3=s4a:1,0,32;;")};
	const std::vector<TestMdebugSymbol> second = {stab(ccc::N_LSYM, int_type), stab(ccc::N_LSYM, point), stab(ccc::N_LSYM, "only:T3=s8a:1,0,32;;")};

	MdebugImport merged({mdebug_test_file(first, 0x100000, "a.c"), mdebug_test_file(second, 0x100100, "b.c")});
	ASSERT_EQ(merged.error, "");
	auto points = merged.database.data_types.handles_from_name("point");
	ASSERT_EQ(std::distance(points.begin(), points.end()), 1);
	const ccc::DataType* shared = merged.database.data_types.symbol_from_handle(points.begin()->second);
	// The merged type lists both files, which is why it no longer counts as defined in a single
	// one.
	EXPECT_EQ(shared->files.size(), 2u);
	EXPECT_FALSE(shared->defined_in_single_file);
	auto onlys = merged.database.data_types.handles_from_name("only");
	// Differing definitions are both kept, and each records that the size was what set them apart.
	ASSERT_EQ(std::distance(onlys.begin(), onlys.end()), 2);
	for (const auto& [name, handle] : onlys)
		EXPECT_STREQ(merged.database.data_types.symbol_from_handle(handle)->compare_fail_reason, "size");

	// With deduplication turned off even the two identical definitions of "point" stay separate.
	MdebugImport separate({mdebug_test_file(first, 0x100000, "a.c"), mdebug_test_file(second, 0x100100, "b.c")}, {}, ccc::NO_TYPE_DEDUPLICATION);
	ASSERT_EQ(separate.error, "");
	auto separate_points = separate.database.data_types.handles_from_name("point");
	EXPECT_EQ(std::distance(separate_points.begin(), separate_points.end()), 2);

	// Forced typedefs.
	const std::vector<TestMdebugSymbol> kinds = {stab(ccc::N_LSYM, int_type), stab(ccc::N_LSYM, "s:T2=s4a:1,0,32;;"),
		stab(ccc::N_LSYM, "u:T3=u4a:1,0,32;;"), stab(ccc::N_LSYM, "e:T4=eA:0,;")};
	struct Case {
		ccc::u32 flags;
		bool s, u, e;
	};
	// All three types are written as tags, so a typedef class can come only from the flag. Each
	// flag must change its own kind and leave the other two alone.
	const Case cases[] = {
		{0, false, false, false},
		{ccc::TYPEDEF_EVERY_STRUCT, true, false, false},
		{ccc::TYPEDEF_EVERY_UNION, false, true, false},
		{ccc::TYPEDEF_EVERY_ENUM, false, false, true},
	};
	for (const Case& c : cases) {
		MdebugImport import({mdebug_test_file(kinds)}, {}, c.flags);
		ASSERT_EQ(import.error, "");
		EXPECT_EQ(import.data_type("s")->type()->storage_class == ccc::ast::SC_TYPEDEF, c.s) << c.flags;
		EXPECT_EQ(import.data_type("u")->type()->storage_class == ccc::ast::SC_TYPEDEF, c.u) << c.flags;
		EXPECT_EQ(import.data_type("e")->type()->storage_class == ccc::ast::SC_TYPEDEF, c.e) << c.flags;
	}
}

TEST(CccMdebugImporter, FunctionAddressesFlagsAndInterrupt)
{
	// Twelve pairs of functions sharing an address, none of them an external procedure: the first of
	// each pair loses its address, with ten warnings, then one, then silence.
	std::vector<TestMdebugSymbol> symbols;
	for (int i = 0; i < 12; i++) {
		// Pair i sits at 0x100000 + i * 0x10, so the last pair, f11 and f11_alias, shares
		// 0x1000b0.
		const ccc::s32 address = 0x100000 + i * 0x10;
		const std::string name = "f" + std::to_string(i);
		symbols.push_back(proc(name.c_str(), address));
		symbols.push_back(end_of(name.c_str(), 8));
		symbols.push_back(proc((name + "_alias").c_str(), address));
		symbols.push_back(end_of((name + "_alias").c_str(), 8));
	}
	// The second round shows that the count of warnings starts afresh with each import: a count
	// kept between imports would leave it with fewer than 11.
	for (int round = 0; round < 2; round++) {
		MdebugImport import({mdebug_test_file(symbols)});
		ASSERT_EQ(import.error, "");
		// Twelve addresses are discarded: ten with a warning each, the eleventh with the summary,
		// the twelfth with none, which makes 11 messages.
		ASSERT_EQ(import.warnings.size(), 11u);
		for (int i = 0; i < 10; i++)
			EXPECT_EQ(import.warnings[i], "Discarding address of function symbol 'f" + std::to_string(i) + "' as it is probably incorrect.");
		EXPECT_EQ(import.warnings[10], "Discarding more addresses of function symbols.");
		// The twelfth function loses its address like the others, even though nothing is reported
		// for it.
		EXPECT_EQ(import.function("f11")->address(), ccc::INVALID_ADDRESS);
		EXPECT_EQ(import.function("f11_alias")->address(), 0x1000b0u);
	}

	// An external procedure at the address keeps the function of its name there.
	MdebugImport matched({mdebug_test_file({proc("a", 0x1000), end_of("a", 8), proc("b", 0x1000), end_of("b", 8)})},
		{proc("b", 0x1000), proc("a", 0x1000)});
	// "a" is listed after "b" in the externals, so it owns 0x1000 and the function "b" loses the
	// address although it was defined later.
	EXPECT_EQ(matched.function("a")->address(), 0x1000u); // the map keeps the last external at an address
	EXPECT_EQ(matched.function("b")->address(), ccc::INVALID_ADDRESS);
	EXPECT_EQ(matched.warnings, std::vector<std::string>{"Discarding address of function symbol 'b' as it is probably incorrect."});

	// One function per address and name, where a source file starts below it.
	const std::vector<TestMdebugSymbol> twice = {proc("f", 0x1000), end_of("f", 8), proc("g", 0x1004), end_of("g", 4), proc("f", 0x1000), end_of("f", 8)};
	struct Case {
		const char* what;
		ccc::u32 file_address;
		ccc::u32 flags;
		size_t functions;
		std::vector<ccc::u32> f_addresses;
	};
	// With the flag and a file starting below 0x1000, the first "f" keeps the address and the
	// repeat loses it. Without the flag, or with the file starting exactly at 0x1000, the later
	// one wins. Dropping functions without an address leaves one "f" and "g", hence 2.
	const Case cases[] = {
		{"file below", 0x800, ccc::ONE_FUNCTION_PER_ADDRESS, 3, {0x1000, ccc::INVALID_ADDRESS}},
		{"file at the address", 0x1000, ccc::ONE_FUNCTION_PER_ADDRESS, 3, {ccc::INVALID_ADDRESS, 0x1000}},
		{"file below, dropped", 0x800, ccc::ONE_FUNCTION_PER_ADDRESS | ccc::DROP_ADDRESSLESS_FUNCTIONS, 2, {0x1000}},
		{"without the flag", 0x800, 0, 3, {ccc::INVALID_ADDRESS, 0x1000}},
	};
	for (const Case& c : cases) {
		MdebugImport import({mdebug_test_file(twice, c.file_address)}, {proc("g", 0x1004)}, c.flags);
		ASSERT_EQ(import.error, "") << c.what;
		EXPECT_EQ(import.database.functions.size(), c.functions) << c.what;
		// Filled in database order, so the position of INVALID_ADDRESS tells which of the two
		// functions named "f" lost its address.
		std::vector<ccc::u32> f_addresses;
		for (const ccc::Function& function : import.database.functions) {
			if (function.name() == "f")
				f_addresses.push_back(function.address());
		}
		EXPECT_EQ(f_addresses, c.f_addresses) << c.what;
	}

	// Nothing at all; the interrupt flag.
	MdebugImport empty({}, {});
	// A table without files is valid input and gives an empty database, not an error.
	EXPECT_EQ(empty.error, "");
	EXPECT_EQ(empty.database.source_files.size(), 0u);
	// Set before the import begins, so the import must stop before it adds a source file or a
	// function.
	std::atomic_bool interrupt = true;
	MdebugImport interrupted({mdebug_test_file(twice)}, {}, 0, std::nullopt, &interrupt);
	EXPECT_EQ(interrupted.error, "Operation interrupted by user.");
	EXPECT_EQ(interrupted.database.source_files.size(), 0u);
	EXPECT_EQ(interrupted.database.functions.size(), 0u);
}
