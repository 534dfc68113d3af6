/*
 * Emits the host SSE code for VU float arithmetic: the helpers run while a block is being
 * generated and append instructions, they do not compute VU results themselves. The arithmetic
 * wrappers go through ClampedOp, which places clamps around the instruction as the unit's settings
 * demand, while maximum and minimum compare bit patterns and never clamp. Masked load, store and
 * merge share one convention, that a single field can travel in lane 0. Temporaries come from the
 * caller or from the VU's register allocator, so operands the allocator tracks must be marked as
 * needed before a call that may take one.
 */
#include "core/x86/microVUMisc.h"

#include "core/Config.h"
#include "core/x86/microVU.h"

using namespace x86Emitter;

// Any nonzero unit index selects the vu1 settings. This query and the two below are asked at
// generation time, so a changed setting reaches only code emitted afterwards.
bool mVUOverflow(const MicroVUState& mVU)
{
	const auto& r = EmuConfig.Cpu.Recompiler;
	return mVU.unitIndex ? r.vu1Overflow : r.vu0Overflow;
}

bool mVUExtraOverflow(const MicroVUState& mVU)
{
	const auto& r = EmuConfig.Cpu.Recompiler;
	return mVU.unitIndex ? r.vu1ExtraOverflow : r.vu0ExtraOverflow;
}

bool mVUSignOverflow(const MicroVUState& mVU)
{
	const auto& r = EmuConfig.Cpu.Recompiler;
	return mVU.unitIndex ? r.vu1SignOverflow : r.vu0SignOverflow;
}

namespace
{
	// Generated code addresses these constants in memory, so they need static storage, and 16-byte
	// alignment because packed SSE instructions without VEX encoding fault on unaligned operands.
	struct alignas(16) Vec4
	{
		uint32_t lane[4];
	};

