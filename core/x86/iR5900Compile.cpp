// EE recompiler: block compilation (end search, analysis, self-modification protection, block ends,
// cycle scaling, idle and timeout loops), the instruction step with its flush rules, the debugger
// hooks and the instructions that belong to no family of their own.

#include "core/x86/iR5900Compile.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/EE/disasm/R5900Disassembler.h"
#include "core/EE/R5900Events.h"
#include "core/EE/interpreter/R5900Interpreter.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EE/memory/vtlb.h"
#include "core/InstructionFields.h"
#include "core/Patch/Patch.h"
#include "core/TraceLog.h"
#include "core/VMHooks.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900Templates.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace x86Emitter;

uint32_t recCompilePC = 0;
uint32_t recBlockEnd = 0xFFFFFFFFu;
uint32_t recBranchTarget = 0xFFFFFFFFu;
uint32_t recBlockCycles = 0;
bool recBlockIsIdleLoop = false;
RecBlockRecord* recCurBlockRecord = nullptr;
bool recBlockVU0Synced = false;
const uint32_t* recCurCodePtr = nullptr;
bool recInDelaySlot = false;
RecSlotPath recSlotPath = RecSlotPath::Undecided;
uint32_t recSlotTarget = 0;
bool recMayRaiseException = false;
bool recPCStored = false;
bool recCodeStored = false;

const TraceLogSource* recPerfTrace()
{
	return TraceLog::EErecPerf.IsEnabled() ? &TraceLog::EErecPerf : nullptr;
}

namespace
{
	namespace B = R5900::Interpreter::OpcodeImpl;

	// A block stops this far short of the region's end: the guard page, and room for the longest
	// translation of one instruction with the block end after it.
	constexpr size_t INSTRUCTION_CODE_RESERVE = RecLayout::GUARD_SIZE + 0x2000;

	// A split left the block before its branch.
	bool s_block_split = false;
	bool s_timeout_loop = false;
	uint32_t s_timeout_counter = 0;
	uint32_t s_block_start = 0;

	struct SavedCompileState
	{
		uint32_t cycles;
		uint64_t const_values[32];
		uint32_t const_mask;
		uint32_t const_flushed;
		EEInstInfo* inst_info;
		x86RegSlot x86[16];
		xmmRegSlot xmm[16];
	};
	SavedCompileState s_saved;

	template <typename... Args>
	void PerfLog(const char* format, Args... args)
	{
		if (const TraceLogSource* perf = recPerfTrace())
			perf->Write(format, args...);
	}

	namespace Fields = InstructionFields;

	// The guest word at a virtual address compiled from; null when the page has no memory behind it.
	const uint32_t* CodeWordPtr(uint32_t pc)
	{
		return static_cast<const uint32_t*>(vtlb_GetPhysPtr(recToPhys(pc)));
	}

	uint32_t CodeWord(uint32_t pc)
	{
		const uint32_t* p = CodeWordPtr(pc);
		return p ? *p : 0;
	}

	bool IsCallerSaved(int reg)
	{
		return reg == 0 || reg == 1 || reg == 2 || (reg >= 8 && reg <= 11);
	}

	// The interpreter routine generated code is running on this thread (a translation's slow path):
	// a routine that abandons its instruction (a misaligned access) leaves through it, and the block
	// goes on with the next instruction as the interpreter's loop does.
	thread_local JumpBuffer* t_routine_cancel = nullptr;

	// The interpreter routine of the instruction in RCX, called with the convention of generated code.
	void REC_CALL CallInterpreterBody(R5900::OpcodeBody body)
	{
		JumpBuffer buffer;
		JumpBuffer* volatile const outer = t_routine_cancel;
		t_routine_cancel = &buffer;
		if (JumpBuffer::Set(&buffer) == 0)
			body();
		t_routine_cancel = outer;
	}

	// Host routines without the convention of generated code are called through these.
	void REC_CALL CallHostRoutine(void (*routine)())
	{
		routine();
	}

	void REC_CALL CallGoemonPreloadTlb()
	{
		GoemonPreloadTlb();
	}

	void REC_CALL CallGoemonUnloadTlb(uint32_t key)
	{
		GoemonUnloadTlb(key);
	}

	void EmitHostRoutineCall(void (*routine)())
	{
		EmitMOV64_RI(rcx, static_cast<int64_t>(reinterpret_cast<uintptr_t>(routine)));
		EmitFastCall(reinterpret_cast<const void*>(&CallHostRoutine));
	}

	void REC_CALL ClearCauseBD()
	{
		cpuRegs.CP0.Cause &= 0x7FFFFFFFu;
	}

	uint32_t ScaledBlockCycles()
	{
		return recScaleCycles(recBlockCycles, EmuConfig.Speedhacks.EECycleRate);
	}

	// Whether the page of a guest address has entries of its own (a jump there can be linked).
	bool IsMappedPage(uint32_t pc)
	{
		return recLUT[pc >> 16] + 2ull * (pc & ~0xFFFFu) != reinterpret_cast<uintptr_t>(recUnmappedEntries);
	}

	void EmitLinkedJump(int cc, uint32_t target)
	{
		if (!IsMappedPage(target))
		{
			// An unmapped page is reported by the dispatch.
			EmitJumpToAddress(cc, recDispatchByPC);
			return;
		}
		int32_t* const site = EmitJump32(cc, 0);
		eeBlockList.LinkJump(recToPhys(target), reinterpret_cast<uintptr_t>(site));
	}

	// --- Block end search ----------------------------------------------------------------------

	bool IsBranchWithTarget(uint32_t word)
	{
		const uint32_t op = word >> 26;
		if (op == 1)
			return (Fields::Rt(word) & 0xC) == 0;
		if ((op >= 4 && op <= 7) || (op >= 20 && op <= 23))
			return true;
		if ((op == 16 || op == 17 || op == 18) && Fields::Rs(word) == 8)
			return true;
		return false;
	}

	void FindBlockEnd(uint32_t start)
	{
		recBlockEnd = recBranchTarget = 0xFFFFFFFFu;
		s_block_split = false;
		s_timeout_loop = false;
		s_timeout_counter = 0;

		const uint32_t debug = std::max(recBreakpointNeeded(start), recMemBreakpointNeeded(start));
		if (debug)
		{
			recBlockEnd = start + 4 * debug;
			return;
		}

		bool candidate = true;
		int adds = 0;
		for (uint32_t a = start;; a += 4)
		{
			if (recMemBreakpointNeeded(a) && a != start)
			{
				recBlockEnd = a;
				s_block_split = true;
				break;
			}
			if (a != start)
			{
				if ((a & 0xFFF) == 0)
				{
					PerfLog("Pagesplit @ %08X : size=%d insts", start, (a - start) / 4);
					recBlockEnd = a;
					s_block_split = true;
					break;
				}
				if (*recGetBlockEntry(a) != reinterpret_cast<BASEBLOCK>(recDispatchCompile))
				{
					recBlockEnd = a;
					s_block_split = true;
					break;
				}
			}

			const uint32_t word = CodeWord(a);
			const uint32_t op = word >> 26;

			// Timeout-loop candidate: ADDI/ADDIU of -1 to a counter, BNE of the counter against r0
			// with an empty delay slot, NOPs.
			if (candidate)
			{
				if (word == 0)
				{
				}
				else if ((op == 8 || op == 9) && Fields::Rs(word) == Fields::Rt(word) && Fields::Rt(word) != 0 && Fields::Imm(word) == -1 && adds == 0)
				{
					adds++;
					s_timeout_counter = Fields::Rt(word);
				}
				else if (op == 5 && adds == 1 && Fields::Rt(word) == 0 && Fields::Rs(word) == s_timeout_counter && CodeWord(a + 4) == 0)
				{
				}
				else
				{
					candidate = false;
				}
			}

			if (op == 0 && ((word & 0x3F) == 12 || (word & 0x3F) == 13))
			{
				recBlockEnd = a + 4;
				break;
			}
			if (op == 0 && ((word & 0x3F) == 8 || (word & 0x3F) == 9))
			{
				recBlockEnd = a + 8;
				break;
			}
			if (IsBranchWithTarget(word))
			{
				const uint32_t t = a + 4 + (static_cast<uint32_t>(Fields::Imm(word)) << 2);
				recBranchTarget = t;
				if (start < t && t < a)
				{
					recBlockEnd = t;
					s_block_split = true;
				}
				else
				{
					recBlockEnd = a + 8;
				}
				break;
			}
			if (op == 2 || op == 3)
			{
				recBranchTarget = ((a + 4) & 0xF0000000u) + ((word & 0x03FFFFFFu) << 2);
				recBlockEnd = a + 8;
				break;
			}
			if ((word & 0x03E0003Fu) == 0x02000018u && op == 16)
			{
				recBlockEnd = a + 4;
				break;
			}
			// TLBWI and TLBWR: the code after a TLB write is compiled when it is reached, so that its
			// accesses through constant addresses look up the new mapping.
			if (op == 16 && ((word & 0x03E0003Fu) == 0x02000002u || (word & 0x03E0003Fu) == 0x02000006u))
			{
				recBlockEnd = a + 4;
				break;
			}
			if (recBreakpointNeeded(a + 4))
			{
				recBlockEnd = a + 4;
				s_block_split = true;
				break;
			}
		}
		s_timeout_loop = candidate && adds == 1 && recBranchTarget == start && !s_block_split;
	}

