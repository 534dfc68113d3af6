// microVU's elementary function unit (VU1): the EFU instructions writing P, WAITP and MFP. P's two
// instances live in lanes 2 and 3 of XMM15 (Q's in lanes 0 and 1).

#include "core/InstructionFields.h"
#include "core/x86/microVU_Compile.h"

#include "common/emitter/x86emitter.h"
#include "core/x86/microVUMisc.h"
#include "core/x86/microVU_Tables.h"

#include <algorithm>

using namespace x86Emitter;

// Named, not anonymous: the library is built in unity batches with the other microVU files.
namespace MicroVUEfuOps
{
	// Id -1 stands for no register; it fills the last two operands of the mVUSSE_ helpers, for
	// which the callers here have nothing to lend.
	constexpr RegOperand NO_XMM{16, -1};

	// ANDPS faults on a memory operand that is not 16-byte aligned, so the alignment must stay;
	// the scalar instructions read lane 0 only.
	struct alignas(16) Vec4
	{
		uint32_t lane[4];
	};
	constexpr Vec4 Splat(uint32_t v) { return {{v, v, v, v}}; }

	alignas(16) constexpr Vec4 s_one = Splat(0x3F800000);
	alignas(16) constexpr Vec4 s_absMask = Splat(0x7FFFFFFF);
	alignas(16) constexpr Vec4 s_piOver4 = Splat(0x3F490FDB);
	alignas(16) constexpr Vec4 s_atan[8] = {Splat(0x3F7FFFF5), Splat(0xBEAAA61C), Splat(0x3E4C40A6), Splat(0xBE0E6C63),
		Splat(0x3DC577DF), Splat(0xBD6501C4), Splat(0x3CB31652), Splat(0xBB84D7E7)};
	// S2 ... S5.
	alignas(16) constexpr Vec4 s_sin[4] = {Splat(0xBE2AAAA4), Splat(0x3C08873E), Splat(0xB94FB21F), Splat(0x362E9C14)};
	// E1 ... E6.
	alignas(16) constexpr Vec4 s_exp[6] = {Splat(0x3E7FFFA8), Splat(0x3D0007F4), Splat(0x3B29D3FF), Splat(0x3933E553),
		Splat(0x36B63510), Splat(0x353961AC)};

	// These decode curWord, so the compile cursor must stand on the pair's lower word when they
	// are called.
	uint32_t Dest(const MicroVUState& mVU) { return InstructionFields::Dest(mVU.curWord); }
	uint32_t Ft(const MicroVUState& mVU) { return InstructionFields::Ft(mVU.curWord); }
	uint32_t Fs(const MicroVUState& mVU) { return InstructionFields::Fs(mVU.curWord); }
	uint32_t Fsf(const MicroVUState& mVU) { return InstructionFields::Fsf(mVU.curWord); }

	MicroVURegAlloc& Alloc(MicroVUState& mVU) { return *mVU.allocator; }
	MicroVUInstInfo& Info(MicroVUState& mVU) { return mVU.CurrentInfo(); }

	// The order matters: s_latency is indexed by it, and VectorOperand treats everything up to
	// ESUM as an operation that takes the dest mask.
	enum class Efu
	{
		ESADD,
		ERSADD,
		ELENG,
		ERLENG,
		EATANxy,
		EATANxz,
		ESUM,
		ERCPR,
		ESQRT,
		ERSQRT,
		ESIN,
		EATAN,
		EEXP,
	};

	uint8_t Latency(Efu op)
	{
		static constexpr uint8_t s_latency[] = {11, 18, 18, 24, 54, 54, 12, 12, 12, 18, 29, 54, 44};
		return s_latency[static_cast<int>(op)];
	}

	bool VectorOperand(Efu op) { return op <= Efu::ESUM; }

	void WaitForP(MicroVUState& mVU)
	{
		MicroVUInstInfo& info = Info(mVU);
		// The wait is one cycle less than what is left of P: 54 gives 53. The test for zero keeps
		// 0 - 1 from wrapping to 255 in the byte. A longer stall already found for the pair is
		// kept.
		const uint8_t p = mVUCompileState(mVU).pStall;
		info.stall = std::max<uint8_t>(info.stall, p ? static_cast<uint8_t>(p - 1) : 0);
	}

	void Analyze(MicroVUState& mVU, Efu op)
	{
		if (mVU.unitIndex == 0)
		{
			// VU0 has no EFU, so the lower instruction is dropped there and no operand or latency
			// is recorded.
			Info(mVU).lower.noLower = 1;
			return;
		}
		// Masks have x in bit 3 and w in bit 0, so a single field is 8 >> fsf: fsf 2 gives 2,
		// which is z.
		const uint32_t fields = VectorOperand(op) ? Dest(mVU) : (8u >> Fsf(mVU));
		mVUAnalyzeReadVF(mVU, 0, Fs(mVU), fields);
		mVU.programs.compile.pairEffects.p = Latency(op);
		// P has one pending result at a time, so a new operation waits for the earlier one just as
		// WAITP does.
		WaitForP(mVU);
	}

