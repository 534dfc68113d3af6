/*
 * Answers the debugger's queries by working directly on the live global register file iopRegs and
 * on IOP memory, so a value set here is what the processor continues with. Register calls pass a
 * range check and then resolve category and index to one 32-bit word, shared by reading and
 * writing. Single-value memory calls first ask IsValidAddress, while block calls are handed to a
 * temporary IOPMemoryInterface. Stack walks combine both: they pick pc, ra and sp from the live
 * registers or from a thread's saved context and pass them to DebugStack::StackWalk.
 */
#include "core/Debugger/R3000DebugInterface.h"

#include "ccc/symbol_guardian.h"
#include "core/Debugger/GuestThreads.h"
#include "core/Debugger/StackWalk.h"
#include "core/DebugTools/IOPMemoryInterface.h"
#include "core/EE/disasm/R5900Disassembler.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SysMemory.h"

#include <fmt/format.h>

R3000DebugInterface r3000Debug;

namespace
{
	// Indices 0-31 are the general registers; the three special ones follow, so the count must
	// stay one above the highest special index.
	constexpr int IOP_GPR_COUNT = 35;
	constexpr int IOP_PC_INDEX = 32;
	constexpr int IOP_HI_INDEX = 33;
	constexpr int IOP_LO_INDEX = 34;

	// Guards IOPRegisterWord, which does no checking itself: index 34 passes, 35 and -1 do not,
	// and a category other than 0 fails for each index.
	bool IOPRegisterInRange(int category, int index)
	{
		return category == 0 && index >= 0 && index < IOP_GPR_COUNT;
	}

	// The register-file word behind a GPR-category index.
	uint32_t& IOPRegisterWord(int index)
	{
		// Returns a reference so that GetRegister and SetRegister share one mapping. The special
		// indices are mapped by name, which keeps the debugger's order (pc, hi, lo) independent of
		// how iopRegs stores them. The index must already be in range, because the default case
		// uses it as an array subscript.
		switch (index)
		{
			case IOP_PC_INDEX:
				return iopRegs.pc;
			case IOP_HI_INDEX:
				return iopRegs.gpr[IopGpr::hi];
			case IOP_LO_INDEX:
				return iopRegs.gpr[IopGpr::lo];
			default:
				return iopRegs.gpr[index];
		}
	}
} // namespace

uint8_t R3000DebugInterface::Read8(uint32_t address, bool* valid)
{
	const bool ok = IsValidAddress(address);
	if (valid)
		*valid = ok;
	// The memory map is touched only when the check passed; a caller that gives no valid pointer
	// sees just the all-ones value, which real memory can also hold.
	return ok ? iopMemRead8(address) : 0xFF;
}

uint16_t R3000DebugInterface::Read16(uint32_t address, bool* valid)
{
	const bool ok = IsValidAddress(address);
	if (valid)
		*valid = ok;
	return ok ? iopMemRead16(address) : 0xFFFF;
}

uint32_t R3000DebugInterface::Read32(uint32_t address, bool* valid)
{
	const bool ok = IsValidAddress(address);
	if (valid)
		*valid = ok;
	return ok ? iopMemRead32(address) : 0xFFFFFFFF;
}

uint64_t R3000DebugInterface::Read64(uint32_t address, bool* valid)
{
	if (valid)
		*valid = false;
	return ~uint64_t{0};
}

MemoryInterface128 R3000DebugInterface::Read128(uint32_t address, bool* valid)
{
	if (valid)
		*valid = false;
	return {~uint64_t{0}, ~uint64_t{0}};
}

bool R3000DebugInterface::ReadBytes(uint32_t address, void* dest, uint32_t size)
{
	return IOPMemoryInterface().ReadBytes(address, dest, size);
}

bool R3000DebugInterface::Write8(uint32_t address, uint8_t value)
{
	if (!IsValidAddress(address))
		return false;
	iopMemWrite8(address, value);
	return true;
}

bool R3000DebugInterface::Write16(uint32_t address, uint16_t value)
{
	if (!IsValidAddress(address))
		return false;
	iopMemWrite16(address, value);
	return true;
}

bool R3000DebugInterface::Write32(uint32_t address, uint32_t value)
{
	if (!IsValidAddress(address))
		return false;
	iopMemWrite32(address, value);
	return true;
}

bool R3000DebugInterface::Write64(uint32_t address, uint64_t value)
{
	if (!IsValidAddress(address))
		return false;
	// Low word first, as on a little-endian machine: 0x1111111122222222 puts 0x22222222 at address
	// and 0x11111111 at address + 4.
	iopMemWrite32(address, static_cast<uint32_t>(value));
	iopMemWrite32(address + 4, static_cast<uint32_t>(value >> 32));
	return true;
}

bool R3000DebugInterface::Write128(uint32_t address, MemoryInterface128 value)
{
	if (!IsValidAddress(address))
		return false;
	// The same order over four words: the low half of value.lo goes to the lowest address, the
	// high half of value.hi to address + 12.
	iopMemWrite32(address, static_cast<uint32_t>(value.lo));
	iopMemWrite32(address + 4, static_cast<uint32_t>(value.lo >> 32));
	iopMemWrite32(address + 8, static_cast<uint32_t>(value.hi));
	iopMemWrite32(address + 12, static_cast<uint32_t>(value.hi >> 32));
	return true;
}

bool R3000DebugInterface::WriteBytes(uint32_t address, const void* src, uint32_t size)
{
	return IOPMemoryInterface().WriteBytes(address, src, size);
}