	void AnalyseIdleLoop(uint32_t start)
	{
		recBlockIsIdleLoop = recBranchTarget == start && !s_block_split;
		if (!recBlockIsIdleLoop)
			return;
		uint32_t loaded = 1, read = 0;
		for (uint32_t a = start; a < recBlockEnd; a += 4)
		{
			if (a == recBlockEnd - 8)
				continue;
			const uint32_t word = CodeWord(a);
			const uint32_t op = word >> 26;
			const uint32_t rs = Fields::Rs(word), rt = Fields::Rt(word), rd = Fields::Rd(word);
			if (word == 0 || (op == 0 && (word & 0x3F) == 0x0F) || op == 47)
				continue;
			if ((op >= 8 && op <= 15) || op == 24 || op == 25 || (op >= 32 && op <= 39) || op == 26 || op == 27 || op == 55)
			{
				if (loaded & (1u << rs))
					loaded |= 1u << rt;
				else
				{
					read |= 1u << rs;
					if (read & (1u << rt))
					{
						recBlockIsIdleLoop = false;
						return;
					}
				}
				continue;
			}
			if (op == 0 && (word & 0x3F) >= 0x20 && (word & 0x3F) <= 0x2F && (word & 0x3F) != 0x28 && (word & 0x3F) != 0x29)
			{
				if ((loaded & (1u << rs)) && (loaded & (1u << rt)))
					loaded |= 1u << rd;
				else
				{
					read |= (1u << rs) | (1u << rt);
					if (read & (1u << rd))
					{
						recBlockIsIdleLoop = false;
						return;
					}
				}
				continue;
			}
			if (op >= 16 && op <= 19 && rs < 4)
			{
				loaded |= 1u << rt;
				continue;
			}
			recBlockIsIdleLoop = false;
			return;
		}
	}

	// --- Analysis ------------------------------------------------------------------------------

	void Analyse(uint32_t start)
	{
		const uint32_t n = (recBlockEnd - start) / 4;
		if (recInstCacheSize <= n)
		{
			std::free(recInstCache);
			recInstCacheSize = n + 10;
			recInstCache = static_cast<EEInstInfo*>(std::calloc(recInstCacheSize, sizeof(EEInstInfo)));
			if (!recInstCache)
			{
				GSR_FAIL("Failed to allocate R5900 InstCache array");
				std::abort();
			}
		}
		EEInstInfo::Reset(&recInstCache[n]);
		recInstCache[n].info = 0;
		for (uint32_t k = n; k-- > 0;)
		{
			recInstCache[k] = recInstCache[k + 1];
			recAnalyseInstruction(CodeWord(start + 4 * k), &recInstCache[k], &recInstCache[k + 1]);
		}
		recAnalyseCOP2(start, recBlockEnd, recInstCache);
	}

	// --- Self-modification protection ----------------------------------------------------------

	void EmitSelfCheck(uint32_t start, uint32_t phys, bool counted)
	{
		const uint32_t size = (recBlockEnd - start) / 4;
		EmitMOV_RI(ecx, phys);
		EmitMOV_RI(edx, size);
		const uint8_t* const host = static_cast<const uint8_t*>(vtlb_GetPhysPtr(phys));
		EmitMOV64_RI(rax, static_cast<int64_t>(reinterpret_cast<uintptr_t>(host)));
		for (uint32_t k = 0; k < size; k++)
		{
			uint32_t word;
			std::memcpy(&word, host + 4 * k, 4);
			EmitGroup1_MI(ALU::CMP, Mem(rax, 4 * k, 4), static_cast<int32_t>(word));
			EmitJumpToAddress(Cond::NE, recDispatchBlockDiscard);
		}
		if (counted)
		{
			uint16_t* const weight = &recManualPageWeight[(phys >> 12) & (RecLayout::MANUAL_PAGES - 1)];
			EmitGroup1_MI(ALU::ADD, recHostMem(weight, 2), static_cast<int32_t>(size));
			EmitJumpToAddress(Cond::B, recDispatchPageReset);
		}
	}

	void ProtectBlock(uint32_t start, uint32_t phys)
	{
		const uint32_t size = (recBlockEnd - start) / 4;
		const bool uncounted_page = ((start & 0x7FFFF000u) == 0x81000u);
		const uint32_t page = (phys >> 12) & (RecLayout::MANUAL_PAGES - 1);
		if (uncounted_page)
		{
			PerfLog("Uncounted Manual block @ 0x%08X : size =%3d page/offs = 0x%05X/0x%03X  inpgsz = %d", start, size,
				phys >> 12, phys & 0xFFF, size * 4);
			EmitSelfCheck(start, phys, false);
			return;
		}
		switch (vtlb_GetCodePageState(phys))
		{
			case vtlbCodePageUnprotected:
			case vtlbCodePageProtected:
				// By the physical address: the protection reads only the low 29 bits of an address,
				// which the 0x30000000 and 0xD0000000 mirrors do not keep.
				vtlb_ProtectCodePage(phys);
				recManualPageWeight[page] = 0;
				break;
			case vtlbCodePageManual:
			{
				const bool counted = recManualPageResets[page] <= 3;
				if (counted)
					PerfLog("Manual block @ %08X : size =%3d  page/offs = 0x%05X/0x%03X  inpgsz = %d  clearcnt = %d", start,
						size, phys >> 12, phys & 0xFFF, size * 4, recManualPageResets[page]);
				else
					PerfLog("Uncounted Manual block @ 0x%08X : size =%3d page/offs = 0x%05X/0x%03X  inpgsz = %d", start,
						size, phys >> 12, phys & 0xFFF, size * 4);
				EmitSelfCheck(start, phys, counted);
				break;
			}
			default:
				break;
		}
	}

	// --- Special block bodies ------------------------------------------------------------------

	bool IsSkipMpegBlock(uint32_t start)
	{
		if (recBlockEnd - start != 12)
			return false;
		const uint32_t w0 = CodeWord(start), w1 = CodeWord(start + 4), w2 = CodeWord(start + 8);
		if ((w0 & 0xFFE0FFFFu) != 0x8C800040u || w1 != 0x03E00008u)
			return false;
		return w2 == (0x8C020000u | (Fields::Rt(w0) << 21));
	}

	void EmitSkipMpeg()
	{
		EmitMOV_MI(recHostMem(&cpuRegs.GPR[2].UL[0], 4), 1);
		EmitMOV_MI(recHostMem(&cpuRegs.GPR[2].UL[1], 4), 0);
		EmitMOV_RM(eax, recHostMem(&cpuRegs.GPR[31].UL[0], 4));
		EmitMOV_MR(recHostMem(&cpuRegs.pc, 4, rcx), eax);
		recEmitEventTestAndLink(0xFFFFFFFFu);
	}

