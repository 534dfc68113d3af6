// The EE register file and execution providers. The interpreter's table does nothing yet but stop
// the VM when asked to execute.

#include "core/R5900.h"

#include "common/Console.h"
#include "core/VMHooks.h"

#include <cstring>

alignas(16) R5900Registers cpuRegs;
alignas(16) R5900FpuRegisters eeFpuRegs;
alignas(16) R5900TlbEntry eeTlb[R5900_TLB_ENTRIES];
int32_t iopCycleBalance = 0;
uint64_t iopBalanceSyncCycle = 0;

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

void cpuReset()
{
	std::memset(&cpuRegs, 0, sizeof(cpuRegs));
	std::memset(&eeFpuRegs, 0, sizeof(eeFpuRegs));
	std::memset(eeTlb, 0, sizeof(eeTlb));

	cpuRegs.pc = 0xBFC00000;
	cpuRegs.CP0.Status = 0x70400004; // CU0-2 usable, BEV and ERL
	cpuRegs.CP0.PRId = 0x00002E20;
	cpuRegs.CP0.Config = 0x00000440; // dual issue off
	eeFpuRegs.FCR[0] = 0x00002E30;
	eeFpuRegs.FCR[31] = 0x01000001;
	cpuRegs.nextEventTest = cpuRegs.cycle + 4;

	iopCycleBalance = 0;
	iopBalanceSyncCycle = cpuRegs.cycle;
}
