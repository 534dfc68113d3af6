// x86Emitter::SIMD: one descriptor (or record of descriptors) per SSE/AVX instruction that the
// emitter knows. Included by x86emitter.h.
#pragma once

namespace x86Emitter::SIMD
{
	using namespace SIMDDesc;

	// The parts are merged with OR, which works because each one occupies its own bits; the opcode
	// must stay within one byte. With no copy flag, the legacy register copy is MOVAPS.
	constexpr SIMDOp Op(uint32_t pp, uint32_t map, uint32_t opcode, uint32_t flags)
	{
		return SIMDOp{pp | map | opcode | flags};
	}
	// Integer instructions: 66 prefix, copied with MOVDQA in the two-operand form.
	constexpr SIMDOp Int(uint32_t map, uint32_t opcode, uint32_t flags = 0)
	{
		return Op(PP_66, map, opcode, COPY_MOVDQA | flags);
	}
	// Allows the emitter to exchange the sources, either to spare dst or to shorten a VEX prefix,
	// and to load a memory operand before applying src1. Set on an instruction whose sources
	// differ in role, it would silently change results.
	constexpr uint32_t COMM = COMMUTATIVE;
	// Means that VEX has no use for vvvv, not that the instruction reads a single register: the
	// compares below carry it too.
	constexpr uint32_t ONE = SINGLE_SOURCE;

