// Symbols of the ten kinds, the per-kind symbol lists with their handle, address and name indexes, and
// the symbol database that holds one list of each kind.
#pragma once

#include "ccc/util.h"

#include <atomic>
#include <map>
#include <set>
#include <variant>
#include <vector>

namespace ccc {

namespace ast {
struct Node;
}

enum SymbolKind : u32 {
	DATA_TYPE = 1 << 0,
	FUNCTION = 1 << 1,
	GLOBAL_VARIABLE = 1 << 2,
	LABEL = 1 << 3,
	LOCAL_VARIABLE = 1 << 4,
	MODULE = 1 << 5,
	PARAMETER_VARIABLE = 1 << 6,
	SECTION = 1 << 7,
	SOURCE_FILE = 1 << 8,
	SYMBOL_SOURCE = 1 << 9,
};

// Every kind in list order: X(class, list member name, kind bit).
#define CCC_FOR_EACH_SYMBOL_TYPE_DO_X \
	CCC_X(DataType, data_types) \
	CCC_X(Function, functions) \
	CCC_X(GlobalVariable, global_variables) \
	CCC_X(Label, labels) \
	CCC_X(LocalVariable, local_variables) \
	CCC_X(Module, modules) \
	CCC_X(ParameterVariable, parameter_variables) \
	CCC_X(Section, sections) \
	CCC_X(SourceFile, source_files) \
	CCC_X(SymbolSource, symbol_sources)

#define CCC_X(SymbolType, symbol_list) class SymbolType;
CCC_FOR_EACH_SYMBOL_TYPE_DO_X
#undef CCC_X

class SymbolDatabase;

constexpr u32 INVALID_ADDRESS = 0xffffffff;

// A symbol's identity within its kind; 0xFFFFFFFF names no symbol.
template <typename SymbolType>
struct SymbolHandle {
	u32 value = 0xffffffff;

	SymbolHandle() = default;
	explicit SymbolHandle(u32 v)
		: value(v)
	{
	}

	bool valid() const { return value != 0xffffffff; }
	friend bool operator==(const SymbolHandle& lhs, const SymbolHandle& rhs) = default;
	friend auto operator<=>(const SymbolHandle& lhs, const SymbolHandle& rhs) = default;
};

#define CCC_X(SymbolType, symbol_list) using SymbolType##Handle = SymbolHandle<SymbolType>;
CCC_FOR_EACH_SYMBOL_TYPE_DO_X
#undef CCC_X

// Which indexes a kind has and whether importers demangle its names.
enum SymbolFlag : u32 {
	NO_SYMBOL_FLAGS = 0,
	WITH_ADDRESS_MAP = 1 << 0,
	WITH_NAME_MAP = 1 << 1,
	NAME_NEEDS_DEMANGLING = 1 << 2,
};

// The option bits every importer reads.
enum ImporterFlags : u32 {
	NO_IMPORTER_FLAGS = 0,
	DEMANGLE_PARAMETERS = 1 << 0,
	DEMANGLE_RETURN_TYPE = 1 << 1,
	NO_DUPLICATE_ADDRESS_CHECK = 1 << 2,
	NO_TYPE_DEDUPLICATION = 1 << 3,
	DONT_DEMANGLE_NAMES = 1 << 4,
	KEEP_GENERATED_MEMBER_FUNCTIONS = 1 << 5,
	OMIT_ACCESS_SPECIFIERS = 1 << 6,
	OMIT_MEMBER_FUNCTIONS = 1 << 7,
	DROP_ADDRESSLESS_FUNCTIONS = 1 << 8,
	STRICT_CHECKING = 1 << 9,
	TYPEDEF_EVERY_ENUM = 1 << 10,
	TYPEDEF_EVERY_STRUCT = 1 << 11,
	TYPEDEF_EVERY_UNION = 1 << 12,
	ONE_FUNCTION_PER_ADDRESS = 1 << 13,
};

// The demangler's two entry points. Both return text allocated with malloc (freed by the caller with
// free) or null: the first demangles a symbol name (option bits 0x1 parameters, 0x20 return type),
// the second an operator name. Either may be absent.
struct DemanglerFunctions {
	char* (*cplus_demangle)(const char* mangled, int options) = nullptr;
	char* (*cplus_demangle_opname)(const char* opname, int options) = nullptr;
};

// The part every kind shares.
class Symbol {
	template <typename SymbolType>
	friend class SymbolList;

public:
	Symbol();
	~Symbol();
	Symbol(Symbol&& rhs) noexcept;
	Symbol& operator=(Symbol&& rhs) noexcept;
	Symbol(const Symbol&) = delete;
	Symbol& operator=(const Symbol&) = delete;

