// COP2 transfers, branches and micro-program calls (see COP2.h).

#include "core/VU/COP2.h"

#include "common/Console.h"
#include "core/InstructionFields.h"
#include "core/R5900.h"
#include "core/VU/VU.h"
#include "core/VU/VUmacro.h"
#include "core/VU/VUprogram.h"

#include <cstring>

namespace
{
	constexpr uint32_t VU0_RUNNING = 1u << 0;
	constexpr uint32_t VU1_RUNNING = 1u << 8;
	constexpr uint32_t INTERLOCK = 1u << 0;

	void (*s_branchTo)(uint32_t target) = nullptr;

	uint32_t Rt() { return InstructionFields::Rt(cpuRegs.code); }
	uint32_t Fs() { return InstructionFields::Fs(cpuRegs.code); }

	// VU0's own VI29 carries the run bits of both units, bit 0 for VU0 and bit 8 for VU1, so the
	// VU1 branches read it here too.
	uint32_t VpuStat()
	{
		return VU0.VI[REG_VPU_STAT].UL;
	}

	// The interlocked reads wait for VU0's program to end.
	void FinishForInterlockedRead()
	{
		if ((cpuRegs.code & INTERLOCK) && (VpuStat() & VU0_RUNNING))
			vu0Finish();
	}

	void NoOp() {}

	// The PC already points at the delay slot: a branch at 0x1000 with immediate 3 goes to 0x1004
	// + 12 = 0x1010. A likely branch that is not taken skips its delay slot, here continuing at
	// 0x1008.
	void Branch(bool taken, bool likely)
	{
		if (taken)
		{
			Console::WriteLn("VU0 Macro Branch");
			const int32_t offset = InstructionFields::Imm(cpuRegs.code);
			const uint32_t target = cpuRegs.pc + static_cast<uint32_t>(offset * 4);
			if (s_branchTo)
				s_branchTo(target);
			else
				cpuRegs.pc = target;
		}
		else if (likely)
		{
			cpuRegs.pc += 4;
		}
	}

	bool VU1Running()
	{
		return (VpuStat() & VU1_RUNNING) != 0;
	}
} // namespace

void cop2SetBranchHandler(void (*branch_to)(uint32_t target))
{
	s_branchTo = branch_to;
}

void cop2QMFC2()
{
	vu0CatchUp();
	FinishForInterlockedRead();
	const uint32_t rt = Rt();
	// GPR 0 must stay zero, so the move is dropped, but only after VU0 has been brought up to
	// time.
	if (rt != 0)
		std::memcpy(&cpuRegs.GPR[rt], &VU0.VF[Fs()], 16);
}

void cop2CFC2()
{
	vu0CatchUp();
	FinishForInterlockedRead();
	const uint32_t rt = Rt();
	if (rt == 0)
		return;
	const uint32_t fs = Fs();
	const uint32_t value = VU0.VI[fs].UL;
	// R gives back only its 23 fraction bits, zero-extended. Other registers are sign-extended to
	// 64 bits, so 0x80000000 becomes 0xFFFFFFFF80000000. The upper half of the GPR is left alone.
	if (fs == REG_R)
		cpuRegs.GPR[rt].UD[0] = value & 0x7FFFFF;
	else
		cpuRegs.GPR[rt].SD[0] = static_cast<int32_t>(value);
}

void cop2QMTC2()
{
	vu0CatchUp();
	if (cpuRegs.code & INTERLOCK)
		vu0WaitInterlock();
	const uint32_t fs = Fs();
	// VF0 is constant (0, 0, 0, 1), so a write to it is discarded.
	if (fs != 0)
		std::memcpy(&VU0.VF[fs], &cpuRegs.GPR[Rt()], 16);
}

