// Register-usage analysis of upper and lower micro instruction words. The decoder walks the same
// bit fields as the execution tables: upper bits 0-5 with the FD groups at 0x3C-0x3F (bits 6-10),
// lower bits 25-31 with LowerOP at 0x40 (bits 0-5) and its T3 groups at 0x3C-0x3F (bits 6-10).

#include "core/VU/VUusage.h"
#include "core/InstructionFields.h"

namespace
{
	using namespace VUUsageBit;

	struct Fields
	{
		uint32_t code;
		uint8_t Ft() const { return InstructionFields::Ft(code); }
		uint8_t Fs() const { return InstructionFields::Fs(code); }
		uint8_t Fd() const { return InstructionFields::Fd(code); }
		uint32_t It() const { return 1u << InstructionFields::It(code); }
		uint32_t Is() const { return 1u << InstructionFields::Is(code); }
		uint32_t Id() const { return 1u << InstructionFields::Id(code); }
		uint8_t Dest() const { return InstructionFields::Dest(code); }
		uint8_t Bc() const { return static_cast<uint8_t>(8u >> InstructionFields::Bc(code)); }
		uint8_t Fsf() const { return static_cast<uint8_t>(8u >> InstructionFields::Fsf(code)); }
		uint8_t Ftf() const { return static_cast<uint8_t>(8u >> InstructionFields::Ftf(code)); }
	};

	void Clear(VURegUsage* u)
	{
		const uint32_t latency = u->latency;
		*u = VURegUsage{};
		u->latency = latency;
	}

	void SetDest(VURegUsage* u, uint8_t reg, uint8_t mask)
	{
		u->vfDest = reg;
		u->vfDestMask = mask;
	}

	void SetSrcA(VURegUsage* u, uint8_t reg, uint8_t mask)
	{
		u->vfSrcA = reg;
		u->vfSrcAMask = mask;
	}

	void SetSrcB(VURegUsage* u, uint8_t reg, uint8_t mask)
	{
		u->vfSrcB = reg;
		u->vfSrcBMask = mask;
	}

	// The accumulator forms: fs (dest) and ft (bc or dest) in, ACC out; `reads_acc` for the
	// multiply-add forms, else ACC is read only when fewer than all four fields are written.
	void AccForm(VURegUsage* u, const Fields& f, bool has_ft, bool ft_bc, bool reads_acc, uint32_t extra_read)
	{
		u->pipe = VUPipeKind::FMAC;
		SetSrcA(u, f.Fs(), f.Dest());
		if (has_ft)
			SetSrcB(u, f.Ft(), ft_bc ? f.Bc() : f.Dest());
		u->viWriteMask = Acc;
		u->viReadMask = extra_read | ((reads_acc || f.Dest() != 15) ? Acc : 0);
	}

	void UpperFD(const Fields& f, VURegUsage* u)
	{
		const uint32_t group = f.code & 3;
		const uint32_t slot = (f.code >> 6) & 0x1F;
		switch (slot)
		{
			case 0x00: // ADDAbc
			case 0x01: // SUBAbc
			case 0x06: // MULAbc
				AccForm(u, f, true, true, false, 0);
				return;
			case 0x02: // MADDAbc
			case 0x03: // MSUBAbc
				AccForm(u, f, true, true, true, 0);
				return;
			case 0x04: // ITOF
			case 0x05: // FTOI
				u->pipe = VUPipeKind::FMAC;
				SetDest(u, f.Ft(), f.Dest());
				SetSrcA(u, f.Fs(), f.Dest());
				return;
			case 0x07:
				switch (group)
				{
					case 0: AccForm(u, f, false, false, false, Q); return; // MULAq
					case 1: // ABS
						u->pipe = VUPipeKind::FMAC;
						SetDest(u, f.Ft(), f.Dest());
						SetSrcA(u, f.Fs(), f.Dest());
						return;
					case 2: AccForm(u, f, false, false, false, I); return; // MULAi
					default: // CLIP
						u->pipe = VUPipeKind::FMAC;
						SetSrcA(u, f.Fs(), 14);
						SetSrcB(u, f.Ft(), 1);
						u->viWriteMask = Clip;
						u->viReadMask = Clip;
						return;
				}
			case 0x08: // ADDAq, MADDAq, ADDAi, MADDAi
			case 0x09: // SUBAq, MSUBAq, SUBAi, MSUBAi
				AccForm(u, f, false, false, (group & 1) != 0, (group < 2) ? Q : I);
				return;
			case 0x0A:
				if (group == 3)
					return; // empty
				// ADDA, MADDA, MULA
				AccForm(u, f, true, false, group == 1, 0);
				return;
			case 0x0B:
				if (group == 3)
					return; // NOP
				if (group == 2)
				{
					// OPMULA
					u->pipe = VUPipeKind::FMAC;
					SetSrcA(u, f.Fs(), 14);
					SetSrcB(u, f.Ft(), 14);
					u->viWriteMask = Acc;
					u->viReadMask = Acc;
					return;
				}
				// SUBA, MSUBA
				AccForm(u, f, true, false, group == 1, 0);
				return;
			default:
				return;
		}
	}

