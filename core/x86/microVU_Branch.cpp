// microVU branches: the branch instructions, the bookkeeping they share (kinds, delay-slot branch
// targets, the flag-use scan, the VI delay of conditional branches), the block ends after a
// branch's delay slot, T-bit stops and the cycle test at every block start.

#include "core/InstructionFields.h"
#include "core/x86/microVU_Compile.h"

#include "common/Console.h"
#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/VU/VUThread.h"
#include "core/x86/microVU_Tables.h"

#include <algorithm>
#include <vector>

using namespace x86Emitter;

namespace
{

	uint32_t BranchIt(const MicroVUState& mVU)
	{
		return InstructionFields::It(mVU.curWord);
	}

	uint32_t BranchIs(const MicroVUState& mVU)
	{
		return InstructionFields::Is(mVU.curWord);
	}

	// TPC is kept as a byte address here: the values stored through this operand are pair
	// addresses and branch targets, which are multiples of 8.
	IndirectOperand Tpc(const MicroVUState& mVU)
	{
		return Mem(&vuRegs[mVU.unitIndex].VI[REG_TPC].UL, 4);
	}

	// Tests the unit's T-bit enable; when set, marks the stop. Returns the jump taken when clear.
	int32_t* EmitTBitTest(MicroVUState& mVU)
	{
		// FBRST and VPU_STAT of both units live in VU0's register file, VU1's bits 8 places above
		// VU0's: 0x8 becomes 0x800 and 0x4 becomes 0x400. On the VU thread the test reads the
		// thread's own copy of FBRST instead, and no status bits are set here; EmitSignal reports
		// the stop once TPC is written.
		const bool mtvu = mVUOnVUThread(mVU);
		const uint32_t enable = mVU.unitIndex ? 0x800 : 0x8;
		const uint32_t* fbrst = mtvu ? &mtvuThread.m_fbrst : &vuRegs[0].VI[REG_FBRST].UL;
		EmitTEST_MI(Mem(fbrst, 4), static_cast<int32_t>(enable));
		int32_t* skip = EmitJE32();
		if (!mtvu)
		{
			EmitGroup1_MI(ALU::OR, Mem(&vuRegs[0].VI[REG_VPU_STAT].UL, 4), mVU.unitIndex ? 0x400 : 0x4);
			EmitGroup1_MI(ALU::OR, Mem(&vuRegs[mVU.unitIndex].flags, 4), 4);
		}
		// The caller must patch this jump after emitting the whole stop path, so that a clear
		// enable bit carries on with the block.
		return skip;
	}

	void EmitSignal(MicroVUState& mVU, bool tbit)
	{
		// Emits nothing when the unit runs on the EE's own thread. It is called after the TPC
		// store, so TPC is already in place when the signal goes out.
		if (mVUOnVUThread(mVU))
			EmitFastCall(reinterpret_cast<const void*>(tbit ? &mVUSignalTBitMTVU : &mVUSignalEBitMTVU));
	}

	// TPC = taken or not-taken address by the branch condition, then the run ends.
	void EmitConditionalExits(MicroVUState& mVU, int cc, uint32_t notTaken, uint32_t target, bool tbit)
	{
		// The condition value is read back from memory because the delay slot and the program end
		// code ran since it was computed. Two bytes are compared since VI registers are 16 bits
		// wide; 0xFFFF counts as -1 for the signed conditions.
		EmitGroup1_MI(ALU::CMP, Mem(&mVU.branchValue, 2), 0);
		int32_t* taken = EmitJump32(cc, 0);
		EmitMOV_MI(Tpc(mVU), static_cast<int32_t>(notTaken & ~7u));
		EmitSignal(mVU, tbit);
		EmitJumpToAddress(Cond::Always, mVU.exitStub);
		PatchJump32(taken);
		EmitMOV_MI(Tpc(mVU), static_cast<int32_t>(target));
		EmitSignal(mVU, tbit);
		EmitJumpToAddress(Cond::Always, mVU.exitStub);
	}

