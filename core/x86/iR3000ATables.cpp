// IOP recompiler: the translation of each R3000A instruction and the tables that reach them. A
// translation folds its result into the constant registers when its operands are known, else emits
// host code on the register cache; memory accesses call the IOP memory functions except for direct
// aligned reads of IOP RAM; LWL, LWR, SWL and SWR run their interpreter routines and the geometry
// engine's instructions call the engine's own routines.

#include "core/x86/iR3000ACompile.h"

#include "common/Console.h"
#include "common/emitter/x86emitter.h"
#include "core/IOP/Gte.h"
#include "core/IOP/IopBios.h"
#include "core/IOP/IopMem.h"
#include "core/SysMemory.h"

using namespace x86Emitter;

namespace
{
	// --- Host routines generated code calls ------------------------------------------------------

	uint32_t REC_CALL IopRecRead8(uint32_t address) { return iopMemRead8(address); }
	uint32_t REC_CALL IopRecRead16(uint32_t address) { return iopMemRead16(address); }
	uint32_t REC_CALL IopRecRead32(uint32_t address) { return iopMemRead32(address); }
	void REC_CALL IopRecWrite8(uint32_t address, uint32_t value) { iopMemWrite8(address, static_cast<uint8_t>(value)); }
	void REC_CALL IopRecWrite16(uint32_t address, uint32_t value) { iopMemWrite16(address, static_cast<uint16_t>(value)); }
	void REC_CALL IopRecWrite32(uint32_t address, uint32_t value) { iopMemWrite32(address, value); }
	void REC_CALL IopRecRaiseException(uint32_t code, uint32_t in_delay_slot) { psxException(code, in_delay_slot != 0); }
	void REC_CALL IopRecCheckInterrupts() { iopCheckInterruptLine(); }
	void REC_CALL IopRecInterpret() { iopInterpExecuteOpcode(); }

	// --- Operand templates -------------------------------------------------------------------------

	using IopRecFold = uint32_t (*)(uint32_t a, uint32_t b);

	// The host register of an operand: the one it is in, or one it is loaded into when load is set
	// (r0 has none).
	int IopRecOperandHost(uint32_t reg, bool load)
	{
		if (reg == 0)
			return -1;
		const int host = iopRecHostOf(reg);
		if (host >= 0 || !load)
			return host;
		return _allocX86reg(X86SlotIopGpr, static_cast<int>(reg), SlotModeRead);
	}

	// dst32 = an operand: from its host register, as its known value, or from iopRegs.
	void IopRecLoadOperand(RegOperand dst32, uint32_t reg, int host)
	{
		if (host >= 0)
		{
			if (host != dst32.id)
				EmitMOV_RR(dst32, RegOperand{4, host});
		}
		else if (iopRecIsConst(reg))
		{
			if (iopConstRegs[reg] == 0 || reg == 0)
				EmitGroup1_RR(ALU::XOR, dst32, dst32);
			else
				EmitMOV_RI(dst32, iopConstRegs[reg]);
		}
		else
			EmitMOV_RM(dst32, iopRecGprMem(reg));
	}

	// The destination's host register: from's, taken over when allowed, else one of its own. Its
	// known flag is cleared.
	int IopRecDestHost(uint32_t to, uint32_t from, int from_host, uint32_t other, uint32_t flags)
	{
		int host = iopRecTryRenameReg(to, from, from_host, other, flags);
		if (host < 0)
			host = _allocX86reg(X86SlotIopGpr, static_cast<int>(to), SlotModeWrite);
		iopRecClearConst(to);
		return host;
	}

	// The operands of rd = rs op rt when not both are known: rs and rt are found in their host
	// registers, or loaded into one when wanted later (or when one is rd itself), and rd takes over
	// rs's register when allowed, else gets one of its own. Fills iopRecInfo.
	struct IopRecConst0Hosts
	{
		int s, t, d;
	};
	IopRecConst0Hosts IopRecConst0Setup(uint32_t rs, uint32_t rt, uint32_t rd, bool s_known, bool t_known, uint32_t flags)
	{
		_markNeededPSXtoX86reg(static_cast<int>(rs));
		_markNeededPSXtoX86reg(static_cast<int>(rt));
		IopRecConst0Hosts h;
		h.s = IopRecOperandHost(rs, (!s_known && iopRecWantKept(rs)) || rs == rd);
		h.t = IopRecOperandHost(rt, (!t_known && iopRecWantKept(rt)) || rt == rd);
		h.d = IopRecDestHost(rd, rs, h.s, rt, flags);
		iopRecInfo = (h.s >= 0 ? static_cast<uint32_t>(IopInfoS) : 0u) | (h.t >= 0 ? static_cast<uint32_t>(IopInfoT) : 0u) | IopInfoD |
					 iopRecInfoReg(h.s, 8) | iopRecInfoReg(h.t, 12) | iopRecInfoReg(h.d, 16);
		return h;
	}

	// dst32 op= an operand: its host register, its known value or its home in iopRegs.
	void IopRecAluOperand(int alu, RegOperand dst32, uint32_t reg, int host)
	{
		if (host >= 0)
			EmitGroup1_RR(alu, dst32, RegOperand{4, host});
		else if (iopRecIsConst(reg))
			EmitGroup1_RI(alu, dst32, static_cast<int32_t>(iopConstRegs[reg]));
		else
			EmitGroup1_RM(alu, dst32, iopRecGprMem(reg));
	}