	// Logic and arithmetic.
	constexpr SIMDOp ANDPS = Op(PP_NONE, MAP_0F, 0x54, COMM), ANDPD = Op(PP_66, MAP_0F, 0x54, COMM);
	// The first source is inverted before the AND, so the sources cannot trade places.
	constexpr SIMDOp ANDNPS = Op(PP_NONE, MAP_0F, 0x55, 0), ANDNPD = Op(PP_66, MAP_0F, 0x55, 0);
	constexpr SIMDOp ORPS = Op(PP_NONE, MAP_0F, 0x56, COMM), ORPD = Op(PP_66, MAP_0F, 0x56, COMM);
	constexpr SIMDOp XORPS = Op(PP_NONE, MAP_0F, 0x57, COMM), XORPD = Op(PP_66, MAP_0F, 0x57, COMM);
	constexpr SIMDOp ADDPS = Op(PP_NONE, MAP_0F, 0x58, COMM), ADDPD = Op(PP_66, MAP_0F, 0x58, COMM);
	// Addition commutes, but the scalar forms copy the upper lanes from the first source. Swapping
	// would keep the low lane right and change the others, so no scalar operation here is marked
	// commutative.
	constexpr SIMDOp ADDSS = Op(PP_F3, MAP_0F, 0x58, 0), ADDSD = Op(PP_F2, MAP_0F, 0x58, 0);
	constexpr SIMDOp SUBPS = Op(PP_NONE, MAP_0F, 0x5C, 0), SUBPD = Op(PP_66, MAP_0F, 0x5C, 0);
	constexpr SIMDOp SUBSS = Op(PP_F3, MAP_0F, 0x5C, 0), SUBSD = Op(PP_F2, MAP_0F, 0x5C, 0);
	constexpr SIMDOp MULPS = Op(PP_NONE, MAP_0F, 0x59, COMM), MULPD = Op(PP_66, MAP_0F, 0x59, COMM);
	constexpr SIMDOp MULSS = Op(PP_F3, MAP_0F, 0x59, 0), MULSD = Op(PP_F2, MAP_0F, 0x59, 0);
	constexpr SIMDOp DIVPS = Op(PP_NONE, MAP_0F, 0x5E, 0), DIVPD = Op(PP_66, MAP_0F, 0x5E, 0);
	constexpr SIMDOp DIVSS = Op(PP_F3, MAP_0F, 0x5E, 0), DIVSD = Op(PP_F2, MAP_0F, 0x5E, 0);
	// Minimum and maximum return the second source when an input is NaN or both are zeros. Their
	// operand order is therefore visible, unlike that of the integer versions further down.
	constexpr SIMDOp MINPS = Op(PP_NONE, MAP_0F, 0x5D, 0), MINPD = Op(PP_66, MAP_0F, 0x5D, COPY_MOVAPD);
	constexpr SIMDOp MINSS = Op(PP_F3, MAP_0F, 0x5D, 0), MINSD = Op(PP_F2, MAP_0F, 0x5D, COPY_MOVAPD);
	constexpr SIMDOp MAXPS = Op(PP_NONE, MAP_0F, 0x5F, 0), MAXPD = Op(PP_66, MAP_0F, 0x5F, COPY_MOVAPD);
	constexpr SIMDOp MAXSS = Op(PP_F3, MAP_0F, 0x5F, 0), MAXSD = Op(PP_F2, MAP_0F, 0x5F, COPY_MOVAPD);
	// The packed root reads one operand, while the scalar root also takes its upper lanes from a
	// first source. The same split holds for RSQRT, RCP and ROUND.
	constexpr SIMDOp SQRTPS = Op(PP_NONE, MAP_0F, 0x51, ONE), SQRTSS = Op(PP_F3, MAP_0F, 0x51, 0);
	constexpr SIMDOp SQRTPD = Op(PP_66, MAP_0F, 0x51, ONE), SQRTSD = Op(PP_F2, MAP_0F, 0x51, 0);
	constexpr SIMDOp RSQRTPS = Op(PP_NONE, MAP_0F, 0x52, ONE), RSQRTSS = Op(PP_F3, MAP_0F, 0x52, 0);
	constexpr SIMDOp RCPPS = Op(PP_NONE, MAP_0F, 0x53, ONE), RCPSS = Op(PP_F3, MAP_0F, 0x53, 0);
	constexpr SIMDOp HADDPS = Op(PP_F2, MAP_0F, 0x7C, 0), HADDPD = Op(PP_66, MAP_0F, 0x7C, 0);
	constexpr SIMDOp DPPS = Op(PP_66, MAP_0F3A, 0x40, COMM), DPPD = Op(PP_66, MAP_0F3A, 0x41, COMM);
	constexpr SIMDOp ROUNDPS = Op(PP_66, MAP_0F3A, 0x08, ONE), ROUNDPD = Op(PP_66, MAP_0F3A, 0x09, ONE);
	constexpr SIMDOp ROUNDSS = Op(PP_66, MAP_0F3A, 0x0A, 0), ROUNDSD = Op(PP_66, MAP_0F3A, 0x0B, 0);
	// These compares write the CPU flags and no register. Both operands are encoded in the ModRM
	// byte, which leaves vvvv unused.
	constexpr SIMDOp COMISS = Op(PP_NONE, MAP_0F, 0x2F, ONE), COMISD = Op(PP_66, MAP_0F, 0x2F, ONE);
	constexpr SIMDOp UCOMISS = Op(PP_NONE, MAP_0F, 0x2E, ONE), UCOMISD = Op(PP_66, MAP_0F, 0x2E, ONE);