	// Leaves the pipeline state for the resume of an M-bit stop at a branch.
	void EmitKeepExitState(MicroVUState& mVU)
	{
		MicroVUBlock* block = mVU.programs.compile.blockRef;
		// The emitted code gets the address of this copy, not of the compile state, which goes on
		// changing while later blocks are compiled. The block must therefore stay at its address
		// for as long as its code can run.
		block->exitState = mVUCompileState(mVU);
		EmitMOV64_RI(rax, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&block->exitState)));
		EmitFastCall(mVU.copyPLStateStub);
	}

	// Finds which flag instances the code from `target` on needs exactly. The wanted bits (0-2)
	// enter and leave through ps.exactFlags, while the cursor and branch kind are put back.
	// `count` and `found` are handed on to a branch's target, so the window runs across branches.
	// `visited` ends the recursion on loops; a repeated target returns with exactFlags as it was
	// passed in.
	void FlagUseScan(MicroVUState& mVU, uint32_t target, uint32_t count, bool found, std::vector<uint32_t>& visited)
	{
		if (std::find(visited.begin(), visited.end(), target) != visited.end())
			return;
		visited.push_back(target);

		MicroVUCompileInfo& c = mVU.programs.compile;
		MicroVUPipelineState& ps = mVUCompileState(mVU);
		const uint32_t saved_cursor = c.cursor;
		const uint8_t saved_kind = c.branchKind;
		c.branchKind = 0;
		uint8_t d = ps.exactFlags;

		if (count <= 3)
		{
			uint32_t s = 0;
			uint32_t noted_target = 0;
			mVUSetCursor(mVU, target / 4);
			// Ends early once all three bits are set. Otherwise counting starts at the pair whose
			// upper half raises bit 3: that pair makes count 1, and after three more it is 4 and
			// the scan stops.
			while ((d & 7) != 7 && count < 4)
			{
				ps.exactFlags = d & 7;
				mVUStepCursor(mVU, 1);
				const uint32_t upper = mVU.curWord;
				mVUUpperTable[upper & 0x3F](mVU, 3);
				// Bit 3 is taken before the lower half is decoded and then cleared, so what the
				// lower handler does to it has no effect on `found`.
				const uint8_t m = ps.exactFlags;
				ps.exactFlags &= ~8u;
				if (!(upper & MICROVU_IBIT))
				{
					mVUStepCursor(mVU, -1);
					mVULowerTable[mVU.curWord >> 25](mVU, 3);
					// The target must be taken while the cursor is on the branch itself. It is
					// used one pair later, when the delay slot has been scanned too.
					if (c.branchKind && c.branchKind < MicroVUBranch::JR)
						noted_target = mVUBranchTarget(mVU);
					mVUStepCursor(mVU, 1);
				}
				// `s` is what the previous pair left for this one: 2 the pair after an E bit, 3
				// the delay slot of B or BAL, 4 of a conditional branch, 5 of JR or JALR. A T bit
				// or E bit of this pair goes before it, T first.
				const uint32_t t = (upper & MICROVU_TBIT) ? 6 : (upper & MICROVU_EBIT) ? 1 : s;
				found |= (m & 8) != 0;
				count += found;

				d = ps.exactFlags;
				// The target of a register jump is unknown here, so every flag is assumed to be
				// needed if the window is still open.
				if (t == 5 && count < 4)
					d |= 7;
				// VU0's program end hands every flag to the EE exactly, as its own block does.
				if (t == 1 && mVU.unitIndex == 0)
					d |= 7;
				bool end = false;
				const uint32_t pending_target = noted_target;
				if (t == 0 || t == 1)
					s = (t == 1) ? 2 : 0;
				else if (t == 3 || t == 4)
				{
					ps.exactFlags = d;
					const uint32_t cur = c.cursor;
					// Runs after the delay slot's own needs are in `d`. For B and BAL the scan
					// ends with the target; after a conditional branch it also goes on with the
					// not-taken path, so `d` becomes the union of both.
					FlagUseScan(mVU, pending_target, count, found, visited);
					mVUSetCursor(mVU, cur);
					d |= ps.exactFlags;
					if (t == 3)
						end = true;
					else
						s = 0;
				}
				else
					end = true;
				if (end)
					break;
				if (c.branchKind)
				{
					// The branch takes effect one pair later, so the kind is turned into a state
					// for the next pair and cleared, or the delay slot would look like a branch as
					// well.
					s = (c.branchKind >= MicroVUBranch::JR) ? 5 : (c.branchKind <= MicroVUBranch::BAL) ? 3 : 4;
					c.branchKind = 0;
				}
				mVUStepCursor(mVU, 1);
			}
		}
		mVUSetCursor(mVU, saved_cursor);
		c.branchKind = saved_kind;
		ps.exactFlags = d & 7;
	}

	// Pass-0 delay-slot detection shared by all branches.
	bool DetectSlotBranch(MicroVUState& mVU, uint8_t kind)
	{
		MicroVUCompileInfo& c = mVU.programs.compile;
		MicroVUInstInfo& info = mVU.CurrentInfo();
		MicroVUPipelineState& ps = mVUCompileState(mVU);
		const uint32_t addr = mVUPairAddress(mVU);
		if (c.blockRef->entryState.blockKind == 2)
		{
			info.lower.isSlotBranch = 1;
			ps.blockKind = 2;
			ps.exactFlags |= 7;
			ps.flagInstances = 0;
			if (kind == MicroVUBranch::BAL || kind == MicroVUBranch::JALR)
				Console::Error("microVU%d: %s in branch, branch delay slot requires link [%04x] - If game broken report to KORVU Team",
					mVU.unitIndex, mVUBranchNames[kind & 0xF], addr);
			else
				Console::VerboseWarning("microVU%d: %s in branch, branch delay slot! [%04x] - If game broken report to KORVU Team",
					mVU.unitIndex, mVUBranchNames[kind & 0xF], addr);
			return true;
		}
		// The first pair of a block has no earlier pair in it whose info could be looked at.
		if (c.pairCount != 0)
		{
			MicroVUInstInfo& prev = mVUInfoAt(mVU, -1);
			if (prev.lower.branchKind)
			{
				// This changes the info of a pair already analyzed. The first branch emits its
				// extra target store because of it, so its code has to be emitted after the
				// following pair went through pass 0.
				prev.lower.hasSlotBranch = 1;
				info.lower.isSlotBranch = 1;
				ps.blockKind = 2;
				ps.exactFlags |= 7;
				ps.flagInstances = 0;
				Console::VerboseWarning("microVU%d: %s in %s delay slot! [%04x]  - If game broken report to KORVU Team",
					mVU.unitIndex, mVUBranchNames[kind & 0xF], mVUBranchNames[prev.lower.branchKind & 0xF], addr);
				return true;
			}
		}
		return false;
	}

	// The stores of B (and the tail of BAL): where a branch with or in a delay-slot branch goes.
	void EmitBTargets(MicroVUState& mVU)
	{
		const MicroVUInstInfo& info = mVU.CurrentInfo();
		const uint32_t target = mVUBranchTarget(mVU);
		if (info.lower.hasSlotBranch)
			EmitMOV_MI(Mem(&mVU.slotBranchTarget, 4), static_cast<int32_t>(target));
		if (info.lower.isSlotBranch)
		{
			uint32_t* dest = mVU.programs.compile.blockRef->entryState.blockKind == 2 ? &mVU.nestedBranchTarget2
																					 : &mVU.nestedBranchTarget;
			EmitMOV_MI(Mem(dest, 4), static_cast<int32_t>(target));
		}
	}

	// VI[it] = the link; from a run-time target word when the branch stood in a delay slot.
	void EmitLink(MicroVUState& mVU, const uint32_t* fromWord)
	{
		const uint32_t it = BranchIt(mVU);
		MicroVURegAlloc& alloc = *mVU.allocator;
		const RegOperand reg = alloc.AcquireVI(-1, static_cast<int>(it), mVU.CurrentInfo().lower.saveVI);
		if (fromWord)
		{
			EmitMOV_RM(reg, Mem(fromWord, 4));
			// The first pair at the earlier branch's destination is this branch's delay slot, so
			// the link is the pair after it, in units of 8 bytes. A destination of 0x100 gives
			// (0x100 + 8) >> 3 = 0x21.
			EmitGroup1_RI(ALU::ADD, reg, 8);
			EmitGroup2_RI(ALU::SHR, reg, 3);
		}
		else
		{
			// The link skips the branch and its delay slot, and wraps at the end of micro memory.
			// With 4 KB, a branch at 0xFF8 gives 0x1008 & 0xFF8 = 8, so link 1.
			const uint32_t link = (((mVU.programs.compile.cursor & ~1u) * 4 + 16) & (mVU.microMemBytes - 8)) / 8;
			EmitMOV_RI(reg, link);
		}
		alloc.ClearNeededGPR(reg);
	}

	// Must run after DetectSlotBranch, because it depends on isSlotBranch: the link of a slot
	// branch comes from a destination known at run time, so no constant is recorded for it. VI0
	// stays 0, so a link to it is no write.
	void AnalyzeLink(MicroVUState& mVU)
	{
		const uint32_t it = BranchIt(mVU);
		if (it == 0)
			return;
		mVUAnalyzeWriteVI(mVU, it);
		if (!mVU.CurrentInfo().lower.isSlotBranch)
		{
			const uint32_t link = (((mVU.programs.compile.cursor & ~1u) * 4 + 16) & (mVU.microMemBytes - 8)) / 8;
			mVU.programs.compile.viConst[it] = {1, link};
		}
	}

	// The condition operand of a conditional branch into `reg`.
	void EmitConditionOperand(MicroVUState& mVU, const RegOperand& dst, uint32_t vi, bool fromMemory, bool xorInto)
	{
		// mVUAnalyzeBranchVI found that the branch must see the value from before a recent write.
		// The writing instruction saved that value to delaySlotVI, and the register already holds
		// the new one.
		if (fromMemory)
		{
			if (xorInto)
				EmitGroup1_RM(ALU::XOR, dst, Mem(&mVU.delaySlotVI, 4));
			else
				EmitMOV_RM(dst, Mem(&mVU.delaySlotVI, 4));
			return;
		}
		if (vi == 0)
		{
			// VI0 reads as 0. Loading it clears the register; XORing it in would change nothing,
			// so no code is needed.
			if (!xorInto)
				EmitGroup1_RR(ALU::XOR, dst, dst);
			return;
		}
		MicroVURegAlloc& alloc = *mVU.allocator;
		const RegOperand r = alloc.AcquireVI(static_cast<int>(vi), -1, false, true);
		if (xorInto)
			EmitGroup1_RR(ALU::XOR, dst, r);
		else
			EmitMOVX16_RR(false, dst, r.WithSize(2));
		alloc.ClearNeededGPR(r);
	}

	// Pass 0 analyzes and pass 1 leaves the condition value in EAX, made so that every condition
	// is a comparison with 0. Two operands are XORed: 5 and 5 give 0, which satisfies E, while 7
	// and 5 give 2, which satisfies NE. One operand is compared by its own sign.
	void ConditionalBranch(MicroVUState& mVU, int pass, uint8_t kind, bool twoOperands, int cc)
	{
		mVUSetBranchKind(mVU, pass, kind, 0);
		MicroVUInstInfo& info = mVU.CurrentInfo();
		if (pass == 0)
		{
			mVUAnalyzeReadVI(mVU, 0, BranchIs(mVU));
			if (twoOperands)
				mVUAnalyzeReadVI(mVU, 1, BranchIt(mVU));
			// The VI delay analysis sets isFromMemory and itFromMemory, which pass 1 reads to
			// choose between the register and the saved value.
			if (!DetectSlotBranch(mVU, kind))
			{
				mVUAnalyzeBranchVI(mVU, BranchIs(mVU), info.lower.isFromMemory);
				if (twoOperands)
					mVUAnalyzeBranchVI(mVU, BranchIt(mVU), info.lower.itFromMemory);
			}
		}
		else if (pass == 1)
		{
			EmitConditionOperand(mVU, eax, BranchIs(mVU), info.lower.isFromMemory, false);
			if (twoOperands)
				EmitConditionOperand(mVU, eax, BranchIt(mVU), info.lower.itFromMemory, true);
			if (info.lower.hasSlotBranch || info.lower.isSlotBranch)
				mVUEmitSlotBranchTarget(mVU, cc);
			else
				EmitMOV_MR(Mem(&mVU.branchValue, 4), eax);
		}
	}
} // namespace

