// Interpreter bodies of the MMI instructions: the second multiply pipeline, the accumulating
// multiplies, the 128-bit moves and logic, the parallel shifts, the lane-wise arithmetic with
// saturation, the rearrangements and the packed HI/LO transfers. Every 32-bit result of the word
// multiplies and divides is stored sign-extended into its doubleword, also for the unsigned forms.
// Lanes are computed in wider or unsigned arithmetic and divisions answer their corner cases before
// the host divides, so no guest value leads to undefined behaviour.

#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/R5900.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace R5900::Interpreter::OpcodeImpl
{
	namespace
	{
		GPR_reg& Rs() { return cpuRegs.GPR[CodeRs(cpuRegs.code)]; }
		GPR_reg& Rt() { return cpuRegs.GPR[CodeRt(cpuRegs.code)]; }
		uint32_t RdIndex() { return CodeRd(cpuRegs.code); }
		int64_t Sext32(uint32_t v) { return static_cast<int32_t>(v); }

		// Stores a 64-bit multiply-accumulate result into the pipeline's HI/LO doublewords.
		void SetPipe(uint32_t pipe, uint64_t value)
		{
			// Pipe 0 is the lower doubleword of LO and HI, pipe 1 the upper one. For
			// 0x0000000180000000, LO receives 0xFFFFFFFF80000000 and HI receives 1.
			cpuRegs.LO.SD[pipe] = Sext32(static_cast<uint32_t>(value));
			cpuRegs.HI.SD[pipe] = Sext32(static_cast<uint32_t>(value >> 32));
			// The destination gets LO in its lower doubleword for either pipe, and its upper
			// doubleword is left alone.
			if (RdIndex() != 0)
				cpuRegs.GPR[RdIndex()].SD[0] = cpuRegs.LO.SD[pipe];
		}

		// Rebuilds the 64-bit accumulator from the low words of the pipe's doublewords, words 0 or
		// 2. The sign-extension bits that SetPipe stored in words 1 and 3 must not take part.
		uint64_t Accumulator(uint32_t pipe)
		{
			const uint32_t w = pipe * 2;
			return (static_cast<uint64_t>(cpuRegs.HI.UL[w]) << 32) | cpuRegs.LO.UL[w];
		}

		// The largest magnitude is 2^62, from two operands of -2^31, so the signed product cannot
		// overflow. It is returned unsigned so that the accumulating sum wraps.
		uint64_t SignedProduct() { return static_cast<uint64_t>(Sext32(Rs().UL[0]) * Sext32(Rt().UL[0])); }
		uint64_t UnsignedProduct() { return static_cast<uint64_t>(Rs().UL[0]) * Rt().UL[0]; }

		// The one-operand, logic and shift forms do nothing without a destination.
		GPR_reg* Rd() { return RdIndex() != 0 ? &cpuRegs.GPR[RdIndex()] : nullptr; }
	} // namespace

	void MADD() { SetPipe(0, Accumulator(0) + SignedProduct()); }
	void MADDU() { SetPipe(0, Accumulator(0) + UnsignedProduct()); }
	void MADD1() { SetPipe(1, Accumulator(1) + SignedProduct()); }
	void MADDU1() { SetPipe(1, Accumulator(1) + UnsignedProduct()); }
	void MULT1() { SetPipe(1, SignedProduct()); }
	void MULTU1() { SetPipe(1, UnsignedProduct()); }

	void DIV1()
	{
		const int32_t n = static_cast<int32_t>(Rs().UL[0]);
		const int32_t d = static_cast<int32_t>(Rt().UL[0]);
		int32_t q, r;
		// The quotient 2^31 does not fit in 32 bits and would be undefined on the host, so the
		// dividend comes back as quotient with remainder 0.
		if (n == INT32_MIN && d == -1)
		{
			q = INT32_MIN;
			r = 0;
		}
		else if (d == 0)
		{
			// A zero divisor raises nothing: -7 / 0 gives quotient 1 and 7 / 0 gives -1, with the
			// dividend as remainder in both cases.
			q = n < 0 ? 1 : -1;
			r = n;
		}
		else
		{
			q = n / d;
			r = n % d;
		}
		cpuRegs.LO.SD[1] = q;
		cpuRegs.HI.SD[1] = r;
	}

	void DIVU1()
	{
		const uint32_t n = Rs().UL[0];
		const uint32_t d = Rt().UL[0];
		if (d == 0)
		{
			cpuRegs.LO.SD[1] = -1;
			// The remainder is the dividend, sign-extended even though the divide is unsigned:
			// 0x80000000 is stored as 0xFFFFFFFF80000000.
			cpuRegs.HI.SD[1] = Sext32(n);
			return;
		}
		cpuRegs.LO.SD[1] = Sext32(n / d);
		cpuRegs.HI.SD[1] = Sext32(n % d);
	}

	void MFHI1()
	{
		// Copies one doubleword only; the upper half of rd survives, whereas PMFHI replaces all
		// 128 bits.
		if (GPR_reg* rd = Rd())
			rd->UD[0] = cpuRegs.HI.UD[1];
	}

	void MFLO1()
	{
		if (GPR_reg* rd = Rd())
			rd->UD[0] = cpuRegs.LO.UD[1];
	}

	void MTHI1() { cpuRegs.HI.UD[1] = Rs().UD[0]; }
	void MTLO1() { cpuRegs.LO.UD[1] = Rs().UD[0]; }

	void PMFHI()
	{
		if (GPR_reg* rd = Rd())
			*rd = cpuRegs.HI;
	}

	void PMFLO()
	{
		if (GPR_reg* rd = Rd())
			*rd = cpuRegs.LO;
	}

	void PMTHI() { cpuRegs.HI = Rs(); }
	void PMTLO() { cpuRegs.LO = Rs(); }

	namespace
	{
		template <typename Op>
		void Logic(Op op)
		{
			if (GPR_reg* rd = Rd())
			{
				const GPR_reg s = Rs(), t = Rt();
				rd->UD[0] = op(s.UD[0], t.UD[0]);
				rd->UD[1] = op(s.UD[1], t.UD[1]);
			}
		}
	} // namespace

	void PAND() { Logic([](uint64_t a, uint64_t b) { return a & b; }); }
	void POR() { Logic([](uint64_t a, uint64_t b) { return a | b; }); }
	void PXOR() { Logic([](uint64_t a, uint64_t b) { return a ^ b; }); }
	void PNOR() { Logic([](uint64_t a, uint64_t b) { return ~(a | b); }); }

	void PCPYLD()
	{
		if (GPR_reg* rd = Rd())
		{
			// Both halves are read before either is written. If rd is also rs, storing the low
			// half first would destroy the value meant for the high half.
			const uint64_t low = Rt().UD[0], high = Rs().UD[0];
			rd->UD[0] = low;
			rd->UD[1] = high;
		}
	}

	void PCPYUD()
	{
		if (GPR_reg* rd = Rd())
		{
			const uint64_t low = Rs().UD[1], high = Rt().UD[1];
			rd->UD[0] = low;
			rd->UD[1] = high;
		}
	}

	void PCPYH()
	{
		if (GPR_reg* rd = Rd())
		{
			// Halfword 0 fills the lower four lanes and halfword 4 the upper four.
			const uint16_t low = Rt().US[0], high = Rt().US[4];
			for (int i = 0; i < 4; i++)
			{
				rd->US[i] = low;
				rd->US[i + 4] = high;
			}
		}
	}

	void PLZCW()
	{
		if (GPR_reg* rd = Rd())
		{
			const GPR_reg s = Rs();
			for (int i = 0; i < 2; i++)
			{
				const uint32_t w = s.UL[i];
				// Negative words are inverted so that copies of the sign bit become leading zeros.
				// The sign bit itself is not counted, hence the minus 1: 0x0000FFFF gives 16 - 1 =
				// 15, while 0 and 0xFFFFFFFF both give 31. Only the lower two words of rd are
				// written.
				const uint32_t x = w ^ static_cast<uint32_t>(static_cast<int32_t>(w) >> 31);
				rd->UL[i] = static_cast<uint32_t>(std::countl_zero(x)) - 1;
			}
		}
	}

	namespace
	{
		uint32_t Sa() { return CodeSa(cpuRegs.code); }

		template <typename Op>
		void Halfwords(Op op)
		{
			if (GPR_reg* rd = Rd())
			{
				const GPR_reg t = Rt();
				// The count field is wider than a halfword needs, so just its low four bits are
				// used; a count of 17 shifts by 1.
				for (int i = 0; i < 8; i++)
					rd->US[i] = op(t.US[i], Sa() & 15);
			}
		}

		template <typename Op>
		void Words(Op op)
		{
			if (GPR_reg* rd = Rd())
			{
				const GPR_reg t = Rt();
				for (int i = 0; i < 4; i++)
					rd->UL[i] = op(t.UL[i], Sa() & 31);
			}
		}

		// Shifts words 0 and 2 of rt by the low five bits of the matching words of rs. Each result
		// is sign-extended over its doubleword, including the logical right shift, so 0x80000000
		// shifted by 0 gives 0xFFFFFFFF80000000.
		template <typename Op>
		void VariableWords(Op op)
		{
			if (GPR_reg* rd = Rd())
			{
				const GPR_reg s = Rs(), t = Rt();
				rd->SD[0] = Sext32(op(t.UL[0], s.UL[0] & 31));
				rd->SD[1] = Sext32(op(t.UL[2], s.UL[2] & 31));
			}
		}

		uint32_t ShiftLeft(uint32_t v, uint32_t n) { return v << n; }
		uint32_t ShiftRight(uint32_t v, uint32_t n) { return v >> n; }
		// The cast to signed makes the host shift copy the sign bit, so 0x80000000 shifted by 4
		// becomes 0xF8000000.
		uint32_t ShiftArith(uint32_t v, uint32_t n) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> n); }
	} // namespace

	void PSLLH() { Halfwords([](uint16_t v, uint32_t n) { return static_cast<uint16_t>(v << n); }); }
	void PSRLH() { Halfwords([](uint16_t v, uint32_t n) { return static_cast<uint16_t>(v >> n); }); }
	// The halfword must be made signed before the shift, otherwise integer promotion would bring
	// in zeros: 0x8000 shifted by 4 has to become 0xF800.
	void PSRAH() { Halfwords([](uint16_t v, uint32_t n) { return static_cast<uint16_t>(static_cast<int16_t>(v) >> n); }); }
	void PSLLW() { Words(ShiftLeft); }
	void PSRLW() { Words(ShiftRight); }
	void PSRAW() { Words(ShiftArith); }
	void PSLLVW() { VariableWords(ShiftLeft); }
	void PSRLVW() { VariableWords(ShiftRight); }
	void PSRAVW() { VariableWords(ShiftArith); }

	// ---- Lane-wise arithmetic, compares and min/max -----------------------------------------------

	namespace
	{
		// rd <- op(rs lane, rt lane) for every lane of type T; nothing without a destination.
		template <typename T, typename Op>
		void Lanes(Op op)
		{
			GPR_reg* rd = Rd();
			if (!rd)
				return;
			constexpr int N = 16 / sizeof(T);
			// Lanes are computed from copies into a separate array and stored at the end, so rd
			// may name rs or rt. The lane index is passed to op for operations that differ by
			// position, such as PADSBH.
			T s[N], t[N], r[N];
			std::memcpy(s, &Rs(), 16);
			std::memcpy(t, &Rt(), 16);
			for (int i = 0; i < N; i++)
				r[i] = op(s[i], t[i], i);
			std::memcpy(rd, r, 16);
		}

		template <typename T>
		using Signed = std::make_signed_t<T>;

		// Clamps a wide value to the signed range of T and returns its bits.
		template <typename T>
		T SaturateSigned(int64_t v)
		{
			// The bounds are those of the signed twin of T, although lanes are held unsigned. For
			// bytes, 100 + 100 = 200 is limited to 127 and stored as 0x7F.
			constexpr int64_t lo = std::numeric_limits<Signed<T>>::min();
			constexpr int64_t hi = std::numeric_limits<Signed<T>>::max();
			return static_cast<T>(v < lo ? lo : v > hi ? hi : v);
		}

		template <typename T>
		int64_t AsSigned(T v) { return static_cast<Signed<T>>(v); }

		// The cast drops the carry. Narrow lanes are promoted to int before adding, so 0xFF + 0x01
		// is 0x100 there and becomes 0x00 as a byte.
		template <typename T>
		void AddWrap() { Lanes<T>([](T a, T b, int) { return static_cast<T>(a + b); }); }
		template <typename T>
		void SubWrap() { Lanes<T>([](T a, T b, int) { return static_cast<T>(a - b); }); }
		template <typename T>
		void AddSigned() { Lanes<T>([](T a, T b, int) { return SaturateSigned<T>(AsSigned(a) + AsSigned(b)); }); }
		template <typename T>
		void SubSigned() { Lanes<T>([](T a, T b, int) { return SaturateSigned<T>(AsSigned(a) - AsSigned(b)); }); }
		template <typename T>
		void AddUnsigned()
		{
			Lanes<T>([](T a, T b, int) {
				// The sum is formed in 64 bits so that the carry of a word lane stays visible to
				// the comparison; 0xFFFFFFFF + 1 therefore gives 0xFFFFFFFF and not 0.
				const uint64_t sum = static_cast<uint64_t>(a) + b;
				return sum > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : static_cast<T>(sum);
			});
		}
		// Comparing first stops the difference from wrapping below zero; equal lanes also give 0.
		template <typename T>
		void SubUnsigned() { Lanes<T>([](T a, T b, int) { return a > b ? static_cast<T>(a - b) : T(0); }); }
		// A true lane becomes all ones and a false lane all zeros, so the result can serve as a
		// mask for PAND and the other logic forms. The order is signed: the byte 0x80 is less than
		// 0x00.
		template <typename T>
		void CompareGreater() { Lanes<T>([](T a, T b, int) { return AsSigned(a) > AsSigned(b) ? static_cast<T>(~T(0)) : T(0); }); }
		template <typename T>
		void CompareEqual() { Lanes<T>([](T a, T b, int) { return a == b ? static_cast<T>(~T(0)) : T(0); }); }
		template <typename T>
		void Max() { Lanes<T>([](T a, T b, int) { return AsSigned(a) > AsSigned(b) ? a : b; }); }
		template <typename T>
		void Min() { Lanes<T>([](T a, T b, int) { return AsSigned(a) < AsSigned(b) ? a : b; }); }

		// The absolute value of each lane of rt, the most negative value giving the most positive.
		template <typename T>
		void Abs()
		{
			GPR_reg* rd = Rd();
			if (!rd)
				return;
			constexpr int N = 16 / sizeof(T);
			T t[N];
			std::memcpy(t, &Rt(), 16);
			for (T& v : t)
			{
				// Widening to 64 bits lets the most negative value be negated. The halfword 0x8000
				// becomes 32768, which saturation limits to 0x7FFF.
				const int64_t x = AsSigned(v);
				v = SaturateSigned<T>(x < 0 ? -x : x);
			}
			std::memcpy(rd, t, 16);
		}
	} // namespace

	void PADDW() { AddWrap<uint32_t>(); }
	void PADDH() { AddWrap<uint16_t>(); }
	void PADDB() { AddWrap<uint8_t>(); }
	void PSUBW() { SubWrap<uint32_t>(); }
	void PSUBH() { SubWrap<uint16_t>(); }
	void PSUBB() { SubWrap<uint8_t>(); }
	void PADDSW() { AddSigned<uint32_t>(); }
	void PADDSH() { AddSigned<uint16_t>(); }
	void PADDSB() { AddSigned<uint8_t>(); }
	void PSUBSW() { SubSigned<uint32_t>(); }
	void PSUBSH() { SubSigned<uint16_t>(); }
	void PSUBSB() { SubSigned<uint8_t>(); }
	void PADDUW() { AddUnsigned<uint32_t>(); }
	void PADDUH() { AddUnsigned<uint16_t>(); }
	void PADDUB() { AddUnsigned<uint8_t>(); }
	void PSUBUW() { SubUnsigned<uint32_t>(); }
	void PSUBUH() { SubUnsigned<uint16_t>(); }
	void PSUBUB() { SubUnsigned<uint8_t>(); }
	void PCGTW() { CompareGreater<uint32_t>(); }
	void PCGTH() { CompareGreater<uint16_t>(); }
	void PCGTB() { CompareGreater<uint8_t>(); }
	void PCEQW() { CompareEqual<uint32_t>(); }
	void PCEQH() { CompareEqual<uint16_t>(); }
	void PCEQB() { CompareEqual<uint8_t>(); }
	void PMAXW() { Max<uint32_t>(); }
	void PMAXH() { Max<uint16_t>(); }
	void PMINW() { Min<uint32_t>(); }
	void PMINH() { Min<uint16_t>(); }
	void PABSW() { Abs<uint32_t>(); }
	void PABSH() { Abs<uint16_t>(); }

	void PADSBH()
	{
		// The lower four halfwords are rs minus rt and the upper four rs plus rt, all wrapping.
		Lanes<uint16_t>([](uint16_t a, uint16_t b, int i) { return static_cast<uint16_t>(i < 4 ? a - b : a + b); });
	}

	void PEXT5()
	{
		if (GPR_reg* rd = Rd())
		{
			const GPR_reg t = Rt();
			for (int i = 0; i < 4; i++)
			{
				const uint32_t w = t.UL[i];
				// Spreads the three 5-bit fields and the top bit of the low halfword over four
				// bytes. Each field lands in the upper five bits of its byte with zeros below, so
				// 0x7FFF becomes 0x00F8F8F8 and bit 15 moves to bit 31. The upper halfword of the
				// source is ignored.
				rd->UL[i] = ((w << 3) & 0xF8) | ((w << 6) & 0xF800) | ((w << 9) & 0xF80000) | ((w << 16) & 0x80000000);
			}
		}
	}

	void PPAC5()
	{
		if (GPR_reg* rd = Rd())
		{
			const GPR_reg t = Rt();
			for (int i = 0; i < 4; i++)
			{
				const uint32_t w = t.UL[i];
				// Reverses the packing of PEXT5 by keeping the top five bits of the three lower
				// bytes and bit 31. The low three bits are dropped without rounding: 0x00FFFFFF
				// gives 0x7FFF. The upper halfword of each word becomes zero.
				rd->UL[i] = ((w >> 3) & 0x1F) | ((w >> 6) & 0x3E0) | ((w >> 9) & 0x7C00) | ((w >> 16) & 0x8000);
			}
		}
	}

	// ---- Rearrangements ---------------------------------------------------------------------------

	namespace
	{
		// rd <- the result of build(rs, rt, result), built from copies so that rd may name rs or rt.
		template <typename Build>
		void Rearrange(Build build)
		{
			if (GPR_reg* rd = Rd())
			{
				const GPR_reg s = Rs(), t = Rt();
				// The result is complete before rd is assigned, which matters because lanes move
				// to other positions and an early write could hit a source lane not yet read.
				GPR_reg r{};
				build(s, t, r);
				*rd = r;
			}
		}

		// Halfwords of rt picked by index: result.h[i] = rt.h[order[i]].
		void PickHalfwords(const int (&order)[8])
		{
			Rearrange([&](const GPR_reg&, const GPR_reg& t, GPR_reg& r) {
				for (int i = 0; i < 8; i++)
					r.US[i] = t.US[order[i]];
			});
		}

		void PickWords(const int (&order)[4])
		{
			Rearrange([&](const GPR_reg&, const GPR_reg& t, GPR_reg& r) {
				for (int i = 0; i < 4; i++)
					r.UL[i] = t.UL[order[i]];
			});
		}
	} // namespace

	void PEXTLW()
	{
		// Interleaves the lower halves with rt in the even lanes and rs in the odd ones, giving
		// t0, s0, t1, s1 from lane 0 upward. The halfword and byte forms keep the same order, and
		// the upper forms start at the middle lane.
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			for (int i = 0; i < 2; i++)
			{
				r.UL[2 * i] = t.UL[i];
				r.UL[2 * i + 1] = s.UL[i];
			}
		});
	}

	void PEXTUW()
	{
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			for (int i = 0; i < 2; i++)
			{
				r.UL[2 * i] = t.UL[i + 2];
				r.UL[2 * i + 1] = s.UL[i + 2];
			}
		});
	}

	void PEXTLH()
	{
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			for (int i = 0; i < 4; i++)
			{
				r.US[2 * i] = t.US[i];
				r.US[2 * i + 1] = s.US[i];
			}
		});
	}

	void PEXTUH()
	{
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			for (int i = 0; i < 4; i++)
			{
				r.US[2 * i] = t.US[i + 4];
				r.US[2 * i + 1] = s.US[i + 4];
			}
		});
	}

	void PEXTLB()
	{
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			for (int i = 0; i < 8; i++)
			{
				r.UC[2 * i] = t.UC[i];
				r.UC[2 * i + 1] = s.UC[i];
			}
		});
	}

	void PEXTUB()
	{
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			for (int i = 0; i < 8; i++)
			{
				r.UC[2 * i] = t.UC[i + 8];
				r.UC[2 * i + 1] = s.UC[i + 8];
			}
		});
	}

	void PPACW()
	{
		// Packing keeps the even-numbered lanes of each source, which amounts to truncating each
		// pair to its lower lane. Those of rt fill the lower half and those of rs the upper half.
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			r.UL[0] = t.UL[0];
			r.UL[1] = t.UL[2];
			r.UL[2] = s.UL[0];
			r.UL[3] = s.UL[2];
		});
	}

	void PPACH()
	{
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			for (int i = 0; i < 4; i++)
			{
				r.US[i] = t.US[2 * i];
				r.US[i + 4] = s.US[2 * i];
			}
		});
	}

	void PPACB()
	{
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			for (int i = 0; i < 8; i++)
			{
				r.UC[i] = t.UC[2 * i];
				r.UC[i + 8] = s.UC[2 * i];
			}
		});
	}

	void PINTH()
	{
		// Pairs the lower halfwords of rt with the upper halfwords of rs: t0, s4, t1, s5 and so
		// on.
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			for (int i = 0; i < 4; i++)
			{
				r.US[2 * i] = t.US[i];
				r.US[2 * i + 1] = s.US[i + 4];
			}
		});
	}

	void PINTEH()
	{
		// Even halfwords of both sources alternate, so word i of the result holds halfword 2i of
		// rt below halfword 2i of rs.
		Rearrange([](const GPR_reg& s, const GPR_reg& t, GPR_reg& r) {
			for (int i = 0; i < 4; i++)
			{
				r.US[2 * i] = t.US[2 * i];
				r.US[2 * i + 1] = s.US[2 * i];
			}
		});
	}

	// The tables list source lanes by destination. The halfword tables repeat one pattern in both
	// halves, so no halfword crosses the middle of the register.
	void PEXEH() { PickHalfwords({2, 1, 0, 3, 6, 5, 4, 7}); }
	void PEXCH() { PickHalfwords({0, 2, 1, 3, 4, 6, 5, 7}); }
	void PREVH() { PickHalfwords({3, 2, 1, 0, 7, 6, 5, 4}); }
	void PEXEW() { PickWords({2, 1, 0, 3}); }
	void PEXCW() { PickWords({0, 2, 1, 3}); }
	// Rotates the lower three words down by one place, with word 0 moving to place 2 and word 3
	// staying.
	void PROT3W() { PickWords({1, 2, 0, 3}); }

	// Funnel shift of rs:rt right by SA bytes. The byte count is taken modulo 16, so a count stored
	// unmasked by MTSA still only ever combines bits of the two sources.
	void QFSRV()
	{
		if (GPR_reg* rd = Rd())
		{
			const GPR_reg s = Rs(), t = Rt();
			const uint32_t bits = (cpuRegs.sa & 15) * 8;
			// The four doublewords form one 256-bit value with rt at the bottom. The bit count is
			// at most 120, so word is 0 or 1 and the highest index read, i + word + 1, is 3.
			const uint64_t v[4] = {t.UD[0], t.UD[1], s.UD[0], s.UD[1]};
			const uint32_t word = bits / 64, shift = bits % 64;
			for (uint32_t i = 0; i < 2; i++)
			{
				const uint64_t low = v[i + word] >> shift;
				// A shift of 64 is undefined on the host, so a multiple of 64 takes nothing from
				// the next doubleword. For 9 bytes, word is 1 and shift 8: each result joins the
				// upper 56 bits of one doubleword with the low 8 of the next.
				const uint64_t high = shift ? v[i + word + 1] << (64 - shift) : 0;
				rd->UD[i] = low | high;
			}
		}
	}

	// ---- Word multiplies, divides and multiply-adds (lanes on words 0 and 2) ------------------------

	namespace
	{
		struct Quotient
		{
			uint32_t q, r;
		};

		// Signed 32-bit division with the console's answers for a zero divisor and for the one
		// quotient that does not fit; the host never divides in those cases.
		Quotient DivideSigned(uint32_t dividend, uint32_t divisor)
		{
			const int32_t n = static_cast<int32_t>(dividend);
			const int32_t d = static_cast<int32_t>(divisor);
			// Must stand before the plain division, since the host has no defined result for this
			// pair.
			if (n == INT32_MIN && d == -1)
				return {0x80000000u, 0};
			if (d == 0)
				return {n < 0 ? 1u : 0xFFFFFFFFu, dividend};
			return {static_cast<uint32_t>(n / d), static_cast<uint32_t>(n % d)};
		}

		Quotient DivideUnsigned(uint32_t n, uint32_t d)
		{
			if (d == 0)
				return {0xFFFFFFFFu, n};
			return {n / d, n % d};
		}

		// The two word lanes: LO.dk and HI.dk from the low and high words of a 64-bit value, and
		// rd.dk the value itself when there is a destination.
		void SetLane(uint32_t k, uint64_t value, GPR_reg* rd)
		{
			cpuRegs.LO.SD[k] = Sext32(static_cast<uint32_t>(value));
			cpuRegs.HI.SD[k] = Sext32(static_cast<uint32_t>(value >> 32));
			if (rd)
				rd->UD[k] = value;
		}

		// HI of the accumulating word forms: the 64-bit sum divided by 0xFFFFFFFF, truncated.
		uint32_t AccumulatedHigh(uint64_t sum)
		{
			// This is not the same as taking the upper word. A sum of 0xFFFFFFFF gives 1 where a
			// shift by 32 would give 0, and a sum of -1 gives 0 where the shift would give all
			// ones.
			return static_cast<uint32_t>(static_cast<int64_t>(sum) / static_cast<int64_t>(0xFFFFFFFF));
		}
	} // namespace

	void PMULTW()
	{
		const GPR_reg s = Rs(), t = Rt();
		GPR_reg* rd = Rd();
		for (uint32_t k = 0; k < 2; k++)
			SetLane(k, static_cast<uint64_t>(Sext32(s.UL[2 * k]) * Sext32(t.UL[2 * k])), rd);
	}

	void PMULTUW()
	{
		const GPR_reg s = Rs(), t = Rt();
		GPR_reg* rd = Rd();
		for (uint32_t k = 0; k < 2; k++)
			SetLane(k, static_cast<uint64_t>(s.UL[2 * k]) * t.UL[2 * k], rd);
	}

	void PMADDUW()
	{
		const GPR_reg s = Rs(), t = Rt();
		GPR_reg* rd = Rd();
		for (uint32_t k = 0; k < 2; k++)
		{
			// Lane k accumulates on word 2k of HI and LO. Writing lane 0 touches only words 0 and
			// 1, so lane 1 still finds its own accumulator intact.
			const uint64_t acc = (static_cast<uint64_t>(cpuRegs.HI.UL[2 * k]) << 32) | cpuRegs.LO.UL[2 * k];
			SetLane(k, acc + static_cast<uint64_t>(s.UL[2 * k]) * t.UL[2 * k], rd);
		}
	}

	void PMADDW()
	{
		const GPR_reg s = Rs(), t = Rt();
		GPR_reg* rd = Rd();
		for (uint32_t k = 0; k < 2; k++)
		{
			const uint32_t a = s.UL[2 * k], b = t.UL[2 * k];
			const uint64_t p = static_cast<uint64_t>(Sext32(a) * Sext32(b));
			// LO is left out of this sum and added separately below, so a carry out of the low
			// words never reaches HI.
			uint64_t sum = (static_cast<uint64_t>(cpuRegs.HI.UL[2 * k]) << 32) + p;
			const uint32_t magnitude = b & 0x7FFFFFFF;
			// The condition holds for rt words 0, 0x80000000, 0x7FFFFFFF and 0xFFFFFFFF when rs
			// differs from rt. The adjustment can affect HI only, because the low word is taken
			// from the unadjusted product.
			if ((magnitude == 0 || magnitude == 0x7FFFFFFF) && a != b)
				sum += 0x70000000;
			const uint32_t lo = static_cast<uint32_t>(p) + cpuRegs.LO.UL[2 * k];
			SetLane(k, (static_cast<uint64_t>(AccumulatedHigh(sum)) << 32) | lo, rd);
		}
	}

	void PMSUBW()
	{
		const GPR_reg s = Rs(), t = Rt();
		GPR_reg* rd = Rd();
		for (uint32_t k = 0; k < 2; k++)
		{
			const uint64_t p = static_cast<uint64_t>(Sext32(s.UL[2 * k]) * Sext32(t.UL[2 * k]));
			// As in PMADDW, HI and LO are computed apart: LO wraps at 32 bits and its borrow is
			// not passed to HI. There is no operand-dependent adjustment here.
			const uint64_t difference = (static_cast<uint64_t>(cpuRegs.HI.UL[2 * k]) << 32) - p;
			const uint32_t lo = cpuRegs.LO.UL[2 * k] - static_cast<uint32_t>(p);
			SetLane(k, (static_cast<uint64_t>(AccumulatedHigh(difference)) << 32) | lo, rd);
		}
	}

	void PDIVW()
	{
		const GPR_reg s = Rs(), t = Rt();
		for (uint32_t k = 0; k < 2; k++)
		{
			const Quotient d = DivideSigned(s.UL[2 * k], t.UL[2 * k]);
			cpuRegs.LO.SD[k] = Sext32(d.q);
			cpuRegs.HI.SD[k] = Sext32(d.r);
		}
	}

	void PDIVUW()
	{
		const GPR_reg s = Rs(), t = Rt();
		for (uint32_t k = 0; k < 2; k++)
		{
			const Quotient d = DivideUnsigned(s.UL[2 * k], t.UL[2 * k]);
			cpuRegs.LO.SD[k] = Sext32(d.q);
			cpuRegs.HI.SD[k] = Sext32(d.r);
		}
	}

	void PDIVBW()
	{
		const GPR_reg s = Rs();
		// One signed halfword of rt divides all four words of rs, so 0xFFFF acts as -1.
		// DivideSigned covers a zero divisor and the overflowing quotient for each word.
		const uint32_t divisor = static_cast<uint32_t>(Sext32(static_cast<uint32_t>(static_cast<int16_t>(Rt().US[0]))));
		for (int i = 0; i < 4; i++)
		{
			const Quotient d = DivideSigned(s.UL[i], divisor);
			// All four words are in use here, so results are stored as plain words with no sign
			// extension over a neighbour.
			cpuRegs.LO.UL[i] = d.q;
			cpuRegs.HI.UL[i] = d.r;
		}
	}

	// ---- Halfword multiplies -----------------------------------------------------------------------

	namespace
	{
		// The eight 32-bit products of the signed halfwords of rs and rt.
		struct Products
		{
			uint32_t p[8];
		};

		Products HalfwordProducts()
		{
			const GPR_reg s = Rs(), t = Rt();
			Products r;
			// Even -32768 times -32768 is 0x40000000 and fits. Products are kept unsigned so that
			// the later sums and differences wrap instead of overflowing.
			for (int i = 0; i < 8; i++)
				r.p[i] = static_cast<uint32_t>(static_cast<int32_t>(s.SS[i]) * static_cast<int32_t>(t.SS[i]));
			return r;
		}

		// Writes HI and LO word by word, then rd's four words when there is a destination.
		void SetHalfwordResults(const uint32_t (&lo)[4], const uint32_t (&hi)[4], const uint32_t (&rd)[4])
		{
			for (int i = 0; i < 4; i++)
			{
				cpuRegs.LO.UL[i] = lo[i];
				cpuRegs.HI.UL[i] = hi[i];
			}
			if (GPR_reg* d = Rd())
				for (int i = 0; i < 4; i++)
					d->UL[i] = rd[i];
		}

		template <typename Op>
		void AccumulateHalfwords(Op op)
		{
			const Products m = HalfwordProducts();
			const uint32_t* p = m.p;
			// LO takes products 0, 1, 4 and 5, and HI takes 2, 3, 6 and 7. The new values are
			// collected in arrays before SetHalfwordResults overwrites the accumulators they were
			// built from.
			const uint32_t lo[4] = {op(cpuRegs.LO.UL[0], p[0]), op(cpuRegs.LO.UL[1], p[1]), op(cpuRegs.LO.UL[2], p[4]),
				op(cpuRegs.LO.UL[3], p[5])};
			const uint32_t hi[4] = {op(cpuRegs.HI.UL[0], p[2]), op(cpuRegs.HI.UL[1], p[3]), op(cpuRegs.HI.UL[2], p[6]),
				op(cpuRegs.HI.UL[3], p[7])};
			// The destination shows the even products' accumulators only; the odd ones remain
			// reachable through HI and LO.
			SetHalfwordResults(lo, hi, {lo[0], hi[0], lo[2], hi[2]});
		}
	} // namespace

	void PMULTH()
	{
		const Products m = HalfwordProducts();
		const uint32_t* p = m.p;
		SetHalfwordResults({p[0], p[1], p[4], p[5]}, {p[2], p[3], p[6], p[7]}, {p[0], p[2], p[4], p[6]});
	}

	void PMADDH() { AccumulateHalfwords([](uint32_t acc, uint32_t p) { return acc + p; }); }
	void PMSUBH() { AccumulateHalfwords([](uint32_t acc, uint32_t p) { return acc - p; }); }

	void PHMADH()
	{
		const Products m = HalfwordProducts();
		const uint32_t* p = m.p;
		// Neighbouring products are added in pairs. The even words of LO and HI receive the sums,
		// the odd words the odd product by itself, and rd the four sums in order.
		SetHalfwordResults({p[0] + p[1], p[1], p[4] + p[5], p[5]}, {p[2] + p[3], p[3], p[6] + p[7], p[7]},
			{p[0] + p[1], p[2] + p[3], p[4] + p[5], p[6] + p[7]});
	}

	void PHMSBH()
	{
		const Products m = HalfwordProducts();
		const uint32_t* p = m.p;
		// Each pair gives the odd product minus the even one. The odd words of LO and HI hold the
		// bitwise complement of the odd product, not the product as in PHMADH.
		SetHalfwordResults({p[1] - p[0], ~p[1], p[5] - p[4], ~p[5]}, {p[3] - p[2], ~p[3], p[7] - p[6], ~p[7]},
			{p[1] - p[0], p[3] - p[2], p[5] - p[4], p[7] - p[6]});
	}

	// ---- HI/LO as packed fields --------------------------------------------------------------------

	namespace
	{
		// A signed 64-bit HI:LO pair clamped to 32 bits and sign-extended.
		uint64_t SaturateWord(uint32_t hi, uint32_t lo)
		{
			const int64_t v = static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
			// Values inside the range are fully described by the low word, so sign-extending it is
			// exact. HI 0 with LO 0x80000000 is 2^31 and is limited to 0x7FFFFFFF.
			if (v >= 0x7FFFFFFF)
				return 0x7FFFFFFF;
			if (v <= -0x80000000LL)
				return 0xFFFFFFFF80000000ull;
			return static_cast<uint64_t>(Sext32(lo));
		}

		// The word is read as signed first, so 0xFFFF0000, which is -65536, saturates to 0x8000.
		uint16_t SaturateHalf(uint32_t w) { return SaturateSigned<uint16_t>(static_cast<int32_t>(w)); }
	} // namespace

	void PMFHL()
	{
		GPR_reg* rd = Rd();
		if (!rd)
			return;
		const GPR_reg hi = cpuRegs.HI, lo = cpuRegs.LO;
		// The shift-amount field selects the layout. A value without a case leaves rd unchanged.
		switch (Sa())
		{
			case 0: // LW
				rd->UL[0] = lo.UL[0];
				rd->UL[1] = hi.UL[0];
				rd->UL[2] = lo.UL[2];
				rd->UL[3] = hi.UL[2];
				break;
			case 1: // UW
				rd->UL[0] = lo.UL[1];
				rd->UL[1] = hi.UL[1];
				rd->UL[2] = lo.UL[3];
				rd->UL[3] = hi.UL[3];
				break;
			case 2: // SLW
				rd->UD[0] = SaturateWord(hi.UL[0], lo.UL[0]);
				rd->UD[1] = SaturateWord(hi.UL[2], lo.UL[2]);
				break;
			case 3: // LH
			{
				// Takes the low halfword of each word without saturation, two from LO and then two
				// from HI for each half of rd.
				const uint16_t h[8] = {lo.US[0], lo.US[2], hi.US[0], hi.US[2], lo.US[4], lo.US[6], hi.US[4], hi.US[6]};
				std::memcpy(rd->US, h, sizeof(h));
				break;
			}
			case 4: // SH
			{
				// Same LO, LO, HI, HI order as the case above, but each whole word is clamped to a
				// signed halfword instead of cut.
				const uint32_t w[8] = {lo.UL[0], lo.UL[1], hi.UL[0], hi.UL[1], lo.UL[2], lo.UL[3], hi.UL[2], hi.UL[3]};
				for (int i = 0; i < 8; i++)
					rd->US[i] = SaturateHalf(w[i]);
				break;
			}
			default:
				break;
		}
	}

	void PMTHL()
	{
		// Only the layout numbered 0 is accepted; other values change nothing.
		if (Sa() != 0)
			return;
		const GPR_reg s = Rs();
		// Undoes layout 0 of PMFHL. Words 1 and 3 of LO and HI keep their old contents, so the
		// doublewords are not sign-extended here.
		cpuRegs.LO.UL[0] = s.UL[0];
		cpuRegs.HI.UL[0] = s.UL[1];
		cpuRegs.LO.UL[2] = s.UL[2];
		cpuRegs.HI.UL[2] = s.UL[3];
	}
} // namespace R5900::Interpreter::OpcodeImpl
