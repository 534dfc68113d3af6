// microVU upper instructions: the FMAC arithmetic (ADD, SUB, MUL, MADD, MSUB, MAX, MINI in their
// vector, broadcast, I and Q forms, the accumulator forms, OPMULA and OPMSUB) with the MAC and
// status-instance updates, and ABS, ITOF, FTOI and CLIP.

#include "core/InstructionFields.h"
#include "core/x86/microVU_Compile.h"

#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/x86/microVUMisc.h"
#include "core/x86/microVU_Tables.h"

#include <algorithm>

using namespace x86Emitter;

// Named, not anonymous: the library is built in unity batches with the other microVU files.
namespace MicroVUUpperOps
{
	// An id below zero means no register: the flag update then acquires its own temporary, and
	// Release ignores it.
	constexpr RegOperand NO_XMM{16, -1};

	// The 16-byte alignment is required because these constants are used as memory operands of
	// packed SSE instructions, which fault on unaligned addresses in their legacy encoding.
	struct alignas(16) Vec4
	{
		uint32_t lane[4];
	};

	constexpr Vec4 Splat(uint32_t v) { return {{v, v, v, v}}; }

	alignas(16) constexpr Vec4 s_absMask = Splat(0x7FFFFFFF);
	alignas(16) constexpr Vec4 s_signMask = Splat(0x80000000);
	alignas(16) constexpr Vec4 s_exponentMask = Splat(0x7F800000);
	// The largest finite single-precision value.
	alignas(16) constexpr Vec4 s_fMax = Splat(0x7F7FFFFF);
	// The ITOF factors are 2 to the power -4, -12 and -15, and the FTOI factors below are their
	// inverses 16, 4096 and 32768.
	alignas(16) constexpr Vec4 s_itof4 = Splat(0x3D800000);
	alignas(16) constexpr Vec4 s_itof12 = Splat(0x39800000);
	alignas(16) constexpr Vec4 s_itof15 = Splat(0x38000000);
	alignas(16) constexpr Vec4 s_ftoi4 = Splat(0x41800000);
	alignas(16) constexpr Vec4 s_ftoi12 = Splat(0x45800000);
	alignas(16) constexpr Vec4 s_ftoi15 = Splat(0x47000000);
	// The bits of the largest float below 2^31. Any positive float with a larger bit pattern does
	// not fit a signed 32-bit integer.
	alignas(16) constexpr Vec4 s_ftoiLimit = Splat(0x4EFFFFFF);

	// Operand forms.
	enum Form : int
	{
		FORM_VF = 1,
		FORM_BC = 2,
		FORM_I = 3,
		FORM_Q = 4,
	};

	// Operation types (indices into mVUSSEOps).
	enum OpType : int
	{
		OP_ADD = 0,
		OP_SUB = 1,
		OP_MUL = 2,
		OP_MAX = 3,
		OP_MIN = 4,
		// Used by ADDi alone; the other additions, ADDAi included, take OP_ADD.
		OP_ADDI = 5,
	};

	// The field mask has x in bit 3, y in bit 2, z in bit 1 and w in bit 0, the reverse of the SSE
	// lane order, where x is lane 0.
	uint32_t Dest(const MicroVUState& mVU) { return InstructionFields::Dest(mVU.curWord); }
	uint32_t Ft(const MicroVUState& mVU) { return InstructionFields::Ft(mVU.curWord); }
	uint32_t Fs(const MicroVUState& mVU) { return InstructionFields::Fs(mVU.curWord); }
	uint32_t Fd(const MicroVUState& mVU) { return InstructionFields::Fd(mVU.curWord); }
	uint32_t Bc(const MicroVUState& mVU) { return InstructionFields::Bc(mVU.curWord); }

	bool SingleField(uint32_t xyzw) { return xyzw == 1 || xyzw == 2 || xyzw == 4 || xyzw == 8; }
	// x is left out because it already lives in lane 0 and needs no shuffle.
	bool SingleNonX(uint32_t xyzw) { return xyzw == 1 || xyzw == 2 || xyzw == 4; }

	MicroVURegAlloc& Alloc(MicroVUState& mVU) { return *mVU.allocator; }
	MicroVUInstInfo& Info(MicroVUState& mVU) { return mVU.CurrentInfo(); }

	// The four status instances live in the 32-bit host registers r12d to r15d, so code emitted
	// between instructions must not use these as scratch.
	RegOperand StatusReg(int instance) { return RegOperand{4, 12 + (instance & 3)}; }

	// PSHUFD immediate that swaps lane 0 with the lane of a single non-x field.
	uint8_t SwapImmediate(uint32_t xyzw)
	{
		// w gives 0x27 (lanes 0 and 3 swapped), z gives 0xC6 (0 and 2) and y gives 0xE1 (0 and 1).
		// Each shuffle is its own inverse, so applying it twice restores the register.
		return xyzw == 1 ? 0x27 : xyzw == 2 ? 0xC6 : 0xE1;
	}

	// Brings the one written field of an accumulator held in full layout to lane 0, where the
	// scalar operations and the flag update expect it. A second call undoes it, and callers must
	// make that call before ACC is released.
	void SwapAcc(const RegOperand& acc, uint32_t xyzw)
	{
		if (SingleNonX(xyzw))
			SIMD::PSHUFD.EmitImm(acc, acc, SwapImmediate(xyzw));
	}

	void Clamp(MicroVUState& mVU, const RegOperand& reg, uint32_t xyzw)
	{
		mVUClampSigned(mVU, reg, static_cast<int>(xyzw), false);
	}

