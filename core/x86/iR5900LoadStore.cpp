// EE recompiler: loads and stores. The access itself is always emitted by the virtual-TLB emitters
// (fast memory, the page-table lookup or a constant address); this file computes the guest address,
// gives the emitter its destination or value register and merges the bytes of the unaligned forms
// around aligned word and doubleword accesses. A misaligned halfword, word or doubleword access is
// abandoned as the interpreter does: its instruction leaves through the interpreter routine.

#include "common/emitter/x86emitter.h"
#include "core/InstructionFields.h"
#include "core/R5900.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900Compile.h"
#include "core/x86/iR5900Templates.h"
#include "core/x86/recVTLB.h"

#include <cstdint>

using namespace x86Emitter;

namespace RecLoadStore
{
	int Rs() { return static_cast<int>(InstructionFields::Rs(cpuRegs.code)); }
	int Rt() { return static_cast<int>(InstructionFields::Rt(cpuRegs.code)); }
	int32_t Offset() { return InstructionFields::Imm(cpuRegs.code); }

	RegOperand R64(int reg) { return RegOperand{8, reg}; }
	RegOperand R32(int reg) { return RegOperand{4, reg}; }

	constexpr int ECX_ID = 1;

	// The destination of the emitters' callbacks (they take no arguments).
	int s_dest = 0;

	// rt's low 64 bits in an x86 register; its upper half stays in the register file.
	int DestGPR()
	{
		recClearConst(s_dest);
		_releaseGPRtoXMMreg(s_dest, SlotReleaseFlushAndFree);
		return _allocX86reg(X86SlotEEGpr, s_dest, SlotModeWrite);
	}

	int DestQuad()
	{
		recClearConst(s_dest);
		_releaseGPRtoX86reg(s_dest, SlotReleaseDiscard);
		return _allocGPRtoXMMreg(s_dest, SlotModeWrite);
	}

	int DestFPR() { return _allocFPtoXMMreg(s_dest, SlotModeWrite); }

	int DestRax()
	{
		_releaseX86regOperand(rax);
		return 0;
	}

	bool ConstAddress(uint32_t* address)
	{
		if (!recIsConst(Rs()))
			return false;
		*address = static_cast<uint32_t>(recConstValues[Rs()]) + static_cast<uint32_t>(Offset());
		return true;
	}

	// The guest address into ECX.
	void AddressToEcx()
	{
		_releaseX86regOperand(rcx);
		if (Rs() == 0)
		{
			EmitMOV_RI(ecx, static_cast<uint32_t>(Offset()));
			return;
		}
		recMoveGPRtoReg(ecx, Rs());
		if (Offset() != 0)
			EmitGroup1_RI(ALU::ADD, ecx, Offset());
	}

	// A misaligned address in ECX leaves through the interpreter routine, which reports and abandons
	// the access. In a delay slot too: the interpreter then goes on after the slot without the branch,
	// and the exit leaves with the PC there. LWC1 and SWC1 are not abandoned: their routine only
	// reports and the branch still goes ahead, which the exit follows to the branch's target; only a
	// slot compiled ahead of a conditional branch, whose outcome is not known there, makes the access
	// as it is.
	bool SkipsAlignmentCheck(bool fpr)
	{
		return fpr && recInDelaySlot && recSlotPath == RecSlotPath::Undecided;
	}

	void AlignmentCheck(uint32_t mask, bool fpr = false)
	{
		if (mask == 0 || SkipsAlignmentCheck(fpr))
			return;
		EmitTEST_RI(ecx, static_cast<int32_t>(mask));
		int32_t* const aligned = EmitJump32(Cond::E, 0);
		recEmitInterpreterExit();
		PatchJump32(aligned);
	}

	// With a constant address: false when the access is misaligned and left to the interpreter.
	bool ConstAligned(uint32_t address, uint32_t mask, bool fpr = false)
	{
		if ((address & mask) == 0 || SkipsAlignmentCheck(fpr))
			return true;
		recEmitInterpreterExit();
		return false;
	}

