// EE recompiler: what the two variants of the FPU translations share. Every arithmetic, compare,
// sign and square-root instruction has a standard body (single precision, optional clamps of the
// operands and results to the largest finite value) and a full-mode body (double precision, the
// unit's own overflow and underflow rules and flags); "fpuFullMode" picks one while a block is
// translated. The bodies take the operand info word of recAllocFPUOperands and work on copies: a
// cached source register is never changed unless it is also the destination.
#pragma once

#include "common/emitter/x86emitter.h"

#include <cstdint>

namespace RecFPU
{
	// FCR31 bits.
	constexpr uint32_t FLAG_C = 0x00800000;
	constexpr uint32_t FLAG_I = 0x00020000, FLAG_SI = 0x00000040;
	constexpr uint32_t FLAG_D = 0x00010000, FLAG_SD = 0x00000020;
	constexpr uint32_t FLAG_O = 0x00008000, FLAG_SO = 0x00000010;
	constexpr uint32_t FLAG_U = 0x00004000, FLAG_SU = 0x00000008;

	// 16-byte constants in read-only data; lane 0 (or the low quadword) is the value.
	struct alignas(16) Const128
	{
		uint32_t lane[4];
	};
	extern const Const128 c_max_finite; // 0x7F7FFFFF
	extern const Const128 c_min_finite; // 0xFF7FFFFF
	extern const Const128 c_abs_mask; // 0x7FFFFFFF
	extern const Const128 c_sign_mask; // 0x80000000
	extern const Const128 c_mul_hack; // 0x3F490FDA

	x86Emitter::RegOperand Xmm(int reg);
	// A 16-byte constant or host word as a memory operand; rdx is the scratch register when the
	// address is out of direct reach, so RAX and ECX stay untouched.
	x86Emitter::IndirectOperand ConstMem(const Const128& c);
	x86Emitter::IndirectOperand HostMem(const void* p, int size);
	x86Emitter::IndirectOperand FCR31Mem();
	x86Emitter::IndirectOperand FPRMem(int n);
	x86Emitter::IndirectOperand ACCMem();

	// A temporary XMM register and its release.
	int AllocTemp();
	void FreeTemp(int xmmreg);
	// dst = the operand: its cached slot, or its home in memory. which: 0 fs, 1 ft, 2 ACC.
	void LoadOperand(x86Emitter::RegOperand dst, int info, int which);
	// The destination slot: fd's, or ACC's for the accumulator forms.
	x86Emitter::RegOperand DestD(int info);
	x86Emitter::RegOperand DestACC(int info);

	// Copies of fs and ft in two temporaries.
	struct OperandPair
	{
		int a, b;
		x86Emitter::RegOperand A() const { return Xmm(a); }
		x86Emitter::RegOperand B() const { return Xmm(b); }
		void Free() const
		{
			FreeTemp(a);
			FreeTemp(b);
		}
	};
	OperandPair LoadPair(int info);

	// The PS2 adder's operand alignment: the operand with the smaller exponent loses the mantissa
	// bits that fall below the other one's guard bit (becoming a signed zero 25 or more steps
	// down). Both registers may change; uses EAX and ECX.
	void EmitAddSubMask(x86Emitter::RegOperand a, x86Emitter::RegOperand b);
	// The same with a temporary XMM register of the caller's.
	void EmitAddSubMask(x86Emitter::RegOperand a, x86Emitter::RegOperand b, int temp);

	// The division and square-root control words around an operation.
	void EmitDivControlWordBegin();
	void EmitDivControlWordEnd();
	void EmitRoundNearestBegin();
	void EmitRoundNearestEnd();

	// FCR31 AND / OR an immediate.
	void EmitFCR31And(uint32_t mask);
	void EmitFCR31Or(uint32_t bits);
	// FCR31's C bit = whether the host condition cc holds after a compare.
	void EmitSetConditionBit(int cc);
	// A forward 8-bit jump taken unless the bit patterns of fs and ft are the multiply fix's operands
	// (0.25 and pi, in that order); uses EAX and ECX.
	int8_t* EmitMulHackTest(x86Emitter::RegOperand fs, x86Emitter::RegOperand ft);

	// The full-mode bodies (info word of recAllocFPUOperands).
	void recADD_S_full(int info);
	void recADDA_S_full(int info);
	void recSUB_S_full(int info);
	void recSUBA_S_full(int info);
	void recMUL_S_full(int info);
	void recMULA_S_full(int info);
	void recDIV_S_full(int info);
	void recSQRT_S_full(int info);
	void recRSQRT_S_full(int info);
	void recABS_S_full(int info);
	void recNEG_S_full(int info);
	void recMAX_S_full(int info);
	void recMIN_S_full(int info);
	void recMADD_S_full(int info);
	void recMADDA_S_full(int info);
	void recMSUB_S_full(int info);
	void recMSUBA_S_full(int info);
	void recC_EQ_full(int info);
	void recC_LT_full(int info);
	void recC_LE_full(int info);
} // namespace RecFPU
