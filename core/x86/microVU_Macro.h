// COP2 macro mode: VU0 instructions in EE code translated by microVU0's op routines over the EE
// recompiler's register cache (microVU_Macro.cpp), and the COP2 translations that reach them
// (iR5900COP2.cpp).
#pragma once

#include <cstdint>

// Mode bits of a macro instruction.
enum : uint32_t
{
	MacroReadsQ = 0x01,
	MacroWritesQ = 0x02,
	MacroLowerGuarded = 0x04, // the analysis first; nothing is emitted for a NOP
	MacroWritesClip = 0x08,
	MacroWritesFlags = 0x10, // status and MAC
};

// Set-up before and tear-down after the op routine of one macro instruction (translation time).
void mVUMacroBegin(uint32_t mode);
void mVUMacroEnd(uint32_t mode);

// Translates the macro instruction of cpuRegs.code at a SPECIAL1 index (bits 0-5) or a SPECIAL2
// index ((bits 6-10) x 4 + bits 0-1); false for an undefined one, which emits nothing.
bool recCOP2MacroSpecial1(uint32_t index);
bool recCOP2MacroSpecial2(uint32_t index);

// The COP2 translations (iR5900COP2.cpp): the decode of the COP2 word, the bad-opcode report, the
// moves, branches, micro-program calls and quadword loads and stores.
void recCOP2();
void recCOP2_BC2();
void recCOP2_SPECIAL1();
void recCOP2_SPECIAL2();
void recCOP2_Unknown();
void recQMFC2();
void recCFC2();
void recQMTC2();
void recCTC2();
void recBC2F();
void recBC2T();
void recBC2FL();
void recBC2TL();
void recVCALLMS();
void recVCALLMSR();
void recLQC2();
void recSQC2();
