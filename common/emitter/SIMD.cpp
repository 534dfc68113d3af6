// SSE/AVX instructions: legacy two-operand forms with an automatic register copy, VEX
// three-operand forms, moves and the single instructions.
#include "common/emitter/x86emitter.h"
#include "common/emitter/EmitterInternal.h"

#include "common/Assertions.h"

#include <utility>

namespace x86Emitter
{
	namespace
	{
		// The mandatory prefix has to be the first byte out. Callers write prefix, REX, escape
		// with opcode, then ModRM, because the CPU ignores a REX byte that does not stand directly
		// before the opcode bytes.
		void EmitMandatoryPrefix(SIMDOpcode desc)
		{
			static constexpr uint8_t prefixes[4] = {0, 0x66, 0xF3, 0xF2};
			// Entry 0 stands for no prefix, so a descriptor whose prefix field is 0 emits nothing
			// here.
			if (const uint8_t p = prefixes[SIMDDesc::Prefix(desc)])
				EmitByte(p);
		}

		void EmitEscape(SIMDOpcode desc)
		{
			EmitByte(0x0F);
			// Map 1 needs the 0F alone, while maps 2 and 3 add a second escape byte. PTEST, for
			// example, comes out as 66 0F 38 17.
			switch (SIMDDesc::Map(desc))
			{
				case 2: EmitByte(0x38); break;
				case 3: EmitByte(0x3A); break;
				default: break;
			}
			EmitByte(SIMDDesc::Opcode(desc));
		}

		// The register copy of the legacy two-operand form: dst = src.
		void EmitLegacyCopy(SIMDOpcode desc, RegOperand dst, RegOperand src)
		{
			using namespace SIMDDesc;
			SIMDOpcode copy;
			// Each of the three copies moves the full 16 bytes. The descriptor picks the integer,
			// double or single form, and the default MOVAPS needs no prefix byte.
			switch (Copy(desc))
			{
				case 1: copy = PP_66 | MAP_0F | 0x6F; break;
				case 2: copy = PP_66 | MAP_0F | 0x28; break;
				default: copy = MAP_0F | 0x28; break;
			}
			EmitMandatoryPrefix(copy);
			EmitSIMDREX_RegReg(copy, dst.WithSize(16), src.WithSize(16));
			EmitEscape(copy);
			EmitModRM_RegReg(dst, src);
		}

		// Compares the register numbers and ignores the width, so xmm3 and ymm3 count as the same
		// register.
		bool SameReg(RegOperand a, RegOperand b) { return a.id == b.id; }

		SIMDOpcode WithOpcodeDelta(SIMDOpcode desc, int delta)
		{
			// The sum is cut to the opcode byte, so prefix, map and flags stay as they were: 0x28
			// with a delta of 1 becomes 0x29, and a sum above 0xFF wraps instead of carrying into
			// the prefix field.
			return (desc & ~0xFFu) | ((desc + static_cast<uint32_t>(delta)) & 0xFFu);
		}
	} // namespace

	// Emits dst = src1 op src2 up to the ModRM byte; a caller with an immediate writes it directly
	// after the return. VEX encodes all three registers, while the legacy form first has to bring
	// src1 into dst.
	void EmitSIMDImpl(SIMDOpcode desc, RegOperand dst, RegOperand src1, RegOperand src2, int trailing)
	{
		if (!GetUseVEX())
		{
			// Copying src1 into dst would wipe out src2 here. For a commutative operation the swap
			// makes dst the first source: xmm1 = xmm2 + xmm1 becomes xmm1 = xmm1 + xmm2 and needs
			// no copy. For other operations callers must not pass dst as the second source alone.
			if (!SameReg(dst, src1) && SameReg(dst, src2))
			{
				if (SIMDDesc::IsCommutative(desc))
					std::swap(src1, src2);
				else
					::Assertions::OnAssertFailed(
						__FILE__, __LINE__, "x86Emitter::EmitSIMDImpl", "SSE4 auto mov would destroy the second source!");
			}
			if (!SameReg(dst, src1))
				EmitLegacyCopy(desc, dst, src1);
			EmitMandatoryPrefix(desc);
			EmitSIMDREX_RegReg(desc, dst, src2);
			EmitEscape(desc);
			EmitModRM_RegReg(dst, src2);
			return;
		}

		// The two-byte VEX prefix has no bit for an extended rm register, but its vvvv field holds
		// all 16 numbers. Turning the sources (xmm1, xmm9) into (xmm9, xmm1) therefore saves a
		// byte. Maps other than 1 need the three-byte prefix anyway.
		if (SIMDDesc::IsCommutative(desc) && SIMDDesc::Map(desc) == 1 && src2.IsExtended() && !src1.IsExtended())
			std::swap(src1, src2);
		// The CPU wants an unused vvvv field to read 1111. Passing 0 achieves that, because
		// WriteVEX inverts the field.
		EmitVEX_RegReg(desc, dst, SIMDDesc::IsSingleSource(desc) ? 0 : src1.id, src2);
	}

