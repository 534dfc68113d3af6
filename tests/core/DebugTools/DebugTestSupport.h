// A processor for the debugger's tests: registers in plain fields, a small RAM window read with the
// real interfaces' rules (all ones and invalid outside it), and its own symbol guardian. Serves as
// an EE (seven register categories, FPR float) or, with DEBUG_CPU_IOP, as an IOP (only the GPR
// category). The pc may follow a variable of the test (a CPU core's register file).
#pragma once

#include "ccc/symbol_guardian.h"
#include "core/DebugTools/DebugInterface.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace DebugTestSupport
{
	// Typed reads funnel through ReadN and writes through WriteBytes, while block reads and
	// compares go straight to the RAM vector; all of them let InRam decide whether the whole range
	// fits. Register queries take a category and an index, and the CPU type given at construction
	// settles which categories hold anything. Tests fill the public fields directly, then pass the
	// object to code that expects a DebugInterface.
	inline const char* const GPR_NAMES[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5",
		"t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

	class FakeDebugInterface final : public DebugInterface
	{
		DebugCpuType m_type;
		uint32_t m_ram_base;

	public:
		// The window runs from ramBase up to but not including ramBase + ramSize, so the defaults
		// cover 0x00100000 to 0x00100FFF, zero-filled.
		explicit FakeDebugInterface(DebugCpuType type, uint32_t ramBase = 0x00100000, uint32_t ramSize = 0x1000)
			: m_type(type)
			, m_ram_base(ramBase)
			, ram(ramSize, 0)
		{
		}

		DebugRegister128 gpr[32] = {};
		DebugRegister128 hi, lo;
		uint32_t fpr[32] = {};
		uint32_t pc = 0;
		// When set, the pc and the general registers are read from here instead (a CPU core's
		// register file).
		const uint32_t* pc_source = nullptr;
		// Replaces only reads of general registers 0 to 31. SetRegister still stores into gpr, and
		// hi and lo still come from their own fields.
		std::function<DebugRegister128(int index)> gpr_source;
		std::vector<uint8_t> ram;
		SymbolGuardian guardian;
		// Counts ReadN calls, including those outside RAM. A Read128 adds two; ReadBytes and
		// CompareBytes add none.
		int memory_reads = 0;

		// Has no range check, unlike Write32: the caller must keep all four bytes inside ram.
		void Put32(uint32_t address, uint32_t value) { std::memcpy(&ram[address - m_ram_base], &value, 4); }

		// MemoryInterface
		uint8_t Read8(uint32_t address, bool* valid) override { return static_cast<uint8_t>(ReadN(address, 1, valid)); }
		uint16_t Read16(uint32_t address, bool* valid) override { return static_cast<uint16_t>(ReadN(address, 2, valid)); }
		uint32_t Read32(uint32_t address, bool* valid) override { return static_cast<uint32_t>(ReadN(address, 4, valid)); }
		uint64_t Read64(uint32_t address, bool* valid) override { return ReadN(address, 8, valid); }
		MemoryInterface128 Read128(uint32_t address, bool* valid) override
		{
			MemoryInterface128 value;
			value.lo = ReadN(address, 8, valid);
			value.hi = ReadN(address + 8, 8, valid);
			return value;
		}
		bool ReadBytes(uint32_t address, void* dest, uint32_t size) override
		{
			if (!InRam(address, size))
				return false;
			std::memcpy(dest, &ram[address - m_ram_base], size);
			return true;
		}
		bool Write8(uint32_t address, uint8_t value) override { return WriteBytes(address, &value, 1); }
		bool Write16(uint32_t address, uint16_t value) override { return WriteBytes(address, &value, 2); }
		bool Write32(uint32_t address, uint32_t value) override { return WriteBytes(address, &value, 4); }
		bool Write64(uint32_t address, uint64_t value) override { return WriteBytes(address, &value, 8); }
		bool Write128(uint32_t address, MemoryInterface128 value) override { return WriteBytes(address, &value, 16); }
		// All or nothing: a range that is only partly inside RAM fails and changes no byte.
		bool WriteBytes(uint32_t address, const void* src, uint32_t size) override
		{
			if (!InRam(address, size))
				return false;
			std::memcpy(&ram[address - m_ram_base], src, size);
			return true;
		}
		// Out of range gives the same false as a mismatch. The range test must come first, so that
		// memcmp is not handed bytes beyond ram.
		bool CompareBytes(uint32_t address, const void* data, uint32_t size) override
		{
			return InRam(address, size) && std::memcmp(&ram[address - m_ram_base], data, size) == 0;
		}

		// DebugInterface
		int GetRegisterCategoryCount() override { return IsEE() ? 7 : 1; }
		const char* GetRegisterCategoryName(int category) override
		{
			if (category == 0)
				return "GPR";
			if (category == 2 && IsEE())
				return "FPR";
			return "Invalid";
		}
		// Widths are in bits. On the EE, the categories other than 0 and 2 are counted but empty,
		// with size and count 0.
		int GetRegisterSize(int category) override { return category == 0 ? (IsEE() ? 128 : 32) : (category == 2 && IsEE() ? 32 : 0); }
		// 35 is the 32 general registers plus pc, hi and lo, which GetRegister serves at indexes
		// 32, 33 and 34.
		int GetRegisterCount(int category) override { return category == 0 ? 35 : (category == 2 && IsEE() ? 32 : 0); }
		bool IsFloatRegisterCategory(int category) override { return category == 2 && IsEE(); }
		const char* GetRegisterName(int category, int index) override
		{
			if (category == 0 && index >= 0 && index < 32)
				return GPR_NAMES[index];
			return "Invalid";
		}
		DebugRegister128 GetRegister(int category, int index) override
		{
			DebugRegister128 value;
			if (category == 0 && index >= 0 && index < 32)
				return gpr_source ? gpr_source(index) : gpr[index];
			// Goes through GetPC rather than the field, so pc_source is honoured here too.
			if (category == 0 && index == 32)
				value.lo = GetPC();
			else if (category == 0 && index == 33)
				return hi;
			else if (category == 0 && index == 34)
				return lo;
			else if (category == 2 && IsEE() && index >= 0 && index < 32)
				value.lo = fpr[index];
			else
				value.lo = IsEE() ? 0 : 0xFFFFFFFF;
			return value;
		}
		std::string GetRegisterString(int category, int index) override
		{
			(void)category;
			(void)index;
			// The expression functions never format registers.
			return std::string();
		}
		DebugRegister128 GetHI() override { return hi; }
		DebugRegister128 GetLO() override { return lo; }
		uint32_t GetPC() override { return pc_source ? *pc_source : pc; }
		bool GetCPCOND0() override { return false; }
		void SetPC(uint32_t address) override { pc = address; }
		// Only general registers can be set this way; writes to any other category or index are
		// dropped silently.
		void SetRegister(int category, int index, DebugRegister128 value) override
		{
			if (category == 0 && index >= 0 && index < 32)
				gpr[index] = value;
		}
		std::string Disassemble(uint32_t address, bool simplify) override
		{
			(void)address;
			(void)simplify;
			// Nothing in the debugger's store or expressions disassembles.
			return std::string();
		}
		// Asks about a single byte, so with the default window 0x00100FFF is valid although a
		// Read32 there is not.
		bool IsValidAddress(uint32_t address) override { return InRam(address, 1); }
		uint32_t GetCycles() override { return 0; }
		DebugCpuType GetCpuType() override { return m_type; }
		SymbolGuardian& GetSymbolGuardian() override { return guardian; }
		SymbolImporter* GetSymbolImporter() override { return nullptr; }
		std::vector<std::unique_ptr<BiosThread>> GetThreadList() override { return {}; }
		std::vector<StackFrame> GetStackFrames(BiosThread& thread) override
		{
			(void)thread;
			// No guest threads, so no frames.
			return {};
		}
		std::vector<IopModuleInfo> GetModuleList() override { return {}; }

	private:
		bool IsEE() const { return m_type == DEBUG_CPU_EE; }
		// The sums are 64-bit so they cannot wrap. Four bytes at 0xFFFFFFFE end at 0x100000002 and
		// are refused; in 32 bits the end would be 2 and pass.
		bool InRam(uint32_t address, uint32_t size) const
		{
			return address >= m_ram_base && static_cast<uint64_t>(address) + size <= static_cast<uint64_t>(m_ram_base) + ram.size();
		}
		// Size must be 1, 2, 4 or 8, since the bytes are copied into one 64-bit value.
		uint64_t ReadN(uint32_t address, uint32_t size, bool* valid)
		{
			memory_reads++;
			// Starting from zero leaves the upper bytes clear when fewer than 8 are copied.
			uint64_t value = 0;
			const bool ok = InRam(address, size);
			// Outside RAM the result is all ones at the width read: size 2 gives (1 << 16) - 1 =
			// 0xFFFF. Size 8 is a separate case because shifting a 64-bit value by 64 is
			// undefined.
			if (ok)
				std::memcpy(&value, &ram[address - m_ram_base], size);
			else
				value = size == 8 ? ~0ull : (1ull << (size * 8)) - 1;
			// Callers that don't need the flag may pass null.
			if (valid)
				*valid = ok;
			return value;
		}

	};
} // namespace DebugTestSupport
