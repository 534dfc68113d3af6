// EE recompiler: the COP2 instructions. The macro arithmetic goes to microVU0's op routines
// (microVU_Macro.cpp); this file decodes the COP2 word, brings a running VU0 program up to date
// where the analysis asks for it, and translates the moves between the EE's and VU0's registers,
// the branches on VU1's running bit, the micro-program calls and the quadword loads and stores.
// What a move leaves in a register is what the interpreter's COP2 leaves there.

#include "core/InstructionFields.h"
#include "core/x86/iR5900Compile.h"

#include "common/Console.h"
#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/R5900.h"
#include "core/VIF/VifCommands.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUprogram.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900Templates.h"
#include "core/x86/microVU_Macro.h"
#include "core/x86/recVTLB.h"

#include <cstdint>

using namespace x86Emitter;

namespace RecCOP2
{
	constexpr uint32_t VU0_RUNNING = 1u << 0;
	constexpr uint32_t VU1_RUNNING = 1u << 8;
	constexpr int ECX_ID = 1;

	uint32_t Code() { return cpuRegs.code; }
	int FieldRs() { return static_cast<int>(InstructionFields::Rs(cpuRegs.code)); }
	int FieldRt() { return static_cast<int>(InstructionFields::Rt(cpuRegs.code)); }
	int FieldRd() { return static_cast<int>(InstructionFields::Rd(cpuRegs.code)); }
	int32_t Offset() { return InstructionFields::Imm(cpuRegs.code); }
	bool Interlocked() { return (cpuRegs.code & 1) != 0; }
	// Whether a register's usage byte says a later instruction of the block reads it.
	bool UsedLater(uint8_t usage) { return (usage & (EEInfoUsed | EEInfoLastUse)) == EEInfoUsed; }
	uint16_t Record() { return recCurInstInfo ? recCurInstInfo->info : 0; }

	IndirectOperand VIMem(int reg) { return recHostMem(&VU0.VI[reg].UL, 4, rcx); }
	RegOperand R64(int reg) { return RegOperand{8, reg}; }
	RegOperand R32(int reg) { return RegOperand{4, reg}; }
	RegOperand X(int reg) { return RegOperand{16, reg}; }

	// Host routines called from translated code.
	void REC_CALL CallVU0Finish() { vu0Finish(); }
	void REC_CALL CallVU0RunElapsed(uint32_t interlocked) { vu0RunElapsed(vu0Provider, interlocked != 0); }
	void REC_CALL CallFBRST(uint32_t value)
	{
		// As the interpreter's CTC2: the kept bits first, then the resets they ask for.
		VU0.VI[REG_FBRST].UL = value & 0xC0C;
		if (value & 0x001)
			Console::Error("fixme: VU0 Force Break");
		if (value & 0x002)
			vu0ResetRegs();
		if (value & 0x100)
			Console::Error("fixme: VU1 Force Break");
		if (value & 0x200)
			vu1ResetRegs();
	}
	void REC_CALL CallCMSAR1(uint32_t value)
	{
		vu1Finish(true);
		vu1ExecMicro(value & 0xFFFF);
	}

	void EmitCallWithArg(const void* f, uint32_t arg)
	{
		EmitMOV_RI(ecx, arg);
		EmitFastCall(f);
	}

	// TEST of VU0's running bit; the returned jump is taken when VU0 is not running.
	int32_t* EmitJumpUnlessVU0Running()
	{
		EmitTEST_MI(VIMem(REG_VPU_STAT), VU0_RUNNING);
		return EmitJE32();
	}

	// RAX = the EE's cycle brought up to date minus VU0's (and its next block under the sync game fixes).
	void EmitVU0Lag()
	{
		EmitMOV_RR(rax, rcx);
		EmitGroup1_RM(ALU::SUB, rax, recHostMem(&VU0.cycle, 8, rcx));
		if (EmuConfig.Gamefixes.VUSyncHack || EmuConfig.Gamefixes.FullVU0SyncHack)
			EmitGroup1_RM(ALU::SUB, rax, recHostMem(&VU0.nextBlockCycles, 8, rcx));
	}

