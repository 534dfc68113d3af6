// microVU run entry and exit: the generated start and exit dispatchers (and the pair that continues
// an interrupted XGKICK), the host routine that finds or compiles the code a run enters, and the
// one that closes a run (code position, cache limit, cycle accounting).

#include "core/x86/microVU_Compile.h"

#include "common/Console.h"
#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/R5900.h"
#include "core/VU/VUThread.h"

#include <algorithm>

using namespace x86Emitter;

namespace
{
	// EE cycles a run may charge at most.
	constexpr int32_t MAX_CHARGED_CYCLES = 3000;

	// Returns a reference because the dispatchers embed the address of the setting in their code;
	// the value is then read at each run.
	const uint32_t& UnitControlWord(const MicroVUState& mVU)
	{
		return mVU.unitIndex ? EmuConfig.Cpu.VU1FPCR.bitmask : EmuConfig.Cpu.VU0FPCR.bitmask;
	}

	// MXCSR belongs to a thread, so VU1 on its own thread loads its word regardless. Elsewhere the
	// switch is left out when both words are equal. This is decided when a dispatcher is
	// generated, so a later change to the settings needs new dispatchers.
	bool NeedsControlWordSwitch(const MicroVUState& mVU)
	{
		return (mVU.unitIndex == 1 && mVUIsMTVU()) || UnitControlWord(mVU) != EmuConfig.Cpu.FPUFPCR.bitmask;
	}

	// The four status instances live in r12d to r15d while VU code runs.
	void EmitLoadStatusInstances(const MicroVUState& mVU)
	{
		const VURegisters& vu = vuRegs[mVU.unitIndex];
		for (int i = 0; i < 4; i++)
			EmitMOV_RM(RegOperand{4, 12 + i}, Mem(&vu.microStatusFlags[i], 4));
	}

	uint8_t* GetProgramEntry(MicroVUState& mVU, uint32_t startPC, uint32_t cycles)
	{
		MicroVUProgramCache& cache = mVU.programs;
		if (startPC >= mVU.microMemBytes)
			Console::VerboseWarning("microVU%x Warning: startPC = 0x%x, cycles = 0x%x", mVU.unitIndex, startPC, cycles);
		mVU.runCycles = cycles;
		mVU.cycleCounter = static_cast<int32_t>(cycles);
		// Needed even if nothing gets compiled, since CleanUp takes codeNext back from the
		// emitter's position.
		mVUBeginCode(mVU, cache.codeNext);

		// Wraps the address and aligns it to a pair: with 4096 bytes of memory the mask is 0xFF8,
		// so 0x1004 becomes 0.
		const uint32_t address = startPC & (mVU.microMemBytes - 8);
		// The program's start as SetStartPC gave it (or a loaded state left it): kept within the
		// unit's pairs like the address.
		const uint32_t p = (vuRegs[mVU.unitIndex].startPC / 8) & mVUPairMask(mVU);
		// Entries go by the program's start pair, whereas the block is looked up by the address
		// entered, which can differ from it.
		MicroVURecentEntry& recent = cache.recent[p];
		bool created = false;

		// A remembered program is used without being compared to micro memory here, so the entry
		// must not outlive a change of that memory.
		if (recent.program)
		{
			cache.searchResult = -1;
			cache.current = recent.program;
			recent.manager = &mVUManagerFor(*recent.program, address / 8);
		}
		else
		{
			MicroVUProgram& found = mVUFindOrCreateProgram(mVU, p, &created);
			if (!created)
				recent = {&mVUManagerFor(found, address / 8), &found};
		}

		MicroVUProgram& prog = *cache.current;
		MicroVUBlockManager& manager = mVUManagerFor(prog, address / 8);
		uint8_t* code;
		// A block fits only for the pipeline state it was compiled for, so the search uses the
		// state the previous run left behind.
		if (MicroVUBlock* block = manager.Search(mVU, cache.leftOffState))
			code = block->hostCode;
		else
		{
			// The copy keeps the entry state fixed even if leftOffState changes during the
			// compile.
			const MicroVUPipelineState entry = cache.leftOffState;
			code = mVUCompileBlock(mVU, address, entry);
		}
		// A new program is remembered only now, once its entry block exists.
		if (created)
			recent = {&manager, &prog};
		return code;
	}

	void CleanUp(MicroVUState& mVU)
	{
		MicroVUProgramCache& cache = mVU.programs;
		cache.codeNext = GetCodePtr();
		// The cache is reset here, between runs, when no generated block is executing.
		if (cache.codeNext < cache.codeStart || cache.codeNext >= cache.codeLimit)
		{
			Console::WriteLnColor(mVU.unitIndex ? Console::Color_Orange : Console::Color_Magenta,
				"microVU%d: Program cache limit reached.", mVU.unitIndex);
			mVU.ResetCache();
		}
		// A counter below zero counts as zero, so an overrun is not added: 100 cycles with 30 left
		// gives 70, with -5 left gives 100. cycleCounter then passes on the executed count.
		const int32_t executed = static_cast<int32_t>(mVU.runCycles) - std::max<int32_t>(mVU.cycleCounter, 0);
		mVU.cycleCounter = executed;
		vuRegs[mVU.unitIndex].cycle += static_cast<uint64_t>(static_cast<int64_t>(executed));
		// With VU1 on its own thread the EE's counter is left alone. Otherwise the charge is
		// capped before it is scaled: 5000 cycles at a skip of 2 charge 6000, and a skip of 0
		// charges nothing.
		if (mVU.unitIndex == 0 || !mVUIsMTVU())
		{
			const int64_t charged =
				static_cast<int64_t>(std::min(executed, MAX_CHARGED_CYCLES)) * EmuConfig.Speedhacks.EECycleSkip;
			if (charged != 0)
			{
				cpuRegs.cycle += static_cast<uint64_t>(charged);
				vuRegs[0].cycle += static_cast<uint64_t>(charged);
			}
		}
	}
} // namespace

