// The R3000A interpreter: one instruction at a time on iopRegs, in blocks that end at a taken branch,
// with the IOP event test after every taken branch. No load-delay slot, no overflow or
// reserved-instruction exceptions, no instruction cache.

#include "ccc/symbol_guardian.h"
#include "common/Console.h"
#include "core/IOP/Gte.h"
#include "core/IOP/IopBios.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/InstructionFields.h"
#include "core/SysMemory.h"

// Runs IOP code block by block against a budget of EE cycles. RunCycles repeats ExecuteOne until a
// taken branch ends the block, charges the block's cycles and goes on while budget is left.
// ExecuteOne fetches, steps pc and calls a handler through tables indexed by instruction fields,
// so handlers see pc already past their own instruction. A taken branch runs its delay slot inside
// Branch through a nested ExecuteOne, then sets pc and calls psxEventTest, where interrupts enter.
bool iopInDelaySlot = false;
bool iopBranchTaken = false;
uint32_t iopBranchTarget = 0;

namespace
{
	using Handler = void (*)();

	uint32_t Op() { return iopRegs.opcode; }
	uint32_t Rs() { return InstructionFields::Rs(iopRegs.opcode); }
	uint32_t Rt() { return InstructionFields::Rt(iopRegs.opcode); }
	uint32_t Rd() { return InstructionFields::Rd(iopRegs.opcode); }
	uint32_t Sa() { return InstructionFields::Sa(iopRegs.opcode); }
	uint32_t Imm() { return static_cast<uint32_t>(InstructionFields::Imm(iopRegs.opcode)); }
	uint32_t ImmU() { return InstructionFields::ImmU(iopRegs.opcode); }
	uint32_t& R(uint32_t n) { return iopRegs.gpr[n]; }
	uint32_t RsV() { return iopRegs.gpr[Rs()]; }
	uint32_t RtV() { return iopRegs.gpr[Rt()]; }

	// Register 0 must read as zero, and the operand readers above fetch gpr[0] without a check, so
	// handlers write a destination taken from the opcode through here.
	void Set(uint32_t reg, uint32_t value)
	{
		if (reg != 0)
			iopRegs.gpr[reg] = value;
	}

	void ExecuteOne();
	void Branch(uint32_t target);

	// --- Dispatch ------------------------------------------------------------------------------

	void Unimplemented()
	{
		Console::Warning("psx: Unimplemented op %x", iopRegs.opcode);
	}

	extern const Handler s_special[64];
	extern const Handler s_regimm[32];
	extern const Handler s_cop0[32];

	void Special() { s_special[Op() & 63](); }
	void RegImm() { s_regimm[Rt()](); }
	void Cop0() { s_cop0[Rs()](); }
	extern const Handler s_cop2_basic[32];

	// COP2 is the geometry engine: commands by the low six bits, the register moves by rs. No
	// coprocessor-usable bit is checked.
	void Cop2()
	{
		const uint32_t funct = Op() & 63;
		// The command table may hold null entries, unlike the tables of this file, which are
		// filled with Unimplemented.
		const Handler handler = funct == 0 ? s_cop2_basic[Rs()] : gteCommandTable[funct];
		(handler ? handler : Unimplemented)();
	}

	// --- Branches and jumps --------------------------------------------------------------------

	uint32_t BranchTarget() { return iopRegs.pc + (Imm() << 2); }
	// The top four bits come from the delay slot's address, which pc holds by now: in the
	// 0x80000000 region a field of 0x100 gives 0x80000400.
	uint32_t JumpTarget() { return (iopRegs.pc & 0xF0000000) | (InstructionFields::Target(Op()) << 2); }

	void BEQ() { if (RsV() == RtV()) Branch(BranchTarget()); }
	void BNE() { if (RsV() != RtV()) Branch(BranchTarget()); }
	void BLEZ() { if (static_cast<int32_t>(RsV()) <= 0) Branch(BranchTarget()); }
	void BGTZ() { if (static_cast<int32_t>(RsV()) > 0) Branch(BranchTarget()); }
	void BLTZ() { if (static_cast<int32_t>(RsV()) < 0) Branch(BranchTarget()); }
	void BGEZ() { if (static_cast<int32_t>(RsV()) >= 0) Branch(BranchTarget()); }

