// The IOP recompiler's block compiler, shared by its three parts: the code area and dispatch
// (iR3000A.cpp), the register cache with the constants, the liveness pass, delay slots and branches
// (iR3000ARegs.cpp), and the instruction translations (iR3000ATables.cpp). Compile-time state only,
// CPU thread only.
#pragma once

#include "core/x86/iCore.h"
#include "core/x86/iR3000A.h"

#include <cstdint>

// Flush flags of iopRecFlushForCall. Caller-saved slots are always freed.
enum : uint32_t
{
	IopFlushConstants = 0x001,
	IopFlushWriteback = 0x020,
	IopFlushFreeTemps = 0x040,
	IopFlushFreeGuest = 0x080,
	IopFlushPC = 0x200,

	IopFlushCall = 0x000, // before memory calls
	IopFlushException = 0x023, // before exception and library calls
	IopFlushAll = 0x1FF, // before interpreter routines and at branches
	IopFlushDebug = 0x3FF,
};

// --- Compile state ------------------------------------------------------------------------------

extern uint32_t iopRecPC; // the next instruction to compile
extern uint32_t iopRecBlockCycles;
extern uint32_t iopRecExtraCycles;
extern uint32_t iopRecBranchState; // 0 none yet, 1 a branch ended the block, 3 a linked jump closed it
extern uint32_t iopRecBlockEnd; // exclusive
extern uint32_t iopRecBranchTarget; // static target of the final branch, 0xFFFFFFFF when none
extern bool iopRecIdleLoop;
extern bool iopRecInDelaySlot;
extern EEInstInfo* iopRecInstInfo;
extern uint32_t iopRecInstInfoSize;

// The constant registers (the register cache's IOP constant state).
inline uint32_t (&iopConstRegs)[32] = psxConstValues;
inline uint32_t& iopHasConstReg = psxConstMask;
inline uint32_t& iopFlushedConstReg = psxConstFlushedMask;

// Field helpers on iopRegs.opcode.
inline uint32_t iopRecRs() { return (iopRegs.opcode >> 21) & 31; }
inline uint32_t iopRecRt() { return (iopRegs.opcode >> 16) & 31; }
inline uint32_t iopRecRd() { return (iopRegs.opcode >> 11) & 31; }
inline uint32_t iopRecSa() { return (iopRegs.opcode >> 6) & 31; }
inline uint32_t iopRecImm() { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(iopRegs.opcode))); }
inline uint32_t iopRecImmU() { return iopRegs.opcode & 0xFFFF; }

// --- Register cache -----------------------------------------------------------------------------

inline bool iopRecIsConst(uint32_t reg) { return reg == 0 || (reg < 32 && (iopHasConstReg & (1u << reg)) != 0); }
// reg becomes the known value (not yet stored); its host copy is dropped.
void iopRecSetConst(uint32_t reg, uint32_t value);
// The operand of iopRegs.gpr[reg] (32 HI, 33 LO).
x86Emitter::IndirectOperand iopRecGprMem(uint32_t reg);
x86Emitter::IndirectOperand iopRecRegsMem(const void* field, int size);
// The host register holding reg, or -1.
int iopRecHostOf(uint32_t reg);
// Whether the analysis wants reg kept in a host register after this instruction.
bool iopRecWantKept(uint32_t reg);
void iopRecMoveGPRtoReg(x86Emitter::RegOperand dst32, uint32_t reg);
// Writes the value in src32 into reg (r0: nothing; 32 HI, 33 LO), through a host register when reg has one or is
// wanted, else into iopRegs. reg's known flag is cleared.
void iopRecWriteGPR(uint32_t reg, x86Emitter::RegOperand src32);
// Stores a value known at compile time into HI or LO; their host copy is dropped.
void iopRecStoreHiLo(uint32_t reg, uint32_t value);
void iopRecDeleteReg(uint32_t reg, bool flush);
void iopRecClearConst(uint32_t reg);
void iopRecFlushConstRegs();
void iopRecFlushForCall(uint32_t flags);
void iopRecSaveRegState();
void iopRecRestoreRegState();

// --- Steps, branches and block ends -------------------------------------------------------------

void iopRecCompileInstruction(bool inDelaySlot);
bool iopRecTrySwapDelaySlot(uint32_t rs, uint32_t rt, uint32_t rd);
void iopRecAnalyse(uint32_t word, EEInstInfo* before, EEInstInfo* after);
void iopRecSetBranchImm(uint32_t target);
// The target is in EAX.
void iopRecSetBranchReg();
void iopRecBranchTest(uint32_t newpc);
void iopRecChargeEECycles(uint32_t n);
// A precomputed amount in a 32-bit register other than EAX and EDX.
void iopRecChargeEECyclesReg(x86Emitter::RegOperand amount32);
// A 32-bit jump linked to the block at target's hardware address (the bad-jump stub for a target
// in a page without code).
void iopRecEmitLinkedJump(uint32_t target);
// Calls a host routine; the stack is aligned and its shadow space reserved by the entry frame.
void iopRecCall(const void* routine);

// Branch and jump translations (iR3000ARegs.cpp).
void iopRecBEQ();
void iopRecBNE();
void iopRecBLEZ();
void iopRecBGTZ();
void iopRecBLTZ();
void iopRecBGEZ();
void iopRecBLTZAL();
void iopRecBGEZAL();
void iopRecJ();
void iopRecJAL();
void iopRecJR();
void iopRecJALR();

// The main translation table (iR3000ATables.cpp).
using IopRecTranslator = void (*)();
extern IopRecTranslator iopRecMainTable[64];

// Routines generated code calls (ms_abi).
void REC_CALL iopRecEventTest();
