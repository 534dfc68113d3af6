// DebugInterface: one processor as the debugger sees it: its memory (MemoryInterface), registers by
// category, program counter, disassembly, address validity, cycle counter, symbols, guest threads,
// stack frames and modules. The EE and IOP implementations live above the CPU cores
// (core/Debugger); the breakpoint store, the expression functions and the symbol importer
// reach a processor only through this class.
#pragma once

#include "core/DebugTools/BiosThread.h"
#include "core/DebugTools/MemoryInterface.h"

#include <memory>
#include <string>
#include <vector>

class SymbolGuardian;
class SymbolImporter;

// The processor a debug interface serves; also the breakpoint store's processor mask.
enum DebugCpuType : uint32_t
{
	DEBUG_CPU_EE = 1,
	DEBUG_CPU_IOP = 2,
};

// A register value: four 32-bit words, least significant first (lo holds words 0 and 1); narrower
// registers are zero-extended into it.
using DebugRegister128 = MemoryInterface128;

class DebugInterface : public MemoryInterface
{
public:
	~DebugInterface() override;

	virtual int GetRegisterCategoryCount() = 0;
	virtual const char* GetRegisterCategoryName(int category) = 0;
	virtual int GetRegisterSize(int category) = 0;
	virtual int GetRegisterCount(int category) = 0;
	virtual bool IsFloatRegisterCategory(int category) = 0;
	virtual const char* GetRegisterName(int category, int index) = 0;
	virtual DebugRegister128 GetRegister(int category, int index) = 0;
	virtual std::string GetRegisterString(int category, int index) = 0;
	virtual DebugRegister128 GetHI() = 0;
	virtual DebugRegister128 GetLO() = 0;
	virtual uint32_t GetPC() = 0;
	virtual bool GetCPCOND0() = 0;
	virtual void SetPC(uint32_t address) = 0;
	virtual void SetRegister(int category, int index, DebugRegister128 value) = 0;

	virtual std::string Disassemble(uint32_t address, bool simplify) = 0;
	virtual bool IsValidAddress(uint32_t address) = 0;
	virtual uint32_t GetCycles() = 0;
	virtual DebugCpuType GetCpuType() = 0;

	virtual SymbolGuardian& GetSymbolGuardian() = 0;
	// Null for a processor whose symbols no importer fills.
	virtual SymbolImporter* GetSymbolImporter() = 0;

	virtual std::vector<std::unique_ptr<BiosThread>> GetThreadList() = 0;
	virtual std::vector<StackFrame> GetStackFrames(BiosThread& thread) = 0;
	virtual std::vector<IopModuleInfo> GetModuleList() = 0;
};