	constexpr Vec4 s_fMax = {{0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF}};
	constexpr Vec4 s_minusFMax = {{0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF}};
	// Entry 0 serves single-field clamps: lanes 1-3 hold the largest signed integer, so PMINSD
	// leaves them as they are. Entry 1 limits all four lanes. s_unsignedLimit has the same layout
	// with the largest unsigned integer.
	constexpr Vec4 s_signedLimit[2] = {
		{{0x7F7FFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}}, {{0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF}}};
	constexpr Vec4 s_unsignedLimit[2] = {
		{{0xFF7FFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}}, {{0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF}}};
	constexpr Vec4 s_compareMask = {{0xFFFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000000}};
	constexpr Vec4 s_compareExponent = {{0x00000000, 0x40000000, 0x00000000, 0x40000000}};
	constexpr Vec4 s_signOfX = {{0x80000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};

	bool IsSingleField(int xyzw)
	{
		return xyzw == 1 || xyzw == 2 || xyzw == 4 || xyzw == 8;
	}

	// BLENDPS numbers the lanes from x = bit 0 up.
	uint8_t BlendImmediate(int xyzw)
	{
		// The field order is the reverse of the lane order, so the four bits are mirrored: mask 10
		// (x and z) gives 1 | 4 = 5, lanes 0 and 2.
		return static_cast<uint8_t>(((xyzw & 8) >> 3) | ((xyzw & 4) >> 1) | ((xyzw & 2) << 1) | ((xyzw & 1) << 3));
	}

	IndirectOperand Offset(const IndirectOperand& mem, int64_t bytes)
	{
		IndirectOperand m = mem;
		m.displacement += bytes;
		return m;
	}

	// XMM15 (Q and P) is always clamped; a register caching I only with "IbitHack", one loaded
	// from VF0 never.
	bool IsClampEligible(const MicroVUState& mVU, const RegOperand& reg)
	{
		if (reg.id == 15)
			return true;
		// Nothing is known about the content of a register the allocator does not track, so it
		// counts as clampable.
		if (!mVU.allocator || reg.id < 0 || reg.id >= MicroVURegAlloc::XMM_SLOTS)
			return true;
		const MicroVUXmmMapping& m = mVU.allocator->GetXmm(reg.id);
		if (m.vfReg == MicroVURegAlloc::I_REG && !EmuConfig.Gamefixes.IbitHack)
			return false;
		return !m.fromVF0;
	}

	// A temporary: the caller's, or one from the allocator (released by the caller).
	RegOperand TakeTemp(MicroVUState& mVU, const RegOperand& given, bool& taken)
	{
		taken = false;
		if (given.id >= 0)
			return given;
		// Loading -1 binds the register to no VF and marks it needed, so a second call cannot hand
		// out the same one.
		taken = true;
		return mVU.allocator->AcquireVF(-1);
	}

	void StoreVector(const RegOperand& reg, const IndirectOperand& mem)
	{
		EmitSIMDMove_MR(SIMD::MOVUPS, mem, reg);
	}

	void ClampedOp(MicroVUState& mVU, const SIMDOp& op, const RegOperand& to, const RegOperand& from, int width)
	{
		// Both operands are clamped in place, so `from` is modified as well as `to`. Passing extra
		// = true matters: with extra overflow on, a clamp called without it emits nothing.
		if (mVUExtraOverflow(mVU))
		{
			mVUClampSigned(mVU, to, width, true);
			mVUClampSigned(mVU, from, width, true);
		}
		op.Emit2(to, from);
		if (mVUExtraOverflow(mVU) && !mVUSignOverflow(mVU))
			mVUClampPlain(mVU, to, width, true);
	}
} // namespace

void mVUClampPlain(MicroVUState& mVU, const RegOperand& reg, int xyzw, bool extra)
{
	// With extra overflow on, only calls passing extra = true emit, and the plain overflow setting
	// is not consulted. With it off, that setting alone decides and `extra` has no effect.
	if (mVUExtraOverflow(mVU) ? !extra : !mVUOverflow(mVU))
		return;
	if (!IsClampEligible(mVU, reg))
		return;
	if (IsSingleField(xyzw))
	{
		// The order decides what a NaN becomes: MINSS returns its second operand if either is a
		// NaN, so the first instruction already yields plus fMax and MAXSS keeps it. The scalar
		// forms leave lanes 1-3 untouched.
		SIMD::MINSS.Emit2Mem(reg, Mem(&s_fMax));
		SIMD::MAXSS.Emit2Mem(reg, Mem(&s_minusFMax));
	}
	else
	{
		SIMD::MINPS.Emit2Mem(reg, Mem(&s_fMax));
		SIMD::MAXPS.Emit2Mem(reg, Mem(&s_minusFMax));
	}
}

void mVUClampSigned(MicroVUState& mVU, const RegOperand& reg, int xyzw, bool extra)
{
	if ((mVUExtraOverflow(mVU) && !extra) || !mVUSignOverflow(mVU) || !IsClampEligible(mVU, reg))
	{
		mVUClampPlain(mVU, reg, xyzw, extra);
		return;
	}
	const int i = IsSingleField(xyzw) ? 0 : 1;
	// Integer minimums preserve the sign. Compared as signed, only positive patterns can exceed
	// the limit: 0x7F800000 becomes 0x7F7FFFFF and negative values pass. Compared as unsigned,
	// only patterns above 0xFF7FFFFF are cut: 0xFF800000 becomes 0xFF7FFFFF and positive values
	// pass.
	SIMD::PMINSD.Emit2Mem(reg, Mem(&s_signedLimit[i]));
	SIMD::PMINUD.Emit2Mem(reg, Mem(&s_unsignedLimit[i]));
}

void mVULoadMasked(const RegOperand& reg, const IndirectOperand& mem, int xyzw)
{
	switch (xyzw)
	{
		case 8: EmitMOVSS_RM(reg, Offset(mem, 0)); break;
		case 4: EmitMOVSS_RM(reg, Offset(mem, 4)); break;
		case 2: EmitMOVSS_RM(reg, Offset(mem, 8)); break;
		case 1: EmitMOVSS_RM(reg, Offset(mem, 12)); break;
		// A mask of several fields loads all four words, so the unselected lanes hold memory's
		// values too.
		default: EmitSIMDMove_RM(SIMD::MOVUPS, reg, mem); break;
	}
}

void mVUSaveMasked(const RegOperand& reg, const IndirectOperand& mem, int xyzw, bool fieldInLane0)
{
	// MOVLPS and MOVHPS in their store forms.
	constexpr SIMDOpcode MOVLPS_STORE = SIMDDesc::MAP_0F | SIMDDesc::SINGLE_SOURCE | 0x13;
	constexpr SIMDOpcode MOVHPS_STORE = SIMDDesc::MAP_0F | SIMDDesc::SINGLE_SOURCE | 0x17;
	auto movlps = [&reg](const IndirectOperand& m) { EmitSIMDImplMem(MOVLPS_STORE, reg, reg, m, 0); };
	auto movhps = [&reg](const IndirectOperand& m) { EmitSIMDImplMem(MOVHPS_STORE, reg, reg, m, 0); };
	switch (xyzw & 15)
	{
		case 8: EmitMOVSS_MR(Offset(mem, 0), reg); break;
		// For masks 4, 2 and 1 the immediates 0x55, 0xAA and 0xFF spread lane 1, 2 or 3 over the
		// whole register, which brings the field to lane 0 for MOVSS but destroys the other lanes.
		case 4:
			if (!fieldInLane0)
				SIMD::PSHUFD.EmitImm(reg, reg, 0x55);
			EmitMOVSS_MR(Offset(mem, 4), reg);
			break;
		case 2:
			if (!fieldInLane0)
				SIMD::PSHUFD.EmitImm(reg, reg, 0xAA);
			EmitMOVSS_MR(Offset(mem, 8), reg);
			break;
		case 1:
			if (!fieldInLane0)
				SIMD::PSHUFD.EmitImm(reg, reg, 0xFF);
			EmitMOVSS_MR(Offset(mem, 12), reg);
			break;
		case 12: movlps(Offset(mem, 0)); break;
		case 3: movhps(Offset(mem, 8)); break;
		case 5:
			EmitEXTRACTPS(Offset(mem, 4), reg, 1);
			EmitEXTRACTPS(Offset(mem, 12), reg, 3);
			break;
		case 6:
			// 0xC9 turns the lanes x y z w into y z x w, so y and z form the low half and a single
			// MOVLPS writes both at offset 4.
			SIMD::PSHUFD.EmitImm(reg, reg, 0xC9);
			movlps(Offset(mem, 4));
			break;
		case 7:
			movhps(Offset(mem, 8));
			EmitEXTRACTPS(Offset(mem, 4), reg, 1);
			break;
		case 9:
			EmitMOVSS_MR(Offset(mem, 0), reg);
			EmitEXTRACTPS(Offset(mem, 12), reg, 3);
			break;
		case 10:
			EmitMOVSS_MR(Offset(mem, 0), reg);
			EmitEXTRACTPS(Offset(mem, 8), reg, 2);
			break;
		case 11:
			EmitMOVSS_MR(Offset(mem, 0), reg);
			movhps(Offset(mem, 8));
			break;
		case 13:
			movlps(Offset(mem, 0));
			EmitEXTRACTPS(Offset(mem, 12), reg, 3);
			break;
		case 14:
			movlps(Offset(mem, 0));
			EmitEXTRACTPS(Offset(mem, 8), reg, 2);
			break;
		default: StoreVector(reg, mem); break;
	}
}

void mVUMergeMasked(const RegOperand& dest, const RegOperand& src, int xyzw, bool fieldInLane0)
{
	xyzw &= 15;
	if (xyzw == 0 || dest.id == src.id)
		return;
	// The INSERTPS immediate holds the destination lane in bits 4-5 and source lane 0 in bits 6-7,
	// so w gives 0x30. Mask 8 needs no lane 0 variant, as x lives there anyway. Masks of several
	// fields take each field from its own lane, whatever fieldInLane0 says.
	if (xyzw == 15)
		EmitSIMDMove_RR(SIMD::MOVAPS, dest, src);
	else if (xyzw == 8)
		EmitMOVSS3(dest, dest, src);
	else if (fieldInLane0 && (xyzw == 1 || xyzw == 2 || xyzw == 4))
		EmitINSERTPS(dest, dest, src, xyzw == 1 ? 0x30 : xyzw == 2 ? 0x20 : 0x10);
	else
		SIMD::BLENDPS.Emit3Imm(dest, dest, src, BlendImmediate(xyzw));
}

// `to` and `from` must be different registers, because PAND changes `to` before PANDN reads
// `from`. `from` itself is left intact.
void mVUMinMaxPS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand& t1_given,
	const RegOperand& t2_given, bool minimum)
{
	bool took1, took2;
	const RegOperand t1 = TakeTemp(mVU, t1_given, took1);
	const RegOperand t2 = TakeTemp(mVU, t2_given, took2);
	// Order keys: a negative value's 31 low bits inverted, so that keys compare as signed integers
	// in the order of the values, minus zero below plus zero.
	auto key = [](const RegOperand& t, const RegOperand& v) {
		EmitSIMDMove_RR(SIMD::MOVDQA, t, v);
		// The arithmetic shift gives all ones for a negative lane and the logical one clears the
		// top bit, leaving 0x7FFFFFFF to XOR with, or 0 for a positive lane. So -1.0 (0xBF800000)
		// becomes 0xC07FFFFF and -2.0 (0xC0000000) becomes 0xBFFFFFFF, which is the smaller signed
		// integer.
		SIMD::PSRA.D.EmitImm(t, t, 31);
		SIMD::PSRL.D.EmitImm(t, t, 1);
		SIMD::PXOR.Emit2(t, v);
	};
	key(t1, to);
	key(t2, from);
	// The mask is all ones where `to` wins: key(from) > key(to) for the minimum, key(to) >
	// key(from) for the maximum. Equal keys select `from`, whose bits are then the same.
	const RegOperand mask = minimum ? t2 : t1;
	SIMD::PCMPGTD.Emit2(mask, minimum ? t1 : t2);
	SIMD::PAND.Emit2(to, mask);
	SIMD::PANDN.Emit2(mask, from);
	SIMD::POR.Emit2(to, mask);
	if (took1)
		mVU.allocator->clearNeeded(t1);
	if (took2)
		mVU.allocator->clearNeeded(t2);
}