// --- Shared bookkeeping --------------------------------------------------------------------------

void mVUSetBranchKind(MicroVUState& mVU, int pass, uint8_t kind, uint32_t link)
{
	MicroVUCompileInfo& c = mVU.programs.compile;
	// A branch in another's delay slot is never dropped.
	const bool prev_is_branch = mVUInfoAt(mVU, -1).lower.branchKind != 0;
	// An offset of 1 leads to the pair after the delay slot, where execution arrives anyway, so
	// such a branch can be dropped. `link` is the number of the link register, and a nonzero one
	// keeps the branch because the register must still be written.
	const bool effective = link != 0 || mVUImm11(mVU) != 1 || prev_is_branch;
	switch (pass)
	{
		case 0:
			if (effective)
			{
				c.branchKind = kind;
				mVU.CurrentInfo().lower.branchKind = kind;
			}
			else
			{
				Console::VerboseWriteLnColor(Console::Color_Green, "microVU%d: Branch Optimization", mVU.unitIndex);
				mVU.CurrentInfo().lower.noLower = 1;
			}
			break;
		case 1:
		case 3:
			if (effective)
				c.branchKind = kind;
			break;
		case 2: c.branchKind = kind; break;
		default: break;
	}
}

// Resolves a conditional branch at once into a run-time address, since both outcomes must be known
// before the next branch is handled. EAX must hold the condition value on entry, and `cc` is its
// comparison with 0.
void mVUEmitSlotBranchTarget(MicroVUState& mVU, int cc)
{
	const MicroVUInstInfo& info = mVU.CurrentInfo();
	const uint32_t target = mVUBranchTarget(mVU);
	if (info.lower.hasSlotBranch)
	{
		EmitMOV_MR(Mem(&mVU.branchValue, 4), eax);
		EmitMOV_MI(Mem(&mVU.slotBranchTarget, 4), static_cast<int32_t>(target));
		EmitGroup1_RI(ALU::CMP, ax, 0);
		int32_t* taken = EmitJump32(cc, 0);
		// Not taken, execution goes on behind the delay slot: a branch at 0x100 leaves 0x110. The
		// taken target was stored first, so the jump merely skips this store.
		EmitMOV_MI(Mem(&mVU.slotBranchTarget, 4), static_cast<int32_t>(mVUPairAddress(mVU) + 16));
		PatchJump32(taken);
		return;
	}
	const bool chain = mVU.programs.compile.blockRef->entryState.blockKind == 2;
	uint32_t* dest = chain ? &mVU.nestedBranchTarget2 : &mVU.nestedBranchTarget;
	// Where the earlier branch leads. The pair there is this branch's delay slot, so if this
	// branch is not taken the run continues 8 bytes further: 0x200 becomes 0x208. EAX can be
	// reused for that because the comparison is already done.
	uint32_t* base = chain ? &mVU.nestedBranchTarget : &mVU.slotBranchTarget;
	EmitMOV_MI(Mem(dest, 4), static_cast<int32_t>(target));
	EmitGroup1_RI(ALU::CMP, ax, 0);
	int32_t* taken = EmitJump32(cc, 0);
	EmitMOV_RM(eax, Mem(base, 4));
	EmitGroup1_RI(ALU::ADD, eax, 8);
	EmitMOV_MR(Mem(dest, 4), eax);
	PatchJump32(taken);
	if (!chain && mVUInfoAt(mVU, -1).lower.branchKind > MicroVUBranch::IBNE)
		Console::VerboseWarning("Conditional in JALR/JR delay slot - If game broken report to KORVU Team");
}

