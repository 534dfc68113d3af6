// R3000DebugInterface: the I/O processor as the debugger sees it: one register category (the 32
// general registers, pc, hi and lo), memory through the IOP memory map checked against the IOP
// address map, and the IOP kernel's threads and modules. One global instance, r3000Debug, which the
// VM installs in DebugHooks. CPU thread only.
#pragma once

#include "core/DebugTools/DebugInterface.h"

class R3000DebugInterface final : public DebugInterface
{
public:
	// Reads outside RAM, the ROMs and the register windows give all ones and report invalid; 64- and
	// 128-bit reads are always invalid. 64- and 128-bit writes are split into words.
	uint8_t Read8(uint32_t address, bool* valid = nullptr) override;
	uint16_t Read16(uint32_t address, bool* valid = nullptr) override;
	uint32_t Read32(uint32_t address, bool* valid = nullptr) override;
	uint64_t Read64(uint32_t address, bool* valid = nullptr) override;
	MemoryInterface128 Read128(uint32_t address, bool* valid = nullptr) override;
	// The block operations walk the page tables unchecked, as IOPMemoryInterface does.
	bool ReadBytes(uint32_t address, void* dest, uint32_t size) override;

	bool Write8(uint32_t address, uint8_t value) override;
	bool Write16(uint32_t address, uint16_t value) override;
	bool Write32(uint32_t address, uint32_t value) override;
	bool Write64(uint32_t address, uint64_t value) override;
	bool Write128(uint32_t address, MemoryInterface128 value) override;
	bool WriteBytes(uint32_t address, const void* src, uint32_t size) override;

	bool CompareBytes(uint32_t address, const void* data, uint32_t size) override;

	// A category or index out of range gets "Invalid", size and count 0, value 0xFFFFFFFF and the
	// string "Invalid".
	int GetRegisterCategoryCount() override;
	const char* GetRegisterCategoryName(int category) override;
	int GetRegisterSize(int category) override;
	int GetRegisterCount(int category) override;
	bool IsFloatRegisterCategory(int category) override;
	const char* GetRegisterName(int category, int index) override;
	DebugRegister128 GetRegister(int category, int index) override;
	std::string GetRegisterString(int category, int index) override;
	DebugRegister128 GetHI() override;
	DebugRegister128 GetLO() override;
	uint32_t GetPC() override;
	// Always false: the IOP has no coprocessor condition line.
	bool GetCPCOND0() override;
	void SetPC(uint32_t address) override;
	void SetRegister(int category, int index, DebugRegister128 value) override;

	std::string Disassemble(uint32_t address, bool simplify) override;
	bool IsValidAddress(uint32_t address) override;
	uint32_t GetCycles() override;
	DebugCpuType GetCpuType() override;

	SymbolGuardian& GetSymbolGuardian() override;
	// Always null: nothing imports IOP symbols from a file.
	SymbolImporter* GetSymbolImporter() override;

	std::vector<std::unique_ptr<BiosThread>> GetThreadList() override;
	std::vector<StackFrame> GetStackFrames(BiosThread& thread) override;
	std::vector<IopModuleInfo> GetModuleList() override;
};

extern R3000DebugInterface r3000Debug;
