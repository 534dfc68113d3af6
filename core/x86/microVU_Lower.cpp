// microVU lower instructions that compute in one step on the integer registers, move values
// between or within registers, drive the divider (DIV, SQRT, RSQRT, WAITQ) and the R register.

#include "core/InstructionFields.h"
#include "core/x86/microVU_Compile.h"

#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/x86/microVUMisc.h"
#include "core/x86/microVU_Tables.h"

#include <algorithm>

using namespace x86Emitter;

namespace
{
	// The 16-byte alignment is required: ANDPS and ORPS take these masks as memory operands, and a
	// legacy SSE packed operand at an unaligned address faults.
	alignas(16) const uint32_t s_signMask[4] = {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u};
	alignas(16) const uint32_t s_absMask[4] = {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};
	alignas(16) const uint32_t s_fMax[4] = {0x7F7FFFFFu, 0x7F7FFFFFu, 0x7F7FFFFFu, 0x7F7FFFFFu};

	// Each value is a flag together with its sticky copy six bits higher: bits 18 and 24 here,
	// bits 19 and 25 in FDIV_DIVIDE. They are already in the working form of the status flag, so
	// EmitWriteQ can OR them into R12D without shifting.
	constexpr uint32_t FDIV_INVALID = 0x1040000;
	constexpr uint32_t FDIV_DIVIDE = 0x2080000;
	// R is kept as a float from 1.0 up to but not including 2.0: this fixed exponent over 23
	// changing mantissa bits.
	constexpr uint32_t R_ONE = 0x3F800000;
	constexpr uint32_t R_MANTISSA = 0x7FFFFF;
	constexpr RegOperand NO_XMM{16, -1};

	uint32_t Dest(const MicroVUState& mVU) { return InstructionFields::Dest(mVU.curWord); }
	uint32_t Ft(const MicroVUState& mVU) { return InstructionFields::Ft(mVU.curWord); }
	uint32_t Fs(const MicroVUState& mVU) { return InstructionFields::Fs(mVU.curWord); }
	uint32_t It(const MicroVUState& mVU) { return InstructionFields::It(mVU.curWord); }
	uint32_t Is(const MicroVUState& mVU) { return InstructionFields::Is(mVU.curWord); }
	uint32_t Id(const MicroVUState& mVU) { return InstructionFields::Id(mVU.curWord); }
	uint32_t Fsf(const MicroVUState& mVU) { return InstructionFields::Fsf(mVU.curWord); }
	uint32_t Ftf(const MicroVUState& mVU) { return InstructionFields::Ftf(mVU.curWord); }
	int32_t Imm5(const MicroVUState& mVU) { return InstructionFields::Imm5(mVU.curWord); }
	uint32_t Imm15(const MicroVUState& mVU) { return InstructionFields::Imm15(mVU.curWord); }

	// Turns a field number (0 = x to 3 = w) into the dest-mask bit the analysis calls take, where
	// x is 8 and w is 1. Field 2, for example, gives 2.
	uint32_t FieldMask(uint32_t field) { return 8u >> field; }
	bool SingleField(uint32_t xyzw) { return xyzw == 1 || xyzw == 2 || xyzw == 4 || xyzw == 8; }

	MicroVURegAlloc& Alloc(MicroVUState& mVU) { return *mVU.allocator; }
	MicroVUInstInfo& Info(MicroVUState& mVU) { return mVU.CurrentInfo(); }

	bool UseRuntimeImmediate(const MicroVUState& mVU)
	{
		// A macro instruction is not in VU micro memory, so its immediate has to come from curWord
		// even with the setting on.
		return EmuConfig.Gamefixes.IbitHack && !mVU.macroOp;
	}

