// EE recompiler: the integer translations. Immediate and register ALU operations, compares,
// conditional moves and shifts go through the operand templates, which fold known operands at
// compile time; the multiply and divide pipelines (the forms ending in 1 use the upper halves of HI
// and LO) compute their corner cases inline, so no host division ever faults. The forms that trap on
// signed overflow test for it first and leave through their interpreter routine when it happens.

#include "common/emitter/x86emitter.h"
#include "core/R5900.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/InstructionFields.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900Compile.h"
#include "core/x86/iR5900Templates.h"

#include <cstdint>

using namespace x86Emitter;

namespace RecArith
{
	int Rs() { return static_cast<int>(InstructionFields::Rs(cpuRegs.code)); }
	int Rt() { return static_cast<int>(InstructionFields::Rt(cpuRegs.code)); }
	int Rd() { return static_cast<int>(InstructionFields::Rd(cpuRegs.code)); }
	uint32_t Sa() { return InstructionFields::Sa(cpuRegs.code); }
	int64_t SImm() { return InstructionFields::Imm(cpuRegs.code); }
	uint64_t ZImm() { return InstructionFields::ImmU(cpuRegs.code); }

	RegOperand R64(int reg) { return RegOperand{8, reg}; }
	RegOperand R32(int reg) { return RegOperand{4, reg}; }

