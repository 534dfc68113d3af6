/*
 * Checks the symbol database through its public calls, from the handles and indexes of single
 * lists up to lookups, merging and destruction across several kinds of symbol. Every test starts
 * from a DatabaseFixture, whose make() creates a symbol under the fixture's one source and returns
 * a pointer into the list. The next change to that list may invalidate the pointer, so tests that
 * create more symbols keep the handle and look the symbol up again. Handles come from a counter
 * shared by all databases, so the tests compare them with one another rather than with fixed
 * numbers.
 */
#include "ccc/ast.h"
#include "ccc/symbol_database.h"

#include <gtest/gtest.h>

namespace {

// A database with one symbol source for the symbols the tests create.
struct DatabaseFixture {
	ccc::SymbolDatabase database;
	// Set by the constructor and given to every symbol that make() creates, so destroying by this
	// source reaches all of them.
	ccc::SymbolSourceHandle source;

	DatabaseFixture()
	{
		// Creates the source, as a new database has none of that name. The source is a symbol too,
		// so a fixture's database holds one symbol before a test adds any.
		ccc::Result<ccc::SymbolSourceHandle> result = database.get_symbol_source("Test Source");
		// EXPECT and not ASSERT: a fatal assertion contains a return statement that constructors,
		// and functions with a result such as make(), cannot compile.
		EXPECT_TRUE(result.success());
		source = *result;
	}

	// Works for every list of the database. The defaults give a symbol with no address, size 0 and
	// no module. The list owns the symbol; the caller must not delete it or hold the pointer past
	// the next creation in the same list.
	template <typename SymbolType>
	SymbolType* make(ccc::SymbolList<SymbolType>& list, const char* name, ccc::u32 address = ccc::INVALID_ADDRESS,
		ccc::u32 size = 0, const ccc::Module* module_symbol = nullptr)
	{
		// With a module, the address counts from the module's own: 0x20 in a module at 0x100000 is
		// stored as 0x100020.
		ccc::Result<SymbolType*> symbol = list.create_symbol(name, address, source, module_symbol);
		EXPECT_TRUE(symbol.success());
		(*symbol)->set_size(size);
		return *symbol;
	}
};

// Builds a struct with a single signed 32-bit field at offset 0. Two structs with the same field
// name compare as equal, and different names make the comparison fail with the reason "name",
// which the data type test depends on.
std::unique_ptr<ccc::ast::Node> make_struct_with_int_field(const char* field_name)
{
	auto node = std::make_unique<ccc::ast::StructOrUnion>();
	auto field = std::make_unique<ccc::ast::BuiltIn>();
	field->name = field_name;
	field->bclass = ccc::ast::BuiltInClass::SIGNED_32;
	field->offset_bytes = 0;
	node->fields.emplace_back(std::move(field));
	return node;
}

// Writes both of its arguments into the result, so a test can read back what the database passed:
// "foo__Fi" with options 33 gives "demangled:foo__Fi:33".
char* fake_demangle(const char* mangled, int options)
{
	std::string text = std::string("demangled:") + mangled + ":" + std::to_string(options);
	// Like the real cplus_demangle, this returns malloc'd memory that passes to the caller. The
	// buffer of text cannot be returned, as it dies with this function. The extra byte holds the
	// terminating zero.
	char* result = static_cast<char*>(malloc(text.size() + 1));
	memcpy(result, text.c_str(), text.size() + 1);
	return result;
}

} // namespace

TEST(CccSymbols, HandlesAreUniqueAcrossDatabasesAndIncrease)
{
	DatabaseFixture a;
	DatabaseFixture b;
	ccc::Function* first = a.make(a.database.functions, "first");
	const ccc::u32 first_handle = first->handle().value;
	ccc::Function* second = b.make(b.database.functions, "second");
	// Handles grow across databases, not just within one. A handle from b therefore cannot name a
	// symbol in a by accident, and lists can be merged without renumbering.
	EXPECT_GT(second->handle().value, first_handle);
	EXPECT_EQ(a.database.functions.symbol_from_handle(second->handle()), nullptr);
	EXPECT_FALSE(ccc::FunctionHandle().valid());
	// Zero is a proper handle value, and a default-constructed handle holds another one that
	// counts as invalid. Comparing a handle with 0 is thus no test for validity.
	EXPECT_TRUE(ccc::FunctionHandle(0).valid());
	EXPECT_EQ(a.database.functions.symbol_from_handle(ccc::FunctionHandle()), nullptr);
}