	u32 raw_handle() const { return m_handle; }
	SymbolSourceHandle source() const { return m_source; }
	u32 address() const { return m_address; }
	u32 size() const { return m_size; }
	void set_size(u32 size) { m_size = size; }
	const std::string& name() const { return m_name; }
	ast::Node* type() { return m_type.get(); }
	const ast::Node* type() const { return m_type.get(); }
	// Takes the tree (null allowed) and advances the generation, modulo 2^31.
	void set_type(std::unique_ptr<ast::Node> type);
	u32 generation() const { return m_generation; }
	ModuleHandle module_handle() const { return m_module; }
	bool is_marked_for_destruction() const { return m_marked_for_destruction; }
	void mark_for_destruction() { m_marked_for_destruction = 1; }

protected:
	u32 m_handle = 0xffffffff;
	SymbolSourceHandle m_source;
	u32 m_address = INVALID_ADDRESS;
	u32 m_size = 0;
	std::string m_name;
	std::unique_ptr<ast::Node> m_type;
	u32 m_generation : 31 = 0;
	u32 m_marked_for_destruction : 1 = 0;
	ModuleHandle m_module;
};

enum GlobalStorageLocation : u32 {
	NIL = 0,
	DATA = 1,
	BSS = 2,
	ABS = 3,
	SDATA = 4,
	SBSS = 5,
	RDATA = 6,
	COMMON = 7,
	SCOMMON = 8,
	SUNDEFINED = 9,
};

struct GlobalStorage {
	GlobalStorageLocation location = NIL;
	friend bool operator==(const GlobalStorage&, const GlobalStorage&) = default;
};

struct RegisterStorage {
	s32 dbx_register_number = -1;
	bool is_by_reference = false;
	friend bool operator==(const RegisterStorage&, const RegisterStorage&) = default;
};

struct StackStorage {
	s32 stack_pointer_offset = -1;
	friend bool operator==(const StackStorage&, const StackStorage&) = default;
};

struct AddressRange {
	u32 low = 0xffffffff;
	u32 high = 0xffffffff;
};

class DataType : public Symbol {
public:
	static constexpr const SymbolKind KIND = DATA_TYPE;
	static constexpr const char* NAME = "Data Type";
	static constexpr const u32 FLAGS = WITH_NAME_MAP;

	DataTypeHandle handle() const { return DataTypeHandle(m_handle); }

	std::vector<SourceFileHandle> files;
	const char* compare_fail_reason = nullptr;
	u8 not_defined_in_any_file : 1 = 0;
	u8 defined_in_single_file : 1 = 0;
};

class Function : public Symbol {
	friend SourceFile;

public:
	static constexpr const SymbolKind KIND = FUNCTION;
	static constexpr const char* NAME = "Function";
	static constexpr const u32 FLAGS = WITH_ADDRESS_MAP | WITH_NAME_MAP | NAME_NEEDS_DEMANGLING;

	FunctionHandle handle() const { return FunctionHandle(m_handle); }
	SourceFileHandle source_file() const { return m_source_file; }

	const std::optional<std::vector<ParameterVariableHandle>>& parameter_variables() const { return m_parameter_variables; }
	void set_parameter_variables(std::optional<std::vector<ParameterVariableHandle>> parameter_variables, SymbolDatabase& database);
	const std::optional<std::vector<LocalVariableHandle>>& local_variables() const { return m_local_variables; }
	void set_local_variables(std::optional<std::vector<LocalVariableHandle>> local_variables, SymbolDatabase& database);

	// The name as found when the stored name was demangled, else the name.
	const std::string& mangled_name() const;
	void set_mangled_name(std::string mangled) { m_mangled_name = std::move(mangled); }

	u32 original_hash() const { return m_original_hash; }
	void set_original_hash(u32 hash) { m_original_hash = hash; }

	// Marks the parameters and locals (nothing with a null database).
	void on_destroy(SymbolDatabase* database);

	struct LineNumberPair {
		u32 address = INVALID_ADDRESS;
		s32 line_number = -1;
	};

	struct SubSourceFile {
		u32 address = INVALID_ADDRESS;
		std::string relative_path;
	};

	std::string relative_path;
	u32 storage_class = 0;
	s32 stack_frame_size = -1;
	std::vector<LineNumberPair> line_numbers;
	std::vector<SubSourceFile> sub_source_files;
	bool is_no_return = false;

protected:
	SourceFileHandle m_source_file;
	std::optional<std::vector<ParameterVariableHandle>> m_parameter_variables;
	std::optional<std::vector<LocalVariableHandle>> m_local_variables;
	std::string m_mangled_name;
	u32 m_original_hash = 0;
};

class GlobalVariable : public Symbol {
	friend SourceFile;

public:
	static constexpr const SymbolKind KIND = GLOBAL_VARIABLE;
	static constexpr const char* NAME = "Global Variable";
	static constexpr u32 FLAGS = WITH_ADDRESS_MAP | WITH_NAME_MAP | NAME_NEEDS_DEMANGLING;