	// Integer.
	constexpr SIMDOp PAND = Int(MAP_0F, 0xDB, COMM), PANDN = Int(MAP_0F, 0xDF), POR = Int(MAP_0F, 0xEB, COMM);
	// PTEST likewise delivers its result in the flags, so it takes the single-source form although
	// it reads two registers.
	constexpr SIMDOp PXOR = Int(MAP_0F, 0xEF, COMM), PTEST = Int(MAP_0F38, 0x17, ONE);
	constexpr SIMDOp PADDB = Int(MAP_0F, 0xFC, COMM), PADDW = Int(MAP_0F, 0xFD, COMM);
	constexpr SIMDOp PADDD = Int(MAP_0F, 0xFE, COMM), PADDQ = Int(MAP_0F, 0xD4, COMM);
	constexpr SIMDOp PADDSB = Int(MAP_0F, 0xEC, COMM), PADDSW = Int(MAP_0F, 0xED, COMM);
	constexpr SIMDOp PADDUSB = Int(MAP_0F, 0xDC, COMM), PADDUSW = Int(MAP_0F, 0xDD, COMM);
	constexpr SIMDOp PSUBB = Int(MAP_0F, 0xF8), PSUBW = Int(MAP_0F, 0xF9), PSUBD = Int(MAP_0F, 0xFA);
	constexpr SIMDOp PSUBQ = Int(MAP_0F, 0xFB), PSUBSB = Int(MAP_0F, 0xE8), PSUBSW = Int(MAP_0F, 0xE9);
	constexpr SIMDOp PSUBUSB = Int(MAP_0F, 0xD8), PSUBUSW = Int(MAP_0F, 0xD9);
	constexpr SIMDOp PMULLW = Int(MAP_0F, 0xD5, COMM), PMULHW = Int(MAP_0F, 0xE5, COMM);
	constexpr SIMDOp PMULHUW = Int(MAP_0F, 0xE4, COMM), PMULUDQ = Int(MAP_0F, 0xF4, COMM);
	constexpr SIMDOp PMULHRSW = Int(MAP_0F38, 0x0B, COMM), PMULLD = Int(MAP_0F38, 0x40, COMM);
	constexpr SIMDOp PMULDQ = Int(MAP_0F38, 0x28, COMM), PMADDWD = Int(MAP_0F, 0xF5, COMM);
	// Unsigned bytes of the first source times signed bytes of the second: the sources do not
	// commute.
	constexpr SIMDOp PMADDUBSW = Int(MAP_0F38, 0x04);
	constexpr SIMDOp PABSB = Int(MAP_0F38, 0x1C, ONE), PABSW = Int(MAP_0F38, 0x1D, ONE);
	constexpr SIMDOp PABSD = Int(MAP_0F38, 0x1E, ONE);
	// The second source supplies the signs that are applied to the values of the first.
	constexpr SIMDOp PSIGNB = Int(MAP_0F38, 0x08), PSIGNW = Int(MAP_0F38, 0x09), PSIGND = Int(MAP_0F38, 0x0A);
	constexpr SIMDOp PCMPEQB = Int(MAP_0F, 0x74, COMM), PCMPEQW = Int(MAP_0F, 0x75, COMM);
	constexpr SIMDOp PCMPEQD = Int(MAP_0F, 0x76, COMM);
	// Tests whether the first source is greater than the second, signed. A less-than test is the
	// same instruction with the sources exchanged.
	constexpr SIMDOp PCMPGTB = Int(MAP_0F, 0x64), PCMPGTW = Int(MAP_0F, 0x65), PCMPGTD = Int(MAP_0F, 0x66);
	constexpr SIMDOp PMINUB = Int(MAP_0F, 0xDA, COMM), PMINSW = Int(MAP_0F, 0xEA, COMM);
	constexpr SIMDOp PMINSB = Int(MAP_0F38, 0x38, COMM), PMINSD = Int(MAP_0F38, 0x39, COMM);
	constexpr SIMDOp PMINUW = Int(MAP_0F38, 0x3A, COMM), PMINUD = Int(MAP_0F38, 0x3B, COMM);
	constexpr SIMDOp PMAXUB = Int(MAP_0F, 0xDE, COMM), PMAXSW = Int(MAP_0F, 0xEE, COMM);
	constexpr SIMDOp PMAXSB = Int(MAP_0F38, 0x3C, COMM), PMAXSD = Int(MAP_0F38, 0x3D, COMM);
	constexpr SIMDOp PMAXUW = Int(MAP_0F38, 0x3E, COMM), PMAXUD = Int(MAP_0F38, 0x3F, COMM);
	constexpr SIMDOp PSHUFD = Int(MAP_0F, 0x70, ONE);
	// The three shuffles share opcode 0x70 and differ by prefix. Int fixes the prefix to 66, so
	// these two go through Op and ask for the MOVDQA copy themselves.
	constexpr SIMDOp PSHUFLW = Op(PP_F2, MAP_0F, 0x70, COPY_MOVDQA | ONE);
	constexpr SIMDOp PSHUFHW = Op(PP_F3, MAP_0F, 0x70, COPY_MOVDQA | ONE);
	constexpr SIMDOp PSHUFB = Int(MAP_0F38, 0x00);
	// Interleaving starts with an element of the first source, and the packs below put the first
	// source in the low half, so neither group commutes.
	constexpr SIMDOp PUNPCKLBW = Int(MAP_0F, 0x60), PUNPCKLWD = Int(MAP_0F, 0x61), PUNPCKLDQ = Int(MAP_0F, 0x62);
	constexpr SIMDOp PUNPCKLQDQ = Int(MAP_0F, 0x6C), PUNPCKHBW = Int(MAP_0F, 0x68), PUNPCKHWD = Int(MAP_0F, 0x69);
	constexpr SIMDOp PUNPCKHDQ = Int(MAP_0F, 0x6A), PUNPCKHQDQ = Int(MAP_0F, 0x6D);
	constexpr SIMDOp PACKSSWB = Int(MAP_0F, 0x63), PACKSSDW = Int(MAP_0F, 0x6B), PACKUSWB = Int(MAP_0F, 0x67);
	constexpr SIMDOp PACKUSDW = Int(MAP_0F38, 0x2B);
	constexpr SIMDOp PMOVSXBW = Int(MAP_0F38, 0x20, ONE), PMOVZXBW = Int(MAP_0F38, 0x30, ONE);

