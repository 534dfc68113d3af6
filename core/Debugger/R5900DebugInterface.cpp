/*
 * Gives the debugger one indexed view over several separate register stores: cpuRegs, eeFpuRegs,
 * vuRegs[0] and gsPrivRegs. A category and index are first checked against s_ee_categories, then a
 * switch picks the store and converts to or from the 128-bit DebugRegister128. Single-value memory
 * access goes through IsValidAddress and then a vtlb copy that can itself fail, while block calls
 * are handed to a temporary EEMemoryInterface. Stack walks start from the live registers or from a
 * thread's saved context, read through host pointers. The functions change the live machine state,
 * with no copy in between.
 */
#include "core/Debugger/R5900DebugInterface.h"

#include "ccc/symbol_guardian.h"
#include "core/Debugger/GuestThreads.h"
#include "core/Debugger/SymbolImporter.h"
#include "core/Debugger/StackWalk.h"
#include "core/DebugTools/EEMemoryInterface.h"
#include "core/EE/disasm/R5900Disassembler.h"
#include "core/R5900.h"
#include "core/EE/memory/vtlb.h"
#include "core/GS/GSPrivRegs.h"
#include "core/EE/HwRegisters.h"
#include "core/SysMemory.h"
#include "core/VU/VU.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

R5900DebugInterface r5900Debug;

namespace
{
	// One row per register category: the display name, the width of a register in bits and the
	// number of valid indices.
	struct EECategoryInfo
	{
		const char* name;
		int bits;
		int count;
	};

	// Rows are looked up by Category value, so their order must follow the enum. GPR has 35
	// entries because pc, hi and lo follow the 32 general registers as indices 32-34; VU0f has 33
	// because ACC follows the vector registers as index 32.
	constexpr EECategoryInfo s_ee_categories[R5900DebugInterface::CAT_COUNT] = {
		{"GPR", 128, 35},
		{"CP0", 32, 32},
		{"FPR", 32, 32},
		{"FCR", 32, 32},
		{"VU0f", 128, 33},
		{"VU0i", 32, 32},
		{"GS", 64, 19},
	};

	// Shares its index with s_ee_gs_offsets: entry 15 is CSR here and 0x1000 there. An entry added
	// to one table needs its partner in the other, and the GS count in s_ee_categories must
	// follow.
	constexpr const char* s_ee_gs_names[19] = {"PMODE", "SMODE1", "SMODE2", "SRFSH", "SYNCH1", "SYNCH2", "SYNCV",
		"DISPFB1", "DISPLAY1", "DISPFB2", "DISPLAY2", "EXTBUF", "EXTDATA", "EXTWRITE", "BGCOLOR", "CSR", "IMR", "BUSDIR",
		"SIGLBLID"};
	// Offsets of the GS registers in the privileged block, in name order.
	constexpr uint32_t s_ee_gs_offsets[19] = {0x0000, 0x0010, 0x0020, 0x0030, 0x0040, 0x0050, 0x0060, 0x0070, 0x0080,
		0x0090, 0x00A0, 0x00B0, 0x00C0, 0x00D0, 0x00E0, 0x1000, 0x1010, 0x1040, 0x1080};
	constexpr uint32_t EE_GS_PRIV_BASE = 0x12000000;
	// Keeps an offset inside the register block; the offsets in the table pass through it
	// unchanged, for example 0x1080 & 0x13FF = 0x1080.
	constexpr uint32_t EE_GS_PRIV_MASK = 0x13FF;

	// The category's slot for a register, or false for an unknown category or an index outside it.
	bool EERegisterInRange(int category, int index)
	{
		// The category is tested first, since it is the subscript for the count; a bad category
		// therefore stops the expression before the table is read.
		return category >= 0 && category < R5900DebugInterface::CAT_COUNT && index >= 0 &&
			   index < s_ee_categories[category].count;
	}

	DebugRegister128 EEFromGpr(const GPR_reg& reg)
	{
		return {reg.UD[0], reg.UD[1]};
	}

