/*
 * Converts parsed STABS types into AST nodes and checks the nodes, the errors and the recorded
 * warnings. A test hands symbol strings to a unit, which parses them, registers their numbered
 * types and converts the last one, while the earlier strings supply definitions for it. Range
 * classification and the replacement of repeated struct copies are called directly. Importer flags
 * in the unit's context select strict or lenient handling and decide which member functions and
 * access specifiers survive. The warning list is global and each conversion clears it, so it must
 * be read before the next one.
 */
#include "ccc/stabs_to_ast.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::vector<std::string> s_stabs_to_ast_warnings;

void record_stabs_to_ast_warning(const ccc::Error& error, ccc::ErrorLevel level)
{
	if (level == ccc::ERROR_LEVEL_WARNING)
		s_stabs_to_ast_warnings.push_back(error.message);
}

// Symbols parsed from STABS strings, their numbered types registered as one translation unit's.
struct StabsUnit {
	std::vector<ccc::StabsSymbol> symbols;
	// Points into the types that symbols owns, and context in turn points at this map. A copied
	// unit would still refer to the first one's map, so units are built in place and not copied.
	std::map<ccc::StabsTypeNumber, const ccc::StabsType*> numbered;
	ccc::StabsConversionContext context;

	explicit StabsUnit(const std::vector<std::string>& texts, ccc::u32 importer_flags = 0)
	{
		for (const std::string& text : texts) {
			const char* input = text.c_str();
			ccc::Result<ccc::StabsSymbol> symbol = ccc::parse_stabs_symbol(input);
			// A constructor cannot use the fatal form of this check. A string that fails to parse
			// is reported and left out, and convert then works on the last one that did parse.
			EXPECT_TRUE(symbol.success()) << text << ": " << symbol.error().message;
			if (symbol.success())
				symbols.emplace_back(std::move(*symbol));
		}
		// Registering everything before any conversion lets a symbol refer to a number that a
		// later one defines, as the cycle test needs with 1=2 and 2=1.
		for (const ccc::StabsSymbol& symbol : symbols)
			symbol.type->enumerate_numbered_types(numbered);
		context.file_handle = ccc::SourceFileHandle(7);
		context.stabs_types = &numbered;
		context.importer_flags = importer_flags;
	}

	// The last symbol's type, converted.
	ccc::Result<std::unique_ptr<ccc::ast::Node>> convert(bool allow_name_substitution = false, bool name_self_references = false, ccc::s32 depth = 0)
	{
		s_stabs_to_ast_warnings.clear();
		// The callback is global, so it is installed for this call alone and removed afterwards.
		// The list was cleared first and so holds the warnings of this conversion only.
		ccc::set_custom_error_callback(record_stabs_to_ast_warning);
		ccc::Result<std::unique_ptr<ccc::ast::Node>> node =
			ccc::stabs_type_to_ast(*symbols.back().type, nullptr, context, depth, allow_name_substitution, name_self_references);
		ccc::set_custom_error_callback(nullptr);
		return node;
	}
};

std::string conversion_error(ccc::Result<std::unique_ptr<ccc::ast::Node>>& node)
{
	return node.success() ? "" : node.error().message;
}

ccc::ast::BuiltInClass converted_builtin(const std::string& text)
{
	StabsUnit unit({text});
	ccc::Result<std::unique_ptr<ccc::ast::Node>> node = unit.convert();
	EXPECT_TRUE(node.success()) << text << ": " << conversion_error(node);
	// A function that returns a value cannot assert, so -1, which differs from the classes the
	// tables expect, makes the caller's comparison fail instead.
	if (!node.success() || (*node)->descriptor != ccc::ast::BUILTIN)
		return static_cast<ccc::ast::BuiltInClass>(-1);
	return (*node)->as<ccc::ast::BuiltIn>().bclass;
}

} // namespace

