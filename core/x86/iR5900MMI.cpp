// EE recompiler: the multimedia instructions, in SSE4.1 code on the XMM slots of the register cache.
// Each 128-bit GPR is 16 bytes, 8 halfwords, 4 words or 2 doublewords; HI and LO take part as
// 128-bit registers too. An instruction whose destination is r0 emits nothing unless it also writes
// HI or LO. The divides, the saturating PMFHL form and the word multiply-adds whose HI follows the
// console's accumulator call their interpreter routines with everything written back.

#include "common/Console.h"
#include "common/emitter/x86emitter.h"
#include "core/R5900.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/InstructionFields.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900Compile.h"
#include "core/x86/iR5900Templates.h"

#include <cstdint>
#include <cstring>

using namespace x86Emitter;

namespace RecMMI
{
	namespace B = R5900::Interpreter::OpcodeImpl;

	int Rs() { return static_cast<int>(InstructionFields::Rs(cpuRegs.code)); }
	int Rt() { return static_cast<int>(InstructionFields::Rt(cpuRegs.code)); }
	int Rd() { return static_cast<int>(InstructionFields::Rd(cpuRegs.code)); }
	uint32_t Sa() { return InstructionFields::Sa(cpuRegs.code); }

	RegOperand X(int id) { return RegOperand{16, id}; }

	constexpr SIMDOp PMOVSXDQ = SIMD::Int(SIMD::MAP_0F38, 0x25, SIMD::ONE);
	constexpr uint16_t BSR = 0xBD;

	void Copy(RegOperand d, RegOperand s)
	{
		if (d.id != s.id)
			EmitSIMDMove_RR(SIMD::MOVDQA, d, s);
	}

	// d = a op b; without three-operand forms a second source that is the destination is copied
	// aside first.
	void Op3(const SIMDOp& op, RegOperand d, RegOperand a, RegOperand b)
	{
		if (!GetUseVEX() && d.id == b.id && d.id != a.id && !SIMDDesc::IsCommutative(op.opcode))
		{
			const RegOperand t = X(_allocTempXMMreg());
			Copy(t, b);
			op.Emit3(d, a, t);
			_releaseXMMreg(t.id);
			return;
		}
		op.Emit3(d, a, b);
	}

	struct Temp
	{
		RegOperand r;
		Temp() : r(X(_allocTempXMMreg())) {}
		~Temp() { _releaseXMMreg(r.id); }
		Temp(const Temp&) = delete;
		Temp& operator=(const Temp&) = delete;
	};

	// The operands of rd = f(rs, rt) (or of rt alone).
	struct Operands
	{
		RegOperand d, s, t;
	};

	Operands Alloc(bool reads_s, bool reads_t)
	{
		const int info = recAllocXMMOperands((reads_s ? RecOpReadS : 0) | (reads_t ? RecOpReadT : 0) | RecOpWriteD);
		return Operands{X(RecInfoRegD(info)), X(RecInfoRegS(info)), X(RecInfoRegT(info))};
	}

	void Done() { _clearNeededXMMregs(); }