// The kind decides which indexes a symbol enters. Functions go into the name index and, if they
// have an address, the address index; local variables are indexed by address but not by name, and
// parameter variables by neither.
TEST(CccSymbols, CreationFillsTheIndexesOfItsKind)
{
	DatabaseFixture f;
	ccc::Function* no_address = f.make(f.database.functions, "floating");
	const ccc::FunctionHandle no_address_handle = no_address->handle();
	EXPECT_EQ(f.database.functions.symbol_from_handle(no_address_handle)->name(), "floating");
	EXPECT_EQ(f.database.functions.handles_from_name("floating").begin()->second, no_address_handle);
	EXPECT_TRUE(f.database.functions.address_to_handle().empty());
	// Even the highest address finds nothing, because a symbol without an address is missing from
	// the index that overlap lookups use.
	EXPECT_EQ(f.database.symbol_overlapping_address(0xffffffff), nullptr);

	f.make(f.database.local_variables, "local", 0x100, 4);
	EXPECT_TRUE(f.database.local_variables.handles_from_name("local").empty());
	EXPECT_EQ(f.database.local_variables.address_to_handle().size(), 1u);

	f.make(f.database.parameter_variables, "param", 0x100, 4);
	EXPECT_TRUE(f.database.parameter_variables.handles_from_name("param").empty());
	EXPECT_TRUE(f.database.parameter_variables.address_to_handle().empty());

	// A symbol source is its own source, and a module its own module.
	ccc::SymbolSource* source = f.database.symbol_sources.symbol_from_handle(f.source);
	ASSERT_NE(source, nullptr);
	// Through this self-reference a source or module symbol goes together with its contents when
	// they are destroyed, as the destruction test below expects.
	EXPECT_EQ(source->source(), f.source);
	ccc::Module* module_symbol = f.make(f.database.modules, "module");
	EXPECT_EQ(module_symbol->module_handle(), module_symbol->handle());
}

// The module's address is added only if both it and the symbol's address are valid; otherwise the
// given address is stored unchanged.
TEST(CccSymbols, ModuleAddressesShiftTheSymbolsMadeInThem)
{
	DatabaseFixture f;
	const ccc::ModuleHandle based_handle = f.make(f.database.modules, "based", 0x100000)->handle();
	const ccc::ModuleHandle unbased_handle = f.make(f.database.modules, "unbased")->handle();
	// Fetched once both modules exist, since creating the second may move the first.
	const ccc::Module* based = f.database.modules.symbol_from_handle(based_handle);
	const ccc::Module* unbased = f.database.modules.symbol_from_handle(unbased_handle);

	struct Case {
		const ccc::Module* module_symbol;
		ccc::u32 address;
		ccc::u32 expected;
	};
	// In the third case 0x100000 + 0xfff00000 is 0x100000000, whose low 32 bits are 0.
	// INVALID_ADDRESS has to pass through unshifted, or a symbol without an address would seem to
	// have one.
	const Case cases[] = {
		{based, 0x20, 0x100020},
		{based, ccc::INVALID_ADDRESS, ccc::INVALID_ADDRESS},
		{based, 0xfff00000, 0x00000000}, // 32-bit wrap-around
		{unbased, 0x20, 0x20},
		{nullptr, 0x20, 0x20},
	};
	for (const Case& c : cases) {
		ccc::Function* function = f.make(f.database.functions, "f", c.address, 0, c.module_symbol);
		EXPECT_EQ(function->address(), c.expected);
		// The module is recorded whether or not its address was added, so belonging to a module
		// does not depend on addresses.
		EXPECT_EQ(function->module_handle(), c.module_symbol ? c.module_symbol->handle() : ccc::ModuleHandle());
	}
}

TEST(CccSymbols, SetTypeAdvancesTheGenerationAndKeepsTheMark)
{
	DatabaseFixture f;
	ccc::DataType* type = f.make(f.database.data_types, "type");
	EXPECT_EQ(type->generation(), 0u);
	type->set_type(std::make_unique<ccc::ast::BuiltIn>());
	// Setting null counts as a change as well: two calls take the generation from 0 to 2, though
	// no type is left at the end.
	type->set_type(nullptr);
	EXPECT_EQ(type->generation(), 2u);
	EXPECT_EQ(type->type(), nullptr);

	// The destruction mark shares the generation's word and survives a type change.
	type->mark_for_destruction();
	type->set_type(std::make_unique<ccc::ast::BuiltIn>());
	// Reads 3 and not some larger number, so generation() leaves out the bit of the mark.
	EXPECT_EQ(type->generation(), 3u);
	EXPECT_TRUE(type->is_marked_for_destruction());
}