TEST(CccStabsToAst, RangesAndBuiltIns)
{
	using ccc::ast::BuiltInClass;
	struct Case {
		const char* low;
		const char* high;
		BuiltInClass expected;
	};
	// A high bound of 0 with a positive low one means a floating-point type of that many bytes, so
	// 4;0 is 32 bits wide. A leading zero marks octal: 0377 is 255. The low bound may be written
	// as the unsigned pattern of the minimum, so 128;127 means the same as -128;127. 0;127 leaves
	// the sign open and stays unqualified. The 128-bit rows exceed any 64-bit integer, which is
	// one reason the bounds are text.
	const Case cases[] = {
		{"4", "0", BuiltInClass::FLOAT_32},
		{"8", "0", BuiltInClass::FLOAT_64},
		{"16", "0", BuiltInClass::FLOAT_128},
		{"0", "18446744073709551615", BuiltInClass::UNSIGNED_64},
		{"0000000000000", "01777777777777777777777", BuiltInClass::UNSIGNED_64},
		{"01000000000000000000000", "0777777777777777777777", BuiltInClass::SIGNED_64},
		{"-9223372036854775808", "9223372036854775807", BuiltInClass::SIGNED_64},
		{"00000000000000000000000000000000000000000000", "03777777777777777777777777777777777777777777", BuiltInClass::UNSIGNED_128},
		{"02000000000000000000000000000000000000000000", "01777777777777777777777777777777777777777777", BuiltInClass::SIGNED_128},
		{"0", "-1", BuiltInClass::UNQUALIFIED_128},
		{"0", "255", BuiltInClass::UNSIGNED_8},
		{"0", "0377", BuiltInClass::UNSIGNED_8},
		{"-128", "127", BuiltInClass::SIGNED_8},
		{"128", "127", BuiltInClass::SIGNED_8},
		{"0", "127", BuiltInClass::UNQUALIFIED_8},
		{"0", "65535", BuiltInClass::UNSIGNED_16},
		{"-32768", "32767", BuiltInClass::SIGNED_16},
		{"0", "4294967295", BuiltInClass::UNSIGNED_32},
		{"0", "037777777777", BuiltInClass::UNSIGNED_32},
		{"-2147483648", "2147483647", BuiltInClass::SIGNED_32},
		{"2147483648", "2147483647", BuiltInClass::SIGNED_32},
	};
	for (const Case& c : cases) {
		ccc::StabsRangeType range(ccc::StabsTypeNumber{0, 1});
		range.low = c.low;
		range.high = c.high;
		ccc::Result<BuiltInClass> result = ccc::classify_stabs_range(range);
		ASSERT_TRUE(result.success()) << c.low << ";" << c.high;
		EXPECT_EQ(*result, c.expected) << c.low << ";" << c.high;
	}
	struct Failure {
		const char* low;
		const char* high;
		const char* error;
	};
	// 1;2 reads as two integers but matches no known range, so it fails at a later step than the
	// other two rows, where a bound is not a number.
	const Failure failures[] = {
		{"1", "2", "Failed to classify range."},
		{"x", "2", "Failed to parse low part of range as integer."},
		{"0", "", "Failed to parse high part of range as integer."},
	};
	for (const Failure& f : failures) {
		ccc::StabsRangeType range(ccc::StabsTypeNumber{0, 1});
		range.low = f.low;
		range.high = f.high;
		ccc::Result<BuiltInClass> result = ccc::classify_stabs_range(range);
		ASSERT_FALSE(result.success()) << f.low << ";" << f.high;
		EXPECT_EQ(result.error().message, f.error);
	}

	// Floating-point built-ins of the usual widths are floating point, whatever their class.
	struct Real {
		const char* text;
		BuiltInClass expected;
	};
	// The byte count decides: 4, 8 and 16 give floats, while 2 falls back to an unsigned 16-bit
	// class and 12 to unsigned bytes. In v:t1=1 the number is defined as itself, which is how void
	// is written.
	const Real reals[] = {
		{"f:t1=R1;4;0;", BuiltInClass::FLOAT_32},
		{"d:t1=R2;8;0;", BuiltInClass::FLOAT_64},
		{"q:t1=R1;16;0;", BuiltInClass::FLOAT_128},
		{"h:t1=R1;2;0;", BuiltInClass::UNSIGNED_16},
		{"x:t1=R1;12;0;", BuiltInClass::UNSIGNED_8},
		{"b:t1=-16;", BuiltInClass::BOOL_8},
		{"v:t1=1", BuiltInClass::VOID_TYPE},
	};
	for (const Real& r : reals)
		EXPECT_EQ(converted_builtin(r.text), r.expected) << r.text;

	StabsUnit unknown({"x:t1=-5;"});
	ccc::Result<std::unique_ptr<ccc::ast::Node>> node = unknown.convert();
	EXPECT_EQ(conversion_error(node), "Unknown built-in type!");
}