	void BLTZAL()
	{
		const uint32_t target = BranchTarget();
		// The link is written whether or not the branch is taken. It skips the delay slot: a
		// branch at 0x1000 sees pc 0x1004 and links 0x1008.
		R(31) = iopRegs.pc + 4;
		if (static_cast<int32_t>(RsV()) < 0)
			Branch(target);
	}

	void BGEZAL()
	{
		const uint32_t target = BranchTarget();
		R(31) = iopRegs.pc + 4;
		if (static_cast<int32_t>(RsV()) >= 0)
			Branch(target);
	}

	void J()
	{
		// A delay slot of the form addiu r0, r0, n changes no register and marks a module's import
		// stub, n being the function's number. The slot is only peeked at here; an ordinary jump
		// runs it in Branch.
		const uint32_t delay_slot = iopMemRead32(iopRegs.pc);
		if ((delay_slot >> 16) == 0x2400)
		{
			const uint32_t table = R3000A::irxImportTableAddr(iopRegs.pc);
			// A call reported as handled replaces the jump: Branch is not entered, and execution
			// goes on at the pc the call left.
			if (table && R3000A::irxImportExec(table, static_cast<uint16_t>(delay_slot)))
				return;
		}
		Branch(JumpTarget());
	}

	void JAL()
	{
		R(31) = iopRegs.pc + 4;
		Branch(JumpTarget());
	}

	void JR() { Branch(RsV()); }

	void JALR()
	{
		const uint32_t rs = Rs();
		Set(Rd(), iopRegs.pc + 4);
		Branch(iopRegs.gpr[rs]);
	}

	// --- Arithmetic and logic ------------------------------------------------------------------

	void ADDI() { Set(Rt(), RsV() + Imm()); }
	void SLTI() { Set(Rt(), static_cast<int32_t>(RsV()) < static_cast<int32_t>(Imm()) ? 1 : 0); }
	void SLTIU() { Set(Rt(), RsV() < Imm() ? 1 : 0); }
	void ANDI() { Set(Rt(), RsV() & ImmU()); }
	void ORI() { Set(Rt(), RsV() | ImmU()); }
	void XORI() { Set(Rt(), RsV() ^ ImmU()); }
	void LUI() { Set(Rt(), ImmU() << 16); }

	void ADD() { Set(Rd(), RsV() + RtV()); }
	void SUB() { Set(Rd(), RsV() - RtV()); }
	void AND() { Set(Rd(), RsV() & RtV()); }
	void OR() { Set(Rd(), RsV() | RtV()); }
	void XOR() { Set(Rd(), RsV() ^ RtV()); }
	void NOR() { Set(Rd(), ~(RsV() | RtV())); }
	void SLT() { Set(Rd(), static_cast<int32_t>(RsV()) < static_cast<int32_t>(RtV()) ? 1 : 0); }
	void SLTU() { Set(Rd(), RsV() < RtV() ? 1 : 0); }

	void SLL() { Set(Rd(), RtV() << Sa()); }
	void SRL() { Set(Rd(), RtV() >> Sa()); }
	void SRA() { Set(Rd(), static_cast<uint32_t>(static_cast<int32_t>(RtV()) >> Sa())); }
	// Only the low five bits count, as on the CPU: 33 shifts by 1. Without the mask, a C++ shift
	// by 32 or more would be undefined.
	void SLLV() { Set(Rd(), RtV() << (RsV() & 31)); }
	void SRLV() { Set(Rd(), RtV() >> (RsV() & 31)); }
	void SRAV() { Set(Rd(), static_cast<uint32_t>(static_cast<int32_t>(RtV()) >> (RsV() & 31))); }