	// EAX = the instruction's immediate read from micro memory when the code runs.
	void EmitLoadImmediate(MicroVUState& mVU, bool imm15)
	{
		// The cursor counts 32-bit words, hence the factor of 4. The address is fixed when the
		// code is emitted; the word behind it is fetched on each run.
		const uint8_t* word = vuRegs[mVU.unitIndex].microMem + mVU.programs.compile.cursor * 4;
		EmitMOV_RM(eax, Mem(word, 4));
		if (!imm15)
		{
			// The 5-bit immediate sits in bits 6-10. The left shift brings bit 10 up to bit 31 and
			// the arithmetic shift brings the field down with its sign, so a field of 0x1F becomes
			// -1.
			EmitGroup2_RI(ALU::SHL, eax, 21);
			EmitGroup2_RI(ALU::SAR, eax, 27);
			return;
		}
		// The 15-bit immediate is split: bits 21-24 of the word move down to bits 11-14 and join
		// the low 11 bits. The result is unsigned, and ECX is overwritten on the way.
		EmitMOV_RR(ecx, eax);
		EmitGroup2_RI(ALU::SHR, ecx, 10);
		EmitGroup1_RI(ALU::AND, ecx, 0x7800);
		EmitGroup1_RI(ALU::AND, eax, 0x7FF);
		EmitGroup1_RR(ALU::OR, eax, ecx);
	}

	// A temporary holding field `field` of VF[reg] in lane 0.
	RegOperand FieldCopy(MicroVUState& mVU, uint32_t reg, uint32_t field)
	{
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand src = alloc.AcquireVF(static_cast<int>(reg));
		const RegOperand t = alloc.AcquireVF(-1);
		// The field number serves directly as the shuffle control: its low two bits choose the
		// source of lane 0, and the other lanes receive x. Callers can modify the copy freely
		// without touching the cached VF register.
		SIMD::PSHUFD.EmitImm(t, src, static_cast<uint8_t>(field));
		alloc.clearNeeded(src);
		return t;
	}

	// Broadcasts lane 0 unless the write is of a single field (which goes in lane 0).
	void Broadcast(const RegOperand& reg, uint32_t xyzw)
	{
		if (!SingleField(xyzw))
			SIMD::PSHUFD.EmitImm(reg, reg, 0);
	}

	// ZF clear when lane 0 of `value` is a zero of either sign (uses `t`).
	void EmitTestZero(const RegOperand& t, const RegOperand& value)
	{
		// Zeroing `t` first leaves lanes 1-3 zero after the scalar compare, so PTEST sees lane 0's
		// result alone. A NaN compares unequal and counts as nonzero. `t` and `value` must be
		// different registers.
		SIMD::XORPS.Emit2(t, t);
		EmitCMPSS(SIMD::CMPEQ, t, t, value);
		SIMD::PTEST.Emit2(t, t);
	}

	// The divider's result to the Q instance the pair writes.
	void EmitWriteQ(MicroVUState& mVU, const RegOperand& result)
	{
		// XMM15 holds two Q instances, in lanes 0 and 1. The INSERTPS control 0x10 copies the
		// result's lane 0 into lane 1; the MOVSS form replaces lane 0. Either way the other
		// instance survives.
		if (Info(mVU).qWrite)
			EmitINSERTPS(xmm15, xmm15, result, 0x10);
		else
			EmitMOVSS3(xmm15, xmm15, result);
		if (mVU.macroOp)
		{
			// The divider's I and D with their sticky bits replace the old ones, as in the
			// interpreter's macro mode.
			EmitGroup1_RI(ALU::AND, r12d, static_cast<int32_t>(0xFCF3FFFF));
			// fdivFlags is read when the emitted code runs, so the divide or root must have stored
			// its flags there before this point.
			EmitGroup1_RM(ALU::OR, r12d, Mem(&mVU.fdivFlags, 4));
		}
	}