	uint64_t Sext32(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

	uint64_t& ConstOf(int gpr) { return recConstValues[gpr]; }

	// --- Overflow traps ------------------------------------------------------------------------

	// ADD, ADDI, DADD, DADDI, SUB and DSUB raise an overflow exception without writing their
	// destination (r0 included): the sum is tried in scratch registers first. b_gpr < 0 takes imm.
	// A difference is tested as the sum of rs and the negated rt, as the interpreter tests it: the
	// negation of the most negative value is that value again, so rs - MIN overflows when rs is
	// negative and not when it is not.
	void EmitOverflowTrap(bool wide, bool subtract, int a_gpr, int b_gpr, int64_t imm)
	{
		const bool a_const = recIsConst(a_gpr);
		const bool b_const = b_gpr < 0 || recIsConst(b_gpr);
		if (a_const && b_const)
		{
			const uint64_t a = ConstOf(a_gpr);
			const uint64_t b = (b_gpr < 0 ? static_cast<uint64_t>(imm) : ConstOf(b_gpr)) * (subtract ? ~0ull : 1);
			const uint64_t r = a + b;
			// Signed overflow: operands of one sign whose sum has the other sign.
			const uint64_t x = ~(a ^ b) & (a ^ r);
			const bool overflow = ((wide ? x : static_cast<uint32_t>(x)) >> (wide ? 63 : 31)) != 0;
			if (overflow)
				recEmitInterpreterExit();
			return;
		}
		const RegOperand a = wide ? rax : eax;
		const RegOperand b = wide ? rcx : ecx;
		if (wide)
			recMoveGPRtoReg64(rax, a_gpr);
		else
			recMoveGPRtoReg(eax, a_gpr);
		if (b_gpr < 0)
			EmitGroup1_RI(ALU::ADD, a, static_cast<int32_t>(imm));
		else
		{
			if (wide)
				recMoveGPRtoReg64(rcx, b_gpr);
			else
				recMoveGPRtoReg(ecx, b_gpr);
			if (subtract)
				EmitGroup3_R(ALU::NEG, b);
			EmitGroup1_RR(ALU::ADD, a, b);
		}
		int32_t* const fine = EmitJump32(Cond::NO, 0);
		recEmitInterpreterExit();
		PatchJump32(fine);
	}

	// --- Immediate forms -----------------------------------------------------------------------

	enum class ImmOp
	{
		Add32,
		Add64,
		Slt,
		Sltu,
		And,
		Or,
		Xor,
	};

	uint64_t FoldImm(ImmOp op, uint64_t s)
	{
		const uint64_t simm = static_cast<uint64_t>(SImm()), zimm = ZImm();
		switch (op)
		{
			case ImmOp::Add32: return Sext32(static_cast<uint32_t>(s + simm));
			case ImmOp::Add64: return s + simm;
			case ImmOp::Slt: return static_cast<int64_t>(s) < static_cast<int64_t>(simm) ? 1 : 0;
			case ImmOp::Sltu: return s < simm ? 1 : 0;
			case ImmOp::And: return s & zimm;
			case ImmOp::Or: return s | zimm;
			case ImmOp::Xor: return s ^ zimm;
		}
		return 0;
	}

	template <ImmOp Op>
	void ImmConst(int)
	{
		ConstOf(Rt()) = FoldImm(Op, ConstOf(Rs()));
	}

	// rs is read into a scratch register first: rt's register may be rs's (renamed or the same guest
	// register).
	template <ImmOp Op>
	void ImmGeneral(int info)
	{
		const RegOperand t = R64(RecInfoRegT(info));
		const int32_t simm = static_cast<int32_t>(SImm());
		const int32_t zimm = static_cast<int32_t>(ZImm());
		switch (Op)
		{
			case ImmOp::Add32:
				recMoveGPRtoReg(eax, Rs());
				if (simm != 0)
					EmitGroup1_RI(ALU::ADD, eax, simm);
				EmitMOVSXD_RR(t, eax);
				break;
			case ImmOp::Add64:
				recMoveGPRtoReg64(rax, Rs());
				if (simm != 0)
					EmitGroup1_RI(ALU::ADD, rax, simm);
				EmitMOV_RR(t, rax);
				break;
			case ImmOp::Slt:
			case ImmOp::Sltu:
				recMoveGPRtoReg64(rax, Rs());
				EmitGroup1_RI(ALU::CMP, rax, simm);
				EmitSET(Op == ImmOp::Slt ? Cond::L : Cond::B, al);
				EmitMOVX8_RR(false, R32(t.id), al);
				break;
			case ImmOp::And:
				if (zimm == 0)
				{
					EmitGroup1_RR(ALU::XOR, R32(t.id), R32(t.id));
					break;
				}
				recMoveGPRtoReg(eax, Rs());
				EmitGroup1_RI(ALU::AND, eax, zimm);
				EmitMOV_RR(R32(t.id), eax);
				break;
			case ImmOp::Or:
			case ImmOp::Xor:
				recMoveGPRtoReg64(rax, Rs());
				if (zimm != 0)
					EmitGroup1_RI(Op == ImmOp::Or ? ALU::OR : ALU::XOR, rax, zimm);
				EmitMOV_RR(t, rax);
				break;
		}
	}

	template <ImmOp Op>
	void CompileImm(int flags)
	{
		recCompileRtRsImm(ImmConst<Op>, ImmGeneral<Op>, RecOpReadS | flags);
	}

	// --- Register forms ------------------------------------------------------------------------

	enum class RegOp
	{
		Add32,
		Add64,
		Sub32,
		Sub64,
		And,
		Or,
		Xor,
		Nor,
		Slt,
		Sltu,
	};

	uint64_t FoldReg(RegOp op, uint64_t s, uint64_t t)
	{
		switch (op)
		{
			case RegOp::Add32: return Sext32(static_cast<uint32_t>(s + t));
			case RegOp::Add64: return s + t;
			case RegOp::Sub32: return Sext32(static_cast<uint32_t>(s - t));
			case RegOp::Sub64: return s - t;
			case RegOp::And: return s & t;
			case RegOp::Or: return s | t;
			case RegOp::Xor: return s ^ t;
			case RegOp::Nor: return ~(s | t);
			case RegOp::Slt: return static_cast<int64_t>(s) < static_cast<int64_t>(t) ? 1 : 0;
			case RegOp::Sltu: return s < t ? 1 : 0;
		}
		return 0;
	}

	template <RegOp Op>
	void RegConst(int)
	{
		ConstOf(Rd()) = FoldReg(Op, ConstOf(Rs()), ConstOf(Rt()));
	}

	bool Is32(RegOp op) { return op == RegOp::Add32 || op == RegOp::Sub32; }

	// Which of the template's forms a generator was called as: the form tells which source is a
	// constant without a host register. That source may also be the destination, whose constant bit
	// the template has cleared by now, so its value is taken from recConstValues, never through
	// recMoveGPRtoReg (which would read the destination's register, not loaded yet).
	enum class Form
	{
		General,
		ConstS,
		ConstT,
	};

	void OperandToReg(RegOperand dst, int gpr, bool constant, bool wide)
	{
		if (constant && gpr != 0)
		{
			if (wide)
				EmitMOV64_RI(dst.WithSize(8), static_cast<int64_t>(ConstOf(gpr)));
			else
				EmitMOV_RI(dst.WithSize(4), static_cast<uint32_t>(ConstOf(gpr)));
		}
		else if (wide)
			recMoveGPRtoReg64(dst, gpr);
		else
			recMoveGPRtoReg(dst, gpr);
	}

	// Both sources are read into RAX and RCX before rd's register is written, which covers every
	// sharing of host registers between the operands; a constant becomes an immediate.
	template <RegOp Op, Form F>
	void RegGeneral(int info)
	{
		const RegOperand d = R64(RecInfoRegD(info));
		const int rs = Rs(), rt = Rt();
		if (rs == rt && (Op == RegOp::Sub32 || Op == RegOp::Sub64 || Op == RegOp::Xor))
		{
			EmitGroup1_RR(ALU::XOR, R32(d.id), R32(d.id));
			return;
		}
		// In the general form a source still marked constant is not the destination: its value holds.
		const bool t_const = F == Form::ConstT || (F == Form::General && recIsConst(rt));
		const bool t_imm = t_const && static_cast<int64_t>(ConstOf(rt)) == static_cast<int32_t>(ConstOf(rt));
		OperandToReg(rax, rs, F == Form::ConstS, !Is32(Op));
		const RegOperand a = Is32(Op) ? eax : rax;
		const RegOperand b = Is32(Op) ? ecx : rcx;
		if (!t_imm)
			OperandToReg(rcx, rt, F == Form::ConstT, !Is32(Op));
		const auto combine = [&](int alu) {
			if (t_imm)
				EmitGroup1_RI(alu, a, static_cast<int32_t>(ConstOf(rt)));
			else
				EmitGroup1_RR(alu, a, b);
		};
		switch (Op)
		{
			case RegOp::Add32: combine(ALU::ADD); EmitMOVSXD_RR(d, eax); return;
			case RegOp::Sub32: combine(ALU::SUB); EmitMOVSXD_RR(d, eax); return;
			case RegOp::Add64: combine(ALU::ADD); break;
			case RegOp::Sub64: combine(ALU::SUB); break;
			case RegOp::And: combine(ALU::AND); break;
			case RegOp::Or: combine(ALU::OR); break;
			case RegOp::Xor: combine(ALU::XOR); break;
			case RegOp::Nor: combine(ALU::OR); EmitGroup3_R(ALU::NOT, rax); break;
			case RegOp::Slt:
			case RegOp::Sltu:
				combine(ALU::CMP);
				EmitSET(Op == RegOp::Slt ? Cond::L : Cond::B, al);
				EmitMOVX8_RR(false, R32(d.id), al);
				return;
		}
		EmitMOV_RR(d, rax);
	}

	template <RegOp Op>
	void CompileReg(int flags)
	{
		recCompileRdRsRt(RegConst<Op>, RegGeneral<Op, Form::ConstS>, RegGeneral<Op, Form::ConstT>,
			RegGeneral<Op, Form::General>, RecOpReadS | RecOpReadT | RecOpWriteD | flags);
	}

	// --- Conditional moves ---------------------------------------------------------------------

	template <bool OnZero>
	void MoveConst(int)
	{
		ConstOf(Rd()) = ConstOf(Rs());
	}

	template <bool OnZero, Form F>
	void MoveGeneral(int info)
	{
		const RegOperand d = R64(RecInfoRegD(info));
		OperandToReg(rax, Rs(), F == Form::ConstS, true);
		if (F == Form::ConstT || (F == Form::General && recIsConst(Rt())))
		{
			// Known to move.
			EmitMOV_RR(d, rax);
			return;
		}
		recMoveGPRtoReg64(rcx, Rt());
		EmitTEST_RR(rcx, rcx);
		EmitCMOV_RR(OnZero ? Cond::E : Cond::NE, d, rax);
	}

	template <bool OnZero>
	void CompileMove()
	{
		const int rs = Rs(), rt = Rt(), rd = Rd();
		if (rd == rs || rd == 0)
			return;
		if (recIsConst(rt) && ((ConstOf(rt) == 0) != OnZero))
			return;
		recCompileRdRsRt(MoveConst<OnZero>, MoveGeneral<OnZero, Form::ConstS>, MoveGeneral<OnZero, Form::ConstT>,
			MoveGeneral<OnZero, Form::General>, RecOpReadS | RecOpReadT | RecOpReadD | RecOpWriteD | RecOpNoRename);
	}

	// --- Shifts --------------------------------------------------------------------------------

	enum class ShiftKind
	{
		Left = ALU::SHL,
		Logical = ALU::SHR,
		Arithmetic = ALU::SAR,
	};

	uint64_t FoldShift(ShiftKind kind, bool wide, uint64_t v, uint32_t amount)
	{
		if (!wide)
		{
			const uint32_t w = static_cast<uint32_t>(v);
			amount &= 31;
			switch (kind)
			{
				case ShiftKind::Left: return Sext32(w << amount);
				case ShiftKind::Logical: return Sext32(w >> amount);
				case ShiftKind::Arithmetic: return Sext32(static_cast<uint32_t>(static_cast<int32_t>(w) >> amount));
			}
		}
		amount &= 63;
		switch (kind)
		{
			case ShiftKind::Left: return v << amount;
			case ShiftKind::Logical: return v >> amount;
			case ShiftKind::Arithmetic: return static_cast<uint64_t>(static_cast<int64_t>(v) >> amount);
		}
		return 0;
	}

	// Immediate amounts: sa, plus 32 for the "32" forms.
	template <ShiftKind Kind, bool Wide, uint32_t Extra>
	void ShiftImmConst(int)
	{
		ConstOf(Rd()) = FoldShift(Kind, Wide, ConstOf(Rt()), Sa() + Extra);
	}

	template <ShiftKind Kind, bool Wide, uint32_t Extra>
	void ShiftImmGeneral(int info)
	{
		const RegOperand d = R64(RecInfoRegD(info));
		const uint32_t amount = Sa() + Extra;
		if (Wide)
		{
			recMoveGPRtoReg64(rax, Rt());
			if (amount != 0)
				EmitGroup2_RI(static_cast<int>(Kind), rax, static_cast<uint8_t>(amount));
			EmitMOV_RR(d, rax);
		}
		else
		{
			recMoveGPRtoReg(eax, Rt());
			if (amount != 0)
				EmitGroup2_RI(static_cast<int>(Kind), eax, static_cast<uint8_t>(amount));
			EmitMOVSXD_RR(d, eax);
		}
	}

	template <ShiftKind Kind, bool Wide, uint32_t Extra>
	void CompileShiftImm()
	{
		recCompileRdRtSa(ShiftImmConst<Kind, Wide, Extra>, ShiftImmGeneral<Kind, Wide, Extra>, RecOpReadT | RecOpWriteD);
	}

	template <ShiftKind Kind, bool Wide>
	void ShiftVarConst(int)
	{
		ConstOf(Rd()) = FoldShift(Kind, Wide, ConstOf(Rt()), static_cast<uint32_t>(ConstOf(Rs())));
	}

	// The count is read into RCX before rd's register is written (rd may be rs); the host masks CL
	// as the guest does (5 bits for words, 6 for doublewords). A constant count is an immediate.
	template <ShiftKind Kind, bool Wide, Form F>
	void ShiftVarGeneral(int info)
	{
		const RegOperand d = R64(RecInfoRegD(info));
		if (F == Form::ConstS || (F == Form::General && recIsConst(Rs())))
		{
			const uint32_t amount = static_cast<uint32_t>(ConstOf(Rs())) & (Wide ? 63 : 31);
			OperandToReg(rax, Rt(), false, Wide);
			if (amount != 0)
				EmitGroup2_RI(static_cast<int>(Kind), Wide ? rax : eax, static_cast<uint8_t>(amount));
		}
		else
		{
			recMoveGPRtoReg64(rcx, Rs());
			OperandToReg(rax, Rt(), F == Form::ConstT, Wide);
			EmitGroup2_RCL(static_cast<int>(Kind), Wide ? rax : eax);
		}
		if (Wide)
			EmitMOV_RR(d, rax);
		else
			EmitMOVSXD_RR(d, eax);
	}

	template <ShiftKind Kind, bool Wide>
	void CompileShiftVar()
	{
		recCompileRdRsRt(ShiftVarConst<Kind, Wide>, ShiftVarGeneral<Kind, Wide, Form::ConstS>,
			ShiftVarGeneral<Kind, Wide, Form::ConstT>, ShiftVarGeneral<Kind, Wide, Form::General>,
			RecOpReadS | RecOpReadT | RecOpWriteD | (Wide ? RecOp64Bit : 0));
	}

	// --- HI and LO -----------------------------------------------------------------------------

	constexpr int GPR_HI = 32;
	constexpr int GPR_LO = 33;

	IndirectOperand HalfOf(int gpr, int half)
	{
		const uint8_t* const home = static_cast<const uint8_t*>(recGPRHome(gpr));
		return recHostMem(home + 8 * half, 8);
	}

	IndirectOperand WordOf(int gpr, int half)
	{
		const uint8_t* const home = static_cast<const uint8_t*>(recGPRHome(gpr));
		return recHostMem(home + 8 * half, 4);
	}

	// The x86 register that takes the low 64 bits of a GPR (not r0) whose upper half stays in the
	// register file.
	int AllocLowDest(int gpr)
	{
		if (gpr < 32)
			recClearConst(gpr);
		_releaseGPRtoXMMreg(gpr, SlotReleaseFlushAndFree);
		return _allocX86reg(X86SlotEEGpr, gpr, SlotModeWrite);
	}

	// HI or LO and rd lose their cached copies (written back): the results go to the homes.
	void ReleaseResults(int rd)
	{
		recDeleteGPR(GPR_HI, true);
		recDeleteGPR(GPR_LO, true);
		if (rd != 0)
			recDeleteGPR(rd, true);
	}

	// LO(half) = sign-extended EAX, HI(half) = sign-extended EDX, rd = LO(half) when not r0.
	void StoreEdxEax(int half, int rd)
	{
		EmitCDQE();
		EmitMOV_MR(HalfOf(GPR_LO, half), rax);
		if (rd != 0)
			EmitMOV_MR(recHostMem(recGPRHome(rd), 8), rax);
		EmitMOVSXD_RR(rdx, edx);
		EmitMOV_MR(HalfOf(GPR_HI, half), rdx);
	}

	void StoreConstHiLo(int half, int rd, uint32_t lo, uint32_t hi)
	{
		ReleaseResults(rd);
		EmitMOV_MI(HalfOf(GPR_LO, half), static_cast<int32_t>(lo));
		EmitMOV_MI(HalfOf(GPR_HI, half), static_cast<int32_t>(hi));
		if (rd != 0)
			EmitMOV_MI(recHostMem(recGPRHome(rd), 8), static_cast<int32_t>(lo));
	}

	void MoveFromHiLo(int source, int half)
	{
		const int rd = Rd();
		if (rd == 0)
			return;
		if (half == 1)
			_releaseGPRtoXMMreg(source, SlotReleaseFlush);
		const RegOperand d = R64(AllocLowDest(rd));
		if (half == 0)
			recMoveGPRtoReg64(d, source);
		else
			EmitMOV_RM(d, HalfOf(source, 1));
	}

	void MoveToHiLo(int dest, int half)
	{
		if (half == 0)
		{
			const RegOperand d = R64(AllocLowDest(dest));
			recMoveGPRtoReg64(d, Rs());
			return;
		}
		// An x86 copy holds only the lower half, which stays as it is.
		_releaseGPRtoXMMreg(dest, SlotReleaseFlushAndFree);
		recMoveGPRtoReg64(rax, Rs());
		EmitMOV_MR(HalfOf(dest, 1), rax);
	}

	// --- Multiply and divide -------------------------------------------------------------------

	void Multiply(bool sign, int half, bool accumulate)
	{
		const int rs = Rs(), rt = Rt(), rd = Rd();
		if (recIsConst(rs) && recIsConst(rt) && !accumulate)
		{
			const uint32_t a = static_cast<uint32_t>(ConstOf(rs)), b = static_cast<uint32_t>(ConstOf(rt));
			const uint64_t p = sign ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b)) :
									  static_cast<uint64_t>(a) * b;
			StoreConstHiLo(half, rd, static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 32));
			return;
		}
		// Written back first: a constant's store may pass through RAX. The sources take no register:
		// rd may be one of them, and its result goes to its home.
		ReleaseResults(rd);
		recMoveGPRtoReg(eax, rs, false);
		recMoveGPRtoReg(ecx, rt, false);
		EmitGroup3_R(sign ? ALU::IMUL : ALU::MUL, ecx);
		if (accumulate)
		{
			// The 64-bit accumulator is HI's low word over LO's low word; the carry crosses.
			EmitGroup1_RM(ALU::ADD, eax, WordOf(GPR_LO, half));
			EmitGroup1_RM(ALU::ADC, edx, WordOf(GPR_HI, half));
		}
		StoreEdxEax(half, rd);
	}

	struct DivResult
	{
		uint32_t lo, hi;
	};

	DivResult Divide(bool sign, uint32_t n, uint32_t d)
	{
		if (sign)
		{
			const int32_t sn = static_cast<int32_t>(n), sd = static_cast<int32_t>(d);
			if (n == 0x80000000u && sd == -1)
				return {0x80000000u, 0};
			if (d == 0)
				return {sn < 0 ? 1u : 0xFFFFFFFFu, n};
			return {static_cast<uint32_t>(sn / sd), static_cast<uint32_t>(sn % sd)};
		}
		if (d == 0)
			return {0xFFFFFFFFu, n};
		return {n / d, n % d};
	}

	void DivideInstruction(bool sign, int half)
	{
		const int rs = Rs(), rt = Rt();
		if (recIsConst(rs) && recIsConst(rt))
		{
			const DivResult r = Divide(sign, static_cast<uint32_t>(ConstOf(rs)), static_cast<uint32_t>(ConstOf(rt)));
			StoreConstHiLo(half, 0, r.lo, r.hi);
			return;
		}
		ReleaseResults(0);
		recMoveGPRtoReg(eax, rs, false);
		recMoveGPRtoReg(ecx, rt, false);
		int8_t* overflow_skip = nullptr;
		int8_t* overflow_done = nullptr;
		if (sign)
		{
			// 0x80000000 / -1: the quotient stays 0x80000000, the remainder is 0.
			EmitGroup1_RI(ALU::CMP, ecx, -1);
			int8_t* const not_minus_one = EmitJNE8();
			EmitGroup1_RI(ALU::CMP, eax, static_cast<int32_t>(0x80000000u));
			overflow_skip = EmitJNE8();
			EmitGroup1_RR(ALU::XOR, edx, edx);
			overflow_done = EmitJMP8();
			PatchJump8(not_minus_one);
			PatchJump8(overflow_skip);
		}
		// Division by zero: the remainder is the dividend; the quotient 1 for a negative signed
		// dividend, else all ones.
		EmitTEST_RR(ecx, ecx);
		int8_t* const nonzero = EmitJNE8();
		EmitMOV_RR(edx, eax);
		if (sign)
		{
			EmitGroup2_RI(ALU::SAR, eax, 31);
			EmitGroup2_RI(ALU::SHL, eax, 1);
			EmitGroup3_R(ALU::NOT, eax);
		}
		else
			EmitMOV_RI(eax, 0xFFFFFFFFu);
		int8_t* const zero_done = EmitJMP8();
		PatchJump8(nonzero);
		if (sign)
		{
			EmitCDQ();
			EmitGroup3_R(ALU::IDIV, ecx);
		}
		else
		{
			EmitGroup1_RR(ALU::XOR, edx, edx);
			EmitGroup3_R(ALU::DIV, ecx);
		}
		PatchJump8(zero_done);
		if (overflow_done)
			PatchJump8(overflow_done);
		StoreEdxEax(half, 0);
	}

