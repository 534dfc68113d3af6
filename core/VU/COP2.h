// VU0 as the EE's coprocessor 2: the decode of a COP2 instruction word down to the macro-mode
// tables (VUmacro.h), the moves between the EE's registers and VU0's (QMFC2, QMTC2, CFC2, CTC2),
// the branches on VU1's running state (BC2F, BC2T, BC2FL, BC2TL) and the micro-program calls
// (VCALLMS, VCALLMSR). Every handler takes nothing and works on the EE register file (cpuRegs,
// its instruction word and GPRs, the PC already past the instruction) and VU0's record; before it
// touches VU0 it brings a running VU0 program up to the EE's time, or to its end where it must.
//
// LQC2 and SQC2 go through the EE's virtual TLB and belong to the EE interpreter's load and store
// rows; the EE interpreter also reaches cop2Table from its opcode 0x12.
#pragma once

#include <cstdint>

using Cop2Handler = void (*)();

// Indexed by bits 21-25 (rs): 1 QMFC2, 2 CFC2, 5 QMTC2, 6 CTC2, 8 cop2BranchDispatch, 16-31
// cop2SpecialDispatch; the rest do nothing.
extern const Cop2Handler cop2Table[32];
// Indexed by bits 16-20 (rt): 0 BC2F, 1 BC2T, 2 BC2FL, 3 BC2TL; the rest do nothing.
extern const Cop2Handler cop2BranchTable[32];

void cop2QMFC2();
void cop2CFC2();
void cop2QMTC2();
void cop2CTC2();
void cop2BC2F();
void cop2BC2T();
void cop2BC2FL();
void cop2BC2TL();
// VCALLMS starts VU0 at the 15-bit immediate (bits 6-20), VCALLMSR at CMSAR0; both finish VU0's
// running program first. Translated code calls them too.
void cop2VCALLMS();
void cop2VCALLMSR();

void cop2BranchDispatch();
// Runs a running VU0 program to its end, then the macro operation of bits 0-5.
void cop2SpecialDispatch();

// The taken BC2 branch: the EE interpreter's branch (runs the delay slot, continues at the
// target), installed by the EE interpreter. Without it the PC is only moved to the target.
void cop2SetBranchHandler(void (*branch_to)(uint32_t target));
