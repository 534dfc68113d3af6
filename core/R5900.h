// R5900: the Emotion Engine's execution providers. Whatever executes EE code (the interpreter, the
// recompiler or the GS dump replayer) is reached through one table of eight operations, and one
// process-wide pointer names the table in use.
//
// Stand-in: only the provider table and its selection exist; there is no register file, cpuReset
// resets nothing and there is no interpreter.
#pragma once

#include <cstdint>

struct R5900Cpu
{
	// Reserves the provider's resources (code area, lookup tables); once, at CPU-thread start-up.
	void (*Reserve)();
	// Releases what Reserve took; at CPU-thread shut-down.
	void (*Shutdown)();
	// Forgets all execution state before a new run.
	void (*Reset)();
	// Executes one step (one instruction, or one replayed packet).
	void (*Step)();
	// Executes until an exit is requested, then returns.
	void (*Execute)();
	// Asks Execute to return as soon as the machine state is consistent. Safe from other threads.
	void (*ExitExecution)();
	// Abandons the instruction being executed.
	void (*CancelInstruction)();
	// Drops translated code for a range of guest addresses (start address, size in 32-bit words).
	void (*Clear)(uint32_t address, uint32_t size);
};

// The provider in use; null while none is installed.
// Written by the CPU thread when it picks providers; other threads read it only through
// std::atomic_ref (a stop request asks the active provider to leave its loop).
extern R5900Cpu* eeActiveCpu;

// The interpreter's table. Stand-in: no EE code can run yet, so its Execute stops the VM.
extern R5900Cpu eeInterpreterCpu;

// Puts the EE CPU into its power-on state. Stand-in: there is no EE register file yet.
void cpuReset();