	uint32_t AlignMask(int bits)
	{
		return bits == 8 ? 0 : static_cast<uint32_t>(bits / 8 - 1);
	}

	void Load(int bits, bool sign)
	{
		const int rt = Rt();
		s_dest = rt;
		const vtlbDestination dest = rt != 0 ? DestGPR : nullptr;
		uint32_t address;
		if (ConstAddress(&address))
		{
			if (!ConstAligned(address, AlignMask(bits)))
				return;
			vtlb_EmitLoadConst(bits, sign, false, address, dest);
			// A read of the counters' or another device's page ends the block, with an event test.
			if (bits <= 32 && (address & 0xFFFFE000u) == 0x10000000u && rt != 0 && !recInDelaySlot)
			{
				recFlushForCall(RecFlushInterpreterCall);
				recBranchKind = 2;
			}
			return;
		}
		AddressToEcx();
		AlignmentCheck(AlignMask(bits));
		vtlb_EmitLoadDynamic(bits, sign, false, ECX_ID, dest);
	}

	void Store(int bits)
	{
		const int rt = Rt();
		const int value = _allocX86reg(X86SlotEEGpr, rt, SlotModeRead);
		uint32_t address;
		if (ConstAddress(&address))
		{
			if (!ConstAligned(address, AlignMask(bits)))
				return;
			vtlb_EmitStoreConst(bits, false, address, value);
			return;
		}
		AddressToEcx();
		AlignmentCheck(AlignMask(bits));
		vtlb_EmitStoreDynamic(bits, false, ECX_ID, value);
	}

	void LoadQuad()
	{
		const int rt = Rt();
		s_dest = rt;
		const vtlbDestination dest = rt != 0 ? DestQuad : nullptr;
		uint32_t address;
		if (ConstAddress(&address))
		{
			vtlb_EmitLoadQuadConst(128, address & ~15u, dest);
			return;
		}
		AddressToEcx();
		EmitGroup1_RI(ALU::AND, ecx, static_cast<int32_t>(0xFFFFFFF0u));
		vtlb_EmitLoadQuadDynamic(128, ECX_ID, dest);
	}

	void StoreQuad()
	{
		const int value = _allocGPRtoXMMreg(Rt(), SlotModeRead);
		uint32_t address;
		if (ConstAddress(&address))
		{
			vtlb_EmitStoreConst(128, false, address & ~15u, value);
			return;
		}
		AddressToEcx();
		EmitGroup1_RI(ALU::AND, ecx, static_cast<int32_t>(0xFFFFFFF0u));
		vtlb_EmitStoreDynamic(128, false, ECX_ID, value);
	}

	// --- Unaligned pairs -----------------------------------------------------------------------

	enum class Unaligned
	{
		LWL,
		LWR,
		LDL,
		LDR,
		SWL,
		SWR,
		SDL,
		SDR,
	};

	bool IsDouble(Unaligned kind)
	{
		return kind == Unaligned::LDL || kind == Unaligned::LDR || kind == Unaligned::SDL || kind == Unaligned::SDR;
	}

	bool IsStore(Unaligned kind)
	{
		return kind >= Unaligned::SWL;
	}