	// Counts the loop down to the next event in one go: 8 cycles per skipped iteration, as many as
	// the counter has left (0 standing for 2^32: the decrement comes first) or as end at the next
	// event, and never fewer than one. A pass thus always moves the loop on, as a pass of the
	// compiled loop would, when the next event is under 8 cycles away or the clock is already at or
	// past it: an event test may leave it there (the counters due again at once or a few cycles on,
	// a slot scheduled again without delay), and a pass that then only went back to the event test
	// would hold the loop, and the clock with it, where it is.
	void EmitTimeoutLoopSkip()
	{
		const uint32_t r = s_timeout_counter;
		// rax: the cycle; rcx: the next event, or one iteration on when that is later.
		EmitMOV_RM(rax, recHostMem(&cpuRegs.cycle, 8, r8));
		EmitMOV_RR(rdx, rax);
		EmitGroup1_RI(ALU::ADD, rdx, 8);
		EmitMOV_RM(rcx, recHostMem(&cpuRegs.nextEventTest, 8, r8));
		EmitGroup1_RR(ALU::CMP, rcx, rdx);
		EmitCMOV_RR(Cond::B, rcx, rdx);
		// rdx: the cycle after the iterations left (the 32-bit subtraction zero-extends).
		EmitMOV_RM(edx, recHostMem(&cpuRegs.GPR[r].UL[0], 4, r8));
		EmitGroup1_RI(ALU::SUB, edx, 1);
		EmitGroup1_RI(ALU::ADD, rdx, 1);
		EmitGroup2_RI(ALU::SHL, rdx, 3);
		EmitGroup1_RR(ALU::ADD, rdx, rax);
		EmitGroup1_RR(ALU::CMP, rdx, rcx);
		EmitCMOV_RR(Cond::A, rdx, rcx);
		EmitMOV_MR(recHostMem(&cpuRegs.cycle, 8, r8), rdx);
		// The iterations run come off the counter.
		EmitGroup1_RR(ALU::SUB, rdx, rax);
		EmitGroup2_RI(ALU::SHR, rdx, 3);
		EmitMOV_RM(eax, recHostMem(&cpuRegs.GPR[r].UL[0], 4, r8));
		EmitGroup1_RR(ALU::SUB, eax, edx);
		// As ADDIU leaves it: the 32-bit result sign-extended.
		EmitMOVSXD_RR(rax, eax);
		EmitMOV_MR(recHostMem(&cpuRegs.GPR[r].UD[0], 8, r8), rax);
		EmitTEST_RR(eax, eax);
		EmitJumpToAddress(Cond::NE, recDispatchEvent);
		EmitMOV_MI(recHostMem(&cpuRegs.pc, 4, r8), static_cast<int32_t>(recBlockEnd));
		EmitLinkedJump(Cond::Always, recBlockEnd);
	}

	void EmitBlockEnd(uint32_t start)
	{
		if (recBranchKind == 2)
		{
			recFlushForCall(RecFlushBlockEnd);
			recEmitEventTestAndLink(0xFFFFFFFFu);
			return;
		}
		if (recBranchKind == 1 && !s_block_split)
			return;
		recFlushForCall(RecFlushBlockEnd);
		if ((recCompilePC - start) / 4 >= 7)
		{
			EmitMOV_MI(recHostMem(&cpuRegs.pc, 4), static_cast<int32_t>(recCompilePC));
			recEmitEventTestAndLink(recCompilePC);
			return;
		}
		// Short split blocks skip the event test.
		EmitMOV_MI(recHostMem(&cpuRegs.pc, 4), static_cast<int32_t>(recCompilePC));
		EmitGroup1_MI(ALU::ADD, recHostMem(&cpuRegs.cycle, 8), static_cast<int32_t>(ScaledBlockCycles()));
		EmitLinkedJump(Cond::Always, recCompilePC);
	}

	// Compares the guest words of the blocks around [phys, end) with their shadow copies.
	void CheckChangedCode(uint32_t start, uint32_t phys, uint32_t phys_end)
	{
		if (phys_end > recShadowRAMSize)
			return;
		const uint8_t* const ram = static_cast<const uint8_t*>(vtlb_GetPhysPtr(0));
		if (!ram)
			return;
		for (int i = eeBlockList.FindIndex(phys_end - 4); i >= 0; i--)
		{
			RecBlockRecord* const record = eeBlockList.Get(i);
			if (record == recCurBlockRecord || record->start >= phys_end)
				continue;
			const uint32_t end = record->start + 4 * record->size;
			if (end <= phys)
				break;
			if (end > recShadowRAMSize)
				continue;
			if (std::memcmp(ram + record->start, recShadowRAM + record->start, 4 * record->size) != 0)
			{
				recClearEE(start, (recCompilePC - start) / 4);
				const int index = eeBlockList.FindIndex(phys);
				recCurBlockRecord = (index >= 0 && eeBlockList.Get(index)->start == phys) ? eeBlockList.Get(index) : nullptr;
				break;
			}
		}
		std::memcpy(recShadowRAM + phys, ram + phys, phys_end - phys);
	}
} // namespace

bool recCancelInterpreterRoutine()
{
	if (!t_routine_cancel)
		return false;
	JumpBuffer::Jump(t_routine_cancel, 1);
}

void recEmitInterpreterExit()
{
	// The state is kept aside: the flush below belongs to this path only.
	const uint32_t cycles = recBlockCycles;
	uint64_t const_values[32];
	std::memcpy(const_values, recConstValues, sizeof(const_values));
	const uint32_t const_mask = recConstMask, const_flushed = recConstFlushedMask;
	x86RegSlot x86[16];
	xmmRegSlot xmm[16];
	std::memcpy(x86, x86regs, sizeof(x86));
	std::memcpy(xmm, xmmregs, sizeof(xmm));
	const bool pc_stored = recPCStored, code_stored = recCodeStored;

	// In a slot the PC after it is the slot's; the delay-slot mark only where the branch is taken.
	const uint32_t pc_after = recInDelaySlot ? recCompilePC + 4 : recCompilePC;
	const bool marked = recInDelaySlot && recSlotPath != RecSlotPath::NotTaken;
	recFlushForCall(RecFlushInterpreterCall & ~RecFlushPC);
	EmitMOV_MI(recHostMem(&cpuRegs.pc, 4), static_cast<int32_t>(pc_after));
	if (marked)
		EmitMOV_MI(recHostMem(&cpuRegs.delaySlotActive, 4), 1);
	EmitMOV64_RI(rcx, static_cast<int64_t>(reinterpret_cast<uintptr_t>(R5900::LookupCurrentOpcode().interpret)));
	EmitFastCall(reinterpret_cast<const void*>(&CallInterpreterBody));
	if (marked)
	{
		// A routine that neither raised an exception nor abandoned the instruction (both clear the
		// mark) leaves the branch to go on to its target.
		if (recSlotPath != RecSlotPath::Undecided)
		{
			EmitGroup1_MI(ALU::CMP, recHostMem(&cpuRegs.delaySlotActive, 4), 0);
			int8_t* const left = EmitJE8();
			if (recSlotPath == RecSlotPath::TakenToConst)
				EmitMOV_MI(recHostMem(&cpuRegs.pc, 4), static_cast<int32_t>(recSlotTarget));
			else
			{
				EmitMOV_RM(eax, recSlotPath == RecSlotPath::TakenToGpr ? recHostMem(recGPRHome(static_cast<int>(recSlotTarget)), 4)
																		 : recHostMem(&cpuRegs.jumpTargetWriteback, 4));
				EmitMOV_MR(recHostMem(&cpuRegs.pc, 4, rcx), eax);
			}
			PatchJump8(left);
		}
		EmitMOV_MI(recHostMem(&cpuRegs.delaySlotActive, 4), 0);
	}
	EmitGroup1_MI(ALU::ADD, recHostMem(&cpuRegs.cycle, 8), static_cast<int32_t>(ScaledBlockCycles()));
	EmitJumpToAddress(Cond::Always, recDispatchEvent);

	recBlockCycles = cycles;
	std::memcpy(recConstValues, const_values, sizeof(const_values));
	recConstMask = const_mask;
	recConstFlushedMask = const_flushed;
	std::memcpy(x86regs, x86, sizeof(x86));
	std::memcpy(xmmregs, xmm, sizeof(xmm));
	recPCStored = pc_stored;
	recCodeStored = code_stored;
}

void recEmitCycleUpdate()
{
	EmitMOV_RM(rcx, recHostMem(&cpuRegs.cycle, 8, rcx));
	EmitGroup1_RI(ALU::ADD, rcx, static_cast<int32_t>(recScaleBlockCycles()));
	EmitMOV_MR(recHostMem(&cpuRegs.cycle, 8, rax), rcx);
}

// --- Cycle scaling and block ends ---------------------------------------------------------------

