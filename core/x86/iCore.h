// The register cache of the recompilers: while a block is translated it decides which guest
// register lives in which host register. One slot per host general register (x86regs) and one per
// XMM register (xmmregs) tell what guest value the register holds, whether it is newer than the
// guest register's home (dirty), whether the instruction being translated needs it and how recently
// it was used. The cache emits the loads and stores between host registers and homes and nothing
// else; it is compile-time state only. The EE recompiler, the IOP recompiler and microVU's macro
// mode use the same tables, one at a time, on the CPU thread.
//
// Host registers: rax, rcx and rdx are never handed out (rax is the scratch and result register of
// memory accesses and constant stores, rcx and rdx the argument registers); rbx holds the emitter's
// base data pointer while one is set; rbp holds the fast-memory base and r8 stays free for the page
// lookups while fast memory is in use.
#pragma once

#include "common/emitter/x86emitter.h"
#include "core/x86/iR5900Analysis.h"

#include <cstdint>

enum X86SlotType : uint8_t
{
	X86SlotTemp = 0,
	X86SlotEEGpr = 1, // low 64 bits of an EE GPR (32 HI, 33 LO)
	X86SlotFpuControl = 2,
	X86SlotVuInt = 3, // VU0 VI register (negative: microVU macro-mode temporaries)
	X86SlotEEPcWriteback = 4,
	X86SlotIopGpr = 5,
	X86SlotIopPcWriteback = 6,
};

enum XmmSlotType : uint8_t
{
	XmmSlotTemp = 0,
	XmmSlotEEGpr = 1, // a whole 128-bit EE GPR
	XmmSlotFpuReg = 6,
	XmmSlotFpuAcc = 7,
	XmmSlotVuVector = 8, // VU0 VF n, 32 ACC, 33 I
};

enum : uint8_t
{
	SlotModeRead = 1,
	SlotModeWrite = 2, // dirty: newer than the home
	SlotModeCalleeSaved = 0x20, // request only: a register host calls preserve
	SlotModeAvoidMicroVU = 0x40, // request: none of the registers microVU keeps for itself
};

enum : int
{
	SlotReleaseFree = 0,
	SlotReleaseFlush = 1,
	SlotReleaseFlushAndFree = 2,
	SlotReleaseDiscard = 3,
};

struct x86RegSlot
{
	uint8_t inuse;
	int8_t reg;
	uint8_t mode;
	uint8_t needed;
	uint8_t type;
	uint16_t counter;
};

struct xmmRegSlot
{
	uint8_t inuse;
	int8_t reg;
	uint8_t type;
	uint8_t mode;
	uint8_t needed;
	uint16_t counter;
};

extern x86RegSlot x86regs[16];
extern uint16_t x86AllocCounter;
extern uint32_t x86RoundRobin;
extern xmmRegSlot xmmregs[16];
extern uint16_t xmmAllocCounter;

// The analysis record of the instruction being translated; null reads as "nothing used later".
extern EEInstInfo* recCurInstInfo;

// The EE constant state: known low 64 bits of the GPRs, which are known, which are stored.
extern uint64_t recConstValues[32];
extern uint32_t recConstMask;
extern uint32_t recConstFlushedMask;

// The IOP recompiler's constant state, and the homes of its slots (its register file). Until the
// IOP recompiler installs its own, the homes are the cache's placeholder words.
extern uint32_t psxConstValues[32];
extern uint32_t psxConstMask;
extern uint32_t psxConstFlushedMask;
extern uint32_t* recIopGPRHome; // 32 words
extern uint32_t* recIopPcWritebackHome;

// microVU's side of macro mode: which host registers it keeps, and the notifications when the cache
// drops a slot of one of its registers.
bool mVUIsReservedX86reg(int reg);
void mVUMacro_ClearGPRMapping(int reg);
void mVUMacro_ClearXMMMapping(int reg);

// A memory operand for host data that never truncates its address: RIP-relative, relative to the
// base register, or through the scratch register loaded with the address.
x86Emitter::IndirectOperand recHostMem(const void* ptr, int size, x86Emitter::RegOperand scratch = x86Emitter::rax);

// The home of EE GPR n in cpuRegs (32 HI and 33 LO follow the 32 GPRs).
void* recGPRHome(int gpr);

// Whether fast memory is in use for code translated now.
bool recFastmemInUse();

// --- x86 side -----------------------------------------------------------------------------------

void _initX86regs();
bool _isAllocatableX86reg(int reg);
int _getFreeX86reg(int mode);
int _allocX86reg(int type, int reg, int mode);
int _checkX86reg(int type, int reg, int mode);
bool _hasX86reg(int type, int reg, int required_mode = 0);
int _checkOrAllocGPRtoX86reg(int gpr, int mode);
int _checkOrAllocVItoX86reg(int vi, int mode);
void _markNeededGPRtoX86reg(int gpr);
void _markNeededPSXtoX86reg(int gpr);
void _markNeededX86reg(int type, int reg);
void _writebackX86reg(int x86reg);
void _releaseX86reg(int x86reg);
void _releaseX86regOperand(const x86Emitter::RegOperand& reg);
void _discardX86reg(int x86reg);
void _releaseGPRtoX86reg(int gpr, int kind);
void _releasePSXtoX86reg(int gpr, int kind);
void _writebackAllX86regs();
void _clearNeededX86regs();
void _flushConstReg(int gpr);
void _writebackConstRegs(bool forget);

// --- XMM side -----------------------------------------------------------------------------------

void _initXMMregs();
int _getFreeXMMreg(uint32_t limit = 16);
int _allocTempXMMreg();
int _checkXMMreg(int type, int reg, int mode);
bool _hasXMMreg(int type, int reg, int required_mode = 0);
int _allocGPRtoXMMreg(int gpr, int mode);
int _allocFPtoXMMreg(int fpr, int mode);
int _allocFPACCtoXMMreg(int mode);
int _allocVFtoXMMreg(int vf, int mode);
int _checkOrAllocGPRtoXMMreg(int gpr, int mode);
int _checkOrAllocFPtoXMMreg(int fpr, int mode);
void _assignXMMslot(int xmmreg, int type, int reg, int mode, bool free_first);
void _markNeededGPRtoXMMreg(int gpr);
void _markNeededFPtoXMMreg(int fpr);
void _markNeededFPACCtoXMMreg();
void _writebackXMMreg(int xmmreg);
void _flushXMMreg(int xmmreg);
void _writebackAllXMMregs();
void _releaseXMMreg(int xmmreg);
void _discardXMMreg(int xmmreg);
void _releaseVFXMMregs();
void _releaseGPRtoXMMreg(int gpr, int kind);
void _releaseFPtoXMMreg(int fpr, int kind);
void _clearNeededXMMregs();
