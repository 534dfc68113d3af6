// Micro instruction bodies and the per-unit dispatch tables.

#include "core/VU/VUops.h"

#include "core/Config.h"
#include "core/InstructionFields.h"
#include "core/VU/VU.h"
#include "core/VU/VU1XGKick.h"
#include "core/VU/VUflags.h"
#include "core/VU/VUThread.h"
#include "core/VifRegisters.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstring>

void vuNoOp()
{
}

namespace
{
	constexpr uint32_t SIGN_BIT = 0x80000000;
	constexpr uint32_t MAX_FINITE = 0x7F7FFFFF;

	struct Word
	{
		uint32_t code;
		uint32_t Ft() const { return InstructionFields::Ft(code); }
		uint32_t Fs() const { return InstructionFields::Fs(code); }
		uint32_t Fd() const { return InstructionFields::Fd(code); }
		uint32_t Bc() const { return InstructionFields::Bc(code); }
		// Whether component c (0 x ... 3 w) is selected by dest (x bit 24 ... w bit 21).
		bool Writes(int c) const { return (code >> (24 - c)) & 1; }
		// Integer register numbers: the low four bits of the register fields.
		uint32_t It() const { return InstructionFields::It(code); }
		uint32_t Is() const { return InstructionFields::Is(code); }
		uint32_t Id() const { return InstructionFields::Id(code); }
		// Component selectors of the lower word (0 x ... 3 w).
		uint32_t Fsf() const { return InstructionFields::Fsf(code); }
		uint32_t Ftf() const { return InstructionFields::Ftf(code); }
		int32_t Imm5() const { return InstructionFields::Imm5(code); }
		int32_t Imm11() const { return InstructionFields::Imm11(code); }
		uint32_t Imm12() const { return InstructionFields::Imm12(code); }
		uint32_t Imm15() const { return InstructionFields::Imm15(code); }
		uint32_t Imm24() const { return InstructionFields::Imm24(code); }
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

	// Where a result goes: VF[fd] (fd = 0 discards it) or the accumulator.
	enum class Dst
	{
		Fd,
		Acc,
	};

	// The arithmetic family: ADD, SUB, MUL, MADD, MSUB with their broadcast, I, Q and full forms,
	// and their accumulator twins ADDA ... MSUBA. `gap_rule`: ADDi's exponent-gap rule while the
	// game fix asks for it.
	template <int N, Op op, Src src, bool gap_rule = false, Dst to = Dst::Fd>
	void Arithmetic()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		VECTOR scratch;
		VECTOR& dst = (to == Dst::Acc) ? vu.ACC : (w.Fd() != 0) ? vu.VF[w.Fd()] : scratch;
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

	// The cross product in two halves: OPMULA (ACC = fs.yzx * ft.zxy) and OPMSUB (fd = ACC - the
	// same product); x, y and z whatever dest says, w and its MAC bits kept.
	template <int N, Op op, Dst to>
	void OpCross()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		VECTOR scratch;
		VECTOR& dst = (to == Dst::Acc) ? vu.ACC : (w.Fd() != 0) ? vu.VF[w.Fd()] : scratch;
		const VECTOR& fs = vu.VF[w.Fs()];
		const VECTOR& ft = vu.VF[w.Ft()];
		const uint32_t fsx = vuOperand(fs.UL[0]), fsy = vuOperand(fs.UL[1]), fsz = vuOperand(fs.UL[2]);
		const uint32_t ftx = vuOperand(ft.UL[0]), fty = vuOperand(ft.UL[1]), ftz = vuOperand(ft.UL[2]);
		const bool reads_acc = op == Op::MSub;
		const uint32_t x = Compute<op>(reads_acc ? vuOperand(vu.ACC.UL[0]) : 0, fsy, ftz);
		const uint32_t y = Compute<op>(reads_acc ? vuOperand(vu.ACC.UL[1]) : 0, fsz, ftx);
		const uint32_t z = Compute<op>(reads_acc ? vuOperand(vu.ACC.UL[2]) : 0, fsx, fty);
		dst.UL[0] = vuMacResult<VU_X>(vu, x);
		dst.UL[1] = vuMacResult<VU_Y>(vu, y);
		dst.UL[2] = vuMacResult<VU_Z>(vu, z);
		vuStatusFromMac(vu);
	}