	// Plus or minus fMax by the sign in `sign`, with the divide flags for a zero divisor.
	void EmitZeroDivisor(MicroVUState& mVU, const RegOperand& fs, const RegOperand& t)
	{
		// This emits just the flag store: 0/0 gives FDIV_INVALID, and a nonzero dividend over 0
		// gives FDIV_DIVIDE. The value itself is built by DividerOp afterwards. EmitTestZero
		// clears ZF for a zero, so the JE is taken when `fs` is nonzero.
		EmitTestZero(t, fs);
		int8_t* fs_nonzero = EmitJE8();
		EmitMOV_MI(Mem(&mVU.fdivFlags, 4), static_cast<int32_t>(FDIV_INVALID));
		int8_t* join = EmitJMP8();
		PatchJump8(fs_nonzero);
		EmitMOV_MI(Mem(&mVU.fdivFlags, 4), static_cast<int32_t>(FDIV_DIVIDE));
		PatchJump8(join);
	}

	// Replaces a negative lane 0 by its absolute value and records FDIV_INVALID. The flag word is
	// written on the negative path alone, so callers store 0 in it beforehand. EAX is overwritten.
	void EmitAbsoluteIfNegative(MicroVUState& mVU, const RegOperand& ft)
	{
		// The sign bit is tested, not the value, so -0.0 also takes the negative path.
		EmitMOVMSKPS(eax, ft);
		EmitTEST_RI(eax, 1);
		int8_t* positive = EmitJE8();
		EmitMOV_MI(Mem(&mVU.fdivFlags, 4), static_cast<int32_t>(FDIV_INVALID));
		SIMD::ANDPS.Emit2Mem(ft, Mem(s_absMask));
		PatchJump8(positive);
	}

	enum class IntOp
	{
		ADD,
		SUB,
		AND,
		OR,
	};

	// Pass 0 records the registers read and written for the analysis, pass 1 emits the code, and
	// other passes do nothing. The arithmetic is not cut to 16 bits here; readers such as mVU_MFIR
	// take the low 16 bits, so 0xFFFF + 1 reads back as 0.
	void IntegerRegOp(MicroVUState& mVU, int pass, IntOp op)
	{
		const uint32_t is = Is(mVU), it = It(mVU), id = Id(mVU);
		if (pass == 0)
		{
			mVUAnalyzeReadVI(mVU, 0, is);
			mVUAnalyzeReadVI(mVU, 1, it);
			mVUAnalyzeWriteVI(mVU, id);
			// VI0 cannot be changed, so an operation whose only result goes there is marked as
			// having nothing to emit.
			if (id == 0)
				Info(mVU).lower.noLower = 1;
			return;
		}
		if (pass != 1)
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const bool save = Info(mVU).lower.saveVI;
		const int d = static_cast<int>(id);
		switch (op)
		{
			case IntOp::ADD:
				// VI0 reads as 0, so with either source VI0 the sum is a plain copy of the other
				// one, which the allocator does by acquiring the source with `d` as destination.
				if (is && it)
				{
					// `it` is acquired before the destination, so its old value is already held
					// when id and it are the same register, as in IADD with id = 3, is = 4, it =
					// 3.
					const RegOperand t = alloc.AcquireVI(static_cast<int>(it));
					const RegOperand r = alloc.AcquireVI(static_cast<int>(is), d, save);
					EmitGroup1_RR(ALU::ADD, r, t);
					alloc.ClearNeededGPR(t);
					alloc.ClearNeededGPR(r);
				}
				else
				{
					const RegOperand r = alloc.AcquireVI(static_cast<int>(is ? is : it), d, save);
					alloc.ClearNeededGPR(r);
				}
				break;
			case IntOp::SUB:
				if (is != it)
				{
					const RegOperand t = alloc.AcquireVI(static_cast<int>(it));
					const RegOperand r = alloc.AcquireVI(static_cast<int>(is), d, save);
					EmitGroup1_RR(ALU::SUB, r, t);
					alloc.ClearNeededGPR(t);
					alloc.ClearNeededGPR(r);
				}
				else
				{
					// A register minus itself is 0 whatever it holds, so the source is not loaded
					// at all.
					const RegOperand r = alloc.AcquireVI(-1, d, save);
					EmitGroup1_RR(ALU::XOR, r, r);
					alloc.ClearNeededGPR(r);
				}
				break;
			case IntOp::AND:
			case IntOp::OR:
			{
				const RegOperand t = alloc.AcquireVI(static_cast<int>(it));
				const RegOperand r = alloc.AcquireVI(static_cast<int>(is), d, save);
				// x AND x and x OR x are both x, so with equal sources the copy made by acquiring
				// `is` into `d` is already the result.
				if (is != it)
					EmitGroup1_RR(op == IntOp::AND ? ALU::AND : ALU::OR, r, t);
				alloc.ClearNeededGPR(t);
				alloc.ClearNeededGPR(r);
				break;
			}
		}
	}