	void EmitSIMDImplMem(SIMDOpcode desc, RegOperand dst, RegOperand src1, const IndirectOperand& mem, int trailing)
	{
		if (GetUseVEX())
		{
			// The trailing count is the number of immediate bytes the caller still has to write. A
			// RIP-relative displacement is measured from the end of the instruction and must
			// include them.
			EmitVEX_RegMem(desc, dst, SIMDDesc::IsSingleSource(desc) ? 0 : src1.id, mem, trailing);
			return;
		}

		if (SIMDDesc::IsCommutative(desc) && !SameReg(dst, src1))
		{
			// dst = [mem], then dst = dst op src1.
			constexpr SIMDOpcode movaps = SIMDDesc::MAP_0F | 0x28;
			// MOVAPS has no mandatory prefix and faults unless the address is 16-byte aligned. Its
			// trailing count is 0 because this load ends with its own ModRM operand; a caller's
			// immediate belongs to the register instruction that follows.
			EmitSIMDREX_RegMem(movaps, dst, mem);
			EmitEscape(movaps);
			EmitModRM_Mem(dst.id & 7, mem, 0);
			EmitMandatoryPrefix(desc);
			EmitSIMDREX_RegReg(desc, dst, src1);
			EmitEscape(desc);
			EmitModRM_RegReg(dst, src1);
			return;
		}

		// The order of the sources matters here, so src1 has to be in dst before the operation
		// reads memory.
		if (!SameReg(dst, src1))
			EmitLegacyCopy(desc, dst, src1);
		EmitMandatoryPrefix(desc);
		EmitSIMDREX_RegMem(desc, dst, mem);
		EmitEscape(desc);
		EmitModRM_Mem(dst.id & 7, mem, trailing);
	}

	void EmitSIMDImplExt(SIMDOpcode desc, RegOperand dst, RegOperand src, int trailing)
	{
		const int ext = static_cast<int>(SIMDDesc::Extension(desc));
		if (GetUseVEX())
		{
			// The ModRM reg field is taken by the opcode extension. VEX can still name a separate
			// destination in vvvv with the source in rm; the legacy form has rm as both, hence the
			// copy below.
			EmitVEX_Ext(desc, ext, dst.id, src);
			return;
		}
		if (!SameReg(dst, src))
			EmitLegacyCopy(desc, dst, src);
		EmitMandatoryPrefix(desc);
		EmitSIMDREX_Ext(desc, dst);
		EmitEscape(desc);
		EmitModRM_Reg(ext, dst);
	}

	// Naming dst as the first source too means that the legacy path has nothing to copy.
	void SIMDOp::Emit2(RegOperand dst, RegOperand src) const { EmitSIMDImpl(opcode, dst, dst, src, 0); }
	void SIMDOp::Emit2Mem(RegOperand dst, const IndirectOperand& mem) const { EmitSIMDImplMem(opcode, dst, dst, mem, 0); }
	void SIMDOp::EmitImm(RegOperand dst, RegOperand src, uint8_t imm) const
	{
		EmitSIMDImpl(opcode, dst, dst, src, 1);
		EmitByte(imm);
	}
	void SIMDOp::Emit3(RegOperand dst, RegOperand src1, RegOperand src2) const { EmitSIMDImpl(opcode, dst, src1, src2, 0); }
	void SIMDOp::Emit3Mem(RegOperand dst, RegOperand src1, const IndirectOperand& mem) const
	{
		EmitSIMDImplMem(opcode, dst, src1, mem, 0);
	}
	void SIMDOp::Emit3Imm(RegOperand dst, RegOperand src1, RegOperand src2, uint8_t imm) const
	{
		EmitSIMDImpl(opcode, dst, src1, src2, 1);
		EmitByte(imm);
	}
	void SIMDOp::EmitPlus1Mem(RegOperand dst, const IndirectOperand& mem) const
	{
		EmitSIMDImplMem(WithOpcodeDelta(opcode, 1), dst, dst, mem, 0);
	}
	void SIMDOp::EmitPlus3Mem(RegOperand dst, const IndirectOperand& mem) const
	{
		EmitSIMDImplMem(WithOpcodeDelta(opcode, 3), dst, dst, mem, 0);
	}

