// The symbol databases the emulator keeps, one for the EE and one for the IOP, each behind a
// reader/writer lock. All access runs in callbacks under the lock, so no pointer into a database
// outlives it. A callback must not call back into the same guardian: the lock is not re-entrant.
#pragma once

#include "ccc/symbol_database.h"

#include <functional>
#include <shared_mutex>

class SymbolGuardian
{
public:
	SymbolGuardian() = default;
	SymbolGuardian(const SymbolGuardian&) = delete;
	SymbolGuardian& operator=(const SymbolGuardian&) = delete;

	// Runs the callback under the shared lock.
	void Read(const std::function<void(const ccc::SymbolDatabase&)>& callback) const;
	// Runs the callback under the exclusive lock.
	void ReadWrite(const std::function<void(ccc::SymbolDatabase&)>& callback);

	// Removes the symbols of every IRX module (not following type descendants).
	void ClearIrxModules();

private:
	ccc::SymbolDatabase m_database;
	mutable std::shared_mutex m_lock;
};

extern SymbolGuardian R5900SymbolGuardian;
extern SymbolGuardian R3000SymbolGuardian;