	// An unaligned access at a constant address: k is known here, so the merge is shifts by
	// immediates and masks decided now, with no branch. The aligned word or doubleword is read into
	// RAX at every offset, as at run time; the offsets that replace it whole skip the merge.
	void UnalignedConst(Unaligned kind, uint32_t address)
	{
		const int rt = Rt();
		const bool wide = IsDouble(kind);
		const int bits = wide ? 64 : 32;
		const uint32_t mask = wide ? 7 : 3;
		const int k8 = static_cast<int>(address & mask) * 8;
		const uint32_t aligned = address & ~mask;

		if (rt != 0)
			_markNeededGPRtoX86reg(rt);
		vtlb_EmitLoadConst(bits, false, false, aligned, DestRax);

		if (!IsStore(kind))
		{
			if (rt == 0)
				return;
			_releaseGPRtoXMMreg(rt, SlotReleaseFlushAndFree);
			const RegOperand r = R64(_allocX86reg(X86SlotEEGpr, rt, SlotModeRead | SlotModeWrite));
			recClearConst(rt);
			switch (kind)
			{
				case Unaligned::LWL:
					// rt = sext32((rt & (0x00FFFFFF >> 8k)) | (mem << (24 - 8k)))
					if (k8 != 24)
					{
						EmitMOV_RR(edx, R32(r.id));
						EmitGroup1_RI(ALU::AND, edx, static_cast<int32_t>(0x00FFFFFFu >> k8));
						EmitGroup2_RI(ALU::SHL, eax, 24 - k8);
						EmitGroup1_RR(ALU::OR, eax, edx);
					}
					EmitMOVSXD_RR(r, eax);
					break;
				case Unaligned::LWR:
					// k = 0: rt = sext32(mem); else the low word = (rt & (0xFFFFFF00 << (24 - 8k))) |
					// (mem >> 8k) and bits 63-32 of rt are kept.
					if (k8 == 0)
					{
						EmitMOVSXD_RR(r, eax);
						break;
					}
					EmitMOV_RR(edx, R32(r.id));
					EmitGroup1_RI(ALU::AND, edx, static_cast<int32_t>(0xFFFFFF00u << (24 - k8)));
					EmitGroup2_RI(ALU::SHR, eax, k8);
					EmitGroup1_RR(ALU::OR, eax, edx);
					EmitGroup2_RI(ALU::SHR, r, 32);
					EmitGroup2_RI(ALU::SHL, r, 32);
					EmitGroup1_RR(ALU::OR, r, rax);
					break;
				case Unaligned::LDL:
					// rt = (rt & (0x00FFFFFFFFFFFFFF >> 8k)) | (mem << (56 - 8k))
					if (k8 != 56)
					{
						EmitMOV64_RI(rdx, static_cast<int64_t>(0x00FFFFFFFFFFFFFFull >> k8));
						EmitGroup1_RR(ALU::AND, rdx, r);
						EmitGroup2_RI(ALU::SHL, rax, 56 - k8);
						EmitGroup1_RR(ALU::OR, rax, rdx);
					}
					EmitMOV_RR(r, rax);
					break;
				default:
					// LDR: rt = (rt & (0xFFFFFFFFFFFFFF00 << (56 - 8k))) | (mem >> 8k)
					if (k8 != 0)
					{
						EmitMOV64_RI(rdx, static_cast<int64_t>(0xFFFFFFFFFFFFFF00ull << (56 - k8)));
						EmitGroup1_RR(ALU::AND, rdx, r);
						EmitGroup2_RI(ALU::SHR, rax, k8);
						EmitGroup1_RR(ALU::OR, rax, rdx);
					}
					EmitMOV_RR(r, rax);
					break;
			}
			return;
		}

		// The part of memory kept, and the shift that brings rt's bytes into place (right for the
		// left forms, left for the right forms).
		uint64_t keep;
		int shift;
		bool right_shift;
		switch (kind)
		{
			case Unaligned::SWL:
				keep = static_cast<uint32_t>(0xFFFFFF00u << k8);
				shift = 24 - k8;
				right_shift = true;
				break;
			case Unaligned::SWR:
				keep = 0x00FFFFFFu >> (24 - k8);
				shift = k8;
				right_shift = false;
				break;
			case Unaligned::SDL:
				keep = k8 == 56 ? 0 : 0xFFFFFFFFFFFFFF00ull << k8;
				shift = 56 - k8;
				right_shift = true;
				break;
			default:
				keep = k8 == 0 ? 0 : 0x00FFFFFFFFFFFFFFull >> (56 - k8);
				shift = k8;
				right_shift = false;
				break;
		}

		// The value, read after the access (whose slow path may have released its register).
		const int u = _allocX86reg(X86SlotTemp, 0, SlotModeCalleeSaved);
		const RegOperand v = wide ? R64(u) : R32(u);
		recMoveGPRtoReg64(R64(u), rt);
		if (keep != 0)
		{
			if (shift != 0)
				EmitGroup2_RI(right_shift ? ALU::SHR : ALU::SHL, v, shift);
			if (wide)
			{
				EmitMOV64_RI(rdx, static_cast<int64_t>(keep));
				EmitGroup1_RR(ALU::AND, rax, rdx);
			}
			else
			{
				EmitGroup1_RI(ALU::AND, eax, static_cast<int32_t>(static_cast<uint32_t>(keep)));
			}
			EmitGroup1_RR(ALU::OR, v, wide ? rax : eax);
		}
		vtlb_EmitStoreConst(bits, false, aligned, u);
		_discardX86reg(u);
	}