bool R3000DebugInterface::CompareBytes(uint32_t address, const void* data, uint32_t size)
{
	return IOPMemoryInterface().CompareBytes(address, data, size);
}

int R3000DebugInterface::GetRegisterCategoryCount()
{
	return 1;
}

const char* R3000DebugInterface::GetRegisterCategoryName(int category)
{
	return category == 0 ? "GPR" : "Invalid";
}

int R3000DebugInterface::GetRegisterSize(int category)
{
	return category == 0 ? 32 : 0;
}

int R3000DebugInterface::GetRegisterCount(int category)
{
	return category == 0 ? IOP_GPR_COUNT : 0;
}

bool R3000DebugInterface::IsFloatRegisterCategory(int category)
{
	return false;
}

const char* R3000DebugInterface::GetRegisterName(int category, int index)
{
	if (!IOPRegisterInRange(category, index))
		return "Invalid";
	switch (index)
	{
		case IOP_PC_INDEX:
			return "pc";
		case IOP_HI_INDEX:
			return "hi";
		case IOP_LO_INDEX:
			return "lo";
		default:
			// The special indices are handled above because this table is indexed by general
			// register number; the names are shared with the EE disassembler.
			return R5900::GprNames[index];
	}
}

DebugRegister128 R3000DebugInterface::GetRegister(int category, int index)
{
	if (!IOPRegisterInRange(category, index))
		return {0xFFFFFFFF, 0};
	return {IOPRegisterWord(index), 0};
}

std::string R3000DebugInterface::GetRegisterString(int category, int index)
{
	if (!IOPRegisterInRange(category, index))
		return "Invalid";
	// The register is 32 bits wide, but the text has the four-word form of the EE interface,
	// lowest word first: pc 0xBFC00000 gives 0xBFC00000.00000000.00000000.00000000.
	return fmt::format("0x{:08X}.{:08X}.{:08X}.{:08X}", IOPRegisterWord(index), 0, 0, 0);
}

DebugRegister128 R3000DebugInterface::GetHI()
{
	return {iopRegs.gpr[IopGpr::hi], 0};
}

DebugRegister128 R3000DebugInterface::GetLO()
{
	return {iopRegs.gpr[IopGpr::lo], 0};
}

uint32_t R3000DebugInterface::GetPC()
{
	return iopRegs.pc;
}

bool R3000DebugInterface::GetCPCOND0()
{
	return false;
}

void R3000DebugInterface::SetPC(uint32_t address)
{
	iopRegs.pc = address;
}

void R3000DebugInterface::SetRegister(int category, int index, DebugRegister128 value)
{
	// An index out of range is ignored without notice; otherwise the low 32 bits of the value are
	// stored and the rest is dropped.
	if (IOPRegisterInRange(category, index))
		IOPRegisterWord(index) = static_cast<uint32_t>(value.lo);
}

std::string R3000DebugInterface::Disassemble(uint32_t address, bool simplify)
{
	std::string text;
	// Read32 gets no valid pointer, so an address outside the map is disassembled as the word
	// 0xFFFFFFFF instead of being reported.
	R5900::R5900Disassemble(text, Read32(address), address, simplify);
	return text;
}

bool R3000DebugInterface::IsValidAddress(uint32_t address)
{
	// Dropping the top three bits folds the MIPS segments onto one physical address: 0x80001000
	// and 0xA0001000 both become 0x1000, which is RAM, and 0xBFC00000 becomes 0x1FC00000, the
	// start of the ROM range.
	const uint32_t physical = address & 0x1FFFFFFF;
	// The ROMs, the SIF window, the expansion-bay, hardware and sound registers, and RAM.
	return physical >= 0x1FC00000 || (address & 0x1F000000) == 0x1D000000 ||
		   (physical >= 0x1F400000 && physical < 0x1FA00000) || physical < SysMemory::GetIOPRAMSize();
}

uint32_t R3000DebugInterface::GetCycles()
{
	return static_cast<uint32_t>(iopRegs.cycle);
}

DebugCpuType R3000DebugInterface::GetCpuType()
{
	return DEBUG_CPU_IOP;
}

SymbolGuardian& R3000DebugInterface::GetSymbolGuardian()
{
	return R3000SymbolGuardian;
}

SymbolImporter* R3000DebugInterface::GetSymbolImporter()
{
	return nullptr;
}

std::vector<std::unique_ptr<BiosThread>> R3000DebugInterface::GetThreadList()
{
	return GuestThreads::GetIOPThreadList();
}

std::vector<StackFrame> R3000DebugInterface::GetStackFrames(BiosThread& thread)
{
	uint32_t pc, ra, sp;
	// Status 1 selects the live registers, in which 31 is the return address and 29 the stack
	// pointer; for other statuses those registers belong to a different thread, so the saved
	// context is used.
	if (thread.RawStatus() == 1)
	{
		pc = GetPC();
		ra = static_cast<uint32_t>(GetRegister(0, 31).lo);
		sp = static_cast<uint32_t>(GetRegister(0, 29).lo);
	}
	else
	{
		// The saved context holds the registers as the kernel switched the thread out.
		const uint32_t context = thread.ContextAddress();
		// The general registers lie in the context as consecutive words, so register 31 is at 31 *
		// 4 = 124 and register 29 at 29 * 4 = 116; pc has its own word at 140.
		pc = Read32(context + 140);
		ra = Read32(context + 124);
		sp = Read32(context + 116);
	}
	return DebugStack::StackWalk(*this, pc, ra, sp, thread.EntryPoint());
}

std::vector<IopModuleInfo> R3000DebugInterface::GetModuleList()
{
	return GuestThreads::GetIOPModuleList();
}