// --- Translations -------------------------------------------------------------------------------

void recADDI()
{
	if (((cpuRegs.code >> 26) & 63) == 8)
		EmitOverflowTrap(false, false, Rs(), -1, SImm());
	CompileImm<ImmOp::Add32>(0);
}

void recDADDI()
{
	if (((cpuRegs.code >> 26) & 63) == 24)
		EmitOverflowTrap(true, false, Rs(), -1, SImm());
	CompileImm<ImmOp::Add64>(RecOp64Bit);
}

void recSLTI() { CompileImm<ImmOp::Slt>(RecOp64Bit | RecOpNoRename); }
void recSLTIU() { CompileImm<ImmOp::Sltu>(RecOp64Bit | RecOpNoRename); }
void recANDI() { CompileImm<ImmOp::And>(RecOp64Bit); }
void recORI() { CompileImm<ImmOp::Or>(RecOp64Bit); }
void recXORI() { CompileImm<ImmOp::Xor>(RecOp64Bit); }

void recLUI()
{
	const int rt = Rt();
	if (rt == 0)
		return;
	recClearConst(rt);
	_releaseGPRtoX86reg(rt, SlotReleaseDiscard);
	_releaseGPRtoXMMreg(rt, SlotReleaseFlushAndFree);
	recConstMask |= 1u << rt;
	recConstFlushedMask &= ~(1u << rt);
	ConstOf(rt) = Sext32(static_cast<uint32_t>(cpuRegs.code & 0xFFFF) << 16);
}