TEST(CccStabsToAst, ArraysNamesAndLookups)
{
	// The array's index is a range over type 3, which is defined on the spot, followed by the
	// bounds 0 and 9 and the element type 1. The count is 9 - 0 + 1 = 10.
	StabsUnit array({"int:t1=r1;-2147483648;2147483647;", "a:G2=ar3=r3;0;4294967295;;0;9;1"});
	ccc::Result<std::unique_ptr<ccc::ast::Node>> converted = array.convert(true);
	ASSERT_TRUE(converted.success()) << conversion_error(converted);
	ASSERT_EQ((*converted)->descriptor, ccc::ast::ARRAY);
	EXPECT_EQ((*converted)->as<ccc::ast::Array>().element_count, 10);
	// The element is a named root type reached below the top: a type name.
	const ccc::ast::Node& element = *(*converted)->as<ccc::ast::Array>().element_type;
	ASSERT_EQ(element.descriptor, ccc::ast::TYPE_NAME);
	// The name is not resolved here. The node carries what a later lookup needs: the name, the
	// file handle set by the unit and the type number.
	const ccc::ast::PendingStabsLookup& lookup = *element.as<ccc::ast::TypeName>().pending_lookup;
	EXPECT_EQ(lookup.type_name, "int");
	EXPECT_EQ(lookup.referenced_file_handle, ccc::SourceFileHandle(7));
	EXPECT_EQ(lookup.stabs_type_number, (ccc::StabsTypeNumber{-1, 1}));

	struct Failure {
		const char* text;
		const char* error;
	};
	// The bounds 1;9 are well formed but refused, as the array does not start at 0. Type 5 is
	// defined in each unit so that a missing element type cannot be what fails.
	const Failure failures[] = {
		{"a:G2=ar3=r3;0;4294967295;;1;9;5", "Invalid index type for array."},
		{"a:G2=ar3=r3;0;4294967295;;x;9;5", "Failed to parse low part of range as integer."},
		{"a:G2=ar3=r3;0;4294967295;;0;x;5", "Failed to parse high part of range as integer."},
		{"a:G2=a(0,3)=*(0,4)5", "Invalid index type for array (not a range)."},
	};
	for (const Failure& f : failures) {
		StabsUnit unit({"int:t5=r5;-2147483648;2147483647;", f.text});
		ccc::Result<std::unique_ptr<ccc::ast::Node>> node = unit.convert(true);
		EXPECT_EQ(conversion_error(node), f.error) << f.text;
	}

	// Names: a named root struct becomes a type name below the top, not at it; " " and a named
	// pointer to void never do.
	StabsUnit named({"Foo:T1=s4a:2=r2;-2147483648;2147483647;,0,32;;", "Bar:t3=*1"});
	ccc::Result<std::unique_ptr<ccc::ast::Node>> pointer = named.convert();
	ASSERT_TRUE(pointer.success());
	const ccc::ast::Node& pointee = *(*pointer)->as<ccc::ast::PointerOrReference>().value_type;
	ASSERT_EQ(pointee.descriptor, ccc::ast::TYPE_NAME);
	EXPECT_EQ(pointee.as<ccc::ast::TypeName>().pending_lookup->type_name, "Foo");
	StabsUnit top({"Foo:T1=s4a:2=r2;-2147483648;2147483647;,0,32;;"});
	ccc::Result<std::unique_ptr<ccc::ast::Node>> expanded = top.convert();
	ASSERT_TRUE(expanded.success());
	EXPECT_EQ((*expanded)->descriptor, ccc::ast::STRUCT_OR_UNION);
	ccc::Result<std::unique_ptr<ccc::ast::Node>> substituted = top.convert(true);
	ASSERT_TRUE(substituted.success());
	EXPECT_EQ((*substituted)->descriptor, ccc::ast::TYPE_NAME);
	StabsUnit anonymous({" :T1=s4a:2=r2;-2147483648;2147483647;,0,32;;", "p:G3=*1"});
	ccc::Result<std::unique_ptr<ccc::ast::Node>> anonymous_pointer = anonymous.convert(true);
	ASSERT_TRUE(anonymous_pointer.success());
	EXPECT_EQ((*anonymous_pointer)->as<ccc::ast::PointerOrReference>().value_type->descriptor, ccc::ast::STRUCT_OR_UNION);
	// In *4=4 the target is defined as itself, which makes it void. Type 2 has the name vp, yet it
	// comes out as a pointer to a built-in and not as that name.
	StabsUnit void_pointer({"vp:t2=*4=4", "p:G3=*2"});
	ccc::Result<std::unique_ptr<ccc::ast::Node>> to_void = void_pointer.convert(true);
	ASSERT_TRUE(to_void.success());
	const ccc::ast::Node& void_target = *(*to_void)->as<ccc::ast::PointerOrReference>().value_type;
	ASSERT_EQ(void_target.descriptor, ccc::ast::POINTER_OR_REFERENCE);
	EXPECT_EQ(void_target.as<ccc::ast::PointerOrReference>().value_type->descriptor, ccc::ast::BUILTIN);

	// Missing numbers and reference cycles: warnings and error nodes, or failures when strict.
	for (ccc::u32 flags : {0u, static_cast<ccc::u32>(ccc::STRICT_CHECKING)}) {
		const bool strict = flags != 0;
		StabsUnit missing({"x:G(0,99)"}, flags);
		ccc::Result<std::unique_ptr<ccc::ast::Node>> node = missing.convert(true);
		const std::string message = "Failed to lookup STABS type by its type number (0,99).";
		// Strict mode returns the lookup failure as the result's error. Otherwise the conversion
		// succeeds, and the same message stands both in the error node and in the single warning.
		if (strict) {
			EXPECT_EQ(conversion_error(node), message);
		} else {
			ASSERT_TRUE(node.success());
			ASSERT_EQ((*node)->descriptor, ccc::ast::ERROR_NODE);
			EXPECT_EQ((*node)->as<ccc::ast::Error>().message, message);
			EXPECT_EQ(s_stabs_to_ast_warnings, std::vector<std::string>{message});
		}

		// Types 1 and 2 refer to each other, and these G symbols give them no name that could end
		// the expansion, so the depth limit has to. In lenient mode the error node takes the place
		// of the pointer's target and the pointer itself survives.
		StabsUnit cycle({"a:G1=2", "b:G2=1", "x:G3=*1"}, flags);
		ccc::Result<std::unique_ptr<ccc::ast::Node>> looped = cycle.convert(false);
		const std::string depth = "Call depth greater than 200 in stabs_type_to_ast, probably infinite recursion.";
		if (strict) {
			EXPECT_EQ(conversion_error(looped), depth);
		} else {
			ASSERT_TRUE(looped.success()) << conversion_error(looped);
			const ccc::ast::Node& value = *(*looped)->as<ccc::ast::PointerOrReference>().value_type;
			ASSERT_EQ(value.descriptor, ccc::ast::ERROR_NODE);
			EXPECT_EQ(value.as<ccc::ast::Error>().message, depth);
			EXPECT_EQ(s_stabs_to_ast_warnings, std::vector<std::string>{depth});
		}
	}

	// The type index -1 marks a type without a number, so there is nothing to look up. This fails
	// even without the strict flag, unlike the undefined number (0,99).
	StabsUnit anonymous_reference({"x:G(0,-1)"});
	ccc::Result<std::unique_ptr<ccc::ast::Node>> no_number = anonymous_reference.convert();
	EXPECT_EQ(conversion_error(no_number), "Cannot lookup type (type is anonymous).");
}