	void MULT()
	{
		// Both operands are sign-extended before the product: 0xFFFFFFFF times 2 leaves hi
		// 0xFFFFFFFF here, but 1 in MULTU.
		const int64_t p = static_cast<int64_t>(static_cast<int32_t>(RsV())) * static_cast<int32_t>(RtV());
		R(IopGpr::hi) = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
		R(IopGpr::lo) = static_cast<uint32_t>(p);
	}

	void MULTU()
	{
		const uint64_t p = static_cast<uint64_t>(RsV()) * RtV();
		R(IopGpr::hi) = static_cast<uint32_t>(p >> 32);
		R(IopGpr::lo) = static_cast<uint32_t>(p);
	}

	void DIV()
	{
		const int32_t rs = static_cast<int32_t>(RsV());
		const int32_t rt = static_cast<int32_t>(RtV());
		if (rt == 0)
		{
			// The CPU does not trap on a zero divisor, while the C++ division would be undefined.
			// 7 / 0 gives lo 0xFFFFFFFF and hi 7; -7 / 0 gives lo 1 and hi -7.
			R(IopGpr::lo) = rs >= 0 ? 0xFFFFFFFF : 1;
			R(IopGpr::hi) = static_cast<uint32_t>(rs);
		}
		else if (rs == INT32_MIN && rt == -1)
		{
			// The quotient 2^31 does not fit a signed word, and the host's division would
			// overflow, so the CPU's result is written directly.
			R(IopGpr::lo) = 0x80000000;
			R(IopGpr::hi) = 0;
		}
		else
		{
			R(IopGpr::lo) = static_cast<uint32_t>(rs / rt);
			R(IopGpr::hi) = static_cast<uint32_t>(rs % rt);
		}
	}

	void DIVU()
	{
		const uint32_t rs = RsV();
		const uint32_t rt = RtV();
		if (rt == 0)
		{
			R(IopGpr::lo) = 0xFFFFFFFF;
			R(IopGpr::hi) = rs;
		}
		else
		{
			R(IopGpr::lo) = rs / rt;
			R(IopGpr::hi) = rs % rt;
		}
	}

	void MFHI() { Set(Rd(), R(IopGpr::hi)); }
	void MFLO() { Set(Rd(), R(IopGpr::lo)); }
	void MTHI() { R(IopGpr::hi) = RsV(); }
	void MTLO() { R(IopGpr::lo) = RsV(); }

	// --- Loads and stores ----------------------------------------------------------------------

	uint32_t Address() { return RsV() + Imm(); }