void recADD()
{
	if ((cpuRegs.code & 0x3F) == 0x20)
		EmitOverflowTrap(false, false, Rs(), Rt(), 0);
	CompileReg<RegOp::Add32>(0);
}

void recDADD()
{
	if ((cpuRegs.code & 0x3F) == 0x2C)
		EmitOverflowTrap(true, false, Rs(), Rt(), 0);
	CompileReg<RegOp::Add64>(RecOp64Bit);
}

void recSUB()
{
	if ((cpuRegs.code & 0x3F) == 0x22)
		EmitOverflowTrap(false, true, Rs(), Rt(), 0);
	CompileReg<RegOp::Sub32>(0);
}

void recDSUB()
{
	if ((cpuRegs.code & 0x3F) == 0x2E)
		EmitOverflowTrap(true, true, Rs(), Rt(), 0);
	CompileReg<RegOp::Sub64>(RecOp64Bit);
}

void recAND() { CompileReg<RegOp::And>(RecOp64Bit); }
void recOR() { CompileReg<RegOp::Or>(RecOp64Bit); }
void recXOR() { CompileReg<RegOp::Xor>(RecOp64Bit); }
void recNOR() { CompileReg<RegOp::Nor>(RecOp64Bit); }
void recSLT() { CompileReg<RegOp::Slt>(RecOp64Bit | RecOpNoRename); }
void recSLTU() { CompileReg<RegOp::Sltu>(RecOp64Bit | RecOpNoRename); }
void recMOVZ() { CompileMove<true>(); }
void recMOVN() { CompileMove<false>(); }

