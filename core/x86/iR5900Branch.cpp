// EE recompiler: the jumps (J, JAL, JR, JALR) and the conditional branches of the main and REGIMM
// groups, and the table that picks an instruction's translation. Every branch ends its block: it
// compiles its delay slot itself and leaves through the block-end emitters.

#include "core/InstructionFields.h"
#include "core/x86/iR5900Compile.h"

#include "common/Console.h"
#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/EE/memory/vtlb.h"
#include "core/x86/iCore.h"
#include "core/x86/iR5900Templates.h"

using namespace x86Emitter;

namespace
{
	// Each entry point is a thin wrapper that passes flags to EqualityBranch, SignBranch or
	// RegisterJump, or builds a direct jump itself. All decode the instruction from cpuRegs.code
	// and count on recCompilePC standing at the delay slot on entry; compiling the slot moves it
	// on by 4, so targets and link values are worked out first. A condition on known constants is
	// folded at translation time. Otherwise a test helper emits the compare and returns an
	// unpatched jump, and the two paths are emitted one after the other from the same saved
	// register state.
	uint32_t Rs() { return InstructionFields::Rs(cpuRegs.code); }
	uint32_t Rt() { return InstructionFields::Rt(cpuRegs.code); }
	uint32_t Rd() { return InstructionFields::Rd(cpuRegs.code); }
	// Relative to the delay slot, with wrap-around in 32 bits: an immediate of -1 becomes
	// 0xFFFFFFFC after the shift, so the target is the branch itself.
	uint32_t BranchTarget() { return recCompilePC + (static_cast<uint32_t>(InstructionFields::Imm(cpuRegs.code)) << 2); }
	// The top four bits come from the delay slot's address, not the jump's, which matters for a
	// jump in the last word of a 256 MB region.
	uint32_t JumpTarget() { return (recCompilePC & 0xF0000000u) + (InstructionFields::Target(cpuRegs.code) << 2); }
	// The return address: the word after the delay slot, zero-extended.
	uint32_t LinkValue() { return recCompilePC + 4; }

	// Signed, so that the sign conditions can be evaluated on it directly.
	int64_t ConstValue(uint32_t gpr) { return static_cast<int64_t>(recConstValues[gpr]); }

	// A 64-bit CMP sign-extends its 32-bit immediate. -1 fits, but 0x80000000 as a positive value
	// does not and has to go through a register.
	bool FitsS32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

	void REC_CALL VirtToPhys(uint32_t vaddr, uint32_t* out)
	{
		*out = vtlb_VirtToPhys(vaddr);
	}

	// Passes the result of VirtToPhys back to generated code, which reloads it right after the
	// call.
	uint32_t s_phys_target;

	// 64-bit compare of a register or a GPR's home with a constant.
	void CompareWithConst(int reg, uint32_t gpr, int64_t value)
	{
		if (FitsS32(value))
		{
			if (reg >= 0)
				EmitGroup1_RI(ALU::CMP, RegOperand{8, reg}, static_cast<int32_t>(value));
			else
				EmitGroup1_MI(ALU::CMP, recHostMem(recGPRHome(static_cast<int>(gpr)), 8), static_cast<int32_t>(value));
			return;
		}
		// rax now holds the constant, so the memory form below hands rcx to recHostMem instead.
		EmitMOV64_RI(rax, value);
		if (reg >= 0)
			EmitGroup1_RR(ALU::CMP, RegOperand{8, reg}, rax);
		else
			EmitGroup1_MR(ALU::CMP, recHostMem(recGPRHome(static_cast<int>(gpr)), 8, rcx), rax);
	}

