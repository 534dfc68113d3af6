/*
 * Feeds STABS strings to the symbol parser and checks the type tree it builds, the text it leaves
 * unread and the wording of its errors. Symbol strings go through one helper that flattens the
 * parser's result into a struct, so a test first asserts that the error is empty and only then
 * follows the type pointers. Tables cover the failures, while single strings examine enums,
 * ranges, class bodies and type numbering. Maps of numbered types and references to bodies point
 * into the parsed value, which must therefore outlive them.
 */
#include "ccc/stabs.h"

#include <gtest/gtest.h>

namespace {

// An empty error means success. On failure only the error is filled in, so symbol.type must not be
// followed, and an empty rest says nothing about what was left unread.
struct ParsedStabs {
	ccc::StabsSymbol symbol;
	std::string error;
	std::string rest;
};

ParsedStabs parse_stabs_text(const std::string& text)
{
	ParsedStabs parsed;
	// The parser moves this pointer forward as it reads, so after a success it marks the first
	// unread character. It points into text, often a temporary, so the tail is copied into rest.
	const char* input = text.c_str();
	ccc::Result<ccc::StabsSymbol> symbol = ccc::parse_stabs_symbol(input);
	if (!symbol.success()) {
		parsed.error = symbol.error().message;
		return parsed;
	}
	parsed.symbol = std::move(*symbol);
	parsed.rest = input;
	return parsed;
}

// Structs and unions share this base type, so one cast serves both. A wrong descriptor is reported
// without stopping the cast, so callers must pass a type known to hold a body, and the reference
// lives no longer than that type.
const ccc::StabsStructOrUnionType& stabs_body(const ccc::StabsType& type)
{
	EXPECT_TRUE(type.descriptor == ccc::StabsTypeDescriptor::STRUCT || type.descriptor == ccc::StabsTypeDescriptor::UNION);
	return static_cast<const ccc::StabsStructOrUnionType&>(type);
}

} // namespace