void mVUEmitJumpTarget(MicroVUState& mVU)
{
	const MicroVUInstInfo& info = mVU.CurrentInfo();
	// With a target known at compile time there is nothing to work out at run time, unless the
	// jump is a slot branch, whose target is handed on through memory.
	if (info.lower.knownTarget.known && !info.lower.isSlotBranch)
		return;
	const uint32_t is = BranchIs(mVU);
	if (is)
	{
		MicroVURegAlloc& alloc = *mVU.allocator;
		const RegOperand r = alloc.AcquireVI(static_cast<int>(is));
		EmitMOVX16_RR(false, eax, r.WithSize(2));
		alloc.ClearNeededGPR(r);
	}
	else
		EmitGroup1_RR(ALU::XOR, eax, eax);
	// VI holds the target in pairs of 8 bytes. The mask wraps it into micro memory: with 4 KB,
	// 0x201 gives 0x1008 & 0xFF8 = 0x008.
	EmitGroup2_RI(ALU::SHL, eax, 3);
	EmitGroup1_RI(ALU::AND, eax, static_cast<int32_t>(mVU.microMemBytes - 8));
	if (info.lower.isSlotBranch)
	{
		const bool chain = mVU.programs.compile.blockRef->entryState.blockKind == 2;
		// branchValue is left alone here, as it belongs to the branch whose delay slot this is.
		EmitMOV_MR(Mem(chain ? &mVU.nestedBranchTarget2 : &mVU.nestedBranchTarget, 4), eax);
	}
	else
		EmitMOV_MR(Mem(&mVU.branchValue, 4), eax);
	if (info.lower.hasSlotBranch)
		EmitMOV_MR(Mem(&mVU.slotBranchTarget, 4), eax);
}