	// Emits the compare of rs and rt and returns the jump for the caller to patch. constMode 1
	// takes rs as the constant, 2 takes rt, and 0 compares the two run-time values.
	int32_t* EqualityTestJump(bool jumpWhenEqual, int constMode)
	{
		const uint32_t rs = Rs(), rt = Rt();
		if (constMode == 1 || constMode == 2)
		{
			const uint32_t konst = (constMode == 1) ? rs : rt;
			const uint32_t other = (constMode == 1) ? rt : rs;
			// Written back before the compare: the memory form reads the GPR's home, both paths
			// start with the homes current, and nothing comes between the CMP and its jump.
			recFlushAllRegs();
			_releaseGPRtoXMMreg(static_cast<int>(other), SlotReleaseFlushAndFree);
			const int reg = _checkX86reg(X86SlotEEGpr, static_cast<int>(other), SlotModeRead);
			CompareWithConst(reg, other, ConstValue(konst));
		}
		else
		{
			_releaseGPRtoXMMreg(static_cast<int>(rt), SlotReleaseFlushAndFree);
			// rs may be newer in an XMM register, so it is stored before the allocation below
			// loads it into a host register.
			_releaseGPRtoXMMreg(static_cast<int>(rs), SlotReleaseFlush);
			const int regs = _allocX86reg(X86SlotEEGpr, static_cast<int>(rs), SlotModeRead);
			const int regt = _checkX86reg(X86SlotEEGpr, static_cast<int>(rt), SlotModeRead);
			recFlushAllRegs();
			if (regt >= 0)
				EmitGroup1_RR(ALU::CMP, RegOperand{8, regs}, RegOperand{8, regt});
			else
				EmitGroup1_RM(ALU::CMP, RegOperand{8, regs}, recHostMem(recGPRHome(static_cast<int>(rt)), 8, rax));
		}
		return EmitJump32(jumpWhenEqual ? Cond::E : Cond::NE, 0);
	}

	// A constant that already sits in a host register gives mode 0 unless the other operand
	// qualifies, since a register compare then needs no immediate.
	int EqualityMode()
	{
		const int rs = static_cast<int>(Rs()), rt = static_cast<int>(Rt());
		if (recIsConst(rs) && _checkX86reg(X86SlotEEGpr, rs, SlotModeRead) < 0)
			return 1;
		if (recIsConst(rt) && _checkX86reg(X86SlotEEGpr, rt, SlotModeRead) < 0)
			return 2;
		return 0;
	}

	// Only the sign of the 64-bit value matters here, so a value cached in an XMM register can be
	// tested in place.
	int32_t* SignTestJump(bool jumpWhenNonNegative)
	{
		const int rs = static_cast<int>(Rs());
		const int reg = _checkX86reg(X86SlotEEGpr, rs, SlotModeRead);
		const int xmm = _checkXMMreg(XmmSlotEEGpr, rs, SlotModeRead);
		recFlushAllRegs();
		if (xmm >= 0)
		{
			EmitMOVMSKPS(eax, RegOperand{16, xmm});
			// MOVMSKPS gathers one sign bit per 32-bit lane, and bit 1 is bit 63 of the GPR. For
			// 0x0000000080000000 the mask has bit 0 set and bit 1 clear, so the value counts as
			// non-negative.
			EmitTEST_RI(al, 2);
			return EmitJump32(jumpWhenNonNegative ? Cond::E : Cond::NE, 0);
		}
		if (reg >= 0)
			EmitGroup1_RI(ALU::CMP, RegOperand{8, reg}, 0);
		else
			EmitGroup1_MI(ALU::CMP, recHostMem(recGPRHome(rs), 8), 0);
		return EmitJump32(jumpWhenNonNegative ? Cond::GE : Cond::L, 0);
	}

	// BLEZ (jump over the taken path when rs > 0) and BGTZ (when rs <= 0).
	int32_t* ZeroCompareJump(int cc)
	{
		const int rs = static_cast<int>(Rs());
		// A sign mask cannot tell zero from a positive value, so an XMM copy is stored and the
		// compare uses a host register or the home.
		_releaseGPRtoXMMreg(rs, SlotReleaseFlush);
		const int reg = _checkX86reg(X86SlotEEGpr, rs, SlotModeRead);
		recFlushAllRegs();
		if (reg >= 0)
			EmitGroup1_RI(ALU::CMP, RegOperand{8, reg}, 0);
		else
			EmitGroup1_MI(ALU::CMP, recHostMem(recGPRHome(rs), 8), 0);
		return EmitJump32(cc, 0);
	}