TEST(CccStabs, SymbolsAndErrors)
{
	struct Case {
		const char* text;
		const char* error; // null: parses
		char descriptor;
		// The name ends at the first colon outside angle brackets and character quotes. In
		// a<'>':c>:t(0,1) the quoted '>' does not close the bracket, so the colon before c still
		// belongs to the name.
		const char* name;
	};
	// Expected errors are compared as C strings, so a row with '\0' is checked only up to that
	// point: for x:G(0,1 the text compared is "Expected ')' in type number, got '". The (00) after
	// it documents the full message but takes no part in the comparison.
	const Case cases[] = {
		{"x:", "Unexpected end of input.", 0, nullptr},
		{"x:G", "Unexpected end of input.", 0, nullptr},
		{"x:Tt", "Unexpected end of input.", 0, nullptr},
		{"x:(0,1)", nullptr, '_', "x"},
		{"x:G(0,1)", nullptr, 'G', "x"},
		{"x:Q(0,1)", "Invalid symbol descriptor 'Q'.", 0, nullptr},
		{"x", ccc::STABS_TRUNCATED_ERROR_MESSAGE, 0, nullptr},
		{"x:G(0,1", "Expected ')' in type number, got '\0' (00)", 0, nullptr},
		{"x:G(0;1)", "Expected ',' in type number, got ';' (3b)", 0, nullptr},
		{"x:G(a,1)", "Failed to parse type number (file index).", 0, nullptr},
		{"x:G(0,)", "Failed to parse type number (type index).", 0, nullptr},
		{"x:G(0,1)=", "Unexpected end of input.", 0, nullptr},
		{"x:G(0,1)=Z", "Invalid type descriptor 'Z' (5a).", 0, nullptr},
		{"f:F(0,1),outer", "Expected ',' in nested function suffix, got '\0' (00)", 0, nullptr},
		{"f:F(0,1),outer,inner", nullptr, 'F', "f"},
		{"a<b:c>:t(0,1)", nullptr, 't', "a<b:c>"},
		{"a<'>':c>:t(0,1)", nullptr, 't', "a<'>':c>"},
		{"a<'''>:t1", nullptr, 't', "a<'''>"},
		{"a'", ccc::STABS_TRUNCATED_ERROR_MESSAGE, 0, nullptr},
		{"a''", ccc::STABS_TRUNCATED_ERROR_MESSAGE, 0, nullptr},
		{"a'b", ccc::STABS_TRUNCATED_ERROR_MESSAGE, 0, nullptr},
		{"e:t3=e;", nullptr, 't', "e"},
		{"e:t3=eA:0,B", "Failed to parse enum field name.", 0, nullptr},
		{"e:t3=eA:x,", "Failed to parse enum value.", 0, nullptr},
		{"e:t3=eA:0;", "Expected ',' in enum, got ';' (3b)", 0, nullptr},
		{"e:t3=eA", "Failed to parse enum field name.", 0, nullptr},
		{"r:t1=r1;0", "Failed to parse low part of range.", 0, nullptr},
		{"r:t1=r1;0;", "Failed to parse high part of range.", 0, nullptr},
		{"r:t1=r1", "Expected ';' in range type descriptor, got '\0' (00)", 0, nullptr},
		{"r:t1=r1;", "Failed to parse low part of range.", 0, nullptr},
		{"x:t1=xqFoo:", "Invalid cross reference type 'q'.", 0, nullptr},
		{"x:t1=x", "Failed to parse cross reference type.", 0, nullptr},
		{"x:t1=xsFoo", ccc::STABS_TRUNCATED_ERROR_MESSAGE, 0, nullptr},
		{"x:t1=@t1", "Weird value following '@' type descriptor.", 0, nullptr},
		{"x:t1=@s;1", "Failed to parse type attribute.", 0, nullptr},
		{"x:t1=@s64,1", "Expected ';' in type attribute, got ',' (2c)", 0, nullptr},
		{"x:t1=(0,2)=@(0,3);(0,1)", "Expected ',' in pointer to non-static data member, got ';' (3b)", 0, nullptr},
		{"x:t1=-a;", "Failed to parse built-in.", 0, nullptr},
		{"x:t1=-16,", "Expected ';' in builtin, got ',' (2c)", 0, nullptr},
		{"x:t1=Rx;4;0;", "Failed to parse floating point built-in class.", 0, nullptr},
		{"x:t1=R1;;0;", "Failed to parse floating point built-in.", 0, nullptr},
		{"x:t1=R1;4;x;", "Failed to parse floating point built-in.", 0, nullptr},
		{"x:t1=R1;4,0;", "Expected ';' in floating point builtin, got ',' (2c)", 0, nullptr},
		{"x:t1=s", "Failed to parse struct size.", 0, nullptr},
		{"x:t1=u", "Failed to parse struct size.", 0, nullptr},
		{"x:t1=#(0,1),(0,2)x", "Expected ',' in method, got 'x' (78)", 0, nullptr},
		{"x:t1=#(0,1)", "Expected ',' in method, got '\0' (00)", 0, nullptr},
		{"x:1=2;l(#1,#2)", nullptr, '_', "x"},
		{"x:1=2;l(#1,2)", "Expected '#' in live range suffix, got '2' (32)", 0, nullptr},
		{"x:1=2;l(#,#2)", "Failed to parse live range suffix.", 0, nullptr},
		{"x:1=2;l(#1,#2", "Expected ')' in live range suffix, got '\0' (00)", 0, nullptr},
	};
	for (const Case& c : cases) {
		ParsedStabs parsed = parse_stabs_text(c.text);
		if (c.error) {
			// A message naming the terminating NUL as the character found ends there.
			EXPECT_EQ(parsed.error, c.error) << c.text;
			continue;
		}
		ASSERT_EQ(parsed.error, "") << c.text;
		EXPECT_EQ(static_cast<char>(parsed.symbol.descriptor), c.descriptor) << c.text;
		EXPECT_EQ(parsed.symbol.name, c.name) << c.text;
	}
}