// Sets exactFlags to what the code after the branch needs. The cursor must be in the branch's
// pair. B and BAL follow one path, a conditional branch takes the union of both, and a register
// jump asks for all flags.
void mVUPrepareFlagUse(MicroVUState& mVU)
{
	MicroVUCompileInfo& c = mVU.programs.compile;
	MicroVUPipelineState& ps = mVUCompileState(mVU);
	const uint32_t saved_cursor = c.cursor;
	const uint32_t saved_word = mVU.curWord;
	const uint8_t kind = c.branchKind;
	// The branch, with its offset, is in the lower word, so the target has to be worked out from
	// the even cursor position.
	mVUSetCursor(mVU, saved_cursor & ~1u);
	const uint32_t target = mVUBranchTarget(mVU);
	const uint32_t not_taken = (mVUPairAddress(mVU) + 16) & (mVU.microMemBytes - 8);
	mVUSetCursor(mVU, saved_cursor);
	if (kind == MicroVUBranch::B || kind == MicroVUBranch::BAL)
	{
		std::vector<uint32_t> visited;
		FlagUseScan(mVU, target, 0, false, visited);
		ps.exactFlags &= ~8u;
	}
	else if (kind >= MicroVUBranch::JR)
		ps.exactFlags = 7;
	else
	{
		std::vector<uint32_t> visited;
		FlagUseScan(mVU, target, 0, false, visited);
		const uint8_t kept = ps.exactFlags;
		ps.exactFlags = 0;
		// The not-taken path gets its own list. With a shared one, code that both paths reach
		// would be skipped the second time, although its window may stand at another count there.
		std::vector<uint32_t> visited2;
		FlagUseScan(mVU, not_taken, 0, false, visited2);
		ps.exactFlags = (kept | ps.exactFlags) & 7;
	}
	c.cursor = saved_cursor;
	mVU.curWord = saved_word;
}

// A conditional branch right after an integer write still sees the older value. This finds the
// earliest write in reach and marks it with saveVI, so that it saves the old value to delaySlotVI,
// and sets `m` so that the branch reads it from there. The cursor is put back on every path.
void mVUAnalyzeBranchVI(MicroVUState& mVU, uint32_t x, uint8_t& m)
{
	if (x == 0)
		return;
	MicroVUCompileInfo& c = mVU.programs.compile;
	const MicroVUInstInfo& b = mVU.CurrentInfo();
	const uint32_t b_addr = mVUPairAddress(mVU);
	// A stall before the branch gives the write time to finish, so the branch reads the register
	// as usual.
	if (b.stall)
	{
		Console::VerboseWarning("microVU%d: %d cycle stall on branch instruction [%04x]", mVU.unitIndex, b.stall, b_addr);
		return;
	}
	const uint32_t count = c.pairCount;
	const uint32_t saved_cursor = c.cursor;
	const uint8_t slot_reg = c.blockRef->entryState.slotVIReg;
	auto finish = [&](uint32_t j) {
		// Marks the pair under the cursor, which must therefore stand on the writer before this is
		// called. If `m` is already set, the old value was saved elsewhere and no pair is marked.
		if (!m)
		{
			mVUInfoAt(mVU, 0).lower.saveVI = 1;
			m = 1;
		}
		mVUSetCursor(mVU, saved_cursor);
		Console::VerboseWriteLnColor(Console::Color_Green, "microVU%d: Branch VI-Delay (%d) [%04x][%03d]", mVU.unitIndex,
			j + 1, b_addr, mVU.programs.current ? mVU.programs.current->number : 0);
	};
	auto from_previous = [&](uint32_t j) {
		Console::VerboseWriteLnColor(Console::Color_Green, "microVU%d: Loading Branch VI value from previous block",
			mVU.unitIndex);
		m = 1;
		if (j < 2)
			Console::VerboseWarning("microVU%d: Branch VI-Delay with small block (%d) [%04x]", mVU.unitIndex, j + 1,
				mVUPairAddress(mVU));
		finish(j);
	};

	if (count == 0)
	{
		// The writer is in the block before, whose last VI write is carried in slotVIReg.
		if (slot_reg == x)
			from_previous(0);
		return;
	}
	mVUStepCursor(mVU, -2);
	const MicroVUInstInfo& p1 = mVUInfoAt(mVU, 0);
	// The delay applies only if the pair just before the branch writes the operand, and not with
	// an instruction that reads flags.
	if (!(p1.lower.viOut.used && p1.lower.viOut.reg == x) || p1.lower.readsFlags)
	{
		mVUSetCursor(mVU, saved_cursor);
		return;
	}
	// The writer found so far is the pair j + 1 before the branch; the cursor ends on it.
	uint32_t j = 0;
	uint32_t writer_cursor = c.cursor;
	uint32_t cyc = p1.stall;
	// Looks further back while the pairs cover fewer than 4 cycles, a pair counting 1 plus its
	// stall. If the four pairs before the branch all write x without stalls, j ends at 3 and the
	// oldest of them saves its value. A 2-cycle stall on the second pair back ends the search
	// there.
	if (cyc <= 2)
	{
		cyc++;
		for (uint32_t i = 1; i <= 3; i++)
		{
			mVUStepCursor(mVU, -2);
			const MicroVUInstInfo& p = mVUInfoAt(mVU, 0);
			const uint32_t p_addr = mVUPairAddress(mVU);
			if (p.stall)
				Console::VerboseWarning("microVU%d: Branch VI-Delay with %d cycle stall (%d) [%04x]", mVU.unitIndex,
					p.stall, i, p_addr);
			// The cursor has just left the block: `count` pairs precede the branch, and pair i + 1
			// back would be in the previous block.
			if (i == count)
			{
				if (slot_reg == x)
				{
					// The operand comes from before the block; no pair of it is marked.
					m = 1;
					mVUSetCursor(mVU, writer_cursor);
					from_previous(i);
					return;
				}
				if (i == 1)
					Console::VerboseWarning(
						"microVU%d: Branch VI-Delay with small block (%d) [%04x]", mVU.unitIndex, 1, p_addr);
				break;
			}
			if (p.lower.viOut.used && p.lower.viOut.reg == x)
			{
				if (p.lower.readsFlags)
				{
					Console::VerboseWarning("microVU%d: Branch VI-Delay with Read Flags Set (%d) [%04x]",
						mVU.unitIndex, i, p_addr);
					break;
				}
				// The earliest writer wins, because the branch sees the value from before the
				// whole run of writes. A pair in between that does not write x does not end the
				// search.
				j = i;
				writer_cursor = c.cursor;
			}
			if (i == 3)
				break;
			cyc += p.stall + 1u;
			if (cyc >= 4)
				break;
		}
	}
	mVUSetCursor(mVU, writer_cursor);
	finish(j);
}