void recSLL() { CompileShiftImm<ShiftKind::Left, false, 0>(); }
void recSRL() { CompileShiftImm<ShiftKind::Logical, false, 0>(); }
void recSRA() { CompileShiftImm<ShiftKind::Arithmetic, false, 0>(); }
void recDSLL() { CompileShiftImm<ShiftKind::Left, true, 0>(); }
void recDSRL() { CompileShiftImm<ShiftKind::Logical, true, 0>(); }
void recDSRA() { CompileShiftImm<ShiftKind::Arithmetic, true, 0>(); }
void recDSLL32() { CompileShiftImm<ShiftKind::Left, true, 32>(); }
void recDSRL32() { CompileShiftImm<ShiftKind::Logical, true, 32>(); }
void recDSRA32() { CompileShiftImm<ShiftKind::Arithmetic, true, 32>(); }
void recSLLV() { CompileShiftVar<ShiftKind::Left, false>(); }
void recSRLV() { CompileShiftVar<ShiftKind::Logical, false>(); }
void recSRAV() { CompileShiftVar<ShiftKind::Arithmetic, false>(); }
void recDSLLV() { CompileShiftVar<ShiftKind::Left, true>(); }
void recDSRLV() { CompileShiftVar<ShiftKind::Logical, true>(); }
void recDSRAV() { CompileShiftVar<ShiftKind::Arithmetic, true>(); }

