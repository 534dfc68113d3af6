// microVU flag instructions: the clip tests and set (FCEQ, FCAND, FCOR, FCGET, FCSET), the status
// tests and set (FSEQ, FSAND, FSOR, FSSET) and the MAC tests (FMEQ, FMAND, FMOR), each on the flag
// instance the block compiler assigned to its pair.

#include "core/InstructionFields.h"
#include "core/x86/microVU_Compile.h"

#include "common/Console.h"
#include "common/emitter/x86emitter.h"
#include "core/x86/microVU_Tables.h"

using namespace x86Emitter;

// Named, not anonymous: the library is built in unity batches with the other microVU files.
namespace MicroVUFlagOps
{
	uint32_t It(const MicroVUState& mVU) { return InstructionFields::It(mVU.curWord); }
	uint32_t Is(const MicroVUState& mVU) { return InstructionFields::Is(mVU.curWord); }
	uint32_t Imm24(const MicroVUState& mVU) { return InstructionFields::Imm24(mVU.curWord); }
	uint32_t Imm12(const MicroVUState& mVU) { return InstructionFields::Imm12(mVU.curWord); }

	MicroVURegAlloc& Alloc(MicroVUState& mVU) { return *mVU.allocator; }
	MicroVUInstInfo& Info(MicroVUState& mVU) { return mVU.CurrentInfo(); }

	// Maps instances 0 to 3 to r12d to r15d, the registers the dispatchers load: instance 2 is
	// r14d.
	RegOperand StatusReg(int instance) { return RegOperand{4, 12 + (instance & 3)}; }

	// The values are the bits of exactFlags, so they can be tested and set there directly.
	enum class Flag
	{
		Status = 1,
		Mac = 2,
		Clip = 4,
	};

	// A block whose first pairs read a flag should have been entered with its instances exact.
	void CheckInstances(MicroVUState& mVU, Flag flag)
	{
		const MicroVUCompileInfo& c = mVU.programs.compile;
		// Only readers up to pair count 3 are checked, and a miss is just logged; compilation goes
		// on unchanged.
		if (c.pairCount > 3 || (c.blockRef->entryState.exactFlags & static_cast<uint8_t>(flag)))
			return;
		const char kind = flag == Flag::Status ? 's' : flag == Flag::Mac ? 'm' : 'c';
		Console::VerboseWriteLnColor(Console::Color_Green, "microVU%d: pState's %cFlag Info was expected to be set [%04x]",
			mVU.unitIndex, kind, mVUPairAddress(mVU));
	}

	// The upper instructions whose flags this reader sees compute them.
	void WalkBack(MicroVUState& mVU, bool mac)
	{
		// Moving the cursor also changes which record CurrentInfo returns, so the position is
		// saved here and restored at the end. Without that the rest of the analysis would work on
		// another pair.
		MicroVUCompileInfo& c = mVU.programs.compile;
		const uint32_t saved = c.cursor;
		uint32_t j = 0;
		uint32_t marked = 0;
		for (uint32_t n = 0; n < c.pairCount; n++)
		{
			// The stall is that of the later pair, taken before stepping back, because its wait
			// lies between the two pairs.
			const uint32_t s = mVU.CurrentInfo().stall;
			mVUSetCursor(mVU, (c.cursor - 2) & mVU.wordMask);
			MicroVUInstInfo& p = mVU.CurrentInfo();
			// Four marks alone do not end the walk: it goes on past pairs whose upper instruction
			// names no VF result, or to the start of the block.
			if (marked >= 4 && p.upper.vfOut.reg != 0)
				break;
			j += s;
			// j counts the cycles between the two pairs. Without stalls the pair just before the
			// reader has j = 0 and the fourth one back has j = 3, the first that can be seen. If
			// the reader stalls for 2 cycles, the second one back already qualifies.
			if (p.statusUse.update && j >= 3)
			{
				if (mac)
					p.macUse.update = 1;
				p.statusUse.updateNonSticky = 1;
				marked++;
			}
			j++;
		}
		mVUSetCursor(mVU, saved);
	}

	// The clip instance the pair reads (or writes) as a memory operand.
	IndirectOperand ClipInstance(MicroVUState& mVU, uint8_t instance)
	{
		// Numbers from 4 up mean the clip flag register itself and not one of the four instances.
		if (instance < 4)
			return Mem(&mVU.clipInst[instance], 4);
		return Mem(&vuRegs[mVU.unitIndex].VI[REG_CLIP_FLAG].UL, 4);
	}

	enum class ClipOp
	{
		Equal,
		And,
		Or,
		Get,
	};

