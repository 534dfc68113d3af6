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

// The macro instructions by their SPECIAL1 index (bits 0-5) and SPECIAL2 index ((bits 6-10) x 4 +
// bits 0-1). VCALLMS, VCALLMSR and the SPECIAL2 rows of SPECIAL1 are the COP2 dispatch's own.
#define COP2_SPECIAL1_MACROS(X) \
	X(VADDx, 0) X(VADDy, 1) X(VADDz, 2) X(VADDw, 3) X(VSUBx, 4) X(VSUBy, 5) X(VSUBz, 6) X(VSUBw, 7) \
	X(VMADDx, 8) X(VMADDy, 9) X(VMADDz, 10) X(VMADDw, 11) X(VMSUBx, 12) X(VMSUBy, 13) X(VMSUBz, 14) \
	X(VMSUBw, 15) X(VMAXx, 16) X(VMAXy, 17) X(VMAXz, 18) X(VMAXw, 19) X(VMINIx, 20) X(VMINIy, 21) \
	X(VMINIz, 22) X(VMINIw, 23) X(VMULx, 24) X(VMULy, 25) X(VMULz, 26) X(VMULw, 27) X(VMULq, 28) \
	X(VMAXi, 29) X(VMULi, 30) X(VMINIi, 31) X(VADDq, 32) X(VMADDq, 33) X(VADDi, 34) X(VMADDi, 35) \
	X(VSUBq, 36) X(VMSUBq, 37) X(VSUBi, 38) X(VMSUBi, 39) X(VADD, 40) X(VMADD, 41) X(VMUL, 42) X(VMAX, 43) \
	X(VSUB, 44) X(VMSUB, 45) X(VOPMSUB, 46) X(VMINI, 47) X(VIADD, 48) X(VISUB, 49) X(VIADDI, 50) \
	X(VIAND, 52) X(VIOR, 53)

#define COP2_SPECIAL2_MACROS(X) \
	X(VADDAx, 0) X(VADDAy, 1) X(VADDAz, 2) X(VADDAw, 3) X(VSUBAx, 4) X(VSUBAy, 5) X(VSUBAz, 6) \
	X(VSUBAw, 7) X(VMADDAx, 8) X(VMADDAy, 9) X(VMADDAz, 10) X(VMADDAw, 11) X(VMSUBAx, 12) X(VMSUBAy, 13) \
	X(VMSUBAz, 14) X(VMSUBAw, 15) X(VITOF0, 16) X(VITOF4, 17) X(VITOF12, 18) X(VITOF15, 19) X(VFTOI0, 20) \
	X(VFTOI4, 21) X(VFTOI12, 22) X(VFTOI15, 23) X(VMULAx, 24) X(VMULAy, 25) X(VMULAz, 26) X(VMULAw, 27) \
	X(VMULAq, 28) X(VABS, 29) X(VMULAi, 30) X(VCLIP, 31) X(VADDAq, 32) X(VMADDAq, 33) X(VADDAi, 34) \
	X(VMADDAi, 35) X(VSUBAq, 36) X(VMSUBAq, 37) X(VSUBAi, 38) X(VMSUBAi, 39) X(VADDA, 40) X(VMADDA, 41) \
	X(VMULA, 42) X(VSUBA, 44) X(VMSUBA, 45) X(VOPMULA, 46) X(VNOP, 47) X(VMOVE, 48) X(VMR32, 49) \
	X(VLQI, 52) X(VSQI, 53) X(VLQD, 54) X(VSQD, 55) X(VDIV, 56) X(VSQRT, 57) X(VRSQRT, 58) X(VWAITQ, 59) \
	X(VMTIR, 60) X(VMFIR, 61) X(VILWR, 62) X(VISWR, 63) X(VRNEXT, 64) X(VRGET, 65) X(VRINIT, 66) \
	X(VRXOR, 67)

// One translation routine per macro instruction (recVADDx, ..., recVRXOR).
#define COP2_DECLARE_MACRO(name, index) void rec##name();
COP2_SPECIAL1_MACROS(COP2_DECLARE_MACRO)
COP2_SPECIAL2_MACROS(COP2_DECLARE_MACRO)
#undef COP2_DECLARE_MACRO

// Translates the macro instruction of cpuRegs.code at a SPECIAL1 or SPECIAL2 index; false for an
// undefined one, which emits nothing.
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
