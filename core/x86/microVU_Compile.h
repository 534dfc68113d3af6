// microVU's block compiler: the two passes over a block's instruction pairs, the per-pair steps,
// the program ranges, the block and program ends, the branch bookkeeping that the branch
// instructions share, and the run entry and exit. Internal to the microVU files.
#pragma once

#include "core/VU/VU.h"
#include "core/x86/microVU.h"

#include <cstdint>
#include <cstring>

// Per-block flag schedule: for each instance of a flag the cycle from which its value is visible
// (-1: nothing usable), and the block's length in cycles.
struct MicroVUFlagCycles
{
	int32_t xStatus[4];
	int32_t xMac[4];
	int32_t xClip[4];
	int32_t cycles;
};

// Branch kinds of MicroVUCompileInfo::branchKind.
namespace MicroVUBranch
{
	enum : uint8_t
	{
		None = 0, B = 1, BAL = 2, IBEQ = 3, IBGEZ = 4, IBGTZ = 5, IBLEZ = 6, IBLTZ = 7, IBNE = 8, JR = 9, JALR = 10,
	};
}

extern const char mVUBranchNames[16][8];

// VU1's code runs on the VU thread.
inline bool mVUOnVUThread(const MicroVUState& mVU)
{
	return mVU.unitIndex == 1 && mVUIsMTVU();
}

// Upper-word control bits.
inline constexpr uint32_t MICROVU_IBIT = 1u << 31;
inline constexpr uint32_t MICROVU_EBIT = 1u << 30;
inline constexpr uint32_t MICROVU_MBIT = 1u << 29;
inline constexpr uint32_t MICROVU_DBIT = 1u << 28;
inline constexpr uint32_t MICROVU_TBIT = 1u << 27;

inline uint32_t mVUWordAt(const MicroVUState& mVU, uint32_t index)
{
	uint32_t w;
	std::memcpy(&w, vuRegs[mVU.unitIndex].microMem + (index & mVU.wordMask) * 4, 4);
	return w;
}

// Moves the compile cursor to a word index (wrapped) and loads that word.
inline void mVUSetCursor(MicroVUState& mVU, uint32_t index)
{
	mVU.programs.compile.cursor = index & mVU.wordMask;
	mVU.curWord = mVUWordAt(mVU, mVU.programs.compile.cursor);
}

inline void mVUStepCursor(MicroVUState& mVU, int32_t words)
{
	mVUSetCursor(mVU, mVU.programs.compile.cursor + static_cast<uint32_t>(words));
}

// Byte address of the pair at the cursor.
inline uint32_t mVUPairAddress(const MicroVUState& mVU)
{
	return (mVU.programs.compile.cursor * 4) & ~7u;
}

inline uint32_t mVUPairMask(const MicroVUState& mVU)
{
	return mVU.microMemWords / 2 - 1;
}

// The record of the pair `offset` pairs from the one at the cursor.
inline MicroVUInstInfo& mVUInfoAt(MicroVUState& mVU, int32_t offset)
{
	const uint32_t pair = (mVU.programs.compile.cursor / 2 + static_cast<uint32_t>(offset)) & mVUPairMask(mVU);
	return mVU.programs.compile.insts[pair];
}

// The pipeline state being compiled.
inline MicroVUPipelineState& mVUCompileState(MicroVUState& mVU)
{
	return mVU.programs.compile.building.entryState;
}

// Immediate fields of the word at the cursor.
inline int32_t mVUImm11(const MicroVUState& mVU)
{
	return static_cast<int32_t>(mVU.curWord << 21) >> 21;
}

// Target of the PC-relative branch whose lower word is at the cursor (byte address).
inline uint32_t mVUBranchTarget(const MicroVUState& mVU)
{
	const uint32_t i = mVU.programs.compile.cursor & ~1u;
	return ((i + 2 + static_cast<uint32_t>(mVUImm11(mVU)) * 2) & mVU.wordMask) * 4;
}

// Block steps.
void mVUMergePairEffects(MicroVUState& mVU);
void mVUEmitPair(MicroVUState& mVU);
void mVUOptimizeEndState(MicroVUState& mVU);
void mVUTrackRange(MicroVUState& mVU, uint32_t pc, bool start);

// Block and program ends. `flagState` (kinds 0 and 3) is the state whose flag instances the
// registers hold at that point; null for the compile state.
void mVUEmitProgramEnd(MicroVUState& mVU, const MicroVUFlagCycles& fc, int kind,
	const MicroVUPipelineState* flagState = nullptr);
void mVUEmitStopProgramEnd(MicroVUState& mVU, const MicroVUFlagCycles& fc, int kind);
void mVUEmitJumpPrep(MicroVUState& mVU, const MicroVUFlagCycles& fc);
void mVUEmitIndirectJump(MicroVUState& mVU, const MicroVUFlagCycles& fc, bool nested);
void mVUEndUncondBranch(MicroVUState& mVU, const MicroVUFlagCycles& fc);
void mVUEndCondBranch(MicroVUState& mVU, const MicroVUFlagCycles& fc, int cc);
void mVUEndJump(MicroVUState& mVU, const MicroVUFlagCycles& fc);
void mVUEmitTBitStop(MicroVUState& mVU, const MicroVUFlagCycles& fc);
void mVUEmitCycleTest(MicroVUState& mVU, const MicroVUFlagCycles& fc);