	void Clamped(MicroVUState& mVU, mVUSSEOp op, const RegOperand& to, const RegOperand& from)
	{
		op(mVU, to, from, NO_XMM, NO_XMM);
	}

	// pq = T1*u + T2*u^3 + ... + T8*u^15 + pi/4, with scratch a and b.
	void AtanKernel(MicroVUState& mVU, const RegOperand& pq, const RegOperand& u, const RegOperand& a,
		const RegOperand& b)
	{
		// b carries the odd power of u and grows by u*u each round, from u^3 at k = 1 to u^15 at k
		// = 7. The product is formed in a so that b keeps the bare power. u, a, b and pq must
		// therefore be four different registers.
		EmitMOVSS3(pq, pq, u);
		SIMD::MULSS.Emit2Mem(pq, Mem(&s_atan[0]));
		EmitSIMDMove_RR(SIMD::MOVAPS, b, u);
		for (int k = 1; k < 8; k++)
		{
			Clamped(mVU, mVUSSE_MULSS, b, u);
			Clamped(mVU, mVUSSE_MULSS, b, u);
			EmitSIMDMove_RR(SIMD::MOVAPS, a, b);
			SIMD::MULSS.Emit2Mem(a, Mem(&s_atan[k]));
			Clamped(mVU, mVUSSE_ADDSS, pq, a);
		}
		SIMD::ADDSS.Emit2Mem(pq, Mem(&s_piOver4));
	}

	// fs = fs / pq with "one" loaded first: fs = 1 / pq; the result to pq.
	void Reciprocal(MicroVUState& mVU, const RegOperand& pq, const RegOperand& fs)
	{
		// The divisor must already be in lane 0 of pq, because fs is overwritten here. The final
		// move replaces lane 0 alone, which keeps the other P and Q instances.
		EmitMOVSS_RM(fs, Mem(&s_one));
		mVUSSE_DIVSS(mVU, fs, pq, NO_XMM, NO_XMM);
		EmitMOVSS3(pq, pq, fs);
	}