	// rd = rs op rt for ADD, AND, OR and XOR (NOR: OR inverted), computed in rd's host register. With
	// one operand known, the values that decide the result alone or leave the other operand as it is
	// take shortcuts.
	void IopRecCodeConst0Alu(IopRecFold fold, int alu, uint32_t flags, bool invert = false)
	{
		const uint32_t rs = iopRecRs(), rt = iopRecRt(), rd = iopRecRd();
		if (rd == 0)
			return;
		const bool s_known = iopRecIsConst(rs), t_known = iopRecIsConst(rt);
		if (s_known && t_known)
		{
			iopRecSetConst(rd, fold(iopConstRegs[rs], iopConstRegs[rt]));
			return;
		}
		const IopRecConst0Hosts h = IopRecConst0Setup(rs, rt, rd, s_known, t_known, flags);
		const int hs = h.s, ht = h.t, hd = h.d;
		const RegOperand dst{4, hd};

		if (s_known || t_known)
		{
			const uint32_t c = iopConstRegs[s_known ? rs : rt];
			const uint32_t other = s_known ? rt : rs;
			const int other_host = s_known ? ht : hs;
			const bool zero = (alu == ALU::AND && c == 0);
			const bool ones = (alu == ALU::OR && c == 0xFFFFFFFF);
			const bool copy = (alu == ALU::AND && c == 0xFFFFFFFF) || (alu != ALU::AND && c == 0);
			if (zero)
			{
				EmitGroup1_RR(ALU::XOR, dst, dst);
				return;
			}
			if (ones)
			{
				if (invert)
					EmitGroup1_RR(ALU::XOR, dst, dst);
				else
					EmitMOV_RI(dst, 0xFFFFFFFF);
				return;
			}
			if (copy)
			{
				IopRecLoadOperand(dst, other, other_host);
				if (invert)
					EmitGroup3_R(ALU::NOT, dst);
				return;
			}
		}

		if (hd == hs)
			IopRecAluOperand(alu, dst, rt, ht);
		else if (hd == ht)
			IopRecAluOperand(alu, dst, rs, hs);
		else
		{
			IopRecLoadOperand(dst, rs, hs);
			IopRecAluOperand(alu, dst, rt, ht);
		}
		if (invert)
			EmitGroup3_R(ALU::NOT, dst);
	}

	// rt = rs op immediate.
	// Emits dst = dst op imm for the immediate forms.
	using IopRecEmitRI = void (*)(RegOperand dst32, uint32_t imm);
	void IopRecCodeConst1(IopRecFold fold, IopRecEmitRI emit, uint32_t flags);

	// rd = rt shifted by sa.
	void IopRecCodeConst2(IopRecFold fold, int shift_op)
	{
		const uint32_t rt = iopRecRt(), rd = iopRecRd(), sa = iopRecSa();
		if (rd == 0)
			return;
		if (iopRecIsConst(rt))
		{
			iopRecSetConst(rd, fold(iopConstRegs[rt], sa));
			return;
		}
		_markNeededPSXtoX86reg(static_cast<int>(rt));
		const int ht = IopRecOperandHost(rt, iopRecWantKept(rt));
		const int hd = IopRecDestHost(rd, rt, ht, 0, 0x50);
		iopRecInfo = (ht >= 0 ? static_cast<uint32_t>(IopInfoT) : 0u) | IopInfoD | iopRecInfoReg(ht, 12) | iopRecInfoReg(hd, 16);
		const RegOperand dst{4, hd};
		if (hd != ht)
			IopRecLoadOperand(dst, rt, ht);
		if (sa != 0)
			EmitGroup2_RI(shift_op, dst, static_cast<uint8_t>(sa));
	}

	// HI or LO = src32: kept in a host register while a later instruction reads it, else stored and
	// its stale host copy dropped.
	void IopRecWriteHiLo(uint32_t reg, RegOperand src32)
	{
		if (iopRecWantKept(reg))
		{
			iopRecWriteGPR(reg, src32);
			return;
		}
		_releasePSXtoX86reg(static_cast<int>(reg), SlotReleaseDiscard);
		EmitMOV_MR(iopRecGprMem(reg), src32);
	}

