/*
 * Turns parsed STABS type records into ast nodes. stabs_type_to_ast drives the work: it replaces
 * named types with pending type names, resolves bare type numbers through the context's map, and
 * builds a node according to the descriptor, recursing into nested records. Struct and union
 * bodies go through stabs_struct_to_ast, which asks detect_bitfield about each field and leaves
 * the methods to stabs_member_functions_to_ast; both lead back into stabs_type_to_ast. The depth
 * count is carried through these calls and ends cycles. replace_repeated_struct_copies is a
 * separate pass over a struct node that is already built.
 */
#include "ccc/stabs_to_ast.h"

#include <cstring>

#define CCC_UNIT "ccc/stabs_to_ast"

namespace ccc {

// Deeper than this, a conversion is taken to be going round a cycle of references.
constexpr s32 MAX_STABS_CONVERSION_DEPTH = 200;

// Both parts have to match: (1,5) and (2,5) are different types.
static bool stabs_type_number_equal(const StabsTypeNumber& lhs, const StabsTypeNumber& rhs)
{
	return lhs.file == rhs.file && lhs.type == rhs.type;
}

// NONE, PUBLIC and PUBLIC_OPTIMIZED_OUT all become public through the default.
static ast::Access stabs_visibility_to_access(StabsVisibility visibility)
{
	switch (visibility) {
		case StabsVisibility::PRIVATE:
			return ast::AS_PRIVATE;
		case StabsVisibility::PROTECTED:
			return ast::AS_PROTECTED;
		default:
			return ast::AS_PUBLIC;
	}
}

// A type number defined as itself is void; so is a pointer chain ending in one.
static bool stabs_type_is_void(const StabsType& type)
{
	const StabsType* current = &type;
	while (current->descriptor.has_value() && *current->descriptor == StabsTypeDescriptor::POINTER)
		current = current->as<StabsPointerType>().value_type.get();
	// The walk passes through pointer records only. A bare reference ends it with false, because
	// no map is at hand to resolve the number.
	if (!current->descriptor.has_value() || *current->descriptor != StabsTypeDescriptor::TYPE_REFERENCE)
		return false;
	const StabsTypeReferenceType& reference = current->as<StabsTypeReferenceType>();
	return stabs_type_number_equal(reference.type_number, reference.type->type_number);
}

// The node holds a name, a file and a number to be looked up later, not a link to another node.
// forward_kind is left alone, as it is set only for cross references.
static std::unique_ptr<ast::Node> make_pending_type_name(ast::TypeNameOrigin origin, std::string name,
	SourceFileHandle file_handle, StabsTypeNumber number)
{
	auto type_name = std::make_unique<ast::TypeName>();
	type_name->origin = origin;
	type_name->pending_lookup = std::make_unique<ast::PendingStabsLookup>();
	type_name->pending_lookup->type_name = std::move(name);
	type_name->pending_lookup->referenced_file_handle = file_handle;
	type_name->pending_lookup->stabs_type_number = number;
	return type_name;
}

// A failure with STRICT_CHECKING; otherwise a warning and an error node in the type's place.
static Result<std::unique_ptr<ast::Node>> stabs_conversion_problem(const StabsConversionContext& context, Error error)
{
	// Only problems that come through here can be softened. The plain CCC_FAILURE returns in the
	// conversion end it whatever the flags are.
	if (context.importer_flags & STRICT_CHECKING)
		return error;
	auto node = std::make_unique<ast::Error>();
	node->message = error.message;
	report_warning(error);
	return std::unique_ptr<ast::Node>(std::move(node));
}

static Result<bool> detect_bitfield(const StabsStructOrUnionType::Field& field, const StabsConversionContext& context);
static Result<std::unique_ptr<ast::Node>> stabs_struct_to_ast(const StabsStructOrUnionType& type,
	const StabsConversionContext& context, s32 depth, bool name_self_references);

// Converts one record. depth counts the records and lookups passed on the way here, and
// enclosing_struct is the struct whose members are being converted, or null. With
// allow_name_substitution a named type of nearly any kind is replaced by its name; without it only
// root, range and built-in types are, and only above depth 0, so a type can still be expanded at
// its own definition. name_self_references is switched on for methods, whose types may point back
// at the struct, and off for fields.
Result<std::unique_ptr<ast::Node>> stabs_type_to_ast(const StabsType& input_type, const StabsType* enclosing_struct,
	const StabsConversionContext& context, s32 depth, bool allow_name_substitution, bool name_self_references)
{
	const StabsType* type = &input_type;

	// Each round returns a result, follows one bare number, or leaves with a record that has a
	// descriptor. The name tests run again after a lookup because the name may sit on the record
	// found and not on the reference.
	for (;;) {
		// Tested inside the loop because following a bare number adds to depth without a new call.
		// Depth 200 is still converted, 201 is not.
		if (depth > MAX_STABS_CONVERSION_DEPTH) {
			return stabs_conversion_problem(context,
				CCC_FAILURE("Call depth greater than %d in stabs_type_to_ast, probably infinite recursion.", MAX_STABS_CONVERSION_DEPTH));
		}

		// Named types are referred to by name instead of being expanded again.
		if (type->name.has_value()) {
			// For a typedef of int, the typedef's root record is at depth 0 and gets expanded,
			// while the int it refers to is at depth 1 and, being a root or a range, becomes a
			// reference to its name.
			const bool may_substitute = depth > 0 &&
				(type->is_root || type->descriptor == StabsTypeDescriptor::RANGE || type->descriptor == StabsTypeDescriptor::BUILTIN);
			// A single space counts as no name too. Such a type is expanded, since a reference by
			// that name would identify nothing.
			const bool name_empty = type->name->empty() || *type->name == " ";
			const bool is_cross_reference = type->descriptor == StabsTypeDescriptor::CROSS_REFERENCE;
			// Cross references are kept out so that they reach their own case, which also records
			// the forward-declared kind. Void types are kept out so that they become the void
			// built-in, or pointers to it, and not a name.
			if ((allow_name_substitution || may_substitute) && !name_empty && !is_cross_reference && !stabs_type_is_void(*type))
				return make_pending_type_name(ast::TypeNameOrigin::REFERENCE, *type->name, context.file_handle, type->type_number);
		}

		// A member's reference to its own enclosing struct.
		if (enclosing_struct && type->type_number.type >= 0 && enclosing_struct->type_number.type >= 0 && name_self_references &&
			stabs_type_number_equal(type->type_number, enclosing_struct->type_number)) {
			// The name may be empty here. This is what stops an unnamed struct from being expanded
			// again through its own methods, so the type number has to carry the identity.
			return make_pending_type_name(ast::TypeNameOrigin::UNNAMED_THIS, enclosing_struct->name.value_or(""),
				context.file_handle, type->type_number);
		}

		if (type->descriptor.has_value())
			break;

		// A bare reference to a numbered type.
		if (type->type_number.type < 0)
			return CCC_FAILURE("Cannot lookup type (type is anonymous).");
		const StabsType* found = nullptr;
		// The map may be null. That is handled like a number with no entry: unless STRICT_CHECKING
		// is set, the missing type costs only an error node in its place.
		if (context.stabs_types) {
			auto entry = context.stabs_types->find(type->type_number);
			if (entry != context.stabs_types->end())
				found = entry->second;
		}
		if (!found) {
			return stabs_conversion_problem(context, CCC_FAILURE("Failed to lookup STABS type by its type number (%d,%d).",
														 type->type_number.file, type->type_number.type));
		}
		type = found;
		// A lookup counts as a level, so numbers that lead back to one another run into the depth
		// limit instead of looping for ever.
		depth++;
	}

	std::unique_ptr<ast::Node> result;

	switch (*type->descriptor) {
		case StabsTypeDescriptor::TYPE_REFERENCE: {
			const StabsTypeReferenceType& reference = type->as<StabsTypeReferenceType>();
			// Negative numbers mark anonymous types, and two equal negative numbers say nothing
			// about identity, so both must be non-negative before a match means void.
			if (type->type_number.type >= 0 && reference.type->type_number.type >= 0 &&
				stabs_type_number_equal(type->type_number, reference.type->type_number)) {
				auto builtin = std::make_unique<ast::BuiltIn>();
				builtin->bclass = ast::BuiltInClass::VOID_TYPE;
				result = std::move(builtin);
			} else {
				// A plain reference adds no node of its own, so the inner result is returned
				// directly and both flags are handed on unchanged.
				return stabs_type_to_ast(*reference.type, enclosing_struct, context, depth + 1, allow_name_substitution, name_self_references);
			}
			break;
		}
		case StabsTypeDescriptor::ARRAY: {
			const StabsArrayType& stabs_array = type->as<StabsArrayType>();
			auto array = std::make_unique<ast::Array>();

			Result<std::unique_ptr<ast::Node>> element_type =
				stabs_type_to_ast(*stabs_array.element_type, enclosing_struct, context, depth + 1, true, name_self_references);
			CCC_RETURN_IF_ERROR(element_type);
			array->element_type = std::move(*element_type);

			const StabsType& index_type = *stabs_array.index_type;
			// Tested before as<>(), which would assert on another kind of record. An index type
			// given only by its number has no descriptor and is rejected here as well.
			if (index_type.descriptor != StabsTypeDescriptor::RANGE)
				return CCC_FAILURE("Invalid index type for array (not a range).");
			const StabsRangeType& index = index_type.as<StabsRangeType>();

			// strtoll leaves end at the start of the text when it reads no digits, which tells an
			// empty or non-numeric bound from a real 0.
			char* end = nullptr;
			const s64 low = strtoll(index.low.c_str(), &end, 10);
			if (end == index.low.c_str())
				return CCC_FAILURE("Failed to parse low part of range as integer.");
			// Only arrays that start at 0 are accepted, so the count below needs nothing but the
			// upper bound.
			if (low != 0)
				return CCC_FAILURE("Invalid index type for array.");
			const s64 high = strtoll(index.high.c_str(), &end, 10);
			if (end == index.high.c_str())
				return CCC_FAILURE("Failed to parse high part of range as integer.");
			// The upper bound is inclusive: 0 to 9 gives 10 elements, and a high of -1 gives 0.
			// The sum is unsigned because adding 1 to the largest s64 would overflow; the casts
			// then keep the low 32 bits.
			array->element_count = static_cast<s32>(static_cast<u32>(static_cast<u64>(high) + 1));

			result = std::move(array);
			break;
		}
		case StabsTypeDescriptor::ENUM: {
			auto enumeration = std::make_unique<ast::Enum>();
			enumeration->constants = type->as<StabsEnumType>().fields;
			result = std::move(enumeration);
			break;
		}
		case StabsTypeDescriptor::FUNCTION: {
			// parameters stays unset, as this record carries no parameter types. METHOD sets the
			// list even when it is empty.
			auto function = std::make_unique<ast::Function>();
			Result<std::unique_ptr<ast::Node>> return_type = stabs_type_to_ast(
				*type->as<StabsFunctionType>().return_type, enclosing_struct, context, depth + 1, true, name_self_references);
			CCC_RETURN_IF_ERROR(return_type);
			function->return_type = std::move(*return_type);
			result = std::move(function);
			break;
		}
		case StabsTypeDescriptor::CONST_QUALIFIER: {
			Result<std::unique_ptr<ast::Node>> inner = stabs_type_to_ast(*type->as<StabsConstQualifierType>().type,
				enclosing_struct, context, depth + 1, allow_name_substitution, name_self_references);
			CCC_RETURN_IF_ERROR(inner);
			result = std::move(*inner);
			// The qualifier is a flag on the inner node, not a wrapper around it. Every conversion
			// builds its own nodes, so setting it here does not touch other uses of the same type.
			result->is_const = true;
			break;
		}
		case StabsTypeDescriptor::VOLATILE_QUALIFIER: {
			Result<std::unique_ptr<ast::Node>> inner = stabs_type_to_ast(*type->as<StabsVolatileQualifierType>().type,
				enclosing_struct, context, depth + 1, allow_name_substitution, name_self_references);
			CCC_RETURN_IF_ERROR(inner);
			result = std::move(*inner);
			result->is_volatile = true;
			break;
		}
		case StabsTypeDescriptor::RANGE: {
			Result<ast::BuiltInClass> bclass = classify_stabs_range(type->as<StabsRangeType>());
			// A range that cannot be classified is an error whatever the flags are, unlike a
			// failed lookup.
			CCC_RETURN_IF_ERROR(bclass);
			auto builtin = std::make_unique<ast::BuiltIn>();
			builtin->bclass = *bclass;
			result = std::move(builtin);
			break;
		}
		case StabsTypeDescriptor::STRUCT:
		case StabsTypeDescriptor::UNION: {
			// depth is passed on unchanged; the struct's members are the ones converted at depth +
			// 1.
			Result<std::unique_ptr<ast::Node>> node =
				stabs_struct_to_ast(static_cast<const StabsStructOrUnionType&>(*type), context, depth, name_self_references);
			CCC_RETURN_IF_ERROR(node);
			result = std::move(*node);
			break;
		}
		case StabsTypeDescriptor::CROSS_REFERENCE: {
			const StabsCrossReferenceType& cross_reference = type->as<StabsCrossReferenceType>();
			auto type_name = std::make_unique<ast::TypeName>();
			type_name->origin = ast::TypeNameOrigin::CROSS_REFERENCE;
			type_name->pending_lookup = std::make_unique<ast::PendingStabsLookup>();
			// The record gives only a name and a kind, so no type number or file handle is stored
			// and the later lookup has to go by name.
			type_name->pending_lookup->type_name = cross_reference.identifier;
			type_name->pending_lookup->forward_kind = cross_reference.kind;
			result = std::move(type_name);
			break;
		}
		case StabsTypeDescriptor::FLOATING_POINT_BUILTIN: {
			// Floating-point built-ins of the usual widths are floating point; any other width is
			// only known by its byte count.
			auto builtin = std::make_unique<ast::BuiltIn>();
			switch (type->as<StabsFloatingPointBuiltInType>().bytes) {
				case 2: builtin->bclass = ast::BuiltInClass::UNSIGNED_16; break;
				case 4: builtin->bclass = ast::BuiltInClass::FLOAT_32; break;
				case 8: builtin->bclass = ast::BuiltInClass::FLOAT_64; break;
				case 16: builtin->bclass = ast::BuiltInClass::FLOAT_128; break;
				default: builtin->bclass = ast::BuiltInClass::UNSIGNED_8; break;
			}
			result = std::move(builtin);
			break;
		}
		case StabsTypeDescriptor::METHOD: {
			const StabsMethodType& method = type->as<StabsMethodType>();
			auto function = std::make_unique<ast::Function>();
			// Self references are forced on for the return and parameter types. Without that, a
			// method of an unnamed struct that takes a pointer to the struct would expand it, and
			// its methods, again and again up to the depth limit.
			Result<std::unique_ptr<ast::Node>> return_type =
				stabs_type_to_ast(*method.return_type, enclosing_struct, context, depth + 1, true, true);
			CCC_RETURN_IF_ERROR(return_type);
			function->return_type = std::move(*return_type);
			// Created before the loop, so a method without parameter types has an empty list and
			// not an unset one.
			function->parameters.emplace();
			for (const std::unique_ptr<StabsType>& parameter_type : method.parameter_types) {
				Result<std::unique_ptr<ast::Node>> parameter =
					stabs_type_to_ast(*parameter_type, enclosing_struct, context, depth + 1, true, true);
				CCC_RETURN_IF_ERROR(parameter);
				function->parameters->emplace_back(std::move(*parameter));
			}
			result = std::move(function);
			break;
		}
		case StabsTypeDescriptor::REFERENCE:
		case StabsTypeDescriptor::POINTER: {
			const bool is_pointer = *type->descriptor == StabsTypeDescriptor::POINTER;
			const StabsType& value_type =
				is_pointer ? *type->as<StabsPointerType>().value_type : *type->as<StabsReferenceType>().value_type;
			auto pointer = std::make_unique<ast::PointerOrReference>();
			pointer->is_pointer = is_pointer;
			// Name substitution is on for the target whatever the caller passed. It keeps a named
			// struct with a pointer to itself, as in a linked list, from being expanded inside its
			// own body.
			Result<std::unique_ptr<ast::Node>> value =
				stabs_type_to_ast(value_type, enclosing_struct, context, depth + 1, true, name_self_references);
			CCC_RETURN_IF_ERROR(value);
			pointer->value_type = std::move(*value);
			result = std::move(pointer);
			break;
		}
		case StabsTypeDescriptor::POINTER_TO_DATA_MEMBER: {
			const StabsPointerToDataMemberType& member_pointer = type->as<StabsPointerToDataMemberType>();
			auto node = std::make_unique<ast::PointerToDataMember>();
			Result<std::unique_ptr<ast::Node>> class_type =
				stabs_type_to_ast(*member_pointer.class_type, enclosing_struct, context, depth + 1, true, true);
			CCC_RETURN_IF_ERROR(class_type);
			node->class_type = std::move(*class_type);
			Result<std::unique_ptr<ast::Node>> member_type =
				stabs_type_to_ast(*member_pointer.member_type, enclosing_struct, context, depth + 1, true, true);
			CCC_RETURN_IF_ERROR(member_type);
			node->member_type = std::move(*member_type);
			result = std::move(node);
			break;
		}
		case StabsTypeDescriptor::TYPE_ATTRIBUTE: {
			const StabsSizeTypeAttributeType& attribute = type->as<StabsSizeTypeAttributeType>();
			Result<std::unique_ptr<ast::Node>> inner = stabs_type_to_ast(
				*attribute.type, enclosing_struct, context, depth + 1, allow_name_substitution, name_self_references);
			CCC_RETURN_IF_ERROR(inner);
			result = std::move(*inner);
			// The inner node takes the size: a range wrapped in a 64-bit attribute keeps its
			// built-in class and carries size_bits 64.
			result->size_bits = static_cast<s32>(static_cast<u64>(attribute.size_bits));
			break;
		}
		case StabsTypeDescriptor::BUILTIN: {
			if (type->as<StabsBuiltInType>().type_id != 16)
				return CCC_FAILURE("Unknown built-in type!");
			auto builtin = std::make_unique<ast::BuiltIn>();
			builtin->bclass = ast::BuiltInClass::BOOL_8;
			result = std::move(builtin);
			break;
		}
	}

	// The switch has no default, so a descriptor value that matches no case arrives here with no
	// node.
	if (!result)
		return CCC_FAILURE("Result of stabs_type_to_ast call is nullptr.");
	return result;
}

// Members are converted with this struct as enclosing_struct, so self references are judged
// against the innermost struct. The first member that returns an error abandons the whole node.
static Result<std::unique_ptr<ast::Node>> stabs_struct_to_ast(const StabsStructOrUnionType& type,
	const StabsConversionContext& context, s32 depth, bool name_self_references)
{
	auto struct_or_union = std::make_unique<ast::StructOrUnion>();
	struct_or_union->is_struct = type.descriptor == StabsTypeDescriptor::STRUCT;
	// 12 bytes gives 96 bits. The product is formed in u32, where a large size wraps instead of
	// being signed overflow.
	struct_or_union->size_bits = static_cast<s32>(static_cast<u32>(static_cast<u64>(type.size)) * 8u);

	// The converted type itself serves as the base class entry, so offset, access and the virtual
	// flag are set on it. The offset is already in bytes and needs no division.
	for (const StabsStructOrUnionType::BaseClass& stabs_base_class : type.base_classes) {
		Result<std::unique_ptr<ast::Node>> base_class =
			stabs_type_to_ast(*stabs_base_class.type, &type, context, depth + 1, true, name_self_references);
		CCC_RETURN_IF_ERROR(base_class);
		(*base_class)->offset_bytes = stabs_base_class.offset;
		(*base_class)->set_access_specifier(stabs_visibility_to_access(stabs_base_class.visibility), context.importer_flags);
		if (stabs_base_class.is_virtual)
			(*base_class)->is_virtual_base_class = true;
		struct_or_union->base_classes.emplace_back(std::move(*base_class));
	}

	for (const StabsStructOrUnionType::Field& field : type.fields) {
		// Decided from the STABS records, because the converted node may be no more than a pending
		// name that does not show the width of the underlying type.
		Result<bool> is_bitfield = detect_bitfield(field, context);
		CCC_RETURN_IF_ERROR(is_bitfield);

		// With self references off, a field that points to its own named struct still becomes a
		// name through the name test.
		Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(*field.type, &type, context, depth + 1, true, false);
		CCC_RETURN_IF_ERROR(node);

		if (*is_bitfield) {
			auto bitfield = std::make_unique<ast::BitField>();
			// A name of one space marks an unnamed bit field and is stored as empty.
			bitfield->name = field.name == " " ? std::string() : field.name;
			// A field at bit 37 with a size of 3 gets byte offset 4 and, below, bit offset 5
			// within that byte.
			bitfield->offset_bytes = field.offset_bits / 8;
			bitfield->size_bits = field.size_bits;
			bitfield->bitfield_offset_bits = field.offset_bits % 8;
			bitfield->underlying_type = std::move(*node);
			bitfield->set_access_specifier(stabs_visibility_to_access(field.visibility), context.importer_flags);
			struct_or_union->fields.emplace_back(std::move(bitfield));
		} else {
			// member is the pointer held in node, not a copy. The move into fields empties it, so
			// everything has to be set before that.
			std::unique_ptr<ast::Node>& member = *node;
			member->name = field.name;
			member->offset_bytes = field.offset_bits / 8;
			member->size_bits = field.size_bits;
			member->set_access_specifier(stabs_visibility_to_access(field.visibility), context.importer_flags);
			// A vtable pointer is recognised by the start of its name alone; its type is not
			// looked at.
			if (field.name.starts_with("$vf") || field.name.starts_with("_vptr$") || field.name.starts_with("_vptr."))
				member->is_vtable_pointer = true;
			// Only this branch needs the test, since detect_bitfield answers false for static
			// fields.
			if (field.is_static)
				member->storage_class = ast::SC_STATIC;
			struct_or_union->fields.emplace_back(std::move(member));
		}
	}

	Result<std::vector<std::unique_ptr<ast::Node>>> member_functions = stabs_member_functions_to_ast(type, context, depth);
	CCC_RETURN_IF_ERROR(member_functions);
	struct_or_union->member_functions = std::move(*member_functions);

	return std::unique_ptr<ast::Node>(std::move(struct_or_union));
}

// A field is a bit field when its size differs from the width of its underlying type: 3 bits of a
// 32-bit range is one, 32 bits is not. Where that width cannot be found the answer is false, and
// the field is converted as an ordinary member.
static Result<bool> detect_bitfield(const StabsStructOrUnionType::Field& field, const StabsConversionContext& context)
{
	// A static member takes no space in the struct, so its size says nothing about a bit field.
	if (field.is_static)
		return false;

	// Follows at most 49 links through references and qualifiers.
	const StabsType* type = field.type.get();
	for (s32 links = 0;; links++) {
		const bool is_link = !type->descriptor.has_value() || *type->descriptor == StabsTypeDescriptor::TYPE_REFERENCE ||
			*type->descriptor == StabsTypeDescriptor::CONST_QUALIFIER || *type->descriptor == StabsTypeDescriptor::VOLATILE_QUALIFIER;
		if (!is_link)
			break;
		// Numbers that form a cycle would otherwise keep this loop running. Giving up makes the
		// field an ordinary member and does not fail the struct.
		if (links == 49)
			return false;

		if (!type->descriptor.has_value()) {
			if (type->type_number.type < 0 || !context.stabs_types)
				return false;
			// An entry that is the very record being resolved leads nowhere, so it ends the search
			// at once.
			auto next = context.stabs_types->find(type->type_number);
			if (next == context.stabs_types->end() || next->second == type)
				return false;
			type = next->second;
		} else if (*type->descriptor == StabsTypeDescriptor::TYPE_REFERENCE) {
			type = type->as<StabsTypeReferenceType>().type.get();
		} else if (*type->descriptor == StabsTypeDescriptor::CONST_QUALIFIER) {
			type = type->as<StabsConstQualifierType>().type.get();
		} else {
			type = type->as<StabsVolatileQualifierType>().type.get();
		}
	}

	s32 underlying_type_size_bits = 0;
	// The loop is left only with a record whose descriptor is set, so the dereference is valid.
	switch (*type->descriptor) {
		case StabsTypeDescriptor::BUILTIN: {
			underlying_type_size_bits = 8;
			break;
		}
		case StabsTypeDescriptor::TYPE_ATTRIBUTE: {
			underlying_type_size_bits = static_cast<s32>(type->as<StabsSizeTypeAttributeType>().size_bits);
			break;
		}
		case StabsTypeDescriptor::RANGE: {
			// A classification error is passed up and fails the whole struct, unlike the cases
			// that return false.
			Result<ast::BuiltInClass> bclass = classify_stabs_range(type->as<StabsRangeType>());
			CCC_RETURN_IF_ERROR(bclass);
			underlying_type_size_bits = ast::builtin_class_byte_size(*bclass) * 8;
			break;
		}
		case StabsTypeDescriptor::CROSS_REFERENCE: {
			if (type->as<StabsCrossReferenceType>().kind == ast::ForwardDeclaredType::ENUM)
				underlying_type_size_bits = 32;
			else
				return false;
			break;
		}
		default: {
			return false;
		}
	}

	// A width of 0 is treated as unknown; compared as it stands, it would turn every field with a
	// size into a bit field.
	if (underlying_type_size_bits == 0)
		return false;

	return field.size_bits != underlying_type_size_bits;
}

// Looks for the exact spelling of both bounds first and compares their values only when no
// spelling matches.
Result<ast::BuiltInClass> classify_stabs_range(const StabsRangeType& type)
{
	// Several of these bounds do not fit in s64, and strtoll would clamp them, so different wide
	// types would look alike. The comparison includes leading zeros, so each padding needs its own
	// row. In the rows with a positive low and a high of "0", low is the size in bytes: "8" and
	// "0" give FLOAT_64.
	static const struct {
		const char* low;
		const char* high;
		ast::BuiltInClass classification;
	} strings[] = {
		{"4", "0", ast::BuiltInClass::FLOAT_32},
		{"000000000000000000000000", "001777777777777777777777", ast::BuiltInClass::UNSIGNED_64},
		{"00000000000000000000000000000000000000000000", "00000000000000000000001777777777777777777777", ast::BuiltInClass::UNSIGNED_64},
		{"0000000000000", "01777777777777777777777", ast::BuiltInClass::UNSIGNED_64},
		{"0", "18446744073709551615", ast::BuiltInClass::UNSIGNED_64},
		{"001000000000000000000000", "000777777777777777777777", ast::BuiltInClass::SIGNED_64},
		{"00000000000000000000001000000000000000000000", "00000000000000000000000777777777777777777777", ast::BuiltInClass::SIGNED_64},
		{"01000000000000000000000", "0777777777777777777777", ast::BuiltInClass::SIGNED_64},
		{"-9223372036854775808", "9223372036854775807", ast::BuiltInClass::SIGNED_64},
		{"8", "0", ast::BuiltInClass::FLOAT_64},
		{"00000000000000000000000000000000000000000000", "03777777777777777777777777777777777777777777", ast::BuiltInClass::UNSIGNED_128},
		{"02000000000000000000000000000000000000000000", "01777777777777777777777777777777777777777777", ast::BuiltInClass::SIGNED_128},
		{"000000000000000000000000", "0377777777777777777777777777777777", ast::BuiltInClass::UNQUALIFIED_128},
		{"16", "0", ast::BuiltInClass::FLOAT_128},
		{"0", "-1", ast::BuiltInClass::UNQUALIFIED_128},
	};

	for (const auto& entry : strings) {
		if (type.low == entry.low && type.high == entry.high)
			return entry.classification;
	}

	// Bounds written with a leading zero are octal.
	const char* low_begin = type.low.c_str();
	char* low_end = nullptr;
	// "0000000000000" and "0037777777777" are read as octal, giving 0 and 4294967295, which is
	// UNSIGNED_32. "-128" starts with a minus sign and is read as decimal.
	const s64 low = strtoll(low_begin, &low_end, low_begin[0] == '0' ? 8 : 10);
	if (low_end == low_begin)
		return CCC_FAILURE("Failed to parse low part of range as integer.");

	const char* high_begin = type.high.c_str();
	char* high_end = nullptr;
	const s64 high = strtoll(high_begin, &high_end, high_begin[0] == '0' ? 8 : 10);
	if (high_end == high_begin)
		return CCC_FAILURE("Failed to parse high part of range as integer.");

	// In the rows where low is one more than high, the lower bound of a signed type was written
	// without its sign: "020000000000" and "017777777777" read as 2147483648 and 2147483647, which
	// is SIGNED_32. The range 0 to 127 has a class of its own, neither signed nor unsigned.
	static const struct {
		s64 low;
		s64 high;
		ast::BuiltInClass classification;
	} integers[] = {
		{0, 255, ast::BuiltInClass::UNSIGNED_8},
		{-128, 127, ast::BuiltInClass::SIGNED_8},
		{128, 127, ast::BuiltInClass::SIGNED_8},
		{0, 127, ast::BuiltInClass::UNQUALIFIED_8},
		{0, 65535, ast::BuiltInClass::UNSIGNED_16},
		{-32768, 32767, ast::BuiltInClass::SIGNED_16},
		{32768, 32767, ast::BuiltInClass::SIGNED_16},
		{0, 4294967295, ast::BuiltInClass::UNSIGNED_32},
		{-2147483648, 2147483647, ast::BuiltInClass::SIGNED_32},
		{2147483648, 2147483647, ast::BuiltInClass::SIGNED_32},
	};

	for (const auto& entry : integers) {
		if (low == entry.low && high == entry.high)
			return entry.classification;
	}

	// Both bounds have to match a row exactly, so a range such as 1 to 10 ends here and is not
	// widened to a larger type.
	return CCC_FAILURE("Failed to classify range.");
}

// Converts every overload to a node of its own, in group order, and marks constructors,
// destructors and assignment operators. At the end the list may still be dropped as a whole.
Result<std::vector<std::unique_ptr<ast::Node>>> stabs_member_functions_to_ast(
	const StabsStructOrUnionType& type, const StabsConversionContext& context, s32 depth)
{
	if (context.importer_flags & OMIT_MEMBER_FUNCTIONS)
		return std::vector<std::unique_ptr<ast::Node>>();

	std::string_view class_name;
	if (type.name.has_value()) {
		class_name = *type.name;
		// The constructor of Vec<int> is called Vec, so the arguments are cut off before names are
		// compared. class_name is a view into type.name, which does not change here.
		const size_t template_start = class_name.find('<');
		if (template_start != std::string_view::npos)
			class_name = class_name.substr(0, template_start);
	}

	bool only_special_functions = true;

	std::vector<std::unique_ptr<ast::Node>> member_functions;
	for (const StabsStructOrUnionType::MemberFunctionGroup& group : type.member_functions) {
		std::string name;
		// The flag can turn demangling off, the callback may be null, and it may return null for a
		// name it does not know. In each case name stays empty and the group's own name is used.
		if ((context.importer_flags & DONT_DEMANGLE_NAMES) == 0 && context.demangler.cplus_demangle_opname) {
			if (char* demangled = context.demangler.cplus_demangle_opname(group.name.c_str(), 0)) {
				name = demangled;
				// The demangler hands over a malloc'd string, so it is released here once it has
				// been copied into name.
				free(demangled);
			}
		}
		if (name.empty())
			name = group.name;

		// For the class Vec, both Vec and ~Vec match; the fixed names match whatever the class is
		// called. The size comparison before name[0] ensures that there is a first character to
		// read.
		const bool is_constructor_or_destructor = name == "__ct" || name == "__comp_ctor" || name == "__base_ctor" ||
			name == "__dt" || name == "__comp_dtor" || name == "__base_dtor" || name == "__deleting_dtor" ||
			(!class_name.empty() && name == class_name) ||
			(name.size() == class_name.size() + 1 && name[0] == '~' && std::string_view(name).substr(1) == class_name) ||
			(name.size() >= 2 && name.starts_with("$_"));
		const bool is_special_member_function = is_constructor_or_destructor || name == "operator=";
		// One ordinary name in any group turns this false for good. It starts true, so a struct
		// without methods simply gets its empty list.
		only_special_functions &= is_special_member_function;

		for (const StabsStructOrUnionType::MemberFunctionOverload& overload : group.overloads) {
			Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(*overload.type, &type, context, depth + 1, true, true);
			CCC_RETURN_IF_ERROR(node);

			(*node)->is_constructor_or_destructor = is_constructor_or_destructor;
			(*node)->is_special_member_function = is_special_member_function;
			(*node)->is_operator_member_function = false;
			(*node)->name = name;
			(*node)->set_access_specifier(stabs_visibility_to_access(overload.visibility), context.importer_flags);

			// The node can be of another kind, such as the error node left by a failed lookup, and
			// as<>() must not be used on that.
			if ((*node)->descriptor == ast::FUNCTION) {
				ast::Function& function = (*node)->as<ast::Function>();
				function.modifier = overload.modifier;
				function.vtable_index = overload.vtable_index;
			}

			member_functions.emplace_back(std::move(*node));
		}
	}

	// A class with only Vec, ~Vec and operator= loses all three, while one that also has size
	// keeps all four. The overloads have been converted by now, so an error in one of them has
	// already been returned even if the list would be dropped.
	if (only_special_functions && (context.importer_flags & KEEP_GENERATED_MEMBER_FUNCTIONS) == 0)
		return std::vector<std::unique_ptr<ast::Node>>();

	return member_functions;
}

// Where a method's parameter points to a full copy of the outer struct, puts a reference to its
// name there. Only the direct target of a pointer or reference parameter is examined; return types
// and deeper pointers are left as they are.
void replace_repeated_struct_copies(ast::StructOrUnion& outer, const std::string& name, StabsTypeNumber number,
	SourceFileHandle file_handle)
{
	for (std::unique_ptr<ast::Node>& member_function : outer.member_functions) {
		if (member_function->descriptor != ast::FUNCTION)
			continue;
		ast::Function& function = member_function->as<ast::Function>();
		// Plain functions have no parameter list, so it has to be tested before it is
		// dereferenced.
		if (!function.parameters.has_value())
			continue;
		for (std::unique_ptr<ast::Node>& parameter : *function.parameters) {
			if (parameter->descriptor != ast::POINTER_OR_REFERENCE)
				continue;
			ast::PointerOrReference& pointer = parameter->as<ast::PointerOrReference>();
			if (!pointer.value_type || pointer.value_type->descriptor != ast::STRUCT_OR_UNION)
				continue;
			const ast::StructOrUnion& copy = pointer.value_type->as<ast::StructOrUnion>();
			// A struct counts as a copy when its numbers of base classes, fields and methods equal
			// those of the outer struct; their contents are not compared.
			if (copy.base_classes.size() == outer.base_classes.size() && copy.fields.size() == outer.fields.size() &&
				copy.member_functions.size() == outer.member_functions.size()) {
				// The assignment destroys the struct that copy refers to, so copy must not be used
				// after it. The pointer node stays, and with it the flags set on it.
				pointer.value_type = make_pending_type_name(ast::TypeNameOrigin::REFERENCE, name, file_handle, number);
			}
		}
	}
}

} // namespace ccc

#undef CCC_UNIT