	DebugRegister128 EEFromVector(const VECTOR& reg)
	{
		return {reg.UD[0], reg.UD[1]};
	}

	DebugRegister128 EEFromWord(uint32_t word)
	{
		// The word is zero-extended, so a register with its top bit set does not spread ones into
		// the upper 96 bits.
		return {word, 0};
	}

	void EEToGpr(GPR_reg& reg, const DebugRegister128& value)
	{
		reg.UD[0] = value.lo;
		reg.UD[1] = value.hi;
	}

	// Reads through the memory map's direct pages only, after the address check; all ones when
	// either fails.
	template <typename T>
	T EECheckedRead(R5900DebugInterface& cpu, uint32_t address, bool* valid)
	{
		T value;
		// The address check comes first and short-circuits, so a refused address never reaches the
		// copy. The copy can still fail for an accepted address, and then the fill below replaces
		// whatever value holds, including the uninitialised case.
		const bool ok = cpu.IsValidAddress(address) && vtlb_CopyFromGuest(address, &value, sizeof(value));
		if (!ok)
			std::memset(&value, 0xFF, sizeof(value));
		if (valid)
			*valid = ok;
		return value;
	}

	template <typename T>
	bool EECheckedWrite(R5900DebugInterface& cpu, uint32_t address, const T& value)
	{
		// The width of the guest store is the size of T, so callers must pass exactly the type
		// they mean to write. False means that the address was refused or the copy failed.
		return cpu.IsValidAddress(address) && vtlb_CopyToGuest(address, &value, sizeof(value));
	}
} // namespace

uint8_t R5900DebugInterface::Read8(uint32_t address, bool* valid)
{
	return EECheckedRead<uint8_t>(*this, address, valid);
}

uint16_t R5900DebugInterface::Read16(uint32_t address, bool* valid)
{
	return EECheckedRead<uint16_t>(*this, address, valid);
}

uint32_t R5900DebugInterface::Read32(uint32_t address, bool* valid)
{
	return EECheckedRead<uint32_t>(*this, address, valid);
}

uint64_t R5900DebugInterface::Read64(uint32_t address, bool* valid)
{
	return EECheckedRead<uint64_t>(*this, address, valid);
}

MemoryInterface128 R5900DebugInterface::Read128(uint32_t address, bool* valid)
{
	// Copies into a plain array, low half first, so the result does not depend on the layout of
	// MemoryInterface128. Both halves become all ones on failure, even if only one could not be
	// read.
	uint64_t words[2];
	bool ok = IsValidAddress(address) && vtlb_CopyFromGuest(address, words, sizeof(words));
	if (!ok)
		words[0] = words[1] = ~uint64_t{0};
	if (valid)
		*valid = ok;
	return {words[0], words[1]};
}

bool R5900DebugInterface::ReadBytes(uint32_t address, void* dest, uint32_t size)
{
	return EEMemoryInterface().ReadBytes(address, dest, size);
}

bool R5900DebugInterface::Write8(uint32_t address, uint8_t value)
{
	return EECheckedWrite(*this, address, value);
}

bool R5900DebugInterface::Write16(uint32_t address, uint16_t value)
{
	return EECheckedWrite(*this, address, value);
}

bool R5900DebugInterface::Write32(uint32_t address, uint32_t value)
{
	return EECheckedWrite(*this, address, value);
}

bool R5900DebugInterface::Write64(uint32_t address, uint64_t value)
{
	return EECheckedWrite(*this, address, value);
}

bool R5900DebugInterface::Write128(uint32_t address, MemoryInterface128 value)
{
	const uint64_t words[2] = {value.lo, value.hi};
	return IsValidAddress(address) && vtlb_CopyToGuest(address, words, sizeof(words));
}

bool R5900DebugInterface::WriteBytes(uint32_t address, const void* src, uint32_t size)
{
	return EEMemoryInterface().WriteBytes(address, src, size);
}

bool R5900DebugInterface::CompareBytes(uint32_t address, const void* data, uint32_t size)
{
	return EEMemoryInterface().CompareBytes(address, data, size);
}

int R5900DebugInterface::GetRegisterCategoryCount()
{
	return CAT_COUNT;
}