// --- Block ends ----------------------------------------------------------------------------------

void mVUEndUncondBranch(MicroVUState& mVU, const MicroVUFlagCycles& fc)
{
	MicroVUCompileInfo& c = mVU.programs.compile;
	const MicroVUInstInfo& info = mVU.CurrentInfo();
	const uint32_t target = mVUBranchTarget(mVU);
	const uint32_t saved_cursor = c.cursor;
	if (info.upper.tBit)
	{
		// The write-back comes before the run-time test, so that memory is up to date whichever
		// way it goes, and the allocator's compile-time state holds for both paths.
		mVU.allocator->WriteBackAll(false);
		int32_t* skip = EmitTBitTest(mVU);
		// The stop ends at the address under the cursor, so the cursor is moved to the branch
		// target and then put back for the code that runs on.
		mVUSetCursor(mVU, target / 4);
		mVUEmitStopProgramEnd(mVU, fc, 1);
		PatchJump32(skip);
		mVUSetCursor(mVU, saved_cursor);
	}
	if (info.upper.mBit)
	{
		Console::VerboseWarning("M-Bit on normal branch, report if broken");
		mVUEmitJumpPrep(mVU, fc);
		EmitKeepExitState(mVU);
		mVUEmitProgramEnd(mVU, fc, 3);
		EmitMOV_MI(Tpc(mVU), static_cast<int32_t>(target));
		EmitSignal(mVU, false);
		EmitJumpToAddress(Cond::Always, mVU.exitStub);
		return;
	}
	if (info.upper.eBit)
	{
		if (info.lower.hasSlotBranch)
			Console::VerboseWarning(
				"End on evil Unconditional branch! - Not implemented! - If game broken report to KORVU Team");
		// With kind 1 the end takes its address from the cursor, so no TPC store follows, unlike
		// kinds 2 and 3, where the callers here write TPC themselves.
		mVUSetCursor(mVU, target / 4);
		mVUEmitProgramEnd(mVU, fc, 1);
		return;
	}
	mVUEmitJumpPrep(mVU, fc);
	mVUJumpToBlock(mVU, target);
}

void mVUEndCondBranch(MicroVUState& mVU, const MicroVUFlagCycles& fc, int cc)
{
	MicroVUProgramCache& cache = mVU.programs;
	const MicroVUInstInfo& info = mVU.CurrentInfo();
	const uint32_t target = mVUBranchTarget(mVU);
	const uint32_t not_taken = (mVUPairAddress(mVU) + 16) & (mVU.microMemBytes - 8);
	// Emitted ahead of all the exits, since each of them, and the plain jump to the next blocks,
	// starts from this prepared state.
	mVUEmitJumpPrep(mVU, fc);

	if (info.upper.tBit)
	{
		Console::VerboseWarning("T-Bit on branch, please report if broken");
		int32_t* skip = EmitTBitTest(mVU);
		mVUEmitStopProgramEnd(mVU, fc, 2);
		EmitConditionalExits(mVU, cc, not_taken, target, true);
		PatchJump32(skip);
	}
	if (info.upper.mBit)
	{
		EmitKeepExitState(mVU);
		mVUEmitProgramEnd(mVU, fc, 3);
		EmitConditionalExits(mVU, cc, not_taken, target, false);
		return;
	}
	if (info.upper.eBit)
	{
		if (info.lower.isSlotBranch)
			Console::VerboseWarning("End on evil branch! - Not implemented! - If game broken report to KORVU Team");
		mVUEmitProgramEnd(mVU, fc, 2);
		EmitConditionalExits(mVU, cc, not_taken, target, false);
		return;
	}

	// The host flags set here must last until the conditional jump below, so no code may be
	// emitted in between.
	EmitGroup1_MI(ALU::CMP, Mem(&mVU.branchValue, 2), 0);
	MicroVUBlockManager& not_taken_manager = mVUManagerFor(*cache.current, not_taken / 8);
	if (MicroVUBlock* found = not_taken_manager.Search(mVU, mVUCompileState(mVU)))
	{
		// The not-taken block already exists, so the condition is inverted to jump to it, and the
		// taken path follows on directly.
		EmitJumpToAddress(InvertCondition(cc), found->hostCode);
		mVUJumpToBlock(mVU, target);
		return;
	}
	int32_t* taken = EmitJump32(cc, 0);
	// A copy is needed because compiling the not-taken block changes the compile state, while the
	// target must be looked up and compiled with the state at this branch.
	const MicroVUPipelineState kept = mVUCompileState(mVU);
	mVUCompileBlock(mVU, not_taken, kept);
	MicroVUBlockManager& target_manager = mVUManagerFor(*cache.current, target / 8);
	uint8_t* code;
	// Looked up after the not-taken block is compiled, because that may have compiled the target
	// as well, for example in a loop.
	if (MicroVUBlock* found = target_manager.Search(mVU, kept))
		code = found->hostCode;
	else
		code = mVUCompileBlock(mVU, target, kept);
	// PatchJump32 aims the jump at the current code position, so the position is moved to the
	// target's code for a moment and then set back to continue after what was emitted.
	uint8_t* const resume = GetCodePtr();
	SetCodePtr(code);
	PatchJump32(taken);
	SetCodePtr(resume);
}

