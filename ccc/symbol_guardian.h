// The symbol databases the emulator keeps, one for the EE and one for the IOP, each behind a
// reader/writer lock. All access runs in callbacks under the lock, so no pointer into a database
// outlives it. A callback must not call back into the same guardian: the lock is not re-entrant.
#pragma once

#include "ccc/symbol_database.h"

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

// A symbol found by one of the guardian's queries, copied out of the database under the lock.
struct SymbolInfo
{
	std::optional<ccc::SymbolKind> descriptor; // the kind that matched; absent when nothing was found
	ccc::u32 handle = 0xFFFFFFFF;
	std::string name;
	ccc::u32 address = 0xFFFFFFFF;
	ccc::u32 size = 0;
};

// A function found by one of the guardian's queries; the initial values mean nothing was found.
struct FunctionInfo
{
	ccc::u32 handle = 0xFFFFFFFF;
	std::string name;
	ccc::u32 address = 0xFFFFFFFF;
	ccc::u32 size = 0;
	bool is_no_return = false;
};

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

	// Lookups across the kinds in the mask (ccc::SymbolKind bits), with the database's tie-breaks.
	SymbolInfo SymbolStartingAtAddress(ccc::u32 address, ccc::u32 descriptors = ~0u) const;
	SymbolInfo SymbolAfterAddress(ccc::u32 address, ccc::u32 descriptors = ~0u) const;
	SymbolInfo SymbolOverlappingAddress(ccc::u32 address, ccc::u32 descriptors = ~0u) const;
	SymbolInfo SymbolWithName(const std::string& name, ccc::u32 descriptors = ~0u) const;

	bool FunctionExistsWithStartingAddress(ccc::u32 address) const;
	bool FunctionExistsThatOverlapsAddress(ccc::u32 address) const;
	FunctionInfo FunctionStartingAtAddress(ccc::u32 address) const;
	FunctionInfo FunctionOverlappingAddress(ccc::u32 address) const;

	// Removes the symbols of every IRX module (not following type descendants).
	void ClearIrxModules();

private:
	ccc::SymbolDatabase m_database;
	mutable std::shared_mutex m_lock;
};

extern SymbolGuardian R5900SymbolGuardian;
extern SymbolGuardian R3000SymbolGuardian;