const char* R5900DebugInterface::GetRegisterCategoryName(int category)
{
	// The cast to unsigned covers both bounds in one test: -1 turns into 0xFFFFFFFF, which is not
	// below CAT_COUNT.
	return static_cast<unsigned>(category) < CAT_COUNT ? s_ee_categories[category].name : "Invalid";
}

int R5900DebugInterface::GetRegisterSize(int category)
{
	return static_cast<unsigned>(category) < CAT_COUNT ? s_ee_categories[category].bits : 0;
}

int R5900DebugInterface::GetRegisterCount(int category)
{
	return static_cast<unsigned>(category) < CAT_COUNT ? s_ee_categories[category].count : 0;
}

bool R5900DebugInterface::IsFloatRegisterCategory(int category)
{
	// These two categories hold floating-point bit patterns. GetRegister still returns the raw
	// bits for them, so a caller has to reinterpret the value, not convert it.
	return category == CAT_FPR || category == CAT_VU0F;
}

const char* R5900DebugInterface::GetRegisterName(int category, int index)
{
	if (!EERegisterInRange(category, index))
		return "Invalid";
	switch (category)
	{
		case CAT_GPR:
			switch (index)
			{
				case 32:
					return "pc";
				case 33:
					return "hi";
				case 34:
					return "lo";
				default:
					return R5900::GprNames[index];
			}
		case CAT_CP0:
			return R5900::Cop0Names[index];
		case CAT_FPR:
			return R5900::FprNames[index];
		case CAT_FCR:
			return R5900::FcrNames[index];
		case CAT_VU0F:
			// ACC is not part of the vector name table, so index 32 must be caught before the
			// lookup.
			return index == 32 ? "ACC" : R5900::VfNames[index];
		case CAT_VU0I:
			return R5900::ViNames[index];
		case CAT_GSPRIV:
			return s_ee_gs_names[index];
	}
	return "Invalid";
}

DebugRegister128 R5900DebugInterface::GetRegister(int category, int index)
{
	if (!EERegisterInRange(category, index))
		return {};
	switch (category)
	{
		case CAT_GPR:
			switch (index)
			{
				case 32:
					return EEFromWord(cpuRegs.pc);
				case 33:
					return EEFromGpr(cpuRegs.HI);
				case 34:
					return EEFromGpr(cpuRegs.LO);
				default:
					return EEFromGpr(cpuRegs.GPR[index]);
			}
		case CAT_CP0:
		{
			uint32_t word;
			// Treats the CP0 block as 32 consecutive words, so one index reaches each register
			// without naming its field: index 12 is read at byte 48. SetRegister uses the same
			// arithmetic, and both depend on that layout.
			std::memcpy(&word, reinterpret_cast<const uint8_t*>(&cpuRegs.CP0) + index * 4, sizeof(word));
			return EEFromWord(word);
		}
		case CAT_FPR:
			return EEFromWord(eeFpuRegs.FPR[index]);
		case CAT_FCR:
			return EEFromWord(eeFpuRegs.FCR[index]);
		case CAT_VU0F:
			return EEFromVector(index == 32 ? vuRegs[0].ACC : vuRegs[0].VF[index]);
		case CAT_VU0I:
			// Takes only the 32-bit UL part of the register, matching the width given in the
			// category table.
			return EEFromWord(vuRegs[0].VI[index].UL);
		case CAT_GSPRIV:
		{
			DebugRegister128 value;
			// Reads the backing bytes directly, without going through the memory map, so looking
			// at a register triggers no read handler. The 64-bit register is in lo; hi receives
			// the eight bytes after it, which do not reach the next listed register because the
			// offsets are at least 0x10 apart.
			const uint32_t offset = s_ee_gs_offsets[index] & EE_GS_PRIV_MASK;
			std::memcpy(&value.lo, gsPrivRegs.bytes + offset, 8);
			std::memcpy(&value.hi, gsPrivRegs.bytes + offset + 8, 8);
			return value;
		}
	}
	return {};
}