uint32_t recScaleCycles(uint32_t c, int rate, uint32_t* remainder)
{
	uint32_t s;
	uint32_t kept = c & 7;
	if (rate == 0 || c <= 40 || rate > 3 || rate < -99)
		s = c >> 3;
	else if (rate >= 2)
	{
		s = c >> (rate + 2);
		kept = c & ((4u << rate) - 1);
	}
	else if (rate == 1)
		s = static_cast<uint32_t>(static_cast<float>(c >> 3) / 1.3f);
	else if (rate == -1)
		s = (c >= 81 && c <= 168) ? (c * 7) >> 5 : (c * 5) >> 5;
	else
		s = (c * static_cast<uint32_t>(3 - 2 * rate)) >> 5;
	if (remainder)
		*remainder = kept;
	return s ? s : 1;
}

uint32_t recScaleBlockCycles()
{
	uint32_t kept;
	const uint32_t s = recScaleCycles(recBlockCycles, EmuConfig.Speedhacks.EECycleRate, &kept);
	recBlockCycles = kept;
	return s;
}

void recEmitEventTestAndLink(uint32_t target)
{
	const uint32_t s = ScaledBlockCycles();
	if (EmuConfig.Speedhacks.WaitLoop && recBlockIsIdleLoop && target == recBranchTarget && target != 0xFFFFFFFFu)
	{
		// The clock jumps to the next event.
		EmitMOV_RM(rax, recHostMem(&cpuRegs.nextEventTest, 8, rdx));
		EmitMOV_RM(rcx, recHostMem(&cpuRegs.cycle, 8, rdx));
		EmitGroup1_RI(ALU::ADD, rcx, static_cast<int32_t>(s));
		EmitMOV_RR(rdx, rax);
		EmitGroup1_RR(ALU::SUB, rdx, rcx);
		EmitCMOV_RR(Cond::S, rax, rcx);
		EmitMOV_MR(recHostMem(&cpuRegs.cycle, 8, rdx), rax);
		EmitJumpToAddress(Cond::Always, recDispatchEvent);
		return;
	}
	EmitMOV_RM(rax, recHostMem(&cpuRegs.cycle, 8, rdx));
	EmitGroup1_RI(ALU::ADD, rax, static_cast<int32_t>(s));
	EmitMOV_MR(recHostMem(&cpuRegs.cycle, 8, rdx), rax);
	EmitGroup1_RM(ALU::SUB, rax, recHostMem(&cpuRegs.nextEventTest, 8, rdx));
	if (target != 0xFFFFFFFFu)
		EmitLinkedJump(Cond::S, target);
	else
		EmitJumpToAddress(Cond::S, recDispatchByPC);
	EmitJumpToAddress(Cond::Always, recDispatchEvent);
}

void recEmitJumpToConst(uint32_t target)
{
	recBranchKind = 1;
	recFlushForCall(RecFlushBlockEnd);
	EmitMOV_MI(recHostMem(&cpuRegs.pc, 4), static_cast<int32_t>(target));
	recEmitEventTestAndLink(target);
}

void recEmitRegisterJumpTail()
{
	recBranchKind = 1;
	EmitMOV_MR(recHostMem(&cpuRegs.pc, 4, rcx), eax);
	EmitTEST_RI(eax, 3);
	int32_t* const misaligned = EmitJNE32();
	recFlushForCall(RecFlushBlockEnd);
	recEmitEventTestAndLink(0xFFFFFFFFu);
	PatchJump32(misaligned);
	EmitFastCall_ImmImm(reinterpret_cast<const void*>(&recHandleBadJump), 1, 0);
}

void recCallWithEventTest(const void* f)
{
	// The block end takes the event path.
	EmitMOV_RM(rax, recHostMem(&cpuRegs.cycle, 8, rdx));
	EmitMOV_MR(recHostMem(&cpuRegs.nextEventTest, 8, rdx), rax);
	recFlushForCall(RecFlushInterpreterCall);
	EmitFastCall(f);
	recBranchKind = 2;
}

void recCallWithFullFlush(const void* f)
{
	recFlushForCall(RecFlushInterpreterCall);
	EmitFastCall(f);
}

// --- Flushing and register moves ----------------------------------------------------------------

void recFlushForCall(uint32_t flags)
{
	for (int i = 0; i < 16; i++)
	{
		x86RegSlot& slot = x86regs[i];
		if (!slot.inuse)
			continue;
		bool release = IsCallerSaved(i);
		if (!release)
		{
			if (slot.type == X86SlotVuInt)
				release = (flags & RecFlushFreeVU0) != 0;
			else if (slot.type == X86SlotTemp)
				release = (flags & RecFlushFreeTempX86) != 0;
			else
				release = (flags & RecFlushFreeGuestX86) != 0;
		}
		if (!release)
			continue;
		if (slot.type == X86SlotTemp)
			_discardX86reg(i);
		else
			_releaseX86reg(i);
	}
	for (int i = 0; i < 16; i++)
	{
		xmmRegSlot& slot = xmmregs[i];
		if (!slot.inuse)
			continue;
		bool release = i < 6;
		if (!release)
		{
			if (slot.type == XmmSlotVuVector)
				release = (flags & (RecFlushFreeVU0 | RecFlushFreeXMM)) == (RecFlushFreeVU0 | RecFlushFreeXMM) ||
						  (flags & RecFlushFreeVU0) != 0;
			else
				release = (flags & RecFlushFreeXMM) != 0;
		}
		if (release)
			_releaseXMMreg(i);
	}
	if (flags & RecFlushWritebackX86)
		_writebackAllX86regs();
	if (flags & RecFlushWritebackXMM)
		_writebackAllXMMregs();
	if (flags & RecFlushConstants)
		_writebackConstRegs(true);
	if ((flags & RecFlushPC) && !recPCStored)
	{
		EmitMOV_MI(recHostMem(&cpuRegs.pc, 4), static_cast<int32_t>(recCompilePC));
		recPCStored = true;
	}
	if ((flags & RecFlushCode) && !recCodeStored)
	{
		EmitMOV_MI(recHostMem(&cpuRegs.code, 4), static_cast<int32_t>(cpuRegs.code));
		recCodeStored = true;
	}
}

void recFlushAllRegs()
{
	_writebackAllXMMregs();
	_writebackAllX86regs();
	_writebackConstRegs(false);
}

namespace
{
	// A GPR held in no host register that the analysis wants cached (used again after this
	// instruction) gets a slot now, in XMM when it is best held there, so that the instructions after
	// find it in a register.
	void PreloadGPR(int gpr)
	{
		if (!recCurInstInfo || gpr <= 0 || gpr >= 34)
			return;
		const uint8_t usage = recCurInstInfo->gpr[gpr];
		if ((usage & (EEInfoUsed | EEInfoLastUse)) != EEInfoUsed)
			return;
		if (_checkX86reg(X86SlotEEGpr, gpr, 0) >= 0 || _hasXMMreg(XmmSlotEEGpr, gpr))
			return;
		if (usage & EEInfoXMM)
			_allocGPRtoXMMreg(gpr, SlotModeRead);
		else
			_allocX86reg(X86SlotEEGpr, gpr, SlotModeRead);
	}
} // namespace

void recMoveGPRtoReg(RegOperand dst32, int gpr, bool allowPreload)
{
	const RegOperand d = dst32.WithSize(4);
	if (gpr == 0)
	{
		EmitGroup1_RR(ALU::XOR, d, d);
		return;
	}
	if (recIsConst(gpr))
	{
		EmitMOV_RI(d, static_cast<uint32_t>(recConstValues[gpr]));
		return;
	}
	if (allowPreload)
		PreloadGPR(gpr);
	const int x86reg = _checkX86reg(X86SlotEEGpr, gpr, SlotModeRead);
	if (x86reg >= 0)
	{
		EmitMOV_RR(d, RegOperand{4, x86reg});
		return;
	}
	const int xmmreg = _checkXMMreg(XmmSlotEEGpr, gpr, SlotModeRead);
	if (xmmreg >= 0)
	{
		// MOVD: the upper half of the host register is cleared, as by every 32-bit move, so that an
		// address built here is zero-extended even when nothing is added to it.
		EmitMOVQ_RX(d, RegOperand{16, xmmreg});
		return;
	}
	EmitMOV_RM(d, recHostMem(recGPRHome(gpr), 4, d.WithSize(8)));
}