	// The interlock of the four moves (bit 0 of the word).
	void mVUMacroInterlock(bool mBitSync)
	{
		if (!Interlocked())
			return;
		recBlockVU0Synced = true;
		if (!(Record() & EEInfoCop2SyncVU0))
			return;
		recFlushForCall(RecFlushFreeXMM | RecFlushFreeVU0);
		recEmitCycleUpdate();
		int32_t* const idle = EmitJumpUnlessVU0Running();
		if (mBitSync)
		{
			EmitVU0Lag();
			EmitGroup1_RI(ALU::CMP, rax, 4);
			int32_t* const near = EmitJump32(Cond::L, 0);
			EmitCallWithArg(reinterpret_cast<const void*>(&CallVU0RunElapsed), recBlockVU0Synced ? 1 : 0);
			PatchJump32(near);
			EmitFastCall(reinterpret_cast<const void*>(&vu0FinishMBitSync));
		}
		else
			EmitFastCall(reinterpret_cast<const void*>(&CallVU0Finish));
		PatchJump32(idle);
	}

	void EmitFinishVU0()
	{
		recFlushForCall(RecFlushFreeXMM | RecFlushFreeVU0);
		int32_t* const idle = EmitJumpUnlessVU0Running();
		EmitFastCall(reinterpret_cast<const void*>(&CallVU0Finish));
		PatchJump32(idle);
	}

	// VU0 run up to the EE's cycle when it is 4 or more behind.
	void mVUMacroSyncVU0()
	{
		recFlushForCall(RecFlushFreeXMM | RecFlushFreeVU0);
		recEmitCycleUpdate();
		int32_t* const idle = EmitJumpUnlessVU0Running();
		EmitVU0Lag();
		EmitGroup1_RI(ALU::CMP, rax, 4);
		int32_t* const near = EmitJump32(Cond::L, 0);
		EmitCallWithArg(reinterpret_cast<const void*>(&CallVU0RunElapsed), recBlockVU0Synced ? 1 : 0);
		PatchJump32(near);
		PatchJump32(idle);
	}

	// Without the interlock bit (and for LQC2 and SQC2): the synchronisation the analysis asks for.
	void EmitSyncByRecord()
	{
		const uint16_t record = Record();
		if (record & EEInfoCop2SyncVU0)
			mVUMacroSyncVU0();
		else if (record & EEInfoCop2FinishVU0)
			EmitFinishVU0();
	}

	void EmitMoveSync(bool mBitSync)
	{
		mVUMacroInterlock(mBitSync);
		if (!Interlocked())
			EmitSyncByRecord();
	}

	// A VI register cached by the register cache is written back (kept).
	void FlushCachedVI(int reg)
	{
		for (int i = 0; i < 16; i++)
		{
			x86RegSlot& slot = x86regs[i];
			if (slot.inuse && slot.type == X86SlotVuInt && slot.reg == reg && (slot.mode & SlotModeWrite))
			{
				_writebackX86reg(i);
				slot.mode &= ~SlotModeWrite;
			}
		}
		const int xmm = (reg == REG_I) ? _checkXMMreg(XmmSlotVuVector, 33, 0) : -1;
		if (xmm >= 0)
			_flushXMMreg(xmm);
	}

	// A VI register about to be overwritten in memory: every cached copy is dropped.
	void DiscardCachedVI(int reg)
	{
		for (int i = 0; i < 16; i++)
		{
			const x86RegSlot& slot = x86regs[i];
			if (slot.inuse && slot.type == X86SlotVuInt && slot.reg == reg)
				_discardX86reg(i);
		}
		if (reg == REG_I)
		{
			const int xmm = _checkXMMreg(XmmSlotVuVector, 33, 0);
			if (xmm >= 0)
				_discardXMMreg(xmm);
		}
	}

	void Branch(bool onRunning, bool likely)
	{
		const uint32_t target = recCompilePC + (static_cast<uint32_t>(Offset()) << 2);
		const bool swapped = !likely && recSwapDelaySlotIfSafe(0, 0, 0, false);
		recFlushAllRegs();
		EmitTEST_MI(VIMem(REG_VPU_STAT), VU1_RUNNING);
		int32_t* const not_taken = onRunning ? EmitJE32() : EmitJNE32();
		recEmitCondBranchTail(target, not_taken, likely, swapped);
	}

	// The loaded quadword's register (none for VF0: the access is made, the value dropped).
	int s_lqc2_ft = 0;
	int DestVF()
	{
		return _allocVFtoXMMreg(s_lqc2_ft, SlotModeWrite);
	}

