// IOP recompiler: the code area, the lookup tables, the generated stubs, the compilation of a block
// (its end, its analysis, its cycles and its closing jump) and the forgetting of blocks whose guest
// code changed.

#include "core/x86/iR3000ACompile.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "ccc/symbol_guardian.h"
#include "common/emitter/x86emitter.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/Host.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/InstructionFields.h"
#include "core/SysMemory.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace x86Emitter;

// Translates IOP code into host code block by block and runs it. iopRecLUT leads from a 64 KB
// guest page to entries, one per instruction word, that hold the host address to jump to: the
// compile stub, the code of a finished block, or the bad-jump stub on pages without code. A run
// enters through iopRecEnter, the dispatcher jumps through the entry for pc, and the compile stub
// calls iopRecCompileBlock and dispatches again. iopRecClear puts entries back to the compile stub
// when guest code changes. iopRecReset must have built the stubs and tables before a run can enter
// generated code.
alignas(64) uintptr_t iopRecLUT[IopRecLayout::LUT_PAGES];
int32_t iopRecHwLUT[IopRecLayout::LUT_PAGES];

RecBlockList iopRecBlockList(0x4000);
uint8_t* iopRecCodePtr = nullptr;
uint8_t* iopRecCodeEnd = nullptr;
// End of the highest RAM code compiled since the last reset. iopRecClear skips addresses at or
// above it.
uint32_t iopRecMaxRAMEnd = 0;

const uint8_t* iopRecDispatch = nullptr;
const uint8_t* iopRecCompileStub = nullptr;
const uint8_t* iopRecEnter = nullptr;
const uint8_t* iopRecExit = nullptr;
const uint8_t* iopRecBadJumpStub = nullptr;

uint32_t iopRecPC = 0;
uint32_t iopRecBlockCycles = 0;
uint32_t iopRecExtraCycles = 0;
// Zero while the block is still open; compiling stops as soon as it is not. A block closed without
// a branch sets 3.
uint32_t iopRecBranchState = 0;
uint32_t iopRecBlockEnd = 0;
// 0xFFFFFFFF stands for a final branch whose target is not known when compiling.
uint32_t iopRecBranchTarget = 0xFFFFFFFF;
bool iopRecIdleLoop = false;
bool iopRecInDelaySlot = false;
EEInstInfo* iopRecInstInfo = nullptr;
uint32_t iopRecInstInfoSize = 0;

namespace
{
	BASEBLOCK* s_iop_block_array = nullptr;
	size_t s_iop_block_count = 0;
	BASEBLOCK* s_iop_ram_blocks = nullptr;
	BASEBLOCK* s_iop_rom_blocks = nullptr;
	BASEBLOCK* s_iop_rom1_blocks = nullptr;
	BASEBLOCK* s_iop_rom2_blocks = nullptr;
	BASEBLOCK* s_iop_dummy_page = nullptr;
	bool s_iop_ram_layout_extended = false;

	template <typename T>
	T* IopRecAllocPages(size_t count)
	{
		// Rounded up because aligned_alloc wants a size that is a multiple of the alignment: 5000
		// bytes become 8192.
		const size_t bytes = (count * sizeof(T) + 4095) & ~static_cast<size_t>(4095);
		void* const p = std::aligned_alloc(4096, bytes);
		if (!p)
		{
			GSR_FAIL("Memory allocation failed.");
			std::abort();
		}
		return static_cast<T*>(p);
	}

	const void* IopRecBaseData()
	{
		return &iopRegs.gpr[IopGpr::lo];
	}

	void IopRecAllocBlockArrays()
	{
		// One entry per 4-byte instruction for RAM and 12 MB of ROM areas. With 2 MB of RAM that
		// is (0x200000 + 0xC00000) / 4 = 0x380000 entries.
		const size_t entries = (static_cast<size_t>(SysMemory::GetIOPRAMSize()) + 0xC00000) / 4;
		// An array of the right size is kept. Neither path initialises entries; iopRecReset fills
		// them before use.
		if (entries != s_iop_block_count || !s_iop_block_array)
		{
			std::free(s_iop_block_array);
			s_iop_block_array = IopRecAllocPages<BASEBLOCK>(entries);
			s_iop_block_count = entries;
		}
		std::free(s_iop_dummy_page);
		s_iop_dummy_page = IopRecAllocPages<BASEBLOCK>(IopRecLayout::PAGE_ENTRIES);
		s_iop_ram_blocks = s_iop_block_array;
		s_iop_rom_blocks = s_iop_ram_blocks + SysMemory::GetIOPRAMSize() / 4;
		s_iop_rom1_blocks = s_iop_rom_blocks + IopRecLayout::ROM_ENTRIES;
		s_iop_rom2_blocks = s_iop_rom_blocks + 2 * IopRecLayout::ROM_ENTRIES;
	}

