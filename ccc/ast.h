// The type syntax tree: node kinds, their enumerations, and the structural comparison that merges
// equal types from different translation units.
#pragma once

#include "ccc/symbol_database.h"

namespace ccc::ast {

// Tag stored in each node. It must equal the DESCRIPTOR constant of the node's concrete struct,
// because as() and compare_nodes cast on the strength of it.
enum NodeDescriptor : u8 {
	ARRAY = 0,
	BITFIELD = 1,
	BUILTIN = 2,
	ENUM = 3,
	ERROR_NODE = 4,
	FUNCTION = 5,
	POINTER_OR_REFERENCE = 6,
	POINTER_TO_DATA_MEMBER = 7,
	STRUCT_OR_UNION = 8,
	TYPE_NAME = 9,
};

// Node keeps this in a 4-bit field, so values must stay below 16.
enum StorageClass : u32 {
	SC_NONE = 0,
	SC_TYPEDEF = 1,
	SC_EXTERN = 2,
	SC_STATIC = 3,
	SC_AUTO = 4,
	SC_REGISTER = 5,
};

// Node keeps this in a 2-bit field, which has room for one more value at most.
enum Access : u32 {
	AS_PUBLIC = 0,
	AS_PROTECTED = 1,
	AS_PRIVATE = 2,
};

// Common part of each tree node. A parent owns its children through unique_ptr<Node>, so the
// destructor must be virtual and a node cannot be copied. Sizes and offsets start at -1, meaning
// not set.
struct Node {
	// Fixed at construction by the concrete struct, so a node never changes kind.
	const NodeDescriptor descriptor;
	u8 is_const : 1 = false;
	u8 is_volatile : 1 = false;
	u8 is_virtual_base_class : 1 = false;
	u8 is_vtable_pointer : 1 = false;
	u8 is_constructor_or_destructor : 1 = false;
	u8 is_special_member_function : 1 = false;
	u8 is_operator_member_function : 1 = false;
	u8 size_pending : 1 = false;
	u8 storage_class : 4 = SC_NONE;
	u8 access_specifier : 2 = AS_PUBLIC;
	s32 size_bytes = -1;
	std::string name;
	s32 offset_bytes = -1;
	s32 size_bits = -1;

	explicit Node(NodeDescriptor d)
		: descriptor(d)
	{
	}
	Node(const Node&) = delete;
	Node& operator=(const Node&) = delete;
	virtual ~Node() = default;

	// Stores the access specifier unless the importer flags omit them.
	void set_access_specifier(Access specifier, u32 importer_flags);

	// The static_cast checks nothing itself; the assertion is what catches a wrong type, such as
	// as<Array>() on an ENUM node.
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
};

struct Array : Node {
	std::unique_ptr<Node> element_type;
	s32 element_count = -1;

	Array()
		: Node(DESCRIPTOR)
	{
	}
	static constexpr const NodeDescriptor DESCRIPTOR = ARRAY;
};

struct BitField : Node {
	s32 bitfield_offset_bits = -1;
	std::unique_ptr<Node> underlying_type;

	BitField()
		: Node(DESCRIPTOR)
	{
	}
	static constexpr const NodeDescriptor DESCRIPTOR = BITFIELD;
};

// The number in a name is the width in bits; builtin_class_byte_size gives the bytes, so
// UNSIGNED_32 yields 4.
enum class BuiltInClass : s32 {
	VOID_TYPE = 0,
	UNSIGNED_8 = 1,
	SIGNED_8 = 2,
	UNQUALIFIED_8 = 3,
	BOOL_8 = 4,
	UNSIGNED_16 = 5,
	SIGNED_16 = 6,
	UNSIGNED_32 = 7,
	SIGNED_32 = 8,
	FLOAT_32 = 9,
	UNSIGNED_64 = 10,
	SIGNED_64 = 11,
	FLOAT_64 = 12,
	UNSIGNED_128 = 13,
	SIGNED_128 = 14,
	UNQUALIFIED_128 = 15,
	FLOAT_128 = 16,
};

struct BuiltIn : Node {
	BuiltInClass bclass = BuiltInClass::VOID_TYPE;