	void T3(const Fields& f, VURegUsage* u)
	{
		const uint32_t group = f.code & 3;
		const uint32_t slot = (f.code >> 6) & 0x1F;
		auto efu = [&](bool whole_vector, uint32_t latency) {
			u->pipe = VUPipeKind::EFU;
			SetSrcA(u, f.Fs(), whole_vector ? f.Dest() : f.Fsf());
			u->viWriteMask = P;
			u->latency = latency;
		};
		switch (group * 0x20 + slot)
		{
			case 0x0C: // MOVE
				u->pipe = (f.Ft() == 0) ? VUPipeKind::None : VUPipeKind::FMAC;
				SetDest(u, f.Ft(), f.Dest());
				SetSrcA(u, f.Fs(), f.Dest());
				return;
			case 0x2C: // MR32
			{
				const uint8_t dest = f.Dest();
				u->pipe = VUPipeKind::FMAC;
				SetDest(u, f.Ft(), dest);
				SetSrcA(u, f.Fs(), static_cast<uint8_t>((dest >> 1) | ((dest & 1) << 3)));
				return;
			}
			case 0x0D: // LQI
			case 0x4D: // LQD
				u->pipe = VUPipeKind::FMAC;
				SetDest(u, f.Ft(), f.Dest());
				u->viWriteMask = f.Is();
				u->viReadMask = f.Is();
				return;
			case 0x2D: // SQI
			case 0x6D: // SQD
				u->pipe = VUPipeKind::FMAC;
				SetSrcA(u, f.Fs(), f.Dest());
				u->viWriteMask = f.It();
				u->viReadMask = f.It();
				return;
			case 0x0E: // DIV
				u->pipe = VUPipeKind::FDIV;
				SetSrcA(u, f.Fs(), f.Fsf());
				SetSrcB(u, f.Ft(), f.Ftf());
				u->viWriteMask = Q;
				u->latency = 7;
				return;
			case 0x2E: // SQRT
				u->pipe = VUPipeKind::FDIV;
				SetSrcB(u, f.Ft(), f.Ftf());
				u->viWriteMask = Q;
				u->latency = 7;
				return;
			case 0x4E: // RSQRT
				u->pipe = VUPipeKind::FDIV;
				SetSrcA(u, f.Fs(), f.Fsf());
				SetSrcB(u, f.Ft(), f.Ftf());
				u->viWriteMask = Q;
				u->latency = 13;
				return;
			case 0x6E: // WAITQ
				u->pipe = VUPipeKind::FDIV;
				return;
			case 0x0F: // MTIR
				u->pipe = VUPipeKind::FMAC;
				SetSrcA(u, f.Fs(), f.Fsf());
				u->viWriteMask = f.It();
				return;
			case 0x2F: // MFIR
				u->pipe = VUPipeKind::FMAC;
				SetDest(u, f.Ft(), f.Dest());
				u->viReadMask = f.Is();
				return;
			case 0x4F: // ILWR
				u->pipe = VUPipeKind::IALU;
				u->viWriteMask = f.It();
				u->viReadMask = f.Is();
				u->latency = 4;
				return;
			case 0x6F: // ISWR
				u->pipe = VUPipeKind::IALU;
				u->viReadMask = f.Is() | f.It();
				return;
			case 0x10: // RNEXT
				u->pipe = VUPipeKind::FMAC;
				SetDest(u, f.Ft(), f.Dest());
				u->viWriteMask = R;
				u->viReadMask = R;
				return;
			case 0x30: // RGET
				u->pipe = VUPipeKind::FMAC;
				SetDest(u, f.Ft(), f.Dest());
				u->viReadMask = R;
				return;
			case 0x50: // RINIT
				u->pipe = VUPipeKind::FMAC;
				SetSrcA(u, f.Fs(), f.Fsf());
				u->viWriteMask = R;
				return;
			case 0x70: // RXOR
				u->pipe = VUPipeKind::FMAC;
				SetSrcA(u, f.Fs(), f.Fsf());
				u->viWriteMask = R;
				u->viReadMask = R;
				return;
			case 0x19: // MFP
				u->pipe = VUPipeKind::FMAC;
				SetDest(u, f.Ft(), f.Dest());
				u->viReadMask = P;
				return;
			case 0x1A: // XTOP
			case 0x3A: // XITOP
				u->pipe = VUPipeKind::IALU;
				u->viWriteMask = f.It();
				u->latency = 0;
				return;
			case 0x1B: // XGKICK
				u->pipe = VUPipeKind::XGKick;
				u->viReadMask = f.Is();
				return;
			case 0x1C: efu(true, 11); return; // ESADD
			case 0x3C: efu(true, 18); return; // ERSADD
			case 0x5C: efu(true, 18); return; // ELENG
			case 0x7C: efu(true, 24); return; // ERLENG
			case 0x1D: efu(true, 54); return; // EATANxy
			case 0x3D: efu(true, 54); return; // EATANxz
			case 0x5D: efu(true, 12); return; // ESUM
			case 0x1E: efu(false, 12); return; // ESQRT
			case 0x3E: efu(false, 18); return; // ERSQRT
			case 0x5E: efu(false, 12); return; // ERCPR
			case 0x7E: // WAITP
				u->pipe = VUPipeKind::EFU;
				u->latency = 0;
				return;
			case 0x1F: efu(false, 29); return; // ESIN
			case 0x3F: efu(false, 54); return; // EATAN
			case 0x5F: efu(false, 44); return; // EEXP
			default:
				return;
		}
	}

