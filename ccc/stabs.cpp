/*
 * Parses STABS strings such as "x:(0,1)" into a symbol that owns a tree of type nodes, by
 * recursive descent. The parsers share one read position, passed by reference and moved past
 * whatever they consume, so the order of the calls is the grammar itself. A symbol's name and
 * descriptor come first, then its root type, whose nested types, fields and member functions are
 * read by further calls that pass a depth along. Input ends at a NUL, which no parser may step
 * over. Once a tree is built, enumerate_numbered_types walks it to index the types that are
 * defined under a number.
 */
#include "ccc/stabs.h"

#include <cerrno>
#include <cstring>

#define CCC_UNIT "ccc/stabs"

namespace ccc {

// parse_mdebug_symbols compares error messages with this text to tell a cut-off string, which it
// skips with a warning, from an error that fails the file. It must therefore be returned
// unaltered, and only for that case.
const char* const STABS_TRUNCATED_ERROR_MESSAGE =
	"STABS symbol truncated. This was probably caused by a GCC bug. Other symbols from the same translation unit may also be invalid.";

// Consumes one required character or returns a failure from the enclosing function, which must
// return a Result. A NUL is reported without being consumed, so the position stays inside the
// string.
#define CCC_EXPECT_CHAR(input, c, context) \
	do { \
		const char expected_char = *(input); \
		if (expected_char != '\0') \
			(input)++; \
		if (expected_char != (c)) \
			return CCC_FAILURE("Expected '%c' in %s, got '%c' (%02hhx)", c, context, expected_char, \
				static_cast<unsigned char>(expected_char)); \
	} while (0)

// Reads a base-10 number as strtoll does; nothing when no digit was consumed. The position never
// steps past the NUL (it stays where it was when there is no number).
static std::optional<s64> parse_stabs_s64(const char*& input)
{
	char* end = nullptr;
	// strtoll skips leading white space, accepts a sign and clamps values that do not fit in 64
	// bits. For "32;" the position ends on the semicolon.
	const s64 value = strtoll(input, &end, 10);
	if (end == input)
		return std::nullopt;
	input = end;
	return value;
}

// Keeps the low 32 bits instead of rejecting large numbers: 4294967295 becomes -1.
static std::optional<s32> parse_stabs_s32(const char*& input)
{
	std::optional<s64> value = parse_stabs_s64(input);
	if (!value.has_value())
		return std::nullopt;
	return static_cast<s32>(static_cast<u64>(*value));
}

// Guards the cast to StabsSymbolDescriptor in parse_stabs_symbol, so a new enumerator has to be
// listed here before it can be parsed.
static bool stabs_symbol_descriptor_valid(char c)
{
	switch (c) {
		case '_':
		case 'a':
		case 'f':
		case 'F':
		case 'G':
		case 'P':
		case 'p':
		case 'r':
		case 'S':
		case 't':
		case 'T':
		case 'V':
		case 'v':
			return true;
	}
	return false;
}

// Tells a type number, written "12" or "(0,12)", from a descriptor character. A minus sign does
// not count, because '-' introduces a built-in type.
static bool starts_type_number(char c)
{
	return (c >= '0' && c <= '9') || c == '(';
}

// For "Foo:Tt(0,20)=s4a:(0,1),0,32;;" the name is "Foo", 'T' is the descriptor, 't' is skipped,
// and the rest defines type (0,20) as a 4-byte struct with one field. On success the position is
// after the last part understood, and the caller decides what leftover text means.
Result<StabsSymbol> parse_stabs_symbol(const char*& input)
{
	StabsSymbol symbol;

	Result<std::string> name = scan_stabs_name(input, ':');
	CCC_RETURN_IF_ERROR(name);
	symbol.name = std::move(*name);
	CCC_EXPECT_CHAR(input, ':', "identifier");

	if (*input == '\0')
		return CCC_FAILURE("Unexpected end of input.");
	// A local variable has no descriptor character: in "x:(0,1)" the type number follows the colon
	// directly, so nothing is consumed here.
	if (starts_type_number(*input)) {
		symbol.descriptor = StabsSymbolDescriptor::LOCAL_VARIABLE;
	} else {
		const char descriptor = *(input++);
		if (!stabs_symbol_descriptor_valid(descriptor))
			return CCC_FAILURE("Invalid symbol descriptor '%c'.", descriptor);
		symbol.descriptor = static_cast<StabsSymbolDescriptor>(descriptor);
	}

	// A tag that is also a typedef.
	if (*input == 't')
		input++;
	if (*input == '\0')
		return CCC_FAILURE("Unexpected end of input.");

	Result<std::unique_ptr<StabsType>> type = parse_root_stabs_type(input);
	CCC_RETURN_IF_ERROR(type);
	symbol.type = std::move(*type);

	// Nested functions carry a suffix naming the enclosing function; it is not kept.
	if (symbol.descriptor == StabsSymbolDescriptor::GLOBAL_FUNCTION || symbol.descriptor == StabsSymbolDescriptor::LOCAL_FUNCTION) {
		// In "inner:f(0,1),inner,outer" the first loop passes "inner" and the second runs to the
		// end of the string. One comma without a second is an error.
		if (*input == ',') {
			input++;
			while (*input != ',' && *input != '\0')
				input++;
			CCC_EXPECT_CHAR(input, ',', "nested function suffix");
			while (*input != ',' && *input != '\0')
				input++;
		}
	}

	// Only tags and type names give their name to the type. For a variable or function the
	// symbol's name says nothing about the type.
	if (symbol.descriptor == StabsSymbolDescriptor::ENUM_STRUCT_OR_TYPE_TAG || symbol.descriptor == StabsSymbolDescriptor::TYPE_NAME)
		symbol.type->name = symbol.name;
	symbol.type->is_typedef = symbol.descriptor == StabsSymbolDescriptor::TYPE_NAME;
	symbol.type->is_root = true;

	return symbol;
}

static Result<void> parse_stabs_struct_or_union_body(const char*& input, StabsStructOrUnionType& type, bool is_struct, s32 depth);

// Reads a type plus the suffixes that are accepted only at the outermost level. Nested types go
// through parse_stabs_type directly, so a suffix there is left for the enclosing parser.
Result<std::unique_ptr<StabsType>> parse_root_stabs_type(const char*& input, s32 depth)
{
	Result<std::unique_ptr<StabsType>> type = parse_stabs_type(input, depth);
	CCC_RETURN_IF_ERROR(type);

	// The second character is looked at only if the first matched, so the test never reads beyond
	// the NUL. The suffix "~%(0,5);" stores (0,5) as first_base_class.
	if ((*type)->descriptor == StabsTypeDescriptor::STRUCT && input[0] == '~' && input[1] == '%') {
		input += 2;
		Result<std::unique_ptr<StabsType>> first_base_class = parse_stabs_type(input, depth + 1);
		CCC_RETURN_IF_ERROR(first_base_class);
		(*type)->as<StabsStructType>().first_base_class = std::move(*first_base_class);
		CCC_EXPECT_CHAR(input, ';', "first base class suffix");
	}

	// A live range such as ";l(#1,#2)" is checked for form and then discarded. A semicolon without
	// the 'l' is not consumed.
	if (input[0] == ';' && input[1] == 'l') {
		input += 2;
		CCC_EXPECT_CHAR(input, '(', "live range suffix");
		CCC_EXPECT_CHAR(input, '#', "live range suffix");
		if (!parse_stabs_s32(input).has_value())
			return CCC_FAILURE("Failed to parse live range suffix.");
		CCC_EXPECT_CHAR(input, ',', "live range suffix");
		CCC_EXPECT_CHAR(input, '#', "live range suffix");
		if (!parse_stabs_s32(input).has_value())
			return CCC_FAILURE("Failed to parse live range suffix.");
		CCC_EXPECT_CHAR(input, ')', "live range suffix");
	}

	return type;
}

// Reads an optional number, then either stops at a bare reference or goes on to a definition. The
// returned node owns everything nested in it. The position is left after the type, with any
// separator that belongs to the enclosing construct still unread.
Result<std::unique_ptr<StabsType>> parse_stabs_type(const char*& input, s32 depth)
{
	// Every nested definition goes one level deeper: a crafted string must not exhaust the stack.
	if (depth > MAX_STABS_TYPE_NESTING)
		return CCC_FAILURE("STABS type nested more than %d levels deep.", MAX_STABS_TYPE_NESTING);

	StabsTypeNumber type_number;

	if (*input == '\0')
		return CCC_FAILURE("Unexpected end of input.");

	bool has_number = false;
	if (*input == '(') {
		input++;
		std::optional<s32> file_index = parse_stabs_s32(input);
		if (!file_index.has_value())
			return CCC_FAILURE("Failed to parse type number (file index).");
		CCC_EXPECT_CHAR(input, ',', "type number");
		std::optional<s32> type_index = parse_stabs_s32(input);
		if (!type_index.has_value())
			return CCC_FAILURE("Failed to parse type number (type index).");
		CCC_EXPECT_CHAR(input, ')', "type number");
		type_number.file = *file_index;
		type_number.type = *type_index;
		has_number = true;
	} else if (*input >= '0' && *input <= '9') {
		// Without parentheses there is no file index, so type_number.file keeps its initial value.
		std::optional<s32> type_index = parse_stabs_s32(input);
		if (!type_index.has_value())
			return CCC_FAILURE("Failed to parse type number.");
		type_number.type = *type_index;
		has_number = true;
	}

	if (has_number) {
		// A number without '=' refers to a type defined elsewhere. The result is a plain StabsType
		// with just the number set, and it is not resolved here. This also lets a struct contain a
		// pointer to itself without endless recursion.
		if (*input != '=') {
			auto reference = std::make_unique<StabsType>();
			reference->type_number = type_number;
			return reference;
		}
		input++;
		if (*input == '\0')
			return CCC_FAILURE("Unexpected end of input.");
	}

	// Handles one number defined as another, as in "(0,6)=(0,5)": the node carries (0,6) and its
	// nested type is the reference (0,5). The nested part may be a full definition too, since it
	// is parsed by the same function.
	if (starts_type_number(*input) || static_cast<u8>(*input) == static_cast<u8>(StabsTypeDescriptor::TYPE_REFERENCE)) {
		// The type-reference byte marks what follows as the number this one is defined as.
		if (static_cast<u8>(*input) == static_cast<u8>(StabsTypeDescriptor::TYPE_REFERENCE))
			input++;
		auto type = std::make_unique<StabsTypeReferenceType>(type_number);
		Result<std::unique_ptr<StabsType>> nested = parse_stabs_type(input, depth + 1);
		CCC_RETURN_IF_ERROR(nested);
		type->type = std::move(*nested);
		return std::unique_ptr<StabsType>(std::move(type));
	}

	// Cannot consume the NUL, since the end of input was ruled out on entry and again after '='.
	const char descriptor = *(input++);
	std::unique_ptr<StabsType> out_type;

	switch (descriptor) {
		case 'a': {
			auto type = std::make_unique<StabsArrayType>(type_number);
			// Index and element type follow each other without a separator. In "ar(0,1);0;9;(0,2)"
			// the index is the range that ends at the third semicolon, and the element type is
			// (0,2).
			Result<std::unique_ptr<StabsType>> index_type = parse_stabs_type(input, depth + 1);
			CCC_RETURN_IF_ERROR(index_type);
			type->index_type = std::move(*index_type);
			Result<std::unique_ptr<StabsType>> element_type = parse_stabs_type(input, depth + 1);
			CCC_RETURN_IF_ERROR(element_type);
			type->element_type = std::move(*element_type);
			out_type = std::move(type);
			break;
		}
		case 'e': {
			auto type = std::make_unique<StabsEnumType>(type_number);
			// "eRED:0,GREEN:1,;" gives RED = 0 and GREEN = 1. The comma is required after the last
			// value as well. If the closing semicolon is missing, the name scan fails at the NUL
			// and so ends the loop.
			while (*input != ';') {
				std::optional<std::string> name = scan_stabs_text(input, ':');
				if (!name.has_value())
					return CCC_FAILURE("Failed to parse enum field name.");
				CCC_EXPECT_CHAR(input, ':', "enum");
				std::optional<s32> value = parse_stabs_s32(input);
				if (!value.has_value())
					return CCC_FAILURE("Failed to parse enum value.");
				type->fields.emplace_back(*value, std::move(*name));
				CCC_EXPECT_CHAR(input, ',', "enum");
			}
			input++;
			out_type = std::move(type);
			break;
		}
		case 'f': {
			auto type = std::make_unique<StabsFunctionType>(type_number);
			Result<std::unique_ptr<StabsType>> return_type = parse_stabs_type(input, depth + 1);
			CCC_RETURN_IF_ERROR(return_type);
			type->return_type = std::move(*return_type);
			out_type = std::move(type);
			break;
		}
		case 'k': {
			auto type = std::make_unique<StabsConstQualifierType>(type_number);
			Result<std::unique_ptr<StabsType>> nested = parse_stabs_type(input, depth + 1);
			CCC_RETURN_IF_ERROR(nested);
			type->type = std::move(*nested);
			out_type = std::move(type);
			break;
		}
		case 'B': {
			auto type = std::make_unique<StabsVolatileQualifierType>(type_number);
			Result<std::unique_ptr<StabsType>> nested = parse_stabs_type(input, depth + 1);
			CCC_RETURN_IF_ERROR(nested);
			type->type = std::move(*nested);
			out_type = std::move(type);
			break;
		}
		case 'r': {
			auto type = std::make_unique<StabsRangeType>(type_number);
			Result<std::unique_ptr<StabsType>> nested = parse_stabs_type(input, depth + 1);
			CCC_RETURN_IF_ERROR(nested);
			type->type = std::move(*nested);
			CCC_EXPECT_CHAR(input, ';', "range type descriptor");
			// The bounds are kept as text and not converted, so their size is not limited here.
			// "r(0,1);0;255;" yields "0" and "255".
			std::optional<std::string> low = scan_stabs_text(input, ';');
			if (!low.has_value())
				return CCC_FAILURE("Failed to parse low part of range.");
			CCC_EXPECT_CHAR(input, ';', "low range value");
			std::optional<std::string> high = scan_stabs_text(input, ';');
			if (!high.has_value())
				return CCC_FAILURE("Failed to parse high part of range.");
			CCC_EXPECT_CHAR(input, ';', "high range value");
			type->low = std::move(*low);
			type->high = std::move(*high);
			out_type = std::move(type);
			break;
		}
		case 's': {
			auto type = std::make_unique<StabsStructType>(type_number);
			// The body gets the current depth, not depth + 1, because it adds the extra level
			// itself for each type it parses.
			Result<void> body = parse_stabs_struct_or_union_body(input, *type, true, depth);
			CCC_RETURN_IF_ERROR(body);
			out_type = std::move(type);
			break;
		}
		case 'u': {
			auto type = std::make_unique<StabsUnionType>(type_number);
			Result<void> body = parse_stabs_struct_or_union_body(input, *type, false, depth);
			CCC_RETURN_IF_ERROR(body);
			out_type = std::move(type);
			break;
		}
		case 'x': {
			auto type = std::make_unique<StabsCrossReferenceType>(type_number);
			const char kind = *input;
			if (kind == '\0')
				return CCC_FAILURE("Failed to parse cross reference type.");
			input++;
			switch (kind) {
				case 's': type->kind = ast::ForwardDeclaredType::STRUCT; break;
				case 'u': type->kind = ast::ForwardDeclaredType::UNION; break;
				case 'e': type->kind = ast::ForwardDeclaredType::ENUM; break;
				default: return CCC_FAILURE("Invalid cross reference type '%c'.", kind);
			}
			// Uses the bracket-aware scan because the identifier may be a template name:
			// "xsFoo<A::B>:" refers to the struct "Foo<A::B>".
			Result<std::string> identifier = scan_stabs_name(input, ':');
			CCC_RETURN_IF_ERROR(identifier);
			type->identifier = std::move(*identifier);
			// The type gets its name here because the symbol that contains this reference may have
			// a different name or be a variable.
			type->name = type->identifier;
			CCC_EXPECT_CHAR(input, ':', "cross reference");
			out_type = std::move(type);
			break;
		}
		case 'R': {
			auto type = std::make_unique<StabsFloatingPointBuiltInType>(type_number);
			std::optional<s32> fpclass = parse_stabs_s32(input);
			if (!fpclass.has_value())
				return CCC_FAILURE("Failed to parse floating point built-in class.");
			type->fpclass = *fpclass;
			CCC_EXPECT_CHAR(input, ';', "floating point builtin");
			std::optional<s32> bytes = parse_stabs_s32(input);
			if (!bytes.has_value())
				return CCC_FAILURE("Failed to parse floating point built-in.");
			type->bytes = *bytes;
			CCC_EXPECT_CHAR(input, ';', "floating point builtin");
			// The third number must be present but its value is dropped. "R1;4;0;" stores fpclass
			// 1 and bytes 4.
			if (!parse_stabs_s32(input).has_value())
				return CCC_FAILURE("Failed to parse floating point built-in.");
			CCC_EXPECT_CHAR(input, ';', "floating point builtin");
			out_type = std::move(type);
			break;
		}
		case '#': {
			auto type = std::make_unique<StabsMethodType>(type_number);
			// "##(0,1);" gives a return type alone and leaves class_type and parameter_types
			// empty. The closing semicolon is optional in this form.
			if (*input == '#') {
				input++;
				Result<std::unique_ptr<StabsType>> return_type = parse_stabs_type(input, depth + 1);
				CCC_RETURN_IF_ERROR(return_type);
				type->return_type = std::move(*return_type);
				if (*input == ';')
					input++;
			} else {
				Result<std::unique_ptr<StabsType>> class_type = parse_stabs_type(input, depth + 1);
				CCC_RETURN_IF_ERROR(class_type);
				type->class_type = std::move(*class_type);
				CCC_EXPECT_CHAR(input, ',', "method");
				Result<std::unique_ptr<StabsType>> return_type = parse_stabs_type(input, depth + 1);
				CCC_RETURN_IF_ERROR(return_type);
				type->return_type = std::move(*return_type);
				// "#(0,5),(0,1),(0,6);" has class (0,5), return type (0,1) and one parameter,
				// (0,6). The end of the string is also accepted as the end of the list.
				while (*input != '\0') {
					if (*input == ';') {
						input++;
						break;
					}
					CCC_EXPECT_CHAR(input, ',', "method");
					Result<std::unique_ptr<StabsType>> parameter_type = parse_stabs_type(input, depth + 1);
					CCC_RETURN_IF_ERROR(parameter_type);
					type->parameter_types.emplace_back(std::move(*parameter_type));
				}
			}
			out_type = std::move(type);
			break;
		}
		case '&': {
			auto type = std::make_unique<StabsReferenceType>(type_number);
			Result<std::unique_ptr<StabsType>> value_type = parse_stabs_type(input, depth + 1);
			CCC_RETURN_IF_ERROR(value_type);
			type->value_type = std::move(*value_type);
			out_type = std::move(type);
			break;
		}
		case '*': {
			auto type = std::make_unique<StabsPointerType>(type_number);
			Result<std::unique_ptr<StabsType>> value_type = parse_stabs_type(input, depth + 1);
			CCC_RETURN_IF_ERROR(value_type);
			type->value_type = std::move(*value_type);
			out_type = std::move(type);
			break;
		}
		case '@': {
			// The same descriptor starts two unrelated forms, told apart by the next character.
			// "@(0,5),(0,1)" is a pointer to a member of (0,5) with type (0,1), while
			// "@s8;r(0,1);0;255;" gives the range a size of 8 bits.
			if (starts_type_number(*input)) {
				auto type = std::make_unique<StabsPointerToDataMemberType>(type_number);
				Result<std::unique_ptr<StabsType>> class_type = parse_stabs_type(input, depth + 1);
				CCC_RETURN_IF_ERROR(class_type);
				type->class_type = std::move(*class_type);
				CCC_EXPECT_CHAR(input, ',', "pointer to non-static data member");
				Result<std::unique_ptr<StabsType>> member_type = parse_stabs_type(input, depth + 1);
				CCC_RETURN_IF_ERROR(member_type);
				type->member_type = std::move(*member_type);
				out_type = std::move(type);
			} else {
				auto type = std::make_unique<StabsSizeTypeAttributeType>(type_number);
				if (*input != 's')
					return CCC_FAILURE("Weird value following '@' type descriptor.");
				input++;
				std::optional<s64> size_bits = parse_stabs_s64(input);
				if (!size_bits.has_value())
					return CCC_FAILURE("Failed to parse type attribute.");
				type->size_bits = *size_bits;
				CCC_EXPECT_CHAR(input, ';', "type attribute");
				Result<std::unique_ptr<StabsType>> nested = parse_stabs_type(input, depth + 1);
				CCC_RETURN_IF_ERROR(nested);
				type->type = std::move(*nested);
				out_type = std::move(type);
			}
			break;
		}
		case '-': {
			auto type = std::make_unique<StabsBuiltInType>(type_number);
			// The minus sign was already consumed as the descriptor, so "-16;" stores 16, not -16.
			std::optional<s64> type_id = parse_stabs_s64(input);
			if (!type_id.has_value())
				return CCC_FAILURE("Failed to parse built-in.");
			type->type_id = *type_id;
			CCC_EXPECT_CHAR(input, ';', "builtin");
			out_type = std::move(type);
			break;
		}
		default: {
			return CCC_FAILURE("Invalid type descriptor '%c' (%02x).", descriptor, static_cast<u32>(static_cast<u8>(descriptor)));
		}
	}

	return out_type;
}

// Fills a node the caller has already created, in the fixed order size, base classes, fields,
// member functions. The caller passes is_struct because the base class section is recognised for
// structs alone.
static Result<void> parse_stabs_struct_or_union_body(const char*& input, StabsStructOrUnionType& type, bool is_struct, s32 depth)
{
	std::optional<s64> size = parse_stabs_s64(input);
	if (!size.has_value())
		return CCC_FAILURE("Failed to parse struct size.");
	type.size = *size;

	if (is_struct && *input == '!') {
		input++;
		std::optional<s32> base_class_count = parse_stabs_s32(input);
		if (!base_class_count.has_value())
			return CCC_FAILURE("Failed to parse base class count.");
		CCC_EXPECT_CHAR(input, ',', "base class section");
		// In "!1,020,(0,5);" the count is 1, '0' means not virtual, '2' means public, the offset
		// is 0 and the base is (0,5). The flag and visibility are single characters, which is why
		// they can touch the offset. A count of zero or less reads no entries.
		for (s64 i = 0; i < *base_class_count; i++) {
			StabsStructOrUnionType::BaseClass base_class;
			const char is_virtual = *input;
			if (is_virtual == '0')
				base_class.is_virtual = false;
			else if (is_virtual == '1')
				base_class.is_virtual = true;
			else
				return CCC_FAILURE("Failed to parse base class (virtual character).");
			input++;

			Result<StabsVisibility> visibility = parse_stabs_visibility(input);
			CCC_RETURN_IF_ERROR(visibility);
			base_class.visibility = *visibility;

			std::optional<s32> offset = parse_stabs_s32(input);
			if (!offset.has_value())
				return CCC_FAILURE("Failed to parse base class offset.");
			base_class.offset = *offset;
			CCC_EXPECT_CHAR(input, ',', "base class section");

			Result<std::unique_ptr<StabsType>> base_type = parse_stabs_type(input, depth + 1);
			CCC_RETURN_IF_ERROR(base_type);
			base_class.type = std::move(*base_type);
			CCC_EXPECT_CHAR(input, ';', "base class section");
			type.base_classes.emplace_back(std::move(base_class));
		}
	}

	// Fields must come first: when this list runs into a member function it steps back to the
	// start of that name for the next call.
	Result<std::vector<StabsStructOrUnionType::Field>> fields = parse_stabs_field_list(input, depth);
	CCC_RETURN_IF_ERROR(fields);
	type.fields = std::move(*fields);

	Result<std::vector<StabsStructOrUnionType::MemberFunctionGroup>> member_functions = parse_stabs_member_functions(input, depth);
	CCC_RETURN_IF_ERROR(member_functions);
	type.member_functions = std::move(*member_functions);

	return Result<void>();
}

// Reads fields until a semicolon, the first member function or the end of the string. Member types
// are parsed one level deeper than the struct itself.
Result<std::vector<StabsStructOrUnionType::Field>> parse_stabs_field_list(const char*& input, s32 depth)
{
	std::vector<StabsStructOrUnionType::Field> fields;

	while (*input != '\0') {
		if (*input == ';') {
			input++;
			break;
		}

		// Only the second colon shows that a name is a member function, and by then the name has
		// been read. Restoring this position lets parse_stabs_member_functions read "foo::" from
		// its beginning.
		const char* before_field = input;
		StabsStructOrUnionType::Field field;

		Result<std::string> name = scan_stabs_name(input, ':');
		CCC_RETURN_IF_ERROR(name);
		field.name = std::move(*name);
		CCC_EXPECT_CHAR(input, ':', "identifier");

		// "a:/0(0,1),0,32;" marks the field private. Without the slash, the visibility keeps its
		// initial value.
		if (*input == '/') {
			input++;
			Result<StabsVisibility> visibility = parse_stabs_visibility(input);
			CCC_RETURN_IF_ERROR(visibility);
			field.visibility = *visibility;
		}

		// A name followed by two colons starts the member function list.
		if (*input == ':') {
			input = before_field;
			break;
		}

		Result<std::unique_ptr<StabsType>> field_type = parse_stabs_type(input, depth + 1);
		CCC_RETURN_IF_ERROR(field_type);
		field.type = std::move(*field_type);

		// The emptiness test comes first because unnamed members have an empty name.
		if (!field.name.empty() && field.name[0] == '$') {
			// Compiler-made members (virtual table pointers) carry an offset only.
			CCC_EXPECT_CHAR(input, ',', "field type");
			std::optional<s32> offset_bits = parse_stabs_s32(input);
			if (!offset_bits.has_value())
				return CCC_FAILURE("Failed to parse field offset.");
			field.offset_bits = *offset_bits;
			CCC_EXPECT_CHAR(input, ';', "field offset");
		} else {
			// A comma introduces offset and size in bits: "b:(0,1),32,8;" is 8 bits wide at bit
			// 32. A colon marks a static member, which has no position: "s:(0,1):_1A.s;" stores
			// "_1A.s" in type_name.
			const char next = *input;
			if (next == ',') {
				input++;
				std::optional<s32> offset_bits = parse_stabs_s32(input);
				if (!offset_bits.has_value())
					return CCC_FAILURE("Failed to parse field offset.");
				field.offset_bits = *offset_bits;
				CCC_EXPECT_CHAR(input, ',', "field offset");
				std::optional<s32> size_bits = parse_stabs_s32(input);
				if (!size_bits.has_value())
					return CCC_FAILURE("Failed to parse field size.");
				field.size_bits = *size_bits;
				CCC_EXPECT_CHAR(input, ';', "field size");
			} else if (next == ':') {
				input++;
				field.is_static = true;
				std::optional<std::string> type_name = scan_stabs_text(input, ';');
				if (!type_name.has_value())
					return CCC_FAILURE("Failed to parse static field type name.");
				field.type_name = std::move(*type_name);
				CCC_EXPECT_CHAR(input, ';', "identifier");
			} else {
				return CCC_FAILURE("Expected ':' or ',', got '%c' (%hhx).", next, static_cast<unsigned char>(next));
			}
		}

		fields.emplace_back(std::move(field));
	}

	return fields;
}

// Reads groups of overloads that share a name, such as "foo::(0,7):id;2A.;;". There the first of
// the two final semicolons ends the overloads and the second ends the list.
Result<std::vector<StabsStructOrUnionType::MemberFunctionGroup>> parse_stabs_member_functions(const char*& input, s32 depth)
{
	std::vector<StabsStructOrUnionType::MemberFunctionGroup> member_functions;

	// The body belongs to a type nested in a field of an enclosing struct.
	if (*input == ':' || *input == ',')
		return member_functions;

	while (*input != '\0') {
		if (*input == ';') {
			input++;
			break;
		}

		StabsStructOrUnionType::MemberFunctionGroup group;

		// Stops at the first colon, with both colons then required by the checks below.
		std::optional<std::string> name = scan_stabs_text(input, ':');
		if (!name.has_value())
			return CCC_FAILURE("Failed to parse member function name.");
		group.name = std::move(*name);
		CCC_EXPECT_CHAR(input, ':', "member function");
		CCC_EXPECT_CHAR(input, ':', "member function");

		// One round per overload. A group with no overloads is still added to the result.
		while (*input != '\0') {
			if (*input == ';') {
				input++;
				break;
			}

			StabsStructOrUnionType::MemberFunctionOverload overload;

			Result<std::unique_ptr<StabsType>> type = parse_stabs_type(input, depth + 1);
			CCC_RETURN_IF_ERROR(type);
			overload.type = std::move(*type);
			CCC_EXPECT_CHAR(input, ':', "member function");

			// The identifier has to be well formed, but its text is not stored.
			std::optional<std::string> identifier = scan_stabs_text(input, ';');
			if (!identifier.has_value())
				return CCC_FAILURE("Invalid member function identifier.");
			CCC_EXPECT_CHAR(input, ';', "member function");

			Result<StabsVisibility> visibility = parse_stabs_visibility(input);
			CCC_RETURN_IF_ERROR(visibility);
			overload.visibility = *visibility;

			// One character encodes both qualifiers: 'B' is const, 'C' volatile and 'D' both. The
			// others accepted here leave the two flags unset.
			const char modifiers = *input;
			if (modifiers == '\0')
				return CCC_FAILURE("Failed to parse member function modifiers.");
			input++;
			switch (modifiers) {
				case 'A':
					break;
				case 'B':
					overload.is_const = true;
					break;
				case 'C':
					overload.is_volatile = true;
					break;
				case 'D':
					overload.is_const = true;
					overload.is_volatile = true;
					break;
				case '?':
				case '.':
					break;
				default:
					return CCC_FAILURE("Invalid member function modifiers.");
			}

			const char kind = *input;
			if (kind == '\0')
				return CCC_FAILURE("Failed to parse member function type.");
			input++;
			switch (kind) {
				case '.':
					overload.modifier = ast::MemberFunctionModifier::NONE;
					break;
				case '?':
					overload.modifier = ast::MemberFunctionModifier::STATIC;
					break;
				// A virtual function has extra data: "*2;(0,5);" sets vtable_index to 2 and
				// virtual_type to (0,5). For the other kinds virtual_type stays null, which the
				// type walk has to check.
				case '*': {
					std::optional<s32> vtable_index = parse_stabs_s32(input);
					if (!vtable_index.has_value())
						return CCC_FAILURE("Failed to parse vtable index.");
					overload.vtable_index = *vtable_index;
					CCC_EXPECT_CHAR(input, ';', "virtual member function");
					Result<std::unique_ptr<StabsType>> virtual_type = parse_stabs_type(input, depth + 1);
					CCC_RETURN_IF_ERROR(virtual_type);
					overload.virtual_type = std::move(*virtual_type);
					CCC_EXPECT_CHAR(input, ';', "virtual member function");
					overload.modifier = ast::MemberFunctionModifier::VIRTUAL;
					break;
				}
				default:
					return CCC_FAILURE("Invalid member function type.");
			}

			group.overloads.emplace_back(std::move(overload));
		}

		member_functions.emplace_back(std::move(group));
	}

	return member_functions;
}

// Consumes one character even when it is invalid, except for the NUL, so a caller that wanted to
// retry would have to save the position itself.
Result<StabsVisibility> parse_stabs_visibility(const char*& input)
{
	const char c = *input;
	if (c != '\0')
		input++;
	switch (c) {
		case '0': return StabsVisibility::PRIVATE;
		case '1': return StabsVisibility::PROTECTED;
		case '2': return StabsVisibility::PUBLIC;
		case '9': return StabsVisibility::PUBLIC_OPTIMIZED_OUT;
	}
	return CCC_FAILURE("Failed to parse visibility character.");
}

// Finds the terminator outside template arguments and leaves the position on it for the caller to
// consume. In "Foo<A::B>:T(0,1)" the colons inside the brackets are seen at depth 1 and ignored,
// so the name is "Foo<A::B>". Reaching the NUL is reported as truncation, which
// parse_mdebug_symbols treats more leniently than other errors.
Result<std::string> scan_stabs_name(const char*& input, char terminator)
{
	const char* begin = input;
	s32 depth = 0;
	for (; *input != '\0'; input++) {
		// Character literals may hold any character, the terminator and angle brackets included.
		if (*input == '\'') {
			// In "Foo<'>'>:" the quoted bracket must not lower the depth, or the real closing one
			// would take it to -1 and the colon would never match.
			input++;
			if (*input == '\0')
				break;
			// A second quote straight after the first is taken as the literal's own character, so
			// ''' is passed over as a whole.
			if (*input == '\'') {
				input++;
				if (*input == '\0')
					break;
			}
			while (*input != '\'' && *input != '\0')
				input++;
			if (*input == '\0')
				break;
			// Steps onto the character after the closing quote, which the tests below must still
			// see, as it may be a bracket or the terminator.
			input++;
			if (*input == '\0')
				break;
		}

		if (*input == '<')
			depth++;
		if (*input == '>')
			depth--;
		if (*input == terminator && depth == 0)
			return std::string(begin, input);
	}
	return CCC_FAILURE("%s", STABS_TRUNCATED_ERROR_MESSAGE);
}

// A plain scan that gives no meaning to quotes or brackets. It stops on the terminator without
// consuming it, and the result is empty text if the terminator comes at once. When nothing is
// found, the position stays at the NUL.
std::optional<std::string> scan_stabs_text(const char*& input, char terminator)
{
	const char* begin = input;
	while (*input != terminator) {
		if (*input == '\0')
			return std::nullopt;
		input++;
	}
	return std::string(begin, input);
}

// Numbered types

void StabsType::register_self(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	// Bare references are skipped for lack of a descriptor, and unnumbered types for their
	// negative number. emplace keeps the first entry for a number. The map stores plain pointers,
	// so it is valid only as long as the tree is.
	if (type_number.type >= 0 && descriptor.has_value())
		output.emplace(type_number, this);
}

// The base version visits no children, so a walk ends at a bare reference and does not follow the
// number to its definition.
void StabsType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
}