TEST(CccStabsToAst, BitFields)
{
	struct Case {
		const char* what;
		const char* field; // name:type,offset,size
		bool is_bitfield;
	};
	// A field counts as a bit field when it is narrower than its type: 3 bits of a 32-bit int are
	// one, 8 bits of an 8-bit char are not. const and volatile are looked through, enums count as
	// 32 bits, and a size attribute overrides the width beneath it, so with @s16 over int a field
	// of 16 bits is full width.
	const Case cases[] = {
		{"3 bits of int", "a:1,13,3", true},
		{"32 bits of int", "a:1,0,32", false},
		{"8 bits of char", "a:2,8,8", false},
		{"1 bit of char", "a:2,9,1", true},
		{"32 bits of an enum", "a:3,0,32", false},
		{"5 bits of an enum", "a:3,0,5", true},
		{"a struct is never one", "a:4,0,8", false},
		{"a const int of 4 bits", "a:5=k1,0,4", true},
		{"a volatile int of 32", "a:6=B1,0,32", false},
		{"a size attribute of 16 bits", "a:7=@s16;1,0,16", false},
		{"a size attribute of 16, 3 wide", "a:8=@s16;1,0,3", true},
		{"a static member", "a:1:_ZN1S1aE", false},
		{"a bool of 1 bit", "a:9=-16;,0,1", true},
	};
	for (const Case& c : cases) {
		StabsUnit unit({"int:t1=r1;-2147483648;2147483647;", "char:t2=r2;0;127;", "e:t3=xeE:", "s:t4=xsS:",
			std::string("S:T10=s8") + c.field + ";;"});
		ccc::Result<std::unique_ptr<ccc::ast::Node>> node = unit.convert();
		ASSERT_TRUE(node.success()) << c.what << ": " << conversion_error(node);
		const ccc::ast::Node& field = *(*node)->as<ccc::ast::StructOrUnion>().fields.at(0);
		EXPECT_EQ(field.descriptor == ccc::ast::BITFIELD, c.is_bitfield) << c.what;
		if (c.is_bitfield) {
			const ccc::ast::BitField& bitfield = field.as<ccc::ast::BitField>();
			// The first comma stands before the offset, so a:1,13,3 gives 13, hence byte 1 and bit
			// 5. This must stay under the is_bitfield test, because the static member row has no
			// comma and strchr would return null.
			const int offset = std::atoi(strchr(c.field, ',') + 1);
			EXPECT_EQ(bitfield.offset_bytes, offset / 8) << c.what;
			EXPECT_EQ(bitfield.bitfield_offset_bits, offset % 8) << c.what;
			EXPECT_EQ(bitfield.name, "a");
			ASSERT_NE(bitfield.underlying_type, nullptr);
		}
	}

	// The test follows at most 49 links (each typedef here is two: the lookup of its number and its
	// definition as the next number), then gives up.
	auto chain = [](int typedefs) {
		std::vector<std::string> texts = {"int:t1=r1;-2147483648;2147483647;"};
		for (int i = 0; i < typedefs; i++)
			texts.push_back("t" + std::to_string(i) + ":t" + std::to_string(100 + i) + "=" + std::to_string(i == 0 ? 1 : 99 + i));
		// The first typedef refers to int and each later one to its predecessor, so the field
		// names the last number, 99 + typedefs. With 24 typedefs the walk takes 2 * 24 + 1 = 49
		// links, the last being the lookup of int; 25 would need 51.
		texts.push_back("S:T10=s4a:" + std::to_string(99 + typedefs) + ",0,3;;");
		return texts;
	};
	for (int typedefs : {23, 24, 25}) {
		StabsUnit unit(chain(typedefs));
		ccc::Result<std::unique_ptr<ccc::ast::Node>> node = unit.convert();
		ASSERT_TRUE(node.success()) << typedefs;
		// Giving up is not an error: the conversion succeeds and the 3-bit field comes out as an
		// ordinary one.
		EXPECT_EQ((*node)->as<ccc::ast::StructOrUnion>().fields.at(0)->descriptor == ccc::ast::BITFIELD, typedefs <= 24) << typedefs;
	}
}