	// Page p onto area page m of an area: p's words find the area's entries.
	void IopRecMapPage(uint32_t page, BASEBLOCK* area, uint32_t area_page, int32_t hw)
	{
		// The pointer is biased by the page number, so the dispatcher can add the whole pc, scaled
		// by 2 (4 code bytes per 8-byte entry), without masking. Page 0x8001 on area page 1 gets
		// area - 0x100000000; pc 0x80010008 times 2 is 0x100020010, which lands at area + 0x20010,
		// entry 0x4002.
		iopRecLUT[page] = reinterpret_cast<uintptr_t>(area) +
						  static_cast<uintptr_t>((static_cast<int64_t>(area_page) - static_cast<int64_t>(page)) *
												 IopRecLayout::PAGE_ENTRIES * static_cast<int64_t>(sizeof(BASEBLOCK)));
		iopRecHwLUT[page] = hw;
	}

	void IopRecEmitDispatch()
	{
		// A 32-bit load clears the upper half of rax, so pc can serve directly as a 64-bit index.
		EmitMOV_RM(eax, iopRecRegsMem(&iopRegs.pc, 4));
		EmitMOV_RR(ecx, eax);
		EmitGroup2_RI(ALU::SHR, ecx, 16);
		EmitMOV_RM(rcx, IndirectOperand::FromAddressInfo(AddressFromHostPointer(rdx, iopRecLUT, AddressInfo::FromScaledIndex(rcx, 8))));
		EmitBranchIndirectMem(false, IndirectOperand::FromAddressInfo(AddressInfo::Make(rcx, rax, 2, 0)));
	}

	void IopRecGenerateStubs()
	{
		iopRecDispatch = GetCodePtr();
		IopRecEmitDispatch();

		iopRecCompileStub = GetCodePtr();
		// The compile stub passes pc as the first argument. Once the block exists, its entry holds
		// the new code, so dispatching again reaches it.
		EmitMOV_RM(ecx, iopRecRegsMem(&iopRegs.pc, 4));
		iopRecCall(reinterpret_cast<const void*>(&iopRecCompileBlock));
		IopRecEmitDispatch();

		// The frame keeps the host's callee-saved registers, aligns the stack and reserves the
		// shadow space of every call made from blocks; rbx holds the base data pointer.
		iopRecEnter = GetCodePtr();
		{
			ScopedStackFrame frame(false, true, 0);
			EmitJumpToAddress(Cond::Always, iopRecDispatch);
			// The exit label lies inside the scope, so the frame's closing code is emitted after
			// it and whatever jumps here restores the host registers before returning.
			iopRecExit = GetCodePtr();
		}
		EmitRET();

		iopRecBadJumpStub = GetCodePtr();
		// Kind 0 reports a jump to an unmapped page. The stub then leaves generated code instead
		// of dispatching again.
		EmitMOV_RI(ecx, 0);
		iopRecCall(reinterpret_cast<const void*>(&iopRecHandleBadJump));
		EmitJumpToAddress(Cond::Always, iopRecExit);
	}

	using IopRecEntry = void(REC_CALL*)();

	// Generated code is entered from a frame that holds nothing (see x86emitter.h).
	__attribute__((noinline)) void IopRecEnterCode()
	{
		reinterpret_cast<IopRecEntry>(const_cast<uint8_t*>(iopRecEnter))();
	}

	// This value in an entry means that no compiled block starts at that word.
	BASEBLOCK IopRecStubAddress()
	{
		return reinterpret_cast<BASEBLOCK>(iopRecCompileStub);
	}