void MicroVUState::GenerateStartDispatcher()
{
	VURegisters& vu = vuRegs[unitIndex];
	const bool mxcsr = NeedsControlWordSwitch(*this);
	startFunc = reinterpret_cast<MicroVUStartFn>(GetCodePtr());
	{
		// Saves the callee-saved registers and loads the base register.
		ScopedStackFrame frame(false, true, 0);
		// The returned code address stays in rax until the jump below, so the setup in between
		// must not touch that register. The unit's control word is loaded after the call, so the
		// host routine runs without it.
		EmitFastCall(reinterpret_cast<const void*>(unitIndex ? &mVUGetProgramEntryVU1 : &mVUGetProgramEntryVU0));
		if (mxcsr)
			EmitLDMXCSR(Mem(&UnitControlWord(*this), 4));

		// XMM15: Q, pending Q, P, pending P.
		EmitSIMDMove_RM(SIMD::MOVAPS, xmm0, Mem(&vu.VI[REG_P]));
		EmitSIMDMove_RM(SIMD::MOVAPS, xmm15, Mem(&vu.VI[REG_Q]));
		EmitMOVD_XM(xmm1, Mem(&vu.qResult.UL, 4));
		// Gives Q, Q, P, P. Swapping lanes 0 and 1 around the scalar move then puts the pending Q
		// in lane 1.
		EmitSHUFPS(xmm15, xmm15, xmm0, 0);
		SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0xE1);
		EmitMOVSS3(xmm15, xmm15, xmm1);
		SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0xE1);
		if (unitIndex == 1)
		{
			EmitMOVD_XM(xmm1, Mem(&vu.pResult.UL, 4));
			// 0x1B reverses the lanes, so lane 3 can be replaced as lane 0 and put back. On VU0
			// lane 3 stays a copy of P.
			SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0x1B);
			EmitMOVSS3(xmm15, xmm15, xmm1);
			SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0x1B);
		}

		// MAC and clip instances are kept in memory during a run, in macInst and clipInst, unlike
		// the status instances.
		EmitSIMDMove_RM(SIMD::MOVUPS, xmm0, Mem(vu.microMacFlags));
		EmitSIMDMove_MR(SIMD::MOVAPS, Mem(macInst), xmm0);
		EmitSIMDMove_RM(SIMD::MOVUPS, xmm0, Mem(vu.microClipFlags));
		EmitSIMDMove_MR(SIMD::MOVAPS, Mem(clipInst), xmm0);
		EmitLoadStatusInstances(*this);
		EmitBranchIndirectReg(false, rax);

		// Blocks are entered by a jump and leave by jumping here. The stack frame is still in
		// place, and its end emits the register restore before the return.
		exitStub = GetCodePtr();
		if (mxcsr)
			EmitLDMXCSR(Mem(&EmuConfig.Cpu.FPUFPCR.bitmask, 4));
		EmitFastCall(reinterpret_cast<const void*>(unitIndex ? &mVUCleanUpVU1 : &mVUCleanUpVU0));
	}
	EmitRET();
}

void MicroVUState::GenerateXGDispatcher()
{
	VURegisters& vu = vuRegs[unitIndex];
	const bool mxcsr = NeedsControlWordSwitch(*this);
	startFuncXG = reinterpret_cast<MicroVUStartFn>(GetCodePtr());
	{
		ScopedStackFrame frame(false, true, 0);
		if (mxcsr)
			EmitLDMXCSR(Mem(&UnitControlWord(*this), 4));
		// A continued run resumes in the middle of a program: XMM15 comes whole from its save
		// slot, no entry is looked up, and the jump goes to the stored address.
		EmitSIMDMove_RM(SIMD::MOVAPS, xmm15, Mem(xmmSaveSlots[15]));
		EmitLoadStatusInstances(*this);
		EmitBranchIndirectMem(false, Mem(&xgResumeAddr, 8));

		exitStubXG = GetCodePtr();
		// The registers are about to be restored for the caller, so the status instances go back
		// to memory, where either dispatcher loads them on the next entry.
		for (int i = 0; i < 4; i++)
			EmitMOV_MR(Mem(&vu.microStatusFlags[i], 4), RegOperand{4, 12 + i});
		if (mxcsr)
			EmitLDMXCSR(Mem(&EmuConfig.Cpu.FPUFPCR.bitmask, 4));
	}
	EmitRET();
}

extern "C" {
__attribute__((ms_abi)) uint8_t* mVUGetProgramEntryVU0(uint32_t startPC, uint32_t cycles)
{
	return GetProgramEntry(microVU0, startPC, cycles);
}

__attribute__((ms_abi)) uint8_t* mVUGetProgramEntryVU1(uint32_t startPC, uint32_t cycles)
{
	return GetProgramEntry(microVU1, startPC, cycles);
}

__attribute__((ms_abi)) void mVUCleanUpVU0()
{
	CleanUp(microVU0);
}

__attribute__((ms_abi)) void mVUCleanUpVU1()
{
	CleanUp(microVU1);
}
}
