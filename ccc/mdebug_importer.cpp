/*
 * Imports the .mdebug section of an ELF file into the symbol database. The external symbols are
 * indexed by address and name first; then each file is parsed and its symbols are dispatched in
 * order to a LocalSymbolTableAnalyser. Once the files are in, further passes resolve type names,
 * compute sizes from the resolved names and clear doubtful function addresses. Type trees are
 * walked in two ways, by recursion for names and with an explicit stack for sizes, and both must
 * agree on what the children of a node are.
 */
#include "ccc/mdebug_importer.h"

#include <cstring>

#define CCC_UNIT "ccc/mdebug_importer"

namespace ccc {

static void mark_single_file_data_types(SymbolDatabase& database, const SymbolGroup& group);
static Result<void> resolve_type_names(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags);
static void compute_sizes(SymbolDatabase& database, const SymbolGroup& group);
static void keep_one_function_per_address(SymbolDatabase& database, const SymbolGroup& group);
static void discard_doubtful_function_addresses(SymbolDatabase& database, const MdebugImportContext& context);
static void drop_addressless_functions(SymbolDatabase& database, const SymbolGroup& group);
static Result<void> dispatch_mdebug_symbol(LocalSymbolTableAnalyser& analyser, const ParsedSymbol& symbol, const MdebugImportContext& context);

Result<void> import_mdebug_symbol_table(SymbolDatabase& database, std::span<const u8> elf, s32 section_offset,
	const SymbolGroup& group, u32 importer_flags, const DemanglerFunctions& demangler, const std::atomic_bool* interrupt)
{
	MdebugSectionReader reader;
	Result<void> reader_result = reader.init(elf, section_offset);
	CCC_RETURN_IF_ERROR(reader_result);

	Result<std::vector<MdebugSymbol>> external_symbols = reader.parse_external_symbols();
	CCC_RETURN_IF_ERROR(external_symbols);

	// The context points into the reader and the vector of external symbols, so both must stay
	// alive, and the vector unchanged, until import_mdebug_files() returns.
	MdebugImportContext context;
	context.reader = &reader;
	for (const MdebugSymbol& external : *external_symbols) {
		if (external.symbol_type == SYMBOL_TYPE_PROC)
			context.external_functions[static_cast<u32>(external.value)] = &external;
		if (external.symbol_type == SYMBOL_TYPE_GLOBAL && external.storage_class != SC_UNDEFINED)
			context.external_globals[external.string] = &external;
	}
	context.group = group;
	context.importer_flags = importer_flags;
	context.demangler = demangler;

	return import_mdebug_files(database, context, interrupt);
}

// Needs a context whose reader is initialised and whose external maps are filled. The interrupt
// flag may be null and is tested before each file, so a cancel takes effect at the next file
// boundary, and nothing here removes the symbols of earlier files.
Result<void> import_mdebug_files(SymbolDatabase& database, const MdebugImportContext& context, const std::atomic_bool* interrupt)
{
	const s32 file_count = context.reader->file_count();
	for (s32 i = 0; i < file_count; i++) {
		if (interrupt && *interrupt)
			return CCC_FAILURE("Operation interrupted by user.");

		Result<MdebugFile> file = context.reader->parse_file(i);
		CCC_RETURN_IF_ERROR(file);

		Result<void> result = import_mdebug_file(database, *file, context);
		CCC_RETURN_IF_ERROR(result);
	}

	// Has to wait for the last file, because a later file may still add itself to a data type's
	// files.
	mark_single_file_data_types(database, context.group);

	Result<void> resolution = resolve_type_names(database, context.group, context.importer_flags);
	CCC_RETURN_IF_ERROR(resolution);

	// Names come before sizes: compute_node_size() gets the size of a type name from the data type
	// it was resolved to.
	compute_sizes(database, context.group);

	// The order of these passes matters: the first keeps one of several equal functions at an
	// address, so the next sees fewer clashes, and that one can leave more functions without an
	// address for the last to drop.
	if (context.importer_flags & ONE_FUNCTION_PER_ADDRESS)
		keep_one_function_per_address(database, context.group);

	discard_doubtful_function_addresses(database, context);

	if (context.importer_flags & DROP_ADDRESSLESS_FUNCTIONS)
		drop_addressless_functions(database, context.group);

	return Result<void>();
}

Result<void> import_mdebug_file(SymbolDatabase& database, const MdebugFile& input, const MdebugImportContext& context)
{
	// The file's own copy: a truncated STABS string makes the rest of this file less strict.
	u32 importer_flags = context.importer_flags;
	Result<std::vector<ParsedSymbol>> symbols = parse_mdebug_symbols(input, importer_flags);
	CCC_RETURN_IF_ERROR(symbols);

	// Collected from the whole file up front, duplicates included, so a type can refer to a number
	// defined further down. The map points into types owned by the parsed symbols, which must
	// outlive the analyser.
	std::map<StabsTypeNumber, const StabsType*> stabs_types;
	for (const ParsedSymbol& symbol : *symbols) {
		if (symbol.kind == ParsedSymbolKind::STABS_SYMBOL)
			symbol.stabs_symbol.type->enumerate_numbered_types(stabs_types);
	}

	Result<SourceFile*> source_file = database.source_files.create_symbol(
		input.full_path, input.address, context.group.source, context.group.module_symbol);
	CCC_RETURN_IF_ERROR(source_file);
	(*source_file)->working_dir = input.working_dir;
	(*source_file)->command_line_path = input.command_line_path;

	for (const MdebugSymbol& symbol : input.symbols) {
		if (symbol.storage_class == SC_INFO && strcmp(symbol.string, "@stabs") != 0)
			(*source_file)->toolchain_version_info.emplace(symbol.string);
	}

	StabsConversionContext conversion_context;
	conversion_context.file_handle = (*source_file)->handle();
	conversion_context.stabs_types = &stabs_types;
	// Taken after parsing, which may have changed the local copy of the flags.
	conversion_context.importer_flags = importer_flags;
	conversion_context.demangler = context.demangler;

	// The analyser keeps a reference to the source file, so no other source file may be created
	// before finish() has run.
	LocalSymbolTableAnalyser analyser(database, context, conversion_context, **source_file);
	for (const ParsedSymbol& symbol : *symbols) {
		if (symbol.is_duplicate)
			continue;
		Result<void> result = dispatch_mdebug_symbol(analyser, symbol, context);
		CCC_RETURN_IF_ERROR(result);
	}

	return analyser.finish();
}

// Picks the handler by the parsed kind and, for STABS symbols, by descriptor. The meaning of
// raw.value changes with the kind: an address for functions and statics, a register number or
// stack offset for parameters and other locals, an offset for blocks and a size for the end of a
// function. Descriptors and symbol types without a case are ignored.
static Result<void> dispatch_mdebug_symbol(LocalSymbolTableAnalyser& analyser, const ParsedSymbol& symbol, const MdebugImportContext& context)
{
	const MdebugSymbol& raw = *symbol.raw;
	switch (symbol.kind) {
		case ParsedSymbolKind::STABS_SYMBOL: {
			const StabsSymbol& stabs = symbol.stabs_symbol;
			const char* name = stabs.name.c_str();
			const StabsType& type = *stabs.type;
			switch (stabs.descriptor) {
				case StabsSymbolDescriptor::LOCAL_FUNCTION:
				case StabsSymbolDescriptor::GLOBAL_FUNCTION:
					return analyser.function(name, type, static_cast<u32>(raw.value));
				case StabsSymbolDescriptor::GLOBAL_VARIABLE:
				case StabsSymbolDescriptor::STATIC_GLOBAL_VARIABLE: {
					const bool is_static = stabs.descriptor == StabsSymbolDescriptor::STATIC_GLOBAL_VARIABLE;
					u32 address = is_static ? static_cast<u32>(raw.value) : INVALID_ADDRESS;
					u32 storage_class = raw.storage_class;
					// Without a matching external symbol the address stays INVALID_ADDRESS and the
					// storage class is the symbol's own. If an external foo has the value 0x2000
					// and the class SC_SDATA, the global foo gets address 0x2000 and location
					// SDATA, whatever its own class says.
					if (!is_static) {
						// A global's address is that of the external symbol of its name.
						auto external = context.external_globals.find(stabs.name);
						if (external != context.external_globals.end()) {
							address = static_cast<u32>(external->second->value);
							storage_class = external->second->storage_class;
						}
					}
					std::optional<GlobalStorageLocation> location = symbol_class_to_global_variable_location(storage_class);
					if (!location.has_value())
						return CCC_FAILURE("Invalid global variable location.");
					return analyser.global_variable(name, address, type, is_static, *location);
				}
				case StabsSymbolDescriptor::REGISTER_PARAMETER:
				case StabsSymbolDescriptor::VALUE_PARAMETER:
				case StabsSymbolDescriptor::REFERENCE_PARAMETER_A:
				case StabsSymbolDescriptor::REFERENCE_PARAMETER_V: {
					// A value parameter lives on the stack; for the other three kinds the value is
					// a register number.
					const bool is_stack_variable = stabs.descriptor == StabsSymbolDescriptor::VALUE_PARAMETER;
					const bool is_by_reference = stabs.descriptor == StabsSymbolDescriptor::REFERENCE_PARAMETER_A ||
						stabs.descriptor == StabsSymbolDescriptor::REFERENCE_PARAMETER_V;
					return analyser.parameter(name, type, is_stack_variable, raw.value, is_by_reference);
				}
				case StabsSymbolDescriptor::ENUM_STRUCT_OR_TYPE_TAG:
				case StabsSymbolDescriptor::TYPE_NAME:
					return analyser.data_type(symbol);
				case StabsSymbolDescriptor::STATIC_LOCAL_VARIABLE:
				case StabsSymbolDescriptor::LOCAL_VARIABLE:
				case StabsSymbolDescriptor::REGISTER_VARIABLE:
					return analyser.local_variable(name, type, static_cast<u32>(raw.value), stabs.descriptor, raw.storage_class);
			}
			return Result<void>();
		}
		case ParsedSymbolKind::SOURCE_FILE:
			return analyser.source_file(raw.string);
		case ParsedSymbolKind::SUB_SOURCE_FILE:
			return analyser.sub_source_file(raw.string, static_cast<u32>(raw.value));
		case ParsedSymbolKind::BLOCK_BEGIN:
			return analyser.block_begin(static_cast<u32>(raw.value));
		case ParsedSymbolKind::BLOCK_END:
			return analyser.block_end(static_cast<u32>(raw.value));
		case ParsedSymbolKind::FUNCTION_END:
			return analyser.function_end();
		case ParsedSymbolKind::NON_STABS: {
			if (raw.storage_class != SC_TEXT)
				return Result<void>();
			switch (raw.symbol_type) {
				case SYMBOL_TYPE_LABEL:
					// For a label the index field holds the line number.
					return analyser.label(raw.string, static_cast<u32>(raw.value), static_cast<s32>(raw.index));
				case SYMBOL_TYPE_PROC:
					return analyser.procedure(raw.string, static_cast<u32>(raw.value), raw.procedure_descriptor, false);
				case SYMBOL_TYPE_END:
					return analyser.end_text(raw.string, raw.value);
				case SYMBOL_TYPE_STATICPROC:
					return analyser.procedure(raw.string, static_cast<u32>(raw.value), raw.procedure_descriptor, true);
			}
			return Result<void>();
		}
	}
	return Result<void>();
}

static void mark_single_file_data_types(SymbolDatabase& database, const SymbolGroup& group)
{
	for (DataType& data_type : database.data_types) {
		if (group.is_in_group(data_type) && data_type.files.size() == 1)
			data_type.defined_in_single_file = 1;
	}
}

// Applies the walk to the type tree of every symbol of the group, kind by kind in list order. The
// walk may add data types: the lists are walked by index and the trees (which live on the heap)
// outlast any move of their symbols.
template <typename Callback>
static void for_each_group_tree(SymbolDatabase& database, const SymbolGroup& group, Callback callback)
{
// The size is read anew on each pass, so the loop bound follows data types added during the walk.
// Symbols with no type are passed over.
#define CCC_X(SymbolType, symbol_list) \
	for (size_t i = 0; i < database.symbol_list.size(); i++) { \
		SymbolType& symbol = database.symbol_list.symbol_at(i); \
		if (!group.is_in_group(symbol)) \
			continue; \
		if (ast::Node* type = symbol.type()) \
			callback(*type); \
	}
	CCC_FOR_EACH_SYMBOL_TYPE_DO_X
#undef CCC_X
}

static Result<void> resolve_type_names(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags)
{
	// The result starts as success and the walk goes on after an error, so of several errors the
	// last one stored is returned.
	TypeNameResolutionContext context{database, group, importer_flags, Result<void>()};
	for_each_group_tree(database, group, [&](ast::Node& node) { resolve_type_names_in_node(node, context); });
	return std::move(context.result);
}

static void compute_sizes(SymbolDatabase& database, const SymbolGroup& group)
{
	// The trees are sized before the variables copy the size of their type. A negative size means
	// unknown and leaves the variable as it was.
	for_each_group_tree(database, group, [&](ast::Node& node) { compute_node_size(node, database); });

	for (GlobalVariable& global : database.global_variables) {
		if (global.type() && global.type()->size_bytes >= 0)
			global.set_size(static_cast<u32>(global.type()->size_bytes));
	}
	for (LocalVariable& local : database.local_variables) {
		// Locals in registers or on the stack take up no global storage and get no size here.
		if (std::holds_alternative<GlobalStorage>(local.storage) && local.type() && local.type()->size_bytes >= 0)
			local.set_size(static_cast<u32>(local.type()->size_bytes));
	}
}

// Calls callback on each child of the node, in the order both walks visit them.
template <typename Callback>
static void for_each_child_node(ast::Node& node, Callback callback)
{
	// Keep the order and the null checks in step with child_node_at(), which counts the same
	// children by index. Entries of the lists are dereferenced unchecked and must not be null,
	// while the single children may be.
	switch (node.descriptor) {
		case ast::ARRAY: {
			ast::Array& array = node.as<ast::Array>();
			if (array.element_type)
				callback(*array.element_type);
			break;
		}
		case ast::BITFIELD: {
			ast::BitField& bitfield = node.as<ast::BitField>();
			if (bitfield.underlying_type)
				callback(*bitfield.underlying_type);
			break;
		}
		case ast::FUNCTION: {
			ast::Function& function = node.as<ast::Function>();
			if (function.return_type.has_value() && *function.return_type)
				callback(**function.return_type);
			if (function.parameters.has_value()) {
				for (std::unique_ptr<ast::Node>& parameter : *function.parameters)
					callback(*parameter);
			}
			break;
		}
		case ast::POINTER_OR_REFERENCE: {
			ast::PointerOrReference& pointer = node.as<ast::PointerOrReference>();
			if (pointer.value_type)
				callback(*pointer.value_type);
			break;
		}
		case ast::POINTER_TO_DATA_MEMBER: {
			ast::PointerToDataMember& member_pointer = node.as<ast::PointerToDataMember>();
			if (member_pointer.class_type)
				callback(*member_pointer.class_type);
			if (member_pointer.member_type)
				callback(*member_pointer.member_type);
			break;
		}
		case ast::STRUCT_OR_UNION: {
			ast::StructOrUnion& struct_or_union = node.as<ast::StructOrUnion>();
			for (std::unique_ptr<ast::Node>& base_class : struct_or_union.base_classes)
				callback(*base_class);
			for (std::unique_ptr<ast::Node>& field : struct_or_union.fields)
				callback(*field);
			for (std::unique_ptr<ast::Node>& member_function : struct_or_union.member_functions)
				callback(*member_function);
			break;
		}
		default: {
			break;
		}
	}
}

// Turns a pending lookup into a handle, first by type number, then by name, and at last through a
// placeholder type. It descends into the node's own children but not into the data types it finds;
// their trees are visited as symbols of their own, so a type that refers to itself cannot loop.
void resolve_type_names_in_node(ast::Node& node, TypeNameResolutionContext& context)
{
	if (node.descriptor == ast::TYPE_NAME) {
		ast::TypeName& type_name = node.as<ast::TypeName>();
		if (type_name.pending_lookup) {
			const ast::PendingStabsLookup& lookup = *type_name.pending_lookup;
			bool resolved = false;

			// By number, in the file that defined it.
			if (lookup.referenced_file_handle.valid() && lookup.stabs_type_number.type >= 0) {
				const SourceFile* source_file = context.database.source_files.symbol_from_handle(lookup.referenced_file_handle);
				CCC_ASSERT(source_file);
				// A hit here is the file's own definition, so the name does not count as forward
				// declared. A number missing from the map falls through to the search by name.
				auto handle = source_file->stabs_type_number_to_handle.find(lookup.stabs_type_number);
				if (handle != source_file->stabs_type_number_to_handle.end()) {
					type_name.data_type_handle = handle->second;
					type_name.is_forward_declared = false;
					resolved = true;
				}
			}

			// By name, within the import.
			if (!resolved && !lookup.type_name.empty()) {
				for (const auto& [name, handle] : context.database.data_types.handles_from_name(lookup.type_name)) {
					const DataType* data_type = context.database.data_types.symbol_from_handle(handle);
					// A type of the same name from another import must not be used; the first
					// match within the group wins.
					if (data_type && context.group.is_in_group(*data_type)) {
						type_name.data_type_handle = handle;
						type_name.is_forward_declared = true;
						resolved = true;
						break;
					}
				}
			}

			// An unresolved name of origin UNNAMED_THIS matches neither branch: it stays pending
			// and raises no error.
			if (resolved) {
				// Reset comes after the last use of lookup, which refers to the object destroyed
				// here.
				type_name.pending_lookup.reset();
			} else if (type_name.origin != ast::TypeNameOrigin::UNNAMED_THIS) {
				// A forward declaration that nothing defines gets an empty placeholder type.
				std::unique_ptr<ast::Node> placeholder;
				// The placeholder is created under the looked-up name in the same group, so a
				// later reference finds it by name. Two references to an undefined struct Foo thus
				// share one placeholder.
				if (lookup.forward_kind.has_value()) {
					switch (*lookup.forward_kind) {
						case ast::ForwardDeclaredType::STRUCT: {
							placeholder = std::make_unique<ast::StructOrUnion>();
							break;
						}
						case ast::ForwardDeclaredType::UNION: {
							auto union_type = std::make_unique<ast::StructOrUnion>();
							union_type->is_struct = false;
							placeholder = std::move(union_type);
							break;
						}
						case ast::ForwardDeclaredType::ENUM: {
							placeholder = std::make_unique<ast::Enum>();
							break;
						}
					}
				}

				if (placeholder) {
					Result<DataType*> data_type = context.database.data_types.create_symbol(
						lookup.type_name, context.group.source, context.group.module_symbol);
					if (data_type.success()) {
						(*data_type)->set_type(std::move(placeholder));
						(*data_type)->not_defined_in_any_file = 1;
						type_name.data_type_handle = (*data_type)->handle();
						type_name.is_forward_declared = true;
						type_name.pending_lookup.reset();
					} else {
						context.result = std::move(data_type);
					}
				} else {
					const char* origin = ast::type_name_origin_to_string(type_name.origin);
					Error error = CCC_FAILURE("Unresolved %s type name '%s' with STABS type number (%d,%d).", origin,
						lookup.type_name.c_str(), lookup.stabs_type_number.file, lookup.stabs_type_number.type);
					// Without STRICT_CHECKING the name stays pending and the import goes on.
					if (context.importer_flags & STRICT_CHECKING)
						context.result = std::move(error);
					else
						report_warning(error);
				}
			}
		}
	}

	for_each_child_node(node, [&](ast::Node& child) { resolve_type_names_in_node(child, context); });
}

// The child of the node at index in the order of for_each_child_node; null past the last one.
static ast::Node* child_node_at(ast::Node& node, size_t index)
{
	// A miss takes the list's length off index, so the next list is searched from its own start.
	// For a struct with one base class and two fields, index 2 misses the base classes, becomes 1
	// and finds the second field.
	auto from_list = [&index](std::vector<std::unique_ptr<ast::Node>>& list) -> ast::Node* {
		if (index < list.size())
			return list[index].get();
		index -= list.size();
		return nullptr;
	};
	switch (node.descriptor) {
		case ast::ARRAY:
			return index == 0 ? node.as<ast::Array>().element_type.get() : nullptr;
		case ast::BITFIELD:
			return index == 0 ? node.as<ast::BitField>().underlying_type.get() : nullptr;
		case ast::FUNCTION: {
			ast::Function& function = node.as<ast::Function>();
			// An absent return type takes up no index, so the first parameter is then child 0.
			if (function.return_type.has_value() && *function.return_type) {
				if (index == 0)
					return function.return_type->get();
				index--;
			}
			return function.parameters.has_value() ? from_list(*function.parameters) : nullptr;
		}
		case ast::POINTER_OR_REFERENCE:
			return index == 0 ? node.as<ast::PointerOrReference>().value_type.get() : nullptr;
		case ast::POINTER_TO_DATA_MEMBER: {
			ast::PointerToDataMember& member_pointer = node.as<ast::PointerToDataMember>();
			std::unique_ptr<ast::Node>* children[] = {&member_pointer.class_type, &member_pointer.member_type};
			for (std::unique_ptr<ast::Node>* child : children) {
				if (!*child)
					continue;
				if (index == 0)
					return child->get();
				index--;
			}
			return nullptr;
		}
		case ast::STRUCT_OR_UNION: {
			ast::StructOrUnion& struct_or_union = node.as<ast::StructOrUnion>();
			if (ast::Node* child = from_list(struct_or_union.base_classes))
				return child;
			if (ast::Node* child = from_list(struct_or_union.fields))
				return child;
			return from_list(struct_or_union.member_functions);
		}
		default:
			return nullptr;
	}
}

// The size walk follows resolved type names into the data types' trees, and a chain of typedefs each
// naming the next is as long as the input makes it: the walk keeps its own stack instead of
// recursing, so no input can exhaust the thread's stack.
void compute_node_size(ast::Node& root, SymbolDatabase& database)
{
	// A frame is visited once for each child and once more for the node itself, plus one visit if
	// it waited for a data type's tree.
	struct Frame {
		ast::Node* node;
		size_t next_child = 0;
		// The data type's tree a type name waits for.
		ast::Node* resolved = nullptr;
	};
	std::vector<Frame> stack;
	stack.push_back({&root});
	while (!stack.empty()) {
		Frame& frame = stack.back();
		ast::Node& node = *frame.node;

		// The data type's tree has been walked by now. If it is still unsized, its negative size
		// is copied and size_pending stays set, so this node is not tried again.
		if (frame.resolved) {
			node.size_bytes = frame.resolved->size_bytes;
			if (node.size_bytes >= 0)
				node.size_pending = false;
			stack.pop_back();
			continue;
		}

		// The children first, in order.
		if (ast::Node* child = child_node_at(node, frame.next_child)) {
			// Must precede the push, which can reallocate the stack and leave frame dangling; the
			// same goes for setting resolved below. The node reference stays valid, since nodes do
			// not live in the stack.
			frame.next_child++;
			stack.push_back({child});
			continue;
		}

		// Comes after the children, so they are visited even when the node itself already has a
		// size or is in progress.
		if (node.size_bytes >= 0 || node.size_pending) {
			stack.pop_back();
			continue;
		}

		// Marks the node as in progress: a type that contains itself stops here.
		node.size_pending = true;

		// Take struct S with a field S *next. The walk goes from S to the pointer to the type
		// name, which is marked pending and pushes S again. That second visit meets the pending
		// type name and turns back, gives the pointer 4 bytes and sizes S. The type name then
		// takes that size, and the first visit of S finds it already sized.
		switch (node.descriptor) {
			case ast::ARRAY: {
				ast::Array& array = node.as<ast::Array>();
				// Multiplied as unsigned, because signed overflow would be undefined. Elements of
				// 4 bytes and a count of 10 give 40; an element of unknown size leaves the array
				// unsized.
				if (array.element_type && array.element_type->size_bytes >= 0)
					node.size_bytes = static_cast<s32>(static_cast<u32>(array.element_type->size_bytes) * static_cast<u32>(array.element_count));
				break;
			}
			case ast::BUILTIN: {
				node.size_bytes = ast::builtin_class_byte_size(node.as<ast::BuiltIn>().bclass);
				break;
			}
			case ast::ENUM:
			case ast::POINTER_OR_REFERENCE: {
				node.size_bytes = 4;
				break;
			}
			case ast::STRUCT_OR_UNION: {
				// Taken from the struct's own bit count and not from its fields, so unsized
				// members do not matter: 96 bits give 12 bytes.
				node.size_bytes = node.size_bits / 8;
				break;
			}
			case ast::TYPE_NAME: {
				DataType* data_type = database.data_types.symbol_from_handle(node.as<ast::TypeName>().definite_data_type_handle());
				if (!data_type)
					break;
				ast::Node* resolved_node = data_type->type();
				CCC_ASSERT(resolved_node);
				// A pending tree is either on the stack already or was left without a size, so
				// pushing it again would never end or gain nothing.
				if (resolved_node->size_bytes < 0 && !resolved_node->size_pending) {
					// Sized first; this frame takes its size when it is done.
					frame.resolved = resolved_node;
					stack.push_back({resolved_node});
					continue;
				}
				node.size_bytes = resolved_node->size_bytes;
				break;
			}
			default: {
				break;
			}
		}

		if (node.size_bytes >= 0)
			node.size_pending = false;
		stack.pop_back();
	}
}

// Of the group's functions with the same address and mangled name, the first in lookup order keeps
// its address; the others stay in the database with INVALID_ADDRESS. Different names at one
// address are left for discard_doubtful_function_addresses().
static void keep_one_function_per_address(SymbolDatabase& database, const SymbolGroup& group)
{
	for (size_t i = 0; i < database.functions.size(); i++) {
		const Function& function = database.functions.symbol_at(i);
		const u32 address = function.address();
		if (address == INVALID_ADDRESS)
			continue;

		auto functions_at_address = database.functions.handles_from_starting_address(address);
		if (std::distance(functions_at_address.begin(), functions_at_address.end()) < 2)
			continue;

		// Only inside the range the table's source files cover.
		const auto& source_files = database.source_files.address_to_handle();
		if (source_files.empty() || source_files.begin()->first >= address)
			continue;

		const std::string mangled_name = function.mangled_name();
		// Collected first, because moving a symbol changes the address lookup that the loop below
		// iterates over.
		std::vector<FunctionHandle> duplicates;
		bool first = true;
		for (const auto& [key, handle] : functions_at_address) {
			const Function* other = database.functions.symbol_from_handle(handle);
			if (!other || !group.is_in_group(*other) || other->mangled_name() != mangled_name)
				continue;
			if (first)
				first = false;
			else
				duplicates.emplace_back(handle);
		}

		for (FunctionHandle handle : duplicates)
			database.functions.move_symbol(handle, INVALID_ADDRESS);
	}
}

// Where functions share an address, the one named like the external procedure there keeps it. With
// A, B and C at 0x1000 and B external, A and C lose the address. With no external procedure there,
// A and B lose it, and C, by then alone at the address, keeps it.
static void discard_doubtful_function_addresses(SymbolDatabase& database, const MdebugImportContext& context)
{
	u32 discarded = 0;
	for (size_t i = 0; i < database.functions.size(); i++) {
		const Function& function = database.functions.symbol_at(i);
		const u32 address = function.address();
		if (address == INVALID_ADDRESS || !context.group.is_in_group(function))
			continue;

		auto functions_at_address = database.functions.handles_from_starting_address(address);
		if (std::distance(functions_at_address.begin(), functions_at_address.end()) < 2)
			continue;

		auto external = context.external_functions.find(address);
		if (external != context.external_functions.end() && function.mangled_name() == external->second->string)
			continue;

		// The first ten are named, the eleventh gives one general warning and the rest are silent.
		if (discarded < 10)
			CCC_WARN("Discarding address of function symbol '%s' as it is probably incorrect.", function.mangled_name().c_str());
		else if (discarded == 10)
			CCC_WARN("Discarding more addresses of function symbols.");
		discarded++;

		database.functions.move_symbol(function.handle(), INVALID_ADDRESS);
	}
}

static void drop_addressless_functions(SymbolDatabase& database, const SymbolGroup& group)
{
	// Marking and destroying are two steps, so the list does not change while it is iterated. With
	// nothing marked the sweep over the database is skipped.
	bool any_marked = false;
	for (Function& function : database.functions) {
		if (group.is_in_group(function) && function.address() == INVALID_ADDRESS) {
			function.mark_for_destruction();
			any_marked = true;
		}
	}
	if (any_marked)
		database.destroy_marked_symbols();
}

} // namespace ccc

#undef CCC_UNIT