	// Where the block starting at startpc ends, and the static target of its final branch.
	uint32_t IopRecFindBlockEnd(uint32_t startpc, bool* ends_without_branch)
	{
		*ends_without_branch = false;
		iopRecBranchTarget = 0xFFFFFFFF;
		for (uint32_t pc = startpc;; pc += 4)
		{
			// The first word is exempt because iopRecCompileBlock has already put the new code
			// address in its entry.
			if (pc != startpc && (*iopRecGetBlock(pc) != IopRecStubAddress() || iopRecIsUnmapped(pc)))
			{
				// A compiled block starts here, or the code runs into a page that holds none.
				*ends_without_branch = true;
				return pc;
			}
			const uint32_t word = iopMemRead32(pc);
			const uint32_t op = word >> 26;
			if (op == 0)
			{
				const uint32_t funct = word & 63;
				// JR and JALR take their target from a register, so none is recorded. The block
				// ends after the delay slot, hence pc + 8.
				if (funct == 8 || funct == 9)
					return pc + 8;
			}
			else if (op == 1 || (op >= 4 && op <= 7))
			{
				if (op == 1)
				{
					// Only these four values encode the REGIMM branches BLTZ, BGEZ, BLTZAL and
					// BGEZAL; with another rt the scan goes on.
					const uint32_t rt = InstructionFields::Rt(word);
					if (rt != 0 && rt != 1 && rt != 16 && rt != 17)
						continue;
				}
				// The offset counts words from the delay slot: a branch at 0x1000 with offset -3
				// goes to 0x1004 - 12 = 0xFF8.
				const uint32_t target = pc + 4 + (static_cast<uint32_t>(InstructionFields::Imm(word)) << 2);
				iopRecBranchTarget = target;
				// A backward branch into this block cuts it at the target, so the loop body
				// becomes a block of its own. With start 0x100 and a branch at 0x120 to 0x110,
				// this block ends at 0x110 and the next one begins there.
				if (startpc < target && target < pc)
					return target;
				return pc + 8;
			}
			else if (op == 2 || op == 3)
			{
				// The top four bits come from the delay slot's address: at 0x80001000 a field of
				// 0x800 gives 0x80002000.
				iopRecBranchTarget = ((pc + 4) & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
				return pc + 8;
			}
		}
	}

	void REC_CALL IopRecConsoleCapture()
	{
		psxBiosConsoleCapture();
	}
} // namespace

// Compares with the biased pointer that IopRecMapPage computes for area page 0 of the dummy page.
// The two formulas must stay the same.
bool iopRecIsUnmapped(uint32_t pc)
{
	const uint32_t page = pc >> 16;
	return iopRecLUT[page] == reinterpret_cast<uintptr_t>(s_iop_dummy_page) -
								  static_cast<uintptr_t>(page) * IopRecLayout::PAGE_ENTRIES * sizeof(BASEBLOCK);
}

void iopRecCall(const void* routine)
{
	EmitFastCall(routine);
}

IndirectOperand iopRecRegsMem(const void* field, int size)
{
	return recHostMem(field, size);
}

R3000Cpu iopRecompiler = {
	iopRecReserve,
	iopRecReset,
	iopRecRunCycles,
	iopRecClear,
	iopRecShutdown,
};

void iopRecReserve()
{
	iopRecCodePtr = SysMemory::GetCodePtr(IopRecLayout::CODE_OFFSET);
	uint8_t* const end = SysMemory::GetCodePtr(IopRecLayout::CODE_OFFSET + IopRecLayout::CODE_SIZE);
	// The limit lies a margin before the real end, so a block begun just below it still has room.
	iopRecCodeEnd = end ? end - IopRecLayout::CODE_MARGIN : nullptr;
	s_iop_ram_layout_extended = SysMemory::IsRAMExtended();
	IopRecAllocBlockArrays();

	// Reserving twice without a shutdown in between would lose the old array.
	GSR_ASSERT_MSG(!iopRecInstInfo, "InstCache not allocated");
	iopRecInstInfoSize = IopRecLayout::INST_INFO_INITIAL;
	iopRecInstInfo = static_cast<EEInstInfo*>(std::calloc(iopRecInstInfoSize, sizeof(EEInstInfo)));
	if (!iopRecInstInfo)
	{
		GSR_FAIL("Failed to allocate R3000 InstCache array.");
		std::abort();
	}
}

void iopRecReset()
{
	Console::VerboseWriteLn("iR3000A Recompiler reset.");
	// The RAM size fixes where the ROM entries begin, so a changed RAM layout needs new arrays.
	if (!s_iop_block_array || SysMemory::IsRAMExtended() != s_iop_ram_layout_extended)
	{
		IopRecAllocBlockArrays();
		s_iop_ram_layout_extended = SysMemory::IsRAMExtended();
	}
	uint8_t* const start = SysMemory::GetCodePtr(IopRecLayout::CODE_OFFSET);
	if (!start)
	{
		Console::Error("(R3000A) The IOP recompiler has no code area.");
		return;
	}

	iopRecCodeEnd = start + IopRecLayout::CODE_SIZE - IopRecLayout::CODE_MARGIN;
	recIopGPRHome = iopRegs.gpr;
	recIopPcWritebackHome = &iopRegs.pcWriteback;
	// Set before the stubs are generated, because the entry frame and the operands built later
	// rely on the same base.
	SetBaseDataPtr(IopRecBaseData());
	// Stubs are always emitted first from the same start. A compile that resets the full area can
	// therefore return into the stub that called it.
	SetCodePtr(start);
	IopRecGenerateStubs();
	iopRecCodePtr = GetCodePtr();

	std::fill(s_iop_block_array, s_iop_block_array + s_iop_block_count, IopRecStubAddress());
	std::fill(s_iop_dummy_page, s_iop_dummy_page + IopRecLayout::PAGE_ENTRIES, reinterpret_cast<BASEBLOCK>(iopRecBadJumpStub));
	// All pages begin as unmapped, and the loops below replace those that hold code. The offset
	// here reduces an address to its place in the page: 0x12345678 becomes 0x5678.
	for (uint32_t page = 0; page < IopRecLayout::LUT_PAGES; page++)
		IopRecMapPage(page, s_iop_dummy_page, 0, static_cast<int32_t>(0u - (page << 16)));

	const uint32_t ram_pages = SysMemory::GetIOPRAMSize() >> 16;
	const struct
	{
		uint32_t base;
		// Added modulo 2^32, this turns an address of the segment into the common one: 0xA0001000
		// + 0x60000000 = 0x00001000.
		int32_t hw;
	} segments[] = {{0x0000, 0}, {0x8000, static_cast<int32_t>(0x80000000u)}, {0xA000, 0x60000000}};
	// The 8 MB window repeats RAM. With 2 MB there are 0x20 pages, so page 0x21 shares the entries
	// of page 1, and code compiled through one mirror is found through the others.
	for (const auto& s : segments)
		for (uint32_t p = 0; p < 0x80; p++)
			IopRecMapPage(s.base + p, s_iop_ram_blocks, p % ram_pages, s.hw);
	for (const auto& s : segments)
	{
		// 0x40 pages make 4 MB, beginning at 0x1FC00000 in the first segment. The three segments
		// share one set of entries.
		for (uint32_t p = 0; p < 0x40; p++)
			IopRecMapPage(s.base + 0x1FC0 + p, s_iop_rom_blocks, p, s.hw);
		for (uint32_t p = 0; p < 0x40; p++)
			IopRecMapPage(s.base + 0x1E00 + p, s_iop_rom1_blocks, p, s.hw);
		for (uint32_t p = 0; p < 0x08; p++)
			IopRecMapPage(s.base + 0x1E40 + p, s_iop_rom2_blocks, p, s.hw);
	}

	if (iopRecInstInfo)
		std::memset(iopRecInstInfo, 0, sizeof(EEInstInfo) * iopRecInstInfoSize);
	iopRecBlockList.Reset();
	iopRecBlockList.SetCompileTarget(reinterpret_cast<uintptr_t>(iopRecCompileStub));
	iopRecMaxRAMEnd = 0;
	iopRecBranchState = 0;
}

void iopRecShutdown()
{
	std::free(s_iop_block_array);
	s_iop_block_array = nullptr;
	s_iop_block_count = 0;
	s_iop_ram_blocks = s_iop_rom_blocks = s_iop_rom1_blocks = s_iop_rom2_blocks = nullptr;
	std::free(iopRecInstInfo);
	iopRecInstInfo = nullptr;
	iopRecInstInfoSize = 0;
	iopRecBlockList.Release();
	iopRecCodePtr = nullptr;
	iopRecCodeEnd = nullptr;
	// A null iopRecEnter makes iopRecRunCycles return at once, and a null iopRecCompileStub turns
	// iopRecClear into a no-op.
	iopRecDispatch = iopRecCompileStub = iopRecEnter = iopRecExit = iopRecBadJumpStub = nullptr;
}

int32_t iopRecRunCycles(int32_t ee_cycles)
{
	// Both fields are set before entry because the result is their sum after the run.
	iopRegs.breakCycles = 0;
	iopRegs.eeCycleBudget = ee_cycles;
	if (!iopRecEnter)
	{
		Console::Error("(R3000A) The IOP recompiler was not reset.");
		// Nothing ran, so the whole budget is returned as unused.
		return ee_cycles;
	}
	// A machine stopped by a jump to an unaligned address is resumed with that address in pc: the
	// lookup would read between two entries, so it stops there again instead.
	if (iopRegs.pc & 3)
	{
		iopRecHandleBadJump(1);
		return iopRegs.breakCycles + iopRegs.eeCycleBudget;
	}
	IopRecEnterCode();
	return iopRegs.breakCycles + iopRegs.eeCycleBudget;
}

// Kind 0 is an unmapped page and kind 1 an unaligned address; other kinds pause the machine
// without a message. It returns normally, and the stub that calls it then jumps to the exit.
void REC_CALL iopRecHandleBadJump(uint32_t kind)
{
	std::string message;
	if (kind == 0)
		message = fmt::format("Jump to unmapped recLUT page (PC: 0x{:08x})", iopRegs.pc);
	else if (kind == 1)
		message = fmt::format("Jump to unaligned address (PC: 0x{:08x})", iopRegs.pc);
	if (!message.empty())
	{
		Console::Error("%s", message.c_str());
		Host::ReportErrorAsync("R3000A Exception", message);
	}
	VMHooks::SetState(VMState::Paused);
	if (eeActiveCpu)
		eeActiveCpu->ExitExecution();
}

void REC_CALL iopRecCompileBlock(uint32_t startpc)
{
	using namespace IopRecLayout;

	// Happens when the block is compiled, not on each run: the RAM size in megabytes, 2 for
	// 0x200000 bytes, is put in a0 just before the new code first executes.
	if (startpc == 0xBFC4A000)
		iopRegs.gpr[IopGpr::a0] = SysMemory::GetIOPRAMSize() / 0x100000;
	else if (startpc == 0x890)
	{
		Console::VerboseWriteLnColor(Console::Color_Gray, "R3000 Debugger: Branch to 0x890 (SYSMEM). Clearing modules.");
		R3000SymbolGuardian.ClearIrxModules();
	}
	iopInjectIrxHook(startpc);

	// Must come before the entry and the record are looked up, since a reset wipes both.
	if (iopRecCodePtr >= iopRecCodeEnd)
		iopRecReset();

	// The cache and the emitter are shared with the other recompilers, so they are pointed at the
	// IOP's data again for each block.
	recIopGPRHome = iopRegs.gpr;
	recIopPcWritebackHome = &iopRegs.pcWriteback;
	SetBaseDataPtr(IopRecBaseData());
	SetCodePtr(iopRecCodePtr);

	BASEBLOCK* const entry = iopRecGetBlock(startpc);
	const uint32_t hw = iopRecToHw(startpc);
	const int found = iopRecBlockList.FindIndex(hw);
	// A block compiled again at the same start replaces its old record, so the list does not keep
	// two for one address.
	if (found >= 0 && iopRecBlockList.Get(found)->start == hw)
		iopRecBlockList.RemoveRange(found, found);
	RecBlockRecord* const record = iopRecBlockList.LinkBlock(hw, reinterpret_cast<uintptr_t>(GetCodePtr()));

	iopRecBranchState = 0;
	*entry = reinterpret_cast<BASEBLOCK>(GetCodePtr());
	iopRecBlockCycles = 0;
	iopRecPC = startpc;
	// Bit 0 alone: r0 is known to be 0 and counts as stored, and nothing is known yet about the
	// other registers.
	iopHasConstReg = 1;
	iopFlushedConstReg = 1;
	iopConstRegs[0] = 0;
	_initX86regs();

	// In PS1 mode these addresses are the entry points of the BIOS function tables. No register is
	// cached yet, so the call needs no flush.
	if (iopIsPS1Mode() && (hw == 0xA0 || hw == 0xB0 || hw == 0xC0))
		iopRecCall(reinterpret_cast<const void*>(&IopRecConsoleCapture));

	bool ends_without_branch = false;
	iopRecBlockEnd = IopRecFindBlockEnd(startpc, &ends_without_branch);

	iopRecIdleLoop = false;
	// A block that branches to its own start and otherwise consists of NOPs only waits. The branch
	// at end - 8 is exempt; the delay slot must be a NOP as well.
	if (iopRecBranchTarget == startpc)
	{
		iopRecIdleLoop = true;
		for (uint32_t pc = startpc; pc < iopRecBlockEnd; pc += 4)
		{
			if (pc != iopRecBlockEnd - 8 && iopMemRead32(pc) != 0)
			{
				iopRecIdleLoop = false;
				break;
			}
		}
	}

	const uint32_t n = (iopRecBlockEnd - startpc) / 4;
	// A delay slot compiled past the end (a block cut before its branch's slot) reads record n + 1.
	if (n + 2 >= iopRecInstInfoSize)
	{
		std::free(iopRecInstInfo);
		iopRecInstInfoSize = n + 10;
		iopRecInstInfo = static_cast<EEInstInfo*>(std::calloc(iopRecInstInfoSize, sizeof(EEInstInfo)));
		if (!iopRecInstInfo)
		{
			GSR_FAIL("Failed to allocate R3000 InstCache array.");
			std::abort();
		}
	}
	// Nothing is assumed about what follows the block. The records are then filled from the last
	// instruction to the first, each starting as a copy of the state after it.
	EEInstInfo::Reset(&iopRecInstInfo[n]);
	iopRecInstInfo[n].info = 0;
	iopRecInstInfo[n + 1] = iopRecInstInfo[n];
	for (uint32_t i = n; i-- > 0;)
	{
		iopRecInstInfo[i] = iopRecInstInfo[i + 1];
		iopRecAnalyse(iopMemRead32(startpc + 4 * i), &iopRecInstInfo[i], &iopRecInstInfo[i + 1]);
	}
	recCurInstInfo = iopRecInstInfo;

	while (iopRecBranchState == 0 && iopRecPC < iopRecBlockEnd)
	{
		// A straight run longer than the margin allows ends here with a jump to the rest; the
		// next compile finds the area full and starts it anew.
		if (iopRecPC != startpc && GetCodePtr() >= iopRecCodeEnd)
		{
			ends_without_branch = true;
			iopRecBlockEnd = iopRecPC;
			break;
		}
		iopRecCompileInstruction(false);
	}

	// Counted from the pc actually reached, so a delay slot compiled past the planned end belongs
	// to the record.
	record->size = (iopRecPC - startpc) / 4;
	// Bit 28 marks the ROM areas, which are left out. The mask strips the segment bits: 0x80012340
	// and 0xA0012340 both count as 0x00012340.
	if (!(iopRecPC & 0x10000000))
		iopRecMaxRAMEnd = std::max(iopRecMaxRAMEnd, iopRecPC & 0x4FFFFFFF);

	// No instruction closed the block, so its cycles are charged here, before the jump leaves it.
	if (iopRecBranchState == 0)
	{
		EmitGroup1_MI(ALU::ADD, iopRecRegsMem(&iopRegs.cycle, 8), static_cast<int32_t>(iopRecBlockCycles));
		iopRecChargeEECycles(iopRecBlockCycles);
	}
	if (ends_without_branch || iopRecBranchState == 0)
	{
		// The next block starts with an empty register cache, so guest values must be in their
		// homes. pc is stored as well, because the jump may reach the compile stub, which reads
		// it.
		iopRecFlushForCall(IopFlushAll);
		EmitMOV_MI(iopRecRegsMem(&iopRegs.pc, 4), static_cast<int32_t>(iopRecPC));
		iopRecEmitLinkedJump(iopRecBlockEnd);
		iopRecBranchState = 3;
	}

	// Measured before iopRecCodePtr moves on, as that pointer still marks where this block began.
	record->codeSize = static_cast<uint32_t>(GetCodePtr() - iopRecCodePtr);
	iopRecCodePtr = GetCodePtr();
	recCurInstInfo = nullptr;
}

// Bit 0 stands for a breakpoint on the instruction itself and bit 1 for one in its delay slot, so
// 3 means both. The slot is tested here because it is compiled together with its branch.
uint32_t psxBreakpointCheck(uint32_t address)
{
	uint32_t result = Breakpoints::IsAddressBreakPoint(BREAKPOINT_IOP, address) ? 1 : 0;
	if (Breakpoints::IsAddressBreakPoint(BREAKPOINT_IOP, address + 4) &&
		R5900::OpcodeFlags::HasDelaySlot(R5900::LookupOpcode(iopMemRead32(address)).info))
		result += 2;
	return result;
}

// Returns 1 if the instruction at pc accesses memory, 2 if the one in its delay slot does, and 0
// if neither does or no memory checks exist.
uint32_t psxMemcheckCheck(uint32_t pc)
{
	if (Breakpoints::GetMemChecks(BREAKPOINT_IOP).empty())
		return 0;
	uint32_t address = pc;
	if (R5900::OpcodeFlags::HasDelaySlot(R5900::LookupOpcode(iopMemRead32(pc)).info))
		address += 4;
	if (!(R5900::LookupOpcode(iopMemRead32(address)).info & R5900::OpcodeFlags::MemoryAccess))
		return 0;
	return address == pc ? 1 : 2;
}

namespace
{
	// Stops the IOP where it is: the debugger sees the stop, the VM pauses, the EE leaves its run.
	void IopRecStopForDebugger()
	{
		Breakpoints::SetBreakpointHit(BREAKPOINT_IOP);
		VMHooks::SetState(VMState::Paused);
		if (eeActiveCpu)
			eeActiveCpu->ExitExecution();
	}