	void ClipTest(MicroVUState& mVU, int pass, ClipOp op)
	{
		// The clip tests give their result in VI1; FCGET alone names its target.
		const uint32_t dest = op == ClipOp::Get ? It(mVU) : 1;
		if (pass == 0)
		{
			MicroVUInstInfo& info = Info(mVU);
			info.lowerFirst = 1;
			info.lower.readsFlags = 1;
			CheckInstances(mVU, Flag::Clip);
			if (dest != 0)
				mVUAnalyzeWriteVI(mVU, dest);
			return;
		}
		if (pass == 3)
		{
			// Asks for exact clip instances on entry to the state being compiled, the condition
			// CheckInstances looks for.
			mVUCompileState(mVU).exactFlags |= 4;
			return;
		}
		if (pass != 1)
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand r = alloc.AcquireVI(-1, static_cast<int>(dest), Info(mVU).lower.saveVI);
		EmitMOV_RM(r, ClipInstance(mVU, Info(mVU).clipUse.readInst));
		const uint32_t imm = Imm24(mVU);
		switch (op)
		{
			case ClipOp::Equal:
				// Equal values leave 0, and 0 - 1 sets bit 31, which the shift turns into 1. A
				// difference such as 0x41 against 0x40 leaves 1, then 0, and the result is 0.
				EmitGroup1_RI(ALU::XOR, r, static_cast<int32_t>(imm));
				EmitGroup1_RI(ALU::SUB, r, 1);
				EmitGroup2_RI(ALU::SHR, r, 31);
				break;
			case ClipOp::And:
				// Adding 0xFFFFFF carries into bit 24 for anything but zero: 0 stays at 0xFFFFFF
				// and gives 0, while 1 becomes 0x1000000 and gives 1.
				EmitGroup1_RI(ALU::AND, r, static_cast<int32_t>(imm));
				EmitGroup1_RI(ALU::ADD, r, 0xFFFFFF);
				EmitGroup2_RI(ALU::SHR, r, 24);
				break;
			case ClipOp::Or:
				// Only 24 set bits carry into bit 24: 0xFFFFFF + 1 gives 1 after the shift,
				// 0xFFFFFE + 1 gives 0.
				EmitGroup1_RI(ALU::OR, r, static_cast<int32_t>(imm));
				EmitGroup1_RI(ALU::ADD, r, 1);
				EmitGroup2_RI(ALU::SHR, r, 24);
				break;
			case ClipOp::Get: EmitGroup1_RI(ALU::AND, r, 0xFFF); break;
		}
		alloc.ClearNeededGPR(r);
	}

	// imm12 in the internal layout of a status instance.
	uint32_t StatusToInternal(uint32_t imm, bool stickyOnly)
	{
		// Bits 0, 1, 6 and 7 each widen to a group of four bits; the others move up by 14. So
		// 0x041 becomes 0xF0F. With stickyOnly the low six bits are ignored, and 0x041 becomes
		// 0xF.
		uint32_t v = 0;
		if (!stickyOnly)
		{
			if (imm & 1)
				v |= 0xF00;
			if (imm & 2)
				v |= 0xF000;
			v |= (imm & 0x3C) << 14;
		}
		if (imm & 0x40)
			v |= 0xF;
		if (imm & 0x80)
			v |= 0xF0;
		v |= (imm & 0x700) << 14;
		v |= (imm & 0x800) << 14;
		return v;
	}

	enum class StatusOp
	{
		Equal,
		And,
		Or,
	};

	void AnalyzeStatusOrMacTest(MicroVUState& mVU, bool mac)
	{
		MicroVUInstInfo& info = Info(mVU);
		const uint32_t it = It(mVU);
		info.lower.readsFlags = 1;
		// Comes before the test for VI0, so a wait for the source register still counts when the
		// result is dropped. It must also come before WalkBack, which uses this pair's stall to
		// count cycles.
		if (mac)
			mVUAnalyzeReadVI(mVU, 0, Is(mVU));
		// With no register to write the test has no effect, so no earlier instruction is made to
		// compute flags for it.
		if (it == 0)
		{
			info.lower.noLower = 1;
			return;
		}
		mVUAnalyzeWriteVI(mVU, it);
		info.lowerFirst = 1;
		WalkBack(mVU, mac);
		CheckInstances(mVU, mac ? Flag::Mac : Flag::Status);
	}

	// Pass 0 analyses the test, pass 3 asks for exact instances of the flag it reads; true on pass 1,
	// the one that emits code.
	bool StatusOrMacTestPass(MicroVUState& mVU, int pass, bool mac)
	{
		if (pass == 0)
			AnalyzeStatusOrMacTest(mVU, mac);
		else if (pass == 3)
			mVUCompileState(mVU).exactFlags |= static_cast<uint8_t>(mac ? Flag::Mac : Flag::Status);
		return pass == 1;
	}

