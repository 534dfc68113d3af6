// IOP recompiler: where each guest register lives while a block is compiled (a known constant, a
// host register or iopRegs), the flushes before host calls and at block ends, the backward liveness
// pass, the compile step of one instruction, delay-slot swapping, the branches and jumps, and the
// end-of-block cycle charge and event test.

#include "core/InstructionFields.h"
#include "core/x86/iR3000ACompile.h"

#include "common/Console.h"
#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/IOP/IopMem.h"

#include <cstring>
#include <vector>

using namespace x86Emitter;

uint32_t iopRecInfo;

namespace
{
	RegOperand IopRecR32(int reg) { return RegOperand{4, reg}; }

	// Under the Microsoft x64 convention RAX, RCX, RDX and R8 to R11 do not survive a call, while
	// RSI and RDI do, which is why the first range stops at 2.
	bool IopRecIsCallerSaved(int reg)
	{
		return reg <= 2 || (reg >= 8 && reg <= 11);
	}

	// A snapshot of what the compiler believes at a fork in the emitted code. There is one
	// instance, so a second save overwrites the first. iopRecPC is not part of it: whoever
	// restores must rewind the PC itself.
	struct IopRecSavedState
	{
		uint32_t block_cycles;
		uint32_t const_regs[32];
		uint32_t has_const;
		uint32_t flushed_const;
		EEInstInfo* info;
		x86RegSlot slots[16];
		uint16_t alloc_counter;
	};
	IopRecSavedState s_iop_saved_state;

	// The register stays known; the flushed bit only records that iopRegs now agrees, so later
	// flushes do not emit the store again.
	void IopRecStoreConst(uint32_t reg)
	{
		EmitMOV_MI(iopRecGprMem(reg), static_cast<int32_t>(iopConstRegs[reg]));
		iopFlushedConstReg |= 1u << reg;
	}

	// --- Liveness ---------------------------------------------------------------------------------

	void IopRecLiveWrite(EEInstInfo* before, EEInstInfo* after, uint32_t reg)
	{
		// A write makes the earlier value dead: seen from the instruction before, the register is
		// neither live nor used, unless a read by this same instruction sets the bits again.
		before->gpr[reg] &= static_cast<uint8_t>(~(EEInfoLive | EEInfoUsed));
		// The pass runs backward, so a Used bit already present in after comes from a later
		// instruction. Without one, this access is the last. The test must precede the line that
		// sets Used.
		if (!(after->gpr[reg] & EEInfoUsed))
			after->gpr[reg] |= EEInfoLastUse;
		after->gpr[reg] |= EEInfoUsed;
		EEInstInfo::AddRegAccess(after, EEInfoTypeGPR, static_cast<uint8_t>(reg), true);
	}

	void IopRecLiveRead(EEInstInfo* before, EEInstInfo* after, uint32_t reg)
	{
		if (!(after->gpr[reg] & EEInfoUsed))
			after->gpr[reg] |= EEInfoLastUse;
		before->gpr[reg] |= EEInfoLive | EEInfoUsed;
		after->gpr[reg] |= EEInfoUsed;
		EEInstInfo::AddRegAccess(after, EEInfoTypeGPR, static_cast<uint8_t>(reg), false);
	}

	// --- Branches ---------------------------------------------------------------------------------

	enum class IopRecCond
	{
		EQ,
		NE,
		LEZ,
		GTZ,
		LTZ,
		GEZ,
	};

	// The last four conditions compare rs with zero as a signed number and ignore b: 0x80000000
	// satisfies LTZ and LEZ, 0 satisfies LEZ and GEZ.
	bool IopRecCondHolds(IopRecCond cond, uint32_t a, uint32_t b)
	{
		const int32_t s = static_cast<int32_t>(a);
		switch (cond)
		{
			case IopRecCond::EQ: return a == b;
			case IopRecCond::NE: return a != b;
			case IopRecCond::LEZ: return s <= 0;
			case IopRecCond::GTZ: return s > 0;
			case IopRecCond::LTZ: return s < 0;
			case IopRecCond::GEZ: return s >= 0;
		}
		return false;
	}

	// The host condition under which the emitted comparison leads to the branch's other path.
	int IopRecHostCond(IopRecCond cond)
	{
		switch (cond)
		{
			// EQ is the one inverted case: its straight path is the taken branch, so the emitted
			// jump leaves on inequality. For the others the jump is taken exactly when the guest
			// branch is.
			case IopRecCond::EQ: return Cond::NE;
			case IopRecCond::NE: return Cond::NE;
			case IopRecCond::LEZ: return Cond::LE;
			case IopRecCond::GTZ: return Cond::G;
			case IopRecCond::LTZ: return Cond::L;
			case IopRecCond::GEZ: return Cond::GE;
		}
		return Cond::NE;
	}