void recMFHI() { MoveFromHiLo(GPR_HI, 0); }
void recMFLO() { MoveFromHiLo(GPR_LO, 0); }
void recMFHI1() { MoveFromHiLo(GPR_HI, 1); }
void recMFLO1() { MoveFromHiLo(GPR_LO, 1); }
void recMTHI() { MoveToHiLo(GPR_HI, 0); }
void recMTLO() { MoveToHiLo(GPR_LO, 0); }
void recMTHI1() { MoveToHiLo(GPR_HI, 1); }
void recMTLO1() { MoveToHiLo(GPR_LO, 1); }

void recMULT() { Multiply(true, 0, false); }
void recMULTU() { Multiply(false, 0, false); }
void recMULT1() { Multiply(true, 1, false); }
void recMULTU1() { Multiply(false, 1, false); }
void recMADD() { Multiply(true, 0, true); }
void recMADDU() { Multiply(false, 0, true); }
void recMADD1() { Multiply(true, 1, true); }
void recMADDU1() { Multiply(false, 1, true); }
void recDIV() { DivideInstruction(true, 0); }
void recDIVU() { DivideInstruction(false, 0); }
void recDIV1() { DivideInstruction(true, 1); }
void recDIVU1() { DivideInstruction(false, 1); }

} // namespace RecArith

