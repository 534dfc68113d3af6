// COP2 macro mode: the EE recompiler translates each VU0 macro instruction by running microVU0's
// op routine for the same instruction at the current emit position, with microVU0's state in macro
// mode for the length of that one instruction. The allocator then works over the EE recompiler's
// register cache, so VU0 registers stay cached in host registers from one macro instruction to the
// next. Host registers of macro mode: XMM15 holds Q (lane 0) while a Q instruction runs, R12D the
// status flag in its working form while a flag instruction runs, EAX and ECX are scratch.

#include "core/x86/microVU_Macro.h"

#include "common/Assertions.h"
#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/R5900.h"
#include "core/VU/VU.h"
#include "core/x86/iCore.h"
#include "core/x86/microVU.h"
#include "core/x86/microVU_Compile.h"
#include "core/x86/microVU_Tables.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>

using namespace x86Emitter;

namespace
{
	MicroVUState& MacroState()
	{
		MicroVUState& mVU = microVU0;
		// The EE recompiler may translate before microVU0's core was created (the VU0 interpreter).
		if (!mVU.allocator)
			mVU.allocator = std::make_unique<MicroVURegAlloc>(0);
		return mVU;
	}

	bool FlagHack()
	{
		return EmuConfig.Speedhacks.vuFlagHack;
	}

	uint16_t RecordInfo()
	{
		return recCurInstInfo ? recCurInstInfo->info : 0;
	}

	IndirectOperand VI(uint32_t reg)
	{
		return Mem(&VU0.VI[reg].UL, 4);
	}

	// R12D = the status flag of VI16 in its working form: ZS and SS at bits 3 and 4, Z and S at 11
	// and 12, U, O, I, D at 16-19 and their sticky bits at 22-25.
	void EmitStatusToWorkingForm()
	{
		EmitMOV_RM(ecx, VI(REG_STATUS_FLAG));
		EmitMOV_RR(eax, ecx);
		EmitGroup2_RI(ALU::SHR, eax, 3);
		EmitGroup1_RI(ALU::AND, eax, 0x18);
		EmitMOV_RR(r12d, eax);
		EmitMOV_RR(eax, ecx);
		EmitGroup2_RI(ALU::SHL, eax, 11);
		EmitGroup1_RI(ALU::AND, eax, 0x1800);
		EmitGroup1_RR(ALU::OR, r12d, eax);
		EmitGroup2_RI(ALU::SHL, ecx, 14);
		EmitGroup1_RI(ALU::AND, ecx, 0x3CF0000);
		EmitGroup1_RR(ALU::OR, r12d, ecx);
	}

	void EmitTestOr(int32_t test_mask, int32_t bit)
	{
		EmitTEST_RI(r12d, test_mask);
		int8_t* const clear = EmitJE8();
		EmitGroup1_RI(ALU::OR, eax, bit);
		PatchJump8(clear);
	}

	// VI16 = the architectural form of R12D.
	void EmitStoreArchitecturalStatus()
	{
		EmitGroup1_RR(ALU::XOR, eax, eax);
		EmitTestOr(0xF00, 0x01);
		EmitTestOr(0xF000, 0x02);
		EmitTestOr(0xF, 0x40);
		EmitTestOr(0xF0, 0x80);
		EmitGroup1_RI(ALU::AND, r12d, static_cast<int32_t>(0xFFFF0000u));
		EmitGroup2_RI(ALU::SHR, r12d, 14);
		EmitGroup1_RR(ALU::OR, eax, r12d);
		EmitMOV_MR(VI(REG_STATUS_FLAG), eax);
	}
} // namespace