	// IADDI, IADDIU, ISUBIU: it = is +/- an immediate.
	void IntegerImmOp(MicroVUState& mVU, int pass, bool imm15, bool subtract)
	{
		const uint32_t is = Is(mVU), it = It(mVU);
		// The 15-bit form is unsigned, 0 to 32767, while the 5-bit form is signed, -16 to 15.
		const int32_t imm = imm15 ? static_cast<int32_t>(Imm15(mVU)) : Imm5(mVU);
		if (pass == 0)
		{
			mVUAnalyzeReadVI(mVU, 0, is);
			mVUAnalyzeWriteVI(mVU, it);
			// Adding to VI0 gives a value known at compile time, which is recorded in viConst:
			// IADDIU of 100 to VI0 stores {1, 100}. With IbitHack on, the immediate can differ
			// when the code runs, so nothing is recorded.
			if (it == 0)
				Info(mVU).lower.noLower = 1;
			else if (!subtract && is == 0 && !EmuConfig.Gamefixes.IbitHack)
				mVU.programs.compile.viConst[it] = {1, static_cast<uint32_t>(imm)};
			return;
		}
		if (pass != 1)
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const bool save = Info(mVU).lower.saveVI;
		const bool runtime = UseRuntimeImmediate(mVU);
		if (runtime)
			EmitLoadImmediate(mVU, imm15);
		const int op = subtract ? ALU::SUB : ALU::ADD;
		// Subtraction stays on this path even from VI0, because the result is then the negated
		// immediate and not the immediate itself. A known immediate of 0 leaves just the register
		// copy.
		if (subtract || is != 0)
		{
			const RegOperand r = alloc.AcquireVI(static_cast<int>(is), static_cast<int>(it), save);
			if (runtime)
				EmitGroup1_RR(op, r, eax);
			else if (imm != 0)
				EmitGroup1_RI(op, r, imm);
			alloc.ClearNeededGPR(r);
			return;
		}
		// Here VI0 is the addend, so the old register contents are not needed and the immediate is
		// loaded straight into the destination.
		const RegOperand r = alloc.AcquireVI(-1, static_cast<int>(it), save);
		if (runtime)
			EmitMOV_RR(r, eax);
		else if (imm != 0)
			EmitMOV_RI(r, static_cast<uint32_t>(imm));
		else
			EmitGroup1_RR(ALU::XOR, r, r);
		alloc.ClearNeededGPR(r);
	}

	enum class DivOp
	{
		DIV,
		SQRT,
		RSQRT,
	};