	// HI, LO = rs op rt. The folded form stores both results. Otherwise rs is loaded into EAX and
	// emit gets rt's host register (ECX holds a known rt or one without a register) and leaves LO
	// in EAX and HI in EDX; HI and LO then land in host registers of their own when a later
	// instruction reads them, else in iopRegs.
	using IopRecFoldHiLo = void (*)(uint32_t a, uint32_t b, uint32_t* hi, uint32_t* lo);
	void IopRecCodeConst3(IopRecFoldHiLo fold, void (*emit)(RegOperand t32))
	{
		const uint32_t rs = iopRecRs(), rt = iopRecRt();
		const bool s_known = iopRecIsConst(rs), t_known = iopRecIsConst(rt);
		if (s_known && t_known)
		{
			uint32_t hi, lo;
			fold(iopConstRegs[rs], iopConstRegs[rt], &hi, &lo);
			iopRecStoreHiLo(IopGpr::hi, hi);
			iopRecStoreHiLo(IopGpr::lo, lo);
			return;
		}
		_markNeededPSXtoX86reg(static_cast<int>(rs));
		_markNeededPSXtoX86reg(static_cast<int>(rt));
		_markNeededPSXtoX86reg(IopGpr::hi);
		_markNeededPSXtoX86reg(IopGpr::lo);
		const int hs = IopRecOperandHost(rs, !s_known && iopRecWantKept(rs));
		const int ht = IopRecOperandHost(rt, hs < 0 || (!t_known && iopRecWantKept(rt)));
		int hlo = -1, hhi = -1;
		if (iopRecWantKept(IopGpr::lo))
			hlo = _allocX86reg(X86SlotIopGpr, IopGpr::lo, SlotModeWrite);
		else
			_releasePSXtoX86reg(IopGpr::lo, SlotReleaseDiscard);
		if (iopRecWantKept(IopGpr::hi))
			hhi = _allocX86reg(X86SlotIopGpr, IopGpr::hi, SlotModeWrite);
		else
			_releasePSXtoX86reg(IopGpr::hi, SlotReleaseDiscard);
		iopRecInfo = (hs >= 0 ? static_cast<uint32_t>(IopInfoS) : 0u) | (ht >= 0 ? static_cast<uint32_t>(IopInfoT) : 0u) |
					 (hlo >= 0 ? static_cast<uint32_t>(IopInfoLO) : 0u) | (hhi >= 0 ? static_cast<uint32_t>(IopInfoHI) : 0u) | iopRecInfoReg(hs, 8) |
					 iopRecInfoReg(ht, 12) | iopRecInfoReg(hlo, 20) | iopRecInfoReg(hhi, 24);
		IopRecLoadOperand(eax, rs, hs);
		RegOperand t32 = ecx;
		if (ht >= 0)
			t32 = RegOperand{4, ht};
		else
			IopRecLoadOperand(ecx, rt, -1);
		emit(t32);
		if (hlo >= 0)
			EmitMOV_RR(RegOperand{4, hlo}, eax);
		else
			EmitMOV_MR(iopRecGprMem(IopGpr::lo), eax);
		if (hhi >= 0)
			EmitMOV_RR(RegOperand{4, hhi}, edx);
		else
			EmitMOV_MR(iopRecGprMem(IopGpr::hi), edx);
	}

	// --- Immediate arithmetic ----------------------------------------------------------------------

	void IopRecImportHook()
	{
		if ((iopRegs.opcode >> 16) != 0x2400)
			return;
		const uint32_t table = R3000A::irxImportTableAddr(iopRecPC - 4);
		if (table == 0)
			return;
		const std::string name = iopMemReadString(table + 12, 8);
		const R3000A::irxHLE hle = R3000A::irxImportHLE(name, static_cast<uint16_t>(iopRegs.opcode));
		if (!hle)
			return;
		EmitMOV_MI(iopRecRegsMem(&iopRegs.opcode, 4), static_cast<int32_t>(iopRegs.opcode));
		EmitMOV_MI(iopRecRegsMem(&iopRegs.pc, 4), static_cast<int32_t>(iopRecPC));
		iopRecFlushForCall(IopFlushException);
		iopRecCall(reinterpret_cast<const void*>(hle));
		EmitTEST_RR(eax, eax);
		EmitJumpToAddress(Cond::NE, iopRecDispatch);
	}

	void IopRecCodeConst1(IopRecFold fold, IopRecEmitRI emit, uint32_t flags)
	{
		const uint32_t rs = iopRecRs(), rt = iopRecRt();
		if (rt == 0)
		{
			IopRecImportHook();
			return;
		}
		const uint32_t imm = ((iopRegs.opcode >> 26) >= 12 && (iopRegs.opcode >> 26) <= 14) ? iopRecImmU() : iopRecImm();
		if (iopRecIsConst(rs))
		{
			iopRecSetConst(rt, fold(iopConstRegs[rs], imm));
			return;
		}
		_markNeededPSXtoX86reg(static_cast<int>(rs));
		const int hs = IopRecOperandHost(rs, iopRecWantKept(rs));
		const int ht = IopRecDestHost(rt, rs, hs, 0, flags);
		iopRecInfo = (hs >= 0 ? static_cast<uint32_t>(IopInfoS) : 0u) | IopInfoT | iopRecInfoReg(hs, 8) | iopRecInfoReg(ht, 12);
		const RegOperand dst{4, ht};
		IopRecLoadOperand(dst, rs, hs);
		emit(dst, imm);
	}

	// dst = 1 when dst compared with imm meets cc, else 0.
	void IopRecSetOnCompare(RegOperand dst32, uint32_t imm, int cc)
	{
		EmitGroup1_RI(ALU::CMP, dst32, static_cast<int32_t>(imm));
		EmitSET(cc, al);
		EmitMOVX8_RR(false, dst32, al);
	}