	void StatusTest(MicroVUState& mVU, int pass, StatusOp op)
	{
		if (!StatusOrMacTestPass(mVU, pass, false))
			return;
		const uint32_t imm = Imm12(mVU);
		const char* name = op == StatusOp::Equal ? "mVU_FSEQ" : op == StatusOp::And ? "mVU_FSAND" : nullptr;
		// These messages are for tracing only and do not change the code emitted. FSOR has no name
		// here and logs nothing.
		if (name && (imm & 0xC30))
			Console::VerboseWriteLnColor(Console::Color_Green, "%s: Checking I/D/IS/DS Flags", name);
		if (name && (imm & 0x30C))
			Console::VerboseWriteLnColor(Console::Color_Green, "%s: Checking U/O/US/OS Flags", name);
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand r = alloc.AcquireVI(-1, static_cast<int>(It(mVU)), Info(mVU).lower.saveVI);
		const RegOperand inst = StatusReg(Info(mVU).statusUse.readInst);
		if (op == StatusOp::Equal)
		{
			EmitMOV_RR(r, inst);
			// An instance can have just some bits of a group set, but the converted immediate has
			// whole groups. Each group that is not empty is therefore filled first, 0x100 becoming
			// 0xF00, or equal flags would compare as different.
			for (const int32_t group : {0xF00, 0xF000, 0xF, 0xF0})
			{
				EmitTEST_RI(r, group);
				int8_t* none = EmitJE8();
				EmitGroup1_RI(ALU::OR, r, group);
				PatchJump8(none);
			}
			EmitGroup1_RI(ALU::XOR, r, static_cast<int32_t>(StatusToInternal(imm, false)));
			EmitGroup1_RI(ALU::SUB, r, 1);
			EmitGroup2_RI(ALU::SHR, r, 31);
		}
		else
		{
			// AND and OR return status bits to the program, so the instance is converted to the
			// VU's format and the immediate is used as it stands. The conversion overwrites ECX,
			// so r must be another register.
			mVUEmitStatusToVUFormat(r, inst);
			EmitGroup1_RI(op == StatusOp::And ? ALU::AND : ALU::OR, r, static_cast<int32_t>(imm));
		}
		alloc.ClearNeededGPR(r);
	}

	enum class MacOp
	{
		Equal,
		And,
		Or,
	};

	void MacTest(MicroVUState& mVU, int pass, MacOp op)
	{
		if (!StatusOrMacTestPass(mVU, pass, true))
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const uint8_t read = Info(mVU).macUse.readInst;
		// The load extends 16 bits with zeros, so the upper half of ECX is clear for the
		// operations below.
		if (read < 4)
			EmitMOVX16_RM(false, ecx, Mem(&mVU.macInst[read], 2));
		else
			EmitMOVX16_RM(false, ecx, Mem(&vuRegs[mVU.unitIndex].VI[REG_MAC_FLAG].UL, 2));
		const RegOperand r = alloc.AcquireVI(static_cast<int>(Is(mVU)), static_cast<int>(It(mVU)), Info(mVU).lower.saveVI);
		switch (op)
		{
			case MacOp::Equal:
				// Drops whatever lies above 16 bits in the VI copy, since a stray high bit would
				// make equal values compare as different.
				EmitMOVX16_RR(false, r, r.WithSize(2));
				EmitGroup1_RR(ALU::XOR, r, ecx);
				EmitGroup1_RI(ALU::SUB, r, 1);
				EmitGroup2_RI(ALU::SHR, r, 31);
				break;
			case MacOp::And: EmitGroup1_RR(ALU::AND, r, ecx); break;
			case MacOp::Or: EmitGroup1_RR(ALU::OR, r, ecx); break;
		}
		alloc.ClearNeededGPR(r);
	}

	void Op_FCSET(MicroVUState& mVU, int pass)
	{
		if (pass == 0)
		{
			// Marks the pair as a writer of the clip flag; pass 1 then stores to the write
			// instance assigned to it.
			Info(mVU).clipUse.update = 1;
			return;
		}
		if (pass != 1)
			return;
		EmitMOV_RI(eax, Imm24(mVU));
		EmitMOV_MR(ClipInstance(mVU, Info(mVU).clipUse.writeInst), eax);
	}