	// The aligned word or doubleword is read into RAX (always, as the interpreter does, also for a
	// store that replaces it whole); k, the byte offset, is kept as 8k in a temporary that survives
	// the access's host calls. The merge works with CL-counted shifts and masks that come out as 0 at
	// the offsets that replace the whole word, so it needs no branch but for LWR's sign extension.
	void UnalignedAccess(Unaligned kind)
	{
		const int rs = Rs(), rt = Rt();
		const bool wide = IsDouble(kind);
		const int bits = wide ? 64 : 32;
		const uint32_t mask = wide ? 7 : 3;

		uint32_t address;
		if (ConstAddress(&address))
		{
			UnalignedConst(kind, address);
			return;
		}

		if (rs != 0)
			_markNeededGPRtoX86reg(rs);
		if (rt != 0)
			_markNeededGPRtoX86reg(rt);
		const int t = _allocX86reg(X86SlotTemp, 0, SlotModeCalleeSaved);
		const RegOperand t32 = R32(t);

		AddressToEcx();
		EmitMOV_RR(t32, ecx);
		EmitGroup1_RI(ALU::AND, ecx, static_cast<int32_t>(~mask));
		vtlb_EmitLoadDynamic(bits, false, false, ECX_ID, DestRax);
		EmitGroup1_RI(ALU::AND, t32, static_cast<int32_t>(mask));
		EmitGroup2_RI(ALU::SHL, t32, 3);

		if (!IsStore(kind))
		{
			if (rt == 0)
			{
				_discardX86reg(t);
				return;
			}
			_releaseGPRtoXMMreg(rt, SlotReleaseFlushAndFree);
			const RegOperand r = R64(_allocX86reg(X86SlotEEGpr, rt, SlotModeRead | SlotModeWrite));
			recClearConst(rt);
			switch (kind)
			{
				case Unaligned::LWL:
					// rt = sext32((rt & (0x00FFFFFF >> 8k)) | (mem << (24 - 8k)))
					EmitMOV_RI(edx, 0x00FFFFFFu);
					EmitMOV_RR(ecx, t32);
					EmitGroup2_RCL(ALU::SHR, edx);
					EmitGroup1_RR(ALU::AND, edx, R32(r.id));
					EmitGroup3_R(ALU::NEG, ecx);
					EmitGroup1_RI(ALU::ADD, ecx, 24);
					EmitGroup2_RCL(ALU::SHL, eax);
					EmitGroup1_RR(ALU::OR, eax, edx);
					EmitMOVSXD_RR(r, eax);
					break;
				case Unaligned::LWR:
				{
					// k = 0: rt = sext32(mem); else the low word = (rt & (0xFFFFFF00 << (24 - 8k))) |
					// (mem >> 8k) and bits 63-32 of rt are kept.
					EmitTEST_RR(t32, t32);
					int8_t* const merge = EmitJNE8();
					EmitMOVSXD_RR(r, eax);
					int8_t* const done = EmitJMP8();
					PatchJump8(merge);
					EmitMOV_RI(ecx, 24);
					EmitGroup1_RR(ALU::SUB, ecx, t32);
					EmitMOV_RI(edx, 0xFFFFFF00u);
					EmitGroup2_RCL(ALU::SHL, edx);
					EmitGroup1_RR(ALU::AND, edx, R32(r.id));
					EmitMOV_RR(ecx, t32);
					EmitGroup2_RCL(ALU::SHR, eax);
					EmitGroup1_RR(ALU::OR, eax, edx);
					EmitGroup2_RI(ALU::SHR, r, 32);
					EmitGroup2_RI(ALU::SHL, r, 32);
					EmitGroup1_RR(ALU::OR, r, rax);
					PatchJump8(done);
					break;
				}
				case Unaligned::LDL:
					// rt = (rt & (0x00FFFFFFFFFFFFFF >> 8k)) | (mem << (56 - 8k))
					EmitMOV64_RI(rdx, 0x00FFFFFFFFFFFFFFll);
					EmitMOV_RR(ecx, t32);
					EmitGroup2_RCL(ALU::SHR, rdx);
					EmitGroup1_RR(ALU::AND, rdx, r);
					EmitGroup3_R(ALU::NEG, ecx);
					EmitGroup1_RI(ALU::ADD, ecx, 56);
					EmitGroup2_RCL(ALU::SHL, rax);
					EmitGroup1_RR(ALU::OR, rax, rdx);
					EmitMOV_RR(r, rax);
					break;
				default:
					// LDR: rt = (rt & (0xFFFFFFFFFFFFFF00 << (56 - 8k))) | (mem >> 8k)
					EmitMOV_RI(ecx, 56);
					EmitGroup1_RR(ALU::SUB, ecx, t32);
					EmitMOV64_RI(rdx, static_cast<int64_t>(0xFFFFFFFFFFFFFF00ull));
					EmitGroup2_RCL(ALU::SHL, rdx);
					EmitGroup1_RR(ALU::AND, rdx, r);
					EmitMOV_RR(ecx, t32);
					EmitGroup2_RCL(ALU::SHR, rax);
					EmitGroup1_RR(ALU::OR, rax, rdx);
					EmitMOV_RR(r, rax);
					break;
			}
			_discardX86reg(t);
			return;
		}

		// The value, read after the access (whose slow path may have released its register).
		const int u = _allocX86reg(X86SlotTemp, 0, SlotModeCalleeSaved);
		const RegOperand u64 = R64(u), u32 = R32(u);
		recMoveGPRtoReg64(u64, rt);
		switch (kind)
		{
			case Unaligned::SWL:
				// word = (mem & (0xFFFFFF00 << 8k)) | (rt >> (24 - 8k))
				EmitMOV_RR(ecx, t32);
				EmitMOV_RI(edx, 0xFFFFFF00u);
				EmitGroup2_RCL(ALU::SHL, edx);
				EmitGroup1_RR(ALU::AND, eax, edx);
				EmitGroup3_R(ALU::NEG, ecx);
				EmitGroup1_RI(ALU::ADD, ecx, 24);
				EmitGroup2_RCL(ALU::SHR, u32);
				EmitGroup1_RR(ALU::OR, u32, eax);
				break;
			case Unaligned::SWR:
				// word = (mem & (0x00FFFFFF >> (24 - 8k))) | (rt << 8k)
				EmitMOV_RI(ecx, 24);
				EmitGroup1_RR(ALU::SUB, ecx, t32);
				EmitMOV_RI(edx, 0x00FFFFFFu);
				EmitGroup2_RCL(ALU::SHR, edx);
				EmitGroup1_RR(ALU::AND, eax, edx);
				EmitMOV_RR(ecx, t32);
				EmitGroup2_RCL(ALU::SHL, u32);
				EmitGroup1_RR(ALU::OR, u32, eax);
				break;
			case Unaligned::SDL:
				// doubleword = (mem & (0xFFFFFFFFFFFFFF00 << 8k)) | (rt >> (56 - 8k))
				EmitMOV_RR(ecx, t32);
				EmitMOV64_RI(rdx, static_cast<int64_t>(0xFFFFFFFFFFFFFF00ull));
				EmitGroup2_RCL(ALU::SHL, rdx);
				EmitGroup1_RR(ALU::AND, rax, rdx);
				EmitGroup3_R(ALU::NEG, ecx);
				EmitGroup1_RI(ALU::ADD, ecx, 56);
				EmitGroup2_RCL(ALU::SHR, u64);
				EmitGroup1_RR(ALU::OR, u64, rax);
				break;
			default:
				// SDR: doubleword = (mem & (0x00FFFFFFFFFFFFFF >> (56 - 8k))) | (rt << 8k)
				EmitMOV_RI(ecx, 56);
				EmitGroup1_RR(ALU::SUB, ecx, t32);
				EmitMOV64_RI(rdx, 0x00FFFFFFFFFFFFFFll);
				EmitGroup2_RCL(ALU::SHR, rdx);
				EmitGroup1_RR(ALU::AND, rax, rdx);
				EmitMOV_RR(ecx, t32);
				EmitGroup2_RCL(ALU::SHL, u64);
				EmitGroup1_RR(ALU::OR, u64, rax);
				break;
		}
		_discardX86reg(t);
		// The address again: the load's slow path may have changed ECX.
		AddressToEcx();
		EmitGroup1_RI(ALU::AND, ecx, static_cast<int32_t>(~mask));
		vtlb_EmitStoreDynamic(bits, false, ECX_ID, u);
		_discardX86reg(u);
	}

