/*
 * Works out, for the words of one EE block, which guest registers an instruction touches and where
 * VU0 macro code needs flags or synchronisation. recAnalyseInstruction serves a backward walk: it
 * decodes a word, and an Effects object turns the operands into usage bits in two neighbouring
 * records and access lists in the second. recAnalyseCOP2 then goes forward over the same records,
 * re-reading the guest words through recReadCodeWord, and adds bits to their info words. The
 * passes have to follow the walk, because the walk makes a record by copying its successor and
 * would overwrite their bits. Words that reach an unknown case log a warning and change no record.
 */
#include "core/x86/iR5900Analysis.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EE/memory/vtlb.h"
#include "core/InstructionFields.h"

#include <cstring>

namespace
{
	uint32_t ReadCodeWordTLB(uint32_t pc)
	{
		return vtlb_Read32(pc);
	}

	// Indexes just past the 32 real registers, so they fit gpr[34], fpr[33] and vf[34]. The same
	// number means different things in different arrays (32 is HI or an accumulator), which is why
	// access lists store a type beside the index.
	constexpr uint8_t HI = 32;
	constexpr uint8_t LO = 33;
	constexpr uint8_t ACC = 32; // FPU accumulator, VU ACC
	constexpr uint8_t VF_I = 33;

	// One instruction's effects on the two records, in the order the table gives them.
	class Effects
	{
	public:
		Effects(EEInstInfo* before, EEInstInfo* own)
			: m_before(before)
			, m_own(own)
		{
		}

		// A scalar read. Register 0 is constant and is not tracked. The plain assignment to the
		// earlier record also drops the XMM hint that came from later instructions, so code before
		// this point sees a register wanted in scalar form.
		void ReadGPR(uint8_t r)
		{
			if (r == 0)
				return;
			MarkOwn(m_own->gpr[r]);
			m_own->gpr[r] &= ~EEInfoXMM;
			m_before->gpr[r] = EEInfoLive | EEInfoUsed;
			EEInstInfo::AddRegAccess(m_own, EEInfoTypeGPR, r, false);
		}
		// Unlike ReadGPR this adds the XMM hint to both records, so an earlier instruction that
		// produces the value learns that a later one wants it in an XMM register.
		void ReadGPRXMM(uint8_t r)
		{
			if (r == 0)
				return;
			MarkOwn(m_own->gpr[r]);
			m_own->gpr[r] |= EEInfoXMM;
			m_before->gpr[r] |= EEInfoLive | EEInfoUsed | EEInfoXMM;
			EEInstInfo::AddRegAccess(m_own, EEInfoTypeGPR, r, false);
		}
		// Before a write the old value is dead, so the earlier record loses its live, used and XMM
		// bits. This instruction's own XMM bit stays as later readers left it: it says where the
		// new value is wanted.
		void WriteGPR(uint8_t r)
		{
			if (r == 0)
				return;
			m_before->gpr[r] &= ~(EEInfoLive | EEInfoXMM | EEInfoUsed);
			MarkOwn(m_own->gpr[r]);
			EEInstInfo::AddRegAccess(m_own, EEInfoTypeGPR, r, true);
		}
		void WriteGPRXMM(uint8_t r)
		{
			if (r == 0)
				return;
			// The XMM bit is left in the earlier record here, in contrast to WriteGPR.
			m_before->gpr[r] &= ~(EEInfoLive | EEInfoUsed);
			MarkOwn(m_own->gpr[r]);
			m_own->gpr[r] |= EEInfoXMM;
			EEInstInfo::AddRegAccess(m_own, EEInfoTypeGPR, r, true);
		}
		// For these files index 0 is recorded like the others, since f0 is an ordinary register.
		// They carry no XMM hint.
		void ReadFPR(uint8_t r) { Read(m_before->fpr[r], m_own->fpr[r], EEInfoTypeFPR, r); }
		void WriteFPR(uint8_t r) { Write(m_before->fpr[r], m_own->fpr[r], EEInfoTypeFPR, r); }
		void ReadVF(uint8_t r) { Read(m_before->vf[r], m_own->vf[r], EEInfoTypeVF, r); }
		void WriteVF(uint8_t r) { Write(m_before->vf[r], m_own->vf[r], EEInfoTypeVF, r); }
		void ReadVI(uint8_t r) { Read(m_before->vi[r], m_own->vi[r], EEInfoTypeVI, r); }
		void WriteVI(uint8_t r) { Write(m_before->vi[r], m_own->vi[r], EEInfoTypeVI, r); }

	private:
		static void MarkOwn(uint8_t& own)
		{
			// A Used bit already present comes from a later instruction or from an earlier operand
			// of this one. If it is absent, nothing later in the block needs the value, so this is
			// its last use. The test must come before the bit is set.
			if (!(own & EEInfoUsed))
				own |= EEInfoLastUse;
			own |= EEInfoUsed;
		}
		void Read(uint8_t& before, uint8_t& own, uint8_t type, uint8_t r)
		{
			MarkOwn(own);
			before |= EEInfoLive | EEInfoUsed;
			EEInstInfo::AddRegAccess(m_own, type, r, false);
		}
		void Write(uint8_t& before, uint8_t& own, uint8_t type, uint8_t r)
		{
			before &= ~(EEInfoLive | EEInfoUsed);
			MarkOwn(own);
			EEInstInfo::AddRegAccess(m_own, type, r, true);
		}