// The target of JR and JALR is known at run time, so the stop and end paths copy it from
// branchValue to TPC instead of storing a constant.
void mVUEndJump(MicroVUState& mVU, const MicroVUFlagCycles& fc)
{
	const MicroVUInstInfo& info = mVU.CurrentInfo();
	if (info.upper.mBit)
		Console::VerboseWarning("M-Bit on Jump! Please report if broken");
	if (info.upper.tBit)
	{
		mVU.allocator->WriteBackAll(false);
		int32_t* skip = EmitTBitTest(mVU);
		mVUEmitStopProgramEnd(mVU, fc, 2);
		EmitMOV_RM(eax, Mem(&mVU.branchValue, 4));
		EmitMOV_MR(Tpc(mVU), eax);
		EmitSignal(mVU, true);
		EmitJumpToAddress(Cond::Always, mVU.exitStub);
		PatchJump32(skip);
	}
	if (info.upper.eBit)
	{
		mVUEmitProgramEnd(mVU, fc, 2);
		// Loaded after the program end code, because EAX is a temporary that this code may use.
		EmitMOV_RM(eax, Mem(&mVU.branchValue, 4));
		EmitMOV_MR(Tpc(mVU), eax);
		EmitSignal(mVU, false);
		EmitJumpToAddress(Cond::Always, mVU.exitStub);
		return;
	}
	mVUEmitIndirectJump(mVU, fc, false);
}

void mVUEmitTBitStop(MicroVUState& mVU, const MicroVUFlagCycles& fc)
{
	int32_t* skip = EmitTBitTest(mVU);
	// The stop leaves after this pair, in the middle of the block: Q and P, and what the divider and
	// the EFU still have to deliver, are as after this pair, not as at the block's end (a divide
	// further on would otherwise take the place of one that has long finished).
	const MicroVUInstInfo& info = mVU.CurrentInfo();
	// The values are swapped for the stop path alone and restored below, because the code that
	// runs on is still compiled with those of the block's end.
	MicroVUPipelineState& ps = mVUCompileState(mVU);
	const uint32_t q_instance = mVU.qInstance, p_instance = mVU.pInstance;
	const uint8_t q_stall = ps.qStall, p_stall = ps.pStall;
	mVU.qInstance = info.qRead;
	ps.qStall = info.qStallAfter;
	// P comes from the EFU, which VU1 has and VU0 lacks.
	if (mVU.unitIndex == 1)
	{
		mVU.pInstance = info.pRead;
		ps.pStall = info.pStallAfter;
	}
	// One word on, the cursor is past this pair, so the run resumes with the next one.
	mVUStepCursor(mVU, 1);
	mVUEmitStopProgramEnd(mVU, fc, 1);
	mVUStepCursor(mVU, -1);
	mVU.qInstance = q_instance;
	mVU.pInstance = p_instance;
	ps.qStall = q_stall;
	ps.pStall = p_stall;
	PatchJump32(skip);
}

// Emits the check that leaves before the block runs when the cycle budget is used up. blockCycles
// must be final by now, because it goes into the code as a constant, and the cursor goes to the
// block's start so that a resumed run begins there.
void mVUEmitCycleTest(MicroVUState& mVU, const MicroVUFlagCycles& fc)
{
	MicroVUCompileInfo& c = mVU.programs.compile;
	mVUSetCursor(mVU, c.blockStart);
	const int rate = EmuConfig.Speedhacks.EECycleRate;
	const bool sync = EmuConfig.Gamefixes.VUSyncHack;
	if (mVU.unitIndex == 0 && rate != 0 && (!sync || rate < 0))
	{
		// Positive rates are limited by the block's length, so short blocks are cut less: at rate
		// 3, 9 cycles become 3, but 2 cycles use step 2 and become 1. Negative rates pass
		// unchanged: at -3, 10 cycles become 20.
		const int k = std::min<int>(rate, static_cast<int>(std::min<uint32_t>(c.blockCycles, 0x7FFFFFFF)));
		float cycles = static_cast<float>(c.blockCycles);
		switch (k)
		{
			case -3: cycles *= 2.0f; break;
			case -2: cycles *= 1.6666667f; break;
			case -1: cycles *= 1.3333333f; break;
			case 1: cycles /= 1.3f; break;
			case 2: cycles /= 1.8f; break;
			case 3: cycles /= 3.0f; break;
			default: break;
		}
		c.blockCycles = static_cast<uint32_t>(cycles);
	}
	EmitMOV_RM(eax, Mem(&mVU.cycleCounter, 4));
	// Without the sync hack a block runs if at least one cycle is left and may overdraw: with 5
	// left, a block of 12 runs and leaves -7, and the next test exits. With the hack, 5 - 12 is
	// negative, so it exits at once with the counter still at 5.
	EmitGroup1_RI(ALU::SUB, eax, sync ? static_cast<int32_t>(c.blockCycles) : 1);
	int32_t* run = EmitJump32(Cond::NS, 0);
	// Nothing of the block has run, so the state saved for the resume is the one it was entered
	// with.
	EmitMOV64_RI(rax, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&c.blockRef->entryState)));
	EmitFastCall(mVU.copyPLStateStub);
	if (sync || EmuConfig.Gamefixes.FullVU0SyncHack)
		EmitMOV_MI(Mem(&vuRegs[mVU.unitIndex].nextBlockCycles, 8), static_cast<int32_t>(c.blockCycles));
	const MicroVUPipelineState found = c.blockRef->entryState;
	mVUEmitProgramEnd(mVU, fc, 0, &found);
	PatchJump32(run);
	EmitGroup1_MI(ALU::SUB, Mem(&mVU.cycleCounter, 4), static_cast<int32_t>(c.blockCycles));
}