	mVUSSEOp SSEOp(int type, uint32_t xyzw)
	{
		// The table holds the six single-field operations first and then their six vector
		// counterparts: OP_MUL is entry 2 for one field and entry 8 for several.
		return mVUSSEOps[type + (SingleField(xyzw) ? 0 : 6)];
	}

	// dest = blend of dest and src by the field mask (both in the layout of all four lanes).
	void MergeByMask(const RegOperand& dest, const RegOperand& src, uint32_t xyzw)
	{
		if (SingleField(xyzw))
		{
			// A single field is expected in lane 0 of both registers, so the caller swaps ACC
			// first. The move replaces lane 0 and keeps the other three lanes of dest.
			if (dest.id != src.id)
				EmitMOVSS3(dest, dest, src);
			return;
		}
		mVUMergeMasked(dest, src, static_cast<int>(xyzw));
	}

	// The MAC and status update of an FMAC result (see the flag formats in microVU.h's users).
	void mVUFmacUpdateFlags(MicroVUState& mVU, const RegOperand& r, const RegOperand& t1Given, const RegOperand& t2Given)
	{
		// Turns the xyzw mask into a lane mask: x and y, mask 12, become lanes 0 and 1, mask 3.
		static constexpr uint8_t s_reversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
		MicroVUInstInfo& info = Info(mVU);
		const uint32_t xyzw = Dest(mVU);
		const bool mac = info.macUse.update;
		const bool status = info.statusUse.update;
		if (!status && !mac)
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		// When MAC flags are wanted, the lanes are reversed below and the xyzw mask fits as it is;
		// otherwise the mask is reversed and the shuffle is saved. An empty dest mask gives 0, so
		// no flag bit is set.
		const int32_t lanes = SingleField(xyzw) ? 1 : mac ? static_cast<int32_t>(xyzw) : s_reversed[xyzw];
		const RegOperand sReg = StatusReg(info.statusUse.writeInst);

		RegOperand t1 = t1Given;
		const bool own1 = t1.id < 0;
		if (own1)
			t1 = alloc.AcquireVF(-1);
		RegOperand s = r;
		RegOperand t2 = t2Given;
		bool own2 = false;
		if (mac && !SingleField(xyzw))
		{
			if (t2.id < 0)
			{
				t2 = alloc.AcquireVF(-1);
				own2 = true;
			}
			// Reverses the lanes so that MOVMSKPS returns x in bit 3 and w in bit 0, the order of
			// the MAC flags. The copy keeps r intact, since it holds the instruction's result.
			SIMD::PSHUFD.EmitImm(t2, r, 0x1B);
			s = t2;
		}

		if (status)
		{
			// The new instance starts as a copy of the previous one, which carries the accumulated
			// low byte forward. The mask then clears the bits from 8 upwards that describe only
			// the latest operation.
			const RegOperand prev = StatusReg(info.statusUse.prevInst);
			if (prev.id != sReg.id)
				EmitMOV_RR(sReg, prev);
			// A macro instruction also ends I and D, as the interpreter's macro mode does.
			if (info.statusUse.updateNonSticky)
				EmitGroup1_RI(ALU::AND, sReg, static_cast<int32_t>(mVU.macroOp ? 0xFFF000FF : 0xFFFC00FF));
		}

		// The sign mask is taken first and then t1 becomes all ones in each lane equal to zero.
		// Minus zero compares equal as well, so it sets both its sign and its zero bit.
		EmitMOVMSKPS(eax, s);
		SIMD::XORPS.Emit2(t1, t1);
		EmitCMPPS(SIMD::CMPEQ, t1, t1, s);
		EmitMOVMSKPS(ecx, t1);
		EmitGroup1_RI(ALU::AND, eax, lanes);
		EmitGroup2_RI(ALU::SHL, eax, 4);
		EmitGroup1_RI(ALU::AND, ecx, lanes);
		EmitGroup1_RR(ALU::OR, eax, ecx);

		if (status && EmuConfig.Gamefixes.VUOverflowHack)
		{
			// A lane counts as overflowed when its magnitude is not less than the largest finite
			// float, so that value itself, infinity and NaN all count. The jump tests the zero
			// flag left by the AND just before it, so no flag-changing instruction may come
			// between them.
			SIMD::ANDPS.Emit3Mem(t1, s, Mem(&s_absMask));
			EmitCMPPS_M(SIMD::CMPNLT, t1, t1, Mem(&s_fMax));
			EmitMOVMSKPS(ecx, t1);
			EmitGroup1_RI(ALU::AND, ecx, lanes);
			int8_t* none = EmitJE8();
			EmitGroup1_RI(ALU::OR, sReg, 0x820000);
			if (mac)
			{
				// Overflow bits go to 12-15 of the MAC value. The single-field shift below has to
				// come after this, so that it moves them along with the zero and sign bits.
				EmitGroup2_RI(ALU::SHL, ecx, 12);
				EmitGroup1_RR(ALU::OR, eax, ecx);
			}
			PatchJump8(none);
		}

		if (mac)
		{
			// A single field was computed in lane 0, so its bits are moved to the place of that
			// field. A negative y result gives 0x10, shifted by 2 to 0x40; w is already in place.
			if (xyzw == 8)
				EmitGroup2_RI(ALU::SHL, eax, 3);
			else if (xyzw == 4)
				EmitGroup2_RI(ALU::SHL, eax, 2);
			else if (xyzw == 2)
				EmitGroup2_RI(ALU::SHL, eax, 1);
			// A write instance of 4 or more selects the VU's own MAC flag register instead of one
			// of the four stored instances.
			if (info.macUse.writeInst < 4)
				EmitMOV_MR(Mem(&mVU.macInst[info.macUse.writeInst], 4), eax);
			else
				EmitMOV_MR(Mem(&vuRegs[mVU.unitIndex].VI[REG_MAC_FLAG].UL, 4), eax);
		}

		if (status)
		{
			// Only the zero and sign bits enter the low byte, which accumulates by OR, and bits
			// 8-15 receive the same bits for this operation alone. Bit order inside a nibble
			// depends on the path above: y is bit 2 with MAC flags, but bit 0 or bit 1 without
			// them. Only whether a nibble is zero means the same in both.
			EmitGroup1_RI(ALU::AND, eax, 0xFF);
			EmitGroup1_RR(ALU::OR, sReg, eax);
			if (info.statusUse.updateNonSticky)
			{
				EmitGroup2_RI(ALU::SHL, eax, 8);
				EmitGroup1_RR(ALU::OR, sReg, eax);
			}
		}

		// Temporaries handed in by the caller stay held; the caller releases them.
		if (own1)
			alloc.clearNeeded(t1);
		if (own2)
			alloc.clearNeeded(t2);
	}