// The demangled text becomes the symbol's name, while the name as it was given stays available
// from mangled_name(), demangled or not.
TEST(CccSymbols, DemanglingOnCreation)
{
	DatabaseFixture f;
	ccc::DemanglerFunctions demangler;
	// A default-constructed DemanglerFunctions, as the last case passes, lacks this pointer, and
	// names are then stored as they come.
	demangler.cplus_demangle = fake_demangle;

	struct Case {
		ccc::u32 flags;
		bool with_demangler;
		const char* expected_name;
	};
	// The number after the last colon is the options value that reached the demangler. Parameters
	// alone give 1 and parameters with the return type 33, so the second flag adds 32.
	// DONT_DEMANGLE_NAMES wins over any other flag set with it.
	const Case cases[] = {
		{0, true, "demangled:foo__Fi:0"},
		{ccc::DEMANGLE_PARAMETERS, true, "demangled:foo__Fi:1"},
		{ccc::DEMANGLE_PARAMETERS | ccc::DEMANGLE_RETURN_TYPE, true, "demangled:foo__Fi:33"},
		{ccc::DONT_DEMANGLE_NAMES | ccc::DEMANGLE_PARAMETERS, true, "foo__Fi"},
		{0, false, "foo__Fi"},
	};
	for (const Case& c : cases) {
		// All rounds use the address 0x100, and the last two also end up with the same name. Lists
		// accept such duplicates, so each round makes a new symbol instead of failing.
		ccc::Result<ccc::Function*> function = f.database.functions.create_symbol(
			"foo__Fi", f.source, nullptr, 0x100, c.flags, c.with_demangler ? demangler : ccc::DemanglerFunctions());
		ASSERT_TRUE(function.success());
		EXPECT_EQ((*function)->name(), c.expected_name);
		EXPECT_EQ((*function)->mangled_name(), "foo__Fi");
	}

	ccc::Result<ccc::GlobalVariable*> global =
		f.database.global_variables.create_symbol("g__1A", f.source, nullptr, 0x200, 0, demangler);
	ASSERT_TRUE(global.success());
	EXPECT_EQ((*global)->name(), "demangled:g__1A:0");
	EXPECT_EQ((*global)->mangled_name(), "g__1A");

	// Labels ignore the demangler.
	ccc::Result<ccc::Label*> label = f.database.labels.create_symbol("l__Fi", f.source, nullptr, 0x300, 0, demangler);
	ASSERT_TRUE(label.success());
	EXPECT_EQ((*label)->name(), "l__Fi");
}

// The whole name has to match, and case counts: ".text" is code, but ".TEXT" and ".text.startup"
// are not, and ".lit4x" is not data although ".lit4" is. A name outside both sets is neither code
// nor data.
TEST(CccSymbols, SectionKinds)
{
	DatabaseFixture f;
	struct Case {
		const char* name;
		bool code;
		bool data;
	};
	const Case cases[] = {
		{".text", true, false}, {".TEXT", false, false}, {".text.startup", false, false}, {".bss", false, true},
		{".data", false, true}, {".lit", false, true}, {".lit4", false, true}, {".lit8", false, true},
		{".lit4x", false, false}, {".rdata", false, true}, {".rodata", false, true}, {".sbss", false, true},
		{".sdata", false, true}, {".sndata", false, false}, {"", false, false},
	};
	for (const Case& c : cases) {
		ccc::Section* section = f.make(f.database.sections, c.name);
		EXPECT_EQ(section->contains_code(), c.code) << c.name;
		EXPECT_EQ(section->contains_data(), c.data) << c.name;
	}
}