	void iopRecADDI()
	{
		IopRecCodeConst1([](uint32_t a, uint32_t b) { return a + b; },
			[](RegOperand dst, uint32_t imm) {
				if (imm != 0)
					EmitGroup1_RI(ALU::ADD, dst, static_cast<int32_t>(imm));
			},
			0x840);
	}
	void iopRecSLTI()
	{
		IopRecCodeConst1([](uint32_t a, uint32_t b) -> uint32_t { return static_cast<int32_t>(a) < static_cast<int32_t>(b); },
			[](RegOperand dst, uint32_t imm) { IopRecSetOnCompare(dst, imm, Cond::L); }, 0x8840);
	}
	void iopRecSLTIU()
	{
		IopRecCodeConst1([](uint32_t a, uint32_t b) -> uint32_t { return a < b; },
			[](RegOperand dst, uint32_t imm) { IopRecSetOnCompare(dst, imm, Cond::B); }, 0x8840);
	}
	void iopRecANDI()
	{
		IopRecCodeConst1([](uint32_t a, uint32_t b) { return a & b; },
			[](RegOperand dst, uint32_t imm) { EmitGroup1_RI(ALU::AND, dst, static_cast<int32_t>(imm)); }, 0x840);
	}
	void iopRecORI()
	{
		IopRecCodeConst1([](uint32_t a, uint32_t b) { return a | b; },
			[](RegOperand dst, uint32_t imm) {
				if (imm != 0)
					EmitGroup1_RI(ALU::OR, dst, static_cast<int32_t>(imm));
			},
			0x840);
	}
	void iopRecXORI()
	{
		IopRecCodeConst1([](uint32_t a, uint32_t b) { return a ^ b; },
			[](RegOperand dst, uint32_t imm) {
				if (imm != 0)
					EmitGroup1_RI(ALU::XOR, dst, static_cast<int32_t>(imm));
			},
			0x840);
	}
	void iopRecLUI()
	{
		const uint32_t rt = iopRecRt();
		if (rt != 0)
			iopRecSetConst(rt, iopRecImmU() << 16);
	}

	// --- Register arithmetic -----------------------------------------------------------------------