	void IopRecCompileCondBranch(IopRecCond cond, bool link)
	{
		// All fields are copied out first, because compiling the delay slot replaces
		// iopRegs.opcode.
		const uint32_t rs = iopRecRs();
		const uint32_t rt = (cond == IopRecCond::EQ || cond == IopRecCond::NE) ? iopRecRt() : 0;
		const uint32_t address = iopRecPC - 4;
		// iopRecPC already points at the delay slot. For a branch at 0x1000 with immediate -1, the
		// shifted offset 0xFFFFFFFC added to 0x1004 wraps to 0x1000, the branch itself; the
		// fall-through is 0x1008.
		const uint32_t target = iopRecPC + (iopRecImm() << 2);
		const uint32_t fallthrough = iopRecPC + 4;

		if (link)
		{
			// The link is set whether or not the branch is taken, and before the delay slot is
			// compiled, so the slot sees it as a known value.
			iopRecDeleteReg(31, true);
			iopRecSetConst(31, address + 8);
		}

		const bool two_operands = cond == IopRecCond::EQ || cond == IopRecCond::NE;
		// Two equal register numbers decide BEQ and BNE even when the value is unknown; r0 counts
		// as known, so a comparison of r0 with r0 ends up here too.
		const bool known = two_operands ? ((iopRecIsConst(rs) && iopRecIsConst(rt)) || rs == rt) : iopRecIsConst(rs);
		if (known)
		{
			const uint32_t a = iopRecIsConst(rs) ? iopConstRegs[rs] : 0;
			const uint32_t b = iopRecIsConst(rt) ? iopConstRegs[rt] : 0;
			// Decided before the delay slot is compiled, since the slot may change the very
			// constants that were compared. Only one path is then emitted, with the slot in it
			// once.
			const bool taken = (rs == rt && two_operands) ? (cond == IopRecCond::EQ) : IopRecCondHolds(cond, a, b);
			iopRecCompileInstruction(true);
			iopRecSetBranchImm(taken ? target : fallthrough);
			return;
		}

		const bool swapped = iopRecTrySwapDelaySlot(rs, rt, link ? 31 : 0);
		// The stores are emitted ahead of the comparison, so both paths share them and nothing
		// comes between the comparison and the jump that uses its flags.
		iopRecFlushConstRegs();

		if (two_operands)
		{
			if (iopRecIsConst(rs) || iopRecIsConst(rt))
			{
				// Exactly one side is known here, as two known sides were settled above. For r0
				// the immediate is iopConstRegs[0], which iopRecSetConst never changes.
				const uint32_t var = iopRecIsConst(rs) ? rt : rs;
				const uint32_t imm = iopConstRegs[iopRecIsConst(rs) ? rs : rt];
				const int host = iopRecHostOf(var);
				if (host >= 0)
					EmitGroup1_RI(ALU::CMP, IopRecR32(host), static_cast<int32_t>(imm));
				else
					EmitGroup1_MI(ALU::CMP, iopRecGprMem(var), static_cast<int32_t>(imm));
			}
			else
			{
				iopRecMoveGPRtoReg(eax, rs);
				const int host = iopRecHostOf(rt);
				if (host >= 0)
					EmitGroup1_RR(ALU::CMP, eax, IopRecR32(host));
				else
					EmitGroup1_RM(ALU::CMP, eax, iopRecGprMem(rt));
			}
		}
		else
		{
			const int host = iopRecHostOf(rs);
			if (host >= 0)
				EmitGroup1_RI(ALU::CMP, IopRecR32(host), 0);
			else
				EmitGroup1_MI(ALU::CMP, iopRecGprMem(rs), 0);
		}
		// The distance is filled in by PatchJump32Aligned once the straight path has been emitted
		// and the start of the other one is known.
		int32_t* const other_path = EmitJump32(IopRecHostCond(cond), 0);

		const uint32_t straight = (cond == IopRecCond::EQ) ? target : fallthrough;
		const uint32_t other = (cond == IopRecCond::EQ) ? fallthrough : target;

		// At run time the other path begins with the registers as they are at the jump, not as the
		// straight path leaves them. The cache is therefore saved here and restored before the
		// other path is compiled, which also makes each path count the slot's cycles once.
		iopRecSaveRegState();
		if (!swapped)
			iopRecCompileInstruction(true);
		iopRecSetBranchImm(straight);
		PatchJump32Aligned(other_path);
		iopRecRestoreRegState();
		if (!swapped)
		{
			// The straight path's copy of the slot moved the PC past it. With the slot at 0x1004
			// the PC is now 0x1008 and must return to 0x1004 so the same word is compiled again.
			iopRecPC -= 4;
			iopRecCompileInstruction(true);
		}
		iopRecSetBranchImm(other);
	}
} // namespace

// --- Register cache ---------------------------------------------------------------------------------

IndirectOperand iopRecGprMem(uint32_t reg)
{
	return recHostMem(&iopRegs.gpr[reg], 4);
}