		EEInstInfo* m_before;
		EEInstInfo* m_own;
	};

	uint8_t Rs(uint32_t w) { return static_cast<uint8_t>(InstructionFields::Rs(w)); }
	uint8_t Rt(uint32_t w) { return static_cast<uint8_t>(InstructionFields::Rt(w)); }
	uint8_t Rd(uint32_t w) { return static_cast<uint8_t>(InstructionFields::Rd(w)); }
	uint8_t Fd(uint32_t w) { return static_cast<uint8_t>(InstructionFields::Fd(w)); }

	// Writes are listed before reads here and in the other decoders. A write clears the earlier
	// record's live bit and a read sets it, so with ADDU r4, r4, r5 the reverse order would
	// declare the old r4 dead although the instruction needs it.
	void AnalyseSpecial(uint32_t w, EEInstInfo* before, Effects& e)
	{
		const uint32_t funct = w & 63;
		switch (funct)
		{
			case 0: case 2: case 3: case 56: case 58: case 59: case 60: case 62: case 63:
				e.WriteGPR(Rd(w));
				e.ReadGPR(Rt(w));
				break;
			case 8: case 41: case 48: case 49: case 50: case 51: case 52: case 54:
				e.ReadGPR(Rs(w));
				break;
			case 9:
				e.WriteGPR(Rd(w));
				e.ReadGPR(Rs(w));
				break;
			case 12: case 13:
				// SYSCALL and BREAK hand control to an exception handler that may look at any
				// register, so before them everything counts as live and the hints gathered from
				// later code are dropped.
				EEInstInfo::Reset(before);
				break;
			case 15:
				break;
			case 16: case 18:
				e.WriteGPR(Rd(w));
				e.ReadGPR(funct == 16 ? HI : LO);
				break;
			case 17: case 19:
				e.WriteGPR(funct == 17 ? HI : LO);
				e.ReadGPR(Rs(w));
				break;
			case 24: case 25:
				// The EE multiply also copies LO to rd. The two-operand form has rd = 0, which
				// WriteGPR ignores, so both forms share this case.
				e.WriteGPR(Rd(w));
				e.WriteGPR(LO);
				e.WriteGPR(HI);
				e.ReadGPR(Rs(w));
				e.ReadGPR(Rt(w));
				break;
			case 26: case 27:
				e.WriteGPR(LO);
				e.WriteGPR(HI);
				e.ReadGPR(Rs(w));
				e.ReadGPR(Rt(w));
				break;
			case 40:
				e.WriteGPR(Rd(w));
				break;
			case 1: case 5: case 14: case 21: case 28: case 29: case 30: case 31: case 53: case 55: case 57: case 61:
				Console::Warning("Unknown R5900 SPECIAL: %08X", w);
				break;
			default: // variable shifts, MOVZ, MOVN, ADD ... SLTU, DADD ... DSUBU
				e.WriteGPR(Rd(w));
				e.ReadGPR(Rs(w));
				e.ReadGPR(Rt(w));
				break;
		}
	}

	void AnalyseRegimm(uint32_t w, Effects& e)
	{
		switch (Rt(w))
		{
			case 0: case 1: case 2: case 3: case 8: case 9: case 10: case 11: case 12: case 14:
			case 16: case 17: case 18: case 19: case 24: case 25:
				e.ReadGPR(Rs(w));
				break;
			default:
				Console::Warning("Unknown R5900 REGIMM: %08X", w);
				break;
		}
	}

	// COP0 registers have no place in the record, so a move shows just its general register side.
	void AnalyseCOP0(uint32_t w, Effects& e)
	{
		switch (Rs(w))
		{
			case 0: case 2: e.WriteGPR(Rt(w)); break;
			case 4: case 6: e.ReadGPR(Rt(w)); break;
			case 8: case 16: break;
			default: Console::Warning("Unknown R5900 COP0: %08X", w); break;
		}
	}

	void AnalyseCOP1(uint32_t w, Effects& e)
	{
		// In COP1 words the fs field sits where rd sits in integer words, hence Rd for fs. Handled
		// words return; the others break out to the warning at the end.
		const uint8_t fs = Rd(w), ft = Rt(w), fd = Fd(w);
		switch (Rs(w))
		{
			case 0: e.WriteGPR(Rt(w)); e.ReadFPR(fs); return;
			case 2: e.WriteGPR(Rt(w)); return;
			case 4: e.WriteFPR(fs); e.ReadGPR(Rt(w)); return;
			case 6: e.ReadGPR(Rt(w)); return;
			case 8: return;
			case 16:
				switch (w & 63)
				{
					case 0: case 1: case 2: case 3: case 40: case 41:
						e.WriteFPR(fd); e.ReadFPR(fs); e.ReadFPR(ft); return;
					case 50: case 52: case 54:
						e.ReadFPR(fs); e.ReadFPR(ft); return;
					case 4: case 22:
						e.WriteFPR(fd); e.ReadFPR(ft); return;
					case 5: case 6: case 7: case 36:
						e.WriteFPR(fd); e.ReadFPR(fs); return;
					case 24: case 25: case 26:
						e.WriteFPR(ACC); e.ReadFPR(fs); e.ReadFPR(ft); return;
					case 28: case 29:
						e.WriteFPR(fd); e.ReadFPR(fs); e.ReadFPR(ft); e.ReadFPR(ACC); return;
					case 30: case 31:
						e.WriteFPR(ACC); e.ReadFPR(fs); e.ReadFPR(ft); e.ReadFPR(ACC); return;
					case 48:
						return;
					default:
						break;
				}
				break;
			case 20:
				if ((w & 63) == 32)
				{
					e.WriteFPR(fd);
					e.ReadFPR(fs);
					return;
				}
				break;
			default:
				break;
		}
		Console::Warning("Unknown R5900 COP1: %08X", w);
	}