	void EmitSIMDCompanionOp(const SIMDOp& op, RegOperand dst, RegOperand src)
	{
		EmitSIMDImpl(WithOpcodeDelta(op.opcode, 5), dst, dst, src, 0);
	}

	void SIMDShiftPair::Emit3(RegOperand dst, RegOperand src, RegOperand count) const
	{
		EmitSIMDImpl(reg, dst, src, count, 0);
	}

	void SIMDShiftPair::EmitImm(RegOperand dst, RegOperand src, uint8_t value) const
	{
		EmitSIMDImplExt(imm, dst, src, 1);
		EmitByte(value);
	}

	void SIMDShiftOp::EmitByteShiftImm(RegOperand dst, RegOperand src, uint8_t imm) const
	{
		// The whole-register byte shifts share their opcode with the 64-bit shifts and use the
		// next extension: PSRL goes from 2 to 3 and PSLL from 6 to 7. The old field is cleared
		// first, since the new value is merged in with OR.
		const SIMDOpcode desc = (Q.imm & ~SIMDDesc::Ext(7)) | SIMDDesc::Ext(SIMDDesc::Extension(Q.imm) + 1);
		EmitSIMDImplExt(desc, dst, src, 1);
		EmitByte(imm);
	}

	void SIMDMoveOp::EmitStoreForm(const IndirectOperand& mem, RegOperand src) const
	{
		// The stored register sits in the reg field and memory in rm. The single-source flag keeps
		// vvvv unused under VEX.
		EmitSIMDImplMem(WithOpcodeDelta(aligned_load, 1) | SIMDDesc::SINGLE_SOURCE, src, src, mem, 0);
	}

	void SIMDBlendOp::Emit(RegOperand dst, RegOperand src1, RegOperand src2, RegOperand mask) const
	{
		if (GetUseVEX())
		{
			EmitVEX_RegReg(vex, dst, src1.id, src2);
			// VEX blends carry the mask register in the upper four bits of a final byte, so xmm9
			// gives 0x90.
			EmitByte(static_cast<uint8_t>(mask.id << 4));
			return;
		}
		GSR_ASSERT_MSG(mask.id == 0, "The legacy variable blend takes its mask in XMM0");
		EmitSIMDImpl(legacy, dst, src1, src2, 0);
	}

	// ---------------------------------------------------------------------------------------------
	// Moves

	namespace
	{
		const SIMDMoveOp& MoveRecordFor(const SIMDMoveOp& rec)
		{
			if (GetUseVEX())
				return rec;
			// Without VEX, the packed single moves transfer the same 16 bytes with no prefix byte:
			// 0F 28 instead of 66 0F 6F. Equal aligned and unaligned loads mark a record that
			// insists on alignment, and that property is carried over.
			return (rec.aligned_load == rec.unaligned_load) ? SIMD::MOVAPS : SIMD::MOVUPS;
		}

		bool IsAlignedAddress(const IndirectOperand& mem, RegOperand reg)
		{
			// Alignment can be proved at emit time for absolute addresses alone; one that involves
			// a register counts as unaligned. Address 0x1010 passes for a 16-byte register but not
			// for a 32-byte one.
			const int64_t align = (reg.size == 32) ? 32 : 16;
			return mem.IsAbsolute() && (mem.displacement % align) == 0;
		}
	} // namespace

