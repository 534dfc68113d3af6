#include "ccc/symbol_guardian.h"

#include <mutex>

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
	for (const ccc::ModuleHandle handle : irx_modules)
		m_database.destroy_symbols_from_module(handle, false);
}
