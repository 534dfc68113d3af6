// EE recompiler: the full-mode FPU bodies. Every exponent-255 pattern is an ordinary number (2^128
// and up), the largest magnitude is 0x7FFFFFFF. Operands are widened to host doubles, the operation
// runs in double precision, and the result is narrowed by the unit's rules: 2^129 and more saturate
// with the overflow flags, [2^128, 2^129) becomes an exponent-255 pattern, anything below 2^-126 a
// signed zero with the underflow flags (the adder keeps the top mantissa bits under a zero
// exponent). ACCflag remembers that the accumulator saturated.

#include "core/x86/iR5900FPU.h"

#include "core/Config.h"
#include "core/R5900.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900Templates.h"

#include <cstdint>

using namespace x86Emitter;

namespace RecFPU
{
	namespace
	{
		const Const128 c_full_sign = {{0x80000000, 0, 0, 0}};
		const Const128 c_full_max = {{0x7FFFFFFF, 0, 0, 0}};
		const Const128 c_pos_inf = {{0x7F800000, 0, 0, 0}};
		const Const128 c_neg_inf = {{0xFF800000, 0, 0, 0}};
		const Const128 c_single_exp_step = {{0x00800000, 0, 0, 0}};
		const Const128 c_double_exp_step = {{0x00000000, 0x00100000, 0, 0}};
		const Const128 c_double_2p128 = {{0x00000000, 0x47F00000, 0, 0}};
		const Const128 c_double_2p129 = {{0x00000000, 0x48000000, 0, 0}};
		const Const128 c_double_2m126 = {{0x00000000, 0x38100000, 0, 0}};
		const Const128 c_double_abs = {{0xFFFFFFFF, 0x7FFFFFFF, 0, 0}};
		const Const128 c_order_mask = {{0xFFFFFFFF, 0x80000000, 0, 0}};
		const Const128 c_order_bias = {{0x00000000, 0x40000000, 0, 0}};

		IndirectOperand ACCflagMem() { return HostMem(&eeFpuRegs.accFlag, 4); }

		// x (single in lane 0) = the same value as a double; exponent-255 patterns become 2^128 and
		// up.
		void ToDouble(RegOperand x)
		{
			SIMD::UCOMISS.Emit2Mem(x, ConstMem(c_pos_inf));
			int8_t* const special1 = EmitJE8();
			SIMD::UCOMISS.Emit2Mem(x, ConstMem(c_neg_inf));
			int8_t* const special2 = EmitJE8();
			EmitCVTSS2SD(x, x, x);
			int8_t* const done = EmitJMP8();
			PatchJump8(special1);
			PatchJump8(special2);
			SIMD::PSUBD.Emit2Mem(x, ConstMem(c_single_exp_step));
			EmitCVTSS2SD(x, x, x);
			SIMD::PADDQ.Emit2Mem(x, ConstMem(c_double_exp_step));
			PatchJump8(done);
		}

		// Both registers of the pair as doubles.
		void ToDoubles(const OperandPair& p)
		{
			ToDouble(p.A());
			ToDouble(p.B());
		}

		// Saturation: x = its sign OR 0x7FFFFFFF (x holds a single), with the overflow flags when
		// asked.
		void Saturate(RegOperand x, bool flags, bool acc)
		{
			SIMD::POR.Emit2Mem(x, ConstMem(c_full_max));
			if (flags)
			{
				EmitFCR31Or(FLAG_O | FLAG_SO);
				if (acc)
					EmitGroup1_MI(ALU::OR, ACCflagMem(), 1);
			}
		}