void recMoveGPRtoReg64(RegOperand dst64, int gpr, bool allowPreload)
{
	const RegOperand d = dst64.WithSize(8);
	if (gpr == 0)
	{
		EmitGroup1_RR(ALU::XOR, d.WithSize(4), d.WithSize(4));
		return;
	}
	if (recIsConst(gpr))
	{
		EmitMOV64_RI(d, static_cast<int64_t>(recConstValues[gpr]));
		return;
	}
	if (allowPreload)
		PreloadGPR(gpr);
	const int x86reg = _checkX86reg(X86SlotEEGpr, gpr, SlotModeRead);
	if (x86reg >= 0)
	{
		EmitMOV_RR(d, RegOperand{8, x86reg});
		return;
	}
	const int xmmreg = _checkXMMreg(XmmSlotEEGpr, gpr, SlotModeRead);
	if (xmmreg >= 0)
	{
		EmitMOVQ_RX(d, RegOperand{16, xmmreg});
		return;
	}
	EmitMOV_RM(d, recHostMem(recGPRHome(gpr), 8, d));
}

void recStoreGPRtoMem(const IndirectOperand& mem32, int gpr)
{
	const IndirectOperand mem = mem32.WithSize(4);
	if (recIsConst(gpr))
	{
		EmitMOV_MI(mem, static_cast<int32_t>(recConstValues[gpr]));
		return;
	}
	PreloadGPR(gpr);
	const int x86reg = _checkX86reg(X86SlotEEGpr, gpr, SlotModeRead);
	if (x86reg >= 0)
	{
		EmitMOV_MR(mem, RegOperand{4, x86reg});
		return;
	}
	const int xmmreg = _checkXMMreg(XmmSlotEEGpr, gpr, SlotModeRead);
	if (xmmreg >= 0)
	{
		EmitMOVSS_MR(mem, RegOperand{16, xmmreg});
		return;
	}
	EmitMOV_RM(eax, recHostMem(recGPRHome(gpr), 4));
	EmitMOV_MR(mem, eax);
}

void recSaveCompileState()
{
	s_saved.cycles = recBlockCycles;
	std::memcpy(s_saved.const_values, recConstValues, sizeof(recConstValues));
	s_saved.const_mask = recConstMask;
	s_saved.const_flushed = recConstFlushedMask;
	s_saved.inst_info = recCurInstInfo;
	std::memcpy(s_saved.x86, x86regs, sizeof(x86regs));
	std::memcpy(s_saved.xmm, xmmregs, sizeof(xmmregs));
}

void recRestoreCompileState()
{
	recBlockCycles = s_saved.cycles;
	std::memcpy(recConstValues, s_saved.const_values, sizeof(recConstValues));
	recConstMask = s_saved.const_mask;
	recConstFlushedMask = s_saved.const_flushed;
	recCurInstInfo = s_saved.inst_info;
	std::memcpy(x86regs, s_saved.x86, sizeof(x86regs));
	std::memcpy(xmmregs, s_saved.xmm, sizeof(xmmregs));
}

// --- The step -----------------------------------------------------------------------------------

namespace
{
	bool IsBranchWord(uint32_t word)
	{
		const uint32_t op = word >> 26;
		if ((op >= 2 && op <= 7) || (op >= 20 && op <= 23))
			return true;
		if (op == 1)
			return (Fields::Rt(word) & 0xC) == 0;
		return op == 0 && ((word & 0x3F) == 8 || (word & 0x3F) == 9);
	}

	// The block's words with markers: "*" the instruction being compiled, "=" the one that reads
	// the old value.
	void ListBlock(uint32_t self, uint32_t reader)
	{
		std::string text;
		for (uint32_t a = s_block_start; a < recBlockEnd; a += 4)
		{
			const uint32_t w = CodeWord(a);
			const char* const marker = (a == self) ? "*" : (a == reader) ? "=" : " ";
			text.clear();
			R5900::R5900Disassemble(text, w, a, false);
			Console::Warning("%x %s%08X %s", a, marker, w, text.c_str());
		}
	}

	bool ReadsQ(uint32_t w)
	{
		const uint32_t low6 = w & 0x3F, low11 = w & 0x7FF;
		return low6 == 0x1C || low6 == 0x20 || low6 == 0x21 || low6 == 0x24 || low6 == 0x25 || low11 == 0x1FC ||
			   low11 == 0x23C || low11 == 0x23D || low11 == 0x27C || low11 == 0x27D;
	}

	// Diagnostics of COP2 macro code whose results are read before they are ready; nothing is emitted.
	void CheckCop2Hazards(uint32_t word, uint32_t self)
	{
		const uint32_t low11 = word & 0x7FF;
		if (low11 == 0x3BC || low11 == 0x3BD || low11 == 0x3BE)
		{
			const uint32_t count = (low11 == 0x3BE) ? 12 : 6;
			uint32_t a = self + 4;
			for (uint32_t k = 0; k < count && a < recBlockEnd; k++, a += 4)
			{
				const uint32_t w = CodeWord(a);
				if ((w >> 26) != 0x12)
					continue;
				const uint32_t l = w & 0x7FF;
				if (l == 0x3BC || l == 0x3BD || l == 0x3BE)
					break;
				if ((w >> 25) & 1 && ReadsQ(w))
				{
					Console::Warning("Possible incorrect Q value used in COP2. If the game is broken, please report it to "
									 "the KORVU developers.");
					ListBlock(self, a);
					break;
				}
			}
		}

		uint32_t pending = recCop2FlagsWritten(word);
		uint32_t examined = 0, transfers = 0, macros = 0;
		for (uint32_t a = self + 4; pending && a < recBlockEnd && examined < 10; a += 4, examined++)
		{
			const uint32_t w = CodeWord(a);
			if ((w >> 26) == 0x12)
			{
				if (((w >> 25) & 1) == 0)
				{
					if (Fields::Rs(w) != 8 && ++transfers > 4)
						break;
					if (Fields::Rs(w) == 2)
					{
						const uint32_t rd = Fields::Rd(w);
						const uint32_t flag = (rd == 16) ? 1 : (rd == 17) ? 2 : (rd == 18) ? 4 : 0;
						if (flag & pending)
						{
							Console::Warning("Possible old value used in COP2 code. If the game is broken, please report "
											 "it to the KORVU developers.");
							ListBlock(self, a);
							break;
						}
					}
				}
				else if (++macros > 3)
					break;
			}
			pending &= ~recCop2FlagsWritten(w);
		}
	}

	// The memory checks an access may meet. Everything is in cpuRegs (full flush) before the
	// first call. For each check that can stop the EE and watches this kind of access: the
	// access's standardised start and end against the check's standardised bounds, and a call of
	// the check's handler when they overlap. The address is recomputed for each check, the calls
	// clobbering the volatile registers.
	void EmitMemBreakpointCheck(uint32_t word, uint32_t bits, bool store)
	{
		recFlushForCall(RecFlushDebugCall);
		const uint32_t rs = Fields::Rs(word);
		const int32_t imm = Fields::Imm(word);
		const std::vector<MemCheck> checks = Breakpoints::GetMemChecks(BREAKPOINT_EE);
		for (uint32_t i = 0; i < checks.size(); i++)
		{
			const MemCheck& check = checks[i];
			if (!(check.action & MEMCHECK_BREAK) || !(check.memory_condition & (store ? MEMCHECK_WRITE : MEMCHECK_READ)))
				continue;
			// After the flush and between calls: no slot may be taken here.
			recMoveGPRtoReg(ecx, static_cast<int>(rs), false);
			if (imm != 0)
				EmitGroup1_RI(ALU::ADD, ecx, imm);
			if (bits == 128)
				EmitGroup1_RI(ALU::AND, ecx, static_cast<int32_t>(0xFFFFFFF0u));
			EmitFastCall(reinterpret_cast<const void*>(&recStandardizeAddress));
			EmitGroup1_RI(ALU::CMP, eax, static_cast<int32_t>(Breakpoints::StandardizeAddress(check.end)));
			int32_t* const past_end = EmitJump32(Cond::GE, 0);
			EmitGroup1_RI(ALU::ADD, eax, static_cast<int32_t>(bits / 8));
			EmitGroup1_RI(ALU::CMP, eax, static_cast<int32_t>(Breakpoints::StandardizeAddress(check.start)));
			int32_t* const before_start = EmitJump32(Cond::LE, 0);
			EmitFastCall_ImmImm(reinterpret_cast<const void*>(&recCheckMemBreakpoint), i, 0);
			PatchJump32(past_end);
			PatchJump32(before_start);
		}
	}
} // namespace