// A parent's list and its children's back links change together. Setting a list clears the links
// of the old children that still name this parent, then links the new ones.
TEST(CccSymbols, RelinkingChildren)
{
	DatabaseFixture f;
	const ccc::ParameterVariableHandle p1 = f.make(f.database.parameter_variables, "p1")->handle();
	const ccc::ParameterVariableHandle p2 = f.make(f.database.parameter_variables, "p2")->handle();
	const ccc::FunctionHandle first_handle = f.make(f.database.functions, "first")->handle();
	const ccc::FunctionHandle second_handle = f.make(f.database.functions, "second")->handle();
	ccc::Function* first = f.database.functions.symbol_from_handle(first_handle);
	ccc::Function* second = f.database.functions.symbol_from_handle(second_handle);

	// The third handle is invalid, and the fourth is valid but belongs to no symbol. Both are
	// passed over when linking and do not make the call fail.
	first->set_parameter_variables(std::vector{p1, p2, ccc::ParameterVariableHandle(), ccc::ParameterVariableHandle(0xfffffff0)}, f.database);
	EXPECT_EQ(f.database.parameter_variables.symbol_from_handle(p1)->function(), first_handle);
	EXPECT_EQ(f.database.parameter_variables.symbol_from_handle(p2)->function(), first_handle);
	EXPECT_EQ(first->parameter_variables()->size(), 4u); // handles without a symbol stay in the list

	// p1 moves to the second function; replacing the first's list leaves it there.
	second->set_parameter_variables(std::vector{p1}, f.database);
	// The first function's old list still holds p1, whose link already names the second function.
	// Clearing that link unchecked would cut p1 off from a parent that still lists it.
	first->set_parameter_variables(std::vector<ccc::ParameterVariableHandle>{}, f.database);
	EXPECT_EQ(f.database.parameter_variables.symbol_from_handle(p1)->function(), second_handle);
	EXPECT_EQ(f.database.parameter_variables.symbol_from_handle(p2)->function(), ccc::FunctionHandle());
	// An empty list is still a list, so has_value() stays true here, unlike after nullopt below.
	EXPECT_TRUE(first->parameter_variables().has_value());

	// An absent list unlinks and links nothing.
	second->set_parameter_variables(std::nullopt, f.database);
	EXPECT_FALSE(second->parameter_variables().has_value());
	EXPECT_EQ(f.database.parameter_variables.symbol_from_handle(p1)->function(), ccc::FunctionHandle());

	const ccc::SourceFileHandle file_handle = f.make(f.database.source_files, "a.c")->handle();
	ccc::SourceFile* file = f.database.source_files.symbol_from_handle(file_handle);
	// Source files follow the same rule for their functions, with source_file() as the back link.
	file->set_functions({first_handle}, f.database);
	EXPECT_EQ(f.database.functions.symbol_from_handle(first_handle)->source_file(), file_handle);
	file->set_functions({}, f.database);
	EXPECT_EQ(f.database.functions.symbol_from_handle(first_handle)->source_file(), ccc::SourceFileHandle());
}

// An overlap lookup tries a single candidate, the symbol with the nearest start at or below the
// address. If that one does not reach the address the answer is null, even where an earlier,
// larger symbol covers it.
TEST(CccSymbolLists, AddressLookupsAndTieBreaks)
{
	DatabaseFixture f;
	// These two start together but end at 0x110 and 0x180, so the lookups can be told apart: the
	// first handle at 0x100 is a's, while the overlap lookup gives b.
	const ccc::FunctionHandle a = f.make(f.database.functions, "a", 0x100, 0x10)->handle();
	const ccc::FunctionHandle b = f.make(f.database.functions, "b", 0x100, 0x80)->handle();
	f.make(f.database.functions, "zero", 0x400, 0);
	f.make(f.database.functions, "wraps", 0xfffffff0, 0x20);
	f.make(f.database.functions, "big", 0x1000, 0x1000);
	f.make(f.database.functions, "small", 0x1800, 0x10);

	auto& functions = f.database.functions;
	EXPECT_EQ(functions.first_handle_from_starting_address(0x100), a); // the first created
	// 0x104 lies inside both functions, but this lookup accepts exact starting addresses only.
	EXPECT_FALSE(functions.first_handle_from_starting_address(0x104).valid());
	auto range = functions.handles_from_starting_address(0x100);
	std::vector<ccc::FunctionHandle> at_0x100;
	for (const auto& [address, handle] : range)
		at_0x100.push_back(handle);
	// Entries with equal addresses keep the order of creation, which both tie-breaks rest on.
	EXPECT_EQ(at_0x100, (std::vector{a, b}));

	struct Case {
		ccc::u32 address;
		const char* expected; // null: nothing overlaps
	};
	// Ends are exclusive: b covers 0x100 to 0x17f, so 0x180 is already outside. For 0x1810 the
	// nearest start is that of "small" at 0x1800, which ends exactly there, although "big" runs on
	// to 0x1fff. For 0x1200 "small" starts too high to be tried, so "big" is found.
	const Case cases[] = {
		{0x100, "b"}, // only the last inserted at the nearest address is tried
		{0x150, "b"},
		{0x180, nullptr},
		{0x400, nullptr}, // a symbol of size 0 covers nothing, not even its start
		{0xfffffff8, nullptr}, // its end wraps round to 0x10
		{0x1810, nullptr}, // the nearest symbol below does not reach, the bigger earlier one is not tried
		{0x1200, "big"},
		{0x50, nullptr},
	};
	for (const Case& c : cases) {
		const ccc::Function* function = functions.symbol_overlapping_address(c.address);
		if (c.expected) {
			ASSERT_NE(function, nullptr) << std::hex << c.address;
			EXPECT_EQ(function->name(), c.expected) << std::hex << c.address;
		} else {
			EXPECT_EQ(function, nullptr) << std::hex << c.address;
		}
	}
}