	// Works on lane 0 of private copies of the source fields, leaving the quotient or root for
	// EmitWriteQ and the flags in fdivFlags. The three operations share one analysis, with SQRT
	// emitted separately because it has no dividend and no zero-divisor case.
	void DividerOp(MicroVUState& mVU, int pass, DivOp op)
	{
		const uint32_t fs = Fs(mVU), ft = Ft(mVU), fsf = Fsf(mVU), ftf = Ftf(mVU);
		if (pass == 0)
		{
			if (op != DivOp::SQRT)
				mVUAnalyzeReadVF(mVU, 0, fs, FieldMask(fsf));
			mVUAnalyzeReadVF(mVU, 1, ft, FieldMask(ftf));
			mVU.programs.compile.pairEffects.q = 7;
			MicroVUInstInfo& info = Info(mVU);
			// A new divider operation waits for the one still in progress. Taking the maximum
			// keeps a longer stall already found for the pair.
			info.stall = std::max(info.stall, mVUCompileState(mVU).qStall);
			return;
		}
		if (pass != 1)
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const bool overflow =
			mVU.unitIndex ? EmuConfig.Cpu.Recompiler.vu1Overflow : EmuConfig.Cpu.Recompiler.vu0Overflow;
		if (op == DivOp::SQRT)
		{
			const RegOperand t = FieldCopy(mVU, ft, ftf);
			EmitMOV_MI(Mem(&mVU.fdivFlags, 4), 0);
			EmitAbsoluteIfNegative(mVU, t);
			// The operand is non-negative by now, so an upper bound is enough: an infinity,
			// 0x7F800000, becomes 0x7F7FFFFF. MINSS returns its second operand when either is a
			// NaN, so a NaN becomes fMax too.
			if (overflow)
				SIMD::MINSS.Emit2Mem(t, Mem(s_fMax));
			SIMD::SQRTSS.Emit2(t, t);
			EmitWriteQ(mVU, t);
			alloc.clearNeeded(t);
			return;
		}

		const RegOperand s = FieldCopy(mVU, fs, fsf);
		const RegOperand d = FieldCopy(mVU, ft, ftf);
		// All registers are acquired before the first emitted jump. The allocator's state is
		// tracked at compile time, so a load or spill emitted inside one branch would be skipped
		// at run time on the other.
		const RegOperand t = alloc.AcquireVF(-1);
		if (op == DivOp::RSQRT)
		{
			EmitMOV_MI(Mem(&mVU.fdivFlags, 4), 0);
			EmitAbsoluteIfNegative(mVU, d);
			SIMD::SQRTSS.Emit2(d, d);
		}
		EmitTestZero(t, d);
		int32_t* normal = EmitJE32();
		// Zero divisor (or root): plus or minus fMax with the flags.
		EmitZeroDivisor(mVU, s, t);
		// For DIV the sign is that of the dividend XOR that of the zero: 3 / -0.0 ends as
		// 0xFF7FFFFF. For RSQRT the root is not negative, so the dividend's sign stands alone. The
		// masking below discards the other bits of the XOR.
		if (op == DivOp::DIV)
			SIMD::XORPS.Emit2(s, d);
		SIMD::ANDPS.Emit2Mem(s, Mem(s_signMask));
		SIMD::ORPS.Emit2Mem(s, Mem(s_fMax));
		// A 32-bit displacement, because the code jumped over includes whatever the divide and
		// clamp helpers emit, and a short jump reaches only 127 bytes forward.
		int32_t* done = EmitJump32(Cond::Always, 0);
		PatchJump32(normal);
		// DIV clears the flags here because its zero path stores its own. RSQRT cleared them
		// before taking the root, and clearing again would lose the FDIV_INVALID of a negative
		// operand.
		if (op == DivOp::DIV)
			EmitMOV_MI(Mem(&mVU.fdivFlags, 4), 0);
		mVUSSE_DIVSS(mVU, s, d, NO_XMM, NO_XMM);
		mVUClampPlain(mVU, s, 8, true);
		PatchJump32(done);
		// Both paths meet with the result in `s`, so Q and the macro-mode status are written once
		// for either.
		EmitWriteQ(mVU, s);
		alloc.clearNeeded(t);
		alloc.clearNeeded(d);
		alloc.clearNeeded(s);
	}

	// A write of `value` (a GPR) to the dest fields of VF[ft].
	void WriteVFFromGpr(MicroVUState& mVU, uint32_t ft, uint32_t xyzw, const RegOperand& value)
	{
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand d = alloc.AcquireVF(-1, static_cast<int>(ft), static_cast<int>(xyzw));
		EmitMOVQ_XR(d, value);
		Broadcast(d, xyzw);
		alloc.clearNeeded(d);
	}

	IndirectOperand RReg(const MicroVUState& mVU)
	{
		// R is read and written directly in the unit's register memory, not through the allocator,
		// so each R instruction finds the state the previous one stored.
		return Mem(&vuRegs[mVU.unitIndex].VI[REG_R].UL, 4);
	}