void recCompileNextInst(bool delaySlot, bool swapped)
{
	if (EmuConfig.EnablePatches)
		Patch::ApplyDynamicPatches(recCompilePC);

	if (delaySlot)
	{
		_clearNeededX86regs();
		_clearNeededXMMregs();
	}
	else if (recBreakpointNeeded(recCompilePC))
	{
		recFlushForCall(RecFlushDebugCall);
		EmitFastCall(reinterpret_cast<const void*>(&recCheckBreakpoint));
		EmitFastCall(reinterpret_cast<const void*>(&recClearSkipFirst));
	}
	else if (const uint32_t m = recMemBreakpointNeeded(recCompilePC))
	{
		const uint32_t w = CodeWord(m == 1 ? recCompilePC : recCompilePC + 4);
		const R5900::OpcodeInfo& row = R5900::LookupOpcode(w);
		const uint32_t cls = row.info & 7;
		if (cls >= 1 && cls <= 5)
			EmitMemBreakpointCheck(w, 8u << (cls - 1), (row.info & R5900::OpcodeFlags::Store) != 0);
		EmitFastCall(reinterpret_cast<const void*>(&recClearSkipFirst));
	}

	recCurCodePtr = CodeWordPtr(recCompilePC);
	const uint32_t old_code = cpuRegs.code;
	EEInstInfo* const old_info = recCurInstInfo;
	const uint32_t word = recCurCodePtr ? *recCurCodePtr : 0;
	cpuRegs.code = word;

	if (delaySlot)
		recInDelaySlot = true;
	else
	{
		recCompilePC += 4;
		recPCStored = recCodeStored = false;
	}
	recCurInstInfo++;

	if (recCompilePC <= recBlockEnd && recInstCache)
	{
		const uint32_t n = (recBlockEnd - recCompilePC) / 4;
		if (recCurInstInfo >= recInstCache && recCurInstInfo + n <= recInstCache + recInstCacheSize)
		{
			for (x86RegSlot& slot : x86regs)
			{
				if (!slot.inuse)
					continue;
				const uint32_t k = EEInstInfo::FindRegAccess(recCurInstInfo, n, slot.type, static_cast<uint8_t>(slot.reg));
				slot.counter = k ? static_cast<uint16_t>(1000 - k) : 0;
			}
			for (xmmRegSlot& slot : xmmregs)
			{
				if (!slot.inuse)
					continue;
				const uint32_t k = EEInstInfo::FindRegAccess(recCurInstInfo, n, slot.type, static_cast<uint8_t>(slot.reg));
				slot.counter = k ? static_cast<uint16_t>(1000 - k) : 0;
			}
		}
	}
	if (recCurInstInfo && (recCurInstInfo->info & EEInfoCop2FlushVU0))
		_releaseVFXMMregs();

	const R5900::OpcodeInfo& row = R5900::LookupCurrentOpcode();

	if (delaySlot && IsBranchWord(word))
	{
		Console::VerboseWarning("Branch %x in delay slot!", word);
		_clearNeededX86regs();
		_clearNeededXMMregs();
		recCompilePC += 4;
		recPCStored = recCodeStored = false;
		if (recMayRaiseException)
			EmitFastCall(reinterpret_cast<const void*>(&ClearCauseBD));
		recInDelaySlot = false;
		cpuRegs.code = old_code;
		return;
	}

	const uint32_t multiplier = (cpuRegs.CP0.Config & COP0Bits::ConfigDualIssue) ? 1 : 2;
	if (word == 0)
		recBlockCycles += 9 * multiplier;
	else
	{
		recBlockCycles += row.cycles * multiplier;
		// Every row has a translation, the undefined ones included.
		recLookupTranslation(word)();
	}

	if (!swapped)
	{
		_clearNeededX86regs();
		_clearNeededXMMregs();
	}
	if (delaySlot)
	{
		recCompilePC += 4;
		recPCStored = recCodeStored = false;
		if (recMayRaiseException)
			EmitFastCall(reinterpret_cast<const void*>(&ClearCauseBD));
		recInDelaySlot = false;
	}
	recMayRaiseException = false;

	if ((word >> 26) == 0x12 && Fields::Rs(word) != 6 && (word & 0x20007FCu) != 0x200037Cu)
		CheckCop2Hazards(word, recCompilePC - 4);

	cpuRegs.code = recCurCodePtr ? *recCurCodePtr : 0;
	if (swapped)
	{
		cpuRegs.code = old_code;
		recCurInstInfo = old_info;
	}
}

void recCompileDelaySlot(RecSlotPath path, uint32_t target)
{
	recSlotPath = path;
	recSlotTarget = target;
	recCompileNextInst(true, false);
	recSlotPath = RecSlotPath::Undecided;
}

bool recSwapDelaySlotIfSafe(uint32_t regA, uint32_t regB, uint32_t regC, bool allowLoadStore, bool alwaysTaken)
{
	if (recInDelaySlot)
		return false;
	const uint32_t word = CodeWord(recCompilePC);
	const auto compile_ahead = [regA, alwaysTaken] {
		recSlotPath = alwaysTaken ? RecSlotPath::TakenToGpr : RecSlotPath::Undecided;
		recSlotTarget = regA;
		recCompileNextInst(true, true);
		recSlotPath = RecSlotPath::Undecided;
		return true;
	};
	if (word == 0)
		return compile_ahead();
	const auto hit = [](uint32_t r, uint32_t a, uint32_t b, uint32_t c = 0) {
		return r != 0 && (r == a || r == b || r == c);
	};
	const uint32_t op = word >> 26, rs = Fields::Rs(word), rt = Fields::Rt(word), rd = Fields::Rd(word), fn = word & 0x3F;
	const bool trapping_special = op == 0 && (fn == 0x20 || fn == 0x22 || fn == 0x2C || fn == 0x2E);
	if (!alwaysTaken && (trapping_special || op == 8 || op == 24))
		return false;
	if (regC != 0)
	{
		// The link is written before the slot runs: a slot that reads or writes it (any of its register
		// fields naming it), or that may leave the block through its interpreter routine (an overflow
		// trap, an access that checks its alignment) before the link is written, keeps its place.
		if (rs == regC || rt == regC || rd == regC)
			return false;
		const bool aligned_access = op == 33 || op == 35 || op == 37 || op == 39 || op == 41 || op == 43 || op == 49 ||
									op == 55 || op == 57 || op == 63;
		if (trapping_special || op == 8 || op == 24 || aligned_access)
			return false;
	}
	bool safe = false;
	switch (op)
	{
		case 0:
			switch (fn)
			{
				case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: case 0x0A: case 0x0B:
				case 0x14: case 0x16: case 0x17: case 0x18: case 0x19: case 0x20: case 0x21: case 0x22:
				case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B: case 0x2C:
				case 0x2D: case 0x2E: case 0x2F: case 0x38: case 0x3A: case 0x3B: case 0x3C: case 0x3E:
					safe = !hit(rd, regA, regB) && !hit(regC, rs, rt);
					break;
				case 0x0F: case 0x1A: case 0x1B:
					safe = true;
					break;
				default:
					break;
			}
			break;
		case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 24: case 25:
			safe = !hit(rt, regA, regB) && !hit(regC, rs, rt);
			break;
		case 15:
			safe = !hit(rt, regA, regB, regC);
			break;
		case 26: case 27: case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37: case 38:
		case 39: case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 55: case 63:
			safe = allowLoadStore && !hit(rt, regA, regB) && !hit(regC, rs, rt);
			break;
		case 49: case 54: case 57: case 62:
			safe = true;
			break;
		case 16:
			if (rs == 0 || rs == 2)
				safe = !hit(rt, regA, regB, regC);
			else if (rs == 4 || rs == 6)
				safe = true;
			break;
		case 17:
			if (rs == 0 || rs == 2)
				safe = !hit(rt, regA, regB, regC);
			else if (rs == 4 || rs == 6)
				safe = true;
			else if (rs == 16)
				safe = fn != 0x32 && fn != 0x34 && fn != 0x36;
			else if (rs == 20)
				safe = true;
			break;
		case 18:
			if (rs == 1 || rs == 2)
				safe = !hit(rt, regA, regB, regC);
			else if (rs == 8)
				safe = false;
			else
				safe = true;
			break;
		case 28:
			switch (fn)
			{
				case 0x08: case 0x09: case 0x28: case 0x29: case 0x34: case 0x36: case 0x37: case 0x3C: case 0x3E:
				case 0x3F:
					safe = !hit(rd, regA, regB, regC);
					break;
				default:
					break;
			}
			break;
		default:
			break;
	}
	if (!safe)
		return false;
	return compile_ahead();
}