TEST(CccSymbolLists, MovesMergesAndDestruction)
{
	DatabaseFixture f;
	auto& functions = f.database.functions;
	const ccc::FunctionHandle moved = f.make(functions, "moved", 0x100)->handle();

	// A move to the address the symbol already has succeeds and must not add a second index entry.
	EXPECT_TRUE(functions.move_symbol(moved, 0x100));
	EXPECT_EQ(functions.address_to_handle().size(), 1u);
	EXPECT_TRUE(functions.move_symbol(moved, 0x200));
	EXPECT_FALSE(functions.first_handle_from_starting_address(0x100).valid());
	EXPECT_EQ(functions.first_handle_from_starting_address(0x200), moved);
	// This move only takes the symbol's entry out of the address index; there is no address to
	// enter instead.
	EXPECT_TRUE(functions.move_symbol(moved, ccc::INVALID_ADDRESS));
	EXPECT_TRUE(functions.address_to_handle().empty());
	// False means that no symbol in the list has this handle.
	EXPECT_FALSE(functions.move_symbol(ccc::FunctionHandle(0xfffffff0), 0x300));

	// Merging interleaves by handle: 1 and 5 with 3 gives 1, 3, 5.
	DatabaseFixture other;
	ccc::SymbolList<ccc::Label> left;
	ccc::SymbolList<ccc::Label> right;
	// The symbols are created by turns in the two lists, so that their handles rise from h1 over
	// h3 to h5 and neither list's range lies wholly before the other's.
	const ccc::LabelHandle h1 = (*left.create_symbol("one", 0x10, f.source, nullptr))->handle();
	const ccc::LabelHandle h3 = (*right.create_symbol("three", 0x30, f.source, nullptr))->handle();
	const ccc::LabelHandle h5 = (*left.create_symbol("five", 0x10, f.source, nullptr))->handle();
	// Appending the right list would leave the order 1, 5, 3 and break the rule that a list is
	// sorted by handle.
	left.merge_from(right);
	ASSERT_EQ(left.size(), 3u);
	EXPECT_EQ(left.symbol_at(0).handle(), h1);
	EXPECT_EQ(left.symbol_at(1).handle(), h3);
	EXPECT_EQ(left.symbol_at(2).handle(), h5);
	EXPECT_EQ(right.size(), 0u);
	EXPECT_TRUE(right.address_to_handle().empty());
	EXPECT_TRUE(right.handles_from_name("three").empty());
	// "one" and "five" both start at 0x10. The older one still answers, so the merge keeps the
	// order among equal addresses too.
	EXPECT_EQ(left.first_handle_from_starting_address(0x10), h1);
	EXPECT_EQ(left.first_handle_from_starting_address(0x30), h3);
	EXPECT_EQ(left.handles_from_name("five").begin()->second, h5);
	EXPECT_EQ(left.address_to_handle().size(), 3u);

	// Two-phase destruction: marked symbols go in one pass, with their index entries.
	left.symbol_from_handle(h3)->mark_for_destruction();
	left.symbol_from_handle(h1)->mark_for_destruction();
	// Marking removes nothing yet, which is why h1 could still be looked up after h3 was marked.
	EXPECT_EQ(left.size(), 3u);
	left.destroy_marked_symbols();
	ASSERT_EQ(left.size(), 1u);
	EXPECT_EQ(left.symbol_at(0).handle(), h5);
	// Only h1's own entry at 0x10 was removed, not all entries at that address, so h5 moves up to
	// first place.
	EXPECT_EQ(left.first_handle_from_starting_address(0x10), h5);
	EXPECT_TRUE(left.handles_from_name("one").empty());
	EXPECT_EQ(left.symbol_from_handle(h1), nullptr);
}

TEST(CccSymbolDatabase, SymbolSources)
{
	DatabaseFixture f;
	// A name that exists gives back its handle, so repeated requests do not multiply the sources.
	ccc::Result<ccc::SymbolSourceHandle> again = f.database.get_symbol_source("Test Source");
	ASSERT_TRUE(again.success());
	EXPECT_EQ(*again, f.source);
	EXPECT_EQ(f.database.symbol_sources.size(), 1u);
	ccc::Result<ccc::SymbolSourceHandle> other = f.database.get_symbol_source("Other");
	ASSERT_TRUE(other.success());
	EXPECT_NE(*other, f.source);
	EXPECT_EQ(f.database.symbol_count(), 2u);
}