		// x (double in the low quadword) = the unit's single; t is a scratch register.
		void ToPS2(RegOperand x, bool flags, RegOperand t, bool acc, bool addsub)
		{
			if (flags)
			{
				EmitFCR31And(~(FLAG_O | FLAG_U));
				if (acc)
					EmitGroup1_MI(ALU::AND, ACCflagMem(), ~1);
			}
			EmitSIMDMove_RR(SIMD::MOVAPS, t, x);
			SIMD::ANDPD.Emit2Mem(t, ConstMem(c_double_abs));
			SIMD::UCOMISD.Emit2Mem(t, ConstMem(c_double_2p128));
			int32_t* const large = EmitJump32(Cond::AE, 0);
			SIMD::UCOMISD.Emit2Mem(t, ConstMem(c_double_2m126));
			int32_t* const small = EmitJump32(Cond::B, 0);
			EmitCVTSD2SS(x, x, x);
			int32_t* const done1 = EmitJMP32();

			PatchJump32(large);
			SIMD::UCOMISD.Emit2Mem(t, ConstMem(c_double_2p129));
			int32_t* const below_2p129 = EmitJump32(Cond::B, 0);
			EmitCVTSD2SS(x, x, x);
			uint8_t* const saturate = GetCodePtr();
			Saturate(x, flags, acc);
			int32_t* const done2 = EmitJMP32();

			// [2^128, 2^129): one exponent step down, narrowed, one step up. A value that rounds up
			// to 2^129 saturates.
			PatchJump32(below_2p129);
			SIMD::PSUBQ.Emit2Mem(x, ConstMem(c_double_exp_step));
			EmitCVTSD2SS(x, x, x);
			EmitMOVQ_RX(eax, x);
			EmitGroup1_RI(ALU::AND, eax, 0x7FFFFFFF);
			EmitGroup1_RI(ALU::CMP, eax, 0x7F800000);
			EmitJumpToAddress(Cond::E, saturate);
			SIMD::PADDD.Emit2Mem(x, ConstMem(c_single_exp_step));
			int32_t* const done3 = EmitJMP32();

			PatchJump32(small);
			int32_t* zero = nullptr;
			if (flags)
			{
				SIMD::XORPD.Emit2(t, t);
				SIMD::UCOMISD.Emit2(x, t);
				zero = EmitJE32();
				EmitFCR31Or(FLAG_U | FLAG_SU);
				if (addsub)
				{
					// The sign, and the top 23 mantissa bits under a zero exponent field.
					EmitSIMDMove_RR(SIMD::MOVAPS, t, x);
					SIMD::PSRL.Q.EmitImm(t, t, 63);
					SIMD::PSLL.Q.EmitImm(t, t, 31);
					SIMD::PSLL.Q.EmitImm(x, x, 12);
					SIMD::PSRL.Q.EmitImm(x, x, 41);
					SIMD::POR.Emit2(x, t);
					int32_t* const done4 = EmitJMP32();
					PatchJump32(zero);
					zero = done4;
				}
				else
				{
					PatchJump32(zero);
					zero = nullptr;
				}
			}
			EmitCVTSD2SS(x, x, x);
			SIMD::ANDPS.Emit2Mem(x, ConstMem(c_full_sign));
			if (zero)
				PatchJump32(zero);
			PatchJump32(done1);
			PatchJump32(done2);
			PatchJump32(done3);
		}

		int32_t* EmitJumpIfNotZero(RegOperand x, RegOperand t)
		{
			SIMD::XORPS.Emit2(t, t);
			EmitCMPSS(SIMD::CMPEQ, t, t, x);
			EmitMOVMSKPS(eax, t);
			EmitTEST_RI(eax, 1);
			return EmitJE32();
		}

		// A zero divisor: I for a zero dividend too, D otherwise. The jump returned is taken when the
		// divisor is not zero; t is a scratch register.
		int32_t* EmitZeroDivisorFlags(RegOperand dividend, RegOperand divisor, RegOperand t)
		{
			int32_t* const divide = EmitJumpIfNotZero(divisor, t);
			int32_t* const not_zero = EmitJumpIfNotZero(dividend, t);
			EmitFCR31Or(FLAG_I | FLAG_SI);
			int32_t* const flagged = EmitJMP32();
			PatchJump32(not_zero);
			EmitFCR31Or(FLAG_D | FLAG_SD);
			PatchJump32(flagged);
			return divide;
		}

		// x = its magnitude; I when it was negative.
		void EmitRootOperand(RegOperand x)
		{
			EmitMOVMSKPS(eax, x);
			EmitTEST_RI(eax, 1);
			int8_t* const positive = EmitJE8();
			EmitFCR31Or(FLAG_I | FLAG_SI);
			SIMD::PAND.Emit2Mem(x, ConstMem(c_abs_mask));
			PatchJump8(positive);
		}