	void LB()
	{
		// The read is made even when rt is register 0, so a load that discards its value still has
		// the read's effect on a hardware register.
		const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(iopMemRead8(Address()))));
		Set(Rt(), v);
	}
	void LBU() { const uint32_t v = iopMemRead8(Address()); Set(Rt(), v); }
	void LH()
	{
		const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(iopMemRead16(Address()))));
		Set(Rt(), v);
	}
	void LHU() { const uint32_t v = iopMemRead16(Address()); Set(Rt(), v); }
	void LW() { const uint32_t v = iopMemRead32(Address()); Set(Rt(), v); }

	void LWL()
	{
		const uint32_t address = Address();
		const uint32_t w = iopMemRead32(address & ~3u);
		const uint32_t s = (address & 3) * 8;
		// Fills the register's top bytes, up to the addressed one, and keeps the rest. With LWR it
		// loads an unaligned word: for bytes 11 22 33 44 55 (hex) from 0x1000, LWR at 0x1001 gives
		// 443322 in the low three bytes and LWL at 0x1004 puts 55 on top, making 0x55443322.
		Set(Rt(), (RtV() & (0x00FFFFFFu >> s)) | (w << (24 - s)));
	}

	void LWR()
	{
		const uint32_t address = Address();
		const uint32_t w = iopMemRead32(address & ~3u);
		const uint32_t s = (address & 3) * 8;
		Set(Rt(), (RtV() & static_cast<uint32_t>(0xFFFFFF00ull << (24 - s))) | (w >> s));
	}

	void SB() { iopMemWrite8(Address(), static_cast<uint8_t>(RtV())); }
	void SH() { iopMemWrite16(Address(), static_cast<uint16_t>(RtV())); }
	void SW() { iopMemWrite32(Address(), RtV()); }

	void SWL()
	{
		const uint32_t address = Address();
		const uint32_t w = iopMemRead32(address & ~3u);
		const uint32_t s = (address & 3) * 8;
		// Memory is changed by reading the aligned word, merging and writing it whole. At offset
		// 1, the register's upper two bytes go to bytes 0 and 1, and bytes 2 and 3 keep their
		// value.
		iopMemWrite32(address & ~3u, (RtV() >> (24 - s)) | (w & static_cast<uint32_t>(0xFFFFFF00ull << s)));
	}

	void SWR()
	{
		const uint32_t address = Address();
		const uint32_t w = iopMemRead32(address & ~3u);
		const uint32_t s = (address & 3) * 8;
		// The other half of the pair: at offset 1 the register's low three bytes go to bytes 1 to
		// 3, and byte 0 is kept.
		iopMemWrite32(address & ~3u, (RtV() << s) | (w & (0x00FFFFFFu >> (24 - s))));
	}

	// --- COP0 and exceptions -------------------------------------------------------------------

	void MFC0() { Set(Rt(), iopRegs.cop0[Rd()]); }
	void MTC0() { iopRegs.cop0[Rd()] = RtV(); }

	void RFE()
	{
		uint32_t& status = iopRegs.cop0[IopCop0::Status];
		// Pops what exception entry pushed; bits 4 and 5, the oldest pair, stay as they are.
		status = (status & ~0xFu) | ((status >> 2) & 0xF);
	}

	void SYSCALL()
	{
		// Undoes ExecuteOne's step, because psxException builds EPC from the address of the
		// instruction itself.
		iopRegs.pc -= 4;
		psxException(0x20, iopInDelaySlot);
	}

	void BREAK()
	{
		iopRegs.pc -= 4;
		psxException(0x24, iopInDelaySlot);
	}

	// --- Tables --------------------------------------------------------------------------------

	constexpr Handler U = Unimplemented;

	// Indexed by the opcode's top six bits. ADDI stands for both the trapping and the non-trapping
	// form, which are the same here without overflow exceptions.
	const Handler s_main[64] = {
		Special, RegImm, J, JAL, BEQ, BNE, BLEZ, BGTZ, // 0
		ADDI, ADDI, SLTI, SLTIU, ANDI, ORI, XORI, LUI, // 8
		Cop0, U, Cop2, U, U, U, U, U, // 16
		U, U, U, U, U, U, U, U, // 24
		LB, LH, LWL, LW, LBU, LHU, LWR, U, // 32
		SB, SH, SWL, SW, U, U, SWR, U, // 40
		U, U, gteLWC2, U, U, U, U, U, // 48
		U, U, gteSWC2, U, U, U, U, U, // 56
	};

	const Handler s_special[64] = {
		SLL, U, SRL, SRA, SLLV, U, SRLV, SRAV, // 0
		JR, JALR, U, U, SYSCALL, BREAK, U, U, // 8
		MFHI, MTHI, MFLO, MTLO, U, U, U, U, // 16
		MULT, MULTU, DIV, DIVU, U, U, U, U, // 24
		ADD, ADD, SUB, SUB, AND, OR, XOR, NOR, // 32
		U, U, SLT, SLTU, U, U, U, U, // 40
		U, U, U, U, U, U, U, U, // 48
		U, U, U, U, U, U, U, U, // 56
	};

	const Handler s_regimm[32] = {
		BLTZ, BGEZ, U, U, U, U, U, U, //
		U, U, U, U, U, U, U, U, //
		BLTZAL, BGEZAL, U, U, U, U, U, U, //
		U, U, U, U, U, U, U, U, //
	};

	const Handler s_cop0[32] = {
		MFC0, U, MFC0, U, MTC0, U, MTC0, U, //
		U, U, U, U, U, U, U, U, //
		RFE, U, U, U, U, U, U, U, //
		U, U, U, U, U, U, U, U, //
	};

	const Handler s_cop2_basic[32] = {
		gteMFC2, U, gteCFC2, U, gteMTC2, U, gteCTC2, U, //
		U, U, U, U, U, U, U, U, //
		U, U, U, U, U, U, U, U, //
		U, U, U, U, U, U, U, U, //
	};

	void ExecuteOne()
	{
		iopInjectIrxHook(iopRegs.pc);
		iopRegs.opcode = iopMemRead32(iopRegs.pc);
		// Must come before the handler: branch targets, links and the exceptions' step back all
		// count on pc being one instruction ahead.
		iopRegs.pc += 4;
		// Every instruction costs one cycle, delay slots and divisions included.
		iopRegs.cycle++;
		s_main[iopRegs.opcode >> 26]();
	}

	void Branch(uint32_t target)
	{
		// Passes the RAM size in megabytes, 2 for 2 MB, in a0. It is set before the delay slot
		// runs, so the slot can still read or replace it.
		if (target == 0xBFC4A000)
			iopRegs.gpr[IopGpr::a0] = SysMemory::GetIOPRAMSize() >> 20;
		else if (target == 0x890)
		{
			Console::VerboseWriteLnColor(Console::Color_Gray, "R3000 Debugger: Branch to 0x890 (SYSMEM). Clearing modules.");
			R3000SymbolGuardian.ClearIrxModules();
		}
		else if (target == 0)
			Console::VerboseWarning("[R3000 Interpreter] Warning: Branch to 0x0!");

		iopInDelaySlot = true;
		iopBranchTaken = true;
		iopBranchTarget = target;
		ExecuteOne();
		iopInDelaySlot = false;
		iopRegs.pc = iopBranchTarget;
		// Needs pc to hold the target already: an interrupt taken in the test saves pc in EPC and
		// replaces it with the vector, which a later assignment would undo.
		psxEventTest();
	}

	bool AtPS1BiosVector()
	{
		// Drops the segment bits, so 0xA0, 0x800000A0 and 0xA00000A0 are the same vector.
		const uint32_t physical = iopRegs.pc & 0x1FFFFFFF;
		return physical == 0xA0 || physical == 0xB0 || physical == 0xC0;
	}

	int32_t RunCycles(int32_t ee_cycles)
	{
		iopRegs.breakCycles = 0;
		iopRegs.eeCycleBudget = ee_cycles;
		if (ee_cycles <= 0)
			return ee_cycles;

		uint32_t icfg = iopHwWord(IopHwReg::ICFG);
		do
		{
			// Looking at block starts is enough for calls to the vectors, since a taken branch
			// ends the block and leaves pc on its target.
			if ((icfg & 8) && AtPS1BiosVector())
				psxBiosConsoleCapture();

			const uint64_t start = iopRegs.cycle;
			iopBranchTaken = false;
			while (!iopBranchTaken)
				ExecuteOne();

			// Charged only once the block is over, so the budget can overshoot: 100 with blocks of
			// 5 cycles (40 each) goes 60, 20, -20, and -20 is returned as time run ahead.
			iopRegs.eeCycleBudget -= iopEECyclesOf(static_cast<uint32_t>(iopRegs.cycle - start));
			// Read again because the block may have switched the IOP's mode.
			icfg = iopHwWord(IopHwReg::ICFG);
		} while (iopRegs.eeCycleBudget > 0);

		return iopRegs.breakCycles + iopRegs.eeCycleBudget;
	}

	void InterpNothing()
	{
	}

	void InterpClearNothing(uint32_t, uint32_t)
	{
	}
} // namespace

int32_t iopInterpRunCycles(int32_t ee_cycles)
{
	return RunCycles(ee_cycles);
}

void iopInterpBranch(uint32_t target)
{
	Branch(target);
}

R3000Cpu iopInterpreter = {
	InterpNothing,
	InterpNothing,
	RunCycles,
	InterpClearNothing,
	InterpNothing,
};

// Unlike ExecuteOne, this neither fetches nor steps pc or the cycle counter, so the caller must
// set the opcode and account for both.
void iopInterpExecuteOpcode()
{
	s_main[iopRegs.opcode >> 26]();
}
