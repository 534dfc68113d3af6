// The I/O processor's execution providers: a table of five operations, filled by the IOP
// interpreter and the IOP recompiler, and one process-wide pointer to the table in use.
//
// Stand-in: only the table and its selection exist; there is no IOP interpreter.
#pragma once

#include <cstdint>

struct R3000Cpu
{
	void (*Reserve)();
	void (*Reset)();
	// Runs the IOP for the given EE cycles; returns the cycles it ran ahead (negative) or behind.
	int32_t (*RunCycles)(int32_t ee_cycles);
	void (*Clear)(uint32_t address, uint32_t size);
	void (*Shutdown)();
};
using IopCpuProvider = R3000Cpu;

// The provider in use; null while none is installed.
extern R3000Cpu* iopActiveCpu;

// The interpreter's table. Stand-in: it runs nothing yet.
extern R3000Cpu iopInterpreter;

// Resets the IOP CPU and its hardware state. Of that state only the DMA channels, their interrupt
// flags and the pending events (iopDmaReset) exist in this build; the IOP register block, its PC
// (0xBFC00000) and its clock (36,864,000 Hz, fixed until the PS1 mode switch exists) join the reset
// with the IOP interpreter.
void psxCpuReset();
