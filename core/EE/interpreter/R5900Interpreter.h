// The R5900 interpreter: the EE execution provider that fetches one instruction at a time through the
// virtual TLB, charges its cost and runs its body. Time advances at branches: a taken branch runs its
// delay slot, turns the accumulated cost into EE cycles and runs the event test.
//
// The loop is left only through a jump buffer (an exit request leaves the loop, a cancelled
// instruction restarts it at pc), so no frame between the loop and an instruction body may hold an
// object that needs destroying while it calls something that can exit or cancel (memory accesses,
// exceptions, the event test).
#pragma once

#include "common/JumpBuffer.h"

#include <atomic>
#include <cstdint>
#include <string>

// Target of the last taken branch that completed (the idle-loop skip compares with it).
extern uint32_t intLastBranchTarget;
// Set by an exit request that cannot leave at once; the loop leaves after the next event test.
extern std::atomic<bool> intExitRequested;

// What the interpreter asks of the virtual machine while the BIOS boots a program, and of the data
// cache. The VM manager installs them; a null entry answers as a VM that has booted its program and
// runs without the data cache.
struct R5900InterpreterHooks
{
	bool (*has_booted_elf)() = nullptr;
	uint32_t (*get_elf_entry_point)() = nullptr;
	void (*on_elf_entry_point_reached)() = nullptr;
	bool (*is_fast_boot_in_progress)() = nullptr;
	// The BIOS loader's entry points (launch arguments for fast boot); intInstall sets this library's.
	void (*eeload_hook)() = nullptr;
	void (*eeload_hook2)() = nullptr;
	// What fast boot asks of the VM: give fast boot up; the host ELF being booted (empty: none); the
	// disc's boot ELF and its kind (2 for a PS2 disc; null: no disc); the ELF the loader starts.
	void (*disable_fast_boot)() = nullptr;
	std::string (*get_host_elf_path)() = nullptr;
	int (*get_disc_boot_elf)(std::string* path) = nullptr;
	void (*on_elf_loading)(std::string name) = nullptr;
	// Whether the data cache is emulated, and its write-back of every dirty line.
	bool (*dcache_in_use)() = nullptr;
	void (*dcache_flush_all)() = nullptr;
};
extern R5900InterpreterHooks intHooks;

// The BIOS loader's main and exec addresses found while booting (0 after cpuReset).
extern uint32_t eeloadMainAddress;
extern uint32_t eeloadExecAddress;

// Fills eeInterpreterCpu with the interpreter's operations and cpuReset's hook with this library's
// resets. Installing again changes nothing.
void intInstall();

// Branch to target from outside the interpreter's own branch instructions (COP0 and FPU branches, VU
// macro mode): runs the delay slot; the cycle update and event test follow only when the interpreter
// is the active provider.
void cpuInterpBranchTo(uint32_t target);

// The event test followed by the exit check.
void intRunEventTest();

namespace R5900::Interpreter
{
	// The interpreter's fetch-and-execute step: one instruction at pc.
	void ExecuteOne();
	// The interpreter's own branch routine.
	void BranchTo(uint32_t target);
} // namespace R5900::Interpreter