	GlobalVariableHandle handle() const { return GlobalVariableHandle(m_handle); }
	SourceFileHandle source_file() const { return m_source_file; }

	const std::string& mangled_name() const;
	void set_mangled_name(std::string mangled) { m_mangled_name = std::move(mangled); }

	GlobalStorage storage;
	u32 storage_class = 0;

protected:
	SourceFileHandle m_source_file;
	std::string m_mangled_name;
};

class Label : public Symbol {
public:
	static constexpr const SymbolKind KIND = LABEL;
	static constexpr const char* NAME = "Label";
	static constexpr u32 FLAGS = WITH_ADDRESS_MAP | WITH_NAME_MAP;

	LabelHandle handle() const { return LabelHandle(m_handle); }

	bool is_compiler_marker = false;
};

class LocalVariable : public Symbol {
	friend Function;

public:
	static constexpr const SymbolKind KIND = LOCAL_VARIABLE;
	static constexpr const char* NAME = "Local Variable";
	static constexpr u32 FLAGS = WITH_ADDRESS_MAP;

	LocalVariableHandle handle() const { return LocalVariableHandle(m_handle); }
	FunctionHandle function() const { return m_function; }

	std::variant<GlobalStorage, RegisterStorage, StackStorage> storage;
	AddressRange live_range;

protected:
	FunctionHandle m_function;
};

class Module : public Symbol {
public:
	static constexpr const SymbolKind KIND = MODULE;
	static constexpr const char* NAME = "Module";
	static constexpr u32 FLAGS = WITH_NAME_MAP;

	ModuleHandle handle() const { return ModuleHandle(m_handle); }

	bool is_irx = false;
	s32 version_major = -1;
	s32 version_minor = -1;
};

class ParameterVariable : public Symbol {
	friend Function;

public:
	static constexpr const SymbolKind KIND = PARAMETER_VARIABLE;
	static constexpr const char* NAME = "Parameter Variable";
	static constexpr u32 FLAGS = NO_SYMBOL_FLAGS;

	ParameterVariableHandle handle() const { return ParameterVariableHandle(m_handle); }
	FunctionHandle function() const { return m_function; }

	std::variant<RegisterStorage, StackStorage> storage;

protected:
	FunctionHandle m_function;
};

class Section : public Symbol {
public:
	static constexpr const SymbolKind KIND = SECTION;
	static constexpr const char* NAME = "Section";
	static constexpr u32 FLAGS = WITH_ADDRESS_MAP | WITH_NAME_MAP;

	SectionHandle handle() const { return SectionHandle(m_handle); }

	// Exactly ".text".
	bool contains_code() const;
	// Exactly one of the data section names.
	bool contains_data() const;
};

class SourceFile : public Symbol {
public:
	static constexpr const SymbolKind KIND = SOURCE_FILE;
	static constexpr const char* NAME = "Source File";
	static constexpr u32 FLAGS = WITH_ADDRESS_MAP | WITH_NAME_MAP;

	SourceFileHandle handle() const { return SourceFileHandle(m_handle); }

	const std::vector<FunctionHandle>& functions() const { return m_functions; }
	void set_functions(std::vector<FunctionHandle> functions, SymbolDatabase& database);
	const std::vector<GlobalVariableHandle>& global_variables() const { return m_global_variables; }
	void set_global_variables(std::vector<GlobalVariableHandle> global_variables, SymbolDatabase& database);

	// Marks the functions (with their parameters and locals) and the globals (nothing with a null
	// database).
	void on_destroy(SymbolDatabase* database);

	std::string working_dir;
	std::string command_line_path;
	std::map<StabsTypeNumber, DataTypeHandle> stabs_type_number_to_handle;
	std::set<std::string> toolchain_version_info;

protected:
	std::vector<FunctionHandle> m_functions;
	std::vector<GlobalVariableHandle> m_global_variables;
};

class SymbolSource : public Symbol {
public:
	static constexpr const SymbolKind KIND = SYMBOL_SOURCE;
	static constexpr const char* NAME = "Symbol Source";
	static constexpr u32 FLAGS = WITH_NAME_MAP;

	SymbolSourceHandle handle() const { return SymbolSourceHandle(m_handle); }
};

// All symbols of one kind: stored by value in handle order, with an address and a name index where
// the kind has them. Handles come from one counter per kind shared by every database.
template <typename SymbolType>
class SymbolList {
public:
	using Handle = SymbolHandle<SymbolType>;
	using AddressToHandleMap = std::multimap<u32, Handle>;
	using NameToHandleMap = std::multimap<std::string, Handle>;

