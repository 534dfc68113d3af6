/*
 * Guards a symbol database with a shared mutex: lookups take the shared lock and may run side by
 * side, while ReadWrite and ClearIrxModules take the exclusive one. Each lookup asks the database
 * for a symbol and copies the fields it needs into a SymbolInfo or FunctionInfo before the lock is
 * released, so a result stays usable after the symbol is changed or destroyed.
 */
#include "ccc/symbol_guardian.h"

#include <mutex>

// Each guardian has its own database and lock, so holding one does not block users of the other.
SymbolGuardian R5900SymbolGuardian;
SymbolGuardian R3000SymbolGuardian;

void SymbolGuardian::Read(const std::function<void(const ccc::SymbolDatabase&)>& callback) const
{
	std::shared_lock lock(m_lock);
	callback(m_database);
}

void SymbolGuardian::ReadWrite(const std::function<void(ccc::SymbolDatabase&)>& callback)
{
	std::unique_lock lock(m_lock);
	callback(m_database);
}

namespace
{
	SymbolInfo SymbolInfoOf(const ccc::Symbol* symbol, ccc::SymbolKind kind)
	{
		SymbolInfo info;
		// No match yields the initial values: no descriptor and the handle 0xFFFFFFFF.
		if (!symbol)
			return info;
		info.descriptor = kind;
		info.handle = symbol->raw_handle();
		info.name = symbol->name();
		info.address = symbol->address();
		info.size = symbol->size();
		return info;
	}

	FunctionInfo FunctionInfoOf(const ccc::Function* function)
	{
		FunctionInfo info;
		if (!function)
			return info;
		info.handle = function->raw_handle();
		info.name = function->name();
		info.address = function->address();
		info.size = function->size();
		info.is_no_return = function->is_no_return;
		return info;
	}
} // namespace

SymbolInfo SymbolGuardian::SymbolStartingAtAddress(ccc::u32 address, ccc::u32 descriptors) const
{
	std::shared_lock lock(m_lock);
	// The initial kind only gives the variable a defined value; when nothing matches, SymbolInfoOf
	// gets a null symbol and ignores the kind.
	ccc::SymbolKind kind = ccc::FUNCTION;
	const ccc::Symbol* symbol = m_database.symbol_starting_at_address(address, descriptors, &kind);
	// The return value is built before the lock's destructor runs, so the name is copied while no
	// writer can touch the symbol.
	return SymbolInfoOf(symbol, kind);
}

SymbolInfo SymbolGuardian::SymbolAfterAddress(ccc::u32 address, ccc::u32 descriptors) const
{
	std::shared_lock lock(m_lock);
	ccc::SymbolKind kind = ccc::FUNCTION;
	const ccc::Symbol* symbol = m_database.symbol_after_address(address, descriptors, &kind);
	return SymbolInfoOf(symbol, kind);
}

SymbolInfo SymbolGuardian::SymbolOverlappingAddress(ccc::u32 address, ccc::u32 descriptors) const
{
	std::shared_lock lock(m_lock);
	ccc::SymbolKind kind = ccc::FUNCTION;
	const ccc::Symbol* symbol = m_database.symbol_overlapping_address(address, descriptors, &kind);
	return SymbolInfoOf(symbol, kind);
}

SymbolInfo SymbolGuardian::SymbolWithName(const std::string& name, ccc::u32 descriptors) const
{
	std::shared_lock lock(m_lock);
	ccc::SymbolKind kind = ccc::FUNCTION;
	const ccc::Symbol* symbol = m_database.symbol_with_name(name, descriptors, &kind);
	return SymbolInfoOf(symbol, kind);
}

bool SymbolGuardian::FunctionExistsWithStartingAddress(ccc::u32 address) const
{
	std::shared_lock lock(m_lock);
	return m_database.functions.first_handle_from_starting_address(address).valid();
}

bool SymbolGuardian::FunctionExistsThatOverlapsAddress(ccc::u32 address) const
{
	std::shared_lock lock(m_lock);
	return m_database.functions.symbol_overlapping_address(address) != nullptr;
}

FunctionInfo SymbolGuardian::FunctionStartingAtAddress(ccc::u32 address) const
{
	std::shared_lock lock(m_lock);
	// Finding the handle and resolving it happen under one lock, so no writer can remove the
	// function in between.
	const ccc::FunctionHandle handle = m_database.functions.first_handle_from_starting_address(address);
	return FunctionInfoOf(m_database.functions.symbol_from_handle(handle));
}

FunctionInfo SymbolGuardian::FunctionOverlappingAddress(ccc::u32 address) const
{
	std::shared_lock lock(m_lock);
	return FunctionInfoOf(m_database.functions.symbol_overlapping_address(address));
}

void SymbolGuardian::ClearIrxModules()
{
	std::unique_lock lock(m_lock);
	// Collected first: destroying symbols changes the module list being walked.
	std::vector<ccc::ModuleHandle> irx_modules;
	for (const ccc::Module& module : m_database.modules)
	{
		if (module.is_irx)
			irx_modules.push_back(module.handle());
	}
	// Handles are kept instead of pointers because the list stores modules by value, so removing
	// one may move the others.
	for (const ccc::ModuleHandle handle : irx_modules)
		m_database.destroy_symbols_from_module(handle, false);
}