std::string R5900DebugInterface::GetRegisterString(int category, int index)
{
	if (!EERegisterInRange(category, index))
		return {};
	switch (category)
	{
		case CAT_FPR:
		{
			float value;
			// The register is stored as a 32-bit word, so its bits are copied into a float; a
			// plain conversion would print the integer value. For example, 0x3F800000 prints as
			// 1.000000.
			std::memcpy(&value, &eeFpuRegs.FPR[index], sizeof(value));
			// Large enough for the longest finite result: a sign, 39 integer digits, the point and
			// 6 decimals make 47 characters plus the terminator.
			char text[64];
			std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
			return text;
		}
		case CAT_GPR:
		case CAT_CP0:
		case CAT_FCR:
		case CAT_VU0F:
		{
			const DebugRegister128 value = GetRegister(category, index);
			// Words are printed lowest first, the reverse of normal reading order: lo =
			// 0x0000000100000002 with hi = 0 gives 0x00000002.00000001.00000000.00000000. The
			// 32-bit categories show zeros in the last three groups.
			return fmt::format("0x{:08X}.{:08X}.{:08X}.{:08X}", static_cast<uint32_t>(value.lo),
				static_cast<uint32_t>(value.lo >> 32), static_cast<uint32_t>(value.hi), static_cast<uint32_t>(value.hi >> 32));
		}
		// An empty string also comes back for valid VU0 integer and GS indices, so it does not by
		// itself mean that the index was out of range.
		default:
			return {};
	}
}

DebugRegister128 R5900DebugInterface::GetHI()
{
	return EEFromGpr(cpuRegs.HI);
}

DebugRegister128 R5900DebugInterface::GetLO()
{
	return EEFromGpr(cpuRegs.LO);
}

uint32_t R5900DebugInterface::GetPC()
{
	return cpuRegs.pc;
}

bool R5900DebugInterface::GetCPCOND0()
{
	const uint32_t status = psHu32(HwReg::D_STAT);
	const uint32_t priority_control = psHu32(0x1000E020);
	// Any bit left over is a selected channel whose status bit is still clear. With 0x5 selected
	// and status 0x4, 0x5 & ~0x4 = 0x1, so the result is false; with status 0x5 it is true. If no
	// channel is selected, the result is true. The mask limits the test to the ten channel bits.
	return (priority_control & ~status & 0x3FF) == 0;
}

void R5900DebugInterface::SetPC(uint32_t address)
{
	cpuRegs.pc = address;
}

void R5900DebugInterface::SetRegister(int category, int index, DebugRegister128 value)
{
	if (!EERegisterInRange(category, index))
		return;
	// Used by the 32-bit registers, which drop the rest of the value; the general registers, HI,
	// LO and the vector registers below take all 128 bits.
	const uint32_t word = static_cast<uint32_t>(value.lo);
	switch (category)
	{
		case CAT_GPR:
			switch (index)
			{
				case 32:
					cpuRegs.pc = word;
					break;
				case 33:
					EEToGpr(cpuRegs.HI, value);
					break;
				case 34:
					EEToGpr(cpuRegs.LO, value);
					break;
				default:
					EEToGpr(cpuRegs.GPR[index], value);
					break;
			}
			break;
		case CAT_CP0:
			// A raw store into the register file: nothing that reacts to a CP0 change is called
			// from here.
			std::memcpy(reinterpret_cast<uint8_t*>(&cpuRegs.CP0) + index * 4, &word, sizeof(word));
			break;
		case CAT_FPR:
			eeFpuRegs.FPR[index] = word;
			break;
		case CAT_FCR:
			eeFpuRegs.FCR[index] = word;
			break;
		case CAT_VU0F:
		{
			VECTOR& reg = index == 32 ? vuRegs[0].ACC : vuRegs[0].VF[index];
			reg.UD[0] = value.lo;
			reg.UD[1] = value.hi;
			break;
		}
		case CAT_VU0I:
			vuRegs[0].VI[index].UL = word;
			break;
		case CAT_GSPRIV:
			// Through the memory map, so that the register's side effects happen as for a game's store.
			vtlb_Write64(EE_GS_PRIV_BASE | s_ee_gs_offsets[index], value.lo);
			break;
	}
}

