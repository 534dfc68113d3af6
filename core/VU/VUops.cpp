// Micro instruction bodies and the per-unit dispatch tables.

#include "core/VU/VUops.h"

#include "core/Config.h"
#include "core/VU/VU.h"
#include "core/VU/VUflags.h"

#include <array>

void vuNoOp()
{
}

namespace
{
	constexpr uint32_t SIGN_BIT = 0x80000000;

	struct Word
	{
		uint32_t code;
		uint32_t Ft() const { return (code >> 16) & 0x1F; }
		uint32_t Fs() const { return (code >> 11) & 0x1F; }
		uint32_t Fd() const { return (code >> 6) & 0x1F; }
		uint32_t Bc() const { return code & 3; }
		// Whether component c (0 x ... 3 w) is selected by dest (x bit 24 ... w bit 21).
		bool Writes(int c) const { return (code >> (24 - c)) & 1; }
	};

	enum class Op
	{
		Add,
		Sub,
		Mul,
		MAdd,
		MSub,
	};

	// Where the second operand comes from.
	enum class Src
	{
		Bc, // ft.bc
		I,
		Q,
		Full, // ft.c
	};

	uint32_t ExponentOf(uint32_t value)
	{
		return (value >> 23) & 0xFF;
	}

	// One host operation (or two for the multiply-add forms: the product is rounded on its own).
	template <Op op>
	uint32_t Compute(uint32_t acc, uint32_t a, uint32_t b)
	{
		const float fa = vuAsFloat(a);
		const float fb = vuAsFloat(b);
		if constexpr (op == Op::Add)
			return vuAsBits(fa + fb);
		else if constexpr (op == Op::Sub)
			return vuAsBits(fa - fb);
		else if constexpr (op == Op::Mul)
			return vuAsBits(fa * fb);
		else
		{
			const float product = fa * fb;
			if constexpr (op == Op::MAdd)
				return vuAsBits(vuAsFloat(acc) + product);
			else
				return vuAsBits(vuAsFloat(acc) - product);
		}
	}

	// The arithmetic family: ADD, SUB, MUL, MADD, MSUB with their broadcast, I, Q and full forms.
	// `gap_rule`: ADDi's exponent-gap rule while the game fix asks for it.
	template <int N, Op op, Src src, bool gap_rule = false>
	void Arithmetic()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		VECTOR scratch;
		VECTOR& dst = (w.Fd() != 0) ? vu.VF[w.Fd()] : scratch;
		const VECTOR& fs = vu.VF[w.Fs()];
		const VECTOR& ft = vu.VF[w.Ft()];

		// The single operand is read once, before any component is written.
		uint32_t raw_single = 0;
		if constexpr (src == Src::Bc)
			raw_single = ft.UL[w.Bc()];
		else if constexpr (src == Src::I)
			raw_single = vu.VI[REG_I].UL;
		else if constexpr (src == Src::Q)
			raw_single = vu.VI[REG_Q].UL;
		const uint32_t single = vuOperand(raw_single);
		const bool use_gap_rule = gap_rule && EmuConfig.Gamefixes.VuAddSubHack;