	// EAX = the mantissa bits of VF[fs].fsf.
	void EmitFieldMantissa(MicroVUState& mVU, uint32_t fs, uint32_t fsf)
	{
		const RegOperand t = FieldCopy(mVU, fs, fsf);
		EmitMOVQ_RX(eax, t);
		// Sign and exponent are dropped, so 1.5 (0x3FC00000) gives 0x400000, while 1.0, 2.0 and
		// -4.0 all give 0.
		EmitGroup1_RI(ALU::AND, eax, static_cast<int32_t>(R_MANTISSA));
		Alloc(mVU).clearNeeded(t);
	}
} // namespace

// --- Integer ALU ---------------------------------------------------------------------------------

void mVU_IADD(MicroVUState& mVU, int pass)
{
	IntegerRegOp(mVU, pass, IntOp::ADD);
}

void mVU_ISUB(MicroVUState& mVU, int pass)
{
	IntegerRegOp(mVU, pass, IntOp::SUB);
}

void mVU_IAND(MicroVUState& mVU, int pass)
{
	IntegerRegOp(mVU, pass, IntOp::AND);
}

void mVU_IOR(MicroVUState& mVU, int pass)
{
	IntegerRegOp(mVU, pass, IntOp::OR);
}

void mVU_IADDI(MicroVUState& mVU, int pass)
{
	IntegerImmOp(mVU, pass, false, false);
}

void mVU_IADDIU(MicroVUState& mVU, int pass)
{
	IntegerImmOp(mVU, pass, true, false);
}

void mVU_ISUBIU(MicroVUState& mVU, int pass)
{
	IntegerImmOp(mVU, pass, true, true);
}

// --- Moves ---------------------------------------------------------------------------------------

void mVU_MOVE(MicroVUState& mVU, int pass)
{
	const uint32_t ft = Ft(mVU), fs = Fs(mVU), dest = Dest(mVU);
	if (pass == 0)
	{
		mVUAnalyzeWriteVF(mVU, ft, dest);
		mVUAnalyzeReadVF(mVU, 0, fs, dest);
		if (ft == 0 || ft == fs)
			Info(mVU).lower.noLower = 1;
	}
	else if (pass == 1)
	{
		MicroVURegAlloc& alloc = Alloc(mVU);
		// The allocator does the whole move: acquiring fs with ft as destination supplies the
		// value, and releasing it completes the write of the dest fields.
		alloc.clearNeeded(alloc.AcquireVF(static_cast<int>(fs), static_cast<int>(ft), static_cast<int>(dest)));
	}
}

void mVU_MR32(MicroVUState& mVU, int pass)
{
	const uint32_t ft = Ft(mVU), fs = Fs(mVU), dest = Dest(mVU);
	if (pass == 0)
	{
		// Each written field comes from the next one, with w taking x, so the read mask is the
		// dest mask rotated by one: dest 9 (x and w) reads 0xC (y and x).
		mVUAnalyzeReadVF(mVU, 0, fs, (dest >> 1) | ((dest & 1) << 3));
		mVUAnalyzeWriteVF(mVU, ft, dest);
		if (ft == 0)
			Info(mVU).lower.noLower = 1;
	}
	else if (pass == 1)
	{
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand s = alloc.AcquireVF(static_cast<int>(fs));
		const RegOperand d = alloc.AcquireVF(-1, static_cast<int>(ft), static_cast<int>(dest));
		// 0x39 rotates all four lanes: lanes 0, 1, 2 and 3 take lanes 1, 2, 3 and 0. It is used
		// whenever more than one field is written.
		uint8_t imm = 0x39;
		switch (dest)
		{
			// A single-field write expects its value in lane 0, so these controls broadcast the
			// one source field: y for x, z for y, w for z and x for w.
			case 8: imm = 0x55; break;
			case 4: imm = 0xAA; break;
			case 2: imm = 0xFF; break;
			case 1: imm = 0x00; break;
			default: break;
		}
		SIMD::PSHUFD.EmitImm(d, s, imm);
		alloc.clearNeeded(s);
		alloc.clearNeeded(d);
	}
}

