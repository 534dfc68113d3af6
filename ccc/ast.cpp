/*
 * Compares two type trees and decides whether they describe the same type and, if so, which of the
 * two to prefer. compare_nodes checks one pair of nodes and passes their children, through
 * compare_child and compare_lists, to compare_and_merge, which calls compare_nodes on them and
 * folds the answer into the parent's running outcome. A child that differs ends the walk at once.
 * Given a database, a differing pair gets a second chance: if one side is a type name still
 * waiting for its lookup, its definition is found and compared with the other side. The remaining
 * functions turn enum values into sizes or texts, or store an access specifier.
 */
#include "ccc/ast.h"

#define CCC_UNIT "ccc/ast"

namespace ccc::ast {

// With OMIT_ACCESS_SPECIFIERS set the call changes nothing, so a fresh node keeps its default,
// AS_PUBLIC.
void Node::set_access_specifier(Access specifier, u32 importer_flags)
{
	if ((importer_flags & OMIT_ACCESS_SPECIFIERS) == 0)
		access_specifier = specifier;
}

s32 builtin_class_byte_size(BuiltInClass bclass)
{
	switch (bclass) {
		case BuiltInClass::VOID_TYPE:
			return 0;
		case BuiltInClass::UNSIGNED_8:
		case BuiltInClass::SIGNED_8:
		case BuiltInClass::UNQUALIFIED_8:
		case BuiltInClass::BOOL_8:
			return 1;
		case BuiltInClass::UNSIGNED_16:
		case BuiltInClass::SIGNED_16:
			return 2;
		case BuiltInClass::UNSIGNED_32:
		case BuiltInClass::SIGNED_32:
		case BuiltInClass::FLOAT_32:
			return 4;
		case BuiltInClass::UNSIGNED_64:
		case BuiltInClass::SIGNED_64:
		case BuiltInClass::FLOAT_64:
			return 8;
		case BuiltInClass::UNSIGNED_128:
		case BuiltInClass::SIGNED_128:
		case BuiltInClass::UNQUALIFIED_128:
		case BuiltInClass::FLOAT_128:
			return 16;
	}
	// Each enumerator has a case, so this is reached only by a value outside the enum. The result
	// is the same as for void, so a caller cannot tell the two apart.
	return 0;
}

const char* type_name_origin_to_string(TypeNameOrigin origin)
{
	switch (origin) {
		case TypeNameOrigin::REFERENCE:
			return "reference";
		case TypeNameOrigin::CROSS_REFERENCE:
			return "cross_reference";
		case TypeNameOrigin::UNNAMED_THIS:
			return "this";
	}
	return "";
}

const char* compare_reason_to_string(CompareReason reason)
{
	// Indexed by the numeric value of CompareReason, so the order must follow that enum:
	// REASON_FIELDS_SIZE is 17 and texts[17] is "fields size".
	static const char* const texts[] = {"error", "descriptor", "storage class", "name", "relative offset",
		"absolute offset", "bitfield offset", "size", "constness", "array element count", "builtin class",
		"function return type has value", "function paramaeter count", "function parameter",
		"function modifier", "enum constant", "base class count", "fields size", "member function count",
		"vtable global", "type name", "variable class", "variable type", "variable storage", "variable block"};
	if (reason < 0 || static_cast<size_t>(reason) >= std::size(texts))
		return "";
	return texts[reason];
}

// Builds a fresh outcome, so a preference already noted in the caller's result is dropped once a
// difference is found.
static CompareOutcome differs(CompareReason reason)
{
	return {COMPARE_DIFFERS, reason};
}

// A missing child only matches another missing child.
static bool compare_child(CompareOutcome& running, const std::unique_ptr<Node>& lhs, const std::unique_ptr<Node>& rhs,
	const SymbolDatabase* database)
{
	// True tells the caller to stop and return its running outcome, which already holds the
	// difference.
	if (lhs && rhs)
		return compare_and_merge(running, *lhs, *rhs, database);
	if (!lhs && !rhs)
		return false;
	// With only one child present there is nothing to recurse into, so the difference is recorded
	// here. A reason set earlier is kept.
	running.kind = COMPARE_DIFFERS;
	if (running.reason == REASON_ERROR)
		running.reason = REASON_DESCRIPTOR;
	return true;
}

// Indexes rhs by the length of lhs, so callers must check that the sizes are equal first. Stops at
// the first pair that differs.
static bool compare_lists(CompareOutcome& running, const std::vector<std::unique_ptr<Node>>& lhs,
	const std::vector<std::unique_ptr<Node>>& rhs, const SymbolDatabase* database)
{
	for (size_t i = 0; i < lhs.size(); i++) {
		if (compare_child(running, lhs[i], rhs[i], database))
			return true;
	}
	return false;
}

CompareOutcome compare_nodes(const Node& lhs, const Node& rhs, const SymbolDatabase* database, bool check_intrusive_fields)
{
	// Starts as a plain match; REASON_ERROR doubles as "no reason recorded yet".
	CompareOutcome result;

	// Has to come first: the switch below looks only at lhs.descriptor and then casts both nodes
	// to that type.
	if (lhs.descriptor != rhs.descriptor)
		return differs(REASON_DESCRIPTOR);

	if (check_intrusive_fields) {
		// A typedef against no storage class still matches, with the typedef side favoured; any
		// other mismatch is a difference.
		if (lhs.storage_class != rhs.storage_class) {
			if (lhs.storage_class == SC_TYPEDEF && rhs.storage_class == SC_NONE)
				result.kind = COMPARE_MATCHES_FAVOUR_FIRST;
			else if (lhs.storage_class == SC_NONE && rhs.storage_class == SC_TYPEDEF)
				result.kind = COMPARE_MATCHES_FAVOUR_SECOND;
			else
				return differs(REASON_STORAGE_CLASS);
		}

		// Compiler-made anonymous names ("$_0", "$_1") and vtable pointers match whatever they are called.
		const bool anonymous = lhs.name.size() >= 2 && rhs.name.size() >= 2 && lhs.name.starts_with("$_") &&
							   rhs.name.starts_with("$_");
		const bool vtable_pointers = lhs.is_vtable_pointer && rhs.is_vtable_pointer;
		// Both sides must qualify for the exemption: "$_0" matches "$_3", but "$_0" against "Foo"
		// differs.
		if (lhs.name != rhs.name && !anonymous && !vtable_pointers)
			return differs(REASON_NAME);

		if (lhs.offset_bytes != rhs.offset_bytes)
			return differs(REASON_RELATIVE_OFFSET);
		if (lhs.size_bits != rhs.size_bits)
			return differs(REASON_SIZE);
		if (lhs.is_const != rhs.is_const)
			return differs(REASON_CONSTNESS);
	}

	switch (lhs.descriptor) {
		case ARRAY: {
			const Array& a = lhs.as<Array>();
			const Array& b = rhs.as<Array>();
			// Returning result instead of a new outcome keeps the reason found deeper in the tree.
			if (compare_child(result, a.element_type, b.element_type, database))
				return result;
			if (a.element_count != b.element_count)
				return differs(REASON_ARRAY_ELEMENT_COUNT);
			break;
		}
		case BITFIELD: {
			const BitField& a = lhs.as<BitField>();
			const BitField& b = rhs.as<BitField>();
			if (a.bitfield_offset_bits != b.bitfield_offset_bits)
				return differs(REASON_BITFIELD_OFFSET);
			if (compare_child(result, a.underlying_type, b.underlying_type, database))
				return result;
			break;
		}
		case BUILTIN: {
			if (lhs.as<BuiltIn>().bclass != rhs.as<BuiltIn>().bclass)
				return differs(REASON_BUILTIN_CLASS);
			break;
		}
		case ENUM: {
			// Compares values and names in sequence, so the same constants listed in another order
			// count as different.
			if (lhs.as<Enum>().constants != rhs.as<Enum>().constants)
				return differs(REASON_ENUM_CONSTANT);
			break;
		}
		// Two error nodes match whatever their messages say.
		case ERROR_NODE: {
			break;
		}
		case FUNCTION: {
			const Function& a = lhs.as<Function>();
			const Function& b = rhs.as<Function>();
			if (a.return_type.has_value() != b.return_type.has_value())
				return differs(REASON_FUNCTION_RETURN_TYPE_HAS_VALUE);
			if (a.return_type.has_value()) {
				if (compare_child(result, *a.return_type, *b.return_type, database))
					return result;
			}
			// A missing parameter list is not an empty one: missing against empty differs here,
			// while one parameter against two differs by count below.
			if (a.parameters.has_value() != b.parameters.has_value())
				return differs(REASON_FUNCTION_PARAMETER);
			if (a.parameters.has_value()) {
				if (a.parameters->size() != b.parameters->size())
					return differs(REASON_FUNCTION_PARAMETER_COUNT);
				if (compare_lists(result, *a.parameters, *b.parameters, database))
					return result;
			}
			if (a.modifier != b.modifier)
				return differs(REASON_FUNCTION_MODIFIER);
			break;
		}
		case POINTER_OR_REFERENCE: {
			const PointerOrReference& a = lhs.as<PointerOrReference>();
			const PointerOrReference& b = rhs.as<PointerOrReference>();
			// Pointers and references share one descriptor, so the flag separates them, and a
			// mismatch is reported as if the descriptors differed.
			if (a.is_pointer != b.is_pointer)
				return differs(REASON_DESCRIPTOR);
			if (compare_child(result, a.value_type, b.value_type, database))
				return result;
			break;
		}
		case POINTER_TO_DATA_MEMBER: {
			const PointerToDataMember& a = lhs.as<PointerToDataMember>();
			const PointerToDataMember& b = rhs.as<PointerToDataMember>();
			if (compare_child(result, a.class_type, b.class_type, database))
				return result;
			if (compare_child(result, a.member_type, b.member_type, database))
				return result;
			break;
		}
		case STRUCT_OR_UNION: {
			const StructOrUnion& a = lhs.as<StructOrUnion>();
			const StructOrUnion& b = rhs.as<StructOrUnion>();
			if (a.is_struct != b.is_struct)
				return differs(REASON_DESCRIPTOR);
			if (a.base_classes.size() != b.base_classes.size())
				return differs(REASON_BASE_CLASS_COUNT);
			if (compare_lists(result, a.base_classes, b.base_classes, database))
				return result;
			if (a.fields.size() != b.fields.size())
				return differs(REASON_FIELDS_SIZE);
			if (compare_lists(result, a.fields, b.fields, database))
				return result;
			if (a.member_functions.size() != b.member_functions.size())
				return differs(REASON_MEMBER_FUNCTION_COUNT);
			if (compare_lists(result, a.member_functions, b.member_functions, database))
				return result;
			break;
		}
		case TYPE_NAME: {
			const TypeName& a = lhs.as<TypeName>();
			const TypeName& b = rhs.as<TypeName>();
			if (a.data_type_handle != b.data_type_handle)
				return differs(REASON_TYPE_NAME);
			// With equal handles, two names that await no lookup are the same type. If only one is
			// pending they differ, and if both are, their type names decide.
			if (!a.pending_lookup && !b.pending_lookup)
				break;
			if (!a.pending_lookup || !b.pending_lookup)
				return differs(REASON_TYPE_NAME);
			if (a.pending_lookup->type_name != b.pending_lookup->type_name)
				return differs(REASON_TYPE_NAME);
			break;
		}
	}

	return result;
}

bool compare_and_merge(CompareOutcome& running, const Node& lhs, const Node& rhs, const SymbolDatabase* database)
{
	CompareOutcome outcome = compare_nodes(lhs, rhs, database, true);
	if (database && outcome.kind == COMPARE_DIFFERS) {
		// The side that holds the type name is favoured over the side that spells the type out.
		// Both directions are tried because either tree may hold the name.
		if (match_type_name_to_definition(lhs, rhs, *database))
			outcome.kind = COMPARE_MATCHES_FAVOUR_FIRST;
		else if (match_type_name_to_definition(rhs, lhs, *database))
			outcome.kind = COMPARE_MATCHES_FAVOUR_SECOND;
	}

	// Equal kinds need no change. Otherwise a difference outweighs everything, opposite
	// preferences become ambiguous, ambiguity persists, and a preference replaces a plain match.
	// For example, MATCHES then FAVOUR_FIRST gives FAVOUR_FIRST, and a later FAVOUR_SECOND turns
	// that into AMBIGUOUS.
	if (running.kind != outcome.kind) {
		const CompareOutcomeKind a = running.kind;
		const CompareOutcomeKind b = outcome.kind;
		if (a == COMPARE_DIFFERS || b == COMPARE_DIFFERS)
			running.kind = COMPARE_DIFFERS;
		else if (a == COMPARE_MATCHES_AMBIGUOUS || b == COMPARE_MATCHES_AMBIGUOUS ||
				 (a == COMPARE_MATCHES_FAVOUR_FIRST && b == COMPARE_MATCHES_FAVOUR_SECOND) ||
				 (a == COMPARE_MATCHES_FAVOUR_SECOND && b == COMPARE_MATCHES_FAVOUR_FIRST))
			running.kind = COMPARE_MATCHES_AMBIGUOUS;
		else if (a == COMPARE_MATCHES_FAVOUR_FIRST || b == COMPARE_MATCHES_FAVOUR_FIRST)
			running.kind = COMPARE_MATCHES_FAVOUR_FIRST;
		else
			running.kind = COMPARE_MATCHES_FAVOUR_SECOND;
	}

	// Only the first recorded reason survives; later children cannot overwrite it.
	if (running.reason == REASON_ERROR)
		running.reason = outcome.reason;

	return running.kind == COMPARE_DIFFERS;
}

// Follows the name to its source file, then its type number to a handle, then the handle to a data
// type. A gap at any step means no match.
bool match_type_name_to_definition(const Node& type_name, const Node& other, const SymbolDatabase& database)
{
	if (type_name.descriptor != TYPE_NAME)
		return false;
	const TypeName& name = type_name.as<TypeName>();
	// The type number means something only within the file it came from, so both a valid file
	// handle and a non-negative number are needed.
	if (!name.pending_lookup || !name.pending_lookup->referenced_file_handle.valid() ||
		name.pending_lookup->stabs_type_number.type < 0)
		return false;

	const SourceFile* source_file = database.source_files.symbol_from_handle(name.pending_lookup->referenced_file_handle);
	if (!source_file)
		return false;

	auto handle = source_file->stabs_type_number_to_handle.find(name.pending_lookup->stabs_type_number);
	if (handle == source_file->stabs_type_number_to_handle.end())
		return false;

	const DataType* data_type = database.data_types.symbol_from_handle(handle->second);
	if (!data_type || !data_type->type())
		return false;

	// The root's name, offset and storage class are ignored, since those of the definition need
	// not equal those of the place it is used. Children are still compared in full, and any kind
	// of match is accepted, even an ambiguous one.
	return compare_nodes(*data_type->type(), other, &database, false).kind != COMPARE_DIFFERS;
}

} // namespace ccc::ast

#undef CCC_UNIT