	// ITOF0/4/12/15: integer to single, rounded by the control word, then scaled.
	template <int N, int fraction_bits>
	void IntToFloat()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		if (w.Ft() == 0)
			return;
		constexpr float scale = 1.0f / static_cast<float>(1u << fraction_bits);
		const VECTOR& fs = vu.VF[w.Fs()];
		VECTOR& ft = vu.VF[w.Ft()];
		for (int c = 0; c < 4; c++)
		{
			if (!w.Writes(c))
				continue;
			float value = static_cast<float>(fs.SL[c]);
			if constexpr (fraction_bits != 0)
				value *= scale;
			ft.F[c] = value;
		}
	}

	// FTOI0/4/12/15: single to integer, scaled first, truncated; out of range saturates by sign.
	template <int N, int fraction_bits>
	void FloatToInt()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		if (w.Ft() == 0)
			return;
		constexpr float scale = static_cast<float>(1u << fraction_bits);
		const VECTOR& fs = vu.VF[w.Fs()];
		VECTOR& ft = vu.VF[w.Ft()];
		for (int c = 0; c < 4; c++)
		{
			if (!w.Writes(c))
				continue;
			float value = fs.F[c];
			if constexpr (fraction_bits != 0)
				value *= scale;
			const uint32_t bits = vuAsBits(value);
			int32_t result;
			if ((bits & 0x7F000000) >= 0x4F000000)
				result = (bits & SIGN_BIT) ? INT32_MIN : INT32_MAX;
			else
				result = static_cast<int32_t>(value);
			ft.SL[c] = result;
		}
	}

	template <int N>
	void Abs()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		if (w.Ft() == 0)
			return;
		const VECTOR& fs = vu.VF[w.Fs()];
		VECTOR& ft = vu.VF[w.Ft()];
		for (int c = 0; c < 4; c++)
		{
			if (w.Writes(c))
				ft.UL[c] = fs.UL[c] & ~SIGN_BIT;
		}
	}

	// CLIP: x, y and z of fs against |ft.w| on bit patterns; the clip word keeps four judgements.
	template <int N>
	void Clip()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t limit_bits = vu.VF[w.Ft()].UL[3];
		const int32_t limit = static_cast<int32_t>(ExponentOf(limit_bits) != 0 ? (limit_bits & ~SIGN_BIT) : 0x007FFFFFu);
		const VECTOR& fs = vu.VF[w.Fs()];
		uint32_t judgement = 0;
		for (int c = 0; c < 3; c++)
		{
			const uint32_t value = fs.UL[c];
			if (static_cast<int32_t>(value) > limit)
				judgement |= 1u << (c * 2);
			if (static_cast<int32_t>(value ^ SIGN_BIT) > limit)
				judgement |= 2u << (c * 2);
		}
		vu.clipFlag = ((vu.clipFlag << 6) | judgement) & 0xFFFFFF;
	}

	// ---- Lower instructions ----

	uint32_t ReadVI(const VURegisters& vu, uint32_t n)
	{
		return vu.VI[n].US[0];
	}

	// Writes the low 16 bits of VI n; VI0 stays 0.
	void WriteVI(VURegisters& vu, uint32_t n, uint32_t value)
	{
		if (n != 0)
			vu.VI[n].US[0] = static_cast<uint16_t>(value);
	}

	// Keeps VI n's value from before a write for a branch that follows at once. A live backup of
	// the same register keeps the value from before the first of two back-to-back writes.
	void RecordViWrite(VURegisters& vu, uint32_t n)
	{
		if (vu.viBackupCycles == 0 || vu.viRegNumber != n)
		{
			vu.viRegNumber = n;
			vu.viOldValue = ReadVI(vu, n);
		}
		vu.viBackupCycles = 2;
	}

	// The quadword at data address `address` (in quadwords). VU1 wraps at 1024; VU0 wraps at 256,
	// and with bit 10 set reaches VU1's VF and VI registers instead (64 slots).
	template <int N>
	uint8_t* DataQuad(uint32_t address)
	{
		if constexpr (N == 1)
			return VU1.dataMem + (address & 0x3FF) * 16;
		else if (address & 0x400)
		{
			// A VU1 program on the VU1 thread owns these registers until it is done.
			if (vuIsVU1ThreadInUse())
				mtvuThread.WaitUntilIdle();
			return reinterpret_cast<uint8_t*>(&VU1) + (address & 0x3F) * 16;
		}
		else
			return VU0.dataMem + (address & 0xFF) * 16;
	}

	uint32_t LoadWord(const uint8_t* quad, int c)
	{
		uint32_t value;
		std::memcpy(&value, quad + c * 4, 4);
		return value;
	}

	void StoreWord(uint8_t* quad, int c, uint32_t value)
	{
		std::memcpy(quad + c * 4, &value, 4);
	}

	enum class IntOp
	{
		Add,
		Sub,
		And,
		Or,
	};

	// IADD, ISUB, IAND, IOR: VI[id] = VI[is] op VI[it].
	template <int N, IntOp op>
	void IntegerOp()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t id = w.Id();
		if (id == 0)
			return;
		RecordViWrite(vu, id);
		const uint32_t a = ReadVI(vu, w.Is()), b = ReadVI(vu, w.It());
		uint32_t result;
		if constexpr (op == IntOp::Add)
			result = a + b;
		else if constexpr (op == IntOp::Sub)
			result = a - b;
		else if constexpr (op == IntOp::And)
			result = a & b;
		else
			result = a | b;
		WriteVI(vu, id, result);
	}

	// IADDI (imm5), IADDIU and ISUBIU (imm15): VI[it] = VI[is] +/- immediate.
	enum class ImmOp
	{
		AddImm5,
		AddImm15,
		SubImm15,
	};

	template <int N, ImmOp op>
	void IntegerImmediate()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t it = w.It();
		if (it == 0)
			return;
		RecordViWrite(vu, it);
		const uint32_t a = ReadVI(vu, w.Is());
		uint32_t result;
		if constexpr (op == ImmOp::AddImm5)
			result = a + static_cast<uint32_t>(w.Imm5());
		else if constexpr (op == ImmOp::AddImm15)
			result = a + w.Imm15();
		else
			result = a - w.Imm15();
		WriteVI(vu, it, result);
	}

	template <int N>
	void Move()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		if (w.Ft() == 0)
			return;
		const VECTOR source = vu.VF[w.Fs()];
		for (int c = 0; c < 4; c++)
		{
			if (w.Writes(c))
				vu.VF[w.Ft()].UL[c] = source.UL[c];
		}
	}

	// MR32: the components rotated by one (x from y, ..., w from x).
	template <int N>
	void MR32()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		if (w.Ft() == 0)
			return;
		const VECTOR source = vu.VF[w.Fs()];
		for (int c = 0; c < 4; c++)
		{
			if (w.Writes(c))
				vu.VF[w.Ft()].UL[c] = source.UL[(c + 1) & 3];
		}
	}

	template <int N>
	void MFIR()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		if (w.Ft() == 0)
			return;
		const int32_t value = static_cast<int16_t>(ReadVI(vu, w.Is()));
		for (int c = 0; c < 4; c++)
		{
			if (w.Writes(c))
				vu.VF[w.Ft()].SL[c] = value;
		}
	}

	template <int N>
	void MTIR()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t it = w.It();
		if (it == 0)
			return;
		RecordViWrite(vu, it);
		WriteVI(vu, it, vu.VF[w.Fs()].UL[w.Fsf()]);
	}

	// Copies the selected words of a quadword into VF[ft] (ft = 0 loads nothing).
	template <int N>
	void LoadQuad(VURegisters& vu, const Word& w, uint32_t address)
	{
		if (w.Ft() == 0)
			return;
		const uint8_t* quad = DataQuad<N>(address);
		for (int c = 0; c < 4; c++)
		{
			if (w.Writes(c))
				vu.VF[w.Ft()].UL[c] = LoadWord(quad, c);
		}
	}

	template <int N>
	void StoreQuad(VURegisters& vu, const Word& w, uint32_t address)
	{
		uint8_t* quad = DataQuad<N>(address);
		const VECTOR source = vu.VF[w.Fs()];
		for (int c = 0; c < 4; c++)
		{
			if (w.Writes(c))
				StoreWord(quad, c, source.UL[c]);
		}
	}

	template <int N>
	void LQ()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		LoadQuad<N>(vu, w, (ReadVI(vu, w.Is()) + static_cast<uint32_t>(w.Imm11())) & 0xFFFF);
	}

	template <int N>
	void SQ()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		StoreQuad<N>(vu, w, (ReadVI(vu, w.It()) + static_cast<uint32_t>(w.Imm11())) & 0xFFFF);
	}

	template <int N>
	void LQI()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t is = w.Is();
		RecordViWrite(vu, is);
		const uint32_t address = ReadVI(vu, is);
		LoadQuad<N>(vu, w, address);
		WriteVI(vu, is, address + 1);
	}

	template <int N>
	void SQI()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t it = w.It();
		RecordViWrite(vu, it);
		const uint32_t address = ReadVI(vu, it);
		StoreQuad<N>(vu, w, address);
		WriteVI(vu, it, address + 1);
	}

	template <int N>
	void LQD()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t is = w.Is();
		RecordViWrite(vu, is);
		WriteVI(vu, is, ReadVI(vu, is) - 1);
		LoadQuad<N>(vu, w, ReadVI(vu, is));
	}

	template <int N>
	void SQD()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t it = w.It();
		RecordViWrite(vu, it);
		WriteVI(vu, it, ReadVI(vu, it) - 1);
		StoreQuad<N>(vu, w, ReadVI(vu, it));
	}

	// ILW and ILWR: VI[it] from the low half of each selected word in turn (the last one wins).
	template <int N, bool register_only>
	void ILW()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t it = w.It();
		if (it == 0)
			return;
		uint32_t address = ReadVI(vu, w.Is());
		if constexpr (!register_only)
			address = (address + static_cast<uint32_t>(w.Imm11())) & 0xFFFF;
		const uint8_t* quad = DataQuad<N>(address);
		for (int c = 0; c < 4; c++)
		{
			if (w.Writes(c))
				WriteVI(vu, it, LoadWord(quad, c));
		}
	}

	// ISW and ISWR: each selected word becomes VI[it], zero-extended.
	template <int N, bool register_only>
	void ISW()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		uint32_t address = ReadVI(vu, w.Is());
		if constexpr (!register_only)
			address = (address + static_cast<uint32_t>(w.Imm11())) & 0xFFFF;
		uint8_t* quad = DataQuad<N>(address);
		const uint32_t value = ReadVI(vu, w.It());
		for (int c = 0; c < 4; c++)
		{
			if (w.Writes(c))
				StoreWord(quad, c, value);
		}
	}

	// XTOP (VU1 only) and XITOP: the VIF's TOP or ITOP, low 16 bits.
	template <int N, bool itop>
	void ReadVifTop()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		uint32_t value;
		if (N == 1 && VU_Thread::IsCurrentThread())
			value = mtvuThread.m_vifRegs[(itop ? VifReg::ITOP : VifReg::TOP) / 4];
		else
			value = itop ? vifItop(N) : vifTop(N);
		WriteVI(vu, w.It(), value);
	}

	// ---- Flag tests ----

	enum class FlagOp
	{
		ClipEqual,
		ClipSet,
		ClipAnd,
		ClipOr,
		ClipGet,
		StatusEqual,
		StatusSet,
		StatusAnd,
		StatusOr,
		MacEqual,
		MacAnd,
		MacOr,
	};

	// The tests read the flag registers as the pipeline has published them so far.
	template <int N, FlagOp op>
	void FlagInstruction()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t status = vu.VI[REG_STATUS_FLAG].UL;
		const uint32_t mac = vu.VI[REG_MAC_FLAG].UL & 0xFFFF;
		const uint32_t clip = vu.VI[REG_CLIP_FLAG].UL;
		switch (op)
		{
			case FlagOp::ClipEqual: WriteVI(vu, 1, (clip & 0xFFFFFF) == w.Imm24()); break;
			case FlagOp::ClipSet: vu.clipFlag = w.Imm24(); break;
			case FlagOp::ClipAnd: WriteVI(vu, 1, (clip & w.Imm24()) != 0); break;
			case FlagOp::ClipOr: WriteVI(vu, 1, ((clip | w.Imm24()) & 0xFFFFFF) == 0xFFFFFF); break;
			case FlagOp::ClipGet: WriteVI(vu, w.It(), clip & 0xFFF); break;
			case FlagOp::StatusEqual: WriteVI(vu, w.It(), (status & 0xFFF) == w.Imm12()); break;
			case FlagOp::StatusSet: vu.statusFlag = (vu.statusFlag & 0x3F) | (w.Imm12() & 0xFC0); break;
			case FlagOp::StatusAnd: WriteVI(vu, w.It(), status & w.Imm12()); break;
			case FlagOp::StatusOr: WriteVI(vu, w.It(), (status & 0xFFF) | w.Imm12()); break;
			case FlagOp::MacEqual: WriteVI(vu, w.It(), ReadVI(vu, w.Is()) == mac); break;
			case FlagOp::MacAnd: WriteVI(vu, w.It(), ReadVI(vu, w.Is()) & mac); break;
			case FlagOp::MacOr: WriteVI(vu, w.It(), ReadVI(vu, w.Is()) | mac); break;
		}
	}

	// ---- Branches and jumps ----

	template <int N>
	constexpr uint32_t MICRO_BYTES = N ? 0x4000 : 0x1000;

	// Sets the branch state for a taken branch or jump; in the delay slot of a taken branch the
	// target follows one instruction after the first one.
	void TakeBranch(VURegisters& vu, uint32_t target)
	{
		if (vu.branch == 1)
		{
			vu.delayBranchPC = target;
			vu.takeDelayBranch = true;
		}
		else
		{
			vu.branch = 2;
			vu.branchPC = target;
		}
	}

	// The return index of BAL and JALR: after the delay slot, or after the first target when the
	// link stands in a delay slot. Not wrapped.
	void WriteLink(VURegisters& vu, uint32_t it)
	{
		const uint32_t after = (vu.branch == 1) ? vu.branchPC + 8 : vu.VI[REG_TPC].UL + 8;
		WriteVI(vu, it, after / 8);
	}

	template <int N>
	uint32_t RelativeTarget(const VURegisters& vu, const Word& w)
	{
		return (vu.VI[REG_TPC].UL + static_cast<uint32_t>(w.Imm11()) * 8) & (MICRO_BYTES<N> - 1);
	}

	template <int N, bool link>
	void Branch()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t target = RelativeTarget<N>(vu, w);
		if constexpr (link)
			WriteLink(vu, w.It());
		TakeBranch(vu, target);
	}

	// JR and JALR: to VI[is] * 8; the step wraps the address before the next fetch.
	template <int N, bool link>
	void Jump()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t target = ReadVI(vu, w.Is()) * 8;
		if constexpr (link)
			WriteLink(vu, w.It());
		TakeBranch(vu, target);
	}

	// A conditional branch's operand: the value from before an integer write that is still in
	// flight, else the register.
	uint32_t BranchOperand(const VURegisters& vu, uint32_t n)
	{
		if (vu.viBackupCycles != 0 && vu.viRegNumber == n)
			return vu.viOldValue & 0xFFFF;
		return ReadVI(vu, n);
	}

	enum class Cond
	{
		Equal,
		NotEqual,
		Less,
		Greater,
		LessEqual,
		GreaterEqual,
	};

	template <int N, Cond cond>
	void ConditionalBranch()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const int16_t s = static_cast<int16_t>(BranchOperand(vu, w.Is()));
		bool taken;
		if constexpr (cond == Cond::Equal || cond == Cond::NotEqual)
		{
			const int16_t t = static_cast<int16_t>(BranchOperand(vu, w.It()));
			taken = (cond == Cond::Equal) ? (t == s) : (t != s);
		}
		else if constexpr (cond == Cond::Less)
			taken = s < 0;
		else if constexpr (cond == Cond::Greater)
			taken = s > 0;
		else if constexpr (cond == Cond::LessEqual)
			taken = s <= 0;
		else
			taken = s >= 0;
		if (taken)
			TakeBranch(vu, RelativeTarget<N>(vu, w));
	}

	// ---- Divider ----

	constexpr uint32_t STATUS_I = 1u << 4;
	constexpr uint32_t STATUS_D = 1u << 5;

	bool IsZero(uint32_t bits)
	{
		return vuAsFloat(bits) == 0.0f;
	}

	template <int N>
	void Div()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t s = vu.VF[w.Fs()].UL[w.Fsf()];
		const uint32_t t = vu.VF[w.Ft()].UL[w.Ftf()];
		const uint32_t S = vuOperand(s), T = vuOperand(t);
		vu.statusFlag &= ~(STATUS_I | STATUS_D);
		if (IsZero(T))
		{
			vu.statusFlag |= IsZero(S) ? STATUS_I : STATUS_D;
			vu.qResult.UL = ((s ^ t) & SIGN_BIT) | MAX_FINITE;
			return;
		}
		vu.qResult.UL = vuOperand(vuAsBits(vuAsFloat(S) / vuAsFloat(T)));
	}

	template <int N>
	void Sqrt()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t T = vuOperand(vu.VF[w.Ft()].UL[w.Ftf()]);
		vu.statusFlag &= ~(STATUS_I | STATUS_D);
		if (vuAsFloat(T) < 0.0f)
			vu.statusFlag |= STATUS_I;
		vu.qResult.UL = vuOperand(vuAsBits(std::sqrt(vuAsFloat(T & ~SIGN_BIT))));
	}

	template <int N>
	void RSqrt()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const uint32_t s = vu.VF[w.Fs()].UL[w.Fsf()];
		const uint32_t t = vu.VF[w.Ft()].UL[w.Ftf()];
		const uint32_t S = vuOperand(s), T = vuOperand(t);
		vu.statusFlag &= ~(STATUS_I | STATUS_D);
		if (IsZero(T))
		{
			vu.statusFlag |= STATUS_D;
			const uint32_t sign = (s ^ t) & SIGN_BIT;
			if (IsZero(S))
			{
				vu.statusFlag |= STATUS_I;
				vu.qResult.UL = sign;
			}
			else
				vu.qResult.UL = sign | MAX_FINITE;
			return;
		}
		if (vuAsFloat(T) < 0.0f)
			vu.statusFlag |= STATUS_I;
		const float root = std::sqrt(vuAsFloat(T & ~SIGN_BIT));
		vu.qResult.UL = vuOperand(vuAsBits(vuAsFloat(S) / root));
	}

	// ---- Elementary functions ----

	// A single's value from its pattern, through the operand rule.
	float RuledOperand(uint32_t bits)
	{
		return vuAsFloat(vuOperand(bits));
	}

	// x*x + y*y + z*z of VF[fs], each step one single-precision operation.
	float SumOfSquares(const VECTOR& v)
	{
		const float x = RuledOperand(v.UL[0]), y = RuledOperand(v.UL[1]), z = RuledOperand(v.UL[2]);
		const float xx = x * x, yy = y * y, zz = z * z;
		const float xy = xx + yy;
		return xy + zz;
	}

	// 1 / v, or v itself when it is zero (a reciprocal of zero keeps the zero).
	float ReciprocalOrZero(float v)
	{
		return (v == 0.0f) ? v : 1.0f / v;
	}

	enum class Efu
	{
		SumSquares, // ESADD
		RecipSumSquares, // ERSADD
		Length, // ELENG
		RecipLength, // ERLENG
		Sum, // ESUM
		Recip, // ERCPR
		Root, // ESQRT
		RecipRoot, // ERSQRT
	};

	template <int N, Efu op>
	void EfuArithmetic()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const VECTOR& fs = vu.VF[w.Fs()];
		float result = 0.0f;
		if constexpr (op == Efu::SumSquares)
			result = SumOfSquares(fs);
		else if constexpr (op == Efu::RecipSumSquares)
			result = ReciprocalOrZero(SumOfSquares(fs));
		else if constexpr (op == Efu::Length || op == Efu::RecipLength)
		{
			const float s = SumOfSquares(fs);
			if (s >= 0.0f)
			{
				result = std::sqrt(s);
				if constexpr (op == Efu::RecipLength)
					result = ReciprocalOrZero(result);
			}
			else
				result = s;
		}
		else if constexpr (op == Efu::Sum)
		{
			const float x = RuledOperand(fs.UL[0]), y = RuledOperand(fs.UL[1]);
			const float z = RuledOperand(fs.UL[2]), ww = RuledOperand(fs.UL[3]);
			const float xy = x + y;
			const float xyz = xy + z;
			result = xyz + ww;
		}
		else
		{
			const float p = RuledOperand(fs.UL[w.Fsf()]);
			if constexpr (op == Efu::Recip)
				result = ReciprocalOrZero(p);
			else if (p >= 0.0f)
			{
				result = std::sqrt(p);
				if constexpr (op == Efu::RecipRoot)
					result = ReciprocalOrZero(result);
			}
			else
				result = p; // a negative operand passes through
		}
		vu.pResult.F = result;
	}

	double Coefficient(uint32_t bits)
	{
		return static_cast<double>(vuAsFloat(bits));
	}

	// Adds c * d^n for each (c, n) of the series to the running double sum, in order.
	template <size_t K>
	double AddPowerTerms(double sum, double d, const std::array<uint32_t, K>& coefficients, int first_power)
	{
		for (size_t k = 0; k < K; k++)
			sum += Coefficient(coefficients[k]) * std::pow(d, static_cast<double>(first_power + 2 * static_cast<int>(k)));
		return sum;
	}

	template <int N>
	void ESin()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const float p = RuledOperand(vu.VF[w.Fs()].UL[w.Fsf()]);
		const double d = p;
		static constexpr std::array<uint32_t, 4> coefficients = {0xBE2AAAA4, 0x3C08873E, 0xB94FB21F, 0x362E9C14};
		const double t = AddPowerTerms(d, d, coefficients, 3);
		vu.pResult.UL = vuOperand(vuAsBits(static_cast<float>(t)));
	}

	// pi/4 plus the odd arctangent polynomial of u. The callers pass u = (v - 1) / (v + 1), which
	// lies in [-1, 1] for v >= 0, so that the result is atan(v) = pi/4 + atan(u).
	uint32_t ArctanSeries(float u)
	{
		static constexpr std::array<uint32_t, 7> coefficients = {0xBEAAA61C, 0x3E4C40A6, 0xBE0E6C63, 0x3DC577DF,
			0xBD6501C4, 0x3CB31652, 0xBB84D7E7};
		const double d = u;
		const double first = static_cast<double>(u * vuAsFloat(0x3F7FFFF5));
		const double t = AddPowerTerms(first, d, coefficients, 3);
		const float r = static_cast<float>(t) + vuAsFloat(0x3F490FDB);
		return vuOperand(vuAsBits(r));
	}

	// EATAN: atan(p) = pi/4 + atan((p - 1) / (p + 1)).
	template <int N>
	void EAtan()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const float p = RuledOperand(vu.VF[w.Fs()].UL[w.Fsf()]);
		const float below = p - 1.0f;
		const float above = p + 1.0f;
		vu.pResult.UL = ArctanSeries(below / above);
	}

	// EATANxy, EATANxz: atan(second / x) = pi/4 + atan((second - x) / (x + second)); x = 0 gives +0.
	template <int N, int second>
	void EAtanRatio()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const VECTOR& fs = vu.VF[w.Fs()];
		const float x = RuledOperand(fs.UL[0]);
		if (x == 0.0f)
		{
			vu.pResult.UL = 0;
			return;
		}
		const float y = RuledOperand(fs.UL[second]);
		const float difference = y - x;
		const float sum = x + y;
		vu.pResult.UL = ArctanSeries(difference / sum);
	}

	template <int N>
	void EExp()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		const float p = RuledOperand(vu.VF[w.Fs()].UL[w.Fsf()]);
		const double d = p;
		const float scaled = p * vuAsFloat(0x3E7FFFA8);
		const double a = static_cast<double>(scaled + 1.0f);
		double t = a + (d * d) * Coefficient(0x3D0007F4);
		static constexpr std::array<uint32_t, 4> coefficients = {0x3B29D3FF, 0x3933E553, 0x36B63510, 0x353961AC};
		for (size_t k = 0; k < coefficients.size(); k++)
			t += Coefficient(coefficients[k]) * std::pow(d, static_cast<double>(3 + k));
		const float f = static_cast<float>(t);
		const float g = static_cast<float>(std::pow(static_cast<double>(f), 4.0));
		vu.pResult.F = 1.0f / RuledOperand(vuAsBits(g));
	}

	// MFP, RGET, RNEXT: the selected components of VF[ft] (ft = 0 writes nothing).
	void FillSelected(VURegisters& vu, const Word& w, uint32_t value)
	{
		for (int c = 0; c < 4; c++)
		{
			if (w.Writes(c))
				vu.VF[w.Ft()].UL[c] = value;
		}
	}

	template <int N>
	void MFP()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		if (w.Ft() != 0)
			FillSelected(vu, w, vu.VI[REG_P].UL);
	}

	// ---- Random numbers: R is 1.0 plus a 23-bit generator state ----

	constexpr uint32_t R_ONE = 0x3F800000;
	constexpr uint32_t R_STATE = 0x007FFFFF;

	template <int N>
	void RInit()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		vu.VI[REG_R].UL = R_ONE | (vu.VF[w.Fs()].UL[w.Fsf()] & R_STATE);
	}

	template <int N>
	void RXor()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		vu.VI[REG_R].UL = R_ONE | ((vu.VF[w.Fs()].UL[w.Fsf()] ^ vu.VI[REG_R].UL) & R_STATE);
	}

	template <int N>
	void RGet()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		if (w.Ft() != 0)
			FillSelected(vu, w, vu.VI[REG_R].UL);
	}

	template <int N>
	void RNext()
	{
		VURegisters& vu = vuRegs[N];
		const Word w{vu.code};
		if (w.Ft() == 0)
			return;
		const uint32_t r = vu.VI[REG_R].UL;
		const uint32_t feedback = ((r >> 4) ^ (r >> 22)) & 1;
		vu.VI[REG_R].UL = R_ONE + (((r & 0x003FFFFF) << 1) | feedback);
		FillSelected(vu, w, vu.VI[REG_R].UL);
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

	// Slots 0x00-0x03 and 0x06 of an FD group: the broadcast accumulator forms of component bc.
	template <int N, int bc>
	constexpr void SetAccumulatorRow(VUInstruction (&group)[32])
	{
		group[0x00] = Arithmetic<N, Op::Add, Src::Bc, false, Dst::Acc>;
		group[0x01] = Arithmetic<N, Op::Sub, Src::Bc, false, Dst::Acc>;
		group[0x02] = Arithmetic<N, Op::MAdd, Src::Bc, false, Dst::Acc>;
		group[0x03] = Arithmetic<N, Op::MSub, Src::Bc, false, Dst::Acc>;
		group[0x06] = Arithmetic<N, Op::Mul, Src::Bc, false, Dst::Acc>;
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
		upper[0x2E] = OpCross<N, Op::MSub, Dst::Fd>;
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
		SetAccumulatorRow<N, 0>(t.upperFD[0]);
		SetAccumulatorRow<N, 1>(t.upperFD[1]);
		SetAccumulatorRow<N, 2>(t.upperFD[2]);
		SetAccumulatorRow<N, 3>(t.upperFD[3]);
		t.upperFD[0][0x04] = IntToFloat<N, 0>;
		t.upperFD[1][0x04] = IntToFloat<N, 4>;
		t.upperFD[2][0x04] = IntToFloat<N, 12>;
		t.upperFD[3][0x04] = IntToFloat<N, 15>;
		t.upperFD[0][0x05] = FloatToInt<N, 0>;
		t.upperFD[1][0x05] = FloatToInt<N, 4>;
		t.upperFD[2][0x05] = FloatToInt<N, 12>;
		t.upperFD[3][0x05] = FloatToInt<N, 15>;
		t.upperFD[0][0x07] = Arithmetic<N, Op::Mul, Src::Q, false, Dst::Acc>;
		t.upperFD[0][0x08] = Arithmetic<N, Op::Add, Src::Q, false, Dst::Acc>;
		t.upperFD[0][0x09] = Arithmetic<N, Op::Sub, Src::Q, false, Dst::Acc>;
		t.upperFD[0][0x0A] = Arithmetic<N, Op::Add, Src::Full, false, Dst::Acc>;
		t.upperFD[0][0x0B] = Arithmetic<N, Op::Sub, Src::Full, false, Dst::Acc>;
		t.upperFD[1][0x07] = Abs<N>;
		t.upperFD[1][0x08] = Arithmetic<N, Op::MAdd, Src::Q, false, Dst::Acc>;
		t.upperFD[1][0x09] = Arithmetic<N, Op::MSub, Src::Q, false, Dst::Acc>;
		t.upperFD[1][0x0A] = Arithmetic<N, Op::MAdd, Src::Full, false, Dst::Acc>;
		t.upperFD[1][0x0B] = Arithmetic<N, Op::MSub, Src::Full, false, Dst::Acc>;
		t.upperFD[2][0x07] = Arithmetic<N, Op::Mul, Src::I, false, Dst::Acc>;
		t.upperFD[2][0x08] = Arithmetic<N, Op::Add, Src::I, false, Dst::Acc>;
		t.upperFD[2][0x09] = Arithmetic<N, Op::Sub, Src::I, false, Dst::Acc>;
		t.upperFD[2][0x0A] = Arithmetic<N, Op::Mul, Src::Full, false, Dst::Acc>;
		t.upperFD[2][0x0B] = OpCross<N, Op::Mul, Dst::Acc>;
		t.upperFD[3][0x07] = Clip<N>;
		t.upperFD[3][0x08] = Arithmetic<N, Op::MAdd, Src::I, false, Dst::Acc>;
		t.upperFD[3][0x09] = Arithmetic<N, Op::MSub, Src::I, false, Dst::Acc>;

		for (auto& slot : t.lower)
			slot = vuNoOp;
		t.lower[0x00] = LQ<N>;
		t.lower[0x01] = SQ<N>;
		t.lower[0x04] = ILW<N, false>;
		t.lower[0x05] = ISW<N, false>;
		t.lower[0x08] = IntegerImmediate<N, ImmOp::AddImm15>;
		t.lower[0x09] = IntegerImmediate<N, ImmOp::SubImm15>;
		t.lower[0x10] = FlagInstruction<N, FlagOp::ClipEqual>;
		t.lower[0x11] = FlagInstruction<N, FlagOp::ClipSet>;
		t.lower[0x12] = FlagInstruction<N, FlagOp::ClipAnd>;
		t.lower[0x13] = FlagInstruction<N, FlagOp::ClipOr>;
		t.lower[0x14] = FlagInstruction<N, FlagOp::StatusEqual>;
		t.lower[0x15] = FlagInstruction<N, FlagOp::StatusSet>;
		t.lower[0x16] = FlagInstruction<N, FlagOp::StatusAnd>;
		t.lower[0x17] = FlagInstruction<N, FlagOp::StatusOr>;
		t.lower[0x18] = FlagInstruction<N, FlagOp::MacEqual>;
		t.lower[0x1A] = FlagInstruction<N, FlagOp::MacAnd>;
		t.lower[0x1B] = FlagInstruction<N, FlagOp::MacOr>;
		t.lower[0x1C] = FlagInstruction<N, FlagOp::ClipGet>;
		t.lower[0x20] = Branch<N, false>;
		t.lower[0x21] = Branch<N, true>;
		t.lower[0x24] = Jump<N, false>;
		t.lower[0x25] = Jump<N, true>;
		t.lower[0x28] = ConditionalBranch<N, Cond::Equal>;
		t.lower[0x29] = ConditionalBranch<N, Cond::NotEqual>;
		t.lower[0x2C] = ConditionalBranch<N, Cond::Less>;
		t.lower[0x2D] = ConditionalBranch<N, Cond::Greater>;
		t.lower[0x2E] = ConditionalBranch<N, Cond::LessEqual>;
		t.lower[0x2F] = ConditionalBranch<N, Cond::GreaterEqual>;
		t.lower[0x40] = LowerOP<N>;

		for (auto& slot : t.lowerOP)
			slot = vuNoOp;
		t.lowerOP[0x30] = IntegerOp<N, IntOp::Add>;
		t.lowerOP[0x31] = IntegerOp<N, IntOp::Sub>;
		t.lowerOP[0x32] = IntegerImmediate<N, ImmOp::AddImm5>;
		t.lowerOP[0x34] = IntegerOp<N, IntOp::And>;
		t.lowerOP[0x35] = IntegerOp<N, IntOp::Or>;
		t.lowerOP[0x3C] = LowerT3<N, 0>;
		t.lowerOP[0x3D] = LowerT3<N, 1>;
		t.lowerOP[0x3E] = LowerT3<N, 2>;
		t.lowerOP[0x3F] = LowerT3<N, 3>;

		for (auto& group : t.lowerT3)
			for (auto& slot : group)
				slot = vuNoOp;
		auto& g0 = t.lowerT3[0];
		g0[0x0C] = Move<N>;
		g0[0x0D] = LQI<N>;
		g0[0x0E] = Div<N>;
		g0[0x0F] = MTIR<N>;
		g0[0x10] = RNext<N>;
		g0[0x19] = MFP<N>;
		if constexpr (N == 1)
		{
			g0[0x1A] = ReadVifTop<N, false>;
			g0[0x1B] = vu1XGKick;
		}
		g0[0x1C] = EfuArithmetic<N, Efu::SumSquares>;
		g0[0x1D] = EAtanRatio<N, 1>;
		g0[0x1E] = EfuArithmetic<N, Efu::Root>;
		g0[0x1F] = ESin<N>;
		auto& g1 = t.lowerT3[1];
		g1[0x0C] = MR32<N>;
		g1[0x0D] = SQI<N>;
		g1[0x0E] = Sqrt<N>;
		g1[0x0F] = MFIR<N>;
		g1[0x10] = RGet<N>;
		g1[0x1A] = ReadVifTop<N, true>;
		g1[0x1C] = EfuArithmetic<N, Efu::RecipSumSquares>;
		g1[0x1D] = EAtanRatio<N, 2>;
		g1[0x1E] = EfuArithmetic<N, Efu::RecipRoot>;
		g1[0x1F] = EAtan<N>;
		auto& g2 = t.lowerT3[2];
		g2[0x0D] = LQD<N>;
		g2[0x0E] = RSqrt<N>;
		g2[0x0F] = ILW<N, true>;
		g2[0x10] = RInit<N>;
		g2[0x1C] = EfuArithmetic<N, Efu::Length>;
		g2[0x1D] = EfuArithmetic<N, Efu::Sum>;
		g2[0x1E] = EfuArithmetic<N, Efu::Recip>;
		g2[0x1F] = EExp<N>;
		auto& g3 = t.lowerT3[3];
		g3[0x0D] = SQD<N>;
		g3[0x0F] = ISW<N, true>;
		g3[0x10] = RXor<N>;
		g3[0x1C] = EfuArithmetic<N, Efu::RecipLength>;
		return t;
	}
} // namespace

constinit const VUDispatchTables vu0Tables = MakeTables<0>();
constinit const VUDispatchTables vu1Tables = MakeTables<1>();