	void Binary(const SIMDOp& op)
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Op3(op, o.d, o.s, o.t);
		Done();
	}

	// rd = op(rt, rs): the interleaves take rt first.
	void BinaryTS(const SIMDOp& op)
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Op3(op, o.d, o.t, o.s);
		Done();
	}

	void ShuffleT(const SIMDOp& op, uint8_t imm, const SIMDOp* second = nullptr)
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(false, true);
		op.EmitImm(o.d, o.t, imm);
		if (second)
			second->EmitImm(o.d, o.d, imm);
		Done();
	}

	void ShiftImm(const SIMDShiftPair& shift, uint32_t amount)
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(false, true);
		if (amount == 0)
			Copy(o.d, o.t);
		else
			shift.EmitImm(o.d, o.t, static_cast<uint8_t>(amount));
		Done();
	}

	// A register of all ones in every bit.
	void AllOnes(RegOperand r) { SIMD::PCMPEQD.Emit3(r, r, r); }

	// --- Variable word shifts ------------------------------------------------------------------

	void VariableShift(const SIMDShiftPair& shift)
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Temp counts, low, high, count1;
		// The low five bits of rs.w0 and rs.w2 as the counts of the two doublewords.
		SIMD::PSLL.Q.EmitImm(counts.r, o.s, 59);
		SIMD::PSRL.Q.EmitImm(counts.r, counts.r, 59);
		shift.Emit3(low.r, o.t, counts.r);
		SIMD::PSHUFD.EmitImm(count1.r, counts.r, 0xEE);
		SIMD::PSHUFD.EmitImm(high.r, o.t, 0xEE);
		shift.Emit3(high.r, high.r, count1.r);
		SIMD::PUNPCKLDQ.Emit3(low.r, low.r, high.r);
		PMOVSXDQ.Emit2(o.d, low.r);
		Done();
	}

	// --- Saturating words ----------------------------------------------------------------------

	// result AND NOT mask, OR (0x7FFFFFFF for a negative wrapped result, else 0x80000000) AND mask.
	void SaturateSignedWords(RegOperand d, RegOperand result, RegOperand mask, RegOperand scratch)
	{
		SIMD::PSRA.D.EmitImm(scratch, result, 31);
		{
			Temp bias;
			AllOnes(bias.r);
			SIMD::PSLL.D.EmitImm(bias.r, bias.r, 31);
			SIMD::PXOR.Emit3(scratch, scratch, bias.r);
		}
		SIMD::PAND.Emit3(scratch, scratch, mask);
		SIMD::PANDN.Emit3(mask, mask, result);
		SIMD::POR.Emit3(mask, mask, scratch);
		Copy(d, mask);
	}

	void AddSubSignedWords(bool subtract)
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Temp result, mask, scratch;
		Op3(subtract ? SIMD::PSUBD : SIMD::PADDD, result.r, o.s, o.t);
		// Overflow: an addition of operands of one sign (a subtraction of different signs) whose
		// result has the other sign.
		SIMD::PXOR.Emit3(mask.r, o.s, o.t);
		SIMD::PXOR.Emit3(scratch.r, o.s, result.r);
		if (subtract)
			SIMD::PAND.Emit3(mask.r, mask.r, scratch.r);
		else
			SIMD::PANDN.Emit3(mask.r, mask.r, scratch.r);
		SIMD::PSRA.D.EmitImm(mask.r, mask.r, 31);
		SaturateSignedWords(o.d, result.r, mask.r, scratch.r);
		Done();
	}

	void AddSubUnsignedWords(bool subtract)
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Temp result, bias, a, b;
		Op3(subtract ? SIMD::PSUBD : SIMD::PADDD, result.r, o.s, o.t);
		AllOnes(bias.r);
		SIMD::PSLL.D.EmitImm(bias.r, bias.r, 31);
		if (subtract)
		{
			// 0 where rt > rs (unsigned).
			SIMD::PXOR.Emit3(a.r, o.t, bias.r);
			SIMD::PXOR.Emit3(b.r, o.s, bias.r);
			SIMD::PCMPGTD.Emit3(a.r, a.r, b.r);
			SIMD::PANDN.Emit3(a.r, a.r, result.r);
		}
		else
		{
			// All ones where the sum carried: rs > sum (unsigned).
			SIMD::PXOR.Emit3(a.r, o.s, bias.r);
			SIMD::PXOR.Emit3(b.r, result.r, bias.r);
			SIMD::PCMPGTD.Emit3(a.r, a.r, b.r);
			SIMD::POR.Emit3(a.r, a.r, result.r);
		}
		Copy(o.d, a.r);
		Done();
	}

	// The most negative lane turns into the most positive.
	void Absolute(bool words)
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(false, true);
		Temp r, m;
		(words ? SIMD::PABSD : SIMD::PABSW).Emit2(r.r, o.t);
		AllOnes(m.r);
		if (words)
		{
			SIMD::PSLL.D.EmitImm(m.r, m.r, 31);
			SIMD::PCMPEQD.Emit3(m.r, m.r, r.r);
		}
		else
		{
			SIMD::PSLL.W.EmitImm(m.r, m.r, 15);
			SIMD::PCMPEQW.Emit3(m.r, m.r, r.r);
		}
		SIMD::PXOR.Emit3(o.d, r.r, m.r);
		Done();
	}

	// --- The translations ----------------------------------------------------------------------

	void recPADDW() { Binary(SIMD::PADDD); }
	void recPADDH() { Binary(SIMD::PADDW); }
	void recPADDB() { Binary(SIMD::PADDB); }
	void recPSUBW() { Binary(SIMD::PSUBD); }
	void recPSUBH() { Binary(SIMD::PSUBW); }
	void recPSUBB() { Binary(SIMD::PSUBB); }
	void recPADDSH() { Binary(SIMD::PADDSW); }
	void recPADDSB() { Binary(SIMD::PADDSB); }
	void recPSUBSH() { Binary(SIMD::PSUBSW); }
	void recPSUBSB() { Binary(SIMD::PSUBSB); }
	void recPADDUH() { Binary(SIMD::PADDUSW); }
	void recPADDUB() { Binary(SIMD::PADDUSB); }
	void recPSUBUH() { Binary(SIMD::PSUBUSW); }
	void recPSUBUB() { Binary(SIMD::PSUBUSB); }
	void recPADDSW() { AddSubSignedWords(false); }
	void recPSUBSW() { AddSubSignedWords(true); }
	void recPADDUW() { AddSubUnsignedWords(false); }
	void recPSUBUW() { AddSubUnsignedWords(true); }
	void recPCGTW() { Binary(SIMD::PCMPGTD); }
	void recPCGTH() { Binary(SIMD::PCMPGTW); }
	void recPCGTB() { Binary(SIMD::PCMPGTB); }
	void recPCEQW() { Binary(SIMD::PCMPEQD); }
	void recPCEQH() { Binary(SIMD::PCMPEQW); }
	void recPCEQB() { Binary(SIMD::PCMPEQB); }
	void recPMAXW() { Binary(SIMD::PMAXSD); }
	void recPMAXH() { Binary(SIMD::PMAXSW); }
	void recPMINW() { Binary(SIMD::PMINSD); }
	void recPMINH() { Binary(SIMD::PMINSW); }
	void recPAND() { Binary(SIMD::PAND); }
	void recPOR() { Binary(SIMD::POR); }
	void recPXOR() { Binary(SIMD::PXOR); }
	void recPABSW() { Absolute(true); }
	void recPABSH() { Absolute(false); }

	void recPNOR()
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Temp ones;
		AllOnes(ones.r);
		SIMD::POR.Emit3(o.d, o.s, o.t);
		SIMD::PXOR.Emit3(o.d, o.d, ones.r);
		Done();
	}

	void recPADSBH()
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Temp difference, sum;
		SIMD::PSUBW.Emit3(difference.r, o.s, o.t);
		SIMD::PADDW.Emit3(sum.r, o.s, o.t);
		SIMD::PBLENDW.Emit3Imm(o.d, sum.r, difference.r, 0x0F);
		Done();
	}

	void recPSLLH() { ShiftImm(SIMD::PSLL.W, Sa() & 15); }
	void recPSRLH() { ShiftImm(SIMD::PSRL.W, Sa() & 15); }
	void recPSRAH() { ShiftImm(SIMD::PSRA.W, Sa() & 15); }
	void recPSLLW() { ShiftImm(SIMD::PSLL.D, Sa()); }
	void recPSRLW() { ShiftImm(SIMD::PSRL.D, Sa()); }
	void recPSRAW() { ShiftImm(SIMD::PSRA.D, Sa()); }
	void recPSLLVW() { VariableShift(SIMD::PSLL.D); }
	void recPSRLVW() { VariableShift(SIMD::PSRL.D); }
	void recPSRAVW() { VariableShift(SIMD::PSRA.D); }

	void recPEXTLW() { BinaryTS(SIMD::PUNPCKLDQ); }
	void recPEXTLH() { BinaryTS(SIMD::PUNPCKLWD); }
	void recPEXTLB() { BinaryTS(SIMD::PUNPCKLBW); }
	void recPEXTUW() { BinaryTS(SIMD::PUNPCKHDQ); }
	void recPEXTUH() { BinaryTS(SIMD::PUNPCKHWD); }
	void recPEXTUB() { BinaryTS(SIMD::PUNPCKHBW); }
	void recPCPYLD() { BinaryTS(SIMD::PUNPCKLQDQ); }
	void recPCPYUD() { Binary(SIMD::PUNPCKHQDQ); }

	void recPPACW()
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Temp t, s;
		Copy(t.r, o.t);
		Copy(s.r, o.s);
		EmitSHUFPS(o.d, t.r, s.r, 0x88);
		Done();
	}

	// The even halfwords (or bytes) of rt, then of rs.
	void PackEven(bool bytes)
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Temp t, s;
		if (bytes)
		{
			SIMD::PSLL.W.EmitImm(t.r, o.t, 8);
			SIMD::PSRL.W.EmitImm(t.r, t.r, 8);
			SIMD::PSLL.W.EmitImm(s.r, o.s, 8);
			SIMD::PSRL.W.EmitImm(s.r, s.r, 8);
			SIMD::PACKUSWB.Emit3(o.d, t.r, s.r);
		}
		else
		{
			SIMD::PSLL.D.EmitImm(t.r, o.t, 16);
			SIMD::PSRA.D.EmitImm(t.r, t.r, 16);
			SIMD::PSLL.D.EmitImm(s.r, o.s, 16);
			SIMD::PSRA.D.EmitImm(s.r, s.r, 16);
			SIMD::PACKSSDW.Emit3(o.d, t.r, s.r);
		}
		Done();
	}

	void recPPACH() { PackEven(false); }
	void recPPACB() { PackEven(true); }

	// Each step: (w >> right) AND field, << left, ORed into the result.
	void BitFields(const uint8_t (*steps)[3], int count)
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(false, true);
		Temp result, part, field;
		SIMD::PXOR.Emit3(result.r, result.r, result.r);
		for (int i = 0; i < count; i++)
		{
			const uint8_t first = steps[i][0], bits = steps[i][1], second = steps[i][2];
			AllOnes(field.r);
			SIMD::PSRL.D.EmitImm(field.r, field.r, static_cast<uint8_t>(32 - bits));
			SIMD::PSRL.D.EmitImm(part.r, o.t, first);
			SIMD::PAND.Emit3(part.r, part.r, field.r);
			SIMD::PSLL.D.EmitImm(part.r, part.r, second);
			SIMD::POR.Emit3(result.r, result.r, part.r);
		}
		Copy(o.d, result.r);
		Done();
	}

	void recPPAC5()
	{
		// {shift right, field width, shift left}: 1-5-5-5 packed from 8-8-8-8.
		static const uint8_t steps[][3] = {{3, 5, 0}, {11, 5, 5}, {19, 5, 10}, {31, 1, 15}};
		BitFields(steps, 4);
	}

	void recPEXT5()
	{
		static const uint8_t steps[][3] = {{0, 5, 3}, {5, 5, 11}, {10, 5, 19}, {15, 1, 31}};
		BitFields(steps, 4);
	}

	void recPINTH()
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Temp high;
		SIMD::PSRL.EmitByteShiftImm(high.r, o.s, 8);
		SIMD::PUNPCKLWD.Emit3(o.d, o.t, high.r);
		Done();
	}

	void recPINTEH()
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		Temp odd;
		SIMD::PSLL.D.EmitImm(odd.r, o.s, 16);
		SIMD::PBLENDW.Emit3Imm(o.d, o.t, odd.r, 0xAA);
		Done();
	}

	void recPEXEH() { ShuffleT(SIMD::PSHUFLW, 0xC6, &SIMD::PSHUFHW); }
	void recPEXCH() { ShuffleT(SIMD::PSHUFLW, 0xD8, &SIMD::PSHUFHW); }
	void recPREVH() { ShuffleT(SIMD::PSHUFLW, 0x1B, &SIMD::PSHUFHW); }
	void recPCPYH() { ShuffleT(SIMD::PSHUFLW, 0x00, &SIMD::PSHUFHW); }
	void recPEXEW() { ShuffleT(SIMD::PSHUFD, 0xC6); }
	void recPEXCW() { ShuffleT(SIMD::PSHUFD, 0xD8); }
	void recPROT3W() { ShuffleT(SIMD::PSHUFD, 0xC9); }

	// rd.w0 and rd.w1: the leading bits of rs.w0 and rs.w1 equal to the sign bit, less one; the
	// upper half of rd is kept.
	void recPLZCW()
	{
		const int rs = Rs(), rd = Rd();
		if (rd == 0)
			return;
		const auto count = [](uint32_t w) {
			const uint32_t x = w ^ static_cast<uint32_t>(static_cast<int32_t>(w) >> 31);
			uint32_t n = 0;
			while (n < 32 && !(x & (0x80000000u >> n)))
				n++;
			return n - 1;
		};
		if (recIsConst(rs))
		{
			const uint64_t v = recConstValues[rs];
			recDeleteGPR(rd, true);
			recConstValues[rd] = count(static_cast<uint32_t>(v)) | (static_cast<uint64_t>(count(static_cast<uint32_t>(v >> 32))) << 32);
			recConstMask |= 1u << rd;
			recConstFlushedMask &= ~(1u << rd);
			return;
		}
		recFlushGPR(rs, false);
		recDeleteGPR(rd, true);
		const uint8_t* const src = static_cast<const uint8_t*>(recGPRHome(rs));
		uint8_t* const dst = static_cast<uint8_t*>(recGPRHome(rd));
		for (int i = 0; i < 2; i++)
		{
			EmitMOV_RM(eax, recHostMem(src + 4 * i, 4));
			EmitMOV_RR(edx, eax);
			EmitGroup2_RI(ALU::SAR, edx, 31);
			EmitGroup1_RR(ALU::XOR, eax, edx);
			EmitMOV_RI(ecx, 31);
			EmitOp0F_RR(BSR, eax, eax);
			int8_t* const zero = EmitJE8();
			EmitMOV_RI(ecx, 30);
			EmitGroup1_RR(ALU::SUB, ecx, eax);
			PatchJump8(zero);
			EmitMOV_MR(recHostMem(dst + 4 * i, 4), ecx);
		}
	}

	// rd = the 128 bits from byte SA of rs:rt (rt the low half). SA is taken AND 15: MTSA and a
	// loaded state can leave a larger value, which must not move the read outside the buffer.
	alignas(16) uint8_t s_qfsrv_buffer[32];

	void recQFSRV()
	{
		if (Rd() == 0)
			return;
		const Operands o = Alloc(true, true);
		EmitSIMDMove_MR(SIMD::MOVDQA, recHostMem(s_qfsrv_buffer, 16), o.t);
		EmitSIMDMove_MR(SIMD::MOVDQA, recHostMem(s_qfsrv_buffer + 16, 16), o.s);
		EmitMOV_RM(eax, recHostMem(&cpuRegs.sa, 4));
		EmitGroup1_RI(ALU::AND, eax, 15);
		EmitLoadAddress(rcx, s_qfsrv_buffer);
		EmitSIMDMove_RM(SIMD::MOVDQU, o.d, IndirectOperand::FromAddressInfo(rcx, rax, 1, 0).WithSize(16));
		Done();
	}

	// --- HI and LO ------------------------------------------------------------------------------

	struct HiLoOperands
	{
		RegOperand d, s, t, lo, hi;
	};

	HiLoOperands AllocHiLo(int flags)
	{
		const int info = recAllocXMMOperands(flags);
		return HiLoOperands{X(RecInfoRegD(info)), X(RecInfoRegS(info)), X(RecInfoRegT(info)), X(RecInfoRegLO(info)),
			X(RecInfoRegHI(info))};
	}

	void recPMFHI()
	{
		if (Rd() == 0)
			return;
		const HiLoOperands o = AllocHiLo(RecOpReadHI | RecOpWriteD);
		Copy(o.d, o.hi);
		Done();
	}

	void recPMFLO()
	{
		if (Rd() == 0)
			return;
		const HiLoOperands o = AllocHiLo(RecOpReadLO | RecOpWriteD);
		Copy(o.d, o.lo);
		Done();
	}

	void recPMTHI()
	{
		const HiLoOperands o = AllocHiLo(RecOpReadS | RecOpWriteHI);
		Copy(o.hi, o.s);
		Done();
	}

	void recPMTLO()
	{
		const HiLoOperands o = AllocHiLo(RecOpReadS | RecOpWriteLO);
		Copy(o.lo, o.s);
		Done();
	}

	void recPMTHL()
	{
		if (Sa() != 0)
			return;
		const HiLoOperands o = AllocHiLo(RecOpReadS | RecOpReadLO | RecOpWriteLO | RecOpReadHI | RecOpWriteHI);
		Temp odd;
		SIMD::BLENDPS.Emit3Imm(o.lo, o.lo, o.s, 0x05);
		SIMD::PSRL.Q.EmitImm(odd.r, o.s, 32);
		SIMD::BLENDPS.Emit3Imm(o.hi, o.hi, odd.r, 0x05);
		Done();
	}

	void REC_CALL CallPMFHL() { B::PMFHL(); }
	void REC_CALL CallPDIVW() { B::PDIVW(); }
	void REC_CALL CallPDIVUW() { B::PDIVUW(); }
	void REC_CALL CallPDIVBW() { B::PDIVBW(); }
	void REC_CALL CallPMADDW() { B::PMADDW(); }
	void REC_CALL CallPMSUBW() { B::PMSUBW(); }

	// An interpreter routine that writes rd (when not r0), HI and LO.
	void CallRoutine(void(REC_CALL* routine)())
	{
		if (Rd() != 0)
			recDeleteGPR(Rd(), true);
		recCallWithFullFlush(reinterpret_cast<const void*>(routine));
	}

	void recPMFHL()
	{
		if (Rd() == 0)
			return;
		const uint32_t form = Sa();
		if (form == 2)
		{
			CallRoutine(CallPMFHL);
			return;
		}
		if (form > 4)
		{
			// Not an instruction: rd keeps its value, as under the interpreter.
			Console::Error("PMFHL??  *korvu head esplode!*");
			return;
		}
		const HiLoOperands o = AllocHiLo(RecOpReadLO | RecOpReadHI | RecOpWriteD);
		Temp a, b;
		switch (form)
		{
			case 0: // {LO.w0, HI.w0, LO.w2, HI.w2}
				SIMD::PSLL.Q.EmitImm(a.r, o.hi, 32);
				SIMD::BLENDPS.Emit3Imm(o.d, o.lo, a.r, 0x0A);
				break;
			case 1: // {LO.w1, HI.w1, LO.w3, HI.w3}
				SIMD::PSRL.Q.EmitImm(a.r, o.lo, 32);
				SIMD::BLENDPS.Emit3Imm(o.d, a.r, o.hi, 0x0A);
				break;
			case 3: // the low halfwords of LO.w0, LO.w1, HI.w0, HI.w1, LO.w2, LO.w3, HI.w2, HI.w3
				SIMD::PSLL.D.EmitImm(a.r, o.lo, 16);
				SIMD::PSRA.D.EmitImm(a.r, a.r, 16);
				SIMD::PSLL.D.EmitImm(b.r, o.hi, 16);
				SIMD::PSRA.D.EmitImm(b.r, b.r, 16);
				SIMD::PACKSSDW.Emit3(a.r, a.r, b.r);
				SIMD::PSHUFD.EmitImm(o.d, a.r, 0xD8);
				break;
			default: // the same words saturated to halfwords
				SIMD::PACKSSDW.Emit3(a.r, o.lo, o.hi);
				SIMD::PSHUFD.EmitImm(o.d, a.r, 0xD8);
				break;
		}
		Done();
	}

	void recPDIVW() { CallRoutine(CallPDIVW); }
	void recPDIVUW() { CallRoutine(CallPDIVUW); }
	void recPDIVBW() { CallRoutine(CallPDIVBW); }
	void recPMADDW() { CallRoutine(CallPMADDW); }
	void recPMSUBW() { CallRoutine(CallPMSUBW); }

	// Word multiplies: 64-bit products of words 0 and 2 (plus HI:LO for the multiply-add); rd gets
	// them, LO and HI their low and high words sign-extended.
	void WordMultiply(bool sign, bool accumulate)
	{
		const bool has_d = Rd() != 0;
		int flags = RecOpReadS | RecOpReadT | RecOpWriteLO | RecOpWriteHI | (has_d ? RecOpWriteD : 0);
		if (accumulate)
			flags |= RecOpReadLO | RecOpReadHI;
		const HiLoOperands o = AllocHiLo(flags);
		Temp p, a;
		Op3(sign ? SIMD::PMULDQ : SIMD::PMULUDQ, p.r, o.s, o.t);
		if (accumulate)
		{
			// The accumulators HI.w0:LO.w0 and HI.w2:LO.w2.
			Temp high;
			SIMD::PSLL.Q.EmitImm(high.r, o.hi, 32);
			SIMD::BLENDPS.Emit3Imm(a.r, o.lo, high.r, 0x0A);
			SIMD::PADDQ.Emit3(p.r, p.r, a.r);
		}
		if (has_d)
			Copy(o.d, p.r);
		SIMD::PSHUFD.EmitImm(a.r, p.r, 0x08);
		PMOVSXDQ.Emit2(o.lo, a.r);
		SIMD::PSHUFD.EmitImm(a.r, p.r, 0x0D);
		PMOVSXDQ.Emit2(o.hi, a.r);
		Done();
	}

	void recPMULTW() { WordMultiply(true, false); }
	void recPMULTUW() { WordMultiply(false, false); }
	void recPMADDUW() { WordMultiply(false, true); }

	enum class HalfKind
	{
		Mult,
		MAdd,
		MSub,
		HMAdd,
		HMSub,
	};

	// The eight signed 32-bit products of the halfwords: {p0..p3} and {p4..p7}.
	void HalfwordMultiply(HalfKind kind)
	{
		const bool has_d = Rd() != 0;
		int flags = RecOpReadS | RecOpReadT | RecOpWriteLO | RecOpWriteHI | (has_d ? RecOpWriteD : 0);
		if (kind == HalfKind::MAdd || kind == HalfKind::MSub)
			flags |= RecOpReadLO | RecOpReadHI;
		const HiLoOperands o = AllocHiLo(flags);
		Temp low, high, a, b;
		SIMD::PMULLW.Emit3(a.r, o.s, o.t);
		SIMD::PMULHW.Emit3(b.r, o.s, o.t);
		SIMD::PUNPCKLWD.Emit3(low.r, a.r, b.r);
		SIMD::PUNPCKHWD.Emit3(high.r, a.r, b.r);
		switch (kind)
		{
			case HalfKind::Mult:
			case HalfKind::MAdd:
			case HalfKind::MSub:
			{
				// LO = {p0, p1, p4, p5}, HI = {p2, p3, p6, p7}; rd = {LO.w0, HI.w0, LO.w2, HI.w2}.
				SIMD::PUNPCKLQDQ.Emit3(a.r, low.r, high.r);
				SIMD::PUNPCKHQDQ.Emit3(b.r, low.r, high.r);
				if (kind == HalfKind::Mult)
				{
					Copy(o.lo, a.r);
					Copy(o.hi, b.r);
				}
				else
				{
					const SIMDOp& op = kind == HalfKind::MAdd ? SIMD::PADDD : SIMD::PSUBD;
					Op3(op, o.lo, o.lo, a.r);
					Op3(op, o.hi, o.hi, b.r);
				}
				if (has_d)
				{
					SIMD::PSLL.Q.EmitImm(a.r, o.hi, 32);
					SIMD::BLENDPS.Emit3Imm(o.d, o.lo, a.r, 0x0A);
				}
				break;
			}
			default:
			{
				// Pairs: p1 + p0 (or p1 - p0) per word of rd; LO = {pair0, p1 or NOT p1, pair2, ...},
				// HI = {pair1, p3, pair3, p7}.
				Temp odd;
				EmitSHUFPS(odd.r, low.r, high.r, 0xDD);
				EmitSHUFPS(a.r, low.r, high.r, 0x88);
				if (kind == HalfKind::HMAdd)
					SIMD::PADDD.Emit3(a.r, a.r, odd.r);
				else
				{
					SIMD::PSUBD.Emit3(b.r, odd.r, a.r);
					Copy(a.r, b.r);
					AllOnes(b.r);
					SIMD::PXOR.Emit3(odd.r, odd.r, b.r);
				}
				if (has_d)
					Copy(o.d, a.r);
				SIMD::PUNPCKLDQ.Emit3(low.r, a.r, odd.r);
				SIMD::PUNPCKHDQ.Emit3(high.r, a.r, odd.r);
				SIMD::PUNPCKLQDQ.Emit3(o.lo, low.r, high.r);
				SIMD::PUNPCKHQDQ.Emit3(o.hi, low.r, high.r);
				break;
			}
		}
		Done();
	}

	void recPMULTH() { HalfwordMultiply(HalfKind::Mult); }
	void recPMADDH() { HalfwordMultiply(HalfKind::MAdd); }
	void recPMSUBH() { HalfwordMultiply(HalfKind::MSub); }
	void recPHMADH() { HalfwordMultiply(HalfKind::HMAdd); }
	void recPHMSBH() { HalfwordMultiply(HalfKind::HMSub); }

	struct Entry
	{
		const char* name;
		RecTranslation translation;
	};

	const Entry s_table[] = {
		{"PADDW", recPADDW}, {"PADDH", recPADDH}, {"PADDB", recPADDB}, {"PSUBW", recPSUBW}, {"PSUBH", recPSUBH},
		{"PSUBB", recPSUBB}, {"PADDSW", recPADDSW}, {"PADDSH", recPADDSH}, {"PADDSB", recPADDSB},
		{"PSUBSW", recPSUBSW}, {"PSUBSH", recPSUBSH}, {"PSUBSB", recPSUBSB}, {"PADDUW", recPADDUW},
		{"PADDUH", recPADDUH}, {"PADDUB", recPADDUB}, {"PSUBUW", recPSUBUW}, {"PSUBUH", recPSUBUH},
		{"PSUBUB", recPSUBUB}, {"PCGTW", recPCGTW}, {"PCGTH", recPCGTH}, {"PCGTB", recPCGTB}, {"PCEQW", recPCEQW},
		{"PCEQH", recPCEQH}, {"PCEQB", recPCEQB}, {"PMAXW", recPMAXW}, {"PMAXH", recPMAXH}, {"PMINW", recPMINW},
		{"PMINH", recPMINH}, {"PAND", recPAND}, {"POR", recPOR}, {"PXOR", recPXOR}, {"PNOR", recPNOR},
		{"PABSW", recPABSW}, {"PABSH", recPABSH}, {"PADSBH", recPADSBH}, {"PSLLH", recPSLLH}, {"PSRLH", recPSRLH},
		{"PSRAH", recPSRAH}, {"PSLLW", recPSLLW}, {"PSRLW", recPSRLW}, {"PSRAW", recPSRAW}, {"PSLLVW", recPSLLVW},
		{"PSRLVW", recPSRLVW}, {"PSRAVW", recPSRAVW}, {"PEXTLW", recPEXTLW}, {"PEXTLH", recPEXTLH},
		{"PEXTLB", recPEXTLB}, {"PEXTUW", recPEXTUW}, {"PEXTUH", recPEXTUH}, {"PEXTUB", recPEXTUB},
		{"PCPYLD", recPCPYLD}, {"PCPYUD", recPCPYUD}, {"PPACW", recPPACW}, {"PPACH", recPPACH}, {"PPACB", recPPACB},
		{"PPAC5", recPPAC5}, {"PEXT5", recPEXT5}, {"PINTH", recPINTH}, {"PINTEH", recPINTEH}, {"PEXEH", recPEXEH},
		{"PEXCH", recPEXCH}, {"PREVH", recPREVH}, {"PCPYH", recPCPYH}, {"PEXEW", recPEXEW}, {"PEXCW", recPEXCW},
		{"PROT3W", recPROT3W}, {"PLZCW", recPLZCW}, {"QFSRV", recQFSRV}, {"PMFHI", recPMFHI}, {"PMFLO", recPMFLO},
		{"PMTHI", recPMTHI}, {"PMTLO", recPMTLO}, {"PMTHL", recPMTHL}, {"PMFHL", recPMFHL}, {"PDIVW", recPDIVW},
		{"PDIVUW", recPDIVUW}, {"PDIVBW", recPDIVBW}, {"PMULTW", recPMULTW}, {"PMULTUW", recPMULTUW},
		{"PMADDW", recPMADDW}, {"PMADDUW", recPMADDUW}, {"PMSUBW", recPMSUBW}, {"PMULTH", recPMULTH},
		{"PMADDH", recPMADDH}, {"PMSUBH", recPMSUBH}, {"PHMADH", recPHMADH}, {"PHMSBH", recPHMSBH},
	};

} // namespace RecMMI

RecTranslation recLookupMMITranslation(uint32_t word)
{
	using namespace RecMMI;
	if ((word >> 26) != 28)
		return nullptr;
	const char* const name = R5900::LookupOpcode(word).name;
	for (const Entry& e : s_table)
		if (std::strcmp(e.name, name) == 0)
			return e.translation;
	return nullptr;
}