	void Emit(MicroVUState& mVU, Efu op)
	{
		MicroVURegAlloc& alloc = Alloc(mVU);
		uint32_t fields = Dest(mVU);
		// EATANxy and EATANxz need two fields at once, so the whole register is loaded and the
		// shuffle below picks y or z. The single-field operations work on lane 0.
		if (op == Efu::EATANxy || op == Efu::EATANxz)
			fields = 0xF;
		else if (!VectorOperand(op))
			fields = 8u >> Fsf(mVU);
		// Cases such as ESQRT and ESIN change fs in place, so it has to be a working copy and not
		// the cached guest register.
		const RegOperand fs = alloc.AcquireVF(static_cast<int>(Fs(mVU)), 0, static_cast<int>(fields), true);
		const RegOperand t1 = alloc.AcquireVF(-1);
		const RegOperand t2 = alloc.AcquireVF(-1);
		const RegOperand pq = xmm15;
		// 0x27 swaps lanes 0 and 3, 0xC6 swaps lanes 0 and 2, so the P instance to be written
		// comes to lane 0 where scalar instructions work. Until the swap is undone a Q instance
		// sits in P's lane, so the cases may change only lane 0 of pq.
		const uint8_t flip = Info(mVU).pWrite ? 0x27 : 0xC6;
		SIMD::PSHUFD.EmitImm(pq, pq, flip);
		switch (op)
		{
			case Efu::ESADD:
				// Mask 0x71 multiplies lanes x, y and z, leaves w out and puts the sum in lane 0:
				// x*x + y*y + z*z.
				SIMD::DPPS.EmitImm(fs, fs, 0x71);
				EmitMOVSS3(pq, pq, fs);
				break;
			case Efu::ERSADD:
				SIMD::DPPS.EmitImm(fs, fs, 0x71);
				EmitMOVSS3(pq, pq, fs);
				Reciprocal(mVU, pq, fs);
				break;
			case Efu::ELENG:
				SIMD::DPPS.EmitImm(fs, fs, 0x71);
				EmitMOVSS3(pq, pq, fs);
				SIMD::SQRTSS.Emit2(pq, pq);
				break;
			case Efu::ERLENG:
				SIMD::DPPS.EmitImm(fs, fs, 0x71);
				EmitMOVSS3(pq, pq, fs);
				SIMD::SQRTSS.Emit2(pq, pq);
				Reciprocal(mVU, pq, fs);
				break;
			case Efu::ESUM:
				// 0x1B reverses the lanes, so the first addition gives x+w in lane 0 and y+z in
				// lane 1; the second adds those two. For (1, 2, 3, 4) that is 5 + 5 = 10.
				SIMD::PSHUFD.EmitImm(t1, fs, 0x1B);
				Clamped(mVU, mVUSSE_ADDPS, fs, t1);
				SIMD::PSHUFD.EmitImm(t1, fs, 0x01);
				Clamped(mVU, mVUSSE_ADDSS, fs, t1);
				EmitMOVSS3(pq, pq, fs);
				break;
			case Efu::ERCPR:
				EmitMOVSS3(pq, pq, fs);
				Reciprocal(mVU, pq, fs);
				break;
			case Efu::ESQRT:
				// Clearing the sign bit makes the root that of the absolute value, so -4 gives 2
				// where SQRTSS would give a NaN.
				SIMD::ANDPS.Emit2Mem(fs, Mem(&s_absMask));
				SIMD::SQRTSS.Emit2(pq, fs);
				break;
			case Efu::ERSQRT:
				SIMD::ANDPS.Emit2Mem(fs, Mem(&s_absMask));
				SIMD::SQRTSS.Emit2(pq, fs);
				Reciprocal(mVU, pq, fs);
				break;
			case Efu::EATANxy:
			case Efu::EATANxz:
				// Uses atan(y/x) = atan((y-x)/(y+x)) + pi/4, with z in place of y for EATANxz. pq
				// keeps y for the sum because t1 becomes the difference. With x = y the quotient
				// is 0 and the result is pi/4. After the division fs is free to be the kernel's
				// scratch.
				SIMD::PSHUFD.EmitImm(t1, fs, op == Efu::EATANxy ? 0x01 : 0x02);
				EmitMOVSS3(pq, pq, t1);
				Clamped(mVU, mVUSSE_SUBSS, t1, fs);
				Clamped(mVU, mVUSSE_ADDSS, fs, pq);
				mVUSSE_DIVSS(mVU, t1, fs, NO_XMM, NO_XMM);
				AtanKernel(mVU, pq, t1, fs, t2);
				break;
			case Efu::EATAN:
				// The same identity with a denominator of 1: u = (x-1)/(x+1), so x = 1 gives u = 0
				// and the result pi/4.
				EmitMOVSS3(pq, pq, fs);
				SIMD::SUBSS.Emit2Mem(fs, Mem(&s_one));
				SIMD::ADDSS.Emit2Mem(pq, Mem(&s_one));
				mVUSSE_DIVSS(mVU, fs, pq, NO_XMM, NO_XMM);
				AtanKernel(mVU, pq, fs, t1, t2);
				break;
			case Efu::ESIN:
				// The series starts from x itself, so the table has no coefficient for the first
				// term. t1 holds x^2 and t2 the current odd power, x^3 at first.
				EmitMOVSS3(pq, pq, fs);
				Clamped(mVU, mVUSSE_MULSS, fs, fs);
				EmitSIMDMove_RR(SIMD::MOVAPS, t1, fs);
				Clamped(mVU, mVUSSE_MULSS, fs, pq);
				EmitSIMDMove_RR(SIMD::MOVAPS, t2, fs);
				for (int k = 0; k < 3; k++)
				{
					// In the first round fs already holds x^3; later rounds reload it from t2,
					// which the end of each round raises by x^2. After the loop t2 is x^9, for the
					// last coefficient.
					if (k > 0)
						EmitSIMDMove_RR(SIMD::MOVAPS, fs, t2);
					SIMD::MULSS.Emit2Mem(fs, Mem(&s_sin[k]));
					Clamped(mVU, mVUSSE_ADDSS, pq, fs);
					Clamped(mVU, mVUSSE_MULSS, t2, t1);
				}
				SIMD::MULSS.Emit2Mem(t2, Mem(&s_sin[3]));
				Clamped(mVU, mVUSSE_ADDSS, pq, t2);
				break;
			case Efu::EEXP:
				// Builds 1 + E1*x + ... + E6*x^6, then raises it to the fourth power and inverts
				// it. E1 is close to 1/4, so the result approximates e^-x; x = 0 gives 1.
				EmitMOVSS3(pq, pq, fs);
				SIMD::MULSS.Emit2Mem(pq, Mem(&s_exp[0]));
				SIMD::ADDSS.Emit2Mem(pq, Mem(&s_one));
				EmitSIMDMove_RR(SIMD::MOVAPS, t1, fs);
				Clamped(mVU, mVUSSE_MULSS, t1, fs);
				EmitSIMDMove_RR(SIMD::MOVAPS, t2, t1);
				for (int k = 1; k < 4; k++)
				{
					// t1 is spent on the term while t2 keeps the bare power: x^2, x^3 and x^4 in
					// the loop, x^5 on leaving it.
					SIMD::MULSS.Emit2Mem(t1, Mem(&s_exp[k]));
					Clamped(mVU, mVUSSE_ADDSS, pq, t1);
					Clamped(mVU, mVUSSE_MULSS, t2, fs);
					EmitSIMDMove_RR(SIMD::MOVAPS, t1, t2);
				}
				SIMD::MULSS.Emit2Mem(t1, Mem(&s_exp[4]));
				Clamped(mVU, mVUSSE_ADDSS, pq, t1);
				Clamped(mVU, mVUSSE_MULSS, t2, fs);
				SIMD::MULSS.Emit2Mem(t2, Mem(&s_exp[5]));
				Clamped(mVU, mVUSSE_ADDSS, pq, t2);
				Clamped(mVU, mVUSSE_MULSS, pq, pq);
				Clamped(mVU, mVUSSE_MULSS, pq, pq);
				// t2 has served its last term, so it can take the 1 to be divided.
				EmitMOVSS_RM(t2, Mem(&s_one));
				mVUSSE_DIVSS(mVU, t2, pq, NO_XMM, NO_XMM);
				EmitMOVSS3(pq, pq, t2);
				break;
		}
		// Each swap is its own inverse, so the same immediate puts the new P in its lane and the Q
		// instance back in lane 0.
		SIMD::PSHUFD.EmitImm(pq, pq, flip);
		alloc.clearNeeded(fs);
		alloc.clearNeeded(t1);
		alloc.clearNeeded(t2);
	}