	void AnalyseCOP2Special1(uint32_t w, Effects& e)
	{
		const uint8_t fd = Fd(w), fs = Rd(w), ft = Rt(w);
		// VU integer registers are numbered 0 to 15 and vi has 16 entries, so these fields are cut
		// to four bits instead of five.
		const uint8_t id = static_cast<uint8_t>((w >> 6) & 15), is = static_cast<uint8_t>((w >> 11) & 15),
					  it = static_cast<uint8_t>((w >> 16) & 15);
		const uint32_t f = w & 63;
		// The quotient f / 4 picks the operation and the low two bits the broadcast field: f = 9
		// gives 2, a VMADD with y, while f = 17 gives 4 and goes on to the next test.
		if (f < 28 && (f / 4 == 2 || f / 4 == 3)) // VMADD, VMSUB in x, y, z, w
		{
			// The destination is read back as well, because the word's field mask may leave some
			// of x, y, z and w unchanged and the old value must then survive.
			e.WriteVF(fd); e.ReadVF(fs); e.ReadVF(ft); e.ReadVF(ACC); e.ReadVF(fd);
			return;
		}
		if (f < 28) // VADD, VSUB, VMAX, VMINI, VMUL in x, y, z, w
		{
			e.WriteVF(fd); e.ReadVF(fs); e.ReadVF(ft); e.ReadVF(fd);
			return;
		}
		switch (f)
		{
			case 40: case 42: case 43: case 44: case 47:
				e.WriteVF(fd); e.ReadVF(fs); e.ReadVF(ft); e.ReadVF(fd); return;
			case 41: case 45: case 46:
				e.WriteVF(fd); e.ReadVF(fs); e.ReadVF(ft); e.ReadVF(ACC); e.ReadVF(fd); return;
			case 28: case 32: case 36:
				e.WriteVF(fd); e.ReadVF(fs); return;
			case 33: case 37:
				e.WriteVF(fd); e.ReadVF(fs); e.ReadVF(ACC); return;
			case 29: case 30: case 31: case 34: case 38:
				e.WriteVF(fd); e.ReadVF(fs); e.ReadVF(VF_I); return;
			case 35: case 39:
				e.WriteVF(fd); e.ReadVF(fs); e.ReadVF(ACC); e.ReadVF(VF_I); return;
			case 48: case 49: case 50: case 52: case 53:
				e.WriteVI(id); e.ReadVI(is); e.ReadVI(it); e.ReadVI(id); return;
			case 56: case 57:
				return;
			default:
				Console::Warning("Unknown R5900 COP2 SPEC1: %08X", w);
				return;
		}
	}

	void AnalyseCOP2Special2(uint32_t w, Effects& e)
	{
		const uint8_t fs = Rd(w), ft = Rt(w);
		const uint8_t is = static_cast<uint8_t>((w >> 11) & 15), it = static_cast<uint8_t>((w >> 16) & 15);
		// The operation number is split in the word: bits 0-1 stay in place and bits 6-10 move
		// down to bits 2-6. With 14 in bits 6-10 and 0 in the low bits it is 14 x 4 + 0 = 56,
		// VDIV.
		const uint32_t index = (w & 3) | ((w >> 4) & 0x7C);
		if (index < 16 || (index >= 24 && index < 28)) // VADDA, VSUBA, VMADDA, VMSUBA, VMULA in x, y, z, w
		{
			// ACC is read after the write for two reasons: the multiply-add forms use it as an
			// operand, and a partial field mask keeps part of it.
			e.WriteVF(ACC); e.ReadVF(fs); e.ReadVF(ft); e.ReadVF(ACC);
			return;
		}
		switch (index)
		{
			case 40: case 41: case 42: case 44: case 45: case 46:
				e.WriteVF(ACC); e.ReadVF(fs); e.ReadVF(ft); e.ReadVF(ACC); return;
			case 28: case 32: case 33: case 36: case 37:
				e.WriteVF(ACC); e.ReadVF(fs); e.ReadVF(ACC); return;
			case 30: case 34: case 35: case 38: case 39:
				e.WriteVF(ACC); e.ReadVF(fs); e.ReadVF(VF_I); e.ReadVF(ACC); return;
			case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 29: case 48: case 49:
				e.WriteVF(ft); e.ReadVF(fs); e.ReadVF(ft); return;
			case 31:
				e.ReadVF(fs); return;
			case 47: case 59:
				return;
			case 52: case 54:
				// The address register is both read and written, as these loads step it by one.
				// The same holds for the stores in the next case.
				e.WriteVF(ft); e.WriteVI(is); e.ReadVI(is); e.ReadVF(ft); return;
			case 53: case 55:
				e.WriteVI(it); e.ReadVI(it); e.ReadVF(fs); return;
			case 56: case 58:
				e.ReadVF(fs); e.ReadVF(ft); return;
			case 57:
				e.ReadVF(ft); return;
			case 60:
				e.WriteVI(it); e.ReadVF(fs); return;
			case 61:
				e.WriteVF(ft); e.ReadVI(is); return;
			case 62:
				e.WriteVI(it); e.ReadVI(is); return;
			case 63:
				e.ReadVI(is); e.ReadVI(it); return;
			case 64: case 65:
				e.WriteVF(ft); return;
			case 66: case 67:
				e.ReadVF(fs); return;
			default:
				Console::Warning("Unknown R5900 COP2 SPEC2: %08X", w);
				return;
		}
	}