// --- Block compilation --------------------------------------------------------------------------

void REC_CALL recRecompile(uint32_t start)
{
	if (recCodePtr >= recCodeLimit)
		recResetPending = true;

	const uint32_t phys = recToPhys(start);
	if (intHooks.get_elf_entry_point && phys == intHooks.get_elf_entry_point() && intHooks.on_elf_entry_point_reached)
		intHooks.on_elf_entry_point_reached();

	if (recResetPending)
	{
		recResetPending = false;
		recResetState();
	}

	SetBaseDataPtr(reinterpret_cast<const uint8_t*>(&cpuRegs) + RecLayout::BASE_DATA_OFFSET);
	SetCodePtr(recCodePtr);
	recCurBlockEntry = recGetBlockEntry(start);
	recCurBlockRecord = eeBlockList.LinkBlock(phys, reinterpret_cast<uintptr_t>(recCodePtr));
	s_block_start = start;

	// The BIOS loader's hooks.
	if (phys == 0x82000 && (CodeWord(0x8209C) >> 26) == 3)
		eeloadMainAddress = (CodeWord(0x8209C) << 2) & 0x0FFFFFFCu;
	if (eeloadMainAddress != 0 && phys == recToPhys(eeloadMainAddress))
	{
		if (intHooks.eeload_hook)
			EmitHostRoutineCall(intHooks.eeload_hook);
		if (intHooks.is_fast_boot_in_progress && intHooks.is_fast_boot_in_progress())
		{
			const auto is_jal = [](uint32_t a) { return (CodeWord(a) >> 26) == 3; };
			if (is_jal(0x825B0) || is_jal(0x82618) || is_jal(0x82600))
				eeloadExecAddress = 0x822B8;
			else if (is_jal(0x82470))
				eeloadExecAddress = 0x82170;
			else
				Console::Error("recRecompile: Could not enable launch arguments for fast boot mode; unidentified BIOS "
							   "version! Please report this to the KORVU developers.");
		}
	}
	if (eeloadExecAddress != 0 && phys == recToPhys(eeloadExecAddress) && intHooks.eeload_hook2)
		EmitHostRoutineCall(intHooks.eeload_hook2);

	recBranchKind = 0;
	recBlockCycles = 0;
	recBlockVU0Synced = false;
	recCompilePC = start;
	recConstMask = 1;
	recConstFlushedMask = 1;
	recConstValues[0] = 0;
	recInDelaySlot = false;
	recMayRaiseException = false;
	_initX86regs();
	_initXMMregs();

	if (EmuConfig.Gamefixes.GoemonTlbHack)
	{
		if (start == 0x33AD48 || start == 0x35060C)
			EmitFastCall(reinterpret_cast<const void*>(&CallGoemonPreloadTlb));
		else if (start == 0x3563B8)
		{
			recResetPending = true;
			EmitMOV_RM(ecx, recHostMem(&cpuRegs.GPR[4].UL[0], 4, rcx));
			EmitFastCall(reinterpret_cast<const void*>(&CallGoemonUnloadTlb));
		}
	}

	FindBlockEnd(start);
	AnalyseIdleLoop(start);
	Analyse(start);
	ProtectBlock(start, phys);

	if (EmuConfig.Gamefixes.SkipMPEGHack && IsSkipMpegBlock(start))
	{
		Console::WriteLnColor(Console::Color_StrongGreen, "sceMpegIsEnd pattern found! Recompiling skip video fix...");
		EmitSkipMpeg();
		recBranchKind = 1;
		recCompilePC = recBlockEnd;
	}
	else if (EmuConfig.Speedhacks.WaitLoop && s_timeout_loop)
	{
		Console::VerboseWriteLn("[EE] Skipping timeout loop at 0x%08X -> 0x%08X", start, recBlockEnd);
		EmitTimeoutLoopSkip();
		recBranchKind = 1;
		recCompilePC = recBlockEnd;
	}
	else
	{
		recCurInstInfo = recInstCache;
		// The region's margin holds one block: a block whose code nears its end is split here.
		uint8_t* const code_end = recCodeLimit + RecLayout::CODE_MARGIN - INSTRUCTION_CODE_RESERVE;
		while (recBranchKind == 0 && recCompilePC < recBlockEnd)
		{
			if (recCompilePC != start && GetCodePtr() >= code_end)
			{
				PerfLog("Codesplit @ %08X : size=%d insts", start, (recCompilePC - start) / 4);
				s_block_split = true;
				break;
			}
			recCompileNextInst(false, false);
		}
	}

	const uint32_t size = (recCompilePC - start) / 4;
	if (recCurBlockRecord)
		recCurBlockRecord->size = size;

	const uint32_t phys_end = phys + 4 * size;
	CheckChangedCode(start, phys, phys_end);

	*recCurBlockEntry = reinterpret_cast<BASEBLOCK>(recCodePtr);
	// Every RAM block raises the bound, whichever mirror it was compiled through.
	if (phys_end <= recShadowRAMSize)
		recMaxCompiledPC = std::max(recMaxCompiledPC, phys_end);

	EmitBlockEnd(start);

	if (recCurBlockRecord)
		recCurBlockRecord->codeSize = static_cast<uint32_t>(GetCodePtr() - recCodePtr);
	recCodePtr = GetCodePtr();
	recCurBlockEntry = nullptr;
	recCurBlockRecord = nullptr;
}

// --- Debugger hooks -----------------------------------------------------------------------------

namespace
{
	// Whether a condition stops the EE: there is none, or it evaluates to a non-zero value. A
	// condition that fails to evaluate does not stop.
	bool RecConditionHolds(const BreakPointCond* cond)
	{
		if (!cond)
			return true;
		DebugInterface* debug = cond->debug ? cond->debug : DebugHooks::GetCpu(DEBUG_CPU_EE);
		uint64_t result = 0;
		std::string error;
		return debug && BreakPointCond::Evaluate(debug, cond->expression, result, error) && result != 0;
	}

	bool RecBreakpointConditionHolds(uint32_t address)
	{
		return RecConditionHolds(Breakpoints::GetBreakPointCondition(BREAKPOINT_EE, address));
	}
} // namespace

uint32_t recBreakpointNeeded(uint32_t address)
{
	uint32_t result = Breakpoints::IsAddressBreakPoint(BREAKPOINT_EE, address) ? 1 : 0;
	const uint32_t word = CodeWord(address);
	if (R5900::OpcodeFlags::HasDelaySlot(R5900::LookupOpcode(word).info) && Breakpoints::IsAddressBreakPoint(BREAKPOINT_EE, address + 4))
		result += 2;
	return result;
}

uint32_t recMemBreakpointNeeded(uint32_t address)
{
	if (Breakpoints::GetMemChecks(BREAKPOINT_EE).empty())
		return 0;
	uint32_t examined = address;
	if (R5900::OpcodeFlags::HasDelaySlot(R5900::LookupOpcode(CodeWord(address)).info))
		examined += 4;
	if (!(R5900::LookupOpcode(CodeWord(examined)).info & R5900::OpcodeFlags::MemoryAccess))
		return 0;
	return examined == address ? 1 : 2;
}

uint32_t REC_CALL recStandardizeAddress(uint32_t address)
{
	return Breakpoints::StandardizeAddress(address);
}

namespace
{
	// Whether the memory check stops the EE at the access at cpuRegs.pc (and logs the hit when it
	// says so). Returns before the caller leaves the generated code, so that nothing it owns is
	// skipped over.
	bool RecMemCheckStops(uint32_t index)
	{
		const std::vector<MemCheck> checks = Breakpoints::GetMemChecks(BREAKPOINT_EE);
		if (index >= checks.size())
			return false;
		const MemCheck& check = checks[index];
		if (check.has_condition && !RecConditionHolds(&check.condition))
			return false;
		const uint32_t pc = cpuRegs.pc;
		if (check.action & MEMCHECK_LOG)
		{
			const uint32_t examined = recMemBreakpointNeeded(pc) == 2 ? pc + 4 : pc;
			const bool store = (R5900::LookupOpcode(CodeWord(examined)).info & R5900::OpcodeFlags::Store) != 0;
			Console::VerboseWriteLn(store ? "Hit store breakpoint @0x%x" : "Hit load breakpoint @0x%x", pc);
		}
		return true;
	}
} // namespace