	void iopRecADD()
	{
		IopRecCodeConst0Alu([](uint32_t a, uint32_t b) { return a + b; }, ALU::ADD, 0xD0);
	}
	// rd = rs - rt in rd's host register: subtracted in place when rd holds rs, negated and rs added
	// when rd holds rt.
	void iopRecSUB()
	{
		const uint32_t rs = iopRecRs(), rt = iopRecRt(), rd = iopRecRd();
		if (rd == 0)
			return;
		const bool s_known = iopRecIsConst(rs), t_known = iopRecIsConst(rt);
		if (s_known && t_known)
		{
			iopRecSetConst(rd, iopConstRegs[rs] - iopConstRegs[rt]);
			return;
		}
		const IopRecConst0Hosts h = IopRecConst0Setup(rs, rt, rd, s_known, t_known, 0xD0);
		const RegOperand dst{4, h.d};
		if (h.d == h.s)
			IopRecAluOperand(ALU::SUB, dst, rt, h.t);
		else if (h.d == h.t)
		{
			EmitGroup3_R(ALU::NEG, dst);
			IopRecAluOperand(ALU::ADD, dst, rs, h.s);
		}
		else
		{
			IopRecLoadOperand(dst, rs, h.s);
			IopRecAluOperand(ALU::SUB, dst, rt, h.t);
		}
	}
	void iopRecAND()
	{
		IopRecCodeConst0Alu([](uint32_t a, uint32_t b) { return a & b; }, ALU::AND, 0xD0);
	}
	void iopRecOR()
	{
		IopRecCodeConst0Alu([](uint32_t a, uint32_t b) { return a | b; }, ALU::OR, 0xD0);
	}
	void iopRecXOR()
	{
		IopRecCodeConst0Alu([](uint32_t a, uint32_t b) { return a ^ b; }, ALU::XOR, 0xD0);
	}
	void iopRecNOR()
	{
		IopRecCodeConst0Alu([](uint32_t a, uint32_t b) { return ~(a | b); }, ALU::OR, 0xD0, true);
	}
	// rd = 1 when rs compared with rt meets cc, else 0: rs is compared from its host register (EAX
	// when it has none) with rt's register, known value or home.
	void IopRecSetOnLess(IopRecFold fold, int cc)
	{
		const uint32_t rs = iopRecRs(), rt = iopRecRt(), rd = iopRecRd();
		if (rd == 0)
			return;
		const bool s_known = iopRecIsConst(rs), t_known = iopRecIsConst(rt);
		if (s_known && t_known)
		{
			iopRecSetConst(rd, fold(iopConstRegs[rs], iopConstRegs[rt]));
			return;
		}
		const IopRecConst0Hosts h = IopRecConst0Setup(rs, rt, rd, s_known, t_known, 0x80D0);
		RegOperand left = eax;
		if (h.s >= 0)
			left = RegOperand{4, h.s};
		else
			IopRecLoadOperand(eax, rs, -1);
		IopRecAluOperand(ALU::CMP, left, rt, h.t);
		EmitSET(cc, al);
		EmitMOVX8_RR(false, RegOperand{4, h.d}, al);
	}
	void iopRecSLT()
	{
		IopRecSetOnLess([](uint32_t a, uint32_t b) -> uint32_t { return static_cast<int32_t>(a) < static_cast<int32_t>(b); }, Cond::L);
	}
	void iopRecSLTU()
	{
		IopRecSetOnLess([](uint32_t a, uint32_t b) -> uint32_t { return a < b; }, Cond::B);
	}
	// Variable shifts: rd = rt shifted by rs, in rd's host register; a known count shifts by an
	// immediate, another one goes through ECX (loaded first: rd may hold rs).
	void IopRecShiftV(IopRecFold fold, int op)
	{
		const uint32_t rs = iopRecRs(), rt = iopRecRt(), rd = iopRecRd();
		if (rd == 0)
			return;
		const bool s_known = iopRecIsConst(rs), t_known = iopRecIsConst(rt);
		if (s_known && t_known)
		{
			iopRecSetConst(rd, fold(iopConstRegs[rt], iopConstRegs[rs] & 31));
			return;
		}
		const IopRecConst0Hosts h = IopRecConst0Setup(rs, rt, rd, s_known, t_known, 0x50);
		const RegOperand dst{4, h.d};
		if (s_known)
		{
			if (h.d != h.t)
				IopRecLoadOperand(dst, rt, h.t);
			if ((iopConstRegs[rs] & 31) != 0)
				EmitGroup2_RI(op, dst, static_cast<uint8_t>(iopConstRegs[rs] & 31));
			return;
		}
		IopRecLoadOperand(ecx, rs, h.s);
		if (h.d != h.t)
			IopRecLoadOperand(dst, rt, h.t);
		EmitGroup2_RCL(op, dst);
	}
	void iopRecSLLV() { IopRecShiftV([](uint32_t v, uint32_t s) { return v << s; }, ALU::SHL); }
	void iopRecSRLV() { IopRecShiftV([](uint32_t v, uint32_t s) { return v >> s; }, ALU::SHR); }
	void iopRecSRAV()
	{
		IopRecShiftV([](uint32_t v, uint32_t s) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> s); }, ALU::SAR);
	}
	void iopRecSLL() { IopRecCodeConst2([](uint32_t v, uint32_t s) { return v << s; }, ALU::SHL); }
	void iopRecSRL() { IopRecCodeConst2([](uint32_t v, uint32_t s) { return v >> s; }, ALU::SHR); }
	void iopRecSRA()
	{
		IopRecCodeConst2([](uint32_t v, uint32_t s) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> s); }, ALU::SAR);
	}

	// --- Multiply and divide -----------------------------------------------------------------------

	void iopRecMULT()
	{
		iopRecExtraCycles = 7;
		IopRecCodeConst3(
			[](uint32_t a, uint32_t b, uint32_t* hi, uint32_t* lo) {
				const int64_t p = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
				*hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
				*lo = static_cast<uint32_t>(p);
			},
			[](RegOperand t32) { EmitGroup3_R(ALU::IMUL, t32); });
	}
	void iopRecMULTU()
	{
		iopRecExtraCycles = 7;
		IopRecCodeConst3(
			[](uint32_t a, uint32_t b, uint32_t* hi, uint32_t* lo) {
				const uint64_t p = static_cast<uint64_t>(a) * b;
				*hi = static_cast<uint32_t>(p >> 32);
				*lo = static_cast<uint32_t>(p);
			},
			[](RegOperand t32) { EmitGroup3_R(ALU::MUL, t32); });
	}

	void IopRecFoldDIV(uint32_t a, uint32_t b, uint32_t* hi, uint32_t* lo)
	{
		const int32_t s = static_cast<int32_t>(a), t = static_cast<int32_t>(b);
		if (t == 0)
		{
			*lo = s >= 0 ? 0xFFFFFFFF : 1;
			*hi = a;
		}
		else if (s == INT32_MIN && t == -1)
		{
			*lo = 0x80000000;
			*hi = 0;
		}
		else
		{
			*lo = static_cast<uint32_t>(s / t);
			*hi = static_cast<uint32_t>(s % t);
		}
	}

	void IopRecFoldDIVU(uint32_t a, uint32_t b, uint32_t* hi, uint32_t* lo)
	{
		if (b == 0)
		{
			*lo = 0xFFFFFFFF;
			*hi = a;
		}
		else
		{
			*lo = a / b;
			*hi = a % b;
		}
	}

	// EAX = rs, t32 = rt (neither EAX nor EDX) on entry; LO in EAX and HI in EDX on exit.
	void IopRecEmitDIV(RegOperand t32)
	{
		EmitTEST_RR(t32, t32);
		int32_t* const nonzero = EmitJump32(Cond::NE, 0);
		// Division by zero: HI = rs, LO = 1 for a negative rs, else -1.
		EmitMOV_RR(edx, eax);
		EmitGroup2_RI(ALU::SAR, eax, 31);
		EmitGroup2_RI(ALU::SHL, eax, 1);
		EmitGroup1_RI(ALU::OR, eax, 1);
		EmitGroup3_R(ALU::NEG, eax);
		int32_t* const done_zero = EmitJump32(Cond::Always, 0);
		PatchJump32(nonzero);
		EmitGroup1_RI(ALU::CMP, t32, -1);
		int32_t* const plain1 = EmitJump32(Cond::NE, 0);
		EmitGroup1_RI(ALU::CMP, eax, static_cast<int32_t>(0x80000000));
		int32_t* const plain2 = EmitJump32(Cond::NE, 0);
		EmitGroup1_RR(ALU::XOR, edx, edx);
		int32_t* const done_overflow = EmitJump32(Cond::Always, 0);
		PatchJump32(plain1);
		PatchJump32(plain2);
		EmitCDQ();
		EmitGroup3_R(ALU::IDIV, t32);
		PatchJump32(done_zero);
		PatchJump32(done_overflow);
	}

	void IopRecEmitDIVU(RegOperand t32)
	{
		EmitTEST_RR(t32, t32);
		int32_t* const nonzero = EmitJump32(Cond::NE, 0);
		EmitMOV_RR(edx, eax);
		EmitMOV_RI(eax, 0xFFFFFFFF);
		int32_t* const done = EmitJump32(Cond::Always, 0);
		PatchJump32(nonzero);
		EmitGroup1_RR(ALU::XOR, edx, edx);
		EmitGroup3_R(ALU::DIV, t32);
		PatchJump32(done);
	}

	void iopRecDIV()
	{
		iopRecExtraCycles = 40;
		IopRecCodeConst3(IopRecFoldDIV, IopRecEmitDIV);
	}
	void iopRecDIVU()
	{
		iopRecExtraCycles = 40;
		IopRecCodeConst3(IopRecFoldDIVU, IopRecEmitDIVU);
	}

	// --- Moves with HI and LO ----------------------------------------------------------------------

	// rd = HI or LO: rd takes over the source's host register when the source is not read again,
	// else it is copied from that register or from iopRegs.
	void IopRecMoveFrom(uint32_t src)
	{
		const uint32_t rd = iopRecRd();
		if (rd == 0)
			return;
		_markNeededPSXtoX86reg(static_cast<int>(src));
		const int hsrc = iopRecHostOf(src);
		if (iopRecTryRenameReg(rd, src, hsrc, 0, 0) >= 0)
			return;
		if (hsrc >= 0)
		{
			iopRecWriteGPR(rd, RegOperand{4, hsrc});
			return;
		}
		iopRecMoveGPRtoReg(eax, src);
		iopRecWriteGPR(rd, eax);
	}

	void IopRecMoveTo(uint32_t dst)
	{
		const uint32_t rs = iopRecRs();
		if (iopRecIsConst(rs))
		{
			iopRecStoreHiLo(dst, iopConstRegs[rs]);
			return;
		}
		_markNeededPSXtoX86reg(static_cast<int>(rs));
		iopRecMoveGPRtoReg(eax, rs);
		IopRecWriteHiLo(dst, eax);
	}

	void iopRecMFHI() { IopRecMoveFrom(IopGpr::hi); }
	void iopRecMFLO() { IopRecMoveFrom(IopGpr::lo); }
	void iopRecMTHI() { IopRecMoveTo(IopGpr::hi); }
	void iopRecMTLO() { IopRecMoveTo(IopGpr::lo); }

	// --- Loads and stores --------------------------------------------------------------------------

	// ECX = rs + the immediate.
	void IopRecAddressToECX()
	{
		const uint32_t rs = iopRecRs();
		if (iopRecIsConst(rs))
		{
			EmitMOV_RI(ecx, iopConstRegs[rs] + iopRecImm());
			return;
		}
		iopRecMoveGPRtoReg(ecx, rs);
		if (iopRecImm() != 0)
			EmitGroup1_RI(ALU::ADD, ecx, static_cast<int32_t>(iopRecImm()));
	}

	void IopRecLoad(int bits, bool sign)
	{
		const uint32_t rs = iopRecRs(), rt = iopRecRt();
		IopRecAddressToECX();
		if (rt != 0)
		{
			iopRecClearConst(rt);
			_releasePSXtoX86reg(static_cast<int>(rt), SlotReleaseDiscard);
		}
		iopRecFlushForCall(IopFlushCall);

		const void* const routine = (bits == 8) ? reinterpret_cast<const void*>(&IopRecRead8) :
									(bits == 16) ? reinterpret_cast<const void*>(&IopRecRead16) :
												   reinterpret_cast<const void*>(&IopRecRead32);
		const auto extend = [bits, sign]() {
			if (bits == 8)
				EmitMOVX8_RR(sign, eax, al);
			else if (bits == 16)
				EmitMOVX16_RR(sign, eax, ax);
		};
		const auto ram_read = [bits, sign]() {
			EmitGroup1_RI(ALU::AND, ecx, static_cast<int32_t>(SysMemory::GetIOPRAMSize() - 1));
			EmitMOV64_RI(rax, static_cast<int64_t>(reinterpret_cast<uintptr_t>(iopMem)));
			const IndirectOperand at = IndirectOperand::FromAddressInfo(AddressInfo::Make(rax, rcx, 1, 0));
			if (bits == 8)
				EmitMOVX8_RM(sign, eax, at.WithSize(1));
			else if (bits == 16)
				EmitMOVX16_RM(sign, eax, at.WithSize(2));
			else
				EmitMOV_RM(eax, at.WithSize(4));
		};

		// Hardware and ROM (bit 28), and misaligned halfwords and words, go through the memory map,
		// which decodes the bytes of a misaligned access that runs into the next page one by one.
		const uint32_t through_call = 0x10000000 | static_cast<uint32_t>(bits / 8 - 1);
		if (iopRecIsConst(rs))
		{
			const uint32_t address = iopConstRegs[rs] + iopRecImm();
			if (address & through_call)
			{
				iopRecCall(routine);
				extend();
			}
			else if (rt != 0)
				ram_read();
		}
		else
		{
			EmitTEST_RI(ecx, static_cast<int32_t>(through_call));
			int32_t* const hardware = EmitJump32(Cond::NE, 0);
			if (rt != 0)
				ram_read();
			int32_t* const done = EmitJump32(Cond::Always, 0);
			PatchJump32(hardware);
			iopRecCall(routine);
			extend();
			PatchJump32(done);
		}
		if (rt != 0)
			iopRecWriteGPR(rt, eax);
	}

	void IopRecStore(const void* routine)
	{
		const uint32_t rt = iopRecRt();
		IopRecAddressToECX();
		iopRecMoveGPRtoReg(edx, rt);
		iopRecFlushForCall(IopFlushCall);
		iopRecCall(routine);
	}

	void iopRecLB() { IopRecLoad(8, true); }
	void iopRecLBU() { IopRecLoad(8, false); }
	void iopRecLH() { IopRecLoad(16, true); }
	void iopRecLHU() { IopRecLoad(16, false); }
	void iopRecLW() { IopRecLoad(32, false); }
	void iopRecSB() { IopRecStore(reinterpret_cast<const void*>(&IopRecWrite8)); }
	void iopRecSH() { IopRecStore(reinterpret_cast<const void*>(&IopRecWrite16)); }
	void iopRecSW() { IopRecStore(reinterpret_cast<const void*>(&IopRecWrite32)); }

	// The interpreter's routine for the instruction; it reads and writes iopRegs itself.
	void iopRecInterpreterFallback()
	{
		EmitMOV_MI(iopRecRegsMem(&iopRegs.opcode, 4), static_cast<int32_t>(iopRegs.opcode));
		iopRecFlushForCall(IopFlushAll);
		iopRecCall(reinterpret_cast<const void*>(&IopRecInterpret));
		iopRecClearConst(iopRecRt());
	}

	// --- The geometry engine -----------------------------------------------------------------------

	// The engine's routine for the instruction, called through a thunk of the generated code's
	// calling convention; like an interpreter routine it reads and writes iopRegs itself.
	template <GteRoutine Routine>
	void REC_CALL IopRecGteThunk()
	{
		Routine();
	}

	template <GteRoutine Routine>
	void iopRecGte()
	{
		EmitMOV_MI(iopRecRegsMem(&iopRegs.opcode, 4), static_cast<int32_t>(iopRegs.opcode));
		iopRecFlushForCall(IopFlushAll);
		iopRecCall(reinterpret_cast<const void*>(&IopRecGteThunk<Routine>));
		iopRecClearConst(iopRecRt());
	}

	// --- COP0 --------------------------------------------------------------------------------------

	void iopRecMFC0()
	{
		const uint32_t rt = iopRecRt();
		if (rt == 0)
			return;
		EmitMOV_RM(eax, iopRecRegsMem(&iopRegs.cop0[iopRecRd()], 4));
		iopRecWriteGPR(rt, eax);
	}

	void iopRecMTC0()
	{
		const uint32_t rt = iopRecRt();
		const IndirectOperand dst = iopRecRegsMem(&iopRegs.cop0[iopRecRd()], 4);
		if (iopRecIsConst(rt))
		{
			EmitMOV_MI(dst, static_cast<int32_t>(iopConstRegs[rt]));
			return;
		}
		iopRecMoveGPRtoReg(eax, rt);
		EmitMOV_MR(dst, eax);
	}

	void iopRecRFE()
	{
		const IndirectOperand status = iopRecRegsMem(&iopRegs.cop0[IopCop0::Status], 4);
		EmitMOV_RM(eax, status);
		EmitMOV_RR(ecx, eax);
		EmitGroup1_RI(ALU::AND, eax, static_cast<int32_t>(0xFFFFFFF0));
		EmitGroup1_RI(ALU::AND, ecx, 0x3C);
		EmitGroup2_RI(ALU::SHR, ecx, 2);
		EmitGroup1_RR(ALU::OR, eax, ecx);
		EmitMOV_MR(status, eax);
		iopRecFlushForCall(IopFlushCall);
		iopRecCall(reinterpret_cast<const void*>(&IopRecCheckInterrupts));
	}

	// --- SYSCALL and BREAK -------------------------------------------------------------------------

	void IopRecException(uint32_t code)
	{
		const uint32_t address = iopRecPC - 4;
		EmitMOV_MI(iopRecRegsMem(&iopRegs.opcode, 4), static_cast<int32_t>(iopRegs.opcode));
		EmitMOV_MI(iopRecRegsMem(&iopRegs.pc, 4), static_cast<int32_t>(address));
		iopRecFlushForCall(IopFlushException);
		// Whether this instruction is compiled as a delay slot, swapped or on either path.
		EmitMOV_RI(edx, iopRecInDelaySlot ? 1 : 0);
		EmitMOV_RI(ecx, code);
		iopRecCall(reinterpret_cast<const void*>(&IopRecRaiseException));
		EmitGroup1_MI(ALU::CMP, iopRecRegsMem(&iopRegs.pc, 4), static_cast<int32_t>(address));
		int32_t* const stays = EmitJump32(Cond::E, 0);
		EmitGroup1_MI(ALU::ADD, iopRecRegsMem(&iopRegs.cycle, 8), static_cast<int32_t>(iopRecBlockCycles));
		iopRecChargeEECycles(iopRecBlockCycles);
		EmitJumpToAddress(Cond::Always, iopRecDispatch);
		PatchJump32(stays);
	}

	void iopRecSYSCALL() { IopRecException(0x20); }
	void iopRecBREAK() { IopRecException(0x24); }

	// --- Tables ------------------------------------------------------------------------------------

	void psxUNK()
	{
		Console::WriteLn("psxUNK: %8.8x", iopRegs.opcode);
	}

	extern IopRecTranslator iopRecSpecialTable[64];
	extern IopRecTranslator iopRecRegImmTable[32];
	extern IopRecTranslator iopRecCop0Table[32];
	extern IopRecTranslator iopRecCop2Table[64];
	extern IopRecTranslator iopRecCop2BasicTable[32];

	void iopRecSPECIAL() { iopRecSpecialTable[iopRegs.opcode & 63](); }
	void iopRecREGIMM() { iopRecRegImmTable[iopRecRt()](); }
	void iopRecCOP0() { iopRecCop0Table[iopRecRs()](); }
	void iopRecCOP2() { iopRecCop2Table[iopRegs.opcode & 63](); }
	void iopRecCOP2BASIC() { iopRecCop2BasicTable[iopRecRs()](); }

	constexpr IopRecTranslator U = psxUNK;
	constexpr IopRecTranslator FB = iopRecInterpreterFallback;

	IopRecTranslator iopRecSpecialTable[64] = {
		iopRecSLL, U, iopRecSRL, iopRecSRA, iopRecSLLV, U, iopRecSRLV, iopRecSRAV, // 0
		iopRecJR, iopRecJALR, U, U, iopRecSYSCALL, iopRecBREAK, U, U, // 8
		iopRecMFHI, iopRecMTHI, iopRecMFLO, iopRecMTLO, U, U, U, U, // 16
		iopRecMULT, iopRecMULTU, iopRecDIV, iopRecDIVU, U, U, U, U, // 24
		iopRecADD, iopRecADD, iopRecSUB, iopRecSUB, iopRecAND, iopRecOR, iopRecXOR, iopRecNOR, // 32
		U, U, iopRecSLT, iopRecSLTU, U, U, U, U, // 40
		U, U, U, U, U, U, U, U, // 48
		U, U, U, U, U, U, U, U, // 56
	};

	IopRecTranslator iopRecRegImmTable[32] = {
		iopRecBLTZ, iopRecBGEZ, U, U, U, U, U, U, //
		U, U, U, U, U, U, U, U, //
		iopRecBLTZAL, iopRecBGEZAL, U, U, U, U, U, U, //
		U, U, U, U, U, U, U, U, //
	};

	IopRecTranslator iopRecCop0Table[32] = {
		iopRecMFC0, U, iopRecMFC0, U, iopRecMTC0, U, iopRecMTC0, U, //
		U, U, U, U, U, U, U, U, //
		iopRecRFE, U, U, U, U, U, U, U, //
		U, U, U, U, U, U, U, U, //
	};

	// The geometry engine's commands, each on its routine.
	IopRecTranslator iopRecCop2Table[64] = {
		iopRecCOP2BASIC, iopRecGte<gteRTPS>, U, U, U, U, iopRecGte<gteNCLIP>, U, // 0
		U, U, U, U, iopRecGte<gteOP>, U, U, U, // 8
		iopRecGte<gteDPCS>, iopRecGte<gteINTPL>, iopRecGte<gteMVMVA>, iopRecGte<gteNCDS>, iopRecGte<gteCDP>, U, iopRecGte<gteNCDT>, U, // 16
		U, U, U, iopRecGte<gteNCCS>, iopRecGte<gteCC>, U, iopRecGte<gteNCS>, U, // 24
		iopRecGte<gteNCT>, U, U, U, U, U, U, U, // 32
		iopRecGte<gteSQR>, iopRecGte<gteDCPL>, iopRecGte<gteDPCT>, U, U, iopRecGte<gteAVSZ3>, iopRecGte<gteAVSZ4>, U, // 40
		iopRecGte<gteRTPT>, U, U, U, U, U, U, U, // 48
		U, U, U, U, U, iopRecGte<gteGPF>, iopRecGte<gteGPL>, iopRecGte<gteNCCT>, // 56
	};

	IopRecTranslator iopRecCop2BasicTable[32] = {
		iopRecGte<gteMFC2>, U, iopRecGte<gteCFC2>, U, iopRecGte<gteMTC2>, U, iopRecGte<gteCTC2>, U, //
		U, U, U, U, U, U, U, U, //
		U, U, U, U, U, U, U, U, //
		U, U, U, U, U, U, U, U, //
	};
} // namespace

IopRecTranslator iopRecMainTable[64] = {
	iopRecSPECIAL, iopRecREGIMM, iopRecJ, iopRecJAL, iopRecBEQ, iopRecBNE, iopRecBLEZ, iopRecBGTZ, // 0
	iopRecADDI, iopRecADDI, iopRecSLTI, iopRecSLTIU, iopRecANDI, iopRecORI, iopRecXORI, iopRecLUI, // 8
	iopRecCOP0, U, iopRecCOP2, U, U, U, U, U, // 16
	U, U, U, U, U, U, U, U, // 24
	iopRecLB, iopRecLH, FB, iopRecLW, iopRecLBU, iopRecLHU, FB, U, // 32: LWL, LWR on their routines
	iopRecSB, iopRecSH, FB, iopRecSW, U, U, FB, U, // 40: SWL, SWR on their routines
	U, U, iopRecGte<gteLWC2>, U, U, U, U, U, // 48: LWC2
	U, U, iopRecGte<gteSWC2>, U, U, U, U, U, // 56: SWC2
};