int iopRecHostOf(uint32_t reg)
{
	if (reg == 0)
		return -1;
	// The type must match as well as the number, because other kinds of slot use the reg field
	// too; the PC writeback slot, for one, is allocated with number 0.
	for (int i = 0; i < 16; i++)
		if (x86regs[i].inuse && x86regs[i].type == X86SlotIopGpr && x86regs[i].reg == static_cast<int8_t>(reg))
			return i;
	return -1;
}

bool iopRecWantKept(uint32_t reg)
{
	// Used without LastUse means a later instruction still touches the register. With both bits
	// set this is the final access, and with neither there is none, so a host register would gain
	// nothing.
	return recCurInstInfo && reg != 0 && reg < 34 && (recCurInstInfo->gpr[reg] & (EEInfoUsed | EEInfoLastUse)) == EEInfoUsed;
}

void iopRecSetConst(uint32_t reg, uint32_t value)
{
	if (reg == 0)
		return;
	// The host copy holds the superseded value and is discarded without a store; kept, it could
	// later be written back over the constant.
	_releasePSXtoX86reg(static_cast<int>(reg), SlotReleaseDiscard);
	iopConstRegs[reg] = value;
	iopHasConstReg |= 1u << reg;
	// iopRegs still holds the old value, so the constant has to count as unstored until a flush
	// writes it.
	iopFlushedConstReg &= ~(1u << reg);
}

// Emits nothing: a constant not yet stored is lost here. Call it when the register is about to be
// overwritten or after its value was stored. HI and LO (32 and 33) have no bit in the masks and
// are passed over.
void iopRecClearConst(uint32_t reg)
{
	if (reg != 0 && reg < 32)
	{
		iopHasConstReg &= ~(1u << reg);
		iopFlushedConstReg &= ~(1u << reg);
	}
}

void iopRecMoveGPRtoReg(RegOperand dst32, uint32_t reg)
{
	if (iopRecIsConst(reg) && reg < 32)
	{
		// XOR changes the host flags, so this routine must not be used between a comparison and
		// the jump that depends on it.
		if (iopConstRegs[reg] == 0 || reg == 0)
			EmitGroup1_RR(ALU::XOR, dst32, dst32);
		else
			EmitMOV_RI(dst32, iopConstRegs[reg]);
		return;
	}
	int host = iopRecHostOf(reg);
	// A register needed again later is loaded into a host register now, so the following reads
	// need no memory access.
	if (host < 0 && iopRecWantKept(reg) && reg < 34)
		host = _allocX86reg(X86SlotIopGpr, static_cast<int>(reg), SlotModeRead);
	if (host >= 0)
	{
		if (host != dst32.id)
			EmitMOV_RR(dst32, IopRecR32(host));
		return;
	}
	EmitMOV_RM(dst32, iopRecGprMem(reg));
}

void iopRecWriteGPR(uint32_t reg, RegOperand src32)
{
	if (reg == 0)
		return;
	iopRecClearConst(reg);
	if (reg < 34 && (iopRecHostOf(reg) >= 0 || iopRecWantKept(reg)))
	{
		// Write mode alone is enough, since the whole 32-bit value is replaced and the old one
		// need not be loaded.
		const int host = _allocX86reg(X86SlotIopGpr, static_cast<int>(reg), SlotModeWrite);
		if (host != src32.id)
			EmitMOV_RR(IopRecR32(host), src32);
		return;
	}
	EmitMOV_MR(iopRecGprMem(reg), src32);
}

int iopRecTryRenameReg(uint32_t to, uint32_t from, int fromHost, uint32_t other, uint32_t flags)
{
	// If to is also the other operand, its value must still be read by the instruction, and
	// discarding its host copy below could lose it. For ADDU r3, r2, r3, r3 cannot take over r2's
	// register.
	if (to == from || to == other || fromHost < 0 || (flags & IopTemplateNoRename))
		return -1;
	if (from != 0 && iopRecWantKept(from))
		return -1;
	x86RegSlot& slot = x86regs[fromHost];
	if (!slot.inuse || slot.type != X86SlotIopGpr || slot.reg != static_cast<int8_t>(from))
		return -1;
	// Once the slot is retagged nothing tracks from in a host register any more, so a value that
	// exists only there must reach iopRegs first.
	if (slot.mode & SlotModeWrite)
		_writebackX86reg(fromHost);
	_releasePSXtoX86reg(static_cast<int>(to), SlotReleaseDiscard);
	iopRecClearConst(to);
	slot.reg = static_cast<int8_t>(to);
	// The slot counts as modified from here on although it still holds from's value: the caller's
	// code must turn it into to's result.
	slot.mode = SlotModeRead | SlotModeWrite;
	slot.needed = 1;
	return fromHost;
}

void iopRecStoreHiLo(uint32_t reg, uint32_t value)
{
	// HI and LO have no known-constant state, so the value goes straight to memory; a remaining
	// host copy would hide it from later reads.
	_releasePSXtoX86reg(static_cast<int>(reg), SlotReleaseDiscard);
	EmitMOV_MI(iopRecGprMem(reg), static_cast<int32_t>(value));
}

