// The R5900's floating-point coprocessor as the interpreter executes it. The unit is not IEEE 754: it
// has no infinities, NaNs or denormals, so operands are clamped before use, results after, and the
// flags of FCR31 follow the unit's own rules. Host arithmetic runs under the CPU thread's SSE control
// word; this file is built without fast-math and with rounding-mode-aware code generation so that the
// host operations are the ones written here, rounded as the control word says.

#include "common/Console.h"
#include "core/EE/interpreter/R5900Interpreter.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/EE/memory/vtlb.h"
#include "core/InstructionFields.h"
#include "core/R5900.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace R5900::Interpreter::OpcodeImpl
{
	namespace
	{
		// The S-prefixed bits are sticky: instructions here set them beside I, D, O or U, but none
		// of them leaves one cleared, so they last until CTC1 overwrites the register.
		constexpr uint32_t FLAG_C = 0x00800000;
		constexpr uint32_t FLAG_I = 0x00020000, FLAG_SI = 0x40;
		constexpr uint32_t FLAG_D = 0x00010000, FLAG_SD = 0x20;
		constexpr uint32_t FLAG_O = 0x00008000, FLAG_SO = 0x10;
		constexpr uint32_t FLAG_U = 0x00004000, FLAG_SU = 0x08;
		constexpr uint32_t SIGN = 0x80000000u;
		constexpr uint32_t MAX_FINITE = 0x7F7FFFFFu;

		uint32_t& FCR31() { return eeFpuRegs.FCR[31]; }
		uint32_t Fs() { return InstructionFields::Fs(cpuRegs.code); }
		uint32_t Ft() { return InstructionFields::Ft(cpuRegs.code); }
		uint32_t Fd() { return InstructionFields::Fd(cpuRegs.code); }
		uint32_t Exponent(uint32_t x) { return (x >> 23) & 0xFF; }

		float AsFloat(uint32_t x) { return std::bit_cast<float>(x); }
		uint32_t AsBits(float f) { return std::bit_cast<uint32_t>(f); }

		// Exponent 255 becomes the largest finite value and exponent 0 becomes zero, both with the
		// sign kept. The host NaN 0x7FC00000 turns into 0x7F7FFFFF, and the denormal 0x80000001
		// into 0x80000000.
		uint32_t ClampBits(uint32_t x)
		{
			const uint32_t e = Exponent(x);
			if (e == 255)
				return (x & SIGN) | MAX_FINITE;
			if (e == 0)
				return x & SIGN;
			return x;
		}

		float Clamp(uint32_t x) { return AsFloat(ClampBits(x)); }

		// Testing for infinity is enough, because adding, subtracting or multiplying clamped
		// operands cannot give a NaN. An exact zero has no mantissa bits, so it takes the last
		// branch and does not count as an underflow.
		void CheckWithFlags(uint32_t& dest)
		{
			const uint32_t r = dest;
			if ((r & ~SIGN) == 0x7F800000u)
			{
				dest = (r & SIGN) | MAX_FINITE;
				FCR31() |= FLAG_O | FLAG_SO;
			}
			else if (Exponent(r) == 0 && (r & 0x007FFFFFu) != 0)
			{
				dest = r & SIGN;
				FCR31() = (FCR31() & ~(FLAG_O | FLAG_U | FLAG_SU)) | FLAG_U | FLAG_SU;
			}
			else
				FCR31() &= ~(FLAG_O | FLAG_U);
		}

		// Same replacement as CheckWithFlags for the divide forms, which leave O and U as an
		// earlier instruction set them.
		void CheckWithoutFlags(uint32_t& dest)
		{
			const uint32_t r = dest;
			if ((r & ~SIGN) == 0x7F800000u)
				dest = (r & SIGN) | MAX_FINITE;
			else if (Exponent(r) == 0 && (r & 0x007FFFFFu) != 0)
				dest = r & SIGN;
		}

		uint32_t& FPR(uint32_t n) { return eeFpuRegs.FPR[n]; }

		template <typename Op>
		void Arithmetic(uint32_t& dest, Op op)
		{
			// The result is computed from operand values before the store, so fd may name fs or
			// ft.
			dest = AsBits(op(Clamp(FPR(Fs())), Clamp(FPR(Ft()))));
			CheckWithFlags(dest);
		}

		// The program counter already stands on the delay slot here, which is why the likely forms
		// skip that slot by adding 4. The shift is done unsigned, so an offset of -1 becomes
		// 0xFFFFFFFC and wraps to one instruction back.
		uint32_t BranchTarget() { return cpuRegs.pc + (static_cast<uint32_t>(CodeImm(cpuRegs.code)) << 2); }
		bool Condition() { return (FCR31() & FLAG_C) != 0; }

		uint32_t Address() { return cpuRegs.GPR[CodeRs(cpuRegs.code)].UL[0] + static_cast<uint32_t>(CodeImm(cpuRegs.code)); }
	} // namespace

	// --- Moves ---------------------------------------------------------------------------------

	void MFC1()
	{
		const uint32_t rt = CodeRt(cpuRegs.code);
		// Register 0 must keep reading as zero, so it is never written. Otherwise the word is
		// sign-extended: 0xBF800000 arrives as 0xFFFFFFFFBF800000, and the upper doubleword keeps
		// its value.
		if (rt != 0)
			cpuRegs.GPR[rt].SD[0] = static_cast<int32_t>(FPR(Fs()));
	}

	void MTC1() { FPR(Fs()) = cpuRegs.GPR[CodeRt(cpuRegs.code)].UL[0]; }

	void CFC1()
	{
		const uint32_t rt = CodeRt(cpuRegs.code);
		if (rt == 0)
			return;
		const uint32_t fs = Fs();
		// Register 0 answers a fixed value and 31 the live flags; other control registers read as
		// zero.
		cpuRegs.GPR[rt].SD[0] = fs == 0 ? 0x2E00 : fs == 31 ? static_cast<int32_t>(FCR31()) : 0;
	}

	void CTC1()
	{
		// Writes to control registers other than 31 are dropped.
		if (Fs() == 31)
			FCR31() = cpuRegs.GPR[CodeRt(cpuRegs.code)].UL[0];
	}

	// --- Branches ------------------------------------------------------------------------------

	void BC1F()
	{
		if (!Condition())
			cpuInterpBranchTo(BranchTarget());
	}

	void BC1T()
	{
		if (Condition())
			cpuInterpBranchTo(BranchTarget());
	}

	void BC1FL()
	{
		// In the likely forms the delay slot runs only if the branch is taken; otherwise stepping
		// the counter over it cancels that instruction.
		if (!Condition())
			cpuInterpBranchTo(BranchTarget());
		else
			cpuRegs.pc += 4;
	}

	void BC1TL()
	{
		if (Condition())
			cpuInterpBranchTo(BranchTarget());
		else
			cpuRegs.pc += 4;
	}

	// --- Memory --------------------------------------------------------------------------------

	void LWC1()
	{
		const uint32_t address = Address();
		// A misaligned address is logged and the load abandoned, leaving ft unchanged.
		if (address & 3)
		{
			Console::Error("FPU (LWC1 Opcode): Invalid Unaligned Memory Address");
			return;
		}
		FPR(Ft()) = vtlb_Read32(address);
	}

	void SWC1()
	{
		const uint32_t address = Address();
		if (address & 3)
		{
			Console::Error("FPU (SWC1 Opcode): Invalid Unaligned Memory Address");
			return;
		}
		vtlb_Write32(address, FPR(Ft()));
	}

	// --- Arithmetic ----------------------------------------------------------------------------

	void ADD_S() { Arithmetic(FPR(Fd()), [](float a, float b) { return a + b; }); }
	void SUB_S() { Arithmetic(FPR(Fd()), [](float a, float b) { return a - b; }); }
	void MUL_S() { Arithmetic(FPR(Fd()), [](float a, float b) { return a * b; }); }
	void ADDA_S() { Arithmetic(eeFpuRegs.ACC, [](float a, float b) { return a + b; }); }
	void SUBA_S() { Arithmetic(eeFpuRegs.ACC, [](float a, float b) { return a - b; }); }
	void MULA_S() { Arithmetic(eeFpuRegs.ACC, [](float a, float b) { return a * b; }); }

	void MADD_S()
	{
		// The product is clamped before the addition, so an overflowing product enters the sum as
		// the largest finite value and an ACC of opposite sign can still pull the result down.
		// Only the final sum decides O and U.
		const float p = Clamp(AsBits(Clamp(FPR(Fs())) * Clamp(FPR(Ft()))));
		uint32_t& dest = FPR(Fd());
		dest = AsBits(Clamp(eeFpuRegs.ACC) + p);
		CheckWithFlags(dest);
	}

	void MSUB_S()
	{
		const float p = Clamp(AsBits(Clamp(FPR(Fs())) * Clamp(FPR(Ft()))));
		uint32_t& dest = FPR(Fd());
		dest = AsBits(Clamp(eeFpuRegs.ACC) - p);
		CheckWithFlags(dest);
	}

	void MADDA_S()
	{
		// Unlike MADD_S, the product goes in unclamped. If it overflows to infinity, a finite ACC
		// cannot bring it back, and the check stores the largest finite value and sets O.
		eeFpuRegs.ACC = AsBits(AsFloat(eeFpuRegs.ACC) + Clamp(FPR(Fs())) * Clamp(FPR(Ft())));
		CheckWithFlags(eeFpuRegs.ACC);
	}

	void MSUBA_S()
	{
		eeFpuRegs.ACC = AsBits(AsFloat(eeFpuRegs.ACC) - Clamp(FPR(Fs())) * Clamp(FPR(Ft())));
		CheckWithFlags(eeFpuRegs.ACC);
	}

	void DIV_S()
	{
		// Both operands are copied first because dest may be the same register as either of them.
		const uint32_t fs = FPR(Fs());
		const uint32_t ft = FPR(Ft());
		uint32_t& dest = FPR(Fd());
		if (Exponent(ft) == 0)
		{
			FCR31() |= Exponent(fs) == 0 ? (FLAG_I | FLAG_SI) : (FLAG_D | FLAG_SD);
			dest = ((fs ^ ft) & SIGN) | MAX_FINITE;
			return;
		}
		const uint32_t ft_limited = Exponent(ft) == 255 ? (ft & SIGN) | MAX_FINITE : ft;
		dest = AsBits(Clamp(fs) / AsFloat(ft_limited));
		CheckWithoutFlags(dest);
	}

	void SQRT_S()
	{
		const uint32_t ft = FPR(Ft());
		uint32_t& dest = FPR(Fd());
		FCR31() &= ~(FLAG_I | FLAG_D);
		if (Exponent(ft) == 0)
			dest = ft & SIGN;
		else if (ft & SIGN)
		{
			FCR31() |= FLAG_I | FLAG_SI;
			dest = AsBits(std::sqrt(std::fabs(Clamp(ft))));
		}
		else
			dest = AsBits(std::sqrt(Clamp(ft)));
	}

	void RSQRT_S()
	{
		const uint32_t fs = FPR(Fs());
		const uint32_t ft = FPR(Ft());
		uint32_t& dest = FPR(Fd());
		FCR31() &= ~(FLAG_I | FLAG_D);
		if (Exponent(ft) == 0)
		{
			FCR31() |= FLAG_D | FLAG_SD;
			// The sign comes from ft alone; the dividend plays no part when the divisor is zero.
			dest = (ft & SIGN) | MAX_FINITE;
			return;
		}
		if (ft & SIGN)
			FCR31() |= FLAG_I | FLAG_SI;
		dest = AsBits(Clamp(fs) / std::sqrt(std::fabs(Clamp(ft))));
		CheckWithoutFlags(dest);
	}

	// --- Moves, conversions, comparisons -------------------------------------------------------

	void MOV_S() { FPR(Fd()) = FPR(Fs()); }

	void ABS_S()
	{
		// Only the sign bit changes, and the operand is not clamped, so a pattern with exponent
		// 255 passes through as it is. NEG_S works likewise.
		FPR(Fd()) = FPR(Fs()) & ~SIGN;
		FCR31() &= ~(FLAG_O | FLAG_U);
	}

	void NEG_S()
	{
		FPR(Fd()) = FPR(Fs()) ^ SIGN;
		FCR31() &= ~(FLAG_O | FLAG_U);
	}

	void MAX_S()
	{
		// Float bits order like signed integers except when both are negative, where the order
		// reverses. For -1.0 (0xBF800000) and -2.0 (0xC0000000) the smaller integer is 0xBF800000,
		// so min picks -1.0, the larger number.
		const int32_t a = static_cast<int32_t>(FPR(Fs()));
		const int32_t b = static_cast<int32_t>(FPR(Ft()));
		const bool both_negative = a < 0 && b < 0;
		FPR(Fd()) = static_cast<uint32_t>(both_negative ? std::min(a, b) : std::max(a, b));
		FCR31() &= ~(FLAG_O | FLAG_U);
	}

	void MIN_S()
	{
		const int32_t a = static_cast<int32_t>(FPR(Fs()));
		const int32_t b = static_cast<int32_t>(FPR(Ft()));
		const bool both_negative = a < 0 && b < 0;
		FPR(Fd()) = static_cast<uint32_t>(both_negative ? std::max(a, b) : std::min(a, b));
		FCR31() &= ~(FLAG_O | FLAG_U);
	}

	void CVT_S() { FPR(Fd()) = AsBits(static_cast<float>(static_cast<int32_t>(FPR(Fs())))); }

	void CVT_W()
	{
		const uint32_t x = FPR(Fs());
		// An exponent field up to 0x4E800000 means a magnitude below 2^31, so the cast always
		// fits. From 2^31 upward the result saturates by sign, and -2^31 itself correctly gives
		// 0x80000000.
		if ((x & 0x7F800000u) <= 0x4E800000u)
			FPR(Fd()) = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(AsFloat(x))));
		else
			FPR(Fd()) = (x & SIGN) ? 0x80000000u : 0x7FFFFFFFu;
	}

	namespace
	{
		void SetCondition(bool c) { FCR31() = c ? (FCR31() | FLAG_C) : (FCR31() & ~FLAG_C); }
	} // namespace

	void C_F() { SetCondition(false); }
	// Clamping makes every bit pattern comparable: two patterns with exponent 255 and the same
	// sign are equal, and so are +0 and -0.
	void C_EQ() { SetCondition(Clamp(FPR(Fs())) == Clamp(FPR(Ft()))); }
	void C_LT() { SetCondition(Clamp(FPR(Fs())) < Clamp(FPR(Ft()))); }
	void C_LE() { SetCondition(Clamp(FPR(Fs())) <= Clamp(FPR(Ft()))); }
} // namespace R5900::Interpreter::OpcodeImpl
