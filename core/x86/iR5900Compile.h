// The EE recompiler's block compiler: recRecompile finds where a block ends, analyses it, protects it
// against changes of its own code, compiles its instructions one by one and emits its end (the cycle
// update, the event test and the jump to the next block). The instruction step compiles one guest
// instruction, delay slots included; the flush rules say what every translation writes back before
// it calls host code. Compile-time state only, CPU thread only.
#pragma once

#include "common/emitter/x86emitter.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/x86/iR5900.h"

#include <cstdint>

class TraceLogSource;

// Flush flags of recFlushForCall.
enum : uint32_t
{
	RecFlushConstants = 0x001,
	RecFlushWritebackXMM = 0x002,
	RecFlushFreeXMM = 0x004,
	RecFlushWritebackX86 = 0x020,
	RecFlushFreeTempX86 = 0x040,
	RecFlushFreeGuestX86 = 0x080,
	RecFlushFreeVU0 = 0x100,
	RecFlushPC = 0x200,
	RecFlushCode = 0x800,

	RecFlushBlockEnd = 0x1FF, // everything but PC and code
	RecFlushDebugCall = 0x3FF, // everything and the PC
	RecFlushInterpreterCall = 0xFFF, // everything, PC and code
};

// --- Compile state ------------------------------------------------------------------------------

extern uint32_t recCompilePC; // the next instruction; advanced before a translation runs
extern uint32_t recBlockEnd; // exclusive
extern uint32_t recBranchTarget; // static target found by the end search; 0xFFFFFFFF when none
extern uint32_t recBlockCycles; // unscaled, in eighths of a cycle
extern bool recBlockIsIdleLoop;
extern RecBlockRecord* recCurBlockRecord;
extern bool recBlockVU0Synced;
extern const uint32_t* recCurCodePtr; // host pointer to the guest word being compiled
extern bool recInDelaySlot;
// How the code goes on after the delay slot being compiled, for the slot's exits through its
// interpreter routine: the branch taken to recSlotTarget (a constant), taken to a register jump's
// target (held in EE GPR recSlotTarget, or in the jump-target writeback), not taken (the slot then
// runs as an ordinary instruction, and an exception in it is no delay slot's), or not known yet (a
// slot compiled ahead of its conditional branch).
enum class RecSlotPath : uint8_t
{
	TakenToConst,
	TakenToGpr,
	TakenToWriteback,
	NotTaken,
	Undecided,
};
extern RecSlotPath recSlotPath;
extern uint32_t recSlotTarget;
extern bool recMayRaiseException;
extern bool recPCStored;
extern bool recCodeStored;

// The "EErecPerf" trace source while it is switched on, else null.
const TraceLogSource* recPerfTrace();

// --- Block ends and calls -----------------------------------------------------------------------

// Scaled EE cycles of c eighths under "EECycleRate" (at least 1), and the eighths it leaves.
uint32_t recScaleCycles(uint32_t c, int rate, uint32_t* remainder = nullptr);
// recBlockCycles converted; only the remainder stays.
uint32_t recScaleBlockCycles();
void recEmitEventTestAndLink(uint32_t target);
void recEmitJumpToConst(uint32_t target);
// The target is in EAX.
void recEmitRegisterJumpTail();
void recCallWithEventTest(const void* f);
void recCallWithFullFlush(const void* f);
// Abandons the interpreter routine running for the instruction (does not return), or returns false
// when none is running.
bool recCancelInterpreterRoutine();
// Code beside the fast path of the instruction being compiled, for the cases its interpreter routine
// decides (an overflow exception, a misaligned access that is abandoned): everything cached is
// written back, the routine runs and the block is left through the event test (for the branch's
// target when the routine completes the slot of a taken branch without an exception). The compile
// state is the same afterwards; the caller jumps over this code on the fast path.
void recEmitInterpreterExit();
// The EE cycle counter brought up to date within the block: cpuRegs.cycle and RCX hold it after.
void recEmitCycleUpdate();

// --- The step -----------------------------------------------------------------------------------

void recCompileNextInst(bool delaySlot, bool swapped);
// The delay slot at recCompilePC, compiled in its place on the given path.
void recCompileDelaySlot(RecSlotPath path, uint32_t target = 0);
// alwaysTaken: the branch is a register jump, whose target is regA. A conditional branch's slot that
// may raise an overflow keeps its place: whether the exception is the slot's depends on the branch.
bool recSwapDelaySlotIfSafe(uint32_t regA, uint32_t regB, uint32_t regC, bool allowLoadStore, bool alwaysTaken = false);
void recSaveCompileState();
void recRestoreCompileState();
void recFlushForCall(uint32_t flags);
void recFlushAllRegs();
void recMoveGPRtoReg(x86Emitter::RegOperand dst32, int gpr, bool allowPreload = true);
void recMoveGPRtoReg64(x86Emitter::RegOperand dst64, int gpr, bool allowPreload = true);
// A store of the low 32 bits of a GPR; the operand must not be addressed through RAX.
void recStoreGPRtoMem(const x86Emitter::IndirectOperand& mem32, int gpr);

// The translation of an instruction word, or null when it still runs on its interpreter routine.
using RecTranslation = void (*)();
RecTranslation recLookupTranslation(uint32_t word);

// --- Debugger hooks -----------------------------------------------------------------------------

uint32_t recBreakpointNeeded(uint32_t address);
uint32_t recMemBreakpointNeeded(uint32_t address);
void REC_CALL recCheckBreakpoint();
void REC_CALL recClearSkipFirst();
// The debugger's address form of an access (generated memory checks compare it).
uint32_t REC_CALL recStandardizeAddress(uint32_t address);
// A memory check the access at cpuRegs.pc meets: stops the EE when its condition holds.
void REC_CALL recCheckMemBreakpoint(uint32_t index);

// --- Translations -------------------------------------------------------------------------------

void recJ();
void recJAL();
void recJR();
void recJALR();
void recBEQ();
void recBNE();
void recBEQL();
void recBNEL();
void recBLEZ();
void recBGTZ();
void recBLEZL();
void recBGTZL();
void recBLTZ();
void recBGEZ();
void recBLTZL();
void recBGEZL();
void recBLTZAL();
void recBGEZAL();
void recBLTZALL();
void recBGEZALL();

void recMFSA();
void recMTSA();
void recMTSAB();
void recMTSAH();
void recSYSCALL();
void recBREAK();
void recTrap(); // the twelve trap instructions
void recEmitCondBranchTail(uint32_t target, int32_t* notTakenJump, bool likely, bool delaySlotSwapped);

// The integer, multiply and divide, load and store, MMI and COP0 translations of a word (in their
// own files), or null.
RecTranslation recLookupIntegerTranslation(uint32_t word);
RecTranslation recLookupMemoryTranslation(uint32_t word);
RecTranslation recLookupMMITranslation(uint32_t word);
RecTranslation recLookupCOP0Translation(uint32_t word);
RecTranslation recLookupCOP2Translation(uint32_t word);
// The FPU translations (iR5900FPU.cpp), or null.
RecTranslation recLookupFPUTranslation(uint32_t word);