	void StoreLink(uint32_t value)
	{
		recDeleteGPR(31, false);
		// The 32-bit move clears the upper half of rax, so the 64-bit store below writes a
		// zero-extended link.
		EmitMOV_RI(eax, value);
		EmitMOV_MR(recHostMem(recGPRHome(31), 8, rcx), rax);
	}

	// Stores the link at once, ahead of the condition, so both paths share it. Not usable when the
	// condition still has to read ra.
	void LinkRA()
	{
		recClearConst(31);
		recFlushAllRegs();
		StoreLink(LinkValue());
	}

	// Records the link as a known constant and emits no store: clearing the flushed bit marks the
	// home as stale until a later flush. Callers keep reg 0 out, as that register must stay zero.
	void SetConstLink(uint32_t reg, uint32_t value)
	{
		recDeleteGPR(static_cast<int>(reg), false);
		recConstMask |= 1u << reg;
		recConstFlushedMask &= ~(1u << reg);
		recConstValues[reg] = value;
	}

	// The two paths of a branch with a run-time condition; skip jumps over the taken path.
	template <typename Test>
	void RunTimeBranch(uint32_t target, bool swapped, Test test)
	{
		// When swapped is set, the slot was compiled ahead of this test and neither path compiles
		// it again; otherwise each path gets its own copy.
		int32_t* const skip = test();
		recSaveCompileState();
		if (!swapped)
			recCompileDelaySlot(RecSlotPath::TakenToConst, target);
		recEmitJumpToConst(target);
		PatchJump32(skip);
		recRestoreCompileState();
		if (!swapped)
		{
			// Restoring the state does not rewind the PC. For a branch at 0x1000 the taken path's
			// slot moved it from 0x1004 to 0x1008; it goes back to 0x1004 so the slot is compiled
			// again, and the exit below is 0x1008.
			recCompilePC -= 4;
			recCompileDelaySlot(RecSlotPath::NotTaken);
		}
		recEmitJumpToConst(recCompilePC);
	}

	// A likely branch runs its slot only when taken. The not-taken path just leaves at
	// recCompilePC, which the taken path's slot has already moved past the slot.
	template <typename Test>
	void LikelyBranch(uint32_t target, Test test)
	{
		int32_t* const skip = test();
		recSaveCompileState();
		recCompileDelaySlot(RecSlotPath::TakenToConst, target);
		recEmitJumpToConst(target);
		PatchJump32(skip);
		recRestoreCompileState();
		recEmitJumpToConst(recCompilePC);
	}

	void FoldedBranch(uint32_t target, bool taken, bool likely)
	{
		if (likely && !taken)
		{
			// The slot is skipped without being compiled, so recCompilePC still points at it and
			// the exit needs the extra 4.
			recEmitJumpToConst(recCompilePC + 4);
			return;
		}
		if (taken)
			recCompileDelaySlot(RecSlotPath::TakenToConst, target);
		else
			recCompileDelaySlot(RecSlotPath::NotTaken);
		// Read after the slot was compiled, so recCompilePC is already the fall-through address.
		recEmitJumpToConst(taken ? target : recCompilePC);
	}

	// BLTZ-family: cond(rs) over the 64-bit value.
	enum class SignKind
	{
		LTZ,
		GEZ,
		LEZ,
		GTZ
	};

	bool SignHolds(SignKind kind, int64_t v)
	{
		switch (kind)
		{
			case SignKind::LTZ: return v < 0;
			case SignKind::GEZ: return v >= 0;
			case SignKind::LEZ: return v <= 0;
			case SignKind::GTZ: return v > 0;
		}
		return false;
	}