	// Shifts: {count in an XMM register, immediate} per width.
	constexpr SIMDShiftPair ShiftPair(uint32_t reg_opcode, uint32_t imm_opcode, uint32_t ext)
	{
		// The register form has an opcode of its own and no extension. The immediate form needs
		// one, because different shifts share its opcode.
		return SIMDShiftPair{Int(MAP_0F, reg_opcode).opcode, Int(MAP_0F, imm_opcode, Ext(ext)).opcode};
	}
	// Shifting xmm1 right by 5 in 32-bit lanes gives 66 0F 72 D1 05: the extension 2 sits in bits
	// 3 to 5 of the ModRM byte 0xD1.
	constexpr SIMDShiftOp PSRL{ShiftPair(0xD1, 0x71, 2), ShiftPair(0xD2, 0x72, 2), ShiftPair(0xD3, 0x73, 2)};
	constexpr SIMDShiftOp PSLL{ShiftPair(0xF1, 0x71, 6), ShiftPair(0xF2, 0x72, 6), ShiftPair(0xF3, 0x73, 6)};
	// SSE and AVX2 have no arithmetic right shift for 64-bit lanes. The zero pair only fills the
	// slot and must not be emitted.
	constexpr SIMDShiftOp PSRA{ShiftPair(0xE1, 0x71, 4), ShiftPair(0xE2, 0x72, 4), SIMDShiftPair{0, 0}};

