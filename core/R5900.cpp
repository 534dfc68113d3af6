// The EE register file and execution providers. The interpreter's table does nothing but stop the
// VM when asked to execute until the EE library installs the interpreter.

#include "core/R5900.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/VMHooks.h"

#include <cstring>

alignas(16) R5900Registers cpuRegs;
alignas(16) R5900FpuRegisters eeFpuRegs;
alignas(16) R5900TlbEntry eeTlb[R5900_TLB_ENTRIES];
alignas(16) R5900CachedTlbList eeCachedTlbs;
void (*cpuResetHook)() = nullptr;
int32_t iopCycleBalance = 0;
uint64_t iopBalanceSyncCycle = 0;
uint32_t intBlockCycles = 0;

R5900Cpu* eeActiveCpu = nullptr;

namespace
{
	void intNothing()
	{
	}

	void intClear(uint32_t address, uint32_t size)
	{
	}

	void intExecute()
	{
		// Nothing can run without the EE core: stop instead of spinning in the execute loop.
		Console::Error("(R5900) No EE interpreter is available; stopping the virtual machine.");
		VMHooks::SetState(VMState::Stopping);
	}
} // namespace

R5900Cpu eeInterpreterCpu = {
	intNothing,
	intNothing,
	intNothing,
	intNothing,
	intExecute,
	intNothing,
	intNothing,
	intClear,
};

void cpuAdvanceInterpCycles()
{
	const uint32_t a = intBlockCycles;
	const int32_t rate = EmuConfig.Speedhacks.EECycleRate;
	uint32_t cycles;
	// The eighths below a whole cycle stay for the next update; where the rate divides further,
	// so do the bits below its divisor.
	uint32_t kept = a & 7;
	if (rate == 0 || a <= 40 || rate < -99 || rate > 3)
	{
		cycles = a >> 3;
	}
	else if (rate == 1)
	{
		cycles = static_cast<uint32_t>(static_cast<float>(a >> 3) / 1.3f);
	}
	else if (rate >= 2)
	{
		cycles = a >> (rate + 2);
		kept = a & ((4u << rate) - 1);
	}
	else if (rate == -1)
	{
		const uint32_t m = (a >= 81 && a <= 168) ? 7 : 5;
		cycles = (a * m) >> 5;
	}
	else
	{
		cycles = (a * static_cast<uint32_t>(3 - 2 * rate)) >> 5;
	}
	cpuRegs.cycle += cycles ? cycles : 1;
	intBlockCycles = kept;
}

void cpuReset()
{
	std::memset(&cpuRegs, 0, sizeof(cpuRegs));
	std::memset(&eeFpuRegs, 0, sizeof(eeFpuRegs));
	std::memset(eeTlb, 0, sizeof(eeTlb));
	eeCachedTlbs.count = 0;

	cpuRegs.pc = 0xBFC00000;
	cpuRegs.CP0.Status = 0x70400004; // CU0-2 usable, BEV and ERL
	cpuRegs.CP0.PRId = 0x00002E20;
	cpuRegs.CP0.Config = 0x00000440; // dual issue off
	eeFpuRegs.FCR[0] = 0x00002E30;
	eeFpuRegs.FCR[31] = 0x01000001;
	cpuRegs.nextEventTest = cpuRegs.cycle + 4;

	iopCycleBalance = 0;
	iopBalanceSyncCycle = cpuRegs.cycle;
	intBlockCycles = 0;

	if (cpuResetHook)
		cpuResetHook();
}