	// Emits the opposite of the condition, because the jump skips the taken path: LTZ jumps when
	// rs is non-negative, LEZ when it is greater than zero.
	int32_t* SignSkip(SignKind kind)
	{
		switch (kind)
		{
			case SignKind::LTZ: return SignTestJump(true);
			case SignKind::GEZ: return SignTestJump(false);
			case SignKind::LEZ: return ZeroCompareJump(Cond::G);
			case SignKind::GTZ: return ZeroCompareJump(Cond::LE);
		}
		return nullptr;
	}

	void SignBranch(SignKind kind, bool likely, bool link)
	{
		const uint32_t target = BranchTarget();
		const uint32_t rs = Rs();
		if (link && rs == 31)
		{
			// ra is the operand and the link: the condition reads it before the link replaces it.
			if (recIsConst(31))
			{
				// Evaluated before LinkRA, which clears the constant and overwrites ra.
				const bool taken = SignHolds(kind, ConstValue(31));
				LinkRA();
				FoldedBranch(target, taken, likely);
				return;
			}
			const uint32_t link_value = LinkValue();
			recFlushAllRegs();
			int32_t* const skip = SignSkip(kind);
			recSaveCompileState();
			// The link is written whether or not the branch is taken. This store belongs to the
			// taken path alone, so the other path repeats it after the state is restored.
			StoreLink(link_value);
			recCompileDelaySlot(RecSlotPath::TakenToConst, target);
			recEmitJumpToConst(target);
			PatchJump32(skip);
			recRestoreCompileState();
			StoreLink(link_value);
			if (!likely)
			{
				recCompilePC -= 4;
				recCompileDelaySlot(RecSlotPath::NotTaken);
			}
			recEmitJumpToConst(recCompilePC);
			return;
		}
		// rs is not 31 here, so storing the link early cannot change the condition.
		if (link)
			LinkRA();
		if (recIsConst(static_cast<int>(rs)))
		{
			FoldedBranch(target, SignHolds(kind, ConstValue(rs)), likely);
			return;
		}
		if (likely)
		{
			LikelyBranch(target, [kind] { return SignSkip(kind); });
			return;
		}
		// Tried only for the ordinary forms: a slot moved ahead of the test runs on both paths,
		// which a likely branch must not allow.
		const bool swapped = recSwapDelaySlotIfSafe(rs, 0, 0, true);
		RunTimeBranch(target, swapped, [kind] { return SignSkip(kind); });
	}

	void EqualityBranch(bool equal, bool likely)
	{
		const uint32_t target = BranchTarget();
		const uint32_t rs = Rs(), rt = Rt();
		if (recIsConst(static_cast<int>(rs)) && recIsConst(static_cast<int>(rt)))
		{
			// With 5 in both registers the inner compare is true, so BEQ (equal = true) is taken
			// and BNE (equal = false) is not.
			FoldedBranch(target, (ConstValue(rs) == ConstValue(rt)) == equal, likely);
			return;
		}
		// A register always equals itself, so the outcome is known without its value. The likely
		// forms do not take this shortcut and compare at run time.
		if (!likely && rs == rt)
		{
			if (equal)
				recCompileDelaySlot(RecSlotPath::TakenToConst, target);
			else
				recCompileDelaySlot(RecSlotPath::NotTaken);
			recEmitJumpToConst(equal ? target : recCompilePC);
			return;
		}
		if (likely && !equal)
		{
			// BNEL: the not-taken path first.
			int32_t* const taken = EqualityTestJump(false, EqualityMode());
			recSaveCompileState();
			// The slot is not compiled yet: for a BNEL at 0x2000 recCompilePC is 0x2004 and this
			// path leaves to 0x2008.
			recEmitJumpToConst(recCompilePC + 4);
			PatchJump32(taken);
			recRestoreCompileState();
			recCompileDelaySlot(RecSlotPath::TakenToConst, target);
			recEmitJumpToConst(target);
			return;
		}
		if (likely)
		{
			LikelyBranch(target, [] { return EqualityTestJump(false, EqualityMode()); });
			return;
		}
		const bool swapped = recSwapDelaySlotIfSafe(rs, rt, 0, true);
		// The mode is chosen inside the lambda, after a possible swap, because compiling the slot
		// can change which registers are cached.
		RunTimeBranch(target, swapped, [equal] { return EqualityTestJump(!equal, EqualityMode()); });
	}