void iopRecDeleteReg(uint32_t reg, bool flush)
{
	if (reg == 0)
		return;
	const uint32_t bit = 1u << reg;
	// The store must come before the known bit is cleared, because afterwards nothing remembers
	// that a value was pending. With flush false the value is dropped on purpose. The shift limits
	// reg to 0 to 31.
	if (flush && (iopHasConstReg & bit) && !(iopFlushedConstReg & bit))
		IopRecStoreConst(reg);
	iopRecClearConst(reg);
	_releasePSXtoX86reg(static_cast<int>(reg), flush ? SlotReleaseFlushAndFree : SlotReleaseDiscard);
}

void iopRecFlushConstRegs()
{
	for (uint32_t r = 1; r < 32; r++)
	{
		const uint32_t bit = 1u << r;
		if ((iopHasConstReg & bit) && !(iopFlushedConstReg & bit))
			IopRecStoreConst(r);
	}
	// Modified host registers are stored as well, so after this call iopRegs holds the current
	// value of every guest register, while the constants stay known.
	_writebackAllX86regs();
}

void iopRecFlushForCall(uint32_t flags)
{
	for (int i = 0; i < 16; i++)
	{
		x86RegSlot& slot = x86regs[i];
		if (!slot.inuse)
			continue;
		const bool temp = slot.type == X86SlotTemp;
		// Registers a call destroys are released whatever the flags say, even with IopFlushCall
		// (0). IopFlushAll has both free flags, so it empties the whole cache; IopFlushException
		// keeps callee-saved slots and only writes them back.
		if (IopRecIsCallerSaved(i) || ((flags & IopFlushFreeGuest) && !temp) || ((flags & IopFlushFreeTemps) && temp))
			_releaseX86reg(i);
		else if ((flags & IopFlushWriteback) && (slot.mode & SlotModeWrite))
		{
			_writebackX86reg(i);
			// Memory now matches, so the slot is downgraded to read-only and will not be stored
			// again unless it is written.
			slot.mode = static_cast<uint8_t>((slot.mode & ~SlotModeWrite) | SlotModeRead);
		}
	}
	if (flags & IopFlushConstants)
	{
		for (uint32_t r = 1; r < 32; r++)
		{
			const uint32_t bit = 1u << r;
			if ((iopHasConstReg & bit) && !(iopFlushedConstReg & bit))
				IopRecStoreConst(r);
		}
	}
	// During the debugger checks iopRecPC is still the current instruction; once the step has
	// advanced it, this stores the address of the next one.
	if (flags & IopFlushPC)
		EmitMOV_MI(iopRecRegsMem(&iopRegs.pc, 4), static_cast<int32_t>(iopRecPC));
}

void iopRecSaveRegState()
{
	s_iop_saved_state.block_cycles = iopRecBlockCycles;
	std::memcpy(s_iop_saved_state.const_regs, iopConstRegs, sizeof(iopConstRegs));
	s_iop_saved_state.has_const = iopHasConstReg;
	s_iop_saved_state.flushed_const = iopFlushedConstReg;
	s_iop_saved_state.info = recCurInstInfo;
	std::memcpy(s_iop_saved_state.slots, x86regs, sizeof(x86regs));
	s_iop_saved_state.alloc_counter = x86AllocCounter;
}

void iopRecRestoreRegState()
{
	iopRecBlockCycles = s_iop_saved_state.block_cycles;
	std::memcpy(iopConstRegs, s_iop_saved_state.const_regs, sizeof(iopConstRegs));
	iopHasConstReg = s_iop_saved_state.has_const;
	iopFlushedConstReg = s_iop_saved_state.flushed_const;
	recCurInstInfo = s_iop_saved_state.info;
	std::memcpy(x86regs, s_iop_saved_state.slots, sizeof(x86regs));
	x86AllocCounter = s_iop_saved_state.alloc_counter;
}

// --- Liveness ---------------------------------------------------------------------------------------