	void Op(MicroVUState& mVU, int pass, Efu op)
	{
		if (pass == 0)
			Analyze(mVU, op);
		else if (pass == 1 && mVU.unitIndex == 1)
			Emit(mVU, op);
	}

	void Op_WAITP(MicroVUState& mVU, int pass)
	{
		// WAITP is a stall alone, settled in pass 0; it emits no code.
		if (pass != 0)
			return;
		if (mVU.unitIndex == 0)
			Info(mVU).lower.noLower = 1;
		else
			WaitForP(mVU);
	}

	void Op_MFP(MicroVUState& mVU, int pass)
	{
		const uint32_t ft = Ft(mVU), dest = Dest(mVU);
		if (pass == 0)
		{
			// A write to VF0 has no effect, so the instruction is dropped as on VU0.
			if (mVU.unitIndex == 0 || ft == 0)
				Info(mVU).lower.noLower = 1;
			else
				mVUAnalyzeWriteVF(mVU, ft, dest);
			return;
		}
		if (pass != 1 || mVU.unitIndex == 0)
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand d = alloc.AcquireVF(-1, static_cast<int>(ft), static_cast<int>(dest), true);
		// Multiplying a lane number by 0x55 repeats it in all four selectors: pRead 0 gives 0xAA,
		// lane 2 everywhere, and pRead 1 gives 0xFF, lane 3 everywhere.
		SIMD::PSHUFD.EmitImm(d, xmm15, static_cast<uint8_t>((2 + Info(mVU).pRead) * 0x55));
		alloc.clearNeeded(d);
	}
} // namespace MicroVUEfuOps

// The name forms both the function and the Efu enumerator, so the two must be spelled alike.
#define MICROVU_EFU_OP(name) \
	void mVU_##name(MicroVUState& mVU, int pass) { MicroVUEfuOps::Op(mVU, pass, MicroVUEfuOps::Efu::name); }
MICROVU_EFU_OP(ESADD)
MICROVU_EFU_OP(ERSADD)
MICROVU_EFU_OP(ELENG)
MICROVU_EFU_OP(ERLENG)
MICROVU_EFU_OP(EATANxy)
MICROVU_EFU_OP(EATANxz)
MICROVU_EFU_OP(ESUM)
MICROVU_EFU_OP(ERCPR)
MICROVU_EFU_OP(ESQRT)
MICROVU_EFU_OP(ERSQRT)
MICROVU_EFU_OP(ESIN)
MICROVU_EFU_OP(EATAN)
MICROVU_EFU_OP(EEXP)
#undef MICROVU_EFU_OP

void mVU_WAITP(MicroVUState& mVU, int pass) { MicroVUEfuOps::Op_WAITP(mVU, pass); }
void mVU_MFP(MicroVUState& mVU, int pass) { MicroVUEfuOps::Op_MFP(mVU, pass); }