	void Op_FSSET(MicroVUState& mVU, int pass)
	{
		if (pass == 0)
		{
			MicroVUInstInfo& info = Info(mVU);
			info.lower.fssetOp = 1;
			info.lower.readsFlags = 1;
			return;
		}
		if (pass != 1)
			return;
		const MicroVUInstInfo& info = Info(mVU);
		const uint32_t sticky = StatusToInternal(Imm12(mVU), true);
		const RegOperand w = StatusReg(info.statusUse.writeInst);
		// When neither a status update nor a divide flag belongs to this pair, the write instance
		// does not yet hold the current flags, so they are copied from the previous one. Nothing
		// needs copying if both are the same register.
		if (!info.statusUse.update && !info.divFlagHere)
		{
			const RegOperand prev = StatusReg(info.statusUse.prevInst);
			if (prev.id != w.id)
				EmitMOV_RR(w, prev);
		}
		// Keeps bits 8 to 19, the flags that are not sticky, and clears the rest before the new
		// sticky bits go in. With 0x040 an instance of 0x400F10 becomes 0xF00, then 0xF0F.
		EmitGroup1_RI(ALU::AND, w, 0xFFF00);
		if (sticky)
			EmitGroup1_RI(ALU::OR, w, static_cast<int32_t>(sticky));
	}
} // namespace MicroVUFlagOps

void mVUEmitStatusToVUFormat(const RegOperand& dest, const RegOperand& inst)
{
	// dest is cleared before inst is read, so the two must be different registers. The work is
	// done on a copy in ECX, which leaves the instance unchanged for later readers.
	EmitGroup1_RR(ALU::XOR, dest, dest);
	EmitMOV_RR(ecx, inst);
	static constexpr struct
	{
		int32_t test;
		int32_t bit;
	} bits[] = {{0xF00, 1}, {0xF000, 2}, {0xF, 0x40}, {0xF0, 0x80}};
	// One set bit in a group is enough to set the flag, the reverse of the widening in
	// StatusToInternal.
	for (const auto& b : bits)
	{
		EmitTEST_RI(ecx, b.test);
		int8_t* skip = EmitJE8();
		EmitGroup1_RI(ALU::OR, dest, b.bit);
		PatchJump8(skip);
	}
	// The groups are done, so only the single flags remain, and they move down by 14. For 0x10100
	// the group gives 1 and the shift gives 4, together 5.
	EmitGroup1_RI(ALU::AND, ecx, static_cast<int32_t>(0xFFFF0000));
	EmitGroup2_RI(ALU::SHR, ecx, 14);
	EmitGroup1_RR(ALU::OR, dest, ecx);
}

void mVU_FCEQ(MicroVUState& mVU, int pass) { MicroVUFlagOps::ClipTest(mVU, pass, MicroVUFlagOps::ClipOp::Equal); }
void mVU_FCAND(MicroVUState& mVU, int pass) { MicroVUFlagOps::ClipTest(mVU, pass, MicroVUFlagOps::ClipOp::And); }
void mVU_FCOR(MicroVUState& mVU, int pass) { MicroVUFlagOps::ClipTest(mVU, pass, MicroVUFlagOps::ClipOp::Or); }
void mVU_FCGET(MicroVUState& mVU, int pass) { MicroVUFlagOps::ClipTest(mVU, pass, MicroVUFlagOps::ClipOp::Get); }
// FCSET and FSSET, unlike the tests, do nothing in pass 3 and so do not ask for exact instances.
void mVU_FCSET(MicroVUState& mVU, int pass) { MicroVUFlagOps::Op_FCSET(mVU, pass); }
void mVU_FSEQ(MicroVUState& mVU, int pass) { MicroVUFlagOps::StatusTest(mVU, pass, MicroVUFlagOps::StatusOp::Equal); }
void mVU_FSAND(MicroVUState& mVU, int pass) { MicroVUFlagOps::StatusTest(mVU, pass, MicroVUFlagOps::StatusOp::And); }
void mVU_FSOR(MicroVUState& mVU, int pass) { MicroVUFlagOps::StatusTest(mVU, pass, MicroVUFlagOps::StatusOp::Or); }
void mVU_FSSET(MicroVUState& mVU, int pass) { MicroVUFlagOps::Op_FSSET(mVU, pass); }
void mVU_FMEQ(MicroVUState& mVU, int pass) { MicroVUFlagOps::MacTest(mVU, pass, MicroVUFlagOps::MacOp::Equal); }
void mVU_FMAND(MicroVUState& mVU, int pass) { MicroVUFlagOps::MacTest(mVU, pass, MicroVUFlagOps::MacOp::And); }
void mVU_FMOR(MicroVUState& mVU, int pass) { MicroVUFlagOps::MacTest(mVU, pass, MicroVUFlagOps::MacOp::Or); }