	// Records the reads of a register's fields for the stall count.
	void AnalyzeReadFields(MicroVUState& mVU, MicroVUVFUse& use, uint32_t reg, uint32_t xyzw)
	{
		// VF00 never causes a stall, so reads of it are not recorded.
		if (reg == 0)
			return;
		MicroVUInstInfo& info = Info(mVU);
		// Four remaining cycle counts are packed in two bytes: x and y in the low and high nibble
		// of the first, z and w in the second. Reading y from counts {0x40, 0} raises the pair's
		// stall to 4. The stall is a maximum over all operands, never a sum.
		const uint8_t(&counts)[2] = mVUCompileState(mVU).vfStall[reg & 31];
		const uint8_t fields[4] = {static_cast<uint8_t>(counts[0] & 0xF), static_cast<uint8_t>(counts[0] >> 4),
			static_cast<uint8_t>(counts[1] & 0xF), static_cast<uint8_t>(counts[1] >> 4)};
		use.reg = static_cast<uint8_t>(reg);
		uint8_t* flags[4] = {&use.x, &use.y, &use.z, &use.w};
		for (int f = 0; f < 4; f++)
		{
			if (!((xyzw >> (3 - f)) & 1))
				continue;
			*flags[f] = 1;
			info.stall = std::max(info.stall, fields[f]);
		}
	}

	void AnalyzeWriteFields(MicroVUState& mVU, uint32_t reg, uint32_t xyzw)
	{
		if (reg == 0)
			return;
		MicroVUInstInfo& info = Info(mVU);
		info.upper.vfOut = {static_cast<uint8_t>(reg), static_cast<uint8_t>((xyzw >> 3) & 1),
			static_cast<uint8_t>((xyzw >> 2) & 1), static_cast<uint8_t>((xyzw >> 1) & 1), static_cast<uint8_t>(xyzw & 1)};
		// Entry 0 takes the upper instruction's write. The latency of four cycles uses the same
		// nibble layout as the counts read above: a write of x and z gives {0x04, 0x04}.
		MicroVUPairEffects& fx = mVU.programs.compile.pairEffects;
		fx.vfReg[0] = static_cast<uint8_t>(reg);
		fx.vfLatency[0][0] = static_cast<uint8_t>(((xyzw & 8) ? 4 : 0) | ((xyzw & 4) ? 0x40 : 0));
		fx.vfLatency[0][1] = static_cast<uint8_t>(((xyzw & 2) ? 4 : 0) | ((xyzw & 1) ? 0x40 : 0));
	}

	void mVUAnalyzeFmac(MicroVUState& mVU, int form, bool acc, bool minMax)
	{
		MicroVUInstInfo& info = Info(mVU);
		const uint32_t xyzw = Dest(mVU), fs = Fs(mVU), ft = Ft(mVU), fd = Fd(mVU);
		// Set for every FMAC form and taken back at the end for MAX and MINI, which leave the
		// flags alone.
		info.statusUse.update = 1;
		AnalyzeReadFields(mVU, info.upper.vfIn[0], fs, xyzw);
		if (form == FORM_VF)
			AnalyzeReadFields(mVU, info.upper.vfIn[1], ft, xyzw);
		else if (form == FORM_BC)
			AnalyzeReadFields(mVU, info.upper.vfIn[1], ft, 8u >> Bc(mVU));
		if (!acc)
			AnalyzeWriteFields(mVU, fd, xyzw);
		if (minMax)
			info.statusUse.update = 0;
	}

	// Pass 0 analyses the operands, pass 3 asks for exact MAC and status instances (MAX and MINI
	// set no flags); true on pass 1, the one that emits code.
	bool FmacPass(MicroVUState& mVU, int pass, int form, bool acc, bool minMax = false)
	{
		if (pass == 0)
		{
			mVUAnalyzeFmac(mVU, form, acc, minMax);
			return false;
		}
		if (pass == 3)
		{
			if (!minMax)
				mVUCompileState(mVU).exactFlags |= 8;
			return false;
		}
		return pass == 1;
	}

