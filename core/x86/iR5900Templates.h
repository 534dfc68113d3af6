// Constant propagation and the operand templates of the EE recompiler's translations. While a block
// is translated the recompiler tracks which GPRs hold values known at compile time (their low 64
// bits; the upper halves always live in cpuRegs or an XMM slot). A template looks at which operands
// are constant, which are cached in host registers and which the analysis says are needed again,
// allocates host registers (giving a dying source's register to the destination where it can) and
// calls exactly one of the translation's code generators with the operand info word.
#pragma once

#include "core/x86/iCore.h"

#include <cstdint>

// Operand flags of the templates.
enum : int
{
	RecOpReadLO = 0x0001,
	RecOpReadHI = 0x0002,
	RecOpWriteLO = 0x0004,
	RecOpWriteHI = 0x0008,
	RecOpWriteD = 0x0010,
	RecOpReadD = 0x0020,
	RecOpReadS = 0x0040,
	RecOpReadT = 0x0080,
	RecOpReadACC = 0x0200,
	RecOpWriteACC = 0x0400,
	RecOp64Bit = 0x1000,
	RecOpForceS = 0x2000,
	RecOpForceT = 0x4000,
	RecOpNoRename = 0x8000,
};

// The operand info word handed to the code generators.
enum : int
{
	RecInfoXMM = 0x0002,
	RecInfoS = 0x0004, // register in bits 8-11
	RecInfoT = 0x0008, // bits 12-15
	RecInfoD = 0x0010, // bits 16-19
	RecInfoLO = 0x0040, // LO, or the FPU accumulator: bits 20-23
	RecInfoHI = 0x0080, // bits 24-27
};

constexpr int RecInfoRegS(int info) { return (info >> 8) & 15; }
constexpr int RecInfoRegT(int info) { return (info >> 12) & 15; }
constexpr int RecInfoRegD(int info) { return (info >> 16) & 15; }
constexpr int RecInfoRegLO(int info) { return (info >> 20) & 15; }
constexpr int RecInfoRegACC(int info) { return (info >> 20) & 15; }
constexpr int RecInfoRegHI(int info) { return (info >> 24) & 15; }

using RecCodeGenerator = void (*)(int info);

inline bool recIsConst(int gpr)
{
	return gpr >= 0 && gpr < 32 && (recConstMask & (1u << gpr));
}

// Forgets that reg is known.
void recClearConst(int reg);
// Stores a known value first with flush; then forgets it and releases both cached copies (written
// back when dirty).
void recDeleteGPR(int reg, bool flush);
// Forgets reg and drops its cached copies without writing them back: the guest value is about to
// be written by code that bypasses the cache.
void recInvalidateGPR(int reg);
// Stores a pending constant and writes dirty copies back; with release the copies are freed and the
// constant forgotten.
void recFlushGPR(int reg, bool release);
// Gives the x86 register regs, which holds rs, to the destination rd when rs dies here; -1 when it
// cannot.
int recTryRenameToDest(int rd, int rs, int regs, int rt, int flags);

// rd = rs op rt.
void recCompileRdRsRt(RecCodeGenerator const_code, RecCodeGenerator const_s_code, RecCodeGenerator const_t_code,
	RecCodeGenerator general_code, int flags);
// rt = rs op immediate.
void recCompileRtRsImm(RecCodeGenerator const_code, RecCodeGenerator general_code, int flags);
// rd = rt op shift amount.
void recCompileRdRtSa(RecCodeGenerator const_code, RecCodeGenerator general_code, int flags);
// 128-bit operands in XMM registers; returns the info word.
int recAllocXMMOperands(int flags);
// COP1 operands in XMM registers; returns the info word for the generator.
int recAllocFPUOperandsInfo(int flags);

template <typename Generator>
auto recAllocFPUOperands(Generator generator, int flags)
{
	return generator(recAllocFPUOperandsInfo(flags));
}