namespace RecArith
{
	void REC_CALL CallCACHE() { R5900::Interpreter::OpcodeImpl::CACHE(); }
} // namespace RecArith

// SYNC and PREF have nothing to do; CACHE works on the data cache's sets through its routine.
void recSYNC()
{
	// Memory is always in order for the recompiled code: nothing to emit.
}

void recPREF()
{
	// A prefetch hint: nothing to emit.
}
void recCACHE() { recCallWithFullFlush(reinterpret_cast<const void*>(&RecArith::CallCACHE)); }

RecTranslation recLookupIntegerTranslation(uint32_t word)
{
	using namespace RecArith;
	const uint32_t op = word >> 26;
	switch (op)
	{
		case 0:
			switch (word & 0x3F)
			{
				case 0x00: return recSLL;
				case 0x02: return recSRL;
				case 0x03: return recSRA;
				case 0x04: return recSLLV;
				case 0x06: return recSRLV;
				case 0x07: return recSRAV;
				case 0x0A: return recMOVZ;
				case 0x0F: return recSYNC;
				case 0x0B: return recMOVN;
				case 0x10: return recMFHI;
				case 0x11: return recMTHI;
				case 0x12: return recMFLO;
				case 0x13: return recMTLO;
				case 0x14: return recDSLLV;
				case 0x16: return recDSRLV;
				case 0x17: return recDSRAV;
				case 0x18: return recMULT;
				case 0x19: return recMULTU;
				case 0x1A: return recDIV;
				case 0x1B: return recDIVU;
				case 0x20: case 0x21: return recADD;
				case 0x22: case 0x23: return recSUB;
				case 0x24: return recAND;
				case 0x25: return recOR;
				case 0x26: return recXOR;
				case 0x27: return recNOR;
				case 0x2A: return recSLT;
				case 0x2B: return recSLTU;
				case 0x2C: case 0x2D: return recDADD;
				case 0x2E: case 0x2F: return recDSUB;
				case 0x38: return recDSLL;
				case 0x3A: return recDSRL;
				case 0x3B: return recDSRA;
				case 0x3C: return recDSLL32;
				case 0x3E: return recDSRL32;
				case 0x3F: return recDSRA32;
				default: return nullptr;
			}
		case 8: case 9: return recADDI;
		case 10: return recSLTI;
		case 11: return recSLTIU;
		case 12: return recANDI;
		case 13: return recORI;
		case 14: return recXORI;
		case 15: return recLUI;
		case 24: case 25: return recDADDI;
		case 47: return recCACHE;
		case 51: return recPREF;
		case 28:
			switch (word & 0x3F)
			{
				case 0x00: return recMADD;
				case 0x01: return recMADDU;
				case 0x10: return recMFHI1;
				case 0x11: return recMTHI1;
				case 0x12: return recMFLO1;
				case 0x13: return recMTLO1;
				case 0x18: return recMULT1;
				case 0x19: return recMULTU1;
				case 0x1A: return recDIV1;
				case 0x1B: return recDIVU1;
				case 0x20: return recMADD1;
				case 0x21: return recMADDU1;
				default: return nullptr;
			}
		default: return nullptr;
	}
}