	void EmitSIMDMove_RR(const SIMDMoveOp& rec, RegOperand dst, RegOperand src)
	{
		if (dst == src)
			return;
		const SIMDMoveOp& r = MoveRecordFor(rec);
		// The store form swaps the two fields, which moves the extended register from rm to reg.
		// For xmm1 = xmm9 this allows the two-byte VEX prefix. Alignment plays no part between
		// registers.
		if (GetUseVEX() && src.IsExtended() && !dst.IsExtended())
			EmitVEX_RegReg(r.aligned_store, src, 0, dst);
		else
			EmitSIMDImpl(r.aligned_load, dst, dst, src, 0);
	}

	void EmitSIMDMove_RM(const SIMDMoveOp& rec, RegOperand dst, const IndirectOperand& mem)
	{
		const SIMDMoveOp& r = MoveRecordFor(rec);
		EmitSIMDImplMem(IsAlignedAddress(mem, dst) ? r.aligned_load : r.unaligned_load, dst, dst, mem, 0);
	}

	void EmitSIMDMove_MR(const SIMDMoveOp& rec, const IndirectOperand& mem, RegOperand src)
	{
		// A store to a provably aligned address uses the record as given in both modes; the
		// prefix-free replacement applies to the unaligned form.
		const SIMDOpcode desc = IsAlignedAddress(mem, src) ? rec.aligned_store : MoveRecordFor(rec).unaligned_store;
		EmitSIMDImplMem(desc, src, src, mem, 0);
	}

	// ---------------------------------------------------------------------------------------------
	// Single instructions

	void EmitCVTDQ2PS(RegOperand dst, RegOperand src) { EmitSIMDImpl(0x20045B, dst, dst, src, 0); }
	void EmitCVTSD2SS(RegOperand dst, RegOperand src1, RegOperand src2) { EmitSIMDImpl(0x75A, dst, src1, src2, 0); }
	void EmitCVTSI2SS_M64(RegOperand dst, RegOperand src1, const IndirectOperand& mem)
	{
		// The operand size of 8 is what sets W and so selects a 64-bit integer source.
		EmitSIMDImplMem(0x80062A, dst, src1, mem.WithSize(8), 0);
	}
	void EmitCVTSS2SD(RegOperand dst, RegOperand src1, RegOperand src2) { EmitSIMDImpl(0x65A, dst, src1, src2, 0); }
	void EmitCVTTPS2DQ(RegOperand dst, RegOperand src) { EmitSIMDImpl(0x20065B, dst, dst, src, 0); }
	// The general register goes in the reg field, and its size decides between a 32-bit and a
	// 64-bit result. Passing it as src1 as well keeps an XMM copy from being emitted.
	void EmitCVTTSS2SI(RegOperand dst, RegOperand src) { EmitSIMDImpl(0x60062C, dst, dst, src, 0); }
	void EmitCVTTSS2SI_M(RegOperand dst, const IndirectOperand& mem) { EmitSIMDImplMem(0x60062C, dst, dst, mem, 0); }

	void EmitCMPPS(SIMDComparePredicate pred, RegOperand dst, RegOperand src1, RegOperand src2)
	{
		EmitSIMDImpl(0x4C2, dst, src1, src2, 1);
		EmitByte(pred.imm);
	}
	void EmitCMPPS_M(SIMDComparePredicate pred, RegOperand dst, RegOperand src1, const IndirectOperand& mem)
	{
		EmitSIMDImplMem(0x4C2, dst, src1, mem, 1);
		EmitByte(pred.imm);
	}
	void EmitCMPSS(SIMDComparePredicate pred, RegOperand dst, RegOperand src1, RegOperand src2)
	{
		EmitSIMDImpl(0x6C2, dst, src1, src2, 1);
		EmitByte(pred.imm);
	}
	void EmitSHUFPS(RegOperand dst, RegOperand src1, RegOperand src2, uint8_t imm)
	{
		EmitSIMDImpl(0x4C6, dst, src1, src2, 1);
		EmitByte(imm);
	}
	void EmitPINSRQ(RegOperand dst, RegOperand src1, RegOperand src2, uint8_t imm)
	{
		EmitSIMDImpl(0x808D22, dst, src1, src2, 1);
		EmitByte(imm);
	}
	void EmitPINSRQ_M(RegOperand dst, RegOperand src1, const IndirectOperand& mem, uint8_t imm)
	{
		EmitSIMDImplMem(0x808D22, dst, src1, mem.WithSize(8), 1);
		EmitByte(imm);
	}
	void EmitPEXTRQ(RegOperand dst, RegOperand src, uint8_t imm)
	{
		// The encoding is reversed: the XMM source occupies the reg field and the general
		// destination is rm. Hence src stands in the first two places.
		EmitSIMDImpl(0xA00D16, src, src, dst, 1);
		EmitByte(imm);
	}
	void EmitPEXTRQ_M(const IndirectOperand& mem, RegOperand src, uint8_t imm)
	{
		EmitSIMDImplMem(0xA00D16, src, src, mem.WithSize(8), 1);
		EmitByte(imm);
	}
	void EmitMOVQ_XR(RegOperand dst, RegOperand src) { EmitSIMDImpl(0xA0056E, dst, dst, src, 0); }
	void EmitMOVD_XM(RegOperand dst, const IndirectOperand& mem) { EmitSIMDImplMem(0x20056E, dst, dst, mem, 0); }
	void EmitMOVQ_RX(RegOperand dst, RegOperand src) { EmitSIMDImpl(0xA0057E, src, src, dst, 0); }
	void EmitMOVQZX(RegOperand dst, RegOperand src) { EmitSIMDImpl(0x20067E, dst, dst, src, 0); }
	void EmitMOVQ_MX(const IndirectOperand& mem, RegOperand src) { EmitSIMDImplMem(0x2005D6, src, src, mem, 0); }

