// EE recompiler: the COP0 translations. Count and the performance counters are brought up to date
// with the cycle counter of the block so far; Status and Config writes, the counter control and the
// TLB instructions call the EE core's routines with everything written back; an interrupt that ERET
// or EI enables is taken at the next block end, where the interpreter takes it.

#include "common/emitter/x86emitter.h"
#include "core/EE/interpreter/COP0.h"
#include "core/R5900.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/EE/HwRegisters.h"
#include "core/InstructionFields.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900Compile.h"
#include "core/x86/iR5900Templates.h"

#include <cstdint>

using namespace x86Emitter;

namespace RecCOP0
{
	namespace B = R5900::Interpreter::OpcodeImpl;

	int Rt() { return static_cast<int>(InstructionFields::Rt(cpuRegs.code)); }
	int Rd() { return static_cast<int>(InstructionFields::Rd(cpuRegs.code)); }

	constexpr uint32_t STATUS_READ_MASK = 0xF0C79C1Fu;
	constexpr uint32_t DMAC_PCR = 0x1000E020;

	uint32_t* Cop0Reg(int n)
	{
		return reinterpret_cast<uint32_t*>(&cpuRegs.CP0) + n;
	}

	IndirectOperand Mem32(const void* p) { return recHostMem(p, 4); }
	IndirectOperand Mem64(const void* p) { return recHostMem(p, 8); }

	// The EE core's routines, with the calling convention of generated code.
	void REC_CALL CallWriteStatus(uint32_t value) { cpuWriteStatus(value); }
	void REC_CALL CallWriteConfig(uint32_t value) { cpuWriteConfig(value); }
	void REC_CALL CallUpdatePerfCounters() { cpuUpdatePerfCounters(); }
	void REC_CALL CallWarnPerfEventModes() { cpuWarnPerfEventModes(); }
	void REC_CALL CallTLBR() { B::TLBR(); }
	void REC_CALL CallTLBP() { B::TLBP(); }
	void REC_CALL CallTLBWI() { B::TLBWI(); }
	void REC_CALL CallTLBWR() { B::TLBWR(); }
	void REC_CALL CallERET() { B::ERET(); }
	void REC_CALL CallEI() { B::EI(); }

	// rt = the sign-extended word at src (under mask); rt's upper half stays in the register file.
	void WriteRtFrom(int rt, const void* src, uint32_t mask = 0xFFFFFFFFu)
	{
		_releaseGPRtoXMMreg(rt, SlotReleaseFlushAndFree);
		const RegOperand r{8, _allocX86reg(X86SlotEEGpr, rt, SlotModeWrite)};
		recClearConst(rt);
		if (mask == 0xFFFFFFFFu)
		{
			EmitMOVSXD_RM(r, Mem32(src));
			return;
		}
		EmitMOV_RM(eax, Mem32(src));
		EmitGroup1_RI(ALU::AND, eax, static_cast<int32_t>(mask));
		EmitMOVSXD_RR(r, eax);
	}

	// Count catches up with the cycle counter (at least one count per read, as in the interpreter).
	void EmitCountUpdate()
	{
		recEmitCycleUpdate();
		EmitMOV_RR(eax, ecx);
		EmitGroup1_RM(ALU::SUB, eax, Mem32(&cpuRegs.lastCountUpdate));
		EmitMOV_RI(edx, 1);
		EmitTEST_RR(eax, eax);
		EmitCMOV_RR(Cond::E, eax, edx);
		EmitGroup1_MR(ALU::ADD, Mem32(Cop0Reg(9)), eax);
		EmitMOV_MR(Mem64(&cpuRegs.lastCountUpdate), rcx);
	}

