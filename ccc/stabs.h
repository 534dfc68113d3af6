// STABS symbol strings and type strings: the records a type string parses into, and the parser of
// symbols, types, struct and union bodies and the suffixes of a symbol's root type.
#pragma once

#include "ccc/ast.h"

#include <map>
#include <vector>

namespace ccc {

// In STABS a local variable has no descriptor letter of its own, so '_' fills that place here. It
// is also the value a StabsSymbol starts with.
enum class StabsSymbolDescriptor : u8 {
	LOCAL_VARIABLE = '_',
	REFERENCE_PARAMETER_A = 'a',
	LOCAL_FUNCTION = 'f',
	GLOBAL_FUNCTION = 'F',
	GLOBAL_VARIABLE = 'G',
	REGISTER_PARAMETER = 'P',
	VALUE_PARAMETER = 'p',
	REGISTER_VARIABLE = 'r',
	STATIC_GLOBAL_VARIABLE = 'S',
	TYPE_NAME = 't',
	ENUM_STRUCT_OR_TYPE_TAG = 'T',
	STATIC_LOCAL_VARIABLE = 'V',
	REFERENCE_PARAMETER_V = 'v',
};

// Each value doubles as the tag that as<SubType>() compares before it casts. TYPE_REFERENCE and
// POINTER_TO_DATA_MEMBER lie above 0x7f, so they equal no ASCII descriptor character while still
// giving their records a tag.
enum class StabsTypeDescriptor : u8 {
	TYPE_REFERENCE = 0xef,
	ARRAY = 'a',
	ENUM = 'e',
	FUNCTION = 'f',
	CONST_QUALIFIER = 'k',
	RANGE = 'r',
	STRUCT = 's',
	UNION = 'u',
	CROSS_REFERENCE = 'x',
	FLOATING_POINT_BUILTIN = 'R',
	METHOD = '#',
	REFERENCE = '&',
	POINTER = '*',
	TYPE_ATTRIBUTE = '@',
	POINTER_TO_DATA_MEMBER = 0xee,
	BUILTIN = '-',
	VOLATILE_QUALIFIER = 'B',
};

// How deeply the parser lets type definitions nest inside one another before it gives up.
constexpr s32 MAX_STABS_TYPE_NESTING = 200;

// The records form a tree in which a parent owns its children through unique_ptr.
// stabs_type_to_ast walks that tree and picks the subclass by the descriptor, so descriptor and
// dynamic type must agree.
struct StabsType {
	StabsTypeNumber type_number;
	std::optional<std::string> name;
	bool is_typedef = false;
	// Lets stabs_type_to_ast put the name in place of the body at depths above 0, even where its
	// caller did not ask for name substitution.
	bool is_root = false;
	// Absent for a bare reference to a numbered type.
	std::optional<StabsTypeDescriptor> descriptor;

	StabsType() = default;
	StabsType(StabsTypeNumber number, StabsTypeDescriptor d)
		: type_number(number)
		, descriptor(d)
	{
	}
	// A copy made through the base would slice off the subclass's fields, and registered pointers
	// refer to one particular record.
	StabsType(const StabsType&) = delete;
	StabsType& operator=(const StabsType&) = delete;
	virtual ~StabsType() = default;

	// Registers this record and the records nested in it under their type numbers; the first
	// registration of a number stays.
	virtual void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const;

	// An absent descriptor equals no DESCRIPTOR, so a bare reference has to be resolved before
	// this is called. StabsStructOrUnionType defines no DESCRIPTOR and is reached by static_cast
	// instead.
	template <typename SubType>
	SubType& as()
	{
		CCC_ASSERT(descriptor == SubType::DESCRIPTOR);
		return *static_cast<SubType*>(this);
	}