	bool ConstAddress(uint32_t* address)
	{
		if (!recIsConst(FieldRs()))
			return false;
		*address = (static_cast<uint32_t>(recConstValues[FieldRs()]) + static_cast<uint32_t>(Offset())) & ~15u;
		return true;
	}

	void AddressToEcx()
	{
		_releaseX86regOperand(rcx);
		if (FieldRs() == 0)
			EmitMOV_RI(ecx, static_cast<uint32_t>(Offset()));
		else
		{
			recMoveGPRtoReg(ecx, FieldRs());
			if (Offset() != 0)
				EmitGroup1_RI(ALU::ADD, ecx, Offset());
		}
		EmitGroup1_RI(ALU::AND, ecx, static_cast<int32_t>(0xFFFFFFF0u));
	}
} // namespace RecCOP2

using namespace RecCOP2;

void recCOP2_Unknown()
{
	Console::Error("Cop2 bad opcode: %x", Code());
}

void recQMFC2()
{
	EmitMoveSync(false);
	const int rt = FieldRt();
	if (rt == 0)
		return;
	const int rd = FieldRd();
	const int x = _allocVFtoXMMreg(rd, SlotModeRead);
	recClearConst(rt);
	_releaseGPRtoX86reg(rt, SlotReleaseDiscard);
	if (!UsedLater(recCurInstInfo ? recCurInstInfo->vf[rd] : 0))
	{
		// The register becomes the GPR's (the VF register's value stored first when it is newer).
		const int old = _checkXMMreg(XmmSlotEEGpr, rt, 0);
		if (old >= 0)
			_discardXMMreg(old);
		_assignXMMslot(x, XmmSlotEEGpr, rt, SlotModeRead | SlotModeWrite, true);
		return;
	}
	const int d = _allocGPRtoXMMreg(rt, SlotModeWrite);
	EmitSIMDMove_RR(SIMD::MOVAPS, X(d), X(x));
}

void recQMTC2()
{
	EmitMoveSync(true);
	const int rd = FieldRd(), rt = FieldRt();
	if (rd == 0)
		return;
	if (rt == 0)
	{
		const int e = _allocVFtoXMMreg(rd, SlotModeWrite);
		SIMD::PXOR.Emit3(X(e), X(e), X(e));
		return;
	}
	const int c = _allocGPRtoXMMreg(rt, SlotModeRead);
	if (c != 15 && !UsedLater(recCurInstInfo ? recCurInstInfo->gpr[rt] : 0))
	{
		// The register becomes VF[rd]'s (the GPR's value stored first when it is newer).
		const int old = _checkXMMreg(XmmSlotVuVector, rd, 0);
		if (old >= 0)
			_discardXMMreg(old);
		_assignXMMslot(c, XmmSlotVuVector, rd, SlotModeRead | SlotModeWrite, true);
		return;
	}
	const int e = _allocVFtoXMMreg(rd, SlotModeWrite);
	EmitSIMDMove_RR(SIMD::MOVAPS, X(e), X(c));
}

void recCFC2()
{
	EmitMoveSync(false);
	const int rt = FieldRt(), rd = FieldRd();
	if (rt == 0)
		return;
	FlushCachedVI(rd);
	const int r = _allocX86reg(X86SlotEEGpr, rt, SlotModeWrite);
	if (rd == 0)
		EmitGroup1_RR(ALU::XOR, R32(r), R32(r));
	else if (rd == REG_R)
	{
		EmitMOV_RM(R32(r), VIMem(rd));
		EmitGroup1_RI(ALU::AND, R32(r), 0x7FFFFF);
	}
	else
		EmitMOVSXD_RM(R64(r), VIMem(rd));
}