	void LoadFPR()
	{
		s_dest = Rt();
		uint32_t address;
		if (ConstAddress(&address))
		{
			if (!ConstAligned(address, 3, true))
				return;
			vtlb_EmitLoadConst(32, false, true, address, DestFPR);
			return;
		}
		AddressToEcx();
		AlignmentCheck(3, true);
		vtlb_EmitLoadDynamic(32, false, true, ECX_ID, DestFPR);
	}

	void StoreFPR()
	{
		const int value = _allocFPtoXMMreg(Rt(), SlotModeRead);
		uint32_t address;
		if (ConstAddress(&address))
		{
			if (!ConstAligned(address, 3, true))
				return;
			vtlb_EmitStoreConst(32, true, address, value);
			return;
		}
		AddressToEcx();
		AlignmentCheck(3, true);
		vtlb_EmitStoreDynamic(32, true, ECX_ID, value);
	}

void recLB() { Load(8, true); }
void recLBU() { Load(8, false); }
void recLH() { Load(16, true); }
void recLHU() { Load(16, false); }
void recLW() { Load(32, true); }
void recLWU() { Load(32, false); }
void recLD() { Load(64, false); }
void recLQ() { LoadQuad(); }
void recSB() { Store(8); }
void recSH() { Store(16); }
void recSW() { Store(32); }
void recSD() { Store(64); }
void recSQ() { StoreQuad(); }
void recLWL() { UnalignedAccess(Unaligned::LWL); }
void recLWR() { UnalignedAccess(Unaligned::LWR); }
void recSWL() { UnalignedAccess(Unaligned::SWL); }
void recSWR() { UnalignedAccess(Unaligned::SWR); }
void recLDL() { UnalignedAccess(Unaligned::LDL); }
void recLDR() { UnalignedAccess(Unaligned::LDR); }
void recSDL() { UnalignedAccess(Unaligned::SDL); }
void recSDR() { UnalignedAccess(Unaligned::SDR); }
void recLWC1() { LoadFPR(); }
void recSWC1() { StoreFPR(); }

} // namespace RecLoadStore

RecTranslation recLookupMemoryTranslation(uint32_t word)
{
	using namespace RecLoadStore;
	switch (word >> 26)
	{
		case 26: return recLDL;
		case 27: return recLDR;
		case 30: return recLQ;
		case 31: return recSQ;
		case 32: return recLB;
		case 33: return recLH;
		case 34: return recLWL;
		case 35: return recLW;
		case 36: return recLBU;
		case 37: return recLHU;
		case 38: return recLWR;
		case 39: return recLWU;
		case 40: return recSB;
		case 41: return recSH;
		case 42: return recSWL;
		case 43: return recSW;
		case 44: return recSDL;
		case 45: return recSDR;
		case 46: return recSWR;
		case 49: return recLWC1;
		case 55: return recLD;
		case 57: return recSWC1;
		case 63: return recSD;
		default: return nullptr;
	}
}