	// Whether the condition stops: none, or one that evaluates to a non-zero value. A condition that
	// fails to evaluate does not stop.
	bool IopRecConditionHolds(const BreakPointCond* cond)
	{
		if (!cond)
			return true;
		// A condition without its own debug interface is evaluated against the IOP's.
		DebugInterface* debug = cond->debug ? cond->debug : DebugHooks::GetCpu(DEBUG_CPU_IOP);
		uint64_t result = 0;
		std::string error;
		return debug && BreakPointCond::Evaluate(debug, cond->expression, result, error) && result != 0;
	}
} // namespace

// Called from generated code; 1 means stop and 0 means carry on. The index was fixed when the
// block was compiled, so it is checked against the current list, which may have shrunk since.
uint32_t REC_CALL iopRecMemcheckHit(uint32_t index)
{
	const uint32_t pc = iopRegs.pc;
	const std::vector<MemCheck> checks = Breakpoints::GetMemChecks(BREAKPOINT_IOP);
	if (index >= checks.size())
		return 0;
	// Resumed at this access: pass it once.
	if (Breakpoints::CheckSkipFirst(BREAKPOINT_IOP) != 0)
	{
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_IOP);
		return 0;
	}
	const MemCheck& check = checks[index];
	if (check.has_condition && !IopRecConditionHolds(&check.condition))
		return 0;
	uint32_t address = pc;
	// pc names the branch when the access sits in its delay slot, so the access is looked up one
	// word further on.
	if (R5900::OpcodeFlags::HasDelaySlot(R5900::LookupOpcode(iopMemRead32(pc)).info))
		address += 4;
	const bool store = (R5900::LookupOpcode(iopMemRead32(address)).info & R5900::OpcodeFlags::Store) != 0;
	if (check.action & MEMCHECK_LOG)
		Console::VerboseWriteLn(store ? "Hit R3000 store breakpoint @0x%x" : "Hit R3000 load breakpoint @0x%x", pc);
	IopRecStopForDebugger();
	return 1;
}