	namespace
	{
		void EmitScalarMerge(uint32_t pp, RegOperand dst, RegOperand src1, RegOperand src2)
		{
			// The result takes its low lane from src2 and the rest from src1. The load opcode has
			// src2 in rm, the store opcode has it in reg, and the effect between registers is the
			// same.
			const SIMDOpcode load = pp | SIMDDesc::MAP_0F | 0x10;
			const SIMDOpcode store = pp | SIMDDesc::MAP_0F | 0x11;
			if (!SameReg(src1, src2))
			{
				if (GetUseVEX() && src2.IsExtended() && !dst.IsExtended())
					EmitVEX_RegReg(store, src2, src1.id, dst);
				else
					EmitSIMDImpl(load, dst, src1, src2, 0);
				return;
			}
			// With equal sources the merge is a plain copy of the whole register, and with dst
			// equal as well there is nothing left to do.
			if (SameReg(dst, src1))
				return;
			if (GetUseVEX() && src1.IsExtended() && !dst.IsExtended())
				EmitVEX_RegReg(SIMDDesc::MAP_0F | SIMDDesc::SINGLE_SOURCE | 0x29, src1, 0, dst);
			else
				EmitSIMDImpl(SIMDDesc::MAP_0F | SIMDDesc::SINGLE_SOURCE | 0x28, dst, dst, src1, 0);
		}
	} // namespace

	void EmitMOVSS3(RegOperand dst, RegOperand src1, RegOperand src2) { EmitScalarMerge(SIMDDesc::PP_F3, dst, src1, src2); }
	void EmitMOVSD3(RegOperand dst, RegOperand src1, RegOperand src2) { EmitScalarMerge(SIMDDesc::PP_F2, dst, src1, src2); }
	// Loading from memory clears the rest of the register, so unlike the register merge there is
	// no first source to name.
	void EmitMOVSS_RM(RegOperand dst, const IndirectOperand& mem) { EmitSIMDImplMem(0x200610, dst, dst, mem, 0); }
	void EmitMOVSS_MR(const IndirectOperand& mem, RegOperand src) { EmitSIMDImplMem(0x200611, src, src, mem, 0); }
	void EmitMOVMSKPS(RegOperand dst, RegOperand src) { EmitSIMDImpl(0x200450, dst, dst, src, 0); }
	void EmitPMOVMSKB(RegOperand dst, RegOperand src) { EmitSIMDImpl(0x2005D7, dst, dst, src, 0); }
	void EmitINSERTPS(RegOperand dst, RegOperand src1, RegOperand src2, uint8_t imm)
	{
		EmitSIMDImpl(0xD21, dst, src1, src2, 1);
		EmitByte(imm);
	}
	void EmitEXTRACTPS(const IndirectOperand& mem, RegOperand src, uint8_t imm)
	{
		EmitSIMDImplMem(0x200D17, src, src, mem, 1);
		EmitByte(imm);
	}
} // namespace x86Emitter