TEST(CccStabs, TypesAndNumbers)
{
	// Bare references, references defined as numbers, tags that are typedefs.
	ParsedStabs global = parse_stabs_text("x:G(0,1)");
	ASSERT_EQ(global.error, "");
	// Without '=' the text only refers to a number. Nothing is defined, so there is no descriptor
	// and the symbol's name is not attached to the type.
	EXPECT_FALSE(global.symbol.type->descriptor.has_value());
	EXPECT_EQ(global.symbol.type->type_number, (ccc::StabsTypeNumber{0, 1}));
	EXPECT_TRUE(global.symbol.type->is_root);
	EXPECT_FALSE(global.symbol.type->name.has_value());

	// A number without parentheses gets file index -1, so 12 becomes {-1, 12}. Reading stops at
	// the comma, and the trailing text is left to the caller instead of being an error.
	ParsedStabs bare = parse_stabs_text("x:G12,rest");
	ASSERT_EQ(bare.error, "");
	EXPECT_FALSE(bare.symbol.type->descriptor.has_value());
	EXPECT_EQ(bare.symbol.type->type_number, (ccc::StabsTypeNumber{-1, 12}));
	EXPECT_EQ(bare.rest, ",rest");

	ParsedStabs self = parse_stabs_text("void:t1=1");
	ASSERT_EQ(self.error, "");
	// The text after '=' begins with a digit, so the outer type is a reference that wraps a bare
	// number, here its own number 1.
	ASSERT_EQ(self.symbol.type->descriptor, ccc::StabsTypeDescriptor::TYPE_REFERENCE);
	const ccc::StabsType& nested = *self.symbol.type->as<ccc::StabsTypeReferenceType>().type;
	EXPECT_FALSE(nested.descriptor.has_value());
	EXPECT_EQ(nested.type_number, (ccc::StabsTypeNumber{-1, 1}));
	EXPECT_TRUE(self.symbol.type->is_typedef);
	EXPECT_EQ(self.symbol.type->name, "void");

	// The body s4a:(0,1),0,32;; gives size 4 and a field a at bit 0 that is 32 bits wide; the
	// first semicolon closes the field and the second the field list. With Tt the type gets its
	// name but is_typedef stays false, unlike with t alone.
	ParsedStabs tag = parse_stabs_text("Foo:Tt(0,5)=s4a:(0,1),0,32;;");
	ASSERT_EQ(tag.error, "");
	EXPECT_EQ(tag.symbol.descriptor, ccc::StabsSymbolDescriptor::ENUM_STRUCT_OR_TYPE_TAG);
	EXPECT_FALSE(tag.symbol.type->is_typedef);
	EXPECT_EQ(tag.symbol.type->name, "Foo");
	const ccc::StabsStructOrUnionType& body = stabs_body(*tag.symbol.type);
	EXPECT_EQ(body.size, 4);
	ASSERT_EQ(body.fields.size(), 1u);
	EXPECT_EQ(body.fields[0].name, "a");
	EXPECT_EQ(body.fields[0].offset_bits, 0);
	EXPECT_EQ(body.fields[0].size_bits, 32);
	EXPECT_TRUE(body.base_classes.empty());
	EXPECT_TRUE(body.member_functions.empty());
	EXPECT_EQ(tag.rest, "");

	// Enums, ranges, cross references, floating-point built-ins, size attributes.
	ParsedStabs enumeration = parse_stabs_text("e:t3=eA:0,B:4294967295,C:-2,;");
	ASSERT_EQ(enumeration.error, "");
	const auto& constants = enumeration.symbol.type->as<ccc::StabsEnumType>().fields;
	// 4294967295 does not fit a signed 32-bit constant and wraps to -1. The list keeps the order
	// of the text, with each value before its name.
	EXPECT_EQ(constants, (std::vector<std::pair<ccc::s32, std::string>>{{0, "A"}, {-1, "B"}, {-2, "C"}}));

	ParsedStabs range = parse_stabs_text("x:t1=r1;0000000000000;01777777777777777777777;");
	ASSERT_EQ(range.error, "");
	// Bounds stay text, leading zeros included. 01777777777777777777777 is octal for 2^64 - 1, too
	// large for a signed 64-bit number, and the zero prefix is needed later to tell the base.
	EXPECT_EQ(range.symbol.type->as<ccc::StabsRangeType>().low, "0000000000000");
	EXPECT_EQ(range.symbol.type->as<ccc::StabsRangeType>().high, "01777777777777777777777");

	ParsedStabs cross = parse_stabs_text("x:(0,1)=xsFoo:");
	ASSERT_EQ(cross.error, "");
	const ccc::StabsCrossReferenceType& reference = cross.symbol.type->as<ccc::StabsCrossReferenceType>();
	EXPECT_EQ(reference.kind, ccc::ast::ForwardDeclaredType::STRUCT);
	EXPECT_EQ(reference.identifier, "Foo");
	EXPECT_EQ(reference.name, "Foo");

	ParsedStabs real = parse_stabs_text("x:t1=R1;4;0;");
	ASSERT_EQ(real.error, "");
	EXPECT_EQ(real.symbol.type->as<ccc::StabsFloatingPointBuiltInType>().fpclass, 1);
	EXPECT_EQ(real.symbol.type->as<ccc::StabsFloatingPointBuiltInType>().bytes, 4);

	// After '@', an 's' starts a size attribute in bits that wraps the type behind it, while a
	// type number, as in the next string, starts a pointer to a data member.
	ParsedStabs attribute = parse_stabs_text("x:t1=@s64;(0,2)");
	ASSERT_EQ(attribute.error, "");
	EXPECT_EQ(attribute.symbol.type->as<ccc::StabsSizeTypeAttributeType>().size_bits, 64);

	ParsedStabs member_pointer = parse_stabs_text("x:t1=@(0,3),(0,1)");
	ASSERT_EQ(member_pointer.error, "");
	EXPECT_EQ(member_pointer.symbol.type->descriptor, ccc::StabsTypeDescriptor::POINTER_TO_DATA_MEMBER);

	// The first definition of a number is the one registered; bare references are never.
	ParsedStabs twice = parse_stabs_text("x:t1=*2=s4a:3=*2,0,32;;");
	ASSERT_EQ(twice.error, "");
	// The map borrows its pointers, so twice and again must outlive it. Walking twice registers 1
	// (the outer pointer), 2 (the struct) and 3 (the pointer in field a). The bare 2 inside 3 adds
	// nothing and the later y:t2 does not replace the struct, which leaves three entries.
	std::map<ccc::StabsTypeNumber, const ccc::StabsType*> numbered;
	twice.symbol.type->enumerate_numbered_types(numbered);
	ParsedStabs again = parse_stabs_text("y:t2=s8;");
	ASSERT_EQ(again.error, "");
	again.symbol.type->enumerate_numbered_types(numbered);
	// Has to come before the lookups below, because operator[] inserts a null entry for a missing
	// key.
	ASSERT_EQ(numbered.size(), 3u);
	EXPECT_EQ(numbered[(ccc::StabsTypeNumber{-1, 1})], twice.symbol.type.get());
	EXPECT_EQ(numbered[(ccc::StabsTypeNumber{-1, 2})], twice.symbol.type->as<ccc::StabsPointerType>().value_type.get());
	EXPECT_EQ(numbered[(ccc::StabsTypeNumber{-1, 3})]->descriptor, ccc::StabsTypeDescriptor::POINTER);
}

