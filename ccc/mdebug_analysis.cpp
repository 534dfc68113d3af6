/*
 * Builds the functions, variables and data types of one source file from handler calls made in
 * symbol order. A procedure or function symbol opens a function, the parameters, locals, labels
 * and blocks that follow attach to it, and function_end() hands over the collected handles and
 * clears the per-function state. Symbols are held by handle and looked up again when needed,
 * because the database's lists may move them. finish() must come last, since the source file gets
 * its functions and globals there.
 */
#include "ccc/mdebug_analysis.h"

#define CCC_UNIT "ccc/mdebug_analysis"

namespace ccc {

// Gives no value for a class without a global location, such as SC_TEXT, and leaves it to the
// caller to treat that as an error. SC_NIL does have a location, so it passes.
std::optional<GlobalStorageLocation> symbol_class_to_global_variable_location(u32 storage_class)
{
	switch (storage_class) {
		case SC_NIL: return GlobalStorageLocation::NIL;
		case SC_DATA: return GlobalStorageLocation::DATA;
		case SC_BSS: return GlobalStorageLocation::BSS;
		case SC_ABS: return GlobalStorageLocation::ABS;
		case SC_SDATA: return GlobalStorageLocation::SDATA;
		case SC_SBSS: return GlobalStorageLocation::SBSS;
		case SC_RDATA: return GlobalStorageLocation::RDATA;
		case SC_COMMON: return GlobalStorageLocation::COMMON;
		case SC_SCOMMON: return GlobalStorageLocation::SCOMMON;
		case SC_SUNDEFINED: return GlobalStorageLocation::SUNDEFINED;
	}
	return std::nullopt;
}

LocalSymbolTableAnalyser::LocalSymbolTableAnalyser(SymbolDatabase& database, const MdebugImportContext& context,
	const StabsConversionContext& conversion_context, SourceFile& source_file)
	: m_database(database)
	, m_context(context)
	, m_conversion_context(conversion_context)
	, m_source_file(source_file)
{
}

// Null while no function is open, because m_current_function then holds a default handle.
Function* LocalSymbolTableAnalyser::current_function()
{
	return m_database.functions.symbol_from_handle(m_current_function);
}

Result<void> LocalSymbolTableAnalyser::source_file(const char* path)
{
	if (m_next_relative_path.empty())
		m_next_relative_path = m_source_file.command_line_path;
	return Result<void>();
}

// Converts the STABS type to a tree, settles its name and typedef status, then stores it as a data
// type of this file. A name of a single space is stored as an empty string.
Result<void> LocalSymbolTableAnalyser::data_type(const ParsedSymbol& symbol)
{
	const StabsType& type = *symbol.stabs_symbol.type;
	Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(type, nullptr, m_conversion_context, 0, false, false);
	CCC_RETURN_IF_ERROR(node);

	if (symbol.is_typedef && (*node)->descriptor == ast::STRUCT_OR_UNION) {
		replace_repeated_struct_copies((*node)->as<ast::StructOrUnion>(), symbol.stabs_symbol.name, type.type_number,
			m_source_file.handle());
	}

	// Each kind has its own flag: with just TYPEDEF_EVERY_STRUCT set, a struct tag gets SC_TYPEDEF
	// while a union tag stays as it is.
	bool is_struct = false;
	bool force_typedef = false;
	if ((*node)->descriptor == ast::STRUCT_OR_UNION) {
		is_struct = (*node)->as<ast::StructOrUnion>().is_struct;
		force_typedef = is_struct ? (m_context.importer_flags & TYPEDEF_EVERY_STRUCT) != 0
								  : (m_context.importer_flags & TYPEDEF_EVERY_UNION) != 0;
	} else if ((*node)->descriptor == ast::ENUM) {
		force_typedef = (m_context.importer_flags & TYPEDEF_EVERY_ENUM) != 0;
	}

	(*node)->name = symbol.stabs_symbol.name == " " ? std::string() : symbol.stabs_symbol.name;
	if (force_typedef || symbol.is_typedef)
		(*node)->storage_class = ast::SC_TYPEDEF;

	// Copied because both branches below move the tree away, and the second still passes the name
	// in that same call.
	const std::string name = (*node)->name;
	if (m_context.importer_flags & NO_TYPE_DEDUPLICATION) {
		Result<DataType*> data_type = m_database.data_types.create_symbol(name, m_context.group.source, m_context.group.module_symbol);
		CCC_RETURN_IF_ERROR(data_type);
		// References by type number are resolved through this map once the files are imported; a
		// type missing here could be found by name at best.
		m_source_file.stabs_type_number_to_handle[type.type_number] = (*data_type)->handle();
		(*data_type)->set_type(std::move(*node));
		(*data_type)->files = {m_source_file.handle()};
	} else {
		Result<DataType*> data_type = m_database.create_data_type_if_unique(
			std::move(*node), type.type_number, name.c_str(), m_source_file, m_context.group);
		CCC_RETURN_IF_ERROR(data_type);
	}

	return Result<void>();
}

Result<void> LocalSymbolTableAnalyser::global_variable(const char* mangled_name, u32 address, const StabsType& type,
	bool is_static, GlobalStorageLocation location)
{
	Result<GlobalVariable*> global = m_database.global_variables.create_symbol(mangled_name, m_context.group.source,
		m_context.group.module_symbol, address, m_context.importer_flags, m_context.demangler);
	CCC_RETURN_IF_ERROR(global);
	CCC_ASSERT(*global);
	const GlobalVariableHandle handle = (*global)->handle();
	m_global_variables.emplace_back(handle);

	Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(type, nullptr, m_conversion_context, 0, true, false);
	CCC_RETURN_IF_ERROR(node);

	GlobalVariable* variable = m_database.global_variables.symbol_from_handle(handle);
	CCC_ASSERT(variable);
	if (is_static)
		variable->storage_class = ast::SC_STATIC;
	variable->set_type(std::move(*node));
	variable->storage.location = location;

	return Result<void>();
}

// Inside an open function this records where its code switches to another file. Otherwise, also
// once the end-of-text symbol has set the size, the path is kept for functions created later and
// stays in force until another replaces it.
Result<void> LocalSymbolTableAnalyser::sub_source_file(const char* path, u32 text_address)
{
	Function* function = current_function();
	if (function && m_state == FUNCTION_OPEN) {
		Function::SubSourceFile& sub = function->sub_source_files.emplace_back();
		sub.address = text_address;
		sub.relative_path = path;
	} else {
		m_next_relative_path = path;
	}
	return Result<void>();
}

// The procedure symbol and the STABS function symbol may come in either order: the first creates
// the function, and the other finds it by its equal mangled name and adds its part, here the
// storage class and the stack frame size.
Result<void> LocalSymbolTableAnalyser::procedure(
	const char* mangled_name, u32 address, const MdebugProcedureDescriptor* procedure_descriptor, bool is_static)
{
	Function* function = current_function();
	if (!function || function->mangled_name() != mangled_name) {
		Result<void> result = create_function(mangled_name, address);
		CCC_RETURN_IF_ERROR(result);
		function = current_function();
	}

	if (is_static)
		function->storage_class = ast::SC_STATIC;
	if (procedure_descriptor)
		function->stack_frame_size = procedure_descriptor->frame_size;

	return Result<void>();
}

// Labels starting with '$' carry line numbers; other labels, an empty name, an invalid address or
// a label outside a function add nothing.
Result<void> LocalSymbolTableAnalyser::label(const char* label, u32 address, s32 line_number)
{
	Function* function = current_function();
	if (address != INVALID_ADDRESS && function && label[0] == '$') {
		Function::LineNumberPair& pair = function->line_numbers.emplace_back();
		pair.address = address;
		pair.line_number = line_number;
	}
	return Result<void>();
}

// The value is the function's size, not an address. Moving on to FUNCTION_SIZED makes a second end
// symbol for the same function a no-op and lets finish() accept the function as complete.
Result<void> LocalSymbolTableAnalyser::end_text(const char* name, s32 value)
{
	if (m_state == FUNCTION_OPEN) {
		Function* function = current_function();
		if (!function)
			return CCC_FAILURE("END TEXT symbol outside of function.");
		function->set_size(static_cast<u32>(value));
		m_state = FUNCTION_SIZED;
	}
	return Result<void>();
}

Result<void> LocalSymbolTableAnalyser::function(const char* mangled_name, const StabsType& type, u32 address)
{
	Function* function = current_function();
	if (!function || function->mangled_name() != mangled_name) {
		Result<void> result = create_function(mangled_name, address);
		CCC_RETURN_IF_ERROR(result);
	} else {
		// The procedure symbol made the function. A table read without a load address may give the
		// real start only here.
		const Module* module = m_context.group.module_symbol;
		// With a module address of 0 or none, a start of 0x100 from the procedure symbol moves to
		// 0x180 if this symbol says so, while a lower or equal address changes nothing.
		if (address != INVALID_ADDRESS && module && (module->address() == 0 || module->address() == INVALID_ADDRESS) &&
			address > function->address()) {
			m_database.functions.move_symbol(m_current_function, address);
		}
	}

	Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(type, nullptr, m_conversion_context, 0, true, true);
	CCC_RETURN_IF_ERROR(node);
	// Looked up afresh, since after create_function() the local pointer is null or belongs to the
	// function just closed.
	current_function()->set_type(std::move(*node));

	return Result<void>();
}

// With no function open it just resets the state. Locals still pending, with no block begun after
// them, are handed over with the rest, but their live range is not set.
Result<void> LocalSymbolTableAnalyser::function_end()
{
	if (Function* function = current_function()) {
		function->set_parameter_variables(std::move(m_current_parameter_variables), m_database);
		function->set_local_variables(std::move(m_current_local_variables), m_database);
	}

	m_current_function = FunctionHandle();
	m_current_parameter_variables = std::vector<ParameterVariableHandle>();
	m_current_local_variables = std::vector<LocalVariableHandle>();
	m_blocks.clear();
	m_pending_local_variables.clear();
	m_state = NO_FUNCTION;

	return Result<void>();
}

// The value is a stack offset for a stack variable and a register number otherwise. Unlike a
// local, a parameter with no function open is an error.
Result<void> LocalSymbolTableAnalyser::parameter(
	const char* name, const StabsType& type, bool is_stack_variable, s32 value, bool is_by_reference)
{
	if (!current_function())
		return CCC_FAILURE("Parameter symbol before first func/proc symbol.");

	Result<ParameterVariable*> parameter = m_database.parameter_variables.create_symbol(name, m_context.group.source, m_context.group.module_symbol);
	CCC_RETURN_IF_ERROR(parameter);
	const ParameterVariableHandle handle = (*parameter)->handle();
	m_current_parameter_variables.emplace_back(handle);

	Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(type, nullptr, m_conversion_context, 0, true, true);
	CCC_RETURN_IF_ERROR(node);

	ParameterVariable* variable = m_database.parameter_variables.symbol_from_handle(handle);
	variable->set_type(std::move(*node));
	if (is_stack_variable) {
		StackStorage storage;
		storage.stack_pointer_offset = value;
		variable->storage = storage;
	} else {
		RegisterStorage storage;
		storage.dbx_register_number = value;
		storage.is_by_reference = is_by_reference;
		variable->storage = storage;
	}

	return Result<void>();
}

Result<void> LocalSymbolTableAnalyser::local_variable(
	const char* name, const StabsType& type, u32 value, StabsSymbolDescriptor descriptor, u32 storage_class)
{
	// Locals outside any function belong to nothing.
	if (!current_function())
		return Result<void>();

	// For the other kinds the value is a register number or stack offset, so it must not be
	// recorded as an address.
	const u32 address = descriptor == StabsSymbolDescriptor::STATIC_LOCAL_VARIABLE ? value : INVALID_ADDRESS;
	Result<LocalVariable*> local = m_database.local_variables.create_symbol(name, address, m_context.group.source, m_context.group.module_symbol);
	CCC_RETURN_IF_ERROR(local);
	const LocalVariableHandle handle = (*local)->handle();
	// Two lists take the handle: the first becomes the function's locals, the second waits for the
	// next block_begin() to set the live range.
	m_current_local_variables.emplace_back(handle);
	m_pending_local_variables.emplace_back(handle);

	Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(type, nullptr, m_conversion_context, 0, true, false);
	CCC_RETURN_IF_ERROR(node);

	LocalVariable* variable = m_database.local_variables.symbol_from_handle(handle);
	switch (descriptor) {
		case StabsSymbolDescriptor::STATIC_LOCAL_VARIABLE: {
			std::optional<GlobalStorageLocation> location = symbol_class_to_global_variable_location(storage_class);
			if (!location.has_value()) {
				const char* class_name = mdebug_storage_class_name(storage_class);
				const std::string text = class_name ? class_name : "SC(" + std::to_string(storage_class) + ")";
				return CCC_FAILURE("Invalid static local variable location %s.", text.c_str());
			}
			GlobalStorage storage;
			storage.location = *location;
			variable->storage = storage;
			(*node)->storage_class = ast::SC_STATIC;
			break;
		}
		case StabsSymbolDescriptor::REGISTER_VARIABLE: {
			RegisterStorage storage;
			storage.dbx_register_number = static_cast<s32>(value);
			variable->storage = storage;
			break;
		}
		case StabsSymbolDescriptor::LOCAL_VARIABLE: {
			StackStorage storage;
			storage.stack_pointer_offset = static_cast<s32>(value);
			variable->storage = storage;
			break;
		}
		default: {
			return CCC_FAILURE("LocalSymbolTableAnalyser::local_variable() called with bad symbol descriptor.");
		}
	}

	// Comes last because the static case still writes the storage class into the tree.
	variable->set_type(std::move(*node));

	return Result<void>();
}

// A block's locals come before its begin symbol, so the pending ones belong to the block that
// opens here. Offsets count from the source file's address: a file at 0x1000 and an offset of 0x20
// give a low end of 0x1020.
Result<void> LocalSymbolTableAnalyser::block_begin(u32 begin_offset)
{
	for (LocalVariableHandle handle : m_pending_local_variables) {
		if (LocalVariable* variable = m_database.local_variables.symbol_from_handle(handle))
			variable->live_range.low = static_cast<u32>(m_source_file.address() + begin_offset);
	}

	// Pushed even when empty, so that each block_end() finds its own block on the stack.
	m_blocks.emplace_back(std::move(m_pending_local_variables));
	m_pending_local_variables = {};

	return Result<void>();
}

// Closes the innermost block: after a begin with local a and a begin with local b, the first end
// sets b's live range and the second sets a's.
Result<void> LocalSymbolTableAnalyser::block_end(u32 end_offset)
{
	if (m_blocks.empty())
		return CCC_FAILURE("RBRAC symbol without a matching LBRAC symbol.");

	for (LocalVariableHandle handle : m_blocks.back()) {
		if (LocalVariable* variable = m_database.local_variables.symbol_from_handle(handle))
			variable->live_range.high = static_cast<u32>(m_source_file.address() + end_offset);
	}

	m_blocks.pop_back();

	return Result<void>();
}

Result<void> LocalSymbolTableAnalyser::finish()
{
	// A sized function without an end symbol is closed below, but one still waiting for its
	// end-of-text symbol is an error.
	if (m_state == FUNCTION_OPEN)
		return CCC_FAILURE("Unexpected end of symbol table for '%s'.", m_source_file.name().c_str());

	if (current_function()) {
		Result<void> result = function_end();
		CCC_RETURN_IF_ERROR(result);
	}

	m_source_file.set_functions(std::move(m_functions), m_database);
	m_source_file.set_global_variables(std::move(m_global_variables), m_database);

	return Result<void>();
}

// Closes the function still open, so a missing end symbol cannot mix its parameters and locals
// with those of the new one.
Result<void> LocalSymbolTableAnalyser::create_function(const char* mangled_name, u32 address)
{
	if (current_function()) {
		Result<void> result = function_end();
		CCC_RETURN_IF_ERROR(result);
	}

	Result<Function*> function = m_database.functions.create_symbol(mangled_name, m_context.group.source,
		m_context.group.module_symbol, address, m_context.importer_flags, m_context.demangler);
	CCC_RETURN_IF_ERROR(function);
	CCC_ASSERT(*function);
	m_current_function = (*function)->handle();
	m_functions.emplace_back(m_current_function);
	m_state = FUNCTION_OPEN;

	if (!m_next_relative_path.empty() && (*function)->relative_path != m_source_file.command_line_path)
		(*function)->relative_path = m_next_relative_path;

	return Result<void>();
}

} // namespace ccc

#undef CCC_UNIT
