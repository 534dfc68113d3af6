// Parsed STABS types to type syntax trees: numbered references resolved through the translation
// unit's map, named types replaced by type names, built-ins classified, bit fields detected.
#pragma once

#include "ccc/stabs.h"

namespace ccc {

// What one translation unit's conversions share; only read.
struct StabsConversionContext {
	SourceFileHandle file_handle;
	const std::map<StabsTypeNumber, const StabsType*>* stabs_types = nullptr;
	u32 importer_flags = NO_IMPORTER_FLAGS;
	DemanglerFunctions demangler;
};

Result<std::unique_ptr<ast::Node>> stabs_type_to_ast(const StabsType& type, const StabsType* enclosing_struct,
	const StabsConversionContext& context, s32 depth, bool allow_name_substitution, bool name_self_references);
Result<ast::BuiltInClass> classify_stabs_range(const StabsRangeType& type);
Result<std::vector<std::unique_ptr<ast::Node>>> stabs_member_functions_to_ast(
	const StabsStructOrUnionType& type, const StabsConversionContext& context, s32 depth);
// Turns second copies of a typedef'd struct inside its member functions' parameters into references
// to the definition itself.
void replace_repeated_struct_copies(ast::StructOrUnion& outer, const std::string& name, StabsTypeNumber number,
	SourceFileHandle file_handle);

} // namespace ccc