uint32_t REC_CALL iopRecCheckBreakpoint()
{
	const uint32_t pc = iopRegs.pc;
	// Resumed at this breakpoint: pass it once.
	if (Breakpoints::CheckSkipFirst(BREAKPOINT_IOP) != 0)
	{
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_IOP);
		return 0;
	}
	// Looked up again at run time, so a breakpoint removed since compilation no longer stops.
	const uint32_t needed = psxBreakpointCheck(pc);
	const bool hit = ((needed & 1) && IopRecConditionHolds(Breakpoints::GetBreakPointCondition(BREAKPOINT_IOP, pc))) ||
					 ((needed & 2) && IopRecConditionHolds(Breakpoints::GetBreakPointCondition(BREAKPOINT_IOP, pc + 4)));
	if (!hit)
		return 0;
	IopRecStopForDebugger();
	return 1;
}

void REC_CALL iopRecClearSkipFirst()
{
	Breakpoints::ClearSkipFirst(BREAKPOINT_IOP);
}

void iopRecEmitLinkedJump(uint32_t target)
{
	if (iopRecIsUnmapped(target))
	{
		// No block can exist there, so the jump goes to the stub that reports the address and
		// leaves generated code.
		EmitJumpToAddress(Cond::Always, iopRecBadJumpStub);
		return;
	}
	// The displacement 0 only holds the place. Its location is registered with the block list
	// under the target's hardware address, so jumps through different segments refer to the same
	// block.
	int32_t* const site = EmitJMP32(0);
	iopRecBlockList.LinkJump(iopRecToHw(target), reinterpret_cast<uintptr_t>(site));
}