void iopRecAnalyse(uint32_t word, EEInstInfo* before, EEInstInfo* after)
{
	const uint32_t op = word >> 26;
	const uint32_t rs = InstructionFields::Rs(word), rt = InstructionFields::Rt(word), rd = InstructionFields::Rd(word);
	// Each case records its writes before its reads. For ADDIU r2, r2, 1 the write clears r2's
	// bits in before and the read sets them again, so the incoming r2 stays live; the reverse
	// order would declare it dead.
	const auto write = [&](uint32_t r) { IopRecLiveWrite(before, after, r); };
	const auto read = [&](uint32_t r) { IopRecLiveRead(before, after, r); };
	switch (op)
	{
		case 0:
		{
			const uint32_t funct = word & 63;
			switch (funct)
			{
				case 0: case 2: case 3: write(rd); read(rt); break;
				case 8: read(rs); break;
				case 9: write(rd); read(rs); break;
				case 12: case 13: EEInstInfo::Reset(before); break;
				case 15: break;
				case 16: write(rd); read(IopGpr::hi); break;
				case 18: write(rd); read(IopGpr::lo); break;
				case 17: write(IopGpr::hi); read(rs); break;
				case 19: write(IopGpr::lo); read(rs); break;
				case 24: case 25: case 26: case 27:
					write(IopGpr::lo); write(IopGpr::hi); read(rs); read(rt);
					break;
				case 32: case 33: case 34: case 35:
					write(rd);
					// r0 is always known to be 0, so the common move ADDU rd, rs, r0 records only
					// the read of rs.
					if (rs != 0)
						read(rs);
					if (rt != 0)
						read(rt);
					break;
				default: write(rd); read(rs); read(rt); break;
			}
			break;
		}
		case 1: case 6: case 7: read(rs); break;
		case 2: case 50: case 58: break;
		case 3: write(31); break;
		case 4: case 5: read(rs); read(rt); break;
		case 15: write(rt); break;
		case 16: case 17: case 18: case 19:
			// Coprocessor 2 words with nonzero low six bits are GTE commands, which work on GTE
			// registers and touch no general register.
			if (op == 18 && (word & 63) != 0)
				break;
			if (op == 18 || op == 16)
			{
				// The rs field selects the transfer: 0 and 2 move from the coprocessor into rt, 4
				// and 6 move rt to it.
				if (rs == 0 || rs == 2)
					write(rt);
				else if (rs == 4 || rs == 6)
					read(rt);
			}
			break;
		case 40: case 41: case 42: case 43: case 46: read(rt); read(rs); break;
		// Immediate arithmetic and loads: rt is the destination and rs the operand or base.
		default: write(rt); read(rs); break;
	}
}

// --- The step ---------------------------------------------------------------------------------------

namespace
{
	// A code breakpoint at the instruction (or in its delay slot), else the memory checks its access
	// (or its delay slot's) may meet. Everything reaches iopRegs, with the PC of this instruction,
	// before the debugger looks.
	void IopRecDebuggerChecks()
	{
		if (psxBreakpointCheck(iopRecPC))
		{
			iopRecFlushForCall(IopFlushDebug);
			iopRecCall(reinterpret_cast<const void*>(&iopRecCheckBreakpoint));
			EmitTEST_RR(eax, eax);
			EmitJumpToAddress(Cond::NE, iopRecExit);
		}
		else if (const uint32_t where = psxMemcheckCheck(iopRecPC))
		{
			// The opcode is examined at compile time, so only checks matching its direction
			// produce code. With where equal to 2 the word is the one in the delay slot.
			const uint32_t word = iopMemRead32(where == 2 ? iopRecPC + 4 : iopRecPC);
			const uint32_t info = R5900::LookupOpcode(word).info;
			const uint32_t code = info & R5900::OpcodeFlags::WidthMask;
			iopRecFlushForCall(IopFlushDebug);
			if (code >= 1 && code <= 4)
			{
				// The width code is a power of two plus one: 1 gives 1 byte, 3 gives 4 bytes.
				const int32_t width = 1 << (code - 1);
				const bool store = (info & R5900::OpcodeFlags::Store) != 0;
				const uint32_t rs = InstructionFields::Rs(word);
				const int32_t imm = InstructionFields::Imm(word);
				const std::vector<MemCheck> checks = Breakpoints::GetMemChecks(BREAKPOINT_IOP);
				for (uint32_t i = 0; i < checks.size(); i++)
				{
					const MemCheck& check = checks[i];
					if (!(check.action & MEMCHECK_BREAK) || !(check.memory_condition & (store ? MEMCHECK_WRITE : MEMCHECK_READ)))
						continue;
					// ECX = the address, EDX = its end; a call clobbers both, so each check loads them.
					if (rs == 0)
						EmitGroup1_RR(ALU::XOR, ecx, ecx);
					else
						EmitMOV_RM(ecx, iopRecGprMem(rs));
					if (imm != 0)
						EmitGroup1_RI(ALU::ADD, ecx, imm);
					EmitMOV_RR(edx, ecx);
					// The access covers ECX up to but not including EDX, and it misses when it
					// starts at or after check.end or ends at or before check.start. A 4-byte
					// access at 0x1002 ends at 0x1006 and so meets a check that starts at 0x1004.
					EmitGroup1_RI(ALU::ADD, edx, width);
					EmitGroup1_RI(ALU::CMP, ecx, static_cast<int32_t>(check.end));
					int32_t* const past_end = EmitJump32(Cond::GE, 0);
					EmitGroup1_RI(ALU::CMP, edx, static_cast<int32_t>(check.start));
					int32_t* const before_start = EmitJump32(Cond::LE, 0);
					EmitMOV_RI(ecx, i);
					iopRecCall(reinterpret_cast<const void*>(&iopRecMemcheckHit));
					EmitTEST_RR(eax, eax);
					EmitJumpToAddress(Cond::NE, iopRecExit);
					PatchJump32(past_end);
					PatchJump32(before_start);
				}
			}
		}
		else
			return;
		// Reached at run time only when no check stopped the IOP. The full flush above left
		// nothing in host registers for the call to destroy.
		iopRecCall(reinterpret_cast<const void*>(&iopRecClearSkipFirst));
	}
} // namespace