		// dest = a x b (a and b change); under the multiply fix 0.25 x pi gives the fix's product
		// with no flag change.
		void MulFull(RegOperand dest, RegOperand a, RegOperand b, bool acc)
		{
			int8_t* ordinary = nullptr;
			int32_t* done = nullptr;
			if (EmuConfig.Gamefixes.FpuMulHack)
			{
				ordinary = EmitMulHackTest(a, b);
				EmitMOVSS_RM(dest, ConstMem(c_mul_hack));
				done = EmitJMP32();
				PatchJump8(ordinary);
			}
			ToDouble(a);
			ToDouble(b);
			SIMD::MULSD.Emit2(a, b);
			ToPS2(a, true, b, acc, false);
			EmitSIMDMove_RR(SIMD::MOVAPS, dest, a);
			if (done)
				PatchJump32(done);
		}

		void AddSubFull(RegOperand dest, int info, bool subtract, bool acc)
		{
			const OperandPair p = LoadPair(info);
			EmitAddSubMask(p.A(), p.B());
			ToDoubles(p);
			(subtract ? SIMD::SUBSD : SIMD::ADDSD).Emit2(p.A(), p.B());
			ToPS2(p.A(), true, p.B(), acc, true);
			EmitSIMDMove_RR(SIMD::MOVAPS, dest, p.A());
			p.Free();
		}

		void MulBodyFull(RegOperand dest, int info, bool acc)
		{
			const OperandPair p = LoadPair(info);
			MulFull(p.A(), p.A(), p.B(), acc);
			EmitSIMDMove_RR(SIMD::MOVAPS, dest, p.A());
			p.Free();
		}

		void MaddSubFull(RegOperand dest, int info, bool subtract, bool acc)
		{
			const OperandPair p = LoadPair(info);
			const RegOperand prod = p.A(), q = p.B();
			MulFull(prod, prod, q, false);
			LoadOperand(q, info, 2);
			EmitAddSubMask(q, prod);
			// The product overflowed: the result saturates with the product's sign (negated for MSUB).
			EmitTEST_MI(FCR31Mem(), static_cast<int32_t>(FLAG_O));
			int32_t* const product_fine = EmitJE32();
			if (subtract)
				SIMD::PXOR.Emit2Mem(prod, ConstMem(c_full_sign));
			EmitSIMDMove_RR(SIMD::MOVAPS, q, prod);
			int32_t* const saturate1 = EmitJMP32();
			PatchJump32(product_fine);
			ToDouble(prod);
			// ACC saturated before: so does the result, with ACC's sign.
			EmitTEST_MI(ACCflagMem(), 1);
			int32_t* const saturate2 = EmitJNE32();
			ToDouble(q);
			(subtract ? SIMD::SUBSD : SIMD::ADDSD).Emit2(q, prod);
			ToPS2(q, true, prod, acc, true);
			int32_t* const done = EmitJMP32();
			PatchJump32(saturate1);
			PatchJump32(saturate2);
			SIMD::POR.Emit2Mem(q, ConstMem(c_full_max));
			EmitFCR31And(~(FLAG_O | FLAG_U));
			EmitFCR31Or(FLAG_O | FLAG_SO);
			if (acc)
				EmitGroup1_MI(ALU::OR, ACCflagMem(), 1);
			PatchJump32(done);
			EmitSIMDMove_RR(SIMD::MOVAPS, dest, q);
			p.Free();
		}

		void MaxMinFull(int info, bool maximum)
		{
			const OperandPair p = LoadPair(info);
			EmitFCR31And(~(FLAG_O | FLAG_U));
			for (const RegOperand x : {p.A(), p.B()})
			{
				SIMD::PSHUFD.EmitImm(x, x, 0);
				SIMD::PAND.Emit2Mem(x, ConstMem(c_order_mask));
				SIMD::POR.Emit2Mem(x, ConstMem(c_order_bias));
			}
			(maximum ? SIMD::MAXSD : SIMD::MINSD).Emit2(p.A(), p.B());
			EmitSIMDMove_RR(SIMD::MOVAPS, DestD(info), p.A());
			p.Free();
		}

		void CompareFull(int info, int cc)
		{
			const OperandPair p = LoadPair(info);
			ToDoubles(p);
			SIMD::UCOMISD.Emit2(p.A(), p.B());
			EmitSetConditionBit(cc);
			p.Free();
		}
	} // namespace