	void RegisterJump(bool link)
	{
		const uint32_t rs = Rs();
		const uint32_t rd = link ? Rd() : 0;
		const bool goemon = EmuConfig.Gamefixes.GoemonTlbHack;
		const uint32_t link_value = LinkValue();
		// With rd equal to rs the link would replace the target before it is read. The game fix
		// needs the target in a register of its own for the address translation.
		const bool try_swap = !goemon && !(link && rd == rs);
		// rd is passed too, since a swapped slot is translated before the link is set.
		if (try_swap && recSwapDelaySlotIfSafe(rs, 0, rd, true, true))
		{
			if (rd != 0)
				SetConstLink(rd, link_value);
			recMoveGPRtoReg(eax, static_cast<int>(rs));
		}
		else
		{
			// The target is captured before the slot, which may overwrite rs, in a callee-saved
			// register so that it can survive calls the slot makes.
			const int w = _allocX86reg(X86SlotEEPcWriteback, 0, SlotModeWrite | SlotModeCalleeSaved);
			const RegOperand w32{4, w};
			recMoveGPRtoReg(w32, static_cast<int>(rs));
			if (goemon)
			{
				recFlushForCall(0);
				EmitMOV_RR(ecx, w32);
				EmitLoadAddress(rdx, &s_phys_target);
				EmitFastCall(reinterpret_cast<const void*>(&VirtToPhys));
				EmitMOV_RM(w32, recHostMem(&s_phys_target, 4));
			}
			// After the target is read, so a JALR with rd equal to rs still jumps to the old
			// value, and before the slot, which must see the new link.
			if (rd != 0)
				SetConstLink(rd, link_value);
			recCompileDelaySlot(RecSlotPath::TakenToWriteback);
			// Checked at translation time: if compiling the slot evicted the register, the target
			// is in jumpTargetWriteback instead. Either way it ends up in eax for the tail.
			if (x86regs[w].inuse && x86regs[w].type == X86SlotEEPcWriteback)
			{
				EmitMOV_RR(eax, w32);
				// Freed by hand with no write-back, as eax now holds the value.
				x86regs[w].inuse = 0;
				x86regs[w].mode = 0;
			}
			else
			{
				EmitMOV_RM(eax, recHostMem(&cpuRegs.jumpTargetWriteback, 4));
			}
		}
		recEmitRegisterJumpTail();
	}

	// Runs as a translation and emits no code, so the message appears when the block is compiled,
	// not each time it is executed.
	void Unrecognized()
	{
		namespace B = R5900::Interpreter::OpcodeImpl;
		const R5900::OpcodeInfo& row = R5900::LookupCurrentOpcode();
		if (row.interpret == B::MMI_Unknown)
			Console::Error("EE: Unrecognized MMI op %x", cpuRegs.code);
		else if (row.interpret == B::COP0_Unknown)
			Console::Error("EE: Unrecognized COP0 op %x", cpuRegs.code);
		else if (row.interpret == B::COP1_Unknown)
			Console::Error("EE: Unrecognized FPU/COP1 op %x", cpuRegs.code);
		else
			Console::Error("EE: Unrecognized op %x", cpuRegs.code);
	}
} // namespace

void recJ()
{
	uint32_t target = JumpTarget();
	// The target is constant, so it is translated once here and built into the block, while
	// RegisterJump emits a call that does it at run time.
	if (EmuConfig.Gamefixes.GoemonTlbHack)
		target = vtlb_VirtToPhys(target);
	recCompileDelaySlot(RecSlotPath::TakenToConst, target);
	recEmitJumpToConst(target);
}

void recJAL()
{
	uint32_t target = JumpTarget();
	// Set before the slot is compiled, so a slot that reads ra gets the new link.
	SetConstLink(31, LinkValue());
	if (EmuConfig.Gamefixes.GoemonTlbHack)
		target = vtlb_VirtToPhys(target);
	recCompileDelaySlot(RecSlotPath::TakenToConst, target);
	recEmitJumpToConst(target);
}