	template <typename Iterator>
	struct Range {
		Iterator b;
		Iterator e;
		Iterator begin() const { return b; }
		Iterator end() const { return e; }
		bool empty() const { return b == e; }
	};
	using AddressToHandleMapRange = Range<typename AddressToHandleMap::const_iterator>;
	using NameToHandleMapRange = Range<typename NameToHandleMap::const_iterator>;

	SymbolType* symbol_from_handle(Handle handle);
	const SymbolType* symbol_from_handle(Handle handle) const;

	size_t size() const { return m_symbols.size(); }
	SymbolType& symbol_at(size_t index)
	{
		CCC_ASSERT(index < m_symbols.size());
		return m_symbols[index];
	}
	const SymbolType& symbol_at(size_t index) const
	{
		CCC_ASSERT(index < m_symbols.size());
		return m_symbols[index];
	}
	typename std::vector<SymbolType>::iterator begin() { return m_symbols.begin(); }
	typename std::vector<SymbolType>::iterator end() { return m_symbols.end(); }
	typename std::vector<SymbolType>::const_iterator begin() const { return m_symbols.begin(); }
	typename std::vector<SymbolType>::const_iterator end() const { return m_symbols.end(); }

	// The first symbol inserted at exactly that address, or the invalid handle.
	Handle first_handle_from_starting_address(u32 address) const;
	AddressToHandleMapRange handles_from_starting_address(u32 address) const;
	NameToHandleMapRange handles_from_name(const std::string& name) const;
	// Only the nearest symbol at or below the address is tried.
	SymbolType* symbol_overlapping_address(u32 address);
	const SymbolType* symbol_overlapping_address(u32 address) const;

	Result<SymbolType*> create_symbol(std::string name, u32 address, SymbolSourceHandle source, const Module* module_symbol);
	Result<SymbolType*> create_symbol(std::string name, SymbolSourceHandle source, const Module* module_symbol);
	// The importers' entry: functions and global variables have their names demangled as the flags ask.
	Result<SymbolType*> create_symbol(std::string name, SymbolSourceHandle source, const Module* module_symbol,
		u32 address, u32 importer_flags, DemanglerFunctions demangler);

	bool move_symbol(Handle handle, u32 new_address);
	void merge_from(SymbolList<SymbolType>& list);
	void destroy_marked_symbols();
	void clear();

	// The address index entries in order (what lookups by address see).
	const AddressToHandleMap& address_to_handle() const { return m_address_to_handle; }

private:
	void link_address_map(SymbolType& symbol);
	void unlink_address_map(SymbolType& symbol);
	void link_name_map(SymbolType& symbol);
	void unlink_name_map(SymbolType& symbol);

	std::vector<SymbolType> m_symbols;
	AddressToHandleMap m_address_to_handle;
	NameToHandleMap m_name_to_handle;

	static inline std::atomic<u32> s_next_handle = 0;
};

// The symbols one import creates: its symbol source and its module (or none).
struct SymbolGroup {
	SymbolSourceHandle source;
	Module* module_symbol = nullptr;

	bool is_in_group(const Symbol& symbol) const;
};

class SymbolDatabase {
public:
#define CCC_X(SymbolType, symbol_list) SymbolList<SymbolType> symbol_list;
	CCC_FOR_EACH_SYMBOL_TYPE_DO_X
#undef CCC_X

	SymbolDatabase();
	~SymbolDatabase();
	SymbolDatabase(const SymbolDatabase&) = delete;
	SymbolDatabase& operator=(const SymbolDatabase&) = delete;

	u32 symbol_count() const;

	// Cross-kind lookups over the kinds with an address index (function, global variable, label,
	// local variable, section, source file, in that order); the kind found is stored through kind_out.
	const Symbol* symbol_starting_at_address(u32 address, u32 kinds = ~0u, SymbolKind* kind_out = nullptr) const;
	const Symbol* symbol_after_address(u32 address, u32 kinds = ~0u, SymbolKind* kind_out = nullptr) const;
	const Symbol* symbol_overlapping_address(u32 address, u32 kinds = ~0u, SymbolKind* kind_out = nullptr) const;
	const Symbol* symbol_with_name(const std::string& name, u32 kinds = ~0u, SymbolKind* kind_out = nullptr) const;

	// The symbol source of that name, made when there is none.
	Result<SymbolSourceHandle> get_symbol_source(const std::string& name);

	// A new data type, or null when an equal type of the same group took the node's place.
	Result<DataType*> create_data_type_if_unique(std::unique_ptr<ast::Node> node, StabsTypeNumber number,
		const char* name, SourceFile& source_file, const SymbolGroup& group);

	void merge_from(SymbolDatabase& database);
	void destroy_symbols_from_source(SymbolSourceHandle source, bool destroy_descendants);
	void destroy_symbols_from_module(ModuleHandle module_handle, bool destroy_descendants);
	void destroy_marked_symbols();
	void clear();
};

} // namespace ccc