	// The second operand; `flagTemp` is a register the flag update may overwrite (or none).
	RegOperand mVUFmacLoadFt(MicroVUState& mVU, RegOperand& flagTemp, int form, int clampMask)
	{
		MicroVURegAlloc& alloc = Alloc(mVU);
		const uint32_t xyzw = Dest(mVU), ft = Ft(mVU);
		const bool extra = mVUExtraOverflow(mVU);
		flagTemp = NO_XMM;
		switch (form)
		{
			case FORM_VF:
			{
				// Clamping changes the register in place, so it needs a private copy of ft.
				// Without clamping, the cached register itself is returned and flagTemp stays
				// empty, which keeps the flag update from destroying a value that later
				// instructions may read.
				const bool willClamp = extra || ((clampMask & 1) && (mVUOverflow(mVU) || mVUSignOverflow(mVU)));
				if (SingleNonX(xyzw))
				{
					// Loading with a single-field mask puts that field in lane 0, to match the
					// first operand.
					flagTemp = alloc.AcquireVF(static_cast<int>(ft), 0, static_cast<int>(xyzw));
					return flagTemp;
				}
				if (willClamp)
				{
					flagTemp = alloc.AcquireVF(static_cast<int>(ft), 0, 0xF);
					return flagTemp;
				}
				return alloc.AcquireVF(static_cast<int>(ft));
			}
			case FORM_BC:
			{
				const RegOperand src = alloc.AcquireVF(static_cast<int>(ft));
				const RegOperand t = alloc.AcquireVF(-1);
				// Multiplying by 0x55 repeats the two-bit lane number four times: bc 2 gives 0xAA,
				// which copies z to all lanes.
				SIMD::PSHUFD.EmitImm(t, src, static_cast<uint8_t>(Bc(mVU) * 0x55));
				alloc.clearNeeded(src);
				flagTemp = t;
				return t;
			}
			case FORM_I:
				flagTemp = alloc.AcquireVF(MicroVURegAlloc::I_REG, 0, static_cast<int>(xyzw));
				return flagTemp;
			default:
			{
				// xmm15 holds the Q instances, one per lane, and qRead names the lane. Lane 0 can
				// be used directly by a scalar operation, but xmm15 must never be offered as
				// flagTemp, because overwriting it would lose Q.
				if (!extra && SingleField(xyzw) && Info(mVU).qRead == 0)
					return xmm15;
				const RegOperand t = alloc.AcquireVF(-1);
				SIMD::PSHUFD.EmitImm(t, xmm15, static_cast<uint8_t>(Info(mVU).qRead * 0x55));
				flagTemp = t;
				return t;
			}
		}
	}

	// The second operand may be xmm15, which was not acquired from the allocator, so the id is
	// checked before releasing.
	void Release(MicroVUState& mVU, const RegOperand& reg)
	{
		if (reg.id >= 0 && reg.id < MicroVURegAlloc::XMM_SLOTS)
			Alloc(mVU).clearNeeded(reg);
	}

	// Handles the two-operand arithmetic. In clampMask, bit 0 clamps the second operand and bit 1
	// the first; the three-operand routines use bit 2 for ACC.
	void mVUFmacOp(MicroVUState& mVU, int pass, int form, int type, bool acc, int clampMask)
	{
		if (!FmacPass(mVU, pass, form, acc, type == OP_MAX || type == OP_MIN))
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const uint32_t xyzw = Dest(mVU), fs = Fs(mVU), ft = Ft(mVU), fd = Fd(mVU);
		const int destReg = acc ? MicroVURegAlloc::ACC_REG : static_cast<int>(fd);

		// A register minus itself is emitted as a plain zero, so a field holding an infinity or
		// NaN pattern does not turn into NaN. The flags are still updated, and each written field
		// reports zero.
		if (form == FORM_VF && type == OP_SUB && fs == ft)
		{
			const RegOperand d = alloc.AcquireVF(-1, destReg, static_cast<int>(xyzw));
			SIMD::PXOR.Emit2(d, d);
			mVUFmacUpdateFlags(mVU, d, NO_XMM, NO_XMM);
			alloc.clearNeeded(d);
			return;
		}

		RegOperand flagTemp;
		const RegOperand second = mVUFmacLoadFt(mVU, flagTemp, form, clampMask);
		RegOperand first;
		RegOperand accReg = NO_XMM;
		if (acc)
		{
			first = alloc.AcquireVF(static_cast<int>(fs), 0, static_cast<int>(xyzw));
			// The old ACC is loaded only when some of its fields survive the instruction. With all
			// four written, loading it would be wasted work.
			accReg = alloc.AcquireVF(xyzw == 0xF ? -1 : MicroVURegAlloc::ACC_REG, MicroVURegAlloc::ACC_REG, 0xF, false);
			SwapAcc(accReg, xyzw);
		}
		else
			first = alloc.AcquireVF(static_cast<int>(fs), destReg, static_cast<int>(xyzw));

		if (clampMask & 1)
			Clamp(mVU, second, xyzw);
		if (clampMask & 2)
			Clamp(mVU, first, xyzw);
		SSEOp(type, xyzw)(mVU, first, second, NO_XMM, NO_XMM);

		if (acc)
		{
			MergeByMask(accReg, first, xyzw);
			// Flags are computed while ACC is still swapped, since the single-field path reads
			// lane 0. After the merge the value in first is no longer needed and serves as
			// scratch.
			mVUFmacUpdateFlags(mVU, accReg, first, flagTemp);
			SwapAcc(accReg, xyzw);
			alloc.clearNeeded(accReg);
		}
		else if (type != OP_MAX && type != OP_MIN)
			mVUFmacUpdateFlags(mVU, first, flagTemp, NO_XMM);
		alloc.clearNeeded(first);
		Release(mVU, second);
	}

