// x86Emitter: writes x86-64 machine code instruction by instruction at a per-thread write pointer.
// It is not an assembler: no labels, no sections, no bounds. The caller owns the code memory, sets
// the write pointer, emits, and reads the pointer back.
//
// Calling convention: generated code keeps the Windows x64 convention (arguments in RCX, RDX, R8,
// R9; RBX, RBP, RSI, RDI, R12-R15 and XMM6-XMM15 preserved; 32 bytes of home area at every call).
// Host functions that generated code calls, and the function-pointer types through which C++ enters
// generated code, are therefore declared __attribute__((ms_abi)). Enter generated code from C++
// only through a small helper that is never inlined: GCC 12 can reload spilled values from a wrong
// stack offset after calling an ms_abi function from a frame that it realigns for over-aligned
// locals, and such a helper's frame holds nothing of the kind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace x86Emitter
{
	// ---------------------------------------------------------------------------------------------
	// Emitter state (per thread)

	uint8_t* GetCodePtr();
	void SetCodePtr(void* ptr);
	const void* GetBaseDataPtr();
	void SetBaseDataPtr(const void* ptr);
	void AdvanceCodePtr(size_t count);

	// Process-wide: SIMD instructions are written with VEX prefixes (three operands) when on, with
	// legacy SSE encodings (two operands and a register copy) when off. Set once before any code is
	// generated.
	void SetUseVEX(bool enable);
	bool GetUseVEX();

	void EmitByte(uint8_t value);
	void EmitWord(uint16_t value);
	void EmitDword(uint32_t value);
	void EmitQword(uint64_t value);

	// ---------------------------------------------------------------------------------------------
	// Operands

	struct RegOperand
	{
		int32_t size; // bytes: 1, 2, 4, 8 general; 16 XMM; 32 YMM
		int32_t id; // hardware number, -1 none; byte registers 20-23 are SPL, BPL, SIL, DIL

		constexpr bool IsValid() const { return id >= 0; }
		constexpr bool IsExtended() const { return id >= 0 && (id & 8) != 0; }
		constexpr bool NeedsForcedREX() const { return id >= 20 && id <= 23; }
		constexpr RegOperand WithSize(int32_t new_size) const { return RegOperand{new_size, id}; }
		constexpr bool operator==(const RegOperand& rhs) const { return size == rhs.size && id == rhs.id; }
	};

	constexpr RegOperand noreg{8, -1};

#define X86EMITTER_REGS16(prefix, size) \
	constexpr RegOperand prefix##0{size, 0}, prefix##1{size, 1}, prefix##2{size, 2}, prefix##3{size, 3}, \
		prefix##4{size, 4}, prefix##5{size, 5}, prefix##6{size, 6}, prefix##7{size, 7}, prefix##8{size, 8}, \
		prefix##9{size, 9}, prefix##10{size, 10}, prefix##11{size, 11}, prefix##12{size, 12}, \
		prefix##13{size, 13}, prefix##14{size, 14}, prefix##15{size, 15};
	X86EMITTER_REGS16(xmm, 16)
	X86EMITTER_REGS16(ymm, 32)
#undef X86EMITTER_REGS16

	constexpr RegOperand rax{8, 0}, rcx{8, 1}, rdx{8, 2}, rbx{8, 3}, rsp{8, 4}, rbp{8, 5}, rsi{8, 6}, rdi{8, 7},
		r8{8, 8}, r9{8, 9}, r10{8, 10}, r11{8, 11}, r12{8, 12}, r13{8, 13}, r14{8, 14}, r15{8, 15};
	constexpr RegOperand eax{4, 0}, ecx{4, 1}, edx{4, 2}, ebx{4, 3}, esp{4, 4}, ebp{4, 5}, esi{4, 6}, edi{4, 7},
		r8d{4, 8}, r9d{4, 9}, r10d{4, 10}, r11d{4, 11}, r12d{4, 12}, r13d{4, 13}, r14d{4, 14}, r15d{4, 15};
	constexpr RegOperand ax{2, 0}, cx{2, 1}, dx{2, 2}, bx{2, 3}, sp{2, 4}, bp{2, 5}, si{2, 6}, di{2, 7};
	constexpr RegOperand al{1, 0}, cl{1, 1}, dl{1, 2}, bl{1, 3}, ah{1, 4}, ch{1, 5}, dh{1, 6}, bh{1, 7},
		spl{1, 20}, bpl{1, 21}, sil{1, 22}, dil{1, 23}, r8b{1, 8}, r9b{1, 9}, r10b{1, 10}, r11b{1, 11},
		r12b{1, 12}, r13b{1, 13}, r14b{1, 14}, r15b{1, 15};

	// Microsoft x64 calling-convention aliases.
	namespace ArgRegisters
	{
		constexpr RegOperand arg1reg = rcx, arg2reg = rdx, arg3reg = r8, arg4reg = r9;
		constexpr RegOperand arg1regd = ecx, arg2regd = edx;
		constexpr RegOperand calleeSavedReg1 = rdi, calleeSavedReg2 = rsi;
		constexpr RegOperand calleeSavedReg1d = edi, calleeSavedReg2d = esi;
		constexpr RegOperand shiftCount = cl;
	} // namespace ArgRegisters

	// An address expression as callers build it.
	struct AddressInfo
	{
		RegOperand base = noreg;
		RegOperand index = noreg;
		int32_t factor = 0; // 0 (lone register), 1, 2, 3, 4, 5, 8, 9
		int64_t displacement = 0;

		static AddressInfo FromBaseIndex(RegOperand base, RegOperand index);
		static AddressInfo Make(RegOperand base, RegOperand index, int32_t factor, int64_t displacement);
		static AddressInfo FromRegDisp(RegOperand reg, int64_t displacement = 0);
		static AddressInfo FromRegOffset(RegOperand reg, int64_t displacement = 0) { return FromRegDisp(reg, displacement); }
		static AddressInfo FromScaledIndex(RegOperand reg, int32_t factor);
		static AddressInfo FromDisplacement(int64_t displacement);

		AddressInfo AddRegister(RegOperand reg) const;
	};

	// An encodable memory operand (the normal form of an AddressInfo).
	struct IndirectOperand
	{
		int32_t size = 0; // access size: 0 unsized, 1, 2, 4, 8
		RegOperand base = noreg; // SIB base
		RegOperand index = noreg; // SIB index, or the lone register
		int32_t scale = 0; // 0-3
		int64_t displacement = 0;

		static IndirectOperand FromPointer(const void* ptr);
		static IndirectOperand FromAddressInfo(RegOperand base, RegOperand index, int32_t factor, int64_t displacement);
		static IndirectOperand FromAddressInfo(const AddressInfo& info)
		{
			return FromAddressInfo(info.base, info.index, info.factor, info.displacement);
		}

		constexpr bool IsAbsolute() const { return !index.IsValid() && !base.IsValid(); }
		constexpr IndirectOperand WithSize(int32_t new_size) const
		{
			IndirectOperand r = *this;
			r.size = new_size;
			return r;
		}
	};

	// Shorthand for an operand from a register and displacement.
	inline IndirectOperand Mem(RegOperand reg, int64_t displacement = 0, int32_t size = 0)
	{
		return IndirectOperand::FromAddressInfo(AddressInfo::FromRegDisp(reg, displacement)).WithSize(size);
	}
	inline IndirectOperand Mem(const void* ptr, int32_t size = 0)
	{
		return IndirectOperand::FromPointer(ptr).WithSize(size);
	}

	// ---------------------------------------------------------------------------------------------
	// SIMD opcode descriptor

	using SIMDOpcode = uint32_t;

	namespace SIMDDesc
	{
		enum : uint32_t
		{
			PP_NONE = 0u << 8,
			PP_66 = 1u << 8,
			PP_F3 = 2u << 8,
			PP_F2 = 3u << 8,
			MAP_0F = 1u << 10,
			MAP_0F38 = 2u << 10,
			MAP_0F3A = 3u << 10,
			COPY_MOVAPS = 0u << 15,
			COPY_MOVDQA = 1u << 15,
			COPY_MOVAPD = 2u << 15,
			COMMUTATIVE = 1u << 20,
			SINGLE_SOURCE = 1u << 21,
			W_REG64 = 1u << 22,
			W_RM64 = 1u << 23,
			VEX_W = 1u << 24,
		};
		constexpr uint32_t Ext(uint32_t extension) { return extension << 17; }

		constexpr uint8_t Opcode(SIMDOpcode d) { return static_cast<uint8_t>(d & 0xFF); }
		constexpr uint32_t Prefix(SIMDOpcode d) { return (d >> 8) & 3; }
		constexpr uint32_t Map(SIMDOpcode d) { return (d >> 10) & 0x1F; }
		constexpr uint32_t Copy(SIMDOpcode d) { return (d >> 15) & 3; }
		constexpr uint32_t Extension(SIMDOpcode d) { return (d >> 17) & 7; }
		constexpr bool IsCommutative(SIMDOpcode d) { return (d & COMMUTATIVE) != 0; }
		constexpr bool IsSingleSource(SIMDOpcode d) { return (d & SINGLE_SOURCE) != 0; }
	} // namespace SIMDDesc

	// ---------------------------------------------------------------------------------------------
	// Encoders (prefix, REX, ModRM)

	void EmitModRM_Mem(int reg_field, const IndirectOperand& mem, int trailing);
	void EmitModRM_Reg(int reg_field, RegOperand rm);
	void EmitModRM_RegReg(RegOperand reg, RegOperand rm);
	void EmitModRM_RegMem(RegOperand reg, const IndirectOperand& mem, int trailing);

	void EmitREX_Mem(const IndirectOperand& mem);
	void EmitREX_Reg(RegOperand rm);
	void EmitREX_RegReg(RegOperand reg, RegOperand rm);
	void EmitREX_RegMem(RegOperand reg, const IndirectOperand& mem);

	void EmitSIMDREX_RegReg(SIMDOpcode desc, RegOperand reg, RegOperand rm);
	void EmitSIMDREX_RegMem(SIMDOpcode desc, RegOperand reg, const IndirectOperand& mem);
	void EmitSIMDREX_Ext(SIMDOpcode desc, RegOperand rm);

	void EmitVEX_RegReg(SIMDOpcode desc, RegOperand reg, int vvvv, RegOperand rm);
	void EmitVEX_RegMem(SIMDOpcode desc, RegOperand reg, int vvvv, const IndirectOperand& mem, int trailing);
	void EmitVEX_Ext(SIMDOpcode desc, int extension, int vvvv, RegOperand rm);

	// ---------------------------------------------------------------------------------------------
	// Host addresses

	AddressInfo AddressFromHostPointer(RegOperand scratch, const void* ptr, const AddressInfo& address);
	void EmitLoadAddress(RegOperand dst, const void* ptr);
	void EmitStoreImm64(const void* ptr, RegOperand scratch, int64_t value);
	void EmitLEA(RegOperand dst, const IndirectOperand& mem, bool keep_flags = false);
	void EmitLEAImpl(RegOperand dst, const IndirectOperand& mem, bool keep_flags);

	// ---------------------------------------------------------------------------------------------
	// Integer instructions

	namespace ALU
	{
		enum : int
		{
			ADD = 0, OR = 1, ADC = 2, SBB = 3, AND = 4, SUB = 5, XOR = 6, CMP = 7,
			ROL = 0, ROR = 1, RCL = 2, RCR = 3, SHL = 4, SHR = 5, SAR = 7,
			NOT = 2, NEG = 3, MUL = 4, IMUL = 5, DIV = 6, IDIV = 7,
			INC = 0, DEC = 1,
		};
	}

	namespace Cond
	{
		enum : int
		{
			Always = -1,
			O = 0, NO = 1, B = 2, AE = 3, E = 4, NE = 5, BE = 6, A = 7,
			S = 8, NS = 9, P = 10, NP = 11, L = 12, GE = 13, LE = 14, G = 15,
		};
	}

	void EmitMOV_RR(RegOperand dst, RegOperand src);
	void EmitMOV_MR(const IndirectOperand& mem, RegOperand src);
	void EmitMOV_RM(RegOperand dst, const IndirectOperand& mem);
	void EmitMOV_MI(const IndirectOperand& mem, int32_t imm);
	void EmitMOV_RI(RegOperand reg, int64_t value, bool keep_flags = false);
	void EmitMOV64_RI(RegOperand reg, int64_t value, bool keep_flags = false);
	void EmitCMOV_RR(int cc, RegOperand dst, RegOperand src);
	void EmitCMOV_RM(int cc, RegOperand dst, const IndirectOperand& mem);
	void EmitSET(int cc, RegOperand reg8);
	void EmitMOVX8_RR(bool sign, RegOperand dst, RegOperand src);
	void EmitMOVX8_RM(bool sign, RegOperand dst, const IndirectOperand& mem);
	void EmitMOVX16_RR(bool sign, RegOperand dst, RegOperand src);
	void EmitMOVX16_RM(bool sign, RegOperand dst, const IndirectOperand& mem);
	void EmitMOVSXD_RR(RegOperand dst, RegOperand src);
	void EmitMOVSXD_RM(RegOperand dst, const IndirectOperand& mem);
	void EmitGroup1_RR(int op, RegOperand dst, RegOperand src);
	void EmitGroup1_MR(int op, const IndirectOperand& mem, RegOperand src);
	void EmitGroup1_RM(int op, RegOperand dst, const IndirectOperand& mem);
	void EmitGroup1_RI(int op, RegOperand reg, int32_t imm);
	void EmitGroup1_MI(int op, const IndirectOperand& mem, int32_t imm);
	void EmitGroup2_RCL(int op, RegOperand reg);
	void EmitGroup2_RI(int op, RegOperand reg, uint8_t count);
	void EmitGroup3_R(int op, RegOperand reg);
	void EmitGroup3_M(int op, const IndirectOperand& mem);
	void EmitIncDec_R(int op, RegOperand reg);
	void EmitTEST_RR(RegOperand a, RegOperand b);
	void EmitTEST_MI(const IndirectOperand& mem, int32_t imm);
	void EmitTEST_RI(RegOperand reg, int32_t imm);
	void EmitOpcode0F(uint8_t prefix, uint16_t opcode);
	void EmitOp0F_RR(uint16_t opcode, RegOperand reg, RegOperand rm);
	void EmitPUSH(RegOperand reg);
	void EmitPOP(RegOperand reg);
	void EmitRET();
	void EmitCDQ();
	void EmitCDQE();
	void EmitNOP();
	void EmitLDMXCSR(const IndirectOperand& mem);
	void EmitVZEROUPPER();

	// ---------------------------------------------------------------------------------------------
	// SIMD instructions

	void EmitSIMDImpl(SIMDOpcode desc, RegOperand dst, RegOperand src1, RegOperand src2, int trailing);
	void EmitSIMDImplMem(SIMDOpcode desc, RegOperand dst, RegOperand src1, const IndirectOperand& mem, int trailing);
	void EmitSIMDImplExt(SIMDOpcode desc, RegOperand dst, RegOperand src, int trailing);

	struct SIMDOp
	{
		SIMDOpcode opcode;

		void Emit2(RegOperand dst, RegOperand src) const;
		void Emit2Mem(RegOperand dst, const IndirectOperand& mem) const;
		void EmitImm(RegOperand dst, RegOperand src, uint8_t imm) const;
		void Emit3(RegOperand dst, RegOperand src1, RegOperand src2) const;
		void Emit3Mem(RegOperand dst, RegOperand src1, const IndirectOperand& mem) const;
		void Emit3Imm(RegOperand dst, RegOperand src1, RegOperand src2, uint8_t imm) const;
		void EmitPlus1Mem(RegOperand dst, const IndirectOperand& mem) const;
		void EmitPlus3Mem(RegOperand dst, const IndirectOperand& mem) const;
	};
	void EmitSIMDCompanionOp(const SIMDOp& op, RegOperand dst, RegOperand src);

	// One width of a shift: the form with the count in an XMM register and the immediate form.
	struct SIMDShiftPair
	{
		SIMDOpcode reg;
		SIMDOpcode imm;

		void Emit3(RegOperand dst, RegOperand src, RegOperand count) const;
		void EmitImm(RegOperand dst, RegOperand src, uint8_t imm) const;
	};

	struct SIMDShiftOp
	{
		SIMDShiftPair W, D, Q;

		// PSRLDQ / PSLLDQ: the quadword immediate form with the extension raised by one.
		void EmitByteShiftImm(RegOperand dst, RegOperand src, uint8_t imm) const;
	};

	struct SIMDMoveOp
	{
		SIMDOpcode aligned_load, aligned_store, unaligned_load, unaligned_store;

		void EmitStoreForm(const IndirectOperand& mem, RegOperand src) const;
	};

	// Variable blends: the legacy form takes its mask in XMM0, the VEX form a fourth register.
	struct SIMDBlendOp
	{
		SIMDOpcode legacy;
		SIMDOpcode vex;

		// dst = blend of src1 and src2 under mask; mask must be XMM0 without VEX.
		void Emit(RegOperand dst, RegOperand src1, RegOperand src2, RegOperand mask) const;
	};

	struct SIMDComparePredicate
	{
		uint8_t imm;
	};

	void EmitSIMDMove_RR(const SIMDMoveOp& rec, RegOperand dst, RegOperand src);
	void EmitSIMDMove_RM(const SIMDMoveOp& rec, RegOperand dst, const IndirectOperand& mem);
	void EmitSIMDMove_MR(const SIMDMoveOp& rec, const IndirectOperand& mem, RegOperand src);

	void EmitCVTDQ2PS(RegOperand dst, RegOperand src);
	void EmitCVTSD2SS(RegOperand dst, RegOperand src1, RegOperand src2);
	void EmitCVTSI2SS_M64(RegOperand dst, RegOperand src1, const IndirectOperand& mem);
	void EmitCVTSS2SD(RegOperand dst, RegOperand src1, RegOperand src2);
	void EmitCVTTPS2DQ(RegOperand dst, RegOperand src);
	void EmitCVTTSS2SI(RegOperand dst, RegOperand src);
	void EmitCVTTSS2SI_M(RegOperand dst, const IndirectOperand& mem);
	void EmitCMPPS(SIMDComparePredicate pred, RegOperand dst, RegOperand src1, RegOperand src2);
	void EmitCMPPS_M(SIMDComparePredicate pred, RegOperand dst, RegOperand src1, const IndirectOperand& mem);
	void EmitCMPSS(SIMDComparePredicate pred, RegOperand dst, RegOperand src1, RegOperand src2);
	void EmitSHUFPS(RegOperand dst, RegOperand src1, RegOperand src2, uint8_t imm);
	void EmitPINSRQ(RegOperand dst, RegOperand src1, RegOperand src2, uint8_t imm);
	void EmitPINSRQ_M(RegOperand dst, RegOperand src1, const IndirectOperand& mem, uint8_t imm);
	void EmitPEXTRQ(RegOperand dst, RegOperand src, uint8_t imm);
	void EmitPEXTRQ_M(const IndirectOperand& mem, RegOperand src, uint8_t imm);
	void EmitMOVQ_XR(RegOperand dst, RegOperand src);
	void EmitMOVD_XM(RegOperand dst, const IndirectOperand& mem);
	void EmitMOVQ_RX(RegOperand dst, RegOperand src);
	void EmitMOVQZX(RegOperand dst, RegOperand src);
	void EmitMOVQ_MX(const IndirectOperand& mem, RegOperand src);
	void EmitMOVSS3(RegOperand dst, RegOperand src1, RegOperand src2);
	void EmitMOVSD3(RegOperand dst, RegOperand src1, RegOperand src2);
	void EmitMOVSS_RM(RegOperand dst, const IndirectOperand& mem);
	void EmitMOVSS_MR(const IndirectOperand& mem, RegOperand src);
	void EmitMOVMSKPS(RegOperand dst, RegOperand src);
	void EmitPMOVMSKB(RegOperand dst, RegOperand src);
	void EmitINSERTPS(RegOperand dst, RegOperand src1, RegOperand src2, uint8_t imm);
	void EmitEXTRACTPS(const IndirectOperand& mem, RegOperand src, uint8_t imm);

	// Stack frame of generated entry code (Microsoft x64): the constructor writes the prologue, the
	// destructor the epilogue (without RET).
	class ScopedStackFrame
	{
	public:
		ScopedStackFrame(bool frame_pointer, bool save_rbp, int extra_bytes);
		~ScopedStackFrame();

		ScopedStackFrame(const ScopedStackFrame&) = delete;
		ScopedStackFrame& operator=(const ScopedStackFrame&) = delete;

		// Bytes the prologue placed below the caller's stack pointer, counted from the return address.
		int32_t GetOffset() const { return m_offset; }

	private:
		bool m_frame_pointer;
		bool m_save_rbp;
		int32_t m_offset;
		int32_t m_pad;
	};

	// ---------------------------------------------------------------------------------------------
	// Jumps and calls

	void EmitJumpToAddress(int cc, const void* target);
	void EmitJumpToAddressSlide(int cc, const void* target, bool slide);
	int32_t* EmitJump32(int cc, int32_t displacement);
	void EmitCallOrJumpRel(bool call, const void* target);

	int8_t* EmitJMP8(int8_t displacement = 0);
	int32_t* EmitJMP32(int32_t displacement = 0);
	int8_t* EmitJE8(int8_t displacement = 0);
	int8_t* EmitJNE8(int8_t displacement = 0);
	int8_t* EmitJB8(int8_t displacement = 0);
	int8_t* EmitJAE8(int8_t displacement = 0);
	int8_t* EmitJBE8(int8_t displacement = 0);
	int8_t* EmitJNS8(int8_t displacement = 0);
	int8_t* EmitJL8(int8_t displacement = 0);
	int8_t* EmitJGE8(int8_t displacement = 0);
	int8_t* EmitJLE8(int8_t displacement = 0);
	int8_t* EmitJG8(int8_t displacement = 0);
	int32_t* EmitJE32(int32_t displacement = 0);
	int32_t* EmitJNE32(int32_t displacement = 0);
	int32_t* EmitJG32(int32_t displacement = 0);
	int32_t* EmitJGE32(int32_t displacement = 0);
	int32_t* EmitJL32(int32_t displacement = 0);
	int32_t* EmitJLE32(int32_t displacement = 0);

	// Points the jump whose displacement field is given at the write pointer. PatchJump8 reports
	// distances outside 0..0x7F and leaves the field as it was.
	void PatchJump8(int8_t* displacement);
	void PatchJump32(int32_t* displacement);
	void PatchJump32Aligned(int32_t* displacement);

	class ForwardJump
	{
	public:
		ForwardJump(int size, int cc = Cond::Always);

		// Points the jump at the write pointer; returns the distance.
		int32_t SetTarget(int size);

	private:
		uint8_t* m_end;
	};

	constexpr int InvertCondition(int cc) { return (cc < 0) ? cc : (cc ^ 1); }

	void EmitBranchIndirectReg(bool call, RegOperand reg);
	void EmitBranchIndirectMem(bool call, const IndirectOperand& mem);

	void EmitCallArgMoves32(RegOperand a1, RegOperand a2);
	void EmitCallArgMoves64(RegOperand a1, RegOperand a2);
	void EmitFastCall(const void* target, RegOperand a1 = noreg, RegOperand a2 = noreg);
	void EmitFastCall_Args(const void* target, RegOperand a1 = noreg, RegOperand a2 = noreg);
	void EmitFastCall_ImmReg(const void* target, uint32_t a1, RegOperand a2 = noreg);
	void EmitFastCall_ImmImm(const void* target, uint32_t a1, uint32_t a2);
	void EmitFastCall_Addr(const void* target, const void* a1);
	void EmitFastCall_Mem(const void* target, const IndirectOperand& a1);
	void EmitFastCall_MemTarget(const IndirectOperand& target, RegOperand a1 = noreg, RegOperand a2 = noreg);
} // namespace x86Emitter

#include "common/emitter/SIMDInstructions.h"