void recCTC2()
{
	EmitMoveSync(true);
	const int rd = FieldRd(), rt = FieldRt();
	switch (rd)
	{
		case 0:
		case REG_MAC_FLAG:
		case REG_TPC:
		case REG_VPU_STAT:
			return; // read only
		case REG_R:
			recMoveGPRtoReg(eax, rt);
			EmitGroup1_RI(ALU::AND, eax, 0x7FFFFF);
			EmitGroup1_RI(ALU::OR, eax, 0x3F800000);
			EmitMOV_MR(VIMem(REG_R), eax);
			return;
		case REG_CLIP_FLAG:
			recMoveGPRtoReg(eax, rt);
			EmitMOV_MR(VIMem(REG_CLIP_FLAG), eax);
			EmitMOV_MR(recHostMem(&VU0.clipFlag, 4, rcx), eax);
			return;
		case REG_FBRST:
			recFlushForCall(RecFlushFreeVU0);
			recMoveGPRtoReg(ecx, rt, false);
			EmitFastCall(reinterpret_cast<const void*>(&CallFBRST));
			return;
		case REG_CMSAR1:
			recFlushForCall(RecFlushFreeVU0);
			recMoveGPRtoReg(ecx, rt, false);
			EmitFastCall(reinterpret_cast<const void*>(&CallCMSAR1));
			return;
		default:
			// The integer registers take all 32 bits, as the interpreter stores them.
			DiscardCachedVI(rd);
			recStoreGPRtoMem(VIMem(rd), rt);
			return;
	}
}

void recBC2F() { Branch(false, false); }
void recBC2T() { Branch(true, false); }
void recBC2FL() { Branch(false, true); }
void recBC2TL() { Branch(true, true); }

namespace
{
	void CallMicro(const void* entry)
	{
		recFlushForCall(RecFlushFreeXMM | RecFlushFreeVU0);
		EmitGroup1_MI(ALU::ADD, recHostMem(&cpuRegs.cycle, 8), static_cast<int32_t>(recScaleBlockCycles()));
		recCallWithFullFlush(entry);
	}
} // namespace

void recVCALLMS() { CallMicro(reinterpret_cast<const void*>(&vu0CallMS)); }
void recVCALLMSR() { CallMicro(reinterpret_cast<const void*>(&vu0CallMSR)); }

void recLQC2()
{
	EmitSyncByRecord();
	const int ft = FieldRt();
	s_lqc2_ft = ft;
	const vtlbDestination dest = ft != 0 ? DestVF : nullptr;
	uint32_t address;
	if (ConstAddress(&address))
	{
		vtlb_EmitLoadQuadConst(128, address, dest);
		return;
	}
	AddressToEcx();
	vtlb_EmitLoadQuadDynamic(128, ECX_ID, dest);
}

void recSQC2()
{
	EmitSyncByRecord();
	const int value = _allocVFtoXMMreg(FieldRt(), SlotModeRead);
	uint32_t address;
	if (ConstAddress(&address))
	{
		vtlb_EmitStoreConst(128, false, address, value);
		return;
	}
	AddressToEcx();
	vtlb_EmitStoreDynamic(128, false, ECX_ID, value);
}

void recCOP2_SPECIAL1()
{
	if (Record() & (EEInfoCop2SyncVU0 | EEInfoCop2FinishVU0))
		EmitFinishVU0();
	const uint32_t index = Code() & 0x3F;
	if (index == 56)
		recVCALLMS();
	else if (index == 57)
		recVCALLMSR();
	else if (index >= 60)
		recCOP2_SPECIAL2();
	else if (!recCOP2MacroSpecial1(index))
		recCOP2_Unknown();
}

void recCOP2_SPECIAL2()
{
	if (!recCOP2MacroSpecial2(((Code() >> 6) & 0x1F) * 4 + (Code() & 3)))
		recCOP2_Unknown();
}

void recCOP2_BC2()
{
	switch (FieldRt())
	{
		case 0: recBC2F(); break;
		case 1: recBC2T(); break;
		case 2: recBC2FL(); break;
		case 3: recBC2TL(); break;
		default: recCOP2_Unknown(); break;
	}
}

void recCOP2()
{
	switch (FieldRs())
	{
		case 1: recQMFC2(); break;
		case 2: recCFC2(); break;
		case 5: recQMTC2(); break;
		case 6: recCTC2(); break;
		case 8: recCOP2_BC2(); break;
		default:
			if (FieldRs() >= 16)
				recCOP2_SPECIAL1();
			else
				recCOP2_Unknown();
			break;
	}
}

RecTranslation recLookupCOP2Translation(uint32_t word)
{
	switch (word >> 26)
	{
		case 18: return recCOP2;
		case 54: return recLQC2;
		case 62: return recSQC2;
		default: return nullptr;
	}
}