	// VF[fd] = ACC + VF[fs] * second.
	void mVUFmacMadd(MicroVUState& mVU, int pass, int form, int clampMask)
	{
		// ACC is only read here, so the swap is applied to its cached register and undone after
		// the addition. The product is formed in the destination register, which works because
		// addition does not care about the order of its operands.
		if (!FmacPass(mVU, pass, form, false))
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const uint32_t xyzw = Dest(mVU), fs = Fs(mVU), fd = Fd(mVU);
		RegOperand flagTemp;
		const RegOperand second = mVUFmacLoadFt(mVU, flagTemp, form, clampMask);
		const RegOperand accReg = alloc.AcquireVF(MicroVURegAlloc::ACC_REG);
		const RegOperand d = alloc.AcquireVF(static_cast<int>(fs), static_cast<int>(fd), static_cast<int>(xyzw));
		SwapAcc(accReg, xyzw);
		if (clampMask & 1)
			Clamp(mVU, second, xyzw);
		if (clampMask & 2)
			Clamp(mVU, d, xyzw);
		if (clampMask & 4)
			Clamp(mVU, accReg, xyzw);
		SSEOp(OP_MUL, xyzw)(mVU, d, second, NO_XMM, NO_XMM);
		SSEOp(OP_ADD, xyzw)(mVU, d, accReg, NO_XMM, NO_XMM);
		SwapAcc(accReg, xyzw);
		mVUFmacUpdateFlags(mVU, d, flagTemp, NO_XMM);
		alloc.clearNeeded(d);
		Release(mVU, second);
		alloc.clearNeeded(accReg);
	}

	// VF[fd] = ACC - VF[fs] * second.
	void mVUFmacMsub(MicroVUState& mVU, int pass, int form, int clampMask)
	{
		if (!FmacPass(mVU, pass, form, false))
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const uint32_t xyzw = Dest(mVU), fs = Fs(mVU), fd = Fd(mVU);
		RegOperand flagTemp;
		const RegOperand second = mVUFmacLoadFt(mVU, flagTemp, form, clampMask);
		const RegOperand product = alloc.AcquireVF(static_cast<int>(fs), 0, static_cast<int>(xyzw));
		// Subtraction needs ACC on the left, so the destination register starts as ACC and the
		// product gets a register of its own. The allocator places a single field in lane 0, which
		// is why no SwapAcc is needed.
		const RegOperand d =
			alloc.AcquireVF(MicroVURegAlloc::ACC_REG, static_cast<int>(fd), static_cast<int>(xyzw));
		if (clampMask & 1)
			Clamp(mVU, second, xyzw);
		if (clampMask & 2)
			Clamp(mVU, product, xyzw);
		SSEOp(OP_MUL, xyzw)(mVU, product, second, NO_XMM, NO_XMM);
		SSEOp(OP_SUB, xyzw)(mVU, d, product, NO_XMM, NO_XMM);
		mVUFmacUpdateFlags(mVU, d, product, flagTemp);
		alloc.clearNeeded(d);
		alloc.clearNeeded(product);
		Release(mVU, second);
	}

	// ACC = ACC +/- VF[fs] * second.
	void mVUFmacMaddaMsuba(MicroVUState& mVU, int pass, int form, int type, int clampMask)
	{
		if (!FmacPass(mVU, pass, form, true))
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const uint32_t xyzw = Dest(mVU), fs = Fs(mVU);
		RegOperand flagTemp;
		const RegOperand second = mVUFmacLoadFt(mVU, flagTemp, form, clampMask);
		const RegOperand product = alloc.AcquireVF(static_cast<int>(fs), 0, static_cast<int>(xyzw));
		const RegOperand accReg =
			alloc.AcquireVF(MicroVURegAlloc::ACC_REG, MicroVURegAlloc::ACC_REG, 0xF, false);
		SwapAcc(accReg, xyzw);
		if (clampMask & 1)
			Clamp(mVU, second, xyzw);
		if (clampMask & 2)
			Clamp(mVU, product, xyzw);
		SSEOp(OP_MUL, xyzw)(mVU, product, second, NO_XMM, NO_XMM);
		// One field, swapped to lane 0, or all four can be computed directly in ACC, since the
		// scalar operation leaves lanes 1-3 alone.
		if (SingleField(xyzw) || xyzw == 0xF)
		{
			SSEOp(type, xyzw)(mVU, accReg, product, flagTemp, NO_XMM);
			mVUFmacUpdateFlags(mVU, accReg, product, flagTemp);
			SwapAcc(accReg, xyzw);
		}
		else
		{
			// With two or three fields the packed operation would also change the unwritten ones,
			// so it runs on a copy and only the dest fields are merged back.
			const RegOperand t = alloc.AcquireVF(-1);
			EmitSIMDMove_RR(SIMD::MOVAPS, t, accReg);
			SSEOp(type, 0xF)(mVU, t, product, NO_XMM, NO_XMM);
			mVUMergeMasked(accReg, t, static_cast<int>(xyzw));
			mVUFmacUpdateFlags(mVU, accReg, product, flagTemp);
			alloc.clearNeeded(t);
		}
		alloc.clearNeeded(accReg);
		alloc.clearNeeded(product);
		Release(mVU, second);
	}

	// ITOF, FTOI and ABS share the analysis and the allocation.
	void AnalyzeConvert(MicroVUState& mVU)
	{
		MicroVUInstInfo& info = Info(mVU);
		const uint32_t xyzw = Dest(mVU);
		AnalyzeReadFields(mVU, info.upper.vfIn[0], Fs(mVU), xyzw);
		AnalyzeWriteFields(mVU, Ft(mVU), xyzw);
	}

	RegOperand AcquireConvert(MicroVUState& mVU)
	{
		const uint32_t xyzw = Dest(mVU), fs = Fs(mVU), ft = Ft(mVU);
		// Converting all four fields of a register onto itself may be done in place. Otherwise fs
		// must keep its value, so the allocator is asked for a separate register.
		return Alloc(mVU).AcquireVF(
			static_cast<int>(fs), static_cast<int>(ft), static_cast<int>(xyzw), !(xyzw == 0xF && fs == ft));
	}

