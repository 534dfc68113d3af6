/*
 * Stores symbols in one sorted vector per kind and finds them by handle, address or name. Lists
 * refer to each other by handle rather than by pointer, because creating, merging or destroying
 * symbols moves them in memory. New symbols receive rising handles, which keeps each vector sorted
 * for binary search, and the address and name indexes map to those handles. The database layer
 * repeats an operation over the kinds through X-macros, and it also deduplicates data types by
 * name and structure. Destruction has two phases: symbols are first marked, optionally with their
 * descendants, and then swept out of the vectors and indexes.
 */
#include "ccc/symbol_database.h"

#include "ccc/ast.h"

#include <algorithm>

#define CCC_UNIT "ccc/symbol_database"

namespace ccc {

// Symbol

Symbol::Symbol() = default;
Symbol::~Symbol() = default;

// The vector relocates symbols through this constructor when it grows, and merging and sweeping
// use it too. A member left out of the list would lose its value at each of those moves. The
// handle is copied, so lookups by handle still reach the symbol in its new place.
Symbol::Symbol(Symbol&& rhs) noexcept
	: m_handle(rhs.m_handle)
	, m_source(rhs.m_source)
	, m_address(rhs.m_address)
	, m_size(rhs.m_size)
	, m_name(std::move(rhs.m_name))
	, m_type(std::move(rhs.m_type))
	, m_generation(rhs.m_generation)
	, m_marked_for_destruction(rhs.m_marked_for_destruction)
	, m_module(rhs.m_module)
{
}

// Must carry the same members as the move constructor, or a symbol would change depending on which
// of the two moved it.
Symbol& Symbol::operator=(Symbol&& rhs) noexcept
{
	m_handle = rhs.m_handle;
	m_source = rhs.m_source;
	m_address = rhs.m_address;
	m_size = rhs.m_size;
	m_name = std::move(rhs.m_name);
	m_type = std::move(rhs.m_type);
	m_generation = rhs.m_generation;
	m_marked_for_destruction = rhs.m_marked_for_destruction;
	m_module = rhs.m_module;
	return *this;
}

// The previous tree is released here, so pointers into it must not be kept across the call. The
// generation changes on each call, even for a null type, and wraps within 31 bits: 0x7fffffff is
// followed by 0.
void Symbol::set_type(std::unique_ptr<ast::Node> type)
{
	m_type = std::move(type);
	m_generation = (m_generation + 1) & 0x7fffffff;
}

// Kinds

// Unlinks the children that still name the owner, replaces the list and links the new children.
template <typename Child, typename OwnerHandle, typename List>
static void relink_children(List& current, List replacement, OwnerHandle owner, SymbolList<Child>& children,
	OwnerHandle Child::*owner_field)
{
	// Functions keep optional lists, where an empty optional differs from an empty list, while
	// source files keep plain vectors. The requires test picks the matching branch at compile
	// time; both follow the same steps.
	if constexpr (requires { current.has_value(); }) {
		if (current.has_value()) {
			for (SymbolHandle<Child> child_handle : *current) {
				Child* child = children.symbol_from_handle(child_handle);
				// A child that has since been linked to another owner keeps that link, because
				// only a field still naming this owner is reset. Handles that no longer resolve
				// are skipped.
				if (child && child->*owner_field == owner)
					child->*owner_field = OwnerHandle();
			}
		}
		// Unlinking has to come before this replacement, while the old list can still be read.
		// Going from {A, B} to {B, C} clears A and B, then links B and C, so B ends up linked and
		// A does not.
		current = std::move(replacement);
		if (current.has_value()) {
			for (SymbolHandle<Child> child_handle : *current) {
				if (Child* child = children.symbol_from_handle(child_handle))
					child->*owner_field = owner;
			}
		}
	} else {
		for (SymbolHandle<Child> child_handle : current) {
			Child* child = children.symbol_from_handle(child_handle);
			if (child && child->*owner_field == owner)
				child->*owner_field = OwnerHandle();
		}
		current = std::move(replacement);
		for (SymbolHandle<Child> child_handle : current) {
			if (Child* child = children.symbol_from_handle(child_handle))
				child->*owner_field = owner;
		}
	}
}

void Function::set_parameter_variables(
	std::optional<std::vector<ParameterVariableHandle>> parameter_variables, SymbolDatabase& database)
{
	relink_children(m_parameter_variables, std::move(parameter_variables), handle(), database.parameter_variables,
		&ParameterVariable::m_function);
}

void Function::set_local_variables(std::optional<std::vector<LocalVariableHandle>> local_variables, SymbolDatabase& database)
{
	relink_children(m_local_variables, std::move(local_variables), handle(), database.local_variables,
		&LocalVariable::m_function);
}

// Falls back to the plain name because a separate mangled name is stored only when demangling
// changed something, which saves callers from checking for an empty string.
const std::string& Function::mangled_name() const
{
	return m_mangled_name.empty() ? m_name : m_mangled_name;
}

// Only marks the parameters and locals; they stay in their lists and indexes until
// destroy_marked_symbols runs on the database.
void Function::on_destroy(SymbolDatabase* database)
{
	// A null database is how mark_symbols asks for destruction without descendants.
	if (!database)
		return;
	if (m_parameter_variables.has_value()) {
		for (ParameterVariableHandle parameter_handle : *m_parameter_variables) {
			if (ParameterVariable* parameter = database->parameter_variables.symbol_from_handle(parameter_handle))
				parameter->mark_for_destruction();
		}
	}
	if (m_local_variables.has_value()) {
		for (LocalVariableHandle local_handle : *m_local_variables) {
			if (LocalVariable* local = database->local_variables.symbol_from_handle(local_handle))
				local->mark_for_destruction();
		}
	}
}

const std::string& GlobalVariable::mangled_name() const
{
	return m_mangled_name.empty() ? m_name : m_mangled_name;
}

// The comparison is exact, so a name such as ".text.startup" does not count as code.
bool Section::contains_code() const
{
	return m_name == ".text";
}

bool Section::contains_data() const
{
	static const char* const data_sections[] = {
		".bss", ".data", ".lit", ".lit4", ".lit8", ".rdata", ".rodata", ".sbss", ".sdata"};
	for (const char* section : data_sections) {
		if (m_name == section)
			return true;
	}
	return false;
}

void SourceFile::set_functions(std::vector<FunctionHandle> functions, SymbolDatabase& database)
{
	relink_children(m_functions, std::move(functions), handle(), database.functions, &Function::m_source_file);
}

void SourceFile::set_global_variables(std::vector<GlobalVariableHandle> global_variables, SymbolDatabase& database)
{
	relink_children(m_global_variables, std::move(global_variables), handle(), database.global_variables,
		&GlobalVariable::m_source_file);
}

void SourceFile::on_destroy(SymbolDatabase* database)
{
	if (!database)
		return;
	for (FunctionHandle function_handle : m_functions) {
		if (Function* function = database->functions.symbol_from_handle(function_handle)) {
			function->mark_for_destruction();
			// The function was reached through its file and may not match the predicate in
			// mark_symbols itself, so its parameters and locals have to be marked from here.
			function->on_destroy(database);
		}
	}
	for (GlobalVariableHandle global_handle : m_global_variables) {
		if (GlobalVariable* global = database->global_variables.symbol_from_handle(global_handle))
			global->mark_for_destruction();
	}
}

// SymbolList

template <typename SymbolType>
SymbolType* SymbolList<SymbolType>::symbol_from_handle(Handle handle)
{
	if (!handle.valid())
		return nullptr;
	// Binary search, valid only while m_symbols is sorted by ascending handle. Creation appends
	// rising handles, merging interleaves by handle and sweeping preserves order; any new way of
	// adding symbols must do the same.
	auto iterator = std::lower_bound(m_symbols.begin(), m_symbols.end(), handle.value,
		[](const SymbolType& symbol, u32 value) { return symbol.m_handle < value; });
	if (iterator == m_symbols.end() || iterator->m_handle != handle.value)
		return nullptr;
	return &*iterator;
}

template <typename SymbolType>
const SymbolType* SymbolList<SymbolType>::symbol_from_handle(Handle handle) const
{
	// Casting const away lets both overloads share one search, which does not modify the list.
	return const_cast<SymbolList<SymbolType>*>(this)->symbol_from_handle(handle);
}

template <typename SymbolType>
typename SymbolList<SymbolType>::Handle SymbolList<SymbolType>::first_handle_from_starting_address(u32 address) const
{
	// Several symbols may start at one address. lower_bound lands on the first entry with that
	// key, whereas find could return any of them.
	auto iterator = m_address_to_handle.lower_bound(address);
	if (iterator == m_address_to_handle.end() || iterator->first != address)
		return Handle();
	return iterator->second;
}

template <typename SymbolType>
typename SymbolList<SymbolType>::AddressToHandleMapRange SymbolList<SymbolType>::handles_from_starting_address(
	u32 address) const
{
	auto range = m_address_to_handle.equal_range(address);
	return {range.first, range.second};
}

template <typename SymbolType>
typename SymbolList<SymbolType>::NameToHandleMapRange SymbolList<SymbolType>::handles_from_name(const std::string& name) const
{
	auto range = m_name_to_handle.equal_range(name);
	return {range.first, range.second};
}

template <typename SymbolType>
SymbolType* SymbolList<SymbolType>::symbol_overlapping_address(u32 address)
{
	// upper_bound gives the first symbol starting after the address, so the entry before it has
	// the nearest start at or below the address. If there is no such entry, nothing can overlap.
	auto iterator = m_address_to_handle.upper_bound(address);
	if (iterator == m_address_to_handle.begin())
		return nullptr;
	--iterator;
	SymbolType* symbol = symbol_from_handle(iterator->second);
	if (!symbol)
		return nullptr;
	// The end is exclusive: a symbol at 0x100 with size 0x10 covers 0x100 to 0x10f. A symbol of
	// size zero never matches, not even at its own start.
	if (address < static_cast<u32>(symbol->m_address + symbol->m_size))
		return symbol;
	return nullptr;
}

template <typename SymbolType>
const SymbolType* SymbolList<SymbolType>::symbol_overlapping_address(u32 address) const
{
	return const_cast<SymbolList<SymbolType>*>(this)->symbol_overlapping_address(address);
}

// The returned pointer refers to an element of the vector, so it is good only until the list next
// grows, merges or is swept. Keep the handle for longer use.
template <typename SymbolType>
Result<SymbolType*> SymbolList<SymbolType>::create_symbol(
	std::string name, u32 address, SymbolSourceHandle source, const Module* module_symbol)
{
	u32 handle = s_next_handle.load();
	// When the exchange fails, it reloads handle with the current counter value, so the exhaustion
	// check is repeated on fresh data. The value 0xffffffff is never given out; the last usable
	// handle is 0xfffffffe.
	do {
		if (handle == 0xffffffff)
			return CCC_FAILURE("Ran out of handles to use for %s symbols.", SymbolType::NAME);
	} while (!s_next_handle.compare_exchange_weak(handle, handle + 1));

	SymbolType& symbol = m_symbols.emplace_back();
	symbol.m_handle = handle;
	symbol.m_name = std::move(name);
	symbol.m_source = source;

	if (module_symbol) {
		if (address != INVALID_ADDRESS) {
			// Addresses passed along with a module are relative to it, and the stored one is
			// absolute: 0x100 in a module at 0x80000 becomes 0x80100. A module without an address
			// counts as based at zero, and a symbol without an address stays without one.
			const u32 base = module_symbol->address() != INVALID_ADDRESS ? module_symbol->address() : 0;
			address = static_cast<u32>(address + base);
		}
		symbol.m_module = module_symbol->handle();
	}
	symbol.m_address = address;

	// A module belongs to itself and a symbol source is its own source. This must precede the
	// assertion below, since get_symbol_source passes an invalid source handle and relies on it
	// being filled in here.
	if constexpr (std::is_same_v<SymbolType, Module>)
		symbol.m_module = ModuleHandle(handle);
	if constexpr (std::is_same_v<SymbolType, SymbolSource>)
		symbol.m_source = SymbolSourceHandle(handle);

	CCC_ASSERT(symbol.source().valid());

	// Both indexes take their keys from the symbol, so name and final address must be set by now.
	link_address_map(symbol);
	link_name_map(symbol);
	return &symbol;
}

template <typename SymbolType>
Result<SymbolType*> SymbolList<SymbolType>::create_symbol(
	std::string name, SymbolSourceHandle source, const Module* module_symbol)
{
	return create_symbol(std::move(name), INVALID_ADDRESS, source, module_symbol);
}

template <typename SymbolType>
Result<SymbolType*> SymbolList<SymbolType>::create_symbol(std::string name, SymbolSourceHandle source,
	const Module* module_symbol, u32 address, u32 importer_flags, DemanglerFunctions demangler)
{
	std::string demangled_name;
	if constexpr ((SymbolType::FLAGS & NAME_NEEDS_DEMANGLING) != 0) {
		if (!(importer_flags & DONT_DEMANGLE_NAMES) && demangler.cplus_demangle) {
			int options = 0;
			if (importer_flags & DEMANGLE_PARAMETERS)
				options |= 0x1;
			if (importer_flags & DEMANGLE_RETURN_TYPE)
				options |= 0x20;
			if (char* demangled = demangler.cplus_demangle(name.c_str(), options)) {
				demangled_name = demangled;
				// The demangler returns a malloc'd buffer owned by the caller, so it is released
				// once copied.
				free(demangled);
			}
		}
	}

	std::string mangled_name;
	// The swap happens before creation because creation indexes the name: lookups by name
	// therefore expect the demangled form. If demangling is off, unavailable or fails, the name is
	// kept as given and no mangled name is stored.
	if (!demangled_name.empty()) {
		mangled_name = std::move(name);
		name = std::move(demangled_name);
	}

	Result<SymbolType*> symbol = create_symbol(std::move(name), address, source, module_symbol);
	CCC_RETURN_IF_ERROR(symbol);

	if constexpr ((SymbolType::FLAGS & NAME_NEEDS_DEMANGLING) != 0) {
		if (!mangled_name.empty())
			(*symbol)->set_mangled_name(std::move(mangled_name));
	}
	return symbol;
}

// The new address is stored as passed, with no module base added, unlike in create_symbol. Returns
// false only when the handle does not resolve.
template <typename SymbolType>
bool SymbolList<SymbolType>::move_symbol(Handle handle, u32 new_address)
{
	SymbolType* symbol = symbol_from_handle(handle);
	if (!symbol)
		return false;
	if (symbol->m_address != new_address) {
		// Unlinking searches under the symbol's current address, so it must run before the address
		// changes or the old index entry would be left behind. Moving to INVALID_ADDRESS simply
		// drops the symbol from the index.
		unlink_address_map(*symbol);
		symbol->m_address = new_address;
		link_address_map(*symbol);
	}
	return true;
}

// Handles survive the merge, so links held by other symbols still resolve afterwards, while
// pointers to symbols of either list do not. The other list ends up empty.
template <typename SymbolType>
void SymbolList<SymbolType>::merge_from(SymbolList<SymbolType>& list)
{
	m_address_to_handle.clear();
	m_name_to_handle.clear();

	std::vector<SymbolType> lhs = std::move(m_symbols);
	std::vector<SymbolType> rhs = std::move(list.m_symbols);
	m_symbols = std::vector<SymbolType>();
	list.m_symbols = std::vector<SymbolType>();
	m_symbols.reserve(lhs.size() + rhs.size());

	size_t lhs_pos = 0;
	size_t rhs_pos = 0;
	// A merge of two sorted runs: handles {1, 4} and {2, 3} become 1, 2, 3, 4. The bounds checks
	// come first so that an exhausted side is never read.
	while (lhs_pos < lhs.size() || rhs_pos < rhs.size()) {
		if (rhs_pos >= rhs.size() || (lhs_pos < lhs.size() && lhs[lhs_pos].m_handle < rhs[rhs_pos].m_handle))
			m_symbols.emplace_back(std::move(lhs[lhs_pos++]));
		else
			m_symbols.emplace_back(std::move(rhs[rhs_pos++]));
	}

	// Both indexes are rebuilt in handle order, so among symbols sharing an address,
	// first_handle_from_starting_address now yields the lowest handle.
	for (SymbolType& symbol : m_symbols) {
		link_address_map(symbol);
		link_name_map(symbol);
	}

	// Moving elements out leaves lhs and rhs at their original lengths, so their sizes are still
	// meaningful here.
	CCC_ASSERT(m_symbols.size() == lhs.size() + rhs.size());

	list.m_symbols.clear();
	list.m_address_to_handle.clear();
	list.m_name_to_handle.clear();
}

template <typename SymbolType>
void SymbolList<SymbolType>::destroy_marked_symbols()
{
	std::vector<SymbolType> remaining;
	for (SymbolType& symbol : m_symbols) {
		if (symbol.is_marked_for_destruction()) {
			// The index entries are found through the symbol's own address and name, so they must
			// go while the symbol still exists.
			unlink_address_map(symbol);
			unlink_name_map(symbol);
		} else {
			// Survivors keep their relative order, hence the sorting by handle. Their index
			// entries need no update because those hold handles, not positions.
			remaining.emplace_back(std::move(symbol));
		}
	}
	m_symbols = std::move(remaining);
}

// The handle counter is not reset, so handles from before the call do not come to name symbols
// created afterwards.
template <typename SymbolType>
void SymbolList<SymbolType>::clear()
{
	m_symbols.clear();
	m_address_to_handle.clear();
	m_name_to_handle.clear();
}

template <typename SymbolType>
void SymbolList<SymbolType>::link_address_map(SymbolType& symbol)
{
	if constexpr ((SymbolType::FLAGS & WITH_ADDRESS_MAP) != 0) {
		// Symbols without an address are left out, otherwise they would all gather under the
		// INVALID_ADDRESS key. Kinds lacking the flag keep an empty index, so address lookups on
		// them find nothing.
		if (symbol.m_address != INVALID_ADDRESS)
			m_address_to_handle.emplace(symbol.m_address, symbol.handle());
	}
}

template <typename SymbolType>
void SymbolList<SymbolType>::unlink_address_map(SymbolType& symbol)
{
	if constexpr ((SymbolType::FLAGS & WITH_ADDRESS_MAP) != 0) {
		if (symbol.m_address == INVALID_ADDRESS)
			return;
		auto range = m_address_to_handle.equal_range(symbol.m_address);
		for (auto iterator = range.first; iterator != range.second; ++iterator) {
			// Other symbols can share the address, so the entry is matched by handle as well. The
			// loop must stop after erasing, because the iterator is then invalid.
			if (iterator->second == symbol.handle()) {
				m_address_to_handle.erase(iterator);
				break;
			}
		}
	}
}

template <typename SymbolType>
void SymbolList<SymbolType>::link_name_map(SymbolType& symbol)
{
	if constexpr ((SymbolType::FLAGS & WITH_NAME_MAP) != 0)
		m_name_to_handle.emplace(symbol.m_name, symbol.handle());
}

template <typename SymbolType>
void SymbolList<SymbolType>::unlink_name_map(SymbolType& symbol)
{
	if constexpr ((SymbolType::FLAGS & WITH_NAME_MAP) != 0) {
		auto range = m_name_to_handle.equal_range(symbol.m_name);
		for (auto iterator = range.first; iterator != range.second; ++iterator) {
			// Names are not unique either; only this symbol's entry is removed and its namesakes
			// stay.
			if (iterator->second == symbol.handle()) {
				m_name_to_handle.erase(iterator);
				break;
			}
		}
	}
}

// The member templates are defined in this source file, so each list type is instantiated
// explicitly here for other translation units to link against.
#define CCC_X(SymbolType, symbol_list) template class SymbolList<SymbolType>;
CCC_FOR_EACH_SYMBOL_TYPE_DO_X
#undef CCC_X

// SymbolGroup

bool SymbolGroup::is_in_group(const Symbol& symbol) const
{
	if (symbol.source() != source)
		return false;
	// With no module set, the group holds only symbols that belong to no module, not those of
	// every module.
	if (module_symbol)
		return symbol.module_handle() == module_symbol->handle();
	return !symbol.module_handle().valid();
}

// SymbolDatabase

SymbolDatabase::SymbolDatabase() = default;
SymbolDatabase::~SymbolDatabase() = default;

u32 SymbolDatabase::symbol_count() const
{
	u32 count = 0;
#define CCC_X(SymbolType, symbol_list) count += static_cast<u32>(symbol_list.size());
	CCC_FOR_EACH_SYMBOL_TYPE_DO_X
#undef CCC_X
	return count;
}

// The kinds with an address index, in lookup order.
#define CCC_FOR_EACH_ADDRESSED_SYMBOL_TYPE_DO_X \
	CCC_X(Function, functions) \
	CCC_X(GlobalVariable, global_variables) \
	CCC_X(Label, labels) \
	CCC_X(LocalVariable, local_variables) \
	CCC_X(Section, sections) \
	CCC_X(SourceFile, source_files)

// The kinds argument is a bit mask. The first kind in macro order with a match wins, so a function
// is preferred to a label at the same address. kind_out is written only on success.
const Symbol* SymbolDatabase::symbol_starting_at_address(u32 address, u32 kinds, SymbolKind* kind_out) const
{
#define CCC_X(SymbolType, symbol_list) \
	if (kinds & SymbolType::KIND) { \
		if (const SymbolType* symbol = symbol_list.symbol_from_handle(symbol_list.first_handle_from_starting_address(address))) { \
			if (kind_out) \
				*kind_out = SymbolType::KIND; \
			return symbol; \
		} \
	}
	CCC_FOR_EACH_ADDRESSED_SYMBOL_TYPE_DO_X
#undef CCC_X
	return nullptr;
}

// Strictly after: a symbol starting at the given address itself is not returned. Unlike the other
// lookups, this one compares candidates from all requested kinds instead of stopping at the first.
const Symbol* SymbolDatabase::symbol_after_address(u32 address, u32 kinds, SymbolKind* kind_out) const
{
	const Symbol* result = nullptr;
	SymbolKind result_kind = DATA_TYPE;
// With a function at 0x200 and a global at 0x180, a query for 0x100 first takes the function, then
// replaces it with the global. The strict comparison leaves ties to the kind listed earlier.
#define CCC_X(SymbolType, symbol_list) \
	if (kinds & SymbolType::KIND) { \
		auto iterator = symbol_list.address_to_handle().upper_bound(address); \
		if (iterator != symbol_list.address_to_handle().end()) { \
			const SymbolType* symbol = symbol_list.symbol_from_handle(iterator->second); \
			if (symbol && (!result || symbol->address() < result->address())) { \
				result = symbol; \
				result_kind = SymbolType::KIND; \
			} \
		} \
	}
	CCC_FOR_EACH_ADDRESSED_SYMBOL_TYPE_DO_X
#undef CCC_X
	if (result && kind_out)
		*kind_out = result_kind;
	return result;
}

// Macro order decides here, not size: sections come after functions and variables, so a section is
// returned only if none of the kinds before it covers the address.
const Symbol* SymbolDatabase::symbol_overlapping_address(u32 address, u32 kinds, SymbolKind* kind_out) const
{
#define CCC_X(SymbolType, symbol_list) \
	if (kinds & SymbolType::KIND) { \
		if (const SymbolType* symbol = symbol_list.symbol_overlapping_address(address)) { \
			if (kind_out) \
				*kind_out = SymbolType::KIND; \
			return symbol; \
		} \
	}
	CCC_FOR_EACH_ADDRESSED_SYMBOL_TYPE_DO_X
#undef CCC_X
	return nullptr;
}

// When symbols of different kinds share the name, the kind listed first is returned; within a kind
// it is the first index entry.
const Symbol* SymbolDatabase::symbol_with_name(const std::string& name, u32 kinds, SymbolKind* kind_out) const
{
#define CCC_X(SymbolType, symbol_list) \
	if (kinds & SymbolType::KIND) { \
		auto range = symbol_list.handles_from_name(name); \
		if (!range.empty()) { \
			if (const SymbolType* symbol = symbol_list.symbol_from_handle(range.begin()->second)) { \
				if (kind_out) \
					*kind_out = SymbolType::KIND; \
				return symbol; \
			} \
		} \
	}
	CCC_FOR_EACH_ADDRESSED_SYMBOL_TYPE_DO_X
#undef CCC_X
	return nullptr;
}

#undef CCC_FOR_EACH_ADDRESSED_SYMBOL_TYPE_DO_X

Result<SymbolSourceHandle> SymbolDatabase::get_symbol_source(const std::string& name)
{
	auto range = symbol_sources.handles_from_name(name);
	if (!range.empty() && range.begin()->second.valid())
		return range.begin()->second;

	// The source handle is left invalid because a source does not exist before its creation;
	// create_symbol makes it its own source.
	Result<SymbolSource*> source = symbol_sources.create_symbol(name, SymbolSourceHandle(), nullptr);
	CCC_RETURN_IF_ERROR(source);
	return (*source)->handle();
}

// Takes the node and either creates a data type or folds it into an equal one. A successful result
// may hold a null pointer, which means an existing type was used, so callers must test the pointer
// as well as the error.
Result<DataType*> SymbolDatabase::create_data_type_if_unique(std::unique_ptr<ast::Node> node,
	StabsTypeNumber number, const char* name, SourceFile& source_file, const SymbolGroup& group)
{
	auto create = [&](const char* compare_fail_reason) -> Result<DataType*> {
		Result<DataType*> data_type = data_types.create_symbol(name, group.source, group.module_symbol);
		CCC_RETURN_IF_ERROR(data_type);
		(*data_type)->files = {source_file.handle()};
		// Negative type numbers are not recorded. Otherwise the file's map leads from the number
		// to the data type, whether it was created here or matched below.
		if (number.type > -1)
			source_file.stabs_type_number_to_handle[number] = (*data_type)->handle();
		(*data_type)->compare_fail_reason = compare_fail_reason;
		(*data_type)->set_type(std::move(node));
		return data_type;
	};

	auto types_with_same_name = data_types.handles_from_name(name);
	if (types_with_same_name.empty())
		return create(nullptr);

	const char* compare_fail_reason = nullptr;
	for (const auto& [key, existing_handle] : types_with_same_name) {
		DataType* existing_type = data_types.symbol_from_handle(existing_handle);
		CCC_ASSERT(existing_type);
		// Types from another source or module are never merged, even when their names and
		// structure agree.
		if (!group.is_in_group(*existing_type))
			continue;
		CCC_ASSERT(existing_type->type());

		ast::CompareOutcome compare_result = ast::compare_nodes(*existing_type->type(), *node, this, true);
		if (compare_result.kind == ast::COMPARE_DIFFERS) {
			// Enums without a name all share one key in the name index, so a mismatch between two
			// of them says nothing useful and is not recorded as a reason.
			const bool anonymous_enum = existing_type->type()->descriptor == ast::ENUM && existing_type->name().empty();
			if (!anonymous_enum) {
				existing_type->compare_fail_reason = ast::compare_reason_to_string(compare_result.reason);
				compare_fail_reason = existing_type->compare_fail_reason;
			}
			continue;
		}

		existing_type->files.emplace_back(source_file.handle());
		if (number.type > -1)
			source_file.stabs_type_number_to_handle[number] = existing_type->handle();
		// The two types match but the new tree is preferred, so it replaces the old one under the
		// same handle. Existing references to the type stay valid, and its generation advances.
		if (compare_result.kind == ast::COMPARE_MATCHES_FAVOUR_SECOND)
			existing_type->set_type(std::move(node));
		return static_cast<DataType*>(nullptr);
	}

	// Nothing in the group matched. The new type carries the reason from the last recorded
	// mismatch, or null if there was none.
	return create(compare_fail_reason);
}

void SymbolDatabase::merge_from(SymbolDatabase& database)
{
#define CCC_X(SymbolType, symbol_list) symbol_list.merge_from(database.symbol_list);
	CCC_FOR_EACH_SYMBOL_TYPE_DO_X
#undef CCC_X
}

// Overload resolution prefers the exact Function and SourceFile versions below, and other kinds
// convert to Symbol and land here. A new kind that owns symbols needs its own overload.
static void destroy_descendants_of(Symbol&, SymbolDatabase*)
{
	// Most kinds own no other symbols.
}

static void destroy_descendants_of(Function& function, SymbolDatabase* database)
{
	function.on_destroy(database);
}

static void destroy_descendants_of(SourceFile& source_file, SymbolDatabase* database)
{
	source_file.on_destroy(database);
}

// Marks the symbols whose field matches, the descendants of functions and source files with them.
template <typename Predicate>
static void mark_symbols(SymbolDatabase& database, bool destroy_descendants, Predicate matches)
{
	// Marking leaves the lists unchanged, so a cascade can safely reach into a list while another,
	// or the same one, is being iterated. Descendants are marked whatever their own source or
	// module.
	SymbolDatabase* descendants = destroy_descendants ? &database : nullptr;
#define CCC_X(SymbolType, symbol_list) \
	for (SymbolType& symbol : database.symbol_list) { \
		if (matches(symbol)) { \
			symbol.mark_for_destruction(); \
			destroy_descendants_of(symbol, descendants); \
		} \
	}
	CCC_FOR_EACH_SYMBOL_TYPE_DO_X
#undef CCC_X
}

// The symbol source is its own source, so it is removed along with the symbols it supplied.
void SymbolDatabase::destroy_symbols_from_source(SymbolSourceHandle source, bool destroy_descendants)
{
	mark_symbols(*this, destroy_descendants, [&](const Symbol& symbol) { return symbol.source() == source; });
	destroy_marked_symbols();
}

// Modules carry their own handle as their module, so the module symbol goes too.
void SymbolDatabase::destroy_symbols_from_module(ModuleHandle module_handle, bool destroy_descendants)
{
	mark_symbols(*this, destroy_descendants, [&](const Symbol& symbol) { return symbol.module_handle() == module_handle; });
	destroy_marked_symbols();
}

void SymbolDatabase::destroy_marked_symbols()
{
#define CCC_X(SymbolType, symbol_list) symbol_list.destroy_marked_symbols();
	CCC_FOR_EACH_SYMBOL_TYPE_DO_X
#undef CCC_X
}

void SymbolDatabase::clear()
{
#define CCC_X(SymbolType, symbol_list) symbol_list.clear();
	CCC_FOR_EACH_SYMBOL_TYPE_DO_X
#undef CCC_X
}

} // namespace ccc

#undef CCC_UNIT
