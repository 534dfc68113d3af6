// Interpreter bodies of the MMI instructions: the second multiply pipeline, the accumulating
// multiplies, the 128-bit moves and logic, and the parallel shifts. Every 32-bit result is stored
// sign-extended into its doubleword, also for the unsigned forms.

#include "core/EE/R5900InterpreterBodies.h"
#include "core/R5900.h"

#include <bit>
#include <cstdint>

namespace R5900::Interpreter::OpcodeImpl
{
	namespace
	{
		// A live reference into the register file, so a write to rd shows through it when both
		// fields name the same register.
		GPR_reg& Rs() { return cpuRegs.GPR[CodeRs(cpuRegs.code)]; }
		GPR_reg& Rt() { return cpuRegs.GPR[CodeRt(cpuRegs.code)]; }
		uint32_t RdIndex() { return CodeRd(cpuRegs.code); }
		int64_t Sext32(uint32_t v) { return static_cast<int32_t>(v); }

		// Stores a 64-bit multiply-accumulate result into the pipeline's HI/LO doublewords.
		void SetPipe(uint32_t pipe, uint64_t value)
		{
			// Pipeline 0 owns the low doublewords of HI and LO, pipeline 1 the high ones.
			cpuRegs.LO.SD[pipe] = Sext32(static_cast<uint32_t>(value));
			cpuRegs.HI.SD[pipe] = Sext32(static_cast<uint32_t>(value >> 32));
			// The destination also receives LO, in its low doubleword only; register 0 is never
			// written.
			if (RdIndex() != 0)
				cpuRegs.GPR[RdIndex()].SD[0] = cpuRegs.LO.SD[pipe];
		}

		uint64_t Accumulator(uint32_t pipe)
		{
			// Word 0 or 2 is the low half of the pipeline's doubleword. The sign copies in words 1
			// and 3 must stay out of the sum.
			const uint32_t w = pipe * 2;
			return (static_cast<uint64_t>(cpuRegs.HI.UL[w]) << 32) | cpuRegs.LO.UL[w];
		}

		// The product of two sign-extended words fits in 64 signed bits. It is returned unsigned
		// so that the accumulating add wraps instead of overflowing.
		uint64_t SignedProduct() { return static_cast<uint64_t>(Sext32(Rs().UL[0]) * Sext32(Rt().UL[0])); }
		uint64_t UnsignedProduct() { return static_cast<uint64_t>(Rs().UL[0]) * Rt().UL[0]; }

		// The one-operand, logic and shift forms do nothing without a destination.
		GPR_reg* Rd() { return RdIndex() != 0 ? &cpuRegs.GPR[RdIndex()] : nullptr; }
	} // namespace

	// The carry passes from LO to HI: with HI 0, LO 0xFFFFFFFF and a product of 1, the sum
	// 0x100000000 leaves LO 0 and HI 1.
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
		// The true quotient, 2^31, does not fit in an int32_t, and the C++ division would be
		// undefined, so the case is settled before dividing.
		if (n == INT32_MIN && d == -1)
		{
			q = INT32_MIN;
			r = 0;
		}
		else if (d == 0)
		{
			// Division by zero raises nothing: 7 / 0 gives LO -1 and HI 7, -7 / 0 gives LO 1 and
			// HI -7.
			q = n < 0 ? 1 : -1;
			r = n;
		}
		else
		{
			// C++ division truncates towards zero and the remainder takes the dividend's sign: -7
			// / 2 gives -3 and -1.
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
			cpuRegs.HI.SD[1] = Sext32(n);
			return;
		}
		cpuRegs.LO.SD[1] = Sext32(n / d);
		cpuRegs.HI.SD[1] = Sext32(n % d);
	}

	void MFHI1()
	{
		// The high doubleword of rd keeps its old value, unlike in PMFHI, which copies all 128
		// bits.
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
			// Both halves are read before either is written: with rd equal to rs, storing the low
			// half first would destroy the source of the high one.
			const uint64_t low = Rt().UD[0], high = Rs().UD[0];
			rd->UD[0] = low;
			rd->UD[1] = high;
		}
	}

	void PCPYUD()
	{
		if (GPR_reg* rd = Rd())
		{
			// Here rs supplies the low half and rt the high one, the reverse of PCPYLD.
			const uint64_t low = Rs().UD[1], high = Rt().UD[1];
			rd->UD[0] = low;
			rd->UD[1] = high;
		}
	}

	void PCPYH()
	{
		if (GPR_reg* rd = Rd())
		{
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
				// Inverts a negative word, so the leading bits equal to the sign become zeros and
				// the top bit is always 0. 0xFFFF0000 becomes 0x0000FFFF, whose 16 leading zeros
				// less the sign bit itself give 15; a zero word gives 31.
				const uint32_t x = w ^ static_cast<uint32_t>(static_cast<int32_t>(w) >> 31);
				rd->UL[i] = static_cast<uint32_t>(std::countl_zero(x)) - 1;
			}
		}
	}

	namespace
	{
		uint32_t Sa() { return CodeSa(cpuRegs.code); }

		// Shifts eight halfwords by the instruction's constant amount, of which only the low four
		// bits count: 17 shifts by 1.
		template <typename Op>
		void Halfwords(Op op)
		{
			if (GPR_reg* rd = Rd())
			{
				const GPR_reg t = Rt();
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

		// Only words 0 and 2 of rt are shifted, each by the low five bits of the same word of rs.
		// Each result fills a whole doubleword, so words 1 and 3 of rd end up as sign copies.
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
		uint32_t ShiftArith(uint32_t v, uint32_t n) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> n); }
	} // namespace

	// The halfword is promoted to int before the shift; the cast back drops the bits that moved
	// past bit 15.
	void PSLLH() { Halfwords([](uint16_t v, uint32_t n) { return static_cast<uint16_t>(v << n); }); }
	void PSRLH() { Halfwords([](uint16_t v, uint32_t n) { return static_cast<uint16_t>(v >> n); }); }
	// The signed cast must come before the shift for the sign to be copied in: 0x8000 shifted by 4
	// gives 0xF800, not 0x0800.
	void PSRAH() { Halfwords([](uint16_t v, uint32_t n) { return static_cast<uint16_t>(static_cast<int16_t>(v) >> n); }); }
	void PSLLW() { Words(ShiftLeft); }
	void PSRLW() { Words(ShiftRight); }
	void PSRAW() { Words(ShiftArith); }
	void PSLLVW() { VariableWords(ShiftLeft); }
	void PSRLVW() { VariableWords(ShiftRight); }
	void PSRAVW() { VariableWords(ShiftArith); }
} // namespace R5900::Interpreter::OpcodeImpl