void mVUMacroBegin(uint32_t mode)
{
	MicroVUState& mVU = MacroState();
	mVU.allocator->Reset(true);
	if (mode & (MacroReadsQ | MacroWritesQ))
		_releaseXMMreg(15);

	mVU.macroOp = 1;
	mVU.programs.compile.cursor = 0;
	mVU.curWord = cpuRegs.code;
	MicroVUInstInfo& info = mVU.programs.compile.insts[0];
	std::memset(&info, 0, sizeof(info));

	if (mode & MacroReadsQ)
		EmitMOVSS_RM(xmm15, Mem(&VU0.VI[REG_Q].UL, 4));

	const uint16_t record = RecordInfo();
	if ((mode & MacroWritesClip) && (!FlagHack() || (record & EEInfoCop2ClipNeeded)))
		info.clipUse.writeInst = info.clipUse.prevInst = 0xFF;

	if (!(mode & MacroWritesFlags))
		return;
	if (!FlagHack())
	{
		info.statusUse.update = info.statusUse.updateNonSticky = 1;
		info.macUse.update = 1;
		info.macUse.writeInst = 0xFF;
	}
	else
	{
		if (record & EEInfoCop2StatusNeeded)
			info.statusUse.update = info.statusUse.updateNonSticky = 1;
		if (record & EEInfoCop2MacNeeded)
		{
			info.macUse.update = 1;
			info.macUse.writeInst = 0xFF;
		}
		if (!(record & (EEInfoCop2StatusNeeded | EEInfoCop2StatusFirst)))
			return;
	}

	_releaseX86regOperand(r12d);
	if (FlagHack() && !(record & EEInfoCop2StatusFirst))
		EmitMOV_RM(r12d, VI(REG_STATUS_FLAG)); // already in the working form
	else
		EmitStatusToWorkingForm();
}

void mVUMacroEnd(uint32_t mode)
{
	MicroVUState& mVU = MacroState();
	if (mode & MacroWritesQ)
		EmitMOVSS_MR(Mem(&VU0.VI[REG_Q].UL, 4), xmm15);

	mVU.allocator->FlushPartialForMacro();

	if (mode & MacroWritesFlags)
	{
		const uint16_t record = RecordInfo();
		if (!FlagHack() || (record & EEInfoCop2StatusCommit))
			EmitStoreArchitecturalStatus();
		else if (record & (EEInfoCop2StatusNeeded | EEInfoCop2StatusFirst))
			EmitMOV_MR(VI(REG_STATUS_FLAG), r12d); // the working form, for the next of the chain
	}

	mVU.macroOp = 0;
	mVU.allocator->Reset(false);
}

bool mVUIsReservedX86reg(int reg)
{
	return reg == 0 || reg == 1 || reg == 12;
}

void mVUMacro_ClearXMMMapping(int reg)
{
	if (microVU0.allocator)
		microVU0.allocator->MacroSlotGone(true, reg);
}

void mVUMacro_ClearGPRMapping(int reg)
{
	if (microVU0.allocator)
		microVU0.allocator->MacroSlotGone(false, reg);
}

// --- The macro instructions ---------------------------------------------------------------------

namespace
{
	enum class Kind : uint8_t
	{
		Bad, // undefined: the bad-opcode report
		None, // emits nothing
		Plain, // the op routine's emission alone
		Flagged, // the emission with the mode's set-up
		Guarded, // the analysis first, the emission only when the instruction is no NOP
		Next, // VRNEXT: as guarded, and nothing at all for VF0 (the interpreter leaves R as it is)
	};

	struct MacroRow
	{
		Kind kind;
		uint8_t mode;
		mVUOpFunction op;
	};

	void RunRow(const MacroRow& row)
	{
		MicroVUState& mVU = microVU0;
		switch (row.kind)
		{
			case Kind::Plain:
			case Kind::Flagged:
				mVUMacroBegin(row.mode);
				row.op(mVU, 1);
				mVUMacroEnd(row.mode);
				break;
			case Kind::Next:
				if (((cpuRegs.code >> 16) & 0x1F) == 0)
					break;
				[[fallthrough]];
			case Kind::Guarded:
				mVUMacroBegin(0);
				row.op(mVU, 0);
				if (!mVU.programs.compile.insts[0].lower.noLower)
					row.op(mVU, 1);
				mVUMacroEnd(0);
				break;
			default:
				break;
		}
	}

	constexpr uint8_t F = MacroWritesFlags;
	constexpr uint8_t FQ = MacroWritesFlags | MacroReadsQ;

