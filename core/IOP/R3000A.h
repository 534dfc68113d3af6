// The I/O processor's register file, its reset, exception entry and event scheduler, and the
// execution providers (interpreter, recompiler) that run it. Every device on the IOP side times its
// work with the events below and raises interrupts that the event test hands to the CPU.
#pragma once

#include <cstddef>
#include <cstdint>

// One plain record of fixed layout: saved whole in a save state's "cpuRegs" section.
struct IopRegisters
{
	uint32_t gpr[34]; // r0-r31, hi, lo
	uint32_t cop0[32]; // 12 Status, 13 Cause, 14 EPC, 15 PRid
	uint32_t gteData[32];
	uint32_t gteControl[32];
	uint32_t pc; // next instruction to fetch
	uint32_t opcode; // instruction being executed
	uint64_t cycle; // IOP cycles
	uint32_t pendingEvents; // bit n while event n is scheduled
	uint32_t pcWriteback;
	uint64_t nextEventCycle; // when psxEventTest is next due
	int32_t breakCycles; // EE cycles taken from the running budget by the EE side
	int32_t eeCycleBudget; // EE cycles left in the current RunCycles; negative when ahead
	uint32_t ps1CycleRemainder; // 0-146
	uint32_t reserved;
	uint64_t eventStart[32];
	int32_t eventDelay[32];
};
static_assert(sizeof(IopRegisters) == 952);
static_assert(offsetof(IopRegisters, cop0) == 0x088);
static_assert(offsetof(IopRegisters, gteData) == 0x108);
static_assert(offsetof(IopRegisters, gteControl) == 0x188);
static_assert(offsetof(IopRegisters, pc) == 0x208);
static_assert(offsetof(IopRegisters, cycle) == 0x210);
static_assert(offsetof(IopRegisters, pendingEvents) == 0x218);
static_assert(offsetof(IopRegisters, nextEventCycle) == 0x220);
static_assert(offsetof(IopRegisters, breakCycles) == 0x228);
static_assert(offsetof(IopRegisters, ps1CycleRemainder) == 0x230);
static_assert(offsetof(IopRegisters, eventStart) == 0x238);
static_assert(offsetof(IopRegisters, eventDelay) == 0x338);

namespace IopCop0
{
	static constexpr uint32_t Status = 12;
	static constexpr uint32_t Cause = 13;
	static constexpr uint32_t EPC = 14;
	static constexpr uint32_t PRid = 15;
} // namespace IopCop0

namespace IopGpr
{
	static constexpr uint32_t v0 = 2;
	static constexpr uint32_t a0 = 4;
	static constexpr uint32_t a1 = 5;
	static constexpr uint32_t a2 = 6;
	static constexpr uint32_t a3 = 7;
	static constexpr uint32_t t1 = 9;
	static constexpr uint32_t sp = 29;
	static constexpr uint32_t ra = 31;
	static constexpr uint32_t hi = 32;
	static constexpr uint32_t lo = 33;
} // namespace IopGpr

alignas(16) extern IopRegisters iopRegs;

// The IOP events, bit n of pendingEvents.
enum IopEventId : uint32_t
{
	IopEvt_SIF2 = 0,
	IopEvt_Cdvd = 1,
	IopEvt_SIF0 = 2,
	IopEvt_SIF1 = 3,
	IopEvt_Dma11 = 4,
	IopEvt_Dma12 = 5,
	IopEvt_SIO = 6,
	IopEvt_Cdrom = 7,
	IopEvt_CdromRead = 8,
	IopEvt_CdvdRead = 9,
	IopEvt_CdvdSectorReady = 10,
	IopEvt_DEV9 = 11,
	IopEvt_USB = 12,
	IopEvt_Sio2InStep = 13,
	IopEvt_Sio2OutStep = 14,
	IopEvt_Count = 15,
};

// The handler of each event, called when it falls due. The IOP fills its own (DMA ends, DEV9 and
// USB interrupts); the SIF and the devices install theirs. A null entry does nothing.
extern void (*iopEventHandlers[IopEvt_Count])();

// The IOP clock: 36,864,000 Hz, 33,868,800 Hz in PS1 mode.
extern uint32_t iopClockHz;
static constexpr uint32_t IOP_CLOCK_PS2 = 36864000;
static constexpr uint32_t IOP_CLOCK_PS1 = 33868800;
// Asks the EE event test to run the IOP at once, even when the IOP is ahead; the test clears it.
extern bool iopRunRequested;
// Set while psxEventTest runs its event handlers.
extern bool iopEventTestActive;

struct R3000Cpu
{
	void (*Reserve)();
	void (*Reset)();
	// Runs the IOP for the given EE cycles; returns the EE cycles still owed (negative: ran ahead).
	int32_t (*RunCycles)(int32_t ee_cycles);
	void (*Clear)(uint32_t address, uint32_t size);
	void (*Shutdown)();
};
using IopCpuProvider = R3000Cpu;

// The provider in use; null while none is installed.
extern R3000Cpu* iopActiveCpu;

// The interpreter.
extern R3000Cpu iopInterpreter;
// A provider that runs nothing and hands every budget back (what a GS dump installs).
extern R3000Cpu iopNullCpu;

// Resets the register file, the hardware registers, the clock, the host files and the console.
void psxCpuReset();
// Exception entry: code is the Cause value of bits 0-6 (0x20 SYSCALL, 0x24 BREAK, 0 interrupt).
void psxException(uint32_t code, bool in_delay_slot);
void psxScheduleEvent(uint32_t id, int32_t delay);
void psxSetNextEventDelta(int32_t n);
void psxSetNextEventFrom(uint64_t start, int32_t n);
// 0 when the event is not pending, else the cycles already elapsed plus its whole delay.
uint32_t psxPendingEventCycles(uint32_t id);
void psxEventTest();
// Called after anything that may have raised an unmasked IOP interrupt.
void iopCheckInterruptLine();
// Hands the rest of the running budget back to the EE (it is accounted through breakCycles).
void iopGiveBackBudget();
// The IOP's next event in EE cycles: (294912000 / clock) x IOP cycles, clamped to the 32-bit range.
int32_t iopNextEventEECycles(int64_t iop_cycles, uint32_t iop_clock_hz);
// The EE cycles a block of IOP cycles took: 8 a cycle, 1280/147 in PS1 mode (remainder kept).
int32_t iopEECyclesOf(uint32_t iop_cycles);
// True while the interface configuration marks PS1 mode.
bool iopIsPS1Mode();

// At pc 0x1630 of the boot, when an extra module file is configured (EmuConfig.IrxPath, loaded into
// ROM at 0xBFFC0000) and the word at 0x20018 is 0x1F, writes that ROM address into the boot's
// module list at 0x20094. The interpreter calls it before each instruction, the recompiler before
// compiling a block at pc.
void iopInjectIrxHook(uint32_t pc);

// Switches the IOP into PS1 mode, keeping its cycle counter (the EE's SBUS control write).
void iopSwitchToPS1Mode();

// The interpreter's branch state: set while a taken branch's delay slot runs, cleared at the start
// of each block and set by every taken branch, and the target of the branch under way.
extern bool iopInDelaySlot;
extern bool iopBranchTaken;
extern uint32_t iopBranchTarget;
// The interpreter's RunCycles, and a taken branch (runs the delay slot, then the event test).
int32_t iopInterpRunCycles(int32_t ee_cycles);
void iopInterpBranch(uint32_t target);
// Runs the instruction in iopRegs.opcode through the interpreter's routine (the recompiler's
// fallback for the unaligned loads and stores and the geometry engine's instructions).
void iopInterpExecuteOpcode();