	void LowerOP(const Fields& f, VURegUsage* u)
	{
		const uint32_t function = f.code & 0x3F;
		switch (function)
		{
			case 0x30: // IADD
			case 0x31: // ISUB
			case 0x34: // IAND
			case 0x35: // IOR
				u->pipe = VUPipeKind::IALU;
				u->viWriteMask = f.Id();
				u->viReadMask = f.Is() | f.It();
				u->latency = 0;
				return;
			case 0x32: // IADDI
				u->pipe = VUPipeKind::IALU;
				u->viWriteMask = f.It();
				u->viReadMask = f.Is();
				u->latency = 0;
				return;
			case 0x3C:
			case 0x3D:
			case 0x3E:
			case 0x3F:
				T3(f, u);
				return;
			default:
				return;
		}
	}

	// Whether an upper word is FMAC arithmetic that produces a MAC flag and a status summary.
	bool UpperProducesFlags(uint32_t code)
	{
		const uint32_t function = code & 0x3F;
		if (function < 0x30)
		{
			const bool max_or_mini = (function >= 0x10 && function < 0x18) || function == 0x1D || function == 0x1F ||
									 function == 0x2B || function == 0x2F;
			return !max_or_mini;
		}
		if (function < 0x3C)
			return false;
		const uint32_t group = code & 3;
		switch ((code >> 6) & 0x1F)
		{
			case 0x00: case 0x01: case 0x02: case 0x03: case 0x06: case 0x08: case 0x09:
				return true; // the accumulator forms
			case 0x07: return group == 0 || group == 2; // MULAq, MULAi (not ABS, CLIP)
			case 0x0A: case 0x0B: return group != 3; // ADDA MADDA MULA, SUBA MSUBA OPMULA (not NOP)
			default: return false; // ITOF, FTOI, empty slots
		}
	}
} // namespace