	void recADD_S_full(int info) { AddSubFull(DestD(info), info, false, false); }
	void recADDA_S_full(int info) { AddSubFull(DestACC(info), info, false, true); }
	void recSUB_S_full(int info) { AddSubFull(DestD(info), info, true, false); }
	void recSUBA_S_full(int info) { AddSubFull(DestACC(info), info, true, true); }
	void recMUL_S_full(int info) { MulBodyFull(DestD(info), info, false); }
	void recMULA_S_full(int info) { MulBodyFull(DestACC(info), info, true); }
	void recMADD_S_full(int info) { MaddSubFull(DestD(info), info, false, false); }
	void recMADDA_S_full(int info) { MaddSubFull(DestACC(info), info, false, true); }
	void recMSUB_S_full(int info) { MaddSubFull(DestD(info), info, true, false); }
	void recMSUBA_S_full(int info) { MaddSubFull(DestACC(info), info, true, true); }
	void recMAX_S_full(int info) { MaxMinFull(info, true); }
	void recMIN_S_full(int info) { MaxMinFull(info, false); }
	void recC_EQ_full(int info) { CompareFull(info, Cond::E); }
	void recC_LT_full(int info) { CompareFull(info, Cond::B); }
	void recC_LE_full(int info) { CompareFull(info, Cond::BE); }

	void recDIV_S_full(int info)
	{
		EmitDivControlWordBegin();
		const OperandPair p = LoadPair(info);
		const int t = AllocTemp();
		EmitFCR31And(~(FLAG_I | FLAG_D));
		int32_t* const divide = EmitZeroDivisorFlags(p.A(), p.B(), Xmm(t));
		SIMD::PXOR.Emit2(p.A(), p.B());
		SIMD::POR.Emit2Mem(p.A(), ConstMem(c_full_max));
		int32_t* const done = EmitJMP32();
		PatchJump32(divide);
		ToDoubles(p);
		SIMD::DIVSD.Emit2(p.A(), p.B());
		ToPS2(p.A(), false, Xmm(t), false, false);
		PatchJump32(done);
		EmitDivControlWordEnd();
		EmitSIMDMove_RR(SIMD::MOVAPS, DestD(info), p.A());
		FreeTemp(t);
		p.Free();
	}

	void recSQRT_S_full(int info)
	{
		EmitRoundNearestBegin();
		const int x = AllocTemp(), t = AllocTemp();
		LoadOperand(Xmm(x), info, 1);
		EmitFCR31And(~(FLAG_I | FLAG_D));
		EmitRootOperand(Xmm(x));
		ToDouble(Xmm(x));
		SIMD::SQRTSD.Emit2(Xmm(x), Xmm(x));
		ToPS2(Xmm(x), false, Xmm(t), false, false);
		EmitRoundNearestEnd();
		EmitSIMDMove_RR(SIMD::MOVAPS, DestD(info), Xmm(x));
		FreeTemp(x);
		FreeTemp(t);
	}

	void recRSQRT_S_full(int info)
	{
		EmitRoundNearestBegin();
		const OperandPair p = LoadPair(info);
		const int t = AllocTemp();
		EmitFCR31And(~(FLAG_I | FLAG_D));
		EmitRootOperand(p.B());
		int32_t* const root = EmitZeroDivisorFlags(p.A(), p.B(), Xmm(t));
		SIMD::POR.Emit2Mem(p.A(), ConstMem(c_full_max));
		int32_t* const done = EmitJMP32();
		PatchJump32(root);
		ToDoubles(p);
		SIMD::SQRTSD.Emit2(p.B(), p.B());
		SIMD::DIVSD.Emit2(p.A(), p.B());
		ToPS2(p.A(), false, Xmm(t), false, false);
		PatchJump32(done);
		EmitRoundNearestEnd();
		EmitSIMDMove_RR(SIMD::MOVAPS, DestD(info), p.A());
		FreeTemp(t);
		p.Free();
	}

	void recABS_S_full(int info)
	{
		const RegOperand d = DestD(info);
		LoadOperand(d, info, 0);
		SIMD::PAND.Emit2Mem(d, ConstMem(c_abs_mask));
		EmitFCR31And(~(FLAG_O | FLAG_U));
	}

	void recNEG_S_full(int info)
	{
		const RegOperand d = DestD(info);
		LoadOperand(d, info, 0);
		SIMD::PXOR.Emit2Mem(d, ConstMem(c_sign_mask));
		EmitFCR31And(~(FLAG_O | FLAG_U));
	}
} // namespace RecFPU
