// The cycle account of a vector unit's four pipelines (FMAC, FDIV, EFU, IALU): operand stalls
// that move the unit's cycle forward, the delayed write-back of the flags, Q and P when an entry
// retires, and the flush at the end of a program. The interpreter step calls these in a fixed
// order: stall tests and retirement before the pair runs, issue after it ran.
#pragma once

#include "core/VU/VU.h"
#include "core/VU/VUusage.h"

// Stall for the VF operands of the upper instruction (FMAC only).
void vuStallForUpperOperands(VURegisters& vu, const VURegUsage& upper);
// Stall for the lower instruction's operands and for the unit it needs.
void vuStallForLowerOperands(VURegisters& vu, const VURegUsage& lower);
// Retires what is complete at the current cycle; on VU1 also advances a running transfer.
void vuRetirePipelines(VURegisters& vu);
// Starts the FMAC entry of this step.
void vuOpenFmacEntry(VURegisters& vu);
// Enters the pair's instructions into the pipelines.
void vuIssueUpper(VURegisters& vu, const VURegUsage& upper);
void vuIssueLower(VURegisters& vu, const VURegUsage& lower);
// Retires everything in flight, moving the cycle to the latest completion time.
void vuFlushPipelines(VURegisters& vu);