// These lookups go through the lists in a fixed order of kinds. The mask chooses which lists take
// part, and the optional pointer receives the kind of the symbol found.
TEST(CccSymbolDatabase, CrossKindLookups)
{
	DatabaseFixture f;
	f.make(f.database.functions, "func", 0x100, 0x10);
	f.make(f.database.global_variables, "global", 0x100, 0x40);
	f.make(f.database.labels, "label", 0x200);
	f.make(f.database.functions, "later", 0x200, 4);
	f.make(f.database.data_types, "type_name");
	// Covers 0x0 to 0xffff and with that every address asked for below, so it answers an overlap
	// lookup wherever no earlier kind does.
	f.make(f.database.source_files, "file.c", 0x0, 0x10000);

	using namespace ccc;
	struct StartCase {
		u32 address;
		u32 mask;
		const char* expected;
		SymbolKind kind;
	};
	// At 0x200 the label was created first and is also written first in the mask, yet the function
	// is found: only the fixed order of kinds decides.
	const StartCase start_cases[] = {
		{0x100, FUNCTION | GLOBAL_VARIABLE, "func", FUNCTION},
		{0x100, GLOBAL_VARIABLE, "global", GLOBAL_VARIABLE},
		{0x200, LABEL | FUNCTION, "later", FUNCTION},
		{0x200, LABEL, "label", LABEL},
		{0x100, DATA_TYPE | MODULE, nullptr, DATA_TYPE},
	};
	for (const StartCase& c : start_cases) {
		// Starts as a kind that no case expects, so a lookup that wrongly writes to it on a miss
		// would show.
		SymbolKind kind = SYMBOL_SOURCE;
		const Symbol* symbol = f.database.symbol_starting_at_address(c.address, c.mask, &kind);
		if (!c.expected) {
			EXPECT_EQ(symbol, nullptr);
			EXPECT_EQ(kind, SYMBOL_SOURCE); // left unchanged
			continue;
		}
		ASSERT_NE(symbol, nullptr);
		EXPECT_EQ(symbol->name(), c.expected);
		EXPECT_EQ(kind, c.kind);
	}

	// After 0x100: the function and the label at 0x200 tie, and the function's kind comes first.
	SymbolKind kind = SYMBOL_SOURCE;
	// The search is for starts strictly above the address, so the two symbols at 0x100 itself do
	// not count.
	const Symbol* after = f.database.symbol_after_address(0x100, ~0u, &kind);
	ASSERT_NE(after, nullptr);
	EXPECT_EQ(after->name(), "later");
	EXPECT_EQ(kind, FUNCTION);
	// 0x180 is nearer than 0x200, so this label now wins over the function. The order of kinds
	// settles ties only.
	f.make(f.database.labels, "closer", 0x180);
	after = f.database.symbol_after_address(0x100, ~0u, &kind);
	ASSERT_NE(after, nullptr);
	EXPECT_EQ(after->name(), "closer");
	EXPECT_EQ(kind, LABEL);
	// "later" starts at 0x200 itself, which is not after it.
	EXPECT_EQ(f.database.symbol_after_address(0x200, FUNCTION), nullptr);

	// Overlaps: earlier kinds win, even when a later kind's symbol starts closer.
	const Symbol* overlapping = f.database.symbol_overlapping_address(0x130, ~0u, &kind);
	ASSERT_NE(overlapping, nullptr);
	// "func" ends at 0x110 and misses 0x130, while "global" reaches up to 0x140. "file.c" covers
	// the address as well, but its kind comes later.
	EXPECT_EQ(overlapping->name(), "global");
	overlapping = f.database.symbol_overlapping_address(0x108, ~0u, &kind);
	EXPECT_EQ(overlapping->name(), "func");
	overlapping = f.database.symbol_overlapping_address(0x5000, ~0u, &kind);
	ASSERT_NE(overlapping, nullptr);
	EXPECT_EQ(overlapping->name(), "file.c");
	EXPECT_EQ(kind, SOURCE_FILE);

	// By name: data types are not searched.
	EXPECT_EQ(f.database.symbol_with_name("type_name", DATA_TYPE), nullptr);
	EXPECT_EQ(f.database.symbol_with_name("type_name"), nullptr);
	const Symbol* named = f.database.symbol_with_name("label", ~0u, &kind);
	ASSERT_NE(named, nullptr);
	EXPECT_EQ(kind, LABEL);
}