	BuiltIn()
		: Node(DESCRIPTOR)
	{
	}
	static constexpr const NodeDescriptor DESCRIPTOR = BUILTIN;
};

struct Enum : Node {
	// Value and name pairs; their order counts when two enums are compared.
	std::vector<std::pair<s32, std::string>> constants;

	Enum()
		: Node(DESCRIPTOR)
	{
	}
	static constexpr const NodeDescriptor DESCRIPTOR = ENUM;
};

struct Error : Node {
	std::string message;

	Error()
		: Node(DESCRIPTOR)
	{
	}
	static constexpr const NodeDescriptor DESCRIPTOR = ERROR_NODE;
};

enum class MemberFunctionModifier : s32 {
	NONE = 0,
	STATIC = 1,
	VIRTUAL = 2,
};

struct Function : Node {
	// No value and a null pointer are separate states; compare_nodes reports a difference when
	// only one side has a value.
	std::optional<std::unique_ptr<Node>> return_type;
	// No value differs from an empty list, which is a known list of zero parameters.
	std::optional<std::vector<std::unique_ptr<Node>>> parameters;
	MemberFunctionModifier modifier = MemberFunctionModifier::NONE;
	s32 vtable_index = -1;
	FunctionHandle definition_handle;

	Function()
		: Node(DESCRIPTOR)
	{
	}
	static constexpr const NodeDescriptor DESCRIPTOR = FUNCTION;
};

struct PointerOrReference : Node {
	// False makes this node a reference.
	bool is_pointer = true;
	std::unique_ptr<Node> value_type;

	PointerOrReference()
		: Node(DESCRIPTOR)
	{
	}
	static constexpr const NodeDescriptor DESCRIPTOR = POINTER_OR_REFERENCE;
};

struct PointerToDataMember : Node {
	std::unique_ptr<Node> class_type;
	std::unique_ptr<Node> member_type;

	PointerToDataMember()
		: Node(DESCRIPTOR)
	{
	}
	static constexpr const NodeDescriptor DESCRIPTOR = POINTER_TO_DATA_MEMBER;
};

struct StructOrUnion : Node {
	// False makes this node a union; a struct and a union never compare equal.
	bool is_struct = true;
	std::vector<std::unique_ptr<Node>> base_classes;
	// Compared position by position, so the order of fields is part of the type's identity.
	std::vector<std::unique_ptr<Node>> fields;
	std::vector<std::unique_ptr<Node>> member_functions;

	StructOrUnion()
		: Node(DESCRIPTOR)
	{
	}
	static constexpr const NodeDescriptor DESCRIPTOR = STRUCT_OR_UNION;
};

enum class TypeNameOrigin : u8 {
	REFERENCE = 0,
	CROSS_REFERENCE = 1,
	UNNAMED_THIS = 2,
};

enum class ForwardDeclaredType : s32 {
	STRUCT = 0,
	UNION = 1,
	ENUM = 2,
};

// How to find a named type once every file is imported.
struct PendingStabsLookup {
	// Decides equality when two type names are both still pending and their handles agree.
	std::string type_name;
	// Selects the source file whose number-to-handle map is searched with stabs_type_number.
	SourceFileHandle referenced_file_handle;
	// A negative type part makes match_type_name_to_definition give up without searching.
	StabsTypeNumber stabs_type_number;
	std::optional<ForwardDeclaredType> forward_kind;
};

// A use of a type by name, not its definition. compare_nodes does not descend from here into the
// named type.
struct TypeName : Node {
	DataTypeHandle data_type_handle;
	TypeNameOrigin origin = TypeNameOrigin::REFERENCE;
	bool is_forward_declared = false;
	// Non-null while the name still awaits its lookup; null tells compare_nodes that the handle
	// alone identifies the type.
	std::unique_ptr<PendingStabsLookup> pending_lookup;