		for (int c = 0; c < 4; c++)
		{
			if (!w.Writes(c))
			{
				vuMacClear(vu, c);
				continue;
			}
			uint32_t a = fs.UL[c];
			uint32_t b = single;
			if constexpr (src == Src::Full)
				b = vuOperand(ft.UL[c]);
			if (use_gap_rule)
			{
				const int gap = static_cast<int>(ExponentOf(a)) - static_cast<int>(ExponentOf(raw_single));
				uint32_t i_value = raw_single;
				if (gap >= 25)
					i_value &= SIGN_BIT;
				else if (gap <= -25)
					a &= SIGN_BIT;
				b = vuOperand(i_value);
			}
			a = vuOperand(a);
			uint32_t acc = 0;
			if constexpr (op == Op::MAdd || op == Op::MSub)
				acc = vuOperand(vu.ACC.UL[c]);
			dst.UL[c] = vuMacResult(vu, c, Compute<op>(acc, a, b));
		}
		vuStatusFromMac(vu);
	}

	// MAX (keep_greater) and MINI on sign-magnitude order; raw patterns, no flags.
	template <int N, bool keep_greater, Src src>
	void MinMax()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		if (w.Fd() == 0)
			return;
		VECTOR& dst = vu.VF[w.Fd()];
		const VECTOR& fs = vu.VF[w.Fs()];
		const VECTOR& ft = vu.VF[w.Ft()];

		int32_t single = 0;
		if constexpr (src == Src::Bc)
			single = ft.SL[w.Bc()];
		else if constexpr (src == Src::I)
			single = vu.VI[REG_I].SL;

		for (int c = 0; c < 4; c++)
		{
			if (!w.Writes(c))
				continue;
			const int32_t a = fs.SL[c];
			const int32_t b = (src == Src::Full) ? ft.SL[c] : single;
			int32_t kept = a;
			if (a != b)
			{
				// Two negative patterns order the other way round as integers.
				const bool both_negative = (a < 0) && (b < 0);
				const bool a_greater = both_negative ? (a < b) : (a > b);
				kept = (a_greater == keep_greater) ? a : b;
			}
			dst.SL[c] = kept;
		}
	}

	// OPMSUB: the second half of the cross product; x, y and z whatever dest says, w's flags kept.
	template <int N>
	void OpMSub()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		VECTOR scratch;
		VECTOR& dst = (w.Fd() != 0) ? vu.VF[w.Fd()] : scratch;
		const VECTOR& fs = vu.VF[w.Fs()];
		const VECTOR& ft = vu.VF[w.Ft()];
		const uint32_t fsx = vuOperand(fs.UL[0]), fsy = vuOperand(fs.UL[1]), fsz = vuOperand(fs.UL[2]);
		const uint32_t ftx = vuOperand(ft.UL[0]), fty = vuOperand(ft.UL[1]), ftz = vuOperand(ft.UL[2]);
		const uint32_t x = Compute<Op::MSub>(vuOperand(vu.ACC.UL[0]), fsy, ftz);
		const uint32_t y = Compute<Op::MSub>(vuOperand(vu.ACC.UL[1]), fsz, ftx);
		const uint32_t z = Compute<Op::MSub>(vuOperand(vu.ACC.UL[2]), fsx, fty);
		dst.UL[0] = vuMacResult<VU_X>(vu, x);
		dst.UL[1] = vuMacResult<VU_Y>(vu, y);
		dst.UL[2] = vuMacResult<VU_Z>(vu, z);
		vuStatusFromMac(vu);
	}

	// Group dispatchers: the group's table by the word's bits.
	template <int N>
	const VUDispatchTables& TablesOf()
	{
		return N == 0 ? vu0Tables : vu1Tables;
	}

	template <int N, int group>
	void UpperFD()
	{
		TablesOf<N>().upperFD[group][(vuRegs[N].code >> 6) & 0x1F]();
	}

	template <int N>
	void LowerOP()
	{
		TablesOf<N>().lowerOP[vuRegs[N].code & 0x3F]();
	}

	template <int N, int group>
	void LowerT3()
	{
		TablesOf<N>().lowerT3[group][(vuRegs[N].code >> 6) & 0x1F]();
	}

	template <int N, int bc>
	constexpr void SetBroadcastRow(std::array<VUInstruction, 64>& t)
	{
		t[0x00 + bc] = Arithmetic<N, Op::Add, Src::Bc>;
		t[0x04 + bc] = Arithmetic<N, Op::Sub, Src::Bc>;
		t[0x08 + bc] = Arithmetic<N, Op::MAdd, Src::Bc>;
		t[0x0C + bc] = Arithmetic<N, Op::MSub, Src::Bc>;
		t[0x10 + bc] = MinMax<N, true, Src::Bc>;
		t[0x14 + bc] = MinMax<N, false, Src::Bc>;
		t[0x18 + bc] = Arithmetic<N, Op::Mul, Src::Bc>;
	}

	template <int N>
	constexpr VUDispatchTables MakeTables()
	{
		VUDispatchTables t{};
		std::array<VUInstruction, 64> upper{};
		upper.fill(vuNoOp);
		SetBroadcastRow<N, 0>(upper);
		SetBroadcastRow<N, 1>(upper);
		SetBroadcastRow<N, 2>(upper);
		SetBroadcastRow<N, 3>(upper);
		upper[0x1C] = Arithmetic<N, Op::Mul, Src::Q>;
		upper[0x1D] = MinMax<N, true, Src::I>;
		upper[0x1E] = Arithmetic<N, Op::Mul, Src::I>;
		upper[0x1F] = MinMax<N, false, Src::I>;
		upper[0x20] = Arithmetic<N, Op::Add, Src::Q>;
		upper[0x21] = Arithmetic<N, Op::MAdd, Src::Q>;
		upper[0x22] = Arithmetic<N, Op::Add, Src::I, true>;
		upper[0x23] = Arithmetic<N, Op::MAdd, Src::I>;
		upper[0x24] = Arithmetic<N, Op::Sub, Src::Q>;
		upper[0x25] = Arithmetic<N, Op::MSub, Src::Q>;
		upper[0x26] = Arithmetic<N, Op::Sub, Src::I>;
		upper[0x27] = Arithmetic<N, Op::MSub, Src::I>;
		upper[0x28] = Arithmetic<N, Op::Add, Src::Full>;
		upper[0x29] = Arithmetic<N, Op::MAdd, Src::Full>;
		upper[0x2A] = Arithmetic<N, Op::Mul, Src::Full>;
		upper[0x2B] = MinMax<N, true, Src::Full>;
		upper[0x2C] = Arithmetic<N, Op::Sub, Src::Full>;
		upper[0x2D] = Arithmetic<N, Op::MSub, Src::Full>;
		upper[0x2E] = OpMSub<N>;
		upper[0x2F] = MinMax<N, false, Src::Full>;
		upper[0x3C] = UpperFD<N, 0>;
		upper[0x3D] = UpperFD<N, 1>;
		upper[0x3E] = UpperFD<N, 2>;
		upper[0x3F] = UpperFD<N, 3>;
		for (size_t i = 0; i < 64; i++)
			t.upper[i] = upper[i];

		for (auto& group : t.upperFD)
			for (auto& slot : group)
				slot = vuNoOp;
		for (auto& slot : t.lower)
			slot = vuNoOp;
		t.lower[0x40] = LowerOP<N>;
		for (auto& slot : t.lowerOP)
			slot = vuNoOp;
		t.lowerOP[0x3C] = LowerT3<N, 0>;
		t.lowerOP[0x3D] = LowerT3<N, 1>;
		t.lowerOP[0x3E] = LowerT3<N, 2>;
		t.lowerOP[0x3F] = LowerT3<N, 3>;
		for (auto& group : t.lowerT3)
			for (auto& slot : group)
				slot = vuNoOp;
		return t;
	}
} // namespace

constinit const VUDispatchTables vu0Tables = MakeTables<0>();
constinit const VUDispatchTables vu1Tables = MakeTables<1>();