TEST(CccSymbolDatabase, DestroyByModuleAndBySource)
{
	DatabaseFixture f;
	ccc::SymbolDatabase& db = f.database;
	const ccc::ModuleHandle module_handle = f.make(db.modules, "mod")->handle();
	const ccc::ParameterVariableHandle param = f.make(db.parameter_variables, "param")->handle();
	const ccc::LocalVariableHandle local = f.make(db.local_variables, "local", 0x10)->handle();
	// Only the function is made inside the module. The parameter and the local belong to no
	// module, so destroying the module could reach them only as the function's descendants.
	ccc::Function* function = f.make(db.functions, "func", 0x100, 4, db.modules.symbol_from_handle(module_handle));
	const ccc::FunctionHandle function_handle = function->handle();
	function->set_parameter_variables(std::vector{param}, db);
	function->set_local_variables(std::vector{local}, db);

	// Without descendants the parameter and the local stay, naming the destroyed function.
	db.destroy_symbols_from_module(module_handle, false);
	EXPECT_EQ(db.modules.symbol_from_handle(module_handle), nullptr);
	EXPECT_EQ(db.functions.symbol_from_handle(function_handle), nullptr);
	ASSERT_NE(db.parameter_variables.symbol_from_handle(param), nullptr);
	// The link is not reset when the function goes; it holds a handle that no longer finds a
	// symbol.
	EXPECT_EQ(db.parameter_variables.symbol_from_handle(param)->function(), function_handle);
	ASSERT_NE(db.local_variables.symbol_from_handle(local), nullptr);

	// By source with descendants: what a destroyed source file lists goes, whatever its source.
	ccc::Result<ccc::SymbolSourceHandle> other_source = db.get_symbol_source("Other");
	ASSERT_TRUE(other_source.success());
	ccc::Function* other_function = *db.functions.create_symbol("other", 0x300, *other_source, nullptr);
	const ccc::FunctionHandle other_handle = other_function->handle();
	other_function->set_parameter_variables(std::vector{param}, db);
	ccc::GlobalVariable* other_global = *db.global_variables.create_symbol("g", 0x400, *other_source, nullptr);
	const ccc::GlobalVariableHandle global_handle = other_global->handle();
	// Shares its source with "other" and "g" but is not listed by the file, so it shows that
	// descending does not spread to a whole source.
	const ccc::LabelHandle kept_label = (*db.labels.create_symbol("kept", 0x500, *other_source, nullptr))->handle();
	ccc::SourceFile* file = f.make(db.source_files, "file.c");
	// "other" and "g" have the other source, so only their place in these lists can make them go
	// when the first source is destroyed.
	file->set_functions({other_handle}, db);
	file->set_global_variables({global_handle}, db);

	db.destroy_symbols_from_source(f.source, true);
	EXPECT_EQ(db.functions.symbol_from_handle(other_handle), nullptr);
	EXPECT_EQ(db.global_variables.symbol_from_handle(global_handle), nullptr);
	EXPECT_EQ(db.parameter_variables.symbol_from_handle(param), nullptr);
	EXPECT_EQ(db.local_variables.symbol_from_handle(local), nullptr);
	EXPECT_NE(db.labels.symbol_from_handle(kept_label), nullptr);
	EXPECT_EQ(db.symbol_sources.symbol_from_handle(f.source), nullptr); // the source is its own source

	db.clear();
	// Clearing also takes what the calls above left, such as the kept label and the second source.
	EXPECT_EQ(db.symbol_count(), 0u);
}

TEST(CccSymbolDatabase, MergeFromEmptiesTheOther)
{
	DatabaseFixture a;
	DatabaseFixture b;
	a.make(a.database.functions, "a", 0x100);
	b.make(b.database.functions, "b", 0x200);
	b.make(b.database.labels, "l", 0x300);
	// Taken beforehand because the merge empties b. Two symbols in a and three in b give 5,
	// counting both sources: sources of the same name are not joined by a merge.
	const ccc::u32 total = a.database.symbol_count() + b.database.symbol_count();
	a.database.merge_from(b.database);
	EXPECT_EQ(a.database.symbol_count(), total);
	EXPECT_EQ(b.database.symbol_count(), 0u);
	EXPECT_NE(a.database.symbol_with_name("b"), nullptr);
	EXPECT_NE(a.database.symbol_starting_at_address(0x300), nullptr);
}