void vuAnalyzeUpper(uint32_t code, VURegUsage* u)
{
	*u = VURegUsage{};
	u->flagResult = UpperProducesFlags(code);
	const Fields f{code};
	const uint32_t function = code & 0x3F;
	if (function >= 0x30)
	{
		if (function >= 0x3C)
			UpperFD(f, u);
		return;
	}

	u->pipe = VUPipeKind::FMAC;
	SetDest(u, f.Fd(), f.Dest());
	SetSrcA(u, f.Fs(), f.Dest());
	if (function < 0x1C)
	{
		// The broadcast forms; MADDbc and MSUBbc (0x08-0x0F) read ACC.
		SetSrcB(u, f.Ft(), f.Bc());
		if (function >= 0x08 && function < 0x10)
			u->viReadMask = Acc;
		return;
	}
	if (function >= 0x28)
	{
		if (function == 0x2E)
		{
			// OPMSUB: x, y and z whatever dest says.
			SetDest(u, f.Fd(), 14);
			SetSrcA(u, f.Fs(), 14);
			SetSrcB(u, f.Ft(), 14);
			u->viReadMask = Acc;
			return;
		}
		SetSrcB(u, f.Ft(), f.Dest());
		if (function == 0x29 || function == 0x2D)
			u->viReadMask = Acc;
		return;
	}
	switch (function)
	{
		case 0x1C: case 0x20: case 0x24: u->viReadMask = Q; return; // MULq ADDq SUBq
		case 0x21: case 0x25: u->viReadMask = Q | Acc; return; // MADDq MSUBq
		case 0x1D: case 0x1E: case 0x1F: case 0x22: case 0x26: u->viReadMask = I; return; // MAXi MULi MINIi ADDi SUBi
		default: u->viReadMask = I | Acc; return; // MADDi MSUBi (0x23, 0x27)
	}
}

void vuAnalyzeLower(uint32_t code, VURegUsage* u)
{
	Clear(u);
	const Fields f{code};
	switch (code >> 25)
	{
		case 0x00: // LQ
			u->pipe = VUPipeKind::FMAC;
			SetDest(u, f.Ft(), f.Dest());
			u->viReadMask = f.Is();
			return;
		case 0x01: // SQ
			u->pipe = VUPipeKind::FMAC;
			SetSrcA(u, f.Fs(), f.Dest());
			u->viReadMask = f.It();
			return;
		case 0x04: // ILW
			u->pipe = VUPipeKind::IALU;
			u->viWriteMask = f.It();
			u->viReadMask = f.Is();
			u->latency = 4;
			return;
		case 0x05: // ISW
			u->pipe = VUPipeKind::IALU;
			u->viReadMask = f.Is() | f.It();
			return;
		case 0x08: // IADDIU
		case 0x09: // ISUBIU
			u->pipe = VUPipeKind::IALU;
			u->viWriteMask = f.It();
			u->viReadMask = f.Is();
			u->latency = 0;
			return;
		case 0x10: // FCEQ
		case 0x12: // FCAND
		case 0x13: // FCOR
			u->pipe = VUPipeKind::FMAC;
			u->viWriteMask = 1u << 1;
			u->viReadMask = Clip;
			return;
		case 0x11: // FCSET
			u->pipe = VUPipeKind::FMAC;
			u->viWriteMask = Clip;
			return;
		case 0x14: // FSEQ
		case 0x16: // FSAND
		case 0x17: // FSOR
			u->pipe = VUPipeKind::FMAC;
			u->viWriteMask = f.It();
			u->viReadMask = Status;
			return;
		case 0x15: // FSSET
			u->pipe = VUPipeKind::FMAC;
			u->viWriteMask = Status;
			return;
		case 0x18: // FMEQ
		case 0x1A: // FMAND
		case 0x1B: // FMOR
			u->pipe = VUPipeKind::FMAC;
			u->viWriteMask = f.It();
			u->viReadMask = f.Is() | Mac;
			return;
		case 0x1C: // FCGET
			u->pipe = VUPipeKind::FMAC;
			u->viWriteMask = f.It();
			u->viReadMask = Clip;
			return;
		case 0x20: // B
			u->pipe = VUPipeKind::Branch;
			return;
		case 0x21: // BAL
			u->pipe = VUPipeKind::Branch;
			u->viWriteMask = f.It();
			return;
		case 0x24: // JR
		case 0x2C: // IBLTZ
		case 0x2D: // IBGTZ
		case 0x2E: // IBLEZ
		case 0x2F: // IBGEZ
			u->pipe = VUPipeKind::Branch;
			u->viReadMask = f.Is();
			return;
		case 0x25: // JALR
			u->pipe = VUPipeKind::Branch;
			u->viWriteMask = f.It();
			u->viReadMask = f.Is();
			return;
		case 0x28: // IBEQ
		case 0x29: // IBNE
			u->pipe = VUPipeKind::Branch;
			u->viReadMask = f.Is() | f.It();
			return;
		case 0x40:
			LowerOP(f, u);
			return;
		default:
			return;
	}
}