	// The invalid handle for a forward declaration, else the data type.
	DataTypeHandle definite_data_type_handle() const
	{
		// data_type_handle itself is left as it is, so code that accepts a forward declaration can
		// read the field directly.
		return is_forward_declared ? DataTypeHandle() : data_type_handle;
	}

	TypeName()
		: Node(DESCRIPTOR)
	{
	}
	static constexpr const NodeDescriptor DESCRIPTOR = TYPE_NAME;
};

// The numbers are not a ranking: merging FAVOUR_FIRST (2) with FAVOUR_SECOND (3) gives AMBIGUOUS
// (1), so outcomes must be combined by compare_and_merge, not by taking the larger.
enum CompareOutcomeKind : s32 {
	COMPARE_MATCHES = 0,
	COMPARE_MATCHES_AMBIGUOUS = 1,
	COMPARE_MATCHES_FAVOUR_FIRST = 2,
	COMPARE_MATCHES_FAVOUR_SECOND = 3,
	COMPARE_DIFFERS = 4,
};

// The values index the text table in compare_reason_to_string, so a new reason needs its text at
// the same position.
enum CompareReason : s32 {
	REASON_ERROR = 0,
	REASON_DESCRIPTOR = 1,
	REASON_STORAGE_CLASS = 2,
	REASON_NAME = 3,
	REASON_RELATIVE_OFFSET = 4,
	REASON_ABSOLUTE_OFFSET = 5,
	REASON_BITFIELD_OFFSET = 6,
	REASON_SIZE = 7,
	REASON_CONSTNESS = 8,
	REASON_ARRAY_ELEMENT_COUNT = 9,
	REASON_BUILTIN_CLASS = 10,
	REASON_FUNCTION_RETURN_TYPE_HAS_VALUE = 11,
	REASON_FUNCTION_PARAMETER_COUNT = 12,
	REASON_FUNCTION_PARAMETER = 13,
	REASON_FUNCTION_MODIFIER = 14,
	REASON_ENUM_CONSTANT = 15,
	REASON_BASE_CLASS_COUNT = 16,
	REASON_FIELDS_SIZE = 17,
	REASON_MEMBER_FUNCTION_COUNT = 18,
	REASON_VTABLE_GLOBAL = 19,
	REASON_TYPE_NAME = 20,
	REASON_VARIABLE_CLASS = 21,
	REASON_VARIABLE_TYPE = 22,
	REASON_VARIABLE_STORAGE = 23,
	REASON_VARIABLE_BLOCK = 24,
};

// The defaults describe a match with no difference found so far; REASON_ERROR is the placeholder
// that the first recorded reason replaces.
struct CompareOutcome {
	CompareOutcomeKind kind = COMPARE_MATCHES;
	CompareReason reason = REASON_ERROR;
};

s32 builtin_class_byte_size(BuiltInClass bclass);
// This and the next function return string literals, which the caller must not free, and an empty
// string for an unknown value.
const char* type_name_origin_to_string(TypeNameOrigin origin);
const char* compare_reason_to_string(CompareReason reason);

// Compares two trees; intrusive also compares the roots' own placement fields (storage class, name,
// offset, bit size, constness).
CompareOutcome compare_nodes(const Node& lhs, const Node& rhs, const SymbolDatabase* database, bool check_intrusive_fields);
// Folds the comparison of two children into the running outcome; true when it now differs.
bool compare_and_merge(CompareOutcome& running, const Node& lhs, const Node& rhs, const SymbolDatabase* database);
// Whether a numbered type name stands for the other tree's plain type.
bool match_type_name_to_definition(const Node& type_name, const Node& other, const SymbolDatabase& database);

} // namespace ccc::ast