	void AnalyseCOP2(uint32_t w, Effects& e)
	{
		if (w & (1u << 25))
		{
			// Function codes 60 to 63 are the escape to the second table; their low two bits
			// already belong to its operation number.
			if ((w & 63) < 60)
				AnalyseCOP2Special1(w, e);
			else
				AnalyseCOP2Special2(w, e);
			return;
		}
		const uint8_t rd = Rd(w);
		switch (Rs(w))
		{
			case 1: e.WriteGPRXMM(Rt(w)); e.ReadVF(rd); break;
			case 2:
				e.WriteGPR(Rt(w));
				// Numbers from 16 up are control registers such as the flags. They have no entry
				// in vi, and without this test they would index past its end.
				if (rd < 16)
					e.ReadVI(rd);
				break;
			case 5: e.WriteVF(rd); e.ReadGPRXMM(Rt(w)); break;
			case 6:
				if (rd < 16)
					e.WriteVI(rd);
				e.ReadGPR(Rt(w));
				break;
			default: break; // BC2x and the rest without the CO bit
		}
	}

	// The kinds of MMI operation, by effect.
	enum class MMIKind
	{
		Unknown,
		TwoSource,
		OneSource,
		MultiplyAdd,
		Multiply,
		Divide,
		FromHI,
		FromLO,
		ToHI,
		ToLO,
		FromHILO,
		ToHILO,
	};

	// Numbers outside the listed ranges, such as 12 or 28, are not MMI0 operations and end in the
	// caller's warning.
	MMIKind MMI0Kind(uint32_t f)
	{
		if (f <= 10 || (f >= 16 && f <= 27))
			return MMIKind::TwoSource;
		if (f == 30 || f == 31)
			return MMIKind::OneSource;
		return MMIKind::Unknown;
	}

	MMIKind MMI1Kind(uint32_t f)
	{
		switch (f)
		{
			case 1: case 5: return MMIKind::OneSource;
			case 2: case 3: case 4: case 6: case 7: case 10: case 16: case 17: case 18: case 20: case 21: case 22:
			case 24: case 25: case 26: case 27:
				return MMIKind::TwoSource;
			default: return MMIKind::Unknown;
		}
	}

	MMIKind MMI2Kind(uint32_t f)
	{
		switch (f)
		{
			case 0: case 4: case 16: case 17: case 20: case 21: return MMIKind::MultiplyAdd;
			case 2: case 3: case 10: case 14: case 18: case 19: return MMIKind::TwoSource;
			case 8: return MMIKind::FromHI;
			case 9: return MMIKind::FromLO;
			case 12: case 28: return MMIKind::Multiply;
			case 13: case 29: return MMIKind::Divide;
			case 26: case 27: case 30: case 31: return MMIKind::OneSource;
			default: return MMIKind::Unknown;
		}
	}

	MMIKind MMI3Kind(uint32_t f)
	{
		switch (f)
		{
			case 0: return MMIKind::MultiplyAdd;
			case 3: case 10: case 14: case 18: case 19: return MMIKind::TwoSource;
			case 8: return MMIKind::ToHI;
			case 9: return MMIKind::ToLO;
			case 12: return MMIKind::Multiply;
			case 13: return MMIKind::Divide;
			case 26: case 27: case 30: return MMIKind::OneSource;
			default: return MMIKind::Unknown;
		}
	}

