// The IOP recompiler's block compiler, shared by its three parts: the code area and dispatch
// (iR3000A.cpp), the register cache with the constants, the liveness pass, delay slots and branches
// (iR3000ARegs.cpp), and the instruction translations (iR3000ATables.cpp). Compile-time state only,
// CPU thread only.
#pragma once

#include "core/InstructionFields.h"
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
inline uint32_t iopRecRs() { return InstructionFields::Rs(iopRegs.opcode); }
inline uint32_t iopRecRt() { return InstructionFields::Rt(iopRegs.opcode); }
inline uint32_t iopRecRd() { return InstructionFields::Rd(iopRegs.opcode); }
inline uint32_t iopRecSa() { return InstructionFields::Sa(iopRegs.opcode); }
inline uint32_t iopRecImm() { return static_cast<uint32_t>(InstructionFields::Imm(iopRegs.opcode)); }
inline uint32_t iopRecImmU() { return InstructionFields::ImmU(iopRegs.opcode); }

// --- Register cache -----------------------------------------------------------------------------

// The word the operand templates hand to an instruction's code: which operands are in host
// registers, and which registers those are. An operand without its bit is in iopRegs (or known).
enum : uint32_t
{
	IopInfoS = 0x04, // rs in a host register
	IopInfoT = 0x08, // rt (the destination of the immediate forms)
	IopInfoD = 0x10, // rd
	IopInfoLO = 0x40,
	IopInfoHI = 0x80,
};
extern uint32_t iopRecInfo;
inline uint32_t iopRecInfoReg(int host, int shift) { return host >= 0 ? static_cast<uint32_t>(host) << shift : 0; }

// Template flags of the translators; only this one changes what the templates do.
enum : uint32_t
{
	IopTemplateNoRename = 0x8000, // the destination must not take over a source's host register
};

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
// Hands from's host register (fromHost) over to to, when from is not needed after this
// instruction: from's value reaches iopRegs first, to's own host copy is dropped. The host
// register, or -1 when refused (to is from or other, from has no host register, NoRename).
int iopRecTryRenameReg(uint32_t to, uint32_t from, int fromHost, uint32_t other, uint32_t flags);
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