// A new type is stored and returned. If the group already has an equal type of that name, the call
// succeeds with a null pointer and adds the file to the existing type instead.
TEST(CccSymbolDatabase, DataTypesMergeWithinTheirGroup)
{
	DatabaseFixture f;
	ccc::SymbolDatabase& db = f.database;
	// Pointers into a list last only until its next change: keep the handles.
	const ccc::SourceFileHandle a = f.make(db.source_files, "a.c")->handle();
	const ccc::SourceFileHandle b = f.make(db.source_files, "b.c")->handle();
	const ccc::SourceFileHandle c = f.make(db.source_files, "c.c")->handle();
	ccc::SymbolGroup group;
	group.source = f.source;

	// Builds a new struct each time, as the call takes ownership of it, and looks the file up
	// afresh by its handle.
	auto create = [&](ccc::SourceFileHandle file, const char* field, ccc::StabsTypeNumber number) {
		return db.create_data_type_if_unique(make_struct_with_int_field(field), number, "Point",
			*db.source_files.symbol_from_handle(file), group);
	};

	ccc::Result<ccc::DataType*> first = create(a, "x", {1, 5});
	ASSERT_TRUE(first.success());
	ASSERT_NE(*first, nullptr);
	const ccc::DataTypeHandle first_handle = (*first)->handle();
	// Each file maps its own type numbers to handles, so {1, 5} in a.c and {2, 7} in b.c can lead
	// to one shared type.
	EXPECT_EQ(db.source_files.symbol_from_handle(a)->stabs_type_number_to_handle.at({1, 5}), first_handle);

	// The same definition in another file merges into the first data type.
	ccc::Result<ccc::DataType*> same = create(b, "x", {2, 7});
	ASSERT_TRUE(same.success());
	// Null inside a successful result means merged, not failed, so callers have to check both.
	EXPECT_EQ(*same, nullptr);
	const ccc::DataType* merged = db.data_types.symbol_from_handle(first_handle);
	EXPECT_EQ(merged->files, (std::vector{a, b}));
	EXPECT_EQ(db.source_files.symbol_from_handle(b)->stabs_type_number_to_handle.at({2, 7}), first_handle);

	// A different definition of the name makes a second type carrying the comparison's reason.
	ccc::Result<ccc::DataType*> different = create(c, "y", {-1, -1});
	ASSERT_TRUE(different.success());
	ASSERT_NE(*different, nullptr);
	// The reason is written to both sides of the failed comparison, the new type and the one
	// already there.
	EXPECT_STREQ((*different)->compare_fail_reason, "name");
	EXPECT_STREQ(db.data_types.symbol_from_handle(first_handle)->compare_fail_reason, "name");
	EXPECT_TRUE(db.source_files.symbol_from_handle(c)->stabs_type_number_to_handle.empty());
	EXPECT_EQ(db.data_types.size(), 2u);

	// Another group never merges with this one's types.
	ccc::Result<ccc::SymbolSourceHandle> other = db.get_symbol_source("Other Group");
	ASSERT_TRUE(other.success());
	ccc::SymbolGroup other_group;
	other_group.source = *other;
	ccc::Result<ccc::DataType*> elsewhere = db.create_data_type_if_unique(make_struct_with_int_field("x"), {-1, -1},
		"Point", *db.source_files.symbol_from_handle(a), other_group);
	ASSERT_TRUE(elsewhere.success());
	ASSERT_NE(*elsewhere, nullptr);
	// The struct equals the first type, yet it is stored without a reason: types of another group
	// are not even compared.
	EXPECT_EQ((*elsewhere)->compare_fail_reason, nullptr);
	EXPECT_EQ(db.data_types.size(), 3u);
}

TEST(CccSymbolDatabase, GroupMembership)
{
	DatabaseFixture f;
	ccc::Module* module_symbol = f.make(f.database.modules, "mod");
	const ccc::ModuleHandle module_handle = module_symbol->handle();
	ccc::Function* in_module = f.make(f.database.functions, "in", 0x10, 0, f.database.modules.symbol_from_handle(module_handle));
	const ccc::FunctionHandle in_handle = in_module->handle();
	const ccc::FunctionHandle out_handle = f.make(f.database.functions, "out", 0x20)->handle();

	ccc::SymbolGroup with_module{f.source, f.database.modules.symbol_from_handle(module_handle)};
	ccc::SymbolGroup without_module{f.source, nullptr};
	ccc::SymbolGroup other_source{ccc::SymbolSourceHandle(0xfffffff0), nullptr};
	const ccc::Function& in = *f.database.functions.symbol_from_handle(in_handle);
	const ccc::Function& out = *f.database.functions.symbol_from_handle(out_handle);
	EXPECT_TRUE(with_module.is_in_group(in));
	EXPECT_FALSE(with_module.is_in_group(out));
	// A group without a module takes only symbols that have none; null does not stand for any
	// module.
	EXPECT_FALSE(without_module.is_in_group(in));
	EXPECT_TRUE(without_module.is_in_group(out));
	// Neither the group nor the symbol has a module, so the source alone decides here.
	EXPECT_FALSE(other_source.is_in_group(out));
}
