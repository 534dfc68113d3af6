// R5900: the Emotion Engine's execution providers. Whatever executes EE code (the interpreter, the
// recompiler or the GS dump replayer) is reached through one table of eight operations, and one
// process-wide pointer names the table in use.
//
// The register file is one global block whose layout is fixed: save states hold it as a raw image
// and generated code addresses its fields at constant offsets. eeInterpreterCpu stops the VM when
// asked to execute until the EE library's interpreter fills it (intInstall).
#pragma once

#include <cstddef>
#include <cstdint>

// A 128-bit EE register: two 64-bit halves, little-endian.
union GPR_reg
{
	uint64_t UD[2];
	int64_t SD[2];
	uint32_t UL[4];
	int32_t SL[4];
	uint16_t US[8];
	int16_t SS[8];
	uint8_t UC[16];
	int8_t SC[16];
};
static_assert(sizeof(GPR_reg) == 16);

// Coprocessor 0 registers by number.
struct CP0regs
{
	uint32_t Index, Random, EntryLo0, EntryLo1, Context, PageMask, Wired, C0r7;
	uint32_t BadVAddr, Count, EntryHi, Compare, Status, Cause, EPC, PRId;
	uint32_t Config, C0r17, C0r18, C0r19, C0r20, C0r21, C0r22, C0r23;
	uint32_t Debug, Perf, C0r26, C0r27, TagLo, TagHi, ErrorEPC, C0r31;
};
static_assert(sizeof(CP0regs) == 32 * 4);

// Bits of Status and Cause the core tests.
namespace COP0Bits
{
	static constexpr uint32_t StatusIE = 1u << 0;
	static constexpr uint32_t StatusEXL = 1u << 1;
	static constexpr uint32_t StatusERL = 1u << 2;
	static constexpr uint32_t StatusIM_INTC = 1u << 10;
	static constexpr uint32_t StatusIM_DMAC = 1u << 11;
	static constexpr uint32_t StatusIM_Timer = 1u << 15;
	static constexpr uint32_t StatusEIE = 1u << 16;
	static constexpr uint32_t StatusBEV = 1u << 22;
	static constexpr uint32_t StatusDEV = 1u << 23;
	static constexpr uint32_t CauseIP_INTC = 1u << 10;
	static constexpr uint32_t CauseIP_DMAC = 1u << 11;
	static constexpr uint32_t CauseIP_Timer = 1u << 15;
	static constexpr uint32_t CauseBD = 1u << 31;
	static constexpr uint32_t ConfigDualIssue = 1u << 18;
} // namespace COP0Bits

struct R5900Registers
{
	GPR_reg GPR[32]; // zero, at, v0, v1, a0-a3, t0-t7, s0-s7, t8, t9, k0, k1, gp, sp, fp, ra
	GPR_reg HI;
	GPR_reg LO;
	CP0regs CP0;
	uint32_t sa;
	uint32_t reserved0;
	uint32_t pc;
	uint32_t code;
	uint32_t PCCR;
	uint32_t PCR0;
	uint32_t PCR1;
	uint32_t reserved1;
	int32_t eventDelay[32]; // per event slot: delay in EE cycles from its start
	uint64_t eventStart[32]; // per event slot: cycle at which it was scheduled
	uint64_t cycle;
	uint32_t pendingEvents; // bit n: slot n is scheduled
	uint32_t delaySlotActive;
	uint32_t reserved2;
	uint32_t reserved3;
	uint32_t stalledEvents; // bit n: the DMA channel of slot n is stalled
	uint32_t jumpTargetWriteback;
	uint64_t nextEventTest;
	uint64_t lastEventTest;
	uint64_t lastCountUpdate;
	uint64_t lastPerfUpdate[2];
};
static_assert(offsetof(R5900Registers, HI) == 0x200);
static_assert(offsetof(R5900Registers, LO) == 0x210);
static_assert(offsetof(R5900Registers, CP0) == 0x220);
static_assert(offsetof(R5900Registers, CP0.Status) == 0x220 + 12 * 4);
static_assert(offsetof(R5900Registers, sa) == 0x2A0);
static_assert(offsetof(R5900Registers, reserved0) == 0x2A4);
static_assert(offsetof(R5900Registers, pc) == 0x2A8);
static_assert(offsetof(R5900Registers, code) == 0x2AC);
static_assert(offsetof(R5900Registers, PCCR) == 0x2B0);
static_assert(offsetof(R5900Registers, PCR0) == 0x2B4);
static_assert(offsetof(R5900Registers, PCR1) == 0x2B8);
static_assert(offsetof(R5900Registers, reserved1) == 0x2BC);
static_assert(offsetof(R5900Registers, eventDelay) == 0x2C0);
static_assert(offsetof(R5900Registers, eventStart) == 0x340);
static_assert(offsetof(R5900Registers, cycle) == 0x440);
static_assert(offsetof(R5900Registers, pendingEvents) == 0x448);
static_assert(offsetof(R5900Registers, delaySlotActive) == 0x44C);
static_assert(offsetof(R5900Registers, reserved2) == 0x450);
static_assert(offsetof(R5900Registers, reserved3) == 0x454);
static_assert(offsetof(R5900Registers, stalledEvents) == 0x458);
static_assert(offsetof(R5900Registers, jumpTargetWriteback) == 0x45C);
static_assert(offsetof(R5900Registers, nextEventTest) == 0x460);
static_assert(offsetof(R5900Registers, lastEventTest) == 0x468);
static_assert(offsetof(R5900Registers, lastCountUpdate) == 0x470);
static_assert(offsetof(R5900Registers, lastPerfUpdate) == 0x478);
static_assert(sizeof(R5900Registers) == 1160);