void mVUMinMaxSS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand& t1_given, bool minimum)
{
	bool took;
	const RegOperand t = TakeTemp(mVU, t1_given, took);
	// Lanes to.x, to.x, from.x, from.x; each 64-bit half becomes a double with the float's sign, a
	// fixed exponent and the float's bits as the low mantissa.
	EmitSHUFPS(to, to, from, 0);
	// 1.0f (0x3F800000) becomes the double 0x400000003F800000. With the exponent fixed, no input
	// can act as a NaN, infinity or denormal in the comparison, and larger float bits give a
	// larger magnitude.
	SIMD::ANDPS.Emit2Mem(to, Mem(&s_compareMask));
	SIMD::ORPS.Emit2Mem(to, Mem(&s_compareExponent));
	// 0xEE copies the upper half, made from `from`, to the lower one, where it meets the half made
	// from `to`. The winner's low 32 bits are the original float bits, so lane 0 needs no
	// conversion back.
	SIMD::PSHUFD.EmitImm(t, to, 0xEE);
	(minimum ? SIMD::MINPD : SIMD::MAXPD).Emit2(to, t);
	if (took)
		mVU.allocator->clearNeeded(t);
}

// Either operand may be changed, `from` included, and no clamp is emitted.
void mVUAddSSExponentCheck(const RegOperand& to, const RegOperand& from)
{
	EmitMOVQ_RX(eax, to);
	EmitMOVQ_RX(ecx, from);
	EmitGroup2_RI(ALU::SHR, eax, 23);
	EmitGroup2_RI(ALU::SHR, ecx, 23);
	EmitGroup1_RI(ALU::AND, eax, 0xFF);
	EmitGroup1_RI(ALU::AND, ecx, 0xFF);
	EmitGroup1_RR(ALU::SUB, ecx, eax); // exponent(from) - exponent(to)
	// The branches act on the exponent difference. With `to` = 2^30 (exponent field 157) and
	// `from` = 1.0 (127) it is -30, so `from` becomes a signed zero; at -24 to 24 both operands
	// stay as they are.
	EmitGroup1_RI(ALU::CMP, ecx, -25);
	int8_t* not_from = EmitJG8();
	SIMD::ANDPS.Emit2Mem(from, Mem(&s_signOfX));
	int8_t* done1 = EmitJMP8();
	PatchJump8(not_from);
	EmitGroup1_RI(ALU::CMP, ecx, 25);
	int8_t* done2 = EmitJL8();
	// The mask keeps only the sign in lane 0 and all bits of lanes 1-3, so the other fields
	// survive.
	SIMD::ANDPS.Emit2Mem(to, Mem(&s_signOfX));
	PatchJump8(done1);
	PatchJump8(done2);
	SIMD::ADDSS.Emit2(to, from);
}