// Base classes, member functions, virtual tables and method types: the notations of C++, which
// Debian's compiler no longer writes as STABS, in strings written after the grammar.
TEST(CccStabs, ClassBodies)
{
	// Here s12 is the size and !2 announces two bases. In 020 the digits mean not virtual, public,
	// offset 0; in 1164 they mean virtual, protected, offset 64. /1 and /0 before a field's type
	// make it protected and private, and a colon instead of a comma after the type makes it
	// static. Names with two colons start the member functions, and ~% introduces the type that
	// first_base_class holds.
	ParsedStabs derived = parse_stabs_text(
		"Derived:Tt(1,20)=s12!2,020,(1,21);1164,(1,22);"
		"$vf20:(1,23)=*(1,24),0;"
		"count:/1(0,1),32,32;"
		"shared:/0(0,1):_ZN7Derived6sharedE;"
		"Derived::(1,25)=#(1,20),(1,26)=*(1,20),(1,26);:_ZN7DerivedC1Ev;2A.;"
		"get::(1,27)=#(1,20),(0,1),(1,26);:_ZNK7Derived3getEv;1B*3;(1,20);(1,28)=##(0,1);:_ZN7Derived5makeEv;0D?;;"
		"~%(1,21);");
	ASSERT_EQ(derived.error, "");
	EXPECT_EQ(derived.rest, "");
	const ccc::StabsStructOrUnionType& body = stabs_body(*derived.symbol.type);
	EXPECT_EQ(body.size, 12);

	ASSERT_EQ(body.base_classes.size(), 2u);
	EXPECT_FALSE(body.base_classes[0].is_virtual);
	EXPECT_EQ(body.base_classes[0].visibility, ccc::StabsVisibility::PUBLIC);
	EXPECT_EQ(body.base_classes[0].offset, 0);
	EXPECT_TRUE(body.base_classes[1].is_virtual);
	EXPECT_EQ(body.base_classes[1].visibility, ccc::StabsVisibility::PROTECTED);
	EXPECT_EQ(body.base_classes[1].offset, 64);

	ASSERT_EQ(body.fields.size(), 3u);
	EXPECT_EQ(body.fields[0].name, "$vf20");
	EXPECT_EQ(body.fields[0].offset_bits, 0);
	// A $vf field has only an offset in the text, so its size stays 0.
	EXPECT_EQ(body.fields[0].size_bits, 0);
	EXPECT_EQ(body.fields[1].visibility, ccc::StabsVisibility::PROTECTED);
	EXPECT_EQ(body.fields[2].visibility, ccc::StabsVisibility::PRIVATE);
	EXPECT_TRUE(body.fields[2].is_static);
	EXPECT_EQ(body.fields[2].type_name, "_ZN7Derived6sharedE");
	EXPECT_EQ(body.fields[2].offset_bits, 0);

	ASSERT_EQ(body.member_functions.size(), 2u);
	EXPECT_EQ(body.member_functions[0].name, "Derived");
	ASSERT_EQ(body.member_functions[0].overloads.size(), 1u);
	const ccc::StabsStructOrUnionType::MemberFunctionOverload& constructor = body.member_functions[0].overloads[0];
	EXPECT_EQ(constructor.visibility, ccc::StabsVisibility::PUBLIC);
	EXPECT_EQ(constructor.modifier, ccc::ast::MemberFunctionModifier::NONE);
	EXPECT_FALSE(constructor.is_const);
	// In #(1,20),(1,26)=*(1,20),(1,26); the class comes first, then the return type, then the
	// parameters. The first (1,26) is the return type and defines the pointer on the way, so only
	// the second counts as a parameter.
	const ccc::StabsMethodType& constructor_type = constructor.type->as<ccc::StabsMethodType>();
	ASSERT_TRUE(constructor_type.class_type.has_value());
	EXPECT_EQ(constructor_type.parameter_types.size(), 1u);

	EXPECT_EQ(body.member_functions[1].name, "get");
	ASSERT_EQ(body.member_functions[1].overloads.size(), 2u);
	// The suffix 1B*3;(1,20); reads as protected, const, virtual with table index 3, and the type
	// kept in virtual_type. The next overload follows without repeating the name, and its 0D?
	// reads as private, const and volatile, static.
	const ccc::StabsStructOrUnionType::MemberFunctionOverload& virtual_get = body.member_functions[1].overloads[0];
	EXPECT_EQ(virtual_get.modifier, ccc::ast::MemberFunctionModifier::VIRTUAL);
	EXPECT_EQ(virtual_get.vtable_index, 3);
	EXPECT_TRUE(virtual_get.is_const);
	EXPECT_FALSE(virtual_get.is_volatile);
	ASSERT_NE(virtual_get.virtual_type, nullptr);
	EXPECT_EQ(virtual_get.visibility, ccc::StabsVisibility::PROTECTED);
	const ccc::StabsStructOrUnionType::MemberFunctionOverload& static_make = body.member_functions[1].overloads[1];
	EXPECT_EQ(static_make.modifier, ccc::ast::MemberFunctionModifier::STATIC);
	EXPECT_EQ(static_make.vtable_index, -1);
	EXPECT_TRUE(static_make.is_const && static_make.is_volatile);
	EXPECT_EQ(static_make.visibility, ccc::StabsVisibility::PRIVATE);
	const ccc::StabsMethodType& make_type = static_make.type->as<ccc::StabsMethodType>();
	EXPECT_FALSE(make_type.class_type.has_value());
	EXPECT_TRUE(make_type.parameter_types.empty());

	ASSERT_NE(body.first_base_class, nullptr);
	EXPECT_EQ(body.first_base_class->type_number, (ccc::StabsTypeNumber{1, 21}));

	// Every numbered definition inside is registered, the virtual table's class type included.
	std::map<ccc::StabsTypeNumber, const ccc::StabsType*> numbered;
	derived.symbol.type->enumerate_numbered_types(numbered);
	// 21, 22 and 24 are not listed because the string refers to them without defining them.
	for (ccc::s32 number : {20, 23, 25, 26, 27, 28})
		EXPECT_TRUE(numbered.count(ccc::StabsTypeNumber{1, number})) << number;

	// A struct nested in a field ends its member functions where the outer field goes on; a union's
	// "~%" is no suffix.
	ParsedStabs nested = parse_stabs_text("Outer:T1=s8inner:2=s4a:(0,1),0,32;;,0,32;b:(0,1),32,32;;");
	ASSERT_EQ(nested.error, "");
	const ccc::StabsStructOrUnionType& outer = stabs_body(*nested.symbol.type);
	ASSERT_EQ(outer.fields.size(), 2u);
	// The inner struct must stop at the comma in ;;,0,32; because it begins the offset and size of
	// the outer field. Swallowing it would break that field and lose b.
	EXPECT_EQ(stabs_body(*outer.fields[0].type).fields.size(), 1u);
	EXPECT_EQ(outer.fields[1].name, "b");
	ParsedStabs onion = parse_stabs_text("U:T1=u4a:(0,1),0,32;;;~%2;");
	ASSERT_EQ(onion.error, "");
	// The three semicolons close the field, the field list and the member functions, and a union
	// stops there. A struct goes on to read ~%, as the last failure row below shows.
	EXPECT_EQ(onion.rest, "~%2;");

	struct Case {
		const char* text;
		const char* error;
	};
	// The text before the bad character has to be valid, since the first problem met is the one
	// reported: s4!1,05 passes the count and the virtual digit before 5 is refused as a
	// visibility.
	const Case failures[] = {
		{"C:T1=s4!x", "Failed to parse base class count."},
		{"C:T1=s4!1;", "Expected ',' in base class section, got ';' (3b)"},
		{"C:T1=s4!1,2", "Failed to parse base class (virtual character)."},
		{"C:T1=s4!1,05", "Failed to parse visibility character."},
		{"C:T1=s4!1,02x", "Failed to parse base class offset."},
		{"C:T1=s4!1,020;", "Expected ',' in base class section, got ';' (3b)"},
		{"C:T1=s4!1,020,2,", "Expected ';' in base class section, got ',' (2c)"},
		{"C:T1=s4a:/5(0,1),0,32;;", "Failed to parse visibility character."},
		{"C:T1=s4a:(0,1);", "Expected ':' or ',', got ';' (3b)."},
		{"C:T1=s4a:(0,1),x", "Failed to parse field offset."},
		{"C:T1=s4a:(0,1),0;", "Expected ',' in field offset, got ';' (3b)"},
		{"C:T1=s4a:(0,1),0,x", "Failed to parse field size."},
		{"C:T1=s4a:(0,1),0,32,", "Expected ';' in field size, got ',' (2c)"},
		{"C:T1=s4a:(0,1):name", "Failed to parse static field type name."},
		{"C:T1=s4$vf1:(0,1);", "Expected ',' in field type, got ';' (3b)"},
		{"C:T1=s4$vf1:(0,1),0,", "Expected ';' in field offset, got ',' (2c)"},
		{"C:T1=s4f::(0,1)", "Expected ':' in member function, got '\0' (00)"},
		{"C:T1=s4f::(0,1):id", "Invalid member function identifier."},
		{"C:T1=s4f::(0,1):id;2", "Failed to parse member function modifiers."},
		{"C:T1=s4f::(0,1):id;2E.", "Invalid member function modifiers."},
		{"C:T1=s4f::(0,1):id;2A", "Failed to parse member function type."},
		{"C:T1=s4f::(0,1):id;2Ax", "Invalid member function type."},
		{"C:T1=s4f::(0,1):id;2A*x", "Failed to parse vtable index."},
		{"C:T1=s4f::(0,1):id;2A*1,", "Expected ';' in virtual member function, got ',' (2c)"},
		{"C:T1=s4f::(0,1):id;2A*1;1,", "Expected ';' in virtual member function, got ',' (2c)"},
		{"C:T1=s4;;~%2,", "Expected ';' in first base class suffix, got ',' (2c)"},
	};
	for (const Case& c : failures) {
		ParsedStabs parsed = parse_stabs_text(c.text);
		EXPECT_EQ(parsed.error, c.error) << c.text;
	}
	// The field list hands the member functions only names followed by two colons.
	const char* unnamed = "f";
	ccc::Result<std::vector<ccc::StabsStructOrUnionType::MemberFunctionGroup>> groups = ccc::parse_stabs_member_functions(unnamed);
	ASSERT_FALSE(groups.success());
	EXPECT_EQ(groups.error().message, "Failed to parse member function name.");
}