	// The Q forms among the upper rows of both tables (MULq, ADDq, MADDq, SUBq, MSUBq and their
	// accumulator forms).
	bool IsQForm(uint32_t k)
	{
		return k == 28 || k == 32 || k == 33 || k == 36 || k == 37;
	}

	MacroRow Special1Row(uint32_t k)
	{
		if (k < 48)
		{
			const mVUOpFunction op = mVUUpperTable[k];
			uint8_t mode = F;
			if ((k >= 16 && k < 24) || k == 29 || k == 31 || k == 43 || k == 47)
				mode = 0;
			else if (IsQForm(k))
				mode = FQ;
			return {mode ? Kind::Flagged : Kind::Plain, mode, op};
		}
		switch (k)
		{
			case 48: case 49: case 50: case 52: case 53:
				return {Kind::Guarded, 0, mVULowerSpecialTable[k]};
			default:
				return {Kind::Bad, 0, nullptr};
		}
	}

	MacroRow Special2Row(uint32_t k)
	{
		if (k < 48)
		{
			const mVUOpFunction op = mVUUpperSubTable[k & 3][k >> 2];
			if (k == 43)
				return {Kind::Bad, 0, nullptr};
			if (k == 47)
				return {Kind::None, 0, nullptr};
			if ((k >= 16 && k < 24) || k == 29)
				return {Kind::Plain, 0, op};
			if (k == 31)
				return {Kind::Flagged, MacroWritesClip, op};
			return {Kind::Flagged, IsQForm(k) ? FQ : F, op};
		}
		const mVUOpFunction op = (k < 128) ? mVULowerSpecialSubTable[k & 3][(k >> 2) & 31] : nullptr;
		switch (k)
		{
			case 48: case 49: case 53: case 55: case 63: case 66: case 67:
				return {Kind::Plain, 0, op};
			case 52: case 54: case 60: case 61: case 62: case 65:
				return {Kind::Guarded, 0, op};
			case 64:
				return {Kind::Next, 0, op};
			case 56: case 57: case 58:
				return {Kind::Flagged, static_cast<uint8_t>(MacroWritesFlags | MacroWritesQ), op};
			case 59:
				return {Kind::None, 0, nullptr};
			default:
				return {Kind::Bad, 0, nullptr};
		}
	}
} // namespace

#define COP2_DEFINE_SPECIAL1(name, index) \
	void rec##name() { RunRow(Special1Row(index)); }
#define COP2_DEFINE_SPECIAL2(name, index) \
	void rec##name() { RunRow(Special2Row(index)); }
COP2_SPECIAL1_MACROS(COP2_DEFINE_SPECIAL1)
COP2_SPECIAL2_MACROS(COP2_DEFINE_SPECIAL2)
#undef COP2_DEFINE_SPECIAL1
#undef COP2_DEFINE_SPECIAL2

namespace
{
	using MacroRoutine = void (*)();

	struct MacroTableRow
	{
		uint32_t index;
		MacroRoutine routine;
	};

	// Undefined rows are empty.
	template <size_t N>
	constexpr std::array<MacroRoutine, N> MakeRoutineTable(std::initializer_list<MacroTableRow> entries)
	{
		std::array<MacroRoutine, N> table{};
		for (const MacroTableRow& e : entries)
			table[e.index] = e.routine;
		return table;
	}

#define COP2_TABLE_ENTRY(name, index) MacroTableRow{index, rec##name},
	constexpr std::array<MacroRoutine, 64> s_special1 = MakeRoutineTable<64>({COP2_SPECIAL1_MACROS(COP2_TABLE_ENTRY)});
	constexpr std::array<MacroRoutine, 128> s_special2 = MakeRoutineTable<128>({COP2_SPECIAL2_MACROS(COP2_TABLE_ENTRY)});
#undef COP2_TABLE_ENTRY

	bool RunRoutine(MacroRoutine routine)
	{
		if (!routine)
			return false;
		routine();
		return true;
	}
} // namespace

bool recCOP2MacroSpecial1(uint32_t index)
{
	return RunRoutine(s_special1[index & 63]);
}

bool recCOP2MacroSpecial2(uint32_t index)
{
	return RunRoutine(s_special2[index & 127]);
}
