// R5900DebugInterface: the Emotion Engine as the debugger sees it. Registers come from the EE
// register file, the FPU, VU0 and the GS privileged registers; memory reads and writes are checked
// against the EE address map first and never call a hardware handler. One global instance,
// r5900Debug, which the VM installs in DebugHooks. CPU thread only.
#pragma once

#include "core/DebugTools/DebugInterface.h"

class R5900DebugInterface final : public DebugInterface
{
public:
	// Register categories, in category order.
	enum Category : int
	{
		CAT_GPR = 0,
		CAT_CP0,
		CAT_FPR,
		CAT_FCR,
		CAT_VU0F,
		CAT_VU0I,
		CAT_GSPRIV,
		CAT_COUNT,
	};

	// Outside RAM, the scratchpad, the hardware and GS register windows and the ROMs, reads give all
	// ones and report invalid, and writes are refused.
	uint8_t Read8(uint32_t address, bool* valid = nullptr) override;
	uint16_t Read16(uint32_t address, bool* valid = nullptr) override;
	uint32_t Read32(uint32_t address, bool* valid = nullptr) override;
	uint64_t Read64(uint32_t address, bool* valid = nullptr) override;
	MemoryInterface128 Read128(uint32_t address, bool* valid = nullptr) override;
	// The block operations walk the memory map unchecked, as EEMemoryInterface does.
	bool ReadBytes(uint32_t address, void* dest, uint32_t size) override;

	bool Write8(uint32_t address, uint8_t value) override;
	bool Write16(uint32_t address, uint16_t value) override;
	bool Write32(uint32_t address, uint32_t value) override;
	bool Write64(uint32_t address, uint64_t value) override;
	bool Write128(uint32_t address, MemoryInterface128 value) override;
	bool WriteBytes(uint32_t address, const void* src, uint32_t size) override;

	bool CompareBytes(uint32_t address, const void* data, uint32_t size) override;

	// A category or index out of range gets "Invalid", size and count 0, value 0 and an empty string.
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
	// True when every DMA channel set in the priority-control word has its status bit set.
	bool GetCPCOND0() override;
	void SetPC(uint32_t address) override;
	void SetRegister(int category, int index, DebugRegister128 value) override;

	std::string Disassemble(uint32_t address, bool simplify) override;
	bool IsValidAddress(uint32_t address) override;
	uint32_t GetCycles() override;
	DebugCpuType GetCpuType() override;

	SymbolGuardian& GetSymbolGuardian() override;
	SymbolImporter* GetSymbolImporter() override;

	std::vector<std::unique_ptr<BiosThread>> GetThreadList() override;
	std::vector<StackFrame> GetStackFrames(BiosThread& thread) override;
	// Always empty: the EE kernel keeps no module list.
	std::vector<IopModuleInfo> GetModuleList() override;
};

extern R5900DebugInterface r5900Debug;