// However deeply a crafted string nests its definitions, the parser stops with an error instead of
// running out of stack.
TEST(CccStabs, DeepNestingFailsCleanly)
{
	struct Case {
		const char* what;
		std::string text;
	};
	// Each star makes a pointer whose target is the next one. The strings here need no valid
	// ending, because the depth limit has to stop the parser long before it gets there.
	const std::string pointers = "x:G1=" + std::string(100000, '*') + "2";
	std::string structs = "x:T1=";
	// Each s4a: opens a struct whose first field has the next struct as its type, so no struct is
	// ever closed.
	for (int i = 0; i < 50000; i++)
		structs += "s4a:";
	std::string references = "x:G1=";
	for (int i = 0; i < 50000; i++)
		references += std::to_string(i + 2) + "=";
	std::string arrays = "x:G1=";
	// The index range in ar1;0;1; is complete, so the nesting comes from the element type that
	// follows it.
	for (int i = 0; i < 50000; i++)
		arrays += "ar1;0;1;";
	const Case cases[] = {
		{"pointers", pointers},
		{"struct fields", structs},
		{"number definitions", references},
		{"arrays", arrays},
		{"type-reference bytes", "x:G1=" + std::string(50000, '\xef')},
	};
	for (const Case& c : cases) {
		ParsedStabs parsed = parse_stabs_text(c.text);
		EXPECT_EQ(parsed.error, "STABS type nested more than 200 levels deep.") << c.what;
	}

	// A type-reference byte reads like a definition that begins with a number.
	ParsedStabs marked = parse_stabs_text("x:G1=\xef(0,2)");
	ASSERT_EQ(marked.error, "");
	ASSERT_EQ(marked.symbol.type->descriptor, ccc::StabsTypeDescriptor::TYPE_REFERENCE);
	EXPECT_EQ(marked.symbol.type->as<ccc::StabsTypeReferenceType>().type->type_number, (ccc::StabsTypeNumber{0, 2}));

	// 200 levels still parse.
	ParsedStabs deep = parse_stabs_text("x:G1=" + std::string(199, '*') + "2");
	ASSERT_EQ(deep.error, "");
	const ccc::StabsType* type = deep.symbol.type.get();
	int depth = 0;
	// The chain ends at the bare 2, whose empty descriptor compares unequal to POINTER. That
	// reference takes a level too, so 199 pointers make exactly 200 and one more star would exceed
	// the limit.
	while (type->descriptor == ccc::StabsTypeDescriptor::POINTER) {
		type = type->as<ccc::StabsPointerType>().value_type.get();
		depth++;
	}
	EXPECT_EQ(depth, 199);
}
