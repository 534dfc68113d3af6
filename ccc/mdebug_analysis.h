// The local symbol table analyser: a small state machine that turns one .mdebug file's parsed
// symbols into functions (with parameters, locals, line numbers, sub-source files, sizes and stack
// frames), global variables and data types.
#pragma once

#include "ccc/mdebug_symbols.h"
#include "ccc/stabs_to_ast.h"

namespace ccc {

// What every file of one .mdebug import shares.
struct MdebugImportContext {
	const MdebugSectionReader* reader = nullptr;
	// External procedures by address and defined external globals by name (of several, the last).
	std::map<u32, const MdebugSymbol*> external_functions;
	std::map<std::string, const MdebugSymbol*> external_globals;
	SymbolGroup group;
	u32 importer_flags = NO_IMPORTER_FLAGS;
	DemanglerFunctions demangler;
};

// The global storage location of an ECOFF storage class, if it has one.
std::optional<GlobalStorageLocation> symbol_class_to_global_variable_location(u32 storage_class);

class LocalSymbolTableAnalyser {
public:
	LocalSymbolTableAnalyser(SymbolDatabase& database, const MdebugImportContext& context,
		const StabsConversionContext& conversion_context, SourceFile& source_file);

	// One handler per kind of parsed symbol; the per-file import dispatches to them in order.
	Result<void> source_file(const char* path);
	Result<void> data_type(const ParsedSymbol& symbol);
	Result<void> global_variable(const char* mangled_name, u32 address, const StabsType& type, bool is_static,
		GlobalStorageLocation location);
	Result<void> sub_source_file(const char* path, u32 text_address);
	Result<void> procedure(const char* mangled_name, u32 address, const MdebugProcedureDescriptor* procedure_descriptor, bool is_static);
	Result<void> label(const char* label, u32 address, s32 line_number);
	Result<void> end_text(const char* name, s32 value);
	Result<void> function(const char* mangled_name, const StabsType& type, u32 address);
	Result<void> function_end();
	Result<void> parameter(const char* name, const StabsType& type, bool is_stack_variable, s32 value, bool is_by_reference);
	Result<void> local_variable(const char* name, const StabsType& type, u32 value, StabsSymbolDescriptor descriptor,
		u32 storage_class);
	Result<void> block_begin(u32 begin_offset);
	Result<void> block_end(u32 end_offset);

	// Closes the open function and hands the file its functions and globals.
	Result<void> finish();

	enum State {
		NO_FUNCTION = 0,
		FUNCTION_OPEN = 1, // created; its end-of-text symbol has not come
		FUNCTION_SIZED = 2, // its end-of-text symbol set its size
	};
	State state() const { return m_state; }

protected:
	Result<void> create_function(const char* mangled_name, u32 address);
	Function* current_function();

	SymbolDatabase& m_database;
	const MdebugImportContext& m_context;
	const StabsConversionContext& m_conversion_context;

	State m_state = NO_FUNCTION;
	SourceFile& m_source_file;
	std::vector<FunctionHandle> m_functions;
	std::vector<GlobalVariableHandle> m_global_variables;
	FunctionHandle m_current_function;
	std::vector<ParameterVariableHandle> m_current_parameter_variables;
	std::vector<LocalVariableHandle> m_current_local_variables;
	std::vector<std::vector<LocalVariableHandle>> m_blocks;
	std::vector<LocalVariableHandle> m_pending_local_variables;
	std::string m_next_relative_path;
};

} // namespace ccc
