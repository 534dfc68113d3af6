// The micro instruction bodies and their dispatch tables, one complete set per unit. Every body
// takes no arguments and decodes its operands from its own unit's `code`; every slot without an
// instruction holds the one shared vuNoOp. VU1's XGKICK (T3 group 0, slot 0x1B) lives with its
// transfer (VU1XGKick.h); on VU0 that slot does nothing.
#pragma once

#include <cstdint>

using VUInstruction = void (*)();

// The shared body of every empty slot.
void vuNoOp();

// Dispatch tables of unit 0 and unit 1.
struct VUDispatchTables
{
	VUInstruction upper[64]; // upper word bits 0-5
	VUInstruction upperFD[4][32]; // bits 6-10, reached from upper slots 0x3C-0x3F
	VUInstruction lower[128]; // lower word bits 25-31
	VUInstruction lowerOP[64]; // bits 0-5, reached from lower slot 0x40
	VUInstruction lowerT3[4][32]; // bits 6-10, reached from LowerOP slots 0x3C-0x3F
};

extern const VUDispatchTables vu0Tables;
extern const VUDispatchTables vu1Tables;