	void mVUConvertItof(MicroVUState& mVU, int pass, const Vec4* scale)
	{
		if (pass == 0)
			AnalyzeConvert(mVU);
		// A write to VF00 is dropped, so no code is needed, though pass 0 has still counted the
		// reads of fs.
		if (pass != 1 || Ft(mVU) == 0)
			return;
		const RegOperand r = AcquireConvert(mVU);
		// The integer is converted first and scaled afterwards: ITOF4 of 24 gives 24.0 / 16 = 1.5.
		EmitCVTDQ2PS(r, r);
		if (scale)
			SIMD::MULPS.Emit2Mem(r, Mem(scale));
		Alloc(mVU).clearNeeded(r);
	}

	void mVUConvertFtoi(MicroVUState& mVU, int pass, const Vec4* scale)
	{
		if (pass == 0)
			AnalyzeConvert(mVU);
		if (pass != 1 || Ft(mVU) == 0)
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand r = AcquireConvert(mVU);
		const RegOperand t = alloc.AcquireVF(-1);
		if (scale)
			SIMD::MULPS.Emit2Mem(r, Mem(scale));
		// CVTTPS2DQ returns 0x80000000 for anything out of range. The mask, taken after scaling
		// and before r is overwritten, is all ones for positive values of 2^31 or more, and the
		// XOR turns their result into 0x7FFFFFFF. Negative floats are negative as integers too, so
		// they never match and keep 0x80000000.
		EmitSIMDMove_RR(SIMD::MOVDQA, t, r);
		SIMD::PCMPGTD.Emit2Mem(t, Mem(&s_ftoiLimit));
		EmitCVTTPS2DQ(r, r);
		SIMD::PXOR.Emit2(r, t);
		alloc.clearNeeded(r);
		alloc.clearNeeded(t);
	}

// --- FMAC ----------------------------------------------------------------------------------------

#define FMAC_OP(name, form, type, acc, clamp) \
	void Op_##name(MicroVUState& mVU, int pass) { mVUFmacOp(mVU, pass, form, type, acc, clamp); }

// The last two arguments say whether the result goes to ACC and which operands are clamped. Each
// generated function accepts every pass.
FMAC_OP(ADD, FORM_VF, OP_ADD, false, 0)
FMAC_OP(ADDi, FORM_I, OP_ADDI, false, 0)
FMAC_OP(ADDq, FORM_Q, OP_ADD, false, 0)
FMAC_OP(ADDbc, FORM_BC, OP_ADD, false, 0)
FMAC_OP(ADDA, FORM_VF, OP_ADD, true, 0)
FMAC_OP(ADDAi, FORM_I, OP_ADD, true, 0)
FMAC_OP(ADDAq, FORM_Q, OP_ADD, true, 0)
FMAC_OP(ADDAbc, FORM_BC, OP_ADD, true, 0)
FMAC_OP(SUBA, FORM_VF, OP_SUB, true, 0)
FMAC_OP(SUBAi, FORM_I, OP_SUB, true, 0)
FMAC_OP(SUBAq, FORM_Q, OP_SUB, true, 0)
FMAC_OP(SUBAbc, FORM_BC, OP_SUB, true, 0)
FMAC_OP(MULA, FORM_VF, OP_MUL, true, 0)
FMAC_OP(MULAi, FORM_I, OP_MUL, true, 0)
FMAC_OP(MULAq, FORM_Q, OP_MUL, true, 0)
FMAC_OP(MULAbc, FORM_BC, OP_MUL, true, 2)
FMAC_OP(MAX, FORM_VF, OP_MAX, false, 0)
FMAC_OP(MAXi, FORM_I, OP_MAX, false, 0)
FMAC_OP(MAXbc, FORM_BC, OP_MAX, false, 0)
FMAC_OP(MINI, FORM_VF, OP_MIN, false, 0)
FMAC_OP(MINIi, FORM_I, OP_MIN, false, 0)
FMAC_OP(MINIbc, FORM_BC, OP_MIN, false, 0)
#undef FMAC_OP

// SUB and MUL clamp both operands when all four fields are written.
#define FMAC_OP_BY_FIELDS(name, form, type, clampAll, clampFew) \
	void Op_##name(MicroVUState& mVU, int pass) \
	{ \
		mVUFmacOp(mVU, pass, form, type, false, Dest(mVU) == 0xF ? (clampAll) : (clampFew)); \
	}

FMAC_OP_BY_FIELDS(SUB, FORM_VF, OP_SUB, 3, 0)
FMAC_OP_BY_FIELDS(SUBi, FORM_I, OP_SUB, 3, 0)
FMAC_OP_BY_FIELDS(SUBq, FORM_Q, OP_SUB, 3, 0)
FMAC_OP_BY_FIELDS(SUBbc, FORM_BC, OP_SUB, 3, 0)
FMAC_OP_BY_FIELDS(MUL, FORM_VF, OP_MUL, 3, 2)
FMAC_OP_BY_FIELDS(MULi, FORM_I, OP_MUL, 3, 2)
FMAC_OP_BY_FIELDS(MULq, FORM_Q, OP_MUL, 3, 2)
FMAC_OP_BY_FIELDS(MULbc, FORM_BC, OP_MUL, 3, 2)
#undef FMAC_OP_BY_FIELDS

void Op_MULAw(MicroVUState& mVU, int pass)
{
	// Kept apart from MULAbc because it clamps both operands when all four fields are written,
	// where MULAbc clamps fs alone.
	mVUFmacOp(mVU, pass, FORM_BC, OP_MUL, true, Dest(mVU) == 0xF ? 3 : 2);
}

void Op_MADD(MicroVUState& mVU, int pass) { mVUFmacMadd(mVU, pass, FORM_VF, 0); }
void Op_MADDi(MicroVUState& mVU, int pass) { mVUFmacMadd(mVU, pass, FORM_I, 0); }
void Op_MADDq(MicroVUState& mVU, int pass) { mVUFmacMadd(mVU, pass, FORM_Q, 0); }
void Op_MADDbc(MicroVUState& mVU, int pass) { mVUFmacMadd(mVU, pass, FORM_BC, 2); }
// In macro mode fs, the broadcast operand and ACC are all clamped; in micro mode only fs is, as in
// MADDbc.
void Op_MADDw(MicroVUState& mVU, int pass) { mVUFmacMadd(mVU, pass, FORM_BC, mVU.macroOp ? 7 : 2); }

void Op_MSUB(MicroVUState& mVU, int pass) { mVUFmacMsub(mVU, pass, FORM_VF, mVU.macroOp ? 2 : 0); }
void Op_MSUBi(MicroVUState& mVU, int pass) { mVUFmacMsub(mVU, pass, FORM_I, 0); }
void Op_MSUBq(MicroVUState& mVU, int pass) { mVUFmacMsub(mVU, pass, FORM_Q, 0); }
void Op_MSUBbc(MicroVUState& mVU, int pass) { mVUFmacMsub(mVU, pass, FORM_BC, 0); }

void Op_MADDA(MicroVUState& mVU, int pass) { mVUFmacMaddaMsuba(mVU, pass, FORM_VF, OP_ADD, 0); }
void Op_MADDAi(MicroVUState& mVU, int pass) { mVUFmacMaddaMsuba(mVU, pass, FORM_I, OP_ADD, 0); }
void Op_MADDAq(MicroVUState& mVU, int pass) { mVUFmacMaddaMsuba(mVU, pass, FORM_Q, OP_ADD, 0); }
void Op_MADDAbc(MicroVUState& mVU, int pass) { mVUFmacMaddaMsuba(mVU, pass, FORM_BC, OP_ADD, 2); }
void Op_MSUBA(MicroVUState& mVU, int pass) { mVUFmacMaddaMsuba(mVU, pass, FORM_VF, OP_SUB, 0); }
void Op_MSUBAi(MicroVUState& mVU, int pass) { mVUFmacMaddaMsuba(mVU, pass, FORM_I, OP_SUB, 0); }
void Op_MSUBAq(MicroVUState& mVU, int pass) { mVUFmacMaddaMsuba(mVU, pass, FORM_Q, OP_SUB, 0); }
void Op_MSUBAbc(MicroVUState& mVU, int pass) { mVUFmacMaddaMsuba(mVU, pass, FORM_BC, OP_SUB, 0); }

// The cross product of VF[fs].yzx and VF[ft].zxy in a temporary, with a single non-x dest field
// moved to lane 0 (where the allocator keeps single-field values).
RegOperand CrossProduct(MicroVUState& mVU)
{
	MicroVURegAlloc& alloc = Alloc(mVU);
	const uint32_t xyzw = Dest(mVU);
	// Both sources are loaded whole even for one dest field, because each result field comes from
	// other fields: x needs fs.y and ft.z. Both registers are overwritten, and the returned one
	// stays held until the caller releases it.
	const RegOperand t = alloc.AcquireVF(static_cast<int>(Ft(mVU)), 0, 0xF);
	const RegOperand s = alloc.AcquireVF(static_cast<int>(Fs(mVU)), 0, 0xF);
	SIMD::PSHUFD.EmitImm(s, s, 0xC9);
	SIMD::PSHUFD.EmitImm(t, t, 0xD2);
	mVUSSE_MULPS(mVU, s, t, NO_XMM, NO_XMM);
	if (SingleNonX(xyzw))
		SIMD::PSHUFD.EmitImm(s, s, SwapImmediate(xyzw));
	alloc.clearNeeded(t);
	return s;
}

// ACC = fs.yzx * ft.zxy on the dest fields.
void Op_OPMULA(MicroVUState& mVU, int pass)
{
	if (!FmacPass(mVU, pass, FORM_VF, true))
		return;
	MicroVURegAlloc& alloc = Alloc(mVU);
	const RegOperand s = CrossProduct(mVU);
	// The register is bound to ACC with the dest mask, so copying the whole product is enough and
	// the allocator keeps the fields outside the mask.
	const RegOperand d = alloc.AcquireVF(-1, MicroVURegAlloc::ACC_REG, static_cast<int>(Dest(mVU)));
	EmitSIMDMove_RR(SIMD::MOVAPS, d, s);
	alloc.clearNeeded(s);
	mVUFmacUpdateFlags(mVU, d, NO_XMM, NO_XMM);
	alloc.clearNeeded(d);
}

// VF[fd] = ACC - fs.yzx * ft.zxy on the dest fields.
void Op_OPMSUB(MicroVUState& mVU, int pass)
{
	if (!FmacPass(mVU, pass, FORM_VF, false))
		return;
	MicroVURegAlloc& alloc = Alloc(mVU);
	const RegOperand s = CrossProduct(mVU);
	// Loading ACC with the dest mask puts a single field in lane 0, matching the layout
	// CrossProduct returns.
	const RegOperand d = alloc.AcquireVF(MicroVURegAlloc::ACC_REG, static_cast<int>(Fd(mVU)), static_cast<int>(Dest(mVU)));
	mVUSSE_SUBPS(mVU, d, s, NO_XMM, NO_XMM);
	alloc.clearNeeded(s);
	mVUFmacUpdateFlags(mVU, d, NO_XMM, NO_XMM);
	alloc.clearNeeded(d);
}

// --- ABS, ITOF, FTOI, CLIP -----------------------------------------------------------------------

void Op_ABS(MicroVUState& mVU, int pass)
{
	if (pass == 0)
		AnalyzeConvert(mVU);
	if (pass != 1 || Ft(mVU) == 0)
		return;
	const RegOperand r = AcquireConvert(mVU);
	SIMD::ANDPS.Emit2Mem(r, Mem(&s_absMask));
	Alloc(mVU).clearNeeded(r);
}

void Op_ITOF0(MicroVUState& mVU, int pass) { mVUConvertItof(mVU, pass, nullptr); }
void Op_ITOF4(MicroVUState& mVU, int pass) { mVUConvertItof(mVU, pass, &s_itof4); }
void Op_ITOF12(MicroVUState& mVU, int pass) { mVUConvertItof(mVU, pass, &s_itof12); }
void Op_ITOF15(MicroVUState& mVU, int pass) { mVUConvertItof(mVU, pass, &s_itof15); }
void Op_FTOI0(MicroVUState& mVU, int pass) { mVUConvertFtoi(mVU, pass, nullptr); }
void Op_FTOI4(MicroVUState& mVU, int pass) { mVUConvertFtoi(mVU, pass, &s_ftoi4); }
void Op_FTOI12(MicroVUState& mVU, int pass) { mVUConvertFtoi(mVU, pass, &s_ftoi12); }
void Op_FTOI15(MicroVUState& mVU, int pass) { mVUConvertFtoi(mVU, pass, &s_ftoi15); }

void Op_CLIP(MicroVUState& mVU, int pass)
{
	const uint32_t xyzw = Dest(mVU), fs = Fs(mVU), ft = Ft(mVU);
	if (pass == 0)
	{
		MicroVUInstInfo& info = Info(mVU);
		info.clipUse.update = 1;
		AnalyzeReadFields(mVU, info.upper.vfIn[0], fs, xyzw);
		// Only w of ft is compared against, so only its latency matters.
		AnalyzeReadFields(mVU, info.upper.vfIn[1], ft, 1);
		return;
	}
	if (pass != 1)
		return;
	MicroVURegAlloc& alloc = Alloc(mVU);
	const MicroVUInstInfo& info = Info(mVU);
	const RegOperand f = alloc.AcquireVF(static_cast<int>(fs), 0, 0xF);
	const RegOperand w = alloc.AcquireVF(static_cast<int>(ft), 0, 1);
	const RegOperand t1 = alloc.AcquireVF(-1);
	const RegOperand t2 = alloc.AcquireVF(-1);
	// The load left w in lane 0; it is spread so that all fields are compared at once.
	SIMD::PSHUFD.EmitImm(w, w, 0x00);

	if (info.clipUse.prevInst < 4)
		EmitMOV_RM(eax, Mem(&mVU.clipInst[info.clipUse.prevInst], 4));
	else
		EmitMOV_RM(eax, Mem(&vuRegs[mVU.unitIndex].VI[REG_CLIP_FLAG].UL, 4));
	// The previous judgements move up by six bits to make room for the new one. The later mask
	// 0xFFFFFF keeps the latest four.
	EmitGroup2_RI(ALU::SHL, eax, 6);

	// Fields with a zero exponent are flushed to zero in t1, as the integer compares below would
	// otherwise rank denormals above zero.
	SIMD::PAND.Emit3Mem(t1, f, Mem(&s_exponentMask));
	SIMD::PXOR.Emit2(t2, t2);
	SIMD::PCMPEQD.Emit2(t1, t2);
	SIMD::PANDN.Emit2(t1, f);
	SIMD::PAND.Emit2Mem(w, Mem(&s_absMask));
	// f becomes the negated value, so two signed integer compares test field > |w| and -field >
	// |w|. Float bit patterns order correctly as integers here because |w| is never negative.
	SIMD::PXOR.Emit3Mem(f, t1, Mem(&s_signMask));
	SIMD::PCMPGTD.Emit2(t1, w);
	SIMD::PCMPGTD.Emit2(f, w);
	// Each lane now has the positive test in its low word and the negative test in its high word.
	// Packing to bytes gives the bit order +x, -x, +y, -y, +z, -z, and the mask 0x3F drops w. With
	// |w| = 1 and fs = (2, -3, 0.5), bits 0 and 3 are set: 0x09.
	SIMD::PBLENDW.Emit3Imm(f, f, t1, 0x55);
	SIMD::PACKSSWB.Emit2(f, f);
	EmitPMOVMSKB(ecx, f);
	EmitGroup1_RI(ALU::AND, ecx, 0x3F);
	EmitGroup1_RI(ALU::AND, eax, 0xFFFFFF);
	EmitGroup1_RR(ALU::OR, eax, ecx);
	if (info.clipUse.writeInst < 4)
		EmitMOV_MR(Mem(&mVU.clipInst[info.clipUse.writeInst], 4), eax);
	else
		EmitMOV_MR(Mem(&vuRegs[mVU.unitIndex].VI[REG_CLIP_FLAG].UL, 4), eax);

	alloc.clearNeeded(f);
	alloc.clearNeeded(w);
	alloc.clearNeeded(t1);
	alloc.clearNeeded(t2);
}
} // namespace MicroVUUpperOps

// Gives each routine the global name that the op tables refer to. An entry added to
// MICROVU_UPPER_OPS without a matching Op_ function fails to compile here.
#define MICROVU_FORWARD_OP(name) \
	void mVU_##name(MicroVUState& mVU, int pass) { MicroVUUpperOps::Op_##name(mVU, pass); }
MICROVU_UPPER_OPS(MICROVU_FORWARD_OP)
#undef MICROVU_FORWARD_OP