	void CondBranch(bool onTrue, bool likely)
	{
		const uint32_t target = recCompilePC + (static_cast<uint32_t>(InstructionFields::Imm(cpuRegs.code)) << 2);
		const bool swapped = !likely && recSwapDelaySlotIfSafe(0, 0, 0, false);
		recFlushAllRegs();
		// The condition: every channel enabled in PCR has its STAT bit set.
		EmitMOV_RM(eax, Mem32(&psHu32(DMAC_PCR)));
		EmitMOV_RI(ecx, 0x3FF);
		EmitGroup3_R(ALU::NOT, eax);
		EmitGroup1_RM(ALU::OR, eax, Mem32(&psHu32(HwReg::D_STAT)));
		EmitGroup1_RR(ALU::AND, eax, ecx);
		EmitGroup1_RR(ALU::CMP, eax, ecx);
		int32_t* const not_taken = onTrue ? EmitJNE32() : EmitJE32();
		recEmitCondBranchTail(target, not_taken, likely, swapped);
	}

void recMFC0()
{
	const int rt = Rt(), rd = Rd();
	if (rd == 9)
	{
		EmitCountUpdate();
		if (rt != 0)
			WriteRtFrom(rt, Cop0Reg(9));
		return;
	}
	if (rt == 0 || rd == 24)
		return;
	if (rd == 25)
	{
		if (cpuRegs.code & 1)
		{
			recFlushForCall(RecFlushInterpreterCall & ~(RecFlushPC | RecFlushCode));
			recEmitCycleUpdate();
			EmitFastCall(reinterpret_cast<const void*>(&CallUpdatePerfCounters));
			WriteRtFrom(rt, (cpuRegs.code & 2) ? &cpuRegs.PCR1 : &cpuRegs.PCR0);
		}
		else
			WriteRtFrom(rt, &cpuRegs.PCCR);
		return;
	}
	// Status reads back through the mask of its implemented bits.
	WriteRtFrom(rt, Cop0Reg(rd), rd == 12 ? STATUS_READ_MASK : 0xFFFFFFFFu);
}

void recMTC0()
{
	const int rt = Rt(), rd = Rd();
	switch (rd)
	{
		case 9:
			recEmitCycleUpdate();
			recMoveGPRtoReg(eax, rt);
			EmitMOV_MR(Mem32(Cop0Reg(9)), eax);
			EmitMOV_MR(Mem64(&cpuRegs.lastCountUpdate), rcx);
			return;
		case 12:
		case 16:
			recFlushForCall(RecFlushInterpreterCall & ~(RecFlushPC | RecFlushCode));
			if (rd == 12)
				recEmitCycleUpdate();
			// No slot is taken between the flush and the call, which may destroy it.
			recMoveGPRtoReg(ecx, rt, false);
			EmitFastCall(reinterpret_cast<const void*>(rd == 12 ? &CallWriteStatus : &CallWriteConfig));
			return;
		case 24:
			return;
		case 25:
			if (cpuRegs.code & 1)
			{
				const int n = (cpuRegs.code >> 1) & 1;
				recEmitCycleUpdate();
				recMoveGPRtoReg(eax, rt);
				EmitMOV_MR(Mem32(n ? &cpuRegs.PCR1 : &cpuRegs.PCR0), eax);
				EmitMOV_MR(Mem64(&cpuRegs.lastPerfUpdate[n]), rcx);
			}
			else if ((cpuRegs.code & 0x3E) == 0)
			{
				recFlushForCall(RecFlushInterpreterCall & ~(RecFlushPC | RecFlushCode));
				recEmitCycleUpdate();
				EmitFastCall(reinterpret_cast<const void*>(&CallUpdatePerfCounters));
				recMoveGPRtoReg(eax, rt, false);
				EmitMOV_MR(Mem32(&cpuRegs.PCCR), eax);
				EmitFastCall(reinterpret_cast<const void*>(&CallWarnPerfEventModes));
			}
			return;
		default:
			recMoveGPRtoReg(eax, rt);
			EmitMOV_MR(Mem32(Cop0Reg(rd)), eax);
			return;
	}
}

void recBC0F() { CondBranch(false, false); }
void recBC0T() { CondBranch(true, false); }
void recBC0FL() { CondBranch(false, true); }
void recBC0TL() { CondBranch(true, true); }

void recTLBR() { recCallWithFullFlush(reinterpret_cast<const void*>(&CallTLBR)); }
void recTLBP() { recCallWithFullFlush(reinterpret_cast<const void*>(&CallTLBP)); }
void recTLBWI() { recCallWithFullFlush(reinterpret_cast<const void*>(&CallTLBWI)); }
void recTLBWR() { recCallWithFullFlush(reinterpret_cast<const void*>(&CallTLBWR)); }

// The interpreter tests for interrupts at branches, not at ERET or EI: an interrupt that they enable
// is taken at the next block end's event test, where the interpreter takes it.
void recERET()
{
	recEmitCycleUpdate();
	recCallWithFullFlush(reinterpret_cast<const void*>(&CallERET));
	// On at the PC that ERET set, without an event test.
	EmitGroup1_MI(ALU::ADD, Mem64(&cpuRegs.cycle), static_cast<int32_t>(recScaleBlockCycles()));
	EmitJumpToAddress(Cond::Always, recDispatchByPC);
	recBranchKind = 1;
}

void recEI()
{
	recEmitCycleUpdate();
	recCallWithFullFlush(reinterpret_cast<const void*>(&CallEI));
}

void recDI()
{
	// EIE is cleared in kernel mode, or with EXL, ERL or EDI set.
	EmitMOV_RM(eax, Mem32(Cop0Reg(12)));
	EmitTEST_RI(eax, 0x20006);
	int8_t* const allowed = EmitJNE8();
	EmitTEST_RI(eax, 0x18);
	int8_t* const user = EmitJNE8();
	PatchJump8(allowed);
	EmitGroup1_RI(ALU::AND, eax, ~0x10000);
	EmitMOV_MR(Mem32(Cop0Reg(12)), eax);
	PatchJump8(user);
}

} // namespace RecCOP0

RecTranslation recLookupCOP0Translation(uint32_t word)
{
	using namespace RecCOP0;
	if ((word >> 26) != 16)
		return nullptr;
	switch ((word >> 21) & 31)
	{
		case 0: return recMFC0;
		case 4: return recMTC0;
		case 8:
			switch ((word >> 16) & 31)
			{
				case 0: return recBC0F;
				case 1: return recBC0T;
				case 2: return recBC0FL;
				case 3: return recBC0TL;
				default: return nullptr;
			}
		case 16:
			switch (word & 0x3F)
			{
				case 0x01: return recTLBR;
				case 0x02: return recTLBWI;
				case 0x06: return recTLBWR;
				case 0x08: return recTLBP;
				case 0x18: return recERET;
				case 0x38: return recEI;
				case 0x39: return recDI;
				default: return nullptr;
			}
		default: return nullptr;
	}
}