void cop2CTC2()
{
	vu0CatchUp();
	if (cpuRegs.code & INTERLOCK)
		vu0WaitInterlock();
	const uint32_t fs = Fs();
	const uint32_t v = cpuRegs.GPR[Rt()].UL[0];
	switch (fs)
	{
		case 0: // VI0
		case REG_MAC_FLAG:
		case REG_TPC:
		case REG_VPU_STAT:
			break; // read only
		case REG_CLIP_FLAG:
			VU0.VI[fs].UL = v;
			// The clip flag also lives outside the VI file; both copies must change together.
			VU0.clipFlag = v;
			break;
		case REG_R:
			// Forcing the exponent of 1.0 keeps R a single in [1, 2): 0x400000 is stored as
			// 0x3FC00000, which is 1.5.
			VU0.VI[fs].UL = (v & 0x7FFFFF) | 0x3F800000;
			break;
		case REG_FBRST:
			// Only bits 2, 3, 10 and 11 are kept; the break and reset bits act once and read back
			// as zero. Writing 0x20E stores 0x00C and clears the run state of both units.
			VU0.VI[fs].UL = v & 0xC0C;
			if (v & 0x001)
				Console::Error("fixme: VU0 Force Break");
			if (v & 0x002)
				vu0ClearRunState();
			if (v & 0x100)
				Console::Error("fixme: VU1 Force Break");
			if (v & 0x200)
				vu1ClearRunState();
			break;
		case REG_CMSAR1:
			// VU1's program runs to its end (the EE waits for it), then the new one starts; VI31 is
			// not written.
			vu1Finish(true);
			vu1ExecMicro(cpuRegs.GPR[Rt()].UL[0] & 0xFFFF);
			break;
		default:
			VU0.VI[fs].UL = v;
			break;
	}
}

void cop2BC2F()
{
	Branch(!VU1Running(), false);
}

void cop2BC2T()
{
	Branch(VU1Running(), false);
}

void cop2BC2FL()
{
	Branch(!VU1Running(), true);
}

void cop2BC2TL()
{
	Branch(VU1Running(), true);
}

void cop2VCALLMS()
{
	vu0Finish();
	vu0ExecMicro((cpuRegs.code >> 6) & 0x7FFF);
}

void cop2VCALLMSR()
{
	vu0Finish();
	vu0ExecMicro(VU0.VI[REG_CMSAR0].UL & 0xFFFF);
}

void VU_GENERATED_CODE_CALL vu0CallMS()
{
	cop2VCALLMS();
}

void VU_GENERATED_CODE_CALL vu0CallMSR()
{
	cop2VCALLMSR();
}

void cop2BranchDispatch()
{
	// The five-bit rt field cannot exceed 31, so it needs no bounds check against the 32 entries.
	cop2BranchTable[Rt()]();
}

void cop2SpecialDispatch()
{
	if (VpuStat() & VU0_RUNNING)
		vu0Finish();
	cop2Special1Table[cpuRegs.code & 0x3F]();
}

// Unused slots hold NoOp rather than null, because callers jump through the entry without testing
// it.
const Cop2Handler cop2Table[32] = {
	NoOp, cop2QMFC2, cop2CFC2, NoOp, NoOp, cop2QMTC2, cop2CTC2, NoOp, //
	cop2BranchDispatch, NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, //
	cop2SpecialDispatch, cop2SpecialDispatch, cop2SpecialDispatch, cop2SpecialDispatch, //
	cop2SpecialDispatch, cop2SpecialDispatch, cop2SpecialDispatch, cop2SpecialDispatch, //
	cop2SpecialDispatch, cop2SpecialDispatch, cop2SpecialDispatch, cop2SpecialDispatch, //
	cop2SpecialDispatch, cop2SpecialDispatch, cop2SpecialDispatch, cop2SpecialDispatch, //
};

const Cop2Handler cop2BranchTable[32] = {
	cop2BC2F, cop2BC2T, cop2BC2FL, cop2BC2TL, NoOp, NoOp, NoOp, NoOp, //
	NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, //
	NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, //
	NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, NoOp, //
};