	void ApplyMMIKind(MMIKind kind, uint32_t w, Effects& e)
	{
		switch (kind)
		{
			case MMIKind::TwoSource: e.WriteGPRXMM(Rd(w)); e.ReadGPRXMM(Rs(w)); e.ReadGPRXMM(Rt(w)); break;
			case MMIKind::OneSource: e.WriteGPRXMM(Rd(w)); e.ReadGPRXMM(Rt(w)); break;
			case MMIKind::MultiplyAdd:
				// This is the widest case: three writes and four reads, which fills the access
				// lists of a record exactly.
				e.WriteGPRXMM(Rd(w)); e.WriteGPRXMM(LO); e.WriteGPRXMM(HI);
				e.ReadGPRXMM(Rs(w)); e.ReadGPRXMM(Rt(w)); e.ReadGPRXMM(LO); e.ReadGPRXMM(HI);
				break;
			case MMIKind::Multiply:
				e.WriteGPRXMM(Rd(w)); e.WriteGPRXMM(LO); e.WriteGPRXMM(HI);
				e.ReadGPRXMM(Rs(w)); e.ReadGPRXMM(Rt(w));
				break;
			case MMIKind::Divide:
				e.WriteGPRXMM(LO); e.WriteGPRXMM(HI); e.ReadGPRXMM(Rs(w)); e.ReadGPRXMM(Rt(w));
				break;
			case MMIKind::FromHI: e.WriteGPRXMM(Rd(w)); e.ReadGPRXMM(HI); break;
			case MMIKind::FromLO: e.WriteGPRXMM(Rd(w)); e.ReadGPRXMM(LO); break;
			case MMIKind::ToHI: e.WriteGPRXMM(HI); e.ReadGPRXMM(Rs(w)); break;
			case MMIKind::ToLO: e.WriteGPRXMM(LO); e.ReadGPRXMM(Rs(w)); break;
			case MMIKind::FromHILO: e.WriteGPRXMM(Rd(w)); e.ReadGPRXMM(LO); e.ReadGPRXMM(HI); break;
			case MMIKind::ToHILO: e.WriteGPRXMM(LO); e.WriteGPRXMM(HI); e.ReadGPRXMM(Rs(w)); break;
			case MMIKind::Unknown: break;
		}
	}

	void AnalyseMMI(uint32_t w, Effects& e)
	{
		const uint32_t f = w & 63;
		const uint32_t sub = (w >> 6) & 31;
		switch (f)
		{
			case 0: case 1:
				e.WriteGPR(LO); e.WriteGPR(HI); e.ReadGPR(Rs(w)); e.ReadGPR(Rt(w)); e.ReadGPR(LO); e.ReadGPR(HI);
				return;
			case 4:
				e.WriteGPR(Rd(w)); e.ReadGPR(Rs(w));
				return;
			case 8: case 9: case 40: case 41:
			{
				// The function codes do not follow the group order: 8 is MMI0, 40 is MMI1, 9 is
				// MMI2 and 41 is MMI3. The kind is settled before anything is applied, so an
				// unknown operation leaves the records untouched.
				const MMIKind kind = (f == 8) ? MMI0Kind(sub) : (f == 40) ? MMI1Kind(sub) : (f == 9) ? MMI2Kind(sub) : MMI3Kind(sub);
				if (kind == MMIKind::Unknown)
				{
					const int group = (f == 8) ? 0 : (f == 40) ? 1 : (f == 9) ? 2 : 3;
					static const char* const formats[] = {"Unknown R5900 MMI0: %08X", "Unknown R5900 MMI1: %08X",
						"Unknown R5900 MMI2: %08X", "Unknown R5900 MMI3: %08X"};
					Console::Warning(formats[group], w);
					return;
				}
				ApplyMMIKind(kind, w, e);
				return;
			}
			// MFHI1 and MFLO1 take the upper 64 bits of HI or LO, so the source is wanted as a
			// full 128-bit value although the destination is an ordinary scalar result.
			case 16: case 18:
				e.WriteGPR(Rd(w)); e.ReadGPRXMM(f == 16 ? HI : LO);
				return;
			case 17: case 19:
			{
				const uint8_t target = (f == 17) ? HI : LO;
				// MTHI1 and MTLO1 replace only the upper half. Reading the target too keeps its
				// lower half live; otherwise an earlier MTHI or MTLO would look like a dead write.
				e.WriteGPRXMM(target); e.ReadGPRXMM(target); e.ReadGPR(Rs(w));
				return;
			}
			case 24: case 25:
				// The second multiplier leaves its result in the upper halves of LO and HI. Both
				// are therefore read as well as written, so that the lower halves are preserved.
				e.WriteGPR(Rd(w)); e.WriteGPRXMM(LO); e.WriteGPRXMM(HI);
				e.ReadGPRXMM(LO); e.ReadGPRXMM(HI); e.ReadGPR(Rs(w)); e.ReadGPR(Rt(w));
				return;
			case 26: case 27: case 32: case 33:
				e.WriteGPRXMM(LO); e.WriteGPRXMM(HI);
				e.ReadGPRXMM(LO); e.ReadGPRXMM(HI); e.ReadGPR(Rs(w)); e.ReadGPR(Rt(w));
				return;
			case 48: ApplyMMIKind(MMIKind::FromHILO, w, e); return;
			case 49: ApplyMMIKind(MMIKind::ToHILO, w, e); return;
			case 52: case 54: case 55: case 60: case 62: case 63:
				ApplyMMIKind(MMIKind::OneSource, w, e);
				return;
			default:
				Console::Warning("Unknown R5900 MMI: %08X", w);
				return;
		}
	}

