// The vector units' number model on host IEEE singles: the operand rule applied to every value an
// FMAC instruction reads, the result check that stores a component and sets its MAC bits, the flag
// clear of unwritten components and the status summary.
//
// MAC flag: bits 0-3 zero, 4-7 sign, 8-11 underflow, 12-15 overflow; within each group x is the
// highest bit and w the lowest. Status flag: 0 Z, 1 S, 2 U, 3 O, 4 I, 5 D, 6-11 their sticky copies.
#pragma once

#include "core/VU/VU.h"

#include <cstdint>

// Component indices as the units name them.
enum VUComponent : int
{
	VU_X = 0,
	VU_Y = 1,
	VU_Z = 2,
	VU_W = 3,
};

// Zero and denormal operands become their signed zero; infinities and NaNs become the largest
// finite value of their sign while "vu0Overflow" is set (on both units).
uint32_t vuOperand(uint32_t value);

// The result check of one component: sets the component's four MAC bits in vu.macFlag and returns
// the pattern to store (clamped under the unit's overflow switch, denormals flushed to zero).
template <int c>
uint32_t vuMacResult(VURegisters& vu, uint32_t value);
// The same for a component known only at run time.
uint32_t vuMacResult(VURegisters& vu, int component, uint32_t value);

// Clears the four MAC bits of a component the instruction does not write.
void vuMacClear(VURegisters& vu, int component);

// Rewrites vu.statusFlag from vu.macFlag: bits 0-3 Z, S, U, O; the rest 0.
void vuStatusFromMac(VURegisters& vu);

// Singles as patterns and back; the host arithmetic of the units goes through these.
float vuAsFloat(uint32_t bits);
uint32_t vuAsBits(float value);