void mVUSSE_ADDSS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand&, const RegOperand&)
{
	ClampedOp(mVU, SIMD::ADDSS, to, from, 8);
}
void mVUSSE_SUBSS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand&, const RegOperand&)
{
	ClampedOp(mVU, SIMD::SUBSS, to, from, 8);
}
void mVUSSE_MULSS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand&, const RegOperand&)
{
	ClampedOp(mVU, SIMD::MULSS, to, from, 8);
}
void mVUSSE_DIVSS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand&, const RegOperand&)
{
	ClampedOp(mVU, SIMD::DIVSS, to, from, 8);
}
void mVUSSE_MAXSS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand& t1, const RegOperand&)
{
	mVUMinMaxSS(mVU, to, from, t1, false);
}
void mVUSSE_MINSS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand& t1, const RegOperand&)
{
	mVUMinMaxSS(mVU, to, from, t1, true);
}
void mVUSSE_ADDISS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand&, const RegOperand&)
{
	// The exponent check replaces the clamped addition entirely, so with this setting the overflow
	// clamps do not apply here.
	if (EmuConfig.Gamefixes.VuAddSubHack)
		mVUAddSSExponentCheck(to, from);
	else
		ClampedOp(mVU, SIMD::ADDSS, to, from, 8);
}
void mVUSSE_ADDPS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand&, const RegOperand&)
{
	ClampedOp(mVU, SIMD::ADDPS, to, from, 15);
}
void mVUSSE_SUBPS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand&, const RegOperand&)
{
	ClampedOp(mVU, SIMD::SUBPS, to, from, 15);
}
void mVUSSE_MULPS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand&, const RegOperand&)
{
	ClampedOp(mVU, SIMD::MULPS, to, from, 15);
}
void mVUSSE_MAXPS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand& t1, const RegOperand& t2)
{
	mVUMinMaxPS(mVU, to, from, t1, t2, false);
}
void mVUSSE_MINPS(MicroVUState& mVU, const RegOperand& to, const RegOperand& from, const RegOperand& t1, const RegOperand& t2)
{
	mVUMinMaxPS(mVU, to, from, t1, t2, true);
}

// The last entry is the ordinary packed addition, so the exponent check is reached only for
// single-field adds with I. DIVSS has no entry and must be called by name.
const mVUSSEOp mVUSSEOps[12] = {mVUSSE_ADDSS, mVUSSE_SUBSS, mVUSSE_MULSS, mVUSSE_MAXSS, mVUSSE_MINSS, mVUSSE_ADDISS,
	mVUSSE_ADDPS, mVUSSE_SUBPS, mVUSSE_MULPS, mVUSSE_MAXPS, mVUSSE_MINPS, mVUSSE_ADDPS};