void iopRecCompileInstruction(bool inDelaySlot)
{
	iopRecInDelaySlot = inDelaySlot;
	// A delay slot gets no checks of its own, since those made at the branch cover it. The needed
	// marks of the unfinished branch are cleared instead, so its registers can be reused.
	if (inDelaySlot)
		_clearNeededX86regs();
	else
		IopRecDebuggerChecks();
	iopRegs.opcode = iopMemRead32(iopRecPC);
	iopRecBlockCycles++;
	// The PC and the liveness entry advance before the translator runs, so translators see
	// iopRecPC as their own address plus 4 and recCurInstInfo as the state after the instruction.
	iopRecPC += 4;
	recCurInstInfo++;
	iopRecExtraCycles = 0;
	iopRecMainTable[iopRegs.opcode >> 26]();
	iopRecBlockCycles += iopRecExtraCycles;
	_clearNeededX86regs();
}

// Compiles the delay slot ahead of its branch when the order cannot matter. rs and rt are what the
// branch reads, rd its link register (0 for none). On true the slot is done, its cycles are
// counted and iopRecPC is past it, so the caller must not compile it again.
bool iopRecTrySwapDelaySlot(uint32_t rs, uint32_t rt, uint32_t rd)
{
	if (iopRecInDelaySlot)
		return false;
	const uint32_t w = iopMemRead32(iopRecPC);
	if (w != 0)
	{
		const uint32_t op = w >> 26;
		const uint32_t ws = InstructionFields::Rs(w), wt = InstructionFields::Rt(w), wd = InstructionFields::Rd(w);
		const auto hits = [](uint32_t reg, uint32_t field) { return reg != 0 && reg == field; };
		bool ok = false;
		// rt is treated as written even for stores, which is stricter than needed. For BNE r2, r3
		// a slot of ADDIU r2, r2, 1 is refused, while ADDIU r4, r2, 1 may move.
		if ((op >= 8 && op <= 15) || (op >= 32 && op <= 43) || op == 46)
			ok = !hits(rs, wt) && !hits(rt, wt) && !hits(rd, wt) && !hits(rd, ws);
		else if (op == 0)
		{
			const uint32_t funct = w & 63;
			if (funct == 0 || funct == 2 || funct == 3 || funct == 4 || funct == 6 || funct == 7 ||
				(funct >= 32 && funct <= 39) || funct == 42 || funct == 43)
				ok = !hits(rs, wd) && !hits(rt, wd) && !hits(rd, wt) && !hits(rd, ws);
			else
				ok = funct == 15 || (funct >= 24 && funct <= 27);
		}
		else if (op >= 16 && op <= 19)
		{
			if (ws == 0 || ws == 2)
				ok = !hits(rs, wt) && !hits(rt, wt) && !hits(rd, wt);
			else if (ws == 4 || ws == 6)
				ok = true;
			else
				ok = op == 18;
		}
		else if (op == 50 || op == 58)
			ok = true;
		if (!ok)
			return false;
	}

	// Compiling the slot replaces the opcode and the liveness entry; both are put back because the
	// rest of the branch still consults them, for example through iopRecWantKept.
	const uint32_t branch_word = iopRegs.opcode;
	EEInstInfo* const branch_info = recCurInstInfo;
	_clearNeededX86regs();
	iopRecCompileInstruction(true);
	iopRecInDelaySlot = false;
	iopRegs.opcode = branch_word;
	recCurInstInfo = branch_info;
	return true;
}

// --- Block ends -------------------------------------------------------------------------------------

void iopRecChargeEECycles(uint32_t n)
{
	if (!iopIsPS1Mode())
	{
		EmitGroup1_MI(ALU::SUB, iopRecRegsMem(&iopRegs.eeCycleBudget, 4), static_cast<int32_t>(n * 8));
		return;
	}
	// The division's remainder is carried to the next block so that no fraction is lost. With n =
	// 10 and remainder 0, 12800 / 147 charges 87 and keeps 11; the next 10 cycles give 12811,
	// again 87, and keep 22.
	EmitMOV_RI(eax, n * 1280);
	EmitGroup1_RM(ALU::ADD, eax, iopRecRegsMem(&iopRegs.ps1CycleRemainder, 4));
	// DIV takes its dividend from EDX:EAX, so the upper half must be zero.
	EmitGroup1_RR(ALU::XOR, edx, edx);
	EmitMOV_RI(ecx, 147);
	EmitGroup3_R(ALU::DIV, ecx);
	EmitGroup1_MR(ALU::SUB, iopRecRegsMem(&iopRegs.eeCycleBudget, 4), eax);
	EmitMOV_MR(iopRecRegsMem(&iopRegs.ps1CycleRemainder, 4), edx);
}