std::string R5900DebugInterface::Disassemble(uint32_t address, bool simplify)
{
	std::string text;
	R5900::R5900Disassemble(text, Read32(address), address, simplify);
	return text;
}

bool R5900DebugInterface::IsValidAddress(uint32_t address)
{
	// The top four address bits choose the region and low is the offset within it, so each limit
	// below is relative to the start of its 256 MB region.
	const uint32_t low = address & 0x0FFFFFFF;
	switch (address >> 28)
	{
		case 0x0:
		case 0x2:
			// The first 512 KB are refused in these two regions, but the 0x8 and 0xA regions
			// accept them. So 0x00070000 is invalid and 0x80070000 is valid, while 0x20100000
			// passes if RAM is mapped there. The pointer test comes last and also rejects offsets
			// within the RAM size that have no direct page.
			return low >= 0x80000 && low < SysMemory::GetEERAMSize() && vtlb_GetPhysPtr(low) != nullptr;
		case 0x1:
			// The hardware registers, the VU memories and the GS privileged registers.
			return (address & 0x0FFF0000) == 0x01000000 || low < 0xD000 || (low >= 0x2000000 && low < 0x2001100);
		case 0x7:
			// The scratchpad.
			return low < 0x4000;
		case 0x8:
		case 0xA:
			return low < 0x100000;
		case 0x9:
		case 0xB:
			return low >= 0x0FC00000;
		case 0xF:
			return low >= 0x0FF80000;
		default:
			return false;
	}
}

uint32_t R5900DebugInterface::GetCycles()
{
	return static_cast<uint32_t>(cpuRegs.cycle);
}

DebugCpuType R5900DebugInterface::GetCpuType()
{
	return DEBUG_CPU_EE;
}

SymbolGuardian& R5900DebugInterface::GetSymbolGuardian()
{
	return R5900SymbolGuardian;
}

SymbolImporter* R5900DebugInterface::GetSymbolImporter()
{
	return &R5900SymbolImporter;
}

std::vector<std::unique_ptr<BiosThread>> R5900DebugInterface::GetThreadList()
{
	return GuestThreads::GetEEThreadList();
}

std::vector<StackFrame> R5900DebugInterface::GetStackFrames(BiosThread& thread)
{
	uint32_t pc, ra, sp;
	// Status 1 selects the live registers; for other statuses they belong to a different thread,
	// so the values come from what was saved for this one.
	if (thread.RawStatus() == 1)
	{
		pc = GetPC();
		ra = static_cast<uint32_t>(GetRegister(CAT_GPR, 31).lo);
		sp = static_cast<uint32_t>(GetRegister(CAT_GPR, 29).lo);
	}
	else
	{
		// The saved context: one 16-byte slot per general register.
		const uint32_t context = thread.ContextAddress() & 0x1FFFFFFF;
		// Fetched through physical pointers because Read32 would refuse a masked context address
		// below 0x80000. Register 29 is at byte 464 and register 31 at byte 496.
		const uint8_t* sp_slot = static_cast<const uint8_t*>(vtlb_GetPhysPtr(context + 29 * 16));
		const uint8_t* ra_slot = static_cast<const uint8_t*>(vtlb_GetPhysPtr(context + 31 * 16));
		// Without both slots there is no starting point for the walk, so the caller gets an empty
		// list.
		if (!sp_slot || !ra_slot)
			return {};
		// Copies the first four bytes of each 16-byte slot, which are the low word of the register
		// and hold the whole 32-bit address.
		std::memcpy(&sp, sp_slot, sizeof(sp));
		std::memcpy(&ra, ra_slot, sizeof(ra));
		// Unlike on the IOP, pc comes from the thread object and not from the saved context.
		pc = thread.Pc();
	}
	return DebugStack::StackWalk(*this, pc, ra, sp, thread.EntryPoint());
}

std::vector<IopModuleInfo> R5900DebugInterface::GetModuleList()
{
	return {};
}