TEST(CccStabsToAst, ClassesAndMemberFunctions)
{
	const std::string base = "Base:T20=s4x:1,0,32;;";
	struct Case {
		const char* what;
		std::string methods;
		ccc::u32 flags;
		std::vector<std::string> kept;
	};
	// Also defines type 22, a pointer to Foo, which the other method strings refer to, so each row
	// has to include this one.
	const std::string ctor = "Foo::21=#10,22=*10,22;:_ZN3FooC1Ev;2A.;";
	const std::string dtor = "~Foo::23=#10,22,22;:_ZN3FooD1Ev;2A.;";
	const std::string assign = "operator=::24=#10,22,22,22;:_ZN3FooaSERKS_;2A.;";
	const std::string get = "get::25=#10,1,22;:_ZN3Foo3getEv;0B*2;10;;";
	// A list of nothing but special members is dropped unless the keep flag is set. One ordinary
	// method saves the whole list, and the omit flag removes even that.
	const Case cases[] = {
		{"only special members", ctor + dtor + assign, 0, {}},
		{"only special members, kept", ctor + dtor + assign, ccc::KEEP_GENERATED_MEMBER_FUNCTIONS, {"Foo", "~Foo", "operator="}},
		{"with an ordinary method", ctor + dtor + assign + get, 0, {"Foo", "~Foo", "operator=", "get"}},
		{"member functions omitted", ctor + get, ccc::OMIT_MEMBER_FUNCTIONS, {}},
	};
	for (const Case& c : cases) {
		StabsUnit unit({"int:t1=r1;-2147483648;2147483647;", base, "Foo:T10=s8!1,020,20;y:1,32,32;" + c.methods + ";"}, c.flags);
		ccc::Result<std::unique_ptr<ccc::ast::Node>> node = unit.convert();
		ASSERT_TRUE(node.success()) << c.what << ": " << conversion_error(node);
		const ccc::ast::StructOrUnion& foo = (*node)->as<ccc::ast::StructOrUnion>();
		std::vector<std::string> names;
		for (const auto& function : foo.member_functions)
			names.push_back(function->name);
		EXPECT_EQ(names, c.kept) << c.what;
		ASSERT_EQ(foo.base_classes.size(), 1u);
		EXPECT_EQ(foo.base_classes[0]->descriptor, ccc::ast::TYPE_NAME);
		EXPECT_EQ(foo.base_classes[0]->offset_bytes, 0);
		EXPECT_EQ(foo.size_bits, 64);
	}

	// The method: flags from its group, its kind and slot, its self references as "this" names, and
	// the access from its visibility unless access specifiers are omitted.
	for (ccc::u32 flags : {0u, static_cast<ccc::u32>(ccc::OMIT_ACCESS_SPECIFIERS)}) {
		// In y:/11 the first 1 is the visibility, protected, and the second is the type number of
		// int. The getter's 0B*2;10; means private, const and virtual in slot 2.
		StabsUnit unit({"int:t1=r1;-2147483648;2147483647;", "Foo:T10=s4y:/11,0,32;" + ctor + get + ";"}, flags);
		ccc::Result<std::unique_ptr<ccc::ast::Node>> node = unit.convert();
		ASSERT_TRUE(node.success()) << conversion_error(node);
		const ccc::ast::StructOrUnion& foo = (*node)->as<ccc::ast::StructOrUnion>();
		ASSERT_EQ(foo.member_functions.size(), 2u);
		const ccc::ast::Function& constructor = foo.member_functions[0]->as<ccc::ast::Function>();
		EXPECT_TRUE(constructor.is_constructor_or_destructor);
		EXPECT_TRUE(constructor.is_special_member_function);
		const ccc::ast::Function& getter = foo.member_functions[1]->as<ccc::ast::Function>();
		EXPECT_FALSE(getter.is_special_member_function);
		EXPECT_EQ(getter.modifier, ccc::ast::MemberFunctionModifier::VIRTUAL);
		EXPECT_EQ(getter.vtable_index, 2);
		EXPECT_EQ(getter.access_specifier, flags ? ccc::ast::AS_PUBLIC : ccc::ast::AS_PRIVATE);
		EXPECT_EQ(foo.fields[0]->access_specifier, flags ? ccc::ast::AS_PUBLIC : ccc::ast::AS_PROTECTED);
		ASSERT_TRUE(getter.parameters.has_value());
		ASSERT_EQ(getter.parameters->size(), 1u);
		// Parameter type 22 points back to Foo, so expanding its target would lead into Foo's
		// methods again. The name in its place ends that recursion.
		const ccc::ast::Node& self = *(*getter.parameters)[0]->as<ccc::ast::PointerOrReference>().value_type;
		ASSERT_EQ(self.descriptor, ccc::ast::TYPE_NAME);
		EXPECT_EQ(self.as<ccc::ast::TypeName>().origin, ccc::ast::TypeNameOrigin::UNNAMED_THIS);
		EXPECT_EQ(self.as<ccc::ast::TypeName>().pending_lookup->type_name, "Foo");
	}

	// A template's destructor, a vtable pointer, a static member.
	StabsUnit templated({"int:t1=r1;-2147483648;2147483647;",
		"Foo<int>:T10=s8$vf10:11=*1,0;count:1:_ZN3FooIiE5countE;~Foo::12=#10,1,13=*10;:_ZN3FooIiED1Ev;2A.;;"});
	ccc::Result<std::unique_ptr<ccc::ast::Node>> node = templated.convert();
	ASSERT_TRUE(node.success()) << conversion_error(node);
	const ccc::ast::StructOrUnion& foo = (*node)->as<ccc::ast::StructOrUnion>();
	EXPECT_TRUE(foo.fields[0]->is_vtable_pointer);
	EXPECT_EQ(foo.fields[1]->storage_class, ccc::ast::SC_STATIC);
	EXPECT_TRUE(foo.member_functions.empty()); // only its destructor
	// The context is passed in anew at each conversion, so changing the flag here is enough for
	// the second run. ~Foo counts as the destructor although the class is named Foo<int>.
	templated.context.importer_flags = ccc::KEEP_GENERATED_MEMBER_FUNCTIONS;
	ccc::Result<std::unique_ptr<ccc::ast::Node>> kept = templated.convert();
	ASSERT_TRUE(kept.success());
	ASSERT_EQ((*kept)->as<ccc::ast::StructOrUnion>().member_functions.size(), 1u);
	EXPECT_TRUE((*kept)->as<ccc::ast::StructOrUnion>().member_functions[0]->is_constructor_or_destructor);

	// A copy of the struct in a method's parameter becomes a reference to the definition.
	StabsUnit copied({"int:t1=r1;-2147483648;2147483647;",
		"S:t10=s4y:1,0,32;set::11=#10,1,12=*13=s4y:1,0,32;get::14=#13,1;:_ZN1S3getEv;2A.;;;:_ZN1S3setEPS_;2A.;;"});
	// Type 13 repeats the body of S inside set's parameter and has no symbol that names it, so the
	// conversion expands it in full.
	ccc::Result<std::unique_ptr<ccc::ast::Node>> with_copy = copied.convert();
	ASSERT_TRUE(with_copy.success()) << conversion_error(with_copy);
	ccc::ast::StructOrUnion& outer = (*with_copy)->as<ccc::ast::StructOrUnion>();
	// Edits the converted tree in place, so it must run before the parameter is read below. The
	// name and number passed here are the ones the new type name carries.
	ccc::replace_repeated_struct_copies(outer, "S", ccc::StabsTypeNumber{-1, 10}, ccc::SourceFileHandle(7));
	const ccc::ast::Function& set = outer.member_functions.at(0)->as<ccc::ast::Function>();
	const ccc::ast::Node& target = *(*set.parameters)[0]->as<ccc::ast::PointerOrReference>().value_type;
	ASSERT_EQ(target.descriptor, ccc::ast::TYPE_NAME);
	EXPECT_EQ(target.as<ccc::ast::TypeName>().pending_lookup->type_name, "S");
	EXPECT_EQ(target.as<ccc::ast::TypeName>().pending_lookup->stabs_type_number, (ccc::StabsTypeNumber{-1, 10}));
}