// --- Branch instructions -------------------------------------------------------------------------

void mVU_B(MicroVUState& mVU, int pass)
{
	mVUSetBranchKind(mVU, pass, MicroVUBranch::B, 0);
	if (pass == 0)
		DetectSlotBranch(mVU, MicroVUBranch::B);
	else if (pass == 1)
		EmitBTargets(mVU);
}

void mVU_BAL(MicroVUState& mVU, int pass)
{
	mVUSetBranchKind(mVU, pass, MicroVUBranch::BAL, BranchIt(mVU));
	if (pass == 0)
	{
		// AnalyzeLink depends on isSlotBranch, so detection comes first.
		DetectSlotBranch(mVU, MicroVUBranch::BAL);
		AnalyzeLink(mVU);
	}
	else if (pass == 1)
	{
		const MicroVUInstInfo& info = mVU.CurrentInfo();
		if (BranchIt(mVU))
		{
			if (!info.lower.isSlotBranch)
				EmitLink(mVU, nullptr);
			else
			{
				Console::VerboseWarning("Linking BAL from %s branch taken/not taken target! - If game broken report to KORVU Team",
					mVUBranchNames[mVUInfoAt(mVU, -1).lower.branchKind & 0xF]);
				const bool chain = mVU.programs.compile.blockRef->entryState.blockKind == 2;
				// In a delay slot the link follows the address the earlier branch really went to,
				// which that branch stored before.
				EmitLink(mVU, chain ? &mVU.nestedBranchTarget : &mVU.slotBranchTarget);
			}
		}
		// Comes after the link, because it can store to slotBranchTarget, a word the link may be
		// read from.
		EmitBTargets(mVU);
	}
}

// The kind is set in each pass without mVUSetBranchKind, since a register jump has no offset that
// could show it to be needless.
void mVU_JR(MicroVUState& mVU, int pass)
{
	MicroVUCompileInfo& c = mVU.programs.compile;
	c.branchKind = MicroVUBranch::JR;
	if (pass == 0)
	{
		mVU.CurrentInfo().lower.branchKind = MicroVUBranch::JR;
		mVUAnalyzeReadVI(mVU, 0, BranchIs(mVU));
		DetectSlotBranch(mVU, MicroVUBranch::JR);
	}
	else if (pass == 1)
		mVUEmitJumpTarget(mVU);
}

void mVU_JALR(MicroVUState& mVU, int pass)
{
	MicroVUCompileInfo& c = mVU.programs.compile;
	c.branchKind = MicroVUBranch::JALR;
	if (pass == 0)
	{
		mVU.CurrentInfo().lower.branchKind = MicroVUBranch::JALR;
		mVUAnalyzeReadVI(mVU, 0, BranchIs(mVU));
		DetectSlotBranch(mVU, MicroVUBranch::JALR);
		AnalyzeLink(mVU);
	}
	else if (pass == 1)
	{
		// The target is read before the link is written, because both may name the same VI
		// register and the link would destroy the target.
		mVUEmitJumpTarget(mVU);
		if (!BranchIt(mVU))
			return;
		const MicroVUInstInfo& info = mVU.CurrentInfo();
		if (!info.lower.isSlotBranch)
			EmitLink(mVU, nullptr);
		else if (c.blockRef->entryState.blockKind == 2)
			EmitLink(mVU, &mVU.nestedBranchTarget);
		else
		{
			Console::VerboseWarning("Linking JALR from %s branch taken/not taken target! - If game broken report to KORVU Team",
				mVUBranchNames[mVUInfoAt(mVU, -1).lower.branchKind & 0xF]);
			EmitLink(mVU, &mVU.slotBranchTarget);
		}
	}
}

void mVU_IBEQ(MicroVUState& mVU, int pass)
{
	ConditionalBranch(mVU, pass, MicroVUBranch::IBEQ, true, Cond::E);
}

void mVU_IBNE(MicroVUState& mVU, int pass)
{
	ConditionalBranch(mVU, pass, MicroVUBranch::IBNE, true, Cond::NE);
}

// The comparison is a signed 16-bit one, so a VI of 0x8000 or more is below zero and takes the
// branch.
void mVU_IBLTZ(MicroVUState& mVU, int pass)
{
	ConditionalBranch(mVU, pass, MicroVUBranch::IBLTZ, false, Cond::L);
}

void mVU_IBGTZ(MicroVUState& mVU, int pass)
{
	ConditionalBranch(mVU, pass, MicroVUBranch::IBGTZ, false, Cond::G);
}

void mVU_IBLEZ(MicroVUState& mVU, int pass)
{
	ConditionalBranch(mVU, pass, MicroVUBranch::IBLEZ, false, Cond::LE);
}

void mVU_IBGEZ(MicroVUState& mVU, int pass)
{
	ConditionalBranch(mVU, pass, MicroVUBranch::IBGEZ, false, Cond::GE);
}