	// Shuffles and blends.
	constexpr SIMDOp UNPCKHPS = Op(PP_NONE, MAP_0F, 0x15, 0), UNPCKHPD = Op(PP_66, MAP_0F, 0x15, COPY_MOVAPD);
	constexpr SIMDOp UNPCKLPS = Op(PP_NONE, MAP_0F, 0x14, 0), UNPCKLPD = Op(PP_66, MAP_0F, 0x14, COPY_MOVAPD);
	// Both names share one encoding, and the ModRM mode tells them apart: a memory operand gives
	// MOVHPS, a register gives MOVLHPS. Half of the result comes from the first source, so these
	// are not single-source.
	constexpr SIMDOp MOVHPS = Op(PP_NONE, MAP_0F, 0x16, 0), MOVLHPS = MOVHPS;
	constexpr SIMDOp MOVLPS = Op(PP_NONE, MAP_0F, 0x12, 0), MOVHLPS = MOVLPS;
	constexpr SIMDOp MOVSLDUP = Op(PP_F3, MAP_0F, 0x12, ONE), MOVSHDUP = Op(PP_F3, MAP_0F, 0x16, ONE);
	// Each bit of the immediate selects one of the two sources, so exchanging them would also
	// require inverting the immediate.
	constexpr SIMDOp PBLENDW = Int(MAP_0F3A, 0x0E), BLENDPS = Op(PP_66, MAP_0F3A, 0x0C, 0);
	constexpr SIMDOp BLENDPD = Op(PP_66, MAP_0F3A, 0x0D, COPY_MOVAPD);
	// The legacy encoding comes first, with its mask implied in XMM0, followed by the VEX
	// encoding, which names the mask register in an extra byte.
	constexpr SIMDBlendOp PBLENDVB{Int(MAP_0F38, 0x10).opcode, Int(MAP_0F3A, 0x4C).opcode};
	constexpr SIMDBlendOp BLENDVPS{Op(PP_66, MAP_0F38, 0x14, 0).opcode, Op(PP_66, MAP_0F3A, 0x4A, 0).opcode};
	constexpr SIMDBlendOp BLENDVPD{
		Op(PP_66, MAP_0F38, 0x15, COPY_MOVAPD).opcode, Op(PP_66, MAP_0F3A, 0x4B, COPY_MOVAPD).opcode};

	// Moves: {aligned load, aligned store, unaligned load, unaligned store}.
	constexpr SIMDMoveOp MoveRecord(uint32_t al_pp, uint32_t al_op, uint32_t un_pp, uint32_t un_op)
	{
		// The store opcodes: 28 -> 29, 10 -> 11, 6F -> 7F.
		const uint32_t al_store = (al_op == 0x6F) ? 0x7F : al_op + 1;
		const uint32_t un_store = (un_op == 0x6F) ? 0x7F : un_op + 1;
		// The values must follow the field order of the record: aligned load and store, then
		// unaligned load and store.
		return SIMDMoveOp{Op(al_pp, MAP_0F, al_op, ONE).opcode, Op(al_pp, MAP_0F, al_store, ONE).opcode,
			Op(un_pp, MAP_0F, un_op, ONE).opcode, Op(un_pp, MAP_0F, un_store, ONE).opcode};
	}
	// Repeating the aligned opcode in the unaligned slots keeps this an aligned move at every
	// address. MoveRecordFor recognises such records by the equal loads.
	constexpr SIMDMoveOp MOVAPS = MoveRecord(PP_NONE, 0x28, PP_NONE, 0x28);
	// Uses 0x10 in general and switches to 0x28 once the address is known to be aligned.
	constexpr SIMDMoveOp MOVUPS = MoveRecord(PP_NONE, 0x28, PP_NONE, 0x10);
	constexpr SIMDMoveOp MOVDQA = MoveRecord(PP_66, 0x6F, PP_66, 0x6F);
	constexpr SIMDMoveOp MOVDQU = MoveRecord(PP_66, 0x6F, PP_F3, 0x6F);
	constexpr SIMDMoveOp MOVAPD = MoveRecord(PP_66, 0x28, PP_66, 0x28);
	constexpr SIMDMoveOp MOVUPD = MoveRecord(PP_66, 0x28, PP_66, 0x10);

	// Compare predicates of CMPPS / CMPSS.
	constexpr SIMDComparePredicate CMPEQ{0}, CMPLT{1}, CMPLE{2}, CMPUNORD{3}, CMPNE{4}, CMPNLT{5}, CMPNLE{6},
		CMPORD{7};
} // namespace x86Emitter::SIMD