void mVU_MFIR(MicroVUState& mVU, int pass)
{
	const uint32_t ft = Ft(mVU), is = Is(mVU), dest = Dest(mVU);
	if (pass == 0)
	{
		mVUAnalyzeReadVI(mVU, 0, is);
		mVUAnalyzeWriteVF(mVU, ft, dest);
		if (ft == 0)
			Info(mVU).lower.noLower = 1;
	}
	else if (pass == 1)
	{
		MicroVURegAlloc& alloc = Alloc(mVU);
		if (is)
		{
			const RegOperand r = alloc.AcquireVI(static_cast<int>(is));
			// Sign-extended, unlike the address calculations, so 0x8000 becomes 0xFFFF8000. The
			// integer's bits go into the vector field without conversion to float.
			EmitMOVX16_RR(true, eax, r.WithSize(2));
			alloc.ClearNeededGPR(r);
			WriteVFFromGpr(mVU, ft, dest, eax);
		}
		else
		{
			const RegOperand d = alloc.AcquireVF(-1, static_cast<int>(ft), static_cast<int>(dest));
			SIMD::PXOR.Emit2(d, d);
			alloc.clearNeeded(d);
		}
	}
}

void mVU_MTIR(MicroVUState& mVU, int pass)
{
	const uint32_t it = It(mVU), fs = Fs(mVU), fsf = Fsf(mVU);
	if (pass == 0)
	{
		mVUAnalyzeReadVF(mVU, 0, fs, FieldMask(fsf));
		mVUAnalyzeWriteVI(mVU, it);
		if (it == 0)
			Info(mVU).lower.noLower = 1;
	}
	else if (pass == 1)
	{
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand t = FieldCopy(mVU, fs, fsf);
		const RegOperand r = alloc.AcquireVI(-1, static_cast<int>(it), Info(mVU).lower.saveVI);
		// The low 32 bits of the lane are moved as they are. Readers that take a 16-bit view see
		// the low half, so 0x3F801234 reads as 0x1234.
		EmitMOVQ_RX(r, t);
		alloc.clearNeeded(t);
		alloc.ClearNeededGPR(r);
	}
}

// --- Divider -------------------------------------------------------------------------------------

void mVU_DIV(MicroVUState& mVU, int pass)
{
	DividerOp(mVU, pass, DivOp::DIV);
}

void mVU_SQRT(MicroVUState& mVU, int pass)
{
	DividerOp(mVU, pass, DivOp::SQRT);
}

void mVU_RSQRT(MicroVUState& mVU, int pass)
{
	DividerOp(mVU, pass, DivOp::RSQRT);
}

void mVU_WAITQ(MicroVUState& mVU, int pass)
{
	if (pass == 0)
	{
		// Waiting is purely an adjustment to the cycle count made in the analysis; pass 1 emits
		// nothing.
		MicroVUInstInfo& info = Info(mVU);
		info.stall = std::max(info.stall, mVUCompileState(mVU).qStall);
	}
}

// --- R register ----------------------------------------------------------------------------------

void mVU_RINIT(MicroVUState& mVU, int pass)
{
	const uint32_t fs = Fs(mVU), fsf = Fsf(mVU);
	if (pass == 0)
	{
		mVUAnalyzeReadVF(mVU, 0, fs, FieldMask(fsf));
		mVU.programs.compile.pairEffects.r = 1;
	}
	else if (pass == 1)
	{
		// VF0's x, y and z are 0 and have an empty mantissa, so R becomes exactly R_ONE and no
		// register is needed.
		if (fs == 0 && fsf != 3)
		{
			EmitMOV_MI(RReg(mVU), static_cast<int32_t>(R_ONE));
			return;
		}
		EmitFieldMantissa(mVU, fs, fsf);
		EmitGroup1_RI(ALU::OR, eax, static_cast<int32_t>(R_ONE));
		EmitMOV_MR(RReg(mVU), eax);
	}
}