void iopRecChargeEECyclesReg(RegOperand amount32)
{
	if (!iopIsPS1Mode())
	{
		EmitGroup1_MR(ALU::SUB, iopRecRegsMem(&iopRegs.eeCycleBudget, 4), amount32);
		return;
	}
	EmitMOV_RR(eax, amount32);
	EmitGroup1_RM(ALU::ADD, eax, iopRecRegsMem(&iopRegs.ps1CycleRemainder, 4));
	EmitGroup1_RR(ALU::XOR, edx, edx);
	EmitMOV_RI(ecx, 147);
	EmitGroup3_R(ALU::DIV, ecx);
	EmitGroup1_MR(ALU::SUB, iopRecRegsMem(&iopRegs.eeCycleBudget, 4), eax);
	EmitMOV_MR(iopRecRegsMem(&iopRegs.ps1CycleRemainder, 4), edx);
}

void REC_CALL iopRecEventTest()
{
	psxEventTest();
}

void iopRecBranchTest(uint32_t newpc)
{
	const auto event_test = [newpc]() {
		iopRecCall(reinterpret_cast<const void*>(&iopRecEventTest));
		// The event test may send the IOP elsewhere, for instance into an interrupt handler. The
		// linked jump after it is valid only while iopRegs.pc is still newpc; a register jump
		// passes 0xFFFFFFFF and goes through the dispatcher anyway.
		if (newpc != 0xFFFFFFFF)
		{
			EmitGroup1_MI(ALU::CMP, iopRecRegsMem(&iopRegs.pc, 4), static_cast<int32_t>(newpc));
			EmitJumpToAddress(Cond::NE, iopRecDispatch);
		}
	};

	if (EmuConfig.Speedhacks.WaitLoop && iopRecIdleLoop && newpc == iopRecBranchTarget)
	{
		// Nothing happens in the loop until the next event: skip there, or as far as the budget goes.
		EmitMOV_RM(rax, iopRecRegsMem(&iopRegs.cycle, 8));
		EmitMOV_RM(r9d, iopRecRegsMem(&iopRegs.eeCycleBudget, 4));
		// Rounds the budget up to whole IOP cycles at 8 EE cycles each: a budget of 20 gives 27 >>
		// 3 = 3 cycles. Rounding down would stop short of using it up.
		EmitGroup1_RI(ALU::ADD, r9d, 7);
		EmitGroup2_RI(ALU::SHR, r9d, 3);
		EmitGroup1_RR(ALU::ADD, r9, rax);
		// The skip ends at the budget's end or the next event, whichever comes first. The
		// difference from the old cycle count is what gets charged.
		EmitGroup1_RM(ALU::CMP, r9, iopRecRegsMem(&iopRegs.nextEventCycle, 8));
		EmitCMOV_RM(Cond::GE, r9, iopRecRegsMem(&iopRegs.nextEventCycle, 8));
		EmitMOV_MR(iopRecRegsMem(&iopRegs.cycle, 8), r9);
		EmitGroup1_RR(ALU::SUB, r9, rax);
		EmitGroup2_RI(ALU::SHL, r9d, 3);
		iopRecChargeEECyclesReg(r9d);
		EmitGroup1_MI(ALU::CMP, iopRecRegsMem(&iopRegs.eeCycleBudget, 4), 0);
		EmitJumpToAddress(Cond::LE, iopRecExit);
		event_test();
		return;
	}

	EmitGroup1_MI(ALU::ADD, iopRecRegsMem(&iopRegs.cycle, 8), static_cast<int32_t>(iopRecBlockCycles));
	iopRecChargeEECycles(iopRecBlockCycles);
	// Leaving here is possible because iopRegs.pc and all registers are already stored, so the
	// next run can resume at the target.
	EmitGroup1_MI(ALU::CMP, iopRecRegsMem(&iopRegs.eeCycleBudget, 4), 0);
	EmitJumpToAddress(Cond::LE, iopRecExit);
	EmitMOV_RM(rax, iopRecRegsMem(&iopRegs.cycle, 8));
	EmitGroup1_RM(ALU::SUB, rax, iopRecRegsMem(&iopRegs.nextEventCycle, 8));
	// A difference of zero means the event is due now, so only a negative one skips the test.
	int32_t* const no_event = EmitJump32(Cond::L, 0);
	event_test();
	PatchJump32(no_event);
}