	bool IsCOP2(uint32_t w) { return (w >> 26) == 18; }
	// Opcode 18 gives 0x48000000, and bit 25, which marks a macro operation rather than a move or
	// branch, makes it 0x4A000000.
	bool IsCOP2Macro(uint32_t w) { return (w & 0xFE000000u) == 0x4A000000u; }
	// The mask ignores the low two bits of the function code, so 56 (VCALLMS) and 57 (VCALLMSR)
	// both match.
	bool IsVCallMS(uint32_t w) { return (w & 0x200003C) == 0x2000038 && IsCOP2(w); }
	bool IsStoreBHW(uint32_t w)
	{
		const uint32_t op = w >> 26;
		return op == 40 || op == 41 || op == 43;
	}
} // namespace

uint32_t (*recReadCodeWord)(uint32_t pc) = ReadCodeWordTLB;

void EEInstInfo::Reset(EEInstInfo* record)
{
	// Clearing comes first, as it also empties the info word and the access lists. Registers end
	// up live but not Used, so the last instruction of a block that touches one still gets
	// EEInfoLastUse even though the value survives the block.
	std::memset(record, 0, sizeof(*record));
	std::memset(record->gpr, EEInfoLive, sizeof(record->gpr));
	std::memset(record->fpr, EEInfoLive, sizeof(record->fpr));
	std::memset(record->vf, EEInfoLive, sizeof(record->vf));
	std::memset(record->vi, EEInfoLive, sizeof(record->vi));
}

void EEInstInfo::AddRegAccess(EEInstInfo* record, uint8_t type, uint8_t reg, bool is_write)
{
	uint8_t* const types = is_write ? record->writeType : record->readType;
	uint8_t* const regs = is_write ? record->writeReg : record->readReg;
	const int count = is_write ? 3 : 4;
	// Entries are not merged: an instruction that reads one register through both operands takes
	// two of them.
	for (int i = 0; i < count; i++)
	{
		if (types[i] == EEInfoTypeNone)
		{
			types[i] = type;
			regs[i] = reg;
			return;
		}
	}
}

uint32_t EEInstInfo::FindRegAccess(const EEInstInfo* first, uint32_t n, uint8_t type, uint8_t reg)
{
	// Writes count as well as reads, so the result tells how far away the next access of either
	// sort is. It is 1 when the first record already matches.
	for (uint32_t i = 0; i < n; i++)
	{
		const EEInstInfo& record = first[i];
		for (int k = 0; k < 3; k++)
			if (record.writeType[k] == type && record.writeReg[k] == reg)
				return i + 1;
		for (int k = 0; k < 4; k++)
			if (record.readType[k] == type && record.readReg[k] == reg)
				return i + 1;
	}
	return 0;
}

// Call it from the last instruction of the block to the first. Take ADDIU r4, r4, 1 with
// own.gpr[4] = 0x01, live but unused later: the write clears the earlier entry to 0 and makes own
// 0x49 (live, last use, used), then the read makes the earlier entry 0x41. The instruction before
// it therefore finds r4 already Used and does not mark its own access as the last.
void recAnalyseInstruction(uint32_t w, EEInstInfo* before, EEInstInfo* own)
{
	Effects e(before, own);
	const uint32_t op = w >> 26;
	switch (op)
	{
		case 0: AnalyseSpecial(w, before, e); break;
		case 1: AnalyseRegimm(w, e); break;
		case 2: case 51: break;
		case 3: e.WriteGPR(31); break;
		case 4: case 5: case 20: case 21: e.ReadGPR(Rs(w)); e.ReadGPR(Rt(w)); break;
		case 6: case 7: case 22: case 23: case 47: e.ReadGPR(Rs(w)); break;
		case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 24: case 25:
		case 32: case 33: case 35: case 36: case 37: case 39: case 55:
			e.WriteGPR(Rt(w));
			e.ReadGPR(Rs(w));
			break;
		case 15: e.WriteGPR(Rt(w)); break;
		case 16: AnalyseCOP0(w, e); break;
		case 17: AnalyseCOP1(w, e); break;
		case 18: AnalyseCOP2(w, e); break;
		// The unaligned loads LDL, LDR, LWL and LWR merge memory into part of rt, so its old value
		// is an input too.
		case 26: case 27: case 34: case 38:
			e.WriteGPR(Rt(w));
			e.ReadGPR(Rs(w));
			e.ReadGPR(Rt(w));
			break;
		case 28: AnalyseMMI(w, e); break;
		case 30: e.WriteGPRXMM(Rt(w)); e.ReadGPR(Rs(w)); break;
		case 31: e.ReadGPR(Rt(w)); e.ReadGPRXMM(Rs(w)); break;
		case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 63:
			e.ReadGPR(Rt(w));
			e.ReadGPR(Rs(w));
			break;
		case 49: case 57: e.ReadGPR(Rs(w)); e.ReadFPR(Rt(w)); break;
		case 54: e.WriteVF(Rt(w)); e.ReadGPRXMM(Rs(w)); break;
		case 62: e.ReadGPRXMM(Rs(w)); e.ReadVF(Rt(w)); break;
		default: Console::Warning("Unknown R5900 Standard: %08X", w); break;
	}
}