	template <typename SubType>
	const SubType& as() const
	{
		CCC_ASSERT(descriptor == SubType::DESCRIPTOR);
		return *static_cast<const SubType*>(this);
	}

protected:
	// The map keeps plain pointers and owns nothing, so the record tree has to outlive it.
	void register_self(std::map<StabsTypeNumber, const StabsType*>& output) const;
};

// Ties DESCRIPTOR to the constructor, which keeps tag and class in step. A class that owns other
// records also needs an enumerate_numbered_types override; without it, numbered types defined
// inside it would not be registered and later references to them could not be resolved.
#define CCC_STABS_TYPE(Class, d) \
	static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::d; \
	explicit Class(StabsTypeNumber number) \
		: StabsType(number, DESCRIPTOR) \
	{ \
	}

// Holds a type defined as another type. For example, number (0,20) defined as (0,20) has an inner
// record with the same number, and that pair converts to the void built-in.
struct StabsTypeReferenceType : StabsType {
	std::unique_ptr<StabsType> type;
	CCC_STABS_TYPE(StabsTypeReferenceType, TYPE_REFERENCE)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsArrayType : StabsType {
	// Has to be a range record itself: the conversion does not look through references here and
	// returns an error for another kind.
	std::unique_ptr<StabsType> index_type;
	std::unique_ptr<StabsType> element_type;
	CCC_STABS_TYPE(StabsArrayType, ARRAY)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsEnumType : StabsType {
	// Value first, then name; the conversion copies the vector into ast::Enum as it stands.
	std::vector<std::pair<s32, std::string>> fields;
	CCC_STABS_TYPE(StabsEnumType, ENUM)
};

struct StabsFunctionType : StabsType {
	std::unique_ptr<StabsType> return_type;
	CCC_STABS_TYPE(StabsFunctionType, FUNCTION)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsVolatileQualifierType : StabsType {
	std::unique_ptr<StabsType> type;
	CCC_STABS_TYPE(StabsVolatileQualifierType, VOLATILE_QUALIFIER)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsConstQualifierType : StabsType {
	std::unique_ptr<StabsType> type;
	CCC_STABS_TYPE(StabsConstQualifierType, CONST_QUALIFIER)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsRangeType : StabsType {
	std::unique_ptr<StabsType> type;
	// The bounds stay text because some do not fit in s64, such as "18446744073709551615", and
	// because leading zeros matter: classify_stabs_range compares spellings first and then reads a
	// bound starting with 0 as octal.
	std::string low;
	std::string high;
	CCC_STABS_TYPE(StabsRangeType, RANGE)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

enum class StabsVisibility : u8 {
	NONE = 0,
	PRIVATE = 1,
	PROTECTED = 2,
	PUBLIC = 3,
	PUBLIC_OPTIMIZED_OUT = 4,
};

struct StabsStructOrUnionType : StabsType {
	struct BaseClass {
		bool is_virtual = false;
		StabsVisibility visibility = StabsVisibility::NONE;
		// In bytes, unlike a field's offset_bits.
		s32 offset = -1;
		std::unique_ptr<StabsType> type;
	};

	struct Field {
		std::string name;
		StabsVisibility visibility = StabsVisibility::NONE;
		std::unique_ptr<StabsType> type;
		bool is_static = false;
		// An ordinary member keeps only offset_bits / 8, while a bit field also keeps the
		// remainder.
		s32 offset_bits = 0;
		// Compared with the width of the underlying type to tell a bit field from a full-width
		// member, for example 3 against 32.
		s32 size_bits = 0;
		std::string type_name;
	};

	struct MemberFunctionOverload {
		std::unique_ptr<StabsType> type;
		std::unique_ptr<StabsType> virtual_type;
		StabsVisibility visibility = StabsVisibility::NONE;
		bool is_const = false;
		bool is_volatile = false;
		ast::MemberFunctionModifier modifier = ast::MemberFunctionModifier::NONE;
		s32 vtable_index = -1;
	};

	// The overloads share one name, so the conversion demangles it and tests for a constructor or
	// destructor once per group.
	struct MemberFunctionGroup {
		std::string name;
		std::vector<MemberFunctionOverload> overloads;
	};

	// In bytes; the conversion multiplies it by 8.
	s64 size = -1;
	std::vector<BaseClass> base_classes;
	std::vector<Field> fields;
	std::vector<MemberFunctionGroup> member_functions;
	std::unique_ptr<StabsType> first_base_class;

	StabsStructOrUnionType(StabsTypeNumber number, StabsTypeDescriptor d)
		: StabsType(number, d)
	{
	}
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsStructType : StabsStructOrUnionType {
	static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::STRUCT;
	explicit StabsStructType(StabsTypeNumber number)
		: StabsStructOrUnionType(number, DESCRIPTOR)
	{
	}
};

struct StabsUnionType : StabsStructOrUnionType {
	static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::UNION;
	explicit StabsUnionType(StabsTypeNumber number)
		: StabsStructOrUnionType(number, DESCRIPTOR)
	{
	}
};

struct StabsCrossReferenceType : StabsType {
	// ENUM also matters to detect_bitfield, which takes such a type to be 32 bits wide and answers
	// false for the other kinds.
	ast::ForwardDeclaredType kind = ast::ForwardDeclaredType::STRUCT;
	std::string identifier;
	CCC_STABS_TYPE(StabsCrossReferenceType, CROSS_REFERENCE)
};

struct StabsFloatingPointBuiltInType : StabsType {
	s32 fpclass = -1;
	// The conversion picks the built-in class by this width; fpclass plays no part in that choice.
	s32 bytes = -1;
	CCC_STABS_TYPE(StabsFloatingPointBuiltInType, FLOATING_POINT_BUILTIN)
};

struct StabsMethodType : StabsType {
	std::unique_ptr<StabsType> return_type;
	std::optional<std::unique_ptr<StabsType>> class_type;
	std::vector<std::unique_ptr<StabsType>> parameter_types;
	CCC_STABS_TYPE(StabsMethodType, METHOD)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsReferenceType : StabsType {
	std::unique_ptr<StabsType> value_type;
	CCC_STABS_TYPE(StabsReferenceType, REFERENCE)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsPointerType : StabsType {
	std::unique_ptr<StabsType> value_type;
	CCC_STABS_TYPE(StabsPointerType, POINTER)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsSizeTypeAttributeType : StabsType {
	// Ends up on the converted inner node, narrowed to s32, and serves detect_bitfield as the
	// width of the underlying type.
	s64 size_bits = -1;
	std::unique_ptr<StabsType> type;
	CCC_STABS_TYPE(StabsSizeTypeAttributeType, TYPE_ATTRIBUTE)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsPointerToDataMemberType : StabsType {
	std::unique_ptr<StabsType> class_type;
	std::unique_ptr<StabsType> member_type;
	CCC_STABS_TYPE(StabsPointerToDataMemberType, POINTER_TO_DATA_MEMBER)
	void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
};

struct StabsBuiltInType : StabsType {
	// The conversion accepts only id 16, which becomes BOOL_8, and returns an error for the rest.
	s64 type_id = -1;
	CCC_STABS_TYPE(StabsBuiltInType, BUILTIN)
};

#undef CCC_STABS_TYPE

struct StabsSymbol {
	StabsSymbolDescriptor descriptor = StabsSymbolDescriptor::LOCAL_VARIABLE;
	std::string name;
	// Owns the whole record tree, so pointers registered from it are valid only while this tree
	// exists.
	std::unique_ptr<StabsType> type;
};

// The message of a string that ends too early; the .mdebug reader recognises it by its text.
extern const char* const STABS_TRUNCATED_ERROR_MESSAGE;

// Each parser reads from the position, advances it past what it consumed and stops at the NUL.
Result<StabsSymbol> parse_stabs_symbol(const char*& input);
// depth: how many type definitions enclose this one (0 at a symbol's root).
Result<std::unique_ptr<StabsType>> parse_root_stabs_type(const char*& input, s32 depth = 0);
Result<std::unique_ptr<StabsType>> parse_stabs_type(const char*& input, s32 depth = 0);
// The depth continues the caller's count, since a field's type may define a struct whose fields
// define further types. Starting again from 0 would get past MAX_STABS_TYPE_NESTING.
Result<std::vector<StabsStructOrUnionType::Field>> parse_stabs_field_list(const char*& input, s32 depth = 0);
Result<std::vector<StabsStructOrUnionType::MemberFunctionGroup>> parse_stabs_member_functions(const char*& input, s32 depth = 0);
Result<StabsVisibility> parse_stabs_visibility(const char*& input);
// Names may hold template argument lists (with terminators nested in angle brackets) and character
// literals.
Result<std::string> scan_stabs_name(const char*& input, char terminator);
// An empty result carries no Error, unlike scan_stabs_name, so a caller that passes the failure on
// has to build one.
std::optional<std::string> scan_stabs_text(const char*& input, char terminator);

} // namespace ccc