void REC_CALL recCheckMemBreakpoint(uint32_t index)
{
	// Resumed at this access: pass it once.
	if (Breakpoints::CheckSkipFirst(BREAKPOINT_EE) != 0)
	{
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_EE);
		return;
	}
	if (!RecMemCheckStops(index))
		return;
	Breakpoints::SetBreakpointHit(BREAKPOINT_EE);
	VMHooks::SetState(VMState::Paused);
	JumpBuffer::Jump(&recExitJumpBuffer, 1);
}

void REC_CALL recCheckBreakpoint()
{
	// Resumed at this breakpoint: pass it once.
	if (Breakpoints::CheckSkipFirst(BREAKPOINT_EE) != 0)
	{
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_EE);
		return;
	}
	const uint32_t pc = cpuRegs.pc;
	const uint32_t needed = recBreakpointNeeded(pc);
	const bool hit = ((needed & 1) && RecBreakpointConditionHolds(pc)) || ((needed & 2) && RecBreakpointConditionHolds(pc + 4));
	if (!hit)
		return;
	Breakpoints::SetBreakpointHit(BREAKPOINT_EE);
	VMHooks::SetState(VMState::Paused);
	JumpBuffer::Jump(&recExitJumpBuffer, 1);
}

void REC_CALL recClearSkipFirst()
{
	Breakpoints::ClearSkipFirst(BREAKPOINT_EE);
}

// --- Miscellaneous instructions -----------------------------------------------------------------

void recMFSA()
{
	const uint32_t rd = Fields::Rd(cpuRegs.code);
	if (rd == 0)
		return;
	recDeleteGPR(static_cast<int>(rd), false);
	EmitMOV_RM(eax, recHostMem(&cpuRegs.sa, 4, rax));
	EmitMOV_MR(recHostMem(&cpuRegs.GPR[rd].UD[0], 8, rcx), rax);
}

void recMTSA()
{
	const uint32_t rs = Fields::Rs(cpuRegs.code);
	if (recIsConst(static_cast<int>(rs)))
	{
		EmitMOV_MI(recHostMem(&cpuRegs.sa, 4), static_cast<int32_t>(recConstValues[rs] & 0xF));
		return;
	}
	recMoveGPRtoReg(eax, static_cast<int>(rs));
	EmitGroup1_RI(ALU::AND, eax, 15);
	EmitMOV_MR(recHostMem(&cpuRegs.sa, 4, rcx), eax);
}

void recMTSAB()
{
	const uint32_t rs = Fields::Rs(cpuRegs.code), imm = cpuRegs.code & 0xF;
	if (recIsConst(static_cast<int>(rs)))
	{
		EmitMOV_MI(recHostMem(&cpuRegs.sa, 4), static_cast<int32_t>((recConstValues[rs] ^ imm) & 0xF));
		return;
	}
	recMoveGPRtoReg(eax, static_cast<int>(rs));
	EmitGroup1_RI(ALU::AND, eax, 15);
	EmitGroup1_RI(ALU::XOR, eax, static_cast<int32_t>(imm));
	EmitMOV_MR(recHostMem(&cpuRegs.sa, 4, rcx), eax);
}

void recMTSAH()
{
	const uint32_t rs = Fields::Rs(cpuRegs.code), imm = cpuRegs.code & 7;
	if (recIsConst(static_cast<int>(rs)))
	{
		EmitMOV_MI(recHostMem(&cpuRegs.sa, 4), static_cast<int32_t>(((recConstValues[rs] ^ imm) & 7) * 2));
		return;
	}
	recMoveGPRtoReg(eax, static_cast<int>(rs));
	EmitGroup1_RI(ALU::AND, eax, 7);
	EmitGroup1_RI(ALU::XOR, eax, static_cast<int32_t>(imm));
	EmitGroup2_RI(ALU::SHL, eax, 1);
	EmitMOV_MR(recHostMem(&cpuRegs.sa, 4, rcx), eax);
}

namespace
{
	void REC_CALL InterpSYSCALL() { B::SYSCALL(); }
	void REC_CALL InterpBREAK() { B::BREAK(); }

	// SYSCALL, BREAK or a trap in a delay slot, by its interpreter routine as the interpreter runs a
	// slot. Where the branch is taken: the PC after the slot and the delay-slot mark set, so that an
	// exception carries BD and EPC at the branch; raising it clears the mark. Where it is not taken,
	// the slot is an ordinary instruction: no mark, and an exception is known by the PC it moved. The
	// block then leaves for the vector the exception chose, and otherwise the branch goes on.
	void EmitDelaySlotException()
	{
		const bool marked = recSlotPath != RecSlotPath::NotTaken;
		const int32_t pc_after = static_cast<int32_t>(recCompilePC + 4);
		recFlushForCall(RecFlushInterpreterCall & ~RecFlushPC);
		EmitMOV_MI(recHostMem(&cpuRegs.pc, 4), pc_after);
		if (marked)
			EmitMOV_MI(recHostMem(&cpuRegs.delaySlotActive, 4), 1);
		EmitMOV64_RI(rcx, static_cast<int64_t>(reinterpret_cast<uintptr_t>(R5900::LookupCurrentOpcode().interpret)));
		EmitFastCall(reinterpret_cast<const void*>(&CallInterpreterBody));
		if (marked)
			EmitGroup1_MI(ALU::CMP, recHostMem(&cpuRegs.delaySlotActive, 4), 0);
		else
			EmitGroup1_MI(ALU::CMP, recHostMem(&cpuRegs.pc, 4), pc_after);
		int32_t* const not_raised = EmitJump32(marked ? Cond::NE : Cond::E, 0);
		EmitGroup1_MI(ALU::ADD, recHostMem(&cpuRegs.cycle, 8), static_cast<int32_t>(ScaledBlockCycles()));
		EmitJumpToAddress(Cond::Always, recDispatchEvent);
		PatchJump32(not_raised);
		if (marked)
			EmitMOV_MI(recHostMem(&cpuRegs.delaySlotActive, 4), 0);
	}
} // namespace

void recSYSCALL()
{
	if (recIsConst(3) && ((recConstValues[3] & 0xFF) == 0x64 || (recConstValues[3] & 0xFF) == 0x68))
	{
		recBlockCycles += 5650;
		return;
	}
	if (recInDelaySlot)
	{
		EmitDelaySlotException();
		return;
	}
	recFlushForCall(RecFlushInterpreterCall);
	EmitFastCall(reinterpret_cast<const void*>(&InterpSYSCALL));
	recBranchKind = 2;
}

void recBREAK()
{
	if (recInDelaySlot)
	{
		EmitDelaySlotException();
		return;
	}
	recFlushForCall(RecFlushInterpreterCall);
	EmitFastCall(reinterpret_cast<const void*>(&InterpBREAK));
	recBranchKind = 2;
}

void recTrap()
{
	if (recInDelaySlot)
	{
		EmitDelaySlotException();
		return;
	}
	// The block end takes the event path so that a raised trap exception is handled.
	EmitMOV_RM(rax, recHostMem(&cpuRegs.cycle, 8, rdx));
	EmitMOV_MR(recHostMem(&cpuRegs.nextEventTest, 8, rdx), rax);
	recFlushForCall(RecFlushInterpreterCall);
	EmitMOV64_RI(rcx, static_cast<int64_t>(reinterpret_cast<uintptr_t>(R5900::LookupCurrentOpcode().interpret)));
	EmitFastCall(reinterpret_cast<const void*>(&CallInterpreterBody));
	recBranchKind = 2;
}

void recEmitCondBranchTail(uint32_t target, int32_t* notTakenJump, bool likely, bool delaySlotSwapped)
{
	if (delaySlotSwapped)
	{
		recEmitJumpToConst(target);
		PatchJump32(notTakenJump);
	}
	else
	{
		recSaveCompileState();
		recCompileDelaySlot(RecSlotPath::TakenToConst, target);
		recEmitJumpToConst(target);
		PatchJump32(notTakenJump);
		recRestoreCompileState();
		if (!likely)
		{
			recCompilePC -= 4;
			recCompileDelaySlot(RecSlotPath::NotTaken);
		}
	}
	recEmitJumpToConst(recCompilePC);
}