// Children are used without a null check, as the parser returns a node of this kind only after its
// nested type was read. A node built by hand has to meet the same condition.
void StabsTypeReferenceType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	type->enumerate_numbered_types(output);
}

// Both parts can define numbers inline. "(0,3)=ar(0,4)=r(0,4);0;-1;;0;9;(0,1)" records (0,3) and,
// through the index type, (0,4).
void StabsArrayType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	index_type->enumerate_numbered_types(output);
	element_type->enumerate_numbered_types(output);
}

void StabsFunctionType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	return_type->enumerate_numbered_types(output);
}

void StabsVolatileQualifierType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	type->enumerate_numbered_types(output);
}

void StabsConstQualifierType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	type->enumerate_numbered_types(output);
}

// An integer type is often a range over itself, as in "(0,1)=r(0,1);0;255;". The inner (0,1) is a
// bare reference, so the walk ends there and the outer node is the one recorded.
void StabsRangeType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	type->enumerate_numbered_types(output);
}

// The struct registers itself before its members, so it wins over a later definition with the same
// number inside it. virtual_type and first_base_class are the optional children and are tested
// before use.
void StabsStructOrUnionType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	for (const BaseClass& base_class : base_classes)
		base_class.type->enumerate_numbered_types(output);
	for (const Field& field : fields)
		field.type->enumerate_numbered_types(output);
	for (const MemberFunctionGroup& group : member_functions) {
		for (const MemberFunctionOverload& overload : group.overloads) {
			overload.type->enumerate_numbered_types(output);
			if (overload.virtual_type)
				overload.virtual_type->enumerate_numbered_types(output);
		}
	}
	if (first_base_class)
		first_base_class->enumerate_numbered_types(output);
}

void StabsMethodType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	return_type->enumerate_numbered_types(output);
	// Empty for the "##" form, which names no class, whereas the return type is set in both forms.
	if (class_type.has_value())
		(*class_type)->enumerate_numbered_types(output);
	for (const std::unique_ptr<StabsType>& parameter_type : parameter_types)
		parameter_type->enumerate_numbered_types(output);
}

void StabsReferenceType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	value_type->enumerate_numbered_types(output);
}

void StabsPointerType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	value_type->enumerate_numbered_types(output);
}

void StabsSizeTypeAttributeType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	type->enumerate_numbered_types(output);
}

// Covers the class as well as the member type, since either may be defined inside this string and
// nowhere else.
void StabsPointerToDataMemberType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
{
	register_self(output);
	class_type->enumerate_numbered_types(output);
	member_type->enumerate_numbered_types(output);
}

} // namespace ccc

#undef CCC_EXPECT_CHAR
#undef CCC_UNIT