struct R5900FpuRegisters
{
	uint32_t FPR[32]; // single-precision values as raw words
	uint32_t FCR[32];
	uint32_t ACC;
	uint32_t accFlag;
};
static_assert(offsetof(R5900FpuRegisters, FCR) == 0x80);
static_assert(offsetof(R5900FpuRegisters, ACC) == 0x100);
static_assert(sizeof(R5900FpuRegisters) == 264);

struct R5900TlbEntry
{
	uint32_t PageMask;
	uint32_t EntryHi;
	uint32_t EntryLo0;
	uint32_t EntryLo1;
};
static_assert(sizeof(R5900TlbEntry) == 16);

static constexpr uint32_t R5900_TLB_ENTRIES = 48;

// The TLB entries that map cacheable memory, compact, for the data cache's lookup. Element k describes
// one TLB entry with at least one valid cached page. Saved raw, so its layout is fixed.
struct R5900CachedTlbList
{
	uint32_t count; // never above R5900_TLB_ENTRIES
	uint32_t unused[3];
	uint32_t pageOffsetMasks[R5900_TLB_ENTRIES];
	uint32_t pfn1[R5900_TLB_ENTRIES];
	uint32_t cached1[R5900_TLB_ENTRIES];
	uint32_t pfn0[R5900_TLB_ENTRIES];
	uint32_t cached0[R5900_TLB_ENTRIES];
};
static_assert(offsetof(R5900CachedTlbList, pageOffsetMasks) == 0x010);
static_assert(offsetof(R5900CachedTlbList, pfn1) == 0x0D0);
static_assert(offsetof(R5900CachedTlbList, cached1) == 0x190);
static_assert(offsetof(R5900CachedTlbList, pfn0) == 0x250);
static_assert(offsetof(R5900CachedTlbList, cached0) == 0x310);
static_assert(sizeof(R5900CachedTlbList) == 976);

alignas(16) extern R5900Registers cpuRegs;
alignas(16) extern R5900FpuRegisters eeFpuRegs;
alignas(16) extern R5900TlbEntry eeTlb[R5900_TLB_ENTRIES];
static_assert(sizeof(eeTlb) == 768);
alignas(16) extern R5900CachedTlbList eeCachedTlbs;

// EE cycles the IOP still has to run (positive) or has run ahead (negative), and the EE cycle at
// which the balance was last brought up to date.
extern int32_t iopCycleBalance;
extern uint64_t iopBalanceSyncCycle;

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

// The interpreter's table. Until the EE library installs the interpreter (intInstall), its Execute
// stops the VM: nothing can run without it.
extern R5900Cpu eeInterpreterCpu;

// The interpreter's instruction cost accumulated since its last cycle update, in eighths of an EE
// cycle (the unit of the opcode table's cycle field).
extern uint32_t intBlockCycles;

// Turns the interpreter's accumulated cost into EE cycles, scaled by "EECycleRate", and keeps the
// part not yet counted. Every call adds at least one cycle.
void cpuAdvanceInterpCycles();

// Puts the EE CPU into its power-on state; the units tied to it (IOP CPU, PS1 graphics interface,
// system-call debug channel, fast-boot state, breakpoints) through cpuResetHook.
void cpuReset();

// Called by cpuReset after the register file's reset: the resets of the state tied to the CPU that
// lies above this library (IOP CPU and PS1 graphics interface, system-call debug channel, BIOS loader
// addresses, the debugger's triggered flags). Null until the EE library installs it.
extern void (*cpuResetHook)();