void recJR() { RegisterJump(false); }
void recJALR() { RegisterJump(true); }
void recBEQ() { EqualityBranch(true, false); }
void recBNE() { EqualityBranch(false, false); }
void recBEQL() { EqualityBranch(true, true); }
void recBNEL() { EqualityBranch(false, true); }
void recBLEZ() { SignBranch(SignKind::LEZ, false, false); }
void recBGTZ() { SignBranch(SignKind::GTZ, false, false); }
void recBLEZL() { SignBranch(SignKind::LEZ, true, false); }
void recBGTZL() { SignBranch(SignKind::GTZ, true, false); }
void recBLTZ() { SignBranch(SignKind::LTZ, false, false); }
void recBGEZ() { SignBranch(SignKind::GEZ, false, false); }
void recBLTZL() { SignBranch(SignKind::LTZ, true, false); }
void recBGEZL() { SignBranch(SignKind::GEZ, true, false); }
void recBLTZAL() { SignBranch(SignKind::LTZ, false, true); }
void recBGEZAL() { SignBranch(SignKind::GEZ, false, true); }
void recBLTZALL() { SignBranch(SignKind::LTZ, true, true); }
void recBGEZALL() { SignBranch(SignKind::GEZ, true, true); }

// Picks the routine by primary opcode, then by the function field (opcode 0) or the rt field
// (opcode 1). For 0x03E00008 the opcode is 0 and the low six bits are 8, giving recJR; 0x04110003
// has opcode 1 and rt 0x11, giving recBGEZAL.
RecTranslation recLookupTranslation(uint32_t word)
{
	namespace B = R5900::Interpreter::OpcodeImpl;
	const uint32_t op = word >> 26;
	switch (op)
	{
		case 0:
			switch (word & 0x3F)
			{
				case 0x08: return recJR;
				case 0x09: return recJALR;
				case 0x0C: return recSYSCALL;
				case 0x0D: return recBREAK;
				case 0x28: return recMFSA;
				case 0x29: return recMTSA;
				case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x36: return recTrap;
				// Not an error: the remaining function codes go on to the lookups below.
				default: break;
			}
			break;
		case 1:
			switch ((word >> 16) & 31)
			{
				case 0x00: return recBLTZ;
				case 0x01: return recBGEZ;
				case 0x02: return recBLTZL;
				case 0x03: return recBGEZL;
				case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0E: return recTrap;
				case 0x10: return recBLTZAL;
				case 0x11: return recBGEZAL;
				case 0x12: return recBLTZALL;
				case 0x13: return recBGEZALL;
				case 0x18: return recMTSAB;
				case 0x19: return recMTSAH;
				default: break;
			}
			break;
		case 2: return recJ;
		case 3: return recJAL;
		case 4: return recBEQ;
		case 5: return recBNE;
		case 6: return recBLEZ;
		case 7: return recBGTZ;
		case 20: return recBEQL;
		case 21: return recBNEL;
		case 22: return recBLEZL;
		case 23: return recBGTZL;
		default: break;
	}
	// The first lookup that returns a routine wins; a null result only means that the word is not
	// in that group.
	for (const auto lookup : {recLookupIntegerTranslation, recLookupMemoryTranslation, recLookupMMITranslation,
			 recLookupCOP0Translation, recLookupCOP2Translation})
	{
		if (const RecTranslation translation = lookup(word))
			return translation;
	}
	if (const RecTranslation translation = recLookupFPUTranslation(word))
		return translation;
	const R5900::OpcodeBody body = R5900::LookupOpcode(word).interpret;
	// Reached when no group claims the word. Only the interpreter's unknown bodies give
	// Unrecognized.
	if (body == B::Unknown || body == B::MMI_Unknown || body == B::COP0_Unknown || body == B::COP1_Unknown)
		return Unrecognized;
	// Null tells the caller that the interpreter has a body for this word but no translation was
	// found.
	return nullptr;
}