void mVU_RXOR(MicroVUState& mVU, int pass)
{
	const uint32_t fs = Fs(mVU), fsf = Fsf(mVU);
	if (pass == 0)
	{
		mVUAnalyzeReadVF(mVU, 0, fs, FieldMask(fsf));
		mVU.programs.compile.pairEffects.r = 1;
	}
	else if (pass == 1)
	{
		// The mantissa of these fields is 0, and XOR with 0 would leave R as it is.
		if (fs == 0 && fsf != 3)
			return;
		EmitFieldMantissa(mVU, fs, fsf);
		// The value in EAX has at most 23 bits, so R's exponent stays that of 1.0 without being
		// restored.
		EmitGroup1_MR(ALU::XOR, RReg(mVU), eax);
	}
}

void mVU_RGET(MicroVUState& mVU, int pass)
{
	const uint32_t ft = Ft(mVU), dest = Dest(mVU);
	if (pass == 0)
	{
		mVUAnalyzeWriteVF(mVU, ft, dest);
		// Reading R has no effect besides the VF write, so with VF0 as target the instruction can
		// vanish. mVU_RNEXT differs, since it also changes R.
		if (ft == 0)
			Info(mVU).lower.noLower = 1;
		mVU.programs.compile.pairEffects.r = 1;
	}
	else if (pass == 1)
	{
		EmitMOV_RM(eax, RReg(mVU));
		if (!Info(mVU).lower.dropVFResult)
			WriteVFFromGpr(mVU, ft, dest, eax);
	}
}

void mVU_RNEXT(MicroVUState& mVU, int pass)
{
	const uint32_t ft = Ft(mVU), dest = Dest(mVU);
	if (pass == 0)
	{
		mVUAnalyzeWriteVF(mVU, ft, dest);
		// Only the VF write is dropped, because R must still advance when the target is VF0.
		if (ft == 0)
			Info(mVU).lower.dropVFResult = 1;
		mVU.programs.compile.pairEffects.r = 1;
	}
	else if (pass == 1)
	{
		MicroVURegAlloc& alloc = Alloc(mVU);
		// The old state needs a register of its own, as EAX and ECX each hold one of the two
		// extracted bits.
		const RegOperand g = alloc.AcquireVI(-1);
		// New state: the old one shifted left, with bit 4 XOR bit 22 of the old value in bit 0.
		EmitMOV_RM(g, RReg(mVU));
		EmitMOV_RR(eax, g);
		EmitGroup2_RI(ALU::SHR, eax, 4);
		EmitGroup1_RI(ALU::AND, eax, 1);
		EmitMOV_RR(ecx, g);
		EmitGroup2_RI(ALU::SHR, ecx, 22);
		EmitGroup1_RI(ALU::AND, ecx, 1);
		// The shift comes after both bits were copied out and leaves bit 0 clear, so the XOR below
		// simply places the new bit there. From 0x3F800010, bit 4 is 1 and bit 22 is 0, giving
		// 0x7F000021 at that point.
		EmitGroup2_RI(ALU::SHL, g, 1);
		EmitGroup1_RR(ALU::XOR, eax, ecx);
		EmitGroup1_RR(ALU::XOR, g, eax);
		// The shift also moved the exponent and the top mantissa bit, so everything above bit 22
		// is cut and the exponent of 1.0 put back: 0x7F000021 becomes 0x3F800021.
		EmitGroup1_RI(ALU::AND, g, static_cast<int32_t>(R_MANTISSA));
		EmitGroup1_RI(ALU::OR, g, static_cast<int32_t>(R_ONE));
		EmitMOV_MR(RReg(mVU), g);
		// The VF register receives the advanced state, not the old one. `g` stays acquired until
		// after this write, since it is the source.
		if (!Info(mVU).lower.dropVFResult)
			WriteVFFromGpr(mVU, ft, dest, g);
		alloc.ClearNeededGPR(g);
	}
}
