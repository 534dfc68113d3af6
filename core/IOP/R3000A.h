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
