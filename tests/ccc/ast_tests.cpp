/*
 * Small type trees are built by hand and compared in pairs, and the tests check whether two trees
 * match, which side is preferred, and which reason is given for a difference. The helper functions
 * build nodes that are equal by default, so a test changes just the property it is about. Most
 * comparisons pass no database; the type name test fills one, because a name can be matched with a
 * struct only by looking up its definition. The last test covers the small conversions and setters
 * next to the comparison.
 */
#include "ccc/ast.h"

#include <gtest/gtest.h>

// The tests live in the tree's namespace (no using-directive: the test files share batches).
namespace ccc::ast {

namespace {

// The defaults give both sides of a comparison the same name and offset, so two nodes differ only
// in what a test sets on them.
std::unique_ptr<Node> builtin_node(BuiltInClass bclass, const char* name = "", ccc::s32 offset = -1)
{
	auto node = std::make_unique<BuiltIn>();
	node->bclass = bclass;
	node->name = name;
	node->offset_bytes = offset;
	return node;
}

// The element type is fixed, so two arrays with the same name and offset can differ only in their
// element count.
std::unique_ptr<Node> array_node(ccc::s32 count, const char* name, ccc::s32 offset)
{
	auto node = std::make_unique<Array>();
	node->element_type = builtin_node(BuiltInClass::SIGNED_32);
	node->element_count = count;
	node->name = name;
	node->offset_bytes = offset;
	return node;
}

// The second field sits at 16, right behind four 4-byte values. It stays there for any count, so a
// struct built with 5 elements differs from one built with 4 in the element count and not in an
// offset as well.
std::unique_ptr<StructOrUnion> two_field_struct(ccc::s32 count, const char* second_name)
{
	auto node = std::make_unique<StructOrUnion>();
	node->fields.emplace_back(array_node(count, "values", 0));
	node->fields.emplace_back(builtin_node(BuiltInClass::SIGNED_32, second_name, 16));
	return node;
}

// No value leaves the parameter list absent, while 0 creates an empty list. The two are kept apart
// because the comparison treats them as different.
std::unique_ptr<Function> function_node(std::optional<size_t> parameter_count)
{
	auto node = std::make_unique<Function>();
	node->return_type = builtin_node(BuiltInClass::VOID_TYPE);
	if (parameter_count.has_value()) {
		node->parameters.emplace();
		for (size_t i = 0; i < *parameter_count; i++)
			node->parameters->emplace_back(builtin_node(BuiltInClass::SIGNED_32));
	}
	return node;
}

} // namespace

// The last argument of compare_nodes decides whether names take part. Each pair is compared with
// it on, where the row's outcome is expected, and then with it off, where even the pairs with
// different names have to match.
TEST(CccAst, NamesOfIntrusiveFields)
{
	struct Case {
		const char* lhs;
		const char* rhs;
		bool lhs_vtable;
		bool rhs_vtable;
		CompareOutcomeKind expected;
	};
	const Case cases[] = {
		{"a", "a", false, false, COMPARE_MATCHES},
		{"$_0", "$_12", false, false, COMPARE_MATCHES}, // two compiler-made anonymous names
		{"$", "$_1", false, false, COMPARE_DIFFERS}, // one character is never anonymous
		{"$_", "$_", false, false, COMPARE_MATCHES},
		{"_vptr$Foo", "_vptr.Bar", true, true, COMPARE_MATCHES},
		{"_vptr$Foo", "_vptr.Bar", true, false, COMPARE_DIFFERS},
		{"", "", false, false, COMPARE_MATCHES},
	};
	for (const Case& c : cases) {
		std::unique_ptr<Node> lhs = builtin_node(BuiltInClass::SIGNED_32, c.lhs);
		std::unique_ptr<Node> rhs = builtin_node(BuiltInClass::SIGNED_32, c.rhs);
		// Differently spelled vtable pointer names match only when both nodes carry this flag; the
		// row with the flag on one side alone expects a difference.
		lhs->is_vtable_pointer = c.lhs_vtable;
		rhs->is_vtable_pointer = c.rhs_vtable;
		CompareOutcome outcome = compare_nodes(*lhs, *rhs, nullptr, true);
		EXPECT_EQ(outcome.kind, c.expected) << c.lhs << " / " << c.rhs;
		if (c.expected == COMPARE_DIFFERS) {
			EXPECT_STREQ(compare_reason_to_string(outcome.reason), "name");
		}
		// Without the intrusive fields the names do not count.
		EXPECT_EQ(compare_nodes(*lhs, *rhs, nullptr, false).kind, COMPARE_MATCHES);
	}
}

// A typedef against no storage class still matches, and the outcome favours the side that has the
// typedef, so swapping the sides swaps the favour. A typedef against extern is a real difference.
TEST(CccAst, StorageClassPreference)
{
	struct Case {
		StorageClass lhs;
		StorageClass rhs;
		CompareOutcomeKind expected;
	};
	const Case cases[] = {
		{SC_TYPEDEF, SC_NONE, COMPARE_MATCHES_FAVOUR_FIRST},
		{SC_NONE, SC_TYPEDEF, COMPARE_MATCHES_FAVOUR_SECOND},
		{SC_TYPEDEF, SC_EXTERN, COMPARE_DIFFERS},
		{SC_STATIC, SC_STATIC, COMPARE_MATCHES},
	};
	for (const Case& c : cases) {
		std::unique_ptr<Node> lhs = builtin_node(BuiltInClass::SIGNED_32);
		std::unique_ptr<Node> rhs = builtin_node(BuiltInClass::SIGNED_32);
		lhs->storage_class = c.lhs;
		rhs->storage_class = c.rhs;
		CompareOutcome outcome = compare_nodes(*lhs, *rhs, nullptr, true);
		EXPECT_EQ(outcome.kind, c.expected) << c.lhs << " " << c.rhs;
		if (c.expected == COMPARE_DIFFERS) {
			EXPECT_STREQ(compare_reason_to_string(outcome.reason), "storage class");
		}
	}
}

TEST(CccAst, ReasonsOfDifferences)
{
	struct Case {
		const char* what;
		std::unique_ptr<Node> lhs;
		std::unique_ptr<Node> rhs;
		const char* expected; // null: match
	};
	// A case owns its two nodes through unique pointers and so can be moved but not copied. The
	// larger trees are therefore built in a scope of their own and moved in.
	std::vector<Case> cases;
	cases.push_back({"descriptor", builtin_node(BuiltInClass::SIGNED_32), std::make_unique<Enum>(), "descriptor"});
	cases.push_back({"builtin", builtin_node(BuiltInClass::SIGNED_32), builtin_node(BuiltInClass::UNSIGNED_32), "builtin class"});
	cases.push_back({"offset", builtin_node(BuiltInClass::SIGNED_32, "a", 0), builtin_node(BuiltInClass::SIGNED_32, "a", 4), "relative offset"});
	cases.push_back({"absent vs empty parameters", function_node(std::nullopt), function_node(0), "function parameter"});
	cases.push_back({"empty parameters", function_node(0), function_node(0), nullptr});
	cases.push_back({"parameter count", function_node(1), function_node(2), "function paramaeter count"});
	// The first failing test names the difference: the element count of the first field, not the
	// name of the second.
	cases.push_back({"first failing test", two_field_struct(4, "a"), two_field_struct(5, "b"), "array element count"});
	cases.push_back({"equal structs", two_field_struct(4, "a"), two_field_struct(4, "a"), nullptr});
	{
		auto lhs = std::make_unique<StructOrUnion>();
		auto rhs = std::make_unique<StructOrUnion>();
		// Both sides are the same node class here; this flag alone is enough for a descriptor
		// difference. The pointer and reference case below works the same way.
		rhs->is_struct = false;
		cases.push_back({"struct vs union", std::move(lhs), std::move(rhs), "descriptor"});
	}
	{
		auto lhs = std::make_unique<Enum>();
		auto rhs = std::make_unique<Enum>();
		// The names agree and only the value of B differs, 1 against 2, so a comparison by name
		// alone would miss it.
		lhs->constants = {{0, "A"}, {1, "B"}};
		rhs->constants = {{0, "A"}, {2, "B"}};
		cases.push_back({"enum constants", std::move(lhs), std::move(rhs), "enum constant"});
	}
	{
		auto lhs = std::make_unique<PointerOrReference>();
		auto rhs = std::make_unique<PointerOrReference>();
		lhs->value_type = builtin_node(BuiltInClass::SIGNED_8);
		rhs->value_type = builtin_node(BuiltInClass::SIGNED_8);
		rhs->is_pointer = false;
		cases.push_back({"pointer vs reference", std::move(lhs), std::move(rhs), "descriptor"});
	}
	{
		auto lhs = std::make_unique<TypeName>();
		auto rhs = std::make_unique<TypeName>();
		// No database is passed to the comparison, so nothing is looked up and the two pending
		// names themselves decide.
		lhs->pending_lookup = std::make_unique<PendingStabsLookup>();
		rhs->pending_lookup = std::make_unique<PendingStabsLookup>();
		lhs->pending_lookup->type_name = "A";
		rhs->pending_lookup->type_name = "B";
		cases.push_back({"type names", std::move(lhs), std::move(rhs), "type name"});
	}
	{
		auto lhs = function_node(0);
		auto rhs = function_node(0);
		rhs->modifier = MemberFunctionModifier::VIRTUAL;
		cases.push_back({"modifier", std::move(lhs), std::move(rhs), "function modifier"});
	}
	for (Case& c : cases) {
		CompareOutcome outcome = compare_nodes(*c.lhs, *c.rhs, nullptr, true);
		// A case without a reason accepts any kind of match, including one that favours a side.
		if (c.expected) {
			EXPECT_EQ(outcome.kind, COMPARE_DIFFERS) << c.what;
			EXPECT_STREQ(compare_reason_to_string(outcome.reason), c.expected) << c.what;
		} else {
			EXPECT_NE(outcome.kind, COMPARE_DIFFERS) << c.what;
		}
	}
}

// A running outcome is combined with that of one more pair of nodes. In the first row the running
// outcome favours the second side and the new pair favours the first; the two preferences
// conflict, so the result is ambiguous. A difference on either side wins over any match.
TEST(CccAst, MergingOutcomes)
{
	struct Case {
		CompareOutcomeKind running;
		StorageClass lhs;
		StorageClass rhs;
		CompareOutcomeKind expected;
	};
	// The child's outcome comes from the storage classes of two otherwise equal nodes.
	const Case cases[] = {
		{COMPARE_MATCHES_FAVOUR_SECOND, SC_TYPEDEF, SC_NONE, COMPARE_MATCHES_AMBIGUOUS},
		{COMPARE_MATCHES_FAVOUR_FIRST, SC_NONE, SC_NONE, COMPARE_MATCHES_FAVOUR_FIRST},
		{COMPARE_MATCHES, SC_NONE, SC_TYPEDEF, COMPARE_MATCHES_FAVOUR_SECOND},
		{COMPARE_MATCHES_AMBIGUOUS, SC_NONE, SC_NONE, COMPARE_MATCHES_AMBIGUOUS},
		{COMPARE_MATCHES_FAVOUR_FIRST, SC_TYPEDEF, SC_EXTERN, COMPARE_DIFFERS},
		{COMPARE_DIFFERS, SC_NONE, SC_NONE, COMPARE_DIFFERS},
	};
	for (const Case& c : cases) {
		std::unique_ptr<Node> lhs = builtin_node(BuiltInClass::SIGNED_32);
		std::unique_ptr<Node> rhs = builtin_node(BuiltInClass::SIGNED_32);
		lhs->storage_class = c.lhs;
		rhs->storage_class = c.rhs;
		// The reason is only there to fill the struct; this test checks the merged kind and the
		// return value.
		CompareOutcome running{c.running, REASON_ERROR};
		const bool differs = compare_and_merge(running, *lhs, *rhs, nullptr);
		EXPECT_EQ(running.kind, c.expected) << c.running;
		// The return value follows the merged outcome and not just the new pair: in the last row
		// the two nodes are equal, yet the call returns true because the running outcome already
		// differed.
		EXPECT_EQ(differs, c.expected == COMPARE_DIFFERS);
	}
}

// The type name holds no data type handle. It has to be resolved through the file it refers to:
// file handle, then the number pair {1, 3} in that file's map, then the data type and its struct.
TEST(CccAst, TypeNameMatchesItsDefinition)
{
	ccc::SymbolDatabase database;
	ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Test");
	ASSERT_TRUE(source.success());
	ccc::SourceFile* file = *database.source_files.create_symbol("a.c", *source, nullptr);
	const ccc::SourceFileHandle file_handle = file->handle();
	ccc::DataType* type = *database.data_types.create_symbol("Point", *source, nullptr);
	type->set_type(two_field_struct(4, "a"));
	// This entry is the link the lookup depends on. The pair {1, 4}, used at the end of the test,
	// has no entry.
	database.source_files.symbol_from_handle(file_handle)->stabs_type_number_to_handle[{1, 3}] = type->handle();

	auto name = std::make_unique<TypeName>();
	name->pending_lookup = std::make_unique<PendingStabsLookup>();
	name->pending_lookup->referenced_file_handle = file_handle;
	name->pending_lookup->stabs_type_number = {1, 3};
	std::unique_ptr<StructOrUnion> plain = two_field_struct(4, "a");

	EXPECT_TRUE(match_type_name_to_definition(*name, *plain, database));
	// The lookup succeeds here as well, but the definition has 4 elements and this struct has 5,
	// so finding a definition is not enough for a match.
	EXPECT_FALSE(match_type_name_to_definition(*name, *two_field_struct(5, "a"), database));

	// The type name stands for the struct: the name side is preferred, and without a database the
	// two differ.
	CompareOutcome running;
	EXPECT_FALSE(compare_and_merge(running, *name, *plain, &database));
	EXPECT_EQ(running.kind, COMPARE_MATCHES_FAVOUR_FIRST);
	CompareOutcome reversed;
	EXPECT_FALSE(compare_and_merge(reversed, *plain, *name, &database));
	EXPECT_EQ(reversed.kind, COMPARE_MATCHES_FAVOUR_SECOND);
	CompareOutcome without;
	EXPECT_TRUE(compare_and_merge(without, *name, *plain, nullptr));

	// A number the file maps to no data type matches nothing.
	name->pending_lookup->stabs_type_number = {1, 4};
	EXPECT_FALSE(match_type_name_to_definition(*name, *plain, database));
}

TEST(CccAst, SmallOperations)
{
	struct SizeCase {
		ccc::s32 bclass;
		ccc::s32 bytes;
	};
	// The classes are given as plain numbers and cast, so that values such as -1 can be tried too.
	// The expected size for 0, 17 and -1 is 0.
	const SizeCase sizes[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {9, 4}, {12, 8}, {16, 16}, {17, 0}, {-1, 0}};
	for (const SizeCase& c : sizes)
		EXPECT_EQ(builtin_class_byte_size(static_cast<BuiltInClass>(c.bclass)), c.bytes) << c.bclass;

	EXPECT_STREQ(compare_reason_to_string(REASON_ERROR), "error");
	EXPECT_STREQ(compare_reason_to_string(REASON_VARIABLE_BLOCK), "variable block");
	// A value without a text gives an empty string and not null, so callers can print the result
	// directly.
	EXPECT_STREQ(compare_reason_to_string(static_cast<CompareReason>(25)), "");
	EXPECT_STREQ(type_name_origin_to_string(TypeNameOrigin::UNNAMED_THIS), "this");
	EXPECT_STREQ(type_name_origin_to_string(static_cast<TypeNameOrigin>(3)), "");

	BuiltIn node;
	// With the omit flag the requested private is not stored and the node stays public. The second
	// call, without the flag, stores it.
	node.set_access_specifier(AS_PRIVATE, ccc::OMIT_ACCESS_SPECIFIERS);
	EXPECT_EQ(node.access_specifier, AS_PUBLIC);
	node.set_access_specifier(AS_PRIVATE, 0);
	EXPECT_EQ(node.access_specifier, AS_PRIVATE);

	TypeName name;
	// The handle counts as definite only while the name is not marked as forward declared: the
	// same node first returns 7 and then an invalid handle.
	name.data_type_handle = ccc::DataTypeHandle(7);
	EXPECT_EQ(name.definite_data_type_handle(), ccc::DataTypeHandle(7));
	name.is_forward_declared = true;
	EXPECT_FALSE(name.definite_data_type_handle().valid());
}

} // namespace ccc::ast