// XGKICK: the delayed transfer of the packet whose address is in kickVI, and the paced transfer's
// step by the pair's lower kickCycles ("XgKickHack"; with `flush` the transfer is finished).
void mVUEmitXGKickTransfer(MicroVUState& mVU);
void mVUEmitXGKickSync(MicroVUState& mVU, bool flush);

// Branch bookkeeping shared by the branch instructions.
void mVUSetBranchKind(MicroVUState& mVU, int pass, uint8_t kind, uint32_t link);
void mVUEmitSlotBranchTarget(MicroVUState& mVU, int cc);
void mVUEmitJumpTarget(MicroVUState& mVU);
void mVUPrepareFlagUse(MicroVUState& mVU);
void mVUAnalyzeBranchVI(MicroVUState& mVU, uint32_t reg, uint8_t& fromMemory);

// `dest` = the status instance `inst` in the VU's register format (clobbers ECX).
void mVUEmitStatusToVUFormat(const x86Emitter::RegOperand& dest, const x86Emitter::RegOperand& inst);

// Run entry and exit, called through the dispatchers.
extern "C" {
__attribute__((ms_abi)) uint8_t* mVUGetProgramEntryVU0(uint32_t startPC, uint32_t cycles);
__attribute__((ms_abi)) uint8_t* mVUGetProgramEntryVU1(uint32_t startPC, uint32_t cycles);
__attribute__((ms_abi)) void mVUCleanUpVU0();
__attribute__((ms_abi)) void mVUCleanUpVU1();
}

// The block manager of a program for a start pair, created when missing.
MicroVUBlockManager& mVUManagerFor(MicroVUProgram& prog, uint32_t pair);
// True when every range of the program matches micro memory.
bool mVUProgramMatches(const MicroVUState& mVU, const MicroVUProgram& prog);
// The cached program of `pair` that matches micro memory as it is now, moved to the front of the
// pair's list and made current; without one, a new empty program put there (logged), and `created`
// set.
MicroVUProgram& mVUFindOrCreateProgram(MicroVUState& mVU, uint32_t pair, bool* created);
// Sets the emitter's base data pointer for code of this unit and the write position.
void mVUBeginCode(MicroVUState& mVU, uint8_t* at);

// Analysis of the lower instruction's operands (pass 0).
inline void mVUAnalyzeReadVI(MicroVUState& mVU, int k, uint32_t reg)
{
	if (reg == 0)
		return;
	MicroVUInstInfo& info = mVU.CurrentInfo();
	const uint8_t stall = mVUCompileState(mVU).viStall[reg & 15];
	if (stall > info.stall)
		info.stall = stall;
	info.lower.viIn[k] = {static_cast<uint8_t>(reg), 1};
}

// A VI write (not to VI0): the constant is dropped, the result arrives a cycle later.
inline void mVUAnalyzeWriteVI(MicroVUState& mVU, uint32_t reg)
{
	if (reg == 0)
		return;
	MicroVUCompileInfo& c = mVU.programs.compile;
	c.viConst[reg & 15].known = 0;
	c.pairEffects.viReg = static_cast<uint8_t>(reg);
	c.pairEffects.viLatency = 1;
	mVU.CurrentInfo().lower.viOut = {static_cast<uint8_t>(reg), 1};
}

inline void mVUAnalyzeReadVF(MicroVUState& mVU, int k, uint32_t reg, uint32_t xyzw)
{
	MicroVUInstInfo& info = mVU.CurrentInfo();
	MicroVUVFUse& use = info.lower.vfIn[k];
	use = {static_cast<uint8_t>(reg), static_cast<uint8_t>((xyzw >> 3) & 1), static_cast<uint8_t>((xyzw >> 2) & 1),
		static_cast<uint8_t>((xyzw >> 1) & 1), static_cast<uint8_t>(xyzw & 1)};
	if (reg == 0)
		return;
	const uint8_t(&counts)[2] = mVUCompileState(mVU).vfStall[reg & 31];
	const uint8_t fields[4] = {static_cast<uint8_t>(counts[0] & 0xF), static_cast<uint8_t>(counts[0] >> 4),
		static_cast<uint8_t>(counts[1] & 0xF), static_cast<uint8_t>(counts[1] >> 4)};
	for (int f = 0; f < 4; f++)
		if ((xyzw >> (3 - f)) & 1)
			if (fields[f] > info.stall)
				info.stall = fields[f];
}

inline void mVUAnalyzeWriteVF(MicroVUState& mVU, uint32_t reg, uint32_t xyzw)
{
	MicroVUInstInfo& info = mVU.CurrentInfo();
	info.lower.vfOut = {static_cast<uint8_t>(reg), static_cast<uint8_t>((xyzw >> 3) & 1),
		static_cast<uint8_t>((xyzw >> 2) & 1), static_cast<uint8_t>((xyzw >> 1) & 1), static_cast<uint8_t>(xyzw & 1)};
	if (reg == 0)
		return;
	MicroVUPairEffects& fx = mVU.programs.compile.pairEffects;
	fx.vfReg[1] = static_cast<uint8_t>(reg);
	fx.vfLatency[1][0] = static_cast<uint8_t>(((xyzw & 8) ? 4 : 0) | ((xyzw & 4) ? 0x40 : 0));
	fx.vfLatency[1][1] = static_cast<uint8_t>(((xyzw & 2) ? 4 : 0) | ((xyzw & 1) ? 0x40 : 0));
}