uint32_t recCop2FlagsWritten(uint32_t w)
{
	if (!IsCOP2Macro(w))
		return 0;
	// Bits 2-5 of the word. Groups below 15 are the first macro table in fours, and group 15 is
	// the second table, subdivided by bits 6-10.
	const uint32_t group = (w >> 2) & 15;
	const uint32_t low = w & 3;
	switch (group)
	{
		case 4: case 5: case 12: case 13: case 14:
			return 0;
		case 7:
			return (w & 1) ? 0 : 3;
		case 10: case 11:
			return (low == 3) ? 0 : 3;
		case 15:
			switch ((w >> 6) & 31)
			{
				case 4: case 5: case 12: case 13: case 15: case 16:
					return 0;
				// Low bits 1 is VABS, without flags; 3 is VCLIP, which writes the clip flag alone;
				// 0 and 2 are multiplies into ACC.
				case 7:
					return (low == 1) ? 0 : (low == 3) ? 4 : 3;
				case 11:
					return (low == 3) ? 0 : 3;
				case 14:
					return (low == 3) ? 0 : 1;
				default:
					return 3;
			}
		default:
			return 3;
	}
}

R5900::AnalysisPass::~AnalysisPass() = default;

// Closes the current run of status writers: the last one must make the status visible, and the
// next writer will start a new run with EEInfoCop2StatusFirst. With no writer since the last
// commit there is nothing to mark.
void R5900::COP2FlagHackPass::CommitStatus()
{
	if (m_last_status)
		m_last_status->info |= EEInfoCop2StatusCommit | EEInfoCop2StatusNeeded;
	m_last_status = nullptr;
	m_status_open = false;
}

// The two pointers are kept, unlike the status one. Marking the same record again changes nothing,
// and a later read may still refer to it.
void R5900::COP2FlagHackPass::CommitMacClip()
{
	if (m_last_mac)
		m_last_mac->info |= EEInfoCop2MacNeeded;
	if (m_last_clip)
		m_last_clip->info |= EEInfoCop2ClipNeeded;
}

void R5900::COP2FlagHackPass::Run(uint32_t start, uint32_t end, EEInstInfo* records)
{
	m_status_open = false;
	m_last_status = m_last_mac = m_last_clip = nullptr;
	// With this value no pc in the block lies below it, so the pass starts with no status read
	// awaited.
	m_awaited_cfc2 = start;

	for (uint32_t pc = start; pc < end; pc += 4)
	{
		EEInstInfo* const record = &records[1 + (pc - start) / 4];
		const uint32_t w = recReadCodeWord(pc);
		// Byte, halfword and word stores are treated as points where the flags may be observed, so
		// everything written so far is committed.
		if (IsStoreBHW(w))
		{
			CommitStatus();
			CommitMacClip();
			continue;
		}
		if (!IsCOP2(w))
			continue;

		const uint32_t rs = Rs(w), rd = Rd(w);
		if (rs == 6 && rd == 16)
		{
			// The status written here is read back by the first CFC2 of the status after it.
			m_awaited_cfc2 = pc;
			// If no such CFC2 follows in the block, the mark stays at this CTC2 and has no effect
			// on later words.
			for (uint32_t ahead = pc + 4; ahead < end; ahead += 4)
			{
				// Compares opcode, rs and rd and ignores rt: 0x48000000 + (2 << 21) + (16 << 11) =
				// 0x48408000, a CFC2 of register 16 into any general register.
				if ((recReadCodeWord(ahead) & 0xFFE0F800u) == 0x48408000u)
				{
					m_awaited_cfc2 = ahead;
					break;
				}
			}
		}
		// CFC2 and CTC2 of registers 16, 17 and 18 concern status, MAC and clip, and a CFC2 of 28
		// counts for all three. A CTC2 commits too, so that earlier results are settled before the
		// register is overwritten. The pointers are null until the block has a writer of that
		// flag.
		if (rs == 2 || rs == 6)
		{
			if (rd == 16 || (rd == 28 && rs == 2))
				CommitStatus();
			if ((rd == 17 || (rd == 28 && rs == 2)) && m_last_mac)
				m_last_mac->info |= EEInfoCop2MacNeeded;
			if ((rd == 18 || (rd == 28 && rs == 2)) && m_last_clip)
				m_last_clip->info |= EEInfoCop2ClipNeeded;
		}
		// The micro program started here can read the flags, so the results so far must be in
		// place.
		if (IsVCallMS(w))
		{
			CommitStatus();
			CommitMacClip();
		}

		const uint32_t written = recCop2FlagsWritten(w);
		if (written & 1)
		{
			if (!m_status_open)
			{
				record->info |= EEInfoCop2StatusFirst;
				m_status_open = true;
			}
			const uint32_t special2 = (w & 3) | ((w >> 4) & 0x7C);
			// VDIV, VSQRT and VRSQRT set the invalid and divide-by-zero bits, which later
			// additions or multiplies do not reproduce. They are therefore marked even when
			// another status writer follows.
			const bool is_division = (w & 63) >= 60 && special2 >= 56 && special2 <= 58;
			// Between a CTC2 of the status and the CFC2 awaited, every writer adds to the sticky
			// bits, so skipping one would change what is read. With the CTC2 at start and the CFC2
			// at start + 0x20, writers from start + 4 to start + 0x1C are marked.
			if (pc < m_awaited_cfc2 || is_division)
				record->info |= EEInfoCop2StatusNeeded;
			m_last_status = record;
		}
		if (written & 2)
			m_last_mac = record;
		if (written & 4)
		{
			// VCLIP shifts its result into a history of earlier ones, so no clip result can be
			// skipped in favour of the last.
			record->info |= EEInfoCop2ClipNeeded;
			m_last_clip = record;
		}
	}
	// Code after the block may read the flags, so the last writers must leave them valid.
	CommitStatus();
	CommitMacClip();
}

