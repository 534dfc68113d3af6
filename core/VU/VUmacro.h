// VU0 macro mode: single VU0 instructions in the EE's instruction stream (COP2 with the CO bit).
// Each table entry runs the micro-mode operation of the same instruction on VU0, with the EE's
// instruction word as VU0's `code`, and then publishes its flags and Q at once (no pipeline,
// no cycles): status and MAC for the FMAC arithmetic, the clip flag for CLIP, Q and the divider's
// status bits for DIV, SQRT and RSQRT. Entries without an instruction change nothing at all.
#pragma once

#include <cstdint>

using VUMacroOp = void (*)();

// Indexed by instruction bits 0-5. 0x38 VCALLMS, 0x39 VCALLMSR, 0x3C-0x3F cop2Special2Dispatch.
extern const VUMacroOp cop2Special1Table[64];
// Indexed by (bits 6-10) * 4 + bits 0-1; everything from 0x44 does nothing.
extern const VUMacroOp cop2Special2Table[128];

void cop2Special2Dispatch();
