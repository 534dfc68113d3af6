// EE recompiler: the FPU translations. The moves between the register files, the control-register
// moves, the branches on the condition bit, MOV.S, the conversions and C.F.S have one translation;
// every other instruction has the standard body here and the full-mode body in iR5900FPUFull.cpp.
//
// The standard bodies compute in host single precision. Two clamps stand in for the unit having no
// infinities or NaNs: the sign-preserving clamp of an operand (every exponent-255 pattern becomes
// the largest finite value of its sign) under "fpuOverflow" and "fpuExtraOverflow" together, and
// the clamp of a result (infinities to the largest finite value, NaNs to the positive one) under
// "fpuOverflow". They never set the overflow or underflow flags. The adder aligns its operands as
// the unit does, dropping the smaller operand's bits below the larger one's guard bit. Division by
// zero and roots of negatives give the interpreter's fixed results and flags.

#include "core/x86/iR5900FPU.h"

#include "core/Config.h"
#include "core/InstructionFields.h"
#include "core/R5900.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900.h"
#include "core/x86/iR5900Compile.h"
#include "core/x86/iR5900Templates.h"

#include <cstdint>
#include <cstring>

using namespace x86Emitter;

namespace RecFPU
{
	const Const128 c_max_finite = {{0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF}};
	const Const128 c_min_finite = {{0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF}};
	const Const128 c_abs_mask = {{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
	const Const128 c_sign_mask = {{0x80000000, 0x80000000, 0x80000000, 0x80000000}};
	const Const128 c_mul_hack = {{0x3F490FDA, 0, 0, 0}};

	// The control word that SQRT.S loads: the FPU word rounding to nearest.
	alignas(16) uint32_t s_round_nearest_word = 0;

	RegOperand Xmm(int reg) { return RegOperand{16, reg}; }
	IndirectOperand ConstMem(const Const128& c) { return recHostMem(&c, 16, rdx); }
	IndirectOperand HostMem(const void* p, int size) { return recHostMem(p, size, rdx); }
	IndirectOperand FCR31Mem() { return HostMem(&eeFpuRegs.FCR[31], 4); }
	IndirectOperand FPRMem(int n) { return HostMem(&eeFpuRegs.FPR[n], 4); }
	IndirectOperand ACCMem() { return HostMem(&eeFpuRegs.ACC, 4); }

	int Fs() { return static_cast<int>(InstructionFields::Fs(cpuRegs.code)); }
	int Ft() { return static_cast<int>(InstructionFields::Ft(cpuRegs.code)); }
	int Fd() { return static_cast<int>(InstructionFields::Fd(cpuRegs.code)); }
	int Rt() { return Ft(); }

	int AllocTemp() { return _allocTempXMMreg(); }
	void FreeTemp(int xmmreg) { _releaseXMMreg(xmmreg); }

	void LoadOperand(RegOperand dst, int info, int which)
	{
		int slot = -1;
		if (which == 0 && (info & RecInfoS))
			slot = RecInfoRegS(info);
		else if (which == 1 && (info & RecInfoT))
			slot = RecInfoRegT(info);
		else if (which == 2 && (info & RecInfoLO))
			slot = RecInfoRegACC(info);
		if (slot >= 0)
		{
			EmitSIMDMove_RR(SIMD::MOVAPS, dst, Xmm(slot));
			return;
		}
		EmitMOVSS_RM(dst, which == 2 ? ACCMem() : FPRMem(which == 0 ? Fs() : Ft()));
	}

	RegOperand DestD(int info) { return Xmm(RecInfoRegD(info)); }
	RegOperand DestACC(int info) { return Xmm(RecInfoRegACC(info)); }

	OperandPair LoadPair(int info)
	{
		const OperandPair p{AllocTemp(), AllocTemp()};
		LoadOperand(p.A(), info, 0);
		LoadOperand(p.B(), info, 1);
		return p;
	}

	void EmitFCR31And(uint32_t mask) { EmitGroup1_MI(ALU::AND, FCR31Mem(), static_cast<int32_t>(mask)); }
	void EmitFCR31Or(uint32_t bits) { EmitGroup1_MI(ALU::OR, FCR31Mem(), static_cast<int32_t>(bits)); }

	void EmitSetConditionBit(int cc)
	{
		int32_t* const set = EmitJump32(cc, 0);
		EmitFCR31And(~FLAG_C);
		int32_t* const done = EmitJMP32();
		PatchJump32(set);
		EmitFCR31Or(FLAG_C);
		PatchJump32(done);
	}

	namespace
	{
		// x keeps the bits above (ECX - 1), through the temporary XMM register t; ECX and EAX change.
		void EmitKeepBitsAboveECX(RegOperand x, int t)
		{
			EmitIncDec_R(ALU::DEC, ecx);
			EmitMOV_RI(eax, -1);
			EmitGroup2_RCL(ALU::SHL, eax);
			EmitMOVQ_XR(Xmm(t), eax);
			SIMD::PAND.Emit2(x, Xmm(t));
		}
	} // namespace

	void EmitAddSubMask(RegOperand a, RegOperand b)
	{
		const int t = AllocTemp();
		EmitAddSubMask(a, b, t);
		FreeTemp(t);
	}

	void EmitAddSubMask(RegOperand a, RegOperand b, int t)
	{
		EmitMOVQ_RX(ecx, a);
		EmitMOVQ_RX(eax, b);
		EmitGroup2_RI(ALU::SHR, ecx, 23);
		EmitGroup1_RI(ALU::AND, ecx, 0xFF);
		EmitGroup2_RI(ALU::SHR, eax, 23);
		EmitGroup1_RI(ALU::AND, eax, 0xFF);
		EmitGroup1_RR(ALU::SUB, ecx, eax);

		EmitGroup1_RI(ALU::CMP, ecx, 25);
		int32_t* const b_to_zero = EmitJGE32();
		EmitGroup1_RI(ALU::CMP, ecx, 0);
		int32_t* const b_masked = EmitJG32();
		int32_t* const equal = EmitJE32();
		EmitGroup1_RI(ALU::CMP, ecx, -25);
		int32_t* const a_to_zero = EmitJLE32();
		// -25 < diff < 0: a keeps the bits above (-diff - 1).
		EmitGroup3_R(ALU::NEG, ecx);
		EmitKeepBitsAboveECX(a, t);
		int32_t* const done1 = EmitJMP32();
		PatchJump32(a_to_zero);
		SIMD::PAND.Emit2Mem(a, ConstMem(c_sign_mask));
		int32_t* const done2 = EmitJMP32();
		// 0 < diff < 25: b keeps the bits above (diff - 1).
		PatchJump32(b_masked);
		EmitKeepBitsAboveECX(b, t);
		int32_t* const done3 = EmitJMP32();
		PatchJump32(b_to_zero);
		SIMD::PAND.Emit2Mem(b, ConstMem(c_sign_mask));
		PatchJump32(done1);
		PatchJump32(done2);
		PatchJump32(done3);
		PatchJump32(equal);
	}

	namespace
	{
		// The last switch back to the FPU control word: where it was emitted and the word it ended.
		// The next division or root needs that word again when nothing was emitted since; then the
		// switch back is taken out and the word stays loaded, saving two loads of the control word.
		struct ControlWordRestore
		{
			uint8_t* at = nullptr;
			uint8_t* end = nullptr;
			uint32_t from = 0;
			uint8_t bytes[16] = {};
		};
		ControlWordRestore s_restore;

		bool RestoreJustEmitted(uint32_t word)
		{
			const ControlWordRestore& r = s_restore;
			const size_t n = static_cast<size_t>(r.end - r.at);
			return r.end != nullptr && GetCodePtr() == r.end && r.from == word && r.at >= recCodePtr && n <= sizeof(r.bytes) &&
				   std::memcmp(r.at, r.bytes, n) == 0;
		}

		// Loads `word` from `home` for the operation that follows.
		void EmitSwitchTo(uint32_t word, const uint32_t* home)
		{
			if (RestoreJustEmitted(word))
			{
				SetCodePtr(s_restore.at);
				s_restore = {};
				return;
			}
			EmitLDMXCSR(HostMem(home, 4));
		}

		// Loads the FPU control word again after an operation under `word`.
		void EmitSwitchBack(uint32_t word)
		{
			uint8_t* const at = GetCodePtr();
			EmitLDMXCSR(HostMem(&EmuConfig.Cpu.FPUFPCR.bitmask, 4));
			s_restore = {at, GetCodePtr(), word, {}};
			if (static_cast<size_t>(s_restore.end - at) <= sizeof(s_restore.bytes))
				std::memcpy(s_restore.bytes, at, static_cast<size_t>(s_restore.end - at));
			else
				s_restore = {};
		}

		uint32_t RoundNearestWord() { return EmuConfig.Cpu.FPUFPCR.bitmask & ~FpuControlWord::RoundingMask; }
	} // namespace

	void EmitDivControlWordBegin()
	{
		const uint32_t word = EmuConfig.Cpu.FPUDivFPCR.bitmask;
		if (EmuConfig.Cpu.FPUFPCR.bitmask != word)
			EmitSwitchTo(word, &EmuConfig.Cpu.FPUDivFPCR.bitmask);
	}

	void EmitDivControlWordEnd()
	{
		const uint32_t word = EmuConfig.Cpu.FPUDivFPCR.bitmask;
		if (EmuConfig.Cpu.FPUFPCR.bitmask != word)
			EmitSwitchBack(word);
	}

	void EmitRoundNearestBegin()
	{
		if ((EmuConfig.Cpu.FPUFPCR.bitmask & FpuControlWord::RoundingMask) == 0)
			return;
		const uint32_t word = RoundNearestWord();
		// The division word is usually this one: it is loaded from its home as it stands.
		if (EmuConfig.Cpu.FPUDivFPCR.bitmask == word)
		{
			EmitSwitchTo(word, &EmuConfig.Cpu.FPUDivFPCR.bitmask);
			return;
		}
		if (RestoreJustEmitted(word))
		{
			EmitSwitchTo(word, &s_round_nearest_word);
			return;
		}
		EmitMOV_MI(HostMem(&s_round_nearest_word, 4), static_cast<int32_t>(word));
		EmitLDMXCSR(HostMem(&s_round_nearest_word, 4));
	}

	void EmitRoundNearestEnd()
	{
		if ((EmuConfig.Cpu.FPUFPCR.bitmask & FpuControlWord::RoundingMask) != 0)
			EmitSwitchBack(RoundNearestWord());
	}

	int8_t* EmitMulHackTest(RegOperand fs, RegOperand ft)
	{
		EmitMOVQ_RX(ecx, fs);
		EmitMOVQ_RX(eax, ft);
		EmitGroup1_RI(ALU::XOR, ecx, 0x3E800000);
		EmitGroup1_RI(ALU::XOR, eax, 0x40490FDB);
		EmitGroup1_RR(ALU::OR, ecx, eax);
		return EmitJNE8();
	}

	namespace
	{
		bool Overflow() { return EmuConfig.Cpu.Recompiler.fpuOverflow; }
		bool Extra() { return EmuConfig.Cpu.Recompiler.fpuExtraOverflow; }
		bool Both() { return Overflow() && Extra(); }

		void SignPreservingClamp(RegOperand x)
		{
			SIMD::PMINSD.Emit2Mem(x, ConstMem(c_max_finite));
			SIMD::PMINUD.Emit2Mem(x, ConstMem(c_min_finite));
		}

		void ResultClamp(RegOperand x)
		{
			SIMD::MINSS.Emit2Mem(x, ConstMem(c_max_finite));
			SIMD::MAXSS.Emit2Mem(x, ConstMem(c_min_finite));
		}

		template <typename Pair>
		void ClampOperands(const Pair& p)
		{
			SignPreservingClamp(p.A());
			SignPreservingClamp(p.B());
		}

		// a = op(a, b) of the pair, the operands clamped first under both clamp settings and the
		// result after under "fpuOverflow".
		template <typename Pair, typename Op>
		void WithClamps(const Pair& p, Op op)
		{
			if (Both())
				ClampOperands(p);
			op(p.A(), p.B());
			if (Overflow())
				ResultClamp(p.A());
		}

		bool RoundsTowardZero()
		{
			return (EmuConfig.Cpu.FPUFPCR.bitmask & FpuControlWord::RoundingMask) == FpuControlWord::RoundingMask;
		}

		// a = a + b or a - b with the adder's operand alignment.
		//
		// Rounded toward zero, a sum of two magnitudes is the same whether or not the smaller one lost
		// its bits below the larger one's guard bit first: the larger operand and the shortened one
		// are both multiples of half the larger one's unit in the last place, what was dropped is less
		// than that half, and the sum is at least as coarse as the larger operand, so no rounding
		// boundary lies in between. Only a difference of magnitudes (signs unlike for an addition,
		// alike for a subtraction) needs the alignment then.
		void AddSub(RegOperand a, RegOperand b, bool subtract)
		{
			// The temporary first: taking one may write a register back, which must not be jumped over.
			const int t = AllocTemp();
			int32_t* magnitudes_add = nullptr;
			if (RoundsTowardZero())
			{
				EmitMOVQ_RX(ecx, a);
				EmitMOVQ_RX(eax, b);
				EmitGroup1_RR(ALU::XOR, eax, ecx);
				magnitudes_add = EmitJump32(subtract ? Cond::S : Cond::NS, 0);
			}
			EmitAddSubMask(a, b, t);
			if (magnitudes_add)
				PatchJump32(magnitudes_add);
			FreeTemp(t);
			(subtract ? SIMD::SUBSS : SIMD::ADDSS).Emit2(a, b);
		}

		// a = a x b; under the multiply fix 0.25 x pi gives the fix's product.
		void Mul(RegOperand a, RegOperand b, bool hack)
		{
			if (!hack || !EmuConfig.Gamefixes.FpuMulHack)
			{
				SIMD::MULSS.Emit2(a, b);
				return;
			}
			int8_t* const ordinary = EmitMulHackTest(a, b);
			EmitMOVSS_RM(a, ConstMem(c_mul_hack));
			int8_t* const done = EmitJMP8();
			PatchJump8(ordinary);
			SIMD::MULSS.Emit2(a, b);
			PatchJump8(done);
		}

		// fs in the destination register and a copy of ft in a temporary, for the bodies that work in
		// the destination itself. ft is copied first: the destination may be ft's own register.
		struct DestPair
		{
			RegOperand dest;
			int b;
			RegOperand A() const { return dest; }
			RegOperand B() const { return Xmm(b); }
			void Free() const { FreeTemp(b); }
		};

		void LoadInto(RegOperand dest, int info, int which)
		{
			const bool cached = which == 0 ? (info & RecInfoS) != 0 : (info & RecInfoLO) != 0;
			const int slot = which == 0 ? RecInfoRegS(info) : RecInfoRegACC(info);
			if (!cached || slot != dest.id)
				LoadOperand(dest, info, which);
		}

		DestPair LoadIntoDest(RegOperand dest, int info)
		{
			const DestPair p{dest, AllocTemp()};
			LoadOperand(p.B(), info, 1);
			LoadInto(dest, info, 0);
			return p;
		}

		void AddSubBody(RegOperand dest, int info, bool subtract)
		{
			const DestPair p = LoadIntoDest(dest, info);
			WithClamps(p, [subtract](RegOperand a, RegOperand b) { AddSub(a, b, subtract); });
			p.Free();
		}

		void MulBody(RegOperand dest, int info)
		{
			const DestPair p = LoadIntoDest(dest, info);
			WithClamps(p, [](RegOperand a, RegOperand b) { Mul(a, b, true); });
			p.Free();
		}

		// The unit orders two patterns as sign and magnitude: as signed integers, except that of two
		// negative patterns the larger magnitude is the smaller value. So the signed maximum (or
		// minimum) is the answer unless both signs are set, when the other one is.
		void MaxMinBody(int info, bool maximum)
		{
			const DestPair p = LoadIntoDest(DestD(info), info);
			if (Overflow())
				ClampOperands(p);
			const int t = AllocTemp(), both = AllocTemp();
			EmitSIMDMove_RR(SIMD::MOVAPS, Xmm(t), p.A());
			EmitSIMDMove_RR(SIMD::MOVAPS, Xmm(both), p.A());
			SIMD::PAND.Emit2(Xmm(both), p.B());
			SIMD::PSRA.D.EmitImm(Xmm(both), Xmm(both), 31);
			(maximum ? SIMD::PMAXSD : SIMD::PMINSD).Emit2(p.A(), p.B());
			(maximum ? SIMD::PMINSD : SIMD::PMAXSD).Emit2(Xmm(t), p.B());
			// a ^= (a ^ other) & both-negative
			SIMD::PXOR.Emit2(Xmm(t), p.A());
			SIMD::PAND.Emit2(Xmm(t), Xmm(both));
			SIMD::PXOR.Emit2(p.A(), Xmm(t));
			FreeTemp(both);
			FreeTemp(t);
			EmitFCR31And(~(FLAG_O | FLAG_U));
			p.Free();
		}

		// ACC plus or minus the product of fs and ft.
		void MaddBody(RegOperand dest, int info, bool subtract)
		{
			// The copies of fs and ft first: the destination may be the register of either.
			const OperandPair p = LoadPair(info);
			LoadInto(dest, info, 2);
			if (Both())
				ClampOperands(p);
			SIMD::MULSS.Emit2(p.A(), p.B());
			if (Both())
			{
				ResultClamp(dest);
				ResultClamp(p.A());
			}
			AddSub(dest, p.A(), subtract);
			if (Overflow())
				ResultClamp(dest);
			p.Free();
		}

		void CompareBody(int info, int cc)
		{
			const OperandPair p = LoadPair(info);
			ClampOperands(p);
			SIMD::UCOMISS.Emit2(p.A(), p.B());
			EmitSetConditionBit(cc);
			p.Free();
		}
	} // namespace

	// --- Standard bodies ---------------------------------------------------------------------------

	void recADD_S_xmm(int info) { AddSubBody(DestD(info), info, false); }
	void recADDA_S_xmm(int info) { AddSubBody(DestACC(info), info, false); }
	void recSUB_S_xmm(int info) { AddSubBody(DestD(info), info, true); }
	void recSUBA_S_xmm(int info) { AddSubBody(DestACC(info), info, true); }
	void recMUL_S_xmm(int info) { MulBody(DestD(info), info); }
	void recMULA_S_xmm(int info) { MulBody(DestACC(info), info); }
	void recMAX_S_xmm(int info) { MaxMinBody(info, true); }
	void recMIN_S_xmm(int info) { MaxMinBody(info, false); }
	void recMADD_S_xmm(int info) { MaddBody(DestD(info), info, false); }
	void recMADDA_S_xmm(int info) { MaddBody(DestACC(info), info, false); }
	void recMSUB_S_xmm(int info) { MaddBody(DestD(info), info, true); }
	void recMSUBA_S_xmm(int info) { MaddBody(DestACC(info), info, true); }
	void recC_EQ_xmm(int info) { CompareBody(info, Cond::E); }
	void recC_LT_xmm(int info) { CompareBody(info, Cond::B); }
	void recC_LE_xmm(int info) { CompareBody(info, Cond::BE); }

	void recDIV_S_xmm(int info)
	{
		EmitDivControlWordBegin();
		const DestPair p = LoadIntoDest(DestD(info), info);
		// A zero or denormal divisor: the largest finite value with the quotient's sign; I for 0/0,
		// D otherwise. The flags of an earlier division stay as they are.
		EmitMOVQ_RX(eax, p.B());
		EmitTEST_RI(eax, 0x7F800000);
		int32_t* const divide = EmitJNE32();
		EmitMOVQ_RX(eax, p.A());
		EmitTEST_RI(eax, 0x7F800000);
		int8_t* const not_zero = EmitJNE8();
		EmitFCR31Or(FLAG_I | FLAG_SI);
		int8_t* const flagged = EmitJMP8();
		PatchJump8(not_zero);
		EmitFCR31Or(FLAG_D | FLAG_SD);
		PatchJump8(flagged);
		SIMD::PXOR.Emit2(p.A(), p.B());
		SIMD::PAND.Emit2Mem(p.A(), ConstMem(c_sign_mask));
		SIMD::POR.Emit2Mem(p.A(), ConstMem(c_max_finite));
		int32_t* const done = EmitJMP32();
		PatchJump32(divide);
		WithClamps(p, [](RegOperand a, RegOperand b) { SIMD::DIVSS.Emit2(a, b); });
		PatchJump32(done);
		p.Free();
		EmitDivControlWordEnd();
	}

	void recSQRT_S_xmm(int info)
	{
		EmitRoundNearestBegin();
		const int t = AllocTemp();
		const RegOperand x = Xmm(t);
		LoadOperand(x, info, 1);
		EmitFCR31And(~(FLAG_I | FLAG_D));
		// A zero or denormal root is a zero of its sign, with no flag.
		EmitMOVQ_RX(eax, x);
		EmitTEST_RI(eax, 0x7F800000);
		int32_t* const root = EmitJNE32();
		SIMD::PAND.Emit2Mem(x, ConstMem(c_sign_mask));
		int32_t* const done = EmitJMP32();
		PatchJump32(root);
		EmitTEST_RR(eax, eax);
		int32_t* const positive = EmitJump32(Cond::NS, 0);
		EmitFCR31Or(FLAG_I | FLAG_SI);
		SIMD::PAND.Emit2Mem(x, ConstMem(c_abs_mask));
		PatchJump32(positive);
		if (Overflow())
			SIMD::MINSS.Emit2Mem(x, ConstMem(c_max_finite));
		SIMD::SQRTSS.Emit2(x, x);
		if (Both())
			ResultClamp(x);
		PatchJump32(done);
		EmitSIMDMove_RR(SIMD::MOVAPS, DestD(info), x);
		FreeTemp(t);
		EmitRoundNearestEnd();
	}

	void recRSQRT_S_xmm(int info)
	{
		const DestPair p = LoadIntoDest(DestD(info), info);
		EmitFCR31And(~(FLAG_I | FLAG_D));
		// A zero or denormal root: D, and the largest finite value with the root's sign.
		EmitMOVQ_RX(eax, p.B());
		EmitTEST_RI(eax, 0x7F800000);
		int32_t* const root = EmitJNE32();
		EmitFCR31Or(FLAG_D | FLAG_SD);
		EmitSIMDMove_RR(SIMD::MOVAPS, p.A(), p.B());
		SIMD::PAND.Emit2Mem(p.A(), ConstMem(c_sign_mask));
		SIMD::POR.Emit2Mem(p.A(), ConstMem(c_max_finite));
		int32_t* const done = EmitJMP32();
		PatchJump32(root);
		EmitTEST_RR(eax, eax);
		int32_t* const positive = EmitJump32(Cond::NS, 0);
		EmitFCR31Or(FLAG_I | FLAG_SI);
		PatchJump32(positive);
		SIMD::PAND.Emit2Mem(p.B(), ConstMem(c_abs_mask));
		if (Extra())
		{
			SIMD::MINSS.Emit2Mem(p.B(), ConstMem(c_max_finite));
			if (Overflow())
				SignPreservingClamp(p.A());
		}
		SIMD::SQRTSS.Emit2(p.B(), p.B());
		SIMD::DIVSS.Emit2(p.A(), p.B());
		if (Overflow())
			ResultClamp(p.A());
		PatchJump32(done);
		p.Free();
	}

	void recABS_S_xmm(int info)
	{
		const RegOperand d = DestD(info);
		LoadOperand(d, info, 0);
		SIMD::PAND.Emit2Mem(d, ConstMem(c_abs_mask));
		if (Overflow())
			SIMD::MINSS.Emit2Mem(d, ConstMem(c_max_finite));
		EmitFCR31And(~(FLAG_O | FLAG_U));
	}

	void recNEG_S_xmm(int info)
	{
		const RegOperand d = DestD(info);
		LoadOperand(d, info, 0);
		SIMD::PXOR.Emit2Mem(d, ConstMem(c_sign_mask));
		if (Overflow())
			SignPreservingClamp(d);
		EmitFCR31And(~(FLAG_O | FLAG_U));
	}

	void recMOV_S_xmm(int info) { LoadOperand(DestD(info), info, 0); }

	void recCVT_S_xmm(int info)
	{
		const RegOperand d = DestD(info);
		if (info & RecInfoS)
			EmitCVTDQ2PS(d, Xmm(RecInfoRegS(info)));
		else
		{
			EmitMOVSS_RM(d, FPRMem(Fs()));
			EmitCVTDQ2PS(d, d);
		}
	}

	namespace
	{
		constexpr int READ_ST_WRITE_D = RecOpReadS | RecOpReadT | RecOpWriteD;
		constexpr int READ_ST_WRITE_ACC = RecOpReadS | RecOpReadT | RecOpWriteACC;
		constexpr int READ_ST_ACC_WRITE_D = RecOpReadS | RecOpReadT | RecOpReadACC | RecOpWriteD;
		constexpr int READ_ST_ACC_WRITE_ACC = RecOpReadS | RecOpReadT | RecOpReadACC | RecOpWriteACC;

		// The body chosen now stays in the block for as long as the block lives.
		void Translate(RecCodeGenerator standard, RecCodeGenerator full, int flags)
		{
			recAllocFPUOperands(EmuConfig.Cpu.Recompiler.fpuFullMode ? full : standard, flags);
		}

		// Whether the delay slot changes the condition bit: then it cannot run before the test.
		bool ChangesCondition(uint32_t word)
		{
			if ((word >> 26) != 17)
				return false;
			const uint32_t rs = InstructionFields::Rs(word);
			return rs == 6 || (rs == 16 && (word & 0x30) == 0x30);
		}

		void CondBranch(bool onTrue, bool likely)
		{
			const uint32_t target = recCompilePC + (static_cast<uint32_t>(InstructionFields::Imm(cpuRegs.code)) << 2);
			const bool swapped =
				!likely && !ChangesCondition(recReadCodeWord(recCompilePC)) && recSwapDelaySlotIfSafe(0, 0, 0, false);
			recFlushAllRegs();
			EmitMOV_RM(eax, FCR31Mem());
			EmitTEST_RI(eax, static_cast<int32_t>(FLAG_C));
			int32_t* const not_taken = onTrue ? EmitJE32() : EmitJNE32();
			recEmitCondBranchTail(target, not_taken, likely, swapped);
		}

		// rt (low 64 bits) = value, sign-extended from 32 bits; the upper half stays in the register
		// file.
		RegOperand WriteRt64(int rt)
		{
			_releaseGPRtoXMMreg(rt, SlotReleaseFlushAndFree);
			const RegOperand r{8, _allocX86reg(X86SlotEEGpr, rt, SlotModeWrite)};
			recClearConst(rt);
			return r;
		}
	} // namespace

	// --- Single translations ---------------------------------------------------------------------

	void recMFC1()
	{
		const int rt = Rt(), fs = Fs();
		if (rt == 0)
			return;
		const int fsx = _checkXMMreg(XmmSlotFpuReg, fs, SlotModeRead);
		if (fsx >= 0)
		{
			const int rtx = _checkOrAllocGPRtoXMMreg(rt, SlotModeRead | SlotModeWrite);
			if (rtx >= 0)
			{
				// Lane 0 = fs, lane 1 = its sign; the upper doubleword keeps its value.
				const int t = AllocTemp();
				EmitSIMDMove_RR(SIMD::MOVAPS, Xmm(t), Xmm(fsx));
				SIMD::PSRA.D.EmitImm(Xmm(t), Xmm(t), 31);
				EmitMOVSS3(Xmm(rtx), Xmm(rtx), Xmm(fsx));
				EmitINSERTPS(Xmm(rtx), Xmm(rtx), Xmm(t), 0x10);
				FreeTemp(t);
				recClearConst(rt);
				return;
			}
			EmitMOVQ_RX(eax, Xmm(fsx));
			EmitMOVSXD_RR(WriteRt64(rt), eax);
			return;
		}
		EmitMOVSXD_RM(WriteRt64(rt), FPRMem(fs));
	}

	void recMTC1()
	{
		const int rt = Rt(), fs = Fs();
		if (recIsConst(rt) || rt == 0)
		{
			const uint32_t value = rt == 0 ? 0 : static_cast<uint32_t>(recConstValues[rt]);
			const int fsx = _checkOrAllocFPtoXMMreg(fs, SlotModeWrite);
			if (fsx < 0)
			{
				EmitMOV_MI(FPRMem(fs), static_cast<int32_t>(value));
				return;
			}
			if (value == 0)
				SIMD::PXOR.Emit2(Xmm(fsx), Xmm(fsx));
			else
			{
				EmitMOV_RI(eax, value);
				EmitMOVQ_XR(Xmm(fsx), eax);
			}
			return;
		}
		const int rtx = _checkXMMreg(XmmSlotEEGpr, rt, SlotModeRead);
		if (rtx >= 0)
		{
			if (recCurInstInfo && (recCurInstInfo->gpr[rt] & EEInfoLastUse))
			{
				// rt is not read again in this block: its register becomes fs's, once the GPR's home
				// is up to date.
				_releaseFPtoXMMreg(fs, SlotReleaseDiscard);
				_flushXMMreg(rtx);
				_assignXMMslot(rtx, XmmSlotFpuReg, fs, SlotModeWrite, false);
				return;
			}
			const int fsx = _checkXMMreg(XmmSlotFpuReg, fs, SlotModeWrite);
			if (fsx >= 0)
				EmitMOVSS3(Xmm(fsx), Xmm(fsx), Xmm(rtx));
			else
				EmitMOVSS_MR(FPRMem(fs), Xmm(rtx));
			return;
		}
		recMoveGPRtoReg(eax, rt);
		const int fsx = _checkXMMreg(XmmSlotFpuReg, fs, SlotModeWrite);
		if (fsx >= 0)
			EmitMOVQ_XR(Xmm(fsx), eax);
		else
			EmitMOV_MR(FPRMem(fs), eax);
	}

	// The interpreter's values: a constant for FCR0, all of FCR31, zero for every other register.
	void recCFC1()
	{
		const int rt = Rt(), fs = Fs();
		if (rt == 0)
			return;
		if (fs == 31)
		{
			EmitMOVSXD_RM(WriteRt64(rt), FCR31Mem());
			return;
		}
		const RegOperand r = WriteRt64(rt);
		if (fs == 0)
			EmitMOV_RI(r.WithSize(4), 0x2E00);
		else
			EmitGroup1_RR(ALU::XOR, r.WithSize(4), r.WithSize(4));
	}

	void recCTC1()
	{
		if (Fs() != 31)
			return;
		recMoveGPRtoReg(eax, Rt());
		EmitMOV_MR(FCR31Mem(), eax);
	}

	void recBC1F() { CondBranch(false, false); }
	void recBC1T() { CondBranch(true, false); }
	void recBC1FL() { CondBranch(false, true); }
	void recBC1TL() { CondBranch(true, true); }

	void recC_F() { EmitFCR31And(~FLAG_C); }

	void recCVT_W()
	{
		const int fs = Fs(), fd = Fd();
		const int fsx = _checkXMMreg(XmmSlotFpuReg, fs, SlotModeRead);
		if (fsx >= 0)
		{
			EmitCVTTSS2SI(eax, Xmm(fsx));
			EmitMOVQ_RX(edx, Xmm(fsx));
		}
		else
		{
			EmitCVTTSS2SI_M(eax, FPRMem(fs));
			EmitMOV_RM(edx, FPRMem(fs));
		}
		_releaseFPtoXMMreg(fd, SlotReleaseDiscard);
		// 2^31 and more, and the positive exponent-255 patterns: the largest integer. The host gives
		// the negative limit for everything else out of range.
		EmitMOV_RI(ecx, 0x7FFFFFFF);
		EmitGroup1_RI(ALU::CMP, edx, 0x4F000000);
		EmitCMOV_RR(Cond::GE, eax, ecx);
		EmitMOV_MR(FPRMem(fd), eax);
	}

	void recMOV_S() { recAllocFPUOperands(recMOV_S_xmm, RecOpReadS | RecOpWriteD); }
	void recCVT_S() { recAllocFPUOperands(recCVT_S_xmm, RecOpReadS | RecOpWriteD); }

	void recADD_S() { Translate(recADD_S_xmm, recADD_S_full, READ_ST_WRITE_D); }
	void recSUB_S() { Translate(recSUB_S_xmm, recSUB_S_full, READ_ST_WRITE_D); }
	void recMUL_S() { Translate(recMUL_S_xmm, recMUL_S_full, READ_ST_WRITE_D); }
	void recDIV_S() { Translate(recDIV_S_xmm, recDIV_S_full, READ_ST_WRITE_D); }
	void recSQRT_S() { Translate(recSQRT_S_xmm, recSQRT_S_full, RecOpReadT | RecOpWriteD); }
	void recRSQRT_S() { Translate(recRSQRT_S_xmm, recRSQRT_S_full, READ_ST_WRITE_D); }
	void recABS_S() { Translate(recABS_S_xmm, recABS_S_full, RecOpReadS | RecOpWriteD); }
	void recNEG_S() { Translate(recNEG_S_xmm, recNEG_S_full, RecOpReadS | RecOpWriteD); }
	void recMAX_S() { Translate(recMAX_S_xmm, recMAX_S_full, READ_ST_WRITE_D); }
	void recMIN_S() { Translate(recMIN_S_xmm, recMIN_S_full, READ_ST_WRITE_D); }
	void recADDA_S() { Translate(recADDA_S_xmm, recADDA_S_full, READ_ST_WRITE_ACC); }
	void recSUBA_S() { Translate(recSUBA_S_xmm, recSUBA_S_full, READ_ST_WRITE_ACC); }
	void recMULA_S() { Translate(recMULA_S_xmm, recMULA_S_full, READ_ST_WRITE_ACC); }
	void recMADD_S() { Translate(recMADD_S_xmm, recMADD_S_full, READ_ST_ACC_WRITE_D); }
	void recMSUB_S() { Translate(recMSUB_S_xmm, recMSUB_S_full, READ_ST_ACC_WRITE_D); }
	void recMADDA_S() { Translate(recMADDA_S_xmm, recMADDA_S_full, READ_ST_ACC_WRITE_ACC); }
	void recMSUBA_S() { Translate(recMSUBA_S_xmm, recMSUBA_S_full, READ_ST_ACC_WRITE_ACC); }
	void recC_EQ() { Translate(recC_EQ_xmm, recC_EQ_full, RecOpReadS | RecOpReadT); }
	void recC_LT() { Translate(recC_LT_xmm, recC_LT_full, RecOpReadS | RecOpReadT); }
	void recC_LE() { Translate(recC_LE_xmm, recC_LE_full, RecOpReadS | RecOpReadT); }
} // namespace RecFPU

RecTranslation recLookupFPUTranslation(uint32_t word)
{
	using namespace RecFPU;
	if ((word >> 26) != 17)
		return nullptr;
	switch ((word >> 21) & 31)
	{
		case 0: return recMFC1;
		case 2: return recCFC1;
		case 4: return recMTC1;
		case 6: return recCTC1;
		case 8:
			switch ((word >> 16) & 31)
			{
				case 0: return recBC1F;
				case 1: return recBC1T;
				case 2: return recBC1FL;
				case 3: return recBC1TL;
				default: return nullptr;
			}
		case 16:
			switch (word & 0x3F)
			{
				case 0x00: return recADD_S;
				case 0x01: return recSUB_S;
				case 0x02: return recMUL_S;
				case 0x03: return recDIV_S;
				case 0x04: return recSQRT_S;
				case 0x05: return recABS_S;
				case 0x06: return recMOV_S;
				case 0x07: return recNEG_S;
				case 0x16: return recRSQRT_S;
				case 0x18: return recADDA_S;
				case 0x19: return recSUBA_S;
				case 0x1A: return recMULA_S;
				case 0x1C: return recMADD_S;
				case 0x1D: return recMSUB_S;
				case 0x1E: return recMADDA_S;
				case 0x1F: return recMSUBA_S;
				case 0x24: return recCVT_W;
				case 0x28: return recMAX_S;
				case 0x29: return recMIN_S;
				case 0x30: return recC_F;
				case 0x32: return recC_EQ;
				case 0x34: return recC_LT;
				case 0x36: return recC_LE;
				default: return nullptr;
			}
		case 20: return (word & 0x3F) == 0x20 ? recCVT_S : nullptr;
		default: return nullptr;
	}
}