void R5900::COP2MicroFinishPass::Run(uint32_t start, uint32_t end, EEInstInfo* records)
{
	// True when the game fix asks for it or when any QMFC2, CFC2, QMTC2 or CTC2 in the block has
	// its interlock bit, bit 0, set. One such move changes the treatment of the whole block,
	// including the words before it.
	bool interlocked = EmuConfig.Gamefixes.FullVU0SyncHack;
	for (uint32_t pc = start; pc < end && !interlocked; pc += 4)
	{
		const uint32_t w = recReadCodeWord(pc);
		const uint32_t rs = Rs(w);
		if (IsCOP2(w) && !(w & (1u << 25)) && (rs == 1 || rs == 2 || rs == 5 || rs == 6) && (w & 1))
			interlocked = true;
	}

	// Nothing is known about VU0 at block entry: it may lag behind the EE and a micro program may
	// still be running.
	bool need_sync = true, need_finish = true;
	for (uint32_t pc = start; pc < end; pc += 4)
	{
		EEInstInfo* const record = &records[1 + (pc - start) / 4];
		const uint32_t w = recReadCodeWord(pc);
		const uint32_t op = w >> 26;
		// These stores and micro program calls may change what VU0 is doing, so what was
		// established earlier no longer holds and both needs are raised again.
		if (op == 40 || op == 41 || op == 43 || op == 63 || IsVCallMS(w))
		{
			record->info |= EEInfoCop2FlushVU0;
			need_sync = need_finish = true;
			continue;
		}

		const bool cop2 = IsCOP2(w);
		const bool macro = cop2 && (w & (1u << 25));
		const uint32_t rs = Rs(w);
		const bool non_interlocked_move = cop2 && !macro && !(w & 1);
		// A transfer from register 0 into VU0. It takes the branch below even when no
		// synchronisation is outstanding.
		const bool likely_clear = cop2 && rs >= 5 && rs <= 15 && Rt(w) == 0;
		const bool lqc_sqc = op == 54 || op == 62;

		if ((need_sync && (non_interlocked_move || likely_clear || lqc_sqc)) || likely_clear)
		{
			bool finished = false;
			// Looks for a macro operation ahead, passing over moves and non-COP2 words. If one
			// comes before any micro program call, VU0 would have to be finished there anyway, so
			// it is finished here once. With QMTC2, VADD, VMUL the QMTC2 gets Finish and Flush and
			// the other two get nothing. In an interlocked block the QMTC2 gets Sync and Flush
			// instead, and the VADD gets Finish and Flush.
			for (uint32_t ahead = pc + 4; ahead < end; ahead += 4)
			{
				const uint32_t next = recReadCodeWord(ahead);
				if (!IsCOP2(next))
					continue;
				if (IsVCallMS(next))
					break;
				if (next & (1u << 25))
				{
					if (!interlocked)
					{
						record->info |= EEInfoCop2FinishVU0 | EEInfoCop2FlushVU0;
						need_sync = need_finish = false;
						finished = true;
					}
					break;
				}
			}
			if (finished)
				continue;
			record->info |= EEInfoCop2SyncVU0 | EEInfoCop2FlushVU0;
			// A synchronisation lets VU0 catch up but does not end its program. So the need to
			// finish stays, and after a clearing move or in an interlocked block the next access
			// synchronises again.
			need_sync = (non_interlocked_move && likely_clear) || interlocked;
			need_finish = true;
			continue;
		}

		if (!cop2)
			continue;
		// Macro operations run on VU0 itself, so a running micro program has to end first.
		// Afterwards neither need remains until a store, a call or a clearing transfer raises one.
		if (macro && need_finish)
		{
			record->info |= EEInfoCop2FinishVU0 | EEInfoCop2FlushVU0;
			need_sync = need_finish = false;
		}
		else if (need_sync)
		{
			// Reached by COP2 words without bit 25 whose bit 0 is set. In an interlocked block
			// need_sync stays raised, so later accesses synchronise as well.
			record->info |= EEInfoCop2SyncVU0 | EEInfoCop2FlushVU0;
			need_sync = interlocked;
		}
	}
}

void recAnalyseCOP2(uint32_t start, uint32_t end, EEInstInfo* records)
{
	bool any = false;
	for (uint32_t pc = start; pc < end && !any; pc += 4)
	{
		const uint32_t op = recReadCodeWord(pc) >> 26;
		// LQC2 and SQC2 count although their opcodes are not COP2, since the finish pass
		// synchronises for them too.
		any = op == 18 || op == 54 || op == 62;
	}
	if (!any)
		return;
	if (EmuConfig.Speedhacks.vuFlagHack)
	{
		R5900::COP2FlagHackPass pass;
		pass.Run(start, end, records);
	}
	R5900::COP2MicroFinishPass pass;
	pass.Run(start, end, records);
}