void iopRecSetBranchImm(uint32_t target)
{
	iopRecBranchState = 1;
	// The PC goes first: iopRecBranchTest may exit or compare against it. The flush then empties
	// the cache, since the linked block assumes nothing about host registers.
	EmitMOV_MI(iopRecRegsMem(&iopRegs.pc, 4), static_cast<int32_t>(target));
	iopRecFlushForCall(IopFlushAll);
	iopRecBranchTest(target);
	iopRecEmitLinkedJump(target);
}

void iopRecSetBranchReg()
{
	iopRecBranchState = 1;
	// EAX is not tracked by the cache, so the target is saved before anything else is emitted.
	EmitMOV_MR(iopRecRegsMem(&iopRegs.pc, 4), eax);
	// Everything reaches iopRegs before the target is checked, so a bad jump leaves a whole state.
	iopRecFlushForCall(IopFlushAll);
	EmitTEST_MI(iopRecRegsMem(&iopRegs.pc, 4), 3);
	int32_t* const unaligned = EmitJump32(Cond::NE, 0);
	iopRecBranchTest(0xFFFFFFFF);
	EmitJumpToAddress(Cond::Always, iopRecDispatch);
	PatchJump32(unaligned);
	EmitMOV_RI(ecx, 1);
	iopRecCall(reinterpret_cast<const void*>(&iopRecHandleBadJump));
	EmitJumpToAddress(Cond::Always, iopRecExit);
}

// --- Branch and jump translations -------------------------------------------------------------------

void iopRecBEQ() { IopRecCompileCondBranch(IopRecCond::EQ, false); }
void iopRecBNE() { IopRecCompileCondBranch(IopRecCond::NE, false); }
void iopRecBLEZ() { IopRecCompileCondBranch(IopRecCond::LEZ, false); }
void iopRecBGTZ() { IopRecCompileCondBranch(IopRecCond::GTZ, false); }
void iopRecBLTZ() { IopRecCompileCondBranch(IopRecCond::LTZ, false); }
void iopRecBGEZ() { IopRecCompileCondBranch(IopRecCond::GEZ, false); }
void iopRecBLTZAL() { IopRecCompileCondBranch(IopRecCond::LTZ, true); }
void iopRecBGEZAL() { IopRecCompileCondBranch(IopRecCond::GEZ, true); }

void iopRecJ()
{
	// The target takes its top four bits from the delay slot's address. A J at 0x80010000 with
	// field 0x4000 yields 0x80010000. It must be computed before the slot is compiled, which
	// replaces the opcode.
	const uint32_t target = (iopRecPC & 0xF0000000) | ((iopRegs.opcode & 0x03FFFFFF) << 2);
	iopRecCompileInstruction(true);
	iopRecSetBranchImm(target);
}

void iopRecJAL()
{
	const uint32_t target = (iopRecPC & 0xF0000000) | ((iopRegs.opcode & 0x03FFFFFF) << 2);
	iopRecDeleteReg(31, true);
	iopRecSetConst(31, iopRecPC + 4);
	iopRecCompileInstruction(true);
	iopRecSetBranchImm(target);
}

namespace
{
	void IopRecCompileRegJump(bool link)
	{
		const uint32_t rs = iopRecRs();
		const uint32_t rd = link ? iopRecRd() : 0;
		const uint32_t link_value = iopRecPC + 4;

		// The link is written before the delay slot runs, as the interpreter does: a slot that reads
		// rd sees the link, one that writes rd overrides it, and with rd = rs the target is the link.
		if (rd != 0)
		{
			iopRecDeleteReg(rd, true);
			iopRecSetConst(rd, link_value);
		}
		// The link is passed as 0 because it is already in place, so the slot may read or override
		// rd after being moved just as before. Only a slot that changes rs, the target, has to
		// stay behind.
		const bool swapped = (!link || rd != rs) && iopRecTrySwapDelaySlot(rs, 0, 0);
		if (swapped)
		{
			iopRecMoveGPRtoReg(eax, rs);
			iopRecSetBranchReg();
			return;
		}

		// The slot may overwrite rs, as in JR r31 followed by a load into r31, so the target is
		// read first and parked in a callee-saved register that survives host calls.
		const int slot = _allocX86reg(X86SlotIopPcWriteback, 0, SlotModeWrite | SlotModeCalleeSaved);
		iopRecMoveGPRtoReg(IopRecR32(slot), rs);
		iopRecCompileInstruction(true);
		// A full flush inside the slot may have released the parked register; its value is then in
		// iopRegs.pcWriteback. If it is still held, it is copied and discarded, as no one needs it
		// in memory.
		const int still = _checkX86reg(X86SlotIopPcWriteback, 0, 0);
		if (still >= 0)
		{
			EmitMOV_RR(eax, IopRecR32(still));
			_discardX86reg(still);
		}
		else
			EmitMOV_RM(eax, iopRecRegsMem(&iopRegs.pcWriteback, 4));
		iopRecSetBranchReg();
	}
} // namespace

void iopRecJR() { IopRecCompileRegJump(false); }
void iopRecJALR() { IopRecCompileRegJump(true); }