namespace
{
	bool IopRecCovers(const RecBlockRecord* r, uint32_t hw)
	{
		// The end is exclusive: a record at 0x100 with 4 words covers 0x10C but not 0x110, and one
		// of size 0 covers nothing.
		return r->start <= hw && hw < r->start + 4 * r->size;
	}

	// Whether a record before `found` (they start earlier but may run longer) covers hw.
	bool IopRecAnyCovers(int found, uint32_t hw)
	{
		for (int i = found - 1; i >= 0; i--)
		{
			const RecBlockRecord* r = iopRecBlockList.Get(i);
			if (IopRecCovers(r, hw))
				return true;
			if (r->start + 4 * r->size <= hw)
				return false;
		}
		return false;
	}
} // namespace

void iopRecClear(uint32_t address, uint32_t words)
{
	if (!s_iop_block_array || !iopRecCompileStub)
		return;
	const uint64_t end = static_cast<uint64_t>(address) + 4ull * words;
	// Computed in 64 bits, so a range that reaches the top of the address space does not wrap and
	// end the loop early.
	for (uint64_t a64 = address; a64 < end;)
	{
		const uint32_t a = static_cast<uint32_t>(a64);
		if (a >= iopRecMaxRAMEnd)
		{
			a64 += 4;
			continue;
		}
		// Only a block's first word leads to its code, so a word inside a block is found through
		// the records, not through its own entry.
		const uint32_t hw = iopRecToHw(a);
		const int found = iopRecBlockList.FindIndex(hw);
		if (*iopRecGetBlock(a) == IopRecStubAddress() &&
			(found < 0 || !IopRecCovers(iopRecBlockList.Get(found), hw)) && !IopRecAnyCovers(found, hw))
		{
			a64 += 4;
			continue;
		}
		// The range to forget starts as the one written word and grows to take in whole blocks
		// that overlap it. For hw 0x1008 in a block of 4 words at 0x1000 it becomes 0x1000 to
		// 0x1010.
		uint32_t lower = hw, upper = hw + 4;
		int first = found + 1;
		for (int i = found; i >= 0; i--)
		{
			const RecBlockRecord* r = iopRecBlockList.Get(i);
			if (r->start + 4 * r->size <= lower)
			{
				// The nearest record may be a short one inside a longer block that starts earlier.
				if (i == found)
					continue;
				break;
			}
			lower = std::min(lower, r->start);
			first = i;
		}
		// An empty range to begin with, so nothing is removed if no record overlaps.
		int last = first - 1;
		for (int i = first; i < iopRecBlockList.GetCount(); i++)
		{
			const RecBlockRecord* r = iopRecBlockList.Get(i);
			// upper grows inside this loop, so a block that overlaps only an earlier match is
			// taken in as well.
			if (r->start >= upper)
				break;
			lower = std::min(lower, r->start);
			upper = std::max(upper, r->start + 4 * r->size);
			last = i;
		}
		if (last >= first)
			iopRecBlockList.RemoveRange(first, last);

		for (int i = 0; i < iopRecBlockList.GetCount(); i++)
		{
			const RecBlockRecord* r = iopRecBlockList.Get(i);
			if (r->start <= hw && hw < r->start + 4 * r->size)
				Console::VerboseError("[IOP] Impossible block clearing failure");
		}

		// Entries of the whole range go back to the compile stub, including those of blocks that
		// began in the middle of another.
		for (uint32_t w = lower; w < upper; w += 4)
			*iopRecGetBlock(w) = IopRecStubAddress();
		// Continues after the cleared range: from 0x1008 with upper 0x1010 it moves on 8 bytes.
		// upper is at least hw + 4, so the loop always advances.
		a64 += upper - hw;
	}
}
